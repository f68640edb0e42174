// The localization's pose and angle statistics of the navigation library: angular differences, circular
// and axial means and variances, mean poses, pose spread, relative poses and the text form of a pose.
#include <cmath>
#include <limits>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "loc/utils_loc.h"

using namespace yqind_libs;

TEST(NavLaserOdom, AngleDifferencesFoldOnTheFullAndTheHalfCircle) {
    struct Case {
        char const* label;
        double a, b, full, half;
    } const cases[] = {
        // The half-circle fold is pi - d for any d above pi / 2, so 6 apart gives pi - 6 (negative).
        {"3 and -3", 3.0, -3.0, 2 * M_PI - 6.0, M_PI - 6.0},
        {"0.1 and 3.0", 0.1, 3.0, 2.9, M_PI - 2.9},
        {"equal", 1.2, 1.2, 0.0, 0.0},
        {"exactly pi apart", 0.0, M_PI, M_PI, 0.0},
        {"exactly pi / 2 apart", 0.0, M_PI / 2, M_PI / 2, M_PI / 2},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_NEAR(diffAngle(c.a, c.b), c.full, 1e-12);
        EXPECT_NEAR(diffAngleWithoutHeading(c.a, c.b), c.half, 1e-12);
    }
    EXPECT_NEAR(diffAngle(3.0, -3.0), 0.283185307, 1e-9);
    EXPECT_NEAR(diffAngleWithoutHeading(0.1, 3.0), 0.241592654, 1e-9);
}

TEST(NavLaserOdom, CircularAndAxialMeansAndVariances) {
    // pi -/+ 0.1: the circular mean is +-pi, never the arithmetic 0.
    EXPECT_NEAR(std::fabs(meanAngle({M_PI - 0.1, -M_PI + 0.1})), M_PI, 1e-12);
    EXPECT_EQ(meanAngle({}), 0.0);

    double mean = 7.0;
    EXPECT_NEAR(varianceAngle({0.1, -0.1}, mean), 0.02, 1e-12);
    EXPECT_NEAR(mean, 0.0, 1e-12);
    // Across the seam the variance stays small.
    EXPECT_NEAR(varianceAngle({M_PI - 0.1, -M_PI + 0.1}, mean), 0.02, 1e-12);
    mean = 7.0;
    EXPECT_EQ(varianceAngle({}, mean), 0.0);
    EXPECT_EQ(mean, 0.0);

    // Axial: the arithmetic mean, deviations folded on the half circle.
    EXPECT_NEAR(varianceAngleWithoutHeading({0.2, 0.4, 0.6}, mean), 0.04, 1e-12);
    EXPECT_NEAR(mean, 0.4, 1e-12);
    // 3.0 lies 2.0 from the mean 1.0, which folds to pi - 2.
    EXPECT_NEAR(varianceAngleWithoutHeading({0.0, 0.0, 3.0}, mean), (1.0 + 1.0 + std::pow(M_PI - 2.0, 2)) / 2, 1e-12);
    EXPECT_NEAR(mean, 1.0, 1e-12);
    EXPECT_EQ(varianceAngleWithoutHeading({}, mean), 0.0);
    EXPECT_EQ(mean, 0.0);

    // One angle divides 0 by 0: not a number, and every comparison with it is false.
    double const one = varianceAngle({0.3}, mean);
    EXPECT_TRUE(std::isnan(one));
    EXPECT_FALSE(one < 1.0);
    EXPECT_FALSE(one >= 1.0);
    EXPECT_TRUE(std::isnan(varianceAngleWithoutHeading({0.3}, mean)));
}

TEST(NavLaserOdom, MeanPosesAndTheirSpread) {
    std::vector<RobotPose> const two = {RobotPose(0, 0, 0.1), RobotPose(2, 0, -0.1)};
    RobotPose m = meanPose(two);
    EXPECT_NEAR(m.x, 1.0, 1e-12);
    EXPECT_NEAR(m.y, 0.0, 1e-12);
    EXPECT_NEAR(m.theta, 0.0, 1e-12);

    RobotPose spreadMean(9, 9, 9);
    double position = -1, angle = -1;
    stdDevPose(two, spreadMean, position, angle);
    EXPECT_NEAR(spreadMean.x, 1.0, 1e-12);
    EXPECT_NEAR(position, 1.0, 1e-12);
    EXPECT_NEAR(angle, 0.1, 1e-12);

    // Headings across the seam average to pi, not 0.
    EXPECT_NEAR(std::fabs(meanPose({RobotPose(0, 0, M_PI - 0.1), RobotPose(0, 0, -M_PI + 0.1)}).theta), M_PI, 1e-12);

    RobotPose const w = weightedMeanPose(two, {3.0, 1.0});
    EXPECT_NEAR(w.x, 0.5, 1e-12);
    EXPECT_NEAR(w.theta, std::atan2((3 * std::sin(0.1) - std::sin(0.1)) / 4, std::cos(0.1)), 1e-12);
}

// Where the filters' arithmetic divides by nothing, the library answers (0, 0, 0), never NaN.
TEST(NavLaserOdom, MeansOfNothingAreTheZeroPose) {
    struct Case {
        char const* label;
        std::vector<RobotPose> poses;
        std::vector<double> weights;
    } const cases[] = {
        {"no poses", {}, {}},
        {"weights summing to 0", {RobotPose(1, 2, 0.3), RobotPose(3, 4, 0.5)}, {1.0, -1.0}},
        {"zero weights", {RobotPose(1, 2, 0.3)}, {0.0}},
        {"fewer weights than poses", {RobotPose(1, 2, 0.3), RobotPose(3, 4, 0.5)}, {1.0}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        RobotPose const w = weightedMeanPose(c.poses, c.weights);
        EXPECT_EQ(w.x, 0.0);
        EXPECT_EQ(w.y, 0.0);
        EXPECT_EQ(w.theta, 0.0);
    }
    RobotPose const m = meanPose({});
    EXPECT_EQ(m.x, 0.0);
    EXPECT_EQ(m.theta, 0.0);
    RobotPose mean(5, 5, 5);
    double position = -1, angle = -1;
    stdDevPose({}, mean, position, angle);
    EXPECT_EQ(position, 0.0);
    EXPECT_EQ(angle, 0.0);
    EXPECT_EQ(mean.x, 0.0);
    EXPECT_EQ(mean.theta, 0.0);
}

TEST(NavLaserOdom, RelativePoseAndItsTextForm) {
    RobotPose const d = absoluteDifference(RobotPose(1, 1, M_PI / 2), RobotPose(1, 0, M_PI / 2));
    EXPECT_NEAR(d.x, 1.0, 1e-12);
    EXPECT_NEAR(d.y, 0.0, 1e-12);
    EXPECT_NEAR(d.theta, 0.0, 1e-12);
    // Composing b with the difference gives a back, headings wrapped into (-pi, pi].
    RobotPose const a(2.5, -1.0, 3.0), b(-0.5, 0.7, -2.9);
    RobotPose const back = absoluteSum(b, absoluteDifference(a, b));
    EXPECT_NEAR(back.x, a.x, 1e-12);
    EXPECT_NEAR(back.y, a.y, 1e-12);
    EXPECT_NEAR(back.theta, a.theta, 1e-12);
    EXPECT_NEAR(absoluteDifference(a, b).theta, std::remainder(3.0 + 2.9, 2 * M_PI), 1e-12);

    std::ostringstream text;
    text << RobotPose(1, 2, 0.5);
    EXPECT_EQ(text.str(), "1 2 0.5");
}
