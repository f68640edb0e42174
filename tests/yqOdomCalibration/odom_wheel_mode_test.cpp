// The wheel model in the controller's initialisation text (tokens read and written, chassis codes), the
// settings section of the drive, the write-back into the user file, and the accept rule of the scan
// matcher.

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "algo/foundation/simple_icp.h"
#include "odom_cali_test_env.h"
#include "yqCalibration/odom_calibration/odom_scan_match.h"
#include "yqCalibration/odom_calibration/odom_wheel_mode.h"
#include "yqCommon/IniKeyEditor.h"

namespace odomcalitest {
namespace {

using calibration::odom_calibration::ChassisCode;
using calibration::odom_calibration::ModelTypeOfChassis;
using calibration::odom_calibration::OdomCalibrationParams;
using calibration::odom_calibration::ReadWheelModeText;
using calibration::odom_calibration::ReplaceValue;
using calibration::odom_calibration::SearchParam;
using calibration::odom_calibration::WriteWheelModeText;
using DiffMode = calibration::odom_calibration::diffwheel_calibration::DiffwheelCalibrationMode;
using SingleMode = calibration::odom_calibration::singlewheel_calibration::SinglewheelCalibrationMode;

// Binary mode keeps the line ends as they are on disk, which the byte-for-byte comparison with the
// backup relies on. A file that can't be opened gives an empty string.
std::string ReadWholeFile(std::string const& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The stream is closed when the function returns, so the text has been handed to the file before
// the code under test opens it. Existing content is replaced.
void WriteWholeFile(std::string const& path, std::string const& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
}

TEST(OdomWheelMode, SearchParamReadsTheFirstTokenOfTheKey) {
    struct Case {
        char const* label;
        std::string text;
        std::string key;
        bool found;
        double value;
    };
    // The key carries both its "@" and its "=", and this is what keeps "@5=" from matching inside
    // "@15=350". Reading stops at the first character that can't belong to the number, so "
    // 350.5mm" gives 350.5. A true result says only that the key exists: "abc" and an empty value
    // also return true, with 0.
    std::vector<Case> const cases = {
        {"plain", "@1=2,@5=350,@6=351", "@5=", true, 350.0},
        {"blank skipped, trailing letters ignored", "@5= 350.5mm,@6=1", "@5=", true, 350.5},
        {"no number reads 0 and counts as found", "@5=abc,@6=1", "@5=", true, 0.0},
        {"value ends the text", "@6=1,@7=600", "@7=", true, 600.0},
        {"empty value", "@7=,@8=1", "@7=", true, 0.0},
        {"a key twice: the first", "@5=350,@5=999", "@5=", true, 350.0},
        {"absent", "@5=350,@6=351", "@7=", false, -1.0},
        {"a longer code is another key", "@15=350", "@5=", false, -1.0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // The start value of -1 shows whether the output was written. Rows with an absent key must
        // leave it alone, while a key without a number sets it to 0.
        double value = -1.0;
        EXPECT_EQ(SearchParam(c.text, c.key, value), c.found);
        EXPECT_DOUBLE_EQ(value, c.value);
    }
    EXPECT_TRUE(logged(3, "参数未定义 !!!"));
}

TEST(OdomWheelMode, ReplaceValueKeepsEverythingElse) {
    struct Case {
        char const* label;
        std::string text;
        std::string key;
        double value;
        bool ok;
        std::string expected;
    };
    // The number is written with six significant digits, as a default stream prints it: 350.123456
    // becomes 350.123, and 1234567 becomes 1.23457e+06. Whatever lies beyond those digits is lost
    // when the text is read again. When a key occurs twice, the first one is edited, which is also
    // the one that SearchParam reads.
    std::vector<Case> const cases = {
        {"middle", "@1=2,@5=350,@6=351", "@5=", 350.5, true, "@1=2,@5=350.5,@6=351"},
        {"six significant digits", "@5=1,@6=2", "@6=", 350.123456, true, "@5=1,@6=350.123"},
        {"large value", "@5=1", "@5=", 1234567.0, true, "@5=1.23457e+06"},
        {"at the end", "@6=1,@7=600", "@7=", 601.0, true, "@6=1,@7=601"},
        {"a key twice: only the first", "@5=1,@5=2", "@5=", 3.0, true, "@5=3,@5=2"},
        {"absent: unchanged", "@5=1,@6=2", "@7=", 3.0, false, "@5=1,@6=2"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        std::string text = c.text;
        EXPECT_EQ(ReplaceValue(text, c.key, c.value), c.ok);
        EXPECT_EQ(text, c.expected);
    }
}

TEST(OdomWheelMode, ModelTokensWrittenInTheControllersUnits) {
    struct Case {
        char const* label;
        int model;
        DiffMode diff;
        SingleMode single;
        std::string text;
        bool ok;
        std::string expected;
    };
    // Lengths are metres in the model and millimetres in the text, so 0.3512346 becomes 351.2346
    // and is stored as 351.235. The angle goes from radians to hundredths of a degree and is cut
    // to a whole number: -0.01 rad is about -57.3 hundredths and gives -57, while 0.0349065 rad is
    // just under 200 and gives 199.
    std::vector<Case> const cases = {
        {"differential",
         3,
         {0.35, 0.3512346, 0.6},
         {},
         "@1=9,@5=300,@6=300,@7=500,@10=1",
         true,
         "@1=9,@5=350,@6=351.235,@7=600,@10=1"},
        {"single wheel, negative offset truncated toward zero",
         2,
         {},
         {0.2, 0.5, -0.01},
         "@10=200,@1B=500,@1F=0",
         true,
         "@10=200,@1B=500,@1F=-57"},
        {"single wheel, 199.99 hundredths truncated",
         2,
         {},
         {0.2, 0.5, 0.0349065},
         "@1F=0,@10=200",
         true,
         "@1F=199,@10=200"},
        {"differential without @7=: the earlier tokens are edited, false",
         3,
         {0.35, 0.36, 0.6},
         {},
         "@5=300,@6=300",
         false,
         "@5=350,@6=360"},
        {"undefined model", 4, {0.35, 0.36, 0.6}, {}, "@5=300", false, "@5=300"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        std::string text = c.text;
        // The tokens are edited one after another in the caller's string, so a false result
        // doesn't mean that the text is unchanged: when "@7=" is missing, "@5=" and "@6=" already
        // hold the new values. A caller should store the text only after true.
        EXPECT_EQ(WriteWheelModeText(c.model, text, c.diff, c.single), c.ok);
        EXPECT_EQ(text, c.expected);
    }
    EXPECT_TRUE(logged(3, "模型未定义!!!"));
}

// Reading reverses the unit change of the writer, and the model number decides which of the two
// structs is filled. The log line carries the numbers in millimetres and degrees, before they
// become metres and radians.
TEST(OdomWheelMode, ModelReadFromTheText) {
    DiffMode diff{0.1, 0.1, 0.1};
    SingleMode single{0.1, 0.1, 0.0};
    ASSERT_TRUE(ReadWheelModeText(3, "@1=2,@5=350.5,@6=351,@7=600", diff, single));
    EXPECT_DOUBLE_EQ(diff.l, 0.3505);
    EXPECT_DOUBLE_EQ(diff.r, 0.351);
    EXPECT_DOUBLE_EQ(diff.d, 0.6);
    EXPECT_TRUE(logged(1, "差速模型 l r d (mm) : 350.5 351 600"));

    ASSERT_TRUE(ReadWheelModeText(2, "@10=101.5,@1B=480,@1F=-100", diff, single));
    EXPECT_DOUBLE_EQ(single.r, 0.1015);
    EXPECT_DOUBLE_EQ(single.d, 0.48);
    // The token holds hundredths of a degree: -100 is -1 degree, about -0.01745 rad.
    EXPECT_DOUBLE_EQ(single.b, -100 * 0.017453292519943 / 100);
    EXPECT_TRUE(logged(1, "单舵模型 r d b (mm deg) : 101.5 480 -1"));

    // A missing key leaves the whole model as it was, even when the keys before it were found.
    DiffMode kept{0.2, 0.3, 0.4};
    // The two keys that are present would give 0.35 and 0.351, which differ from the preset 0.2
    // and 0.3, so a model filled halfway would be noticed. Reading is thus all or nothing, unlike
    // writing, where earlier tokens stay edited.
    EXPECT_FALSE(ReadWheelModeText(3, "@5=350,@6=351", kept, single));
    EXPECT_DOUBLE_EQ(kept.l, 0.2);
    EXPECT_DOUBLE_EQ(kept.r, 0.3);
    EXPECT_DOUBLE_EQ(kept.d, 0.4);
    EXPECT_FALSE(ReadWheelModeText(3, "driver text without any token", kept, single));
    EXPECT_DOUBLE_EQ(kept.l, 0.2);
}

TEST(OdomWheelMode, ChassisCodeOfTheRobotType) {
    struct Case {
        char const* type;
        std::optional<int> code;
        std::optional<int> model;
    };
    // The code is the second field between dashes, and the end of the text closes it as well, so
    // "AB-3" works. A field that isn't a number as a whole gives 0: "3x" is not read as 3,
    // although SearchParam would accept such a prefix. No code at all comes back only when there
    // is no second field. Codes 0 and 4 are returned but have no model.
    std::vector<Case> const cases = {
        {"AB-3-X", 3, 3},
        {"AB-2-X", 2, 2},
        {"AB-4-X", 4, std::nullopt},
        {"AB--X", 0, std::nullopt},
        {"AB-3", 3, 3},
        {"AB", std::nullopt, std::nullopt},
        {"AB-3x-X", 0, std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.type);
        std::optional<int> const code = ChassisCode(c.type);
        EXPECT_EQ(code, c.code);
        // The model is looked up only when a code exists, because dereferencing an empty optional
        // is undefined.
        EXPECT_EQ(code ? ModelTypeOfChassis(*code) : std::nullopt, c.model);
    }
}

TEST(OdomWheelMode, SettingsSectionKeepsDefaultsAndReadsGarbageAsZero) {
    struct Case {
        char const* label;
        QMap<QString, QVariant> section;
        float length;
        float width;
        int loops;
        double limit_s;
    };
    // An absent key and an unreadable one are treated differently. The absent width keeps 3.0,
    // while "abc" as length and "x" as loop count become 0, so code that uses these settings has
    // to cope with zeros. The time limit is the exception: a value that isn't positive falls back
    // to 120.
    std::vector<Case> const cases = {
        {"missing section", {}, 3.0f, 3.0f, 1, 120.0},
        {"all given",
         {{"platform_length", "10"}, {"platform_width", "4.5"}, {"track_loopcnt", "3"}, {"solve_time_limit_s", "30"}},
         10.0f,
         4.5f,
         3,
         30.0},
        {"not numbers", {{"platform_length", "abc"}, {"track_loopcnt", "x"}}, 0.0f, 3.0f, 0, 120.0},
        {"time limit not positive keeps 120", {{"solve_time_limit_s", "-5"}}, 3.0f, 3.0f, 1, 120.0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        QMap<QString, QVariant> groups;
        // The group is left out completely when the row has no settings, so the first row covers a
        // missing section and not an empty one.
        if (!c.section.isEmpty()) groups.insert(QStringLiteral("OdomCalibration"), c.section);
        VosVariant out;
        ASSERT_TRUE(calibration::odom_calibration::ParseParmas(QStringLiteral("OdomCalibration"), groups, out));
        OdomCalibrationParams params;
        ASSERT_TRUE(out.GetData(params));
        EXPECT_FLOAT_EQ(params.platform_length, c.length);
        EXPECT_FLOAT_EQ(params.platform_width, c.width);
        EXPECT_EQ(params.track_loopcnt, c.loops);
        EXPECT_DOUBLE_EQ(params.solve_time_limit_s, c.limit_s);
    }
}

TEST(OdomWheelMode, MainDriverGroupIsTheLastMatchingGroup) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::string const path = dir.path().toStdString() + "/config_AB3X.ini";
    struct Case {
        char const* label;
        std::string text;
        std::string group;
    };
    // A group counts when its name contains "Driver" and its protocol is "main", both compared
    // with case. In the first row "Other" has the protocol but not the name, and of the two groups
    // left the later one wins. An empty result means that no group matched, and a file that
    // doesn't exist gives the same.
    std::vector<Case> const cases = {
        {"two main links: the last", "[Driver1]\nprotocol=main\n[Other]\nprotocol=main\n[Driver2]\nprotocol=main\n",
         "Driver2"},
        {"name contains Driver", "[XDriverY]\nprotocol=main\n[Driver2]\nprotocol=aux\n", "XDriverY"},
        {"case matters", "[driver1]\nprotocol=main\n[Driver2]\nprotocol=Main\n", ""},
        {"no protocol key", "[Driver1]\ninitParams=@5=1\n", ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // The rows reuse one path, so the lookup has to read the file again on every call. A
        // result remembered by path would repeat the first answer.
        WriteWholeFile(path, c.text);
        EXPECT_EQ(calibration::odom_calibration::MainDriverGroup(path), c.group);
    }
    EXPECT_EQ(calibration::odom_calibration::MainDriverGroup(dir.path().toStdString() + "/missing.ini"), "");
}

TEST(OdomWheelMode, StoredTextReadsBackIdenticalWithTheFileKeptAndBackedUp) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::string const user = dir.path().toStdString() + "/config_user.ini";
    // The comment line, the other group and the blank line are there to be preserved. The old
    // initParams value differs from the new one, so a write that did nothing would be noticed.
    std::string const before = "; operator's note\n[Base]\nrobot_type=AB-3-X\n\n[Driver2]\ninitParams=@5=100\n";
    WriteWholeFile(user, before);
    // The value itself contains "=" and ",". It must neither be cut at a second "=" nor split at
    // the commas, as QSettings does with an unquoted list when it reads an INI file.
    std::string const text = "@1=2,@5=350,@6=351.235,@7=600";
    std::string read_back;
    ASSERT_TRUE(calibration::odom_calibration::StoreDriverInitParams(user, "Driver2", text, &read_back));
    EXPECT_EQ(read_back, text);
    std::string const after = ReadWholeFile(user);
    // The compared part ends with the robot_type line, so the layout between that group and the
    // driver group is left open.
    EXPECT_NE(after.find("; operator's note\n[Base]\nrobot_type=AB-3-X\n"), std::string::npos) << after;
    // The file is loaded again by a separate editor object, so the check doesn't rest on the
    // read_back text alone.
    common::IniKeyEditor written;
    ASSERT_TRUE(written.load(user));
    EXPECT_EQ(written.value("Driver2", "initParams"), text);
    // The backup is the whole former file, byte for byte, including the old "@5=100".
    EXPECT_EQ(ReadWholeFile(user + ".bak"), before);

    // A folder that does not exist: false and a log line, nothing created.
    std::string const nowhere = dir.path().toStdString() + "/no/such/config_user.ini";
    EXPECT_FALSE(calibration::odom_calibration::StoreDriverInitParams(nowhere, "Driver2", text, &read_back));
    EXPECT_TRUE(logged(3, "写入配置文件失败: "));
}

// Both rules compare a new time with the last one taken, but their limits differ in kind: a sample
// needs more than 50 ms, so exactly 50 is dropped, while a scan is due from 200 ms on, with 200
// included.
TEST(OdomRecording, SampleAndScanSpacing) {
    struct Case {
        char const* label;
        std::uint64_t previous;
        std::uint64_t stamp;
        bool sample_kept;
        bool scan_due;
    };
    std::uint64_t const t = 1714558830000u;
    // In the last row the stamp is 10 ms older than the previous one. The unsigned difference
    // wraps to 2^64 - 10, far above 200, so a scan counts as due. The sample rule must not take
    // such a wrapped difference for a long gap, and it drops the sample.
    std::vector<Case> const cases = {
        {"50 ms", t, t + 50, false, false},
        {"51 ms", t, t + 51, true, false},
        {"150 ms", t, t + 150, true, false},
        {"199 ms", t, t + 199, true, false},
        {"200 ms", t, t + 200, true, true},
        {"201 ms", t, t + 201, true, true},
        {"250 ms", t, t + 250, true, true},
        {"same stamp", t, t, false, false},
        {"older: sample dropped, scan matched (unsigned difference)", t, t - 10, false, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(calibration::odom_calibration::OdomSampleKept(c.previous, c.stamp), c.sample_kept);
        EXPECT_EQ(calibration::odom_calibration::OdomScanDue(c.previous, c.stamp), c.scan_due);
    }
}

TEST(OdomScanMatch, AcceptRuleNeedsInliersShareAndResidual) {
    using calibration::odom_calibration::OdomIcpAccepted;
    using calibration::odom_calibration::OdomIcpReport;
    struct Case {
        char const* label;
        OdomIcpReport report;
        bool accepted;
    };
    // The three numbers are the residual, the inliers and the points, and each limit is strict:
    // more than 100 inliers, more than 0.4 of the points, a residual below 0.08. With 160 of 400
    // the share is exactly 0.4 and the match is refused, though the count alone would pass. With
    // 101 of 200 the share is 0.505 and both hold.
    std::vector<Case> const cases = {
        {"good", {0.01, 300, 400}, true},
        {"100 inliers rejected", {0.01, 100, 200}, false},
        {"101 inliers accepted", {0.01, 101, 200}, true},
        {"exactly 0.4 of the points rejected", {0.01, 160, 400}, false},
        {"residual 0.08 rejected", {0.08, 300, 400}, false},
        {"residual just below", {0.0799, 300, 400}, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(OdomIcpAccepted(c.report), c.accepted);
    }
}

TEST(OdomScanMatch, EmptyOrMissingScansAreRejectedWithALogLine) {
    auto reference = std::make_shared<algo::LaserItem>();
    // The reference is a usable wall of 400 points, so the refusals below can only come from the
    // second scan.
    for (int i = 0; i < 400; ++i) reference->scan.emplace_back(0.01 * i, 1.0);
    algo::RobotPose pose(0.0, 0.0, 0.0);
    // A null scan and a scan without points must end in the same way, with false and not with a
    // crash, so a caller needs no check of its own before matching.
    EXPECT_FALSE(calibration::odom_calibration::MakeIcp(reference, nullptr, pose));
    EXPECT_FALSE(calibration::odom_calibration::MakeIcp(reference, std::make_shared<algo::LaserItem>(), pose));
    EXPECT_TRUE(logged(2, "icp failed, inlier_cnt: 0"));
}

// The kept matcher against a new one per match: the same pose, residual and inliers to the last bit,
// through a second scan on the kept reference, a reference of the same size with other points (a kept
// matcher that missed the change would answer for the old walls), the first reference again, and the
// prior switched off and on.
TEST(OdomScanMatch, KeptMatcherAnswersAsANewOneAndFollowsTheReference) {
    // Two walls of a corner, 5 mm apart, and a second room of the same point count shifted and turned.
    std::vector<algo::point<double>> room;
    // Two walls at a right angle fix the position in both directions, whereas along a single
    // straight wall a scan could slide freely. The 2 mm ripple keeps the points from lying exactly
    // on a line.
    for (int i = 0; i < 300; ++i) room.emplace_back(0.005 * i, 1.2 + 0.002 * std::sin(0.3 * i));
    for (int i = 0; i < 300; ++i) room.emplace_back(1.6 + 0.002 * std::cos(0.2 * i), 1.2 - 0.005 * i);
    std::vector<algo::point<double>> other;
    // Turning by 0.2 rad and shifting by (0.1, -0.05) keeps the count at 600, so a matcher that
    // told references apart by size alone would go on using the old points.
    for (auto const& p : room) {
        other.emplace_back(0.1 + std::cos(0.2) * p.x - std::sin(0.2) * p.y,
                           -0.05 + std::sin(0.2) * p.x + std::cos(0.2) * p.y);
    }
    // Gives the room as seen from a pose: the position is subtracted first, then the point is
    // turned back by theta. Swapping the two steps would describe another pose. Every second point
    // is taken, so a scan has 300 points against the 600 of the reference.
    auto seen = [&room](double x, double y, double theta) {
        std::vector<algo::point<double>> scan;
        for (size_t i = 0; i < room.size(); i += 2) {
            double const dx = room[i].x - x, dy = room[i].y - y;
            scan.emplace_back(std::cos(theta) * dx + std::sin(theta) * dy,
                              -std::sin(theta) * dx + std::cos(theta) * dy);
        }
        return scan;
    };
    struct Case {
        char const* label;
        // A pointer lets several rows use the very same vector, so the kept matcher really meets
        // its earlier reference again and not a copy.
        std::vector<algo::point<double>> const* reference;
        std::vector<algo::point<double>> scan;
        bool prior;
    };
    // The order of the rows is part of the test, because each one starts from the state that the
    // row before left in the matcher. The last three share one scan, so only the prior changes
    // between them.
    std::vector<Case> const cases = {
        {"first match", &room, seen(0.04, -0.02, 0.03), true},
        {"the kept reference, another scan", &room, seen(-0.03, 0.05, -0.02), true},
        {"another reference of the same size", &other, seen(0.04, -0.02, 0.03), true},
        {"the first reference again", &room, seen(0.02, 0.01, 0.01), true},
        {"without the prior", &room, seen(0.02, 0.01, 0.01), false},
        {"with the prior again", &room, seen(0.02, 0.01, 0.01), true},
    };
    // Created once, outside the loop. A matcher made anew for each row would have nothing kept and
    // the comparison would prove nothing.
    calibration::odom_calibration::OdomIcpMatcher matcher;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        // Both searches start from the zero pose. The pose is input as well as output, so a result
        // carried over from the other search would change the path of the iteration.
        algo::RobotPose kept(0.0, 0.0, 0.0);
        double keptResidual = -1.0;
        int keptInliers = -1;
        matcher.fit(*c.reference, c.scan, kept, c.prior, keptResidual, keptInliers);
        algo::RobotPose fresh(0.0, 0.0, 0.0);
        double freshResidual = -1.0;
        int freshInliers = -1;
        std::vector<int> indices;
        // The values 0.1 and 1 are passed only here, since the matcher's fit takes no such
        // arguments. If its own settings change, these have to follow, or the two results drift
        // apart.
        algo::simpleIcp(*c.reference, c.scan, fresh, freshResidual, freshInliers, indices, 0.1, 1, c.prior);
        // Exact equality is intended, so even a changed order of additions in one of the two paths
        // can make this fail.
        EXPECT_EQ(kept.x, fresh.x);
        EXPECT_EQ(kept.y, fresh.y);
        EXPECT_EQ(kept.theta, fresh.theta);
        EXPECT_EQ(keptResidual, freshResidual);
        EXPECT_EQ(keptInliers, freshInliers);
        // Guards against empty agreement: two searches that both found nothing would also be
        // equal. More than 100 is the inlier count that the accept rule asks for too.
        EXPECT_GT(freshInliers, 100);
    }
}

}  // namespace
}  // namespace odomcalitest
