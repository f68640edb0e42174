#pragma once
// What every part of the lidar module shares: the degree factors (algo::kDegToRad, algo::kRadToDeg,
// whose truncated values the computed beam counts depend on), the lidar exception levels and codes,
// and the placement of a lidar-frame point in the robot frame.

#include <cmath>
#include <cstdint>

#include "algo/foundation/angle_units.h"
#include "algo/foundation/utils.h"

namespace laser {

// Levels of the bus call "exception"(code, level) that report a lidar's state.
enum LaserExcStatus : int {
    LASER_EXC_NORMAL = 0,        // works again; clears an earlier level
    LASER_EXC_TIMEOUT = 1,       // no data within the driver's time-out
    LASER_EXC_RECONNECT = 2,     // the driver is reconnecting
    LASER_EXC_SAFETY_FIELD = 3,  // the lidar reports its safety field as triggered
    LASER_EXC_DEVICE_ERROR = 4,  // the lidar reports a fault or warning
    LASER_EXC_START_FAILED = 5,  // the lidar cannot be started (no driver for its protocol, ...)
};

// Exception code of a lidar: 7 + its location (lidar 0 -> 7, lidar 1 -> 8).
inline int laserExceptionCode(int location) { return 7 + location; }

// The lidar-frame point (x, y) placed with the mounting pose (px, py, theta).
inline algo::point<double> toRobotFrame(double x, double y, algo::orientedpoint<double, double> const& pose) {
    double const c = std::cos(pose.theta);
    double const s = std::sin(pose.theta);
    return algo::point<double>(pose.x + x * c - y * s, pose.y + x * s + y * c);
}

// Paces reconnect attempts of a driver: due() is true at most once per interval, so a lidar that stays
// away is retried once a second rather than on every status check. Worker thread only.
class RetryPacer {
public:
    explicit RetryPacer(std::int64_t intervalMs = 1000) : m_interval(intervalMs) {}
    // True (and the attempt counted) when no attempt was made within the interval before `nowMs`.
    bool due(std::int64_t nowMs) {
        if (m_started && nowMs - m_last < m_interval) return false;
        m_started = true;
        m_last = nowMs;
        return true;
    }
    void reset() { m_started = false; }

private:
    std::int64_t m_interval;
    std::int64_t m_last = 0;
    bool m_started = false;
};

// Angle in degrees of a mounting location code: 1..8 give 0, 180, 90, 45, 135, -90, -45, -135; 9..16
// the same as the code minus 8; any other code 0.
double Loaction2Angle(int code);

}  // namespace laser
