/*
 * Simulates a drive as a list of steps, each holding the true pose, the odometry pose, the lidar
 * scans and, if enabled, the tag sightings. The whole true path and its odometry are computed
 * first; the sensors are then sampled at each true pose in path order.
 */
#include "kit/sim_drive.h"

#include <cmath>
#include <memory>

namespace testkit {

SimTagCamera::SimTagCamera(World const& world, TagCameraConfig const& config)
    : world_(world), config_(config), rng_(config.seed) {}

std::vector<TagSighting> SimTagCamera::look(Pose2 const& robot) {
    std::vector<TagSighting> out;
    Pose2 const camera = compose(robot, config_.mount);
    std::normal_distribution<double> n01(0.0, 1.0);
    // The camera's mounted position decides which tags are in view, yet the sightings are
    // expressed in the robot frame. The noise draws come from one seeded generator, so results
    // depend on the order of the look calls.
    for (auto const& tag : world_.tagsNear(camera, config_.view_radius)) {
        Pose2 p = between(robot, tag.pose);
        p.x += config_.position_sigma * n01(rng_);
        p.y += config_.position_sigma * n01(rng_);
        p.theta = wrapAngle(p.theta + config_.angle_sigma * n01(rng_));
        out.push_back(TagSighting{tag.id, p});
    }
    return out;
}

std::vector<DriveStep> simulateDrive(World const& world, std::vector<Vec2> const& waypoints,
                                     DriveConfig const& config) {
    std::vector<DriveStep> out;
    std::vector<Pose2> const truth = driveThrough(waypoints, config.step, config.turn_step);
    if (truth.empty()) return out;
    std::vector<Pose2> const odom = odometryFor(truth, config.odometry);
    std::vector<std::unique_ptr<SimLidar>> lidars;
    for (auto const& c : config.lidars) lidars.push_back(std::make_unique<SimLidar>(world, c));
    SimTagCamera camera(world, config.tag_camera);
    double t = static_cast<double>(config.start_ms);
    out.reserve(truth.size());
    for (size_t i = 0; i < truth.size(); ++i) {
        if (i > 0) {
            double const d = std::hypot(truth[i].x - truth[i - 1].x, truth[i].y - truth[i - 1].y);
            double const a = std::fabs(wrapAngle(truth[i].theta - truth[i - 1].theta));
            t += 1000.0 * (d / config.speed + a / config.turn_rate);
        }
        DriveStep s;
        // Only the stamp is rounded; t keeps its fraction, so rounding errors do not add up over
        // the drive.
        s.stamp_ms = static_cast<uint64_t>(std::llround(t));
        s.truth = truth[i];
        s.odom = odom[i];
        // Scans are stored in the order of config.lidars.
        for (auto& l : lidars) s.scans.push_back(l->scan(truth[i], s.stamp_ms));
        if (config.with_tag_camera) s.tags = camera.look(truth[i]);
        out.push_back(std::move(s));
    }
    return out;
}

}  // namespace testkit
