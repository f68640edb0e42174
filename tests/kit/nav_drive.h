#pragma once
// NavDrive: the core of the test-only drive harness module (NavDriveModule.cpp). It follows a planned
// route with one of the path followers, one cycle per 100 ms, under the owner rules of path_owner.h,
// and answers each cycle with the speed to send.
//
// A safety stage may stand between the follower and the command: "laser" (LaserSafeAdjust, stop
// distance `stop_dist`) or "ttc" (SafeAdjust, time to collision), fed the latest scan, the footprint
// (setShape), the current target in the robot frame, the distance from the path and mode 0; "none"
// sends the follower's command as it is. The stale-sensor stop stays in front of it: an adjuster reads
// an empty or old scan as a free road.
//
// Phases: Waiting (no route yet, or not localized) -> Driving (after setRoute) -> Reached (the
// controller reported reached) or Error (the controller's error flag) -> Stopped (stop()). Outside
// Driving, and while Driving whenever the last pose or the last scan is older than 300 ms (a silent
// sensor or lost localization), the command is zero: the last speed never stands.
//
// Threading: the inputs (pose, odometry, scan, localized flag) come from bus threads and are stored
// under one mutex; cycle(), setRoute() and stop() run on the module's timer thread and take the same
// mutex only to copy the inputs. Time comes from the injected clock (ms).

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "nav/base/nav_types.h"
#include "nav/base/robot_shape.h"

namespace yqind_libs {
class AbstractMotionControl;
template <typename PointListT>
class AbstractSafeAdjust;
}  // namespace yqind_libs

namespace testkit {

struct NavDriveConfig {
    // "fsm" (state machine), "pure", "graceful" or "pd" (trajectory controller laws 1 to 3).
    std::string controller{"fsm"};
    int to_goal_mode{0};
    double max_v{0.8};
    yqind_libs::RobotShapeRect shape;  // the owner rules and the safety stage use it (setShape)
    uint64_t stale_ms{300};
    std::string safety{"none"};  // "none", "laser" or "ttc"
    double stop_dist{0.4};       // the laser adjuster's stop distance beyond the front
};

class NavDrive {
public:
    enum class Phase { Waiting, Driving, Reached, Error, Stopped };

    // An unknown controller name falls back to the state machine with a line on standard error.
    NavDrive(NavDriveConfig const& config, std::function<uint64_t()> clockMs);
    ~NavDrive();

    void pose(yqind_libs::RobotState const& pose);
    void odometry(yqind_libs::RobotSpeed const& measured);
    void scan(yqind_libs::PointList const& points);
    void located(bool on);
    // The latest pose and scan (robot frame); false while no pose has come.
    bool latest(yqind_libs::RobotState& pose, yqind_libs::PointList& scan);
    // The footprint for the owner rules and the safety stage (the robot's "get::shape").
    void setShape(yqind_libs::RobotShapeRect const& shape);

    // Starts driving `route` (first state at the robot, last at the goal) to `goal`. False, and still
    // waiting, for fewer than two states.
    bool setRoute(yqind_libs::RobotPath const& route, yqind_libs::RobotState const& goal);
    // One control cycle: the command to send now.
    yqind_libs::RobotSpeed cycle();
    void stop();

    Phase phase() const { return m_phase; }
    // Why the last cycle commanded zero while driving ("stale pose", "stale scan", "not located"), or
    // empty.
    std::string const& holdReason() const { return m_hold; }
    yqind_libs::AbstractMotionControl const& controller() const { return *m_control; }
    // Whether the safety stage stopped or slowed the last command.
    bool safetyStopped() const;

private:
    NavDriveConfig m_config;  // shape replaced by setShape (timer thread)
    std::function<uint64_t()> const m_clock;
    std::unique_ptr<yqind_libs::AbstractMotionControl> m_control;                     // timer thread
    std::unique_ptr<yqind_libs::AbstractSafeAdjust<yqind_libs::PointList>> m_safety;  // timer thread; null: none

    std::mutex m_inputs;  // guards the five inputs below
    yqind_libs::RobotState m_pose;
    uint64_t m_poseMs{0};  // 0: none yet
    yqind_libs::RobotSpeed m_measured;
    uint64_t m_scanMs{0};
    yqind_libs::PointList m_scan;
    bool m_located{false};

    yqind_libs::RobotPath m_path;  // timer thread
    yqind_libs::RobotState m_goal;
    Phase m_phase{Phase::Waiting};
    std::string m_hold;
};

}  // namespace testkit
