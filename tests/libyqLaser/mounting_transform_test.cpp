// The mounting transform of 3-D sensors.

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cmath>

#include "libyqLaser/utils_pcl.h"

namespace {

// Checks both forms of algo::fromCameraInstall against matrices put together independently with
// Eigen. rot() makes a rotation from an angle and an axis, rigid() adds a translation to it, and
// expectNear() compares the result and prints both matrices under a label when they differ.
void expectNear(Eigen::Matrix4d const& a, Eigen::Matrix4d const& b, char const* label) {
    // The tolerance of isApprox scales with the matrix norms, while the second test limits the
    // largest single difference; passing either is enough.
    EXPECT_TRUE(a.isApprox(b, 1e-12) || (a - b).cwiseAbs().maxCoeff() < 1e-12) << label << "\n" << a << "\n vs\n" << b;
}

Eigen::Matrix4d rigid(Eigen::Matrix3d const& r, double x, double y, double z) {
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m.block<3, 3>(0, 0) = r;
    m(0, 3) = x;
    m(1, 3) = y;
    m(2, 3) = z;
    return m;
}

Eigen::Matrix3d rot(double a, Eigen::Vector3d const& axis) { return Eigen::AngleAxisd(a, axis).toRotationMatrix(); }

TEST(MountingTransform, ZeroMountIsIdentityAndCameraSwapsAxes) {
    expectNear(algo::fromCameraInstall(0, 0, 0, {0, 0, 0}, {2, 1, 0}, "laser"), Eigen::Matrix4d::Identity(), "laser");
    Eigen::Matrix3d c;
    // Filled row by row. The camera's z axis (0, 0, 1) maps to x, its x axis to -y and its y axis
    // to -z.
    c << 0, 0, 1, -1, 0, 0, 0, -1, 0;
    expectNear(algo::fromCameraInstall(0, 0, 0, {0, 0, 0}, {2, 1, 0}, "camera"), rigid(c, 0, 0, 0), "camera");
    // Only the exact text "camera" adds the optical frame.
    expectNear(algo::fromCameraInstall(0, 0, 0, {0, 0, 0}, {2, 1, 0}, "Camera"), Eigen::Matrix4d::Identity(), "Camera");
}

TEST(MountingTransform, RotationOrderAndUnrotatedTranslation) {
    expectNear(algo::fromCameraInstall(1, 2, 3, {M_PI / 2, 0, 0}, {2, 1, 0}, "laser"),
               rigid(rot(M_PI / 2, Eigen::Vector3d::UnitZ()), 1, 2, 3), "90 about z");
    double const a = 0.3, b = -0.7, c = 0.2;
    // The codes {2, 1, 0} pair a with z, b with y and c with x. In this product the rightmost
    // factor acts on a point first, so the turn about x comes before those about y and z.
    Eigen::Matrix3d const expected =
        rot(a, Eigen::Vector3d::UnitZ()) * rot(b, Eigen::Vector3d::UnitY()) * rot(c, Eigen::Vector3d::UnitX());
    expectNear(algo::fromCameraInstall(0.5, 0, 1, {a, b, c}, {2, 1, 0}, "laser"), rigid(expected, 0.5, 0, 1), "zyx");
    Eigen::Matrix3d const xyz =
        rot(a, Eigen::Vector3d::UnitX()) * rot(b, Eigen::Vector3d::UnitY()) * rot(c, Eigen::Vector3d::UnitZ());
    expectNear(algo::fromCameraInstall(0, 0, 0, {a, b, c}, {0, 1, 2}, "laser"), rigid(xyz, 0, 0, 0), "xyz");
    // A point on the x axis turned by 90 degrees about z lands on y, then moves by the translation.
    Eigen::Vector4d const p = algo::fromCameraInstall(1, 2, 3, {M_PI / 2, 0, 0}, {2, 1, 0}, "laser") *
                              Eigen::Vector4d(1, 0, 0, 1);
    // (1, 0, 0) turns into (0, 1, 0), and adding (1, 2, 3) gives (1, 3, 3).
    EXPECT_NEAR(p.x(), 1, 1e-12);
    EXPECT_NEAR(p.y(), 3, 1e-12);
    EXPECT_NEAR(p.z(), 3, 1e-12);
}

TEST(MountingTransform, UnknownAxisCodeLeavesThatRotationOut) {
    // The angle paired with code 7 is 1.0, not zero, so applying it about any axis would show up
    // in the comparison.
    expectNear(algo::fromCameraInstall(0, 0, 0, {1.0, 0.5, 0}, {7, 1, 0}, "laser"),
               rigid(rot(0.5, Eigen::Vector3d::UnitY()), 0, 0, 0), "axis 7");
}

TEST(MountingTransform, PitchForm) {
    Eigen::Matrix3d c;
    c << 0, 0, 1, -1, 0, 0, 0, -1, 0;
    // The axis swap acts first and the pitch second. The viewing axis (0, 0, 1) becomes (1, 0, 0)
    // and then (cos 0.4, 0, -sin 0.4), about (0.92, 0, -0.39), so a positive pitch looks down.
    expectNear(algo::fromCameraInstall(1, 0, 2, 0.4),
               rigid(rot(0.4, Eigen::Vector3d::UnitY()), 1, 0, 2) * rigid(c, 0, 0, 0), "pitch");
}

}  // namespace
