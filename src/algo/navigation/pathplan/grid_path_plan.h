#pragma once
// The grid planner: a best-first search over the cells of the travel map's feasibility grid,
// 8-connected, Euclidean step costs (1 and √2, in cells) and the Euclidean cell distance to the goal as
// estimate. Poses map to cells by truncation toward zero. A diagonal step between two blocked straight
// neighbours is allowed. The search stops as soon as the goal cell enters the open set.
//
// Results: 2 with the path (start state, cell centres with heading 0, goal state) or 5 with an empty
// path (the goal cell is blocked, outside the grid or not connected to the start, or a pose is not
// finite). The grid is the travel map's live grid; the planner keeps no copy.

#include "algo/navigation/pathplan/abstract_path_plan.h"

YQ_ALGO_BEGIN

// One cell of the grid search; ordered by f alone.
struct GridPathNode {
    int column{0};
    int row{0};
    GridPathNode const* predecessor{nullptr};
    double g{0.0};
    double h{0.0};
    double f{0.0};
};

class GridPathPlan : public AbstractPathPlan {
public:
    GridPathPlan() = default;

    // Ignores the holder; keeps `travel` and its grid pointer. False, no map, for a null travel map.
    bool loadTravelMap(MapHolder* holder, TravelMap* travel) override;

    GridMapFeasible* getGridMap() const { return grid_; }

    // Mode 1: Manhattan cell distance; any other mode: Euclidean.
    double distance(GridPathNode const& a, GridPathNode const& b, int mode) const;
    // True exactly when the node's cell lies in the grid and is not 0.
    bool canReach(GridPathNode const& node, GridMapFeasible const& grid) const;

protected:
    void executeAlgorithm() override;
    void optimizePath() override {}

private:
    TravelMap* travel_{nullptr};
    GridMapFeasible* grid_{nullptr};
};

YQ_ALGO_END
