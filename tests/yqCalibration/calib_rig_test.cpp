// The calibration rig of the test kit: a wrong configured wheel model bends the true path as the
// kinematics predict while the odometry reads the commanded motion, and scans are placed on the robot
// by the configured lidar mount.

#include <gtest/gtest.h>

#include <cmath>

#include "kit/calib_rig.h"
#include "lidar_mount_scene.h"

namespace calibtest {
namespace {

TEST(CalibRig, WheelModelErrorsBendTheTruePathAsPredicted) {
    auto const world = MakeLRoom();
    struct Case {
        char const* label;
        testkit::WheelModel truth;
        double w_true;  // rad/s of the true motion while the odometry reads straight 0.5 m/s
        double v_true;
    };
    testkit::WheelModel right_big;
    right_big.right_radius = 0.101;  // 1 % larger than configured
    testkit::WheelModel steer_true;
    steer_true.kind = testkit::WheelModel::Kind::SingleSteering;
    steer_true.steer_offset = 1.0 * kSceneDeg;
    Case const cases[] = {
        // vl = 0.5, vr = 0.505: v = 0.5025, w = 0.005 / 0.5.
        {"right radius 1 % large", right_big, 0.01, 0.5025},
        // The wheel stands 1 degree off: v = 0.5 cos 1, w = 0.5 sin 1 / 1.
        {"steering offset 1 degree", steer_true, 0.5 * std::sin(kSceneDeg), 0.5 * std::cos(kSceneDeg)},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        testkit::RigConfig config;
        config.truth = c.truth;
        config.configured = c.truth;
        if (c.truth.kind == testkit::WheelModel::Kind::Differential) {
            config.configured.right_radius = 0.1;
        } else {
            config.configured.steer_offset = 0.0;
        }
        testkit::CalibRig rig(*world, config);
        rig.Command(0.5, 0.0);
        for (int i = 0; i < 200; ++i) rig.Step(0.01);
        EXPECT_NEAR(rig.odometry().x, 1.0, 1e-9);
        EXPECT_NEAR(rig.odometry().y, 0.0, 1e-9);
        EXPECT_NEAR(rig.odometry().theta, 0.0, 1e-12);
        double const theta = c.w_true * 2.0;
        double const radius = c.v_true / c.w_true;
        EXPECT_NEAR(rig.truth().theta, theta, 1e-9);
        EXPECT_NEAR(rig.truth().x, radius * std::sin(theta), 1e-9);
        EXPECT_NEAR(rig.truth().y, radius * (1.0 - std::cos(theta)), 1e-9);
    }
}

TEST(CalibRig, ScansArePlacedByTheConfiguredMount) {
    auto const world = MakeLRoom();
    testkit::Pose2 const configured{0.25, 0.0, 0.0};
    testkit::CalibRig rig(*world, SceneRig(configured));
    testkit::LidarConfig lidar;
    lidar.mount = SceneTrueMount();
    lidar.seed = 5;
    lidar.range_sigma = 0.005;
    testkit::SimLidar reference(*world, lidar);
    auto const expected = reference.scan(rig.truth(), 1000);
    auto const scans = rig.Scans(1000);
    ASSERT_EQ(scans.size(), 1u);
    ASSERT_EQ(scans[0].points.size(), expected.points_lidar.size());
    ASSERT_GT(scans[0].points.size(), 500u);
    for (std::size_t i = 0; i < expected.points_lidar.size(); i += 97) {
        testkit::Vec2 const placed = testkit::transform(configured, expected.points_lidar[i]);
        EXPECT_NEAR(scans[0].points[i].x, placed.x, 1e-12);
        EXPECT_NEAR(scans[0].points[i].y, placed.y, 1e-12);
        // Not where the lidar truly is: the true placement differs by the mounting error.
        EXPECT_GT(std::hypot(scans[0].points[i].x - expected.points_robot[i].x,
                             scans[0].points[i].y - expected.points_robot[i].y),
                  0.01);
    }
}

}  // namespace
}  // namespace calibtest
