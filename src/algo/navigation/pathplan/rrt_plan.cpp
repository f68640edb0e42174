// The random trees, the bidirectional search and the random-tree planner.
#include "algo/navigation/pathplan/rrt_plan.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>

#include "algo/navigation/pathplan/path_utils.h"
#include "algo/navigation/pathplan/travel_map.h"
#include "yqMap/map_data.h"

// Searches for a path by growing one tree from the start and one from the goal over the same
// feasibility grid until a short line joins them. A plan resets both trees, plants the roots, lets
// run() alternate growths while checkConnection() records the best pair of nodes, and has
// getPath() walk the two parent chains back to the roots. The grid pointers must be set through
// loadTravelMap() first, because without a grid neither a root nor a goal is accepted. A node is
// known by its position in its tree's node vector, which parents and connections refer to.
YQ_ALGO_BEGIN

RRT::RRT(int dimensions, std::function<unsigned long(point<double>)> hash)
    : dimensions_(dimensions), hash_(std::move(hash)) {}

void RRT::setGoalBias(double bias) {
    if (!(bias >= 0.0 && bias <= 1.0)) {
        std::cout << "set goal bias. The goal bias must be a number between 0.0 and 1.0." << std::endl;
        return;
    }
    goalBias_ = bias;
}

void RRT::setWaypointBias(double bias) {
    if (!(bias >= 0.0 && bias <= 1.0)) {
        std::cout << "set goal bias. The waypoint bias must be a number between 0.0 and 1.0." << std::endl;
        return;
    }
    waypointBias_ = bias;
}

bool RRT::inArea(point<double> const& p) const {
    if (grid == nullptr || !(grid->resolution > 0.0)) {
        return false;
    }
    double const cx = (p.x - grid->origin.x) / grid->resolution;
    double const cy = (p.y - grid->origin.y) / grid->resolution;
    // NaN fails every comparison and so lies outside.
    return cx >= 0.0 && cy >= 0.0 && cx < grid->width && cy < grid->height;
}

bool RRT::roundedCellFree(point<double> const& p) const {
    // The free-space check rounds segment ends to cells and reads cells outside the grid as free; a
    // node whose rounded cell lies outside would let the next segment leave the map around a wall.
    double const c = std::round((p.x - grid->origin.x) / grid->resolution);
    double const r = std::round((p.y - grid->origin.y) / grid->resolution);
    // This is stricter than inArea() at the upper edges: with width 10, a point 9.6 cells from the
    // origin is inside the area but rounds to column 10 and is refused. The negated form also
    // refuses NaN.
    if (!(c >= 0.0 && r >= 0.0 && c < grid->width && r < grid->height)) {
        return false;
    }
    return grid->cells[static_cast<size_t>(r) * static_cast<size_t>(grid->width) + static_cast<size_t>(c)] != 0;
}

// Clears only what has grown. The goal, the biases, the waypoints and the generator's position in
// its random sequence stay as they are.
void RRT::reset() {
    nodes_.clear();
    nodeMap_.clear();
    index_.clear();
}

bool RRT::setStartState(point<double> const& p) {
    reset();
    if (!inArea(p)) {
        std::cout << "set start state. start point is out of map range!" << std::endl;
        return false;
    }
    // The root is node 0, and parent -1 ends every walk up the tree. Points must enter nodes_ and
    // index_ together and in the same order, because a number returned by index_.nearest() is used
    // as a position in nodes_.
    nodes_.push_back(Node{p, -1, 0});
    nodeMap_[hash_(p)] = 0;
    index_.add(p);
    return true;
}

bool RRT::setGoalState(point<double> const& p) {
    if (!inArea(p)) {
        std::cout << "set goal state. goal point is out of map range!" << std::endl;
        return false;
    }
    goal_ = p;
    return true;
}

// The pointer leads into nodes_, so a later growth or reset can invalidate it; copy the point to
// keep it.
point<double> const* RRT::startState() const {
    if (nodes_.empty()) {
        std::cout << "get start state. No start state specified for RRT::Tree!" << std::endl;
        return nullptr;
    }
    return &nodes_.front().p;
}

bool RRT::nearest(point<double> const& p, size_t& index, double& distance) const {
    return index_.nearest(p, index, distance);
}

point<double> RRT::sample() {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    double const u = unit(rng_);
    if (u < goalBias_) {
        return goal_;
    }
    // The biases share one draw as adjoining ranges. With a goal bias of 0.1 and a waypoint bias
    // of 0.2, a draw below 0.1 gives the goal, one from 0.1 up to 0.3 a waypoint, and the rest a
    // uniform point of the grid area. Without waypoints their range falls through to the uniform
    // case.
    if (u < goalBias_ + waypointBias_ && !waypoints_.empty()) {
        std::uniform_int_distribution<size_t> pick(0, waypoints_.size() - 1);
        return waypoints_[pick(rng_)];
    }
    double const w = grid->width * grid->resolution;
    double const h = grid->height * grid->resolution;
    return point<double>(grid->origin.x + unit(rng_) * w, grid->origin.y + unit(rng_) * h);
}

// Scans the square of cells around p and returns the smallest distance to the centre of a blocked
// cell. The result is capped at radius, which is also the answer when nothing blocked is nearer.
double RRT::clearance(point<double> const& p, double radius) const {
    double const res = grid->resolution;
    // floor, not truncation, so that a position just left of or below the origin gives index -1
    // and counts as outside instead of falling into cell 0.
    int const c0 = static_cast<int>(std::floor((p.x - radius - grid->origin.x) / res));
    int const c1 = static_cast<int>(std::floor((p.x + radius - grid->origin.x) / res));
    int const r0 = static_cast<int>(std::floor((p.y - radius - grid->origin.y) / res));
    int const r1 = static_cast<int>(std::floor((p.y + radius - grid->origin.y) / res));
    double best = radius;
    for (int r = r0; r <= r1; ++r) {
        for (int c = c0; c <= c1; ++c) {
            // Outside the grid counts as blocked: the tree must not stride out of the map.
            bool const blocked = !grid->inMap(r, c) || grid->cells[static_cast<size_t>(r) * grid->width + c] == 0;
            if (blocked) {
                double const x = grid->origin.x + (c + 0.5) * res;
                double const y = grid->origin.y + (r + 0.5) * res;
                best = std::min(best, std::hypot(x - p.x, y - p.y));
            }
        }
    }
    return best;
}

int RRT::grow() {
    if (nodes_.empty() || grid == nullptr) {
        return -1;
    }
    point<double> const s = sample();
    size_t from = 0;
    double d = 0.0;
    // A sample practically on an existing node adds nothing, and refusing it keeps the division by
    // d below away from zero.
    if (!index_.nearest(s, from, d) || d < 1e-9) {
        return -1;
    }
    Node const base = nodes_[from];
    double step = stepSize;
    if (adaptiveStepSize) {
        // With a step of 0.2 and a maximum of 1.0, a clearance of 2.0 gives 1.8 and is cut to 1.0,
        // 0.7 gives 0.5, and 0.3 gives 0.1 and is raised to 0.2. The inner max keeps the upper
        // bound from falling below the lower one, which std::clamp requires.
        step = std::clamp(clearance(base.p, 2.0 * maxStepSize) - stepSize, stepSize, std::max(stepSize, maxStepSize));
    }
    // Capping t at 1 makes the extension end on a sample nearer than the step instead of
    // overshooting it.
    double const t = std::min(1.0, step / d);
    point<double> const next(base.p.x + (s.x - base.p.x) * t, base.p.y + (s.y - base.p.y) * t);
    if (!roundedCellFree(next) || !collisionCheck(base.p, next, grid)) {
        return -1;
    }
    // A point whose key is already taken is dropped as a duplicate, so two points with the same
    // hash cannot both be nodes of one tree.
    unsigned long const key = hash_(next);
    if (nodeMap_.count(key) != 0) {
        return -1;
    }
    int const id = static_cast<int>(nodes_.size());
    nodes_.push_back(Node{next, static_cast<int>(from), base.depth + 1});
    nodeMap_[key] = id;
    index_.add(next);
    return id;
}

BiRRT::BiRRT()
    : startTree(2, [](point<double> p) { return static_cast<unsigned long>(hash_func(p)); }),
      goalTree(2, [](point<double> p) { return static_cast<unsigned long>(hash_func(p)); }) {}

bool BiRRT::loadTravelMap(MapHolder* holder, TravelMap* map) {
    if (map == nullptr) {
        std::cout << "RRT planner: no travel map given." << std::endl;
        return false;
    }
    travel_ = map;
    startTree.grid = map->getFeasibleMapPtr();
    goalTree.grid = map->getFeasibleMapPtr();
    if (holder != nullptr) {
        topology.loadTravelMap(holder, map);
    }
    loaded_ = true;
    return true;
}

// Needed before each new search: run() goes on counting from iterations_, and a connection left
// over would refer to nodes of the old trees. INT_MAX as the best length stands for no connection
// yet.
void BiRRT::reset() {
    startTree.reset();
    goalTree.reset();
    iterations_ = 0;
    bestLength_ = INT_MAX;
    bestStartNode_ = -1;
    bestGoalNode_ = -1;
}

// The trees hold copies of the waypoints, so after a change to the list this must be called again
// with a bias strictly between 0 and 1.
void BiRRT::setWaypointBias(double bias) {
    startTree.setWaypointBias(bias);
    goalTree.setWaypointBias(bias);
    if (bias > 0.0 && bias < 1.0) {
        startTree.setWaypoints(waypoints);
        goalTree.setWaypoints(waypoints);
    }
}

void BiRRT::setSeed(uint64_t seed) {
    startTree.setSeed(seed);
    // XOR with a non-zero constant always changes the seed, so the two trees never receive the
    // same one.
    goalTree.setSeed(seed ^ 0x9e3779b97f4a7c15ULL);
}

void BiRRT::checkConnection(RRT const& grown, int node, RRT const& other, bool grownIsStart) {
    point<double> const& p = grown.nodes()[static_cast<size_t>(node)].p;
    size_t near = 0;
    double d = 0.0;
    if (!other.nearest(p, near, d) || d > other.goalTolerance) {
        return;
    }
    point<double> const& q = other.nodes()[near].p;
    if (!collisionCheck(p, q, travel_)) {
        return;
    }
    // The length is the sum of the two depths, not a distance in the world: depths 3 and 4 give 7.
    // Because the comparison is strict, the earliest of equally long connections is kept.
    int const length = grown.nodes()[static_cast<size_t>(node)].depth + other.nodes()[near].depth;
    if (length < bestLength_) {
        bestLength_ = length;
        bestStartNode_ = grownIsStart ? node : static_cast<int>(near);
        bestGoalNode_ = grownIsStart ? static_cast<int>(near) : node;
    }
}

bool BiRRT::run() {
    if (!loaded_ || startTree.nodes().empty() || goalTree.nodes().empty()) {
        return false;
    }
    while (iterations_ < startTree.maxIterations) {
        ++iterations_;
        // Odd iterations grow the start tree, so a limit of 5000 gives each tree 2500 attempts. An
        // attempt that adds no node still uses up its turn.
        bool const startTurn = iterations_ % 2 == 1;
        RRT& grown = startTurn ? startTree : goalTree;
        RRT const& other = startTurn ? goalTree : startTree;
        int const node = grown.grow();
        if (node >= 0) {
            checkConnection(grown, node, other, startTurn);
        }
        // A first connection does not end the search early; growth continues so that one with
        // fewer nodes can replace it. With minIterations at 1000 the earliest success is iteration
        // 1001.
        if (iterations_ > minIterations && bestLength_ < INT_MAX) {
            return true;
        }
    }
    return false;
}

std::vector<RobotState> BiRRT::getPath() {
    pathPoints.clear();
    std::vector<RobotState> path;
    if (bestStartNode_ < 0 || bestGoalNode_ < 0) {
        return path;
    }
    std::vector<point<double>> front;
    // Walking up the parents yields the start branch backwards, hence the reversal. The goal
    // branch already runs towards its root, which is the goal, and is appended as it comes.
    for (int n = bestStartNode_; n >= 0; n = startTree.nodes()[static_cast<size_t>(n)].parent) {
        front.push_back(startTree.nodes()[static_cast<size_t>(n)].p);
    }
    std::reverse(front.begin(), front.end());
    pathPoints = front;
    for (int n = bestGoalNode_; n >= 0; n = goalTree.nodes()[static_cast<size_t>(n)].parent) {
        pathPoints.push_back(goalTree.nodes()[static_cast<size_t>(n)].p);
    }
    path.push_back(startState);
    // The two roots are the start and goal states themselves.
    for (size_t i = 1; i + 1 < pathPoints.size(); ++i) {
        // The last inner point aims at the goal state: with five points, i = 3 makes i + 2 equal
        // to the size. When the two roots are joined directly there are no inner points and the
        // loop does not run.
        point<double> const& next =
            i + 2 < pathPoints.size() ? pathPoints[i + 1] : point<double>(goalState.x, goalState.y);
        RobotState s;
        s.x = pathPoints[i].x;
        s.y = pathPoints[i].y;
        s.theta = std::atan2(next.y - s.y, next.x - s.x);
        path.push_back(s);
    }
    path.push_back(goalState);
    SmoothPath(path, travel_);
    return path;
}

RRTPlan::RRTPlan() {
    birrt.reset();
    for (RRT* tree : {&birrt.startTree, &birrt.goalTree}) {
        tree->goalTolerance = 0.1;
        tree->stepSize = 0.2;
        tree->maxStepSize = 1.0;
        tree->adaptiveStepSize = true;
        tree->maxIterations = 5000;
        tree->setGoalBias(0.0);
    }
    // With both biases at 0 the samples are uniform and the topology step of executeAlgorithm() is
    // skipped, until a caller raises the waypoint bias through engine().
    birrt.setWaypointBias(0.0);
    birrt.minIterations = 1000;
}

bool RRTPlan::loadTravelMap(MapHolder* holder, TravelMap* travel) {
    if (!birrt.loadTravelMap(holder, travel)) {
        return false;
    }
    mapLoaded_ = true;
    return true;
}

void RRTPlan::executeAlgorithm() {
    path_.clear();
    birrt.startState = start_;
    birrt.reset();
    point<double> const s(start_.x, start_.y);
    point<double> const g(goal_.x, goal_.y);
    bool startOk = birrt.startTree.setStartState(s);
    // The call stands before && so that it runs even when the first one failed. Each end is the
    // root of one tree and the goal of the other.
    startOk = birrt.goalTree.setGoalState(s) && startOk;
    birrt.goalState = goal_;
    bool goalOk = birrt.startTree.setGoalState(g);
    goalOk = birrt.goalTree.setStartState(g) && goalOk;
    if (!goalOk) {
        // When both ends are outside, the start is the one reported. The path of the failure cases
        // is just the two ends, unchecked against obstacles, so planResult_ must be read before
        // the path is used.
        planResult_ = startOk ? kPlanGoalBlocked : kPlanStartBlocked;
        path_ = {start_, goal_};
        return;
    }
    // The topology waypoints only steer a search with a waypoint bias; without one they are not
    // computed.
    birrt.waypoints.clear();
    if (birrt.startTree.waypointBias() > 0.0) {
        PointList points;
        if (birrt.topology.complexTopoPathplan(s, g, points)) {
            birrt.waypoints = points;
        }
        // Also needed when the topology search found nothing: the empty list then replaces the
        // waypoints of an earlier plan in the trees.
        birrt.setWaypointBias(birrt.startTree.waypointBias());  // hands the new waypoints to the trees
    }
    if (!startOk) {
        planResult_ = kPlanStartBlocked;
        path_ = {start_, goal_};
        return;
    }
    if (birrt.run()) {
        planResult_ = kPlanSucceed;
        path_ = birrt.getPath();
    } else {
        planResult_ = kPlanNoPath;
        path_ = {start_, goal_};
    }
}

YQ_ALGO_END
