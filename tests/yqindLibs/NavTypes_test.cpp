// Geometry helpers of the navigation library.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "nav/base/nav_types.h"

namespace {

using namespace yqind_libs;
constexpr double kPi = 3.14159265358979323846;

// The range is half-open, (-pi, pi]: both ends name the same heading, and the upper one is kept,
// so -pi comes back as +pi and -180 as 180.
TEST(NavTypes, AngleNormalisation) {
    EXPECT_DOUBLE_EQ(normalize(kPi), kPi);
    EXPECT_DOUBLE_EQ(normalize(-kPi), kPi);
    EXPECT_NEAR(normalize(3 * kPi), kPi, 1e-12);
    // -7 lies below -pi, so one full turn is added: -7 + 6.283 = -0.717.
    EXPECT_NEAR(normalize(-7), -7 + 2 * kPi, 1e-12);
    EXPECT_EQ(normalizeDeg(-180), 180);
    EXPECT_EQ(normalizeDeg(540), 180);
    // Huge finite angles end in bounded time (the loops once ran for hours), within the range.
    for (double a : {5e29, -8e80, 1e300}) {
        SCOPED_TRACE(a);
        EXPECT_GT(normalize(a), -kPi);
        EXPECT_LE(normalize(a), kPi);
        EXPECT_GT(normalizeDeg(a), -180.0);
        EXPECT_LE(normalizeDeg(a), 180.0);
    }
    EXPECT_TRUE(std::isnan(normalize(std::nan(""))));
    // The raw gap of 6 rad is more than half a turn, so the short way round is expected: 6.283 - 6
    // = 0.283, positive with 3.0 passed first.
    EXPECT_NEAR(angleDiff(3.0, -3.0), 2 * kPi - 6, 1e-12);
    // An exact comparison, so the factor must be this 15-digit constant. kPi / 180 would differ by
    // about 5e-14 at 180 degrees and fail here.
    EXPECT_EQ(deg2rad(180), 180 * 0.017453292519943);
}

TEST(NavTypes, FramesLinesAndRoots) {
    PointList const pts = {point<double>(1, 2), point<double>(-3, 0.5)};
    RobotPose const pose(1, -2, 0.7);
    // Applies the transform and then its inverse with the same pose, so the points must return to
    // where they began; the tolerance only absorbs rounding in the rotation.
    PointList const back = diffTransformFrame(transformFrame(pts, pose), pose);
    for (size_t i = 0; i < pts.size(); ++i) {
        EXPECT_NEAR(back[i].x, pts[i].x, 1e-12);
        EXPECT_NEAR(back[i].y, pts[i].y, 1e-12);
    }
    // The span pi is divided by the 4 readings, not by the 3 gaps between them. Dropped readings
    // still use up their angle, so the last range, 2, sits at 3 * pi / 4 and gives x = -1.414.
    PointList const scan = range2points({1, 0.1, 5, 2}, kPi, 0, 4, 5, 0.1);
    ASSERT_EQ(scan.size(), 2u) << "ranges equal to a limit are dropped";
    EXPECT_NEAR(scan[1].x, 2 * std::cos(3 * kPi / 4), 1e-12) << "indices 0 and 3 kept; step pi / 4";
    Line const degenerate(point<double>(1, 1), point<double>(1, 1));
    EXPECT_TRUE(pointInLine(degenerate, point<double>(1, 1)));
    // With equal ends the line has no direction, so only the point itself counts as on it; an
    // offset of 1e-5 is already too far.
    EXPECT_FALSE(pointInLine(degenerate, point<double>(1, 1.00001)));
    EXPECT_TRUE(pointInLine(Line(point<double>(0, 0), point<double>(2, 2)), point<double>(1, 1)));
    double x1 = 0, x2 = 0;
    // x^2 - 3x + 2 has discriminant 9 - 8 = 1 and roots (3 + 1) / 2 and (3 - 1) / 2. The result is
    // the number of roots, and the larger one goes into x1.
    EXPECT_EQ(QuadraticEquation(1, -3, 2, x1, x2), 2);
    EXPECT_EQ(x1, 2);
    EXPECT_EQ(x2, 1);
    // With both leading coefficients zero, 5 = 0 has no solution, and a division by 2a must not be
    // reached.
    EXPECT_EQ(QuadraticEquation(0, 0, 5, x1, x2), 0);
    Range2D const box = computeLinesBoundary({Line(point<double>(1, 5), point<double>(-2, 3))});
    EXPECT_EQ(box.xmin, -2);
    EXPECT_EQ(box.ymax, 5);
}

TEST(NavTypes, MotionOverATimeStep) {
    struct Case {
        char const* label;
        RobotSpeed speed;
        double t;
        RobotPose expected;
        bool error;
    };
    // Arc: vx 1 m/s, w pi/2 rad/s for 1 s is a quarter circle of radius 2/pi.
    double const r = 2 / kPi;
    // The second case must take the straight branch: a true arc would end at y = 1e-5, far outside
    // the 1e-12 tolerance. A refused sideways speed leaves the position at zero, yet the heading
    // still advances by 0.3 * 2 = 0.6.
    for (Case const& c : {Case{"straight", {0.5, 0, 0}, 2, RobotPose(1, 0, 0), false},
                          Case{"straight below the turn tolerance", {1, 0, 5e-6}, 2, RobotPose(2, 0, 1e-5), false},
                          Case{"quarter arc", {1, 0, kPi / 2}, 1, RobotPose(r, r, kPi / 2), false},
                          Case{"turn on the spot", {0, 0, 1}, 0.5, RobotPose(0, 0, 0.5), false},
                          Case{"sideways speed is refused", {1, 0.1, 0.3}, 2, RobotPose(0, 0, 0.6), true}}) {
        SCOPED_TRACE(c.label);
        testing::internal::CaptureStdout();
        RobotPose const got = mul(c.speed, c.t);
        // Ends the capture before the checks, so that their own failure messages are not
        // swallowed.
        std::string const out = testing::internal::GetCapturedStdout();
        EXPECT_NEAR(got.x, c.expected.x, 1e-12);
        EXPECT_NEAR(got.y, c.expected.y, 1e-12);
        EXPECT_NEAR(got.theta, c.expected.theta, 1e-12);
        EXPECT_EQ(out, c.error ? "ERROR: Motion mul in case that vy is not 0 have not been implemented yet.\n" : "");
    }
}

TEST(NavTypes, PoseComposition) {
    struct Case {
        char const* label;
        RobotPose first, second, expected;
    };
    for (Case const& c :
         {Case{"identity first", RobotPose(0, 0, 0), RobotPose(1, 2, 0.3), RobotPose(1, 2, 0.3)},
          Case{"quarter turn", RobotPose(1, 1, kPi / 2), RobotPose(2, 0, 0), RobotPose(1, 3, kPi / 2)},
          Case{"heading wraps past pi", RobotPose(0, 0, 3), RobotPose(0, 0, 0.5), RobotPose(0, 0, 3.5 - 2 * kPi)},
          Case{"half turn", RobotPose(-1, 0, kPi), RobotPose(1, 1, 0), RobotPose(-2, -1, kPi)}}) {
        SCOPED_TRACE(c.label);
        // The second pose is read in the frame of the first. For the quarter turn, (2, 0) rotates
        // to (0, 2) and is added to (1, 1), giving (1, 3).
        RobotPose const got = absoluteSum(c.first, c.second);
        EXPECT_NEAR(got.x, c.expected.x, 1e-12);
        EXPECT_NEAR(got.y, c.expected.y, 1e-12);
        // Compared modulo a full turn, because pi and -pi are the same heading and rounding may
        // yield either in the half-turn case.
        EXPECT_NEAR(std::remainder(got.theta - c.expected.theta, 2 * kPi), 0.0, 1e-12);
        EXPECT_LE(std::fabs(got.theta), kPi);
    }
}

TEST(NavTypes, InvertedRangeIsReportedAndKept) {
    struct Case {
        char const* label;
        double xmin, xmax, ymin, ymax;
        char const* printed;
    };
    for (Case const& c : {Case{"ordered", 0, 1, 0, 2, ""}, Case{"equal sides", 1, 1, 2, 2, ""},
                          Case{"x inverted", 2, 1, 0, 3, "Ivalid Range2D.2 1 0 3 \n"},
                          Case{"y inverted", 0, 1, 5, -5, "Ivalid Range2D.0 1 5 -5 \n"}}) {
        SCOPED_TRACE(c.label);
        testing::internal::CaptureStdout();
        // The constructor only reports an inverted side; it neither swaps nor clamps, so later
        // code can meet xmin > xmax. Equal sides count as ordered.
        Range2D const r(c.xmin, c.xmax, c.ymin, c.ymax);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
        EXPECT_EQ(r.xmin, c.xmin);
        EXPECT_EQ(r.xmax, c.xmax);
        EXPECT_EQ(r.ymin, c.ymin);
        EXPECT_EQ(r.ymax, c.ymax);
    }
}

TEST(NavTypes, DistanceFromPointToLine) {
    struct Case {
        char const* label;
        point<double> a, b, q;
        double distance;
    };
    for (Case const& c :
         {Case{"above a horizontal line", {0, 0}, {4, 0}, {1, 3}, 3},
          Case{"beyond the segment's end (the line counts)", {0, 0}, {1, 0}, {5, -2}, 2},
          Case{"on the line", {0, 0}, {2, 2}, {1, 1}, 0}, Case{"diagonal line", {0, 0}, {1, 1}, {0, 2}, std::sqrt(2.0)},
          Case{"vertical line", {3, -1}, {3, 5}, {0, 0}, 3}}) {
        SCOPED_TRACE(c.label);
        // The distance is to the infinite line through a and b. For the diagonal case it is |1 * 2
        // - 1 * 0| / sqrt(2) = 1.414. Both overloads must agree.
        EXPECT_NEAR(euclidianDistPoint2Line(c.a, c.b, c.q), c.distance, 1e-12);
        EXPECT_NEAR(euclidianDistPoint2Line(Line(c.a, c.b), c.q), c.distance, 1e-12);
    }
}

TEST(NavTypes, LinearInterpolation) {
    struct Case {
        char const* label;
        double x1, y1, x2, y2, x, y;
    };
    for (Case const& c : {Case{"midpoint", 0, 0, 2, 4, 1, 2}, Case{"at the first point", 1, 5, 3, 9, 1, 5},
                          Case{"extrapolated", 0, 1, 1, 3, 3, 7}, Case{"falling", 0, 10, 5, 0, 4, 2}}) {
        SCOPED_TRACE(c.label);
        // Values outside the two points continue the same slope: in the extrapolated case 1 + 3 *
        // (3 - 1) / (1 - 0) = 7.
        EXPECT_NEAR(linearEquation(c.x1, c.y1, c.x2, c.y2, c.x), c.y, 1e-12);
    }
    // Equal x values divide by zero: no finite answer (callers avoid it).
    EXPECT_FALSE(std::isfinite(linearEquation(1, 0, 1, 2, 3)));
}

}  // namespace
