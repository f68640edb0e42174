// AbstractCalibration::SpeedControl: one straight drive or in-place turn per call, with its bounds.

#include <cmath>
#include <sstream>

#include "yqCalibration/AbstractCalibration.h"
#include "yqCalibration/CalibrationLog.h"

namespace calibration {
namespace {

constexpr double kMotionPi = 3.141592653589793;
constexpr double kMotionTwoPi = 6.283185307179586;

// Into (-pi, pi]: whole turns removed first, then one step at a time.
double NormalizeMotionAngle(double d) {
    if (std::fabs(d) > kMotionTwoPi) d -= kMotionTwoPi * std::trunc(d / kMotionTwoPi);
    while (d > kMotionPi) d -= kMotionTwoPi;
    while (d <= -kMotionPi) d += kMotionTwoPi;
    return d;
}

std::string MotionPoseText(algo::orientedpoint<double, double> const& pose) {
    std::ostringstream out;
    out << pose.x << " " << pose.y << " " << pose.theta;
    return out.str();
}

}  // namespace

bool AbstractCalibration::SpeedControl(double speed, double target, algo::orientedpoint<double, double> const& pose,
                                       bool rotate) {
    return SpeedControl(speed, target, pose, rotate, CalibNowMs());
}

void AbstractCalibration::EndMotion() { motion_ = Motion(); }

bool AbstractCalibration::SpeedControl(double speed, double target, algo::orientedpoint<double, double> const& pose,
                                       bool rotate, std::uint64_t pose_time_ms) {
    if (finish_type_ != CALIBRATION_RUNNING) {
        control_speed_ = algo::RobotSpeed();
        return false;
    }
    double const tolerance = rotate ? limits_.turn_tolerance : limits_.straight_tolerance;
    std::uint64_t const now = CalibNowMs();

    if (!motion_.active) {
        // A target the robot cannot reach with this speed would drive it without end.
        if (speed == 0.0 || !std::isfinite(speed) || !std::isfinite(target) || std::fabs(target) < tolerance ||
            (target > 0) != (speed > 0)) {
            std::ostringstream why;
            why << "运动参数无效, speed: " << speed << ", target: " << target << (rotate ? " (rotate)" : " (straight)");
            Fail(why.str());
            return false;
        }
        motion_.active = true;
        motion_.pre_pose = pose;
        motion_.start_ms = now;
        CalibLog(common::info, "Start pose: " + MotionPoseText(pose));
    }

    // Old odometry: the robot is stopped at once; the motion fails when no fresh pose comes in time.
    if (now > pose_time_ms && now - pose_time_ms > limits_.stale_odometry_ms) {
        control_speed_ = algo::RobotSpeed();
        if (!motion_.stale) {
            motion_.stale = true;
            motion_.stale_since_ms = now;
        } else if (now - motion_.stale_since_ms >= limits_.stale_fail_ms) {
            Fail("里程计数据超时, 运动终止");
        }
        return false;
    }
    motion_.stale = false;

    double step = 0.0;   // signed progress toward the target
    double moved = 0.0;  // absolute travel
    if (rotate) {
        step = NormalizeMotionAngle(pose.theta - motion_.pre_pose.theta);
        moved = std::fabs(step);
    } else {
        // Progress is the position change along the previous heading (forward positive), so driving
        // the wrong way or sideways is no progress and runs into the distance bound instead.
        double const dx = pose.x - motion_.pre_pose.x;
        double const dy = pose.y - motion_.pre_pose.y;
        step = dx * std::cos(motion_.pre_pose.theta) + dy * std::sin(motion_.pre_pose.theta);
        moved = std::hypot(dx, dy);
    }
    motion_.sum_move += step;
    motion_.travelled += moved;
    motion_.pre_pose = pose;

    // Reached, or passed (an overshoot in one tick must still end the motion).
    bool const reached = std::fabs(motion_.sum_move - target) < tolerance ||
                         (target > 0 ? motion_.sum_move >= target : motion_.sum_move <= target);
    if (reached) {
        control_speed_ = algo::RobotSpeed();
        EndMotion();
        CalibLog(common::info, "End pose: " + MotionPoseText(pose));
        return true;
    }

    double const margin = rotate ? limits_.turn_margin : limits_.straight_margin;
    if (motion_.travelled > std::fabs(target) + margin) {
        std::ostringstream why;
        why << "运动超出范围, travelled: " << motion_.travelled << ", target: " << target;
        Fail(why.str());
        return false;
    }
    double const nominal_ms = std::fabs(target / speed) * 1000.0;
    if (static_cast<double>(now - motion_.start_ms) > 2.0 * nominal_ms + static_cast<double>(limits_.time_slack_ms)) {
        std::ostringstream why;
        why << "运动超时, moved: " << motion_.sum_move << ", target: " << target;
        Fail(why.str());
        return false;
    }

    control_speed_ = rotate ? algo::RobotSpeed(0.0, 0.0, speed) : algo::RobotSpeed(speed, 0.0, 0.0);
    return false;
}

}  // namespace calibration
