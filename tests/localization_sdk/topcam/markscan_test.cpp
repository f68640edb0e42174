// The top camera's tag detector: its parameter folder, and tags drawn at known poses found with the
// right pose matrices.

#include <opencv2/core.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kit/tag_renderer.h"
#include "markscan/detector.h"

namespace {

namespace fs = std::filesystem;

// Owns one temporary directory for the length of a test scope. The folder starts out empty, so a
// test that never calls write() gives the detector a directory without markscan.json.
class ParamFolder {
public:
    ParamFolder() {
        // The process id keeps test programs running side by side apart, and the counter separates
        // folders within one process, such as the two that ReadsFamilySideAndCamera holds at once.
        path_ = fs::temp_directory_path() /
                ("markscan_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
        fs::create_directories(path_);
    }
    ~ParamFolder() {
        // The error_code overload reports a failed removal through ec instead of throwing, since
        // an exception leaving a destructor would end the whole test program.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    // The stream is a temporary, destroyed at the end of the statement, so the text is flushed and
    // the file closed before a detector opens it. A second call replaces the earlier text.
    void write(std::string const& text) const { std::ofstream(path_ / "markscan.json") << text; }
    std::string path() const { return path_.string(); }

private:
    static inline int counter_ = 0;
    fs::path path_;
};

// With these numbers a 0.06 m tag 0.5 m away spans 900 * 0.06 / 0.5 = 108 pixels, and a point on
// the optical axis falls on the image centre (640, 512).
testkit::TagCamera camera() {
    testkit::TagCamera c;
    c.width = 1280;
    c.height = 1024;
    c.fx = 900.0;
    c.fy = 900.0;
    c.cx = 640.0;
    c.cy = 512.0;
    return c;
}

// The order fx, fy, cx, cy is the one SetCamera() takes.
std::vector<double> intrinsics(testkit::TagCamera const& c) { return {c.fx, c.fy, c.cx, c.cy}; }

TEST(MarkscanDetector, RefusesBadParameterFolders) {
    struct Case {
        char const* label;
        char const* text;  // nullptr: no file at all
        char const* reason;
    };
    Case const cases[] = {
        {"missing file", nullptr, "cannot read"},
        {"not JSON", "{family: ", "no JSON"},
        {"array", "[1, 2]", "no JSON object"},
        {"unknown family", R"({"family": "tag99x"})", "Unsupported tag family"},
        {"family no text", R"({"family": 5})", "\"family\" is no text"},
        {"zero side", R"({"side": 0})", "\"side\" is no positive number"},
        {"side text", R"({"side": "0.1"})", "\"side\" is no positive number"},
        {"camera without cy", R"({"camera": {"fx": 900, "fy": 900, "cx": 640}})", "\"camera\" needs"},
        {"camera negative focal length", R"({"camera": {"fx": -1, "fy": 900, "cx": 1, "cy": 1}})", "\"camera\" needs"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        // A new folder for each case keeps the file of one case from reaching the next.
        ParamFolder folder;
        if (c.text != nullptr) folder.write(c.text);
        std::string error;
        EXPECT_EQ(mark_scan::Detector::CreateDetector(folder.path(), &error), nullptr);
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

TEST(MarkscanDetector, ReadsFamilySideAndCamera) {
    ParamFolder folder;
    folder.write(R"({"family": "tag25h9", "side": 0.08, "camera": {"fx": 800, "fy": 810, "cx": 600, "cy": 500}})");
    auto const detector = mark_scan::Detector::CreateDetector(folder.path());
    ASSERT_NE(detector, nullptr);
    EXPECT_EQ(detector->family(), "tag25h9");
    EXPECT_DOUBLE_EQ(detector->side(), 0.08);
    EXPECT_TRUE(detector->hasCamera());

    ParamFolder defaults;
    defaults.write("{}");
    auto const plain = mark_scan::Detector::CreateDetector(defaults.path());
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->family(), "tag36h11");
    EXPECT_DOUBLE_EQ(plain->side(), 0.05);
    EXPECT_FALSE(plain->hasCamera());
    // Three values lack cy: the call must return false and leave the detector without a camera.
    EXPECT_FALSE(plain->SetCamera({900, 900, 640}, {}));
    EXPECT_FALSE(plain->hasCamera());
}

TEST(MarkscanDetector, DrawnTagsGiveTheirPoses) {
    testkit::TagCamera const cam = camera();
    testkit::TagRenderer renderer(cam);
    ParamFolder folder;
    folder.write(R"({"family": "tag36h11", "side": 0.06})");
    auto const detector = mark_scan::Detector::CreateDetector(folder.path());
    ASSERT_NE(detector, nullptr);
    // The JSON names no camera, so the intrinsics have to be set before DetectImage(), or the
    // poses would stay empty.
    ASSERT_TRUE(detector->SetCamera(intrinsics(cam), {}));
    struct Case {
        char const* label;
        int id;
        double inPlane;
        double x, y, z;
    };
    Case const cases[] = {
        {"centred, square", 7, 0.0, 0.0, 0.0, 0.5},
        {"off centre, turned", 42, 0.7, 0.05, -0.03, 0.6},
        {"upside down", 3, M_PI, -0.04, 0.02, 0.45},
        {"quarter turn", 11, -M_PI / 2, 0.02, 0.05, 0.55},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        testkit::TagPlacement tag;
        tag.id = c.id;
        // Must equal "side" in the JSON, because the distance scales with it: a detector told 0.05
        // would put this tag at 5/6 of its true depth.
        tag.side = 0.06;
        tag.R = testkit::tagRotation(c.inPlane);
        tag.t = cv::Vec3d(c.x, c.y, c.z);
        auto const found = detector->DetectImage(renderer.render({tag}), false, "detect");
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].id, c.id);
        EXPECT_EQ(found[0].family, "tag36h11");
        // A flat square seen from the front fits two tilts almost equally well, so two poses are
        // expected, with the smaller error first.
        ASSERT_EQ(found[0].poses.size(), 2u);
        cv::Mat const& M = found[0].poses[0];
        ASSERT_EQ(M.rows, 4);
        ASSERT_EQ(M.cols, 4);
        // The type is asserted before the at<float>() reads below, which would misread elements of
        // another type.
        ASSERT_EQ(M.type(), CV_32F);
        EXPECT_NEAR(M.at<float>(0, 3), c.x, 0.002);
        EXPECT_NEAR(M.at<float>(1, 3), c.y, 0.002);
        // Depth comes from the tag's apparent size, so it is looser: at 0.5 m one pixel of a 108
        // pixel width is about 5 mm of depth, while a one pixel shift is about 0.6 mm sideways.
        EXPECT_NEAR(M.at<float>(2, 3), c.z, 0.01);
        // A small frontal tag leaves its tilt a few degrees open; the turn in the image plane is sharp.
        double const turn = std::atan2(M.at<float>(1, 0), M.at<float>(0, 0));
        // The remainder wraps the difference into -pi to pi. Upside down, one angle may read 3.14
        // and the other -3.14, and their gap of nearly 2 pi must count as nearly zero.
        EXPECT_NEAR(std::remainder(turn - std::atan2(tag.R(1, 0), tag.R(0, 0)), 2 * M_PI), 0.0, 0.01);
        // Both z axes must point the same way, with the found one within about 26 degrees of the
        // optical axis.
        EXPECT_GT(M.at<float>(2, 2) * tag.R(2, 2), 0.9);
        EXPECT_LE(found[0].errors[0], found[0].errors[1]);
    }
}

TEST(MarkscanDetector, WithoutCameraFindsTagsButNoPoses) {
    testkit::TagRenderer renderer(camera());
    ParamFolder folder;
    folder.write(R"({"side": 0.06})");
    auto const detector = mark_scan::Detector::CreateDetector(folder.path());
    ASSERT_NE(detector, nullptr);
    testkit::TagPlacement tag;
    tag.id = 9;
    tag.side = 0.06;
    tag.R = testkit::tagRotation(0.0);
    tag.t = cv::Vec3d(0.0, 0.0, 0.5);
    auto const found = detector->DetectImage(renderer.render({tag}), true, "detect");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(found[0].poses.empty());
    EXPECT_FALSE(detector->LastAnnotated().empty());
    EXPECT_EQ(detector->LastAnnotated().channels(), 3);
}

TEST(MarkscanDetector, EmptyAndUnsupportedImagesGiveNothing) {
    ParamFolder folder;
    folder.write("{}");
    auto const detector = mark_scan::Detector::CreateDetector(folder.path());
    ASSERT_NE(detector, nullptr);
    // No pixels, then an element type that is not taken, then a plain grey 8-bit picture with no
    // edges to find: each gives an empty list, so a caller can't tell refusal from absence by the
    // result.
    EXPECT_TRUE(detector->DetectImage(cv::Mat(), false, "detect").empty());
    EXPECT_TRUE(detector->DetectImage(cv::Mat(64, 64, CV_32FC1, cv::Scalar(0.5)), false, "detect").empty());
    EXPECT_TRUE(detector->DetectImage(cv::Mat(64, 64, CV_8UC1, cv::Scalar(128)), false, "detect").empty());
}

}  // namespace
