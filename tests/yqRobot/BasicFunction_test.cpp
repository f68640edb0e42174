// The resident module in-process: the download folder rules, its bus names, "loaded", and its robot
// cycle running on its own thread (watchdog reports reach the bus).

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <thread>

#include "kit/test_paths.h"
#include "robot_test_support.h"
#include "yqCommon/ConfigReader.h"
#include "yqFramework/ModuleFactories.h"
#include "yqFramework/ModuleLoader.h"
#include "yqRobot/BasicFunction.h"
#include "yqRobot/VersionReport.h"
#include "yqRobot/tools/FatalLock.h"

namespace {

using application::BasicFunction;

// A row of the table below; accepted false means that downloadFolderFor() must answer an empty
// string.
struct FolderCase {
    char const* label;
    char const* uuid;
    bool accepted;
};

// The id becomes the last part of a path that is later emptied, so an id that could lead elsewhere
// has to be refused. Only "." and ".." as whole names are special: "..a" is an ordinary folder
// name and passes, while "../x" fails.
TEST(DownloadFolder, OnlyAPlainRobotIdNamesAFolder) {
    std::vector<FolderCase> const cases = {{"plain id", "robot-1", true},
                                           {"empty", "", false},
                                           {"current folder", ".", false},
                                           {"parent folder", "..", false},
                                           {"parent then name", "../x", false},
                                           {"slash", "a/b", false},
                                           {"backslash", "a\\b", false},
                                           {"line break", "a\nb", false},
                                           {"leading dots then a name", "..a", true},
                                           {"non-ASCII letters", "机器人", true}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        QString const folder = BasicFunction::downloadFolderFor(QStringLiteral("/home/u"), c.uuid);
        EXPECT_EQ(!folder.isEmpty(), c.accepted);
        if (c.accepted) {
            // The id is decoded as UTF-8, so the row with non-ASCII letters must come out as the
            // same letters in the path.
            EXPECT_EQ(folder, QStringLiteral("/home/u/.yq_update/map/") + QString::fromUtf8(c.uuid));
        }
    }
}

// Two places for a link are tried: inside the folder being emptied, and as the folder itself. In
// both, the file under "precious" shows whether the removal went through the link.
TEST(DownloadFolder, ResetEmptiesTheFolderAndNeverFollowsALink) {
    testkit::TempDir dir;
    testkit::writeFile(dir.file("map/r1/old.pgm"), "x");
    testkit::writeFile(dir.file("map/r1/sub/old.yaml"), "x");
    testkit::writeFile(dir.file("precious/keep.txt"), "keep");
    QFile::link(QString::fromStdString(dir.file("precious")), QString::fromStdString(dir.file("map/r1/link")));
    ASSERT_TRUE(BasicFunction::resetDownloadFolder(QString::fromStdString(dir.file("map/r1"))));
    EXPECT_TRUE(QDir(QString::fromStdString(dir.file("map/r1"))).isEmpty());
    EXPECT_EQ(testkit::readFile(dir.file("precious/keep.txt")), "keep");

    // Here the download folder's own path is the link. The reset must still succeed, and must
    // replace or remove the link instead of emptying what it points to.
    QFile::link(QString::fromStdString(dir.file("precious")), QString::fromStdString(dir.file("map/r2")));
    ASSERT_TRUE(BasicFunction::resetDownloadFolder(QString::fromStdString(dir.file("map/r2"))));
    EXPECT_FALSE(QFileInfo(QString::fromStdString(dir.file("map/r2"))).isSymLink());
    EXPECT_EQ(testkit::readFile(dir.file("precious/keep.txt")), "keep") << "the link's target is untouched";
}

// Fields are separated by '-'. "A-B-C-L-V" counts because its fourth field is exactly L; the match
// is case-sensitive, and a type with fewer than four fields can only match through its first.
TEST(DangerType, FirstFieldMkOrFourthFieldL) {
    struct Case {
        char const* label;
        char const* type;
        bool danger;
    };
    for (Case c : {Case{"first field MK", "MK-1", true}, Case{"fourth field L", "A-B-C-L-V", true},
                   Case{"fourth field lower-case l", "A-B-C-l", false}, Case{"MK alone", "MK", true},
                   Case{"empty", "", false}, Case{"two fields", "A-B", false}, Case{"first field FL", "FL-1", false}}) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(BasicFunction::isDangerType(c.type), c.danger);
    }
}

// Runs the module in the test process with HOME pointing to a temporary folder and a recorder on
// the bus. SetUp loads the module but doesn't initialize it, so a test that needs initialize()
// first stores its configuration and then calls it.
class Resident : public ::testing::Test {
protected:
    void SetUp() override {
        // Saved before any assertion can fail, because gtest runs TearDown even after a failed
        // SetUp and would otherwise restore an empty HOME.
        old_home = qgetenv("HOME");
        qputenv("HOME", QByteArray::fromStdString(home.path()));
        recorder = robottest::loadRecorder();
        ASSERT_NE(recorder, nullptr);
        recorder->serves_getters = false;
        // Registered under the same name that the next line loads.
        framework::ResidentModuleFactory::instance().registerClass("BasicFunction", &BasicFunction::create_resident);
        ASSERT_EQ(framework::ModuleLoader::load(QStringLiteral("BasicFunction"), QString()), 0);
    }
    // The modules go first, while HOME and the configuration they use are still in place. The
    // lock, the environment and the two configuration entries are shared by the whole process, so
    // whatever stayed behind would reach the next test.
    void TearDown() override {
        robottest::unloadEverything();
        kFatalLock.store(0);
        qputenv("HOME", old_home);
        common::ConfigReader::instance().removeConfigByCode(QStringLiteral("Base"));
        common::ConfigReader::instance().removeConfigByCode(QStringLiteral("Ability"));
    }
    template <typename... A>
    void call(std::string const& name, A&&... args) {
        // Forwarding keeps named variables as references, which is how the get:: calls write their
        // answers into the caller's variables.
        framework::ModuleImpl::call(YQ_SENDER, name, std::forward<A>(args)...);
    }
    // Polls for at most 1000 * 10 ms, about ten seconds, and returns as soon as the event is
    // there. The whole text must match, so "exception 0,1" is not satisfied by "exception 0,10".
    // Use it for events that the cycle thread sends in its own time.
    bool eventually(std::string const& event) {
        for (int i = 0; i < 1000; ++i) {
            for (auto const& e : recorder->peek()) {
                if (e == event) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // gtest builds a new fixture for each test and destroys it after TearDown, so every test has
    // its own home folder, and that folder outlives the unloading of the modules.
    testkit::TempDir home;
    QByteArray old_home;
    // Not owned by the fixture, which never deletes it.
    robottest::Recorder* recorder = nullptr;
};

// Two stages are checked: initialize() empties the folder of this robot's id only and logs the
// type, then "loaded" publishes the id and the shape. MK-X has MK as its first field, hence
// "danger type: 1" in the log.
TEST_F(Resident, InitializePreparesTheDownloadFolderAndLoadedPublishesIdentity) {
    stRobotConfig config;
    config.uuid = "r-9";
    config.robot_type = "MK-X";
    config.log_config_path = "/cfg/log";
    config.shape.front = 0.7;
    config.material_status = 0;
    common::ConfigReader::instance().setConfigByCode(QStringLiteral("Base"), config);
    AbilityParams ability;
    ability.open_usb_watch_dog = false;
    common::ConfigReader::instance().setConfigByCode(QStringLiteral("Ability"), ability);
    // Both files must exist before initialize(): the first has to vanish, and the second, under
    // another robot's id, has to stay.
    testkit::writeFile(home.file(".yq_update/map/r-9/stale.pgm"), "x");
    testkit::writeFile(home.file(".yq_update/map/other/keep.pgm"), "x");

    ASSERT_EQ(framework::ModuleLoader::initialize(QStringLiteral("BasicFunction")), 0);
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(home.file(".yq_update/map/r-9"))));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(home.file(".yq_update/map/r-9/stale.pgm"))));
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(home.file(".yq_update/map/other/keep.pgm"))));
    EXPECT_EQ(recorder->with("log_params_path"), (std::vector<std::string>{"log_params_path /cfg/log"}));
    EXPECT_EQ(recorder->with("log Platform 1 robottype: MK-X, danger type: 1").size(), 1u);

    call("loaded", 1);
    EXPECT_EQ(recorder->with("uuid "), (std::vector<std::string>{"uuid r-9"}));
    EXPECT_EQ(recorder->with("set::shape"), (std::vector<std::string>{"set::shape 0.7,0,0,0"}));
    std::string id;
    // The id is asked for over the bus, so this covers the way back as well as the sending.
    call("get::uuid", id);
    EXPECT_EQ(id, "r-9") << "the collector stored the id it was sent";
}

// With ".." the download folder would resolve to .yq_update itself, and emptying it would delete
// both keep files. The id has to be refused before anything is removed, with one log entry as the
// only trace.
TEST_F(Resident, BadRobotIdRemovesNothing) {
    stRobotConfig config;
    config.uuid = "..";
    common::ConfigReader::instance().setConfigByCode(QStringLiteral("Base"), config);
    AbilityParams ability;
    ability.open_usb_watch_dog = false;
    common::ConfigReader::instance().setConfigByCode(QStringLiteral("Ability"), ability);
    testkit::writeFile(home.file(".yq_update/map/keep.pgm"), "x");
    testkit::writeFile(home.file(".yq_update/keep.txt"), "x");
    framework::ModuleLoader::initialize(QStringLiteral("BasicFunction"));
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(home.file(".yq_update/map/keep.pgm"))));
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(home.file(".yq_update/keep.txt"))));
    EXPECT_EQ(recorder->with("log Platform 3 robot id \"..\" cannot name a map download folder").size(), 1u);
}

TEST_F(Resident, BusNamesReachTheCollectorAndSpeedControl) {
    int module = 7, code = 2;
    call("exception", module, code);
    std::map<int, int> table;
    call("get::exception_map", table);
    // operator[] adds a missing key with the value 0, so an exception that was never stored fails
    // here as 0 against 2.
    EXPECT_EQ(table[7], 2);
    std::string key = "k", value = "v";
    call("set::data_pool", key, value);
    std::string out;
    bool found = false;
    call("get::data_pool", key, out, found);
    EXPECT_TRUE(found);
    EXPECT_EQ(out, "v");
    // The answers above are read straight after their calls, but the speed command is waited for,
    // as it need not be out when call() returns.
    algo::RobotSpeed speed(0.1, 0, 0);
    call("expected_speed", speed);
    EXPECT_TRUE(eventually("control_speed 0.1,0,0"));
}

TEST_F(Resident, ExceptionAllIsSentWithTheTableUnlocked) {
    // A receiver of "exception_all" reads the table back on the same thread; with the table's lock
    // still held this would wait for ever.
    std::map<int, int> seen;
    // The callback holds a reference to the local table, so it is taken off again at the end of
    // the test; a later "exception_all", for example during unloading, would otherwise write to a
    // dead variable.
    recorder->on_all = [&seen](int, int) { framework::ModuleImpl::call(YQ_SENDER, "get::exception_map", seen); };
    int module = 1, code = 1;
    call("exception", module, code);
    EXPECT_EQ(seen[1], 1);
    recorder->on_all = nullptr;
}

// One call has two effects: the first argument is stored in the data pool under "bralon_version",
// and a notice goes out as JSON. The notice is compared as exact text, so its alphabetical key
// order and the empty strings for versions not yet known are part of the check.
TEST_F(Resident, VersionReportStoresTheVersionAndSendsTheNotice) {
    application::sendVersion("v-test", "abc");
    std::string key = "bralon_version", value;
    bool found = false;
    call("get::data_pool", key, value, found);
    EXPECT_TRUE(found);
    EXPECT_EQ(value, "v-test");
    EXPECT_EQ(recorder->with("send_notice"),
              (std::vector<std::string>{"send_notice version_info {\"backend_version\":\"\",\"battery_version\":\"\","
                                        "\"bralon_version\":\"v-test\",\"brd_version\":\"\",\"config_user_version\":"
                                        "\"abc\",\"web_version\":\"\"}"}));
}

// Nothing feeds "loc_state" after it is registered, so the cycle must report it as stopped by
// itself. The steps depend on each other: exception 0 has to be seen as 1 before the stream is
// removed, or its return to 0 would show nothing.
TEST_F(Resident, RobotCycleReportsAStoppedStreamAndTheJumpTask) {
    std::string name = "loc_state";
    int watch = 50;
    call("add_to_watcher", name, watch);
    EXPECT_TRUE(eventually("exception 311,1")) << "the cycle runs on its own thread";
    EXPECT_TRUE(eventually("exception 0,1"));
    call("remove_from_watcher", name);
    EXPECT_TRUE(eventually("exception 0,0"));
    bool jump = true;
    call("jump_task", jump);
    EXPECT_TRUE(eventually("exception 300,1"));
}

TEST_F(Resident, LoadedQueuesTheStartupMapLoadOfTheConfiguredMap) {
    // The loader is addressed by name only, so the object itself is taken from the module table.
    // The cast gives null if the entry is of another class, which the assertion below catches.
    auto* module = dynamic_cast<BasicFunction*>(
        framework::ModuleImpl::s_modules.value(QStringLiteral("BasicFunction")).get());
    ASSERT_NE(module, nullptr);
    stRobotConfig config;
    // Only the last part of the path, "floor1", appears as the map name in the log text expected
    // below.
    config.map_path = "maps/site/floor1";
    common::ConfigReader::instance().setConfigByCode(QStringLiteral("Base"), config);
    AbilityParams ability;
    ability.open_usb_watch_dog = false;
    common::ConfigReader::instance().setConfigByCode(QStringLiteral("Ability"), ability);
    module->initialize();
    // The cycle thread takes the request at once: it either notes it (without map switching) or tries
    // the missing map and records exception 610.
    call("loaded", 1);
    bool reached = false;
    for (int i = 0; i < 1000 && !reached; ++i) {
        // Either outcome proves that the request reached the cycle thread, so the test holds with
        // and without map switching.
        reached = !recorder->with("exception_all 610,1").empty() ||
                  !recorder->with("log Platform 2 map change request 124 for map \"floor1\"").empty();
        if (!reached) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(reached);
}

}  // namespace

namespace {

// The vision-map updater is ready as soon as initialize() returns, long before the first server check.
TEST_F(Resident, InitializeSetsUpTheVisionMapUpdate) {
    auto* module =
        dynamic_cast<BasicFunction*>(framework::ModuleImpl::s_modules.value(QStringLiteral("BasicFunction")).get());
    ASSERT_NE(module, nullptr);
    // The vision maps lie in a "vismap" folder beside the configured map: for maps/site/floor1
    // they are the subfolders of maps/site/vismap, so floor2 is found although it isn't the
    // configured map.
    testkit::writeFile(home.file("maps/site/vismap/floor1/vis.txt"), "x");
    testkit::writeFile(home.file("maps/site/vismap/floor2/vis.txt"), "x");
    AbilityParams ability;
    ability.open_usb_watch_dog = false;
    common::ConfigReader::instance().setConfigByCode(QStringLiteral("Ability"), ability);
    struct Case {
        char const* label;
        char const* robot_type;
        std::vector<std::string> maps;
    };
    // The fifth field decides: "V1" makes a vision robot, "L" in that place doesn't, and "MK-X"
    // has no fifth field. The vision robot comes first on purpose: the same module is initialized
    // again for each row, so the empty lists also show that the earlier maps are dropped.
    for (Case const& c : {Case{"vision robot", "A-B-C-D-V1", {"floor1", "floor2"}},
                          Case{"no vision field", "A-B-C-D-L", {}}, Case{"short type", "MK-X", {}}}) {
        SCOPED_TRACE(c.label);
        stRobotConfig config;
        config.uuid = "r-7";
        config.robot_type = c.robot_type;
        config.map_path = home.file("maps/site/floor1");
        common::ConfigReader::instance().setConfigByCode(QStringLiteral("Base"), config);
        ASSERT_EQ(module->initialize(), 0);
        std::vector<std::string> names;
        // Only the names are compared, and their order counts: floor1 before floor2.
        for (auto const& entry : module->maps().visionMaps()) names.push_back(entry.first);
        EXPECT_EQ(names, c.maps);
    }
}

}  // namespace
