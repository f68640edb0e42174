// End to end on the real CARMEN logs: the reference map is built from the corrected poses, odometry is
// made from the corrected pose increments with known errors, and the localization, started near the
// first pose, must follow the whole log. Median and 95th-percentile errors are printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>

#include "algo/localization/match2map.h"
#include "algo/localization/utils_multi_laser.h"
#include "kit/carmen_log.h"
#include "kit/sim_lidar.h"
#include "kit/test_paths.h"
#include "loc_driver.h"

using loctest::Pose;

namespace {

double percentile(std::vector<double> v, double q) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    size_t const k = std::min(v.size() - 1, static_cast<size_t>(q * (v.size() - 1) + 0.5));
    return v[k];
}

// The reference map of the real-log tests: 5 cm cells (the grid of the SDK's maps), map points at the
// mean of their cell's hits, and the cells next to a beam's end not counted as passed by that beam.
testkit::ReferenceMap referenceMap(testkit::CarmenLog const& log) {
    return testkit::buildReferenceMapWithPoints(log, 0.05, 2, 0.1);
}

// One scan as the localizer's pre-processing prepares it.
sdk::algo::LaserPreProcessFrame prepare(loctest::LocDriver& driver, testkit::CarmenScan const& scan, uint64_t stamp) {
    auto set = std::make_shared<sdk::algo::MultiLaserItem>();
    set->timestamp = stamp;
    sdk::algo::LaserItem item;
    item.location = 1;
    item.timestamp = stamp;
    item.scan = testkit::toPoints<sdk::algo::point<double>>(scan.points);
    item.intensity.assign(item.scan.size(), 100.0);
    set->lasers.push_back(item);
    bool ok = false;
    return sdk::algo::ProcessMultiLaser(&driver.pre, ok, set, Pose(), sdk::algo::RobotState(), false);
}

}  // namespace

TEST(MclCarmen, TracksEveryLogFromNearTheFirstPose) {
    if (testkit::carmenDataDir().empty()) GTEST_SKIP() << "no CARMEN logs at ../shared/data/carmen";
    auto const files = testkit::carmenLogFiles();
    ASSERT_FALSE(files.empty());
    for (auto const& path : files) {
        testkit::CarmenLog log;
        std::string error;
        ASSERT_TRUE(testkit::loadCarmenLog(path, log, &error)) << error;
        testkit::ReferenceMap const map = referenceMap(log);
        testkit::OdometryErrors errors;
        errors.scale = 1.01;
        errors.heading_drift_per_m = 0.2 * M_PI / 180.0;
        errors.sigma_dist_per_m = 0.01;
        errors.sigma_angle_per_rad = 0.01;
        errors.seed = 17;
        auto const odom = testkit::carmenOdometry(log, errors);
        // The matcher corrects every processed frame: with these logs' scans 0.5 to 0.7 m apart the
        // laser odometry's step between frames is large, and a well-fitting pose (weight above the
        // test configuration's 0.95) still gains from the correction (about 4 mm in the median on intel).
        auto params = loctest::testParams();
        params.skip_pose_optimize = 1.0;
        loctest::LocDriver driver(params, map.grid, map.points);
        // The first frame only gives the localization its reference; the pose handed over applies from
        // the second frame on, so it is given near the second corrected pose.
        ASSERT_GT(log.scans.size(), 2u);
        testkit::Pose2 const first = log.scans[1].pose;
        std::vector<double> pos_err, head_err;
        double worst = 0.0;
        auto const t0 = std::chrono::steady_clock::now();
        for (size_t i = 0; i < log.scans.size(); ++i) {
            auto const& s = log.scans[i];
            uint64_t const stamp = static_cast<uint64_t>(std::llround(s.timestamp * 1000.0));
            auto const r = driver.step(stamp, Pose(odom[i].x, odom[i].y, odom[i].theta),
                                       testkit::toPoints<sdk::algo::point<double>>(s.points));
            if (i == 0) driver.relocate(first.x + 0.05, first.y - 0.05, first.theta + 0.02, -1, -1, -1);
            if (!r.processed || !driver.mcl.global_loc_done_) continue;
            double const e = std::hypot(r.pose.x - s.pose.x, r.pose.y - s.pose.y);
            pos_err.push_back(e);
            head_err.push_back(std::fabs(std::remainder(r.pose.theta - s.pose.theta, 2 * M_PI)) * 180.0 / M_PI);
            worst = std::max(worst, e);
        }
        double const secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        double const med = percentile(pos_err, 0.5), p95 = percentile(pos_err, 0.95);
        double const hmed = percentile(head_err, 0.5), h95 = percentile(head_err, 0.95);
        std::printf("%s: %zu scans, %.0f m, %zu processed; position median %.3f m, p95 %.3f m, max %.3f m; "
                    "heading median %.2f deg, p95 %.2f deg; %.1f s\n",
                    log.name.c_str(), log.scans.size(), log.pathLength(), pos_err.size(), med, p95, worst, hmed, h95,
                    secs);
        EXPECT_GT(pos_err.size(), log.scans.size() / 4) << log.name;
        // Aim: median 3 cm and 0.5 degrees. The map-consistent poses themselves lie 2 to 2.5 cm from the
        // corrected poses in the median (MclCarmen.MapMatchFloor), so the bounds leave little room.
        EXPECT_LT(med, 0.035) << log.name;
        EXPECT_LT(p95, 0.15) << log.name;
        EXPECT_LT(hmed, 0.5) << log.name;
        EXPECT_LT(worst, 0.5) << log.name << ": lost the pose";
    }
}

// How well the corrected poses agree with the reference map built from them: the grid-map matcher of
// the localization, started at each corrected pose and repeated until it settles, ends on the pose the
// map explains best. Its distance from the corrected pose is the floor of any localization on this map
// measured against the corrected poses.
TEST(MclCarmen, MapMatchFloor) {
    if (testkit::carmenDataDir().empty()) GTEST_SKIP() << "no CARMEN logs at ../shared/data/carmen";
    for (auto const& path : testkit::carmenLogFiles()) {
        testkit::CarmenLog log;
        ASSERT_TRUE(testkit::loadCarmenLog(path, log));
        testkit::ReferenceMap const map = referenceMap(log);
        loctest::LocDriver driver(loctest::testParams(), map.grid, map.points);
        sdk::algo::MatchMap* matcher = driver.mcl.match_map_.get();
        ASSERT_NE(matcher, nullptr);
        std::vector<double> offset, heading;
        size_t failed = 0;
        for (size_t i = 0; i < log.scans.size(); ++i) {
            auto const& s = log.scans[i];
            auto const frame = prepare(driver, s, i * 100);
            Pose const truth(s.pose.x, s.pose.y, s.pose.theta);
            Pose p = truth;
            bool matched = false;
            for (int k = 0; k < 20; ++k) {
                matcher->Process(p, frame.merge_scan, "");
                if (!matcher->matched_) break;
                matched = true;
                p = matcher->result_pose_;
            }
            if (!matched) {
                ++failed;
                continue;
            }
            offset.push_back(std::hypot(p.x - truth.x, p.y - truth.y));
            heading.push_back(std::fabs(std::remainder(p.theta - truth.theta, 2 * M_PI)) * 180.0 / M_PI);
        }
        std::printf("%s: map-consistent pose vs corrected pose: offset median %.3f m, p95 %.3f m; heading "
                    "median %.2f deg, p95 %.2f deg; %zu of %zu scans not matched\n",
                    log.name.c_str(), percentile(offset, 0.5), percentile(offset, 0.95), percentile(heading, 0.5),
                    percentile(heading, 0.95), failed, log.scans.size());
        EXPECT_LT(failed, log.scans.size() / 10) << log.name;
        EXPECT_LT(percentile(offset, 0.5), 0.03) << log.name;
    }
}

// The sub-cell map points follow a wall that lies off the cell centres, and the free margin keeps wall
// cells that beams ending further along the wall cross at a shallow angle.
TEST(MclCarmen, ReferenceMapPointsKeepTheWallsPlace) {
    // A wall along x at y = 1.01 (1 cm off the cell centres, which lie on multiples of 0.05 m), seen
    // from poses along x at y = 0, beams every 2 degrees from 10 to 80 degrees.
    testkit::CarmenLog log;
    double const wall = 1.01;
    for (int k = 0; k <= 30; ++k) {
        testkit::CarmenScan scan;
        scan.pose = testkit::Pose2{0.1 * k, 0.0, 0.0};
        for (int b = 10; b <= 80; b += 2) {
            double const a = b * M_PI / 180.0;
            double const r = wall / std::sin(a);
            scan.points.push_back(testkit::Vec2{r * std::cos(a), r * std::sin(a)});
        }
        log.scans.push_back(scan);
    }
    testkit::ReferenceMap const plain = testkit::buildReferenceMapWithPoints(log, 0.05, 2, 0.0);
    testkit::ReferenceMap const margin = testkit::buildReferenceMapWithPoints(log, 0.05, 2, 0.1);
    // The grid of buildReferenceMap is that of the builder without margin.
    EXPECT_EQ(testkit::buildReferenceMap(log, 0.05).cells, plain.grid.cells);
    struct Case {
        char const* label;
        testkit::ReferenceMap const* map;
    };
    for (Case const c : {Case{"every cell before the hit passed", &plain}, Case{"free margin 0.1 m", &margin}}) {
        SCOPED_TRACE(c.label);
        auto const& map = *c.map;
        ASSERT_EQ(map.points.size(), static_cast<size_t>(map.grid.occupiedCount())) << c.label;
        ASSERT_FALSE(map.points.empty()) << c.label;
        double worst_points = 0.0, worst_centres = 0.0;
        for (auto const& p : map.points) worst_points = std::max(worst_points, std::fabs(p.y - wall));
        for (auto const& p : testkit::mapPoints(map.grid)) worst_centres = std::max(worst_centres, std::fabs(p.y - wall));
        EXPECT_LT(worst_points, 1e-9) << c.label;    // the mean of the hits: on the wall
        EXPECT_GT(worst_centres, 0.0099) << c.label;  // the cell centres: 1 cm off
    }
    std::printf("wall cells: %zu without margin, %zu with\n", plain.points.size(), margin.points.size());
    EXPECT_GT(margin.points.size(), plain.points.size());
}
