// ReflectorLoc::Process on one 1,081-point scan of a room with three reflector plates, and
// QrLoc::Process with a full odometry buffer, with and without a pending tag detection. No log sink is
// installed, so the cost includes building the log texts but not writing them.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "algo/localization/qr_loc.h"
#include "algo/localization/reflector_loc.h"
#include "kit/sim_lidar.h"
#include "kit/sim_world.h"

using namespace sdk::algo;
using Pose = orientedpoint<double, double>;

namespace {

testkit::World threePlateRoom() {
    testkit::World w;
    w.addRoom(0, 0, 6, 5);
    w.addReflectorPlate({0, 2.5}, 0.0);
    w.addReflectorPlate({3, 0}, M_PI / 2);
    w.addReflectorPlate({6, 2.5}, M_PI);
    return w;
}

ReflectorLocParams plateParams() {
    ReflectorLocParams p;
    p.max_range = 6.0;
    p.angle_step = (2.35619449 * 2.0) / 1080.0;
    p.reflector_min_width_thres = 0.06;
    p.max_num = 0;
    p.reflector_icp_residual = 1e-3;
    return p;
}

}  // namespace

static void BM_ReflectorLocProcess(benchmark::State& state) {
    testkit::World const room = threePlateRoom();
    testkit::LidarConfig cfg;
    cfg.range_sigma = 0.003;
    testkit::SimLidar lidar(room, cfg);
    testkit::Pose2 const truth{3.0, 2.5, -1.57};
    LaserItem const item = testkit::toLaserItem<LaserItem>(lidar.scan(truth, 1000), 0);
    ReflectorLoc loc(common::CommonLogFunctions{});
    loc.Init(plateParams());
    std::vector<ReflectorLoc::Region> map(1);
    for (auto const& r : room.reflectors()) map[0].second.emplace_back(r.x, r.y);
    loc.SetReflectorPointsInMap(map);
    Pose const guess(truth.x + 0.05, truth.y - 0.05, truth.theta + 0.02);
    if (!loc.Process(item, guess)) state.SkipWithError("no pose from the plates");
    for (auto _ : state) {
        bool const ok = loc.Process(item, guess);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(loc.m_robot_pose);
    }
    state.counters["points"] = static_cast<double>(item.scan.size());
}
BENCHMARK(BM_ReflectorLocProcess);

static void BM_ReflectorPlateDetection(benchmark::State& state) {
    testkit::World const room = threePlateRoom();
    testkit::SimLidar lidar(room, testkit::LidarConfig{});
    LaserItem const item = testkit::toLaserItem<LaserItem>(lidar.scan({3.0, 2.5, -1.57}, 1000), 0);
    ReflectorLoc loc(common::CommonLogFunctions{});
    loc.Init(plateParams());
    for (auto _ : state) {
        loc.UpdateLaserItem(item);
        auto found = loc.GetReflectivePlateData();
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_ReflectorPlateDetection);

// state.range(0): 1 = a detection before every cycle, alternating between two neighbouring tags so that
// every cycle makes a full two-tag fix (odometry lookup, heading average, heading queue); 0 = dead
// reckoning only.
static void BM_QrLocProcess(benchmark::State& state) {
    QrLoc loc(common::CommonLogFunctions{});
    std::unordered_map<std::string, Pose> map;
    for (int i = 0; i < 35; ++i) map["QR" + std::to_string(i)] = Pose(2.0 + i % 7, 2.0 + i / 7, 0.0);
    loc.SetMap(map);
    uint64_t t = 1000;
    double x = 2.0;
    for (int i = 0; i < 200; ++i, t += 20, x += 0.01)
        loc.UpdateOdom(RobotState(Pose(x, 2.0, 0.0), RobotSpeed(0.5, 0.0, 0.0), t));
    QRDetectorResult qr;
    qr.qr_info = "QR3";
    qr.timestamp = t - 40;
    qr.pose = Pose(x - 0.04 - 5.0, 0.0, 0.0);
    loc.UpdateQr(qr);
    loc.Process();
    QRDetectorResult other = qr;
    other.qr_info = "QR4";
    other.pose = Pose(x - 0.04 - 6.0, 0.0, 0.0);
    bool const with_tag = state.range(0) != 0;
    bool flip = false;
    for (auto _ : state) {
        if (with_tag) {
            loc.UpdateQr(flip ? other : qr);
            flip = !flip;
        }
        loc.Process();
        benchmark::DoNotOptimize(loc.robot_state);
    }
}
BENCHMARK(BM_QrLocProcess)->Arg(0)->Arg(1);

BENCHMARK_MAIN();
