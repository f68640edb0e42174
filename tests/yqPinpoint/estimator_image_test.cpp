// The estimator's tag poses from one image: the camera model from the description, sides from ids,
// the data-pool entries and the result images.

#include <opencv2/core.hpp>

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "kit/tag_renderer.h"
#include "kit/test_paths.h"
#include "yqPinpoint/PinpointEstimator.h"

namespace pinpoint_image_test {

namespace {

using QR_POSE::PinpointEstimator;

struct Fixture {
    testkit::TempDir dir;
    std::vector<std::string> lines;
    std::vector<std::pair<std::string, std::string>> pool;

    explicit Fixture(bool saveResult = false) {
        std::string const settings = std::string(R"({"apriltag_type": "tag36h11", "tag_size": 0.3, "save_result": )") +
                                     (saveResult ? "true" : "false") + "}";
        EXPECT_TRUE(testkit::writeFile(dir.file("apriltag_info.json"), settings));
    }
    PinpointEstimator::Options options() {
        PinpointEstimator::Options o;
        o.settings_path = dir.file("apriltag_info.json");
        o.global_map_path = dir.file("global_qr_map.json");
        o.result_folder = dir.file("qr_reloc_images/");
        o.clock = [] { return uint64_t{1000}; };
        o.log = [this](std::string const& text) { lines.push_back(text); };
        o.data_pool = [this](std::string const& k, std::string const& v) { pool.emplace_back(k, v); };
        return o;
    }
};

// The top camera as the recording describes it: fx, fy, cx, cy of the full frame divided by 1.5.
testkit::TagCamera topCamera() {
    testkit::TagCamera camera;
    camera.fx = camera.fy = 1110.0;
    camera.cx = 961.5;
    camera.cy = 540.0;
    // Only k1 is set to a non-zero value because description() hands on no other coefficient; a
    // further one would be rendered but unknown to the estimator.
    camera.dist = {-0.05, 0.0, 0.0, 0.0, 0.0};
    return camera;
}

// The estimator scales these numbers up to the full frame again: fx 1110 is written as 740, cx
// 961.5 as 641, cy 540 as 360. The mount is all zero, as these tests look at poses in the camera's
// frame. snprintf cuts off text that exceeds the buffer, so added fields need a look at its size.
std::string description(testkit::TagCamera const& c) {
    char buffer[400];
    std::snprintf(buffer, sizeof buffer,
                  R"({"calibrated_params":{"fx":%.9g,"fy":%.9g,"cx":%.9g,"cy":%.9g,"k1":%.9g,"k2":0,"k3":0,"k4":0,)"
                  R"("k5":0,"camera_x":0,"camera_y":0,"camera_z":0,"camera_yaw":0,"camera_pitch":0,"camera_roll":0}})",
                  c.fx / 1.5, c.fy / 1.5, c.cx / 1.5, c.cy / 1.5, c.dist.empty() ? 0.0 : c.dist[0]);
    return buffer;
}

testkit::TagPlacement tag(int id, double side, double x, double y, double z) {
    testkit::TagPlacement t;
    t.id = id;
    t.side = side;
    t.R = testkit::tagRotation(0.3, 0.1, -0.05);
    t.t = cv::Vec3d(x, y, z);
    return t;
}

// The cases fit a side of 0.3 m plus 0.1 m for each full hundred of the id: 99 gives 0.3, 150
// gives 0.4, 1000 gives 1.3.
TEST(PinpointImage, SidesComeFromTheIds) {
    struct Case {
        int id;
        float side;
    };
    for (Case const& c :
         {Case{0, 0.3f}, Case{7, 0.3f}, Case{99, 0.3f}, Case{150, 0.4f}, Case{299, 0.5f}, Case{1000, 1.3f}}) {
        SCOPED_TRACE(c.id);
        EXPECT_FLOAT_EQ(PinpointEstimator::tagSideOf(c.id), c.side);
    }
}

TEST(PinpointImage, TwoTagsGiveTwoPosesInDetectorOrder) {
    Fixture f;
    PinpointEstimator e(f.options());
    testkit::TagCamera const camera = topCamera();
    e.setCameraParams(description(camera));
    testkit::TagRenderer renderer(camera);
    // The rendered sides are the ones the estimator derives from the ids. Solved with a side of
    // 0.3, the 0.4 m tag would come out at a depth of 1.5 instead of 2.0.
    std::vector<testkit::TagPlacement> const placed = {tag(7, 0.3, -0.35, 0.05, 2.0), tag(150, 0.4, 0.35, -0.05, 2.0)};
    std::vector<QR_POSE::TagPoseResult> const found = e.parsePinpoint(renderer.render(placed));
    ASSERT_EQ(found.size(), 2u);
    std::vector<std::string> seen;
    for (auto const& entry : f.pool) {
        EXPECT_EQ(entry.first, "qr_info");
        seen.push_back(entry.second);
    }
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen.back(), std::to_string(found[1].id));
    for (QR_POSE::TagPoseResult const& r : found) {
        // The test does not assume which tag the detector reports first, so the true placement is
        // looked up by id.
        testkit::TagPlacement const& truth = r.id == 7 ? placed[0] : placed[1];
        SCOPED_TRACE(r.id);
        EXPECT_NEAR(r.local_pose(0, 3), truth.t[0], 0.005);
        EXPECT_NEAR(r.local_pose(1, 3), truth.t[1], 0.005);
        // Depth follows from the apparent size of the tag and is less exact than the sideways
        // position, hence a limit four times as wide.
        EXPECT_NEAR(r.local_pose(2, 3), truth.t[2], 0.02);
        EXPECT_EQ(r.solutions.size(), 2u);
        // A flat square seen in one image allows two poses; both are kept, the one with the
        // smaller reprojection error first.
        EXPECT_LE(r.reproj_error1, r.reproj_error2);
        ASSERT_EQ(r.undistorted_corners.size(), 4u);
        // Barrel distortion pulls corners toward the centre; undistorted they lie further out.
        EXPECT_GT(std::fabs(r.undistorted_corners[0].x - 961.5), std::fabs(r.corners[0].x - 961.5));
    }
}

TEST(PinpointImage, WithoutCameraModelOrTagsNothingIsSolved) {
    Fixture f;
    PinpointEstimator e(f.options());
    testkit::TagRenderer renderer(topCamera());
    ::testing::internal::CaptureStderr();
    // Without a camera model nothing is published, while a search that finds no tag publishes
    // "-1". The returned list is empty both times, so the data pool is what tells the two apart.
    EXPECT_TRUE(e.parsePinpoint(renderer.render({tag(7, 0.3, 0.0, 0.0, 1.5)})).empty());
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("camera K or D is Empty"), std::string::npos);
    EXPECT_TRUE(f.pool.empty());

    e.setCameraParams(description(topCamera()));
    EXPECT_TRUE(e.parsePinpoint(renderer.render({})).empty());
    ASSERT_EQ(f.pool.size(), 1u);
    EXPECT_EQ(f.pool[0].second, "-1");
    // An empty, a one-pixel and a 16-bit image have to give an empty result and not an exception.
    for (cv::Mat const& bad : {cv::Mat(), cv::Mat(1, 1, CV_8UC1), cv::Mat(100, 100, CV_16UC1, cv::Scalar(9))}) {
        EXPECT_TRUE(e.parsePinpoint(bad).empty());
    }

    // Settings without tag type and size do not make the constructor throw; the estimator stays
    // unusable, and each call has to say so and return nothing.
    Fixture broken;
    ASSERT_TRUE(testkit::writeFile(broken.dir.file("apriltag_info.json"), "{}"));
    PinpointEstimator off(broken.options());
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(off.parsePinpoint(renderer.render({tag(7, 0.3, 0.0, 0.0, 1.5)})).empty());
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("PinpointEstimator not initialized properly."),
              std::string::npos);
}

TEST(PinpointImage, ResultImagesAreNumberedAndPausedWhileMapping) {
    Fixture f(true);
    PinpointEstimator e(f.options());
    e.setCameraParams(description(topCamera()));
    testkit::TagRenderer renderer(topCamera());
    cv::Mat const withTag = renderer.render({tag(7, 0.3, 0.0, 0.0, 1.5)});
    EXPECT_TRUE(e.parsePinpoint(renderer.render({})).empty());
    EXPECT_EQ(e.parsePinpoint(withTag).size(), 1u);
    auto exists = [&f](std::string const& name) {
        return QFileInfo::exists(QString::fromStdString(f.dir.file("qr_reloc_images/" + name)));
    };
    // The number counts images and not successes: the empty picture takes 1, so the first success
    // is 2.
    EXPECT_TRUE(exists("result_1_failed.jpg"));
    EXPECT_TRUE(exists("result_2_success_id_7.jpg"));
    e.setTask(true);
    // While mapping the tag is still solved, but no third file may appear in the folder.
    EXPECT_EQ(e.parsePinpoint(withTag).size(), 1u);
    EXPECT_EQ(QDir(QString::fromStdString(f.dir.file("qr_reloc_images"))).entryList(QDir::Files).size(), 2);
}

}  // namespace

}  // namespace pinpoint_image_test
