// Benchmarks of the per-frame work of the localization filters on scans of the synthetic test site.
#include <benchmark/benchmark.h>

#include <cmath>

#include "algo/localization/laser_pre_process.h"
#include "algo/localization/pf.h"
#include "algo/localization/utils_multi_laser.h"
#include "kit/sim_lidar.h"
#include "kit/sim_map.h"
#include "kit/sim_world.h"

using namespace sdk::algo;
using Pose = orientedpoint<double, double>;

namespace {

// Built on the first call and kept until the program ends, so references and pointers taken from
// it stay valid across benchmarks.
testkit::World const& site() {
    static testkit::World const w = testkit::World::testSite();
    return w;
}

// The benchmarks first call this before their timed loops, so rendering the map is not measured.
// They store its address in map_, which the static lifetime keeps valid.
GridMapProb const& siteMap() {
    static GridMapProb const m =
        testkit::toGridMapProb<GridMapProb>(testkit::renderOccupancy(site(), 0.05, 1.0));
    return m;
}

testkit::LidarScan scanOf(int beams, testkit::Pose2 mount, double fov) {
    testkit::LidarConfig cfg;
    cfg.beams = beams;
    cfg.mount = mount;
    cfg.angle_min = -fov / 2;
    cfg.angle_max = fov / 2;
    testkit::SimLidar lidar(site(), cfg);
    return lidar.scan({8.0, 7.0, 0.3}, 1000);
}

}  // namespace

// One 2,000-point scan through segmentation, 5 cm thinning with the dynamic test, and segment thinning.
static void BM_LaserPreProcess_SetData_2000(benchmark::State& state) {
    // 0.99 of a full turn spans about -3.11 to 3.11 rad, so the first and last beams do not fall
    // on the same direction.
    testkit::LidarScan const s = scanOf(2000, {0.3, 0, 0}, 2 * M_PI * 0.99);
    std::vector<point<double>> const pts = testkit::toPoints<point<double>>(s.points_robot);
    LaserPreProcess pre{common::CommonLogFunctions{}};
    pre.map_ = &siteMap();
    for (auto _ : state) {
        pre.SetData(pts, Pose(8.0, 7.0, 0.3), true);
        benchmark::DoNotOptimize(pre.points_.data());
    }
    // Counts the input points, not those left after thinning.
    state.counters["points"] = static_cast<double>(pts.size());
}
BENCHMARK(BM_LaserPreProcess_SetData_2000)->Unit(benchmark::kMicrosecond);

// A front and a back lidar of 1,081 beams each, pre-processed, merged and judged for variety.
static void BM_ProcessMultiLaser_TwoLidars(benchmark::State& state) {
    auto set = std::make_shared<MultiLaserItem>();
    set->timestamp = 1000;
    set->lasers.push_back(testkit::toLaserItem<LaserItem>(scanOf(1081, {0.4, 0, 0}, 4.71238898), 1));
    // Turned by pi to face backwards; with 270 degrees each, the two scans overlap at the sides.
    set->lasers.push_back(testkit::toLaserItem<LaserItem>(scanOf(1081, {-0.4, 0, M_PI}, 4.71238898), 1000));
    LaserPreProcess pre{common::CommonLogFunctions{}};
    pre.map_ = &siteMap();
    bool ok = false;
    for (auto _ : state) {
        LaserPreProcessFrame f = ProcessMultiLaser(&pre, ok, set, Pose(8.0, 7.0, 0.3), RobotState(), true);
        benchmark::DoNotOptimize(f.merge_scan.points.data());
    }
}
BENCHMARK(BM_ProcessMultiLaser_TwoLidars)->Unit(benchmark::kMicrosecond);

// The seed is set before drawing, so every run gets the same cloud, spread over 2 by 2 around (8,
// 7) and 0.3 rad either side of heading 0.
static std::vector<Pose> cloud(int n) {
    ParticleFilter2D seeder;
    seeder.setRandomSeed(1);
    Range<Pose> box;
    box.lower = Pose(7, 6, -0.3);
    box.upper = Pose(9, 8, 0.3);
    seeder.addRandomParticles(n, box, 1.0);
    return seeder.getParticles();
}

// Adaptive count and low-variance resampling of 5,000 weighted particles.
static void BM_Particles_Resample_5000(benchmark::State& state) {
    std::vector<Pose> const particles = cloud(5000);
    std::vector<double> weights;
    // The weight falls with distance from (8, 7) and ignores heading: 1 at the centre, about 0.24
    // at a corner of the box (distance 1.41). The weights are not normalised here.
    for (auto const& p : particles) weights.push_back(std::exp(-std::hypot(p.x - 8.0, p.y - 7.0)));
    ParticleFilter2D pf;
    pf.setSampleNum(5000, 500);
    for (auto _ : state) {
        // Resampling replaces the particle set, so each iteration restores the same input with the
        // clock stopped.
        state.PauseTiming();
        pf.setParticles(particles);
        pf.setParticleWeight(weights);
        state.ResumeTiming();
        pf.particleResample(5);
        benchmark::DoNotOptimize(pf.getParticlesNum());
    }
}
BENCHMARK(BM_Particles_Resample_5000)->Unit(benchmark::kMicrosecond);

// Motion update of 5,000 particles with Gaussian noise.
static void BM_Particles_Propagate_5000(benchmark::State& state) {
    ParticleFilter2D pf;
    pf.setParticles(cloud(5000));
    for (auto _ : state) {
        // The cloud is not restored between iterations, so the motions add up over the run.
        pf.particlePropogation(Pose(0.05, 0.0, 0.01), Pose(0.02, 0.01, 0.005));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Particles_Propagate_5000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
