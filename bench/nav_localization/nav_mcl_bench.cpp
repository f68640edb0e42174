// The navigation library's Monte-Carlo localizer per frame (processFrame) on the test kit's site, by
// the state the frame was processed in: LASER_ODOM and POSE_TRACKING along a drive after an exact pose
// (the laser odometry is the wheel-odometry stand-in), GLOBAL_LOCALIZATION on frames of a region
// search spread to 30,000 particles. Mean and p99 in milliseconds of CPU time as counters, beside the
// localization filters' Monte-Carlo localization (the SDK's chain) on the same frames, map and odometry
// (BM_FilterMcl*: its own states, and its own cap of 50,000 particles for the same region); the
// robot's localization cycle is 90 ms.

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "kit/sim_lidar.h"
#include "kit/sim_map.h"
#include "kit/sim_odometry.h"
#include "kit/sim_world.h"
#include "loc/localization_param_laser.h"
#include "loc/mcl/mcl_laser.h"
#include "nav_mcl_filters_frames.h"

namespace {

using yqind_libs::MonteCarloLocalizationLaser;

struct MclBenchSite {
    testkit::World world = testkit::World::testSite();
    yqind_libs::GridMapProb prob;
    yqind_libs::GridMapTrust trust;
    yqind_libs::PointList points;
    std::vector<testkit::Pose2> truth;
    std::vector<yqind_libs::PointList> scans;
    // The same map and scans in the test kit's types, for the filters' side.
    testkit::OccupancyGrid grid = testkit::renderOccupancy(world, 0.05, 1.0);
    std::vector<testkit::Vec2> kit_points = testkit::mapPoints(grid);
    std::vector<std::vector<testkit::Vec2>> kit_scans;

    MclBenchSite() {
        for (auto const& v : kit_points) points.emplace_back(v.x, v.y);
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
            kit_scans.push_back(lidar.scan(t).points_robot);
            for (auto const& p : kit_scans.back()) scan.emplace_back(p.x, p.y);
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

// CPU time of the calling thread in milliseconds (the localizers run on one thread).
double mclBenchMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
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
            double const t0 = mclBenchMs();
            mcl.processFrame(site.frame(i), {});
            if (normal && state == wanted) ms.push_back(mclBenchMs() - t0);
        }
    }
    mclBenchCounters(s, ms);
}

// Global frames of a region search (+-2 m, all headings) capped at 30,000 particles.
void BM_NavMclGlobalFrame(benchmark::State& s) {
    MclBenchSite const& site = mclBenchSite();
    std::vector<double> ms;
    size_t const first = 100;
    int most = 0;
    for (auto _ : s) {
        MonteCarloLocalizationLaser mcl;
        site.load(mcl);
        mcl.processFrame(site.frame(first), {});
        mcl.relocPose(mclBenchRequest(site.truth[first], 2.0, M_PI));
        for (size_t i = first + 1; i < first + 11; ++i) {
            bool const global = mcl.state_ == MonteCarloLocalizationLaser::GLOBAL_LOCALIZATION;
            int const particles = mcl.pf_.getParticlesNum();
            double const t0 = mclBenchMs();
            mcl.processFrame(site.frame(i), {});
            if (global && i > first + 1) ms.push_back(mclBenchMs() - t0);
            if (global && i > first + 1) most = std::max(most, particles);
            s.counters["particles"] = double(mcl.last_global_particles_);
        }
    }
    s.counters["most_particles"] = double(most);
    mclBenchCounters(s, ms);
}

// The filters' chain on the same drive after an exact pose, its frames by the state they started in.
void BM_FilterMclTrackingFrame(benchmark::State& s) {
    MclBenchSite const& site = mclBenchSite();
    navbench::FilterFrameTimes t;
    for (auto _ : s) t = navbench::filterTrackingTimes(site.grid, site.kit_points, site.kit_scans, site.truth);
    mclBenchCounters(s, t.ms[size_t(s.range(0))]);
}

// The filters' chain on the same region search frames (+-2 m, all headings; its own cap of 50,000).
void BM_FilterMclGlobalFrame(benchmark::State& s) {
    MclBenchSite const& site = mclBenchSite();
    navbench::FilterFrameTimes t;
    for (auto _ : s)
        t = navbench::filterGlobalTimes(site.grid, site.kit_points, site.kit_scans, site.truth, 100, 10, 2.0, M_PI);
    s.counters["most_particles"] = double(t.most_particles);
    mclBenchCounters(s, t.ms[0]);
}

}  // namespace

BENCHMARK(BM_NavMclTrackingFrame)
    ->Arg(MonteCarloLocalizationLaser::LASER_ODOM)
    ->Arg(MonteCarloLocalizationLaser::POSE_TRACKING)
    ->Arg(MonteCarloLocalizationLaser::BLIND_TRACKING)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NavMclGlobalFrame)->Iterations(1)->Unit(benchmark::kMillisecond);
// The filters' states: 1 laser odometry, 2 pose tracking, 3 blind tracking.
BENCHMARK(BM_FilterMclTrackingFrame)->DenseRange(1, 3)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterMclGlobalFrame)->Iterations(1)->Unit(benchmark::kMillisecond);
