// Replays a recorded mapping run into a map builder with the mapping module's parameters and prints
// what came of it:
//   slam2dReplay carmen <log[.gz]> <out_folder> [map_name]
//     a CARMEN log with the test kit's odometry (1 % scale, 0.2 degrees/m drift, 1 % distance and
//     random heading noise); prints ATE and relative errors over 1 m and 10 m pairs beside the
//     odometry's, against the log's corrected poses;
//   slam2dReplay datalog <slam.2d> <out_folder> [map_name]
//     a data log written by a map builder; prints the node count and the timing.
// The map, the debug images and "pose_raw.txt" go into <out_folder>.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

#include "data_log_reader.h"
#include "kit/carmen_log.h"
#include "kit/mapping_feed.h"
#include "mapping_run.h"
#include "yqSpool/MappingParams.h"
#include "yqSpool/slam2d/map_builder.h"

namespace {

void PrintLog(slam2d::LogLevel level, std::string const& text) {
    if (level >= slam2d::LOG_LEVEL_WARN) std::fprintf(stderr, "[%d] %s\n", static_cast<int>(level), text.c_str());
}

void PrintStats(char const* what, testkit::ErrorStats const& s, double scale, char const* unit) {
    std::printf("  %-34s median %8.4f  p95 %8.4f  max %8.4f %s (%zu)\n", what, s.median * scale, s.p95 * scale,
                s.max * scale, unit, s.count);
}

int Usage() {
    std::fprintf(stderr, "usage: slam2dReplay carmen|datalog <input> <out_folder> [map_name]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return Usage();
    std::string const mode = argv[1];
    std::string const input = argv[2];
    std::string out = argv[3];
    if (!out.empty() && out.back() != '/') out += '/';
    std::string const map_name = argc > 4 ? argv[4] : "replay";
    slam2d::ExportPaths const paths{out + "log/", out + "data/", out + "pose_raw.txt"};

    testkit::MappingFeed feed;
    slam2dtest::DataLog data_log;
    if (mode == "carmen") {
        testkit::CarmenLog log;
        std::string error;
        if (!testkit::loadCarmenLog(input, log, &error)) {
            std::fprintf(stderr, "cannot read %s: %s\n", input.c_str(), error.c_str());
            return 1;
        }
        testkit::OdometryErrors errors;
        errors.scale = 1.01;
        errors.heading_drift_per_m = 0.2 * M_PI / 180.0;
        errors.sigma_dist_per_m = 0.01;
        errors.sigma_angle_per_m = 0.005;
        errors.sigma_angle_per_rad = 0.01;
        errors.seed = 23;
        feed = testkit::carmenFeed(log, errors);
    } else if (mode == "datalog") {
        if (!slam2dtest::ReadDataLog(input, &data_log)) {
            std::fprintf(stderr, "cannot open %s\n", input.c_str());
            return 1;
        }
        if (data_log.bad_lines > 0) std::fprintf(stderr, "%zu lines skipped (unreadable)\n", data_log.bad_lines);
    } else {
        return Usage();
    }

    auto const start = std::chrono::steady_clock::now();
    slam2d::MapBuilder builder(Spool::MappingParams(), &PrintLog, paths);
    if (mode == "carmen") {
        slam2dtest::FeedBuilder(feed, builder);
    } else {
        for (auto const& e : data_log.entries) {
            if (e.is_scan) {
                builder.AddSensorData(e.scan);
            } else {
                builder.AddSensorData(e.odometry);
            }
        }
    }
    auto const fed = std::chrono::steady_clock::now();
    bool const exported = builder.Finish(map_name, false);
    auto const done = std::chrono::steady_clock::now();
    size_t const nodes = builder.pose_graph().GetTrajectoryNodes().size();
    std::printf("%s: %zu nodes, map %s, fed %.2f s, Finish %.2f s, total %.2f s\n", input.c_str(), nodes,
                exported ? "written" : "NOT written", std::chrono::duration<double>(fed - start).count(),
                std::chrono::duration<double>(done - fed).count(), std::chrono::duration<double>(done - start).count());
    if (mode == "carmen") {
        slam2dtest::RunPoses const poses = slam2dtest::CollectPoses(feed, builder.pose_graph());
        PrintStats("ATE map", testkit::absoluteTrajectoryError(poses.truth, poses.estimate).translation, 1, "m");
        PrintStats("ATE odometry", testkit::absoluteTrajectoryError(poses.truth, poses.odometry).translation, 1, "m");
        for (double d : {1.0, 10.0}) {
            testkit::RelativeErrors const me = testkit::relativePoseErrors(poses.truth, poses.estimate, d);
            testkit::RelativeErrors const oe = testkit::relativePoseErrors(poses.truth, poses.odometry, d);
            std::printf(" pairs %.0f m apart:\n", d);
            PrintStats("translation map", me.translation, 1, "m");
            PrintStats("translation odometry", oe.translation, 1, "m");
            PrintStats("rotation map", me.rotation, 180 / M_PI, "deg");
            PrintStats("rotation odometry", oe.rotation, 180 / M_PI, "deg");
        }
    }
    return exported ? 0 : 1;
}
