#pragma once
// RobotPoseWithCov: a candidate pose of a relocation request, x and y in metres and theta in radians,
// followed by three numbers that say how sure the sender is (spreads of x, y and theta). Six doubles in
// this order; relocation tasks carry lists of them (stRelocateExtends) and the localization filters
// take them (RelocPose). A plain value.

#include "algo/foundation/algo_namespace.h"

YQ_ALGO_BEGIN

struct RobotPoseWithCov {
    double x{0.0};
    double y{0.0};
    double theta{0.0};
    double cov[3]{0.0, 0.0, 0.0};
};

// The pose (x, y, theta) with one spread for x, y and theta alike (-1: the localizer's own spread).
inline RobotPoseWithCov poseWithCov(double x, double y, double theta, double spread) {
    RobotPoseWithCov p;
    p.x = x;
    p.y = y;
    p.theta = theta;
    p.cov[0] = p.cov[1] = p.cov[2] = spread;
    return p;
}

YQ_ALGO_END
