#pragma once
// PathPlanTopology: plans on a directed graph of places. As a planner it takes its graph from a topology
// map (every goal a node, every route a directed edge from its begin goal to its end goal); a pose that
// is not on a node joins the graph at the nearest node or, through its projection, at the end node of
// the nearest edge. It is also the graph search engine of the roadmap planner, which hands it a
// ready-made graph.
//
// The search is A* over the node positions with straight-line edge costs and estimate, at most 2000
// expansions. It ends as soon as the goal enters the open list (with straight-line costs the way found
// is still a shortest one). topologySearch finds list members by scanning, topologySearchInov keeps a
// state table per node; both give the same results.
//
// Threading: none; one thread at a time per planner.

#include <vector>

#include "nav/pathplan/abstract_path_plan.h"

namespace yqind_libs {

class PathPlanTopology : public AbstractPathPlan {
public:
    struct TopoNode {
        double x{0.0};
        double y{0.0};
        double theta{0.0};
        std::vector<int> neighbors;  // nodes reachable by one edge, in the order the edges were added
    };
    // One entry of the search lists, ordered by fn alone.
    struct AStarNodeTopo {
        int idx{0};
        int parent_idx{-1};
        double fn{0.0};
        double gn{0.0};
        double hn{0.0};
        bool operator<(AStarNodeTopo const& other) const { return fn < other.fn; }
    };

    PathPlanTopology();
    ~PathPlanTopology() override;

    // Builds the graph from the reader; the travel map is not used. False for a null reader.
    bool loadTravelMap(MapReader* reader, TravelMap* travel) override;
    // Graph from the reader's goals (nodes, in order; a repeated id maps to the later goal) and routes
    // (edges whose both ends name goals; others are skipped). Sets m_map_loaded, even for no goals.
    void buildTopologyMap(MapReader const* reader);
    // Replaces the graph by a copy of `nodes`; sets m_map_loaded; true. Neighbour numbers outside the
    // list are dropped (with a log line) so that the searches never read past it.
    bool buildTopologyMap(std::vector<TopoNode> const& nodes);
    std::vector<TopoNode> const& topologyMap() const { return m_topology_map; }

    // Where p joins the graph: a node within 0.1 m; else the end node of the nearest edge whose
    // projection of p lies on it, when that edge is at most 2.0 m away and no farther than the nearest
    // node (on_edge true, proj = the projection); else the nearest node. -1 for an empty graph.
    int nearestNodeIdx(point<double> const& p, bool& on_edge, point<double>& proj) const;
    bool topologySearch(int s, int g, std::vector<int>& out) const;
    bool topologySearchInov(int s, int g, std::vector<int>& out) const;
    // Search between the nodes within 0.001 m of s and g (the last such node wins); points written only
    // on success.
    bool simpleTopoPathplan(point<double> const& s, point<double> const& g, PointList& points) const;
    bool simpleTopoPathplan4MapTool(point<double> const& s, point<double> const& g, PointList& points,
                                    std::vector<int>& nodes) const;
    // Search between arbitrary points joined to the graph: [s or its projection, nodes..., g's
    // projection when on an edge, g].
    bool complexTopoPathplan(point<double> const& s, point<double> const& g, PointList& points) const;

    // An empty graph prints the "Topo map not loaded" line and gives result 5; a failed search gives 5
    // and an empty path; success gives 2 and the joining points and nodes (the start and goal states
    // themselves are not in the path).
    void executeAlgorithm() override;
    // Removes turn-backs (above 150 degrees at the second and second-to-last point, above 170 degrees
    // anywhere) and the earlier point of every pair closer than 0.03 m.
    void optimizePath() override;

protected:
    std::vector<TopoNode> m_topology_map;

private:
    bool search(int s, int g, std::vector<int>& out, bool stateTable) const;
    bool findEndNodes(point<double> const& s, point<double> const& g, int& a, int& b) const;
};

}  // namespace yqind_libs
