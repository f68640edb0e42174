// Pose files and scan lines of the odometry calibration: layout, read-back, queue capacity and the
// treatment of damaged files.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "kit/test_paths.h"
#include "odom_cali_test_env.h"
#include "yqCommon/time_utils.h"

namespace {

using calibration::odom_calibration::ReadData;
using calibration::odom_calibration::ReadLaser;
using calibration::odom_calibration::SaveData;
using odomcalitest::makeQueue;

// A file that can't be opened gives an empty list, so a pose file that was never written shows up
// as a wrong line count in the callers. The newline at the end of the last line adds no empty
// entry.
std::vector<std::string> fileLines(std::string const& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

std::string stampText(uint64_t ms) {
    std::ostringstream text;
    // In scientific format the precision counts digits after the point, so 19 significant digits
    // are printed. A double needs 17 to be read back unchanged.
    text.precision(18);
    text.setf(std::ios::scientific, std::ios::floatfield);
    text << static_cast<double>(ms) / 1000.0;
    return text.str();
}

class OdomDataFiles : public ::testing::Test {
protected:
    // The log checks search the collected lines, so a line left by an earlier test could satisfy a
    // check or raise a count here.
    void SetUp() override { testkit::clearLogLines(); }
    testkit::TempDir dir_;
};

TEST_F(OdomDataFiles, WritesPosesRelativeToTheFirstSample) {
    struct Case {
        char const* label;
        std::vector<odomcalitest::StateSpec> states;
        std::string expected_last;
    };
    uint64_t const t0 = 1714558830123u;
    // The second row shows the change of frame: the first pose is at (1, 2) facing along +y, the
    // next is 0.5 further in y, so in the first pose's own frame it lies 0.5 ahead and 0 to the
    // side. The heading is a difference too, which leaves 0.1.
    std::vector<Case> const cases = {
        {"half a metre ahead, turned 0.1",
         {{0.0, 0.0, 0.0, t0}, {0.5, 0.0, 0.1, t0 + 50}},
         "5.000000000000000000e-01 0.000000000000000000e+00 1.000000000000000056e-01 " + stampText(t0 + 50)},
        {"ahead in a turned first frame",
         {{1.0, 2.0, M_PI / 2.0, t0}, {1.0, 2.5, M_PI / 2.0 + 0.1, t0 + 50}},
         "5.000000000000000000e-01 0.000000000000000000e+00 1.000000000000000056e-01 " + stampText(t0 + 50)},
        {"one sample is a zero pose",
         {{3.0, -4.0, 1.0, t0}},
         "0.000000000000000000e+00 0.000000000000000000e+00 0.000000000000000000e+00 " + stampText(t0)},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        std::string const path = dir_.file("odomdata.txt");
        // The rows share one path, so each save has to replace the file before it. An appending
        // writer would leave four lines after the second row and fail the count below.
        SaveData(makeQueue(c.states), path);
        std::vector<std::string> const lines = fileLines(path);
        ASSERT_EQ(lines.size(), c.states.size());
        std::string last = lines.back();
        // Tiny rounding of the rotation shows in the last digits: compare the numbers then.
        std::istringstream got(last);
        std::istringstream want(c.expected_last);
        // The fields are x, y, heading and time in seconds. Near 1.7e9 neighbouring doubles lie
        // about 2.4e-7 apart, so for the time field the 1e-12 tolerance amounts to exact equality.
        for (int i = 0; i < 4; ++i) {
            double g = 0.0;
            double w = 0.0;
            got >> g;
            want >> w;
            EXPECT_NEAR(g, w, 1e-12) << "field " << i << " of " << last;
        }
        // The turned row is left out of the text comparison because the cosine of M_PI / 2 is not
        // exactly zero in double. A remainder far below 1e-12 may then be printed where the
        // expected text has a plain zero.
        if (std::string(c.label) != "ahead in a turned first frame") {
            EXPECT_EQ(last, c.expected_last);
        }
    }
}

TEST_F(OdomDataFiles, HeadingPastPiWrapsAndTimesReadBackExactly) {
    uint64_t const t0 = 1714558830123u;
    // Relative to the first heading of -3.0, the second one is 3.0 - (-3.0) = 6.0, which wraps to
    // 6 - 2 pi, about -0.283. The offsets of 1 and 999 ms test the way from seconds back to
    // milliseconds: a conversion that cut off instead of rounding could come out 1 ms short.
    auto const queue = makeQueue({{0.0, 0.0, -3.0, t0}, {0.0, 0.0, 3.0, t0 + 1}, {0.1, 0.0, -3.0, t0 + 999}});
    std::string const path = dir_.file("posedata.txt");
    SaveData(queue, path);
    algo::FixedQueue<algo::RobotState> back(10000);
    ASSERT_TRUE(ReadData(back, path));
    ASSERT_EQ(back.size(), 3u);
    EXPECT_NEAR(back.data[1].theta, 6.0 - 2.0 * M_PI, 1e-12);
    EXPECT_GT(back.data[1].theta, -M_PI);
    EXPECT_LE(back.data[1].theta, M_PI);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(back.data[i].timestamp, queue.data[i].timestamp);
    EXPECT_TRUE(calibration::odom_calibration::OdomDataCheck(back));
}

// With no sample to write, the save must return before it opens the file for writing, since
// opening would already empty it. The earlier recording therefore survives and only a warning is
// logged.
TEST_F(OdomDataFiles, EmptyQueueLeavesTheFileAlone) {
    std::string const path = dir_.file("odomdata.txt");
    ASSERT_TRUE(testkit::writeFile(path, "kept\n"));
    SaveData(algo::FixedQueue<algo::RobotState>(10), path);
    EXPECT_EQ(testkit::readFile(path), "kept\n");
    EXPECT_TRUE(odomcalitest::logged(common::warn, "轨迹为空!!!"));
}

TEST_F(OdomDataFiles, ReadingKeepsTheNewestLinesAndSkipsBadOnes) {
    struct Case {
        char const* label;
        std::string text;
        int capacity;
        std::vector<uint64_t> stamps;
        int bad_lines;
    };
    // Times are seconds in the file and milliseconds in the queue, so the line ending in 7 gives
    // 7000. With capacity 3, the samples 1 and 2 are pushed out by 4 and 5. A blank line counts as
    // bad like any other line with fewer than four numbers. Times of -1 and 1e300 must be refused
    // before the conversion, because turning a double outside the range of uint64_t into that type
    // is undefined.
    std::vector<Case> const cases = {
        {"longer than the queue", "0 0 0 1\n0 0 0 2\n0 0 0 3\n0 0 0 4\n0 0 0 5\n", 3, {3000, 4000, 5000}, 0},
        {"five numbers read four, three skipped", "1 2 0.5 7 99\n1 2 3\n\n0 0 0 8\n", 10, {7000, 8000}, 2},
        {"non-finite numbers skipped", "nan 0 0 1\n0 inf 0 2\n0 0 0 nan\n0 0 0 3\n", 10, {3000}, 3},
        {"negative and huge times skipped", "0 0 0 -1\n0 0 0 1e300\n0 0 0 4\n", 10, {4000}, 2},
        {"truncated last line", "0 0 0 1\n0 0 0 2\n0 0", 10, {1000, 2000}, 1},
        {"garbled", "x y z w\n\x01\x02\x03\n0 0 0 1.5\n", 10, {1500}, 2},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        // Bad lines are counted per row. Without this reset the two from the second row would be
        // added to the three of the next.
        testkit::clearLogLines();
        std::string const path = dir_.file("odomdata.txt");
        ASSERT_TRUE(testkit::writeFile(path, c.text));
        algo::FixedQueue<algo::RobotState> queue(c.capacity);
        queue.push(algo::RobotState());  // emptied by the reader
        ASSERT_TRUE(ReadData(queue, path));
        ASSERT_EQ(queue.size(), c.stamps.size());
        for (std::size_t i = 0; i < c.stamps.size(); ++i) EXPECT_EQ(queue.data[i].timestamp, c.stamps[i]);
        int bad = 0;
        // The search for the prefix may start only at position 0, so this is a "starts with" test,
        // and the resulting bool adds 0 or 1.
        for (auto const& l : odomcalitest::calibrationLines()) bad += l.text.rfind("Error parsing line: ", 0) == 0;
        EXPECT_EQ(bad, c.bad_lines);
    }
}

// The queue is emptied even though the read fails, so a caller can't go on with the samples it
// held before the call.
TEST_F(OdomDataFiles, MissingFileGivesFalseAndAnEmptyQueue) {
    algo::FixedQueue<algo::RobotState> queue(10);
    queue.push(algo::RobotState());
    EXPECT_FALSE(ReadData(queue, dir_.file("absent.txt")));
    EXPECT_TRUE(queue.empty());
    EXPECT_TRUE(odomcalitest::logged(common::warn, "无法打开文件: " + dir_.file("absent.txt")));
}

TEST_F(OdomDataFiles, TenThousandJunkLinesAreSkipped) {
    std::string text;
    // The "junk " piece has no newline and joins the "1 2" that follows it. The 10000 rounds end
    // with i = 9999, which is divisible by 3, so the text stops in the middle of a line.
    for (int i = 0; i < 10000; ++i) text += (i % 3 == 0 ? "junk " : i % 3 == 1 ? "1 2\n" : "nan nan nan nan\n");
    // The leading newline closes that open "junk " line. Without it the good sample would become
    // part of the junk and the queue would stay empty.
    text += "\n0 0 0 12\n";
    std::string const path = dir_.file("odomdata.txt");
    ASSERT_TRUE(testkit::writeFile(path, text));
    algo::FixedQueue<algo::RobotState> queue(10000);
    ASSERT_TRUE(ReadData(queue, path));
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue.data[0].timestamp, 12000u);
}

// ---- scan lines ---------------------------------------------------------------------------------

TEST_F(OdomDataFiles, ScanLinesReadBack) {
    struct Case {
        char const* label;
        std::string line;
        std::string time_text;  // as written back, empty when the milliseconds differ from the text
        int msec;
        std::vector<double> values;
    };
    std::vector<double> const two = {1.5, -0.25, 1.52, -0.2};
    // Values are taken in pairs as x and y, so the four numbers make two points. "abc" still takes
    // a place as 0, which gives the point (0, 2) instead of shifting the 2 into x. Rows with an
    // empty time_text check the milliseconds alone.
    std::vector<Case> const cases = {
        {"example", "timestamp:2024-05-01 10:20:30.123 scan:1.5 -0.25 1.52 -0.2", "2024-05-01 10:20:30.123", 123, two},
        {"comma layout", "timestamp:2024-05-01 10:20:30,123 scan:1.5 -0.25 1.52 -0.2", "2024-05-01 10:20:30.123", 123,
         two},
        {"no leading zeros: comma layout, 0 ms", "timestamp:2024-5-1 1:2:3.4 scan:1.5 -0.25 1.52 -0.2",
         "2024-05-01 01:02:03.000", 0, two},
        {"carriage return", "timestamp:2024-05-01 10:20:30.123 scan:1.5 -0.25 1.52 -0.2\r", "", 123, two},
        {"double blanks", "timestamp:2024-05-01 10:20:30.123 scan:  1.5  -0.25 1.52  -0.2  ", "", 123, two},
        {"scan alone is empty", "timestamp:2024-05-01 10:20:30.123 scan:", "", 123, {}},
        {"not a number reads 0", "timestamp:2024-05-01 10:20:30.123 scan:abc 2", "", 123, {0.0, 2.0}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        auto item = std::make_shared<algo::LaserItem>();
        item->location = 1;
        ASSERT_TRUE(ReadLaser(c.line, item));
        // Time zone offsets are whole seconds, so the remainder by 1000 is the same on every
        // machine.
        EXPECT_EQ(item->timestamp % 1000, static_cast<uint64_t>(c.msec));
        if (!c.time_text.empty()) {
            EXPECT_EQ(common::timestamp_2_str_msecond(item->timestamp, 0), c.time_text);
        }
        ASSERT_EQ(item->scan.size() * 2, c.values.size());
        for (std::size_t i = 0; i < item->scan.size(); ++i) {
            EXPECT_DOUBLE_EQ(item->scan[i].x, c.values[2 * i]);
            EXPECT_DOUBLE_EQ(item->scan[i].y, c.values[2 * i + 1]);
        }
    }
}

TEST_F(OdomDataFiles, ScanLineRoundTripsThroughItsWriter) {
    auto item = std::make_shared<algo::LaserItem>();
    std::string const line = "timestamp:2024-05-01 10:20:30.123 scan:1.5 -0.25 1.52 -0.2";
    ASSERT_TRUE(ReadLaser(line, item));
    std::string const written =
        "timestamp:" + common::timestamp_2_str_msecond(item->timestamp, 0) + " scan:" + algo::toString(item->scan);
    EXPECT_EQ(written, line);
}

// A refused line must leave the item as it was created, without points and with time 0, so a
// half-read time may not be stored. A null log_text means that the row asks nothing of the log.
TEST_F(OdomDataFiles, DamagedScanLinesNeverEnterTheSeries) {
    struct Case {
        char const* label;
        std::string line;
        bool read;
        std::size_t points;
        char const* log_text;
    };
    // 31 April has to be refused as a calendar date, since a conversion in the manner of mktime
    // would quietly turn it into 1 May. An odd count is milder: of "1 2 3" the point (1, 2) is
    // kept, the 3 is dropped with a warning and the line still counts as read.
    std::vector<Case> const cases = {
        {"no timestamp key", "2024-05-01 10:20:30.123 scan:1 2", false, 0, nullptr},
        {"no scan key", "timestamp:2024-05-01 10:20:30.123 1 2", false, 0, nullptr},
        {"month 13", "timestamp:2024-13-01 10:20:30.123 scan:1 2", false, 0, "unreadable time"},
        {"31 April", "timestamp:2024-04-31 10:20:30.123 scan:1 2", false, 0, "unreadable time"},
        {"hour 25", "timestamp:2024-05-01 25:20:30.123 scan:1 2", false, 0, "unreadable time"},
        {"garbled time", "timestamp:xx scan:1 2", false, 0, "unreadable time"},
        {"empty time", "timestamp: scan:1 2", false, 0, "unreadable time"},
        {"date without a clock", "timestamp:2024-05-01 scan:1 2", false, 0, "unreadable time"},
        {"odd count drops the last value", "timestamp:2024-05-01 10:20:30.123 scan:1 2 3", true, 1, "odd count"},
        {"truncated", "timestamp:2024-05-01 10:2", false, 0, nullptr},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        testkit::clearLogLines();
        auto item = std::make_shared<algo::LaserItem>();
        EXPECT_EQ(ReadLaser(c.line, item), c.read);
        EXPECT_EQ(item->scan.size(), c.points);
        if (!c.read) {
            EXPECT_EQ(item->timestamp, 0u);
        }
        if (c.log_text) {
            EXPECT_TRUE(odomcalitest::logged(common::warn, c.log_text));
        }
    }
}

}  // namespace
