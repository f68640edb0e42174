#pragma once
// Scan records of the mapping engine and their transforms. A point cloud keeps scan order: line
// extraction works on neighbouring points.

#include <cstdint>
#include <vector>

#include "yqSpool/slam2d/rigid_transform.h"

namespace slam2d {

struct RangefinderPoint {
    Vector2f position;
};

struct TimedRangefinderPoint {
    Vector2f position;
    // Carried along with the point, never read by the engine.
    double time{0.0};
};

using PointCloud = std::vector<RangefinderPoint>;
using TimedPointCloud = std::vector<TimedRangefinderPoint>;

// One scan as handed to the engine: hit points and lidar origin in the tracking frame.
struct TimedPointCloudData {
    uint64_t time{0};
    Vector2d origin;
    TimedPointCloud ranges;
    std::vector<float> intensities;
};

// Every point moved by `transform`, first cast to float and applied in float.
PointCloud TransformPointCloud(PointCloud const& cloud, Rigid2d const& transform);
TimedPointCloud TransformTimedPointCloud(TimedPointCloud const& cloud, Rigid2d const& transform);

// The largest distance of a point from the frame origin; 0 for an empty cloud.
float GetPointCloudMaxRange(PointCloud const& cloud);

// Points by increasing bearing; of several points with exactly the same bearing the first survives.
PointCloud PointCloudSort(PointCloud const& cloud);

}  // namespace slam2d
