/*
 * Checks the replay log's parser and writer on short texts held in the code. A table of inputs
 * first pins how many frames and errors each kind of good or broken line yields; a second test
 * then follows the values themselves through parsing, writing and parsing again, and ends with a
 * file that cannot be opened.
 */
#include "kit/replay_log.h"

#include <gtest/gtest.h>

#include "kit/test_paths.h"

namespace {

struct Case {
    char const* label;
    char const* text;
    std::size_t frames;
    std::size_t errors;
};

// The error counts include follow-up errors: "Odom: 1 2" fails for its count, and the scan after
// it fails for having no frame, which makes 2 errors, while the last odometry line still gives 1
// frame.
TEST(ReplayLog, ReadsDataLinesAndDropsWhatIsBroken) {
    Case const cases[] = {
        {"plain frame", "Odom: 1 2 0.5\nScan: 1 0 0 1\nIntensity: 10 20\n", 1, 0},
        {"log prefix and other lines", "2024-03-07 LOC [INFO] Odom: 1 2 0.5\nnoise line\nx Scan: 1 0\n", 1, 0},
        {"empty scan and intensity", "Odom: 1 2 3\nScan: \nIntensity: \n", 1, 0},
        {"two frames", "Odom: 1 2 3\nScan: 1 0\nOdom: 2 2 3\nScan: 2 0\n", 2, 0},
        {"scan before any odometry", "Scan: 1 0\nOdom: 1 2 3\n", 1, 1},
        {"odometry of two numbers drops its frame", "Odom: 1 2\nScan: 1 0\nOdom: 1 2 3\n", 1, 2},
        {"not a number", "Odom: 1 2 3\nScan: 1 zz\n", 1, 1},
        {"not finite", "Odom: 1 2 nan\nScan: 1 0\n", 0, 2},
        {"odd count of scan numbers", "Odom: 1 2 3\nScan: 1 0 2\n", 1, 1},
        {"intensity of another length", "Odom: 1 2 3\nScan: 1 0 2 0\nIntensity: 5\n", 1, 1},
        {"relocation of three or six numbers", "Reloc: 1 2 3\nReloc: 1 2 3 0.1 0.1 0.05\nReloc: 1 2 3 4\n", 2, 1},
        {"scan after a relocation", "Reloc: 1 2 3\nScan: 1 0\n", 1, 1},
        {"tag inside a word is no tag", "Record AutoReloc: 7\nOdom: 1 2 3\nPreScan: 1\nScan: 1 0\n", 1, 0},
    };
    for (auto const& c : cases) {
        // Names the table row in a failure message, as all rows share the same two checks.
        SCOPED_TRACE(c.label);
        testkit::ReplayLog const log = testkit::parseReplayLines(c.text);
        EXPECT_EQ(log.frames.size(), c.frames);
        EXPECT_EQ(log.errors.size(), c.errors);
    }
}

TEST(ReplayLog, SecondScanKeepsItsOwnIntensityAndLinesRoundTrip) {
    testkit::ReplayLog const log = testkit::parseReplayLines(
        "Odom: 1.5 -2 0.25\nScan: 1 0 0 1\nIntensity: 10 20\nScan1: -1 0 0 -1 2 2\nIntensity: 1 2 3\n"
        "Reloc: 4 5 6 0.5 0.5 0.2\n");
    // ASSERT rather than EXPECT, because indexing frames below would be undefined with fewer
    // entries.
    ASSERT_EQ(log.frames.size(), 2u);
    auto const& f = log.frames[0];
    EXPECT_DOUBLE_EQ(f.pose.x, 1.5);
    EXPECT_DOUBLE_EQ(f.pose.y, -2);
    EXPECT_DOUBLE_EQ(f.pose.theta, 0.25);
    ASSERT_EQ(f.scan.size(), 2u);
    EXPECT_DOUBLE_EQ(f.scan[1].y, 1);
    EXPECT_EQ(f.intensity, (std::vector<double>{10, 20}));
    ASSERT_EQ(f.scan1.size(), 3u);
    EXPECT_EQ(f.intensity1, (std::vector<double>{1, 2, 3}));
    EXPECT_TRUE(log.frames[1].relocation);
    EXPECT_DOUBLE_EQ(log.frames[1].cov[2], 0.2);

    // Written and read back: the same frames, to nine significant digits.
    testkit::ReplayFrame precise = f;
    // Eleven digits, two more than the writer keeps, so the rounding shows in the text.
    precise.pose.x = 12.345678901;
    std::string const text = testkit::replayLines(precise) + testkit::replayLines(log.frames[1]);
    EXPECT_EQ(text.substr(0, 24), "Odom: 12.3456789 -2 0.25");
    testkit::ReplayLog const again = testkit::parseReplayLines(text);
    ASSERT_EQ(again.frames.size(), 2u);
    EXPECT_TRUE(again.errors.empty());
    // Nine digits of a number in the tens leave an error of at most 5e-8, inside this tolerance.
    EXPECT_NEAR(again.frames[0].pose.x, 12.345678901, 1e-7);
    EXPECT_EQ(again.frames[0].scan1.size(), 3u);
    // Exact comparison holds because small whole numbers survive nine digits unchanged.
    EXPECT_EQ(again.frames[0].intensity1, f.intensity1);
    EXPECT_DOUBLE_EQ(again.frames[1].cov[0], 0.5);

    testkit::ReplayLog none;
    std::string error;
    EXPECT_FALSE(testkit::readReplayLog("/nonexistent/replay.log", none, &error));
    EXPECT_NE(error.find("/nonexistent/replay.log"), std::string::npos);
}

}  // namespace
