#pragma once
// MotionControlFSM: the state-machine path follower. Every cycle it takes the target into the robot
// frame, checks its transitions (at most one per cycle, or the forced state), runs the current state's
// action, smooths the command (1 m/s^2, 200 deg/s^2), enforces the minimum turning radius and holds
// the command while the robot lags more than 0.1 m/s behind it.
//
// States (m_motion_state): 0 MOTION_REACHED (final positioning), 1 MOTION_NEAR (slow approach),
// 2 MOTION_COARSEREACH (creep forward), 3 MOTION_COARSEREACH_X (creep onto the final x, both ways),
// 4 MOTION_TURN_BACK (stop, turn on the spot), 5 MOTION_NORMAL (path following, the start).
// m_to_goal_mode picks the approach: 0 and 2 through MOTION_NEAR, 1 and 3 through MOTION_COARSEREACH,
// 4 through MOTION_COARSEREACH_X (both coarse states only on a two-state path, without
// m_skip_coarse_reach); other modes never leave path following by distance. The coarse and reached
// states have no exit of their own: m_reached stays set and the owner acts.
//
// Threading: none; one owner thread.

#include <memory>

#include "nav/control/abstract_motion_control.h"

namespace yqind_libs {

enum MotionStateFsm {
    MOTION_REACHED = 0,
    MOTION_NEAR = 1,
    MOTION_COARSEREACH = 2,
    MOTION_COARSEREACH_X = 3,
    MOTION_TURN_BACK = 4,
    MOTION_NORMAL = 5,
};

class MotionControlFSM : public AbstractMotionControl {
public:
    explicit MotionControlFSM(std::shared_ptr<Logger> logger);
    ~MotionControlFSM() override;

    // Coarse states leave to MOTION_NORMAL (car-like) or MOTION_TURN_BACK (spin); others to MOTION_NORMAL.
    void resetMotionControl() override;
    void computeControlSpeed() override;
    void checkStateChange() override;
    // Transitions, then the current state's action on speed.vx and speed.w (vy untouched).
    void doAction(RobotSpeed& speed) override;

    double smoothV(double v, double delta) const;
    double smoothW(double w, double delta) const;
    void smoothSpeedAdjuct(RobotSpeed& speed) const;
    // Raises |w| to |v| / m_min_radius where the arc would be tighter than the minimum radius (one
    // console line); a zero command there in states 0-3 sets m_reached.
    void checkMinRadius(double& v, double& w);
    void printMotionInfo(double v, double w) const;

    void actionNormal(double& v, double& w);
    void actionTurnBack(double& v, double& w);
    void actionNear(double& v, double& w) const;
    void actionCoarseReach(double& v, double& w);
    void actionCoarseReach_X(double& v, double& w);
    void actionReach(double& v, double& w);
    void actionSimpleReach(double& v, double& w);

    int m_force_state{-1};  // entered at the next checkStateChange; -1 none
    bool m_skip_coarse_reach{false};
    bool m_short_last_segment{false};
    bool m_local_turn_mode{false};
    bool m_change_mode{false};

private:
    // Distance from the robot to its foot on the line of the path's first two states.
    double lateralOffset() const;
    // The approach rules shared by MOTION_NORMAL and MOTION_TURN_BACK; true when a state was entered.
    bool applyApproachRules(double d);
    int leaveState() const;
};

}  // namespace yqind_libs
