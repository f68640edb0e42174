// Geometry helpers of the navigation library.

#include <gtest/gtest.h>

#include <cmath>

#include "nav/base/nav_types.h"

namespace {

using namespace yqind_libs;
constexpr double kPi = 3.14159265358979323846;

TEST(NavTypes, AngleNormalisation) {
    EXPECT_DOUBLE_EQ(normalize(kPi), kPi);
    EXPECT_DOUBLE_EQ(normalize(-kPi), kPi);
    EXPECT_NEAR(normalize(3 * kPi), kPi, 1e-12);
    EXPECT_NEAR(normalize(-7), -7 + 2 * kPi, 1e-12);
    EXPECT_EQ(normalizeDeg(-180), 180);
    EXPECT_EQ(normalizeDeg(540), 180);
    EXPECT_NEAR(angleDiff(3.0, -3.0), 2 * kPi - 6, 1e-12);
    EXPECT_EQ(deg2rad(180), 180 * 0.017453292519943);
}

TEST(NavTypes, FramesLinesAndRoots) {
    PointList const pts = {point<double>(1, 2), point<double>(-3, 0.5)};
    RobotPose const pose(1, -2, 0.7);
    PointList const back = diffTransformFrame(transformFrame(pts, pose), pose);
    for (size_t i = 0; i < pts.size(); ++i) {
        EXPECT_NEAR(back[i].x, pts[i].x, 1e-12);
        EXPECT_NEAR(back[i].y, pts[i].y, 1e-12);
    }
    PointList const scan = range2points({1, 0.1, 5, 2}, kPi, 0, 4, 5, 0.1);
    ASSERT_EQ(scan.size(), 2u) << "ranges equal to a limit are dropped";
    EXPECT_NEAR(scan[1].x, 2 * std::cos(3 * kPi / 4), 1e-12) << "indices 0 and 3 kept; step pi / 4";
    Line const degenerate(point<double>(1, 1), point<double>(1, 1));
    EXPECT_TRUE(pointInLine(degenerate, point<double>(1, 1)));
    EXPECT_FALSE(pointInLine(degenerate, point<double>(1, 1.00001)));
    EXPECT_TRUE(pointInLine(Line(point<double>(0, 0), point<double>(2, 2)), point<double>(1, 1)));
    double x1 = 0, x2 = 0;
    EXPECT_EQ(QuadraticEquation(1, -3, 2, x1, x2), 2);
    EXPECT_EQ(x1, 2);
    EXPECT_EQ(x2, 1);
    EXPECT_EQ(QuadraticEquation(0, 0, 5, x1, x2), 0);
    Range2D const box = computeLinesBoundary({Line(point<double>(1, 5), point<double>(-2, 3))});
    EXPECT_EQ(box.xmin, -2);
    EXPECT_EQ(box.ymax, 5);
}

}  // namespace
