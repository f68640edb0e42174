#pragma once
// The trajectory controller as tests and the drive harness use it: MotionControlTraj leaves its reset
// to the class that uses it; here a reset returns to path following (Normal).

#include "nav/control/motion_control_traj.h"

namespace testkit {

class TrajFollower : public yqind_libs::MotionControlTraj {
public:
    explicit TrajFollower(int control_type) : yqind_libs::MotionControlTraj(control_type) {}
    void resetMotionControl() override { m_motion_state = Normal; }
};

}  // namespace testkit
