#pragma once
// Point-list utilities of navigation: range and footprint filters, the isolated-point, tail-point and
// noise filters of a lidar scan, two quick tests whether a target is reachable through the points
// around the robot, a segment projection test, a fleet distance keeper, and odometry interpolation in
// time. Free functions without state; each returns a new list in input order unless it says otherwise.
//
// Frames: for a pose P and a point q, "P (+) q" maps q from P's frame into the outer frame and
// "P (-) q" maps a point of the outer frame into P's frame. The range of a point is its distance from
// the origin of the frame it is given in.
//
// Footprint: for each side the filter extent (inner_front, inner_back, inner_left, inner_right) when it
// is greater than 0, else the plain extent; a point lies inside when -back < x < front and
// -right < y < left, all strict (a point on an edge is outside).

#include <cstdint>
#include <vector>

#include "algo/foundation/algo_namespace.h"
#include "algo/foundation/map_reader_mapper.h"
#include "algo/foundation/utils.h"
#include "algo/localization/data_synchronizer.h"

YQ_ALGO_BEGIN

// The points whose distance from the pose's position lies strictly between minRange and maxRange.
PointList rangeFilter(PointList const& points, orientedpoint<double, double> const& pose, double maxRange,
                      double minRange);

// The points (robot frame) outside the footprint.
PointList deleteShapePoint(PointList const& points, RobotShapeRect const& shape);

// Keeps a point when each of its `count` nearest points (itself included, coincident points counted
// once) lies closer than angleStep * range * factor. Lists of 0 or 1 point give an empty list; a count
// of 1 or less keeps every point of a longer list.
PointList isolatedPointsFilter(PointList const& points, double angleStep, double factor, int count);

// One tail step on point n of a scan in the lidar's frame (flags: 0 untouched, 1 tail point,
// 2 neighbour of a tail point, -1 after a range jump, -2 after a gap). Reads points n - 2 .. n + 1
// with range checks (std::out_of_range outside the list).
void TailFilterFun(PointList const& points, std::vector<int>& flags, int n, double ratio);

// Removes the tail points of a scan (robot frame; lidarPose the lidar on the robot): points at range
// jumps between neighbouring beams wider than the incidence limit allows, and runs of at most four
// comparisons beside them. Zero points never reach the result.
PointList DeleteTailPoint(PointList const& points, orientedpoint<double, double> const& lidarPose,
                          double const& angleStep, double const& incidence);

// Drops points inside the footprint, then filters isolated points by range band from the robot origin:
// far points (beyond nearRange + 2) come back unchanged and first, then the kept middle points
// (factor 5, 2 neighbours), then the kept near points (up to nearRange; nearFactor, nearCount), both
// judged in the lidar's frame.
PointList deleteNoisePoint(PointList const& points, RobotShapeRect const& shape,
                           orientedpoint<double, double> const& lidarPose, double angleStep, double nearFactor,
                           int nearCount, double nearRange);
// The tail removal followed by the noise filter.
PointList deleteNoisePoint2(PointList const& points, RobotShapeRect const& shape,
                            orientedpoint<double, double> const& lidarPose, double angleStep, double incidence,
                            double nearFactor, int nearCount, double nearRange);

// True with 7 points or fewer, else true when the points (robot frame, placed by the robot pose) mark
// fewer than 8 distinct 0.05 m cells of the 2.4 m square around the target.
bool isTargetReachableRect(orientedpoint<double, double> const& target, orientedpoint<double, double> const& robot,
                           PointList const& points);
// False when, in both the plain and the 22.5-degree turned sector partitions around the robot, two or
// more sectors hold two points or more; the target is not used.
bool isTargetReachableAngle(orientedpoint<double, double> const& target, orientedpoint<double, double> const& robot,
                            PointList const& points);
// Counts the point into one of the sectors 0..7 (signed comparison of x and y, so 2 and 7 never count;
// the origin counts nowhere). Counters are reached with range checks.
void updateQuadrant(point<double> const& p, std::vector<int>& counters);
// Each counter becomes 1 when it is at least threshold, else 0.
void normalize(std::vector<int>& counters, int threshold);

// True when the foot of p on the line through the segment lies between its ends (compared on x; on y
// for a vertical segment).
bool isProjectionInLine(Line const& line, point<double> const& p);

// p unchanged when farther than limit from q, else moved directly away from q by min(limit - |p - q|,
// step).
point<double> adjustPointsForFleet(point<double> const& p, point<double> const& q, double limit, double step);

// The odometry state at time t (ms) from the two samples around it: on the arc between them, forwards
// from the newest, backwards from the oldest; a stored time gives that sample; an empty queue gives the
// all-zero state. Samples with a zero timestamp count as absent.
RobotState odometer_interpolation(uint64_t t, DataSynchronizer<RobotState> const& queue);

// The state moved to time t by the odometry motion between state.timestamp and t, with the newest
// odometry speeds (the given speed when the newest sample is more than 200 ms from t). The state comes
// back unchanged when either time has no odometry.
RobotState calc_state(RobotState const& state, RobotSpeed const& speed, DataSynchronizer<RobotState> const& queue,
                      uint64_t t);

YQ_ALGO_END
