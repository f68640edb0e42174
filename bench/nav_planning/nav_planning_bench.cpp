// The planners and the particle band per call, beside Boost Graph doing the same search:
//  - PRMPlan, 20 m across a 400 x 400 grid (0.05 m cells, shelf rows), 20 seeds in turn; after the runs
//    the mean and p99 of one planning, and the ratios to Boost Graph's A* on the 8-connected grid (time,
//    and planned length over the grid path's length) are printed as counters;
//  - PathPlanTopology on a 2,000-node lattice graph (one-way and two-way edges) beside Boost Graph's
//    astar_search with the same straight-line estimate;
//  - DynamicParticleBand::optimize on a 20-state path with 500 obstacles.

#include <benchmark/benchmark.h>

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/astar_search.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "nav/path_utils.h"
#include "nav/pathplan/dynamic_particle_band.h"
#include "nav/pathplan/prm_plan.h"
#include "nav/pathplan/topology_plan.h"
#include "nav/travel_map.h"

namespace {

using namespace yqind_libs;
using PlanBenchGraph = boost::adjacency_list<boost::vecS, boost::vecS, boost::directedS, boost::no_property,
                                             boost::property<boost::edge_weight_t, double>>;
using PlanBenchVertex = boost::graph_traits<PlanBenchGraph>::vertex_descriptor;

// Carries no data: the catch in planBenchAStar reads the result from its own distance vector.
struct PlanBenchFound {};

// Ends the search when the goal is taken from the queue.
class PlanBenchGoalVisitor : public boost::default_astar_visitor {
public:
    explicit PlanBenchGoalVisitor(PlanBenchVertex goal) : goal_(goal) {}
    // Called when a vertex leaves the queue. Its distance is final by then because the estimate is
    // consistent, so stopping at this point still gives the shortest length. Stopping when the
    // goal is first discovered could return a longer one. Boost's search has no return value to
    // end it early, hence the exception.
    void examine_vertex(PlanBenchVertex v, PlanBenchGraph const&) {
        if (v == goal_) throw PlanBenchFound();
    }

private:
    PlanBenchVertex goal_;
};

// Straight-line distance to the goal over the vertices' positions.
class PlanBenchEstimate : public boost::astar_heuristic<PlanBenchGraph, double> {
public:
    PlanBenchEstimate(std::vector<point<double>> const* pos, PlanBenchVertex goal) : pos_(pos), goal_(goal) {}
    // Both graphs weigh an edge by the straight line between its ends, so by the triangle
    // inequality this estimate does not exceed the remaining path length. An edge weight below
    // that distance would break this, and with it the promise of a shortest path.
    double operator()(PlanBenchVertex v) const {
        point<double> const& a = (*pos_)[v];
        point<double> const& b = (*pos_)[goal_];
        return std::hypot(a.x - b.x, a.y - b.y);
    }

private:
    // A pointer, because Boost passes the estimate by value and a vector member would be copied
    // with it. The positions must outlive the search and be indexed by vertex number.
    std::vector<point<double>> const* pos_;
    PlanBenchVertex goal_;
};

// Boost Graph's A* from s to g; the path length, -1 when g cannot be reached.
double planBenchAStar(PlanBenchGraph const& graph, std::vector<point<double>> const& pos, PlanBenchVertex s,
                      PlanBenchVertex g) {
    size_t const n = boost::num_vertices(graph);
    std::vector<PlanBenchVertex> pred(n);
    // The start values do not matter: astar_search sets up the distances itself before it begins.
    // The vectors live outside the try block, so they survive the exception.
    std::vector<double> dist(n, 0.0), cost(n, 0.0);
    try {
        boost::astar_search(
            graph, s, PlanBenchEstimate(&pos, g),
            boost::visitor(PlanBenchGoalVisitor(g))
                .predecessor_map(
                    boost::make_iterator_property_map(pred.begin(), boost::get(boost::vertex_index, graph)))
                .distance_map(boost::make_iterator_property_map(dist.begin(), boost::get(boost::vertex_index, graph)))
                .rank_map(boost::make_iterator_property_map(cost.begin(), boost::get(boost::vertex_index, graph))));
    } catch (PlanBenchFound const&) {
        // The normal way out when g is reachable. With s equal to g the first vertex taken ends
        // the search and the length is 0, not -1.
        return dist[g];
    }
    // The search returns by itself only when the queue runs empty without g having been taken from
    // it.
    return -1.0;
}

// 20 x 20 m at 0.05 m (400 x 400 cells) with four shelf rows of 12 m.
GridMapFeasible planBenchGrid() {
    GridMapFeasible g;
    g.resolution = 0.05;
    g.width = g.height = 400;
    g.cells.assign(400u * 400u, 255);
    // Twenty cells make a metre, so row 4 starts at cell row 80, y = 4 m, and covers rows 80 to
    // 89, half a metre. Columns 80 to 319 run from x = 4 m up to 16 m, which leaves a 4 m passage
    // at either end of each shelf.
    for (int row : {4, 8, 12, 16}) {
        for (int r = row * 20; r < row * 20 + 10; ++r) {
            for (int c = 80; c < 320; ++c) g.cells[static_cast<size_t>(c + r * 400)] = 0;
        }
    }
    return g;
}

// The 8-connected graph over the free cells and the cells' positions.
PlanBenchGraph planBenchGridGraph(GridMapFeasible const& g, std::vector<point<double>>& pos) {
    // Blocked cells get a vertex too, without edges, so that a vertex number is simply c + r *
    // width and start and goal need no lookup table.
    PlanBenchGraph graph(static_cast<size_t>(g.width) * g.height);
    pos.resize(static_cast<size_t>(g.width) * g.height);
    // The bounds are tested before the cell is read, so neighbours beyond the border may be asked
    // for and count as not free.
    auto free = [&g](int c, int r) {
        return c >= 0 && r >= 0 && c < g.width && r < g.height && g.cells[static_cast<size_t>(c + r * g.width)] != 0;
    };
    for (int r = 0; r < g.height; ++r) {
        for (int c = 0; c < g.width; ++c) {
            size_t const v = static_cast<size_t>(c + r * g.width);
            pos[v] = point<double>(c * g.resolution, r * g.resolution);
            if (!free(c, r)) continue;
            for (int dr = -1; dr <= 1; ++dr) {
                for (int dc = -1; dc <= 1; ++dc) {
                    // A diagonal step asks only for its end cell to be free, so a path may pass
                    // right at a shelf's corner. The graph is directed: the edge back is added
                    // when the loop reaches the neighbour.
                    if ((dr == 0 && dc == 0) || !free(c + dc, r + dr)) continue;
                    double const w = (dr != 0 && dc != 0 ? std::sqrt(2.0) : 1.0) * g.resolution;
                    boost::add_edge(v, static_cast<size_t>(c + dc + (r + dr) * g.width), w, graph);
                }
            }
        }
    }
    return graph;
}

double planBenchMs(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

void BM_PRMPlan20m(benchmark::State& state) {
    GridMapFeasible const grid = planBenchGrid();
    TravelMap travel;
    travel.loadFeasibleMap(grid);
    // 20 / sqrt(2) is 14.142 m along each axis, so the goal lies at (16.142, 16.142), 20 m from
    // the start in a straight line.
    RobotState const s(2.0, 2.0, 0.0), g(2.0 + 20.0 / std::sqrt(2.0), 2.0 + 20.0 / std::sqrt(2.0), 0.0);
    std::vector<point<double>> pos;
    PlanBenchGraph const graph = planBenchGridGraph(grid, pos);
    // Rounds to the nearest cell: 2.0 m gives 40 and 16.142 m gives 323, so the start is vertex 40
    // + 40 * 400 = 16040 and the goal 129523. The goal's row crosses the last shelf, but column
    // 323 lies beyond its last column, 319, so the cell is free.
    auto cell = [](double v) { return static_cast<size_t>(std::lround(v / 0.05)); };
    PlanBenchVertex const gs = cell(s.x) + cell(s.y) * 400, gg = cell(g.x) + cell(g.y) * 400;
    // Boost's A* on the grid: the mean of five runs after one warm-up.
    double gridLength = planBenchAStar(graph, pos, gs, gg);
    auto const a0 = std::chrono::steady_clock::now();
    for (int k = 0; k < 5; ++k) gridLength = planBenchAStar(graph, pos, gs, gg);
    double const aStarMs = planBenchMs(std::chrono::steady_clock::now() - a0) / 5.0;

    std::vector<double> times, lengths;
    unsigned seed = 0;
    int ok = 0;
    for (auto _ : state) {
        // The remainder is taken before the 1 is added, so the seeds are 1 to 20. The 40 fixed
        // iterations use each of them twice.
        std::srand(1 + seed++ % 20);
        // A new planner for each run, so nothing carries over from the seed before. Its
        // construction and the map loading come before t0: mean_ms and p99_ms cover the planning
        // alone, while the benchmark's own time includes them.
        PRMPlan plan;
        plan.loadTravelMap(nullptr, &travel);
        auto const t0 = std::chrono::steady_clock::now();
        plan.doPathPlanning(s, g);
        times.push_back(planBenchMs(std::chrono::steady_clock::now() - t0));
        // A failed planning still counts in the times but adds no length, so the length ratio
        // describes the successful runs and has to be read together with the succeeded counter.
        if (plan.planSucceed()) {
            ++ok;
            lengths.push_back(pathLength(plan.getPath()));
        }
    }
    std::sort(times.begin(), times.end());
    double mean = 0.0;
    for (double t : times) mean += t;
    mean /= std::max<size_t>(1, times.size());
    // With 40 runs the index is 40 * 99 / 100 = 39, the slowest run. The minimum keeps the index
    // inside the list for any count.
    double const p99 = times.empty() ? 0.0 : times[std::min(times.size() - 1, times.size() * 99 / 100)];
    double meanLength = 0.0;
    for (double l : lengths) meanLength += l;
    meanLength /= std::max<size_t>(1, lengths.size());
    state.counters["mean_ms"] = mean;
    state.counters["p99_ms"] = p99;
    state.counters["succeeded"] = static_cast<double>(ok) / std::max<size_t>(1, times.size());
    state.counters["boost_astar_ms"] = aStarMs;
    state.counters["time_ratio"] = mean / aStarMs;
    // Zero means there is nothing to compare: either no planning succeeded or the grid search gave
    // no positive length.
    state.counters["length_ratio"] = gridLength > 0.0 ? meanLength / gridLength : 0.0;
}
BENCHMARK(BM_PRMPlan20m)->Iterations(40)->Unit(benchmark::kMillisecond);

// A 40 x 50 lattice, 1 m apart, with edges to the right and up (two-way) and one-way diagonals.
std::vector<PathPlanTopology::TopoNode> planBenchLattice() {
    std::vector<PathPlanTopology::TopoNode> nodes(2000);
    // The fixed seed gives both topology benchmarks the same positions, so their length_m counters
    // can be compared directly.
    std::mt19937 rng(7);
    for (int r = 0; r < 50; ++r) {
        for (int c = 0; c < 40; ++c) {
            PathPlanTopology::TopoNode& n = nodes[static_cast<size_t>(c + r * 40)];
            // The shift of up to 0.1 m either way makes neighbouring edges differ in length, so
            // the many routes across the lattice do not all tie.
            n.x = c + 0.1 * std::uniform_real_distribution<double>(-1, 1)(rng);
            n.y = r + 0.1 * std::uniform_real_distribution<double>(-1, 1)(rng);
        }
    }
    for (int r = 0; r < 50; ++r) {
        for (int c = 0; c < 40; ++c) {
            int const i = c + r * 40;
            if (c + 1 < 40) {
                nodes[static_cast<size_t>(i)].neighbors.push_back(i + 1);
                nodes[static_cast<size_t>(i + 1)].neighbors.push_back(i);
            }
            if (r + 1 < 50) {
                nodes[static_cast<size_t>(i)].neighbors.push_back(i + 40);
                nodes[static_cast<size_t>(i + 40)].neighbors.push_back(i);
            }
            // From node 0 the diagonal leads to node 41, where c + r is 2 and no diagonal starts.
            // One straight step then brings the sum to 3 and the next diagonal, so a route can
            // take at most every other step diagonally.
            if (c + 1 < 40 && r + 1 < 50 && (c + r) % 3 == 0) nodes[static_cast<size_t>(i)].neighbors.push_back(i + 41);
        }
    }
    return nodes;
}

void BM_TopologyPlan2000(benchmark::State& state) {
    PathPlanTopology plan;
    plan.buildTopologyMap(planBenchLattice());
    auto const& nodes = plan.topologyMap();
    int const s = 0, g = 1999;
    double length = 0.0;
    for (auto _ : state) {
        // Start and goal are the exact positions of two opposite corner nodes, 0 and 39 + 49 * 40
        // = 1999, the same ends the Boost search is given.
        plan.doPathPlanning(RobotState(nodes[s].x, nodes[s].y, 0), RobotState(nodes[g].x, nodes[g].y, 0));
        benchmark::DoNotOptimize(plan.getPlanResult());
    }
    length = pathLength(plan.getPath());
    state.counters["length_m"] = length;
}
BENCHMARK(BM_TopologyPlan2000)->Unit(benchmark::kMicrosecond);

void BM_BoostAStarTopology2000(benchmark::State& state) {
    std::vector<PathPlanTopology::TopoNode> const nodes = planBenchLattice();
    PlanBenchGraph graph(nodes.size());
    std::vector<point<double>> pos;
    for (auto const& n : nodes) pos.emplace_back(n.x, n.y);
    for (size_t i = 0; i < nodes.size(); ++i) {
        // The lists hold outgoing edges and a two-way link stands in both nodes' lists, so one
        // directed edge per entry rebuilds the same graph without doubles.
        for (int k : nodes[i].neighbors) {
            boost::add_edge(
                i, static_cast<size_t>(k),
                std::hypot(pos[i].x - pos[static_cast<size_t>(k)].x, pos[i].y - pos[static_cast<size_t>(k)].y), graph);
        }
    }
    double length = 0.0;
    for (auto _ : state) {
        length = planBenchAStar(graph, pos, 0, 1999);
        benchmark::DoNotOptimize(length);
    }
    state.counters["length_m"] = length;
}
BENCHMARK(BM_BoostAStarTopology2000)->Unit(benchmark::kMicrosecond);

void BM_ParticleBand500(benchmark::State& state) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> ux(-1.0, 6.0), uy(-3.0, 3.0);
    PointList obstacles;
    while (obstacles.size() < 500) {
        point<double> const p(ux(rng), uy(rng));
        // Points in the lane are thrown away and drawn again until 500 are kept. The path below
        // stays within 0.05 m of y = 0, so each obstacle is more than 0.3 m from it across the
        // lane.
        if (std::fabs(p.y) > 0.35) obstacles.push_back(p);  // a free lane along the path
    }
    RobotPath path;
    for (int i = 0; i < 20; ++i) path.emplace_back(0.25 * i, 0.05 * std::sin(i), 0.0);
    DynamicParticleBand band;
    for (auto _ : state) {
        // The band works on the path in place, so each iteration gets a fresh copy, and the
        // obstacles and the robot pose are set again as well. Without this, later iterations would
        // start from an already optimised path. These copies are part of the measured time.
        RobotPath p = path;
        band.m_obstacles = obstacles;
        band.m_robot_pose = RobotPose(0.0, 0.0, 0.0);
        band.optimize(p);
        benchmark::DoNotOptimize(p.data());
    }
}
BENCHMARK(BM_ParticleBand500)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
