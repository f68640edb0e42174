// Named stopwatches, plug-in data delivery and the buffered delivery thread, each beside the plain
// way of doing the same work.
#include <atomic>
#include <chrono>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "basic/class_loader.h"
#include "basic/utils.h"
#include "basic/yq_thread.h"
#include "plugin/plugin_manager.h"

using namespace yqind_libs;
using namespace yqind_libs::plugin;

namespace {

// tic/toc of a per-thread name (the shared table and its lock) from 8 threads.
void BM_TicToc(benchmark::State& state)
{
    std::string const name = "bench" + std::to_string(state.thread_index());
    for (auto _ : state) {
        tic(name);
        benchmark::DoNotOptimize(toc(name, 3, false));
    }
}
BENCHMARK(BM_TicToc)->Threads(8)->UseRealTime();

// The same measurement with a plain std::chrono pair (no table, no lock).
void BM_ChronoPair(benchmark::State& state)
{
    for (auto _ : state) {
        auto const start = std::chrono::system_clock::now();
        auto const stop = std::chrono::system_clock::now();
        benchmark::DoNotOptimize(std::chrono::duration<double, std::micro>(stop - start).count());
    }
}
BENCHMARK(BM_ChronoPair)->Threads(8)->UseRealTime();

std::atomic<long> g_sum{0};

class SinkInst : public IInstController {
public:
    SinkInst() : IInstController("") { frequency = 1; }
    ~SinkInst() override { worker->finish(); }
    bool init() override { return true; }
    int intervalCall() override { return 0; }
    void onUpdateData(const DataMap& data) override
    {
        g_sum.fetch_add(boost::any_cast<int>(data.begin()->second), std::memory_order_relaxed);
    }
};

std::unique_ptr<YqPlugin> makeSinkPlugin()
{
    std::unique_ptr<YqPlugin> p(new YqPlugin());
    p->name = "sink_module";
    return p;
}

struct Registration {
    Registration()
    {
        for (int i = 0; i < 10; ++i)
            class_loader::regClass("inst", "sink" + std::to_string(i), "SinkInst",
                                   [] { return static_cast<void*>(new SinkInst()); });
    }
} const g_registration;
PluginRegistrar const g_factory("SinkPlugin", &makeSinkPlugin);

// One message id subscribed by 10 instances, delivered through the manager.
void BM_ManagerUpdateData10(benchmark::State& state)
{
    PluginManager manager;
    InstParamsTable params;
    for (int i = 0; i < 10; ++i)
        params["sink" + std::to_string(i)] = {};
    manager.loadPlugin("sink_module", params);
    for (int i = 0; i < 10; ++i)
        manager.regTDataSubscription({5}, "sink_module", "sink" + std::to_string(i));
    DataMap const data{{5, 1}};
    for (auto _ : state)
        manager.updateData(data);
}
BENCHMARK(BM_ManagerUpdateData10);

// The same 10 one-entry deliveries as direct calls on the instances.
void BM_DirectUpdateData10(benchmark::State& state)
{
    SinkInst insts[10];
    for (auto _ : state) {
        for (auto& inst : insts) {
            DataMap one;
            one.emplace(5, 1);
            inst.onUpdateData(one);
        }
    }
}
BENCHMARK(BM_DirectUpdateData10);

void deliver(const QString&, const QMap<int, QVariant>&, void*) {}

// Posting a two-value record to the buffered delivery thread (merge under the non-blocking lock).
void BM_DataBufferUpdateData(benchmark::State& state)
{
    int context = 0;
    QDataBufferThread buffer(&deliver, &context);
    stData record;
    record.name = "pose";
    record.values.insert(1, 1.5);
    record.values.insert(2, 2.5);
    for (auto _ : state)
        benchmark::DoNotOptimize(buffer.updateData(record));
    buffer.deliverPending();
}
BENCHMARK(BM_DataBufferUpdateData);

}  // namespace

BENCHMARK_MAIN();
