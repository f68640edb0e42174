#pragma once
// A room for the 3-D sensor calibrations: a level floor at height 0 and vertical walls, all in the robot
// frame, sampled on a grid. RenderSensorCloud gives what a 3-D sensor at its true 6-DoF pose sees (sensor
// frame, seeded Gaussian noise); ExpressWithMount maps it as a driver does, by the configured mount, so a
// cloud made with a wrong mount is wrong the way a robot's is; RenderWallScan gives the 2-D lidar's view
// of the same walls (robot frame). Rotations here are built on their own (Eigen AngleAxis products), not
// with the code under test.
//
// Stateless; any thread.

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <array>
#include <cstdint>
#include <vector>

#include "algo/foundation/utils.h"

namespace testkit {

struct RoomWall {
    Eigen::Vector2d start;  // robot frame, m
    Eigen::Vector2d end;
    double height{1.5};
};

struct RoomScene {
    bool floor{true};
    double floor_min_x{-2.0}, floor_max_x{2.0}, floor_min_y{-2.0}, floor_max_y{2.0};
    double floor_z{0.0};
    std::vector<RoomWall> walls;
    double spacing{0.02};  // m between grid samples
};

// A mount (x, y, z, a0, a1, a2) under a rotation order (axis numbers 0 x, 1 y, 2 z), the rotation
// R(a0 about order[0]) * R(a1 about order[1]) * R(a2 about order[2]).
Eigen::Isometry3d MountTransform(std::array<double, 6> const& mount, std::array<int, 3> const& order = {2, 1, 0});

// The room's surface points in the sensor frame of a sensor at true_mount, with noise of sigma (m).
std::vector<Eigen::Vector3d> RenderSensorCloud(RoomScene const& scene, Eigen::Isometry3d const& true_mount,
                                               double sigma, std::uint32_t seed);

// The sensor points mapped into the robot frame by the configured mount.
std::vector<Eigen::Vector3d> ExpressWithMount(std::vector<Eigen::Vector3d> const& sensor_points,
                                              Eigen::Isometry3d const& configured_mount);

// The walls' trace in the robot frame as a 2-D lidar sees it, spacing apart, with noise of sigma (m).
std::vector<algo::point<double>> RenderWallScan(RoomScene const& scene, double spacing, double sigma,
                                                std::uint32_t seed);

}  // namespace testkit
