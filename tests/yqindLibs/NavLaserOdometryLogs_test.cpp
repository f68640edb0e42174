// The laser odometry on the real lidar logs under the honest protocol (odd-numbered scans, odometry of
// the corrected increments with seeded noise): the corrected track's error over every 10 m of travel and
// at the end, beside the noisy odometry's.
// Only the library profile runs here; the filters' LaserOdom and a scan-to-scan ICP are not compared yet.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kit/carmen_protocol.h"
#include "loc/laser_odometry.h"
#include "loc/slam/coarse_match.h"

using namespace yqind_libs;

namespace {

// Position error of the motion from i to j against the true motion, for every i and the first j at
// least 10 m of true travel later.
std::vector<double> lodomLogTenMetreErrors(std::vector<testkit::Pose2> const& est,
                                           std::vector<testkit::Pose2> const& truth) {
    std::vector<double> travel(truth.size(), 0.0);
    for (size_t k = 1; k < truth.size(); ++k)
        travel[k] = travel[k - 1] + std::hypot(truth[k].x - truth[k - 1].x, truth[k].y - truth[k - 1].y);
    std::vector<double> out;
    size_t j = 0;
    for (size_t i = 0; i < truth.size(); ++i) {
        j = std::max(j, i);
        while (j < truth.size() && travel[j] - travel[i] < 10.0) ++j;
        if (j >= truth.size()) break;
        testkit::Pose2 const e = testkit::between(est[i], est[j]);
        testkit::Pose2 const t = testkit::between(truth[i], truth[j]);
        out.push_back(std::hypot(e.x - t.x, e.y - t.y));
    }
    return out;
}

}  // namespace

TEST(NavLaserOdomRealLog, TenMetreDriftUnderTheNoisyOdometry) {
    std::vector<std::string> const files = testkit::carmenLogFiles();
    if (files.empty()) GTEST_SKIP() << "real lidar logs not found (../shared/data/carmen): skipped";
    for (auto const& file : files) {
        SCOPED_TRACE(file);
        testkit::CarmenLog log;
        std::string error;
        ASSERT_TRUE(testkit::loadCarmenLog(file, log, &error)) << error;
        testkit::SparseRun const run = testkit::makeSparseRun(log);
        LaserOdometry lo("reallog");
        std::vector<testkit::Pose2> est, truth;
        testing::internal::CaptureStdout();
        for (size_t k = 0; k < run.run.size(); ++k) {
            testkit::CarmenScan const& s = log.scans[run.run[k]];
            PointList pts;
            pts.reserve(s.points.size());
            for (auto const& p : s.points) pts.emplace_back(p.x, p.y);
            double dir = 0.0;
            bool const variety = scanVariaty(pts, dir, 10.0);
            testkit::Pose2 const& o = run.odom[k];
            lo.setLaserFrame(pts, RobotPose(o.x, o.y, o.theta), variety, std::to_string(k));
            RobotPose const& p = lo.cur_frame_.odom_pose;
            est.push_back({p.x, p.y, p.theta});
            truth.push_back(s.pose);
        }
        testing::internal::GetCapturedStdout();
        testkit::ErrorFigures const laser = testkit::errorFigures(lodomLogTenMetreErrors(est, truth));
        testkit::ErrorFigures const wheels = testkit::errorFigures(lodomLogTenMetreErrors(run.odom, truth));
        double const end_laser = std::hypot(est.back().x - truth.back().x, est.back().y - truth.back().y);
        double const end_wheels = std::hypot(run.odom.back().x - truth.back().x, run.odom.back().y - truth.back().y);
        std::printf(
            "%s: %zu scans, error per 10 m (median / p95, cm): laser odometry %.1f / %.1f, noisy odometry "
            "%.1f / %.1f; end: %.2f m against %.2f m\n",
            log.name.c_str(), run.run.size(), 100 * laser.median, 100 * laser.p95, 100 * wheels.median,
            100 * wheels.p95, end_laser, end_wheels);
        // The sparse runs' steps are long (often beyond the 0.5 m jump limit): the bound held on every log
        // is that the laser odometry beats the noisy odometry at the median and the 95th percentile.
        EXPECT_LT(laser.p95, wheels.p95);
        EXPECT_LT(laser.median, wheels.median);
    }
}
