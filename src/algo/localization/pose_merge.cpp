// Pose merge, the pose form: compiled in each build of the filters, on that build's pose record. The
// value and matrix forms it calls are in pose_merge_values.cpp.
#include "algo/localization/pose_merge.h"

void merge(yq_merge_pose_t pose_a, yq_merge_pose_t variance_a, yq_merge_pose_t pose_b, yq_merge_pose_t variance_b,
           yq_merge_pose_t& pose, yq_merge_pose_t& variance) {
    merge(pose_a.x, variance_a.x, pose_b.x, variance_b.x, pose.x, variance.x);
    merge(pose_a.y, variance_a.y, pose_b.y, variance_b.y, pose.y, variance.y);
    merge(pose_a.theta, variance_a.theta, pose_b.theta, variance_b.theta, pose.theta, variance.theta);
}
