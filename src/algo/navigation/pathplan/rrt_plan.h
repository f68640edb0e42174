#pragma once
// The random-tree planner of the studio. `RRT` is one random tree over planar points: a root, nodes
// each with a parent, a node map keyed by a point hash and a nearest-neighbour index that grows with
// the tree. `BiRRT` grows a start tree and a goal tree in turns on a travel map; a new node of one tree
// within the other tree's goal tolerance of one of its nodes, joined by a free straight line, is a
// connection, and the one with the fewest tree nodes is kept. `RRTPlan` puts the planner interface in
// front of it: result 2 path, 3 goal outside the map, 4 start outside the map, 5 no path.
//
// Steps: a tree extends its nearest node towards a sample by the step length; with adaptive steps by
// the clearance around that node (distance to the nearest blocked cell within twice the maximum step)
// less the step, kept between the step and the maximum step, so the tree strides through open space
// and creeps through doors. An extension whose straight line is not free, or whose end rounds to a
// blocked cell or one outside the grid, is dropped.
//
// Random draws: each tree owns a std::mt19937_64 (seed 1 by default; BiRRT::setSeed seeds both);
// one seed, map and pair of ends give one path.
//
// Threading: the caller's thread only; no locks.

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <unordered_map>
#include <vector>

#include "algo/navigation/pathplan/abstract_path_plan.h"
#include "algo/navigation/pathplan/path_plan_topology.h"
#include "algo/navigation/pathplan/planar_index.h"

YQ_ALGO_BEGIN

class RRT {
public:
    struct Node {
        point<double> p;
        int parent{-1};  // -1 for the root
        int depth{0};    // nodes from the root
    };

    RRT(int dimensions, std::function<unsigned long(point<double>)> hash);

    // Outside [0, 1]: "set goal bias. The goal bias must be a number between 0.0 and 1.0." and the
    // old value stays.
    void setGoalBias(double bias);
    // Outside [0, 1]: "set goal bias. The waypoint bias must be a number between 0.0 and 1.0." and the
    // old value stays.
    void setWaypointBias(double bias);
    double goalBias() const { return goalBias_; }
    double waypointBias() const { return waypointBias_; }

    // Resets the tree and plants the root at p; false, with "set start state. start point is out of
    // map range!", when p is outside the grid's area (or not finite, or there is no grid).
    bool setStartState(point<double> const& p);
    // Stores the goal; false, with "set goal state. goal point is out of map range!", when outside.
    bool setGoalState(point<double> const& p);
    // The root's point; without a root "get start state. No start state specified for RRT::Tree!" and
    // null.
    point<double> const* startState() const;
    point<double> const& goalState() const { return goal_; }

    void reset();
    // One growth: sample, nearest node, extension; the new node's number, or -1 when nothing grew.
    int grow();
    // The nearest node of the tree; false when the tree is empty.
    bool nearest(point<double> const& p, size_t& index, double& distance) const;
    std::vector<Node> const& nodes() const { return nodes_; }
    void setWaypoints(std::vector<point<double>> const& w) { waypoints_ = w; }
    void setSeed(uint64_t seed) { rng_.seed(seed); }

    GridMapFeasible const* grid{nullptr};
    double goalTolerance{0.1};
    double stepSize{0.1};
    double maxStepSize{5.0};
    bool adaptiveStepSize{false};
    int maxIterations{1000};

private:
    bool inArea(point<double> const& p) const;
    bool roundedCellFree(point<double> const& p) const;
    point<double> sample();
    double clearance(point<double> const& p, double radius) const;

    int dimensions_;
    std::function<unsigned long(point<double>)> hash_;
    std::vector<Node> nodes_;
    std::unordered_map<unsigned long, int> nodeMap_;
    PlanarIndex index_;
    std::vector<point<double>> waypoints_;
    point<double> goal_;
    double goalBias_{0.0};
    double waypointBias_{0.0};
    std::mt19937_64 rng_{1};
};

class BiRRT {
public:
    BiRRT();

    // Keeps the travel map and its grid for itself and both trees, loads the holder's map (when given)
    // into the topology planner; false for a null travel map.
    bool loadTravelMap(MapHolder* holder, TravelMap* map);
    void reset();
    void setWaypointBias(double bias);
    void setSeed(uint64_t seed);
    // Grows the trees in turns (start tree first); true at the first check after more than
    // minIterations growths with a connection, false after the start tree's iteration limit.
    bool run();
    // start state, the joined branches (roots excluded) heading towards the next point, goal state;
    // smoothed against the travel map. Empty without a connection.
    std::vector<RobotState> getPath();

    int iterations() const { return iterations_; }
    int bestLength() const { return bestLength_; }

    RRT startTree;
    RRT goalTree;
    int minIterations{0};
    std::vector<point<double>> pathPoints;
    std::vector<point<double>> waypoints;
    PathPlanTopology topology{false};
    RobotState startState;
    RobotState goalState;

private:
    void checkConnection(RRT const& grown, int node, RRT const& other, bool grownIsStart);

    int iterations_{0};
    int bestLength_{INT_MAX};
    int bestStartNode_{-1};
    int bestGoalNode_{-1};
    TravelMap* travel_{nullptr};
    bool loaded_{false};
};

class RRTPlan : public AbstractPathPlan {
public:
    RRTPlan();

    bool loadTravelMap(MapHolder* holder, TravelMap* travel) override;
    BiRRT& engine() { return birrt; }

protected:
    void prepareProcess() override {}
    void executeAlgorithm() override;
    void optimizePath() override {}

private:
    BiRRT birrt;
};

YQ_ALGO_END
