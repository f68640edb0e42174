// The calibration module on the real bus: libyqCalibration.so and the test procedure library
// (command 1899) loaded through the framework's loader, the probe playing the robot on wall-clock
// stamps, and tasks broadcast on "task" as the task road sends them.

#include <gtest/gtest.h>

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

class CalibrationModuleHost : public ::testing::Test {
protected:
    void SetUp() override {
        testkit::registerLogRecorder();
        RegisterCalibProbe();
        ResetProbe();
        testkit::clearLogLines();
        ASSERT_EQ(framework::ModuleLoader::load("Logger", QString()), 0);
        ASSERT_EQ(framework::ModuleLoader::load("CalibProbe", QString()), 0);
        ASSERT_EQ(framework::ModuleLoader::load("CalibrationFake", QString(CALIB_FAKE_DIR)), 0)
            << framework::ModuleLoader::last_error_string().toStdString();
        ASSERT_EQ(framework::ModuleLoader::load("Calibration", QString(CALIB_LIB_DIR)), 0)
            << framework::ModuleLoader::last_error_string().toStdString();
        SetDriving(true, 0.1, [] { return common::get_cur_ts(); });
    }
    void TearDown() override {
        framework::ModuleLoader::uninitialize("Calibration");
        for (QString const& name : framework::ModuleImpl::keys()) framework::ModuleLoader::unload(name);
    }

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
    for (auto const& s : Speeds()) turning += s.w == 0.2 ? 1 : 0;
    EXPECT_GE(turning, 70);
    EXPECT_EQ(Speeds().back().w, 0.0);
    // The task is answered first, then the procedure unloaded.
    EXPECT_TRUE(testkit::waitUntil([] { return !framework::ModuleLoader::contains("FakeTurnCalibration"); }, 5000));
}

TEST_F(CalibrationModuleHost, CancelAndUnknownCommandsAreAnswered999) {
    Send(1899, "host-cancel");
    ASSERT_TRUE(testkit::waitUntil([] { return framework::ModuleLoader::contains("FakeTurnCalibration"); }, 5000));
    Send(99, "cancel", "CancelControl");  // another module's cancel: ignored
    Send(99, "cancel");
    ASSERT_TRUE(testkit::waitUntil([] { return !Answers().empty(); }, 5000));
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
    ASSERT_FALSE(watchers.empty());
    EXPECT_TRUE(watchers.back().add);
    EXPECT_EQ(watchers.back().name, "loc_state");

    for (int command : {1800, 1821}) {
        SCOPED_TRACE(command);
        ResetProbe();
        Send(command, "none");
        ASSERT_TRUE(testkit::waitUntil([] { return !Answers().empty(); }, 5000));
        EXPECT_EQ(Answers()[0].command, command);
        EXPECT_EQ(Answers()[0].code, 999);
    }
    bool error_line = false;
    for (auto const& l : testkit::logLines()) error_line |= l.level == 3 && l.text == "标定模块创建失败!!!";
    EXPECT_TRUE(error_line);
    // Not calibration: nothing answers.
    ResetProbe();
    Send(1900, "other");
    Send(800, "other");
    Send(1800, "last");
    ASSERT_TRUE(testkit::waitUntil([] { return !Answers().empty(); }, 5000));
    EXPECT_EQ(Answers().size(), 1u);
    EXPECT_EQ(Answers()[0].task_id, "last");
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
        testkit::clearLogLines();
        stTask task;
        task.command = c.command;
        task.sub_command = c.location;
        task.task_id = c.label;
        framework::ModuleImpl::call(YQ_SENDER, "task", task);
        ASSERT_TRUE(testkit::waitUntil([] { return !Answers().empty(); }, 20000));
        EXPECT_EQ(Answers()[0].command, c.command);
        EXPECT_EQ(Answers()[0].code, 999);
        bool logged = false;
        for (auto const& l : testkit::logLines()) logged |= l.text == c.line;
        EXPECT_TRUE(logged);
        // Answered first, then unloaded.
        ASSERT_TRUE(testkit::waitUntil(
            [] {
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
