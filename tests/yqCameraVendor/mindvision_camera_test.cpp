// MindVisionCamera on the simulated MindVision SDK: device choice, exposure modes, strobe, fault reports
// on change only, frame conversion, the embedded intrinsics write-back, and reconnection while tasks
// open and close the camera from another thread.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <iostream>
#include <memory>
#include <thread>

#include "mvsdk/mvsdk_sim.h"
#include "vendor_fixture.h"
#include "yqCamera/MindVisionCamera.h"

namespace {

using vendortest::VendorFixture;

// An exp_set of 5 reaches the SDK as 5000, and gain_set as 16. Tests that return to the configured
// values look for these two numbers.
camera::CameraParams mindVision(int location = 3, std::string ip = "usb") {
    camera::CameraParams p;
    p.device_params.camera_type = 3;
    p.device_params.location = location;
    p.device_params.ip = std::move(ip);
    p.exp_set = 5;
    p.gain_set = 16;
    return p;
}

// The default serial equals the id the intrinsics tests put into the user data, which is how a
// block is recognised as this camera's own.
mvsdk::sim::Camera usbCamera(std::string serial = "MV0001") {
    mvsdk::sim::Camera c;
    c.port_type = "USB3.0";
    c.serial = std::move(serial);
    return c;
}

// A user-data block: the id text, then nine little-endian doubles from byte 12.
std::vector<unsigned char> userData(std::string const& id, std::vector<double> const& values) {
    // The zero fill ends an id shorter than 12 bytes: "MV0001" is followed by six zeros. The nine
    // doubles occupy bytes 12 to 83.
    std::vector<unsigned char> block(128, 0);
    std::memcpy(block.data(), id.data(), std::min<std::size_t>(id.size(), 12));
    for (std::size_t i = 0; i < values.size() && i < 9; ++i) {
        // Taking the bits as an integer and shifting them out gives little-endian bytes whatever
        // the host's byte order. The last value, index 8, starts at byte 12 + 64 = 76.
        std::uint64_t bits = 0;
        std::memcpy(&bits, &values[i], 8);
        for (int b = 0; b < 8; ++b) block[12 + 8 * i + b] = static_cast<unsigned char>(bits >> (8 * b));
    }
    return block;
}

// Takes the newest call, because making a camera already issues many of the same operations. Tests
// clear the call record when an older call could pass for the one they mean.
std::vector<double> lastArgs(std::string const& op) {
    auto const calls = mvsdk::sim::calls(op);
    return calls.empty() ? std::vector<double>() : calls.back().args;
}

class MindVision : public VendorFixture {
protected:
    void SetUp() override {
        VendorFixture::SetUp();
        mvsdk::sim::reset();
    }
    void TearDown() override {
        // The camera is released while the simulator still knows its handle; only then is the
        // simulator emptied.
        camera_.reset();
        mvsdk::sim::reset();
        VendorFixture::TearDown();
    }
    // Construction picks the device, applies the settings, starts the stream and pauses it again.
    // Devices, play status and user data must therefore be in the simulator beforehand.
    MindVisionCamera& make(camera::CameraParams const& p) {
        camera_ = std::make_unique<MindVisionCamera>(p, sources());
        return *camera_;
    }
    int levelsReported(int code) {
        int n = 0;
        for (auto const& e : exceptions()) n += e.first == code;
        return n;
    }
    std::unique_ptr<MindVisionCamera> camera_;
};

TEST_F(MindVision, ChoosesTheDeviceByPortType) {
    struct Case {
        char const* label;
        std::vector<std::pair<std::string, std::string>> devices;  // port type, serial
        std::string ip;
        char const* chosen;  // serial, or "" for none
        // True only where an address was given and no entry matched it. The same flag also decides
        // whether level 1 is expected, so the log line and the report go together.
        bool find_no_logged;
    };
    Case const cases[] = {
        {"usb entry first wins over a matching address",
         {{"USB3.0", "U1"}, {"192.168.1.5-GigE", "E1"}},
         "192.168.1.5",
         "U1",
         false},
        {"usb entry taken whatever ip holds", {{"USB2.0", "U2"}}, "10.1.1.1", "U2", false},
        {"address followed by dash matches", {{"192.168.1.50-GigE", "E2"}}, "192.168.1.50", "E2", false},
        {"whole text without dash matches", {{"192.168.1.51", "E3"}}, "192.168.1.51", "E3", false},
        {"address followed by other text does not match", {{"192.168.1.50x-GigE", "E4"}}, "192.168.1.50", "", true},
        {"empty ip logs nothing", {{"10.0.0.9-GigE", "E5"}}, "", "", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // Devices, log lines and reports add up across cases, and the checks below count exact
        // numbers, so all three are emptied for each case.
        mvsdk::sim::reset();
        testkit::clearLogLines();
        camtest::resetPeers();
        for (auto const& d : c.devices) {
            mvsdk::sim::Camera cam;
            cam.port_type = d.first;
            cam.serial = d.second;
            mvsdk::sim::addCamera(cam);
        }
        MindVisionCamera& cam = make(mindVision(3, c.ip));
        // The serial shows which device was taken, not just that one was. With two devices listed,
        // isOpen alone could not tell U1 from E1.
        if (*c.chosen != '\0') {
            EXPECT_TRUE(cam.isOpen());
            EXPECT_EQ(logCount(std::string("cameraid: ") + c.chosen), 1);
        } else {
            EXPECT_FALSE(cam.isOpen());
            EXPECT_EQ(logCount("MindVision Camera Inited failed!!!"), 1);
        }
        EXPECT_EQ(logCount("Find no MindVision Ethernet Camera !!!"), c.find_no_logged ? 1 : 0);
        auto const reported = exceptions();
        bool const level1 = std::count(reported.begin(), reported.end(), std::make_pair(73, 1)) > 0;
        // An empty ip also leaves the camera closed, yet reports no level 1. The failure to open
        // and the report of a missing device are thus separate outcomes.
        EXPECT_EQ(level1, c.find_no_logged);
        camera_.reset();
    }
}

TEST_F(MindVision, OpensPausedWithTriggerStrobeAndConfiguredExposure) {
    struct Case {
        char const* label;
        int exp_set;
        int ae;
    };
    Case const cases[] = {{"exp_set 1 turns automatic exposure on", 1, 1}, {"exp_set 2 turns it off", 2, 0}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        mvsdk::sim::reset();
        mvsdk::sim::addCamera(usbCamera());
        camera::CameraParams p = mindVision();
        p.exp_set = c.exp_set;
        MindVisionCamera& cam = make(p);
        EXPECT_TRUE(cam.isOpen());
        EXPECT_FALSE(cam.isStreaming());
        // Automatic exposure hangs on the single value 1, and that value is still sent as an
        // exposure time: exp_set 1 gives state 1 and 1000, exp_set 2 gives state 0 and 2000.
        EXPECT_EQ(lastArgs("CameraSetAeState")[1], c.ae);
        EXPECT_EQ(lastArgs("CameraSetExposureTime")[1], c.exp_set * 1000.0);
        EXPECT_EQ(lastArgs("CameraSetAnalogGain")[1], 16);
        EXPECT_EQ(lastArgs("CameraSetTriggerMode")[1], 1);
        EXPECT_EQ(lastArgs("CameraSetIspOutFormat")[1], double(mvsdk::kMediaMono8));
        // Started through Open and paused again through Close while being made.
        EXPECT_EQ(mvsdk::sim::calls("CameraPlay").size(), 1u);
        EXPECT_EQ(mvsdk::sim::calls("CameraPause").size(), 1u);
        camera_.reset();
    }
}

TEST_F(MindVision, ExposureOperationsAndReturnToTheConfiguredValues) {
    mvsdk::sim::addCamera(usbCamera());
    MindVisionCamera& cam = make(mindVision());
    // Construction has already sent 5000 and 16. Without this, those older calls could satisfy the
    // checks on the return to the configured values.
    mvsdk::sim::clearCalls();
    cam.SetExposureAndGain(20, 8);
    EXPECT_EQ(lastArgs("CameraSetAeState")[1], 0);
    EXPECT_EQ(lastArgs("CameraSetExposureTime")[1], 20000.0);
    EXPECT_EQ(lastArgs("CameraSetAnalogGain")[1], 8);
    cam.SetOriginExposure();
    EXPECT_EQ(lastArgs("CameraSetAeState")[1], 0);
    EXPECT_EQ(lastArgs("CameraSetExposureTime")[1], 5000.0);
    EXPECT_EQ(lastArgs("CameraSetAnalogGain")[1], 16);
    // Negative, zero and positive targets must give the same result: automatic exposure on, with
    // the configured time and gain sent again.
    for (double target : {-1.0, 0.0, 180.0}) {
        SCOPED_TRACE(target);
        // Moves time and gain away from the configuration, so that 5000 and 16 below must come
        // from SetAutoExposure itself.
        cam.SetExposureAndGain(30, 2);
        cam.SetAutoExposure(target);
        EXPECT_EQ(lastArgs("CameraSetAeState")[1], 1);
        EXPECT_EQ(lastArgs("CameraSetExposureTime")[1], 5000.0);
        EXPECT_EQ(lastArgs("CameraSetAnalogGain")[1], 16);
    }
}

TEST_F(MindVision, StrobeFollowsTheLastFramesExposureAboveThirtyMilliseconds) {
    mvsdk::sim::addCamera(usbCamera());
    MindVisionCamera& cam = make(mindVision());
    cam.Open();
    EXPECT_EQ(cam.strobePulseWidth(), 30000u);
    struct Case {
        double exposure_us;
        unsigned next_width;
    };
    // The width is the larger of 30000 and the last exposure. The order matters: 45000 raises the
    // width, and the 30000 after it shows that the width falls back instead of keeping its
    // maximum.
    for (Case const c : {Case{20000, 30000}, Case{45000, 45000}, Case{30000, 30000}}) {
        SCOPED_TRACE(c.exposure_us);
        mvsdk::sim::Frame f;
        f.exposure_us = c.exposure_us;
        mvsdk::sim::queueFrame(f);
        unsigned long stamp = 0;
        // This read only teaches the camera the exposure; its own trigger still used the width
        // from before. The next read is the one that applies it.
        ASSERT_FALSE(cam.GetImage(stamp).empty());
        // Drops the first read's strobe calls, so the width checked below belongs to the second
        // read.
        mvsdk::sim::clearCalls();
        mvsdk::sim::queueFrame(f);
        cam.GetImage(stamp);
        EXPECT_EQ(lastArgs("CameraSetStrobePulseWidth")[1], c.next_width);
        EXPECT_EQ(lastArgs("CameraSetStrobeDelayTime")[1], 8000);
    }
}

TEST_F(MindVision, FaultCodesByLocation) {
    struct Case {
        int location;
        int code;
        int logged;
    };
    // The reported module and the logged number agree for locations 0 and 1 but differ by two for
    // 2 and 3, for example 72 reported and 70 logged. Searching the log for a reported code would
    // miss those.
    for (Case const c : {Case{0, 68, 68}, Case{1, 69, 69}, Case{2, 72, 70}, Case{3, 73, 71}}) {
        SCOPED_TRACE(c.location);
        mvsdk::sim::reset();
        camtest::resetPeers();
        testkit::clearLogLines();
        // No device is registered, so this also shows that SendExc works on a camera that is not
        // open. Construction may report something of its own, hence the check of the last entry.
        MindVisionCamera& cam = make(mindVision(c.location, ""));
        cam.SendExc(2);
        EXPECT_EQ(exceptions().back(), std::make_pair(c.code, 2));
        EXPECT_EQ(logCount("send exc, module: " + std::to_string(c.logged) + " exc: 2"), 1);
        camera_.reset();
    }
}

TEST_F(MindVision, ReportsTheLevelOnlyWhenItChanges) {
    mvsdk::sim::addCamera(usbCamera());
    MindVisionCamera& cam = make(mindVision());
    cam.Open();
    // Removes the reports of construction and Open from the record but not from the camera, which
    // still remembers level 0 as its last one.
    camtest::resetPeers();
    testkit::clearLogLines();
    mvsdk::sim::setStandingFrame(mvsdk::sim::Frame());
    unsigned long stamp = 0;
    for (int i = 0; i < 5; ++i) ASSERT_FALSE(cam.GetImage(stamp).empty());
    // Without a standing frame the reads time out. The first one changes the level from 0 to 2 and
    // reports it; the second finds it unchanged and stays silent.
    mvsdk::sim::setStandingFrame(std::nullopt);
    EXPECT_TRUE(cam.GetImage(stamp).empty());  // time-out
    EXPECT_TRUE(cam.GetImage(stamp).empty());
    mvsdk::sim::setStandingFrame(mvsdk::sim::Frame());
    ASSERT_FALSE(cam.GetImage(stamp).empty());
    // The stream start already reported 0, so the frames add nothing until the time-out and the recovery.
    std::vector<std::pair<int, int>> const expected = {{73, 2}, {73, 0}};
    EXPECT_EQ(exceptions(), expected);
    EXPECT_EQ(logCount("send exc, module:"), 2);
}

TEST_F(MindVision, FramesComeOutConvertedAndTurned) {
    mvsdk::sim::addCamera(usbCamera());
    struct Case {
        char const* label;
        bool transpose;
        cv::Size size;
        // Given as x, y. A clockwise quarter turn of a picture 960 rows high sends its first pixel
        // to the right end of the top row, x = 960 - 1 = 959.
        cv::Point corner;  // where the frame's first pixel lands
    };
    Case const cases[] = {
        {"as delivered", false, {1280, 960}, {0, 0}},
        {"quarter turn clockwise", true, {960, 1280}, {959, 0}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        camera::CameraParams p = mindVision();
        p.is_cam_transpose = c.transpose;
        MindVisionCamera& cam = make(p);
        cam.Open();
        mvsdk::sim::queueFrame(mvsdk::sim::Frame());
        unsigned long stamp = 777;
        cv::Mat const image = cam.GetImage(stamp);
        // GetImage leaves the caller's stamp alone here, so a caller must not take it for the time
        // of the frame.
        EXPECT_EQ(stamp, 777u);
        ASSERT_EQ(image.size(), c.size);
        EXPECT_EQ(image.type(), CV_8UC1);
        EXPECT_EQ(image.at<unsigned char>(c.corner), 255);
        // In the turned picture this position holds the source pixel at row 959 - 100 = 859,
        // column 100. Both cases therefore read source column 100 and expect the same value.
        EXPECT_EQ(image.at<unsigned char>(100, 100), 100);
        // The returned image must not depend on the SDK's buffer, since that has been given back
        // by the time GetImage returns.
        EXPECT_EQ(mvsdk::sim::outstandingBuffers(), 0);
        camera_.reset();
    }
}

TEST_F(MindVision, PausedStreamStillTriggersButReturnsNothing) {
    mvsdk::sim::addCamera(usbCamera());
    MindVisionCamera& cam = make(mindVision());
    camtest::resetPeers();
    mvsdk::sim::clearCalls();
    // A frame is ready, so the empty result comes from the pause. The connection is still tested
    // and the trigger still sent, but no buffer is requested, and the missing picture is not
    // reported as a fault.
    mvsdk::sim::setStandingFrame(mvsdk::sim::Frame());
    unsigned long stamp = 0;
    EXPECT_TRUE(cam.GetImage(stamp).empty());
    EXPECT_EQ(mvsdk::sim::calls("CameraConnectTest").size(), 1u);
    EXPECT_EQ(mvsdk::sim::calls("CameraSoftTrigger").size(), 1u);
    EXPECT_TRUE(mvsdk::sim::calls("CameraGetImageBuffer").empty());
    EXPECT_TRUE(exceptions().empty());
}

TEST_F(MindVision, StreamFailuresAndMissingCamera) {
    mvsdk::sim::addCamera(usbCamera());
    // Has to be set before make(), because the stream is started during construction.
    mvsdk::sim::setPlayStatus(mvsdk::kStatusFailed);
    MindVisionCamera& cam = make(mindVision());
    EXPECT_FALSE(cam.isStreaming());
    EXPECT_EQ(exceptions().front(), std::make_pair(73, 2));
    EXPECT_GE(logCount("Open MindVisionCamera data stream failed!!!"), 1);
    camera_.reset();

    mvsdk::sim::reset();
    camtest::resetPeers();
    testkit::clearLogLines();
    MindVisionCamera& none = make(mindVision(3, "192.168.1.9"));
    none.Open();
    none.Close();
    EXPECT_EQ(logCount("相机未打开，无法进行数据流获取操作"), 2);  // at construction and now
    EXPECT_EQ(logCount("相机未打开，无法进行数据流中断操作"), 2);
    // The list holds one entry although Open and Close ran on the missing camera: both only log,
    // and the level 1 comes from the failed search.
    EXPECT_EQ(exceptions(), (std::vector<std::pair<int, int>>{{73, 1}}));
}

TEST_F(MindVision, EmbeddedIntrinsicsOfThisCameraGoIntoTheInstallFile) {
    // In the order of the block: focal lengths at 0 and 1, the centre at 2 and 3, then k1 to k5.
    // The checks on indexes 0, 3 and 8 cover both ends and the middle.
    std::vector<double> const lens = {812.5, 811.25, 640.5, 480.25, -0.1, 0.02, 0.001, 0.0005, -0.003};
    struct Case {
        char const* label;
        std::vector<unsigned char> user_data;
        bool written;
        // Refusal is logged only when the id is this camera's own and the numbers are unusable. A
        // foreign or empty id is passed over without a line.
        bool refused_logged;
    };
    std::vector<double> nan_fx = lens;
    nan_fx[0] = std::nan("");
    std::vector<double> negative_fy = lens;
    negative_fy[1] = -5.0;
    std::vector<unsigned char> zero_first = userData("MV0001", lens);
    zero_first[0] = 0;
    Case const cases[] = {
        {"own id", userData("MV0001", lens), true, false},
        {"foreign id", userData("MV0002", lens), false, false},
        {"zero first byte", zero_first, false, false},
        {"focal length not a number", userData("MV0001", nan_fx), false, true},
        {"negative focal length", userData("MV0001", negative_fy), false, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        mvsdk::sim::reset();
        testkit::clearLogLines();
        // Rewritten for each case, so a successful write cannot leak into the next one. The name
        // is the fixture's robot type RB-01*Z without its dash.
        std::string const path = writeInstall("RB01*Z");
        std::string const before = readFile(path);
        mvsdk::sim::Camera cam = usbCamera();
        cam.user_data = c.user_data;
        mvsdk::sim::addCamera(cam);
        make(mindVision(3));
        if (c.written) {
            // Both groups carry location 3, and both must be updated: the write goes to each
            // matching group and does not stop at the first.
            for (char const* group : {"camera0", "topcamera"}) {
                SCOPED_TRACE(group);
                EXPECT_DOUBLE_EQ(iniValue(path, group, "fx"), lens[0]);
                EXPECT_DOUBLE_EQ(iniValue(path, group, "cy"), lens[3]);
                EXPECT_DOUBLE_EQ(iniValue(path, group, "k5"), lens[8]);
            }
            EXPECT_EQ(iniValue(path, "camera1", "fx"), 2);  // another location
            EXPECT_EQ(iniValue(path, "Camera9", "fx"), 9);  // "camera" only in upper case
            EXPECT_EQ(iniValue(path, "camera2", "fx"), 7);  // no location
        } else {
            // Compares the whole text, so even a rewrite that kept the values but changed the
            // layout would fail.
            EXPECT_EQ(readFile(path), before);
        }
        EXPECT_EQ(logCount("embedded intrinsics refused"), c.refused_logged ? 1 : 0);
        // The temporary file beside the target must be gone whether the values were written or
        // refused.
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(path + ".intrinsics.tmp")));
        camera_.reset();
    }
}

TEST_F(MindVision, InstallFileIsNamedByTheRobotType) {
    std::vector<double> const lens = {700, 701, 640, 480, 0, 0, 0, 0, 0};
    struct Case {
        char const* label;
        char const* robot_type;
        char const* file_type;  // type text of the file that must change; nullptr: none
    };
    Case const cases[] = {
        {"MW5827TB prefix writes nothing", "MW5827TB-A", nullptr},
        {"seven characters of it write", "MW5827T-X", "MW5827TX"},
        {"dash removed, star kept", "A-B*C", "AB*C"},
        {"a path in the type writes nothing", "../etc", nullptr},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        mvsdk::sim::reset();
        // Must precede make(), since the file name is derived from the robot type while the camera
        // is constructed.
        setRobotType(c.robot_type);
        // For the MW5827TB case this creates the very file the type would lead to, MW5827TBA, so
        // an unwanted write would find its target and be noticed.
        std::string const target = c.file_type != nullptr ? writeInstall(c.file_type) : writeInstall("MW5827TBA");
        std::string const before = readFile(target);
        mvsdk::sim::Camera cam = usbCamera();
        cam.user_data = userData("MV0001", lens);
        mvsdk::sim::addCamera(cam);
        make(mindVision(3));
        if (c.file_type != nullptr) {
            EXPECT_EQ(iniValue(target, "camera0", "fx"), 700);
        } else {
            EXPECT_EQ(readFile(target), before);
        }
        camera_.reset();
    }
}

TEST_F(MindVision, MissingCameraIsSoughtWithBackOffAndOneLineEach) {
    MindVisionCamera& cam = make(mindVision());
    // Construction already searched once, so the later counts are taken relative to these two.
    std::size_t const initsAtStart = mvsdk::sim::calls("CameraInit").size();
    std::size_t const listsAtStart = mvsdk::sim::calls("CameraEnumerateDevice").size();
    testkit::clearLogLines();
    testing::internal::CaptureStdout();
    // 12 s of frame ticks every 100 ms without a camera.
    for (int i = 0; i < 120; ++i) {
        // Each pass is one frame tick, and time moves only through now_ms_, so the twelve seconds
        // pass without waiting.
        unsigned long stamp = 0;
        EXPECT_TRUE(cam.GetImage(stamp).empty());
        now_ms_ += 100;
    }
    std::string const console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(console, "") << "nothing on standard output while the camera is missing";
    EXPECT_EQ(mvsdk::sim::calls("CameraInit").size(), initsAtStart) << "no open without a device";
    std::size_t const lists = mvsdk::sim::calls("CameraEnumerateDevice").size() - listsAtStart;
    // Attempts at 0, 0.1, 0.3, 0.7, 1.5, 3.1, 6.3 and 11.3 s: 100 ms doubling to 5 s.
    EXPECT_EQ(lists, 8u);
    // Eight attempts share one line: it marks the start of the outage, and the matching end line
    // appears only once the camera is back.
    EXPECT_EQ(logCount("相机掉线，尝试重连"), 1);
    EXPECT_EQ(logCount("尝试重连结束"), 0);

    // The camera comes: it is opened at the next attempt, after at most the longest back-off.
    mvsdk::sim::addCamera(usbCamera());
    mvsdk::sim::setStandingFrame(mvsdk::sim::Frame());
    int frames = 0;
    // The clock stands at 12.0 s and the next attempt is due at 11.3 + 5 = 16.3 s, the 44th tick
    // here. Sixty ticks leave room for it, and the loop ends at the first frame.
    for (int i = 0; i < 60 && frames == 0; ++i) {
        unsigned long stamp = 0;
        frames += !cam.GetImage(stamp).empty();
        now_ms_ += 100;
    }
    EXPECT_EQ(frames, 1);
    EXPECT_TRUE(cam.isOpen());
    EXPECT_EQ(logCount("尝试重连结束"), 1);
    EXPECT_EQ(logCount("相机掉线，尝试重连"), 1);
}

TEST_F(MindVision, ReconnectsWhileTasksOpenAndCloseFromAnotherThread) {
    mvsdk::sim::addCamera(usbCamera());
    mvsdk::sim::setStandingFrame(mvsdk::sim::Frame());
    MindVisionCamera& cam = make(mindVision());
    constexpr int kRounds = 200;
    // Written by this thread and read by the other, so it has to be atomic.
    std::atomic<bool> done{false};
    std::thread tasks([&] {
        while (!done.load()) {
            cam.Open();
            cam.SetExposureAndGain(10, 4);
            cam.Close();
        }
    });
    int frames = 0;
    for (int i = 0; i < kRounds; ++i) {
        // Breaks the link before every read, so each GetImage has to release and reopen the camera
        // while the other thread may be inside Open or Close. The clock stands still here, so a
        // reconnection that waited for a back-off would fail the counts below.
        mvsdk::sim::dropConnection(0);
        unsigned long stamp = 0;
        frames += !cam.GetImage(stamp).empty();
    }
    done = true;
    // The other thread must have ended before the counters are compared, or its calls could still
    // change them.
    tasks.join();
    // No SDK call ever used a released handle, every frame buffer went back, one camera is held.
    EXPECT_EQ(mvsdk::sim::badHandleCalls(), 0);
    EXPECT_EQ(mvsdk::sim::outstandingBuffers(), 0);
    EXPECT_EQ(mvsdk::sim::openHandles(), 1);
    // Every round released the camera once and found it again (the log keeps only the newest lines).
    EXPECT_EQ(mvsdk::sim::calls("CameraUnInit").size(), static_cast<std::size_t>(kRounds));
    // One more than the rounds, for the opening during construction. Initialisations minus
    // releases leaves the single handle checked above.
    EXPECT_EQ(mvsdk::sim::calls("CameraInit").size(), static_cast<std::size_t>(kRounds) + 1);
    // The number of frames depends on whether the other thread had the stream open at each read,
    // so it is printed and not checked.
    std::cout << "frames read during reconnection rounds: " << frames << " of " << kRounds << std::endl;
}

}  // namespace
