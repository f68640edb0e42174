#pragma once
// The base of the studio's path planners. A planner is given its map once (loadTravelMap) and then
// plans any number of times; each doPathPlanning runs the same four steps (prepareProcess,
// modifyCurrentMap, executeAlgorithm, optimizePath) of which a planner overrides what it needs, and
// leaves a result code and a path for the caller to read.
//
// States: no map (after construction) and ready (after a successful loadTravelMap, for the rest of the
// planner's life). Planning without a map prints one line and changes nothing.
//
// Threading: the studio's window thread only; no locks. Planners report on standard output only.

#include <vector>

#include "algo/foundation/utils.h"

YQ_ALGO_BEGIN

class MapHolder;
class TravelMap;
struct GridMapFeasible;

// Result codes of a planning, the same for every planner.
enum PlanResult : int {
    kPlanNothing = 0,       // nothing planned yet
    kPlanUnderWay = 1,      // the planner prepared its search structure
    kPlanSucceed = 2,       // the path is valid
    kPlanGoalBlocked = 3,   // "Target point cannot reached."
    kPlanStartBlocked = 4,  // "Start point has obstacle."
    kPlanNoPath = 5,        // "Path search failed, no path."
};

class AbstractPathPlan {
public:
    AbstractPathPlan() = default;
    virtual ~AbstractPathPlan() = default;
    AbstractPathPlan(AbstractPathPlan const&) = delete;
    AbstractPathPlan& operator=(AbstractPathPlan const&) = delete;

    // Takes the map for all later plannings; the holder is only read during the call.
    virtual bool loadTravelMap(MapHolder* holder, TravelMap* travel) = 0;
    // The base refuses a bare feasibility grid (false).
    virtual bool loadFeasibleMap(GridMapFeasible const& grid);

    bool isMapLoad() const { return mapLoaded_; }
    // Obstacles (metres, map frame) for the next planning only: emptied when it ends.
    void setObstaclePoints(std::vector<point<double>> const& points) { obstaclePoints_ = points; }
    void setSafeDist(double dist) { safeDist_ = dist; }

    // One planning from `start` to `goal`: without a map prints "Failed because map is not loaded yet."
    // and keeps the previous result and path; otherwise copies the poses, empties the path, runs the
    // four steps and empties the obstacle points.
    void doPathPlanning(RobotState const& start, RobotState const& goal);

    std::vector<RobotState> getPath() const { return path_; }
    bool planSucceed() const { return planResult_ == kPlanSucceed; }
    int getPlanResult() const { return planResult_; }

protected:
    virtual void prepareProcess() {}
    virtual void modifyCurrentMap() {}
    // Runs the search, sets the plan result and fills the path.
    virtual void executeAlgorithm() = 0;
    virtual void optimizePath() {}

    bool mapLoaded_{false};
    int planResult_{kPlanNothing};
    std::vector<point<double>> obstaclePoints_;
    RobotState start_;
    RobotState goal_;
    std::vector<RobotState> path_;
    double safeDist_{0.0};
};

YQ_ALGO_END
