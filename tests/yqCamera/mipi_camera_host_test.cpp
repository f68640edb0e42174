// CameraMipi in the camera module: the MIPI driver V2 on the fake capture device, sysfs tree and GPIO
// line, created by a real camera worker through the driver registry, publishing "image" on the real bus;
// and camera_type 6 creating the driver on the system's devices, which are absent here.
#include <gtest/gtest.h>

#include <QMetaObject>

#include <opencv2/core.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "camera_peers.h"
#include "kit/log_recorder.h"
#include "kit/mipi_camera_sim.h"
#include "kit/qt_test_app.h"
#include "kit/test_paths.h"
#include "kit/thread_call.h"
#include "yqCamera/CameraFactory.h"
#include "yqCamera/QCameraThread.h"
#include "yqCamera/V2/V2.h"
#include "yqCommon/ConfigReader.h"
#include "yqFramework/ModuleLoader.h"

namespace {

::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new testkit::QtAppEnvironment("yqCameraMipiHostTest", [] {
        testkit::registerLogRecorder();
        camtest::registerCameraPeers();
    }));

// The kind under which the tests register V2 on the fakes; no real driver uses it.
constexpr int kFakeMipiType = 96;

// What the fake kind's driver is built on; set by the fixture before a worker starts.
struct Rig {
    std::shared_ptr<testkit::FakeMipiDevices> dev;
    std::shared_ptr<testkit::GpioRecord> gpio;
    mipi::V2Settings settings;
    std::atomic<unsigned long> clock_ms{1700000000777ul};
};
Rig* g_rig = nullptr;

RGBImageGrabber* MakeFakeV2(camera::CameraParams const& params) {
    mipi::V2Devices d;
    d.video = g_rig->dev;
    d.make_gpio = testkit::RecordingGpio(g_rig->gpio);
    d.wall_ms = [] { return g_rig->clock_ms.load(); };
    // d.log stays empty: the driver logs through the bus, as on a robot.
    return new mipi::V2(params, g_rig->settings, d);
}

class CameraMipi : public ::testing::Test {
protected:
    void SetUp() override {
        testkit::clearLogLines();
        camtest::resetPeers();
        for (char const* name : {"Logger", "CameraPeers"}) {
            ASSERT_EQ(framework::ModuleLoader::load(name, QString()), 0) << name;
            framework::ModuleLoader::initialize(name);
        }
        rig_.dev = std::make_shared<testkit::FakeMipiDevices>();
        rig_.gpio = std::make_shared<testkit::GpioRecord>();
        rig_.settings.pwm_root = dir_.file("pwm");
        rig_.settings.raw_frame_folder = dir_.file("log");
        rig_.settings.poll_slice_ms = 10;
        ASSERT_TRUE(testkit::MakePwmTree(rig_.settings.pwm_root, 0, 0, true));
        ASSERT_TRUE(testkit::MakePwmTree(rig_.settings.pwm_root, 1, 0, true));
        g_rig = &rig_;
    }
    void TearDown() override {
        for (auto& w : workers_) w->End();
        workers_.clear();
        g_rig = nullptr;
        for (char const* name : {"CameraPeers", "Logger"}) {
            framework::ModuleLoader::uninitialize(name);
            framework::ModuleLoader::unload(name);
        }
        common::ConfigReader::instance().removeConfigByCode(QStringLiteral("Camera"));
        common::ConfigReader::instance().removeConfigByCode(QStringLiteral("MipiCamera"));
    }

    // A MIPI camera at location 2 whose frames pass the worker uncut and unscaled.
    static camera::CameraParams MipiCamera(int type) {
        camera::CameraParams p;
        p.device_params.camera_type = type;
        p.device_params.location = 2;
        p.ori_width = p.rect_width = p.resize_width = 1280;
        p.ori_height = p.rect_height = p.resize_height = 1024;
        p.distortion_correction = false;
        auto& c = p.calibrated_params;
        c.fx = c.fy = 900.0f;
        c.cx = 640.0f;
        c.cy = 512.0f;
        c.k1 = -0.1f;
        c.k2 = 0.01f;
        return p;
    }

    QCameraThread& Start(camera::CameraParams const& record) {
        common::ConfigReader::instance().setConfigByCode(QStringLiteral("Camera"),
                                                         std::vector<camera::CameraParams>{record});
        camera::CameraSources sources;
        sources.clock = [] { return 1u; };
        sources.log_root = dir_.file("log");
        sources.frame_timer = false;
        workers_.push_back(std::make_unique<QCameraThread>(record, sources));
        workers_.back()->Begin();
        return *workers_.back();
    }
    static void Tick(QCameraThread& w, int n) {
        for (int i = 0; i < n; ++i) {
            ASSERT_TRUE(testkit::runOnThreadOf(w, [&w] { w.FrameTick(); }));
        }
    }

    testkit::TempDir dir_;
    Rig rig_;
    std::vector<std::unique_ptr<QCameraThread>> workers_;
};

TEST_F(CameraMipi, TheWorkerPublishesMipiFramesOnImage) {
    camera::GrabberRegistrar const kind(kFakeMipiType, &MakeFakeV2);
    ASSERT_TRUE(kind.inserted());
    QCameraThread& w = Start(MipiCamera(kFakeMipiType));
    ASSERT_TRUE(w.hasDriver());
    // The driver opened when the worker made it; the worker's Open finds it open.
    w.Open();
    EXPECT_EQ(rig_.dev->Openings(), 1);
    Tick(w, 3);
    auto const images = camtest::imagesOf(2);
    ASSERT_EQ(images.size(), 3u);
    for (auto const& item : images) {
        ASSERT_EQ(item->image.size(), cv::Size(1280, 1024));
        EXPECT_EQ(item->image.type(), CV_8UC1);
        EXPECT_EQ(item->location, 2);
        // The driver's clock, not the worker's.
        EXPECT_EQ(item->timestamp, 1700000000777ul);
        EXPECT_EQ(cv::countNonZero(item->image(cv::Rect(0, 720, 1280, 304))), 0);
        EXPECT_EQ(item->image.at<uchar>(100, 100), 128);
    }
    EXPECT_EQ(camtest::cameraLogCount("Location 2. bytesused:2073600"), 3);

    // Closing through the worker stops trigger and gate; frames stop.
    w.Close();
    EXPECT_FALSE(rig_.dev->Streaming());
    {
        std::lock_guard<std::mutex> lock(rig_.gpio->mutex);
        EXPECT_EQ(rig_.gpio->levels, std::vector<int>({1, 0}));
    }
    Tick(w, 1);
    EXPECT_EQ(camtest::imagesOf(2).size(), 3u);
    EXPECT_EQ(camtest::cameraLogCount("Location 2. camera is not opened."), 1);
    w.Open();
    Tick(w, 1);
    EXPECT_EQ(camtest::imagesOf(2).size(), 4u);

    // Ending the worker deletes the driver, which releases the devices itself.
    w.End();
    workers_.clear();
    EXPECT_EQ(rig_.dev->OpenHandles(), 0);
    EXPECT_EQ(rig_.dev->LiveMappings(), 0);
}

TEST_F(CameraMipi, Kind6MakesTheV2DriverAndReportsMissingDevicesClearly) {
    mipi::V2Settings s;
    s.video_device = dir_.file("dev/video0");
    s.sub_device = dir_.file("dev/v4l-subdev2");
    s.pwm_root = dir_.file("pwm");
    common::ConfigReader::instance().setConfigByCode(QStringLiteral("MipiCamera"), s);
    EXPECT_STREQ(camera::grabberCreateText(camera::kV2Camera), "Create V2 Camera");
    std::unique_ptr<RGBImageGrabber> grabber(camera::createGrabber(MipiCamera(camera::kV2Camera)));
    ASSERT_NE(grabber, nullptr);
    auto* v2 = dynamic_cast<mipi::V2*>(grabber.get());
    ASSERT_NE(v2, nullptr);
    EXPECT_FALSE(v2->IsOpened());
    EXPECT_EQ(camtest::cameraLogCount("Location 2. cannot open the capture device " + s.video_device +
                                      ": No such file or directory"),
              1);
    EXPECT_EQ(camtest::cameraLogCount("Location 2. open error."), 1);
    EXPECT_EQ(camtest::cameraLogCount("Location 2. InitV4l2 fail."), 1);
    unsigned long ts = 3;
    EXPECT_TRUE(grabber->GetImage(ts).empty());
    EXPECT_EQ(ts, 3u);
    // The camera module's exposure and id commands have no effect on this camera.
    grabber->SetExposureAndGain(100, 2);
    grabber->SetAutoExposure(0.5);
    grabber->ChangeCameraId(3);
    grabber->Open();
    EXPECT_EQ(camtest::cameraLogCount("Location 2. InitV4l2 fail."), 2);
    grabber->Close();
    grabber.reset();
}

}  // namespace
