#pragma once
// One raw lidar scan as ranges, as the lidar module publishes it through "origin_laser": the driver
// fills the angles, ranges and intensities, the driver base the location, yaw and time stamp.
// Angles in degrees, ranges in metres, time stamp in milliseconds since 1970-01-01 UTC.

#include <cstdint>
#include <vector>

#include "algo/foundation/algo_namespace.h"

YQ_ALGO_BEGIN

struct LaserData {
    int32_t location{0};           // laserLocation of the lidar
    double angle_max{0.0};         // degrees
    double angle_min{0.0};         // degrees
    double angle_increment{0.0};   // degrees
    double yaw{0.0};               // mounting yaw of the lidar, degrees
    std::vector<double> ranges;    // one per beam, metres
    std::vector<double> intensities;
    uint64_t timestamp{0};         // ms since the epoch
};

YQ_ALGO_END
