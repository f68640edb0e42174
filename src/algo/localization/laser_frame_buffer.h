#pragma once
// LaserFrameBuffer: one laser frame of the localization module as its algorithm adapter fills it and
// hands it to the module's Monte-Carlo localization: the scan of the main lidar, the second lidar's scan
// (two-lidar mode), the scan used for reflector plates, the odometry state of the frame, and the pose
// and weight the localization gives the frame. A plain value: copies are deep.

#include "algo/foundation/laser_item.h"
#include "algo/foundation/utils.h"

namespace algo {

struct LaserFrameBuffer {
    LaserItem prime_laser_scan;
    LaserItem auxiliary_laser_scan;
    LaserItem reflector_laser_scan;
    RobotState odom_state;
    orientedpoint<double, double> pose;
    double weight{0.0};
};

}  // namespace algo
