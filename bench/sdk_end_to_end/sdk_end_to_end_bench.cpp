// From the data call of a scan to the tracking callback of the result of that scan, through the C
// interface (preset type 1, fusion type 11): the worker cycles run as the stepped SDK clock moves in
// 5 ms ticks, so the time measured is the work of the chain (pre-processing cycle, laser odometry,
// laser 2D cycle, organizer and fusion filter, plus the settling of each tick), not its timer periods.
// Beside it the test kit's direct filter driver (pre-processing, laser odometry, Monte-Carlo step) on
// the same frames of the first lidar.
// Reported: p50 and p99 per frame in microseconds, and the ratio of the SDK's p50 to the direct p50.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "JsonMaker/JsonMaker.h"
#include "basis/common_config.h"
#include "direct_chain.h"
#include "eventloop/Clock.h"
#include "include/yq_localization_sdk.h"
#include "kit/sdk_feed.h"
#include "kit/sim_map.h"
#include "kit/test_paths.h"

namespace {

using Clock = std::chrono::steady_clock;

double percentile(std::vector<double> v, double q) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(q * (v.size() - 1) + 0.5))];
}

testkit::World hall() {
    testkit::World w;
    w.addRoom(0, 0, 30, 14);
    w.addSquarePillar({10, 4}, 0.6);
    w.addSquarePillar({10, 10}, 0.6);
    w.addRoundPillar({15, 3}, 0.3);
    w.addRoundPillar({21, 11}, 0.3);
    w.addSquarePillar({26, 4}, 0.8);
    w.addWall({13, 12}, {18, 12});
    return w;
}

std::atomic<uint64_t> g_last_stamp{0};

void onTracking(YqLocHandle, YqLocalizationResult r, const char*, uint32_t, void*) {
    if (r.error == YQ_ERROR_NONE) g_last_stamp = r.pose.timestamp;
}

struct Figures {
    double p50{0}, p99{0};
};

// The drive's scans through the SDK; per scan the wall time from its data call until its result.
Figures throughSdk(testkit::World const& world, std::vector<int> const& lidars, testkit::SdkDrive const& drive,
                   testkit::OccupancyGrid const& grid) {
    g_last_stamp = 0;
    testkit::TempDir dir;
    testkit::writeGridPair(grid, dir.path(), "hall");
    setenv("YQ_PRESET_LOCALIZERS", "1", 1);
    setenv("YQ_FUSION", "11", 1);
    auto clock = std::make_shared<eventloop::SteppedClock>(1'000'000);
    eventloop::setCurrentClock(clock);
    YqLocHandle handle = YqLocalizationCreateHandle();
    YqLocalizationSetTrackingCallback(handle, &onTracking, nullptr);
    YqLocalizationSetMode(handle, YQ_MODE_LOCALIZATION);
    CommonConfig config;
    JsonMaker::Maker::JsonToObject(config, testkit::sdkTestConfig(lidars));
    config.map_path = dir.path();
    config.map_name = "hall";
    config.laser_2d.loc_type = {"laser"};
    std::string text;
    JsonMaker::Maker::ObjectToJson(config, text);
    YqLocalizationSetConfig(handle, text.c_str(), static_cast<uint32_t>(text.size()));
    testkit::SdkFeeder feeder(handle, clock);
    feeder.feed(drive.items.front());
    testkit::Pose2 const p = drive.truthAt(drive.items.front().stamp_ms);
    YqPoseWithCovariance c{};
    float const rot[9] = {static_cast<float>(std::cos(p.theta)), -static_cast<float>(std::sin(p.theta)), 0,
                          static_cast<float>(std::sin(p.theta)), static_cast<float>(std::cos(p.theta)), 0, 0, 0, 1};
    std::copy(std::begin(rot), std::end(rot), c.pose.rotation);
    c.pose.translation[0] = static_cast<float>(p.x);
    c.pose.translation[1] = static_cast<float>(p.y);
    c.covariance[0] = c.covariance[7] = c.covariance[21] = -1;
    YqLocalizationRelocate(handle, "start", 5, &c, 1);
    std::vector<double> us;
    bool pending = false;
    uint64_t pending_stamp = 0;
    Clock::time_point t0;
    // The clock moves in 5 ms ticks to each item's stamp; a scan of the first lidar starts a measurement
    // that ends in the tick in which a result of that scan (or a later one) reaches the callback. The
    // first two seconds localize the robot and are not measured.
    uint64_t const measure_from = drive.items.front().stamp_ms + 2000;
    for (size_t i = 1; i < drive.items.size(); ++i) {
        auto const& item = drive.items[i];
        while (clock->nowMs() < item.stamp_ms) {
            clock->step(std::min<uint64_t>(5, item.stamp_ms - clock->nowMs()));
            if (pending && g_last_stamp.load() >= pending_stamp) {
                us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
                pending = false;
            }
        }
        if (item.type == YQ_DATA_LASER && item.id == lidars.front() && item.stamp_ms >= measure_from) {
            pending = true;
            pending_stamp = item.stamp_ms;
            t0 = Clock::now();
        }
        feeder.feed(item);
    }
    YqLocalizationDestoryHandle(&handle);
    eventloop::setCurrentClock(nullptr);
    return {percentile(us, 0.5), percentile(us, 0.99)};
}

Figures direct(testkit::SdkDrive const& drive, testkit::OccupancyGrid const& grid, int location) {
    DirectChain chain(grid);
    std::vector<double> us;
    testkit::Pose2 odom;
    bool started = false;
    for (auto const& item : drive.items) {
        if (item.type == YQ_DATA_ODOMETRY) {
            auto const& o = item.odometry;
            odom = {o.pose.translation[0], o.pose.translation[1], std::atan2(o.pose.rotation[3], o.pose.rotation[0])};
            continue;
        }
        if (item.id != location) continue;
        std::vector<testkit::Vec2> scan;
        for (auto const& p : item.points) scan.push_back({p.x, p.y});
        if (!started) {
            chain.start(odom, scan, drive.truthAt(item.stamp_ms));
            started = true;
            continue;
        }
        auto const t0 = Clock::now();
        chain.step(item.stamp_ms, odom, scan);
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    return {percentile(us, 0.5), percentile(us, 0.99)};
}

void BM_ScanToTrackingCallback(benchmark::State& state) {
    int const count = static_cast<int>(state.range(0));
    testkit::World const world = hall();
    testkit::OccupancyGrid const grid = testkit::renderOccupancy(world, 0.05, 1.0);
    testkit::SdkDriveConfig config;
    std::vector<int> lidars;
    for (int l = 1; l <= count; ++l) {
        testkit::SdkLidar lidar;
        lidar.location = l;
        lidar.lidar.seed = static_cast<uint32_t>(l);
        lidar.offset_ms = 30 * (l - 1);
        config.lidars.push_back(lidar);
        lidars.push_back(l);
    }
    config.odometry.scale = 1.02;
    config.odometry.heading_drift_per_m = M_PI / 180.0;
    testkit::SdkDrive const drive = testkit::sdkDrive(world, {{6, 3}, {14, 3}, {14, 8}, {6, 8}}, config);
    Figures sdk, plain;
    for (auto _ : state) {
        sdk = throughSdk(world, lidars, drive, grid);
        plain = direct(drive, grid, 1);
    }
    state.counters["sdk_p50_us"] = sdk.p50;
    state.counters["sdk_p99_us"] = sdk.p99;
    state.counters["direct_p50_us"] = plain.p50;
    state.counters["direct_p99_us"] = plain.p99;
    state.counters["ratio_p50"] = plain.p50 > 0 ? sdk.p50 / plain.p50 : 0.0;
    state.counters["ratio_p99"] = plain.p99 > 0 ? sdk.p99 / plain.p99 : 0.0;
}
BENCHMARK(BM_ScanToTrackingCallback)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
