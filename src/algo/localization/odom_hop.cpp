#include "algo/localization/odom_hop.h"

#include <algorithm>
#include <cmath>

namespace algo {

namespace {
constexpr double kMaxLinearSpeed = 2.5;
constexpr double kMaxAngularSpeed = 1.7453292519943;
}  // namespace

bool judgeOdomHop(RobotState const& prev, RobotState const& cur, orientedpoint<double, double>& motion,
                  bool stampsRun) {
    orientedpoint<double, double> const p(prev.x, prev.y, prev.theta);
    orientedpoint<double, double> const c(cur.x, cur.y, cur.theta);
    motion = absoluteDifference(c, p);
    double const d = std::hypot(motion.x, motion.y);
    double const a = std::fabs(motion.theta);
    if (d < 0.2 && a < kHopMotionAngleThres) return false;
    // An equal or older stamp from a stream whose stamps run means no time passed (re-sent or out-of-order
    // odometry): a large step in no time is a hop, never the half a billion years of an unsigned
    // difference. From a stream whose stamps stand still it says nothing about time: reading it as an
    // instant would zero every real motion and restart the laser odometry at every frame.
    if (cur.timestamp <= prev.timestamp && !stampsRun) return false;
    double const dt =
        cur.timestamp > prev.timestamp ? static_cast<double>(cur.timestamp - prev.timestamp) / 1000.0 : 0.0;
    if (dt < 0.2) return d > 0.5 && a > kHopMaxMotionAngleOdom;
    if (dt <= 1.0) return false;
    double const vx = std::min(kMaxLinearSpeed, std::max(std::fabs(prev.vx), std::fabs(cur.vx)));
    double const vy = std::min(kMaxLinearSpeed, std::max(std::fabs(prev.vy), std::fabs(cur.vy)));
    double const w = std::min(kMaxAngularSpeed, std::max(std::fabs(prev.w), std::fabs(cur.w)));
    return std::fabs(motion.x) > dt * vx + 0.2 || std::fabs(motion.y) > dt * vy + 0.2 ||
           a > dt * w + kHopMotionAngleThres;
}

}  // namespace algo
