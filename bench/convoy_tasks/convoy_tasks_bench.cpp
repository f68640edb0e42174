// Decoding and queuing of task messages, as the node's io thread does it for each datagram (without the
// log calls, which go to the bus):
//   - BM_DecodeQueueLoadedPath: a 776-byte COMPLEX_PATH_FULL with five segments of ten points, decoded
//     into its record and key, pushed into a task ring and taken out again;
//   - BM_DecodeQueueStop: a 40-byte STOP_AGV, the same.
// Decision rule: both far inside the 100 ms report period (the shares are printed at the end).

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "../real_time_ratio_reporter.h"
#include "yqConvoy/CommNode/Velkan/RuvTaskMessages.h"
#include "yqConvoy/CommNode/Velkan/RuvTasks.h"
#include "yqConvoy/CommNode/Velkan/RuvWire.h"

namespace {

std::array<std::uint8_t, 2048> tasksBenchMessage(std::size_t size) {
    std::array<std::uint8_t, 2048> bytes{};
    std::memcpy(bytes.data(), "GBP$", 4);
    convoy::putBigEndian16(bytes.data() + 36, 12);
    bytes[38] = 3;
    bytes[39] = 1;
    convoy::putBigEndian16(bytes.data() + 40, 57);
    convoy::putBigEndian32(bytes.data() + 60, 1500);
    convoy::putBigEndian32(bytes.data() + 64, 2000);
    convoy::putBigEndian32(bytes.data() + 68, 90000);
    if (size > 196) {
        for (std::size_t s = 0; s < 5; ++s) {
            std::size_t const at = 196 + 96 * s;
            convoy::putBigEndian16(bytes.data() + at, 1200);
            bytes[at + 4] = static_cast<std::uint8_t>(s);
            for (std::size_t p = 0; p < 10; ++p) {
                convoy::putBigEndian32(bytes.data() + at + 16 + 8 * p, static_cast<std::uint32_t>(1000 + 100 * p));
                convoy::putBigEndian32(bytes.data() + at + 20 + 8 * p, static_cast<std::uint32_t>(2000 + 50 * s));
            }
        }
    }
    return bytes;
}

void tasksBenchRun(benchmark::State& state, std::uint16_t type, std::size_t size) {
    auto ring = std::make_unique<convoy::TaskRing>();
    auto const bytes = tasksBenchMessage(size);
    convoy::RuvTaskContext context;
    std::size_t taken = 0;
    for (auto _ : state) {
        convoy::RuvTaskDecode decoded = convoy::decodeTaskMessage(type, 7, bytes.data(), size, context);
        decoded.task.id = decoded.key.empty() ? convoy::makeTaskId(decoded.task) : decoded.key;
        ring->push(decoded.task, decoded.urgent);
        taken += ring->consume([](RUV::RcsTaskInfo& t) { benchmark::DoNotOptimize(t.task_id); },
                               std::chrono::milliseconds(0));
    }
    benchmark::DoNotOptimize(taken);
}

void BM_DecodeQueueLoadedPath(benchmark::State& state) { tasksBenchRun(state, convoy::COMPLEX_PATH_FULL, 776); }
BENCHMARK(BM_DecodeQueueLoadedPath);

void BM_DecodeQueueStop(benchmark::State& state) { tasksBenchRun(state, convoy::STOP_AGV, 40); }
BENCHMARK(BM_DecodeQueueStop);

class ConvoyTasksShareReporter : public benchtools::RealTimeRatioReporter {
public:
    void Finalize() override {
        RealTimeRatioReporter::Finalize();
        for (char const* name : {"BM_DecodeQueueLoadedPath", "BM_DecodeQueueStop"}) {
            if (times_.count(name) == 0) continue;
            std::printf("%s: %.1f us, %.4f %% of the 100 ms report period\n", name, times_[name] / 1e3,
                        times_[name] / 1e8 * 100.0);
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    ConvoyTasksShareReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
