// Zone containment: Com::Polygon::contains beside cv::pointPolygonTest (without distances) on the same
// points, for a convex four-corner zone and a concave L zone; the "disagree" counter is the number of
// points where the two answers differ (points on an edge count as inside for both).
// Image road: one 1280 x 1024 top-camera image through TopImgResource::callBackImg and process() into the
// simulated library, beside the same two deep copies made by hand (the receiver keeps one, the library
// gets one).

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "algorithm/receivers.h"
#include "glimpse/GlimpseLocalizer.h"
#include "glimpse/GlimpseSimulation.h"
#include "sceneforge/Com/Polygon.h"

namespace {

struct Zone {
    std::vector<Eigen::Vector2d> corners;
    std::vector<cv::Point2f> cv_corners;
    std::vector<Eigen::Vector2d> points;
    std::vector<cv::Point2f> cv_points;
};

Zone makeZone(std::vector<Eigen::Vector2d> corners) {
    Zone z;
    z.corners = std::move(corners);
    for (auto const& c : z.corners) z.cv_corners.emplace_back(static_cast<float>(c.x()), static_cast<float>(c.y()));
    std::mt19937 rng(7);
    // Map coordinates with a quarter-metre grid offset, so no sample falls on an edge by accident.
    std::uniform_real_distribution<double> u(-1.0, 11.0);
    for (int i = 0; i < 4096; ++i) {
        Eigen::Vector2d p(u(rng) + 0.013, u(rng) + 0.017);
        z.points.push_back(p);
        z.cv_points.emplace_back(static_cast<float>(p.x()), static_cast<float>(p.y()));
    }
    return z;
}

Zone const& convexZone() {
    static Zone const z = makeZone({{1, 1}, {9, 1.5}, {8.5, 9}, {1.5, 8}});
    return z;
}

Zone const& concaveZone() {
    static Zone const z = makeZone({{0, 0}, {10, 0}, {10, 4}, {4, 4}, {4, 10}, {0, 10}});
    return z;
}

void countDisagreement(benchmark::State& state, Zone const& z) {
    Com::Polygon const polygon(z.corners);
    int disagree = 0;
    for (size_t i = 0; i < z.points.size(); ++i) {
        bool const a = polygon.contains(z.points[i]);
        bool const b = cv::pointPolygonTest(z.cv_corners, z.cv_points[i], false) >= 0;
        disagree += a != b;
    }
    state.counters["disagree"] = disagree;
}

void BM_ComPolygonContains(benchmark::State& state, Zone const& (*zone)()) {
    Zone const& z = zone();
    Com::Polygon const polygon(z.corners);
    for (auto _ : state) {
        int inside = 0;
        for (auto const& p : z.points) inside += polygon.contains(p);
        benchmark::DoNotOptimize(inside);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(z.points.size()));
    countDisagreement(state, z);
}

void BM_CvPointPolygonTest(benchmark::State& state, Zone const& (*zone)()) {
    Zone const& z = zone();
    for (auto _ : state) {
        int inside = 0;
        for (auto const& p : z.cv_points) inside += cv::pointPolygonTest(z.cv_corners, p, false) >= 0;
        benchmark::DoNotOptimize(inside);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(z.points.size()));
}

BENCHMARK_CAPTURE(BM_ComPolygonContains, convex4, &convexZone);
BENCHMARK_CAPTURE(BM_CvPointPolygonTest, convex4, &convexZone);
BENCHMARK_CAPTURE(BM_ComPolygonContains, concaveL, &concaveZone);
BENCHMARK_CAPTURE(BM_CvPointPolygonTest, concaveL, &concaveZone);

// A vision-map tree in a temporary folder for the simulated library's build.
std::shared_ptr<Glimpse::GlimpseLocalizer> benchEngine() {
    namespace fs = std::filesystem;
    fs::path const root = fs::temp_directory_path() / "yq_sdk_visual_bench";
    fs::create_directories(root / "m");
    std::ofstream(root / "base_conf.json") << "{}";
    std::ofstream(root / "m" / "detail_conf.json") << "{}";
    Glimpse::GlimpseLocalizerBuilder builder;
    builder.loadConfig((root / "base_conf.json").string(), (root / "m" / "detail_conf.json").string(),
                       (root / "m").string());
    builder.setCamTopParam(Lie::SE3(), {600, 600, 640, 512}, {0, 0, 0, 0, 0});
    return builder.build();
}

cv::Mat const& frame() {
    static cv::Mat const f = [] {
        cv::Mat m(1024, 1280, CV_8UC1);
        cv::randu(m, 0, 255);
        return m;
    }();
    return f;
}

void BM_ImageThroughReceiver(benchmark::State& state) {
    auto engine = benchEngine();
    localizer::TopImgResource receiver(-30, "top_camera_image", 200, 2000);
    for (auto _ : state) {
        receiver.callBackImg(frame());
        receiver.process(engine);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frame().total()));
    state.counters["fed"] = engine->state().images == static_cast<int>(state.iterations());
    Glimpse::Simulation::reset();
}

void BM_TwoDeepCopies(benchmark::State& state) {
    cv::Mat kept, given;
    for (auto _ : state) {
        kept = frame().clone();
        given = kept.clone();
        benchmark::DoNotOptimize(given.data);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frame().total()));
}

BENCHMARK(BM_ImageThroughReceiver)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TwoDeepCopies)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
