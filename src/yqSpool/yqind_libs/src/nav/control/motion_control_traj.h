#pragma once
// MotionControlTraj: the trajectory path follower. In Normal it steers by one of three laws (1 pure
// pursuit, 2 graceful law, 3 heading PD, other values: no turn) toward a look-ahead pose 1 to 1.5 m
// along the path and plans the linear speed from the bend 2.5 m ahead and the distance to the final
// target; in Spin it stops and turns on the spot toward a target behind it; in Reach it creeps onto the
// target. Each Normal cycle also predicts 30 steps of the graceful law at 0.6 m/s and reports in
// m_traj_safe whether they stay on free cells of m_travel_map (reported only, the command is unchanged).
//
// States (m_motion_state): 0 Normal (the start), 1 Spin, 2 Reach (entered at d < 0.5 in goal mode 1,
// left when the target moves or d > 0.8; m_reached stays set until the owner clears it).
//
// Abstract: resetMotionControl() is left to the class that uses it.
//
// Threading: none; one owner thread.

#include "nav/control/abstract_motion_control.h"

namespace yqind_libs {

class MotionControlTraj : public AbstractMotionControl {
public:
    enum State { Normal = 0, Spin = 1, Reach = 2 };

    explicit MotionControlTraj(int control_type);
    ~MotionControlTraj() override;

    void computeControlSpeed() override;
    void checkStateChange() override;
    void doAction(RobotSpeed& speed) override;

    void trajControl(RobotSpeed& speed);
    void turnAround(RobotSpeed& speed);
    void reachControl(RobotSpeed& speed);

    // Steering laws: each writes only speed.w. With the look-ahead or goal position on the robot
    // (closer than 1e-9 m) the turn is 0 rather than a division by zero.
    void purePursuit(orientedpoint<double, double> const& cur, orientedpoint<double, double> const& look,
                     RobotSpeed& speed);
    void graceful(orientedpoint<double, double> const& cur, orientedpoint<double, double> const& goal,
                  RobotSpeed& speed);
    void PD(orientedpoint<double, double> const& cur, orientedpoint<double, double> const& look, double angle,
            RobotSpeed& speed);
    // Linear speed from the direction of `look` and the distance to m_final_target; never negative,
    // also for m_max_v below 0.0125 m/s where the turn bound would cross zero.
    void planLineVel(double& v, orientedpoint<double, double> const& cur, orientedpoint<double, double> const& look);
    // 30 steps of the graceful law at 0.6 m/s from start along path, checked on m_travel_map. False for
    // fewer than two path states or no travel map. Does not change speed.
    bool predictTrajSafe(RobotState const& start, std::vector<RobotState> const& path, RobotSpeed& speed);
    // Re-anchors the path's start at the robot (navPathUpdate).
    void fixedPathUpdate(RobotState const& state, std::vector<RobotState>& path);

    int m_control_type;

private:
    // Look-ahead distance for a lateral offset: 1.5 m on the path down to 1 m at 0.1 m off it.
    static double lookaheadDist(std::vector<RobotState> const& path, RobotState const& at);
};

}  // namespace yqind_libs
