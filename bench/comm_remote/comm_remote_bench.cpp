// The remote link's hot paths: comm::VelkanRemote::multi_decode of 1,000 small frames in one block and
// fed byte by byte (as a connection's rest grows), FindLatestSameFrame over 10 and 100 queued frames,
// and velkan::Base64Encode of 1.3 MB beside QByteArray::toBase64 (compare the two as a ratio).

#include <benchmark/benchmark.h>

#include <QByteArray>

#include <cstdint>
#include <string>

#include "yqCommon/VosVariant.h"
#include "yqCommunication/VelkanRemote.h"
#include "yqCommunication/VelkanRemoteCore.h"

namespace {

std::string remoteBenchFrame(std::uint32_t type, std::string const& json) {
    comm::VelkanRemote codec;
    velkan::VKSdkClientFrame frame;
    frame.msg_type = type;
    frame.json = json;
    std::string bytes;
    codec.encode(VosVariant(frame), &bytes);
    return bytes;
}

std::string const kRemoteMove =
    R"({"robot_id":"R1","msg_param":[{"cmd_type":"PARAM_CHASSIS","vel_x":"100","omg":"5"}]})";

void BM_MultiDecodeOneBlock(benchmark::State& state) {
    std::string block;
    for (int i = 0; i < 1000; ++i) block += remoteBenchFrame(3, kRemoteMove);
    comm::VelkanRemote codec;
    for (auto _ : state) {
        VosVariant value;
        benchmark::DoNotOptimize(codec.multi_decode(block, &value));
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}

// The transport prepends a connection's rest to each read: byte by byte, every byte is one call.
void BM_MultiDecodeByteByByte(benchmark::State& state) {
    std::string block;
    for (int i = 0; i < 1000; ++i) block += remoteBenchFrame(3, kRemoteMove);
    comm::VelkanRemote codec;
    for (auto _ : state) {
        std::string rest;
        std::size_t frames = 0;
        for (char c : block) {
            VosVariant value;
            std::optional<std::string> left = codec.multi_decode(rest + c, &value);
            frames += !value.IsEmpty();
            rest = left ? std::move(*left) : std::string();
        }
        benchmark::DoNotOptimize(frames);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}

void BM_FindLatestSameFrame(benchmark::State& state) {
    velkan::VelkanRemoteCore core({}, {}, "R1");
    velkan::ControlCmd cmd;
    cmd.cmd_type = "PARAM_CHASSIS";
    comm::VelkanRemote codec;
    std::optional<velkan::VKSdkClientFrame> const move = codec.decode(remoteBenchFrame(3, kRemoteMove));
    std::optional<velkan::VKSdkClientFrame> const other = codec.decode(remoteBenchFrame(2, "{}"));
    for (auto _ : state) {
        state.PauseTiming();
        core.requestQueue().clear();
        for (int i = 0; i < state.range(0); ++i) core.requestQueue().push_front(i % 2 == 0 ? *move : *other);
        state.ResumeTiming();
        benchmark::DoNotOptimize(core.FindLatestSameFrame(cmd, core.requestQueue()));
    }
}

std::string remoteBenchPicture() {
    std::string bytes(1300000, '\0');
    std::uint32_t x = 12345;
    for (char& c : bytes) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return bytes;
}

void BM_Base64Encode(benchmark::State& state) {
    std::string const bytes = remoteBenchPicture();
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            velkan::Base64Encode(reinterpret_cast<unsigned char const*>(bytes.data()), bytes.size(), false));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

void BM_QtToBase64(benchmark::State& state) {
    QByteArray const bytes = QByteArray::fromStdString(remoteBenchPicture());
    for (auto _ : state) benchmark::DoNotOptimize(bytes.toBase64());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

BENCHMARK(BM_MultiDecodeOneBlock);
BENCHMARK(BM_MultiDecodeByteByByte)->Iterations(3);
BENCHMARK(BM_FindLatestSameFrame)->Arg(10)->Arg(100);
BENCHMARK(BM_Base64Encode);
BENCHMARK(BM_QtToBase64);

}  // namespace

BENCHMARK_MAIN();
