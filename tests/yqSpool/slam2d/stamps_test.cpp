// Mapping from stamps that do not increase: the repair rules, and whole runs with constant, zero,
// rounded and one backward stamp against the same run with clean stamps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "kit/carmen_log.h"
#include "kit/mapping_feed.h"
#include "kit/test_paths.h"
#include "log_capture.h"
#include "mapping_run.h"
#include "yqSpool/MappingParams.h"
#include "yqSpool/slam2d/map_builder.h"
#include "yqSpool/slam2d/motion_filter.h"
#include "yqSpool/slam2d/pose_extrapolator.h"
#include "yqSpool/slam2d/stamp_repair.h"

using namespace slam2d;

namespace {

OdometryData StampOdom(uint64_t time, double x) {
    OdometryData o;
    o.time = time;
    o.pose = Rigid2d(Vector2d(x, 0), 0);
    return o;
}

void IgnoreStampLog(LogLevel, std::string const&) {}

}  // namespace

TEST(Slam2dStamps, ScanStampsThatDoNotIncreaseBecomeThePreviousPlusThePeriod) {
    struct Case {
        char const* label;
        std::vector<uint64_t> in;
        std::vector<uint64_t> out;
        int64_t repaired;
    };
    std::vector<Case> const cases = {
        {"increasing", {1000, 1100, 1250}, {1000, 1100, 1250}, 0},
        {"constant", {7, 7, 7, 7}, {7, 107, 207, 307}, 3},
        {"zero", {0, 0, 0}, {0, 100, 200}, 2},
        {"rounded", {1000, 1000, 1000, 2000, 2000}, {1000, 1100, 1200, 2000, 2100}, 3},
        {"one backward", {1000, 1100, 900, 1300}, {1000, 1100, 1200, 1300}, 1},
        {"clock stepped back", {5000, 5100, 4200, 4300}, {5000, 5100, 5200, 5300}, 2},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        StampRepair repair(100);
        std::vector<uint64_t> out;
        for (uint64_t t : c.in) out.push_back(repair.Scan(t));
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(repair.num_repaired_scans(), c.repaired);
    }
    StampRepair zero_period(0);  // a stamp must still increase
    EXPECT_EQ(zero_period.Scan(5), 5u);
    EXPECT_EQ(zero_period.Scan(5), 6u);
}

TEST(Slam2dStamps, OdometryWithoutAUsableStampTakesTheNextScansStamp) {
    StampRepair repair(100);
    ASSERT_TRUE(repair.Odometry(StampOdom(7, 0.0)));
    EXPECT_EQ(repair.Scan(7), 7u);
    EXPECT_FALSE(repair.TakeHeldOdometry());
    // Constant stamps: each sample is held and given the stamp of the scan that follows it.
    for (int i = 1; i <= 3; ++i) {
        EXPECT_FALSE(repair.Odometry(StampOdom(7, 0.1 * i)));
        uint64_t const scan = repair.Scan(7);
        EXPECT_EQ(scan, 7u + 100u * i);
        std::optional<OdometryData> const held = repair.TakeHeldOdometry();
        ASSERT_TRUE(held);
        EXPECT_EQ(held->time, scan);
        EXPECT_DOUBLE_EQ(held->pose.translation.x, 0.1 * i);
    }
    EXPECT_EQ(repair.num_restamped_odometry(), 3);
    // Only the newest of several held samples is kept; a later sound stamp drops it.
    EXPECT_FALSE(repair.Odometry(StampOdom(1, 1.0)));
    EXPECT_FALSE(repair.Odometry(StampOdom(2, 2.0)));
    std::optional<OdometryData> const sound = repair.Odometry(StampOdom(1000, 3.0));
    ASSERT_TRUE(sound);
    EXPECT_EQ(sound->time, 1000u);
    EXPECT_EQ(repair.Scan(1000), 1000u);
    EXPECT_FALSE(repair.TakeHeldOdometry());
}

TEST(Slam2dStamps, ExtrapolatorGivenSamplesOfOneStampDividesByNoZeroInterval) {
    PoseExtrapolator e;
    e.AddOdometryData(StampOdom(100, 0.0));
    e.AddOdometryData(StampOdom(100, 0.5));
    e.AddOdometryData(StampOdom(100, 1.0));
    e.UpdatePose(100, Rigid2d::Identity());
    for (uint64_t t : {uint64_t{100}, uint64_t{150}}) {
        std::optional<Rigid2d> const p = e.ExtrapolatePose(t);
        ASSERT_TRUE(p);
        EXPECT_TRUE(std::isfinite(p->translation.x) && std::isfinite(p->translation.y) && std::isfinite(p->angle));
    }
    TimestampedTransform const a{100, Rigid2d(Vector2d(1, 2), 0.5)};
    TimestampedTransform const b{100, Rigid2d(Vector2d(3, 4), 0.7)};
    TimestampedTransform const i = Interpolate(a, b, 100);
    EXPECT_DOUBLE_EQ(i.transform.translation.x, 1.0);
    EXPECT_DOUBLE_EQ(i.transform.angle, 0.5);
}

namespace {

struct StampRun {
    size_t nodes{0};
    bool exported{false};
    double ate_median{0};
    double ate_p95{0};
    int64_t repaired{0};
    size_t warnings{0};
};

StampRun MapWithStamps(testkit::MappingFeed feed, std::string const& how) {
    slam2dtest::DamageStamps(feed, how);
    testkit::TempDir dir;
    slam2dtest::LogCapture log;
    MotionFilter::ResetStaticsForTesting();
    StampRun run;
    {
        MapBuilder builder(Spool::MappingParams(), LogUtils::log_callback_,
                           ExportPaths{dir.file("log/"), dir.file("data/"), dir.file("pose_raw.txt")});
        slam2dtest::FeedBuilder(feed, builder);
        run.exported = builder.Finish("stamps", false);
        run.repaired = builder.num_repaired_scan_stamps();
        slam2dtest::RunPoses const poses = slam2dtest::CollectPoses(feed, builder.pose_graph());
        run.nodes = poses.truth.size();
        if (run.nodes > 2) {
            testkit::AlignedErrors const ate = testkit::absoluteTrajectoryError(poses.truth, poses.estimate);
            run.ate_median = ate.translation.median;
            run.ate_p95 = ate.translation.p95;
        }
    }
    run.warnings = log.count(LOG_LEVEL_WARN, "时间戳不递增");
    MotionFilter::ResetStaticsForTesting();
    return run;
}

// A feed with one odometry sample per scan at the scan's stamp, as a robot whose lidar driver stamps
// both from one clock would send it (a copy each call: the seeded drive is simulated once per process).
testkit::MappingFeed PairedCorridorFeed() {
    static testkit::MappingFeed const paired = [] {
        testkit::MappingFeed const drive =
            testkit::simulateMappingDrive(testkit::mappingCorridorWorld(), testkit::mappingCorridorWaypoints());
        testkit::MappingFeed feed;
        feed.scans = drive.scans;
        for (auto const& s : drive.scans) {
            feed.odometry.push_back(testkit::MappingOdometry{s.stamp_ms, slam2dtest::OdometryAt(drive, s.stamp_ms)});
        }
        return feed;
    }();
    return paired;
}

void CompareStampRuns(testkit::MappingFeed const& feed, char const* name, double slack) {
    StampRun const clean = MapWithStamps(feed, "clean");
    std::printf("%s clean stamps: %zu nodes, ATE median %.4f p95 %.4f m\n", name, clean.nodes, clean.ate_median,
                clean.ate_p95);
    ASSERT_TRUE(clean.exported);
    EXPECT_EQ(clean.repaired, 0);
    EXPECT_EQ(clean.warnings, 0u);
    for (char const* how : {"constant", "zero", "rounded", "backward"}) {
        SCOPED_TRACE(how);
        StampRun const r = MapWithStamps(feed, how);
        std::printf("%s %s stamps: %zu nodes, ATE median %.4f p95 %.4f m, %lld scan stamps repaired\n", name, how,
                    r.nodes, r.ate_median, r.ate_p95, static_cast<long long>(r.repaired));
        EXPECT_TRUE(r.exported);
        EXPECT_GT(r.repaired, 0);
        EXPECT_EQ(r.warnings, 1u);  // one line per run, never one per scan
        EXPECT_GE(static_cast<double>(r.nodes), 0.9 * static_cast<double>(clean.nodes));
        EXPECT_LE(static_cast<double>(r.nodes), 1.1 * static_cast<double>(clean.nodes));
        // Within 10 % of the clean run, with a floor of `slack` for the run-to-run spread of the
        // threaded pose graph at a few centimetres of error.
        EXPECT_LE(r.ate_median, 1.1 * clean.ate_median + slack);
        EXPECT_LE(r.ate_p95, 1.1 * clean.ate_p95 + slack);
    }
}

}  // namespace

TEST(Slam2dStamps, SyntheticDriveMapsFromAnyStamps) { CompareStampRuns(PairedCorridorFeed(), "corridor", 0.005); }

TEST(Slam2dStamps, CarmenLogMapsFromAnyStamps) {
    std::vector<std::string> const files = testkit::carmenLogFiles();
    if (files.empty()) GTEST_SKIP() << "CARMEN logs not found (../shared/data/carmen); real-log stamps test skipped";
    for (auto const& file : files) {
        if (file.find("freiburg") == std::string::npos) continue;
        testkit::CarmenLog log;
        std::string error;
        ASSERT_TRUE(testkit::loadCarmenLog(file, log, &error)) << error;
        // Its first half (150 scans, 98 m and 7 minutes of the log): the stamps are damaged and repaired
        // scan by scan, and every damage of the list lands within it (106 stamps repaired when rounded);
        // the map of the whole log is held in MapBuilderCarmen. The whole log took about five times the
        // processor time here, with the damaged runs' figures equal to the clean run's as on this half.
        if (log.scans.size() > 150) log.scans.resize(150);
        std::printf("%s: first %zu scans, %.1f m of path, %.0f s of log\n", log.name.c_str(), log.scans.size(),
                    log.pathLength(), log.scans.back().timestamp - log.scans.front().timestamp);
        testkit::OdometryErrors const errors = testkit::mappingOdometryErrors();
        CompareStampRuns(testkit::carmenFeed(log, errors), log.name.c_str(), 0.005);
    }
}

// Too few nodes for the motion the odometry shows: the run fails and writes no map.
TEST(Slam2dStamps, RunWithTooFewNodesReportsFailureAndWritesNoMap) {
    struct Case {
        char const* label;
        bool zero_scan_stamps;  // scans stamped 0 while the odometry keeps its clock: no prediction
        size_t scans;
    };
    std::vector<Case> const cases = {{"scans the odometry cannot place", true, 200}, {"two scans", false, 2}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        testkit::MappingFeed feed = PairedCorridorFeed();
        feed.scans.resize(std::min(feed.scans.size(), c.scans));
        feed.odometry.resize(feed.scans.size());
        if (c.zero_scan_stamps) {
            for (auto& s : feed.scans) s.stamp_ms = 0;
        }
        testkit::TempDir dir;
        slam2dtest::LogCapture log;
        MotionFilter::ResetStaticsForTesting();
        {
            MapBuilder builder(Spool::MappingParams(),
                               LogUtils::log_callback_ ? LogUtils::log_callback_ : &IgnoreStampLog,
                               ExportPaths{dir.file("log/"), dir.file("data/"), dir.file("pose_raw.txt")});
            slam2dtest::FeedBuilder(feed, builder);
            EXPECT_FALSE(builder.Finish("few", false));
            int64_t const nodes = static_cast<int64_t>(builder.pose_graph().GetTrajectoryNodes().size());
            EXPECT_TRUE(nodes < 3 || 2 * nodes < builder.num_justified_scans())
                << nodes << " nodes, " << builder.num_justified_scans() << " justified";
        }
        EXPECT_TRUE(log.has(LOG_LEVEL_ERROR, "建图失败: 节点数"));
        EXPECT_FALSE(std::ifstream(dir.file("data/few.pgm")).good());
        MotionFilter::ResetStaticsForTesting();
    }
}
