// The procedure base: task parameters, exception report, cancel and the bounded motion routine.

#include <gtest/gtest.h>

#include <cmath>

#include "calib_fixture.h"
#include "fake_turn_procedure.h"

namespace calibtest {
namespace {

constexpr double kProcPi = 3.141592653589793;
// One degree in radians, pi / 180.
constexpr double kDeg = 0.017453292519943;

using Pose = algo::orientedpoint<double, double>;

class CalibrationProcedure : public CalibFixture {};

TEST_F(CalibrationProcedure, ParseTaskParamsKeepsTopLevelMembers) {
    struct Case {
        char const* label;
        char const* text;
        std::size_t entries;
        bool error_line;
    };
    // The object has three members but yields two entries, because a null member is dropped. Empty
    // text is accepted quietly, while an array is valid JSON and still reported as an error, since
    // only an object has named members.
    Case const cases[] = {
        {"empty", "", 0, false},
        {"object", "{\"a\": 1, \"b\": [2], \"c\": null}", 2, false},
        {"array", "[1, 2]", 0, true},
        {"no JSON", "speed=1", 0, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // Lines left by the previous case would otherwise satisfy or break the log checks below.
        testkit::clearLogLines();
        FakeTurnProcedure proc(QStringLiteral("ParamsProbe"));
        proc.ParseTaskParams(c.text);
        EXPECT_EQ(proc.task_params().values.size(), c.entries);
        // The raw text is logged in each case, including those that fail to parse.
        EXPECT_TRUE(Logged(common::info, std::string("Task params: ") + c.text));
        EXPECT_EQ(Logged(common::error, "解析任务参数发生异常"), c.error_line);
        if (c.entries == 2) {
            EXPECT_EQ(proc.task_params().values.at("a").get<int>(), 1);
            EXPECT_EQ(proc.task_params().values.at("b")[0].get<int>(), 2);
        }
    }
}

TEST_F(CalibrationProcedure, SendExcReportsAndCancelFinishesWith99) {
    FakeTurnProcedure proc(QStringLiteral("ExcProbe"));
    proc.SendExc(5);
    EXPECT_TRUE(proc.exception_flag());
    // Code 0 lowers the flag but is still reported, so both calls appear in the list below.
    proc.SendExc(0);
    EXPECT_FALSE(proc.exception_flag());
    auto const exc = Exceptions();
    ASSERT_EQ(exc.size(), 2u);
    EXPECT_EQ(exc[0], std::make_pair(89, 5));
    EXPECT_EQ(exc[1], std::make_pair(89, 0));

    calibration::CalibrationFinishType type = calibration::CALIBRATION_SUCCESS;
    // Preset to the opposite of the expected value, so the check passes only if GetFinishResult
    // writes it.
    bool finished = true;
    proc.GetFinishResult(type, finished);
    EXPECT_FALSE(finished);
    // Cancelling takes effect at once: the result is final without another motion call.
    proc.CancelTask();
    proc.GetFinishResult(type, finished);
    EXPECT_TRUE(finished);
    EXPECT_EQ(type, calibration::CALIBRATION_CANCELED);
}

// Drives one motion with poses from step(i) (one call per 10 ms tick) until it ends or 5000 calls.
struct MotionRun {
    int calls = 0;
    bool done = false;
    // The commanded speed after each call, so front() belongs to the call that started the motion
    // and back() to the one that ended it.
    std::vector<algo::RobotSpeed> speeds;
};

TEST_F(CalibrationProcedure, SpeedControlReachesTurnsAndDrives) {
    struct Case {
        char const* label;
        double speed;
        double target;
        bool rotate;
        std::function<Pose(int)> pose;  // pose at call i
        int min_calls, max_calls;
        algo::RobotSpeed wanted;
    };
    // The call limits follow from the pose steps: pi/2 at 0.02 rad a call is 78.5 steps, and 0.5 m
    // at 0.01 m is 50. From +179 to -179 degrees the raw difference is -358, which must be wrapped
    // to +2 to match the target. Speed and target carry the same sign, also when driving backward.
    Case const cases[] = {
        {"turn pi/2 at 0.2", 0.2, kProcPi / 2, true, [](int i) { return Pose(0, 0, 0.02 * i); }, 78, 80,
         algo::RobotSpeed(0, 0, 0.2)},
        {"+179 to -179 counts +2 degrees", 0.2, 2 * kDeg, true,
         [](int i) { return Pose(0, 0, i == 0 ? 179 * kDeg : -179 * kDeg); }, 2, 2, algo::RobotSpeed(0, 0, 0.2)},
        {"-0.5 m at -0.1", -0.1, -0.5, false, [](int i) { return Pose(-0.01 * i, 0, 0); }, 50, 52,
         algo::RobotSpeed(-0.1, 0, 0)},
        {"overshoot in one tick ends the turn", 0.2, 0.1, true, [](int i) { return Pose(0, 0, i == 0 ? 0.0 : 0.3); }, 2,
         2, algo::RobotSpeed(0, 0, 0.2)},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        FakeTurnProcedure proc(QStringLiteral("MotionProbe"));
        MotionRun run;
        // The cap turns a motion that never ends into a failed check instead of a hang.
        while (!run.done && run.calls < 5000) {
            // The clock moves before the call and the pose is stamped with the new time, so the
            // odometry is never stale in this loop.
            Advance(10);
            run.done = proc.SpeedControl(c.speed, c.target, c.pose(run.calls), c.rotate, Now());
            ++run.calls;
            algo::RobotSpeed s;
            proc.GetControlSpeed(s);
            run.speeds.push_back(s);
        }
        EXPECT_TRUE(run.done);
        EXPECT_GE(run.calls, c.min_calls);
        EXPECT_LE(run.calls, c.max_calls);
        // Reaching the target ends only the motion; the procedure keeps running and may start
        // another.
        EXPECT_EQ(proc.finish_type(), calibration::CALIBRATION_RUNNING);
        ASSERT_GE(run.speeds.size(), 2u);
        EXPECT_EQ(run.speeds.front().vx, c.wanted.vx);
        EXPECT_EQ(run.speeds.front().w, c.wanted.w);
        // The call that returns true must already have zeroed the command, since the caller may
        // not call again for this motion.
        EXPECT_EQ(run.speeds.back().vx, 0.0);
        EXPECT_EQ(run.speeds.back().w, 0.0);
        EXPECT_FALSE(proc.MotionActive());
    }
}

TEST_F(CalibrationProcedure, SpeedControlFailsUnsafeMotions) {
    struct Case {
        char const* label;
        double speed;
        double target;
        bool rotate;
        std::function<Pose(int)> pose;
        std::uint64_t step_ms;
        int fail_after_min, fail_after_max;  // calls until the failure
    };
    // The first call only records the start, so n steps of travel take n + 1 calls. Turning the
    // wrong way, 1.0 rad + 15 degrees = 1.262 rad is passed after 26 steps of 0.05, at call 27.
    // Driving sideways and back never leaves the start by more than 0.1 m, yet fails after 0.5 m,
    // so travel is summed along the path and not measured from the start.
    Case const cases[] = {
        {"target of the wrong sign", 0.2, -1.0, true, [](int) { return Pose(); }, 10, 1, 1},
        {"turn under the tolerance", 0.2, 0.5 * kDeg, true, [](int) { return Pose(); }, 10, 1, 1},
        {"straight under the tolerance", 0.1, 0.005, false, [](int) { return Pose(); }, 10, 1, 1},
        {"zero speed", 0.0, 1.0, true, [](int) { return Pose(); }, 10, 1, 1},
        // Nominal 1.0 / 0.2 = 5 s; the bound is 2 x 5 s + 5 s = 15 s: the robot never moves.
        {"time bound", 0.2, 1.0, true, [](int) { return Pose(); }, 100, 151, 152},
        // The robot turns the wrong way: 1.0 rad + 15 degrees of travel at most.
        {"angle bound", 0.2, 1.0, true, [](int i) { return Pose(0, 0, -0.05 * i); }, 10, 26, 27},
        // The robot drives sideways and back: 0.3 m + 0.2 m of travel at most.
        {"distance bound", 0.1, 0.3, false, [](int i) { return Pose(0, (i % 2) ? 0.1 : 0.0, 0); }, 10, 6, 7},
        // Commanded forward, the robot rolls backward: no progress, 0.5 m of travel at most.
        {"wrong-way drive", 0.1, 0.3, false, [](int i) { return Pose(-0.01 * i, 0, 0); }, 10, 51, 52},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        ResetProbe();
        testkit::clearLogLines();
        FakeTurnProcedure proc(QStringLiteral("LimitProbe"));
        int calls = 0;
        while (proc.finish_type() == calibration::CALIBRATION_RUNNING && calls < 5000) {
            Advance(c.step_ms);
            // A failing motion also returns false, the same as one still under way. Callers must
            // look at finish_type to tell them apart.
            EXPECT_FALSE(proc.SpeedControl(c.speed, c.target, c.pose(calls), c.rotate, Now()));
            ++calls;
        }
        EXPECT_EQ(proc.finish_type(), calibration::CALIBRATION_FAILED);
        EXPECT_GE(calls, c.fail_after_min);
        EXPECT_LE(calls, c.fail_after_max);
        // Filled with ones so that the zeros below must come from GetControlSpeed.
        algo::RobotSpeed s{1, 1, 1};
        proc.GetControlSpeed(s);
        EXPECT_EQ(s.vx, 0.0);
        EXPECT_EQ(s.w, 0.0);
        auto const exc = Exceptions();
        ASSERT_FALSE(exc.empty());
        EXPECT_EQ(exc.back(), std::make_pair(89, 1));
    }
}

TEST_F(CalibrationProcedure, StaleOdometryStopsAtOnceAndFailsAfterTwoSeconds) {
    FakeTurnProcedure proc(QStringLiteral("StaleProbe"));
    // The stamp stays fixed while the clock advances, so the age of the pose grows with each
    // Advance.
    std::uint64_t const stamp = Now();
    EXPECT_FALSE(proc.SpeedControl(0.2, 1.0, Pose(0, 0, 0), true, stamp));
    algo::RobotSpeed s;
    proc.GetControlSpeed(s);
    EXPECT_EQ(s.w, 0.2);
    Advance(250);  // the pose is now 250 ms old
    EXPECT_FALSE(proc.SpeedControl(0.2, 1.0, Pose(0, 0, 0.01), true, stamp));
    proc.GetControlSpeed(s);
    EXPECT_EQ(s.w, 0.0) << "old odometry stops the robot at once";
    EXPECT_EQ(proc.finish_type(), calibration::CALIBRATION_RUNNING);
    // The pose is now 2150 ms old but only 1900 ms have passed since the stop. Still running here
    // shows that the two seconds are not counted from the stamp; 200 ms later they are over and
    // the procedure fails.
    Advance(1900);
    EXPECT_FALSE(proc.SpeedControl(0.2, 1.0, Pose(0, 0, 0.01), true, stamp));
    EXPECT_EQ(proc.finish_type(), calibration::CALIBRATION_RUNNING);
    Advance(200);
    EXPECT_FALSE(proc.SpeedControl(0.2, 1.0, Pose(0, 0, 0.01), true, stamp));
    EXPECT_EQ(proc.finish_type(), calibration::CALIBRATION_FAILED);
}

TEST_F(CalibrationProcedure, EveryMotionStartsAfreshAndProceduresShareNoState) {
    FakeTurnProcedure first(QStringLiteral("FirstProbe"));
    FakeTurnProcedure second(QStringLiteral("SecondProbe"));
    // first moves half way; second's motion must not see that progress.
    EXPECT_FALSE(first.SpeedControl(0.2, 0.4, Pose(0, 0, 0.0), true, Now()));
    EXPECT_FALSE(first.SpeedControl(0.2, 0.4, Pose(0, 0, 0.2), true, Now()));
    // The second procedure starts at heading 1.0 while the first is half way. Shared state would
    // measure its turn from the first one's start pose and end it too early.
    EXPECT_FALSE(second.SpeedControl(0.2, 0.4, Pose(0, 0, 1.0), true, Now()));
    EXPECT_FALSE(second.SpeedControl(0.2, 0.4, Pose(0, 0, 1.2), true, Now())) << "second has turned 0.2 only";
    EXPECT_TRUE(first.SpeedControl(0.2, 0.4, Pose(0, 0, 0.4), true, Now()));
    testkit::clearLogLines();
    // The next motion of first counts from its own start pose again.
    EXPECT_FALSE(first.SpeedControl(0.2, 0.4, Pose(0, 0, 0.4), true, Now()));
    EXPECT_TRUE(Logged(common::info, "Start pose: "));
    EXPECT_FALSE(first.SpeedControl(0.2, 0.4, Pose(0, 0, 0.6), true, Now()));
    // 0.8 - 0.4 = 0.4, the full target counted from the new start.
    EXPECT_TRUE(first.SpeedControl(0.2, 0.4, Pose(0, 0, 0.8), true, Now()));
}

}  // namespace
}  // namespace calibtest

namespace calibtest {
namespace {

TEST(CalibrationSettings, SectionChangesMotionLimitsAndBadValuesKeepDefaults) {
    QMap<QString, QVariant> section;
    // Values arrive as text. The margin is given in degrees and stored in radians, so 30 becomes
    // about 0.5236.
    section["turn_margin_deg"] = "30";
    section["stale_odometry_ms"] = "300";
    section["stale_fail_ms"] = "-5";
    section["time_slack_ms"] = "soon";
    QMap<QString, QVariant> groups;
    groups["Calibration"] = section;
    VosVariant out;
    // A negative number or a word does not reject the section: parsing still succeeds, and only
    // the affected fields fall back to their defaults.
    ASSERT_TRUE(calibration::ParseCalibrationSettings("Calibration", groups, out));
    calibration::MotionLimits limits;
    ASSERT_TRUE(out.GetData(limits));
    calibration::MotionLimits const defaults;
    EXPECT_NEAR(limits.turn_margin, 30 * 0.017453292519943, 1e-12);
    EXPECT_EQ(limits.stale_odometry_ms, 300u);
    EXPECT_EQ(limits.stale_fail_ms, defaults.stale_fail_ms);
    EXPECT_EQ(limits.time_slack_ms, defaults.time_slack_ms);
    // This key is absent from the section, which also leaves the default in place.
    EXPECT_EQ(limits.straight_margin, defaults.straight_margin);
}

// Repeated lines pass at most once an interval of the calibration clock, the first always.
TEST_F(CalibrationProcedure, LogLimiterPassesOneLineAnInterval) {
    calibration::LogLimiter limiter(1000);
    struct Step {
        std::uint64_t advance_ms;
        bool allowed;
    };
    // A refused call does not restart the interval: after the refusal at 999 ms, one more
    // millisecond is enough. The passed line at 1000 ms starts the next interval, so 500 ms later
    // is refused and 1000 ms later passes.
    Step const steps[] = {{0, true}, {0, false}, {999, false}, {1, true}, {500, false}, {500, true}, {5000, true}};
    int n = 0;
    for (Step const& step : steps) {
        SCOPED_TRACE(n++);
        Advance(step.advance_ms);
        // Allow changes the limiter's state when it passes a line, so it is called exactly once
        // per step.
        EXPECT_EQ(limiter.Allow(), step.allowed);
    }
}

}  // namespace
}  // namespace calibtest
