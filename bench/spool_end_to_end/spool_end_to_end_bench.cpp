// The mapping module end to end on one core: the intel log (the whole log, odometry with 1 % scale
// error, heading drift and random noise, seeded) mapped through the real libyqSpool.so on the bus, from
// sending task 901 to the final pose the module broadcasts on "loc_state" after task 902 (feed, the
// engine's Finish, export, pose file and final pose included), beside the same feed through the engine
// alone (a map builder with the module's parameters, Finish and export included).
// No installed library does this job; the figures are the recording's duration over the run time
// (times faster than the robot drove) and the module's run over the engine's (cost of bus and module).
// The program pins itself to one core before any thread starts, so every worker shares that core.

#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QMap>
#include <QVariant>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "algo/foundation/laser_item.h"
#include "build_paths.h"
#include "kit/carmen_log.h"
#include "kit/log_recorder.h"
#include "kit/mapping_feed.h"
#include "kit/test_paths.h"
#include "kit/test_wait.h"
#include "libyqLaser/tagRobotLasersParams.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/VosVariant.h"
#include "yqCommon/stTask.h"
#include "yqFramework/ModuleFactories.h"
#include "yqFramework/ModuleImpl.h"
#include "yqFramework/ModuleLoader.h"
#include "yqSpool/MappingParams.h"
#include "yqSpool/slam2d/map_builder.h"
#include "yqSpool/slam2d/mapping_run.h"
#include "yqSpool/slam2d/motion_filter.h"

namespace {

// What the module answers: data-pool values, task results and the final pose.
struct Seen {
    std::mutex mutex;
    int map_finish = 0;
    bool ended = false;
    std::vector<algo::RobotState> poses;
};
Seen g_seen;

class BenchPeers : public framework::ModuleImpl {
public:
    explicit BenchPeers(QString const& name) : framework::ModuleImpl(name) {
        register_interface("set::data_pool", &BenchPeers::pool, this);
        register_interface("task_result", &BenchPeers::result, this);
        register_interface("loc_state", &BenchPeers::pose, this);
    }
    int initialize() override { return 0; }
    void uninitialize() override {}

    void pool(std::string key, std::string) {
        std::lock_guard<std::mutex> lock(g_seen.mutex);
        if (key == "mapFinish") ++g_seen.map_finish;
    }
    void result(int start, int code, std::string) {
        std::lock_guard<std::mutex> lock(g_seen.mutex);
        if (start == 901 && code == 0) g_seen.ended = true;
    }
    void pose(algo::RobotState state) {
        std::lock_guard<std::mutex> lock(g_seen.mutex);
        g_seen.poses.push_back(state);
    }
};

framework::ModuleImpl* createPeers(QString const& name) { return new BenchPeers(name); }

// The lidar records as the lidar module's parser makes them, reduced to what the mapping module reads:
// one lidar, location 1, at the tracking frame (a log's scans are taken there).
bool parseBenchLaser(QString const&, QMap<QString, QVariant> const&, VosVariant& out) {
    laser::tagRobotLasersParams lidar;
    lidar.laserLocation = 1;
    lidar.for_localization = true;
    out = VosVariant(std::vector<laser::tagRobotLasersParams>{lidar});
    return true;
}

template <class... A>
void Call(std::string const& name, A&&... args) {
    framework::ModuleImpl::call(YQ_SENDER, name, std::forward<A>(args)...);
}

void SendTask(int command, std::string const& id, std::string const& params = std::string()) {
    stTask task;
    task.task_id = id;
    task.command = command;
    task.params = params;
    Call("task", task);
}

struct Intel {
    bool found = false;
    double recorded_s = 0;
    testkit::MappingFeed feed;
};

Intel const& IntelFeed() {
    static Intel const intel = [] {
        Intel out;
        std::string path;
        for (auto const& f : testkit::carmenLogFiles()) {
            if (f.find("intel") != std::string::npos) path = f;
        }
        testkit::CarmenLog log;
        std::string error;
        if (path.empty() || !testkit::loadCarmenLog(path, log, &error)) return out;
        testkit::OdometryErrors errors;
        errors.scale = 1.01;
        errors.heading_drift_per_m = 0.2 * M_PI / 180.0;
        errors.sigma_dist_per_m = 0.01;
        errors.sigma_angle_per_m = 0.005;
        errors.seed = 23;
        out.feed = testkit::carmenFeed(log, errors);
        out.recorded_s = log.scans.back().timestamp - log.scans.front().timestamp;
        out.found = true;
        return out;
    }();
    return intel;
}

void Quiet(slam2d::LogLevel, std::string const&) {}

// CPU seconds of every thread of the process so far: on a shared machine the pinned core is not ours
// alone, so the work is told apart from the waiting.
double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + 1e-6 * (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

double g_engine_s = 0;  // the engine-alone run, for the ratio

void BM_IntelThroughEngineAlone(benchmark::State& state) {
    Intel const& intel = IntelFeed();
    if (!intel.found) {
        state.SkipWithError("intel log not found (../shared/data/carmen or YQ_CARMEN_DIR)");
        return;
    }
    double total = 0, cpu = 0;
    for (auto _ : state) {
        testkit::TempDir dir;
        double const cpu0 = ProcessCpuSeconds();
        slam2d::ExportPaths const paths{dir.file("log/"), dir.file("data/"), dir.file("pose_raw.txt")};
        slam2d::MotionFilter::ResetStaticsForTesting();
        auto const start = std::chrono::steady_clock::now();
        slam2d::MapBuilder builder(Spool::MappingParams(), &Quiet, paths);
        slam2dtest::FeedBuilder(intel.feed, builder);
        while (builder.num_processed_scans() < builder.num_received_scans()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        builder.Finish("bench", false);
        total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu = ProcessCpuSeconds() - cpu0;
        state.SetIterationTime(total);
    }
    g_engine_s = total;
    state.counters["cpu_s"] = cpu;
    state.counters["recorded_s"] = intel.recorded_s;
    state.counters["faster_than_recorded"] = intel.recorded_s / total;
    std::printf("intel through the engine alone, one core: %.1f s (%.1f s CPU) for %.0f s recorded (%.1f times faster)\n",
                total, cpu, intel.recorded_s, intel.recorded_s / total);
}

void BM_IntelThroughModuleOnTheBus(benchmark::State& state) {
    Intel const& intel = IntelFeed();
    if (!intel.found) {
        state.SkipWithError("intel log not found (../shared/data/carmen or YQ_CARMEN_DIR)");
        return;
    }
    testkit::TempDir dir;
    if (!testkit::writeFile(dir.file("config_user.ini"),
                            "[Laser]\nlocation=1\n[Spool]\ndata_root=" + dir.file("bralon") + "\n")) {
        state.SkipWithError("cannot write the configuration");
        return;
    }
    auto& reader = common::ConfigReader::instance();
    reader.clearConfFiles();
    reader.setConfPath(QString::fromStdString(dir.path() + "/"));
    reader.addConfFile("config_user.ini");
    for (char const* name : {"Logger", "BenchPeers"}) {
        framework::ModuleLoader::load(name, QString());
        framework::ModuleLoader::initialize(name);
    }
    if (framework::ModuleLoader::load("Spool", QString(SPOOL_LIB_DIR)) != 0 ||
        framework::ModuleLoader::initialize("Spool") != 0) {
        state.SkipWithError("cannot load libyqSpool.so");
        return;
    }
    double total = 0, cpu = 0;
    int round = 0;
    bool ok = true;
    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> lock(g_seen.mutex);
            g_seen.map_finish = 0;
            g_seen.ended = false;
            g_seen.poses.clear();
        }
        std::string const map = "intel" + std::to_string(round++);
        double const cpu0 = ProcessCpuSeconds();
        auto const start = std::chrono::steady_clock::now();
        SendTask(901, "start-" + map, map);
        ok = testkit::waitUntil([] {
            std::lock_guard<std::mutex> lock(g_seen.mutex);
            return g_seen.map_finish >= 1;
        }, 60000);
        testkit::replayFeed(
            intel.feed,
            [](testkit::MappingOdometry const& o) {
                algo::RobotState s;
                s.x = o.pose.x;
                s.y = o.pose.y;
                s.theta = o.pose.theta;
                s.timestamp = o.stamp_ms;
                Call("odometry", s);
            },
            [](testkit::MappingScan const& scan, size_t) {
                auto item = std::make_shared<algo::LaserItem>();
                item->location = 1;
                item->timestamp = scan.stamp_ms;
                for (auto const& p : scan.points) item->scan.push_back(algo::point<double>(p.x, p.y));
                Call("laser", item);
            });
        SendTask(902, "end-" + map);
        ok = ok && testkit::waitUntil([] {
            std::lock_guard<std::mutex> lock(g_seen.mutex);
            return g_seen.ended && !g_seen.poses.empty();
        }, 1800000);
        total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu = ProcessCpuSeconds() - cpu0;
        state.SetIterationTime(total);
        if (!ok) break;
    }
    framework::ModuleLoader::uninitialize("Spool");
    framework::ModuleLoader::unload("Spool");
    if (!ok) {
        state.SkipWithError("the module gave no final pose");
        return;
    }
    state.counters["recorded_s"] = intel.recorded_s;
    state.counters["cpu_s"] = cpu;
    state.counters["faster_than_recorded"] = intel.recorded_s / total;
    if (g_engine_s > 0) state.counters["over_engine_alone"] = total / g_engine_s;
    std::printf("intel through the module on the bus, one core, 901 to the final pose: %.1f s (%.1f s CPU) for %.0f s "
                "recorded (%.1f times faster)%s\n",
                total, cpu, intel.recorded_s, intel.recorded_s / total,
                g_engine_s > 0 ? (", " + std::to_string(total / g_engine_s) + " times the engine alone").c_str()
                               : "");
}

BENCHMARK(BM_IntelThroughEngineAlone)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_IntelThroughModuleOnTheBus)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    // One core: the first of those this process may use, before any thread exists.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0) {
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (!CPU_ISSET(cpu, &allowed)) continue;
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            if (sched_setaffinity(0, sizeof(one), &one) == 0) std::printf("pinned to core %d\n", cpu);
            break;
        }
    }
    int app_argc = 1;
    char name[] = "yqSpoolEndToEndBench";
    char* app_argv[] = {name, nullptr};
    QCoreApplication app(app_argc, app_argv);
    testkit::registerLogRecorder();
    framework::MemModuleFactory::instance().registerClass("BenchPeers", &createPeers);
    common::ConfigReader::instance().registerParser(QStringLiteral("Laser"), &parseBenchLaser);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (char const* name : {"BenchPeers", "Logger"}) {
        if (framework::ModuleLoader::contains(name)) {
            framework::ModuleLoader::uninitialize(name);
            framework::ModuleLoader::unload(name);
        }
    }
    return 0;
}
