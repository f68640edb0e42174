/*
 * Replays a list of true poses as drifting odometry, and builds such lists from waypoints. Each
 * step takes the true motion since the last call in the robot's own frame, distorts it and appends
 * it to the odometry pose, so an early heading error bends everything after it. Poses must
 * therefore be fed in driving order.
 */
#include "kit/sim_odometry.h"

#include <cmath>

namespace testkit {

SimOdometry::SimOdometry(OdometryErrors const& errors, Pose2 const& start)
    : errors_(errors), odom_(start), rng_(errors.seed) {}

void SimOdometry::reset(Pose2 const& start) {
    odom_ = start;
    // The generator is not reseeded, so a drive after a reset gets fresh noise.
    has_reference_ = false;
}

Pose2 SimOdometry::step(Pose2 const& truth) {
    if (!has_reference_) {
        last_truth_ = truth;
        has_reference_ = true;
        return odom_;
    }
    Pose2 d = between(last_truth_, truth);
    last_truth_ = truth;
    double const dist = std::hypot(d.x, d.y);
    std::normal_distribution<double> n01(0.0, 1.0);
    double const nd = n01(rng_), na = n01(rng_);
    double const s = errors_.scale * (1.0 + errors_.sigma_dist_per_m * nd);
    d.x *= s;
    d.y *= s;
    // Drift counts true metres, as dist was taken before scaling: 0.5 degrees per metre over 10 m
    // adds 5 degrees even at scale 1.02. The random part uses the true turn, since the right side
    // is evaluated before the addition.
    d.theta += errors_.heading_drift_per_m * dist +
               (errors_.sigma_angle_per_rad * std::fabs(d.theta) + errors_.sigma_angle_per_m * dist) * na;
    odom_ = compose(odom_, d);
    return odom_;
}

std::vector<Pose2> odometryFor(std::vector<Pose2> const& truth, OdometryErrors const& errors) {
    std::vector<Pose2> out;
    if (truth.empty()) return out;
    SimOdometry odo(errors, truth.front());
    out.reserve(truth.size());
    for (auto const& t : truth) out.push_back(odo.step(t));
    return out;
}

std::vector<Pose2> driveThrough(std::vector<Vec2> const& waypoints, double step, double turn_step) {
    std::vector<Pose2> out;
    if (waypoints.size() < 2 || step <= 0.0 || turn_step <= 0.0) return out;
    double heading = std::atan2(waypoints[1].y - waypoints[0].y, waypoints[1].x - waypoints[0].x);
    out.push_back(Pose2{waypoints[0].x, waypoints[0].y, heading});
    for (size_t i = 1; i < waypoints.size(); ++i) {
        Vec2 const a = waypoints[i - 1], b = waypoints[i];
        double const leg = std::hypot(b.x - a.x, b.y - a.y);
        if (leg <= 0.0) continue;
        double const h = std::atan2(b.y - a.y, b.x - a.x);
        // Wrapping picks the shorter way round.
        double turn = wrapAngle(h - heading);
        // A quarter turn at 0.05 rad needs 32 poses. Without a turn the count is 0 and the loop,
        // with its division, is skipped.
        int const turns = static_cast<int>(std::ceil(std::fabs(turn) / turn_step));
        for (int k = 1; k <= turns; ++k) {
            out.push_back(Pose2{a.x, a.y, wrapAngle(heading + turn * k / turns)});
        }
        heading = h;
        // Rounding up shortens the spacing so that the last pose lands on the waypoint: 1 m at a
        // step of 0.3 gives four poses 0.25 m apart.
        int const steps = static_cast<int>(std::ceil(leg / step));
        for (int k = 1; k <= steps; ++k) {
            double const f = static_cast<double>(k) / steps;
            out.push_back(Pose2{a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f, h});
        }
    }
    return out;
}

}  // namespace testkit
