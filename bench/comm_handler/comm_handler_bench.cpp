// DataHandler::send_data (read lock, mode lookup, key-ordered walk) to 1 and 8 recording nodes, beside
// a loop that calls the same nodes' send_data directly. Same value, same nodes, same work per node.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "yqCommon/VosVariant.h"
#include "yqCommunication/CommNode.h"
#include "yqCommunication/DataHandler.h"

namespace {

// Stands in for a real connection: send_data only counts, so the rows compare dispatch cost rather
// than network cost.
class CountingNode : public CommNode {
public:
    explicit CountingNode(int i) {
        comm::stCommConfig record;
        record.host = "10.0.0." + std::to_string(i);
        record.port = 8101;
        record.type = 2;
        // Must equal the mode that BM_HandlerFanOut passes to the handler, which looks nodes up by
        // mode.
        record.mode = comm::MODE_CLIENT;
        setConfig(record);
    }
    int send_data(VosVariant const& value, unsigned long client) override {
        benchmark::DoNotOptimize(&value);
        ++count;
        return client == 0 ? 1 : 0;
    }
    long count = 0;
};

struct Fixture {
    explicit Fixture(int n) : handler(QStringLiteral("BenchHandler")) {
        for (int i = 0; i < n; ++i) {
            // The handler gets a raw pointer while the vector keeps ownership. Allocating each
            // node separately keeps its address valid when the vector grows.
            nodes.push_back(std::make_unique<CountingNode>(i));
            handler.add_comm(nodes.back().get());
        }
    }
    DataHandler handler;
    std::vector<std::unique_ptr<CountingNode>> nodes;
    VosVariant value{std::string(64, 'x')};
};

void BM_HandlerFanOut(benchmark::State& state) {
    Fixture f(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.handler.send_data(f.value, ~0UL, comm::MODE_CLIENT));
    }
    // Items are node deliveries: with Arg(8), one iteration counts as eight, so the item rate
    // reads as cost per node.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HandlerFanOut)->Arg(1)->Arg(8);

void BM_DirectCalls(benchmark::State& state) {
    Fixture f(static_cast<int>(state.range(0)));
    // The pointers are collected before timing, and calling through CommNode* keeps the baseline
    // on the base-class interface.
    std::vector<CommNode*> nodes;
    for (auto& n : f.nodes) nodes.push_back(n.get());
    for (auto _ : state) {
        for (CommNode* node : nodes) benchmark::DoNotOptimize(node->send_data(f.value, ~0UL));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DirectCalls)->Arg(1)->Arg(8);

}  // namespace

BENCHMARK_MAIN();
