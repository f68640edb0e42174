#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "data_log_reader.h"
#include "kit/carmen_log.h"
#include "kit/mapping_feed.h"
#include "kit/test_paths.h"
#include "log_capture.h"
#include "mapping_run.h"
#include "test_records.h"
#include "yqSpool/MappingParams.h"
#include "yqSpool/slam2d/map_builder.h"
#include "yqSpool/slam2d/motion_filter.h"

using namespace slam2d;

namespace {

void IgnoreLog(LogLevel, std::string const&) {}

using slam2dtest::Lines;
using slam2dtest::ReadText;

using slam2dtest::Odom;

ExportPaths PathsIn(testkit::TempDir const& dir) {
    return ExportPaths{dir.file("log/"), dir.file("data/"), dir.file("pose_raw.txt")};
}

// A builder that logs into whatever callback the test installed (a LogCapture, or nothing).
struct CapturedBuilder {
    CapturedBuilder(MapBuilderParams const& params, ExportPaths const& paths)
        : builder(params, LogUtils::log_callback_ ? LogUtils::log_callback_ : &IgnoreLog, paths) {}
    MapBuilder builder;
};

// Makes a builder with `params` and drops it again, so that a LogCapture alive meanwhile holds its
// parameter dumps.
void LogParameterDumps(MapBuilderParams const& params) {
    testkit::TempDir dir;
    MotionFilter::ResetStaticsForTesting();
    { CapturedBuilder b(params, PathsIn(dir)); }
    MotionFilter::ResetStaticsForTesting();
}

}  // namespace

TEST(MappingParams, OneFixedRecordForEveryRun) {
    MapBuilderParams const p = Spool::MappingParams();
    EXPECT_EQ(p.worker_threads, 4);
    EXPECT_DOUBLE_EQ(p.local_trajectory_builder_params.submap_params.resolution, 0.05);
    EXPECT_DOUBLE_EQ(p.export_resolution, 0.05);
    EXPECT_EQ(p.pose_graph_params.optimize_every_n_nodes, 40);
    EXPECT_EQ(p.pose_graph_params.max_num_final_iterations, 500);
    EXPECT_DOUBLE_EQ(p.pose_graph_params.begin_end_matcher_params.max_constraint_distance, -1.0);
    EXPECT_DOUBLE_EQ(p.pose_graph_params.begin_end_matcher_params.linear_search_window, 80.0);
    EXPECT_DOUBLE_EQ(p.pose_graph_params.final_matcher_params_2.min_variance, 20.0);
    EXPECT_DOUBLE_EQ(p.pose_graph_params.constraint_builder_params.loop_closure_rotation_weight, 100000.0);
    EXPECT_EQ(p.pose_graph_params.optimization_problem_params.num_threads, 4);

    // Both dumps are logged when a builder is made; the front end's shows both maximum ranges.
    slam2dtest::LogCapture log;
    LogParameterDumps(p);
    EXPECT_TRUE(log.has(LOG_LEVEL_INFO, "max_range: 40\n"));
    EXPECT_TRUE(log.has(LOG_LEVEL_INFO, "max_range: 50\n"));
    EXPECT_TRUE(log.has(LOG_LEVEL_INFO, "PoseGraphParams: \noptimize_every_n_nodes: 40\n"));
    EXPECT_TRUE(log.has(LOG_LEVEL_INFO, "max_constraint_distance: -1\n"));
    EXPECT_FALSE(log.has(LOG_LEVEL_INFO, "anchor_loop_closures: "));
    EXPECT_FALSE(log.has(LOG_LEVEL_INFO, "max_turn_from_odometry: "));
    EXPECT_FALSE(log.has(LOG_LEVEL_INFO, "odometry_scale_window: "));
    EXPECT_FALSE(log.has(LOG_LEVEL_INFO, "odometry_scale_window_steps: "));
    EXPECT_FALSE(log.has(LOG_LEVEL_INFO, "export_hit_probability: "));
    EXPECT_FALSE(log.has(LOG_LEVEL_INFO, "export_resolution: "));
}

// The two switches of the configuration set their engine fields together, show them in the dumps, and
// off again give back the fixed record.
TEST(MappingParams, SparseSiteAndScaleCalibrationSwitchOnAndBackOff) {
    MapBuilderParams p = Spool::MappingParams();
    Spool::SetSparseSite(p, true);
    Spool::SetOdometryScaleCalibration(p, true);
    EXPECT_TRUE(p.pose_graph_params.revisit_search.enabled);
    EXPECT_TRUE(p.pose_graph_params.optimization_problem_params.anchor_loop_closures);
    EXPECT_NEAR(p.local_trajectory_builder_params.max_turn_from_odometry, 5 * M_PI / 180, 1e-12);
    EXPECT_EQ(p.local_trajectory_builder_params.odometry_scale_window, 20.0);
    EXPECT_EQ(p.local_trajectory_builder_params.odometry_scale_window_steps, 30);
    EXPECT_EQ(p.pose_graph_params.optimization_problem_params.odometry_translation_weight, 50000.0);
    EXPECT_EQ(p.export_hit_probability, 0.65);
    EXPECT_EQ(p.local_trajectory_builder_params.submap_params.num_range_data, 18);
    EXPECT_DOUBLE_EQ(p.local_trajectory_builder_params.submap_params.resolution, 0.1);
    EXPECT_DOUBLE_EQ(p.export_resolution, 0.05);
    {
        slam2dtest::LogCapture log;
        LogParameterDumps(p);
        EXPECT_TRUE(log.has(LOG_LEVEL_INFO, "revisit_search: 1\n"));
        EXPECT_TRUE(log.has(LOG_LEVEL_INFO, "anchor_loop_closures: 1\n"));
        EXPECT_TRUE(log.has(LOG_LEVEL_INFO, "max_turn_from_odometry: 0.0872665\n"));
        EXPECT_TRUE(log.has(LOG_LEVEL_INFO, "odometry_scale_window: 20\n"));
        EXPECT_TRUE(log.has(LOG_LEVEL_INFO, "odometry_scale_window_steps: 30\n"));
        EXPECT_TRUE(log.has(LOG_LEVEL_INFO, "odometry_translation_weight: 50000\n"));
        EXPECT_TRUE(log.has(LOG_LEVEL_INFO, "export_hit_probability: 0.65"));
        EXPECT_TRUE(log.has(LOG_LEVEL_INFO, "num_range_data: 18\n"));
        EXPECT_TRUE(log.has(LOG_LEVEL_INFO, "resolution: 0.1\n"));
        EXPECT_TRUE(log.has(LOG_LEVEL_INFO, "export_resolution: 0.05"));
    }
    Spool::SetSparseSite(p, false);
    Spool::SetOdometryScaleCalibration(p, false);
    MapBuilderParams const fixed = Spool::MappingParams();
    EXPECT_EQ(p.pose_graph_params.revisit_search.enabled, fixed.pose_graph_params.revisit_search.enabled);
    EXPECT_EQ(p.pose_graph_params.optimization_problem_params.anchor_loop_closures,
              fixed.pose_graph_params.optimization_problem_params.anchor_loop_closures);
    EXPECT_EQ(p.local_trajectory_builder_params.max_turn_from_odometry,
              fixed.local_trajectory_builder_params.max_turn_from_odometry);
    EXPECT_EQ(p.local_trajectory_builder_params.odometry_scale_window,
              fixed.local_trajectory_builder_params.odometry_scale_window);
    EXPECT_EQ(p.local_trajectory_builder_params.odometry_scale_window_steps,
              fixed.local_trajectory_builder_params.odometry_scale_window_steps);
    EXPECT_EQ(p.pose_graph_params.optimization_problem_params.odometry_translation_weight,
              fixed.pose_graph_params.optimization_problem_params.odometry_translation_weight);
    EXPECT_EQ(p.export_hit_probability, fixed.export_hit_probability);
    EXPECT_EQ(p.local_trajectory_builder_params.submap_params.num_range_data,
              fixed.local_trajectory_builder_params.submap_params.num_range_data);
    EXPECT_EQ(p.local_trajectory_builder_params.submap_params.resolution,
              fixed.local_trajectory_builder_params.submap_params.resolution);
}

TEST(MapBuilder, RefusesOdometryThatIsNotFiniteAndRestampsOneThatDoesNotIncrease) {
    testkit::TempDir dir;
    slam2dtest::LogCapture log;
    MotionFilter::ResetStaticsForTesting();
    CapturedBuilder b(Spool::MappingParams(), PathsIn(dir));
    b.builder.AddSensorData(Odom(10, 0.0));
    b.builder.AddSensorData(Odom(11, std::numeric_limits<double>::quiet_NaN()));
    OdometryData fast = Odom(12, 0.1);
    fast.velocity[2] = std::numeric_limits<double>::infinity();
    b.builder.AddSensorData(fast);
    b.builder.AddSensorData(Odom(5, 0.2));   // older than the newest accepted: held
    b.builder.AddSensorData(Odom(10, 0.3));  // same time: held in its place
    b.builder.AddSensorData(Odom(20, 0.4));  // increases: accepted, the held one is dropped
    b.builder.AddSensorData(Odom(15, 0.5));  // held for the next scan's stamp
    TimedPointCloudData empty_scan;
    empty_scan.time = 25;
    b.builder.AddSensorData(empty_scan);
    std::string const data_log = b.builder.log_folder() + "slam.2d";
    EXPECT_FALSE(b.builder.Finish("hall", false));  // no node: nothing to export
    EXPECT_EQ(log.count(LOG_LEVEL_ERROR, "里程计数据无效"), 2u);
    EXPECT_EQ(log.count(LOG_LEVEL_WARN, "里程计时间戳不递增"), 1u);  // once per run
    std::vector<std::string> const lines = Lines(ReadText(data_log));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "10 Odom: 0 0 0 0 0 0");
    EXPECT_EQ(lines[1], "20 Odom: 0.4 0 0 0 0 0");
    EXPECT_EQ(lines[2], "25 Odom: 0.5 0 0 0 0 0");
    std::map<uint64_t, OdometryData> const odometry = b.builder.pose_graph().GetOdometryData();
    ASSERT_EQ(odometry.size(), 3u);
    EXPECT_DOUBLE_EQ(odometry.at(10).pose.translation.x, 0.0);
    EXPECT_DOUBLE_EQ(odometry.at(20).pose.translation.x, 0.4);
    EXPECT_DOUBLE_EQ(odometry.at(25).pose.translation.x, 0.5);
    MotionFilter::ResetStaticsForTesting();
}

TEST(MapBuilder, FinishWithoutScansReportsFailureAndLeavesAnEmptyPoseFile) {
    testkit::TempDir dir;
    slam2dtest::LogCapture log;
    MotionFilter::ResetStaticsForTesting();
    CapturedBuilder b(Spool::MappingParams(), PathsIn(dir));
    b.builder.AddSensorData(Odom(10, 0.0));
    EXPECT_FALSE(b.builder.Finish("hall", false));
    EXPECT_TRUE(log.has(LOG_LEVEL_INFO, "数据队列处理完毕,里程计队列还剩1未处理, 激光队列还剩0未处理."));
    EXPECT_TRUE(log.has(LOG_LEVEL_ERROR, "建图失败: 节点数0过少"));
    EXPECT_TRUE(std::ifstream(dir.file("pose_raw.txt")).good());
    EXPECT_EQ(ReadText(dir.file("pose_raw.txt")), "");
    EXPECT_FALSE(std::ifstream(dir.file("data/hall.pgm")).good());
    // Input after the end is dropped; a second end is refused.
    b.builder.AddSensorData(TimedPointCloudData());
    EXPECT_EQ(b.builder.num_received_scans(), 0);
    EXPECT_FALSE(b.builder.Finish("hall", false));
    MotionFilter::ResetStaticsForTesting();
}

TEST(MapBuilder, DestructionWithoutFinishProcessesTheQueueAndWritesNoMap) {
    testkit::TempDir dir;
    slam2dtest::LogCapture log;
    MotionFilter::ResetStaticsForTesting();
    testkit::MappingFeed feed =
        testkit::simulateMappingDrive(testkit::mappingCorridorWorld(), testkit::mappingCorridorWaypoints());
    feed.scans.resize(std::min<size_t>(feed.scans.size(), 60));
    {
        CapturedBuilder b(Spool::MappingParams(), PathsIn(dir));
        slam2dtest::FeedBuilder(feed, b.builder);
    }
    std::string const counts =
        "共收到" + std::to_string(feed.scans.size()) + "帧数据, 处理了" + std::to_string(feed.scans.size()) + "帧数据.";
    EXPECT_TRUE(log.has(LOG_LEVEL_INFO, counts)) << counts;
    EXPECT_TRUE(log.has(LOG_LEVEL_INFO, "退出数据处理线程"));
    EXPECT_FALSE(std::ifstream(dir.file("pose_raw.txt")).good());
    std::error_code ec;
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("data"), ec));
    MotionFilter::ResetStaticsForTesting();
}

// The data log holds every odometry sample given to the front end and every scan that became a node;
// the replay reads it back.
TEST(MapBuilder, DataLogRecordsOdometryAndNodeScans) {
    testkit::TempDir dir;
    MotionFilter::ResetStaticsForTesting();
    testkit::MappingFeed feed =
        testkit::simulateMappingDrive(testkit::mappingCorridorWorld(), testkit::mappingCorridorWaypoints());
    feed.scans.resize(std::min<size_t>(feed.scans.size(), 60));
    uint64_t const last_scan = feed.scans.back().stamp_ms;
    std::string data_log;
    size_t nodes = 0;
    {
        CapturedBuilder b(Spool::MappingParams(), PathsIn(dir));
        slam2dtest::FeedBuilder(feed, b.builder);
        EXPECT_TRUE(b.builder.Finish("corridor", false));
        nodes = b.builder.pose_graph().GetTrajectoryNodes().size();
        data_log = b.builder.log_folder() + "slam.2d";
    }
    MotionFilter::ResetStaticsForTesting();
    slam2dtest::DataLog log;
    ASSERT_TRUE(slam2dtest::ReadDataLog(data_log, &log));
    EXPECT_EQ(log.bad_lines, 0u);
    size_t scans = 0, odometry = 0;
    for (auto const& e : log.entries) (e.is_scan ? scans : odometry)++;
    EXPECT_EQ(scans, nodes);
    size_t fed_odometry = 0;
    for (auto const& o : feed.odometry) fed_odometry += o.stamp_ms <= last_scan ? 1 : 0;
    // Everything queued before the last scan was taken reaches the front end first, later samples never;
    // how many came after the last scan's time depends on how far the processing thread lagged.
    EXPECT_GE(odometry, fed_odometry);
    EXPECT_LE(odometry, feed.odometry.size());
    ASSERT_FALSE(log.entries.empty());
    auto const first_scan =
        std::find_if(log.entries.begin(), log.entries.end(), [](auto const& e) { return e.is_scan; });
    ASSERT_NE(first_scan, log.entries.end());
    EXPECT_EQ(first_scan->scan.ranges.size(), feed.scans.front().points.size());
}

TEST(MapBuilder, DataLogLinesThatDoNotParseAreSkipped) {
    struct Case {
        char const* label;
        char const* line;
        bool ok;
    };
    Case const cases[] = {{"odometry", "10 Odom: 1 2 0.5 0 0 0.1", true},
                          {"scan", "11 Scan: 1 2 3 4", true},
                          {"scan without points", "12 Scan:", true},
                          {"odometry short", "10 Odom: 1 2", false},
                          {"odometry long", "10 Odom: 1 2 3 4 5 6 7", false},
                          {"scan odd count", "11 Scan: 1 2 3", false},
                          {"scan text", "11 Scan: 1 x", false},
                          {"unknown kind", "11 Laser: 1 2", false},
                          {"no time", "Odom: 1 2 3 4 5 6", false}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        slam2dtest::DataLogEntry entry;
        EXPECT_EQ(slam2dtest::ParseDataLogLine(c.line, &entry), c.ok);
    }
}

namespace {

double SegmentDistance(testkit::Vec2 const& p, testkit::Surface const& s) {
    double const dx = s.b.x - s.a.x, dy = s.b.y - s.a.y;
    double const l2 = dx * dx + dy * dy;
    double t = l2 > 0 ? ((p.x - s.a.x) * dx + (p.y - s.a.y) * dy) / l2 : 0.0;
    t = std::max(0.0, std::min(1.0, t));
    return std::hypot(p.x - (s.a.x + t * dx), p.y - (s.a.y + t * dy));
}

struct MapQuality {
    double precision{0};
    double recall{0};
    size_t black{0};
    double resolution{0};  // m, as the description gives it
};

// Black pixels of the exported map, put back into the world frame (description origin, the exported
// frame turned back by pi/2 - main direction, then the trajectory's alignment onto the truth), against
// the true walls; and the true scan points against the black pixels.
MapQuality CheckMap(std::string const& data_folder, std::string const& name, testkit::World const& world,
                    testkit::MappingFeed const& feed, testkit::Pose2 const& alignment) {
    std::vector<std::string> const yaml = Lines(ReadText(data_folder + name + ".yaml"));
    EXPECT_EQ(yaml.size(), 10u);
    if (yaml.size() != 10u) return {};
    double ox = 0, oy = 0;
    std::sscanf(yaml[3].c_str(), "origin: [%lf, %lf", &ox, &oy);
    double const resolution = std::stod(yaml[2].substr(12));
    double const main = std::stod(yaml[7].substr(13));
    cv::Mat const image = cv::imread(data_folder + name + ".pgm", cv::IMREAD_UNCHANGED);
    EXPECT_FALSE(image.empty());
    double const a = -(M_PI / 2 - main);
    std::vector<testkit::Vec2> black;
    for (int r = 0; r < image.rows; ++r) {
        for (int c = 0; c < image.cols; ++c) {
            if (image.at<uint8_t>(r, c) != 0) continue;
            double const u = ox + (c + 0.5) * resolution;
            double const v = oy + (image.rows - 1 - r + 0.5) * resolution;
            testkit::Vec2 const traj{std::cos(a) * u - std::sin(a) * v, std::sin(a) * u + std::cos(a) * v};
            black.push_back(testkit::transform(alignment, traj));
        }
    }
    MapQuality q;
    q.resolution = resolution;
    q.black = black.size();
    if (black.empty()) return q;
    size_t near_wall = 0;
    for (auto const& p : black) {
        double best = 1e9;
        for (auto const& s : world.surfaces()) best = std::min(best, SegmentDistance(p, s));
        if (best <= 0.1) ++near_wall;
    }
    q.precision = static_cast<double>(near_wall) / black.size();
    // Recall: true returns of every fifth scan (every fifth beam) with a black pixel within 0.1 m.
    auto key = [](double x, double y) {
        // Shifted as unsigned: a negative cell index shifted left is undefined in C++17.
        auto const cx = static_cast<uint64_t>(static_cast<int64_t>(std::floor(x / 0.1)));
        auto const cy = static_cast<uint64_t>(static_cast<int64_t>(std::floor(y / 0.1) + 1e6));
        return static_cast<int64_t>((cx << 32) ^ cy);
    };
    std::unordered_set<int64_t> cells;
    for (auto const& p : black) cells.insert(key(p.x, p.y));
    // The black pixels by 0.1 m cell, so that the search for one within 0.1 m of a return looks only at
    // the cells around it: a pixel that near lies at most two cells off in x and in y.
    auto bucket = [](int64_t cx, int64_t cy) {
        return static_cast<int64_t>((static_cast<uint64_t>(cx) << 32) ^ static_cast<uint64_t>(cy + (int64_t{1} << 31)));
    };
    auto cell_of = [](double v) { return static_cast<int64_t>(std::floor(v / 0.1)); };
    std::unordered_map<int64_t, std::vector<testkit::Vec2>> black_by_cell;
    for (auto const& p : black) black_by_cell[bucket(cell_of(p.x), cell_of(p.y))].push_back(p);
    auto black_within = [&](testkit::Vec2 const& w) {
        int64_t const cx = cell_of(w.x), cy = cell_of(w.y);
        for (int64_t x = cx - 2; x <= cx + 2; ++x) {
            for (int64_t y = cy - 2; y <= cy + 2; ++y) {
                auto const near = black_by_cell.find(bucket(x, y));
                if (near == black_by_cell.end()) continue;
                for (auto const& p : near->second) {
                    if (std::hypot(p.x - w.x, p.y - w.y) <= 0.1) return true;
                }
            }
        }
        return false;
    };
    size_t seen = 0, found = 0;
    for (size_t i = 0; i < feed.scans.size(); i += 5) {
        for (size_t j = 0; j < feed.scans[i].points.size(); j += 5) {
            testkit::Vec2 const w = testkit::transform(feed.scans[i].truth, feed.scans[i].points[j]);
            ++seen;
            // A return counts where one of the nine cells around it holds a black pixel and a black
            // pixel (wherever it lies) is within 0.1 m of it.
            bool near_cell = false;
            for (int dx = -1; dx <= 1 && !near_cell; ++dx) {
                for (int dy = -1; dy <= 1 && !near_cell; ++dy) {
                    near_cell = cells.count(key(w.x + dx * 0.1, w.y + dy * 0.1)) > 0;
                }
            }
            bool const hit = near_cell && black_within(w);
            if (hit) ++found;
        }
    }
    q.recall = seen ? static_cast<double>(found) / seen : 0.0;
    return q;
}

struct LoopRun {
    testkit::AlignedErrors ate;
    testkit::AlignedErrors odometry_ate;
    testkit::RelativeErrors relative_1m;
    testkit::RelativeErrors odometry_relative_1m;
    MapQuality map;
    size_t nodes{0};
};

// The loop drive both runs map: one simulation, since it is the same drive with the same seed.
struct LoopDrive {
    testkit::World world = testkit::mappingLoopWorld();
    testkit::MappingFeed feed;
    LoopDrive() {
        testkit::MappingDriveConfig config;
        config.odometry.sigma_angle_per_m = 0.002;  // random heading noise beside the drift
        config.odometry.seed = 5;
        feed = testkit::simulateMappingDrive(world, testkit::mappingLoopWaypoints(1), config);
    }
};

LoopRun MapLoop(LoopDrive const& drive, bool constraint_search, bool sparse_site = false) {
    testkit::World const& world = drive.world;
    testkit::MappingFeed const& feed = drive.feed;
    testkit::TempDir dir;
    MapBuilderParams params = Spool::MappingParams();
    if (!constraint_search) params.pose_graph_params.constraint_builder_params.sampling_ratio = 0.0;
    Spool::SetSparseSite(params, sparse_site);
    MotionFilter::ResetStaticsForTesting();
    LoopRun run;
    {
        CapturedBuilder b(params, PathsIn(dir));
        slam2dtest::FeedBuilder(feed, b.builder);
        EXPECT_TRUE(b.builder.Finish("loop", false));
        slam2dtest::RunPoses const poses = slam2dtest::CollectPoses(feed, b.builder.pose_graph());
        run.nodes = poses.truth.size();
        run.ate = testkit::absoluteTrajectoryError(poses.truth, poses.estimate);
        run.odometry_ate = testkit::absoluteTrajectoryError(poses.truth, poses.odometry);
        run.relative_1m = testkit::relativePoseErrors(poses.truth, poses.estimate, 1.0);
        run.odometry_relative_1m = testkit::relativePoseErrors(poses.truth, poses.odometry, 1.0);
        run.map = CheckMap(dir.file("data/"), "loop", world, feed, run.ate.alignment);
    }
    MotionFilter::ResetStaticsForTesting();
    return run;
}

}  // namespace

TEST(MapBuilderSynthetic, LoopDriveClosesTheLoopAndMapsTheWalls) {
    LoopDrive const drive;
    LoopRun const with = MapLoop(drive, true);
    LoopRun const without = MapLoop(drive, false);
    std::printf(
        "loop drive, %zu nodes: ATE median %.4f p95 %.4f max %.4f m; map precision %.3f recall %.3f (%zu black); "
        "constraint search off: ATE median %.4f p95 %.4f max %.4f m, precision %.3f recall %.3f; odometry ATE "
        "median %.4f p95 %.4f max %.4f m\n",
        with.nodes, with.ate.translation.median, with.ate.translation.p95, with.ate.translation.max, with.map.precision,
        with.map.recall, with.map.black, without.ate.translation.median, without.ate.translation.p95,
        without.ate.translation.max, without.map.precision, without.map.recall, with.odometry_ate.translation.median,
        with.odometry_ate.translation.p95, with.odometry_ate.translation.max);
    std::printf(
        "loop drive, pairs 1 m apart (%zu): map trans median %.4f p95 %.4f m | odometry trans median %.4f "
        "p95 %.4f m\n",
        with.relative_1m.translation.count, with.relative_1m.translation.median, with.relative_1m.translation.p95,
        with.odometry_relative_1m.translation.median, with.odometry_relative_1m.translation.p95);
    ASSERT_GT(with.nodes, 100u);
    EXPECT_LE(with.ate.translation.median, 0.05);
    EXPECT_GE(with.map.precision, 0.95);
    EXPECT_GE(with.map.recall, 0.9);
    EXPECT_GE(without.ate.translation.median, 2 * with.ate.translation.median);
    // Here the truth is exact (on the real logs it carries noise the kit's odometry inherits): over 1 m
    // of path the map is no worse than the odometry it was given.
    EXPECT_LE(with.relative_1m.translation.median, with.odometry_relative_1m.translation.median);
}

// The loop drive with the sparse-site setting, the revisit search's reuse of earlier passes' outcomes
// on or off: the node poses, the revisit closures kept (node, submap) and the revisit log lines.
struct RevisitRun {
    slam2dtest::RunPoses poses;
    std::set<std::pair<int32_t, int32_t>> revisit_closures;
    std::vector<size_t> reused;  // per pass, the pairs given an earlier pass's outcome
};

RevisitRun MapLoopWithRevisitReuse(LoopDrive const& drive, bool reuse) {
    testkit::TempDir dir;
    MapBuilderParams params = Spool::MappingParams();
    Spool::SetSparseSite(params, true);
    RevisitSearchParams& revisit = params.pose_graph_params.revisit_search;
    if (!reuse) revisit.max_reuse_translation = revisit.max_reuse_angle = 0.0;
    MotionFilter::ResetStaticsForTesting();
    RevisitRun run;
    {
        slam2dtest::LogCapture log;
        CapturedBuilder b(params, PathsIn(dir));
        slam2dtest::FeedBuilder(drive.feed, b.builder);
        EXPECT_TRUE(b.builder.Finish("loop", false));
        run.poses = slam2dtest::CollectPoses(drive.feed, b.builder.pose_graph());
        for (Constraint const& c : b.builder.pose_graph().GetConstraints()) {
            if (c.kind == Constraint::kInterSubmap && c.pose.translation_weight == revisit.translation_weight) {
                run.revisit_closures.emplace(c.node_id, c.submap_id);
            }
        }
        // "revisit candidates: N, M searched before from nearly the same start, K to search"
        for (std::string const& line : log.matching(LOG_LEVEL_INFO, "revisit candidates: ")) {
            size_t const comma = line.find(", ");
            run.reused.push_back(comma == std::string::npos ? 0 : std::stoul(line.substr(comma + 2)));
        }
    }
    MotionFilter::ResetStaticsForTesting();
    return run;
}

// The revisit search's second pass takes the first one's outcome for a pair whose start barely moved
// instead of searching it again: on half the loop drive it does so for some pairs (56 here), and the
// map is the one searching again gives: the same closures kept but for a few (here all 268 the same),
// and the same aligned error within a millimetre.
TEST(MapBuilderSynthetic, RevisitPassTakesEarlierOutcomesAndMapsAsSearchingAgain) {
    LoopDrive drive;
    drive.feed.scans.resize(drive.feed.scans.size() / 2);  // half the loop: 8 s for both runs
    RevisitRun const again = MapLoopWithRevisitReuse(drive, false);
    RevisitRun const reused = MapLoopWithRevisitReuse(drive, true);
    testkit::AlignedErrors const ate_again = testkit::absoluteTrajectoryError(again.poses.truth, again.poses.estimate);
    testkit::AlignedErrors const ate_reused =
        testkit::absoluteTrajectoryError(reused.poses.truth, reused.poses.estimate);
    size_t common = 0;
    for (auto const& pair : reused.revisit_closures) common += again.revisit_closures.count(pair);
    std::printf(
        "half the loop drive, sparse-site setting: searched again %zu revisit closures, ATE median %.4f p95 %.4f "
        "m; earlier outcomes taken for %zu pairs: %zu closures (%zu of them the same), ATE median %.4f p95 %.4f m\n",
        again.revisit_closures.size(), ate_again.translation.median, ate_again.translation.p95,
        reused.reused.size() > 1 ? reused.reused[1] : 0, reused.revisit_closures.size(), common,
        ate_reused.translation.median, ate_reused.translation.p95);
    EXPECT_EQ(again.reused, (std::vector<size_t>{0, 0}));
    ASSERT_EQ(reused.reused.size(), 2u);
    EXPECT_EQ(reused.reused[0], 0u);
    EXPECT_GT(reused.reused[1], 20u);
    ASSERT_GT(again.revisit_closures.size(), 100u);
    EXPECT_GE(common, again.revisit_closures.size() * 97 / 100);
    EXPECT_GE(common, reused.revisit_closures.size() * 97 / 100);
    EXPECT_NEAR(ate_reused.translation.median, ate_again.translation.median, 0.001);
    EXPECT_NEAR(ate_reused.translation.p95, ate_again.translation.p95, 0.001);
}

// The sparse-site setting matches on submaps of 10 cm cells; the exported map keeps the 5 cm cells its
// readers take, and its walls lie where the world's are.
TEST(MapBuilderSynthetic, SparseSiteSubmapsOfCoarseCellsExportTheMapAtFiveCentimetres) {
    LoopDrive const drive;
    LoopRun const run = MapLoop(drive, true, true);
    std::printf(
        "loop drive, sparse-site setting, %zu nodes: ATE median %.4f max %.4f m; map at %.3f m, precision "
        "%.3f recall %.3f (%zu black)\n",
        run.nodes, run.ate.translation.median, run.ate.translation.max, run.map.resolution, run.map.precision,
        run.map.recall, run.map.black);
    ASSERT_GT(run.nodes, 100u);
    EXPECT_DOUBLE_EQ(run.map.resolution, 0.05);
    EXPECT_LE(run.ate.translation.median, 0.05);
    EXPECT_GE(run.map.precision, 0.95);
    EXPECT_GE(run.map.recall, 0.9);
}

namespace {

// Each real log mapped from its scans with the kit's odometry, twice: with the settings the mapping module
// ships (the sparse-site settings and the odometry scale calibration, both on) and with the engine's
// values before them (both off), each with its own bounds on the aligned error median and the median of
// the relative error over 10 m of path. `at_comparison` is the engine's aligned median with the old
// values when it was compared with two established open-source mappers (an ICP mapper and a
// particle-filter mapper, fed the same odometry), printed beside the figures with the range of the 10 m
// medians over the 13 logs of that comparison.
// CI maps a fixed piece of the three longest logs (`scans`: their first scans; 0 the whole log), since
// with both settings intel alone takes 30 to 45 s of CPU and the campus 35 s; the whole logs are
// measured by the benchmark yqSlam2dMapBuilderBench (BM_RealLogShipped) and by slam2dReplay carmen with
// SLAM2D_REVISIT=1 SLAM2D_ODOMETRY_SCALE_CALIBRATION=1 (shipped) or neither (old). There, in cm
// (aligned / 10 m), shipped against old: aces 6.0 / 5.2 against 11.1 / 7.5, freiburg 2.1 / 2.5 against
// 3.9 / 4.0, intel 4.0 / 4.1 against 4.8 / 5.3, acapulco 7.4 / 5.1 against 38.5 / 6.4, the campus
// 13.5 / 3.4 against 230.9 / 4.8.
struct CarmenReference {
    char const* name;
    bool site;             // in the carmen-sites folder (the campus, the wide hall)
    size_t scans;          // the first scans mapped in CI; 0: all
    double at_comparison;  // m, old values, whole log; 0: not in the comparison's folder
    double shipped_ate;    // m, bound on the aligned error median with the shipped settings
    double shipped_10m;    // m, bound on the 10 m relative error median with them
    double old_ate;        // m, the same bounds with the old values
    double old_10m;
};
// Reached here (cm, aligned / 10 m, shipped against old): aces 6.0 / 5.1 against 11.1 / 7.5, freiburg
// 2.1 / 2.5 against 3.9 / 4.0, intel's first 455 scans 3.0 / 3.5 against 4.5 / 5.2, acapulco's first 430
// 8.1 / 4.3 against 24.8 / 6.1, the campus's first 1,000 (913 m of path, about 18 s of CPU for both
// runs: the one outdoor site, whose big loop closes only in its second half) 110 / 3.2 against 177 /
// 4.3. On the campus's first 500 scans alone the shipped settings map worse (171 cm against 40); the
// whole log much better.
constexpr CarmenReference kCarmenReferences[] = {
    {"aces", false, 0, 0.111, 0.075, 0.065, 0.13, 0.09},
    {"freiburg-101", false, 0, 0.039, 0.03, 0.035, 0.045, 0.05},
    {"intel", false, 455, 0.048, 0.04, 0.045, 0.055, 0.065},
    {"acapulco", true, 430, 0.384, 0.11, 0.055, 0.32, 0.075},
    {"freiburg-campus", true, 1000, 2.31, 1.4, 0.04, 2.2, 0.055},
};
constexpr char const* kPeersRelative10m =
    "10 m relative error medians at the comparison, 13 logs: engine 4.0-9.3 cm, ICP and particle-filter mappers "
    "5.7-19.0 cm";

// A real log's feed mapped with `params` in a temporary folder: the nodes' poses beside the corrected and
// odometry ones, and the factor the front end applied to the odometry's distances at the end. Prints the
// time of feeding and of Finish, labelled `what`.
struct MappedLog {
    slam2dtest::RunPoses poses;
    double odometry_scale{1.0};
};
MappedLog MapLogFeed(MapBuilderParams const& params, testkit::MappingFeed const& feed, std::string const& name,
                     char const* what) {
    testkit::TempDir dir;
    MotionFilter::ResetStaticsForTesting();
    MappedLog out;
    {
        CapturedBuilder b(params, PathsIn(dir));
        auto const start = std::chrono::steady_clock::now();
        slam2dtest::FeedBuilder(feed, b.builder);
        auto const fed = std::chrono::steady_clock::now();
        EXPECT_TRUE(b.builder.Finish(name, false));
        auto const done = std::chrono::steady_clock::now();
        out.poses = slam2dtest::CollectPoses(feed, b.builder.pose_graph());
        out.odometry_scale = b.builder.odometry_scale();
        std::printf("%s (%s): fed in %.1f s, Finish (queue, final searches, optimisation, export) %.1f s\n",
                    name.c_str(), what, std::chrono::duration<double>(fed - start).count(),
                    std::chrono::duration<double>(done - fed).count());
    }
    MotionFilter::ResetStaticsForTesting();
    return out;
}

// The figures of one run of a real log beside the odometry's.
struct CarmenRunFigures {
    size_t nodes{0};
    testkit::AlignedErrors ate, odometry_ate;
    testkit::RelativeErrors one_m, odometry_one_m, ten_m, odometry_ten_m;
};

CarmenRunFigures MapCarmenLog(MapBuilderParams const& params, testkit::MappingFeed const& feed, std::string const& name,
                              char const* what) {
    slam2dtest::RunPoses const poses = MapLogFeed(params, feed, name, what).poses;
    CarmenRunFigures f;
    f.nodes = poses.truth.size();
    EXPECT_GT(f.nodes, feed.scans.size() / 4) << what;
    if (f.nodes < 3) return f;
    f.ate = testkit::absoluteTrajectoryError(poses.truth, poses.estimate);
    f.odometry_ate = testkit::absoluteTrajectoryError(poses.truth, poses.odometry);
    f.one_m = testkit::relativePoseErrors(poses.truth, poses.estimate, 1.0);
    f.odometry_one_m = testkit::relativePoseErrors(poses.truth, poses.odometry, 1.0);
    f.ten_m = testkit::relativePoseErrors(poses.truth, poses.estimate, 10.0);
    f.odometry_ten_m = testkit::relativePoseErrors(poses.truth, poses.odometry, 10.0);
    std::printf(
        "%s (%s) %zu nodes: ATE median %.4f p95 %.4f max %.4f m | odometry ATE median %.4f p95 %.4f max %.4f m\n",
        name.c_str(), what, f.nodes, f.ate.translation.median, f.ate.translation.p95, f.ate.translation.max,
        f.odometry_ate.translation.median, f.odometry_ate.translation.p95, f.odometry_ate.translation.max);
    for (auto const* pair : {&f.one_m, &f.ten_m}) {
        testkit::RelativeErrors const& me = *pair;
        testkit::RelativeErrors const& oe = pair == &f.one_m ? f.odometry_one_m : f.odometry_ten_m;
        std::printf(
            "%s (%s) pairs %.0f m apart (%zu): map trans median %.4f p95 %.4f m, rot median %.3f p95 %.3f deg | "
            "odometry trans median %.4f p95 %.4f m, rot median %.3f p95 %.3f deg\n",
            name.c_str(), what, pair == &f.one_m ? 1.0 : 10.0, me.translation.count, me.translation.median,
            me.translation.p95, me.rotation.median * 180 / M_PI, me.rotation.p95 * 180 / M_PI, oe.translation.median,
            oe.translation.p95, oe.rotation.median * 180 / M_PI, oe.rotation.p95 * 180 / M_PI);
    }
    return f;
}

// One real log (kCarmenReferences) mapped with the shipped settings and with the old values; the two
// side by side, each held to its bounds. Both beat the odometry's aligned error; the shipped settings
// also beat it over 10 m of path and match it over 1 m: over 1 m (about one node to the next) a match
// on the grid's cells places a node to a centimetre or two, the front end alone comes to 1.7-2.0 cm
// median against the odometry's 1.5, and with its distances corrected the odometry's edges weigh as
// much as the front end's own, so the map follows the wheels over a step and the scans beyond.
void CheckCarmen(std::string const& name) {
    CarmenReference const* ref = nullptr;
    for (CarmenReference const& r : kCarmenReferences) {
        if (name == r.name) ref = &r;
    }
    ASSERT_NE(ref, nullptr);
    std::vector<std::string> const files = ref->site ? testkit::carmenSiteLogFiles() : testkit::carmenLogFiles();
    if (files.empty()) {
        GTEST_SKIP() << "real logs not found (../shared/data/" << (ref->site ? "carmen-sites" : "carmen")
                     << "); real-log mapping test skipped";
    }
    std::string file;
    for (auto const& f : files) {
        if (f.find(name) != std::string::npos) file = f;
    }
    if (file.empty()) GTEST_SKIP() << name << " not found; real-log mapping test skipped";
    testkit::CarmenLog log;
    std::string error;
    ASSERT_TRUE(testkit::loadCarmenLog(file, log, &error)) << error;
    SCOPED_TRACE(log.name);
    size_t const whole = log.scans.size();
    if (ref->scans > 0 && log.scans.size() > ref->scans) log.scans.resize(ref->scans);
    std::printf("%s: %zu of %zu scans, %.0f m of path\n", log.name.c_str(), log.scans.size(), whole, log.pathLength());
    testkit::MappingFeed const feed = testkit::carmenFeed(log, testkit::mappingOdometryErrors());
    MapBuilderParams shipped = Spool::MappingParams();
    Spool::SetSparseSite(shipped, true);
    Spool::SetOdometryScaleCalibration(shipped, true);
    CarmenRunFigures const s = MapCarmenLog(shipped, feed, log.name, "shipped settings");
    CarmenRunFigures const o = MapCarmenLog(Spool::MappingParams(), feed, log.name, "old values");
    ASSERT_GT(s.nodes, 2u);
    ASSERT_GT(o.nodes, 2u);
    std::printf(
        "%-26s %4zu scans | shipped: ATE median %6.1f cm (bound %5.1f), 10 m median %5.1f cm (bound %4.1f) | old: ATE "
        "median %6.1f cm (bound %5.1f), 10 m median %5.1f cm (bound %4.1f) | odometry %6.1f / %5.1f cm\n",
        log.name.c_str(), log.scans.size(), 100 * s.ate.translation.median, 100 * ref->shipped_ate,
        100 * s.ten_m.translation.median, 100 * ref->shipped_10m, 100 * o.ate.translation.median, 100 * ref->old_ate,
        100 * o.ten_m.translation.median, 100 * ref->old_10m, 100 * s.odometry_ate.translation.median,
        100 * s.odometry_ten_m.translation.median);
    if (ref->at_comparison > 0 && ref->scans == 0) {
        std::printf("%s: old values at the comparison %.1f cm; %s\n", log.name.c_str(), 100 * ref->at_comparison,
                    kPeersRelative10m);
    }
    EXPECT_LE(s.ate.translation.median, ref->shipped_ate);
    EXPECT_LE(s.ten_m.translation.median, ref->shipped_10m);
    EXPECT_LE(o.ate.translation.median, ref->old_ate);
    EXPECT_LE(o.ten_m.translation.median, ref->old_10m);
    EXPECT_LT(s.ate.translation.median, s.odometry_ate.translation.median);
    EXPECT_LT(o.ate.translation.median, o.odometry_ate.translation.median);
    EXPECT_LE(s.one_m.translation.median, s.odometry_one_m.translation.median);
    EXPECT_LE(s.one_m.translation.p95, 0.08);
    EXPECT_LE(s.one_m.rotation.median, 0.5 * M_PI / 180);
    EXPECT_LT(s.ate.translation.p95, s.odometry_ate.translation.p95);
    EXPECT_LT(s.ten_m.translation.median, s.odometry_ten_m.translation.median);
    EXPECT_LT(s.ten_m.translation.p95, s.odometry_ten_m.translation.p95);
    EXPECT_LT(s.ten_m.rotation.median, s.odometry_ten_m.rotation.median);
    EXPECT_LT(s.ten_m.rotation.p95, s.odometry_ten_m.rotation.p95);
}

}  // namespace

namespace {

// The scale that best fits the estimate onto the truth (least squares over the positions, after
// removing the means and the best rotation): above 1 the map is too small, below 1 too large.
double FittedScale(std::vector<testkit::Pose2> const& truth, std::vector<testkit::Pose2> const& estimate) {
    size_t const n = std::min(truth.size(), estimate.size());
    double ex = 0, ey = 0, tx = 0, ty = 0;
    for (size_t i = 0; i < n; ++i) {
        ex += estimate[i].x, ey += estimate[i].y, tx += truth[i].x, ty += truth[i].y;
    }
    ex /= n, ey /= n, tx /= n, ty /= n;
    double dot = 0, cross = 0, spread = 0;
    for (size_t i = 0; i < n; ++i) {
        double const ax = estimate[i].x - ex, ay = estimate[i].y - ey, bx = truth[i].x - tx, by = truth[i].y - ty;
        dot += ax * bx + ay * by;
        cross += ax * by - ay * bx;
        spread += ax * ax + ay * ay;
    }
    return std::hypot(dot, cross) / spread;
}

// Freiburg and intel, every scan, mapped with the kit's odometry (1 % long) with and without the
// odometry scale calibration: without it the map comes out about 0.2 % too large (0.4 % from every
// other scan), since along a corridor the scans leave the distance to the prediction; with it the
// map's scale and its aligned error are better, its error over 1 m of path no worse. Reached: scale
// 0.9981 -> 1.0009 and 0.9977 -> 1.0009, aligned median 3.9 -> 2.7 and 4.7 -> 3.6 cm, 1 m median
// 2.03 -> 1.07 and 1.96 -> 1.33 cm (the optimisation takes the odometry at each node's factor and
// weighs it as the front end's own steps; with the front end's correction alone the scales were 0.9996
// and 1.0005, the aligned medians 2.7 and 4.0 cm, the 1 m medians 1.84 and 1.95).
void CheckScaleCalibration(std::string const& name) {
    std::vector<std::string> const files = testkit::carmenLogFiles();
    if (files.empty()) GTEST_SKIP() << "CARMEN logs not found (../shared/data/carmen); real-log mapping test skipped";
    for (auto const& file : files) {
        if (file.find(name) == std::string::npos) continue;
        testkit::CarmenLog log;
        std::string error;
        ASSERT_TRUE(testkit::loadCarmenLog(file, log, &error)) << error;
        testkit::MappingFeed const feed = testkit::carmenFeed(log, testkit::mappingOdometryErrors());
        struct Figures {
            double scale, ate, one_m, estimate;
        } figures[2];
        for (bool const calibrate : {false, true}) {
            MapBuilderParams params = Spool::MappingParams();
            Spool::SetOdometryScaleCalibration(params, calibrate);
            MappedLog const run =
                MapLogFeed(params, feed, log.name, calibrate ? "scale calibration" : "no scale calibration");
            slam2dtest::RunPoses const& poses = run.poses;
            double const estimate = run.odometry_scale;
            ASSERT_GT(poses.truth.size(), feed.scans.size() / 4);
            figures[calibrate] = {FittedScale(poses.truth, poses.estimate),
                                  testkit::absoluteTrajectoryError(poses.truth, poses.estimate).translation.median,
                                  testkit::relativePoseErrors(poses.truth, poses.estimate, 1.0).translation.median,
                                  estimate};
            std::printf(
                "%s %s the odometry scale calibration: map scale %.4f (fitted onto the truth), ATE median "
                "%.4f m, 1 m median %.4f m; odometry scale in use at the end %.4f\n",
                log.name.c_str(), calibrate ? "with" : "without", figures[calibrate].scale, figures[calibrate].ate,
                figures[calibrate].one_m, estimate);
        }
        EXPECT_EQ(figures[0].estimate, 1.0);
        // The wheels read 1 % long; the estimate over the last 20 m or so also carries the odometry's
        // random distance errors and the matcher's (0.987 on freiburg, 0.982 on intel).
        EXPECT_NEAR(figures[1].estimate, 1 / 1.01, 0.015);
        EXPECT_LT(figures[1].estimate, 1.0);
        EXPECT_LT(std::fabs(figures[1].scale - 1), 0.5 * std::fabs(figures[0].scale - 1));
        EXPECT_LT(figures[1].ate, figures[0].ate);
        EXPECT_LE(figures[1].one_m, figures[0].one_m);
    }
}

}  // namespace

TEST(MapBuilderCarmenScale, Freiburg) { CheckScaleCalibration("freiburg"); }
TEST(MapBuilderCarmenScale, Intel) { CheckScaleCalibration("intel"); }

TEST(MapBuilderCarmen, Aces) { CheckCarmen("aces"); }
TEST(MapBuilderCarmen, Freiburg) { CheckCarmen("freiburg-101"); }
TEST(MapBuilderCarmen, Intel) { CheckCarmen("intel"); }
TEST(MapBuilderCarmen, WideHall) { CheckCarmen("acapulco"); }
TEST(MapBuilderCarmen, Campus) { CheckCarmen("freiburg-campus"); }
