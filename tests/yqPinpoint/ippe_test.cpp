// The planar square pose solver: known poses recovered, ranking, the pose-matrix builder, the
// object-point overloads, the fisheye flag and degenerate or centred squares.

#include "yqPinpoint/ippe.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using QR_POSE::IPPE;

// Projects a square of known pose into pixels, passes the four corners to the IPPE functions and
// compares the returned matrices with the pose that went in. imageOfSquare supplies the corners
// and expectPose judges the 4x4 result, so a change of corner order or matrix layout shows up
// across several tests. The pixel cases share this pinhole camera. The remaining tests call single
// steps directly, with hand-made rotations or normalised points whose answer is known.
cv::Mat cameraMatrix() { return (cv::Mat_<float>(3, 3) << 800, 0, 640, 0, 800, 360, 0, 0, 1); }

// The model corners of side s through (rvec, t): pinhole, or fisheye with distortion D.
std::vector<cv::Point2f> imageOfSquare(float s, cv::Vec3d const& rvec, cv::Vec3d const& t, bool fisheye = false,
                                       cv::Mat const& D = cv::Mat()) {
    float const h = s / 2;
    // The side overloads get no object points, so corners pair with the solver's model by index
    // alone. This order must stay: starting at another corner would describe a square turned in
    // its plane. For s = 0.1 the first corner is (-0.05, 0.05, 0).
    std::vector<cv::Point3f> const model = {{-h, h, 0}, {h, h, 0}, {h, -h, 0}, {-h, -h, 0}};
    std::vector<cv::Point2f> image;
    cv::Mat K;
    cameraMatrix().convertTo(K, CV_64F);
    if (fisheye) {
        // The fisheye projection writes points of its input's depth, so a Point2d output needs a
        // double model; rounding to float comes last.
        std::vector<cv::Point3d> model64(model.begin(), model.end());
        std::vector<cv::Point2d> image64;
        cv::fisheye::projectPoints(model64, image64, rvec, t, K, D);
        for (auto const& p : image64) image.emplace_back(static_cast<float>(p.x), static_cast<float>(p.y));
    } else {
        cv::projectPoints(model, rvec, t, K, cv::noArray(), image);
    }
    return image;
}

cv::Matx33d rotationOf(cv::Vec3d const& rvec) {
    cv::Matx33d R;
    cv::Rodrigues(rvec, R);
    return R;
}

// A negative rotTol means "same as tol". The rotation is compared as a matrix, since two different
// vectors can describe one half turn. A failed ASSERT leaves this helper only; the calling test
// goes on.
void expectPose(cv::Mat const& pose, cv::Vec3d const& rvec, cv::Vec3d const& t, double tol, double rotTol = -1) {
    if (rotTol < 0) rotTol = tol;
    ASSERT_EQ(pose.type(), CV_32F);
    ASSERT_EQ(pose.rows, 4);
    cv::Matx33d const R = rotationOf(rvec);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(pose.at<float>(i, j), R(i, j), rotTol) << i << "," << j;
        EXPECT_NEAR(pose.at<float>(i, 3), t[i], tol) << "t" << i;
    }
    EXPECT_EQ(pose.at<float>(3, 3), 1.0f);
}

TEST(SquarePoseSolver, KnownPoseComesFirstWithErrorNearZero) {
    struct Case {
        char const* label;
        cv::Vec3d rvec;
        cv::Vec3d t;
    };
    // A turn of pi about x is diag(1, -1, -1): it flips the model's upward y to the image's
    // downward y and turns the square to the camera. In the first case the centre lands at x = 640
    // + 800 * 0.05 / 0.6 = 706.7 and y = 360 - 800 * 0.03 / 0.6 = 320.
    std::vector<Case> const cases = {
        {"frontal, off axis", {M_PI, 0, 0}, {0.05, -0.03, 0.6}},
        {"tilted 25 degrees", {M_PI - 0.44, 0.1, 0.3}, {-0.1, 0.05, 0.8}},
        {"turned in plane", {0.3, 2.9, 0.2}, {0.2, 0.1, 1.1}},
        {"steep", {0.9, 0.4, 0.1}, {0.0, -0.05, 0.5}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<cv::Point2f> const image = imageOfSquare(0.1f, c.rvec, c.t);
        std::vector<std::pair<cv::Mat, double>> const poses =
            IPPE::solvePnP_(false, 0.1f, image, cameraMatrix(), cv::Mat::zeros(5, 1, CV_32F));
        ASSERT_EQ(poses.size(), 2u);
        expectPose(poses[0].first, c.rvec, c.t, 2e-4);
        EXPECT_LT(poses[0].second, 1e-5);
        EXPECT_LE(poses[0].second, poses[1].second);
        // An empty distortion matrix must act exactly like five zeros, and both overloads must
        // rank alike, hence the difference of exactly 0.
        std::vector<cv::Mat> const matrices = IPPE::solvePnP(false, 0.1f, image, cameraMatrix(), cv::Mat());
        ASSERT_EQ(matrices.size(), 2u);
        EXPECT_EQ(cv::norm(matrices[0], poses[0].first, cv::NORM_INF), 0.0);
    }
}

// The points are normalised, not pixels: a corner at 1 seen from depth 10 lies at 0.1, so the pose
// (R, t) fits them. The result is the candidate's number, 1 or 2.
TEST(SquarePoseSolver, TieGoesToTheSecondCandidate) {
    cv::Mat const model = (cv::Mat_<cv::Vec3f>(4, 1) << cv::Vec3f(-1, 1, 0), cv::Vec3f(1, 1, 0), cv::Vec3f(1, -1, 0),
                           cv::Vec3f(-1, -1, 0));
    cv::Mat const points = (cv::Mat_<cv::Vec2f>(4, 1) << cv::Vec2f(-0.1f, 0.1f), cv::Vec2f(0.1f, 0.1f),
                            cv::Vec2f(0.1f, -0.1f), cv::Vec2f(-0.1f, -0.1f));
    cv::Mat const R = cv::Mat::eye(3, 3, CV_64F);
    cv::Mat const t = (cv::Mat_<double>(3, 1) << 0, 0, 10);
    EXPECT_EQ(IPPE::IPPEvalBestPose(R, R, t, t, model, points), 2);
    // From depth 12 the corner would lie at 0.083 instead of 0.1, so this candidate loses in
    // either position.
    cv::Mat const far = (cv::Mat_<double>(3, 1) << 0, 0, 12);
    EXPECT_EQ(IPPE::IPPEvalBestPose(R, R, t, far, model, points), 1);
    EXPECT_EQ(IPPE::IPPEvalBestPose(R, R, far, t, model, points), 2);
    EXPECT_NEAR(IPPE::IPPEvalReprojectionError(R, t, model, points), 0.0f, 1e-6f);
}

TEST(SquarePoseSolver, RotationVectorStaysFinite) {
    struct Case {
        char const* label;
        cv::Matx33d R;
        double angle;
    };
    double const e = 1e-17;
    // These are the angles where the usual formulas break down: near 0 the axis is undefined, near
    // pi the sine vanishes. In the "hair below" case (trace - 1) / 2 is -1.0000000001, outside the
    // domain of acos, which would return NaN.
    std::vector<Case> const cases = {
        {"identity", cv::Matx33d::eye(), 0.0},
        {"below machine epsilon", rotationOf({e, 0, 0}), 0.0},
        {"half turn about x", cv::Matx33d(1, 0, 0, 0, -1, 0, 0, 0, -1), M_PI},
        {"half turn about a diagonal", rotationOf(cv::Vec3d(1, 1, 0) * (M_PI / std::sqrt(2.0))), M_PI},
        {"trace a hair below -1", cv::Matx33d(1, 0, 0, 0, -1.0000000001, 0, 0, 0, -1.0000000001), M_PI},
        {"quarter turn", rotationOf({0, 0, M_PI / 2}), M_PI / 2},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        // The filler 7 exposes an output left unwritten: its norm would be about 12.1, not the
        // expected angle.
        cv::Mat out(3, 1, CV_64F, cv::Scalar(7));
        IPPE::IPPERot2vec(cv::Mat(c.R), out);
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(std::isfinite(out.at<double>(i)));
        // Only the length is compared, because at a half turn v and -v are the same rotation.
        EXPECT_NEAR(cv::norm(out), c.angle, 1e-4);
    }
}

TEST(SquarePoseSolver, PoseMatrixBuilder) {
    cv::Mat const zero = cv::Mat::zeros(3, 1, CV_64F);
    cv::Mat const t = (cv::Mat_<double>(3, 1) << 1, 2, 3);
    cv::Mat const single = IPPE::getRTMatrix(zero, t, CV_32F);
    cv::Mat const expected = (cv::Mat_<float>(4, 4) << 1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3, 0, 0, 0, 1);
    ASSERT_EQ(single.type(), CV_32F);
    EXPECT_EQ(cv::norm(single, expected, cv::NORM_INF), 0.0);
    // A type of -1 keeps the depth of the inputs: double here, float further down.
    cv::Mat const wide = IPPE::getRTMatrix(zero, t, -1);
    ASSERT_EQ(wide.type(), CV_64F);
    cv::Mat expected64;
    expected.convertTo(expected64, CV_64F);
    EXPECT_EQ(cv::norm(wide, expected64, cv::NORM_INF), 0.0);

    // A rotation of integer depth is refused with an empty matrix, not an exception.
    EXPECT_TRUE(IPPE::getRTMatrix(cv::Mat::zeros(3, 1, CV_16S), t, CV_32F).empty());

    cv::Mat const R = cv::Mat(rotationOf({0, 0, 0.5}));
    cv::Mat const fromMatrix = IPPE::getRTMatrix(R, t, -1);
    EXPECT_NEAR(fromMatrix.at<double>(1, 0), std::sin(0.5), 1e-12);
    // A row vector must work like the column vectors above; element (1, 0) of a turn about z is
    // the sine of the angle.
    cv::Mat const floatVec = (cv::Mat_<float>(1, 3) << 0, 0, 0.5f);
    cv::Mat const tf = (cv::Mat_<float>(3, 1) << 1, 2, 3);
    cv::Mat const fromFloat = IPPE::getRTMatrix(floatVec, tf, -1);
    ASSERT_EQ(fromFloat.type(), CV_32F);
    EXPECT_NEAR(fromFloat.at<float>(1, 0), std::sin(0.5), 1e-6);
    EXPECT_EQ(fromFloat.at<float>(2, 3), 3.0f);
    // Neither 3 nor 9 elements: the rotation block stays the identity.
    cv::Mat const odd = IPPE::getRTMatrix(cv::Mat::ones(2, 1, CV_64F), t, -1);
    EXPECT_EQ(odd.at<double>(0, 0), 1.0);
    EXPECT_EQ(odd.at<double>(0, 3), 1.0);
}

TEST(SquarePoseSolver, ObjectPointsGiveTheSideFromTheFirstTwo) {
    cv::Vec3d const rvec(M_PI - 0.2, 0.1, 0.0);
    cv::Vec3d const t(0.05, 0.02, 0.7);
    std::vector<cv::Point2f> const image = imageOfSquare(0.1f, rvec, t);
    // The first two points lie 0.1 apart, which is the side. The last two fit no square, so a
    // solver that used them would miss the pose found from the side.
    std::vector<cv::Point3f> const objects = {{-0.05f, 0.05f, 0}, {0.05f, 0.05f, 0}, {9, 9, 9}, {-7, 3, 1}};
    auto const fromObjects = IPPE::solvePnP_(false, objects, image, cameraMatrix(), cv::Mat());
    auto const fromSide = IPPE::solvePnP_(false, 0.1f, image, cameraMatrix(), cv::Mat());
    ASSERT_EQ(fromObjects.size(), 2u);
    ASSERT_EQ(fromSide.size(), 2u);
    EXPECT_LT(cv::norm(fromObjects[0].first, fromSide[0].first, cv::NORM_INF), 1e-6);
    EXPECT_EQ(IPPE::solvePnP(false, objects, image, cameraMatrix(), cv::Mat()).size(), 2u);
    // One point gives no distance, hence no side and no poses.
    EXPECT_TRUE(IPPE::solvePnP(false, std::vector<cv::Point3f>{{0, 0, 0}}, image, cameraMatrix(), cv::Mat()).empty());
}

TEST(SquarePoseSolver, LensFlagSelectsTheFisheyeModel) {
    cv::Mat const D = (cv::Mat_<double>(4, 1) << 0.1, -0.05, 0.01, 0.0);
    cv::Vec3d const rvec(M_PI - 0.3, 0.2, 0.1);
    cv::Vec3d const t(0.1, -0.05, 0.6);
    std::vector<cv::Point2f> const image = imageOfSquare(0.1f, rvec, t, true, D);
    auto const fisheye = IPPE::solvePnP_(true, 0.1f, image, cameraMatrix(), D);
    ASSERT_EQ(fisheye.size(), 2u);
    expectPose(fisheye[0].first, rvec, t, 5e-4);
    // The same corners read as a plain pinhole image land elsewhere.
    auto const pinhole = IPPE::solvePnP_(false, 0.1f, image, cameraMatrix(), cv::Mat());
    ASSERT_EQ(pinhole.size(), 2u);
    EXPECT_GT(std::fabs(pinhole[0].first.at<float>(2, 3) - t[2]), 1e-3);

    // Cleared flag, no distortion: the undistorted points are K^-1 applied to the input.
    cv::Mat const points = (cv::Mat_<cv::Vec2f>(2, 1) << cv::Vec2f(640, 360), cv::Vec2f(1040, 160));
    cv::Mat out;
    IPPE::UndistortPoints(false, points, out, cameraMatrix(), cv::Mat(), cv::Mat(), cv::Mat());
    EXPECT_NEAR(out.at<cv::Vec2f>(0)[0], 0.0f, 1e-6);
    EXPECT_NEAR(out.at<cv::Vec2f>(1)[0], 0.5f, 1e-6);
    EXPECT_NEAR(out.at<cv::Vec2f>(1)[1], -0.25f, 1e-6);
    // The fisheye model takes exactly four coefficients, so five must throw.
    EXPECT_THROW(
        IPPE::UndistortPoints(true, points, out, cameraMatrix(), cv::Mat::zeros(5, 1, CV_64F), cv::Mat(), cv::Mat()),
        cv::Exception);
}

TEST(SquarePoseSolver, DegenerateCornersAreReportedNotSolved) {
    struct Case {
        char const* label;
        std::vector<cv::Point2f> corners;
    };
    std::vector<Case> const cases = {
        {"three collinear", {{600, 300}, {700, 300}, {800, 300}, {600, 400}}},
        {"two coinciding", {{600, 300}, {600, 300}, {700, 400}, {600, 400}}},
        {"all coinciding", {{640, 360}, {640, 360}, {640, 360}, {640, 360}}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        // Both public overloads signal failure by an empty list, while the inner solver returns
        // false; callers must check before indexing.
        EXPECT_TRUE(IPPE::solvePnP_(false, 0.1f, c.corners, cameraMatrix(), cv::Mat()).empty());
        EXPECT_TRUE(IPPE::solvePnP(false, 0.1f, c.corners, cameraMatrix(), cv::Mat()).empty());
        cv::Mat r1, t1, r2, t2;
        float e1 = 0, e2 = 0;
        EXPECT_FALSE(IPPE::solvePoseOfCentredSquare(false, 0.1f, cv::Mat(c.corners), cameraMatrix(), cv::Mat(), r1, t1,
                                                    e1, r2, t2, e2));
    }
    EXPECT_TRUE(IPPE::solvePnP_(false, 0.1f, {{1, 2}, {3, 4}}, cameraMatrix(), cv::Mat()).empty());
}

TEST(SquarePoseSolver, SquareCentredOnTheAxisGivesAFinitePose) {
    // A ceiling camera straight under its tag: the centre's image is the principal point.
    for (double turn : {0.0, 0.4, -1.3}) {
        SCOPED_TRACE(turn);
        // The half turn is applied first, then the turn about the optical axis, so the square
        // stays parallel to the image plane at any angle.
        cv::Matx33d const facing = rotationOf({0, 0, turn}) * cv::Matx33d(1, 0, 0, 0, -1, 0, 0, 0, -1);
        cv::Vec3d rvec;
        cv::Rodrigues(facing, rvec);
        cv::Vec3d const t(0, 0, 1.5);
        // The square is 800 * 0.3 / 1.5 = 160 pixels wide around (640, 360).
        auto const poses = IPPE::solvePnP_(false, 0.3f, imageOfSquare(0.3f, rvec, t), cameraMatrix(), cv::Mat());
        ASSERT_EQ(poses.size(), 2u);
        // A frontal square fixes its tilt only to second order: float corners leave ~1e-3 in R.
        expectPose(poses[0].first, rvec, t, 1e-4, 3e-3);
    }
    cv::Mat R1, R2;
    // An identity 2x2 block with two zeros after it is the exactly frontal, centred case, where
    // the first rotation must be the identity.
    IPPE::IPPComputeRotations(1, 0, 0, 1, 0, 0, R1, R2);
    EXPECT_LT(cv::norm(R1, cv::Mat::eye(3, 3, CV_64F), cv::NORM_INF), 1e-12);
}

}  // namespace
