// The real CARMEN logs through the test kit: all three load, odometry drifts as configured, and the
// reference map built from the corrected poses has thin walls that explain the scans.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "algo/localization/utils_loc.h"
#include "kit/carmen_log.h"
#include "kit/sim_map.h"
#include "kit/test_paths.h"

using namespace sdk::algo;

namespace {

// Returns the first log whose path contains the stem, or an empty string when none does. Some
// callers use the empty result to skip their test.
std::string logPath(std::string const& stem) {
    for (auto const& f : testkit::carmenLogFiles()) {
        if (f.find(stem) != std::string::npos) return f;
    }
    return {};
}

}  // namespace

// The number of scans a log must yield after loading, and the number of ranges in its first scan.
struct CarmenExpectation {
    char const* stem;
    size_t scans;
    size_t beams;
};

TEST(CarmenLogs, AllThreeLoad) {
    // The logs are optional data: without them the test is skipped and does not fail.
    if (testkit::carmenDataDir().empty()) GTEST_SKIP() << "no CARMEN logs at ../shared/data/carmen";
    std::vector<CarmenExpectation> const expected = {
        {"intel", 910, 180}, {"aces", 440, 180}, {"freiburg-101", 292, 360}};
    ASSERT_EQ(testkit::carmenLogFiles().size(), 3u);
    for (auto const& e : expected) {
        testkit::CarmenLog log;
        std::string error;
        // Starts at -1 so that the 0 expected below can only come from the loader.
        int skipped = -1;
        ASSERT_TRUE(testkit::loadCarmenLog(logPath(e.stem), log, &error, 30.0, &skipped))
            << e.stem << ": " << error;
        EXPECT_EQ(log.scans.size(), e.scans) << e.stem;
        EXPECT_EQ(log.scans.front().ranges.size(), e.beams) << e.stem;
        EXPECT_EQ(skipped, 0) << e.stem;
        // The first beam points to the robot's right, at -90 degrees.
        EXPECT_NEAR(log.scans.front().angles.front(), -M_PI / 2, 1e-12) << e.stem;
        EXPECT_GT(log.pathLength(), 20.0) << e.stem;
        // Not every beam has to give a point, but more than half must: above 90 for a log with 180
        // beams.
        EXPECT_GT(log.scans[10].points.size(), e.beams / 2) << e.stem;
    }
}

TEST(CarmenLogs, MissingOrMalformedFileIsReported) {
    testkit::TempDir dir;
    testkit::CarmenLog log;
    std::string error;
    EXPECT_FALSE(testkit::loadCarmenLog(dir.file("none.log"), log, &error));
    EXPECT_NE(error.find("cannot open"), std::string::npos);
    // The first line announces three ranges, one of which is not a number. The second is complete:
    // two ranges, two poses of three zeros each, then the time stamp 12.5, a host name and a
    // logger time.
    testkit::writeFile(dir.file("bad.log"),
                       "FLASER 3 1.0 x 1.0\nFLASER 2 1.0 2.0 0 0 0 0 0 0 12.5 host 12.5\n");
    int skipped = 0;
    // A malformed line is counted and passed over, and the load still succeeds with the rest; only
    // a file that cannot be opened makes it fail here.
    ASSERT_TRUE(testkit::loadCarmenLog(dir.file("bad.log"), log, &error, 30.0, &skipped));
    EXPECT_EQ(skipped, 1);
    ASSERT_EQ(log.scans.size(), 1u);
    EXPECT_EQ(log.scans[0].timestamp, 12.5);
    // The log is named after the file, without folder or extension.
    EXPECT_EQ(log.name, "bad");
}

TEST(CarmenLogs, NoisyOdometryDriftsFromTheCorrectedPoses) {
    std::string const path = logPath("aces");
    if (path.empty()) GTEST_SKIP() << "no CARMEN logs at ../shared/data/carmen";
    testkit::CarmenLog log;
    ASSERT_TRUE(testkit::loadCarmenLog(path, log));
    testkit::OdometryErrors e;
    e.scale = 1.02;
    // Half a degree per metre, converted to radians: after 20 m the heading is off by about 10
    // degrees. Together with lengths 2 % too long, this bends the path steadily away.
    e.heading_drift_per_m = 0.5 * M_PI / 180.0;
    std::vector<testkit::Pose2> const odo = testkit::carmenOdometry(log, e);
    ASSERT_EQ(odo.size(), log.scans.size());
    // Odometry starts exactly at the first corrected pose, so the difference at the end is
    // accumulated drift and not an initial offset.
    EXPECT_EQ(odo.front().x, log.scans.front().pose.x);
    // Increments between neighbours stay close; the end drifts far.
    testkit::Pose2 const dt = testkit::between(log.scans[1].pose, log.scans[2].pose);
    testkit::Pose2 const dodo = testkit::between(odo[1], odo[2]);
    // The relative step between two scans is scaled by 1.02 in length; its direction may differ,
    // so only the lengths are compared.
    EXPECT_NEAR(std::hypot(dodo.x, dodo.y), 1.02 * std::hypot(dt.x, dt.y), 1e-6);
    EXPECT_GT(std::hypot(odo.back().x - log.scans.back().pose.x, odo.back().y - log.scans.back().pose.y),
              1.0);
}

TEST(CarmenLogs, ReferenceMapHasThinWallsThatExplainTheScans) {
    std::string const path = logPath("intel");
    if (path.empty()) GTEST_SKIP() << "no CARMEN logs at ../shared/data/carmen";
    testkit::CarmenLog log;
    ASSERT_TRUE(testkit::loadCarmenLog(path, log));
    testkit::OccupancyGrid const grid = testkit::buildReferenceMap(log, 0.05);
    testkit::TempDir dir;
    ASSERT_TRUE(testkit::writePng(grid, dir.file("intel.png")));
    EXPECT_GT(std::filesystem::file_size(dir.file("intel.png")), 1000u);
    ASSERT_TRUE(testkit::writeGridPair(grid, dir.path(), "intel"));

    // Thin walls: few occupied cells per metre driven, and few occupied neighbours per occupied cell
    // (a one-cell wall has about 4 in its 5 x 5 neighbourhood, a smeared blob up to 24).
    int const occupied = grid.occupiedCount();
    // Dividing by the distance driven makes the bound independent of the log's size: 4000 occupied
    // cells over 200 m would give 20 per metre.
    double const perMetre = occupied / log.pathLength();
    EXPECT_GT(occupied, 2000);
    EXPECT_LT(perMetre, 40.0) << occupied << " cells over " << log.pathLength() << " m";
    double neighbours = 0.0;
    // The loop stays two cells away from each border so that the 5 x 5 window below never leaves
    // the grid.
    for (int r = 2; r < grid.height - 2; ++r) {
        for (int c = 2; c < grid.width - 2; ++c) {
            if (grid.cells[r][c] == 0) continue;
            for (int dr = -2; dr <= 2; ++dr) {
                // The test on dr and dc leaves out the centre cell, so at most 24 neighbours are
                // counted.
                for (int dc = -2; dc <= 2; ++dc) neighbours += (dr || dc) && grid.cells[r + dr][c + dc] != 0;
            }
        }
    }
    EXPECT_LT(neighbours / occupied, 8.0);

    // The scans at their corrected poses land on the map: likelihood of most scans well above the floor.
    GridMapProb const map = testkit::toGridMapProb<GridMapProb>(grid);
    int good = 0, total = 0;
    // Every tenth scan is enough for the statistic and keeps the run short.
    for (size_t i = 0; i < log.scans.size(); i += 10) {
        auto const& s = log.scans[i];
        std::vector<point<double>> pts;
        // Copies the kit's points into the point type of the library; the pose is passed
        // separately to computeLikelihoodH.
        for (auto const& p : s.points) pts.emplace_back(p.x, p.y);
        double const l =
            computeLikelihoodH(map, pts, orientedpoint<double, double>(s.pose.x, s.pose.y, s.pose.theta));
        good += l > 0.5;
        ++total;
    }
    // Integer arithmetic rounds the bound down: for 91 sampled scans it is 91 * 8 / 10 = 72, so at
    // least 73 have to score above 0.5.
    EXPECT_GT(good, total * 8 / 10) << good << " of " << total;
}
