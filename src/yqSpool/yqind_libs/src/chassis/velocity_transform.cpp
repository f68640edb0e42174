// Chassis velocity transform: construction, dispatch with the non-finite guard, and the mecanum,
// differential, one-steering and offset-steering kinds.

#include "chassis/velocity_transform.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "basic/logger.h"
#include "chassis/chassis_state.h"

namespace yqind_libs {

// Converts wheel records to body speed or pose, and body speed to wheel commands, for the chassis
// kind set by initialze(). The public overloads switch on base_type, let the routine of that kind
// fill a working copy, and replace a non-finite result before it reaches the caller. The steering
// kinds depend on earlier calls: a forward speed call leaves the body speed, and in the library
// build the wheel record, for later pose and inverse calls. Odometry time, rolled distance and the
// causes already reported live in one process-wide state without a lock, so all instances share
// them.
inline namespace YQIND_CHASSIS_BUILD {

namespace {

constexpr double kPi = 3.14159265358979323846;
#ifdef YQIND_CHASSIS_DRIVER_BUILD
// The highest kind the switches handle in this build. inverseKinematicsTrans() uses it to
// recognise a known kind, so it has to change together with the case labels.
constexpr int kLastKind = 2;
#else
constexpr int kLastKind = 4;
#endif

// One clock for the whole process, created on first use. While it is empty, nowMicros() falls back
// to the system clock.
VelocityTransform::MicrosClock& wallClock() {
    static VelocityTransform::MicrosClock clock;
    return clock;
}

std::int64_t nowMicros() {
    auto const& clock = wallClock();
    if (clock) return clock();
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The matrices always have their full size; an empty one is a programming fault that stops the program.
void checkMatrix(bool ok, char const* text) {
    // Unlike assert(), this check stays active in builds that define NDEBUG.
    if (ok) return;
    std::fprintf(stderr, "yqind_libs/src/chassis/velocity_transform: Assertion `%s' failed.\n", text);
    std::abort();
}

bool finite(RobotSpeed const& s) { return std::isfinite(s.vx) && std::isfinite(s.vy) && std::isfinite(s.w); }
bool finite(RobotPose const& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.theta); }
bool finite(WheelSpeed const& s) {
    return std::isfinite(s.w1) && std::isfinite(s.w2) && std::isfinite(s.w3) && std::isfinite(s.w4);
}

char const* kindName(int kind) {
    switch (kind) {
        case 0:
            return "mecanum";
        case 1:
            return "differential";
        case 2:
            return "one-steering";
        case 3:
            return "offset-steering";
        case 4:
            return "double-steering";
        default:
            return "unknown";
    }
}

// The text doubles as the key in reportedCauses, so each pairing of transform and kind is reported
// separately.
std::string cause(char const* transform, int kind) {
    return std::string(transform) + " transform of the " + kindName(kind) + " chassis";
}

}  // namespace

#ifndef YQIND_CHASSIS_DRIVER_BUILD
// Has external linkage, unlike the helpers above, and lies outside ChassisState, so
// resetChassisState() has to clear it separately.
RobotSpeed planar_vel_;
#endif

namespace chassis_detail {

ChassisState& state() {
    static ChassisState s;
    return s;
}

void resetChassisState() {
    // Also empties reportedCauses, so the console lines can appear again. The injected clock and
    // the members of existing VelocityTransform objects, such as odom_pose_, are left as they are.
    state() = ChassisState();
#ifndef YQIND_CHASSIS_DRIVER_BUILD
    planar_vel_ = RobotSpeed();
#endif
}

void reportNonFiniteOnce(std::string const& what) {
    // insert() reports false in `second` when the text was already there, which makes the test and
    // the registration one step.
    if (!state().reportedCauses.insert(what).second) return;
    coutColor("VelocityTransform: non-finite result of the " + what +
                  " (check the chassis geometry and radius); sending a standstill",
              kRed);
}

}  // namespace chassis_detail

using chassis_detail::state;

VelocityTransform::VelocityTransform()
#ifndef YQIND_CHASSIS_DRIVER_BUILD
    : m_dAngleLimit(deg2rad(361.0)),
      logger(std::make_shared<Logger>("CONTROLLER_BASE", __DATE__, __TIME__))
#endif
{
    // Gives both matrices their full size before initialze() is called, which checkMatrix() relies
    // on.
    buildMatrices();
}

VelocityTransform::~VelocityTransform() = default;

#ifdef YQIND_CHASSIS_DRIVER_BUILD
void VelocityTransform::initialze(int kind, double e, double d, double r) {
    base_type = kind;
    m_e = e;
    m_d = d;
    m_r = r;
    buildMatrices();
}
#else
void VelocityTransform::initialze(int kind, double e, double d, double r, int layout) {
    base_type = kind;
    m_e = e;
    m_d = d;
    m_r = r;
    m_layout = layout;
    // k and h depend on m_e and m_d, so the matrices must be rebuilt whenever the geometry
    // changes.
    buildMatrices();
}
#endif

void VelocityTransform::setWallClock(MicrosClock clock) { wallClock() = std::move(clock); }

void VelocityTransform::buildMatrices() {
    // k scales the yaw row of the forward matrix, h the yaw column of the inverse one. Their
    // product times the four wheels must be 1 for a yaw rate to survive the round trip: with m_e +
    // m_d = 0.5, k is 1, h is 0.25 and 4 * h * k = 1. A sum of zero makes k infinite, and the
    // mecanum forward results then end in the non-finite guard.
    double const k = 0.5 / (m_e + m_d);
    double const h = (m_e + m_d) / 2.0;
    m_forward_trans_matrix = {{0.25, 0.25, 0.25, 0.25}, {-0.25, 0.25, 0.25, -0.25}, {-k, k, -k, k}};
    m_inverse_trans_matrix = {{1, -1, -h}, {1, 1, h}, {1, 1, -h}, {1, -1, h}};
}

void VelocityTransform::debugPrint(RobotSpeed const&, WheelSpeed const&, bool) {}

// ---- dispatch ----

bool VelocityTransform::forwardKinematicsTrans(WheelSpeed const& in, RobotSpeed& out) {
    // Work goes on in a copy, so an unknown kind leaves the caller's record untouched.
    RobotSpeed result = out;
    switch (base_type) {
        case 0:
            forwardKinematicsTransOmni(in, result);
            break;
        case 1:
            forwardKinematicsTransDiff(in, result);
            break;
        case 2:
            forwardKinematicsTransOneSteering(in, result);
            break;
#ifndef YQIND_CHASSIS_DRIVER_BUILD
        case 3:
            forwardKinematicsTransBiasSteering(in, result);
            break;
        case 4:
            forwardKinematicsTransDoubleSteering(in, result);
            break;
#endif
        default:
            return false;
    }
    if (!finite(result)) {
        chassis_detail::reportNonFiniteOnce(cause("forward speed", base_type));
        result = RobotSpeed();
        // The steering routines have already stored the bad speed in odom_speed_. Without this
        // reset the one-steering pose transform would integrate it on its next call.
        if (base_type >= 2) odom_speed_ = result;
    }
    out = result;
    return true;
}

bool VelocityTransform::inverseKinematicsTrans(RobotSpeed const& in, WheelSpeed& out) {
    // An unknown kind skips the guard and reaches the default branch, which returns false without
    // a console line or a change to `out`.
    bool const knownKind = base_type >= 0 && base_type <= kLastKind;
    if (knownKind && !finite(in)) {
        // A command that is not a number never reaches the kinds' state (turn targets, standstill).
        chassis_detail::reportNonFiniteOnce(cause("inverse (non-finite command)", base_type));
        holdInverse(out);
#ifndef YQIND_CHASSIS_DRIVER_BUILD
        // The double-steering state has to remember what was really sent, here the held command.
        if (base_type == 4) state().prev_wheel_out = out;
#endif
        return true;
    }
    WheelSpeed result = out;
    switch (base_type) {
        case 0:
            inverseKinematicsTransOmni(in, result);
            break;
        case 1:
            inverseKinematicsTransDiff(in, result);
            break;
        case 2:
            inverseKinematicsTransOneSteering(in, result);
            break;
#ifndef YQIND_CHASSIS_DRIVER_BUILD
        case 3:
            inverseKinematicsTransBiasSteering(in, result);
            break;
        case 4:
            inverseKineMaticsTransDoubleSteering(in, result);
            break;
#endif
        default:
            return false;
    }
    if (!finite(result)) {
        chassis_detail::reportNonFiniteOnce(cause("inverse", base_type));
        // Starts again from the caller's record, since holdInverse() leaves w3 and w4 alone for
        // kinds 2 and 3 and they must not come from the failed attempt.
        result = out;
        holdInverse(result);
#ifndef YQIND_CHASSIS_DRIVER_BUILD
        if (base_type == 4) state().prev_wheel_out = result;
#endif
    }
    out = result;
    return true;
}

bool VelocityTransform::forwardKinematicsTrans(WheelPose const& in, RobotPose& out) {
    // The incoming values matter in the driver build: its one-steering routine stores this copy in
    // odom_pose_ before overwriting it.
    RobotPose result = out;
#ifndef YQIND_CHASSIS_DRIVER_BUILD
    RobotPose const accumulated = odom_pose_;
#endif
    switch (base_type) {
        case 0:
            forwardKinematicsTransOmni(in, result);
            break;
        case 1:
            forwardKinematicsTransDiff(in, result);
            break;
        case 2:
            forwardKinematicsTransOneSteering(in, result);
            break;
#ifndef YQIND_CHASSIS_DRIVER_BUILD
        case 3:
            forwardKinematicsTransBiasSteering(in, result);
            break;
        case 4:
            forwardKinematicsTransDoubleSteering(in, result);
            break;
#endif
        default:
            return false;
    }
    if (!finite(result)) {
        chassis_detail::reportNonFiniteOnce(cause("forward pose", base_type));
#ifndef YQIND_CHASSIS_DRIVER_BUILD
        if (base_type == 3) {
            // No motion: the accumulated pose stays as it was.
            odom_pose_ = accumulated;
            // Kind 3 reports an accumulated pose, so a zero pose would look like a jump back to
            // the origin. The other kinds get zeros below.
            result = accumulated;
        } else
#endif
        {
            result = RobotPose();
            if (base_type == 2) odom_pose_ = result;
        }
    }
    out = result;
    return true;
}

// Zero speeds; steering slots hold the measured angles.
void VelocityTransform::holdInverse(WheelSpeed& out) const {
    switch (base_type) {
        // Kinds 2 and 3 carry the drive speed in w1 and the steering angle in w2. Kind 4 is
        // arranged differently, with angles in w1 and w2 and speeds in w3 and w4. Zeroing an angle
        // slot would command the wheel to swing straight instead of stopping where it stands.
        case 2:
        case 3:
            out.w1 = 0.0;
            out.w2 = std::isfinite(wheel_vel_.w2) ? wheel_vel_.w2 : 0.0;
            break;
        case 4:
            out.w1 = std::isfinite(wheel_vel_.w1) ? wheel_vel_.w1 : 0.0;
            out.w2 = std::isfinite(wheel_vel_.w2) ? wheel_vel_.w2 : 0.0;
            out.w3 = 0.0;
            out.w4 = 0.0;
            break;
        default:
            out = WheelSpeed();
            break;
    }
}

// ---- kind 0: mecanum ----

void VelocityTransform::forwardKinematicsTransOmni(WheelSpeed const& in, RobotSpeed& out) {
    checkMatrix(!m_forward_trans_matrix.empty() && !m_forward_trans_matrix[0].empty(),
                "!m_forward_trans_matrix.empty() && !m_forward_trans_matrix[0].empty()");
    auto const& m = m_forward_trans_matrix;
    double const w[4] = {in.w1, in.w2, in.w3, in.w4};
    double r[3] = {0, 0, 0};
    // Each row mixes the four wheels into vx, vy and yaw rate. With m_r = 0.1 and all wheels at
    // 10, the first row gives 10 and vx is 1, while the other two rows cancel to 0.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j) r[i] += m[i][j] * w[j];
    out.vx = m_r * r[0];
    out.vy = m_r * r[1];
    out.w = m_r * r[2];
    debugPrint(out, in, true);
}

void VelocityTransform::forwardKinematicsTransOmni(WheelPose const& in, RobotPose& out) {
    checkMatrix(!m_forward_trans_matrix.empty() && !m_forward_trans_matrix[0].empty(),
                "!m_forward_trans_matrix.empty() && !m_forward_trans_matrix[0].empty()");
    auto const& m = m_forward_trans_matrix;
    double const w[4] = {in.w1, in.w2, in.w3, in.w4};
    double r[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j) r[i] += m[i][j] * w[j];
    // The mapping is linear, so the speed matrix also turns wheel angles into a displacement,
    // expressed in the body frame.
    out.x = m_r * r[0];
    out.y = m_r * r[1];
    out.theta = m_r * r[2];
}

void VelocityTransform::inverseKinematicsTransOmni(RobotSpeed const& in, WheelSpeed& out) {
    checkMatrix(!m_inverse_trans_matrix.empty() && !m_inverse_trans_matrix[0].empty(),
                "!m_inverse_trans_matrix.empty() && !m_inverse_trans_matrix[0].empty()");
    auto const& m = m_inverse_trans_matrix;
    double const v[3] = {in.vx, in.vy, in.w};
    double w[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 3; ++j) w[i] += m[i][j] * v[j];
    // A pure sideways command shows the signs: vy = 1 with m_r = 0.1 gives -10, 10, 10, -10. A
    // zero radius makes the quotients non-finite, and the dispatcher then sends zeros.
    out.w1 = w[0] / m_r;
    out.w2 = w[1] / m_r;
    out.w3 = w[2] / m_r;
    out.w4 = w[3] / m_r;
    debugPrint(in, out, false);
}

// ---- kind 1: differential ----

void VelocityTransform::forwardKinematicsTransDiff(WheelSpeed const& in, RobotSpeed& out) const {
    // m_e acts as the distance between the wheels. With m_r = 0.1, m_e = 0.5 and wheels at 4 and
    // 6, vx is 0.5 and the yaw rate 0.4; a faster w2 turns the body in the positive direction.
    out.vx = m_r * (in.w1 + in.w2) / 2.0;
    out.vy = 0.0;
    out.w = m_r * (in.w2 - in.w1) / m_e;
}

void VelocityTransform::forwardKinematicsTransDiff(WheelPose const& in, RobotPose& out) const {
    // No radius is applied here, unlike in the speed transform, so w1 and w2 have to be travelled
    // lengths in the unit of m_e.
    out.x = (in.w1 + in.w2) / 2.0;
    out.y = 0.0;
    out.theta = (in.w2 - in.w1) / m_e;
}

void VelocityTransform::inverseKinematicsTransDiff(RobotSpeed const& in, WheelSpeed& out) const {
    // Undoes the forward speed transform: vx = 0.5 and w = 0.4 with m_e = 0.5 and m_r = 0.1 give
    // back 4 and 6.
    out.w1 = (in.vx - m_e * in.w / 2.0) / m_r;
    out.w2 = (in.vx + m_e * in.w / 2.0) / m_r;
    out.w3 = 0.0;
    out.w4 = 0.0;
}

// ---- kind 2: one steering wheel on the centre line ----

void VelocityTransform::forwardKinematicsTransOneSteering(WheelSpeed const& in, RobotSpeed& out) {
#ifndef YQIND_CHASSIS_DRIVER_BUILD
    // Kept as the measured state: the inverse transform reads the steering angle from it, and
    // holdInverse() holds that angle.
    wheel_vel_ = in;
#endif
    // The rolling speed of the steered wheel splits into a part along the body and a part across
    // it, which turns the body about the fixed axle m_d away. A wheel speed of 1 m/s at 30 degrees
    // with m_d = 1 gives vx = 0.866 and w = 0.5.
    double const v = m_r * in.w1;
    out.vx = v * std::cos(in.w2);
    out.vy = 0.0;
    out.w = v * std::sin(in.w2) / m_d;
    odom_speed_ = out;
}

void VelocityTransform::forwardKinematicsTransOneSteering(WheelPose const&, RobotPose& out) {
#ifdef YQIND_CHASSIS_DRIVER_BUILD
    // The driver's variant remembers the record it is handed; its inverse reads that heading.
    odom_pose_ = out;
#endif
    auto& s = state();
    std::int64_t const now = nowMicros();
    double dt = 0.0;
    // The first call in the process has no earlier time, so dt stays 0 and the step is zero. The
    // stored time is shared, so a call on another instance also restarts the interval.
    if (s.haveOdomTime) dt = static_cast<float>(static_cast<double>(now - s.prev_odom_time) * 1e-6);
    s.haveOdomTime = true;
    s.prev_odom_time = now;
    RobotPose step;
    // The wheel record is not used; the step is the last body speed times the elapsed time. With
    // vx = 0.5, w = 0.2 and dt = 0.1, theta is 0.02, x about 0.05 and y about 0.001. The caller
    // receives this single step, not a running sum.
    step.theta = odom_speed_.w * dt;
    step.x = std::cos(step.theta) * odom_speed_.vx * dt;
    step.y = std::sin(step.theta) * odom_speed_.vx * dt;
#ifndef YQIND_CHASSIS_DRIVER_BUILD
    odom_pose_ = step;
#endif
    out = step;
}

void VelocityTransform::inverseKinematicsTransOneSteering(RobotSpeed const& in, WheelSpeed& out) const {
    double const vx = in.vx, w = in.w;
    // Both parts must be small: a slow vx with a real yaw rate is a turn on the spot, handled
    // next.
    if (std::fabs(vx) < 0.01 && std::fabs(w) < 0.01) {
        out.w1 = 0.0;
        out.w2 = 0.0;
        return;
    }
    if (std::fabs(vx) < 0.01) {
        // Turning on the spot about the fixed axle: the wheel turns across first and drives only
        // once it stands far enough across.
        double const target = w >= 0.0 ? kPi / 2.0 : -kPi / 2.0;
        out.w2 = target;
#ifdef YQIND_CHASSIS_DRIVER_BUILD
        bool const across = std::fabs(odom_pose_.theta - target) < 1e-8;
#else
        // Compares the angle from the last forward speed call, so w1 stays 0 until such a call
        // reports more than 1.4 rad, somewhat short of the commanded pi / 2 (about 1.571).
        bool const across = std::fabs(wheel_vel_.w2) > 1.4;
#endif
        out.w1 = across ? std::fabs(w) * m_d / m_r : 0.0;
        return;
    }
    // vx is at least 0.01 in size here, so the division is defined. atan() stays within a quarter
    // turn and its cosine is positive, so the wheel speed takes the sign of vx: vx = -1, w = 1,
    // m_d = 1 gives an angle of -0.785 and a speed of -1.414, reversing instead of turning the
    // wheel round.
    double const a = std::atan(w * m_d / vx);
    double const speed = vx / std::cos(a);
    out.w2 = std::max(-kPi / 2.0, std::min(kPi / 2.0, a));
    out.w1 = speed / m_r;
}

#ifndef YQIND_CHASSIS_DRIVER_BUILD

// ---- kind 3: one steering wheel offset from the centre line ----

void VelocityTransform::forwardKinematicsTransBiasSteering(WheelSpeed const& in, RobotSpeed& out) {
    wheel_vel_ = in;
    double const v = m_r * in.w1;
    out.vx = v * std::cos(in.w2);
    out.vy = 0.0;
    out.w = v * std::sin(in.w2) / std::hypot(m_d, m_e / 2.0);
    odom_speed_ = out;
}

void VelocityTransform::inverseKinematicsTransBiasSteering(RobotSpeed const& in, WheelSpeed& out) const {
    double const vx = in.vx, w = in.w;
    double a = 0.0;
    double speed = vx;
    // Below this yaw rate the path counts as straight: the angle stays 0, the speed stays vx, and
    // the division by w is avoided.
    if (std::fabs(w) >= 1e-8) {
        // R is the turning radius of the body and R - m_e / 2 the one seen from the offset wheel.
        // For vx = 1.25, w = 1, m_d = 1 and m_e = 0.5, R is 1.25, the angle 0.785 and the speed
        // 1.414. With a positive m_d the angle lies between 0 and pi, so the speed takes the sign
        // of w.
        double const R = vx / w;
        a = std::atan2(m_d, R - m_e / 2.0);
        // vx / R equals w for every command with vx != 0; for a pure rotation (vx = 0, R = 0) the
        // quotient would be 0 / 0, so w is used directly.
        speed = (m_d / std::sin(a)) * w;
    }
    out.w1 = speed / m_r;
    out.w2 = normalize(a);
}

void VelocityTransform::forwardKinematicsTransBiasSteering(WheelPose const& in, RobotPose& out) {
    auto& s = state();
    double const p = in.w1;
    // The first reading only sets the reference: its difference is zero, so a counter that does
    // not begin at 0 causes no jump.
    if (!s.haveRollingDist) {
        s.haveRollingDist = true;
        s.prev_rolling_wheel_dist = p;
    }
    double const a = normalize(in.w2);
    double const ds = (p - s.prev_rolling_wheel_dist) / m_r;
    RobotPose step;
    // The curve formulas divide by sin(a), which vanishes at 0 and pi. Near pi the wheel points
    // backwards, so a positive roll moves the body back.
    if (std::fabs(a) < 1e-8 || std::fabs(a - kPi) < 1e-8) {
        step.x = a >= kPi / 2.0 ? -ds : ds;
    } else {
        // Rw is the radius of the wheel's own arc and yields the heading change; R is the body's
        // radius and yields the displacement. For a = pi / 4, m_d = 1 and m_e = 0.5, R is 1.25,
        // the radius the inverse transform started from.
        double const Rw = m_d / std::sin(a);
        double const dtheta = ds / Rw;
        double const side = a >= 0.0 ? 1.0 : -1.0;
        double const R = m_d * std::cos(a) / std::sin(a) + side * m_e / 2.0;
        // Half the arc, as the controller's odometry has always computed it.
        step.x = 0.5 * R * std::sin(dtheta);
        step.y = 0.5 * R * (1.0 - std::cos(dtheta));
        step.theta = dtheta;
    }
    RobotPose const next = absoluteSum(odom_pose_, step);
    // Pose and reference distance advance together or not at all; storing only one would lose or
    // repeat a stretch of travel.
    if (finite(next)) {
        odom_pose_ = next;
        s.prev_rolling_wheel_dist = p;
    }
    // Handed over even when non-finite, because the dispatcher's check needs to see it to report
    // the cause and return the accumulated pose.
    out = next;
}

#endif

}  // namespace YQIND_CHASSIS_BUILD
}  // namespace yqind_libs
