// The recorder worker in reference mode 0 (the recorder module's): images by localization pose, the pose
// log, the point log, black substitutes, folder names and failed writes. Ticks run on the test's
// thread; the worker's own timer is never started here.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <future>
#include <limits>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "kit/test_paths.h"
#include "kit/test_wait.h"
#include "yqTapebox/QTapeboxThread.h"

namespace {

std::shared_ptr<valgo::ImageItem> TapeImage(int cols, int rows, int value = 90, uint64_t stamp = 42) {
    auto item = std::make_shared<valgo::ImageItem>();
    item->location = 3;
    item->timestamp = stamp;
    item->image = cv::Mat(rows, cols, CV_8UC1, cv::Scalar(value));
    return item;
}

algo::RobotState TapePose(double x, double y, double theta) {
    algo::RobotState s;
    s.x = x;
    s.y = y;
    s.theta = theta;
    return s;
}

struct SinkLines {
    std::mutex mutex;
    std::vector<std::pair<int, std::string>> lines;
    QTapeboxThread::LogSink sink() {
        return [this](int level, std::string const& text) {
            std::lock_guard<std::mutex> lock(mutex);
            lines.emplace_back(level, text);
        };
    }
    int count(int level, std::string const& part) {
        std::lock_guard<std::mutex> lock(mutex);
        int n = 0;
        for (auto const& l : lines) n += (l.first == level && l.second.find(part) != std::string::npos) ? 1 : 0;
        return n;
    }
};

// A recorder in mode 0 with its folders in a temporary folder and a fixture calibration.
class TapeRecorder : public ::testing::Test {
protected:
    void SetUp() override {
        recorder_.SetDataLogFolder(dir_.file("Data_log"));
        recorder_.SetPointLogPath(dir_.file("data.log"));
        recorder_.SetLogSink(sink_.sink());
        recorder_.SetCalibration({612.5, 611.25, 640.0, 512.0}, {0.1, -0.02, 1.5, 3.14159, 0.0, -0.001},
                                 {-0.1, 0.05, 0.0, 1e-05, 0.0});
    }
    // Starts a recording: the command, an image and the tick that makes the folder.
    std::string Start(int cols = 1280, int rows = 1024) {
        recorder_.SetCommand("rec", QTapeboxThread::kRecord);
        recorder_.UpdateImage(TapeImage(cols, rows));
        recorder_.Tick();
        return recorder_.GetWorkDir();
    }
    std::vector<std::string> PoseLog(std::string const& work) {
        return testkit::splitLines(testkit::readFile(work + "pose.log"));
    }

    testkit::TempDir dir_;
    SinkLines sink_;
    QTapeboxThread recorder_;
};

TEST_F(TapeRecorder, PoseLogFirstLineIsTheCalibrationByteForByte) {
    std::string const work = Start();
    ASSERT_FALSE(work.empty());
    std::vector<std::string> const lines = PoseLog(work);
    ASSERT_EQ(lines.size(), 1u) << "standing still: the calibration line only";
    EXPECT_EQ(lines[0],
              "[CRITICAL]{\"top_cam_info\":{\"D\":[-0.1,0.05,0.0,1e-05,0.0],\"K\":[612.5,0.0,640.0,0.0,611.25,512.0,"
              "0.0,0.0,1.0],\"top_cam_ext\":[0.1,-0.02,1.5,3.14159,0.0,-0.001]},\"top_cam_name\":{\"name\":"
              "\"731864209135\"}}");
    EXPECT_FALSE(std::filesystem::exists(work + "images/1.jpg"));
}

TEST_F(TapeRecorder, TurnOrDriveDecidesAnImageAndThePoseLineIsCutToThreeDecimals) {
    struct Case {
        char const* label;
        algo::RobotState pose;
        bool image;
        char const* pose_json;  // the "pose" member of the image line
    };
    std::vector<Case> const cases = {
        {"a turn of 0.04 rad on the spot", TapePose(0, 0, 0.04), true,
         "\"pose\":{\"time\":T,\"x\":0.0,\"y\":0.0,\"yaw\":0.04}"},
        {"a drive of 4 cm", TapePose(0.04, 0, 0), false, ""},
        {"a drive to -1.23456 in y", TapePose(0.0, -1.23456, 0), true,
         "\"pose\":{\"time\":T,\"x\":0.0,\"y\":-1.234,\"yaw\":0.0}"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        testkit::TempDir dir;
        QTapeboxThread recorder;
        recorder.SetDataLogFolder(dir.file("Data_log"));
        recorder.SetCommand("rec", QTapeboxThread::kRecord);
        recorder.UpdateImage(TapeImage(1280, 1024));
        recorder.Tick();
        std::string const work = recorder.GetWorkDir();
        ASSERT_FALSE(work.empty());
        recorder.UpdateLaserPose(c.pose);
        recorder.UpdateOdometry(TapePose(2.5, -0.0004, 1.0));
        recorder.Tick();
        EXPECT_EQ(std::filesystem::exists(work + "images/1.jpg"), c.image);
        std::vector<std::string> const lines = testkit::splitLines(testkit::readFile(work + "pose.log"));
        ASSERT_EQ(lines.size(), c.image ? 2u : 1u);
        if (!c.image) continue;
        std::string line = lines[1];
        // "<local time> [INFO] {...}": replace the wall-clock stamp, which is the same in all three places.
        size_t const info = line.find(" [INFO] {\"img\":{\"idx\":1,\"time\":");
        ASSERT_NE(info, std::string::npos) << line;
        size_t const t0 = info + std::string(" [INFO] {\"img\":{\"idx\":1,\"time\":").size();
        std::string const stamp = line.substr(t0, line.find('}', t0) - t0);
        for (size_t at = line.find(stamp); at != std::string::npos; at = line.find(stamp))
            line.replace(at, stamp.size(), "T");
        EXPECT_EQ(line.substr(info),
                  std::string(" [INFO] {\"img\":{\"idx\":1,\"time\":T},\"odom\":{\"time\":T,\"x\":2.5,"
                              "\"y\":0.0,\"yaw\":1.0},") +
                      c.pose_json + "}");
        cv::Mat const written = cv::imread(work + "images/1.jpg", cv::IMREAD_UNCHANGED);
        EXPECT_EQ(written.cols, 640);
        EXPECT_EQ(written.rows, 512);
    }
}

TEST_F(TapeRecorder, OtherFrameSizesAreStoredBlackWithTheirSizeLoggedAndCountedAtStop) {
    std::string const work = Start(1920, 1080);
    recorder_.UpdateLaserPose(TapePose(0.1, 0, 0));
    recorder_.Tick();
    recorder_.UpdateLaserPose(TapePose(0.2, 0, 0));
    recorder_.Tick();
    cv::Mat const first = cv::imread(work + "images/1.jpg", cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.cols, 640);
    EXPECT_EQ(first.rows, 512);
    EXPECT_EQ(first.channels(), 1);
    EXPECT_EQ(cv::countNonZero(first), 0) << "black";
    EXPECT_TRUE(std::filesystem::exists(work + "images/2.jpg"));
    EXPECT_EQ(PoseLog(work).size(), 3u) << "the pose lines are written as usual";
    EXPECT_EQ(sink_.count(2, "1920 x 1080"), 1) << "the same size again is not logged again";
    recorder_.SetCommand("rec", QTapeboxThread::kStop);
    recorder_.Tick();
    recorder_.Tick();
    EXPECT_EQ(sink_.count(2, "holds 2 black images"), 1);
}

TEST_F(TapeRecorder, TwoStartsInOneSecondGetTwoFoldersAndTheFirstPoseLogStaysWhole) {
    std::string first;
    std::string second;
    // Both starts must fall in one second of the local clock; a second boundary between them is retried.
    for (int attempt = 0; attempt < 5; ++attempt) {
        std::filesystem::remove_all(dir_.file("Data_log"));
        first = Start();
        // Each attempt drives on from the last one's pose: the same pose again would be standing still.
        recorder_.UpdateLaserPose(TapePose(0.1 * (attempt + 1), 0, 0));
        recorder_.Tick();
        second = Start();
        if (first.substr(0, first.size() - 1) + "_2/" == second) break;
    }
    ASSERT_NE(first, second);
    EXPECT_EQ(first.substr(0, first.size() - 1) + "_2/", second);
    EXPECT_EQ(PoseLog(first).size(), 2u) << "calibration line and the image line stay";
    EXPECT_TRUE(std::filesystem::exists(first + "images/1.jpg"));
    EXPECT_EQ(PoseLog(second).size(), 1u);
}

TEST_F(TapeRecorder, TwoRecordingsHaveTheirOwnFoldersPoseLogsAndNumbering) {
    std::string const first = Start();
    recorder_.UpdateLaserPose(TapePose(0.1, 0, 0));
    recorder_.Tick();
    std::string const second = Start();
    recorder_.UpdateLaserPose(TapePose(0.2, 0, 0));
    recorder_.Tick();
    ASSERT_NE(first, second);
    for (std::string const& work : {first, second}) {
        EXPECT_TRUE(std::filesystem::exists(work + "images/1.jpg")) << work;
        EXPECT_FALSE(std::filesystem::exists(work + "images/2.jpg")) << work;
        std::vector<std::string> const lines = PoseLog(work);
        ASSERT_EQ(lines.size(), 2u) << work;
        EXPECT_EQ(lines[0].rfind("[CRITICAL]{", 0), 0u);
    }
}

TEST_F(TapeRecorder, FailedFolderAndWritesAreOneErrorLinePerKindAndRecording) {
    // The recordings' folder is a plain file: no folder, no image, no pose log can be made.
    ASSERT_TRUE(testkit::writeFile(dir_.file("blocked"), "x"));
    recorder_.SetDataLogFolder(dir_.file("blocked"));
    Start();
    for (int i = 1; i <= 3; ++i) {
        recorder_.UpdateLaserPose(TapePose(0.1 * i, 0, 0));
        recorder_.Tick();
    }
    EXPECT_EQ(sink_.count(3, "cannot create the recording folder"), 1);
    EXPECT_EQ(sink_.count(3, "cannot write image"), 1);
    EXPECT_EQ(sink_.count(3, "pose log"), 1);
    Start();  // a new recording reports again
    EXPECT_EQ(sink_.count(3, "cannot create the recording folder"), 2);
}

TEST_F(TapeRecorder, NonFinitePosesAreDroppedWithOneWarning) {
    std::string const work = Start();
    double const nan = std::numeric_limits<double>::quiet_NaN();
    for (int i = 0; i < 3; ++i) {
        recorder_.UpdateLaserPose(TapePose(nan, 0, 0));
        recorder_.UpdateOdometry(TapePose(0, std::numeric_limits<double>::infinity(), 0));
        recorder_.Tick();
    }
    EXPECT_FALSE(std::filesystem::exists(work + "images/1.jpg")) << "the pose stays where it was";
    EXPECT_EQ(sink_.count(2, "localization pose that is not finite"), 1);
    EXPECT_EQ(sink_.count(2, "odometry that is not finite"), 1);
    recorder_.UpdateLaserPose(TapePose(1e12, -1e12, 0));  // huge but finite: written, no crash
    recorder_.Tick();
    std::vector<std::string> const lines = PoseLog(work);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("\"pose\":{\"time\":"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("\"x\":1e+12,\"y\":-1e+12"), std::string::npos) << lines[1];
}

TEST_F(TapeRecorder, PointLogTakesAScanAfterATurnNotAfterADriveWithFewPoints) {
    auto scan = std::make_shared<algo::LaserItem>();
    for (int i = 0; i < 500; ++i) scan->scan.push_back(algo::point<double>(1.0, 0.001 * i));
    ASSERT_EQ(scan->scan.size(), 500u);
    recorder_.SetCommand("pts", QTapeboxThread::kPointLog);
    recorder_.UpdateLaserPose(TapePose(0, 0, 0));
    recorder_.Tick();  // sets the reference
    recorder_.UpdateLaserPose(TapePose(0.3, 0, 0));
    recorder_.UpdateLaser(scan);
    recorder_.Tick();
    EXPECT_EQ(testkit::readFile(dir_.file("data.log")), "") << "500 points after 0.3 m: not logged";
    recorder_.UpdateLaserPose(TapePose(0.3, 0, 0.2));
    auto far = std::make_shared<algo::LaserItem>(*scan);
    far->scan.push_back(algo::point<double>(40.0, 0.0));
    recorder_.UpdateLaser(far);
    recorder_.Tick();
    std::string const text = testkit::readFile(dir_.file("data.log"));
    std::istringstream in(text);
    std::vector<double> numbers;
    for (double v; in >> v;) numbers.push_back(v);
    ASSERT_EQ(numbers.size(), 1000u) << "after 0.2 rad: logged, the point beyond 30 m dropped";
    EXPECT_NEAR(numbers[0], 0.3 + std::cos(0.2), 1e-5);
    EXPECT_NEAR(numbers[1], std::sin(0.2), 1e-5);
    EXPECT_EQ(text.find('\n'), std::string::npos);
}

TEST_F(TapeRecorder, PointLogDropsPointsThatAreNotFinite) {
    double const nan = std::numeric_limits<double>::quiet_NaN();
    auto scan = std::make_shared<algo::LaserItem>();
    for (int i = 0; i < 600; ++i) scan->scan.push_back(algo::point<double>(1.0, 0.001 * i));
    scan->scan[10] = algo::point<double>(nan, 0.5);
    scan->scan[20] = algo::point<double>(2.0, nan);
    scan->scan[30] = algo::point<double>(std::numeric_limits<double>::infinity(), 0.0);
    recorder_.SetCommand("pts", QTapeboxThread::kPointLog);
    recorder_.UpdateLaserPose(TapePose(0, 0, 0));
    recorder_.Tick();
    recorder_.UpdateLaserPose(TapePose(0.3, 0, 0.2));
    recorder_.UpdateLaser(scan);
    recorder_.Tick();
    std::string const text = testkit::readFile(dir_.file("data.log"));
    EXPECT_EQ(text.find("nan"), std::string::npos) << text.substr(0, 200);
    EXPECT_EQ(text.find("inf"), std::string::npos);
    std::istringstream in(text);
    size_t numbers = 0;
    for (double v; in >> v;) ++numbers;
    EXPECT_EQ(numbers, 2u * 597u) << "the other points are all logged";
}

// The image callback runs once the recorder's locks are released: a callback that hands over the next
// command (from another thread, as the mapping module's may) does not wait for the tick.
TEST_F(TapeRecorder, AnImageCallbackMayHandOverACommand) {
    recorder_.SetReferenceMode(1);
    std::future<void> handover;
    bool handed_over_at_once = false;
    int calls = 0;
    recorder_.SetImageCallback([&](int, uint64_t, algo::RobotState&) {
        ++calls;
        handover = std::async(std::launch::async, [this] { recorder_.SetCommand("next", QTapeboxThread::kStop); });
        handed_over_at_once = handover.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    });
    ASSERT_FALSE(Start().empty());
    recorder_.UpdateOdometry(TapePose(0.1, 0, 0));
    recorder_.Tick();
    ASSERT_EQ(calls, 1);
    handover.get();
    EXPECT_TRUE(handed_over_at_once) << "the callback ran with the command lock held";
    EXPECT_EQ(recorder_.Command(), QTapeboxThread::kStop);
    EXPECT_EQ(recorder_.TaskId(), "next");
}

}  // namespace
