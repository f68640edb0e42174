// The whole mapping engine, with the mapping module's parameters:
//  - the intel log (910 scans over 2,651 s) through a map builder, Finish and export included: the
//    factor by which it runs faster than the log was recorded, and the peak memory per 1,000 nodes;
//  - Finish (final searches, pruning, final optimisation, export) against the node count, on the
//    synthetic loop drive cut to 100, 200 and 400 nodes.
// No installed library does this job, so the reference is the recording's own duration. Run it on one
// core (taskset -c 0) for the figure the mapping module must meet there.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>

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
