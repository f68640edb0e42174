#pragma once
// The SDK's configuration record, read from the client's JSON text (member list "map_name, map_path,
// cameraParams, laser_2d, dynamic_config"; every member optional, missing ones keep their defaults),
// and the result record that localizers pass along and the entry turns into tracking results.

#include <map>
#include <string>
#include <vector>

#include "JsonMaker/JsonRegister.h"
#include "algo/foundation/utils.h"
#include "algo/localization/camera_params.h"
#include "algo/localization/localization_params.h"
#include "include/yq_localization_sdk.h"

struct CommonConfig {
    std::string map_name;  // empty: no map is loaded
    std::string map_path;  // the map is read from map_path + "/" + map_name
    std::vector<sdk::algo::CameraParams> cameraParams;
    sdk::algo::tagRobotLocalizationParams laser_2d;
    std::map<std::string, std::string> dynamic_config;  // non-empty: a dynamic update

    JSONMAKER_MEMBERS(map_name, map_path, cameraParams, laser_2d, dynamic_config)
};

// A localizer's result: the robot state (pose, speeds, time stamp), the source that produced it, its
// weight, and whether it may be used.
struct LocalizationResult {
    sdk::algo::RobotState state;
    YqDataSourceType source_type{YQ_SOURCE_LASER};
    double weight{0.0};
    bool valid{false};
};
