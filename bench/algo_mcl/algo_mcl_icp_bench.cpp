// The laser odometry's per-step ICP (point-to-line, IcpLoc) side by side with PCL's point-to-point
// IterativeClosestPoint on the same pairs of consecutive frames of the test site: time per match and
// the final error against the true motion. Both start from the odometry motion with 3 cm and 1 degree
// of error, and every timed run goes over all the pairs, so both sides are timed on the same pairs.
// Ours is timed with the preparation of the current frame (segments, 5 cm thinning and the normals it
// needs) and the tree over the reference; PCL gets the same prepared points for free.
// The fair comparison gives PCL its 2-D estimator and our rules: at most 12 iterations, stop when the
// step (largest of the rotation change's Frobenius norm and the translation change) is at most 1e-4
// or when the pose comes within 1 mm and 1 mrad of one of the last 6. PCL pairs points within 0.3 m
// (point-to-point has no line gate). PCL's own loop (30 iterations, its own stop rule) is kept,
// labelled as such. After the Google Benchmark runs, both are measured in turn (median of 9 rounds)
// and the ratio printed. PCL's target tree is built once per pair and reused over its align calls.
#include <benchmark/benchmark.h>
#if YQ_BENCH_OPENMP
#include <omp.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>

#include "algo/localization/icp_loc.h"
#include "algo/localization/utils_multi_laser.h"
#include "algo/localization/utils_slam.h"
#include "kit/pcl_bench_peers.h"
#include "kit/sim_lidar.h"
#include "kit/sim_odometry.h"
#include "kit/sim_world.h"

using namespace sdk::algo;
using Pose = orientedpoint<double, double>;

namespace {

struct Pair {
    MergeScan ref, cur;
    std::shared_ptr<MultiLaserItem> cur_raw;  // what the preparation of the current frame starts from
    Pose truth;                               // cur in the frame of ref
    Pose guess;
    // The prepared points and the start in the test kit's types, for PCL's side (made with the pair).
    std::vector<testkit::Vec2> ref_xy, cur_xy;
    testkit::Pose2 guess_xy;
};

std::vector<testkit::Vec2> kitPoints(std::vector<point<double>> const& pts) {
    std::vector<testkit::Vec2> out;
    out.reserve(pts.size());
    for (auto const& p : pts) out.push_back({p.x, p.y});
    return out;
}

std::vector<Pair> const& pairs() {
    static std::vector<Pair> const all = [] {
        testkit::World const world = testkit::World::testSite();
        auto const truth = testkit::driveThrough({{2, 2}, {20, 2}, {20, 7}, {13, 7}}, 0.15, 0.1);
        testkit::LidarConfig cfg;
        testkit::SimLidar lidar(world, cfg);
        LaserPreProcess pre{common::CommonLogFunctions{}};
        std::vector<MergeScan> frames;
        std::vector<std::shared_ptr<MultiLaserItem>> raws;
        for (auto const& t : truth) {
            auto set = std::make_shared<MultiLaserItem>();
            set->lasers.push_back(testkit::toLaserItem<LaserItem>(lidar.scan(t), 1));
            bool ok = false;
            frames.push_back(ProcessMultiLaser(&pre, ok, set, Pose(), RobotState(), false).merge_scan);
            raws.push_back(set);
        }
        std::vector<Pair> out;
        for (size_t i = 1; i < truth.size(); ++i) {
            testkit::Pose2 const d = testkit::between(truth[i - 1], truth[i]);
            Pair p;
            p.ref = frames[i - 1];
            p.cur = frames[i];
            p.cur_raw = raws[i];
            p.truth = Pose(d.x, d.y, d.theta);
            p.guess = Pose(d.x + 0.03, d.y - 0.02, d.theta + 0.017);
            p.ref_xy = kitPoints(p.ref.icp_points);
            p.cur_xy = kitPoints(p.cur.icp_points);
            p.guess_xy = testkit::Pose2{p.guess.x, p.guess.y, p.guess.theta};
            out.push_back(std::move(p));
        }
        return out;
    }();
    return all;
}

Pose fromKit(testkit::Pose2 const& p) { return Pose(p.x, p.y, p.theta); }

// One laser-odometry step: prepare the current frame (normals included), build the tree over the
// reference, match.
Pose ours(Pair const& p, LaserPreProcess& pre) {
    bool ok = false;
    MergeScan const cur = ProcessMultiLaser(&pre, ok, p.cur_raw, Pose(), RobotState(), false).merge_scan;
    boost::multi_array<float, 2> array;
    std::unique_ptr<KDTree> tree(buildKDTree(p.ref.icp_points, &array));
    IcpLoc icp(p.ref.icp_points, p.ref.icp_normals, tree.get(), cur.icp_points, cur.icp_normals, p.guess,
               0.05, 4.0, 0.94);
    icp.Fit();
    return icp.pose_;
}

// PCL with its 2-D estimator under our iteration cap and stop rule, one align call per iteration (test
// kit: pclIcpOdometryRules; the clouds and the target tree are built per pair, in the call).
Pose pclSameRules(Pair const& p) { return fromKit(testkit::pclIcpOdometryRules(p.ref_xy, p.cur_xy, p.guess_xy)); }

// PCL's own loop: 30 iterations, pairing within 0.3 m, its default stop rule (not the same work as
// ours); the clouds are built in the call.
Pose pclOwnLoop(Pair const& p) {
    testkit::PclIcpSettings settings;
    settings.maxIterations = 30;
    settings.maxCorrespondenceDistance = 0.3;
    settings.transformationEpsilon = -1.0;  // PCL's default
    return fromKit(testkit::pclIcpOnPoints(p.ref_xy, p.cur_xy, settings, p.guess_xy));
}

struct Errors {
    double mean = 0, median = 0, max = 0, theta_median = 0;
};

Errors errorsOf(std::function<Pose(Pair const&)> const& match) {
    std::vector<double> xy, th;
    for (auto const& p : pairs()) {
        Pose const r = match(p);
        xy.push_back(std::hypot(r.x - p.truth.x, r.y - p.truth.y));
        double const d = r.theta - p.truth.theta;
        th.push_back(std::fabs(std::atan2(std::sin(d), std::cos(d))));
    }
    Errors e;
    for (double v : xy) e.mean += v / static_cast<double>(xy.size());
    std::sort(xy.begin(), xy.end());
    std::sort(th.begin(), th.end());
    e.median = xy[xy.size() / 2];
    e.max = xy.back();
    e.theta_median = th[th.size() / 2];
    return e;
}

void runAll(benchmark::State& state, std::function<Pose(Pair const&)> const& match) {
    auto const& ps = pairs();
    for (auto _ : state)
        for (auto const& p : ps) benchmark::DoNotOptimize(match(p));
    Errors const e = errorsOf(match);
    state.counters["pairs"] = static_cast<double>(ps.size());
    state.counters["mean_error_mm"] = e.mean * 1000;
    state.counters["median_theta_mrad"] = e.theta_median * 1000;
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(ps.size()));
}

double cpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

void printSummary() {
    LaserPreProcess pre{common::CommonLogFunctions{}};
    auto mine = [&pre](Pair const& p) { return ours(p, pre); };
    std::vector<std::function<Pose(Pair const&)>> const works = {mine, pclSameRules, pclOwnLoop};
    // The median over rounds (the machine may be shared), the sides run in turn in every round.
    std::vector<std::vector<double>> times(works.size());
    for (int r = 0; r < 9; ++r)
        for (size_t i = 0; i < works.size(); ++i) {
            double const t0 = cpuMs();
            for (auto const& p : pairs()) benchmark::DoNotOptimize(works[i](p));
            times[i].push_back(cpuMs() - t0);
        }
    std::vector<double> best;
    for (auto& t : times) {
        std::sort(t.begin(), t.end());
        best.push_back(t[t.size() / 2]);
    }
    double const n = static_cast<double>(pairs().size());
    Errors const e0 = errorsOf(works[0]), e1 = errorsOf(works[1]), e2 = errorsOf(works[2]);
    double points = 0;
    for (auto const& p : pairs()) points += static_cast<double>(p.cur.icp_points.size()) / n;
    std::printf("\nLaser-odometry ICP, %zu pairs of %.0f points on average, processor time per pair, in turn, "
                "median of 9\n",
                pairs().size(), points);
    std::printf("  ours (with frame preparation and normals) %.3f ms, PCL same rules %.3f ms: %.2f x PCL\n",
                best[0] / n, best[1] / n, best[0] / best[1]);
    std::printf(
        "  xy error mean / median / max: ours %.2f / %.2f / %.2f mm, PCL %.2f / %.2f / %.2f mm; median theta "
        "%.3f / %.3f mrad\n",
        e0.mean * 1000, e0.median * 1000, e0.max * 1000, e1.mean * 1000, e1.median * 1000, e1.max * 1000,
        e0.theta_median * 1000, e1.theta_median * 1000);
    std::printf("  (PCL's own loop, 30 iterations: %.3f ms, xy error mean %.2f mm; not the same stop rule)\n",
                best[2] / n, e2.mean * 1000);
}

}  // namespace

static void BM_IcpLocPerStep(benchmark::State& state) {
    LaserPreProcess pre{common::CommonLogFunctions{}};
    runAll(state, [&pre](Pair const& p) { return ours(p, pre); });
}
BENCHMARK(BM_IcpLocPerStep)->Unit(benchmark::kMillisecond);

static void BM_PclIcpSameRules(benchmark::State& state) { runAll(state, pclSameRules); }
BENCHMARK(BM_PclIcpSameRules)->Unit(benchmark::kMillisecond);

static void BM_PclIcpOwnLoop(benchmark::State& state) { runAll(state, pclOwnLoop); }
BENCHMARK(BM_PclIcpOwnLoop)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
#if YQ_BENCH_OPENMP
    // One thread for PCL's OpenMP loops: both sides are measured on one core (processor time of the
    // whole process), where extra threads only spin.
    omp_set_num_threads(1);
#endif
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printSummary();
    return 0;
}
