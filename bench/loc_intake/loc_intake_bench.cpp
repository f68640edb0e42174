// Intake cost per scan and odometry state: through the bus ("laser" then "odometry" broadcast to the
// localization module, which forwards under its shared lock) against the same two calls made directly
// on the worker. Threads: 1 and 4 senders at once. The workers have no algorithm adapter, so only the
// intake is measured; the scan is one shared pointer of 667 points, as on a robot.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <memory>

#include "libyqLocalization/ImpYqLocalization.h"
#include "yqFramework/ModuleFactories.h"
#include "yqFramework/ModuleImpl.h"
#include "yqFramework/ModuleLoader.h"

namespace {

std::shared_ptr<algo::LaserItem> makeScan(int location) {
    auto s = std::make_shared<algo::LaserItem>();
    s->location = location;
    s->timestamp = 1000;
    for (int i = 0; i < 667; ++i) {
        s->scan.emplace_back(i * 0.01, 1.0);
        s->intensity.push_back(100.0);
    }
    return s;
}

tagRobotLocalizationParams benchParams() {
    tagRobotLocalizationParams p;
    p.mode = 1;
    p.front_laser_location = 1;
    p.back_laser_location = 2;
    p.loc_type = {"laser"};
    return p;
}

QLocalizationThread& directWorker() {
    static QLocalizationThread* worker = [] {
        auto* w = new QLocalizationThread();
        w->SetParams(benchParams());
        return w;
    }();
    return *worker;
}

// The module with its laser worker, loaded once on the bus; the worker has no adapter, so its cycles
// end at once and the intake is what is measured.
void loadModule() {
    static bool const loaded = [] {
        framework::MemModuleFactory::instance().registerClass("Localization", [](QString const& name) {
            auto* m = new ImpYqLocalization(name);
            return static_cast<framework::ModuleImpl*>(m);
        });
        framework::ModuleLoader::load("Localization", QString());
        // No configuration: initialize() creates the laser worker from the defaults (loc_type laser).
        framework::ModuleLoader::initialize("Localization");
        return true;
    }();
    (void)loaded;
}

void BM_IntakeDirect(benchmark::State& state) {
    auto scan = makeScan(state.thread_index() % 2 + 1);
    algo::RobotState odom;
    odom.timestamp = 1000;
    auto& w = directWorker();
    for (auto _ : state) {
        w.UpdateLaser(scan);
        w.UpdateOdometry(odom);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IntakeDirect)->Threads(1)->Threads(4)->UseRealTime();

void BM_IntakeThroughBus(benchmark::State& state) {
    loadModule();
    auto scan = makeScan(1);
    algo::RobotState odom;
    odom.timestamp = 1000;
    for (auto _ : state) {
        framework::ModuleImpl::call(YQ_SENDER, std::string("laser"), scan);
        framework::ModuleImpl::call(YQ_SENDER, std::string("odometry"), odom);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IntakeThroughBus)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (framework::ModuleLoader::contains("Localization")) {
        framework::ModuleLoader::uninitialize("Localization");
        framework::ModuleLoader::unload("Localization");
    }
    benchmark::Shutdown();
    return 0;
}
