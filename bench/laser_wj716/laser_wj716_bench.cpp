// Cutting and joining of the Wj716 family and the DE4511, from received bytes to a reported scan or
// cloud; bytes/s and scans/s (items). A Wj716 sends 25 scans/s (100 frames/s), the DE4511 about 25
// revolutions/s.
//
// BM_Wj716Scan: the four 898-byte frames of one 811-beam scan, cut and joined in one read tick.
// BM_Wj716MiniScan: the four packets of one 1081-beam mini scan (4,680 bytes).
// BM_De4511Revolution: one revolution of 4 layers × 3 sectors × 100 points (4,896 bytes) into a cloud.
// The drivers are made without sockets (protocol 2), so only the cutting and conversion are timed.

#include <benchmark/benchmark.h>

#include <QByteArray>

#include "kit/lidar_frames.h"
#include "libyqLaser/LaserWj716.h"
#include "libyqLaser/LaserWj716Mini.h"
#include "libyqLaser/Laser_DE4511.h"

namespace {

constexpr double kDeg = 0.017453292519943;

laser::tagRobotLasersParams record() {
    laser::tagRobotLasersParams p;
    p.max_range = 30;
    p.min_angle = -135 * kDeg;
    p.max_angle = 135 * kDeg;
    p.angle_step = 0.25 * kDeg;
    p.laserPort = "0";
    return p;
}

QByteArray qbytes(std::vector<testkit::Bytes> const& frames) {
    QByteArray out;
    for (auto const& f : frames) out.append(reinterpret_cast<char const*>(f.data()), static_cast<int>(f.size()));
    return out;
}

void BM_Wj716Scan(benchmark::State& state) {
    LaserWj716 driver(2);
    driver.SetLaserParam(record());
    driver.InitLaser();
    std::vector<std::uint16_t> dist(811), intens(811, 900);
    for (std::size_t k = 0; k < dist.size(); ++k) dist[k] = static_cast<std::uint16_t>(2500 + k);
    QByteArray const bytes = qbytes(testkit::wj716Scan(17, dist, intens));
    for (auto _ : state) {
        driver.appendReceived(bytes);
        driver.ReadLaserData();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytes.size());
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_Wj716Scan)->Unit(benchmark::kMicrosecond);

void BM_Wj716MiniScan(benchmark::State& state) {
    LaserWj716Mini driver(2, 0);
    driver.SetLaserParam(record());
    std::vector<std::uint16_t> dist(1081), intens(1081, 900);
    for (std::size_t k = 0; k < dist.size(); ++k) dist[k] = static_cast<std::uint16_t>(2500 + k);
    std::uint32_t id = 1;
    std::int64_t total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QByteArray const bytes = qbytes(testkit::wjMiniScan(++id, dist, intens));  // a new scan id each time
        state.ResumeTiming();
        driver.appendReceived(bytes);
        driver.handleFrames();
        total += bytes.size();
    }
    state.SetBytesProcessed(total);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_Wj716MiniScan)->Unit(benchmark::kMicrosecond);

void BM_De4511Revolution(benchmark::State& state) {
    laser::tagRobotLasersParams r = record();
    r.min_angle = -180 * kDeg;
    r.max_angle = 180 * kDeg;
    LaserDE4511 driver;
    driver.SetLaserParam(r);
    QByteArray const bytes = qbytes(testkit::de4511Revolution(3, 100, 2000));
    for (auto _ : state) driver.OnReceived(bytes);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytes.size());
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_De4511Revolution)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
