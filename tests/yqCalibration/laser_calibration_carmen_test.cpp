// The lidar mounting solver's chain on real lidar logs: 40-scan stretches of each log, odometry from
// the corrected poses with scale and random heading errors (the honest protocol of the test kit), the
// chain of matches with and without the pose graph, and the relative pose error of each stretch's end
// against the corrected poses (which carry about 2 cm of noise of their own). Median and p95 printed;
// the bound asserted is loose: the graph chain must beat the raw odometry at the median.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <vector>

#include "kit/carmen_log.h"
#include "yqCalibration/laser_calibration.h"

namespace calibtest {
namespace {

using calibration::laser_external::ChainWeights;
using calibration::laser_external::LaserCalibration;
using calibration::laser_external::LaserData;
using calibration::laser_external::LidarChain;
using calibration::laser_external::RobotPose;

// Counts the rejected matches (consecutive, 20-scan and closing).
std::atomic<int>& CarmenRejected() {
    static std::atomic<int> count{0};
    return count;
}
void CarmenQuietLog(std::string const&, common::LogLevel, std::string const& text) {
    if (text.compare(0, 11, "icp failed,") == 0) ++CarmenRejected();
}

double CarmenPercentile(std::vector<double> v, double q) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

TEST(LaserSolverRealLogs, ChainOver40ScanStretchesAgainstCorrectedPoses) {
    auto const files = testkit::carmenLogFiles();
    if (files.empty()) GTEST_SKIP() << "real lidar logs not found (../shared/data/carmen): skipped";
    constexpr std::size_t kStretch = 40;
    constexpr std::size_t kStretchesPerLog = 25;
    for (auto const& file : files) {
        SCOPED_TRACE(file);
        testkit::CarmenLog log;
        std::string error;
        ASSERT_TRUE(testkit::loadCarmenLog(file, log, &error)) << error;
        testkit::OdometryErrors errors;
        errors.scale = 1.02;
        errors.sigma_angle_per_rad = 0.05;
        errors.sigma_angle_per_m = 0.02;
        errors.sigma_dist_per_m = 0.02;
        errors.seed = 17;
        auto const odom = testkit::carmenOdometry(log, errors);
        std::vector<double> graph_err, chain_err, odom_err;
        CarmenRejected() = 0;
        int matches = 0;
        std::size_t const step = std::max<std::size_t>(kStretch, log.scans.size() / kStretchesPerLog);
        for (std::size_t start = 0; start + kStretch <= log.scans.size(); start += step) {
            LaserCalibration solver(&CarmenQuietLog, "calibration");
            solver.SetParams({10.0, false, 0.002, 0.002});
            for (std::size_t k = start; k < start + kStretch; ++k) {
                LaserData data;
                for (auto const& p : log.scans[k].points) data.points.emplace_back(p.x, p.y);
                data.odom_pose = RobotPose(odom[k].x, odom[k].y, odom[k].theta);
                solver.AddLaserData(std::move(data));
            }
            LidarChain with_graph, plain;
            ChainWeights no_graph;
            no_graph.optimize = false;
            ASSERT_TRUE(solver.BuildChain(ChainWeights(), with_graph));
            ASSERT_TRUE(solver.BuildChain(no_graph, plain));
            matches += static_cast<int>(kStretch) + 1;
            if (with_graph.scans.size() < 2) continue;
            std::size_t const first = start + with_graph.scans.front();
            std::size_t const last = start + with_graph.scans.back();
            testkit::Pose2 const truth = testkit::between(log.scans[first].pose, log.scans[last].pose);
            testkit::Pose2 const odo = testkit::between(odom[first], odom[last]);
            auto const error_of = [&truth](double x, double y) { return std::hypot(x - truth.x, y - truth.y); };
            graph_err.push_back(error_of(with_graph.poses.back().x, with_graph.poses.back().y));
            if (plain.scans.size() == with_graph.scans.size()) {
                chain_err.push_back(error_of(plain.poses.back().x, plain.poses.back().y));
            }
            odom_err.push_back(error_of(odo.x, odo.y));
        }
        ASSERT_FALSE(graph_err.empty());
        std::printf(
            "%s: %zu stretches of %zu scans; end-pose error (m) median / p95: graph %.4f / %.4f, "
            "chain without graph %.4f / %.4f, odometry %.4f / %.4f; %d of about %d matches "
            "rejected\n",
            log.name.c_str(), graph_err.size(), kStretch, CarmenPercentile(graph_err, 0.5),
            CarmenPercentile(graph_err, 0.95), CarmenPercentile(chain_err, 0.5), CarmenPercentile(chain_err, 0.95),
            CarmenPercentile(odom_err, 0.5), CarmenPercentile(odom_err, 0.95), CarmenRejected().load() / 2, matches);
        std::fflush(stdout);
        EXPECT_LT(CarmenPercentile(graph_err, 0.5), CarmenPercentile(odom_err, 0.5));
    }
}

}  // namespace
}  // namespace calibtest
