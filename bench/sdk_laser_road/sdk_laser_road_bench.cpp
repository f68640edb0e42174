// The SDK's laser road: LaserSynchronizer put and get, and one pre-processing cycle with two lidars of
// 1,080 points (synchronise, pair with odometry, pre-process, publish) beside ProcessMultiLaser called
// directly on the same item, against the 90 ms cycle.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "algorithm/laser_pre_processor.h"
#include "algorithm/laser_synchronizer.h"
#include "basis/sdk_clock.h"
#include "eventloop/Clock.h"

namespace {

std::shared_ptr<sdk::algo::LaserItem> scanOf(int location, uint64_t stamp, double offset) {
    auto scan = std::make_shared<sdk::algo::LaserItem>();
    scan->location = location;
    scan->timestamp = stamp;
    for (int i = 0; i < 1080; ++i) {
        double const a = -2.35 + 4.7 * i / 1079.0 + offset;
        double const r = 4.0 + std::sin(3 * a);
        scan->scan.push_back({r * std::cos(a), r * std::sin(a)});
        scan->intensity.push_back(100.0);
    }
    return scan;
}

void BM_SynchronizerPutAndGet(benchmark::State& state) {
    auto clock = std::make_shared<eventloop::SteppedClock>(1'000'000);
    eventloop::setCurrentClock(clock);
    localizer::LaserSynchronizer sync(common::CommonLogFunctions{}, 10);
    auto a = scanOf(1, 0, 0.0);
    auto b = scanOf(2, 0, 0.1);
    uint64_t t = 1'000'000;
    for (auto _ : state) {
        t += 90;
        clock->set(t);
        a->timestamp = t;
        b->timestamp = t + 5;
        sync.PutLaserItem(a);
        sync.PutLaserItem(b);
        bool ok = false;
        benchmark::DoNotOptimize(sync.GetLaserSyncData(t, 30, ok));
    }
    eventloop::setCurrentClock(nullptr);
}
BENCHMARK(BM_SynchronizerPutAndGet);

void BM_ProcessMultiLaserDirect(benchmark::State& state) {
    sdk::algo::LaserPreProcess pre(common::CommonLogFunctions{});
    auto item = std::make_shared<sdk::algo::MultiLaserItem>();
    item->timestamp = 1000;
    item->lasers.push_back(*scanOf(1, 1000, 0.0));
    item->lasers.push_back(*scanOf(2, 1005, 0.1));
    sdk::algo::RobotState odometry;
    for (auto _ : state) {
        bool ok = false;
        benchmark::DoNotOptimize(sdk::algo::ProcessMultiLaser(
            &pre, ok, item, sdk::algo::orientedpoint<double, double>(), odometry, false));
    }
}
BENCHMARK(BM_ProcessMultiLaserDirect)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
