// The topology planner: building the topology, attaching points to it, the A* searches, the planning
// steps and saving.
#include "algo/navigation/pathplan/path_plan_topology.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <list>
#include <map>
#include <unordered_map>

#include "algo/foundation/file_funtions.h"
#include "algo/foundation/map_reader_mapper.h"
#include "algo/foundation/tic_toc.h"
#include "algo/navigation/pathplan/path_utils.h"
#include "algo/navigation/pathplan/topology_graph.h"
#include "yqMap/map_data.h"

namespace {

// The lengths here are in metres and the angles in radians.
constexpr double kTopoNodeSnap = 0.1;                  // a point this close to a node attaches to it
constexpr double kTopoRouteReach = 2.0;                // farthest route a point attaches to
constexpr double kTopoSame = 1e-8;                     // coordinate tolerance of the route geometry
constexpr double kTopoEndMatch = 0.001;                // start and goal of the simple plans match nodes this close
constexpr double kTopoCornerEnd = 2.61799387799145;    // 150°
constexpr double kTopoCornerInner = 2.96705972839031;  // 170°
constexpr double kTopoStraight = 0.087266462599715;    // 5°
constexpr double kTopoTooClose = 0.03;
constexpr long kTopoMaxExpansions = 2147483646;
constexpr double kTopoHeadingLimit = 2.0 * M_PI * 1000.0;  // a thousand turns: no map means such a heading

using TopoEntry = algo::PathPlanTopology::AStarNodeTopo;

// The open set: ordered by f, a new entry behind equal ones (a multimap keeps insertion order among
// equal keys), with an index by id.
class TopoOpenSet {
public:
    // The id must not be in the set already: the index would then point to the new entry only and
    // the old one would stay in byF_. Callers erase before pushing an id again.
    void push(TopoEntry const& e) { byId_[e.id] = byF_.emplace(e.f, e); }
    bool empty() const { return byF_.empty(); }
    // The pointer lasts until that entry is erased or popped; other pushes and erases do not move
    // it.
    TopoEntry const* find(int32_t id) const {
        auto it = byId_.find(id);
        return it == byId_.end() ? nullptr : &it->second->second;
    }
    void erase(int32_t id) {
        auto it = byId_.find(id);
        if (it != byId_.end()) {
            byF_.erase(it->second);
            byId_.erase(it);
        }
    }
    // Needs a non-empty set. The entry is copied first because the erase destroys it.
    TopoEntry popFront() {
        TopoEntry e = byF_.begin()->second;
        byF_.erase(byF_.begin());
        byId_.erase(e.id);
        return e;
    }

private:
    std::multimap<double, TopoEntry> byF_;
    // Holds iterators into byF_, which stay valid while other entries come and go, so an entry is
    // found and erased by id without scanning.
    std::unordered_map<int32_t, std::multimap<double, TopoEntry>::iterator> byId_;
};

// One A* over `count` places; `pos(id)` gives x, y and heading, `next(id)` the neighbour ids.
template <typename Pos, typename Next, typename Cost>
bool topoAStar(int32_t from, int32_t to, Pos pos, Next next, Cost cost, std::vector<int>& result) {
    // Ends with the ids from `from` to `to` in travel order, or leaves result empty when it
    // returns false.
    result.clear();
    if (from == to) {
        result.push_back(from);
        return true;
    }
    auto dist = [&](int32_t a, int32_t b) {
        auto const pa = pos(a);
        auto const pb = pos(b);
        return std::hypot(pa.x - pb.x, pa.y - pb.y);
    };
    TopoOpenSet open;
    std::unordered_map<int32_t, int32_t> predecessor;  // closed set: id -> predecessor
    TopoEntry start;
    start.id = from;
    start.predecessor = -1;
    start.g = 0.0;
    // The straight distance never exceeds the real cost, as stepCost is that distance plus a term
    // that is never negative. A closed place therefore needs no reopening.
    start.h = dist(from, to);
    start.f = start.h;
    open.push(start);
    for (long it = 0; it < kTopoMaxExpansions; ++it) {
        // The search stops as soon as the goal is open, which means the place expanded in the
        // round before becomes its predecessor.
        if (TopoEntry const* goal = open.find(to)) {
            predecessor[to] = goal->predecessor;
            // Walks back from the goal until the -1 stored for the start. The goal was never
            // popped, so its predecessor had to be entered just above.
            for (int32_t id = to; id != -1; id = predecessor[id]) {
                result.push_back(id);
            }
            std::reverse(result.begin(), result.end());
            return true;
        }
        // The set is never empty here: the start was pushed before the loop, and the check at the
        // end of each round returns when nothing is left.
        TopoEntry const cur = open.popFront();
        predecessor[cur.id] = cur.predecessor;
        for (int32_t n : next(cur.id)) {
            if (predecessor.count(n) != 0) {
                continue;
            }
            double const g = cur.g + cost(cur.id, n);
            if (TopoEntry const* old = open.find(n)) {
                // Strictly less, so of two ways with equal cost the one found first stays. With an
                // old g of 7 and a new one of 6.5, the entry is rebuilt with f = 6.5 + h and
                // queued anew, since its key in the multimap cannot change.
                if (g < old->g) {
                    TopoEntry e = *old;
                    e.predecessor = cur.id;
                    e.g = g;
                    e.f = g + e.h;
                    open.erase(n);
                    open.push(e);
                }
                continue;
            }
            TopoEntry e;
            e.id = n;
            e.predecessor = cur.id;
            e.g = g;
            e.h = dist(n, to);
            e.f = e.g + e.h;
            open.push(e);
        }
        if (open.empty()) {
            return false;
        }
    }
    std::cout << "Iteration more than 1000, stop search path!" << std::endl;
    return false;
}

struct TopoPos {
    double x;
    double y;
    double heading;
};

// The last node within kTopoEndMatch of p in x and y; -1 when none.
int topoLastNodeAt(std::vector<algo::TopoNode> const& nodes, algo::point<double> const& p) {
    int found = -1;
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (std::fabs(nodes[i].x - p.x) < kTopoEndMatch && std::fabs(nodes[i].y - p.y) < kTopoEndMatch) {
            found = static_cast<int>(i);
        }
    }
    return found;
}

// Needs a state on both sides of i. The result is 0 for straight on and pi for a full reversal:
// for (0,0), (1,0), (1,1) the headings are 0 and 90°, so the turn is 90°.
double topoTurnAt(std::vector<algo::RobotState> const& path, size_t i) {
    double const a = std::atan2(path[i].y - path[i - 1].y, path[i].x - path[i - 1].x);
    double const b = std::atan2(path[i + 1].y - path[i].y, path[i + 1].x - path[i].x);
    return std::fabs(algo::normalizePathAngle(a - b));
}

}  // namespace

// The planner keeps the topology in two forms. nodes_ is the node list, used for attaching points,
// for ordinary plannings and for saving; graph_ is derived from it in heading mode and serves
// simpleTopoPathplan4MapTool. Both are replaced together in buildTopologyMap, so nodes_ must not
// be changed anywhere else.
YQ_ALGO_BEGIN

PathPlanTopology::PathPlanTopology(bool headingMode)
    : graph_(std::make_unique<TopoGraphHolder>()), headingMode_(headingMode) {}

// Defined here because destroying the unique_ptr needs the complete TopoGraphHolder, which the
// header only declares.
PathPlanTopology::~PathPlanTopology() = default;

bool PathPlanTopology::loadTravelMap(MapHolder* holder, TravelMap* /*travel*/) {
    if (holder == nullptr) {
        std::cout << "Topology planner: no map holder given." << std::endl;
        return false;
    }
    buildTopologyMap(holder->mapperMap().objects);
    return true;
}

// Works in two passes, so a route may stand before its goals in the object list. The first pass
// gives each goal an index and notes its name, the second turns route names into neighbour
// indices.
void PathPlanTopology::buildTopologyMap(std::vector<MapObject> const& objects) {
    std::vector<TopoNode> nodes;
    std::unordered_map<std::string, int32_t> byName;
    for (auto const& o : objects) {
        if (o.type == 3 || o.type == 6) {
            // A heading that is not finite or is a thousand turns and more is no heading a map means;
            // the node is left out (routes naming it are skipped as missing).
            if (!(std::fabs(o.theta) <= kTopoHeadingLimit)) {
                std::cout << "Topology: node \"" << o.name << "\" has the heading " << o.theta
                          << ", not finite or absurd; left out." << std::endl;
                continue;
            }
            // The size before the append is the index of the new node. When a name occurs twice,
            // the earlier node stays in the list, but routes then refer to the later one.
            byName[o.name] = static_cast<int32_t>(nodes.size());
            nodes.emplace_back(o.x, o.y, o.theta);
        }
    }
    for (auto const& o : objects) {
        if (o.type != 11) {
            continue;
        }
        auto from = byName.find(o.fromName);
        auto to = byName.find(o.toName);
        if (from != byName.end() && to != byName.end()) {
            // Only the start node learns of the route, so a two-way connection needs a second
            // route object with the names swapped.
            nodes[from->second].neighbors.push_back(to->second);
        }
    }
    // Passes through the other overload, which stores the list, rebuilds the graph and marks the
    // map as loaded.
    buildTopologyMap(nodes);
}

void PathPlanTopology::buildTopologyMap(std::vector<TopoNode> const& nodes) {
    nodes_ = nodes;
    int32_t const count = static_cast<int32_t>(nodes_.size());
    for (size_t i = 0; i < nodes_.size(); ++i) {
        auto& nb = nodes_[i].neighbors;
        size_t const before = nb.size();
        // The searches index nodes_ by these values without checking again, so this filter keeps
        // them in bounds. With three nodes, 0 to 2 stay while -1 and 3 go.
        nb.erase(std::remove_if(nb.begin(), nb.end(), [count](int32_t k) { return k < 0 || k >= count; }), nb.end());
        if (nb.size() != before) {
            std::cout << "Topology: node " << i << " names " << (before - nb.size())
                      << " missing neighbour(s), dropped." << std::endl;
        }
    }
    // Starts from an empty graph, so nothing of an earlier topology is left when heading mode is
    // off.
    graph_ = std::make_unique<TopoGraphHolder>();
    if (headingMode_) {
        tic("convert");
        // Built in place: the graph has no move, and its copy trips a false uninitialised-use
        // warning of GCC.
        graph_.reset(new TopoGraphHolder{galgo::convert2ExtendGraph(galgo::convert2Graph(nodes_))});
        std::cout << "convert cost: " << toc("convert", 2, false) << std::endl;
    }
    mapLoaded_ = true;
}

// First finds the nearest node, then the nearest route, and lets the route win only if it is close
// enough. `foot` is written only when onRoute comes back true.
int PathPlanTopology::nearestNodeIdx(point<double> const& p, bool& onRoute, point<double>& foot) const {
    onRoute = false;
    if (nodes_.empty() || !std::isfinite(p.x) || !std::isfinite(p.y)) {
        return -1;
    }
    int nearest = 0;
    double nearestDist = std::numeric_limits<double>::max();
    for (size_t i = 0; i < nodes_.size(); ++i) {
        double const d = std::hypot(nodes_[i].x - p.x, nodes_[i].y - p.y);
        if (d < nearestDist) {
            nearestDist = d;
            nearest = static_cast<int>(i);
        }
    }
    // A point this close counts as standing on the node, so the routes are not looked at.
    if (nearestDist < kTopoNodeSnap) {
        return nearest;
    }
    int routeStart = -1;
    double routeDist = std::numeric_limits<double>::max();
    point<double> routeFoot;
    for (size_t ia = 0; ia < nodes_.size(); ++ia) {
        TopoNode const& a = nodes_[ia];
        for (int32_t ib : a.neighbors) {
            TopoNode const& b = nodes_[ib];
            point<double> f;
            double d = 0.0;
            // Routes along an axis are handled apart. Their foot takes over the route's own
            // coordinate, so rounding in a projection cannot push it out of the very thin box
            // tested below.
            bool const sameX = std::fabs(a.x - b.x) < kTopoSame;
            bool const sameY = std::fabs(a.y - b.y) < kTopoSame;
            // A route of no length has no direction, and the projection below would divide by
            // zero.
            if (sameX && sameY) {
                if (std::fabs(p.x - a.x) >= kTopoSame || std::fabs(p.y - a.y) >= kTopoSame) {
                    continue;
                }
                f = p;
            } else if (sameX) {
                f = point<double>(b.x, p.y);
                d = std::fabs(p.x - b.x);
            } else if (sameY) {
                f = point<double>(p.x, a.y);
                d = std::fabs(p.y - a.y);
            } else {
                double const dx = b.x - a.x;
                double const dy = b.y - a.y;
                // t is the foot's place along the route, 0 at a and 1 at b. For a = (0,0), b =
                // (4,3) and p = (2,0), t = 8 / 25 = 0.32, the foot is (1.28, 0.96) and d is 1.2.
                double const t = ((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy);
                f = point<double>(a.x + t * dx, a.y + t * dy);
                double const t2 = ((f.x - a.x) * dx + (f.y - a.y) * dy) / (dx * dx + dy * dy);
                if (std::hypot(a.x + t2 * dx - f.x, a.y + t2 * dy - f.y) >= kTopoSame) {
                    continue;
                }
                d = std::hypot(p.x - f.x, p.y - f.y);
            }
            // Drops feet beyond either end of the route, such as t = 1.2; the point may still
            // attach to the end node as its nearest node.
            if (f.x < std::min(a.x, b.x) || f.x > std::max(a.x, b.x) || f.y < std::min(a.y, b.y) ||
                f.y > std::max(a.y, b.y)) {
                continue;
            }
            if (d < routeDist) {
                routeDist = d;
                routeStart = static_cast<int>(ia);
                routeFoot = f;
            }
        }
    }
    // In the example above the route at 1.2 m beats node a at 2 m. With p = (4,0) the route is 2.4
    // m away, beyond the reach, so node b at 3 m is returned instead.
    if (routeStart >= 0 && routeDist <= kTopoRouteReach && routeDist <= nearestDist) {
        onRoute = true;
        foot = routeFoot;
        // A route is reported by its start node, and the search begins or ends there, not at the
        // foot.
        return routeStart;
    }
    return nearest;
}

// Adds metres and radians as plain numbers: a step from (0,0) to (3,4) with a heading change of
// 0.5 costs 5, or 5.5 in heading mode.
double PathPlanTopology::stepCost(double x1, double y1, double h1, double x2, double y2, double h2) const {
    double c = std::hypot(x2 - x1, y2 - y1);
    if (headingMode_) {
        c += std::fabs(normalizePathAngle(h2 - h1));
    }
    return c;
}

// The argument types choose the overload: int ids search the node list, unsigned long ids the
// extended graph. The two number their places separately, so an id from one must not be passed to
// the other.
bool PathPlanTopology::topologySearch(int from, int to, std::vector<int>& nodes) const {
    int const count = static_cast<int>(nodes_.size());
    if (from < 0 || to < 0 || from >= count || to >= count) {
        nodes.clear();
        return false;
    }
    auto pos = [this](int32_t id) { return TopoPos{nodes_[id].x, nodes_[id].y, nodes_[id].heading}; };
    // Returns a reference, so expanding a node does not copy its neighbour list.
    auto next = [this](int32_t id) -> std::vector<int32_t> const& { return nodes_[id].neighbors; };
    auto cost = [this](int32_t a, int32_t b) {
        return stepCost(nodes_[a].x, nodes_[a].y, nodes_[a].heading, nodes_[b].x, nodes_[b].y, nodes_[b].heading);
    };
    return topoAStar(from, to, pos, next, cost, nodes);
}

bool PathPlanTopology::topologySearch(unsigned long from, unsigned long to, std::vector<int>& vertices) const {
    galgo::graph const& g = graph_->g;
    // Outside heading mode the graph has no vertices, so every call ends here with false.
    if (from >= boost::num_vertices(g) || to >= boost::num_vertices(g)) {
        vertices.clear();
        return false;
    }
    auto pos = [&g](int32_t id) {
        auto const& v = g[static_cast<unsigned long>(id)];
        return TopoPos{v.x, v.y, v.heading};
    };
    auto next = [&g](int32_t id) {
        std::vector<int32_t> out;
        for (unsigned long t : galgo::findOutNeighbors(g, static_cast<unsigned long>(id))) {
            out.push_back(static_cast<int32_t>(t));
        }
        return out;
    };
    auto cost = [this, &g](int32_t a, int32_t b) {
        auto const& va = g[static_cast<unsigned long>(a)];
        auto const& vb = g[static_cast<unsigned long>(b)];
        return stepCost(va.x, va.y, va.heading, vb.x, vb.y, vb.heading);
    };
    // The search works on int32_t ids, so vertex numbers must fit that type.
    return topoAStar(static_cast<int32_t>(from), static_cast<int32_t>(to), pos, next, cost, vertices);
}

bool PathPlanTopology::simpleTopoPathplan(point<double> const& start, point<double> const& goal, PointList& out) const {
    if (nodes_.empty()) {
        return false;
    }
    int const a = topoLastNodeAt(nodes_, start);
    int const b = topoLastNodeAt(nodes_, goal);
    if (a < 0 || b < 0) {
        return false;
    }
    std::vector<int> ids;
    bool const ok = topologySearch(a, b, ids);
    // out is touched only after a successful search, so the caller keeps its old list on failure.
    // It gets the stored node positions, not the start and goal passed in.
    if (ok) {
        out.clear();
        for (int id : ids) {
            out.emplace_back(nodes_[id].x, nodes_[id].y);
        }
    }
    return ok;
}

bool PathPlanTopology::complexTopoPathplan(point<double> const& start, point<double> const& goal,
                                           PointList& out) const {
    bool startOnRoute = false;
    bool goalOnRoute = false;
    point<double> startFoot;
    point<double> goalFoot;
    int const a = nearestNodeIdx(start, startOnRoute, startFoot);
    int const b = nearestNodeIdx(goal, goalOnRoute, goalFoot);
    std::vector<int> ids;
    // The tests for -1 come first, so a point that attaches nowhere never reaches the search.
    if (a < 0 || b < 0 || !topologySearch(a, b, ids)) {
        return false;
    }
    out.clear();
    // The order is start, foot, nodes, foot, goal. optimizePath is not applied here, so the list
    // can run from a foot back to the route's start node and then forward again.
    out.push_back(start);
    if (startOnRoute) {
        out.push_back(startFoot);
    }
    for (int id : ids) {
        out.emplace_back(nodes_[id].x, nodes_[id].y);
    }
    if (goalOnRoute) {
        out.push_back(goalFoot);
    }
    out.push_back(goal);
    return true;
}

bool PathPlanTopology::simpleTopoPathplan4MapTool(point<double> const& start, point<double> const& goal, PointList& out,
                                                  std::vector<int>& indices) {
    if (!headingMode_) {
        int const a = topoLastNodeAt(nodes_, start);
        int const b = topoLastNodeAt(nodes_, goal);
        if (nodes_.empty() || a < 0 || b < 0) {
            return false;
        }
        std::vector<int> ids;
        bool const ok = topologySearch(a, b, ids);
        if (ok) {
            out.clear();
            indices.clear();
            for (int id : ids) {
                out.emplace_back(nodes_[id].x, nodes_[id].y);
                indices.push_back(id);
            }
        }
        return ok;
    }
    galgo::graph& g = graph_->g;
    unsigned long startVertex = 0;
    // One vertex is enough for the start, while the goal below collects all vertices found at its
    // position.
    if (!galgo::findVertex(start, g, startVertex)) {
        return false;
    }
    std::vector<unsigned long> const goals = galgo::findVertex(goal.x, goal.y, g);
    if (goals.empty()) {
        return false;
    }
    // A temporary vertex joins every vertex at the goal, whatever direction it was reached from.
    galgo::vertex_properties tmp;
    tmp.x = goal.x;
    tmp.y = goal.y;
    tmp.heading = 0.0;
    unsigned long const tmpVertex = boost::add_vertex(tmp, g);
    for (unsigned long v : goals) {
        // The edges lead only into the temporary vertex, so no route can pass through it to
        // somewhere else.
        boost::add_edge(v, tmpVertex, galgo::edge_properties{}, g);
    }
    tic("search");
    std::vector<int> ids;
    // The result is kept in ok rather than returned at once, because the temporary vertex must be
    // removed after a failed search too.
    bool const ok = topologySearch(startVertex, tmpVertex, ids);
    std::cout << "search cost: " << toc("search", 2, false) << std::endl;
    if (ok) {
        out.clear();
        indices.clear();
        for (int id : ids) {
            if (static_cast<unsigned long>(id) == tmpVertex) {
                continue;
            }
            out.emplace_back(g[static_cast<unsigned long>(id)].x, g[static_cast<unsigned long>(id)].y);
            // In this mode the indices are vertices of the extended graph, not positions in
            // nodes_.
            indices.push_back(id);
        }
    }
    // The temporary vertex is the last one, so removing it renumbers nothing.
    for (unsigned long v : goals) {
        // Boost Graph requires a vertex to have no edges left when it is removed, so the edges go
        // first.
        boost::remove_edge(v, tmpVertex, g);
    }
    boost::remove_vertex(tmpVertex, g);
    return ok;
}

// Attaches both ends, searches the node list and writes the chain into path_. A failure sets the
// result and leaves path_ as it is.
void PathPlanTopology::executeAlgorithm() {
    bool startOnRoute = false;
    bool goalOnRoute = false;
    point<double> startFoot;
    point<double> goalFoot;
    int const a = nearestNodeIdx(start_, startOnRoute, startFoot);
    int const b = nearestNodeIdx(goal_, goalOnRoute, goalFoot);
    std::vector<int> ids;
    if (a < 0 || b < 0 || !topologySearch(a, b, ids)) {
        planResult_ = kPlanNoPath;
        return;
    }
    auto bare = [](double x, double y, double heading) {
        RobotState s;
        s.x = x;
        s.y = y;
        s.theta = heading;
        return s;
    };
    // Start and goal are stored as complete states; the states between them get only a position
    // and a heading, which is 0 for a foot because a route has no heading of its own.
    path_.push_back(start_);
    if (startOnRoute) {
        path_.push_back(bare(startFoot.x, startFoot.y, 0.0));
    }
    for (int id : ids) {
        path_.push_back(bare(nodes_[id].x, nodes_[id].y, nodes_[id].heading));
    }
    if (goalOnRoute) {
        path_.push_back(bare(goalFoot.x, goalFoot.y, 0.0));
    }
    path_.push_back(goal_);
    planResult_ = kPlanSucceed;
}

void PathPlanTopology::optimizePath() {
    // Without an inner state there is no corner to judge, and topoTurnAt would read past the ends.
    if (path_.size() < 3) {
        return;
    }
    // A sharp turn right after the start typically means the path went back to a node behind the
    // robot; without that state it heads straight for the next one.
    if (topoTurnAt(path_, 1) > kTopoCornerEnd) {
        path_.erase(path_.begin() + 1);
    }
    // With three states left, the last corner is the one just tested as the first, so it is
    // skipped.
    if (path_.size() > 3 && topoTurnAt(path_, path_.size() - 2) > kTopoCornerEnd) {
        path_.erase(path_.end() - 2);
    }
    // After an erase i stays, because the next state has moved into its place and its turn has
    // changed. For a foot at (2,0), the route's start at (0,0) and its end at (10,0), the path
    // reverses by 180° at (0,0). That state goes, and the path runs from the foot directly to
    // (10,0).
    for (size_t i = 1; i + 1 < path_.size();) {
        double const turn = topoTurnAt(path_, i);
        if (turn > kTopoCornerInner || turn < kTopoStraight) {
            path_.erase(path_.begin() + static_cast<long>(i));
        } else {
            ++i;
        }
    }
    if (path_.size() > 2) {
        for (size_t j = 1; j < path_.size(); ++j) {
            if (std::hypot(path_[j].x - path_[j - 1].x, path_[j].y - path_[j - 1].y) < kTopoTooClose) {
                path_.erase(path_.begin() + static_cast<long>(j - 1));
            }
        }
    }
}

// Takes the path by value so that an empty one can be filled in. The default is relative to the
// process's working directory.
bool PathPlanTopology::saveMap(std::string path) const {
    if (path.empty()) {
        path = "../log/" + createFilenameByTimeMilli() + ".map";
    }
    // The graph is made anew from nodes_, so saving works the same with heading mode on or off.
    return galgo::saveMap(galgo::convert2Graph(nodes_), path);
}

YQ_ALGO_END
