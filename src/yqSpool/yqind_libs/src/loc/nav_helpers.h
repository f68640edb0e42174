#pragma once
// The small frame helpers the localization shares with the vision-map builder: the rigid transform
// SE2 with its conversions, and the filter that drops scan points landing on occupied cells.
// Pure functions; any thread.

#include "loc/grid_map.h"
#include "nav/base/nav_types.h"

namespace yqind_libs {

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
