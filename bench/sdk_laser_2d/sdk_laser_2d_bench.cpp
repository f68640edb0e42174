// The laser 2D localizer (type 1): one cycle (newest frame taken, odometry decision, laser-odometry frame
// fetched through the registry, the Monte-Carlo filter's step, the fixed-format frame lines, the
// publication) on a 100 m x 100 m map at 0.05 m with two lidars of 1,080 points, beside
// MonteCarloLocalization::ProcessFrame called directly on the same frames with the same laser-odometry
// frames. Both run the same drive once, from the same given pose; p50 and p99 of a step are reported in
// milliseconds and as shares of the 70 ms cycle period.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <any>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "JsonMaker/JsonMaker.h"
#include "algo/localization/mcl_laser.h"
#include "algo/localization/utils_multi_laser.h"
#include "algorithm/laser_2d_localizer.h"
#include "algorithm/sdk_names.h"
#include "eventloop/Clock.h"
#include "kit/laser_test_params.h"
#include "kit/sim_lidar.h"
#include "kit/sim_map.h"
#include "kit/sim_odometry.h"
#include "kit/sim_world.h"

namespace {

constexpr double kPeriodMs = 70.0;

// A 100 m x 100 m store: outer walls, rows of racks every 8 m with gaps, pillars between them.
testkit::World const& bigWorld() {
    static testkit::World const world = [] {
        testkit::World w;
        w.addRoom(0, 0, 100, 100);
        for (double y = 8.0; y < 96.0; y += 8.0) {
            for (double x = 4.0; x < 92.0; x += 12.0) w.addWall({x, y}, {x + 8.0, y});
        }
        for (double y = 4.0; y < 98.0; y += 8.0) {
            for (double x = 10.0; x < 98.0; x += 12.0) w.addSquarePillar({x, y}, 0.5);
        }
        return w;
    }();
    return world;
}

sdk::algo::tagRobotLocalizationParams benchParams() {
    sdk::algo::tagRobotLocalizationParams p;
    testkit::fillLaserTestParams(p);
    p.min_split_point = 5;
    p.dist_thres = 0.05;
    p.max_neighbor_dist = 1.0;
    p.min_keep_len = 0.12;
    p.filter_width = 1.0;
    p.filter_dist = 6.0;
    return p;
}

struct Data {
    std::vector<testkit::Pose2> truth;
    std::vector<sdk::algo::point<double>> points;
    sdk::algo::GridMapProb prob;
    sdk::algo::GridMapTrust trust;
    std::vector<sdk::algo::LaserPreProcessFrame> frames;
    std::vector<sdk::algo::LaserOdomFrame> odom_frames;
    testkit::Pose2 start;
};

// The map layers, and the frames of a loop in the store's south-west part (a frame every 0.15 m or
// 0.15 rad) with two lidars at the robot's centre looking forward and backward, with their
// laser-odometry frames.
Data const& data() {
    static Data const d = [] {
        Data out;
        testkit::OccupancyGrid const grid = testkit::renderOccupancy(bigWorld(), 0.05, 1.0);
        out.points = testkit::toPoints<sdk::algo::point<double>>(testkit::mapPoints(grid));
        out.prob = testkit::toGridMapProb<sdk::algo::GridMapProb>(grid, true);
        out.trust = testkit::toGridMapTrust<sdk::algo::GridMapTrust>(grid);
        auto const truth = testkit::driveThrough({{6, 6}, {40, 6}, {40, 22}, {6, 22}, {6, 6}}, 0.15, 0.15);
        out.start = truth.front();
        out.truth = truth;
        testkit::LidarConfig front;
        front.beams = 1080;
        front.seed = 1;
        testkit::LidarConfig back = front;
        back.mount = testkit::Pose2{0.0, 0.0, M_PI};
        back.seed = 2;
        testkit::SimLidar lf(bigWorld(), front), lb(bigWorld(), back);
        auto params = benchParams();
        sdk::algo::LaserPreProcess pre{common::CommonLogFunctions{}};
        sdk::algo::LaserOdom odom{common::CommonLogFunctions{}};
        odom.SetParams(&params);
        uint64_t stamp = 1'000'000;
        for (auto const& t : truth) {
            stamp += 100;
            auto set = std::make_shared<sdk::algo::MultiLaserItem>();
            set->timestamp = stamp;
            set->lasers.push_back(testkit::toLaserItem<sdk::algo::LaserItem>(lf.scan(t, stamp), 1));
            set->lasers.push_back(testkit::toLaserItem<sdk::algo::LaserItem>(lb.scan(t, stamp), 2));
            sdk::algo::RobotState state(sdk::algo::orientedpoint<double, double>(t.x, t.y, t.theta),
                                        sdk::algo::RobotSpeed(), stamp);
            bool ok = false;
            auto frame = sdk::algo::ProcessMultiLaser(&pre, ok, set, {}, state, false);
            odom.SetLaserFrame(frame.variety, frame.scans_with_static, frame.merge_scan, frame.robot_state, frame.id,
                               false);
            out.odom_frames.push_back(odom.MakeFrame(frame.id, stamp));
            out.frames.push_back(std::move(frame));
        }
        return out;
    }();
    return d;
}

// Answers "get::laser_odometry::frame" with the precomputed frame of the same id, as the laser odometry
// localizer answers a frame it stored.
struct StoredOdometry : sdk::AlgorithmInterface {
    StoredOdometry() {
        localizer::on(registry(), localizer::name::get_laser_odometry_frame, &StoredOdometry::get, this);
        localizer::on(registry(), localizer::name::loc_state, &StoredOdometry::result, this);
    }
    // The laser 2D localizer's last result, for its accuracy.
    void result(std::string const&, LocalizationResult const& r, YqLocalizationError const& e) {
        last = r.state;
        last_error = e;
    }
    sdk::algo::RobotState last;
    int last_error{-1};
    int Start() override { return 0; }
    void Stop() override {}
    void get(sdk::algo::LaserPreProcessFrame const& f, sdk::algo::LaserOdomFrame& out) {
        auto const& d = data();
        for (size_t i = 0; i < d.frames.size(); ++i) {
            if (d.frames[i].id == f.id) {
                out = d.odom_frames[i];
                return;
            }
        }
    }
};

void report(benchmark::State& state, std::vector<double> ms) {
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    double const p50 = ms[ms.size() / 2];
    double const p99 = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    state.counters["p50_ms"] = p50;
    state.counters["p99_ms"] = p99;
    state.counters["p99_of_period"] = p99 / kPeriodMs;
}

size_t frameCount() { return data().frames.size(); }

void BM_Laser2dCycle(benchmark::State& state) {
    auto const& d = data();
    auto clock = std::make_shared<eventloop::SteppedClock>(1'000'000);  // never moves: timers stay idle
    eventloop::setCurrentClock(clock);
    sdk::interface_manager registry;
    std::unique_ptr<localizer::Laser2dLocalization> laser;
    std::unique_ptr<StoredOdometry> stored;
    {
        sdk::AlgorithmInterface::construction_context context(YQ_LOC_LASER_2D, &registry);
        laser = std::make_unique<localizer::Laser2dLocalization>();
    }
    {
        sdk::AlgorithmInterface::construction_context context(YQ_LOC_LASER_ODOMETRY, &registry);
        stored = std::make_unique<StoredOdometry>();
    }
    registry.enable(laser.get());
    registry.enable(stored.get());
    CommonConfig config;
    config.laser_2d = benchParams();
    std::string text;
    JsonMaker::Maker::ObjectToJson(config, text);
    registry.call_function(localizer::name::set_config.text, CommonConfig(), text);
    laser->Start();
    registry.call_function(localizer::name::map_info.text, std::vector<std::any>{d.points, d.prob, d.trust});
    registry.call_function(localizer::name::control_fusion_mode.text, YQ_SOURCE_LASER, true);
    registry.call_function(localizer::name::set_reliable_pose.text, std::string("bench"),
                           sdk::algo::orientedpoint<double, double>(d.start.x, d.start.y, d.start.theta));
    std::vector<double> ms;
    size_t i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        sdk::algo::LaserPreProcessFrame const& f = d.frames[i++ % d.frames.size()];
        registry.call_function(localizer::name::multi_laser_result.text, f);
        state.ResumeTiming();
        auto const t0 = std::chrono::steady_clock::now();
        laser->Process();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    report(state, ms);
    testkit::Pose2 const& t = d.truth[(i - 1) % d.truth.size()];
    state.counters["final_error_m"] = std::hypot(stored->last.x - t.x, stored->last.y - t.y);
    state.counters["final_code"] = stored->last_error;
    laser->Stop();
    registry.disable(laser.get());
    registry.disable(stored.get());
    laser.reset();
    eventloop::setCurrentClock(nullptr);
}

void BM_ProcessFrameDirect(benchmark::State& state) {
    auto const& d = data();
    auto params = benchParams();
    sdk::algo::MonteCarloLocalization mcl{common::CommonLogFunctions{}};
    mcl.SetParams(&params);
    mcl.SetMap(d.points, d.prob, d.trust);
    sdk::algo::RobotPoseWithCov start;
    start.x = d.start.x;
    start.y = d.start.y;
    start.theta = d.start.theta;
    start.cov[0] = start.cov[1] = start.cov[2] = -1.0;
    mcl.RelocPose(start);
    std::vector<double> ms;
    size_t i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        size_t const k = i++ % d.frames.size();
        sdk::algo::LaserFrameBuffer buffer;
        buffer.laser_frame = d.frames[k];
        buffer.laser_odom_frame = d.odom_frames[k];
        buffer.odom = d.frames[k].robot_state;
        state.ResumeTiming();
        auto const t0 = std::chrono::steady_clock::now();
        mcl.ProcessFrame(buffer);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    report(state, ms);
    testkit::Pose2 const& t = d.truth[(i - 1) % d.truth.size()];
    state.counters["final_error_m"] = std::hypot(mcl.GetCurrentPose().x - t.x, mcl.GetCurrentPose().y - t.y);
}

}  // namespace

// Registered from main: the frame count needs the drive, which must not be built during static
// initialisation. Each runs the drive's frames once, in order.
int main(int argc, char** argv) {
    auto const n = static_cast<int64_t>(frameCount());
    benchmark::RegisterBenchmark("BM_Laser2dCycle", BM_Laser2dCycle)->Unit(benchmark::kMillisecond)->Iterations(n);
    benchmark::RegisterBenchmark("BM_ProcessFrameDirect", BM_ProcessFrameDirect)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(n);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
