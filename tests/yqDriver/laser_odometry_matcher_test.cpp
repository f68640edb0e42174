// The kind-6 odometry with the navigation library's laser odometry as its matcher (driver profile): a
// drive on the test kit's site seen by a 15 Hz lidar, with and without the IMU's yaw, published within
// 1 % of the distance; scans from 5 m away in the middle of a drive, which the jump guard keeps out of
// the track.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "algo/foundation/laser_item.h"
#include "kit/sim_lidar.h"
#include "kit/sim_odometry.h"
#include "kit/sim_world.h"
#include "yqDriver/LaserOdomCheck.h"
#include "yqDriver/LaserOdometryMatcher.h"

namespace {

constexpr double kMatcherTestFrameMs = 1000.0 / 15.0;

// The lidar keeps a reference to its world.
testkit::World const& matcherSite() {
    static testkit::World const world = testkit::World::testSite();
    return world;
}

struct MatcherDrive {
    std::vector<testkit::Pose2> truth;
    std::vector<algo::LaserItem> scans;
};

// 1 m/s through the waypoints, one scan every 1/15 s (721 beams).
MatcherDrive matcherDrive(std::vector<testkit::Vec2> const& waypoints) {
    MatcherDrive d;
    d.truth = testkit::driveThrough(waypoints, 1.0 / 15.0, 0.1);
    testkit::LidarConfig lc;
    lc.beams = 721;
    testkit::SimLidar lidar(matcherSite(), lc);
    for (size_t i = 0; i < d.truth.size(); ++i) {
        auto const stamp = static_cast<uint64_t>(std::llround(10000.0 + i * kMatcherTestFrameMs));
        d.scans.push_back(testkit::toLaserItem<algo::LaserItem>(lidar.scan(d.truth[i], stamp), 1));
    }
    return d;
}

struct MatcherRun {
    std::vector<algo::RobotState> published;
    std::vector<std::string> lines;
    std::unique_ptr<driver::LaserOdomCheck> check;
    MatcherRun() {
        check = std::make_unique<driver::LaserOdomCheck>(
            driver::makeLaserOdometryMatcher(), [this](algo::RobotState const& s) { published.push_back(s); },
            [this](common::LogLevel, std::string const& text) { lines.push_back(text); },
            [] { return std::int64_t(0); });
    }
    // IMU samples every 10 ms up to the scan's time, turning as the truth turns. The check keeps the
    // negated integral of the rate, so a device that reads clockwise-positive gives the robot's yaw.
    void imuUpTo(MatcherDrive const& d, size_t i, std::int64_t& next_ms) {
        auto const until = static_cast<std::int64_t>(d.scans[i].timestamp);
        for (; next_ms <= until; next_ms += 10) {
            double const f = (static_cast<double>(next_ms) - 10000.0) / kMatcherTestFrameMs;
            size_t const k = std::min(d.truth.size() - 2, static_cast<size_t>(std::max(0.0, f)));
            double const turn = testkit::wrapAngle(d.truth[k + 1].theta - d.truth[k].theta);
            double const rate_deg = turn / (kMatcherTestFrameMs / 1000.0) * 180.0 / M_PI;
            check->addImu(static_cast<float>(-rate_deg), next_ms);
        }
    }
};

double matcherEndError(MatcherDrive const& d, std::vector<algo::RobotState> const& published, double& distance) {
    distance = 0.0;
    for (size_t i = 1; i < d.truth.size(); ++i)
        distance += std::hypot(d.truth[i].x - d.truth[i - 1].x, d.truth[i].y - d.truth[i - 1].y);
    // The track starts at (0, 0, 0) where the truth starts at its first pose.
    testkit::Pose2 const t = testkit::between(d.truth.front(), d.truth.back());
    return std::hypot(published.back().x - t.x, published.back().y - t.y);
}

}  // namespace

TEST(DriverLaserOdometryMatcher, SiteDrivePublishedWithinOnePercentOfTheDistance) {
    // Along the hall and round a corner (no wheels: kind 6 predicts from its own track and the IMU).
    MatcherDrive const d = matcherDrive({{3.0, 2.0}, {13.0, 2.0}, {13.0, 8.0}});
    struct Case {
        char const* label;
        bool imu;
    } const cases[] = {{"with the IMU's yaw", true}, {"without an IMU", false}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        MatcherRun run;
        std::int64_t imu_ms = 10000;
        for (size_t i = 0; i < d.scans.size(); ++i) {
            if (c.imu) run.imuUpTo(d, i, imu_ms);
            ASSERT_TRUE(run.check->onScan(d.scans[i], 0.1));
        }
        ASSERT_EQ(run.published.size(), d.scans.size()) << "one odometry per scan";
        double distance = 0.0;
        double const end = matcherEndError(d, run.published, distance);
        long const jumps = std::count_if(run.lines.begin(), run.lines.end(), [](std::string const& l) {
            return l.find("laser-odom is too large jump") != std::string::npos;
        });
        std::printf("kind-6 laser odometry (%s): %.1f m, end error %.3f m, %ld jumps\n", c.label, distance, end, jumps);
        EXPECT_GT(distance, 15.0);
        EXPECT_LT(end, 0.01 * distance);
        EXPECT_EQ(jumps, 0);
        // Speeds at 1 m/s along the hall (frame of the odometry, published in the robot frame).
        EXPECT_NEAR(std::hypot(run.published[60].vx, run.published[60].vy), 1.0, 0.15);
    }
}

TEST(DriverLaserOdometryMatcher, ScansFromFiveMetresAwayNeverMoveTheTrackMoreThanTheGuardAllows) {
    MatcherDrive const d = matcherDrive({{3.0, 2.0}, {11.0, 2.0}});
    testkit::LidarConfig lc;
    lc.beams = 721;
    testkit::SimLidar lidar(matcherSite(), lc);
    MatcherRun run;
    for (size_t i = 0; i < d.scans.size(); ++i) {
        algo::LaserItem scan = d.scans[i];
        if (i >= 60 && i < 65) {
            // The robot seemingly 5 m to the side for five scans.
            testkit::Pose2 away = d.truth[i];
            away.y += 5.0;
            scan = testkit::toLaserItem<algo::LaserItem>(lidar.scan(away, scan.timestamp), 1);
        }
        ASSERT_TRUE(run.check->onScan(scan, 0.1));
    }
    ASSERT_EQ(run.published.size(), d.scans.size());
    for (size_t i = 1; i < run.published.size(); ++i) {
        SCOPED_TRACE(i);
        auto const& a = run.published[i - 1];
        auto const& b = run.published[i];
        ASSERT_TRUE(std::isfinite(b.x) && std::isfinite(b.y) && std::isfinite(b.theta));
        EXPECT_LE(std::hypot(b.x - a.x, b.y - a.y), 0.4 + 1e-9);
    }
    double distance = 0.0;
    double const end = matcherEndError(d, run.published, distance);
    std::printf("kind-6 laser odometry with five scans from 5 m away: %.1f m, end error %.3f m\n", distance, end);
    // The guard keeps the track within reach: the five foreign scans cost at most their own travel.
    EXPECT_LT(end, 0.5);
}
