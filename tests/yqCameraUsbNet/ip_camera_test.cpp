// The network camera driver against the loopback camera with a stepped clock: exception codes, the
// silence and frame-gap levels reported once each with resends about once a second, pictures from
// fragmented frames.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "driver_fixture.h"
#include "kit/ip_camera_peer.h"
#include "yqCamera/ipCamera.h"
#include "yqCamera/iphandler.h"

namespace {

using Exceptions = std::vector<std::pair<int, int>>;

// Joins the stepped clock of the base fixture with a loopback camera of its own for each test.
// Time-outs move only when a test adds to now_, while the datagrams travel in real time and need
// the event loop to be pumped.
class CameraUsbNetIpCamera : public usbnettest::DriverFixture {
protected:
    camera::CameraParams record(int location = 1) const {
        camera::CameraParams p;
        p.device_params.camera_type = 1;
        p.device_params.location = location;
        p.device_params.ip = "127.0.0.1";
        p.device_params.conf_port = std::to_string(peer_.commandPort());
        p.device_params.img_port = std::to_string(peer_.robotImagePort());
        return p;
    }
    // The driver's clock reads now_ through the fixture, so the driver must not outlive the test
    // body that owns it.
    std::unique_ptr<ipCamera> make(camera::CameraParams const& p) {
        IpCameraSources s;
        s.steadyMs = clock();
        return std::make_unique<ipCamera>(p, s);
    }
    // Lets the camera's state message reach the handler.
    void heard(ipCamera& driver) {
        // Repeats the camera's present streaming flag, so the message changes nothing but the
        // activity clock. The wait only proves arrival if now_ has moved since the last activity;
        // otherwise the elapsed time is 0 already and it returns at once.
        peer_.sendState(peer_.streaming());
        ASSERT_TRUE(usbnettest::pumpUntil([&] { return driver.handler().activityElapsedMs() == 0; }));
    }

    testkit::IpCameraPeer peer_;
};

// An image port that is not a number keeps the driver from binding. Three calls then yield a
// single report, and the stamp passed in is left alone. The codes do not run on evenly: location 1
// is 69, but location 2 is 72.
TEST_F(CameraUsbNetIpCamera, UnboundCameraReportsLevelOneOnceUnderItsLocationCode) {
    struct Case {
        char const* label;
        int location;
        int code;
    };
    Case const cases[] = {{"location 0", 0, 68}, {"location 1", 1, 69}, {"location 2", 2, 72}, {"location 3", 3, 73}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // SetUp() runs once per test, not per case, so the exceptions of the previous location are
        // dropped here.
        camtest::resetPeers();
        auto p = record(c.location);
        p.device_params.img_port = "not a port";
        auto driver = make(p);
        unsigned long stamp = 5;
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(driver->GetImage(stamp).empty());
        EXPECT_EQ(stamp, 5u);
        EXPECT_EQ(exceptions(), (Exceptions{{c.code, 1}}));
    }
}

// Follows the start value through the driver's life: 0 on construction, 1 on Open() and 0 again on
// destruction. Command 0x20 carries the parameters and 0x30 the start or stop.
TEST_F(CameraUsbNetIpCamera, ConstructionSendsParametersThenStop) {
    auto driver = make(record());
    ASSERT_TRUE(peer_.waitForCommands(0x20, 1));
    ASSERT_TRUE(usbnettest::pumpUntil([&] { return peer_.countCommands(0x30) == 1; }));
    EXPECT_EQ(peer_.lastStartValue(), 0);
    driver->Open();
    ASSERT_TRUE(peer_.waitForCommands(0x30, 2));
    EXPECT_EQ(peer_.lastStartValue(), 1);
    driver.reset();
    ASSERT_TRUE(peer_.waitForCommands(0x30, 3));
    EXPECT_EQ(peer_.lastStartValue(), 0);
}

TEST_F(CameraUsbNetIpCamera, SilenceIsReportedOnceWithParameterResendsAboutOnceASecond) {
    auto driver = make(record());
    ASSERT_TRUE(peer_.waitForCommands(0x20, 1));
    unsigned long stamp = 0;
    // With 3001 ms of silence the next GetImage() reports level 3 and sends the parameters a
    // second time.
    now_ += 3001;
    EXPECT_TRUE(driver->GetImage(stamp).empty());
    EXPECT_EQ(exceptions(), (Exceptions{{69, 3}}));
    ASSERT_TRUE(peer_.waitForCommands(0x20, 2));
    // Ticks within the second: no new report, no resend.
    for (int i = 0; i < 9; ++i) {
        now_ += 100;
        driver->GetImage(stamp);
    }
    // The condition is never true, so this simply pumps for 50 ms and gives an unwanted resend
    // time to show up before the count.
    usbnettest::pumpUntil([] { return false; }, 50);
    EXPECT_EQ(peer_.countCommands(0x20), 2);
    // Nine steps of 100 ms made 900; this one completes the 1000 ms since the last resend and
    // brings the third command.
    now_ += 100;
    driver->GetImage(stamp);
    ASSERT_TRUE(peer_.waitForCommands(0x20, 3));
    EXPECT_EQ(exceptions(), (Exceptions{{69, 3}}));
    // Heard again: level 0, once.
    heard(*driver);
    driver->GetImage(stamp);
    driver->GetImage(stamp);
    EXPECT_EQ(exceptions(), (Exceptions{{69, 3}, {69, 0}}));
}

// No state message is sent here: the frame alone ends the silence, and the level goes back to 0
// once.
TEST_F(CameraUsbNetIpCamera, AFrameAfterSilenceClearsLevelThreeAndIsDelivered) {
    auto driver = make(record());
    driver->Open();
    unsigned long stamp = 0;
    now_ += 3500;
    EXPECT_TRUE(driver->GetImage(stamp).empty());
    EXPECT_EQ(exceptions(), (Exceptions{{69, 3}}));
    peer_.sendFrame(testkit::greyJpeg(64, 48, 1), 64, 48, 1000);
    cv::Mat picture;
    ASSERT_TRUE(usbnettest::pumpUntil([&] {
        picture = driver->GetImage(stamp);
        return !picture.empty();
    }));
    EXPECT_EQ(exceptions(), (Exceptions{{69, 3}, {69, 0}}));
}

// Start commands are counted from construction: the stop is the first, Open() the second, and the
// resends are the third and fourth. Calling heard() after each step keeps the silence level out of
// the way, so only the missing frames can raise a report.
TEST_F(CameraUsbNetIpCamera, MissingFramesRaiseLevelTwoOnceWithStartResendsAndAFrameClearsIt) {
    auto driver = make(record());
    unsigned long stamp = 0;
    now_ += 600;
    heard(*driver);
    EXPECT_TRUE(driver->GetImage(stamp).empty());  // not open: no frame is due
    EXPECT_TRUE(exceptions().empty());
    driver->Open();
    ASSERT_TRUE(peer_.waitForCommands(0x30, 2));
    now_ += 600;
    heard(*driver);
    EXPECT_TRUE(driver->GetImage(stamp).empty());
    EXPECT_EQ(exceptions(), (Exceptions{{69, 2}}));
    ASSERT_TRUE(peer_.waitForCommands(0x30, 3));
    now_ += 100;
    heard(*driver);
    EXPECT_TRUE(driver->GetImage(stamp).empty());  // no flapping, no resend within the second
    EXPECT_EQ(exceptions(), (Exceptions{{69, 2}}));
    // Together with the 100 ms before, this makes 1000 ms since the last start resend, so another
    // one is due.
    now_ += 900;
    heard(*driver);
    driver->GetImage(stamp);
    ASSERT_TRUE(peer_.waitForCommands(0x30, 4));
    EXPECT_EQ(peer_.lastStartValue(), 1);

    testkit::Bytes const jpeg = testkit::greyJpeg(320, 240, 5, 95);
    peer_.sendFrame(jpeg, 320, 240, 1000);
    cv::Mat picture;
    ASSERT_TRUE(usbnettest::pumpUntil([&] {
        picture = driver->GetImage(stamp);
        return !picture.empty();
    }));
    EXPECT_EQ(exceptions(), (Exceptions{{69, 2}, {69, 0}}));
    // Delivering a picture does not write the stamp either.
    EXPECT_EQ(stamp, 0u);
    ASSERT_EQ(picture.type(), CV_8UC1);
    EXPECT_EQ(picture.cols, 320);
    EXPECT_EQ(picture.rows, 240);
    cv::Mat const expected = cv::imdecode(jpeg, cv::IMREAD_GRAYSCALE);
    // The expected picture comes from OpenCV's decoder, so a difference of up to 2 grey levels per
    // pixel is allowed instead of asking for equal bytes.
    EXPECT_LE(cv::norm(picture, expected, cv::NORM_INF), 2.0);
}

TEST_F(CameraUsbNetIpCamera, ColourFramesBecomeGreyPictures) {
    auto driver = make(record());
    driver->Open();
    // OpenCV orders the channels blue, green, red, so this is B 10, G 200, R 60. The expected grey
    // is (660 + 3200 + 50) / 32 = 122.2, far from each single channel, and the tolerance of 4
    // leaves room for JPEG loss.
    cv::Mat colour(48, 64, CV_8UC3, cv::Scalar(10, 200, 60));
    std::vector<std::uint8_t> jpeg;
    cv::imencode(".jpg", colour, jpeg);
    peer_.sendFrame(jpeg, 64, 48, 1000);
    unsigned long stamp = 0;
    cv::Mat picture;
    ASSERT_TRUE(usbnettest::pumpUntil([&] {
        picture = driver->GetImage(stamp);
        return !picture.empty();
    }));
    EXPECT_EQ(picture.type(), CV_8UC1);
    EXPECT_EQ(picture.cols, 64);
    // Qt's grey weights (11 R + 16 G + 5 B) / 32, not one channel's bytes.
    EXPECT_NEAR(picture.at<unsigned char>(20, 20), (11 * 60 + 16 * 200 + 5 * 10) / 32.0, 4.0);
}

}  // namespace
