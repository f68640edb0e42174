#pragma once
// Process-wide values of the chassis transforms (one chassis per process). Internal to the chassis
// files; tests reach resetChassisState() to start each case from a fresh process state.

#include <cstdint>
#include <set>
#include <string>

#include "chassis/chassis_build.h"
#include "nav/base/nav_types.h"

namespace yqind_libs {
inline namespace YQIND_CHASSIS_BUILD {

namespace chassis_detail {

struct ChassisState {
    // One-steering pose transform.
    bool haveOdomTime{false};
    std::int64_t prev_odom_time{0};
    // Bias-steering pose transform.
    bool haveRollingDist{false};
    double prev_rolling_wheel_dist{0.0};
    // Double-steering inverse transform.
    WheelSpeed prev_wheel_out;
    bool prev_stop_vel{false};
    int m_preState{0};
    double save_w1{0.0}, save_w2{0.0};
    double save_wheel_theta1{0.0}, save_wheel_theta2{0.0};
    int steer_turn_time{0};
    // Double-steering pose transform.
    bool haveWheelPose{false};
    WheelPose prev_wheel_pose;
    double const_theta{0.0};
    RobotPose center_pose1, center_pose2;
    // Causes of non-finite output already reported on the console.
    std::set<std::string> reportedCauses;
};

ChassisState& state();
void resetChassisState();
// Writes one red console line for `cause` the first time it is seen in the process.
void reportNonFiniteOnce(std::string const& cause);

}  // namespace chassis_detail
}  // namespace YQIND_CHASSIS_BUILD
}  // namespace yqind_libs
