#pragma once
// Queries of the localization on the byte grids (GridMapProb, probability byte / 255; GridMapTrust,
// trust byte / 100, same geometry): scan likelihoods with a better-half term, inlier ratios, whether a
// scan's neighbourhood holds trusted structure, the front filter; and the small frame helpers the
// localization shares with the vision-map builder (SE2, toSE2, toRobotPose, laserFilterByMap).
//
// A scan point (px, py) placed with the pose (x, y, t) lands at (x + px cos t - py sin t,
// y + px sin t + py cos t), in the cell of the nearest-cell rule; a cell off the grid reads 0.
// Pure functions; any thread.

#include <vector>

#include "loc/grid_map.h"
#include "nav/base/nav_types.h"

namespace yqind_libs {

// 0.7 x mean + 0.3 x the better half's mean of the probabilities under the points, at least 1e-5;
// 1e-5 for a pose whose own cell is off the grid, or for fewer than two points.
double computeLikelihoodHeuristic(GridMapProb const& map, PointList const& scan, OrientedPoint const& pose);
// The same with probability x trust per point (both above 0).
double computeLikelihoodHeuristicW(GridMapProb const& map, GridMapTrust const& trust, PointList const& scan,
                                   OrientedPoint const& pose);
// Share of points on cells of probability >= threshold, at least 1e-5; 0 for a pose off the grid or an
// empty scan.
double computeInlierRatio(GridMapProb const& map, PointList const& scan, OrientedPoint const& pose, double threshold);
std::vector<double> computeInlierRatio(GridMapProb const& map, PointList const& scan,
                                       std::vector<OrientedPoint> const& poses, double threshold);
// Whether cells around every third scan point (offsets -8, -5, ..., +7 in both axes) hold probability
// and trust both above 0; false for an empty scan.
bool needComputeWeightSegs(OrientedPoint const& pose, PointList const& scan, GridMapProb const& prob,
                           GridMapTrust const& trust);
// Drops the points inside a zone ahead of the robot (rectangle: |y| <= width / 2, 0 < x <= depth;
// otherwise a diagonal band) that do not land on a mapped cell; input order kept.
PointList laserFilterFront(PointList const& scan, OrientedPoint const& pose, GridMapProb const& map, bool rectangle,
                           double width, double depth);

// A rigid plane transform: p -> R(angle) p + translation.
struct SE2 {
    double angle{0.0};
    double translation[2]{0.0, 0.0};
    SE2() = default;
    SE2(double angle_, double x, double y) : angle(angle_), translation{x, y} {}
    // The transform that composed with this one gives the identity.
    SE2 inverse() const;
};
SE2 toSE2(RobotPose const& pose);
RobotPose toRobotPose(SE2 const& transform);
// The points (input order) whose cell under the pose lies off the grid or holds 0: points on occupied
// cells are dropped.
PointList laserFilterByMap(PointList const& scan, RobotPose const& pose, GridMapProb const& map);

}  // namespace yqind_libs
