// MclLargeMap: whether the per-frame cost of the localization depends on the size of its map. The whole
// per-frame chain (pre-processing, laser odometry, Monte-Carlo localization) runs each real CARMEN log
// under the honest sparse protocol of the test kit twice: on the log's own reference map, and on that
// map placed in a site of ten times its points (nine more copies of it, each farther from the others
// than the lidar reaches, so the scans never see them; the run's copy keeps its place). The counters
// give the per-frame mean and 99th percentile in milliseconds of CPU time beside the 90 ms frame period,
// the map's points and cells, and the position errors in centimetres (the same on both maps when
// nothing but the cost changes). BM_MclLargeMap runs one map at a time, whole runs in a row;
// BM_MclLargeMapPaired runs both maps in turns frame by frame, which gives the ratio of the two under the
// same load (each frame then also finds the caches as the other map's frame left them, so its means lie
// a little above BM_MclLargeMap's). Run it on one core (taskset -c 2). Needs the logs
// (../shared/data/carmen or YQ_CARMEN_DIR).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kit/carmen_log.h"
#include "kit/carmen_protocol.h"
#include "kit/test_paths.h"
#include "loc_driver.h"

namespace {

constexpr double kFramePeriodMs = 90.0;

struct LargeMapLog {
    testkit::CarmenLog log;
    testkit::SparseRun run;
    testkit::ReferenceMap own;
    testkit::ReferenceMap site;  // own in a site of ten times its points
};

// The farthest point of any scan of the log, metres.
double farthestReturn(testkit::CarmenLog const& log) {
    double far = 0.0;
    for (auto const& s : log.scans)
        for (auto const& p : s.points) far = std::max(far, std::hypot(p.x, p.y));
    return far;
}

// `copies` copies of the map in rows of four, each slot the map's extent plus `gap` metres; the first
// slot holds the map where it is, the others lie beyond its top right corner's reach.
testkit::ReferenceMap tiledSite(testkit::ReferenceMap const& own, int copies, double gap) {
    testkit::OccupancyGrid const& g = own.grid;
    int const gap_cells = static_cast<int>(std::ceil(gap / g.resolution));
    int const slot_w = g.width + gap_cells, slot_h = g.height + gap_cells;
    int const per_row = 4, rows = (copies + per_row - 1) / per_row;
    testkit::ReferenceMap site;
    site.grid.origin_x = g.origin_x;
    site.grid.origin_y = g.origin_y;
    site.grid.resolution = g.resolution;
    site.grid.width = per_row * slot_w;
    site.grid.height = rows * slot_h;
    site.grid.cells.assign(static_cast<size_t>(site.grid.height), std::vector<uint8_t>(site.grid.width, 0));
    site.points.reserve(own.points.size() * static_cast<size_t>(copies));
    for (int k = 0; k < copies; ++k) {
        int const c0 = (k % per_row) * slot_w, r0 = (k / per_row) * slot_h;
        for (int r = 0; r < g.height; ++r)
            std::copy(g.cells[r].begin(), g.cells[r].end(), site.grid.cells[r0 + r].begin() + c0);
        double const dx = c0 * g.resolution, dy = r0 * g.resolution;
        for (auto const& p : own.points) site.points.push_back(testkit::Vec2{p.x + dx, p.y + dy});
    }
    return site;
}

// The three logs with both maps, built once; empty when the folder is absent.
std::vector<LargeMapLog> const& logs() {
    static std::vector<LargeMapLog> const all = [] {
        std::vector<LargeMapLog> out;
        for (auto const& path : testkit::carmenLogFiles()) {
            LargeMapLog d;
            if (!testkit::loadCarmenLog(path, d.log)) continue;
            d.run = testkit::makeSparseRun(d.log);
            d.own = testkit::buildReferenceMapWithPoints(d.run.map_log, 0.05, 2, 0.1);
            d.site = tiledSite(d.own, 10, farthestReturn(d.log) + 5.0);
            out.push_back(std::move(d));
        }
        return out;
    }();
    return all;
}

void BM_MclLargeMap(benchmark::State& state, bool in_site) {
    auto const& all = logs();
    if (static_cast<size_t>(state.range(0)) >= all.size()) {
        state.SkipWithError("no CARMEN logs at ../shared/data/carmen (or YQ_CARMEN_DIR)");
        return;
    }
    LargeMapLog const& d = all[static_cast<size_t>(state.range(0))];
    testkit::ReferenceMap const& map = in_site ? d.site : d.own;
    std::vector<double> frame_ms;
    testkit::RunErrors e;
    for (auto _ : state) {
        frame_ms.clear();
        e = loctest::runSparseLocalization(d.log, d.run, map, &frame_ms);
    }
    double sum = 0;
    for (double v : frame_ms) sum += v;
    std::sort(frame_ms.begin(), frame_ms.end());
    auto const p = testkit::errorFigures(e.position);
    state.SetLabel(d.log.name + (in_site ? " in a site of 10x the points" : " on its own map"));
    state.counters["frames"] = static_cast<double>(frame_ms.size());
    state.counters["map_points"] = static_cast<double>(map.points.size());
    state.counters["map_cells"] = static_cast<double>(map.grid.width) * map.grid.height;
    state.counters["mean_ms"] = frame_ms.empty() ? 0.0 : sum / static_cast<double>(frame_ms.size());
    state.counters["p99_ms"] =
        frame_ms.empty() ? 0.0 : frame_ms[std::min(frame_ms.size() - 1, frame_ms.size() * 99 / 100)];
    state.counters["period_ms"] = kFramePeriodMs;
    state.counters["median_cm"] = p.median * 100;
    state.counters["p95_cm"] = p.p95 * 100;
    state.counters["max_cm"] = p.max * 100;
}

// Mean of the per-frame medians over runs (each frame's cost with the other work of a shared machine
// mostly filtered out), and their 99th percentile.
struct FrameCost {
    double mean_ms{0.0};
    double p99_ms{0.0};
};

FrameCost frameCost(std::vector<std::vector<double>> const& runs) {
    FrameCost out;
    if (runs.empty() || runs.front().empty()) return out;
    size_t const frames = runs.front().size();
    std::vector<double> medians;
    medians.reserve(frames);
    for (size_t k = 0; k < frames; ++k) {
        std::vector<double> v;
        for (auto const& r : runs)
            if (k < r.size()) v.push_back(r[k]);
        std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
        medians.push_back(v[v.size() / 2]);
    }
    double sum = 0;
    for (double m : medians) sum += m;
    out.mean_ms = sum / static_cast<double>(frames);
    std::sort(medians.begin(), medians.end());
    out.p99_ms = medians[std::min(frames - 1, frames * 99 / 100)];
    return out;
}

// Both maps of one log in turns frame by frame (the map that goes first alternates), so that whatever
// else the machine runs falls on both alike: per-frame mean and 99th percentile on each map and the ratio
// of the means (site over own).
void BM_MclLargeMapPaired(benchmark::State& state) {
    auto const& all = logs();
    if (static_cast<size_t>(state.range(0)) >= all.size()) {
        state.SkipWithError("no CARMEN logs at ../shared/data/carmen (or YQ_CARMEN_DIR)");
        return;
    }
    LargeMapLog const& d = all[static_cast<size_t>(state.range(0))];
    std::vector<std::vector<double>> own_runs, site_runs;
    testkit::RunErrors own_e, site_e;
    for (auto _ : state) {
        loctest::SparseLocalizationSteps own(d.log, d.run, d.own), site(d.log, d.run, d.site);
        own_runs.emplace_back();
        site_runs.emplace_back();
        for (size_t k = 0; !own.done() && !site.done(); ++k) {
            if (k % 2 == 0) {
                own_runs.back().push_back(own.step());
                site_runs.back().push_back(site.step());
            } else {
                site_runs.back().push_back(site.step());
                own_runs.back().push_back(own.step());
            }
        }
        own_e = own.errors();
        site_e = site.errors();
    }
    FrameCost const own = frameCost(own_runs), site = frameCost(site_runs);
    state.SetLabel(d.log.name + ": own map and a site of 10x the points, in turns");
    state.counters["own_mean_ms"] = own.mean_ms;
    state.counters["own_p99_ms"] = own.p99_ms;
    state.counters["site_mean_ms"] = site.mean_ms;
    state.counters["site_p99_ms"] = site.p99_ms;
    state.counters["ratio"] = own.mean_ms > 0 ? site.mean_ms / own.mean_ms : 0.0;
    state.counters["period_ms"] = kFramePeriodMs;
    // The same poses on both maps when nothing but the cost depends on the map.
    state.counters["own_p95_cm"] = testkit::errorFigures(own_e.position).p95 * 100;
    state.counters["site_p95_cm"] = testkit::errorFigures(site_e.position).p95 * 100;
}

}  // namespace

BENCHMARK_CAPTURE(BM_MclLargeMap, own_map, false)->DenseRange(0, 2)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MclLargeMap, site_10x, true)->DenseRange(0, 2)->Iterations(2)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_MclLargeMapPaired)->DenseRange(0, 2)->Iterations(5)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
