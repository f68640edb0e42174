// Laser localization end to end on the synthetic test site: the module (core linked into the test,
// created through the framework's in-memory factory with a test clock and no cycle timer) on the real
// bus, the map arriving on "map_info", odometry and scans as the driver and lidar modules publish them,
// a relocation as "task" 1, and the cycles driven by the test. The poses come back on "loc_state".
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>

#include "algo/foundation/map_reader_mapper.h"
#include "fake_algorithm.h"
#include "kit/carmen_log.h"
#include "kit/carmen_protocol.h"
#include "kit/icp_tracker.h"
#include "kit/replay_log.h"
#include "kit/sim_lidar.h"
#include "kit/sim_map.h"
#include "kit/sim_odometry.h"
#include "kit/sim_world.h"
#include "kit/test_paths.h"
#include "libyqLocalization/CInstancAlgoLocalization.h"
#include "libyqLocalization/ImpYqLocalization.h"
#include "loc_recorder.h"
#include "site_settings.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/config/tagRobotLasersParams.h"
#include "yqFramework/ModuleFactories.h"
#include "yqFramework/ModuleLoader.h"

namespace {

using Pose = algo::orientedpoint<double, double>;

std::atomic<uint64_t> g_clock{1000000};
ImpYqLocalization* g_module = nullptr;
std::string g_mapPath;   // the robot configuration's map path, in the test's folder
std::string g_extraIni;  // more "key=value" lines of the test's configuration

framework::ModuleImpl* createModule(QString const& name) {
    LocWorkerSources sources;
    sources.nowMs = [] { return g_clock.load(); };
    sources.cycleTimer = false;
    sources.mapPath = [] { return g_mapPath; };
    sources.makeAlgorithm = [](common::CommonCbFunctions const& functions) -> std::unique_ptr<LocAlgorithm> {
        auto algorithm = std::make_unique<CInstancAlgoLocalization>(functions);
        algorithm->SetRandomSeed(7);  // repeatable runs
        return algorithm;
    };
    g_module = new ImpYqLocalization(name, sources);
    return g_module;
}

double angleDiff(double a, double b) { return std::fabs(std::remainder(a - b, 2 * M_PI)); }

double percentile(std::vector<double> v, double q) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(q * (v.size() - 1))];
}

class LocalizationEndToEnd : public ::testing::TestWithParam<bool> {
protected:
    bool twoLidars() const { return GetParam(); }

    void SetUp() override {
        loctest::clearRecorded();
        g_clock = 1000000;  // before the drive's first stamp
        g_mapPath = dir_.file("site.map");
        static bool const registered = [] {
            framework::MemModuleFactory::instance().registerClass("LocE2E", &createModule);
            return true;
        }();
        (void)registered;
        ASSERT_TRUE(testkit::writeFile(dir_.file("config_user.ini"),
                                       std::string(loctest::kSiteIni) + (twoLidars() ? "mode=1\n" : "") + g_extraIni));
        auto& reader = common::ConfigReader::instance();
        reader.clearConfFiles();
        reader.removeConfigByCode("LocE2E");
        reader.setConfPath(QString::fromStdString(dir_.path() + "/"));
        reader.addConfFile("config_user.ini");
        laser::tagRobotLasersParams front;
        front.laserLocation = 1;
        front.for_localization = true;
        laser::tagRobotLasersParams back;
        back.laserLocation = 2;
        back.for_localization = true;
        back.laserPose = Pose(-0.4, 0, M_PI);
        front.laserPose = twoLidars() ? Pose(0.4, 0, 0) : Pose();
        front.angle_step =
            (testkit::LidarConfig().angle_max - testkit::LidarConfig().angle_min) / (testkit::LidarConfig().beams - 1);
        std::vector<laser::tagRobotLasersParams> lidars{front};
        if (twoLidars()) lidars.push_back(back);
        reader.setConfigByCode("Laser", lidars);
        ASSERT_EQ(framework::ModuleLoader::load("LocE2E", QString()), 0);
        ASSERT_EQ(framework::ModuleLoader::initialize("LocE2E"), 0);
        ASSERT_NE(g_module->laserWorker(), nullptr);
    }

    void TearDown() override {
        framework::ModuleLoader::uninitialize("LocE2E");
        framework::ModuleLoader::unload("LocE2E");
        auto& reader = common::ConfigReader::instance();
        reader.clearConfFiles();
        reader.removeConfigByCode("LocE2E");
        reader.removeConfigByCode("Laser");
    }

    template <class... A>
    static void call(std::string const& name, A&&... args) {
        framework::ModuleImpl::call(YQ_SENDER, name, std::forward<A>(args)...);
    }

    static void sendMap(testkit::OccupancyGrid const& grid, std::vector<testkit::Vec2> const& mapPoints = {}) {
        loctest::sendMap(grid, mapPoints);
    }

    static void relocate(std::string const& id, Pose const& guess, double c1, double c2, double c3) {
        relocateAmong(id, {guess}, c1, c2, c3);
    }

    static void relocateAmong(std::string const& id, std::vector<Pose> const& guesses, double c1, double c2,
                              double c3) {
        std::vector<algo::RobotPoseWithCov> candidates;
        for (auto const& guess : guesses) {
            algo::RobotPoseWithCov p;
            p.x = guess.x;
            p.y = guess.y;
            p.theta = guess.theta;
            p.cov[0] = c1;
            p.cov[1] = c2;
            p.cov[2] = c3;
            candidates.push_back(p);
        }
        call("task", loctest::relocationTask(id, candidates));
    }

    // The front lidar of a drive on `site` with cfg's noise and seed: at the robot's centre with one lidar,
    // 0.4 m ahead with two, when the back lidar (0.4 m behind, facing back) is made too and kept for step().
    testkit::SimLidar lidars(testkit::World const& site, testkit::LidarConfig cfg) {
        back_.reset();
        if (twoLidars()) {
            cfg.mount = testkit::Pose2{0.4, 0, 0};
            testkit::LidarConfig backCfg = cfg;
            backCfg.seed = cfg.seed + 1000;
            backCfg.mount = testkit::Pose2{-0.4, 0, M_PI};
            back_ = std::make_unique<testkit::SimLidar>(site, backCfg);
        }
        return testkit::SimLidar(site, cfg);
    }

    // One step of a drive: odometry and scans (the back lidar's first, with two lidars) stamped `stamp`,
    // then a cycle. Returns the position error of the pose published for this stamp, or -1 when none was.
    double step(testkit::SimLidar& lidar, testkit::Pose2 const& truth, testkit::Pose2 const& odom, uint64_t stamp) {
        std::size_t const before = loctest::states().size();
        g_clock = stamp + 5;
        call("odometry", algo::RobotState(Pose(odom.x, odom.y, odom.theta), algo::RobotSpeed(), stamp));
        if (back_) {
            call("laser", std::make_shared<algo::LaserItem>(
                              testkit::toLaserItem<algo::LaserItem>(back_->scan(truth, stamp), 2)));
        }
        auto item =
            std::make_shared<algo::LaserItem>(testkit::toLaserItem<algo::LaserItem>(lidar.scan(truth, stamp), 1));
        call("laser", item);
        g_module->laserWorker()->tick();
        auto const states = loctest::states();
        if (states.size() == before || states.back().timestamp != stamp) return -1.0;
        return std::hypot(states.back().x - truth.x, states.back().y - truth.y);
    }

    testkit::TempDir dir_;
    std::unique_ptr<testkit::SimLidar> back_;  // with two lidars, the back lidar of the drive in step()
};

TEST_P(LocalizationEndToEnd, RelocatesAndTracksADriveThroughTheBus) {
    testkit::World const site = testkit::World::testSite();
    testkit::OccupancyGrid const grid = testkit::renderOccupancy(site, 0.05, 1.0);
    sendMap(grid);

    auto const truth =
        testkit::driveThrough({{2, 2}, {20, 2}, {20, 7}, {13, 7}, {13, 12.6}, {3, 12.6}, {3, 2}, {8, 2}}, 0.05, 0.05);
    testkit::OdometryErrors errors;
    errors.scale = 1.02;
    errors.heading_drift_per_m = M_PI / 180.0;  // 1 degree per metre
    errors.sigma_angle_per_m = 0.002;
    auto const odom = testkit::odometryFor(truth, errors);
    testkit::LidarConfig cfg;
    cfg.seed = 3;
    if (twoLidars()) cfg.mount = testkit::Pose2{0.4, 0, 0};
    testkit::SimLidar lidar(site, cfg);
    testkit::LidarConfig backCfg;
    backCfg.seed = 4;
    backCfg.mount = testkit::Pose2{-0.4, 0, M_PI};
    testkit::SimLidar backLidar(site, backCfg);

    // Started 0.3 m and 8 degrees off, inside a +-0.5 m / +-0.2 rad box.
    Pose const guess(truth[0].x + 0.3, truth[0].y, truth[0].theta + 8 * M_PI / 180);
    relocate("e2e-1", guess, 0.5, 0.5, 0.2);

    QLocalizationThread* worker = g_module->laserWorker();
    std::vector<double> pos, head, odomErr;
    double worst = 0.0;
    std::size_t located = 0;
    uint64_t const t0 = 2000000;
    for (std::size_t i = 0; i < truth.size(); ++i) {
        uint64_t const stamp = t0 + 100 * i;
        g_clock = stamp + 5;
        algo::RobotState o(Pose(odom[i].x, odom[i].y, odom[i].theta), algo::RobotSpeed(0.5, 0, 0), stamp);
        call("odometry", o);
        auto item =
            std::make_shared<algo::LaserItem>(testkit::toLaserItem<algo::LaserItem>(lidar.scan(truth[i], stamp), 1));
        if (twoLidars()) {
            // The back lidar's stamps jitter around the front's, within the allowed delta.
            uint64_t const backStamp = stamp - 8 + (i * 7) % 13;
            auto back = std::make_shared<algo::LaserItem>(
                testkit::toLaserItem<algo::LaserItem>(backLidar.scan(truth[i], backStamp), 2));
            call("laser", back);
        }
        call("laser", item);
        worker->tick();
        auto const states = loctest::states();
        if (states.size() > located) {
            located = states.size();
            auto const& s = states.back();
            if (s.timestamp != stamp) continue;
            double const e = std::hypot(s.x - truth[i].x, s.y - truth[i].y);
            pos.push_back(e);
            testkit::Pose2 const dead = testkit::compose(truth[0], testkit::between(odom[0], odom[i]));
            odomErr.push_back(std::hypot(dead.x - truth[i].x, dead.y - truth[i].y));
            head.push_back(angleDiff(s.theta, truth[i].theta));
            worst = std::max(worst, e);
        }
    }
    EXPECT_EQ(loctest::locationFlags(), std::vector<int>{1});
    EXPECT_EQ(loctest::taskResults(), (std::vector<std::tuple<int, int, std::string>>{{1, 0, "e2e-1"}}));
    auto const exc = loctest::exceptions();
    EXPECT_NE(std::find(exc.begin(), exc.end(), std::make_pair(4, 0)), exc.end());
    ASSERT_GT(pos.size(), truth.size() / 2);
    double const med = percentile(pos, 0.5), p95 = percentile(pos, 0.95), hmed = percentile(head, 0.5);
    std::printf(
        "%s: loc_state vs truth over %zu poses: position median %.4f m, p95 %.4f m, max %.4f m; heading median "
        "%.3f deg; odometry alone: median %.3f m, p95 %.3f m\n",
        twoLidars() ? "two lidars" : "one lidar", pos.size(), med, p95, worst, hmed * 180 / M_PI,
        percentile(odomErr, 0.5), percentile(odomErr, 0.95));
    EXPECT_LE(med, 0.02);
    EXPECT_LE(p95, 0.05);
    EXPECT_LE(hmed, 0.5 * M_PI / 180);
    EXPECT_LT(worst, 0.15);
    // The pose is recorded for the automatic relocation after a restart.
    auto const saved = loctest::saved();
    ASSERT_FALSE(saved.empty());
    EXPECT_EQ(saved.back().first, "autoReloc");
}

// Carried 3 m and turned 90 degrees while tracking: a task with three candidates, one right, finds the
// pose again; a task with wrong candidates only fails once and never succeeds.
TEST_P(LocalizationEndToEnd, KidnappedRobotRelocatesAmongCandidates) {
    testkit::World const site = testkit::World::testSite();
    sendMap(testkit::renderOccupancy(site, 0.05, 1.0));
    auto const truth = testkit::driveThrough({{10, 2}, {20, 2}, {20, 7}, {13, 7}}, 0.05, 0.05);
    testkit::LidarConfig cfg;
    cfg.seed = 9;
    testkit::SimLidar lidar = lidars(site, cfg);
    auto indexNear = [&truth](double x, double y) {
        std::size_t best = 0;
        for (std::size_t i = 0; i < truth.size(); ++i) {
            if (std::hypot(truth[i].x - x, truth[i].y - y) < std::hypot(truth[best].x - x, truth[best].y - y)) best = i;
        }
        return best;
    };
    std::size_t const k1 = indexNear(18, 2);
    std::size_t k2 = indexNear(20, 4.8);
    while (k2 < truth.size() && std::fabs(std::remainder(truth[k2].theta - M_PI / 2, 2 * M_PI)) > 0.01) ++k2;
    ASSERT_LT(k2 + 40, truth.size());

    relocate("k0", Pose(truth[0].x, truth[0].y, truth[0].theta), -1, -1, -1);
    uint64_t stamp = 3000000;
    g_clock = stamp;
    for (std::size_t i = 0; i <= k1; ++i) step(lidar, truth[i], truth[i], stamp += 100);
    ASSERT_EQ(loctest::taskResults().size(), 1u);

    // Carried: the scans come from around k2, the odometry goes on from where it was.
    testkit::Pose2 const odomAtKidnap = truth[k1];
    auto odomAfter = [&](std::size_t j) {
        return testkit::compose(odomAtKidnap, testkit::between(truth[k2], truth[j]));
    };
    Pose const right(truth[k2].x + 0.03, truth[k2].y - 0.02, truth[k2].theta + 0.02);
    relocateAmong("k1", {Pose(5, 12, 0), right, Pose(15, 7, M_PI)}, 0.1, 0.1, 0.05);
    int tracked = -1;
    for (std::size_t j = k2; j < k2 + 40; ++j) {
        double const e = step(lidar, truth[j], odomAfter(j), stamp += 100);
        if (tracked < 0 && e >= 0 && e < 0.05) tracked = static_cast<int>(j - k2 + 1);
    }
    std::printf("kidnap: tracked again after %d frames\n", tracked);
    EXPECT_GT(tracked, 0);
    EXPECT_LE(tracked, 15);
    EXPECT_EQ(loctest::taskResults().back(), std::make_tuple(1, 0, std::string("k1")));

    loctest::clearRecorded();
    relocateAmong("k2", {Pose(5, 12, 0), Pose(15, 7, M_PI), Pose(3, 9, M_PI / 2)}, 0.1, 0.1, 0.05);
    for (std::size_t j = k2 + 40; j < k2 + 60 && j < truth.size(); ++j)
        step(lidar, truth[j], odomAfter(j), stamp += 100);
    EXPECT_EQ(loctest::taskResults(), (std::vector<std::tuple<int, int, std::string>>{{1, 1, "k2"}}));
    EXPECT_EQ(loctest::locationFlags(), std::vector<int>{3});
}

// A restarted module relocates from the record its predecessor kept under "autoReloc": with the
// odometry going on where it was, and with the vehicle controller restarted too (odometry at its origin,
// so the stored pose itself is tested).
TEST_P(LocalizationEndToEnd, RestartRelocatesFromTheStoredRecord) {
    struct Case {
        char const* label;
        bool controllerRestarted;
    };
    bool first = true;
    for (Case const& c :
         {Case{"odometry goes on", false}, Case{"controller restarted: odometry at its origin", true}}) {
        SCOPED_TRACE(c.label);
        if (!first) {
            TearDown();
            SetUp();
        }
        first = false;
        testkit::World const site = testkit::World::testSite();
        auto const grid = testkit::renderOccupancy(site, 0.05, 1.0);
        sendMap(grid);
        auto const truth = testkit::driveThrough({{4, 2}, {12, 2}}, 0.05, 0.05);
        testkit::LidarConfig cfg;
        cfg.seed = 11;
        testkit::SimLidar lidar = lidars(site, cfg);
        relocate("s0", Pose(truth[0].x, truth[0].y, truth[0].theta), -1, -1, -1);
        uint64_t stamp = 3000000;
        g_clock = stamp;
        for (auto const& t : truth) step(lidar, t, t, stamp += 100);
        for (int i = 0; i < 30; ++i) step(lidar, truth.back(), truth.back(), stamp += 100);  // standing
        auto const saved = loctest::saved();
        ASSERT_FALSE(saved.empty());
        std::string const record = saved.back().second;

        TearDown();
        SetUp();
        loctest::setDbAnswer(1, record);
        sendMap(grid);
        // The task's guess is 0.6 m off; the stored record, which the scan confirms, wins.
        relocate("s1", Pose(truth.back().x + 0.6, truth.back().y, truth.back().theta), 0.5, 0.5, 0.2);
        testkit::Pose2 const odom = c.controllerRestarted ? testkit::Pose2{} : truth.back();
        double last = -1.0;
        for (int i = 0; i < 15; ++i) {
            double const e = step(lidar, truth.back(), odom, stamp += 100);
            if (e >= 0) last = e;
        }
        EXPECT_TRUE(loctest::hasLog("LOC", "To Auto reloc"));
        EXPECT_GE(last, 0.0);
        EXPECT_LT(last, 0.05);
        EXPECT_EQ(loctest::taskResults(), (std::vector<std::tuple<int, int, std::string>>{{1, 0, "s1"}}));
    }
}

// Bad input reaching the real adapter: a map of three points, a corrupt "autoReloc" record, scans that
// are empty, not finite, of three points or out of order, and a garbled task. Log lines, no crash.
TEST_P(LocalizationEndToEnd, BadInputIsSurvived) {
    loctest::setDbAnswer(1, "{\"loc_pose\":{\"x\":\"zz\"");
    algo::MapperMap tiny;
    tiny.points = {{1, 1}, {2, 1}, {3, 1}};
    std::vector<VosVariant> items{VosVariant(tiny), VosVariant(std::string("not a map item"))};
    call("map_info", items, false);
    relocate("b0", Pose(2, 2, 0), 0.5, 0.5, 0.2);
    stTask garbled;
    garbled.command = 1600;
    call("task", garbled);
    garbled.command = 1;
    garbled.extends = std::make_shared<stExtendInfo>();
    call("task", garbled);

    uint64_t stamp = 3000000;
    g_clock = stamp;
    auto send = [&stamp](std::vector<algo::point<double>> points, uint64_t scanStamp) {
        g_clock = stamp += 100;
        call("odometry", algo::RobotState(Pose(2, 2, 0), algo::RobotSpeed(), stamp));
        auto item = std::make_shared<algo::LaserItem>();
        item->location = 1;
        item->timestamp = scanStamp;
        item->scan = std::move(points);
        item->intensity.assign(item->scan.size(), 100.0);
        call("laser", item);
        g_module->laserWorker()->tick();
    };
    double const nan = std::nan("");
    send({}, stamp + 100);
    send({{nan, 1}, {1, nan}, {nan, nan}}, stamp + 100);
    send({{1, 1}, {2, 2}, {3, 3}}, stamp + 100);
    send({{1, 1}, {2, 2}, {3, 3}}, stamp - 5000);      // older than the last
    send({{1, 1}, {2, 2}, {3, 3}}, stamp + 10000000);  // from the future

    // A proper map afterwards still localizes.
    testkit::World const site = testkit::World::testSite();
    sendMap(testkit::renderOccupancy(site, 0.05, 1.0));
    auto const truth = testkit::driveThrough({{4, 2}, {8, 2}}, 0.05, 0.05);
    testkit::LidarConfig cfg;
    testkit::SimLidar lidar = lidars(site, cfg);
    relocate("b1", Pose(truth[0].x, truth[0].y, truth[0].theta), -1, -1, -1);
    double last = -1;
    for (auto const& t : truth) {
        double const e = step(lidar, t, t, stamp += 100);
        if (e >= 0) last = e;
    }
    EXPECT_GE(last, 0.0);
    EXPECT_LT(last, 0.05);
    auto const results = loctest::taskResults();
    EXPECT_NE(std::find(results.begin(), results.end(), std::make_tuple(1, 0, std::string("b1"))), results.end());
}

// Task 1600 while standing among three plates: the plates land in the map's feature file within 2 cm
// of where they stand, as one group whose origin is the lidar's pose.
TEST_P(LocalizationEndToEnd, PlateRecordingNearThreePlatesWritesThemWithinTwoCentimetres) {
    // A 12 m x 8 m room with pillars and an inner wall; three plates around the standing pose at (2, 2.5) facing
    // west, 2.2 to 2.5 m away, so that the lidar's 0.25 degree beams give each plate the 8 cm of
    // points the detector asks for.
    testkit::World site;
    site.addRoom(0, 0, 12, 8);
    site.addSquarePillar({7, 5.5}, 0.6);
    site.addSquarePillar({4, 6}, 0.6);
    site.addRoundPillar({9, 2}, 0.3);
    site.addRoundPillar({5, 0.8}, 0.3);
    site.addWall({10, 4}, {10, 8});
    site.addReflectorPlate({0, 1.5}, 0.0);
    site.addReflectorPlate({0, 3.5}, 0.0);
    site.addReflectorPlate({2, 0}, M_PI / 2);
    ASSERT_TRUE(testkit::writeFile(g_mapPath + ".feature.json", "{\"QrInfo\":[]}"));
    sendMap(testkit::renderOccupancy(site, 0.05, 1.0));

    auto const truth = testkit::driveThrough({{7, 2.5}, {2, 2.5}}, 0.05, 0.05);
    testkit::OdometryErrors errors;
    errors.scale = 1.02;
    errors.heading_drift_per_m = M_PI / 180.0;
    auto const odom = testkit::odometryFor(truth, errors);
    testkit::LidarConfig cfg;
    cfg.seed = 17;
    cfg.range_sigma = 0.002;  // a reflector lidar measures the plate surface to a few millimetres
    testkit::SimLidar lidar = lidars(site, cfg);
    relocate("p0", Pose(truth[0].x + 0.1, truth[0].y - 0.1, truth[0].theta), 0.5, 0.5, 0.2);
    uint64_t stamp = 3000000;
    // Relocated while standing: the filter settles before the drive, so the standing pose (and with it
    // the plates) is as good as the localization gets.
    for (int i = 0; i < 12; ++i) step(lidar, truth[0], odom[0], stamp += 100);
    for (std::size_t i = 0; i < truth.size(); ++i) step(lidar, truth[i], odom[i], stamp += 100);
    ASSERT_EQ(loctest::taskResults(), (std::vector<std::tuple<int, int, std::string>>{{1, 0, "p0"}}));

    call("task", loctest::plateTask("plates"));
    for (int i = 0; i < 60 && loctest::taskResults().size() < 2; ++i)
        step(lidar, truth.back(), odom.back(), stamp += 100);
    ASSERT_EQ(loctest::taskResults().back(), std::make_tuple(1600, 0, std::string("plates")));

    auto const doc = nlohmann::json::parse(testkit::readFile(g_mapPath + ".feature.json"), nullptr, false);
    ASSERT_TRUE(doc.is_object());
    EXPECT_TRUE(doc.contains("QrInfo")) << "other members stay";
    ASSERT_TRUE(doc["ReflectorPlate"].is_array());
    ASSERT_EQ(doc["ReflectorPlate"].size(), 1u);
    auto const& group = doc["ReflectorPlate"][0];
    // The front lidar finds the plates: the group's origin is where it stands (ahead of the robot's centre
    // with two lidars).
    testkit::Pose2 const reflectorLidar = testkit::compose(truth.back(), lidar.config().mount);
    EXPECT_NEAR(group["origin"]["x"].get<double>(), reflectorLidar.x, 0.05);
    EXPECT_NEAR(group["origin"]["y"].get<double>(), reflectorLidar.y, 0.05);
    ASSERT_EQ(group["points"].size(), site.reflectors().size());
    for (auto const& plate : site.reflectors()) {
        double best = 1e9;
        for (auto const& p : group["points"]) {
            best = std::min(best, std::hypot(p["x"].get<double>() - plate.x, p["y"].get<double>() - plate.y));
        }
        std::printf("plate (%.2f, %.2f) written %.4f m from where it stands\n", plate.x, plate.y, best);
        EXPECT_LT(best, 0.02) << "plate at " << plate.x << " " << plate.y;
    }
}

// The module's own data log replays: a drive through the bus writes its "Odom: " / "Scan: " /
// "Intensity: " (and with two lidars "Scan1: ") lines; read back, they hold every processed frame's
// odometry and scans, and a fresh module fed with them alone localizes the drive again.
TEST_P(LocalizationEndToEnd, DataLogLinesReplayTheDrive) {
    testkit::World const site = testkit::World::testSite();
    auto const grid = testkit::renderOccupancy(site, 0.05, 1.0);
    sendMap(grid);
    auto const truth = testkit::driveThrough({{2, 2}, {12, 2}, {12, 7}}, 0.05, 0.05);
    testkit::OdometryErrors errors;
    errors.scale = 1.02;
    errors.heading_drift_per_m = M_PI / 180.0;
    errors.sigma_angle_per_m = 0.002;
    auto const odom = testkit::odometryFor(truth, errors);
    testkit::LidarConfig cfg;
    cfg.seed = 5;
    if (twoLidars()) cfg.mount = testkit::Pose2{0.4, 0, 0};
    testkit::SimLidar lidar(site, cfg);
    testkit::LidarConfig backCfg;
    backCfg.seed = 6;
    backCfg.mount = testkit::Pose2{-0.4, 0, M_PI};
    testkit::SimLidar backLidar(site, backCfg);
    relocate("d0", Pose(truth[0].x, truth[0].y, truth[0].theta), 0.3, 0.3, 0.1);
    uint64_t stamp = 3000000;
    std::vector<std::size_t> scanSizes;
    for (std::size_t i = 0; i < truth.size(); ++i) {
        g_clock = (stamp += 100) + 5;
        call("odometry", algo::RobotState(Pose(odom[i].x, odom[i].y, odom[i].theta), algo::RobotSpeed(), stamp));
        auto const scan = lidar.scan(truth[i], stamp);
        scanSizes.push_back(scan.points_robot.size());
        if (twoLidars()) {
            call("laser", std::make_shared<algo::LaserItem>(
                              testkit::toLaserItem<algo::LaserItem>(backLidar.scan(truth[i], stamp), 2)));
        }
        call("laser", std::make_shared<algo::LaserItem>(testkit::toLaserItem<algo::LaserItem>(scan, 1)));
        g_module->laserWorker()->tick();
    }
    ASSERT_EQ(loctest::taskResults(), (std::vector<std::tuple<int, int, std::string>>{{1, 0, "d0"}}));

    std::string text;
    for (auto const& line : loctest::logTexts("LOC")) text += "LOC INFO " + line + "\n";  // as a log file holds them
    testkit::ReplayLog const log = testkit::parseReplayLines(text);
    EXPECT_TRUE(log.errors.empty()) << log.errors.front();
    ASSERT_GT(log.frames.size(), truth.size() / 2);
    // Each frame is one step of the drive: its odometry (six significant digits) names the step.
    std::vector<std::size_t> stepOf;
    for (auto const& f : log.frames) {
        SCOPED_TRACE("frame " + std::to_string(stepOf.size()));
        ASSERT_FALSE(f.relocation);
        // Turns on the spot repeat a position, so the heading counts too.
        auto gap = [&f](testkit::Pose2 const& o) {
            return std::hypot(o.x - f.pose.x, o.y - f.pose.y) + angleDiff(o.theta, f.pose.theta);
        };
        std::size_t best = 0;
        for (std::size_t i = 0; i < odom.size(); ++i) {
            if (gap(odom[i]) < gap(odom[best])) best = i;
        }
        ASSERT_LT(std::hypot(odom[best].x - f.pose.x, odom[best].y - f.pose.y), 1e-4);
        EXPECT_LT(angleDiff(odom[best].theta, f.pose.theta), 1e-4);
        EXPECT_EQ(f.scan.size(), scanSizes[best]);
        EXPECT_EQ(f.intensity.size(), f.scan.size());
        EXPECT_EQ(f.scan1.empty(), !twoLidars());
        stepOf.push_back(best);
    }

    // A fresh module fed with the log alone.
    TearDown();
    SetUp();
    sendMap(grid);
    relocate("d1", Pose(truth[stepOf[0]].x, truth[stepOf[0]].y, truth[stepOf[0]].theta), 0.3, 0.3, 0.1);
    std::vector<double> pos;
    for (std::size_t k = 0; k < log.frames.size(); ++k) {
        auto const& f = log.frames[k];
        std::size_t const before = loctest::states().size();
        g_clock = (stamp += 100) + 5;
        call("odometry", algo::RobotState(Pose(f.pose.x, f.pose.y, f.pose.theta), algo::RobotSpeed(), stamp));
        auto item = [stamp](int location, std::vector<testkit::Vec2> const& points, std::vector<double> const& values) {
            auto it = std::make_shared<algo::LaserItem>();
            it->location = location;
            it->timestamp = stamp;
            it->scan = testkit::toPoints<algo::point<double>>(points);
            it->intensity = values;
            return it;
        };
        if (!f.scan1.empty()) call("laser", item(2, f.scan1, f.intensity1));
        call("laser", item(1, f.scan, f.intensity));
        g_module->laserWorker()->tick();
        auto const states = loctest::states();
        if (states.size() > before && states.back().timestamp == stamp) {
            auto const& t = truth[stepOf[k]];
            pos.push_back(std::hypot(states.back().x - t.x, states.back().y - t.y));
        }
    }
    EXPECT_EQ(loctest::taskResults(), (std::vector<std::tuple<int, int, std::string>>{{1, 0, "d1"}}));
    ASSERT_GT(pos.size(), log.frames.size() / 2);
    std::printf("%s: %zu logged frames replayed: position median %.4f m, p95 %.4f m\n",
                twoLidars() ? "two lidars" : "one lidar", log.frames.size(), percentile(pos, 0.5),
                percentile(pos, 0.95));
    EXPECT_LE(percentile(pos, 0.5), 0.02);
    EXPECT_LE(percentile(pos, 0.95), 0.05);
}

// The real logs through the bus under the honest protocol: the map from the even-numbered scans, the
// relocation (the robot standing at the first run scan) and the run on the odd-numbered ones (steps of
// 1 to 2 m), odometry with random position and heading noise at every step, stamps as logged. Every run scan's reported
// pose (the published one, or the last one composed with the odometry since) is measured against its corrected pose and
// printed beside a plain point-to-point ICP tracker on the same map and odometry. Each log runs with three draws
// of the odometry noise; the figures asserted are those of the three runs together, so that one lucky or unlucky
// draw decides nothing.
TEST_P(LocalizationEndToEnd, RealLogsThroughTheBus) {
    if (twoLidars()) GTEST_SKIP() << "the logs hold one lidar";
    if (testkit::carmenDataDir().empty()) GTEST_SKIP() << "no CARMEN logs at ../shared/data/carmen";
    auto const files = testkit::carmenLogFiles();
    ASSERT_FALSE(files.empty());
    for (auto const& path : files) {
        testkit::CarmenLog log;
        std::string error;
        ASSERT_TRUE(testkit::loadCarmenLog(path, log, &error)) << error;
        SCOPED_TRACE(log.name);
        testkit::RunErrors bus, icp, floor;
        std::size_t over = 0;
        for (uint32_t const seed : {21u, 1u, 2u}) {
            SCOPED_TRACE("odometry noise seed " + std::to_string(seed));
            TearDown();
            g_extraIni = "skip_pose_optimize=1.0\n";  // the matcher corrects every processed frame
            SetUp();
            g_extraIni.clear();
            testkit::SparseNoise noise;
            noise.seed = seed;
            testkit::SparseRun const run = testkit::makeSparseRun(log, noise);
            ASSERT_GT(run.run.size(), 2u);
            testkit::ReferenceMap const& map = testkit::protocolReferenceMap(run);  // the same for every seed
            sendMap(map.grid, map.points);
            testkit::Pose2 const start = run.odom.front();
            relocate("carmen", Pose(start.x, start.y, start.theta), -1, -1, -1);

            testkit::RunErrors one, oneIcp;
            testkit::IcpTracker tracker(map.points);
            testkit::Pose2 lastLoc = start, odomAtLoc = start;
            // The robot stands at the first run scan for three frames while it is relocated there, then
            // drives the run.
            std::vector<std::size_t> frames{0, 0, 0};
            for (std::size_t k = 0; k < run.run.size(); ++k) frames.push_back(k);
            uint64_t stamp = 2000000;
            for (std::size_t f = 0; f < frames.size(); ++f) {
                std::size_t const k = frames[f];
                auto const& scan = log.scans[run.run[k]];
                testkit::Pose2 const& odom = run.odom[k];
                stamp = f < 3 ? stamp + 100
                              : 2000300 + static_cast<uint64_t>(std::llround((run.stamp[k] - run.stamp[0]) * 1000.0)) +
                                    100 * (k == 0);
                g_clock = stamp + 5;
                std::size_t const before = loctest::states().size();
                // The odometry carries the speeds a robot's odometry reports (the log has none): the mean
                // speeds since the previous run scan. Without them every step of a second or more would
                // look like an odometry hop to the laser odometry.
                algo::RobotSpeed speed;
                if (f > 3 && k > 0 && run.stamp[k] > run.stamp[k - 1]) {
                    double const dt = run.stamp[k] - run.stamp[k - 1];
                    testkit::Pose2 const d = testkit::between(run.odom[k - 1], odom);
                    speed = algo::RobotSpeed(d.x / dt, d.y / dt, d.theta / dt);
                }
                call("odometry", algo::RobotState(Pose(odom.x, odom.y, odom.theta), speed, stamp));
                auto item = std::make_shared<algo::LaserItem>();
                item->location = 1;
                item->timestamp = stamp;
                item->scan = testkit::toPoints<algo::point<double>>(scan.points);
                item->intensity.assign(item->scan.size(), 100.0);
                call("laser", item);
                g_module->laserWorker()->tick();
                // The worker's 25 ms timer retries a cycle that returned early (the 22nd cycle ends the
                // start-up reading of the history record and does nothing else); after a completed cycle
                // this tick falls inside the cycle spacing and does nothing.
                g_clock += 25;
                g_module->laserWorker()->tick();
                auto const states = loctest::states();
                testkit::Pose2 reported = testkit::reportedBetween(lastLoc, odomAtLoc, odom);
                if (states.size() > before && states.back().timestamp == stamp) {
                    reported = testkit::Pose2{states.back().x, states.back().y, states.back().theta};
                    lastLoc = reported;
                    odomAtLoc = odom;
                }
                if (f < 3) continue;
                one.add(reported, scan.pose);
                bus.add(reported, scan.pose);
                testkit::Pose2 const tracked = tracker.step(odom, scan.points, start);
                oneIcp.add(tracked, scan.pose);
                icp.add(tracked, scan.pose);
                // The floor does not depend on the odometry: taken from the first run.
                if (seed == 21u) floor.add(tracker.refine(scan.pose, scan.points), scan.pose);
            }
            std::size_t const overHere =
                std::count_if(one.position.begin(), one.position.end(), [](double e) { return e > 0.30; });
            over += overHere;
            std::printf(
                "%s through the bus, seed %u, %zu run scans\n  module: %s, %zu frames over 30 cm\n"
                "  plain ICP: %s\n",
                log.name.c_str(), seed, one.position.size(), one.text().c_str(), overHere, oneIcp.text().c_str());
            ASSERT_FALSE(loctest::taskResults().empty());
            EXPECT_EQ(loctest::taskResults().front(), std::make_tuple(1, 0, std::string("carmen")));
            // Never lost for good: the last ten frames are back on track.
            ASSERT_GE(one.position.size(), 10u);
            auto const tail = testkit::errorFigures(std::vector<double>(one.position.end() - 10, one.position.end()));
            std::printf("  last ten frames: median %.1f cm, max %.1f cm\n", tail.median * 100, tail.max * 100);
            EXPECT_LT(tail.max, 0.30) << "not recovered by the end of the run";
            EXPECT_LT(tail.median, 0.10) << "not recovered by the end of the run";
        }
        auto const pos = testkit::errorFigures(bus.position);
        auto const head = testkit::errorFigures(bus.heading);
        auto const base = testkit::errorFigures(floor.position);
        std::printf(
            "%s, the three runs together\n  module: %s, %zu frames over 30 cm\n  plain ICP: %s\n  map-match floor "
            "(each scan fitted from its corrected pose): %s\n  module over the floor: median %+.1f cm, p95 %+.1f "
            "cm\n",
            log.name.c_str(), bus.text().c_str(), over, icp.text().c_str(), floor.text().c_str(),
            (pos.median - base.median) * 100, (pos.p95 - base.p95) * 100);
        // With the module's defaults (every tracked pose polished on the map points) never 30 cm off on
        // any draw, at the figures of an open-source Monte-Carlo localizer on the same protocol: median
        // at most 3 cm, p95 at most 9 cm, heading p95 at most 1.2 degrees. Measured (the same on every
        // run: the module's particle source is seeded): max 20.4 / 13.2 / 22.4 cm on aces / freiburg /
        // intel, median 2.7 / 2.2 / 1.9 cm, p95 8.3 / 6.8 / 5.6 cm, heading p95 0.66 / 0.63 / 1.05
        // degrees; aces' p95 8.1, 8.8 and 7.7 cm on the three runs. While the polish kept its start's
        // position along a corridor without variety, aces' p95 was 9.2 cm (9.8 on the draw of seed 1)
        // and intel's max 20.2 cm. Before the polish was on by default a few frames of an aces run
        // reached 30 cm and more (up to 98 cm on one draw).
        EXPECT_EQ(over, 0u);
        EXPECT_LT(pos.max, 0.30);
        EXPECT_LE(pos.median, 0.03);
        EXPECT_LE(pos.p95, 0.09);
        EXPECT_LE(head.p95, 1.2 * M_PI / 180.0);
        // Against the log's own floor: what the map does to each scan fitted from its corrected pose.
        // The median is within 1 cm of it and the p95 within 3 cm on every log (measured: +0.5, 0 and
        // +0.2 cm at the p95 on aces, freiburg and intel).
        EXPECT_LE(pos.median, base.median + 0.01) << "floor median " << base.median;
        EXPECT_LE(pos.p95, base.p95 + 0.03) << "floor p95 " << base.p95;
    }
}

INSTANTIATE_TEST_SUITE_P(Lidars, LocalizationEndToEnd, ::testing::Values(false, true),
                         [](::testing::TestParamInfo<bool> const& info) { return info.param ? "Two" : "One"; });

}  // namespace
