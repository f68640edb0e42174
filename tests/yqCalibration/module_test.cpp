// The calibration module on the real bus: libyqCalibration.so and the test procedure library
// (command 1899) loaded through the framework's loader, the probe playing the robot on wall-clock
// stamps, and tasks broadcast on "task" as the task road sends them.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "build_paths.h"
#include "calib_probe.h"
#include "kit/log_recorder.h"
#include "kit/test_wait.h"
#include "yqCommon/stTask.h"
#include "yqCommon/time_utils.h"
#include "yqFramework/ModuleImpl.h"
#include "yqFramework/ModuleLoader.h"

namespace calibtest {
namespace {

// Plays whole tasks through the loaded calibration module and judges them by what the probe and
// the log recorder collected. A test broadcasts a task, the module answers it later, and the test
// polls with a time limit before it reads answers, speeds or log lines. Those records are shared
// and build up, so a second task in the same test needs a probe reset first, or the wait would end
// at once on the old answer. An answer comes before the unloading of its procedure, which is why
// the two are waited for separately.
class CalibrationModuleHost : public ::testing::Test {
protected:
    void SetUp() override {
        testkit::registerLogRecorder();
        RegisterCalibProbe();
        ResetProbe();
        testkit::clearLogLines();
        ASSERT_EQ(framework::ModuleLoader::load("Logger", QString()), 0);
        ASSERT_EQ(framework::ModuleLoader::load("CalibProbe", QString()), 0);
        // The library with the 1899 procedure goes in ahead of the module, so it is present before
        // a task can ask for it.
        ASSERT_EQ(framework::ModuleLoader::load("CalibrationFake", QString(CALIB_FAKE_DIR)), 0)
            << framework::ModuleLoader::last_error_string().toStdString();
        ASSERT_EQ(framework::ModuleLoader::load("Calibration", QString(CALIB_LIB_DIR)), 0)
            << framework::ModuleLoader::last_error_string().toStdString();
        // The robot's stamps come from the wall clock, which the module also uses until a test
        // sets another.
        SetDriving(true, 0.1, [] { return common::get_cur_ts(); });
    }
    // Runs even when a failed ASSERT has left the test body early, so a clock or period set there
    // does not outlast the test.
    void TearDown() override {
        // The wall clock and the module's own period, whatever a test set.
        framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("Calibration"), "Calibration::SetClock",
                                           std::function<std::uint64_t()>());
        framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("Calibration"), "Calibration::SetTickPeriod",
                                           int(10));
        // Named ahead of the loop so that the module is shut down before any other goes, whatever
        // order keys() gives.
        framework::ModuleLoader::uninitialize("Calibration");
        for (QString const& name : framework::ModuleImpl::keys()) framework::ModuleLoader::unload(name);
    }

    // Leaves sub_command at its default; a task that needs a location has to be built by hand.
    static void Send(int command, std::string const& id, std::string const& params = "") {
        stTask task;
        task.command = command;
        task.task_id = id;
        task.params = params;
        framework::ModuleImpl::call(YQ_SENDER, "task", task);
    }
};

TEST_F(CalibrationModuleHost, FakeProcedureTurnsOnOdometryAndIsUnloaded) {
    Send(1899, "host-turn");
    ASSERT_TRUE(testkit::waitUntil([] { return !Answers().empty(); }, 10000));
    auto const answers = Answers();
    EXPECT_EQ(answers[0].command, 1899);
    EXPECT_EQ(answers[0].code, 0);
    EXPECT_EQ(answers[0].task_id, "host-turn");
    EXPECT_NEAR(ProbePose().theta, 3.141592653589793 / 2, 0.03);
    int turning = 0;
    // Exact comparison on purpose: only commands of precisely 0.2 rad/s count, not the final zero.
    for (auto const& s : Speeds()) turning += s.w == 0.2 ? 1 : 0;
    // A quarter turn at 0.2 rad/s is 1.571 / 0.2, about 7.9 s of motion, so 70 commands is at
    // least one per 0.11 s of it.
    EXPECT_GE(turning, 70);
    EXPECT_EQ(Speeds().back().w, 0.0);
    // The task is answered first, then the procedure unloaded.
    EXPECT_TRUE(testkit::waitUntil([] { return !framework::ModuleLoader::contains("FakeTurnCalibration"); }, 5000));
}

TEST_F(CalibrationModuleHost, CancelAndUnknownCommandsAreAnswered999) {
    Send(1899, "host-cancel");
    // The cancel must find a running procedure, so wait until it is loaded.
    ASSERT_TRUE(testkit::waitUntil([] { return framework::ModuleLoader::contains("FakeTurnCalibration"); }, 5000));
    Send(99, "cancel", "CancelControl");  // another module's cancel: ignored
    Send(99, "cancel");
    ASSERT_TRUE(testkit::waitUntil([] { return !Answers().empty(); }, 5000));
    // The answer carries the id of the cancelled task, not the "cancel" id of the task that
    // stopped it.
    EXPECT_EQ(Answers()[0].task_id, "host-cancel");
    EXPECT_EQ(Answers()[0].code, 999);
    ASSERT_TRUE(testkit::waitUntil([] { return !framework::ModuleLoader::contains("FakeTurnCalibration"); }, 5000));
    // The procedure leaves the module table before its destructor puts the watcher back.
    EXPECT_TRUE(testkit::waitUntil(
        [] {
            auto const calls = WatcherCalls();
            return !calls.empty() && calls.back().add;
        },
        5000));
    auto const watchers = WatcherCalls();
    // The wait above is only an EXPECT and lets the test go on, so this guards back() against an
    // empty list.
    ASSERT_FALSE(watchers.empty());
    EXPECT_TRUE(watchers.back().add);
    EXPECT_EQ(watchers.back().name, "loc_state");

    // Both numbers count as calibration commands but have no procedure; they still get an answer,
    // unlike 1900 and 800 below.
    for (int command : {1800, 1821}) {
        SCOPED_TRACE(command);
        ResetProbe();
        Send(command, "none");
        ASSERT_TRUE(testkit::waitUntil([] { return !Answers().empty(); }, 5000));
        EXPECT_EQ(Answers()[0].command, command);
        EXPECT_EQ(Answers()[0].code, 999);
    }
    // The log is not cleared between the two commands, so one matching line from either is enough.
    bool error_line = false;
    for (auto const& l : testkit::logLines()) error_line |= l.level == 3 && l.text == "标定模块创建失败!!!";
    EXPECT_TRUE(error_line);
    // Not calibration: nothing answers.
    ResetProbe();
    Send(1900, "other");
    Send(800, "other");
    // Silence cannot be waited for, so a command that is answered goes last as a marker: once its
    // answer is in, a count of one shows that the two before it gave none. This relies on tasks
    // being handled in the order sent.
    Send(1800, "last");
    ASSERT_TRUE(testkit::waitUntil([] { return !Answers().empty(); }, 5000));
    EXPECT_EQ(Answers().size(), 1u);
    EXPECT_EQ(Answers()[0].task_id, "last");
}

// The host's clock and tick period reach the loaded module: its worker reads the clock while the host's
// function is set, the wall clock after it is cleared; a period outside 1 to 1000 ms is refused and kept.
TEST_F(CalibrationModuleHost, HostClockAndTickPeriodReachTheLoadedModule) {
    // Atomic because the module's worker calls the clock while the test reads the count.
    std::atomic<int> reads{0};
    std::function<std::uint64_t()> const clock = [&reads] {
        ++reads;
        return common::get_cur_ts();
    };
    // 0 and 1001 lie just outside the two limits. This loop must stay ahead of the change to 2 ms,
    // since the expected text says that 10 ms was kept.
    for (int bad : {0, -5, 1001}) {
        SCOPED_TRACE(bad);
        testkit::clearLogLines();
        // The call returns 0 for a refused period too, so the refusal shows only in the log.
        EXPECT_EQ(framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("Calibration"),
                                                     "Calibration::SetTickPeriod", bad),
                  0);
        bool refused = false;
        for (auto const& l : testkit::logLines()) {
            refused |= l.level == 3 &&
                       l.text == "calibration tick period " + std::to_string(bad) + " ms is not 1 to 1000; kept 10 ms";
        }
        EXPECT_TRUE(refused);
    }
    EXPECT_EQ(
        framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("Calibration"), "Calibration::SetTickPeriod", 2),
        0);
    EXPECT_EQ(
        framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("Calibration"), "Calibration::SetClock", clock),
        0);
    Send(1899, "host-clock");
    ASSERT_TRUE(testkit::waitUntil([] { return !Answers().empty(); }, 10000));
    EXPECT_EQ(Answers()[0].code, 0);
    EXPECT_GT(reads.load(), 0);
    // The first procedure must be gone before the clock is swapped, so that no run spans both
    // clocks.
    EXPECT_TRUE(testkit::waitUntil([] { return !framework::ModuleLoader::contains("FakeTurnCalibration"); }, 5000));
    // Cleared: the wall clock again; the module's own period again.
    EXPECT_EQ(framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("Calibration"), "Calibration::SetClock",
                                                 std::function<std::uint64_t()>()),
              0);
    EXPECT_EQ(
        framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("Calibration"), "Calibration::SetTickPeriod", 10),
        0);
    // Taken after the clock is cleared; from here a single further call of the old function would
    // fail the equality at the end.
    int const before = reads.load();
    ResetProbe();
    // Driving is set again after the reset, as in SetUp, because the second turn needs a moving
    // robot.
    SetDriving(true, 0.1, [] { return common::get_cur_ts(); });
    Send(1899, "wall-clock");
    ASSERT_TRUE(testkit::waitUntil([] { return !Answers().empty(); }, 10000));
    EXPECT_EQ(Answers()[0].code, 0);
    EXPECT_EQ(reads.load(), before);
}

TEST_F(CalibrationModuleHost, RangeSensorCommandsAreAnsweredByTheModule) {
    struct Case {
        char const* label;
        int command;
        int location;
        char const* line;
    };
    Case const cases[] = {
        {"lidar angle without a location", 1802, -100, "标定任务没有指定需要标定的激光的location!!!"},
        {"reflector without a location", 1807, -100, "标定任务没有指定需要标定的激光的location!!!"},
        {"depth camera placeholder", 1808, 2, "frames: -> 141"},
        {"3-D sensor floor without a location", 1815, -100, "标定任务没有指定需要标定的传感器的location!!!"},
        {"3-D sensor walls without a location", 1816, -100, "标定任务没有指定需要标定的传感器的location!!!"},
        {"fixed noise without a location", 1819, -100, "标定任务没有指定需要标定的传感器的location!!!"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        ResetProbe();
        // Several rows expect the same text (1802 and 1807, for instance), so a line left from an
        // earlier row would pass for this one.
        testkit::clearLogLines();
        stTask task;
        task.command = c.command;
        task.sub_command = c.location;
        task.task_id = c.label;
        framework::ModuleImpl::call(YQ_SENDER, "task", task);
        ASSERT_TRUE(testkit::waitUntil([] { return !Answers().empty(); }, 20000));
        EXPECT_EQ(Answers()[0].command, c.command);
        // Every row ends in 999, so the log line is what tells one reason from another.
        EXPECT_EQ(Answers()[0].code, 999);
        bool logged = false;
        for (auto const& l : testkit::logLines()) logged |= l.text == c.line;
        EXPECT_TRUE(logged);
        // Answered first, then unloaded.
        ASSERT_TRUE(testkit::waitUntil(
            [] {
                // Five names cover six commands, as 1815 and 1816 share Sensor3DExtriCalibration.
                // Checking them all keeps the next row from starting beside an old procedure.
                return !framework::ModuleLoader::contains("LaserExternalCalibration") &&
                       !framework::ModuleLoader::contains("ReflectorCalibration") &&
                       !framework::ModuleLoader::contains("DCameraCalibration") &&
                       !framework::ModuleLoader::contains("Sensor3DExtriCalibration") &&
                       !framework::ModuleLoader::contains("FixedNoiseCalibration");
            },
            10000));
    }
}

}  // namespace
}  // namespace calibtest
