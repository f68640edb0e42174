// Front end of the mapping engine per stage, beside PCL on the same input:
//  - voxel filter (0.025 m) against pcl::VoxelGrid with the same leaf;
//  - neighbourhood normals (radius 0.1 m, every point) against pcl::NormalEstimation (same radius);
//  - scan-to-submap matching (correlative + Ceres) against pcl::IterativeClosestPoint on the submap's
//    occupied cell centres, both from the same 0.1 m / 3 degree offset, with the final error;
//  - the correlative search of that matching alone, and the occupied-space term's evaluations;
//  - other stages (adaptive filter, lines, insertion) alone; growth and crop of a 2000 x 2000 grid;
//  - the real-time factor of the synthetic mapping drive through the local trajectory builder.
// The summary after the runs prints the ratios ours / PCL (below 1: ours faster).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "kit/mapping_feed.h"
#include "kit/pcl_bench_peers.h"
#include "yqSpool/slam2d/ceres_scan_matcher.h"
#include "yqSpool/slam2d/extract_lines.h"
#include "yqSpool/slam2d/local_trajector_builder.h"
#include "yqSpool/slam2d/motion_filter.h"
#include "yqSpool/slam2d/normal.h"
#include "yqSpool/slam2d/occupied_space_cost_function.h"
#include "yqSpool/slam2d/probability_grid.h"
#include "yqSpool/slam2d/probability_value.h"
#include "yqSpool/slam2d/real_time_correlative_scan_matcher.h"
#include "yqSpool/slam2d/submap.h"
#include "yqSpool/slam2d/voxel_filter.h"

using namespace slam2d;

namespace {

std::map<std::string, double>& times() {
    static std::map<std::string, double> t;
    return t;
}
std::map<std::string, double>& errors() {
    static std::map<std::string, double> e;
    return e;
}

struct Fixture {
    PointCloud scan;  // one 1081-beam scan, robot frame
    Vector2d origin;
    std::shared_ptr<Submap const> submap;  // finished submap of the scans around it
    Rigid2d truth;                         // pose of `scan` in the submap frame
};

Fixture const& fixture() {
    static Fixture const f = [] {
        Fixture out;
        testkit::MappingFeed const feed =
            testkit::simulateMappingDrive(testkit::mappingLoopWorld(), {{1.263, 1.263}, {8.263, 1.263}});
        SubmapParams params;
        params.num_range_data = 20;
        ActiveSubmaps active(params);
        testkit::Pose2 const t0 = feed.scans.front().truth;
        for (size_t i = 0; i < feed.scans.size() && i < 40 * 5; i += 5) {
            auto const& s = feed.scans[i];
            testkit::Pose2 const rel = testkit::between(t0, s.truth);
            Rigid2d const pose(Vector2d(rel.x, rel.y), rel.theta);
            RangeData rd;
            rd.origin = Vector2d(s.origin.x, s.origin.y);
            for (auto const& p : s.points) rd.returns.push_back({Vector2f(float(p.x), float(p.y))});
            auto const submaps = active.InsertRangeData(TransformRangeData(rd, pose), {}, pose);
            if (submaps.front()->insertion_finished()) out.submap = submaps.front();
        }
        auto const& s = feed.scans[100];
        testkit::Pose2 const rel = testkit::between(t0, s.truth);
        out.truth = Rigid2d(Vector2d(rel.x, rel.y), rel.theta);
        out.origin = Vector2d(s.origin.x, s.origin.y);
        for (auto const& p : s.points) out.scan.push_back({Vector2f(float(p.x), float(p.y))});
        return out;
    }();
    return f;
}

// The cloud's points for PCL's side (the test kit's PCL peer builds PCL's cloud from them: float, z = 0).
std::vector<testkit::Vec2> kitPoints(PointCloud const& c) {
    std::vector<testkit::Vec2> out;
    out.reserve(c.size());
    for (auto const& p : c) out.push_back({p.position.x, p.position.y});
    return out;
}

template <typename F>
void timed(benchmark::State& state, std::string const& name, F&& f) {
    double total = 0.0;
    int64_t n = 0;
    for (auto _ : state) {
        auto const t0 = std::chrono::steady_clock::now();
        f();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ++n;
    }
    times()[name] = total / std::max<int64_t>(n, 1);
}

void BM_VoxelFilter(benchmark::State& state) {
    PointCloud const& scan = fixture().scan;
    timed(state, "voxel_ours", [&] { benchmark::DoNotOptimize(VoxelFilter(scan, 0.025)); });
}
void BM_PclVoxelGrid(benchmark::State& state) {
    testkit::PclCloud2D const cloud(kitPoints(fixture().scan));
    // pcl::VoxelGrid, leaf 0.025 x 0.025 x 1 m, set up per call.
    timed(state, "voxel_pcl",
          [&] { benchmark::DoNotOptimize(testkit::pclVoxelGridCount(cloud, 0.025f, 0.025f, 1.f)); });
}
void BM_Normals(benchmark::State& state) {
    PointCloud const& scan = fixture().scan;
    timed(state, "normals_ours", [&] { benchmark::DoNotOptimize(slam2d::GetNormals(scan, 3, 0.1, 1)); });
}
void BM_PclNormals(benchmark::State& state) {
    testkit::PclCloud2D const cloud(kitPoints(fixture().scan));
    // pcl::NormalEstimation at radius 0.1 m with PCL's own search tree, set up per call.
    timed(state, "normals_pcl",
          [&] { benchmark::DoNotOptimize(testkit::pclNormalCount(cloud, 0.1, testkit::PclNormalSearch::PclDefault)); });
}
void BM_AdaptiveFilter(benchmark::State& state) {
    PointCloud const v = VoxelFilter(fixture().scan, 0.025);
    timed(state, "adaptive",
          [&] { benchmark::DoNotOptimize(AdaptiveVoxelFilter(v, AdaptiveVoxelFilterParams())); });
}
void BM_ExtractLines(benchmark::State& state) {
    PointCloud const v = VoxelFilter(fixture().scan, 0.025);
    timed(state, "lines", [&] {
        auto const lines = ExtractLines(v, ExtractLinesParams());
        benchmark::DoNotOptimize(slam2d::GetNormals(v, lines, fixture().origin));
    });
}

Rigid2d const kOffset(Vector2d(0.1, -0.08), 3.0 * M_PI / 180.0);

void BM_ScanToSubmap(benchmark::State& state) {
    Fixture const& f = fixture();
    PointCloud const filtered = AdaptiveVoxelFilter(VoxelFilter(f.scan, 0.025), AdaptiveVoxelFilterParams());
    RealTimeCorrelativeScanMatcher const rt((RealTimeCorrelativeScanMatcherParams()));
    CeresScanMatcher const ceres((CeresScanMatcherParams()));
    Rigid2d const start = f.truth * kOffset;
    Rigid2d result;
    timed(state, "match_ours", [&] {
        Rigid2d initial;
        rt.Match(start, filtered, *f.submap->grid(), &initial);
        ScanMatchSummary summary;
        // The correlative result stands in for a good odometry prediction as the translation target.
        ceres.Match(initial.translation, initial, filtered, *f.submap->grid(), &result, &summary);
    });
    errors()["match_ours"] = (result.translation - f.truth.translation).norm();
}
// The correlative search of the scan-to-submap matching alone (its default window, the mapping one:
// +-0.15 m, +-10 degrees), from the same offset; "error_m" is the distance of its pose to the truth.
// Argument 0: on the finished submap, cropped to its known cells, so that shifts of the window reach
// past it; 1: on a copy grown by two metres around it, as the growing submap of a mapping run lies
// around the scans matched against it.
void BM_RealTimeMatch(benchmark::State& state) {
    Fixture const& f = fixture();
    PointCloud const filtered = AdaptiveVoxelFilter(VoxelFilter(f.scan, 0.025), AdaptiveVoxelFilterParams());
    RealTimeCorrelativeScanMatcher const rt((RealTimeCorrelativeScanMatcherParams()));
    ProbabilityGrid grown(static_cast<ProbabilityGrid const&>(*f.submap->grid()));
    if (state.range(0) == 1) {
        MapLimits const limits = grown.limits();
        Vector2d const low = limits.max() - Vector2d(limits.resolution() * limits.cell_limits().num_y_cells,
                                                     limits.resolution() * limits.cell_limits().num_x_cells);
        grown.GrowLimits(Vector2f(static_cast<float>(low.x - 2.0), static_cast<float>(low.y - 2.0)));
        grown.GrowLimits(Vector2f(static_cast<float>(limits.max().x + 2.0), static_cast<float>(limits.max().y + 2.0)));
    }
    Grid const& grid = state.range(0) == 1 ? static_cast<Grid const&>(grown) : *f.submap->grid();
    Rigid2d const start = f.truth * kOffset;
    Rigid2d found;
    for (auto _ : state) {
        benchmark::DoNotOptimize(rt.Match(start, filtered, grid, &found));
    }
    state.counters["error_m"] = (found.translation - f.truth.translation).norm();
}

// One evaluation of the occupied-space term with its Jacobian and one without (as a step of the
// solver asks for them) on the filtered scan at its pose in the submap: argument 0 through automatic
// differentiation of the functor, 1 the matcher's written-out form. Both give the same numbers:
// "max_difference" is the largest difference of a residual or Jacobian entry between the two forms.
void BM_OccupiedSpaceCost(benchmark::State& state) {
    Fixture const& f = fixture();
    PointCloud const filtered = AdaptiveVoxelFilter(VoxelFilter(f.scan, 0.025), AdaptiveVoxelFilterParams());
    Grid const& grid = *f.submap->grid();
    double const scaling = 1.0 / std::sqrt(static_cast<double>(filtered.size()));
    std::unique_ptr<ceres::CostFunction> const automatic(
        new ceres::AutoDiffCostFunction<OccupiedSpaceCostFunction, ceres::DYNAMIC, 3>(
            new OccupiedSpaceCostFunction(scaling, filtered, grid), static_cast<int>(filtered.size())));
    std::unique_ptr<ceres::CostFunction> const written(CreateOccupiedSpaceCostFunction(scaling, filtered, grid));
    ceres::CostFunction const& cost = state.range(0) == 0 ? *automatic : *written;
    double pose[3] = {f.truth.translation.x + 0.01, f.truth.translation.y - 0.01, f.truth.angle + 0.002};
    double const* const parameters[] = {pose};
    size_t const n = filtered.size();
    std::vector<double> residuals(n), jacobian(3 * n);
    double* jacobians[] = {jacobian.data()};
    for (auto _ : state) {
        cost.Evaluate(parameters, residuals.data(), jacobians);
        cost.Evaluate(parameters, residuals.data(), nullptr);
        benchmark::DoNotOptimize(residuals.data());
        benchmark::DoNotOptimize(jacobian.data());
    }
    // Both forms once more, with and without the Jacobian, for the figure beside the time.
    std::vector<double> values[2];
    for (int form = 0; form < 2; ++form) {
        ceres::CostFunction const& c = form == 0 ? *automatic : *written;
        std::vector<double>& v = values[form];
        v.assign(5 * n, 0.0);
        double* with_jacobian[] = {v.data() + 2 * n};
        c.Evaluate(parameters, v.data(), with_jacobian);
        c.Evaluate(parameters, v.data() + n, nullptr);
    }
    double max_difference = 0.0;
    for (size_t i = 0; i < 5 * n; ++i)
        max_difference = std::max(max_difference, std::fabs(values[0][i] - values[1][i]));
    state.counters["points"] = static_cast<double>(n);
    state.counters["max_difference"] = max_difference;
}
void BM_PclIcpOnSubmap(benchmark::State& state) {
    Fixture const& f = fixture();
    PointCloud const filtered = AdaptiveVoxelFilter(VoxelFilter(f.scan, 0.025), AdaptiveVoxelFilterParams());
    Grid const& grid = *f.submap->grid();
    auto const& pg = static_cast<ProbabilityGrid const&>(grid);
    PointCloud occupied;
    for (int y = 0; y < grid.limits().cell_limits().num_y_cells; ++y) {
        for (int x = 0; x < grid.limits().cell_limits().num_x_cells; ++x) {
            if (pg.GetProbability(CellIndex(x, y)) > 0.6f)
                occupied.push_back({grid.limits().GetCellCenter(CellIndex(x, y))});
        }
    }
    testkit::PclCloud2D const target(kitPoints(occupied));
    Rigid2d const start = f.truth * kOffset;
    testkit::PclCloud2D const source(kitPoints(TransformPointCloud(filtered, start)));
    // PCL's own ICP loop from the identity: at most 40 iterations, 0.5 m pairing, transformation
    // epsilon 1e-8 (PCL's default fitness epsilon), set up per call.
    testkit::PclIcpSettings settings;
    settings.maxIterations = 40;
    settings.maxCorrespondenceDistance = 0.5;
    settings.transformationEpsilon = 1e-8;
    testkit::Pose2 final_t;
    timed(state, "match_pcl", [&] { final_t = testkit::pclIcpAlign(source, target, settings); });
    Rigid2d const delta(Vector2d(final_t.x, final_t.y), final_t.theta);
    Rigid2d const result = delta * start;
    errors()["match_pcl"] = (result.translation - f.truth.translation).norm();
}
void BM_InsertIntoSubmap(benchmark::State& state) {
    Fixture const& f = fixture();
    RangeData rd;
    rd.origin = f.origin;
    rd.returns = VoxelFilter(f.scan, 0.025);
    rd = TransformRangeData(rd, f.truth);
    ProbabilityGridRangeDataInserter const inserter((ProbabilityGridRangeDataInserterParams()));
    ProbabilityGrid grid(MapLimits(0.05, Vector2d(20, 20), CellLimits(800, 800)), kValueToCorrespondenceCost,
                         0.55f, 0.49f);
    timed(state, "insert", [&] { inserter.Insert(rd, &grid); });
}
void BM_GrowAndCrop2000(benchmark::State& state) {
    timed(state, "grow_crop_2000", [&] {
        ProbabilityGrid grid(MapLimits(0.05, Vector2d(50, 50), CellLimits(1000, 1000)),
                             kValueToCorrespondenceCost, 0.55f, 0.49f);
        for (int i = 0; i < 2000; ++i) grid.SetProbability(CellIndex(i % 1000, (i * 7) % 1000), 0.7f);
        grid.GrowLimits(Vector2f(-1.f, -1.f));  // 2000 x 2000
        benchmark::DoNotOptimize(grid.ComputeCroppedGrid());
    });
}
void BM_RealTimeFactor(benchmark::State& state) {
    static testkit::MappingFeed const feed =
        testkit::simulateMappingDrive(testkit::mappingLoopWorld(), testkit::mappingLoopWaypoints(1));
    double const duration = (feed.scans.back().stamp_ms - feed.scans.front().stamp_ms) / 1000.0;
    timed(state, "drive", [&] {
        MotionFilter::ResetStaticsForTesting();
        LocalTrajectoryBuilder builder((LocalTrajectoryBuilderParams()));
        testkit::replayFeed(
            feed,
            [&](testkit::MappingOdometry const& o) {
                OdometryData d;
                d.time = o.stamp_ms;
                d.pose = Rigid2d(Vector2d(o.pose.x, o.pose.y), o.pose.theta);
                builder.AddOdometryData(d);
            },
            [&](testkit::MappingScan const& s, size_t) {
                TimedPointCloudData d;
                d.time = s.stamp_ms;
                d.origin = Vector2d(s.origin.x, s.origin.y);
                for (auto const& p : s.points) d.ranges.push_back({Vector2f(float(p.x), float(p.y)), 0.0});
                builder.AddRangeData(d);
            });
    });
    state.counters["real_time_factor"] = duration / times()["drive"];
    errors()["drive_seconds"] = duration;
}

BENCHMARK(BM_VoxelFilter)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PclVoxelGrid)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Normals)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PclNormals)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AdaptiveFilter)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExtractLines)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScanToSubmap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PclIcpOnSubmap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RealTimeMatch)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OccupiedSpaceCost)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InsertIntoSubmap)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GrowAndCrop2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RealTimeFactor)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    auto ratio = [](char const* a, char const* b) {
        if (times().count(a) && times().count(b) && times()[b] > 0)
            std::printf("%-28s ours / PCL time ratio: %.3f\n", a, times()[a] / times()[b]);
    };
    ratio("voxel_ours", "voxel_pcl");
    ratio("normals_ours", "normals_pcl");
    ratio("match_ours", "match_pcl");
    if (errors().count("match_ours") && errors().count("match_pcl")) {
        std::printf("scan-to-submap final translation error: ours %.4f m, PCL ICP %.4f m\n",
                    errors()["match_ours"], errors()["match_pcl"]);
    }
    if (times().count("drive")) {
        std::printf("synthetic drive: %.1f s of data in %.2f s, real-time factor %.1f\n",
                    errors()["drive_seconds"], times()["drive"],
                    errors()["drive_seconds"] / times()["drive"]);
    }
    benchmark::Shutdown();
    return 0;
}
