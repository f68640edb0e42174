// Chessboard extrinsics (command 1809): the pose of locations 0, 1 and 2 recovered from rendered
// boards, the installation-file write, the time-out and the tables of its parts.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cmath>
#include <map>

#include "build_paths.h"
#include "camera_calib_fixture.h"
#include "kit/scripted_camera.h"
#include "kit/test_wait.h"
#include "yqCalibration/QCalibrationThread.h"
#include "yqCalibration/camera/camera_extrinsics_by_chessboard.h"
#include "yqCalibration/camera/chessboard_calibrate.h"
#include "yqCommon/IniKeyEditor.h"

namespace calibtest {
namespace {

constexpr double kExtPi = 3.14159265358979323846;

cv::Matx33d Rz(double a) { return cv::Matx33d(std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1); }
cv::Matx33d Rx(double a) { return cv::Matx33d(1, 0, 0, 0, std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a)); }
cv::Matx33d Ry(double a) { return cv::Matx33d(std::cos(a), 0, std::sin(a), 0, 1, 0, -std::sin(a), 0, std::cos(a)); }

struct Expected {
    double x, y, yaw;
};

// The board placement that shows a camera mounted at (x, y, yaw) of the robot frame for a location:
// location 0 looks up at a board above it, location 1 looks down at a board below it (robot frame =
// board frame turned as the procedure's frames say); location 2 looks ahead at an upright board.
testkit::BoardPlacement PlacementFor(int location, Expected const& e, double camera_x) {
    testkit::BoardPlacement b;
    b.square = 0.025;
    cv::Matx33d Rm;  // camera axes in the reporting frame
    cv::Vec3d tm;
    cv::Matx33d F;  // board frame -> reporting frame
    if (location == 0) {
        Rm = Rz(e.yaw);
        tm = cv::Vec3d(e.x, e.y, -0.5);
        F = Rz(kExtPi / 2);
    } else if (location == 1) {
        Rm = Rz(-e.yaw) * Rx(kExtPi);
        tm = cv::Vec3d(e.x, e.y, 0.5);
        F = Rz(-kExtPi / 2) * Rx(kExtPi);
    } else {
        // Upright board ahead: board-to-camera rotation about the camera's vertical axis by -yaw, the
        // board origin placed so that its offset across the board normal is e.y.
        double const alpha = -e.yaw;
        double const tz = 0.55;
        double const tx = (e.y + tz * std::sin(alpha)) / std::cos(alpha);
        b.R = Ry(alpha);
        b.t = cv::Vec3d(tx, 0.0, tz);
        (void)camera_x;
        return b;
    }
    // Camera in board frame C = F^-1 M; the renderer wants the board in the camera frame, C^-1.
    cv::Matx33d const Rc = F.t() * Rm;
    cv::Vec3d const tc = F.t() * tm;
    b.R = Rc.t();
    b.t = -(Rc.t() * tc);
    return b;
}

class ChessboardExtrinsics : public CameraCalibFixture {
protected:
    void UseBoardParams() {
        calibration::CameraExtrinsicsByChessboardParams p;
        p.chessboard_size = 0.025f;
        // A few pictures per run keep the saving (and its cap) at work; the full 300 took about two
        // fifths of the suite's processor time in PNG compression, and no test reads them.
        p.max_saved_images = 5;
        common::ConfigReader::instance().setConfigByCode(QStringLiteral("CameraExtrinsicsByChessboard"), p);
    }

    // Runs the procedure on renders of the board whose brightness follows the exposure last sent, one
    // image per 10 ms tick, until it ends or `max_ticks` passed. Returns the finish state.
    calibration::CalibrationFinishType Run(calibration::CameraExtrinsicsByChessboard& proc, int location,
                                           testkit::BoardPlacement const& board, int max_ticks,
                                           std::size_t* poses_while_running = nullptr) {
        testkit::TagRenderer renderer(BoardViewCamera());
        std::map<int, cv::Mat> renders;
        stTask task;
        task.command = 1809;
        task.sub_command = location;
        proc.SetTask(task);
        Advance(2001);
        calibration::CalibrationFinishType type = calibration::CALIBRATION_RUNNING;
        bool finished = false;
        for (int tick = 0; tick < max_ticks && !finished; ++tick) {
            auto const sent = SentExposures();
            int const exposure = sent.empty() ? 100 : sent.back();
            if (!renders.count(exposure)) {
                testkit::TagRenderOptions options;
                options.background = 150;
                options.brightness = exposure / 100.0;
                renders[exposure] = renderer.renderBoard(board, options);
            }
            valgo::ImageItemPtr const item = ImageOf(location, renders[exposure]);
            proc.UpdateImage(item);
            proc.Process();
            Advance(10);
            proc.GetFinishResult(type, finished);
            if (!finished && poses_while_running != nullptr) *poses_while_running = proc.pose_count();
        }
        return type;
    }

    double InstallValue(std::string const& group, std::string const& key) {
        common::IniKeyEditor editor;
        EXPECT_TRUE(editor.load(install_path_));
        return QString::fromStdString(editor.value(group, key)).toDouble();
    }
};

TEST_F(ChessboardExtrinsics, RecoversTheMountingPoseOfEachLocation) {
    struct Case {
        char const* label;
        int location;
        Expected pose;
        char const* group;
    };
    Case const cases[] = {
        {"location 0", 0, {0.04, -0.03, 0.35}, "camera0"},
        {"location 1", 1, {-0.05, 0.02, -0.6}, "front_camera"},
        {"location 2 keeps camera_x", 2, {0.0, 0.03, 0.2}, "camera2"},
    };
    UseBoardParams();
    testkit::TagCamera const cam = BoardViewCamera();
    auto record2 = CameraRecord(2, cam);
    record2.calibrated_params.camera_x = 0.5;
    SetCameras({CameraRecord(0, cam), CameraRecord(1, cam), record2});
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        ClearCameraTasks();
        calibration::CameraExtrinsicsByChessboard proc;
        std::size_t running_poses = 0;
        auto const type = Run(proc, c.location, PlacementFor(c.location, c.pose, 0.5), 600, &running_poses);
        ASSERT_EQ(type, calibration::CALIBRATION_SUCCESS);
        EXPECT_EQ(proc.pose_count(), 101u) << "the 101st found board ends the run";
        EXPECT_EQ(running_poses, 100u) << "100 poses still wait";
        double const x = InstallValue(c.group, "camera_x");
        double const y = InstallValue(c.group, "camera_y");
        double const yaw = InstallValue(c.group, "camera_yaw");
        PrintBesideTruth(std::string("1809 ") + c.label,
                         {{"camera_x", x, c.location == 2 ? 0.5 : c.pose.x, "m"},
                          {"camera_y", y, c.pose.y, "m"},
                          {"camera_yaw", yaw * 180.0 / kExtPi, c.pose.yaw * 180.0 / kExtPi, "deg"}});
        if (c.location == 2) {
            EXPECT_DOUBLE_EQ(x, 0.5);
        } else {
            EXPECT_NEAR(x, c.pose.x, 0.001);
        }
        EXPECT_NEAR(y, c.pose.y, 0.001);
        EXPECT_NEAR(yaw, c.pose.yaw, 0.2 * kExtPi / 180.0);
        EXPECT_EQ(CountCameraTasks(700), 1);
        EXPECT_GE(CountCameraTasks(701), 1);
        auto const sent = SentExposures();
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.back(), 100) << "the configured exposure comes back";
    }
    EXPECT_FALSE(ReadFile(install_path_).find("[Camera]\nlocation=0\n") == std::string::npos)
        << "a group named Camera is not a camera group";
}

// The board seen through the real camera module: the scripted driver renders it with the brightness of
// the exposure the module last set on it, the module publishes the frames on "image", and the procedure,
// stepped on the test clock, takes them from there. A step waits until the driver was asked for two more
// frames, so at least one new frame reached the procedure's image slot.
TEST_F(ChessboardExtrinsics, RecoversTheMountingPoseThroughTheCameraModule) {
    testkit::ScriptedCameraKind kind;
    ASSERT_TRUE(kind.registered());
    testkit::ScriptedCameras::reset();
    UseBoardParams();
    Expected const pose{0.03, -0.02, 0.25};
    testkit::BoardPlacement const board = PlacementFor(0, pose, 0.0);
    testkit::TagCamera const cam = BoardViewCamera();

    testkit::CameraScript script;
    script.frame = [frames = BoardFollowingExposure(0, cam, board)](int) { return frames(); };
    testkit::ScriptedCameras::setScript(0, script);

    SetCameras({ScriptedCameraRecord(0, cam)});
    std::string const camera_log = root_ + "camera_log";
    WriteFile(install_path_, "[Robot]\nrobot_type=AB-12\n[camera0]\nlocation=0\ncamera_x=0\n[CameraModule]\nlog_root=" +
                                 camera_log + "\n");
    // Ends the camera module (its workers first) however the test leaves, before the driver kind goes.
    struct CameraModuleGuard {
        ~CameraModuleGuard() {
            if (framework::ModuleLoader::contains("Camera")) {
                framework::ModuleLoader::uninitialize("Camera");
                framework::ModuleLoader::unload("Camera");
            }
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    } const camera_module;
    ASSERT_EQ(framework::ModuleLoader::load("Camera", QString(CALIB_LIB_DIR)), 0)
        << framework::ModuleLoader::last_error_string().toStdString();
    ASSERT_EQ(framework::ModuleLoader::initialize("Camera"), 0);

    // The calibration worker, stepped here: it loads the procedure, which takes "image" from the bus.
    calibration::QCalibrationThread worker;
    stTask task;
    task.command = 1809;
    task.sub_command = 0;
    task.task_id = "through-camera";
    worker.SendTask(task);
    std::uint64_t const started = Now();
    for (int tick = 0; tick < 1000 && Answers().empty(); ++tick) {
        int const asked = testkit::ScriptedCameras::count(0, "GetImage");
        if (Now() > started + 2000) {
            // Past the procedure's start wait: each tick gets a new frame.
            ASSERT_TRUE(
                testkit::waitUntil([&] { return testkit::ScriptedCameras::count(0, "GetImage") >= asked + 2; }, 30000))
                << "the camera module stopped reading frames at tick " << tick;
        }
        worker.Tick();
        Advance(tick == 0 ? 2001 : 10);
    }
    ASSERT_EQ(Answers().size(), 1u);
    EXPECT_EQ(Answers()[0].code, 0);
    EXPECT_EQ(Answers()[0].task_id, "through-camera");
    PrintBesideTruth(
        "1809 through the camera module",
        {{"camera_x", InstallValue("camera0", "camera_x"), pose.x, "m"},
         {"camera_y", InstallValue("camera0", "camera_y"), pose.y, "m"},
         {"camera_yaw", InstallValue("camera0", "camera_yaw") * 180.0 / kExtPi, pose.yaw * 180.0 / kExtPi, "deg"}});
    EXPECT_NEAR(InstallValue("camera0", "camera_x"), pose.x, 0.001);
    EXPECT_NEAR(InstallValue("camera0", "camera_y"), pose.y, 0.001);
    EXPECT_NEAR(InstallValue("camera0", "camera_yaw"), pose.yaw, 0.2 * kExtPi / 180.0);
    // The module opened the driver and set the exposures the procedure asked for, the configured one last.
    EXPECT_GE(testkit::ScriptedCameras::count(0, "Open"), 1);
    EXPECT_GE(testkit::ScriptedCameras::count(0, "SetExposureAndGain"), 2) << "the exposure search reached the driver";
    ASSERT_TRUE(testkit::waitUntil(
        [] { return testkit::ScriptedCameras::lastArgs(0, "SetExposureAndGain").rfind("100 ", 0) == 0; }, 30000))
        << "last exposure on the driver: " << testkit::ScriptedCameras::lastArgs(0, "SetExposureAndGain");
    auto const sent = SentExposures();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), 100);
}

TEST_F(ChessboardExtrinsics, SilentCameraFailsAfterSixtySecondsOfTheTestClock) {
    SetCameras({CameraRecord(0, BoardViewCamera())});
    calibration::CameraExtrinsicsByChessboard proc;
    stTask task;
    task.command = 1809;
    task.sub_command = 0;
    proc.SetTask(task);
    calibration::CalibrationFinishType type = calibration::CALIBRATION_RUNNING;
    bool finished = false;
    Advance(60000);
    proc.Process();
    proc.GetFinishResult(type, finished);
    EXPECT_FALSE(finished) << "60 000 ms are still within the limit";
    Advance(1);
    proc.Process();
    proc.GetFinishResult(type, finished);
    ASSERT_TRUE(finished);
    EXPECT_EQ(type, calibration::CALIBRATION_FAILED);
    EXPECT_TRUE(Logged(common::error, "标定超时,任务失败,已成功检测0帧图像."));
    EXPECT_TRUE(SentExposures().empty()) << "no record read, nothing to restore";
    EXPECT_EQ(CountCameraTasks(701), 1);
    EXPECT_EQ(Exceptions().back(), std::make_pair(89, 1));
}

TEST_F(ChessboardExtrinsics, CancelRestoresTheExposureAndCloses) {
    SetCameras({CameraRecord(0, BoardViewCamera())});
    calibration::CameraExtrinsicsByChessboard proc;
    stTask task;
    task.command = 1809;
    task.sub_command = 0;
    proc.SetTask(task);
    Advance(2001);
    proc.UpdateImage(FlatImage(0, 60));
    proc.Process();
    EXPECT_EQ(SentExposures(), (std::vector<int>{120}));
    proc.CancelTask();
    EXPECT_EQ(SentExposures(), (std::vector<int>{120, 100}));
    EXPECT_EQ(CountCameraTasks(701), 1);
    proc.Process();
    EXPECT_EQ(CountCameraTasks(701), 2) << "every later cycle closes again";
}

TEST_F(ChessboardExtrinsics, RefusedTasksAndMissingRecords) {
    struct Case {
        char const* label;
        int location;
        bool record;
        char const* message;
    };
    Case const cases[] = {
        {"no location", stTask::kNoCommand, true, "标定任务没有指定需要标定的相机的location!!!"},
        {"location 3", 3, true, "未开发location为3的相机的标定任务!!!"},
        {"location -1", -1, true, "未开发location为-1的相机的标定任务!!!"},
        {"no camera record", 1, false, "未找到location为1的相机参数"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        ClearCameraTasks();
        SetCameras(c.record ? std::vector<camera::CameraParams>{CameraRecord(1, BoardViewCamera())}
                            : std::vector<camera::CameraParams>{});
        calibration::CameraExtrinsicsByChessboard proc;
        stTask task;
        task.command = 1809;
        task.sub_command = c.location;
        proc.SetTask(task);
        Advance(2001);
        proc.UpdateImage(FlatImage(c.location, 128));
        proc.Process();
        calibration::CalibrationFinishType type = calibration::CALIBRATION_RUNNING;
        bool finished = false;
        proc.GetFinishResult(type, finished);
        EXPECT_TRUE(finished);
        EXPECT_EQ(type, calibration::CALIBRATION_FAILED);
        EXPECT_TRUE(Logged(common::error, c.message));
    }
}

TEST_F(ChessboardExtrinsics, ResultThatNoGroupTakesFailsWithTheValuesLogged) {
    WriteFile(install_path_, "[Robot]\nrobot_type=AB-12\n[Laser0]\nlocation=0\n");
    calibration::CameraExtrinsicsByChessboard proc;
    stTask task;
    task.command = 1809;
    task.sub_command = 0;
    proc.SetTask(task);
    EXPECT_FALSE(proc.SetExtrinsics(calibration::RobotPose(0.1, 0.2, 0.3)));
    EXPECT_EQ(ReadFile(install_path_), "[Robot]\nrobot_type=AB-12\n[Laser0]\nlocation=0\n");
}

TEST(ChessboardTables, ConfigurationKeys) {
    struct Case {
        char const* label;
        QMap<QString, QVariant> keys;
        float size;
        int cols;
    };
    QMap<QString, QVariant> bad;
    bad.insert("chessboard_size", "abc");
    bad.insert("chessboard_cols", "x");
    QMap<QString, QVariant> good;
    good.insert("chessboard_size", "0.03");
    Case const cases[] = {
        {"not a number reads 0", bad, 0.0f, 0},
        {"missing keeps the default", {}, 0.006f, 11},
        {"a number is taken", good, 0.03f, 11},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        QMap<QString, QVariant> groups;
        groups.insert("CameraExtrinsicsByChessboard", c.keys);
        VosVariant out;
        ASSERT_TRUE(calibration::ParseCameraExtrinsicsParams("CameraExtrinsicsByChessboard", groups, out));
        calibration::CameraExtrinsicsByChessboardParams p;
        ASSERT_TRUE(out.GetData(p));
        EXPECT_FLOAT_EQ(p.chessboard_size, c.size);
        EXPECT_EQ(p.chessboard_cols, c.cols);
        EXPECT_EQ(p.max_saved_images, 300);
    }
}

TEST(ChessboardTables, CameraGroupsOfALocation) {
    std::string const ini =
        "[camera2]\nlocation=1\n[front_camera]\nlocation=1\n[Camera]\nlocation=1\n[camera_nolocation]\nx=1\n"
        "[camera_text]\nlocation=abc\n[rear_camera]\nlocation=2\n";
    EXPECT_EQ(calibration::CameraGroupsOfLocation(ini, 1), (std::vector<std::string>{"camera2", "front_camera"}));
    EXPECT_EQ(calibration::CameraGroupsOfLocation(ini, 0), (std::vector<std::string>{"camera_text"}))
        << "a location that is not a number reads as 0";
}

TEST(ChessboardTables, YawsAroundHalfATurnAverageToHalfATurn) {
    double const deg = kExtPi / 180.0;
    auto const mean = calibration::MeanPose({{0.0, 0.0, 179 * deg}, {0.2, 0.4, -179 * deg}});
    EXPECT_NEAR(std::fabs(mean.theta), kExtPi, 1e-9);
    EXPECT_DOUBLE_EQ(mean.x, 0.1);
    EXPECT_DOUBLE_EQ(mean.y, 0.2);
}

TEST(ChessboardTables, BadImagesAreRefusedOrConverted) {
    camera::CameraCalibratedParams k;
    k.fx = k.fy = 900;
    k.cx = 640;
    k.cy = 480;
    cv::Mat rvec, tvec;
    cv::Mat empty;
    EXPECT_FALSE(calibration::ChessboardCalibrate(empty, k, 11, 8, 0.025f, rvec, tvec));
    cv::Mat small(48, 64, CV_8U, cv::Scalar(0));
    EXPECT_FALSE(calibration::ChessboardCalibrate(small, k, 2, 8, 0.025f, rvec, tvec)) << "fewer than 3 corners";
    testkit::TagRenderer renderer(BoardViewCamera());
    testkit::TagRenderOptions options;
    options.bgr = true;
    testkit::BoardPlacement board;
    board.square = 0.025;
    board.t = cv::Vec3d(0, 0, 0.5);
    cv::Mat colour = renderer.renderBoard(board, options);
    ASSERT_EQ(colour.channels(), 3);
    EXPECT_TRUE(calibration::ChessboardCalibrate(colour, k, 11, 8, 0.025f, rvec, tvec)) << "colour goes grey first";
    EXPECT_NEAR(tvec.at<double>(2), 0.5, 0.002);
}

}  // namespace
}  // namespace calibtest
