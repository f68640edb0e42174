// The vision-map build program's session replay (genvisdata::GenVisData, the program's build).
//
// Replay: Run() over a recorded run of the kit's site (the 24 m x 14 m hall driven round again and
// again, 541-beam scans, odometry 2 % long with 0.5 degree per metre of drift), written once into a
// temporary folder; records per second on one thread (counter "records_per_s"). The processor's stamps
// step 50 ms per sample, so the figure does not depend on the wall clock.
//
// Map points: GenVisData::MapPoints of a 4000 x 4000 session map (walls every 5 m, a marked kind on
// every tenth wall cell) beside OpenCV doing the same pixel selection: inRange for 0..5, 87 and 215,
// findNonZero of each mask and the point coordinates of the locations found.

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "kit/recorded_run.h"
#include "kit/sim_lidar.h"
#include "kit/sim_odometry.h"
#include "kit/sim_world.h"
#include "kit/test_paths.h"
#include "sceneforge/GenVisData.h"

namespace {

struct ReplayBenchRun {
    testkit::TempDir dir;
    testkit::RecordedRun run;

    explicit ReplayBenchRun(size_t records) {
        std::vector<testkit::Pose2> truth;
        std::vector<testkit::Vec2> const loop = {{3, 3}, {15, 3}, {15, 10}, {3, 10}, {3, 3}};
        while (truth.size() < records) {
            auto const lap = testkit::driveThrough(loop, 0.125, 0.2);
            truth.insert(truth.end(), lap.begin(), lap.end());
        }
        truth.resize(records);
        testkit::OdometryErrors errors;
        errors.scale = 1.02;
        errors.heading_drift_per_m = 0.5 * M_PI / 180.0;
        testkit::LidarConfig lidar;
        lidar.beams = 541;
        run = testkit::writeWorldRun(dir.path(), testkit::World::testSite(), truth, errors, lidar);
    }
};

void BM_ReplayRecords(benchmark::State& state) {
    size_t const records = static_cast<size_t>(state.range(0));
    ReplayBenchRun const input(records);
    std::ostringstream sink;
    long replayed = 0;
    for (auto _ : state) {
        genvisdata::GenVisData replay(input.run.work_dir, input.run.map_prefix, 0, 0, 0,
                                      genvisdata::ReplayVariant::Sceneforge(input.dir.path() + "/"));
        auto next = std::make_shared<boost::posix_time::ptime>(boost::gregorian::date(2024, 3, 5));
        replay.stamp_clock = [next] { return *next += boost::posix_time::milliseconds(50); };
        std::streambuf* const out = std::cout.rdbuf(sink.rdbuf());
        bool const ok = replay.Run();
        std::cout.rdbuf(out);
        sink.str("");
        if (!ok) state.SkipWithError(("replay failed: " + replay.Error()).c_str());
        replayed += static_cast<long>(replay.Written());
    }
    state.counters["records_per_s"] = benchmark::Counter(static_cast<double>(replayed), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReplayRecords)->Arg(5000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

constexpr int kMapSide = 4000;

cv::Mat benchSessionMap() {
    cv::Mat map(kMapSide, kMapSide, CV_8UC1, cv::Scalar(254));
    for (int i = 0; i < kMapSide; ++i) {
        for (int j = 0; j < kMapSide; ++j) {
            if (i % 100 != 0 && j % 100 != 0) continue;
            int const k = i + j;
            map.at<uint8_t>(i, j) = k % 10 == 0 ? 87 : (k % 10 == 5 ? 215 : static_cast<uint8_t>(k % 6));
        }
    }
    return map;
}

void BM_MapPoints4000(benchmark::State& state) {
    cv::Mat const map = benchSessionMap();
    size_t count = 0;
    for (auto _ : state) {
        auto const points = genvisdata::GenVisData::MapPoints(map, -100.0f, -100.0f, 0.05f);
        count = points.size();
        benchmark::DoNotOptimize(points.data());
    }
    state.counters["points"] = static_cast<double>(count);
}
BENCHMARK(BM_MapPoints4000)->Unit(benchmark::kMillisecond);

void BM_InRangeFindNonZero4000(benchmark::State& state) {
    cv::Mat const map = benchSessionMap();
    struct Kind {
        int low, high;
        uint8_t trust;
    } const kinds[] = {{0, 5, 100}, {215, 215, 50}, {87, 87, 250}};
    size_t count = 0;
    for (auto _ : state) {
        std::vector<yqind_libs::PointTrust> points;
        cv::Mat mask;
        std::vector<cv::Point> found;
        for (auto const& k : kinds) {
            cv::inRange(map, cv::Scalar(k.low), cv::Scalar(k.high), mask);
            cv::findNonZero(mask, found);
            for (auto const& at : found)
                points.emplace_back(static_cast<float>(at.x) * 0.05f - 100.0f,
                                    static_cast<float>(map.rows - at.y - 1) * 0.05f - 100.0f, k.trust);
        }
        count = points.size();
        benchmark::DoNotOptimize(points.data());
    }
    state.counters["points"] = static_cast<double>(count);
}
BENCHMARK(BM_InRangeFindNonZero4000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
