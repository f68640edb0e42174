// Distortion check (command 1813): an undistorted render passes, a lens with k1 = -0.2 fails at the
// seventh failed check; bad images and configuration values.

#include <gtest/gtest.h>

#include <map>

#include "camera_calib_fixture.h"
#include "yqCalibration/camera/distortion_check.h"

namespace calibtest {
namespace {

// The k1 given here bends the rendered lens only. Tests register a camera record with k1 = 0 and
// render through their own camera, so a non-zero k1 makes the frames disagree with the record.
// With 0 the distortion of BoardViewCamera() is left as it is.
testkit::TagCamera DistortionCamera(double k1) {
    testkit::TagCamera cam = BoardViewCamera();
    if (k1 != 0.0) cam.dist = {k1, 0.0, 0.0, 0.0, 0.0};
    return cam;
}

testkit::BoardPlacement DistortionBoard() {
    testkit::BoardPlacement b;
    b.square = 0.05;
    b.t = cv::Vec3d(0.0, 0.0, 0.75);  // the board fills most of the view, where the lens bends most
    return b;
}

// Drives the procedure directly, with no bus: Run() plays the camera, the worker cycle and the
// clock, so each tick is repeatable and a whole run takes only simulated time.
class DistortionCheck : public CameraCalibFixture {
protected:
    // Feeds renders (brightness following the exposure sent) until the run ends; returns the finish
    // state and counts the images offered.
    calibration::CalibrationFinishType Run(calibration::DistortionCheck& proc, testkit::TagCamera const& cam,
                                           int* images = nullptr) {
        testkit::TagRenderer renderer(cam);
        std::map<int, cv::Mat> renders;
        stTask task;
        task.command = 1813;
        task.sub_command = 0;
        proc.SetTask(task);
        Advance(2001);
        calibration::CalibrationFinishType type = calibration::CALIBRATION_RUNNING;
        bool finished = false;
        int offered = 0;
        // The bound ends a run that never finishes after 300 ticks of 10 ms, 3 s of simulated
        // time; the caller's check on the returned state then fails instead of the test hanging.
        for (int tick = 0; tick < 300 && !finished; ++tick) {
            // Read again on each tick because the procedure may have sent a new exposure in the
            // last cycle. Until it sends one, 100 stands for the configured exposure and gives
            // brightness 1.0; a sent 120 gives 1.2.
            auto const sent = SentExposures();
            int const exposure = sent.empty() ? 100 : sent.back();
            // Each exposure is rendered once and reused on later ticks. The map is local to one
            // run because the pictures also depend on the camera.
            if (!renders.count(exposure)) {
                testkit::TagRenderOptions options;
                options.background = 150;
                options.brightness = exposure / 100.0;
                renders[exposure] = renderer.renderBoard(DistortionBoard(), options);
            }
            // The image goes in before the cycle that is to use it, and the finish state is read
            // last, so the tick that ends the run is still counted in offered.
            proc.UpdateImage(ImageOf(0, renders[exposure]));
            ++offered;
            proc.Process();
            Advance(10);
            proc.GetFinishResult(type, finished);
        }
        if (images != nullptr) *images = offered;
        return type;
    }
};

TEST_F(DistortionCheck, UndistortedRenderPasses) {
    SetCameras({CameraRecord(0, DistortionCamera(0.0))});
    calibration::DistortionCheck proc;
    EXPECT_EQ(Run(proc, DistortionCamera(0.0)), calibration::CALIBRATION_SUCCESS);
    EXPECT_EQ(proc.failed_checks(), 0);
    EXPECT_TRUE(Logged(common::info, "检测通过."));
    EXPECT_EQ(SentExposures().back(), 100) << "the configured exposure comes back";
}

TEST_F(DistortionCheck, BarrelLensFailsAtTheSeventhFailedCheck) {
    // The record stays undistorted while the frames below come from a lens with k1 = -0.2; that
    // mismatch is what the check has to notice.
    SetCameras({CameraRecord(0, DistortionCamera(0.0))});
    calibration::DistortionCheck proc;
    EXPECT_EQ(Run(proc, DistortionCamera(-0.2)), calibration::CALIBRATION_FAILED);
    EXPECT_EQ(proc.failed_checks(), 6) << "six retries, the seventh failure ends the run";
    EXPECT_TRUE(Logged(common::error, "检测不通过，任务失败!!!"));
    // proc is still alive here, so the restored exposure and the 701 task come from the end of the
    // run, not from the destructor.
    EXPECT_EQ(SentExposures().back(), 100);
    EXPECT_GE(CountCameraTasks(701), 1);
}

TEST_F(DistortionCheck, BadImagesFailTheCheckWithoutACrash) {
    calibration::DistortionCheck proc;
    testkit::TagCamera const cam = DistortionCamera(0.0);
    cv::Mat const K = cam.K();
    cv::Mat const D = cv::Mat::zeros(5, 1, CV_32F);
    EXPECT_FALSE(proc.CheckIntrinsic(cv::Mat(), K, D));
    // A flat grey picture has a valid size and type but no board corners to find.
    EXPECT_FALSE(proc.CheckIntrinsic(cv::Mat(480, 640, CV_8U, cv::Scalar(128)), K, D));
    testkit::TagRenderer renderer(cam);
    testkit::TagRenderOptions options;
    options.bgr = true;
    // Starts at an impossible value, so the test for at least 0 below also proves that the call
    // wrote the error.
    double error = -1;
    EXPECT_TRUE(proc.CheckIntrinsic(renderer.renderBoard(DistortionBoard(), options), K, D, &error))
        << "a colour image goes grey first";
    EXPECT_GE(error, 0.0);
}

TEST_F(DistortionCheck, LocationsOtherThanZeroAndOneAreRefused) {
    struct Case {
        char const* label;
        int location;
        char const* message;
    };
    Case const cases[] = {
        {"none", stTask::kNoCommand, "没有指定相机的location!!!"},
        {"2", 2, "未开发location为2的相机的畸变检测任务!!!"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // Empties the recorded camera tasks, so the count of 700 below belongs to this case alone.
        ClearCameraTasks();
        calibration::DistortionCheck proc;
        stTask task;
        task.command = 1813;
        task.sub_command = c.location;
        proc.SetTask(task);
        calibration::CalibrationFinishType type = calibration::CALIBRATION_RUNNING;
        bool finished = false;
        // Read straight after SetTask, with no image or cycle in between: the refusal has to
        // happen when the task is set, before a 700 task goes out.
        proc.GetFinishResult(type, finished);
        EXPECT_EQ(type, calibration::CALIBRATION_FAILED);
        EXPECT_TRUE(Logged(common::error, c.message));
        EXPECT_EQ(CountCameraTasks(700), 0);
    }
}

// Needs no fixture, as the parser works on the map alone. Keys left out of the map, here
// chessboard_cols and chessboard_size, keep their defaults.
TEST(DistortionTables, ConfigurationValues) {
    QMap<QString, QVariant> keys;
    keys.insert("max_project_error", "wide");
    keys.insert("chessboard_rows", "6");
    QMap<QString, QVariant> groups;
    groups.insert("DistortionCheck", keys);
    VosVariant out;
    ASSERT_TRUE(calibration::ParseDistortionCheckParams("DistortionCheck", groups, out));
    calibration::DistortionCheckParams p;
    ASSERT_TRUE(out.GetData(p));
    EXPECT_FLOAT_EQ(p.max_project_error, 0.0f) << "a text that is no number reads 0";
    EXPECT_EQ(p.chessboard_rows, 6);
    EXPECT_EQ(p.chessboard_cols, 11);
    EXPECT_FLOAT_EQ(p.chessboard_size, 0.006f);
}

}  // namespace
}  // namespace calibtest

namespace calibtest {
namespace {

// The procedures as the worker makes them: created by command through the module factory, images and
// cycles through the bus; the destructor (unload) restores the exposure and closes the camera.
TEST_F(DistortionCheck, ProceduresRunOnTheBusAsTheWorkerMakesThem) {
    struct Case {
        char const* label;
        int command;
        char const* name;
    };
    Case const cases[] = {
        {"distortion check", 1813, "DistortionCheck"},
        {"chessboard extrinsics", 1809, "CameraExtrinsicsByChessboard"},
    };
    SetCameras({CameraRecord(0, DistortionCamera(0.0))});
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // Also clears the exposures: otherwise the second case would find 120, 100, 120 where it
        // expects a single 120.
        ClearCameraTasks();
        stTask task;
        task.command = c.command;
        task.sub_command = 0;
        QString const name = calibration::AbstractCalibration::CreateCalibration(task);
        ASSERT_EQ(name, QString::fromLatin1(c.name));
        // The 700 task is already out once the procedure is created, before its first cycle.
        EXPECT_EQ(CountCameraTasks(700), 1);
        Advance(2001);
        // The flat, dark picture makes one cycle raise the exposure from 100 to 120.
        framework::ModuleImpl::call(YQ_SENDER, "image", FlatImage(0, 60));
        framework::ModuleImpl::call_module(YQ_SENDER, name, "Calibration::Process");
        EXPECT_EQ(SentExposures(), (std::vector<int>{120})) << "the image reached the procedure on \"image\"";
        // The run is unfinished at this point, so the 100 and the 701 task checked below can only
        // come from the unloading.
        calibration::AbstractCalibration::DestoryCalibration(name);
        EXPECT_EQ(SentExposures(), (std::vector<int>{120, 100})) << "unloading restores the exposure";
        EXPECT_EQ(CountCameraTasks(701), 1);
    }
}

}  // namespace
}  // namespace calibtest
