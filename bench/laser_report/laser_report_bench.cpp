// ReportLaserData cost against the point count, with 0 and 4 receivers of "laser" on the bus.
//
// BM_ReportScan/<points>/<receivers>: one report of a scan (copy of a prepared scan into the driver's
// vectors, then the report: shared item, "laser" broadcast, "feed_dog", the per-scan debug line).
// BM_CopyScanOnly/<points>: the copy alone, to subtract. The ratio of the 4-receiver to the 0-receiver
// time is the bus's share; each receiver keeps the shared pointer as a real receiver does.

#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>
#include <vector>

#include "libyqLaser/AbstractLaser.h"
#include "yqFramework/ModuleFactories.h"
#include "yqFramework/ModuleImpl.h"
#include "yqFramework/ModuleLoader.h"

namespace {

class BenchLaser : public AbstractLaser {
public:
    void ReadLaserData() override {}
    void CheckLaserStatus() override {}
    void InitLaser() override {}
    void CloseLaser() override {}
};

class Receiver : public framework::ModuleImpl {
public:
    explicit Receiver(QString const& name) : framework::ModuleImpl(name) {
        register_interface("laser", &Receiver::laser, this);
    }
    int initialize() override { return 0; }
    void uninitialize() override {}
    void laser(std::shared_ptr<algo::LaserItem> item) { last_ = std::move(item); }

private:
    std::shared_ptr<algo::LaserItem> last_;
};

framework::ModuleImpl* createReceiver(QString const& name) { return new Receiver(name); }

char const* const kReceivers[] = {"BenchReceiverA", "BenchReceiverB", "BenchReceiverC", "BenchReceiverD"};

void setReceivers(int count) {
    static std::once_flag once;
    std::call_once(once, [] {
        for (char const* name : kReceivers) framework::MemModuleFactory::instance().registerClass(name, &createReceiver);
    });
    for (int i = 0; i < 4; ++i) {
        QString const name = kReceivers[i];
        bool const loaded = framework::ModuleLoader::contains(name);
        if (i < count && !loaded) framework::ModuleLoader::load(name, QString());
        if (i >= count && loaded) framework::ModuleLoader::unload(name);
    }
}

algo::LaserScan makeScan(int points) {
    algo::LaserScan scan;
    scan.reserve(points);
    for (int i = 0; i < points; ++i) scan.emplace_back(0.001 * i, -0.002 * i);
    return scan;
}

void BM_ReportScan(benchmark::State& state) {
    int const points = static_cast<int>(state.range(0));
    setReceivers(static_cast<int>(state.range(1)));
    BenchLaser laser;
    laser::tagRobotLasersParams params;
    params.laserLocation = 0;
    laser.SetLaserParam(params);
    laser.JoinStartup();
    algo::LaserScan const prepared = makeScan(points);
    std::vector<double> const intensities(points, 1.0);
    for (auto _ : state) {
        algo::LaserScan scan = prepared;
        std::vector<double> values = intensities;
        laser.ReportLaserData(scan, values);
        benchmark::DoNotOptimize(scan.data());
    }
    state.SetItemsProcessed(state.iterations() * points);
    setReceivers(0);
}

void BM_CopyScanOnly(benchmark::State& state) {
    int const points = static_cast<int>(state.range(0));
    algo::LaserScan const prepared = makeScan(points);
    std::vector<double> const intensities(points, 1.0);
    for (auto _ : state) {
        algo::LaserScan scan = prepared;
        std::vector<double> values = intensities;
        benchmark::DoNotOptimize(scan.data());
        benchmark::DoNotOptimize(values.data());
    }
    state.SetItemsProcessed(state.iterations() * points);
}

}  // namespace

BENCHMARK(BM_ReportScan)->ArgsProduct({{100, 541, 1081, 4000}, {0, 4}});
BENCHMARK(BM_CopyScanOnly)->Arg(100)->Arg(541)->Arg(1081)->Arg(4000);

BENCHMARK_MAIN();
