// cloudspot as built, on recordings of the kit's tag ceiling: every exit code, holdout, mapping and
// compare switched off, 2D and 3D runs that locate their held-out frames, the region batch, and the
// refusals of clear_map_cache.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "build_paths.h"
#include "cloudspot_recording.h"
#include "keyspot/keyspot.h"
#include "kit/test_paths.h"
#include "pair_tool_run.h"

// Qualified, so keyspot_test must already declare it, and it has to stay outside the unnamed
// namespace below, where a member of keyspot_test could not be defined. The folder comes from the
// build's own YQ_BINARY_DIR.
std::string keyspot_test::toolBinDir() { return std::string(YQ_BINARY_DIR) + "/bin"; }

namespace {

namespace fs = std::filesystem;

// Splits at line ends alone, so the header counts as a line and a report of n rows has size n + 1.
// A final line end adds no empty entry. A quoted field holding a line break would come back as two
// entries.
std::vector<std::string> csvLines(std::string const& path) {
    std::vector<std::string> lines;
    std::istringstream in(testkit::readFile(path));
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// Each search starts one character after the last hit, so overlapping hits count too: "aa" is
// found twice in "aaa".
int countOf(std::string const& text, std::string const& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class Cloudspot : public testing::Test {
protected:
    // Runs before each test body, so a test can rely on a clean environment and on the res folder
    // that config() names.
    void SetUp() override {
        // The tool sees this process's environment, as PerFrameRegionMatchFollowsTheEnvironment
        // relies on. A value left in the developer's shell would otherwise change what the runs
        // do.
        for (char const* name : {"YQ_FEAT_POSE_LOG", "POSE_LOG", "YQ_REGION_MATCH_TOPN", "YQ_REGION_BOX"})
            unsetenv(name);
        cloudspot_test::writeResources(dir_.file("res"));
    }

    // A run configuration in the test folder: mode, mapping folder (empty: mapping off; else holdout 3)
    // and extra members (a JSON text without its braces; its own "mapping" replaces the default one).
    std::string config(std::string const& mode, std::string const& mapping, std::string const& extra = "",
                       std::string const& name = "offline_config.json") {
        // The paths in the text are relative and resolve because run() starts the tool in the test
        // folder. Members of extra come last, and tests use that to override a default:
        // "resource_path":"nowhere" after "resource_path":"res" must be the one that counts.
        std::ostringstream s;
        s << "{\"work_mode\":\"" << mode << "\",\"resource_path\":\"res\",\"output_dir\":\"out\",\"seed\":7";
        // A "mapping" member of extra takes the place of the default one.
        if (!mapping.empty() && extra.find("\"mapping\":") == std::string::npos) {
            // The text search above keeps a second mapping object from being written when extra
            // brings one. Such a test has to give enabled, data_dir and holdout_count itself,
            // since nothing is merged from this default.
            s << ",\"mapping\":{\"enabled\":true,\"data_dir\":\"" << mapping << "\",\"holdout_count\":3}";
        }
        // The comma is added here, so extra must start with a member and not with a comma.
        if (!extra.empty()) s << "," << extra;
        s << "}";
        testkit::writeFile(dir_.file(name), s.str());
        // Returns the bare name, as run() expects. A second call with the same name overwrites the
        // first file, so configurations that are all written before the first run need names of
        // their own.
        return name;
    }

    // The working folder is the test folder, which is what makes "res", "out" and "rec" in a
    // configuration point into it.
    keyspot_test::ToolRun run(std::string const& configName) {
        keyspot_test::ToolRun r = keyspot_test::runTool("cloudspot", {configName}, dir_.path());
        return r;
    }

    std::string out(std::string const& name) const { return dir_.file("out/" + name); }

    // googletest builds a new fixture object for each test, so folder and recorder are not shared
    // between tests. The rendered frames are: they sit in a static map of CeilingRecorder and
    // carry over within the process.
    testkit::TempDir dir_;
    cloudspot_test::CeilingRecorder recorder_;
};

// The table's initialisers write all configurations before the first run, which is why the cases
// after the first carry their own file names. The runs then follow in table order in the same test
// folder, and those that keep the default output_dir write to the same out folder.
TEST_F(Cloudspot, ExitCodes) {
    recorder_.write(dir_.file("rec"), cloudspot_test::sTrajectory(6), false);
    struct Case {
        char const* label;
        std::string config;  // empty: no argument at all
        int code;
        char const* text;  // in standard error or output
    };
    // A cache folder that exists but holds no map, for the case that switches mapping off and
    // loads a stored one.
    fs::create_directories(dir_.file("emptycache"));
    fs::create_directories(dir_.file("noimages"));
    // Copies what is inside images, so the pictures lie directly in bare and no pose.log lies
    // beside them. Mapping from rec can then succeed while the compare finds no poses.
    fs::copy(dir_.file("rec/images"), dir_.file("bare"), fs::copy_options::recursive);
    // A plain file under the name used as map_cache_dir, where a folder is needed.
    testkit::writeFile(dir_.file("cachefile"), "x");
    // A directory that bears the report's name: the tool cannot open it for writing, whatever
    // rights the user running the test has.
    fs::create_directories(dir_.file("blocked/mapping_frames.csv"));
    testkit::writeFile(dir_.file("res32/config.json"), R"({"descriptor_dim":32})");
    std::string const badCamera = dir_.file("badcam");
    // Both focal lengths in this camera matrix are 0. The folder still gets one frame with a pose,
    // so the run fails at the camera and not earlier for want of data.
    testkit::RecordingWriter badCam(badCamera, R"({"top_cam_info":{"K":[0,0,320,0,0,180,0,0,1]}})");
    badCam.add(recorder_.frame(cloudspot_test::sTrajectory(1)[0]), 0, 0, 0, 1700000000000);
    // The broken configuration uses the comma operator: it writes bad.json, then yields its name.
    // Its single open brace is never closed, so parsing has to fail.
    Case const cases[] = {
        {"passed", config("2d", "rec"), 0, "XFEAT offline test finished map="},
        {"no argument", "", 1, "usage: "},
        {"broken configuration", (testkit::writeFile(dir_.file("bad.json"), "{"), "bad.json"), 1,
         "load config failed: invalid json"},
        {"no config.json", config("2d", "rec", "\"resource_path\":\"nowhere\"", "c2.json"), 2,
         "invalid XFeat config: "},
        {"library init", config("2d", "rec", "\"resource_path\":\"res32\"", "c3.json"), 3, "yq_keyspot_init failed: "},
        {"library configuration", config("2d", "rec", "\"algorithm_config\":{\"match_topk\":0}", "c4.json"), 4,
         "yq_keyspot_set_config failed: "},
        {"wrong algorithm_config type", config("2d", "rec", "\"algorithm_config\":{\"ratio\":\"half\"}", "c4b.json"), 4,
         "invalid algorithm_config ratio: type must be a number"},
        {"camera", config("2d", "badcam", "", "c5.json"), 5, "yq_keyspot_update_camera failed: "},
        {"mapping start", config("2d", "rec", "\"map_cache_dir\":\"cachefile\"", "c6.json"), 6,
         "yq_keyspot_mapping_start failed: "},
        {"no stored map",
         config("2d", "", "\"map_cache_dir\":\"emptycache\",\"offline\":{\"data_dir\":\"rec\"}", "c7.json"), 7,
         "yq_keyspot_switch_map_cache failed: "},
        {"no compare frame", config("2d", "rec", "\"offline\":{\"data_dir\":\"noimages\"}", "c8.json"), 8,
         "no compare image files found in "},
        {"a report that cannot be created", config("2d", "rec", "\"output_dir\":\"blocked\"", "c2b.json"), 2,
         "open report failed: \""},
        {"compare without its own poses", config("2d", "rec", "\"offline\":{\"data_dir\":\"bare\"}", "c9.json"), 9,
         "pose log has no valid pose entries"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        // An empty config stands for a call without arguments, which run() cannot make because it
        // passes one name in every call.
        keyspot_test::ToolRun const r =
            c.config.empty() ? keyspot_test::runTool("cloudspot", {}, dir_.path()) : run(c.config);
        EXPECT_EQ(r.status, c.code) << r.err;
        // Both streams are joined, so a case need not say which of them carries its message.
        EXPECT_NE((r.err + r.out).find(c.text), std::string::npos) << r.out << r.err;
    }
}

// Both recordings ask for 5 held-out frames, more than they have. With 3 frames, 2 may be held out
// so that one is left to map; with 1 frame none may be, and the holdout line must be missing
// altogether.
TEST_F(Cloudspot, HoldoutNeverTakesTheLastMapFrame) {
    recorder_.write(dir_.file("rec3"), cloudspot_test::sTrajectory(3), false);
    recorder_.write(dir_.file("rec1"), cloudspot_test::sTrajectory(1), false);
    struct Case {
        char const* data;
        char const* line;
    };
    for (Case const& c : {Case{"rec3", "holdout random frames=2 seed=7"}, Case{"rec1", ""}}) {
        SCOPED_TRACE(c.data);
        // extra has its own mapping member with holdout_count 5, so config() leaves out its
        // default of 3. The compare is off, so the exit code depends on the mapping alone.
        keyspot_test::ToolRun const r =
            run(config("2d", c.data,
                       "\"mapping\":{\"enabled\":true,\"data_dir\":\"" + std::string(c.data) +
                           "\",\"holdout_count\":5},\"offline\":{\"enabled\":false}"));
        EXPECT_EQ(r.status, 0) << r.err;
        if (*c.line != '\0') {
            EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
            // The rows are counted as well as the console line, so the report has to agree with
            // what was printed.
            EXPECT_EQ(countOf(testkit::readFile(out("mapping_frames.csv")), ",1,holdout"), 2);
        } else {
            EXPECT_EQ(r.out.find("holdout random frames="), std::string::npos);
        }
    }
}

TEST_F(Cloudspot, LocatesTheThreeHeldOutFramesIn2D) {
    recorder_.write(dir_.file("rec"), cloudspot_test::sTrajectory(20), false);
    keyspot_test::ToolRun const r = run(config("2d", "rec"));
    // An assertion that ends the test: the reports read below may not exist after a failed run.
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    // The macro is joined to the text before it at compile time, so it must expand to a string
    // literal.
    EXPECT_NE(r.out.find("[INFO] " YQ_KEYSPOT_STANDIN_NOTICE), std::string::npos);
    EXPECT_NE(r.out.find("holdout random frames=3 seed=7"), std::string::npos);
    EXPECT_NE(r.out.find("2D compare summary compared=3 located=3/3 expected=3 failures=0"), std::string::npos)
        << r.out;
    // The configuration names neither a camera nor a pose log. Both have to come from the
    // recording's pose.log, whose first line is the camera.
    EXPECT_NE(r.out.find("camera source=pose.log"), std::string::npos);
    EXPECT_NE(r.out.find("pose_log_source=search"), std::string::npos);
    auto const mapping = csvLines(out("mapping_frames.csv"));
    // One header and 20 frames; held-out frames are listed too, marked in the holdout column.
    ASSERT_EQ(mapping.size(), 21u);
    EXPECT_EQ(mapping[0], "index,frame_id,stem,image_path,pcd_path,timestamp_ms,holdout,status");
    auto const summary = csvLines(out("compare_summary.csv"));
    ASSERT_EQ(summary.size(), 4u);
    // Exactly the held-out frames were compared.
    std::vector<std::string> held;
    // Starts at 1 to pass over the header. The text before the first comma is the frame's index,
    // which counts from 0.
    for (size_t i = 1; i < mapping.size(); ++i) {
        if (mapping[i].find(",1,holdout") != std::string::npos)
            held.push_back(mapping[i].substr(0, mapping[i].find(',')));
    }
    ASSERT_EQ(held.size(), 3u);
    // Row i of the summary is paired with the i-th held-out row of the mapping report, so the
    // order of the two reports must agree as well. A held-out frame at index 4, for example, must
    // appear in the summary with frame id 5.
    for (size_t i = 1; i < summary.size(); ++i) {
        EXPECT_NE(summary[i].find(",none,ok,"), std::string::npos) << summary[i];
        // frame id = position + 1 for the numbered stems 1..20
        EXPECT_EQ(summary[i].substr(0, summary[i].find(',')), std::to_string(std::stoi(held[i - 1]) + 1));
    }
    EXPECT_EQ(csvLines(out("failure_details.csv")).size(), 1u);
    EXPECT_EQ(csvLines(out("failure_categories.csv")), std::vector<std::string>{"failure_category,count"});
    // run.log holds the console, the library's lines included.
    std::string const log = testkit::readFile(out("run.log"));
    EXPECT_NE(log.find("XFEAT offline tool start"), std::string::npos);
    // 20 recorded frames less the 3 held out.
    EXPECT_NE(log.find("[INFO] keyspot: map built frames=17"), std::string::npos);
    // The marker that a later clear_map_cache looks for before it removes anything.
    EXPECT_TRUE(fs::exists(out("map_cache/.cloudspot_map_cache")));
}

TEST_F(Cloudspot, LocatesTheThreeHeldOutFramesIn3DWithClouds) {
    // true also writes a pcd/<n>.pcd for each image, which the 3D run pairs with the image of the
    // same number.
    recorder_.write(dir_.file("rec"), cloudspot_test::sTrajectory(20), true);
    keyspot_test::ToolRun const r = run(config("3d", "rec"));
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_NE(r.out.find("3D compare summary compared=3 located=3/3 expected=3 failures=0"), std::string::npos)
        << r.out;
    auto const mapping = csvLines(out("mapping_frames.csv"));
    ASSERT_EQ(mapping.size(), 21u);
    // mapping[1] is the first frame, since mapping[0] is the header.
    EXPECT_NE(mapping[1].find("/pcd/1.pcd,"), std::string::npos) << mapping[1];
}

TEST_F(Cloudspot, ARejectedMappingFrameIsWrittenAndSkipped) {
    recorder_.write(dir_.file("rec"), cloudspot_test::sTrajectory(5), false);
    // Keeps the name and place of the third frame and spoils its content, so the file is still
    // found and listed but cannot be decoded.
    testkit::writeFile(dir_.file("rec/images/3.jpg"), "not a picture");
    // This mapping member sets no holdout_count, and the run is expected to hold nothing out: 5
    // collected, 4 accepted, 0 held out.
    keyspot_test::ToolRun const r =
        run(config("2d", "rec", "\"mapping\":{\"enabled\":true,\"data_dir\":\"rec\"},\"offline\":{\"enabled\":false}"));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("[WARN] skip frame 3 status=2"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("collected mapping frames=5 accepted=4 holdout=0"), std::string::npos);
    auto const mapping = csvLines(out("mapping_frames.csv"));
    ASSERT_EQ(mapping.size(), 6u);
    // The last two columns are holdout 0 and status 2, the same status as in the warning. The
    // rejected frame keeps its row, so the report still has 5 rows and a header.
    EXPECT_EQ(mapping[3].substr(mapping[3].size() - 4), ",0,2");
    // rfind with position 0 tests for a prefix: index 2, frame id 3, stem 3.
    EXPECT_EQ(mapping[3].rfind("2,3,3,", 0), 0u) << mapping[3];
}

TEST_F(Cloudspot, MappingOffLoadsTheStoredMapAndCompareOffWritesHeaders) {
    recorder_.write(dir_.file("rec"), cloudspot_test::sTrajectory(6), false);
    // The first run builds the map in out/map_cache, which the second run loads, so their order
    // matters. With the compare off, its three reports must still exist with their headers.
    keyspot_test::ToolRun r = run(config("2d", "rec", "\"offline\":{\"enabled\":false}"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(csvLines(out("compare_summary.csv")).size(), 1u);
    EXPECT_EQ(csvLines(out("failure_details.csv")).size(), 1u);
    EXPECT_EQ(csvLines(out("failure_categories.csv")).size(), 1u);
    EXPECT_EQ(r.out.find("compare summary"), std::string::npos);

    // An empty mapping folder leaves the mapping member out. max_frames limits the compare to 4 of
    // the 6 images, so 4 are expected.
    r = run(config("2d", "", "\"map_cache_dir\":\"out/map_cache\",\"offline\":{\"data_dir\":\"rec\",\"max_frames\":4}",
                   "c2.json"));
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    // Both runs write to out. The 6 rows of the first run must be gone, which shows that the
    // report is started anew.
    EXPECT_EQ(csvLines(out("mapping_frames.csv")).size(), 1u);
    EXPECT_NE(r.out.find("2D compare summary compared=4 located=4/4 expected=4 failures=0"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("holdout random"), std::string::npos);
}

TEST_F(Cloudspot, WrongPosesFailTheCheckWithTheirReasons) {
    recorder_.write(dir_.file("rec"), cloudspot_test::sTrajectory(8), false);
    // The compare folder: the same images with poses 30 cm off, and a frame outside the pose log's times.
    auto const truth = cloudspot_test::sTrajectory(8);
    // Only the logged poses move. The last argument of write() has the images rendered from truth,
    // so picture and log disagree by 0.3 m in y; t0 is spelled out just to reach that argument.
    auto shifted = truth;
    for (auto& p : shifted) p.y += 0.3;
    recorder_.write(dir_.file("cmp"), shifted, false, 1700000000000, &truth);
    // The comma in the name checks the quoting in the reports. The name is also no frame number,
    // and its timestamp of 0 lies far before the log's first time, so no pose can be interpolated.
    testkit::writeFile(dir_.file("cmp/images/9,odd.jpg"), testkit::readFile(dir_.file("rec/images/1.jpg")));
    keyspot_test::ToolRun const r = run(config("2d", "rec", "\"offline\":{\"data_dir\":\"cmp\"}"));
    EXPECT_EQ(r.status, 9);
    // 8 frames with shifted poses and the one without a pose make 9.
    EXPECT_NE(r.err.find("XFEAT reliability check failed: 9 / 9 compare frames did not return located=1"),
              std::string::npos)
        << r.err;
    std::string const details = testkit::readFile(out("failure_details.csv"));
    EXPECT_NE(details.find("valid_match_shortage_"), std::string::npos);
    EXPECT_NE(details.find("\"9,odd\""), std::string::npos);
    EXPECT_NE(details.find("missing_pose,pose interpolation failed for timestamp=0.000000"), std::string::npos)
        << details;
}

TEST_F(Cloudspot, RegionBatchBetweenTheMappedPoses) {
    // Recorded x runs from 0 to 1.1 in steps of 0.1. The queries in q stand at 0.25, 0.45 and so
    // on to 1.05, each 5 cm in x from its neighbours in the recording.
    recorder_.write(dir_.file("rec"), cloudspot_test::sTrajectory(12), false);
    // Query frames half-way between mapped poses, with their own pose log.
    recorder_.write(dir_.file("q"), cloudspot_test::sTrajectory(5, 0.25, 0.2), false);
    recorder_.write(dir_.file("qnolog"), cloudspot_test::sTrajectory(2, 0.35, 0.2), false);
    // The writer made a pose log, and without it these two frames have no true pose. They can
    // still be solved, but no error can be measured.
    fs::remove(dir_.file("qnolog/pose.log"));
    keyspot_test::ToolRun const r = run(config("2d", "rec",
                                               "\"offline\":{\"enabled\":false},\"region_match\":{\"enabled\":true,"
                                               "\"top_n\":0,\"query_dirs\":[\"q\",\"qnolog\"]}"));
    ASSERT_EQ(r.status, 0) << r.err;
    auto const lines = csvLines(out("region_match_batch.csv"));
    // A header, 5 rows for q and 2 for qnolog.
    ASSERT_EQ(lines.size(), 8u) << r.out;  // top_n 0 still asks for one region per frame
    EXPECT_EQ(lines[0], "query_dir,frame,rank,x,y,z,yaw,inliers,raw_matches,true_x,true_y,top1_err_m");
    EXPECT_NE(r.out.find("REGION_BATCH_SUMMARY dir=" + dir_.file("q") + " frames=5 solved=5 mean_top1_err_m="),
              std::string::npos)
        << r.out;
    // With no true pose to compare against, the mean is reported as -1 and the maximum stays 0.
    EXPECT_NE(r.out.find("REGION_BATCH_SUMMARY dir=" + dir_.file("qnolog") +
                         " frames=2 solved=2 mean_top1_err_m=-1 max_top1_err_m=0"),
              std::string::npos)
        << r.out;
    double worst = 0.0;
    // Rows 1 to 5 belong to q because the rows follow the order of query_dirs; row 6 is the first
    // of qnolog. The error is the last column, hence the search from the end.
    for (size_t i = 1; i <= 5; ++i) {
        double const err = std::stod(lines[i].substr(lines[i].rfind(',') + 1));
        worst = std::max(worst, err);
    }
    std::printf("region batch between mapped poses: worst top-1 error %.3f m (nearest mapped pose 0.05 m)\n", worst);
    EXPECT_LT(worst, 0.3);
    // true_x and true_y are 0 and the error is -1, so this 0,0 means an unknown pose and not the
    // origin.
    EXPECT_NE(lines[6].find(",0,0,-1"), std::string::npos) << lines[6];
}

TEST_F(Cloudspot, PerFrameRegionMatchFollowsTheEnvironment) {
    recorder_.write(dir_.file("rec"), cloudspot_test::sTrajectory(6), false);
    std::string const name = config("2d", "rec", "\"region_match\":{\"enabled\":true,\"top_n\":2}");
    keyspot_test::ToolRun r = run(name);
    ASSERT_EQ(r.status, 0) << r.err;
    // One line for each of the 3 frames held out by the default mapping.
    EXPECT_EQ(countOf(r.out, "REGION_MATCH frame="), 3);
    EXPECT_EQ(countOf(r.out, " | #1 ("), 3);
    // The environment must win over the configuration's top_n of 2, and 0 switches the matching
    // off. No assertion stands between setting and unsetting, so the variable cannot outlive this
    // test through an early return.
    setenv("YQ_REGION_MATCH_TOPN", "0", 1);
    r = run(name);
    unsetenv("YQ_REGION_MATCH_TOPN");
    EXPECT_EQ(countOf(r.out, "REGION_MATCH frame="), 0);
}

TEST_F(Cloudspot, ClearMapCacheRemovesOnlyACacheItBuilt) {
    recorder_.write(dir_.file("rec"), cloudspot_test::sTrajectory(4), false);
    fs::create_directories(dir_.file("plain"));
    testkit::writeFile(dir_.file("plain/keep.txt"), "x");
    struct Case {
        char const* label;
        std::string cache;
        int code;
        char const* keep;  // a file that must still exist
    };
    // Each folder exists but must not be cleared. The file in keep shows that the refusal came
    // before any removal; for "." and "/" it is the run's own configuration.
    Case const cases[] = {
        {"the folder holding the output", ".", 2, "offline_config.json"},
        {"the data folder", "rec", 2, "rec/pose.log"},
        {"no marker", "plain", 2, "plain/keep.txt"},
        {"the root", "/", 2, "offline_config.json"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        keyspot_test::ToolRun const r = run(
            config("2d", "rec",
                   "\"clear_map_cache\":true,\"map_cache_dir\":\"" + c.cache + "\",\"offline\":{\"enabled\":false}"));
        EXPECT_EQ(r.status, c.code);
        EXPECT_NE(r.err.find("clear map cache refused: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("nothing removed"), std::string::npos);
        EXPECT_TRUE(fs::exists(dir_.file(c.keep)));
    }
    // A cache cloudspot built is cleared and built again; a file an earlier build wrote (listed in the
    // marker) goes with it.
    std::string const name = config("2d", "rec", "\"clear_map_cache\":true,\"offline\":{\"enabled\":false}");
    // The earlier runs named other cache folders, so there is nothing to clear yet, and the option
    // must not turn that into a failure.
    ASSERT_EQ(run(name).status, 0);
    testkit::writeFile(out("map_cache/stale.bin"), "old");
    // The marker lists one file name per line. The new name is appended to its text, so stale.bin
    // counts as a file of an earlier build.
    testkit::writeFile(out("map_cache/.cloudspot_map_cache"),
                       testkit::readFile(out("map_cache/.cloudspot_map_cache")) + "stale.bin\n");
    keyspot_test::ToolRun const r = run(name);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(out("map_cache/stale.bin")));
    EXPECT_TRUE(fs::exists(out("map_cache/.cloudspot_map_cache")));
    // A file someone put into the built cache afterwards keeps the whole cache.
    testkit::writeFile(out("map_cache/notes.txt"), "mine");
    // notes.txt is not listed in the marker. One such file is enough to refuse the whole clearing,
    // with exit code 2.
    keyspot_test::ToolRun const kept = run(name);
    EXPECT_EQ(kept.status, 2);
    EXPECT_NE(kept.err.find("it holds notes.txt, which no build of cloudspot wrote; nothing removed"),
              std::string::npos)
        << kept.err;
    EXPECT_EQ(testkit::readFile(out("map_cache/notes.txt")), "mine");
}

// A cache folder named where the user's own files lie: the build writes into it but marks nothing, so a
// later clear_map_cache refuses and the pose log and query folder stay.
TEST_F(Cloudspot, ClearMapCacheKeepsAFolderThatHeldThePoseLogAndAQueryFolder) {
    recorder_.write(dir_.file("rec"), cloudspot_test::sTrajectory(4), false);
    // write() gives the query folder its own pose.log, which the last check of this test looks
    // for.
    recorder_.write(dir_.file("shared/q"), cloudspot_test::sTrajectory(2, 0.25, 0.2), false);
    fs::copy_file(dir_.file("rec/pose.log"), dir_.file("shared/pose.log"));
    // The same folder serves as map cache, as home of the pose log and as parent of the query
    // folder. Both runs share this text, and the second adds just clear_map_cache.
    std::string const common =
        "\"map_cache_dir\":\"shared\",\"pose_log\":\"shared/pose.log\",\"offline\":{"
        "\"enabled\":false},\"region_match\":{\"enabled\":true,\"query_dirs\":[\"shared/q\"]}";
    keyspot_test::ToolRun const first = run(config("2d", "rec", common));
    ASSERT_EQ(first.status, 0) << first.err;
    // Without a marker the folder does not count as a cache that cloudspot built, and this is what
    // makes the second run refuse.
    EXPECT_FALSE(fs::exists(dir_.file("shared/.cloudspot_map_cache")));
    EXPECT_NE(first.out.find("no .cloudspot_map_cache marker written"), std::string::npos) << first.out;
    keyspot_test::ToolRun const second = run(config("2d", "rec", common + ",\"clear_map_cache\":true"));
    EXPECT_EQ(second.status, 2);
    EXPECT_NE(second.err.find("clear map cache refused: "), std::string::npos) << second.err;
    EXPECT_TRUE(fs::exists(dir_.file("shared/pose.log")));
    EXPECT_TRUE(fs::exists(dir_.file("shared/q/pose.log")));
}

TEST_F(Cloudspot, HelpAndUsage) {
    keyspot_test::ToolRun r = keyspot_test::runTool("cloudspot", {"--help"}, dir_.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Exit codes: 0 passed"), std::string::npos);
    // Two arguments are one too many. The expected result is the usage text and exit code 1, not
    // an attempt to load a.json, which does not exist.
    r = keyspot_test::runTool("cloudspot", {"a.json", "b.json"}, dir_.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(" <offline_config.json>\nJSON controls mapping.enabled and offline.enabled."),
              std::string::npos);
}

// A new user reads the usage text in the README: the block there is what --help prints, and the README
// names the command that runs this suite.
TEST_F(Cloudspot, ReadmeShowsTheHelpText) {
    keyspot_test::ToolRun const help = keyspot_test::runTool("cloudspot", {"--help"}, dir_.path());
    EXPECT_EQ(help.status, 0);
    std::string const readme = testkit::readFile(std::string(YQ_SOURCE_DIR) + "/README.md");
    // The block is found by its first line, with the four spaces that make it a code block in the
    // README.
    size_t const at = readme.find("    cloudspot <offline_config.json>\n");
    ASSERT_NE(at, std::string::npos) << "README.md has no cloudspot --help block";
    std::string block;
    std::istringstream in(readme.substr(at));
    std::string line;
    // The block ends at the first line without four leading spaces. An empty line inside the help
    // text must therefore be written with its four spaces in the README, or the comparison stops
    // short.
    while (std::getline(in, line) && line.rfind("    ", 0) == 0) {
        block += line.substr(4) + "\n";
    }
    // An exact comparison, spaces and the final line end included, so a change to the help text
    // needs the same change in the README.
    EXPECT_EQ(block, help.out) << "README.md's cloudspot section differs from cloudspot --help";
    EXPECT_NE(readme.find("ctest -R Cloudspot"), std::string::npos);
}

}  // namespace
