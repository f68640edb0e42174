/*
 * Builds streams of scans and odometry, from a simulated drive or from a CARMEN log, and measures
 * how far an estimated trajectory lies from the true one. Both sources fill a MappingFeed with
 * millisecond stamps, and replayFeed merges its two lists by stamp into calls to a test's
 * handlers. The loop and corridor worlds each have a waypoint list drawn for them, and the two
 * together are input for simulateMappingDrive. The error functions pair truth and estimate by
 * index, so both lists must hold the same poses in the same order.
 */
#include "kit/mapping_feed.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace testkit {

MappingDriveConfig::MappingDriveConfig() {
    lidar.mount = Pose2{0.3, 0.0, 0.0};
    lidar.angle_min = -2.35619449;
    lidar.angle_max = 2.35619449;
    lidar.beams = 1081;
    lidar.range_sigma = 0.01;
    lidar.max_range = 30.0;
    odometry.scale = 1.01;
    odometry.heading_drift_per_m = 0.3 * M_PI / 180.0;
}

MappingFeed simulateMappingDrive(World const& world, std::vector<Vec2> const& waypoints,
                                 MappingDriveConfig const& config) {
    MappingFeed feed;
    double const dt = 1.0 / config.odometry_hz;
    // The steps are metres per sample and radians per sample: at 0.5 m/s, 0.5 rad/s and 50 Hz that
    // is 0.01 m and 0.01 rad.
    std::vector<Pose2> const truth = driveThrough(waypoints, config.speed * dt, config.turn_rate * dt);
    if (truth.empty()) return feed;
    std::vector<Pose2> const odom = odometryFor(truth, config.odometry);
    SimLidar lidar(world, config.lidar);
    double const lidar_period_ms = 1000.0 / config.lidar_hz;
    double next_scan_ms = 0.0;
    double t_ms = 0.0;
    for (size_t i = 0; i < truth.size(); ++i) {
        if (i > 0) {
            // Each sample is one odometry period after the last, whatever the leg (driveThrough
            // samples legs and turns at the speeds' step).
            t_ms += 1000.0 * dt;
        }
        // The running sum is rounded, not the step, so rounding does not pile up: at 30 Hz the
        // offsets are 33, 67 and 100 ms.
        uint64_t const stamp = config.start_ms + static_cast<uint64_t>(std::llround(t_ms));
        feed.odometry.push_back(MappingOdometry{stamp, odom[i]});
        // Half an odometry period of slack picks the nearest sample. At 50 Hz and 15 Hz the second
        // scan is due at 66.7 ms: the sample at 60 ms passes (60 + 10 >= 66.7), so the one at 80
        // ms is not used.
        if (t_ms + 0.5 * 1000.0 * dt >= next_scan_ms) {
            LidarScan const s = lidar.scan(truth[i], stamp);
            MappingScan scan;
            scan.stamp_ms = stamp;
            scan.truth = truth[i];
            scan.origin = Vec2{config.lidar.mount.x, config.lidar.mount.y};
            scan.points = s.points_robot;
            feed.scans.push_back(std::move(scan));
            // The due time moves by the lidar period, not from the sample just used, so the
            // average scan rate holds. A sample yields at most one scan.
            next_scan_ms += lidar_period_ms;
        }
    }
    return feed;
}

World mappingLoopWorld() {
    World w;
    w.addRoom(0.0, 0.0, 22.0, 12.0);
    w.addRoom(2.5, 2.5, 19.5, 9.5);
    // Pillars against the walls, alternating sides, so the long legs are not featureless.
    for (double x = 4.0; x < 19.0; x += 3.0) {
        // Pillar centres lie 0.2 from their wall on the corridor side, half the size of 0.4: y 0.2
        // and 11.8 at the outer walls, 2.3 and 9.7 at the block.
        w.addSquarePillar({x, 0.2}, 0.4);
        w.addSquarePillar({x + 1.5, 2.3}, 0.4);
        w.addSquarePillar({x, 11.8}, 0.4);
        w.addSquarePillar({x + 1.5, 9.7}, 0.4);
    }
    for (double y = 4.0; y < 9.0; y += 2.5) {
        w.addSquarePillar({0.2, y}, 0.4);
        w.addSquarePillar({2.3, y + 1.2}, 0.4);
        w.addSquarePillar({21.8, y}, 0.4);
        w.addSquarePillar({19.7, y + 1.2}, 0.4);
    }
    return w;
}

std::vector<Vec2> mappingLoopWaypoints(int laps) {
    // Off the 5 cm lattice, like the corridor's.
    double const lo = 1.263, hi_x = 20.763, hi_y = 10.737;
    // The list has 1 + 4 * laps points, so zero laps leave just the start. One lap is 2 * (19.5 +
    // 9.474), about 58 m.
    std::vector<Vec2> w{{lo, lo}};
    for (int i = 0; i < laps; ++i) {
        w.push_back({hi_x, lo});
        w.push_back({hi_x, hi_y});
        w.push_back({lo, hi_y});
        w.push_back({lo, lo});
    }
    return w;
}

World mappingCorridorWorld() {
    World w;
    w.addRoom(0.0, 0.0, 14.0, 2.4);
    for (double x = 1.5; x < 13.0; x += 2.0) {
        w.addSquarePillar({x, 0.15}, 0.3);
        w.addSquarePillar({x + 1.0, 2.25}, 0.3);
    }
    return w;
}

// Off the 5 cm lattice: walls exactly on cell borders of the first submap would bias every map by half
// a cell, which no real site does.
std::vector<Vec2> mappingCorridorWaypoints() { return {{2.013, 1.217}, {12.013, 1.217}}; }

OdometryErrors mappingOdometryErrors(uint32_t seed) {
    OdometryErrors errors;
    errors.scale = 1.01;
    errors.heading_drift_per_m = 0.2 * M_PI / 180.0;
    errors.sigma_dist_per_m = 0.01;
    errors.sigma_angle_per_m = 0.005;
    errors.sigma_angle_per_rad = 0.01;
    errors.seed = seed;
    return errors;
}

MappingFeed carmenFeed(CarmenLog const& log, OdometryErrors const& errors) {
    MappingFeed feed;
    std::vector<Pose2> const odom = carmenOdometry(log, errors);
    size_t refused = 0;
    double first_refused = 0.0;
    for (size_t i = 0; i < log.scans.size(); ++i) {
        CarmenScan const& s = log.scans[i];
        // A millisecond stamp is unsigned: one before zero would wrap to about 1.8e19.
        if (!(s.timestamp >= 0.0)) {
            // The test is a negated >= so that a NaN time, which fails any ordered comparison, is
            // refused too.
            if (refused++ == 0) first_refused = s.timestamp;
            continue;
        }
        uint64_t const stamp = static_cast<uint64_t>(std::llround(s.timestamp * 1000.0));
        feed.odometry.push_back(MappingOdometry{stamp, odom[i]});
        MappingScan scan;
        scan.stamp_ms = stamp;
        scan.truth = s.pose;
        scan.points = s.points;
        feed.scans.push_back(std::move(scan));
    }
    if (refused > 0) {
        std::fprintf(stderr, "carmen feed %s: %zu scans stamped before zero refused (the first at %.3f s)\n",
                     log.name.c_str(), refused, first_refused);
    }
    return feed;
}

void replayFeed(MappingFeed const& feed, std::function<void(MappingOdometry const&)> const& on_odometry,
                std::function<void(MappingScan const&, size_t index)> const& on_scan) {
    // One cursor only moves forward, so a sample goes out once even when stamps step back: with
    // stamps 10, 20, 15 in both lists, the samples 20 and 15 both precede the scan at 20.
    size_t o = 0;
    for (size_t i = 0; i < feed.scans.size(); ++i) {
        while (o < feed.odometry.size() && feed.odometry[o].stamp_ms <= feed.scans[i].stamp_ms) {
            on_odometry(feed.odometry[o]);
            ++o;
        }
        on_scan(feed.scans[i], i);
    }
    // Samples later than the last scan still go out, as do all samples of a feed without scans.
    while (o < feed.odometry.size()) {
        on_odometry(feed.odometry[o]);
        ++o;
    }
}

ErrorStats errorStats(std::vector<double> values) {
    ErrorStats s;
    s.count = values.size();
    // Empty input gives zeros, which look like a perfect result: check count first.
    if (values.empty()) return s;
    std::sort(values.begin(), values.end());
    // For an even count this is the upper of the two middle values.
    s.median = values[values.size() / 2];
    // Nearest rank, without interpolation: 30 values give ceil(28.5) - 1 = 28, the 29th value, and
    // 10 values give the largest.
    s.p95 = values[std::min(values.size() - 1, static_cast<size_t>(std::ceil(0.95 * values.size())) - 1)];
    s.max = values.back();
    return s;
}

RelativeErrors relativePoseErrors(std::vector<Pose2> const& truth, std::vector<Pose2> const& estimate,
                                  double pair_distance) {
    std::vector<double> path(truth.size(), 0.0);
    for (size_t i = 1; i < truth.size(); ++i) {
        path[i] = path[i - 1] + std::hypot(truth[i].x - truth[i - 1].x, truth[i].y - truth[i - 1].y);
    }
    std::vector<double> trans, rot;
    size_t j = 0;
    for (size_t i = 0; i < truth.size() && i < estimate.size(); ++i) {
        // Path length never falls along the truth, so j need not restart for the next i. The max
        // keeps j from lagging behind i when pair_distance is zero.
        j = std::max(j, i);
        while (j < truth.size() && path[j] - path[i] < pair_distance) ++j;
        // A later i needs a partner at least as far on, so no further pair exists.
        if (j >= truth.size() || j >= estimate.size()) break;
        Pose2 const dt = between(truth[i], truth[j]);
        Pose2 const de = between(estimate[i], estimate[j]);
        trans.push_back(std::hypot(dt.x - de.x, dt.y - de.y));
        // Wrapping makes headings of 3.1 and -3.1 differ by 0.083 rad, not 6.2.
        rot.push_back(std::fabs(wrapAngle(dt.theta - de.theta)));
    }
    return RelativeErrors{errorStats(trans), errorStats(rot)};
}

AlignedErrors absoluteTrajectoryError(std::vector<Pose2> const& truth, std::vector<Pose2> const& estimate) {
    AlignedErrors result;
    size_t const n = std::min(truth.size(), estimate.size());
    if (n == 0) return result;
    Vec2 ct{0, 0}, ce{0, 0};
    for (size_t i = 0; i < n; ++i) {
        ct.x += truth[i].x / n;
        ct.y += truth[i].y / n;
        ce.x += estimate[i].x / n;
        ce.y += estimate[i].y / n;
    }
    double cross = 0.0, dot = 0.0;
    for (size_t i = 0; i < n; ++i) {
        double const ex = estimate[i].x - ce.x, ey = estimate[i].y - ce.y;
        double const tx = truth[i].x - ct.x, ty = truth[i].y - ct.y;
        cross += ex * ty - ey * tx;
        dot += ex * tx + ey * ty;
    }
    // The least-squares rotation in closed form, from centred positions only; headings play no
    // part. Estimate (1,0), (-1,0) against truth (0,1), (0,-1) gives cross 2 and dot 0, a quarter
    // turn. A single pose gives atan2(0, 0) = 0, a pure shift.
    double const angle = std::atan2(cross, dot);
    double const c = std::cos(angle), s = std::sin(angle);
    // The translation carries the rotated centroid of the estimate onto the centroid of the truth.
    result.alignment = Pose2{ct.x - (c * ce.x - s * ce.y), ct.y - (s * ce.x + c * ce.y), angle};
    std::vector<double> errors;
    for (size_t i = 0; i < n; ++i) {
        Vec2 const moved = transform(result.alignment, Vec2{estimate[i].x, estimate[i].y});
        errors.push_back(std::hypot(moved.x - truth[i].x, moved.y - truth[i].y));
    }
    result.translation = errorStats(errors);
    return result;
}

}  // namespace testkit
