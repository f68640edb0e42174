#include "nav/pathplan/abstract_path_plan.h"

#include "basic/logger.h"

namespace yqind_libs {

AbstractPathPlan::AbstractPathPlan() : m_logger(std::make_shared<Logger>("NAV")) {}

AbstractPathPlan::~AbstractPathPlan() = default;

void AbstractPathPlan::doPathPlanning(RobotState const& start, RobotState const& goal) {
    if (!isMapLoad()) {
        coutWarn("PathPlan", "Failed because map is not loaded yet.");
        return;
    }
    m_start_state = start;
    m_end_state = goal;
    m_path.clear();
    // A planning that reaches the steps starts from "nothing planned", so that a step that plans
    // nothing cannot leave the previous planning's success in place.
    m_plan_result = 0;
    prepareProcess();
    modifyCurrentMap();
    executeAlgorithm();
    optimizePath();
    m_obstacle_points.clear();
}

}  // namespace yqind_libs
