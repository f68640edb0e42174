// The USB camera driver on the simulated USB cameras with a stepped clock: exception codes and levels,
// pictures, automatic exposure, exposure requests, the frame-gap report, reconnection after the device
// went away, and the camera id written into the camera and the configuration file.
#include <gtest/gtest.h>

#include <QSettings>

#include <opencv2/core.hpp>

#include <filesystem>
#include <fstream>

#include "cyusb/cyusb.h"
#include "driver_fixture.h"
#include "kit/test_paths.h"
#include "kit/usb_camera_sim.h"
#include "yqCamera/usbCamera.h"
#include "yqCommon/config/RobotConfig.h"

namespace {

using Step = testkit::UsbCameraSim::Step;

// Puts the simulated bus sim_ behind cyusb for each test and builds drivers whose clock moves only
// when a test adds to now_. A test adds a camera, scripts the outcome of its transfers, calls the
// driver, then compares the reported (code, level) pairs and the log with exact expectations.
class CameraUsbNetUsbCamera : public usbnettest::DriverFixture {
protected:
    void SetUp() override {
        DriverFixture::SetUp();
        // This must come before any make(), because the driver already tries to open its camera in
        // its constructor.
        cyusb::setBackend(&sim_);
    }
    void TearDown() override {
        // The backend is a bare pointer to sim_, which dies with the fixture, so it is taken back
        // here. Drivers are locals of the test bodies and are gone by now.
        cyusb::setBackend(nullptr);
        DriverFixture::TearDown();
    }

    // The location selects the exception code (0 gives 68). The id is text that the driver has to
    // read as a number, and the exposure of 60 is the start value the exposure tests calculate
    // from.
    camera::CameraParams record(int location = 0, std::string const& id = "10") const {
        camera::CameraParams p;
        p.device_params.camera_type = 0;
        p.device_params.location = location;
        p.device_params.id = id;
        p.exp_set = 60;
        return p;
    }
    // The wall time is fixed so that a picture's stamp can be compared exactly, while time-outs
    // and waits run on the stepped clock. The parameter directory is temporary, so id changes
    // touch no real configuration.
    std::unique_ptr<usbCamera> make(camera::CameraParams const& p) {
        UsbCameraSources s;
        s.steadyMs = clock();
        s.wallMs = [] { return std::uint64_t{1700000000123}; };
        s.params_dir = dir_.path();
        return std::make_unique<usbCamera>(p, s);
    }

    testkit::UsbCameraSim sim_;
    testkit::TempDir dir_;
};

// The report is repeated on failed reads, not given once: the expected list ends with two level 1
// entries. A failed read also leaves the caller's stamp at its old value, here 7.
TEST_F(CameraUsbNetUsbCamera, CameraNotOpenedReportsLevelOneUnderItsLocationCode) {
    struct Case {
        char const* label;
        int location;
        int code;
    };
    // The codes are not consecutive (69 is followed by 72), so each location is listed instead of
    // being calculated.
    Case const cases[] = {{"location 0", 0, 68}, {"location 1", 1, 69}, {"location 2", 2, 72}, {"location 3", 3, 73}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // The whole exception list is compared below, so entries of the previous case must be
        // gone.
        camtest::resetPeers();
        auto driver = make(record(c.location, "10"));  // no camera attached
        EXPECT_FALSE(driver->initialized());
        driver->Open();
        unsigned long stamp = 7;
        EXPECT_TRUE(driver->GetImage(stamp).empty());
        EXPECT_TRUE(driver->GetImage(stamp).empty());
        EXPECT_EQ(stamp, 7u);
        EXPECT_EQ(exceptions(), (std::vector<std::pair<int, int>>{{c.code, 0}, {c.code, 1}, {c.code, 1}}));
    }
}

// A camera with id 10 is attached, so the failure can come only from the text "ten". The use count
// of 0 shows that the refused id leaves no use of the library behind.
TEST_F(CameraUsbNetUsbCamera, IdThatIsNoNumberFailsLikeAMissingCamera) {
    sim_.addCamera(10);
    auto driver = make(record(0, "ten"));
    EXPECT_FALSE(driver->initialized());
    EXPECT_EQ(sim_.uses(), 0);
}

TEST_F(CameraUsbNetUsbCamera, OpeningAtConstructionLeavesTheLedOffAndWritesTheExposure) {
    int const cam = sim_.addCamera(10);
    auto p = record();
    p.exp_set = 123;
    p.open_light = true;
    auto driver = make(p);
    ASSERT_TRUE(driver->initialized());
    // open_light is set, yet the constructor keeps the LED dark; the light follows Open and Close.
    EXPECT_FALSE(sim_.led(cam));
    EXPECT_EQ(sim_.registers(cam).at(0x3012), 123);
    EXPECT_EQ(driver->exposure(), 123);
    driver->Open();
    EXPECT_TRUE(sim_.led(cam));
    driver->Close();
    EXPECT_FALSE(sim_.led(cam));
    // Destruction must also stop the transmission and give back the library use, which Close is
    // not asked to show here.
    driver.reset();
    EXPECT_FALSE(sim_.transmitting(cam));
    EXPECT_EQ(sim_.uses(), 0);
}

TEST_F(CameraUsbNetUsbCamera, PictureIsGreyOfTheConfiguredSizeAndStamped) {
    int const cam = sim_.addCamera(10);
    sim_.setFill(cam, 90);
    // The one scripted frame is meant for the read after Open; the earlier GetImage must not
    // consume it.
    sim_.script(cam, {Step::Frame});
    auto driver = make(record());
    unsigned long stamp = 0;
    EXPECT_TRUE(driver->GetImage(stamp).empty());  // before Open: nothing read, nothing reported
    EXPECT_EQ(stamp, 0u);
    EXPECT_TRUE(exceptions().empty());
    driver->Open();
    cv::Mat picture = driver->GetImage(stamp);
    driver.reset();  // the picture owns its pixels
    ASSERT_FALSE(picture.empty());
    EXPECT_EQ(picture.rows, 960);
    EXPECT_EQ(picture.cols, 1280);
    EXPECT_EQ(picture.type(), CV_8UC1);
    EXPECT_NEAR(picture.at<unsigned char>(480, 640), 90, 1);  // the Bayer weights round
    EXPECT_EQ(stamp, 1700000000123u);
}

TEST_F(CameraUsbNetUsbCamera, FrameGapRaisesLevelTwoAndTheNextFrameClearsIt) {
    int const cam = sim_.addCamera(10);
    auto driver = make(record());
    driver->Open();
    // Drops whatever was reported up to here, so the lists below hold only what the reads cause.
    camtest::resetPeers();
    sim_.script(cam, {Step::BadEndMarker, Step::BadEndMarker, Step::Frame});
    unsigned long stamp = 0;
    now_ += 400;
    EXPECT_TRUE(driver->GetImage(stamp).empty());
    EXPECT_TRUE(exceptions().empty());  // within 500 ms of Open
    // Now 600 ms have passed since Open without a good frame, which is over the 500 ms limit. The
    // good frame that follows clears the report with level 0 at the same clock time.
    now_ += 200;
    EXPECT_TRUE(driver->GetImage(stamp).empty());
    EXPECT_EQ(exceptions(), (std::vector<std::pair<int, int>>{{68, 2}}));
    EXPECT_FALSE(driver->GetImage(stamp).empty());
    EXPECT_EQ(exceptions(), (std::vector<std::pair<int, int>>{{68, 2}, {68, 0}}));
}

// The step is half the distance between target and mean: for mean 70, 60 + (80 - 70) / 2 = 65. For
// mean 200 it would be 60 - 60 = 0, which is held at 10, and a distance of 3 causes no step.
TEST_F(CameraUsbNetUsbCamera, AutomaticExposureStepsHalfWayToTheTarget) {
    struct Case {
        char const* label;
        int mean;
        int exposure;  // after the step, from 60 aiming at 80
    };
    Case const cases[] = {{"mean 70", 70, 65},
                          {"mean 77 is close enough", 77, 60},
                          {"mean 200 stops at 10", 200, 10},
                          {"mean 0 stops at 100", 0, 100}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        testkit::UsbCameraSim sim;
        // A new simulator and driver per case make every case start from exposure 60.
        cyusb::setBackend(&sim);
        int const cam = sim.addCamera(10);
        sim.setIdle(cam, Step::Frame);
        auto driver = make(record());
        driver->Open();
        // The fraction of the target is cut off, not rounded: 80.9 becomes 80.
        driver->SetAutoExposure(80.9);
        EXPECT_EQ(driver->targetScore(), 80);
        // The exposure written during opening would otherwise be counted as a step below.
        sim.clearRequests(cam);
        // The brightness is measured on this image, not on the frame the simulator delivers, so it
        // has to be set before GetImage.
        driver->SetDistortedImage(cv::Mat(960, 1280, CV_8UC1, cv::Scalar(c.mean)));
        unsigned long stamp = 0;
        driver->GetImage(stamp);
        EXPECT_EQ(driver->exposure(), c.exposure);
        int writes = 0;
        for (auto const& r : sim.requests(cam)) writes += r.request == 9 && r.value == 0x3012;
        // An unchanged exposure must not be sent to the sensor again.
        EXPECT_EQ(writes, c.exposure == 60 ? 0 : 1);
        driver.reset();
    }
    // The last case's simulator no longer exists, so the backend must not keep pointing at it.
    cyusb::setBackend(&sim_);
}

TEST_F(CameraUsbNetUsbCamera, OneExposureStepPerSixPictures) {
    int const cam = sim_.addCamera(10);
    sim_.setIdle(cam, Step::Frame);
    auto driver = make(record());
    driver->Open();
    driver->SetAutoExposure(80);
    unsigned long stamp = 0;
    std::vector<int> exposures;
    for (int i = 0; i < 13; ++i) {
        // The mean stays at 70 whatever the exposure, so each step adds the same 5.
        driver->SetDistortedImage(cv::Mat(8, 8, CV_8UC1, cv::Scalar(70)));
        driver->GetImage(stamp);
        exposures.push_back(driver->exposure());
    }
    // Steps on the 1st, 7th and 13th picture: 60 -> 65 -> 70 -> 75.
    std::vector<int> const expected = {65, 65, 65, 65, 65, 65, 70, 70, 70, 70, 70, 70, 75};
    EXPECT_EQ(exposures, expected);
    // Close forgets automatic exposure; after SetAutoExposure the first picture steps at once, then every
    // sixth.
    driver->Close();
    EXPECT_FALSE(driver->autoExposure());
    driver->Open();
    driver->SetAutoExposure(80);
    exposures.clear();
    for (int i = 0; i < 7; ++i) {
        // The mean is now 10 above the target, so steps are -5. The first result of 70 comes from
        // 75, which shows that Close forgets the mode but keeps the exposure reached.
        driver->SetDistortedImage(cv::Mat(8, 8, CV_8UC1, cv::Scalar(90)));
        driver->GetImage(stamp);
        exposures.push_back(driver->exposure());
    }
    EXPECT_EQ(exposures, (std::vector<int>{70, 70, 70, 70, 70, 70, 65}));
}

TEST_F(CameraUsbNetUsbCamera, TaskWithoutTargetKeepsAimingAt80) {
    int const cam = sim_.addCamera(10);
    sim_.setIdle(cam, Step::Frame);
    auto driver = make(record());
    driver->Open();
    // A negative target means none was given: automatic exposure is still switched on, and the
    // target stays 80.
    driver->SetAutoExposure(-1.0);
    EXPECT_EQ(driver->targetScore(), 80);
    EXPECT_TRUE(driver->autoExposure());
    driver->SetDistortedImage(cv::Mat(8, 8, CV_8UC1, cv::Scalar(70)));
    unsigned long stamp = 0;
    driver->GetImage(stamp);
    EXPECT_EQ(driver->exposure(), 65);
}

TEST_F(CameraUsbNetUsbCamera, ExposureRequestsOutsideTheSensorRangeAreRefused) {
    int const cam = sim_.addCamera(10);
    auto driver = make(record());
    driver->SetExposureAndGain(500, 9);
    // 60 is the value written at construction, so the refused 500 never reached the register. The
    // request itself is logged all the same.
    EXPECT_EQ(sim_.registers(cam).at(0x3012), 60);
    EXPECT_EQ(logCount("INVAILD_EXP_PARAM"), 1);
    EXPECT_EQ(logCount("设置曝光: 500"), 1);
    driver->SetExposureAndGain(200, 9);
    EXPECT_EQ(sim_.registers(cam).at(0x3012), 200);
    EXPECT_EQ(driver->exposure(), 60);  // the automatic exposure's own value is not moved
}

TEST_F(CameraUsbNetUsbCamera, UnpluggedCameraReconnectsWithBackOff) {
    int const cam = sim_.addCamera(10);
    auto p = record();
    p.open_light = true;
    auto driver = make(p);
    driver->Open();
    camtest::resetPeers();
    // The device vanishes during the next read, which reports level 3 and starts the reconnection.
    sim_.script(cam, {Step::Gone});
    unsigned long stamp = 0;
    EXPECT_TRUE(driver->GetImage(stamp).empty());
    EXPECT_TRUE(driver->reconnecting());
    EXPECT_EQ(exceptions(), (std::vector<std::pair<int, int>>{{68, 3}}));

    // Before the first back-off nothing is tried; then one attempt per call once its wait has passed.
    EXPECT_TRUE(driver->GetImage(stamp).empty());
    EXPECT_EQ(logCount("尝试重连相机中"), 0);
    now_ += 100;
    driver->GetImage(stamp);
    EXPECT_EQ(logCount("尝试重连相机中"), 1);
    // Only 100 of the 200 ms of the second wait have passed, so the attempt count stays at 1.
    now_ += 100;
    driver->GetImage(stamp);  // the second wait is 200 ms
    EXPECT_EQ(logCount("尝试重连相机中"), 1);

    sim_.plugIn(cam);
    sim_.setFill(cam, 40);
    sim_.setIdle(cam, Step::Frame);
    // This completes the second wait. The call that reconnects returns no picture; the next one
    // reads the first frame.
    now_ += 100;
    EXPECT_TRUE(driver->GetImage(stamp).empty());
    EXPECT_FALSE(driver->reconnecting());
    EXPECT_EQ(exceptions(), (std::vector<std::pair<int, int>>{{68, 3}, {68, 0}}));
    EXPECT_TRUE(sim_.led(cam));  // open_light restored on the new device
    EXPECT_EQ(sim_.registers(cam).at(0x3012), 60);
    cv::Mat const picture = driver->GetImage(stamp);
    ASSERT_FALSE(picture.empty());
    EXPECT_NEAR(picture.at<unsigned char>(100, 100), 40, 1);
    // One use, not two: the use held for the vanished device was given back.
    EXPECT_EQ(sim_.uses(), 1);
}

TEST_F(CameraUsbNetUsbCamera, ReconnectionGivesUpAfterItsAttemptsUntilTheNextOpen) {
    int const cam = sim_.addCamera(10);
    auto driver = make(record());
    driver->Open();
    sim_.script(cam, {Step::Gone});
    unsigned long stamp = 0;
    driver->GetImage(stamp);
    // Each round moves the clock by the longest wait, so an attempt is due on every call. The
    // count can then stop only because the attempts are used up.
    for (int i = 0; i < 200; ++i) {
        now_ += usbCamera::kLongestBackoffMs;
        driver->GetImage(stamp);
    }
    EXPECT_EQ(logCount("尝试重连相机中"), usbCamera::kReconnectTries);
    EXPECT_EQ(sim_.uses(), 0);
    driver->Close();
    // A new Open allows attempts again, and the next due GetImage makes exactly one more.
    driver->Open();
    now_ += usbCamera::kLongestBackoffMs;
    driver->GetImage(stamp);
    EXPECT_EQ(logCount("尝试重连相机中"), usbCamera::kReconnectTries + 1);
}

// Adds the "Base" configuration, whose robot_type names the file: TESTBOT leads to
// config_TESTBOT.ini in the driver's parameter directory.
class CameraUsbNetUsbCameraId : public CameraUsbNetUsbCamera {
protected:
    void SetUp() override {
        CameraUsbNetUsbCamera::SetUp();
        stRobotConfig base;
        base.robot_type = "TESTBOT";
        common::ConfigReader::instance().setConfigByCode(QStringLiteral("Base"), base);
    }
    void TearDown() override {
        // The reader is one instance for the whole program, so an entry left here would reach
        // later tests.
        common::ConfigReader::instance().removeConfigByCode(QStringLiteral("Base"));
        CameraUsbNetUsbCamera::TearDown();
    }
    // The Robot group also has location 0, so a search by location alone could change the wrong
    // id.
    std::string writeConfig() {
        std::string const path = dir_.file("config_TESTBOT.ini");
        std::ofstream out(path);
        out << "[camera0]\nlocation=0\nid=10\n[camera1]\nlocation=1\nid=11\n[Robot]\nlocation=0\nid=3\n";
        return path;
    }
    static QString idIn(std::string const& path, char const* group) {
        QSettings ini(QString::fromStdString(path), QSettings::IniFormat);
        return ini.value(QString(group) + "/id").toString();
    }
};

TEST_F(CameraUsbNetUsbCameraId, NewIdGoesIntoTheCameraAndItsConfigurationGroup) {
    int const cam = sim_.addCamera(10);
    std::string const path = writeConfig();
    auto driver = make(record(0, "10"));
    driver->Open();
    driver->ChangeCameraId(44);
    EXPECT_EQ(sim_.storedId(cam), 44);
    EXPECT_EQ(idIn(path, "camera0"), "44");
    EXPECT_EQ(idIn(path, "camera1"), "11");
    EXPECT_EQ(idIn(path, "Robot"), "3");
    // Changing the id ends with the driver closed; a caller has to open it again.
    EXPECT_FALSE(driver->opened());
    EXPECT_EQ(logCount("相机id修改成功."), 1);
}

TEST_F(CameraUsbNetUsbCameraId, RefusedOrFailedChangesSayNotSuccess) {
    struct Case {
        char const* label;
        int id;
        bool withFile;
        char const* robotType;
        // Whether the camera takes the new id although the change as a whole fails. The camera is
        // written before the file, so file problems leave the camera with the new id and the file
        // with 10.
        bool cameraChanged;
    };
    Case const cases[] = {
        {"id 300 does not fit the id memory", 300, true, "TESTBOT", false}, {"negative id", -1, true, "TESTBOT", false},
        {"configuration file missing", 45, false, "TESTBOT", true},         {"robot type unknown", 46, true, "", true},
        {"robot type with a path", 47, true, "../TESTBOT", true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        testkit::clearLogLines();
        // A file left by the previous case would spoil the case that needs it missing.
        std::filesystem::remove(dir_.file("config_TESTBOT.ini"));
        std::string const path = c.withFile ? writeConfig() : std::string();
        stRobotConfig base;
        base.robot_type = c.robotType;
        common::ConfigReader::instance().setConfigByCode(QStringLiteral("Base"), base);
        testkit::UsbCameraSim sim;
        cyusb::setBackend(&sim);
        int const cam = sim.addCamera(10);
        auto driver = make(record(0, "10"));
        driver->ChangeCameraId(c.id);
        EXPECT_EQ(sim.storedId(cam), c.cameraChanged ? c.id : 10);
        if (c.withFile) {
            EXPECT_EQ(idIn(path, "camera0"), "10");
        }
        EXPECT_EQ(logCount("相机id修改成功."), 0);
        EXPECT_GE(logCount("相机id修改失败"), 1);
        driver.reset();
    }
    cyusb::setBackend(&sim_);
}

}  // namespace
