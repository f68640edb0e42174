#pragma once
// Range data (hits and free-space ray ends around an origin), odometry samples and timestamped
// transforms with their interpolation.

#include <cstdint>

#include "yqSpool/slam2d/point_cloud.h"

namespace slam2d {

struct RangeData {
    Vector2d origin;
    PointCloud returns;  // points where a ray hit something
    PointCloud misses;   // ends of rays that hit nothing within range; free space only
};

// `origin` moved in double precision, returns and misses with TransformPointCloud.
RangeData TransformRangeData(RangeData const& range_data, Rigid2d const& transform);

struct OdometryData {
    uint64_t time{0};
    Rigid2d pose;
    double velocity[3]{0.0, 0.0, 0.0};  // along x, along y, turn rate
};

struct TimestampedTransform {
    uint64_t time{0};
    Rigid2d transform;
};

// The transform at `time` between start and end; the angle takes the short way across +-pi and is not
// normalised. A time outside [start.time, end.time] is logged at the fatal level and computed by the
// same formula.
TimestampedTransform Interpolate(TimestampedTransform const& start, TimestampedTransform const& end,
                                 uint64_t time);

}  // namespace slam2d
