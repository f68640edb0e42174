#pragma once
// Wheel odometry with systematic and random errors, and simple drives through waypoints.
//
// The odometry integrates the true increments between consecutive true poses with: a distance scale
// error (1.02 reads 2 % long), a heading drift per metre driven (rad/m), and seeded Gaussian noise per
// step (sigma proportional to the step's distance and turn). Deterministic for a given seed. One
// object per thread.

#include <cstdint>
#include <random>
#include <vector>

#include "kit/sim_world.h"

namespace testkit {

struct OdometryErrors {
    double scale{1.0};                // distance scale: measured = true * scale
    double heading_drift_per_m{0.0};  // rad added per metre driven
    double sigma_dist_per_m{0.0};     // random distance error, metres per metre
    double sigma_angle_per_rad{0.0};  // random heading error, rad per rad turned
    double sigma_angle_per_m{0.0};    // random heading error, rad per metre driven
    uint32_t seed{7};
};

class SimOdometry {
public:
    SimOdometry(OdometryErrors const& errors, Pose2 const& start);

    // Feeds the next true pose; returns the odometry pose after it. The first call after construction
    // or reset() only sets the reference and returns the start pose.
    Pose2 step(Pose2 const& truth);
    // Restarts: the odometry pose becomes `start` and the next step() sets the reference.
    void reset(Pose2 const& start);
    Pose2 const& pose() const { return odom_; }

private:
    OdometryErrors errors_;
    Pose2 odom_;
    Pose2 last_truth_;
    bool has_reference_{false};
    std::mt19937 rng_;
};

// Odometry poses for a whole list of true poses (first odometry pose = first true pose).
std::vector<Pose2> odometryFor(std::vector<Pose2> const& truth, OdometryErrors const& errors);

// A drive through waypoints: straight legs sampled every `step` metres, turning on the spot at each
// waypoint in steps of at most `turn_step` rad. The heading follows the leg's direction; the first
// pose looks along the first leg.
std::vector<Pose2> driveThrough(std::vector<Vec2> const& waypoints, double step, double turn_step);

}  // namespace testkit
