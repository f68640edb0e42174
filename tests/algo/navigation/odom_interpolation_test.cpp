// Odometry interpolation in time and the state moved to a time by odometry.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "algo/navigation/nav_utils.h"

namespace {

using OdomQueue = algo::DataSynchronizer<algo::RobotState>;

// The marks locationType 7 and blind_mode true differ from the 0 and false that an interpolated
// state carries, so a test can tell a stored sample from a computed one.
algo::RobotState odomSample(double x, double y, double theta, double vx, double w, uint64_t stamp) {
    algo::RobotState s(algo::orientedpoint<double, double>(x, y, theta), algo::RobotSpeed(vx, 0.0, w), stamp);
    s.locationType = 7;
    s.blind_mode = true;
    return s;
}

// Samples go in as listed; the tests list them oldest first, so the last one is the newest
// odometry.
OdomQueue queueOf(std::vector<algo::RobotState> const& samples) {
    OdomQueue q(100);
    for (auto const& s : samples) q.push(s);
    return q;
}

TEST(OdomInterpolation, EmptyQueueGivesZeroStateAndLeavesTheStateAlone) {
    OdomQueue const empty(10);
    algo::RobotState const zero = algo::odometer_interpolation(1234, empty);
    EXPECT_EQ(zero.x, 0.0);
    EXPECT_EQ(zero.theta, 0.0);
    EXPECT_EQ(zero.timestamp, 0u);

    // With no odometry the state keeps its own stamp 5000, not the 6000 asked for, and its own vx
    // 0.4, not the 1.0 handed in.
    algo::RobotState const state = odomSample(1.0, 2.0, 0.3, 0.4, 0.1, 5000);
    algo::RobotState const same = algo::calc_state(state, algo::RobotSpeed(1.0, 0.0, 0.0), empty, 6000);
    EXPECT_EQ(same.x, state.x);
    EXPECT_EQ(same.y, state.y);
    EXPECT_EQ(same.theta, state.theta);
    EXPECT_EQ(same.timestamp, 5000u);
    EXPECT_EQ(same.vx, 0.4);
}

TEST(OdomInterpolation, StoredTimeReturnsThatSample) {
    OdomQueue const q = queueOf({odomSample(0, 0, 0, 0.5, 0, 1000), odomSample(0.5, 0.1, 0.2, 0.6, 0.3, 2000),
                                 odomSample(1.0, 0.3, 0.4, 0.7, 0.2, 3000)});
    for (uint64_t t : {1000u, 2000u, 3000u}) {
        SCOPED_TRACE(t);
        algo::RobotState const s = algo::odometer_interpolation(t, q);
        // The stamps are 1000 ms apart from 1000 on, so t = 2000 gives index 1.
        algo::RobotState const& stored = q.samples()[(t - 1000) / 1000].second;
        EXPECT_EQ(s.x, stored.x);
        EXPECT_EQ(s.theta, stored.theta);
        EXPECT_EQ(s.vx, stored.vx);
        EXPECT_EQ(s.locationType, 7);  // copied, not made up
    }
}

TEST(OdomInterpolation, RunsBackwardsBeforeAndForwardsAfter) {
    struct Case {
        char const* label;
        uint64_t t;
        double x, y, theta;
    };
    // Straight at 0.5 m/s along +x from (1, 0) at 1000 ms to (1.5, 0) at 2000 ms; the newest sample
    // turns at 0.2 rad/s.
    OdomQueue const q = queueOf({odomSample(1.0, 0, 0, 0.5, 0.0, 1000), odomSample(1.5, 0, 0, 0.5, 0.2, 2000)});
    // Turning radius of the newest sample, 2.5 m. After 1 s the heading is 0.2 rad, which puts the
    // robot at about x = 1.997, y = 0.050.
    double const r = 0.5 / 0.2;
    // Before the oldest sample, 0.4 s at 0.5 m/s is 0.2 m, taken back from x = 1.0 to 0.8.
    std::vector<Case> const cases = {
        {"0.4 s before the oldest", 600, 0.8, 0.0, 0.0},
        {"halfway", 1500, 1.25, 0.0, 0.0},
        {"1 s after the newest, on its arc", 3000, 1.5 + r * std::sin(0.2), r * (1 - std::cos(0.2)), 0.2},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        algo::RobotState const s = algo::odometer_interpolation(c.t, q);
        EXPECT_NEAR(s.x, c.x, 1e-12);
        EXPECT_NEAR(s.y, c.y, 1e-12);
        EXPECT_NEAR(s.theta, c.theta, 1e-12);
        EXPECT_EQ(s.timestamp, c.t);
        // Even halfway between two marked samples the marks are not carried over.
        EXPECT_EQ(s.locationType, 0);
        EXPECT_FALSE(s.blind_mode);
    }
    // Backwards from the oldest runs its speeds negated.
    EXPECT_DOUBLE_EQ(algo::odometer_interpolation(600, q).vx, -0.5);
}

TEST(OdomInterpolation, ArcBetweenTwoSamplesStaysOnTheArc) {
    // A left circle of radius 1.5 m at 0.6 rad/s: the interpolated poses lie on it.
    double const radius = 1.5;
    double const w = 0.6;
    // The pose at t on the circle, which leaves the origin at 1000 ms; t = 1400 gives 0.24 rad.
    // The subtraction is unsigned, so t must not be below 1000.
    auto onArc = [&](uint64_t t) {
        double const a = w * (t - 1000) / 1000.0;
        return odomSample(radius * std::sin(a), radius * (1 - std::cos(a)), a, radius * w, w, t);
    };
    // Two samples 0.8 s and 0.48 rad apart. A straight line between them would cut up to 4 cm
    // inside the circle and miss the 1e-9 tolerance.
    OdomQueue const q = queueOf({onArc(1000), onArc(1800)});
    for (uint64_t t : {1100u, 1400u, 1799u}) {
        SCOPED_TRACE(t);
        algo::RobotState const s = algo::odometer_interpolation(t, q);
        algo::RobotState const truth = onArc(t);
        EXPECT_NEAR(s.x, truth.x, 1e-9);
        EXPECT_NEAR(s.y, truth.y, 1e-9);
        EXPECT_NEAR(s.theta, truth.theta, 1e-9);
        EXPECT_NEAR(s.vx, radius * w, 1e-9);
        EXPECT_NEAR(s.w, w, 1e-9);
    }
}

TEST(OdomInterpolation, CalcStateMovesTheStateByOdometry) {
    OdomQueue const q = queueOf({odomSample(0, 0, 0, 1.0, 0.0, 1000), odomSample(1.0, 0, 0, 1.0, 0.0, 2000)});
    // A state in another frame (turned by 90 degrees) at 1200 ms, moved to 1700 ms: 0.5 m along its heading.
    algo::RobotState state = odomSample(10.0, 20.0, M_PI / 2, 0.0, 0.0, 1200);
    // Type 3 instead of the samples' 7 shows that the result takes it from the state and not from
    // the odometry.
    state.locationType = 3;
    // Odometry goes from x = 0.2 at 1200 ms to 0.7 at 1700 ms. Those 0.5 m forward are laid along
    // the state's own heading, +y, so y grows from 20 to 20.5.
    algo::RobotState const moved = algo::calc_state(state, algo::RobotSpeed(9.0, 9.0, 9.0), q, 1700);
    EXPECT_NEAR(moved.x, 10.0, 1e-12);
    EXPECT_NEAR(moved.y, 20.5, 1e-12);
    EXPECT_NEAR(moved.theta, M_PI / 2, 1e-12);
    EXPECT_EQ(moved.timestamp, 1700u);
    EXPECT_EQ(moved.locationType, 3);
    EXPECT_TRUE(moved.blind_mode);
    EXPECT_EQ(moved.vx, 9.0);  // the newest odometry is newer than t: the given speed stands in
}

TEST(OdomInterpolation, StaleOdometryTakesTheGivenSpeed) {
    struct Case {
        char const* label;
        uint64_t t;
        double vx;
    };
    OdomQueue const q = queueOf({odomSample(0, 0, 0, 1.0, 0.0, 1000), odomSample(1.0, 0, 0, 1.0, 0.1, 2000)});
    // The samples run at vx 1.0 and the given speed is 0.25, so vx alone shows which was taken.
    // The newest stamp is 2000: an age of 200 ms is still accepted, 201 is not.
    std::vector<Case> const cases = {
        {"newest 200 ms old keeps the odometry speed", 2200, 1.0},
        {"newest 201 ms old takes the given speed", 2201, 0.25},
        {"newest newer than t takes the given speed", 1900, 0.25},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        algo::RobotState const state = odomSample(0, 0, 0, 0, 0, 1500);
        algo::RobotState const s = algo::calc_state(state, algo::RobotSpeed(0.25, 0.0, 0.0), q, c.t);
        EXPECT_EQ(s.vx, c.vx);
        EXPECT_EQ(s.timestamp, c.t);
    }
}

}  // namespace
