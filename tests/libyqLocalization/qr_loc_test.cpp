// The floor-code localizer driven directly: the code texts and the code map with learning and its save,
// the detection intake, the tracking between codes and the placement on a code with the heading
// optimisation.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kit/floor_code_camera.h"
#include "kit/test_paths.h"
#include "libyqLocalization/QrLoc.h"

namespace qr_loc_test {

namespace {

using json = nlohmann::json;

// Radians in one degree. Poses carry their headings in radians, while the saved code map holds
// degrees, so the save test converts between the two.
constexpr double kDeg = 0.017453292519943;

// Guards g_lines, since the concurrent test has several threads inside the localizer and each of
// them may log.
std::mutex g_linesMutex;
// The log lines since the last clearLines(). The sink is a plain function with no object attached,
// so the lines have to be global, and two localizers alive in one test write to the same list.
std::vector<std::string> g_lines;

void sink(std::string const&, common::LogLevel, std::string const& text) {
    std::lock_guard<std::mutex> lock(g_linesMutex);
    g_lines.push_back(text);
}

// Counts the lines that contain the text, each line once however often the text occurs in it.
// Tests use the count both for "was it reported" and for "was it reported once".
int logged(std::string const& part) {
    std::lock_guard<std::mutex> lock(g_linesMutex);
    int n = 0;
    for (auto const& line : g_lines) n += line.find(part) != std::string::npos ? 1 : 0;
    return n;
}

void clearLines() {
    std::lock_guard<std::mutex> lock(g_linesMutex);
    g_lines.clear();
}

common::CommonCbFunctions functions() {
    common::CommonCbFunctions f;
    f.log_tag = "QRLOC";
    f.logout_str_proc = &sink;
    return f;
}

// A printed 14-character code at (x, y) code units.
std::string code(double x, double y, std::string const& type = "AB") {
    return testkit::floorCodeText(x, y, type, testkit::CodeForm::Text14);
}

// A localizer with a hand-driven clock and odometry: odo() adds a sample at the current time, cycle()
// advances 40 ms, adds a sample at the given pose and runs Process.
struct Rig {
    // The default map path is empty, for tests that never reach a save. The lines are cleared
    // after the localizer is built, so a test starts with an empty list, but building a second Rig
    // also wipes what the first one logged.
    explicit Rig(QrLoc::MapPathSource path = [] { return std::string(); }) : loc(functions(), std::move(path)) {
        clearLines();
    }

    // Leaves the clock alone: the sample gets the current t, so a test that wants a later sample
    // has to advance t itself or use cycle().
    void odo(QrPose const& p, double vx = 0.0, double vy = 0.0, double w = 0.0) {
        algo::RobotState s(p, algo::RobotSpeed(vx, vy, w), t);
        loc.UpdateOdom(s);
    }
    void cycle(QrPose const& p, double vx = 0.0, double vy = 0.0, double w = 0.0) {
        // The clock moves before the sample is added, so Process finds a sample 40 ms newer than
        // in the cycle before.
        t += 40;
        odo(p, vx, vy, w);
        loc.Process();
    }
    // A detection stamped with the current time, so it coincides with the odometry sample added
    // last. The pose is that of the robot as seen from the code: (0.01, 0, 0) means the robot
    // stands 1 cm along x from it.
    QRDetectorResult det(std::string const& text, QrPose const& pose) const {
        QRDetectorResult r;
        r.source = 1;
        r.timestamp = t;
        r.pose = pose;
        r.qr_info = text;
        return r;
    }
    // Odometry at `odom` and a first code under the robot at `on_code` in the code's frame.
    void init(std::string const& text, QrPose const& odom, QrPose const& on_code, double vx = 0.0) {
        // The odometry sample must come first, because a detection that arrives while the odometry
        // queue is empty is refused. Process then places the robot on the code.
        odo(odom, vx);
        loc.UpdateQr(det(text, on_code));
        loc.Process();
    }

    uint64_t t{1000};
    QrLoc loc;
};

void expectPose(QrPose const& got, double x, double y, double theta, double tol = 1e-9) {
    EXPECT_NEAR(got.x, x, tol);
    EXPECT_NEAR(got.y, y, tol);
    // Headings are compared by the remainder of a full turn, so pi and -pi count as equal.
    EXPECT_NEAR(std::remainder(got.theta - theta, 2.0 * M_PI), 0.0, tol);
}

// ---- codes and the code map ----

TEST(QrCodes, TextsAndPosesRoundTrip) {
    // The generated text is seven digits for x, the type 99, and seven digits for y. Each seven
    // are a sign digit, 1 for negative, and six digits of thousandths: -1.5 gives 1001500 and 2.25
    // gives 0002250. The heading has no place in it, so 0.3 comes back as 0.
    struct Case {
        std::string label;
        QrPose pose;
        std::pair<double, double> ratio;
        std::string text;
    };
    // The pose is divided by the ratio, each axis by itself: 3.0 / 2.0 = 1.5 gives 0001500, and
    // 1.0 / 0.5 = 2.0 gives 0002000. A component of 0 is skipped instead of dividing by it. Digits
    // beyond the thousandths are cut, not rounded, so 0.0019 gives 1.
    Case const cases[] = {
        {"positive", QrPose(12.0, 23.5, 0.3), {1.0, 1.0}, "0012000990023500"},
        {"negative x", QrPose(-1.5, 2.25, 0.0), {1.0, 1.0}, "1001500990002250"},
        {"truncated to thousandths", QrPose(0.0019, -0.0019, 0.0), {1.0, 1.0}, "0000001991000001"},
        {"ratio divides", QrPose(3.0, 1.0, 0.0), {2.0, 0.5}, "0001500990002000"},
        {"zero ratio component leaves it", QrPose(1.5, 2.0, 0.0), {0.0, 2.0}, "0001500990001000"},
        {"largest", QrPose(999.9994, -999.9994, 0.0), {1.0, 1.0}, "0999999991999999"},
    };
    Rig r;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        std::string const text = PoseToQrInfo(c.pose, c.ratio);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(GetQrType(text), "99");
    }
    // The starting values match no expected result, so a field that the decoding does not write
    // would show, the heading included, which must become 0.
    QrPose p(9, 9, 9);
    ASSERT_TRUE(r.loc.QrInfoToPose("0012000990023500", p));
    expectPose(p, 12.0, 23.5, 0.0);
    ASSERT_TRUE(r.loc.QrInfoToPose("1001500990002250", p));
    expectPose(p, -1.5, 2.25, 0.0);
}

// The length alone selects the form: 14 characters have no signs, 16 have a sign digit before each
// coordinate, 17 have one more digit in front that is skipped. So 90012000EF1002500 loses its 9,
// then 0012000 is 12.0 and 1002500 is -2.5. Other lengths are refused.
TEST(QrCodes, DecodesEveryForm) {
    struct Case {
        std::string label;
        std::string text;
        bool ok;
        double x, y;
        std::string type;
    };
    Case const cases[] = {
        {"14 characters", "000500AB000700", true, 0.5, 0.7, "AB"},
        {"16 characters, signs", "1001500CD0002250", true, -1.5, 2.25, "CD"},
        {"16 characters, sign digit other than 1 is positive", "5001500CD7002250", true, 1.5, 2.25, "CD"},
        {"17 characters, leading digit ignored", "90012000EF1002500", true, 12.0, -2.5, "EF"},
        {"15 characters", "000500AB0007000", false, 0, 0, ""},
        {"empty", "", false, 0, 0, ""},
        {"letters in a coordinate", "0A0500AB000700", false, 0, 0, "AB"},
        {"letter as a sign", "X001500CD0002250", false, 0, 0, "CD"},
    };
    Rig r;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        QrPose p(7, 7, 7);
        EXPECT_EQ(r.loc.QrInfoToPose(c.text, p), c.ok);
        // The type is read by position, so it comes back even when a coordinate is unreadable; a
        // wrong length gives an empty type.
        EXPECT_EQ(GetQrType(c.text), c.type);
        if (c.ok) {
            expectPose(p, c.x, c.y, 0.0);
        } else {
            expectPose(p, 7, 7, 7);  // untouched
        }
    }
}

// Six digits of thousandths end at 999.999, and the limit holds after the division: 600 with a
// ratio of 0.5 becomes 1200 and is refused. An empty text signals this, since a seventh digit
// would shift the type and change the form that a reader picks by length.
TEST(QrCodes, PoseBeyondTheTextRangeMakesNoText) {
    struct Case {
        std::string label;
        QrPose pose;
        std::pair<double, double> ratio;
    };
    Case const cases[] = {
        {"x of 1000 units", QrPose(1000.0, 1.0, 0.0), {1.0, 1.0}},
        {"y of -1000 units", QrPose(1.0, -1000.0, 0.0), {1.0, 1.0}},
        {"in range only before the ratio", QrPose(600.0, 1.0, 0.0), {0.5, 1.0}},
        {"huge", QrPose(1e300, 1.0, 0.0), {1.0, 1.0}},
        {"not a number", QrPose(std::nan(""), 1.0, 0.0), {1.0, 1.0}},
        {"infinite", QrPose(1.0, INFINITY, 0.0), {1.0, 1.0}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(PoseToQrInfo(c.pose, c.ratio), "");
    }
}

TEST(QrCodes, Validity) {
    Rig r;
    QrLocParams params;
    params.invalid_qr_type = {"XY"};
    r.loc.SetParams(params);
    // The map decides for two kinds of text: a code whose type is listed as invalid and a
    // generated text with type 99 are both valid when the map holds them and invalid otherwise.
    // The table therefore has one mapped and one unmapped text of each kind.
    r.loc.SetMap({{"001000XY002000", QrPose(1, 2, 0)}, {"0012000990023500", QrPose(12, 23.5, 0)}});
    struct Case {
        std::string label;
        std::string text;
        bool valid;
    };
    Case const cases[] = {
        {"printed code", "001000AB002000", true},
        {"lower-case type", "001000ab002000", true},
        {"16 characters", "0001000CD1002000", true},
        {"17 characters", "10001000CD1002000", true},
        {"listed type, mapped", "001000XY002000", true},
        {"listed type, not mapped", "001000XY003000", false},
        {"generated text, mapped", "0012000990023500", true},
        {"generated text, not mapped", "0013000990023500", false},
        {"letter in a digit place", "00100AAB002000", false},
        {"digit in the type", "001000A1002000", false},
        {"15 characters", "001000AB0020000", false},
        {"18 characters", "001000AB0020000000", false},
        {"empty", "", false},
        {"very long", std::string(100000, '1'), false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(r.loc.IsValidQrInfo(c.text), c.valid);
    }
}

// The map keeps poses in code units, and the lookup multiplies by the ratio: (1, 2) with (0.5,
// 2.0) gives (0.5, 4.0), the heading unchanged. A code that the map does not hold is decoded from
// its own text and scaled alike, so (3, 4) gives (1.5, 8.0).
TEST(QrCodes, MapPoseScalesByTheRatioAndLearnsPrintedCodes) {
    Rig r;
    r.loc.SetMap({{"001000AB002000", QrPose(1, 2, 0.5)}});
    QrPose p;
    ASSERT_TRUE(r.loc.GetPinpointInGlobal("001000AB002000", p));
    expectPose(p, 1, 2, 0.5);  // ratio (1, 1): unscaled
    r.loc.SetLocTransRatio({0.5, 2.0});
    ASSERT_TRUE(r.loc.GetPinpointInGlobal("001000AB002000", p));
    expectPose(p, 0.5, 4.0, 0.5);
    ASSERT_TRUE(r.loc.GetPinpointInGlobal("003000AB004000", p));
    expectPose(p, 1.5, 8.0, 0.0);
    ASSERT_TRUE(r.loc.GetPinpointInGlobal("0003000990004000", p));
    expectPose(p, 1.5, 8.0, 0.0);
    // Twelve characters match none of the forms, so there is neither a map entry nor a text to
    // decode, and the lookup fails.
    EXPECT_FALSE(r.loc.GetPinpointInGlobal("0030AB004000", p));
    // Learned codes enter the map at the next commit (a cycle); generated texts never.
    r.odo(QrPose(0, 0, 0));
    r.loc.Process();
    EXPECT_EQ(r.loc.codeMap().count("003000AB004000"), 1u);
    // Had the scaled pose been stored, the next lookup would apply the ratio a second time.
    expectPose(r.loc.codeMap().at("003000AB004000"), 3.0, 4.0, 0.0);  // stored unscaled
    EXPECT_EQ(r.loc.codeMap().count("0003000990004000"), 0u);
}

// Learns one code per cycle: codes of different types at the same spot, so that no jump is involved.
void learnCodes(Rig& r, int from, int to) {
    // One entry per code, so callers must keep `to` at 12 or below. The differing types make the
    // texts distinct although all the codes lie at the same spot.
    static char const* const kTypes[] = {"AA", "AB", "AC", "AD", "AE", "AF", "AG", "AH", "AI", "AJ", "AK", "AL"};
    for (int i = from; i < to; ++i) {
        r.t += 40;
        r.odo(QrPose(0, 0, 0));
        r.loc.UpdateQr(r.det(code(1.0, 2.0, kTypes[i]), QrPose(0, 0, 0)));
        // The cycle commits the learned code to the map, so exactly one code is counted per turn
        // of the loop.
        r.loc.Process();
    }
}

// The mapped code is not counted as learned. After four learned codes the file still has its one
// old entry; the fifth writes 1 + 5 = 6 entries; up to the ninth it stays at 6; the tenth writes
// 11.
TEST(QrCodes, EveryFifthLearnedCodeSavesTheMapKeepingOtherMembers) {
    testkit::TempDir dir;
    std::string const map = dir.file("site");
    std::string const feature = map + ".feature.json";
    // The file starts with a member that does not belong to the code map and with an entry that
    // the localizer does not know. The first must survive every save, the second must disappear
    // with the old code list.
    ASSERT_TRUE(testkit::writeFile(feature, R"({"ReflectorPlate":[{"a":1}],"QrInfo":{"old":[0,0,0]}})"));
    Rig r([map] { return map; });
    r.loc.SetMap({{"009000AB009000", QrPose(9, 9, 90 * kDeg)}});

    learnCodes(r, 0, 4);
    EXPECT_EQ(json::parse(testkit::readFile(feature))["QrInfo"].size(), 1u) << "saved before the fifth";
    learnCodes(r, 4, 5);
    json j = json::parse(testkit::readFile(feature));
    EXPECT_EQ(j["ReflectorPlate"], json::parse(R"([{"a":1}])"));
    ASSERT_EQ(j["QrInfo"].size(), 6u);  // the mapped code and five learned ones; "old" replaced
    EXPECT_FALSE(j["QrInfo"].contains("old"));
    // The heading was given as 90 * kDeg radians and is found as 90: the file holds degrees.
    EXPECT_NEAR(j["QrInfo"]["009000AB009000"][2].get<double>(), 90.0, 1e-9);
    EXPECT_NEAR(j["QrInfo"][code(1.0, 2.0, "AA")][0].get<double>(), 1.0, 1e-12);
    learnCodes(r, 5, 9);
    EXPECT_EQ(json::parse(testkit::readFile(feature))["QrInfo"].size(), 6u);
    learnCodes(r, 9, 10);
    j = json::parse(testkit::readFile(feature));
    EXPECT_EQ(j["QrInfo"].size(), 11u);
    EXPECT_EQ(j["ReflectorPlate"], json::parse(R"([{"a":1}])"));
    EXPECT_EQ(r.loc.codeMap().size(), 11u);
}

// Five learned codes trigger one save, which fails for lack of a path or because the present file
// cannot be parsed. Such a file must stay byte for byte as it was, since writing over it would
// lose the reflector data in it.
TEST(QrCodes, SaveThatCannotWriteLosesNothing) {
    testkit::TempDir dir;
    struct Case {
        std::string label;
        std::string map;      // map path given to the localizer
        std::string content;  // feature file written before (empty: none)
        std::string line;     // expected error line
    };
    std::string const map = dir.file("corrupt");
    Case const cases[] = {
        {"corrupt feature file", map, "{\"ReflectorPlate\": [1, 2", "保存二维码地图失败"},
        {"empty map path", "", "", "地图路径为空"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        if (!c.content.empty()) {
            ASSERT_TRUE(testkit::writeFile(c.map + ".feature.json", c.content));
        }
        std::string const path = c.map;
        Rig r([path] { return path; });
        learnCodes(r, 0, 5);
        // One save was due, so there is one error line; the failure is not repeated with every
        // cycle.
        EXPECT_EQ(logged(c.line), 1);
        EXPECT_EQ(r.loc.codeMap().size(), 5u) << "learned codes stay in memory";
        if (!c.content.empty()) {
            EXPECT_EQ(testkit::readFile(c.map + ".feature.json"), c.content);
        }
        EXPECT_TRUE(r.loc.init_success_);
    }
}

TEST(QrCodes, ConcurrentDeliveriesAreTakenOneAtATime) {
    // Two delivering threads, odometry and the cycle at once: every learned code arrives in the map.
    testkit::TempDir dir;
    std::string const map = dir.file("m");
    Rig r([map] { return map; });
    // A clock of its own, because Rig's t is a plain integer that several threads may not touch at
    // once.
    std::atomic<uint64_t> now{1000};
    r.odo(QrPose(0, 0, 0));
    // The first code is placed before the threads start, so there is odometry for the deliveries
    // and a known pose at the spot where all of them lie. The first letter sent goes up to X (599
    // / 26 = 23), so neither YY nor the universal type ZZ can occur.
    r.loc.UpdateQr(r.det(code(1.0, 2.0, "YY"), QrPose(0, 0, 0)));  // a type the threads never send
    r.loc.Process();
    std::atomic<bool> stop{false};
    // Each thread sends 300 texts whose two letters count up in base 26: from 0 they run from AA
    // to LN, from 300 they run from LO to XB. The ranges do not overlap, so every delivery is a
    // new code.
    auto deliver = [&](int first) {
        for (int i = 0; i < 300; ++i) {
            QRDetectorResult d;
            d.source = 1;
            d.timestamp = now.load();
            d.qr_info = code(1.0, 2.0,
                             std::string(1, static_cast<char>('A' + (first + i) / 26 % 26)) +
                                 std::string(1, static_cast<char>('A' + (first + i) % 26)));
            r.loc.UpdateQr(d);
        }
    };
    std::thread odometry([&] {
        while (!stop) {
            algo::RobotState s(QrPose(0, 0, 0), algo::RobotSpeed(), now.fetch_add(1));
            r.loc.UpdateOdom(s);
            std::this_thread::yield();
        }
    });
    std::thread cycle([&] {
        while (!stop) {
            r.loc.Process();
            std::this_thread::yield();
        }
    });
    std::thread a(deliver, 0);
    std::thread b(deliver, 300);
    a.join();
    b.join();
    // Set after both delivering threads have ended, so odometry and cycle run beside them for the
    // whole time.
    stop = true;
    odometry.join();
    cycle.join();
    // Commits the codes that were taken in after the cycle thread's last pass.
    r.loc.Process();
    // 600 distinct texts over 26 * 26 types, plus the first code.
    EXPECT_EQ(r.loc.codeMap().size(), 601u);
    // Saved at every fifth learned code: the last save came with the 600th, the map may have grown
    // by then.
    size_t const saved = json::parse(testkit::readFile(map + ".feature.json"))["QrInfo"].size();
    EXPECT_GE(saved, 600u);
    EXPECT_LE(saved, 601u);
}

// ---- intake ----

TEST(QrIntake, RefusesBadInput) {
    // Each input must be refused with its own reason and leave nothing pending, so the following
    // cycle has no code to place the robot on. The huge and the empty text fail by length, before
    // their characters matter.
    struct Case {
        std::string label;
        bool odometry;
        QRDetectorResult det;
        std::string line;
    };
    auto det = [](std::string const& text, QrPose const& p = QrPose(0, 0, 0)) {
        QRDetectorResult d;
        // Matches the starting time of Rig's clock, so the detection falls on the one odometry
        // sample and is not refused for its time.
        d.timestamp = 1000;
        d.qr_info = text;
        d.pose = p;
        return d;
    };
    Case const cases[] = {
        {"no odometry", false, det(code(1, 2)), "里程计队列为空"},
        {"15 characters", true, det("001000AB0020000"), "位数不对"},
        {"letters in digits", true, det("0010X0AB002000"), "无法通过校验"},
        {"huge text", true, det(std::string(1 << 20, '9')), "位数不对"},
        {"empty text", true, det(""), "位数不对"},
        {"non-finite pose", true, det(code(1, 2), QrPose(std::nan(""), 0, 0)), "位姿无效"},
        {"small circle before the first code", true, det("small_circle"), "屏蔽小圆"},
        {"universal code without a relocation pose", true, det(code(1, 2, "ZZ")), "屏蔽万能码"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        Rig r;
        if (c.odometry) r.odo(QrPose(0, 0, 0));
        r.loc.UpdateQr(c.det);
        EXPECT_GE(logged(c.line), 1);
        EXPECT_FALSE(r.loc.pendingDetection().has_value());
        r.loc.Process();
        EXPECT_FALSE(r.loc.init_success_);
    }
}

// Before the first code a universal code stands for the relocation pose: its own coordinates (7,
// 7) are ignored and the text is generated from (3, 4). The robot was seen 1 cm along x and turned
// by 0.1, hence (3.01, 4, 0.1).
TEST(QrIntake, UniversalCodeBeforeTheFirstCodeTakesTheRelocationPose) {
    Rig r;
    r.loc.SetRelocPose(QrPose(3.0, 4.0, 0.0));
    r.init(code(7, 7, "ZZ"), QrPose(0, 0, 0), QrPose(0.01, 0.0, 0.1));
    ASSERT_TRUE(r.loc.init_success_);
    EXPECT_EQ(r.loc.bestDetection().first.qr_info, "0003000990004000");
    expectPose(r.loc.robot_state_, 3.01, 4.0, 0.1);
    // The type of the code actually seen is kept, although the text now carries the generated type
    // 99.
    EXPECT_EQ(r.loc.code_type_, "ZZ");
    // A universal code the map knows is an ordinary code.
    Rig m;
    m.loc.SetMap({{code(7, 7, "ZZ"), QrPose(7, 7, 0)}});
    m.init(code(7, 7, "ZZ"), QrPose(0, 0, 0), QrPose(0, 0, 0));
    expectPose(m.loc.robot_state_, 7, 7, 0);
}

TEST(QrIntake, UniversalCodeWithARelocationPoseBeyondTheTextRangeIsDropped) {
    // The 16-character text holds under 1000 code units; a longer text would decode as another form.
    Rig r;
    r.loc.SetRelocPose(QrPose(1500.0, 4.0, 0.0));
    // The steps of init() are written out, so that the pending detection can be checked before a
    // cycle runs.
    r.odo(QrPose(0, 0, 0));
    r.loc.UpdateQr(r.det(code(7, 7, "ZZ"), QrPose(0, 0, 0)));
    EXPECT_FALSE(r.loc.pendingDetection().has_value());
    EXPECT_EQ(logged("超出二维码信息的表示范围"), 1);
    r.loc.Process();
    EXPECT_FALSE(r.loc.init_success_);
}

// While the robot drives, a code that lies off centre along the driving direction is dropped, one
// that is off across it is kept. At heading 90 the driving axis is y, so 5 cm along y fails and 5
// cm along x passes; at heading 0 the axes change places.
TEST(QrIntake, EdgeFilterAlongTheDrivingAxis) {
    struct Case {
        std::string label;
        double heading;
        QrPose seen;
        bool passes;
    };
    Case const cases[] = {
        {"heading 90, off along y", 90 * kDeg, QrPose(0.0, 0.05, 90 * kDeg), false},
        {"heading 90, off along x", 90 * kDeg, QrPose(0.05, 0.01, 90 * kDeg), true},
        {"heading 0, off along x", 0.0, QrPose(0.05, 0.01, 0.0), false},
        {"heading 0, off along y", 0.0, QrPose(0.01, 0.04, 0.0), true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        Rig r;
        QrLocParams params;
        params.discard_edge_data = true;
        r.loc.SetParams(params);
        // Placed at the very pose the detection shows, so that the jump test passes.
        r.init(code(1, 2), QrPose(0, 0, c.heading), c.seen, 0.1);
        r.t += 40;
        r.odo(QrPose(0, 0, c.heading), 0.1);
        r.loc.UpdateQr(r.det(code(1, 2), c.seen));
        EXPECT_EQ(r.loc.pendingDetection().has_value(), c.passes);
        // The reason must appear exactly when the detection is dropped, so a refusal by another
        // test does not pass for the edge filter.
        EXPECT_EQ(logged("非原地旋转") > 0, !c.passes);
    }
}

// A small circle carries no coordinates, so its text comes from where the robot believes it is.
// Near a mapped code, at 4 cm but no longer at 6 cm, it takes that code's text. Otherwise it must
// share a row or column with the previous code: at x = 2.06 on the row y = 2 the text is generated
// from (2.06, 2).
TEST(QrIntake, MarkersTakeTheMapCodeOrFollowThePreviousDetection) {
    std::string const a = code(1, 2);
    std::string const b = code(2, 2);
    struct Case {
        std::string label;
        double robot_x;  // marker under the robot centre
        std::string text;
    };
    Case const cases[] = {
        {"4 cm from a map code", 2.04, b},
        {"6 cm from a map code, on the previous code's row", 2.06, "0002060990002000"},
        {"off row and column", -1, ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        Rig r;
        r.loc.SetMap({{a, QrPose(1, 2, 0)}, {b, QrPose(2, 2, 0)}});
        r.init(a, QrPose(0, 0, 0), QrPose(0, 0, 0), 0.5);
        // The robot starts on code a at x = 1 with odometry 0, so odometry is the map position
        // minus 1. The last case ends at (2.0, 2.5), away from the previous code at (1, 2) in both
        // coordinates.
        QrPose const at = c.robot_x > 0 ? QrPose(c.robot_x - 1.0, 0, 0) : QrPose(1.0, 0.5, 0);
        r.cycle(at, 0.5);
        r.loc.UpdateQr(r.det("small_circle", QrPose(0, 0, 0)));
        if (c.text.empty()) {
            EXPECT_FALSE(r.loc.pendingDetection().has_value());
            EXPECT_EQ(logged("没有一个维度接近上一个码"), 1);
        } else {
            ASSERT_TRUE(r.loc.pendingDetection().has_value());
            EXPECT_EQ(r.loc.pendingDetection()->qr_info, c.text);
        }
    }
}

// The circle first lies at 1 + 0.5 = 1.5. In the next cycle the robot is at 1.51 and sees it 1 cm
// behind, which is the same spot, so the text is reused. Generating it anew could give a slightly
// different text and make one circle look like two.
TEST(QrIntake, MarkerStillOnThePreviousInferredCodeKeepsItsText) {
    std::string const a = code(1, 2);
    Rig r;
    r.loc.SetMap({{a, QrPose(1, 2, 0)}, {code(2, 2), QrPose(2, 2, 0)}});
    r.init(a, QrPose(0, 0, 0), QrPose(0, 0, 0), 0.5);
    r.cycle(QrPose(0.5, 0, 0), 0.5);
    r.loc.UpdateQr(r.det("small_circle", QrPose(0, 0, 0)));
    ASSERT_TRUE(r.loc.pendingDetection().has_value());
    std::string const inferred = r.loc.pendingDetection()->qr_info;
    EXPECT_EQ(inferred, "0001500990002000");
    r.loc.Process();
    r.cycle(QrPose(0.51, 0, 0), 0.5);
    r.loc.UpdateQr(r.det("small_circle", QrPose(0.01, 0, 0)));
    ASSERT_TRUE(r.loc.pendingDetection().has_value());
    EXPECT_EQ(r.loc.pendingDetection()->qr_info, inferred);
    EXPECT_EQ(logged("认为是同一个码"), 1);
    EXPECT_EQ(r.loc.codeMap().count(inferred), 0u) << "generated texts are never learned";
}

TEST(QrIntake, UniversalCodeAfterTheFirstCodeIsInferredLikeAMarker) {
    std::string const a = code(1, 2);
    std::string const b = code(2, 2);
    Rig r;
    r.loc.SetMap({{a, QrPose(1, 2, 0)}, {b, QrPose(2, 2, 0)}});
    r.init(a, QrPose(0, 0, 0), QrPose(0, 0, 0), 0.5);
    r.cycle(QrPose(1.01, 0, 0), 0.5);
    r.loc.UpdateQr(r.det(code(5, 5, "ZZ"), QrPose(0.01, 0, 0)));
    ASSERT_TRUE(r.loc.pendingDetection().has_value());
    EXPECT_EQ(r.loc.pendingDetection()->qr_info, b);
    EXPECT_EQ(logged("万能码, 与小圆做同样处理"), 1);
}

// The pose from the code is compared with dead reckoning from x = 1. After 1 m the robot should be
// at 2.0, so a code at 2.4 passes, one at 2.6 does not, and across the heading 6 cm is already too
// much. Status 10 is raised for the 1.2 m jump on a new code, but not when the robot has not left
// the previous one.
TEST(QrIntake, JumpTest) {
    std::string const a = code(1, 2);
    struct Case {
        std::string label;
        double travel;  // odometry travel along x since the code at x = 1
        double code_x;  // code under the robot, seen at pose (0, 0, 0)
        bool clear;
        bool passes;
        int status;
    };
    Case const cases[] = {
        {"0.6 m along the heading", 1.0, 2.6, false, false, 0},
        {"1.2 m on a new code", 1.0, 3.2, false, false, 10},
        {"1.2 m still on the previous code", 0.0, 2.2, false, false, 0},
        {"2 m after Clear", 1.0, 4.0, true, true, 0},
        {"0.4 m", 1.0, 2.4, false, true, 0},
        {"6 cm across the heading", 1.0, 2.0, false, false, 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        Rig r;
        r.init(a, QrPose(0, 0, 0), QrPose(0, 0, 0), 0.5);
        r.cycle(QrPose(c.travel, 0, 0), 0.5);
        // After Clear the next code is accepted however far it lies from dead reckoning, here 2 m.
        if (c.clear) r.loc.Clear();
        // The sideways offset hangs on the word "across" in the label, so renaming that case would
        // turn it into one without any jump.
        double const across = c.label.find("across") != std::string::npos ? 0.06 : 0.0;
        r.loc.UpdateQr(r.det(code(c.code_x, 2 + across), QrPose(0, 0, 0)));
        EXPECT_EQ(r.loc.pendingDetection().has_value(), c.passes);
        EXPECT_EQ(r.loc.exception_status_, c.status);
        EXPECT_EQ(logged("定位跳变过大") > 0, !c.passes);
        r.loc.Process();
        if (c.passes) expectPose(r.loc.robot_state_, c.code_x, 2, 0);
    }
}

// Seeing the same code again after more than 1000 ms drops the history and the last optimised
// pose; 500 ms keeps both. The 2000 ms before code b is first seen do not count, since that gap
// lies between two different codes. The effect shows right after the intake, without a cycle.
TEST(QrIntake, LongGapOnOneCodeEmptiesTheHistory) {
    std::string const a = code(1, 2);
    std::string const b = code(2, 2);
    for (uint64_t gap : {500u, 1500u}) {
        SCOPED_TRACE("gap " + std::to_string(gap));
        Rig r;
        r.loc.SetMap({{a, QrPose(1, 2, 0)}, {b, QrPose(2, 2, 0)}});
        r.init(a, QrPose(0, 0, 0), QrPose(0, 0, 0), 0.5);
        r.t += 2000;
        r.odo(QrPose(1, 0, 0), 0.5);
        r.loc.UpdateQr(r.det(b, QrPose(0, 0, 0)));
        r.loc.Process();
        ASSERT_EQ(r.loc.history().size(), 1u);
        ASSERT_TRUE(r.loc.lastOptimized().has_value());
        r.t += gap;
        r.odo(QrPose(1, 0, 0), 0.5);
        r.loc.UpdateQr(r.det(b, QrPose(0, 0, 0)));
        EXPECT_EQ(r.loc.history().empty(), gap > 1000);
        EXPECT_EQ(r.loc.lastOptimized().has_value(), gap <= 1000);
    }
}

// The circle at 1.5 first gets a generated text; then a printed code is read at the same spot,
// 0.51 - 0.01 = 0.5 m after code a. Every stored copy of the generated text must take the printed
// one, as a copy left behind would make one spot count as two codes.
TEST(QrIntake, RealCodeCorrectsAnEarlierInferenceEverywhere) {
    std::string const a = code(1, 2);
    Rig r;
    r.loc.SetMap({{a, QrPose(1, 2, 0)}});
    r.init(a, QrPose(0, 0, 0), QrPose(0, 0, 0), 0.5);
    r.cycle(QrPose(0.5, 0, 0), 0.5);
    r.loc.UpdateQr(r.det("small_circle", QrPose(0, 0, 0)));
    r.loc.Process();  // placed on the inferred code, optimised against a
    std::string const inferred = "0001500990002000";
    ASSERT_EQ(r.loc.bestDetection().first.qr_info, inferred);
    ASSERT_EQ(r.loc.prevBestDetection().qr_info, inferred);
    ASSERT_FALSE(r.loc.optimizeQueue().empty());
    r.cycle(QrPose(0.51, 0, 0), 0.5);
    std::string const real = code(1.5, 2.0, "CD");
    r.loc.UpdateQr(r.det(real, QrPose(0.01, 0, 0)));
    EXPECT_EQ(logged("需要根据二维码信息对之前的计算结果进行修改"), 1);
    for (auto const& entry : r.loc.resultMap()) EXPECT_EQ(entry.second.qr_info, real);
    // The history also holds the entry for code a, so the test is that the generated text is gone,
    // not that all entries are equal.
    for (auto const& entry : r.loc.history()) EXPECT_NE(entry.first.qr_info, inferred);
    EXPECT_EQ(r.loc.bestDetection().first.qr_info, real);
    EXPECT_EQ(r.loc.prevBestDetection().qr_info, real);
    EXPECT_EQ(std::get<2>(r.loc.optimizeQueue().back()), real);
    EXPECT_EQ(r.loc.previousDetection()->first.qr_info, real);
    EXPECT_EQ(r.loc.history().size(), 1u) << "the same code: no new history entry";
}

// ---- tracking ----

TEST(QrTracking, FirstCycleAddsNoDistanceAndLossFollowsTheOdometry) {
    Rig r;
    // A first odometry position of 5 must not count as 5 m driven without a code; there is no
    // earlier sample to measure from.
    r.odo(QrPose(5, 0, 0));
    r.loc.Process();
    EXPECT_EQ(r.loc.lostDistance(), 0.0);
    EXPECT_EQ(logged("等待第一帧二维码中"), 1);
    r.cycle(QrPose(5.1, 0, 0), 0.5);
    EXPECT_NEAR(r.loc.lostDistance(), 0.1, 1e-12);
}

// With steps of 3 cm, status 3 first shows one step past the limit: 167 * 0.03 = 5.01 is the first
// distance above 5 m, and 84 * 0.03 = 2.52 the first above 2.5 m. A turn on the spot or an
// emergency brake thus halves the allowed distance.
TEST(QrTracking, LossAtTheDistanceLimit) {
    struct Case {
        std::string label;
        bool turn;
        bool brake;
        double first_lost;  // metres after the code at which status 3 first shows (3 cm cycles)
    };
    Case const cases[] = {
        {"straight", false, false, 5.01},
        {"after a turn on the spot", true, false, 2.52},
        {"after an emergency brake", false, true, 2.52},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        Rig r;
        r.init(code(1, 2), QrPose(0, 0, 0), QrPose(0, 0, 0));
        double heading = 0.0;
        if (c.turn) {
            // Five steps of 0.02 rad with turning speed and no travel make the localizer note a
            // turn; the drive below then follows the new heading of 0.1 rad.
            for (int i = 0; i < 5; ++i) r.cycle(QrPose(0, 0, heading += 0.02), 0.0, 0.0, 0.5);
            EXPECT_TRUE(r.loc.rotated());
        }
        if (c.brake) r.loc.SetEmergencyBraking();
        int lines = 0;
        int const cycles = 170;  // 5.1 m
        for (int i = 1; i <= cycles; ++i) {
            double const d = 0.03 * i;
            r.cycle(QrPose(d * std::cos(heading), d * std::sin(heading), heading), 0.5);
            // Half a step is taken off the limit, so that rounding in 0.03 * i cannot move the
            // switch to a neighbouring cycle.
            EXPECT_EQ(r.loc.exception_status_, d > c.first_lost - 0.015 ? 3 : 0) << "at " << d << " m";
            lines = logged("丢失二维码的距离超过阈值");
        }
        // One line per cycle from the first lost one onwards: 170 - 167 + 1 = 4 for the straight
        // drive and 170 - 84 + 1 = 87 for the other two.
        EXPECT_EQ(lines, cycles - static_cast<int>(std::lround(c.first_lost / 0.03)) + 1) << "repeated every cycle";
        // Dead reckoning goes on.
        expectPose(r.loc.robot_state_, 1 + 5.1 * std::cos(heading), 2 + 5.1 * std::sin(heading), heading, 1e-9);
    }
}

// Clear leaves the placement, the pose and the distance since the last code in force, so 0.3 m
// before it and 0.3 m after it add up to 0.6. Reset drops the odometry as well: the next cycle
// waits for a first sample, and the 0.3 m driven meanwhile are not counted.
TEST(QrTracking, ClearKeepsDeadReckoningAndResetStartsOver) {
    Rig r;
    r.init(code(1, 2), QrPose(0, 0, 0), QrPose(0, 0, 0), 0.5);
    r.cycle(QrPose(0.3, 0, 0), 0.5);
    r.loc.Clear();
    r.cycle(QrPose(0.6, 0, 0), 0.5);
    EXPECT_TRUE(r.loc.init_success_);
    expectPose(r.loc.robot_state_, 1.6, 2, 0);
    EXPECT_EQ(r.loc.robot_state_.timestamp, r.t);
    EXPECT_EQ(r.loc.robot_state_.locationType, 0);
    EXPECT_NEAR(r.loc.lostDistance(), 0.6, 1e-12);
    r.loc.Reset();
    EXPECT_FALSE(r.loc.init_success_);
    r.loc.Process();
    EXPECT_EQ(logged("等待第一帧里程计数据中"), 1);
    r.cycle(QrPose(0.9, 0, 0), 0.5);
    EXPECT_EQ(r.loc.lostDistance(), 0.0) << "the first cycle after Reset adds no distance";
}

// Detections collected at one heading are dropped once the robot has turned 11 degrees since the
// code. The list is then empty, so the further turn to 12 degrees logs nothing more.
TEST(QrTracking, TurnSinceTheLastCodeEmptiesCollectedDetectionsOnce) {
    Rig r;
    r.init(code(1, 2), QrPose(0, 0, 0), QrPose(0, 0, 0), 0.5);
    ASSERT_FALSE(r.loc.resultMap().empty());
    r.cycle(QrPose(0.1, 0, 11 * kDeg), 0.5);
    EXPECT_TRUE(r.loc.resultMap().empty());
    EXPECT_EQ(logged("角度变化过大"), 1);
    r.cycle(QrPose(0.2, 0, 12 * kDeg), 0.5);
    EXPECT_EQ(logged("角度变化过大"), 1);
}

// ---- placement ----

TEST(QrPlacement, FirstDetectionPlacesExactly) {
    Rig r;
    // The odometry values are far from the code on purpose: the first placement takes the code's
    // (1, 2) plus the seen offset, giving (1.01, 1.98, 0.05), and nothing of (4, 5, 1.0) may
    // enter.
    r.init(code(1, 2), QrPose(4, 5, 1.0), QrPose(0.01, -0.02, 0.05));
    ASSERT_TRUE(r.loc.init_success_);
    expectPose(r.loc.lastGlobalToBase(), 1.01, 1.98, 0.05);
    expectPose(r.loc.robot_state_, 1.01, 1.98, 0.05);
    EXPECT_EQ(r.loc.exception_status_, 0);
}

// Placed on a at x = 1 heading 0, then driven straight along x by `travel` (odometry agrees) onto a
// code b at 1 + travel whose detection shows the heading `seen`.
struct TwoCodes {
    // The constructor does the whole drive, so a test can look at the result at once. Odometry
    // reports no turn, and the detection shows the robot exactly over b, so `seen` is the full
    // disagreement between the code's heading and dead reckoning.
    TwoCodes(double travel, double seen) {
        a = code(1, 2);
        b = code(1 + travel, 2);
        r.loc.SetMap({{a, QrPose(1, 2, 0)}, {b, QrPose(1 + travel, 2, 0)}});
        r.init(a, QrPose(0, 0, 0), QrPose(0, 0, 0), 0.5);
        r.cycle(QrPose(travel, 0, 0), 0.5);
        r.loc.UpdateQr(r.det(b, QrPose(0, 0, seen)));
        r.loc.Process();
    }
    Rig r;
    std::string a, b;
};

// The size of the disagreement and the distance between the codes decide. At 9 degrees the code's
// heading is taken. At 4 degrees over 1.0 m the optimised heading is used, which is 0 because the
// travel runs along the line between the codes. At 6 degrees, or at 4 degrees over just 0.3 m, the
// fused value is half the difference: 3 and 2 degrees.
TEST(QrPlacement, HeadingDecision) {
    struct Case {
        std::string label;
        double travel;
        double seen;
        double expected;  // heading placed
        std::string line;
    };
    Case const cases[] = {
        {"agreeing headings", 1.0, 0.0, 0.0, ""},
        {"9 degrees off: the code's heading", 1.0, 9 * kDeg, 9 * kDeg, "选择相信二维码的检测结果"},
        {"4 degrees off on 0.3 m: fused", 0.3, 4 * kDeg, 2 * kDeg, "选择相信融合结果"},
        {"4 degrees off on 1.0 m: optimised", 1.0, 4 * kDeg, 0.0, ""},
        {"6 degrees off on 1.0 m: fused", 1.0, 6 * kDeg, 3 * kDeg, "选择相信融合结果"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        TwoCodes s(c.travel, c.seen);
        ASSERT_EQ(s.r.loc.optimizeQueue().size(), 1u);
        expectPose(s.r.loc.lastGlobalToBase(), 1 + c.travel, 2, c.expected, 1e-6);
        // Together the two texts match every line that announces a choice, so the sum shows that
        // one choice at most was made, and none where the headings agree or the optimised one is
        // used.
        EXPECT_EQ(logged("偏差过大,选择相信") + logged("有偏差,选择相信"), c.line.empty() ? 0 : 1);
        if (!c.line.empty()) {
            EXPECT_EQ(logged(c.line), 1);
        }
    }
}

// Codes 15 cm apart give too short a base for a heading, so nothing is queued and the robot keeps
// heading 0. The code still counts as seen: the lost distance is back at 0.
TEST(QrPlacement, CodeTooCloseToThePreviousKeepsDeadReckoning) {
    TwoCodes s(0.15, 2 * kDeg);
    EXPECT_EQ(logged("前一个码和当前码过于接近"), 1);
    EXPECT_TRUE(s.r.loc.optimizeQueue().empty());
    expectPose(s.r.loc.robot_state_, 1.15, 2, 0);  // not the code's 2 degrees
    EXPECT_EQ(s.r.loc.exception_status_, 0);
    EXPECT_EQ(s.r.loc.lostDistance(), 0.0);
}

// The robot turns by 0.4 rad on the code, which sees it centred all the time, while odometry
// claims that it moved. 2 cm of such movement is slip, 1 cm is not. It is noted during the turn
// but raised as status 2 only once the robot stands still.
TEST(QrPlacement, SlipWhileTurningOnACodeIsReportedAtTheStop) {
    struct Case {
        std::string label;
        double drift;  // odometry displacement during the turn, m
        int status;
    };
    Case const cases[] = {{"2 cm displacement", 0.02, 2}, {"1 cm displacement", 0.01, 0}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        Rig r;
        r.init(code(1, 2), QrPose(0, 0, 0), QrPose(0, 0, 0));
        for (int i = 1; i <= 20; ++i) {
            double const h = 0.02 * i;
            r.t += 40;
            // The displacement grows evenly with the turn and reaches its full value at the last
            // of the 20 steps, so no single step is large enough to look like a jump.
            r.odo(QrPose(c.drift * i / 20.0, 0, h), 0.0, 0.0, 0.5);
            r.loc.UpdateQr(r.det(code(1, 2), QrPose(0, 0, h)));
            r.loc.Process();
        }
        EXPECT_EQ(r.loc.rotationSlip(), c.status == 2);
        EXPECT_EQ(r.loc.exception_status_, 0) << "not while still turning";
        // A sample without turning speed marks the stop.
        r.cycle(QrPose(c.drift, 0, 0.4));
        EXPECT_EQ(r.loc.exception_status_, c.status);
        r.cycle(QrPose(c.drift, 0, 0.4));
        EXPECT_EQ(r.loc.exception_status_, c.status) << "repeated until the next placement";
        EXPECT_EQ(logged("报出打滑异常"), c.status == 2 ? 2 : 0);
    }
}

// Driven along x over codes 1 m apart (odometry agreeing); `direction` +1 forwards, -1 backwards with
// the same heading. Returns after the placement on the last code.
void driveOver(Rig& r, double from, double to) {
    // 2 cm per 40 ms, so the speed passed on below is 0.5 m/s, negative when driving backwards.
    double const step = from < to ? 0.02 : -0.02;
    double x = from;
    int const n = static_cast<int>(std::lround((to - from) / step));
    for (int i = 1; i <= n; ++i) {
        // Worked out from the step number instead of adding up, so that rounding does not build up
        // and the last position is `to`.
        x = from + step * i;
        r.t += 40;
        r.odo(QrPose(x, 0, 0), step / 0.04);
        double const nearest = std::round(x);
        // Within 2.5 cm of a code means up to three detections per code, at -2, 0 and +2 cm.
        // Odometry 0 is map position 1, hence the 1 added to the code's x.
        if (std::fabs(x - nearest) < 0.025) r.loc.UpdateQr(r.det(code(1 + nearest, 2), QrPose(x - nearest, 0, 0)));
        r.loc.Process();
    }
}

// Each code after the first adds one result: driving to 3 gives three and no compensation, driving
// on to 6 gives six, with compensation in between. Results gathered forwards do not hold for
// driving backwards, so the reversal empties the queue, and the two codes passed on the way back
// make 2.
TEST(QrPlacement, BiasCompensationNeedsFourResultsAndAReversalEmptiesTheQueue) {
    Rig r;
    std::unordered_map<std::string, QrPose> map;
    for (int i = 0; i < 8; ++i) map[code(1 + i, 2)] = QrPose(1 + i, 2, 0);
    r.loc.SetMap(map);
    r.init(code(1, 2), QrPose(0, 0, 0), QrPose(0, 0, 0), 0.5);
    driveOver(r, 0.0, 3.0);
    EXPECT_EQ(r.loc.optimizeQueue().size(), 3u);
    EXPECT_EQ(logged("未补偿的pose"), 0);
    driveOver(r, 3.0, 6.0);
    EXPECT_EQ(r.loc.optimizeQueue().size(), 6u);
    EXPECT_GT(logged("未补偿的pose"), 0);
    EXPECT_GT(logged("补偿后的pose"), 0);
    clearLines();
    driveOver(r, 6.0, 4.0);  // backwards
    EXPECT_EQ(logged("小车行驶模式发生了改变"), 1);
    EXPECT_EQ(r.loc.optimizeQueue().size(), 2u);
    for (auto const& entry : r.loc.history()) EXPECT_LT(std::stod(entry.first.qr_info.substr(0, 6)), 8000.0);
    expectPose(r.loc.robot_state_, 5, 2, 0, 1e-6);
}

TEST(QrPlacement, HeadingAverageTakesTheSamplesBeforeAndAfterTheDetection) {
    // Driving straight: the odometry heading at the detection is the circular mean of the sample
    // before, the sample at and the first sample after the detection's time.
    Rig r;
    r.t = 1000;
    r.odo(QrPose(0.00, 0, 0.00), 0.5);
    r.t = 1020;
    r.odo(QrPose(0.01, 0, 0.03), 0.5);
    // Built while the clock reads 1020 but handed over after the sample of 1040, so that the
    // localizer has a later sample to include.
    QRDetectorResult const d = r.det(code(1, 2), QrPose(0, 0, 0));
    r.t = 1040;
    r.odo(QrPose(0.02, 0, 0.09), 0.5);
    r.loc.UpdateQr(d);
    r.loc.Process();
    ASSERT_TRUE(r.loc.lastOdom().has_value());
    // Sines and cosines are averaged rather than the angles, which stays right across the jump
    // from pi to -pi. For 0, 0.03 and 0.09 this is about 0.04, clearly different from the 0.03 of
    // the middle sample alone.
    double const mean = std::atan2((std::sin(0.0) + std::sin(0.03) + std::sin(0.09)) / 3.0,
                                   (std::cos(0.0) + std::cos(0.03) + std::cos(0.09)) / 3.0);
    EXPECT_NEAR(r.loc.lastOdom()->theta, mean, 1e-12);
    EXPECT_NEAR(r.loc.bestDetection().second.theta, mean, 1e-12);
    EXPECT_EQ(r.loc.bestDetection().second.timestamp, 1020u);
}

TEST(QrPlacement, OptimisedHeadingMatchesTheClosedForm) {
    // A fixed seed, so a failing case number names the same poses in every run.
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Rig r;
    for (int i = 0; i < 50; ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        QrPose const prev(5 * u(rng), 5 * u(rng), M_PI * u(rng));
        QrPose const prev_odom(10 * u(rng), 10 * u(rng), M_PI * u(rng));
        // At least 0.3 m forwards, so that the travel has a clear direction; with almost no travel
        // the heading could not be determined.
        QrPose const travel(0.3 + std::fabs(2 * u(rng)), 0.2 * u(rng), 0.3 * u(rng));
        QrPose const odom = algo::absoluteSum(prev_odom, travel);
        // The current code where the travel leads from prev turned by an unknown heading error.
        double const err = 0.2 * u(rng);
        QrPose const turned(prev.x, prev.y, prev.theta + err);
        // Built without noise, so one heading explains the travel exactly: that of `turned`,
        // prev.theta + err, which is also what the closed form gives. The search starts from prev
        // and has to find an error of up to 0.2 rad.
        QrPose const cur = algo::absoluteSum(turned, travel);
        QrPose const got = r.loc.OptimizePose(prev, prev_odom, cur, odom);
        // Closed form: the heading that turns the travel vector onto the vector between the codes.
        double const closed = std::atan2(cur.y - prev.y, cur.x - prev.x) - std::atan2(travel.y, travel.x);
        EXPECT_NEAR(std::remainder(got.theta - closed, 2 * M_PI), 0.0, 1e-6);
        // The position is returned untouched, compared without tolerance: the optimisation may
        // change nothing but the heading, which must also come back within half a turn.
        EXPECT_EQ(got.x, prev.x);
        EXPECT_EQ(got.y, prev.y);
        EXPECT_LE(std::fabs(got.theta), M_PI);
    }
}

}  // namespace

}  // namespace qr_loc_test
