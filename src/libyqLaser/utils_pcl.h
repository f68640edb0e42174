#pragma once
// Mounting transforms of 3-D sensors: the 4x4 rigid transform from a sensor's own frame to the robot
// frame. Pure functions; any thread.

#include <array>
#include <string>

#include <Eigen/Core>

namespace algo {

// T = [R | (x, y, z)] with R = q0 * q1 * q2, qi the rotation by angles[i] (radians) about the axis of
// code axes[i] (0 = x, 1 = y, 2 = z); the translation is not rotated. For type "camera" the result is
// T * C, where C turns a camera's z axis to x, its x axis to -y and its y axis to -z; any other type
// gives T. An axis code other than 0, 1 or 2 makes that rotation the identity and is reported on
// standard error.
Eigen::Matrix4d fromCameraInstall(double x, double y, double z, std::array<double, 3> angles,
                                  std::array<int, 3> axes, std::string type);

// [Ry(pitch) | (x, y, z)] * C, with C as above.
Eigen::Matrix4d fromCameraInstall(double x, double y, double z, double pitch);

}  // namespace algo
