// Per-call cost of the laser adjuster, the time-to-collision adjuster (straight and arc) and
// VFH::process (with a one-cell grid shift), each on a 720-point scan of a 4 x 3 m room with a box
// ahead. One call of each runs once per 100 ms control cycle: the times read against 100 ms.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "nav/safe/laser_safe_adjust.h"
#include "nav/safe/safe_adjust.h"
#include "nav/vfh.h"

namespace {

using namespace yqind_libs;

// 720 beams over the full circle from the origin to the walls of the room x in [-1.5, 2.5],
// y in [-1.5, 1.5], with a 0.4 m box whose near face is 1.2 m ahead.
PointList safetyBenchScan() {
    PointList pts;
    for (int k = 0; k < 720; ++k) {
        double const a = -M_PI + k * (2.0 * M_PI / 720.0);
        double const c = std::cos(a), s = std::sin(a);
        double r = 1e9;
        if (c > 1e-9) r = std::min(r, 2.5 / c);
        if (c < -1e-9) r = std::min(r, -1.5 / c);
        if (s > 1e-9) r = std::min(r, 1.5 / s);
        if (s < -1e-9) r = std::min(r, -1.5 / s);
        if (c > 1e-9) {
            double const rb = 1.2 / c;
            if (std::fabs(rb * s) <= 0.2) r = std::min(r, rb);
        }
        pts.emplace_back(r * c, r * s);
    }
    return pts;
}

RobotShapeRect safetyBenchShape() {
    RobotShapeRect r;
    r.left = r.right = 0.3;
    r.front = 0.5;
    r.back = 0.4;
    r.radius = std::hypot(0.5, 0.3);
    return r;
}

void BM_LaserSafeAdjust(benchmark::State& state) {
    PointList const scan = safetyBenchScan();
    LaserSafeAdjust adj;
    adj.m_robot_shape = adj.m_filter_shape = safetyBenchShape();
    adj.m_stop_dist = 0.4;
    adj.m_local_tar = point<double>(3.0, 0.0);
    for (auto _ : state) {
        RobotSpeed speed{0.8, 0.0, 0.1};
        adj.safeSpeedAdjust(speed, scan, RobotSpeed{0.8, 0, 0}, 0, 0);
        benchmark::DoNotOptimize(speed);
    }
}
BENCHMARK(BM_LaserSafeAdjust);

void BM_TtcSafeAdjust(benchmark::State& state) {
    PointList const scan = safetyBenchScan();
    SafeAdjust adj(boost::shared_ptr<Logger>{});
    adj.m_robot_shape = safetyBenchShape();
    double const w = state.range(0) == 0 ? 0.0 : 0.4;
    for (auto _ : state) {
        RobotSpeed speed{0.8, 0.0, w};
        adj.safeSpeedAdjust(speed, scan, RobotSpeed{}, 0, 0);
        benchmark::DoNotOptimize(speed);
    }
    state.SetLabel(w == 0.0 ? "straight" : "arc");
}
BENCHMARK(BM_TtcSafeAdjust)->Arg(0)->Arg(1);

void BM_VfhProcess(benchmark::State& state) {
    PointList scan = safetyBenchScan();
    for (auto& p : scan) p = point<double>(p.x * 100.0, p.y * 100.0);  // centimetres, 10 cm cells
    VFH vfh;
    vfh.m_cell_size = 10;
    vfh.m_hist.m_magnitude_a = 100;
    vfh.m_hist.m_magnitude_b = 1;
    vfh.m_hist.m_free_threshold = 1;
    vfh.m_cur_pose = RobotPose(10.0, 0.0, 0.0);  // one cell from m_last_pose: a shift on every call
    for (auto _ : state) {
        benchmark::DoNotOptimize(vfh.process(scan, 0.0));
    }
}
BENCHMARK(BM_VfhProcess);

}  // namespace

BENCHMARK_MAIN();
