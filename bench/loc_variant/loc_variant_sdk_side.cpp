// The SDK's half of the localization-module benchmark (compiled in the SDK's namespace): its chain
// (pre-processing, laser odometry, Monte-Carlo localization) on the same frames, and its segment
// model on the same two lidars' segments and the same 250 particles.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>

#include "algo/localization/observe_model_segs.h"
#include "algo/localization/utils_multi_laser.h"
#include "bench_site.h"
#include "loc_driver.h"

namespace {

using locvbench::site;
using sdk::algo::point;

// The front points come first and the back points are appended after them, both taken from frame
// i, so one vector carries the whole frame. With two false the back scan is never converted.
std::vector<point<double>> scanOf(std::size_t i, bool two) {
    auto pts = testkit::toPoints<point<double>>(site().front[i]);
    if (two) {
        auto const b = testkit::toPoints<point<double>>(site().back[i]);
        pts.insert(pts.end(), b.begin(), b.end());
    }
    return pts;
}

// Returns a fresh driver that has taken frames 0 to kWarmUp - 1, so the caller must go on with
// frame kWarmUp. Frame i is stamped 1000 + 100 * i (frame 1 gets 1100), and callers have to keep
// to that formula for the stamps to go on rising evenly.
std::unique_ptr<loctest::LocDriver> tracking(bool two) {
    auto const& s = site();
    auto d = std::make_unique<loctest::LocDriver>(loctest::testParams(), s.grid);
    d->step(1000, loctest::Pose(s.truth[0].x, s.truth[0].y, s.truth[0].theta), scanOf(0, two));
    // Frame 0 goes in before the relocation, which is placed at the true pose of frame 1, the next
    // frame to be stepped.
    d->relocate(s.truth[1].x, s.truth[1].y, s.truth[1].theta, -1, -1, -1);
    for (std::size_t i = 1; i < locvbench::kWarmUp; ++i)
        d->step(1000 + 100 * i, loctest::Pose(s.truth[i].x, s.truth[i].y, s.truth[i].theta), scanOf(i, two));
    return d;
}

// Both lidars merged into the driver's one scan (the driver serves one lidar location).
void BM_SdkProcessFrame(benchmark::State& state) {
    bool const two = state.range(0) == 2;
    auto const& s = site();
    std::vector<std::vector<point<double>>> scans;
    // All frames are converted up front, so the timed loop pays for the step and not for building
    // point vectors.
    for (std::size_t k = 0; k < s.truth.size(); ++k) scans.push_back(scanOf(k, two));
    auto d = tracking(two);
    std::size_t i = locvbench::kWarmUp;
    double err = 0.0;
    for (auto _ : state) {
        auto const r = d->step(1000 + 100 * i, loctest::Pose(s.truth[i].x, s.truth[i].y, s.truth[i].theta), scans[i]);
        err = std::hypot(r.pose.x - s.truth[i].x, r.pose.y - s.truth[i].y);
        // When the drive runs out, a new driver is warmed up with the clock stopped. The old one
        // can't be reused, since going back to frame kWarmUp would make its stamps jump backwards.
        if (++i >= s.truth.size()) {
            state.PauseTiming();
            d = tracking(two);
            i = locvbench::kWarmUp;
            state.ResumeTiming();
        }
    }
    // Holds the position error of the final iteration alone, neither a mean nor a maximum.
    state.counters["last_error_m"] = err;
}
BENCHMARK(BM_SdkProcessFrame)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// Pre-processing, map conversion and particle drawing happen once before the loop, so the time is
// that of ComputePoseWeight alone.
void BM_SdkSegmentModelWeights250(benchmark::State& state) {
    auto const& s = site();
    common::CommonLogFunctions log;
    sdk::algo::LaserPreProcess pre(log);
    auto set = std::make_shared<sdk::algo::MultiLaserItem>();
    std::size_t const f = locvbench::kSegmentFrame;
    for (int k = 0; k < 2; ++k) {
        sdk::algo::LaserItem item;
        item.location = k;
        item.timestamp = 1000;
        item.scan = testkit::toPoints<point<double>>(k == 0 ? s.front[f] : s.back[f]);
        set->lasers.push_back(item);
    }
    bool ok = false;
    auto const frame = sdk::algo::ProcessMultiLaser(&pre, ok, set, sdk::algo::orientedpoint<double, double>(),
                                                    sdk::algo::RobotState(), false);
    auto const prob = testkit::toGridMapProb<sdk::algo::GridMapProb>(s.grid);
    auto const trust = testkit::toGridMapTrust<sdk::algo::GridMapTrust>(s.grid);
    sdk::algo::ObserverModelSegs model(log);
    model.seg_weight_thres_ = loctest::testParams().seg_weight_thres;
    // The maps are handed over by address, so prob and trust must stay in scope until the loop
    // ends.
    model.SetMap(&prob, &trust);
    model.SetLaserScan(frame.seg_scans);
    // The fixed seed repeats the same particles on each run; they scatter around the true pose
    // with deviations of 0.1 in x and y and 0.05 rad in heading.
    std::mt19937 rng(3);
    std::normal_distribution<double> d(0.0, 0.1), a(0.0, 0.05);
    std::vector<sdk::algo::orientedpoint<double, double>> poses;
    auto const& t = s.truth[f];
    for (int k = 0; k < 250; ++k) poses.emplace_back(t.x + d(rng), t.y + d(rng), t.theta + a(rng));
    std::vector<double> w;
    for (auto _ : state) {
        model.ComputePoseWeight(poses, w);
        benchmark::DoNotOptimize(w.data());
    }
    // Counts the first entry of seg_scans only; the empty check guards the index and reports 0.
    state.counters["segments"] = static_cast<double>(frame.seg_scans.empty() ? 0 : frame.seg_scans[0].segs.size());
}
BENCHMARK(BM_SdkSegmentModelWeights250)->Unit(benchmark::kMicrosecond);

}  // namespace
