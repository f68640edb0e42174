// Per-image cost of the clarity check's ring search (480 x 480) and the top camera's sticker search
// (1280 x 1024), each beside the bare OpenCV calls it makes; counter tick_share_10ms is the share of the
// calibration worker's 10 ms tick one image takes (both run once per image inside one tick).

#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include <vector>

#include "kit/tag_renderer.h"
#include "yqCalibration/camera/clarity_check.h"
#include "yqCalibration/camera/top_camera_extrinsics.h"

namespace {

void RingTickShare(benchmark::State& state) {
    state.counters["tick_share_10ms"] = benchmark::Counter(static_cast<double>(state.iterations()) * 0.010,
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

cv::Mat RingBenchImage() {
    testkit::TagCamera cam;
    cam.width = 480;
    cam.height = 480;
    cam.cx = 240;
    cam.cy = 240;
    testkit::TagRenderer renderer(cam);
    testkit::RingTarget ring;
    ring.centre = {240.0, 240.0};
    ring.outer = 150.0;
    ring.inner = 110.0;
    ring.pattern = 1.25;
    ring.cell = 3.0;
    testkit::TagRenderOptions options;
    options.background = 200;
    return renderer.renderRings({ring}, options);
}

cv::Mat StickerBenchImage() {
    testkit::TagCamera cam;
    cam.width = 1280;
    cam.height = 1024;
    cam.cx = 640;
    cam.cy = 512;
    testkit::TagRenderer renderer(cam);
    testkit::SpotPlacement spot;
    spot.centre = {760.4, 380.4};
    testkit::TagRenderOptions options;
    options.background = 60;
    return renderer.renderSpots({spot}, options);
}

void BM_RingExtraction(benchmark::State& state) {
    cv::Mat const image = RingBenchImage();
    for (auto _ : state) benchmark::DoNotOptimize(calibration::ExtractBigCircleRect(image));
    RingTickShare(state);
}
BENCHMARK(BM_RingExtraction)->Unit(benchmark::kMillisecond);

// Smoothing, edges and contours alone, as the ring search calls them.
void BM_RingBareOpenCv(benchmark::State& state) {
    cv::Mat const image = RingBenchImage();
    for (auto _ : state) {
        cv::Mat smooth;
        cv::GaussianBlur(image, smooth, cv::Size(3, 3), 2.0, 2.0);
        cv::Mat edges;
        cv::Canny(smooth, edges, 200, 100, 3, false);
        std::vector<std::vector<cv::Point>> contours;
        std::vector<cv::Vec4i> hierarchy;
        cv::findContours(edges, contours, hierarchy, cv::RETR_CCOMP, cv::CHAIN_APPROX_SIMPLE);
        benchmark::DoNotOptimize(contours.data());
    }
    RingTickShare(state);
}
BENCHMARK(BM_RingBareOpenCv)->Unit(benchmark::kMillisecond);

void BM_StickerSearch(benchmark::State& state) {
    cv::Mat const image = StickerBenchImage();
    for (auto _ : state) {
        std::vector<cv::Point> spots;
        calibration::top_camera_extrinsics::fgt_search(image, spots);
        benchmark::DoNotOptimize(spots.data());
    }
    RingTickShare(state);
}
BENCHMARK(BM_StickerSearch)->Unit(benchmark::kMillisecond);

// Threshold, box blur, edges, dilation and outer contours alone, as the sticker search calls them.
void BM_StickerBareOpenCv(benchmark::State& state) {
    cv::Mat const image = StickerBenchImage();
    cv::Mat const kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
    for (auto _ : state) {
        cv::Mat binary;
        cv::threshold(image, binary, 210, 255, cv::THRESH_BINARY);
        cv::Mat smooth;
        cv::blur(binary, smooth, cv::Size(3, 3));
        cv::Mat edges;
        cv::Canny(smooth, edges, 50, 150, 3, false);
        cv::Mat grown;
        cv::dilate(edges, grown, kernel);
        std::vector<std::vector<cv::Point>> contours;
        cv::findContours(grown, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
        benchmark::DoNotOptimize(contours.data());
    }
    RingTickShare(state);
}
BENCHMARK(BM_StickerBareOpenCv)->Unit(benchmark::kMillisecond);

}  // namespace
