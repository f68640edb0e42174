#pragma once
// A ray-cast 2-D lidar over a testkit::World: beams at equal angle steps, Gaussian range noise,
// intensities from the surface hit (plus noise), a mounting pose on the robot. Seeded: one lidar object
// with one seed gives the same scans in the same order on every run. Not thread-safe (the noise
// generator is a member); use one object per thread.

#include <cstdint>
#include <random>
#include <vector>

#include "kit/sim_world.h"

namespace testkit {

struct LidarConfig {
    Pose2 mount;                    // lidar pose on the robot
    double angle_min{-2.35619449};  // -135 degrees
    double angle_max{2.35619449};   // +135 degrees
    int beams{1081};                // both ends included
    double max_range{30.0};
    double min_range{0.05};
    double range_sigma{0.01};      // metres
    double intensity_sigma{20.0};  // lidar units
    uint32_t seed{1};
};

struct LidarScan {
    uint64_t stamp_ms{0};
    // One entry per beam: the measured range, or 0 for no return (beyond max_range or below min_range).
    std::vector<double> ranges;
    std::vector<double> angles;          // beam angles in the lidar frame
    std::vector<double> beam_intensity;  // 0 for no return
    // Only the beams with a return, in beam order, one intensity per point.
    std::vector<Vec2> points_lidar;  // in the lidar frame
    std::vector<Vec2> points_robot;  // in the robot frame (moved by the mounting pose)
    std::vector<double> intensities;
    std::vector<int> surfaces;  // World::surfaces() index of each returned point
};

class SimLidar {
public:
    SimLidar(World const& world, LidarConfig const& config);

    // The scan seen from the robot pose `robot` (map frame).
    LidarScan scan(Pose2 const& robot, uint64_t stamp_ms = 0);
    LidarConfig const& config() const { return config_; }

private:
    World const& world_;
    LidarConfig config_;
    std::mt19937 rng_;
};

// Fills any lidar record with the fields `location`, `timestamp`, `scan` (points with x, y, robot
// frame) and `intensity` (one per point), for example algo::LaserItem of either build.
template <typename Item>
Item toLaserItem(LidarScan const& s, int location) {
    Item item;
    item.location = location;
    item.timestamp = s.stamp_ms;
    item.scan.reserve(s.points_robot.size());
    for (auto const& p : s.points_robot) {
        item.scan.emplace_back();
        item.scan.back().x = p.x;
        item.scan.back().y = p.y;
    }
    item.intensity.assign(s.intensities.begin(), s.intensities.end());
    return item;
}

// Converts a list of kit points to any point type with x and y.
template <typename P>
std::vector<P> toPoints(std::vector<Vec2> const& in) {
    std::vector<P> out;
    out.reserve(in.size());
    for (auto const& v : in) {
        out.emplace_back();
        out.back().x = v.x;
        out.back().y = v.y;
    }
    return out;
}

}  // namespace testkit
