// The SDK's laser road: LaserSynchronizer put and get, and one pre-processing cycle with two lidars of
// 1,080 points (synchronise, pair with odometry, pre-process, publish) beside ProcessMultiLaser called
// directly on the same item, against the 90 ms cycle. The laser odometry localizer (type 4): a request
// for a frame it has not computed ("get::laser_odometry::frame" computes it on the asker's thread) beside
// the filter's SetLaserFrame and MakeFrame called directly on the same frames of a drive through the
// test site, and a request for a stored frame (a copy).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "algorithm/laser_odom_processor.h"
#include "algorithm/laser_pre_processor.h"
#include "algorithm/laser_synchronizer.h"
#include "JsonMaker/JsonMaker.h"
#include "algorithm/sdk_names.h"
#include "basis/sdk_clock.h"
#include "eventloop/Clock.h"
#include "kit/laser_test_params.h"
#include "kit/sim_lidar.h"
#include "kit/sim_odometry.h"
#include "kit/sim_world.h"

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

// Pre-processed frames of a drive through the test site, one every 0.1 m or 0.1 rad (as a 10 Hz lidar
// sees it at 1 m/s), with the true poses as odometry.
std::vector<sdk::algo::LaserPreProcessFrame> const& driveFrames() {
    static std::vector<sdk::algo::LaserPreProcessFrame> const frames = [] {
        testkit::World const world = testkit::World::testSite();
        auto const truth = testkit::driveThrough({{2, 2}, {20, 2}, {20, 7}, {13, 7}}, 0.1, 0.1);
        testkit::SimLidar lidar(world, testkit::LidarConfig{});
        sdk::algo::LaserPreProcess pre{common::CommonLogFunctions{}};
        std::vector<sdk::algo::LaserPreProcessFrame> out;
        uint64_t stamp = 1'000'000;
        for (auto const& t : truth) {
            stamp += 100;
            auto set = std::make_shared<sdk::algo::MultiLaserItem>();
            set->timestamp = stamp;
            set->lasers.push_back(testkit::toLaserItem<sdk::algo::LaserItem>(lidar.scan(t, stamp), 1));
            sdk::algo::RobotState odom(sdk::algo::orientedpoint<double, double>(t.x, t.y, t.theta),
                                       sdk::algo::RobotSpeed(), stamp);
            bool ok = false;
            out.push_back(sdk::algo::ProcessMultiLaser(&pre, ok, set, {}, odom, false));
        }
        return out;
    }();
    return frames;
}

sdk::algo::tagRobotLocalizationParams benchParams() {
    sdk::algo::tagRobotLocalizationParams p;
    testkit::fillLaserTestParams(p);
    return p;
}

// The frame i of an endless drive: the drive's frames over and over, with fresh ids and rising stamps.
sdk::algo::LaserPreProcessFrame frameAt(std::size_t i) {
    auto const& all = driveFrames();
    sdk::algo::LaserPreProcessFrame f = all[i % all.size()];
    f.id = "bench:" + std::to_string(i);
    f.timestamp = 1'000'000 + 100 * i;
    f.robot_state.timestamp = f.timestamp;
    return f;
}

// The localizer on a registry of its own, on a clock that never moves: its timers stay idle, so only the
// request path is measured.
struct OdometryLocalizer {
    std::shared_ptr<eventloop::SteppedClock> clock = std::make_shared<eventloop::SteppedClock>(1'000'000);
    sdk::interface_manager registry;
    std::unique_ptr<localizer::LaserOdometry> odom;
    OdometryLocalizer() {
        eventloop::setCurrentClock(clock);
        {
            sdk::AlgorithmInterface::construction_context context(YQ_LOC_LASER_ODOMETRY, &registry);
            odom = std::make_unique<localizer::LaserOdometry>();
        }
        registry.enable(odom.get());
        CommonConfig config;
        config.laser_2d = benchParams();
        std::string text;
        JsonMaker::Maker::ObjectToJson(config, text);
        odom->Start();
        registry.call_function(localizer::name::set_config.text, CommonConfig(), text);
    }
    ~OdometryLocalizer() {
        odom->Stop();
        registry.disable(odom.get());
        odom.reset();
        eventloop::setCurrentClock(nullptr);
    }
    sdk::algo::LaserOdomFrame ask(sdk::algo::LaserPreProcessFrame const& f) {
        sdk::algo::LaserOdomFrame out;
        registry.call_function(localizer::name::get_laser_odometry_frame.text, f, out);
        return out;
    }
};

void BM_LaserOdometryRequestComputes(benchmark::State& state) {
    OdometryLocalizer lo;
    std::size_t i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto const f = frameAt(i++);
        state.ResumeTiming();
        benchmark::DoNotOptimize(lo.ask(f));
    }
}
BENCHMARK(BM_LaserOdometryRequestComputes)->Unit(benchmark::kMillisecond);

void BM_LaserOdomDirect(benchmark::State& state) {
    auto params = benchParams();
    sdk::algo::LaserOdom odom{common::CommonLogFunctions{}};
    odom.SetParams(&params);
    std::size_t i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto const f = frameAt(i++);
        state.ResumeTiming();
        odom.SetLaserFrame(f.variety, f.scans_with_static, f.merge_scan, f.robot_state, std::to_string(f.timestamp),
                           false);
        benchmark::DoNotOptimize(odom.MakeFrame(f.id, f.timestamp));
    }
}
BENCHMARK(BM_LaserOdomDirect)->Unit(benchmark::kMillisecond);

void BM_LaserOdometryRequestStored(benchmark::State& state) {
    OdometryLocalizer lo;
    auto const f = frameAt(0);
    lo.ask(f);
    for (auto _ : state) benchmark::DoNotOptimize(lo.ask(f));
}
BENCHMARK(BM_LaserOdometryRequestStored)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
