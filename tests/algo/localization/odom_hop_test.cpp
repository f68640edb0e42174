// The localization module's odometry-hop test: thresholds by distance, angle and interval, speed caps,
// and stamps that repeat or go backwards.
#include <cmath>

#include <gtest/gtest.h>

#include "algo/localization/odom_hop.h"
#include "loc_test_units.h"

namespace {

using loctest::kDeg;

algo::RobotState state(double x, double y, double theta, uint64_t ms, double v = 0.0, double w = 0.0) {
    algo::RobotState s(algo::orientedpoint<double, double>(x, y, theta), algo::RobotSpeed(v, v, w), ms);
    return s;
}

TEST(OdomHop, DecidesByDistanceAngleAndInterval) {
    struct Case {
        char const* label;
        algo::RobotState prev;
        algo::RobotState cur;
        bool hop;
        bool stampsRun;  // the stream's stamps advanced at its previous step
    };
    Case const cases[] = {
        {"0.15 m in 3 deg within 0.05 s", state(0, 0, 0, 1000), state(0.15, 0, 3 * kDeg, 1050), false, true},
        {"0.15 m in 3 deg after 5 s", state(0, 0, 0, 1000), state(0.15, 0, 3 * kDeg, 6000), false, true},
        {"0.6 m and 25 deg within 0.1 s", state(0, 0, 0, 1000), state(0.6, 0, 25 * kDeg, 1100), true, true},
        {"0.6 m and 25 deg in 0.5 s", state(0, 0, 0, 1000), state(0.6, 0, 25 * kDeg, 1500), false, true},
        {"0.6 m straight within 0.1 s", state(0, 0, 0, 1000), state(0.6, 0, 0, 1100), false, true},
        {"2 s at 0.5 m/s, 1.19 m", state(0, 0, 0, 1000, 0.5), state(1.19, 0, 0, 3000, 0.5), false, true},
        {"2 s at 0.5 m/s, 1.21 m", state(0, 0, 0, 1000, 0.5), state(1.21, 0, 0, 3000, 0.5), true, true},
        {"2 s at 0.5 m/s, 1.21 m sideways", state(0, 0, 0, 1000, 0.5), state(0, 1.21, 0, 3000, 0.5), true, true},
        {"10 m/s capped at 2.5: 5.3 m in 2 s", state(0, 0, 0, 1000, 10.0), state(5.3, 0, 0, 3000, 10.0), true, true},
        {"10 m/s capped at 2.5: 5.1 m in 2 s", state(0, 0, 0, 1000, 10.0), state(5.1, 0, 0, 3000, 10.0), false, true},
        {"3 rad/s capped at 100 deg/s: 2.9 rad in 1.5 s", state(0, 0, 0, 1000, 0, 3.0), state(0, 0, 2.9, 2500, 0, 3.0),
         true, true},
        {"1.0 rad/s: 1.3 rad in 1.5 s", state(0, 0, 0, 1000, 0, 1.0), state(0, 0, 1.3, 2500, 0, 1.0), false, true},
        // An equal or backwards stamp of a stream whose stamps run means no time passed: the step is judged
        // as an instant, never as a wrapped interval.
        {"equal stamp, 0.6 m and 25 deg", state(0, 0, 0, 5000), state(0.6, 0, 25 * kDeg, 5000), true, true},
        {"equal stamp, 1.8 m and 40 deg", state(0, 0, 0, 5000, 0.5), state(1.8, 0.3, 40 * kDeg, 5000, 0.5), true, true},
        {"equal stamp, 0.6 m straight", state(0, 0, 0, 5000), state(0.6, 0, 0, 5000), false, true},
        {"backwards stamp, 0.6 m and 25 deg", state(0, 0, 0, 5000), state(0.6, 0, 25 * kDeg, 4000), true, true},
        {"backwards stamp, 30 m straight", state(0, 0, 0, 5000, 0.5), state(30, 0, 0, 4000, 0.5), false, true},
        {"backwards stamp, 0.1 m", state(0, 0, 0, 5000), state(0.1, 0, 0, 4000), false, true},
        {"1 ms later, 0.6 m and 25 deg", state(0, 0, 0, 5000), state(0.6, 0, 25 * kDeg, 5001), true, true},
        // Stamps that stand still carry no time information: no step of such a stream is a hop by its
        // stamps, while a stamp that advances is judged as ever.
        {"standing stamps, 0.6 m and 25 deg", state(0, 0, 0, 5000), state(0.6, 0, 25 * kDeg, 5000), false, false},
        {"standing stamps, backwards, 1.8 m and 40 deg", state(0, 0, 0, 5000), state(1.8, 0.3, 40 * kDeg, 4000), false,
         false},
        {"standing stamps, then 1 ms later, 0.6 m and 25 deg", state(0, 0, 0, 5000), state(0.6, 0, 25 * kDeg, 5001),
         true, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        algo::orientedpoint<double, double> motion(9, 9, 9);
        EXPECT_EQ(algo::judgeOdomHop(c.prev, c.cur, motion, c.stampsRun), c.hop);
        if (c.stampsRun) {
            EXPECT_EQ(algo::judgeOdomHop(c.prev, c.cur, motion), c.hop) << "the default: stamps run";
        }
    }
}

TEST(OdomHop, WritesTheMotionInThePreviousFrame) {
    algo::orientedpoint<double, double> motion;
    algo::judgeOdomHop(state(1, 2, M_PI / 2, 0), state(1, 3, M_PI, 100), motion);
    EXPECT_NEAR(motion.x, 1.0, 1e-12);
    EXPECT_NEAR(motion.y, 0.0, 1e-12);
    EXPECT_NEAR(motion.theta, M_PI / 2, 1e-12);
}

}  // namespace
