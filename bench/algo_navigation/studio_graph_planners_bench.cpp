// The studio's graph and sampling planners: the topology planner's A* on a 5,000-node road graph
// beside Boost Graph's astar_search on the same graph (same Euclidean step costs and estimate), and
// one roadmap and one random-tree plan across a 20 m × 20 m floor of four rooms joined by doors and
// across the sample site map, with the path length as a counter; the quadtree of a 100 m × 60 m map of 50,000 points,
// built, and one plan across it.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/astar_search.hpp>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <vector>

#include "SimSite.h"
#include "algo/foundation/map_reader_ros.h"
#include "algo/navigation/pathplan/grid_path_plan.h"
#include "algo/navigation/pathplan/path_plan_quadtree.h"
#include "algo/navigation/pathplan/path_plan_topology.h"
#include "algo/navigation/pathplan/path_utils.h"
#include "algo/navigation/pathplan/plan_basic/quadtree_matrix.h"
#include "algo/navigation/pathplan/prm_plan.h"
#include "algo/navigation/pathplan/rrt_plan.h"
#include "algo/navigation/pathplan/topology_graph.h"
#include "algo/navigation/pathplan/travel_map.h"
#include "yqMap/map_data.h"

namespace {

// 50 × 100 nodes 2 m apart, jittered by up to 0.5 m, routes both ways to the four lattice neighbours.
std::vector<algo::TopoNode> graphBenchNodes() {
    // Nodes are pushed row by row, so node (r, c) has index r * kCols + c, and the neighbour lists
    // rely on that. Node 50 is row 1, column 0; its neighbours are 51, 0 and 100.
    constexpr int kCols = 50;
    constexpr int kRows = 100;
    // The fixed seed gives both A* benchmarks the same graph, without which their times could not
    // be compared.
    std::mt19937 rng(5000);
    std::uniform_real_distribution<double> jitter(-0.5, 0.5);
    std::vector<algo::TopoNode> nodes;
    for (int r = 0; r < kRows; ++r) {
        for (int c = 0; c < kCols; ++c) {
            // With up to 0.5 m of jitter on both ends, lattice neighbours are between 1 and 3 m
            // apart along their shared axis, so nodes never change order within a row or column.
            algo::TopoNode n(2.0 * c + jitter(rng), 2.0 * r + jitter(rng), 0.0);
            if (c > 0) n.neighbors.push_back(r * kCols + c - 1);
            if (c + 1 < kCols) n.neighbors.push_back(r * kCols + c + 1);
            if (r > 0) n.neighbors.push_back((r - 1) * kCols + c);
            if (r + 1 < kRows) n.neighbors.push_back((r + 1) * kCols + c);
            nodes.push_back(std::move(n));
        }
    }
    return nodes;
}

void BM_StudioTopologyAStar(benchmark::State& state) {
    algo::PathPlanTopology planner(false);
    std::vector<algo::TopoNode> const nodes = graphBenchNodes();
    planner.buildTopologyMap(nodes);
    std::vector<int> chain;
    for (auto _ : state) {
        // The search runs from the first node to the last, which are opposite corners of the
        // lattice. The graph was built before the loop and is not timed.
        bool const ok = planner.topologySearch(0, static_cast<int>(nodes.size()) - 1, chain);
        benchmark::DoNotOptimize(ok);
    }
    state.counters["nodes"] = static_cast<double>(chain.size());
}
BENCHMARK(BM_StudioTopologyAStar)->Unit(benchmark::kMillisecond);

// Carries no data; it is thrown only to leave astar_search once the goal is reached.
struct GraphBenchFound {};

// Boost's A* has no goal argument and would go on until its queue is empty. This visitor ends it
// when the goal is taken off the queue. The goal is held by value, so the copies that Boost makes
// of a visitor still know it.
class GraphBenchVisitor : public boost::default_astar_visitor {
public:
    explicit GraphBenchVisitor(unsigned long goal) : goal_(goal) {}
    template <class Graph>
    void examine_vertex(unsigned long v, Graph const&) {
        // Stopping here, and not when the goal is first discovered, matters: a discovered vertex
        // may still get a shorter distance, while an examined one is final under a consistent
        // estimate.
        if (v == goal_) throw GraphBenchFound();
    }

private:
    unsigned long goal_;
};

void BM_StudioBoostGraphAStar(benchmark::State& state) {
    std::vector<algo::TopoNode> const nodes = graphBenchNodes();
    galgo::graph const g = galgo::convert2Graph(nodes);
    unsigned long const goal = nodes.size() - 1;
    std::vector<double> weights;
    // The cost is worked out from the two end positions whenever an edge is looked at, so these
    // hypot calls are part of the measured time.
    auto weight = [&g](auto const& e) {
        auto const& a = g[boost::source(e, g)];
        auto const& b = g[boost::target(e, g)];
        return std::hypot(a.x - b.x, a.y - b.y);
    };
    // An edge costs its straight length, so by the triangle inequality the straight line to the
    // goal never exceeds the remaining path cost. That keeps the result a shortest path.
    auto heuristic = [&g, goal](unsigned long v) { return std::hypot(g[v].x - g[goal].x, g[v].y - g[goal].y); };
    // Both arrays are indexed by vertex and need one slot per node. They are reused between
    // iterations because this form of astar_search initialises them itself on each call.
    std::vector<double> dist(nodes.size());
    std::vector<unsigned long> pred(nodes.size());
    for (auto _ : state) {
        // The throw is the normal way out, so its cost is included in every iteration that reaches
        // the goal.
        try {
            boost::astar_search(
                g, 0ul, heuristic,
                boost::visitor(GraphBenchVisitor(goal))
                    .distance_map(dist.data())
                    .predecessor_map(pred.data())
                    .weight_map(boost::make_function_property_map<galgo::graph::edge_descriptor>(weight)));
        } catch (GraphBenchFound const&) {
        }
        benchmark::DoNotOptimize(dist[goal]);
    }
}
BENCHMARK(BM_StudioBoostGraphAStar)->Unit(benchmark::kMillisecond);

// 400 × 400 cells of 5 cm: outer wall and a cross of walls with one 1 m door in each arm.
algo::GridMapFeasible graphBenchRooms() {
    algo::GridMapFeasible g;
    g.width = 400;
    g.height = 400;
    g.resolution = 0.05;
    // 1 marks a free cell and 0 a blocked one; the floor starts free and the walls are cut in
    // below.
    g.cells.assign(static_cast<size_t>(g.width * g.height), 1);
    for (int r = 0; r < g.height; ++r) {
        for (int c = 0; c < g.width; ++c) {
            bool const border = r < 2 || c < 2 || r >= g.height - 2 || c >= g.width - 2;
            // The wall is three cells (15 cm) thick. Each door leaves out 20 rows, for example 90
            // to 109, and 20 x 0.05 m is 1 m. The horizontal wall repeats this with rows and
            // columns swapped.
            bool const crossV = c >= 199 && c <= 201 && !(r >= 90 && r < 110) && !(r >= 290 && r < 310);
            bool const crossH = r >= 199 && r <= 201 && !(c >= 90 && c < 110) && !(c >= 290 && c < 310);
            if (border || crossV || crossH) g.cells[static_cast<size_t>(r * g.width + c)] = 0;
        }
    }
    return g;
}

// Only the position is filled in; the heading is not set here.
algo::RobotState graphBenchPose(double x, double y) {
    algo::RobotState s;
    s.x = x;
    s.y = y;
    return s;
}

// Works with any planner type that offers loadTravelMap, doPathPlanning, getPlanResult and
// getPath. The caller constructs the planner, so one object serves all iterations.
template <typename Planner>
void graphBenchPlan(benchmark::State& state, Planner& planner) {
    algo::TravelMap travel;
    travel.loadFeasibleMap(graphBenchRooms());
    // The planner is handed the address of travel, which is declared outside the loop so that it
    // stays alive for all plans.
    planner.loadTravelMap(nullptr, &travel);
    double length = 0.0;
    int found = 0;
    for (auto _ : state) {
        planner.doPathPlanning(graphBenchPose(2.0, 2.0), graphBenchPose(18.0, 18.0));
        // Successes add up over the iterations, so compare found with the iteration count. The
        // length is that of the last plan only, whether or not it succeeded.
        found += planner.getPlanResult() == algo::kPlanSucceed ? 1 : 0;
        length = algo::pathLength(planner.getPath());
    }
    state.counters["length_m"] = length;
    state.counters["found"] = found;
}

void BM_StudioRoadmapPlan(benchmark::State& state) {
    algo::PRMPlan planner(false);
    graphBenchPlan(state, planner);
}
BENCHMARK(BM_StudioRoadmapPlan)->Unit(benchmark::kMillisecond);

void BM_StudioRandomTreePlan(benchmark::State& state) {
    algo::RRTPlan planner;
    graphBenchPlan(state, planner);
}
BENCHMARK(BM_StudioRandomTreePlan)->Unit(benchmark::kMillisecond);

// The sample site's grid pair as the simulator writes it (pixels darker than 101 blocked), and the pair of
// free cells, among 20 seeded draws, with the longest grid-planner path: the sampling planners' plan on it.
struct SiteBenchCase {
    algo::GridMapFeasible grid;
    algo::RobotState a;
    algo::RobotState b;
    double gridLength{0.0};
    // Stays false when the map could not be written or read, and also when none of the 20 draws
    // gave a path.
    bool ok{false};
};

SiteBenchCase const& siteBenchCase() {
    // The static is filled on first use and then shared, so both sampling planners get the same
    // grid and poses. It also spares the setup when the library calls a benchmark function again
    // to settle its iteration count.
    static SiteBenchCase const c = [] {
        SiteBenchCase out;
        // This must be a writable array, because mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/yqbench-site-XXXXXX";
        std::string const dir = ::mkdtemp(pattern);
        std::string error;
        algo::MapReaderRos reader;
        if (!simpeer::writeSiteMap(dir + "/map", "sim_site", error) || !reader.readYaml(dir + "/map/sim_site.yaml")) {
            return out;
        }
        std::error_code ec;
        // The reader already holds the cells in memory, so the directory can go before the grid is
        // filled. The error code overload reports a failed removal without throwing, and the
        // result is ignored.
        std::filesystem::remove_all(dir, ec);
        algo::GridMapFeasible& g = out.grid;
        g.origin = reader.origin;
        g.resolution = reader.resolution;
        g.width = reader.width;
        g.height = reader.height;
        g.cells.assign(static_cast<size_t>(g.width * g.height), 0);
        std::vector<int> freeCells;
        for (int r = 0; r < g.height; ++r) {
            for (int c = 0; c < g.width; ++c) {
                // Only cells read as 1.0 or more count as free; lower values are treated as
                // blocked.
                bool const isFree = reader.cells[static_cast<size_t>(r)][static_cast<size_t>(c)] >= 1.0;
                g.cells[static_cast<size_t>(r * g.width + c)] = isFree ? 1 : 0;
                if (isFree) freeCells.push_back(r * g.width + c);
            }
        }
        algo::TravelMap travel;
        travel.loadFeasibleMap(g);
        algo::GridPathPlan grid;
        grid.loadTravelMap(nullptr, &travel);
        std::mt19937 rng(29);
        std::uniform_int_distribution<size_t> pick(0, freeCells.size() - 1);
        // Turns a flat cell index back into a pose. With a width of 400, index 805 is row 2,
        // column 5, and at 0.05 m that lies 0.2625 m and 0.1125 m from the origin. The
        // quarter-cell offset keeps the pose inside the cell, off its edges.
        auto at = [&g](int i) {
            return graphBenchPose(g.origin.x + (i % g.width + 0.25) * g.resolution,
                                  g.origin.y + (i / g.width + 0.25) * g.resolution);
        };
        // A null buffer puts cout in a failed state, so anything printed is dropped. Setting the
        // old buffer again also clears that state.
        std::streambuf* const keep = std::cout.rdbuf(nullptr);
        for (int k = 0; k < 20; ++k) {
            // Both poses are drawn before planning, so the sequence of pairs does not depend on
            // how the plans turn out.
            algo::RobotState const a = at(freeCells[pick(rng)]);
            algo::RobotState const b = at(freeCells[pick(rng)]);
            grid.doPathPlanning(a, b);
            double const length = algo::pathLength(grid.getPath());
            // The length starts at 0 and must be beaten strictly, so a pair with an empty path is
            // never chosen.
            if (grid.getPlanResult() == algo::kPlanSucceed && length > out.gridLength) {
                out.a = a;
                out.b = b;
                out.gridLength = length;
                out.ok = true;
            }
        }
        std::cout.rdbuf(keep);
        return out;
    }();
    return c;
}

template <typename Planner>
void siteBenchPlan(benchmark::State& state, Planner& planner) {
    // The first call may build the case, which mutes and restores cout itself. It therefore comes
    // before this function saves the buffer, and before the timed loop.
    SiteBenchCase const& c = siteBenchCase();
    if (!c.ok) {
        state.SkipWithError("sample site map not written");
        return;
    }
    algo::TravelMap travel;
    travel.loadFeasibleMap(c.grid);
    planner.loadTravelMap(nullptr, &travel);
    double length = 0.0;
    int found = 0;
    std::streambuf* const keep = std::cout.rdbuf(nullptr);
    for (auto _ : state) {
        planner.doPathPlanning(c.a, c.b);
        found += planner.getPlanResult() == algo::kPlanSucceed ? 1 : 0;
        length = algo::pathLength(planner.getPath());
    }
    std::cout.rdbuf(keep);
    state.counters["length_m"] = length;
    // The grid planner's length for the same two poses, as a yardstick for length_m.
    state.counters["grid_length_m"] = c.gridLength;
    state.counters["found"] = found;
}

void BM_StudioRoadmapPlanSampleSite(benchmark::State& state) {
    algo::PRMPlan planner(false);
    // Seeded once ahead of the loop and not before each plan, so a repeated call of this function
    // starts from the same seed.
    planner.engine().setSeed(11);
    siteBenchPlan(state, planner);
}
BENCHMARK(BM_StudioRoadmapPlanSampleSite)->Unit(benchmark::kMillisecond);

void BM_StudioRandomTreePlanSampleSite(benchmark::State& state) {
    algo::RRTPlan planner;
    planner.engine().setSeed(12);
    siteBenchPlan(state, planner);
}
BENCHMARK(BM_StudioRandomTreePlanSampleSite)->Unit(benchmark::kMillisecond);

// 25 shelf rows across a 100 m × 60 m hall, points every 5 cm (50,000), each row with a 3 m gap at
// alternating ends; the plan runs along the first aisle and back up through the gap at its right end.
std::vector<algo::point<double>> quadBenchPoints() {
    std::vector<algo::point<double>> points;
    for (int row = 0; row < 25; ++row) {
        // Rows lie at 1.2, 3.6 and so on up to 58.8 m, which leaves aisles 2.4 m wide between
        // them.
        double const y = 2.4 * (row + 0.5);
        bool const gapRight = row % 2 == 0;
        for (int i = 0; i < 2000; ++i) {
            double const x = 0.05 * i;
            // Even rows open at the right for x above 96.5, odd rows at the left for x below 3.5,
            // so going up through the hall means changing ends at every row.
            bool const inGap = gapRight ? x > 96.5 : x < 3.5;
            // Moving the gap points keeps the total at 50,000. In row 0, i = 1940 would be x =
            // 97.0; it goes to 0.05 x 20 = 1.0 m at y = 59.9. Many moved points coincide, so the
            // tree also gets duplicates.
            points.emplace_back(inGap ? 0.05 * (i % 60) : x, inGap ? 59.9 : y);  // gap points moved to the far wall
        }
    }
    return points;
}

void BM_StudioQuadtreeBuild(benchmark::State& state) {
    std::vector<algo::point<double>> mm;
    // The points go from metres to millimetres, and the range below must use the same unit.
    for (auto const& p : quadBenchPoints()) mm.emplace_back(p.x * 1000.0, p.y * 1000.0);
    algo::Range2D const range(0.0, 100000.0, 0.0, 60000.0);
    int cells = 0;
    for (auto _ : state) {
        // A new tree per iteration makes each build start empty. It is destroyed after timing
        // resumes, so its destruction is measured as well.
        algo::CQuadTree tree;
        benchmark::DoNotOptimize(tree.build(range, mm, {}));
        // Counting the cells is bookkeeping and must stay out of the build time.
        state.PauseTiming();
        cells = 0;
        // Walks the tree with an explicit stack instead of recursion. The count includes the root
        // and inner cells, not just leaves.
        std::vector<stg_cell_t*> work{tree.getQuadTreeMatrix()->root};
        while (!work.empty()) {
            stg_cell_t* c = work.back();
            work.pop_back();
            ++cells;
            for (stg_cell_t* child : c->children) {
                if (child != nullptr) work.push_back(child);
            }
        }
        state.ResumeTiming();
    }
    state.counters["points"] = static_cast<double>(mm.size());
    state.counters["cells"] = cells;
}
BENCHMARK(BM_StudioQuadtreeBuild)->Unit(benchmark::kMillisecond);

void BM_StudioQuadtreePlan(benchmark::State& state) {
    algo::MapperMap map;
    map.points = quadBenchPoints();
    // The shelf points alone span x from 0 to 99.95 and y from 1.2 to 59.9. These two corners
    // stretch the extent to the full hall; without them the start at y = 0.6 would lie below the
    // lowest point.
    map.points.emplace_back(0.0, 0.0);
    map.points.emplace_back(100.0, 60.0);
    // Declared before the planner, so it is destroyed after it; the planner is given its address.
    algo::MapHolder holder;
    holder.setMapperMap(map);
    algo::PathPlanQuadtree planner;
    std::streambuf* const out = std::cout.rdbuf(nullptr);
    bool const loaded = planner.loadTravelMap(&holder, nullptr);
    algo::RobotState a;
    // Start and goal lie on either side of row 0 (y = 1.2). The straight line between them is
    // about 98.03 m but meets that row near x = 25.5, where it is closed, so a valid path is
    // longer and goes through the right-hand gap.
    a.x = 1.0;
    a.y = 0.6;
    algo::RobotState b;
    b.x = 99.0;
    b.y = 3.0;  // the next aisle up, through the gap at the right end
    double length = 0.0;
    int found = 0;
    for (auto _ : state) {
        planner.doPathPlanning(a, b);
        found += planner.getPlanResult() == 2;
        length = algo::pathLength(planner.getPath());
    }
    std::cout.rdbuf(out);
    // A failed load does not stop the run; it shows up as 0 here.
    state.counters["loaded"] = loaded;
    state.counters["found"] = found;
    state.counters["length_m"] = length;
    // Taken from the last plan, not summed over the loop.
    state.counters["iterations"] = planner.lastIterations();
}
BENCHMARK(BM_StudioQuadtreePlan)->Unit(benchmark::kMillisecond);

}  // namespace
