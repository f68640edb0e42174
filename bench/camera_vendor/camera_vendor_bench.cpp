// The vendor cameras' frame paths, against the 50 ms frame period of a 20-per-second camera.
//
// BM_DepthDriverPath: one colour 1920 x 1080 frame through DcApiCamera on the simulated depth camera:
// the library thread's callback (deep copy of the newest frame), then GetImage (BGR to grey, full-size
// copy for "image_raw", scaling to 1280 x 720 into a black 1280 x 1024 picture, the "image_raw"
// broadcast).
// BM_DepthOpenCvPeer: the same conversion written straight in OpenCV on the same frame (deep copy,
// cvtColor, resize, copy into a black canvas): same input, same work, no driver, library or bus; it
// compares with BM_DepthDriverPath/1.
// BM_MindVisionDriverFrame: one triggered 1280 x 960 grey frame through MindVisionCamera on the
// simulated SDK with the quarter turn (strobe, trigger, buffer, conversion into the driver's buffer,
// owning copy, transpose and mirror).
// BM_MindVisionOpenCvPeer: the same copy-and-turn of the same frame in OpenCV (memcpy into the buffer,
// clone, transpose, flip).
// Each reports share_of_50ms: its time per frame as a share of the frame period.

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "irisapi/irisapi_sim.h"
#include "mvsdk/mvsdk_sim.h"
#include "yqCamera/DcApiCamera.h"
#include "yqCamera/MindVisionCamera.h"

namespace {

constexpr double kFramePeriodMs = 50.0;

void reportShare(benchmark::State& state, double totalMs) {
    state.counters["share_of_50ms"] = totalMs / double(state.iterations()) / kFramePeriodMs;
}

// A colour 1920 x 1080 frame with a gradient, the same for the driver and its peer.
std::vector<unsigned char> colourFrame() {
    std::vector<unsigned char> pixels(1920u * 1080u * 3u);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>((i * 7) >> 4);
    return pixels;
}

camera::VendorCameraSources quietSources() {
    camera::VendorCameraSources s;
    s.params_root = "/nonexistent-params-root";  // the intrinsics write-back finds no file
    s.sleepMs = [](int) {};
    return s;
}

void BM_DepthDriverPath(benchmark::State& state) {
    irisapi::sim::reset();
    irisapi::sim::setDevices({irisapi::sim::Device()});
    camera::CameraParams params;
    params.device_params.camera_type = 5;
    params.device_params.location = 2;
    DcApiCamera camera(params, quietSources());
    irisapi::sim::Frame frame;
    frame.pixels = colourFrame();
    double totalMs = 0.0;
    bool const withCallback = state.range(0) != 0;
    for (auto _ : state) {
        frame.stamp_us += 50000;
        if (!withCallback) state.PauseTiming();
        auto start = std::chrono::steady_clock::now();
        irisapi::sim::pushFrame(frame);
        irisapi::sim::flush();
        if (!withCallback) {
            state.ResumeTiming();
            start = std::chrono::steady_clock::now();
        }
        unsigned long stamp = 0;
        cv::Mat image = camera.GetImage(stamp);
        totalMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(image.data);
        if (image.cols != 1280 || image.rows != 1024) state.SkipWithError("depth path gave no 1280 x 1024 image");
    }
    reportShare(state, totalMs);
    irisapi::sim::reset();
}
// Argument 1: the library's delivery and the callback's copy are timed with GetImage; 0: GetImage alone.
BENCHMARK(BM_DepthDriverPath)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DepthOpenCvPeer(benchmark::State& state) {
    std::vector<unsigned char> pixels = colourFrame();
    double totalMs = 0.0;
    for (auto _ : state) {
        auto const start = std::chrono::steady_clock::now();
        cv::Mat const latest = cv::Mat(1080, 1920, CV_8UC3, pixels.data()).clone();
        cv::Mat grey;
        cv::cvtColor(latest, grey, cv::COLOR_BGR2GRAY);
        cv::Mat const raw = grey;  // published as it is, like the driver's "image_raw"
        cv::Mat scaled;
        cv::resize(grey, scaled, cv::Size(1280, 720), 0, 0, cv::INTER_LINEAR);
        cv::Mat image = cv::Mat::zeros(1024, 1280, CV_8UC1);
        scaled.copyTo(image(cv::Rect(0, 0, 1280, 720)));
        totalMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(image.data);
        benchmark::DoNotOptimize(raw.data);
    }
    reportShare(state, totalMs);
}
BENCHMARK(BM_DepthOpenCvPeer)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MindVisionDriverFrame(benchmark::State& state) {
    mvsdk::sim::reset();
    mvsdk::sim::addCamera(mvsdk::sim::Camera());
    mvsdk::sim::setStandingFrame(mvsdk::sim::Frame());
    camera::CameraParams params;
    params.device_params.camera_type = 3;
    params.device_params.location = 3;
    params.device_params.ip = "usb";
    params.is_cam_transpose = true;
    MindVisionCamera camera(params, quietSources());
    camera.Open();
    double totalMs = 0.0;
    for (auto _ : state) {
        auto const start = std::chrono::steady_clock::now();
        unsigned long stamp = 0;
        cv::Mat image = camera.GetImage(stamp);
        totalMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(image.data);
        if (image.cols != 960 || image.rows != 1280) state.SkipWithError("no turned 960 x 1280 frame");
        state.PauseTiming();
        mvsdk::sim::clearCalls();  // the simulation's call record would grow without end
        state.ResumeTiming();
    }
    reportShare(state, totalMs);
    mvsdk::sim::reset();
}
BENCHMARK(BM_MindVisionDriverFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MindVisionOpenCvPeer(benchmark::State& state) {
    std::vector<unsigned char> raw(1280u * 960u, 100);
    std::vector<unsigned char> buffer(1280u * 960u * 3u);
    double totalMs = 0.0;
    for (auto _ : state) {
        auto const start = std::chrono::steady_clock::now();
        std::memcpy(buffer.data(), raw.data(), raw.size());
        cv::Mat const copy = cv::Mat(960, 1280, CV_8UC1, buffer.data()).clone();
        cv::Mat turned;
        cv::transpose(copy, turned);
        cv::flip(turned, turned, 1);
        totalMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(turned.data);
    }
    reportShare(state, totalMs);
}
BENCHMARK(BM_MindVisionOpenCvPeer)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
