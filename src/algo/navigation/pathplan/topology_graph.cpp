// The graph functions of the studio's topologies: look-ups, the converters and the text-map writer.
#include "algo/navigation/pathplan/topology_graph.h"

#include <algorithm>
#include <cmath>
#include <iostream>

#include "algo/foundation/map_reader_mapper.h"
#include "algo/navigation/pathplan/path_utils.h"

namespace {

// Matching distance of a position to a vertex, in x and in y each.
constexpr double kTopoGraphMatch = 0.001;
// Two arrival directions closer than this share one vertex of the extended graph.
constexpr double kTopoGraphSameHeading = 1e-9;

}  // namespace

namespace galgo {

// The match is a square, not a circle, and its limit is exclusive: a vertex off by 0.0009 in both
// x and y is found although it lies about 0.0013 away.
std::vector<unsigned long> findVertex(double x, double y, graph const& g) {
    std::vector<unsigned long> found;
    for (unsigned long v = 0; v < boost::num_vertices(g); ++v) {
        if (std::fabs(g[v].x - x) < kTopoGraphMatch && std::fabs(g[v].y - y) < kTopoGraphMatch) {
            found.push_back(v);
        }
    }
    return found;
}

// Where several vertices match, the lowest number wins. index is left untouched when the result is
// false, so callers must test the result first.
bool findVertex(algo::point<double> const& p, graph const& g, unsigned long& index) {
    for (unsigned long v = 0; v < boost::num_vertices(g); ++v) {
        if (std::fabs(g[v].x - p.x) < kTopoGraphMatch && std::fabs(g[v].y - p.y) < kTopoGraphMatch) {
            index = v;
            return true;
        }
    }
    return false;
}

// Parallel edges are kept by the vector edge lists, so a target reached by two edges appears
// twice.
std::vector<unsigned long> findOutNeighbors(graph const& g, unsigned long vertex) {
    std::vector<unsigned long> out;
    if (vertex >= boost::num_vertices(g)) {
        return out;
    }
    for (auto [it, end] = boost::out_edges(vertex, g); it != end; ++it) {
        out.push_back(boost::target(*it, g));
    }
    return out;
}

graph convert2Graph(std::vector<algo::TopoNode> const& nodes) {
    graph g;
    // All vertices are added before any edge, so that vertex i is node i and the neighbour numbers
    // can be used directly as vertex numbers.
    for (size_t i = 0; i < nodes.size(); ++i) {
        vertex_properties vp;
        vp.name = "n" + std::to_string(i);
        vp.x = nodes[i].x;
        vp.y = nodes[i].y;
        vp.heading = nodes[i].heading;
        boost::add_vertex(vp, g);
    }
    for (size_t j = 0; j < nodes.size(); ++j) {
        for (int32_t k : nodes[j].neighbors) {
            // Cast to unsigned long, a negative number would become a huge index and make add_edge
            // try to grow the vertex list up to it.
            if (k < 0) {
                std::cout << "convert2Graph: negative neighbour " << k << " of node " << j << " dropped." << std::endl;
                continue;
            }
            // add_edge grows a vecS vertex list up to the target by itself.
            boost::add_edge(static_cast<unsigned long>(j), static_cast<unsigned long>(k), edge_properties{}, g);
        }
    }
    return g;
}

// Position, heading and neighbour order carry over, while vertex names and edge properties are
// lost. Node numbers equal vertex numbers, so the neighbours stay valid without translation.
std::vector<algo::TopoNode> convert2TopologhMap(graph const& g) {
    std::vector<algo::TopoNode> nodes;
    nodes.reserve(boost::num_vertices(g));
    for (unsigned long v = 0; v < boost::num_vertices(g); ++v) {
        algo::TopoNode n(g[v].x, g[v].y, g[v].heading);
        for (unsigned long t : findOutNeighbors(g, v)) {
            n.neighbors.push_back(static_cast<int32_t>(t));
        }
        nodes.push_back(std::move(n));
    }
    return nodes;
}

graph convert2ExtendGraph(graph const& g) {
    size_t const n = boost::num_vertices(g);
    graph ext;
    // vertices of node j: its own first, then one per distinct arrival direction.
    std::vector<std::vector<unsigned long>> vertsOf(n);
    // Adding the own vertices first gives node j the number j in the extended graph as well;
    // arrival vertices are numbered from n upwards.
    for (unsigned long j = 0; j < n; ++j) {
        vertex_properties vp = g[j];
        vp.name = "n" + std::to_string(j);
        vertsOf[j].push_back(boost::add_vertex(vp, ext));
    }
    // Returns the vertex of node `to` that carries the direction of the route, adding one if
    // needed. The node's own vertex takes part in the comparison, so a route arriving along the
    // node's own heading adds no vertex. A shared vertex keeps the name given by the first route
    // that created it.
    auto arrivalVertex = [&](unsigned long from, unsigned long to) {
        double const dir = std::atan2(g[to].y - g[from].y, g[to].x - g[from].x);
        for (unsigned long v : vertsOf[to]) {
            if (std::fabs(algo::normalizePathAngle(ext[v].heading - dir)) < kTopoGraphSameHeading) {
                return v;
            }
        }
        vertex_properties vp;
        vp.name = "n" + std::to_string(to) + "_" + std::to_string(from);
        vp.x = g[to].x;
        vp.y = g[to].y;
        vp.heading = dir;
        unsigned long const v = boost::add_vertex(vp, ext);
        vertsOf[to].push_back(v);
        return v;
    };
    // arrival vertices first, so every edge below finds all vertices of its start node.
    std::vector<std::pair<unsigned long, unsigned long>> routes;
    for (unsigned long s = 0; s < n; ++s) {
        for (unsigned long t : findOutNeighbors(g, s)) {
            routes.emplace_back(s, arrivalVertex(s, t));
        }
    }
    // Take nodes 0 at (0,0), 1 at (1,0) with heading π/2 and 2 at (1,1) with heading 0, and routes
    // 0 to 1 and 1 to 2. The first route adds vertex 3 with heading 0, the second vertex 4 with
    // heading π/2. The edges are 0 to 3, 1 to 4 and 3 to 4, and the last one shows the quarter
    // turn made at node 1.
    for (auto const& [s, tv] : routes) {
        for (unsigned long sv : vertsOf[s]) {
            boost::add_edge(sv, tv, edge_properties{}, ext);
        }
    }
    return ext;
}

bool saveMap(graph const& g, std::string const& path) {
    algo::MapperMap map;
    map.resolution = 0.05;
    size_t const n = boost::num_vertices(g);
    // Starting from the first vertex keeps the origin out of the bounding box when no vertex is
    // near it. An empty graph leaves the range at its defaults.
    if (n > 0) {
        map.range.xmin = map.range.xmax = g[0].x;
        map.range.ymin = map.range.ymax = g[0].y;
    }
    for (unsigned long v = 0; v < n; ++v) {
        map.range.xmin = std::min(map.range.xmin, g[v].x);
        map.range.xmax = std::max(map.range.xmax, g[v].x);
        map.range.ymin = std::min(map.range.ymin, g[v].y);
        map.range.ymax = std::max(map.range.ymax, g[v].y);
        algo::MapObject o;
        o.type = 6;
        // Vertices can be unnamed, for example those convert2Graph() creates for a neighbour
        // number beyond the last node. They get a name here because routes refer to their ends by
        // name.
        o.name = g[v].name.empty() ? "n" + std::to_string(v) : g[v].name;
        o.x = g[v].x;
        o.y = g[v].y;
        o.theta = g[v].heading;
        map.objects.push_back(o);
    }
    // Routes by start vertex, each in out-edge order (the edge list's own iterator trips a false
    // uninitialised-use warning of the compiler).
    for (unsigned long v = 0; v < n; ++v) {
        for (unsigned long t : findOutNeighbors(g, v)) {
            algo::MapObject o;
            o.type = 11;
            // Relies on the first n objects being the vertices in order, so no other object may be
            // inserted ahead of them. The names are read from there, not from the graph, to
            // include the substituted ones.
            o.fromName = map.objects[v].name;
            o.toName = map.objects[t].name;
            map.objects.push_back(o);
        }
    }
    // Numbers run from 1 through vertices and then routes: three vertices and two routes get 1 to
    // 3 and 4 to 5.
    for (size_t i = 0; i < map.objects.size(); ++i) {
        map.objects[i].id = static_cast<int32_t>(i + 1);
    }
    return algo::MapSaveMapper::save(path, map);
}

}  // namespace galgo
