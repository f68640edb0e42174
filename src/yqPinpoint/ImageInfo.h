#pragma once
// QR_POSE::ImageInfo: what "map_path_info" carries from the mapping module to the tag pose module once a
// mapping run has written its map: which map the run built or extended and where its recording lies.
// A plain record; the caller owns it and passes it by constant reference for the duration of the call.

#include <string>

#include "algo/foundation/utils.h"

namespace QR_POSE {

struct ImageInfo {
    std::string map_name;          // the map the run built or extended
    std::string image_path;        // the recording folder followed by "/images"
    std::string pose_log_path;     // the recording folder followed by "/pose.log"
    algo::RobotState robot_state;  // all zero after a new map; the localized start state of an incremental run
    double main_normal{0.0};       // radians; the merge angle of an incremental run, no meaning otherwise
};

}  // namespace QR_POSE
