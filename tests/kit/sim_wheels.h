#pragma once
// Wheel models of a simulated chassis, shared by the calibration rig and the simulation peer: a
// commanded (v, w) becomes wheel rates through one model (the one the controller is configured with),
// the rates become motion through another (the chassis's true one), and measured rates become odometry
// through the configured model again. A configured model that differs from the true one bends the
// odometry the way a real chassis does.
//
// Kinematics, commanded (v, w):
// - differential: wl = (v - w b / 2) / rl, wr = (v + w b / 2) / rr; motion v = (wl rl + wr rr) / 2,
//   w = (wr rr - wl rl) / b.
// - single steering wheel (distance d ahead of the fixed axle, radius r): servo angle atan2(w d, v) -
//   offset and wheel rate hypot(v, w d) / r; the wheel stands at servo + offset, so v = s cos(a),
//   w = s sin(a) / d with s the rate times r.
//
// Stateless; any thread.

#include "kit/sim_world.h"

namespace testkit {

struct WheelModel {
    enum class Kind { Differential, SingleSteering };
    Kind kind{Kind::Differential};
    double left_radius{0.1};
    double right_radius{0.1};
    double separation{0.5};
    double steer_radius{0.1};
    double steer_distance{1.0};
    double steer_offset{0.0};  // rad
};

struct WheelRates {
    double a{0.0};  // left rate, or steering wheel rate (rad/s)
    double b{0.0};  // right rate (rad/s), or servo angle (rad)
};

WheelRates WheelCommandToRates(WheelModel const& m, double v, double w);
void WheelRatesToMotion(WheelModel const& m, WheelRates const& r, double& v, double& w);
// Exact integration of a constant (v, w) over dt seconds from p.
Pose2 IntegrateArc(Pose2 const& p, double v, double w, double dt);

}  // namespace testkit
