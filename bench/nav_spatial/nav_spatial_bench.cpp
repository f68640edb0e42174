// The navigation library's spatial core on one scan, with ratios printed after the runs:
//  - PointSearcher: build over a scan of 1,000 or 4,000 points plus one 1-nearest query per point,
//    beside the foundation's k-d tree doing the same job on an array built once (what the searcher
//    adds: de-duplication, its own float table, result conversion). The tree itself against FLANN and
//    PCL is measured in bench/algo_matching;
//  - uniformDownsample of a 720-point scan at 0.05 m beside pcl::VoxelGrid (z = 0, same leaf);
//  - normalEstimation with the squared bound 0.1 beside pcl::NormalEstimation with radius sqrt(0.1)
//    (PCL computes curvature too and works in 3-D);
//  - scanVariaty per frame (threshold 10), which the driver module asks of every lidar frame.

#include <benchmark/benchmark.h>
#if YQ_BENCH_OPENMP
#include <omp.h>
#endif
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

#include "../interleaved_timing.h"
#include "algo/foundation/kdtree.h"
#include "kit/pcl_bench_peers.h"
#include "loc/kdtree/kdtree_array.h"
#include "loc/slam/coarse_match.h"
#include "loc/slam/normal_estimation.h"
#include "loc/slam/points_filter.h"

namespace {

using yqind_libs::PointList;

// A room-like scan: n beams over 270 degrees at walls 2 to 6 m away, 1 cm range noise, seeded.
PointList roomScan(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 0.01);
    PointList out;
    out.reserve(static_cast<size_t>(n));
    double const hx = 6.0, hy = 4.0, ox = -1.5, oy = 0.7;  // box walls around an off-centre sensor
    for (int i = 0; i < n; ++i) {
        double const a = -3 * M_PI / 4 + 1.5 * M_PI * i / n;
        double const c = std::cos(a), s = std::sin(a);
        double t = 1e9;
        if (c > 1e-9) t = std::min(t, (hx - ox) / c);
        if (c < -1e-9) t = std::min(t, (-hx - ox) / c);
        if (s > 1e-9) t = std::min(t, (hy - oy) / s);
        if (s < -1e-9) t = std::min(t, (-hy - oy) / s);
        t += noise(rng);
        out.emplace_back(t * c, t * s);
    }
    return out;
}

// The scan as PCL's cloud (float, z = 0), in the test kit's PCL peer.
std::vector<testkit::Vec2> kitPoints(PointList const& pts) {
    std::vector<testkit::Vec2> out;
    out.reserve(pts.size());
    for (auto const& p : pts) out.push_back({p.x, p.y});
    return out;
}

long searcherJob(PointList const& cloud, PointList const& queries) {
    yqind_libs::PointSearcher searcher(cloud);
    long sum = 0;
    for (auto const& q : queries) sum += searcher.KSearchIdx(q, 1)[0].index;
    return sum;
}

long coreTreeJob(boost::multi_array<float, 2>& array, PointList const& queries) {
    algo::KDTree tree(array, true, -1);
    algo::KDTreeResultVector r;
    std::vector<float> query(2);
    long sum = 0;
    for (auto const& q : queries) {
        query[0] = static_cast<float>(q.x);
        query[1] = static_cast<float>(q.y);
        tree.n_nearest(query, 1, r);
        sum += r[0].index;
    }
    return sum;
}

boost::multi_array<float, 2> coreArray(PointList const& cloud) {
    boost::multi_array<float, 2> array(boost::extents[cloud.size()][2]);
    for (size_t i = 0; i < cloud.size(); ++i) {
        array[i][0] = static_cast<float>(cloud[i].x);
        array[i][1] = static_cast<float>(cloud[i].y);
    }
    return array;
}

// pcl::VoxelGrid with a 0.05 m leaf, set up per call.
size_t voxelPcl(testkit::PclCloud2D const& cloud) { return testkit::pclVoxelGridCount(cloud, 0.05f, 0.05f, 0.05f); }

// pcl::NormalEstimation at radius sqrt(0.1) over a fresh sorted k-d tree, view point at the origin, set
// up per call.
size_t normalsPcl(testkit::PclCloud2D const& cloud) {
    return testkit::pclNormalCount(cloud, std::sqrt(0.1), testkit::PclNormalSearch::SortedTreeViewAtOrigin);
}

void BM_PointSearcher_BuildAndQueryEach(benchmark::State& state) {
    int const n = static_cast<int>(state.range(0));
    PointList const cloud = roomScan(n, 1), queries = roomScan(n, 2);
    for (auto _ : state) benchmark::DoNotOptimize(searcherJob(cloud, queries));
}

void BM_CoreTree_BuildAndQueryEach(benchmark::State& state) {
    int const n = static_cast<int>(state.range(0));
    PointList const cloud = roomScan(n, 1), queries = roomScan(n, 2);
    auto array = coreArray(cloud);
    for (auto _ : state) benchmark::DoNotOptimize(coreTreeJob(array, queries));
}

void BM_UniformDownsample720(benchmark::State& state) {
    PointList const scan = roomScan(720, 3);
    for (auto _ : state) benchmark::DoNotOptimize(yqind_libs::uniformDownsample(scan, 0.05).size());
}

void BM_PclVoxelGrid720(benchmark::State& state) {
    testkit::PclCloud2D const cloud(kitPoints(roomScan(720, 3)));
    for (auto _ : state) benchmark::DoNotOptimize(voxelPcl(cloud));
}

void BM_NormalEstimation720(benchmark::State& state) {
    PointList const scan = roomScan(720, 3);
    PointList normals;
    for (auto _ : state) {
        yqind_libs::normalEstimation(scan, normals, 0, 0.1);
        benchmark::DoNotOptimize(normals.data());
    }
}

void BM_PclNormalEstimation720(benchmark::State& state) {
    testkit::PclCloud2D const cloud(kitPoints(roomScan(720, 3)));
    for (auto _ : state) benchmark::DoNotOptimize(normalsPcl(cloud));
}

void BM_ScanVariaty720(benchmark::State& state) {
    PointList const scan = roomScan(720, 3);
    double mean = 0;
    for (auto _ : state) benchmark::DoNotOptimize(yqind_libs::scanVariaty(scan, mean, 10));
}

BENCHMARK(BM_PointSearcher_BuildAndQueryEach)->Arg(1000)->Arg(4000);
BENCHMARK(BM_CoreTree_BuildAndQueryEach)->Arg(1000)->Arg(4000);
BENCHMARK(BM_UniformDownsample720);
BENCHMARK(BM_PclVoxelGrid720);
BENCHMARK(BM_NormalEstimation720);
BENCHMARK(BM_PclNormalEstimation720);
BENCHMARK(BM_ScanVariaty720);

// Median milliseconds per call of each function, interleaved run by run.
std::vector<double> interleavedMedianMs(std::vector<std::function<void()>> const& fs, int runs) {
    std::vector<double> t = benchkit::interleavedMedianNs(fs, runs);
    for (double& v : t) v /= 1.0e6;
    return t;
}

void printSummary() {
    std::printf("\nRatios (ours / peer; below 1: ours faster), medians of interleaved runs:\n");
    for (int n : {1000, 4000}) {
        PointList const cloud = roomScan(n, 1), queries = roomScan(n, 2);
        auto array = coreArray(cloud);
        auto const t = interleavedMedianMs({[&] { benchmark::DoNotOptimize(searcherJob(cloud, queries)); },
                                            [&] { benchmark::DoNotOptimize(coreTreeJob(array, queries)); }},
                                           31);
        std::printf("  PointSearcher build + 1-nearest per point, %d points: %.3f ms, %.2f x the foundation's tree\n",
                    n, t[0], t[0] / t[1]);
    }
    PointList const scan = roomScan(720, 3);
    testkit::PclCloud2D const cloud(kitPoints(scan));
    auto const d =
        interleavedMedianMs({[&] { benchmark::DoNotOptimize(yqind_libs::uniformDownsample(scan, 0.05).size()); },
                             [&] { benchmark::DoNotOptimize(voxelPcl(cloud)); }},
                            51);
    std::printf("  uniformDownsample, 720 points, 0.05 m: %.3f ms, %.2f x PCL VoxelGrid (%zu vs %zu points)\n", d[0],
                d[0] / d[1], yqind_libs::uniformDownsample(scan, 0.05).size(), voxelPcl(cloud));
    PointList normals;
    auto const ne = interleavedMedianMs({[&] { yqind_libs::normalEstimation(scan, normals, 0, 0.1); },
                                         [&] { benchmark::DoNotOptimize(normalsPcl(cloud)); }},
                                        21);
    std::printf("  normalEstimation, 720 points, radius 0.316 m: %.3f ms, %.2f x PCL NormalEstimation\n", ne[0],
                ne[0] / ne[1]);
    double mean = 0;
    auto const sv =
        interleavedMedianMs({[&] { benchmark::DoNotOptimize(yqind_libs::scanVariaty(scan, mean, 10)); }}, 21);
    std::printf("  scanVariaty, 720 points: %.3f ms per frame\n", sv[0]);
}

}  // namespace

int main(int argc, char** argv) {
#if YQ_BENCH_OPENMP
    omp_set_num_threads(1);
#endif
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printSummary();
    return 0;
}
