// CameraModule: the real libyqCamera.so loaded through the framework's loader beside the real data
// center (libyqCrate.so), the real logging module (libyqLogger.so) and the recording peers for "image",
// the watchdog names, "exception" and "set::data_pool". Two scripted cameras are configured from an INI
// file in a temporary folder; the workers run their real Qt event loops and frame timers.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "build_paths.h"
#include "camera_peers.h"
#include "kit/qt_test_app.h"
#include "kit/scripted_camera.h"
#include "kit/test_paths.h"
#include "kit/test_wait.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/stTask.h"
#include "yqFramework/ModuleImpl.h"
#include "yqFramework/ModuleLoader.h"

namespace {

::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(
    new testkit::QtAppEnvironment("yqCameraModuleTest", [] { camtest::registerCameraPeers(); }));

using testkit::ScriptedCameras;

// Both cameras see the same picture on every frame, so every published image can be checked.
cv::Mat const& scene() {
    static cv::Mat const frame = testkit::generatedFrame(1280, 960, 1, 3);
    return frame;
}

std::string const kCameras =
    "[camera0]\nlocation=0\ncamera_type=90\nport=usb\nframe=20\n"
    "fx=420.5\nfy=421.25\ncx=238.5\ncy=243.0\nk1=-0.12\nk2=0.03\nk3=0.001\nk4=-0.0005\nk5=0.002\n"
    "projective_model=0\n"
    "[camera1]\nlocation=1\ncamera_type=90\nport=usb\nframe=20\n"
    "fx=300.0\nfy=301.5\ncx=241.0\ncy=236.5\nk1=0.05\nk2=-0.01\nk3=0.002\nk4=-0.0004\n"
    "projective_model=1\n";

// The published image as the same OpenCV calls give it when made directly.
cv::Mat expectedImage(bool fisheye) {
    cv::Mat cut;
    cv::resize(scene()(cv::Rect(160, 0, 960, 960)), cut, cv::Size(480, 480), 0, 0, cv::INTER_LINEAR);
    cv::Mat map1, map2;
    if (!fisheye) {
        cv::Mat const k = (cv::Mat_<float>(3, 3) << 420.5f, 0, 238.5f, 0, 421.25f, 243.0f, 0, 0, 1);
        cv::Mat const d = (cv::Mat_<float>(1, 5) << -0.12f, 0.03f, 0.001f, -0.0005f, 0.002f);
        cv::initUndistortRectifyMap(k, d, cv::Mat(), k, cv::Size(480, 480), CV_32FC1, map1, map2);
    } else {
        cv::Mat const k = (cv::Mat_<float>(3, 3) << 300.0f, 0, 241.0f, 0, 301.5f, 236.5f, 0, 0, 1);
        cv::Mat const d = (cv::Mat_<float>(1, 4) << 0.05f, -0.01f, 0.002f, -0.0004f);
        cv::fisheye::initUndistortRectifyMap(k, d, cv::Matx33d::eye(), k, cv::Size(480, 480), CV_16SC2, map1, map2);
    }
    cv::Mat out;
    cv::remap(cut, out, map1, map2, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
    return out;
}

template <class... A>
void Call(std::string const& name, A&&... args) {
    framework::ModuleImpl::call(YQ_SENDER, name, std::forward<A>(args)...);
}

void SendTask(int command, int location) {
    stTask task;
    task.command = command;
    task.sub_command = location;
    task.task_id = "LOC_TASK_OPEN_" + std::to_string(location);
    Call("task", task);
}

// The number stored in the data center under key; -1 when there is none.
double Stored(std::string const& key) {
    std::string value;
    int status = 0;
    Call("DB_Get_Data", key, value, status);
    return status == 1 ? std::atof(value.c_str()) : -1.0;
}

class CameraModule : public ::testing::Test {
protected:
    void SetUp() override {
        camtest::resetPeers();
        camtest::setAnswerData(false);  // the real data center answers
        ScriptedCameras::reset();
        for (int location : {0, 1}) {
            testkit::CameraScript script;
            script.frame = [](int) { return scene(); };
            ScriptedCameras::setScript(location, script);
        }
        std::filesystem::create_directories(dir_.file("crate"));
        ASSERT_TRUE(testkit::writeFile(dir_.file("config_user.ini"),
                                       kCameras + "[CameraModule]\nlog_root=" + dir_.file("log") +
                                           "\n[Crate]\nsnapshotFolder=" + dir_.file("crate") + "\n"));
        auto& reader = common::ConfigReader::instance();
        reader.clearConfFiles();
        reader.setConfPath(QString::fromStdString(dir_.path() + "/"));
        reader.addConfFile("config_user.ini");
        ASSERT_EQ(framework::ModuleLoader::load("CameraPeers", QString()), 0);
        for (char const* name : {"Crate", "Logger"}) {
            ASSERT_EQ(framework::ModuleLoader::load(name, QString(CAMERA_LIB_DIR)), 0)
                << name << ": " << framework::ModuleLoader::last_error_string().toStdString();
            framework::ModuleLoader::initialize(name);
        }
        LoadCamera();
    }
    void TearDown() override {
        for (char const* name : {"Maze", "Camera", "Crate", "Logger", "CameraPeers"}) {
            if (framework::ModuleLoader::contains(name)) {
                framework::ModuleLoader::uninitialize(name);
                framework::ModuleLoader::unload(name);
            }
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        common::ConfigReader::instance().clearConfFiles();
    }
    void LoadCamera() {
        ASSERT_EQ(framework::ModuleLoader::load("Camera", QString(CAMERA_LIB_DIR)), 0)
            << framework::ModuleLoader::last_error_string().toStdString();
        ASSERT_EQ(framework::ModuleLoader::initialize("Camera"), 0);
    }
    void UnloadCamera() {
        framework::ModuleLoader::uninitialize("Camera");
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        framework::ModuleLoader::unload("Camera");
    }

    testkit::TempDir dir_;
    testkit::ScriptedCameraKind kind_;
};

TEST_F(CameraModule, TwoCamerasPublishUndistortedImagesAsOpenCVDoes) {
    ASSERT_TRUE(testkit::waitUntil([] { return camtest::imageCount(0) >= 2 && camtest::imageCount(1) >= 2; }));
    struct Case {
        int location;
        bool fisheye;
    };
    for (Case const& c : {Case{0, false}, Case{1, true}}) {
        SCOPED_TRACE(c.location);
        cv::Mat const expected = expectedImage(c.fisheye);
        auto const images = camtest::imagesOf(c.location);
        ASSERT_FALSE(images.empty());
        for (auto const& item : images) {
            ASSERT_EQ(item->image.size(), cv::Size(480, 480));
            EXPECT_EQ(cv::norm(item->image, expected, cv::NORM_INF), 0.0);
            EXPECT_GT(item->timestamp, 1600000000000u);
        }
    }
    // Closed cameras publish (and feed a name the watchdog does not hold).
    EXPECT_TRUE(camtest::seen().watched.empty());
    EXPECT_TRUE(camtest::seen().exceptions.empty());  // both have their intrinsics
}

TEST_F(CameraModule, OpenAndCloseKeepTheWatchdogAndTheSwitchCount) {
    // The data center keeps its store for the whole process: counts are compared with their start.
    ASSERT_TRUE(testkit::waitUntil(
        [] { return Stored("location_0_camera_count") >= 0.0 && Stored("location_1_camera_count") >= 0.0; }));
    double const count0 = Stored("location_0_camera_count");
    double const count1 = Stored("location_1_camera_count");
    SendTask(700, 0);
    SendTask(700, 1);
    SendTask(700, 0);  // already open: counts nothing
    ASSERT_TRUE(
        testkit::waitUntil([] { return camtest::fedCount("Camera0") > 0 && camtest::fedCount("Camera1") > 0; }));
    SendTask(701, 0);
    camtest::Seen const s = camtest::seen();
    EXPECT_EQ(s.watched, (std::vector<std::pair<std::string, int>>{{"Camera0", 250}, {"Camera1", 250}}));
    EXPECT_EQ(s.unwatched, std::vector<std::string>{"Camera0"});
    // The data center stores on its writer thread: the sums arrive shortly after.
    EXPECT_TRUE(testkit::waitUntil([count0] { return Stored("location_0_camera_count") == count0 + 2.0; }))
        << Stored("location_0_camera_count");
    EXPECT_TRUE(testkit::waitUntil([count1] { return Stored("location_1_camera_count") == count1 + 1.0; }));
    char text[64];
    std::snprintf(text, sizeof(text), "%f", count0 + 2.0);
    EXPECT_EQ(camtest::poolValues("data_center/location_0_camera_count").back(), text);
}

TEST_F(CameraModule, WorkingHoursGrowWhileOpen) {
    ASSERT_TRUE(testkit::waitUntil([] {
        return Stored("location_0_camera_work_time_h") >= 0.0 && Stored("location_1_camera_work_time_h") >= 0.0;
    }));
    double const closed0 = Stored("location_0_camera_work_time_h");
    double const closed1 = Stored("location_1_camera_work_time_h");
    int const frames = camtest::imageCount(0);
    ASSERT_TRUE(testkit::waitUntil([frames] { return camtest::imageCount(0) >= frames + 3; }));
    EXPECT_EQ(Stored("location_0_camera_work_time_h"), closed0);  // closed: nothing accrues
    SendTask(700, 0);
    ASSERT_TRUE(testkit::waitUntil([closed0] { return Stored("location_0_camera_work_time_h") > closed0; }));
    double const first = Stored("location_0_camera_work_time_h");
    ASSERT_TRUE(testkit::waitUntil([first] { return Stored("location_0_camera_work_time_h") > first; }));
    EXPECT_EQ(Stored("location_1_camera_work_time_h"), closed1);
}

TEST_F(CameraModule, CameraThatStopsDeliveringStopsFeedingTheWatchdog) {
    UnloadCamera();
    auto deliver = std::make_shared<std::atomic<bool>>(true);
    testkit::CameraScript script;
    script.frame = [deliver](int) { return deliver->load() ? scene() : cv::Mat(); };
    ScriptedCameras::setScript(0, script);
    LoadCamera();
    SendTask(700, 0);
    ASSERT_TRUE(testkit::waitUntil([] { return camtest::fedCount("Camera0") >= 2; }));
    deliver->store(false);
    int const reads = ScriptedCameras::count(0, "GetImage");
    ASSERT_TRUE(testkit::waitUntil([reads] { return ScriptedCameras::count(0, "GetImage") >= reads + 2; }));
    int const fed = camtest::fedCount("Camera0");
    int const after = ScriptedCameras::count(0, "GetImage");
    ASSERT_TRUE(testkit::waitUntil([after] { return ScriptedCameras::count(0, "GetImage") >= after + 5; }));
    EXPECT_EQ(camtest::fedCount("Camera0"), fed);
    EXPECT_GT(camtest::imageCount(1), 0);  // the other camera goes on
}

TEST_F(CameraModule, UnloadingAndReloadingIsClean) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(testkit::waitUntil([] { return camtest::imageCount(0) > 0 && camtest::imageCount(1) > 0; }));
        SendTask(700, 1);
        UnloadCamera();
        // Every driver made was deleted with its worker.
        EXPECT_EQ(ScriptedCameras::count(0, "construct"), ScriptedCameras::count(0, "destroy"));
        EXPECT_EQ(ScriptedCameras::count(1, "construct"), ScriptedCameras::count(1, "destroy"));
        camtest::resetPeers();
        camtest::setAnswerData(false);
        LoadCamera();
    }
}

// The localization module with the real SDK beside the camera module: a third camera at location 3 is
// marked for localization, so the module names it to the SDK; the SDK's laser localizer (with its
// top-camera localizer) asks on its first start for camera 3 to be opened with exposure 30 and gain 120,
// and that request reaches the scripted driver of location 3 through the "task" bus.
TEST_F(CameraModule, SensorControlOfTheLocalizationSdkReachesTheDriver) {
    UnloadCamera();
    testkit::CameraScript script;
    script.frame = [](int) { return scene(); };
    ScriptedCameras::setScript(3, script);
    ASSERT_TRUE(testkit::writeFile(dir_.file("config_user.ini"),
                                   kCameras +
                                       "[camera3]\nlocation=3\ncamera_type=90\nport=usb\nframe=20\n"
                                       "fx=420.5\nfy=421.25\ncx=238.5\ncy=243.0\nfor_localization=1\n"
                                       "[CameraModule]\nlog_root=" +
                                       dir_.file("log") + "\n[Crate]\nsnapshotFolder=" + dir_.file("crate") + "\n"));
    auto& reader = common::ConfigReader::instance();
    reader.clearConfFiles();
    reader.setConfPath(QString::fromStdString(dir_.path() + "/"));
    reader.addConfFile("config_user.ini");
    LoadCamera();
    ASSERT_TRUE(testkit::waitUntil([] { return ScriptedCameras::count(3, "construct") > 0; }));
    EXPECT_EQ(ScriptedCameras::count(3, "SetExposureAndGain"), 0);
    ASSERT_EQ(framework::ModuleLoader::load("Maze", QString(CAMERA_LIB_DIR)), 0)
        << framework::ModuleLoader::last_error_string().toStdString();
    ASSERT_EQ(framework::ModuleLoader::initialize("Maze"), 0);
    ASSERT_TRUE(testkit::waitUntil([] { return ScriptedCameras::count(3, "SetExposureAndGain") > 0; }));
    EXPECT_EQ(ScriptedCameras::lastArgs(3, "SetExposureAndGain"), "30 120");
    EXPECT_EQ(ScriptedCameras::count(0, "SetExposureAndGain"), 0) << "only the camera the SDK named";
}

}  // namespace
