// The three vendor camera kinds under the camera module in this test host: the module's shell with its
// real workers and frame timers, a MindVision camera (camera_type 3), an Ethernet floor-code camera (4)
// and a depth camera (5) on the simulated libraries; opened by camera tasks, each publishes on "image",
// and the depth camera also on "image_raw" and "IMU".
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>

#include <opencv2/core.hpp>

#include <atomic>
#include <thread>

#include "floorlens/floorlens_sim.h"
#include "irisapi/irisapi_sim.h"
#include "kit/test_wait.h"
#include "mvsdk/mvsdk_sim.h"
#include "vendor_fixture.h"
#include "yqCamera/ImpYqCamera.h"
#include "yqCommon/stTask.h"

namespace {

camera::CameraParams withLens(camera::CameraParams p) {
    auto& c = p.calibrated_params;
    c.fx = c.fy = 400.0f;
    c.cx = c.cy = 240.0f;
    c.k1 = 1e-7f;
    c.k2 = 1e-7f;
    return p;
}

stTask cameraTask(int command, int location) {
    stTask task;
    task.command = command;
    task.sub_command = location;
    task.task_id = "LOC_TASK_CAMERA_" + std::to_string(location);
    return task;
}

class CameraVendorHost : public vendortest::VendorFixture {
protected:
    void SetUp() override {
        VendorFixture::SetUp();
        mvsdk::sim::reset();
        irisapi::sim::reset();
        floorlens::sim::reset();
        camera::VendorCameraSources defaults;
        defaults.params_root = dir_.path();
        defaults.sleepMs = [this](int ms) { settle_ms_ += ms; };  // the floor-code camera's settle wait
        camera::setVendorCameraDefaults(defaults);
    }
    void TearDown() override {
        pushing_ = false;
        if (pusher_.joinable()) pusher_.join();
        if (module_) module_->uninitialize();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        module_.reset();
        common::ConfigReader::instance().removeConfigByCode(QStringLiteral("Camera"));
        camera::setVendorCameraDefaults({});
        irisapi::sim::reset();
        mvsdk::sim::reset();
        floorlens::sim::reset();
        VendorFixture::TearDown();
    }

    std::unique_ptr<ImpYqCamera> module_;
    std::atomic<bool> pushing_{false};
    std::thread pusher_;
    std::atomic<int> settle_ms_{0};
};

TEST_F(CameraVendorHost, VendorCamerasPublishImagesOnceOpened) {
    mvsdk::sim::Camera top;
    top.port_type = "USB3.0";
    top.serial = "MV0042";
    mvsdk::sim::addCamera(top);
    mvsdk::sim::Frame frame;
    frame.fill = 80;
    mvsdk::sim::setStandingFrame(frame);
    floorlens::sim::addCamera("127.0.0.1", "cx:640\ncy:512\nfx:900\nfy:900\nk1:0\nk2:0\nk3:0\nk4:0\nk5:0\n");
    for (std::uint32_t i = 0; i < 400; ++i) {
        floorlens::sim::Picture p;
        p.index = i;
        p.fill = 150;
        floorlens::sim::queuePicture(p);
    }
    irisapi::sim::setDevices({irisapi::sim::Device()});

    camera::CameraParams mv;
    mv.device_params.camera_type = 3;
    mv.device_params.location = 3;
    mv.device_params.ip = "usb";
    camera::CameraParams floor;
    floor.device_params.camera_type = 4;
    floor.device_params.location = 1;
    floor.device_params.ip = "127.0.0.1";
    floor.ori_width = 1280;
    floor.ori_height = 1024;
    camera::CameraParams depth;
    depth.device_params.camera_type = 5;
    depth.device_params.location = 2;
    depth.ori_width = 1280;
    depth.ori_height = 1024;
    std::vector<camera::CameraParams> const records = {withLens(mv), withLens(floor), withLens(depth)};
    common::ConfigReader::instance().setConfigByCode(QStringLiteral("Camera"), records);
    camera::CameraSources sources;
    sources.log_root = dir_.file("log");
    module_ = std::make_unique<ImpYqCamera>(QStringLiteral("Camera"), sources);
    ASSERT_EQ(module_->initialize(), 0);
    ASSERT_TRUE(testkit::waitUntil([this] { return settle_ms_.load() == 4000 && irisapi::sim::deviceOpen(); }));

    // The depth camera's library delivers colour frames at about 20 per second.
    pushing_ = true;
    pusher_ = std::thread([this] {
        std::uint64_t stamp = 1700000000000000ull;
        while (pushing_.load()) {
            irisapi::sim::Frame f;
            f.stamp_us = stamp += 50000;
            irisapi::sim::pushFrame(f);
            // One frame in flight at most, so that a slow consumer (a sanitizer build) never piles up frames.
            irisapi::sim::flush();
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    });

    for (int location : {3, 1, 2}) module_->UpdateTask(cameraTask(700, location));
    ASSERT_TRUE(testkit::waitUntil(
        [] { return camtest::imageCount(3) >= 3 && camtest::imageCount(1) >= 3 && camtest::imageCount(2) >= 3; },
        15000))
        << camtest::imageCount(3) << " " << camtest::imageCount(1) << " " << camtest::imageCount(2);
    for (int location : {3, 1, 2}) {
        SCOPED_TRACE(location);
        for (auto const& item : camtest::imagesOf(location)) {
            ASSERT_EQ(item->image.size(), cv::Size(480, 480));
            EXPECT_EQ(item->image.type(), CV_8UC1);
            EXPECT_GT(item->timestamp, 1600000000000u);
        }
    }
    EXPECT_NEAR(camtest::imagesOf(3).back()->image.at<unsigned char>(240, 240), 80, 2);
    EXPECT_NEAR(camtest::imagesOf(1).back()->image.at<unsigned char>(240, 240), 150, 2);
    auto const raw = vendortest::rawImages();
    ASSERT_FALSE(raw.empty());
    EXPECT_EQ(raw.back()->location, 3);
    EXPECT_EQ(raw.back()->image.size(), cv::Size(1920, 1080));

    // IMU samples reach the driver module's handler through the bus.
    vendortest::expectDriverTakesImu();

    // A depth camera whose frames stop publishes nothing more, so the watchdog sees it.
    pushing_ = false;
    pusher_.join();
    irisapi::sim::flush();
    testkit::waitUntil([] { return false; }, 150);
    int const published = camtest::imageCount(2);
    testkit::waitUntil([] { return false; }, 400);
    EXPECT_EQ(camtest::imageCount(2), published);
    EXPECT_GE(camtest::imageCount(3), 5);  // the others go on
}

}  // namespace
