// Pose merge, the value and matrix forms: they name none of the foundation's records, so they are the
// same code in the module's and the SDK's build of the filters and are compiled once for both
// (yqAlgoPoseMerge); the pose form, which takes the build's own pose record, stays in pose_merge.cpp.
#include "algo/localization/pose_merge.h"

void merge(double value_a, double variance_a, double value_b, double variance_b, double& value, double& variance) {
    double const s = variance_a + variance_b;
    value = (variance_b * value_a + variance_a * value_b) / s;
    variance = variance_a * variance_b / s;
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
