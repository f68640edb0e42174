// Debug canvases on a 4000 x 4000-cell map (200 m x 200 m at 0.05 m; walls every 5 m, unknown border).
//
// AutoFit: cvDebugViewAutoFit without showing (window of 500 x 500 cells cut around the pose, rendered
// grey into the viewer, a 361-point scan, a 200-pose path and the text drawn) beside the plain OpenCV
// peer doing the same cut and grey rendering of the same cells (ROI of a CV_64F map, convertTo with
// the factor 255, grey to colour) and drawing the same scan points and path arrows.
//
// mapSave: mapSave of the GridMap (conversion of 16 million doubles to the image coding, then PNG
// write) beside cv::imwrite of the image already converted; the ratio is the conversion's overhead.
// Both write the same PNG file into a temporary folder every iteration.

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "basic/grid_map_image.h"
#include "basic/map_debug_views.h"

using namespace yqind_libs;

namespace {

constexpr int kSize = 4000;
constexpr double kResolution = 0.05;

struct Fixture {
    GridMap map;
    cv::Mat cells64;  // the same cells as a CV_64F matrix, for the OpenCV peer
    cv::Mat coded;    // the mapSave image of the map, for the imwrite peer
    std::string folder;
    orientedpoint<double, double> pose{100.0, 100.0, 0.3};
    std::vector<point<double>> scan;
    std::vector<orientedpoint<double, double>> path;

    Fixture() {
        map.width = kSize;
        map.height = kSize;
        map.resolution = kResolution;
        map.cells.assign(kSize, std::vector<double>(kSize, 0.0));
        cells64 = cv::Mat(kSize, kSize, CV_64F, cv::Scalar(0.0));
        for (int i = 0; i < kSize; ++i) {
            for (int j = 0; j < kSize; ++j) {
                double v = (i % 100 == 0 || j % 100 == 0) ? 1.0 : 0.05;
                if (i < 20 || j < 20 || i >= kSize - 20 || j >= kSize - 20) v = -1.0;
                map.cells[i][j] = v;
                cells64.at<double>(i, j) = v;
            }
        }
        char name[] = "/tmp/yqbench-navcanvas-XXXXXX";
        char* made = ::mkdtemp(name);
        folder = made ? made : "/tmp";
        mapSave(map, folder + "/coded.png");
        coded = cv::imread(folder + "/coded.png", cv::IMREAD_UNCHANGED);
        for (int k = 0; k < 361; ++k) {
            double const a = -M_PI / 2 + k * M_PI / 360;
            scan.emplace_back(4.0 * std::cos(a), 4.0 * std::sin(a));
        }
        for (int k = 0; k < 200; ++k) path.emplace_back(95.0 + k * 0.05, 100.0, 0.0);
    }
    ~Fixture() { std::filesystem::remove_all(folder); }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_CvDebugViewAutoFit(benchmark::State& state) {
    Fixture& f = fixture();
    CvViewer viewer;
    for (auto _ : state) {
        cvDebugViewAutoFit(viewer, 0, f.map, f.pose, f.scan, f.path, "bench", "bench", true);
        benchmark::DoNotOptimize(viewer.getCvMatPtr()->data);
    }
}
BENCHMARK(BM_CvDebugViewAutoFit)->Unit(benchmark::kMicrosecond);

void BM_OpenCvWindowRender(benchmark::State& state) {
    Fixture& f = fixture();
    int const c0 = static_cast<int>(std::lround((f.pose.x - 12.5) / kResolution));
    int const r0 = static_cast<int>(std::lround((f.pose.y - 12.5) / kResolution));
    cv::Mat grey, colour;
    for (auto _ : state) {
        f.cells64(cv::Rect(c0, r0, 500, 500)).convertTo(grey, CV_8U, 255.0);
        cv::cvtColor(grey, colour, cv::COLOR_GRAY2BGR);
        double const c = std::cos(f.pose.theta), s = std::sin(f.pose.theta);
        for (auto const& p : f.scan) {
            double const x = p.x * c - p.y * s + f.pose.x, y = p.x * s + p.y * c + f.pose.y;
            cv::circle(colour,
                       cv::Point(static_cast<int>(x / kResolution) - c0, static_cast<int>(y / kResolution) - r0), 1,
                       cv::Scalar(0, 0, 255), 2);
        }
        for (size_t k = 0; k < f.path.size(); k += 4) {
            cv::Point const a(static_cast<int>(f.path[k].x / kResolution) - c0,
                              static_cast<int>(f.path[k].y / kResolution) - r0);
            cv::circle(colour, a, 2, cv::Scalar(255, 200, 0), 2);
            cv::line(colour, a, a + cv::Point(30, 0), cv::Scalar(0, 200, 255), 1);
        }
        cv::putText(colour, "bench", cv::Point(10, 27), cv::FONT_HERSHEY_COMPLEX_SMALL, 0.9, cv::Scalar(255, 0, 0));
        benchmark::DoNotOptimize(colour.data);
    }
}
BENCHMARK(BM_OpenCvWindowRender)->Unit(benchmark::kMicrosecond);

void BM_MapSaveGridMap(benchmark::State& state) {
    Fixture& f = fixture();
    std::string const path = f.folder + "/saved.png";
    for (auto _ : state) mapSave(f.map, path);
}
BENCHMARK(BM_MapSaveGridMap)->Unit(benchmark::kMillisecond);

void BM_ImwriteConverted(benchmark::State& state) {
    Fixture& f = fixture();
    std::string const path = f.folder + "/written.png";
    for (auto _ : state) cv::imwrite(path, f.coded);
}
BENCHMARK(BM_ImwriteConverted)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
