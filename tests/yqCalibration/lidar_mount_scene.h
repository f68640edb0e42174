#pragma once
// The scene of the lidar mounting tests: an L-shaped room, a lidar truly at (0.30, -0.05, 3 deg)
// configured at (0.25, 0, 0), and a rig that drives it. Shared by the solver tests and the procedure
// suite.

#include <gtest/gtest.h>

#include <QDir>
#include <QString>

#include <cmath>
#include <fstream>
#include <memory>
#include <string>

#include "libyqLaser/LaserConfig.h"
#include "yqCommon/ConfigReader.h"

#include "kit/calib_rig.h"
#include "kit/dock_localizer_standin.h"
#include "kit/sim_world.h"
#include "yqFramework/ModuleLoader.h"

namespace calibtest {

inline constexpr double kSceneDeg = 0.017453292519943;
inline constexpr int kSceneLocation = 1;

inline testkit::Pose2 SceneTrueMount() { return {0.30, -0.05, 3.0 * kSceneDeg}; }

// An L: 8 m x 8 m with the quarter above (4, 4) cut away, and a pillar for structure along x.
inline std::unique_ptr<testkit::World> MakeLRoom() {
    auto world = std::make_unique<testkit::World>();
    world->addWall({0, 0}, {8, 0});
    world->addWall({8, 0}, {8, 4});
    world->addWall({8, 4}, {4, 4});
    world->addWall({4, 4}, {4, 8});
    world->addWall({4, 8}, {0, 8});
    world->addWall({0, 8}, {0, 0});
    world->addSquarePillar({5.5, 1.0}, 0.4);
    return world;
}

inline testkit::RigConfig SceneRig(testkit::Pose2 configured_mount, double odom_scale = 1.0) {
    testkit::RigConfig config;
    config.start = {2.0, 2.0, 0.0};
    // A scale error of the odometry: the configured radii read (odom_scale) times the true travel.
    config.configured.left_radius = 0.1 * odom_scale;
    config.configured.right_radius = 0.1 * odom_scale;
    testkit::RigLidar lidar;
    lidar.location = kSceneLocation;
    lidar.config.mount = SceneTrueMount();
    lidar.config.seed = 5;
    // A calibration-grade lidar (5 mm range noise). With the kit's default 1 cm the full-turn circle
    // fit's mean radial error reaches about 2.6 mm, above the default limit of 2 mm, and fails.
    lidar.config.range_sigma = 0.005;
    lidar.configured_mount = configured_mount;
    config.lidars.push_back(lidar);
    return config;
}

// Points the process's configuration registry at params (created): a robot file with the given extra
// sections and an installation file with the given text, and the lidar module's "Laser" parser.
inline void UseSceneConfig(std::string const& params, std::string const& robot_extra, std::string const& install) {
    QDir().mkpath(QString::fromStdString(params));
    std::ofstream(params + "config_TESTZZ.ini") << "[Base]\nrobot_type=TEST-ZZ\n" << robot_extra;
    std::ofstream(params + "config_install_TESTZZ.ini") << install;
    auto& reader = common::ConfigReader::instance();
    reader.setConfPath(QString::fromStdString(params));
    reader.clearConfFiles();
    reader.addConfFile("config_TESTZZ.ini");
    reader.addConfFile("config_install_TESTZZ.ini");
    reader.registerParser("Laser", &laser::parseLaserConfig);
}

// The docking localizer's stand-in of the reflector plate suites, loaded: the plate 1.2 m ahead and the
// lidar truly at (0.32, -0.04, 2 deg), configured at (0.1, 0, 0).
inline void LoadPlateStandIn() {
    testkit::RegisterDockStandIn();
    testkit::DockStandInConfig standin;
    standin.true_base_in_local = {1.2, 0.0, 0.0};
    standin.true_mount = {0.32, -0.04, 2.0 * kSceneDeg};
    standin.configured_mount = {0.1, 0.0, 0.0};
    testkit::ConfigureDockStandIn(standin);
    ASSERT_EQ(framework::ModuleLoader::load("DockLocStandIn", QString()), 0);
}

}  // namespace calibtest
