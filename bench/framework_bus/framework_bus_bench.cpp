// Cost of the named-function bus against a direct virtual call.
//
// 20 modules are loaded in-process. A broadcast carries a std::shared_ptr<Scan> by const reference, as
// the lidar workers do, either to a name one module registered (one receiver) or to a name nobody
// registered (no receiver). The same handler reached through a virtual call is the baseline; every bus
// benchmark reports "x_direct", its time per call divided by the direct call's. The threaded runs call
// from 8 threads at once: the read path takes only shared locks and atomic counters, so the time per
// call per thread should stay close to the single-threaded one on a machine with 8 free cores.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "yqFramework/ModuleFactories.h"
#include "yqFramework/ModuleImpl.h"
#include "yqFramework/ModuleLoader.h"

namespace {

struct Scan {
    std::vector<float> ranges = std::vector<float>(1081, 1.0f);
};

class ScanSink {
public:
    virtual ~ScanSink() = default;
    virtual void on_scan(std::shared_ptr<Scan> const& scan) = 0;
};

class BenchModule : public framework::ModuleImpl, public ScanSink {
public:
    explicit BenchModule(QString const& name) : framework::ModuleImpl(name) {}
    int initialize() override { return 0; }
    void uninitialize() override {}
    // Touches nothing shared, so the threaded runs measure the bus and not the handler.
    // Not inlined, so the direct route really calls it, as the bus does.
    __attribute__((noinline)) void on_scan(std::shared_ptr<Scan> const& scan) override {
        benchmark::DoNotOptimize(scan->ranges.data());
    }
};

framework::ModuleImpl* create_bench_module(QString const& name) { return new BenchModule(name); }

BenchModule* g_receiver = nullptr;

void load_modules() {
    if (g_receiver != nullptr) return;
    framework::MemModuleFactory::instance().registerClass("BenchModule", &create_bench_module);
    for (int i = 0; i < 20; ++i) {
        QString const name = QString("Bench%1").arg(i, 2, 10, QChar('0'));
        framework::MemModuleFactory::instance().registerClass(name.toStdString(), &create_bench_module);
        framework::ModuleLoader::load(name, QString());
    }
    QReadLocker locker(&framework::ModuleImpl::s_rw_lock);
    g_receiver = static_cast<BenchModule*>(framework::ModuleImpl::s_modules.value("Bench10").get());
    g_receiver->register_interface("scan", &BenchModule::on_scan, g_receiver);
}

// Nanoseconds of one direct virtual call, measured once.
double direct_call_ns() {
    static double const ns = [] {
        load_modules();
        ScanSink* sink = g_receiver;
        benchmark::DoNotOptimize(sink);
        auto scan = std::make_shared<Scan>();
        constexpr int kCalls = 2000000;
        auto const start = std::chrono::steady_clock::now();
        for (int i = 0; i < kCalls; ++i) {
            benchmark::DoNotOptimize(sink);
            sink->on_scan(scan);
            benchmark::ClobberMemory();
        }
        std::chrono::duration<double, std::nano> const took = std::chrono::steady_clock::now() - start;
        return took.count() / kCalls;
    }();
    return ns;
}

template <class Body>
void timed(benchmark::State& state, Body body) {
    double const direct = direct_call_ns();
    auto const start = std::chrono::steady_clock::now();
    for (auto _ : state) body();
    std::chrono::duration<double, std::nano> const took = std::chrono::steady_clock::now() - start;
    state.SetItemsProcessed(state.iterations());
    state.counters["x_direct"] = benchmark::Counter(took.count() / double(state.iterations()) / direct,
                                                    benchmark::Counter::kAvgThreads);
}

void BM_DirectVirtualCall(benchmark::State& state) {
    load_modules();
    ScanSink* sink = g_receiver;
    benchmark::DoNotOptimize(sink);
    auto scan = std::make_shared<Scan>();
    timed(state, [&] {
        benchmark::DoNotOptimize(sink);
        sink->on_scan(scan);
        benchmark::ClobberMemory();
    });
}

void BM_BroadcastOneReceiver(benchmark::State& state) {
    load_modules();
    auto scan = std::make_shared<Scan>();
    timed(state, [&] { benchmark::DoNotOptimize(framework::ModuleImpl::call(YQ_SENDER, "scan", scan)); });
}

void BM_BroadcastNoReceiver(benchmark::State& state) {
    load_modules();
    auto scan = std::make_shared<Scan>();
    timed(state, [&] { benchmark::DoNotOptimize(framework::ModuleImpl::call(YQ_SENDER, "nobody_listens", scan)); });
}

void BM_DirectedCall(benchmark::State& state) {
    load_modules();
    auto scan = std::make_shared<Scan>();
    QString const target = QStringLiteral("Bench10");
    timed(state,
          [&] { benchmark::DoNotOptimize(framework::ModuleImpl::call_module(YQ_SENDER, target, "scan", scan)); });
}

}  // namespace

BENCHMARK(BM_DirectVirtualCall)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_BroadcastOneReceiver)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_BroadcastNoReceiver)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_DirectedCall)->Threads(1)->Threads(8)->UseRealTime();

BENCHMARK_MAIN();
