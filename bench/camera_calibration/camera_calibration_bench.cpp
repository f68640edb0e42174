// Per-image cost of the chessboard extrinsics (ChessboardCalibrate + the camera pose) beside the bare
// OpenCV calls it makes, on 1280 x 960 renders with and without a board; counter tick_share_150ms is the
// share of the worker's 150 ms slow-cycle warning one image takes. Calibrate for both lens models on 25
// and 60 pictures (counter rms_px: the solve's reprojection error).

#include <benchmark/benchmark.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <random>

#include "kit/tag_renderer.h"
#include "yqCalibration/camera/chessboard_calibrate.h"
#include "yqCalibration/camera/intrinsics_calibration.h"

namespace {

namespace cic = calibration::camera_intrinsics_by_chessboard;

// The pinhole values (f 900, centre 640, 480) must agree with BenchIntrinsics and with K in
// BM_DirectOpenCv, since the poses are solved with those from pictures rendered with these.
testkit::TagCamera BenchCamera(bool fisheye) {
    testkit::TagCamera cam;
    cam.width = 1280;
    cam.height = 960;
    cam.fx = fisheye ? 420 : 900;
    cam.fy = cam.fx;
    cam.cx = 640;
    cam.cy = 480;
    cam.fisheye = fisheye;
    if (fisheye) cam.dist = {0.05, -0.01, 0.002, 0.0};
    return cam;
}

cv::Mat BenchImage(bool board) {
    testkit::TagRenderer renderer(BenchCamera(false));
    testkit::TagRenderOptions options;
    options.background = 140;
    // An empty scene of the same size, for the cost of an image in which no board is found.
    if (!board) return renderer.render({}, options);
    testkit::BoardPlacement b;
    b.square = 0.025;
    b.t = cv::Vec3d(0.02, -0.01, 0.6);
    return renderer.renderBoard(b, options);
}

camera::CameraCalibratedParams BenchIntrinsics() {
    camera::CameraCalibratedParams k;
    k.fx = k.fy = 900;
    k.cx = 640;
    k.cy = 480;
    return k;
}

void BM_ExtrinsicsImage(benchmark::State& state) {
    cv::Mat image = BenchImage(state.range(0) != 0);
    auto const k = BenchIntrinsics();
    for (auto _ : state) {
        cv::Mat rvec, tvec;
        // The pose step runs only when a board was found, so the run with argument 0 times the
        // failed search alone.
        if (calibration::ChessboardCalibrate(image, k, 11, 8, 0.025f, rvec, tvec)) {
            benchmark::DoNotOptimize(calibration::CameraPoseOfImage(rvec, tvec, 0, 0.0));
        }
    }
    // As an inverted rate this is elapsed time / (iterations × 0.150), the time per image over 150
    // ms: 30 ms per image gives 0.2.
    state.counters["tick_share_150ms"] = benchmark::Counter(static_cast<double>(state.iterations()) * 0.150,
                                                            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ExtrinsicsImage)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The same OpenCV calls written directly (detection, refinement, PnP).
void BM_DirectOpenCv(benchmark::State& state) {
    cv::Mat const image = BenchImage(state.range(0) != 0);
    cv::Mat const K = (cv::Mat_<double>(3, 3) << 900, 0, 640, 0, 900, 480, 0, 0, 1);
    std::vector<cv::Point3f> model;
    for (int i = 0; i < 8; ++i) {
        // Centres the 11 × 8 corners on the origin, x from -0.125 to 0.125 and y from -0.0875 to
        // 0.0875. They run row by row, 11 to a row, as the detector returns them; solvePnP pairs
        // the two lists by index, so the order matters.
        for (int j = 0; j < 11; ++j) model.emplace_back((j - 5.0f) * 0.025f, (i - 3.5f) * 0.025f, 0.0f);
    }
    for (auto _ : state) {
        std::vector<cv::Point2f> corners;
        if (!cv::findChessboardCorners(image, cv::Size(11, 8), corners, 11)) continue;
        // Refines the corners in place, for at most 30 rounds or until a corner moves by less than
        // 0.001 pixel.
        cv::cornerSubPix(image, corners, cv::Size(11, 11), cv::Size(-1, -1),
                         cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 30, 0.001));
        cv::Mat rvec, tvec;
        cv::solvePnP(model, corners, K, cv::Mat::zeros(5, 1, CV_64F), rvec, tvec);
        benchmark::DoNotOptimize(tvec);
    }
}
BENCHMARK(BM_DirectOpenCv)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// Boards spread over the view on a 3 x 3 grid of directions, tilted; a narrow fisheye (640 x 480,
// f 500) for the fisheye model, the pinhole camera of the test suite (1280 x 960, f 1000) otherwise.
std::vector<cv::Mat> BenchPictures(bool fisheye, int n) {
    testkit::TagCamera cam;
    cam.width = fisheye ? 640 : 1280;
    cam.height = fisheye ? 480 : 960;
    cam.fx = cam.fy = fisheye ? 500 : 1000;
    cam.cx = cam.width / 2.0;
    cam.cy = cam.height / 2.0;
    cam.fisheye = fisheye;
    cam.dist = fisheye ? std::vector<double>{0.03, -0.005, 0.001, 0.0} : std::vector<double>{-0.08, 0.02, 0, 0, 0};
    testkit::TagRenderer renderer(cam);
    // The fixed seed makes the first 25 of 60 pictures the same as the set of 25 for that lens
    // model.
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    double const distance = fisheye ? 0.75 : 0.9;
    double const spread = fisheye ? 0.4 : 0.5;
    std::vector<cv::Mat> pictures;
    for (int k = 0; k < n; ++k) {
        testkit::BoardPlacement b;
        b.square = 0.03;
        // Varies the depth by up to 15 percent, for the pinhole camera between 0.765 and 1.035.
        double const z = distance * (1.0 + 0.15 * unit(rng));
        // k % 3 picks the column and (k / 3) % 3 the row, so the nine directions repeat every nine
        // pictures; k = 5 gives the right column of the middle row. The small random part keeps
        // repeats from coinciding.
        double const gx = ((k % 3) - 1) * spread + 0.05 * unit(rng);
        double const gy = (((k / 3) % 3) - 1) * spread * 0.9 + 0.05 * unit(rng);
        // width / (2·fx) times z is half the width of the view at that depth, so gx acts as a
        // fraction of it and the board keeps its place in the picture when z varies. Pinhole, z =
        // 0.9, gx = 0.5: 0.5 × 0.9 × 0.64 × 1.2 = 0.346, against a half width of 0.576.
        b.t = cv::Vec3d(gx * z * cam.width / (2 * cam.fx) * 1.2, gy * z * cam.height / (2 * cam.fy) * 1.2, z);
        // Tilts of up to 0.35 rad, about 20 degrees, about each axis; views that are all parallel
        // to the image plane would not determine the focal length.
        double const ax = 0.35 * unit(rng), ay = 0.35 * unit(rng);
        cv::Matx33d const rx(1, 0, 0, 0, std::cos(ax), -std::sin(ax), 0, std::sin(ax), std::cos(ax));
        cv::Matx33d const ry(std::cos(ay), 0, std::sin(ay), 0, 1, 0, -std::sin(ay), 0, std::cos(ay));
        b.R = rx * ry;
        testkit::TagRenderOptions options;
        options.background = 120;
        pictures.push_back(renderer.renderBoard(b, options));
    }
    return pictures;
}

void BM_Calibrate(benchmark::State& state) {
    bool const fisheye = state.range(0) != 0;
    std::vector<cv::Mat> const pictures = BenchPictures(fisheye, static_cast<int>(state.range(1)));
    double rms = 0;
    bool accepted = false;
    for (auto _ : state) {
        // A new solver in each pass, so no state of the object carries over from an earlier solve.
        cic::IntrinsicsCalibration solver(cic::ChessboardSize{11, 8, 0.03}, "/tmp/yq_camera_calibration_bench/");
        cv::Mat K, D;
        accepted = solver.Calibrate(
            pictures, fisheye ? cic::IntrinsicsCalibration::FISHEYE : cic::IntrinsicsCalibration::PINHOLE, K, D, rms);
    }
    // Reported whether or not the solve was accepted, so read it together with the next counter.
    state.counters["rms_px"] = rms;
    state.counters["accepted"] = accepted ? 1 : 0;
}
// The first argument picks the lens model (1 = fisheye), the second the number of pictures. With a
// single iteration the counters describe exactly the solve that was timed.
BENCHMARK(BM_Calibrate)
    ->Args({0, 25})
    ->Args({0, 60})
    ->Args({1, 25})
    ->Args({1, 60})
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
