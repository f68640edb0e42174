// One laser localization cycle through the bus: the odometry and the scan(s) published as the driver
// and lidar modules publish them, the worker's cycle (the test drives it, so the 25 ms timer wait is
// left out) and the pose arriving on "loc_state". Every cycle processes a laser frame (the robot moves
// 0.12 m between frames around a loop of the synthetic site). Beside it, the same frames through the
// localization filters' chain called directly (pre-processing, laser odometry, ProcessFrame), the
// two lidars' points merged into one scan. Each benchmark reports p50 and p99 of a cycle in ms and
// p50 as a share of the 90 ms cycle.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QString>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "algo/foundation/map_reader_mapper.h"
#include "direct_chain.h"
#include "kit/log_recorder.h"
#include "kit/sim_drive.h"
#include "kit/sim_lidar.h"
#include "kit/sim_map.h"
#include "kit/sim_world.h"
#include "kit/test_paths.h"
#include "libyqLocalization/CInstancAlgoLocalization.h"
#include "libyqLocalization/ImpYqLocalization.h"
#include "site_settings.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/config/tagRobotLasersParams.h"
#include "yqCommon/stRelocateExtends.h"
#include "yqFramework/ModuleFactories.h"
#include "yqFramework/ModuleImpl.h"
#include "yqFramework/ModuleLoader.h"

namespace {

using Pose = algo::orientedpoint<double, double>;

constexpr double kCycleMs = 90.0;

// The loop, the map and every frame's scans (front lidar at +0.4 m, back lidar at -0.4 m facing back).
struct Site {
    testkit::World world = testkit::World::testSite();
    testkit::OccupancyGrid grid = testkit::renderOccupancy(world, 0.05, 1.0);
    std::vector<testkit::Pose2> truth =
        testkit::driveThrough({{3, 2}, {20, 2}, {20, 7}, {13, 7}, {13, 12.6}, {3, 12.6}, {3, 2}}, 0.12, 0.1);
    std::vector<testkit::LidarScan> one, front, back;
    Site() {
        testkit::LidarConfig c;
        c.seed = 3;
        testkit::SimLidar centre(world, c);
        c.mount = testkit::Pose2{0.4, 0, 0};
        testkit::SimLidar f(world, c);
        c.seed = 4;
        c.mount = testkit::Pose2{-0.4, 0, M_PI};
        testkit::SimLidar b(world, c);
        for (auto const& t : truth) {
            one.push_back(centre.scan(t));
            front.push_back(f.scan(t));
            back.push_back(b.scan(t));
        }
    }
};

Site const& site() {
    static Site const s;
    return s;
}

std::atomic<uint64_t> g_clock{1000000};
ImpYqLocalization* g_module = nullptr;
std::atomic<int> g_states{0};

// Counts what arrives on "loc_state".
class StateCounter : public framework::ModuleImpl {
public:
    explicit StateCounter(QString const& name) : framework::ModuleImpl(name) {
        register_interface("loc_state", &StateCounter::state, this);
    }
    int initialize() override { return 0; }
    void uninitialize() override {}
    void state(algo::RobotState const&) { g_states.fetch_add(1, std::memory_order_relaxed); }
};

template <class... A>
void call(std::string const& name, A&&... args) {
    framework::ModuleImpl::call(YQ_SENDER, name, std::forward<A>(args)...);
}

// The module loaded on the bus with the site's settings, its map and a relocation at the loop's start.
class ModuleOnBus {
public:
    explicit ModuleOnBus(bool two) : two_(two) {
        static bool const registered = [] {
            auto& f = framework::MemModuleFactory::instance();
            f.registerClass("LocCycle", [](QString const& name) -> framework::ModuleImpl* {
                LocWorkerSources sources;
                sources.nowMs = [] { return g_clock.load(); };
                sources.cycleTimer = false;
                sources.makeAlgorithm = [](common::CommonCbFunctions const& cb) -> std::unique_ptr<LocAlgorithm> {
                    auto a = std::make_unique<CInstancAlgoLocalization>(cb);
                    a->SetRandomSeed(7);
                    return a;
                };
                g_module = new ImpYqLocalization(name, sources);
                return g_module;
            });
            f.registerClass("StateCounter",
                            [](QString const& name) -> framework::ModuleImpl* { return new StateCounter(name); });
            framework::ModuleLoader::load("StateCounter", QString());
            testkit::registerLogRecorder();
            framework::ModuleLoader::load("Logger", QString());
            return true;
        }();
        (void)registered;
        testkit::writeFile(dir_.file("config_user.ini"), std::string(loctest::kSiteIni) + (two ? "mode=1\n" : ""));
        auto& reader = common::ConfigReader::instance();
        reader.clearConfFiles();
        reader.removeConfigByCode("LocCycle");
        reader.setConfPath(QString::fromStdString(dir_.path() + "/"));
        reader.addConfFile("config_user.ini");
        laser::tagRobotLasersParams f;
        f.laserLocation = 1;
        f.for_localization = true;
        f.laserPose = two ? Pose(0.4, 0, 0) : Pose();
        laser::tagRobotLasersParams b;
        b.laserLocation = 2;
        b.for_localization = true;
        b.laserPose = Pose(-0.4, 0, M_PI);
        std::vector<laser::tagRobotLasersParams> lidars{f};
        if (two) lidars.push_back(b);
        reader.setConfigByCode("Laser", lidars);
        framework::ModuleLoader::load("LocCycle", QString());
        framework::ModuleLoader::initialize("LocCycle");

        auto const& s = site();
        auto const points = testkit::toPoints<algo::point<double>>(testkit::mapPoints(s.grid));
        algo::MapperMap mapper;
        mapper.points.assign(points.begin(), points.end());
        auto prob = testkit::toGridMapProb<algo::GridMapProb>(s.grid, false);
        prob.resize(s.grid.height, s.grid.width, 0.0);
        prob.computeProbMap(points);
        auto const trust = testkit::toGridMapTrust<algo::GridMapTrust>(s.grid);
        std::vector<VosVariant> items{VosVariant(mapper), VosVariant(prob), VosVariant(trust)};
        call("map_info", items, false);

        stTask task;
        task.command = 1;
        task.task_id = "bench";
        auto ext = std::make_shared<stRelocateExtends>();
        algo::RobotPoseWithCov p;
        p.x = s.truth[0].x;
        p.y = s.truth[0].y;
        p.theta = s.truth[0].theta;
        p.cov[0] = p.cov[1] = p.cov[2] = -1;
        ext->candidates.push_back(p);
        task.extends = ext;
        call("task", task);
    }

    ~ModuleOnBus() {
        framework::ModuleLoader::uninitialize("LocCycle");
        framework::ModuleLoader::unload("LocCycle");
        auto& reader = common::ConfigReader::instance();
        reader.clearConfFiles();
        reader.removeConfigByCode("LocCycle");
        reader.removeConfigByCode("Laser");
    }

    // The frame's items, made before the clock starts.
    struct Frame {
        algo::RobotState odom;
        std::shared_ptr<algo::LaserItem> prime, second;
    };
    Frame frame(std::size_t i, uint64_t stamp) const {
        auto const& s = site();
        auto const& t = s.truth[i];
        Frame f;
        f.odom = algo::RobotState(Pose(t.x, t.y, t.theta), algo::RobotSpeed(1.2, 0, 0), stamp);
        f.prime =
            std::make_shared<algo::LaserItem>(testkit::toLaserItem<algo::LaserItem>(two_ ? s.front[i] : s.one[i], 1));
        f.prime->timestamp = stamp;
        if (two_) {
            f.second = std::make_shared<algo::LaserItem>(testkit::toLaserItem<algo::LaserItem>(s.back[i], 2));
            f.second->timestamp = stamp - 4;
        }
        return f;
    }

    // Publishes the frame and runs the cycle; true when a pose came out.
    static bool cycle(Frame const& f) {
        int const before = g_states.load(std::memory_order_relaxed);
        call("odometry", f.odom);
        if (f.second) call("laser", f.second);
        call("laser", f.prime);
        g_module->laserWorker()->tick();
        return g_states.load(std::memory_order_relaxed) != before;
    }

private:
    bool two_;
    testkit::TempDir dir_;
};

void report(benchmark::State& state, std::vector<double> ms) {
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    double const p50 = ms[ms.size() / 2];
    double const p99 = ms[std::min(ms.size() - 1, static_cast<std::size_t>(0.99 * (ms.size() - 1) + 0.5))];
    state.counters["p50_ms"] = p50;
    state.counters["p99_ms"] = p99;
    state.counters["p50_of_90ms_%"] = 100.0 * p50 / kCycleMs;
}

void BM_CycleThroughBus(benchmark::State& state) {
    bool const two = state.range(0) == 2;
    ModuleOnBus bus(two);
    auto const& s = site();
    // Stamps keep rising across the benchmarks of the process, as time does on a robot.
    static uint64_t stamp = 2000000;
    std::size_t i = 0;
    // The first frames relocate and fill the laser odometry's local map; they are not measured. The
    // measurement starts after ten poses in a row.
    for (int row = 0; row < 10 && i < 40; ++i) {
        g_clock = (stamp += 100) + 5;
        row = ModuleOnBus::cycle(bus.frame(i, stamp)) ? row + 1 : 0;
    }
    std::vector<double> ms;
    int missing = 0;
    for (auto _ : state) {
        if (++i == s.truth.size()) {  // a jump back would be an odometry hop the module refuses
            state.SkipWithError("the drive is shorter than the iterations");
            break;
        }
        g_clock = (stamp += 100) + 5;
        auto const f = bus.frame(i, stamp);
        auto const t0 = std::chrono::steady_clock::now();
        bool const out = ModuleOnBus::cycle(f);
        double const secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(secs);
        ms.push_back(secs * 1000.0);
        if (!out) ++missing;
    }
    report(state, ms);
    state.counters["cycles_without_pose"] = missing;
}
BENCHMARK(BM_CycleThroughBus)->Arg(1)->Arg(2)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(300);

// The SDK's filter chain on the same frames, called directly: every frame pre-processed, fed to the
// laser odometry and to ProcessFrame (the robot moves past the processing threshold every frame).
void BM_FilterChainDirect(benchmark::State& state) {
    bool const two = state.range(0) == 2;
    auto const& s = site();
    auto points = [&](std::size_t i) {
        std::vector<testkit::Vec2> out = (two ? s.front[i] : s.one[i]).points_robot;
        if (two) out.insert(out.end(), s.back[i].points_robot.begin(), s.back[i].points_robot.end());
        return out;
    };
    DirectChain chain(s.grid);
    chain.start(s.truth[0], points(0), s.truth[1]);
    uint64_t stamp = 2000000;
    std::size_t i = 1;
    for (; i < 12; ++i) chain.step(stamp += 100, s.truth[i], points(i));
    std::vector<double> ms;
    int skipped = 0;
    for (auto _ : state) {
        if (++i == s.truth.size()) {
            state.SkipWithError("the drive is shorter than the iterations");
            break;
        }
        auto const scan = points(i);
        auto const t0 = std::chrono::steady_clock::now();
        bool const processed = chain.step(stamp += 100, s.truth[i], scan);
        double const secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(secs);
        ms.push_back(secs * 1000.0);
        if (!processed) ++skipped;
    }
    if (skipped > 0) state.SkipWithError("a frame was not processed");
    report(state, ms);
}
BENCHMARK(BM_FilterChainDirect)->Arg(1)->Arg(2)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(300);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (framework::ModuleLoader::contains("StateCounter")) framework::ModuleLoader::unload("StateCounter");
    if (framework::ModuleLoader::contains("QrStateCounter")) framework::ModuleLoader::unload("QrStateCounter");
    benchmark::Shutdown();
    return 0;
}
