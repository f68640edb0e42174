#pragma once
// Free functions of the odometry calibration that hold no state: the data folder, the pose files and
// scan lines of a run, the checks of a recorded series, the message output of the calibration and the
// pose composition the solvers share. Stateless; callers keep a queue still while it is read or saved.

#include <cmath>
#include <string>

#include "algo/foundation/laser_item.h"
#include "algo/foundation/utils.h"
#include "algo/localization/utils_slam.h"
#include "yqCalibration/CalibrationLog.h"
#include "yqCommon/log_level.h"

namespace calibration {
namespace odom_calibration {

// The data folder of the odometry calibration, ending in "/"; every file of a run is this text
// followed by its file name. Set once when the calibration module is loaded.
extern std::string log_path;

// One message of the odometry calibration through the calibration's one log function (CalibLog): logged
// under "calibration" with the level and echoed to standard output, errors in red, warnings in blue,
// information plain. A line sent while no "Logger" module is loaded only reaches standard output.
inline void CaliLog(common::LogLevel level, std::string const& text) {
    Echo const echo = level == common::error ? Echo::kRed : level == common::warn ? Echo::kBlue : Echo::kPlain;
    CalibLog(level, text, echo);
}

// Writes the queue as a pose file at path: one line "x y theta time" per sample, the pose relative to
// the first sample, the time in seconds since the epoch, all in scientific notation with 18 digits.
// An empty queue is reported ("轨迹为空!!!") and the file is left untouched.
void SaveData(algo::FixedQueue<algo::RobotState> const& queue, std::string const& path);

// Replaces the queue's contents with the samples of the pose file at path. False only when the file
// cannot be opened (the queue is then empty). Lines with fewer than four numbers, or with a number that
// is not finite or a time that is negative, are reported with "Error parsing line: " and skipped.
bool ReadData(algo::FixedQueue<algo::RobotState>& queue, std::string const& path);

// Parses one scan line "timestamp:<local time> scan:<x y ...>" into item (its timestamp set, the points
// appended). False, with the item unchanged, when either key is missing or the date or time cannot
// exist (month 13, second 61, ...). An odd count of values drops the last value with a log line.
bool ReadLaser(std::string const& line, algo::LaserItemPtr& item);

// The checks of a recorded series: at least two samples in strictly increasing time. Each logs its
// start, failure or pass text; poses play no part.
bool OdomDataCheck(algo::FixedQueue<algo::RobotState> const& queue);
bool PoseDataCheck(algo::FixedQueue<algo::RobotState> const& queue);

// a (+) b without angle wrapping, on the solvers' number type (double or a Ceres jet).
template <typename T>
algo::orientedpoint<T, T> AbsoluteSum(algo::orientedpoint<T, T> const& a, algo::orientedpoint<T, T> const& b) {
    using std::cos;
    using std::sin;
    T const c = cos(a.theta);
    T const s = sin(a.theta);
    return algo::orientedpoint<T, T>(a.x + c * b.x - s * b.y, a.y + s * b.x + c * b.y, a.theta + b.theta);
}

}  // namespace odom_calibration
}  // namespace calibration
