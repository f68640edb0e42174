/*
 * Builds a running SDK instance for a test and takes it down again. The constructor installs a
 * stepped clock, redirects standard output, writes the world as map files and creates the handle
 * under temporary environment variables; mode and configuration then go in through the C
 * interface. Synthetic drives come from the same world the map was written from, so scans and map
 * agree. Clock, output buffer and environment belong to the whole process, so two rigs must not
 * overlap in time.
 */
#include "loc_rig.h"

#include <cstdlib>
#include <fstream>

#include "JsonMaker/JsonMaker.h"
#include "kit/sim_map.h"

namespace sdktest {

void writeSiteMap(testkit::World const& world, std::string const& dir, std::string const& name) {
    testkit::OccupancyGrid const grid = testkit::renderOccupancy(world, 0.05, 1.0);
    testkit::writeGridPair(grid, dir, name);
    std::ostringstream json;
    json << R"({"ReflectorPlate": [{"origin": {"x": 0, "y": 0, "theta": 0}, "points": [)";
    bool first = true;
    for (auto const& r : world.reflectors()) {
        // The separator precedes every point but the first: plates at (1, 2) and (3, 4) give
        // [{"x": 1, "y": 2}, {"x": 3, "y": 4}], and a world without plates gives an empty list.
        json << (first ? "" : ", ") << R"({"x": )" << r.x << R"(, "y": )" << r.y << "}";
        first = false;
    }
    json << "]}]}";
    std::ofstream(dir + "/" + name + ".feature.json") << json.str();
}

LocRig::LocRig(std::string const& presets, testkit::World const& w, bool with_map,
               std::function<void(CommonConfig&)> const& edit)
    : clock(std::make_shared<eventloop::SteppedClock>(1'000'000)),
      world(w),
      feeder(nullptr, clock),
      edit_(edit),
      with_map_(with_map) {
    eventloop::setCurrentClock(clock);
    saved_ = std::cout.rdbuf(quiet_.rdbuf());
    if (with_map_) writeSiteMap(world, dir.path(), "site");
    // The variables exist just while the handle is created, so that they do not leak into a handle
    // made by a later test.
    setenv("YQ_PRESET_LOCALIZERS", presets.c_str(), 1);
    setenv("YQ_FUSION", "9", 1);
    handle = YqLocalizationCreateHandle();
    unsetenv("YQ_PRESET_LOCALIZERS");
    unsetenv("YQ_FUSION");
    recorder = LocRecorder::current();
    // The member had to be initialised with a null handle, because the real one exists only from
    // here on.
    feeder = testkit::SdkFeeder(handle, clock);
    setMode(YQ_MODE_LOCALIZATION);
    setConfig(configText());
}

// The handle goes first, while output is still redirected and the clock still installed. The
// stream buffer must be restored before quiet_ is destroyed, or std::cout would keep a dangling
// pointer.
LocRig::~LocRig() {
    if (handle != nullptr) YqLocalizationDestoryHandle(&handle);
    std::cout.rdbuf(saved_);
    eventloop::setCurrentClock(nullptr);
}

std::string LocRig::configText() const {
    CommonConfig config;
    JsonMaker::Maker::JsonToObject(config, testkit::sdkTestConfig({1}));
    if (with_map_) {
        config.map_name = "site";
        config.map_path = dir.path();
    }
    // Runs last, so a test can override the map fields too.
    if (edit_) edit_(config);
    std::string text;
    JsonMaker::Maker::ObjectToJson(config, text);
    return text;
}

void LocRig::setConfig(std::string const& text) {
    YqLocalizationSetConfig(handle, text.data(), static_cast<uint32_t>(text.size()));
}

void LocRig::setMode(YqLocalizationMode mode) { YqLocalizationSetMode(handle, mode); }

testkit::SdkDrive LocRig::drive(std::vector<testkit::Vec2> const& waypoints, testkit::OdometryErrors const& errors,
                                double speed, int lidar_location, int beams, double range_sigma) {
    testkit::SdkDriveConfig config;
    config.start_ms = clock->nowMs() + 1;
    config.speed = speed;
    config.odometry = errors;
    testkit::SdkLidar lidar;
    lidar.location = lidar_location;
    lidar.lidar.seed = 3;
    lidar.lidar.beams = beams;
    lidar.lidar.range_sigma = range_sigma;
    lidar.period_ms = 100;
    config.lidars.push_back(lidar);
    return testkit::sdkDrive(world, waypoints, config);
}

}  // namespace sdktest
