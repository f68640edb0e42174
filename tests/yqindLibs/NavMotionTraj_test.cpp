// The trajectory path follower: steering laws (pure pursuit, graceful, PD), the line speed planner,
// transitions, the urgent stop, the trajectory prediction on a travel map and the path re-anchoring,
// each as a table of cases on small hand-made situations.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kit/traj_follower.h"
#include "nav/travel_map.h"

namespace {

using namespace yqind_libs;
using testkit::TrajFollower;

// Checks a TrajFollower on three levels: single laws called with hand-made points, the transition
// check on a given local target, and whole computeControlSpeed cycles on a path. The steering laws
// and the stopping actions write into a RobotSpeed passed by reference, while a cycle leaves its
// command in m_out_speed and its verdict on the predicted trajectory in m_traj_safe. The control
// type given to the constructor selects the steering law for the cycle. Tests set the fields a
// step reads before calling it, and a follower shared between rows keeps what the last row left.
constexpr double kTrajDeg = 0.017453292519943;

// A controller on a straight path along +x from the origin to (len, 0).
void trajOnLine(TrajFollower& c, double len) {
    c.m_path = {RobotState(0, 0, 0), RobotState(len, 0, 0)};
    c.m_cur_target = RobotState(len, 0, 0);
    c.m_final_target = c.m_cur_target;
}

TEST(NavMotionTraj, SteeringLawByControlType) {
    struct Case {
        std::string label;
        int type;
        bool turns;
    };
    // Types 0 and 7 show that a number without a law gives a turn rate of 0 and still drives on,
    // rather than stopping the robot.
    std::vector<Case> const cases{{"0: no steering law", 0, false},
                                  {"1: pure pursuit", 1, true},
                                  {"2: graceful", 2, true},
                                  {"3: PD", 3, true},
                                  {"7: no steering law", 7, false}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        TrajFollower t(c.type);
        trajOnLine(t, 10.0);
        // The robot is 0.3 m left of the path and heads another 20 degrees away from it, so
        // position and heading both call for a right turn, a negative w.
        t.m_robot_state = RobotState(1.0, 0.3, 20.0 * kTrajDeg);
        t.m_cur_speed.vx = 0.3;
        // The measured speed is held in two places and a cycle looks at both. They agree here,
        // because a gap between them can trigger the urgent stop.
        t.m_robot_state.vx = 0.3;
        t.computeControlSpeed();
        EXPECT_EQ(t.m_motion_state, TrajFollower::Normal);
        // All types give 0.3 + 0.01, since the line speed is planned independently of the steering
        // law.
        EXPECT_NEAR(t.m_out_speed.vx, 0.31, 1e-9);
        if (c.turns) {
            EXPECT_LT(t.m_out_speed.w, -0.05) << "back toward the path, to the right";
        } else {
            EXPECT_EQ(t.m_out_speed.w, 0.0);
        }
    }
}

TEST(NavMotionTraj, PurePursuitAndGracefulAreFiniteAtTheRobot) {
    TrajFollower t(1);
    orientedpoint<double, double> const cur(0.0, 0.0, 0.0);
    struct Case {
        std::string label;
        orientedpoint<double, double> look;
        double pure;
    };
    // The expected rate is 2 v y / d^2: with v = 0.5, y = 0.2 and d^2 = 1 + 0.04 it is about
    // 0.192. For a point on the robot d is 0, and the result must be 0 instead of a division by
    // zero.
    std::vector<Case> const cases{
        {"straight ahead", {1.0, 0.0, 0.0}, 0.0},
        {"1 m ahead, 0.2 m left", {1.0, 0.2, 0.0}, 2 * 0.5 * 0.2 / 1.04},
        {"on the robot", {0.0, 0.0, 1.0}, 0.0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // The law reads vx and overwrites w, so w starts at 9 to make a missing write visible.
        RobotSpeed s{0.5, 0.0, 9.0};
        t.purePursuit(cur, c.look, s);
        EXPECT_NEAR(s.w, c.pure, 1e-12);
        EXPECT_EQ(s.vx, 0.5);
    }
    RobotSpeed s{0.5, 0.0, 9.0};
    t.graceful(cur, orientedpoint<double, double>(0.0, 0.0, 1.0), s);
    EXPECT_EQ(s.w, 0.0);
    // Goal 45 degrees to the left with heading 0: the law with both gains 1.
    t.graceful(cur, orientedpoint<double, double>(1.0, 1.0, 0.0), s);
    // Positive means a turn to the left, toward the goal. The wider tolerance allows for an
    // expected value rounded to five digits.
    EXPECT_NEAR(s.w, 0.91772, 1e-4);
}

TEST(NavMotionTraj, PdHasNoLateralTerm) {
    // Kept as specified: parallel to the path 0.3 m beside it, the PD law does not turn back.
    TrajFollower t(3);
    RobotSpeed s{0.5, 0.0, 9.0};
    // All headings are 0 here, so the 0.3 m offset is the only error, and it has no effect on w.
    t.PD(orientedpoint<double, double>(2.0, 0.3, 0.0), orientedpoint<double, double>(3.5, 0.0, 0.0), 0.0, s);
    EXPECT_EQ(s.w, 0.0);
    t.PD(orientedpoint<double, double>(2.0, 0.0, 0.1), orientedpoint<double, double>(3.5, 0.0, 0.2), 0.0, s);
    // The two terms cancel: -0.1 for the robot's heading, doubled, plus 0.2 for the heading of the
    // point ahead gives 0.
    EXPECT_NEAR(s.w, 2 * -0.1 + 0.2, 1e-12);
}

TEST(NavMotionTraj, LineSpeedPlanner) {
    struct Case {
        std::string label;
        double max_v;
        double v_cur;
        double final_x;
        double look_deg;
        double v;
    };
    // Close to the goal the speed lies on a line through 0.2 m/s at 0.5 m with slope 0.6 / 1.5: 1
    // m gives 0.4 and 0.3 m gives 0.12. Both are taken directly, without the 0.01 step that limits
    // acceleration farther away. Going down to the maximum has no ramp either, so 1.0 becomes 0.8
    // in one call.
    std::vector<Case> const cases{
        {"5 m away, accelerating", 0.8, 0.3, 5.0, 0.0, 0.31},
        {"5 m away, too fast: at once", 0.8, 1.0, 5.0, 0.0, 0.8},
        {"1 m away", 0.8, 0.3, 1.0, 0.0, 0.4},
        {"bend of 80 degrees", 0.8, 0.5, 5.0, 80.0, 0.2},
        {"0.3 m away: falling on below 0.2", 0.8, 0.3, 0.3, 0.0, 0.2 + 0.6 * (0.3 - 0.5) / 1.5},
        // The turn line crosses zero straight ahead below 0.0125 m/s; the bound is kept at 0.
        {"maximum 0.01, moving", 0.01, 0.05, 5.0, 0.0, 0.0},
        {"maximum 0.005, near: capped at the maximum", 0.005, 0.0, 1.0, 0.0, 0.005},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        TrajFollower t(2);
        t.m_max_v = c.max_v;
        t.m_cur_speed.vx = c.v_cur;
        t.m_final_target = RobotState(c.final_x, 0.0, 0.0);
        double const a = c.look_deg * kTrajDeg;
        double v = -9.0;
        t.planLineVel(v, orientedpoint<double, double>(0, 0, 0),
                      orientedpoint<double, double>(2.5 * std::cos(a), 2.5 * std::sin(a), 0));
        // The start value of -9 is neither an expected result nor allowed by the next check, so
        // the planner must have written v.
        EXPECT_NEAR(v, c.v, 1e-9);
        EXPECT_GE(v, 0.0);
    }
}

TEST(NavMotionTraj, Transitions) {
    struct Case {
        std::string label;
        int from;
        double v_cur;
        double x, y;
        int mode;
        bool new_target;
        int to;
    };
    // The pairs at 81 and 79 degrees bracket the limit for a standing robot; at 3 m the distance
    // rules stay out of the way.
    double const c81 = std::cos(81 * kTrajDeg), s81 = std::sin(81 * kTrajDeg);
    double const c79 = std::cos(79 * kTrajDeg), s79 = std::sin(79 * kTrajDeg);
    // Reach is entered below about 0.5 m and left beyond 0.8 m, which prevents flipping in
    // between. A target at (0, 0.3) is still 90 degrees off, yet distance wins and spinning ends.
    // A new target ends reach even at 0.1 m.
    std::vector<Case> const cases{
        {"standing, 81 deg: spin", TrajFollower::Normal, 0.0, 3 * c81, 3 * s81, 1, false, TrajFollower::Spin},
        {"standing, 79 deg: stays", TrajFollower::Normal, 0.0, 3 * c79, 3 * s79, 1, false, TrajFollower::Normal},
        {"moving, 100 deg: stays", TrajFollower::Normal, 0.2, -0.5, 3.0, 1, false, TrajFollower::Normal},
        {"moving, 150 deg: spin", TrajFollower::Normal, 0.2, -3.0, 1.5, 1, false, TrajFollower::Spin},
        {"0.49 m in mode 1: reach", TrajFollower::Normal, 0.2, 0.49, 0.0, 1, false, TrajFollower::Reach},
        {"0.49 m in mode 0: stays", TrajFollower::Normal, 0.2, 0.49, 0.0, 0, false, TrajFollower::Normal},
        {"spin, 4 deg: normal", TrajFollower::Spin, 0.0, 3.0, 0.2, 1, false, TrajFollower::Normal},
        {"spin, close: reach", TrajFollower::Spin, 0.0, 0.0, 0.3, 1, false, TrajFollower::Reach},
        {"reach, 0.79: stays", TrajFollower::Reach, 0.0, 0.79, 0.0, 1, false, TrajFollower::Reach},
        {"reach, 0.81: normal", TrajFollower::Reach, 0.0, 0.81, 0.0, 1, false, TrajFollower::Normal},
        {"reach, new target: normal", TrajFollower::Reach, 0.0, 0.1, 0.0, 1, true, TrajFollower::Normal},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        TrajFollower t(2);
        // Assigning the state directly lets each row test one transition, without first driving
        // the follower into that state.
        t.m_motion_state = c.from;
        t.m_cur_speed.vx = c.v_cur;
        t.m_to_goal_mode = c.mode;
        t.m_new_target = c.new_target;
        t.m_local_target = orientedpoint<double, double>(c.x, c.y, 0.0);
        t.checkStateChange();
        EXPECT_EQ(t.m_motion_state, c.to);
    }
}

TEST(NavMotionTraj, SpinStopsFirstAndReachTurnsByDistance) {
    TrajFollower t(2);
    trajOnLine(t, 1.0);
    // The target is behind on the left at 135 degrees, far enough for the turn rate to hit its
    // limit.
    t.m_local_target = orientedpoint<double, double>(-1.0, 1.0, 0.0);
    RobotSpeed s;
    t.m_cur_speed.vx = 0.2;
    t.turnAround(s);
    // One cycle of braking takes off 0.03, and w stays 0 until the robot stands. Then the rate is
    // limited to 80 deg/s although the bearing is 135 degrees.
    EXPECT_NEAR(s.vx, 0.17, 1e-12);
    EXPECT_EQ(s.w, 0.0);
    t.m_cur_speed.vx = 0.0;
    t.turnAround(s);
    EXPECT_EQ(s.vx, 0.0);
    EXPECT_NEAR(s.w, 80 * kTrajDeg, 1e-9);

    struct Case {
        std::string label;
        double x, y;
        double theta;
        double w;
        bool reached;
    };
    // Robot heading 0.1 rad, path along +x: the heading term faces the target, aligns with the path or
    // is 0 by distance.
    std::vector<Case> const cases{
        {"0.3 m: face the target", 0.3, 0.1, 0.1, std::atan2(0.1, 0.3), false},
        {"0.17 m: align with the path", 0.17, 0.0, 0.1, -0.1, false},
        {"0.04 m: no turn, reached", 0.04, 0.0, 0.1, 0.0, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        t.m_reached = false;
        t.m_robot_state.theta = c.theta;
        t.m_local_target = orientedpoint<double, double>(c.x, c.y, 0.0);
        t.reachControl(s);
        // The forward speed is 0.3 times the x distance left, so 0.3 m gives 0.09. At 0.04 m it is
        // still 0.012 while m_reached is already set.
        EXPECT_NEAR(s.vx, 0.3 * c.x, 1e-12);
        EXPECT_NEAR(s.w, c.w, 1e-12);
        EXPECT_EQ(t.m_reached, c.reached);
    }
}

TEST(NavMotionTraj, UrgentStopWhenHeldBack) {
    TrajFollower t(2);
    trajOnLine(t, 10.0);
    t.m_cur_speed.vx = 0.3;
    // The robot state reports 0.02 m/s against a command of 0.6 and a measured 0.3, the picture of
    // a robot being held back.
    t.m_robot_state.vx = 0.02;
    t.m_out_speed = RobotSpeed{0.6, 0.0, 0.25};
    t.computeControlSpeed();
    // On the same line an undisturbed cycle at 0.3 would give 0.31. The turn rate of the last
    // command is kept unchanged, so only the speed drops.
    EXPECT_NEAR(t.m_out_speed.vx, 0.065, 1e-12);
    EXPECT_EQ(t.m_out_speed.w, 0.25);
}

// A 4 x 4 m travel map of 0.1 m cells, with an optional wall across x = 2.
TravelMap trajTravelMap(bool wall) {
    GridMapFeasible g;
    g.width = 40;
    g.height = 40;
    g.resolution = 0.1;
    g.originX = 0.0;
    // Starting at y = -2 puts the line y = 0, on which the test path runs, in the middle of the 4
    // m.
    g.originY = -2.0;
    // 40 x 40 cells, with 255 for open floor; the wall below uses 0.
    g.cells.assign(1600, 255);
    // Cells are stored row by row, so the index is column + row * 40. Column 20 starts at x = 2.0,
    // and filling it in all 40 rows leaves no gap to pass through.
    if (wall)
        for (int r = 0; r < 40; ++r) g.cells[20 + static_cast<size_t>(r) * 40] = 0;
    TravelMap m;
    m.loadFeasibleMap(g);
    return m;
}

TEST(NavMotionTraj, TrajectoryPredictionOnTheTravelMap) {
    struct Case {
        std::string label;
        size_t states;
        int map;  // 0 none, 1 open, 2 walled
        int state;
        bool safe;
    };
    // A missing map and a one-state path both count as not safe, because nothing could be
    // predicted. Spin and reach report true even with the wall, since no prediction is made in
    // those states.
    std::vector<Case> const cases{
        {"one-state path", 1, 1, TrajFollower::Normal, false},
        {"no travel map", 2, 0, TrajFollower::Normal, false},
        {"open floor", 2, 1, TrajFollower::Normal, true},
        {"wall across the path", 2, 2, TrajFollower::Normal, false},
        {"spin: not predicted", 2, 2, TrajFollower::Spin, true},
        {"reach: not predicted", 2, 2, TrajFollower::Reach, true},
    };
    // The followers get plain pointers to these maps, so both have to live until the loop is over.
    TravelMap open = trajTravelMap(false), walled = trajTravelMap(true);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        TrajFollower t(2);
        trajOnLine(t, 3.5);
        t.m_path.resize(c.states);
        // A heading of 3.0 rad leaves the target almost behind the robot, so the cycle's own
        // transition check does not end the spin before the result is read.
        t.m_robot_state = RobotState(0.5, 0.0, c.state == TrajFollower::Spin ? 3.0 : 0.0);
        t.m_motion_state = c.state;
        // Puts the target 0.1 m ahead of the robot, well inside the distance at which reach is
        // left.
        if (c.state == TrajFollower::Reach) t.m_cur_target = RobotState(0.6, 0, 0);
        t.m_travel_map = c.map == 0 ? nullptr : (c.map == 1 ? &open : &walled);
        testing::internal::CaptureStdout();
        t.computeControlSpeed();
        testing::internal::GetCapturedStdout();
        // Confirms that the cycle kept the intended state; otherwise m_traj_safe would belong to a
        // different row.
        EXPECT_EQ(t.m_motion_state, c.state);
        EXPECT_EQ(t.m_traj_safe, c.safe);
    }
}

TEST(NavMotionTraj, PathReanchoringAtTheRobot) {
    struct Case {
        std::string label;
        RobotState robot;
        size_t states;
        double x0, y0;
    };
    // Far from the path the robot's position is added in front, making three states. Nearer, the
    // start moves to the foot of the perpendicular, here (1, 0). For a robot at x = -1 that foot
    // would lie before the path, so the start stays at the origin.
    std::vector<Case> const cases{
        {"3 m off: robot in front", RobotState(1.0, 3.0, 0.5), 3, 1.0, 3.0},
        {"1 m off: foot on the line", RobotState(1.0, 1.0, 0.5), 2, 1.0, 0.0},
        {"behind and off: start kept", RobotState(-1.0, 0.5, 0.5), 2, 0.0, 0.0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        TrajFollower t(2);
        // The first state carries heading 0.3 and speed 0.5 so that the checks below can tell a
        // rewritten start from an untouched one.
        std::vector<RobotState> path{RobotState(0, 0, 0.3, 0.5), RobotState(4, 0, 0)};
        t.fixedPathUpdate(c.robot, path);
        // Stops the test on a wrong count, since the lines after it index into the path.
        ASSERT_EQ(path.size(), c.states);
        EXPECT_NEAR(path[0].x, c.x0, 1e-12);
        EXPECT_NEAR(path[0].y, c.y0, 1e-12);
        if (c.states == 2) {
            // The new heading is that of the line along +x, neither the old 0.3 nor the robot's
            // 0.5, and the speed is cleared. This holds as well for the row where the position did
            // not move.
            EXPECT_EQ(path[0].theta, 0.0);
            EXPECT_EQ(path[0].vx, 0.0);
        }
    }
}

TEST(NavMotionTraj, PathOfOneStateGivesZeroCommandAndOneLine) {
    TrajFollower t(1);
    trajOnLine(t, 5.0);
    t.m_path.resize(1);
    // A command other than 0 from the cycle before shows that the zero is set by the cycle and not
    // just left over.
    t.m_out_speed = RobotSpeed{0.5, 0.0, 0.2};
    testing::internal::CaptureStdout();
    t.computeControlSpeed();
    t.computeControlSpeed();
    std::string const out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(t.m_out_speed.vx, 0.0);
    EXPECT_EQ(t.m_out_speed.w, 0.0);
    EXPECT_NE(out.find("path of 1 state(s)"), std::string::npos) << out;
    // The second cycle must not repeat the message, so its first and last positions in the output
    // are the same.
    EXPECT_EQ(out.find("path of 1 state(s)"), out.rfind("path of 1 state(s)")) << out;
}

}  // namespace
