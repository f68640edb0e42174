// CameraMipi in the real camera module: libyqCamera.so loaded through the framework's loader beside the
// recording "Logger" and the recording peers. One MIPI camera runs V2 on the fake capture device,
// sysfs tree and GPIO line (its kind registered by the test in the process-wide driver registry) and
// publishes "image" from the module's worker, opened and closed by camera tasks; a second camera of
// type 6 gets the module's own V2 on device nodes that do not exist.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>

#include <opencv2/core.hpp>

#include <atomic>
#include <memory>
#include <string>

#include "build_paths.h"
#include "camera_peers.h"
#include "kit/log_recorder.h"
#include "kit/mipi_camera_sim.h"
#include "kit/qt_test_app.h"
#include "kit/test_paths.h"
#include "kit/test_wait.h"
#include "yqCamera/CameraFactory.h"
#include "yqCamera/V2/V2.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/stTask.h"
#include "yqFramework/ModuleImpl.h"
#include "yqFramework/ModuleLoader.h"

namespace {

::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new testkit::QtAppEnvironment("yqCameraMipiModuleTest", [] {
        testkit::registerLogRecorder();
        camtest::registerCameraPeers();
    }));

// The kind under which the test registers V2 on the fakes; no real driver uses it.
constexpr int kFakeMipiType = 96;
constexpr unsigned long kDriverClock = 1700000000999ul;

struct Rig {
    std::shared_ptr<testkit::FakeMipiDevices> dev;
    std::shared_ptr<testkit::GpioRecord> gpio;
    mipi::V2Settings settings;
};
Rig* g_rig = nullptr;

RGBImageGrabber* MakeFakeV2(camera::CameraParams const& params) {
    mipi::V2Devices d;
    d.video = g_rig->dev;
    d.make_gpio = testkit::RecordingGpio(g_rig->gpio);
    d.wall_ms = [] { return static_cast<std::uint64_t>(kDriverClock); };
    return new mipi::V2(params, g_rig->settings, d);
}

std::string CameraGroup(int location, int type) {
    return "[camera" + std::to_string(location) + "]\nlocation=" + std::to_string(location) +
           "\ncamera_type=" + std::to_string(type) +
           "\nport=usb\nframe=20\nori_width=1280\nori_height=1024\nrect_width=1280\nrect_height=1024\n"
           "resize_width=1280\nresize_height=1024\ndistortion_correction=0\n"
           "fx=900\nfy=900\ncx=640\ncy=512\nk1=-0.1\nk2=0.01\n";
}

void SendTask(int command, int location) {
    stTask task;
    task.command = command;
    task.sub_command = location;
    task.task_id = "LOC_TASK_" + std::to_string(command) + "_" + std::to_string(location);
    framework::ModuleImpl::call(YQ_SENDER, "task", task);
}

class CameraMipi : public ::testing::Test {
protected:
    void SetUp() override {
        testkit::clearLogLines();
        camtest::resetPeers();
        rig_.dev = std::make_shared<testkit::FakeMipiDevices>();
        rig_.gpio = std::make_shared<testkit::GpioRecord>();
        rig_.settings.pwm_root = dir_.file("pwm");
        rig_.settings.raw_frame_folder = dir_.file("log");
        rig_.settings.poll_slice_ms = 10;
        ASSERT_TRUE(testkit::MakePwmTree(rig_.settings.pwm_root, 0, 0, true));
        ASSERT_TRUE(testkit::MakePwmTree(rig_.settings.pwm_root, 1, 0, true));
        g_rig = &rig_;
        ASSERT_TRUE(registrar_.inserted());

        ASSERT_TRUE(testkit::writeFile(dir_.file("config_user.ini"),
                                       CameraGroup(2, kFakeMipiType) + CameraGroup(4, 6) +
                                           "[MipiCamera]\nvideo_device=" + dir_.file("dev/video0") + "\nsub_device=" +
                                           dir_.file("dev/v4l-subdev2") + "\npwm_root=" + dir_.file("pwm-real") +
                                           "\n[CameraModule]\nlog_root=" + dir_.file("log") + "\n"));
        auto& reader = common::ConfigReader::instance();
        reader.clearConfFiles();
        reader.setConfPath(QString::fromStdString(dir_.path() + "/"));
        reader.addConfFile("config_user.ini");
        for (char const* name : {"Logger", "CameraPeers"}) {
            ASSERT_EQ(framework::ModuleLoader::load(name, QString()), 0) << name;
            framework::ModuleLoader::initialize(name);
        }
        ASSERT_EQ(framework::ModuleLoader::load("Camera", QString(CAMERA_LIB_DIR)), 0)
            << framework::ModuleLoader::last_error_string().toStdString();
        ASSERT_EQ(framework::ModuleLoader::initialize("Camera"), 0);
    }
    void TearDown() override {
        for (char const* name : {"Camera", "CameraPeers", "Logger"}) {
            if (framework::ModuleLoader::contains(name)) {
                framework::ModuleLoader::uninitialize(name);
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                framework::ModuleLoader::unload(name);
            }
        }
        g_rig = nullptr;
        common::ConfigReader::instance().clearConfFiles();
    }

    testkit::TempDir dir_;
    Rig rig_;
    camera::GrabberRegistrar registrar_{kFakeMipiType, &MakeFakeV2};
};

TEST_F(CameraMipi, TheCameraModulePublishesMipiFramesAndFollowsItsTasks) {
    ASSERT_TRUE(testkit::waitUntil([] { return camtest::imageCount(2) >= 3; }));
    for (auto const& item : camtest::imagesOf(2)) {
        ASSERT_EQ(item->image.size(), cv::Size(1280, 1024));
        EXPECT_EQ(item->image.type(), CV_8UC1);
        EXPECT_EQ(item->timestamp, kDriverClock);
        EXPECT_EQ(item->image.at<uchar>(360, 640), 128);
        EXPECT_EQ(cv::countNonZero(item->image(cv::Rect(0, 720, 1280, 304))), 0);
    }
    EXPECT_EQ(testkit::readFile(dir_.file("pwm/pwmchip0/pwm0/period")), "50050052\n");

    // Close through the module: the gate goes low, both outputs off, frames stop.
    SendTask(700, 2);
    SendTask(701, 2);
    EXPECT_EQ(testkit::readFile(dir_.file("pwm/pwmchip0/pwm0/enable")), "0\n");
    EXPECT_EQ(testkit::readFile(dir_.file("pwm/pwmchip1/pwm0/enable")), "0\n");
    {
        std::lock_guard<std::mutex> lock(rig_.gpio->mutex);
        EXPECT_EQ(rig_.gpio->levels, std::vector<int>({1, 0}));
    }
    ASSERT_TRUE(testkit::waitUntil([] { return camtest::cameraLogCount("Location 2. camera is not opened.") > 0; }));
    int const closed = camtest::imageCount(2);
    ASSERT_TRUE(testkit::waitUntil([] { return camtest::cameraLogCount("Location 2. camera is not opened.") > 2; }));
    EXPECT_EQ(camtest::imageCount(2), closed);

    // Open again: a new initialisation, frames flow again.
    SendTask(700, 2);
    EXPECT_EQ(rig_.dev->Openings(), 2);
    ASSERT_TRUE(testkit::waitUntil([closed] { return camtest::imageCount(2) >= closed + 2; }));

    // Unloading the module deletes the driver, which releases the devices.
    framework::ModuleLoader::uninitialize("Camera");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(testkit::waitUntil([this] { return rig_.dev->OpenHandles() == 0 && rig_.dev->LiveMappings() == 0; }));
}

TEST_F(CameraMipi, TheModulesOwnType6DriverNamesTheMissingDevice) {
    std::string const missing =
        "Location 4. cannot open the capture device " + dir_.file("dev/video0") + ": No such file or directory";
    ASSERT_TRUE(testkit::waitUntil([&] { return camtest::cameraLogCount(missing) == 1; }));
    EXPECT_EQ(camtest::cameraLogCount("Location 4. open error."), 1);
    EXPECT_EQ(camtest::cameraLogCount("Location 4. InitV4l2 fail."), 1);
    ASSERT_TRUE(testkit::waitUntil([] { return camtest::cameraLogCount("Location 4. camera is not opened.") > 2; }));
    EXPECT_EQ(camtest::imageCount(4), 0);
    // Nothing was written under the configured sysfs root.
    EXPECT_TRUE(testkit::readFile(dir_.file("pwm-real/pwmchip0/pwm0/period")).empty());
    // The module's Open task tries again, and reports again.
    SendTask(700, 4);
    EXPECT_EQ(camtest::cameraLogCount("Location 4. InitV4l2 fail."), 2);
    // The other camera is unaffected.
    EXPECT_TRUE(testkit::waitUntil([] { return camtest::imageCount(2) >= 2; }));
}

}  // namespace
