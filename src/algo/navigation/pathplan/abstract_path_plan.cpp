// The planning sequence shared by the studio's planners.
#include "algo/navigation/pathplan/abstract_path_plan.h"

#include <iostream>

YQ_ALGO_BEGIN

bool AbstractPathPlan::loadFeasibleMap(GridMapFeasible const&) { return false; }

void AbstractPathPlan::doPathPlanning(RobotState const& start, RobotState const& goal) {
    if (!mapLoaded_) {
        std::cout << "Failed because map is not loaded yet." << std::endl;
        return;
    }
    start_ = start;
    goal_ = goal;
    path_.clear();
    // The result is not reset here: every executeAlgorithm sets it.
    prepareProcess();
    modifyCurrentMap();
    executeAlgorithm();
    optimizePath();
    obstaclePoints_.clear();
}

YQ_ALGO_END
