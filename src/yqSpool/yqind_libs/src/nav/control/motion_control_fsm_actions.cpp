// Motion-control state machine: the seven state actions (path following with speed planning, turning
// back, near approach, the two coarse creeps, final positioning, the simple heading reach).
#include "nav/control/motion_control_fsm.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "nav/path_utils.h"

namespace yqind_libs {

namespace {

double fsmDir(RobotState const& a, RobotState const& b) { return std::atan2(b.y - a.y, b.x - a.x); }

// w = v / R with the sign of w (negative when w < 0); beyond m_max_w the turn is clamped and the speed
// recomputed from the radius.
void fsmArcTurn(double& v, double& w, double R, double maxW, double lo, double hi) {
    // For v = 1.0, R = 0.3 and a limit of 1.0, w drops from 3.33 to 1.0 and v aims for 0.3. The
    // bounds lo and hi still apply, so a fast robot drives a wider arc than R until it has braked.
    w = w < 0.0 ? -(v / R) : v / R;
    if (std::fabs(w) > maxW) {
        w = limit(w, -maxW, maxW);
        v = limit(R * std::fabs(w), lo, hi);
    }
}

}  // namespace

// Reads path states 0 and 1 without a size check, so callers need a path of at least two states.
double MotionControlFSM::lateralOffset() const {
    point<double> const p0(m_path[0].x, m_path[0].y), p1(m_path[1].x, m_path[1].y);
    point<double> const r(m_robot_state.x, m_robot_state.y);
    point<double> const foot = projectivePoint2Line(p0, p1, r);
    return std::hypot(r.x - foot.x, r.y - foot.y);
}

// Works in stages: a steering angle is formed in w, its size G selects a turning radius R and a
// desired speed, route and distance caps lower that speed, and the acceleration window bounds it.
// Only then is w turned into the final rate, using the v just found.
void MotionControlFSM::actionNormal(double& v, double& w) {
    double const wIn = w;
    double const x = m_robot_state.x, y = m_robot_state.y, theta = m_robot_state.theta;
    double const vCur = m_cur_speed.vx, dt = m_period;
    double const d = std::hypot(m_local_target.x, m_local_target.y);
    double const lat = lateralOffset();
    double const seg = fsmDir(m_path[0], m_path[1]);
    // The sign tells on which side of the first segment's direction the current target lies as
    // seen from the robot, positive being left. With lat = 0.2 and the target to the left, rot2 is
    // +0.3 rad.
    double const s = normalize(std::atan2(m_cur_target.y - y, m_cur_target.x - x) - seg) >= 0.0 ? 1.0 : -1.0;
    double const L = pathLength(m_path);
    double const rot1 = normalize(seg - theta);
    double const rot2 = s * 1.5 * lat;
    double const E = std::fabs(rot1);
    bool const spin = m_min_radius <= 1e-8;

    // A positive product means that heading error and lateral offset ask for a turn the same way.
    // This merely arms m_force_state: the code below still produces this cycle's command, and the
    // turn starts at the next checkStateChange.
    if (spin && vCur < 0.08 &&
        ((lat < 0.1 && E > deg2rad(60.0)) || (rot1 * rot2 > 0.0 && d > 0.1 && E > deg2rad(50.0)))) {
        coutColor("Change to turn around.", 15);
        m_force_state = MOTION_TURN_BACK;
    }
    // A standing car-like robot cannot correct such a heading within its radius, so it gets a zero
    // command and an error instead of a steering attempt.
    if (!spin && vCur < 1e-4 && E > deg2rad(60.0)) {
        v = 0.0;
        w = 0.0;
        m_error = 1;
        std::ostringstream text;
        text << "min_raduis:" << m_min_radius << ", can not turn around!";
        coutError("Motion control", text.str());
        return;
    }

    // Steering: heading error against the first segment plus a lateral term, weaker at larger errors
    // for car-like robots.
    if (!spin) {
        if (E > deg2rad(60.0)) {
            w = rot1;
        } else {
            // Thresholds are tested from the largest down, so the order matters. At E = 25 degrees
            // k is 0.3, and rot2 = 0.3 rad adds 0.09 rad.
            double k = 1.0;
            if (E > deg2rad(50.0))
                k = 0.1;
            else if (E > deg2rad(40.0))
                k = 0.2;
            else if (E > deg2rad(30.0))
                k = 0.25;
            else if (E > deg2rad(20.0))
                k = 0.3;
            else if (E > deg2rad(10.0))
                k = 0.35;
            w = rot1 + k * rot2;
        }
    } else {
        // With a large heading error the lateral term is dropped, so the robot first lines up with
        // the segment.
        w = E > deg2rad(50.0) ? rot1 : rot1 + rot2;
    }
    double const G = std::fabs(w);

    // The larger the demanded turn, the tighter the arc, down to almost a spin from 150 degrees
    // on. In the middle range, opposing heading and lateral terms double the radius from 0.3 to
    // 0.6.
    double R = 0.001;
    if (G < deg2rad(10.0))
        R = 3.0;
    else if (G < deg2rad(100.0))
        R = rot1 * rot2 >= 0.0 ? 0.3 : 0.6;
    else if (G < deg2rad(150.0))
        R = 0.1;
    if (m_min_radius <= 100.0 && R < m_min_radius) R = m_min_radius;

    double vDes = m_max_v;
    // A straight line from m_max_v at 5 degrees to 0.1 at 100 degrees: with m_max_v = 1.0 a turn
    // of 52.5 degrees gives 0.55. Past 100 degrees it falls further, which the floor of m_min_v
    // below catches.
    if (G >= deg2rad(5.0)) vDes = (0.1 - m_max_v) * (rad2deg(G) - 100.0) / 95.0 + 0.1;
    // This changes the member itself, so the 0.6 ceiling outlasts the call and also applies where
    // m_min_v serves as a cap further down.
    m_min_v = std::min(m_min_v, 0.6);
    vDes = std::max(vDes, m_min_v);
    // These limits come after the m_min_v floor so that they can go below it, down to a stop when
    // E exceeds 80 degrees.
    if (rot1 * rot2 > 0.0) {
        if (E > deg2rad(80.0))
            vDes = std::min(vDes, 0.0);
        else if (E > deg2rad(60.0) && lat > 0.1)
            vDes = std::min(vDes, 0.1);
        else if (E > deg2rad(30.0) && lat > 0.1)
            vDes = std::min(vDes, 0.2);
    }

    // Keep the speed while turning rather than accelerating into the turn.
    if (vCur > 0.2 && std::max(std::fabs(wIn), E) > deg2rad(20.0) && vCur < vDes)
        vDes = vCur;
    else if (vCur > 0.4 && std::max(std::fabs(wIn), G) > deg2rad(5.0) && vCur < vDes)
        vDes = vCur;

    // Route-shape cap from the path's first 2 m.
    RobotPath const sub = subPath(m_path, 2.0, false);
    size_t const n = sub.size();
    double const turn = n >= 2 ? std::fabs(normalize(fsmDir(sub[0], sub[1]) - fsmDir(sub[n - 2], sub[n - 1]))) : 0.0;
    // 100 stands for no route cap; the final-target distance and m_max_v still bound the speed.
    double C = 100.0;
    if (m_path.size() <= 2) {
        // The cap shrinks with the distance to the local target: 1.5 m allows about 0.35 m/s.
        C = 0.167 * d + 0.1;
    } else if (L < 2.0) {
        C = turn > deg2rad(40.0) ? m_min_v : 0.134 * L + 0.2;
    } else if (n > 2) {
        if (turn > deg2rad(120.0)) {
            C = 0.3;
        } else if (turn > deg2rad(40.0)) {
            C = m_min_v;
        } else {
            // A small overall turn can hide bends that cancel out, so each corner is examined. The
            // first one above 50 degrees sets the cap, stricter the shorter the path before it.
            for (size_t i = 1; i + 1 < n; ++i) {
                double const change = std::fabs(normalize(fsmDir(sub[i - 1], sub[i]) - fsmDir(sub[i], sub[i + 1])));
                if (change > deg2rad(50.0)) {
                    double const Lc = pathLength(subvec(sub, 0, static_cast<int>(i) + 1));
                    C = Lc > 1.0 ? 0.5 : (Lc > 0.5 ? 0.4 : 0.3);
                    break;
                }
            }
        }
    }
    double const D = std::hypot(m_final_target.x - x, m_final_target.y - y);
    // Applies to every route shape: 0.5 m from the final target allows 0.24 m/s, and 0.14 remains
    // at zero distance.
    C = std::min(C, 0.2 * D + 0.14);

    // Braking may be stronger than accelerating, and both scale with speed. With m_max_acc = 0.5
    // and vCur = 1.5, a is 1.0 and b is 3.0; below 0.5 m/s both are halved for a gentle start.
    double a = m_max_acc, b = m_max_acc + 1.0;
    if (vCur > 1.0) {
        a *= vCur + 0.5;
        b *= vCur + 0.5;
    } else if (vCur < 0.5) {
        a *= 0.5;
        b *= 0.5;
    }
    double const lo = vCur - b * dt, hi = vCur + a * dt;
    vDes = limit(vDes, 0.0, std::min(C, m_max_v));
    // The window has the last word, so a cap far below the present speed is approached over
    // several cycles instead of in one jump.
    v = limit(vDes, lo, hi);

    if (!spin) {
        // Testing G first avoids dividing by a zero w. The arc is imposed only where the steering
        // value would turn tighter than R.
        if (G > 0.0 && std::fabs(v / w) < R) fsmArcTurn(v, w, R, m_max_w, lo, hi);
    } else if (E > deg2rad(40.0)) {
        fsmArcTurn(v, w, R, m_max_w, lo, hi);
    } else if (v <= 1.0) {
        w = limit(w, -m_max_w, m_max_w);
    } else {
        // Above 1 m/s the steering value is halved before it is clamped, so the same error turns
        // the robot more gently.
        w = limit(0.5 * w, -m_max_w, m_max_w);
    }
}

void MotionControlFSM::actionTurnBack(double& v, double& w) {
    double const alpha = std::atan2(m_local_target.y, m_local_target.x);
    v = std::max(0.0, m_cur_speed.vx - 0.3 * m_period);
    // No turn is given until the planned speed is zero, so the robot does not swing sideways while
    // braking at 0.3 m/s^2.
    if (v > 0.0) {
        w = 0.0;
        return;
    }
    double const a = std::fabs(alpha);
    // The gain falls with the angle to avoid overshooting: 60 degrees asks for 90 deg/s before the
    // clamp, 8 degrees for 4 deg/s.
    double const k = a > deg2rad(40.0) ? 1.5 : (a < deg2rad(10.0) ? 0.5 : 1.0);
    w = limit(k * alpha, -m_max_w, m_max_w);
}

void MotionControlFSM::actionNear(double& v, double& w) const {
    double const alpha = std::atan2(m_local_target.y, m_local_target.x);
    double const a = std::fabs(alpha);
    double const d = std::hypot(m_local_target.x, m_local_target.y);
    double const vCur = m_cur_speed.vx;
    double const lat = lateralOffset();
    // Chooses between creeping with mild steering and stopping to turn. Up to 5 degrees it creeps;
    // above that a standing robot turns at once, while a moving one close to the path line keeps
    // creeping. Farther off the line it turns when the angle exceeds 20 degrees or the target is
    // within 0.4 m.
    bool turn = false;
    if (m_short_last_segment)
        turn = a > deg2rad(5.0);
    else if (a <= deg2rad(5.0))
        turn = false;
    else if (vCur < 0.001)
        turn = true;
    else if (lat < 0.15)
        turn = false;
    else
        turn = a > deg2rad(20.0) || d <= 0.4;
    if (!turn) {
        // The speed step is 0.01 per cycle whatever m_period is. At d = 0.3 the goal is 0.15 m/s,
        // and the next line keeps the result between 0 and 0.2.
        v = limit(0.5 * d, vCur - 0.01, vCur + 0.01);
        v = std::max(0.0, std::min(v, 0.2));
        w = limit(alpha, -deg2rad(30.0), deg2rad(30.0));
        return;
    }
    // Brakes by 0.02 per cycle: vCur = 0.05 gives 0.03 and no turn, vCur = 0.025 gives 0.005 and
    // the turn begins.
    v = vCur - 0.02;
    double wTurn = 0.0;  // keep braking first
    if (v <= 0.0) {
        v = 0.0;
        wTurn = 1.5 * alpha;
    } else if (v < 0.01) {
        wTurn = 1.5 * alpha;
    }
    w = limit(wTurn, -deg2rad(60.0), deg2rad(60.0));
}

void MotionControlFSM::actionCoarseReach(double& v, double& w) {
    double const dx = m_local_target.x;
    double const vCur = m_cur_speed.vx;
    v = limit(0.6 * dx, vCur - 0.01, vCur + 0.01);
    v = std::max(0.0, std::min(v, 0.15));
    w = 0.0;
    // The first test accepts a slow robot within 5 cm. The second ends an overshoot: v is not
    // allowed below zero, so a robot past the target cannot back up and finishes where it stops.
    if ((v < 0.03 && std::fabs(dx) < 0.05) || (v < 0.01 && dx < 0.0)) m_reached = true;
}

void MotionControlFSM::actionCoarseReach_X(double& v, double& w) {
    double const theta = m_robot_state.theta;
    // The remaining way to the final target measured along the robot's heading; sideways offset is
    // ignored because this state does not steer.
    double const dx2 =
        (m_final_target.x - m_robot_state.x) * std::cos(theta) + (m_final_target.y - m_robot_state.y) * std::sin(theta);
    double const vCur = m_cur_speed.vx;
    double const vIn = v;
    double const vBase = limit(0.6 * dx2, vCur - 0.03, vCur + 0.01);
    if (m_max_v < 0.03) {
        v = vBase;
    } else {
        double const cap = std::min(0.15, m_max_v);
        // Holds at least 0.03 m/s in either direction so the creep does not stall short of the
        // target: dx2 = 0.02 would ask for 0.012 and gets 0.03. An m_max_v below 0.03 is handled
        // above because the bounds would cross.
        v = dx2 > 0.0 ? limit(vBase, 0.03, cap) : limit(vBase, -cap, -0.03);
    }
    w = 0.0;
    // vIn is the speed passed in by the caller, not the one planned above.
    if (std::fabs(dx2) <= 0.01 && std::fabs(vIn) <= 0.03) {
        v = 0.0;
        m_reached = true;
    }
}

// Corrects position and heading one at a time, either driving along dx or turning. m_change_mode
// asks the next call to choose again, and the choice holds until the active error is within
// tolerance.
void MotionControlFSM::actionReach(double& v, double& w) {
    double const dx = m_local_target.x;
    double dth = m_local_target.theta;
    // A robot driving tail first aims for the opposite heading: an error of 170 degrees becomes
    // -10.
    if (m_no_head && m_to_goal_mode == 0) dth = normalize(dth + M_PI);
    double const vCur = m_cur_speed.vx;
    if (m_change_mode) {
        // Distance goes first: turning is chosen only once dx is within 1 cm and the heading is
        // still off by more than 0.5 degrees.
        m_local_turn_mode = std::fabs(dx) < 0.01 && std::fabs(dth) > deg2rad(0.5);
        m_change_mode = false;
    }
    if (m_local_turn_mode) {
        if (std::fabs(dth) < deg2rad(0.5)) m_change_mode = true;
        v = 0.0;
        w = std::fabs(dth) > deg2rad(20.0) ? 1.5 * dth : dth;
    } else {
        if (std::fabs(dx) < 0.01) m_change_mode = true;
        v = limit(dx, vCur - 0.01, vCur + 0.01);
        // Unlike the forward coarse creep this may reverse, so an overshoot is driven back.
        v = limit(v, -0.1, 0.1);
        w = 0.0;
    }
    w = limit(w, -m_max_w, m_max_w);
    // Both errors must be within tolerance in the same cycle, whichever mode is active. The
    // command is zeroed and a new choice is requested in case the target moves off again.
    if (std::fabs(dx) < 0.01 && std::fabs(dth) < deg2rad(0.5)) {
        m_reached = true;
        m_change_mode = true;
        v = 0.0;
        w = 0.0;
    }
}

void MotionControlFSM::actionSimpleReach(double& v, double& w) {
    v = 0.0;
    w = limit(1.5 * normalize(m_cur_target.theta - m_robot_state.theta), -m_max_w, m_max_w);
    // The test is on the rate after the gain of 1.5, so the heading must be within about a third
    // of a degree.
    if (std::fabs(w) < deg2rad(0.5)) m_reached = true;
}

}  // namespace yqind_libs
