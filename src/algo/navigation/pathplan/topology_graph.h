#pragma once
// The graph form of the studio's topologies: a Boost Graph adjacency list (vertices and out-edges in
// vectors, directed edges, a list of all edges) and the functions the planners use on it. Include it
// only in the .cpp files that work on graphs: Boost Graph is a heavy header.
//
// The extended graph (convert2ExtendGraph) lets a search price turns: a search that adds the heading
// difference of two consecutive vertices to the step cost pays, on the plain graph, only for the
// difference of the nodes' own headings. The extended graph has, for every node j, first the vertex
// of the node itself (index j, the node's heading), then one vertex per distinct direction in which a
// route arrives at j (heading atan2 of the route, from its start node to j). A route i -> j becomes an
// edge from every vertex of node i to the vertex of j that carries the route's direction, so the
// heading step of that edge is the turn the robot makes at i. Vertex names: "n<j>" for a node's own
// vertex, "n<j>_<i>" for the vertex of the route from i.
//
// Threading: none; plain functions over caller-owned graphs.

#include <cmath>
#include <string>
#include <vector>

#include <boost/graph/adjacency_list.hpp>

#include "algo/navigation/pathplan/path_plan_topology.h"

namespace galgo {

struct vertex_properties {
    std::string name;
    double x{0.0};
    double y{0.0};
    double heading{0.0};
};

// The edge record of the studio's graphs; the converters fill a new edge with the defaults below.
struct edge_properties {
    std::string name;
    double real1{0.0};
    int32_t int1{0};
    double real2{0.1};
    double real3{0.1};
    int32_t int2{1};
    double real4{0.15};
    double real5{1.5};
    double real6{0.0};
    double real7{0.0};
    int32_t int3{0};
    int32_t int4{1};
    double weight{4.0};
};

using graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::directedS, vertex_properties, edge_properties,
                                    boost::no_property, boost::listS>;

// All vertices whose x and y each lie within 0.001 of (x, y), in vertex order.
std::vector<unsigned long> findVertex(double x, double y, graph const& g);
// The first such vertex of `p`; false when there is none.
bool findVertex(algo::point<double> const& p, graph const& g, unsigned long& index);
// The targets of the vertex's out-edges, in edge order; empty for an index beyond the graph.
std::vector<unsigned long> findOutNeighbors(graph const& g, unsigned long vertex);

// One vertex "n<i>" per node and one edge per route with default edge properties. A neighbour index
// beyond the last node grows the vertex list up to it (unnamed vertices at the origin); a negative
// one is dropped.
graph convert2Graph(std::vector<algo::TopoNode> const& nodes);
// One node per vertex with the targets of its out-edges as neighbours.
std::vector<algo::TopoNode> convert2TopologhMap(graph const& g);
// The extended graph of a plain graph (see the top of this file).
graph convert2ExtendGraph(graph const& g);
// Writes the graph as a text map: each vertex a goal with heading (type 6) named as the vertex, each
// edge a route (type 11) between the two names, and the point range the vertices' bounding box.
// False when the file cannot be written.
bool saveMap(graph const& g, std::string const& path);

}  // namespace galgo

YQ_ALGO_BEGIN

struct TopoGraphHolder {
    galgo::graph g;
};

YQ_ALGO_END
