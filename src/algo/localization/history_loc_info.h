#pragma once
// Records of the SDK's Monte-Carlo instance: where the robot was last localized (so that a restarted
// localization can try that pose again without a relocalization request) and the spread of a pose
// handed to the filter.

#include "algo/foundation/algo_namespace.h"
#include "algo/foundation/utils.h"

YQ_ALGO_FILTER_BEGIN

// The stored localization history: the pose, the odometry pose at the time it was valid, its weight.
struct tagHistoryLocInfo {
    orientedpoint<double, double> loc_pose;
    orientedpoint<double, double> odom_pose;
    double weight{0.0};
};

// The spread of a pose in x, y (metres) and theta (radians); (-1, -1, -1) asks for the filter's exact
// pose setting.
struct RobotPoseNoise {
    double x{0.0};
    double y{0.0};
    double theta{0.0};
};

YQ_ALGO_FILTER_END
