// Cutting and parsing of the TCP lidars, from received bytes to a reported scan; bytes/s and scans/s
// (items). A lidar needs 25 scans/s.
//
// BM_SickTelegram: one 1081-beam CoLa-A scan telegram with remissions (about 10 kB).
// BM_R2000Scan: one 3600-point scan in 10 type-B packets (about 22 kB).
// BM_Ust05laReply: one 1081-step "GE" reply (6714 bytes).

#include <benchmark/benchmark.h>

#include <QByteArray>

#include "kit/lidar_frames.h"
#include "libyqLaser/LaserR2000.h"
#include "libyqLaser/LaserSick.h"
#include "libyqLaser/LaserUst05la.h"

namespace {

constexpr double kDeg = 0.017453292519943;

// The angles give 270 / 0.25 + 1 = 1081 beams, the length of the scans that the SICK and UST
// benchmarks below build, so the two belong together.
laser::tagRobotLasersParams record() {
    laser::tagRobotLasersParams p;
    p.max_range = 30;
    p.min_angle = -135 * kDeg;
    p.max_angle = 135 * kDeg;
    p.angle_step = 0.25 * kDeg;
    p.laserPort = "0";
    return p;
}

// QByteArray makes its own copy of the bytes here, so the frame passed in may be a temporary.
QByteArray qbytes(testkit::Bytes const& b) {
    return QByteArray(reinterpret_cast<char const*>(b.data()), static_cast<int>(b.size()));
}

void BM_SickTelegram(benchmark::State& state) {
    LaserSick driver;
    driver.SetLaserParam(record());
    driver.setConnectedForTest(true);
    // The configuration frame is appended and GetLaserData called once ahead of the loop, so this
    // setup is not timed. Its numbers agree with the telegram: (2250000 + 450000) / 2500 + 1 =
    // 1081.
    driver.appendReceived(qbytes(testkit::sickFrame(testkit::sickScanConfig(2500, -450000, 2250000))));
    QVector<long> d, i;
    driver.GetLaserData(&d, &i);
    std::vector<std::uint32_t> dist(1081), rssi(1081, 100);
    // Distances climb from 1000 to 2080, so no two beams of the telegram are alike.
    for (std::size_t k = 0; k < dist.size(); ++k) dist[k] = 1000 + static_cast<std::uint32_t>(k);
    QByteArray const telegram = qbytes(testkit::sickFrame(testkit::sickScanTelegram(dist, rssi)));
    for (auto _ : state) {
        driver.appendReceived(telegram);
        driver.ReadLaserData();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * telegram.size());
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_SickTelegram)->Unit(benchmark::kMicrosecond);

void BM_R2000Scan(benchmark::State& state) {
    LaserR2000 driver(1, 1);
    driver.SetLaserParam(record());
    driver.setConnectedForTest(true);
    std::uint16_t scan = 1;
    auto make = [](std::uint16_t s) {
        std::vector<testkit::Bytes> packets;
        std::vector<testkit::R2000Point> points(360, {2000, 10});
        // Packets count from 1 and carry 360 points each. Their start angles run from -1800000 at
        // p = 1 to 1440000 at p = 10, so ten packets make up the 3600 points without overlap.
        for (std::uint16_t p = 1; p <= 10; ++p) {
            packets.push_back(testkit::r2000Packet(s, p, 3600, -1800000 + (p - 1) * 360000, 1000, points));
        }
        return qbytes(testkit::concat(packets));
    };
    QByteArray const bytes = make(1);
    std::int64_t total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Each iteration gets packets with the next scan number, built while the clock is paused.
        // The number has 16 bits and wraps from 65535 to 0 on a long run.
        QByteArray stream = make(++scan);
        state.ResumeTiming();
        driver.appendReceived(stream);
        driver.paraseRawData();
        total += stream.size();
    }
    state.SetBytesProcessed(total);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    benchmark::DoNotOptimize(bytes);
}
BENCHMARK(BM_R2000Scan)->Unit(benchmark::kMicrosecond);

void BM_Ust05laReply(benchmark::State& state) {
    LaserUst05la driver;
    driver.SetLaserParam(record());
    driver.SetupGeometry();
    std::vector<unsigned> dist(1081, 1500), intens(1081, 7);
    // The reply is made from the command the driver holds after SetLaserParam and SetupGeometry,
    // so both calls come first.
    std::string const reply = testkit::scipGeReply(driver.command().toStdString(), dist, intens);
    QByteArray const bytes(reply.data(), static_cast<int>(reply.size()));
    for (auto _ : state) {
        driver.appendReceived(bytes);
        // A new buffer per iteration keeps the output of one reply out of the next parse.
        QByteArray data;
        driver.ParseData(data);
        benchmark::DoNotOptimize(data);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytes.size());
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_Ust05laReply)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
