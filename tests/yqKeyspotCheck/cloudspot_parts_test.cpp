// cloudspot's pieces: pose log reader and frame timing, frame pairs, run configuration, library setup
// values, outcomes and report rows, the NO_DATA wait, region settings, holdout, console tee.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "kit/test_paths.h"
#include "yqKeyspotCheck/cloudspot/cloudspot_run.h"
#include "yqKeyspotCheck/cloudspot/frame_pairs.h"
#include "yqKeyspotCheck/cloudspot/log_tee.h"
#include "yqKeyspotCheck/cloudspot/outcomes.h"
#include "yqKeyspotCheck/cloudspot/pose_log.h"
#include "yqKeyspotCheck/cloudspot/run_config.h"

namespace {

namespace fs = std::filesystem;
using namespace cloudspot;

// The four outputs that one parse fills, kept together so that a test can look at the counters and
// the parsed values side by side.
struct ParsedLog {
    std::vector<PoseEntry> poses;
    FrameTimeIndex times;
    PoseLogStats stats;
    PoseLogCamera camera;
};

ParsedLog parseLog(std::string const& text) {
    ParsedLog p;
    ParsePoseLogText(text, p.poses, p.times, p.stats, p.camera);
    return p;
}

// Each text is one line, so total_lines is 1 throughout. The counters are not exclusive: a text
// where a number belongs counts as JSON and as invalid, while a pose without yaw counts as JSON
// only.
TEST(CloudspotPoseLog, LinesAreCountedByKind) {
    struct Case {
        char const* label;
        char const* text;
        uint64_t json, poses, metadata, invalid;
    };
    Case const cases[] = {
        {"free-text prefix",
         "2026-01-02 10:11:12.345 [INFO] "
         "{\"img\":{\"idx\":7,\"time\":1700.5},\"pose\":{\"time\":1700,\"x\":1,\"y\":2,\"yaw\":0.5}}",
         1, 1, 0, 0},
        {"img without pose", "{\"img\":{\"idx\":7,\"time\":1}}", 1, 0, 1, 0},
        {"pose line without yaw", "{\"img\":{\"idx\":7,\"time\":1},\"pose\":{\"time\":1,\"x\":1,\"y\":2}}", 1, 0, 0, 0},
        {"pose not an object", "{\"img\":{\"idx\":7,\"time\":1},\"pose\":3}", 1, 0, 0, 0},
        {"text for a number", "{\"img\":{\"idx\":7,\"time\":1},\"pose\":{\"time\":1,\"x\":\"a\",\"y\":2,\"yaw\":0}}", 1,
         0, 0, 1},
        {"no brace", "just text", 0, 0, 0, 1},
        {"trailing text", "{\"a\":1} tail", 0, 0, 0, 1},
        {"a JSON array", "x [1,2]", 0, 0, 0, 1},
    };
    // The first row shows where parsing starts: the date and level before the first brace are
    // passed over. Text after the closing brace is not forgiven, and an array without a brace is
    // invalid.
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        ParsedLog const p = parseLog(c.text);
        EXPECT_EQ(p.stats.total_lines, 1u);
        EXPECT_EQ(p.stats.json_lines, c.json);
        EXPECT_EQ(p.stats.pose_entries, c.poses);
        EXPECT_EQ(p.stats.metadata_lines, c.metadata);
        EXPECT_EQ(p.stats.invalid_lines, c.invalid);
    }
    // The first row once more, now for its values. The image time 1700.5 is kept apart from the
    // pose time 1700 and is also filed under index 7. The missing z, roll and pitch read as 0.
    ParsedLog const p = parseLog(cases[0].text);
    ASSERT_EQ(p.poses.size(), 1u);
    EXPECT_EQ(p.poses[0].image_index, 7u);
    EXPECT_DOUBLE_EQ(p.poses[0].image_time, 1700.5);
    EXPECT_DOUBLE_EQ(p.poses[0].z, 0.0);
    EXPECT_DOUBLE_EQ(p.poses[0].roll, 0.0);
    EXPECT_DOUBLE_EQ(p.poses[0].pitch, 0.0);
    EXPECT_DOUBLE_EQ(p.times.at(7), 1700.5);
}

// K must have exactly usable numbers for the camera to be valid: eight entries or a text among
// them make it invalid. The line counts as metadata either way. D is cut to its first 16 values
// instead of being refused.
TEST(CloudspotPoseLog, CameraMetadata) {
    std::string const k9 = "[1,0,2,0,3,4,0,0,1]";
    std::string const d20 = "[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20]";
    struct Case {
        char const* label;
        std::string text;
        bool valid;
        int dCount;
    };
    Case const cases[] = {
        {"K of 9", "{\"top_cam_info\":{\"K\":" + k9 + "}}", true, 0},
        {"K of 8", "{\"top_cam_info\":{\"K\":[1,0,2,0,3,4,0,0]}}", false, 0},
        {"D of 20 keeps 16", "{\"top_cam_info\":{\"K\":" + k9 + ",\"D\":" + d20 + "}}", true, 16},
        {"a text in K", "{\"top_cam_info\":{\"K\":[1,0,2,0,\"x\",4,0,0,1]}}", false, 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        ParsedLog const p = parseLog(c.text);
        EXPECT_EQ(p.camera.valid, c.valid);
        EXPECT_EQ(p.camera.d_count, c.dCount);
        EXPECT_EQ(p.stats.metadata_lines, 1u);
    }
    // Values keep their order and place: K[5] is the sixth number, 4, D[15] is the last one kept,
    // 16, and the seventh extrinsic number does not disturb the sixth.
    ParsedLog const p =
        parseLog("{\"top_cam_info\":{\"K\":" + k9 + ",\"D\":" + d20 + ",\"top_cam_ext\":[1,2,3,4,5,6,7]}}");
    EXPECT_DOUBLE_EQ(p.camera.D[15], 16.0);
    EXPECT_DOUBLE_EQ(p.camera.extrinsics[5], 6.0);
    EXPECT_DOUBLE_EQ(p.camera.K[5], 4.0);
}

TEST(CloudspotPoseLog, AnUnopenableFileLeavesTheOutputs) {
    // Filled beforehand so that a reset would show. After a false return the outputs still hold
    // the earlier log, so a caller has to test the return value and not whether poses is empty.
    ParsedLog p = parseLog("{\"img\":{\"idx\":1,\"time\":5},\"pose\":{\"time\":5,\"x\":1,\"y\":2,\"yaw\":0}}");
    EXPECT_FALSE(LoadPoseLog("/nonexistent/pose.log", p.poses, p.times, p.stats, p.camera));
    EXPECT_EQ(p.poses.size(), 1u);
    EXPECT_EQ(p.stats.total_lines, 1u);
}

// Stems from 1 to 100000 are frame ids; other stems take the fallback. For the time, a leading
// number above 100000 comes first, then the index entry of the id, then 0. So "100001" gets id 3
// and time 100001, while "100000" is an id without a time.
TEST(CloudspotFrameTiming, StemsGiveIdsAndTimes) {
    // The entry for 9 is there to lose: the row with the suffix falls back to id 9, yet its time
    // comes from the stem and not from this 99.0.
    FrameTimeIndex const index{{42, 4242.5}, {9, 99.0}};
    struct Case {
        char const* label;
        char const* stem;
        uint64_t fallback;
        uint64_t id;
        double time;
    };
    Case const cases[] = {
        {"leading zeros", "00042", 3, 42, 4242.5},
        {"zero", "0", 3, 3, 0.0},
        {"above the range", "100001", 3, 3, 100001.0},
        {"epoch milliseconds", "1700000000123", 3, 3, 1700000000123.0},
        {"epoch with a suffix", "1700000000123_left", 9, 9, 1700000000123.0},
        {"index entry", "42", 1, 42, 4242.5},
        {"a name", "img_a", 5, 5, 0.0},
        {"upper bound", "100000", 1, 100000, 0.0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        // The id found here feeds the time lookup, so "00042" reaches the entry of 42 despite its
        // leading zeros.
        uint64_t const id = FrameIdFromStem(c.stem, c.fallback);
        EXPECT_EQ(id, c.id);
        EXPECT_DOUBLE_EQ(ResolveFrameTimestamp(c.stem, id, index), c.time);
    }
}

TEST(CloudspotFrameTiming, InterpolationTakesTheShortWayRound) {
    std::vector<PoseEntry> poses(2);
    poses[0].pose_time = 1000;
    poses[0].x = 1;
    poses[0].yaw = 3.1;
    poses[1].pose_time = 2000;
    poses[1].x = 3;
    // From 3.1 to -3.1 the plain difference is -6.2, but the short way is about +0.083. Half of
    // that added to 3.1 gives about 3.1416; a plain average would give 0, the opposite heading.
    poses[1].yaw = -3.1;
    YqKeyspotPose3D p{};
    ASSERT_TRUE(InterpolatePose3D(poses, 1500, &p));
    EXPECT_NEAR(p.yaw, 3.1416, 1e-3);
    EXPECT_DOUBLE_EQ(p.x, 2.0);
    EXPECT_DOUBLE_EQ(p.one, 1.0);
    EXPECT_DOUBLE_EQ(p.time_ms, 1500.0);
    // Times outside the log are clamped and not extrapolated: 10 gives the first pose and 5000 the
    // last.
    ASSERT_TRUE(InterpolatePose3D(poses, 10, &p));
    EXPECT_DOUBLE_EQ(p.x, 1.0);
    EXPECT_DOUBLE_EQ(p.yaw, 3.1);
    ASSERT_TRUE(InterpolatePose3D(poses, 5000, &p));
    EXPECT_DOUBLE_EQ(p.x, 3.0);
    // A marker value: time 0 and an empty pose list are both refused, and the output must keep
    // what it held.
    p.x = 77;
    EXPECT_FALSE(InterpolatePose3D(poses, 0, &p));
    EXPECT_FALSE(InterpolatePose3D({}, 1500, &p));
    EXPECT_DOUBLE_EQ(p.x, 77.0);
}

TEST(CloudspotFramePairs, StemOrder) {
    // Stems that are numbers as a whole sort first, by value, so 9 precedes 10. The rest follow as
    // text. "1e1x" has a tail and "inf" is no finite number, so both count as text, although a
    // lenient number parser would take them.
    std::vector<std::string> stems{"10", "9", "a", "2.5", "b1", "inf", "1e1x"};
    std::sort(stems.begin(), stems.end(), FrameStemLess);
    EXPECT_EQ(stems, (std::vector<std::string>{"2.5", "9", "10", "1e1x", "a", "b1", "inf"}));
}

TEST(CloudspotFramePairs, FoldersAndClouds) {
    struct Case {
        char const* label;
        std::vector<std::string> files;  // created empty; a trailing "/" makes a folder
        bool is3d;
        std::vector<std::string> stems;
        std::string imageDir;
        std::string firstPcd;
    };
    // The rows fix the choice of folder: images/ wins by merely existing, even when empty, while
    // an empty image/ is passed over for rgb/. In 3D a frame needs a cloud file with a lower-case
    // extension; in 2D a cloud is optional but its path is kept.
    Case const cases[] = {
        {"empty images hides rgb", {"images/", "rgb/1.jpg"}, false, {}, "", ""},
        {"empty image skipped for rgb", {"image/", "rgb/1.jpg", "rgb/2.jpg"}, false, {"1", "2"}, "rgb", ""},
        {"upper-case extension counts, png not", {"images/0001.JPG", "images/0002.png"}, false, {"0001"}, "images", ""},
        {"3D pairs with pcd/", {"images/0001.jpg", "pcd/0001.pcd"}, true, {"0001"}, "images", "pcd/0001.pcd"},
        {"3D leaves out upper-case PCD", {"images/0001.jpg", "pcd/0001.PCD"}, true, {}, "", ""},
        {"2D keeps the cloud path", {"images/0001.jpg", "0001.pcd"}, false, {"0001"}, "images", "0001.pcd"},
        {"a folder named like a cloud is none", {"images/0001.jpg", "pcd/0001.pcd/"}, true, {}, "", ""},
        {"the folder itself", {"3.jpeg", "1.jpg"}, false, {"1", "3"}, ".", ""},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        // A new folder for each row, so that files of one row cannot change the choice in the
        // next.
        testkit::TempDir dir;
        for (std::string const& f : c.files) {
            // The slash tells an empty folder, or one named like a cloud, from a file of the same
            // name.
            if (f.back() == '/') {
                fs::create_directories(dir.file(f));
            } else {
                testkit::writeFile(dir.file(f), "");
            }
        }
        fs::path imageDir;
        auto const pairs = CollectFramePairs(dir.path(), c.is3d, imageDir);
        std::vector<std::string> stems;
        for (auto const& p : pairs) stems.push_back(p.stem);
        EXPECT_EQ(stems, c.stems);
        // Without a subfolder in the row, the function must give back the data folder itself. That
        // holds both for pictures lying directly in it and for the rows in which no frame was
        // found.
        fs::path const expectedDir =
            c.imageDir.empty() || c.imageDir == "." ? fs::path(dir.path()) : fs::path(dir.path()) / c.imageDir;
        EXPECT_EQ(imageDir, expectedDir);
        if (!pairs.empty()) {
            EXPECT_EQ(pairs[0].pcd_path, c.firstPcd.empty() ? fs::path() : fs::path(dir.path()) / c.firstPcd);
        }
    }
}

// A run configuration file in a folder of its own.
class CloudspotConfigFile : public testing::Test {
protected:
    // Every text goes to the same path, replacing the one before. The file lies in run/, and
    // relative paths inside it are resolved from there.
    std::string write(std::string const& text) {
        testkit::writeFile(dir_.file("run/offline_config.json"), text);
        return dir_.file("run/offline_config.json");
    }
    // Both variables can override the pose log, so they are cleared first, or the shell that
    // starts the tests could decide the results. The pose.log beside the data is what the plain
    // search is meant to find.
    void SetUp() override {
        unsetenv("YQ_FEAT_POSE_LOG");
        unsetenv("POSE_LOG");
        testkit::writeFile(dir_.file("run/data/pose.log"), "{}\n");
    }
    // The environment belongs to the whole process, so a value left by one test would reach the
    // next.
    void TearDown() override {
        unsetenv("YQ_FEAT_POSE_LOG");
        unsetenv("POSE_LOG");
    }
    testkit::TempDir dir_;
};

TEST_F(CloudspotConfigFile, LoadErrors) {
    struct Case {
        char const* label;
        char const* text;
        char const* error;
    };
    // Each row breaks a single rule or relies on an earlier check firing first. The "4d" row has
    // no resource_path either, yet the mode is what gets reported. A number and a text give
    // different messages for a wrong mode. Without mapping the run counts as offline only, and
    // then the map cache must be named.
    Case const cases[] = {
        {"syntax error", "{\"work_mode\":", "invalid json"},
        {"not an object", "[1]", "invalid json"},
        {"number 2",
         R"({"work_mode":2,"resource_path":"m","pose_log":"p","map_cache_dir":"c","offline":{"data_dir":"d"}})",
         "work_mode must be 2d/3d or 0/1"},
        {"text 4d", R"({"work_mode":"4d"})", "work_mode must be 2d or 3d"},
        {"no resource", R"({"offline":{"data_dir":"data"}})", "resource_path is required"},
        {"no pose log", R"({"resource_path":"m","offline":{"data_dir":"elsewhere"}})",
         "pose_log is required when no pose.log exists beside data"},
        {"offline only without cache", R"({"resource_path":"m","offline":{"data_dir":"data"}})",
         "map_cache_dir is required when offline only"},
        {"mapping without data", R"({"resource_path":"m","pose_log":"p","mapping":{"enabled":true}})",
         "mapping.data_dir is required when mapping.enabled=true"},
        {"offline without data", R"({"resource_path":"m","pose_log":"p","map_cache_dir":"c"})",
         "offline.data_dir is required when offline only"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        // New for each row, so that no value of an earlier load can satisfy a later check.
        RunConfig config;
        std::string error;
        EXPECT_FALSE(LoadRunConfig(write(c.text), config, error));
        EXPECT_EQ(error, c.error);
    }
    RunConfig config;
    std::string error;
    EXPECT_FALSE(LoadRunConfig(dir_.file("none.json"), config, error));
    EXPECT_EQ(error, "open failed");
    EXPECT_FALSE(LoadRunConfig(write(R"({"resource_path":5})"), config, error));
    // Only a part is searched for, because the message has the JSON library's own wording inside.
    EXPECT_NE(error.find("type must be string"), std::string::npos) << error;
}

TEST_F(CloudspotConfigFile, ValuesAndDefaults) {
    RunConfig c;
    std::string error;
    // One file covers several rules: the mode is read without regard to case, and ../models from
    // run/ becomes models beside it. The box has three numbers where four are needed, so it is
    // left at zeros. A top_n of 0 is kept as given.
    ASSERT_TRUE(LoadRunConfig(
        write(
            R"({"work_mode":"3D","resource_path":"../models","mapping":{"enabled":true,"data_dir":"data","holdout_count":3},
        "region_match":{"box":[1,2,3],"top_n":0,"query_dirs":["q1","/abs/q2"]},"seed":7,"algorithm_config":{"ratio":0.9}})"),
        c, error))
        << error;
    EXPECT_EQ(c.work_mode, 1);
    EXPECT_EQ(c.resource_path, (fs::path(dir_.path()) / "models").string());
    EXPECT_EQ(c.output_dir, fs::path(dir_.path()) / "run/yq_keyspot_offline_output");
    // With mapping enabled the cache folder may be left out; it then lies inside the default
    // output folder.
    EXPECT_EQ(c.map_cache_dir, (fs::path(dir_.path()) / "run/yq_keyspot_offline_output/map_cache").string());
    EXPECT_EQ(c.pose_log, dir_.file("run/data/pose.log"));
    EXPECT_EQ(c.pose_log_source, "search");
    for (double v : c.region_box) EXPECT_EQ(v, 0.0);
    EXPECT_EQ(c.region_top_n, 0);
    ASSERT_EQ(c.query_dirs.size(), 2u);
    EXPECT_EQ(c.query_dirs[1], fs::path("/abs/q2"));
    // A separate flag, so that a seed written in the file can be told from a default of the same
    // value.
    EXPECT_TRUE(c.seed_given);
    EXPECT_EQ(c.seed, 7u);
    ASSERT_TRUE(c.algorithm_config);
    EXPECT_TRUE(c.compare_enabled);
}

// The search looks in the data folder first and then in its parent: up/data holds no log, so
// up/pose.log is taken. A variable that names an existing file beats this search, and source
// records which way the path was found.
TEST_F(CloudspotConfigFile, PoseLogSearch) {
    testkit::writeFile(dir_.file("run/logs/mine.log"), "{}\n");
    testkit::writeFile(dir_.file("run/up/pose.log"), "{}\n");
    fs::create_directories(dir_.file("run/up/data"));
    fs::path const base = dir_.file("run");
    std::string source;
    EXPECT_EQ(AutoResolvePoseLog(base, base / "data", {}, &source), dir_.file("run/data/pose.log"));
    EXPECT_EQ(source, "search");
    EXPECT_EQ(AutoResolvePoseLog(base, base / "up/data", {}), dir_.file("run/up/pose.log"));
    // A relative value is resolved from the base folder and tidied: logs/./mine.log becomes
    // run/logs/mine.log.
    setenv("YQ_FEAT_POSE_LOG", "logs/./mine.log", 1);
    EXPECT_EQ(AutoResolvePoseLog(base, base / "data", {}, &source), dir_.file("run/logs/mine.log"));
    EXPECT_EQ(source, "YQ_FEAT_POSE_LOG");
    unsetenv("YQ_FEAT_POSE_LOG");
    // Set while data/pose.log still exists, so the result shows that the variable also wins when
    // the whole configuration is loaded.
    setenv("POSE_LOG", dir_.file("run/logs/mine.log").c_str(), 1);
    RunConfig c;
    std::string error;
    ASSERT_TRUE(
        LoadRunConfig(write(R"({"resource_path":"m","map_cache_dir":"c","offline":{"data_dir":"data"}})"), c, error));
    EXPECT_EQ(c.pose_log, dir_.file("run/logs/mine.log"));
    EXPECT_EQ(c.pose_log_source, "POSE_LOG");
    setenv("POSE_LOG", "missing.log", 1);
    EXPECT_EQ(AutoResolvePoseLog(base, {}, {}), "");  // a set variable naming no file is passed over
}

TEST(CloudspotOutcomes, CsvCell) {
    struct Case {
        char const* in;
        char const* out;
    };
    // Quotes are added only where a comma, a quote, a line feed or a carriage return would break
    // the row, and inner quotes are doubled. An empty text stays empty and does not become a pair
    // of quotes.
    Case const cases[] = {{"plain", "plain"},
                          {"a,b", "\"a,b\""},
                          {"say \"hi\"", "\"say \"\"hi\"\"\""},
                          {"line\nbreak", "\"line\nbreak\""},
                          {"cr\r", "\"cr\r\""},
                          {"", ""}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(CsvCell(c.in), c.out);
    }
}

// The distance, angle and pixel limit are fixed because the expected reasons quote them as 0.25,
// 0.5 and 6. All the other fields stay zero, pixel_reject included.
YqKeyspotCompareResult resultOf(int located, int nearest, int raw, int valid, int zSkip, int kp, int proj, int dist) {
    YqKeyspotCompareResult r{};
    r.located = located;
    r.nearest_found = nearest;
    r.raw_matches = raw;
    r.valid_matches = valid;
    r.z_skip = zSkip;
    r.keypoint_reject = kp;
    r.projection_reject = proj;
    r.pixel_distance_reject = dist;
    r.nearest_distance = 0.25f;
    r.nearest_angle = 0.5f;
    r.pixel_threshold = 6.0f;
    return r;
}

TEST(CloudspotOutcomes, Classification) {
    struct Case {
        char const* label;
        int status;
        YqKeyspotCompareResult r;
        bool is3d;
        int topk;
        std::string category;
        std::string reasonPart;
    };
    // With 3 valid matches against a threshold of 8 the shortage is 5. z_skip and keypoint both
    // stand at 12 and z_skip is named; when all counters are zero, pixel distance is. The status
    // is judged before the result: the same empty result is nearest_not_found at status 0 but
    // api_no_data at 4.
    Case const cases[] = {
        {"located", 0, resultOf(1, 1, 40, 20, 0, 0, 0, 0), true, 500, "none", "ok"},
        {"no nearest", 0, resultOf(0, 0, 0, 0, 0, 0, 0, 0), true, 500, "nearest_not_found",
         "no map point found near the provided accurate pose"},
        {"no raw", 0, resultOf(0, 1, 0, 0, 0, 0, 0, 0), true, 500, "no_raw_matches", "zero raw matches"},
        {"z_skip dominates, keypoint tie kept out", 0, resultOf(0, 1, 40, 3, 12, 12, 10, 10), true, 500,
         "valid_match_shortage_z_skip",
         "valid matches below threshold: valid=3 threshold=8 shortage=5 dominant_reject=z_skip(12) raw=40 "
         "nearest_distance=0.25 nearest_angle=0.5 pixel_limit=6"},
        {"2D z unusable", 0, resultOf(0, 1, 30, 0, 30, 0, 0, 0), false, 500, "2d_map_feature_z_unusable",
         "z_skip=30 topk=30 raw=30 nearest_distance=0.25"},
        {"3D same numbers", 0, resultOf(0, 1, 30, 0, 30, 0, 0, 0), true, 500, "valid_match_shortage_z_skip",
         "shortage=8"},
        {"pixel distance when all zero", 0, resultOf(0, 1, 5, 0, 0, 0, 0, 0), true, 500,
         "valid_match_shortage_pixel_distance_reject", "(0)"},
        {"threshold met, not located", 0, resultOf(0, 1, 40, 9, 0, 0, 0, 0), true, 500, "located_false_unknown",
         "appears satisfied"},
        {"no data", 4, resultOf(0, 0, 0, 0, 0, 0, 0, 0), true, 500, "api_no_data",
         "compare returned YQ_KEYSPOT_NO_DATA"},
        {"other status", 5, resultOf(0, 0, 0, 0, 0, 0, 0, 0), true, 500, "api_error", "compare returned status=5"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        // The threshold is 8 for all rows, so 9 valid matches without a location end as
        // located_false_unknown.
        FailureInfo const f = ClassifyCompare(c.status, c.r, c.is3d, c.topk, 8);
        EXPECT_EQ(f.category, c.category);
        EXPECT_NE(f.reason.find(c.reasonPart), std::string::npos) << f.reason;
    }
}

TEST(CloudspotOutcomes, SetupRowsAreByteExact) {
    // The two rows carry the same facts in different places: the reason is the 5th column here and
    // the 23rd in the summary, and the status 4 is the 14th here and the 10th there.
    EXPECT_EQ(SetupFailedDetailRow("no compare frames selected"),
              "0,offline_setup,0,offline_setup_failed,no compare frames selected,,,,,,,,,4,0,0,0,0,0,0,0,0,0,0,0\n");
    EXPECT_EQ(SetupFailedSummaryRow("pose log has no valid pose entries"),
              "0,offline_setup,0,0,0,0,0,0,0,4,0,0,0,0,0,0,0,0,0,0,0,offline_setup_failed,pose log has no valid pose "
              "entries,,\n");
    // Both rows have the headers' 25 columns.
    for (std::string row : {SetupFailedDetailRow("r"), SetupFailedSummaryRow("r")}) {
        // 25 columns need 24 commas. Counting them this way works because the reason "r" has no
        // comma of its own.
        EXPECT_EQ(std::count(row.begin(), row.end(), ','), 24);
    }
    std::string const header = kCompareSummaryHeader;
    EXPECT_EQ(std::count(header.begin(), header.end(), ','), 24);
}

TEST(CloudspotOutcomes, FailureRowsAndCategories) {
    CategoryCounts counts;
    std::ostringstream details;
    // A comma in the stem and in the path, so that both cells have to be quoted in the row.
    FramePair const frame{"a,b", "/d/a,b.jpg", ""};
    YqKeyspotPose3D const pose{};
    YqKeyspotCompareResult const r{};
    // One call both writes the detail row and raises the counter of its category, so two rows of
    // missing_pose must later be counted as 2.
    WriteFailure(details, counts, "missing_pose", "say \"x\"", 3, frame, 1.7e12, pose, 4, r);
    WriteFailure(details, counts, "missing_pose", "again", 4, frame, 0, pose, 4, r);
    WriteFailure(details, counts, "api_error", "compare returned status=5", 5, frame, 0, pose, 5, r);
    // Only the first row is compared in full. The time appears as 1.7e+12 through the stream's
    // default format, and the empty cloud path leaves an empty cell.
    EXPECT_EQ(details.str().substr(0, details.str().find('\n')),
              "3,\"a,b\",1.7e+12,missing_pose,\"say \"\"x\"\"\",\"/d/a,b.jpg\",,0,0,0,0,0,0,4,0,0,0,0,0,0,0,0,0,0,0");
    std::ostringstream categories;
    WriteFailureCategories(categories, counts);
    std::string const text = categories.str();
    EXPECT_EQ(text.rfind("failure_category,count\n", 0), 0u);
    // The line feeds on both sides make this match a whole line, wherever the category stands in
    // the list.
    EXPECT_NE(text.find("\nmissing_pose,2\n"), std::string::npos);
    EXPECT_NE(text.find("\napi_error,1\n"), std::string::npos);
}

TEST(CloudspotOutcomes, NoDataIsAskedFiveTimesWithASecondOfWaiting) {
    struct Case {
        char const* label;
        std::vector<int> answers;
        int calls;
        int waited;
        int status;
    };
    // The first row holds six answers, so that a sixth call would show up as a wrong count and not
    // read past the end. Its 1000 ms fit a wait of 200 after each NO_DATA, the fifth included. Any
    // other status, such as 3, ends the loop without waiting.
    Case const cases[] = {
        {"five no data", {4, 4, 4, 4, 4, 4}, 5, 1000, 4},
        {"ready on the second", {4, 0}, 2, 200, 0},
        {"error at once", {3}, 1, 0, 3},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        int calls = 0, waited = 0;
        YqKeyspotCompareResult r{};
        // Both the compare and the wait are passed in, so the test adds up the milliseconds
        // without spending them.
        int const s = CompareWithRetry([&](YqKeyspotCompareResult*) { return c.answers[calls++]; }, r,
                                       [&](int ms) { waited += ms; });
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(waited, c.waited);
        EXPECT_EQ(s, c.status);
        // The status left after the last try must lead to api_no_data exactly when it is 4.
        EXPECT_EQ(ClassifyCompare(s, r, true, 1, 1).category == "api_no_data", c.status == 4);
    }
}

TEST(CloudspotRegion, CountAndBoxFromTheEnvironment) {
    RunConfig run;
    run.region_enabled = true;
    run.region_top_n = 5;
    // A variable that is set decides alone: "0" switches region matching off although the run
    // enables it, and a text without a number also reads as 0. Only a null pointer lets the run's
    // own count through, and that is 0 when the run has it disabled.
    EXPECT_EQ(RegionMatchCount("0", run), 0);
    EXPECT_EQ(RegionMatchCount("abc", run), 0);
    EXPECT_EQ(RegionMatchCount("3", run), 3);
    EXPECT_EQ(RegionMatchCount(nullptr, run), 5);
    run.region_enabled = false;
    EXPECT_EQ(RegionMatchCount(nullptr, run), 0);
    // The nines show which places are written. A short list changes only the values it has, so
    // "1,2" leaves the last two alone. In the longer one a non-number and an empty part become 0,
    // and the fifth part is ignored.
    double box[4] = {9, 9, 9, 9};
    ApplyRegionBox("1,2", box);
    EXPECT_EQ(box[0], 1);
    EXPECT_EQ(box[1], 2);
    EXPECT_EQ(box[2], 9);
    EXPECT_EQ(box[3], 9);
    ApplyRegionBox("x,,3.5,4,5", box);
    EXPECT_EQ(box[0], 0);
    EXPECT_EQ(box[1], 0);
    EXPECT_EQ(box[2], 3.5);
    EXPECT_EQ(box[3], 4);
}

TEST(CloudspotSetup, LibraryConfigurationValues) {
    XfeatModelConfig model;
    // Differs from the library default on purpose, so that the value in the result can only come
    // from the model.
    model.top_k = 1024;
    RunConfig run;
    run.work_mode = 0;
    YqKeyspotConfig c;
    std::string error;
    ASSERT_TRUE(BuildKeyspotConfig(run, model, c, error));
    EXPECT_EQ(c.match_topk, 1024);  // the stand-in's default is 2048
    EXPECT_EQ(c.pipeline_mode, 2);
    EXPECT_EQ(c.mapping_min_valid_feature_z_count, 8);  // the valid threshold, in 2D
    auto algorithm = std::make_shared<nlohmann::json>(
        nlohmann::json{{"match_topk", 4096}, {"match_valid_threshold", 6}, {"ratio", 0.5}});
    // The run shares this object with the test, so the edit made further down reaches it without
    // another assignment. The match_topk in it overrides the model's: 4096 replaces 1024.
    run.algorithm_config = algorithm;
    ASSERT_TRUE(BuildKeyspotConfig(run, model, c, error));
    EXPECT_EQ(c.match_topk, 4096);
    EXPECT_EQ(c.mapping_min_valid_feature_z_count, 6);
    EXPECT_FLOAT_EQ(c.ratio, 0.5f);
    run.work_mode = 1;
    ASSERT_TRUE(BuildKeyspotConfig(run, model, c, error));
    // In 3D the threshold is not carried over; the same settings that gave 6 in 2D now give 0.
    EXPECT_EQ(c.mapping_min_valid_feature_z_count, 0);
    (*algorithm)["match_valid_threshold"] = "six";
    EXPECT_FALSE(BuildKeyspotConfig(run, model, c, error));
    // The message begins with the key at fault, so that a user can find it in the file.
    EXPECT_EQ(error.rfind("match_valid_threshold: ", 0), 0u) << error;
}

TEST(CloudspotSetup, CameraAndMasks) {
    PoseLogCamera meta;
    std::string source;
    YqKeyspotCamera cam = BuildKeyspotCamera(meta, source);
    // Metadata that is not valid is ignored as a whole, and the fixed intrinsics with an identity
    // rotation are used.
    EXPECT_EQ(source, "built-in fallback");
    EXPECT_DOUBLE_EQ(cam.K[0], 734.7294658756837);
    EXPECT_DOUBLE_EQ(cam.K[5], 595.1362685172313);
    EXPECT_EQ(cam.R[0], 1.0);
    meta.valid = true;
    meta.K[0] = 400;
    // Three offsets and then three angles in degrees. The 90 alone gives a first matrix row of (0,
    // -1, 0), as a quarter turn about z does, and the third offset arrives in t[2].
    double const ext[6] = {0.1, 0.2, 0.3, 90, 0, 0};
    std::copy(ext, ext + 6, meta.extrinsics);
    cam = BuildKeyspotCamera(meta, source);
    EXPECT_EQ(source, "pose.log");
    // A tolerance is needed because the cosine of 90 degrees is not exactly 0 in floating point.
    EXPECT_NEAR(cam.R[0], 0.0, 1e-12);
    EXPECT_NEAR(cam.R[1], -1.0, 1e-12);
    EXPECT_NEAR(cam.R[2], 0.0, 1e-12);
    EXPECT_DOUBLE_EQ(cam.t[2], 0.3);

    RunConfig run;
    FeatureMasks masks;
    std::string error;
    // Without an algorithm configuration the built-in mask values apply.
    ASSERT_TRUE(ReadFeatureMasks(run, masks, error));
    EXPECT_EQ(masks.black_border, 1);
    EXPECT_EQ(masks.dilate_px, 5);
    EXPECT_EQ(masks.black_threshold, 8);
    auto algorithm = std::make_shared<nlohmann::json>(
        nlohmann::json::parse(R"({"feature_mask_files":["a.png",3,"b.png"],"feature_mask_dilate_px":2})"));
    run.algorithm_config = algorithm;
    // The 3 in the file list is skipped without an error, while a text for the black border
    // further down makes the call fail. Keys that are present replace the defaults, so the
    // dilation falls from 5 to 2.
    ASSERT_TRUE(ReadFeatureMasks(run, masks, error));
    EXPECT_EQ(masks.files, (std::vector<std::string>{"a.png", "b.png"}));
    EXPECT_EQ(masks.dilate_px, 2);
    (*algorithm)["feature_mask_black_border"] = "yes";
    EXPECT_FALSE(ReadFeatureMasks(run, masks, error));
}

TEST(CloudspotSetup, HoldoutLeavesAFrameForTheMap) {
    // Asking for 5 of 3 frames gives 2, since one must stay for the map. With one frame or none
    // there is nothing to hold out.
    EXPECT_EQ(SelectHoldout(3, 5, 7).size(), 2u);
    EXPECT_TRUE(SelectHoldout(1, 5, 7).empty());
    EXPECT_TRUE(SelectHoldout(0, 5, 7).empty());
    auto const a = SelectHoldout(20, 3, 7);
    // The same seed must pick the same frames, so that a run can be repeated; the indices come out
    // in ascending order.
    EXPECT_EQ(a, SelectHoldout(20, 3, 7));
    EXPECT_TRUE(std::is_sorted(a.begin(), a.end()));
    EXPECT_NE(a, SelectHoldout(20, 3, 8));
}

TEST(CloudspotSetup, MapCacheRemovalRefusals) {
    testkit::TempDir dir;
    fs::create_directories(dir.file("cache"));
    fs::create_directories(dir.file("built/sub"));
    testkit::writeFile(dir.file("built/sub/map.bin"), "m");
    // Written after map.bin, because the marker lists what the folder holds at that moment. Files
    // that appear later count as foreign.
    ASSERT_TRUE(WriteMapCacheMarker(dir.file("built")));
    RunConfig run;
    run.output_dir = dir.file("out");
    run.resource_path = dir.file("res");
    struct Case {
        char const* label;
        std::string cache;
        bool marker;
        char const* extra;    // a file put into the folder, or nullptr
        char const* refusal;  // part of the reason, or "" when the folder may be removed
    };
    // An empty refusal means the folder may be removed. A folder needs a marker, and its content
    // must be covered by it. Holding the output, the pose log or a query folder is refused in any
    // case. A folder that does not exist has nothing to lose and passes.
    Case const cases[] = {
        {"root", "/", false, nullptr, "root"},
        {"home", std::getenv("HOME") != nullptr ? std::getenv("HOME") : "/", false, nullptr, "holds"},
        {"holds the output", dir.path(), true, nullptr, "the output folder"},
        {"no marker", dir.file("cache"), false, nullptr, "marker"},
        {"marked and empty", dir.file("cache"), true, nullptr, ""},
        {"absent", dir.file("none"), false, nullptr, ""},
        {"built: only the listed files", dir.file("built"), false, nullptr, ""},
        {"holds the pose log", dir.file("built"), false, "pose.log", "the pose log"},
        {"holds a query folder", dir.file("built"), false, "q/1.jpg", "the query folder"},
        {"holds an unlisted file", dir.file("built"), false, "sub/other.bin", "sub/other.bin, which no build"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        std::string const extra = c.extra != nullptr ? c.extra : "";
        // The run's own paths are moved into the built folder only for the rows about them;
        // otherwise they point beside it, so that these refusals cannot hide the one under test.
        run.pose_log = dir.file(extra == "pose.log" ? "built/pose.log" : "pose.log");
        run.query_dirs = {dir.file(extra.rfind("q/", 0) == 0 ? "built/q" : "q")};
        // Removed for every row and written again only where the row asks for it, so the rows do
        // not depend on their order. This marker lists no files, which is enough for an empty
        // folder.
        fs::remove(fs::path(dir.file("cache")) / kMapCacheMarker);
        if (c.marker) testkit::writeFile(dir.file("cache/") + kMapCacheMarker, "map cache built by cloudspot\n");
        if (c.extra != nullptr) testkit::writeFile(dir.file("built/") + c.extra, "x");
        run.map_cache_dir = c.cache;
        std::string const refusal = MapCacheRemovalRefusal(run);
        if (*c.refusal == '\0') {
            EXPECT_EQ(refusal, "");
        } else {
            EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
        }
        // Each row's extra file has to go again, or it would count as unlisted in the rows after
        // it.
        fs::remove_all(dir.file("built/q"));
        fs::remove(dir.file("built/pose.log"));
        fs::remove(dir.file("built/sub/other.bin"));
    }
    EXPECT_EQ(MapCacheForeignEntry(dir.file("built")), "");
    EXPECT_EQ(MapCacheForeignEntry(dir.file("none")), "");
    testkit::writeFile(dir.file("plain/a.txt"), "a");
    // Without a marker every file is foreign, and the name comes back relative to the folder.
    EXPECT_EQ(MapCacheForeignEntry(dir.file("plain")), "a.txt");
}

TEST(CloudspotConsole, LevelNames) {
    struct Case {
        int level;
        char const* text;
        char const* line;
    };
    // A level outside the known four is printed as INFO, and a null text gives an empty message
    // instead of being passed to the stream.
    Case const cases[] = {{0, "d", "[DEBUG] d\n"}, {1, "i", "[INFO] i\n"}, {2, "w", "[WARN] w\n"},
                          {3, "e", "[ERROR] e\n"}, {7, "x", "[INFO] x\n"}, {1, nullptr, "[INFO] \n"}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.line);
        std::ostringstream captured;
        std::streambuf* const old = std::cout.rdbuf(captured.rdbuf());
        LogCallback(c.level, c.text, nullptr);
        // Put back before captured goes out of scope, or cout would be left writing to a destroyed
        // buffer.
        std::cout.rdbuf(old);
        EXPECT_EQ(captured.str(), c.line);
    }
}

TEST(CloudspotConsole, AWriterThreadLeavesEveryWriteWhole) {
    std::stringbuf first, second;
    TeeStreamBuf tee(&first, &second);
    // Lines of 200 equal letters make any mixing of the two writers visible as a line that is
    // neither all a nor all b.
    std::string const a(200, 'a'), b(200, 'b');
    std::thread library([&] {
        std::ostream os(&tee);
        // The sum is formed first, so the line and its end reach the tee as one write. Sent as
        // two, the other thread could slip in between. Each thread also has its own ostream, so
        // only the tee is shared.
        for (int i = 0; i < 500; ++i) os << a + "\n";
    });
    {
        std::ostream os(&tee);
        for (int i = 0; i < 500; ++i) os << b + "\n";
    }
    // The targets may be read only once the writer has finished.
    library.join();
    for (std::stringbuf const* target : {&first, &second}) {
        std::istringstream lines(target->str());
        std::string line;
        int count = 0;
        while (std::getline(lines, line)) {
            ++count;
            ASSERT_TRUE(line == a || line == b) << line.substr(0, 40);
        }
        // Two writers with 500 lines each, and both targets must have all of them.
        EXPECT_EQ(count, 1000);
    }
}

TEST(CloudspotConsole, TheTeeEndsWithItsScope) {
    testkit::TempDir dir;
    std::string const path = dir.file("run.log");
    std::ostringstream terminal;
    // A string stream takes the terminal's place before the tee is built, so the tee passes its
    // output on to it. The inner braces end the tee while the stream is still in place, which lets
    // "after" show that the file no longer receives anything.
    std::streambuf* const old = std::cout.rdbuf(terminal.rdbuf());
    {
        ScopedLogTee tee(path);
        ASSERT_TRUE(tee.isOpen());
        std::cout << "inside\n";
    }
    std::cout << "after\n";
    std::cout.rdbuf(old);
    EXPECT_EQ(testkit::readFile(path), "inside\n");
    EXPECT_EQ(terminal.str(), "inside\nafter\n");
    // The parent folder does not exist, so the file cannot be opened; this is reported by isOpen
    // and not by an exception.
    ScopedLogTee broken(dir.file("no/such/folder/run.log"));
    EXPECT_FALSE(broken.isOpen());
}

}  // namespace
