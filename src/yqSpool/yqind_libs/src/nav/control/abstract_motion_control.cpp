/*
 * Supplies the two steps controllers share: expressing the target in the robot frame, and stopping
 * when the path is too short to follow.
 */
#include "nav/control/abstract_motion_control.h"

#include <cmath>

namespace yqind_libs {

void AbstractMotionControl::updateLocalTarget() {
    double const th = m_robot_state.theta;
    double const dx = m_cur_target.x - m_robot_state.x;
    double const dy = m_cur_target.y - m_robot_state.y;
    m_local_target.x = dx * std::cos(th) + dy * std::sin(th);
    m_local_target.y = -dx * std::sin(th) + dy * std::cos(th);
    double const dth = m_cur_target.theta - th;
    // Wraps the difference: target heading 3 and robot heading -3 give about -0.283, not 6.
    m_local_target.theta = std::atan2(std::sin(dth), std::cos(dth));
}

bool AbstractMotionControl::refuseShortPath() {
    if (m_path.size() >= 2) {
        m_short_path_reported = false;
        return false;
    }
    // Cleared on every refused cycle, even when nothing is printed, so an earlier command does not
    // linger.
    m_out_speed = RobotSpeed{};
    if (!m_short_path_reported) {
        coutWarn("Motion control",
                 "path of " + std::to_string(m_path.size()) + " state(s), at least 2 needed; commanding a stop");
        m_short_path_reported = true;
    }
    return true;
}

}  // namespace yqind_libs
