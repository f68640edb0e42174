#include "algo/localization/pose_merge.h"

void merge(double value_a, double variance_a, double value_b, double variance_b, double& value, double& variance) {
    double const s = variance_a + variance_b;
    value = (variance_b * value_a + variance_a * value_b) / s;
    variance = variance_a * variance_b / s;
}

void merge(yq_merge_pose_t pose_a, yq_merge_pose_t variance_a, yq_merge_pose_t pose_b, yq_merge_pose_t variance_b,
           yq_merge_pose_t& pose, yq_merge_pose_t& variance) {
    merge(pose_a.x, variance_a.x, pose_b.x, variance_b.x, pose.x, variance.x);
    merge(pose_a.y, variance_a.y, pose_b.y, variance_b.y, pose.y, variance.y);
    merge(pose_a.theta, variance_a.theta, pose_b.theta, variance_b.theta, pose.theta, variance.theta);
}

void merge(Eigen::Vector3d mean_a, Eigen::Matrix3d cov_a, Eigen::Vector3d mean_b, Eigen::Matrix3d cov_b,
           Eigen::Vector3d& mean, Eigen::Matrix3d& cov) {
    Eigen::Matrix3d const s = cov_a + cov_b;
    // Inverse by cofactors and determinant.
    Eigen::Matrix3d cof;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            int const r0 = (i + 1) % 3, r1 = (i + 2) % 3, c0 = (j + 1) % 3, c1 = (j + 2) % 3;
            cof(i, j) = s(r0, c0) * s(r1, c1) - s(r0, c1) * s(r1, c0);
        }
    double const det = s(0, 0) * cof(0, 0) + s(0, 1) * cof(0, 1) + s(0, 2) * cof(0, 2);
    Eigen::Matrix3d const inv = cof.transpose() / det;
    mean = cov_b * inv * mean_a + cov_a * inv * mean_b;
    cov = cov_b * inv * cov_a;
}
