// Odometry synchronisation: the motion between two moments from the buffered robot states.
#include "nav/motion_sync.h"

#include <cmath>
#include <sstream>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "basic/logger.h"
#include "basic/utils.h"

namespace yqind_libs {

namespace {

// Longest interval (ms) over which the mean speed of two samples stands for the motion.
constexpr float kMotionSyncMaxIntervalMs = 250.0f;

void motionSyncWarn(std::string const& text) { coutWarn(getCurTimeStr(false), text); }

}  // namespace

bool computeMotionFromSync(DataSynchronizer<RobotState> const& sync, boost::posix_time::ptime const& t1,
                           boost::posix_time::ptime const& t2, RobotSpeed& speed, OrientedPoint& move,
                           OrientedPoint& motion) {
    RobotState s1, s2;
    boost::posix_time::ptime stamp1, stamp2;
    bool const found1 = sync.findNearest(t1, s1, stamp1);
    bool const found2 = sync.findNearest(t2, s2, stamp2);

    if (!found1 || !found2) {
        // A motion worked out from a zero state would be a made-up jump of the whole pose.
        move = OrientedPoint(0.0, 0.0, 0.0);
        std::ostringstream text;
        if (t1.is_special() || t2.is_special()) {
            text << "Motion synchronization needs two ordinary times, got " << t1 << " and " << t2;
        } else {
            text << "Motion synchronization found no odometry sample within 2147 s of "
                 << (found1 ? boost::posix_time::to_simple_string(t2) : boost::posix_time::to_simple_string(t1)) << " ("
                 << sync.size() << " samples held)";
        }
        motionSyncWarn(text.str());
        return false;
    }

    double const dx = s2.x - s1.x, dy = s2.y - s1.y;
    double const c = std::cos(s1.theta), s = std::sin(s1.theta);
    move = OrientedPoint(dx * c + dy * s, -dx * s + dy * c,
                         std::atan2(std::sin(s2.theta - s1.theta), std::cos(s2.theta - s1.theta)));

    // The interval in single precision, as the odometry check has always compared it.
    float const interval_ms = static_cast<float>((t2 - t1).total_microseconds()) / 1000.0f;
    if (interval_ms > kMotionSyncMaxIntervalMs) {
        std::ostringstream text;
        text << "Motion synchronization time interval:" << interval_ms << " ms, big than 250ms";
        motionSyncWarn(text.str());
        return false;
    }

    RobotSpeed mean;
    mean.vx = (s1.vx + s2.vx) / 2.0;
    mean.vy = 0.0;
    mean.w = (s1.w + s2.w) / 2.0;
    motion = mul(mean, static_cast<double>(interval_ms) * 0.001);
    speed.vx = s2.vx;
    speed.vy = s2.vy;
    speed.w = s2.w;
    return true;
}

}  // namespace yqind_libs
