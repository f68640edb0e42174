// The C client program against the test build of the SDK (stand-in localizers) and against the real
// library, run as child processes; and the real library's export list.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "build_paths.h"
#include "kit/sim_map.h"
#include "kit/sim_world.h"
#include "kit/test_paths.h"
#include "kit/test_wait.h"

extern char** environ;

namespace {

// Runs program with args (no shell), its standard output into outFile (and its standard error into
// errFile when given); the exit status, or -1.
int run(std::string const& program, std::vector<std::string> const& args, std::string const& outFile,
        std::string const& errFile = "") {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (auto const& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!errFile.empty()) {
        posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    pid_t pid = 0;
    int const spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> linesOf(std::string const& file) {
    std::ifstream in(file);
    std::stringstream all;
    all << in.rdbuf();
    return testkit::splitLines(all.str());
}

bool has(std::vector<std::string> const& lines, std::string const& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Index of the first line starting with prefix, or -1.
int indexOf(std::vector<std::string> const& lines, std::string const& prefix) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
    }
    return -1;
}

struct SdkClient : ::testing::Test {
    testkit::TempDir dir;
    std::string out = dir.path() + "/client.out";
    void SetUp() override {
        auto const grid = testkit::renderOccupancy(testkit::World::testSite(), 0.1);
        ASSERT_TRUE(testkit::writeGridPair(grid, dir.path(), "site"));
    }
};

TEST_F(SdkClient, TheTestBuildDeliversEverythingAndReportsThroughTheCallbacks) {
    ASSERT_EQ(run(YQ_SDK_CLIENT_TEST, {dir.path(), "site", "1"}, out), 0);
    auto const lines = linesOf(out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "HEAD-f6b3df3-2026-03-05-20-15-03-Release");
    EXPECT_EQ(lines.back(), "DONE");

    // Mode 1 starts 6, 8, 7, 11; operate {2, 1} then 2, then 5, 4, 1. The status lines reach the client
    // through its log callback only: nothing of the library's own stands on its standard output.
    std::string const status = "LOG LOC 1 Type(";
    std::vector<int> enabled;
    for (auto const& l : lines) {
        if (l.rfind(status, 0) == 0 && l.find(" Enable IFace") != std::string::npos) {
            enabled.push_back(std::stoi(l.substr(status.size())));
        }
        for (char const* own : {"Type(", "recv config: ", "map_path: ", "1\t", "{"}) {
            EXPECT_NE(l.rfind(own, 0), 0u) << "printed by the library: " << l;
        }
    }
    EXPECT_EQ(enabled, (std::vector<int>{6, 8, 7, 11, 2, 5, 4, 1}));
    EXPECT_TRUE(has(lines, "ACTIVE 2 1 2"));

    // What the stand-ins received, as they told it through the log callback.
    EXPECT_TRUE(
        has(lines, "LOG TEST 1 set_config map=site path=" + dir.path() +
                       " cameras=0 max_use_range=25.0000 text=" +
                       std::to_string(std::string("{\"map_name\": \"site\", \"map_path\": \"").size() +
                                      dir.path().size() +
                                      std::string("\", \"cameraParams\": [], \"laser_2d\": "
                                                  "{\"max_use_range\": 25.0}}")
                                          .size())));
    int const mapInfo = indexOf(lines, "LOG TEST 1 map_info items=");
    ASSERT_GE(mapInfo, 0);
    EXPECT_NE(lines[mapInfo].find(" grids=3"), std::string::npos) << lines[mapInfo];
    EXPECT_EQ(lines[mapInfo].find(" points=0"), std::string::npos) << lines[mapInfo];
    EXPECT_TRUE(has(lines,
                    "LOG TEST 1 laser loc=1 stamp=2000 n=3 i=3 1.5000,-0.5000,100.0000 2.0000,0.0000,50.0000 "
                    "0.2500,4.0000,0.0000"));
    EXPECT_TRUE(has(lines, "LOG TEST 1 laser loc=2 stamp=2001 n=0 i=0"));
    EXPECT_TRUE(has(lines, "LOG TEST 1 image id=5 stamp=3000 4x2x3 sum=276"));
    EXPECT_TRUE(has(lines,
                    "LOG TEST 1 odometry x=1.0000 y=2.0000 theta=1.5708 vx=0.5000 vy=0.0000 w=0.2500 "
                    "stamp=1000"));
    EXPECT_TRUE(
        has(lines, "LOG TEST 1 qr state=2 stamp=4000 code=CODE-17 pose=0.1000,-0.2500 map=4.0000,0.5000"));
    EXPECT_TRUE(has(lines, "LOG TEST 1 lift_height 120"));
    EXPECT_TRUE(has(lines, "LOG TEST 1 reloc reloc-1 n=1 5.0000,-1.0000,1.5708,0.0400,0.0900,0.0100"));
    EXPECT_TRUE(has(lines,
                    "TRACK reloc-1 handle=1 user=1 x=5.000 y=-1.000 r0=-0.0000 r1=-1.0000 r3=1.0000 w=0.75 "
                    "type=0 error=0 stamp=4242 nul=1") ||
                has(lines,
                    "TRACK reloc-1 handle=1 user=1 x=5.000 y=-1.000 r0=0.0000 r1=-1.0000 r3=1.0000 w=0.75 "
                    "type=0 error=0 stamp=4242 nul=1"));
    EXPECT_TRUE(has(lines, "LOG TEST 1 task 7 1 task-1 extra"));
    EXPECT_TRUE(has(lines, "QRTASK code=7 text=task-1"));
    EXPECT_TRUE(has(lines, "SENSOR id=3 type=1 open=1 user=1"));
    EXPECT_TRUE(has(lines, "QRRESULT 1.50 -2.50 0.25"));
    EXPECT_TRUE(has(lines, "LOG TEST 1 set_dynamic_config open_reflector_loc=1"));

    // The map change delivers the map again without resetting the configuration.
    int configs = 0;
    int maps = 0;
    for (auto const& l : lines) {
        configs += l.rfind("LOG TEST 1 set_config", 0) == 0;
        maps += l.rfind("LOG TEST 1 map_info", 0) == 0;
    }
    EXPECT_EQ(configs, 1);
    EXPECT_EQ(maps, 2);

    // Destruction stops every worker that ran.
    int disabled = 0;
    for (auto const& l : lines) disabled += l.rfind(status, 0) == 0 && l.find(" Disable IFace") != std::string::npos;
    EXPECT_EQ(disabled, 8);
}

TEST_F(SdkClient, TheRealLibraryRunsTheSameCallsCleanlyWithoutLocalizers) {
    ASSERT_EQ(run(YQ_SDK_CLIENT_REAL, {dir.path(), "site", "0"}, out), 0);
    auto const lines = linesOf(out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "DONE");
    // The real library carries the fusion type (11) with the pose organizer beneath it, so nothing is
    // skipped for it.
    EXPECT_FALSE(has(lines, "LOG LOC 2 [Mode] no localizer of type 11, switch on skipped"));
    // The real library carries the laser localizers and the top-camera localizer: both come on (the
    // laser 2D one with the laser data road beneath); the top camera, configured without a camera,
    // says so and builds nothing.
    EXPECT_TRUE(has(lines, "ACTIVE 2 1 2"));
    EXPECT_NE(indexOf(lines, "LOG VIS 3 [SCH] set_config without a camera"), -1);
    EXPECT_EQ(indexOf(lines, "TRACK"), -1);
}

// The SDK as a client outside the tree gets it: installed under a prefix, found through pkg-config,
// the example client compiled against the installed header and library alone, and run on a drawn map.
TEST_F(SdkClient, InstalledSdkBuildsAndRunsTheExampleClient) {
    std::string const prefix = dir.path() + "/prefix";
    std::string const log = dir.path() + "/steps.out";
    ASSERT_EQ(run("/usr/bin/env", {"cmake", "--install", YQ_BUILD_ROOT, "--prefix", prefix, "--component", "sdk"}, log),
              0)
        << testkit::readFile(log);
    std::string const header = prefix + "/include/yqFixkit/yq_localization_sdk.h";
    EXPECT_TRUE(testkit::readFile(header).find("YqLocalizationCreateHandle") != std::string::npos);
    std::string libdir;
    for (char const* candidate : {"/lib", "/lib64", "/lib/x86_64-linux-gnu", "/lib/aarch64-linux-gnu"}) {
        if (!testkit::readFile(prefix + candidate + "/pkgconfig/yqFixkit.pc").empty()) libdir = prefix + candidate;
    }
    ASSERT_FALSE(libdir.empty()) << "no pkg-config file under " << prefix;

    std::string const flags = dir.path() + "/flags.out";
    setenv("PKG_CONFIG_PATH", (libdir + "/pkgconfig").c_str(), 1);
    int const found = run("/usr/bin/env", {"pkg-config", "--cflags", "--libs", "yqFixkit"}, flags);
    unsetenv("PKG_CONFIG_PATH");
    ASSERT_EQ(found, 0);
    std::vector<std::string> args{"cc", "-std=c11", "-Wall", "-Wextra", "-pedantic", "-Werror", YQ_SDK_EXAMPLE_SOURCE};
    std::istringstream words(testkit::readFile(flags));
    for (std::string w; words >> w;) args.push_back(w);
    // The pkg-config file finds the prefix from its own place: --prefix at install time holds.
    EXPECT_NE(testkit::readFile(flags).find("-I" + libdir + "/pkgconfig/"), std::string::npos)
        << testkit::readFile(flags);
    std::string const client = dir.path() + "/localize_client";
    for (std::string const& extra :
         {std::string("-Wl,-rpath,") + libdir, std::string("-lm"), std::string("-o"), client})
        args.push_back(extra);
    ASSERT_EQ(run("/usr/bin/env", args, log), 0) << testkit::readFile(log);

    // The build's sample map and its recorded lap (yqSimPeer --write-map and --write-run), played eight
    // times faster than recorded (about 6 s).
    std::string const root = YQ_BUILD_ROOT;
    std::string const err = dir.path() + "/client.err";
    ASSERT_EQ(run(client, {root + "/map", "sim_site", root + "/sdk_examples/sim_site_run.txt", "8"}, out, err), 0);
    // The example gives only the lidar members of "laser_2d": no localizer refuses a setting left at 0
    // (the example passes on warnings and errors).
    for (auto const& l : linesOf(err)) EXPECT_EQ(l.find("refused"), std::string::npos) << l;
    auto const lines = linesOf(out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(indexOf(lines, "HEAD-"), -1) << "the example asks nothing that prints on its own";
    ASSERT_NE(lines.back().find(" localized: median "), std::string::npos) << lines.back();

    // Every localized pose (error 0) beside the recording's true pose of its scan: "... | N.N cm off".
    std::vector<double> offCm;
    int poses = 0;
    for (auto const& l : lines) {
        if (l.rfind("pose t=", 0) != 0) continue;
        ++poses;
        if (l.find(" error=0 ") == std::string::npos) continue;
        auto const bar = l.rfind("| ");
        ASSERT_NE(bar, std::string::npos) << l;
        offCm.push_back(std::stod(l.substr(bar + 2)));
    }
    ASSERT_FALSE(offCm.empty()) << testkit::readFile(out);
    std::sort(offCm.begin(), offCm.end());
    double const median = offCm[offCm.size() / 2];
    double const worst = offCm.back();
    std::cout << poses << " poses, " << offCm.size() << " localized: median " << median << " cm, max " << worst
              << " cm off the true poses\n";
    EXPECT_NE(
        lines.back().find(std::to_string(poses) + " poses reported, " + std::to_string(offCm.size()) + " localized"),
        std::string::npos)
        << lines.back();
    // The lap gives about 210 scans, of which the SDK's 70 ms cycle takes about every third at this pace;
    // the filter localizes within the first 3 s, about while the robot stands at its start.
    EXPECT_GE(offCm.size(), 30u);
    EXPECT_LE(median, 2.0);
    EXPECT_LE(worst, 10.0);
}

// A client without a window gets no GUI library (and no Qt) loaded with the SDK.
TEST(SdkLibrary, LoadsNoGuiLibraryNorQt) {
    testkit::TempDir dir;
    std::string const out = dir.path() + "/ldd.out";
    ASSERT_EQ(run("/usr/bin/ldd", {YQ_SDK_LIBRARY}, out), 0);
    std::string const libraries = testkit::readFile(out);
    EXPECT_NE(libraries.find("libopencv_core"), std::string::npos) << libraries;
    EXPECT_EQ(libraries.find("libopencv_highgui"), std::string::npos) << libraries;
    EXPECT_EQ(libraries.find("libQt"), std::string::npos) << libraries;
}

TEST(SdkLibrary, ExportsOnlyTheTwentyFunctions) {
    testkit::TempDir dir;
    std::string const out = dir.path() + "/nm.out";
    ASSERT_EQ(run("/usr/bin/nm", {"-D", "--defined-only", YQ_SDK_LIBRARY}, out), 0);
    std::vector<std::string> names;
    for (auto const& l : linesOf(out)) {
        auto const blank = l.rfind(' ');
        names.push_back(blank == std::string::npos ? l : l.substr(blank + 1));
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected{"YqLocalizationActivatedType",
                                      "YqLocalizationCreateHandle",
                                      "YqLocalizationDestoryHandle",
                                      "YqLocalizationGetErrorString",
                                      "YqLocalizationGetMode",
                                      "YqLocalizationGetVersion",
                                      "YqLocalizationOperate",
                                      "YqLocalizationQueryPoseWeight",
                                      "YqLocalizationRelocate",
                                      "YqLocalizationSetConfig",
                                      "YqLocalizationSetData",
                                      "YqLocalizationSetLogCallback",
                                      "YqLocalizationSetMode",
                                      "YqLocalizationSetQrResultCallback",
                                      "YqLocalizationSetQrTaskCallback",
                                      "YqLocalizationSetReliablePose",
                                      "YqLocalizationSetSensorControlCallback",
                                      "YqLocalizationSetTrackingCallback",
                                      "YqLocalizationTask",
                                      "YqSlamControl"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
}

}  // namespace
