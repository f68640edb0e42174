// The camera module's shell in-process: tasks and location handlers reaching the scripted driver through
// real workers, the receive lines with the command names, refused records and the end of the workers.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "algo/foundation/utils.h"
#include "camera_peers.h"
#include "kit/log_recorder.h"
#include "kit/scripted_camera.h"
#include "kit/test_paths.h"
#include "yqCamera/ImpYqCamera.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/stTask.h"
#include "yqFramework/ModuleLoader.h"

namespace {

using testkit::ScriptedCameras;

// The focal lengths, the centre and k1 and k2 are all non-zero, because a worker reports a zero
// among them as missing intrinsics when it starts.
camera::CameraParams scripted(int location) {
    camera::CameraParams p;
    p.device_params.camera_type = testkit::kScriptedCameraType;
    p.device_params.location = location;
    p.calibrated_params.fx = p.calibrated_params.fy = 400.0f;
    p.calibrated_params.cx = p.calibrated_params.cy = 240.0f;
    p.calibrated_params.k1 = -0.1f;
    p.calibrated_params.k2 = 0.01f;
    return p;
}

stTask cameraTask(int command, int location) {
    stTask task;
    task.command = command;
    // The location travels in sub_command. The module picks the worker by it, while command picks
    // what that worker does.
    task.sub_command = location;
    task.task_id = "LOC_TASK_CAMERA_1";
    return task;
}

// Each test builds its module through Start, apart from the log root test, which needs other
// sources. The peers and the logger are loaded around it, so messages from the workers have a
// receiver for the whole life of the module.
class CameraShell : public ::testing::Test {
protected:
    void SetUp() override {
        // Log lines, peer recordings and driver recordings are shared by the whole process.
        // Without these three resets a count could include calls from an earlier test.
        testkit::clearLogLines();
        camtest::resetPeers();
        ScriptedCameras::reset();
        for (char const* name : {"Logger", "CameraPeers"}) {
            ASSERT_EQ(framework::ModuleLoader::load(name, QString()), 0) << name;
        }
    }
    void TearDown() override {
        // Null when a test failed before it built a module. Some tests have already called
        // uninitialize themselves, so the module has to bear a second call.
        if (module_) module_->uninitialize();
        // No event loop runs in these tests, so objects waiting for deferred deletion go away only
        // when their events are sent by hand. This comes before the module is destroyed and the
        // peers are unloaded.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        module_.reset();
        // Unloads in the reverse of the loading order, so the logger is there until the end.
        for (char const* name : {"CameraPeers", "Logger"}) framework::ModuleLoader::unload(name);
        // The reader is a singleton, and records left in it would be the configuration of the next
        // test. "CameraModule" is the section that the log root test brings in.
        common::ConfigReader::instance().removeConfigByCode(QStringLiteral("Camera"));
        common::ConfigReader::instance().removeConfigByCode(QStringLiteral("CameraModule"));
    }
    ImpYqCamera& Start(std::vector<camera::CameraParams> const& records) {
        // The records have to be stored before initialize, which reads them under this code to
        // decide which workers to start.
        common::ConfigReader::instance().setConfigByCode(QStringLiteral("Camera"), records);
        camera::CameraSources sources;
        sources.log_root = dir_.file("log");
        // Without the timer no frame ticks arrive by themselves, so the driver calls a test counts
        // come from its own tasks.
        sources.frame_timer = false;
        module_ = std::make_unique<ImpYqCamera>(QStringLiteral("Camera"), sources);
        // EXPECT and not ASSERT, since ASSERT returns without a value and does not compile in a
        // function that returns a reference.
        EXPECT_EQ(module_->initialize(), 0);
        return *module_;
    }
    static bool LogHas(std::string const& text) { return camtest::cameraLogCount(text) > 0; }

    testkit::TempDir dir_;
    // Declared before module_ and therefore destroyed after it: the scripted kind stays registered
    // as long as a module could still use it.
    testkit::ScriptedCameraKind kind_;
    std::unique_ptr<ImpYqCamera> module_;
};

TEST_F(CameraShell, ReceiveLinesNameTheCommands) {
    struct Case {
        int command;
        char const* name;
    };
    // Commands 700 to 799 form the camera's family. Those from 700 to 707 are logged by name, and
    // a number without a name, such as 708 or 799, is logged as it stands.
    std::vector<Case> const cases = {{700, "CMD_CameraOpen"},
                                     {701, "CMD_CameraClose"},
                                     {702, "CMD_CameraOpenOrigin"},
                                     {703, "CMD_CameraChangeId"},
                                     {704, "CMD_CalibrateInternal"},
                                     {705, "CMD_CameraAutoExposure"},
                                     {706, "CMD_CameraOriginExposure"},
                                     {707, "CMD_CameraExposureAndGain"},
                                     {708, "708"},
                                     {799, "799"}};
    ImpYqCamera& m = Start({scripted(0)});
    for (Case const& c : cases) {
        SCOPED_TRACE(c.command);
        m.UpdateTask(cameraTask(c.command, 0));
        EXPECT_TRUE(LogHas(std::string("Receive task: ") + c.name + " location: 0"));
    }
    // The location was valid for all ten commands, so even the unnamed ones must not end in the
    // location error.
    EXPECT_FALSE(LogHas("无效的location"));
    // Outside the family: not even a receive line.
    m.UpdateTask(cameraTask(699, 0));
    // 699 and 800 are the first numbers outside the family on either side, which pins both of its
    // bounds.
    m.UpdateTask(cameraTask(800, 0));
    EXPECT_FALSE(LogHas("Receive task: 699"));
    EXPECT_FALSE(LogHas("Receive task: 800"));
}

TEST_F(CameraShell, TasksReachTheDriverOfTheirLocation) {
    ImpYqCamera& m = Start({scripted(0), scripted(2)});
    m.UpdateTask(cameraTask(700, 2));
    m.UpdateTask(cameraTask(706, 2));
    stTask id = cameraTask(703, 2);
    // The new id goes in the task's params text and not through setParam, unlike the exposure and
    // gain values.
    id.params = "12";
    m.UpdateTask(id);
    m.UpdateTask(cameraTask(701, 2));
    m.UpdateTask(cameraTask(702, 2));
    m.UpdateTask(cameraTask(704, 2));
    std::vector<std::string> names;
    // Keeps the calls that tasks cause. "construct" comes from starting the worker and "GetImage"
    // from fetching frames, so neither says anything about the tasks.
    for (auto const& call : ScriptedCameras::calls(2)) {
        if (call.name != "GetImage" && call.name != "construct") names.push_back(call.name);
    }
    // Six tasks give four calls: 702 and 704 are accepted but do not reach the driver. The order
    // of the list also shows that the tasks are carried out in the order they were sent.
    EXPECT_EQ(names, (std::vector<std::string>{"Open", "SetOriginExposure", "ChangeCameraId", "Close"}));
    EXPECT_EQ(ScriptedCameras::lastArgs(2, "ChangeCameraId"), "12");
    EXPECT_EQ(ScriptedCameras::count(0, "Open"), 0);
}

TEST_F(CameraShell, UnknownLocationIsAnError) {
    ImpYqCamera& m = Start({scripted(0), scripted(1)});
    // The error goes to two places, the log and standard output, so the output is captured around
    // this one call.
    testing::internal::CaptureStdout();
    m.UpdateTask(cameraTask(700, 5));
    std::string const out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(LogHas("Receive task: CMD_CameraOpen location: 5"));
    EXPECT_TRUE(LogHas("无效的location"));
    // The escape codes around the text turn it red and back to normal on a terminal.
    EXPECT_NE(out.find("\33[31m无效的location\33[0m"), std::string::npos);
    // Counts location 0 as well, so a fallback to the first camera would show up.
    EXPECT_EQ(ScriptedCameras::count(5, "Open") + ScriptedCameras::count(0, "Open"), 0);
}

TEST_F(CameraShell, ExposureAndGainParameters) {
    struct Case {
        char const* label;
        std::vector<std::pair<std::string, VosVariant>> params;
        char const* driver;   // "" when nothing reaches the driver
        char const* log;      // a line the module writes
        char const* printed;  // on standard output, "" for nothing
    };
    // One missing parameter becomes 0 and the other is still applied: gain 8 alone gives "0 8".
    // With both missing, or with one of the wrong type, nothing is sent. 30.0 is refused although
    // its value is whole, because the stored type is double.
    std::vector<Case> const cases = {
        {"both", {{"exposure", VosVariant(30)}, {"gain", VosVariant(8)}}, "30 8", "recv exposure: 30, gain: 8", ""},
        {"only gain",
         {{"gain", VosVariant(8)}},
         "0 8",
         "recv exposure: 0, gain: 8",
         "[ERROR] stTask::getParam() failed to get param: exposure"},
        {"only exposure",
         {{"exposure", VosVariant(12)}},
         "12 0",
         "recv exposure: 12, gain: 0",
         "[ERROR] stTask::getParam() failed to get param: gain"},
        {"neither", {}, "", "从参数列表中未获取到曝光和增益参数!!!", "\33[31m从参数列表中未获取到曝光和增益参数!!!"},
        {"exposure as double",
         {{"exposure", VosVariant(30.0)}, {"gain", VosVariant(8)}},
         "",
         "parameter exposure is not an int",
         ""},
        {"gain as text",
         {{"exposure", VosVariant(30)}, {"gain", VosVariant(std::string("8"))}},
         "",
         "parameter gain is not an int",
         ""},
    };
    ImpYqCamera& m = Start({scripted(3)});
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        testkit::clearLogLines();
        // All cases share one driver, so the count is compared before and after. lastArgs alone
        // would still show the previous case's values when a call is refused.
        int const before = ScriptedCameras::count(3, "SetExposureAndGain");
        stTask task = cameraTask(707, 3);
        for (auto const& p : c.params) task.setParam(p.first, p.second);
        testing::internal::CaptureStdout();
        m.UpdateTask(task);
        std::string const out = testing::internal::GetCapturedStdout();
        if (*c.driver != '\0') {
            EXPECT_EQ(ScriptedCameras::count(3, "SetExposureAndGain"), before + 1);
            EXPECT_EQ(ScriptedCameras::lastArgs(3, "SetExposureAndGain"), c.driver);
        } else {
            EXPECT_EQ(ScriptedCameras::count(3, "SetExposureAndGain"), before);
        }
        EXPECT_TRUE(LogHas(c.log));
        if (*c.printed != '\0') {
            EXPECT_NE(out.find(c.printed), std::string::npos) << out;
        }
    }
}

TEST_F(CameraShell, AutoExposureTarget) {
    struct Case {
        char const* label;
        VosVariant target;  // empty: no parameter
        char const* driver;
        bool logged;  // the receive-parameter line
    };
    // The target is read as a double. A missing target and the int 1 both end as -1, and the
    // driver is called all the same; 1 is not converted to 1.0.
    std::vector<Case> const cases = {
        {"without target", VosVariant(), "-1.000000", false},
        {"target 0.6", VosVariant(0.6), "0.600000", true},
        {"target as int", VosVariant(1), "-1.000000", false},
    };
    // The cases share one driver and their order matters: after 0.6, the return to "-1.000000"
    // proves that the last task made a new call and did not keep the old target.
    ImpYqCamera& m = Start({scripted(0)});
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        testkit::clearLogLines();
        stTask task = cameraTask(705, 0);
        if (!c.target.IsEmpty()) task.setParam("target_score", c.target);
        m.UpdateTask(task);
        EXPECT_EQ(ScriptedCameras::lastArgs(0, "SetAutoExposure"), c.driver);
        EXPECT_EQ(LogHas("recv auto exposure, target score: "), c.logged);
    }
}

TEST_F(CameraShell, CameraIdThatIsNoNumberLeavesTheIdUnchanged) {
    ImpYqCamera& m = Start({scripted(0)});
    stTask task = cameraTask(703, 0);
    task.params = "cam-7";
    m.UpdateTask(task);
    EXPECT_EQ(ScriptedCameras::count(0, "ChangeCameraId"), 0);
    EXPECT_TRUE(LogHas("Location 0. ChangeCameraId: \"cam-7\" is not a decimal camera id"));
}

TEST_F(CameraShell, LocationHandlersReachOnlyTheirWorker) {
    ImpYqCamera& m = Start({scripted(0), scripted(1)});
    // Location 1 exists and 7 does not. A call for an unknown location has to return quietly,
    // without an effect on the two workers that run.
    m.SnapPicture(1);
    m.SnapPicture(7);  // nobody
    m.ShowClarity(7, true);
    m.TakePicture(7, true);
    m.ClearPicture(7);
    m.ShowBrightness(7, true);
    m.SetDistortionCorrection(7, false);
    // Checked before the valid call below, because that call writes a line with this same text.
    EXPECT_FALSE(LogHas("去畸变"));
    m.SetDistortionCorrection(0, false);
    EXPECT_TRUE(LogHas("Location 0. 关闭去畸变"));
    algo::RobotState state;
    state.vx = 0.5;
    // Odometry carries no location; the call names just the robot's state.
    m.UpdateOdometry(state);
    EXPECT_EQ(m.locations().size(), 2u);
}

TEST_F(CameraShell, OdometryWithoutCamerasDoesNothing) {
    // An empty list is a valid configuration: Start still expects initialize to return 0, with no
    // workers made.
    ImpYqCamera& m = Start({});
    algo::RobotState state;
    state.vx = 1.0;
    m.UpdateOdometry(state);
    m.UpdateTask(cameraTask(700, 0));
    EXPECT_TRUE(m.locations().empty());
    EXPECT_TRUE(LogHas("无效的location"));
}

TEST_F(CameraShell, SecondRecordWithATakenLocationIsRefused) {
    camera::CameraParams first = scripted(1);
    camera::CameraParams second = scripted(1);
    // Makes the two records differ in something other than the location, so the refusal cannot
    // rest on the records being equal.
    second.frame = 5;
    ImpYqCamera& m = Start({first, second, scripted(2)});
    std::vector<int> locations = m.locations();
    // The test does not depend on the order in which the module lists its locations.
    std::sort(locations.begin(), locations.end());
    EXPECT_EQ(locations, (std::vector<int>{1, 2}));
    EXPECT_TRUE(LogHas("Location 1. a camera with this location is already running; this record is refused"));
    // One construct for two records: the refused record never got as far as making a driver.
    EXPECT_EQ(ScriptedCameras::count(1, "construct"), 1);
    // The destroy counts are read straight after this call, before deferred deletions are sent, so
    // uninitialize itself has to wait until the drivers are gone.
    m.uninitialize();
    // Every worker started was ended: every driver made was deleted.
    EXPECT_EQ(ScriptedCameras::count(1, "destroy"), 1);
    EXPECT_EQ(ScriptedCameras::count(2, "destroy"), 1);
}

TEST_F(CameraShell, AfterUninitializeNoHandlerReachesAWorker) {
    ImpYqCamera& m = Start({scripted(0)});
    m.uninitialize();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the workers are gone now
    EXPECT_TRUE(m.locations().empty());
    // With the workers deleted, a handler that kept a pointer to one would touch freed memory. The
    // task must end in the location error instead.
    m.UpdateTask(cameraTask(700, 0));
    m.SnapPicture(0);
    algo::RobotState state;
    m.UpdateOdometry(state);
    EXPECT_EQ(ScriptedCameras::count(0, "Open"), 0);
    EXPECT_TRUE(LogHas("无效的location"));
    // A second start works as the first.
    EXPECT_EQ(m.initialize(), 0);
    EXPECT_EQ(m.locations(), std::vector<int>{0});
}

TEST_F(CameraShell, PictureFoldersHangFromTheConfiguredLogRoot) {
    std::string const root = dir_.file("robot_logs");
    // The section name is the code under which the module's own settings are found, apart from the
    // "Camera" records.
    ASSERT_TRUE(testkit::writeFile(dir_.file("config_user.ini"), "[CameraModule]\nlog_root=" + root + "\n"));
    auto& reader = common::ConfigReader::instance();
    // The reader is shared, so files added earlier are dropped first and cannot supply a log_root
    // of their own.
    reader.clearConfFiles();
    reader.setConfPath(QString::fromStdString(dir_.path() + "/"));
    reader.addConfFile("config_user.ini");
    reader.setConfigByCode(QStringLiteral("Camera"), std::vector<camera::CameraParams>{scripted(4)});
    camera::CameraSources sources;
    sources.frame_timer = false;  // no log root given: the configured one
    // Built by hand because Start sets a log root, and a given root would hide the configured one.
    module_ = std::make_unique<ImpYqCamera>(QStringLiteral("Camera"), sources);
    ASSERT_EQ(module_->initialize(), 0);
    module_->SnapPicture(4);
    // The folder name is "image" followed by the location. No frame tick has run, so the folder
    // exists before any picture is saved in it.
    EXPECT_TRUE(std::filesystem::is_directory(root + "/image4"));
    module_->uninitialize();
    // Otherwise the shared reader would go on naming a file in this test's temporary folder.
    reader.clearConfFiles();
}

}  // namespace
