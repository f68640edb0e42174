#pragma once
// A node of the trajectory: the constant record of one matched scan, shared by the pose graph, the
// constraint builder and the map export, and its optimised pose.

#include <cstdint>
#include <memory>
#include <vector>

#include "yqSpool/slam2d/extract_lines.h"
#include "yqSpool/slam2d/range_data.h"

namespace slam2d {

struct TrajectoryNode {
    // Immutable once created; may be read from any thread.
    struct Data {
        uint64_t time{0};
        RangeData range_data;             // tracking frame, after the range split and the voxel filter
        PointCloud filtered_point_cloud;  // returns after the adaptive voxel filter, tracking frame
        std::vector<LineInfo> lines;      // segments of range_data.returns
        Rigid2d local_pose;               // matched pose in the local frame
        double odometry_scale{1.0};       // the front end's factor on the odometry's distances at the match
    };

    std::shared_ptr<Data const> constant_data;
    Rigid2d global_pose;
};

}  // namespace slam2d
