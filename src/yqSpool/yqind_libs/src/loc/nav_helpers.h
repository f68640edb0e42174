#pragma once
// The small frame and filter helpers the localization shares with the vision-map builder: the rigid
// transform SE2 with its conversions, a scan record and its conversion to points, the fusion of two
// pose estimates, the filter that drops scan points landing on occupied cells, and the rotation and
// translation of a pose vector. The one-dimensional Kalman filter is in loc/nav_kalman.h, the ring
// arithmetic in nav/base/modular.h, the matrix text with yqind_libs::Matrix (loc/icp/matrix.h).
// Pure functions; any thread.

#include <vector>

#include <Eigen/Core>

#include "loc/grid_map.h"
#include "nav/base/nav_types.h"

namespace yqind_libs {

// A rigid plane transform: p -> R(angle) p + translation.
struct SE2 {
    double angle{0.0};
    double translation[2]{0.0, 0.0};
    SE2() = default;
    SE2(double angle_, double x, double y) : angle(angle_), translation{x, y} {}
    // The transform that composed with this one gives the identity: angle -angle (folded into [-pi, pi)
    // only when the angle lies outside (-pi, pi], so pi gives -pi), translation R(-angle) (-t).
    SE2 inverse() const;
};
// A * B = (angle A + angle B, t_A + R(angle A) t_B); the angle is not folded.
SE2 operator*(SE2 const& a, SE2 const& b);
// R(angle) p + translation.
point<double> operator*(SE2 const& t, point<double> const& p);
SE2 toSE2(RobotPose const& pose);
RobotPose toRobotPose(SE2 const& transform);

// One lidar scan as ranges: bearing of range i = angle_min + i * angle_increment.
struct LaserData {
    double angle_max{0.0};  // carried along; not used for the conversion
    double angle_min{0.0};
    double angle_increment{0.0};
    std::vector<double> ranges;  // metres; 0 or less means no return

    // The points of the ranges above 0, in range order (bearing by one fused multiply-add). Defined
    // with the laser localization processor.
    PointList toScan() const;
};

// One point per range (none skipped), the scan turned by a heading that grows by 0.6 * duration per
// beam over the first half of the beams and falls by 1.6 * duration per beam over the rest (each
// step folded into [-pi, pi)); beam i's bearing is angle_min + i * angle_increment in single
// precision. The lidar pose and the motion do not change the result.
PointList LaserDatatoScan(LaserData const& scan, SE2 const& laser_pose, SE2 const& motion, double duration);

// The Gaussian fusion of two estimates for x, y and theta independently (theta as a plain number, no
// wrap-around): mean = (var_b mean_a + var_a mean_b) / (var_a + var_b), var = var_a var_b / (var_a + var_b).
void merge(RobotPose const& mean_a, RobotPose const& var_a, RobotPose const& mean_b, RobotPose const& var_b,
           RobotPose& mean, RobotPose& var);

// The points (input order) whose cell under the pose (indices rounded half away from zero) lies off
// the grid or holds 0: points on occupied cells are dropped.
PointList laserFilterByMap(PointList const& scan, RobotPose const& pose, GridMapProb const& map);

// The rotation and translation of a pose vector: dof 3 is (x, y, theta) -> R 2 x 2, T 2; dof 6 is
// (x, y, z, rx, ry, rz) -> R = Rx(rx) Ry(ry) Rz(rz), T 3. R and T are resized when their shape differs;
// any other dof leaves both unchanged.
void theta2RT(double const* pose, int dof, Eigen::MatrixXd& R, Eigen::VectorXd& T);

}  // namespace yqind_libs
