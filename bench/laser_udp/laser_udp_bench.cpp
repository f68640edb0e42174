// Hot paths of the UDP lidars.
//
// BM_Reassembly/<ranges>: every datagram of one scan (parameter packet + data packets, shuffled once)
//   through LaserUDP's pipeline, completion and conversion included; items = scans. A lidar needs 25
//   scans/s.
// BM_Crc16Table / BM_Crc16Boost: CRC-16/MODBUS of a full 1200-byte payload, the robot's table-driven
//   code beside boost::crc_optimal with the same parameters; bytes/s.
// BM_PeerOutlines/<peers>: outlines of that many peer paths (5 points, 0.4 m wide) as one tick would
//   draw them; items = peers.

#include <benchmark/benchmark.h>

#include <boost/crc.hpp>

#include <algorithm>
#include <random>
#include <vector>

#include "kit/lidar_frames.h"
#include "libyqLaser/LaserCleanRobot.h"
#include "libyqLaser/Laser_UDP.h"
#include "yqCommon/PackageHeader.h"
#include "yqCommon/time_utils.h"

namespace {

void BM_Reassembly(benchmark::State& state) {
    auto const n = static_cast<std::size_t>(state.range(0));
    LaserUDP driver("0");
    testkit::OwnLidarParams params;
    params.angle_min = -3.0f;
    params.angle_increment = static_cast<float>(6.0 / static_cast<double>(n));
    std::vector<float> const ranges(n, 5.0f);
    std::uint64_t ts = common::get_cur_ts();
    std::mt19937 rng(1);
    // One shuffled template; the time stamp bytes are rewritten for each scan.
    std::vector<testkit::Bytes> packets = testkit::ownLidarScan(ts, params, ranges);
    std::shuffle(packets.begin(), packets.end(), rng);
    for (auto _ : state) {
        ++ts;
        for (auto& p : packets) {
            for (int i = 0; i < 8; ++i) p[4 + i] = static_cast<std::uint8_t>(ts >> (56 - 8 * i));
            driver.processDatagram(reinterpret_cast<char const*>(p.data()), static_cast<int>(p.size()));
        }
        if (!driver.hasScan(ts) && n <= 5000) state.SkipWithError("scan not completed");
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.counters["scans_per_s_needed"] = 25;
}
BENCHMARK(BM_Reassembly)->Arg(1081)->Arg(10000)->Unit(benchmark::kMicrosecond);

std::vector<unsigned char> payload() {
    std::vector<unsigned char> bytes(1200);
    std::mt19937 rng(2);
    for (auto& b : bytes) b = static_cast<unsigned char>(rng());
    return bytes;
}

void BM_Crc16Table(benchmark::State& state) {
    auto const bytes = payload();
    for (auto _ : state) benchmark::DoNotOptimize(common::calculateCRC16(bytes.data(), bytes.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_Crc16Table);

void BM_Crc16Boost(benchmark::State& state) {
    auto const bytes = payload();
    for (auto _ : state) {
        boost::crc_optimal<16, 0x8005, 0xFFFF, 0, true, true> crc;
        crc.process_bytes(bytes.data(), bytes.size());
        benchmark::DoNotOptimize(crc.checksum());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_Crc16Boost);

void BM_PeerOutlines(benchmark::State& state) {
    LaserCleanRobot driver;
    std::vector<LaserCleanRobot::Frame> frames(static_cast<std::size_t>(state.range(0)));
    for (std::size_t i = 0; i < frames.size(); ++i) {
        frames[i].width = 0.4;
        for (int k = 0; k < 5; ++k) frames[i].path.push_back({0.3 * k, 0.05 * static_cast<double>(i % 7) * k});
    }
    std::size_t points = 0;
    for (auto _ : state) {
        for (auto const& f : frames) points += driver.ParseFrame(f).size();
    }
    benchmark::DoNotOptimize(points);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * frames.size()));
}
BENCHMARK(BM_PeerOutlines)->Arg(100)->Unit(benchmark::kMicrosecond);

}  // namespace
BENCHMARK_MAIN();
