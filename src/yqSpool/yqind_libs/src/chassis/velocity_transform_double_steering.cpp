// Chassis velocity transform, double-steering kind: two steering drive wheels on a diagonal.
// Forward speed through the centre of rotation, the turn-first inverse state machine, and the pose
// step from both wheels.

#include <cmath>

#include "chassis/chassis_state.h"
#include "chassis/velocity_transform.h"

namespace yqind_libs {

// Converts between body motion and the angles and speeds of two steerable drive wheels, mainly by
// way of the point the body turns about. The measured speed transform stores the wheel values in
// wheel_vel_, and the inverse compares its targets with them, so the measurement must run first in
// each cycle. The inverse and the pose step also remember earlier calls through state(), so their
// results depend on call history as well as on the arguments.
inline namespace YQIND_CHASSIS_BUILD {

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Wheels {
    point<double> p1, p2;
};

// Wheel 1 ahead of the centre, wheel 2 behind it; layout 2 puts wheel 1 on the left.
Wheels wheelPositions(double e, double d, int layout) {
    // With e 0.5, d 0.7 and a layout other than 2, wheel 1 sits at (0.35, -0.25) and wheel 2 at
    // (-0.35, 0.25). The wheels mirror each other through the centre, which the spin formula in
    // the inverse relies on.
    double const s = layout == 2 ? 1.0 : -1.0;
    return {point<double>(d / 2.0, s * e / 2.0), point<double>(-d / 2.0, -s * e / 2.0)};
}

double norm(point<double> const& p) { return std::hypot(p.x, p.y); }
double heading(point<double> const& p) { return std::atan2(p.y, p.x); }

// Gives the pose that undoes p: if p is a wheel frame seen from the body, the result is the body
// seen from that wheel frame.
RobotPose inversePose(RobotPose const& p) {
    double const c = std::cos(p.theta), s = std::sin(p.theta);
    return RobotPose(-p.x * c - p.y * s, p.x * s - p.y * c, -p.theta);
}

}  // namespace

using chassis_detail::state;

void VelocityTransform::forwardKinematicsTransDoubleSteering(WheelSpeed const& in, RobotSpeed& out) {
    wheel_vel_ = in;
    double a1 = in.w1, a2 = in.w2, V1 = in.w3, V2 = in.w4;
    // A wheel driving backwards is a wheel on the opposite heading driving forwards.
    if (V1 < 0) {
        a1 = normalize(a1 + kPi);
        V1 = -V1;
    }
    if (V2 < 0) {
        a2 = normalize(a2 + kPi);
        V2 = -V2;
    }
    Wheels const wh = wheelPositions(m_e, m_d, m_layout);
    point<double> const& p1 = wh.p1;
    point<double> const& p2 = wh.p2;
    double const oneDeg = deg2rad(1.0);
    RobotSpeed r;
    // Parallel headings have parallel axles that never meet, so the body can only translate.
    // Taking this case first also keeps k1 - k2 away from zero in the last branch.
    if (std::fabs(normalize(a1 - a2)) < oneDeg) {
        double const m = (V1 + V2) / 2.0;
        r.vx = m * (std::cos(a1) + std::cos(a2)) / 2.0;
        r.vy = m * (std::sin(a1) + std::sin(a2)) / 2.0;
        r.w = 0.0;
    } else if (std::fabs(normalize(a1 - a2 + kPi)) < oneDeg) {
        // Opposite headings are read as a spin about the centre. Each wheel contributes its
        // tangential speed over its distance from the centre, positive counter-clockwise.
        r.w = (V1 * std::sin(a1 - heading(p1)) / norm(p1) + V2 * std::sin(a2 - heading(p2)) / norm(p2)) / 2.0;
    } else {
        // The centre of rotation is where the two wheel axles meet.
        double const k1 = std::tan(a1 + kPi / 2.0);
        double const k2 = std::tan(a2 + kPi / 2.0);
        double const cx = ((p2.y - p2.x * k2) - (p1.y - p1.x * k1)) / (k1 - k2);
        double const cy = k1 * (cx - p1.x) + p1.y;
        point<double> const q1(p1.x - cx, p1.y - cy), q2(p2.x - cx, p2.y - cy);
        // A wheel almost on the centre of rotation has a radius too small to divide by, so the
        // size of the rate comes from the other wheel alone.
        if (norm(q1) < m_dRecvLimit) {
            double const sigma1 = normalize(a1 - heading(q1)) >= 0 ? 1.0 : -1.0;
            r.w = std::fabs(V2) * sigma1 / norm(q2);
        } else if (norm(q2) < m_dRecvLimit) {
            double const sigma2 = normalize(a2 - heading(q2)) >= 0 ? 1.0 : -1.0;
            r.w = std::fabs(V1) * sigma2 / norm(q1);
        } else {
            double const sigma2 = normalize(a2 - heading(q2)) >= 0 ? 1.0 : -1.0;
            r.w = sigma2 * (std::fabs(V1) / norm(q1) + std::fabs(V2) / norm(q2)) / 2.0;
        }
        // The body moves at right angles to the line towards the centre of rotation. A centre at
        // (0, 2) with w = 0.5 gives speed 1 and beta 0, so vx = 1 and vy = 0.
        double const speed = std::fabs(r.w) * std::hypot(cx, cy);
        double const beta =
            r.w >= 0 ? normalize(std::atan2(cy, cx) - kPi / 2.0) : normalize(std::atan2(cy, cx) + kPi / 2.0);
        r.vx = std::cos(beta) * speed;
        r.vy = std::sin(beta) * speed;
    }
    odom_speed_ = r;
    out = r;
}

// Although const, each call advances the process-wide turn state, so an extra call within a cycle
// is not harmless repetition.
void VelocityTransform::inverseKineMaticsTransDoubleSteering(RobotSpeed const& in, WheelSpeed& out) const {
    auto& s = state();
    double const L = m_dSendLimit;
    double const oneDeg = deg2rad(1.0), threeDeg = deg2rad(3.0);
    Wheels const wh = wheelPositions(m_e, m_d, m_layout);
    double const vx = in.vx, vy = in.vy, w = in.w;
    planar_vel_ = in;

    WheelSpeed o;
    bool stop = false;
    int motionState = 0;
    bool const moving = std::fabs(vx) >= L || std::fabs(vy) >= L;
    if (!moving && std::fabs(w) < L) {
        // Standstill: hold the angles measured on entry so the wheels do not jitter.
        if (!s.prev_stop_vel) {
            s.save_w1 = wheel_vel_.w1;
            s.save_w2 = wheel_vel_.w2;
        }
        o.w1 = s.save_w1;
        o.w2 = s.save_w2;
        stop = true;
    } else if (!moving) {
        // Both wheels are half a diagonal from the centre: e 0.5, d 0.7 and w = 1 give 0.43 m/s.
        // The angles are the counter-clockwise tangents, so a negative w simply makes u negative.
        double const u = std::hypot(m_e, m_d) * w / 2.0;
        o.w1 = normalize(heading(wh.p1) + kPi / 2.0);
        o.w2 = normalize(heading(wh.p2) + kPi / 2.0);
        o.w3 = u;
        o.w4 = u;
        motionState = 1;
    } else if (std::fabs(w) < L) {
        double const theta = std::atan2(vy, vx), v = std::hypot(vx, vy);
        o.w1 = o.w2 = theta;
        o.w3 = o.w4 = v;
    } else {
        double const sigma = w >= 0 ? 1.0 : -1.0;
        // The centre of rotation lies R to the left of the motion for positive w, to the right for
        // negative. For vx = 1, vy = 0, w = 0.5 it is (0, 2); wheel 1 at (0.35, -0.25) then steers
        // to about 8.8 degrees and drives at 1.14 m/s.
        double const R = std::hypot(vx, vy) / std::fabs(w);
        double const phi = normalize(std::atan2(vy, vx) + sigma * kPi / 2.0);
        point<double> const c(R * std::cos(phi), R * std::sin(phi));
        point<double> const q1(wh.p1.x - c.x, wh.p1.y - c.y), q2(wh.p2.x - c.x, wh.p2.y - c.y);
        o.w1 = normalize(heading(q1) + sigma * kPi / 2.0);
        o.w2 = normalize(heading(q2) + sigma * kPi / 2.0);
        o.w3 = std::fabs(w) * norm(q1);
        o.w4 = std::fabs(w) * norm(q2);
    }

    // Nearest direction: never steer a wheel more than a quarter turn; drive it backwards instead.
    if (std::fabs(normalize(o.w1 - wheel_vel_.w1)) > kPi / 2.0) {
        o.w1 = normalize(o.w1 + kPi);
        o.w3 = -o.w3;
    }
    if (std::fabs(normalize(o.w2 - wheel_vel_.w2)) > kPi / 2.0) {
        o.w2 = normalize(o.w2 + kPi);
        o.w4 = -o.w4;
    }
    // Runs after the nearest-direction choice, so the limit wins even if the wheel must then turn
    // further. The opposite heading is sure to be within the limit only if the limit is at least a
    // quarter turn.
    if (std::fabs(o.w1) > m_dAngleLimit) {
        o.w1 = normalize(o.w1 + kPi);
        o.w3 = -o.w3;
    }
    if (std::fabs(o.w2) > m_dAngleLimit) {
        o.w2 = normalize(o.w2 + kPi);
        o.w4 = -o.w4;
    }

    // Judged by the last speeds commanded, not measured. A turn in progress commands zero speed,
    // which keeps this gate open on the next call even after m_preState has caught up with a
    // change to or from spinning.
    bool const wheelsWereStopped = std::fabs(s.prev_wheel_out.w3) < L && std::fabs(s.prev_wheel_out.w4) < L;
    if (wheelsWereStopped || motionState != s.m_preState) {
        // Zero means no turn is running, so the targets are latched here; later calls keep them
        // while the command varies.
        if (s.steer_turn_time == 0) {
            s.save_wheel_theta1 = o.w1;
            s.save_wheel_theta2 = o.w2;
            // Near the angle limit a wheel that would drive backwards is turned about instead.
            if (vx * o.w3 < 0 && std::fabs(vy) < 1e-8 && std::fabs(o.w1) > kPi - m_dAngleLimit)
                s.save_wheel_theta1 = normalize(o.w1 + kPi);
            // The last condition ensures that the turned-about angle, pi - |o.w2| in size, stays
            // inside the angle limit.
            if (vx * o.w4 < 0 && std::fabs(vy) < 1e-8 && std::fabs(o.w2) > kPi - m_dAngleLimit)
                s.save_wheel_theta2 = normalize(o.w2 + kPi);
        }
        ++s.steer_turn_time;
        double const t1 = s.save_wheel_theta1, t2 = s.save_wheel_theta2;
        bool const reached =
            std::fabs(normalize(t1 - wheel_vel_.w1)) <= oneDeg && std::fabs(normalize(t2 - wheel_vel_.w2)) <= oneDeg;
        // Arrival is judged against the latched targets. If 30 degrees was latched and the command
        // now asks for 34, the 4 degree gap exceeds 3 and the drive stays at zero for this call.
        if (reached) {
            // The command changed during the turn: stop once so the next call starts a new turn.
            if (std::fabs(normalize(t1 - o.w1)) > threeDeg || std::fabs(normalize(t2 - o.w2)) > threeDeg) {
                o.w3 = 0.0;
                o.w4 = 0.0;
            }
            s.steer_turn_time = 0;
        } else {
            o.w3 = 0.0;
            o.w4 = 0.0;
            if (std::fabs(wheel_vel_.w3) + std::fabs(wheel_vel_.w4) > m_dRecvLimit) {
                // Still rolling: hold the steering until the wheels stop.
                o.w1 = wheel_vel_.w1;
                o.w2 = wheel_vel_.w2;
            } else {
                // Steers to the latched angles, not the fresh ones, so a varying command cannot
                // keep moving the goal.
                o.w1 = t1;
                o.w2 = t2;
            }
        }
    }

    // Must follow the gate: it has to record the zeroed speeds, not the ones first computed.
    s.prev_wheel_out = o;
    s.prev_stop_vel = stop;
    s.m_preState = motionState;
    out = o;
}

void VelocityTransform::forwardKinematicsTransDoubleSteering(WheelPose const& in, RobotPose& out) {
    auto& s = state();
    Wheels const wh = wheelPositions(m_e, m_d, m_layout);
    point<double> const& p1 = wh.p1;
    point<double> const& p2 = wh.p2;
    if (!s.haveWheelPose) {
        s.haveWheelPose = true;
        s.prev_wheel_pose = in;
        // Taken once, on the first call, so the geometry must be set before it. Each stored pose
        // is the body seen from a frame on one wheel whose x axis points at the other wheel.
        s.const_theta = std::atan2(p1.y - p2.y, p1.x - p2.x);
        s.center_pose1 = inversePose(RobotPose(p1.x, p1.y, normalize(s.const_theta + kPi)));
        s.center_pose2 = inversePose(RobotPose(p2.x, p2.y, s.const_theta));
    }
    WheelPose const& prev = s.prev_wheel_pose;
    // Each wheel moved along the mean of its previous and present steering angle.
    double const dx1 = in.w3 * (std::cos(in.w1) + std::cos(prev.w1)) / 2.0;
    // Averaging sines and cosines instead of angles survives the wrap: 179 and -179 degrees
    // average to 180, not 0.
    double const dy1 = in.w3 * (std::sin(in.w1) + std::sin(prev.w1)) / 2.0;
    double const dx2 = in.w4 * (std::cos(in.w2) + std::cos(prev.w2)) / 2.0;
    double const dy2 = in.w4 * (std::sin(in.w2) + std::sin(prev.w2)) / 2.0;
    point<double> const n1(p1.x + dx1, p1.y + dy1), n2(p2.x + dx2, p2.y + dy2);
    double const phi = std::atan2(n1.y - n2.y, n1.x - n2.x);
    // Each wheel's new position gives its own estimate of the body pose. If slip changes the wheel
    // spacing the two disagree, and their mean puts the body midway between the wheels: steps of
    // 0.12 and 0.10 straight ahead give x = 0.11.
    RobotPose const e1 = absoluteSum(RobotPose(n1.x, n1.y, normalize(phi + kPi)), s.center_pose1);
    RobotPose const e2 = absoluteSum(RobotPose(n2.x, n2.y, phi), s.center_pose2);
    out.x = (e1.x + e2.x) / 2.0;
    out.y = (e1.y + e2.y) / 2.0;
    // Halving the wrapped difference keeps two headings either side of pi from averaging to zero.
    out.theta = normalize(e2.theta + normalize(e1.theta - e2.theta) / 2.0);
    // prev refers to this same record, so it may be overwritten only after the last read of prev.
    s.prev_wheel_pose = in;
}

}  // namespace YQIND_CHASSIS_BUILD
}  // namespace yqind_libs
