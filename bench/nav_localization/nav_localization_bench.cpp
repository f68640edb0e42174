// The navigation library's localization blocks beside the localization filters' same steps:
//  - particle propagation and resampling of 30,000 particles: yqind_libs::ParticleFilter2D beside the
//    filters' algo::ParticleFilter2D (same cloud, same motion and noise, same sample bounds);
//  - segment weights of 2,000 and 30,000 particles on the test kit's site: LaserSegsObserver beside the
//    filters' ObserverModelSegs (each with its own segments of the same scan, the same grids);
//  - the map-to-scan matcher, 400 scan points on a 100 m x 100 m map from 10 cm and 3 degrees off:
//    Match2Map::process beside PCL's point-to-plane ICP (IterativeClosestPoint with the point-to-plane
//    linear least squares) on the model points Match2Map selects, with our normals; PCL solves in 3-D,
//    so both clouds carry a copy at z = -1 with vertical normals that pins height, roll and pitch.
// Ratios and errors are printed after the runs (interleaved medians).

#include <benchmark/benchmark.h>

#if YQ_BENCH_OPENMP
#include <omp.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

#include "../interleaved_timing.h"
#include "algo/foundation/grid_map.h"
#include "algo/localization/common_log_functions.h"
#include "algo/localization/laser2line.h"
#include "algo/localization/laser_pre_process.h"
#include "algo/localization/observe_model_segs.h"
#include "algo/localization/pf.h"
#include "kit/pcl_bench_peers.h"
#include "kit/sim_lidar.h"
#include "kit/sim_map.h"
#include "kit/sim_world.h"
#include "loc/grid_map.h"
#include "loc/match2map.h"
#include "loc/mcl/pf.h"
#include "loc/observe_model_segs.h"
#include "loc/slam/normal_estimation.h"

namespace {

using NavPose = yqind_libs::OrientedPoint;
using CorePose = algo::orientedpoint<double, double>;

// ---------------------------------------------------------------- particles

std::vector<NavPose> navCloud(int n) {
    // The fixed seed gives the same cloud on every run, so times from separate runs refer to the
    // same particles. The spread is 0.3 m in x and y and 0.2 rad in heading, around (6.0, 4.5,
    // 0.3).
    std::mt19937 rng(5);
    std::normal_distribution<double> d(0.0, 0.3), a(0.0, 0.2);
    std::vector<NavPose> out;
    out.reserve(n);
    for (int i = 0; i < n; ++i) out.emplace_back(6.0 + d(rng), 4.5 + d(rng), 0.3 + a(rng));
    return out;
}

// Converts the finished cloud instead of drawing a second one, so both filters start from
// identical poses in the same order.
std::vector<CorePose> coreCloud(std::vector<NavPose> const& in) {
    std::vector<CorePose> out;
    out.reserve(in.size());
    for (auto const& p : in) out.emplace_back(p.x, p.y, p.theta);
    return out;
}

// Weights are drawn from 1e-5 upwards, so none is zero, and they are not normalised: 30,000 of
// them sum to roughly 15,000. Both filters receive this same vector.
std::vector<double> cloudWeights(size_t n) {
    std::mt19937 rng(6);
    std::uniform_real_distribution<double> u(1e-5, 1.0);
    std::vector<double> w(n);
    for (auto& v : w) v = u(rng);
    return w;
}

struct PfSides {
    std::vector<NavPose> nav;
    std::vector<CorePose> core;
    std::vector<double> weights;
};

// Built on the first call and shared from then on. The run structs below call it in their
// constructors, which keeps the drawing of the cloud out of the timed loops.
PfSides const& pfSides() {
    static PfSides const s = [] {
        PfSides p;
        p.nav = navCloud(30000);
        p.core = coreCloud(p.nav);
        p.weights = cloudWeights(p.nav.size());
        return p;
    }();
    return s;
}

// One motion step and its noise as x, y and heading, used by both propagation sides. A change here
// therefore changes both sides alike.
NavPose const kNavMotion(0.05, 0.01, 0.02), kNavNoise(0.02, 0.02, 0.01);

// The cloud is loaded once, in the constructor, and not reset between calls, so a timed call holds
// the propagation alone.
struct NavPropagate {
    yqind_libs::ParticleFilter2D pf;
    NavPropagate() { pf.setParticles(pfSides().nav); }
    void operator()() { pf.particlePropogation(kNavMotion, kNavNoise); }
};
struct CorePropagate {
    algo::ParticleFilter2D pf;
    CorePropagate() { pf.setParticles(pfSides().core); }
    void operator()() {
        // The two poses are rebuilt in the filters' own type on each call. That is six doubles
        // against 30,000 particles, so it does not weigh on the time.
        pf.particlePropogation(CorePose(kNavMotion.x, kNavMotion.y, kNavMotion.theta),
                               CorePose(kNavNoise.x, kNavNoise.y, kNavNoise.theta));
    }
};
// One resampling of the whole cloud, the set and weights given anew each time (on both sides).
struct NavResample {
    yqind_libs::ParticleFilter2D pf;
    NavResample() { pf.setSampleNum(30000, 50); }
    void operator()() {
        // The reload is part of the timed call: the figure covers copying in the set and the
        // weights as well as the resampling. Without it, a second call would work on what the
        // first one left instead of the full 30,000 particles.
        pf.setParticles(pfSides().nav);
        pf.setParticleWeight(pfSides().weights);
        pf.particleResample(9);
    }
};
// Must stay step for step the same as NavResample, with equal sample bounds and an equal
// resampling argument, or the ratio in the summary compares different work.
struct CoreResample {
    algo::ParticleFilter2D pf;
    CoreResample() { pf.setSampleNum(30000, 50); }
    void operator()() {
        pf.setParticles(pfSides().core);
        pf.setParticleWeight(pfSides().weights);
        pf.particleResample(9);
    }
};

void BM_NavParticlePropogation(benchmark::State& s) {
    NavPropagate run;
    for (auto _ : s) run();
}
void BM_FilterParticlePropogation(benchmark::State& s) {
    CorePropagate run;
    for (auto _ : s) run();
}
void BM_NavParticleResample(benchmark::State& s) {
    NavResample run;
    for (auto _ : s) run();
    // Read after the loop, so it is the set size left by the last resampling. Compare it with the
    // other side's counter: a time ratio means little if the two keep very different numbers of
    // particles.
    s.counters["kept"] = run.pf.getParticlesNum();
}
void BM_FilterParticleResample(benchmark::State& s) {
    CoreResample run;
    for (auto _ : s) run();
    s.counters["kept"] = run.pf.getParticlesNum();
}
BENCHMARK(BM_NavParticlePropogation)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterParticlePropogation)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NavParticleResample)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterParticleResample)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- segment weights

struct SegSite {
    // The same map and scan are held twice, once in each library's types. The truth is the pose
    // the scan is taken from, and the particles are scattered around it.
    algo::GridMapProb core_prob;
    algo::GridMapTrust core_trust;
    yqind_libs::GridMapProb prob;
    yqind_libs::GridMapTrust trust;
    yqind_libs::PointList scan;
    std::vector<algo::point<double>> core_scan;
    testkit::Pose2 truth{6.0, 4.5, 0.3};
};

// As a function-local static it lives until the program ends, which CoreSegs relies on when it
// hands out the addresses of the grids.
SegSite const& segSite() {
    static SegSite const s = [] {
        SegSite site;
        testkit::World const world = testkit::World::testSite();
        testkit::OccupancyGrid const grid = testkit::renderOccupancy(world, 0.05);
        site.core_prob = testkit::toGridMapProb<algo::GridMapProb>(grid);
        site.core_trust = testkit::toGridMapTrust<algo::GridMapTrust>(grid);
        // The same cells for the library's grids.
        site.prob.originX = site.core_prob.origin.x;
        // The filters' grid keeps its origin as a point, the library's as two numbers. Cells, size
        // and resolution are taken over as they are, so both observers look up the same values.
        site.prob.originY = site.core_prob.origin.y;
        site.prob.width = site.core_prob.width;
        site.prob.height = site.core_prob.height;
        site.prob.resolution = site.core_prob.resolution;
        site.prob.cells = site.core_prob.cells;
        site.trust.originX = site.core_trust.origin.x;
        site.trust.originY = site.core_trust.origin.y;
        site.trust.width = site.core_trust.width;
        site.trust.height = site.core_trust.height;
        site.trust.resolution = site.core_trust.resolution;
        site.trust.cells = site.core_trust.cells;
        testkit::SimLidar lidar(world, testkit::LidarConfig());
        for (auto const& p : lidar.scan(site.truth).points_robot) {
            site.scan.emplace_back(p.x, p.y);
            site.core_scan.emplace_back(p.x, p.y);
        }
        return site;
    }();
    return s;
}

// The generator is seeded anew on each call, so two calls with the same n return the same poses.
// NavSegs and CoreSegs each call it and still weigh identical particles.
std::vector<NavPose> segPoses(int n) {
    std::mt19937 rng(3);
    std::normal_distribution<double> d(0.0, 0.1), a(0.0, 0.05);
    auto const& t = segSite().truth;
    std::vector<NavPose> out;
    for (int k = 0; k < n; ++k) out.emplace_back(t.x + d(rng), t.y + d(rng), t.theta + a(rng));
    return out;
}

// The scan is handed over once in the constructor, outside the timed call. The weight vector is a
// member so that its storage can be reused from call to call.
struct NavSegs {
    yqind_libs::LaserSegsObserver observer{segSite().prob, segSite().trust};
    std::vector<NavPose> poses;
    std::vector<double> w;
    explicit NavSegs(int n) : poses(segPoses(n)) { observer.setLaserScan(segSite().scan); }
    void operator()() { observer.computePoseWeightWithSegs(poses, w, false); }
};
struct CoreSegs {
    algo::ObserverModelSegs model{common::CommonLogFunctions{}};
    std::vector<CorePose> poses;
    std::vector<double> w;
    size_t segments{0};
    explicit CoreSegs(int n) {
        for (auto const& p : segPoses(n)) poses.emplace_back(p.x, p.y, p.theta);
        // Pointers to grids inside the static site, which outlive the model.
        model.SetMap(&segSite().core_prob, &segSite().core_trust);
        // The filters' model takes segments that are already fitted, so they are made here: load
        // the scan, split and fit, then fetch the result. The order matters, as each step works on
        // what the one before it left in the object.
        algo::Laser2Line lines;
        lines.SetLaserScan(segSite().core_scan);
        lines.SplitFitting();
        algo::SegScan scan;
        scan.points = segSite().core_scan;
        lines.GetLaserSegs(scan.segs);
        segments = scan.segs.size();
        // The points and segments must be complete before this line, because the braces put a copy
        // of the scan into the list that is passed.
        model.SetLaserScan({scan});
    }
    void operator()() { model.ComputePoseWeight(poses, w); }
};

void BM_NavSegmentWeights(benchmark::State& s) {
    // The range is the particle count given by Arg below. The scan is the same for both counts, so
    // the two times show how the cost grows with the particles.
    NavSegs run(static_cast<int>(s.range(0)));
    for (auto _ : s) run();
    s.counters["segments"] = static_cast<double>(run.observer.segments_.size());
}
void BM_FilterSegmentWeights(benchmark::State& s) {
    CoreSegs run(static_cast<int>(s.range(0)));
    for (auto _ : s) run();
    s.counters["segments"] = static_cast<double>(run.segments);
}
BENCHMARK(BM_NavSegmentWeights)->Arg(2000)->Arg(30000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterSegmentWeights)->Arg(2000)->Arg(30000)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- map-to-scan matching

// A 100 m x 100 m hall of 10 m rooms: every inner wall has a 1.5 m door, every room a square pillar.
struct MatchSite {
    // The two grids stay default-constructed here; the map reaches the matcher as the list of
    // points passed to init.
    yqind_libs::GridMapProb prob;
    yqind_libs::GridMapTrust trust;
    yqind_libs::PointList map;
    std::vector<testkit::Pose2> truth;
    std::vector<NavPose> start;
    std::vector<yqind_libs::PointList> scans;
};

MatchSite const& matchSite() {
    static MatchSite const s = [] {
        MatchSite site;
        testkit::World world;
        world.addRoom(0, 0, 100, 100);
        for (int i = 1; i < 10; ++i)
            for (int j = 0; j < 10; ++j) {
                // Each wall starts 1.5 m after the room corner, and that gap is the door. For i =
                // 2 and j = 3 the first wall runs from (20, 31.5) to (20, 40), leaving the door
                // between y = 30 and y = 31.5.
                world.addWall({10.0 * i, 10.0 * j + 1.5}, {10.0 * i, 10.0 * j + 10});
                world.addWall({10.0 * j + 1.5, 10.0 * i}, {10.0 * j + 10, 10.0 * i});
            }
        for (int i = 0; i < 10; ++i)
            for (int j = 0; j < 10; ++j) world.addSquarePillar({10.0 * i + 4, 10.0 * j + 6}, 0.5);
        for (auto const& w : world.surfaces()) {
            double const len = std::hypot(w.b.x - w.a.x, w.b.y - w.a.y);
            // Points about 5 cm apart, both ends included: a wall of 8.5 m gives n = 170 and so
            // 171 points. The lower bound of 1 keeps the division by n below valid for very short
            // surfaces.
            int const n = std::max(1, static_cast<int>(std::round(len / 0.05)));
            for (int k = 0; k <= n; ++k)
                site.map.emplace_back(w.a.x + (w.b.x - w.a.x) * k / n, w.a.y + (w.b.y - w.a.y) * k / n);
        }
        testkit::LidarConfig config;
        config.beams = 400;
        testkit::SimLidar lidar(world, config);
        std::mt19937 rng(80);
        std::uniform_real_distribution<double> dir(-M_PI, M_PI), head(-M_PI, M_PI);
        for (int k = 0; k < 20; ++k) {
            // Integer division picks the row of rooms: k = 0 to 9 gives row 3 and k = 10 to 19
            // gives row 7. For k = 13 the position is (36.5, 74), which is 2.5 m and 2 m away from
            // that room's pillar centre at (34, 76).
            testkit::Pose2 const t{10.0 * (k % 10) + 6.5, 10.0 * (k / 10 * 4 + 3) + 4.0, head(rng)};
            double const a = dir(rng);
            site.truth.push_back(t);
            // The offset is 10 cm in a random direction, and the heading error is 3 degrees,
            // positive for odd k and negative for even k. Each start is thus equally far off, and
            // only the direction varies.
            site.start.emplace_back(t.x + 0.1 * std::cos(a), t.y + 0.1 * std::sin(a),
                                    t.theta + (k % 2 ? 1 : -1) * 3.0 * M_PI / 180);
            yqind_libs::PointList scan;
            for (auto const& p : lidar.scan(t).points_robot) scan.emplace_back(p.x, p.y);
            site.scans.push_back(scan);
        }
        return site;
    }();
    return s;
}

struct NavMatcher {
    yqind_libs::Match2Map matcher{matchSite().prob, matchSite().trust};
    NavMatcher() { matcher.init(matchSite().map, true); }
    // Works on a copy of the start pose, since process writes its result into the pose it is
    // given. Repeated runs of one k therefore begin at the same start. The index must be below the
    // number of scans; callers wrap it or loop within it.
    NavPose run(size_t k) {
        NavPose pose = matchSite().start[k];
        matcher.process(matchSite().scans[k], pose, "bench");
        return pose;
    }
};

std::vector<testkit::Vec2> kitPoints(yqind_libs::PointList const& points) {
    std::vector<testkit::Vec2> out;
    out.reserve(points.size());
    for (auto const& p : points) out.push_back(testkit::Vec2{p.x, p.y});
    return out;
}

// PCL's point-to-plane ICP from `start` on the model points, with our normals (the squared bound the
// library's point-to-plane ICP uses) and the floor copies described above (the test kit's PCL peer).
NavPose pclPointToPlane(yqind_libs::PointList const& model, std::vector<testkit::Vec2> const& kit_model,
                        std::vector<testkit::Vec2> const& kit_scan, NavPose const& start) {
    // The normals are estimated on every call, so their cost counts in the PCL side's time. They
    // are paired with the model points by index, so model and kit_model must hold the same points
    // in the same order.
    yqind_libs::PointList normals;
    yqind_libs::normalEstimation(model, normals, 0, 0.05);
    testkit::PclIcpSettings settings;
    // Wide enough for the start error: a return 5 m away is displaced by about 0.26 m through the
    // 3 degrees and 0.10 m through the offset, at most 0.36 m together.
    settings.maxCorrespondenceDistance = 0.5;
    settings.maxIterations = 50;
    settings.transformationEpsilon = 1e-10;
    testkit::Pose2 const t = testkit::pclPointToPlaneIcp(kit_model, kitPoints(normals), kit_scan, settings,
                                                         testkit::Pose2{start.x, start.y, start.theta});
    return NavPose(t.x, t.y, t.theta);
}

struct PclMatcher {
    std::vector<yqind_libs::PointList> model;  // per scan, selected by Match2Map at the start pose
    // The same model points and scans as the PCL peer takes them.
    std::vector<std::vector<testkit::Vec2>> kit_model, kit_scans;
    PclMatcher() {
        // This matcher only selects the model points and is gone after the constructor. The
        // selection is therefore not in the PCL side's time, while it is in the time of
        // NavMatcher::run.
        NavMatcher nav;
        for (size_t k = 0; k < matchSite().scans.size(); ++k) {
            model.push_back(nav.matcher.selectModelPoints(matchSite().start[k], matchSite().scans[k]));
            kit_model.push_back(kitPoints(model.back()));
            kit_scans.push_back(kitPoints(matchSite().scans[k]));
        }
    }
    NavPose run(size_t k) { return pclPointToPlane(model[k], kit_model[k], kit_scans[k], matchSite().start[k]); }
};

void BM_NavMatch2MapProcess(benchmark::State& s) {
    NavMatcher nav;
    size_t k = 0;
    for (auto _ : s) benchmark::DoNotOptimize(nav.run(k++ % matchSite().scans.size()));
}
// Times the selection alone, to show how much of the process time above goes into it.
void BM_NavMatch2MapSelectModelPoints(benchmark::State& s) {
    NavMatcher nav;
    size_t k = 0;
    for (auto _ : s) {
        size_t const i = k++ % matchSite().scans.size();
        benchmark::DoNotOptimize(nav.matcher.selectModelPoints(matchSite().start[i], matchSite().scans[i]));
    }
}
void BM_PclPointToPlaneIcp(benchmark::State& s) {
    PclMatcher pcl_side;
    size_t k = 0;
    for (auto _ : s) benchmark::DoNotOptimize(pcl_side.run(k++ % matchSite().scans.size()));
}
BENCHMARK(BM_NavMatch2MapProcess)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NavMatch2MapSelectModelPoints)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PclPointToPlaneIcp)->Unit(benchmark::kMillisecond);

// Takes a copy because it sorts. For an even count it returns the upper of the two middle values,
// so {1, 2, 3, 4} gives 3; an empty list gives 0.
double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void printSummary() {
    std::printf("\nSide by side (interleaved medians, ours / the filters' or PCL's):\n");
    {
        NavPropagate a;
        CorePropagate b;
        // The references make the timing run these very objects and not copies. The same holds for
        // the next block, where the kept counts are read from the objects afterwards. Times come
        // in nanoseconds, hence the division by 1e6 for milliseconds.
        auto const t = benchkit::interleavedMedianNs({std::ref(a), std::ref(b)}, 30);
        std::printf("  particlePropogation, 30,000 particles: %.2f ms / %.2f ms, ratio %.2f\n", t[0] / 1e6, t[1] / 1e6,
                    t[0] / t[1]);
    }
    {
        NavResample a;
        CoreResample b;
        auto const t = benchkit::interleavedMedianNs({std::ref(a), std::ref(b)}, 30);
        std::printf(
            "  set, weights and particleResample(9), 30,000 particles: %.2f ms / %.2f ms, ratio %.2f (kept %d / %d)\n",
            t[0] / 1e6, t[1] / 1e6, t[0] / t[1], a.pf.getParticlesNum(), b.pf.getParticlesNum());
    }
    for (int n : {2000, 30000}) {
        NavSegs a(n);
        CoreSegs b(n);
        // Fewer rounds for the large cloud, 7 instead of 21, to keep the summary short to run.
        auto const t = benchkit::interleavedMedianNs({std::ref(a), std::ref(b)}, n > 5000 ? 7 : 21);
        std::printf("  segment weights, %d particles: %.2f ms / %.2f ms, ratio %.2f (segments %zu / %zu)\n", n,
                    t[0] / 1e6, t[1] / 1e6, t[0] / t[1], a.observer.segments_.size(), b.segments);
    }
    {
        NavMatcher nav;
        PclMatcher pcl_side;
        // Each side has its own counter, so both walk through the scans in the same order from the
        // first one, whichever is called first in a round.
        size_t k1 = 0, k2 = 0;
        size_t const n = matchSite().scans.size();
        auto const t = benchkit::interleavedMedianNs({[&] { nav.run(k1++ % n); }, [&] { pcl_side.run(k2++ % n); }}, 60);
        std::vector<double> e_nav, e_pcl, h_nav, h_pcl;
        // Accuracy is taken in a separate, untimed pass that visits each scan once.
        for (size_t k = 0; k < n; ++k) {
            auto const& truth = matchSite().truth[k];
            NavPose const a = nav.run(k), b = pcl_side.run(k);
            e_nav.push_back(std::hypot(a.x - truth.x, a.y - truth.y));
            e_pcl.push_back(std::hypot(b.x - truth.x, b.y - truth.y));
            // The remainder folds the difference into -pi to pi before the absolute value. A
            // result of -3.1 against a truth of 3.1 counts as about 0.083 rad, not 6.2.
            h_nav.push_back(std::fabs(std::remainder(a.theta - truth.theta, 2 * M_PI)));
            h_pcl.push_back(std::fabs(std::remainder(b.theta - truth.theta, 2 * M_PI)));
        }
        std::printf(
            "  Match2Map::process (%zu map points, 400-beam scans, model selection included) / PCL point-to-plane "
            "ICP on its model points: %.2f ms / %.2f ms, ratio %.2f; median error %.2f cm, %.3f deg / %.2f cm, "
            "%.3f deg; worst %.2f cm / %.2f cm over %zu scans\n",
            matchSite().map.size(), t[0] / 1e6, t[1] / 1e6, t[0] / t[1], 100 * median(e_nav),
            median(h_nav) * 180 / M_PI, 100 * median(e_pcl), median(h_pcl) * 180 / M_PI,
            100 * *std::max_element(e_nav.begin(), e_nav.end()), 100 * *std::max_element(e_pcl.begin(), e_pcl.end()),
            n);
    }
}

}  // namespace

int main(int argc, char** argv) {
#if YQ_BENCH_OPENMP
    // One thread for PCL's OpenMP loops: both sides on one core.
    omp_set_num_threads(1);
#endif
    benchmark::Initialize(&argc, argv);
    // Initialize has already removed the flags it knows, so anything left is a mistyped option,
    // and the program stops before the long runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Takes its own measurements and does not use the results of the runs above, so it also prints
    // in full when a filter selects only some benchmarks.
    printSummary();
    return 0;
}
