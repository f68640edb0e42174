// Suite LidarMountCalibrationModule: the lidar mounting calibration (1802, 1803) run by the delivered
// libyqCalibration.so in a test program that links none of the procedures. The calibration rig of the
// test kit drives an L-shaped room on the module's "expected_speed": a lidar truly at (0.30, -0.05,
// 3 deg) configured at (0.25, 0, 0). The rig's clock starts at the wall clock and runs five times as
// fast (a 10 ms step every 2 ms), so its odometry is never stale to the module and a drive of 1 m takes
// a few seconds.

#include <gtest/gtest.h>

#include <QDateTime>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "lidar_mount_scene.h"
#include "module_fixture.h"
#include "yqCommon/IniKeyEditor.h"
#include "yqCommon/stTask.h"

namespace calibtest {
namespace {

char const kModuleInstallText[] =
    "; installation\n[Laser0]\nlocation=1\nport=2368\nprotocol=SIM\npose=0.25 0 0\n"
    "[Laser1]\nlocation=2\nport=2369\npose=0 0 180\n";

// The "pose" of a lidar section: metres and degrees as written.
struct RobotPoseText {
    double x = 0.0;
    double y = 0.0;
    double theta_deg = 0.0;
};

class LidarMountCalibrationModule : public CalibrationModuleFixture {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(CalibrationModuleFixture::SetUp());
        UseSceneConfig(params_, "[LaserExternalCalibration]\nis_save_image=false\n", kModuleInstallText);
        common::ConfigReader::instance().removeConfigByCode(QStringLiteral("Laser"));
        common::ConfigReader::instance().removeConfigByCode(QStringLiteral("LaserExternalCalibration"));
        world_ = MakeLRoom();
        testkit::RegisterCalibRigModule();
        ASSERT_EQ(framework::ModuleLoader::load("CalibRig", QString()), 0);
        ASSERT_NO_FATAL_FAILURE(LoadDeliveredModule());
        rig_ms_ = static_cast<std::uint64_t>(QDateTime::currentMSecsSinceEpoch());
    }
    void TearDown() override {
        CalibrationModuleFixture::TearDown();
        testkit::SetBusRig(nullptr, testkit::RigBusOptions());
    }

    void UseRig(std::int64_t scan_offset_ms = 0) {
        testkit::RigBusOptions options;
        options.scan_offset_ms = scan_offset_ms;
        testkit::RigConfig config = SceneRig({0.25, 0.0, 0.0});
        // 3 mm of range noise instead of the scene's 5: this suite runs the module's worker on wall time,
        // where the scans taken before the solve starts vary from run to run, and at 5 mm the circle
        // fit's error came within 2 % of the 2 mm limit in one run of 40. This suite checks the delivered
        // module's tasks and files; the solve at 5 mm is checked by LidarMountCalibration, whose clock the
        // test drives, so its figures are the same in every run.
        config.lidars.front().config.range_sigma = 0.003;
        testkit::SetBusRig(std::make_shared<testkit::CalibRig>(*world_, config), options);
    }
    static void Send(int command, std::string const& id) {
        stTask task;
        task.command = command;
        task.sub_command = kSceneLocation;
        task.task_id = id;
        framework::ModuleImpl::call(YQ_SENDER, "task", task);
    }
    // Steps the rig until done() holds or the limit (wall seconds) passes.
    template <typename Done>
    bool StepUntil(Done done, int limit_s) {
        auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(limit_s);
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            rig_ms_ += 10;
            testkit::StepBusRig(rig_ms_);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    bool StepUntilAnswered(std::string const& id, int limit_s = 180) {
        return StepUntil([&id] { return AnswerOf(id) >= 0; }, limit_s);
    }
    RobotPoseText WrittenPose() const {
        common::IniKeyEditor editor;
        editor.load(params_ + "config_install_TESTZZ.ini");
        std::istringstream in(editor.value("Laser0", "pose"));
        RobotPoseText p;
        in >> p.x >> p.y >> p.theta_deg;
        return p;
    }

    std::unique_ptr<testkit::World> world_;
    std::uint64_t rig_ms_ = 0;
};

TEST_F(LidarMountCalibrationModule, AngleThenPositionLandInTheInstallationFile) {
    UseRig();
    Send(1802, "angle");
    ASSERT_TRUE(StepUntilAnswered("angle"));
    ASSERT_EQ(AnswerOf("angle"), 0);
    RobotPoseText const angle = WrittenPose();
    EXPECT_NEAR(angle.theta_deg, 3.0, 0.2);
    EXPECT_NEAR(angle.x, 0.25, 1e-6) << "the angle task keeps the configured position";
    ASSERT_TRUE(ProcedureGone("LaserExternalCalibration"));

    // The position task reads the angle just written afresh; the rig still places its scans by the
    // mount it started with.
    Send(1803, "position");
    ASSERT_TRUE(StepUntilAnswered("position"));
    ASSERT_EQ(AnswerOf("position"), 0);
    RobotPoseText const position = WrittenPose();
    EXPECT_NEAR(position.x, 0.30, 0.01);
    EXPECT_NEAR(position.y, -0.05, 0.01);
    EXPECT_NEAR(position.theta_deg, angle.theta_deg, 1e-4);
    std::printf("delivered module: angle error %.3f deg, position error (%.1f, %.1f) mm\n", angle.theta_deg - 3.0,
                1000.0 * (position.x - 0.30), 1000.0 * (position.y + 0.05));
    EXPECT_TRUE(Logged(1, "激光朝向标定成功"));
}

TEST_F(LidarMountCalibrationModule, ScansStampedAheadOfTheOdometryAreDroppedAndTheTaskFails) {
    UseRig(150);
    Send(1802, "ahead");
    ASSERT_TRUE(StepUntilAnswered("ahead"));
    EXPECT_EQ(AnswerOf("ahead"), 999);
    EXPECT_TRUE(Logged(3, "数据量过少,无法计算角度!!!"));
    EXPECT_EQ(WrittenPose().theta_deg, 0.0);
    EXPECT_EQ(WrittenPose().x, 0.25);
}

TEST_F(LidarMountCalibrationModule, CancelMidTurnStopsAtOnceAndPutsTheWatcherBack) {
    UseRig();
    Send(1803, "turn");
    ASSERT_TRUE(StepUntil([] { return testkit::BusRig()->truth().theta > 0.3; }, 60));
    ASSERT_FALSE(testkit::BusRigCommandIsZero());
    stTask cancel;
    cancel.command = 99;
    framework::ModuleImpl::call(YQ_SENDER, "task", cancel);
    // The rig stands still from the module's next tick on; the rig is stepped meanwhile so a speed that
    // still came would move it.
    ASSERT_TRUE(StepUntil([] { return AnswerOf("turn") >= 0; }, 20));
    EXPECT_EQ(AnswerOf("turn"), 999);
    EXPECT_TRUE(testkit::BusRigCommandIsZero());
    ASSERT_TRUE(ProcedureGone("LaserExternalCalibration"));
    double const heading = testkit::BusRig()->truth().theta;
    int steps = 0;
    StepUntil([&steps] { return ++steps > 100; }, 20);
    EXPECT_EQ(testkit::BusRig()->truth().theta, heading) << "the robot stays still";
    auto const watchers = WatcherCalls();
    ASSERT_GE(watchers.size(), 2u);
    EXPECT_FALSE(watchers.front().add);
    EXPECT_TRUE(watchers.back().add);
    EXPECT_EQ(watchers.back().name, "loc_state");
    EXPECT_EQ(WrittenPose().x, 0.25) << "nothing written";
}

}  // namespace
}  // namespace calibtest
