// The vision map's files without the bus: star documents, synthetic stars, heat map, camera line,
// vision-map folder and archive, on real files in a temporary folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "kit/test_paths.h"
#include "yqMap/SafeArchive.h"
#include "yqSpool/VisionMapFiles.h"

namespace {

// Collects what the library reports as category, level and text. The sink keeps a pointer to this
// object, so the object must stay in place and alive while the sink is in use.
struct LogLines {
    std::vector<std::tuple<std::string, int, std::string>> lines;
    Spool::VisionLog sink() {
        return [this](std::string const& category, int level, std::string const& text) {
            lines.emplace_back(category, level, text);
        };
    }
    // Counts lines, not occurrences: each comparison adds 0 or 1, so a line that holds the part
    // twice still counts once.
    int count(std::string const& part) const {
        int n = 0;
        for (auto const& l : lines) n += std::get<2>(l).find(part) != std::string::npos;
        return n;
    }
    bool has(std::string const& part) const { return count(part) > 0; }
};

// One pose-log record: a time and level prefix, then compact JSON on the same line. The records
// are read line by line, so dump() must stay without an indent. The odom and pose parts get the
// same position, so a test has just one path to reason about.
std::string PoseLine(double x, double y) {
    nlohmann::json line;
    line["img"] = {{"idx", 1}, {"time", 5}};
    line["odom"] = {{"time", 5}, {"x", x}, {"y", y}, {"yaw", 0.0}};
    line["pose"] = {{"time", 5}, {"x", x}, {"y", y}, {"yaw", 0.0}};
    return "2026-01-01 10:00:00,000 [INFO] " + line.dump() + "\n";
}

// The pose log starts with this line, which has no pose. Tests put it in front of the records to
// show that it adds no point to the path.
std::string const kCameraLine =
    "2026-01-01 10:00:00,000 [CRITICAL] {\"top_cam_info\":{\"D\":[0.0]},\"top_cam_name\":{\"name\":\"FAKE_CAM_NAME\"}}\n";

// A camera record of the camera-parameter text: location and a full calibration.
nlohmann::json Camera(int location, float fx) {
    nlohmann::json c;
    c["device_params"]["location"] = location;
    // All values are 0.5 except the focal lengths, so the number 800 or 900 in an output tells
    // which camera record was used.
    auto& k = c["calibrated_params"];
    for (char const* key : {"k1", "k2", "k3", "k4", "k5", "cx", "cy", "camera_x", "camera_y", "camera_z",
                            "camera_yaw", "camera_pitch", "camera_roll"})
        k[key] = 0.5;
    k["fx"] = fx;
    k["fy"] = fx;
    return c;
}

}  // namespace

TEST(VisionMapFiles, DefaultStarDocumentIsIndentedByFourSpaces) {
    // The keys come out sorted, as the JSON library orders them by character code:
    // "star_default_param" stands before "stars" because '_' is less than 's'.
    EXPECT_EQ(Spool::DefaultStarDocument(),
              "{\n    \"star_default_param\": {\n        \"matchR\": 100,\n        \"visible_region\": []\n    },\n"
              "    \"stars\": []\n}");
}

TEST(VisionMapFiles, StarDocumentIsKeptOnlyWithStars) {
    struct Case {
        char const* label;
        char const* content;  // nullptr: no file
        bool kept;
    };
    // The presence of the "stars" key decides, not its value: null counts as kept, while an object
    // without the key is replaced. Broken JSON and a top-level array are replaced as well, without
    // an error for the caller.
    Case const cases[] = {
        {"no file", nullptr, false},
        {"no JSON", "{\"stars\": [", false},
        {"not an object", "[1, 2]", false},
        {"no stars", "{\"star_default_param\": {}}", false},
        {"stars null", "{\"stars\":null}", true},
        {"stars with one star", "{\"stars\":[{\"idx\":1}],\"x\":2}", true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        testkit::TempDir dir;
        std::string const path = dir.file("top_points.json");
        if (c.content != nullptr) {
            ASSERT_TRUE(testkit::writeFile(path, c.content));
        }
        LogLines log;
        // True is expected in every case, as the promise is that a usable document exists
        // afterwards, whether it was kept or generated.
        ASSERT_TRUE(Spool::EnsureStarDocument(path, log.sink()));
        std::string const text = testkit::readFile(path);
        if (c.kept) {
            // A kept document is still rewritten with four spaces, and members other than the
            // stars survive, such as "x" in the last case.
            EXPECT_EQ(text, nlohmann::json::parse(c.content).dump(4));
            EXPECT_FALSE(log.has("Spool::generate empty"));
        } else {
            EXPECT_EQ(text, Spool::DefaultStarDocument());
            EXPECT_TRUE(log.has("Spool::generate empty " + path));
        }
    }
    // The null case again with the expected text written out, so that the layout is checked
    // without calling dump for the expectation.
    testkit::TempDir dir;
    ASSERT_TRUE(testkit::writeFile(dir.file("n.json"), "{\"stars\":null}"));
    LogLines log;
    ASSERT_TRUE(Spool::EnsureStarDocument(dir.file("n.json"), log.sink()));
    EXPECT_EQ(testkit::readFile(dir.file("n.json")), "{\n    \"stars\": null\n}");
}

// Path (0, 0), (3, 0), (10, 0): the first point always gets a star, (3, 0) lies within 3.5 m of the
// point that made it and never does, (10, 0) lies more than 6.5 m from it and always does.
TEST(VisionMapFiles, SyntheticStarsFollowThePathFiveMetresApart) {
    testkit::TempDir dir;
    std::string const log_path = dir.file("pose.log");
    ASSERT_TRUE(testkit::writeFile(log_path, kCameraLine + PoseLine(0, 0) + PoseLine(3, 0) + PoseLine(10, 0)));
    // The stars are drawn at random, so one seed could meet the limits by luck. The path is chosen
    // so that two stars are right for each of the 40 seeds.
    for (uint32_t seed = 0; seed < 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        nlohmann::json document = nlohmann::json::parse(Spool::DefaultStarDocument());
        LogLines log;
        Spool::Add_Ex_Top_Points(document, log_path, log.sink(), seed);
        auto const& stars = document["stars"];
        ASSERT_EQ(stars.size(), 2u);
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(stars[i]["class_"], "dot");
            EXPECT_EQ(stars[i]["classIdx"], 6);
            // The default document has two members, "star_default_param" and "stars". Adding stars
            // does not change that number, so both stars carry 2 and idx does not tell them apart.
            EXPECT_EQ(stars[i]["idx"], 2);  // the document's member count
            double const x = stars[i]["crds"][0], y = stars[i]["crds"][1], z = stars[i]["crds"][2];
            // Star 0 belongs to the path point at x = 0 and star 1 to the one at x = 10. Each may
            // lie up to 1 m off in x and y, and 4 to 6 m high; the upper limits are exclusive.
            double const px = i == 0 ? 0.0 : 10.0;
            EXPECT_GE(x, px - 1.0);
            EXPECT_LT(x, px + 1.0);
            EXPECT_GE(y, -1.0);
            EXPECT_LT(y, 1.0);
            EXPECT_GE(z, 4.0);
            EXPECT_LT(z, 6.0);
        }
        // The second run starts from a fresh default document, so that both runs have the same
        // input and only the seed could make them differ.
        nlohmann::json again = nlohmann::json::parse(Spool::DefaultStarDocument());
        Spool::Add_Ex_Top_Points(again, log_path, log.sink(), seed);
        EXPECT_EQ(again, document);  // the seed decides the stars
    }
}

TEST(VisionMapFiles, SyntheticStarsNeedAPath) {
    testkit::TempDir dir;
    ASSERT_TRUE(testkit::writeFile(dir.file("pose.log"), kCameraLine));
    // Null shows more than an empty array would: it must still be null afterwards, so a log
    // without poses may not even turn it into an array.
    nlohmann::json document = {{"stars", nullptr}};
    LogLines log;
    Spool::Add_Ex_Top_Points(document, dir.file("pose.log"), log.sink(), 1u);
    EXPECT_TRUE(document["stars"].is_null());  // only the camera line: nothing added
    Spool::Add_Ex_Top_Points(document, dir.file("absent.log"), log.sink(), 1u);
    EXPECT_TRUE(log.has("Add_Ex_Top_Points: open poselog_file failed"));
    EXPECT_TRUE(document["stars"].is_null());
}

TEST(VisionMapFiles, TrajectoryPixelCountsRowsFromTheBottom) {
    // The arguments are the point, the resolution, the origin and the number of rows. The origin
    // itself gives column 0 and row 80 - 0 = 80, since the row is subtracted from the height and
    // not from the last index.
    EXPECT_EQ(Spool::TrajectoryPixel(-12.5f, -3.25f, 0.05f, -12.5f, -3.25f, 80), cv::Point(0, 80));
    // One cell up and to the right: 0.05 / 0.05 = 1 in both directions, so column 1 and row 80 - 1
    // = 79. These decimals are not exact as floats, so the quotients need not be exactly 1.
    EXPECT_EQ(Spool::TrajectoryPixel(-12.45f, -3.20f, 0.05f, -12.5f, -3.25f, 80), cv::Point(1, 79));
}

TEST(VisionMapFiles, TrajectoryFailsOnALineWithoutJson) {
    testkit::TempDir dir;
    // The extra newline makes an empty line between two good records. It is not skipped: the whole
    // call returns false, even though a path could be drawn from the rest.
    ASSERT_TRUE(testkit::writeFile(dir.file("pose.log"), kCameraLine + PoseLine(0, 0) + "\n" + PoseLine(1, 0)));
    cv::Mat image(40, 40, CV_8UC3, cv::Scalar(0, 0, 0));
    LogLines log;
    EXPECT_FALSE(Spool::Draw_Trajectory(image, dir.file("pose.log"), 0.05f, cv::Point3f(0, 0, 0), log.sink()));
    EXPECT_TRUE(log.has("Draw_Trajectory: exception"));
    cv::Mat empty;
    EXPECT_FALSE(Spool::Draw_Trajectory(empty, dir.file("pose.log"), 0.05f, cv::Point3f(0, 0, 0), log.sink()));
    EXPECT_TRUE(log.has("Draw_Trajectory: image is empty"));
}

namespace {

// A 100 x 80 map (origin (-2, -1), 0.05 m) with one wall, a star document and a pose log.
struct HeatMapSite {
    // The two YAML files describe the same map in two forms: M.yaml in plain style, merged.yaml
    // with a "%YAML:1.0" header, spaces before the colons and the thresholds. Image, resolution
    // and origin must stay equal in both, as a test compares the resulting pictures.
    HeatMapSite() {
        cv::Mat map(80, 100, CV_8UC1, cv::Scalar(254));
        map.row(10).setTo(0);
        cv::imwrite(dir.file("M.pgm"), map);
        testkit::writeFile(dir.file("M.yaml"),
                           "image: M.pgm\nmode: trinary\nresolution: 0.05\norigin: [-2, -1, 0]\nnegate: 0\n");
        testkit::writeFile(dir.file("merged.yaml"),
                           "%YAML:1.0\nimage : M.pgm\nresolution : 0.05\norigin : [-2.000000, -1.000000, 0]\n"
                           "negate : 0\noccupied_thresh : 0.65\nfree_thresh : 0.196\n");
        testkit::writeFile(dir.file("top_points.json"),
                           "{\"stars\":[{\"class_\":\"lamp\",\"classIdx\":1,\"crds\":[0.5,0.5,5.0],\"idx\":0}]}");
        testkit::writeFile(dir.file("pose.log"), kCameraLine + PoseLine(-1, 0) + PoseLine(1, 1));
        // The struct is filled by position, so this order must follow its declaration:
        // description, map image, star document, pose log and output picture.
        files = {dir.file("M.yaml"), dir.file("M.pgm"), dir.file("top_points.json"), dir.file("pose.log"),
                 dir.file("M.heatmap.png")};
    }
    testkit::TempDir dir;
    Spool::HeatMapFiles files;
    LogLines log;
};

}  // namespace

TEST(VisionMapFiles, HeatMapShowsStarsAndPathInBothDescriptionForms) {
    HeatMapSite site;
    ASSERT_TRUE(Spool::Draw_Heat_Map(site.files, site.log.sink(), 3u));
    cv::Mat const engine = cv::imread(site.files.out, cv::IMREAD_UNCHANGED);
    // Type and size are asserted, not just expected, because at<cv::Vec3b> does not convert and a
    // wrong type or a smaller picture would make the pixel access below invalid.
    ASSERT_EQ(engine.type(), CV_8UC3);
    ASSERT_EQ(engine.size(), cv::Size(100, 80));
    // The path from (-1, 0) to (1, 1) in blue: its middle (0, 0.5) is column 40, row 80 - 30.
    EXPECT_EQ(engine.at<cv::Vec3b>(50, 40), cv::Vec3b(255, 0, 0));

    // Only the description and the output change; stars, path and seed stay the same, so a
    // difference between the pictures could come only from reading the description.
    Spool::HeatMapFiles merged = site.files;
    merged.yaml = site.dir.file("merged.yaml");
    merged.out = site.dir.file("merged.heatmap.png");
    ASSERT_TRUE(Spool::Draw_Heat_Map(merged, site.log.sink(), 3u));
    cv::Mat const other = cv::imread(merged.out, cv::IMREAD_UNCHANGED);
    // The infinity norm is the largest difference of any channel of any pixel, so 0 means that the
    // pictures are identical.
    EXPECT_EQ(cv::norm(engine, other, cv::NORM_INF), 0.0);
}

TEST(VisionMapFiles, HeatMapFailuresWriteNoPicture) {
    struct Case {
        char const* label;
        char const* file;
        char const* content;  // nullptr: remove the file
        char const* line;
    };
    // Three of the cases spoil the map description in different ways: a resolution that is text,
    // an origin with two values instead of three, and missing entries. A missing file has its own
    // line, while unreadable content ends in the exception line.
    Case const cases[] = {
        {"no star document", "top_points.json", nullptr, "generateHeatMap: map not exist"},
        {"resolution no number", "M.yaml", "image: M.pgm\nmode: trinary\nresolution: fine\norigin: [-2, -1, 0]\n",
         "generateHeatMap: exception"},
        {"origin of two", "M.yaml", "image: M.pgm\nmode: trinary\nresolution: 0.05\norigin: [-2, -1]\n",
         "generateHeatMap: exception"},
        {"short description", "M.yaml", "image: M.pgm\n", "generateHeatMap: exception"},
        {"star document no JSON", "top_points.json", "{\"stars\":[", "generateHeatMap: exception"},
        {"empty pose-log line", "pose.log", nullptr, "generateHeatMap: Draw_Trajectory failed"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        HeatMapSite site;
        std::string const path = site.dir.file(c.file);
        // This case is tested first because its content is null too; in the next branch the pose
        // log would be removed instead of getting its empty line.
        if (std::string(c.label) == "empty pose-log line") {
            testkit::writeFile(path, kCameraLine + PoseLine(0, 0) + "\n" + PoseLine(1, 0));
        } else if (c.content == nullptr) {
            std::filesystem::remove(path);
        } else {
            testkit::writeFile(path, c.content);
        }
        EXPECT_FALSE(Spool::Draw_Heat_Map(site.files, site.log.sink(), 3u));
        EXPECT_TRUE(site.log.has(c.line));
        // The picture must be absent even when the path fails, so nothing may be written before
        // all parts are drawn.
        EXPECT_FALSE(std::filesystem::exists(site.files.out));
    }
}

TEST(VisionMapFiles, HeatMapWithOneRecordDrawsOnlyTheStars) {
    HeatMapSite site;
    // One record makes a path of a single point, with no segment to draw. That is not an error:
    // the call succeeds and the picture is written.
    testkit::writeFile(site.files.pose_log, kCameraLine + PoseLine(0, 0));
    EXPECT_TRUE(Spool::Draw_Heat_Map(site.files, site.log.sink(), 3u));
    EXPECT_TRUE(std::filesystem::exists(site.files.out));
}

TEST(VisionMapFiles, CameraLineOfTheFirstTopCamera) {
    struct Case {
        char const* label;
        nlohmann::json cameras;
        bool ok;
        char const* line;  // the error line when not ok
    };
    // Both broken cameras start as complete records at location 3 and lose one key, so that key
    // alone explains the failure.
    nlohmann::json no_roll = Camera(3, 800.0f);
    no_roll["calibrated_params"].erase("camera_roll");
    nlohmann::json no_location = Camera(3, 800.0f);
    no_location["device_params"].erase("location");
    // The first case puts a camera of location 1 in front and two of location 3 behind it. With
    // focal lengths 100, 800 and 900, the 800 expected below proves that the first one with
    // location 3 is taken.
    Case const cases[] = {
        {"two top cameras: the first", {Camera(1, 100.0f), Camera(3, 800.0f), Camera(3, 900.0f)}, true, ""},
        {"only location 1", {Camera(1, 100.0f)}, false,
         "Spool::invalid camera params, missing top vision camera(location=3)"},
        {"no camera_roll", {no_roll}, false, "Spool::parse camera params error: "},
        {"entry without location", {no_location}, false, "Spool::parse camera params error: "},
        {"entry that is no object", {42}, false, "Spool::parse camera params error: "},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        testkit::TempDir dir;
        LogLines log;
        // The "laser_2d" part is there to show that other sections of the parameters do not
        // disturb the search for the camera.
        nlohmann::json const params = {{"cameraParams", c.cameras}, {"laser_2d", {{"x", 1}}}};
        EXPECT_EQ(Spool::PreGen(params, dir.path() + "/", log.sink()), c.ok);
        if (!c.ok) {
            EXPECT_TRUE(log.has(c.line));
            continue;
        }
        std::string const text = testkit::readFile(dir.file("pose.log"));
        std::smatch m;
        // The time is that of the run, so only its shape is checked. regex_match must cover the
        // whole file, which therefore holds exactly one line ending in a newline; group 1 is its
        // JSON.
        ASSERT_TRUE(std::regex_match(
            text, m, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} \[CRITICAL\] (\{[^\n]*\})\n)")))
            << text;
        // K is the 3 x 3 camera matrix row by row: fx 0 cx, 0 fy cy, 0 0 1, here with 800 for both
        // focal lengths and 0.5 for the centre. D has the five distortion values and top_cam_ext
        // the six of position and angles.
        EXPECT_EQ(m[1].str(),
                  "{\"top_cam_info\":{\"D\":[0.5,0.5,0.5,0.5,0.5],\"K\":[800.0,0.0,0.5,0.0,800.0,0.5,0.0,0.0,1.0],"
                  "\"top_cam_ext\":[0.5,0.5,0.5,0.5,0.5,0.5]},\"top_cam_name\":{\"name\":\"FAKE_CAM_NAME\"}}");
    }
}

namespace {

struct VisMapSite {
    VisMapSite() {
        folders = {dir.file("map/"), dir.file("map/vismap/M/"), dir.file("res/"), dir.file("work/")};
        std::filesystem::create_directories(folders.resource);
        std::filesystem::create_directories(folders.work);
        std::filesystem::create_directories(dir.file("data"));
        // The vision-map folder below the map folder is not created here, so SaveVisMap has to
        // make it.
        std::filesystem::create_directories(folders.map);
        cv::imwrite(dir.file("data/M.pgm"), cv::Mat(20, 30, CV_8UC1, cv::Scalar(254)));
        testkit::writeFile(dir.file("data/M.yaml"), "image: M.pgm\nresolution: 0.05\norigin: [0, 0, 0]\n");
    }
    void Build(std::string const& tag) {
        // Each file contains the tag and its own name, so a test can tell from the content which
        // build a copy comes from and that no two files were swapped.
        for (char const* f : {"detail_conf.json", "laser_lines.json", "top_angle.json", "top_lines.json",
                              "Backbone.orvexr2", "Head_00.orvexr2", "config.json"})
            testkit::writeFile(folders.resource + f, tag + f);
        testkit::writeFile(folders.work + "top_points.json", tag + "stars");
    }
    testkit::TempDir dir;
    Spool::VisMapFolders folders;
    LogLines log;
};

}  // namespace

// A second build under the same name replaces the star files and the laser pair but keeps the model
// files of the first; the topology file is emptied again.
TEST(VisionMapFiles, VisMapFolderReplacesStarsAndKeepsTheModel) {
    VisMapSite site;
    site.Build("first ");
    ASSERT_TRUE(Spool::SaveVisMap(site.folders, "M", site.dir.file("data/M"), site.log.sink()));
    // Filling the topology file after the first build is what gives the size check at the end its
    // meaning; without it the file could be empty just because nobody wrote to it.
    testkit::writeFile(site.folders.map + "M.yaml.yqmap", "stale");
    site.Build("second ");
    ASSERT_TRUE(Spool::SaveVisMap(site.folders, "M", site.dir.file("data/M"), site.log.sink()));
    for (char const* f : {"detail_conf.json", "laser_lines.json", "top_angle.json", "top_lines.json"}) {
        SCOPED_TRACE(f);
        EXPECT_EQ(testkit::readFile(site.folders.vismap + f), std::string("second ") + f);
    }
    EXPECT_EQ(testkit::readFile(site.folders.vismap + "top_points.json"), "second stars");
    for (char const* f : {"Backbone.orvexr2", "Head_00.orvexr2", "config.json"}) {
        SCOPED_TRACE(f);
        EXPECT_EQ(testkit::readFile(site.folders.vismap + f), std::string("first ") + f);
    }
    EXPECT_EQ(std::filesystem::file_size(site.folders.map + "M.yaml.yqmap"), 0u);
    // The source map is a single-channel grey image, while the PNG saved beside it has three
    // channels.
    EXPECT_EQ(cv::imread(site.folders.map + "M.png", cv::IMREAD_UNCHANGED).type(), CV_8UC3);
    EXPECT_EQ(testkit::readFile(site.folders.map + "M.yaml"), testkit::readFile(site.dir.file("data/M.yaml")));
    EXPECT_TRUE(site.log.has("Spool::Save vismap success, path: " + site.folders.vismap));
}

TEST(VisionMapFiles, MissingCopySourcesAreLoggedAndSkipped) {
    VisMapSite site;
    testkit::writeFile(site.folders.work + "top_points.json", "{}");
    ASSERT_TRUE(Spool::SaveVisMap(site.folders, "M", site.dir.file("data/M"), site.log.sink()));
    // Build was not called, so all files of the resource folder are missing: four for stars and
    // lasers and three of the model make 7. The star document was written by hand and is not among
    // them.
    EXPECT_EQ(site.log.count("does not exists, skip copy"), 7);
    EXPECT_TRUE(site.log.has("Spool::" + site.folders.resource + "config.json does not exists, skip copy"));
    EXPECT_TRUE(std::filesystem::exists(site.folders.vismap + "top_points.json"));
}

TEST(VisionMapFiles, ArchiveHoldsTheFiveFilesAndTheVisionMapTree) {
    VisMapSite site;
    site.Build("first ");
    ASSERT_TRUE(Spool::SaveVisMap(site.folders, "M", site.dir.file("data/M"), site.log.sink()));
    // A new log is used so that its first line comes from the archive call and not from
    // SaveVisMap.
    LogLines log;
    EXPECT_TRUE(Spool::ArchiveMap(site.folders.map, "M", log.sink()));
    // The absent heat map costs one line but not the result: the archive is still made and the
    // call returns true.
    EXPECT_EQ(log.count("zip add file failed:M.heatmap.png"), 1);  // not drawn here
    EXPECT_EQ(std::get<0>(log.lines.front()), "slam2d");
    std::string listing;
    // The external unzip tool lists the members, so the archive is checked by a program other than
    // the one that wrote it.
    ASSERT_TRUE(mapfiles::runTool("unzip", {"-l", site.folders.map + "M.zip"}, 10000, listing)) << listing;
    for (char const* member : {"M.yaml", "M.png", "M.pgm", "M.yaml.yqmap", "vismap/M/top_points.json",
                               "vismap/M/config.json", "vismap/M/Backbone.orvexr2"}) {
        SCOPED_TRACE(member);
        EXPECT_NE(listing.find(member), std::string::npos) << listing;
    }
    // Built anew: a second archive after the heat map holds it, with no failure line.
    testkit::writeFile(site.folders.map + "M.heatmap.png", "png");
    LogLines again;
    EXPECT_TRUE(Spool::ArchiveMap(site.folders.map, "M", again.sink()));
    // With all five files and the tree in place the call logs nothing at all, so lines appear only
    // for parts that could not be added.
    EXPECT_TRUE(again.lines.empty());
    // A missing vision-map tree is treated like a missing file: one line is logged, and the
    // remaining files still make a successful archive.
    std::filesystem::remove_all(site.folders.vismap);
    LogLines no_tree;
    EXPECT_TRUE(Spool::ArchiveMap(site.folders.map, "M", no_tree.sink()));
    EXPECT_EQ(no_tree.count("zip add vismap failed:M"), 1);
}
