// The Maze module's hot paths: a 1,080-point scan handed to the localization SDK through the bus and
// the module ("laser" -> UpdateLaser -> YqLocalizationSetData), beside the same scan handed to
// YqLocalizationSetData directly (same SDK handle, same points, the item built once); and one tracking
// result through the module's callback with its bus calls (pose, flag, watchdog, exception, three
// data-pool values, log line) beside the same texts built without the bus.
// Ratio: BM_ScanThroughBusAndModule / BM_ScanDirect is the cost of the bus and the conversion.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "algo/foundation/laser_item.h"
#include "params_parser/CameraParser.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/LocationStatus.h"
#include "yqFramework/ModuleFactories.h"
#include "yqFramework/ModuleLoader.h"
#include "yqFramework/Sender.h"
#include "yqMaze/ImpYqMaze.h"
#include "yqMaze/MazePoses.h"

namespace {

ImpYqMaze* g_maze = nullptr;

framework::ModuleImpl* makeMaze(QString const& name) {
    MazeSources sources;
    sources.start_timer = false;
    g_maze = new ImpYqMaze(name, sources);
    return g_maze;
}

// Receives what the tracking callback publishes, doing nothing with it.
class Sink : public framework::ModuleImpl {
public:
    Sink() : framework::ModuleImpl(QStringLiteral("Sink")) {
        register_interface("loc_state", &Sink::pose, this);
        register_interface("location_flag", &Sink::flag, this);
        register_interface("feed_dog", &Sink::text, this);
        register_interface("exception", &Sink::pair, this);
        register_interface("set::data_pool", &Sink::pool, this);
    }
    int initialize() override { return 0; }
    void uninitialize() override {}
    void pose(algo::RobotState const& s) { benchmark::DoNotOptimize(s.x); }
    void flag(common::emLocationStatus const& f) { benchmark::DoNotOptimize(f); }
    void text(std::string const& t) { benchmark::DoNotOptimize(t.size()); }
    void pair(int const& a, int const& b) { benchmark::DoNotOptimize(a + b); }
    void pool(std::string const& k, std::string const& v) { benchmark::DoNotOptimize(k.size() + v.size()); }
};

framework::ModuleImpl* makeSink() { return new Sink(); }

void startOnce() {
    static bool const started = [] {
        tagRobotLocalizationParams params;
        params.loc_type = {"laser"};
        common::ConfigReader::instance().setConfigByCode(QStringLiteral("Localization"), VosVariant(params));
        common::ConfigReader::instance().setConfigByCode(QStringLiteral("Camera"),
                                                         VosVariant(std::vector<camera::CameraParams>()));
        framework::MemModuleFactory::instance().registerClass("Maze", &makeMaze);
        framework::ResidentModuleFactory::instance().registerClass("Sink", &makeSink);
        framework::ModuleLoader::load("Sink", "");
        framework::ModuleLoader::load("Maze", "");
        framework::ModuleLoader::initialize();
        return g_maze != nullptr && g_maze->hasHandle();
    }();
    (void)started;
}

std::shared_ptr<algo::LaserItem> scan1080() {
    auto item = std::make_shared<algo::LaserItem>();
    item->location = 1;
    for (int i = 0; i < 1080; ++i) {
        double const a = -2.35 + 4.7 * i / 1080.0;
        item->scan.push_back(algo::point<double>(5.0 * std::cos(a), 5.0 * std::sin(a)));
        item->intensity.push_back(100.0 + i % 7);
    }
    return item;
}

void BM_ScanThroughBusAndModule(benchmark::State& state) {
    startOnce();
    auto item = scan1080();
    uint64_t stamp = 1;
    for (auto _ : state) {
        item->timestamp = stamp++;
        framework::ModuleImpl::call(YQ_SENDER, "laser", item);
    }
    state.SetItemsProcessed(state.iterations() * 1080);
}
BENCHMARK(BM_ScanThroughBusAndModule);

void BM_ScanDirect(benchmark::State& state) {
    startOnce();
    // A second handle of the same SDK in the same mode, fed the same points.
    static YqLocHandle handle = [] {
        YqLocHandle h = YqLocalizationCreateHandle();
        YqLocalizationSetMode(h, YQ_MODE_LOCALIZATION);
        YqLocalizationType const laser = YQ_LOC_LASER_2D;
        YqLocalizationOperate(h, &laser, 1, true);
        return h;
    }();
    auto item = scan1080();
    std::vector<YqLaserPoint> points(item->scan.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        points[i] = {static_cast<float>(item->scan[i].x), static_cast<float>(item->scan[i].y), 0.0f,
                     static_cast<float>(item->intensity[i])};
    }
    YqLaserScan payload{static_cast<uint32_t>(points.size()), points.data()};
    YqDataInfo info{};
    info.id = 1;
    info.type = YQ_DATA_LASER;
    info.data = &payload;
    int64_t stamp = 1;
    for (auto _ : state) {
        info.timestamp = stamp++;
        YqLocalizationSetData(handle, &info, 1);
    }
    state.SetItemsProcessed(state.iterations() * 1080);
}
BENCHMARK(BM_ScanDirect);

YqLocalizationResult result() {
    YqLocalizationResult r{};
    r.pose = maze::TransPose2sdk(maze::Pose2d(1.5, -2.0, 0.5));
    r.pose.timestamp = 42;
    r.weight = 0.85;
    r.type = 1;
    return r;
}

void BM_TrackingCallbackWithBusCalls(benchmark::State& state) {
    startOnce();
    YqLocalizationResult const r = result();
    for (auto _ : state) ImpYqMaze::TrackingCallback(nullptr, r, "", 0, g_maze);
}
BENCHMARK(BM_TrackingCallbackWithBusCalls);

// The same conversion and texts, handed to nobody.
void BM_TrackingTextsOnly(benchmark::State& state) {
    YqLocalizationResult const r = result();
    for (auto _ : state) {
        float const yaw = maze::rotation_matrix_2_eluer_angles(r.pose.rotation)[0];
        std::ostringstream line;
        line << "loc state:" << r.pose.translation[0] << ' ' << r.pose.translation[1] << ' ' << yaw << " 0 0 0"
             << " weight:" << r.weight << " type:" << r.type << " error:" << 0;
        std::string a = maze::LocWeightText(r.weight), b = maze::LocStatusText(true, r.weight),
                    c = maze::LocTypeText(r.type);
        benchmark::DoNotOptimize(line.str().size() + a.size() + b.size() + c.size());
    }
}
BENCHMARK(BM_TrackingTextsOnly);

}  // namespace

BENCHMARK_MAIN();
