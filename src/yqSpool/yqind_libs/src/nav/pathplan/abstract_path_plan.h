#pragma once
// AbstractPathPlan: the common base of the navigation library's planners. It holds one planning request
// (start, goal, optional obstacle points, the caller's safety distance), the resulting path and a result
// code, and runs every planning as the same fixed sequence of virtual steps (prepare, modify the map,
// plan, optimise) whose contents each planner supplies.
//
// Result codes (getPlanResult): 0 nothing planned yet, 2 success, 3 goal outside the grid or on a
// blocked cell, 4 start outside the grid or on a blocked cell, 5 no path found. 1 is never set.
//
// Threading: none; one thread at a time per planner, no locks, no threads.

#include <memory>
#include <vector>

#include "nav/base/nav_types.h"

namespace yqind_libs {

class Logger;
class MapReader;
class TravelMap;

class AbstractPathPlan {
public:
    AbstractPathPlan();
    virtual ~AbstractPathPlan();
    AbstractPathPlan(AbstractPathPlan const&) = delete;
    AbstractPathPlan& operator=(AbstractPathPlan const&) = delete;

    // Takes the planner's map from the topology reader and/or the travel map; sets m_map_loaded.
    virtual bool loadTravelMap(MapReader* reader, TravelMap* travel) = 0;
    virtual void setDebugMode(bool /*on*/) {}
    virtual void prepareProcess() {}
    virtual void modifyCurrentMap() {}
    // Plans from m_start_state to m_end_state: fills m_path and sets m_plan_result.
    virtual void executeAlgorithm() = 0;
    virtual void optimizePath() {}

    bool isMapLoad() const { return m_map_loaded; }
    void setObstaclePoints(PointList const& points) { m_obstacle_points = points; }
    void setSafeDist(double dist) { m_safe_dist = dist; }
    RobotPath getPath() const { return m_path; }
    bool planSucceed() const { return m_plan_result == 2; }
    int getPlanResult() const { return m_plan_result; }

    // One planning: without a map the warning "Failed because map is not loaded yet." (tag "PathPlan")
    // and nothing else changes. Otherwise stores start and goal, empties the path, runs the four steps in
    // order and consumes the obstacle points. The result code is reset to 0 before the steps.
    void doPathPlanning(RobotState const& start, RobotState const& goal);

protected:
    std::shared_ptr<Logger> m_logger;
    bool m_map_loaded{false};
    int m_plan_result{0};
    PointList m_obstacle_points;
    RobotState m_start_state;
    RobotState m_end_state;
    RobotPath m_path;
    double m_safe_dist{0.0};
};

}  // namespace yqind_libs
