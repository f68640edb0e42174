#pragma once
// Chassis kinematics: converts between what the wheels of a chassis do and how the robot body moves,
// for five chassis kinds (base_type): 0 four mecanum wheels, 1 differential drive, 2 one steering
// wheel on the centre line, 3 one steering wheel offset to the side, 4 two steering wheels on a
// diagonal (turn-first inverse). Axes: x forward, y left, angles in radians counter-clockwise.
//
// Slot meaning per kind (WheelSpeed / WheelPose):
//   0: w1..w4 wheel angular speeds, rad/s / wheel rotations, rad
//   1: w1 left, w2 right angular speed, rad/s / w1 left, w2 right travelled distance, m
//   2: w1 drive angular speed, w2 steering angle / not read (pose from the last body speed and time)
//   3: w1 drive angular speed, w2 steering angle / w1 running drive position, w2 steering angle
//   4: w1, w2 steering angles, w3, w4 drive speeds m/s / w1, w2 angles, w3, w4 distances since last call
//
// Calling order: construct; optionally set the public limits and call initialze(); then any transform.
// The one-steering pose transform uses the body speed of the last forward speed transform, so a caller
// runs the speed transform first in each cycle.
//
// State: the transform keeps the last measured wheel values (wheel_vel_), the last body speed
// (odom_speed_) and a pose record (odom_pose_). A few values are process-wide, shared by every
// instance and never reset: one chassis per process. Nothing is locked: one thread at a time.
//
// Safety: the dispatching transforms never hand on a non-finite value (degenerate geometry, zero
// radius): the output becomes a standstill (zero speeds, steering held at the measured angles, zero
// motion) and one red console line is written per cause, not per call.
//
// Build option YQIND_CHASSIS_DRIVER_BUILD selects the driver module's variant: kinds 0 to 2 only, no
// limits or layout, initialze(kind, e, d, r), and its own one-steering rules. Its symbols are its own
// (chassis/chassis_build.h), so it may share a program with the library's build.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "chassis/chassis_build.h"
#include "nav/base/nav_types.h"

namespace yqind_libs {

class Logger;

inline namespace YQIND_CHASSIS_BUILD {

#ifndef YQIND_CHASSIS_DRIVER_BUILD
// The last body speed command given to the double-steering inverse transform (process-wide).
extern RobotSpeed planar_vel_;
#endif

class VelocityTransform {
public:
    // Wall clock of the one-steering pose transform: microseconds since any fixed epoch.
    using MicrosClock = std::function<std::int64_t()>;

    VelocityTransform();
    ~VelocityTransform();
    VelocityTransform(VelocityTransform const&) = default;
    VelocityTransform& operator=(VelocityTransform const&) = default;

#ifdef YQIND_CHASSIS_DRIVER_BUILD
    void initialze(int base_type, double e, double d, double r);
#else
    // Stores kind and geometry and rebuilds the mecanum matrices; the limits are left as they are.
    void initialze(int base_type, double e, double d, double r, int layout);
#endif

    // Dispatch by base_type: true after running that kind's transform; false for an unknown kind,
    // leaving the output untouched.
    bool forwardKinematicsTrans(WheelSpeed const& in, RobotSpeed& out);
    bool inverseKinematicsTrans(RobotSpeed const& in, WheelSpeed& out);
    bool forwardKinematicsTrans(WheelPose const& in, RobotPose& out);

    void forwardKinematicsTransOmni(WheelSpeed const& in, RobotSpeed& out);
    void forwardKinematicsTransOmni(WheelPose const& in, RobotPose& out);
    void inverseKinematicsTransOmni(RobotSpeed const& in, WheelSpeed& out);

    void forwardKinematicsTransDiff(WheelSpeed const& in, RobotSpeed& out) const;
    void forwardKinematicsTransDiff(WheelPose const& in, RobotPose& out) const;
    void inverseKinematicsTransDiff(RobotSpeed const& in, WheelSpeed& out) const;

    void forwardKinematicsTransOneSteering(WheelSpeed const& in, RobotSpeed& out);
    // The motion since the previous call of this transform anywhere in the process (zero on the
    // first call), from odom_speed_ and the elapsed wall-clock time; stored in odom_pose_.
    void forwardKinematicsTransOneSteering(WheelPose const& in, RobotPose& out);
    void inverseKinematicsTransOneSteering(RobotSpeed const& in, WheelSpeed& out) const;

#ifndef YQIND_CHASSIS_DRIVER_BUILD
    void forwardKinematicsTransBiasSteering(WheelSpeed const& in, RobotSpeed& out);
    // Accumulates the step into odom_pose_ and returns it.
    void forwardKinematicsTransBiasSteering(WheelPose const& in, RobotPose& out);
    void inverseKinematicsTransBiasSteering(RobotSpeed const& in, WheelSpeed& out) const;

    void forwardKinematicsTransDoubleSteering(WheelSpeed const& in, RobotSpeed& out);
    // The motion since the previous call, in the body frame of the previous call (not accumulated).
    void forwardKinematicsTransDoubleSteering(WheelPose const& in, RobotPose& out);
    // Turn-first state machine: stops the wheels, steers them to their targets, then drives.
    void inverseKineMaticsTransDoubleSteering(RobotSpeed const& in, WheelSpeed& out) const;
#endif

    // A hook for tracing the mecanum speed transforms; does nothing.
    void debugPrint(RobotSpeed const& speed, WheelSpeed const& wheels, bool forward);

    // Replaces the process-wide wall clock of the one-steering pose transform (null: system clock).
    static void setWallClock(MicrosClock clock);

#ifndef YQIND_CHASSIS_DRIVER_BUILD
    double m_e{0.5};
    double m_d{0.7};
    double m_r{0.1};
    double m_dSendLimit{0.001};
    double m_dRecvLimit{0.02};
    double m_dAngleLimit;
    int m_layout{-1};
    // Named "CONTROLLER_BASE"; the transforms write nothing through it.
    std::shared_ptr<Logger> logger;
#else
    double m_e{0.5};
    double m_d{0.7};
    double m_r{0.1};
#endif
    int base_type{1};
    RobotPose odom_pose_;
    RobotSpeed odom_speed_;
    WheelSpeed wheel_vel_;
    std::vector<std::vector<double>> m_forward_trans_matrix;
    std::vector<std::vector<double>> m_inverse_trans_matrix;

private:
    void buildMatrices();
    // Standstill outputs used when a transform produced a non-finite value.
    void holdInverse(WheelSpeed& out) const;
};

}  // namespace YQIND_CHASSIS_BUILD
}  // namespace yqind_libs
