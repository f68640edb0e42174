#pragma once
// Filters of lidar points in the robot frame (sensor at the origin): isolated-point rejection, the
// same on near points only, and footprint removal followed by it; and the segment intersection test
// with its two comparison helpers. Pure functions on the caller's thread.

#include "nav/base/nav_types.h"
#include "nav/base/robot_shape.h"

namespace yqind_libs {

// The points whose k nearest distinct points (at most k, the point itself among them) all lie strictly
// closer than a threshold: dist when dist > 0, else 2 * angle_res * the point's range (twice the arc
// the angular step spans there). Input order. Lists of 0 or 1 point give an empty list; k <= 0 keeps
// every point of a longer list. With k > 0 a point with a non-finite coordinate is never kept.
// Neighbour distances are compared squared in single precision.
PointList isolatedPointsFilter(PointList const& points, int k, double dist, double angle_res);

// Points farther than 3 m from the origin are kept as they are; the nearer ones go through
// isolatedPointsFilter. The result is the far points in input order, then the surviving near points.
PointList deleteOutlier(PointList const& points, int k, double dist, double angle_res);

// Drops the points strictly inside the footprint (RobotShapeRect::contains; a point on a side stays),
// then, when k > 0, passes the rest through deleteOutlier with an angular step of 0.5 degrees.
PointList deleteNoisePoint(PointList const& points, RobotShapeRect const& shape, int k, double dist);

// True when segments ab and cd meet; touching and collinear overlapping segments count.
bool judge(point<double> a, point<double> b, point<double> c, point<double> d);

// b when a > b, else a; b when a < b, else a.
double min(double a, double b);
double max(double a, double b);

}  // namespace yqind_libs
