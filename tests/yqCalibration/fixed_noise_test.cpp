// Fixed-noise recording (1819): voxel keys, the 500-cloud and 30 s ends, the file, the refused voxel
// sizes, bad clouds, and the suite FixedNoiseCalibration on the stepped worker with the depth-sensor
// stand-ins (camera switch, "CloudProcessor" list, "obstacle3d" source).

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>

#include "calib_fixture.h"
#include "kit/depth_sensor_standin.h"
#include "yqCalibration/QCalibrationThread.h"
#include "yqCalibration/fixed_noise_calibration.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/DataRoot.h"

namespace calibtest {
namespace {

using calibration::FixedNoiseVoxelKey;

// Each coordinate is divided by the voxel size and rounded to an index; x starts at bit 42, y at
// bit 21 and z at bit 0. As floats, 0.05 is exactly half of 0.1, so those cases hit the tie
// itself. Negative indices aren't masked to 21 bits: z index -1 sets all 64 bits, and x index -1
// gives 2^64 - 2^42.
TEST(FixedNoiseKeys, RoundHalfAwayFromZeroAndWrapNegativeIndices) {
    struct Case {
        char const* label;
        float x, y, z;
        std::uint64_t key;
    };
    Case const cases[] = {
        {"+0.04 rounds to 0", 0.04f, 0.0f, 0.0f, 0},
        {"-0.04 rounds to 0", -0.04f, 0.0f, 0.0f, 0},
        {"+0.05 rounds up", 0.05f, 0.0f, 0.0f, std::uint64_t(1) << 42},
        {"-0.05 rounds down", -0.05f, 0.0f, 0.0f, std::uint64_t(0) - (std::uint64_t(1) << 42)},
        {"z -0.1 wraps to all ones", 0.0f, 0.0f, -0.1f, std::numeric_limits<std::uint64_t>::max()},
        {"y 0.1 is the middle part", 0.0f, 0.1f, 0.0f, std::uint64_t(1) << 21},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(FixedNoiseVoxelKey(c.x, c.y, c.z, 0.1f), c.key);
    }
}

TEST(FixedNoiseKeys, FileTextListsEveryVoxelWithItsIndex) {
    calibration::FixedNoiseTable table;
    table.emplace(1, std::array<float, 3>{0.1f, -1.25f, 2.5e-07f});
    // The leading 0 is the running line index, not the voxel key, which is 1 here. An empty table
    // gives empty text, which is what a recording without clouds leaves in its file.
    EXPECT_EQ(calibration::FixedNoiseFileText(table), "0 0.1 -1.25 2.5e-07\n");
    EXPECT_EQ(calibration::FixedNoiseFileText(calibration::FixedNoiseTable()), "");
}

// The data root in a temporary folder, the stand-ins loaded, location 3 with a 0.1 m voxel.
class FixedNoiseCalibration : public CalibFixture {
protected:
    // The data root is redirected and "params" created before the base fixture starts. The root
    // needs its trailing slash because paths are built by plain concatenation.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        root_ = dir_.path().toStdString() + "/";
        data_root_.Set(root_);
        QDir().mkpath(QString::fromStdString(root_ + "params"));
        CalibFixture::SetUp();
        testkit::RegisterDepthSensorStandIn();
        testkit::SetCloudProcessorList({{3, 0.1f}, {4, 0.05f}});
        ASSERT_EQ(framework::ModuleLoader::load("DepthSensorStandIn", QString()), 0);
    }
    void TearDown() override {
        // The worker goes first, while the fixture and the temporary data root it works with are
        // still in place; the root is restored last.
        worker_.reset();
        CalibFixture::TearDown();
        data_root_.Restore();
    }

    static stTask Task(int location = 3) {
        stTask task;
        task.command = 1819;
        // The sensor's location travels in sub_command.
        task.sub_command = location;
        task.task_id = "noise";
        return task;
    }
    std::string FilePath(int location = 3) const {
        return root_ + "params/fixed_noise_" + std::to_string(location) + ".bin";
    }
    std::string FileText(int location = 3) const {
        std::ifstream in(FilePath(location));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Ticks the worker until it answers (at most max_ticks), publishing a cloud before each tick.
    int RunWorker(int max_ticks, std::vector<std::array<float, 3>> const& cloud, bool publish = true) {
        // Each tick takes 10 ms of the calibration clock, so even 2000 ticks are only 20 s and the
        // 30 s end can't be what stops a run. The loop also ends silently at max_ticks, so callers
        // have to check Answers() themselves. Answers left from an earlier run would end it at
        // once.
        int ticks = 0;
        while (Answers().empty() && ticks < max_ticks) {
            Advance(10);
            if (publish) testkit::PublishObstacleCloud(3, cloud);
            worker_->Tick();
            ++ticks;
        }
        return ticks;
    }

    // Declared first and so destroyed last: the folder outlives the members that use it.
    QTemporaryDir dir_;
    std::string root_;
    DataRootOverride data_root_;
    // Stays null in the tests that drive a procedure directly.
    std::unique_ptr<calibration::QCalibrationThread> worker_;
};

TEST_F(FixedNoiseCalibration, KeepsTheFirstPointOfAVoxelAndEndsOnThe500thCloud) {
    calibration::FixedNoiseCalibration procedure;
    procedure.SetTask(Task());
    ASSERT_EQ(procedure.finish_type(), calibration::CALIBRATION_RUNNING);
    EXPECT_TRUE(testkit::DepthCameraOn(3));
    EXPECT_FLOAT_EQ(procedure.voxel_size(), 0.1f);
    // The x indices are 0, 0, 1 and -1, so four points fill three voxels.
    procedure.UpdateObstaclePoints(
        testkit::MakeObstacleItem(3, {{0.04f, 0, 0}, {-0.04f, 0, 0}, {0.05f, 0, 0}, {-0.05f, 0, 0}}));
    procedure.Process();
    ASSERT_EQ(procedure.table().size(), 3u);
    EXPECT_FLOAT_EQ(procedure.table().at(0)[0], 0.04f) << "the first point of the voxel stays";
    // Another sensor's clouds never count.
    procedure.UpdateObstaclePoints(testkit::MakeObstacleItem(4, {{5.0f, 5.0f, 5.0f}}));
    procedure.Process();
    EXPECT_EQ(procedure.cloud_count(), 1);
    // With the one cloud counted so far these make 499, one short of the end. They all fall into
    // the same voxel and add one table entry.
    for (int i = 0; i < 498; ++i) {
        procedure.UpdateObstaclePoints(testkit::MakeObstacleItem(3, {{1.0f, 1.0f, 1.0f}}));
        procedure.Process();
    }
    EXPECT_EQ(procedure.cloud_count(), 499);
    EXPECT_EQ(procedure.finish_type(), calibration::CALIBRATION_RUNNING);
    procedure.UpdateObstaclePoints(testkit::MakeObstacleItem(3, {{2.0f, 2.0f, 2.0f}}));
    procedure.Process();
    EXPECT_EQ(procedure.cloud_count(), 500);
    EXPECT_EQ(procedure.finish_type(), calibration::CALIBRATION_SUCCESS) << "the 500th cloud ends the same tick";
    EXPECT_FALSE(testkit::DepthCameraOn(3));
    std::string const text = FileText();
    // Three voxels from the first cloud, one at (1, 1, 1) and one at (2, 2, 2).
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5);
    // The leading space ends the index column, so this can't match "-0.04". Searching by text
    // avoids relying on the order of the voxels.
    EXPECT_NE(text.find(" 0.04 0 0\n"), std::string::npos);
    EXPECT_EQ(text.find(" -0.04 0 0\n"), std::string::npos);
}

TEST_F(FixedNoiseCalibration, NoCloudWritesAnEmptyFileAfter30Seconds) {
    calibration::FixedNoiseCalibration procedure;
    procedure.SetTask(Task());
    Advance(30000);
    procedure.Process();
    EXPECT_EQ(procedure.finish_type(), calibration::CALIBRATION_RUNNING) << "30000 ms exactly is not over";
    Advance(1);
    procedure.Process();
    EXPECT_EQ(procedure.finish_type(), calibration::CALIBRATION_SUCCESS);
    // FileText() also returns an empty string for a file that can't be opened, so existence is
    // checked on its own.
    ASSERT_TRUE(QFileInfo::exists(QString::fromStdString(FilePath())));
    EXPECT_EQ(FileText(), "");
}

TEST_F(FixedNoiseCalibration, BadCloudsCountButAddNothing) {
    calibration::FixedNoiseCalibration procedure;
    procedure.SetTask(Task());
    float const nan = std::numeric_limits<float>::quiet_NaN();
    float const inf = std::numeric_limits<float>::infinity();
    procedure.UpdateObstaclePoints(testkit::MakeObstacleItem(3, {}, false));  // no cloud at all
    procedure.Process();
    procedure.UpdateObstaclePoints(testkit::MakeObstacleItem(3, {}));  // an empty cloud
    procedure.Process();
    // One non-finite coordinate drops its whole point but not the rest of the cloud.
    procedure.UpdateObstaclePoints(
        testkit::MakeObstacleItem(3, {{nan, 0, 0}, {0, inf, 0}, {0, 0, -inf}, {0.5f, 0.5f, 0.5f}}));
    procedure.Process();
    // Missing and empty clouds count towards the 500 as well.
    EXPECT_EQ(procedure.cloud_count(), 3);
    EXPECT_EQ(procedure.table().size(), 1u) << "only the finite point";
}

TEST_F(FixedNoiseCalibration, RefusedTasksNeverSwitchTheCameraOn) {
    struct Case {
        char const* label;
        int location;
        std::vector<CloudProcessorParams> list;
        bool parser;
        char const* message;
    };
    // Every case has to fail inside SetTask, as Process is never called. NaN has its own row
    // because it compares false with everything, so a test for "zero or less" alone would let it
    // through.
    Case const cases[] = {
        {"no location", -100, {{3, 0.1f}}, true, "标定任务没有指定需要标定的传感器的location!!!"},
        {"no entry of the location", 7, {{3, 0.1f}}, true, "无法找到location为7的点云处理参数!!!"},
        {"voxel size 0", 3, {{3, 0.0f}}, true, "location为3的点云处理参数voxel_size无效"},
        {"voxel size negative", 3, {{3, -0.1f}}, true, "location为3的点云处理参数voxel_size无效"},
        {"voxel size not a number",
         3,
         {{3, std::numeric_limits<float>::quiet_NaN()}},
         true,
         "location为3的点云处理参数voxel_size无效"},
        {"no parser", 3, {}, false, "获取点云处理参数列表失败!!!"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // Three cases expect the same message, so a line left from the previous case would satisfy
        // the check.
        testkit::clearLogLines();
        testkit::SetCloudProcessorList(c.list);
        // Replaces the list set just above with a plain number, so this has to come second.
        if (!c.parser) common::ConfigReader::instance().setConfigByCode(QStringLiteral("CloudProcessor"), 5);
        calibration::FixedNoiseCalibration procedure;
        procedure.SetTask(Task(c.location));
        EXPECT_EQ(procedure.finish_type(), calibration::CALIBRATION_FAILED);
        EXPECT_TRUE(Logged(3, c.message));
        // Counts the switch-ons instead of reading the state, which would also be off after a
        // brief on and off.
        EXPECT_EQ(testkit::DepthCameraOnCount(c.location), 0);
    }
}

TEST_F(FixedNoiseCalibration, AFailedWriteFailsTheTaskAndSwitchesTheCameraOff) {
    calibration::FixedNoiseCalibration procedure;
    procedure.SetTask(Task());
    // A folder where the file should be: the rename cannot replace it.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(FilePath())));
    // One millisecond past the limit ends the recording, and the file is written in that same
    // step.
    Advance(30001);
    procedure.Process();
    EXPECT_EQ(procedure.finish_type(), calibration::CALIBRATION_FAILED);
    EXPECT_TRUE(Logged(3, "写入固定噪声文件失败: "));
    EXPECT_FALSE(testkit::DepthCameraOn(3));
    EXPECT_EQ(testkit::DepthCameraOffCount(3), 1);
}

TEST_F(FixedNoiseCalibration, WorkerEndsTheRecordingAfter30SecondsWithWhatItGathered) {
    // Three clouds, then the sensor falls silent: the worker answers once the calibration clock is past
    // 30000 ms from the task's start, not before, with the voxels of those clouds in the file.
    worker_ = std::make_unique<calibration::QCalibrationThread>();
    worker_->SendTask(Task());
    // The clock isn't advanced between here and the first tick, so this equals the start time the
    // procedure reads.
    std::uint64_t const start = Now();
    worker_->Tick();  // creates the procedure; its SetTask reads the clock
    ASSERT_TRUE(testkit::DepthCameraOn(3));
    // At 0.1 m the voxel indices are (0, 0, 0), then (10, 0, 3) and again (0, 0, 0), then (-10,
    // 20, 5): four points, three lines in the file.
    std::vector<std::array<float, 3>> const clouds[] = {
        {{0.01f, 0.02f, 0.03f}}, {{1.0f, 0.0f, 0.3f}, {0.02f, 0.0f, 0.0f}}, {{-1.0f, 2.0f, 0.5f}}};
    for (auto const& cloud : clouds) {
        Advance(10);
        ASSERT_TRUE(testkit::PublishObstacleCloud(3, cloud));
        worker_->Tick();
    }
    // Silence: one tick per simulated second up to exactly 30000 ms.
    while (Now() - start + 1000 <= 30000) {
        Advance(1000);
        worker_->Tick();
    }
    // The clouds took 30 ms, so the loop stops at 29030 ms and this adds the last 970. The loop
    // never passes 30000, so the unsigned subtraction can't wrap.
    Advance(30000 - (Now() - start));
    worker_->Tick();
    ASSERT_EQ(Now() - start, 30000u);
    EXPECT_TRUE(Answers().empty()) << "30000 ms exactly is not over";
    EXPECT_TRUE(testkit::DepthCameraOn(3));
    Advance(1);
    // The clock stands still here; the extra ticks only give the worker room to deliver its
    // answer.
    for (int i = 0; i < 5 && Answers().empty(); ++i) worker_->Tick();
    ASSERT_EQ(Answers().size(), 1u);
    EXPECT_EQ(Answers()[0].code, 0);
    EXPECT_EQ(Answers()[0].command, 1819);
    std::string const text = FileText();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;
    EXPECT_NE(text.find(" 0.01 0.02 0.03\n"), std::string::npos) << "the first point of its voxel stays";
    EXPECT_NE(text.find(" 1 0 0.3\n"), std::string::npos);
    EXPECT_NE(text.find(" -1 2 0.5\n"), std::string::npos);
    EXPECT_FALSE(testkit::DepthCameraOn(3));
}

TEST_F(FixedNoiseCalibration, WorkerWritesTheVoxelFileAndTheCameraIsOffAtEveryEnd) {
    // Success: 500 clouds of two voxels.
    worker_ = std::make_unique<calibration::QCalibrationThread>();
    worker_->SendTask(Task());
    int const ticks = RunWorker(2000, {{0.01f, 0.02f, 0.03f}, {1.0f, 0.0f, 0.3f}});
    ASSERT_EQ(Answers().size(), 1u);
    EXPECT_EQ(Answers()[0].code, 0);
    // Leaves two ticks beyond the 500 clouds for starting and answering.
    EXPECT_LE(ticks, 502);
    // Only the length is compared because the voxels may come in either order; with one-digit
    // indices both orders are equally long.
    EXPECT_EQ(FileText().size(), std::string("0 0.01 0.02 0.03\n1 1 0 0.3\n").size());
    EXPECT_FALSE(testkit::DepthCameraOn(3));
    EXPECT_EQ(testkit::DepthCameraOffCount(3), 1);

    // Cancel: the camera goes off on the next tick.
    ResetProbe();
    worker_->SendTask(Task());
    // Five clouds are far from 500, so the recording is still running when the cancel arrives.
    RunWorker(5, {{0.5f, 0.5f, 0.5f}});
    ASSERT_TRUE(testkit::DepthCameraOn(3));
    stTask cancel;
    cancel.command = 99;
    worker_->SendTask(cancel);
    RunWorker(50, {{0.5f, 0.5f, 0.5f}});
    ASSERT_EQ(Answers().size(), 1u);
    EXPECT_EQ(Answers()[0].code, 999);
    EXPECT_FALSE(testkit::DepthCameraOn(3));
    // The switch-off count runs on through all three parts, one for each ended task.
    EXPECT_EQ(testkit::DepthCameraOffCount(3), 2);

    // Failure: the file cannot be written.
    ResetProbe();
    // The file of the earlier run has to go first, since a folder can't be created under a name
    // that a file holds.
    ASSERT_TRUE(QFile::remove(QString::fromStdString(FilePath())));
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(FilePath())));
    worker_->SendTask(Task());
    RunWorker(2000, {{0.5f, 0.5f, 0.5f}});
    ASSERT_EQ(Answers().size(), 1u);
    EXPECT_EQ(Answers()[0].code, 999);
    EXPECT_FALSE(testkit::DepthCameraOn(3));
    EXPECT_EQ(testkit::DepthCameraOffCount(3), 3);
}

}  // namespace
}  // namespace calibtest
