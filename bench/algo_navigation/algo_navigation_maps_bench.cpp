// Compact map and route grids. The summary after the runs prints the ratio of the largest-region step
// (contours, as the route grids do it) to OpenCV's connected components keeping the largest component.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <random>

#include "../interleaved_timing.h"
#include "algo/navigation/StructConvert.h"

namespace {

// Routes name their end stations by this string, so navSite must build it the same way for a
// station and for the routes that touch it.
algo::MapObject navStation(std::string const& name, double x, double y) {
    algo::MapObject o;
    o.type = 5;
    o.category = 5;
    o.name = name;
    o.x = x;
    o.y = y;
    return o;
}

algo::MapObject navRoute(std::string const& from, std::string const& to) {
    algo::MapObject o;
    o.type = 11;
    o.category = 15;
    o.fromName = from;
    o.toName = to;
    return o;
}

// A 100 m x 100 m site: a 5 x 5 lattice of stations joined along rows and columns (40 routes) and
// `points` map points seeded at random.
algo::MapperMap navSite(std::size_t points) {
    algo::MapperMap m;
    // The range is set by hand and holds both the stations, at 10 to 90 m on each axis, and the
    // random points, drawn from 0 to 100.
    m.range = algo::Range2D(0.0, 100.0, 0.0, 100.0);
    for (int r = 0; r < 5; ++r) {
        for (int c = 0; c < 5; ++c) {
            m.objects.push_back(
                navStation("S" + std::to_string(r) + "_" + std::to_string(c), 10.0 + 20.0 * c, 10.0 + 20.0 * r));
        }
    }
    for (int r = 0; r < 5; ++r) {
        for (int c = 0; c < 5; ++c) {
            std::string const me = "S" + std::to_string(r) + "_" + std::to_string(c);
            // Joining only to the next column and the next row adds each link once: 5 x 4 along
            // the rows plus 5 x 4 along the columns gives the 40 routes.
            if (c < 4) m.objects.push_back(navRoute(me, "S" + std::to_string(r) + "_" + std::to_string(c + 1)));
            if (r < 4) m.objects.push_back(navRoute(me, "S" + std::to_string(r + 1) + "_" + std::to_string(c)));
        }
    }
    // The generator is local and its seed fixed, so repeated calls with the same count give the
    // same map.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(0.0, 100.0);
    for (std::size_t i = 0; i < points; ++i) m.points.emplace_back(u(rng), u(rng));
    return m;
}

void BM_ConvertGetFeasibleMap(benchmark::State& state) {
    algo::MapperMap const m = navSite(2000);
    algo::GridMapFeasible g;
    for (auto _ : state) {
        algo::ConvertGetFeasibleMap(m, &g, 1.5, 0.3);
        benchmark::DoNotOptimize(g.cells.data());
    }
}

void BM_MapAndCloudBlocksIntoTMap(benchmark::State& state) {
    algo::MapperMap const m = navSite(200000);
    for (auto _ : state) {
        // The holder and the blocks are created inside the loop, so their construction and
        // destruction are part of the measured time. The blocks are taken from the map first, then
        // written into the same T_map that already received the map.
        algo::TMapHolder s;
        algo::LaserCloudBlocks blocks;
        algo::ConvertMapperMap2T_map(s.get(), m);
        algo::ConvertGetLaserCloudBlocksFromMapperMap(m, blocks);
        algo::ConvertlaserCloudBlocks2T_map(s.get(), blocks);
        benchmark::DoNotOptimize(s->blocks.blocks);
    }
    // 200000 is the point count passed to navSite above; change both together or the items per
    // second are wrong.
    state.SetItemsProcessed(state.iterations() * 200000);
}

// The route-grid image of the site, before its largest region is kept.
cv::Mat navRegionsImage() {
    cv::Mat image = cv::Mat::zeros(2000, 2000, CV_8UC1);
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> u(0, 1999);
    for (int i = 0; i < 40; ++i) {
        // The lines get grey levels 128 to 167, all above zero, so overlapping lines of different
        // grey still form one region for a nonzero test.
        cv::line(image, cv::Point(u(rng), u(rng)), cv::Point(u(rng), u(rng)), cv::Scalar(128 + i), 20, cv::LINE_8);
    }
    // The zero discs must come after the lines, because they cut holes and nicks into them. At
    // radius 6 a disc is narrower than a 20 pixel line.
    for (int i = 0; i < 3000; ++i) cv::circle(image, cv::Point(u(rng), u(rng)), 6, cv::Scalar(0), cv::FILLED);
    return image;
}

cv::Mat navLargestByComponents(cv::Mat const& image) {
    cv::Mat labels, stats, centroids;
    // The comparison turns all grey levels into one mask, so labels follow connectivity and not
    // brightness. Label 0 is the background.
    int const n = cv::connectedComponentsWithStats(image != 0, labels, stats, centroids, 8, CV_32S);
    int best = 0;
    // Starting at 1 skips the background, and best == 0 means no region yet. With areas 500, 900
    // and 900 for labels 1 to 3, label 2 wins, since a tie keeps the earlier one.
    for (int i = 1; i < n; ++i) {
        if (best == 0 || stats.at<int>(i, cv::CC_STAT_AREA) > stats.at<int>(best, cv::CC_STAT_AREA)) best = i;
    }
    cv::Mat out = cv::Mat::zeros(image.size(), image.type());
    // The masked copy keeps the original grey levels of the winning region. An image without
    // regions returns all zeros.
    if (best > 0) image.copyTo(out, labels == best);
    return out;
}

void BM_LargestRegion_Contours(benchmark::State& state) {
    cv::Mat const image = navRegionsImage();
    for (auto _ : state) benchmark::DoNotOptimize(algo::ConvertFindContours(image).data);
}

void BM_LargestRegion_ConnectedComponents(benchmark::State& state) {
    cv::Mat const image = navRegionsImage();
    for (auto _ : state) benchmark::DoNotOptimize(navLargestByComponents(image).data);
}

BENCHMARK(BM_ConvertGetFeasibleMap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapAndCloudBlocksIntoTMap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargestRegion_Contours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargestRegion_ConnectedComponents)->Unit(benchmark::kMillisecond);

void navPrintSummary() {
    cv::Mat const image = navRegionsImage();
    cv::Mat const a = algo::ConvertFindContours(image);
    cv::Mat const b = navLargestByComponents(image);
    // Both steps work on the same image, and t follows the order of the two lambdas, in
    // nanoseconds. A ratio above 1 means the contour step is the slower one.
    auto const t = benchkit::interleavedMedianNs(
        {[&] { algo::ConvertFindContours(image); }, [&] { navLargestByComponents(image); }}, 15);
    std::printf(
        "\nLargest region on a 2000 x 2000 route image (median of 15 interleaved rounds):\n"
        "  contours %.2f ms, connected components %.2f ms, ratio contours / components %.2f\n"
        "  kept pixels: contours %d, components %d\n",
        t[0] / 1e6, t[1] / 1e6, t[0] / t[1], cv::countNonZero(a), cv::countNonZero(b));
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // This runs whatever benchmark filter was given, since it does its own timing.
    navPrintSummary();
    return 0;
}
