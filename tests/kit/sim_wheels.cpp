// Wheel models: commanded speeds to wheel rates and back, and the arc integration.

#include "kit/sim_wheels.h"

#include <cmath>

namespace testkit {

// With radii 0.1 and separation 0.5, v = 0.5 and w = 1 give rates 2.5 and 7.5. The steering rate
// is a hypot and so not negative for a positive radius; straight reverse appears as a wheel angle
// of pi instead.
WheelRates WheelCommandToRates(WheelModel const& m, double v, double w) {
    if (m.kind == WheelModel::Kind::Differential) {
        return {(v - w * m.separation / 2.0) / m.left_radius, (v + w * m.separation / 2.0) / m.right_radius};
    }
    return {std::hypot(v, w * m.steer_distance) / m.steer_radius, std::atan2(w * m.steer_distance, v) - m.steer_offset};
}

// Inverts WheelCommandToRates when both use the same model; the rates 2.5 and 7.5 above return v =
// 0.5 and w = 1.
void WheelRatesToMotion(WheelModel const& m, WheelRates const& r, double& v, double& w) {
    if (m.kind == WheelModel::Kind::Differential) {
        double const vl = r.a * m.left_radius;
        double const vr = r.b * m.right_radius;
        v = (vl + vr) / 2.0;
        w = (vr - vl) / m.separation;
        return;
    }
    double const speed = r.a * m.steer_radius;
    double const angle = r.b + m.steer_offset;
    v = speed * std::cos(angle);
    w = speed * std::sin(angle) / m.steer_distance;
}

Pose2 IntegrateArc(Pose2 const& p, double v, double w, double dt) {
    double const dtheta = w * dt;
    Pose2 inc;
    // Guards the division by w; such a tiny turn is dropped and the step is straight.
    if (std::fabs(dtheta) < 1e-9) {
        inc = {v * dt, 0.0, 0.0};
    } else {
        // The radius is signed, so a negative w bends the path to the right. A quarter turn at v =
        // w = 0.5 moves 1 m ahead and 1 m left.
        double const r = v / w;
        inc = {r * std::sin(dtheta), r * (1.0 - std::cos(dtheta)), dtheta};
    }
    return compose(p, inc);
}

}  // namespace testkit
