// Navigation hot paths: DoBezierPlanRCS over 3 m at a 0.02 m step through the ratio search; the
// isolated-point filter on one 1,081-point scan, and its k-nearest queries beside FLANN answering the
// same queries (compare BM_NavKnn_Ours with BM_NavKnn_Flann); deleteNoisePoint2 per scan, with its share
// of the 100 ms scan period as a counter.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <sstream>
#include <vector>

#include "algo/foundation/kdtree.h"
#include "algo/navigation/bezier_plan.h"
#include "algo/navigation/nav_utils.h"
#include "kit/sim_lidar.h"
#include "kit/sim_world.h"

#if defined(YQ_NAV_HAVE_FLANN)
#include <flann/flann.hpp>
#endif

namespace {

constexpr double kNavBenchStep = 4.71238898 / 1080;  // 270 degrees over 1,080 intervals
constexpr int kNavBenchNeighbours = 4;

// One 1,081-beam scan of the test site, robot frame.
algo::PointList const& benchScan() {
    static algo::PointList const scan = [] {
        testkit::World const world = testkit::World::testSite();
        testkit::LidarConfig config;
        config.mount = {0.3, 0.0, 0.0};
        testkit::SimLidar lidar(world, config);
        return testkit::toPoints<algo::point<double>>(lidar.scan({6.0, 4.0, 0.3}).points_robot);
    }();
    return scan;
}

// The planner prints its control points; keep them out of the benchmark's output.
struct QuietCout {
    QuietCout() : old(std::cout.rdbuf(sink.rdbuf())) {}
    ~QuietCout() { std::cout.rdbuf(old); }
    std::ostringstream sink;
    std::streambuf* old;
};

void BM_NavBezierRatioSearch(benchmark::State& state) {
    QuietCout quiet;
    algo::bezier_plan::Pose const start(0.0, 0.0, 0.0);
    algo::bezier_plan::Pose const end(2.8, 1.08, 2.5);  // 3 m away, no fixed shape applies
    algo::bezier_plan::PoseList ctrl(6);
    if (algo::bezier_plan::FixedModePlan(start, end, ctrl)) state.SkipWithError("a fixed shape applies");
    algo::bezier_plan::Path path;
    for (auto _ : state) {
        benchmark::DoNotOptimize(algo::bezier_plan::DoBezierPlanRCS(start, end, path, 0.02));
        quiet.sink.str("");
    }
    state.counters["tracks"] = static_cast<double>(path.size());
}

void BM_NavIsolatedFilter(benchmark::State& state) {
    algo::PointList const& scan = benchScan();
    for (auto _ : state) {
        benchmark::DoNotOptimize(algo::isolatedPointsFilter(scan, kNavBenchStep, 2.5, kNavBenchNeighbours).size());
    }
    state.counters["points"] = static_cast<double>(scan.size());
}

// The filter's queries alone: one k-nearest search per scan point on a tree over the scan.
void BM_NavKnn_Ours(benchmark::State& state) {
    algo::PointList const& scan = benchScan();
    algo::Point2DSearcher<algo::point<double>> searcher;
    searcher.buildTree(scan);
    algo::KDTreeResultVector found;
    for (auto _ : state) {
        for (auto const& p : scan) {
            found.clear();
            searcher.nearest(p, kNavBenchNeighbours, found);
            benchmark::DoNotOptimize(found.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(scan.size()));
}

#if defined(YQ_NAV_HAVE_FLANN)
void BM_NavKnn_Flann(benchmark::State& state) {
    algo::PointList const& scan = benchScan();
    std::vector<float> data;
    for (auto const& p : scan) {
        data.push_back(static_cast<float>(p.x));
        data.push_back(static_cast<float>(p.y));
    }
    flann::Matrix<float> matrix(data.data(), scan.size(), 2);
    flann::Index<flann::L2_Simple<float>> index(matrix, flann::KDTreeSingleIndexParams(13));
    index.buildIndex();
    std::vector<int> idx(kNavBenchNeighbours);
    std::vector<float> dist(kNavBenchNeighbours);
    float query[2];
    flann::Matrix<float> qm(query, 1, 2);
    flann::Matrix<int> im(idx.data(), 1, kNavBenchNeighbours);
    flann::Matrix<float> dm(dist.data(), 1, kNavBenchNeighbours);
    flann::SearchParams params(-1, 0.0f, false);

    // Same answers first: the largest of the k squared distances agrees with our tree for every point.
    algo::Point2DSearcher<algo::point<double>> searcher;
    searcher.buildTree(scan);
    algo::KDTreeResultVector found;
    for (auto const& p : scan) {
        query[0] = static_cast<float>(p.x);
        query[1] = static_cast<float>(p.y);
        index.knnSearch(qm, im, dm, kNavBenchNeighbours, params);
        found.clear();
        searcher.nearest(p, kNavBenchNeighbours, found);
        float ours = 0.0f;
        for (auto const& r : found) ours = std::max(ours, r.squared_distance);
        float theirs = 0.0f;
        for (float d : dist) theirs = std::max(theirs, d);
        if (std::fabs(ours - theirs) > 1e-6f) {
            state.SkipWithError("FLANN and our tree disagree on a k-nearest query");
            return;
        }
    }

    for (auto _ : state) {
        for (auto const& p : scan) {
            query[0] = static_cast<float>(p.x);
            query[1] = static_cast<float>(p.y);
            index.knnSearch(qm, im, dm, kNavBenchNeighbours, params);
            benchmark::DoNotOptimize(idx.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(scan.size()));
}
BENCHMARK(BM_NavKnn_Flann);
#endif

void BM_NavNoiseFilter2(benchmark::State& state) {
    algo::PointList const& scan = benchScan();
    algo::RobotShapeRect shape;
    shape.front = 0.6;
    shape.back = 0.4;
    shape.left = 0.35;
    shape.right = 0.35;
    algo::orientedpoint<double, double> const lidar(0.3, 0.0, 0.0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            algo::deleteNoisePoint2(scan, shape, lidar, kNavBenchStep, 170.0 * M_PI / 180.0, 2.5, 4, 3.0).size());
    }
    // Share of the 100 ms scan period one call takes (seconds per call over 0.1 s).
    state.counters["share_of_period"] = benchmark::Counter(static_cast<double>(state.iterations()) * 0.1,
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_NavBezierRatioSearch)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NavIsolatedFilter)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NavKnn_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NavNoiseFilter2)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
