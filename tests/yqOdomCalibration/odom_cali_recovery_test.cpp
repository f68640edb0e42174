// Both wheel models solved from synthetic calibration drives with known true wheels and lidar mount,
// the bounds of a solve (cancel flag, time limit), and the acceptance of a result beyond the checks.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "kit/odom_cali_drive.h"
#include "odom_cali_test_env.h"
#include "yqCalibration/odom_calibration/diffwheel_calibration.h"
#include "yqCalibration/odom_calibration/singlewheel_calibration.h"

namespace {

namespace oc = calibration::odom_calibration;
namespace dw = calibration::odom_calibration::diffwheel_calibration;
namespace sw = calibration::odom_calibration::singlewheel_calibration;
using odomcalitest::logged;

constexpr double kDeg = 0.017453292519943;

algo::FixedQueue<algo::RobotState> toQueue(std::vector<testkit::StampedPose> const& poses, int capacity) {
    algo::FixedQueue<algo::RobotState> queue(capacity);
    for (testkit::StampedPose const& p : poses) {
        algo::RobotState s;
        s.x = p.pose.x;
        s.y = p.pose.y;
        s.theta = p.pose.theta;
        s.timestamp = p.stamp_ms;
        queue.push(s);
    }
    return queue;
}

testkit::OdomCaliRecording diffDrive(double configured_l = 0.1) {
    testkit::OdomCaliDriveConfig config;
    config.truth = {testkit::WheelKind::kDifferential, 0.1010, 0.0995, 0.503};
    config.configured = {testkit::WheelKind::kDifferential, configured_l, 0.1, 0.5};
    config.lidar_mount = {0.31, 0.02, 1.0 * kDeg};
    config.configured_mount = {0.30, 0.0, 0.0};
    return testkit::driveOdomCalibration(config, testkit::calibrationPattern(1.0, 2));
}

void feed(oc::AbstractOdomCalibrator& calibrator, testkit::OdomCaliRecording const& rec) {
    ASSERT_TRUE(calibrator.InputWheelData(toQueue(rec.odometry, 10000)));
    ASSERT_TRUE(calibrator.InputCaliPose(toQueue(rec.lidar, 2500)));
}

class OdomCaliRecovery : public ::testing::Test {
protected:
    void SetUp() override { testkit::clearLogLines(); }
};

TEST_F(OdomCaliRecovery, DifferentialDriveFromTwoLoops) {
    auto const rec = diffDrive();
    auto calibrator = std::make_shared<dw::DiffWheelCalibrator>();
    calibrator->mode = {0.1, 0.1, 0.5};
    calibrator->laser_pose = algo::RobotPose(0.30, 0.0, 0.0);
    feed(*calibrator, rec);
    std::shared_ptr<oc::AbstractOdomCalibrator> const as_interface = calibrator;
    EXPECT_TRUE(as_interface->Solve());
    std::printf("differential: l %.5f r %.5f d %.5f lidar %.4f %.4f %.3f deg, %d solver runs\n", calibrator->mode.l,
                calibrator->mode.r, calibrator->mode.d, calibrator->laser_pose.x, calibrator->laser_pose.y,
                calibrator->laser_pose.theta / kDeg, calibrator->SolverRuns());
    EXPECT_NEAR(calibrator->mode.l, 0.1010, 0.0003);
    EXPECT_NEAR(calibrator->mode.r, 0.0995, 0.0003);
    EXPECT_NEAR(calibrator->mode.d, 0.503, 0.002);
    EXPECT_NEAR(calibrator->laser_pose.x, 0.31, 0.005);
    EXPECT_NEAR(calibrator->laser_pose.y, 0.02, 0.005);
    EXPECT_NEAR(calibrator->laser_pose.theta, 1.0 * kDeg, 0.1 * kDeg);
}

TEST_F(OdomCaliRecovery, SingleSteeringWheelFromThreeRoundTrips) {
    testkit::OdomCaliDriveConfig config;
    config.truth = {testkit::WheelKind::kSingleSteering, 0.1015, 0.8, 1.0 * kDeg};
    config.configured = {testkit::WheelKind::kSingleSteering, 0.1, 0.8, 0.0};
    config.lidar_mount = {0.3, 0.0, 2.0 * kDeg};
    config.configured_mount = {0.3, 0.0, 1.0 * kDeg};
    auto const rec = testkit::driveOdomCalibration(config, testkit::singleWheelPattern(1.0, 3));
    auto calibrator = std::make_shared<sw::SingleWheelCalibrator>();
    calibrator->mode = {0.1, 0.8, 0.0};
    calibrator->laser_pose = algo::RobotPose(0.3, 0.0, 1.0 * kDeg);
    feed(*calibrator, rec);
    EXPECT_TRUE(calibrator->Solve());
    std::printf("single wheel: r %.5f b %.3f deg lidar %.3f deg, %d solver runs\n", calibrator->mode.r,
                calibrator->mode.b / kDeg, calibrator->laser_pose.theta / kDeg, calibrator->SolverRuns());
    EXPECT_NEAR(calibrator->mode.r, 0.1015, 0.0003);
    EXPECT_NEAR(calibrator->mode.b, 1.0 * kDeg, 0.1 * kDeg);
    EXPECT_NEAR(calibrator->laser_pose.theta, 2.0 * kDeg, 0.1 * kDeg);
    EXPECT_DOUBLE_EQ(calibrator->mode.d, 0.8);
    EXPECT_DOUBLE_EQ(calibrator->laser_pose.x, 0.3);
}

TEST_F(OdomCaliRecovery, StartBeyondTheCheckFailsButStoresTheSolvedValues) {
    auto const rec = diffDrive(0.105);
    dw::DiffWheelCalibrator calibrator;
    calibrator.mode = {0.105, 0.1, 0.5};
    calibrator.laser_pose = algo::RobotPose(0.30, 0.0, 0.0);
    feed(calibrator, rec);
    EXPECT_FALSE(calibrator.Solve());
    EXPECT_TRUE(logged(common::error, "结果异常"));
    // The solved radius is kept in memory, about 4 mm below the start.
    EXPECT_NEAR(calibrator.mode.l, 0.1010, 0.0005);
}

TEST_F(OdomCaliRecovery, SolveStopsOnItsTimeLimitAndOnCancel) {
    auto const rec = diffDrive();
    struct Case {
        char const* label;
        bool cancel;
        char const* text;
    };
    std::vector<Case> const cases = {{"time limit", false, "past its time limit of 120 s"},
                                     {"cancel flag", true, "solve cancelled"}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        dw::DiffWheelCalibrator calibrator;
        calibrator.mode = {0.1, 0.1, 0.5};
        calibrator.laser_pose = algo::RobotPose(0.30, 0.0, 0.0);
        feed(calibrator, rec);
        // The clock moves 1 s per look and the cancel rises on the 30th look: either ends the solve within
        // a few solver runs instead of the search's thousands.
        auto clock = std::make_shared<int64_t>(0);
        auto looks = std::make_shared<int>(0);
        oc::OdomSolveBounds bounds;
        bounds.now_ms = [clock, cancel = c.cancel] { return cancel ? *clock : (*clock += 1000); };
        bounds.cancelled = [looks, cancel = c.cancel] { return cancel && ++*looks >= 30; };
        calibrator.SetSolveBounds(bounds);
        testkit::clearLogLines();
        EXPECT_FALSE(calibrator.Solve());
        EXPECT_TRUE(logged(common::error, c.text));
        EXPECT_LE(calibrator.SolverRuns(), 30);
        EXPECT_DOUBLE_EQ(calibrator.mode.l, 0.1);  // nothing stored
    }
}

TEST_F(OdomCaliRecovery, CancelFromAnotherThreadEndsABackgroundSolve) {
    auto const rec = diffDrive();
    dw::DiffWheelCalibrator calibrator;
    calibrator.mode = {0.1, 0.1, 0.5};
    calibrator.laser_pose = algo::RobotPose(0.30, 0.0, 0.0);
    feed(calibrator, rec);
    std::atomic<bool> cancel{false};
    oc::OdomSolveBounds bounds;
    bounds.cancelled = [&cancel] { return cancel.load(); };
    calibrator.SetSolveBounds(bounds);
    std::atomic<int> result{-1};
    std::thread worker([&] { result = calibrator.Solve() ? 1 : 0; });
    cancel = true;
    worker.join();
    // Either the solve saw the flag, or (on a very fast machine) it finished first and succeeded.
    if (result == 0) {
        EXPECT_TRUE(logged(common::error, "solve cancelled"));
    } else {
        EXPECT_EQ(result, 1);
    }
}

}  // namespace
