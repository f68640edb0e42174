/*
 * Checks the pose arithmetic, the range check, the robot state and shape types, and the text
 * helpers against values worked out by hand. Poses are composed with absoluteSum and taken apart
 * with absoluteDifference, and the two are tested as inverses of each other. The cases share no
 * mutable state, so they can run in any order; the range case redirects stdout only while a range
 * is being built.
 */
#include "algo/foundation/utils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <sstream>
#include <string>

namespace {

using Pose = algo::orientedpoint<double, double>;

struct PoseCase {
    std::string label;
    Pose p1;
    Pose p2;
    Pose sum;   // absoluteSum(p1, p2)
};

// The second pose is given in the frame of the first. In the quarter turn, p2 = (1, 0) turned by
// pi/2 becomes (0, 1), and adding p1 = (1, 0) gives (1, 1). Headings add up and are then wrapped:
// 3.0 + 0.5 = 3.5 exceeds pi, so the result is 3.5 - 2 pi, about -2.78.
std::vector<PoseCase> const kSumCases = {
    {"identity", {0, 0, 0}, {1, 2, 0.3}, {1, 2, 0.3}},
    {"pure translation", {1, 1, 0}, {2, -1, 0}, {3, 0, 0}},
    {"quarter turn", {1, 0, M_PI / 2}, {1, 0, 0}, {1, 1, M_PI / 2}},
    {"half turn", {0, 0, M_PI}, {1, 2, 0}, {-1, -2, M_PI}},
    {"heading wraps past pi", {0, 0, 3.0}, {0, 0, 0.5}, {0, 0, 3.5 - 2 * M_PI}},
    {"heading wraps past -pi", {0, 0, -3.0}, {0, 0, -0.5}, {0, 0, -3.5 + 2 * M_PI}},
    {"unnormalised input heading", {0, 0, 4 * M_PI}, {0, 0, 0.25}, {0, 0, 0.25}},
};

TEST(PoseArithmetic, AbsoluteSumTable)
{
    for (auto const& c : kSumCases) {
        SCOPED_TRACE(c.label);
        Pose const r = algo::absoluteSum(c.p1, c.p2);
        EXPECT_NEAR(r.x, c.sum.x, 1e-12);
        EXPECT_NEAR(r.y, c.sum.y, 1e-12);
        EXPECT_NEAR(r.theta, c.sum.theta, 1e-12);
        // The heading range is half open: -pi is excluded and pi is allowed, so the half turn has
        // a single valid result.
        EXPECT_GT(r.theta, -M_PI);
        EXPECT_LE(r.theta, M_PI);
    }
}

TEST(PoseArithmetic, DifferenceInvertsSum)
{
    // The last heading, 9.0, lies outside the normal range on purpose, and the headings 3.1 and
    // -3.1 lie on either side of the wrap.
    std::vector<Pose> const poses = {{0, 0, 0}, {1.5, -2, 3.1}, {-4, 7, -3.1}, {1e3, 1e3, M_PI}, {0.1, 0.2, 9.0}};
    for (auto const& a : poses) {
        for (auto const& b : poses) {
            std::ostringstream label;
            label << a << " | " << b;
            SCOPED_TRACE(label.str());
            Pose const same = algo::absoluteDifference(a, a);
            EXPECT_NEAR(same.x, 0.0, 1e-12);
            EXPECT_NEAR(same.y, 0.0, 1e-12);
            EXPECT_NEAR(same.theta, 0.0, 1e-12);
            Pose const back = algo::absoluteSum(a, algo::absoluteDifference(b, a));
            EXPECT_NEAR(back.x, b.x, 1e-9);
            EXPECT_NEAR(back.y, b.y, 1e-9);
            // Headings are compared modulo a full turn, because the result is wrapped and the
            // input may not be: for b.theta = 9.0 the sum returns about 2.717, which is 9.0 - 2
            // pi.
            double const dtheta = std::remainder(back.theta - b.theta, 2 * M_PI);
            EXPECT_NEAR(dtheta, 0.0, 1e-12);
            EXPECT_GT(back.theta, -M_PI);
            EXPECT_LE(back.theta, M_PI);
        }
    }
}

TEST(PoseArithmetic, DifferenceExpressesInSecondFrame)
{
    // The offset between the two is (0, 1) in the world. Seen from a frame turned by pi/2 it
    // points straight ahead, hence (1, 0).
    Pose const r = algo::absoluteDifference(Pose(1, 1, M_PI / 2), Pose(1, 0, M_PI / 2));
    EXPECT_NEAR(r.x, 1.0, 1e-12);
    EXPECT_NEAR(r.y, 0.0, 1e-12);
    EXPECT_NEAR(r.theta, 0.0, 1e-12);
}

TEST(PoseArithmetic, HandBuiltPoseKeepsHeading)
{
    // Building a pose does not wrap its heading; 7.0 is above pi and stays as it is.
    Pose const p(0, 0, 7.0);
    EXPECT_EQ(p.theta, 7.0);
}

TEST(Range2D, InvalidRangeIsReportedAndKept)
{
    // The message is printed while the range is being built, so the capture has to start before
    // that line.
    testing::internal::CaptureStdout();
    algo::Range2D const bad(1, 0, 0, 1);
    std::string const out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Ivalid Range2D.1 0 0 1 \n");
    EXPECT_EQ(bad.xmin, 1.0);
    EXPECT_EQ(bad.xmax, 0.0);
    EXPECT_FALSE(bad.valid());

    testing::internal::CaptureStdout();
    // Equal bounds count as valid, so a range may shrink to a single point without any output.
    algo::Range2D const point(0, 0, 0, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(point.valid());
}

TEST(RobotState, MemberOrderAndStreaming)
{
    algo::RobotState s;
    s.x = 1;
    s.y = 2;
    s.theta = 0.5;
    s.vx = 0.25;
    s.vy = -1;
    s.w = 3;
    s.timestamp = 1700000000123ULL;
    s.locationType = 7;
    s.blind_mode = true;
    std::ostringstream os;
    os << s;
    // Only the pose and the three velocities are streamed; timestamp, locationType and blind_mode
    // are set above but do not appear.
    EXPECT_EQ(os.str(), "1 2 0.5 0.25 -1 3");

    std::ostringstream pose;
    // The cast selects the stream operator of the pose, which stops after theta.
    pose << static_cast<Pose const&>(s);
    EXPECT_EQ(pose.str(), "1 2 0.5");
}

TEST(RobotShapeRect, FillWrapsAfterFifteenValues)
{
    algo::RobotShapeRect shape;
    // Each value equals its call number, so a member's value tells its place in the fill order:
    // back is second, spare1 fifth. After fifteen calls the index starts over, and the sixteenth
    // call leaves it at 1.
    for (int i = 1; i <= 16; ++i) {
        shape.fill(i);
    }
    EXPECT_EQ(shape.front, 16.0);  // the sixteenth value overwrote front
    EXPECT_EQ(shape.back, 2.0);
    EXPECT_EQ(shape.spare1, 5.0);
    EXPECT_EQ(shape.spare2, 6.0);
    EXPECT_EQ(shape.height, 11.0);
    EXPECT_EQ(shape.inner_right, 15.0);
    EXPECT_EQ(shape.fill_index, 1);
}

}  // namespace

TEST(TextHelpers, PointsAndValuesAsOneText) {
    struct Case {
        std::string label;
        std::vector<algo::point<double>> points;
        std::string text;
    };
    // Numbers follow the default stream format with six significant digits, and a single space
    // separates them without a trailing one.
    std::vector<Case> const cases = {
        {"empty", {}, ""},
        {"one point", {{1.5, -2.0}}, "1.5 -2"},
        {"default notation, six digits", {{0.1234567, 1e-7}, {123456789.0, 3.0}}, "0.123457 1e-07 1.23457e+08 3"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(algo::toString(c.points), c.text);
    }
    EXPECT_EQ(algo::toString(std::vector<double>{}), "");
    EXPECT_EQ(algo::toString(std::vector<double>{2.0, -0.25, 1e20}), "2 -0.25 1e+20");
}
