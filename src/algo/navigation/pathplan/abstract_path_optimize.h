#pragma once
// The interface of the studio's path optimisers: the owner fills the obstacle points and the reference
// pose (the robot's), then calls optimize, which changes the path in place in the frame of that pose.
// Threading: the studio's window thread only.

#include <vector>

#include "algo/foundation/utils.h"

YQ_ALGO_BEGIN

class AbstractPathOptimize {
public:
    AbstractPathOptimize() = default;
    virtual ~AbstractPathOptimize() = default;
    AbstractPathOptimize(AbstractPathOptimize const&) = delete;
    AbstractPathOptimize& operator=(AbstractPathOptimize const&) = delete;

    virtual void optimize(std::vector<RobotState>& path) = 0;

    // Obstacles for the next optimisation, in the reference frame; consumed by it.
    std::vector<point<double>> obstaclePoints;
    double constrainedDist{0.3};
    double unrestrainedDist{0.5};
    // The robot's pose in the map frame.
    double refX{0.0};
    double refY{0.0};
    double refTheta{0.0};
};

YQ_ALGO_END
