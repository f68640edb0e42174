// The camera worker in-process: a real worker thread with the scripted driver, the recording peers on
// the real bus and a stepped clock; frame ticks are driven on the worker's thread by the test.
#include <gtest/gtest.h>

#include <QMetaObject>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "camera_peers.h"
#include "kit/log_recorder.h"
#include "kit/qt_test_app.h"
#include "kit/scripted_camera.h"
#include "kit/test_paths.h"
#include "kit/thread_call.h"
#include "yqCamera/QCameraThread.h"
#include "yqCommon/ConfigReader.h"
#include "yqFramework/ModuleLoader.h"

namespace {

::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new testkit::QtAppEnvironment("yqCameraTest", [] {
        // Both modules are registered by name here because the fixture's SetUp loads them by those
        // names.
        testkit::registerLogRecorder();
        camtest::registerCameraPeers();
    }));

using testkit::ScriptedCameras;

// A scripted camera at `location` with intrinsics set (no exception at start) and the parser's sizes.
camera::CameraParams scriptedCamera(int location) {
    camera::CameraParams p;
    p.device_params.camera_type = testkit::kScriptedCameraType;
    p.device_params.location = location;
    p.device_params.port = "usb";
    // Non-zero values throughout, since a zero among these six counts as not configured. The
    // centre 240 is half of the 480 pixel output.
    auto& c = p.calibrated_params;
    c.fx = 400.0f;
    c.fy = 400.0f;
    c.cx = 240.0f;
    c.cy = 240.0f;
    c.k1 = -0.1f;
    c.k2 = 0.01f;
    return p;
}

// Intrinsics whose undistortion is the identity to far below a pixel.
void nearIdentityLens(camera::CameraParams& p) {
    // Tiny but not 0: a zero would be reported as a missing intrinsic.
    p.calibrated_params.k1 = 1e-7f;
    p.calibrated_params.k2 = 1e-7f;
}

// Runs real worker threads but keeps time and frames in the test's hands. Start stores the records
// and begins a worker, Tick runs one frame on the worker's thread and waits for it, and now_ is
// the clock the worker reads. Results can therefore be checked right after a call, with no
// sleeping.
class CameraWorker : public ::testing::Test {
protected:
    void SetUp() override {
        testkit::clearLogLines();
        camtest::resetPeers();
        ScriptedCameras::reset();
        for (char const* name : {"Logger", "CameraPeers"}) {
            ASSERT_EQ(framework::ModuleLoader::load(name, QString()), 0) << name;
            // The peers and the logger are initialized before a worker exists, because a worker
            // already sends messages while it starts.
            framework::ModuleLoader::initialize(name);
        }
    }
    void TearDown() override {
        // Ends the threads first: they call the clock, which reads this fixture, and send to the
        // peers unloaded below. Tests that ended their worker themselves make this a second End,
        // which has to do nothing.
        for (auto& w : workers_) w->End();
        workers_.clear();
        for (char const* name : {"CameraPeers", "Logger"}) {
            framework::ModuleLoader::uninitialize(name);
            framework::ModuleLoader::unload(name);
        }
        common::ConfigReader::instance().removeConfigByCode(QStringLiteral("Camera"));
    }

    // Stores the records as the "Camera" configuration and starts a worker for the first.
    QCameraThread& Start(std::vector<camera::CameraParams> const& records, bool timer = false) {
        // The whole list is stored although one worker is started, because a worker can write
        // changed intrinsics back into these records.
        common::ConfigReader::instance().setConfigByCode(QStringLiteral("Camera"), records);
        camera::CameraSources sources;
        // Called from the worker's thread, which is why now_ is atomic. The captured fixture has
        // to outlive the worker.
        sources.clock = [this] { return now_.load(); };
        sources.log_root = dir_.file("log");
        sources.frame_timer = timer;
        // Ended workers stay in this list until TearDown, so a reference returned by Start remains
        // valid for the whole test.
        workers_.push_back(std::make_unique<QCameraThread>(records.front(), sources));
        workers_.back()->Begin();
        return *workers_.back();
    }
    QCameraThread& Start(camera::CameraParams const& record, bool timer = false) {
        return Start(std::vector<camera::CameraParams>{record}, timer);
    }
    // Runs fn on the worker's own thread and waits for it.
    static void OnWorker(QCameraThread& w, std::function<void()> const& fn) {
        // Waiting is what lets fn capture local variables by reference. A call that could not be
        // run is reported as a failure and does not pass unnoticed.
        ASSERT_TRUE(testkit::runOnThreadOf(w, fn));
    }
    static void Tick(QCameraThread& w, int n = 1) {
        // Each tick is a separate round trip, so tick 1 has finished before tick 2 is asked for.
        for (int i = 0; i < n; ++i) OnWorker(w, [&w] { w.FrameTick(); });
    }

    testkit::TempDir dir_;
    // In milliseconds. It moves only when a test adds to it, so elapsed times are exact.
    std::atomic<uint64_t> now_{1700000000000ull};
    std::vector<std::unique_ptr<QCameraThread>> workers_;
    // Declared last and so destroyed first. TearDown must have emptied workers_ by then, or a
    // driver would outlive its registered kind.
    testkit::ScriptedCameraKind kind_;
};

TEST_F(CameraWorker, FrameTimerFollowsTheRate) {
    struct Case {
        char const* label;
        int frame;
        int period;  // 0: no timer
    };
    // The period is 1000 divided by the rate, with the fraction dropped: 20 gives 50 and 3 gives
    // 333. For 2000 the division gives 0, which is raised to 1. Rates of 0 and below never reach
    // the division.
    std::vector<Case> const cases = {{"20 fps", 20, 50},
                                     {"3 fps", 3, 333},
                                     {"2000 fps is held at one tick per ms", 2000, 1},
                                     {"0", 0, 0},
                                     {"negative", -4, 0}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        testkit::clearLogLines();
        camera::CameraParams p = scriptedCamera(0);
        p.frame = c.frame;
        // Turns the real timer on; the other tests of this fixture leave it off and tick by hand.
        QCameraThread& w = Start(p, true);
        EXPECT_EQ(w.timerPeriodMs(), c.period);
        EXPECT_EQ(camtest::cameraLogCount("Location 0. frame must be a positive rate"), c.period == 0 ? 1 : 0);
        w.End();
    }
}

TEST_F(CameraWorker, MissingIntrinsicsAreReportedWithTheLocationsCode) {
    struct Case {
        char const* label;
        int location;
        std::function<void(camera::CameraCalibratedParams&)> edit;
        std::vector<std::pair<int, int>> exceptions;
    };
    // The first number depends on the location and does not simply count up: locations 0 and 1
    // give 68 and 69, but location 2 gives 72. The second number is 4 each time. One zero field is
    // enough to raise it, and k2 counts as much as fx.
    std::vector<Case> const cases = {
        {"location 0 without fx", 0, [](auto& c) { c.fx = 0; }, {{68, 4}}},
        {"location 1 without k2", 1, [](auto& c) { c.k2 = 0; }, {{69, 4}}},
        {"location 2 without cx", 2, [](auto& c) { c.cx = 0; }, {{72, 4}}},
        {"location 3 with everything", 3, [](auto&) {}, {}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        // The exceptions are compared as a whole list, so those of the previous case have to go
        // first.
        camtest::resetPeers();
        testkit::clearLogLines();
        camera::CameraParams p = scriptedCamera(c.location);
        c.edit(p.calibrated_params);
        QCameraThread& w = Start(p);
        EXPECT_EQ(camtest::seen().exceptions, c.exceptions);
        EXPECT_EQ(camtest::cameraLogCount("Location " + std::to_string(c.location) + ". 相机内参未配置"),
                  c.exceptions.empty() ? 0 : 1);
        EXPECT_TRUE(w.hasDriver());  // the worker goes on
        w.End();
    }
}

TEST_F(CameraWorker, KindWithoutDriverRunsIdle) {
    // Two kinds for which no driver is registered. Both must give the same idle worker.
    for (int type : {2, 99}) {
        SCOPED_TRACE(type);
        camtest::resetPeers();
        testkit::clearLogLines();
        camera::CameraParams p = scriptedCamera(1);
        p.device_params.camera_type = type;
        QCameraThread& w = Start(p);
        EXPECT_FALSE(w.hasDriver());
        EXPECT_EQ(camtest::cameraLogCount("Location 1. 未定义的camera_type!!!"), 1);
        // Without a driver each of these calls has to return without effect. Open in particular
        // must not mark the worker as open or join the watchdog, which would then wait for feeds
        // that never come.
        w.Open();
        w.SetExposureAndGain(3, 4);
        w.ChangeCameraId("5");
        w.SetAutoExposure(0.5);
        Tick(w, 2);
        w.Close();
        camtest::Seen const s = camtest::seen();
        EXPECT_TRUE(s.images.empty());
        EXPECT_TRUE(s.watched.empty());
        EXPECT_TRUE(s.fed.empty());
        EXPECT_FALSE(w.opened());
        w.End();
    }
}

TEST_F(CameraWorker, StartCreatesTheTotalsAndOpenCloseCountOnce) {
    QCameraThread& w = Start(scriptedCamera(0));
    // Starting adds 0 to both totals. That creates them in the data center and publishes their
    // present value before the camera is used.
    EXPECT_EQ(camtest::poolValues("data_center/location_0_camera_count"), std::vector<std::string>{"0.000000"});
    EXPECT_EQ(camtest::poolValues("data_center/location_0_camera_work_time_h"), std::vector<std::string>{"0.000000"});
    EXPECT_EQ(camtest::cameraLogCount("Location 0. Create camera of camera_type 90"), 1);
    w.Open();
    // The repeated Open is skipped before it reaches the driver, the counter or the watchdog. The
    // repeated Close below is treated alike.
    w.Open();
    EXPECT_EQ(camtest::cameraLogCount("Location 0. 重复打开相机,跳过."), 1);
    EXPECT_EQ(ScriptedCameras::count(0, "Open"), 1);
    w.Close();
    w.Close();
    EXPECT_EQ(camtest::cameraLogCount("Location 0. 重复关闭相机,跳过."), 1);
    EXPECT_EQ(ScriptedCameras::count(0, "Close"), 1);
    camtest::Seen const s = camtest::seen();
    // The watchdog knows the worker as "Camera" plus its location, with a period of 250.
    EXPECT_EQ(s.watched, (std::vector<std::pair<std::string, int>>{{"Camera0", 250}}));
    EXPECT_EQ(s.unwatched, std::vector<std::string>{"Camera0"});
    // Opening and closing both count: 0 at start, 1 after Open, 2 after Close. The two skipped
    // calls add nothing.
    EXPECT_EQ(s.totals.at("location_0_camera_count"), 2.0);
    EXPECT_EQ(camtest::poolValues("data_center/location_0_camera_count"),
              (std::vector<std::string>{"0.000000", "1.000000", "2.000000"}));
    EXPECT_TRUE(std::filesystem::is_directory(w.pictureDir()));
    // The folder is the log root, then "image" with the location, and ends in a slash because file
    // names are appended to it directly.
    EXPECT_EQ(w.pictureDir(), dir_.file("log") + "/image0/");
}

TEST_F(CameraWorker, WorkingHoursAccrueOnlyWhileOpen) {
    QCameraThread& w = Start(scriptedCamera(0));
    // One hour passes while the camera is closed. It must not be added now, nor be credited later
    // when the camera opens.
    now_ += 3600000;
    Tick(w);  // closed: nothing accrues
    EXPECT_EQ(camtest::seen().totals.at("location_0_camera_work_time_h"), 0.0);
    w.Open();
    // 36000 ms are 0.01 h and the 72000 ms below are 0.02 h, 0.03 h together. Two ticks of
    // different length show that each adds the time since the one before, not the time since Open.
    now_ += 36000;  // 0.01 h
    Tick(w);
    now_ += 72000;
    Tick(w);
    // The tolerance allows for rounding in the floating-point sum, nothing more.
    EXPECT_NEAR(camtest::seen().totals.at("location_0_camera_work_time_h"), 0.03, 1e-12);
    w.Close();
    // Another hour after Close leaves the total at 0.03, so closing ends the interval.
    now_ += 3600000;
    Tick(w);
    EXPECT_NEAR(camtest::seen().totals.at("location_0_camera_work_time_h"), 0.03, 1e-12);
    EXPECT_EQ(camtest::poolValues("data_center/location_0_camera_work_time_h").back(), "0.030000");
}

TEST_F(CameraWorker, WithoutDataCenterTheTotalsAreOnlyLogged) {
    // Has to come before Start, since the worker already asks for both totals while it starts.
    camtest::setAnswerData(false);
    QCameraThread& w = Start(scriptedCamera(0));
    w.Open();
    // Two requests from the start, the count and the hours, and one from Open. Each leaves the
    // result at 0, and a total without an answer is not written to the pool.
    EXPECT_EQ(camtest::cameraLogCount("Location 0. data_op_result: 0"), 3);
    EXPECT_TRUE(camtest::seen().pool.empty());
    // Opening the camera does not depend on the data center.
    EXPECT_TRUE(w.opened());
}

TEST_F(CameraWorker, CameraIdMustBeADecimalNumber) {
    struct Case {
        char const* text;
        char const* driver;  // the id the driver got, "" for none
    };
    // The whole text must be a number that fits an int. "12x" is refused and not read as 12, and
    // 99999999999 is out of range, while 2147483647 is the largest 32-bit int and still goes
    // through.
    std::vector<Case> const cases = {{"7", "7"},
                                     {"-3", "-3"},
                                     {"abc", ""},
                                     {"", ""},
                                     {"12x", ""},
                                     {"99999999999", ""},
                                     {"2147483647", "2147483647"}};
    QCameraThread& w = Start(scriptedCamera(0));
    for (Case const& c : cases) {
        SCOPED_TRACE(c.text);
        int const before = ScriptedCameras::count(0, "ChangeCameraId");
        w.ChangeCameraId(c.text);
        if (*c.driver != '\0') {
            EXPECT_EQ(ScriptedCameras::count(0, "ChangeCameraId"), before + 1);
            EXPECT_EQ(ScriptedCameras::lastArgs(0, "ChangeCameraId"), c.driver);
        } else {
            EXPECT_EQ(ScriptedCameras::count(0, "ChangeCameraId"), before);
            // The log is not cleared between cases. The count is still 1 because the quoted text
            // is different in each refused case.
            EXPECT_EQ(camtest::cameraLogCount(std::string("ChangeCameraId: \"") + c.text + "\" is not a decimal"), 1);
        }
    }
}

TEST_F(CameraWorker, RawFramesReachTheDriverOnlyWhileAutoExposureIsOn) {
    QCameraThread& w = Start(scriptedCamera(0));
    w.Open();
    Tick(w);
    EXPECT_EQ(ScriptedCameras::count(0, "SetDistortedImage"), 0);
    // -1 switches auto exposure on as well. It is the value the module passes when a task names no
    // target.
    w.SetAutoExposure(-1.0);
    Tick(w, 2);
    EXPECT_EQ(ScriptedCameras::count(0, "SetDistortedImage"), 2);
    // The driver is given the frame as it was read, not the 480x480 image that is published.
    EXPECT_EQ(ScriptedCameras::lastArgs(0, "SetDistortedImage"), "1280x960");  // the raw frame
    // Close switches auto exposure off and Open does not bring it back, so the count stays at 2
    // until SetAutoExposure is called again.
    w.Close();
    w.Open();
    Tick(w, 2);
    EXPECT_EQ(ScriptedCameras::count(0, "SetDistortedImage"), 2);
    w.SetAutoExposure(0.4);
    Tick(w);
    EXPECT_EQ(ScriptedCameras::count(0, "SetDistortedImage"), 3);
}

TEST_F(CameraWorker, FrameIsCutAtTheCentreAndScaled) {
    camera::CameraParams p = scriptedCamera(0);
    // Leaves cutting and scaling as the steps that change pixels, so the result can be compared
    // exactly.
    p.distortion_correction = false;
    // Shared with the script, which runs on the worker's thread. The test reads it after Tick has
    // returned, so the two never use it at the same time.
    auto last = std::make_shared<cv::Mat>();
    testkit::CameraScript script;
    script.frame = [last](int n) {
        *last = testkit::generatedFrame(1280, 960, 1, n);
        return *last;
    };
    ScriptedCameras::setScript(0, script);
    QCameraThread& w = Start(p);
    Tick(w);
    auto const images = camtest::imagesOf(0);
    ASSERT_EQ(images.size(), 1u);
    cv::Mat expected;
    // The 960 wide cut of a 1280 wide frame starts at (1280 - 960) / 2 = 160. The height already
    // fits and starts at 0. Scaling then halves both sides to 480.
    cv::resize((*last)(cv::Rect(160, 0, 960, 960)), expected, cv::Size(480, 480), 0, 0, cv::INTER_LINEAR);
    ASSERT_EQ(images[0]->image.size(), cv::Size(480, 480));
    // The largest difference over all pixels is 0, so the images are equal and not merely close.
    EXPECT_EQ(cv::norm(images[0]->image, expected, cv::NORM_INF), 0.0);
    EXPECT_EQ(images[0]->timestamp, now_.load());  // the driver gave no time
    // The watchdog is fed for a published frame even though Open was not called here.
    EXPECT_EQ(camtest::fedCount("Camera0"), 1);
}

TEST_F(CameraWorker, UncutUnscaledFrameSharesTheDriversPixels) {
    camera::CameraParams p = scriptedCamera(0);
    p.distortion_correction = false;
    // With cut and output equal to the full frame there is no step left that would need new
    // memory.
    p.rect_width = p.resize_width = 1280;
    p.rect_height = p.resize_height = 960;
    auto last = std::make_shared<cv::Mat>();
    testkit::CameraScript script;
    // A time given by the driver takes precedence over the clock, which the last expectation
    // checks.
    script.timestamp = 12345;
    script.frame = [last](int n) {
        *last = testkit::generatedFrame(1280, 960, 1, n);
        return *last;
    };
    ScriptedCameras::setScript(0, script);
    QCameraThread& w = Start(p);
    Tick(w);
    auto const images = camtest::imagesOf(0);
    ASSERT_EQ(images.size(), 1u);
    // The same address means no copy was made. Whoever writes into the published image would
    // change the driver's buffer too.
    EXPECT_EQ(images[0]->image.data, last->data);
    EXPECT_EQ(images[0]->timestamp, 12345u);
}

TEST_F(CameraWorker, ContrastCoversEveryChannelWithSaturation) {
    struct Case {
        char const* label;
        int channels;
        bool correction;
        int contrast, bright;
        cv::Scalar in, out;
    };
    // Contrast is a percentage and brightness an offset: 200 at 150% is 300 and clamps to 255, 50
    // becomes 75, and 50 - 60 clamps to 0. Both are applied together with the undistortion, so
    // with correction off 100 stays 100 despite the 150%.
    std::vector<Case> const cases = {
        {"grey 200 at 150%", 1, true, 150, 0, cv::Scalar(200), cv::Scalar(255)},
        {"grey 100 at 150%", 1, true, 150, 0, cv::Scalar(100), cv::Scalar(150)},
        {"colour at 150%", 3, true, 150, 0, cv::Scalar(200, 100, 50), cv::Scalar(255, 150, 75)},
        {"brightness -60 clamps at 0", 3, true, 100, -60, cv::Scalar(200, 100, 50), cv::Scalar(140, 40, 0)},
        {"undistortion off leaves bytes", 1, false, 150, 0, cv::Scalar(100), cv::Scalar(100)},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        camtest::resetPeers();
        // Each case sets a script of its own for location 0, so the earlier one is removed first.
        ScriptedCameras::reset();
        camera::CameraParams p = scriptedCamera(0);
        // Keeps undistortion switched on, as the contrast step needs, while leaving the picture in
        // place.
        nearIdentityLens(p);
        p.distortion_correction = c.correction;
        p.contrast_value = c.contrast;
        p.bright_value = c.bright;
        testkit::CameraScript script;
        // Copied so the script owns its values, as it is stored outside this loop and called on
        // another thread.
        cv::Scalar const in = c.in;
        int const channels = c.channels;
        script.frame = [in, channels](int) { return cv::Mat(960, 1280, CV_8UC(channels), in); };
        ScriptedCameras::setScript(0, script);
        QCameraThread& w = Start(p);
        Tick(w);
        auto const images = camtest::imagesOf(0);
        ASSERT_EQ(images.size(), 1u);
        // An 80 pixel square around the centre (240, 240), away from the borders where
        // undistortion can bring in pixels from outside the frame.
        cv::Mat const centre = images[0]->image(cv::Rect(200, 200, 80, 80));
        cv::Scalar const mean = cv::mean(centre);
        // Exact comparison works because the area has one colour, so its mean is that whole
        // number.
        for (int ch = 0; ch < c.channels; ++ch) EXPECT_EQ(mean[ch], c.out[ch]) << "channel " << ch;
        w.End();
    }
}

TEST_F(CameraWorker, BigEyesWritesTheOptimalMatrixBackOnlyWithK3AndK4) {
    struct Case {
        char const* label;
        float k3, k4;
        bool written;
    };
    // A zero in either k3 or k4 is enough to leave the stored intrinsics alone.
    std::vector<Case> const cases = {
        {"k3 0", 0.0f, 0.02f, false}, {"k4 0", 0.01f, 0.0f, false}, {"k3 and k4", 0.01f, 0.02f, true}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        testkit::clearLogLines();
        camera::CameraParams p = scriptedCamera(1);
        p.big_eyes = true;
        p.calibrated_params.k3 = c.k3;
        p.calibrated_params.k4 = c.k4;
        camera::CameraParams other = scriptedCamera(0);
        // The worker runs for location 1, the first record. The second record is there to prove
        // that the write-back finds its own location and leaves others unchanged.
        QCameraThread& w = Start({p, other});
        std::vector<camera::CameraParams> stored;
        ASSERT_EQ(common::ConfigReader::instance().getConfigByCode(QStringLiteral("Camera"), stored), 0);
        ASSERT_EQ(stored.size(), 2u);
        EXPECT_EQ(stored[1].calibrated_params.fx, other.calibrated_params.fx);
        // The same intrinsics as the record, so the expected matrix can be worked out
        // independently of the worker.
        cv::Mat const k = (cv::Mat_<float>(3, 3) << 400, 0, 240, 0, 400, 240, 0, 0, 1);
        cv::Mat const d = (cv::Mat_<float>(1, 5) << -0.1f, 0.01f, c.k3, c.k4, 0.0f);
        cv::Mat newK;
        // The factor 0 asks for a view without blank pixels. The result is converted because
        // at<double> below needs a matrix of doubles.
        cv::getOptimalNewCameraMatrix(k, d, cv::Size(480, 480), 0.0, cv::Size(480, 480)).convertTo(newK, CV_64F);
        if (c.written) {
            // The record holds floats, so the computed double is narrowed before it is compared.
            EXPECT_FLOAT_EQ(stored[0].calibrated_params.fx, static_cast<float>(newK.at<double>(0, 0)));
            EXPECT_FLOAT_EQ(stored[0].calibrated_params.fy, static_cast<float>(newK.at<double>(1, 1)));
            EXPECT_FLOAT_EQ(stored[0].calibrated_params.cx, static_cast<float>(newK.at<double>(0, 2)));
            EXPECT_FLOAT_EQ(stored[0].calibrated_params.cy, static_cast<float>(newK.at<double>(1, 2)));
            // Makes sure the new value really differs from the old one; otherwise the checks above
            // would pass without any write-back.
            EXPECT_NE(stored[0].calibrated_params.fx, 400.0f);
            EXPECT_EQ(camtest::cameraLogCount("Location 1. 新内参计算完成, 更新参数: CameraCalibratedParams {"), 1);
        } else {
            EXPECT_EQ(stored[0].calibrated_params.fx, 400.0f);
            EXPECT_EQ(stored[0].calibrated_params.cx, 240.0f);
            EXPECT_EQ(camtest::cameraLogCount("新内参计算完成"), 0);
        }
        w.End();
    }
}

TEST_F(CameraWorker, SnapAndClearInOneFrameSaveFirstAndClearNext) {
    QCameraThread& w = Start(scriptedCamera(2));
    std::string const dir = w.pictureDir();
    w.SnapPicture();
    // Both requests are pending when the next frame comes. Saving goes first and clearing waits
    // one frame, so a picture just asked for is written before the folder is emptied.
    w.ClearPicture();
    Tick(w);
    EXPECT_TRUE(std::filesystem::exists(dir + "0.png"));
    // The index already names the next file: after saving 0.png it is 1. Clearing sets it back to
    // 0.
    EXPECT_EQ(w.pictureIndex(), 1);
    Tick(w);
    EXPECT_FALSE(std::filesystem::exists(dir + "0.png"));
    // Clearing removes the pictures but leaves the folder, so a later picture has somewhere to go.
    EXPECT_TRUE(std::filesystem::is_directory(dir));
    EXPECT_EQ(w.pictureIndex(), 0);
    cv::Mat const saved = cv::imread(dir + "0.png", cv::IMREAD_UNCHANGED);
    EXPECT_TRUE(saved.empty());
}

TEST_F(CameraWorker, PicturesWhileMovingCycleThroughTheirNames) {
    camera::CameraParams p = scriptedCamera(0);
    p.catch_picture_nums = 3;
    QCameraThread& w = Start(p);
    w.TakePicture(true);
    // A speed of 0.01 on any axis, in either direction, still counts as standing. The 0.02 below
    // on one axis is enough to count as moving.
    w.SetSpeed(0.01, -0.01, 0.01);  // standing still
    Tick(w, 2);
    EXPECT_EQ(w.pictureIndex(), 0);
    EXPECT_FALSE(std::filesystem::exists(w.pictureDir() + "0.png"));
    w.SetSpeed(0.02, 0, 0);
    std::vector<int> indexes;
    for (int i = 0; i < 4; ++i) {
        Tick(w);
        indexes.push_back(w.pictureIndex());
    }
    // The index goes up by one per picture and wraps at 3. The fourth picture is therefore written
    // over 0.png, and 3.png never appears.
    EXPECT_EQ(indexes, (std::vector<int>{1, 2, 0, 1}));
    for (char const* name : {"0.png", "1.png", "2.png"}) EXPECT_TRUE(std::filesystem::exists(w.pictureDir() + name));
    EXPECT_FALSE(std::filesystem::exists(w.pictureDir() + "3.png"));
    cv::Mat const saved = cv::imread(w.pictureDir() + "0.png", cv::IMREAD_UNCHANGED);
    // The saved picture has the output size, not that of the raw frame.
    EXPECT_EQ(saved.size(), cv::Size(480, 480));
}

TEST_F(CameraWorker, NoPictureCountRestartsTheIndexWithoutDividing) {
    // The index normally wraps by the picture count, and an integer remainder by 0 would end the
    // program. Without a positive count the index goes back to 0 after each picture, so both ticks
    // write 0.png.
    for (int nums : {0, -5}) {
        SCOPED_TRACE(nums);
        camera::CameraParams p = scriptedCamera(0);
        p.catch_picture_nums = nums;
        p.show = true;
        QCameraThread& w = Start(p);
        w.TakePicture(true);
        w.SetSpeed(1.0, 0, 0);
        Tick(w, 2);
        EXPECT_EQ(w.pictureIndex(), 0);
        EXPECT_TRUE(std::filesystem::exists(w.pictureDir() + "0.png"));
        EXPECT_FALSE(std::filesystem::exists(w.pictureDir() + "1.png"));
        w.End();
    }
}

TEST_F(CameraWorker, SizesThatDoNotFitPublishNothing) {
    struct Case {
        char const* label;
        std::function<void(camera::CameraParams&)> edit;
        cv::Size frame;
    };
    // Each case breaks one link of the chain from frame to cut to output: 640x480 is less than the
    // expected frame, a cut of 1400 is wider than 1280, and an output of height 0 holds nothing.
    std::vector<Case> const cases = {
        {"frame smaller than ori", [](camera::CameraParams&) {}, cv::Size(640, 480)},
        {"rect larger than ori", [](camera::CameraParams& p) { p.rect_width = 1400; }, cv::Size(1280, 960)},
        {"zero resize", [](camera::CameraParams& p) { p.resize_height = 0; }, cv::Size(1280, 960)},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        camtest::resetPeers();
        testkit::clearLogLines();
        camera::CameraParams p = scriptedCamera(0);
        c.edit(p);
        testkit::CameraScript script;
        // Captured by value because the script outlives this turn of the loop.
        cv::Size const size = c.frame;
        script.frame = [size](int n) { return testkit::generatedFrame(size.width, size.height, 1, n); };
        ScriptedCameras::setScript(0, script);
        QCameraThread& w = Start(p);
        w.Open();
        Tick(w, 3);
        EXPECT_TRUE(camtest::imagesOf(0).empty());
        // An unusable frame does not feed the watchdog, although the camera is open and
        // delivering.
        EXPECT_EQ(camtest::fedCount("Camera0"), 0);
        EXPECT_EQ(camtest::cameraLogCount("; nothing is published"), 1);  // once, not every tick
        w.End();
    }
}

TEST_F(CameraWorker, UnknownLensModelPublishesWithoutUndistortion) {
    camera::CameraParams p = scriptedCamera(0);
    // A number outside the enum, as a bad configuration could hold. No undistortion maps can be
    // built for it.
    p.projective_model = static_cast<camera::CameraParams::ProjectiveModel>(7);
    auto last = std::make_shared<cv::Mat>();
    testkit::CameraScript script;
    script.frame = [last](int n) {
        *last = testkit::generatedFrame(1280, 960, 1, n);
        return *last;
    };
    ScriptedCameras::setScript(0, script);
    QCameraThread& w = Start(p);
    EXPECT_FALSE(w.hasMaps());
    EXPECT_EQ(camtest::cameraLogCount("Location 0. unknown projective_model 7"), 1);
    Tick(w);
    auto const images = camtest::imagesOf(0);
    ASSERT_EQ(images.size(), 1u);
    cv::Mat expected;
    // The same cut and scaling as with correction switched off: the worker skips one step and goes
    // on publishing.
    cv::resize((*last)(cv::Rect(160, 0, 960, 960)), expected, cv::Size(480, 480), 0, 0, cv::INTER_LINEAR);
    EXPECT_EQ(cv::norm(images[0]->image, expected, cv::NORM_INF), 0.0);
}

TEST_F(CameraWorker, OverlaysOnTheOriginalFrameAreDrawnOnACopy) {
    for (bool brightness : {true, false}) {
        SCOPED_TRACE(brightness ? "brightness" : "clarity");
        camtest::resetPeers();
        ScriptedCameras::reset();
        camera::CameraParams p = scriptedCamera(0);
        // Publishes the full frame before it is cut, so the overlay meets the driver's own pixels.
        // This is the case that needs a copy.
        p.show_original = true;
        auto last = std::make_shared<cv::Mat>();
        testkit::CameraScript script;
        // A plain white frame has no ring and no chessboard, so both searches fail and print their
        // messages. Any pixel that is not 255 afterwards was drawn by the overlay.
        script.frame = [last](int) {
            *last = cv::Mat(960, 1280, CV_8UC1, cv::Scalar(255));
            return *last;
        };
        ScriptedCameras::setScript(0, script);
        QCameraThread& w = Start(p);
        if (brightness) {
            w.ShowBrightness(true);
        } else {
            w.ShowClarity(true);
        }
        testing::internal::CaptureStdout();
        Tick(w);
        std::string const out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(brightness ? "圆环提取失败!!!" : "棋盘格角点检测失败!!!"), std::string::npos);
        auto const images = camtest::imagesOf(0);
        ASSERT_EQ(images.size(), 1u);
        EXPECT_EQ(images[0]->image.size(), cv::Size(1280, 960));  // the full frame
        // A different address from the driver's buffer, in contrast to the case without an
        // overlay, where the pixels are shared.
        EXPECT_NE(images[0]->image.data, last->data);
        EXPECT_EQ(cv::countNonZero(*last != 255), 0);               // the driver's buffer is untouched
        EXPECT_GT(cv::countNonZero(images[0]->image != 255), 100);  // the figure is drawn
        // The top 800 of 960 rows stay white, so the figure lies within the last 160.
        EXPECT_EQ(cv::countNonZero(images[0]->image(cv::Rect(0, 0, 1280, 800)) != 255), 0);  // at the bottom
        w.End();
    }
}

TEST_F(CameraWorker, CameraThatStopsDeliveringStopsFeedingTheWatchdog) {
    // Written by the test and read by the script on the worker's thread, hence atomic. The shared
    // pointer keeps it alive for as long as the script is stored.
    auto deliver = std::make_shared<std::atomic<bool>>(true);
    testkit::CameraScript script;
    // An empty image is how the driver says it has no frame. The worker goes on ticking and
    // asking.
    script.frame = [deliver](int n) { return deliver->load() ? testkit::generatedFrame(1280, 960, 1, n) : cv::Mat(); };
    ScriptedCameras::setScript(0, script);
    QCameraThread& w = Start(scriptedCamera(0));
    w.Open();
    Tick(w, 3);
    EXPECT_EQ(camtest::fedCount("Camera0"), 3);
    deliver->store(false);
    Tick(w, 3);
    // Three more ticks add no feed. Feeding depends on a published frame and not on the tick, so a
    // silent camera can be noticed while its thread still runs.
    EXPECT_EQ(camtest::fedCount("Camera0"), 3);
    EXPECT_EQ(camtest::imagesOf(0).size(), 3u);
}

}  // namespace
