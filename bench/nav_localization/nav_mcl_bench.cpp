// The navigation library's Monte-Carlo localizer per frame (processFrame) on the test kit's site, by
// the state the frame was processed in: LASER_ODOM and POSE_TRACKING along a drive after an exact pose
// (the laser odometry is the wheel-odometry stand-in), GLOBAL_LOCALIZATION on frames of a region
// search spread to 30,000 particles. Mean and p99 in milliseconds as counters; the robot's localization
// cycle is 90 ms.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "kit/sim_lidar.h"
#include "kit/sim_map.h"
#include "kit/sim_odometry.h"
#include "kit/sim_world.h"
#include "loc/localization_param_laser.h"
#include "loc/mcl/mcl_laser.h"

namespace {

using yqind_libs::MonteCarloLocalizationLaser;

struct MclBenchSite {
    testkit::World world = testkit::World::testSite();
    yqind_libs::GridMapProb prob;
    yqind_libs::GridMapTrust trust;
    yqind_libs::PointList points;
    std::vector<testkit::Pose2> truth;
    std::vector<yqind_libs::PointList> scans;

    MclBenchSite() {
        testkit::OccupancyGrid const grid = testkit::renderOccupancy(world, 0.05, 1.0);
        for (auto const& v : testkit::mapPoints(grid)) points.emplace_back(v.x, v.y);
        prob.originX = trust.originX = grid.origin_x;
        prob.originY = trust.originY = grid.origin_y;
        prob.resolution = trust.resolution = grid.resolution;
        prob.width = trust.width = grid.width;
        prob.height = trust.height = grid.height;
        prob.cells.assign(size_t(grid.height), std::vector<uint8_t>(size_t(grid.width), 0));
        trust.cells.assign(size_t(grid.height), std::vector<uint8_t>(size_t(grid.width), 100));
        prob.computeProbMap(points);
        truth = testkit::driveThrough({{2, 2}, {22, 2}, {22, 7}, {13, 7}}, 0.1, 0.1);
        testkit::SimLidar lidar(world, testkit::LidarConfig{});
        for (auto const& t : truth) {
            yqind_libs::PointList scan;
            for (auto const& p : lidar.scan(t).points_robot) scan.emplace_back(p.x, p.y);
            scans.push_back(scan);
        }
    }

    void load(MonteCarloLocalizationLaser& mcl) const {
        mcl.setMap(prob);
        mcl.setTrustMap(trust);
        mcl.global_prob_map_ = prob;
        mcl.global_trust_map_ = trust;
        mcl.setMapPoint(points);
        mcl.setParams(yqind_libs::defaultLocalizationParamLaser());
        mcl.pf_.setRandomSeed(3);
    }

    yqind_libs::LaserFrameBuffer frame(size_t i) const {
        yqind_libs::LaserFrameBuffer f;
        f.points = f.odom_points = scans[i];
        f.odom_pose = yqind_libs::RobotPose(truth[i].x, truth[i].y, truth[i].theta);
        f.stamp = long(1000000 + 100000 * i);
        return f;
    }
};

MclBenchSite const& mclBenchSite() {
    static MclBenchSite const site;
    return site;
}

yqind_libs::RobotPoseWithCov mclBenchRequest(testkit::Pose2 const& p, double sx, double st) {
    yqind_libs::RobotPoseWithCov r;
    r.x = p.x;
    r.y = p.y;
    r.theta = p.theta;
    r.cov[0] = sx;
    r.cov[1] = 0;
    r.cov[2] = st;
    return r;
}

void mclBenchCounters(benchmark::State& s, std::vector<double> ms) {
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    double sum = 0;
    for (double v : ms) sum += v;
    s.counters["frames"] = double(ms.size());
    s.counters["mean_ms"] = sum / double(ms.size());
    s.counters["p99_ms"] = ms[std::min(ms.size() - 1, size_t(0.99 * double(ms.size())))];
}

// Times of the drive's frames processed in `state` (the state before the frame).
void BM_NavMclTrackingFrame(benchmark::State& s) {
    MclBenchSite const& site = mclBenchSite();
    int const wanted = int(s.range(0));
    std::vector<double> ms;
    for (auto _ : s) {
        MonteCarloLocalizationLaser mcl;
        site.load(mcl);
        mcl.processFrame(site.frame(0), {});
        mcl.relocPose(mclBenchRequest(site.truth[1], -1, -1));
        for (size_t i = 1; i < site.truth.size(); ++i) {
            int const state = mcl.state_;
            bool const normal = mcl.set_pose_cnt >= 8;
            auto const t0 = std::chrono::steady_clock::now();
            mcl.processFrame(site.frame(i), {});
            auto const t1 = std::chrono::steady_clock::now();
            if (normal && state == wanted) ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        }
    }
    mclBenchCounters(s, ms);
}

// Global frames of a region search (+-2 m, all headings) capped at 30,000 particles.
void BM_NavMclGlobalFrame(benchmark::State& s) {
    MclBenchSite const& site = mclBenchSite();
    std::vector<double> ms;
    size_t const first = 100;
    for (auto _ : s) {
        MonteCarloLocalizationLaser mcl;
        site.load(mcl);
        mcl.processFrame(site.frame(first), {});
        mcl.relocPose(mclBenchRequest(site.truth[first], 2.0, M_PI));
        for (size_t i = first + 1; i < first + 11; ++i) {
            bool const global = mcl.state_ == MonteCarloLocalizationLaser::GLOBAL_LOCALIZATION;
            auto const t0 = std::chrono::steady_clock::now();
            mcl.processFrame(site.frame(i), {});
            auto const t1 = std::chrono::steady_clock::now();
            if (global && i > first + 1) ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
            s.counters["particles"] = double(mcl.last_global_particles_);
        }
    }
    mclBenchCounters(s, ms);
}

}  // namespace

BENCHMARK(BM_NavMclTrackingFrame)
    ->Arg(MonteCarloLocalizationLaser::LASER_ODOM)
    ->Arg(MonteCarloLocalizationLaser::POSE_TRACKING)
    ->Arg(MonteCarloLocalizationLaser::BLIND_TRACKING)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NavMclGlobalFrame)->Iterations(1)->Unit(benchmark::kMillisecond);
