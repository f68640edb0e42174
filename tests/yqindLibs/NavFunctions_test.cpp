// The small helpers of the navigation library that the vision-map builder shares: SE2 and its
// inverse, the scan conversion, pose fusion, the map filter, the one-dimensional Kalman filter, the
// matrix text, pose vectors as R and T, ring arithmetic and the fixed-size image.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <opencv2/core.hpp>

#include "basic/cv_canvas_detail.h"
#include "loc/icp/matrix.h"
#include "loc/nav_helpers.h"
#include "loc/nav_kalman.h"
#include "nav/base/modular.h"

namespace {

using namespace yqind_libs;

// The nearest double to pi, not pi itself: its half has a cosine near 6e-17 rather than 0, which
// is why the checks on angles below use a tolerance.
constexpr double kFnPi = 3.141592653589793;

// The inverse turns by the negative angle and has the translation -R(-angle) * t. For half a turn
// and t = (1, 0) the rotation gives (-1, 0), and the sign brings it back to (1, 0).
TEST(NavFunctions, InverseOfPiAndOfThreeHalvesPi) {
    SE2 const half_turn = SE2(kFnPi, 1, 0).inverse();
    EXPECT_NEAR(half_turn.angle, -kFnPi, 1e-12) << "pi is folded to -pi";
    EXPECT_NEAR(half_turn.translation[0], 1.0, 1e-12);
    EXPECT_NEAR(half_turn.translation[1], 0.0, 1e-12);
    // The plain negative would be -3 pi / 2; folded into one turn by adding 2 pi it becomes pi /
    // 2.
    EXPECT_NEAR(SE2(3 * kFnPi / 2, 0, 0).inverse().angle, kFnPi / 2, 1e-12);
}

TEST(NavFunctions, ComposedWithItsInverseIsTheIdentity) {
    struct Case {
        char const* label;
        SE2 t;
    } const cases[] = {
        {"plain", SE2(0.3, 1.0, -2.0)},
        {"angle pi", SE2(kFnPi, 1.0, 0.0)},
        {"angle past pi", SE2(4.0, -0.5, 3.0)},
        {"angle far below -pi", SE2(-7.5, 2.0, 2.0)},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        SE2 const id = c.t * c.t.inverse();
        // The two angles may add up to a whole turn instead of 0: 4.0 and its inverse folded to
        // about 2.283 give 2 pi. std::remainder takes off the nearest multiple of 2 pi, so either
        // form counts as the identity.
        EXPECT_NEAR(std::remainder(id.angle, 2 * kFnPi), 0.0, 1e-12);
        EXPECT_NEAR(id.translation[0], 0.0, 1e-12);
        EXPECT_NEAR(id.translation[1], 0.0, 1e-12);
        // The round trip of a point also catches a wrong order of rotation and translation, which
        // would move it even where the angles cancel.
        point<double> const p = c.t.inverse() * (c.t * point<double>(0.7, -1.1));
        EXPECT_NEAR(p.x, 0.7, 1e-12);
        EXPECT_NEAR(p.y, -1.1, 1e-12);
    }
    RobotPose const back = toRobotPose(toSE2(RobotPose(1, 2, 0.5)));
    EXPECT_DOUBLE_EQ(back.x, 1.0);
    EXPECT_DOUBLE_EQ(back.y, 2.0);
    EXPECT_DOUBLE_EQ(back.theta, 0.5);
}

// A 10 x 10 grid of 0.125 m cells (exact in binary, so halves stay halves) at (1, 2) with one cell of
// byte 1 at column 5, row 3, centred at (1.625, 2.375).
GridMapProb fnOneCellGrid() {
    GridMapProb g;
    g.originX = 1.0;
    g.originY = 2.0;
    g.resolution = 0.125;
    g.width = g.height = 10;
    // Cells are stored as rows of columns, so the first index is the row (y) and the second the
    // column (x).
    g.cells.assign(10, std::vector<uint8_t>(10, 0));
    g.cells[3][5] = 1;
    return g;
}

// The filter moves each point from the robot frame into the map by the pose, rounds it to the
// nearest cell and drops it if that cell is occupied. Points that fall outside the grid are kept.
TEST(NavFunctions, MapFilterDropsOnlyPointsOnOccupiedCells) {
    GridMapProb const g = fnOneCellGrid();
    RobotPose const at(1.0, 2.0, 0.0);
    struct Case {
        char const* label;
        point<double> p;  // robot frame
        RobotPose pose;
        bool kept;
    } const cases[] = {
        {"on the occupied cell", {0.625, 0.375}, at, false},
        {"half a cell left of it rounds away from zero into it", {0.5625, 0.375}, at, false},
        {"just under half a cell left of it", {0.56, 0.375}, at, true},
        {"turned a quarter: (0.375, -0.625) lands there", {0.375, -0.625}, RobotPose(1.0, 2.0, kFnPi / 2), false},
        {"a free cell", {0.25, 0.25}, at, true},
        {"left of the grid", {-1.0, 0.375}, at, true},
        {"below the grid", {0.625, -0.5}, at, true},
        {"above the grid", {0.625, 5.0}, at, true},
        {"right of the grid", {1.25, 0.375}, at, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // Each scan holds one point, so the size of the result tells directly whether that point
        // was kept.
        EXPECT_EQ(laserFilterByMap({c.p}, c.pose, g).size(), c.kept ? 1u : 0u);
    }
    // A scan wholly outside the map is kept whole and in order.
    PointList const far = {point<double>(-5, 0), point<double>(50, 1), point<double>(0, -9)};
    PointList const kept = laserFilterByMap(far, RobotPose(1.0, 2.0, 0.0), g);
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_DOUBLE_EQ(kept[1].x, 50.0);
}

TEST(NavFunctions, RingArithmetic) {
    // On a ring of 10 the distance goes the shorter way: from 0 back to 9 is one step, not nine.
    EXPECT_EQ(modular_dist(0, 9, 10), 1);
    // The sign of the ring size is ignored and the result is never negative here: the % operator
    // of C++ gives -1 for both -1 and -11 by 10, which has to be lifted to 9.
    EXPECT_EQ(modulo(-1, -10), 9);
    EXPECT_EQ(modulo(-11, 10), 9);
    EXPECT_EQ(modular_dist(3, 3, 10), 0);
    EXPECT_EQ(modulo(7, 0), 7) << "a ring of no slots gives the index back instead of dividing by zero";
}

TEST(NavFunctions, FixedSizeImageOfAWideImageIsABandAtRow75) {
    // cv::Mat takes rows before columns, so this image is 200 wide and 100 high. The scale is the
    // smaller of 300 / 200 and 300 / 100, that is 1.5, which gives 300 x 150 and leaves (300 -
    // 150) / 2 = 75 black rows above and below.
    cv::Mat const wide(100, 200, CV_8UC1, cv::Scalar(200));
    cv::Mat const out = detail::imageResizeFixed(wide, cv::Size(300, 300));
    ASSERT_EQ(out.size(), cv::Size(300, 300));
    EXPECT_EQ(cv::countNonZero(out(cv::Rect(0, 75, 300, 150))), 300 * 150);
    EXPECT_EQ(cv::countNonZero(out(cv::Rect(0, 0, 300, 75))), 0);
    EXPECT_EQ(cv::countNonZero(out(cv::Rect(0, 225, 300, 75))), 0);
}

TEST(NavFunctions, MatrixText) {
    std::ostringstream empty;
    empty << Matrix(0, 3);
    EXPECT_EQ(empty.str(), "[empty matrix]");
    double const values[] = {1.0, -2.5, 0.125, 3.0};
    std::ostringstream two;
    two << Matrix(2, 2, values);
    // Each entry is 12 characters wide with seven decimals and is followed by a blank, also at the
    // end of a row. A newline separates rows, and none follows the last one.
    EXPECT_EQ(two.str(), "   1.0000000   -2.5000000 \n   0.1250000    3.0000000 ");
}

TEST(NavFunctions, PoseVectorAsRotationAndTranslation) {
    {
        SCOPED_TRACE("dof 3");
        double const pose[] = {1.0, 2.0, kFnPi / 2};
        // R and T start with sizes that do not fit, so the call has to resize them; the fatal
        // checks below come before any element is read.
        Eigen::MatrixXd R(3, 3);
        Eigen::VectorXd T(5);
        theta2RT(pose, 3, R, T);
        ASSERT_EQ(R.rows(), 2);
        ASSERT_EQ(R.cols(), 2);
        ASSERT_EQ(T.size(), 2);
        EXPECT_DOUBLE_EQ(T(0), 1.0);
        EXPECT_DOUBLE_EQ(T(1), 2.0);
        EXPECT_NEAR(R(0, 0), 0.0, 1e-12);
        EXPECT_NEAR(R(0, 1), -1.0, 1e-12);
        EXPECT_NEAR(R(1, 0), 1.0, 1e-12);
    }
    {
        SCOPED_TRACE("dof 6: Rx Ry Rz");
        double const a = 0.3, b = -0.4, g = 1.1;
        // The translation comes first, then the angles about x, y and z.
        double const pose[] = {1.0, 2.0, 3.0, a, b, g};
        Eigen::MatrixXd R;
        Eigen::VectorXd T;
        theta2RT(pose, 6, R, T);
        ASSERT_EQ(R.rows(), 3);
        ASSERT_EQ(T.size(), 3);
        EXPECT_DOUBLE_EQ(T(2), 3.0);
        Eigen::Matrix3d rx, ry, rz;
        rx << 1, 0, 0, 0, std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a);
        ry << std::cos(b), 0, std::sin(b), 0, 1, 0, -std::sin(b), 0, std::cos(b);
        rz << std::cos(g), -std::sin(g), 0, std::sin(g), std::cos(g), 0, 0, 0, 1;
        // Matrix products do not commute, and with three different nonzero angles any other order
        // of the factors gives another matrix. The largest absolute deviation must vanish.
        EXPECT_LT((R - rx * ry * rz).cwiseAbs().maxCoeff(), 1e-12);
    }
    {
        SCOPED_TRACE("other dof: unchanged");
        double const pose[] = {1, 2, 3, 4};
        // Sizes and values that no supported dof would produce, so any write to R or T shows.
        Eigen::MatrixXd R = Eigen::MatrixXd::Constant(1, 4, 7.0);
        Eigen::VectorXd T = Eigen::VectorXd::Constant(1, 9.0);
        theta2RT(pose, 4, R, T);
        EXPECT_EQ(R.cols(), 4);
        EXPECT_DOUBLE_EQ(R(0, 3), 7.0);
        EXPECT_DOUBLE_EQ(T(0), 9.0);
    }
}

TEST(NavFunctions, MergeOfTwoPoseEstimates) {
    RobotPose mean, var;
    // Each component is weighted by the other estimate's variance, and the fused variance is the
    // product over the sum: 0.5 * 0.5 / 1 = 0.25. The headings 3 and -3 lie only about 0.28 rad
    // apart across pi, yet they fuse to 0, so a caller has to bring them onto the same turn
    // beforehand.
    merge(RobotPose(1, 2, 3), RobotPose(0.5, 0.5, 0.5), RobotPose(3, 4, -3), RobotPose(0.5, 0.5, 0.5), mean, var);
    EXPECT_DOUBLE_EQ(mean.x, 2.0);
    EXPECT_DOUBLE_EQ(mean.y, 3.0);
    EXPECT_DOUBLE_EQ(mean.theta, 0.0) << "headings fused as plain numbers, no wrap";
    EXPECT_DOUBLE_EQ(var.x, 0.25);
    // Unequal variances lean to the surer estimate: (3 * 0 + 1 * 4) / 4.
    merge(RobotPose(0, 0, 0), RobotPose(1, 1, 1), RobotPose(4, 4, 4), RobotPose(3, 3, 3), mean, var);
    EXPECT_DOUBLE_EQ(mean.x, 1.0);
    // The product over the sum again, 1 * 3 / 4, which is smaller than either variance.
    EXPECT_DOUBLE_EQ(var.x, 0.75);
}

TEST(NavFunctions, ScanOfRangesTurnsWithTheDuration) {
    LaserData scan;
    scan.angle_min = -kFnPi / 2;
    scan.angle_increment = kFnPi / 2;
    // The beams point to -90, 0, 90 and 180 degrees.
    scan.ranges = {1.0, 2.0, 0.0, 3.0};
    // With a duration of 0 neither of the two transforms shows in the result: the points are
    // simply range and beam angle in the sensor's frame.
    PointList const still = LaserDatatoScan(scan, SE2(1, 2, 3), SE2(0.5, 1, 1), 0.0);
    ASSERT_EQ(still.size(), 4u) << "one point per range, a zero range too";
    EXPECT_NEAR(still[0].y, -1.0, 1e-6);
    EXPECT_NEAR(still[1].x, 2.0, 1e-6);
    EXPECT_NEAR(still[3].x, -3.0, 1e-6);
    // Duration 0.1: headings 0.06 and 0.12 over the first half, then 0.12 - 0.16 = -0.04 and -0.2.
    PointList const moving = LaserDatatoScan(scan, SE2(), SE2(), 0.1);
    // The third point has range zero and hence no direction, so its heading of -0.04 is left out
    // of these checks.
    EXPECT_NEAR(std::atan2(moving[0].y, moving[0].x), -kFnPi / 2 + 0.06, 1e-6);
    EXPECT_NEAR(std::atan2(moving[1].y, moving[1].x), 0.12, 1e-6);
    EXPECT_NEAR(std::atan2(moving[3].y, moving[3].x), kFnPi - 0.2, 1e-6);
}

boost::posix_time::ptime fnAt(double seconds) {
    // Whole microseconds keep the fraction of a second that the filter test depends on. The
    // largest value used here is 11.5 s, or 11,500,000 microseconds, which fits even a 32-bit
    // long.
    return boost::posix_time::ptime(boost::gregorian::date(2024, 1, 1)) +
           boost::posix_time::microseconds(static_cast<long>(seconds * 1e6));
}

// With P = Q = R = a I and z = (1, 0) after (0, 0), a step of dt predicts P' = a [[2 + dt^2, dt], [dt, 2]]
// and the gain is [[6 + 2 dt^2, dt], [dt, 6 + dt^2]] / (9 + 2 dt^2): 0.5 s gives (6.5, 0.5) / 9.5 as
// the state, the same instant 2/3 with no rate. Whole seconds would predict both with dt = 0.
TEST(NavFunctions, KalmanStepsHalfASecondApartPredictWithTheRate) {
    struct Case {
        char const* label;
        double dt;
    } const cases[] = {
        {"0.5 s apart", 0.5},
        {"same instant", 0.0},
        {"0.9 s apart", 0.9},
        {"1.5 s apart", 1.5},
        {"a clock running backwards predicts with 0", -0.7},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // A time that runs backwards is taken as no time passed, so the expected state is the one
        // for the same instant.
        double const d = c.dt > 0 ? c.dt : 0.0;
        double const value = (6 + 2 * d * d) / (9 + 2 * d * d), rate = d / (9 + 2 * d * d);
        KalmanFilterOnedim k;
        // The first sample only sets the state and the starting covariance; the gain is worked out
        // from the second sample on, which is why the output is captured around that one.
        k.addOdom(Eigen::Vector2f(0, 0), fnAt(10.0));
        EXPECT_FLOAT_EQ(k.covariance()(0, 0), 0.0025f);
        testing::internal::CaptureStdout();
        k.addOdom(Eigen::Vector2f(1, 0), fnAt(10.0 + c.dt));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the gain goes to the debug log";
        EXPECT_NEAR(k.state()(0), value, 1e-5);
        EXPECT_NEAR(k.state()(1), rate, 1e-5);
        // With z = (1, 0) the state equals the first column of the gain. The gain is symmetric, so
        // its upper right element is the rate as well.
        EXPECT_NEAR(k.gain()(0, 1), rate, 1e-5);
    }
    // The process-wide filter takes epoch seconds with their fraction.
    KalmanFilterOnedimReset();
    EXPECT_DOUBLE_EQ(KalmanFilterOnedim_py(0.0, 1700000000.0), 0.0);
    // Seconds since the epoch need a double: near 1.7e9 neighbouring floats are 128 apart, so half
    // a second would be lost.
    EXPECT_NEAR(KalmanFilterOnedim_py(1.0, 1700000000.5), 6.5 / 9.5, 1e-5);
    KalmanFilterOnedimReset();
}

}  // namespace
