// The recorder's hot steps:
//   BM_ImageEval vs BM_WindowMeansByCvMean: the brightness score of a 1280 x 1024 frame (64 windows of
//     10 x 10, sorted, the 3 darkest and 3 brightest dropped) beside the 64 window means alone by
//     cv::mean, on the same frame; the camera thread's budget is 2 ms per frame.
//   BM_RecordingTick: one tick of a mode-0 recording that takes an image: copy of the frame, scaling to
//     640 x 512, JPEG encode and write, pose line; the tick's period is 100 ms.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "yqTapebox/CamAutoAdjust.h"
#include "yqTapebox/QTapeboxThread.h"

namespace {

cv::Mat tapeboxFrame() {
    cv::Mat frame(1024, 1280, CV_8UC1);
    cv::randu(frame, 0, 255);
    cv::GaussianBlur(frame, frame, cv::Size(0, 0), 3.0);
    return frame;
}

CamAutoAdjust const& tapeboxAdjust() {
    static ExpoPlan const plan;
    static CamAutoAdjust const adjust(100, 110, 90, 0.1, &plan);
    return adjust;
}

void BM_ImageEval(benchmark::State& state) {
    cv::Mat const frame = tapeboxFrame();
    for (auto _ : state) benchmark::DoNotOptimize(tapeboxAdjust().ImageEval(frame));
}
BENCHMARK(BM_ImageEval)->Unit(benchmark::kMicrosecond);

void BM_WindowMeansByCvMean(benchmark::State& state) {
    cv::Mat const frame = tapeboxFrame();
    auto const windows = tapeboxAdjust().CropInstruction();
    for (auto _ : state) {
        double total = 0;
        for (auto const& w : windows) total += cv::mean(frame(cv::Rect(w.second - 5, w.first - 5, 10, 10)))[0];
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_WindowMeansByCvMean)->Unit(benchmark::kMicrosecond);

void BM_RecordingTick(benchmark::State& state) {
    std::string const folder = std::filesystem::temp_directory_path().string() + "/yq_tapebox_bench_" +
                               std::to_string(static_cast<long>(::getpid()));
    QTapeboxThread recorder;
    recorder.SetDataLogFolder(folder);
    recorder.SetCalibration({612.5, 611.25, 640, 512}, {0, 0, 1.5, 0, 0, 0}, {0, 0, 0, 0, 0});
    auto item = std::make_shared<valgo::ImageItem>();
    item->location = 3;
    item->image = tapeboxFrame();
    recorder.UpdateImage(item);
    recorder.SetCommand("bench", QTapeboxThread::kRecord);
    recorder.Tick();  // the folder
    algo::RobotState pose;
    for (auto _ : state) {
        pose.x += 0.1;  // every tick moves far enough for an image
        recorder.UpdateLaserPose(pose);
        recorder.Tick();
    }
    recorder.SetCommand("bench", QTapeboxThread::kStop);
    recorder.Tick();
    std::error_code error;
    std::filesystem::remove_all(folder, error);
}
BENCHMARK(BM_RecordingTick)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
