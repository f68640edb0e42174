// The calibration worker driven tick by tick on the test's thread, with the test procedure registered
// in this program for command 1898 and the probe playing the robot.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "calib_fixture.h"
#include "fake_turn_procedure.h"
#include "kit/test_wait.h"
#include "yqCalibration/QCalibrationThread.h"

namespace calibtest {
namespace {

char const* TestTurnCalibrationName() { return "TestTurnCalibration"; }
framework::ModuleImpl* CreateTestTurnCalibration(QString const&) {
    return new FakeTurnProcedure(QStringLiteral("TestTurnCalibration"));
}
calibration::CalibrationRegistrar const test_turn_registrar(&TestTurnCalibrationName, &CreateTestTurnCalibration,
                                                            {1898});

stTask MakeTask(int command, std::string const& id, std::string const& params = "") {
    stTask task;
    task.command = command;
    task.task_id = id;
    task.params = params;
    return task;
}

class CalibrationWorker : public CalibFixture {
protected:
    void SetUp() override {
        CalibFixture::SetUp();
        JobSawCancel() = false;
        SetDriving(true, 0.1, [this] { return Now(); });
        worker_ = std::make_unique<calibration::QCalibrationThread>();
    }
    void TearDown() override {
        worker_.reset();
        CalibFixture::TearDown();
    }

    // One 10 ms tick of the calibration clock.
    void Tick() {
        Advance(10);
        worker_->Tick();
    }
    // Ticks until an answer arrives (at most max ticks); the number of ticks, or -1.
    int TickUntilAnswered(std::size_t answers, int max = 1000) {
        for (int i = 1; i <= max; ++i) {
            Tick();
            if (Answers().size() >= answers) return i;
        }
        return -1;
    }

    std::unique_ptr<calibration::QCalibrationThread> worker_;
};

TEST_F(CalibrationWorker, TurnProcedureDrivesAnswersAndIsUnloaded) {
    worker_->SendTask(MakeTask(1898, "turn-1"));
    Tick();
    EXPECT_EQ(worker_->CurrentProcedure(), QStringLiteral("TestTurnCalibration"));
    EXPECT_TRUE(framework::ModuleLoader::contains("TestTurnCalibration"));
    ASSERT_GT(TickUntilAnswered(1), 0);
    auto const answers = Answers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].command, 1898);
    EXPECT_EQ(answers[0].code, 0);
    EXPECT_EQ(answers[0].task_id, "turn-1");
    EXPECT_NEAR(ProbePose().theta, 3.141592653589793 / 2, 0.03);
    auto const speeds = Speeds();
    int turning = 0;
    for (auto const& s : speeds) turning += (s.w == 0.2 && s.vx == 0.0) ? 1 : 0;
    EXPECT_GE(turning, 70);
    EXPECT_EQ(speeds.back().w, 0.0) << "the last speed of a finished task is a stop";
    EXPECT_FALSE(framework::ModuleLoader::contains("TestTurnCalibration"));
    EXPECT_TRUE(worker_->CurrentProcedure().isEmpty());
    // The watchdog entry the procedure removed is back.
    auto const watchers = WatcherCalls();
    ASSERT_EQ(watchers.size(), 2u);
    EXPECT_FALSE(watchers[0].add);
    EXPECT_TRUE(watchers[1].add);
    EXPECT_EQ(watchers[1].name, "loc_state");
    EXPECT_GT(watchers[1].watch_ms, 0);
}

TEST_F(CalibrationWorker, CancelAnswers999AndPutsTheWatcherBack) {
    worker_->SendTask(MakeTask(1898, "turn-2"));
    for (int i = 0; i < 5; ++i) Tick();
    ASSERT_TRUE(Answers().empty());
    worker_->SendTask(MakeTask(99, "cancel-1"));
    Tick();
    auto const answers = Answers();
    ASSERT_EQ(answers.size(), 1u) << "the cancel itself is not answered";
    EXPECT_EQ(answers[0].command, 1898);
    EXPECT_EQ(answers[0].code, 999);
    EXPECT_EQ(Speeds().back().w, 0.0);
    auto const watchers = WatcherCalls();
    ASSERT_FALSE(watchers.empty());
    EXPECT_TRUE(watchers.back().add);
    EXPECT_EQ(watchers.back().name, "loc_state");
}

// A cancel and the next task within one tick: the cancel is not overwritten; it stops the run with a
// zero speed in the tick that takes it, and the next task becomes current in the tick after.
TEST_F(CalibrationWorker, CancelFollowedAtOnceByAnotherTaskStillStopsTheRun) {
    worker_->SendTask(MakeTask(1898, "running"));
    for (int i = 0; i < 5; ++i) Tick();
    ASSERT_TRUE(Answers().empty());
    ASSERT_NE(Speeds().back().w, 0.0);
    worker_->SendTask(MakeTask(99, "cancel"));
    worker_->SendTask(MakeTask(1898, "next"));
    EXPECT_TRUE(Answers().empty()) << "neither the cancel nor the next task is replaced";
    Tick();
    auto answers = Answers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].task_id, "running");
    EXPECT_EQ(answers[0].code, 999);
    EXPECT_EQ(Speeds().back().w, 0.0);
    EXPECT_EQ(Speeds().back().vx, 0.0);
    Tick();
    EXPECT_TRUE(worker_->HasCurrentTask());
    ASSERT_GT(TickUntilAnswered(2), 0);
    answers = Answers();
    EXPECT_EQ(answers[1].task_id, "next");
    EXPECT_EQ(answers[1].code, 0);
}

// A task waiting in the mailbox when a cancel comes is cancelled with it (answered 999), never left to
// start after the cancel.
TEST_F(CalibrationWorker, CancelAlsoEndsATaskStillWaiting) {
    worker_->SendTask(MakeTask(1898, "waiting"));
    worker_->SendTask(MakeTask(99, "cancel"));
    ASSERT_EQ(Answers().size(), 1u);
    EXPECT_EQ(Answers()[0].task_id, "waiting");
    EXPECT_EQ(Answers()[0].code, 999);
    Tick();
    Tick();
    EXPECT_FALSE(worker_->HasCurrentTask());
    EXPECT_TRUE(Logged(common::info, "当前无任务,跳过取消任务."));
}

TEST_F(CalibrationWorker, CommandsWithoutProcedureAreAnsweredFailed) {
    for (int command : {1800, 1821, 1822}) {
        SCOPED_TRACE(command);
        ResetProbe();
        testkit::clearLogLines();
        worker_->SendTask(MakeTask(command, "none-" + std::to_string(command)));
        Tick();
        auto const answers = Answers();
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].command, command);
        EXPECT_EQ(answers[0].code, 999);
        EXPECT_TRUE(Logged(common::error, "标定模块创建失败!!!"));
        EXPECT_FALSE(worker_->HasCurrentTask());
    }
}

TEST_F(CalibrationWorker, NoTaskGoesUnanswered) {
    // Replaced in the mailbox: answered at once, before any tick.
    worker_->SendTask(MakeTask(1898, "first"));
    worker_->SendTask(MakeTask(1898, "second"));
    auto answers = Answers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].task_id, "first");
    EXPECT_EQ(answers[0].code, 999);
    Tick();
    EXPECT_EQ(worker_->CurrentProcedure(), QStringLiteral("TestTurnCalibration"));
    // Arriving while another runs: answered in the tick that takes it.
    worker_->SendTask(MakeTask(1817, "busy"));
    Tick();
    answers = Answers();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1].task_id, "busy");
    EXPECT_EQ(answers[1].command, 1817);
    EXPECT_EQ(answers[1].code, 999);
    EXPECT_TRUE(Logged(common::warn, "当前有标定任务正在执行中"));
    // The running task goes on and ends normally.
    ASSERT_GT(TickUntilAnswered(3), 0);
    EXPECT_EQ(Answers()[2].task_id, "second");
    EXPECT_EQ(Answers()[2].code, 0);
}

TEST_F(CalibrationWorker, VanishedOrThrowingProcedureEndsTheTaskFailed) {
    worker_->SendTask(MakeTask(1898, "vanish"));
    Tick();
    ASSERT_TRUE(framework::ModuleLoader::contains("TestTurnCalibration"));
    framework::ModuleLoader::unload("TestTurnCalibration");
    Tick();
    ASSERT_EQ(Answers().size(), 1u);
    EXPECT_EQ(Answers()[0].code, 999);
    EXPECT_FALSE(worker_->HasCurrentTask());

    worker_->SendTask(MakeTask(1898, "throw", "{\"throw\": true}"));
    Tick();
    ASSERT_EQ(Answers().size(), 2u);
    EXPECT_EQ(Answers()[1].task_id, "throw");
    EXPECT_EQ(Answers()[1].code, 999);
    EXPECT_EQ(Exceptions().back(), std::make_pair(89, 1));
    EXPECT_FALSE(framework::ModuleLoader::contains("TestTurnCalibration"));
}

TEST_F(CalibrationWorker, StalledOdometryStopsTheRobotAndFailsTheTask) {
    worker_->SendTask(MakeTask(1898, "stall"));
    for (int i = 0; i < 10; ++i) Tick();
    ASSERT_EQ(Speeds().back().w, 0.2);
    SetDriving(false, 0.1, [this] { return Now(); });  // odometry stops coming
    int ticks_to_stop = 0;
    while (Speeds().back().w != 0.0 && ticks_to_stop < 100) {
        Tick();
        ++ticks_to_stop;
    }
    EXPECT_LE(ticks_to_stop * 10, 220) << "the robot stops once odometry is 200 ms old";
    int const ticks = TickUntilAnswered(1, 400);
    ASSERT_GT(ticks, 0);
    EXPECT_NEAR((ticks_to_stop + ticks) * 10, 2200, 60);
    EXPECT_EQ(Answers()[0].code, 999);
    EXPECT_EQ(Exceptions().back(), std::make_pair(89, 1));
}

TEST_F(CalibrationWorker, JobKeepsTheRobotStillAndCancelEndsItAtItsNextCheck) {
    // The job would end by itself after 20 s of the steady clock: far beyond any stall before the cancel.
    worker_->SendTask(MakeTask(1898, "job", "{\"target\": 0.2, \"job_ms\": 20000}"));
    // About ten ticks turn 0.2 rad; then the job runs and the worker ticks on with zero speed.
    for (int i = 0; i < 30; ++i) Tick();
    ASSERT_TRUE(Answers().empty());
    ASSERT_TRUE(worker_->HasCurrentTask());
    std::size_t const before = Speeds().size();
    for (int i = 0; i < 5; ++i) Tick();
    auto const speeds = Speeds();
    ASSERT_EQ(speeds.size(), before + 5);
    EXPECT_EQ(speeds.back().w, 0.0);
    EXPECT_EQ(speeds.back().vx, 0.0);
    worker_->SendTask(MakeTask(99, "cancel-job"));
    Tick();
    // The job sees the flag at its next check (every 5 ms) and returns; the tick after that answers.
    // The ticks are counted from its return on: its thread may be held a while between the two.
    ASSERT_TRUE(testkit::waitUntil([] { return JobSawCancel().load(); }));
    ASSERT_NE(CurrentFakeTurn().load(), nullptr);
    ASSERT_TRUE(testkit::waitUntil([] { return !CurrentFakeTurn().load()->JobStillRunning(); }));
    int ticks = 0;
    ASSERT_TRUE(testkit::waitUntil(
        [&] {
            Tick();
            ++ticks;
            return !Answers().empty();
        },
        1000));
    EXPECT_LE(ticks, 5);
    ASSERT_EQ(Answers().size(), 1u);
    EXPECT_EQ(Answers()[0].task_id, "job");
    EXPECT_EQ(Answers()[0].code, 999);
}

// A job that outlives its limit of the calibration clock is told to stop; the task ends failed, never
// as a success, while the robot stands still.
TEST_F(CalibrationWorker, JobPastItsTimeLimitIsStoppedAndTheTaskFails) {
    worker_->SendTask(MakeTask(1898, "slow-job", "{\"target\": 0.2, \"job_ms\": 60000, \"job_limit_ms\": 200}"));
    // About ten ticks turn 0.2 rad; twenty more pass the job's 200 ms limit.
    for (int i = 0; i < 30; ++i) Tick();
    ASSERT_TRUE(Answers().empty());
    int ticks = 0;
    ASSERT_TRUE(testkit::waitUntil(
        [&] {
            Tick();
            ++ticks;
            return !Answers().empty();
        },
        5000));
    EXPECT_TRUE(JobSawCancel().load());
    ASSERT_EQ(Answers().size(), 1u);
    EXPECT_EQ(Answers()[0].task_id, "slow-job");
    EXPECT_NE(Answers()[0].code, 0);
    EXPECT_EQ(Speeds().back().w, 0.0);
    EXPECT_EQ(Speeds().back().vx, 0.0);
}

}  // namespace
}  // namespace calibtest
