// Double-steering kind: forward speed through the centre of rotation, the turn-first inverse state
// machine, and the pose step from both wheels.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "chassis/chassis_state.h"
#include "chassis/velocity_transform.h"

namespace double_steering_test {

namespace {

using namespace yqind_libs;
constexpr double kPi = 3.14159265358979323846;

// Layout 2: wheel 1 front left at (0.35, 0.25), wheel 2 rear right at (-0.35, -0.25).
class DoubleSteering : public ::testing::Test {
protected:
    void SetUp() override {
        chassis_detail::resetChassisState();
        t.initialze(4, 0.5, 0.7, 0.1, 2);
    }

    // One control cycle: the wheels report, then the command goes out.
    WheelSpeed cycle(WheelSpeed const& measured, RobotSpeed const& cmd) {
        RobotSpeed ignored;
        t.forwardKinematicsTrans(measured, ignored);
        WheelSpeed out;
        EXPECT_TRUE(t.inverseKinematicsTrans(cmd, out));
        return out;
    }

    static void expectWheels(WheelSpeed const& w, double a1, double a2, double v1, double v2) {
        EXPECT_NEAR(w.w1, a1, 1e-9);
        EXPECT_NEAR(w.w2, a2, 1e-9);
        EXPECT_NEAR(w.w3, v1, 1e-9);
        EXPECT_NEAR(w.w4, v2, 1e-9);
    }

    VelocityTransform t;
    double const rot1 = std::atan2(0.25, 0.35) + kPi / 2;    // wheel 1 angle when rotating in place
    double const rot2 = std::atan2(-0.25, -0.35) + kPi / 2;  // wheel 2
    double const radius = std::hypot(0.35, 0.25);
};

TEST_F(DoubleSteering, ForwardSpeed) {
    struct Case {
        char const* label;
        WheelSpeed wheels;
        double vx, vy, w;
    };
    std::vector<Case> const cases = {
        {"parallel ahead", {0, 0, 0.5, 0.5}, 0.5, 0, 0},
        {"one wheel reversed at pi", {kPi, 0, -0.5, 0.5}, 0.5, 0, 0},
        {"oblique", {kPi / 4, kPi / 4, 1, 1}, std::sqrt(0.5), std::sqrt(0.5), 0},
        {"opposed: rotation", {rot1, rot2, 0.3, 0.3}, 0, 0, 0.3 / std::hypot(0.35, 0.25)},
        {"opposed within a degree",
         {rot1 + 0.01, rot2, 0.3, 0.3},
         0,
         0,
         0.3 * (std::cos(0.01) + 1) / 2 / std::hypot(0.35, 0.25)},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        chassis_detail::resetChassisState();
        RobotSpeed s;
        ASSERT_TRUE(t.forwardKinematicsTrans(c.wheels, s));
        EXPECT_NEAR(s.vx, c.vx, 1e-9);
        EXPECT_NEAR(s.vy, c.vy, 1e-9);
        EXPECT_NEAR(s.w, c.w, 1e-9);
        EXPECT_EQ(t.odom_speed_.w, s.w);
    }
}

TEST_F(DoubleSteering, StraightFromRestAtZeroDrivesAtOnce) {
    expectWheels(cycle({0, 0, 0, 0}, {0.5, 0, 0}), 0, 0, 0.5, 0.5);
}

TEST_F(DoubleSteering, TurnsWithZeroSpeedUntilBothWheelsAreWithinOneDegree) {
    RobotSpeed const cmd{0.5, 0, 0};
    for (double measured : {kPi / 2, 1.0, 0.3, 0.02}) {  // 0.02 rad is just over 1 degree
        SCOPED_TRACE(measured);
        expectWheels(cycle({measured, measured, 0, 0}, cmd), 0, 0, 0, 0);
    }
    // One wheel there, the other not yet.
    expectWheels(cycle({0.0, 0.05, 0, 0}, cmd), 0, 0, 0, 0);
    expectWheels(cycle({0.01, -0.01, 0, 0}, cmd), 0, 0, 0.5, 0.5);
    // Once driving, the output is final without another turn.
    expectWheels(cycle({0.0, 0.0, 0.5, 0.5}, cmd), 0, 0, 0.5, 0.5);
}

TEST_F(DoubleSteering, RollingWheelsHoldTheMeasuredAngles) {
    expectWheels(cycle({1.2, 1.1, 0.3, 0.3}, {0.5, 0, 0}), 1.2, 1.1, 0, 0);
    // Stopped now: steer towards the targets with zero speed.
    expectWheels(cycle({1.2, 1.1, 0.0, 0.01}, {0.5, 0, 0}), 0, 0, 0, 0);
}

TEST_F(DoubleSteering, ReverseDrivesBackwardsWithoutTurningAbout) {
    expectWheels(cycle({0, 0, 0, 0}, {-0.5, 0, 0}), 0, 0, -0.5, -0.5);
    expectWheels(cycle({0, 0, -0.5, -0.5}, {-0.5, 0, 0}), 0, 0, -0.5, -0.5);
}

TEST_F(DoubleSteering, StandstillAfterRotatingHoldsTheEntryAngles) {
    double const u = std::hypot(0.5, 0.7) * 0.4 / 2;
    expectWheels(cycle({rot1, rot2, 0, 0}, {0, 0, 0.4}), rot1, rot2, u, u);
    expectWheels(cycle({rot1, rot2, u, u}, {0, 0, 0.4}), rot1, rot2, u, u);
    // Standstill: each wheel keeps its own angle measured on entry, whatever is measured later.
    double const entry1 = rot1 + 0.004, entry2 = rot2 - 0.006;
    expectWheels(cycle({entry1, entry2, 0.1, 0.1}, {0, 0, 0}), entry1, entry2, 0, 0);
    expectWheels(cycle({entry1 + 0.003, entry2 - 0.002, 0, 0}, {0, 0, 0}), entry1, entry2, 0, 0);
    expectWheels(cycle({entry1 + 0.1, entry2 + 0.1, 0, 0}, {0, 0, 0}), entry1, entry2, 0, 0);
}

TEST_F(DoubleSteering, CommandChangedMidTurnStopsOnceThenTurnsAgain) {
    double const q = kPi / 4, v = std::hypot(0.5, 0.5);
    expectWheels(cycle({kPi / 2, kPi / 2, 0, 0}, {0.5, 0, 0}), 0, 0, 0, 0);
    // Oblique command while the wheels still turn towards 0: the old targets stay.
    expectWheels(cycle({0.6, 0.6, 0, 0}, {0.5, 0.5, 0}), 0, 0, 0, 0);
    // Old targets reached: one call with zero speeds at the new angles, ending the turn.
    expectWheels(cycle({0, 0, 0, 0}, {0.5, 0.5, 0}), q, q, 0, 0);
    // A new turn towards pi/4.
    expectWheels(cycle({0, 0, 0, 0}, {0.5, 0.5, 0}), q, q, 0, 0);
    expectWheels(cycle({0.4, 0.4, 0, 0}, {0.5, 0.5, 0}), q, q, 0, 0);
    expectWheels(cycle({q, q, 0, 0}, {0.5, 0.5, 0}), q, q, v, v);
}

TEST_F(DoubleSteering, ArcCommandPutsTheWheelsAroundTheCentre) {
    // vx = 0.5, w = 0.25: centre of rotation at (0, 2).
    WheelSpeed const target = cycle({0, 0, 0, 0}, {0.5, 0, 0.25});
    double const a1 = std::atan2(0.25 - 2, 0.35) + kPi / 2, a2 = std::atan2(-0.25 - 2, -0.35) + kPi / 2;
    EXPECT_NEAR(target.w1, a1, 1e-9);
    EXPECT_NEAR(target.w2, a2, 1e-9);
    EXPECT_EQ(target.w3, 0);  // steering first
    WheelSpeed const out = cycle({a1, a2, 0, 0}, {0.5, 0, 0.25});
    EXPECT_NEAR(out.w3, 0.25 * std::hypot(0.35, 1.75), 1e-9);
    EXPECT_NEAR(out.w4, 0.25 * std::hypot(0.35, 2.25), 1e-9);
    EXPECT_NEAR(planar_vel_.w, 0.25, 0);
}

TEST_F(DoubleSteering, NonFiniteCommandHoldsAndLeavesTheTurnStateAlone) {
    testing::internal::CaptureStdout();
    expectWheels(cycle({0.1, -0.2, 0, 0}, {0, 0, NAN}), 0.1, -0.2, 0, 0);
    testing::internal::GetCapturedStdout();
    // No turn towards the rotating angles was opened: a straight command at 0 drives at once.
    expectWheels(cycle({0, 0, 0, 0}, {0.5, 0, 0}), 0, 0, 0.5, 0.5);
}

TEST_F(DoubleSteering, ForwardPose) {
    RobotPose p;
    ASSERT_TRUE(t.forwardKinematicsTrans(WheelPose{0, 0, 0.1, 0.1}, p));
    EXPECT_NEAR(p.x, 0.1, 1e-12);
    EXPECT_NEAR(p.y, 0, 1e-12);
    EXPECT_NEAR(p.theta, 0, 1e-12);
    // The steering change of a step counts half: the mean of the previous and present angle.
    ASSERT_TRUE(t.forwardKinematicsTrans(WheelPose{kPi / 2, kPi / 2, 0.2, 0.2}, p));
    EXPECT_NEAR(p.x, 0.1, 1e-12);
    EXPECT_NEAR(p.y, 0.1, 1e-12);
    EXPECT_NEAR(p.theta, 0, 1e-12);
    ASSERT_TRUE(t.forwardKinematicsTrans(WheelPose{kPi / 2, kPi / 2, 0.2, 0.2}, p));
    EXPECT_NEAR(p.x, 0, 1e-12);
    EXPECT_NEAR(p.y, 0.2, 1e-12);

    chassis_detail::resetChassisState();
    double const s = 0.05;
    ASSERT_TRUE(t.forwardKinematicsTrans(WheelPose{rot1, rot2, s, s}, p));
    EXPECT_NEAR(p.x, 0, 1e-12);
    EXPECT_NEAR(p.y, 0, 1e-12);
    EXPECT_NEAR(p.theta, std::atan(s / radius), 1e-12);
}

}  // namespace

}  // namespace double_steering_test
