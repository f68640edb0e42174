#pragma once
// The self-driven pattern of the odometry calibration: the poses of the pattern (relative to the start
// of the lidar-pose series), its size from the calibration platform and the robot's footprint, and the
// navigation task of each step (straight or curved path following, a turn in place, a straight drive
// of a single steering wheel), with the task ids the procedure counts the executor's results by.
// Stateless; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "algo/foundation/utils.h"
#include "yqCommon/stTask.h"

namespace calibration {
namespace odom_calibration {

using OdomPathPose = algo::orientedpoint<double, double>;

inline constexpr int kOdomNaviFollow = 404;    // path following to the target
inline constexpr int kOdomNaviStraight = 409;  // straight drive to the target
inline constexpr int kOdomNaviTurn = 410;      // turn in place
inline constexpr char kOdomNaviTaskPrefix[] = "OdomCalibrationMove";

// The differential-drive pattern, ten poses per loop: 2a ahead, a left turn in place, a half loop left
// through (a, b) back to the start, a turn back, the same straight, a right turn in place, a half loop
// right through (a, -b), a turn back. path is replaced; nothing for loops below 1.
void LRSemicircles(std::vector<OdomPathPose>& path, double const& forward, double const& lateral, int const& loops);
// The single-steering-wheel pattern, a round trip per loop: (2a, 0, 0) ahead, then back to the start
// (0, 0, 0) with the heading kept (b unused). path is replaced; nothing for loops below 1.
void RoundTrip(std::vector<OdomPathPose>& path, double const& forward, double const& lateral, int const& loops);

// The pattern radii for a platform and the footprint's largest extent m: (length - 2m) / 2 - 0.2 and
// (width - 2m) / 2 - 0.2, each at most 2.0; nothing when either is below 0.5 (the platform is too small).
struct OdomPatternSize {
    double forward{0.0};
    double lateral{0.0};
};
std::optional<OdomPatternSize> OdomPatternSizeFor(float platform_length, float platform_width, double extent,
                                                  double* raw_forward = nullptr, double* raw_lateral = nullptr);

// The navigation task of pattern pose index (from 0) for the step from cur to tar: command 410 when
// the step is shorter than 1 cm, else 404, with the way point's speed limit lowered on a curved step
// to max_w over the largest curvature of the planned path (within 0.01 .. 0.1 m/s); 409 for every
// step of a single steering wheel.
stTask OdomNaviTask(int index, OdomPathPose const& cur, OdomPathPose const& tar, OdomPathPose const& target,
                    bool single_wheel);
// The time a navigation task of the step from cur to tar is given (ms): twice its nominal time plus
// slack_s. Nominal: the turn over the way point's max_w for 410; the distance over its max_vel for a
// straight step, a half circle over the chord (pi / 2 times the distance) for a curved one.
std::uint64_t OdomNaviTaskLimitMs(stTask const& task, OdomPathPose const& cur, OdomPathPose const& tar, double slack_s);
// The cancel task of a drive of n poses.
stTask OdomNaviCancelTask(std::size_t n);
// True when a result (command, task id) is one of the drive's tasks.
bool OdomNaviResultCounts(int command, std::string const& task_id);

}  // namespace odom_calibration
}  // namespace calibration
