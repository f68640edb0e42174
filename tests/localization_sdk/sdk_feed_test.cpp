// The test kit's SDK data: the shared configuration reads back as the laser test parameter set, and the
// drives become SDK items in time order with the periods, poses and speeds asked for.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "JsonMaker/JsonMaker.h"
#include "basis/common_config.h"
#include "kit/carmen_log.h"
#include "kit/laser_test_params.h"
#include "kit/sdk_feed.h"

namespace {

// Takes rotation[0] as the cosine and rotation[3] as the sine of the heading, which is the first
// column of a 3x3 matrix stored row by row. A quaternion layout would need a different formula.
double headingOf(YqOdometry const& o) { return std::atan2(o.pose.rotation[3], o.pose.rotation[0]); }

TEST(SdkTestKit, TheConfigurationReadsBackAsTheLaserTestParameters) {
    CommonConfig config;
    std::string message;
    ASSERT_TRUE(JsonMaker::Maker::JsonToObject(config, testkit::sdkTestConfig({1, 2}), {}, &message)) << message;
    // The expected values come from the same filler that other laser tests can use, so a change to
    // that set which does not reach the JSON text shows up here.
    sdk::algo::tagRobotLocalizationParams expected;
    testkit::fillLaserTestParams(expected);
    EXPECT_EQ(config.laser_2d.y_noise_scale, expected.y_noise_scale);
    EXPECT_EQ(config.laser_2d.min_seg_variety, expected.min_seg_variety);
    EXPECT_EQ(config.laser_2d.local_map_size, expected.local_map_size);
    EXPECT_EQ(config.laser_2d.loc_laser_location, (std::vector<int>{1, 2}));
    ASSERT_EQ(config.laser_2d.laser_install_pose_map.size(), 2u);
    // The pose map is keyed by the location number as text, so lidar 2 is found under "2".
    EXPECT_EQ(config.laser_2d.laser_install_pose_map.count("2"), 1u);
    EXPECT_EQ(config.laser_2d.min_split_point, 5);
    EXPECT_EQ(config.laser_2d.filter_dist, 6.0);
    EXPECT_TRUE(config.map_name.empty()) << "no map: the laser road needs none";
}

TEST(SdkTestKit, ADriveGivesOdometryAndScansAtTheirPeriodsInTimeOrder) {
    testkit::World const site = testkit::World::testSite();
    testkit::SdkDriveConfig config;
    config.start_ms = 5000;
    testkit::SdkLidar a;
    a.location = 1;
    a.period_ms = 100;
    testkit::SdkLidar b;
    b.location = 2;
    b.period_ms = 66;
    // Lidar b fires at 7, 73, 139 ms and so on after the start. These are all odd, so its scans
    // never share a stamp with the odometry or lidar a, whose stamps are even.
    b.offset_ms = 7;
    config.lidars = {a, b};
    // 2 m straight at 1 m/s, then a quarter turn at 0.5 rad/s.
    auto const drive = testkit::sdkDrive(site, {{2, 2}, {4, 2}, {4, 4}}, config);
    // Two legs of 2 m; turning on the spot adds no length.
    EXPECT_NEAR(drive.path_length, 4.0, 1e-9);
    EXPECT_EQ(drive.startMs(), 5000u);
    // 2000 ms for the first leg, about 3142 ms for the turn and 2000 ms for the second leg put the
    // end near 12142.
    EXPECT_NEAR(static_cast<double>(drive.endMs()), 5000 + 2000 + 1000 * (M_PI / 2) / 0.5 + 2000, 2.0);

    uint64_t last = 0;
    int odometry = 0, first = 0, second = 0;
    for (auto const& item : drive.items) {
        // Equal neighbours are allowed, because odometry and lidar a both fall on every 100 ms
        // mark.
        EXPECT_GE(item.stamp_ms, last);
        last = item.stamp_ms;
        // The subtraction is unsigned: a stamp before the start would wrap to a huge number, not
        // go negative.
        uint64_t const since = item.stamp_ms - 5000;
        if (item.type == YQ_DATA_ODOMETRY) {
            ++odometry;
            EXPECT_EQ(since % 20, 0u);
            // Without errors the odometry is the truth.
            testkit::Pose2 const truth = drive.truthAt(item.stamp_ms);
            EXPECT_NEAR(item.odometry.pose.translation[0], truth.x, 1e-4);
            EXPECT_NEAR(item.odometry.pose.translation[1], truth.y, 1e-4);
            // The remainder folds the difference into -pi to pi, so two headings a full turn apart
            // count as equal.
            EXPECT_NEAR(std::remainder(headingOf(item.odometry) - truth.theta, 2 * M_PI), 0.0, 1e-5);
            // Only stamps strictly inside the first leg are checked, since the speed changes at
            // its ends.
            if (since > 0 && since < 2000) {
                EXPECT_NEAR(item.odometry.vx, 1.0, 1e-3);
            }
            continue;
        }
        ASSERT_EQ(item.type, YQ_DATA_LASER);
        EXPECT_GT(item.points.size(), 500u);
        if (item.id == 1) {
            ++first;
            EXPECT_EQ(since % 100, 0u);
        } else {
            ++second;
            EXPECT_EQ((since - 7) % 66, 0u);
        }
    }
    // About 7.14 s, which gives some 357 odometry samples, 71 scans of lidar a and 108 of lidar b.
    // The tolerance of 2 leaves room for samples at either end.
    double const seconds = (drive.endMs() - 5000) / 1000.0;
    EXPECT_NEAR(odometry, seconds * 50, 2);
    EXPECT_NEAR(first, seconds * 10, 2);
    EXPECT_NEAR(second, seconds * 1000 / 66, 2);
    // Halfway through the turn the truth is interpolated.
    EXPECT_NEAR(drive.truthAt(5000 + 2000 + 1571).theta, M_PI / 4, 0.01);
}

TEST(SdkTestKit, ACarmenLogGivesOneOdometrySampleBeforeEachScan) {
    auto const files = testkit::carmenLogFiles();
    // The logs are optional data, so a machine without them skips the test and does not fail it.
    if (files.empty()) GTEST_SKIP() << "no CARMEN logs (set YQ_CARMEN_DIR)";
    testkit::CarmenLog log;
    std::string error;
    ASSERT_TRUE(testkit::loadCarmenLog(files.front(), log, &error)) << error;
    testkit::OdometryErrors errors;
    errors.sigma_angle_per_m = 0.01;
    auto const drive = testkit::sdkCarmenDrive(log, errors, 3, 2000);
    // This must stop the test on failure: the loop below reads items in pairs and indexes the
    // log's scans by half the position, so it relies on exactly two items per scan.
    ASSERT_EQ(drive.items.size(), 2 * log.scans.size());
    uint64_t last = 0;
    for (size_t i = 0; i < drive.items.size(); i += 2) {
        auto const& odom = drive.items[i];
        auto const& scan = drive.items[i + 1];
        ASSERT_EQ(odom.type, YQ_DATA_ODOMETRY);
        ASSERT_EQ(scan.type, YQ_DATA_LASER);
        EXPECT_EQ(scan.id, 3);
        EXPECT_EQ(odom.stamp_ms, scan.stamp_ms);
        // Stamps are equal within a pair but must rise strictly from one pair to the next.
        EXPECT_GT(scan.stamp_ms, last) << "stamps keep rising";
        last = scan.stamp_ms;
        EXPECT_EQ(scan.points.size(), log.scans[i / 2].points.size());
    }
    EXPECT_EQ(drive.items.front().stamp_ms, 2000u);
    // The length is compared with the log's own path, although angle errors were asked for in the
    // odometry.
    EXPECT_NEAR(drive.path_length, log.pathLength(), 1e-6);
}

}  // namespace
