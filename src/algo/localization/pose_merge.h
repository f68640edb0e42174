#pragma once
// Fusion of two estimates by their variances or covariances (free functions of the global namespace):
// value = (var_b * a + var_a * b) / (var_a + var_b), variance = var_a * var_b / (var_a + var_b); the pose
// form applies it to x, y and theta separately (theta averaged as a plain number); the matrix form uses
// S = cov_a + cov_b: mean = cov_b S^-1 mean_a + cov_a S^-1 mean_b, cov = cov_b S^-1 cov_a.
// Reentrant.

#include <Eigen/Core>

#include "algo/foundation/algo_namespace.h"
#include "algo/foundation/utils.h"

YQ_ALGO_BEGIN
using MergePose = orientedpoint<double, double>;
YQ_ALGO_END

#if defined(YQ_ALGO_IN_SDK)
using yq_merge_pose_t = sdk::algo::MergePose;
#else
using yq_merge_pose_t = algo::MergePose;
#endif

void merge(double value_a, double variance_a, double value_b, double variance_b, double& value, double& variance);
void merge(yq_merge_pose_t pose_a, yq_merge_pose_t variance_a, yq_merge_pose_t pose_b, yq_merge_pose_t variance_b,
           yq_merge_pose_t& pose, yq_merge_pose_t& variance);
void merge(Eigen::Vector3d mean_a, Eigen::Matrix3d cov_a, Eigen::Vector3d mean_b, Eigen::Matrix3d cov_b,
           Eigen::Vector3d& mean, Eigen::Matrix3d& cov);
