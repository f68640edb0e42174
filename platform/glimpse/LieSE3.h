#pragma once
// The visual-localization library's rigid 3D pose: a translation and a rotation built from three angles
// (radians) applied as yaw a1 about z, then pitch a2 about y, then roll a3 about x (R = Rz·Ry·Rx). The
// camera localizers give it the camera's mounting and read the car pose back in the plane.
//
// A plain value; any thread.

#include <Eigen/Core>

#include "glimpse/se2.h"

namespace Lie {

class SE3 {
public:
    SE3();
    SE3(double x, double y, double z, double a1, double a2, double a3);

    // x, y and the heading (getYaw) as a planar pose.
    se::SE2 toSE2() const;
    // (x, y, heading).
    Eigen::Vector3d toVec3() const;
    Eigen::Vector2d getXY() const;
    // The heading of the rotation, atan2(R10, R00), in (−π, π].
    double getYaw() const;

    Eigen::Vector3d const& translation() const { return t_; }
    Eigen::Matrix3d const& rotation() const { return r_; }

private:
    Eigen::Vector3d t_;
    Eigen::Matrix3d r_;
};

}  // namespace Lie
