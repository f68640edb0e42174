// The whole per-frame chain (pre-processing, laser odometry, Monte-Carlo localization) on the real
// CARMEN logs under the honest sparse protocol of the test kit, beside two plain trackers doing the same
// job on the same map points, scans and odometry: the foundation's point-to-point ICP and PCL's
// IterativeClosestPoint (both from the previous pose moved by the odometry, inliers within 0.5 m, at
// most 20 iterations). Each iteration runs a whole log; the counters give the per-frame mean and 99th
// percentile in milliseconds of CPU time and the position errors in centimetres. Run it on one core (taskset -c 0).
// Needs the logs (../shared/data/carmen or YQ_CARMEN_DIR).
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "kit/carmen_log.h"
#include "kit/carmen_protocol.h"
#include "kit/icp_tracker.h"
#include "kit/pcl_bench_peers.h"
#include "kit/test_paths.h"
#include "loc_driver.h"

namespace {

struct LogData {
    testkit::CarmenLog log;
    testkit::SparseRun run;
    testkit::ReferenceMap map;
};

// A log with its sparse run and the reference map of its map scans.
LogData withRunAndMap(testkit::CarmenLog log) {
    LogData d;
    d.log = std::move(log);
    d.run = testkit::makeSparseRun(d.log);
    d.map = testkit::buildReferenceMapWithPoints(d.run.map_log, 0.05, 2, 0.1);
    return d;
}

// The three logs, loaded once; empty when the folder is absent.
std::vector<LogData> const& logs() {
    static std::vector<LogData> const all = [] {
        std::vector<LogData> out;
        for (auto const& path : testkit::carmenLogFiles()) {
            testkit::CarmenLog log;
            if (testkit::loadCarmenLog(path, log)) out.push_back(withRunAndMap(std::move(log)));
        }
        return out;
    }();
    return all;
}

// Per-frame times are CPU time of the calling thread, as the chain's (loc_driver): every tracker runs on
// one thread, and a shared core's other work stays out of the figures.
struct Clock {
    using time_point = double;
    static double now() {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
    }
};
double msSince(Clock::time_point t0) { return Clock::now() - t0; }

void report(benchmark::State& state, LogData const& d, std::vector<double> frame_ms, testkit::RunErrors const& e) {
    double sum = 0;
    for (double v : frame_ms) sum += v;
    std::sort(frame_ms.begin(), frame_ms.end());
    auto const p = testkit::errorFigures(e.position);
    state.SetLabel(d.log.name);
    state.counters["frames"] = static_cast<double>(frame_ms.size());
    state.counters["mean_ms"] = frame_ms.empty() ? 0.0 : sum / static_cast<double>(frame_ms.size());
    state.counters["p99_ms"] = frame_ms.empty() ? 0.0 : frame_ms[std::min(frame_ms.size() - 1, frame_ms.size() * 99 / 100)];
    state.counters["median_cm"] = p.median * 100;
    state.counters["p95_cm"] = p.p95 * 100;
    state.counters["max_cm"] = p.max * 100;
}

LogData const* logOf(benchmark::State& state) {
    auto const& all = logs();
    if (static_cast<size_t>(state.range(0)) >= all.size()) {
        state.SkipWithError("no CARMEN logs at ../shared/data/carmen (or YQ_CARMEN_DIR)");
        return nullptr;
    }
    return &all[static_cast<size_t>(state.range(0))];
}

}  // namespace

// The whole chain as its owner drives it; "polished" with its defaults, "map_polish" on: every tracked
// pose fitted again on the map points (the first polish of a run builds the map points' ICP and is
// counted in its frame); "plain" with "map_polish" false.
static void BM_SparseChain(benchmark::State& state, bool polish) {
    LogData const* d = logOf(state);
    if (!d) return;
    std::vector<double> frame_ms;
    testkit::RunErrors e;
    for (auto _ : state) {
        frame_ms.clear();
        e = loctest::runSparseLocalization(d->log, d->run, &frame_ms, !polish);
    }
    report(state, *d, frame_ms, e);
}
BENCHMARK_CAPTURE(BM_SparseChain, plain, false)->DenseRange(0, 2)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SparseChain, polished, true)->DenseRange(0, 2)->Iterations(2)->Unit(benchmark::kMillisecond);

static void BM_SparsePlainIcp(benchmark::State& state) {
    LogData const* d = logOf(state);
    if (!d) return;
    std::vector<double> frame_ms;
    testkit::RunErrors e;
    for (auto _ : state) {
        frame_ms.clear();
        e = testkit::RunErrors();
        testkit::IcpTracker tracker(d->map.points);
        for (size_t k = 0; k < d->run.run.size(); ++k) {
            auto const& scan = d->log.scans[d->run.run[k]];
            auto const t0 = Clock::now();
            testkit::Pose2 const p = tracker.step(d->run.odom[k], scan.points, d->run.odom.front());
            frame_ms.push_back(msSince(t0));
            e.add(p, scan.pose);
        }
    }
    report(state, *d, frame_ms, e);
}
BENCHMARK(BM_SparsePlainIcp)->DenseRange(0, 2)->Iterations(2)->Unit(benchmark::kMillisecond);

static void BM_SparsePclIcp(benchmark::State& state) {
    LogData const* d = logOf(state);
    if (!d) return;
    std::vector<double> frame_ms;
    testkit::RunErrors e;
    for (auto _ : state) {
        frame_ms.clear();
        e = testkit::RunErrors();
        // PCL's ICP on the map's cloud (its k-d tree is built once, at the first frame, as the tracker's):
        // pairing within 0.5 m, at most 20 iterations, transformation epsilon 1e-12.
        testkit::PclIcpSettings settings;
        settings.maxIterations = 20;
        settings.maxCorrespondenceDistance = 0.5;
        settings.transformationEpsilon = 1e-12;
        testkit::PclIcpTracker icp(d->map.points, settings);
        testkit::Pose2 pose = d->run.odom.front(), last_odom = d->run.odom.front();
        for (size_t k = 0; k < d->run.run.size(); ++k) {
            auto const& scan = d->log.scans[d->run.run[k]];
            auto const t0 = Clock::now();
            testkit::Pose2 const guess = testkit::compose(pose, testkit::between(last_odom, d->run.odom[k]));
            pose = icp.align(scan.points, guess);  // the scan's cloud is built in the call
            last_odom = d->run.odom[k];
            frame_ms.push_back(msSince(t0));
            e.add(pose, scan.pose);
        }
    }
    report(state, *d, frame_ms, e);
}
BENCHMARK(BM_SparsePclIcp)->DenseRange(0, 2)->Iterations(2)->Unit(benchmark::kMillisecond);

namespace {

// The two harder sites (../shared/data/carmen-sites: the outdoor campus, stamps repaired to the previous
// plus 1 s, and the wide hall), loaded once; empty when the folder is absent.
std::vector<LogData> const& siteLogs() {
    static std::vector<LogData> const all = [] {
        std::vector<LogData> out;
        for (testkit::CarmenSite& site : testkit::loadCarmenSites()) out.push_back(withRunAndMap(std::move(site.log)));
        return out;
    }();
    return all;
}

}  // namespace

// The whole chain with its defaults on the two sites (0, 1) and the three indoor logs (2 to 4) at the maps'
// full size: per-frame mean, 99th percentile and worst frame (CPU time of the thread), beside the frame states
// counted after each frame (global localization, laser-odometry tracking, pose tracking, blind tracking, and the
// frames on which the recovery search weighed offsets). The lidar frame period these logs stand for is 90 ms.
static void BM_SiteChain(benchmark::State& state) {
    size_t const k = static_cast<size_t>(state.range(0));
    auto const& sites = siteLogs();
    auto const& indoor = logs();
    LogData const* chosen =
        k < 2 ? (k < sites.size() ? &sites[k] : nullptr) : (k - 2 < indoor.size() ? &indoor[k - 2] : nullptr);
    if (!chosen) {
        state.SkipWithError(k < 2 ? "no site logs at ../shared/data/carmen-sites"
                                  : "no CARMEN logs at ../shared/data/carmen (or YQ_CARMEN_DIR)");
        return;
    }
    LogData const& d = *chosen;
    std::vector<double> frame_ms;
    testkit::RunErrors e;
    double counts[5] = {0, 0, 0, 0, 0};
    double recovering = 0;
    for (auto _ : state) {
        frame_ms.clear();
        for (double& c : counts) c = 0;
        recovering = 0;
        loctest::SparseLocalizationSteps steps(d.log, d.run, d.map);
        while (!steps.done()) {
            frame_ms.push_back(steps.step());
            auto const& f = steps.filter();
            int const s = static_cast<int>(f.cur_state_);
            if (s >= 0 && s < 5) ++counts[s];
            if (f.recovery_frame_lookups_ > 0) ++recovering;
        }
        e = steps.errors();
    }
    report(state, d, frame_ms, e);
    state.counters["worst_ms"] = frame_ms.empty() ? 0.0 : *std::max_element(frame_ms.begin(), frame_ms.end());
    state.counters["global"] = counts[0];
    state.counters["laser_odom"] = counts[1];
    state.counters["pose_tracking"] = counts[2];
    state.counters["blind"] = counts[3];
    state.counters["recovering"] = recovering;
    state.counters["over_30cm"] = e.framesOver();
}
BENCHMARK(BM_SiteChain)->DenseRange(0, 4)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
