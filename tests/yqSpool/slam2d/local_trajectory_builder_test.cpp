#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "kit/carmen_log.h"
#include "kit/mapping_feed.h"
#include "kit/test_paths.h"
#include "log_capture.h"
#include "test_records.h"
#include "yqSpool/slam2d/local_trajector_builder.h"

using namespace slam2d;

namespace {

TimedPointCloudData ToScan(testkit::MappingScan const& s) {
    TimedPointCloudData d;
    d.time = s.stamp_ms;
    d.origin = Vector2d(s.origin.x, s.origin.y);
    for (auto const& p : s.points) {
        d.ranges.push_back({Vector2f(static_cast<float>(p.x), static_cast<float>(p.y)), 0.0});
    }
    return d;
}

OdometryData ToOdometry(testkit::MappingOdometry const& o) {
    OdometryData d;
    d.time = o.stamp_ms;
    d.pose = Rigid2d(Vector2d(o.pose.x, o.pose.y), o.pose.theta);
    return d;
}

using slam2dtest::Odom;

TimedPointCloudData WallScan(uint64_t t, float shift = 0.f) {
    TimedPointCloudData d;
    d.time = t;
    for (int i = 0; i <= 200; ++i) d.ranges.push_back({Vector2f(3.f - shift, -2.f + 0.02f * i), 0.0});
    for (int i = 0; i < 150; ++i) d.ranges.push_back({Vector2f(-0.f - shift + 0.02f * i, 2.f), 0.0});
    return d;
}

class LocalSlamTest : public testing::Test {
protected:
    void SetUp() override { MotionFilter::ResetStaticsForTesting(); }
    void TearDown() override { MotionFilter::ResetStaticsForTesting(); }
};

struct NodeRecord {
    size_t scan_index;
    Rigid2d local_pose;
    bool oldest_finished;
};

std::vector<NodeRecord> RunFrontEnd(testkit::MappingFeed const& feed,
                                    LocalTrajectoryBuilderParams const& params, size_t max_nodes = 0) {
    LocalTrajectoryBuilder builder(params);
    std::vector<NodeRecord> nodes;
    testkit::replayFeed(
        feed, [&](testkit::MappingOdometry const& o) { builder.AddOdometryData(ToOdometry(o)); },
        [&](testkit::MappingScan const& s, size_t index) {
            if (max_nodes > 0 && nodes.size() >= max_nodes) return;
            auto result = builder.AddRangeData(ToScan(s));
            if (!result) return;
            nodes.push_back({index, result->local_pose,
                             result->insertion_result->insertion_submaps.front()->insertion_finished()});
        });
    return nodes;
}

testkit::Pose2 ToPose(Rigid2d const& r) { return testkit::Pose2{r.translation.x, r.translation.y, r.angle}; }

}  // namespace

TEST_F(LocalSlamTest, EmptyScanCreatesNothingAndFirstScanIsTheIdentity) {
    slam2dtest::LogCapture log;
    LocalTrajectoryBuilder builder((LocalTrajectoryBuilderParams()));
    EXPECT_TRUE(log.has(LOG_LEVEL_INFO, "LocalTrajectoryBuilderParams: \nvoxel_filter_size: 0.025\n"));
    EXPECT_TRUE(log.has(LOG_LEVEL_INFO, "max_range: 40\n"));
    EXPECT_TRUE(log.has(LOG_LEVEL_INFO, "max_range: 50\n"));
    testing::internal::CaptureStdout();
    EXPECT_EQ(builder.AddRangeData(TimedPointCloudData{}), nullptr);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(log.has(LOG_LEVEL_ERROR, "point_cloud_data.ranges empty."));
    builder.AddOdometryData(Odom(990, 5.0));
    builder.AddOdometryData(Odom(1010, 5.0));
    EXPECT_EQ(log.count(LOG_LEVEL_WARN, "Extrapolator not yet initialized."), 2u);
    auto first = builder.AddRangeData(WallScan(1000));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->local_pose.translation.x, 0.0);
    EXPECT_EQ(first->local_pose.angle, 0.0);
    ASSERT_EQ(first->insertion_result->insertion_submaps.size(), 1u);
    EXPECT_FALSE(first->insertion_result->node_data->lines.empty());
    // 1 ms later at the same place: dropped by the motion filter.
    EXPECT_EQ(builder.AddRangeData(WallScan(1001)), nullptr);
}

TEST_F(LocalSlamTest, RangeSplitAndBadPoints) {
    slam2dtest::LogCapture log;
    LocalTrajectoryBuilderParams params;
    params.max_range = 5.0;
    params.min_range = 0.5;
    params.voxel_filter_size = 0.001;
    LocalTrajectoryBuilder builder(params);
    TimedPointCloudData d = WallScan(1000);
    size_t const wall_points = d.ranges.size();
    d.ranges.push_back({Vector2f(0.5f, 0.f), 0.0});  // exactly at min_range: a return
    d.ranges.push_back({Vector2f(0.3f, 0.f), 0.0});  // too close: dropped
    d.ranges.push_back({Vector2f(0.f, 5.f), 0.0});   // exactly at max_range: a return
    d.ranges.push_back({Vector2f(0.f, -8.f), 0.0});  // beyond: a miss 5 m away
    d.ranges.push_back({Vector2f(std::numeric_limits<float>::quiet_NaN(), 1.f), 0.0});
    d.ranges.push_back({Vector2f(std::numeric_limits<float>::infinity(), 1.f), 0.0});
    auto r = builder.AddRangeData(d);
    ASSERT_NE(r, nullptr);
    RangeData const& rd = r->insertion_result->node_data->range_data;
    EXPECT_EQ(rd.returns.size(), wall_points + 2);
    ASSERT_EQ(rd.misses.size(), 1u);
    EXPECT_NEAR(rd.misses[0].position.y, -5.f, 1e-5);
    EXPECT_EQ(log.count(LOG_LEVEL_WARN, "丢弃无效激光点: 2"), 1u);

    // Every point out of range: no returns, an error line, no node.
    TimedPointCloudData far;
    far.time = 9000;
    far.ranges = {{Vector2f(0.f, 9.f), 0.0}, {Vector2f(0.1f, 0.f), 0.0}};
    EXPECT_EQ(builder.AddRangeData(far), nullptr);
    EXPECT_TRUE(log.has(LOG_LEVEL_ERROR, "range_data_in_tracking.returns empty."));
}

TEST_F(LocalSlamTest, OdometryGapsAndStepsBack) {
    slam2dtest::LogCapture log;
    LocalTrajectoryBuilder builder((LocalTrajectoryBuilderParams()));
    for (uint64_t t = 1000; t <= 1100; t += 20) builder.AddOdometryData(Odom(t, 0.0));
    ASSERT_NE(builder.AddRangeData(WallScan(1000)), nullptr);
    builder.AddOdometryData(Odom(1200, 0.3));
    builder.AddOdometryData(Odom(1150, 9.0));  // steps back: dropped
    EXPECT_TRUE(log.has(LOG_LEVEL_WARN, "里程计时间倒退"));
    auto second = builder.AddRangeData(WallScan(1200, 0.3f));
    ASSERT_NE(second, nullptr);
    EXPECT_NEAR(second->local_pose.translation.x, 0.3, 0.03);
    // A scan stamped before the last matched one is dropped: its prediction would come from older
    // odometry and put it back along the path.
    EXPECT_EQ(builder.AddRangeData(WallScan(1190, 0.3f)), nullptr);
    EXPECT_TRUE(log.has(LOG_LEVEL_WARN, "激光时间戳倒退, 丢弃. time: 1190 last: 1200"));
    // Odometry ends at 1200: a scan 500 ms later falls into the gap and is dropped.
    testing::internal::CaptureStdout();
    EXPECT_EQ(builder.AddRangeData(WallScan(1700, 0.6f)), nullptr);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(log.has(LOG_LEVEL_WARN, "里程计获取失败,返回空. diff_time: 500"));
    EXPECT_TRUE(log.has(LOG_LEVEL_WARN, "无法从位姿推测器中获取到预测值!!!"));
}

TEST_F(LocalSlamTest, NormalsAreTurnedIntoTheLocalFrame) {
    LocalTrajectoryBuilder builder((LocalTrajectoryBuilderParams()));
    builder.AddOdometryData(Odom(1000, 0.0));
    auto r = builder.AddRangeData(WallScan(1000));
    ASSERT_NE(r, nullptr);
    // The wall at x = 3 faces the sensor: its cells record a normal of about pi.
    auto const& submap = r->insertion_result->insertion_submaps.front();
    CellIndex const c = submap->grid()->limits().GetCellIndex(Vector2f(3.f, 0.f));
    NormalData const* n = submap->grid()->GetNormal(c);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->state, 1);
    EXPECT_NEAR(std::fabs(n->normal_angle), M_PI, 0.05);
}

// The first scan's walls seen again from the same place while the odometry reports a turn on the
// spot: the scans alone say no turn. A match that turns more than the check's angle from the
// odometry's heading is searched again within that angle of it (to the search's angular step, under a
// degree for these walls); one within the angle is left alone.
TEST_F(LocalSlamTest, TurnCheckKeepsTheMatchWithinItsAngleOfTheOdometry) {
    double const deg = M_PI / 180;
    struct Case {
        double max_turn;
        double odometry_turn;
        double heading_min, heading_max;  // of the second scan's match
    } const cases[] = {
        {0.0, 8 * deg, -1 * deg, 1 * deg},      // no check: the scans win
        {5 * deg, 8 * deg, 2 * deg, 5 * deg},   // 8 degrees off: held to 5 degrees of the odometry
        {5 * deg, 3 * deg, -1 * deg, 1 * deg},  // within the angle: the scans win
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.max_turn / deg);
        slam2dtest::LogCapture log;
        LocalTrajectoryBuilderParams params;
        params.max_turn_from_odometry = c.max_turn;
        LocalTrajectoryBuilder builder(params);
        EXPECT_EQ(log.has(LOG_LEVEL_INFO, "max_turn_from_odometry: 0.0872665\n"), c.max_turn > 0.0);
        builder.AddOdometryData(Odom(1000, 0.0));
        ASSERT_NE(builder.AddRangeData(WallScan(1000)), nullptr);
        builder.AddOdometryData(Odom(1200, 0.0, 0.0, c.odometry_turn));
        auto second = builder.AddRangeData(WallScan(1200));
        ASSERT_NE(second, nullptr);
        EXPECT_GE(second->local_pose.angle, c.heading_min - 0.1 * deg);
        EXPECT_LE(second->local_pose.angle, c.heading_max + 0.1 * deg);
        EXPECT_LT(second->local_pose.translation.norm(), 0.1);
        MotionFilter::ResetStaticsForTesting();
    }
}

TEST(LocalSlamSynthetic, CorridorPosesFollowTheTruth) {
    MotionFilter::ResetStaticsForTesting();
    testkit::MappingDriveConfig config;
    config.odometry.heading_drift_per_m = 0.0;  // the 10 m corridor case: scale error only
    testkit::MappingFeed const feed = testkit::simulateMappingDrive(
        testkit::mappingCorridorWorld(), testkit::mappingCorridorWaypoints(), config);
    ASSERT_GT(feed.scans.size(), 280u);
    ASSERT_LT(feed.scans.size(), 330u);
    std::vector<NodeRecord> const nodes = RunFrontEnd(feed, LocalTrajectoryBuilderParams());
    ASSERT_GT(nodes.size(), 40u);
    EXPECT_EQ(nodes.front().local_pose.translation.x, 0.0);
    EXPECT_EQ(nodes.front().local_pose.angle, 0.0);
    testkit::Pose2 const t0 = feed.scans[nodes.front().scan_index].truth;
    double worst_t = 0.0, worst_a = 0.0;
    for (auto const& n : nodes) {
        testkit::Pose2 const truth = testkit::between(t0, feed.scans[n.scan_index].truth);
        worst_t = std::max(
            worst_t, std::hypot(truth.x - n.local_pose.translation.x, truth.y - n.local_pose.translation.y));
        worst_a = std::max(worst_a, std::fabs(testkit::wrapAngle(truth.theta - n.local_pose.angle)));
        if (std::getenv("SLAM2D_VERBOSE")) {
            std::printf("%zu truth %.3f %.3f est %.3f %.3f\n", n.scan_index, truth.x, truth.y,
                        n.local_pose.translation.x, n.local_pose.translation.y);
        }
    }
    std::printf("corridor: %zu scans, %zu nodes, worst error %.4f m %.4f deg\n", feed.scans.size(),
                nodes.size(), worst_t, worst_a * 180.0 / M_PI);
    EXPECT_LT(worst_t, 0.03);
    EXPECT_LT(worst_a, 0.5 * M_PI / 180.0);
    MotionFilter::ResetStaticsForTesting();
}

TEST(LocalSlamSynthetic, LoopDriveFinishesSubmapsAtNode80AndEvery40After) {
    MotionFilter::ResetStaticsForTesting();
    testkit::MappingFeed const feed =
        testkit::simulateMappingDrive(testkit::mappingLoopWorld(), testkit::mappingLoopWaypoints(2));
    std::vector<NodeRecord> const nodes = RunFrontEnd(feed, LocalTrajectoryBuilderParams(), 205);
    ASSERT_EQ(nodes.size(), 205u);
    for (size_t i = 0; i < nodes.size(); ++i) {
        size_t const node = i + 1;
        bool const expected = node >= 80 && node % 40 == 0;
        EXPECT_EQ(nodes[i].oldest_finished, expected) << "node " << node;
    }
    MotionFilter::ResetStaticsForTesting();
}

// The front end alone on one real log: relative errors of node pairs 1 m and 10 m apart against the
// corrected poses, printed beside the odometry's.
void CheckCarmenLog(std::string const& name) {
    std::vector<std::string> const files = testkit::carmenLogFiles();
    if (files.empty()) {
        GTEST_SKIP() << "CARMEN logs not found (../shared/data/carmen); real-log front-end test skipped";
    }
    for (auto const& file : files) {
        if (file.find(name) == std::string::npos) continue;
        testkit::CarmenLog log;
        std::string error;
        ASSERT_TRUE(testkit::loadCarmenLog(file, log, &error)) << error;
        SCOPED_TRACE(log.name);
        MotionFilter::ResetStaticsForTesting();
        testkit::OdometryErrors errors;
        errors.scale = 1.01;
        errors.heading_drift_per_m = 0.3 * M_PI / 180.0;
        errors.sigma_dist_per_m = 0.01;
        errors.sigma_angle_per_m = 0.005;  // random heading noise
        errors.sigma_angle_per_rad = 0.01;
        errors.seed = 11;
        testkit::MappingFeed const feed = testkit::carmenFeed(log, errors);
        std::vector<NodeRecord> const nodes = RunFrontEnd(feed, LocalTrajectoryBuilderParams());
        ASSERT_GT(nodes.size(), feed.scans.size() / 3);
        std::vector<testkit::Pose2> truth, front, odom;
        for (auto const& n : nodes) {
            truth.push_back(feed.scans[n.scan_index].truth);
            front.push_back(ToPose(n.local_pose));
            odom.push_back(feed.odometry[n.scan_index].pose);
        }
        for (double d : {1.0, 10.0}) {
            testkit::RelativeErrors const fe = testkit::relativePoseErrors(truth, front, d);
            testkit::RelativeErrors const oe = testkit::relativePoseErrors(truth, odom, d);
            std::printf(
                "%s %zu nodes, pairs %.0f m apart (%zu): front end trans median %.4f p95 %.4f max %.4f m, "
                "rot median %.3f p95 %.3f deg | odometry trans median %.4f p95 %.4f max %.4f m, rot median "
                "%.3f p95 %.3f deg\n",
                log.name.c_str(), nodes.size(), d, fe.translation.count, fe.translation.median,
                fe.translation.p95, fe.translation.max, fe.rotation.median * 180 / M_PI,
                fe.rotation.p95 * 180 / M_PI, oe.translation.median, oe.translation.p95, oe.translation.max,
                oe.rotation.median * 180 / M_PI, oe.rotation.p95 * 180 / M_PI);
            // Over 10 m the matched poses beat the odometry in both medians. Over 1 m the corrected poses'
            // own noise (about 2 cm) is as large as the kit's 1 m odometry error, so the translation is
            // held to 3 cm there and the rotation must still beat the odometry.
            if (d > 5.0) {
                EXPECT_LT(fe.translation.median, oe.translation.median) << d << " m pairs";
            } else {
                EXPECT_LT(fe.translation.median, 0.03) << d << " m pairs";
            }
            EXPECT_LT(fe.rotation.median, oe.rotation.median) << d << " m pairs";
        }
    }
    MotionFilter::ResetStaticsForTesting();
}

TEST(LocalSlamCarmen, AcesFrontEndBeatsOdometry) { CheckCarmenLog("aces"); }
TEST(LocalSlamCarmen, FreiburgFrontEndBeatsOdometry) { CheckCarmenLog("freiburg"); }
TEST(LocalSlamCarmen, IntelFrontEndBeatsOdometry) { CheckCarmenLog("intel"); }
