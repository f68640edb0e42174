// Camera geometry: rotation conversions, line intersection, lens models and frame transfers.

#include "yqPinpoint/common_cv.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// The matrix is filled row by row: focal lengths 800 and 820, image centre (640, 360). As the two
// focal lengths differ, mixing up the axes changes the results.
cv::Matx33f K33() { return cv::Matx33f(800, 0, 640, 0, 820, 360, 0, 0, 1); }

// The remainder brings the difference into the range from -pi to pi, so angles on both sides of
// the jump count as close: 3.14159 and -3.14159 differ by 6.28318 as numbers, but by about 5e-6
// here.
float angleDiff(float a, float b) { return std::fabs(std::remainder(a - b, static_cast<float>(2 * M_PI))); }

TEST(CameraGeometry, EulerRoundTrip) {
    // The middle angle stays inside plus or minus pi / 2 in every row. Beyond that, another triple
    // of angles describes the same rotation, and the angles given could not be expected back.
    std::vector<cv::Vec3f> const cases = {
        {0, 0, 0}, {0.3f, -0.2f, 1.0f}, {-3.0f, 1.4f, 3.1f}, {3.14159f, -1.5f, -3.14159f}, {1.0f, 0.0f, -2.0f}};
    for (cv::Vec3f const& e : cases) {
        SCOPED_TRACE(::testing::Message() << e);
        cv::Vec3f const back = Rotation2Euler(Euler2Rotation(e));
        for (int i = 0; i < 3; ++i) EXPECT_LT(angleDiff(back[i], e[i]), 2e-5f) << i;
    }
}

TEST(CameraGeometry, SingularPitchGivesYawZero) {
    cv::Matx33f const R = Euler2Rotation(cv::Vec3f(0.2f, static_cast<float>(M_PI / 2), 0.7f));
    cv::Matx33f exact = R;
    // In single precision the cosine of pi / 2 is tiny but not zero. Setting both entries to
    // exactly 0 makes the matrix truly singular, whatever threshold the conversion uses.
    exact(0, 0) = exact(1, 0) = 0.0f;
    // At this pitch roll and yaw turn about the same axis, so only their combination can be
    // recovered. Fixing yaw at 0 makes the answer unique and leaves the whole turn to roll.
    cv::Vec3f const e = Rotation2Euler(exact);
    EXPECT_EQ(e[2], 0.0f);
    EXPECT_NEAR(e[1], M_PI / 2, 1e-6);
    // The combined turn survives in roll: R maps the same vectors.
    cv::Matx33f const again = Euler2Rotation(e);
    EXPECT_LT(cv::norm(again - R, cv::NORM_INF), 1e-5);
}

TEST(CameraGeometry, QuaternionToEulerNearTheSingularity) {
    // The components are ordered x, y, z, w. Here y w - x z is about 0.5, beyond the limit of
    // 0.4990234375, so pitch is set to pi / 2 itself and not computed with an arcsine.
    cv::Vec3f const up = Quaternion2Euler(cv::Vec4f(0, 0.7071068f, 0, 0.7071068f));
    EXPECT_EQ(up[0], 0.0f);
    EXPECT_EQ(up[1], static_cast<float>(1.5707963267948966));
    EXPECT_EQ(up[2], 0.0f);
    cv::Vec4f const q = cv::normalize(cv::Vec4f(0.02f, -0.7068f, 0.0f, 0.7071f));
    // Makes sure that the rounded and normalised input really lies beyond the negative limit.
    // Otherwise the checks below would test the regular branch.
    ASSERT_LT(q[1] * q[3] - q[0] * q[2], -0.4990234375f);
    cv::Vec3f const down = Quaternion2Euler(q);
    EXPECT_EQ(down[0], 0.0f);
    EXPECT_EQ(down[1], static_cast<float>(-1.5707963267948966));
    // With roll fixed at 0, the remaining turn goes into the third angle as 2 atan2(x, w), here
    // about 0.057.
    EXPECT_FLOAT_EQ(down[2], static_cast<float>(2 * std::atan2(static_cast<double>(q[0]), static_cast<double>(q[3]))));
    // y w - x z exactly 0.4990234375 stays on the regular branch.
    cv::Vec3f const edge = Quaternion2Euler(cv::Vec4f(0, 0.5f, 0, 0.998046875f));
    // The product 0.5 * 0.998046875 is exact in binary, so this input sits right on the limit and
    // shows that the comparison is strict. Pitch is then asin(0.998046875), about 1.508. The
    // quaternion is deliberately not of unit length: normalising it first would lower the product
    // to about 0.40.
    EXPECT_FLOAT_EQ(edge[1], std::asin(0.998046875f));
    EXPECT_LT(edge[1], 1.55f);
    // Regular quaternions agree with the rotation's Euler angles.
    cv::Vec3f const e(0.3f, -0.4f, 2.0f);
    cv::Vec3f const fromQ = Quaternion2Euler(Rotation2Quaternion(Euler2Rotation(e)));
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(fromQ[i], e[i], 1e-5) << i;
}

TEST(CameraGeometry, QuaternionRoundTripsUpToSign) {
    struct Case {
        char const* label;
        cv::Vec4f q;
    };
    // In the half turns w is 0 and the trace of the rotation matrix is -1, so a formula that
    // divides by w fails there. Each axis has its own row because each component has to be the one
    // to divide by.
    std::vector<Case> const cases = {
        {"identity", {0, 0, 0, 1}},
        {"half turn about x", {1, 0, 0, 0}},
        {"half turn about y", {0, 1, 0, 0}},
        {"half turn about z", {0, 0, 1, 0}},
        {"general", cv::normalize(cv::Vec4f(0.2f, -0.5f, 0.3f, 0.6f))},
        {"negative w", cv::normalize(cv::Vec4f(0.7f, 0.1f, -0.2f, -0.1f))},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        cv::Vec4f const back = Rotation2Quaternion(Quaternion2Rotation(c.q));
        // A quaternion and its negative describe the same rotation, so the result is flipped to
        // the side of the input before the two are compared.
        float const sign = back.dot(c.q) < 0 ? -1.0f : 1.0f;
        EXPECT_LT(cv::norm(back * sign - c.q), 1e-5);
        cv::Mat const R(cv::Matx33f(Quaternion2Rotation(c.q)));
        // The second conversion takes a cv::Mat and returns a plain vector, and it has to use the
        // same order x, y, z, w.
        std::vector<float> const v = toQuaternion(R);
        cv::Vec4f const vq(v[0], v[1], v[2], v[3]);
        float const vsign = vq.dot(c.q) < 0 ? -1.0f : 1.0f;
        EXPECT_LT(cv::norm(vq * vsign - c.q), 1e-5);
    }
    // For these two the sign is fixed as well: the identity comes back with w = +1 and the half
    // turn about x with x = +1, both without rounding.
    EXPECT_EQ(Rotation2Quaternion(cv::Matx33f::eye()), cv::Vec4f(0, 0, 0, 1));
    EXPECT_EQ(Rotation2Quaternion(cv::Matx33f(1, 0, 0, 0, -1, 0, 0, 0, -1)), cv::Vec4f(1, 0, 0, 0));
}

TEST(CameraGeometry, LineIntersection) {
    EXPECT_EQ(findCrossPoint({0, 0}, {2, 2}, {0, 2}, {2, 0}), cv::Point2f(1, 1));
    // Parallel lines, and in the next check a line given by two equal points, return (-1, -1). A
    // real crossing at that place can't be told apart from this answer.
    EXPECT_EQ(findCrossPoint({0, 0}, {2, 2}, {0, 1}, {2, 3}), cv::Point2f(-1, -1));
    EXPECT_EQ(findCrossPoint({1, 1}, {1, 1}, {0, 1}, {2, 3}), cv::Point2f(-1, -1));
    // A vertical line has no finite slope, so the method must not depend on one. The lines y = 5
    // and x = 3 meet at (3, 5).
    cv::Point2f const p = findCrossPoint({0, 5}, {10, 5}, {3, 0}, {3, 10});
    EXPECT_NEAR(p.x, 3.0f, 1e-5);
    EXPECT_NEAR(p.y, 5.0f, 1e-5);
}

TEST(CameraGeometry, UndistortionLooksOnlyAtTheFirstCoefficient) {
    std::vector<cv::Point2f> const points = {{100, 50}, {1200, 700}};
    std::vector<cv::Point2f> out;
    cv::Mat const D = (cv::Mat_<float>(5, 1) << 0.0f, 0.3f, 0.01f, 0.02f, 0.1f);
    // The first coefficient is 0, so the points are returned exactly as they came, although the
    // other four are not zero. A lens described only by later coefficients is therefore treated as
    // free of distortion.
    undistortPoints(false, points, out, K33(), D, K33());
    EXPECT_EQ(out, points);
    cv::Mat const D1 = (cv::Mat_<float>(5, 1) << -0.2f, 0.0f, 0.0f, 0.0f, 0.0f);
    undistortPoints(false, points, out, K33(), D1, K33());
    EXPECT_GT(cv::norm(out[0] - points[0]), 1.0);
    std::vector<cv::Point2f> fish;
    // The same coefficients give another result under the fisheye model, which shows that the flag
    // really selects the lens model.
    undistortPoints(true, points, fish, K33(), D1, K33());
    EXPECT_GT(cv::norm(fish[0] - out[0]), 1e-3);
}

TEST(CameraGeometry, ProjectImagePointsChecksCounts) {
    std::vector<cv::Point3f> const objects = {{0, 0, 1}, {0.1f, 0, 1}, {0, 0.1f, 1}};
    std::vector<cv::Point2f> const four(4);
    // The point (7, 7) is a marker: both refused calls have to leave the output as it was.
    std::vector<cv::Point2f> out = {{7, 7}};
    cv::Mat const rvec = cv::Mat::zeros(3, 1, CV_64F);
    cv::Mat const tvec = cv::Mat::zeros(3, 1, CV_64F);
    ::testing::internal::CaptureStdout();
    // Four image points against three object points is refused, and so are two empty lists in the
    // next call. The caller gets no return value to check, only the line on standard output.
    projectImagePoints(out, false, objects, four, K33(), cv::Mat::zeros(5, 1, CV_32F), rvec, tvec);
    projectImagePoints(out, false, {}, {}, K33(), cv::Mat::zeros(5, 1, CV_32F), rvec, tvec);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "projectImagePoints error!\nprojectImagePoints error!\n");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], cv::Point2f(7, 7));

    // These image points are all zero, so the call needs their number and not their values.
    std::vector<cv::Point2f> const three(3);
    projectImagePoints(out, false, objects, three, K33(), cv::Mat::zeros(5, 1, CV_32F), rvec, tvec);
    ASSERT_EQ(out.size(), 3u);
    // The second object gives 800 * 0.1 / 1 + 640 = 720. The size of 3 checked before it shows
    // that the old content is replaced and not extended.
    EXPECT_NEAR(out[1].x, 720.0f, 1e-3);
    cv::Mat const D = (cv::Mat_<float>(4, 1) << 0.1f, 0.0f, 0.0f, 0.0f);
    projectImagePoints(out, true, objects, three, K33(), D, rvec, tvec);
    Eigen::Vector2d const expected = project(Eigen::Vector3d(0.1, 0, 1), true, K33(), D);
    EXPECT_NEAR(out[1].x, expected.x(), 1e-3);
}

TEST(CameraGeometry, ProjectionAndJacobianAgree) {
    cv::Mat const D = (cv::Mat_<float>(4, 1) << 0.05f, -0.01f, 0.002f, 0.0f);
    std::vector<Eigen::Vector3d> const points = {{0.2, -0.1, 1.5}, {-0.5, 0.3, 0.8}, {0.01, 0.02, 3.0}};
    for (bool fisheye : {false, true}) {
        for (Eigen::Vector3d const& p : points) {
            SCOPED_TRACE(::testing::Message() << (fisheye ? "fisheye " : "pinhole ") << p.transpose());
            // Rows are the two pixel coordinates and columns the three coordinates of the point,
            // so column k is compared with a shift along axis k.
            Eigen::Matrix<double, 2, 3> const J = projectJac(p, fisheye, K33(), D);
            for (int k = 0; k < 3; ++k) {
                Eigen::Vector3d step = Eigen::Vector3d::Zero();
                // The fisheye projection works partly in single precision: a wide step keeps its
                // rounding out of the difference quotient.
                step(k) = 1e-2;
                // A central difference: the error of the quotient shrinks with the square of the
                // step, which makes the wide step of 1e-2 acceptable. The divisor 2e-2 is the full
                // distance between the two points and must change together with the step.
                Eigen::Vector2d const numeric =
                    (project(p + step, fisheye, K33(), D) - project(p - step, fisheye, K33(), D)) / 2e-2;
                // The tolerance has a fixed part and a relative one: a derivative of 500 may be
                // off by 0.02 + 1 = 1.02, while one near zero gets only the 0.02.
                EXPECT_NEAR(J(0, k), numeric(0), 0.02 + 2e-3 * std::fabs(numeric(0)));
                EXPECT_NEAR(J(1, k), numeric(1), 0.02 + 2e-3 * std::fabs(numeric(1)));
            }
        }
    }
    // The fisheye model through OpenCV's own projection.
    std::vector<cv::Point3d> const objects = {{0.2, -0.1, 1.5}};
    std::vector<cv::Point2d> image;
    cv::Mat D64;
    D.convertTo(D64, CV_64F);
    // Rotation and translation are zero, so object coordinates are already camera coordinates,
    // which is what project expects.
    cv::fisheye::projectPoints(objects, image, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), cv::Matx33d(K33()), D64);
    Eigen::Vector2d const ours = project(cv::Point3d(0.2, -0.1, 1.5), true, K33(), D);
    EXPECT_NEAR(ours.x(), image[0].x, 1e-3);
    EXPECT_NEAR(ours.y(), image[0].y, 1e-3);
}

TEST(CameraGeometry, FrameTransfersRoundTrip) {
    cv::Mat const K(K33());
    cv::Mat Tcw = cv::Mat::eye(4, 4, CV_32F);
    // The region is a view into Tcw and has the size and type of the source, so the copy lands in
    // the matrix itself. The last row keeps the 0 0 0 1 of the identity.
    cv::Mat(Euler2Rotation(cv::Vec3f(0.1f, -0.2f, 0.5f))).copyTo(Tcw(cv::Rect(0, 0, 3, 3)));
    Tcw.at<float>(0, 3) = 0.3f;
    Tcw.at<float>(1, 3) = -0.2f;
    Tcw.at<float>(2, 3) = 2.0f;
    for (float depth : {0.5f, 2.0f, 7.5f}) {
        SCOPED_TRACE(depth);
        cv::Point2f const pixel(123.5f, 456.25f);
        cv::Point2f const back = camera2pixel(pixel2camera(pixel, K, depth), K);
        // A pixel alone fixes only a ray. The depth picks the point on it, and projecting divides
        // the depth out again, so the same pixel returns for each of the three depths.
        EXPECT_NEAR(back.x, pixel.x, 1e-3);
        EXPECT_NEAR(back.y, pixel.y, 1e-3);
        cv::Point3f const world = pixel2world(pixel, Tcw, K, depth);
        cv::Point2f const again = world2pixel(world, Tcw, K);
        // The way through the world frame adds two more transforms in single precision, hence a
        // tolerance ten times wider than for the camera frame.
        EXPECT_NEAR(again.x, pixel.x, 1e-2);
        EXPECT_NEAR(again.y, pixel.y, 1e-2);
        cv::Point2f const viaCamera = camera2pixel(world2camera(world, Tcw), K);
        // Exact equality asks that the direct way computes the same steps as the two calls in a
        // row, not just a similar result.
        EXPECT_EQ(again, viaCamera);
        cv::Point3f const there = camera2world(world2camera(world, Tcw), Tcw);
        EXPECT_NEAR(cv::norm(there - world), 0.0, 1e-4);
    }
}

TEST(CameraGeometry, ConversionsAndDistances) {
    cv::Mat descriptors = (cv::Mat_<uint8_t>(3, 2) << 1, 2, 3, 4, 5, 6);
    std::vector<cv::Mat> rows = toDescriptorVector(descriptors);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1].rows, 1);
    // The rows are views and not copies: writing 42 into the second one changes the descriptor
    // matrix. Code that alters a row alters the source as well.
    rows[1].at<uint8_t>(0, 0) = 42;
    EXPECT_EQ(descriptors.at<uint8_t>(1, 0), 42);

    Eigen::Matrix3d R = Eigen::Matrix3d::Identity();
    // One entry off the diagonal shows a swap of rows and columns, which is easily made because
    // Eigen stores by columns by default and OpenCV by rows. The matrix is no longer a rotation,
    // so the conversion must copy it and not correct it.
    R(0, 1) = 0.5;
    Eigen::Vector3d const t(1, 2, 3);
    cv::Mat const T = toCvSE3(R, t);
    EXPECT_EQ(T.type(), CV_32F);
    EXPECT_EQ(T.at<float>(0, 1), 0.5f);
    EXPECT_EQ(T.at<float>(2, 3), 3.0f);
    EXPECT_EQ(T.at<float>(3, 3), 1.0f);
    EXPECT_EQ(toMatrix3d(toCvMat(R)), R);
    EXPECT_EQ(toVector3d(toCvMat(t)), t);
    EXPECT_EQ(toVector3d(cv::Point3f(1, 2, 3)), t);
    Eigen::Matrix4d M = Eigen::Matrix4d::Identity();
    M(3, 0) = 4;
    EXPECT_EQ(toCvMat(M).at<float>(3, 0), 4.0f);

    cv::Mat T2 = T.clone();
    T2.at<float>(0, 3) += 3;
    T2.at<float>(1, 3) += 4;
    // The translations differ by (3, 4, 0), which gives a distance of 5.
    EXPECT_FLOAT_EQ(moveDist(T, T2), 5.0f);
    cv::Mat const a = (cv::Mat_<float>(3, 1) << 1, 0, 0);
    cv::Mat const b = (cv::Mat_<float>(3, 1) << 0, 2, 0);
    // The vectors have lengths 1 and 2, so the angle comes out right only if the lengths are
    // divided out.
    EXPECT_NEAR(moveAngle(a, b), M_PI / 2, 1e-6);
    EXPECT_FLOAT_EQ(getProjectErr({0, 0}, {3, 4}), 5.0f);
}

TEST(CameraGeometry, RelativeTransformFromCorrespondences) {
    // All points lie in the plane z = 0, as on a flat target. The last two break the symmetry of
    // the square, so a turned or mirrored assignment doesn't fit equally well.
    std::vector<cv::Point3f> const objects = {{-0.1f, 0.1f, 0},  {0.1f, 0.1f, 0},  {0.1f, -0.1f, 0},
                                              {-0.1f, -0.1f, 0}, {0.0f, 0.05f, 0}, {0.07f, 0.0f, 0}};
    cv::Vec3d const rvec(M_PI - 0.2, 0.1, 0.3);
    cv::Vec3d const tvec(0.05, -0.1, 1.2);
    // Model 0 is a pinhole without distortion, 1 a pinhole with distortion and 2 a fisheye, which
    // has four coefficients instead of five.
    for (int model = 0; model < 3; ++model) {
        SCOPED_TRACE(model);
        bool const fisheye = model == 2;
        cv::Mat const D = model == 0   ? cv::Mat::zeros(5, 1, CV_32F)
                          : model == 1 ? cv::Mat((cv::Mat_<float>(5, 1) << -0.1f, 0.01f, 0, 0, 0))
                                       : cv::Mat((cv::Mat_<float>(4, 1) << 0.05f, 0.01f, 0, 0));
        std::vector<cv::Point2f> image;
        // The image is made from the known pose with the same lens model that the solver is given,
        // so the pose is the exact answer up to rounding. The fourth argument only supplies the
        // matching number of points.
        projectImagePoints(image, fisheye, objects, std::vector<cv::Point2f>(objects.size()), K33(), D, cv::Mat(rvec),
                           cv::Mat(tvec));
        cv::Mat r, t;
        cv::Mat const T = getRelativeTransform(fisheye, K33(), D, objects, image, r, t);
        ASSERT_EQ(T.type(), CV_32F);
        EXPECT_NEAR(T.at<float>(0, 3), tvec[0], 1e-3);
        EXPECT_NEAR(T.at<float>(2, 3), tvec[2], 1e-3);
        cv::Matx33d R;
        cv::Rodrigues(rvec, R);
        // An entry off the diagonal is compared because it differs from its mirror entry in this
        // pose, so a transposed rotation would be noticed.
        EXPECT_NEAR(T.at<float>(1, 0), R(1, 0), 1e-3);
    }
}

}  // namespace
