/*
 * Turns three angles into a rotation matrix once, at construction, and derives the planar pose
 * from that matrix on request, dropping z.
 */
#include "glimpse/LieSE3.h"

#include <cmath>

namespace Lie {

SE3::SE3() : t_(Eigen::Vector3d::Zero()), r_(Eigen::Matrix3d::Identity()) {}

SE3::SE3(double x, double y, double z, double a1, double a2, double a3) : t_(x, y, z) {
    double const cz = std::cos(a1), sz = std::sin(a1);
    double const cy = std::cos(a2), sy = std::sin(a2);
    double const cx = std::cos(a3), sx = std::sin(a3);
    Eigen::Matrix3d rz, ry, rx;
    rz << cz, -sz, 0, sz, cz, 0, 0, 0, 1;
    ry << cy, 0, sy, 0, 1, 0, -sy, 0, cy;
    rx << 1, 0, 0, 0, cx, -sx, 0, sx, cx;
    r_ = rz * ry * rx;
}

// The first column of r_ is (cz·cy, sz·cy, -sy), so this returns a1 while cos(a2) is positive.
double SE3::getYaw() const { return std::atan2(r_(1, 0), r_(0, 0)); }

se::SE2 SE3::toSE2() const { return se::SE2(t_.x(), t_.y(), getYaw()); }

Eigen::Vector3d SE3::toVec3() const { return Eigen::Vector3d(t_.x(), t_.y(), getYaw()); }

Eigen::Vector2d SE3::getXY() const { return Eigen::Vector2d(t_.x(), t_.y()); }

}  // namespace Lie
