#pragma once
// Streams for mapping tests: scans and odometry samples in time order, with the true poses beside
// them. Two sources: a simulated mapping drive through a synthetic world (ray-cast lidar, odometry at
// its own rate with scale error and heading drift) and a real CARMEN log (its scans at their logged
// times, odometry derived from the corrected increments with known errors, since the logs' odometry
// fields equal the corrected poses). Engine independent: a test turns the records into its own types.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kit/carmen_log.h"
#include "kit/sim_lidar.h"
#include "kit/sim_odometry.h"
#include "kit/sim_world.h"

namespace testkit {

struct MappingOdometry {
    uint64_t stamp_ms{0};
    Pose2 pose;  // dead-reckoning pose (starts at the first true pose)
};

struct MappingScan {
    uint64_t stamp_ms{0};
    Pose2 truth;               // true robot pose (tracking frame) at the scan
    Vec2 origin;               // lidar position in the tracking frame
    std::vector<Vec2> points;  // hit points in the tracking frame, beam order
};

struct MappingFeed {
    std::vector<MappingOdometry> odometry;  // time order
    std::vector<MappingScan> scans;         // time order (a real log may step back; kept as logged)
};

struct MappingDriveConfig {
    double speed{0.5};      // m/s
    double turn_rate{0.5};  // rad/s when turning on the spot
    double odometry_hz{50.0};
    double lidar_hz{15.0};
    uint64_t start_ms{1700000000000};
    LidarConfig lidar;        // 270 degrees, 1081 beams, 1 cm noise, mounted at (0.3, 0) by default
    OdometryErrors odometry;  // 1 % scale error, 0.3 degrees per metre drift by default
    MappingDriveConfig();
};

// The drive through `waypoints` (straight legs, turns on the spot) sampled at odometry_hz; a scan at
// every lidar period, taken at the odometry sample closest to it.
MappingFeed simulateMappingDrive(World const& world, std::vector<Vec2> const& waypoints,
                                 MappingDriveConfig const& config = MappingDriveConfig());

// A corridor loop of about 60 m around a central block (outer walls 22 m x 12 m, corridors 2.5 m
// wide), with pillars along the walls.
World mappingLoopWorld();
// The loop's centre line from its south-west corner, `laps` times around, back to the start.
std::vector<Vec2> mappingLoopWaypoints(int laps);
// A straight corridor 14 m long and 2.4 m wide with pillars along both walls, driven 10 m along it.
World mappingCorridorWorld();
std::vector<Vec2> mappingCorridorWaypoints();

// The odometry errors of the real-log mapping runs: the wheels 1 % long, 0.2 degrees a metre of
// drift, random distance and heading noise (per metre driven and per radian turned).
OdometryErrors mappingOdometryErrors(uint32_t seed = 23);

// A CARMEN log as a feed: one odometry sample at each scan's time (carmenOdometry with `errors`),
// scan points in the lidar frame (the tracking frame here, origin 0), millisecond stamps. Scans stamped
// before zero are left out, with one line on stderr.
MappingFeed carmenFeed(CarmenLog const& log, OdometryErrors const& errors);

// Calls the handlers in time order: every odometry sample not later than a scan comes before it.
void replayFeed(MappingFeed const& feed, std::function<void(MappingOdometry const&)> const& on_odometry,
                std::function<void(MappingScan const&, size_t index)> const& on_scan);

// Relative-pose error statistics between an estimate and the truth over pairs of poses a given
// path length apart along the truth: translational error (m) and rotational error (rad).
struct ErrorStats {
    size_t count{0};
    double median{0.0};
    double p95{0.0};
    double max{0.0};
};
struct RelativeErrors {
    ErrorStats translation;
    ErrorStats rotation;
};
RelativeErrors relativePoseErrors(std::vector<Pose2> const& truth, std::vector<Pose2> const& estimate,
                                  double pair_distance);
ErrorStats errorStats(std::vector<double> values);

// Absolute trajectory error: the estimate moved onto the truth by the rigid motion that minimises the
// squared position errors, then the position error of every pose. `alignment` maps estimate to truth.
struct AlignedErrors {
    Pose2 alignment;
    ErrorStats translation;
};
AlignedErrors absoluteTrajectoryError(std::vector<Pose2> const& truth, std::vector<Pose2> const& estimate);

}  // namespace testkit
