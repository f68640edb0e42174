// Floor-tag localization: tag-text rules, the tag map (ratio, learning), the per-cycle fix with its
// buffer, jump and loss rules, the heading average over odometry neighbours, and a drive over the test
// site's 1 m tag grid with heading-biased odometry.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "algo/localization/qr_loc.h"
#include "kit/sim_drive.h"
#include "kit/sim_world.h"
#include "loc_test_units.h"

using namespace sdk::algo;
using Pose = orientedpoint<double, double>;

namespace {

using loctest::LogLine;

// Collects log lines; the floor-tag localization logs from the caller's thread only in these tests,
// except in the concurrency test, which does not look at the lines.
struct TagCapture {
    // Guards lines, because the learning test calls UpdateQr and Process from five threads and
    // each of them may log through the same callback.
    std::mutex mutex;
    std::vector<LogLine> lines;
    // The callback keeps a pointer to this object, so a capture has to outlive the QrLoc it is
    // given to and must stay at its address. The tests declare the capture before the localizer,
    // which makes it the later one to be destroyed.
    common::CommonLogFunctions bundle() {
        common::CommonLogFunctions f;
        f.name = "QRLOC";
        f.log = [this](std::string const&, common::LogLevel level, std::string const& text) {
            std::lock_guard<std::mutex> guard(mutex);
            lines.push_back({static_cast<int>(level), text});
        };
        return f;
    }
    // Counts log entries that contain the text, one per entry however often the text occurs in it.
    // A negative level matches any level; otherwise the level must be equal, not merely at least
    // as severe.
    int count(std::string const& text, int level = -1) {
        std::lock_guard<std::mutex> guard(mutex);
        int n = 0;
        for (auto const& l : lines)
            if (l.text.find(text) != std::string::npos && (level < 0 || l.level == level)) ++n;
        return n;
    }
    bool has(std::string const& text, int level = -1) { return count(text, level) > 0; }
};

// The default speeds describe a robot standing still, which makes QrLoc empty its detection buffer
// after a fix. Tests that look at the buffer afterwards therefore pass a small vx such as 0.1.
RobotState odomAt(uint64_t t, double x, double y, double th, double vx = 0.0, double vy = 0.0, double w = 0.0) {
    return RobotState(Pose(x, y, th), RobotSpeed(vx, vy, w), t);
}

// base_in_qr is the robot's pose in the tag's frame, so a zero pose means the robot is exactly on
// the tag. The global pose matters when the text is not in the map yet: it is then what gets
// learned.
QRDetectorResult tagSeen(std::string const& text, uint64_t t, Pose base_in_qr, Pose global = Pose()) {
    QRDetectorResult r;
    r.qr_info = text;
    r.timestamp = t;
    r.pose = base_in_qr;
    r.global_pose = global;
    return r;
}

using loctest::angleGap;

using TagMap = std::unordered_map<std::string, Pose>;

}  // namespace

// ---- tag texts and the map ----

struct ValidCase {
    char const* label;
    std::string text;
    std::vector<std::string> invalid_types;
    // Whether the text is put in the map before the check. A mapped text is accepted even with a
    // listed code or an unsupported length.
    bool mapped;
    bool valid;
};

TEST(QrLocTags, TextRuleByLengthTypeCodeAndMap) {
    // Positions count from zero. The code is looked for at 6 in 14 characters, at 7 in 16 and at 8
    // in 17, so "000000CD000000001" passes with CD listed: its CD sits at 6, not at 8. A length of
    // 12 or 15 is refused unless the text is mapped.
    std::vector<ValidCase> const cases = {
        {"14 chars, listed code, unmapped", "000000CD000001", {"CD"}, false, false},
        {"14 chars, listed code, mapped", "000000CD000001", {"CD"}, true, true},
        {"14 chars, empty list", "000000CD000001", {}, false, true},
        {"14 chars, other code", "000000AB000001", {"CD"}, false, true},
        {"16 chars, code at 7", "0000000CD0000001", {"CD"}, false, false},
        {"17 chars, code at 8", "00000000CD0000001", {"CD"}, false, false},
        {"17 chars, code elsewhere", "000000CD000000001", {"CD"}, false, true},
        {"15 chars unmapped", "000000CD0000001", {}, false, false},
        {"15 chars mapped", "000000CD0000001", {}, true, true},
        {"12 chars unmapped", "000000CD0000", {}, false, false},
        {"one and three character entries never match", "000000CD000001", {"C", "CD0"}, false, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        TagCapture cap;
        // A new localizer for each case keeps the map and the type list of one row from deciding
        // the next.
        QrLoc loc(cap.bundle());
        QrLocParams p;
        p.invalid_qr_type = c.invalid_types;
        loc.SetParams(p);
        if (c.mapped) loc.SetMap({{c.text, Pose(1, 1, 0)}});
        EXPECT_EQ(loc.IsValidQrInfo(c.text), c.valid) << c.label;
    }
}

TEST(QrLocTags, RatioScalesTheLookedUpPoseOnly) {
    TagCapture cap;
    QrLoc loc(cap.bundle());
    loc.SetMap({{"A1", Pose(2, 3, 0.5)}});
    Pose g;
    // A ratio within 1e-9 of one counts as no scaling: the pose comes back exactly equal and the
    // scaling line is not logged.
    loc.SetLocTransRatio({1.0, 1.0 + 1e-9});
    EXPECT_TRUE(loc.GetPinpointInGlobal(tagSeen("A1", 0, Pose()), g));
    EXPECT_EQ(g, Pose(2, 3, 0.5));
    EXPECT_FALSE(cap.has("QrLoc trans global_to_qr"));
    // Each axis has its own factor: x stays 2 x 1 = 2, y becomes 3 x 2 = 6, and the heading 0.5 is
    // left alone.
    loc.SetLocTransRatio({1.0, 2.0});
    loc.GetPinpointInGlobal(tagSeen("A1", 0, Pose()), g);
    EXPECT_EQ(g, Pose(2, 6, 0.5));
    EXPECT_TRUE(cap.has("QrLoc trans global_to_qr : 2 6 0.5", 1));
    EXPECT_EQ(loc.qrMap().at("A1"), Pose(2, 3, 0.5));  // stored unscaled
}

TEST(QrLocTags, UnknownTagIsLearnedAndEveryThirdLearningDumpsTheMap) {
    TagCapture cap;
    QrLoc loc(cap.bundle());
    Pose g;
    // The learning counter is shared by all instances: learn until a dump resets it.
    int learned = 0;
    // A dump is recognised by a line break followed by a quote. With a dump on every third
    // learning, three new tags are enough to reach one wherever the shared counter stood, and the
    // loop stops right after it, so the counter starts afresh for the checks below.
    while (cap.count("\n\"") == 0 && learned < 3) {
        loc.GetPinpointInGlobal(tagSeen("pre" + std::to_string(learned), 0, Pose(), Pose(learned, 0, 0)), g);
        ++learned;
    }
    int const dumps = cap.count("\n\"");
    // Counting from the dump just seen, the first two learnings stay quiet and the third one adds
    // exactly one dump.
    for (int i = 0; i < 3; ++i) {
        loc.GetPinpointInGlobal(tagSeen("new" + std::to_string(i), 0, Pose(), Pose(7, 8, 0.25)), g);
        EXPECT_EQ(g, Pose(7, 8, 0.25));
        EXPECT_EQ(cap.count("\n\""), i < 2 ? dumps : dumps + 1) << i;
    }
    EXPECT_EQ(loc.qrMap().count("new2"), 1u);
    EXPECT_TRUE(cap.has("\"new2\": [7,8,0.25],", 1));
    EXPECT_TRUE(cap.has("QrLoc get global_to_qr from qr_info", 1));
    // The detection now offers another global pose, which must not overwrite the learned one.
    loc.GetPinpointInGlobal(tagSeen("new2", 0, Pose(), Pose(0, 0, 0)), g);
    EXPECT_EQ(g, Pose(7, 8, 0.25));  // now from the map
}

// Learning happens in UpdateQr, which may run on an input thread beside the owner's Process: the map
// insertion must be exclusive, so many detections of unknown tags from several threads all end up in
// the map and nothing is corrupted.
TEST(QrLocTags, LearningFromSeveralThreadsKeepsEveryTag) {
    TagCapture cap;
    QrLoc loc(cap.bundle());
    loc.SetMap({{"start", Pose(0, 0, 0)}});
    loc.UpdateOdom(odomAt(1000, 0, 0, 0));
    loc.UpdateQr(tagSeen("start", 1000, Pose()));
    // The first fix gets Process past its waiting branches, so that the owner thread later does
    // real work beside the learning threads.
    loc.Process();
    ASSERT_TRUE(loc.initialized);
    // 14-character texts without a listed type code are valid and learned from their own pose.
    auto text = [](int thread, int i) {
        char buf[32];
        // One letter, two digits, XXX, AB and six digits make 14 characters, for example
        // "T03XXXAB000149". Thread and index together keep the texts distinct, which the final
        // size check depends on.
        std::snprintf(buf, sizeof(buf), "T%02dXXXAB%06d", thread, i);
        return std::string(buf);
    };
    constexpr int kThreads = 4, kPerThread = 150;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop changes it while the threads
        // run. The other captures can be references since the threads are joined before those
        // locals go away.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // The learned poses lie within 0.15 m of the start and share its heading, so the
                // detections do not count as jumps.
                loc.UpdateQr(tagSeen(text(t, i), 1000, Pose(), Pose(0.001 * i, 0, 0)));
                if (i % 10 == 0) loc.UpdateOdom(odomAt(1000 + static_cast<uint64_t>(i), 0, 0, 0));
            }
        });
    }
    std::thread owner([&] {
        for (int i = 0; i < 100; ++i) loc.Process();
    });
    // The map is read only after every thread has ended, so the checks need no lock and see the
    // final contents.
    for (auto& th : threads) th.join();
    owner.join();
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kPerThread; ++i) EXPECT_EQ(loc.qrMap().count(text(t, i)), 1u) << text(t, i);
    // 4 x 150 learned tags plus "start" give 601 entries; a lost insertion would lower the number.
    EXPECT_EQ(loc.qrMap().size(), 1u + kThreads * kPerThread);
}

// ---- processing ----

class QrLocCycle : public ::testing::Test {
protected:
    // T2 is 0.5 m from T1 and T3 is 3 m from it: near enough to test the jump rule, and far enough
    // to test recovery after a loss.
    void SetUp() override { loc.SetMap({{"T1", Pose(5, 5, 0)}, {"T2", Pose(5.5, 5, 0)}, {"T3", Pose(8, 5, 0)}}); }

    // Odometry at (0, 0, 0) stamped 1000, a fix on T1 with the robot on the tag.
    void initialise() {
        // The speed of 0.1 keeps this fix's detection in the buffer; at zero speed it would be
        // cleared. A failed ASSERT in this helper ends the helper but not the calling test, which
        // would go on uninitialised.
        loc.UpdateOdom(odomAt(1000, 0, 0, 0, 0.1));
        loc.UpdateQr(tagSeen("T1", 1000, Pose(0, 0, 0)));
        loc.Process();
        ASSERT_TRUE(loc.initialized);
    }

    // Has to stay above loc: members are built in order of declaration, and the initializer of loc
    // calls cap.bundle().
    TagCapture cap;
    QrLoc loc{cap.bundle()};
};

TEST_F(QrLocCycle, WaitsForOdometryThenForTheFirstTag) {
    loc.Process();
    EXPECT_TRUE(cap.has("QrLoc 等待第一帧里程计数据中...", 2));
    EXPECT_FALSE(loc.initialized);
    loc.UpdateOdom(odomAt(1000, 1, 2, 0.3));
    loc.Process();
    EXPECT_TRUE(cap.has("QrLoc 等待第一帧二维码中...", 2));
    // Before the first fix the odometry is already passed on in odom, while robot_state keeps its
    // zero pose because nothing ties it to the map yet.
    EXPECT_EQ(loc.robot_state.x, 0.0);
    EXPECT_EQ(loc.odom.x, 1.0);
}

TEST_F(QrLocCycle, FirstFixIsTheTagPoseMovedByTheOdometrySinceTheDetection) {
    loc.UpdateOdom(odomAt(1000, 0, 0, 0, 0.1));
    loc.UpdateOdom(odomAt(1100, 0.1, 0, 0, 0.1));
    Pose const base_in_qr(0.02, -0.01, 0.05);
    loc.UpdateQr(tagSeen("T1", 1000, base_in_qr));
    loc.Process();
    EXPECT_TRUE(loc.initialized);
    EXPECT_EQ(loc.status, 0);
    // At the detection the robot is at (5.02, 4.99) with heading 0.05. The 0.1 m driven since then
    // lies along that heading, not along the map's x axis, which gives about (5.1199, 4.9950).
    EXPECT_NEAR(loc.robot_state.x, 5.02 + 0.1 * std::cos(0.05), 1e-12);
    EXPECT_NEAR(loc.robot_state.y, 4.99 + 0.1 * std::sin(0.05), 1e-12);
    EXPECT_NEAR(loc.robot_state.theta, 0.05, 1e-12);
    // The state carries the stamp of the newest odometry, not that of the detection at 1000.
    EXPECT_EQ(loc.robot_state.timestamp, 1100u);
    EXPECT_DOUBLE_EQ(loc.robot_state.vx, 0.1);
}

TEST_F(QrLocCycle, FixUsesTheDetectionNearestTheCentreWhateverTheOrder) {
    // Both arrival orders must give 5 + 0.05 = 5.05. A rule that took the latest detection would
    // give 5.12 when the far one comes last.
    for (bool near_first : {true, false}) {
        TagCapture c;
        QrLoc l(c.bundle());
        l.SetMap({{"T1", Pose(5, 5, 0)}});
        l.UpdateOdom(odomAt(1000, 0, 0, 0, 0.1));
        QRDetectorResult const far = tagSeen("T1", 990, Pose(0.12, 0, 0));
        QRDetectorResult const near = tagSeen("T1", 995, Pose(0.05, 0, 0));
        l.UpdateQr(near_first ? near : far);
        l.UpdateQr(near_first ? far : near);
        l.Process();
        EXPECT_NEAR(l.robot_state.x, 5.05, 1e-12) << near_first;
        EXPECT_EQ(l.bufferedDetections(), 2u);
        // A later detection of the same tag farther away: the 0.05 m one still wins.
        l.UpdateQr(tagSeen("T1", 1000, Pose(0.09, 0, 0)));
        l.Process();
        EXPECT_NEAR(l.robot_state.x, 5.05, 1e-12) << near_first;
    }
}

TEST_F(QrLocCycle, SameDistanceKeyIsNotBufferedTwiceButIsPending) {
    initialise();
    size_t const before = loc.bufferedDetections();
    // The buffer is keyed by the distance from the tag centre, and heading plays no part in it:
    // (0, 0, 0.1) has distance 0 and meets an existing key. The size stays the same, yet the
    // detection still asks for a fix in the next cycle.
    loc.UpdateQr(tagSeen("T1", 1010, Pose(0, 0, 0.1)));  // key 0, like the first
    EXPECT_EQ(loc.bufferedDetections(), before);
    EXPECT_TRUE(loc.hasPendingDetection());
}

TEST_F(QrLocCycle, StaleBufferOfTheSameTagRestarts) {
    initialise();
    // 500 ms after the first detection the buffer is still fresh, and the new distance 0.03 adds a
    // second entry.
    loc.UpdateQr(tagSeen("T1", 1500, Pose(0.03, 0, 0)));
    EXPECT_EQ(loc.bufferedDetections(), 2u);
    loc.UpdateQr(tagSeen("T1", 2501, Pose(0.04, 0, 0)));  // 1001 ms after the last one
    EXPECT_EQ(loc.bufferedDetections(), 1u);
}

struct JumpCase {
    char const* label;
    Pose base_in_qr;  // of T2 at (5.5, 5, 0) while the robot is at (5, 5, 0)
    bool accepted;
};

TEST_F(QrLocCycle, JumpNeedsBothAPositionAndAHeadingJump) {
    // The poses put the robot at x = 5.5, 5.5, 5.0 and 5.1, so the position jumps are 0.5, 0.5, 0
    // and 0.1 m. Only the second row is large in both position and heading; a jump in one of them
    // alone is let through.
    std::vector<JumpCase> const cases = {
        {"0.5 m, same heading", Pose(0, 0, 0), true},
        {"0.5 m and 20 degrees", Pose(0, 0, 0.34906585039886), false},
        {"20 degrees in place", Pose(-0.5, 0, 0.34906585039886), true},
        {"0.1 m and 20 degrees", Pose(-0.4, 0, 0.34906585039886), true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        TagCapture cp;
        QrLoc l(cp.bundle());
        l.SetMap({{"T1", Pose(5, 5, 0)}, {"T2", Pose(5.5, 5, 0)}});
        l.UpdateOdom(odomAt(1000, 0, 0, 0, 0.1));
        l.UpdateQr(tagSeen("T1", 1000, Pose(0, 0, 0)));
        l.Process();
        // Process has used up the detection of T1, so a pending flag after the next call can come
        // only from T2.
        ASSERT_FALSE(l.hasPendingDetection());
        l.UpdateQr(tagSeen("T2", 1000, c.base_in_qr));
        EXPECT_EQ(l.hasPendingDetection(), c.accepted) << c.label;
        EXPECT_EQ(cp.has("QrLoc 看到该二维码后定位跳变过大, 跳过该码. qr_info: T2", 3), !c.accepted) << c.label;
    }
}

TEST_F(QrLocCycle, InvalidTextIsRejectedAndSmallCircleTakesTheNearestTag) {
    initialise();
    // The text has seven characters and is not in the map, so the text rule refuses it before its
    // pose matters.
    loc.UpdateQr(tagSeen("unknown", 1000, Pose()));
    EXPECT_FALSE(loc.hasPendingDetection());
    EXPECT_TRUE(cap.has("该二维码无法通过校验: unknown", 3));
    // Robot at (5, 5): T1 is 0 away; a small circle takes its text.
    loc.UpdateQr(tagSeen("small_circle", 1000, Pose(0.01, 0, 0)));
    EXPECT_TRUE(loc.hasPendingDetection());
    EXPECT_TRUE(cap.has("小圆定位, T1", 1));
}

TEST_F(QrLocCycle, SmallCircleFarFromEveryTagOrBeforeTheFirstFixIsDropped) {
    loc.UpdateOdom(odomAt(1000, 0, 0, 0));
    loc.UpdateQr(tagSeen("small_circle", 1000, Pose()));
    EXPECT_FALSE(loc.hasPendingDetection());  // not initialised
    initialise();
    // Move the robot 0.11 m away from T1 by odometry; T2 is 0.39 m away.
    loc.UpdateOdom(odomAt(1100, 0.11, 0, 0, 0.1));
    // Process carries the odometry into robot_state, putting the robot at x = 5.11. The circle is
    // refused at 0.11 m from T1 and accepted below at 0.08 m, so the limit lies between the two.
    loc.Process();
    loc.UpdateQr(tagSeen("small_circle", 1100, Pose()));
    EXPECT_FALSE(loc.hasPendingDetection());
    loc.UpdateOdom(odomAt(1200, 0.08, 0, 0, 0.1));
    loc.Process();
    loc.UpdateQr(tagSeen("small_circle", 1200, Pose()));
    EXPECT_TRUE(loc.hasPendingDetection());
}

TEST_F(QrLocCycle, LostAfterMoreThanTheDistanceWithoutATag) {
    initialise();
    loc.UpdateOdom(odomAt(2000, 1.9, 0, 0, 0.5));
    loc.Process();
    EXPECT_EQ(loc.status, 0);
    // A longer path that ends within 2.0 m of the fix is not lost.
    loc.UpdateOdom(odomAt(3000, 1.9, 0.5, 0, 0.5));
    loc.Process();
    EXPECT_EQ(loc.status, 0);
    loc.UpdateOdom(odomAt(4000, 2.01, 0, 0, 0.5));
    loc.Process();
    EXPECT_EQ(loc.status, 3);
    EXPECT_TRUE(loc.initialized);
    EXPECT_TRUE(cap.has("QrLoc 丢失二维码的距离超过阈值, 丢失距离: 2.01 0 0", 3));
    EXPECT_NEAR(loc.robot_state.x, 7.01, 1e-12);  // dead reckoning goes on
    // The next fix recovers.
    loc.UpdateQr(tagSeen("T3", 4000, Pose(-0.99, 0, 0)));
    loc.Process();
    EXPECT_EQ(loc.status, 0);
}

TEST_F(QrLocCycle, LossThresholdComesFromTheParameters) {
    QrLocParams p;
    p.lose_qr_dist_thres = 0.5;
    loc.SetParams(p);
    initialise();
    // 0.51 m is just over the configured 0.5 m and far below the distance still tracked with the
    // default parameters.
    loc.UpdateOdom(odomAt(2000, 0.51, 0, 0, 0.5));
    loc.Process();
    EXPECT_EQ(loc.status, 3);
}

TEST_F(QrLocCycle, StandingStillClearsTheBufferAfterTheFix) {
    loc.UpdateOdom(odomAt(1000, 0, 0, 0));
    loc.UpdateQr(tagSeen("T1", 1000, Pose(0.01, 0, 0)));
    loc.Process();
    EXPECT_TRUE(loc.initialized);
    // The detection is used before the buffer is emptied, which is why the robot is initialised
    // although it stands still.
    EXPECT_EQ(loc.bufferedDetections(), 0u);
    EXPECT_TRUE(cap.has("QrLoc 小车静止.", 1));
}

struct MotionCase {
    char const* label;
    double vx, w;
    bool buffer_cleared;
    bool prev_dropped;  // before the fix way is chosen, so the fix and the next one are single-tag fixes
    // Null where no message is expected, and the log check is then skipped.
    char const* line;
};

TEST(QrLocMotion, StandstillAndTurningInPlaceClearTheBufferAfterTheFix) {
    std::vector<MotionCase> const cases = {
        {"standing still", 0.0, 0.0, true, false, "QrLoc 小车静止."},
        {"turning in place", 0.0, 0.05, true, true, "QrLoc 小车原地旋转."},
        {"creeping turn", 0.0, 0.01, false, false, nullptr},
        {"driving", 0.1, 0.0, false, false, nullptr},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        TagCapture cap;
        QrLoc loc(cap.bundle());
        loc.SetMap({{"A", Pose(5, 5, 0)}, {"B", Pose(5.05, 5, 0)}});
        loc.UpdateOdom(odomAt(1000, 0, 0, 0, c.vx, 0, c.w));
        loc.UpdateQr(tagSeen("A", 1000, Pose(0.01, 0, 0)));
        // Both readings put the robot at x = 5.01 (5 + 0.01 and 5.05 - 0.04), so the change of tag
        // is not mistaken for a jump.
        loc.UpdateQr(tagSeen("B", 1000, Pose(-0.04, 0, 0)));  // A becomes the previous tag
        loc.Process();
        EXPECT_EQ(loc.bufferedDetections() == 0, c.buffer_cleared) << c.label;
        if (c.line) {
            EXPECT_TRUE(cap.has(c.line, 1)) << c.label;
        }
        // A fix adds a queue record when a previous, different tag is known. Standing still clears
        // the buffer but keeps that tag, so a record appears; turning in place drops it before the
        // fix and the queue stays empty.
        EXPECT_EQ(loc.optimizePoseQueue().size(), c.prev_dropped ? 0u : 1u) << c.label;
        // Going back to A makes B the previous tag and adds a second record, except while turning
        // in place.
        loc.UpdateQr(tagSeen("A", 1010, Pose(0.04, 0, 0)));
        loc.Process();
        EXPECT_EQ(loc.optimizePoseQueue().size(), c.prev_dropped ? 0u : 2u) << c.label;
    }
}

TEST(QrLocMotion, LargeOdometryTurnSinceTheFixDropsTheBufferedTags) {
    TagCapture cap;
    QrLoc loc(cap.bundle());
    loc.SetMap({{"A", Pose(5, 5, 0)}});
    loc.UpdateOdom(odomAt(1000, 0, 0, 0, 0.1));
    loc.UpdateQr(tagSeen("A", 1000, Pose()));
    loc.Process();
    ASSERT_EQ(loc.bufferedDetections(), 1u);
    loc.UpdateOdom(odomAt(1100, 0, 0, 0.25, 0.1));  // below 15 degrees
    loc.Process();
    EXPECT_EQ(loc.bufferedDetections(), 1u);
    // 15 degrees are about 0.2618 rad, so 0.25 stays below and 0.27 goes over. The last cycle
    // alone turned by just 0.02, which shows that the turn is measured from the fix and not from
    // cycle to cycle.
    loc.UpdateOdom(odomAt(1200, 0, 0, 0.27, 0.1));
    loc.Process();
    EXPECT_EQ(loc.bufferedDetections(), 0u);
    EXPECT_TRUE(cap.has("QrLoc 里程计推算的时候角度变化过大", 2));
    // Emptying the buffer does not disturb dead reckoning: the heading still follows the odometry.
    EXPECT_NEAR(loc.robot_state.theta, 0.27, 1e-12);
}

struct AverageCase {
    char const* label;
    double vx, w;
    bool averaged;
};

// The heading of the fix's odometry is averaged with its neighbours: the newest sample strictly before
// and the first sample strictly after its stamp, so that three distinct samples take part.
TEST(QrLocHeading, AverageUsesTheSamplesStrictlyBeforeAndAfter) {
    // Averaging needs a fast enough and nearly straight motion in either direction: 0.3 m/s in
    // reverse qualifies, 0.15 m/s does not, and a turn rate of 0.06 to either side rules it out.
    std::vector<AverageCase> const cases = {
        {"forward", 0.5, 0.0, true},
        {"reversing", -0.3, 0.0, true},
        {"slow", 0.15, 0.0, false},
        {"turning left", 0.5, 0.06, false},
        {"turning right", 0.5, -0.06, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        TagCapture cap;
        QrLoc loc(cap.bundle());
        loc.SetMap({{"T1", Pose(5, 5, 0)}});
        loc.UpdateOdom(odomAt(1000, 0.00, 0, 0.00, c.vx, 0, c.w));
        loc.UpdateOdom(odomAt(1020, 0.01, 0, 0.01, c.vx, 0, c.w));
        loc.UpdateOdom(odomAt(1040, 0.02, 0, 0.05, c.vx, 0, c.w));
        loc.UpdateQr(tagSeen("T1", 1020, Pose()));
        loc.Process();
        // The mean is taken over sines and cosines, which also holds across the step at +-pi.
        // Headings 0, 0.01 and 0.05 give about 0.02, clearly apart from the unaveraged 0.01.
        double const expected =
            c.averaged ? std::atan2((std::sin(0.0) + std::sin(0.01) + std::sin(0.05)) / 3.0,
                                    (std::cos(0.0) + std::cos(0.01) + std::cos(0.05)) / 3.0)
                       : 0.01;
        EXPECT_NEAR(loc.lastQrOdom().theta, expected, 1e-12) << c.label;
        EXPECT_EQ(cap.has("QrLoc 前一帧里程计: 0 0 0", 1), c.averaged) << c.label;
    }
}

TEST(QrLocHeading, MissingLaterSampleKeepsTheHeading) {
    TagCapture cap;
    QrLoc loc(cap.bundle());
    loc.SetMap({{"T1", Pose(5, 5, 0)}});
    loc.UpdateOdom(odomAt(1000, 0.00, 0, 0.00, 0.5));
    loc.UpdateOdom(odomAt(1020, 0.01, 0, 0.01, 0.5));
    // The detection carries the stamp of the newest odometry, so no sample lies strictly after it.
    // The speed would allow averaging, but with one neighbour missing the heading is kept and a
    // warning is logged.
    loc.UpdateQr(tagSeen("T1", 1020, Pose()));
    loc.Process();
    EXPECT_NEAR(loc.lastQrOdom().theta, 0.01, 1e-15);
    EXPECT_TRUE(cap.has("QrLoc 前后帧里程计获取失败. left: ", 2));
}

TEST(QrLocHeading, OptimizePoseReturnsThePreviousBaseWrapped) {
    TagCapture cap;
    QrLoc loc(cap.bundle());
    // The result is the first pose with its heading wrapped, 3/2 pi becoming -pi/2; the other
    // three poses leave no trace in it.
    Pose const r = loc.OptimizePose(Pose(1, 2, 3 * M_PI / 2), Pose(), Pose(4, 4, 1), Pose(3, 3, 3));
    EXPECT_EQ(r.x, 1.0);
    EXPECT_EQ(r.y, 2.0);
    EXPECT_NEAR(r.theta, -M_PI / 2, 1e-12);
}

TEST(QrLocHeading, ResetKeepsTheMapAndTheHeadingHistory) {
    TagCapture cap;
    QrLoc loc(cap.bundle());
    loc.SetMap({{"T1", Pose(5, 5, 0)}});
    loc.UpdateOdom(odomAt(1000, 0, 0, 0, 0.1));
    loc.UpdateQr(tagSeen("T1", 1000, Pose()));
    loc.UpdateQr(tagSeen("L000000AB00001", 1000, Pose(), Pose(1, 1, 0)));  // learned
    loc.Process();
    ASSERT_TRUE(loc.initialized);
    loc.Reset();
    EXPECT_FALSE(loc.initialized);
    EXPECT_EQ(loc.status, 0);
    EXPECT_EQ(loc.robot_state.x, 0.0);
    EXPECT_EQ(loc.bufferedDetections(), 0u);
    // T1 and the tag learned before the reset both survive it.
    EXPECT_EQ(loc.qrMap().size(), 2u);
    loc.Process();
    // This line cannot stem from the earlier cycle, which already had odometry, so it shows that
    // the reset discarded the odometry as well.
    EXPECT_TRUE(cap.has("QrLoc 等待第一帧里程计数据中...", 2));
}

// ---- a drive over the site's tag grid ----

namespace {

// These texts are shorter than the lengths the text rule accepts, so they are valid only because
// the drive puts them in the map first.
std::string tagText(int id) { return "QR" + std::to_string(id); }

Pose toPose(testkit::Pose2 const& p) { return Pose(p.x, p.y, p.theta); }

}  // namespace

TEST(QrLocDrive, GridDriveWithBiasedOdometryStaysOnTheTagsAndIsLostAfterLeavingThem) {
    testkit::World const site = testkit::World::testSite();
    testkit::DriveConfig cfg;
    // 0.01 m at 0.5 m/s, and likewise 0.01 rad at 0.5 rad/s, make each step 20 ms. Over the 23.5 m
    // route the heading drift would add up to about 0.12 rad, or 6.7 degrees, if the tags did not
    // correct it.
    cfg.step = 0.01;
    cfg.turn_step = 0.01;
    cfg.speed = 0.5;
    cfg.turn_rate = 0.5;
    cfg.odometry.scale = 1.01;
    cfg.odometry.heading_drift_per_m = 0.005;  // about 0.3 degrees per metre
    cfg.with_tag_camera = true;
    cfg.tag_camera.angle_sigma = 0.001;
    // Along the first and third rows, up the east and west columns, then north off the grid.
    std::vector<testkit::Vec2> const waypoints = {{2, 2}, {8, 2}, {8, 4}, {2, 4}, {2, 6}, {6, 6}, {6, 9.5}};
    auto const steps = testkit::simulateDrive(site, waypoints, cfg);
    ASSERT_GT(steps.size(), 2000u);

    TagMap map;
    for (auto const& t : site.tags()) map[tagText(t.id)] = Pose(t.pose.x, t.pose.y, t.pose.theta);
    TagCapture cap;
    QrLoc loc(cap.bundle());
    loc.SetMap(map);

    double max_dist = 0.0, max_angle = 0.0;
    int fixes = 0;
    bool left_grid_lost = false;
    for (size_t i = 0; i < steps.size(); ++i) {
        auto const& s = steps[i];
        RobotState odom(toPose(s.odom), RobotSpeed(), s.stamp_ms);
        // The first step has no predecessor and keeps zero speeds. Later steps need real ones,
        // because QrLoc decides from them whether the robot stands, turns in place or drives.
        if (i > 0) {
            // Speeds in the robot frame from the odometry increment.
            double const dt = static_cast<double>(s.stamp_ms - steps[i - 1].stamp_ms) / 1000.0;
            testkit::Pose2 const inc = testkit::between(steps[i - 1].odom, s.odom);
            odom.vx = inc.x / dt;
            odom.vy = inc.y / dt;
            odom.w = inc.theta / dt;
        }
        loc.UpdateOdom(odom);
        for (auto const& tag : s.tags) {
            // The camera reports the tag in the robot's frame while QrLoc wants the robot in the
            // tag's frame. Taking the zero pose relative to the tag inverts it: a tag 0.03 m ahead
            // with equal heading becomes (-0.03, 0, 0).
            testkit::Pose2 const base_in_qr = testkit::between(tag.in_robot, testkit::Pose2{});
            loc.UpdateQr(tagSeen(tagText(tag.id), s.stamp_ms, toPose(base_in_qr)));
        }
        if (i % 4 != 0) continue;  // the owner's cycle is about 70 ms, one step is 20 ms
        // Has to be read before Process, which uses up the pending detection. The tight error
        // limits apply to cycles with a fix; between fixes the biased odometry may drift further.
        bool const pending = loc.hasPendingDetection();
        loc.Process();
        if (pending) {
            ++fixes;
            double const d = std::hypot(loc.robot_state.x - s.truth.x, loc.robot_state.y - s.truth.y);
            double const a = angleGap(loc.robot_state.theta, s.truth.theta);
            max_dist = std::max(max_dist, d);
            max_angle = std::max(max_angle, a);
            EXPECT_LT(d, 0.005) << "step " << i << " at " << s.truth.x << " " << s.truth.y;
            EXPECT_LT(a, 0.5 * M_PI / 180.0) << "step " << i << " at " << s.truth.x << " " << s.truth.y;
        }
        // North of the last tag row: tracking until 2 m from the last tag, lost after it.
        if (std::fabs(s.truth.x - 6.0) < 1e-6 && s.truth.y > 6.15) {
            // The limits 1.85 and 2.2 leave a gap around the 2 m threshold, since the odometry
            // overstates distance by one percent, the last fix need not be exactly on the tag, and
            // the status changes only once per cycle.
            if (s.truth.y < 6.0 + 1.85) {
                EXPECT_EQ(loc.status, 0) << "at y " << s.truth.y;
            }
            if (s.truth.y > 6.0 + 2.2) {
                EXPECT_EQ(loc.status, 3) << "at y " << s.truth.y;
                // Records that the checks for the lost state were reached; without it a drive that
                // ended early would pass unnoticed.
                left_grid_lost = true;
            }
        }
    }
    EXPECT_GT(fixes, 60);
    EXPECT_TRUE(left_grid_lost);
    EXPECT_TRUE(loc.initialized);
    std::cout << "tag drive: " << fixes << " fixes, largest error " << max_dist * 1000.0 << " mm, "
              << max_angle * 180.0 / M_PI << " deg" << std::endl;
}

// Tags 1 m apart on a straight line, exact tag readings, odometry whose heading drifts by 0.02 rad per
// tag: the two-tag heading carries the drift until the queue holds four records; from then on the
// mean disagreement between neighbouring records takes it out again.
TEST(QrLocHeading, QueueCompensationStartsWithTheFourthRecord) {
    TagCapture cap;
    QrLoc loc(cap.bundle());
    TagMap map;
    for (int i = 0; i < 6; ++i) map["L" + std::to_string(i)] = Pose(5.0 + i, 5.0, 0.0);
    loc.SetMap(map);
    for (int i = 0; i < 6; ++i) {
        uint64_t const t = 1000 + 2000 * static_cast<uint64_t>(i);
        // At 0.1 m/s the averaging over odometry neighbours stays off, so the drift reaches the
        // two-tag heading unchanged. The tags are 1 m apart, which is within the loss distance.
        loc.UpdateOdom(odomAt(t, i, 0, -0.02 * i, 0.1));
        loc.UpdateQr(tagSeen("L" + std::to_string(i), t, Pose()));
        loc.Process();
        std::string const label = "tag " + std::to_string(i);
        // The first tag has no previous one to pair with, so tag i leaves i records in the queue.
        EXPECT_EQ(loc.optimizePoseQueue().size(), static_cast<size_t>(i)) << label;
        if (i == 0) {
            EXPECT_NEAR(loc.robot_state.theta, 0.0, 1e-12) << label;
        } else if (i <= 3) {
            EXPECT_NEAR(loc.robot_state.theta, -0.02, 1e-9) << label;
            EXPECT_FALSE(cap.has("补偿值: ")) << label;
        } else {
            // With four records there are three neighbouring pairs, each disagreeing by 0.02;
            // adding that mean to the two-tag heading gives -0.02 + 0.02 = 0.
            EXPECT_NEAR(loc.robot_state.theta, 0.0, 1e-9) << label;
        }
        EXPECT_NEAR(loc.robot_state.x, 5.0 + i, 1e-9) << label;
    }
    // The count is the number of neighbouring pairs: 3 at the fifth tag with four records, and 4
    // at the sixth with five.
    EXPECT_TRUE(cap.has("补偿值: 0.02, count: 3", 0));
    EXPECT_TRUE(cap.has("补偿值: 0.02, count: 4", 0));
}
