#pragma once
// A candidate pose for the localizers' relocation, as the tests of the laser 2D localizer give it.

#include "algo/foundation/robot_pose_with_cov.h"

namespace sdktest {

// The pose (x, y, theta) with the spread c on x, y and heading (-1: the localizer's own spread).
inline sdk::algo::RobotPoseWithCov candidate(double x, double y, double theta, double c = -1.0) {
    return sdk::algo::poseWithCov(x, y, theta, c);
}

}  // namespace sdktest
