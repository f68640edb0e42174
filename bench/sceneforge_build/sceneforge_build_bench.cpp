// The whole sceneforge build per 1,000 records: a recorded run of the kit's site (four laps, one record
// per 0.125 m, a ceiling picture at each), the test build service on 127.0.0.1, the build in process
// (its standard output to /dev/null); beside it the replay alone on the same run. Set-up (run, pictures)
// is not timed.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "kit/recorded_run.h"
#include "kit/sim_lidar.h"
#include "kit/sim_odometry.h"
#include "kit/sim_world.h"
#include "kit/tag_recording.h"
#include "kit/test_paths.h"
#include "kit/vision_build_server.h"
#include "sceneforge/GenVisData.h"
#include "sceneforge/Sceneforge.h"

namespace {

// Measures the full build and the replay against one shared recording. Whichever benchmark asks
// for the site first creates it, ahead of its timed loop, and the other reuses the same folder.
// The full build needs its service running before the command line is parsed, because the
// service's port is one of the arguments. Both loops mute standard output for each pass and give
// it back before the counters are set.
constexpr size_t kBenchRecords = 1000;

struct BenchSite {
    BenchSite() {
        root = dir.path() + "/";
        std::vector<testkit::Vec2> laps;
        for (int lap = 0; lap < 4; ++lap) {
            for (testkit::Vec2 const& p : std::vector<testkit::Vec2>{{3, 3}, {15, 3}, {15, 10}, {3, 10}})
                laps.push_back(p);
        }
        // A lap lists four corners and stops at (3, 10), so this point closes the last one. One
        // lap is 2 * (12 + 7) = 38 m; four make 152 m, about 1,216 steps of 0.125 m, which covers
        // the 1,000 records wanted.
        laps.push_back({3, 3});
        std::vector<testkit::Pose2> truth = testkit::driveThrough(laps, 0.125, 0.2);
        // Without min(), a drive shorter than the limit would be padded with default poses.
        truth.resize(std::min(truth.size(), kBenchRecords));
        testkit::LidarConfig lidar;
        lidar.beams = 541;
        lidar.range_sigma = 0.01;
        run = testkit::writeWorldRun(dir.path(), testkit::World::testSite(), truth, testkit::OdometryErrors(), lidar);
        testkit::TagCeiling const ceiling({}, testkit::CameraMount(), testkit::TagCamera());
        testkit::CeilingLook look;
        look.edge_angle = 0.1;
        testkit::writeCeilingPictures(run, ceiling, look);
        std::filesystem::create_directories(root + "map");
        resource = root + "VirOdaverUza/";
        testkit::writeFile(resource + "Backbone.orvexr2", "backbone");
        testkit::writeFile(resource + "Head_00.orvexr2", "head");
        testkit::writeFile(resource + "config.json",
                           "{\"fixed_input_w\":320,\"fixed_input_h\":256,\"class_names\":{\"light\":0}}");
        testkit::writeFile(resource + "laser_lines.json", "{}");
        testkit::writeFile(resource + "top_lines.json", "{}");
        testkit::writeFile(resource + "top_angle.json", R"({"zones":{"hall":{"angle":0}}})");
    }
    testkit::TempDir dir;
    std::string root;
    std::string resource;
    testkit::RecordedRun run;
};

BenchSite& benchSite() {
    static BenchSite site;
    return site;
}

// Standard output to /dev/null while alive.
struct QuietOutput {
    // Both the C++ and the C buffers are emptied first, or text written earlier would follow the
    // swap into /dev/null. Working on the descriptor instead of the stream buffer also silences
    // printf and child processes.
    QuietOutput() {
        std::cout.flush();
        std::fflush(stdout);
        saved = ::dup(1);
        int const null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::close(null);
    }
    // Flushing has to come before the descriptor is restored, or the muted text still buffered
    // would appear on the console.
    ~QuietOutput() {
        std::cout.flush();
        std::fflush(stdout);
        ::dup2(saved, 1);
        ::close(saved);
    }
    int saved{-1};
};

void BM_SceneforgeWholeBuild(benchmark::State& state) {
    BenchSite& site = benchSite();
    testkit::VisionBuildServer server(testkit::VisionBuildServer::Mode::Build, site.resource);
    sceneforge::CommandLine line;
    std::string error;
    sceneforge::ParseCommandLine(
        {"--data-root", site.root, "--data-folder", site.root + "maps/", "--service-port",
         std::to_string(server.port()), "--replay-step-ms", "50", site.run.work_dir, "session"},
        "/", line, error);
    int code = -1;
    for (auto _ : state) {
        QuietOutput quiet;
        code = sceneforge::RunBuild(line);
    }
    state.counters["exit_code"] = code;
    state.counters["records"] = static_cast<double>(site.run.truth.size());
    // The library multiplies this per-pass count by the iterations and divides by the elapsed
    // time: 1,000 records, 2 passes and 10 s give 200 per second.
    state.counters["records_per_s"] =
        benchmark::Counter(static_cast<double>(site.run.truth.size()), benchmark::Counter::kIsIterationInvariantRate);
}
// Wall time is the basis because CPU time would leave out the periods spent waiting. The pass
// count is fixed at two, so the library does not search for one.
BENCHMARK(BM_SceneforgeWholeBuild)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SceneforgeReplayAlone(benchmark::State& state) {
    BenchSite& site = benchSite();
    genvisdata::ReplayVariant variant = genvisdata::ReplayVariant::Sceneforge(site.root);
    for (auto _ : state) {
        QuietOutput quiet;
        // A replay object is made for each pass, so its construction is timed along with Run().
        genvisdata::GenVisData replay(site.run.work_dir, site.run.map_prefix, 0.0f, 0.0f, 0.0f, variant);
        replay.Run();
    }
    state.counters["records_per_s"] =
        benchmark::Counter(static_cast<double>(site.run.truth.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SceneforgeReplayAlone)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
