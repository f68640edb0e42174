#pragma once
// The laser odometry check's default matcher: the navigation library's laser odometry in its driver
// profile (0.1 m local map, ten-frame point window, the driver's stage rules) and its scan-variety test.
// A kind-6 chassis gets its odometry from this matcher unless the module's options name another one.
//
// Threading: one matcher per check; the check calls it under its own mutex, one scan at a time.

#include <memory>

#include "yqDriver/LaserOdomCheck.h"

namespace driver {

// A new matcher over a fresh laser odometry named "LODOM", not yet initialised: its first setLaserFrame
// starts it at the predicted pose.
std::unique_ptr<LaserOdomMatcher> makeLaserOdometryMatcher();

}  // namespace driver
