/*
 * Rotates and shifts poses, points and lidar ranges between frames, and fuses or filters them for
 * localization. The SE2 product is built on the point transform, so both follow one convention:
 * the right-hand operand is applied first. The scan conversion and the map filter write the same
 * rotation out inline, the filter with one sine and cosine for the whole scan.
 */
#include "loc/nav_helpers.h"

#include <cmath>

#include <Eigen/Geometry>

#include "algo/localization/pose_merge.h"

namespace yqind_libs {

namespace {

// Angle into [-pi, pi) as the frame helpers of the vision-map builder fold it.
double foldAngleSe2(double a) {
    double const pi = 3.141592653589793, two_pi = 6.283185307179586;
    if (a >= -pi && a < pi) return a;
    // Brings the angle into one turn from 0, after which the upper half moves down: 4.0 becomes
    // -2.2832, -4.0 becomes 2.2832, and pi itself becomes -pi.
    a -= two_pi * std::floor(a / two_pi);
    if (a >= pi) a -= two_pi;
    if (a < -pi) a += two_pi;
    return a;
}

}  // namespace

SE2 SE2::inverse() const {
    double const a = foldAngleSe2(-angle);
    double const c = std::cos(a), s = std::sin(a);
    // For angle pi/2 and translation (1, 0) this gives angle -pi/2 and translation (0, 1); the
    // original transform carries (0, 1) back to the origin.
    return SE2(a, -(c * translation[0] - s * translation[1]), -(s * translation[0] + c * translation[1]));
}

SE2 operator*(SE2 const& a, SE2 const& b) {
    point<double> const t = a * point<double>(b.translation[0], b.translation[1]);
    return SE2(a.angle + b.angle, t.x, t.y);
}

point<double> operator*(SE2 const& t, point<double> const& p) {
    double const c = std::cos(t.angle), s = std::sin(t.angle);
    return point<double>(c * p.x - s * p.y + t.translation[0], s * p.x + c * p.y + t.translation[1]);
}

SE2 toSE2(RobotPose const& pose) { return SE2(pose.theta, pose.x, pose.y); }

RobotPose toRobotPose(SE2 const& transform) {
    return RobotPose(transform.translation[0], transform.translation[1], transform.angle);
}

PointList LaserDatatoScan(LaserData const& scan, SE2 const& /*laser_pose*/, SE2 const& /*motion*/, double duration) {
    PointList out;
    size_t const n = scan.ranges.size();
    out.reserve(n);
    double heading = 0.0;
    for (size_t i = 0; i < n; ++i) {
        // The heading changes before it is used, so beam 0 is already turned. Five beams with
        // duration 0.1 get 0.06, 0.12, -0.04, -0.20 and -0.36, as n / 2 rounds down to 2.
        heading = foldAngleSe2(heading + (i < n / 2 ? 0.6 * duration : -1.6 * duration));
        float const bearing =
            static_cast<float>(scan.angle_min) + static_cast<float>(i) * static_cast<float>(scan.angle_increment);
        double const r = scan.ranges[i];
        double const bx = r * std::cos(static_cast<double>(bearing)), by = r * std::sin(static_cast<double>(bearing));
        double const c = std::cos(heading), s = std::sin(heading);
        // A range of 0 gives a point at the origin, so point i still belongs to range i.
        out.emplace_back(c * bx - s * by, s * bx + c * by);
    }
    return out;
}

void merge(RobotPose const& mean_a, RobotPose const& var_a, RobotPose const& mean_b, RobotPose const& var_b,
           RobotPose& mean, RobotPose& var) {
    ::merge(mean_a.x, var_a.x, mean_b.x, var_b.x, mean.x, var.x);
    ::merge(mean_a.y, var_a.y, mean_b.y, var_b.y, mean.y, var.y);
    ::merge(mean_a.theta, var_a.theta, mean_b.theta, var_b.theta, mean.theta, var.theta);
}

PointList laserFilterByMap(PointList const& scan, RobotPose const& pose, GridMapProb const& map) {
    PointList out;
    out.reserve(scan.size());
    double const c = std::cos(pose.theta), s = std::sin(pose.theta);
    for (auto const& p : scan) {
        int const col = nearestCell(p.x * c - p.y * s + pose.x, map.originX, map.resolution);
        int const row = nearestCell(p.x * s + p.y * c + pose.y, map.originY, map.resolution);
        bool const on = cellInside(col, row, map.width, map.height);
        // The grid test comes first, so cells is not indexed with a row or column off the map.
        if (!on || map.cells[row][col] == 0) out.push_back(p);
    }
    return out;
}

void theta2RT(double const* pose, int dof, Eigen::MatrixXd& R, Eigen::VectorXd& T) {
    if (dof == 3) {
        // The shapes have to be right before the comma initialiser below fills T, since it does
        // not resize its target.
        if (R.rows() != 2 || R.cols() != 2) R.resize(2, 2);
        if (T.size() != 2) T.resize(2);
        T << pose[0], pose[1];
        R = Eigen::Rotation2Dd(pose[2]).toRotationMatrix();
    } else if (dof == 6) {
        if (R.rows() != 3 || R.cols() != 3) R.resize(3, 3);
        if (T.size() != 3) T.resize(3);
        T << pose[0], pose[1], pose[2];
        // Applied to a vector, this product turns about z first, then y, then x; another order
        // gives a different rotation.
        Eigen::Quaterniond const q = Eigen::Quaterniond(Eigen::AngleAxisd(pose[3], Eigen::Vector3d::UnitX())) *
                                     Eigen::Quaterniond(Eigen::AngleAxisd(pose[4], Eigen::Vector3d::UnitY())) *
                                     Eigen::Quaterniond(Eigen::AngleAxisd(pose[5], Eigen::Vector3d::UnitZ()));
        R = q.toRotationMatrix();
    }
}

}  // namespace yqind_libs
