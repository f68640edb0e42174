#pragma once
// The topology planner: plans along a map's fixed routes between named goals. The goals (robot homes
// and goals with heading) become the nodes of a directed graph, the routes its edges (a route from A
// to B lets the robot go from A to B only). A planning attaches start and goal to the nearest node or
// route (a route within 2 m wins over a farther node), runs an A* search over the nodes and returns
// the chain of node positions, cleaned of needless corners by optimizePath.
//
// In heading mode every search adds the size of the heading change between two consecutive nodes to
// the step cost, so of two equally long ways the one with smaller turns wins; the planner then also
// keeps the extended graph (topology_graph.h) that simpleTopoPathplan4MapTool searches.
//
// States: no map (after construction) and loaded (after loadTravelMap or buildTopologyMap, also for an
// empty topology, in which case every planning ends with 5). Results: 2 with the path, 5 when no
// path exists or an end attaches to no node; never 3 or 4.
//
// Threading: the caller's thread only; no locks.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algo/navigation/pathplan/abstract_path_plan.h"

YQ_ALGO_BEGIN

struct MapObject;

// One node of the topology; its index is its position in the node list.
struct TopoNode {
    double x{0.0};
    double y{0.0};
    double heading{0.0};
    std::vector<int32_t> neighbors;  // nodes this node has a route to
    int32_t spare{0};                // carried, never read

    TopoNode() = default;
    TopoNode(double x_, double y_, double heading_, std::vector<int32_t> neighbors_ = {})
        : x(x_), y(y_), heading(heading_), neighbors(std::move(neighbors_)) {}
};

// The graph form of a topology (a Boost Graph adjacency list, see topology_graph.h); held behind a
// pointer so this header stays free of Boost Graph.
struct TopoGraphHolder;

class PathPlanTopology : public AbstractPathPlan {
public:
    // One search entry; search sets order entries by f alone, a new entry behind equal ones.
    struct AStarNodeTopo {
        int32_t id{0};
        int32_t predecessor{-1};
        double f{0.0};
        double g{0.0};
        double h{0.0};
    };

    explicit PathPlanTopology(bool headingMode = false);
    ~PathPlanTopology() override;

    // Builds the topology from the holder's map objects; the travel map is not used. False only for a
    // null holder.
    bool loadTravelMap(MapHolder* holder, TravelMap* travel) override;

    // Nodes from the objects of type 3 (robot home) and 6 (goal with heading), in order; a later
    // object with the same name takes the name over. Routes (type 11) whose ends are both named add
    // the end node to the start node's neighbours; others are skipped. An object whose heading is not
    // finite or lies beyond a thousand turns is left out with one line naming it.
    void buildTopologyMap(std::vector<MapObject> const& objects);
    // Takes a copy of `nodes`; a neighbour index that names no node is dropped with one line.
    void buildTopologyMap(std::vector<TopoNode> const& nodes);

    // Where `p` attaches: -1 without nodes; a node nearer than 0.1 m; else the start node of the
    // nearest route within 2 m that is not farther than the nearest node (onRoute true, `foot` the
    // perpendicular foot on it); else the nearest node.
    int nearestNodeIdx(point<double> const& p, bool& onRoute, point<double>& foot) const;

    // A* over the node list from `from` to `to`; `nodes` gets the ids from `from` to `to`. False for no
    // path or an index that names no node.
    bool topologySearch(int from, int to, std::vector<int>& nodes) const;
    // The same search over the extended graph's vertices (heading mode).
    bool topologySearch(unsigned long from, unsigned long to, std::vector<int>& vertices) const;

    // Start and goal must be nodes (within 0.001 m; the last such node); `out` gets the node positions.
    bool simpleTopoPathplan(point<double> const& start, point<double> const& goal, PointList& out) const;
    // Start and goal attach anywhere near the topology; `out` gets start, the start's foot (on a route),
    // the node positions, the goal's foot (on a route) and goal. On failure `out` is unchanged.
    bool complexTopoPathplan(point<double> const& start, point<double> const& goal, PointList& out) const;
    // As simpleTopoPathplan, also giving the node indices; in heading mode a search over the extended
    // graph (vertex positions and indices), which is left as it was.
    bool simpleTopoPathplan4MapTool(point<double> const& start, point<double> const& goal, PointList& out,
                                    std::vector<int>& indices);

    // Writes the topology as a text map; an empty path gives "../log/<time stamp>.map". False when the
    // file cannot be written.
    bool saveMap(std::string path) const;

    std::vector<TopoNode> const& nodes() const { return nodes_; }
    bool headingMode() const { return headingMode_; }
    // The extended graph (empty unless in heading mode).
    TopoGraphHolder const& graph() const { return *graph_; }

protected:
    void executeAlgorithm() override;
    // Acts on paths of three or more states: removes a first or last corner turning by more than 150°,
    // inner states turning by more than 170° or less than 5°, and a state less than 3 cm before the
    // next one.
    void optimizePath() override;

private:
    double stepCost(double x1, double y1, double h1, double x2, double y2, double h2) const;

    std::vector<TopoNode> nodes_;
    std::unique_ptr<TopoGraphHolder> graph_;
    bool headingMode_{false};
};

YQ_ALGO_END
