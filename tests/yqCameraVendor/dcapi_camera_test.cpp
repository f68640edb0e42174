// DcApiCamera on the simulated Irisapi device: set-up values, intrinsics write-back and "camera_info",
// frame hand-out with "image_raw", frame states, value command errors and IMU forwarding.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <QFileInfo>

#include <cstring>
#include <memory>

#include "irisapi/irisapi_sim.h"
#include "vendor_fixture.h"
#include "yqCamera/DcApiCamera.h"

namespace {

using vendortest::VendorFixture;

constexpr int kLocation = 3;
constexpr int kDeviceCode = kLocation + 67;

camera::CameraParams depthParams(bool transpose = false) {
    camera::CameraParams p;
    p.device_params.camera_type = 5;
    p.device_params.location = kLocation;
    p.device_params.ip = "192.168.9.9";  // not used: the device is always opened at 127.0.0.1
    p.ori_width = 1280;
    p.ori_height = 1024;
    p.is_cam_transpose = transpose;
    return p;
}

std::vector<float> const kRgbIntrinsics = {1500, 1500, 960, 540, -0.25f, 0.125f, 0.0f, 0.0f, 0.5f};

class DepthCamera : public VendorFixture {
protected:
    void SetUp() override {
        VendorFixture::SetUp();
        irisapi::sim::reset();
        irisapi::sim::setDevices({irisapi::sim::Device()});
        irisapi::sim::setPointerFloats(6005, kRgbIntrinsics);
        irisapi::sim::setPointerFloats(6006, {700, 700, 320, 240, 0, 0, 0, 0, 0});
        irisapi::sim::setPointerFloats(6007, {1, 0, 0, 0, 1, 0, 0, 0, 1, 0.05f, 0.0f, -0.01f});
    }
    void TearDown() override {
        camera_.reset();
        irisapi::sim::reset();
        VendorFixture::TearDown();
    }
    DcApiCamera& make(camera::CameraParams const& p = depthParams()) {
        camera_ = std::make_unique<DcApiCamera>(p, sources());
        return *camera_;
    }
    std::unique_ptr<DcApiCamera> camera_;
};

TEST_F(DepthCamera, PutsTheValueTableInPlaceOnlyWhereTheDeviceDiffers) {
    struct Case {
        char const* label;
        std::vector<std::pair<int, int>> ints;
        std::vector<std::pair<int, bool>> bools;
        std::vector<std::string> writes;  // "op command=value" in order
    };
    Case const cases[] = {
        {"fresh device",
         {},
         {},
         {"bool 3011=1", "int 1511=24", "int 1510=24", "int 1001=600", "int 1012=5000", "int 1013=150"}},
        {"device already set up but for a few",
         {{1018, 1}, {1511, 24}, {1061, 5}, {1510, 24}, {1001, 600}, {1012, 5000}, {1013, 150}, {1094, 3}},
         {{3011, true}, {3015, true}, {3020, true}},
         {"int 1018=0", "bool 3015=0", "int 1061=0", "bool 3020=0", "int 1094=0"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        camera_.reset();
        irisapi::sim::reset();
        irisapi::sim::setDevices({irisapi::sim::Device()});
        camtest::resetPeers();
        for (auto const& v : c.ints) irisapi::sim::setInt(v.first, v.second);
        for (auto const& v : c.bools) irisapi::sim::setBool(v.first, v.second);
        DcApiCamera& cam = make();
        std::vector<std::string> writes;
        for (auto const& w : irisapi::sim::writes())
            writes.push_back(w.op + " " + std::to_string(w.command) + "=" + w.value);
        EXPECT_EQ(writes, c.writes);
        EXPECT_TRUE(cam.ready());
        EXPECT_EQ(irisapi::sim::deviceSeries(), 4);
        auto const calls = irisapi::sim::calls();
        EXPECT_NE(std::find(calls.begin(), calls.end(), "DcOpenDevice_ 127.0.0.1 1005"), calls.end());
        EXPECT_EQ(calls.back(), "DcRegisterCameraStatusCallback");
        EXPECT_NE(std::find(calls.begin(), calls.end(), "DcStartIMU 0 4"), calls.end());
        ASSERT_FALSE(exceptions().empty());
        EXPECT_EQ(exceptions().back(), std::make_pair(kDeviceCode, 0));
    }
}

TEST_F(DepthCamera, ColourIntrinsicsGoScaledIntoTheInstallFileOfTheRobotType) {
    std::string const path = writeInstall("RB01*Z");
    std::string const fixedName = writeInstall("MK30617TPR");
    std::string const untouched = readFile(fixedName);
    make();
    for (char const* group : {"camera0", "topcamera"}) {
        SCOPED_TRACE(group);
        EXPECT_DOUBLE_EQ(iniValue(path, group, "fx"), 1000.0);
        EXPECT_DOUBLE_EQ(iniValue(path, group, "fy"), 1000.0);
        EXPECT_DOUBLE_EQ(iniValue(path, group, "cx"), 640.0);
        EXPECT_DOUBLE_EQ(iniValue(path, group, "cy"), 360.0);
        EXPECT_DOUBLE_EQ(iniValue(path, group, "k1"), -0.25);
        EXPECT_DOUBLE_EQ(iniValue(path, group, "k2"), 0.125);
        EXPECT_DOUBLE_EQ(iniValue(path, group, "k5"), 0.5);
    }
    EXPECT_EQ(iniValue(path, "camera1", "fx"), 2);
    EXPECT_EQ(readFile(fixedName), untouched);

    auto const infos = vendortest::cameraInfos();
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_TRUE(infos[0].is_valid);
    EXPECT_EQ(infos[0].location, kLocation);
    EXPECT_EQ(std::vector<float>(infos[0].rgb_intr, infos[0].rgb_intr + 9), kRgbIntrinsics);
    EXPECT_EQ(infos[0].depth_intr[0], 700.0f);
    EXPECT_EQ(infos[0].extric_r[4], 1.0f);
    EXPECT_EQ(infos[0].extric_t[2], -0.01f);
}

TEST_F(DepthCamera, ImplausibleOrMissingIntrinsicsWriteNothing) {
    struct Case {
        char const* label;
        std::vector<float> rgb;  // empty: the pointer read fails
        bool refused_logged;
    };
    float const nan = std::nanf("");
    Case const cases[] = {
        {"zero focal length", {0, 1500, 960, 540, 0, 0, 0, 0, 0}, true},
        {"not a number", {1500, 1500, nan, 540, 0, 0, 0, 0, 0}, true},
        {"no pointer", {}, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        camera_.reset();
        testkit::clearLogLines();
        vendortest::resetVendorPeers();
        std::string const path = writeInstall("RB01*Z");
        std::string const before = readFile(path);
        irisapi::sim::reset();
        irisapi::sim::setDevices({irisapi::sim::Device()});
        if (!c.rgb.empty()) irisapi::sim::setPointerFloats(6005, c.rgb);
        make();
        EXPECT_EQ(readFile(path), before);
        EXPECT_EQ(logCount("device intrinsics refused"), c.refused_logged ? 1 : 0);
        ASSERT_EQ(vendortest::cameraInfos().size(), 1u);  // "camera_info" goes out all the same
    }
}

TEST_F(DepthCamera, HandsOutEachFrameOnceAndPublishesTheFullSizeRaw) {
    struct Case {
        char const* label;
        int width, height, channels;
        bool transpose;
        cv::Size returned;
        bool letterboxed;  // scaled into the top 720 rows of 1280 x 1024
    };
    Case const cases[] = {
        {"1920 colour", 1920, 1080, 3, false, {1280, 1024}, true},
        {"1280 grey as it is", 1280, 1024, 1, false, {1280, 1024}, false},
        {"1280 grey turned", 1280, 1024, 1, true, {1024, 1280}, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        camera_.reset();
        vendortest::resetVendorPeers();
        irisapi::sim::reset();
        irisapi::sim::setDevices({irisapi::sim::Device()});
        DcApiCamera& cam = make(depthParams(c.transpose));

        irisapi::sim::Frame f;
        f.width = c.width;
        f.height = c.height;
        f.channels = c.channels;
        f.stamp_us = 1700000000123456ull;
        f.pixels.assign(static_cast<std::size_t>(c.width) * c.height * c.channels, 0);
        for (std::size_t i = 0; i < f.pixels.size(); i += c.channels) {
            f.pixels[i] = 200;  // blue (or grey) of every pixel
        }
        irisapi::sim::pushFrame(f);
        irisapi::sim::flush();

        unsigned long stamp = 5;
        cv::Mat const image = cam.GetImage(stamp);
        ASSERT_EQ(image.size(), c.returned);
        EXPECT_EQ(image.type(), CV_8UC1);
        EXPECT_EQ(stamp, 1700000000123ul);
        unsigned char const expected = c.channels == 3 ? cv::saturate_cast<unsigned char>(200 * 0.114) : 200;
        EXPECT_NEAR(image.at<unsigned char>(10, 10), expected, 1);
        if (c.letterboxed) {
            EXPECT_NEAR(image.at<unsigned char>(719, 1279), expected, 1);
            EXPECT_EQ(cv::countNonZero(image.rowRange(720, 1024)), 0);
        }
        auto const raw = vendortest::rawImages();
        ASSERT_EQ(raw.size(), 1u);
        EXPECT_EQ(raw[0]->location, 3);
        EXPECT_EQ(raw[0]->timestamp, 1700000000123u);
        EXPECT_EQ(raw[0]->image.size(), cv::Size(c.width, c.height));
        EXPECT_EQ(raw[0]->image.type(), CV_8UC1);

        // No new frame: an empty image, the stamp untouched, nothing published.
        unsigned long again = 9;
        EXPECT_TRUE(cam.GetImage(again).empty());
        EXPECT_EQ(again, 9u);
        EXPECT_EQ(vendortest::rawImages().size(), 1u);
    }
}

TEST_F(DepthCamera, AcceptsOnlyUsableFrameStates) {
    struct Case {
        char const* label;
        int state;
        bool null_pixels;
        std::uint64_t stamp_us;
        bool handed_out;
    };
    Case const cases[] = {
        {"state 0", 0, false, 5000000, true},
        {"state -28", -28, false, 5000000, true},
        {"state -29", -29, false, 5000000, true},
        {"state -1", -1, false, 5000000, false},
        {"state -30", -30, false, 5000000, false},
        {"no pixels", 0, true, 5000000, false},
        {"stamp below one millisecond", 0, false, 999, false},
    };
    DcApiCamera& cam = make();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        irisapi::sim::Frame f;
        f.width = 1280;
        f.height = 1024;
        f.channels = 1;
        f.state = c.state;
        f.null_pixels = c.null_pixels;
        f.stamp_us = c.stamp_us;
        irisapi::sim::pushFrame(f);
        irisapi::sim::flush();
        unsigned long stamp = 0;
        EXPECT_EQ(!cam.GetImage(stamp).empty(), c.handed_out);
    }
}

TEST_F(DepthCamera, FailedCommandsReportTheirLevel) {
    struct Case {
        char const* label;
        int state;
        int level;
        std::string text;
        bool remembered;
    };
    Case const cases[] = {
        {"unsupported read", irisapi::kStateNotSupported, 1,
         "exception ID: 1, => not support this operator cmd code: 1511, opt=0", false},
        {"reconnecting", irisapi::kStateReconnecting, 6, "exception ID: 6, => device reconnecting", true},
        {"library failure", irisapi::kStateBadHandle, 8, "exception ID: 8, =>simulated device: invalid handle", true},
        {"unlisted state", -7, 8, "exception ID: 8, =>no error", true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        camera_.reset();
        camtest::resetPeers();
        testkit::clearLogLines();
        irisapi::sim::reset();
        irisapi::sim::setDevices({irisapi::sim::Device()});
        irisapi::sim::failCommand(1511, c.state);
        DcApiCamera& cam = make();
        EXPECT_EQ(logCount(c.text), 1);
        EXPECT_EQ(logCount("Error code = -7"), c.state == -7 ? 1 : 0);
        auto const e = exceptions();
        EXPECT_NE(std::find(e.begin(), e.end(), std::make_pair(kDeviceCode, c.level)), e.end());
        EXPECT_EQ(cam.failedCommands().count(DcApiCamera::GenCmdUniqueCode(0, 1511)), c.remembered ? 1u : 0u);
        EXPECT_TRUE(cam.ready());  // a failed value does not stop the set-up
    }
    // A write the device does not support names operation 1.
    camera_.reset();
    testkit::clearLogLines();
    irisapi::sim::reset();
    irisapi::sim::setDevices({irisapi::sim::Device()});
    make();
    irisapi::sim::failCommand(1012, irisapi::kStateNotSupported);
    EXPECT_FALSE(camera_->SetValue(1012, 7));
    EXPECT_EQ(logCount("not support this operator cmd code: 1012, opt=1"), 1);
}

TEST_F(DepthCamera, OpeningFailures) {
    struct Case {
        char const* label;
        std::vector<irisapi::sim::Device> devices;
        int list_state;
        char const* text;
        bool reported;
    };
    irisapi::sim::Device far;
    far.ip = "10.0.0.5:1005";
    Case const cases[] = {
        {"list fails", {irisapi::sim::Device()}, irisapi::kStateFailed, "DcGetDeviceList failed", false},
        {"no device", {}, 0, "Dc not found any device", true},
        {"only another address", {far}, 0, "open device failed, ip:10.0.0.5:1005, error", true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        camera_.reset();
        camtest::resetPeers();
        testkit::clearLogLines();
        irisapi::sim::reset();
        irisapi::sim::setDevices(c.devices);
        irisapi::sim::setListStatus(c.list_state);
        DcApiCamera& cam = make();
        EXPECT_FALSE(cam.ready());
        EXPECT_EQ(logCount(c.text), 1);
        EXPECT_EQ(exceptions() == (std::vector<std::pair<int, int>>{{kDeviceCode, 1}}), c.reported);
        unsigned long stamp = 0;
        EXPECT_TRUE(cam.GetImage(stamp).empty());
    }
}

TEST_F(DepthCamera, ImuSamplesPassUnchangedToTheDriverModule) {
    make();
    std::vector<YqImuData> sent;
    for (int i = 0; i < 3; ++i) {
        YqImuData s;
        for (int b = 0; b < 72; ++b) s.device[b] = static_cast<unsigned char>(b * 3 + i);
        s.a0 = 0.1f * i;
        s.a2 = 9.81f;
        s.b2 = 12.5f;
        s.t0 = 42 + i;
        s.t1 = 1700000000000ull + 10 * i;
        sent.push_back(s);
        irisapi::sim::pushImu(s);
    }
    irisapi::sim::flush();
    auto const got = vendortest::imuSamples();
    ASSERT_EQ(got.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(std::memcmp(&got[i], &sent[i], sizeof(YqImuData)), 0);
    }
    vendortest::expectDriverTakesImu();
}

TEST_F(DepthCamera, StatusWordsAreKept) {
    DcApiCamera& cam = make();
    irisapi::sim::pushStatus(0x2a);
    irisapi::sim::flush();
    EXPECT_EQ(cam.cameraStatus(), 0x2a);
}

}  // namespace
