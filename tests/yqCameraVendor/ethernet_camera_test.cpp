// EthernetCamera on the simulated floorlens cameras: the settle wait, opening failures, the intrinsics
// moved into the "Camera" configuration, LED and streaming, picture reads and their statistics.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <QString>

#include <memory>

#include "floorlens/floorlens_sim.h"
#include "vendor_fixture.h"
#include "yqCamera/ethernet_camera.h"

namespace {

using vendortest::VendorFixture;

// All nine values differ, so two that change places are noticed. The first four are exact in
// binary, which lets them pass through float unchanged.
std::string const kIntrinsicsText =
    "cx:640.5\ncy:512.25\nfx:900.125\nfy:899.5\nk1:-0.1\nk2:0.05\nk3:0.001\nk4:0.002\nk5:-0.003\n";

// The gain, exposure and LED values come back as the arguments the tests look for in the
// simulator's calls (7, 300, 60). The default address is the one the tests register with
// addCamera.
camera::CameraParams floorCamera(int location, std::string ip = "127.0.0.1") {
    camera::CameraParams p;
    p.device_params.camera_type = 4;
    p.device_params.location = location;
    p.device_params.ip = std::move(ip);
    p.gain_set = 7;
    p.exp_set = 300;
    p.led_brightness = 60;
    p.ori_width = 1280;
    p.ori_height = 1024;
    return p;
}

class FloorCodeCamera : public VendorFixture {
protected:
    // The camera list has to be stored before make(), because constructing a camera with usable
    // intrinsics rewrites it.
    void SetUp() override {
        VendorFixture::SetUp();
        floorlens::sim::reset();
        // Three configured cameras; the floor-code camera is location 1, in the middle.
        std::vector<camera::CameraParams> list = {floorCamera(0), floorCamera(1), floorCamera(2)};
        list[0].device_params.camera_type = 0;
        list[2].device_params.camera_type = 0;
        common::ConfigReader::instance().setConfigByCode(QStringLiteral("Camera"), list);
    }
    // The camera is destroyed first, so that its release still meets the simulator state it was
    // opened in. The base TearDown then removes the robot configuration.
    void TearDown() override {
        camera_.reset();
        floorlens::sim::reset();
        common::ConfigReader::instance().removeConfigByCode(QStringLiteral("Camera"));
        VendorFixture::TearDown();
    }
    // Construction does the connecting, the intrinsics transfer and the start of capture, so a
    // test must prepare the simulator before calling this. The new camera is built before the
    // assignment destroys the previous one; a test that loops therefore resets camera_ itself.
    EthernetCamera& make(camera::CameraParams const& p) {
        camera_ = std::make_unique<EthernetCamera>(p, sources());
        return *camera_;
    }
    static std::vector<camera::CameraParams> configured() {
        std::vector<camera::CameraParams> list;
        common::ConfigReader::instance().getConfigByCode(QStringLiteral("Camera"), list);
        return list;
    }
    std::unique_ptr<EthernetCamera> camera_;
};

TEST_F(FloorCodeCamera, UnreachableAddressReportsAtEveryRead) {
    EthernetCamera& cam = make(floorCamera(2, "127.0.0.9"));
    EXPECT_EQ(slept_, std::vector<int>{4000});  // the settle wait, on the driver's sleep
    EXPECT_EQ(logCount("相机打开失败!!!"), 1);
    testkit::clearLogLines();
    // The log was emptied just above, so the check after these two calls proves that neither
    // writes a line when the device never opened.
    cam.Open();
    cam.Close();
    EXPECT_TRUE(testkit::logLines().empty());
    for (int i = 0; i < 3; ++i) {
        unsigned long stamp = 0;
        EXPECT_TRUE(cam.GetImage(stamp).empty());
    }
    // The peers were last emptied in SetUp, so exactly three entries means one per read and none
    // from construction, Open or Close. Location 2 is reported as module 72, while the log line
    // names 70.
    EXPECT_EQ(exceptions(), (std::vector<std::pair<int, int>>(3, {72, 1})));
    EXPECT_EQ(logCount("上报异常. module: 70 exc: 1"), 3);
    EXPECT_TRUE(floorlens::sim::calls("Floorlens_StartCapture").empty());
}

// The entry is taken out of the middle and appended with its calibration: locations 0, 1, 2 become
// 0, 2, 1. Code that finds a camera by its index in this list would pick another one afterwards.
TEST_F(FloorCodeCamera, CameraIntrinsicsMoveItsEntryLast) {
    floorlens::sim::addCamera("127.0.0.1", kIntrinsicsText);
    make(floorCamera(1));
    auto const list = configured();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].device_params.location, 0);
    EXPECT_EQ(list[1].device_params.location, 2);
    EXPECT_EQ(list[2].device_params.location, 1);
    auto const& c = list[2].calibrated_params;
    EXPECT_FLOAT_EQ(c.fx, 900.125f);
    EXPECT_FLOAT_EQ(c.fy, 899.5f);
    EXPECT_FLOAT_EQ(c.cx, 640.5f);
    EXPECT_FLOAT_EQ(c.cy, 512.25f);
    EXPECT_FLOAT_EQ(c.k1, -0.1f);
    EXPECT_FLOAT_EQ(c.k5, -0.003f);
    EXPECT_EQ(floorlens::sim::calls("Floorlens_SetIsoGain").at(0).args, std::vector<long long>{7});
    EXPECT_EQ(floorlens::sim::calls("Floorlens_SetExposureTime").at(0).args, std::vector<long long>{300});
    EXPECT_EQ(floorlens::sim::calls("Floorlens_StartCapture").size(), 1u);
}

TEST_F(FloorCodeCamera, UnusableIntrinsicsChangeNothing) {
    struct Case {
        char const* label;
        std::string text;
        // Result code of the simulated intrinsics read: 1 goes with texts that are read but
        // rejected for their content, and -3 makes the read itself fail although the text is good.
        int result;
    };
    Case const cases[] = {
        {"a number short", "cx:640.5\ncy:512.25\nfx:900\nfy:899\nk1:0\nk2:0\nk3:0\nk4:0\n", 1},
        {"read fails", kIntrinsicsText, -3},
        {"zero focal length", "cx:640\ncy:512\nfx:0\nfy:899\nk1:0\nk2:0\nk3:0\nk4:0\nk5:0\n", 1},
        {"not a number", "cx:640\ncy:512\nfx:nan\nfy:899\nk1:0\nk2:0\nk3:0\nk4:0\nk5:0\n", 1},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // The old camera must go before the simulator is reset, and the new one is made only after
        // addCamera has set this case's text.
        camera_.reset();
        floorlens::sim::reset();
        floorlens::sim::addCamera("127.0.0.1", c.text, c.result);
        make(floorCamera(1));
        auto const list = configured();
        ASSERT_EQ(list.size(), 3u);
        // The registry is not refilled between cases, so a case that moved the entry would also
        // upset the cases after it. A focal length of 0 is the value the entry had from the start,
        // since floorCamera leaves the calibration alone.
        EXPECT_EQ(list[1].device_params.location, 1);
        EXPECT_EQ(list[1].calibrated_params.fx, 0.0f);
        EXPECT_EQ(floorlens::sim::calls("Floorlens_StartCapture").size(), 1u);  // capture starts all the same
    }
}

TEST_F(FloorCodeCamera, PicturesFlowOnlyWhileStreaming) {
    floorlens::sim::addCamera("127.0.0.1", kIntrinsicsText);
    EthernetCamera& cam = make(floorCamera(1));
    // Queued before Open, so the empty result below comes from the closed stream and not from an
    // empty queue. The picture stays queued and is the one read after Open.
    floorlens::sim::queuePicture(floorlens::sim::Picture());
    unsigned long stamp = 3;
    EXPECT_TRUE(cam.GetImage(stamp).empty());
    EXPECT_EQ(stamp, 3u);
    EXPECT_TRUE(floorlens::sim::calls("Floorlens_GetOnePicture").empty());

    cam.Open();
    EXPECT_EQ(floorlens::sim::calls("Floorlens_CtrlLed").back().args, std::vector<long long>{60});
    // The comparison covers the whole list: construction and the refused read reported nothing,
    // and Open reported level 0 for location 1, which is module 69.
    EXPECT_EQ(exceptions(), (std::vector<std::pair<int, int>>{{69, 0}}));
    cv::Mat const image = cam.GetImage(stamp);
    ASSERT_EQ(image.size(), cv::Size(1280, 1024));
    EXPECT_EQ(image.at<unsigned char>(500, 500), 120);
    // The test clock stands still unless a test moves it, so the stamp is exactly 60 ms before the
    // time of the read.
    EXPECT_EQ(stamp, now_ms_ - 60);
    EXPECT_EQ(floorlens::sim::calls("Floorlens_GetOnePicture").back().args, std::vector<long long>{500});
    EXPECT_EQ(floorlens::sim::outstandingPictures(), 0);

    // A failed read: empty, stamp still set.
    now_ms_ += 50;
    // The single queued picture is used up, so this read fails. Moving the clock by 50 ms first
    // makes the new stamp differ from the previous one, which shows that it was written again.
    EXPECT_TRUE(cam.GetImage(stamp).empty());
    EXPECT_EQ(stamp, now_ms_ - 60);
    EXPECT_EQ(logCount("图像获取失败. 异常码: -7"), 1);

    cam.Close();
    EXPECT_EQ(floorlens::sim::calls("Floorlens_CtrlLed").back().args, std::vector<long long>{0});
    // With a picture waiting, an empty result can only come from the closed stream.
    floorlens::sim::queuePicture(floorlens::sim::Picture());
    EXPECT_TRUE(cam.GetImage(stamp).empty());
    camera_.reset();
    EXPECT_EQ(floorlens::sim::openDevices(), 0);
}

TEST_F(FloorCodeCamera, PayloadShorterThanThePictureLeavesTheRestBlack) {
    floorlens::sim::addCamera("127.0.0.1", kIntrinsicsText);
    EthernetCamera& cam = make(floorCamera(1));
    cam.Open();
    floorlens::sim::Picture p;
    p.width = 4;
    p.height = 2;
    // The picture needs 4 * 2 = 8 bytes and gets 5. Row 0 takes bytes 0 to 3, byte 4 fills (1, 0),
    // and (1, 1) is the first pixel without data, so it must be 0.
    p.payload_size = 5;
    floorlens::sim::queuePicture(p);
    unsigned long stamp = 0;
    cv::Mat const image = cam.GetImage(stamp);
    ASSERT_EQ(image.size(), cv::Size(4, 2));
    EXPECT_EQ(image.at<unsigned char>(1, 0), 120);
    EXPECT_EQ(image.at<unsigned char>(1, 1), 0);
}

TEST_F(FloorCodeCamera, SkipAndFrameRateStatistics) {
    floorlens::sim::addCamera("127.0.0.1", kIntrinsicsText);
    // The driver's clock moves 20 ms at every reading, so each picture read takes 20 ms.
    std::uint64_t const start = now_ms_;
    int readings = 0;
    camera::VendorCameraSources s = sources();
    // The counter advances at every call, so the expected rates depend on how often a read
    // consults the clock. An extra reading inside GetImage would change them.
    s.wallMs = [&] { return start + 20 * static_cast<std::uint64_t>(readings++); };
    camera_ = std::make_unique<EthernetCamera>(floorCamera(1), s);
    EthernetCamera& timed = *camera_;
    timed.Open();
    struct Case {
        std::uint32_t index;
        double skip;
        int rate;
    };
    // Read n ends at start + 20 (2n - 1); the rate counts from the start of the first read.
    Case const cases[] = {{10, 1.0, 50}, {12, 2.0 / 3.0, 33}, {13, 3.0 / 4.0, 30}};
    // Skip is pictures read over the index span since the first one: indexes 10 and 12 span three,
    // giving 2/3, and 13 makes it 3/4. The reads end 20, 60 and 100 ms after the start, so the
    // rates are 1000/20 = 50, 2000/60 = 33 after truncation and 3000/100 = 30.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.index);
        floorlens::sim::Picture p;
        p.index = c.index;
        floorlens::sim::queuePicture(p);
        unsigned long stamp = 0;
        ASSERT_FALSE(timed.GetImage(stamp).empty());
        EXPECT_DOUBLE_EQ(timed.skip(), c.skip);
        EXPECT_EQ(timed.frameRate(), c.rate);
    }
    // After a new Open the statistics start again.
    timed.Close();
    timed.Open();
    floorlens::sim::Picture p;
    // Had the old counts survived, four pictures over indexes 10 to 40 would give 4/31 instead of
    // 1.0.
    p.index = 40;
    floorlens::sim::queuePicture(p);
    unsigned long stamp = 0;
    ASSERT_FALSE(timed.GetImage(stamp).empty());
    EXPECT_DOUBLE_EQ(timed.skip(), 1.0);
    EXPECT_EQ(timed.frameRate(), 50);
}

TEST_F(FloorCodeCamera, SlowReadIsLogged) {
    floorlens::sim::addCamera("127.0.0.1", kIntrinsicsText);
    int calls = 0;
    camera::VendorCameraSources s = sources();
    // Readings alternate between 1000000 and 1000075, so a pair that begins on an even count
    // measures 75 ms.
    s.wallMs = [&] { return 1000000u + 75u * static_cast<std::uint64_t>(calls++ % 2); };
    camera_ = std::make_unique<EthernetCamera>(floorCamera(1), s);
    camera_->Open();
    floorlens::sim::queuePicture(floorlens::sim::Picture());
    unsigned long stamp = 0;
    ASSERT_FALSE(camera_->GetImage(stamp).empty());
    EXPECT_EQ(logCount("GetOnePicture cost: 75"), 1);
}

}  // namespace
