#pragma once
// One lidar scan as it travels between the lidar module and the localization filters: made once by a
// lidar worker, shared by pointer, never modified afterwards.
//
// This is the least the localization filters read (location code, millisecond stamp, points in the
// robot base frame, one intensity per point); the lidar module extends this record with its own
// fields here rather than defining a second one.

#include <cstdint>
#include <vector>

#include "algo/foundation/algo_namespace.h"
#include "algo/foundation/utils.h"

YQ_ALGO_BEGIN

struct LaserItem {
    int32_t location{0};    // location code of the lidar on the robot
    uint64_t timestamp{0};  // ms since the epoch
    std::vector<point<double>> scan;  // robot base frame, metres
    std::vector<double> intensity;    // one per entry of scan, in the lidar's units
};

YQ_ALGO_END
