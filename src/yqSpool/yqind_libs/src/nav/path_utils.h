#pragma once
// Path following utilities: measure, cut and advance a planned path (RobotPath, node 0 first) while the
// robot follows it. Free functions, stateless, any thread; no logging, no errors: a path too short for
// an operation gives the neutral value each function states.

#include "nav/base/nav_types.h"
#include "nav/base/robot_shape.h"

namespace yqind_libs {

// Sum of the distances between consecutive nodes; 0 for fewer than two nodes.
double pathLength(RobotPath const& path);
// Heading from node 0 to the first node j in 1 .. n-2 whose cumulative length reaches dist (else the
// last node), and index = j. 0 with index untouched for fewer than two nodes.
double pathAngle(RobotPath const& path, int& index, double dist);
// Heading of `second`'s start towards its node at dist minus the same of `first`, in (-pi, pi];
// 0 when either path has fewer than two nodes.
double pathAngleDiff(RobotPath const& first, RobotPath const& second, double dist);
// The pose dist along the path with its segment's heading; beyond the end the last node's position with
// the first segment's heading; (0, 0, 0) for fewer than two nodes.
orientedpoint<double, double> lookaheadPose(RobotPath const& path, double dist);
// The prefix ending at the first node at or beyond dist (or, with interpolate, at the exact point dist
// along, carrying that segment's heading and the next node's speed); the whole path when shorter;
// empty for an empty path.
RobotPath subPath(RobotPath const& path, double dist, bool interpolate);
// Splits at dist: head ends and tail starts with the cut state (a node when the cut falls on one, else
// a new state on the segment). False, head and tail empty, for fewer than two nodes; with dist at or
// beyond the end head is the whole path and tail empty.
bool cutPath(RobotPath const& path, double dist, RobotPath& head, RobotPath& tail);
// Re-anchors the path at the robot: more than 2 m from the line of the first segment the robot's state
// becomes the new first node; otherwise node 0 moves to the robot's foot on that line (kept in place
// when the foot lies behind it and the robot is more than 0.1 m off), its theta and speeds zeroed.
void navPathUpdate(RobotPath& path, RobotState const& cur);
// Whether the robot has come close enough to node 0 to drop it. The eat distance (from the speed, the
// next turn and the robot's offset from the route; clamped into [front + 0.3, 2 (front + 0.3)] of the
// footprint, or into [base, 1.5 base] when base >= 1e-8) is compared with the first segment's length:
// when it exceeds it, node 0 is removed (true, eaten set) if the robot is within 0.4 m of it, else node 0
// becomes the robot's state (false). Nothing happens (false) for two nodes or fewer. `eaten` is only
// ever set, never reset.
bool eatPathNode(RobotPath& path, double base, bool& eaten, RobotState const& cur, RobotSpeed const& speed,
                 RobotShapeRect shape);
// The fixed form: eat distance from 0.65 + (vx - 0.3), clamped into [0.75, 1.5] without a base; after
// the same steps node 0 is also removed (true, eaten set) whenever the robot is closer to it than `near`.
bool eatPathNode(RobotPath& path, double base, bool& eaten, RobotState const& cur, RobotSpeed const& speed,
                 double near);

}  // namespace yqind_libs
