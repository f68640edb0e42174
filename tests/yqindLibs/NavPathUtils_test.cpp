// Path following utilities: length, direction ahead, look-ahead pose, prefix, cut, re-anchoring at the
// robot and the eating of reached nodes, each as a table of cases.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "nav/path_utils.h"

namespace {

using namespace yqind_libs;

constexpr double kPathPi = 3.14159265358979323846;

// Node i sits at x = i on the x axis and carries speeds scaled by i + 1, so no two nodes share a
// speed: node 0 has vx 0.1, node 2 has vx 0.3. The tests below use this to tell which node a speed
// was taken from. A count of 1 gives a path without a segment.
RobotPath straightPath(int nodes) {
    RobotPath path;
    for (int i = 0; i < nodes; ++i) path.emplace_back(i, 0.0, 0.0, 0.1 * (i + 1), 0.01 * (i + 1), 0.001 * (i + 1));
    return path;
}

// Uses non-fatal expectations, so one wrong field still lets the others be reported. Pose values
// get 1e-9, as they may come out of geometry; speeds get 1e-12, as they are expected to be taken
// over from a node.
void expectState(RobotState const& s, double x, double y, double theta, double vx, double vy, double w) {
    EXPECT_NEAR(s.x, x, 1e-9);
    EXPECT_NEAR(s.y, y, 1e-9);
    EXPECT_NEAR(s.theta, theta, 1e-9);
    EXPECT_NEAR(s.vx, vx, 1e-12);
    EXPECT_NEAR(s.vy, vy, 1e-12);
    EXPECT_NEAR(s.w, w, 1e-12);
}

// b is the expected state and a the one under test; the tolerances are those of expectState, not
// bitwise equality.
void expectSame(RobotState const& a, RobotState const& b) { expectState(a, b.x, b.y, b.theta, b.vx, b.vy, b.w); }

TEST(NavPathUtils, LengthAndDirectionAhead) {
    EXPECT_EQ(pathLength(RobotPath{}), 0.0);
    EXPECT_EQ(pathLength(straightPath(1)), 0.0);
    EXPECT_DOUBLE_EQ(pathLength(straightPath(3)), 2.0);

    // An L: east 1 m, then north 2 m.
    RobotPath const l{RobotState(0, 0, 0), RobotState(1, 0, 0), RobotState(1, 1, 0), RobotState(1, 2, 0)};
    struct Case {
        std::string label;
        double dist;
        int index;
        double angle;
    };
    // The distance runs along the path: node 2 lies 2 m along but only 1.41 m from node 0 in a
    // straight line, so with 1.5 a straight-line measure would go on to node 3. The angle is that
    // of the line from node 0 to the picked node, not of the last segment: node 2 at (1, 1) gives
    // 45 degrees.
    std::vector<Case> const cases{
        {"dist 0 picks node 1", 0.0, 1, 0.0},
        {"dist reached at node 2", 1.5, 2, std::atan2(1.0, 1.0)},
        {"beyond the path picks the last node", 10.0, 3, std::atan2(2.0, 1.0)},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // -7 is no valid index, so an output that was not written shows up in the comparison
        // below.
        int index = -7;
        EXPECT_NEAR(pathAngle(l, index, c.dist), c.angle, 1e-12);
        EXPECT_EQ(index, c.index);
    }
    // One node has no direction: the angle is 0 and the index output keeps its old value, so a
    // caller can't rely on it being set.
    int untouched = -7;
    EXPECT_EQ(pathAngle(straightPath(1), untouched, 1.0), 0.0);
    EXPECT_EQ(untouched, -7);

    // The second path turns north at once: +90 degrees against the first, and the reverse is -90.
    RobotPath const north{RobotState(0, 0, 0), RobotState(0, 1, 0), RobotState(0, 2, 0)};
    EXPECT_NEAR(pathAngleDiff(straightPath(3), north, 1.0), kPathPi / 2, 1e-12);
    EXPECT_NEAR(pathAngleDiff(north, straightPath(3), 1.0), -kPathPi / 2, 1e-12);
    // If one of the two paths has no direction the difference is 0, not the 90 degrees of the
    // other path.
    EXPECT_EQ(pathAngleDiff(straightPath(1), north, 1.0), 0.0);
}

TEST(NavPathUtils, LookaheadPoseAlongAndBeyondThePath) {
    RobotPath const l{RobotState(0, 0, 0), RobotState(1, 0, 0), RobotState(1, 2, 0)};
    struct Case {
        std::string label;
        double dist;
        double x, y, theta;
    };
    // The path is 3 m long. For 2.0 the first segment uses up 1 m and the remaining 1 m leads up
    // the second one to (1, 1), heading north. Past the end the heading falls back to that of the
    // first segment, 0, although the last segment points north.
    std::vector<Case> const cases{
        {"distance 0: node 0 with the first heading", 0.0, 0.0, 0.0, 0.0},
        {"on the first segment", 0.4, 0.4, 0.0, 0.0},
        {"on the second segment with its heading", 2.0, 1.0, 1.0, kPathPi / 2},
        {"beyond: last node with the first segment's heading", 5.0, 1.0, 2.0, 0.0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        auto const p = lookaheadPose(l, c.dist);
        EXPECT_NEAR(p.x, c.x, 1e-9);
        EXPECT_NEAR(p.y, c.y, 1e-9);
        EXPECT_NEAR(p.theta, c.theta, 1e-9);
    }
    // A single node offers no segment to walk along or to take a heading from; the result is the
    // zero pose.
    auto const none = lookaheadPose(straightPath(1), 1.0);
    EXPECT_EQ(none.x, 0.0);
    EXPECT_EQ(none.y, 0.0);
    EXPECT_EQ(none.theta, 0.0);
}

TEST(NavPathUtils, PrefixEndsAtTheFirstNodeAtOrBeyondTheDistance) {
    RobotPath const path = straightPath(4);  // x = 0, 1, 2, 3
    struct Case {
        std::string label;
        double dist;
        bool interpolate;
        size_t size;
        RobotState last;
    };
    // Without interpolation the prefix ends on a whole node, so it may be longer than asked: 1.5
    // gives 2 m. With interpolation the last position moves back to the exact distance while the
    // node count and the speeds stay those of the segment's end, node 2 with vx 0.3. Even distance
    // 0 gives two nodes.
    std::vector<Case> const cases{
        {"0 without interpolation: s0 and s1", 0.0, false, 2, path[1]},
        {"0 with interpolation: s0's position with s1's speed", 0.0, true, 2, RobotState(0, 0, 0, 0.2, 0.02, 0.002)},
        {"1.5 without interpolation ends at node 2", 1.5, false, 3, path[2]},
        {"1.5 with interpolation ends at the point 1.5 along", 1.5, true, 3, RobotState(1.5, 0, 0, 0.3, 0.03, 0.003)},
        {"exactly at node 2", 2.0, false, 3, path[2]},
        {"longer than the path gives it whole", 10.0, true, 4, path[3]},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        RobotPath const sub = subPath(path, c.dist, c.interpolate);
        // Fatal, because front() and back() on an empty path would be undefined.
        ASSERT_EQ(sub.size(), c.size);
        expectSame(sub.front(), path[0]);
        expectSame(sub.back(), c.last);
    }
    EXPECT_TRUE(subPath(RobotPath{}, 1.0, true).empty());
}

TEST(NavPathUtils, CutSplitsAtANodeOrANewState) {
    RobotPath const path = straightPath(4);
    struct Case {
        std::string label;
        double dist;
        std::vector<double> headX;
        std::vector<double> tailX;
    };
    // The cut state belongs to both halves, so the halves joined hold it twice: cutting four nodes
    // at node 1 gives 2 + 3 states. Before the first node the head still holds node 0, while from
    // the end on the tail is empty instead of repeating the last node.
    std::vector<Case> const cases{
        {"at a node: it ends head and starts tail", 1.0, {0, 1}, {1, 2, 3}},
        {"between nodes: a new state on the segment", 1.5, {0, 1, 1.5}, {1.5, 2, 3}},
        {"before the first node", -1.0, {0}, {0, 1, 2, 3}},
        {"at the end: head is the whole path", 3.0, {0, 1, 2, 3}, {}},
        {"beyond the end", 7.0, {0, 1, 2, 3}, {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // Both outputs start with a foreign state, so the size checks fail if cutPath appends to
        // them instead of replacing their contents.
        RobotPath head{RobotState(9, 9, 9)}, tail{RobotState(9, 9, 9)};
        ASSERT_TRUE(cutPath(path, c.dist, head, tail));
        ASSERT_EQ(head.size(), c.headX.size());
        ASSERT_EQ(tail.size(), c.tailX.size());
        for (size_t i = 0; i < head.size(); ++i) EXPECT_NEAR(head[i].x, c.headX[i], 1e-12);
        for (size_t i = 0; i < tail.size(); ++i) EXPECT_NEAR(tail[i].x, c.tailX[i], 1e-12);
    }
    // The new cut state carries the next node's speed.
    RobotPath head, tail;
    ASSERT_TRUE(cutPath(path, 1.5, head, tail));
    expectState(head.back(), 1.5, 0, 0, 0.3, 0.03, 0.003);
    expectSame(tail.front(), head.back());

    RobotPath h2{RobotState(1, 1, 1)}, t2{RobotState(1, 1, 1)};
    // A path with no segment can't be cut. The failure still empties both outputs, so a caller
    // never finds the state of an earlier cut in them.
    EXPECT_FALSE(cutPath(straightPath(1), 0.5, h2, t2));
    EXPECT_TRUE(h2.empty());
    EXPECT_TRUE(t2.empty());
}

TEST(NavPathUtils, ReanchoringAtTheRobot) {
    // The route runs east from (0, 0) to (2, 0); node 0 carries a heading and speeds that are zeroed.
    auto route = [] {
        return RobotPath{RobotState(0, 0, 0.3, 0.5, 0.1, 0.2), RobotState(2, 0, 0), RobotState(4, 0, 0)};
    };
    struct Case {
        std::string label;
        RobotState robot;
        size_t size;
        double x0, y0;
    };
    // The offset from the line decides. Far off, the robot is put in front and the path grows to 4
    // nodes. Closer in, the count stays 3 and node 0 moves to the robot's foot on the line: robot
    // (0.5, 0.5) gives (0.5, 0). Moving node 0 backwards is expected only close to the line, at
    // 0.05 m but not at 0.5 m.
    std::vector<Case> const cases{
        {"2.5 m off the line: the robot becomes node 0", RobotState(1, 2.5, 0.7, 0.4), 4, 1.0, 2.5},
        {"0.05 m off, foot behind node 0: node 0 moves to the foot", RobotState(-0.5, 0.05, 0.7), 3, -0.5, 0.0},
        {"0.5 m off, foot behind node 0: node 0 stays", RobotState(-0.5, 0.5, 0.7), 3, 0.0, 0.0},
        {"0.5 m off, foot ahead of node 0: node 0 moves", RobotState(0.5, 0.5, 0.7), 3, 0.5, 0.0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        RobotPath path = route();
        navPathUpdate(path, c.robot);
        ASSERT_EQ(path.size(), c.size);
        EXPECT_NEAR(path[0].x, c.x0, 1e-9);
        EXPECT_NEAR(path[0].y, c.y0, 1e-9);
        // Four nodes mean that the robot was inserted; its heading and speed, 0.7 and 0.4, must
        // then be kept.
        if (c.size == 4) {
            expectSame(path[0], c.robot);
        } else {
            // The heading and speeds of node 0 are zeroed even in the case where its position
            // stays.
            EXPECT_EQ(path[0].theta, 0.0);
            EXPECT_EQ(path[0].vx, 0.0);
            EXPECT_EQ(path[0].vy, 0.0);
            EXPECT_EQ(path[0].w, 0.0);
        }
    }
    // A path of one node has no line to measure against and stays as it is, however far away the
    // robot is.
    RobotPath one{RobotState(1, 1, 1)};
    navPathUpdate(one, RobotState(5, 5, 0));
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].x, 1.0);
}

// Three nodes east along y = 0 with node 0 at (1, 0) and d01 = 0.5; the next turn runs straight on.
RobotPath eatPath(double d01) {
    return RobotPath{RobotState(1, 0, 0), RobotState(1 + d01, 0, 0), RobotState(2 + d01, 0, 0)};
}

RobotShapeRect frontOf(double front) {
    RobotShapeRect shape;
    shape.front = front;
    return shape;
}

TEST(NavPathUtils, EatingReachedNodesInBothForms) {
    // A gentle forward speed, with which both forms must count 0.3 m from node 0 as reached and 1
    // m as not reached.
    RobotSpeed const slow{0.3, 0.0, 0.0};
    struct Case {
        std::string label;
        bool fixedForm;
        RobotState robot;
        double near;
        bool result;
        size_t size;
        double x0;  // node 0 afterwards
    };
    // Eating node 0 at x = 1 leaves the next node, at 1 + 0.5 = 1.5, in front. In the last case
    // node 0 is first replaced by the robot's position and then tested again: its distance is 0,
    // which is below near = 0.1 but not below near = 0, so only the larger value removes it.
    std::vector<Case> const cases{
        {"footprint, robot 0.3 m from node 0: eaten", false, RobotState(0.7, 0, 0), 0.0, true, 2, 1.5},
        {"footprint, robot 1 m away: node 0 becomes the robot", false, RobotState(0, 0, 0), 0.0, false, 3, 0.0},
        {"fixed, robot 0.3 m from node 0: eaten", true, RobotState(0.7, 0, 0), 0.0, true, 2, 1.5},
        {"fixed, robot 1 m away, near 0: node 0 becomes the robot", true, RobotState(0, 0, 0), 0.0, false, 3, 0.0},
        {"fixed, robot 1 m away, near 0.1: the robot's copy is eaten again", true, RobotState(0, 0, 0), 0.1, true, 2,
         1.5},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        RobotPath path = eatPath(0.5);
        bool eaten = false;
        // The two forms are overloads told apart by the last argument: a double selects the fixed
        // form, a footprint the other one.
        bool const r = c.fixedForm ? eatPathNode(path, 0.0, eaten, c.robot, slow, c.near)
                                   : eatPathNode(path, 0.0, eaten, c.robot, slow, frontOf(0.5));
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(eaten, c.result);
        ASSERT_EQ(path.size(), c.size);
        EXPECT_NEAR(path[0].x, c.x0, 1e-12);
    }
    // Two nodes: nothing happens; and eaten, once set, is never reset.
    RobotPath two{RobotState(0, 0, 0), RobotState(0.1, 0, 0)};
    // The flag starts true and both calls below return false: the return value reports the one
    // call, while the flag gathers over several calls and is for the caller to reset.
    bool eaten = true;
    EXPECT_FALSE(eatPathNode(two, 0.0, eaten, RobotState(0, 0, 0), slow, frontOf(0.5)));
    EXPECT_EQ(two.size(), 2u);
    // The robot is only 0.1 m from node 0, yet nothing is eaten, because the next node is 3 m
    // further on. Being near node 0 is not enough by itself.
    RobotPath far = eatPath(3.0);
    EXPECT_FALSE(eatPathNode(far, 0.0, eaten, RobotState(0.9, 0, 0), slow, frontOf(0.5)));
    EXPECT_TRUE(eaten);
    EXPECT_EQ(far.size(), 3u);
}

// The eat distance is seen through d01: node 0 is re-anchored at the robot (1 m behind it, so never
// eaten) exactly when the eat distance exceeds d01.
TEST(NavPathUtils, EatDistanceStaysWithinItsRange) {
    // Speeds of 10 and -10 push the eat distance against its upper and lower limit, and d01
    // brackets that limit by 0.01: with the cap at 1.6, a d01 of 1.59 lies below it and node 0
    // moves to the robot at x = 0, while 1.61 leaves it at x = 1.
    struct Case {
        std::string label;
        bool fixedForm;
        double base;
        double vx;
        double d01;
        bool reanchored;
    };
    // Footprint front 0.5: range [0.8, 1.6] without a base; fixed form [0.75, 1.5]; base 1: [1, 1.5].
    std::vector<Case> const cases{
        {"footprint, fast: capped at 1.6 (1.59)", false, 0.0, 10.0, 1.59, true},
        {"footprint, fast: capped at 1.6 (1.61)", false, 0.0, 10.0, 1.61, false},
        {"footprint, reversing: at least 0.8 (0.79)", false, 0.0, -10.0, 0.79, true},
        {"footprint, reversing: at least 0.8 (0.81)", false, 0.0, -10.0, 0.81, false},
        {"fixed, fast: capped at 1.5 (1.49)", true, 0.0, 10.0, 1.49, true},
        {"fixed, fast: capped at 1.5 (1.51)", true, 0.0, 10.0, 1.51, false},
        {"fixed, reversing: at least 0.75 (0.74)", true, 0.0, -10.0, 0.74, true},
        {"fixed, reversing: at least 0.75 (0.76)", true, 0.0, -10.0, 0.76, false},
        {"footprint, base 1, fast: capped at 1.5", false, 1.0, 10.0, 1.51, false},
        {"footprint, base 1, reversing: at least 1 (0.99)", false, 1.0, -10.0, 0.99, true},
        {"fixed, base 1, reversing: at least 1 (1.01)", true, 1.0, -10.0, 1.01, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        RobotPath path = eatPath(c.d01);
        RobotState const robot(0, 0, 0);
        bool eaten = false;
        RobotSpeed const speed{c.vx, 0.0, 0.0};
        bool const r = c.fixedForm ? eatPathNode(path, c.base, eaten, robot, speed, 0.0)
                                   : eatPathNode(path, c.base, eaten, robot, speed, frontOf(0.5));
        EXPECT_FALSE(r);
        EXPECT_FALSE(eaten);
        ASSERT_EQ(path.size(), 3u);
        // Exact comparison works here, as x is either the untouched 1.0 or the robot's own 0.0.
        EXPECT_EQ(path[0].x, c.reanchored ? 0.0 : 1.0);
    }
}

TEST(NavPathUtils, FootprintFieldsSitAtTheirPositions) {
    // Sixteen doubles; left, right, front and back at positions 4 to 7 and radius at 16.
    static_assert(sizeof(RobotShapeRect) == 16 * sizeof(double), "sixteen doubles");
    // Positions count from 1 and offsets from 0, so the field at position 4 starts after three
    // doubles.
    EXPECT_EQ(offsetof(RobotShapeRect, left), 3 * sizeof(double));
    EXPECT_EQ(offsetof(RobotShapeRect, right), 4 * sizeof(double));
    EXPECT_EQ(offsetof(RobotShapeRect, front), 5 * sizeof(double));
    EXPECT_EQ(offsetof(RobotShapeRect, back), 6 * sizeof(double));
    EXPECT_EQ(offsetof(RobotShapeRect, radius), 15 * sizeof(double));
    RobotShapeRect shape;
    shape.left = 0.3;
    shape.right = 0.3;
    shape.front = 0.6;
    shape.back = 0.2;
    // The sides are given as positive distances from the robot's centre, so the inside runs from
    // -back to front in x and from -right to left in y, with the limits left out: 0.59 is inside
    // and 0.6 is not.
    EXPECT_TRUE(shape.contains(0.59, 0.29));
    EXPECT_FALSE(shape.contains(0.6, 0.0)) << "the sides are outside";
    EXPECT_FALSE(shape.contains(0.0, -0.3));
    EXPECT_TRUE(shape.contains(-0.19, 0.0));
}

}  // namespace
