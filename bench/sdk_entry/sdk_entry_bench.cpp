// YqLocalizationSetData per call (a 1,081-point scan, one odometry item) against the 25 ms of a 40 Hz
// lidar, and a scan carried to the tracking callback through a two-localizer chain: the scan receiver
// publishes a result that the fusion stand-in hands to "send_loc_state" on the same thread.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <iostream>
#include <memory>
#include <sstream>
#include <vector>

#include "algo/foundation/laser_item.h"
#include "basis/algorithm_register.h"
#include "basis/common_config.h"
#include "basis/interface_manager.h"
#include "include/yq_localization_sdk.h"

namespace {

std::atomic<long> g_points{0};
std::atomic<long> g_results{0};

// Type 5: takes scans and odometry, and publishes one result per scan on "loc_state".
class ScanReceiver : public sdk::AlgorithmInterface,
                     ClassRegister<sdk::AlgorithmInterface, ScanReceiver, sdk::Register<ScanReceiver>> {
public:
    static constexpr YqLocalizationType localizer_type = YQ_LOC_MULTI_LASER;
    ScanReceiver() {
        registry()->register_function("laser", &ScanReceiver::laser, this);
        registry()->register_function("odometry", &ScanReceiver::odometry, this);
    }
    int Start() override { return 0; }
    void Stop() override {}
    void laser(std::shared_ptr<sdk::algo::LaserItem> const& item) {
        g_points += static_cast<long>(item->scan.size());
        LocalizationResult result;
        result.state.x = item->scan.empty() ? 0.0 : item->scan.front().x;
        result.state.timestamp = item->timestamp;
        sdk::call_from(*this, "loc_state", std::string(), result, YQ_ERROR_NONE);
    }
    void odometry(sdk::algo::RobotState const& s) { g_points += s.timestamp != 0; }
};

// Type 11: passes every result on to the entry.
class Fusion : public sdk::AlgorithmInterface,
               ClassRegister<sdk::AlgorithmInterface, Fusion, sdk::Register<Fusion>> {
public:
    static constexpr YqLocalizationType localizer_type = YQ_LOC_FUSION;
    Fusion() { registry()->register_function("loc_state", &Fusion::loc_state, this); }
    int Start() override { return 0; }
    void Stop() override {}
    void loc_state(std::string const& name, LocalizationResult const& result,
                   YqLocalizationError const& error) {
        sdk::call_from(*this, "send_loc_state", name, result, error);
    }
};

void onTracking(YqLocHandle, YqLocalizationResult, const char*, uint32_t, void*) { ++g_results; }

struct Sdk {
    YqLocHandle handle;
    std::ostringstream quiet;
    std::streambuf* saved;
    Sdk() {
        saved = std::cout.rdbuf(quiet.rdbuf());
        handle = YqLocalizationCreateHandle();
        YqLocalizationSetMode(handle, YQ_MODE_LOCALIZATION);  // starts 11
        YqLocalizationSetTrackingCallback(handle, onTracking, nullptr);
    }
    ~Sdk() {
        YqLocalizationDestoryHandle(&handle);
        std::cout.rdbuf(saved);
    }
};

std::vector<YqLaserPoint> scanPoints() {
    std::vector<YqLaserPoint> points(1081);
    for (std::size_t i = 0; i < points.size(); ++i) {
        double const a = -2.35 + 4.7 * static_cast<double>(i) / 1080.0;
        points[i] = {static_cast<float>(5 * std::cos(a)), static_cast<float>(5 * std::sin(a)), 0.0f, 100.0f};
    }
    return points;
}

void BM_SetDataScanNoReceiver(benchmark::State& state) {
    Sdk sdk;  // mode 1 with the fusion stand-in only: the scan is converted, nobody takes it
    auto points = scanPoints();
    YqLaserScan scan{static_cast<uint32_t>(points.size()), points.data()};
    YqDataInfo item{1, 0, YQ_DATA_LASER, &scan, 1};
    for (auto _ : state) YqLocalizationSetData(sdk.handle, &item, 1);
}
BENCHMARK(BM_SetDataScanNoReceiver);

void BM_SetDataOdometry(benchmark::State& state) {
    Sdk sdk;
    YqOdometry odometry{};
    odometry.pose.rotation[0] = odometry.pose.rotation[4] = odometry.pose.rotation[8] = 1.0f;
    YqDataInfo item{0, 0, YQ_DATA_ODOMETRY, &odometry, 1};
    for (auto _ : state) YqLocalizationSetData(sdk.handle, &item, 1);
}
BENCHMARK(BM_SetDataOdometry);

void BM_ScanToTrackingCallback(benchmark::State& state) {
    setenv("YQ_PRESET_LOCALIZERS", "5", 1);
    Sdk sdk;  // 5 and 11 run
    unsetenv("YQ_PRESET_LOCALIZERS");
    auto points = scanPoints();
    YqLaserScan scan{static_cast<uint32_t>(points.size()), points.data()};
    YqDataInfo item{1, 0, YQ_DATA_LASER, &scan, 1};
    long const before = g_results.load();
    for (auto _ : state) YqLocalizationSetData(sdk.handle, &item, 1);
    state.counters["results_per_call"] =
        static_cast<double>(g_results.load() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ScanToTrackingCallback);

}  // namespace

BENCHMARK_MAIN();
