/*
 * Follows a path by steering toward a look-ahead pose while planning the linear speed, turns on
 * the spot when the target lies behind, and creeps onto it at the end. Each cycle
 * computeControlSpeed refreshes the local target, then doAction applies at most one transition and
 * runs the action of the resulting state. In Normal the speed is planned before the steering law,
 * since two of the laws scale their turn by it. A separate simulation on a copy of the path then
 * sets m_traj_safe without touching the command.
 */
#include "nav/control/motion_control_traj.h"

#include <algorithm>
#include <cmath>

#include "nav/path_check.h"
#include "nav/path_utils.h"

namespace yqind_libs {

namespace {

// The goal in the frame of cur.
point<double> trajInFrame(orientedpoint<double, double> const& cur, orientedpoint<double, double> const& goal) {
    // Rotates the offset by -theta, giving x ahead and y to the left. A goal 1 m along +y from a
    // robot facing +y becomes (1, 0).
    double const dx = goal.x - cur.x, dy = goal.y - cur.y;
    return {dx * std::cos(cur.theta) + dy * std::sin(cur.theta), -dx * std::sin(cur.theta) + dy * std::cos(cur.theta)};
}

orientedpoint<double, double> trajPose(RobotState const& s) { return {s.x, s.y, s.theta}; }

}  // namespace

MotionControlTraj::MotionControlTraj(int control_type) : m_control_type(control_type) {
    m_motion_state = Normal;
    m_new_target = false;
}

MotionControlTraj::~MotionControlTraj() = default;

void MotionControlTraj::computeControlSpeed() {
    updateLocalTarget();
    if (refuseShortPath()) {
        // Without a usable path nothing can be predicted, so Normal reports unsafe; Spin and Reach
        // do not follow the path ahead and report safe.
        m_traj_safe = m_motion_state != Normal;
        return;
    }
    RobotSpeed cmd;
    doAction(cmd);
    m_traj_safe = true;
    // Runs after doAction so that the state just entered decides whether a prediction is needed.
    if (m_motion_state == Normal) m_traj_safe = predictTrajSafe(m_robot_state, m_path, m_cur_speed);
    // Urgent stop: the robot is held back well below its commanded speed.
    double const vs = m_robot_state.vx;
    // With 0.5 commanded and 0.05 measured, the output becomes 0.095. Only vx is written in this
    // branch; the turn rate stays that of the previous output.
    if (vs > -0.01 && vs < 0.1 && m_cur_speed.vx - vs > 0.1)
        m_out_speed.vx = std::max(0.0, vs + 0.045);
    else
        m_out_speed = cmd;
}

void MotionControlTraj::checkStateChange() {
    double const d = std::hypot(m_local_target.x, m_local_target.y);
    double const alpha = std::fabs(std::atan2(m_local_target.y, m_local_target.x));
    double const vCur = m_cur_speed.vx;
    switch (m_motion_state) {
        case Normal:
            // Turning back is tested before the approach, so a close target behind the robot is
            // faced first. Car-like robots skip this branch.
            if (m_min_radius <= 1e-8 &&
                (alpha > deg2rad(120.0) || (vCur >= 0.0 && vCur < 0.1 && alpha > deg2rad(80.0))))
                m_motion_state = Spin;
            else if (m_to_goal_mode == 1 && d < 0.5)
                m_motion_state = Reach;
            return;
        case Spin:
            // Spin ends below 5 degrees, well under the 80 degrees that can start it, which
            // prevents flipping between the two states.
            if (alpha < deg2rad(5.0))
                m_motion_state = Normal;
            else if (m_to_goal_mode == 1 && d < 0.5)
                m_motion_state = Reach;
            return;
        case Reach:
            if (m_new_target || d > 0.8) m_motion_state = Normal;
            return;
        default:
            return;
    }
}

void MotionControlTraj::doAction(RobotSpeed& speed) {
    checkStateChange();
    switch (m_motion_state) {
        case Normal:
            trajControl(speed);
            break;
        case Spin:
            turnAround(speed);
            break;
        case Reach:
            reachControl(speed);
            break;
        default:
            break;
    }
}

double MotionControlTraj::lookaheadDist(std::vector<RobotState> const& path, RobotState const& at) {
    // Indexes states 0 and 1 directly, so the path must hold at least two.
    point<double> const p0(path[0].x, path[0].y), p1(path[1].x, path[1].y), r(at.x, at.y);
    point<double> const foot = projectivePoint2Line(p0, p1, r);
    double const lat = std::hypot(r.x - foot.x, r.y - foot.y);
    // An offset of 0.055 m gives 1.25 m. The farther off the line, the nearer the aim point, so
    // the robot returns more sharply.
    return limit(linearEquation(0.1, 1.0, 0.01, 1.5, lat), 1.0, 1.5);
}

void MotionControlTraj::trajControl(RobotSpeed& speed) {
    double const Ld = lookaheadDist(m_path, m_robot_state);
    orientedpoint<double, double> const look = lookaheadPose(m_path, Ld);
    orientedpoint<double, double> const far = lookaheadPose(m_path, 2.5);
    double const seg = std::atan2(m_path[1].y - m_path[0].y, m_path[1].x - m_path[0].x);
    orientedpoint<double, double> const cur = trajPose(m_robot_state);
    // Must precede the switch: purePursuit and graceful multiply by speed.vx. The speed looks 2.5
    // m ahead, farther than the steering, so braking starts before the bend is reached.
    planLineVel(speed.vx, cur, far);
    switch (m_control_type) {
        case 1:
            purePursuit(cur, look, speed);
            break;
        case 2:
            graceful(cur, look, speed);
            break;
        case 3:
            PD(cur, look, seg, speed);
            break;
        default:
            break;
    }
}

void MotionControlTraj::turnAround(RobotSpeed& speed) {
    double const alpha = std::atan2(m_local_target.y, m_local_target.x);
    double const v = std::max(0.0, m_cur_speed.vx - 0.3 * m_period);
    speed.vx = v;
    // Turning waits until braking at 0.3 m/s^2 has brought the planned speed to zero; 1e-8 absorbs
    // rounding.
    speed.w = v >= 1e-8 ? 0.0 : limit(alpha, -m_max_w, m_max_w);
}

void MotionControlTraj::reachControl(RobotSpeed& speed) {
    double const dx = m_local_target.x;
    double const d = std::hypot(m_local_target.x, m_local_target.y);
    double const v = limit(0.3 * dx, -0.2, 0.2);
    // The bearing to the target swings wildly at close range, so steering switches to the path
    // direction between 0.2 and 0.15 m and stops below that.
    double term = 0.0;
    if (d >= 0.2) {
        term = std::atan2(m_local_target.y, m_local_target.x);
    } else if (d >= 0.15) {
        double const seg = std::atan2(m_path[1].y - m_path[0].y, m_path[1].x - m_path[0].x);
        term = normalize(seg - m_robot_state.theta);
    }
    double const w = limit(term, -deg2rad(40.0), deg2rad(40.0));
    speed.vx = v;
    speed.w = w;
    // Below 0.15 m the turn is zero, so dx alone then decides; sideways and heading errors left at
    // that point are accepted.
    if (std::fabs(w) < deg2rad(0.5) && std::fabs(v) < 0.03 && std::fabs(dx) < 0.05) m_reached = true;
}

void MotionControlTraj::purePursuit(orientedpoint<double, double> const& cur, orientedpoint<double, double> const& look,
                                    RobotSpeed& speed) {
    point<double> const p = trajInFrame(cur, look);
    double const r2 = p.x * p.x + p.y * p.y;
    // The arc through the look-ahead point has curvature 2y / r2. A point at (1, 0.5) gives 0.8,
    // so 0.5 m/s turns at 0.4 rad/s.
    speed.w = r2 < 1e-18 ? 0.0 : 2.0 * speed.vx * p.y / r2;
}

void MotionControlTraj::graceful(orientedpoint<double, double> const& cur, orientedpoint<double, double> const& goal,
                                 RobotSpeed& speed) {
    double const r = std::hypot(goal.x - cur.x, goal.y - cur.y);
    if (r < 1e-9) {
        speed.w = 0.0;
        return;
    }
    // Both headings are measured against the line of sight to the goal, so the law does not depend
    // on the world frame.
    double const phi = std::atan2(goal.y - cur.y, goal.x - cur.x);
    double const thG = normalize(goal.theta - phi);
    double const delta = normalize(cur.theta - phi);
    // Pulls delta toward -atan(thG), which bends the approach so that the robot arrives with the
    // goal's heading. With thG = 0, delta = 0.2, v = 0.6 and r = 1.5, w is about -0.24, turning
    // back to the line.
    speed.w = -(speed.vx / r) * (std::atan(thG) + delta + (1.0 + 1.0 / (1.0 + thG * thG)) * std::sin(delta));
}

void MotionControlTraj::PD(orientedpoint<double, double> const& cur, orientedpoint<double, double> const& look,
                           double angle, RobotSpeed& speed) {
    // Independent of speed, unlike the other two laws. Heading errors of 0.1 rad to the segment
    // and 0.05 rad from segment to look-ahead give 0.25 rad/s.
    speed.w = 2.0 * normalize(angle - cur.theta) + normalize(look.theta - angle);
}

void MotionControlTraj::planLineVel(double& v, orientedpoint<double, double> const& cur,
                                    orientedpoint<double, double> const& look) {
    point<double> const p = trajInFrame(cur, look);
    double const a = std::fabs(rad2deg(std::atan2(p.y, p.x)));
    // With m_max_v = 1.0 a bend of 42.5 degrees gives 0.6 m/s. Bends under 5 degrees land above
    // m_max_v and are clamped next.
    double const vTurn = linearEquation(5.0, m_max_v, 80.0, 0.2, a);
    // For m_max_v under 0.2 the range 0.2 to m_max_v would be inverted, so only the upper bound is
    // applied.
    double vMax = m_max_v < 0.2 ? std::min(m_max_v, vTurn) : limit(vTurn, 0.2, m_max_v);
    // Below 0.0125 m/s the turn line crosses zero straight ahead: a bound under zero would command reversing.
    vMax = std::max(0.0, vMax);
    double const vCur = m_cur_speed.vx;
    double const D = std::hypot(m_final_target.x - cur.x, m_final_target.y - cur.y);
    if (D > 2.0) {
        // Speeding up is limited to 0.1 m/s^2, but a lower bound takes effect at once.
        v = vCur > vMax + 0.01 ? vMax : std::min(vMax, vCur + 0.1 * m_period);
        v = std::max(0.0, v);
    } else {
        // Slows down linearly over the last 2 m: with vMax = 1.0, D = 1.25 gives 0.6. Closer than
        // 0.5 m the line falls below 0.2, and the next line stops it at zero.
        v = linearEquation(0.5, 0.2, 2.0, vMax, D);
        v = std::max(0.0, std::min(v, m_max_v));
    }
}

bool MotionControlTraj::predictTrajSafe(RobotState const& start, std::vector<RobotState> const& path,
                                        RobotSpeed& speed) {
    if (path.size() < 2 || m_travel_map == nullptr) return false;
    RobotState sim = start;
    RobotPath trajectory{start};
    // The simulation advances and trims its own copy, so the path being followed stays as it is.
    RobotPath copy = path;
    RobotSpeed simSpeed = speed;
    // A fixed test speed replaces the actual one, so the stretch covered does not depend on how
    // fast the robot is moving: a period of 0.05 s gives up to 0.9 m.
    simSpeed.vx = 0.6;
    for (int step = 0; step < 30; ++step) {
        // Re-anchoring must come first in each step, because the look-ahead distance and pose are
        // taken from the start of the copy.
        fixedPathUpdate(sim, copy);
        orientedpoint<double, double> const look = lookaheadPose(copy, lookaheadDist(copy, sim));
        graceful(trajPose(sim), look, simSpeed);
        // The heading is updated before the position, so each step moves along the new direction.
        sim.theta += simSpeed.w * m_period;
        sim.x += std::cos(sim.theta) * 0.6 * m_period;
        sim.y += std::sin(sim.theta) * 0.6 * m_period;
        trajectory.push_back(sim);
        // Stops early within 5 cm per axis of the copy's second state; the check then covers the
        // poses up to there.
        if (std::fabs(sim.x - copy[1].x) < 0.05 && std::fabs(sim.y - copy[1].y) < 0.05) break;
    }
    return pathSafeCheck(trajectory, m_travel_map, -1.0);
}

void MotionControlTraj::fixedPathUpdate(RobotState const& state, std::vector<RobotState>& path) {
    navPathUpdate(path, state);
}

}  // namespace yqind_libs
