// Circle and line fits of the mounting calibrations.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include "yqCalibration/utils_dynamic_calibrate.h"

namespace {

using calibration::CalibPoses;
constexpr double kTestPi = 3.141592653589793;

// Spaces n poses evenly over one full turn, each heading equal to its polar angle, and doesn't
// repeat the first pose at the end. Pose 0 lies at (cx + r, cy) with heading 0, so centre (-0.304,
// 0) with r = 0.304 starts at the origin.
CalibPoses CirclePoses(int n, double cx, double cy, double r) {
    CalibPoses poses;
    for (int i = 0; i < n; ++i) {
        double const a = 2.0 * kTestPi * i / n;
        poses.emplace_back(cx + r * std::cos(a), cy + r * std::sin(a), a);
    }
    return poses;
}

TEST(CalibrationFit, CircleFromTwentyPosesGivesCentreAndRadius) {
    CalibPoses const poses = CirclePoses(20, 0.1, -0.2, 0.3);
    // Starting far from the answer shows that the fit really wrote both coordinates.
    std::array<double, 2> centre{9.0, 9.0};
    ASSERT_TRUE(calibration::GetPositionByRotation(poses, {0.0, 0.0, 0.5}, 0.001, centre));
    EXPECT_NEAR(centre[0], 0.1, 1e-6);
    EXPECT_NEAR(centre[1], -0.2, 1e-6);
    double circle[3] = {0.0, 0.0, 0.5};
    ASSERT_TRUE(calibration::OptimizationCircle(poses, circle));
    EXPECT_NEAR(std::fabs(circle[2]), 0.3, 1e-6);
    EXPECT_NEAR(calibration::OptimizationCircleResidual(poses, circle), 0.0, 1e-6);
}

// Exact poses of a sensor 0.304 m behind the rotation centre, first pose at the origin as the lidar chain
// has them. The configured offset gives the start; one of about zero (a sensor configured on the rotation
// centre) starts from the poses' spread instead of a radius of 0, and both meet the 2 mm residual check.
TEST(CalibrationFit, RotationFitStartsFromTheConfiguredOffsetOrFromThePosesWhenItIsZero) {
    CalibPoses const poses = CirclePoses(36, -0.304, 0.0, 0.304);
    struct Case {
        char const* label;
        double cx, cy;
    };
    for (Case const& c : {Case{"configured 0.25 m off", -0.25, 0.0}, Case{"configured on the centre", 0.0, 0.0},
                          Case{"configured 0.5 mm off", 0.0005, 0.0}}) {
        SCOPED_TRACE(c.label);
        std::array<double, 2> centre{9.0, 9.0};
        ASSERT_TRUE(
            calibration::GetPositionByRotation(poses, calibration::CircleFitStart(poses, c.cx, c.cy), 0.002, centre));
        EXPECT_NEAR(centre[0], -0.304, 1e-6);
        EXPECT_NEAR(centre[1], 0.0, 1e-6);
    }
    // A usable offset comes back unchanged, with its length as the radius: hypot(0.25, 0.1) is
    // about 0.269.
    std::array<double, 3> const configured = calibration::CircleFitStart(poses, -0.25, 0.1);
    EXPECT_EQ(configured[0], -0.25);
    EXPECT_EQ(configured[1], 0.1);
    EXPECT_DOUBLE_EQ(configured[2], std::hypot(0.25, 0.1));
    // With a zero offset the poses decide. They are spread evenly over a full turn, so their
    // middle is already the true centre and the start equals the answer.
    std::array<double, 3> const spread = calibration::CircleFitStart(poses, 0.0, 0.0);
    EXPECT_NEAR(spread[0], -0.304, 1e-9);
    EXPECT_NEAR(spread[2], 0.304, 1e-9);
}

// Twenty poses are accepted above, so nineteen pins the lower limit. The exact comparisons check
// that a refused fit leaves the caller's values alone.
TEST(CalibrationFit, CircleRefusesNineteenPosesAndLeavesTheCircle) {
    double circle[3] = {0.0, 0.0, 0.5};
    EXPECT_FALSE(calibration::OptimizationCircle(CirclePoses(19, 0.1, -0.2, 0.3), circle));
    EXPECT_EQ(circle[0], 0.0);
    EXPECT_EQ(circle[2], 0.5);
    std::array<double, 2> centre{7.0, 7.0};
    EXPECT_FALSE(calibration::GetPositionByRotation(CirclePoses(19, 0.1, -0.2, 0.3), {0, 0, 0.5}, -1, centre));
    EXPECT_EQ(centre[0], 7.0);
}

TEST(CalibrationFit, StoppedSolveIsRefused) {
    // The flag is already set when the solve begins, and 40 poses are plenty, so the refusal can
    // only come from the flag.
    std::atomic<bool> cancel{true};
    double circle[3] = {0.0, 0.0, 0.5};
    EXPECT_FALSE(calibration::OptimizationCircle(CirclePoses(40, 0.1, -0.2, 0.3), circle, &cancel));
    EXPECT_EQ(circle[2], 0.5) << "a stopped solve must not hand out its partial circle";
}

TEST(CalibrationFit, NegativeRadiusFailsAPositiveThreshold) {
    CalibPoses const poses = CirclePoses(24, 0.1, -0.2, 0.3);
    double circle[3] = {0.0, 0.0, -0.5};
    ASSERT_TRUE(calibration::OptimizationCircle(poses, circle));
    ASSERT_LT(circle[2], 0.0);
    // A negative start settles on the right centre with radius -0.3. The residual compares
    // distances with the signed radius, so each pose is off by 0.3 - (-0.3) = 0.6, far above the
    // 0.05 limit used below.
    EXPECT_NEAR(calibration::OptimizationCircleResidual(poses, circle), 0.6, 1e-6);
    std::array<double, 2> centre{};
    EXPECT_FALSE(calibration::GetPositionByRotation(poses, {0.0, 0.0, -0.5}, 0.05, centre));
    EXPECT_NEAR(centre[0], 0.1, 1e-6) << "the fitted centre is written even when the residual check fails";
    EXPECT_TRUE(calibration::GetPositionByRotation(poses, {0.0, 0.0, -0.5}, 0.0, centre)) << "0 switches it off";
}

TEST(CalibrationFit, LineFitsAndMountingAngles) {
    CalibPoses vertical;
    for (int i = 0; i <= 10; ++i) vertical.emplace_back(1.0, 0.2 * i, 0.0);
    double k = 0, b = 0;
    ASSERT_TRUE(calibration::FitLine(vertical, k, b));
    // This is tan(pi/2) in double precision: huge but finite, so a vertical line still gets a
    // slope and an intercept. Doubles of this size lie 2 apart, so b differs from -k by a single
    // step.
    EXPECT_EQ(k, 1.633123935319537e16);
    EXPECT_EQ(b, 2.0 - k);

    CalibPoses diagonal;
    for (int i = 0; i <= 10; ++i) diagonal.emplace_back(0.5 * i, 0.5 * i, 0.1);
    CalibPoses reversed(diagonal.rbegin(), diagonal.rend());
    struct Case {
        char const* label;
        // A reference, so the pose lists must outlive the table.
        CalibPoses const& poses;
        double angle;
    };
    // The expected angle is the heading minus the direction of travel. Forward gives 0.1 - pi/4,
    // about -0.685; reversed travels towards -3*pi/4 and gives about 2.456. Both share the slope
    // 1, so the order of the poses has to settle the direction.
    Case const cases[] = {
        {"y = x forward", diagonal, 0.1 - kTestPi / 4},
        {"y = x reversed", reversed, 0.1 + 3 * kTestPi / 4},
        {"x = 1 upward", vertical, 0.0 - kTestPi / 2},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        double theta = 99.0;
        ASSERT_TRUE(calibration::GetThetaByGoStraight(c.poses, -1, theta));
        EXPECT_NEAR(theta, c.angle, 1e-9);
    }
    double untouched = 5.0;
    CalibPoses nine(diagonal.begin(), diagonal.begin() + 9);
    EXPECT_FALSE(calibration::GetThetaByGoStraight(nine, -1, untouched));
    EXPECT_EQ(untouched, 5.0);
}

TEST(CalibrationFit, LineResidualAboveThresholdFailsButKeepsTheAngle) {
    CalibPoses zigzag;
    // The points alternate 0.05 to either side of y = 0, so no line comes near the 0.01 limit.
    for (int i = 0; i < 12; ++i) zigzag.emplace_back(0.1 * i, (i % 2) ? 0.05 : -0.05, 0.0);
    double theta = 9.0;
    EXPECT_FALSE(calibration::GetThetaByGoStraight(zigzag, 0.01, theta));
    // Unlike too few poses, a residual that is too large still writes the angle; callers must go
    // by the return value. With -1 the same poses pass.
    EXPECT_NE(theta, 9.0);
    EXPECT_TRUE(calibration::GetThetaByGoStraight(zigzag, -1, theta));
}

TEST(CalibrationFit, HeadingsAcrossTheSeamAverageToPi) {
    // A plain average of 3.1 and -3.1 is 0, the opposite direction. The absolute value is taken
    // because pi and -pi are the same heading.
    CalibPoses const poses{{0, 0, 3.1}, {0, 0, -3.1}};
    EXPECT_NEAR(std::fabs(calibration::MeanHeading(poses)), kTestPi, 1e-9);
}

}  // namespace
