// The camera frame path's hot steps. Each pair runs the same work on the same input:
//   BM_WorkerProcessImage/<model>  vs BM_OpenCvDirect/<model>: cut 960 x 960 out of 1280 x 960, scale to
//     480 x 480 (linear), remap through the undistortion maps (pinhole CV_32FC1, fisheye CV_16SC2);
//   BM_ContrastStep vs BM_ConvertScaleAbs (and the plain per-byte loop): contrast 150 %, 480 x 480 x 3;
//   BM_GetClarity, BM_GetBrightness on 480 x 480 targets, against the 10 ms budget of a frame tick.
#include <benchmark/benchmark.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <memory>

#include "yqCamera/CameraImage.h"
#include "yqCamera/QCameraThread.h"
#include "yqCamera/check_utils.h"
#include "yqCommon/ConfigReader.h"

namespace {

// Uniform noise from 0 to 254 (the upper bound of randu is excluded), blurred with sigma 3 so that
// neighbouring pixels vary smoothly as in a picture. The kernel size of 0 x 0 lets OpenCV derive
// it from sigma.
cv::Mat frame1280() {
    cv::Mat frame(960, 1280, CV_8UC1);
    cv::randu(frame, 0, 255);
    cv::GaussianBlur(frame, frame, cv::Size(0, 0), 3.0);
    return frame;
}

// Both sides of the pair take their intrinsics and distortion from here, so a change reaches the
// worker and the OpenCV peer alike. k5 keeps the default of its type.
camera::CameraParams cameraOf(bool fisheye) {
    camera::CameraParams p;
    p.device_params.camera_type = 2;  // no driver: the bench drives the processing alone
    p.device_params.location = fisheye ? 1 : 0;
    auto& c = p.calibrated_params;
    c.fx = 420.5f;
    c.fy = 421.25f;
    c.cx = 238.5f;
    c.cy = 243.0f;
    c.k1 = fisheye ? 0.05f : -0.12f;
    c.k2 = fisheye ? -0.01f : 0.03f;
    c.k3 = 0.001f;
    c.k4 = -0.0005f;
    p.projective_model = fisheye ? camera::CameraParams::FISHEYE : camera::CameraParams::PINHOLE;
    return p;
}

void BM_WorkerProcessImage(benchmark::State& state) {
    bool const fisheye = state.range(0) == 1;
    camera::CameraParams const p = cameraOf(fisheye);
    // The stored list holds the same record as p and is in place before the worker exists, so a
    // configuration lookup and the constructor argument agree.
    common::ConfigReader::instance().setConfigByCode(QStringLiteral("Camera"), std::vector<camera::CameraParams>{p});
    camera::CameraSources sources;
    sources.frame_timer = false;
    sources.log_root = "/tmp/yq_camera_bench";
    QCameraThread worker(p, sources);
    worker.Begin();  // builds the maps on its thread
    cv::Mat const frame = frame1280();
    for (auto _ : state) {
        cv::Mat out = worker.ProcessImage(frame);
        benchmark::DoNotOptimize(out.data);
    }
    worker.End();
    state.SetLabel(fisheye ? "fisheye" : "pinhole");
}
BENCHMARK(BM_WorkerProcessImage)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_OpenCvDirect(benchmark::State& state) {
    bool const fisheye = state.range(0) == 1;
    camera::CameraParams const p = cameraOf(fisheye);
    auto const& c = p.calibrated_params;
    cv::Mat const k = (cv::Mat_<float>(3, 3) << c.fx, 0, c.cx, 0, c.fy, c.cy, 0, 0, 1);
    cv::Mat map1, map2;
    if (fisheye) {
        cv::Mat const d = (cv::Mat_<float>(1, 4) << c.k1, c.k2, c.k3, c.k4);
        // Identity rectification and k as the new camera matrix keep focal length and centre, so
        // only the distortion is removed. CV_16SC2 puts whole-pixel coordinates in map1 and
        // interpolation table indices in map2.
        cv::fisheye::initUndistortRectifyMap(k, d, cv::Matx33d::eye(), k, cv::Size(480, 480), CV_16SC2, map1, map2);
    } else {
        // OpenCV reads five coefficients as k1, k2, p1, p2, k3, so the fields k3 and k4 land in
        // the tangential slots and k5 in the third radial one.
        cv::Mat const d = (cv::Mat_<float>(1, 5) << c.k1, c.k2, c.k3, c.k4, c.k5);
        cv::initUndistortRectifyMap(k, d, cv::Mat(), k, cv::Size(480, 480), CV_32FC1, map1, map2);
    }
    cv::Mat const frame = frame1280();
    for (auto _ : state) {
        // Fresh per iteration, so allocating both outputs is part of the measured time.
        cv::Mat scaled, out;
        // (1280 - 960) / 2 = 160 columns are dropped on each side; the cut is a view without a
        // copy. At exactly 2 to 1, linear sampling falls midway between pixels, so an output pixel
        // is the mean of a 2 x 2 block.
        cv::resize(frame(cv::Rect(160, 0, 960, 960)), scaled, cv::Size(480, 480), 0, 0, cv::INTER_LINEAR);
        cv::remap(scaled, out, map1, map2, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
        benchmark::DoNotOptimize(out.data);
    }
    state.SetLabel(fisheye ? "fisheye" : "pinhole");
}
BENCHMARK(BM_OpenCvDirect)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

cv::Mat colour480() {
    cv::Mat image(480, 480, CV_8UC3);
    cv::randu(image, 0, 255);
    return image;
}

void BM_ContrastStep(benchmark::State& state) {
    cv::Mat const source = colour480();
    cv::Mat image;
    for (auto _ : state) {
        source.copyTo(image);  // the step works in place; the peer below writes a new image
        camera::ApplyContrast(image, 150, 0);
        benchmark::DoNotOptimize(image.data);
    }
}
BENCHMARK(BM_ContrastStep)->Unit(benchmark::kMicrosecond);

void BM_ConvertScaleAbs(benchmark::State& state) {
    cv::Mat const source = colour480();
    cv::Mat image, out;
    for (auto _ : state) {
        // convertScaleAbs could read source directly; the copy is here so that this run carries
        // the same copying cost as the in-place step.
        source.copyTo(image);
        // Factor 1.5 and offset 0 match 150 % and 0. This call rounds where the byte loop below
        // cuts: 101 gives 151.5, so 152 here and 151 there.
        cv::convertScaleAbs(image, out, 1.5, 0.0);
        benchmark::DoNotOptimize(out.data);
    }
}
BENCHMARK(BM_ConvertScaleAbs)->Unit(benchmark::kMicrosecond);

// The per-byte formula written out, as a reference for what the table lookup replaces.
void BM_PlainByteLoop(benchmark::State& state) {
    cv::Mat const source = colour480();
    cv::Mat image;
    for (auto _ : state) {
        source.copyTo(image);
        for (int y = 0; y < image.rows; ++y) {
            unsigned char* row = image.ptr<unsigned char>(y);
            // Counts bytes, not pixels: 480 x 3 = 1440 per row.
            for (int x = 0; x < image.cols * image.channels(); ++x) {
                // The cast drops the fraction. Input 170 gives 255 and 171 gives 256, which the
                // next line caps; no lower bound is needed because factor and input are never
                // negative.
                int const v = static_cast<int>(150 * 0.01 * row[x] + 0);
                row[x] = static_cast<unsigned char>(v > 255 ? 255 : v);
            }
        }
        benchmark::DoNotOptimize(image.data);
    }
}
BENCHMARK(BM_PlainByteLoop)->Unit(benchmark::kMicrosecond);

void BM_GetClarity(benchmark::State& state) {
    // The 12 x 9 squares of 30 pixels cover 360 x 270, leaving white margins of 60 at the sides
    // and 105 above and below.
    cv::Mat board(480, 480, CV_8UC1, cv::Scalar(255));
    for (int row = 0; row < 9; ++row) {
        for (int col = 0; col < 12; ++col) {
            if ((row + col) % 2 == 0)
                cv::rectangle(board, cv::Rect(60 + col * 30, 105 + row * 30, 30, 30), 0, cv::FILLED);
        }
    }
    // The 15 degree turn makes the edges cross the pixel grid, with grey steps from the
    // interpolation. The white border value keeps the uncovered corners from turning into black
    // shapes beside the board.
    cv::warpAffine(board, board, cv::getRotationMatrix2D(cv::Point2f(240, 240), 15.0, 1.0), board.size(),
                   cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(255));
    double result = 0;
    for (auto _ : state) {
        result = GetClarity(board);
        benchmark::DoNotOptimize(result);
    }
    state.counters["clarity"] = result;
}
BENCHMARK(BM_GetClarity)->Unit(benchmark::kMillisecond);

void BM_GetBrightness(benchmark::State& state) {
    cv::Mat target(480, 480, CV_8UC1, cv::Scalar(255));
    // The drawing order matters: the grey disc of radius 75 goes over the black one of radius 100
    // and leaves a black ring 25 pixels wide on white.
    cv::circle(target, cv::Point(240, 240), 100, cv::Scalar(0), cv::FILLED);
    cv::circle(target, cv::Point(240, 240), 75, cv::Scalar(128), cv::FILLED);
    double result = 0;
    for (auto _ : state) {
        result = GetBrightness(target);
        benchmark::DoNotOptimize(result);
    }
    // The last result is reported beside the time, so a run that measured nothing useful on the
    // target can be told from a good one.
    state.counters["brightness"] = result;
}
BENCHMARK(BM_GetBrightness)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
