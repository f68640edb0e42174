// Per-cycle cost of the path followers: computeControlSpeed of the state machine and of the trajectory
// controller (graceful law, with its 30-step prediction on a travel map) on a 200-state path, and
// predictTrajSafe alone on a 20 m path. One cycle runs every 100 ms: the times read against 100 ms.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "nav/control/motion_control_fsm.h"
#include "nav/control/motion_control_traj.h"
#include "nav/travel_map.h"

namespace {

using namespace yqind_libs;

class BenchTrajFollower : public MotionControlTraj {
public:
    explicit BenchTrajFollower(int type) : MotionControlTraj(type) {}
    void resetMotionControl() override { m_motion_state = Normal; }
};

// A gentle S of `states` states 0.1 m apart along +x, from the origin.
RobotPath benchPath(int states) {
    RobotPath p;
    for (int i = 0; i < states; ++i) {
        double const x = 0.1 * i;
        p.emplace_back(x, 0.5 * std::sin(x / 3.0), 0.0, 0.8);
    }
    return p;
}

// A free 25 x 6 m travel map at 0.05 m around the path.
TravelMap benchTravelMap() {
    GridMapFeasible g;
    g.width = 500;
    g.height = 120;
    g.resolution = 0.05;
    g.originX = -2.0;
    g.originY = -3.0;
    g.cells.assign(static_cast<size_t>(g.width) * g.height, 255);
    TravelMap m;
    m.loadFeasibleMap(g);
    return m;
}

template <typename Controller>
void setUpBench(Controller& c, RobotPath const& path, TravelMap* map) {
    c.m_path = path;
    c.m_robot_state = RobotState(0.0, 0.05, 0.1, 0.5);
    c.m_cur_speed = RobotSpeed{0.5, 0.0, 0.05};
    c.m_cur_target = path[1];
    c.m_final_target = path.back();
    c.m_travel_map = map;
}

void BM_FsmCycle200(benchmark::State& state) {
    MotionControlFSM c(std::make_shared<Logger>("NAV"));
    setUpBench(c, benchPath(200), nullptr);
    c.m_cur_target = c.m_path[5];
    for (auto _ : state) {
        c.computeControlSpeed();
        benchmark::DoNotOptimize(c.m_out_speed);
    }
}
BENCHMARK(BM_FsmCycle200);

void BM_TrajGracefulCycle200(benchmark::State& state) {
    TravelMap map = benchTravelMap();
    BenchTrajFollower c(2);
    setUpBench(c, benchPath(200), &map);
    c.m_cur_target = c.m_path[5];
    for (auto _ : state) {
        c.m_motion_state = MotionControlTraj::Normal;
        c.computeControlSpeed();
        benchmark::DoNotOptimize(c.m_out_speed);
    }
}
BENCHMARK(BM_TrajGracefulCycle200);

void BM_PredictTrajSafe20m(benchmark::State& state) {
    TravelMap map = benchTravelMap();
    BenchTrajFollower c(2);
    RobotPath const path = benchPath(201);  // 20 m
    setUpBench(c, path, &map);
    RobotSpeed speed{0.6, 0.0, 0.0};
    for (auto _ : state) benchmark::DoNotOptimize(c.predictTrajSafe(c.m_robot_state, path, speed));
}
BENCHMARK(BM_PredictTrajSafe20m);

}  // namespace

BENCHMARK_MAIN();
