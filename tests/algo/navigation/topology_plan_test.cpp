// The studio's topology planner: attaching points to nodes and routes, the A* over nodes and over the
// extended graph, the path clean-up, the graph converters and saving as a text map.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "algo/foundation/map_reader_mapper.h"
#include "algo/navigation/pathplan/path_plan_topology.h"
#include "algo/navigation/pathplan/topology_graph.h"
#include "topology_map_objects.h"

using algo::PathPlanTopology;
using algo::RobotState;
using algo::TopoNode;
using navtest::topoRoute;

namespace {

// The heading defaults to 0 because most cases are about positions only.
RobotState topoPose(double x, double y, double theta = 0.0) {
    RobotState s;
    s.x = x;
    s.y = y;
    s.theta = theta;
    return s;
}

// Gives the tests the planning steps one by one.
class TopoProbe : public PathPlanTopology {
public:
    using PathPlanTopology::PathPlanTopology;
    // Runs the search step alone on a given start and goal. The path is cleared first so that the
    // result holds this call's states only, and it comes back before any clean-up, with doubled
    // points still in it.
    std::vector<RobotState> raw(RobotState const& s, RobotState const& g) {
        start_ = s;
        goal_ = g;
        path_.clear();
        executeAlgorithm();
        return path_;
    }
    // Runs the clean-up alone on a path made by hand. It replaces path_ and leaves start_ and
    // goal_ as they were, so one planner can serve many cases.
    std::vector<RobotState> cleaned(std::vector<RobotState> const& p) {
        path_ = p;
        optimizePath();
        return path_;
    }
};

// Drops the headings, so that paths can be compared by position alone.
std::vector<algo::point<double>> topoPositions(std::vector<RobotState> const& path) {
    std::vector<algo::point<double>> out;
    for (auto const& s : path) {
        out.emplace_back(s.x, s.y);
    }
    return out;
}

void topoExpectPoints(std::vector<algo::point<double>> const& got, std::vector<algo::point<double>> const& want) {
    // Guards the indexing below. A fatal failure in a helper leaves the helper only; the calling
    // test carries on.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(got[i].x, want[i].x, 1e-9);
        EXPECT_NEAR(got[i].y, want[i].y, 1e-9);
    }
}

// A line of nodes 0 (0,0) -> 1 (10,0) -> 2 (10,10), with one-way routes.
std::vector<TopoNode> topoLine() {
    // Neighbours are indices into this list. Node 1 does not list 0 and node 2 lists nothing,
    // which makes the routes one-way. Only node 2 has a heading other than 0, so a state that
    // carries it can be recognised.
    return {TopoNode(0, 0, 0, {1}), TopoNode(10, 0, 0, {2}), TopoNode(10, 10, M_PI / 2, {})};
}

}  // namespace

// A point close to a node takes the node. Otherwise a route is taken if the point's foot falls
// within it and is near enough: 1.5 m beside a route counts, 2.5 m does not. (-3, 0.5) has its
// foot before the first route begins, so it falls back to node 0.
TEST(TopologyPlanner, AttachesToNodesAndRoutes) {
    struct Case {
        char const* label;
        algo::point<double> p;
        // With onRoute set, this is the node the route starts from, since a one-way route can only
        // be entered through its start.
        int node;
        bool onRoute;
        // Compared only when onRoute is expected; the other cases leave it at its default.
        algo::point<double> foot;
    } const cases[] = {
        {"on a node", {10.05, 0.0}, 1, false, {}},
        {"1.5 m beside a route, 3 m from every node", {3.0, 1.5}, 0, true, {3.0, 0.0}},
        {"2.5 m beside a route, 3 m from the node", {7.5, 2.5}, 1, false, {}},
        {"beside the vertical route", {11.0, 5.0}, 1, true, {10.0, 5.0}},
        {"beyond the end of every route", {-3.0, 0.5}, 0, false, {}},
    };
    TopoProbe planner(false);
    planner.buildTopologyMap(topoLine());
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // Preset to the opposite of what the node cases expect, so a call that never wrote the
        // flag would fail them.
        bool onRoute = true;
        algo::point<double> foot(-1, -1);
        EXPECT_EQ(planner.nearestNodeIdx(c.p, onRoute, foot), c.node);
        EXPECT_EQ(onRoute, c.onRoute);
        if (c.onRoute) {
            EXPECT_NEAR(foot.x, c.foot.x, 1e-9);
            EXPECT_NEAR(foot.y, c.foot.y, 1e-9);
        }
    }
}

// A raw path is the start, its foot if it attached to a route, the nodes in order, then the goal.
// Nothing is merged, so points may lie on top of each other.
TEST(TopologyPlanner, RawPathsCarryFeetAndNodes) {
    TopoProbe planner(false);
    planner.buildTopologyMap(topoLine());
    // Both ends attach to node 1: start, node, goal.
    topoExpectPoints(topoPositions(planner.raw(topoPose(10.05, 0.02), topoPose(9.98, -0.03))),
                     {{10.05, 0.02}, {10, 0}, {9.98, -0.03}});
    // A start 1.5 m beside the first route: start, foot, the route's start node, ...
    auto const path = planner.raw(topoPose(3.0, 1.5), topoPose(10.0, 10.0));
    // From the foot (3, 0) the path goes back to node 0 before it drives over (3, 0) again. The
    // last point appears twice, once as node 2 and once as the goal state.
    topoExpectPoints(topoPositions(path), {{3, 1.5}, {3, 0}, {0, 0}, {10, 0}, {10, 10}, {10, 10}});
    EXPECT_EQ(planner.getPlanResult(), algo::kPlanSucceed);
    // Entry 4 is node 2. The goal state after it has the same position but heading 0, so the
    // heading tells the two apart.
    EXPECT_DOUBLE_EQ(path[4].theta, M_PI / 2);  // node states carry the node's heading
}

// Against the routes the search starts at node 2, which has no way out. Non-finite poses are
// reported as "no path" like any other failure, not by a code of their own.
TEST(TopologyPlanner, OneWayRoutesAndFailures) {
    struct Case {
        char const* label;
        RobotState start;
        RobotState goal;
        int result;
    } const cases[] = {
        {"along the routes", topoPose(0, 0), topoPose(10, 10), algo::kPlanSucceed},
        {"against the routes", topoPose(10, 10), topoPose(0, 0), algo::kPlanNoPath},
        {"non-finite start", topoPose(std::nan(""), 0), topoPose(10, 10), algo::kPlanNoPath},
        {"infinite goal", topoPose(0, 0), topoPose(std::numeric_limits<double>::infinity(), 0), algo::kPlanNoPath},
    };
    // One planner serves every case, and the first succeeds, so each later failure has to replace
    // the earlier result.
    PathPlanTopology planner(false);
    planner.buildTopologyMap(topoLine());
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        planner.doPathPlanning(c.start, c.goal);
        EXPECT_EQ(planner.getPlanResult(), c.result);
    }
    PathPlanTopology empty(false);
    // The vector type is spelled out to choose between the overloads for nodes and for map
    // objects; bare braces would fit both.
    empty.buildTopologyMap(std::vector<TopoNode>{});
    empty.doPathPlanning(topoPose(0, 0), topoPose(1, 1));
    EXPECT_EQ(empty.getPlanResult(), algo::kPlanNoPath);
    EXPECT_TRUE(empty.getPath().empty());
}

// Both ways measure 2 * sqrt(2), about 2.83. Through node 1 the headings go 0, 1.5, 0, which is
// 3.0 rad of turning, and through node 2 they stay 0. Without heading mode nothing separates the
// two and the first listed wins.
TEST(TopologyPlanner, HeadingModePrefersSmallerTurns) {
    // Two equally long ways from 0 to 3; the first listed passes a node turned by 1.5 rad.
    std::vector<TopoNode> const nodes = {TopoNode(0, 0, 0, {1, 2}), TopoNode(1, -1, 1.5, {3}), TopoNode(1, 1, 0, {3}),
                                         TopoNode(2, 0, 0, {})};
    struct Case {
        char const* label;
        bool headingMode;
        std::vector<int> chain;
    } const cases[] = {{"plain: first listed", false, {0, 1, 3}}, {"heading: smaller turns", true, {0, 2, 3}}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        PathPlanTopology planner(c.headingMode);
        planner.buildTopologyMap(nodes);
        std::vector<int> chain;
        // The chain holds node indices with both ends included, and is worth comparing only if the
        // search succeeded.
        ASSERT_TRUE(planner.topologySearch(0, 3, chain));
        EXPECT_EQ(chain, c.chain);
    }
}

// The staircase measures 4.0; the L measures about 2.00 + 2.10 = 4.10. The plain search therefore
// takes the staircase, while two fewer quarter turns outweigh the extra 0.10 in the extended
// graph.
TEST(TopologyPlanner, ExtendedGraphPricesTurnsAtNodes) {
    // All headings 0: only the extended graph sees that the staircase turns three times, the L once.
    // The staircase is shorter, so the node search takes it.
    std::vector<TopoNode> const nodes = {
        TopoNode(0, 0, 0, {1, 4}),  // 0 start
        TopoNode(1, 0, 0, {2}),     // staircase
        TopoNode(1, 1, 0, {3}),     //
        TopoNode(2, 1, 0, {5}),     //
        TopoNode(2, -0.1, 0, {5}),  // 4 the L's corner
        TopoNode(2, 2, 0, {}),      // 5 goal
    };
    PathPlanTopology plain(false);
    plain.buildTopologyMap(nodes);
    std::vector<int> chain;
    ASSERT_TRUE(plain.topologySearch(0, 5, chain));
    EXPECT_EQ(chain, (std::vector<int>{0, 1, 2, 3, 5}));

    PathPlanTopology heading(true);
    heading.buildTopologyMap(nodes);
    // Built separately from the same nodes, as the reference for what the planner's own graph must
    // look like after the search.
    galgo::graph const before = galgo::convert2ExtendGraph(galgo::convert2Graph(nodes));
    algo::PointList out;
    std::vector<int> indices;
    // Takes positions instead of node indices. Both ends must be nodes; they are not attached to
    // routes as in the full planning.
    ASSERT_TRUE(heading.simpleTopoPathplan4MapTool({0, 0}, {2, 2}, out, indices));
    topoExpectPoints(out, {{0, 0}, {2, -0.1}, {2, 2}});
    ASSERT_EQ(indices.size(), 3u);
    EXPECT_EQ(indices.front(), 0);
    // The temporary goal vertex has left the graph as it was.
    galgo::graph const& after = heading.graph().g;
    // The counts are fatal because the loop uses one vertex number in both graphs. Comparing
    // neighbours as well catches an edge left on the wrong vertex, which equal counts would hide.
    ASSERT_EQ(boost::num_vertices(after), boost::num_vertices(before));
    ASSERT_EQ(boost::num_edges(after), boost::num_edges(before));
    for (unsigned long v = 0; v < boost::num_vertices(after); ++v) {
        EXPECT_EQ(galgo::findOutNeighbors(after, v), galgo::findOutNeighbors(before, v));
    }
    // An end that is no node fails.
    EXPECT_FALSE(heading.simpleTopoPathplan4MapTool({0.5, 0}, {2, 2}, out, indices));
}

// A vertex here stands for a node reached with a certain heading. Vertices 0 to 3 are the nodes
// themselves; a route that arrives with a heading other than the node's own adds one. Route 1->2
// arrives at 90° and adds vertex 4, route 3->1 arrives at -45° and adds vertex 5.
TEST(TopologyGraph, ExtendedGraphRule) {
    // 0 (0,0) -> 1 (1,0) -> 2 (1,1); 3 (0,1) -> 1. Node 1 is reached from the west (0) and from the
    // north-west (3); node 2 from the south.
    std::vector<TopoNode> const nodes = {TopoNode(0, 0, 0, {1}), TopoNode(1, 0, 0, {2}), TopoNode(1, 1, 0, {}),
                                         TopoNode(0, 1, 0, {1})};
    galgo::graph const ext = galgo::convert2ExtendGraph(galgo::convert2Graph(nodes));
    struct VertexCase {
        // An added vertex is named after its node and the node it was reached from: n1_3 is node 1
        // coming from 3.
        std::string name;
        double x, y, heading;
        // Indices of extended vertices, not of nodes. Vertices 1 and 5 are both node 1 and both
        // lead to 4, as leaving node 1 for node 2 is the same drive however it was reached. Vertex
        // 2 has lost its only way in to vertex 4.
        std::vector<unsigned long> out;
    };
    // Route 0->1 arrives heading 0 = node 1's own heading, so it shares vertex 1.
    std::vector<VertexCase> const want = {
        {"n0", 0, 0, 0, {1}}, {"n1", 1, 0, 0, {4}},         {"n2", 1, 1, 0, {}},
        {"n3", 0, 1, 0, {5}}, {"n2_1", 1, 1, M_PI / 2, {}}, {"n1_3", 1, 0, -M_PI / 4, {4}},
    };
    ASSERT_EQ(boost::num_vertices(ext), want.size());
    for (unsigned long v = 0; v < want.size(); ++v) {
        SCOPED_TRACE(want[v].name);
        EXPECT_EQ(ext[v].name, want[v].name);
        EXPECT_DOUBLE_EQ(ext[v].x, want[v].x);
        EXPECT_DOUBLE_EQ(ext[v].y, want[v].y);
        EXPECT_NEAR(ext[v].heading, want[v].heading, 1e-12);
        EXPECT_EQ(galgo::findOutNeighbors(ext, v), want[v].out);
    }
}

// Corners next to either end go when the turn exceeds 150°, inner ones only above 170°. In the
// first case the path turns by about 174° at (2, 0), so that point goes; the inner spike at (3, 3)
// turns by about 176° and goes, while 165° in the same place stays. Nearly straight waypoints are
// merged too, even with (2, 0.05) 5 cm off the line.
TEST(TopologyPlanner, OptimizePathRemovesCorners) {
    struct Case {
        char const* label;
        std::vector<algo::point<double>> in;
        std::vector<algo::point<double>> out;
    } const cases[] = {
        {"third state doubles back (turn above 150°)", {{0, 0}, {2, 0}, {1, 0.1}, {1, 3}}, {{0, 0}, {1, 0.1}, {1, 3}}},
        {"turn of 140° at the first corner stays",
         {{0, 0}, {2, 0}, {2 + std::cos(2.44), std::sin(2.44)}},
         {{0, 0}, {2, 0}, {2 + std::cos(2.44), std::sin(2.44)}}},
        {"last corner above 150°; the next turn of 5.7° stays",
         {{0, 0}, {0, 3}, {1, 3}, {3, 3}, {2, 3.1}},
         {{0, 0}, {0, 3}, {1, 3}, {2, 3.1}}},
        {"inner spike above 170°",
         {{0, 0}, {0, 3}, {3, 3}, {0.2, 3.2}, {0.2, 6}},
         {{0, 0}, {0, 3}, {0.2, 3.2}, {0.2, 6}}},
        {"inner turn of 165° stays",
         {{0, 0}, {0, 3}, {3, 3}, {3 - std::cos(0.26), 3 + std::sin(0.26)}, {2, 6}},
         {{0, 0}, {0, 3}, {3, 3}, {3 - std::cos(0.26), 3 + std::sin(0.26)}, {2, 6}}},
        {"three collinear waypoints", {{0, 0}, {1, 0}, {2, 0.05}, {3, 0}, {3, 3}}, {{0, 0}, {3, 0}, {3, 3}}},
        {"start within 3 cm of the next", {{0, 0}, {0.02, 0}, {0.02, 1}, {1, 1}}, {{0.02, 0}, {0.02, 1}, {1, 1}}},
        {"two states untouched", {{0, 0}, {0.01, 0}}, {{0, 0}, {0.01, 0}}},
    };
    TopoProbe planner(false);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<RobotState> path;
        for (auto const& p : c.in) {
            // Every state has heading 0, so the turns named in the labels follow from the
            // positions alone.
            path.push_back(topoPose(p.x, p.y));
        }
        topoExpectPoints(topoPositions(planner.cleaned(path)), c.out);
    }
}

// Node index becomes vertex index and back, so the order of nodes and of their neighbours has to
// survive both ways.
TEST(TopologyGraph, ConvertersRoundTrip) {
    std::vector<TopoNode> const nodes = {TopoNode(0, 0, 0.5, {1, 2}), TopoNode(3, -1, -2.0, {2}),
                                         TopoNode(1.25, 7, M_PI, {0}), TopoNode(9, 9, 0, {})};
    galgo::graph const g = galgo::convert2Graph(nodes);
    ASSERT_EQ(boost::num_vertices(g), nodes.size());
    EXPECT_EQ(g[2].name, "n2");
    // The first out-edge belongs to the first listed neighbour, so the values below describe the
    // edge 0->1.
    auto const [e, eEnd] = boost::out_edges(0, g);
    // Fatal, because the end iterator must not be dereferenced.
    ASSERT_NE(e, eEnd);
    galgo::edge_properties const& ep = g[*e];
    EXPECT_EQ(ep.name, "");
    EXPECT_DOUBLE_EQ(ep.real2, 0.1);
    EXPECT_EQ(ep.int2, 1);
    EXPECT_DOUBLE_EQ(ep.real5, 1.5);
    EXPECT_DOUBLE_EQ(ep.weight, 4.0);
    auto const back = galgo::convert2TopologhMap(g);
    ASSERT_EQ(back.size(), nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i) {
        SCOPED_TRACE(i);
        // Exact comparison: the converters carry the doubles over without any arithmetic that
        // could round them.
        EXPECT_EQ(back[i].x, nodes[i].x);
        EXPECT_EQ(back[i].y, nodes[i].y);
        EXPECT_EQ(back[i].heading, nodes[i].heading);
        EXPECT_EQ(back[i].neighbors, nodes[i].neighbors);
        EXPECT_EQ(back[i].spare, 0);
    }
    // A neighbour beyond the last node grows the vertex list up to it.
    EXPECT_EQ(boost::num_vertices(galgo::convert2Graph({TopoNode(0, 0, 0, {4})})), 5u);
}

// The file holds positions to the millimetre, so 0.0014 may return as 0.001, off by 0.0004. The
// tolerance is half a millimetre plus a little for floating-point error; headings are kept much
// finer.
TEST(TopologyPlanner, SavedMapRebuildsTheTopology) {
    std::vector<TopoNode> const nodes = {TopoNode(0.0014, -2.5, 0.75, {1}), TopoNode(12.345, 6.789, -1.0, {0, 2}),
                                         TopoNode(-40.0, 3.2, 3.0, {})};
    PathPlanTopology planner(false);
    planner.buildTopologyMap(nodes);
    std::string const path = ::testing::TempDir() + "topology_saved.map";
    ASSERT_TRUE(planner.saveMap(path));
    algo::MapReadMapper reader;
    ASSERT_TRUE(reader.readIn(path));
    PathPlanTopology again(false);
    // Uses the map-object overload, so the nodes come back through named goals and the routes
    // between them. Their order must hold too, as neighbours are plain indices.
    again.buildTopologyMap(reader.map.objects);
    ASSERT_EQ(again.nodes().size(), nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(again.nodes()[i].x, nodes[i].x, 0.0005 + 1e-9);
        EXPECT_NEAR(again.nodes()[i].y, nodes[i].y, 0.0005 + 1e-9);
        EXPECT_NEAR(again.nodes()[i].heading, nodes[i].heading, 1e-9);
        EXPECT_EQ(again.nodes()[i].neighbors, nodes[i].neighbors);
    }
    // The saved range follows from the nodes: node 2 sets the left edge, node 1 the right.
    EXPECT_NEAR(reader.map.range.xmin, -40.0, 0.001);
    EXPECT_NEAR(reader.map.range.xmax, 12.345, 0.001);
    std::remove(path.c_str());
}

// Types 3 and 6 become nodes, type 5 does not. The nodes are therefore home = 0, the first "a" = 1
// and the second "a" = 2, with no index used up by the plain goal.
TEST(TopologyPlanner, MapObjectsAndBadRoutes) {
    auto point = [](int type, std::string name, double x, double y) {
        algo::MapObject o;
        o.type = type;
        o.name = std::move(name);
        o.x = x;
        o.y = y;
        return o;
    };
    std::vector<algo::MapObject> const objects = {
        point(3, "home", 0, 0), point(5, "plain goal", 5, 5), point(6, "a", 4, 0),      point(6, "a", 8, 0),
        topoRoute("home", "a"), topoRoute("home", "missing"), topoRoute("nowhere", "a")};
    PathPlanTopology planner(false);
    planner.buildTopologyMap(objects);
    ASSERT_EQ(planner.nodes().size(), 3u);  // the goal without heading is no node
    // The later "a" took the name over; routes naming missing goals are skipped.
    EXPECT_EQ(planner.nodes()[0].neighbors, std::vector<int32_t>{2});
    EXPECT_TRUE(planner.isMapLoad());
    // Neighbour indices naming no node are dropped, not followed.
    planner.buildTopologyMap(std::vector<TopoNode>{TopoNode(0, 0, 0, {7, -1, 1}), TopoNode(1, 0, 0, {})});
    EXPECT_EQ(planner.nodes()[0].neighbors, std::vector<int32_t>{1});
    planner.doPathPlanning(topoPose(0, 0), topoPose(1, 0));
    EXPECT_EQ(planner.getPlanResult(), algo::kPlanSucceed);
}

// Headings far beyond a turn end in bounded time wherever the graph and the planner compare them (a
// heading of 5e29 degrees from a map or 8e80 from a start pose looped without end); at map load a heading
// that is not finite or absurd leaves its node out with a line.
TEST(TopologyPlanner, HugeHeadingsEndAndAreRefusedAtMapLoad) {
    double const deg = M_PI / 180.0;
    {
        SCOPED_TRACE("nodes with huge headings, heading mode");
        PathPlanTopology planner(true);
        // Nodes given directly are not refused for their headings, unlike goals from a map, so the
        // planner itself has to cope with these values.
        planner.buildTopologyMap(std::vector<TopoNode>{TopoNode(0, 0, 8e80, {1}), TopoNode(10, 0, 5e29 * deg, {2}),
                                                       TopoNode(10, 10, 0.0, {})});
        planner.doPathPlanning(topoPose(0, 0, 8e80), topoPose(10, 10));
        // Getting here at all is half the check, since an endless loop would never return.
        EXPECT_EQ(planner.getPlanResult(), algo::kPlanSucceed);
    }
    auto goal = [](std::string name, double x, double theta) {
        algo::MapObject o;
        o.type = 6;
        o.name = std::move(name);
        o.x = x;
        o.theta = theta;
        return o;
    };
    std::vector<algo::MapObject> const objects = {
        goal("a", 0, 0.5),         goal("huge", 5, 5e29 * deg), goal("nan", 6, std::nan("")),
        goal("b", 10, 1000 * deg), topoRoute("a", "huge"),      topoRoute("a", "b")};
    PathPlanTopology planner(true);
    // The refusal is printed to standard output. The capture has to be ended before the checks so
    // that their own messages are not swallowed.
    testing::internal::CaptureStdout();
    planner.buildTopologyMap(objects);
    std::string const out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Topology: node \"huge\" has the heading"), std::string::npos) << out;
    EXPECT_NE(out.find("Topology: node \"nan\" has the heading nan"), std::string::npos) << out;
    // 1000 degrees is about 2.8 turns. A refused goal takes no index, so "b" is node 1, and the
    // route from "a" to "huge" is skipped like one that names a missing goal.
    ASSERT_EQ(planner.nodes().size(), 2u);  // 1000 degrees is odd but within a thousand turns
    EXPECT_EQ(planner.nodes()[0].neighbors, std::vector<int32_t>{1});
}
