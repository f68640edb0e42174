// The lidar mounting solver's hot paths on a full turn of the calibration rig in an L-shaped room
// (lidar at (0.30, -0.05, 3 deg), 1,081 beams, 5 mm range noise, one scan every half degree):
//  - BM_CalculateXY_720Scans: the whole position calculation (720 matches, 36 graph solves, the circle
//    fit), images off. Counters: x_err_mm, y_err_mm against the true mount, peak_rss_mb of the process.
//  - BM_SimpleIcpPlane / BM_PclPlaneIcp: one scan-to-scan match, the solver's algo::simpleIcp
//    (point-to-plane, 0.1 m) beside PCL's point-to-plane ICP with our normals and the same pairing
//    distance; over 100 consecutive pairs from the odometry start. Counters: mean translation error
//    (mm) and heading error (mrad) against the true motion. Read the ratio of the two times.

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cmath>
#include <memory>
#include <vector>

#include "algo/foundation/simple_icp.h"
#include "kit/calib_rig.h"
#include "kit/pcl_icp_peers.h"
#include "yqCalibration/laser_calibration.h"

namespace {

using calibration::laser_external::LaserCalibration;
using calibration::laser_external::LaserData;
using calibration::laser_external::RobotPose;

constexpr double kMountBenchDeg = 0.017453292519943;

struct MountBenchScan {
    std::vector<algo::point<double>> points;  // robot frame (configured = true mount)
    testkit::Pose2 truth;
    testkit::Pose2 odom;
};

std::vector<MountBenchScan> const& MountBenchScans() {
    static std::vector<MountBenchScan> const scans = [] {
        static testkit::World world;
        world.addWall({0, 0}, {8, 0});
        world.addWall({8, 0}, {8, 4});
        world.addWall({8, 4}, {4, 4});
        world.addWall({4, 4}, {4, 8});
        world.addWall({4, 8}, {0, 8});
        world.addWall({0, 8}, {0, 0});
        world.addSquarePillar({5.5, 1.0}, 0.4);
        testkit::RigConfig config;
        config.start = {2.0, 2.0, 0.0};
        config.rate_sigma = 0.002;
        testkit::RigLidar lidar;
        lidar.location = 1;
        lidar.config.mount = {0.30, -0.05, 3.0 * kMountBenchDeg};
        lidar.config.range_sigma = 0.005;
        lidar.configured_mount = lidar.config.mount;
        config.lidars.push_back(lidar);
        testkit::CalibRig rig(world, config);
        rig.Command(0.0, 0.069813170079772);
        std::vector<MountBenchScan> out;
        for (int i = 0; i < 720; ++i) {
            auto const s = rig.Scans(1000 + 125 * static_cast<uint64_t>(i));
            MountBenchScan scan;
            for (auto const& p : s[0].points) scan.points.emplace_back(p.x, p.y);
            scan.truth = rig.truth();
            scan.odom = rig.odometry();
            out.push_back(std::move(scan));
            rig.Step(0.125);  // half a degree
        }
        return out;
    }();
    return scans;
}

double PeakRssMb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_CalculateXY_720Scans(benchmark::State& state) {
    auto const& scans = MountBenchScans();
    LaserCalibration solver(nullptr, "calibration");
    solver.SetParams({10.0, false, 0.002, 0.002});
    solver.SetLaserPose(RobotPose(0.30, -0.05, 3.0 * kMountBenchDeg));
    std::size_t points = 0;
    for (auto const& s : scans) {
        solver.AddLaserData(LaserData{s.points, RobotPose(s.odom.x, s.odom.y, s.odom.theta)});
        points += s.points.size();
    }
    std::array<double, 2> xy{{0.0, 0.0}};
    for (auto _ : state) benchmark::DoNotOptimize(solver.CalculateXY(3.0 * kMountBenchDeg, xy));
    state.counters["points_per_scan"] = static_cast<double>(points) / static_cast<double>(scans.size());
    state.counters["x_err_mm"] = 1000.0 * (xy[0] - 0.30);
    state.counters["y_err_mm"] = 1000.0 * (xy[1] + 0.05);
    state.counters["peak_rss_mb"] = PeakRssMb();
}

// Start and truth of pair k: scan k to scan k + 1.
RobotPose MountBenchStart(std::size_t k) {
    auto const& s = MountBenchScans();
    auto const d = testkit::between(s[k].odom, s[k + 1].odom);
    return RobotPose(d.x, d.y, d.theta);
}

void MountBenchError(benchmark::State& state, double sum_t, double sum_r, int n) {
    state.counters["trans_err_mm"] = 1000.0 * sum_t / n;
    state.counters["heading_err_mrad"] = 1000.0 * sum_r / n;
}

constexpr std::size_t kMountBenchPairs = 100;

void BM_SimpleIcpPlane(benchmark::State& state) {
    auto const& s = MountBenchScans();
    double sum_t = 0.0, sum_r = 0.0;
    int n = 0;
    for (auto _ : state) {
        sum_t = sum_r = 0.0;
        n = 0;
        for (std::size_t k = 0; k < kMountBenchPairs; ++k) {
            RobotPose pose = MountBenchStart(k);
            double residual = 0.0;
            int inliers = 0;
            algo::simpleIcp(s[k].points, s[k + 1].points, pose, residual, inliers, 0.1, 1, false);
            auto const truth = testkit::between(s[k].truth, s[k + 1].truth);
            sum_t += std::hypot(pose.x - truth.x, pose.y - truth.y);
            sum_r += std::fabs(testkit::wrapAngle(pose.theta - truth.theta));
            ++n;
        }
    }
    MountBenchError(state, sum_t, sum_r, n);
}

void BM_PclPlaneIcp(benchmark::State& state) {
    auto const& s = MountBenchScans();
    // Our normals of each reference, so both sides fit to the same tangent lines.
    std::vector<std::vector<testkit::Vec2>> refs(kMountBenchPairs), normals(kMountBenchPairs), scans(kMountBenchPairs);
    for (std::size_t k = 0; k < kMountBenchPairs; ++k) {
        algo::SimpleIcp icp;
        icp.build(s[k].points, 1);
        for (auto const& p : s[k].points) refs[k].push_back({p.x, p.y});
        for (auto const& q : icp.getNormals()) normals[k].push_back({q.x, q.y});
        for (auto const& p : s[k + 1].points) scans[k].push_back({p.x, p.y});
    }
    testkit::PlaneIcpRules rules;
    rules.inlierDistance = 0.1;
    rules.floorDistance = 0.05;
    double sum_t = 0.0, sum_r = 0.0;
    int n = 0;
    for (auto _ : state) {
        sum_t = sum_r = 0.0;
        n = 0;
        for (std::size_t k = 0; k < kMountBenchPairs; ++k) {
            testkit::PclPlaneIcp icp(refs[k], normals[k], rules);
            RobotPose const start = MountBenchStart(k);
            auto const pose = icp.fit(scans[k], {start.x, start.y, start.theta});
            auto const truth = testkit::between(s[k].truth, s[k + 1].truth);
            sum_t += std::hypot(pose.x - truth.x, pose.y - truth.y);
            sum_r += std::fabs(testkit::wrapAngle(pose.theta - truth.theta));
            ++n;
        }
    }
    MountBenchError(state, sum_t, sum_r, n);
}

}  // namespace

BENCHMARK(BM_CalculateXY_720Scans)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SimpleIcpPlane)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PclPlaneIcp)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
