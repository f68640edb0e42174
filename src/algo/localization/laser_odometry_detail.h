#pragma once
// Small helpers shared by the laser odometry's source files; not part of its interface.
#include <chrono>
#include <sstream>
#include <string>

#include "algo/foundation/angle_units.h"
#include "algo/foundation/utils.h"

YQ_ALGO_BEGIN

namespace lodom_detail {

using Clock = std::chrono::steady_clock;

// Whole milliseconds since t0.
inline double msSince(Clock::time_point t0) {
    return static_cast<double>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count() / 1000);
}

// x, y, theta, vx, vy, w separated by single blanks.
inline std::string stateText(RobotState const& s) {
    std::ostringstream os;
    os << s.x << " " << s.y << " " << s.theta << " " << s.vx << " " << s.vy << " " << s.w;
    return os.str();
}

}  // namespace lodom_detail

YQ_ALGO_END
