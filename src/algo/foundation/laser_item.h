#pragma once
// One 2-D lidar scan as it travels on the bus ("laser", "complete_laser"): made once by the lidar
// module's driver base inside a shared pointer, shared by every receiver, never modified afterwards.
//
// Points are in the robot frame (the drivers apply the lidar's mounting pose), metres; one intensity
// per point in the order of the points (0 where the lidar gives none); the time stamp is in
// milliseconds since 1970-01-01 UTC; `location` is the `laserLocation` of the lidar's configuration.
//
// JSON form (JsonMaker/JsonMaker.h): {"location":…,"timestamp":…,"scan":[{"x":…,"y":…},…],
// "intensity":[…]}; `extra` is not part of it.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "JsonMaker/JsonRegister.h"
#include "algo/foundation/algo_namespace.h"
#include "algo/foundation/utils.h"

YQ_ALGO_BEGIN

// The points of one 2-D scan (x, y in metres).
using LaserScan = std::vector<point<double>>;

struct LaserItem {
    int32_t location{0};                           // location code of the lidar on the robot
    uint64_t timestamp{0};                         // ms since the epoch
    std::vector<point<double>> scan;               // robot base frame, metres
    std::array<double, 3> extra{{0.0, 0.0, 0.0}};  // left 0 by the lidar module; no fixed meaning
    std::vector<double> intensity;                 // one per entry of scan, in the lidar's units

    JSONMAKER_MEMBERS(location, timestamp, scan, intensity)
};

// A scan shared between its receivers, which never modify it.
using LaserItemPtr = std::shared_ptr<LaserItem>;

YQ_ALGO_END
