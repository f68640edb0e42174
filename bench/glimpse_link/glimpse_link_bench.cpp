// The visual-localization codec as the robot's sensor threads run it: every scan and every odometry
// cycle is encoded on the caller's thread, and the engine's end decodes the same messages. Each figure
// stands beside plain protobuf work on a prebuilt message of the same content, so the ratio shows what
// the value conversion adds to serialization.

#include <benchmark/benchmark.h>

#include <memory>

#include "algo/foundation/laser_item.h"
#include "algo/foundation/utils.h"
#include "proto/glimpse.pb.h"
#include "yqCommon/VosVariant.h"
#include "yqCommunication/GlimpseProto3.h"

namespace {

// Each point gets exactly one intensity, so both lists end with 1080 entries. Intensities wrap at
// 255: point 254 holds 254, point 255 holds 0, and the last point, 1079, is (10.79, -5.395) with
// intensity 59. The values are fixed, so every run encodes the same content.
std::shared_ptr<algo::LaserItem> glimpseBenchScan() {
    auto scan = std::make_shared<algo::LaserItem>();
    scan->location = 1;
    scan->timestamp = 1700000000000ull;
    for (int i = 0; i < 1080; ++i) {
        scan->scan.emplace_back(0.01 * i, -0.005 * i);
        scan->intensity.push_back(i % 255);
    }
    return scan;
}

algo::RobotState glimpseBenchState() { return algo::RobotState({1.5, -2.0, 0.25}, {0.3, 0.0, 0.1}, 1700000000000ull); }

// Runs the codec once and lets protobuf parse the result, so the plain benchmarks work on the very
// fields the codec writes. If the message were filled by hand here, a change in the codec would
// silently make the two sides of the ratio carry different content.
comm_protocol::visoLocationProtol glimpseBenchScanMessage() {
    std::string bytes;
    comm::GlimpseProto3().encode(VosVariant(glimpseBenchScan()), &bytes);
    comm_protocol::visoLocationProtol msg;
    msg.ParseFromString(bytes);
    return msg;
}

comm_protocol::visoLocationProtol glimpseBenchStateMessage() {
    std::string bytes;
    comm::GlimpseProto3().encode(VosVariant(glimpseBenchState()), &bytes);
    comm_protocol::visoLocationProtol msg;
    msg.ParseFromString(bytes);
    return msg;
}

// The variant, codec and output string are created before the loop, which leaves only encode in
// the measured time.
void BM_GlimpseEncodeScan1080(benchmark::State& state) {
    VosVariant const value(glimpseBenchScan());
    comm::GlimpseProto3 codec;
    std::string bytes;
    for (auto _ : state) {
        codec.encode(value, &bytes);
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_GlimpseEncodeScan1080);

// Baseline for BM_GlimpseEncodeScan1080. SerializeAsString returns a new string on each pass, so
// its allocation is part of the figure.
void BM_PlainSerializeScan1080(benchmark::State& state) {
    comm_protocol::visoLocationProtol const msg = glimpseBenchScanMessage();
    std::string bytes;
    for (auto _ : state) {
        bytes = msg.SerializeAsString();
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_PlainSerializeScan1080);

// A fresh variant per pass keeps one decode from building on the previous result; its construction
// and destruction are therefore timed too.
void BM_GlimpseDecodeScan1080(benchmark::State& state) {
    std::string const bytes = glimpseBenchScanMessage().SerializeAsString();
    comm::GlimpseProto3 codec;
    for (auto _ : state) {
        VosVariant value;
        codec.decode(bytes, &value);
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_GlimpseDecodeScan1080);

// The message is local to the loop for the same reason as the variant in the decode run: a reused
// message would keep its memory and make the baseline cheaper.
void BM_PlainParseScan1080(benchmark::State& state) {
    std::string const bytes = glimpseBenchScanMessage().SerializeAsString();
    for (auto _ : state) {
        comm_protocol::visoLocationProtol msg;
        msg.ParseFromString(bytes);
        benchmark::DoNotOptimize(msg);
    }
}
BENCHMARK(BM_PlainParseScan1080);

// A state holds two triples and a timestamp instead of 1080 points, so fixed per-call costs show
// up here that the scan runs drown out.
void BM_GlimpseEncodeState(benchmark::State& state) {
    VosVariant const value(glimpseBenchState());
    comm::GlimpseProto3 codec;
    std::string bytes;
    for (auto _ : state) {
        codec.encode(value, &bytes);
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_GlimpseEncodeState);

void BM_PlainSerializeState(benchmark::State& state) {
    comm_protocol::visoLocationProtol const msg = glimpseBenchStateMessage();
    std::string bytes;
    for (auto _ : state) {
        bytes = msg.SerializeAsString();
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_PlainSerializeState);

void BM_GlimpseDecodeState(benchmark::State& state) {
    std::string const bytes = glimpseBenchStateMessage().SerializeAsString();
    comm::GlimpseProto3 codec;
    for (auto _ : state) {
        VosVariant value;
        codec.decode(bytes, &value);
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_GlimpseDecodeState);

// Baseline for BM_GlimpseDecodeState, reading bytes of the same content.
void BM_PlainParseState(benchmark::State& state) {
    std::string const bytes = glimpseBenchStateMessage().SerializeAsString();
    for (auto _ : state) {
        comm_protocol::visoLocationProtol msg;
        msg.ParseFromString(bytes);
        benchmark::DoNotOptimize(msg);
    }
}
BENCHMARK(BM_PlainParseState);

}  // namespace

// Stays outside the unnamed namespace because it defines main, which needs external linkage.
BENCHMARK_MAIN();
