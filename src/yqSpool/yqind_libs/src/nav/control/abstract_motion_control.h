#pragma once
// AbstractMotionControl: the common base of the path-following motion controllers. Once per control
// period the owner writes the robot's pose and speed, the targets and the path into the public members,
// calls computeControlSpeed() and sends m_out_speed to the chassis. Two controllers live on it:
// MotionControlFSM (a six-state machine) and MotionControlTraj (pure pursuit, graceful law or heading PD).
//
// Conventions of every controller: metres, m/s, radians, rad/s, positive turns to the left. The local
// target is m_cur_target in the robot frame; d and alpha are its distance and direction, v_cur and
// w_cur the vx and w of m_cur_speed, dt = m_period.
//
// A path of fewer than two states is refused by every controller with a zero command and one console
// line (the controllers read the first two and last two states).
//
// Threading: none inside; one owner thread writes the inputs and runs the cycle.

#include <memory>
#include <stdexcept>
#include <vector>

#include "basic/logger.h"
#include "nav/base/nav_types.h"

namespace yqind_libs {

class TravelMap;

// The bounding rule of the controllers: x unchanged when lo > hi (crossed bounds pass the value
// through), else x brought into [lo, hi].
inline double limit(double x, double lo, double hi) {
    if (lo > hi) return x;
    return x < lo ? lo : (x > hi ? hi : x);
}

// `count` elements of v from `start`; count -1 takes the rest, 0 nothing. Any other negative count
// throws std::length_error("vector::_M_range_insert"). The caller keeps the range within v.
template <typename T>
std::vector<T> subvec(std::vector<T> const& v, int start, int count) {
    if (count == -1) return std::vector<T>(v.begin() + start, v.end());
    if (count < 0) throw std::length_error("vector::_M_range_insert");
    return std::vector<T>(v.begin() + start, v.begin() + start + count);
}

class AbstractMotionControl {
public:
    AbstractMotionControl() : m_logger(std::make_shared<Logger>("NAV")) {}
    virtual ~AbstractMotionControl() = default;

    virtual void resetMotionControl() = 0;
    // One control cycle; the command is m_out_speed.
    virtual void computeControlSpeed() = 0;
    virtual void checkStateChange() = 0;
    virtual void doAction(RobotSpeed& speed) = 0;

    RobotSpeed m_out_speed;                        // output: the command of the last cycle
    RobotSpeed m_cur_speed;                        // input: measured speed (v_cur, w_cur)
    RobotState m_robot_state;                      // input: pose and measured speed
    RobotState m_cur_target;                       // input: the target driven to
    RobotState m_final_target;                     // input: the end of the route
    orientedpoint<double, double> m_local_target;  // m_cur_target in the robot frame, every cycle
    bool m_new_target{false};                      // owner's flag: the target changed
    std::vector<RobotState> m_path;                // input: first state at the robot
    int m_motion_state{0};
    int m_to_goal_mode{1};
    bool m_reached{false};  // set by the controller, cleared by the owner
    double m_period{0.1};
    double m_min_radius{0.0};  // not above 1e-8: the robot turns on the spot
    double m_max_v{0.8};
    double m_max_acc{0.2};
    double m_max_w{deg2rad(80.0)};
    double m_min_v{0.3};
    std::shared_ptr<Logger> m_logger;
    TravelMap* m_travel_map{nullptr};  // borrowed
    bool m_traj_safe{false};
    int m_error{0};
    bool m_no_head{false};  // drive tail first

protected:
    // m_local_target from the robot pose and m_cur_target.
    void updateLocalTarget();
    // True (with m_out_speed zeroed and one console line per run of short paths) when m_path holds
    // fewer than two states; the controllers then skip their cycle.
    bool refuseShortPath();

private:
    bool m_short_path_reported{false};
};

}  // namespace yqind_libs
