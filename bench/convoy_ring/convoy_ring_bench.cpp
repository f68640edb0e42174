// The task ring between the dispatch node and its controller, beside boost::lockfree::spsc_queue with
// the same record (RUV::RcsTaskInfo):
//   - BM_TaskRingBurst / BM_SpscQueueBurst: 64 records pushed, then all taken out, on one thread;
//   - BM_TaskRingWakeUp: one record pushed by a producer thread while the consumer waits in the ring's
//     consume(); the time from the push to the handler, its median and worst case printed at the end
//     (the spsc queue has no wait: its consumer polls with a 1 ms pause, shown for comparison).
// Decision rule: the burst should stay within a small factor of the lock-free queue (the record's copy
// dominates both) and the worst wake-up far inside the 100 ms the consumer waits at most.

#include <benchmark/benchmark.h>

#include <boost/lockfree/spsc_queue.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../real_time_ratio_reporter.h"
#include "yqConvoy/CommNode/Velkan/RuvTasks.h"

namespace {

constexpr int kRingBurst = 64;

RUV::RcsTaskInfo ringRecord(int i) {
    RUV::RcsTaskInfo task;
    task.type = RUV::TaskType::EmptyLineMoveTask;
    task.task_id = static_cast<std::uint16_t>(i);
    task.id = convoy::makeTaskId(task);
    task.complex_path.resize(2);
    return task;
}

void BM_TaskRingBurst(benchmark::State& state) {
    auto ring = std::make_unique<convoy::TaskRing>();
    RUV::RcsTaskInfo const record = ringRecord(12);
    std::size_t taken = 0;
    for (auto _ : state) {
        for (int i = 0; i < kRingBurst; ++i) ring->push(record);
        taken += ring->consume([](RUV::RcsTaskInfo& t) { benchmark::DoNotOptimize(t.task_id); },
                               std::chrono::milliseconds(0));
    }
    benchmark::DoNotOptimize(taken);
}
BENCHMARK(BM_TaskRingBurst);

void BM_SpscQueueBurst(benchmark::State& state) {
    auto queue = std::make_unique<boost::lockfree::spsc_queue<RUV::RcsTaskInfo, boost::lockfree::capacity<509>>>();
    RUV::RcsTaskInfo const record = ringRecord(12);
    std::size_t taken = 0;
    for (auto _ : state) {
        for (int i = 0; i < kRingBurst; ++i) queue->push(record);
        taken += queue->consume_all([](RUV::RcsTaskInfo const& t) { benchmark::DoNotOptimize(t.task_id); });
    }
    benchmark::DoNotOptimize(taken);
}
BENCHMARK(BM_SpscQueueBurst);

std::vector<double> g_ringWakeUpsUs;
std::vector<double> g_spscWakeUpsUs;

void BM_TaskRingWakeUp(benchmark::State& state) {
    auto ring = std::make_unique<convoy::TaskRing>();
    std::atomic<bool> stop{false};
    std::atomic<long long> pushedAt{0};
    std::atomic<int> handled{0};
    std::vector<double> wakeUps;
    std::thread consumer([&] {
        while (!stop.load()) {
            ring->consume(
                [&](RUV::RcsTaskInfo&) {
                    auto const now = std::chrono::steady_clock::now().time_since_epoch().count();
                    wakeUps.push_back((now - pushedAt.load()) / 1000.0);
                    ++handled;
                },
                std::chrono::milliseconds(100));
        }
    });
    RUV::RcsTaskInfo const record = ringRecord(1);
    for (auto _ : state) {
        int const before = handled.load();
        std::this_thread::sleep_for(std::chrono::microseconds(200));  // the consumer is waiting again
        pushedAt = std::chrono::steady_clock::now().time_since_epoch().count();
        ring->push(record);
        while (handled.load() == before) std::this_thread::yield();
    }
    stop = true;
    consumer.join();
    g_ringWakeUpsUs.insert(g_ringWakeUpsUs.end(), wakeUps.begin(), wakeUps.end());
}
BENCHMARK(BM_TaskRingWakeUp)->Iterations(300)->UseRealTime();

void BM_SpscQueuePollWakeUp(benchmark::State& state) {
    auto queue = std::make_unique<boost::lockfree::spsc_queue<RUV::RcsTaskInfo, boost::lockfree::capacity<509>>>();
    std::atomic<bool> stop{false};
    std::atomic<long long> pushedAt{0};
    std::atomic<int> handled{0};
    std::vector<double> wakeUps;
    std::thread consumer([&] {
        while (!stop.load()) {
            if (queue->consume_all([&](RUV::RcsTaskInfo const&) {
                    auto const now = std::chrono::steady_clock::now().time_since_epoch().count();
                    wakeUps.push_back((now - pushedAt.load()) / 1000.0);
                    ++handled;
                }) == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    });
    RUV::RcsTaskInfo const record = ringRecord(1);
    for (auto _ : state) {
        int const before = handled.load();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        pushedAt = std::chrono::steady_clock::now().time_since_epoch().count();
        queue->push(record);
        while (handled.load() == before) std::this_thread::yield();
    }
    stop = true;
    consumer.join();
    g_spscWakeUpsUs.insert(g_spscWakeUpsUs.end(), wakeUps.begin(), wakeUps.end());
}
BENCHMARK(BM_SpscQueuePollWakeUp)->Iterations(300)->UseRealTime();

void printWakeUps(char const* label, std::vector<double> v) {
    if (v.empty()) return;
    std::sort(v.begin(), v.end());
    std::printf("%s wake-up: median %.1f us, worst %.1f us over %zu hand-overs\n", label, v[v.size() / 2], v.back(),
                v.size());
}

class ConvoyRingRatioReporter : public benchtools::RealTimeRatioReporter {
public:
    void Finalize() override {
        RealTimeRatioReporter::Finalize();
        if (times_.count("BM_TaskRingBurst") && times_.count("BM_SpscQueueBurst") && times_["BM_SpscQueueBurst"] > 0) {
            std::printf("\nRatio task ring / spsc_queue, burst of %d: %.2f  (%.0f ns vs %.0f ns)\n", kRingBurst,
                        times_["BM_TaskRingBurst"] / times_["BM_SpscQueueBurst"], times_["BM_TaskRingBurst"],
                        times_["BM_SpscQueueBurst"]);
        }
        printWakeUps("Task ring (waiting consumer)", g_ringWakeUpsUs);
        printWakeUps("spsc_queue (1 ms polling consumer)", g_spscWakeUpsUs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    ConvoyRingRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
