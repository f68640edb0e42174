/*
 * Finds routes over a graph of placed nodes whose edges are one-way lists of node positions. The
 * graph comes either from a map's goals and routes or from a ready list such as the roadmap's, and
 * replaces the one before. A query first ties its two ends to nodes, by nearest node or edge or by
 * an almost exact match, then runs one shared A* search between them and turns the node numbers
 * back into points or states. A separate pass can afterwards cut reversals and near-duplicate
 * points from the planned path.
 */
#include "nav/pathplan/topology_plan.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <set>
#include <string>
#include <unordered_map>

#include "basic/logger.h"
#include "nav/map_reader/map_reader.h"

namespace yqind_libs {

namespace {

double topoNodeDist(PathPlanTopology::TopoNode const& a, PathPlanTopology::TopoNode const& b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}

// Turn at the middle of a -> b -> c, in [0, pi].
double topoTurnAngle(RobotState const& a, RobotState const& b, RobotState const& c) {
    // Going straight on gives 0 and turning back gives pi: (0, 0), (1, 0), (0, 0) has headings 0
    // and pi.
    double const in = std::atan2(b.y - a.y, b.x - a.x);
    double const out = std::atan2(c.y - b.y, c.x - b.x);
    return angleDiff(out, in);
}

// Largest number of nodes one search expands. A node is expanded at most once and the goal never
// is, so a graph of 2000 nodes cannot use it up; a larger one can, and the search then fails.
constexpr int kTopoSearchBudget = 2000;

}  // namespace

PathPlanTopology::PathPlanTopology() = default;
PathPlanTopology::~PathPlanTopology() = default;

bool PathPlanTopology::loadTravelMap(MapReader* reader, TravelMap* /*travel*/) {
    if (reader == nullptr) {
        coutWarn("PathPlan", "No topology map given.");
        return false;
    }
    buildTopologyMap(reader);
    return true;
}

// A null reader leaves an empty graph that still counts as loaded; the queries test for emptiness
// themselves.
void PathPlanTopology::buildTopologyMap(MapReader const* reader) {
    m_topology_map.clear();
    if (reader != nullptr) {
        std::unordered_map<int, int> position;
        for (GoalObject const& goal : goalsOf(reader->map)) {
            TopoNode node;
            node.x = goal.x;
            node.y = goal.y;
            node.theta = goal.dir;
            // Routes name goals by id while edges hold list positions. If an id occurs twice, both
            // nodes stay but routes attach to the later one.
            position[goal.id] = static_cast<int>(m_topology_map.size());
            m_topology_map.push_back(node);
        }
        for (RouteObject const& route : routesOf(reader->map)) {
            auto const from = position.find(route.beginId);
            auto const to = position.find(route.endId);
            if (from == position.end() || to == position.end()) continue;
            // Adds the edge from begin to end only; travel both ways takes a second route.
            m_topology_map[static_cast<size_t>(from->second)].neighbors.push_back(to->second);
        }
    }
    m_map_loaded = true;
}

bool PathPlanTopology::buildTopologyMap(std::vector<TopoNode> const& nodes) {
    m_topology_map = nodes;
    int const n = static_cast<int>(m_topology_map.size());
    for (TopoNode& node : m_topology_map) {
        size_t kept = 0;
        for (int j : node.neighbors) {
            // Compacts in place: with 5 nodes, neighbours 3, 9, 1 become 3, 1. The write position
            // never passes the read position, and the list is shortened only after the loop over
            // it. Search and edge lookup index by these numbers without a further check.
            if (j >= 0 && j < n) node.neighbors[kept++] = j;
        }
        if (kept != node.neighbors.size()) {
            m_logger->log_warn("Topology graph: dropped edges to nodes outside the graph.");
            node.neighbors.resize(kept);
        }
    }
    m_map_loaded = true;
    return true;
}

// Returns the node where a route from or to p attaches, or -1 for an empty graph. proj is written
// only when on_edge comes back true; the returned node is then the end of that edge.
int PathPlanTopology::nearestNodeIdx(point<double> const& p, bool& on_edge, point<double>& proj) const {
    on_edge = false;
    if (m_topology_map.empty()) return -1;
    int nearest = 0;
    double nearestDist = std::hypot(p.x - m_topology_map[0].x, p.y - m_topology_map[0].y);
    for (size_t i = 1; i < m_topology_map.size(); ++i) {
        double const d = std::hypot(p.x - m_topology_map[i].x, p.y - m_topology_map[i].y);
        if (d < nearestDist) {
            nearestDist = d;
            nearest = static_cast<int>(i);
        }
    }
    // A node closer than 0.1 wins outright, without a look at the edges.
    if (nearestDist < 0.1) return nearest;

    bool found = false;
    double edgeDist = 0.0;
    int edgeEnd = -1;
    point<double> edgeProj;
    for (TopoNode const& from : m_topology_map) {
        point<double> const a(from.x, from.y);
        for (int j : from.neighbors) {
            TopoNode const& to = m_topology_map[static_cast<size_t>(j)];
            point<double> const b(to.x, to.y);
            point<double> const f = projectivePoint2Line(a, b, p);
            // Skips edges whose foot falls outside the segment, since the distance below is
            // measured to the line. On equal distances the first edge found stays.
            if (!pointInLine(Line(a, b), f)) continue;
            double const d = euclidianDistPoint2Line(a, b, p);
            if (!found || d < edgeDist) {
                found = true;
                edgeDist = d;
                edgeEnd = j;
                edgeProj = f;
            }
        }
    }
    // For the edge (0, 0) to (10, 0) and p = (4, 1), the nearest node is about 4.12 away and the
    // edge 1, so the foot (4, 0) and the node at (10, 0) are returned.
    if (found && edgeDist <= 2.0 && edgeDist <= nearestDist) {
        on_edge = true;
        proj = edgeProj;
        return edgeEnd;
    }
    return nearest;
}

// Both modes expand the same nodes in the same order. The state table replaces the scan of the
// closed list and spares the scan of the open one for nodes not met before.
bool PathPlanTopology::search(int s, int g, std::vector<int>& out, bool stateTable) const {
    out.clear();
    int const n = static_cast<int>(m_topology_map.size());
    if (s < 0 || g < 0 || s >= n || g >= n) return false;
    if (s == g) {
        out.push_back(s);
        return true;
    }
    auto node = [this](int i) -> TopoNode const& { return m_topology_map[static_cast<size_t>(i)]; };
    enum : char { kNone = 0, kOpen = 1, kClosed = 2 };
    std::vector<char> state;
    if (stateTable) state.assign(static_cast<size_t>(n), kNone);

    // multiset keeps equal keys in insertion order: a new entry goes after all entries of equal fn.
    std::multiset<AStarNodeTopo> open;
    std::vector<int> closed;
    std::unordered_map<int, int> parent;
    double const h0 = topoNodeDist(node(s), node(g));
    open.insert(AStarNodeTopo{s, -1, h0, 0.0, h0});
    if (stateTable) state[static_cast<size_t>(s)] = kOpen;

    auto findOpen = [&open](int idx) {
        for (auto it = open.begin(); it != open.end(); ++it) {
            if (it->idx == idx) return it;
        }
        return open.end();
    };
    int budget = kTopoSearchBudget;
    for (;;) {
        // The goal is looked for among the open entries and is not waited for at the front, so its
        // parent is the first expanded node that links to it.
        auto goal = findOpen(g);
        if (goal != open.end()) {
            parent[g] = goal->parent_idx;
            // Walks back from the goal until the start's parent, -1. Each parent is recorded on
            // expansion, so the goal's has to be set just above.
            for (int k = g; k != -1; k = parent[k]) out.push_back(k);
            std::reverse(out.begin(), out.end());
            return true;
        }
        // Copied before the erase, which would leave a reference dangling. The set is not empty:
        // it begins with the start, and the check at the end of the loop stops an empty one.
        AStarNodeTopo const c = *open.begin();
        open.erase(open.begin());
        if (stateTable) {
            state[static_cast<size_t>(c.idx)] = kClosed;
        } else {
            closed.push_back(c.idx);
        }
        parent[c.idx] = c.parent_idx;
        for (int nb : node(c.idx).neighbors) {
            bool const isClosed = stateTable ? state[static_cast<size_t>(nb)] == kClosed
                                             : std::find(closed.begin(), closed.end(), nb) != closed.end();
            // A closed node need not be reopened: edge costs and the estimate are both
            // straight-line distances, so its cost is already the smallest.
            if (isClosed) continue;
            double const gn = c.gn + topoNodeDist(node(c.idx), node(nb));
            auto const existing = (!stateTable || state[static_cast<size_t>(nb)] == kOpen) ? findOpen(nb) : open.end();
            if (existing != open.end()) {
                if (gn < existing->gn) {
                    // Elements of the set are constant, so a cheaper way means erase and insert;
                    // hn is read first because the erase ends the iterator. With hn 3, a drop of
                    // gn from 5 to 4 moves fn from 8 to 7.
                    double const hn = existing->hn;
                    open.erase(existing);
                    open.insert(AStarNodeTopo{nb, c.idx, gn + hn, gn, hn});
                }
            } else {
                double const hn = topoNodeDist(node(nb), node(g));
                open.insert(AStarNodeTopo{nb, c.idx, gn + hn, gn, hn});
                if (stateTable) state[static_cast<size_t>(nb)] = kOpen;
            }
        }
        if (open.empty()) return false;
        if (--budget == 0) {
            std::cout << "Iteration more than 1000, stop search path!" << std::endl;
            return false;
        }
    }
}

bool PathPlanTopology::topologySearch(int s, int g, std::vector<int>& out) const { return search(s, g, out, false); }

bool PathPlanTopology::topologySearchInov(int s, int g, std::vector<int>& out) const { return search(s, g, out, true); }

// Both ends need a node within 0.001. The scan does not stop at a hit, so the last matching node
// wins.
bool PathPlanTopology::findEndNodes(point<double> const& s, point<double> const& g, int& a, int& b) const {
    a = -1;
    b = -1;
    for (size_t i = 0; i < m_topology_map.size(); ++i) {
        TopoNode const& n = m_topology_map[i];
        if (std::hypot(n.x - s.x, n.y - s.y) < 0.001) a = static_cast<int>(i);
        if (std::hypot(n.x - g.x, n.y - g.y) < 0.001) b = static_cast<int>(i);
    }
    return a != -1 && b != -1;
}

bool PathPlanTopology::simpleTopoPathplan(point<double> const& s, point<double> const& g, PointList& points) const {
    int a = -1, b = -1;
    if (m_topology_map.empty() || !findEndNodes(s, g, a, b)) return false;
    std::vector<int> nodes;
    if (!topologySearch(a, b, nodes)) return false;
    points.clear();
    for (int k : nodes)
        points.emplace_back(m_topology_map[static_cast<size_t>(k)].x, m_topology_map[static_cast<size_t>(k)].y);
    return true;
}

bool PathPlanTopology::simpleTopoPathplan4MapTool(point<double> const& s, point<double> const& g, PointList& points,
                                                  std::vector<int>& nodes) const {
    int a = -1, b = -1;
    if (m_topology_map.empty() || !findEndNodes(s, g, a, b)) return false;
    std::vector<int> found;
    // points and nodes are written only after the search succeeds, so a failure leaves the
    // caller's lists as they were.
    if (!topologySearchInov(a, b, found)) return false;
    points.clear();
    nodes = found;
    for (int k : found)
        points.emplace_back(m_topology_map[static_cast<size_t>(k)].x, m_topology_map[static_cast<size_t>(k)].y);
    return true;
}

bool PathPlanTopology::complexTopoPathplan(point<double> const& s, point<double> const& g, PointList& points) const {
    bool onEdgeA = false, onEdgeB = false;
    point<double> projA, projB;
    int const a = nearestNodeIdx(s, onEdgeA, projA);
    int const b = nearestNodeIdx(g, onEdgeB, projB);
    if (m_topology_map.empty()) return false;
    std::vector<int> nodes;
    if (!topologySearch(a, b, nodes)) return false;
    points.clear();
    // With s on an edge the list begins at its foot and s itself is left out; g is the last point
    // either way.
    points.push_back(onEdgeA ? projA : s);
    for (int k : nodes)
        points.emplace_back(m_topology_map[static_cast<size_t>(k)].x, m_topology_map[static_cast<size_t>(k)].y);
    if (onEdgeB) points.push_back(projB);
    points.push_back(g);
    return true;
}

void PathPlanTopology::executeAlgorithm() {
    if (m_topology_map.empty()) {
        coutColor("Topo map not loaded, not planning.. please load topomap at: yqind_nav/maps/<map_name>.yaml.yqmap",
                  kRed);
        // Sound form: an empty graph is a failed planning, not the previous planning's result.
        m_plan_result = 5;
        return;
    }
    bool addStart = false, addEnd = false;
    point<double> addStartPt, addEndPt;
    int const a = nearestNodeIdx(point<double>(m_start_state.x, m_start_state.y), addStart, addStartPt);
    int const b = nearestNodeIdx(point<double>(m_end_state.x, m_end_state.y), addEnd, addEndPt);
    std::vector<int> nodes;
    if (!topologySearch(a, b, nodes)) {
        m_plan_result = 5;
        m_path.clear();
        return;
    }
    m_path.clear();
    // The feet on edges have no heading of their own and get 0, while nodes bring their theta. The
    // start and end states themselves are not added.
    if (addStart) m_path.emplace_back(addStartPt.x, addStartPt.y, 0.0);
    for (int k : nodes) {
        TopoNode const& n = m_topology_map[static_cast<size_t>(k)];
        m_path.emplace_back(n.x, n.y, n.theta);
    }
    if (addEnd) m_path.emplace_back(addEndPt.x, addEndPt.y, 0.0);
    m_plan_result = 2;
}

void PathPlanTopology::optimizePath() {
    double const deg150 = 150.0 * M_PI / 180.0, deg170 = 170.0 * M_PI / 180.0;
    RobotPath& p = m_path;
    if (p.size() <= 2) return;
    if (topoTurnAngle(p[0], p[1], p[2]) > deg150) p.erase(p.begin() + 1);
    // An end on an edge comes after that edge's end node, so the path can overshoot and turn back:
    // (0, 0), (10, 0), (4, 0) turns by 180 degrees at (10, 0). In a path of four or more points
    // this drops such a point.
    if (p.size() >= 4 && topoTurnAngle(p[p.size() - 3], p[p.size() - 2], p[p.size() - 1]) > deg150) {
        p.erase(p.end() - 2);
    }
    if (p.size() <= 2) return;
    for (size_t i = 2; i < p.size();) {
        if (topoTurnAngle(p[i - 2], p[i - 1], p[i]) > deg170) {
            // i stays put after an erase because the next point has moved into its place; the same
            // front point is then tested with the following two.
            p.erase(p.begin() + static_cast<long>(i) - 1);
        } else {
            ++i;
        }
    }
    if (p.size() <= 2) return;
    for (size_t j = 1; j < p.size(); ++j) {
        if (std::hypot(p[j].x - p[j - 1].x, p[j].y - p[j - 1].y) < 0.03) {
            // Of two points closer than 0.03 the earlier one goes, so the path's last point is
            // always kept.
            p.erase(p.begin() + static_cast<long>(j) - 1);
        }
    }
}

}  // namespace yqind_libs
