/*
 * Drives along one route: callers store the newest pose, speed and scan, and cycle() turns them
 * into one speed command. These inputs are kept under m_inputs; cycle() copies them out and
 * computes without holding the lock. The path owner prepares the controller, whose command then
 * passes through the optional safety stage. setRoute() starts the drive; reaching the goal, an
 * error or stop() ends it until the next accepted route.
 */
#include "kit/nav_drive.h"

#include <boost/shared_ptr.hpp>

#include <cmath>
#include <iostream>

#include "kit/path_owner.h"
#include "kit/traj_follower.h"
#include "nav/control/motion_control_fsm.h"
#include "nav/safe/laser_safe_adjust.h"
#include "nav/safe/safe_adjust.h"

namespace testkit {

using namespace yqind_libs;

NavDrive::NavDrive(NavDriveConfig const& config, std::function<uint64_t()> clockMs)
    : m_config(config), m_clock(std::move(clockMs)) {
    // Type 0 selects the state machine, and an unknown name keeps it after a message.
    int type = 0;
    if (config.controller == "pure")
        type = 1;
    else if (config.controller == "graceful")
        type = 2;
    else if (config.controller == "pd")
        type = 3;
    else if (config.controller != "fsm")
        std::cerr << "NavDrive: unknown controller \"" << config.controller << "\", using the state machine"
                  << std::endl;
    if (type == 0)
        m_control = std::make_unique<MotionControlFSM>(std::make_shared<Logger>("NAV"));
    else
        m_control = std::make_unique<TrajFollower>(type);
    m_control->m_to_goal_mode = config.to_goal_mode;
    m_control->m_max_v = config.max_v;
    if (config.safety == "laser")
        m_safety = std::make_unique<LaserSafeAdjust>();
    else if (config.safety == "ttc")
        m_safety = std::make_unique<SafeAdjust>(boost::shared_ptr<Logger>(new Logger("NAV")));
    else if (config.safety != "none")
        std::cerr << "NavDrive: unknown safety stage \"" << config.safety << "\", none used" << std::endl;
    // Comes last because it writes the shape and stop distance into the safety stage made above.
    setShape(config.shape);
}

void NavDrive::setShape(RobotShapeRect const& shape) {
    m_config.shape = shape;
    if (!m_safety) return;
    m_safety->m_robot_shape = shape;
    m_safety->m_filter_shape = shape;
    m_safety->m_stop_dist = m_config.stop_dist;
}

// Slowing counts as stopped here; without a safety stage the answer is false.
bool NavDrive::safetyStopped() const { return m_safety && (m_safety->m_stopped || m_safety->m_slowed); }

NavDrive::~NavDrive() = default;

void NavDrive::pose(RobotState const& pose) {
    std::lock_guard<std::mutex> lock(m_inputs);
    m_pose = pose;
    m_poseMs = m_clock();
}

void NavDrive::odometry(RobotSpeed const& measured) {
    std::lock_guard<std::mutex> lock(m_inputs);
    m_measured = measured;
}

void NavDrive::scan(PointList const& points) {
    std::lock_guard<std::mutex> lock(m_inputs);
    m_scan = points;
    m_scanMs = m_clock();
}

// Only a pose is required, so true does not promise that a scan has arrived. On false both
// arguments keep their values.
bool NavDrive::latest(RobotState& pose, PointList& scan) {
    std::lock_guard<std::mutex> lock(m_inputs);
    if (m_poseMs == 0) return false;
    pose = m_pose;
    scan = m_scan;
    return true;
}

void NavDrive::located(bool on) {
    std::lock_guard<std::mutex> lock(m_inputs);
    m_located = on;
}

bool NavDrive::setRoute(RobotPath const& route, RobotState const& goal) {
    // A refused route leaves the current route, goal and phase as they were.
    if (route.size() < 2) return false;
    m_path = route;
    m_goal = goal;
    m_phase = Phase::Driving;
    return true;
}

void NavDrive::stop() { m_phase = Phase::Stopped; }

RobotSpeed NavDrive::cycle() {
    m_hold.clear();
    if (m_phase != Phase::Driving) return RobotSpeed{};
    RobotState pose;
    RobotSpeed measured;
    PointList scan;
    uint64_t poseMs = 0, scanMs = 0;
    bool located = false;
    {
        std::lock_guard<std::mutex> lock(m_inputs);
        pose = m_pose;
        measured = m_measured;
        poseMs = m_poseMs;
        scanMs = m_scanMs;
        located = m_located;
        // Copied only when a safety stage will use it; the age check below applies to the scan
        // either way.
        if (m_safety) scan = m_scan;
    }
    // Read after the copy: a pose stamped later than now would make the unsigned difference wrap
    // and look stale. With stale_ms at 500 and a pose at 1000, a cycle at 1500 passes and one at
    // 1501 holds.
    uint64_t const now = m_clock();
    if (!located) {
        m_hold = "not located";
    } else if (poseMs == 0 || now - poseMs > m_config.stale_ms) {
        m_hold = "stale pose";
    } else if (scanMs == 0 || now - scanMs > m_config.stale_ms) {
        m_hold = "stale scan";
    }
    // A hold leaves the phase at Driving, so motion resumes once the inputs are good again.
    if (!m_hold.empty()) {
        // The controller's own command hold compares against its last command: it restarts from rest.
        m_control->m_out_speed = RobotSpeed{};
        return RobotSpeed{};
    }
    if (!ownerCycle(m_path, *m_control, pose, measured, m_goal, m_config.shape)) {
        m_phase = Phase::Error;
        return RobotSpeed{};
    }
    m_control->computeControlSpeed();
    // Tested before m_error, so a cycle that sets both ends as reached.
    if (m_control->m_reached) {
        m_phase = Phase::Reached;
        return RobotSpeed{};
    }
    if (m_control->m_error != 0) {
        m_phase = Phase::Error;
        return RobotSpeed{};
    }
    RobotSpeed cmd = m_control->m_out_speed;
    if (m_safety) {
        AbstractMotionControl const& c = *m_control;
        m_safety->m_local_tar = point<double>(c.m_local_target.x, c.m_local_target.y);
        // The offset is the distance from the pose to its projection on the line through the first
        // two path points. For (0,0) to (2,0) and a pose at (1,0.3), the foot is (1,0) and the
        // offset 0.3.
        point<double> const foot =
            projectivePoint2Line(point<double>(c.m_path[0].x, c.m_path[0].y),
                                 point<double>(c.m_path[1].x, c.m_path[1].y), point<double>(pose.x, pose.y));
        double const offset = std::hypot(pose.x - foot.x, pose.y - foot.y);
        m_safety->safeSpeedAdjust(cmd, scan, measured, offset, 0);
    }
    return cmd;
}

}  // namespace testkit
