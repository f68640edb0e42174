/*
 * Casts one ray per beam from the lidar's map pose and turns each hit into a noisy range, an
 * intensity and a point. A miss keeps a zero entry in the per-beam lists but is left out of the
 * point lists. Successive scans draw from one generator, so the order of calls decides their
 * noise. The world is held by reference and must outlive the lidar.
 */
#include "kit/sim_lidar.h"

#include <cmath>

namespace testkit {

SimLidar::SimLidar(World const& world, LidarConfig const& config)
    : world_(world), config_(config), rng_(config.seed) {}

LidarScan SimLidar::scan(Pose2 const& robot, uint64_t stamp_ms) {
    LidarScan out;
    out.stamp_ms = stamp_ms;
    Pose2 const lidar = compose(robot, config_.mount);
    int const n = config_.beams < 1 ? 1 : config_.beams;
    // Both ends get a beam: 1081 beams over 270 degrees lie 0.25 degrees apart, with beam 540 at
    // angle 0. A single beam sits at angle_min.
    double const step = n > 1 ? (config_.angle_max - config_.angle_min) / (n - 1) : 0.0;
    std::normal_distribution<double> noise(0.0, 1.0);
    out.ranges.reserve(n);
    out.angles.reserve(n);
    out.beam_intensity.reserve(n);
    for (int i = 0; i < n; ++i) {
        double const a = config_.angle_min + step * i;
        out.angles.push_back(a);
        RayHit hit;
        // Draw the noise for every beam so that one beam's outcome does not shift the others' noise.
        double const nr = noise(rng_), ni = noise(rng_);
        if (!world_.rayCast(Vec2{lidar.x, lidar.y}, lidar.theta + a, config_.max_range, hit) ||
            hit.range < config_.min_range) {
            out.ranges.push_back(0.0);
            out.beam_intensity.push_back(0.0);
            continue;
        }
        double const r = hit.range + config_.range_sigma * nr;
        double const in = std::max(0.0, hit.intensity + config_.intensity_sigma * ni);
        out.ranges.push_back(r);
        out.beam_intensity.push_back(in);
        Vec2 const pl{r * std::cos(a), r * std::sin(a)};
        out.points_lidar.push_back(pl);
        out.points_robot.push_back(transform(config_.mount, pl));
        out.intensities.push_back(in);
        out.surfaces.push_back(hit.surface);
    }
    return out;
}

}  // namespace testkit
