// The real algorithm adapter: oversized scans are thinned before processing and the data log record
// shows the scan that was processed.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "kit/sim_drive.h"
#include "kit/sim_lidar.h"
#include "kit/sim_map.h"
#include "kit/sim_world.h"
#include "libyqLocalization/CInstancAlgoLocalization.h"
#include "site_settings.h"

namespace {

std::vector<std::string>& lines() {
    static std::vector<std::string> all;
    return all;
}

// Number of values after the prefix of the first log line starting with it; -1 when there is none.
int valuesAfter(std::string const& prefix) {
    for (auto const& l : lines()) {
        if (l.compare(0, prefix.size(), prefix) != 0) continue;
        std::istringstream in(l.substr(prefix.size()));
        int n = 0;
        double v = 0;
        while (in >> v) ++n;
        return n;
    }
    return -1;
}

TEST(Adapter, ScansAboveTwoThousandPointsAreThinned) {
    struct Case {
        std::string label;
        int points;
        bool thinned;
    };
    for (Case const& c : {Case{"2000 points stay", 2000, false}, Case{"2001 points are thinned", 2001, true}}) {
        SCOPED_TRACE(c.label);
        lines().clear();
        common::CommonCbFunctions cb;
        cb.log_tag = "LOC";
        cb.logout_str_proc = [](std::string const&, common::LogLevel, std::string const& t) { lines().push_back(t); };
        CInstancAlgoLocalization adapter(cb);
        tagRobotLocalizationParams p;
        p.reflector_laser_location = -1;
        adapter.ISetParams(p);
        auto scan = std::make_shared<algo::LaserItem>();
        scan->location = 1;
        scan->timestamp = 1000;
        for (int i = 0; i < c.points; ++i) {
            scan->scan.emplace_back(1.0 + 0.005 * (i % 400), 0.005 * (i / 400));  // a 2 m x 2.5 cm patch
            scan->intensity.push_back(100.0);
        }
        adapter.IUpdateLaser(scan);
        algo::RobotState odom;
        odom.x = 0.5;
        odom.timestamp = 1000;
        adapter.IUpdateOdometry(odom);
        adapter.Process();
        ASSERT_EQ(valuesAfter("Odom: "), 3);
        int const written = valuesAfter("Scan: ");
        if (c.thinned) {
            // 0.02 m cells over 2 m x 2.5 cm: about 100 x 2 cells.
            EXPECT_GT(written, 2 * 50);
            EXPECT_LT(written, 2 * 400);
            EXPECT_EQ(valuesAfter("Intensity: "), 0) << "intensities no longer match the points";
        } else {
            EXPECT_EQ(written, 2 * c.points);
            EXPECT_EQ(valuesAfter("Intensity: "), c.points);
        }
        EXPECT_EQ(valuesAfter("Scan1: "), -1) << "one lidar";
        EXPECT_EQ(scan->scan.size(), static_cast<std::size_t>(c.points)) << "the caller's scan is not changed";
    }
}

// Relocates 10 cm off the first pose of a short drive through the synthetic site, stands for ten
// frames and follows the drive;
// returns the position error of the last processed frame (-1 when none was processed).
double followDrive(CInstancAlgoLocalization& adapter) {
    testkit::World const site = testkit::World::testSite();
    auto const truth = testkit::driveThrough({{4, 2}, {8, 2}}, 0.05, 0.05);
    testkit::LidarConfig cfg;
    cfg.seed = 5;
    testkit::SimLidar lidar(site, cfg);
    algo::RobotPoseWithCov guess;
    guess.x = truth[0].x + 0.1;
    guess.y = truth[0].y;
    guess.theta = truth[0].theta;
    guess.cov[0] = guess.cov[1] = 0.3;
    guess.cov[2] = 0.1;
    adapter.IUpdateRelocPose({guess});
    double error = -1.0;
    uint64_t stamp = 5000000;
    std::vector<testkit::Pose2> poses(10, truth.front());  // relocated while standing
    poses.insert(poses.end(), truth.begin(), truth.end());
    for (auto const& t : poses) {
        stamp += 100;
        adapter.IUpdateLaser(
            std::make_shared<algo::LaserItem>(testkit::toLaserItem<algo::LaserItem>(lidar.scan(t, stamp), 1)));
        adapter.IUpdateOdometry(
            algo::RobotState(algo::orientedpoint<double, double>(t.x, t.y, t.theta), algo::RobotSpeed(), stamp));
        adapter.Process();
        if (!adapter.INeedProcess() || !adapter.IGlobLocDone()) continue;
        auto const s = adapter.IReportRobotState();
        error = std::hypot(s.x - t.x, s.y - t.y);
    }
    return error;
}

// The map given as trust points alone: the adapter builds both grids itself and localizes on them;
// points that are not finite are left out; a stray far point that would ask for an enormous grid is
// refused and the map held before stays.
TEST(Adapter, MapFromTrustPoints) {
    testkit::World const site = testkit::World::testSite();
    std::vector<algo::PointTrust> sitePoints;
    for (auto const& p : testkit::mapPoints(testkit::renderOccupancy(site, 0.05, 1.0))) {
        sitePoints.emplace_back(p.x, p.y, 100);
    }
    double const nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::string label;
        std::vector<std::vector<algo::PointTrust>> maps;  // handed in order
        std::vector<bool> accepted;
        bool localizes;
        std::string logged;
    };
    auto withNan = sitePoints;
    withNan.emplace_back(nan, 3.0, 100);
    withNan.emplace_back(3.0, nan, 100);
    auto stray = sitePoints;
    stray.emplace_back(1.0e7, 1.0e7, 100);
    std::vector<Case> const cases{
        {"site points", {sitePoints}, {true}, true, ""},
        {"points not finite are left out", {withNan}, {true}, true, "Trust map: 2 points that are not finite left out"},
        {"empty list gives a one-cell map", {{}}, {true}, false, ""},
        {"a stray far point is refused, the map before stays",
         {sitePoints, stray},
         {true, false},
         true,
         "Trust map refused"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        lines().clear();
        common::CommonCbFunctions cb;
        cb.log_tag = "LOC";
        cb.logout_str_proc = [](std::string const&, common::LogLevel, std::string const& t) { lines().push_back(t); };
        CInstancAlgoLocalization adapter(cb);
        adapter.SetRandomSeed(3);
        adapter.ISetParams(loctest::siteParams());
        for (std::size_t i = 0; i < c.maps.size(); ++i) EXPECT_EQ(adapter.IUpdateMap(c.maps[i]), c.accepted[i]);
        double const error = followDrive(adapter);
        if (c.localizes) {
            EXPECT_GE(error, 0.0);
            EXPECT_LT(error, 0.05);
        } else {
            EXPECT_FALSE(error >= 0.0 && error < 0.05) << "localized on an empty map";
        }
        if (!c.logged.empty()) {
            bool found = false;
            for (auto const& l : lines()) found = found || l.compare(0, c.logged.size(), c.logged) == 0;
            EXPECT_TRUE(found) << "no line starting with " << c.logged;
        }
    }
}

}  // namespace
