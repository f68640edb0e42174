/*
 * Runs map merges on files in a temporary folder and compares what lands on disk, for grid images
 * with their descriptions and for star lists in detail_conf.json. An increment named M_plus is
 * moved by a start pose into the frame of map M. MergeSite holds the folders and collects what the
 * merge reports through its callbacks. mergeMap works on the .pgm and .yaml pairs and mergeVisMap
 * on the star lists, and the tests call each by itself. The last test kills a child process during
 * merges to check that the files on disk stay whole.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "kit/test_paths.h"
#include "yqMap/AtomicFile.h"
#include "yqSpool/MapMerge.h"

using Spool::MapMerge;
using Spool::MergePose;

namespace {

// With main direction 0, a start heading of pi/2 gives merge angle 0, so tests that use it see a
// plain shift.
constexpr double kHalfPi = 1.5707963267948966;

// Reads the bytes unchanged, so files can be compared exactly. A file that cannot be opened reads
// as an empty string.
std::string ReadText(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Folders of a merge in a temporary folder, with the exceptions and log lines it reports.
struct MergeSite {
    // The folder paths end in a slash because names are appended to them directly. The callbacks
    // capture this, so a MergeSite must stay where it was built and not be copied or moved.
    MergeSite()
        : folders{dir.file("map/"), dir.file("map/vismap/"), dir.file("data/")},
          merge(
              folders, [this](int code, int level) { exceptions.emplace_back(code, level); },
              [this](std::string const& line) { log.push_back(line); }) {
        std::filesystem::create_directories(folders.vismap_folder);
        std::filesystem::create_directories(folders.data_folder);
    }
    // A failed ASSERT returns from this helper only; the calling test is marked failed but goes
    // on. The origin is the lower left corner of the image in metres, while image row 0 is the
    // top.
    void WritePair(std::string const& folder, std::string const& name, cv::Mat const& image, double ox, double oy) {
        ASSERT_TRUE(cv::imwrite(folder + name + ".pgm", image));
        std::ostringstream yaml;
        yaml << "%YAML:1.0 \nimage: " << name << ".pgm\nresolution: 0.05\norigin: [" << ox << ", " << oy
             << ", 0]\nnegate: 0\n";
        ASSERT_TRUE(testkit::writeFile(folder + name + ".yaml", yaml.str()));
    }
    bool Logged(std::string const& text) const {
        for (auto const& l : log) {
            if (l.find(text) != std::string::npos) return true;
        }
        return false;
    }
    // The order of the fields matters: folders is built from dir, and merge comes last because it
    // takes folders and its callbacks write to exceptions and log.
    testkit::TempDir dir;
    Spool::MapMergeFolders folders;
    std::vector<std::pair<int, int>> exceptions;
    std::vector<std::string> log;
    MapMerge merge;
};

}  // namespace

TEST(MapMerge, AngleIsBroughtIntoMinusPiToPi) {
    struct Case {
        char const* label;
        double theta;
        double main;
        double phi;
    };
    // The angle is theta - pi/2 + main, brought into [-pi, pi) with the lower end included: 3.5
    // becomes 3.5 - 2 * pi = -2.783, and pi becomes -pi.
    Case const cases[] = {{"no turn", kHalfPi, 0.0, 0.0},
                          {"3.5", 3.5 + kHalfPi, 0.0, 3.5 - 6.283185307179586},
                          {"pi becomes -pi", M_PI + kHalfPi, 0.0, -M_PI},
                          {"-pi stays", -M_PI + kHalfPi, 0.0, -M_PI},
                          {"main direction adds", kHalfPi, 0.25, 0.25}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_NEAR(MapMerge::MergeAngle(c.theta, c.main), c.phi, 1e-12);
    }
    EXPECT_NEAR(MapMerge::MergeAngle(3.5 + kHalfPi, 0.0), -2.783, 5e-4);
}

TEST(MapMerge, OriginIsReadFromTheFirstLineNamingIt) {
    struct Case {
        char const* label;
        char const* text;
        float ox;
        float oy;
    };
    // The first line that contains the word origin decides, even when it is the image line: both
    // values are then 0, not 4 and 5. A value that does not parse becomes 0 by itself, so [x, 2,
    // 0] gives 0 and 2.
    Case const cases[] = {
        {"engine form", "%YAML:1.0 \nimage: a.pgm\norigin: [-3, 1.5, 0]\n", -3.f, 1.5f},
        {"merged form", "%YAML:1.0\nimage : a.pgm\norigin : [-10.000000, -5.000000, 0]\n", -10.f, -5.f},
        {"name holds origin", "image: origin_map.pgm\norigin: [4, 5, 0]\n", 0.f, 0.f},
        {"no origin", "image: a.pgm\n", 0.f, 0.f},
        {"not a number", "origin: [x, 2, 0]\n", 0.f, 2.f}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        // Starting from 9 shows that a result of 0 was written by ReadOrigin and not left over.
        float ox = 9.f, oy = 9.f;
        MapMerge::ReadOrigin(c.text, &ox, &oy);
        EXPECT_FLOAT_EQ(ox, c.ox);
        EXPECT_FLOAT_EQ(oy, c.oy);
    }
}

// A base map over [-10, 10] x [-5, 5] and an increment inside it: the merged image is one cell larger
// each way, both maps' occupied cells keep their places, map M is backed up as M_3 beside M_1 and M_2.
TEST(MapMerge, MergesIntoTheBaseFrameWithBackup) {
    MergeSite site;
    cv::Mat base(200, 400, CV_8UC1, cv::Scalar(255));
    base.at<uint8_t>(10, 20) = 0;  // corner point (-10 + 20 * 0.05, -5 + 189 * 0.05) = (-9, 4.45)
    site.WritePair(site.folders.map_folder, "M", base, -10, -5);
    cv::Mat plus(20, 20, CV_8UC1, cv::Scalar(255));
    plus.at<uint8_t>(19, 4) = 0;  // corner point (0.2, 0) in the increment's frame
    site.WritePair(site.folders.data_folder, "M_plus", plus, 0, 0);
    std::filesystem::create_directories(site.folders.vismap_folder + "M_1");
    std::filesystem::create_directories(site.folders.vismap_folder + "M_2");
    std::filesystem::create_directories(site.folders.vismap_folder + "M");
    ASSERT_TRUE(testkit::writeFile(site.folders.vismap_folder + "M/detail_conf.json", "{\"stars\": []}"));
    std::string const old_pgm = ReadText(site.folders.map_folder + "M.pgm");
    std::string const old_yaml = ReadText(site.folders.map_folder + "M.yaml");

    // Start pose (1, 2) facing +y, main direction 0: the increment is shifted by (1, 2), not turned.
    ASSERT_TRUE(site.merge.mergeMap("M", MergePose{1.0, 2.0, kHalfPi}, 0.0));
    EXPECT_TRUE(site.exceptions.empty());

    cv::Mat const merged = cv::imread(site.folders.map_folder + "M.pgm", cv::IMREAD_UNCHANGED);
    ASSERT_EQ(merged.cols, 401);
    ASSERT_EQ(merged.rows, 201);
    // The extra row is added at the top, so rows shift by one while columns and the origin at the
    // lower left stay as they were.
    EXPECT_EQ(merged.at<uint8_t>(11, 20), 0);  // base cell (10, 20), one row down
    // Increment cell with corner (1.2, 2) in M's frame: column (1.2 + 10) / 0.05 = 224, row (5 - 2) / 0.05
    // = 60, give or take the rounding of a corner that lies on a cell border.
    std::vector<cv::Point> occupied;
    // Exactly two occupied cells means that the shift neither lost the increment's cell nor spread
    // it over its neighbours.
    cv::findNonZero(merged == 0, occupied);
    ASSERT_EQ(occupied.size(), 2u);
    cv::Point const placed = occupied[0] == cv::Point(20, 11) ? occupied[1] : occupied[0];
    EXPECT_LE(std::abs(placed.x - 224), 1);
    EXPECT_LE(std::abs(placed.y - 60), 1);
    EXPECT_EQ(ReadText(site.folders.map_folder + "M.yaml"),
              "%YAML:1.0\nimage : M.pgm\nresolution : 0.05\norigin : [-10.000000, -5.000000, 0]\nnegate : 0\n"
              "occupied_thresh : 0.65\nfree_thresh : 0.196\n");
    EXPECT_EQ(ReadText(site.folders.data_folder + "M.yaml"), ReadText(site.folders.map_folder + "M.yaml"));
    EXPECT_FALSE(cv::imread(site.folders.map_folder + "M.png", cv::IMREAD_UNCHANGED).empty());

    std::string const backup = site.folders.vismap_folder + "M_3/";
    EXPECT_EQ(ReadText(backup + "M_3.pgm"), old_pgm);
    EXPECT_EQ(ReadText(backup + "M_3.yaml"), old_yaml);
    EXPECT_TRUE(std::filesystem::exists(backup + "detail_conf.json"));
    EXPECT_TRUE(site.Logged("Spool::完成备份原地图名为:M_3"));
    EXPECT_TRUE(site.Logged("Spool::id:3"));
}

TEST(MapMerge, UnreadableGridLeavesMapUntouched) {
    struct Case {
        char const* label;
        bool base;
        bool plus;
        std::pair<int, int> exception;
    };
    Case const cases[] = {{"base missing", false, true, {690, 1}}, {"increment missing", true, false, {690, 5}}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        MergeSite site;
        cv::Mat const image(10, 10, CV_8UC1, cv::Scalar(255));
        if (c.base) site.WritePair(site.folders.map_folder, "M", image, 0, 0);
        if (c.plus) site.WritePair(site.folders.data_folder, "M_plus", image, 0, 0);
        std::string const before = ReadText(site.folders.map_folder + "M.pgm");
        EXPECT_FALSE(site.merge.mergeMap("M", MergePose{0, 0, kHalfPi}, 0.0));
        ASSERT_EQ(site.exceptions.size(), 1u);
        EXPECT_EQ(site.exceptions[0], c.exception);
        EXPECT_EQ(ReadText(site.folders.map_folder + "M.pgm"), before);
        // Neither a backup folder nor a merged copy may exist, so both grids have to be read
        // before either is written.
        EXPECT_FALSE(std::filesystem::exists(site.folders.vismap_folder + "M_1"));
        EXPECT_FALSE(std::filesystem::exists(site.folders.data_folder + "M.pgm"));
    }
}

TEST(MapMerge, NamesThatAreNoPlainFileNameAreRefused) {
    // A name is joined to the folder paths, so "../x" or "a/b" would reach another folder. Such
    // names end the call with false and without a reported exception.
    for (std::string const name : {"../x", "a/b", "", ".hidden", "-x", "a\\b"}) {
        SCOPED_TRACE(name);
        MergeSite site;
        EXPECT_FALSE(site.merge.mergeMap(name, MergePose{0, 0, kHalfPi}, 0.0));
        EXPECT_FALSE(site.merge.mergeVisMap(name, MergePose{0, 0, kHalfPi}, 0.0));
        EXPECT_TRUE(site.exceptions.empty());
    }
}

// Twelve base stars; of four incremental stars one lands within 2 m of a base star and is left out, the
// others get the indices 12 to 14 and their positions in map M's frame.
TEST(MapMerge, StarsAreAppendedWithNewIndices) {
    MergeSite site;
    nlohmann::json base = {{"version", 1}, {"stars", nlohmann::json::array()}};
    for (int i = 0; i < 12; ++i) {
        // Base stars stand 10 m apart on y = 0, at x = 0 to 110, so an added star can be within 2
        // m of one of them at most.
        base["stars"].push_back({{"class_", "lamp"}, {"classIdx", 0}, {"crds", {10.0 * i, 0.0, 3.0}}, {"idx", i}});
    }
    nlohmann::json plus = {{"stars", nlohmann::json::array()}};
    // Start (5, 0) facing +y, main 0: plain shift by (5, 0).
    plus["stars"].push_back({{"class_", "lamp"}, {"classIdx", 0}, {"crds", {0.0, 20.0, 2.5}}, {"idx", 0}});
    // Shifted to (20, 0.5), it lies 0.5 m in the plane from base star 2 at (20, 0), inside the 2 m
    // limit.
    plus["stars"].push_back(
        {{"class_", "lamp"}, {"classIdx", 0}, {"crds", {15.0, 0.5, 2.5}}, {"idx", 1}});  // at 20, 0.5
    plus["stars"].push_back({{"class_", "lamp"}, {"classIdx", 1}, {"crds", {0.0, 30.0, 2.5}}, {"idx", 2}});
    plus["stars"].push_back({{"class_", "lamp"}, {"classIdx", 1}, {"crds", {0.0, 40.0, 2.5}}, {"idx", 3}});
    std::filesystem::create_directories(site.folders.vismap_folder + "M");
    std::filesystem::create_directories(site.folders.vismap_folder + "M_plus");
    ASSERT_TRUE(testkit::writeFile(site.folders.vismap_folder + "M/detail_conf.json", base.dump()));
    // The document fills one line, and the text after it must not stop the increment from being
    // read.
    ASSERT_TRUE(testkit::writeFile(site.folders.vismap_folder + "M_plus/detail_conf.json", plus.dump() + "\ntrailing"));
    ASSERT_TRUE(site.merge.mergeVisMap("M", MergePose{5.0, 0.0, kHalfPi}, 0.0));
    std::string const text = ReadText(site.folders.vismap_folder + "M/detail_conf.json");
    EXPECT_NE(text.back(), '\n');
    nlohmann::json const merged = nlohmann::json::parse(text);
    ASSERT_EQ(merged["stars"].size(), 15u);
    EXPECT_EQ(merged["version"], 1);
    // Indices equal array positions, so the star left out makes no gap: the third incremental star
    // gets 13 and the fourth 14.
    for (int i = 0; i < 15; ++i) EXPECT_EQ(merged["stars"][i]["idx"], i);
    EXPECT_NEAR(merged["stars"][12]["crds"][0].get<double>(), 5.0, 1e-5);
    EXPECT_NEAR(merged["stars"][12]["crds"][1].get<double>(), 20.0, 1e-5);
    EXPECT_DOUBLE_EQ(merged["stars"][12]["crds"][2].get<double>(), 2.5);
    EXPECT_NEAR(merged["stars"][14]["crds"][1].get<double>(), 40.0, 1e-5);
    EXPECT_EQ(merged["stars"][13]["classIdx"], 1);
}

TEST(MapMerge, StarDocumentsThatCannotBeReadWriteNothing) {
    struct Case {
        char const* label;
        char const* base;
        char const* plus;
        bool written;
    };
    // A missing star list counts as empty and the base is still written; text that does not parse,
    // or crds without three numbers, makes the call return false.
    Case const cases[] = {{"increment without stars", "{\"stars\":[]}", "{\"other\":1}", true},
                          {"increment unparsable", "{\"stars\":[]}", "{oops", false},
                          {"base unparsable", "[1,", "{\"stars\":[]}", false},
                          {"crds of two numbers", "{\"stars\":[]}", "{\"stars\":[{\"crds\":[1,2]}]}", false}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        MergeSite site;
        std::filesystem::create_directories(site.folders.vismap_folder + "M");
        std::filesystem::create_directories(site.folders.vismap_folder + "M_plus");
        ASSERT_TRUE(testkit::writeFile(site.folders.vismap_folder + "M/detail_conf.json", c.base));
        ASSERT_TRUE(testkit::writeFile(site.folders.vismap_folder + "M_plus/detail_conf.json", c.plus));
        EXPECT_EQ(site.merge.mergeVisMap("M", MergePose{0, 0, kHalfPi}, 0.0), c.written);
        std::string const after = ReadText(site.folders.vismap_folder + "M/detail_conf.json");
        if (c.written) {
            // Even with nothing to add the base is written again, now indented by four spaces,
            // which tells a rewrite from an untouched file.
            EXPECT_EQ(after, "{\n    \"stars\": []\n}");
        } else {
            EXPECT_EQ(after, c.base);
        }
    }
}

// A child process merges the same increment into map M over and over (M put back first, atomically)
// and is killed at random moments. Map M's files are then each complete, the old or the merged
// version, never a torn file; the image loads.
TEST(MapMergeKill, KilledMergeLeavesMapMOldOrNew) {
    MergeSite site;
    cv::Mat base(200, 400, CV_8UC1, cv::Scalar(255));
    base.at<uint8_t>(10, 20) = 0;
    site.WritePair(site.folders.map_folder, "M", base, -10, -5);
    cv::Mat plus(20, 20, CV_8UC1, cv::Scalar(255));
    plus.at<uint8_t>(19, 4) = 0;
    site.WritePair(site.folders.data_folder, "M_plus", plus, 0, 0);
    std::string const map = site.folders.map_folder + "M";
    std::string const old_pgm = ReadText(map + ".pgm");
    std::string const old_yaml = ReadText(map + ".yaml");
    MergePose const start{1.0, 2.0, kHalfPi};
    // One complete merge in the parent supplies the new bytes. The comparison relies on the same
    // input giving the same files on each run.
    ASSERT_TRUE(site.merge.mergeMap("M", start, 0.0));
    std::string const new_pgm = ReadText(map + ".pgm");
    std::string const new_yaml = ReadText(map + ".yaml");
    ASSERT_NE(old_pgm, new_pgm);

    std::mt19937 rng(37);
    std::uniform_int_distribution<int> delay_us(2000, 40000);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // fork copies unwritten stdio buffers, so text pending here could be printed by both
        // processes.
        fflush(nullptr);
        pid_t const child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child never leaves this loop, so it cannot return into the test runner and run
            // the remaining tests a second time.
            for (;;) {
                // Image and description are replaced one after the other, so a kill in between can
                // leave an old one beside a merged one; each file is therefore checked by itself
                // below.
                mapfiles::writeFileAtomic(map + ".pgm", old_pgm);
                mapfiles::writeFileAtomic(map + ".yaml", old_yaml);
                site.merge.mergeMap("M", start, 0.0);
            }
        }
        usleep(static_cast<useconds_t>(delay_us(rng)));
        kill(child, SIGKILL);
        int status = 0;
        // Waiting until the child is gone ensures that it no longer writes while the files are
        // read, and leaves no zombie process.
        ASSERT_EQ(waitpid(child, &status, 0), child);
        std::string const pgm = ReadText(map + ".pgm");
        std::string const yaml = ReadText(map + ".yaml");
        EXPECT_TRUE(pgm == old_pgm || pgm == new_pgm) << pgm.size() << " bytes";
        EXPECT_TRUE(yaml == old_yaml || yaml == new_yaml) << yaml;
        EXPECT_FALSE(cv::imread(map + ".pgm", cv::IMREAD_UNCHANGED).empty());
    }
}
