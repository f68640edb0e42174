#pragma once
// A whole simulated drive for end-to-end tests: a path through waypoints, time stamps from a speed,
// odometry with errors, the scans of one or more lidars and the floor tags a downward camera sees, all
// seeded and repeatable.

#include <cstdint>
#include <vector>

#include "kit/sim_lidar.h"
#include "kit/sim_odometry.h"
#include "kit/sim_world.h"

namespace testkit {

// A floor tag as a downward camera sees it: its id and its pose in the robot frame (with noise).
struct TagSighting {
    int id{0};
    Pose2 in_robot;
};

struct TagCameraConfig {
    Pose2 mount;              // camera centre on the robot
    double view_radius{0.1};  // tags whose centre lies this close to the camera centre are seen
    double position_sigma{0.0005};
    double angle_sigma{0.002};
    uint32_t seed{5};
};

// Seeded downward camera over the world's floor tags. One object per thread.
class SimTagCamera {
public:
    SimTagCamera(World const& world, TagCameraConfig const& config);
    std::vector<TagSighting> look(Pose2 const& robot);

private:
    World const& world_;
    TagCameraConfig config_;
    std::mt19937 rng_;
};

struct DriveConfig {
    double step{0.05};       // metres between samples on straight legs
    double turn_step{0.05};  // rad between samples when turning on the spot
    double speed{0.5};       // m/s along legs
    double turn_rate{0.5};   // rad/s on the spot
    uint64_t start_ms{1000};
    std::vector<LidarConfig> lidars;  // may be empty
    OdometryErrors odometry;
    bool with_tag_camera{false};
    TagCameraConfig tag_camera;
};

struct DriveStep {
    uint64_t stamp_ms{0};
    Pose2 truth;
    Pose2 odom;
    std::vector<LidarScan> scans;  // one per configured lidar, same order
    std::vector<TagSighting> tags;
};

// The drive through `waypoints` (see driveThrough); odometry starts at the first true pose.
std::vector<DriveStep> simulateDrive(World const& world, std::vector<Vec2> const& waypoints,
                                     DriveConfig const& config);

}  // namespace testkit
