// The sceneforge program's own pieces beside the shared vision-map code: the progress step, the
// command line and its folders, and the program's rules of the shared steps (the inference that skips
// undecodable images and names shared annotations, the copy table that keeps the resource star files,
// the topology file emptied, the archive under a name with blanks and shell characters).
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "kit/test_paths.h"
#include "sceneforge/Sceneforge.h"
#include "yqSpool/TopCameraInference.h"
#include "yqSpool/VisionMapFiles.h"

namespace {

namespace fs = std::filesystem;

// A match is a substring anywhere in one line, so callers can pass a fragment without the rest of
// the message. Two fragments found by two calls may come from different lines.
bool starsHas(std::vector<std::string> const& lines, std::string const& part) {
    for (auto const& l : lines) {
        if (l.find(part) != std::string::npos) return true;
    }
    return false;
}

// Each expected value is base + done * span / total with the fraction dropped: 50 of 100 with span
// 5 on base 60 gives 60 + 2.5, so 62, and 1 of 3 on base 10 gives 11. A total of 0 must yield the
// bare base instead of dividing.
TEST(SceneforgeStars, CalProgressAddsItsShareToTheBase) {
    struct Case {
        char const* label;
        int64_t done, total, span, base;
        int value;
    } const cases[] = {
        {"after the replay", 0, 100, 5, 50, 50},
        {"after the star build", 100, 100, 5, 55, 60},
        {"after the vision-map folder", 50, 100, 5, 60, 62},
        {"after the heat map", 80, 100, 5, 60, 64},
        {"after the map angle", 100, 100, 35, 65, 100},
        {"total 0 adds nothing", 7, 0, 5, 40, 40},
        {"truncates", 1, 3, 5, 10, 11},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // The counter starts at -1, which no case expects, so a call that never stores its value
        // fails even where the share is 0.
        auto counter = std::make_shared<std::atomic<int>>(-1);
        std::ostringstream with_counter;
        sceneforge::CalProgress(counter, c.done, c.total, c.span, c.base, with_counter);
        EXPECT_EQ(counter->load(), c.value);
        EXPECT_EQ(with_counter.str(), "Progress: " + std::to_string(c.value) + "\n");
        std::ostringstream alone;
        // A null counter is allowed: the progress line must still be printed, with the same text
        // as before.
        sceneforge::CalProgress(nullptr, c.done, c.total, c.span, c.base, alone);
        EXPECT_EQ(alone.str(), "Progress: " + std::to_string(c.value) + "\n");
    }
}

TEST(SceneforgeStars, FoldersDefaultUnderTheProgramsDataRoot) {
    sceneforge::CommandLine line;
    std::string error;
    // The second argument is the program's own folder. The defaults are that folder plus "/../"
    // and are compared as plain strings, so normalising the path would break these checks even
    // though it names the same folder.
    ASSERT_TRUE(sceneforge::ParseCommandLine({"/rec/", "hall"}, "/opt/robot/bin", line, error)) << error;
    EXPECT_EQ(line.settings.data_root, "/opt/robot/bin/../");
    EXPECT_EQ(line.settings.data_folder, "/opt/robot/bin/../dariz/data/");
    EXPECT_EQ(line.settings.map_folder, "/opt/robot/bin/../map/");
    EXPECT_EQ(line.settings.start_pose, "/opt/robot/bin/../map_pose.txt");
    EXPECT_EQ(line.settings.resource, "/opt/robot/bin/../VirOdaverUza/");
    EXPECT_EQ(line.settings.service_port, 14501);
    EXPECT_DOUBLE_EQ(line.settings.service_timeout_min, 10.0);
    EXPECT_EQ(line.settings.replay_step_ms, 0);
    EXPECT_EQ(line.work_dir, "/rec/") << "the work folder is kept as given";
    // The same line object is parsed into again, so the options given here must replace the
    // defaults left by the first call.
    ASSERT_TRUE(sceneforge::ParseCommandLine(
        {"--data-root", "/d", "--map-folder", "/m", "--resource", "/r", "--start-pose", "/s.txt", "--service-port",
         "15000", "--service-timeout-min", "0.5", "--replay-step-ms", "40", "rec", "hall"},
        "/x", line, error))
        << error;
    // No option sets the data folder here; it follows from --data-root, with the missing slash
    // added: "/d" becomes "/d/dariz/data/". The map and resource folders gain a slash too, while
    // the start pose is a file path and stays as it is.
    EXPECT_EQ(line.settings.data_folder, "/d/dariz/data/");
    EXPECT_EQ(line.settings.map_folder, "/m/");
    EXPECT_EQ(line.settings.resource, "/r/");
    EXPECT_EQ(line.settings.start_pose, "/s.txt");
    EXPECT_EQ(line.settings.service_port, 15000);
    EXPECT_DOUBLE_EQ(line.settings.service_timeout_min, 0.5);
    EXPECT_EQ(line.settings.replay_step_ms, 40);
    EXPECT_EQ(line.work_dir, "rec");
}

// Blanks, quotes and shell characters are accepted in a map name. Refused are an empty name,
// either kind of slash, and a leading dot or dash, so the name stays a single path component.
TEST(SceneforgeStars, MapNamesPassThePlainNameCheck) {
    struct Case {
        char const* name;
        bool ok;
    } const cases[] = {
        {"hall 2 'a;b' $(x) & y", true},
        {"..", false},
        {"../x", false},
        {"a/b", false},
        {".hidden", false},
        {"-rf", false},
        {"a\\b", false},
        {"", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        sceneforge::CommandLine line;
        std::string error;
        EXPECT_EQ(sceneforge::ParseCommandLine({"/rec/", c.name}, "/x", line, error), c.ok) << error;
    }
}

// A model folder and a work folder's images for the program's inference rules.
struct StarsModel {
    // The model files are one-letter stubs, and config.json sets a 320 by 256 input, half the
    // pictures' size in each direction. The day folders must exist before picture() writes into
    // them. No labels folder is made here.
    StarsModel() : model(dir.file("model/")), work(dir.file("work/")) {
        testkit::writeFile(model + "Backbone.orvexr2", "b");
        testkit::writeFile(model + "Head_00.orvexr2", "h");
        testkit::writeFile(model + "config.json", "{\"fixed_input_w\":320,\"fixed_input_h\":256}");
        fs::create_directories(work + "images/day1");
        fs::create_directories(work + "images/day2");
    }
    // Draws a filled white disc of radius 10 on dark grey, in column 320 at row y. Mat takes rows
    // before columns while Point takes x before y, so the picture is 640 wide and 512 high.
    void picture(std::string const& path, int y) const {
        cv::Mat image(512, 640, CV_8UC3, cv::Scalar(20, 20, 20));
        cv::circle(image, cv::Point(320, y), 10, cv::Scalar(255, 255, 255), -1);
        cv::imwrite(path, image);
    }
    // Must stay declared before model and work: members are initialised in declaration order, and
    // both paths are built from dir.
    testkit::TempDir dir;
    std::string model;
    std::string work;
    std::vector<std::string> lines;
};

// An annotation is named after the image's file name without its day folder, so day1/17.jpg and
// day2/17.jpg both lead to labels/17.json.
TEST(SceneforgeStars, ProgramsInferenceSkipsUndecodableImagesAndNamesSharedAnnotations) {
    StarsModel m;
    m.picture(m.work + "images/day1/17.jpg", 100);
    m.picture(m.work + "images/day2/17.jpg", 300);
    m.picture(m.work + "images/day1/18.jpg", 200);
    // The file exists and has an image extension but holds text, so it is listed like the others
    // and fails only at decoding.
    testkit::writeFile(m.work + "images/day2/19.jpg", "no picture");
    struct Case {
        char const* label;
        Spool::InferenceRules rules;
        bool ok;
    } const cases[] = {
        {"the program's rules", Spool::InferenceRules::visionMapBuild(), true},
        {"the mapping module's rules", Spool::InferenceRules(), false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // Both rule sets start without annotations, so the second run cannot meet those of the
        // first. remove_all accepts a folder that does not exist yet.
        fs::remove_all(m.work + "labels");
        std::vector<std::string> lines;
        // The callback holds a reference to lines, which is therefore declared first and outlives
        // the inference object.
        Spool::TopCameraInference inference(
            m.model, [&lines](int, std::string const& t) { lines.push_back(t); }, c.rules);
        ASSERT_TRUE(inference.LoadOrvex());
        // The one undecodable image decides the result: the program's rules skip it and succeed,
        // the default rules report failure. The message naming it is expected either way.
        EXPECT_EQ(inference.RunInference(m.work), c.ok);
        EXPECT_TRUE(starsHas(lines, "cannot read the image " + m.work + "images/day2/19.jpg"));
        if (c.ok) {
            EXPECT_TRUE(fs::exists(m.work + "labels/17.json"));
            EXPECT_TRUE(fs::exists(m.work + "labels/18.json"));
            EXPECT_FALSE(fs::exists(m.work + "labels/19.json"));
            bool named = false;
            for (auto const& l : lines) {
                // All three paths must stand in the same line, which separate starsHas calls could
                // not prove.
                named = named || (l.find("images/day1/17.jpg") != std::string::npos &&
                                  l.find("images/day2/17.jpg") != std::string::npos &&
                                  l.find("labels/17.json") != std::string::npos);
            }
            EXPECT_TRUE(named) << "a warning names both images of the one annotation";
        }
    }
}

TEST(SceneforgeStars, ProgramsCopyTableKeepsResourceFilesOnASecondBuild) {
    testkit::TempDir dir;
    Spool::VisMapFolders f;
    f.map = dir.file("map/");
    f.vismap = f.map + "vismap/m/";
    f.resource = dir.file("res/");
    f.work = dir.file("work/");
    std::vector<std::string> const resource_files = {"detail_conf.json", "laser_lines.json", "top_angle.json",
                                                     "top_lines.json",   "Backbone.orvexr2", "Head_00.orvexr2",
                                                     "config.json"};
    fs::create_directories(dir.file("data"));
    // Each source carries its version in its content, such as "top_lines.json1" and then
    // "top_lines.json2", and the map image turns from 0 to 254, so a copy shows which build it
    // came from. detail_conf.json is never written, which exercises the skipped row.
    auto writeSources = [&](std::string const& version) {
        for (auto const& r : resource_files) {
            if (r != "detail_conf.json") testkit::writeFile(f.resource + r, r + version);
        }
        testkit::writeFile(f.work + "top_points.json", "stars" + version);
        cv::imwrite(dir.file("data/m.pgm"), cv::Mat(4, 4, CV_8UC1, cv::Scalar(version == "1" ? 0 : 254)));
        testkit::writeFile(dir.file("data/m.yaml"), "yaml" + version);
    };
    struct Case {
        char const* label;
        Spool::VisMapRules rules;
        bool replaced;  // rows 2 to 4 replaced on the second build
    } const cases[] = {
        {"the program's table", Spool::VisMapRules::visionMapBuild(), false},
        {"the mapping module's table", Spool::VisMapRules(), true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // Cleared once per rule set but not between the two versions: the second build has to find
        // the first one's copies in place.
        fs::remove_all(f.map);
        fs::create_directories(f.map);
        // The topology file starts with content, so a size of 0 after the first build shows it was
        // emptied and not merely created.
        testkit::writeFile(f.map + "m.yaml.yqmap", "old topology");
        for (std::string const version : {"1", "2"}) {
            writeSources(version);
            std::vector<std::string> lines;
            Spool::VisionLog const log = [&lines](std::string const&, int, std::string const& t) {
                lines.push_back(t);
            };
            Spool::SaveVisMap(f, "m", dir.file("data/m"), log, c.rules);
            EXPECT_TRUE(starsHas(lines, "Spool::" + f.resource + "detail_conf.json does not exists, skip copy"));
            EXPECT_TRUE(starsHas(lines, "Spool::generate empty yqmap successfully"));
            EXPECT_EQ(fs::file_size(f.map + "m.yaml.yqmap"), 0u);
        }
        EXPECT_FALSE(fs::exists(f.vismap + "detail_conf.json"));
        for (auto const& r : resource_files) {
            if (r == "detail_conf.json") continue;
            // Only these three rows depend on the rule set: top_angle.json ends as
            // "top_angle.json1" under the program's table and "top_angle.json2" under the other.
            // The model files and config.json keep version 1 under both.
            bool const star_row = r == "laser_lines.json" || r == "top_angle.json" || r == "top_lines.json";
            EXPECT_EQ(testkit::readFile(f.vismap + r), r + (star_row && c.replaced ? "2" : "1")) << r;
        }
        // The star points, the yaml and the map image come from the current build, so both tables
        // must replace them. PNG is lossless, which allows the exact comparison with 254.
        EXPECT_EQ(testkit::readFile(f.vismap + "top_points.json"), "stars2");
        EXPECT_EQ(testkit::readFile(f.map + "m.yaml"), "yaml2");
        EXPECT_EQ(cv::imread(f.map + "m.png", cv::IMREAD_GRAYSCALE).at<uint8_t>(0, 0), 254);
    }
}

}  // namespace
