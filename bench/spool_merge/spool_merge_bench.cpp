// The incremental map merge: a 4000 x 4000 base map (200 m x 200 m) and a 1000 x 1000 increment turned
// by 30 degrees, from files to files (read, backup, merge, atomic writes of both folders), beside the
// same placement done in memory with OpenCV (affine warp with nearest-neighbour sampling into the
// merged canvas, then the per-pixel minimum with the base), which neither reads nor writes files.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "kit/test_paths.h"
#include "yqSpool/MapMerge.h"

namespace {

constexpr double kPhi = 0.5235987755982988;

cv::Mat Walls(int n, int step) {
    cv::Mat image(n, n, CV_8UC1, cv::Scalar(255));
    for (int i = 0; i < n; i += step) {
        image.row(i).setTo(0);
        image.col(i).setTo(0);
    }
    return image;
}

void WritePair(std::string const& folder, std::string const& name, cv::Mat const& image, double ox, double oy) {
    cv::imwrite(folder + name + ".pgm", image);
    testkit::writeFile(folder + name + ".yaml", "image: " + name + ".pgm\nresolution: 0.05\norigin: [" +
                                                    std::to_string(ox) + ", " + std::to_string(oy) + ", 0]\n");
}

void BM_MergeMapFiles(benchmark::State& state) {
    testkit::TempDir dir;
    Spool::MapMergeFolders const folders{dir.file("map/"), dir.file("map/vismap/"), dir.file("data/")};
    std::filesystem::create_directories(folders.vismap_folder);
    std::filesystem::create_directories(folders.data_folder);
    cv::Mat const base = Walls(4000, 80);
    cv::Mat const plus = Walls(1000, 40);
    WritePair(folders.data_folder, "M_plus", plus, 0, 0);
    Spool::MapMerge merge(
        folders, [](int, int) {}, [](std::string const&) {});
    for (auto _ : state) {
        state.PauseTiming();
        WritePair(folders.map_folder, "M", base, -100, -100);
        std::filesystem::remove_all(folders.vismap_folder);
        std::filesystem::create_directories(folders.vismap_folder);
        state.ResumeTiming();
        benchmark::DoNotOptimize(merge.mergeMap("M", Spool::MergePose{10.0, 10.0, 1.5707963267948966 + kPhi}, 0.0));
    }
}
BENCHMARK(BM_MergeMapFiles)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_OpenCvWarpMinInMemory(benchmark::State& state) {
    cv::Mat const base = Walls(4000, 80);
    cv::Mat const plus = Walls(1000, 40);
    for (auto _ : state) {
        // Increment cell (row i, column j) to base pixel: x = j*0.05, y = (999 - i)*0.05 turned by kPhi and
        // shifted by (10, 10); column (x + 100) / 0.05, row (100 - y) / 0.05 of the 4000 x 4000 canvas.
        double const c = std::cos(kPhi), s = std::sin(kPhi);
        cv::Mat const m = (cv::Mat_<double>(2, 3) << c, s, (10 + 100) / 0.05 - s * 999,  //
                           s, -c, (100 - 10) / 0.05 - c * 999);
        cv::Mat warped;
        cv::warpAffine(plus, warped, m, base.size(), cv::INTER_NEAREST, cv::BORDER_CONSTANT, cv::Scalar(255));
        cv::Mat merged;
        cv::min(base, warped, merged);
        benchmark::DoNotOptimize(merged.data);
    }
}
BENCHMARK(BM_OpenCvWarpMinInMemory)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
