// One floor-code localization cycle through the bus: the robot arrives on the next code of a row 1 m
// apart, its odometry (three samples 20 ms apart) and the detection published as the driver module and
// the floor-code detector publish them, the floor-code worker's cycle (the test drives it, so the 20 ms
// timer wait is left out) and the pose arriving on "loc_state". Beside it, the same frames through the
// floor-code localizer called directly (UpdateOdom, UpdateQr, Process). Each benchmark reports p50 and
// p99 of a cycle in ms and p50 as a share of the 40 ms cycle.
#include <benchmark/benchmark.h>

#include <QString>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "kit/test_paths.h"
#include "libyqLocalization/ImpYqLocalization.h"
#include "libyqLocalization/QQrLoclizationThread.h"
#include "libyqLocalization/QrLoc.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/QRDetectorResult.h"
#include "yqCommon/stRelocateExtends.h"
#include "yqFramework/ModuleFactories.h"
#include "yqFramework/ModuleImpl.h"
#include "yqFramework/ModuleLoader.h"

namespace qr_cycle_bench {

namespace {

constexpr double kQrCycleMs = 40.0;
constexpr int kCodes = 400;

std::string code(int x) {
    char text[32];
    std::snprintf(text, sizeof text, "%06dAB%06d", x * 1000, 1000);
    return text;
}

QrCodeMap codeRow() {
    QrCodeMap codes;
    for (int x = 0; x < kCodes; ++x) codes[code(x)] = QrPose(x, 1, 0);
    return codes;
}

std::atomic<uint64_t> g_qrClock{1000000};
ImpYqLocalization* g_qrModule = nullptr;
std::atomic<int> g_qrStates{0};

class QrStateCounter : public framework::ModuleImpl {
public:
    explicit QrStateCounter(QString const& name) : framework::ModuleImpl(name) {
        register_interface("loc_state", &QrStateCounter::state, this);
    }
    int initialize() override { return 0; }
    void uninitialize() override {}
    void state(algo::RobotState const&) { g_qrStates.fetch_add(1, std::memory_order_relaxed); }
};

template <class... A>
void call(std::string const& name, A&&... args) {
    framework::ModuleImpl::call(YQ_SENDER, name, std::forward<A>(args)...);
}

// One arrival: odometry samples up to the code at x, then its detection (the robot 2 mm off its centre).
struct Arrival {
    std::vector<algo::RobotState> odom;
    QRDetectorResult detection;
};

Arrival arrival(int x, uint64_t& t) {
    Arrival a;
    for (int i = 0; i < 3; ++i) {
        t += 20;
        a.odom.emplace_back(QrPose(x - 0.02 * (2 - i), 0, 0), algo::RobotSpeed(0.5, 0, 0), t);
    }
    a.detection.source = 1;
    a.detection.timestamp = t;
    a.detection.pose = QrPose(0.002, -0.001, 0.001);
    a.detection.qr_info = code(x);
    return a;
}

void report(benchmark::State& state, std::vector<double> ms) {
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    double const p50 = ms[ms.size() / 2];
    double const p99 = ms[std::min(ms.size() - 1, static_cast<std::size_t>(0.99 * (ms.size() - 1) + 0.5))];
    state.counters["p50_ms"] = p50;
    state.counters["p99_ms"] = p99;
    state.counters["p50_of_40ms_%"] = 100.0 * p50 / kQrCycleMs;
}

// The module with floor codes alone, the code row as its map, relocated on the first code.
class QrModuleOnBus {
public:
    QrModuleOnBus() {
        static bool const registered = [] {
            auto& f = framework::MemModuleFactory::instance();
            f.registerClass("LocQrCycle", [](QString const& name) -> framework::ModuleImpl* {
                LocWorkerSources sources;
                sources.nowMs = [] { return g_qrClock.load(); };
                sources.cycleTimer = false;
                g_qrModule = new ImpYqLocalization(name, sources);
                return g_qrModule;
            });
            f.registerClass("QrStateCounter",
                            [](QString const& name) -> framework::ModuleImpl* { return new QrStateCounter(name); });
            framework::ModuleLoader::load("QrStateCounter", QString());
            return true;
        }();
        (void)registered;
        testkit::writeFile(dir_.file("config_user.ini"), "[Localization]\nloc_type=qr\n");
        auto& reader = common::ConfigReader::instance();
        reader.clearConfFiles();
        reader.removeConfigByCode("LocQrCycle");
        reader.setConfPath(QString::fromStdString(dir_.path() + "/"));
        reader.addConfFile("config_user.ini");
        framework::ModuleLoader::load("LocQrCycle", QString());
        framework::ModuleLoader::initialize("LocQrCycle");
        std::vector<VosVariant> items{VosVariant(codeRow())};
        call("map_info", items, false);
        stTask task;
        task.command = 1;
        task.task_id = "bench";
        auto ext = std::make_shared<stRelocateExtends>();
        algo::RobotPoseWithCov p;
        p.x = 0;
        p.y = 1;
        ext->candidates.push_back(p);
        ext->change_loc_type = 1;
        task.extends = ext;
        call("task", task);
    }
    ~QrModuleOnBus() {
        framework::ModuleLoader::uninitialize("LocQrCycle");
        framework::ModuleLoader::unload("LocQrCycle");
        auto& reader = common::ConfigReader::instance();
        reader.clearConfFiles();
        reader.removeConfigByCode("LocQrCycle");
    }
    QQrLoclizationThread* worker() const { return g_qrModule != nullptr ? g_qrModule->qrWorker() : nullptr; }

private:
    testkit::TempDir dir_;
};

void BM_QrCycleThroughBus(benchmark::State& state) {
    QrModuleOnBus bus;
    QQrLoclizationThread* worker = bus.worker();
    if (worker == nullptr) {
        state.SkipWithError("no floor-code worker");
        return;
    }
    static uint64_t t = 2000000;
    g_qrClock = t;
    // The first arrivals take the relocation and settle; they are not measured.
    int x = 0;
    for (; x < 5; ++x) {
        Arrival const a = arrival(x, t);
        for (auto const& o : a.odom) call("odometry", o);
        call("qr_detect", a.detection);
        g_qrClock = t + 40;
        worker->tick();
    }
    std::vector<double> ms;
    int missing = 0;
    for (auto _ : state) {
        if (++x == kCodes) {
            state.SkipWithError("the code row is shorter than the iterations");
            break;
        }
        Arrival const a = arrival(x, t);
        g_qrClock = t + 40;
        int const before = g_qrStates.load(std::memory_order_relaxed);
        auto const t0 = std::chrono::steady_clock::now();
        for (auto const& o : a.odom) call("odometry", o);
        call("qr_detect", a.detection);
        worker->tick();
        double const secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(secs);
        ms.push_back(secs * 1000.0);
        if (g_qrStates.load(std::memory_order_relaxed) == before) ++missing;
    }
    report(state, ms);
    state.counters["cycles_without_pose"] = missing;
}
BENCHMARK(BM_QrCycleThroughBus)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(300);

// The same arrivals through the floor-code localizer called directly.
void BM_QrLocalizerDirect(benchmark::State& state) {
    QrLoc loc(common::CommonCbFunctions(), [] { return std::string(); });
    loc.SetMap(codeRow());
    uint64_t t = 2000000;
    int x = 0;
    for (; x < 5; ++x) {
        Arrival const a = arrival(x, t);
        for (auto const& o : a.odom) loc.UpdateOdom(o);
        loc.UpdateQr(a.detection);
        loc.Process();
    }
    std::vector<double> ms;
    for (auto _ : state) {
        if (++x == kCodes) {
            state.SkipWithError("the code row is shorter than the iterations");
            break;
        }
        Arrival const a = arrival(x, t);
        auto const t0 = std::chrono::steady_clock::now();
        for (auto const& o : a.odom) loc.UpdateOdom(o);
        loc.UpdateQr(a.detection);
        loc.Process();
        double const secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(secs);
        ms.push_back(secs * 1000.0);
    }
    report(state, ms);
}
BENCHMARK(BM_QrLocalizerDirect)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(300);

}  // namespace

}  // namespace qr_cycle_bench
