// The localization module's Monte-Carlo localization beside the SDK's on the same frames of the test
// site (tracking, one lidar and two), the module's segment observer beside the SDK's segment model on
// 250 particles, and the map matcher's tree over 100,000 map points beside a FLANN k-d tree index.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "algo/localization/monte_carlo_localization.h"
#include "algo/localization/segs_observer.h"
#include "bench_site.h"
#include "loc_variant_site.h"

#if defined(YQ_LOCV_HAVE_FLANN)
#include <flann/flann.hpp>
#endif

namespace {

using VPose = algo::orientedpoint<double, double>;

using locvbench::site;

::tagRobotLocalizationParams moduleParams(bool two) {
    ::tagRobotLocalizationParams p = loctest::variantBaseParams();
    // Mode 1 stands for two lidars here: VariantTracker tests params.mode == 1 to decide whether
    // its warm-up frames carry the back scan.
    p.mode = two ? 1 : 0;
    // Both install poses repeat the mounts that Site gives its simulated lidars, so a change to
    // one side must be made on the other as well.
    p.laser_install_pose = VPose(0.4, 0, 0);
    p.back_laser_install_pose = VPose(-0.4, 0, M_PI);
    return p;
}

// Builds frame i of the drive with stamps 100 apart, so frame 20 is stamped 3000. With one lidar
// the auxiliary scan keeps its default value.
algo::LaserFrameBuffer frameOf(std::size_t i, bool two) {
    auto const& s = site();
    algo::LaserFrameBuffer f;
    uint64_t const stamp = 1000 + 100 * i;
    f.prime_laser_scan.location = 1;
    f.prime_laser_scan.timestamp = stamp;
    f.prime_laser_scan.scan = testkit::toPoints<algo::point<double>>(s.front[i]);
    if (two) {
        f.auxiliary_laser_scan.location = 1000;
        f.auxiliary_laser_scan.timestamp = stamp;
        f.auxiliary_laser_scan.scan = testkit::toPoints<algo::point<double>>(s.back[i]);
    }
    auto const& t = s.truth[i];
    // Odometry is the true pose itself, without noise, and shares the stamp of the scans.
    f.odom_state = algo::RobotState(VPose(t.x, t.y, t.theta), algo::RobotSpeed(), stamp);
    return f;
}

// A localizer that has already been placed and warmed up. mcl receives the address of params, so
// params is declared first and is destroyed after it.
struct VariantTracker {
    ::tagRobotLocalizationParams params;
    common::CommonCbFunctions cb;
    algo::MonteCarloLocalization mcl{cb};
    explicit VariantTracker(bool two) : params(moduleParams(two)) {
        mcl.setParams(&params);
        mcl.setRandomSeed(5);
        mcl.setMap(testkit::toGridMapProb<algo::GridMapProb>(site().grid));
        mcl.setTrustMap(testkit::toGridMapTrust<algo::GridMapTrust>(site().grid));
        std::vector<algo::point<double>> pts;
        for (auto const& p : testkit::mapPoints(site().grid)) pts.emplace_back(p.x, p.y);
        mcl.setMapPoint(pts);
        auto const& t = site().truth[0];
        algo::RobotPoseWithCov r;
        r.x = t.x;
        r.y = t.y;
        r.theta = t.theta;
        r.cov[0] = r.cov[1] = r.cov[2] = -1;
        mcl.relocPose(r);
        // Feeds frames 0 to 19, starting from the true pose of frame 0, so the next frame in
        // sequence is 20.
        for (std::size_t i = 0; i < locvbench::kWarmUp; ++i) mcl.processFrame(frameOf(i, params.mode == 1));
    }
};

// The argument is the number of lidars. Frames are converted before the loop, which keeps that
// work out of the measured time.
void BM_VariantProcessFrame(benchmark::State& state) {
    bool const two = state.range(0) == 2;
    auto t = std::make_unique<VariantTracker>(two);
    std::size_t const n = site().truth.size();
    // Must match kWarmUp, as the constructor has already consumed the frames before it; the drive
    // must also be longer than this.
    std::size_t i = 20;
    std::vector<algo::LaserFrameBuffer> frames;
    for (std::size_t k = 0; k < n; ++k) frames.push_back(frameOf(k, two));
    double err = 0.0;
    for (auto _ : state) {
        t->mcl.processFrame(frames[i]);
        VPose const p = t->mcl.getCurrentPose();
        err = std::hypot(p.x - site().truth[i].x, p.y - site().truth[i].y);
        // At the end of the drive a fresh tracker takes over, because going back to frame 20 would
        // make pose and stamps jump backwards. The rebuild and its warm-up are not timed.
        if (++i >= n) {
            state.PauseTiming();
            t = std::make_unique<VariantTracker>(two);
            i = 20;
            state.ResumeTiming();
        }
    }
    // Position error of the final iteration alone, neither a mean nor a maximum; heading is left
    // out.
    state.counters["last_error_m"] = err;
}
BENCHMARK(BM_VariantProcessFrame)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// 250 particles around a pose (the same draws as the SDK half), weighed by both lidars' segments.
std::vector<VPose> particlesAround(testkit::Pose2 const& t) {
    // The fixed seed repeats the same particles on each run, spread by 0.1 in x and y and 0.05 rad
    // in heading.
    std::mt19937 rng(3);
    std::normal_distribution<double> d(0.0, 0.1), a(0.0, 0.05);
    std::vector<VPose> out;
    for (int k = 0; k < 250; ++k) out.emplace_back(t.x + d(rng), t.y + d(rng), t.theta + a(rng));
    return out;
}

void BM_SegsObserverWeights250(benchmark::State& state) {
    VariantTracker t(true);
    algo::SegsObserver& obs = t.mcl.segsObserver();
    // kSegmentFrame is 19, the last warm-up frame, so the particles surround the pose the tracker
    // has just reached.
    std::vector<VPose> const poses = particlesAround(site().truth[locvbench::kSegmentFrame]);
    std::vector<double> w;
    for (auto _ : state) {
        obs.computePoseWeightDouble(poses, w);
        benchmark::DoNotOptimize(w.data());
    }
}
BENCHMARK(BM_SegsObserverWeights250)->Unit(benchmark::kMicrosecond);

// Seeded, so both tree builds below receive identical points: 100,000 over a 100 by 100 square is
// about 10 per unit area.
std::vector<algo::point<double>> randomPoints(std::size_t n) {
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> u(0.0, 100.0);
    std::vector<algo::point<double>> pts;
    for (std::size_t k = 0; k < n; ++k) pts.emplace_back(u(rng), u(rng));
    return pts;
}

void BM_SetMapPoint100k(benchmark::State& state) {
    ::tagRobotLocalizationParams p = moduleParams(false);
    common::CommonCbFunctions cb;
    algo::MonteCarloLocalization mcl(cb);
    mcl.setParams(&p);
    auto const pts = randomPoints(100000);
    for (auto _ : state) {
        // The same localizer is reused, so from the second iteration on the call replaces a map
        // that is already set.
        mcl.setMapPoint(pts);
        benchmark::DoNotOptimize(mcl.hasMapMatcher());
    }
}
BENCHMARK(BM_SetMapPoint100k)->Unit(benchmark::kMillisecond);

#if defined(YQ_LOCV_HAVE_FLANN)
void BM_FlannKdTreeBuild100k(benchmark::State& state) {
    auto const pts = randomPoints(100000);
    std::vector<float> data;
    for (auto const& p : pts) {
        data.push_back(static_cast<float>(p.x));
        data.push_back(static_cast<float>(p.y));
    }
    // The matrix wraps data without copying it, as rows of x and y, so data must outlive each
    // index built on it.
    flann::Matrix<float> m(data.data(), pts.size(), 2);
    for (auto _ : state) {
        // Construction and destruction of the index both fall inside the timed loop.
        flann::Index<flann::L2_Simple<float>> index(m, flann::KDTreeSingleIndexParams(10));
        index.buildIndex();
        benchmark::DoNotOptimize(index.size());
    }
}
BENCHMARK(BM_FlannKdTreeBuild100k)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

// Stands outside the unnamed namespace because it defines the program's main.
BENCHMARK_MAIN();
