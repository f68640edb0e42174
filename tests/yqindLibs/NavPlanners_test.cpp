// The planner base's fixed planning sequence, the topology planner (graph from a topology map written
// with MapSave, joining, A* search and its budget, post-optimisation) and the roadmap planner (codes,
// node counts, links, paths on open floor and through a doorway), with reference lengths from Boost
// Graph.

#include <gtest/gtest.h>

#include <QVariant>

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/dijkstra_shortest_paths.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "SimSite.h"
#include "kit/sim_lidar.h"
#include "kit/sim_map.h"
#include "kit/sim_world.h"
#include "kit/test_paths.h"
#include "nav/auto_nav_handler.h"
#include "nav/map_reader/map_reader.h"
#include "nav/path_check.h"
#include "nav/pathplan/prm_plan.h"
#include "nav/pathplan/topology_plan.h"
#include "nav/travel_map.h"

namespace {

using namespace yqind_libs;
using TopoNode = PathPlanTopology::TopoNode;

// Exposes the protected request and path so that the steps can be driven one by one.
class OpenTopology : public PathPlanTopology {
public:
    using PathPlanTopology::m_obstacle_points;
    using PathPlanTopology::m_path;
};

// Records the order of the steps; plans a two-state path and sets `code` (or nothing when negative).
class StepRecorder : public AbstractPathPlan {
public:
    // Ignores both arguments, so tests may pass null. Setting m_map_loaded is what lets
    // doPathPlanning get past its check for a map.
    bool loadTravelMap(MapReader*, TravelMap*) override {
        m_map_loaded = true;
        return true;
    }
    void prepareProcess() override { steps += "p"; }
    void modifyCurrentMap() override { steps += "m"; }
    // Notes the obstacle count during the run, because the base empties the list once planning is
    // over. A negative code leaves m_plan_result alone, which reveals the value the base gave it
    // before this step.
    void executeAlgorithm() override {
        steps += "e";
        obstaclesSeen = m_obstacle_points.size();
        m_path = {m_start_state, m_end_state};
        if (code >= 0) m_plan_result = code;
    }
    void optimizePath() override { steps += "o"; }
    PointList const& obstacles() const { return m_obstacle_points; }

    std::string steps;
    size_t obstaclesSeen{0};
    int code{2};
};

// Adds up the straight pieces between neighbouring states. An empty path or a single state gives
// 0, as the loop starts at 1.
double plannedLength(RobotPath const& path) {
    double len = 0.0;
    for (size_t i = 1; i < path.size(); ++i) len += std::hypot(path[i].x - path[i - 1].x, path[i].y - path[i - 1].y);
    return len;
}

// The neighbours are indices into the graph vector and describe outgoing edges only; a two-way
// link has to be listed at both nodes. Their order matters, because it settles ties in the joining
// and search tests.
TopoNode topoNode(double x, double y, std::vector<int> neighbors, double theta = 0.0) {
    TopoNode n;
    n.x = x;
    n.y = y;
    n.theta = theta;
    n.neighbors = std::move(neighbors);
    return n;
}

// ---------------------------------------------------------------------------------------------------
// Planner base

TEST(NavTopologyPlanner, FreshPlannerAndPlanningWithoutAMap) {
    StepRecorder plan;
    EXPECT_FALSE(plan.isMapLoad());
    EXPECT_EQ(plan.getPlanResult(), 0);
    EXPECT_FALSE(plan.planSucceed());
    EXPECT_TRUE(plan.getPath().empty());

    plan.setObstaclePoints({{1, 2}, {3, 4}});
    // The refusal is reported on standard output only, so the call runs inside a capture;
    // GetCapturedStdout ends the capture and returns the text.
    testing::internal::CaptureStdout();
    plan.doPathPlanning(RobotState(0, 0, 0), RobotState(1, 0, 0));
    std::string const out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("PathPlan:Failed because map is not loaded yet."), std::string::npos) << out;
    EXPECT_EQ(plan.steps, "");
    // A refused request doesn't use up the obstacle points; they are still there for the next
    // planning.
    EXPECT_EQ(plan.obstacles().size(), 2u);
    EXPECT_EQ(plan.getPlanResult(), 0);
    EXPECT_TRUE(plan.getPath().empty());
}

TEST(NavTopologyPlanner, PlanningRunsTheStepsInOrderAndConsumesTheObstacles) {
    StepRecorder plan;
    // Null is fine for this recorder, which only marks the map as loaded.
    plan.loadTravelMap(nullptr, nullptr);
    plan.setObstaclePoints({{1, 2}, {3, 4}});
    plan.doPathPlanning(RobotState(0, 0, 0.5, 1.0), RobotState(1, 0, 0));
    // The letters stand for prepare, modify, execute and optimise. Obstacle points must still be
    // present at the execute step and are gone after the whole sequence, so a caller has to set
    // them again before each planning.
    EXPECT_EQ(plan.steps, "pmeo");
    EXPECT_EQ(plan.obstaclesSeen, 2u);
    EXPECT_TRUE(plan.obstacles().empty());
    EXPECT_TRUE(plan.planSucceed());
    RobotPath path = plan.getPath();
    ASSERT_EQ(path.size(), 2u);
    EXPECT_EQ(path[0].theta, 0.5);
    EXPECT_EQ(path[0].vx, 1.0);
    path.clear();  // a copy: the planner keeps its own
    EXPECT_EQ(plan.getPath().size(), 2u);

    // The second planning replaces the path; one that sets no code starts from 0, not from the
    // previous success.
    plan.code = -1;
    plan.doPathPlanning(RobotState(5, 5, 0), RobotState(6, 6, 0));
    ASSERT_EQ(plan.getPath().size(), 2u);
    EXPECT_EQ(plan.getPath()[0].x, 5.0);
    EXPECT_EQ(plan.getPlanResult(), 0);
    EXPECT_FALSE(plan.planSucceed());
}

// ---------------------------------------------------------------------------------------------------
// Topology planner: joining

TEST(NavTopologyPlanner, PosesJoinAtANodeOrAtTheEndOfTheNearestEdge) {
    OpenTopology plan;
    // A (0,0) <-> B (10,0), A -> C (0,10).
    plan.buildTopologyMap({topoNode(0, 0, {1, 2}), topoNode(10, 0, {0}), topoNode(0, 10, {})});
    struct Case {
        std::string label;
        point<double> p;
        int node;
        bool onEdge;
        point<double> proj;
    };
    // For (5, 1) the edges A to B and B to A are equally near; the one met first, from node 0,
    // wins and its end B is the joining node. The point (5, 2.5) is 5.59 m from both A and B, and
    // the lower index is expected. For (12, 0.5) the foot falls outside A-B, so the edge doesn't
    // count.
    std::vector<Case> const cases{
        {"0.05 m from a node joins there though the edge is closer", {0.05, 0.0}, 0, false, {0, 0}},
        {"1.0 m beside the middle of A-B joins at B, the end of the first edge", {5.0, 1.0}, 1, true, {5, 0}},
        {"1.0 m beside the middle of A-C joins at C", {1.0, 5.0}, 2, true, {0, 5}},
        {"2.5 m from every edge joins at the nearest node", {5.0, 2.5}, 0, false, {0, 0}},
        {"beyond the ends of every edge joins at the nearest node", {12.0, 0.5}, 1, false, {0, 0}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // Starts as the opposite of the expected value, so a flag that is never written fails the
        // check.
        bool onEdge = !c.onEdge;
        point<double> proj(-7, -7);
        EXPECT_EQ(plan.nearestNodeIdx(c.p, onEdge, proj), c.node);
        EXPECT_EQ(onEdge, c.onEdge);
        if (c.onEdge) {
            EXPECT_NEAR(proj.x, c.proj.x, 1e-9);
            EXPECT_NEAR(proj.y, c.proj.y, 1e-9);
        } else {
            // When the pose joins at a node the projection output isn't written; callers must look
            // at the flag before using it.
            EXPECT_EQ(proj.x, -7.0);
        }
    }
    OpenTopology empty;
    bool onEdge = true;
    point<double> proj(-7, -7);
    // With no nodes the index is -1 and must not be used to index the graph. The flag is still
    // written.
    EXPECT_EQ(empty.nearestNodeIdx({0, 0}, onEdge, proj), -1);
    EXPECT_FALSE(onEdge);
}

// ---------------------------------------------------------------------------------------------------
// Topology planner: search

// A chain 0 -> 1 -> ... -> n-1, 1 m apart.
std::vector<TopoNode> topoChain(int n) {
    // A one-way chain leaves the search a single node to expand at a time, so the number of
    // expansions follows directly from the goal's index. The budget cases below rely on this.
    std::vector<TopoNode> nodes;
    for (int i = 0; i < n; ++i)
        nodes.push_back(topoNode(i, 0, i + 1 < n ? std::vector<int>{i + 1} : std::vector<int>{}));
    return nodes;
}

TEST(NavTopologyPlanner, SearchTableBothVariants) {
    // An empty way together with found = true means that only the length and the last node are
    // checked, which spares writing out the 2000 nodes of the chain. budgetLine says whether the
    // search must report that it gave up.
    struct Case {
        std::string label;
        std::vector<TopoNode> graph;
        int s, g;
        bool found;
        std::vector<int> way;
        bool budgetLine;
    };
    // A square with a diagonal short cut: 0 (0,0) -> 1 (1,0) -> 3 (1,1), 0 -> 2 (0,1) -> 3 and 0 -> 3.
    std::vector<TopoNode> const square{topoNode(0, 0, {1, 2, 3}), topoNode(1, 0, {3}), topoNode(0, 1, {3}),
                                       topoNode(1, 1, {})};
    // Equal fn through 1 (1,1) and 2 (1,-1) to 3 (2,0): the one added first is expanded first.
    std::vector<TopoNode> const tieUp{topoNode(0, 0, {1, 2}), topoNode(1, 1, {3}), topoNode(1, -1, {3}),
                                      topoNode(2, 0, {})};
    // The same four points as tieUp with the neighbours of node 0 listed the other way round. Both
    // ways are 2.83 m long, so only this order turns the result from 0, 1, 3 into 0, 2, 3.
    std::vector<TopoNode> const tieDown{topoNode(0, 0, {2, 1}), topoNode(1, 1, {3}), topoNode(1, -1, {3}),
                                        topoNode(2, 0, {})};
    // A long way round beats nothing; a shorter way found later replaces the open entry.
    std::vector<TopoNode> const detour{topoNode(0, 0, {1, 2}), topoNode(5, 5, {3}), topoNode(2, 0, {1, 3}),
                                       topoNode(6, 0, {})};
    // In detour the way through node 2 is 2 + 4 = 6 m and the one through node 1 is 7.07 + 5.10 =
    // 12.17 m. The two chain cases bracket the budget: the goal at index 1999 is reached, the next
    // one is not. An index outside the graph is a plain failure without the budget message.
    std::vector<Case> const cases{
        {"start is goal", square, 2, 2, true, {2}, false},
        {"direct edge", square, 0, 3, true, {0, 3}, false},
        {"two steps", square, 1, 3, true, {1, 3}, false},
        {"one-way edge backwards", square, 3, 0, false, {}, false},
        {"equal fn, upper added first", tieUp, 0, 3, true, {0, 1, 3}, false},
        {"equal fn, lower added first", tieDown, 0, 3, true, {0, 2, 3}, false},
        {"shorter way through a later node", detour, 0, 3, true, {0, 2, 3}, false},
        {"goal 1999 expansions away", topoChain(2001), 0, 1999, true, {}, false},
        {"goal 2000 expansions away hits the budget", topoChain(2001), 0, 2000, false, {}, true},
        {"node outside the graph", square, 0, 9, false, {}, false},
    };
    // One planner serves the whole table; each buildTopologyMap replaces the previous graph.
    OpenTopology plan;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        plan.buildTopologyMap(c.graph);
        // Both search variants must give the same way, also on ties, so that either can stand in
        // for the other.
        for (bool inov : {false, true}) {
            SCOPED_TRACE(inov ? "state table" : "scanning");
            // The stale 42 must be gone afterwards: a failed search empties the output and a
            // successful one replaces it.
            std::vector<int> out{42};
            testing::internal::CaptureStdout();
            bool const found = inov ? plan.topologySearchInov(c.s, c.g, out) : plan.topologySearch(c.s, c.g, out);
            std::string const printed = testing::internal::GetCapturedStdout();
            EXPECT_EQ(found, c.found);
            EXPECT_EQ(printed.find("Iteration more than 1000, stop search path!") != std::string::npos, c.budgetLine)
                << printed;
            if (!c.found) {
                EXPECT_TRUE(out.empty());
            } else if (!c.way.empty()) {
                EXPECT_EQ(out, c.way);
            } else {
                // The way includes the start, so goal 1999 gives 2000 entries.
                ASSERT_EQ(out.size(), static_cast<size_t>(c.g + 1));
                EXPECT_EQ(out.back(), c.g);
            }
        }
    }
}

TEST(NavTopologyPlanner, PlanningJoinsTheGraphAndReportsCodes) {
    OpenTopology plan;
    // A (0,0) <-> B (10,0) <-> C (10,10); D (20,0) -> B only.
    plan.buildTopologyMap({topoNode(0, 0, {1}, 0.1), topoNode(10, 0, {0, 2}, 0.2), topoNode(10, 10, {1}, 0.3),
                           topoNode(20, 0, {1}, 0.4)});
    plan.doPathPlanning(RobotState(0, 0, 1.0, 0.5), RobotState(10, 10, 0));
    ASSERT_EQ(plan.getPlanResult(), 2);
    RobotPath path = plan.getPath();
    ASSERT_EQ(path.size(), 3u);
    EXPECT_EQ(path[1].x, 10.0);
    // Heading 0.2 is the one stored in node B; the headings of the request, 1.0 and 0, don't
    // appear here.
    EXPECT_EQ(path[1].theta, 0.2);
    EXPECT_EQ(path[0].vx, 0.0);  // node states, not the start state

    // From beside the middle of A-B: joins at B through the projection; the turn back is removed.
    plan.doPathPlanning(RobotState(5, 1, 0), RobotState(11, 5, 0));
    ASSERT_EQ(plan.getPlanResult(), 2);
    path = plan.getPath();
    ASSERT_GE(path.size(), 3u);
    EXPECT_EQ(path[0].x, 5.0);
    EXPECT_EQ(path[0].y, 0.0);
    // The goal (11, 5) is 1 m beside B-C and joins at C with the projection (10, 5). Going to C at
    // (10, 10) and back to the projection is a turn back, so C is dropped and the path ends on the
    // edge, not at the requested goal.
    EXPECT_EQ(path.back().x, 10.0);
    EXPECT_EQ(path.back().y, 5.0);

    // Only D -> B exists: from B to D there is no path.
    plan.doPathPlanning(RobotState(10, 0, 0), RobotState(20, 0, 0));
    // Code 5 stands for no way found. The path of the previous success is cleared with it, so a
    // caller can't drive the old path by mistake.
    EXPECT_EQ(plan.getPlanResult(), 5);
    EXPECT_TRUE(plan.getPath().empty());

    // An empty graph after a success is a failure, not the old success.
    plan.doPathPlanning(RobotState(0, 0, 0), RobotState(10, 0, 0));
    ASSERT_EQ(plan.getPlanResult(), 2);
    plan.buildTopologyMap(std::vector<TopoNode>{});
    testing::internal::CaptureStdout();
    plan.doPathPlanning(RobotState(0, 0, 0), RobotState(10, 0, 0));
    std::string const out = testing::internal::GetCapturedStdout();
    EXPECT_NE(
        out.find("Topo map not loaded, not planning.. please load topomap at: yqind_nav/maps/<map_name>.yaml.yqmap"),
        std::string::npos)
        << out;
    // The request gets as far as the search and fails there with 5; a planner that never had a map
    // stays at 0 instead.
    EXPECT_EQ(plan.getPlanResult(), 5);
    EXPECT_TRUE(plan.getPath().empty());
}

TEST(NavTopologyPlanner, PointPlanningCalls) {
    OpenTopology plan;
    // Foreign contents in both outputs show what a failure leaves alone and what a success
    // replaces.
    PointList points{{9, 9}};
    std::vector<int> nodes{7};
    EXPECT_FALSE(plan.simpleTopoPathplan({0, 0}, {1, 0}, points));
    EXPECT_FALSE(plan.complexTopoPathplan({0, 0}, {1, 0}, points));
    plan.buildTopologyMap({topoNode(0, 0, {1}), topoNode(10, 0, {0})});
    EXPECT_FALSE(plan.simpleTopoPathplan({0, 0.01}, {10, 0}, points));  // no node within 0.001 m
    // A failed point planning keeps the caller's list, unlike topologySearch, which empties its
    // output on failure.
    EXPECT_EQ(points.size(), 1u);
    ASSERT_TRUE(plan.simpleTopoPathplan({0, 0.0005}, {10, 0}, points));
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[1].x, 10.0);
    ASSERT_TRUE(plan.simpleTopoPathplan4MapTool({10, 0}, {0, 0}, points, nodes));
    // The map tool form also returns the graph indices of the way, here from B back to A, and
    // drops the old 7.
    EXPECT_EQ(nodes, (std::vector<int>{1, 0}));
    // The start (3, 1) is 1 m beside the edge and enters it at (3, 0). The goal lies 2 m past the
    // end of the edge, joins at node 1 and is then added itself, so the list ends at x = 12 and
    // not at the node.
    ASSERT_TRUE(plan.complexTopoPathplan({3, 1}, {12, 0.05}, points));
    // Projection of the start onto 0 -> 1, the nodes from 1, the goal (joined at node 1, not on an edge).
    ASSERT_EQ(points.size(), 3u);
    EXPECT_NEAR(points[0].x, 3.0, 1e-9);
    EXPECT_NEAR(points[0].y, 0.0, 1e-9);
    EXPECT_EQ(points[1].x, 10.0);
    EXPECT_EQ(points[2].x, 12.0);
}

TEST(NavTopologyPlanner, OptimizePathRemovesTurnBacksAndClosePairs) {
    struct Case {
        std::string label;
        std::vector<std::pair<double, double>> in;
        std::vector<std::pair<double, double>> out;
    };
    // In the first case the way goes from 1 back to 0.5, and dropping point 1 leaves a straight
    // line. Of two close points the later one survives, even if the earlier one is the start: 0
    // and 0.02 leave 0.02. In the last case the step from (2, 0) to (1.06, 0.342) has the
    // direction 160 degrees against the eastward step before it, and its corner is kept.
    std::vector<Case> const cases{
        {"turn back at point 1", {{0, 0}, {1, 0}, {0.5, 0}, {2, 0}}, {{0, 0}, {0.5, 0}, {2, 0}}},
        {"close pairs lose their earlier point",
         {{0, 0}, {0.02, 0}, {1, 0}, {1.01, 0}, {2, 0}},
         {{0.02, 0}, {1.01, 0}, {2, 0}}},
        {"turn back at the second-to-last point",
         {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {2.5, 0}},
         {{0, 0}, {1, 0}, {2, 0}, {2.5, 0}}},
        {"a right angle stays", {{0, 0}, {1, 0}, {1, 1}}, {{0, 0}, {1, 0}, {1, 1}}},
        {"two points stay even when close", {{0, 0}, {0.01, 0}}, {{0, 0}, {0.01, 0}}},
        {"a 160 degree turn inside stays",
         {{0, 0}, {1, 0}, {2, 0}, {1.06, 0.342}, {0, 1}, {-1, 1}},
         {{0, 0}, {1, 0}, {2, 0}, {1.06, 0.342}, {0, 1}, {-1, 1}}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        OpenTopology plan;
        // Fills the path directly and calls the step alone, so neither a map nor a search takes
        // part.
        for (auto const& v : c.in) plan.m_path.emplace_back(v.first, v.second, 0.0);
        plan.optimizePath();
        ASSERT_EQ(plan.m_path.size(), c.out.size());
        for (size_t i = 0; i < c.out.size(); ++i) {
            // Exact comparison, because the step is expected to drop points and never to move the
            // remaining ones.
            EXPECT_EQ(plan.m_path[i].x, c.out[i].first) << i;
            EXPECT_EQ(plan.m_path[i].y, c.out[i].second) << i;
        }
    }
}

// A topology map written with MapSave and read back: goals, two-way and one-way routes, a route to a
// goal that does not exist, two goals sharing an id.
TEST(NavTopologyPlanner, GraphFromATopologyMapFile) {
    testkit::TempDir dir;
    MapperMap map;
    map.mapId = 1;
    map.rect = QRectF(-1, -1, 30, 20);
    auto goal = [](int id, double x, double y, double dir) {
        GoalObject g;
        g.id = id;
        g.code = QString("G%1").arg(id);
        g.x = x;
        g.y = y;
        g.dir = dir;
        return g;
    };
    auto route = [](int id, int from, int to) {
        RouteObject r;
        r.id = id;
        r.beginId = from;
        r.endId = to;
        return r;
    };
    // Goals become nodes in this order, so id 12 stands at index 1 and again at index 3.
    QVector<GoalObject> goals{goal(11, 0, 0, 0.5), goal(12, 10, 0, 1.0), goal(13, 10, 10, 1.5), goal(12, 20, 0, 2.0)};
    QVector<RouteObject> routes{route(1, 11, 12), route(2, 12, 11), route(3, 12, 13), route(4, 13, 99)};
    // The map keeps its objects as variants by kind, so each whole vector is wrapped once.
    map.objects[kGoals] = QVariant::fromValue(goals);
    map.objects[kRoutes] = QVariant::fromValue(routes);
    std::string const path = dir.file("topo.yaml.yqmap");
    ASSERT_TRUE(MapSave::save(QString::fromStdString(path), map));
    MapReader reader;
    ASSERT_TRUE(reader.readIn(QString::fromStdString(path)));

    OpenTopology plan;
    // Without a reader the load must fail and leave the planner unloaded; the valid load further
    // down must still work afterwards.
    EXPECT_FALSE(plan.loadTravelMap(nullptr, nullptr));
    EXPECT_FALSE(plan.isMapLoad());
    ASSERT_TRUE(plan.loadTravelMap(&reader, nullptr));
    EXPECT_TRUE(plan.isMapLoad());
    auto const& g = plan.topologyMap();
    ASSERT_EQ(g.size(), 4u);
    // The heading has been through the file, hence the wider tolerance.
    EXPECT_NEAR(g[2].theta, 1.5, 1e-6);
    // Id 12 names the later goal (node 3): edges 0 -> 3, 3 -> 0, 3 -> 2; the route to 99 is skipped.
    EXPECT_EQ(g[0].neighbors, (std::vector<int>{3}));
    // The first goal with id 12 remains as a node but gets no edge, since the id leads to the
    // later one.
    EXPECT_TRUE(g[1].neighbors.empty());
    // The only route out of goal 13 leads to the unknown id 99.
    EXPECT_TRUE(g[2].neighbors.empty());
    // Neighbours follow the order of the routes: route 2 leads to node 0, route 3 to node 2.
    EXPECT_EQ(g[3].neighbors, (std::vector<int>{0, 2}));
}

// ---------------------------------------------------------------------------------------------------
// Roadmap planner

// A grid of 0.05 m cells at the origin, all free (255) except the given blocked rectangles.
struct Block {
    double x0, y0, x1, y1;
};
GridMapFeasible planGrid(double w, double h, std::vector<Block> const& blocks = {}) {
    GridMapFeasible g;
    g.resolution = 0.05;
    // Rounding matters here: 0.15 / 0.05 comes out just below 3 in doubles, and truncation would
    // give two columns instead of three.
    g.width = static_cast<int>(std::lround(w / g.resolution));
    g.height = static_cast<int>(std::lround(h / g.resolution));
    g.cells.assign(static_cast<size_t>(g.width) * g.height, 255);
    for (Block const& b : blocks) {
        for (int r = 0; r < g.height; ++r) {
            for (int c = 0; c < g.width; ++c) {
                // A cell counts with its position at index times resolution, and the limits of a
                // block are inclusive, so the cell lying on the far edge is blocked too.
                double const x = c * g.resolution, y = r * g.resolution;
                if (x >= b.x0 && x <= b.x1 && y >= b.y0 && y <= b.y1) g.cells[static_cast<size_t>(c + r * g.width)] = 0;
            }
        }
    }
    return g;
}

// Shortest 8-connected path between two cells over the non-zero cells, in metres (Boost Graph); -1
// when unreachable.
double gridReference(GridMapFeasible const& g, double sx, double sy, double gx, double gy) {
    using Graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::undirectedS, boost::no_property,
                                        boost::property<boost::edge_weight_t, double>>;
    // Blocked cells get a vertex as well, without edges, so that a cell index is also a vertex
    // index.
    Graph graph(static_cast<size_t>(g.width) * g.height);
    auto free = [&g](int c, int r) {
        return c >= 0 && r >= 0 && c < g.width && r < g.height && g.cells[static_cast<size_t>(c + r * g.width)] != 0;
    };
    // Four directions are enough in an undirected graph: the other four are covered when the loop
    // stands on the neighbouring cell.
    int const dc[4] = {1, 0, 1, 1}, dr[4] = {0, 1, 1, -1};
    for (int r = 0; r < g.height; ++r) {
        for (int c = 0; c < g.width; ++c) {
            if (!free(c, r)) continue;
            for (int k = 0; k < 4; ++k) {
                // A diagonal step only needs its two end cells free, not the cells beside it, so
                // the reference may cut a corner.
                if (!free(c + dc[k], r + dr[k])) continue;
                double const w = (dc[k] != 0 && dr[k] != 0 ? std::sqrt(2.0) : 1.0) * g.resolution;
                boost::add_edge(static_cast<size_t>(c + r * g.width),
                                static_cast<size_t>(c + dc[k] + (r + dr[k]) * g.width), w, graph);
            }
        }
    }
    auto cellOf = [&g](double x, double y) {
        // There is no range check here: the callers must pass positions inside the grid, or the
        // index leaves the vertex range.
        return static_cast<size_t>(nearestCell(x, g.originX, g.resolution) +
                                   nearestCell(y, g.originY, g.resolution) * g.width);
    };
    std::vector<double> dist(boost::num_vertices(graph));
    boost::dijkstra_shortest_paths(graph, cellOf(sx, sy), boost::distance_map(dist.data()));
    double const d = dist[cellOf(gx, gy)];
    // Dijkstra leaves the largest double at vertices it can't reach, far above 1e300.
    return d > 1e300 ? -1.0 : d;
}

// What remains of one roadmap planning once its planner is gone.
struct PrmRun {
    int code{0};
    RobotPath path;
    size_t nodes{0};
    size_t storeCapacity{0};
    double const* store{nullptr};
};

// Seeds std::rand and uses a fresh planner each time, so a seed named in a failure can be run
// again without the runs before it. The sample cap has to be set before planning, since the
// roadmap is built within doPathPlanning.
PrmRun runPrm(TravelMap& travel, unsigned seed, RobotState const& s, RobotState const& g, int cap = 2000) {
    std::srand(seed);
    PRMPlan plan;
    plan.m_prm.m_max_sample_num = cap;
    plan.loadTravelMap(nullptr, &travel);
    plan.doPathPlanning(s, g);
    return PrmRun{plan.getPlanResult(), plan.getPath(), plan.m_prm.m_nodes.size(), plan.m_prm.m_point_data.capacity(),
                  nullptr};
}

TEST(NavRoadmapPlanner, CodesAndNodeCounts) {
    // 24 x 12 m, a wall at x in [10, 10.5] below y = 9.
    TravelMap travel;
    travel.loadFeasibleMap(planGrid(24, 12, {{10, 0, 10.5, 9}}));
    struct Case {
        std::string label;
        RobotState s, g;
        int code;
        int nodes;  // -1: not checked
    };
    // The node count grows by 100 per metre and is cut down to a whole number: 0.005 m gives 0,
    // 0.015 m gives 1, 1 m gives 100, and 20 m gives 2000, which is also the cap. Code 4 refuses
    // the start, 3 the goal, 5 means no way was found and 2 is success. The start is looked at
    // first, so two blocked ends give 4.
    std::vector<Case> const cases{
        {"start and goal blocked: the start first", {10.2, 2, 0}, {10.3, 3, 0}, 4, 0},
        {"start outside the grid", {-1, 2, 0}, {2, 2, 0}, 4, 0},
        {"goal blocked", {2, 2, 0}, {10.2, 3, 0}, 3, 0},
        {"goal outside the grid", {2, 2, 0}, {30, 3, 0}, 3, 0},
        {"closer than 0.01 m: no nodes", {2, 2, 0}, {2.005, 2, 0}, 5, 0},
        {"0.015 m: the start alone", {2, 2, 0}, {2.015, 2, 0}, 5, 1},
        {"1 m: 100 nodes", {2, 2, 0}, {3, 2, 0}, 2, 100},
        {"20 m: 2000 nodes", {2, 10.5, 0}, {22, 10.5, 0}, 2, 2000},
        {"round the wall", {5, 2, 0}, {15, 2, 0}, 2, -1},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        PrmRun const run = runPrm(travel, 7, c.s, c.g);
        EXPECT_EQ(run.code, c.code);
        if (c.nodes >= 0) {
            EXPECT_EQ(static_cast<int>(run.nodes), c.nodes);
        }
        // The path is never empty here. On a failure it holds just the start and the goal, so its
        // presence doesn't mean success; only the code does.
        ASSERT_GE(run.path.size(), 2u);
        EXPECT_EQ(run.path.front().x, c.s.x);
        EXPECT_EQ(run.path.back().x, c.g.x);
        if (c.code != 2) {
            EXPECT_EQ(run.path.size(), 2u);
        } else {
            EXPECT_TRUE(pathSafeCheck(run.path, &travel, -1.0));
        }
    }
}

TEST(NavRoadmapPlanner, PlanningBeforeAMapFailsWithALine) {
    PRMPlan plan;
    // The roadmap planner needs the travel map and must refuse null, unlike the topology planner,
    // which needs the reader.
    EXPECT_FALSE(plan.loadTravelMap(nullptr, nullptr));
    testing::internal::CaptureStdout();
    plan.doPathPlanning(RobotState(0, 0, 0), RobotState(1, 0, 0));
    std::string const out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Failed because map is not loaded yet."), std::string::npos);
    EXPECT_FALSE(plan.planSucceed());
    EXPECT_TRUE(plan.getPath().empty());
}

TEST(NavRoadmapPlanner, LinksAreTwoWayFreeAndResolveToTheFirstNodeAtAPosition) {
    // A 0.15 m square of nine cells: fourteen nodes must share positions.
    TravelMap tiny;
    tiny.loadFeasibleMap(planGrid(0.15, 0.15));
    std::srand(3);
    PRM prm;
    // Used without its planner, the roadmap has to be given both map pointers before buildMap.
    prm.m_travel_map_ptr = &tiny;
    prm.m_feasible_map_ptr = tiny.getFeasibleMapPtr();
    prm.buildMap(RobotState(0, 0, 0), RobotState(0.1, 0.1, 0));
    // The ends are 0.141 m apart, which gives 14 nodes. With nine cells, at least five nodes must
    // land on a position already taken.
    ASSERT_EQ(prm.m_nodes.size(), 14u);
    bool shared = false;
    for (PRMNode const& n : prm.m_nodes) {
        int const first = prm.getNodeIndex({n.x, n.y});
        // getNodeIndex finds the first node at a position, so an answer other than the node's own
        // number proves that the position is shared.
        shared = shared || first != n.id;
        for (int k : n.neighbors) {
            ASSERT_GE(k, 0);
            ASSERT_LT(k, static_cast<int>(prm.m_nodes.size()));
            // A link the node made itself names the first node at the other position; links to later
            // nodes carry those nodes' own numbers.
            if (k < n.id) {
                EXPECT_EQ(
                    prm.getNodeIndex({prm.m_nodes[static_cast<size_t>(k)].x, prm.m_nodes[static_cast<size_t>(k)].y}),
                    k);
            }
        }
    }
    EXPECT_TRUE(shared);

    // On a floor with a wall: every link is mutual, below the threshold and free.
    TravelMap travel;
    travel.loadFeasibleMap(planGrid(20, 20, {{9, 0, 10, 15}}));
    std::srand(11);
    PRM wall;
    wall.m_travel_map_ptr = &travel;
    wall.m_feasible_map_ptr = travel.getFeasibleMapPtr();
    wall.buildMap(RobotState(5, 5, 0), RobotState(15, 5, 0));
    // The ends are 10 m apart, hence 1000 nodes at 100 per metre.
    ASSERT_EQ(wall.m_nodes.size(), 1000u);
    EXPECT_GE(wall.linkThreshold(), wall.m_radius);
    size_t links = 0;
    for (PRMNode const& n : wall.m_nodes) {
        for (int k : n.neighbors) {
            PRMNode const& o = wall.m_nodes[static_cast<size_t>(k)];
            // A mutual link is counted at both of its ends, so the quotient below is the mean
            // number of neighbours per node.
            ++links;
            ASSERT_NE(std::find(o.neighbors.begin(), o.neighbors.end(), n.id), o.neighbors.end());
            double const d2 = (o.x - n.x) * (o.x - n.x) + (o.y - n.y) * (o.y - n.y);
            // The link threshold is a squared distance and is compared without taking a root.
            ASSERT_LT(d2, wall.linkThreshold());
            ASSERT_TRUE(collisionCheck({n.x, n.y}, {o.x, o.y}, &travel));
        }
    }
    // Well connected: several links per node (the tuned 0.3 alone gives under two).
    EXPECT_GT(static_cast<double>(links) / wall.m_nodes.size(), 4.0);
}

TEST(NavRoadmapPlanner, SamplesStayInsideTheClippedWindow) {
    TravelMap travel;
    travel.loadFeasibleMap(planGrid(10, 10));
    std::srand(5);
    PRM prm;
    prm.m_travel_map_ptr = &travel;
    prm.m_feasible_map_ptr = travel.getFeasibleMapPtr();
    // The start lies in the grid's corner, so a window around it reaches outside the grid and has
    // to be clipped at 0.
    RobotState const s(0, 0, 0), g(2, 0, 0);
    // Samples are random, so many draws are needed to reach the edges of the window. The 1e-9
    // allows for rounding when a cell is turned into metres.
    for (int i = 0; i < 2000; ++i) {
        point<double> const p = prm.generatePoint(s, g);
        ASSERT_GE(p.x, 0.0);
        ASSERT_GE(p.y, 0.0);
        ASSERT_LE(p.x, 5.0 + 1e-9);
        ASSERT_LE(p.y, 5.0 + 1e-9);
    }
}

// The window forms: the k-th cell of a window counted row by row from 1, and the box around start and
// goal widened by 3 m, clipped to the grid, in cells and as 0.5 m squares.
TEST(NavRoadmapPlanner, WindowCellAndRangeForms) {
    // The blocked patch begins at cell 40 in both directions. With base (41, 10), width 1 and k =
    // 31 the offset is (0, 30), which leads to cell (41, 40) inside the patch. For k = 6 and width
    // 4 the offset is 5 % 4 = 1 and 5 / 4 = 1, so base (10, 10) gives cell 11, or 0.55 m. Width 0
    // is taken as one single row.
    GridMapFeasible grid = planGrid(10, 10, {{2.0, 2.0, 2.2, 2.2}});
    grid.originX = grid.originY = 0.0;
    PRM prm;
    prm.m_feasible_map_ptr = &grid;
    struct Case {
        char const* label;
        int width, k;
        char const* line;
        bool found;
        double x, y;
    } const cases[] = {
        {"first cell", 4, 1, " x 0 y 0\n", true, 0.5, 0.5},
        {"second row", 4, 6, " x 1 y 1\n", true, 0.55, 0.55},
        {"width 0", 0, 3, " x 2 y 0\n", true, 0.6, 0.5},
        {"blocked cell", 1, 31, " x 0 y 30\n", false, 0, 0},
        {"beyond the grid", 1000, 1000, " x 999 y 0\n", false, 0, 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // The label is a plain character pointer; comparing it with a std::string compares the
        // text and not the addresses.
        point<int> const base = c.label == std::string("blocked cell") ? point<int>(41, 10) : point<int>(10, 10);
        point<double> out(-1, -1);
        testing::internal::CaptureStdout();
        EXPECT_EQ(prm.generatePoint(base, c.width, 77, c.k, out), c.found);
        // The line with the offset is expected even when the cell is then rejected.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
        if (c.found) {
            EXPECT_NEAR(out.x, c.x, 1e-9);
            EXPECT_NEAR(out.y, c.y, 1e-9);
        }
    }

    RobotState const s(1, 2, 0), g(4, 3, 0);  // box (-2, 7) x (-1, 6), clipped to (0, 7) x (0, 6)
    int columns = -1, rows = -1;
    testing::internal::CaptureStdout();
    point<int> const first = prm.getRange(s, g, columns, rows);
    // At 0.05 m per cell, 7 m make 140 columns and 6 m make 120 rows.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "m_feasible_map_ptr->m_resolution 0.05\ncols 140 rows 120\n");
    EXPECT_EQ(first.x, 0);
    EXPECT_EQ(first.y, 0);
    EXPECT_EQ(columns, 140);
    EXPECT_EQ(rows, 120);
    std::vector<Range2D> const squares = prm.getRange(s, g);
    // The same box in squares of 0.5 m is 14 by 12. They are listed column by column, so index 1
    // is the second square of the first column and index 12 opens the second column.
    ASSERT_EQ(squares.size(), 14u * 12u);
    EXPECT_DOUBLE_EQ(squares[1].ymin, 0.5);  // up the first column first
    EXPECT_DOUBLE_EQ(squares[12].xmin, 0.5);
    EXPECT_DOUBLE_EQ(squares.back().xmax, 7.0);
    EXPECT_DOUBLE_EQ(squares.back().ymax, 6.0);
}

TEST(NavRoadmapPlanner, CapAboveTheReservedStoreStaysSound) {
    // 40 m asks for about 12,000 nodes with a cap of 6,000: the store is reserved for all of them, so
    // it never moves under the index (run under the address sanitizer, a moved store is a read of
    // freed memory). The search may then stop at its 2000 expansions: 2 or 5, never anything else.
    TravelMap travel;
    travel.loadFeasibleMap(planGrid(44, 6));
    PrmRun const run = runPrm(travel, 9, RobotState(2, 3, 0), RobotState(42, 3, 0), 6000);
    EXPECT_EQ(run.nodes, 6000u);
    EXPECT_GE(run.storeCapacity, 12000u);
    EXPECT_TRUE(run.code == 2 || run.code == 5) << run.code;
    // A run with code 5 has no planned way to judge, so the safety check binds only on success.
    EXPECT_TRUE(pathSafeCheck(run.path, &travel, -1.0) || run.code == 5);
}

// The replay the tuning was judged by: 40 seeds per layout, lengths against the 8-connected grid path.
TEST(NavRoadmapPlanner, ConnectsOnOpenFloorThroughADoorwayAndAlongShelves) {
    struct Case {
        std::string label;
        GridMapFeasible grid;
        RobotState s, g;
    };
    // The doorway is the 1.5 m gap between y = 9 and y = 10.5 in a wall that otherwise spans the
    // whole height. The shelves are 1 m deep with 2 m between them, and the goal lies in the aisle
    // between the last two.
    std::vector<Case> const cases{
        {"open floor 10 m", planGrid(20, 20), {5, 5, 0}, {13, 11, 0}},
        {"doorway", planGrid(20, 20, {{9.75, 0, 10, 9}, {9.75, 10.5, 10, 20}}), {4, 4, 0}, {16, 15, 0}},
        {"shelf aisles",
         planGrid(20, 20, {{4, 3, 16, 4}, {4, 6, 16, 7}, {4, 9, 16, 10}, {4, 12, 16, 13}}),
         {2, 2, 0},
         {15, 11, 0}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        TravelMap travel;
        travel.loadFeasibleMap(c.grid);
        double const ref = gridReference(c.grid, c.s.x, c.s.y, c.g.x, c.g.y);
        // Rejects an unreachable goal, reported as -1, and also keeps the division below away from
        // zero.
        ASSERT_GT(ref, 0.0);
        int ok = 0;
        std::vector<double> ratios;
        for (unsigned seed = 1; seed <= 40; ++seed) {
            PrmRun const run = runPrm(travel, seed, c.s, c.g);
            // Failed seeds add no ratio; they are judged by the count alone.
            if (run.code != 2) continue;
            ++ok;
            ASSERT_TRUE(pathSafeCheck(run.path, &travel, -1.0)) << "seed " << seed;
            // The ratio can fall below 1, because planned pieces may run at any angle while the
            // grid path turns in steps of 45 degrees. On the open floor the straight way is 10 m
            // and the grid path 10.49 m, so 0.954 is the lowest possible value there.
            ratios.push_back(plannedLength(run.path) / ref);
        }
        std::sort(ratios.begin(), ratios.end());
        // The 0.0 only avoids indexing an empty list; a layout without success is caught by the
        // count below.
        double const median = ratios.empty() ? 0.0 : ratios[ratios.size() / 2];
        std::printf("[ roadmap  ] %s: %d of 40, median length %.3f of the grid path (%.2f m)\n", c.label.c_str(), ok,
                    median, ref);
        EXPECT_GE(ok, 38);
        EXPECT_LT(median, 1.08);
    }
}

// ---------------------------------------------------------------------------------------------------
// The test kit's site: a feasible grid (free cells shrunk by 0.35 m from the mapped surfaces) and a
// topology of stations with two-way routes along the aisles, written with MapSave.

// A site's feasible grid (free cells shrunk by 0.35 m from the mapped surfaces) and the cells closer
// than 0.3 m to a mapped surface.
struct PlanSiteGrid {
    // Both members are indexed alike, column + row * width. nearObstacle marks a narrower band
    // than the blocked cells, so a path may graze the edge of the free area and still count as
    // clear.
    GridMapFeasible feasible;
    std::vector<bool> nearObstacle;

    // Whether every point of the path, every 0.05 m, keeps 0.3 m from the mapped surfaces.
    bool keepsClear(RobotPath const& path) const {
        GridMapFeasible const& g = feasible;
        for (size_t i = 1; i < path.size(); ++i) {
            double const len = std::hypot(path[i].x - path[i - 1].x, path[i].y - path[i - 1].y);
            // At least one step, so that two equal states don't lead to a division by zero; the
            // end of the piece is always sampled.
            int const steps = std::max(1, static_cast<int>(len / 0.05));
            for (int k = 0; k <= steps; ++k) {
                double const t = static_cast<double>(k) / steps;
                int const c = nearestCell(path[i - 1].x + t * (path[i].x - path[i - 1].x), g.originX, g.resolution);
                int const r = nearestCell(path[i - 1].y + t * (path[i].y - path[i - 1].y), g.originY, g.resolution);
                // Leaving the grid counts as not clear, and this check must come before the
                // lookup, which has no range check.
                if (c < 0 || r < 0 || c >= g.width || r >= g.height) return false;
                if (nearObstacle[static_cast<size_t>(c + r * g.width)]) return false;
            }
        }
        return true;
    }
};

PlanSiteGrid planSiteGrid(testkit::World const& world) {
    testkit::OccupancyGrid const o = testkit::renderOccupancy(world, 0.05, 1.0);
    PlanSiteGrid site;
    GridMapFeasible& feasible = site.feasible;
    feasible.originX = o.origin_x;
    feasible.originY = o.origin_y;
    feasible.resolution = o.resolution;
    feasible.width = o.width;
    feasible.height = o.height;
    feasible.cells.assign(static_cast<size_t>(o.width) * o.height, 255);
    site.nearObstacle.assign(static_cast<size_t>(o.width) * o.height, false);
    int const shrink = 7, near = 6;  // 0.35 m and 0.3 m in cells
    for (int r = 0; r < o.height; ++r) {
        for (int c = 0; c < o.width; ++c) {
            // Only occupied cells act: each one stamps a disc around itself, its own cell
            // included.
            if (o.cells[r][c] == 0) continue;
            for (int dr = -shrink; dr <= shrink; ++dr) {
                for (int dc = -shrink; dc <= shrink; ++dc) {
                    int const rr = r + dr, cc = c + dc;
                    // The two discs treat their rim differently. An offset of 7 cells has the
                    // square 49 and is still blocked, one of (5, 5) has 50 and stays free. For the
                    // narrower band 6 cells give 36, which is not below 36, so exactly 0.3 m
                    // counts as clear.
                    if (!o.inside(rr, cc) || dr * dr + dc * dc > shrink * shrink) continue;
                    // The occupancy grid is addressed as row and column, the feasible grid by one
                    // running index.
                    size_t const k = static_cast<size_t>(cc + rr * o.width);
                    feasible.cells[k] = 0;
                    if (dr * dr + dc * dc < near * near) site.nearObstacle[k] = true;
                }
            }
        }
    }
    return site;
}

// The test kit's site and the simulated robot's sample map.
class NavPlanSite : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so the two sites are rendered once and shared.
    // The tests must leave them unchanged, or the outcome would depend on their order.
    static void SetUpTestSuite() {
        kitSite = new PlanSiteGrid(planSiteGrid(testkit::World::testSite()));
        sampleSite = new PlanSiteGrid(planSiteGrid(simpeer::siteWorld()));
        feasible = &kitSite->feasible;
    }
    static void TearDownTestSuite() {
        delete kitSite;
        delete sampleSite;
        kitSite = sampleSite = nullptr;
        // This pointer leads into kitSite and owns nothing, so it must not outlive the delete
        // above.
        feasible = nullptr;
    }
    static bool keepsClear(RobotPath const& path) { return kitSite->keepsClear(path); }

    static PlanSiteGrid* kitSite;
    static PlanSiteGrid* sampleSite;
    static GridMapFeasible* feasible;  // the kit site's
};
PlanSiteGrid* NavPlanSite::kitSite = nullptr;
PlanSiteGrid* NavPlanSite::sampleSite = nullptr;
GridMapFeasible* NavPlanSite::feasible = nullptr;

TEST_F(NavPlanSite, TopologySearchMatchesBoostBetweenEveryPairOfStations) {
    // Stations on the aisles y = 2, 7, 13 and x = 2, 12, 20, the corridor's end at (32, 7).
    std::vector<std::pair<double, double>> const stations{{2, 2},  {12, 2}, {20, 2}, {2, 7},  {7.5, 7}, {12, 7},
                                                          {20, 7}, {26, 7}, {32, 7}, {2, 13}, {12, 13}};
    // Pairs of station indices. Each pair becomes two routes below, one for each way.
    std::vector<std::pair<int, int>> const aisles{{0, 1},  {1, 2}, {3, 4}, {4, 5}, {5, 6},  {6, 7}, {7, 8},
                                                  {9, 10}, {0, 3}, {3, 9}, {1, 5}, {5, 10}, {2, 6}};
    MapperMap map;
    map.mapId = 5;
    map.rect = QRectF(-1, -1, 36, 16);
    QVector<GoalObject> goals;
    for (size_t i = 0; i < stations.size(); ++i) {
        GoalObject g;
        // Ids are 100 plus the index. The route loop relies on that when it subtracts 100 to find
        // a goal, so the goals have to be complete before it.
        g.id = 100 + static_cast<int>(i);
        g.code = QString("S%1").arg(i);
        g.x = stations[i].first;
        g.y = stations[i].second;
        goals.push_back(g);
    }
    QVector<RouteObject> routes;
    for (auto const& a : aisles) {
        for (int way = 0; way < 2; ++way) {
            RouteObject r;
            r.id = static_cast<int>(routes.size()) + 1;
            r.beginId = 100 + (way == 0 ? a.first : a.second);
            r.endId = 100 + (way == 0 ? a.second : a.first);
            r.line = Line({goals[r.beginId - 100].x, goals[r.beginId - 100].y},
                          {goals[r.endId - 100].x, goals[r.endId - 100].y});
            routes.push_back(r);
        }
    }
    map.objects[kGoals] = QVariant::fromValue(goals);
    map.objects[kRoutes] = QVariant::fromValue(routes);
    testkit::TempDir dir;
    std::string const file = dir.file("site.yaml.yqmap");
    ASSERT_TRUE(MapSave::save(QString::fromStdString(file), map));
    MapReader reader;
    ASSERT_TRUE(reader.readIn(QString::fromStdString(file)));
    PathPlanTopology plan;
    ASSERT_TRUE(plan.loadTravelMap(&reader, nullptr));
    // Nodes and stations must correspond one to one, since the comparison below uses the station
    // index for both graphs.
    ASSERT_EQ(plan.topologyMap().size(), stations.size());

    using Graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::directedS, boost::no_property,
                                        boost::property<boost::edge_weight_t, double>>;
    // A second graph built from the same routes but searched by Boost, so a mistake in the
    // planner's own search can't hide in the reference.
    Graph graph(stations.size());
    for (RouteObject const& r : routes) {
        auto const& a = stations[static_cast<size_t>(r.beginId - 100)];
        auto const& b = stations[static_cast<size_t>(r.endId - 100)];
        boost::add_edge(static_cast<size_t>(r.beginId - 100), static_cast<size_t>(r.endId - 100),
                        std::hypot(a.first - b.first, a.second - b.second), graph);
    }
    TravelMap travel;
    travel.loadFeasibleMap(*feasible);
    for (size_t s = 0; s < stations.size(); ++s) {
        std::vector<double> dist(stations.size());
        boost::dijkstra_shortest_paths(graph, s, boost::distance_map(dist.data()));
        // Includes s = g, where the length must be 0 and the code still 2.
        for (size_t g = 0; g < stations.size(); ++g) {
            SCOPED_TRACE("from " + std::to_string(s) + " to " + std::to_string(g));
            plan.doPathPlanning(RobotState(stations[s].first, stations[s].second, 0),
                                RobotState(stations[g].first, stations[g].second, 0));
            ASSERT_EQ(plan.getPlanResult(), 2);
            RobotPath const path = plan.getPath();
            // Lengths are compared and not the stations passed, because several shortest ways can
            // exist: from (2, 2) to (12, 7) it is 15 m both through (12, 2) and through (2, 7).
            EXPECT_NEAR(plannedLength(path), dist[g], 1e-6);
            EXPECT_TRUE(pathSafeCheck(path, &travel, -1.0));
        }
    }
}

TEST_F(NavPlanSite, RoadmapPathsAreShortSafeAndClear) {
    struct Pair {
        std::string label;
        RobotState s, g;
    };
    std::vector<Pair> const pairs{
        {"1 m along the middle aisle", {6, 7, 0}, {7, 7, 0}}, {"round the square pillar", {8, 4, 0}, {12, 4, 0}},
        {"across the hall", {2, 2, 0}, {14, 12.5, 0}},        {"through the corridor opening", {20, 3, 0}, {32, 7, 0}},
        {"the site's diagonal", {1, 1, 0}, {32.5, 7, 0}},
    };
    TravelMap travel;
    travel.loadFeasibleMap(*feasible);
    // Counts over all pairs together: 5 pairs with 20 seeds give 100 runs. The bound further down
    // multiplies both sides, so it needs no division.
    int ok = 0, runs = 0;
    std::vector<double> all;
    for (auto const& p : pairs) {
        SCOPED_TRACE(p.label);
        double const ref = gridReference(*feasible, p.s.x, p.s.y, p.g.x, p.g.y);
        ASSERT_GT(ref, 0.0);
        std::vector<double> ratios;
        int pairOk = 0;
        for (unsigned seed = 1; seed <= 20; ++seed) {
            ++runs;
            PrmRun const run = runPrm(travel, seed, p.s, p.g);
            if (run.code != 2) continue;
            ++pairOk;
            EXPECT_TRUE(pathSafeCheck(run.path, &travel, -1.0)) << "seed " << seed;
            // Stricter in kind than the safety check: this one measures against the mapped
            // surfaces themselves and doesn't go through the travel map.
            EXPECT_TRUE(keepsClear(run.path)) << "seed " << seed;
            ratios.push_back(plannedLength(run.path) / ref);
        }
        ok += pairOk;
        // The overall figures come from the single ratios of all pairs, not from the medians per
        // pair.
        all.insert(all.end(), ratios.begin(), ratios.end());
        std::sort(ratios.begin(), ratios.end());
        std::printf("[ site     ] %s: %d of 20, grid path %.2f m, length ratio median %.3f max %.3f\n", p.label.c_str(),
                    pairOk, ref, ratios.empty() ? 0.0 : ratios[ratios.size() / 2],
                    ratios.empty() ? 0.0 : ratios.back());
    }
    std::sort(all.begin(), all.end());
    ASSERT_FALSE(all.empty());
    double const median = all[all.size() / 2];
    // With 84 ratios the index is 79; the minimum keeps it within the list.
    double const p95 = all[std::min(all.size() - 1, static_cast<size_t>(0.95 * all.size()))];
    std::printf("[ site     ] %d of %d, length ratio median %.3f p95 %.3f\n", ok, runs, median, p95);
    // The roadmap alone, without retries: a free strip 1.7 m wide and 10 m long (the corridor) at about
    // 2.7 nodes per square metre and links below 1.1 m breaks in about a third of the seeds (measured:
    // corridor 13 of 20, diagonal 11 of 20, the other pairs 20 of 20).
    EXPECT_GE(ok * 100, runs * 80);
    EXPECT_LE(median, 1.10);
    EXPECT_LE(p95, 1.30);
}

TEST_F(NavPlanSite, TopologySearchOnTheSampleMapMatchesBoost) {
    testkit::TempDir dir;
    std::string error;
    ASSERT_TRUE(simpeer::writeSiteMap(dir.file("map"), "sim_site", error)) << error;
    MapReader reader;
    // The writer gets a folder and a name; the topology map is then read from that folder under
    // the name with .yaml.yqmap added.
    ASSERT_TRUE(reader.readIn(QString::fromStdString(dir.file("map/sim_site.yaml.yqmap"))));
    QVector<GoalObject> const goals = goalsOf(reader.map);
    QVector<RouteObject> const routes = routesOf(reader.map);
    ASSERT_EQ(goals.size(), static_cast<int>(simpeer::siteStations().size()));
    ASSERT_EQ(routes.size(), static_cast<int>(2 * simpeer::siteAisles().size()));
    EXPECT_EQ(goals[0].code, QStringLiteral("home"));
    EXPECT_EQ(goals[0].type, 0);
    PathPlanTopology plan;
    ASSERT_TRUE(plan.loadTravelMap(&reader, nullptr));

    using Graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::directedS, boost::no_property,
                                        boost::property<boost::edge_weight_t, double>>;
    // Finds a goal's index by its id, without assuming anything about how ids are numbered. The
    // number of goals is the answer for an unknown id, which the two assertions in the route loop
    // reject before it is used as an index.
    auto indexOf = [&goals](int id) {
        for (int i = 0; i < goals.size(); ++i) {
            if (goals[i].id == id) return static_cast<size_t>(i);
        }
        return static_cast<size_t>(goals.size());
    };
    Graph graph(static_cast<size_t>(goals.size()));
    TravelMap travel;
    travel.loadFeasibleMap(sampleSite->feasible);
    for (RouteObject const& r : routes) {
        // Both graphs use the position in the goals list as the node number, so the distances can
        // be compared index by index.
        size_t const a = indexOf(r.beginId), b = indexOf(r.endId);
        ASSERT_LT(a, static_cast<size_t>(goals.size()));
        ASSERT_LT(b, static_cast<size_t>(goals.size()));
        EXPECT_EQ(r.beginName, goals[static_cast<int>(a)].code.toUtf8());
        // Every aisle is a free straight line at 0.35 m from the mapped surfaces.
        EXPECT_TRUE(collisionCheck({goals[static_cast<int>(a)].x, goals[static_cast<int>(a)].y},
                                   {goals[static_cast<int>(b)].x, goals[static_cast<int>(b)].y}, &travel))
            << r.id;
        boost::add_edge(a, b,
                        std::hypot(goals[static_cast<int>(a)].x - goals[static_cast<int>(b)].x,
                                   goals[static_cast<int>(a)].y - goals[static_cast<int>(b)].y),
                        graph);
    }
    for (size_t s = 0; s < static_cast<size_t>(goals.size()); ++s) {
        std::vector<double> dist(static_cast<size_t>(goals.size()));
        boost::dijkstra_shortest_paths(graph, s, boost::distance_map(dist.data()));
        for (size_t g = 0; g < static_cast<size_t>(goals.size()); ++g) {
            SCOPED_TRACE("from " + goals[static_cast<int>(s)].code.toStdString() + " to " +
                         goals[static_cast<int>(g)].code.toStdString());
            GoalObject const& from = goals[static_cast<int>(s)];
            GoalObject const& to = goals[static_cast<int>(g)];
            plan.doPathPlanning(RobotState(from.x, from.y, from.dir), RobotState(to.x, to.y, to.dir));
            ASSERT_EQ(plan.getPlanResult(), 2);
            RobotPath const path = plan.getPath();
            // Start and goal are exactly the stations' positions, so no piece for joining the
            // graph adds to the length.
            EXPECT_NEAR(plannedLength(path), dist[g], 1e-6);
            EXPECT_TRUE(pathSafeCheck(path, &travel, -1.0));
        }
    }
}

// One planning request of the handler as its owner makes it: a failed planning is asked again (the
// motion control plans again on its next cycle), at most `tries` times.
struct HandlerRun {
    bool ok{false};
    RobotPath path;
};
HandlerRun runHandler(AutoNavHandler& handler, RobotState const& s, RobotState const& g, PointList const& obstacles,
                      int tries) {
    HandlerRun run;
    // The target is a member and not an argument of doPathPlan, so it has to be set before the
    // first try.
    handler.m_target = g;
    for (int t = 0; t < tries && !run.ok; ++t) {
        handler.doPathPlan(s, obstacles);
        run.ok = handler.m_planOk;
    }
    // The path is copied only on success; after a failure the caller gets an empty path and not
    // whatever the handler holds.
    if (run.ok) run.path = handler.m_path;
    return run;
}

TEST_F(NavPlanSite, AutoNavHandlerPathsAreShortSafeAndClear) {
    struct Pair {
        std::string label;
        PlanSiteGrid const* site;
        RobotState s, g;
    };
    std::vector<Pair> const pairs{
        {"site: 1 m along the middle aisle", kitSite, {6, 7, 0}, {7, 7, 0}},
        {"site: round the square pillar", kitSite, {8, 4, 0}, {12, 4, 0}},
        {"site: across the hall", kitSite, {2, 2, 0}, {14, 12.5, 0}},
        {"site: through the corridor's doorway", kitSite, {20, 3, 0}, {32, 7, 0}},
        {"site: the diagonal", kitSite, {1, 1, 0}, {32.5, 7, 0}},
        {"sample: 1 m beside home", sampleSite, {2, 2, 0}, {3, 2, 0}},
        {"sample: home to S6", sampleSite, {2, 2, 0}, {10.5, 5, 0}},
        {"sample: S7 round the pillar to S2", sampleSite, {5, 6.8, 0}, {8, 2, 0}},
        {"sample: the diagonal", sampleSite, {0.5, 0.5, 0}, {11.5, 7.5, 0}},
    };
    // Each seed makes one request, as the owner's first: the handler itself draws again when its roadmap
    // misses the way, so no repeated request of the owner is needed.
    int ok = 0, runs = 0;
    // Holds the ratios of both sites together; the percentiles at the end are taken over this
    // list.
    std::vector<double> all;
    for (auto const& p : pairs) {
        SCOPED_TRACE(p.label);
        TravelMap travel;
        travel.loadFeasibleMap(p.site->feasible);
        // One handler serves the 20 seeds of a pair, so each request after the first also shows
        // that nothing left from the previous one disturbs it.
        AutoNavHandler handler;
        handler.setSafeDist(0.3);
        ASSERT_TRUE(handler.loadMap(nullptr, &travel, 0.3));
        double const ref = gridReference(p.site->feasible, p.s.x, p.s.y, p.g.x, p.g.y);
        ASSERT_GT(ref, 0.0);
        std::vector<double> ratios;
        int pairOk = 0;
        for (unsigned seed = 1; seed <= 20; ++seed) {
            ++runs;
            std::srand(seed);
            // No obstacle points and a single try: what counts here is how often the first request
            // succeeds.
            HandlerRun const run = runHandler(handler, p.s, p.g, {}, 1);
            if (!run.ok) continue;
            ++pairOk;
            EXPECT_TRUE(pathSafeCheck(run.path, &travel, -1.0)) << "seed " << seed;
            EXPECT_TRUE(p.site->keepsClear(run.path)) << "seed " << seed;
            ratios.push_back(plannedLength(run.path) / ref);
            // The optimised leading stretch stays safe and clear as well.
            RobotPath optimised = run.path;
            handler.doPathOptimize(p.s, {}, optimised);
            EXPECT_EQ(optimised.size(), run.path.size());
            EXPECT_TRUE(pathSafeCheck(optimised, &travel, -1.0)) << "seed " << seed;
            EXPECT_TRUE(p.site->keepsClear(optimised)) << "seed " << seed;
        }
        ok += pairOk;
        all.insert(all.end(), ratios.begin(), ratios.end());
        std::sort(ratios.begin(), ratios.end());
        std::printf(
            "[ handler  ] %s: %d of 20 at the first request, grid path %.2f m, length ratio median %.3f max %.3f\n",
            p.label.c_str(), pairOk, ref, ratios.empty() ? 0.0 : ratios[ratios.size() / 2],
            ratios.empty() ? 0.0 : ratios.back());
    }
    std::sort(all.begin(), all.end());
    // Must come before the percentiles, which index the list without a further check.
    ASSERT_FALSE(all.empty());
    double const median = all[all.size() / 2];
    double const p95 = all[std::min(all.size() - 1, static_cast<size_t>(0.95 * all.size()))];
    std::printf("[ handler  ] %d of %d at the first request, length ratio median %.3f p95 %.3f\n", ok, runs, median,
                p95);
    // Nine pairs with 20 seeds make 180 runs, of which 171 must succeed. The plain roadmap planner
    // above is held to 80 percent only.
    EXPECT_GE(ok * 100, runs * 95);
    EXPECT_LE(median, 1.10);
    EXPECT_LE(p95, 1.30);
}

// Distance from p to the segment a-b.
double segmentDistance(point<double> const& p, point<double> const& a, point<double> const& b) {
    double const vx = b.x - a.x, vy = b.y - a.y;
    // The share along the segment is limited to 0 to 1, so a point past an end is measured to that
    // corner and not to the extended line. The two ends must differ, or this divides zero by zero.
    double const t = std::clamp(((p.x - a.x) * vx + (p.y - a.y) * vy) / (vx * vx + vy * vy), 0.0, 1.0);
    return std::hypot(p.x - a.x - t * vx, p.y - a.y - t * vy);
}

TEST_F(NavPlanSite, AnUnmappedBoxSeenByTheLidarIsPassedAtADistance) {
    // A box of 0.57 m turned by 45 degrees on the middle aisle, its near corner 2.6 m ahead of the robot:
    // not in the map, only in the world the lidar sees. The lidar sees its two near faces, which reach
    // out to its widest points; its far faces stay unseen.
    std::vector<point<double>> const box{{8.6, 7.0}, {9.0, 7.4}, {9.4, 7.0}, {9.0, 6.6}};
    testkit::World world = testkit::World::testSite();
    // The index wraps round, so the last wall leads from corner 3 back to corner 0 and closes the
    // box.
    for (size_t i = 0; i < box.size(); ++i) {
        point<double> const& a = box[i];
        point<double> const& b = box[(i + 1) % box.size()];
        world.addWall({a.x, a.y}, {b.x, b.y});
    }
    testkit::LidarConfig config;
    // A fixed seed makes the scan the same on every run, so only the planner's seeds vary.
    config.seed = 3;
    testkit::SimLidar lidar(world, config);
    RobotState const start(6, 7, 0), goal(13, 7, 0);
    testkit::LidarScan const scan = lidar.scan({start.x, start.y, start.theta});
    PointList const seen = testkit::toPoints<point<double>>(scan.points_robot);
    // With no points the rest of the test would plan on the bare map and prove nothing.
    ASSERT_FALSE(seen.empty());

    TravelMap travel;
    travel.loadFeasibleMap(kitSite->feasible);
    // The scan is in the robot's frame, so the pose it was taken from goes along to place the
    // points on the map. This has to happen before the planning below, which should find the patch
    // in place.
    travel.updateObsPoints(seen, start, false);
    ASSERT_TRUE(travel.hasPatch());
    // The straight way is now blocked.
    EXPECT_FALSE(collisionCheck({start.x, start.y}, {goal.x, goal.y}, &travel));

    AutoNavHandler handler;
    handler.setSafeDist(0.3);
    ASSERT_TRUE(handler.loadMap(nullptr, &travel, 0.3));
    int ok = 0;
    // Starts above every real distance. It would stay there if no planning succeeded, which the
    // count of successes catches.
    double closest = 1e9;
    for (unsigned seed = 1; seed <= 20; ++seed) {
        std::srand(seed);
        // The points are handed to the handler as well, and up to three requests are allowed, as
        // when the owner asks again on its next cycles.
        HandlerRun const run = runHandler(handler, start, goal, seen, 3);
        if (!run.ok) continue;
        ++ok;
        EXPECT_TRUE(pathSafeCheck(run.path, &travel, -1.0)) << "seed " << seed;
        for (size_t i = 1; i < run.path.size(); ++i) {
            RobotState const& a = run.path[i - 1];
            RobotState const& b = run.path[i];
            // Samples every centimetre or slightly more, fine against the 0.2 m bound below.
            int const steps = std::max(1, static_cast<int>(std::hypot(b.x - a.x, b.y - a.y) / 0.01));
            for (int k = 0; k <= steps; ++k) {
                double const t = static_cast<double>(k) / steps;
                point<double> const q(a.x + t * (b.x - a.x), a.y + t * (b.y - a.y));
                // Measures to all four faces, including the two the lidar can't see. A path
                // through the box would have to cross its outline, and a sample near the crossing
                // would bring the smallest distance close to 0.
                for (size_t f = 0; f < box.size(); ++f)
                    closest = std::min(closest, segmentDistance(q, box[f], box[(f + 1) % box.size()]));
            }
        }
    }
    std::printf("[ handler  ] unmapped box: %d of 20, closest approach %.3f m\n", ok, closest);
    // At least 19 of the 20 seeds must find a way round, so the distance below isn't judged on a
    // few lucky paths.
    EXPECT_GE(ok, 19);
    EXPECT_GE(closest, 0.2);
}

}  // namespace
