// The navigation library's map builders on site-sized inputs, with ratios printed after the runs:
//  - computeDistMap of a 40 x 40 m site (walls, rooms, pillars sampled every 0.05 m, 2 cm jitter) at 0.05 m, beside
//    cv::distanceTransform (L2, precise mask) of the points rasterised into the same cells; the largest
//    difference between the two is printed (within one cell diagonal, the rasterisation's error);
//  - TravelMap::updateObsPoints with a 720-point scan on a 20 x 20 m grid, beside cv::dilate of the
//    obstacle raster by the same 5-cell disk over the whole grid; whether both block the same cells;
//  - pathFreeCheck of a 50 m path of ten segments on a 60 x 60 m grid, beside cv::LineIterator over the
//    same cells (8-connected); whether both visit as many cells.

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

#include "../interleaved_timing.h"
#include "loc/grid_map.h"
#include "loc/slam/ray_tracing.h"
#include "nav/map_convert.h"
#include "nav/path_check.h"
#include "nav/travel_map.h"

namespace {

using yqind_libs::GridMapFeasible;
using yqind_libs::point;
using yqind_libs::PointList;

constexpr double kBenchRes = 0.05;

// Points every 0.05 m along a wall, each moved by up to 2 cm (seeded), so that they fall off the cell
// centres as scanned map points do.
void wallPoints(PointList& out, std::mt19937& rng, double x0, double y0, double x1, double y1) {
    std::uniform_real_distribution<double> jitter(-0.02, 0.02);
    int const n = static_cast<int>(std::ceil(std::hypot(x1 - x0, y1 - y0) / kBenchRes));
    for (int i = 0; i <= n; ++i)
        out.emplace_back(x0 + (x1 - x0) * i / n + jitter(rng), y0 + (y1 - y0) * i / n + jitter(rng));
}

// A 40 x 40 m hall with inner walls, rooms and a grid of square pillars.
PointList sitePoints() {
    PointList p;
    std::mt19937 rng(11);
    auto sampleWall = [&](double x0, double y0, double x1, double y1) { wallPoints(p, rng, x0, y0, x1, y1); };
    sampleWall(0, 0, 40, 0);
    sampleWall(40, 0, 40, 40);
    sampleWall(40, 40, 0, 40);
    sampleWall(0, 40, 0, 0);
    sampleWall(10, 0, 10, 15);
    sampleWall(25, 40, 25, 28);
    sampleWall(25, 28, 33, 28);
    sampleWall(0, 25, 12, 25);
    for (double x = 15; x < 38; x += 6)
        for (double y = 5; y < 22; y += 6) {
            sampleWall(x, y, x + 0.5, y);
            sampleWall(x + 0.5, y, x + 0.5, y + 0.5);
            sampleWall(x + 0.5, y + 0.5, x, y + 0.5);
            sampleWall(x, y + 0.5, x, y);
        }
    return p;
}

// Points as zero pixels in a 255 image of the distance map's geometry.
cv::Mat rasterOf(PointList const& points, yqind_libs::Range2D const& r) {
    int const w = static_cast<int>(std::lround((r.xmax - r.xmin) / kBenchRes)) + 1;
    int const h = static_cast<int>(std::lround((r.ymax - r.ymin) / kBenchRes)) + 1;
    cv::Mat img(h, w, CV_8UC1, cv::Scalar(255));
    for (auto const& p : points) {
        int const c = static_cast<int>(std::lround((p.x - r.xmin) / kBenchRes));
        int const rr = static_cast<int>(std::lround((p.y - r.ymin) / kBenchRes));
        if (c >= 0 && c < w && rr >= 0 && rr < h) img.at<uint8_t>(rr, c) = 0;
    }
    return img;
}

cv::Mat cvDistance(PointList const& points, yqind_libs::Range2D const& r) {
    cv::Mat dist;
    cv::distanceTransform(rasterOf(points, r), dist, cv::DIST_L2, cv::DIST_MASK_PRECISE, CV_32F);
    return dist;
}

// A 720-beam scan over 360 degrees in a 20 x 20 m room, robot at its centre, obstacles at 1 to 6 m.
PointList roomScan720() {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> range(1.0, 6.0);
    PointList out;
    for (int i = 0; i < 720; ++i) {
        double const a = -M_PI + 2 * M_PI * i / 720;
        double const d = range(rng);
        out.emplace_back(d * std::cos(a), d * std::sin(a));
    }
    return out;
}

GridMapFeasible openGrid(int side) {
    GridMapFeasible g;
    g.width = g.height = side;
    g.resolution = kBenchRes;
    g.cells.assign(static_cast<size_t>(side) * side, 255);
    return g;
}

// The obstacle raster of what updateObsPoints keeps (points within 4 m, on the grid), dilated by the
// disk of radius 5 cells.
cv::Mat cvDilated(PointList const& scan, yqind_libs::RobotState const& s, cv::Mat const& kernel, int side) {
    cv::Mat img = cv::Mat::zeros(side, side, CV_8UC1);
    double const c = std::cos(s.theta), sn = std::sin(s.theta);
    for (auto const& p : scan) {
        if (!(std::hypot(p.x, p.y) < 4.0)) continue;
        double const x = p.x * c - p.y * sn + s.x, y = p.x * sn + p.y * c + s.y;
        int const col = static_cast<int>(std::lround(x / kBenchRes)),
                  row = static_cast<int>(std::lround(y / kBenchRes));
        if (col >= 0 && col < side && row >= 0 && row < side) img.at<uint8_t>(row, col) = 255;
    }
    cv::Mat out;
    cv::dilate(img, out, kernel);
    return out;
}

cv::Mat diskKernel(int radius) {
    cv::Mat k = cv::Mat::zeros(2 * radius + 1, 2 * radius + 1, CV_8UC1);
    for (int r = -radius; r <= radius; ++r)
        for (int c = -radius; c <= radius; ++c)
            if (r * r + c * c <= radius * radius) k.at<uint8_t>(r + radius, c + radius) = 1;
    return k;
}

yqind_libs::RobotPath fiftyMetrePath() {
    yqind_libs::RobotPath path;
    double x = 5, y = 5;
    path.emplace_back(x, y, 0.0);
    for (int i = 0; i < 10; ++i) {
        double const a = (i % 2 == 0) ? 0.3 : 1.2;
        x += 5 * std::cos(a);
        y += 5 * std::sin(a);
        path.emplace_back(x, y, 0.0);
    }
    return path;
}

// The same cells walked with OpenCV's line iterator; returns the number of cells visited, or -1 at a
// blocked one.
long cvLineWalk(cv::Mat const& grid, yqind_libs::RobotPath const& path) {
    long visited = 0;
    for (size_t i = 1; i < path.size(); ++i) {
        cv::Point const a(static_cast<int>(std::lround(path[i - 1].x / kBenchRes)),
                          static_cast<int>(std::lround(path[i - 1].y / kBenchRes)));
        cv::Point const b(static_cast<int>(std::lround(path[i].x / kBenchRes)),
                          static_cast<int>(std::lround(path[i].y / kBenchRes)));
        cv::LineIterator it(grid, a, b, 8);
        for (int k = 0; k < it.count; ++k, ++it) {
            if (**it == 0) return -1;
            ++visited;
        }
    }
    return visited;
}

long rayTraceCells(yqind_libs::RobotPath const& path) {
    long n = 0;
    for (size_t i = 1; i < path.size(); ++i)
        n +=
            static_cast<long>(yqind_libs::rayTrace(point<int>(static_cast<int>(std::lround(path[i - 1].x / kBenchRes)),
                                                              static_cast<int>(std::lround(path[i - 1].y / kBenchRes))),
                                                   point<int>(static_cast<int>(std::lround(path[i].x / kBenchRes)),
                                                              static_cast<int>(std::lround(path[i].y / kBenchRes))))
                                  .size());
    return n;
}

void BM_ComputeDistMap40m(benchmark::State& state) {
    PointList const pts = sitePoints();
    yqind_libs::Range2D const r(0, 40, 0, 40);
    for (auto _ : state) benchmark::DoNotOptimize(yqind_libs::computeDistMap(pts, r, kBenchRes).width);
}

void BM_CvDistanceTransform40m(benchmark::State& state) {
    PointList const pts = sitePoints();
    yqind_libs::Range2D const r(0, 40, 0, 40);
    for (auto _ : state) benchmark::DoNotOptimize(cvDistance(pts, r).rows);
}

void BM_UpdateObsPoints720(benchmark::State& state) {
    yqind_libs::TravelMap map;
    map.loadFeasibleMap(openGrid(400));
    PointList const scan = roomScan720();
    yqind_libs::RobotState const s(10, 10, 0.2);
    for (auto _ : state) map.updateObsPoints(scan, s, false);
}

void BM_CvDilate720(benchmark::State& state) {
    PointList const scan = roomScan720();
    yqind_libs::RobotState const s(10, 10, 0.2);
    cv::Mat const kernel = diskKernel(5);
    for (auto _ : state) benchmark::DoNotOptimize(cvDilated(scan, s, kernel, 400).rows);
}

void BM_PathFreeCheck50m(benchmark::State& state) {
    GridMapFeasible const grid = openGrid(1200);
    auto const path = fiftyMetrePath();
    PointList obs;
    for (auto _ : state) benchmark::DoNotOptimize(yqind_libs::pathFreeCheck(path, &grid, 0.0, obs));
}

void BM_CvLineIterator50m(benchmark::State& state) {
    GridMapFeasible grid = openGrid(1200);
    cv::Mat const view(grid.height, grid.width, CV_8UC1, grid.cells.data());
    auto const path = fiftyMetrePath();
    for (auto _ : state) benchmark::DoNotOptimize(cvLineWalk(view, path));
}

BENCHMARK(BM_ComputeDistMap40m)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CvDistanceTransform40m)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateObsPoints720)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CvDilate720)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PathFreeCheck50m)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CvLineIterator50m)->Unit(benchmark::kMicrosecond);

std::vector<double> medianMs(std::vector<std::function<void()>> const& fs, int runs) {
    std::vector<double> t = benchkit::interleavedMedianNs(fs, runs);
    for (double& v : t) v /= 1.0e6;
    return t;
}

void printSummary() {
    std::printf("\nRatios (ours / OpenCV; below 1: ours faster), medians of interleaved runs:\n");
    PointList const pts = sitePoints();
    yqind_libs::Range2D const r(0, 40, 0, 40);
    yqind_libs::GridMap const ours = yqind_libs::computeDistMap(pts, r, kBenchRes);
    cv::Mat const theirs = cvDistance(pts, r);
    double worst = 0.0;
    for (int i = 0; i < ours.height; ++i)
        for (int j = 0; j < ours.width; ++j)
            worst = std::max(worst, std::fabs(ours.cells[i][j] - theirs.at<float>(i, j) * kBenchRes));
    auto const d = medianMs({[&] { benchmark::DoNotOptimize(yqind_libs::computeDistMap(pts, r, kBenchRes).width); },
                             [&] { benchmark::DoNotOptimize(cvDistance(pts, r).rows); }},
                            5);
    std::printf(
        "  computeDistMap, 40 x 40 m at 0.05 m (%zu points, %d x %d cells): %.1f ms, %.2f x "
        "distanceTransform; largest difference %.4f m (one cell diagonal %.4f m)\n",
        pts.size(), ours.width, ours.height, d[0], d[0] / d[1], worst, kBenchRes * std::sqrt(2.0));

    PointList const scan = roomScan720();
    yqind_libs::RobotState const s(10, 10, 0.2);
    cv::Mat const kernel = diskKernel(5);
    yqind_libs::TravelMap map;
    map.loadFeasibleMap(openGrid(400));
    map.updateObsPoints(scan, s, false);
    cv::Mat const dilated = cvDilated(scan, s, kernel, 400);
    long differ = 0, blocked = 0;
    GridMapFeasible const& g = *map.getFeasibleMapPtr();
    for (int row = 0; row < 400; ++row)
        for (int col = 0; col < 400; ++col) {
            bool const a = g.cells[static_cast<size_t>(col) + static_cast<size_t>(row) * 400] == 0;
            bool const b = dilated.at<uint8_t>(row, col) != 0;
            blocked += a;
            differ += a != b;
        }
    auto const u = medianMs({[&] { map.updateObsPoints(scan, s, false); },
                             [&] { benchmark::DoNotOptimize(cvDilated(scan, s, kernel, 400).rows); }},
                            101);
    std::printf(
        "  updateObsPoints, 720-point scan, 20 x 20 m: %.3f ms, %.2f x dilate of the whole grid; "
        "%ld cells blocked, %ld differ\n",
        u[0], u[0] / u[1], blocked, differ);

    GridMapFeasible grid = openGrid(1200);
    cv::Mat const view(grid.height, grid.width, CV_8UC1, grid.cells.data());
    auto const path = fiftyMetrePath();
    PointList obs;
    auto const p = medianMs({[&] { benchmark::DoNotOptimize(yqind_libs::pathFreeCheck(path, &grid, 0.0, obs)); },
                             [&] { benchmark::DoNotOptimize(cvLineWalk(view, path)); }},
                            201);
    std::printf("  pathFreeCheck, 50 m path: %.3f ms, %.2f x LineIterator; cells %ld vs %ld\n", p[0], p[0] / p[1],
                rayTraceCells(path), cvLineWalk(view, path));
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printSummary();
    return 0;
}
