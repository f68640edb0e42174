// The state-machine path follower: transitions, the control cycle (smoothing, minimum radius, command
// hold), the seven state actions and subvec, each as a table of cases on small hand-made situations.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "nav/control/motion_control_fsm.h"

namespace {

using namespace yqind_libs;

// Drives a MotionControlFSM through its fields rather than through a running robot. fsmAt builds a
// controller with targets and a path, a test overwrites the fields that define its situation, and
// then calls a transition check, one action or the whole computeControlSpeed cycle. Actions hand
// back v and w through references, while the cycle leaves its command in m_out_speed; states and
// flags are read from the controller itself. Those fields persist between calls, so the order of
// statements within a test is part of the situation. Tables are written in degrees where a bearing
// matters and converted to radians with kFsmDeg.
constexpr double kFsmDeg = 0.017453292519943;

// A fresh controller at the origin facing +x; `pathTo` gives a two-state path ending at the target.
std::unique_ptr<MotionControlFSM> fsmAt(double tx, double ty, double ttheta = 0.0) {
    auto c = std::make_unique<MotionControlFSM>(std::make_shared<Logger>("NAV"));
    c->m_cur_target = RobotState(tx, ty, ttheta);
    c->m_final_target = c->m_cur_target;
    // The path has exactly two states because the coarse approach depends on it: with a third
    // state the controller keeps driving at the same distance. Tests that need another shape
    // replace m_path afterwards.
    c->m_path = {RobotState(0, 0, 0), RobotState(tx, ty, ttheta)};
    return c;
}

// Sets the local target directly (as the cycle's first step would) and runs one transition check.
void checkWithTarget(MotionControlFSM& c, double x, double y) {
    // The local target is in the robot's frame, x ahead and y to the left, so its length is the
    // distance and atan2(y, x) the bearing that the rules look at.
    c.m_local_target = orientedpoint<double, double>(x, y, 0.0);
    c.checkStateChange();
}

TEST(NavMotionFsm, FreshControllerEntersCoarseReachAtTwentyCentimetresNotThirty) {
    struct Case {
        std::string label;
        double target;
        int state;
    };
    std::vector<Case> const cases{{"0.2 m ahead", 0.2, MOTION_COARSEREACH}, {"0.3 m ahead", 0.3, MOTION_NORMAL}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        auto fsm = fsmAt(c.target, 0.0);
        EXPECT_EQ(fsm->m_motion_state, MOTION_NORMAL);
        EXPECT_EQ(fsm->m_to_goal_mode, 1);
        EXPECT_EQ(fsm->m_force_state, -1);
        // Runs the whole cycle instead of checkWithTarget, so the local target has to be derived
        // from the stored targets and the robot pose at the origin.
        fsm->computeControlSpeed();
        EXPECT_EQ(fsm->m_motion_state, c.state);
    }
}

TEST(NavMotionFsm, NearReachedAndBackByDistanceForSpinAndCarLikeRobots) {
    struct Case {
        std::string label;
        double min_radius;
        int back_state;
    };
    // A minimum radius of 0 stands for a robot that can spin on the spot. With 0.5 it cannot, so
    // leaving the near state has to lead to normal driving instead of turning back.
    std::vector<Case> const cases{{"spin robot", 0.0, MOTION_TURN_BACK}, {"car-like", 0.5, MOTION_NORMAL}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        auto fsm = fsmAt(5.0, 0.0);
        fsm->m_to_goal_mode = 0;
        fsm->m_min_radius = c.min_radius;
        // The distances shrink in order because each check starts from the state the last one
        // left: 0.75 is still normal driving, 0.6 is near, and 0.16 and 0.14 bracket the step to
        // reached.
        checkWithTarget(*fsm, 0.75, 0.0);
        EXPECT_EQ(fsm->m_motion_state, MOTION_NORMAL);
        checkWithTarget(*fsm, 0.6, 0.0);
        EXPECT_EQ(fsm->m_motion_state, MOTION_NEAR);
        checkWithTarget(*fsm, 0.16, 0.0);
        EXPECT_EQ(fsm->m_motion_state, MOTION_NEAR);
        checkWithTarget(*fsm, 0.14, 0.0);
        EXPECT_EQ(fsm->m_motion_state, MOTION_REACHED);
        EXPECT_TRUE(fsm->m_change_mode);
        // Back to near, then away beyond 0.8 m.
        fsm->m_motion_state = MOTION_NEAR;
        // Near is entered somewhere between 0.75 and 0.6 m but left only beyond 0.8 m. This gap
        // keeps a target that hovers around the entry distance from flipping the state on
        // successive cycles.
        checkWithTarget(*fsm, 0.79, 0.0);
        EXPECT_EQ(fsm->m_motion_state, MOTION_NEAR);
        checkWithTarget(*fsm, 0.81, 0.0);
        EXPECT_EQ(fsm->m_motion_state, c.back_state);
    }
}

TEST(NavMotionFsm, ShortLastSegmentIsNotedOnEnteringNear) {
    auto fsm = fsmAt(5.0, 0.0);
    fsm->m_to_goal_mode = 2;
    // The last leg runs from x = 4.5 to 5.0, so it is 0.5 m long. The flag is taken from the path
    // at the moment near is entered, which is why the path must be in place before the check.
    fsm->m_path = {RobotState(0, 0, 0), RobotState(4.5, 0, 0), RobotState(5.0, 0, 0)};
    checkWithTarget(*fsm, 0.6, 0.0);
    EXPECT_EQ(fsm->m_motion_state, MOTION_NEAR);
    EXPECT_TRUE(fsm->m_short_last_segment);
    checkWithTarget(*fsm, 0.1, 0.0);
    EXPECT_EQ(fsm->m_motion_state, MOTION_REACHED);
    // Moving on to reached clears the flag again, so it does not outlast the near state.
    EXPECT_FALSE(fsm->m_short_last_segment);
}

TEST(NavMotionFsm, ApproachRulesByGoalMode) {
    struct Case {
        std::string label;
        int mode;
        double d;
        bool skip;
        size_t states;
        int state;
    };
    // Rows come in pairs around a limit or differ in one condition. In mode 4 the limit lies
    // between 0.34 and 0.36 m; the skip flag and the third state each block a coarse approach that
    // mode 1 makes at 0.2 m otherwise.
    std::vector<Case> const cases{
        {"mode 5 never by distance", 5, 0.05, false, 2, MOTION_NORMAL},
        {"mode 6 never by distance", 6, 0.05, false, 2, MOTION_NORMAL},
        {"mode 4 at 0.34 creeps on x", 4, 0.34, false, 2, MOTION_COARSEREACH_X},
        {"mode 4 at 0.36 stays", 4, 0.36, false, 2, MOTION_NORMAL},
        {"mode 3 at 0.2 coarse", 3, 0.2, false, 2, MOTION_COARSEREACH},
        {"skip flag keeps driving", 1, 0.2, true, 2, MOTION_NORMAL},
        {"three-state path keeps driving", 1, 0.2, false, 3, MOTION_NORMAL},
        {"mode 2 at 0.69 near", 2, 0.69, false, 3, MOTION_NEAR},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        auto fsm = fsmAt(5.0, 0.0);
        fsm->m_to_goal_mode = c.mode;
        fsm->m_skip_coarse_reach = c.skip;
        // The extra state goes between start and goal, so both ends of the path stay as they were
        // and only the count changes.
        if (c.states == 3) fsm->m_path.insert(fsm->m_path.begin() + 1, RobotState(2.5, 0, 0));
        checkWithTarget(*fsm, c.d, 0.0);
        EXPECT_EQ(fsm->m_motion_state, c.state);
    }
}

TEST(NavMotionFsm, TurnBackNeedsNinetyDegreesStandingAndHundredTwentyMoving) {
    struct Case {
        std::string label;
        double v_cur;
        double angle_deg;
        double min_radius;
        int state;
    };
    // The same 100 degrees gives two results: standing still it exceeds the limit of 90, at 0.2
    // m/s it stays under the limit of 120. A larger limit while moving avoids braking to a halt
    // for a bend that can be driven.
    std::vector<Case> const cases{
        {"standing, 100 deg", 0.0, 100.0, 0.0, MOTION_TURN_BACK},
        {"standing, 85 deg", 0.0, 85.0, 0.0, MOTION_NORMAL},
        {"0.2 m/s, 100 deg", 0.2, 100.0, 0.0, MOTION_NORMAL},
        {"0.2 m/s, 121 deg", 0.2, 121.0, 0.0, MOTION_TURN_BACK},
        {"car-like never turns back", 0.0, 170.0, 0.5, MOTION_NORMAL},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        auto fsm = fsmAt(5.0, 0.0);
        fsm->m_cur_speed.vx = c.v_cur;
        fsm->m_min_radius = c.min_radius;
        double const a = c.angle_deg * kFsmDeg;
        // Three metres is far outside the distances that start an approach, so the bearing alone
        // decides the state.
        checkWithTarget(*fsm, 3.0 * std::cos(a), 3.0 * std::sin(a));
        EXPECT_EQ(fsm->m_motion_state, c.state);
    }
    // Out of turning back once the target lies within 3 degrees.
    auto fsm = fsmAt(5.0, 0.0);
    fsm->m_motion_state = MOTION_TURN_BACK;
    // With x = 3 and y = 3 tan(3.5 deg), about 0.183, the bearing is exactly 3.5 degrees. That is
    // still outside the 3 degree limit, while 2.5 degrees in the next check is inside it.
    checkWithTarget(*fsm, 3.0, 3.0 * std::tan(3.5 * kFsmDeg));
    EXPECT_EQ(fsm->m_motion_state, MOTION_TURN_BACK);
    checkWithTarget(*fsm, 3.0, 3.0 * std::tan(2.5 * kFsmDeg));
    EXPECT_EQ(fsm->m_motion_state, MOTION_NORMAL);
}

TEST(NavMotionFsm, ForcedStateWinsOnceThenTheRulesApplyAgain) {
    auto fsm = fsmAt(0.2, 0.0);
    // A forced state is a request for a single check, with -1 meaning none. actionNormal uses the
    // same field to ask for turning back, so a value that was not cleared would override the
    // distance and bearing rules again on the next cycle.
    fsm->m_force_state = MOTION_TURN_BACK;
    checkWithTarget(*fsm, 0.2, 0.0);  // would be coarse reach by the rules
    EXPECT_EQ(fsm->m_motion_state, MOTION_TURN_BACK);
    EXPECT_EQ(fsm->m_force_state, -1);
    checkWithTarget(*fsm, 0.2, 0.0);  // target straight ahead: back to driving
    EXPECT_EQ(fsm->m_motion_state, MOTION_NORMAL);
}

TEST(NavMotionFsm, CoarseAndFinalStatesHaveNoExitOfTheirOwn) {
    // Kept as specified: the goal reached, the machine stays in its state and m_reached stays set.
    auto fsm = fsmAt(0.2, 0.0);
    fsm->m_robot_state = RobotState(0.25, 0.0, 0.0);  // 5 cm past the target
    // Repeated cycles show that the state holds and m_reached is not dropped. The target is 5 cm
    // behind the robot, yet the command stays at 0 instead of reversing.
    for (int i = 0; i < 20; ++i) fsm->computeControlSpeed();
    EXPECT_EQ(fsm->m_motion_state, MOTION_COARSEREACH);
    EXPECT_TRUE(fsm->m_reached);
    EXPECT_EQ(fsm->m_out_speed.vx, 0.0);
    // resetMotionControl is the way out of these states. Where it leads depends on the minimum
    // radius: turning back with the default value, normal driving once it is 0.5.
    fsm->resetMotionControl();
    EXPECT_EQ(fsm->m_motion_state, MOTION_TURN_BACK);
    fsm->m_min_radius = 0.5;
    fsm->m_motion_state = MOTION_COARSEREACH_X;
    fsm->resetMotionControl();
    EXPECT_EQ(fsm->m_motion_state, MOTION_NORMAL);
    fsm->m_motion_state = MOTION_REACHED;
    fsm->resetMotionControl();
    EXPECT_EQ(fsm->m_motion_state, MOTION_NORMAL);
}

TEST(NavMotionFsm, CommandHoldWhileTheRobotLags) {
    struct Case {
        std::string label;
        double previous;
        double v_cur;
        double vx;
        double w;
    };
    // Previous command (vx, w 0.3); the new command keeps that w and creeps 0.02 above v_cur.
    std::vector<Case> const cases{
        {"lagging 0.2 behind", 0.5, 0.3, 0.32, 0.3},
        {"lagging, reversing measured", 0.5, -0.05, 0.0, 0.3},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        auto fsm = fsmAt(5.0, 0.0);
        // m_out_speed holds the last command until the cycle overwrites it, so writing it here
        // plays the part of the cycle before.
        fsm->m_out_speed = RobotSpeed{c.previous, 0.0, 0.3};
        fsm->m_cur_speed.vx = c.v_cur;
        fsm->computeControlSpeed();
        EXPECT_NEAR(fsm->m_out_speed.vx, c.vx, 1e-12);
        EXPECT_EQ(fsm->m_out_speed.w, c.w);
    }
    // Within 0.1 the new command goes out; tail first it is negated.
    auto fsm = fsmAt(5.0, 0.0);
    // Previous command and measured speed are both 0, so nothing is held. The first step from
    // standing is 0.01 forward, and m_no_head turns only its sign.
    fsm->m_no_head = true;
    fsm->computeControlSpeed();
    EXPECT_NEAR(fsm->m_out_speed.vx, -0.01, 1e-12);
}

TEST(NavMotionFsm, SmoothingAndMinimumRadius) {
    auto fsm = fsmAt(5.0, 0.0);
    fsm->m_cur_speed = RobotSpeed{0.5, 0.0, 0.0};
    // From the measured 0.5 the requested 0.9 is too far away in one step; the result lies 0.1,
    // the second argument, above the measured speed.
    EXPECT_NEAR(fsm->smoothV(0.9, 0.1), 0.6, 1e-12);
    RobotSpeed s{0.9, 0.3, 2.0};
    // Adjusts the speed in place: vx is limited as above, the sideways part is dropped, and w may
    // grow by 200 deg/s^2 over a 0.1 s cycle, which is 20 deg/s or about 0.349 rad/s instead of
    // 2.0.
    fsm->smoothSpeedAdjuct(s);
    EXPECT_NEAR(s.vx, 0.6, 1e-12);
    EXPECT_EQ(s.vy, 0.0);
    EXPECT_NEAR(s.w, 200.0 * kFsmDeg * 0.1, 1e-12);

    struct Case {
        std::string label;
        double w;
        double expect;
        bool line;
    };
    // At v = 0.2 and radius 0.5 the largest turn rate is 0.2 / 0.5 = 0.4. A w of 1.0 means a
    // radius of 0.2 and is cut to 0.4 with its sign kept; 0.3 gives about 0.67 m and passes. Zero
    // has no finite radius and must pass without a message.
    std::vector<Case> const cases{{"too tight left", 1.0, 0.4, true},
                                  {"too tight right", -1.0, -0.4, true},
                                  {"straight", 0.0, 0.0, false},
                                  {"wide enough", 0.3, 0.3, false}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        fsm->m_min_radius = 0.5;
        double v = 0.2, w = c.w;
        // gtest allows one stdout capture at a time, so it has to be closed by GetCapturedStdout
        // before the next row opens another.
        testing::internal::CaptureStdout();
        fsm->checkMinRadius(v, w);
        std::string const out = testing::internal::GetCapturedStdout();
        EXPECT_NEAR(w, c.expect, 1e-12);
        EXPECT_EQ(v, 0.2);
        // Comparing the search result with c.line checks both directions: the message must appear
        // when w was cut and must be absent when it was not.
        EXPECT_EQ(out.find("Min radius is not satisfied, radius:0.2 => 0.5") != std::string::npos, c.line) << out;
    }
}

TEST(NavMotionFsm, TurnBackStopsThenTurnsWithGainByAngle) {
    struct Case {
        std::string label;
        double v_cur;
        double angle_deg;
        double v;
        double w;
    };
    // Braking takes 0.03 m/s off per cycle and allows no turning meanwhile. Once standing, w
    // follows the bearing: 5 degrees gives 2.5 deg/s, 30 gives 30, and 90 is limited to 80.
    std::vector<Case> const cases{
        {"moving: brake first", 0.5, 90.0, 0.47, 0.0},
        {"standing, 90 deg: clamped to 80 deg/s", 0.0, 90.0, 0.0, 80.0 * kFsmDeg},
        {"standing, 5 deg: half gain", 0.0, 5.0, 0.0, 2.5 * kFsmDeg},
        {"standing, 30 deg: unit gain", 0.0, 30.0, 0.0, 30.0 * kFsmDeg},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        auto fsm = fsmAt(5.0, 0.0);
        fsm->m_cur_speed.vx = c.v_cur;
        double const a = c.angle_deg * kFsmDeg;
        fsm->m_local_target = orientedpoint<double, double>(std::cos(a), std::sin(a), 0.0);
        // Starting values of 9 match no expected result, so an output the action failed to write
        // would show up.
        double v = 9, w = 9;
        fsm->actionTurnBack(v, w);
        EXPECT_NEAR(v, c.v, 1e-12);
        EXPECT_NEAR(w, c.w, 1e-9);
    }
}

TEST(NavMotionFsm, NearDrivesWithinFiveDegreesAndBrakesBeforeTurning) {
    struct Case {
        std::string label;
        double angle_deg;
        double v_cur;
        double v;
        double w;
    };
    // Inside 5 degrees the robot drives and corrects with gain 1, adding 0.01 m/s per cycle up to
    // 0.2. At 6 degrees it sheds 0.02 per cycle instead, and the turn with gain 1.5, here 9 deg/s,
    // is held back while it is still fast: none at 0.2, full at 0.025.
    std::vector<Case> const cases{
        {"3 deg, at speed: capped at 0.2", 3.0, 0.2, 0.2, 3.0 * kFsmDeg},
        {"3 deg, slow: +0.01", 3.0, 0.1, 0.11, 3.0 * kFsmDeg},
        {"6 deg, at speed: brake, no turn", 6.0, 0.2, 0.18, 0.0},
        {"6 deg, 0.025: brake, turn", 6.0, 0.025, 0.005, 1.5 * 6.0 * kFsmDeg},
        {"6 deg, standing: turn", 6.0, 0.0, 0.0, 1.5 * 6.0 * kFsmDeg},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        auto fsm = fsmAt(5.0, 0.0);
        // Set by hand because no transition is run here; in operation the flag is set when near is
        // entered.
        fsm->m_short_last_segment = true;
        fsm->m_cur_speed.vx = c.v_cur;
        double const a = c.angle_deg * kFsmDeg;
        fsm->m_local_target = orientedpoint<double, double>(0.6 * std::cos(a), 0.6 * std::sin(a), 0.0);
        double v = 0, w = 0;
        fsm->actionNear(v, w);
        EXPECT_NEAR(v, c.v, 1e-12);
        EXPECT_NEAR(w, c.w, 1e-12);
    }
}

TEST(NavMotionFsm, CoarseCreepsNeverReverseForwardOnlyAndXCreepsBothWays) {
    auto fsm = fsmAt(5.0, 0.0);
    struct Case {
        std::string label;
        double dx;
        double v_cur;
        double v;
        bool reached;
    };
    // Being past the goal is not enough for m_reached: at 0.05 m/s the robot first brakes to 0.04,
    // at 0.005 it stops and is done. In the last row v is 0.024, that is 0.6 times the 0.04 m left
    // and below the 0.03 that a step of 0.01 would allow, so the flag can be set while the command
    // is not yet 0.
    std::vector<Case> const forward{
        {"1 m ahead: +0.01 from standing", 1.0, 0.0, 0.01, false},
        {"overshot while moving: stop at 0", -0.2, 0.005, 0.0, true},
        {"overshot at 0.05: brake, no reverse", -0.2, 0.05, 0.04, false},
        {"4 cm ahead, slow", 0.04, 0.02, 0.024, true},
    };
    for (auto const& c : forward) {
        SCOPED_TRACE(c.label);
        // One controller serves all rows, so a flag set by one row has to be cleared before the
        // next.
        fsm->m_reached = false;
        fsm->m_cur_speed.vx = c.v_cur;
        fsm->m_local_target = orientedpoint<double, double>(c.dx, 0.0, 0.0);
        double v = 0, w = 1;
        fsm->actionCoarseReach(v, w);
        EXPECT_NEAR(v, c.v, 1e-12);
        EXPECT_EQ(w, 0.0);
        EXPECT_EQ(fsm->m_reached, c.reached);
    }
    std::vector<Case> const onX{
        {"5 cm behind: back at 3 cm/s", -0.05, 0.0, -0.03, false},
        {"5 cm ahead: forward at 3 cm/s", 0.05, 0.0, 0.03, false},
        {"1 cm: stop and reached", 0.01, 0.0, 0.0, true},
    };
    for (auto const& c : onX) {
        SCOPED_TRACE(c.label);
        fsm->m_reached = false;
        fsm->m_cur_speed.vx = c.v_cur;
        // The creep on x is steered by the final target, not the local one, which still holds the
        // value from the loop above. With the robot at the origin facing +x, the target's x is the
        // signed distance left.
        fsm->m_final_target = RobotState(c.dx, 0.0, 0.0);
        double v = 0, w = 1;
        fsm->actionCoarseReach_X(v, w);
        EXPECT_NEAR(v, c.v, 1e-12);
        EXPECT_EQ(fsm->m_reached, c.reached);
    }
}

TEST(NavMotionFsm, FinalPositioningGoesStraightThenTurnsThenStops) {
    // dx 0.2, dtheta 0.3, the robot moving exactly as commanded over 0.1 s cycles.
    auto fsm = fsmAt(0.2, 0.0, 0.3);
    fsm->m_motion_state = MOTION_REACHED;
    // Entering reached through checkStateChange sets this flag too; since the state is assigned
    // directly here, the flag has to be set along with it.
    fsm->m_change_mode = true;
    fsm->m_to_goal_mode = 0;
    double maxV = 0.0;
    int phase = 0;  // 0 straight, 1 turning, 2 reached
    std::vector<int> phases;
    // The limit of 400 cycles, 40 s of simulated time, ends the loop if the goal is never
    // reported, and the check on m_reached then fails.
    for (int i = 0; i < 400 && !fsm->m_reached; ++i) {
        RobotState& r = fsm->m_robot_state;
        // Turns the remaining offset into the robot's frame by rotating it by -theta. The target
        // lies on y = 0 and the simulated robot keeps y = 0, so only the x offset enters both
        // parts.
        fsm->m_local_target = orientedpoint<double, double>((0.2 - r.x) * std::cos(r.theta),
                                                            -(0.2 - r.x) * std::sin(r.theta), normalize(0.3 - r.theta));
        double v = 0, w = 0;
        fsm->actionReach(v, w);
        maxV = std::max(maxV, std::fabs(v));
        int const now = fsm->m_reached ? 2 : (w != 0.0 ? 1 : 0);
        // Only changes of phase are stored, so the expected 0, 1, 2 also rules out a return from
        // turning to driving.
        if (phases.empty() || phases.back() != now) phases.push_back(now);
        // phase still holds the value of the cycle before, which limits this check to the first
        // turning cycle.
        if (now == 1 && phase == 0) {
            EXPECT_NEAR(w, normalize(0.3 - r.theta), 1e-12) << "first turn is w = dtheta";
        }
        phase = now;
        r.theta += w * 0.1;
        r.x += v * std::cos(r.theta) * 0.1;
        // The command becomes the measured speed of the next cycle. Without this feedback each
        // speed step would start again from 0.
        fsm->m_cur_speed = RobotSpeed{v, 0.0, w};
    }
    EXPECT_TRUE(fsm->m_reached);
    EXPECT_LE(maxV, 0.1 + 1e-12);
    EXPECT_EQ(phases, (std::vector<int>{0, 1, 2}));
    EXPECT_NEAR(fsm->m_robot_state.theta, 0.3, 0.5 * kFsmDeg);
}

TEST(NavMotionFsm, NormalDrivingStartsAtHalvedAccelerationAndCapsMinimumSpeed) {
    auto fsm = fsmAt(5.0, 0.0);
    fsm->m_local_target = orientedpoint<double, double>(5.0, 0.0, 0.0);
    double v = 0, w = 0;
    fsm->actionNormal(v, w);
    // One 0.1 s cycle at half of 0.2 m/s^2 adds 0.01 m/s to a standing robot.
    EXPECT_NEAR(v, 0.2 * 0.5 * 0.1, 1e-12);
    EXPECT_EQ(w, 0.0);
    fsm->m_min_v = 0.9;
    fsm->actionNormal(v, w);
    // The cap is written back into m_min_v itself, so a setting above 0.6 is changed for later
    // cycles as well and not just for this command.
    EXPECT_EQ(fsm->m_min_v, 0.6);
}

TEST(NavMotionFsm, NormalDrivingTurnAroundAndCarLikeError) {
    // A path behind the robot: a spin robot asks for turning back, a car-like one stops with an error.
    struct Case {
        std::string label;
        double min_radius;
        int force;
        int error;
        std::string line;
    };
    // The spin robot gets no change of state here; the request waits in m_force_state for the next
    // transition check. The texts are matched letter for letter, including the spelling in the
    // second one.
    std::vector<Case> const cases{
        {"spin robot", 0.0, MOTION_TURN_BACK, 0, "Change to turn around."},
        {"car-like", 0.5, -1, 1, "Motion control:min_raduis:0.5, can not turn around!"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        auto fsm = fsmAt(-5.0, 0.0);
        fsm->m_min_radius = c.min_radius;
        fsm->m_local_target = orientedpoint<double, double>(-5.0, 0.0, 0.0);
        double v = 1, w = 1;
        testing::internal::CaptureStdout();
        fsm->actionNormal(v, w);
        std::string const out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(fsm->m_force_state, c.force);
        EXPECT_EQ(fsm->m_error, c.error);
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        if (c.error) {
            EXPECT_EQ(v, 0.0);
            EXPECT_EQ(w, 0.0);
        }
    }
}

TEST(NavMotionFsm, RouteShapeCapsTheSpeedBeforeACorner) {
    // At cruise speed with a 60 degree jog 0.8 m ahead (the first 2 m start and end in the same
    // direction), the cap is 0.4 m/s: the command brakes from 0.8 at the deceleration (1.2 m/s^2, 0.12 per
    // cycle), then holds 0.4.
    double const jogY = 0.3 * std::sin(60.0 * kFsmDeg);
    auto fsm = fsmAt(3.0, jogY);
    // The jog is 0.3 m long and leads from (0.8, 0) to about (0.95, 0.26). The last leg then runs
    // along +x again, so comparing only the directions at both ends would miss the corner.
    fsm->m_path = {RobotState(0, 0, 0), RobotState(0.8, 0, 0),
                   RobotState(0.8 + 0.3 * std::cos(60.0 * kFsmDeg), jogY, 0), RobotState(3.0, jogY, 0)};
    fsm->m_cur_speed.vx = 0.8;
    fsm->m_local_target = orientedpoint<double, double>(0.8, 0.0, 0.0);
    double v = 0, w = 0;
    fsm->actionNormal(v, w);
    EXPECT_NEAR(v, 0.8 - 0.12, 1e-12);
    // A full braking step would give 0.45 - 0.12 = 0.33, below the cap. The command has to stop at
    // 0.4 rather than undershoot it.
    fsm->m_cur_speed.vx = 0.45;
    fsm->actionNormal(v, w);
    EXPECT_NEAR(v, 0.4, 1e-12);
}

TEST(NavMotionFsm, PathOfOneStateGivesZeroCommandAndOneLine) {
    auto fsm = fsmAt(5.0, 0.0);
    fsm->m_path.resize(1);
    // The last command and the measured speed are both 0.5, so a zero result comes from the short
    // path and is given at once, without a braking ramp.
    fsm->m_out_speed = RobotSpeed{0.5, 0.0, 0.2};
    fsm->m_cur_speed.vx = 0.5;
    testing::internal::CaptureStdout();
    fsm->computeControlSpeed();
    fsm->computeControlSpeed();
    std::string const out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(fsm->m_out_speed.vx, 0.0);
    EXPECT_EQ(fsm->m_out_speed.w, 0.0);
    EXPECT_NE(out.find("path of 1 state(s)"), std::string::npos) << out;
    // Equal first and last positions mean that the text occurs once, although the cycle ran twice
    // on the same path.
    EXPECT_EQ(out.find("path of 1 state(s)"), out.rfind("path of 1 state(s)")) << "one line for the run: " << out;
    // An empty path has no first state to read and must also end in a zero command.
    fsm->m_path.clear();
    fsm->computeControlSpeed();
    EXPECT_EQ(fsm->m_out_speed.vx, 0.0);
}

TEST(NavMotionFsm, SubvecCopiesRangesAndThrowsForBadCounts) {
    std::vector<RobotState> const v{RobotState(0, 0, 0), RobotState(1, 0, 0), RobotState(2, 0, 0), RobotState(3, 0, 0),
                                    RobotState(4, 0, 0)};
    // The arguments are the start index and the count; -1 takes everything to the end, here the
    // states 2, 3 and 4. A count of 0 gives an empty vector.
    auto const rest = subvec(v, 2, -1);
    ASSERT_EQ(rest.size(), 3u);
    EXPECT_EQ(rest.front().x, 2.0);
    EXPECT_EQ(rest.back().x, 4.0);
    EXPECT_TRUE(subvec(v, 1, 0).empty());
    EXPECT_EQ(subvec(v, 1, 2).back().x, 2.0);
    // A plain try block is used because the message is checked as well as the type; ADD_FAILURE
    // catches the case where nothing is thrown.
    try {
        subvec(v, 1, -2);
        ADD_FAILURE() << "no exception";
    } catch (std::length_error const& e) {
        EXPECT_STREQ(e.what(), "vector::_M_range_insert");
    }
}

}  // namespace
