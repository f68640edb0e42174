#pragma once
// LaserOdomCheck: the robot's odometry computed from lidar scans, for a chassis that reports no wheel
// odometry (odometry kind 6). Each scan is matched by a laser odometry (LaserOdomMatcher) from a
// predicted pose: the last accepted pose turned by the IMU's yaw change and blended with two pose
// interpolators, clamped to 0.4 m. A result more than 0.4 m or 0.2 rad from the last accepted pose is a
// jump: the interpolators and the matcher restart at the prediction, which is published with zero speeds.
// Otherwise the result is accepted and published with its speeds in the robot frame (forward, left,
// turn; each of magnitude 0.05 or less becomes 0), as the wheel decoders publish them.
//
// IMU yaw history: every sample integrates its vertical turn rate (degrees per second) over the time
// since the previous one; a sample more than 50 ms after the newest entry clears the history and only
// restarts the integration. At most 200 entries (time, negated yaw).
//
// Threading: addImu on the IMU thread, onScan on the lidar threads; the state is guarded by one mutex.
// A scan that arrives while another is checked is skipped (atomic busy flag), never queued. The
// publisher runs after the mutex is released, on the scan's thread, in scan order of one thread.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "algo/foundation/utils.h"
#include "yqCommon/log_level.h"

namespace Com {
class SE2Interpolator;
}
namespace algo {
struct LaserItem;
}

namespace driver {

// The laser odometry's matcher: the calls the check makes of the navigation library's laser odometry.
class LaserOdomMatcher {
public:
    virtual ~LaserOdomMatcher() = default;
    // True when the points' direction spread exceeds `threshold` (the spread is written to `spread`).
    virtual bool scanVariaty(std::vector<algo::point<double>> const& points, double& spread, double threshold) = 0;
    // First call: starts at `predicted`. Later calls: matches the points against the previous frame from
    // `predicted`; the result becomes the current pose.
    virtual void setLaserFrame(std::vector<algo::point<double>> const& points,
                               algo::orientedpoint<double, double> const& predicted, bool variety, std::string tag) = 0;
    // Restarts at `pose` with these points.
    virtual void init(std::vector<algo::point<double>> const& points, algo::orientedpoint<double, double> const& pose,
                      algo::orientedpoint<double, double> const& pose2, std::string const& tag) = 0;
    virtual algo::orientedpoint<double, double> currentPose() const = 0;
};

class LaserOdomCheck {
public:
    using LogSink = std::function<void(common::LogLevel, std::string const&)>;
    // Publishes one odometry state ("feed_dog" then "odometry").
    using Publisher = std::function<void(algo::RobotState const&)>;

    LaserOdomCheck(std::unique_ptr<LaserOdomMatcher> matcher, Publisher publish, LogSink log,
                   std::function<std::int64_t()> wallMs);
    ~LaserOdomCheck();

    // One IMU sample: vertical turn rate in degrees per second, sample time in ms.
    void addImu(float rateDegPerSec, std::int64_t timeMs);
    // Checks one scan with the points farther than disThre and nearer than 45 m. False when it was skipped
    // (another scan is being checked) or dropped with a line (no point in range, or a stamp older than
    // the previous scan's); nothing is published then.
    bool onScan(algo::LaserItem const& scan, double disThre);

    std::size_t imuHistorySize() const;
    algo::orientedpoint<double, double> lastOdom() const;

private:
    void Log(std::string const& text) const;

    std::unique_ptr<LaserOdomMatcher> matcher_;
    Publisher publish_;
    LogSink log_;
    std::function<std::int64_t()> wall_ms_;
    std::atomic_flag busy_ = ATOMIC_FLAG_INIT;

    mutable std::mutex mutex_;
    std::deque<std::pair<std::int64_t, double>> imu_history_;  // guarded by mutex_
    double yaw_ = 0.0;                                          // guarded by mutex_
    std::int64_t last_imu_ms_ = 0;                              // guarded by mutex_
    bool imu_seen_ = false;                                     // guarded by mutex_
    algo::orientedpoint<double, double> last_odom_;             // guarded by mutex_
    std::int64_t prev_time_ = 0;                                // guarded by mutex_
    bool prev_time_set_ = false;                                // guarded by mutex_
    std::int64_t last_accept_ms_ = 0;                           // guarded by mutex_
    std::unique_ptr<Com::SE2Interpolator> scan_poses_;          // guarded by mutex_
    std::unique_ptr<Com::SE2Interpolator> accepted_poses_;      // guarded by mutex_
};

}  // namespace driver
