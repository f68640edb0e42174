// globepair as built: settings and camera files, failures before any output, the log and its pictures,
// on two views of the kit's tag ceiling 4 cm (8 pixels) apart.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "kit/carmen_log.h"
#include "kit/tag_recording.h"
#include "kit/test_paths.h"
#include "pair_tool_run.h"
#include "yqKeyspotCheck/tool_args.h"

namespace {

// The kit's ceiling (tags every half metre 2.5 m up) seen by a 640 x 512 camera with fx = fy = 400 at
// 0.5 m on the vehicle, looking straight up: the camera file carries these intrinsics divided by the
// tool's factor 0.375.
class PairToolsGlobepair : public testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so the temporary folder, both views
    // and the camera file are made afresh and a test may delete or replace them freely.
    void SetUp() override {
        std::vector<testkit::CeilingTag> tags;
        int id = 0;
        for (int i = -6; i <= 6; ++i) {
            for (int j = -6; j <= 6; ++j) {
                // The grid of 13 x 13 gives 169 tags, so the ids stay distinct below 500. The
                // remainder takes the sign of i + j, so the last value runs from -1.2 to 1.2 and
                // differs between direct neighbours, which keeps the pattern from simply repeating
                // every half metre.
                tags.push_back({id++ % 500, 0.3, 0.5 * i, 0.5 * j, 2.5, 0.3 * ((i + j) % 5)});
            }
        }
        testkit::TagCamera camera;
        camera.width = 640;
        camera.height = 512;
        camera.fx = camera.fy = 400.0;
        camera.cx = 320.0;
        camera.cy = 256.0;
        testkit::TagCeiling ceiling(tags, testkit::CameraMount{}, camera);
        cv::imwrite(dir_.file("view1.png"), ceiling.frame(pose1x_, pose1y_, 0.0, true));
        // The shift of 0.04 m at a depth of 2.5 - 0.5 = 2 m moves the picture by 400 * 0.04 / 2 =
        // 8 pixels.
        cv::imwrite(dir_.file("view2.png"), ceiling.frame(pose1x_ + 0.04, pose1y_, 0.0, true));
        ::mkdir(dir_.file("xfeat_weight").c_str(), 0755);
        ::mkdir(dir_.file("run").c_str(), 0755);
        char buffer[512];
        // The focal length is written as 400 / 0.375 = 1066.67 and the centre as 853.33, 682.67.
        // Multiplied by the tool's factor they return to 400, 320 and 256, the camera that
        // rendered the views. Changing the rendering camera without changing these numbers would
        // spoil the world positions checked below.
        std::snprintf(buffer, sizeof buffer,
                      R"({"calibrated_params":{"k1":0,"k2":0,"k3":0,"k4":0,"k5":0,"fx":%.9g,"cx":%.9g,"fy":%.9g,)"
                      R"("cy":%.9g,"camera_x":0,"camera_y":0,"camera_z":0.5,"camera_yaw":0,"camera_pitch":0,)"
                      R"("camera_roll":0}})",
                      400.0 / 0.375, 320.0 / 0.375, 400.0 / 0.375, 256.0 / 0.375);
        testkit::writeFile(dir_.file("camera.json"), buffer);
    }

    // The settings of the two views, with `extra` lines appended (a later line wins).
    std::string settings(std::string const& extra = "") const {
        // The text is deliberately untidy: leading blanks, spaces around the equals sign, a
        // trailing # comment, a line without an equals sign and one with an empty key. Each
        // successful run thus also shows that the reader copes with these.
        std::ostringstream s;
        s << "  img1 = " << dir_.file("view1.png") << "   # the run-time image\n"
          << "img2=" << dir_.file("view2.png") << "\n"
          << "camera_json=" << dir_.file("camera.json") << "\n"
          << "output_dir=" << dir_.file("out/deep") << "\n"
          << "resize_w=640\nresize_h=512\n"
          << "pose1_x=" << pose1x_ << "\npose1_y=" << pose1y_ << "\npose1_yaw=0\n"
          << "pose2_x=" << pose1x_ + 0.04 << "\npose2_y=" << pose1y_ << "\npose2_yaw=0\n"
          << "camera_height=0.5\nworld_z=2.5\nuse_cosine=on\n"
          << "a line without equals\n=starts with equals\n"
          << extra;
        return s.str();
    }
    // Writes the settings and runs the tool once. The second argument is surplus, and the tool has
    // to work as if it were absent. The settings file is overwritten on each call, so runs within
    // a test must follow one another.
    keyspot_test::ToolRun globepair(std::string const& settingsText) {
        testkit::writeFile(dir_.file("settings.txt"), settingsText);
        return keyspot_test::runTool("globepair", {dir_.file("settings.txt"), "ignored"}, dir_.file("run"));
    }

    testkit::TempDir dir_;
    double const pose1x_ = 0.1;
    double const pose1y_ = 0.05;
};

// Reads the comma-separated numbers after the first occurrence of the key: " px1=(12.5,30) "
// yields 12.5 and 30 and stops at the bracket. After a single value the next visible character is
// not a comma, which ends the list too. A missing key gives an empty list, so callers that use
// at(0) fail with an exception instead of reading rubbish. Keys start with a blank so that they
// match whole field names.
std::vector<double> valuesIn(std::string const& line, std::string const& key) {
    std::vector<double> out;
    size_t at = line.find(key);
    if (at == std::string::npos) {
        return out;
    }
    std::istringstream in(line.substr(at + key.size()));
    double v = 0;
    char sep = 0;
    while (in >> v) {
        out.push_back(v);
        if (!(in >> sep) || sep != ',') {
            break;
        }
    }
    return out;
}

TEST_F(PairToolsGlobepair, FailuresStopBeforeAnyOutput) {
    struct Case {
        char const* label;
        std::string extra;
        std::string err;
    };
    // Each extra line overrides a valid setting, because a later line wins, so one thing at a time
    // is wrong. The settings file itself serves as a camera file that is not JSON. The two size
    // cases differ: one number does not fit the integer type, the other fits but exceeds the limit
    // of 8192.
    std::vector<Case> const cases = {
        {"no camera file key", "camera_json=\n", "camera_json not set in config\n"},
        {"no img2", "img2=\n", "img1/img2 not set in config\n"},
        {"camera file absent", "camera_json=" + dir_.file("none.json") + "\n", "failed to load camera_json\n"},
        {"camera file not JSON", "camera_json=" + dir_.file("settings.txt") + "\n", "no JSON object"},
        {"ratio without digits", "ratio=abc\n", "ratio: not a number: abc"},
        {"resize_w out of range", "resize_w=99999999999\n", "resize_w: out of range"},
        {"resize_h zero", "resize_h=0\n", "size must be positive: 640 x 0"},
        {"a size of gigabytes", "resize_w=100000\nresize_h=100000\n", "size above 8192 x 8192: 100000 x 100000"},
        {"images unreadable", "img1=" + dir_.file("none.png") + "\n", "failed to load images\n"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        auto const r = globepair(settings(c.extra));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        // The output folder must not exist even after a late failure such as an unreadable
        // picture, so the inputs have to be loaded before the folder is created.
        EXPECT_FALSE(std::filesystem::exists(dir_.file("out/deep")));
    }
    // This file has k1 to k4 and stops there, so k5 is the first number to be missed and the
    // message must name it.
    testkit::writeFile(dir_.file("camera_k5.json"), R"({"calibrated_params":{"k1":0,"k2":0,"k3":0,"k4":0}})");
    auto const lacking = globepair(settings("camera_json=" + dir_.file("camera_k5.json") + "\n"));
    EXPECT_EQ(lacking.status, 1);
    EXPECT_NE(lacking.err.find("lacks the number \"k5\""), std::string::npos) << lacking.err;

    auto const usage = keyspot_test::runTool("globepair", {}, dir_.path());
    EXPECT_EQ(usage.status, 1);
    EXPECT_EQ(usage.err, "Usage: globepair <config.txt>\n");
    auto const absent = keyspot_test::runTool("globepair", {dir_.file("no_settings.txt")}, dir_.path());
    // A settings file that cannot be found acts like an empty one, so the complaint is about the
    // missing image keys.
    EXPECT_EQ(absent.err, "img1/img2 not set in config\n");
    // Done last, after the checks that expect the folder in place. The settings of this run are
    // valid, so the missing weight folder is the one thing left to fail.
    std::filesystem::remove_all(dir_.file("xfeat_weight"));
    auto const noModel = globepair(settings());
    EXPECT_EQ(noModel.status, 1);
    EXPECT_NE(noModel.err.find("failed to init xfeat\n"), std::string::npos) << noModel.err;
}

TEST_F(PairToolsGlobepair, ProjectsMatchesOfTwoViewsIntoTheWorld) {
    auto const r = globepair(settings());
    ASSERT_EQ(r.status, 0) << r.err;
    std::string const out = dir_.file("out/deep");
    EXPECT_EQ(r.out, "Saved outputs to " + out + "\n");
    // The descriptor stand-in is named once, first, and in the help text.
    std::string const standIn = yqkeyspot::DescriptorStandInLine("globepair");
    // Position 0 means that the notice opens stderr; the search from position 1 below then proves
    // that it is not repeated.
    EXPECT_EQ(r.err.find(standIn), 0u) << r.err;
    EXPECT_EQ(r.err.find(standIn, 1), std::string::npos) << r.err;
    EXPECT_NE(keyspot_test::runTool("globepair", {"--help"}, dir_.path()).out.find(standIn), std::string::npos);
    for (char const* name : {"img1_raw.jpg", "img2_raw.jpg", "img1_proc.jpg", "img2_proc.jpg", "img1_kp.jpg",
                             "img2_kp.jpg", "pairs.jpg", "world.jpg"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(cv::imread(out + "/" + name).empty());
    }
    // The pair picture sets the two 640-pixel views side by side, hence 1280 x 512.
    EXPECT_EQ(cv::imread(out + "/pairs.jpg").size(), cv::Size(1280, 512));
    EXPECT_EQ(cv::imread(out + "/world.jpg").size(), cv::Size(2000, 2000));

    std::istringstream log(testkit::readFile(out + "/match_log.txt"));
    std::string line;
    std::vector<std::string> header(4);
    for (auto& h : header) {
        std::getline(log, h);
    }
    EXPECT_EQ(header[0].rfind("match_count=", 0), 0u) << header[0];
    EXPECT_EQ(header[1], "pose1=(0.1,0.05,0)");
    EXPECT_EQ(header[2], "pose2=(0.14,0.05,0)");
    // The depth is the ceiling height less the camera height, 2.5 - 0.5 = 2, for both views.
    EXPECT_EQ(header[3], "cam_z1=2 cam_z2=2 camera_height=0.5");
    std::vector<double> gaps;
    std::vector<double> aims;
    // Starts above the highest possible cosine, so the first pair always passes the order check.
    double lastScore = 2.0;
    int rank = 0;
    while (std::getline(log, line)) {
        // The ranks must count up from 0 without a gap, in the order in which the lines are
        // written.
        ASSERT_EQ(line.rfind("pair=" + std::to_string(rank++) + " ", 0), 0u) << line;
        double const score = valuesIn(line, " score=").at(0);
        EXPECT_LE(score, lastScore) << "best first";
        lastScore = score;
        auto const px1 = valuesIn(line, " px1=(");
        auto const w1 = valuesIn(line, " world1=(");
        auto const w2 = valuesIn(line, " world2=(");
        ASSERT_EQ(w1.size(), 2u);
        ASSERT_EQ(w2.size(), 2u);
        gaps.push_back(std::hypot(w1[0] - w2[0], w1[1] - w2[1]));
        // The ceiling point pixel px1 shows, by the kit camera: 2 m up, 400 px per unit of depth.
        double const ax = pose1x_ + (px1[0] - 320.0) / 400.0 * 2.0;
        // For example, px1 = (420, 256) lies 100 pixels right of the centre: 100 / 400 * 2 = 0.5
        // m, so the point is (0.6, 0.05). The yaw is 0 in this test, so no rotation is needed.
        double const ay = pose1y_ + (px1[1] - 256.0) / 400.0 * 2.0;
        aims.push_back(std::hypot(w1[0] - ax, w1[1] - ay));
    }
    ASSERT_GT(gaps.size(), 50u);
    // The log may list fewer pairs than the count in its header, since match_topk limits the
    // lines, but never more.
    EXPECT_LE(static_cast<int>(gaps.size()), valuesIn(header[0], "match_count=").at(0));
    std::sort(gaps.begin(), gaps.end());
    std::sort(aims.begin(), aims.end());
    double const median = gaps[gaps.size() / 2];
    std::cout << "[ figures ] globepair, views 4 cm apart: " << gaps.size() << " pairs, median |world1 - world2| "
              << median << " m, p95 " << gaps[gaps.size() * 95 / 100] << " m; median aim error "
              << aims[aims.size() / 2] << " m\n";
    // The gap between the two world points depends on the match being right, so the median is
    // tested and a few wrong pairs are tolerated.
    EXPECT_LE(median, 0.02);
    // The aim error involves pixel 1 alone and so does not depend on the matching. Here even the
    // largest value has to stay within 2 cm.
    EXPECT_LE(aims.back(), 0.02);
}

TEST_F(PairToolsGlobepair, NoPairsLoggedWritesNoWorldPicture) {
    auto const r = globepair(settings("match_topk=0\n"));
    ASSERT_EQ(r.status, 0) << r.err;
    std::string const log = testkit::readFile(dir_.file("out/deep/match_log.txt"));
    // Four line ends are the four header lines, so the log is still written in full when no pair
    // is listed.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 4);
    EXPECT_FALSE(std::filesystem::exists(dir_.file("out/deep/world.jpg")));
    EXPECT_TRUE(std::filesystem::exists(dir_.file("out/deep/pairs.jpg")));

    testkit::writeFile(dir_.file("blocker"), "a file where the output folder should go");
    // A plain file has the name that the output folder should get, so the folder cannot be created
    // and opening the log inside it fails.
    auto const blocked = globepair(settings("output_dir=" + dir_.file("blocker") + "\n"));
    EXPECT_EQ(blocked.status, 1);
    // Compared in full: the notice and the one error line, with nothing else on stderr.
    EXPECT_EQ(blocked.err, yqkeyspot::DescriptorStandInLine("globepair") + "failed to open log output\n");

    // A picture that cannot be written (a folder stands where it goes): reported, status 1.
    std::filesystem::create_directories(dir_.file("pictures/img1_raw.jpg"));
    auto const unwritable = globepair(settings("output_dir=" + dir_.file("pictures") + "\n"));
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_NE(unwritable.err.find("write failed: " + dir_.file("pictures") + "/img1_raw.jpg"), std::string::npos)
        << unwritable.err;
    // The closing success line must be missing, or a script reading stdout would take the run for
    // a good one.
    EXPECT_EQ(unwritable.out.find("Saved outputs to "), std::string::npos) << unwritable.out;
}

TEST_F(PairToolsGlobepair, SettingsLinesChooseTheScoreAndDepths) {
    struct Case {
        char const* label;
        std::string extra;
        std::string depths;
        bool ascending;  // L2: smallest distance first
    };
    // The base settings say use_cosine=on, so each extra block has to override it. Under L2 a
    // threshold of 100 lets the distances through, whereas under cosine, where scores do not
    // exceed 1, it would reject each pair. Finding pairs at all therefore shows that TRUE and 0
    // were read as false. The text after ';' must be cut, or the values 100 and 0.7 would not
    // parse as numbers.
    std::vector<Case> const cases = {
        {"TRUE is not true: L2, a trailing ';' comment cut", "use_cosine=TRUE\nsimilarity_threshold=100 ; any\n",
         "cam_z1=2 cam_z2=2 camera_height=0.5", true},
        {"0 is false", "use_cosine=0\nsimilarity_threshold=100\n", "cam_z1=2 cam_z2=2 camera_height=0.5", true},
        {"on is true; cam_z1 overrides the depth", "use_cosine=on\ncam_z1=2.5\nratio=0.7;x\n",
         "cam_z1=2.5 cam_z2=2 camera_height=0.5", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        auto const r = globepair(settings(c.extra));
        ASSERT_EQ(r.status, 0) << r.err;
        std::istringstream log(testkit::readFile(dir_.file("out/deep/match_log.txt")));
        std::string line;
        // Leaves the fourth header line, the one with the depths, in the variable and the stream
        // at the first pair.
        for (int k = 0; k < 4; ++k) {
            std::getline(log, line);
        }
        EXPECT_EQ(line, c.depths);
        std::vector<double> scores;
        while (std::getline(log, line)) {
            scores.push_back(valuesIn(line, " score=").at(0));
        }
        // An empty or very short list would count as sorted, so the order check needs a fair
        // number of scores first.
        ASSERT_GT(scores.size(), 10u);
        if (c.ascending) {
            EXPECT_TRUE(std::is_sorted(scores.begin(), scores.end()));
        } else {
            // Ascending when read backwards means that the highest similarity comes first.
            EXPECT_TRUE(std::is_sorted(scores.rbegin(), scores.rend()));
        }
    }
}

// Views of the ceiling at the corrected poses of consecutive scans of each real log: the gap between the
// two world points of a pair, the error of world1 against the ceiling point its pixel shows, and each
// match against the corrected poses (where the ceiling point of pixel 1 lies in view 2).
TEST(GlobepairRealLogs, ConsecutiveScansOfEachLog) {
    std::vector<std::string> const logs = testkit::carmenLogFiles();
    // The recordings are optional data, so their absence skips the test visibly instead of failing
    // it or passing it without a word.
    if (logs.empty()) {
        GTEST_SKIP() << "real lidar logs absent (../shared/data/carmen): nothing to run";
    }
    testkit::TagCamera camera;
    camera.width = 640;
    camera.height = 512;
    camera.fx = camera.fy = 400.0;
    camera.cx = 320.0;
    camera.cy = 256.0;
    for (std::string const& path : logs) {
        testkit::CarmenLog log;
        std::string error;
        ASSERT_TRUE(testkit::loadCarmenLog(path, log, &error)) << error;
        SCOPED_TRACE(log.name);
        // A new folder for each log keeps the pictures and results of one log out of the next.
        testkit::TempDir dir;
        ::mkdir(dir.file("xfeat_weight").c_str(), 0755);
        ::mkdir(dir.file("run").c_str(), 0755);
        char buffer[512];
        std::snprintf(buffer, sizeof buffer,
                      R"({"calibrated_params":{"k1":0,"k2":0,"k3":0,"k4":0,"k5":0,"fx":%.9g,"cx":%.9g,"fy":%.9g,)"
                      R"("cy":%.9g,"camera_x":0,"camera_y":0,"camera_z":0.5,"camera_yaw":0,"camera_pitch":0,)"
                      R"("camera_roll":0}})",
                      400.0 / 0.375, 320.0 / 0.375, 400.0 / 0.375, 256.0 / 0.375);
        testkit::writeFile(dir.file("camera.json"), buffer);
        std::vector<double> gaps;
        std::vector<double> aims;
        std::vector<double> matchErrors;  // metres on the ceiling between a match's two points
        int runs = 0;
        // Spreads up to eight samples over the whole log: 1000 scans give a step of 125 and the
        // starts 0, 125 and so on to 875. With fewer than eight scans the division gives 0, and
        // the lower limit of 1 keeps the loop moving.
        size_t const step = std::max<size_t>(1, log.scans.size() / 8);
        // Each round uses scan i and the one after it, so the last scan cannot be a start. Writing
        // i + 1 < size also copes with an empty log, where size - 1 would wrap round.
        for (size_t i = 0; i + 1 < log.scans.size() && runs < 8; i += step) {
            testkit::Pose2 const a = log.scans[i].pose;
            testkit::Pose2 const b = log.scans[i + 1].pose;
            // Tags every half metre around the pair, on the world grid.
            std::vector<testkit::CeilingTag> tags;
            // Rounds to the nearest half metre: 3.3 * 2 = 6.6 becomes 7, giving 3.5. The tags thus
            // stay on one fixed world grid wherever the vehicle is, and reach 3 m to each side of
            // this centre.
            double const gx = std::round(a.x * 2.0) / 2.0;
            double const gy = std::round(a.y * 2.0) / 2.0;
            int id = 0;
            for (int u = -6; u <= 6; ++u) {
                for (int v = -6; v <= 6; ++v) {
                    tags.push_back({id++, 0.3, gx + 0.5 * u, gy + 0.5 * v, 2.5, 0.3 * ((u + v + 10) % 5)});
                }
            }
            testkit::TagCeiling ceiling(tags, testkit::CameraMount{}, camera);
            cv::imwrite(dir.file("a.png"), ceiling.frame(a.x, a.y, a.theta, true));
            cv::imwrite(dir.file("b.png"), ceiling.frame(b.x, b.y, b.theta, true));
            std::ostringstream s;
            // A stream prints six significant digits by default, which would turn 123.456789 into
            // 123.457 and shift the pose that the tool receives from the one that was rendered.
            s.precision(9);
            s << "img1=" << dir.file("a.png") << "\nimg2=" << dir.file("b.png")
              << "\ncamera_json=" << dir.file("camera.json") << "\noutput_dir=" << dir.file("out")
              << "\nresize_w=640\nresize_h=512\n"
              << "pose1_x=" << a.x << "\npose1_y=" << a.y << "\npose1_yaw=" << a.theta << "\npose2_x=" << b.x
              << "\npose2_y=" << b.y << "\npose2_yaw=" << b.theta << "\ncamera_height=0.5\nworld_z=2.5\n";
            testkit::writeFile(dir.file("settings.txt"), s.str());
            auto const r = keyspot_test::runTool("globepair", {dir.file("settings.txt")}, dir.file("run"));
            ASSERT_EQ(r.status, 0) << r.err;
            ++runs;
            std::istringstream text(testkit::readFile(dir.file("out/match_log.txt")));
            std::string line;
            while (std::getline(text, line)) {
                // Skips the header lines, which do not describe pairs.
                if (line.rfind("pair=", 0) != 0) {
                    continue;
                }
                auto const px1 = valuesIn(line, " px1=(");
                auto const px2 = valuesIn(line, " px2=(");
                auto const w1 = valuesIn(line, " world1=(");
                auto const w2 = valuesIn(line, " world2=(");
                gaps.push_back(std::hypot(w1[0] - w2[0], w1[1] - w2[1]));
                // The ceiling point pixel 1 shows at the corrected pose of scan a (the renderer's camera,
                // 2 m below the ceiling), and where that point lies in view b: a right match has its
                // pixel 2 there.
                double const cx = (px1[0] - 320.0) / 400.0 * 2.0;
                double const cy = (px1[1] - 256.0) / 400.0 * 2.0;
                // Turns the offset by the heading before adding the position. At a heading of 90
                // degrees, an offset of 0.5 m along the image's x axis ends up as 0.5 m along the
                // world's y axis.
                double const ax = a.x + std::cos(a.theta) * cx - std::sin(a.theta) * cy;
                double const ay = a.y + std::sin(a.theta) * cx + std::cos(a.theta) * cy;
                aims.push_back(std::hypot(w1[0] - ax, w1[1] - ay));
                cv::Point2d const seen = ceiling.ceilingPixel(a.x, a.y, a.theta, ax, ay, 2.5);
                // Projects the computed point back into view a and expects the starting pixel. If
                // this failed, the fault would lie in the test's own geometry, and the errors
                // measured below would mean nothing.
                EXPECT_LT(std::hypot(seen.x - px1[0], seen.y - px1[1]), 1e-3) << "the renderer's camera";
                cv::Point2d const truth = ceiling.ceilingPixel(b.x, b.y, b.theta, ax, ay, 2.5);
                // Converts pixels to metres on the ceiling: one pixel is 2 / 400 = 0.005 m, so a
                // match 20 pixels off counts as 0.1 m.
                matchErrors.push_back(std::hypot(truth.x - px2[0], truth.y - px2[1]) * 2.0 / 400.0);
            }
        }
        // Fatal, because the medians and percentiles below index the lists. The three lists grow
        // together, one entry per logged pair, so checking one of them is enough.
        ASSERT_FALSE(gaps.empty());
        std::sort(gaps.begin(), gaps.end());
        std::sort(aims.begin(), aims.end());
        double const aimMedian = aims[aims.size() / 2];
        std::cout << "[ figures ] globepair " << log.name << ": " << runs << " scan pairs, " << gaps.size()
                  << " logged pairs; |world1 - world2| median " << gaps[gaps.size() / 2] << " m, p95 "
                  << gaps[gaps.size() * 95 / 100] << " m; aim error median " << aimMedian << " m, p95 "
                  << aims[aims.size() * 95 / 100] << " m\n";
        EXPECT_LE(aimMedian, 0.03);
        std::sort(matchErrors.begin(), matchErrors.end());
        // In the sorted list, the position of the first error above 0.10 is the number of errors
        // up to and including 0.10. Divided by the length it gives the share of right matches, so
        // the sort before it is required.
        double const within =
            static_cast<double>(std::upper_bound(matchErrors.begin(), matchErrors.end(), 0.10) - matchErrors.begin()) /
            static_cast<double>(matchErrors.size());
        std::cout << "[ figures ] globepair " << log.name << ": match error against the corrected poses median "
                  << matchErrors[matchErrors.size() / 2] << " m, p95 " << matchErrors[matchErrors.size() * 95 / 100]
                  << " m, " << within * 100.0 << " % within 0.1 m\n";
        // The stand-in's patch descriptors on this tag grid match the right ceiling point for 5 to 20 % of
        // the pairs (intel 5.1 %, aces 13.5 %, freiburg-101 19.5 %; the 20 best-scored pairs of each view
        // no better); the median pair is 1.1 m off. Pairs drawn at random would land within 0.1 m for
        // about 0.4 % (a 0.1 m disc in a 3.2 x 2.56 m view): the bound holds what the stand-in does and
        // fails a matcher gone random.
        EXPECT_GE(within, 0.04);
    }
}

}  // namespace
