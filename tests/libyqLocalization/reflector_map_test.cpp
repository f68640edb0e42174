// Reflector map generation on the real bus: task 1600 reaches the module, the worker's cycles cluster
// the plate centres a scripted adapter reports, and the 50th cycle writes the plates into the map's
// feature file in a temporary folder and answers "task_result". The plate centres of the synthetic
// world are also extracted by the real adapter from a ray-cast scan.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "algo/foundation/map_reader_mapper.h"
#include "fake_algorithm.h"
#include "kit/sim_lidar.h"
#include "kit/sim_world.h"
#include "kit/test_paths.h"
#include "libyqLocalization/CInstancAlgoLocalization.h"
#include "libyqLocalization/ImpYqLocalization.h"
#include "loc_recorder.h"
#include "yqCommon/ConfigReader.h"
#include "yqFramework/ModuleFactories.h"
#include "yqFramework/ModuleLoader.h"

namespace reflector_map_test {

namespace {

using Pose = algo::orientedpoint<double, double>;
using Point = algo::point<double>;
using Plates = LocAlgorithm::Plates;
using Results = std::vector<std::tuple<int, int, std::string>>;
using json = nlohmann::json;

// Non-owning pointers into the module that is loaded now. createModule sets both, start() needs
// them right after initialize, and TearDown clears g_algo because the object behind it belongs to
// the module. They are file-level because the lambdas and createModule have no access to the
// fixture.
ImpYqLocalization* g_module = nullptr;
loctest::FakeAlgorithm* g_algo = nullptr;
std::string g_mapPath;

framework::ModuleImpl* createModule(QString const& name) {
    LocWorkerSources sources;
    // Time comes from the test clock, which start() sets to a fixed value, so nothing here depends
    // on the wall clock.
    sources.nowMs = [] { return loctest::TestWorker::clock().load(); };
    // With the timer off, cycles come from cycle() calling tick(), so a test can count them
    // exactly.
    sources.cycleTimer = false;
    // The path is read at each call, not copied at creation, so a test can still change g_mapPath
    // after start().
    sources.mapPath = [] { return g_mapPath; };
    sources.makeAlgorithm = [](common::CommonCbFunctions const&) -> std::unique_ptr<LocAlgorithm> {
        auto a = std::make_unique<loctest::FakeAlgorithm>();
        // Keep the raw pointer before ownership goes to the caller; the tests set the state and
        // read the counters through it.
        g_algo = a.get();
        return a;
    };
    g_module = new ImpYqLocalization(name, sources);
    return g_module;
}

struct GenSetup {
    int minNum = 0;
    int maxNum = 0;
    Plates mapPlates;  // plate groups the map brings
};

// A test calls start() for a localized robot, script() for what the scans show, generate() for the
// task, and then steps() to run the worker up to the 50th recording step, where the answer is due.
class ReflectorMap : public ::testing::Test {
protected:
    // Not SetUp(), because the limits and map plates differ per test and the configuration must be
    // in place before the module loads.
    void start(GenSetup const& s = GenSetup()) {
        loctest::clearRecorded();
        // The static initializer registers the class once per process, though start() runs many
        // times.
        static bool const registered = [] {
            framework::MemModuleFactory::instance().registerClass("LocRefl", &createModule);
            return true;
        }();
        (void)registered;
        g_mapPath = dir.file("maps/site.map");
        auto& reader = common::ConfigReader::instance();
        reader.clearConfFiles();
        reader.removeConfigByCode("LocRefl");
        tagRobotLocalizationParams p;
        p.loc_type = {"laser"};
        p.reflector_laser_location = -1;
        p.reflector_loc_params.min_num = s.minNum;
        p.reflector_loc_params.max_num = s.maxNum;
        // The laser sits 0.5 m ahead of the vehicle centre. With the robot at (1, 2) facing +y
        // this puts the laser at (1, 2.5), the group origin GenerationTable expects.
        p.laser_install_pose = Pose(0.5, 0.0, 0.0);
        reader.setConfigByCode("LocRefl", p);
        loctest::TestWorker::clock() = 7000000;
        ASSERT_EQ(framework::ModuleLoader::load("LocRefl", QString()), 0);
        ASSERT_EQ(framework::ModuleLoader::initialize("LocRefl"), 0);
        loaded = true;
        // The worker belongs to the module, so this pointer is good only until TearDown and is
        // fetched anew at each start.
        worker = g_module->laserWorker();
        ASSERT_NE(worker, nullptr);
        ASSERT_NE(g_algo, nullptr);
        algo::MapperMap m;
        for (int i = 0; i < 10; ++i) m.points.emplace_back(i * 1.0, 0.0);
        std::vector<VosVariant> map{VosVariant(m)};
        if (!s.mapPlates.empty()) map.emplace_back(s.mapPlates);
        call("map_info", map, false);
        // Localized at (1, 2) facing +y.
        g_algo->state.x = 1.0;
        g_algo->state.y = 2.0;
        g_algo->state.theta = M_PI / 2;
        g_algo->globLocDone = true;
        // The fake's state must be set before this task, since the next cycle already has to
        // answer it with success.
        relocate();
        cycle();
        ASSERT_EQ(loctest::taskResults(), (Results{{1, 0, "reloc"}}));
        // Drop the relocation's own answer so that the tests compare task 1600's results alone.
        loctest::clearRecorded();
    }

    // GenerationTable also calls this by hand after each case; the loaded flag keeps a module from
    // being unloaded twice.
    void TearDown() override {
        if (loaded) {
            framework::ModuleLoader::uninitialize("LocRefl");
            framework::ModuleLoader::unload("LocRefl");
        }
        common::ConfigReader::instance().removeConfigByCode("LocRefl");
        g_algo = nullptr;
    }

    template <class... A>
    static void call(std::string const& name, A&&... args) {
        framework::ModuleImpl::call(YQ_SENDER, name, std::forward<A>(args)...);
    }

    static void relocate() { call("task", loctest::relocationTask("reloc")); }

    static void generate(std::string const& id) { call("task", loctest::plateTask(id)); }

    void cycle() {
        // The frame has to be fed before the tick, as a cycle without a new frame records nothing.
        loctest::feedOneCycle();
        worker->tick();
    }

    // Cycles until the worker has run `n` more recording steps (a cycle without a new frame runs none).
    void steps(std::size_t n) {
        std::size_t const target = g_algo->centreCalls + n;
        // The bound ends the loop if the worker stops recording: for n = 1 at most 6 cycles are
        // tried, and then the check below fails instead of the test hanging.
        for (std::size_t i = 0; i < 3 * n + 3 && g_algo->centreCalls < target; ++i) cycle();
        ASSERT_EQ(g_algo->centreCalls, target);
    }

    // `count` cycles whose scans each show `centres` (vehicle frame); the rest of 50 show nothing.
    void script(std::vector<std::pair<std::vector<Point>, int>> const& parts) {
        for (auto const& part : parts) {
            for (int i = 0; i < part.second; ++i) g_algo->centreScript.push_back(part.first);
        }
    }

    std::string featureFile() const { return g_mapPath + ".feature.json"; }

    // Exceptions are off, so a missing or broken file gives a discarded value that the caller can
    // test for.
    json readFeature() const { return json::parse(testkit::readFile(featureFile()), nullptr, false); }

    testkit::TempDir dir;
    QLocalizationThread* worker = nullptr;
    bool loaded = false;
};

// Vehicle-frame point seen from the robot at (1, 2, pi/2): map = (1 - y, 2 + x).
Point toMap(Point p) { return Point(1.0 - p.y, 2.0 + p.x); }

TEST_F(ReflectorMap, GenerationTable) {
    struct Case {
        std::string label;
        GenSetup setup;
        std::vector<std::pair<std::vector<Point>, int>> script;
        int result;
        std::vector<Point> plates;  // vehicle frame, in file order
    };
    // In the nearest-anchor case 0.16 is too far from 0 and opens a second cluster, which 0.09
    // joins (0.07 against 0.09 away). The 49 detections at 0.075 go to the first, whose mean is 49
    // * 0.075 / 50 = 0.0735. The second holds two detections, far below the 41 a plate needs, and
    // is left out of the file.
    std::vector<Case> const cases = {
        {"0.099 m from the anchor joins it", {}, {{{{0, 1}, {0.099, 1}}, 50}}, 0, {{0.0495, 1}}},
        {"0.1 m from the anchor starts a new cluster", {}, {{{{0, 1}, {0.1, 1}}, 50}}, 0, {{0, 1}, {0.1, 1}}},
        {"nearest anchor wins over a nearer later point",
         {},
         // anchors at 0 and 0.16, then 0.09 joins the second; 0.075 is nearer to that member than to
         // the first anchor, yet joins the first (anchor 0.075 away against 0.085)
         {{{{0, 1}, {0.16, 1}, {0.09, 1}}, 1}, {{{0.075, 1}}, 49}},
         0,
         {{0.0735, 1}}},
        {"40 detections are no plate", {}, {{{{2, 0}}, 40}}, 999, {}},
        {"41 detections are a plate", {}, {{{{2, 0}}, 41}}, 0, {{2, 0}}},
        {"too few clusters fail", {3, 0, {}}, {{{{2, 0}, {0, 2}}, 50}}, 999, {}},
        {"small clusters count towards min_num", {2, 0, {}}, {{{{0, 3}}, 1}, {{{2, 0}}, 49}}, 0, {{2, 0}}},
        {"max_num 2 keeps the nearest two", {0, 2, {}}, {{{{3, 0}, {1, 0}, {2, 0}}, 50}}, 0, {{1, 0}, {2, 0}}},
        {"max_num 0 keeps buffer order", {0, 0, {}}, {{{{3, 0}, {1, 0}, {2, 0}}, 50}}, 0, {{3, 0}, {1, 0}, {2, 0}}},
    };
    // Each case loads a fresh module, but all share one temporary folder, hence the clean-up at
    // the end of the loop.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        start(c.setup);
        script(c.script);
        generate("g1");
        ASSERT_TRUE(worker->generatingReflector());
        // Stop one step short to show that the answer comes with the 50th step and not before,
        // even when the script ran out earlier.
        steps(49);
        EXPECT_TRUE(loctest::taskResults().empty());
        steps(1);
        EXPECT_EQ(loctest::taskResults(), (Results{{1600, c.result, "g1"}}));
        EXPECT_FALSE(worker->generatingReflector());
        json const j = readFeature();
        if (c.result != 0) {
            EXPECT_TRUE(j.is_discarded()) << "nothing is written on failure";
        } else {
            ASSERT_TRUE(j.is_object());
            json const& groups = j["ReflectorPlate"];
            ASSERT_EQ(groups.size(), 1u);
            json const& g = groups[0];
            EXPECT_NEAR(g["origin"]["x"].get<double>(), 1.0, 1e-9);
            EXPECT_NEAR(g["origin"]["y"].get<double>(), 2.5, 1e-9);
            // The file holds degrees, while the pose given to the fake is in radians.
            EXPECT_NEAR(g["origin"]["theta"].get<double>(), 90.0, 1e-6);
            ASSERT_EQ(g["points"].size(), c.plates.size());
            for (std::size_t i = 0; i < c.plates.size(); ++i) {
                Point const m = toMap(c.plates[i]);
                // 1 mm is tight enough to tell means apart: leaving the anchor at 0 out of the
                // 0.0735 case would give 0.075, which is 1.5 mm off.
                EXPECT_NEAR(g["points"][i]["x"].get<double>(), m.x, 1e-3);
                EXPECT_NEAR(g["points"][i]["y"].get<double>(), m.y, 1e-3);
            }
            EXPECT_EQ(g_algo->reflectorPlates, 1) << "the new groups go to the localizer at once";
        }
        TearDown();
        // TearDown runs once more when the test ends and would otherwise unload the last module
        // again.
        loaded = false;
        // A file left behind would make a later failing case look as if it had written something,
        // and its groups would add to those of a later successful one.
        std::remove(featureFile().c_str());
    }
}

TEST_F(ReflectorMap, EveryClusterIsLoggedWithItsDetectionsAsOneText) {
    start({});
    script({{{{2, 0}}, 41}});
    generate("g7");
    steps(50);
    EXPECT_EQ(loctest::taskResults(), (Results{{1600, 0, "g7"}}));
    std::string const prefix = "buffer points size: 41, datas: ";
    std::string line;
    for (std::string const& t : loctest::logTexts("LOC")) {
        // The prefix carries the cluster size, so a match also proves that all 41 detections were
        // counted.
        if (t.rfind(prefix, 0) == 0) line = t;
    }
    ASSERT_FALSE(line.empty());
    std::string const data = line.substr(prefix.size());
    // x and y of each of the 41 detections, single blanks, no separator after the last value.
    std::istringstream numbers(data);
    int count = 0;
    // Reading stops at the first text that is no number, so a stray separator would also show up
    // as a count below 82 (41 pairs of x and y).
    for (double v = 0.0; numbers >> v;) ++count;
    EXPECT_EQ(count, 82) << data;
    EXPECT_EQ(data.find(';'), std::string::npos) << data;
    EXPECT_NE(data.back(), ' ');
    EXPECT_EQ(data.find("  "), std::string::npos);
}

TEST_F(ReflectorMap, OlderFormIsKeptAndOtherMembersStay) {
    ASSERT_TRUE(testkit::writeFile(dir.file("maps/site.map.feature.json"),
                                   R"({"QrInfo":{"7":[1,2,3]},"ReflectorPlate":[[{"x":5.0,"y":6.0}]]})"));
    // The same plate as in the file, handed over with the map as an existing group without an
    // origin of its own.
    Plates existing{{Pose(), {Point(5, 6)}}};
    start({0, 0, existing});
    script({{{{2, 0}}, 50}});
    generate("g2");
    steps(50);
    EXPECT_EQ(loctest::taskResults(), (Results{{1600, 0, "g2"}}));
    json const j = readFeature();
    ASSERT_TRUE(j.is_object());
    EXPECT_EQ(j["QrInfo"], json::parse(R"({"7":[1,2,3]})"));
    json const& groups = j["ReflectorPlate"];
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_TRUE(groups[0].is_array());
    ASSERT_TRUE(groups[1].is_array()) << "the new group loses its origin in the older form";
    // Without an origin the points stand in map coordinates: (2, 0) in the vehicle frame becomes
    // (1 - 0, 2 + 2) = (1, 4).
    EXPECT_NEAR(groups[1][0]["x"].get<double>(), 1.0, 1e-9);
    EXPECT_NEAR(groups[1][0]["y"].get<double>(), 4.0, 1e-9);
}

TEST_F(ReflectorMap, InvalidFeatureFileAnswers999AndStaysAsItWas) {
    std::string const garbage = "{\"ReflectorPlate\": [oops";
    ASSERT_TRUE(testkit::writeFile(dir.file("maps/site.map.feature.json"), garbage));
    start();
    script({{{{2, 0}}, 50}});
    generate("g3");
    steps(50);
    EXPECT_EQ(loctest::taskResults(), (Results{{1600, 999, "g3"}}));
    EXPECT_EQ(testkit::readFile(featureFile()), garbage);
    // When the file cannot be updated, the localizer does not get the new plates either, so the
    // two stay in step.
    EXPECT_EQ(g_algo->reflectorPlates, 0);
}

TEST_F(ReflectorMap, EmptyMapPathIsRefused) {
    start();
    // Cleared only after start(), so that loading and relocating still run with a normal path.
    g_mapPath.clear();
    script({{{{2, 0}}, 50}});
    generate("g4");
    steps(50);
    EXPECT_EQ(loctest::taskResults(), (Results{{1600, 999, "g4"}}));
    // An empty path plus the suffix would be this bare name in the working directory.
    EXPECT_TRUE(testkit::readFile(".feature.json").empty());
}

TEST_F(ReflectorMap, SecondTaskDuringCollectionIsDropped) {
    start();
    script({{{{2, 0}}, 50}});
    generate("first");
    steps(10);
    generate("second");
    steps(40);
    EXPECT_EQ(loctest::taskResults(), (Results{{1600, 0, "first"}}));
    // 60 further cycles are more than a whole collection of 50, so a second task that had merely
    // been queued would have answered by now. cycle() is used because steps() would wait for
    // recording that no longer happens.
    for (int i = 0; i < 60; ++i) cycle();
    EXPECT_EQ(loctest::taskResults().size(), 1u);
}

TEST_F(ReflectorMap, EndingUnlocalizedAnswers999AndWritesNothing) {
    start();
    script({{{{2, 0}}, 50}});
    generate("g5");
    steps(20);
    // A map switch ends localizing; a new relocation that never localizes keeps the cycles running.
    g_algo->globLocDone = false;
    algo::MapperMap m;
    for (int i = 0; i < 10; ++i) m.points.emplace_back(i * 1.0, 0.0);
    call("map_info", std::vector<VosVariant>{VosVariant(m)}, false);
    relocate();
    // 20 + 30 makes the full 50: recording goes on while unlocalized, and the pose is missed only
    // at the end.
    steps(30);
    EXPECT_EQ(loctest::taskResults(), (Results{{1600, 999, "g5"}}));
    EXPECT_TRUE(testkit::readFile(featureFile()).empty());
}

// The real adapter finds the synthetic world's plates in one ray-cast scan, in the vehicle frame.
TEST(ReflectorCentres, RealAdapterFindsTheSyntheticPlates) {
    testkit::World const world = testkit::World::testSite();
    testkit::LidarConfig lc;
    lc.range_sigma = 0.002;  // a reflector lidar measures the plate surface to a few millimetres
    testkit::SimLidar lidar(world, lc);
    testkit::Pose2 const robot{1.2, 2.8, 2.9};
    auto item = std::make_shared<algo::LaserItem>(testkit::toLaserItem<algo::LaserItem>(lidar.scan(robot, 1000), 1));

    common::CommonCbFunctions cb;
    CInstancAlgoLocalization adapter(cb);
    tagRobotLocalizationParams p;
    p.reflector_loc_params.max_range = 3.0;
    // The beams span one gap fewer than their number, hence the - 1.
    p.reflector_loc_params.angle_step = (lc.angle_max - lc.angle_min) / (lc.beams - 1);
    adapter.ISetParams(p);

    // A scan without intensities: an error line and the output untouched.
    std::vector<Point> found{Point(99, 99)};
    // A copy, so that clearing the intensities leaves the original scan whole for the second half
    // of the test.
    auto dull = std::make_shared<algo::LaserItem>(*item);
    dull->intensity.clear();
    adapter.IUpdateReflectorLaser(dull);
    adapter.IGenerateReflectorMapPoints(found);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].x, 99);

    adapter.IUpdateReflectorLaser(item);
    // The vector still holds the marker (99, 99); the size check below shows that a good scan
    // replaces the content and does not append to it.
    adapter.IGenerateReflectorMapPoints(found);
    // Only the plate at (0, 3) is within 3 m, seen nearly face on.
    std::vector<Point> expected;
    for (auto const& c : world.reflectors()) {
        double const dx = c.x - robot.x, dy = c.y - robot.y;
        // The same 3 m limit as max_range above; the two have to change together.
        if (std::hypot(dx, dy) > 3.0) continue;
        double const co = std::cos(robot.theta), si = std::sin(robot.theta);
        // Map offset turned into the vehicle frame by the inverse rotation. The plate at (0, 3) is
        // (-1.2, 0.2) from the robot, which at heading 2.9 gives about (1.21, 0.09), almost
        // straight ahead.
        expected.emplace_back(co * dx + si * dy, -si * dx + co * dy);
    }
    // Guards the comparison: with no plate expected, the loop below would check nothing.
    ASSERT_EQ(expected.size(), 1u);
    ASSERT_EQ(found.size(), expected.size());
    for (auto const& e : expected) {
        double best = 1e9;
        for (auto const& f : found) best = std::min(best, std::hypot(f.x - e.x, f.y - e.y));
        EXPECT_LT(best, 0.02) << "plate at " << e.x << " " << e.y;
    }
}

}  // namespace

}  // namespace reflector_map_test
