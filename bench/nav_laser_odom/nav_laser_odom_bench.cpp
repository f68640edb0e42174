// Laser odometry per frame, side by side on the same frames: a 1 m/s drive round the test kit's site
// hall and along its east corridor, a 720-beam lidar at 15 Hz, wheels 3 % long with 1 degree per metre
// of heading drift.
//  - the navigation library's LaserOdometry, library profile (the localizer's) and driver profile (the
//    driver module's kind-6 odometry), setLaserFrame per frame;
//  - the localization filters' LaserOdom on the same frames, pre-processed beforehand (its input is the
//    prepared scan), every frame taken (no motion gate);
//  - PCL's point-to-plane ICP (the test kit's peer: x, y and heading, Levenberg-Marquardt) scan to scan:
//    the previous scan's tree built and the current scan fitted from the odometry increment, per frame.
// Each program run times every frame of the drive (after a first frame that only initialises) and
// reports mean and 99th percentile; the summary prints the ratios, the end error of each track and the
// heap each instance holds after the drive (mallinfo2, in use after minus before).
// Two programs from this source, each profile in the build it ships in: yqNavLaserOdomBench (the
// library profile) and yqNavLaserOdomDriverBench (driver profile with the library's console switched
// off, as the driver module runs it; its p99 is set against the 40 ms between the scans of a 25 Hz
// lidar).

#include <benchmark/benchmark.h>
#if YQ_BENCH_OPENMP
#include <omp.h>
#endif
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "algo/localization/laser_odometry.h"
#include "algo/localization/laser_pre_process.h"
#include "algo/localization/localization_params.h"
#include "algo/localization/utils_multi_laser.h"
#include "basic/logger.h"
#include "kit/laser_test_params.h"
#include "kit/pcl_icp_peers.h"
#include "kit/sim_lidar.h"
#include "kit/sim_odometry.h"
#include "kit/sim_world.h"
#include "loc/icp/simple_icp.h"
#include "loc/laser_odometry.h"
#include "loc/slam/coarse_match.h"
#include "loc/utils_loc.h"

namespace {

#if YQ_LODOM_BENCH_DRIVER_BUILD
constexpr yqind_libs::LaserOdomProfile kLodomBenchProfile = yqind_libs::LaserOdomProfile::Driver;
constexpr char const* kLodomBenchName = "LaserOdometry, driver profile";
#else
constexpr yqind_libs::LaserOdomProfile kLodomBenchProfile = yqind_libs::LaserOdomProfile::Library;
constexpr char const* kLodomBenchName = "LaserOdometry, library profile";
#endif

using yqind_libs::PointList;
using yqind_libs::RobotPose;

struct LodomBenchFrame {
    PointList points;  // robot frame, 720 beams' returns
    RobotPose odom;
    bool variety{false};
    std::vector<testkit::Vec2> kit_points;
    std::vector<algo::ScanWithStatic> scans;  // the filters' prepared input
    algo::MergeScan merge;
    bool prepared_variety{true};
    std::uint64_t stamp{0};
};

struct LodomBenchDrive {
    std::vector<testkit::Pose2> truth;
    std::vector<LodomBenchFrame> frames;
    double distance{0.0};
};

testkit::World const& lodomBenchWorld() {
    static testkit::World const world = testkit::World::testSite();
    return world;
}

LodomBenchDrive const& lodomBenchDrive() {
    static LodomBenchDrive const drive = [] {
        LodomBenchDrive d;
        d.truth = testkit::driveThrough({{3.0, 2.0}, {13.0, 2.0}, {13.0, 7.0}, {30.0, 7.0}}, 1.0 / 15.0, 0.1);
        testkit::OdometryErrors err;
        err.scale = 1.03;
        err.heading_drift_per_m = M_PI / 180.0;
        std::vector<testkit::Pose2> const odom = testkit::odometryFor(d.truth, err);
        testkit::LidarConfig lc;
        lc.beams = 720;
        testkit::SimLidar lidar(lodomBenchWorld(), lc);
        algo::LaserPreProcess pre{common::CommonLogFunctions{}};
        for (size_t i = 0; i < d.truth.size(); ++i) {
            if (i > 0) d.distance += std::hypot(d.truth[i].x - d.truth[i - 1].x, d.truth[i].y - d.truth[i - 1].y);
            LodomBenchFrame f;
            f.stamp = 1000 + 66 * i;
            f.kit_points = lidar.scan(d.truth[i], f.stamp).points_robot;
            for (auto const& p : f.kit_points) f.points.emplace_back(p.x, p.y);
            f.odom = RobotPose(odom[i].x, odom[i].y, odom[i].theta);
            double dir = 0.0;
            f.variety = yqind_libs::scanVariaty(f.points, dir, 10.0);
            auto set = std::make_shared<algo::MultiLaserItem>();
            set->timestamp = f.stamp;
            algo::LaserItem item;
            item.location = 1;
            item.timestamp = f.stamp;
            for (auto const& p : f.points) item.scan.emplace_back(p.x, p.y);
            item.intensity.assign(item.scan.size(), 100.0);
            set->lasers.push_back(item);
            algo::orientedpoint<double, double> const pose(f.odom.x, f.odom.y, f.odom.theta);
            algo::RobotState const state(pose, algo::RobotSpeed(), f.stamp);
            bool ok = false;
            algo::LaserPreProcessFrame const pf = algo::ProcessMultiLaser(&pre, ok, set, pose, state, false);
            f.scans = pf.scans_with_static;
            f.merge = pf.merge_scan;
            f.prepared_variety = pf.variety;
            d.frames.push_back(std::move(f));
        }
        return d;
    }();
    return drive;
}

// One side of the comparison: a fresh instance, fed frame by frame; returns the pose after the frame.
struct LodomBenchSide {
    std::function<void()> make;
    std::function<RobotPose(LodomBenchFrame const&)> feed;
    std::function<void()> drop;
};

struct LodomBenchFigures {
    double mean_ms{0.0};
    double p99_ms{0.0};
    double max_ms{0.0};
    double end_error_m{0.0};
    double heap_mb{0.0};
};

double lodomBenchHeapBytes() { return static_cast<double>(mallinfo2().uordblks); }

// Every frame after the first timed; the heap of the instance after the drive.
LodomBenchFigures lodomBenchRun(LodomBenchSide const& side) {
    LodomBenchDrive const& d = lodomBenchDrive();
    double const heap0 = lodomBenchHeapBytes();
    side.make();
    std::vector<double> ms;
    RobotPose last;
    RobotPose first;
    for (size_t i = 0; i < d.frames.size(); ++i) {
        auto const t0 = std::chrono::steady_clock::now();
        RobotPose const p = side.feed(d.frames[i]);
        auto const t1 = std::chrono::steady_clock::now();
        if (i == 0) first = p;
        if (i > 0) ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        last = p;
    }
    LodomBenchFigures f;
    f.heap_mb = (lodomBenchHeapBytes() - heap0) / (1024.0 * 1024.0);
    side.drop();
    std::sort(ms.begin(), ms.end());
    for (double v : ms) f.mean_ms += v / static_cast<double>(ms.size());
    f.p99_ms = ms[std::min(ms.size() - 1, static_cast<size_t>(std::ceil(0.99 * static_cast<double>(ms.size()))) - 1)];
    f.max_ms = ms.back();
    // The track from the first frame's pose against the truth from the first true pose.
    testkit::Pose2 const t = testkit::between(d.truth.front(), d.truth.back());
    testkit::Pose2 const e = testkit::between({first.x, first.y, first.theta}, {last.x, last.y, last.theta});
    f.end_error_m = std::hypot(e.x - t.x, e.y - t.y);
    return f;
}

std::unique_ptr<yqind_libs::LaserOdometry> g_lodom;
std::unique_ptr<algo::tagRobotLocalizationParams> g_filter_params;
std::unique_ptr<algo::shared::LaserOdom> g_filter;
std::unique_ptr<LodomBenchFrame> g_prev;
RobotPose g_icp_pose;

LodomBenchSide lodomBenchOurs(yqind_libs::LaserOdomProfile profile) {
    LodomBenchSide s;
    s.make = [profile] { g_lodom = std::make_unique<yqind_libs::LaserOdometry>("bench", profile); };
    s.feed = [](LodomBenchFrame const& f) {
        g_lodom->setLaserFrame(f.points, f.odom, f.variety, std::to_string(f.stamp));
        return g_lodom->cur_frame_.odom_pose;
    };
    s.drop = [] { g_lodom.reset(); };
    return s;
}

LodomBenchSide lodomBenchFilters() {
    LodomBenchSide s;
    s.make = [] {
        g_filter_params = std::make_unique<algo::tagRobotLocalizationParams>();
        testkit::fillLaserTestParams(*g_filter_params);
        g_filter = std::make_unique<algo::shared::LaserOdom>(common::CommonLogFunctions{});
        g_filter->SetParams(g_filter_params.get());
    };
    s.feed = [](LodomBenchFrame const& f) {
        algo::orientedpoint<double, double> const pose(f.odom.x, f.odom.y, f.odom.theta);
        g_filter->SetLaserFrame(f.prepared_variety, f.scans, f.merge,
                                algo::RobotState(pose, algo::RobotSpeed(), f.stamp), std::to_string(f.stamp), false);
        auto const& p = g_filter->cur_pose_;
        return RobotPose(p.x, p.y, p.theta);
    };
    s.drop = [] {
        g_filter.reset();
        g_filter_params.reset();
    };
    return s;
}

// Scan to scan: the previous scan is the reference (its normals fitted by the library's ICP face, outside
// the timing would flatter PCL, so inside), the odometry increment the start.
LodomBenchSide lodomBenchPclScanToScan() {
    LodomBenchSide s;
    s.make = [] {
        g_prev.reset();
        g_icp_pose = RobotPose();
    };
    s.feed = [](LodomBenchFrame const& f) {
        if (!g_prev) {
            g_prev = std::make_unique<LodomBenchFrame>(f);
            g_icp_pose = f.odom;
            return g_icp_pose;
        }
        yqind_libs::SimpleIcp normals;
        normals.build(g_prev->points, 1);
        std::vector<testkit::Vec2> kit_normals;
        for (auto const& n : normals.getNormals()) kit_normals.push_back({n.x, n.y});
        testkit::PclPlaneIcp icp(g_prev->kit_points, kit_normals);
        RobotPose const d = yqind_libs::absoluteDifference(f.odom, g_prev->odom);
        testkit::Pose2 const m = icp.fit(f.kit_points, {d.x, d.y, d.theta});
        g_icp_pose = yqind_libs::absoluteSum(g_icp_pose, RobotPose(m.x, m.y, m.theta));
        *g_prev = f;
        return g_icp_pose;
    };
    s.drop = [] { g_prev.reset(); };
    return s;
}

void lodomBenchReport(benchmark::State& state, LodomBenchSide const& side) {
    LodomBenchFigures f;
    for (auto _ : state) f = lodomBenchRun(side);
    state.counters["frame_mean_ms"] = f.mean_ms;
    state.counters["frame_p99_ms"] = f.p99_ms;
    state.counters["frame_max_ms"] = f.max_ms;
    state.counters["end_error_cm"] = 100.0 * f.end_error_m;
    state.counters["heap_MB"] = f.heap_mb;
    state.counters["frames"] = static_cast<double>(lodomBenchDrive().frames.size());
}

void BM_LaserOdometry(benchmark::State& s) { lodomBenchReport(s, lodomBenchOurs(kLodomBenchProfile)); }
void BM_FiltersLaserOdom(benchmark::State& s) { lodomBenchReport(s, lodomBenchFilters()); }
void BM_PclPlaneIcpScanToScan(benchmark::State& s) { lodomBenchReport(s, lodomBenchPclScanToScan()); }

BENCHMARK(BM_LaserOdometry)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FiltersLaserOdom)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PclPlaneIcpScanToScan)->Iterations(1)->Unit(benchmark::kMillisecond);

void lodomBenchSummary() {
    LodomBenchDrive const& d = lodomBenchDrive();
    struct Named {
        char const* name;
        LodomBenchFigures f;
    };
    std::vector<Named> const all = {
        {kLodomBenchName, lodomBenchRun(lodomBenchOurs(kLodomBenchProfile))},
        {"filters' LaserOdom", lodomBenchRun(lodomBenchFilters())},
        {"PCL point-to-plane ICP, scan to scan", lodomBenchRun(lodomBenchPclScanToScan())},
    };
    std::printf("\nLaser odometry per 720-beam frame, %zu frames over %.1f m (one core):\n", d.frames.size(),
                d.distance);
    for (auto const& n : all) {
        std::printf("  %-38s mean %6.2f ms, p99 %6.2f ms, max %6.2f ms; end error %5.1f cm; heap %6.2f MB\n", n.name,
                    n.f.mean_ms, n.f.p99_ms, n.f.max_ms, 100.0 * n.f.end_error_m, n.f.heap_mb);
    }
    for (size_t other : {size_t(1), size_t(2)}) {
        std::printf("  %s / %s: mean %.2f x, p99 %.2f x\n", all[0].name, all[other].name,
                    all[0].f.mean_ms / all[other].f.mean_ms, all[0].f.p99_ms / all[other].f.p99_ms);
    }
#if YQ_LODOM_BENCH_DRIVER_BUILD
    std::printf("  p99 %.2f ms against the 40 ms between the scans of a 25 Hz lidar (%.0f %%)\n", all[0].f.p99_ms,
                100.0 * all[0].f.p99_ms / 40.0);
#endif
}

}  // namespace

int main(int argc, char** argv) {
#if YQ_BENCH_OPENMP
    // One thread for PCL's OpenMP loops: every side is measured on one core.
    omp_set_num_threads(1);
#endif
#if YQ_LODOM_BENCH_DRIVER_BUILD
    yqind_libs::setConsoleSilent(true);
#endif
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    lodomBenchSummary();
    return 0;
}
