// The MIPI camera's frame path and its block means beside OpenCV.
//
// BM_MipiFrame runs V2::GetImage on the fake capture device (frames copied from one prepared picture)
// and reports its share of the 50 ms frame period. BM_FrameSteps times the same work without the
// device (copy, automatic exposure, resize and pad). BM_BlockMeans and BM_OpenCvAreaResize produce the
// same 16 x 16 block means of the measured region (1440 x 800 of a 1920 x 1080 frame, blocks of 90 x 50);
// the OpenCV run reports the largest difference to ours (area resize rounds, ours drops the fraction,
// so at most 1).

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>

#include "kit/mipi_camera_sim.h"
#include "kit/test_paths.h"
#include "yqCamera/V2/AutoExposure.h"
#include "yqCamera/V2/V2.h"

namespace {

constexpr double kFramePeriodMs = 50.0;

// A lit scene: a horizontal gradient with noise and a bright window, 1920 x 1080 grey.
cv::Mat Scene() {
    cv::Mat f(1080, 1920, CV_8UC1);
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> noise(-6, 6);
    for (int y = 0; y < f.rows; ++y) {
        auto* row = f.ptr<uchar>(y);
        for (int x = 0; x < f.cols; ++x) row[x] = cv::saturate_cast<uchar>(40 + x * 140 / 1919 + noise(rng));
    }
    f(cv::Rect(900, 300, 300, 200)).setTo(235);
    return f;
}

void ReportFrameShare(benchmark::State& state, double total_ms) {
    double const per_frame = total_ms / static_cast<double>(state.iterations());
    state.counters["ms_per_frame"] = per_frame;
    state.counters["share_of_50ms"] = per_frame / kFramePeriodMs;
}

void BM_MipiFrame(benchmark::State& state) {
    testkit::TempDir dir;
    testkit::MakePwmTree(dir.file("pwm"), 0, 0, true);
    testkit::MakePwmTree(dir.file("pwm"), 1, 0, true);
    auto dev = std::make_shared<testkit::FakeMipiDevices>();
    auto const scene = std::make_shared<cv::Mat>(Scene());
    dev->SetGenerator([scene](std::uint8_t* data, int) { std::memcpy(data, scene->data, scene->total()); });
    mipi::V2Settings settings;
    settings.pwm_root = dir.file("pwm");
    mipi::V2Devices devices;
    devices.video = dev;
    devices.make_gpio = testkit::RecordingGpio(std::make_shared<testkit::GpioRecord>());
    devices.log = [](common::LogLevel, std::string const&) {};
    camera::CameraParams params;
    params.is_cam_transpose = state.range(0) != 0;
    mipi::V2 v2(params, settings, devices);
    double total_ms = 0;
    for (auto _ : state) {
        auto const t0 = std::chrono::steady_clock::now();
        unsigned long ts = 0;
        cv::Mat const out = v2.GetImage(ts);
        benchmark::DoNotOptimize(out.data);
        total_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    }
    ReportFrameShare(state, total_ms);
    state.counters["shutter_us"] = v2.Shutter();
}
BENCHMARK(BM_MipiFrame)->ArgName("turned")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FrameSteps(benchmark::State& state) {
    cv::Mat const scene = Scene();
    double total_ms = 0;
    for (auto _ : state) {
        auto const t0 = std::chrono::steady_clock::now();
        cv::Mat const frame = scene.clone();
        float s = 0, g = 0;
        mipi::AutoExposure(frame, 10000, 1, 0.5f, 50, 1000000, 1, 600, 100, &s, &g, 90);
        cv::Mat out = cv::Mat::zeros(1024, 1280, CV_8UC1);
        cv::Mat top = out(cv::Rect(0, 0, 1280, 720));
        cv::resize(frame, top, top.size(), 0, 0, cv::INTER_LINEAR);
        benchmark::DoNotOptimize(out.data);
        total_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    }
    ReportFrameShare(state, total_ms);
}
BENCHMARK(BM_FrameSteps)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BlockMeans(benchmark::State& state) {
    cv::Mat const scene = Scene();
    mipi::MeasureRegion const region = mipi::CentredRegion(scene.cols, scene.rows);
    std::array<int, mipi::kBlockCount> means{};
    for (auto _ : state) {
        mipi::BlockMeans(scene, region, means);
        benchmark::DoNotOptimize(means.data());
    }
    state.counters["pixels"] = 1440.0 * 800.0;
}
BENCHMARK(BM_BlockMeans)->Unit(benchmark::kMicrosecond);

void BM_OpenCvAreaResize(benchmark::State& state) {
    cv::Mat const scene = Scene();
    mipi::MeasureRegion const region = mipi::CentredRegion(scene.cols, scene.rows);
    cv::Mat const covered = scene(cv::Rect(region.x, region.y, 1440, 800));
    cv::Mat small;
    for (auto _ : state) {
        cv::resize(covered, small, cv::Size(16, 16), 0, 0, cv::INTER_AREA);
        benchmark::DoNotOptimize(small.data);
    }
    std::array<int, mipi::kBlockCount> means{};
    mipi::BlockMeans(scene, region, means);
    int max_diff = 0;
    for (int i = 0; i < mipi::kBlockCount; ++i) {
        max_diff = std::max(max_diff, std::abs(small.at<uchar>(i / 16, i % 16) - means[static_cast<std::size_t>(i)]));
    }
    state.counters["max_diff_to_ours"] = max_diff;
    state.counters["pixels"] = 1440.0 * 800.0;
}
BENCHMARK(BM_OpenCvAreaResize)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
