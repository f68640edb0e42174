// The studio's grid planner on small grids (every rule of the search) and on the site's real map files,
// against Boost Graph's A* on the same 8-connected grid; the sampling planners on the same real maps
// beside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/astar_search.hpp>
#include <cmath>
#include <cstdio>
#include <deque>
#include <iostream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "SimSite.h"
#include "algo/foundation/grid_map.h"
#include "algo/foundation/map_reader_mapper.h"
#include "algo/foundation/map_reader_ros.h"
#include "algo/navigation/pathplan/dynamic_particle_band.h"
#include "algo/navigation/pathplan/grid_path_plan.h"
#include "algo/navigation/pathplan/map_path_optimize.h"
#include "algo/navigation/pathplan/path_plan_quadtree.h"
#include "algo/navigation/pathplan/path_plan_topology.h"
#include "algo/navigation/pathplan/path_utils.h"
#include "algo/navigation/pathplan/prm_plan.h"
#include "algo/navigation/pathplan/rrt_plan.h"
#include "algo/navigation/pathplan/travel_map.h"
#include "kit/test_paths.h"
#include "topology_map_objects.h"
#include "yqMap/map_data.h"

using algo::GridMapFeasible;
using algo::GridPathPlan;
using algo::RobotState;
using algo::TravelMap;
using navtest::topoRoute;

namespace {

// A grid of `rows` text rows, the first line the highest row: '#' blocked, anything else free.
GridMapFeasible gridFromText(std::vector<std::string> const& rows, double resolution = 1.0,
                             algo::point<double> origin = {0.0, 0.0}) {
    GridMapFeasible g;
    g.height = static_cast<int>(rows.size());
    g.width = static_cast<int>(rows.front().size());
    g.resolution = resolution;
    g.origin = origin;
    g.cells.resize(static_cast<size_t>(g.width * g.height));
    for (int r = 0; r < g.height; ++r) {
        std::string const& line = rows[static_cast<size_t>(g.height - 1 - r)];
        for (int c = 0; c < g.width; ++c) {
            g.cells[static_cast<size_t>(r * g.width + c)] = line[static_cast<size_t>(c)] == '#' ? 0 : 1;
        }
    }
    return g;
}

RobotState poseAt(double x, double y, double theta = 0.0) {
    RobotState s;
    s.x = x;
    s.y = y;
    s.theta = theta;
    return s;
}

// Cost of a path in steps of the grid (1 straight, √2 diagonal), from cell to cell by truncation.
double stepCost(std::vector<RobotState> const& path, GridMapFeasible const& g) {
    double cost = 0.0;
    for (size_t i = 1; i < path.size(); ++i) {
        int const c0 = static_cast<int>((path[i - 1].x - g.origin.x) / g.resolution);
        int const r0 = static_cast<int>((path[i - 1].y - g.origin.y) / g.resolution);
        int const c1 = static_cast<int>((path[i].x - g.origin.x) / g.resolution);
        int const r1 = static_cast<int>((path[i].y - g.origin.y) / g.resolution);
        int const dc = std::abs(c1 - c0), dr = std::abs(r1 - r0);
        EXPECT_LE(dc, 1) << "step " << i;
        EXPECT_LE(dr, 1) << "step " << i;
        cost += (dc + dr == 2) ? std::sqrt(2.0) : (dc + dr == 1 ? 1.0 : 0.0);
    }
    return cost;
}

bool cellFree(GridMapFeasible const& g, double x, double y) {
    int const c = static_cast<int>((x - g.origin.x) / g.resolution);
    int const r = static_cast<int>((y - g.origin.y) / g.resolution);
    return g.inMap(r, c) && g.cells[static_cast<size_t>(r * g.width + c)] != 0;
}

// A planner whose obstacle list a test can read.
class ObservedGridPlan : public GridPathPlan {
public:
    size_t obstacleCount() const { return obstaclePoints_.size(); }

protected:
    void modifyCurrentMap() override { seenObstacles = obstaclePoints_.size(); }

public:
    size_t seenObstacles{0};
};

}  // namespace

TEST(GridPathPlan, SearchRulesOnSmallGrids) {
    struct Case {
        std::string label;
        std::vector<std::string> rows;
        RobotState start, goal;
        int result;
        std::vector<std::pair<double, double>> path;  // expected positions, start and goal included
    };
    std::vector<Case> const cases = {
        {"same cell: the goal state alone",
         {"...", "...", "..."},
         poseAt(1.2, 1.2),
         poseAt(1.8, 1.9, 0.5),
         2,
         {{1.8, 1.9}}},
        {"neighbours: start then goal",
         {"...", "...", "..."},
         poseAt(0.2, 0.2),
         poseAt(1.7, 0.3),
         2,
         {{0.2, 0.2}, {1.7, 0.3}}},
        {"blocked goal", {"...", ".#.", "..."}, poseAt(0.5, 0.5), poseAt(1.5, 1.5), 5, {}},
        {"goal outside the grid", {"...", "...", "..."}, poseAt(0.5, 0.5), poseAt(5.5, 0.5), 5, {}},
        {"walled-off goal", {"..#.", "..#.", "..#."}, poseAt(0.5, 0.5), poseAt(3.5, 2.5), 5, {}},
        // Only the diagonal joins the two free cells; the corner rule lets the search through.
        {"diagonal squeeze", {"#.", ".#"}, poseAt(0.5, 0.5), poseAt(1.5, 1.5), 2, {{0.5, 0.5}, {1.5, 1.5}}},
        {"detour through cell centres",
         {".#.", ".#.", "..."},
         poseAt(0.5, 2.5),
         poseAt(2.5, 2.5),
         2,
         {{0.5, 2.5}, {0.5, 1.5}, {1.5, 0.5}, {2.5, 1.5}, {2.5, 2.5}}},
        // Less than one cell left of and below the origin truncates to column and row 0.
        {"origin truncation", {"..", ".."}, poseAt(-0.4, -0.6), poseAt(1.5, 1.5), 2, {{-0.4, -0.6}, {1.5, 1.5}}},
        {"start in an obstacle is expanded",
         {"..", "#."},
         poseAt(0.5, 0.5),
         poseAt(0.5, 1.5),
         2,
         {{0.5, 0.5}, {0.5, 1.5}}},
        {"NaN start", {"..", ".."}, poseAt(std::nan(""), 0.5), poseAt(1.5, 1.5), 5, {}},
        {"huge goal", {"..", ".."}, poseAt(0.5, 0.5), poseAt(1e300, 1.5), 5, {}},
        {"infinite goal heading",
         {"..", ".."},
         poseAt(0.5, 0.5),
         poseAt(1.5, 1.5, std::numeric_limits<double>::infinity()),
         5,
         {}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        TravelMap travel;
        ASSERT_TRUE(travel.loadFeasibleMap(gridFromText(c.rows)));
        GridPathPlan plan;
        ASSERT_TRUE(plan.loadTravelMap(nullptr, &travel));
        plan.doPathPlanning(c.start, c.goal);
        EXPECT_EQ(plan.getPlanResult(), c.result);
        EXPECT_EQ(plan.planSucceed(), c.result == 2);
        std::vector<RobotState> const path = plan.getPath();
        ASSERT_EQ(path.size(), c.path.size());
        for (size_t i = 0; i < path.size(); ++i) {
            EXPECT_DOUBLE_EQ(path[i].x, c.path[i].first) << "state " << i;
            EXPECT_DOUBLE_EQ(path[i].y, c.path[i].second) << "state " << i;
        }
        if (!path.empty()) {
            EXPECT_EQ(path.back().theta, c.goal.theta);
        }
    }
}

TEST(GridPathPlan, EqualCostsFollowTheNeighbourOrder) {
    // From (0, 0) to (2, 0) on an open 3 x 3 grid the straight way is the only optimum; to (1, 2) two
    // optimal ways exist and the first-in rule picks the one over (0, 1).
    TravelMap travel;
    ASSERT_TRUE(travel.loadFeasibleMap(gridFromText({"...", "...", "..."})));
    GridPathPlan plan;
    ASSERT_TRUE(plan.loadTravelMap(nullptr, &travel));
    plan.doPathPlanning(poseAt(0.5, 0.5), poseAt(1.5, 2.5));
    ASSERT_EQ(plan.getPlanResult(), 2);
    std::vector<RobotState> const path = plan.getPath();
    ASSERT_EQ(path.size(), 3u);
    EXPECT_DOUBLE_EQ(path[1].x, 0.5);
    EXPECT_DOUBLE_EQ(path[1].y, 1.5);
    EXPECT_EQ(path[1].theta, 0.0);
}

TEST(GridPathPlan, WithoutMapNothingChanges) {
    GridPathPlan plan;
    EXPECT_FALSE(plan.isMapLoad());
    testing::internal::CaptureStdout();
    plan.doPathPlanning(poseAt(0, 0), poseAt(1, 1));
    std::string const out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Failed because map is not loaded yet."), std::string::npos);
    EXPECT_EQ(plan.getPlanResult(), 0);
    EXPECT_TRUE(plan.getPath().empty());
    EXPECT_FALSE(plan.loadTravelMap(nullptr, nullptr));
    EXPECT_FALSE(plan.isMapLoad());
}

TEST(GridPathPlan, EmptyOrBrokenGridsGiveNoPath) {
    TravelMap travel;
    EXPECT_FALSE(travel.loadFeasibleMap(GridMapFeasible()));
    GridMapFeasible broken = gridFromText({"..", ".."});
    broken.cells.pop_back();
    EXPECT_FALSE(travel.loadFeasibleMap(broken));
    GridPathPlan plan;
    ASSERT_TRUE(plan.loadTravelMap(nullptr, &travel));
    plan.doPathPlanning(poseAt(0.5, 0.5), poseAt(1.5, 1.5));
    EXPECT_EQ(plan.getPlanResult(), 5);
    EXPECT_TRUE(plan.getPath().empty());
    // A grid changed through the live pointer into an inconsistent one is refused the same way.
    ASSERT_TRUE(travel.loadFeasibleMap(gridFromText({"..", ".."})));
    travel.getFeasibleMapPtr()->cells.clear();
    plan.doPathPlanning(poseAt(0.5, 0.5), poseAt(1.5, 1.5));
    EXPECT_EQ(plan.getPlanResult(), 5);
}

TEST(GridPathPlan, ObstaclePointsLastOnePlanningAndTheGridIsLive) {
    TravelMap travel;
    ASSERT_TRUE(travel.loadFeasibleMap(gridFromText({"...", "...", "..."})));
    ObservedGridPlan plan;
    ASSERT_TRUE(plan.loadTravelMap(nullptr, &travel));
    plan.setObstaclePoints({{1.5, 1.5}, {0.5, 1.5}});
    plan.doPathPlanning(poseAt(0.5, 0.5), poseAt(2.5, 2.5));
    EXPECT_EQ(plan.seenObstacles, 2u);
    EXPECT_EQ(plan.obstacleCount(), 0u);
    plan.doPathPlanning(poseAt(0.5, 0.5), poseAt(2.5, 2.5));
    EXPECT_EQ(plan.seenObstacles, 0u);
    // A cell blocked in the travel map after loading is seen by the next planning.
    ASSERT_TRUE(travel.blockPoint({2.5, 2.5}));
    plan.doPathPlanning(poseAt(0.5, 0.5), poseAt(2.5, 2.5));
    EXPECT_EQ(plan.getPlanResult(), 5);
}

TEST(TravelMap, FakeObstaclesAreTheEdgeCellsNearTheCentre) {
    TravelMap travel;
    ASSERT_TRUE(travel.loadFeasibleMap(gridFromText({"....", ".##.", "...."})));
    // The two blocked cells touch free cells; the outside ring touches the border cells.
    std::vector<algo::point<double>> const near = travel.getFakeObstacles({1.5, 1.5}, 0.8);
    ASSERT_EQ(near.size(), 2u);
    EXPECT_DOUBLE_EQ(near[0].x, 1.0);
    EXPECT_DOUBLE_EQ(near[0].y, 1.0);
    EXPECT_DOUBLE_EQ(near[1].x, 2.0);
    EXPECT_DOUBLE_EQ(near[1].y, 1.0);
    std::vector<algo::point<double>> const all = travel.getFakeObstacles({2.0, 1.5}, 100.0);
    EXPECT_EQ(all.size(), 2u + 2u * 6u + 2u * 3u);
    EXPECT_TRUE(travel.getFakeObstacles({1.5, 1.5}, std::nan("")).empty());
    TravelMap empty;
    EXPECT_TRUE(empty.getFakeObstacles({0, 0}, 10.0).empty());
}

namespace {

// One real map as the planner and the reference search see it.
struct StudioSiteGrid {
    std::string label;
    GridMapFeasible grid;
};

// The largest 8-connected free region (the planner's own neighbour rule), as cell indices.
std::vector<int> largestFreeRegion(GridMapFeasible const& g) {
    std::vector<int> label(g.cells.size(), -1);
    std::vector<int> best;
    int next = 0;
    for (size_t s = 0; s < g.cells.size(); ++s) {
        if (g.cells[s] == 0 || label[s] >= 0) {
            continue;
        }
        std::vector<int> region;
        std::deque<int> queue{static_cast<int>(s)};
        label[s] = next;
        while (!queue.empty()) {
            int const i = queue.front();
            queue.pop_front();
            region.push_back(i);
            int const c = i % g.width, r = i / g.width;
            for (int dr = -1; dr <= 1; ++dr) {
                for (int dc = -1; dc <= 1; ++dc) {
                    int const nc = c + dc, nr = r + dr;
                    if (!g.inMap(nr, nc)) continue;
                    int const n = nr * g.width + nc;
                    if (g.cells[static_cast<size_t>(n)] == 0 || label[static_cast<size_t>(n)] >= 0) continue;
                    label[static_cast<size_t>(n)] = next;
                    queue.push_back(n);
                }
            }
        }
        ++next;
        if (region.size() > best.size()) {
            best.swap(region);
        }
    }
    return best;
}

using StudioRefGraph = boost::adjacency_list<boost::vecS, boost::vecS, boost::directedS, boost::no_property,
                                             boost::property<boost::edge_weight_t, double>>;

struct StudioRefFound {};

class StudioRefGoalVisitor : public boost::default_astar_visitor {
public:
    explicit StudioRefGoalVisitor(size_t goal) : goal_(goal) {}
    void examine_vertex(size_t v, StudioRefGraph const&) {
        if (v == goal_) throw StudioRefFound();
    }

private:
    size_t goal_;
};

class StudioRefHeuristic : public boost::astar_heuristic<StudioRefGraph, double> {
public:
    StudioRefHeuristic(int width, size_t goal) : width_(width), goal_(goal) {}
    double operator()(size_t v) const {
        return std::hypot(static_cast<double>(static_cast<int>(v % width_) - static_cast<int>(goal_ % width_)),
                          static_cast<double>(static_cast<int>(v / width_) - static_cast<int>(goal_ / width_)));
    }

private:
    int width_;
    size_t goal_;
};

// The grid as a Boost graph: every free cell joined to its free 8-neighbours (diagonals without a
// corner test, as the planner does), weights 1 and √2.
StudioRefGraph referenceGraph(GridMapFeasible const& g) {
    StudioRefGraph graph(g.cells.size());
    for (int r = 0; r < g.height; ++r) {
        for (int c = 0; c < g.width; ++c) {
            if (g.cells[static_cast<size_t>(r * g.width + c)] == 0) continue;
            for (int dr = -1; dr <= 1; ++dr) {
                for (int dc = -1; dc <= 1; ++dc) {
                    if ((dr == 0 && dc == 0) || !g.inMap(r + dr, c + dc)) continue;
                    size_t const n = static_cast<size_t>((r + dr) * g.width + c + dc);
                    if (g.cells[n] == 0) continue;
                    boost::add_edge(static_cast<size_t>(r * g.width + c), n,
                                    (dr != 0 && dc != 0) ? std::sqrt(2.0) : 1.0, graph);
                }
            }
        }
    }
    return graph;
}

double referenceCost(StudioRefGraph const& graph, int width, size_t start, size_t goal) {
    std::vector<double> dist(boost::num_vertices(graph));
    try {
        boost::astar_search(graph, start, StudioRefHeuristic(width, goal),
                            boost::visitor(StudioRefGoalVisitor(goal)).distance_map(dist.data()));
    } catch (StudioRefFound const&) {
        return dist[goal];
    }
    return -1.0;
}

// The sample site's grid pair as the simulator writes it, read back with the grid-pair reader: pixels
// darker than 101 (values below 1) are blocked.
bool siteGridPair(testkit::TempDir const& dir, GridMapFeasible& grid, std::string& error) {
    if (!simpeer::writeSiteMap(dir.file("map"), "sim_site", error)) return false;
    algo::MapReaderRos reader;
    if (!reader.readYaml(dir.file("map/sim_site.yaml"))) {
        error = "grid pair not read";
        return false;
    }
    grid.origin = reader.origin;
    grid.resolution = reader.resolution;
    grid.width = reader.width;
    grid.height = reader.height;
    grid.cells.assign(static_cast<size_t>(grid.width * grid.height), 0);
    for (int r = 0; r < grid.height; ++r) {
        for (int c = 0; c < grid.width; ++c) {
            grid.cells[static_cast<size_t>(r * grid.width + c)] =
                reader.cells[static_cast<size_t>(r)][static_cast<size_t>(c)] >= 1.0 ? 1 : 0;
        }
    }
    return true;
}

// The test kit's site as a text map: its surfaces sampled every 5 cm, saved with the text-map writer,
// read back with the reader and turned into a feasibility grid.
bool siteTextMap(testkit::TempDir const& dir, GridMapFeasible& grid, std::string& error) {
    testkit::World const world = simpeer::siteWorld();
    algo::MapperMap map;
    map.resolution = 0.05;
    for (auto const& s : world.surfaces()) {
        double const len = std::hypot(s.b.x - s.a.x, s.b.y - s.a.y);
        int const n = std::max(1, static_cast<int>(len / 0.05));
        for (int i = 0; i <= n; ++i) {
            double const t = static_cast<double>(i) / n;
            map.points.emplace_back(s.a.x + t * (s.b.x - s.a.x), s.a.y + t * (s.b.y - s.a.y));
        }
    }
    double xmin, ymin, xmax, ymax;
    world.bounds(xmin, ymin, xmax, ymax);
    map.range = algo::Range2D(xmin, xmax, ymin, ymax);
    std::string const path = dir.file("site.map");
    if (!algo::MapSaveMapper::save(path, map)) {
        error = "text map not written";
        return false;
    }
    algo::MapReadMapper reader;
    if (!reader.readIn(path) || reader.map.points.size() != map.points.size()) {
        error = "text map not read back whole";
        return false;
    }
    // Every read-back point blocks its cell and the 8 around it, so that walls sampled at the cell size
    // stay closed for diagonal steps.
    algo::Range2D const& range = reader.map.range;
    grid.resolution = 0.05;
    grid.origin = algo::point<double>(range.xmin - 0.5, range.ymin - 0.5);
    grid.width = static_cast<int>((range.xmax - range.xmin + 1.0) / grid.resolution) + 1;
    grid.height = static_cast<int>((range.ymax - range.ymin + 1.0) / grid.resolution) + 1;
    grid.cells.assign(static_cast<size_t>(grid.width * grid.height), 1);
    for (auto const& p : reader.map.points) {
        int const c = static_cast<int>((p.x - grid.origin.x) / grid.resolution);
        int const r = static_cast<int>((p.y - grid.origin.y) / grid.resolution);
        for (int dr = -1; dr <= 1; ++dr) {
            for (int dc = -1; dc <= 1; ++dc) {
                if (grid.inMap(r + dr, c + dc)) grid.cells[static_cast<size_t>((r + dr) * grid.width + c + dc)] = 0;
            }
        }
    }
    return true;
}

}  // namespace

class StudioGridPlanning : public testing::Test {
protected:
    static void SetUpTestSuite() {
        sites_ = new std::vector<StudioSiteGrid>();
        dir_ = new testkit::TempDir();
        std::string error;
        GridMapFeasible grid;
        if (siteGridPair(*dir_, grid, error))
            sites_->push_back({"grid pair map/sim_site", grid});
        else
            ADD_FAILURE() << error;
        if (siteTextMap(*dir_, grid, error))
            sites_->push_back({"text map of the kit's site", grid});
        else
            ADD_FAILURE() << error;
    }
    static void TearDownTestSuite() {
        delete sites_;
        delete dir_;
    }
    static std::vector<StudioSiteGrid>* sites_;
    static testkit::TempDir* dir_;
};
std::vector<StudioSiteGrid>* StudioGridPlanning::sites_ = nullptr;
testkit::TempDir* StudioGridPlanning::dir_ = nullptr;

TEST_F(StudioGridPlanning, SeededPairsMatchBoostAStar) {
    ASSERT_EQ(sites_->size(), 2u);
    for (StudioSiteGrid const& site : *sites_) {
        SCOPED_TRACE(site.label);
        GridMapFeasible const& g = site.grid;
        std::vector<int> const region = largestFreeRegion(g);
        ASSERT_GT(region.size(), 1000u) << g.width << " x " << g.height;
        StudioRefGraph const graph = referenceGraph(g);
        TravelMap travel;
        ASSERT_TRUE(travel.loadFeasibleMap(g));
        GridPathPlan plan;
        ASSERT_TRUE(plan.loadTravelMap(nullptr, &travel));
        std::mt19937 rng(20261218);
        std::uniform_int_distribution<size_t> pick(0, region.size() - 1);
        auto centre = [&g](int i, double theta) {
            return poseAt(g.origin.x + (i % g.width + 0.5) * g.resolution,
                          g.origin.y + (i / g.width + 0.5) * g.resolution, theta);
        };
        size_t smoothed = 0;
        for (int k = 0; k < 20; ++k) {
            SCOPED_TRACE("pair " + std::to_string(k));
            int const a = region[pick(rng)], b = region[pick(rng)];
            plan.doPathPlanning(centre(a, 0.3), centre(b, -1.2));
            ASSERT_EQ(plan.getPlanResult(), 2);
            std::vector<RobotState> const path = plan.getPath();
            ASSERT_FALSE(path.empty());
            for (RobotState const& s : path) {
                EXPECT_TRUE(cellFree(g, s.x, s.y)) << s.x << ", " << s.y;
            }
            double const ref = referenceCost(graph, g.width, static_cast<size_t>(a), static_cast<size_t>(b));
            EXPECT_NEAR(stepCost(path, g), ref, 1e-6);
            // The smoother keeps the path free and never makes it longer.
            std::vector<RobotState> smooth = path;
            algo::SmoothPath(smooth, &travel);
            // Every state it keeps is one of the path's, in order, and every short cut it made is a free
            // line on the travel map. (The line check rounds positions to cells while the planner
            // truncates, so the planner's own segments are not held to the line check.)
            std::vector<algo::point<double>> report;
            size_t from = 0;
            for (size_t j = 0; j < smooth.size(); ++j) {
                size_t at = from;
                while (at < path.size() && !(path[at].x == smooth[j].x && path[at].y == smooth[j].y)) ++at;
                ASSERT_LT(at, path.size()) << "state " << j << " is not on the planned path";
                if (j > 0 && at > from + 1) {
                    EXPECT_TRUE(algo::pathSafeCheck({smooth[j - 1], smooth[j]}, &travel, -1.0, report)) << j;
                }
                EXPECT_TRUE(cellFree(g, smooth[j].x, smooth[j].y));
                from = at;
            }
            EXPECT_LE(algo::pathLength(smooth), algo::pathLength(path) + 1e-9);
            EXPECT_LE(smooth.size(), path.size());
            smoothed += path.size() - smooth.size();
        }
        // Goals in walls: blocked cells beside the free region, picked with the same seed.
        std::vector<int> wallCells;
        for (int i : region) {
            for (int d : {-1, 1, -g.width, g.width}) {
                int const n = i + d;
                if (n >= 0 && n < static_cast<int>(g.cells.size()) && g.cells[static_cast<size_t>(n)] == 0) {
                    wallCells.push_back(n);
                }
            }
        }
        EXPECT_GT(smoothed, 0u);
        ASSERT_FALSE(wallCells.empty());
        std::uniform_int_distribution<size_t> pickWall(0, wallCells.size() - 1);
        int walls = 0;
        for (; walls < 3; ++walls) {
            plan.doPathPlanning(centre(region[pick(rng)], 0.0), centre(wallCells[pickWall(rng)], 0.0));
            EXPECT_EQ(plan.getPlanResult(), 5);
            EXPECT_TRUE(plan.getPath().empty());
        }
        EXPECT_EQ(walls, 3);
    }
}

TEST_F(StudioGridPlanning, BandBendsAPathAwayFromABoxBlockedAfterPlanning) {
    ASSERT_EQ(sites_->size(), 2u);
    StudioSiteGrid const& site = sites_->front();
    GridMapFeasible const& g = site.grid;
    std::vector<int> const region = largestFreeRegion(g);
    ASSERT_GT(region.size(), 1000u);
    std::mt19937 rng(111);
    std::uniform_int_distribution<size_t> pick(0, region.size() - 1);
    auto centre = [&g](int i) {
        return poseAt(g.origin.x + (i % g.width + 0.5) * g.resolution, g.origin.y + (i / g.width + 0.5) * g.resolution);
    };
    int bent = 0;
    for (int k = 0; k < 40 && bent < 5; ++k) {
        TravelMap travel;
        ASSERT_TRUE(travel.loadFeasibleMap(g));
        GridPathPlan plan;
        ASSERT_TRUE(plan.loadTravelMap(nullptr, &travel));
        RobotState const start = centre(region[pick(rng)]);
        RobotState const goal = centre(region[pick(rng)]);
        plan.doPathPlanning(start, goal);
        ASSERT_EQ(plan.getPlanResult(), 2);
        std::vector<RobotState> path = plan.getPath();
        if (algo::pathLength(path) < 6.0) continue;
        // A 0.2 m box 0.35 m to the left of the state about 3 m along, where the floor is free and the
        // path keeps clear of it.
        size_t at = 1;
        while (at + 2 < path.size() && algo::pathLength(algo::subvec(path, 0, static_cast<int>(at) + 1)) < 3.0) ++at;
        double const dir = std::atan2(path[at + 1].y - path[at - 1].y, path[at + 1].x - path[at - 1].x);
        double const bx = path[at].x - 0.35 * std::sin(dir), by = path[at].y + 0.35 * std::cos(dir);
        bool boxFree = true;
        for (double dx = -0.15; dx <= 0.15; dx += 0.05) {
            for (double dy = -0.15; dy <= 0.15; dy += 0.05) boxFree = boxFree && cellFree(g, bx + dx, by + dy);
        }
        auto nearest = [&](std::vector<RobotState> const& p) {
            double best = 1e9;
            for (size_t i = 1; i + 1 < p.size(); ++i) best = std::min(best, std::hypot(p[i].x - bx, p[i].y - by));
            return best;
        };
        if (!boxFree || nearest(path) < 0.3) continue;
        ASSERT_GT(travel.blockBox(bx - 0.1, bx + 0.1, by - 0.1, by + 0.1), 0);
        algo::MapPathOptimize opt(new algo::DynamicParticleBand());
        ASSERT_TRUE(opt.loadTravelMap(nullptr, &travel));
        std::vector<RobotState> const planned = path;
        double const heading = std::atan2(path[1].y - path[0].y, path[1].x - path[0].x);
        opt.optimize({}, algo::orientedpoint<double, double>(start.x, start.y, heading), path);
        // The band also thins the waypoints, which alone can change the nearest waypoint: the reference is
        // the same path through the same band with its pushes switched off (no iteration).
        auto* still = new algo::DynamicParticleBand();
        still->iterations = 0;
        algo::MapPathOptimize thinOnly(still);
        ASSERT_TRUE(thinOnly.loadTravelMap(nullptr, &travel));
        std::vector<RobotState> thinned = planned;
        thinOnly.optimize({}, algo::orientedpoint<double, double>(start.x, start.y, heading), thinned);
        double const before = nearest(thinned);
        SCOPED_TRACE("pair " + std::to_string(k));
        ASSERT_GE(path.size(), 2u);
        EXPECT_EQ(path.front().x, planned.front().x);
        EXPECT_EQ(path.back().x, planned.back().x);
        GridMapFeasible const& now = *travel.getFeasibleMapPtr();
        for (RobotState const& s : path) {
            EXPECT_TRUE(cellFree(now, s.x, s.y)) << s.x << ", " << s.y;
        }
        std::printf("pair %d: nearest waypoint to the box %.4f m pushed, %.4f m thinned only, %.4f m planned\n", k,
                    nearest(path), before, nearest(planned));
        EXPECT_GT(nearest(path), before + 0.002) << "the band's pushes did not move the path away from the box";
        ++bent;
    }
    EXPECT_EQ(bent, 5);
}

// The sampling planners on the two real site maps: seeded pairs of the largest free region, each
// path free on the travel map, lengths beside the grid planner's.
class StudioGraphPlanners : public StudioGridPlanning {};

TEST_F(StudioGraphPlanners, SamplingPlannersOnSeededPairs) {
    ASSERT_EQ(sites_->size(), 2u);
    for (StudioSiteGrid const& site : *sites_) {
        SCOPED_TRACE(site.label);
        GridMapFeasible const& g = site.grid;
        std::vector<int> const region = largestFreeRegion(g);
        ASSERT_GT(region.size(), 1000u);
        TravelMap travel;
        ASSERT_TRUE(travel.loadFeasibleMap(g));
        GridPathPlan grid;
        algo::PRMPlan prm(false);
        algo::RRTPlan rrt;
        ASSERT_TRUE(grid.loadTravelMap(nullptr, &travel));
        ASSERT_TRUE(prm.loadTravelMap(nullptr, &travel));
        ASSERT_TRUE(rrt.loadTravelMap(nullptr, &travel));
        prm.engine().setSeed(11);
        rrt.engine().setSeed(12);
        std::mt19937 rng(20261219);
        std::uniform_int_distribution<size_t> pick(0, region.size() - 1);
        // A quarter cell in from the lower-left corner: the grid planner truncates positions to cells,
        // the sampling planners and the free-space check round them, and both give this cell (a cell
        // centre rounds into the next cell, which may be a wall).
        auto centre = [&g](int i, double theta) {
            return poseAt(g.origin.x + (i % g.width + 0.25) * g.resolution,
                          g.origin.y + (i / g.width + 0.25) * g.resolution, theta);
        };
        std::vector<double> prmRatios;
        std::vector<double> rrtRatios;
        std::vector<algo::point<double>> report;
        for (int k = 0; k < 20; ++k) {
            SCOPED_TRACE("pair " + std::to_string(k));
            RobotState const a = centre(region[pick(rng)], 0.3);
            RobotState const b = centre(region[pick(rng)], -1.2);
            grid.doPathPlanning(a, b);
            ASSERT_EQ(grid.getPlanResult(), 2);
            double const gridLength = algo::pathLength(grid.getPath());
            double lengths[2] = {0.0, 0.0};
            int i = 0;
            for (algo::AbstractPathPlan* plan :
                 {static_cast<algo::AbstractPathPlan*>(&prm), static_cast<algo::AbstractPathPlan*>(&rrt)}) {
                plan->doPathPlanning(a, b);
                EXPECT_EQ(plan->getPlanResult(), 2) << (i == 0 ? "PRM" : "RRT");
                std::vector<RobotState> const path = plan->getPath();
                if (plan->getPlanResult() == 2) {
                    EXPECT_TRUE(algo::pathSafeCheck(path, &travel, -1.0, report)) << (i == 0 ? "PRM" : "RRT");
                }
                lengths[i++] = algo::pathLength(path);
            }
            std::cout << site.label << " pair " << k << ": grid " << gridLength << " m, PRM " << lengths[0]
                      << " m, RRT " << lengths[1] << " m" << std::endl;
            if (gridLength > 0.5) {
                prmRatios.push_back(lengths[0] / gridLength);
                rrtRatios.push_back(lengths[1] / gridLength);
            }
        }
        ASSERT_FALSE(prmRatios.empty());
        auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        std::cout << site.label << ": median length ratio to the grid planner: PRM " << median(prmRatios) << ", RRT "
                  << median(rrtRatios) << std::endl;
        EXPECT_LE(median(prmRatios), 1.5);
        EXPECT_LE(median(rrtRatios), 2.0);
    }
}

// The quadtree planner (safe distance 0.2 m) on the two site maps, given as point maps of their blocked
// cells: seeded pairs at least 0.3 m from every wall, each path free on the travel map, lengths beside
// the grid planner's; one seed gives one path twice.
TEST_F(StudioGraphPlanners, QuadtreeOnSeededPairs) {
    ASSERT_EQ(sites_->size(), 2u);
    for (StudioSiteGrid const& site : *sites_) {
        SCOPED_TRACE(site.label);
        GridMapFeasible const& g = site.grid;
        algo::MapperMap map;
        for (int r = 0; r < g.height; ++r) {
            for (int c = 0; c < g.width; ++c) {
                if (g.cells[static_cast<size_t>(r * g.width + c)] == 0) {
                    map.points.emplace_back(g.origin.x + (c + 0.5) * g.resolution,
                                            g.origin.y + (r + 0.5) * g.resolution);
                }
            }
        }
        algo::MapHolder holder;
        holder.setMapperMap(map);
        algo::PathPlanQuadtree quad;
        quad.setSafeDist(0.2);
        testing::internal::CaptureStdout();
        bool const loaded = quad.loadTravelMap(&holder, nullptr);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(loaded);
        TravelMap travel;
        ASSERT_TRUE(travel.loadFeasibleMap(g));
        GridPathPlan grid;
        ASSERT_TRUE(grid.loadTravelMap(nullptr, &travel));

        // Free cells of the largest region with no blocked cell within 0.3 m.
        int const reach = static_cast<int>(std::ceil(0.3 / g.resolution));
        std::vector<int> clear;
        for (int i : largestFreeRegion(g)) {
            int const r = i / g.width;
            int const c = i % g.width;
            bool ok = true;
            for (int dr = -reach; dr <= reach && ok; ++dr) {
                for (int dc = -reach; dc <= reach && ok; ++dc) {
                    ok = g.inMap(r + dr, c + dc) && g.cells[static_cast<size_t>((r + dr) * g.width + c + dc)] != 0;
                }
            }
            if (ok) clear.push_back(i);
        }
        ASSERT_GT(clear.size(), 200u);
        std::mt19937 rng(20261220);
        std::uniform_int_distribution<size_t> pick(0, clear.size() - 1);
        auto centre = [&g](int i) {
            return poseAt(g.origin.x + (i % g.width + 0.25) * g.resolution,
                          g.origin.y + (i / g.width + 0.25) * g.resolution);
        };
        std::vector<double> ratios;
        std::vector<algo::point<double>> report;
        std::vector<RobotState> firstPath;
        RobotState firstA;
        RobotState firstB;
        for (int k = 0; k < 20; ++k) {
            SCOPED_TRACE("pair " + std::to_string(k));
            RobotState const a = centre(clear[pick(rng)]);
            RobotState const b = centre(clear[pick(rng)]);
            grid.doPathPlanning(a, b);
            ASSERT_EQ(grid.getPlanResult(), 2);
            double const gridLength = algo::pathLength(grid.getPath());
            testing::internal::CaptureStdout();
            quad.doPathPlanning(a, b);
            testing::internal::GetCapturedStdout();
            EXPECT_EQ(quad.getPlanResult(), 2);
            std::vector<RobotState> const path = quad.getPath();
            EXPECT_TRUE(algo::pathSafeCheck(path, &travel, -1.0, report)) << "quadtree";
            double const length = algo::pathLength(path);
            std::cout << site.label << " pair " << k << ": grid " << gridLength << " m, quadtree " << length << " m ("
                      << quad.lastIterations() << " iterations)" << std::endl;
            if (gridLength > 0.5 && quad.getPlanResult() == 2) ratios.push_back(length / gridLength);
            if (k == 0) {
                firstPath = path;
                firstA = a;
                firstB = b;
            }
        }
        ASSERT_FALSE(ratios.empty());
        std::sort(ratios.begin(), ratios.end());
        std::cout << site.label << ": median length ratio of the quadtree planner to the grid planner "
                  << ratios[ratios.size() / 2] << std::endl;
        EXPECT_LE(ratios[ratios.size() / 2], 2.0);

        // One seed, one path: the tie terms come from the planner's own generator.
        std::vector<std::vector<RobotState>> seeded;
        for (int run = 0; run < 2; ++run) {
            quad.setSeed(77);
            testing::internal::CaptureStdout();
            quad.doPathPlanning(firstA, firstB);
            testing::internal::GetCapturedStdout();
            seeded.push_back(quad.getPath());
        }
        ASSERT_EQ(seeded[0].size(), seeded[1].size());
        for (size_t i = 0; i < seeded[0].size(); ++i) {
            EXPECT_EQ(seeded[0][i].x, seeded[1][i].x);
            EXPECT_EQ(seeded[0][i].y, seeded[1][i].y);
        }
    }
}

// The kit's site as a text map with goals and one-way routes added by the test, written, read back and
// handed to the topology planner through the studio's map holder; planned in both modes, then saved
// by the planner and read back.
TEST_F(StudioGraphPlanners, TopologyOnTheSiteTextMap) {
    algo::MapReadMapper site;
    ASSERT_TRUE(site.readIn(dir_->file("site.map")));
    algo::MapperMap map = site.map;
    double const x0 = map.range.xmin + 1.0;
    double const y0 = map.range.ymin + 1.0;
    auto goal = [](std::string name, double x, double y, double theta) {
        algo::MapObject o;
        o.type = 6;
        o.name = std::move(name);
        o.x = x;
        o.y = y;
        o.theta = theta;
        return o;
    };
    // A square A B C D of 4 m: A -> D -> C (D heading 1.5 rad off the way) and A -> B -> C (B on the
    // way), C -> A back; E hangs off C by a route naming a goal that does not exist.
    map.objects = {
        goal("A", x0, y0, 0.0), goal("D", x0, y0 + 4, 1.5), goal("B", x0 + 4, y0, 0.0), goal("C", x0 + 4, y0 + 4, 0.0),
        topoRoute("A", "D"),    topoRoute("A", "B"),        topoRoute("D", "C"),        topoRoute("B", "C"),
        topoRoute("C", "A"),    topoRoute("C", "E")};
    std::string const path = dir_->file("site_topology.map");
    ASSERT_TRUE(algo::MapSaveMapper::save(path, map));
    algo::MapReadMapper reader;
    ASSERT_TRUE(reader.readIn(path));
    algo::MapHolder holder;
    holder.setMapperMap(reader.map);
    struct Case {
        char const* label;
        bool headingMode;
        std::vector<int> chain;
        // Planned from 1 m beside the route A -> B to C, relative to A: start, foot, then the nodes
        // (via D: A is a corner; via B: A doubles back and goes), C twice becomes one.
        std::vector<algo::point<double>> path;
    } const cases[] = {{"plain: the first route listed", false, {0, 1, 3}, {{2, -1}, {2, 0}, {0, 0}, {0, 4}, {4, 4}}},
                       {"heading: the smaller turns", true, {0, 2, 3}, {{2, -1}, {2, 0}, {4, 0}, {4, 4}}}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        algo::PathPlanTopology planner(c.headingMode);
        ASSERT_TRUE(planner.loadTravelMap(&holder, nullptr));
        ASSERT_EQ(planner.nodes().size(), 4u);
        std::vector<int> chain;
        ASSERT_TRUE(planner.topologySearch(0, 3, chain));
        EXPECT_EQ(chain, c.chain);
        // Back from C only by its own route; against the one-way routes there is no way.
        ASSERT_TRUE(planner.topologySearch(3, 0, chain));
        EXPECT_EQ(chain, (std::vector<int>{3, 0}));
        ASSERT_TRUE(planner.topologySearch(1, 0, chain));
        EXPECT_EQ(chain, (std::vector<int>{1, 3, 0}));
        planner.doPathPlanning(poseAt(x0 + 2, y0 - 1), poseAt(x0 + 4, y0 + 4));
        ASSERT_EQ(planner.getPlanResult(), 2);
        std::vector<RobotState> const planned = planner.getPath();
        ASSERT_EQ(planned.size(), c.path.size());
        for (size_t i = 0; i < planned.size(); ++i) {
            EXPECT_NEAR(planned[i].x - x0, c.path[i].x, 1e-6) << i;
            EXPECT_NEAR(planned[i].y - y0, c.path[i].y, 1e-6) << i;
        }

        // Saved by the planner and read back: the same topology to the millimetre.
        std::string const saved = dir_->file(c.headingMode ? "saved_heading.map" : "saved_plain.map");
        ASSERT_TRUE(planner.saveMap(saved));
        algo::MapReadMapper back;
        ASSERT_TRUE(back.readIn(saved));
        algo::PathPlanTopology again(c.headingMode);
        again.buildTopologyMap(back.map.objects);
        ASSERT_EQ(again.nodes().size(), planner.nodes().size());
        for (size_t i = 0; i < again.nodes().size(); ++i) {
            EXPECT_NEAR(again.nodes()[i].x, planner.nodes()[i].x, 0.0005 + 1e-9);
            EXPECT_NEAR(again.nodes()[i].y, planner.nodes()[i].y, 0.0005 + 1e-9);
            EXPECT_NEAR(again.nodes()[i].heading, planner.nodes()[i].heading, 1e-9);
            EXPECT_EQ(again.nodes()[i].neighbors, planner.nodes()[i].neighbors);
        }
    }
}
