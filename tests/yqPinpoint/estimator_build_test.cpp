// The tag-map build after a mapping run: the run's pose log, the vehicle pose of an image, the tags'
// map poses, the speed weighting, incremental runs, and the tag map file (merge, crash safety, bad
// recordings).

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <opencv2/imgcodecs.hpp>

#include <Eigen/Geometry>

#include <chrono>
#include <cmath>
#include <csignal>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kit/tag_recording.h"
#include "kit/test_paths.h"
#include "yqPinpoint/ImageInfo.h"
#include "yqPinpoint/PinpointEstimator.h"

namespace pinpoint_build_test {

namespace {

using QR_POSE::PinpointEstimator;

// Focal lengths and centre are in full-frame pixels. The Fixture gives this camera to its ceiling
// and the tests pass on that ceiling's cameraDescription(), so the pictures and the solver work
// from one model.
testkit::TagCamera topCamera() {
    testkit::TagCamera camera;
    camera.fx = camera.fy = 1110.0;
    camera.cx = 961.5;
    camera.cy = 540.0;
    return camera;
}

// Each entry is id, side, x, y, height and yaw. The side has to fit the id, because the estimator
// derives it from there: 0.3 for 5, 0.4 for 150. Both tags hang close to y = 0, the line that
// drive() follows.
std::vector<testkit::CeilingTag> hallTags() { return {{5, 0.3, 2.5, 0.0, 2.5, 0.4}, {150, 0.4, 4.5, 0.2, 2.5, -1.2}}; }

bool fileExists(std::string const& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The callbacks from options() point into this object, so it has to stay in place and outlive the
// estimator; the tests declare it first, which makes it the last to be destroyed. Log lines are
// appended without a lock, which fits tests where the estimator works in the calling thread.
struct Fixture {
    testkit::TempDir dir;
    testkit::TagCeiling ceiling;
    std::vector<std::string> lines;

    // `extra` is pasted in front of the last setting, so it must be empty or end with a comma. The
    // start delay of 3600000 ms is one hour, which keeps the worker out of the test: what happens
    // comes from the test's own calls.
    explicit Fixture(std::string const& extra = "", std::vector<testkit::CeilingTag> tags = hallTags())
        : ceiling(std::move(tags), testkit::CameraMount{0.2, 0.0, 0.5}, topCamera()) {
        EXPECT_TRUE(testkit::writeFile(
            dir.file("apriltag_info.json"),
            R"({"apriltag_type": "tag36h11", "tag_size": 0.3, )" + extra + R"("worker_start_delay_ms": 3600000})"));
    }
    PinpointEstimator::Options options() {
        PinpointEstimator::Options o;
        o.settings_path = dir.file("apriltag_info.json");
        o.global_map_path = mapPath();
        // Time stands still here; the speeds in the build tests come from the times in the
        // recording.
        o.clock = [] { return uint64_t{1000}; };
        o.log = [this](std::string const& text) { lines.push_back(text); };
        o.data_pool = [](std::string const&, std::string const&) {};
        o.send_task = [](stTask&) {};
        o.reloc_status = [](int&) {};
        return o;
    }
    std::string mapPath() const { return dir.file("global_qr_map.json"); }
    testkit::RecordingWriter recording(std::string const& name = "run") {
        return testkit::RecordingWriter(dir.file(name), R"({"top_cam_info":{"K":[1]}})");
    }
    // A drive along y = 0 from x0 to x1 at heading 0, an image every 0.2 m at 0.2 m/s.
    void drive(testkit::RecordingWriter& rec, double x0, double x1) {
        int64_t t = 1700000000000;
        // The tolerance keeps the last image, since x is summed in steps of 0.2 and rounding may
        // carry it just past x1. From 2.0 to 4.6 this gives 14 images, from 2.2 to 2.8 four. Each
        // picture is rendered at the very pose that is recorded, so a correct build finds the tags
        // where they hang.
        for (double x = x0; x <= x1 + 1e-9; x += 0.2, t += 1000) rec.add(ceiling.frame(x, 0.0, 0.0), x, 0.0, 0.0, t);
    }
    // robot_state and main_normal keep their defaults, which is the case of a new map; the
    // incremental test fills them in.
    QR_POSE::ImageInfo info(testkit::RecordingWriter const& rec, std::string const& map = "hall") {
        QR_POSE::ImageInfo i;
        i.map_name = map;
        i.image_path = rec.imagePath();
        i.pose_log_path = rec.poseLogPath();
        return i;
    }
    nlohmann::json mapFile() const { return nlohmann::json::parse(testkit::readFile(mapPath())); }
    // rfind() with position 0 compares at the start of the line only, so a caller gives just the
    // leading part. "linear=0.4" also accepts 0.400001, which leaves room for rounding in the
    // printed numbers.
    bool logged(std::string const& prefix) const {
        for (std::string const& line : lines) {
            if (line.rfind(prefix, 0) == 0) return true;
        }
        return false;
    }
};

// The recorded entry of a tag against where it hangs: (x, y) moved by `shift` and turned by `turn`.
void expectPlacement(nlohmann::json const& entry, testkit::CeilingTag tag, double turn = 0.0, double sx = 0.0,
                     double sy = 0.0) {
    // A failed ASSERT leaves just this helper; the calling test goes on with its next line.
    ASSERT_TRUE(entry.is_object());
    std::vector<double> const m = entry.at("global_matrix").get<std::vector<double>>();
    ASSERT_EQ(m.size(), 16u);
    // The 16 numbers are a 4x4 matrix, row by row: m[3] and m[7] are the tag's x and y, m[0] and
    // m[4] the direction of its x axis. The expected place is turned about the map origin first
    // and shifted afterwards: with turn -pi/2 and shift (1, 0), a tag at (2.5, 0) belongs at (1,
    // -2.5).
    double const c = std::cos(turn), s = std::sin(turn);
    EXPECT_NEAR(m[3], sx + c * tag.x - s * tag.y, 0.01);
    EXPECT_NEAR(m[7], sy + s * tag.x + c * tag.y, 0.01);
    EXPECT_NEAR(entry.at("x").get<double>(), m[3], 1e-9);
    // The heading of the tag's x axis in the map.
    double const heading = std::atan2(m[4], m[0]);
    // remainder() folds the difference into -pi to pi, so headings on either side of the wrap
    // still compare as close.
    EXPECT_NEAR(std::remainder(heading - (tag.yaw + turn), 2 * M_PI), 0.0, 0.3 * M_PI / 180);
    EXPECT_NEAR(m[10], -1.0, 0.01);  // still facing down (the recording's third-size pictures tilt it a little)
}

TEST(PinpointPoseLog, RecordsAreReadAsTheRecorderWritesThem) {
    // The first of `lines` is the header, the records follow. In these cases `ok` depends on the
    // header alone: a log with unreadable records still loads, while a bad or missing first line
    // gives false and no indices.
    struct Case {
        char const* label;
        std::vector<std::string> lines;
        std::vector<std::string> indices;
        bool ok;
    };
    // The expected indices are text in log order. A fractional idx is cut to its whole part, a
    // repeated one is listed twice, and text in front of a record's opening brace is passed over.
    // "{camera}" has the braces but does not parse, so it fails like the line without them.
    std::vector<Case> const cases = {
        {"three records",
         {R"({"a":1})", R"({"img":{"idx":1},"pose":{"x":1}})", R"({"img":{"idx":2},"pose":{}})",
          R"({"img":{"idx":3},"pose":{}})"},
         {"1", "2", "3"},
         true},
        {"date prefix",
         {"{}", R"(2026-01-02 10:11:12.345 [INFO] {"img":{"idx":4,"time":1},"pose":{"x":1}})"},
         {"4"},
         true},
        {"idx 7.9", {"{}", R"({"img":{"idx":7.9},"pose":{}})"}, {"7"}, true},
        {"same number twice",
         {"{}", R"({"img":{"idx":2},"pose":{"x":1}})", R"({"img":{"idx":2},"pose":{"x":2}})"},
         {"2", "2"},
         true},
        {"cut-off and odd lines skipped",
         {"{}", R"({"img":{"idx":1},"pose":{"x":1}})", R"({"img":{"idx":2},"po)", R"({"img":{"idx":"x"},"pose":{}})",
          R"({"pose":{}})", "[1,2]", "no json"},
         {"1"},
         true},
        {"first line without braces", {"camera", R"({"img":{"idx":1},"pose":{}})"}, {}, false},
        {"first line not JSON", {"{camera}", R"({"img":{"idx":1},"pose":{}})"}, {}, false},
        {"empty file", {}, {}, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        Fixture f;
        PinpointEstimator e(f.options());
        std::string text;
        for (std::string const& line : c.lines) text += line + "\n";
        ASSERT_TRUE(testkit::writeFile(f.dir.file("pose.log"), text));
        EXPECT_EQ(e.loadPoseData(f.dir.file("pose.log")), c.ok);
        EXPECT_EQ(e.poseIndices(), c.indices);
    }
}

TEST(PinpointPoseLog, VehiclePoseOfAnImage) {
    Fixture f;
    PinpointEstimator e(f.options());
    EXPECT_TRUE(e.setVehicalPose(1).matrix().isIdentity());  // nothing read yet
    // Record 1 gives x alone, so y and yaw have to count as 0. Record 3 is valid JSON with an idx
    // but has no pose.
    ASSERT_TRUE(testkit::writeFile(f.dir.file("pose.log"),
                                   "{}\n"
                                   R"({"img":{"idx":1},"pose":{"x":2}})"
                                   "\n"
                                   R"({"img":{"idx":2},"pose":{"x":1,"y":3,"yaw":1.5707963,"time":5}})"
                                   "\n"
                                   R"({"img":{"idx":3},"odom":{}})"
                                   "\n"));
    ASSERT_TRUE(e.loadPoseData(f.dir.file("pose.log")));
    Eigen::Affine3f const one = e.setVehicalPose(1);
    EXPECT_TRUE(one.linear().isIdentity());
    EXPECT_TRUE(one.translation().isApprox(Eigen::Vector3f(2, 0, 0)));
    Eigen::Affine3f const two = e.setVehicalPose(2);
    EXPECT_TRUE((two.linear() * Eigen::Vector3f::UnitX()).isApprox(Eigen::Vector3f::UnitY(), 1e-5f));
    EXPECT_TRUE(two.translation().isApprox(Eigen::Vector3f(1, 3, 0)));
    EXPECT_TRUE(e.setVehicalPose(3).matrix().isIdentity());  // no "pose" member, not listed
    EXPECT_TRUE(e.setVehicalPose(9).matrix().isIdentity());
    // A second read of a missing log empties the table.
    EXPECT_FALSE(e.loadPoseData(f.dir.file("missing.log")));
    EXPECT_TRUE(e.poseIndices().empty());
    EXPECT_TRUE(e.setVehicalPose(2).matrix().isIdentity());
}

TEST(PinpointBuild, NewMapRunRecordsTheTagsWhereTheyHang) {
    Fixture f;
    PinpointEstimator e(f.options());
    e.setCameraParams(f.ceiling.cameraDescription());
    testkit::RecordingWriter rec = f.recording();
    f.drive(rec, 2.0, 4.6);
    // setTask(true) raises the mapping flag and updateMapInfo() has to drop it again. The build is
    // finished when that call returns, so the file can be read right away.
    e.setTask(true);
    e.updateMapInfo(f.info(rec));
    EXPECT_FALSE(e.mapping());
    nlohmann::json const map = f.mapFile();
    ASSERT_EQ(map.size(), 2u);
    expectPlacement(map["5"], hallTags()[0]);
    expectPlacement(map["150"], hallTags()[1]);
    EXPECT_EQ(map["5"]["map_name"], "hall");
    // The new map is in force for the relocalization at once.
    EXPECT_FALSE(e.getCurrentPinpointINGlobal(150).matrix().isIdentity());
    // The build must not leave its temporary file, named with this process's id, next to the map.
    EXPECT_FALSE(fileExists(f.mapPath() + ".tmp." + std::to_string(::getpid())));
}

TEST(PinpointBuild, IncrementalRunsAreCarriedIntoTheExistingMap) {
    // The three cases agree with turn = theta + mainNormal - pi/2 and shift = (x, y). A run's
    // frame thus keeps its direction when theta and mainNormal add up to pi/2 and is turned by
    // -pi/2 when both are 0. Tag 5 at (2.5, 0) lands at (4.5, 1), (1, -2.5) and (3.5, 0).
    struct Case {
        char const* label;
        double x, y, theta, mainNormal;
        double turn, sx, sy;  // where the recorded tags must land
    };
    std::vector<Case> const cases = {
        {"(2, 1, pi/2)", 2.0, 1.0, M_PI / 2, 0.0, 0.0, 2.0, 1.0},
        {"(1, 0, 0)", 1.0, 0.0, 0.0, 0.0, -M_PI / 2, 1.0, 0.0},
        {"(1, 0, 0) main_normal pi/2", 1.0, 0.0, 0.0, M_PI / 2, 0.0, 1.0, 0.0},
    };
    Fixture f;
    testkit::RecordingWriter rec = f.recording();
    // One short recording serves all cases, as they differ only in the ImageInfo. On this stretch
    // tag 5 alone is recorded, hence the single entry expected below.
    f.drive(rec, 2.2, 2.8);
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        ::unlink(f.mapPath().c_str());
        // Created anew after the file is removed, so neither the tag map nor the sighting weights
        // of the previous case take part in this one.
        PinpointEstimator e(f.options());
        e.setCameraParams(f.ceiling.cameraDescription());
        QR_POSE::ImageInfo info = f.info(rec);
        info.robot_state.x = c.x;
        info.robot_state.y = c.y;
        info.robot_state.theta = c.theta;
        info.main_normal = c.mainNormal;
        e.updateMapInfo(info);
        nlohmann::json const map = f.mapFile();
        ASSERT_EQ(map.size(), 1u);
        expectPlacement(map["5"], hallTags()[0], c.turn, c.sx, c.sy);
    }
}

TEST(PinpointBuild, EachTagKeepsItsSlowestSighting) {
    // 1: no speed yet (999). 2: 0.4 m/s, replaces it. 3: 0.6 m/s with a recorded pose 0.5 m off, kept
    // out. 4: turning 3.1 rad/s, skipped. 5: yaw from 3.1 to -3.1 in one second is 0.083 rad/s (not
    // 6.2), the slowest: its (true) pose is the entry.
    Fixture f("\"max_linear_speed\": 1.0, ");
    PinpointEstimator e(f.options());
    e.setCameraParams(f.ceiling.cameraDescription());
    testkit::RecordingWriter rec = f.recording();
    // frame() takes the pose the picture is rendered at; the numbers after it are the recorded
    // pose. They differ in the third record alone, rendered at 2.8 and recorded at 3.3. Had that
    // sighting won, tag 5 would stand at x = 3.0 and miss the 0.01 limit.
    rec.add(f.ceiling.frame(2.3, 0.0, 0.0), 2.3, 0.0, 0.0, 1000);
    rec.add(f.ceiling.frame(2.7, 0.0, 0.0), 2.7, 0.0, 0.0, 2000);
    rec.add(f.ceiling.frame(2.8, 0.0, 0.0), 3.3, 0.0, 0.0, 3000);
    rec.add(f.ceiling.frame(3.3, 0.0, 3.1), 3.3, 0.0, 3.1, 4000);
    // Speed is taken against the record just before, even though that one was skipped: 2 * pi -
    // 6.2 = 0.083 rad in one second. Against the third record it would be 3.1 rad in two seconds.
    rec.add(f.ceiling.frame(3.3, 0.0, -3.1), 3.3, 0.0, -3.1, 5000);
    e.updateMapInfo(f.info(rec));
    EXPECT_TRUE(f.logged("Add QR weight: id=5, linear=999, angular=999"));
    EXPECT_TRUE(f.logged("Update QR weight: id=5, linear=0.4"));
    EXPECT_TRUE(f.logged("Keep old QR weight: id=5, linear=0.4"));
    EXPECT_TRUE(f.logged("Skip mapping image due to high speed: index=4"));
    EXPECT_TRUE(f.logged("Update QR weight: id=5, linear=0, angular=0.08"));
    expectPlacement(f.mapFile()["5"], hallTags()[0]);
}

TEST(PinpointBuild, FastImagesAreSkipped) {
    Fixture f("\"max_linear_speed\": 0.3, ");
    PinpointEstimator e(f.options());
    e.setCameraParams(f.ceiling.cameraDescription());
    testkit::RecordingWriter rec = f.recording();
    rec.add(f.ceiling.frame(2.3, 0.0, 0.0), 2.3, 0.0, 0.0, 1000);
    rec.add(f.ceiling.frame(2.8, 0.0, 0.0), 2.8, 0.0, 0.0, 2000);  // 0.5 m/s
    rec.add(f.ceiling.frame(2.8, 0.0, 0.0), 2.8, 0.0, 0.0, 2000);  // same time: no speed
    e.updateMapInfo(f.info(rec));
    EXPECT_TRUE(f.logged("Skip mapping image due to high speed: index=2, v=0.5"));
    // 999 stands for an unknown speed: it is above the limit of 0.3 and still not skipped. The
    // third record ties with the first at 999, and a tie keeps the older entry.
    EXPECT_TRUE(f.logged("Keep old QR weight: id=5, linear=999, angular=999"));
}

TEST(PinpointBuild, MergeKeepsOtherMapsAndWhatOthersErased) {
    Fixture f;
    // On disk: tag 9 of map "store" and tag 5 of map "old".
    ASSERT_TRUE(testkit::writeFile(f.mapPath(),
                                   R"({"9":{"global_matrix":[1,0,0,1,0,1,0,1,0,0,1,0,0,0,0,1],"map_name":"store"},)"
                                   R"("5":{"global_matrix":[1,0,0,7,0,1,0,7,0,0,1,0,0,0,0,1],"map_name":"old"},)"
                                   R"("11":{"global_matrix":[1,0,0,3,0,1,0,3,0,0,1,0,0,0,0,1],"map_name":"gone"}})"));
    // Created while the file still lists tag 11, and the file is rewritten before the build. The
    // build therefore has to merge into what the file holds at that moment; a copy from the start
    // would bring tag 11 back.
    PinpointEstimator e(f.options());
    e.setCameraParams(f.ceiling.cameraDescription());
    // The driver erases map "gone" while the estimator runs, in its own layout.
    ASSERT_TRUE(testkit::writeFile(
        f.mapPath(),
        "{\n  \"5\": {\"global_matrix\": [1,0,0,7,0,1,0,7,0,0,1,0,0,0,0,1], \"map_name\": \"old\"},\n"
        "  \"9\": {\"global_matrix\": [1,0,0,1,0,1,0,1,0,0,1,0,0,0,0,1], \"map_name\": \"store\"}\n}"));
    testkit::RecordingWriter rec = f.recording();
    f.drive(rec, 2.2, 2.8);
    e.updateMapInfo(f.info(rec));
    nlohmann::json const map = f.mapFile();
    EXPECT_FALSE(map.contains("11"));
    EXPECT_EQ(map["9"]["map_name"], "store");
    // A tag id has one entry across all maps in the file, so the run for "hall" takes tag 5 over
    // from "old" and replaces its position (7, 7).
    EXPECT_EQ(map["5"]["map_name"], "hall");
    expectPlacement(map["5"], hallTags()[0]);
    EXPECT_TRUE(f.logged("tag 5 moves from map \"old\" to map \"hall\""));
}

TEST(PinpointBuild, UnparsableTagMapIsKeptAside) {
    Fixture f;
    PinpointEstimator e(f.options());
    e.setCameraParams(f.ceiling.cameraDescription());
    // Written after the estimator is created, so it is the build that meets the broken text. It
    // must set the text aside unchanged and go on with the tags of its own run.
    ASSERT_TRUE(testkit::writeFile(f.mapPath(), R"({"9":{"global_matrix":[1,0,)"));
    testkit::RecordingWriter rec = f.recording();
    f.drive(rec, 2.2, 2.8);
    e.updateMapInfo(f.info(rec));
    EXPECT_EQ(testkit::readFile(f.mapPath() + ".bad"), R"({"9":{"global_matrix":[1,0,)");
    nlohmann::json const map = f.mapFile();
    EXPECT_TRUE(map.contains("5"));
    EXPECT_TRUE(f.logged("tag map file "));
}

TEST(PinpointBuild, EmptyRecordingRewritesTheMapAsItIs) {
    Fixture f;
    PinpointEstimator e(f.options());
    testkit::RecordingWriter rec = f.recording();
    e.updateMapInfo(f.info(rec));
    EXPECT_TRUE(f.logged("no pose result"));
    // With no records and no earlier file, the map is a JSON value that nothing was put into,
    // which nlohmann writes as null.
    EXPECT_EQ(testkit::readFile(f.mapPath()), "null");
    EXPECT_FALSE(e.mapping());
}

TEST(PinpointBuild, BadRecordingsEndTheBuildAndLeaveTheFile) {
    struct Case {
        char const* label;
        std::function<void(Fixture&, testkit::RecordingWriter&)> make;
        bool fileChanges;  // the build got to its end
        char const* logLine;
    };
    // The first three cases fail inside the build and must leave the file untouched; the last two
    // lose one record and still finish. In the first case image 1 is good and shows tag 5, yet
    // nothing of it may reach the file: a build is written whole or not at all.
    std::vector<Case> const cases = {
        {"pose x as a string",
         [](Fixture& f, testkit::RecordingWriter& rec) {
             rec.add(f.ceiling.frame(2.5, 0.0, 0.0), 2.5, 0.0, 0.0, 1000);
             // addLine() adds the log line without a picture, so the picture is stored by hand
             // under its idx.
             rec.addLine(R"({"img":{"idx":2},"pose":{"x":"2.5","y":0,"yaw":0,"time":2000}})");
             cv::imwrite(rec.imagePath() + "/2.jpg", testkit::RecordingWriter::shrink(f.ceiling.frame(2.5, 0, 0)));
         },
         false, "tag map build failed"},
        {"pose not an object",
         [](Fixture& f, testkit::RecordingWriter& rec) {
             rec.addLine(R"({"img":{"idx":1},"pose":[2.5,0,0]})");
             cv::imwrite(rec.imagePath() + "/1.jpg", testkit::RecordingWriter::shrink(f.ceiling.frame(2.5, 0, 0)));
         },
         false, "tag map build failed"},
        {"tiny image",
         [](Fixture&, testkit::RecordingWriter& rec) {
             rec.addLine(R"({"img":{"idx":1},"pose":{"x":1,"y":0,"yaw":0,"time":1}})");
             cv::imwrite(rec.imagePath() + "/1.jpg", cv::Mat(4, 4, CV_8UC3, cv::Scalar::all(90)));
         },
         false, "tag map build failed"},
        {"missing image skipped",
         [](Fixture& f, testkit::RecordingWriter& rec) {
             rec.add(f.ceiling.frame(2.5, 0.0, 0.0), 2.5, 0.0, 0.0, 1000);
             rec.addLine(R"({"img":{"idx":9},"pose":{"x":1,"y":0,"yaw":0,"time":2000}})");  // no 9.jpg
         },
         true, "Warning: cannot load image "},
        {"truncated pose log",
         [](Fixture& f, testkit::RecordingWriter& rec) {
             rec.add(f.ceiling.frame(2.5, 0.0, 0.0), 2.5, 0.0, 0.0, 1000);
             rec.addLine(R"(2026-01-01 00:00:00.000 [INFO] {"img":{"idx":2,"time":2000},"pose":{"x":2.)");
         },
         true, "all pose result: "},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        Fixture f;
        std::string const before = R"({"9":{"global_matrix":[1,0,0,1,0,1,0,1,0,0,1,0,0,0,0,1],"map_name":"store"}})";
        ASSERT_TRUE(testkit::writeFile(f.mapPath(), before));
        PinpointEstimator e(f.options());
        e.setCameraParams(f.ceiling.cameraDescription());
        testkit::RecordingWriter rec = f.recording();
        c.make(f, rec);
        // Raises the mapping flag, so the check after the build shows that a failed build ends the
        // pause as well.
        e.setTask(true);
        e.updateMapInfo(f.info(rec));
        EXPECT_FALSE(e.mapping());
        EXPECT_TRUE(f.logged(c.logLine));
        if (c.fileChanges) {
            EXPECT_TRUE(f.mapFile().contains("5"));
        } else {
            // Compared as text, so a rewrite with equal content in another layout would be noticed
            // too.
            EXPECT_EQ(testkit::readFile(f.mapPath()), before);
        }
    }
}

TEST(PinpointBuild, KillDuringRepeatedBuildsLeavesAFileThatParses) {
    Fixture f;
    testkit::RecordingWriter rec = f.recording();
    f.drive(rec, 2.3, 2.7);
    // The file has to parse from the start, because a child may be killed before its first build
    // is done.
    ASSERT_TRUE(testkit::writeFile(f.mapPath(), "{}"));
    // The fixed seed repeats the same waits of 150 to 549 ms; where in a build the kill lands
    // still depends on the machine.
    std::mt19937 random(7);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        pid_t const child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The estimator is created after fork(), which copies the calling thread alone, so a
            // worker started earlier would be missing in the child. The log is dropped because the
            // endless loop would keep filling the fixture's list.
            PinpointEstimator::Options o = f.options();
            o.log = [](std::string const&) {};
            PinpointEstimator e(o);
            e.setCameraParams(f.ceiling.cameraDescription());
            // The map name alternates so that successive builds change the file. The loop has no
            // exit: the child is meant to end by the signal and not to return into the test
            // runner.
            for (int i = 0;; ++i) e.updateMapInfo(f.info(rec, i % 2 ? "hall" : "store"));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(150 + random() % 400));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        // The child has been waited for, so it no longer writes. With exceptions turned off,
        // broken text yields a discarded value, which is reported together with the round.
        nlohmann::json const map = nlohmann::json::parse(testkit::readFile(f.mapPath()), nullptr, false);
        EXPECT_FALSE(map.is_discarded());
        EXPECT_TRUE(map.is_object());
    }
}

}  // namespace

}  // namespace pinpoint_build_test
