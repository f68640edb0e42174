// Mapping from stamps that do not increase: the repair rules, and whole runs with constant, zero,
// rounded and one backward stamp against the same run with clean stamps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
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
        std::vector<int64_t> jumps;  // the clock jumps reported, in order (ms, negative back)
    };
    uint64_t const hour = 3600000;
    std::vector<Case> const cases = {
        {"increasing", {1000, 1100, 1250}, {1000, 1100, 1250}, 0, {}},
        {"constant", {7, 7, 7, 7}, {7, 107, 207, 307}, 3, {}},
        {"zero", {0, 0, 0}, {0, 100, 200}, 2, {}},
        {"rounded", {1000, 1000, 1000, 2000, 2000}, {1000, 1100, 1200, 2000, 2100}, 3, {}},
        {"one backward", {1000, 1100, 900, 1300}, {1000, 1100, 1200, 1300}, 1, {-200}},
        {"clock stepped back", {5000, 5100, 4200, 4300}, {5000, 5100, 5200, 5300}, 2, {-900}},
        {"a pause within the limit", {1000, 1100, 41100, 41200}, {1000, 1100, 41100, 41200}, 0, {}},
        // After a jump the intervals of the new clock are kept (150 ms here, not the period).
        {"clock jumped ahead an hour",
         {1000, 1100, hour + 1200, hour + 1350},
         {1000, 1100, 1200, 1350},
         2,
         {static_cast<int64_t>(hour) + 100}},
        {"clock jumped back an hour",
         {hour + 1000, hour + 1100, 1200, 1350},
         {hour + 1000, hour + 1100, hour + 1200, hour + 1350},
         2,
         {-static_cast<int64_t>(hour) + 100}},
        {"ahead an hour, then back",
         {1000, 1100, hour + 1200, hour + 1350, 1500, 1560},
         {1000, 1100, 1200, 1350, 1450, 1510},
         4,
         {static_cast<int64_t>(hour) + 100, -static_cast<int64_t>(hour) + 150}},
        {"one stamp an hour ahead",
         {1000, 1100, hour + 1200, 1300},
         {1000, 1100, 1200, 1300},
         1,
         {static_cast<int64_t>(hour) + 100}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        StampRepair repair(100, 60000);
        std::vector<uint64_t> out;
        std::vector<int64_t> jumps;
        for (uint64_t t : c.in) {
            out.push_back(repair.Scan(t));
            if (repair.last_clock_jump_ms() != 0) jumps.push_back(repair.last_clock_jump_ms());
        }
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(repair.num_repaired_scans(), c.repaired);
        EXPECT_EQ(jumps, c.jumps);
    }
    StampRepair zero_period(0, 60000);  // a stamp must still increase
    EXPECT_EQ(zero_period.Scan(5), 5u);
    EXPECT_EQ(zero_period.Scan(5), 6u);
}

TEST(Slam2dStamps, OdometryWithoutAUsableStampTakesTheNextScansStamp) {
    StampRepair repair(100, 60000);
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

// Odometry on the scans' clock when it jumps an hour ahead and back: a sample of the new clock is held
// until a second scan on the new clock has confirmed the jump, then every sample is taken on the scans'
// repaired time line.
TEST(Slam2dStamps, OdometryFollowsTheScansAcrossAClockJump) {
    uint64_t const hour = 3600000;
    StampRepair repair(100, 60000);
    auto accepted_at = [&](uint64_t stamp) -> int64_t {
        std::optional<OdometryData> const o = repair.Odometry(StampOdom(stamp, 0.0));
        return o ? static_cast<int64_t>(o->time) : -1;
    };
    auto scan_then_held = [&](uint64_t stamp, uint64_t want_scan, int64_t want_held) {
        EXPECT_EQ(repair.Scan(stamp), want_scan);
        std::optional<OdometryData> const held = repair.TakeHeldOdometry();
        EXPECT_EQ(held ? static_cast<int64_t>(held->time) : -1, want_held);
    };
    EXPECT_EQ(accepted_at(1000), 1000);
    scan_then_held(1000, 1000, -1);
    EXPECT_EQ(accepted_at(1050), 1050);
    // An hour ahead: held until the scans confirm the new clock.
    EXPECT_EQ(accepted_at(hour + 1100), -1);
    scan_then_held(hour + 1100, 1100, 1100);
    EXPECT_EQ(accepted_at(hour + 1150), -1);
    scan_then_held(hour + 1200, 1200, 1150);  // its own time once the scan confirmed the clock
    EXPECT_EQ(accepted_at(hour + 1250), 1250);
    // And back: the same.
    EXPECT_EQ(accepted_at(1300), -1);
    scan_then_held(1300, 1300, 1300);
    EXPECT_EQ(accepted_at(1350), -1);
    scan_then_held(1400, 1400, 1350);
    EXPECT_EQ(accepted_at(1450), 1450);
    // A lone scan stamped an hour ahead never moves the odometry's clock.
    EXPECT_EQ(accepted_at(1500), 1500);
    scan_then_held(hour + 1500, 1500, -1);
    EXPECT_EQ(accepted_at(1550), 1550);
    scan_then_held(1600, 1600, -1);
    EXPECT_EQ(accepted_at(1650), 1650);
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

// Maps `feed` into a temporary folder with the engine's lines captured and the motion filter's statics
// reset before and after: `built(builder, exported)` reads the builder once Finish(name) returned, and
// `logged(log)` the captured lines once the builder is gone.
template <typename Built, typename Logged>
void MapStampFeed(testkit::MappingFeed const& feed, char const* name, Built built, Logged logged) {
    testkit::TempDir dir;
    slam2dtest::LogCapture log;
    MotionFilter::ResetStaticsForTesting();
    {
        MapBuilder builder(Spool::MappingParams(), LogUtils::log_callback_,
                           ExportPaths{dir.file("log/"), dir.file("data/"), dir.file("pose_raw.txt")});
        slam2dtest::FeedBuilder(feed, builder);
        bool const exported = builder.Finish(name, false);
        built(builder, exported);
    }
    logged(log);
    MotionFilter::ResetStaticsForTesting();
}

StampRun MapWithStamps(testkit::MappingFeed feed, std::string const& how) {
    slam2dtest::DamageStamps(feed, how);
    StampRun run;
    MapStampFeed(
        feed, "stamps",
        [&](MapBuilder& builder, bool exported) {
            run.exported = exported;
            run.repaired = builder.num_repaired_scan_stamps();
            slam2dtest::RunPoses const poses = slam2dtest::CollectPoses(feed, builder.pose_graph());
            run.nodes = poses.truth.size();
            if (run.nodes > 2) {
                testkit::AlignedErrors const ate = testkit::absoluteTrajectoryError(poses.truth, poses.estimate);
                run.ate_median = ate.translation.median;
                run.ate_p95 = ate.translation.p95;
            }
        },
        [&](slam2dtest::LogCapture const& log) { run.warnings = log.count(LOG_LEVEL_WARN, "时间戳不递增"); });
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

// A drive whose odometry and lidar share a clock that jumps an hour ahead a third into the run and back
// at two thirds (odometry at 50 Hz, scans at 15 Hz, as a robot sends them): every scan is mapped as with
// a sound clock, each jump is said once with its size, and no scan is dropped as stepping back.
TEST(Slam2dStamps, SyntheticDriveMapsEveryScanThroughAClockJumpAheadAndBack) {
    testkit::MappingFeed const clean =
        testkit::simulateMappingDrive(testkit::mappingCorridorWorld(), testkit::mappingCorridorWaypoints());
    ASSERT_GT(clean.scans.size(), 30u);
    uint64_t const from = clean.scans[clean.scans.size() / 3].stamp_ms;
    uint64_t const to = clean.scans[2 * clean.scans.size() / 3].stamp_ms;
    uint64_t const hour = 3600000;
    testkit::MappingFeed jumped = clean;
    for (auto& o : jumped.odometry) {
        if (o.stamp_ms >= from && o.stamp_ms < to) o.stamp_ms += hour;
    }
    for (auto& s : jumped.scans) {
        if (s.stamp_ms >= from && s.stamp_ms < to) s.stamp_ms += hour;
    }
    struct JumpRun {
        StampRun run;
        size_t jump_lines{0};
        size_t dropped{0};
        bool sizes_said{false};
    };
    auto map = [](testkit::MappingFeed const& feed) {
        JumpRun r;
        MapStampFeed(
            feed, "jump",
            [&](MapBuilder& builder, bool exported) {
                r.run.exported = exported;
                r.run.repaired = builder.num_repaired_scan_stamps();
                // The nodes by the repaired stamps: the engine's time line, not the clock's.
                std::vector<uint64_t> const stamps =
                    slam2dtest::RepairedScanStamps(feed, MapBuilderParams().scan_period_ms);
                std::map<uint64_t, size_t> scan_by_time;
                for (size_t i = 0; i < stamps.size(); ++i) scan_by_time.emplace(stamps[i], i);
                std::vector<testkit::Pose2> truth, estimate;
                for (auto const& entry : builder.pose_graph().GetTrajectoryNodes()) {
                    auto const scan = scan_by_time.find(entry.second.constant_data->time);
                    if (scan == scan_by_time.end()) continue;
                    truth.push_back(feed.scans[scan->second].truth);
                    estimate.push_back(slam2dtest::ToPose(entry.second.global_pose));
                }
                r.run.nodes = builder.pose_graph().GetTrajectoryNodes().size();
                EXPECT_EQ(truth.size(), r.run.nodes) << "nodes whose stamp is no repaired scan stamp";
                if (truth.size() > 2) {
                    testkit::AlignedErrors const ate = testkit::absoluteTrajectoryError(truth, estimate);
                    r.run.ate_median = ate.translation.median;
                    r.run.ate_p95 = ate.translation.p95;
                }
            },
            [&](slam2dtest::LogCapture const& log) {
                r.jump_lines = log.count(LOG_LEVEL_WARN, "激光时钟跳变");
                r.dropped = log.count(LOG_LEVEL_WARN, "丢弃");
                r.sizes_said = log.has(LOG_LEVEL_WARN, "时钟跳变 36000") && log.has(LOG_LEVEL_WARN, "时钟跳变 -35999");
            });
        return r;
    };
    JumpRun const sound = map(clean);
    JumpRun const jump = map(jumped);
    std::printf("corridor, sound clock: %zu scans, %zu nodes, ATE median %.4f p95 %.4f m\n", clean.scans.size(),
                sound.run.nodes, sound.run.ate_median, sound.run.ate_p95);
    std::printf(
        "corridor, clock an hour ahead and back: %zu nodes, ATE median %.4f p95 %.4f m, %lld scan stamps "
        "repaired, %zu jump lines\n",
        jump.run.nodes, jump.run.ate_median, jump.run.ate_p95, static_cast<long long>(jump.run.repaired),
        jump.jump_lines);
    ASSERT_TRUE(sound.run.exported);
    EXPECT_EQ(sound.jump_lines, 0u);
    EXPECT_TRUE(jump.run.exported);
    EXPECT_EQ(jump.dropped, 0u);
    EXPECT_EQ(jump.jump_lines, 2u);
    EXPECT_TRUE(jump.sizes_said);
    EXPECT_GE(jump.run.nodes + 2, sound.run.nodes);
    EXPECT_LE(jump.run.nodes, sound.run.nodes + 2);
    EXPECT_LE(jump.run.ate_median, 1.1 * sound.run.ate_median + 0.005);
    EXPECT_LE(jump.run.ate_p95, 1.1 * sound.run.ate_p95 + 0.005);
}

// A driver that hands on a stamp before the epoch as an unsigned number (about 1.8e19 ms): such scans
// and odometry are refused with one line, and the run maps from the first sound stamp on instead of
// taking the wrapped one as its time line.
TEST(Slam2dStamps, StampsBeforeTheEpochAreRefusedAndTheRunMapsFromTheFirstSoundOne) {
    testkit::MappingFeed const clean = PairedCorridorFeed();
    testkit::MappingFeed wrapped = clean;
    size_t const before = 5;
    uint64_t const zero = wrapped.scans[before].stamp_ms;
    for (size_t i = 0; i < wrapped.scans.size(); ++i) {
        // The clock's zero at scan 5: the first five stamps lie before it, wrapped.
        wrapped.scans[i].stamp_ms -= zero;
        wrapped.odometry[i].stamp_ms -= zero;
    }
    ASSERT_GT(wrapped.scans.front().stamp_ms, uint64_t{1} << 63);
    size_t nodes = 0;
    bool exported = false;
    MapStampFeed(
        wrapped, "wrapped",
        [&](MapBuilder& builder, bool finished) {
            exported = finished;
            nodes = builder.pose_graph().GetTrajectoryNodes().size();
            EXPECT_EQ(builder.num_repaired_scan_stamps(), 0);
        },
        [&](slam2dtest::LogCapture const& log) {
            std::printf("corridor with its first %zu stamps before the epoch: %zu nodes of %zu scans\n", before, nodes,
                        clean.scans.size());
            EXPECT_TRUE(exported);
            EXPECT_EQ(log.count(LOG_LEVEL_WARN, "丢弃. time"), 0u);
            EXPECT_EQ(log.count(LOG_LEVEL_ERROR, "时间戳早于纪元"), 1u);
            EXPECT_GE(nodes, 40u);  // 46 from clean stamps, the first scans standing still
        });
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
