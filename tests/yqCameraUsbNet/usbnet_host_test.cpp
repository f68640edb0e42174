// Both kinds under the camera module in this test host: the module's shell with its real workers and
// frame timers, a USB camera (camera_type 0) on the simulated USB cameras and a network camera
// (camera_type 1) on the loopback camera streaming fragmented 1280 x 960 JPEG frames; opened by camera
// tasks, both publish on "image".
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>

#include <opencv2/core.hpp>

#include <random>

#include "cyusb/cyusb.h"
#include "driver_fixture.h"
#include "kit/ip_camera_peer.h"
#include "kit/test_paths.h"
#include "kit/test_wait.h"
#include "kit/usb_camera_sim.h"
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

class CameraUsbNetHost : public usbnettest::DriverFixture {
protected:
    void SetUp() override {
        DriverFixture::SetUp();
        cyusb::setBackend(&sim_);
    }
    void TearDown() override {
        if (module_) module_->uninitialize();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        module_.reset();
        common::ConfigReader::instance().removeConfigByCode(QStringLiteral("Camera"));
        cyusb::setBackend(nullptr);
        DriverFixture::TearDown();
    }

    testkit::UsbCameraSim sim_;
    testkit::IpCameraPeer peer_;
    testkit::TempDir dir_;
    std::unique_ptr<ImpYqCamera> module_;
};

TEST_F(CameraUsbNetHost, UsbAndNetworkCamerasPublishImagesOnceOpened) {
    int const cam = sim_.addCamera(21);
    sim_.setFill(cam, 77);
    sim_.setIdle(cam, testkit::UsbCameraSim::Step::Frame);
    peer_.setStatePeriodMs(200);
    peer_.setStream(testkit::greyJpeg(1280, 960, 0), 1280, 960, 1400, 50);

    camera::CameraParams usb;
    usb.device_params.camera_type = 0;
    usb.device_params.location = 0;
    usb.device_params.id = "21";
    camera::CameraParams ip;
    ip.device_params.camera_type = 1;
    ip.device_params.location = 1;
    ip.device_params.ip = "127.0.0.1";
    ip.device_params.conf_port = std::to_string(peer_.commandPort());
    ip.device_params.img_port = std::to_string(peer_.robotImagePort());
    std::vector<camera::CameraParams> const records = {withLens(usb), withLens(ip)};
    common::ConfigReader::instance().setConfigByCode(QStringLiteral("Camera"), records);
    camera::CameraSources sources;
    sources.log_root = dir_.file("log");
    module_ = std::make_unique<ImpYqCamera>(QStringLiteral("Camera"), sources);
    ASSERT_EQ(module_->initialize(), 0);

    // Closed: the network camera is told to stop, and neither publishes.
    ASSERT_TRUE(peer_.waitForCommands(0x30, 1));
    EXPECT_EQ(peer_.lastStartValue(), 0);
    testkit::waitUntil([] { return false; }, 200);
    EXPECT_EQ(camtest::imageCount(0), 0);
    EXPECT_EQ(camtest::imageCount(1), 0);

    module_->UpdateTask(cameraTask(700, 0));
    module_->UpdateTask(cameraTask(700, 1));
    ASSERT_TRUE(testkit::waitUntil([] { return camtest::imageCount(0) >= 3 && camtest::imageCount(1) >= 3; }, 15000))
        << camtest::imageCount(0) << " " << camtest::imageCount(1);
    EXPECT_TRUE(peer_.streaming());
    for (int location : {0, 1}) {
        SCOPED_TRACE(location);
        for (auto const& item : camtest::imagesOf(location)) {
            ASSERT_EQ(item->image.size(), cv::Size(480, 480));
            EXPECT_EQ(item->image.type(), CV_8UC1);
            EXPECT_GT(item->timestamp, 1600000000000u);
        }
    }
    // The USB picture carries the camera's samples through the frame path.
    EXPECT_NEAR(camtest::imagesOf(0).back()->image.at<unsigned char>(240, 240), 77, 2);
    for (auto const& e : exceptions()) {
        EXPECT_EQ(e.second, 0) << "code " << e.first;  // no level raised on a healthy start
    }

    module_->UpdateTask(cameraTask(701, 1));
    ASSERT_TRUE(testkit::waitUntil([this] { return !peer_.streaming(); }));
}

// A hostile sender on the camera's address floods the robot's image port while the network camera
// streams: mutated fragments and a frame whose JPEG announces 40000 x 40000 pixels. The module keeps
// publishing the camera's pictures and reports no fault.
TEST_F(CameraUsbNetHost, MutatedImageDatagramsLeaveTheNetworkCameraPublishing) {
    peer_.setStatePeriodMs(200);
    testkit::Bytes const jpeg = testkit::greyJpeg(1280, 960, 0);
    peer_.setStream(jpeg, 1280, 960, 1400, 50);
    camera::CameraParams ip;
    ip.device_params.camera_type = 1;
    ip.device_params.location = 1;
    ip.device_params.ip = "127.0.0.1";
    ip.device_params.conf_port = std::to_string(peer_.commandPort());
    ip.device_params.img_port = std::to_string(peer_.robotImagePort());
    common::ConfigReader::instance().setConfigByCode(QStringLiteral("Camera"),
                                                     std::vector<camera::CameraParams>{withLens(ip)});
    camera::CameraSources sources;
    sources.log_root = dir_.file("log");
    module_ = std::make_unique<ImpYqCamera>(QStringLiteral("Camera"), sources);
    ASSERT_EQ(module_->initialize(), 0);
    module_->UpdateTask(cameraTask(700, 1));
    ASSERT_TRUE(testkit::waitUntil([] { return camtest::imageCount(1) >= 2; }, 15000));

    // The announced size sits in the start-of-frame header of the JPEG.
    testkit::Bytes huge = jpeg;
    for (std::size_t i = 2; i + 8 < huge.size(); ++i) {
        if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
            huge[i + 5] = huge[i + 7] = 0x9C;  // 40000 = 0x9C40
            huge[i + 6] = huge[i + 8] = 0x40;
            break;
        }
    }
    auto const frame = testkit::ipFrameDatagrams(jpeg, 1280, 960, 1400);
    std::mt19937 random(7);
    for (int i = 0; i < 5000; ++i) {
        testkit::Bytes d = frame[random() % frame.size()];
        for (int k = 0, n = 1 + static_cast<int>(random() % 6); k < n; ++k) {
            d[random() % d.size()] = static_cast<std::uint8_t>(random());
        }
        if (random() % 4 == 0) d.resize(random() % (d.size() + 1));
        peer_.sendImageDatagram(d);
        if (i % 500 == 0) peer_.sendFrame(huge, 1280, 960, 1400);
    }
    int const before = camtest::imageCount(1);
    ASSERT_TRUE(testkit::waitUntil([before] { return camtest::imageCount(1) >= before + 3; }, 15000))
        << "the camera's pictures still come through";
    for (auto const& item : camtest::imagesOf(1)) EXPECT_EQ(item->image.size(), cv::Size(480, 480));
    module_->UpdateTask(cameraTask(701, 1));
    ASSERT_TRUE(testkit::waitUntil([this] { return !peer_.streaming(); }));
}

}  // namespace
