/*
 * Packs two point lists into two-column matrices and runs the robust ICP on them, starting from
 * the caller's pose, which is overwritten only once the residual has passed the limit.
 */
#include "loc/slam/scan_matcher.h"

#include <cmath>

#include "loc/icp/robust_icp.h"

namespace yqind_libs {

namespace {

Eigen::MatrixXd registrationRows(PointList const& points) {
    Eigen::MatrixXd m(static_cast<long>(points.size()), 2);
    for (size_t i = 0; i < points.size(); ++i) {
        m(static_cast<long>(i), 0) = points[i].x;
        m(static_cast<long>(i), 1) = points[i].y;
    }
    return m;
}

}  // namespace

bool registrationICP(PointList const& reference, PointList const& scan, RobotPose& pose) {
    if (reference.empty() || scan.empty()) return false;
    Eigen::MatrixXd R(2, 2);
    R << std::cos(pose.theta), -std::sin(pose.theta), std::sin(pose.theta), std::cos(pose.theta);
    Eigen::VectorXd t(2);
    t << pose.x, pose.y;
    RobustIcp icp(registrationRows(reference));
    icp.maxIterations = 100;
    icp.minTransformChange = 1e-5;
    icp.initialMaxDistance = 0.2;
    icp.trimRatio = 0.1;
    double const residual = icp.fit(registrationRows(scan), R, t, 1);
    // Negated so that a NaN residual is refused as well; R and t are local, so the pose is still
    // the caller's here.
    if (!(residual <= 0.1)) return false;
    // atan2 rather than acos of R(0, 0): a cosine rounded just above 1 would give NaN.
    pose = RobotPose(t(0), t(1), std::atan2(R(1, 0), R(0, 0)));
    return true;
}

}  // namespace yqind_libs
