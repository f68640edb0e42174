// Chassis velocity transform: dispatch, mecanum, differential, one-steering and offset-steering kinds,
// and the standstill that replaces a non-finite result.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "chassis/chassis_state.h"
#include "chassis/velocity_transform.h"

namespace velocity_transform_test {

namespace {

using namespace yqind_libs;
constexpr double kPi = 3.14159265358979323846;

// Every case starts from a fresh process state and a hand-driven wall clock.
class VelocityTransformTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Part of the chassis state belongs to the process, such as the time of the previous pose
        // call, so without this reset a result could depend on which tests ran before.
        chassis_detail::resetChassisState();
        VelocityTransform::setWallClock([this] { return nowUs; });
    }
    // The clock set in SetUp reads a member of this fixture, and gtest destroys the fixture after
    // each test. A clock left in place would then read a dead object.
    void TearDown() override { VelocityTransform::setWallClock(nullptr); }

    // Counted in microseconds: adding 500000 is half a second to the pose integration.
    std::int64_t nowUs{1000000};
};

int countRedLines(std::string const& text) {
    int n = 0;
    // The search resumes one character past the start of the last match, so each escape sequence
    // counts once. Text without one gives 0.
    for (size_t at = text.find("\x1b[49;31m"); at != std::string::npos; at = text.find("\x1b[49;31m", at + 1)) ++n;
    return n;
}

TEST_F(VelocityTransformTest, UnknownKindLeavesOutputUntouched) {
    // These lie just outside the kinds 0 to 4 that the other tests use, one on each side.
    for (int kind : {5, -1}) {
        SCOPED_TRACE(kind);
        VelocityTransform t;
        t.initialze(kind, 0.5, 0.7, 0.1, 2);
        // The outputs start from non-zero values so that even a write of zeros would show up.
        RobotSpeed speed{7, 8, 9};
        WheelSpeed wheels{1, 2, 3, 4};
        RobotPose pose(5, 6, 0.25);
        EXPECT_FALSE(t.forwardKinematicsTrans(WheelSpeed{10, 10, 0, 0}, speed));
        EXPECT_FALSE(t.inverseKinematicsTrans(RobotSpeed{1, 0, 0}, wheels));
        EXPECT_FALSE(t.forwardKinematicsTrans(WheelPose{1, 1, 0, 0}, pose));
        EXPECT_EQ(speed.vx, 7);
        EXPECT_EQ(speed.vy, 8);
        EXPECT_EQ(speed.w, 9);
        EXPECT_EQ(wheels.w1, 1);
        EXPECT_EQ(wheels.w4, 4);
        EXPECT_EQ(pose.x, 5);
        EXPECT_EQ(pose.theta, 0.25);
    }
}

TEST_F(VelocityTransformTest, FreshTransformIsDifferentialWithDefaultGeometry) {
    struct Case {
        char const* label;
        WheelSpeed wheels;
        double vx, w;
    };
    // The expected speeds follow from a radius of 0.1 and a track width of 0.5. For the arc, vx =
    // (5 + 10) / 2 * 0.1 = 0.75 and w = (10 - 5) * 0.1 / 0.5 = 1. The 99s stand in slots this kind
    // must ignore.
    std::vector<Case> const cases = {
        {"straight", {10, 10, 0, 0}, 1.0, 0.0},
        {"on the spot", {-10, 10, 0, 0}, 0.0, 4.0},
        {"arc", {5, 10, 99, 99}, 0.75, 1.0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        VelocityTransform t;
        RobotSpeed s{9, 9, 9};
        ASSERT_TRUE(t.forwardKinematicsTrans(c.wheels, s));
        EXPECT_NEAR(s.vx, c.vx, 1e-12);
        EXPECT_EQ(s.vy, 0.0);
        EXPECT_NEAR(s.w, c.w, 1e-12);
    }
    VelocityTransform t;
    WheelSpeed w{9, 9, 9, 9};
    ASSERT_TRUE(t.inverseKinematicsTrans(RobotSpeed{1, 0, 0}, w));
    EXPECT_NEAR(w.w1, 10, 1e-12);
    EXPECT_NEAR(w.w2, 10, 1e-12);
    // Both slots held 9 before the call, so the differential kind clears the slots it has no wheel
    // for.
    EXPECT_EQ(w.w3, 0);
    EXPECT_EQ(w.w4, 0);
    // Wheel distances, no radius, nothing accumulated.
    RobotPose p;
    // x is the mean (0.1 + 0.3) / 2 = 0.2 and theta the difference over the track width, (0.3 -
    // 0.1) / 0.5 = 0.4.
    ASSERT_TRUE(t.forwardKinematicsTrans(WheelPose{0.1, 0.3, 0, 0}, p));
    EXPECT_NEAR(p.x, 0.2, 1e-12);
    EXPECT_NEAR(p.theta, 0.4, 1e-12);
    ASSERT_TRUE(t.forwardKinematicsTrans(WheelPose{0.1, 0.3, 0, 0}, p));
    EXPECT_NEAR(p.x, 0.2, 1e-12);
}

TEST_F(VelocityTransformTest, MecanumInverseThenForwardIsIdentity) {
    struct Case {
        char const* label;
        bool fresh;
        double e, d, r;
    };
    std::vector<Case> const cases = {
        {"fresh defaults", true, 0.5, 0.7, 0.1},
        {"square", false, 0.4, 0.4, 0.05},
        {"wide small wheels", false, 1.2, 0.3, 0.076},
        {"long large wheels", false, 0.2, 2.0, 0.3},
    };
    // One command per axis, then a mix, so that a swapped axis or a wrong sign cannot cancel out.
    std::vector<RobotSpeed> const commands = {{1, 0, 0}, {0, -0.7, 0}, {0, 0, 1.3}, {0.4, 0.3, -0.8}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        VelocityTransform t;
        // The fresh case sets only the kind and runs on the geometry a new transform already has;
        // its e, d and r in the table are not passed on.
        if (!c.fresh)
            t.initialze(0, c.e, c.d, c.r, -1);
        else
            t.base_type = 0;
        for (auto const& cmd : commands) {
            WheelSpeed w;
            ASSERT_TRUE(t.inverseKinematicsTrans(cmd, w));
            RobotSpeed back;
            ASSERT_TRUE(t.forwardKinematicsTrans(w, back));
            EXPECT_NEAR(back.vx, cmd.vx, 1e-12);
            EXPECT_NEAR(back.vy, cmd.vy, 1e-12);
            EXPECT_NEAR(back.w, cmd.w, 1e-12);
            // Wheel rotations map to a pose by the same matrix.
            RobotPose p;
            // The rotations carry the same numbers as the wheel speeds, so the pose must equal the
            // command read as a displacement.
            ASSERT_TRUE(t.forwardKinematicsTrans(WheelPose{w.w1, w.w2, w.w3, w.w4}, p));
            EXPECT_NEAR(p.x, cmd.vx, 1e-12);
            EXPECT_NEAR(p.y, cmd.vy, 1e-12);
            EXPECT_NEAR(p.theta, cmd.w, 1e-12);
        }
    }
}

TEST_F(VelocityTransformTest, MecanumWheelSignsFollowTheLayout) {
    VelocityTransform t;
    t.initialze(0, 0.5, 0.7, 0.1, -1);
    WheelSpeed w;
    // Each wheel turns at 1 / 0.1 = 10, with w1 and w4 running against w2 and w3.
    t.inverseKinematicsTrans(RobotSpeed{0, 1, 0}, w);  // to the left
    EXPECT_NEAR(w.w1, -10, 1e-12);
    EXPECT_NEAR(w.w2, 10, 1e-12);
    EXPECT_NEAR(w.w3, 10, 1e-12);
    EXPECT_NEAR(w.w4, -10, 1e-12);
    // h is half of e + d, (0.5 + 0.7) / 2 = 0.6, so a rotation of 1 needs 0.6 / 0.1 = 6 at each
    // wheel.
    t.inverseKinematicsTrans(RobotSpeed{0, 0, 1}, w);  // counter-clockwise, h = 0.6
    EXPECT_NEAR(w.w1, -6, 1e-12);
    EXPECT_NEAR(w.w2, 6, 1e-12);
}

TEST_F(VelocityTransformTest, OneSteeringInverse) {
    struct Case {
        char const* label;
        // Steering angle in radians that the wheel reports before the command; the inverse result
        // depends on it when turning on the spot.
        double measuredAngle;
        RobotSpeed cmd;
        double w1, w2;
    };
    // When turning on the spot, the drive stays at 0 until the wheel is nearly across: at 1.3 it
    // is 0.27 short of pi/2 and waits, at 1.5 it is 0.07 short and drives at 0.5 * 0.7 / 0.1 =
    // 3.5. A right turn flips the angle, not the drive. The arc drives at once although its wheel
    // is still 0.61 from the target, and a command of 0.005 counts as standstill.
    std::vector<Case> const cases = {
        {"standstill", 0.3, {0.005, 0, 0.005}, 0.0, 0.0},
        {"turn left, wheel not yet across", 1.3, {0, 0, 0.5}, 0.0, kPi / 2},
        {"turn left, wheel across", 1.5, {0, 0, 0.5}, 0.5 * 0.7 / 0.1, kPi / 2},
        {"turn right, wheel across", -1.5, {0, 0, -0.5}, 0.5 * 0.7 / 0.1, -kPi / 2},
        {"reverse", 0.0, {-1, 0, 0}, -10.0, 0.0},
        {"arc", 0.0, {1, 0, 1}, std::hypot(1.0, 0.7) / 0.1, std::atan(0.7)},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        VelocityTransform t;
        t.initialze(2, 0.5, 0.7, 0.1, -1);
        RobotSpeed ignored;
        // The forward call is made only to hand over the measured angle, which the transform
        // remembers for the inverse call below.
        t.forwardKinematicsTrans(WheelSpeed{0, c.measuredAngle, 0, 0}, ignored);
        WheelSpeed w{7, 7, 7, 7};
        ASSERT_TRUE(t.inverseKinematicsTrans(c.cmd, w));
        EXPECT_NEAR(w.w1, c.w1, 1e-12);
        EXPECT_NEAR(w.w2, c.w2, 1e-12);
        EXPECT_EQ(w.w3, 7);  // not written by this kind
        EXPECT_EQ(w.w4, 7);
    }
}

TEST_F(VelocityTransformTest, OneSteeringPoseIsTheMotionSinceThePreviousCall) {
    VelocityTransform t;
    t.initialze(2, 0.5, 0.7, 0.1, -1);
    RobotSpeed s;
    t.forwardKinematicsTrans(WheelSpeed{10, 0, 0, 0}, s);
    EXPECT_NEAR(s.vx, 1.0, 1e-12);
    RobotPose p(3, 3, 3);
    // The wheel pose argument is left empty because this kind integrates the speed stored by the
    // last forward speed call over the elapsed time.
    ASSERT_TRUE(t.forwardKinematicsTrans(WheelPose{}, p));
    EXPECT_EQ(p.x, 0.0);  // first call of the process: no elapsed time
    EXPECT_EQ(p.theta, 0.0);
    nowUs += 500000;
    ASSERT_TRUE(t.forwardKinematicsTrans(WheelPose{}, p));
    // 1.0 m/s over 0.5 s. The tolerance is wider than elsewhere because the elapsed time comes
    // from the clock.
    EXPECT_NEAR(p.x, 0.5, 1e-7);
    EXPECT_NEAR(t.odom_pose_.x, 0.5, 1e-7);
    nowUs += 250000;  // not accumulated
    ASSERT_TRUE(t.forwardKinematicsTrans(WheelPose{}, p));
    EXPECT_NEAR(p.x, 0.25, 1e-7);
    // A second transform shares the previous call time of the process.
    VelocityTransform other;
    other.initialze(2, 0.5, 0.7, 0.1, -1);
    other.forwardKinematicsTrans(WheelSpeed{10, 0, 0, 0}, s);
    nowUs += 100000;
    // This is the first pose call on this object, yet it yields 1.0 * 0.1 s and not zero, because
    // the time runs from the last call made on t.
    ASSERT_TRUE(other.forwardKinematicsTrans(WheelPose{}, p));
    EXPECT_NEAR(p.x, 0.1, 1e-7);
}

TEST_F(VelocityTransformTest, OffsetSteeringPoseFirstCallAndStraightSteps) {
    VelocityTransform t;
    t.initialze(3, 0.5, 0.7, 0.1, -1);
    // A heading of pi/2 makes forward travel show up in y alone, so a mix-up of the axes would be
    // seen.
    t.odom_pose_ = RobotPose(1, 2, kPi / 2);
    RobotPose p;
    // The first call has no earlier wheel position to compare with. It takes 5.0 as the reference
    // and returns the seeded pose unchanged.
    ASSERT_TRUE(t.forwardKinematicsTrans(WheelPose{5.0, 0.0, 0, 0}, p));
    EXPECT_EQ(p.x, 1);
    EXPECT_EQ(p.y, 2);
    EXPECT_EQ(p.theta, kPi / 2);
    // Wheel straight back: the position grew by the radius, so the body moved 1 backwards.
    ASSERT_TRUE(t.forwardKinematicsTrans(WheelPose{5.1, kPi, 0, 0}, p));
    // The step is (5.1 - 5.0) / 0.1 = 1, and a steering angle of pi reverses it: with the heading
    // at pi/2, y goes from 2 to 1.
    EXPECT_NEAR(p.x, 1, 1e-9);
    EXPECT_NEAR(p.y, 1, 1e-9);
    // Wheel straight ahead: forwards by 1 along the heading.
    ASSERT_TRUE(t.forwardKinematicsTrans(WheelPose{5.2, 0.0, 0, 0}, p));
    EXPECT_NEAR(p.x, 1, 1e-9);
    EXPECT_NEAR(p.y, 2, 1e-9);
    EXPECT_NEAR(t.odom_pose_.y, 2, 1e-9);
}

// The pose step on a curve uses half the arc (0.5 R); kept as the controller's odometry computes it.
TEST_F(VelocityTransformTest, OffsetSteeringCurveStepIsHalfTheArcGolden) {
    VelocityTransform t;
    t.initialze(3, 0.5, 0.7, 0.1, -1);
    RobotPose p;
    // Sets the reference position 0.0, so that the next call sees a wheel step of 0.1 / 0.1 = 1.
    t.forwardKinematicsTrans(WheelPose{0.0, 0.5, 0, 0}, p);
    ASSERT_TRUE(t.forwardKinematicsTrans(WheelPose{0.1, 0.5, 0, 0}, p));
    // The turn is sin(0.5) / 0.7 = 0.6849. The radius is 0.7 / tan(0.5) + 0.5 / 2 = 1.5313, and
    // the step of 1.5313 * sin(0.3424) = 0.5142 points along half the turn, which gives x = 0.4844
    // and y = 0.1727.
    EXPECT_NEAR(p.x, 0.48435611238450005, 1e-12);
    EXPECT_NEAR(p.y, 0.1726692007338331, 1e-12);
    EXPECT_NEAR(p.theta, 0.6848936265774329, 1e-12);
}

// Forward and inverse offset-steering models are not each other's inverse; pinned as they stand.
TEST_F(VelocityTransformTest, OffsetSteeringForwardIsNotTheInverseGolden) {
    VelocityTransform t;
    t.initialze(3, 0.5, 0.7, 0.1, -1);
    WheelSpeed w;
    ASSERT_TRUE(t.inverseKinematicsTrans(RobotSpeed{1, 0, 0.5}, w));
    // The turning radius is 1 / 0.5 = 2, less half of e, 1.75 at the wheel's line. The angle is
    // atan(0.7 / 1.75) = 0.3805 and the drive 0.5 * hypot(1.75, 0.7) / 0.1 = 9.424.
    EXPECT_NEAR(w.w1, 9.424038412485382, 1e-12);
    EXPECT_NEAR(w.w2, 0.38050637711236485, 1e-12);
    RobotSpeed s;
    ASSERT_TRUE(t.forwardKinematicsTrans(w, s));
    // The wheel moves at 0.9424, whose forward part is 0.875. Its sideways part 0.35 is divided by
    // hypot(0.7, 0.25) = 0.7433, not by 0.7, hence 0.4709 and not 0.5.
    EXPECT_NEAR(s.vx, 0.875, 1e-12);
    EXPECT_NEAR(s.w, 0.4708709557974188, 1e-12);
    // Straight travel does round-trip.
    t.inverseKinematicsTrans(RobotSpeed{-0.4, 0, 0}, w);
    t.forwardKinematicsTrans(w, s);
    EXPECT_NEAR(s.vx, -0.4, 1e-12);
    EXPECT_NEAR(s.w, 0.0, 1e-12);
}

TEST_F(VelocityTransformTest, OffsetSteeringPureRotationIsFinite) {
    VelocityTransform t;
    t.initialze(3, 0.5, 0.7, 0.1, -1);
    testing::internal::CaptureStdout();
    WheelSpeed w;
    ASSERT_TRUE(t.inverseKinematicsTrans(RobotSpeed{0, 0, 0.5}, w));
    // No red line means the values below come from the model itself and not from the standstill
    // replacement.
    EXPECT_EQ(countRedLines(testing::internal::GetCapturedStdout()), 0);
    // The drive is 0.5 * hypot(0.25, 0.7) / 0.1 = 3.7165. The angle is that of the point (-0.25,
    // 0.7), 1.9138, beyond pi/2 because the turning centre lies on the other side of the wheel's
    // line.
    EXPECT_NEAR(w.w1, 3.7165171868296256, 1e-12);
    EXPECT_NEAR(w.w2, 1.9138202672156, 1e-12);
    // The same as the limit of a vanishing forward speed.
    WheelSpeed near;
    t.inverseKinematicsTrans(RobotSpeed{1e-9, 0, 0.5}, near);
    EXPECT_NEAR(w.w1, near.w1, 1e-6);
    EXPECT_NEAR(w.w2, near.w2, 1e-6);
}

// A result that is not finite becomes a standstill, with one red console line per cause.
TEST_F(VelocityTransformTest, NonFiniteResultBecomesStandstill) {
    struct Case {
        char const* label;
        int kind;
        double e, d, r;
        WheelSpeed measured;  // handed to the forward speed transform first
        RobotSpeed command;
        WheelSpeed expected;
    };
    // Drives go to 0 while steering slots keep the measured angle, so a stopped robot does not
    // swing its wheels. Kinds 2 and 3 steer with w2; kind 4 steers with w1 and w2 and drives with
    // w3 and w4.
    std::vector<Case> const cases = {
        {"differential without radius", 1, 0.5, 0.7, 0.0, {}, {1, 0, 0}, {0, 0, 0, 0}},
        {"mecanum without geometry", 0, 0.0, 0.0, 0.0, {}, {0, 0, 1}, {0, 0, 0, 0}},
        {"one-steering without radius", 2, 0.5, 0.7, 0.0, {0, 0.4, 0, 0}, {1, 0, 0.2}, {0, 0.4, 0, 0}},
        {"offset steering without geometry", 3, 0.0, 0.0, 0.1, {0, -0.3, 0, 0}, {0, 0, 0.5}, {0, -0.3, 0, 0}},
        {"double steering, non-finite command", 4, 0.5, 0.7, 0.1, {0.2, -0.1, 0, 0}, {NAN, 0, 0.3}, {0.2, -0.1, 0, 0}},
        {"non-finite command", 1, 0.5, 0.7, 0.1, {}, {NAN, 0, 0}, {0, 0, 0, 0}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // The reset in SetUp covers only the first case. Each case expects a red line of its own,
        // also where kind 1 comes up a second time.
        chassis_detail::resetChassisState();
        VelocityTransform t;
        t.initialze(c.kind, c.e, c.d, c.r, 2);
        RobotSpeed s;
        t.forwardKinematicsTrans(c.measured, s);
        testing::internal::CaptureStdout();
        // Repeated calls must give the standstill each time but report its cause just once.
        for (int i = 0; i < 3; ++i) {
            WheelSpeed w{9, 9, 9, 9};
            // A replaced result still counts as success; false is the answer to an unknown kind.
            ASSERT_TRUE(t.inverseKinematicsTrans(c.command, w));
            EXPECT_EQ(w.w1, c.expected.w1);
            EXPECT_EQ(w.w2, c.expected.w2);
            // One-steering leaves w3 and w4 unwritten, so they would still hold 9; the check is
            // left out for kinds 2 and 3.
            if (c.kind != 2 && c.kind != 3) {
                EXPECT_EQ(w.w3, 0);
                EXPECT_EQ(w.w4, 0);
            }
        }
        EXPECT_EQ(countRedLines(testing::internal::GetCapturedStdout()), 1);
    }
}

TEST_F(VelocityTransformTest, NonFiniteForwardResultsAreZeroMotion) {
    VelocityTransform t;
    t.initialze(1, 0.0, 0.7, 0.1, -1);  // no track width
    testing::internal::CaptureStdout();
    RobotSpeed s{5, 5, 5};
    // w would be 20 * 0.1 / 0, which is infinite. The second call repeats the same cause and must
    // add no further line.
    ASSERT_TRUE(t.forwardKinematicsTrans(WheelSpeed{-10, 10, 0, 0}, s));
    ASSERT_TRUE(t.forwardKinematicsTrans(WheelSpeed{-10, 10, 0, 0}, s));
    EXPECT_EQ(s.vx, 0);
    EXPECT_EQ(s.w, 0);
    RobotPose p(5, 5, 5);
    ASSERT_TRUE(t.forwardKinematicsTrans(WheelPose{-0.1, 0.1, 0, 0}, p));
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.theta, 0);
    // Two causes (speed, pose), one line each.
    EXPECT_EQ(countRedLines(testing::internal::GetCapturedStdout()), 2);

    // Double steering with both wheels on the centre (e = d = 0), opposed wheels.
    chassis_detail::resetChassisState();
    VelocityTransform dbl;
    dbl.initialze(4, 0.0, 0.0, 0.1, 2);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(dbl.forwardKinematicsTrans(WheelSpeed{kPi / 2, -kPi / 2, 0.3, 0.3}, s));
    EXPECT_EQ(countRedLines(testing::internal::GetCapturedStdout()), 1);
    EXPECT_EQ(s.w, 0);
    // The stored speed must be clean as well, or a later user of it would pick up the non-finite
    // value.
    EXPECT_EQ(dbl.odom_speed_.w, 0);

    // The offset-steering accumulator keeps its pose when a step cannot be computed.
    chassis_detail::resetChassisState();
    VelocityTransform bias;
    // With radius 0 the second call divides the step of 0.3 by zero; the first call only sets the
    // reference position.
    bias.initialze(3, 0.5, 0.7, 0.0, -1);
    bias.odom_pose_ = RobotPose(1, 1, 0.5);
    testing::internal::CaptureStdout();
    bias.forwardKinematicsTrans(WheelPose{0.0, 0.2, 0, 0}, p);
    bias.forwardKinematicsTrans(WheelPose{0.3, 0.2, 0, 0}, p);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(p.x, 1);
    EXPECT_EQ(p.y, 1);
    EXPECT_EQ(bias.odom_pose_.theta, 0.5);
}

}  // namespace

}  // namespace velocity_transform_test
