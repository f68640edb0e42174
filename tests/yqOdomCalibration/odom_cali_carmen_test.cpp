// The differential model solved on real trajectories: each log's corrected poses, driven through a
// known differential error, give the odometry at 20 Hz and (mount zero) the pose series at 5 Hz.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "kit/carmen_log.h"
#include "kit/odom_cali_drive.h"
#include "kit/test_paths.h"
#include "odom_cali_test_env.h"
#include "yqCalibration/odom_calibration/diffwheel_calibration.h"

namespace {

namespace oc = calibration::odom_calibration;
namespace dw = calibration::odom_calibration::diffwheel_calibration;

constexpr double kCarmenCaliDeg = 0.017453292519943;
constexpr double kCarmenCaliWindow = 100.0;  // seconds of each log, from its first motion

algo::FixedQueue<algo::RobotState> carmenCaliQueue(std::vector<testkit::StampedPose> const& poses, int capacity) {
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

// Position errors of the wheel samples integrated with `mode` against the true path, both relative to
// their first pose: median and 95th percentile in metres.
std::pair<double, double> carmenCaliPathError(dw::DiffWheelCalibrator const& c,
                                              dw::DiffwheelCalibrationMode const& mode,
                                              testkit::OdomCaliRecording const& rec) {
    std::vector<double> errors;
    oc::OdomCaliPose pose;
    testkit::Pose2 const first = rec.truth.front().pose;
    auto const& wheels = c.data->wheel_data;
    for (std::size_t k = 1; k < wheels.size() && k < rec.truth.size(); ++k) {
        dw::DiffWheelData step = wheels[k];
        step.time = wheels[k].time - wheels[k - 1].time;
        dw::WheelWToMotion(mode, pose, step);
        testkit::Pose2 const truth = testkit::between(first, rec.truth[k].pose);
        errors.push_back(std::hypot(pose.x - truth.x, pose.y - truth.y));
    }
    std::sort(errors.begin(), errors.end());
    if (errors.empty()) return {0.0, 0.0};
    return {errors[errors.size() / 2], errors[errors.size() * 95 / 100]};
}

TEST(OdomCaliCarmen, DifferentialModelFromRealTrajectories) {
    std::vector<std::string> const files = testkit::carmenLogFiles();
    if (files.empty()) GTEST_SKIP() << "real lidar logs absent (" << testkit::carmenDataDir() << "), test skipped";
    int recovered = 0;
    for (std::string const& file : files) {
        SCOPED_TRACE(file);
        testkit::CarmenLog log;
        std::string error;
        ASSERT_TRUE(testkit::loadCarmenLog(file, log, &error)) << error;
        // The window starts where the robot first moves.
        std::size_t begin = 0;
        while (begin + 1 < log.scans.size() && std::hypot(log.scans[begin + 1].pose.x - log.scans[0].pose.x,
                                                          log.scans[begin + 1].pose.y - log.scans[0].pose.y) < 0.05) {
            ++begin;
        }
        std::vector<testkit::Pose2> poses;
        std::vector<double> times;
        for (std::size_t i = begin; i < log.scans.size(); ++i) {
            if (log.scans[i].timestamp - log.scans[begin].timestamp > kCarmenCaliWindow) break;
            poses.push_back(log.scans[i].pose);
            times.push_back(log.scans[i].timestamp);
        }
        testkit::OdomCaliDriveConfig config;
        config.truth = {testkit::WheelKind::kDifferential, 0.1010, 0.0995, 0.503};
        config.configured = {testkit::WheelKind::kDifferential, 0.1, 0.1, 0.5};
        config.lidar_mount = {0.0, 0.0, 0.0};
        config.noise_xy = 0.0;
        config.noise_theta = 0.0;
        auto const rec = testkit::driveOdomCalibration(config, testkit::twistsAlong(poses, times, 0.05));

        dw::DiffWheelCalibrator calibrator;
        calibrator.mode = {0.1, 0.1, 0.5};
        ASSERT_TRUE(calibrator.InputWheelData(carmenCaliQueue(rec.odometry, 10000)));
        ASSERT_TRUE(calibrator.InputCaliPose(carmenCaliQueue(rec.lidar, 2500)));
        dw::DiffwheelCalibrationMode const start = calibrator.mode;
        bool const accepted = calibrator.Solve();
        auto const before = carmenCaliPathError(calibrator, start, rec);
        auto const after = carmenCaliPathError(calibrator, calibrator.mode, rec);
        std::printf(
            "%s: %s, %zu samples, %zu poses: l %.5f r %.5f d %.5f lidar %.4f %.4f %.3f deg; path error "
            "median %.3f -> %.3f m, p95 %.3f -> %.3f m, %d solver runs\n",
            log.name.c_str(), accepted ? "accepted" : "refused", calibrator.data->wheel_data.size(),
            calibrator.data->cali_poses.size(), calibrator.mode.l, calibrator.mode.r, calibrator.mode.d,
            calibrator.laser_pose.x, calibrator.laser_pose.y, calibrator.laser_pose.theta / kCarmenCaliDeg,
            before.first, after.first, before.second, after.second, calibrator.SolverRuns());
        // Intel (tight turns in a small office, its first 100 s) is refused: from the configured start every
        // solver run of the search reaches Ceres' 50 iterations without meeting its tolerances while the
        // cost falls slowly (17.24 after the first run, 15.79 after the sixth; the mount wanders from
        // (-0.020, 0.038) m towards zero), so the search gives up after its 99 unconverged runs with
        // "Calibration Cannot Converge!". Measured by continuing the same runs by hand: after 50 runs the
        // model is l 0.10100, r 0.09950, d 0.50316 with the mount within 0.1 mm, and Ceres first reports
        // convergence in run 212 (cost 4e-5); started at the true values it converges in 14 iterations.
        // The truth is the minimum; the search's run budget is too small for that slow valley.
        bool const refused_by_its_budget = log.name.find("intel") != std::string::npos;
        EXPECT_EQ(accepted, !refused_by_its_budget);
        if (!accepted) {
            // A refused solve (no convergence, path deviation) keeps the starting values.
            EXPECT_DOUBLE_EQ(calibrator.mode.l, start.l);
            EXPECT_DOUBLE_EQ(calibrator.mode.d, start.d);
            if (refused_by_its_budget) {
                EXPECT_EQ(calibrator.SolverRuns(), 99) << "the 99 unconverged runs";
            }
            continue;
        }
        ++recovered;
        // An accepted result is always the true one.
        EXPECT_NEAR(calibrator.mode.l, 0.1010, 0.0003);
        EXPECT_NEAR(calibrator.mode.r, 0.0995, 0.0003);
        EXPECT_NEAR(calibrator.mode.d, 0.503, 0.002);
        EXPECT_NEAR(calibrator.laser_pose.x, 0.0, 0.005);
        EXPECT_NEAR(calibrator.laser_pose.y, 0.0, 0.005);
        EXPECT_NEAR(calibrator.laser_pose.theta, 0.0, 0.1 * kCarmenCaliDeg);
        EXPECT_LT(after.second, 0.05);
        EXPECT_LT(after.second, before.second);
    }
    // Aces and freiburg-101 recovered, intel refused (above).
    EXPECT_EQ(recovered, static_cast<int>(files.size()) - 1);
}

}  // namespace
