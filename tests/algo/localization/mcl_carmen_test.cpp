// End to end on the real CARMEN logs: the reference map is built from the corrected poses, odometry is
// made from the corrected pose increments with known errors, and the localization, started near the
// first pose, must follow the whole log. Median and 95th-percentile errors are printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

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

}  // namespace

TEST(MclCarmen, TracksEveryLogFromNearTheFirstPose) {
    if (testkit::carmenDataDir().empty()) GTEST_SKIP() << "no CARMEN logs at ../shared/data/carmen";
    auto const files = testkit::carmenLogFiles();
    ASSERT_FALSE(files.empty());
    for (auto const& path : files) {
        testkit::CarmenLog log;
        std::string error;
        ASSERT_TRUE(testkit::loadCarmenLog(path, log, &error)) << error;
        testkit::OccupancyGrid const grid = testkit::buildReferenceMap(log, 0.05);
        testkit::OdometryErrors errors;
        errors.scale = 1.01;
        errors.heading_drift_per_m = 0.2 * M_PI / 180.0;
        errors.sigma_dist_per_m = 0.01;
        errors.sigma_angle_per_rad = 0.01;
        errors.seed = 17;
        auto const odom = testkit::carmenOdometry(log, errors);
        loctest::LocDriver driver(loctest::testParams(), grid);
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
        // Aim: median 3 cm and 0.5 degrees (the corrected poses themselves are good to a few centimetres).
        EXPECT_LT(med, 0.05) << log.name;
        EXPECT_LT(p95, 0.20) << log.name;
        EXPECT_LT(hmed, 0.6) << log.name;
        EXPECT_LT(worst, 0.5) << log.name << ": lost the pose";
    }
}
