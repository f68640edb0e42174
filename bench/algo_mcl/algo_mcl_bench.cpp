// Benchmarks of the localization chain on the synthetic test site (a 1440-beam lidar seeing all round).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "algo/localization/scan_matcher_curve_move.h"
#include "algo/localization/utils_loc.h"
#include "algo/localization/utils_multi_laser.h"
#include "kit/sim_lidar.h"
#include "kit/sim_map.h"
#include "kit/sim_odometry.h"
#include "kit/sim_world.h"
#include "loc_driver.h"
#include "recovery_drive.h"

using namespace sdk::algo;
using loctest::Pose;

namespace {

struct Site {
    testkit::World world = testkit::World::testSite();
    testkit::OccupancyGrid grid = testkit::renderOccupancy(world, 0.05, 1.0);
    std::vector<testkit::Pose2> truth =
        testkit::driveThrough({{2, 2}, {20, 2}, {20, 7}, {13, 7}, {13, 12.6}, {3, 12.6}, {3, 2}}, 0.09, 0.1);
    std::vector<std::vector<point<double>>> scans;
    Site() {
        // All round, as two merged lidars see it: about 1000 points per frame after the 5 cm thinning.
        testkit::LidarConfig cfg;
        cfg.angle_min = -M_PI;
        cfg.angle_max = M_PI - 2 * M_PI / 1440;
        cfg.beams = 1440;
        testkit::SimLidar lidar(world, cfg);
        for (auto const& t : truth) scans.push_back(testkit::toPoints<point<double>>(lidar.scan(t).points_robot));
    }
};

Site const& site() {
    static Site const s;
    return s;
}

// A driver that has been told its pose and has run `frames` frames of the drive.
std::unique_ptr<loctest::LocDriver> trackingDriver(size_t frames) {
    auto const& s = site();
    auto d = std::make_unique<loctest::LocDriver>(loctest::testParams(), s.grid);
    d->step(1000, Pose(s.truth[0].x, s.truth[0].y, s.truth[0].theta), s.scans[0]);
    d->relocate(s.truth[1].x, s.truth[1].y, s.truth[1].theta, -1, -1, -1);
    for (size_t i = 1; i < frames; ++i)
        d->step(1000 + 90 * i, Pose(s.truth[i].x, s.truth[i].y, s.truth[i].theta), s.scans[i]);
    return d;
}

LaserPreProcessFrame prepare(LaserPreProcess& pre, size_t i, uint64_t stamp) {
    auto set = std::make_shared<MultiLaserItem>();
    set->timestamp = stamp;
    LaserItem item;
    item.location = 1;
    item.timestamp = stamp;
    item.scan = site().scans[i];
    item.intensity.assign(item.scan.size(), 100.0);
    set->lasers.push_back(item);
    bool ok = false;
    auto const& t = site().truth[i];
    LaserPreProcessFrame f = ProcessMultiLaser(&pre, ok, set, Pose(), RobotState(Pose(t.x, t.y, t.theta)), false);
    f.timestamp = stamp;
    return f;
}

}  // namespace

// The common case: a frame in laser-odometry tracking (one segment weight and one grid weight of the
// single pose, a pose optimisation when the weight is not already high).
static void BM_ProcessFrameLaserOdomTracking(benchmark::State& state) {
    auto d = trackingDriver(60);
    if (d->mcl.cur_state_ != MonteCarloLocalization::LASER_ODOM) state.SkipWithError("not in laser-odometry tracking");
    LaserFrameBuffer buf = d->mcl.cur_frame_;
    for (auto _ : state) {
        d->mcl.ProcessFrame(buf);
        benchmark::DoNotOptimize(d->mcl.cur_frame_.pose);
    }
    state.counters["scan_points"] = static_cast<double>(buf.laser_frame.merge_scan.points.size());
}
BENCHMARK(BM_ProcessFrameLaserOdomTracking)->Unit(benchmark::kMicrosecond);

// One global-localization cycle right after a relocation (move, weigh every particle with the segment
// model, resample): cov (0.5, 0, 0.2) gives 9,167 particles, cov (3, 0, 3.14) 50,000. Each cycle is
// timed on its own; the counters give the median and the 99th percentile of the cycles (the frame
// period is 90 ms, the aim for 50,000 particles is 60 ms at p99). Run pinned to one core. On a shared,
// loaded machine the wall-clock tail holds the time other processes took the core; the thread's CPU
// time per cycle (cpu_*) is the cycle's own cost and is given beside it.
static void BM_GlobalLocalizationCycle(benchmark::State& state) {
    std::vector<double> cycle_ms, cpu_ms;
    auto thread_cpu_s = [] {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
    };
    auto d = trackingDriver(30);
    LaserFrameBuffer buf = d->mcl.cur_frame_;
    auto const& t = site().truth[29];
    double const c1 = state.range(0) == 9167 ? 0.5 : 3.0;
    double const c3 = state.range(0) == 9167 ? 0.2 : 3.14;
    for (auto _ : state) {
        state.PauseTiming();
        RobotPoseWithCov r;
        r.x = t.x;
        r.y = t.y;
        r.theta = t.theta;
        r.cov[0] = c1;
        r.cov[1] = 0.0;
        r.cov[2] = c3;
        d->mcl.RelocPose(r);
        if (d->mcl.getParticlesNum() != state.range(0)) state.SkipWithError("unexpected particle count");
        d->mcl.ProcessFrame(buf);  // the reference frame after a relocation
        double const c0 = thread_cpu_s();
        auto const t0 = std::chrono::steady_clock::now();
        d->mcl.ProcessFrame(buf);  // one global-localization cycle
        double const s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        cpu_ms.push_back((thread_cpu_s() - c0) * 1e3);
        state.ResumeTiming();
        state.SetIterationTime(s);
        cycle_ms.push_back(s * 1e3);
    }
    state.counters["particles_after"] = d->mcl.getParticlesNum();
    auto quantiles = [&](std::vector<double>& v, std::string const& prefix) {
        if (v.empty()) return;
        std::sort(v.begin(), v.end());
        auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<size_t>(q * v.size()))]; };
        state.counters[prefix + "p50_ms"] = at(0.5);
        state.counters[prefix + "p99_ms"] = at(0.99);
        state.counters[prefix + "max_ms"] = v.back();
    };
    quantiles(cycle_ms, "");
    quantiles(cpu_ms, "cpu_");
}
BENCHMARK(BM_GlobalLocalizationCycle)
    ->Arg(9167)
    ->Arg(50000)
    ->Iterations(150)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The laser odometry's full cascade on every frame (motion gate off), about 1000 points per frame.
static void BM_SetLaserFrame(benchmark::State& state) {
    auto params = loctest::testParams();
    params.skip_coarse_weight = 2.0;  // never skip the coarse matcher
    LaserPreProcess pre{common::CommonLogFunctions{}};
    std::vector<LaserPreProcessFrame> frames;
    for (size_t i = 0; i < 200; ++i) frames.push_back(prepare(pre, i, 1000 + 90 * i));
    LaserOdom lo{common::CommonLogFunctions{}};
    lo.SetParams(&params);
    size_t i = 0;
    double points = 0;
    for (auto _ : state) {
        if (i == frames.size()) {
            state.PauseTiming();
            lo.initialized_ = false;
            i = 0;
            state.ResumeTiming();
        }
        auto const& f = frames[i];
        auto const& t = site().truth[i];
        lo.SetLaserFrame(f.variety, f.scans_with_static, f.merge_scan,
                         RobotState(Pose(t.x, t.y, t.theta), RobotSpeed(), f.timestamp), "b", false);
        points += static_cast<double>(f.merge_scan.points.size());
        ++i;
    }
    state.counters["points"] = benchmark::Counter(points, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SetLaserFrame)->Unit(benchmark::kMicrosecond);

// The curve matcher's worst case: nothing reaches the acceptance score, so both cascades run every
// row over its whole window without an early stop.
static void BM_CurveMatcherWorstCase(benchmark::State& state) {
    GridMap map;
    map.origin = point<double>(-15, -15);
    map.resolution = 0.05;
    map.width = map.height = 600;
    map.cells.assign(600, std::vector<double>(600, 0.2));  // every cell weak evidence: score 0.2 < 0.3
    std::vector<point<double>> scan = site().scans[10];
    scanMatchingCurveMove m;
    for (auto _ : state) {
        m.SetFrame(&map, scan, Pose(), Pose(), Pose());
        benchmark::DoNotOptimize(m.score_);
    }
    state.counters["scan_points"] = static_cast<double>(scan.size());
}
BENCHMARK(BM_CurveMatcherWorstCase)->Unit(benchmark::kMillisecond);

// The whole per-frame chain of the owners: pre-processing, laser odometry and, when due, ProcessFrame.
static void BM_PerFrameChain(benchmark::State& state) {
    auto d = trackingDriver(2);
    auto const& s = site();
    size_t i = 2;
    for (auto _ : state) {
        if (i == s.truth.size()) {
            state.PauseTiming();
            d = trackingDriver(2);
            i = 2;
            state.ResumeTiming();
        }
        auto const& t = s.truth[i];
        d->step(1000 + 90 * i, Pose(t.x, t.y, t.theta), s.scans[i]);
        ++i;
    }
}
BENCHMARK(BM_PerFrameChain)->Unit(benchmark::kMicrosecond);

// The frames of the recovery suite's drives (the SDK's chain on the hall loop, one lidar frame every
// 90 ms): the odometry slip, the carry with a blocked lidar (the search grows to the map) and the robot
// taken to another room (the search grows until it gives up). Per-frame CPU time of the whole chain,
// mean and p99 and max of the frames with the recovery search running, beside the 90 ms frame period.
// The recovery search's weighing on its own: a box of 41 x 41 positions at 0.2 m and 5 headings round a
// pose of the drive, about 120 points of the scan, weighed in full (0) or with the early stop below a
// weight of 0.5 (1), as RecoverAroundPrediction does once it holds candidates. Items are poses.
static void BM_RecoverySearchWeights(benchmark::State& state) {
    auto const& s = site();
    auto const d = trackingDriver(40);
    auto const& scan = s.scans[40];
    std::vector<point<double>> sparse;
    for (size_t i = 0; i < scan.size(); i += std::max<size_t>(4, scan.size() / 120)) sparse.push_back(scan[i]);
    testkit::Pose2 const c = s.truth[40];
    double sum = 0.0;
    long weighed = 0;
    for (auto _ : state) {
        for (int ia = -2; ia <= 2; ++ia)
            for (int ix = -20; ix <= 20; ++ix)
                for (int iy = -20; iy <= 20; ++iy) {
                    Pose const p(c.x + ix * 0.2, c.y + iy * 0.2, c.theta + ia * 0.3);
                    sum += state.range(0) == 1 ? computeLikelihoodHWAbove(d->mcl.map_prob_, d->mcl.map_trust_, sparse,
                                                                          p, 0.5, 1.0, weighed)
                                               : computeLikelihoodHW(d->mcl.map_prob_, d->mcl.map_trust_, sparse, p);
                }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * 5 * 41 * 41);
    state.counters["points"] = static_cast<double>(sparse.size());
    if (state.range(0) == 1)
        state.counters["points_weighed"] = static_cast<double>(weighed) / (state.iterations() * 5.0 * 41 * 41);
}
BENCHMARK(BM_RecoverySearchWeights)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

static void BM_RecoveryFrames(benchmark::State& state) {
    testkit::World const world = testkit::World::testSite();
    testkit::OccupancyGrid const grid = testkit::renderOccupancy(world, 0.05, 1.0);
    loctest::RecoveryFault fault = state.range(0) == 0 ? loctest::recoverySlip() : loctest::recoveryCarry();
    if (state.range(0) == 2) {
        fault = loctest::RecoveryFault();
        fault.label = "taken to the corridor";
        fault.at = 60;
        fault.taken = testkit::Pose2{26.0, 7.0, 0.0};
    }
    loctest::RecoveryDrive const drive = loctest::recoveryDrive(fault, loctest::recoveryHallLoop());
    std::vector<double> searching;
    int searched_frames = 0;
    for (auto _ : state) {
        searching.clear();
        testkit::LidarConfig cfg;
        cfg.seed = 9;
        testkit::SimLidar lidar(world, cfg);
        loctest::LocDriver driver(loctest::testParams(), grid);
        driver.relocate(drive.truth[0].x, drive.truth[0].y, drive.truth[0].theta, -1, -1, -1);
        uint64_t stamp = 1000000;
        for (size_t i = 0; i < drive.truth.size(); ++i) {
            if (i == fault.at) stamp += 90 * fault.blocked;
            stamp += 90;
            auto const points = testkit::toPoints<point<double>>(lidar.scan(drive.truth[i], stamp).points_robot);
            timespec a{}, b{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
            driver.step(stamp, Pose(drive.odom[i].x, drive.odom[i].y, drive.odom[i].theta), points);
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
            double const ms = (b.tv_sec - a.tv_sec) * 1e3 + (b.tv_nsec - a.tv_nsec) / 1e6;
            if (driver.mcl.recovery_active_) searching.push_back(ms);
        }
    }
    searched_frames = static_cast<int>(searching.size());
    std::sort(searching.begin(), searching.end());
    double sum = 0;
    for (double v : searching) sum += v;
    state.SetLabel(fault.label);
    state.counters["search_frames"] = searched_frames;
    state.counters["search_mean_ms"] = searching.empty() ? 0.0 : sum / static_cast<double>(searching.size());
    state.counters["search_p99_ms"] =
        searching.empty() ? 0.0 : searching[std::min(searching.size() - 1, searching.size() * 99 / 100)];
    state.counters["search_max_ms"] = searching.empty() ? 0.0 : searching.back();
    state.counters["period_ms"] = 90.0;
}
BENCHMARK(BM_RecoveryFrames)->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
