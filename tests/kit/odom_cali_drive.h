#pragma once
// Synthetic recordings for the odometry calibration: a drive over a path of body twists through a true
// wheel model, giving the odometry the vehicle controller reports (its configured model integrating the
// true wheel readings, one state per 50 ms) and the lidar poses scan matching would give (the true
// robot pose composed with the true lidar mount, one per 200 ms, with seeded noise). Stateless.

#include <cstdint>
#include <vector>

#include "kit/sim_world.h"

namespace testkit {

// Constant body speeds over a duration: v (m/s, forward), w (rad/s), seconds.
struct BodyTwist {
    double v{0.0};
    double w{0.0};
    double duration{0.0};
};

// The calibration pattern of a differential drive: per loop, 2a straight ahead, a left turn in place,
// a half circle of radius a to the left back to the start, a turn back to the start heading, the same
// straight, a right turn in place, a half circle to the right, a turn back. Speeds 0.3 m/s, 0.5 rad/s.
std::vector<BodyTwist> calibrationPattern(double a, int loops);
// The round trip of a single steering wheel: per loop 2a straight ahead and back again at 0.3 m/s.
// The robot really drives straight; the steering offset shows as a curve of the odometry.
std::vector<BodyTwist> singleWheelPattern(double a, int loops);

enum class WheelKind { kDifferential, kSingleSteering };

// A wheel model: differential (left radius, right radius, separation) or single steering wheel
// (radius, distance to the reference point, steering zero offset), as (p0, p1, p2).
struct OdomWheelModel {
    WheelKind kind{WheelKind::kDifferential};
    double p0{0.1};
    double p1{0.1};
    double p2{0.5};
};

struct StampedPose {
    Pose2 pose;
    uint64_t stamp_ms{0};
};

struct OdomCaliDriveConfig {
    OdomWheelModel truth;       // the robot's real wheels
    OdomWheelModel configured;  // what the vehicle controller integrates with
    Pose2 lidar_mount;       // the real lidar mounting pose
    Pose2 configured_mount;  // the mounting pose the calibration starts from
    double noise_xy{0.001};  // metres, standard deviation of the lidar poses
    double noise_theta{0.05 * 0.017453292519943};
    unsigned seed{7};
    uint64_t start_ms{1714558830000u};
    int odom_period_ms{50};
    int lidar_period_ms{200};
};

struct OdomCaliRecording {
    std::vector<StampedPose> odometry;  // controller odometry, one per odom period
    // The pose series of the calibration: the lidar's pose in the map frame (true robot pose composed
    // with the true mount, plus noise) taken back to the robot through the configured mount, as the
    // procedure records it. With a configured mount of zero these are the plain lidar poses.
    std::vector<StampedPose> lidar;
    std::vector<StampedPose> truth;  // true robot poses at the odometry stamps
};

// Drives the path; the twist of each step is held over 5 ms sub-steps so that a 50 ms odometry step is
// one arc. The robot starts at the origin facing +x.
OdomCaliRecording driveOdomCalibration(OdomCaliDriveConfig const& config, std::vector<BodyTwist> const& path);

// The body twists along a list of poses taken at the given times (the constant-curvature arcs between
// them, each lasting its time difference rounded to whole steps, at least one), for driving a recorded
// trajectory.
std::vector<BodyTwist> twistsAlong(std::vector<Pose2> const& poses, std::vector<double> const& times_s, double step_s);

}  // namespace testkit
