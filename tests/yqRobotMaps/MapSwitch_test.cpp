// Map switching on the real bus against a recording module: switch requests, the start-up load, the
// hot update, blank maps, missing maps and refused names.

#include <gtest/gtest.h>

#include <QFile>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "algo/foundation/file_funtions.h"
#include "kit/test_paths.h"
#include "kit/test_wait.h"
#include "maps_test_support.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/stSwitchMapExtends.h"
#include "yqMap/MapManager.h"
#include "yqRobot/MapServices.h"
#include "yqRobot/MapSwitch.h"

namespace {

using application::MapServices;
using application::MapSwitch;
using application::stMapChangeTask;
using Events = std::vector<std::string>;

// Builds a binary PGM: a text header with size and maximum value, then one raw byte per pixel. The
// caller must pass width times height pixels, since nothing here checks the count.
std::string pgm(int width, int height, std::vector<unsigned char> const& pixels) {
    std::string out = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    out.append(pixels.begin(), pixels.end());
    return out;
}

// A small navigation-form map: one obstacle cell.
void writeNavMap(std::string const& base, unsigned char obstacle = 0) {
    // The yaml names x.pgm although the image is written beside it under the base name. The loads
    // in these tests succeed only because the image is found through the map's own path and not
    // through this key.
    testkit::writeFile(base + ".yaml", "image: x.pgm\nresolution: 0.05\norigin: [0, 0, 0]\n");
    // The first pixel is a parameter so that a second version of the same map can differ from the
    // first in its bytes.
    testkit::writeFile(base + ".pgm", pgm(2, 2, {obstacle, 254, 254, 254}));
}

// Gives each test its own folder tree, recorder and services. Requests go in through the services,
// are taken from the queue and applied on the test's thread, and the outcome is read from the
// recorder, the config, the site file and the exceptions list.
class Switching : public ::testing::Test {
protected:
    void SetUp() override {
        // The robot's folders under a data root of the test's own.
        ::setenv("YQ_DATA_ROOT", (home.path() + "/bralon").c_str(), 1);
        // The application data folder is kept apart from the robot's map folder, so a test can put
        // a file in one without touching the other.
        MapManager::setAppDataFolderForTest(home.file("dariz/data/"));
        recorder = mapstest::loadRecorder();
        ASSERT_NE(recorder, nullptr);
        // The path supplies the folder as well as the name: a later switch keeps the folder and
        // replaces the last part.
        config.map_path = mapDir() + "first";
        // The comment line and the uuid key are there to show that changing map_path leaves the
        // rest of the file alone.
        testkit::writeFile(siteFile(), "; hall A\n[Robot]\nuuid=r1\nmap_path=" + config.map_path + "\n");
        services = std::make_unique<MapServices>(config, current, queue, pose, [this](int code, int level) {
            exceptions.push_back(std::to_string(code) + " " + std::to_string(level));
        });
    }
    void TearDown() override {
        // The services go first, while the recorder they broadcast to is still loaded.
        services.reset();
        mapstest::unloadEverything();
        MapManager::setAppDataFolderForTest(std::string());
        ::unsetenv("YQ_DATA_ROOT");
    }
    std::string mapDir() const { return home.path() + "/bralon/map/"; }
    std::string siteFile() const { return home.path() + "/bralon/params/config_site.ini"; }
    MapSwitch& sw() { return services->mapSwitch(); }

    // Sends a request through onTask as a peer would, then takes it off the queue instead of
    // letting the cycle run it, so the test decides when it is applied. The default position shows
    // up later as initial_pose 1 2 0. If nothing was queued, the expectation fails and a default
    // request is returned.
    stMapChangeTask switchTo(std::string const& name, std::string const& id, double x = 1, double y = 2) {
        stTask task;
        task.command = 14;
        task.task_id = id;
        auto ext = std::make_shared<stSwitchMapExtends>();
        ext->map_id = name;
        ext->reloc_pose.x = x;
        ext->reloc_pose.y = y;
        task.extends = ext;
        services->onTask(task);
        stMapChangeTask request;
        EXPECT_TRUE(queue.take(request)) << "queued for " << name;
        return request;
    }

    // Declared first and so destroyed last: the folder outlives everything below that works on its
    // files. The services come last because they are built on the members above them.
    testkit::TempDir home;
    mapstest::MapRecorder* recorder = nullptr;
    stRobotConfig config;
    algo::AtomDataBufferRW<std::string> current;
    application::TaskBuff<stMapChangeTask> queue;
    algo::AtomDataBufferRW<algo::orientedpoint<double, double>> pose;
    std::vector<std::string> exceptions;
    std::unique_ptr<MapServices> services;
};

TEST_F(Switching, SwitchRequestLoadsPublishesAndCompletes) {
    writeNavMap(mapDir() + "hall");
    ASSERT_TRUE(sw().apply(switchTo("hall", "t1")));
    // The order is part of the contract: map_ready 1 opens the change before any layer goes out,
    // and map_ready 0 closes it before the task is answered. The 4 in map_info is the number of
    // layers, and 0 in task_result is success.
    EXPECT_EQ(recorder->broadcasts(), (Events{"map_ready 1", "map_info 4 hot=0", "change_map hall", "initial_pose 1 2 0",
                                              "map_ready 0", "task_result 14 0 t1", "map_id hall"}))
        << "a switch request sends no location_flag";
    EXPECT_EQ(config.map_path, mapDir() + "hall");
    EXPECT_EQ(testkit::readFile(siteFile()), "; hall A\n[Robot]\nuuid=r1\nmap_path=" + mapDir() + "hall\n")
        << "the key is edited in place, the comment kept";
    EXPECT_NE(testkit::readFile(siteFile()).find("uuid=r1"), std::string::npos) << "other keys kept";
    stRobotConfig base;
    ASSERT_EQ(common::ConfigReader::instance().getConfigByCode(QStringLiteral("Base"), base), 0);
    EXPECT_EQ(base.map_path, mapDir() + "hall") << "later readers of Base see the new path";
    EXPECT_TRUE(recorder->logged("切换地图reloc_pose:1 2 0"));
    EXPECT_TRUE(recorder->logged("Load map " + mapDir() + "hall"));
}

TEST_F(Switching, SameMapTwiceUsesTheCacheAndLeavesTheSiteFileAlone) {
    writeNavMap(mapDir() + "hall");
    ASSERT_TRUE(sw().apply(switchTo("hall", "t1")));
    recorder->take();
    // Replaces the whole file with a marker, so any write by the second switch would show.
    testkit::writeFile(siteFile(), "marker");
    QFile::remove(QString::fromStdString(mapDir() + "hall.pgm"));  // only the cache can serve it now
    ASSERT_TRUE(sw().apply(switchTo("hall", "t2")));
    EXPECT_TRUE(recorder->logged("log 2 Load Same Map."));
    EXPECT_EQ(testkit::readFile(siteFile()), "marker");
    Events const b = recorder->broadcasts();
    EXPECT_EQ(b.front(), "map_ready 1");
    EXPECT_EQ(b[1], "map_info 4 hot=0");
    // Index 5 follows map_ready 1, map_info, change_map, initial_pose and map_ready 0, so a switch
    // served from the cache sends the same sequence as one read from disk.
    EXPECT_EQ(b[5], "task_result 14 0 t2");
}

TEST_F(Switching, NameWithMapExtensionReadsTheTextFormAndAnnouncesTheBareName) {
    // The extension belongs to the base name, so the files are B.map.yaml and B.map_trust.pgm. The
    // text form itself is written by the mapper's own save below, with a single point.
    std::string const base = mapDir() + "B.map";
    testkit::writeFile(base + ".yaml", "origin: [0, 0, 0]\n");
    algo::MapperMap map;
    map.points = {algo::point<double>(0.1, 0.1)};
    ASSERT_TRUE(algo::MapSaveMapper::save(base, map));
    testkit::writeFile(base + "_trust.pgm", pgm(2, 2, {100, 100, 100, 100}));
    ASSERT_TRUE(sw().apply(switchTo("B.map", "t3")));
    EXPECT_EQ(config.map_path, mapDir() + "B.map");
    Events const b = recorder->broadcasts();
    ASSERT_GE(b.size(), 3u);
    EXPECT_EQ(b[1], "map_info 4 hot=0");
    // Only change_map carries the name without its extension; map_id and the configured path keep
    // B.map.
    EXPECT_EQ(b[2], "change_map B");
    EXPECT_EQ(b.back(), "map_id B.map");
}

TEST_F(Switching, StartupLoadWithoutNeedForAMapOnlyCompletes) {
    // Without need for a map no file is read, so map_ready 1 and map_info are missing from the
    // expected list and the map first need not exist on disk.
    config.need_map = false;
    stMapChangeTask request;
    request.kind = stMapChangeTask::kStartupLoad;
    request.map_name = "first";
    // The position is passed on unchanged and appears as it stands in initial_pose.
    request.reloc_pose = algo::orientedpoint<double, double>(-99999.0, -99999.0, 0.0);
    ASSERT_TRUE(sw().apply(request));
    EXPECT_TRUE(recorder->logged("Do not need map"));
    // A start-up load answers no task, so there is no task_result. Unlike a switch request, it
    // does send location_flag 0.
    EXPECT_EQ(recorder->broadcasts(), (Events{"change_map first", "location_flag 0", "initial_pose -99999 -99999 0",
                                              "map_ready 0", "map_id first"}));
}

TEST_F(Switching, MissingMapIsCreatedBlankWhenConfigured) {
    config.auto_switch_map = true;
    // The map fresh does not exist beforehand. With auto_switch_map set, it is created first and
    // then loaded like any other, so all four layers are published.
    ASSERT_TRUE(sw().apply(switchTo("fresh", "t4")));
    EXPECT_TRUE(recorder->logged("待切换的地图不存在,创建空白地图."));
    EXPECT_TRUE(recorder->logged("完成空白地图的创建."));
    EXPECT_TRUE(algo::existFile(mapDir() + "fresh.pgm"));
    EXPECT_EQ(recorder->broadcasts()[1], "map_info 4 hot=0");
    algo::GridMapTrust trust;
    // The trust grid is the last of the four layers, and its width of 500 cells is that of the
    // blank map just created.
    ASSERT_TRUE(recorder->lastLayers()[3].GetData(trust));
    EXPECT_EQ(trust.width, 500);
}

TEST_F(Switching, MissingMapFailsWithTheLoadResultAndException610) {
    struct Case {
        char const* label;
        int kind;
        std::string id;
    };
    // Both kinds give the same result code. The start-up load has an empty id, so its expected
    // text ends with the blank after 393217.
    for (Case const& c : {Case{"switch request", 14, "t5"}, Case{"start-up load", 124, ""}}) {
        SCOPED_TRACE(c.label);
        recorder->take();
        exceptions.clear();
        stMapChangeTask request;
        request.kind = c.kind;
        request.task_id = c.id;
        // The kind is part of the name, so the second case asks for another map and is not a
        // repeat of the first.
        request.map_name = std::string("nothing_") + std::to_string(c.kind);
        // The return value says that the request was dealt with, not that the map loaded. The
        // failure shows in the result code and in exception 610.
        ASSERT_TRUE(sw().apply(request));
        EXPECT_EQ(recorder->broadcasts(), (Events{"task_result " + std::to_string(c.kind) + " 393217 " + c.id}));
        EXPECT_EQ(exceptions, (Events{"610 1"}));
        EXPECT_EQ(sw().currentMap(), request.map_name) << "the name stays on the new map";
        EXPECT_TRUE(recorder->logged("Load map "));
    }
    // A map that did not load never reaches the site file: the next start loads the last good one.
    EXPECT_NE(testkit::readFile(siteFile()).find("map_path=" + mapDir() + "first\n"), std::string::npos)
        << testkit::readFile(siteFile());
}

TEST_F(Switching, MapOverThePointLimitFailsAndTheSiteFileKeepsTheLastGoodMap) {
    // 2237 x 2237 obstacle cells: 5,004,169 points, over the limit of 5 million. Named in the site file,
    // it would be loaded again at every start.
    std::size_t const side = 2237;
    testkit::writeFile(mapDir() + "stripes.yaml", "image: stripes.pgm\nresolution: 0.05\norigin: [0, 0, 0]\n");
    testkit::writeFile(mapDir() + "stripes.pgm", "P5\n" + std::to_string(side) + " " + std::to_string(side) +
                                                     "\n255\n" + std::string(side * side, '\0'));
    // The refusal with the point count is printed to standard output and not sent to the recorder,
    // so the capture has to enclose the load.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(sw().apply(switchTo("stripes", "t9")));
    std::string const printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("stripes.pgm refused: it holds 5004169 points"), std::string::npos) << printed;
    // No map_ready or change_map is sent: a failed load is announced by its task result alone.
    EXPECT_EQ(recorder->broadcasts(), (Events{"task_result 14 393217 t9"}));
    EXPECT_EQ(exceptions, (Events{"610 1"}));
    EXPECT_NE(testkit::readFile(siteFile()).find("map_path=" + mapDir() + "first\n"), std::string::npos)
        << testkit::readFile(siteFile());
}

TEST_F(Switching, HotUpdateReadsFromDiskReplacesFilesAndPublishesItsOwnLayers) {
    writeNavMap(mapDir() + "hall");
    testkit::writeFile(mapDir() + "hall.feature.json", "{}");
    ASSERT_TRUE(sw().apply(switchTo("hall", "t1")));
    // Drops the events of the first switch, so that the lists below hold those of the hot update
    // only.
    recorder->take();
    writeNavMap(home.file("dl/hall"), 87);  // the downloaded copy
    stMapChangeTask hot;
    hot.kind = stMapChangeTask::kHotUpdate;
    hot.map_name = "hall";
    // The request brings a single layer of its own, and that is what gets published: map_info 1
    // with hot=1, in place of the four layers of a normal load.
    hot.layers = {VosVariant(std::make_pair(2.0, 2.0))};
    // Each entry maps a source to its target. An existing source overwrites the target, while a
    // source that is missing, like the feature file below, has its target deleted.
    hot.files.insert(QString::fromStdString(home.file("dl/hall.pgm")), QString::fromStdString(mapDir() + "hall.pgm"));
    hot.files.insert(QString::fromStdString(home.file("dl/hall.feature.json")),
                     QString::fromStdString(mapDir() + "hall.feature.json"));  // gone from the download
    ASSERT_TRUE(sw().apply(hot));
    EXPECT_TRUE(recorder->logged("log 2 Load Same Map."));
    EXPECT_TRUE(recorder->logged("use hot map!"));
    EXPECT_TRUE(recorder->logged("update map overwrite src:" + home.file("dl/hall.pgm")));
    EXPECT_TRUE(recorder->logged("update map rm " + mapDir() + "hall.feature.json"));
    // A hot update has no task to answer, so task_result is missing. The position was never set in
    // the request and goes out as 0 0 0.
    EXPECT_EQ(recorder->broadcasts(), (Events{"map_ready 1", "map_info 1 hot=1", "change_map hall", "location_flag 0",
                                              "initial_pose 0 0 0", "map_ready 0", "map_id hall"}));
    EXPECT_EQ(testkit::readFile(mapDir() + "hall.pgm"), testkit::readFile(home.file("dl/hall.pgm")));
    EXPECT_FALSE(algo::existFile(mapDir() + "hall.feature.json"));
}

TEST_F(Switching, HotUpdateForAMapNoLongerCurrentIsDropped) {
    writeNavMap(mapDir() + "hall");
    ASSERT_TRUE(sw().apply(switchTo("hall", "t1")));
    recorder->take();
    stMapChangeTask hot;
    hot.kind = stMapChangeTask::kHotUpdate;
    hot.map_name = "other";
    // False means the request was dropped because hall, not other, is the current map. The empty
    // list below shows that not even a log line was sent.
    EXPECT_FALSE(sw().apply(hot));
    EXPECT_TRUE(recorder->take().empty());
}

TEST_F(Switching, MapNamesThatAreNoPlainFileNamesAreRefused) {
    // The name becomes part of a file path and of a line in the site file. One with a slash would
    // lead to another folder, a line break would split the entry, and two dots name the parent
    // folder without any slash.
    for (std::string const& name : std::vector<std::string>{"../../etc/x", "a/b", "a\nb", ".."}) {
        recorder->take();
        stTask task;
        task.command = 14;
        task.task_id = "bad";
        auto ext = std::make_shared<stSwitchMapExtends>();
        ext->map_id = name;
        task.extends = ext;
        services->onTask(task);
        EXPECT_TRUE(queue.empty()) << name;
        // The refusal is answered from within onTask, as no cycle runs here, so the sender gets a
        // result although nothing was queued.
        EXPECT_EQ(recorder->broadcasts(), (Events{"task_result 14 393217 bad"})) << name;
        EXPECT_TRUE(recorder->logged("refused")) << name;
    }
    // Checked once after all the names: none of them changed the configured path.
    EXPECT_EQ(config.map_path, mapDir() + "first");

    stTask bare;  // no switch-map record: ignored, nothing queued, no result
    bare.command = 14;
    recorder->take();
    services->onTask(bare);
    EXPECT_TRUE(queue.empty());
    EXPECT_TRUE(recorder->broadcasts().empty());
}

TEST_F(Switching, HotUpdateWithoutNeedForAMapReplacesNoFile) {
    writeNavMap(mapDir() + "hall");
    ASSERT_TRUE(sw().apply(switchTo("hall", "t1")));
    recorder->take();
    // Switched off only after hall was loaded, so the update is for the current map and gets past
    // the check that drops others.
    config.need_map = false;
    writeNavMap(home.file("dl/hall"), 87);
    stMapChangeTask hot;
    hot.kind = stMapChangeTask::kHotUpdate;
    hot.map_name = "hall";
    hot.files.insert(QString::fromStdString(home.file("dl/hall.pgm")), QString::fromStdString(mapDir() + "hall.pgm"));
    // The downloaded image begins its pixels with 87 and the installed one with 0, so a
    // replacement would change this content.
    std::string const before = testkit::readFile(mapDir() + "hall.pgm");
    ASSERT_TRUE(sw().apply(hot));
    EXPECT_EQ(testkit::readFile(mapDir() + "hall.pgm"), before);
    EXPECT_EQ(recorder->broadcasts(), (Events{"change_map hall", "location_flag 0", "initial_pose 0 0 0", "map_ready 0",
                                              "map_id hall"}));
}

TEST_F(Switching, FailedBlankMapCreationStillTriesTheLoad) {
    config.auto_switch_map = true;
    testkit::writeFile(home.file("dariz/data/taken.pgm"), "x");  // the application data folder blocks the name
    ASSERT_TRUE(sw().apply(switchTo("taken", "t7")));
    EXPECT_TRUE(recorder->logged("创建空白地图失败."));
    // The failed creation is only logged. The load that follows finds no map, so the task gets one
    // result and 610 is raised once.
    EXPECT_EQ(recorder->broadcasts(), (Events{"task_result 14 393217 t7"}));
    EXPECT_EQ(exceptions, (Events{"610 1"}));
}

TEST_F(Switching, MapPathWithoutFolderTakesTheBareName) {
    config.map_path = "plain";
    // No map called B exists in this test, so reading is switched off and only the path handling
    // counts.
    config.need_map = false;
    ASSERT_TRUE(sw().apply(switchTo("B", "t6")));
    // The old path has no slash and hence no folder to keep; the result is B, not a path with a
    // leading slash.
    EXPECT_EQ(config.map_path, "B");
}

}  // namespace

namespace {

// A map reader that holds every read until released; a read of a map named "gone" fails.
class GatedReader {
public:
    bool read(std::string const& path, std::vector<VosVariant>& layers) {
        // Counted before the wait, so a call that is still blocked is visible, and a second load
        // started in parallel would be noticed as well.
        ++calls;
        std::unique_lock<std::mutex> lock(mutex_);
        // Once released the gate stays open, so later reads pass without waiting. The flag also
        // covers a release that comes before the wait starts.
        open_.wait(lock, [this] { return released_; });
        // The length is checked first because subtracting 4 from a shorter unsigned size would
        // wrap around.
        if (path.size() >= 4 && path.compare(path.size() - 4, 4, "gone") == 0) return false;
        return MapManager::ReadMap(path, layers);
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        open_.notify_all();
    }
    std::atomic<int> calls{0};

private:
    std::mutex mutex_;
    std::condition_variable open_;
    bool released_ = false;
};

}  // namespace

TEST_F(Switching, SlowMapLoadKeepsTheRobotCycleTickingAndAnswersInOrderAfterwards) {
    writeNavMap(mapDir() + "hall");
    writeNavMap(mapDir() + "dock");
    testkit::writeFile(mapDir() + "gone.yaml", "origin: [0, 0, 0]\n");
    // Shared with the reader lambda, which holds its own copy, so the gate lives as long as the
    // services keep that reader.
    auto gate = std::make_shared<GatedReader>();
    sw().setReader(
        [gate](std::string const& path, std::vector<VosVariant>& layers) { return gate->read(path, layers); });
    int id = 0;
    for (std::string const name : {"hall", "dock", "gone"}) {
        stTask task;
        task.command = 14;
        task.task_id = "t" + std::to_string(++id);
        auto ext = std::make_shared<stSwitchMapExtends>();
        ext->map_id = name;
        ext->reloc_pose.x = 1;
        ext->reloc_pose.y = 2;
        task.extends = ext;
        // All three requests are queued before the cycle starts, so their order is fixed and the
        // ids t1, t2 and t3 match it.
        services->onTask(task);
    }

    // The robot cycle, as the resident module runs it, on its own thread.
    std::atomic<int> ticks{0};
    std::atomic<bool> stop{false};
    // From here until the join only this thread calls cycle, as in normal running. The test's
    // thread just watches the atomics, the queue and the recorder.
    std::thread cycle([&] {
        while (!stop) {
            services->cycle();
            ++ticks;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    EXPECT_TRUE(testkit::waitUntil([&] { return gate->calls == 1; })) << "the first map load has started";
    int const before = ticks;
    // The gate is still closed during these 20 ticks. If the cycle read the map itself, it would
    // hang in the first load and the count would stand still.
    EXPECT_TRUE(testkit::waitUntil([&] { return ticks >= before + 20; }))
        << "the cycle keeps ticking while the map loads";
    EXPECT_EQ(gate->calls, 1) << "one load at a time";
    // Three requests were queued and one has been taken for the running load.
    EXPECT_EQ(queue.size(), 2u) << "later requests wait for the running load";
    EXPECT_EQ(recorder->broadcasts(), Events{}) << "nothing is announced before the map is read";
    gate->release();
    auto const answered = [&](std::string const& event) {
        for (auto const& e : recorder->broadcasts()) {
            if (e == event) return true;
        }
        return false;
    };
    // This is the answer to the last request, and requests are answered in order, so once it
    // arrives the two before it are done.
    EXPECT_TRUE(testkit::waitUntil([&] { return answered("task_result 14 393217 t3"); }));
    stop = true;
    // The cycle thread also writes the config and the exceptions list, which have no lock of their
    // own here, so they are read only after the join.
    cycle.join();

    EXPECT_EQ(recorder->broadcasts(),
              (Events{"map_ready 1", "map_info 4 hot=0", "change_map hall", "initial_pose 1 2 0", "map_ready 0",
                      "task_result 14 0 t1", "map_id hall", "map_ready 1", "map_info 4 hot=0", "change_map dock",
                      "initial_pose 1 2 0", "map_ready 0", "task_result 14 0 t2", "map_id dock",
                      "task_result 14 393217 t3"}));
    EXPECT_EQ(exceptions, (std::vector<std::string>{"610 1"}));
    // The configured path moves on to the failed map as well.
    EXPECT_EQ(config.map_path, mapDir() + "gone");
    // Only hall and dock are cached; the failed load leaves no entry, so a later request for gone
    // would have to read it again.
    EXPECT_EQ(sw().cachedMaps(), 2u);
}
