// The lidar mounting solver's chain on real lidar logs: 40-scan stretches of each log, odometry from
// the corrected poses with scale and random heading errors (the honest protocol of the test kit), the
// chain of matches with and without the pose graph, and the relative pose error of each stretch's end
// against the corrected poses (which carry about 2 cm of noise of their own). Median and p95 printed,
// with the edges the graph added; the bound asserted is loose: the graph chain must beat the raw
// odometry at the median.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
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

// The end-pose errors of a set of stretches (first scan, number of scans) and what the graph did.
struct CarmenChainFigures {
    std::vector<double> graph_err, chain_err, odom_err;
    int matches = 0;
    int rejected = 0;
    int every_20_edges = 0;
    int closing_edges = 0;
    int changed = 0;  // stretch ends the graph moved by more than 1 mm
};

CarmenChainFigures CarmenChains(testkit::CarmenLog const& log, std::vector<testkit::Pose2> const& odom,
                                std::vector<std::pair<std::size_t, std::size_t>> const& stretches) {
    CarmenChainFigures f;
    CarmenRejected() = 0;
    for (auto const& [start, length] : stretches) {
        LaserCalibration solver(&CarmenQuietLog, "calibration");
        solver.SetParams({10.0, false, 0.002, 0.002});
        for (std::size_t k = start; k < start + length; ++k) {
            LaserData data;
            for (auto const& p : log.scans[k].points) data.points.emplace_back(p.x, p.y);
            data.odom_pose = RobotPose(odom[k].x, odom[k].y, odom[k].theta);
            solver.AddLaserData(std::move(data));
        }
        LidarChain with_graph, plain;
        ChainWeights no_graph;
        no_graph.optimize = false;
        EXPECT_TRUE(solver.BuildChain(ChainWeights(), with_graph));
        EXPECT_TRUE(solver.BuildChain(no_graph, plain));
        f.matches += static_cast<int>(length) + 1;
        if (with_graph.scans.size() < 2) continue;
        std::size_t const first = start + with_graph.scans.front();
        std::size_t const last = start + with_graph.scans.back();
        testkit::Pose2 const truth = testkit::between(log.scans[first].pose, log.scans[last].pose);
        testkit::Pose2 const odo = testkit::between(odom[first], odom[last]);
        auto const error_of = [&truth](double x, double y) { return std::hypot(x - truth.x, y - truth.y); };
        f.graph_err.push_back(error_of(with_graph.poses.back().x, with_graph.poses.back().y));
        f.every_20_edges += with_graph.every_20_edges;
        f.closing_edges += with_graph.closed ? 1 : 0;
        if (plain.scans.size() == with_graph.scans.size()) {
            f.chain_err.push_back(error_of(plain.poses.back().x, plain.poses.back().y));
            if (std::hypot(plain.poses.back().x - with_graph.poses.back().x,
                           plain.poses.back().y - with_graph.poses.back().y) > 0.001) {
                ++f.changed;
            }
        }
        f.odom_err.push_back(error_of(odo.x, odo.y));
    }
    f.rejected = CarmenRejected().load() / 2;
    return f;
}

void CarmenPrintChains(std::string const& label, CarmenChainFigures const& f) {
    std::printf(
        "%s: %zu stretches; end-pose error (m) median / p95: graph %.4f / %.4f, chain without graph %.4f / %.4f, "
        "odometry %.4f / %.4f; %d of about %d matches rejected; the graph added %d 20-scan and %d closing edges "
        "and moved %d stretch ends by more than 1 mm\n",
        label.c_str(), f.graph_err.size(), CarmenPercentile(f.graph_err, 0.5), CarmenPercentile(f.graph_err, 0.95),
        CarmenPercentile(f.chain_err, 0.5), CarmenPercentile(f.chain_err, 0.95), CarmenPercentile(f.odom_err, 0.5),
        CarmenPercentile(f.odom_err, 0.95), f.rejected, f.matches, f.every_20_edges, f.closing_edges, f.changed);
    std::fflush(stdout);
}

// Two sets per log: 40-scan stretches spread evenly over the log, and loops, the shortest stretch of 21 to
// 40 scans from each start whose last scan lies within 2 m and 45 degrees of its first (by the corrected
// poses), so that the closing match and the 20-scan match back to the first scan can hold. The logs keep
// a scan about every metre: 40 scans span tens of metres, their first and last scans rarely overlap, and
// loops are few (aces 1, freiburg 2, intel 12 with this seed's odometry).
TEST(LaserSolverRealLogs, ChainOver40ScanStretchesAgainstCorrectedPoses) {
    auto const files = testkit::carmenLogFiles();
    if (files.empty()) GTEST_SKIP() << "real lidar logs not found (../shared/data/carmen): skipped";
    constexpr std::size_t kStretch = 40;
    constexpr std::size_t kLoopMin = 21;
    constexpr std::size_t kStretchesPerLog = 25;
    int loop_edges = 0;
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

        std::vector<std::pair<std::size_t, std::size_t>> even;
        std::size_t const step = std::max<std::size_t>(kStretch, log.scans.size() / kStretchesPerLog);
        for (std::size_t start = 0; start + kStretch <= log.scans.size(); start += step)
            even.emplace_back(start, kStretch);
        std::vector<std::pair<std::size_t, std::size_t>> loops;
        for (std::size_t start = 0; start + kLoopMin <= log.scans.size() && loops.size() < kStretchesPerLog;) {
            std::size_t length = 0;
            for (std::size_t n = kLoopMin; n <= kStretch && start + n <= log.scans.size() && length == 0; ++n) {
                testkit::Pose2 const d = testkit::between(log.scans[start].pose, log.scans[start + n - 1].pose);
                if (std::hypot(d.x, d.y) < 2.0 && std::fabs(d.theta) < 0.785) length = n;
            }
            if (length == 0) {
                ++start;
                continue;
            }
            loops.emplace_back(start, length);
            start += length;
        }

        CarmenChainFigures const spread = CarmenChains(log, odom, even);
        CarmenPrintChains(log.name + ", 40-scan stretches", spread);
        ASSERT_FALSE(spread.graph_err.empty());
        EXPECT_LT(CarmenPercentile(spread.graph_err, 0.5), CarmenPercentile(spread.odom_err, 0.5));
        CarmenChainFigures const loop = CarmenChains(log, odom, loops);
        CarmenPrintChains(log.name + ", loops of 21 to 40 scans", loop);
        if (!loop.graph_err.empty()) {
            EXPECT_LT(CarmenPercentile(loop.graph_err, 0.5), CarmenPercentile(loop.odom_err, 0.5));
        }
        loop_edges += loop.every_20_edges + loop.closing_edges;
    }
    // Measured with this seed: the graph adds edges on intel's loops only (2 at 20 scans, 4 closing), and
    // there it moves 5 of the 12 loop ends, the median from 0.074 m without the graph to 0.089 m.
    if (files.size() == 3) {
        EXPECT_GT(loop_edges, 0) << "no loop of the three logs closed";
    }
}

}  // namespace
}  // namespace calibtest
