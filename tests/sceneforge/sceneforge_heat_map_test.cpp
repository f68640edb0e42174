// The vision-map build program's heat map: the mapping module's code with the program's rules (texts on
// standard output, path pixels rounded halves to even, mark heights 5 ± 1), on real files.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "kit/test_paths.h"
#include "sceneforge/HeatMap.h"

namespace {

// Checks the heat map drawing on real files: each drawing test builds a small map, a star file and
// a pose log in a temporary folder, runs the drawing and inspects the picture, the printed text or
// the star file. ProgramHeatSite holds that folder with the paths derived from it, and its draw()
// returns the answer together with the captured output. A test must write the pose log before it
// draws, because the constructor only makes the folder for it. Positions in metres become expected
// pixels through the same TrajectoryPixel rules that one test checks on their own.
std::string heatPoseLine(double x, double y) {
    nlohmann::json line;
    line["img"] = {{"idx", 1}, {"time", 5}};
    line["pose"] = {{"time", 5}, {"x", x}, {"y", y}, {"yaw", 0.0}};
    return "2026-01-01 10:00:00,000 [INFO] " + line.dump() + "\n";
}

// Holds neither "img" nor "pose", so it adds no mark: with one pose line after it, a log gives
// exactly one mark.
std::string const kHeatCameraLine = "2026-01-01 10:00:00,000 [CRITICAL] {\"top_cam_info\":{\"D\":[0.0]}}\n";

void heatWrite(std::string const& path, std::string const& text) {
    // Truncating lets a test replace a file the constructor wrote. The stream closes on return, so
    // the text is complete on disk before the drawing opens it.
    std::ofstream out(path, std::ios::trunc);
    out << text;
}

std::string heatRead(std::string const& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A map base "maps/M" of 200 x 160 cells at 0.05 m, origin (-2, -1), free (254) with one wall row; the
// vision-map folder with one lamp star; the work folder's pose log.
struct ProgramHeatSite {
    ProgramHeatSite() {
        std::filesystem::create_directories(dir.file("maps/vismap/M"));
        std::filesystem::create_directories(dir.file("work"));
        cv::Mat map(160, 200, CV_8UC1, cv::Scalar(254));
        // Row 10 lies at y = -1 + (160 - 10) * 0.05 = 6.5 m, clear of the lamp and of the marks
        // whose colours are checked, since those colours hold only over free cells.
        map.row(10).setTo(0);
        cv::imwrite(dir.file("maps/M.pgm"), map);
        heatWrite(dir.file("maps/M.yaml"), "image: M.pgm\nmode: trinary\nresolution: 0.05\norigin: [-2, -1, 0]\n");
        stars =
            "{\n    \"star_default_param\": {},\n    \"stars\": [{\"class_\":\"lamp\",\"classIdx\":1,"
            "\"crds\":[2.0,2.0,5.0],\"idx\":0}]\n}";
        heatWrite(dir.file("maps/vismap/M/top_points.json"), stars);
        files = sceneforge::heatMapFiles(dir.file("maps/M"), dir.file("maps/vismap/M/"), dir.file("work/"));
    }
    // Standard output is captured just around the call, and the answer is kept until the capture
    // has ended. The default seed equals the one passed to Add_Ex_Top_Points directly, so both
    // place the marks alike.
    bool draw(std::string* out, uint32_t seed = 3u) {
        testing::internal::CaptureStdout();
        bool const ok = sceneforge::Draw_Heat_Map(files, seed);
        *out = testing::internal::GetCapturedStdout();
        return ok;
    }
    testkit::TempDir dir;
    // The exact text of the star file, kept to show that drawing leaves the file unchanged.
    std::string stars;
    Spool::HeatMapFiles files;
};

// Resolution, origin and height must match the map built in ProgramHeatSite. Example: (2, 2) gives
// column (2 + 2) / 0.05 = 80 and row 160 - (2 + 1) / 0.05 = 100.
cv::Point heatPixel(double x, double y) {
    return Spool::TrajectoryPixel(static_cast<float>(x), static_cast<float>(y), 0.05f, -2.0f, -1.0f, 160,
                                  Spool::HeatMapRules::visionMapBuild());
}

TEST(SceneforgeHeatMap, ProgramPathsAndTexts) {
    ProgramHeatSite site;
    EXPECT_EQ(site.files.yaml, site.dir.file("maps/M.yaml"));
    EXPECT_EQ(site.files.pgm, site.dir.file("maps/M.pgm"));
    EXPECT_EQ(site.files.stars, site.dir.file("maps/vismap/M/top_points.json"));
    EXPECT_EQ(site.files.pose_log, site.dir.file("work/pose.log"));
    EXPECT_EQ(site.files.out, site.dir.file("maps/M.heatmap.png"));
}

TEST(SceneforgeHeatMap, PathPixelsRoundHalvesToEven) {
    // Resolution 0.5 and origin 0: x 1.25 is column 2.5, y 1.75 is row 10 - 3.5 = 6.5.
    Spool::HeatMapRules const program = Spool::HeatMapRules::visionMapBuild();
    EXPECT_EQ(Spool::TrajectoryPixel(1.25f, 1.75f, 0.5f, 0.0f, 0.0f, 10, program), cv::Point(2, 6));
    // Column 3.5 goes up to 4 and row 10 - 2.5 = 7.5 up to 8, so plain truncation would not pass.
    EXPECT_EQ(Spool::TrajectoryPixel(1.75f, 1.25f, 0.5f, 0.0f, 0.0f, 10, program), cv::Point(4, 8));
    EXPECT_EQ(Spool::TrajectoryPixel(1.25f, 1.75f, 0.5f, 0.0f, 0.0f, 10), cv::Point(3, 7)) << "the mapping module's";
}

TEST(SceneforgeHeatMap, OneUsableRecordGivesOneMarkAndNoLine) {
    ProgramHeatSite site;
    heatWrite(site.files.pose_log, kHeatCameraLine + heatPoseLine(5.0, 4.0));
    nlohmann::json document = nlohmann::json::parse(site.stars);
    // Run on a copy in memory to learn where this seed puts the mark; the picture is then checked
    // at that place.
    Spool::Add_Ex_Top_Points(document, site.files.pose_log, sceneforge::standardOutputLog(), 3u,
                             Spool::HeatMapRules::visionMapBuild());
    ASSERT_EQ(document["stars"].size(), 2u);
    nlohmann::json const mark = document["stars"][1];
    EXPECT_EQ(mark["class_"], "dot");
    // The index is the document's member count, not the star count: "star_default_param" and
    // "stars" make 2.
    EXPECT_EQ(mark["idx"], 2);
    std::string out;
    ASSERT_TRUE(site.draw(&out)) << out;
    cv::Mat const picture = cv::imread(site.files.out, cv::IMREAD_UNCHANGED);
    ASSERT_EQ(picture.size(), cv::Size(200, 160));
    // The mark's dot: class 6 is the second rank, green, inverted on the free map.
    cv::Point const dot = heatPixel(mark["crds"][0].get<double>(), mark["crds"][1].get<double>());
    // Pixels are in BGR order: green (0, 255, 0) inverted is (255, 0, 255).
    EXPECT_EQ(picture.at<cv::Vec3b>(dot), cv::Vec3b(255, 0, 255)) << dot;
    cv::Mat blue;
    // Only pure blue counts, so the inverted mark (255, 0, 255) and lamp (255, 255, 0) do not
    // disturb the check.
    cv::inRange(picture, cv::Scalar(255, 0, 0), cv::Scalar(255, 0, 0), blue);
    EXPECT_EQ(cv::countNonZero(blue), 0) << "no track line";
}

TEST(SceneforgeHeatMap, MarksAtTheFirstRecordAndOnceFiveMetresAway) {
    testkit::TempDir dir;
    // The steps of 3 m and 4 m are both under 5 m, so the second mark appears only if the distance
    // is counted from the last marked place, not from the previous record.
    heatWrite(dir.file("pose.log"), kHeatCameraLine + heatPoseLine(0, 0) + heatPoseLine(3, 0) + heatPoseLine(7, 0));
    // The offsets depend on the seed, so the bounds are tried over many seeds.
    for (uint32_t seed = 0; seed < 30; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        nlohmann::json document = {{"v", 1}};  // no "stars": the first mark adds the member
        Spool::Add_Ex_Top_Points(document, dir.file("pose.log"), sceneforge::standardOutputLog(), seed,
                                 Spool::HeatMapRules::visionMapBuild());
        auto const& stars = document["stars"];
        ASSERT_EQ(stars.size(), 2u);
        for (size_t i = 0; i < 2; ++i) {
            double const at = i == 0 ? 0.0 : 7.0;
            EXPECT_LE(std::fabs(stars[i]["crds"][0].get<double>() - at), 1.0);
            EXPECT_LE(std::fabs(stars[i]["crds"][1].get<double>()), 1.0);
            double const z = stars[i]["crds"][2].get<double>();
            EXPECT_GE(z, 4.0);
            EXPECT_LT(z, 6.0);
        }
        // The member count when each mark is added: 1 before "stars" exists, 2 after.
        EXPECT_EQ(stars[0]["idx"], 1);
        EXPECT_EQ(stars[1]["idx"], 2);
    }
}

TEST(SceneforgeHeatMap, StarFileOnDiskIsUnchangedAndTheTrackLiesOverTheStars) {
    ProgramHeatSite site;
    // The track runs straight through the lamp at (2, 2).
    heatWrite(site.files.pose_log, kHeatCameraLine + heatPoseLine(0, 2) + heatPoseLine(4, 2));
    std::string out;
    ASSERT_TRUE(site.draw(&out)) << out;
    EXPECT_EQ(heatRead(site.files.stars), site.stars);
    cv::Mat const picture = cv::imread(site.files.out, cv::IMREAD_UNCHANGED);
    // The records are 4 m apart, so only the first gives a mark. Its x is at most 1, which is
    // column 60, well left of the lamp's column 80.
    cv::Point const lamp = heatPixel(2.0, 2.0);
    EXPECT_EQ(picture.at<cv::Vec3b>(lamp), cv::Vec3b(255, 0, 0)) << "blue track over the lamp's dot";
    // Below the 3-pixel track the lamp's dot shows: class rank 0 is red, inverted on the free map.
    EXPECT_EQ(picture.at<cv::Vec3b>(lamp + cv::Point(0, 3)), cv::Vec3b(255, 255, 0));
}

TEST(SceneforgeHeatMap, FailuresPrintTheirTextAndWriteNoPicture) {
    struct Case {
        char const* label;
        // Null where the text contains the temporary folder's path and has to be put together at
        // run time.
        char const* expected;
    };
    for (Case const c :
         {Case{"three-line description", "generateHeatMap: exception\n"}, Case{"unopenable pose log", nullptr},
          Case{"no star file", "generateHeatMap: map not exist\n"}}) {
        SCOPED_TRACE(c.label);
        // A new site for each case keeps one case's damage out of the next.
        ProgramHeatSite site;
        heatWrite(site.files.pose_log, kHeatCameraLine + heatPoseLine(0, 0) + heatPoseLine(1, 1));
        std::string const label = c.label;
        if (label == "three-line description")
            heatWrite(site.files.yaml, "image: M.pgm\nmode: trinary\nresolution: 0.05\n");
        if (label == "unopenable pose log") std::filesystem::remove(site.files.pose_log);
        if (label == "no star file") std::filesystem::remove(site.files.stars);
        std::string out;
        EXPECT_FALSE(site.draw(&out));
        if (c.expected) {
            EXPECT_EQ(out, c.expected);
        } else {
            // Both passes open the log themselves: the first failure is printed and the work goes
            // on, the second ends it. The path follows "failed" without a space.
            EXPECT_EQ(out, "Add_Ex_Top_Points: open poselog_file failed" + site.files.pose_log +
                               "\nDraw_Trajectory: open poselog_file failed" + site.files.pose_log +
                               "\ngenerateHeatMap: Draw_Trajectory failed\n");
        }
        EXPECT_FALSE(std::filesystem::exists(site.files.out));
    }
}

}  // namespace
