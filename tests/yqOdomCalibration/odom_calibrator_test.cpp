// The calibrator framework and both wheel models: series and excitation checks, relevance check, cost
// limits, kinematics, result checks, acceptance, path files and the bounds of a solve.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <random>

#include "kit/test_paths.h"
#include "odom_cali_test_env.h"
#include "yqCalibration/odom_calibration/diffwheel_calibration.h"
#include "yqCalibration/odom_calibration/singlewheel_calibration.h"

namespace {

namespace oc = calibration::odom_calibration;
namespace dw = calibration::odom_calibration::diffwheel_calibration;
namespace sw = calibration::odom_calibration::singlewheel_calibration;
using odomcalitest::logged;
using odomcalitest::makeQueue;

class OdomCalibrator : public ::testing::Test {
protected:
    void SetUp() override { testkit::clearLogLines(); }
};

TEST_F(OdomCalibrator, SeriesNeedTwoSamplesInStrictlyRisingTime) {
    struct Case {
        char const* label;
        std::vector<uint64_t> stamps;
        bool pass;
        char const* odom_text;
    };
    std::vector<Case> const cases = {
        {"empty", {}, false, "odom data less than 2 :0"},
        {"one sample", {5}, false, "odom data less than 2 :1"},
        {"equal stamps", {5, 5}, false, "odom timestamp error!"},
        {"1 ms apart", {5, 6}, true, "OdomDataCheck Pass"},
        {"step back at the start", {7, 6, 8, 9, 10}, false, "odom timestamp error!"},
        {"step back in the middle", {1, 2, 3, 2, 4, 5}, false, "odom timestamp error!"},
        {"step back at the end", {1, 2, 3, 4, 3}, false, "odom timestamp error!"},
        {"not-a-number poses do not matter", {1, 2, 3}, true, "OdomDataCheck Pass"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<odomcalitest::StateSpec> states;
        for (uint64_t t : c.stamps) states.push_back({NAN, NAN, NAN, t});
        auto const queue = makeQueue(states);
        testkit::clearLogLines();
        EXPECT_EQ(oc::OdomDataCheck(queue), c.pass);
        EXPECT_TRUE(logged(common::info, c.odom_text));
        EXPECT_EQ(oc::PoseDataCheck(queue), c.pass);
        std::string pose_text = c.odom_text;
        pose_text = pose_text.rfind("odom", 0) == 0 ? "pose" + pose_text.substr(4) : "PoseDataCheck Pass";
        EXPECT_TRUE(logged(common::info, pose_text)) << pose_text;
    }
}

// Queue of a drive with total distance D (straight) and total turn A (in place, in steps below pi).
algo::FixedQueue<algo::RobotState> excitationDrive(double distance, double turn) {
    std::vector<odomcalitest::StateSpec> states = {{0.0, 0.0, 0.0, 1000}, {distance, 0.0, 0.0, 2000}};
    int const steps = 4;
    for (int i = 1; i <= steps; ++i) states.push_back({distance, 0.0, turn * i / steps, 2000u + 1000u * i});
    return makeQueue(states);
}

TEST_F(OdomCalibrator, ExcitationDecidesOnDistanceAndTurn) {
    struct Case {
        char const* label;
        double distance;
        double turn;
        bool pass;
        int level;  // -1: no message
    };
    std::vector<Case> const cases = {
        {"0.6 m and 0.1 rad warn", 0.6, 0.1, true, common::warn},
        {"0.4 m and 3.0 rad fail", 0.4, 3.0, false, common::error},
        {"0.4 m and 3.2 rad warn", 0.4, 3.2, true, common::warn},
        {"1 m and 2 pi pass quietly", 1.0, 2.0 * M_PI + 1e-6, true, -1},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        auto const queue = excitationDrive(c.distance, c.turn);
        dw::DiffWheelCalibrator calibrator;
        testkit::clearLogLines();
        EXPECT_EQ(calibrator.InputWheelData(queue), c.pass);
        EXPECT_EQ(calibrator.InputCaliPose(queue), c.pass);
        // Both append whatever the decision: n states give n samples and n poses.
        EXPECT_EQ(calibrator.data->wheel_data.size(), queue.size());
        EXPECT_EQ(calibrator.data->cali_poses.size(), queue.size());
        if (c.level == common::error) {
            EXPECT_TRUE(logged(common::error, "校准里程计位姿变化总和过少\ndis : "));
            EXPECT_TRUE(logged(common::error, "校准参考位姿变化总和过少\ndis : "));
        } else if (c.level == common::warn) {
            EXPECT_TRUE(logged(common::warn, "校准里程计位姿变化总和较少\ndis : "));
            EXPECT_TRUE(logged(common::warn, "校准参考位姿变化总和较少\ndis : "));
        } else {
            EXPECT_FALSE(logged(common::warn, "较少"));
        }
    }
}

TEST_F(OdomCalibrator, TwoStatesGiveTwoEqualSamples) {
    dw::DiffWheelCalibrator calibrator;
    calibrator.mode = {0.1, 0.1, 0.5};
    calibrator.InputWheelData(makeQueue({{0.0, 0.0, 0.0, 1000}, {0.05, 0.0, 0.0, 1050}}));
    ASSERT_EQ(calibrator.data->wheel_data.size(), 2u);
    auto const& w = calibrator.data->wheel_data;
    EXPECT_DOUBLE_EQ(w[0].wl, w[1].wl);
    EXPECT_DOUBLE_EQ(w[0].wr, w[1].wr);
    EXPECT_NEAR(w[1].wl, 10.0, 1e-9);  // 1 m/s on 0.1 m wheels
    EXPECT_DOUBLE_EQ(w[0].time, 1.0);
    EXPECT_DOUBLE_EQ(w[1].time, 1.05);
}

// A relevance-check fixture: `poses` calibration poses from time 10 s and `wheels` samples from `start`.
void fillData(dw::DiffWheelCalibrator& c, std::size_t poses, std::size_t wheels, double wheel_start) {
    c.Clear();
    for (std::size_t i = 0; i < poses; ++i) c.data->cali_poses.push_back({0.0, 0.0, 0.0, 10.0 + 0.2 * i});
    for (std::size_t i = 0; i < wheels; ++i) c.data->wheel_data.push_back({0.0, 0.0, wheel_start + 0.05 * i});
}

TEST_F(OdomCalibrator, RelevanceNeedsEnoughOverlappingData) {
    struct Case {
        char const* label;
        std::size_t poses;
        std::size_t wheels;
        double wheel_start;
        bool pass;
        std::vector<char const*> errors;
    };
    std::vector<Case> const cases = {
        {"80 poses and 300 samples", 80, 300, 10.0, true, {}},
        {"79 poses", 79, 300, 10.0, false, {"数据量较少!\nPose : 79 Wheel Data : 300", "Data Relevance Check Error!"}},
        {"299 samples",
         80,
         299,
         10.0,
         false,
         {"数据量较少!\nPose : 80 Wheel Data : 299", "Data Relevance Check Error!"}},
        {"samples all before the first pose",
         80,
         300,
         -10.0,
         false,
         {"数据无时间关联 : -5.05", "Data Relevance Check Error!"}},
        {"no samples", 80, 0, 0.0, false, {"Data Time Relevance Check Failed!"}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        dw::DiffWheelCalibrator calibrator;
        fillData(calibrator, c.poses, c.wheels, c.wheel_start);
        testkit::clearLogLines();
        calibrator.mode = {0.001, 0.1, 0.1};  // a passing check goes on to fail the model check at once
        EXPECT_FALSE(calibrator.Solve());
        EXPECT_EQ(logged(common::info, "Data Relevance Check Pass"), c.pass);
        for (char const* e : c.errors) EXPECT_TRUE(logged(common::error, e)) << e;
    }
}

TEST_F(OdomCalibrator, CostLimitsFollowThePoseCount) {
    EXPECT_EQ(dw::DiffWheelCalibrator::CostLimit(100), 5);
    EXPECT_EQ(dw::DiffWheelCalibrator::CostLimit(39), 1);
    EXPECT_EQ(sw::SingleWheelCalibrator::CostLimit(95), 9);
    EXPECT_TRUE(sw::SingleWheelCalibrator::CostAccepted(9.0, 95));
    EXPECT_FALSE(sw::SingleWheelCalibrator::CostAccepted(9.01, 95));
    EXPECT_TRUE(dw::DiffWheelCalibrator::CostAccepted(5.0, 100));
    EXPECT_FALSE(dw::DiffWheelCalibrator::CostAccepted(5.01, 100));
}

TEST_F(OdomCalibrator, DifferentialKinematics) {
    dw::DiffwheelCalibrationMode const m{0.1, 0.12, 0.5};
    struct Case {
        char const* label;
        dw::DiffWheelData wheel;
        double x;
        double y;
        double theta;
    };
    std::vector<Case> const cases = {
        {"omega exactly 0: straight", {12.0, 10.0, 0.5}, 0.6, 0.0, 0.0},
        {"l wl = -r wr: on the spot", {-6.0, 5.0, 1.0}, 0.0, 0.0, 2.4},
        {"backward straight", {-12.0, -10.0, 0.5}, -0.6, 0.0, 0.0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        oc::OdomCaliPose pose;
        dw::WheelWToMotion(m, pose, c.wheel);
        EXPECT_NEAR(pose.x, c.x, 1e-12);
        EXPECT_NEAR(pose.y, c.y, 1e-12);
        EXPECT_NEAR(pose.theta, c.theta, 1e-12);
    }
    struct Inverse {
        char const* label;
        oc::OdomCaliPose motion;
        double wl;
        double wr;
    };
    std::vector<Inverse> const inverses = {
        {"pure rotation", {0.0, 0.0, 0.3, 0.5}, -0.6 * 0.5 / (2 * 0.1), 0.6 * 0.5 / (2 * 0.12)},
        {"straight", {0.2, 0.0, 0.0, 0.5}, 0.2 / (0.5 * 0.1), 0.2 / (0.5 * 0.12)},
        {"backward", {-0.2, 0.0, 0.0, 0.5}, -0.2 / (0.5 * 0.1), -0.2 / (0.5 * 0.12)},
    };
    for (Inverse const& c : inverses) {
        SCOPED_TRACE(c.label);
        dw::DiffWheelData wheel;
        dw::MotionToWheelW(m, c.motion, wheel);
        EXPECT_NEAR(wheel.wl, c.wl, 1e-12);
        EXPECT_NEAR(wheel.wr, c.wr, 1e-12);
    }
}

TEST_F(OdomCalibrator, ForwardAfterInverseReproducesTheMotion) {
    dw::DiffwheelCalibrationMode const m{0.1010, 0.0995, 0.503};
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> speed(-1.0, 1.0);
    std::uniform_real_distribution<double> turn(-1.5, 1.5);
    for (int i = 0; i < 200; ++i) {
        // An arc motion: the chord of a constant-curvature step, forward or backward.
        double const v = speed(rng);
        double const w = i % 10 == 0 ? 0.0 : turn(rng);
        double const dt = 0.05;
        dw::DiffWheelData truth{(v - w * m.d / 2) / m.l, (v + w * m.d / 2) / m.r, dt};
        oc::OdomCaliPose motion;
        dw::WheelWToMotion(m, motion, truth);
        motion.time = dt;
        dw::DiffWheelData back;
        dw::MotionToWheelW(m, motion, back);
        back.time = dt;
        oc::OdomCaliPose again;
        dw::WheelWToMotion(m, again, back);
        SCOPED_TRACE("v " + std::to_string(v) + " w " + std::to_string(w));
        EXPECT_NEAR(again.x, motion.x, 1e-9);
        EXPECT_NEAR(again.y, motion.y, 1e-9);
        EXPECT_NEAR(again.theta, motion.theta, 1e-9);
    }
}

TEST_F(OdomCalibrator, SingleWheelKinematics) {
    sw::SinglewheelCalibrationMode const m{0.1, 0.8, 0.02};
    struct Case {
        char const* label;
        oc::OdomCaliPose motion;
        double w;
        double steer;
    };
    std::vector<Case> const cases = {
        {"zero motion", {0.0, 0.0, 0.0, 0.05}, 0.0, 0.02},
        {"pure rotation", {0.0, 0.0, 0.05, 0.05}, 0.05 / 0.05 * 0.8 / 0.1, 0.02 + M_PI / 2},
        {"straight backward", {-0.02, 0.0, 0.0, 0.05}, -0.02 / 0.05 / 0.1, 0.02},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        sw::SingleWheelData wheel;
        sw::MotionToWheelW(m, c.motion, wheel);
        EXPECT_NEAR(wheel.w, c.w, 1e-12);
        EXPECT_NEAR(wheel.steer, c.steer, 1e-12);
        wheel.time = c.motion.time;
        oc::OdomCaliPose pose;
        sw::WheelWToMotion(m, pose, wheel);
        EXPECT_NEAR(pose.x, c.motion.x, 1e-12);
        EXPECT_NEAR(pose.y, c.motion.y, 1e-12);
        EXPECT_NEAR(pose.theta, c.motion.theta, 1e-12);
    }
}

TEST_F(OdomCalibrator, ModelCheckGatesTheSolve) {
    struct Case {
        char const* label;
        double value;
        bool fails;
    };
    std::vector<Case> const cases = {{"0.01 passes", 0.01, false}, {"0.0099 fails", 0.0099, true}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        dw::DiffWheelCalibrator diff;
        fillData(diff, 80, 300, 10.0);
        diff.mode = {c.value, 0.1, 0.1};
        sw::SingleWheelCalibrator single;
        for (auto const& p : diff.data->cali_poses) single.data->cali_poses.push_back(p);
        for (auto const& w : diff.data->wheel_data) single.data->wheel_data.push_back({w.wl, w.wr, w.time});
        single.mode = {c.value, 0.1, 0.0};
        // Cancelled at once: a passing model check ends in the cancel, not in the model check.
        oc::OdomSolveBounds bounds;
        bounds.cancelled = [] { return true; };
        diff.SetSolveBounds(bounds);
        single.SetSolveBounds(bounds);
        testkit::clearLogLines();
        EXPECT_FALSE(diff.Solve());
        EXPECT_FALSE(single.Solve());
        EXPECT_EQ(logged(common::error, "Calibration Model Check Failed!\nl : "), c.fails);
        EXPECT_EQ(logged(common::error, "Calibration Model Check Failed!\n r : "), c.fails);
        EXPECT_EQ(diff.SolverRuns(), 0);
    }
}

TEST_F(OdomCalibrator, ResultChecksCompareWithTheCurrentValues) {
    dw::DiffWheelCalibrator diff;
    diff.mode = {0.1, 0.1, 0.5};
    diff.laser_pose = algo::RobotPose(0.3, 0.0, -3.1);
    struct Case {
        char const* label;
        dw::DiffwheelCalibrationMode mode;
        algo::RobotPose pose;
        bool pass;
    };
    std::vector<Case> const cases = {
        {"unchanged", {0.1, 0.1, 0.5}, algo::RobotPose(0.3, 0.0, -3.1), true},
        {"heading 3.1 against -3.1", {0.1, 0.1, 0.5}, algo::RobotPose(0.3, 0.0, 3.1), false},
        {"heading moved 0.05", {0.1, 0.1, 0.5}, algo::RobotPose(0.3, 0.0, -3.05), true},
        {"left radius 2.6 mm", {0.1026, 0.1, 0.5}, algo::RobotPose(0.3, 0.0, -3.1), false},
        {"separation 4 cm", {0.1, 0.1, 0.54}, algo::RobotPose(0.3, 0.0, -3.1), true},
        {"lidar y 6 cm", {0.1, 0.1, 0.5}, algo::RobotPose(0.3, 0.06, -3.1), false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        testkit::clearLogLines();
        EXPECT_EQ(diff.ResultCheck(c.mode, c.pose), c.pass);
        EXPECT_EQ(logged(common::error, "结果异常!!!\n校准结果和初值相差较大"), !c.pass);
        EXPECT_TRUE(logged(common::info, "----------校准前----------\n差速模型(mm) : 100 100 500"));
    }
    sw::SingleWheelCalibrator single;
    single.laser_pose = algo::RobotPose(0.0, 0.0, -3.1);
    EXPECT_FALSE(single.ResultCheck({0.1, 0.1, 0.0}, algo::RobotPose(0.0, 0.0, 3.1)));
    EXPECT_TRUE(single.ResultCheck({0.5, 0.1, 0.05}, algo::RobotPose(0.0, 0.0, -3.1)));
    EXPECT_FALSE(single.ResultCheck({0.1, 0.1, 0.07}, algo::RobotPose(0.0, 0.0, -3.1)));
}

TEST_F(OdomCalibrator, AcceptanceStoresNormalisedValuesEvenWhenTheCheckFails) {
    struct Case {
        char const* label;
        double p[3];
        double r;
        double b;
        bool pass;
    };
    std::vector<Case> const cases = {
        {"offset 7 rad", {0.1, 7.0, 0.0}, 0.1, 7.0 - 2.0 * M_PI, false},
        {"negative radius", {-0.102, 0.01, 0.0}, 0.102, 0.01, true},
        {"offset 4 degrees", {0.1, 4.0 * 0.017453292519943, 0.0}, 0.1, 4.0 * 0.017453292519943, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        sw::SingleWheelCalibrator single;
        single.mode = {0.1, 0.8, 0.0};
        single.laser_pose = algo::RobotPose(0.2, 0.1, 0.0);
        testkit::clearLogLines();
        EXPECT_EQ(single.AcceptResult(c.p), c.pass);
        EXPECT_DOUBLE_EQ(single.mode.r, c.r);
        EXPECT_NEAR(single.mode.b, c.b, 1e-12);
        EXPECT_DOUBLE_EQ(single.mode.d, 0.8);
        EXPECT_DOUBLE_EQ(single.laser_pose.x, 0.2);
        EXPECT_EQ(logged(common::error, "结果异常!!!"), !c.pass);
    }
}

TEST_F(OdomCalibrator, FunctorFailsWithoutEnoughData) {
    auto data = std::make_shared<dw::DiffwheelCalibrationData>();
    dw::DiffWheelCalibrationCostFunction functor(data);
    double const p[6] = {0.1, 0.1, 0.5, 0.0, 0.0, 0.0};
    double residuals[3] = {7.0, 7.0, 7.0};
    data->cali_poses = {{0.0, 0.0, 0.0, 1.0}, {0.1, 0.0, 0.0, 1.2}};
    EXPECT_FALSE(functor(p, residuals));  // no wheel sample
    EXPECT_EQ(residuals[0] + residuals[1] + residuals[2], 0.0);
    data->wheel_data = {{1.0, 1.0, 1.0}, {1.0, 1.0, 1.2}};
    data->cali_poses.resize(1);
    residuals[0] = 7.0;
    EXPECT_FALSE(functor(p, residuals));  // one pose
    EXPECT_EQ(residuals[0], 0.0);
    // A matching pair: wheels at 1 rad/s on 0.1 m wheels for 0.2 s give the measured 2 cm.
    data->cali_poses = {{0.0, 0.0, 0.0, 1.0}, {0.02, 0.0, 0.0, 1.2}};
    ASSERT_TRUE(functor(p, residuals));
    EXPECT_NEAR(residuals[0] + residuals[1] + residuals[2], 0.0, 1e-12);
}

TEST_F(OdomCalibrator, PosePathWithZeroMountReproducesTheQueue) {
    std::vector<odomcalitest::StateSpec> states;
    for (int i = 0; i < 40; ++i) {
        double const a = 0.3 * i;
        states.push_back({2.0 + std::cos(a), -1.0 + std::sin(a), 0.7 + a + M_PI / 2, 1000u + 200u * i});
    }
    auto const queue = makeQueue(states);
    dw::DiffWheelCalibrator calibrator;
    calibrator.InputCaliPose(queue);
    testkit::TempDir dir;
    std::string const path = dir.file("calilaserpath.txt");
    calibrator.SavePosePath(path);
    std::ifstream in(path);
    algo::RobotState const& first = queue.data.front();
    for (std::size_t i = 1; i < queue.size(); ++i) {
        double x = 0.0;
        double y = 0.0;
        double theta = 0.0;
        ASSERT_TRUE(static_cast<bool>(in >> x >> y >> theta)) << "line " << i;
        algo::RobotPose const expected =
            algo::absoluteDifference(algo::RobotPose(queue.data[i].x, queue.data[i].y, queue.data[i].theta),
                                     algo::RobotPose(first.x, first.y, first.theta));
        EXPECT_NEAR(x, expected.x, 1e-9);
        EXPECT_NEAR(y, expected.y, 1e-9);
        EXPECT_NEAR(std::remainder(theta - expected.theta, 2 * M_PI), 0.0, 1e-9);
    }
    double extra = 0.0;
    EXPECT_FALSE(static_cast<bool>(in >> extra));
    // One pose: an empty file.
    calibrator.Clear();
    calibrator.InputCaliPose(makeQueue({states[0]}));
    calibrator.SavePosePath(path);
    EXPECT_EQ(testkit::readFile(path), "");
}

}  // namespace
