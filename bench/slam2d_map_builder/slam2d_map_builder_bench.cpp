// The whole mapping engine, with the mapping module's parameters:
//  - CPU per scan on the longest dev log (intel, every scan, the replay's odometry noise): scan by scan,
//    each worked off before the next is given, the process's CPU time per scan (mean over the whole run
//    with Finish, and the 99th percentile of the per-scan figures, where the pose graph's background
//    work lands on the scan it runs beside) and nodes per CPU second; run on one core
//    (taskset -c N) for the figure the aim of 10 ms a scan is about;
//  - the intel log (910 scans over 2,651 s) through a map builder, Finish and export included: the
//    factor by which it runs faster than the log was recorded, and the peak memory per 1,000 nodes;
//  - every real log of both folders with the settings the mapping module ships: CPU per scan, nodes,
//    the real-time factor and the map's errors (BM_RealLogShipped), and intel driven three times over
//    as one drive, for a long run's growth (BM_RealLogShippedThreeTimesOver);
//  - Finish (final searches, pruning, final optimisation, export) against the node count, on the
//    synthetic loop drive cut to 100, 200 and 400 nodes.
// No installed library does this job, so the reference is the recording's own duration. Run it on one
// core (taskset -c 0) for the figure the mapping module must meet there.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "kit/carmen_log.h"
#include "kit/mapping_feed.h"
#include "kit/test_paths.h"
#include "yqSpool/MappingParams.h"
#include "yqSpool/slam2d/map_builder.h"
#include "yqSpool/slam2d/mapping_run.h"
#include "yqSpool/slam2d/motion_filter.h"

namespace {

void Quiet(slam2d::LogLevel, std::string const&) {}

double PeakRssMb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

// Runs the feed through a builder; returns the seconds of the whole run and of Finish alone.
void RunFeed(testkit::MappingFeed const& feed, double* total, double* finish, size_t* nodes) {
    testkit::TempDir dir;
    slam2d::ExportPaths const paths{dir.file("log/"), dir.file("data/"), dir.file("pose_raw.txt")};
    slam2d::MotionFilter::ResetStaticsForTesting();
    auto const start = std::chrono::steady_clock::now();
    slam2d::MapBuilder builder(Spool::MappingParams(), &Quiet, paths);
    slam2dtest::FeedBuilder(feed, builder);
    while (builder.num_processed_scans() < builder.num_received_scans()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    auto const fed = std::chrono::steady_clock::now();
    builder.Finish("bench", false);
    auto const done = std::chrono::steady_clock::now();
    *nodes = builder.pose_graph().GetTrajectoryNodes().size();
    *total = std::chrono::duration<double>(done - start).count();
    *finish = std::chrono::duration<double>(done - fed).count();
}

double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

bool LoadIntelFeed(testkit::MappingFeed* feed, double* recorded) {
    std::string intel;
    for (auto const& f : testkit::carmenLogFiles()) {
        if (f.find("intel") != std::string::npos) intel = f;
    }
    testkit::CarmenLog log;
    std::string error;
    if (intel.empty() || !testkit::loadCarmenLog(intel, log, &error)) return false;
    testkit::OdometryErrors const errors = testkit::mappingOdometryErrors();
    *feed = testkit::carmenFeed(log, errors);
    *recorded = log.scans.back().timestamp - log.scans.front().timestamp;
    return true;
}

void BM_IntelCpuPerScan(benchmark::State& state) {
    testkit::MappingFeed feed;
    double recorded = 0;
    if (!LoadIntelFeed(&feed, &recorded)) {
        state.SkipWithError("intel log not found (../shared/data/carmen or YQ_CARMEN_DIR)");
        return;
    }
    std::vector<double> per_scan;
    double total_cpu = 0, finish_cpu = 0;
    size_t nodes = 0;
    for (auto _ : state) {
        testkit::TempDir dir;
        slam2d::ExportPaths const paths{dir.file("log/"), dir.file("data/"), dir.file("pose_raw.txt")};
        slam2d::MotionFilter::ResetStaticsForTesting();
        per_scan.clear();
        double const start = ProcessCpuSeconds();
        slam2d::MapBuilder builder(Spool::MappingParams(), &Quiet, paths);
        for (size_t i = 0; i < feed.scans.size(); ++i) {
            double const before = ProcessCpuSeconds();
            builder.AddSensorData(slam2dtest::ToOdometry(feed.odometry[i]));
            builder.AddSensorData(slam2dtest::ToScan(feed.scans[i]));
            while (builder.num_processed_scans() < builder.num_received_scans()) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            per_scan.push_back(ProcessCpuSeconds() - before);
        }
        double const fed = ProcessCpuSeconds();
        builder.Finish("bench", false);
        double const done = ProcessCpuSeconds();
        nodes = builder.pose_graph().GetTrajectoryNodes().size();
        total_cpu = done - start;
        finish_cpu = done - fed;
        state.SetIterationTime(total_cpu);
    }
    std::vector<double> sorted = per_scan;
    std::sort(sorted.begin(), sorted.end());
    double const p99 = sorted.empty() ? 0.0 : sorted[std::min(sorted.size() - 1, sorted.size() * 99 / 100)];
    double const mean_ms = 1000.0 * total_cpu / static_cast<double>(feed.scans.size());
    state.counters["scans"] = static_cast<double>(feed.scans.size());
    state.counters["nodes"] = static_cast<double>(nodes);
    state.counters["cpu_ms_per_scan_mean"] = mean_ms;
    state.counters["cpu_ms_per_scan_p99"] = 1000.0 * p99;
    state.counters["finish_cpu_s"] = finish_cpu;
    state.counters["nodes_per_cpu_s"] = static_cast<double>(nodes) / total_cpu;
    std::printf(
        "intel, %zu scans, %zu nodes: CPU %.1f s (Finish %.1f s): %.1f ms a scan mean (aim: at most 10), p99 of "
        "the per-scan figures %.1f ms; %.1f nodes per CPU second\n",
        feed.scans.size(), nodes, total_cpu, finish_cpu, mean_ms, 1000.0 * p99, static_cast<double>(nodes) / total_cpu);
}
BENCHMARK(BM_IntelCpuPerScan)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_IntelThroughMapBuilder(benchmark::State& state) {
    std::string intel;
    for (auto const& f : testkit::carmenLogFiles()) {
        if (f.find("intel") != std::string::npos) intel = f;
    }
    testkit::CarmenLog log;
    std::string error;
    if (intel.empty() || !testkit::loadCarmenLog(intel, log, &error)) {
        state.SkipWithError("intel log not found (../shared/data/carmen or YQ_CARMEN_DIR)");
        return;
    }
    testkit::OdometryErrors errors;
    errors.scale = 1.01;
    errors.heading_drift_per_m = 0.2 * M_PI / 180.0;
    errors.sigma_dist_per_m = 0.01;
    errors.sigma_angle_per_m = 0.005;
    errors.seed = 23;
    testkit::MappingFeed const feed = testkit::carmenFeed(log, errors);
    double const recorded = log.scans.back().timestamp - log.scans.front().timestamp;
    double const rss_before = PeakRssMb();
    double total = 0, finish = 0;
    size_t nodes = 0;
    for (auto _ : state) {
        RunFeed(feed, &total, &finish, &nodes);
        state.SetIterationTime(total);
    }
    double const rss_after = PeakRssMb();
    state.counters["nodes"] = static_cast<double>(nodes);
    state.counters["recorded_s"] = recorded;
    state.counters["finish_s"] = finish;
    state.counters["faster_than_recorded"] = recorded / total;
    state.counters["peak_MB_per_1000_nodes"] = (rss_after - rss_before) / (nodes / 1000.0);
    std::printf(
        "intel: %zu nodes, run %.1f s (Finish %.1f s) for %.0f s recorded: %.1f times faster; peak memory "
        "+%.0f MB (%.0f MB per 1,000 nodes)\n",
        nodes, total, finish, recorded, recorded / total, rss_after - rss_before,
        (rss_after - rss_before) / (nodes / 1000.0));
}
BENCHMARK(BM_IntelThroughMapBuilder)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// Every real log in the two folders, every scan, with the settings the mapping module ships (the
// sparse-site settings and the odometry scale calibration, both on; SLAM2D_OLD_VALUES=1 in the
// environment maps with both off instead, for the figures before them): the process's CPU per scan
// (Finish included), the nodes, and the factor by which the run is faster than the log was recorded.
// The campus log carries no stamps (all 0), so its duration is not known. Its factor is taken against
// the time line the real-log tests give a log without stamps (the previous stamp plus 1 s, as
// testkit::repairCarmenStamps; the logs' stamped scans lie 1 to 4 s apart), and printed beside the
// factor against the engine's own repair (one scan period, 100 ms, a scan). The latter is far
// stricter than the recording: its scans lie 0.87 m apart on average (1,754 m in 2,007 steps), so a
// scan every 100 ms would be a drive at 8.7 m/s. The aligned error and the 10 m relative error (median and p95)
// are printed beside the cost. SLAM2D_NO_REVISIT_REUSE=1 has the revisit search search every pair
// again in each pass (the same maps as before it reused earlier passes' outcomes). Run it on one core
// (taskset -c N).
bool LoadNamedLog(benchmark::State& state, bool site, char const* name, testkit::CarmenLog& log) {
    std::string file;
    for (auto const& f : site ? testkit::carmenSiteLogFiles() : testkit::carmenLogFiles()) {
        if (f.find(name) != std::string::npos) file = f;
    }
    std::string error;
    if (file.empty() || !testkit::loadCarmenLog(file, log, &error)) {
        state.SkipWithError("log not found (../shared/data/carmen or carmen-sites)");
        return false;
    }
    return true;
}

void RunShipped(benchmark::State& state, testkit::CarmenLog const& log) {
    testkit::MappingFeed const feed = testkit::carmenFeed(log, testkit::mappingOdometryErrors());
    bool const old_values = std::getenv("SLAM2D_OLD_VALUES") != nullptr;
    slam2d::MapBuilderParams params = Spool::MappingParams();
    Spool::SetSparseSite(params, !old_values);
    Spool::SetOdometryScaleCalibration(params, !old_values);
    if (std::getenv("SLAM2D_NO_REVISIT_REUSE") != nullptr) {
        params.pose_graph_params.revisit_search.max_reuse_translation = 0.0;
        params.pose_graph_params.revisit_search.max_reuse_angle = 0.0;
    }
    bool const stamped = testkit::carmenHasStamps(log);
    double recorded = log.scans.back().timestamp - log.scans.front().timestamp;
    if (!stamped) {
        testkit::CarmenLog timed = log;
        testkit::repairCarmenStamps(timed);
        recorded = timed.scans.back().timestamp - timed.scans.front().timestamp;
    }
    double const at_scan_period = 1e-3 * static_cast<double>(params.scan_period_ms * (log.scans.size() - 1));
    double cpu = 0;
    size_t nodes = 0;
    slam2dtest::RunPoses poses;
    for (auto _ : state) {
        testkit::TempDir dir;
        slam2d::ExportPaths const paths{dir.file("log/"), dir.file("data/"), dir.file("pose_raw.txt")};
        slam2d::MotionFilter::ResetStaticsForTesting();
        double const start = ProcessCpuSeconds();
        slam2d::MapBuilder builder(params, &Quiet, paths);
        slam2dtest::FeedBuilder(feed, builder);
        builder.Finish("bench", false);
        cpu = ProcessCpuSeconds() - start;
        nodes = builder.pose_graph().GetTrajectoryNodes().size();
        poses = slam2dtest::CollectPoses(feed, builder.pose_graph(), params.scan_period_ms);
        state.SetIterationTime(cpu);
    }
    auto const aligned = testkit::absoluteTrajectoryError(poses.truth, poses.estimate).translation;
    auto const relative = testkit::relativePoseErrors(poses.truth, poses.estimate, 10.0).translation;
    double const ate = aligned.median;
    double const ten_m = relative.median;
    double const ms_per_scan = 1000.0 * cpu / static_cast<double>(feed.scans.size());
    state.counters["scans"] = static_cast<double>(feed.scans.size());
    state.counters["nodes"] = static_cast<double>(nodes);
    state.counters["cpu_ms_per_scan"] = ms_per_scan;
    state.counters["real_time_factor"] = recorded / cpu;
    if (!stamped) state.counters["real_time_factor_at_scan_period"] = at_scan_period / cpu;
    state.counters["ate_median_cm"] = 100 * ate;
    state.counters["rel_10m_median_cm"] = 100 * ten_m;
    char beside[64] = "";
    if (!stamped) std::snprintf(beside, sizeof beside, " (%.1f times at one scan period a scan)", at_scan_period / cpu);
    std::printf(
        "%s (%s), %zu scans, %zu nodes: CPU %.1f s, %.1f ms a scan; %.0f s %s: %.1f times real time%s; ATE median "
        "%.1f cm (p95 %.1f), 10 m median %.1f cm (p95 %.1f)\n",
        log.name.c_str(), old_values ? "old values" : "shipped settings", feed.scans.size(), nodes, cpu, ms_per_scan,
        recorded, stamped ? "recorded" : "at 1 s a scan (no stamps)", recorded / cpu, beside, 100 * ate,
        100 * aligned.p95, 100 * ten_m, 100 * relative.p95);
}

void BM_RealLogShipped(benchmark::State& state, bool site, char const* name) {
    testkit::CarmenLog log;
    if (LoadNamedLog(state, site, name, log)) RunShipped(state, log);
}
BENCHMARK_CAPTURE(BM_RealLogShipped, aces, false, "aces")->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_RealLogShipped, freiburg_101, false, "freiburg-101")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_RealLogShipped, intel, false, "intel")->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_RealLogShipped, acapulco, true, "acapulco")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_RealLogShipped, freiburg_campus, true, "freiburg-campus")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// A long drive built from a dev log: the log forward, then backward along the same path (the scans in
// reverse order, the robot reversing), then forward again, as one drive on one time line (the gaps
// between scans as logged). Every place is passed three times, so the pose graph and the searches grow
// as on a long run through one building, which is what the cost per scan depends on.
testkit::CarmenLog ThreeTimesOver(testkit::CarmenLog const& once) {
    testkit::CarmenLog drive;
    drive.name = once.name + " three times over";
    std::vector<testkit::CarmenScan> const& scans = once.scans;
    double stamp = scans.front().timestamp;
    auto append = [&](size_t from, size_t to) {
        drive.scans.push_back(scans[to]);
        stamp += std::abs(scans[to].timestamp - scans[from].timestamp);
        drive.scans.back().timestamp = stamp;
    };
    drive.scans.push_back(scans.front());
    for (size_t i = 1; i < scans.size(); ++i) append(i - 1, i);
    for (size_t i = scans.size() - 1; i > 0; --i) append(i, i - 1);
    for (size_t i = 1; i < scans.size(); ++i) append(i - 1, i);
    return drive;
}

void BM_RealLogShippedThreeTimesOver(benchmark::State& state, char const* name) {
    testkit::CarmenLog log;
    if (LoadNamedLog(state, false, name, log)) RunShipped(state, ThreeTimesOver(log));
}
BENCHMARK_CAPTURE(BM_RealLogShippedThreeTimesOver, intel, "intel")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

void BM_FinishAgainstNodes(benchmark::State& state) {
    testkit::MappingFeed feed =
        testkit::simulateMappingDrive(testkit::mappingLoopWorld(), testkit::mappingLoopWaypoints(1));
    // About one node per 0.2 m: cut the drive where the wanted node count is reached.
    size_t const wanted = static_cast<size_t>(state.range(0));
    size_t const scans = std::min(feed.scans.size(), wanted * feed.scans.size() / 410);
    feed.scans.resize(scans);
    double total = 0, finish = 0;
    size_t nodes = 0;
    for (auto _ : state) {
        RunFeed(feed, &total, &finish, &nodes);
        state.SetIterationTime(finish);
    }
    state.counters["nodes"] = static_cast<double>(nodes);
    state.counters["finish_ms_per_node"] = 1000.0 * finish / std::max<size_t>(nodes, 1);
}
BENCHMARK(BM_FinishAgainstNodes)
    ->Arg(100)
    ->Arg(200)
    ->Arg(400)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
