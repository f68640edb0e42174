#pragma once
// The owner's side of a path-following controller, as the closed-loop tests and the drive harness run
// it every control cycle: the remaining path is re-anchored at the robot (navPathUpdate) and reached
// nodes are eaten by the footprint rule (eatPathNode, base 0); the current target is the path's next
// node with the heading of the segment after it (the goal's heading at the end), the final target the
// goal. A U-shaped route driven with the goal as the current target leaves a spin robot turning on the
// spot for good, which is why the next node is the target.
//
// Header-only, no state of its own: the caller keeps the path between cycles.

#include <cmath>

#include "nav/base/robot_shape.h"
#include "nav/control/abstract_motion_control.h"
#include "nav/path_utils.h"

namespace testkit {

// Advances `path` for the robot at `pose` moving at `speed` and fills the controller's inputs (pose,
// measured speed, targets, path). False when the path has fewer than two states left.
inline bool ownerCycle(yqind_libs::RobotPath& path, yqind_libs::AbstractMotionControl& control,
                       yqind_libs::RobotState const& pose, yqind_libs::RobotSpeed const& speed,
                       yqind_libs::RobotState const& goal, yqind_libs::RobotShapeRect const& shape) {
    using namespace yqind_libs;
    RobotState cur = pose;
    cur.vx = speed.vx;
    cur.vy = 0.0;
    cur.w = speed.w;
    navPathUpdate(path, cur);
    bool eaten = false;
    eatPathNode(path, 0.0, eaten, cur, speed, shape);
    control.m_robot_state = cur;
    control.m_cur_speed = speed;
    control.m_final_target = goal;
    control.m_path = path;
    if (path.size() < 2) return false;
    RobotState target = path[1];
    if (path.size() > 2)
        target.theta = std::atan2(path[2].y - path[1].y, path[2].x - path[1].x);
    else
        target.theta = goal.theta;
    control.m_new_target = std::hypot(target.x - control.m_cur_target.x, target.y - control.m_cur_target.y) > 1e-6;
    control.m_cur_target = target;
    return true;
}

}  // namespace testkit
