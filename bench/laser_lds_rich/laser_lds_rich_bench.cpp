// Hot paths of the LDS, Rich and Livox lidars, from received bytes to a reported scan or cloud.
//
// BM_LdsRevolution: the ten packets of one LDS-50C-E revolution (10 × 36 points, 2,100 bytes) cut,
//   checked and joined in read ticks; bytes/s and revolutions/s (items). The lidar sends 10/s.
// BM_LdsChecksum / BM_Adler32: the checksum of one 360-point packet (1,830 bytes), the robot's word sum
//   beside zlib's Adler-32 (an additive checksum of the same bytes) as the installed peer; bytes/s.
// BM_RichRepack: packet pairs of a continuous sweep through the repack step (validity, start search,
//   16 points per block into the revolution ring); items = packets. The lidar sends 187.5 packets/s at
//   10 revolutions a second.
// BM_LivoxCallback: one 100-point packet of data type 1 through the point callback (filters, line
//   numbers, a cloud report every 200 packets through the 3-D mount); items = packets.

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <QByteArray>

#include <cstring>

#include "kit/lidar_frames.h"
#include "libyqLaser/LaserLDS.h"
#include "libyqLaser/LaserLivoxsdk.h"
#include "libyqLaser/LaserRich.h"
#include "livox_sdk/livox_lidar_sdk.h"

namespace {

constexpr double kDeg = 0.017453292519943;

laser::tagRobotLasersParams record(char const* protocol) {
    laser::tagRobotLasersParams p;
    p.protocol = protocol;
    p.laserLocation = 1;
    p.laserName = "127.0.0.1";
    p.laserPort = "0";
    p.max_range = 30;
    p.min_angle = -180 * kDeg;
    p.max_angle = 180 * kDeg;
    p.point_num = 20000;
    return p;
}

void BM_LdsRevolution(benchmark::State& state) {
    LaserLDS driver("LDS-50C-E", 1, [] {});
    driver.SetLaserParam(record("LDS-50C-E"));
    std::vector<QByteArray> packets;
    std::int64_t bytes = 0;
    for (auto const& p : testkit::ldsRevolution(18, 10, 36, 2500)) {
        packets.emplace_back(reinterpret_cast<char const*>(p.data()), static_cast<int>(p.size()));
        bytes += static_cast<std::int64_t>(p.size());
    }
    for (auto _ : state) {
        for (auto const& p : packets) {
            driver.appendReceived(p);
            driver.ReadLaserData();
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytes);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_LdsRevolution)->Unit(benchmark::kMicrosecond);

testkit::Bytes ldsPacket360() {
    std::vector<std::uint16_t> dist(360), offsets(360);
    std::vector<std::uint8_t> intensity(360);
    for (std::size_t k = 0; k < 360; ++k) {
        dist[k] = static_cast<std::uint16_t>(1000 + 7 * k);
        offsets[k] = static_cast<std::uint16_t>(k * 997 % 1000);
        intensity[k] = static_cast<std::uint8_t>(k);
    }
    return testkit::ldsPacket(18000, 378000, dist, offsets, intensity);
}

void BM_LdsChecksum(benchmark::State& state) {
    testkit::Bytes const packet = ldsPacket360();
    for (auto _ : state) {
        benchmark::DoNotOptimize(LaserLDS::checksumOf(packet.data(), 360));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(packet.size()));
}
BENCHMARK(BM_LdsChecksum);

void BM_Adler32(benchmark::State& state) {
    testkit::Bytes const packet = ldsPacket360();
    for (auto _ : state) {
        benchmark::DoNotOptimize(adler32(1L, packet.data(), static_cast<uInt>(packet.size())));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(packet.size()));
}
BENCHMARK(BM_Adler32);

void BM_RichRepack(benchmark::State& state) {
    LaserRich driver(0);
    driver.SetLaserParam(record("Rich"));
    // Two revolutions' worth of packets of a continuous 1.60° block sweep (the sweep repeats every 75).
    std::vector<laser::rich::udp_pack_t> packets(76);
    std::uint32_t timestamp = 0;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        testkit::Bytes const b = testkit::richPacketFrom(static_cast<unsigned>(i * 12 * 160 % 36000), 160, timestamp += 5333);
        std::memcpy(packets[i].bytes, b.data(), b.size());
    }
    laser::rich::udp_pack_t pair[2];
    std::size_t i = 0;
    for (auto _ : state) {
        pair[0] = packets[i];
        pair[1] = packets[i + 1];
        driver.repackPair(pair);
        i = (i + 1) % 75;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 1206);
}
BENCHMARK(BM_RichRepack);

void BM_LivoxCallback(benchmark::State& state) {
    LaserLivoxSdk driver;
    laser::tagRobotLasersParams r = record("livox360");
    r.laserLocation = -1;
    driver.SetLaserParam(r);
    std::vector<std::uint8_t> packet(3 + 14 * 100);
    packet[0] = 100;
    packet[1] = 0;
    packet[2] = 1;
    for (int i = 0; i < 100; ++i) {
        LivoxLidarCartesianHighRawPoint p{1000 + 37 * i, -500 + 11 * i, 300 + i, 20, static_cast<std::uint8_t>(i % 7 == 0 ? 1 : 0)};
        std::memcpy(packet.data() + 3 + 14 * i, &p, sizeof p);
    }
    auto* livoxPacket = reinterpret_cast<LivoxLidarEthernetPacket*>(packet.data());
    for (auto _ : state) {
        LaserLivoxSdk::PointCloudCallback(1, 9, livoxPacket, &driver);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_LivoxCallback);

}  // namespace
BENCHMARK_MAIN();
