// Ceiling tags rendered through the top camera (1920 x 1080), detected and solved as the tag pose
// pipeline does it: the detector's corners paired with the solver's model corners, solved with the
// camera's matrix and distortion.

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "kit/tag_renderer.h"
#include "yqPinpoint/ippe.h"
#include "yqPinpoint/mark_scan.h"

namespace {

// Checks the detector and the pose solver against ground truth: tags are rendered at known poses,
// found in the image, solved, and compared with the placement they were drawn from. Renderer and
// solver share one camera model, so a difference comes from detection or solving and not from
// mismatched calibration. A sweep over distance, tilt and tag size runs with and without
// distortion, and two further tests cover a degenerate view and the detector's filters.
constexpr double kDeg = M_PI / 180.0;

// The principal point lies 5 pixels off the centre of a 1920 x 1080 image in each direction. A
// solver that assumed the centre would be wrong by 5 / 1100 * 0.8 m, about 3.6 mm, even at the
// nearest distance, which is more than the 3 mm allowed.
testkit::TagCamera topCamera(bool distorted) {
    testkit::TagCamera camera;
    camera.fx = 1100.0;
    camera.fy = 1100.0;
    camera.cx = 955.0;
    camera.cy = 545.0;
    if (distorted) camera.dist = {-0.1, 0.0, 0.0, 0.0, 0.0};
    return camera;
}

// The pose is a 4 x 4 float matrix with the translation in its last column; it stays empty while
// found is false, so check found before reading it.
struct Solved {
    bool found{false};
    cv::Mat pose;
};

// Corners go to the solver in the detector's order, since they are paired with the model corners
// by index. Other ids are skipped. If an id were detected twice, the later detection would win,
// and a detection without a solution ends the search.
Solved detectAndSolve(AprilTagAPI& detector, cv::Mat const& image, testkit::TagCamera const& camera, int id,
                      double side) {
    Solved solved;
    for (AprilTagResult const& tag : detector.detect(image)) {
        if (tag.id != id) continue;
        std::vector<cv::Point2f> corners;
        for (cv::Point2d const& c : tag.corners) corners.emplace_back(static_cast<float>(c.x), static_cast<float>(c.y));
        auto const poses = QR_POSE::IPPE::solvePnP_(false, static_cast<float>(side), corners, camera.K(), camera.D());
        if (poses.empty()) return solved;
        solved.found = true;
        // Only the first solution is used. Copying a cv::Mat shares its counted data, so the pose
        // outlives the solver's result.
        solved.pose = poses[0].first;
    }
    return solved;
}

// Angle of the tag's x axis as projected on the image plane: a pure turn by a has the first column
// (cos a, sin a) and gives back a.
double inPlaneAngle(double r00, double r10) { return std::atan2(r10, r00); }

void checkPoses(bool distorted) {
    testkit::TagRenderer renderer(topCamera(distorted));
    AprilTagAPI detector("tag36h11", [](std::string const&) {});
    struct Tag {
        int id;
        double side;
    };
    double worstLateral = 0.0;
    double worstDistance = 0.0;
    double worstAngle = 0.0;
    for (Tag const tag : {Tag{5, 0.3}, Tag{150, 0.4}}) {
        for (double z : {0.8, 1.5, 2.5}) {
            for (double tilt : {0.0, 15.0, 30.0}) {
                std::string const label =
                    "id " + std::to_string(tag.id) + " at " + std::to_string(z) + " m, tilt " + std::to_string(tilt);
                SCOPED_TRACE(label);
                testkit::TagPlacement placement;
                placement.id = tag.id;
                placement.side = tag.side;
                // The tilt is split 0.6 to 0.8 over two arguments, whose squares add up to 1: 30
                // degrees becomes 18 and 24.
                placement.R = testkit::tagRotation(0.2 + z, tilt * kDeg * 0.6, tilt * kDeg * 0.8);
                // The offset grows with distance, so the tag's centre stays near pixel (1021, 501)
                // at every z, before distortion.
                placement.t = cv::Vec3d(0.06 * z, -0.04 * z, z);
                Solved const s =
                    detectAndSolve(detector, renderer.render({placement}), renderer.camera(), tag.id, tag.side);
                // Leaves checkPoses() at once, so the pose below is not read when empty; the
                // summary is then not printed.
                ASSERT_TRUE(s.found);
                double const lateral =
                    std::hypot(s.pose.at<float>(0, 3) - placement.t[0], s.pose.at<float>(1, 3) - placement.t[1]);
                double const distance = std::fabs(s.pose.at<float>(2, 3) - z) / z;
                // remainder() brings the difference into -pi to pi: angles of 3.1 and -3.1 differ
                // by 6.2, which becomes about -0.08 instead of nearly a full turn.
                double const angle =
                    std::fabs(std::remainder(inPlaneAngle(s.pose.at<float>(0, 0), s.pose.at<float>(1, 0)) -
                                                 inPlaneAngle(placement.R(0, 0), placement.R(1, 0)),
                                             2 * M_PI));
                EXPECT_LT(lateral, 0.003);
                EXPECT_LT(distance, 0.01);
                EXPECT_LT(angle, 0.2 * kDeg);
                worstLateral = std::max(worstLateral, lateral);
                worstDistance = std::max(worstDistance, distance);
                worstAngle = std::max(worstAngle, angle);
            }
        }
    }
    std::printf("%s: worst lateral %.2f mm, distance %.3f %%, in-plane angle %.3f deg\n",
                distorted ? "k1 = -0.1" : "no distortion", worstLateral * 1000, worstDistance * 100, worstAngle / kDeg);
}

TEST(TagPoseRendered, PosesWithoutDistortion) { checkPoses(false); }

TEST(TagPoseRendered, PosesWithDistortion) { checkPoses(true); }

// The tag faces the camera and its centre lies on the optical axis, so a rotation built from the
// angle between the two has an axis of zero length, and normalising that could give NaN.
TEST(TagPoseRendered, FrontalTagOnThePrincipalPointGivesAFinitePose) {
    testkit::TagCamera camera = topCamera(false);
    testkit::TagRenderer renderer(camera);
    AprilTagAPI detector("tag36h11", [](std::string const&) {});
    testkit::TagPlacement placement;
    placement.id = 5;
    placement.side = 0.3;
    placement.R = testkit::tagRotation(0.0);
    placement.t = cv::Vec3d(0, 0, 1.6);
    Solved const s = detectAndSolve(detector, renderer.render({placement}), camera, 5, 0.3);
    ASSERT_TRUE(s.found);
    // All 16 elements are tested, because a NaN in the rotation would not show in the two position
    // checks below.
    for (int i = 0; i < 16; ++i) EXPECT_TRUE(std::isfinite(s.pose.at<float>(i / 4, i % 4)));
    EXPECT_NEAR(s.pose.at<float>(2, 3), 1.6, 0.016);
    EXPECT_NEAR(s.pose.at<float>(0, 3), 0.0, 0.003);
}

TEST(TagPoseRendered, GreyAndBgrCopiesAgreeAndFiltersDrop) {
    testkit::TagRenderer renderer(topCamera(true));
    std::vector<std::string> lines;
    AprilTagAPI detector("tag36h11", [&lines](std::string const& text) { lines.push_back(text); });
    testkit::TagPlacement good;
    good.id = 5;
    good.R = testkit::tagRotation(0.4);
    good.t = cv::Vec3d(0.1, 0.05, 1.5);
    // Differs from the good tag in contrast and stays near the middle, so only its brightness can
    // get it dropped.
    testkit::TagPlacement washed = good;
    washed.id = 6;
    washed.white = 255;
    washed.black = 240;
    washed.t = cv::Vec3d(-0.25, -0.08, 1.5);
    // Keeps the normal contrast, but 1100 * 1.0 / 1.5 puts it about 730 pixels right of the
    // principal point before distortion, so only its position can get it dropped.
    testkit::TagPlacement aside = good;
    aside.id = 150;
    aside.t = cv::Vec3d(1.0, 0.0, 1.5);
    testkit::TagRenderOptions grey;
    testkit::TagRenderOptions bgr;
    bgr.bgr = true;
    std::vector<AprilTagResult> const a = detector.detect(renderer.render({good, washed, aside}, grey));
    std::vector<AprilTagResult> const b = detector.detect(renderer.render({good, washed, aside}, bgr));
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].id, 5);
    ASSERT_EQ(b.size(), 1u);
    // Compared exactly: the colour copy must lead to the very same corners as the grey one.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(a[0].corners[k], b[0].corners[k]);
    // Two dropped tags in each of two detect() calls, one line apiece.
    ASSERT_EQ(lines.size(), 4u);
    int overexposed = 0;
    int outside = 0;
    for (std::string const& line : lines) {
        if (line.find("Tag ID 6 overexposed, ignored") == 0) ++overexposed;
        if (line == "Tag ID 150 is out of center area, ignored.") ++outside;
    }
    EXPECT_EQ(overexposed, 2);
    EXPECT_EQ(outside, 2);
}

}  // namespace
