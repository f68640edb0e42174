// The robot's map store in a temporary folder: which maps are listed, what an erase removes and keeps, the
// global tag map's rewrite, and the removal of old recorded-data runs.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "kit/test_paths.h"
#include "yqDriver/RobotMapStore.h"

namespace {

namespace fs = std::filesystem;

// A test gets its own temporary folder and its own log lines. The store itself is built anew for
// each call, so what one call leaves for the next is found on disk, not in a store object.
class RobotMapStore : public ::testing::Test {
protected:
    driver::RobotMapStore store() {
        // The log callback holds a pointer to the fixture, so a store must not outlive the test.
        // It writes lines_ under mutex_, and logged() reads them under the same lock.
        return driver::RobotMapStore(home_.file("map/"), home_.file("Data_log"),
                                     [this](common::LogLevel level, std::string const& text) {
                                         std::lock_guard<std::mutex> lock(mutex_);
                                         lines_.emplace_back(level, text);
                                     });
    }
    // The name may contain folders, such as vismap/a/x. ASSERT_TRUE only leaves this helper: the
    // test that called it goes on, with the failure recorded.
    void touch(std::string const& name, std::string const& text = "x") {
        ASSERT_TRUE(testkit::writeFile(home_.file("map/" + name), text));
    }
    // True for folders as well, which the checks on vismap/a use.
    bool exists(std::string const& name) { return fs::exists(home_.file("map/" + name)); }
    // Needs the exact level but only a part of the text. The lines gather over the whole test, so
    // a hit does not tell which call wrote it.
    bool logged(std::string const& part, common::LogLevel level) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto const& l : lines_) {
            if (l.first == level && l.second.find(part) != std::string::npos) return true;
        }
        return false;
    }
    testkit::TempDir home_;
    std::mutex mutex_;
    std::vector<std::pair<common::LogLevel, std::string>> lines_;
};

TEST_F(RobotMapStore, ListsOnlyArchivesWithAVisionMapFolder) {
    // Only a has both an archive and a folder under vismap. b lacks the folder, c lacks the
    // archive, d.ZIP has the ending in capitals, and .zip leaves an empty map name.
    for (char const* f : {"a.zip", "b.zip", "d.ZIP", "notes.txt", ".zip", "vismap/a/detail_conf.json",
                          "vismap/c/detail_conf.json", "vismap/d.ZIP/x"})
        touch(f);
    ASSERT_EQ(::mkdir(home_.file("map/folder.zip").c_str(), 0755), 0);  // a folder is no archive
    std::vector<std::string> names;
    ASSERT_TRUE(store().listMaps(names));
    EXPECT_EQ(names, std::vector<std::string>{"a"});
    // The text says that map b did not pass the check, with its archive found (1) and its vismap
    // folder not (0). The next line reports the end of the pass with 1 valid map.
    EXPECT_TRUE(logged("地图 b 未通过验证 - zip:1 vismap:0", common::warn));
    EXPECT_TRUE(logged("遍历完成，共找到 1 个有效地图", common::info));
    ASSERT_TRUE(store().writeMapList(names));
    EXPECT_EQ(testkit::readFile(home_.file("map/maplist.txt")), "a\n");
    // No listed map: an empty file replaces the old list.
    fs::remove_all(home_.file("map/vismap/a"));
    ASSERT_TRUE(store().listMaps(names));
    ASSERT_TRUE(store().writeMapList(names));
    EXPECT_EQ(testkit::readFile(home_.file("map/maplist.txt")), "");
    // The eight entries are a.zip, b.zip, d.ZIP, notes.txt, .zip, folder.zip, vismap and
    // maplist.txt; a ninth would be a leftover of writing the list.
    EXPECT_EQ(std::distance(fs::directory_iterator(home_.file("map")), fs::directory_iterator()), 8)
        << "no temporary file left beside the list";
}

TEST_F(RobotMapStore, MissingMapFolderListsNothing) {
    // The vector starts filled to show that listMaps empties it even when it fails, so a caller
    // cannot go on with an old list.
    std::vector<std::string> names{"stale"};
    EXPECT_FALSE(store().listMaps(names));
    EXPECT_TRUE(names.empty());
    EXPECT_TRUE(logged("地图目录不存在: ", common::error));
}

TEST_F(RobotMapStore, EraseRemovesTheMapsFilesAndKeepsOtherMaps) {
    // The hard part is the dot: a.heatmap.png and a.b.pgm both begin with "a.", but a.b is a map
    // of its own and its files must stay. a_trust.pgm stays too, since the name a must be followed
    // by a dot or by nothing.
    for (char const* f : {"a.pgm", "a.yaml", "a.yaml.yqmap", "a.zip", "a", "a_trust.pgm", "a.heatmap.png", "a.b.pgm",
                          "a.b.yaml", "a.b.yaml.yqmap", "b.yaml.yqmap", "vismap/a/detail_conf.json",
                          "vismap/a/top_points.json", "vismap/a.b/detail_conf.json"})
        touch(f);
    ASSERT_TRUE(store().searchMap("a"));
    ASSERT_TRUE(store().eraseMap("a"));
    for (char const* gone : {"a.pgm", "a.yaml", "a.yaml.yqmap", "a.zip", "a", "a.heatmap.png", "vismap/a"}) {
        SCOPED_TRACE(gone);
        EXPECT_FALSE(exists(gone));
    }
    for (char const* kept :
         {"a_trust.pgm", "a.b.pgm", "a.b.yaml", "a.b.yaml.yqmap", "b.yaml.yqmap", "vismap/a.b/detail_conf.json"}) {
        SCOPED_TRACE(kept);
        EXPECT_TRUE(exists(kept));
    }
    // The line names the erased map, then a map file met on the way and that file's map; it is
    // written although b.yaml.yqmap stays.
    EXPECT_TRUE(logged("Erase Map: INFO: a b.yaml.yqmap b", common::info));
    // Nothing left of a: nothing to erase.
    EXPECT_FALSE(store().eraseMap("a"));
    // With a gone, the files of a.b must not be taken for those of a on the second erase either.
    EXPECT_TRUE(exists("a.b.yaml.yqmap"));
}

TEST_F(RobotMapStore, NamesThatAreNotPlainFindAndEraseNothing) {
    touch("x.yaml.yqmap");
    touch("vismap/x/detail_conf.json");
    // Several of these would reach real files if joined to a path: ../map/x and x/../x lead back
    // to x, an empty name under vismap is the whole vismap folder, and .. is the map folder
    // itself. The refusal therefore has to come from the name, before the disk is looked at.
    for (std::string const& name : std::vector<std::string>{"", "..", "../map/x", "-x", ".x", "x/../x", "x\n"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(store().searchMap(name));
        EXPECT_FALSE(store().eraseMap(name));
    }
    EXPECT_TRUE(exists("x.yaml.yqmap"));
    EXPECT_TRUE(exists("vismap/x/detail_conf.json"));
}

TEST_F(RobotMapStore, GlobalTagMapLosesTheErasedMapsEntries) {
    struct Case {
        char const* label;
        std::string before;
        bool erased;        // eraseMap's answer
        std::string after;  // empty: unchanged
    };
    // t1 belongs to a and must go, t2 belongs to b, and t3 is no object at all and has no map_name
    // to ask for; it has to be kept without an error.
    std::string const object = R"({"t1":{"map_name":"a","x":1},"t2":{"map_name":"b"},"t3":5})";
    // A rewrite uses two spaces of indent and leaves non-ASCII text unescaped. The filled array
    // answers false because its entries have no keys, while the empty one has no entry to trip
    // over and answers true. The last row nests 100000 levels: a walk that calls itself for each
    // level could run out of stack, so the file must be left alone.
    Case const cases[] = {
        {"object", object, true, "{\n  \"t2\": {\n    \"map_name\": \"b\"\n  },\n  \"t3\": 5\n}"},
        {"no entry of a: rewritten in the same layout", R"({"t2":{"map_name":"b","名":"é"}})", true,
         "{\n  \"t2\": {\n    \"map_name\": \"b\",\n    \"名\": \"é\"\n  }\n}"},
        {"not JSON: left alone", "{\"t1\":", true, ""},
        {"array: cannot be walked by key", R"([{"map_name":"a"}])", false, ""},
        {"empty array", "[]", true, "[]"},
        {"nested deeper than 64 levels: left alone",
         R"({"t1":{"map_name":"a"},"d":)" + std::string(100000, '[') + std::string(100000, ']') + "}", true, ""},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        // The erase removes these files in each case, also where it answers false, so they are
        // made again for the next one.
        touch("a.yaml.yqmap");
        touch("vismap/a/detail_conf.json");
        touch("global_qr_map.json", c.before);
        EXPECT_EQ(store().eraseMap("a"), c.erased);
        EXPECT_FALSE(exists("a.yaml.yqmap")) << "the files go first";
        EXPECT_EQ(testkit::readFile(home_.file("map/global_qr_map.json")), c.after.empty() ? c.before : c.after);
    }
    EXPECT_TRUE(logged("cannot use key() for non-object iterators", common::info));
    EXPECT_TRUE(logged(" , map_namea", common::info));
}

TEST_F(RobotMapStore, RecordedDataRunsOlderThanSevenDaysAreRemoved) {
    std::tm start{};
    start.tm_year = 120;  // 2020
    start.tm_mday = 1;
    start.tm_isdst = 0;
    // mktime reads the fields as local time, with tm_mon left at 0 for January. t0 is thus the
    // moment that the folder name 2020_01_01_00_00_00 stands for in the machine's own time zone.
    std::int64_t const t0 = static_cast<std::int64_t>(std::mktime(&start));
    std::int64_t const week = 7 * 24 * 3600;
    // A run is known by the time stamp at the start of its name, and text may follow it, as in
    // _run2. Month 13 is no date, and logs and 2020 carry no full stamp, so these three must stay
    // whatever their age.
    for (char const* d : {"2020_01_01_00_00_00", "2020_01_01_00_00_00_run2", "2020_01_02_00_00_00", "logs",
                          "2020_13_40_99_99_99", "2020"})
        ASSERT_TRUE(testkit::writeFile(home_.file(std::string("Data_log/") + d + "/f"), "x"));
    // The oldest stamp of all, but on a plain file: only folders are removed.
    ASSERT_TRUE(testkit::writeFile(home_.file("Data_log/2019_01_01_00_00_00"), "plain file"));
    // Sorted because a directory iterator gives no fixed order.
    auto const left = [this] {
        std::vector<std::string> out;
        for (auto const& e : fs::directory_iterator(home_.file("Data_log"))) out.push_back(e.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    };
    EXPECT_EQ(store().ClearMapFile(t0 + week), 0) << "exactly 7 days old stays";
    EXPECT_EQ(left().size(), 7u);
    // One second past the limit the two runs of 1 January go. The run of 2 January is then 6 days
    // and 1 second old and stays.
    EXPECT_EQ(store().ClearMapFile(t0 + week + 1), 2);
    EXPECT_EQ(left(), (std::vector<std::string>{"2019_01_01_00_00_00", "2020", "2020_01_02_00_00_00",
                                                "2020_13_40_99_99_99", "logs"}));
    // A missing folder ends the pass with one line.
    fs::remove_all(home_.file("Data_log"));
    // -1 tells a pass that could not run from one that found nothing to remove, which answers 0.
    EXPECT_EQ(store().ClearMapFile(t0 + week + 1), -1);
    EXPECT_TRUE(logged("ClearMapFile Error", common::info));
}

}  // namespace
