// The hand-over between laser and floor-code localization on a moving robot, in the setting of the
// laser end-to-end suite: the module (core linked into the test, test clock, cycles driven by the test)
// with both workers on the real bus, the map written as files (grid pair and a feature file with
// "QrInfo", "LocTransRatio" and a "qr" region over the code grid) and read by the map manager, odometry
// and scans as the driver and lidar modules publish them, and the floor-code detector stand-in of the
// test kit publishing "qr_detect" between the tasks 800 and 899.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>

#include "kit/floor_code_camera.h"
#include "kit/floor_code_detector.h"
#include "kit/sim_lidar.h"
#include "kit/sim_map.h"
#include "kit/sim_odometry.h"
#include "kit/sim_world.h"
#include "kit/test_paths.h"
#include "libyqLocalization/CInstancAlgoLocalization.h"
#include "libyqLocalization/ImpYqLocalization.h"
#include "libyqLocalization/QQrLoclizationThread.h"
#include "loc_recorder.h"
#include "site_settings.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/config/tagRobotLasersParams.h"
#include "yqFramework/ModuleFactories.h"
#include "yqFramework/ModuleLoader.h"
#include "yqMap/MapManager.h"
#include "yqRobot/MapSwitch.h"

namespace hand_over_test {

namespace {

using Pose = algo::orientedpoint<double, double>;

std::atomic<uint64_t> g_clock{1000000};
ImpYqLocalization* g_module = nullptr;
std::string g_mapPath;  // the robot configuration's map path, in the test's folder

framework::ModuleImpl* createModule(QString const& name) {
    LocWorkerSources sources;
    sources.nowMs = [] { return g_clock.load(); };
    sources.cycleTimer = false;
    sources.mapPath = [] { return g_mapPath; };
    sources.makeAlgorithm = [](common::CommonCbFunctions const& functions) -> std::unique_ptr<LocAlgorithm> {
        auto algorithm = std::make_unique<CInstancAlgoLocalization>(functions);
        algorithm->SetRandomSeed(7);
        return algorithm;
    };
    g_module = new ImpYqLocalization(name, sources);
    return g_module;
}

// The application's map switch on the bus, as the resident module runs it: "task" 14 queues a request,
// and the test applies the queued ones between cycles, as the robot cycle does.
class MapSwitchHost : public framework::ModuleImpl {
public:
    explicit MapSwitchHost(QString const& name)
        : framework::ModuleImpl(name),
          switch_(
              config_, current_, [this](common::LogLevel, std::string const& text) { note(text); }, [](int, int) {},
              std::string()) {
        register_interface("task", &MapSwitchHost::task, this);
    }
    int initialize() override { return 0; }
    void uninitialize() override {}

    static MapSwitchHost*& instance() {
        static MapSwitchHost* host = nullptr;
        return host;
    }
    void setMapPath(std::string const& path) { config_.map_path = path; }
    // Applies the queued requests; the number applied.
    int applyPending() {
        std::deque<application::stMapChangeTask> todo;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            todo.swap(queue_);
        }
        for (auto const& r : todo) switch_.apply(r);
        return static_cast<int>(todo.size());
    }
    int switchTasks() {
        std::lock_guard<std::mutex> lock(mutex_);
        return tasks_;
    }
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

private:
    void task(stTask const& t) {
        application::stMapChangeTask request;
        std::string refusal;
        auto const verdict = application::MapSwitch::requestFromTask(t, request, refusal);
        std::lock_guard<std::mutex> lock(mutex_);
        if (t.command == application::stMapChangeTask::kSwitchRequest) ++tasks_;
        if (verdict == application::MapSwitch::TaskVerdict::Queued) queue_.push_back(request);
    }
    void note(std::string const& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(text);
    }

    stRobotConfig config_;
    algo::AtomDataBufferRW<std::string> current_;
    application::MapSwitch switch_;  // used on the test's thread only
    std::mutex mutex_;
    std::deque<application::stMapChangeTask> queue_;  // guarded by mutex_
    int tasks_ = 0;                                   // guarded by mutex_
    std::vector<std::string> lines_;                  // guarded by mutex_
};

framework::ModuleImpl* createMapSwitchHost(QString const& name) {
    MapSwitchHost::instance() = new MapSwitchHost(name);
    return MapSwitchHost::instance();
}

double percentile(std::vector<double> v, double q) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(q * (v.size() - 1))];
}

// The "qr" region over the site's code grid (codes at x 2..8, y 2..6).
constexpr double kQrXMin = 1.5, kQrXMax = 8.5, kQrYMin = 1.5, kQrYMax = 6.5;

class LocalizationHandOver : public ::testing::Test {
protected:
    void SetUp() override {
        loctest::clearRecorded();
        g_clock = 1000000;
        g_mapPath = dir_.file("site");
        static bool const registered = [] {
            framework::MemModuleFactory::instance().registerClass("LocHandOver", &createModule);
            return true;
        }();
        (void)registered;
        std::string ini = loctest::kSiteIni;
        std::string const laserOnly = "loc_type=laser\n";
        ini.replace(ini.find(laserOnly), laserOnly.size(), "loc_type=laser qr\n");
        ASSERT_TRUE(testkit::writeFile(dir_.file("config_user.ini"), ini));
        auto& reader = common::ConfigReader::instance();
        reader.clearConfFiles();
        reader.removeConfigByCode("LocHandOver");
        reader.setConfPath(QString::fromStdString(dir_.path() + "/"));
        reader.addConfFile("config_user.ini");
        laser::tagRobotLasersParams front;
        front.laserLocation = 1;
        front.for_localization = true;
        front.angle_step =
            (testkit::LidarConfig().angle_max - testkit::LidarConfig().angle_min) / (testkit::LidarConfig().beams - 1);
        reader.setConfigByCode("Laser", std::vector<laser::tagRobotLasersParams>{front});
        if (autoSwitchMap_) {
            stRobotConfig base;
            base.auto_switch_map = true;
            reader.setConfigByCode(QStringLiteral("Base"), base);
        }
        testkit::floor_code_detector::setCamera(nullptr);
        testkit::registerFloorCodeDetector();
        ASSERT_EQ(framework::ModuleLoader::load("QrDetector", QString()), 0);
        ASSERT_EQ(framework::ModuleLoader::initialize("QrDetector"), 0);
        ASSERT_EQ(framework::ModuleLoader::load("LocHandOver", QString()), 0);
        ASSERT_EQ(framework::ModuleLoader::initialize("LocHandOver"), 0);
        ASSERT_NE(g_module->laserWorker(), nullptr);
        ASSERT_NE(g_module->qrWorker(), nullptr);
    }

    void TearDown() override {
        framework::ModuleLoader::uninitialize("LocHandOver");
        framework::ModuleLoader::unload("LocHandOver");
        framework::ModuleLoader::uninitialize("QrDetector");
        framework::ModuleLoader::unload("QrDetector");
        testkit::floor_code_detector::setCamera(nullptr);
        auto& reader = common::ConfigReader::instance();
        reader.clearConfFiles();
        reader.removeConfigByCode("LocHandOver");
        reader.removeConfigByCode("Laser");
        reader.removeConfigByCode("Base");
    }

    template <class... A>
    static void call(std::string const& name, A&&... args) {
        framework::ModuleImpl::call(YQ_SENDER, name, std::forward<A>(args)...);
    }

    // The map as on a robot: grid pair and feature file in the map folder, read by the map manager and
    // broadcast on "map_info".
    void sendMap(testkit::World const& site, testkit::FloorCodeCamera const& camera) {
        ASSERT_NO_FATAL_FAILURE(writeMap(site, camera, g_mapPath));
        std::vector<VosVariant> bundle;
        ASSERT_TRUE(MapManager::ReadMap(g_mapPath, bundle));
        call("map_info", bundle, false);
    }

    // The grid pair and feature file of a map at `path` (folder and name).
    void writeMap(testkit::World const& site, testkit::FloorCodeCamera const& camera, std::string const& path) {
        testkit::OccupancyGrid const grid = testkit::renderOccupancy(site, 0.05, 1.0);
        std::string const name = path.substr(path.rfind('/') + 1);
        ASSERT_TRUE(testkit::writeGridPair(grid, dir_.path(), name));
        nlohmann::json feature;
        for (auto const& [text, pose] : camera.codeMap())
            feature["QrInfo"][text] = {pose.x, pose.y, pose.theta * 180.0 / M_PI};
        feature["LocTransRatio"] = {{"x", 1.0}, {"y", 1.0}};
        feature["LocRegion"]["qr"] =
            nlohmann::json::array({{{"xmin", kQrXMin}, {"xmax", kQrXMax}, {"ymin", kQrYMin}, {"ymax", kQrYMax}}});
        ASSERT_TRUE(testkit::writeFile(path + ".feature.json", feature.dump()));
    }

    static void relocate(std::string const& id, Pose const& guess, double c1, double c2, double c3, int type = 0) {
        algo::RobotPoseWithCov p;
        p.x = guess.x;
        p.y = guess.y;
        p.theta = guess.theta;
        p.cov[0] = c1;
        p.cov[1] = c2;
        p.cov[2] = c3;
        call("task", loctest::relocationTask(id, {p}, type));
    }

    testkit::TempDir dir_;
    bool autoSwitchMap_ = false;  // the robot configuration switches maps by code type
};

static bool inQrRegion(testkit::Pose2 const& p) {
    return p.x > kQrXMin && p.x < kQrXMax && p.y > kQrYMin && p.y < kQrYMax;
}

// Localized by laser, the robot drives west into the "qr" region and over a row of codes, turns north
// and leaves the region: floor-code localization takes over at the first code and hands back to laser
// localization after the border, each time with one "change_loc_mode" and no "location_flag".
TEST_F(LocalizationHandOver, MovingRobotHandsOverToFloorCodesAndBack) {
    testkit::World const site = testkit::World::testSite();
    testkit::FloorCodeCamera camera(site, testkit::FloorCodeCameraConfig());
    testkit::floor_code_detector::setCamera(&camera);
    sendMap(site, camera);

    auto const truth = testkit::driveThrough({{14, 3}, {5, 3}, {5, 9}}, 0.05, 0.05);
    testkit::OdometryErrors errors;
    errors.scale = 1.02;
    errors.heading_drift_per_m = M_PI / 180.0;
    errors.sigma_angle_per_m = 0.002;
    auto const odom = testkit::odometryFor(truth, errors);
    testkit::LidarConfig cfg;
    cfg.seed = 3;
    testkit::SimLidar lidar(site, cfg);

    // Relocated by laser while standing at the start.
    relocate("h0", Pose(truth[0].x, truth[0].y, truth[0].theta), 0.3, 0.3, 0.1);
    QLocalizationThread* laser = g_module->laserWorker();
    QQrLoclizationThread* qr = g_module->qrWorker();
    uint64_t stamp = 2000000;
    auto step = [&](std::size_t i) {
        stamp += 100;
        g_clock = stamp + 5;
        call("odometry", algo::RobotState(Pose(odom[i].x, odom[i].y, odom[i].theta), algo::RobotSpeed(), stamp));
        call("laser",
             std::make_shared<algo::LaserItem>(testkit::toLaserItem<algo::LaserItem>(lidar.scan(truth[i], stamp), 1)));
        int const seen = testkit::floor_code_detector::look(truth[i], stamp);
        laser->tick();
        qr->tick();
        return seen;
    };
    for (int k = 0; k < 10; ++k) step(0);
    ASSERT_EQ(loctest::taskResults(), (std::vector<std::tuple<int, int, std::string>>{{1, 0, "h0"}}));
    ASSERT_TRUE(laser->isLocalizing());
    ASSERT_TRUE(qr->isStopped());
    loctest::clearRecorded();

    std::vector<double> all, atCodes;
    std::size_t firstCode = 0, qrTakesOver = 0, laserTakesBack = 0;
    for (std::size_t i = 0; i < truth.size(); ++i) {
        std::size_t const before = loctest::states().size();
        int const seen = step(i);
        if (seen > 0 && firstCode == 0) firstCode = i;
        if (qrTakesOver == 0 && !laser->isLocalizing() && !qr->isStopped()) qrTakesOver = i;
        if (qrTakesOver != 0 && laserTakesBack == 0 && laser->isLocalizing() && qr->isStopped()) laserTakesBack = i;
        auto const states = loctest::states();
        for (std::size_t k = before; k < states.size(); ++k) {
            double const e = std::hypot(states[k].x - truth[i].x, states[k].y - truth[i].y);
            all.push_back(e);
        }
        // At a code the floor-code worker, which ticks last, has the step's last word.
        if (seen > 0 && qrTakesOver != 0 && laserTakesBack == 0 && states.size() > before)
            atCodes.push_back(std::hypot(states.back().x - truth[i].x, states.back().y - truth[i].y));
    }
    std::printf(
        "hand-over drive: %zu poses, first code at step %zu, floor codes in charge at step %zu, laser again at "
        "step %zu of %zu; error median %.4f p95 %.4f max %.4f m; at codes %zu poses, max %.4f m\n",
        all.size(), firstCode, qrTakesOver, laserTakesBack, truth.size(), percentile(all, 0.5), percentile(all, 0.95),
        all.empty() ? 0.0 : *std::max_element(all.begin(), all.end()), atCodes.size(),
        atCodes.empty() ? 0.0 : *std::max_element(atCodes.begin(), atCodes.end()));

    // One request each way, at the region's border.
    auto const modes = loctest::modeRequests();
    ASSERT_EQ(modes.size(), 2u);
    EXPECT_EQ(modes[0].first, 1);
    EXPECT_NEAR(modes[0].second.x, kQrXMax, 0.15);
    EXPECT_EQ(modes[1].first, 0);
    EXPECT_NEAR(modes[1].second.y, kQrYMax, 0.15);
    EXPECT_EQ(loctest::initSuccess(),
              (std::vector<std::pair<int, std::string>>{{1, "change_loc_mode"}, {0, "change_loc_mode"}}));
    EXPECT_TRUE(loctest::locationFlags().empty());
    EXPECT_TRUE(loctest::taskResults().empty());
    EXPECT_EQ(qrTakesOver, firstCode) << "floor codes take over at the first code";
    EXPECT_TRUE(inQrRegion(truth[qrTakesOver]));
    EXPECT_GT(laserTakesBack, qrTakesOver);
    EXPECT_FALSE(inQrRegion(truth[laserTakesBack]));
    EXPECT_GE(testkit::floor_code_detector::starts(), 1);
    EXPECT_FALSE(testkit::floor_code_detector::detecting()) << "detection ends with floor-code localization";
    ASSERT_GT(all.size(), truth.size() / 2);
    ASSERT_FALSE(atCodes.empty());
    EXPECT_LE(*std::max_element(all.begin(), all.end()), 0.05);
    EXPECT_LE(*std::max_element(atCodes.begin(), atCodes.end()), 0.01);
}

// Bad input around the floor-code worker: malformed code texts and non-finite detections and odometry,
// detections while the worker is stopped, and a relocation with the map changing under it. Nothing
// crashes or sticks: a floor-code relocation on a code afterwards succeeds.
TEST_F(LocalizationHandOver, BadDetectionsAndARelocationDuringAMapChangeLeaveTheWorkerUsable) {
    testkit::World const site = testkit::World::testSite();
    testkit::FloorCodeCamera camera(site, testkit::FloorCodeCameraConfig());
    testkit::floor_code_detector::setCamera(&camera);
    sendMap(site, camera);
    QQrLoclizationThread* qr = g_module->qrWorker();
    double const nan = std::nan("");
    uint64_t stamp = 2000000;
    auto detection = [&stamp](std::string const& text, Pose const& pose, int source = 1) {
        QRDetectorResult d;
        d.source = source;
        d.timestamp = stamp;
        d.pose = pose;
        d.qr_info = text;
        return d;
    };
    struct Case {
        std::string label;
        QRDetectorResult detection;
        algo::RobotState odom;
    };
    auto const good = testkit::floorCodeText(3, 3, "AB", testkit::CodeForm::Text14);
    std::vector<Case> const cases = {
        {"empty text", detection("", Pose(0, 0, 0)), algo::RobotState(Pose(3, 3, 0), algo::RobotSpeed(), stamp)},
        {"short text", detection("12AB", Pose(0, 0, 0)), algo::RobotState(Pose(3, 3, 0), algo::RobotSpeed(), stamp)},
        {"letters for digits", detection("00x000AB00y000", Pose(0, 0, 0)),
         algo::RobotState(Pose(3, 3, 0), algo::RobotSpeed(), stamp)},
        {"18 characters", detection(good + "0000", Pose(0, 0, 0)),
         algo::RobotState(Pose(3, 3, 0), algo::RobotSpeed(), stamp)},
        {"non-finite detection", detection(good, Pose(nan, 0, nan)),
         algo::RobotState(Pose(3, 3, 0), algo::RobotSpeed(), stamp)},
        {"non-finite odometry", detection(good, Pose(0, 0, 0)),
         algo::RobotState(Pose(nan, nan, nan), algo::RobotSpeed(nan, 0, 0), stamp)},
    };
    // Stopped: everything is dropped.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        stamp += 40;
        g_clock = stamp + 5;
        call("odometry", c.odom);
        call("qr_detect", c.detection);
        qr->tick();
    }
    EXPECT_TRUE(qr->isStopped());
    EXPECT_TRUE(loctest::states().empty());

    // A floor-code relocation, the map changing before the worker takes it, then the bad input while it
    // relocates.
    relocate("q0", Pose(3, 3, 0), 0, 0, 0, 1);
    sendMap(site, camera);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        stamp += 40;
        g_clock = stamp + 5;
        call("odometry", c.odom);
        call("qr_detect", c.detection);
        qr->tick();
    }
    // The answer to q0 depends on whether the map change reached the worker before its cycle; either
    // way it is answered or still waiting, and a fresh relocation on a code succeeds.
    loctest::clearRecorded();
    relocate("q1", Pose(3, 3, 0), 0, 0, 0, 1);
    for (int i = 0; i < 10 && loctest::taskResults().empty(); ++i) {
        stamp += 40;
        g_clock = stamp + 5;
        call("odometry", algo::RobotState(Pose(3, 3, 0), algo::RobotSpeed(), stamp));
        testkit::floor_code_detector::look(testkit::Pose2{3, 3, 0}, stamp);
        qr->tick();
    }
    EXPECT_EQ(loctest::taskResults(), (std::vector<std::tuple<int, int, std::string>>{{1, 0, "q1"}}));
    ASSERT_FALSE(loctest::states().empty());
    EXPECT_NEAR(loctest::states().back().x, 3.0, 0.01);
    EXPECT_NEAR(loctest::states().back().y, 3.0, 0.01);
}

// The stop button with automatic map switching while the robot stands on a code of another map: the
// floor-code worker asks for that map with one task 14, the application's map switch loads it from the
// map folder, and both workers wait for a relocation.
TEST_F(LocalizationHandOver, StopButtonOverCodesOfAnotherMapSwitchesToIt) {
    TearDown();
    autoSwitchMap_ = true;
    SetUp();
    g_mapPath = dir_.file("AB");  // map names are the code types of their codes
    static bool const registered = [] {
        framework::MemModuleFactory::instance().registerClass("MapSwitchHost", &createMapSwitchHost);
        return true;
    }();
    (void)registered;
    ASSERT_EQ(framework::ModuleLoader::load("MapSwitchHost", QString()), 0);
    MapSwitchHost* host = MapSwitchHost::instance();
    host->setMapPath(g_mapPath);

    testkit::World const site = testkit::World::testSite();
    testkit::FloorCodeCamera camera(site, testkit::FloorCodeCameraConfig());
    testkit::FloorCodeCameraConfig otherConfig;
    otherConfig.type = "CD";
    testkit::FloorCodeCamera other(site, otherConfig);
    testkit::floor_code_detector::setCamera(&camera);
    sendMap(site, camera);
    ASSERT_NO_FATAL_FAILURE(writeMap(site, other, dir_.file("CD")));
    call("map_id", std::string("AB"));

    QLocalizationThread* laser = g_module->laserWorker();
    QQrLoclizationThread* qr = g_module->qrWorker();
    uint64_t stamp = 2000000;
    testkit::Pose2 const at{3, 3, 0};
    auto step = [&](testkit::FloorCodeCamera* seenThrough) {
        stamp += 100;
        g_clock = stamp + 5;
        call("odometry", algo::RobotState(Pose(at.x, at.y, at.theta), algo::RobotSpeed(), stamp));
        if (seenThrough == &camera) {
            testkit::floor_code_detector::look(at, stamp);
        } else {
            for (auto const& d : seenThrough->look(at, stamp)) call("qr_detect", d);
        }
        laser->tick();
        qr->tick();
        host->applyPending();
    };
    relocate("q0", Pose(at.x, at.y, at.theta), 0, 0, 0, 1);
    for (int i = 0; i < 5; ++i) step(&camera);
    ASSERT_EQ(loctest::taskResults(), (std::vector<std::tuple<int, int, std::string>>{{1, 0, "q0"}}));
    ASSERT_FALSE(qr->isStopped());

    // The robot now stands on the other map's code; the stop button is pressed.
    step(&other);
    call("exception", 1, 1);
    for (int i = 0; i < 5; ++i) step(&other);
    EXPECT_EQ(host->switchTasks(), 1);
    auto const lines = host->lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Load map " + dir_.file("CD")), lines.end());
    EXPECT_TRUE(qr->isStopped()) << "the floor-code worker waits for a relocation";
    EXPECT_FALSE(laser->isLocalizing()) << "the laser worker waits for a relocation";
    std::size_t const poses = loctest::states().size();
    for (int i = 0; i < 5; ++i) step(&other);
    EXPECT_EQ(loctest::states().size(), poses) << "no pose without a relocation";
    EXPECT_EQ(host->switchTasks(), 1);
    framework::ModuleLoader::unload("MapSwitchHost");
    MapSwitchHost::instance() = nullptr;
}

}  // namespace

}  // namespace hand_over_test
