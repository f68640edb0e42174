// Rotation helpers of Com: turn matrices from angles and back, yaw about z, pitch about y, roll about x.
#include <cmath>

#include "sceneforge/Com/MatMath.h"
#include "sceneforge/Com/Math.h"

namespace Com {

Eigen::Matrix3d getR(double angle, bool inverse) {
    double const c = std::cos(angle), s = std::sin(angle);
    Eigen::Matrix3d r;
    r << c, -s, 0, s, c, 0, 0, 0, 1;
    if (inverse) r.transposeInPlace();
    return r;
}

Eigen::Matrix3d getR(double yaw, double pitch, double roll, bool inverse) {
    double const cy = std::cos(yaw), sy = std::sin(yaw), cp = std::cos(pitch), sp = std::sin(pitch);
    double const cr = std::cos(roll), sr = std::sin(roll);
    Eigen::Matrix3d r;
    r << cy * cp, cy * sp * sr - sy * cr, cy * sp * cr + sy * sr,  //
        sy * cp, sy * sp * sr + cy * cr, sy * sp * cr - cy * sr,   //
        -sp, cp * sr, cp * cr;
    if (inverse) r.transposeInPlace();
    return r;
}

Eigen::Matrix3d getR(Eigen::Vector3d const& angles, bool inverse) {
    return getR(angles(0), angles(1), angles(2), inverse);
}

Eigen::Vector3d getUnitVec(double yaw, double pitch, double /*roll*/) {
    return Eigen::Vector3d(std::cos(yaw) * std::cos(pitch), std::sin(yaw) * std::cos(pitch), -std::sin(pitch));
}

bool isRotationMatrix(Eigen::Matrix3d const& R) {
    return (Eigen::Matrix3d::Identity() - R.transpose() * R).norm() < 1e-6;
}

Eigen::Vector3d rotationMatrixToEulerAngles(Eigen::Matrix3d const& R) {
    double const s = std::sqrt(R(0, 0) * R(0, 0) + R(1, 0) * R(1, 0));
    double yaw = 0.0, pitch = 0.0, roll = 0.0;
    if (s < 1e-6) {
        roll = std::atan2(-R(1, 2), R(1, 1));
        pitch = std::atan2(-R(2, 0), s);
    } else {
        roll = std::atan2(R(2, 1), R(2, 2));
        pitch = std::atan2(-R(2, 0), s);
        yaw = std::atan2(R(1, 0), R(0, 0));
    }
    if (roll > Math::kHalfPi || roll < -Math::kHalfPi) {
        yaw = Math::normAng(yaw + Math::kPi, true, Math::kTwoPi);
        pitch = Math::normAng(Math::kPi - pitch, true, Math::kTwoPi);
        roll = Math::normAng(roll + Math::kPi, true, Math::kTwoPi);
    }
    return Eigen::Vector3d(yaw, pitch, roll);
}

Eigen::Vector3d eulerAngleInverse(Eigen::Vector3d const& angles) {
    Eigen::Matrix3d const m = getR(angles, false);
    // The adjugate (transposed cofactors) divided by the determinant.
    Eigen::Matrix3d adj;
    adj(0, 0) = m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1);
    adj(0, 1) = m(0, 2) * m(2, 1) - m(0, 1) * m(2, 2);
    adj(0, 2) = m(0, 1) * m(1, 2) - m(0, 2) * m(1, 1);
    adj(1, 0) = m(1, 2) * m(2, 0) - m(1, 0) * m(2, 2);
    adj(1, 1) = m(0, 0) * m(2, 2) - m(0, 2) * m(2, 0);
    adj(1, 2) = m(0, 2) * m(1, 0) - m(0, 0) * m(1, 2);
    adj(2, 0) = m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0);
    adj(2, 1) = m(0, 1) * m(2, 0) - m(0, 0) * m(2, 1);
    adj(2, 2) = m(0, 0) * m(1, 1) - m(0, 1) * m(1, 0);
    double const det = m(0, 0) * adj(0, 0) + m(0, 1) * adj(1, 0) + m(0, 2) * adj(2, 0);
    return rotationMatrixToEulerAngles(adj / det);
}

}  // namespace Com
