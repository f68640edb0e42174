// Motion-control state machine: construction, control cycle, transitions, smoothing and the minimum
// turning radius. The state actions are in motion_control_fsm_actions.cpp.
#include "nav/control/motion_control_fsm.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace yqind_libs {

MotionControlFSM::MotionControlFSM(std::shared_ptr<Logger> logger) {
    m_logger = std::move(logger);
    m_new_target = false;
    m_motion_state = MOTION_NORMAL;
    m_force_state = -1;
}

MotionControlFSM::~MotionControlFSM() = default;

void MotionControlFSM::resetMotionControl() {
    if (m_motion_state == MOTION_COARSEREACH || m_motion_state == MOTION_COARSEREACH_X)
        m_motion_state = leaveState();
    else
        m_motion_state = MOTION_NORMAL;
}

// A radius of at most 1e-8 marks a robot that can turn on the spot. It restarts in
// MOTION_TURN_BACK, which lines it up before path following; a car-like robot, with a radius of
// say 0.5, cannot do that and goes straight to MOTION_NORMAL.
int MotionControlFSM::leaveState() const { return m_min_radius > 1e-8 ? MOTION_NORMAL : MOTION_TURN_BACK; }

double MotionControlFSM::smoothV(double v, double delta) const {
    return limit(v, m_cur_speed.vx - delta, m_cur_speed.vx + delta);
}

double MotionControlFSM::smoothW(double w, double delta) const {
    return limit(w, m_cur_speed.w - delta, m_cur_speed.w + delta);
}

// The windows are centred on m_cur_speed, not on the last command, so a robot that does not
// respond does not let the command run away. Passing m_period as the speed step amounts to 1
// m/s^2: with a period of 0.05 s, vx may move 0.05 m/s and w 10 deg/s per cycle.
void MotionControlFSM::smoothSpeedAdjuct(RobotSpeed& speed) const {
    speed.vx = smoothV(speed.vx, m_period);
    speed.vy = 0.0;
    speed.w = smoothW(speed.w, deg2rad(200.0) * m_period);
}

void MotionControlFSM::checkMinRadius(double& v, double& w) {
    if (!(m_min_radius > 1e-8 && std::fabs(w) > 1e-8 && std::fabs(v / w) < m_min_radius)) return;
    // Keeps v and the turn direction and shrinks |w| until |v / w| equals the minimum: v = 0.4, w
    // = 1.0 and a radius of 0.5 give w = 0.8. With v = 0 the result is w = 0, so a car-like robot
    // gets no turn on the spot.
    double const w2 = w >= 0.0 ? std::fabs(v) / m_min_radius : -std::fabs(v) / m_min_radius;
    std::ostringstream line;
    line << "Min radius is not satisfied, radius:" << std::fabs(v / w) << " => " << m_min_radius << ", speed:(" << v
         << "," << w << ") => (" << v << "," << w2 << ")";
    coutColor(line.str(), 3);
    w = w2;
    // Relies on the enum values 0 to 3 being the reach, near and coarse states. If such a state
    // asks for a pure turn that the radius forbids, nothing more can be corrected, so the target
    // counts as reached.
    if (std::fabs(v) < 1e-8 && std::fabs(w2) < 1e-8 && m_motion_state >= 0 && m_motion_state <= 3) m_reached = true;
}

void MotionControlFSM::printMotionInfo(double /*v*/, double /*w*/) const {}

// The local target must be refreshed first because the transitions and actions read it. The radius
// check follows the smoothing, which limits vx and w separately and can thereby tighten the arc.
void MotionControlFSM::computeControlSpeed() {
    updateLocalTarget();
    if (refuseShortPath()) return;
    RobotSpeed cmd;
    doAction(cmd);
    smoothSpeedAdjuct(cmd);
    checkMinRadius(cmd.vx, cmd.w);
    printMotionInfo(cmd.vx, cmd.w);
    // The robot lags behind its previous command: creep just above the measured speed, keep the turn.
    if (m_out_speed.vx - m_cur_speed.vx > 0.1)
        m_out_speed.vx = std::max(0.0, m_cur_speed.vx + 0.02);
    else
        m_out_speed = cmd;
    if (m_no_head) m_out_speed.vx = -m_out_speed.vx;
}

// Transitions come first, so a state entered in this cycle also acts in this cycle. The incoming
// values matter: actionNormal reads w and actionCoarseReach_X reads v before overwriting them.
void MotionControlFSM::doAction(RobotSpeed& speed) {
    checkStateChange();
    switch (m_motion_state) {
        case MOTION_REACHED:
            actionReach(speed.vx, speed.w);
            break;
        case MOTION_NEAR:
            actionNear(speed.vx, speed.w);
            break;
        case MOTION_COARSEREACH:
            actionCoarseReach(speed.vx, speed.w);
            break;
        case MOTION_COARSEREACH_X:
            actionCoarseReach_X(speed.vx, speed.w);
            break;
        case MOTION_TURN_BACK:
            actionTurnBack(speed.vx, speed.w);
            break;
        case MOTION_NORMAL:
            actionNormal(speed.vx, speed.w);
            break;
        // m_force_state is copied without a range check, so an unlisted value ends up here and
        // leaves the speed as it was passed in.
        default:
            break;
    }
}

bool MotionControlFSM::applyApproachRules(double d) {
    int const mode = m_to_goal_mode;
    bool const twoStates = m_path.size() == 2;
    if ((mode == 0 || mode == 2) && d < 0.7) {
        m_motion_state = MOTION_NEAR;
        // Two last states 0.5 m apart set the flag, which makes actionNear turn at any heading
        // error above 5 degrees. It is cleared when checkStateChange leaves MOTION_NEAR.
        if (m_path.size() >= 2) {
            RobotState const& a = m_path[m_path.size() - 2];
            RobotState const& b = m_path.back();
            if (std::hypot(b.x - a.x, b.y - a.y) < 0.65) m_short_last_segment = true;
        }
        return true;
    }
    if (mode == 4 && d < 0.35 && !m_skip_coarse_reach && twoStates) {
        m_motion_state = MOTION_COARSEREACH_X;
        return true;
    }
    if ((mode == 1 || mode == 3) && d < 0.25 && !m_skip_coarse_reach && twoStates) {
        m_motion_state = MOTION_COARSEREACH;
        return true;
    }
    return false;
}

void MotionControlFSM::checkStateChange() {
    // A forced state is used once and replaces the distance and angle rules for this cycle.
    if (m_force_state != -1) {
        m_motion_state = m_force_state;
        m_force_state = -1;
        return;
    }
    double const d = std::hypot(m_local_target.x, m_local_target.y);
    double const alpha = std::fabs(std::atan2(m_local_target.y, m_local_target.x));
    double const vCur = m_cur_speed.vx;
    bool const spin = m_min_radius <= 1e-8;
    bool const groupA = m_to_goal_mode == 0 || m_to_goal_mode == 2;
    switch (m_motion_state) {
        case MOTION_NORMAL:
            // A slow robot turns back earlier than a moving one: a target at 100 degrees triggers
            // it at 0.05 m/s but not at 0.5 m/s.
            if (spin && (alpha > deg2rad(120.0) || (vCur >= 0.0 && vCur < 0.1 && alpha > deg2rad(90.0)))) {
                m_motion_state = MOTION_TURN_BACK;
                return;
            }
            applyApproachRules(d);
            return;
        case MOTION_TURN_BACK:
            // The 3 degree exit lies far below the 90 degree entry, so the two states do not
            // alternate.
            if (alpha < deg2rad(3.0)) {
                m_motion_state = MOTION_NORMAL;
                return;
            }
            applyApproachRules(d);
            return;
        case MOTION_NEAR:
            // Exit distances exceed the entry distances (0.8 against 0.7 here, 0.4 against 0.25
            // and 1.0 against 0.35 for the coarse states), which keeps noise in d from toggling
            // the state.
            if (m_new_target || d > 0.8) {
                m_motion_state = leaveState();
                m_short_last_segment = false;
            } else if (groupA && d < 0.15) {
                m_motion_state = MOTION_REACHED;
                m_short_last_segment = false;
                // Makes the first actionReach call choose between driving and turning instead of
                // using a leftover m_local_turn_mode.
                m_change_mode = true;
            }
            return;
        case MOTION_COARSEREACH:
            if (m_new_target || d > 0.4) m_motion_state = leaveState();
            return;
        case MOTION_COARSEREACH_X:
            if (m_new_target || d > 1.0) m_motion_state = leaveState();
            return;
        case MOTION_REACHED:
            if (m_new_target || d > 0.4) m_motion_state = leaveState();
            return;
        default:
            return;
    }
}

}  // namespace yqind_libs
