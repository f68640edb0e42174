// Synthetic odometry-calibration drives: true wheels, configured odometry and noisy lidar poses.
#include "kit/odom_cali_drive.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace testkit {

namespace {

// The default 50 ms odometry period holds ten of these. A period should be a multiple of 5 ms, or
// the rounded sub-step count makes the true pose cover another time than the odometry.
constexpr double kCaliDriveStep = 0.005;  // seconds per integration sub-step

// Advances a pose along the arc of (v, w) over dt.
void caliDriveArc(Pose2& pose, double v, double w, double dt) {
    // Straight motion is the limit of the arc; handling it apart avoids dividing by a turn rate of
    // zero.
    if (std::fabs(w) < 1e-12) {
        pose.x += v * dt * std::cos(pose.theta);
        pose.y += v * dt * std::sin(pose.theta);
        return;
    }
    // Exact integral on a circle of radius v / w, for example 0.3 / 0.5 = 0.6 m. With v = 0 only
    // the heading changes. The heading is left unwrapped; the drive loop wraps it once per period.
    double const next = pose.theta + w * dt;
    pose.x += v / w * (std::sin(next) - std::sin(pose.theta));
    pose.y -= v / w * (std::cos(next) - std::cos(pose.theta));
    pose.theta = next;
}

struct WheelReading {
    double a{0.0};  // left wheel speed, or the driven wheel's speed
    double b{0.0};  // right wheel speed, or the measured steering angle
};

// Inverts caliDriveTwist for the same model. With radii 0.1 and separation 0.5, v = 0.3 and w =
// 0.5 give 1.75 and 4.25 rad/s, and these give 0.3 and 0.5 back.
WheelReading caliDriveReading(OdomWheelModel const& m, double v, double w) {
    WheelReading out;
    if (m.kind == WheelKind::kDifferential) {
        out.a = (v - w * m.p2 / 2.0) / m.p0;
        out.b = (v + w * m.p2 / 2.0) / m.p1;
        return out;
    }
    // At rest the steering still reads its zero offset, which the reverse conversion subtracts
    // again.
    if (v == 0.0 && w == 0.0) {
        out.b = m.p2;
    } else if (v == 0.0) {
        out.a = w * m.p1 / m.p0;
        out.b = M_PI / 2.0 + m.p2;
    } else {
        // Reversing negates the wheel speed instead of swinging the wheel round, so the steering
        // stays within 90 degrees of its zero.
        double const s = v < 0.0 ? -1.0 : 1.0;
        out.a = s * std::hypot(v, w * m.p1) / m.p0;
        out.b = std::atan2(s * w * m.p1, std::fabs(v)) + m.p2;
    }
    return out;
}

// The body twist a model derives from the wheel readings.
void caliDriveTwist(OdomWheelModel const& m, WheelReading const& r, double& v, double& w) {
    if (m.kind == WheelKind::kDifferential) {
        v = (m.p0 * r.a + m.p1 * r.b) / 2.0;
        w = (m.p1 * r.b - m.p0 * r.a) / m.p2;
        return;
    }
    // A configured offset that differs from the true one bends a straight drive: 0.02 rad too much
    // at 0.3 m/s and p1 = 1 gives w of about -0.006 rad/s.
    v = m.p0 * r.a * std::cos(r.b - m.p2);
    w = m.p0 * r.a * std::sin(r.b - m.p2) / m.p1;
}

std::vector<BodyTwist> caliDriveLoops(double a, int loops) {
    double const v = 0.3;
    double const w = 0.5;
    std::vector<BodyTwist> path;
    // Each loop turns +360 degrees in its first four steps and -360 in the last four, so the
    // heading change cancels. With a = 1 a straight takes 6.67 s and a half circle 10.47 s.
    for (int i = 0; i < loops; ++i) {
        path.push_back({v, 0.0, 2.0 * a / v});
        path.push_back({0.0, w, M_PI / 2.0 / w});
        path.push_back({v, v / a, M_PI * a / v});
        path.push_back({0.0, w, M_PI / 2.0 / w});
        path.push_back({v, 0.0, 2.0 * a / v});
        path.push_back({0.0, -w, M_PI / 2.0 / w});
        path.push_back({v, -v / a, M_PI * a / v});
        path.push_back({0.0, -w, M_PI / 2.0 / w});
    }
    return path;
}

}  // namespace

std::vector<BodyTwist> calibrationPattern(double a, int loops) { return caliDriveLoops(a, loops); }

std::vector<BodyTwist> singleWheelPattern(double a, int loops) {
    std::vector<BodyTwist> path;
    for (int i = 0; i < loops; ++i) {
        path.push_back({0.3, 0.0, 2.0 * a / 0.3});
        path.push_back({-0.3, 0.0, 2.0 * a / 0.3});
    }
    return path;
}

OdomCaliRecording driveOdomCalibration(OdomCaliDriveConfig const& config, std::vector<BodyTwist> const& path) {
    OdomCaliRecording out;
    std::mt19937 rng(config.seed);
    std::normal_distribution<double> noise(0.0, 1.0);
    Pose2 truth;
    Pose2 odom;
    int const odom_steps = static_cast<int>(std::lround(config.odom_period_ms / 1000.0 / kCaliDriveStep));
    // Integer division, 200 / 50 = 4; the lower bound of 1 keeps the modulo in `record` from
    // dividing by zero when the lidar period is the shorter one.
    int const lidar_every = std::max(1, config.lidar_period_ms / config.odom_period_ms);
    uint64_t stamp = config.start_ms;
    Pose2 const mountInverse = between(config.configured_mount, Pose2{});
    long tick = 0;
    auto record = [&] {
        out.odometry.push_back({odom, stamp});
        out.truth.push_back({truth, stamp});
        if (tick % lidar_every == 0) {
            Pose2 lidar = compose(truth, config.lidar_mount);
            // The noise is drawn even when its scale is zero, so changing a scale does not shift
            // the random sequence of the other values.
            lidar.x += config.noise_xy * noise(rng);
            lidar.y += config.noise_xy * noise(rng);
            lidar.theta = wrapAngle(lidar.theta + config.noise_theta * noise(rng));
            out.lidar.push_back({compose(lidar, mountInverse), stamp});
        }
    };
    // The start pose is recorded before any motion; tick 0 also gives the first lidar pose.
    record();
    for (BodyTwist const& twist : path) {
        // Rounded to whole periods: a quarter turn of 3.1416 s is 62.8 periods and lasts 63,
        // turning 1.575 rad instead of 1.571, so loops close only approximately.
        long const periods = std::max(1L, std::lround(twist.duration * 1000.0 / config.odom_period_ms));
        WheelReading const reading = caliDriveReading(config.truth, twist.v, twist.w);
        double v_odom = 0.0;
        double w_odom = 0.0;
        caliDriveTwist(config.configured, reading, v_odom, w_odom);
        for (long p = 0; p < periods; ++p) {
            for (int s = 0; s < odom_steps; ++s) caliDriveArc(truth, twist.v, twist.w, kCaliDriveStep);
            if (config.configured.kind == WheelKind::kDifferential) {
                caliDriveArc(odom, v_odom, w_odom, config.odom_period_ms / 1000.0);
            } else {
                // A steering-wheel controller integrates one straight step along the old heading.
                double const dt = config.odom_period_ms / 1000.0;
                odom.x += v_odom * std::cos(odom.theta) * dt;
                odom.y += v_odom * std::sin(odom.theta) * dt;
                odom.theta += w_odom * dt;
            }
            odom.theta = wrapAngle(odom.theta);
            truth.theta = wrapAngle(truth.theta);
            stamp += static_cast<uint64_t>(config.odom_period_ms);
            ++tick;
            record();
        }
    }
    return out;
}

std::vector<BodyTwist> twistsAlong(std::vector<Pose2> const& poses, std::vector<double> const& times_s, double step_s) {
    std::vector<BodyTwist> out;
    // Ends with the shorter of the two lists; fewer than two poses give no twists.
    for (std::size_t i = 1; i < poses.size() && i < times_s.size(); ++i) {
        // With 0.05 s steps a gap of 0.12 s becomes 0.10 s, and equal times become one step. The
        // speeds below use this rounded time, so distance and turn are kept.
        double const period_s = std::max(1.0, std::round((times_s[i] - times_s[i - 1]) / step_s)) * step_s;
        Pose2 const rel = between(poses[i - 1], poses[i]);
        double const turn = wrapAngle(rel.theta);
        double const chord = std::hypot(rel.x, rel.y);
        double const sign = rel.x < 0.0 ? -1.0 : 1.0;
        // A chord is 2 r sin(turn / 2) and its arc r * turn: a quarter turn of radius 1 has chord
        // 1.414 and arc 1.571. Tiny turns skip the 0 / 0.
        double const arc = std::fabs(turn) < 1e-9 ? chord : chord * (turn / 2.0) / std::sin(turn / 2.0);
        out.push_back({sign * arc / period_s, turn / period_s, period_s});
    }
    return out;
}

}  // namespace testkit
