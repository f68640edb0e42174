// Camera calibrations in the delivered module: the real libyqCalibration.so loaded through the framework's
// loader in a test program that links none of its procedures (the module factory keeps the first class
// registered under a name, so a program linking them would run its own copies), tasks sent on "task" as
// the task road sends them, the module's own worker ticking on its 10 ms timer and the wall clock. The
// camera procedures take their frames from the real camera module over the kit's scripted camera; the
// tag detections come from the kit's detector stand-in or are published on "qr_detect".

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <opencv2/imgcodecs.hpp>

#include <QCoreApplication>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <thread>

#include "algo/foundation/utils.h"
#include "build_paths.h"
#include "camera_calib_fixture.h"
#include "intrinsics_boards.h"
#include "kit/calib_rig.h"
#include "kit/floor_code_camera.h"
#include "kit/floor_code_detector.h"
#include "kit/scripted_camera.h"
#include "kit/test_wait.h"
#include "yqCommon/DataRoot.h"
#include "yqCommon/IniKeyEditor.h"
#include "yqCommon/QRDetectorResult.h"
#include "yqCommon/time_utils.h"

namespace calibtest {
namespace {

constexpr double kDeliveredPi = 3.141592653589793;
constexpr double kDeliveredDeg = kDeliveredPi / 180.0;

// The fixture: the camera fixture's files and records, the module loaded and initialised, and a task
// helper that publishes whatever feed() sends until the task is answered (two minutes at most).
class DeliveredCameraModule : public CameraCalibFixture {
protected:
    void TearDown() override {
        for (char const* name : {"Calibration", "Camera"}) {
            if (!framework::ModuleLoader::contains(name)) continue;
            framework::ModuleLoader::uninitialize(name);
            framework::ModuleLoader::unload(name);
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        kind_.reset();
        CameraCalibFixture::TearDown();
    }
    static void LoadModule(char const* name) {
        ASSERT_EQ(framework::ModuleLoader::load(name, QString(CALIB_LIB_DIR)), 0)
            << framework::ModuleLoader::last_error_string().toStdString();
        ASSERT_EQ(framework::ModuleLoader::initialize(name), 0);
    }
    // Sends the task and calls feed(n) every few milliseconds until an answer comes; the answer's code, or
    // -1 when none came.
    static int RunTask(int command, int sub_command, std::string const& id, std::function<void(int)> const& feed) {
        stTask task;
        task.command = command;
        task.sub_command = sub_command;
        task.task_id = id;
        framework::ModuleImpl::call(YQ_SENDER, "task", task);
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        for (int n = 0; Answers().empty() && std::chrono::steady_clock::now() < deadline; ++n) {
            if (feed) feed(n);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (Answers().empty()) return -1;
        EXPECT_EQ(Answers().size(), 1u);
        EXPECT_EQ(Answers()[0].command, command);
        EXPECT_EQ(Answers()[0].task_id, id);
        return Answers()[0].code;
    }
    // The camera of the location as the real camera module drives it: the kit's scripted driver hands
    // out frame(), the record is the renderer camera's, and the camera module is loaded. The installation
    // file is written first (the camera module reads its log root from it).
    void UseScriptedCamera(int location, testkit::TagCamera const& cam, std::function<cv::Mat()> frame,
                           int exp_set = 100) {
        if (!kind_) kind_ = std::make_unique<testkit::ScriptedCameraKind>();
        ASSERT_TRUE(kind_->registered());
        testkit::ScriptedCameras::reset();
        testkit::CameraScript script;
        script.frame = [frame](int) { return frame(); };
        testkit::ScriptedCameras::setScript(location, script);
        SetCameras({ScriptedCameraRecord(location, cam, exp_set)});
        ASSERT_NO_FATAL_FAILURE(LoadModule("Camera"));
    }
    std::string CameraModuleSection() const { return "[CameraModule]\nlog_root=" + root_ + "camera_log\n"; }
    double InstallValue(std::string const& group, std::string const& key) {
        common::IniKeyEditor editor;
        EXPECT_TRUE(editor.load(install_path_));
        return QString::fromStdString(editor.value(group, key)).toDouble();
    }

    std::unique_ptr<testkit::ScriptedCameraKind> kind_;
};

class ClarityCheck : public DeliveredCameraModule {};
class TopCameraExtrinsics : public DeliveredCameraModule {};
class TagLineCalibration : public DeliveredCameraModule {};

// 1814 on the ring rendered by the scripted driver with brightness following the exposure the camera
// module last set. min_clarity sits between the deviations of the sharp ring (64.1) and the blurred one
// (52.4) at the brightness the exposure search ends at.
TEST_F(ClarityCheck, SharpRingPassesBlurredRingFailsInTheDeliveredModule) {
    struct Case {
        char const* label;
        double blur;
        int code;
        int level;
        char const* line;  // the verdict's log line
    };
    Case const cases[] = {
        {"sharp ring passes", 0.6, 0, common::info, "检测通过."},
        {"blurred ring fails", 1.5, 999, common::error, "检测不通过，任务失败!!!"},
    };
    testkit::TagCamera cam;
    cam.width = 480;
    cam.height = 480;
    cam.fx = cam.fy = 500;
    cam.cx = cam.cy = 240;
    testkit::RingTarget ring;
    ring.centre = {240.0, 240.0};
    ring.outer = 150.0;
    ring.inner = 110.0;
    ring.pattern = 1.25;
    ring.cell = 3.0;
    WriteFile(root_ + "config_clarity.ini", "[ClarityCheck]\nmin_clarity=58\n");
    common::ConfigReader::instance().addConfFile(QStringLiteral("config_clarity.ini"));
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        ResetProbe();
        testkit::clearLogLines();
        double const blur = c.blur;
        auto frame = FramesFollowingExposure(0, [blur, cam, ring](double brightness) {
            testkit::TagRenderer renderer(cam);
            testkit::TagRenderOptions options;
            options.background = 200;
            options.blur_sigma = blur;
            options.brightness = brightness;
            return renderer.renderRings({ring}, options);
        });
        WriteFile(install_path_, "[Robot]\nrobot_type=AB-12\n[camera0]\nlocation=0\n" + CameraModuleSection());
        ASSERT_NO_FATAL_FAILURE(UseScriptedCamera(0, cam, frame));
        ASSERT_NO_FATAL_FAILURE(LoadModule("Calibration"));
        EXPECT_EQ(RunTask(1814, 0, c.label, {}), c.code);
        EXPECT_TRUE(Logged(c.level, c.line)) << "the verdict, not a time-out, ended the check";
        EXPECT_GE(testkit::ScriptedCameras::count(0, "Open"), 1);
        EXPECT_GE(testkit::ScriptedCameras::count(0, "SetExposureAndGain"), 2)
            << "the exposure search reached the driver";
        EXPECT_EQ(testkit::ScriptedCameras::lastArgs(0, "SetExposureAndGain").rfind("100 ", 0), 0u)
            << "the configured exposure is back: " << testkit::ScriptedCameras::lastArgs(0, "SetExposureAndGain");
        framework::ModuleLoader::uninitialize("Calibration");
        framework::ModuleLoader::unload("Calibration");
        framework::ModuleLoader::uninitialize("Camera");
        framework::ModuleLoader::unload("Camera");
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

std::string DeliveredCameraGroup(char const* name, int location, testkit::TagCamera const& cam, double yaw) {
    std::ostringstream s;
    s.precision(17);
    s << "[" << name << "]\nlocation=" << location << "\nfx=" << cam.fx << "\nfy=" << cam.fy << "\ncx=" << cam.cx
      << "\ncy=" << cam.cy << "\nk1=0\nk2=0\nk3=0\nk4=0\nk5=0\ncamera_x=0.1\ncamera_y=0\ncamera_z=1\ncamera_yaw=" << yaw
      << "\ncamera_pitch=0\ncamera_roll=0\n";
    return s.str();
}

// 1812: the 9 x 12 board of 30 mm turned 3 degrees about the viewing axis and tilted, 0.6 m in front of
// the top camera (location 3); the attitude lands in the camera group within 0.2 degrees.
TEST_F(TopCameraExtrinsics, AttitudeFromARenderedBoardInTheDeliveredModule) {
    testkit::TagCamera const cam = TopViewCamera();
    WriteFile(install_path_,
              "[Robot]\nrobot_type=AB-12\n" + DeliveredCameraGroup("top_camera", 3, cam, 0.0) + CameraModuleSection());
    auto rz = [](double a) { return cv::Matx33d(std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1); };
    auto rx = [](double a) { return cv::Matx33d(1, 0, 0, 0, std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a)); };
    cv::Matx33d const R = rz(3 * kDeliveredDeg) * rx(1.5 * kDeliveredDeg);
    testkit::BoardPlacement board;
    board.cols = 11;
    board.rows = 8;
    board.square = 0.03;
    board.R = R;
    board.t = cv::Vec3d(0.0, 0.0, 0.6);
    testkit::TagRenderer renderer(cam);
    testkit::TagRenderOptions options;
    options.background = 150;
    cv::Mat const image = renderer.renderBoard(board, options);
    ASSERT_NO_FATAL_FAILURE(UseScriptedCamera(
        3, cam, [image] { return image.clone(); }, 120));
    ASSERT_NO_FATAL_FAILURE(LoadModule("Calibration"));
    int const code = RunTask(1812, 3, "attitude", {});
    ASSERT_EQ(code, 0);
    // Opened at exposure 10 and gain 1 for the board, handed back with the record's exposure.
    EXPECT_GE(testkit::ScriptedCameras::count(3, "Open"), 1);
    EXPECT_EQ(testkit::ScriptedCameras::lastArgs(3, "SetExposureAndGain").rfind("120 ", 0), 0u)
        << testkit::ScriptedCameras::lastArgs(3, "SetExposureAndGain");
    // The attitude view's board frame: x down the corner rows (the renderer's y), y against a row.
    cv::Matx33d const C = rz(-kDeliveredPi / 2) * R.t();
    double const roll = std::atan2(C(2, 1), C(2, 2));
    double const pitch = std::atan2(-C(2, 0), std::hypot(C(2, 1), C(2, 2)));
    double const yaw = std::atan2(C(1, 0), C(0, 0)) + kDeliveredPi;
    double const yaw_error = std::remainder(InstallValue("top_camera", "camera_yaw") - yaw, 2 * kDeliveredPi);
    PrintBesideTruth(
        "1812 in the delivered module",
        {{"yaw", (yaw + yaw_error) / kDeliveredDeg, yaw / kDeliveredDeg, "deg"},
         {"pitch", InstallValue("top_camera", "camera_pitch") / kDeliveredDeg, pitch / kDeliveredDeg, "deg"},
         {"roll", InstallValue("top_camera", "camera_roll") / kDeliveredDeg, roll / kDeliveredDeg, "deg"}});
    EXPECT_NEAR(std::remainder(InstallValue("top_camera", "camera_yaw") - yaw, 2 * kDeliveredPi), 0.0,
                0.2 * kDeliveredDeg);
    EXPECT_NEAR(InstallValue("top_camera", "camera_pitch"), pitch, 0.2 * kDeliveredDeg);
    EXPECT_NEAR(InstallValue("top_camera", "camera_roll"), roll, 0.2 * kDeliveredDeg);
}

// 1820: one sticker seen by the camera of location 0 mounted at yaw pi/2 and level, template offset 0:
// the principal point moves onto the sticker, within 1 px. The procedure takes the frames the camera
// module publishes for that camera and leaves the camera as it found it.
TEST_F(TopCameraExtrinsics, StickerCorrectionInTheDeliveredModule) {
    testkit::TagCamera const cam = TopViewCamera();
    std::string const template_path = root_ + "template.ini";
    WriteFile(template_path, "height=1\ntdx=0\ntdy=0\n");
    WriteFile(root_ + "config_top.ini", "[TopCameraExtrinsics]\ntemplate_path=" + template_path + "\n");
    common::ConfigReader::instance().addConfFile(QStringLiteral("config_top.ini"));
    WriteFile(install_path_, "[Robot]\nrobot_type=AB-12\n" + DeliveredCameraGroup("camera0", 0, cam, kDeliveredPi / 2) +
                                 CameraModuleSection());
    testkit::TagRenderer renderer(cam);
    testkit::SpotPlacement spot;
    spot.centre = {820.4, 280.4};
    testkit::TagRenderOptions options;
    options.background = 60;
    cv::Mat const image = renderer.renderSpots({spot}, options);
    ASSERT_NO_FATAL_FAILURE(UseScriptedCamera(0, cam, [image] { return image.clone(); }));
    ASSERT_NO_FATAL_FAILURE(LoadModule("Calibration"));
    int const code = RunTask(1820, stTask::kNoCommand, "sticker", {});
    ASSERT_EQ(code, 0);
    EXPECT_GE(testkit::ScriptedCameras::count(0, "GetImage"), 1);
    EXPECT_EQ(testkit::ScriptedCameras::count(0, "Close"), 0) << "1820 closes no camera it never opened";
    EXPECT_EQ(testkit::ScriptedCameras::count(0, "SetExposureAndGain"), 0) << "nor changes its exposure";
    EXPECT_NEAR(InstallValue("camera0", "cx"), 820.4, 1.0);
    EXPECT_NEAR(InstallValue("camera0", "cy"), 280.4, 1.0);
}

// 1806: detections of both cameras of a true up/down relation with 0.3 mm of noise; the relation lands
// in "CameraUp2Down" within 1 mm and 0.1 degrees and the detectors are off afterwards.
TEST_F(TagLineCalibration, UpDownRelationInTheDeliveredModule) {
    using LinePose = algo::orientedpoint<double, double>;
    testkit::registerFloorCodeDetector();
    testkit::floor_code_detector::setCamera(nullptr);
    ASSERT_EQ(framework::ModuleLoader::load("QrDetector", QString()), 0);
    LinePose const truth(0.04, -0.015, 0.03);
    std::mt19937 rng(11);
    std::normal_distribution<double> noise(0.0, 0.0003);
    auto detection = [](int location, LinePose const& pose) {
        QRDetectorResult r;
        r.source = location;
        r.pose = pose;
        return r;
    };
    ASSERT_NO_FATAL_FAILURE(LoadModule("Calibration"));
    int const code = RunTask(1806, 0, "up-down", [&](int n) {
        LinePose const down(0.0005 * (n % 400), 0.01, 0.02);
        LinePose const up = algo::absoluteSum(LinePose(0.0, 0.0, -1.5707963267948701), algo::absoluteSum(down, truth));
        framework::ModuleImpl::call(YQ_SENDER, "qr_detect",
                                    detection(0, LinePose(up.x + noise(rng), up.y + noise(rng), up.theta)));
        framework::ModuleImpl::call(YQ_SENDER, "qr_detect",
                                    detection(1, LinePose(down.x + noise(rng), down.y + noise(rng), down.theta)));
    });
    ASSERT_EQ(code, 0);
    PrintBesideTruth("1806 in the delivered module", {{"x", InstallValue("CameraUp2Down", "x"), truth.x, "m"},
                                                      {"y", InstallValue("CameraUp2Down", "y"), truth.y, "m"},
                                                      {"theta", InstallValue("CameraUp2Down", "theta") / kDeliveredDeg,
                                                       truth.theta / kDeliveredDeg, "deg"}});
    EXPECT_NEAR(InstallValue("CameraUp2Down", "x"), truth.x, 0.001);
    EXPECT_NEAR(InstallValue("CameraUp2Down", "y"), truth.y, 0.001);
    EXPECT_NEAR(InstallValue("CameraUp2Down", "theta"), truth.theta, 0.1 * kDeliveredDeg);
    EXPECT_TRUE(testkit::waitUntil([] { return !testkit::floor_code_detector::detecting(); }, 10000))
        << "the detectors are off after the run";
}

class TagCameraMount : public DeliveredCameraModule {};

// 801: the rig turns and drives over a floor tag on the module's speed commands while the detector
// stand-in reports the camera's pose in the tag frame from the camera's true mount. The full turn at
// 8 degrees per second takes 45 s of robot time: the rig runs four times faster than the wall clock (40 ms
// of motion every 10 ms), which the module sees as a robot outrunning its command, well inside its
// bounds. Odometry may be late on a loaded machine: its limits are widened in [Calibration].
TEST_F(TagCameraMount, MountFromATurnAndAStraightDriveInTheDeliveredModule) {
    struct Case {
        char const* label;
        int location;
        char const* group;
        testkit::Pose2 mount;
    };
    Case const cases[] = {
        {"down camera at (0.25, -0.10, 2 deg)", 1, "front_camera", {0.25, -0.10, 2 * kDeliveredDeg}},
        {"up camera at yaw 90 deg", 0, "camera0", {-0.12, 0.18, 90 * kDeliveredDeg}},
    };
    WriteFile(root_ + "config_limits.ini", "[Calibration]\nstale_odometry_ms=3000\nstale_fail_ms=30000\n");
    common::ConfigReader::instance().addConfFile(QStringLiteral("config_limits.ini"));
    testkit::registerFloorCodeDetector();
    testkit::floor_code_detector::setCamera(nullptr);
    ASSERT_EQ(framework::ModuleLoader::load("QrDetector", QString()), 0);
    testkit::RegisterCalibRigModule();
    testkit::World world;
    world.addFloorTag(7, {2.04, 1.97, 0.3});
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        ResetProbe();
        testkit::RigConfig rig;
        rig.start = {2.0, 2.0, 0.1};
        testkit::RigBusOptions fast;
        fast.step_s = 0.04;
        testkit::SetBusRig(std::make_shared<testkit::CalibRig>(world, rig), fast);
        ASSERT_EQ(framework::ModuleLoader::load("CalibRig", QString()), 0);
        testkit::FloorCodeCameraConfig config;
        config.view_radius = 0.8;
        config.location = c.location;
        config.mount = c.mount;
        config.position_sigma = 0.001;
        config.angle_sigma = 0.1 * kDeliveredDeg;
        testkit::FloorCodeCamera camera(world, config);
        testkit::floor_code_detector::setCamera(&camera);
        ASSERT_NO_FATAL_FAILURE(LoadModule("Calibration"));
        std::uint64_t stepped = common::get_cur_ts();
        int const code = RunTask(801, c.location, c.label, [&](int) {
            std::uint64_t const now = common::get_cur_ts();
            // A test thread held up for long lets the robot stand rather than jump: at most 100 ms of
            // steps are made up at once, so a turn cannot overshoot by a burst.
            if (now > stepped + 100) stepped = now - 100;
            for (; stepped + 10 <= now; stepped += 10) testkit::StepBusRig(stepped + 10);
            testkit::floor_code_detector::look(testkit::BusRig()->truth(), now);
        });
        EXPECT_EQ(code, 0);
        std::cout << c.label << ": camera_x " << InstallValue(c.group, "camera_x") << ", camera_y "
                  << InstallValue(c.group, "camera_y") << ", camera_yaw "
                  << InstallValue(c.group, "camera_yaw") / kDeliveredDeg << " deg" << std::endl;
        EXPECT_NEAR(InstallValue(c.group, "camera_x"), c.mount.x, 0.005);
        EXPECT_NEAR(InstallValue(c.group, "camera_y"), c.mount.y, 0.005);
        EXPECT_NEAR(InstallValue(c.group, "camera_yaw"), c.mount.theta, 0.3 * kDeliveredDeg);
        EXPECT_TRUE(testkit::waitUntil([] { return !testkit::floor_code_detector::detecting(); }, 10000))
            << "the detector is stopped at the end";
        bool added = false;
        for (auto const& w : WatcherCalls()) added = added || (w.add && w.name == "loc_state");
        EXPECT_TRUE(added) << "loc_state is back on the watcher";
        testkit::floor_code_detector::setCamera(nullptr);
        framework::ModuleLoader::uninitialize("Calibration");
        framework::ModuleLoader::unload("Calibration");
        framework::ModuleLoader::unload("CalibRig");
        testkit::SetBusRig(nullptr, testkit::RigBusOptions());
    }
}

// The remaining calibration tasks through the delivered module, with the real logger (libyqLogger.so of
// bin/lib) in place of the test kit's recorder: each started by its task on "task" and answered on
// "task_result". They assert the answer and what the task wrote, not log lines.
class DeliveredTasksRealLogger : public DeliveredCameraModule {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(DeliveredCameraModule::SetUp());
        framework::ModuleLoader::unload("Logger");
        ASSERT_EQ(framework::ModuleLoader::load("Logger", QString(CALIB_LIB_DIR)), 0)
            << framework::ModuleLoader::last_error_string().toStdString();
    }
    void TearDown() override {
        DeliveredCameraModule::TearDown();
        if (framework::ModuleLoader::contains("Logger")) {
            framework::ModuleLoader::uninitialize("Logger");
            framework::ModuleLoader::unload("Logger");
        }
    }
    static std::string ReadText(std::string const& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

// 1804 (tag offset of the down camera) and 1805 (tape offset with both cameras and the stored up/down
// relation), the detections published on "qr_detect".
TEST_F(DeliveredTasksRealLogger, TagAndTapeOffsets) {
    using LinePose = algo::orientedpoint<double, double>;
    testkit::registerFloorCodeDetector();
    testkit::floor_code_detector::setCamera(nullptr);
    ASSERT_EQ(framework::ModuleLoader::load("QrDetector", QString()), 0);
    auto detection = [](int location, LinePose const& pose, std::string const& text = std::string()) {
        QRDetectorResult r;
        r.source = location;
        r.pose = pose;
        r.qr_info = text;
        return r;
    };
    WriteFile(install_path_, "[Robot]\nrobot_type=AB-12\n[CameraUp2Down]\nx=0.05\ny=0.01\ntheta=0.02\n");
    ASSERT_NO_FATAL_FAILURE(LoadModule("Calibration"));
    LinePose const tag(0.0123, -0.004, 0.01);
    int code = RunTask(1804, 1, "tag-offset", [&](int) {
        framework::ModuleImpl::call(YQ_SENDER, "qr_detect", detection(0, LinePose(9, 9, 9)));
        framework::ModuleImpl::call(YQ_SENDER, "qr_detect", detection(1, tag));
    });
    ASSERT_EQ(code, 0);
    EXPECT_EQ(ReadText(common::dataFolder("calibration_log") + "qr/1/qr_xytheta.txt"),
              "x(m):12.3 y(m):-4 theta(rad):0.01\n");

    ResetProbe();
    LinePose const down_pose(0.003, -0.002, 0.01);
    LinePose const up_pose(0.02, 0.01, kDeliveredPi / 2 + 0.03);
    code = RunTask(1805, 0, "tape-offset", [&](int) {
        framework::ModuleImpl::call(YQ_SENDER, "qr_detect", detection(1, down_pose, "X1001234AB0005678"));
        framework::ModuleImpl::call(YQ_SENDER, "qr_detect", detection(0, up_pose));
    });
    ASSERT_EQ(code, 0);
    // The tape's own offset (1.234 m back, 5.678 m across) on the down pose, the stored relation, then the
    // up camera's folded pose taken off.
    LinePose const tape(down_pose.x - 1.234, down_pose.y + 5.678, down_pose.theta);
    LinePose const inverse(-up_pose.x * std::cos(0.03) - up_pose.y * std::sin(0.03),
                           up_pose.x * std::sin(0.03) - up_pose.y * std::cos(0.03), -0.03);
    LinePose const expected = algo::absoluteSum(algo::absoluteSum(tape, LinePose(0.05, 0.01, 0.02)), inverse);
    std::string const text = ReadText(common::dataFolder("calibration_log") + "qrline/qrline_xytheta.txt");
    double x = 0.0;
    double y = 0.0;
    double theta = 0.0;
    ASSERT_NO_FATAL_FAILURE(ReadLineOffset(text, x, y, theta));
    PrintBesideTruth("1805 in the delivered module", {{"x", x, expected.x * 1000, "mm"},
                                                      {"y", y, expected.y * 1000, "mm"},
                                                      {"theta", theta, expected.theta / kDeliveredDeg, "deg"}});
    EXPECT_NEAR(x, expected.x * 1000, 0.1);
    EXPECT_NEAR(y, expected.y * 1000, 0.1);
    EXPECT_NEAR(theta, expected.theta / kDeliveredDeg, 1e-4);
}

// 1808, the docking depth camera's placeholder: it counts its cycles and fails.
TEST_F(DeliveredTasksRealLogger, DepthCameraPlaceholderFails) {
    ASSERT_NO_FATAL_FAILURE(LoadModule("Calibration"));
    EXPECT_EQ(RunTask(1808, 0, "dcamera", {}), 999);
}

// 1813 on an undistorted render of a board that fills most of the view, and 1809 on a board 0.5 m above
// the up camera mounted at (0.03, -0.02, 0.25 rad), both through the real camera module.
TEST_F(DeliveredTasksRealLogger, DistortionCheckAndChessboardMount) {
    testkit::TagCamera const cam = BoardViewCamera();
    testkit::BoardPlacement flat;
    flat.square = 0.05;
    flat.t = cv::Vec3d(0.0, 0.0, 0.75);
    // The up camera at (x, y, yaw) below a board whose frame is the robot's turned a quarter about z.
    double const x = 0.03;
    double const y = -0.02;
    double const yaw = 0.25;
    auto rz = [](double a) { return cv::Matx33d(std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1); };
    cv::Matx33d const F = rz(kDeliveredPi / 2);
    cv::Matx33d const Rc = F.t() * rz(yaw);
    cv::Vec3d const tc = F.t() * cv::Vec3d(x, y, -0.5);
    testkit::BoardPlacement above;
    above.square = 0.025;
    above.R = Rc.t();
    above.t = -(Rc.t() * tc);
    struct Case {
        char const* label;
        int command;
        testkit::BoardPlacement board;
    };
    for (Case const& c : {Case{"1813", 1813, flat}, Case{"1809", 1809, above}}) {
        SCOPED_TRACE(c.label);
        ResetProbe();
        WriteFile(install_path_,
                  "[Robot]\nrobot_type=AB-12\n[camera0]\nlocation=0\ncamera_x=0\n"
                  "[CameraExtrinsicsByChessboard]\nchessboard_size=0.025\nmax_saved_images=5\n" +
                      CameraModuleSection());
        ASSERT_NO_FATAL_FAILURE(UseScriptedCamera(0, cam, BoardFollowingExposure(0, cam, c.board)));
        ASSERT_NO_FATAL_FAILURE(LoadModule("Calibration"));
        ASSERT_EQ(RunTask(c.command, 0, c.label, {}), 0);
        if (c.command == 1809) {
            PrintBesideTruth(
                "1809 in the delivered module",
                {{"camera_x", InstallValue("camera0", "camera_x"), x, "m"},
                 {"camera_y", InstallValue("camera0", "camera_y"), y, "m"},
                 {"camera_yaw", InstallValue("camera0", "camera_yaw") / kDeliveredDeg, yaw / kDeliveredDeg, "deg"}});
            EXPECT_NEAR(InstallValue("camera0", "camera_x"), x, 0.001);
            EXPECT_NEAR(InstallValue("camera0", "camera_y"), y, 0.001);
            EXPECT_NEAR(InstallValue("camera0", "camera_yaw"), yaw, 0.2 * kDeliveredDeg);
        }
        for (char const* name : {"Calibration", "Camera"}) {
            framework::ModuleLoader::uninitialize(name);
            framework::ModuleLoader::unload(name);
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// 1810 (pinhole) and 1811 (fisheye) on seeded boards saved in the camera module's picture folder: the
// result file holds the true focal lengths and principal point, and the upload tool's stand-in (first
// on PATH) received it.
TEST_F(DeliveredTasksRealLogger, IntrinsicsFromSavedPictures) {
    std::string const stub = root_ + "stub/";
    std::filesystem::create_directories(stub + "bin");
    std::filesystem::create_directories(stub + "remote");
    WriteFile(stub + "bin/sshpass", kIntrinsicsUploadStub);
    ::chmod((stub + "bin/sshpass").c_str(), 0755);
    std::string const old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    struct PathGuard {
        std::string path;
        ~PathGuard() {
            ::setenv("PATH", path.c_str(), 1);
            ::unsetenv("STUB_DIR");
        }
    } const path_guard{old_path};
    ::setenv("PATH", (stub + "bin:" + old_path).c_str(), 1);
    ::setenv("STUB_DIR", stub.c_str(), 1);
    std::string const password = root_ + "camera_host.secret";
    WriteFile(password, "pw-123\n");
    ::chmod(password.c_str(), 0600);
    WriteFile(install_path_,
              "[Robot]\nrobot_type=AB-12\n[CameraIntrinsicsByChessboard]\nchessboard_size=0.03\n"
              "camera_host_password_file=" +
                  password + "\n" + CameraModuleSection());

    testkit::TagCamera pinhole = IntrinsicsSmallCamera(3.0);
    pinhole.cy = 238;
    testkit::TagCamera const fisheye = IntrinsicsFisheyeCamera();
    struct Case {
        char const* label;
        int command;
        testkit::TagCamera cam;
        int boards;
        double spread;
    };
    for (Case const& c :
         {Case{"1810 pinhole", 1810, pinhole, 26, 0.35}, Case{"1811 fisheye", 1811, fisheye, 30, 0.4}}) {
        SCOPED_TRACE(c.label);
        ResetProbe();
        SetCameras({CameraRecord(0, c.cam)});
        std::string const folder = root_ + "camera_log/image0/";
        std::filesystem::create_directories(folder);
        std::vector<cv::Mat> const boards = BoardSet(c.cam, c.boards, 0.75, false, c.spread);
        for (std::size_t i = 0; i < boards.size(); ++i) {
            cv::imwrite(folder + std::to_string(i) + ".png", boards[i], {cv::IMWRITE_PNG_COMPRESSION, 0});
        }
        ASSERT_NO_FATAL_FAILURE(LoadModule("Calibration"));
        ASSERT_EQ(RunTask(c.command, 0, c.label, {}), 0);
        std::string const text = ReadText(common::dataFolder("calibration_log") + "camera_intrinsics/intrinsics.txt");
        ASSERT_NO_FATAL_FAILURE(ExpectIntrinsicsOf(text, c.cam, std::string(c.label) + " in the delivered module"));
        EXPECT_EQ(ReadText(stub + "remote/intrinsics.txt"), text) << "the camera host has the same file";
        framework::ModuleLoader::uninitialize("Calibration");
        framework::ModuleLoader::unload("Calibration");
    }
}

}  // namespace
}  // namespace calibtest
