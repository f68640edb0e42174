/*
 * Builds 4x4 sensor mounting transforms from a translation and either three rotations about chosen
 * axes or one pitch about y. Camera mounts get a fixed optical-frame rotation on top.
 */
#include "libyqLaser/utils_pcl.h"

#include <Eigen/Geometry>

#include <iostream>

namespace algo {
namespace {

// The optical frame of a camera in the sensor frame: Rz(-90) * Ry(0) * Rx(-90).
Eigen::Matrix4d cameraFrame() {
    Eigen::Quaterniond const qz(0.7071067811865476, 0, 0, -0.7071067811865475);  // (w, x, y, z)
    Eigen::Quaterniond const qx(0.7071067811865476, -0.7071067811865475, 0, 0);
    Eigen::Matrix4d c = Eigen::Matrix4d::Identity();
    // The right factor acts first: the camera's z axis (0, 0, 1) becomes (0, 1, 0) under Rx(-90)
    // and then (1, 0, 0) under Rz(-90).
    c.block<3, 3>(0, 0) = (qz * Eigen::Quaterniond::Identity() * qx).toRotationMatrix();
    return c;
}

}  // namespace

Eigen::Matrix4d fromCameraInstall(double x, double y, double z, std::array<double, 3> angles,
                                  std::array<int, 3> axes, std::string type) {
    Eigen::Quaterniond q = Eigen::Quaterniond::Identity();
    for (int i = 0; i < 3; ++i) {
        if (axes[i] < 0 || axes[i] > 2) {
            std::cerr << "fromCameraInstall: axis code " << axes[i] << " is not 0, 1 or 2; rotation " << i
                      << " left out" << std::endl;
            continue;
        }
        // Multiplying on the right turns each rotation about the axes already moved by the earlier
        // ones, so the order of the three angles matters.
        q = q * Eigen::Quaterniond(Eigen::AngleAxisd(angles[i], Eigen::Vector3d::Unit(axes[i])));
    }
    Eigen::Matrix4d t = Eigen::Matrix4d::Identity();
    t.block<3, 3>(0, 0) = q.toRotationMatrix();
    t(0, 3) = x;
    t(1, 3) = y;
    t(2, 3) = z;
    // On the right, the camera rotation changes only the 3x3 part; the translation column stays
    // (x, y, z).
    if (type == "camera") return t * cameraFrame();
    return t;
}

Eigen::Matrix4d fromCameraInstall(double x, double y, double z, double pitch) {
    Eigen::Matrix4d t = Eigen::Matrix4d::Identity();
    t.block<3, 3>(0, 0) = Eigen::AngleAxisd(pitch, Eigen::Vector3d::UnitY()).toRotationMatrix();
    t(0, 3) = x;
    t(1, 3) = y;
    t(2, 3) = z;
    return t * cameraFrame();
}

}  // namespace algo
