// BM_ImageAngles: getImageAngles over a folder of 30 recorder pictures (640 x 512) of the kit's panelled
//   ceiling, per sampled picture (every third: 10), reading included.
// BM_ImageAngleInMemory / BM_LineSegmentDetectorAlone: the image angle of one picture in memory
//   (segments, directions, groups) beside OpenCV's line segment detector with the same settings alone.
// BM_FindBestYawCompensation: the offset search over 10,000 common keys (3142 candidates).
// The steps' trace lines are sent to a null stream while timing.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "kit/tag_recording.h"
#include "sceneforge/AngleImage.h"
#include "sceneforge/MapAngle.h"

namespace {

// Sends std::cout to nowhere for its lifetime.
struct QuietOutput {
    QuietOutput() : old(std::cout.rdbuf(sink.rdbuf())) {}
    ~QuietOutput() { std::cout.rdbuf(old); }
    std::ostringstream sink;
    std::streambuf* old;
};

cv::Mat benchPicture(double x, double y, double theta) {
    testkit::TagCeiling const ceiling({}, testkit::CameraMount(), testkit::TagCamera());
    testkit::CeilingLook look;
    look.edge_angle = 0.1;
    look.lights = {{x + 0.4, y + 0.3}};
    return ceiling.ceilingPicture(x, y, theta, look);
}

void BM_ImageAngles(benchmark::State& state) {
    std::string const folder = (std::filesystem::temp_directory_path() / "yq_bench_image_angles").string();
    std::filesystem::create_directories(folder);
    for (int i = 1; i <= 30; ++i)
        cv::imwrite(folder + "/" + std::to_string(i) + ".jpg", benchPicture(0.2 * i, 1.0, 0.0));
    QuietOutput quiet;
    size_t found = 0;
    for (auto _ : state) {
        auto const angles = sceneforge::AngleImage().getImageAngles(folder);
        found = angles.size();
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * 10);
    state.counters["angles"] = static_cast<double>(found);
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_ImageAngles)->Unit(benchmark::kMillisecond);

void BM_ImageAngleInMemory(benchmark::State& state) {
    cv::Mat const picture = benchPicture(1.0, 1.0, 0.0);
    QuietOutput quiet;
    for (auto _ : state) {
        auto const directions = sceneforge::AngleImage::segmentDirections(picture);
        auto const angle = sceneforge::AngleImage::angleOfDirections(directions.value_or(std::vector<double>()), 1);
        benchmark::DoNotOptimize(angle);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ImageAngleInMemory)->Unit(benchmark::kMillisecond);

void BM_LineSegmentDetectorAlone(benchmark::State& state) {
    cv::Mat const picture = benchPicture(1.0, 1.0, 0.0);
    for (auto _ : state) {
        cv::Ptr<cv::LineSegmentDetector> const detector =
            cv::createLineSegmentDetector(cv::LSD_REFINE_STD, 0.8, 0.6, 2.0, 22.5, 0.0, 0.7, 1024);
        std::vector<cv::Vec4f> segments;
        detector->detect(picture, segments);
        benchmark::DoNotOptimize(segments.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LineSegmentDetectorAlone)->Unit(benchmark::kMillisecond);

void BM_FindBestYawCompensation(benchmark::State& state) {
    std::mt19937 random(5);
    std::normal_distribution<double> noise(0.0, 0.01);
    std::map<int32_t, double> current;
    std::map<int32_t, double> expected;
    for (int32_t k = 0; k < 10000; ++k) {
        current[k] = (k % 4) * 1.5707963 + noise(random);
        expected[k] = 0.1 + noise(random);
    }
    QuietOutput quiet;
    float offset = 0.0f;
    for (auto _ : state) {
        offset = sceneforge::find_best_yaw_compensation(current, expected);
        benchmark::DoNotOptimize(offset);
    }
    state.counters["offset"] = offset;
}
BENCHMARK(BM_FindBestYawCompensation)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
