#pragma once
// Shared helpers of the odometry calibration tests: the log recorder as "Logger" on the real bus (loaded
// once for the executable), a search of the recorded lines, and queue builders.

#include <cstdint>
#include <string>
#include <vector>

#include "kit/log_recorder.h"
#include "yqCalibration/odom_calibration/base/base_function.h"

namespace odomcalitest {

// True when a line of the category "calibration" at the level contains the text.
bool logged(int level, std::string const& text);
// The recorded lines of the category "calibration", oldest first.
std::vector<testkit::LogLine> calibrationLines();

// A queue of the given capacity with one state per (x, y, theta, stamp).
struct StateSpec {
    double x;
    double y;
    double theta;
    uint64_t stamp_ms;
};
algo::FixedQueue<algo::RobotState> makeQueue(std::vector<StateSpec> const& states, int capacity = 10000);

}  // namespace odomcalitest
