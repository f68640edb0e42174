#pragma once
// Voxel filters: at most one real measured point per square voxel, chosen by seeded reservoir
// sampling so that equal inputs give equal outputs; and the adaptive filter that looks for the
// coarsest voxel that still keeps a required number of points.

#include "yqSpool/slam2d/point_cloud.h"

namespace slam2d {

struct AdaptiveVoxelFilterParams {
    double max_length{0.5};   // largest edge length tried, metres
    double max_range{50.0};   // carried and printed; no filter reads it
    int min_num_points{300};  // points the result should keep
};

// The survivors in input order; empty input gives empty output.
PointCloud VoxelFilter(PointCloud const& cloud, double edge_length);
TimedPointCloud VoxelFilter(TimedPointCloud const& cloud, double edge_length);

// A copy of the input when it has at most min_num_points points; else the result of the coarsest
// edge length found that keeps min_num_points, or the sparse result of the smallest length tried.
PointCloud AdaptiveVoxelFilter(PointCloud const& cloud, AdaptiveVoxelFilterParams const& params);

}  // namespace slam2d
