// The studio's planning hot paths: the grid planner beside Boost Graph's A* on 1000 × 1000 open and maze
// grids (same 8 neighbours with no corner test, Euclidean heuristic, stop when the goal is first
// reached), with the peak heap each search takes as a counter; inflatePointList on 10,000 points
// beside cv::dilate with the same ring kernel; SmoothPath on a 500-state zig-zag path.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <atomic>
#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/astar_search.hpp>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <new>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <sstream>
#include <vector>

#include "algo/navigation/pathplan/grid_path_plan.h"
#include "algo/navigation/pathplan/path_utils.h"
#include "algo/navigation/pathplan/travel_map.h"

// Heap accounting for the peak-memory counters: every allocation of the program goes through here.
namespace {
// Bytes in live blocks at this moment: operator new raises it and operator delete lowers it. A
// benchmark reads it as a baseline, sets the peak to that value, and afterwards subtracts the
// baseline from the peak, so blocks that were live before the search do not count as its cost.
// Both atomics are constant-initialised, so allocations made while other statics are being built
// are counted too.
std::atomic<long long> studioBenchHeapNow{0};
std::atomic<long long> studioBenchHeapPeak{0};
}  // namespace

// The sizes come from the allocator itself (malloc_usable_size), so no header is kept in front of a
// block. Defined out of line (noinline) so that no caller sees malloc behind a new-expression.
__attribute__((noinline)) void* operator new(std::size_t size) {
    // malloc(0) may return null, which the next line would take for a failure, so a request of
    // size zero asks for one byte.
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    // The atomic += yields the new total in one step, so now includes this block even when several
    // threads allocate. The usable size can exceed the requested one; delete subtracts the same
    // measure, which keeps the total balanced.
    long long const now = studioBenchHeapNow += static_cast<long long>(malloc_usable_size(p));
    long long peak = studioBenchHeapPeak.load();
    // A failed exchange reloads peak with the stored value. The loop therefore ends either when
    // this total is written or when the stored peak is already at least as high, and the peak is
    // never lowered here.
    while (now > peak && !studioBenchHeapPeak.compare_exchange_weak(peak, now)) {
    }
    return p;
}
__attribute__((noinline)) void operator delete(void* p) noexcept {
    if (p == nullptr) return;
    // The size has to be read before free, because the pointer may not be passed to the allocator
    // afterwards.
    studioBenchHeapNow -= static_cast<long long>(malloc_usable_size(p));
    std::free(p);
}
// The size passed in is ignored: the accounting works with usable sizes, and subtracting the
// requested size would let the total drift upwards.
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

constexpr int kStudioBenchSide = 1000;

// Open: all free. Maze: every fourth row a wall with one gap, at alternating ends, so the way
// snakes through the whole grid.
algo::GridMapFeasible studioBenchGrid(bool maze) {
    algo::GridMapFeasible g;
    g.width = g.height = kStudioBenchSide;
    g.resolution = 0.05;
    g.cells.assign(static_cast<size_t>(kStudioBenchSide) * kStudioBenchSide, 1);
    if (maze) {
        // Walls stand on rows 2, 6, 10 and so on up to 998, 250 in all, so rows 0 and 999 with the
        // start and goal corners stay free. The last wall has k = 249 and its gap on the left,
        // which makes the way cross the whole of row 999 to reach the goal.
        for (int r = 2, k = 0; r < kStudioBenchSide - 1; r += 4, ++k) {
            for (int c = 0; c < kStudioBenchSide; ++c) {
                // Even k leaves columns 998 and 999 open, odd k columns 0 and 1.
                bool const gap = (k % 2 == 0) ? c >= kStudioBenchSide - 2 : c < 2;
                if (!gap) g.cells[static_cast<size_t>(r) * kStudioBenchSide + c] = 0;
            }
        }
    }
    return g;
}

algo::RobotState studioBenchPose(double x, double y) {
    algo::RobotState s;
    s.x = x;
    s.y = y;
    return s;
}

void BM_StudioGridPlan(benchmark::State& state) {
    bool const maze = state.range(0) != 0;
    algo::TravelMap travel;
    travel.loadFeasibleMap(studioBenchGrid(maze));
    algo::GridPathPlan plan;
    plan.loadTravelMap(nullptr, &travel);
    std::ostringstream sink;
    // The planner's text goes to sink, where the expansion count is looked up after the loop. The
    // old buffer must be put back before sink is destroyed, or std::cout would be left with a
    // dangling buffer.
    std::streambuf* const old = std::cout.rdbuf(sink.rdbuf());  // the planner's progress lines
    long long peak = 0;
    for (auto _ : state) {
        // Emptied in each pass so that sink ends up holding the last run only, and before the
        // baseline is read so that the clearing does not disturb the measurement.
        sink.str("");
        long long const base = studioBenchHeapNow.load();
        studioBenchHeapPeak = base;
        // With the grid origin at 0 these are the centres of the first and last cells: 0.025 is
        // half a 0.05 cell, and 49.975 / 0.05 = 999.5 falls in cell 999. The Boost search runs
        // between the same corners.
        plan.doPathPlanning(studioBenchPose(0.025, 0.025), studioBenchPose(49.975, 49.975));
        peak = studioBenchHeapPeak.load() - base;
        benchmark::DoNotOptimize(plan.getPath().size());
    }
    std::cout.rdbuf(old);
    std::string const lines = sink.str();
    // rfind picks the last count printed. The label is 16 characters long, and atof skips blanks
    // after it and stops at the first character that is not part of a number. Without the label
    // the counter is left out.
    std::string::size_type const at = lines.rfind("Iteration count:");
    if (at != std::string::npos) state.counters["expansions"] = std::atof(lines.c_str() + at + 16);
    state.counters["result"] = plan.getPlanResult();
    state.counters["path_states"] = static_cast<double>(plan.getPath().size());
    // Bytes to units of 1024 × 1024; the value is that of the last pass.
    state.counters["peak_heap_mb"] = static_cast<double>(peak) / 1048576.0;
}
BENCHMARK(BM_StudioGridPlan)->Arg(0)->Arg(1)->ArgNames({"maze"})->Unit(benchmark::kMillisecond);

using StudioBenchGraph = boost::adjacency_list<boost::vecS, boost::vecS, boost::directedS, boost::no_property,
                                               boost::property<boost::edge_weight_t, double>>;
// Thrown to leave astar_search early, which has no other way to stop. It carries nothing, since
// the cost is read from the distance map.
struct StudioBenchFound {};
class StudioBenchVisitor : public boost::default_astar_visitor {
public:
    explicit StudioBenchVisitor(size_t goal) : goal_(goal) {}
    // The grid planner stops when the goal enters its open set: the same moment here.
    void discover_vertex(size_t v, StudioBenchGraph const&) {
        // Boost relaxes the edge into a vertex before announcing its discovery, so the goal's
        // distance is already set here. It belongs to the first way found to the goal, which need
        // not be the shortest.
        if (v == goal_) throw StudioBenchFound();
    }

private:
    size_t goal_;
};
class StudioBenchHeuristic : public boost::astar_heuristic<StudioBenchGraph, double> {
public:
    explicit StudioBenchHeuristic(size_t goal) : goal_(goal) {}
    // Splits the index into column and row, for example 2003 into column 3, row 2. The casts to
    // int come before the subtraction because size_t differences would wrap below zero. The
    // distance is in cells, like the edge weights of 1 and √2, so it never exceeds the true
    // remaining cost.
    double operator()(size_t v) const {
        return std::hypot(
            static_cast<double>(static_cast<int>(v % kStudioBenchSide) - static_cast<int>(goal_ % kStudioBenchSide)),
            static_cast<double>(static_cast<int>(v / kStudioBenchSide) - static_cast<int>(goal_ / kStudioBenchSide)));
    }

private:
    size_t goal_;
};

void BM_StudioBoostAStar(benchmark::State& state) {
    algo::GridMapFeasible const g = studioBenchGrid(state.range(0) != 0);
    // One vertex per cell, walls included, so that vertex and cell indices agree; walls simply get
    // no edges. The graph is built ahead of the timed loop and is in neither the time nor the
    // peak.
    StudioBenchGraph graph(g.cells.size());
    int const w = g.width;
    for (int r = 0; r < g.height; ++r) {
        for (int c = 0; c < w; ++c) {
            if (g.cells[static_cast<size_t>(r * w + c)] == 0) continue;
            // The four straight steps must stay ahead of the four diagonal ones: the edge weight
            // is chosen by k < 4.
            static int const dc[8] = {-1, 1, 0, 0, -1, 1, 1, -1};
            static int const dr[8] = {0, 0, -1, 1, -1, 1, -1, 1};
            for (int k = 0; k < 8; ++k) {
                // Must precede the index computation: at the border, r or c goes out of range, and
                // c = -1 would otherwise name a cell of the previous row.
                if (!g.inMap(r + dr[k], c + dc[k])) continue;
                size_t const n = static_cast<size_t>((r + dr[k]) * w + c + dc[k]);
                if (g.cells[n] != 0)
                    boost::add_edge(static_cast<size_t>(r * w + c), n, k < 4 ? 1.0 : std::sqrt(2.0), graph);
            }
        }
    }
    size_t const goal = g.cells.size() - 1;
    long long peak = 0;
    // Stays at -1 if the search ends without discovering the goal.
    double cost = -1.0;
    for (auto _ : state) {
        long long const base = studioBenchHeapNow.load();
        studioBenchHeapPeak = base;
        // The search's own maps are part of what it costs, as the planner's are.
        std::vector<double> dist(boost::num_vertices(graph));
        std::vector<size_t> pred(boost::num_vertices(graph));
        try {
            boost::astar_search(
                graph, size_t{0}, StudioBenchHeuristic(goal),
                boost::visitor(StudioBenchVisitor(goal)).distance_map(dist.data()).predecessor_map(pred.data()));
        } catch (StudioBenchFound const&) {
            // dist is declared outside the try block, so it is still alive after the exception.
            cost = dist[goal];
        }
        peak = studioBenchHeapPeak.load() - base;
        benchmark::DoNotOptimize(cost);
    }
    state.counters["cost_cells"] = cost;
    state.counters["peak_heap_mb"] = static_cast<double>(peak) / 1048576.0;
}
BENCHMARK(BM_StudioBoostAStar)->Arg(0)->Arg(1)->ArgNames({"maze"})->Unit(benchmark::kMillisecond);

std::vector<algo::point<double>> const& studioBenchPoints() {
    // Built once, on the first call, from a fixed seed, so both inflation benchmarks work on the
    // same points.
    static std::vector<algo::point<double>> const points = [] {
        std::mt19937 rng(10000);
        std::uniform_real_distribution<double> u(0.0, 50.0);
        std::vector<algo::point<double>> p;
        for (int i = 0; i < 10000; ++i) p.emplace_back(u(rng), u(rng));
        return p;
    }();
    return points;
}

void BM_StudioInflatePointList(benchmark::State& state) {
    size_t cells = 0;
    for (auto _ : state) {
        std::vector<algo::point<double>> const out = algo::inflatePointList(studioBenchPoints(), 0.3, 0.05);
        cells = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["cells"] = static_cast<double>(cells);
}
BENCHMARK(BM_StudioInflatePointList)->Unit(benchmark::kMillisecond);

// The same job with OpenCV: points into a grid of the same geometry, dilated with the ring kernel,
// the set cells read back as centres.
void BM_StudioInflateCvDilate(benchmark::State& state) {
    double const radius = 0.3, step = 0.05;
    // In doubles 0.3 / 0.05 comes out just below 6, so truncation gives n = 5 and an 11 × 11
    // kernel.
    int const n = static_cast<int>(std::trunc(radius / step));
    cv::Mat kernel = cv::Mat::zeros(2 * n + 1, 2 * n + 1, CV_8U);
    for (int i = -n; i <= n; ++i) {
        for (int j = -n; j <= n; ++j) {
            // Keeps only offsets whose distance from the middle is within half a cell of n. For n
            // = 5, (4, 3) at 5 and (5, 2) at 5.39 are set, while (4, 4) at 5.66 and the inside are
            // not, so each point grows a ring and not a disc.
            if (std::fabs(std::hypot(i, j) - n) < 0.5) kernel.at<uint8_t>(j + n, i + n) = 1;
        }
    }
    size_t cells = 0;
    for (auto _ : state) {
        auto const& pts = studioBenchPoints();
        double xmin = pts[0].x, xmax = xmin, ymin = pts[0].y, ymax = ymin;
        for (auto const& p : pts) {
            xmin = std::min(xmin, p.x);
            xmax = std::max(xmax, p.x);
            ymin = std::min(ymin, p.y);
            ymax = std::max(ymax, p.y);
        }
        // A margin of twice the radius on each side, 12 cells, is wider than the ring's reach of 5
        // cells, so no ring is cut off at the border.
        int const rows = static_cast<int>((ymax - ymin + 4 * radius) / step) + 1;
        int const cols = static_cast<int>((xmax - xmin + 4 * radius) / step) + 1;
        double const ox = xmin - 2 * radius, oy = ymin - 2 * radius;
        cv::Mat grid = cv::Mat::zeros(rows, cols, CV_8U);
        for (auto const& p : pts) {
            grid.at<uint8_t>(static_cast<int>((p.y - oy) / step), static_cast<int>((p.x - ox) / step)) = 1;
        }
        cv::Mat dilated;
        cv::dilate(grid, dilated, kernel);
        std::vector<algo::point<double>> out;
        // Skipping the last row and column loses nothing, as they lie in the empty margin.
        for (int r = 0; r + 1 < rows; ++r) {
            uint8_t const* row = dilated.ptr<uint8_t>(r);
            for (int c = 0; c + 1 < cols; ++c) {
                if (row[c] != 0) out.emplace_back(ox + (c + 0.5) * step, oy + (r + 0.5) * step);
            }
        }
        cells = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["cells"] = static_cast<double>(cells);
}
BENCHMARK(BM_StudioInflateCvDilate)->Unit(benchmark::kMillisecond);

void BM_StudioSmoothPath(benchmark::State& state) {
    algo::GridMapFeasible g;
    // 1200 cells of 0.05 are 60 m, enough for the path, whose last x is 1.0 + 0.1 × 499 = 50.9.
    g.width = g.height = 1200;
    g.resolution = 0.05;
    g.cells.assign(static_cast<size_t>(g.width) * g.height, 1);
    std::vector<algo::RobotState> zigzag;
    for (int i = 0; i < 500; ++i) zigzag.push_back(studioBenchPose(1.0 + 0.1 * i, 1.0 + (i % 2) * 0.1));
    size_t left = 0;
    for (auto _ : state) {
        // SmoothPath changes the vector it is given, so each pass needs a fresh copy; otherwise
        // later passes would time an already smoothed path. The copy is part of the measured time.
        std::vector<algo::RobotState> path = zigzag;
        algo::SmoothPath(path, &g);
        left = path.size();
        benchmark::DoNotOptimize(path.data());
    }
    state.counters["states_left"] = static_cast<double>(left);
}
BENCHMARK(BM_StudioSmoothPath)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
