// Speed control on the real bus, cycles driven by hand with an injected clock; a recording module
// stands in for the speed consumers, the exception table and the driver.

#include <gtest/gtest.h>

#include <cmath>

#include "robot_test_support.h"
#include "yqCommon/ConfigReader.h"
#include "yqRobot/tools/SpeedControl.h"

namespace {

using application::tools::SpeedControl;

class Speed : public ::testing::Test {
protected:
    void SetUp() override {
        recorder = robottest::loadRecorder();
        ASSERT_NE(recorder, nullptr);
        speed.start(false);
    }
    void TearDown() override { robottest::unloadEverything(); }

    void cycle(uint64_t advance = 50) {
        now += advance;
        speed.process();
    }
    void task(int command, std::string params = {}, int sub = stTask::kNoCommand) {
        stTask t;
        t.command = command;
        t.sub_command = sub;
        t.params = std::move(params);
        speed.set_task(t);
    }
    std::vector<std::string> got(std::string const& prefix) { return recorder->with(prefix); }

    uint64_t now = 10'000'000;
    SpeedControl speed{[this] { return now; }};
    robottest::Recorder* recorder = nullptr;
};

TEST_F(Speed, ExpectedSpeedIsForwardedAtOnceAndNotRepeated) {
    speed.set_expected_speed(algo::RobotSpeed(0.3, 0, 0.1));
    EXPECT_EQ(got("control_speed"), (std::vector<std::string>{"control_speed 0.3,0,0.1"}));
    recorder->take();
    cycle();
    EXPECT_TRUE(got("control_speed").empty());
}

TEST_F(Speed, StaleSpeedIsReplacedByZeroWhetherItWasZeroOrNot) {
    struct Case {
        char const* label;
        algo::RobotSpeed last;
    };
    for (Case c : {Case{"stale zero", {0, 0, 0}}, Case{"stale non-zero", {0.5, 0, 0.2}}}) {
        SCOPED_TRACE(c.label);
        speed.set_expected_speed(c.last);
        recorder->take();
        cycle(100);
        EXPECT_TRUE(got("control_speed").empty()) << "still fresh at 100 ms";
        cycle(20);
        EXPECT_EQ(got("control_speed"), (std::vector<std::string>{"control_speed 0,0,0"}));
        cycle();
        EXPECT_EQ(got("control_speed").size(), 2u) << c.label << ": repeated while quiet";
    }
}

TEST_F(Speed, ManualStepsSaturateAndExpectedSpeedIsIgnored) {
    task(121);
    cycle();
    EXPECT_TRUE(speed.manual());
    EXPECT_EQ(got("robot_inactive"), (std::vector<std::string>{"robot_inactive 1"}));
    for (int i = 0; i < 11; ++i) {
        task(101);
        cycle();
    }
    EXPECT_NEAR(speed.manualSpeed().vx, 0.22, 1e-9);
    for (int i = 0; i < 101; ++i) {
        task(101);
        cycle();
    }
    EXPECT_DOUBLE_EQ(speed.manualSpeed().vx, 2.0);
    task(105);
    task(105);  // two between the same cycles count once
    cycle();
    EXPECT_NEAR(speed.manualSpeed().w, SpeedControl::kAngularStep, 1e-12);
    for (int i = 0; i < 60; ++i) {
        task(105);
        cycle();
        task(109);
        cycle();
    }
    EXPECT_DOUBLE_EQ(speed.manualSpeed().w, SpeedControl::kMaxW);
    EXPECT_DOUBLE_EQ(speed.rotateW(), SpeedControl::kMaxRotateW);
    recorder->take();
    speed.set_expected_speed(algo::RobotSpeed(1, 0, 0));
    EXPECT_TRUE(got("control_speed").empty());
    cycle();
    EXPECT_EQ(got("exception 118,1").size(), 1u);
}

TEST_F(Speed, StepCommandsOutsideManualDoNothing) {
    task(101);
    cycle();
    EXPECT_EQ(speed.manualSpeed().vx, 0.0);
    EXPECT_EQ(got("exception 118,0").size(), 1u);
}

struct JsonCase {
    char const* label;
    char const* params;
    double vx, vy, w, rotate;
};

TEST_F(Speed, JsonSpeedIsClampedLikeTheSteps) {
    double const d = 0.017453292519943;  // the system's degree factor
    std::vector<JsonCase> const cases = {
        {"plain", R"({"speed_x":0.5,"speed_w":10})", 0.5, 0, 10 * d, 0},
        {"too fast", R"({"speed_x":9,"speed_y":-7,"speed_w":500})", 2.0, -2.0, SpeedControl::kMaxW, 0},
        {"follow off", R"({"speed_w":20,"disable_follow":true})", 0, 0, 20 * d, -20 * d},
        {"follow rotate beyond bound", R"({"speed_w":-70,"disable_follow":true})", 0, 0, -70 * d,
         SpeedControl::kMaxRotateW},
        {"wrong types ignored", R"({"speed_x":"1","disable_follow":1})", 0, 0, 0, 0},
        {"not JSON survives", "{oops", 0, 0, 0, 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        task(122);
        cycle();
        task(121);
        cycle();
        task(107, c.params);
        cycle();
        algo::RobotSpeed const s = speed.manualSpeed();
        EXPECT_NEAR(s.vx, c.vx, 1e-9);
        EXPECT_NEAR(s.vy, c.vy, 1e-9);
        EXPECT_NEAR(s.w, c.w, 1e-9);
        EXPECT_NEAR(speed.rotateW(), c.rotate, 1e-9);
    }
}

TEST_F(Speed, JsonSpeedTimesOutAfterASecond) {
    task(121);
    cycle();
    task(107, R"({"speed_x":0.5})");
    cycle();
    cycle(999);
    EXPECT_EQ(speed.manualSpeed().vx, 0.5);
    cycle(1);
    EXPECT_EQ(speed.manualSpeed().vx, 0.0);
    EXPECT_EQ(got("log Platform 1 Manual Control After 2s not recv speed").size(), 1u);
}

TEST_F(Speed, ManualBrakingHoldsZeroForTwoSeconds) {
    task(121);
    cycle();
    task(101);
    cycle();
    task(111);
    cycle();
    EXPECT_TRUE(speed.waitBraking());
    task(101);
    cycle();
    EXPECT_EQ(speed.manualSpeed().vx, 0.0) << "steps do not move the robot while braking";
    task(109);
    cycle();
    EXPECT_GT(speed.rotateW(), 0.0) << "the rotate speed still changes";
    EXPECT_EQ(got("set::data_pool clear_manual_speed=1").size(), 1u) << "marked once, not every cycle";
    cycle(2000);
    EXPECT_FALSE(speed.waitBraking());
    task(101);
    cycle();
    EXPECT_NEAR(speed.manualSpeed().vx, 0.02, 1e-9);
}

TEST_F(Speed, NavigationStopBrakesOnceAndResumesOnce) {
    recorder->exception_map = {{0, 1}};
    for (int i = 0; i < 5; ++i) cycle();
    EXPECT_EQ(got("temporary_stop 1").size(), 1u);
    EXPECT_EQ(got("task 219").size(), 1u) << "one braking command per stop, not one every 50 ms";
    EXPECT_EQ(got("log Platform 2 Stop Nav").size(), 1u);
    recorder->exception_map.clear();
    cycle();
    cycle();
    EXPECT_EQ(got("temporary_stop 0").size(), 1u);
    EXPECT_EQ(got("log Platform 2 Resume Nav").size(), 1u);
    EXPECT_EQ(got("task 219").size(), 1u);

    recorder->take();
    speed.set_exception_level(-1);
    cycle();
    cycle();
    EXPECT_EQ(got("task 219").size(), 1u) << "a negative exception level stops navigation too";
}

TEST_F(Speed, BrakingResumeOnceWhileItLasts) {
    recorder->exception_map = {{2, 2}};
    for (int i = 0; i < 4; ++i) cycle();
    EXPECT_EQ(got("task 220").size(), 1u);
    recorder->exception_map.clear();
    cycle();
    recorder->exception_map = {{2, 2}};
    cycle();
    EXPECT_EQ(got("task 220").size(), 2u) << "a new occurrence resumes again";
}

TEST_F(Speed, StopButtonInManualZeroesAndWaitsAfterRelease) {
    task(121);
    cycle();
    task(101);
    cycle();
    recorder->exception_map = {{1, 1}};
    cycle();
    cycle();
    EXPECT_EQ(speed.manualSpeed().vx, 0.0);
    EXPECT_EQ(got("log Platform 1 start wait braking").size(), 1u);
    recorder->exception_map.clear();
    cycle();
    EXPECT_EQ(got("log Platform 1 Ready To Recover Braking wait from stop button").size(), 1u);
    EXPECT_TRUE(speed.waitBraking());
    cycle(2000);
    EXPECT_FALSE(speed.waitBraking());
    EXPECT_EQ(got("log Platform 1 Recover Braking wait from stop button").size(), 1u);
}

TEST_F(Speed, HardManualSwitchStartsAndEndsManualDriving) {
    recorder->hard_inactive = true;
    cycle();
    EXPECT_TRUE(speed.manual());
    EXPECT_EQ(got("log Platform 1 Start Hard Manual").size(), 1u);
    recorder->hard_inactive = false;
    cycle();
    EXPECT_FALSE(speed.manual());
    EXPECT_EQ(got("log Platform 1 End Hard Manual").size(), 1u);
    EXPECT_EQ(got("robot_inactive"), (std::vector<std::string>{"robot_inactive 1", "robot_inactive 0"}));
}

TEST_F(Speed, StopResetWaitsForTheResetButtonWhenConfigured) {
    AbilityParams ability;
    ability.open_stop_reset = true;
    common::ConfigReader::instance().setConfigByCode(QStringLiteral("Ability"), ability);
    SpeedControl resetting{[this] { return now; }};
    common::ConfigReader::instance().removeConfigByCode(QStringLiteral("Ability"));
    ASSERT_TRUE(resetting.ability().open_stop_reset);
    auto step = [&] {
        now += 50;
        resetting.process();
    };
    step();
    EXPECT_EQ(got("exception 120,").back(), "exception 120,0");
    recorder->exception_map = {{1, 1}};
    step();
    EXPECT_EQ(got("exception 120,").back(), "exception 120,0") << "pressed: latched, not yet waiting";
    recorder->exception_map.clear();
    step();
    step();
    EXPECT_EQ(got("exception 120,").back(), "exception 120,1") << "released: waiting for reset";
    resetting.set_reset_button_status(true);
    step();
    EXPECT_EQ(got("exception 120,").back(), "exception 120,0");
    resetting.set_reset_button_status(false);
    step();
    EXPECT_EQ(got("exception 120,").back(), "exception 120,0") << "the reset cleared the latch";
}

TEST_F(Speed, TasksOutsideTheRangeNeverReachTheCycle) {
    task(14);
    task(200);
    cycle();
    EXPECT_FALSE(speed.manual());
    task(121);
    task(200);
    cycle();
    EXPECT_TRUE(speed.manual()) << "the command outside 100..199 did not overwrite the pending one";
}

}  // namespace
