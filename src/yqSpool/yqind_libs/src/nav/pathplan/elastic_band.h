#pragma once
// ElasticBand: a path optimiser that turns the path into a chain of bubbles (free circles around its
// points, millimetres inside) and runs five passes of contraction towards the neighbours, repulsion
// from the nearest obstacle, removal of redundant bubbles and insertion into gaps. Only the first 4 m of
// the chain feel forces and only the first 3 m gain bubbles. The path comes back as the first state,
// one state per inner bubble (heading and speeds 0) and the last state; it may hold more or fewer states.
//
// Obstacles (m_obstacles, metres) are expected in the frame of the path's first state; only those
// within 5 m of it count. Without any, the chain only contracts: no repulsion acts. m_obstacles holds
// the caller's points, in metres, again after optimize returns.
//
// Threading: none; one thread at a time.

#include <vector>

#include "loc/kdtree/kdtree.h"
#include "nav/pathplan/abstract_path_optimize.h"

namespace yqind_libs {

// One bubble; millimetres.
struct Bubble {
    point<double> position;
    double radius{0.0};  // free distance to the nearest obstacle
    point<double> nearest_obstacle;
    double route_length{0.0};  // along the chain from the first bubble
    point<double> force;

    Bubble() = default;
    explicit Bubble(point<double> const& p) : position(p) {}
};

class ElasticBand : public AbstractPathOptimize {
public:
    ElasticBand();
    ~ElasticBand() override;

    // Unchanged for 2 states or fewer or without obstacles; see the file's header.
    void optimize(RobotPath& path) override;

    void setElasticParam(double internal_gain, double external_gain, double repulsion_range, double bubble_size);
    // Keeps the points closer than 5000 (mm) to the origin as the obstacles.
    void updateCurrentObstacles(PointList const& points);
    void initBubbles(PointList const& points);
    // Five passes of route length, nearest obstacle, forces, move, removal and insertion.
    void updateBubbles();
    void getBubblesPos(PointList& points, std::vector<double>& radii) const;
    void calculateRouteLength();
    void calculateNearestObstacle();
    void calculateForce(int i);
    void calculateForces();
    void updatePos();
    void checkBubblesAmount();
    // kind 0: apart (r1 + r2 < d); 1: one inside the other (|r1 - r2| >= d); 2: crossing, with foot
    // (distance from circle 1's centre to the chord) and overlap (min radius when a radius reaches d,
    // else the half chord). foot and overlap are written for kind 2 only.
    static void circleIntersectionLogic(double r1, double r2, double d, int& kind, double& foot, double& overlap);

    std::vector<Bubble> m_bubbles;
    PointSearcher m_obstacle_searcher;
    double m_internal_gain{20.0};
    double m_external_gain{0.025};
    double m_repulsion_range{2000.0};
    double m_bubble_size{600.0};

private:
    // The nearest kept obstacle to p; false (and p itself) without obstacles.
    bool nearestObstacle(point<double> const& p, point<double>& o) const;
    bool m_has_obstacles{false};
};

}  // namespace yqind_libs
