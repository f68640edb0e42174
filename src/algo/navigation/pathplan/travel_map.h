#pragma once
// The studio's travel map: the free floor its planners search, as one feasibility grid (1 free, 0
// blocked; any non-zero byte counts as free). The studio's window owns it and hands it to every planner;
// a planner keeps the pointer getFeasibleMapPtr() gives, so obstacles blocked here between two plannings
// are seen by the next one.
//
// Threading: none; the window thread owns it and no planning may run while it is changed.

#include <vector>

#include "algo/foundation/grid_map.h"

YQ_ALGO_BEGIN

class TravelMap {
public:
    TravelMap() = default;

    // Replaces the grid by a copy of `grid`. False, grid left empty, when the grid is inconsistent
    // (a size below 1, a resolution that is not a positive finite number, or a cell count that differs
    // from width × height).
    bool loadFeasibleMap(GridMapFeasible const& grid);

    // The travel map's own grid (live: later changes show through it); never null.
    GridMapFeasible* getFeasibleMapPtr() { return &grid_; }
    GridMapFeasible const* getFeasibleMapPtr() const { return &grid_; }

    // Sets the cell holding the world point (truncated toward zero, as the grid planner places poses)
    // to blocked. False for a point outside the grid.
    bool blockPoint(point<double> const& p);
    // Blocks every cell whose centre lies within the axis-parallel box [xmin, xmax] × [ymin, ymax].
    // Returns the number of cells blocked.
    int blockBox(double xmin, double xmax, double ymin, double ymax);

    // The edge cells of the grid within `radius` of `centre`: blocked cells, and the cells of the ring
    // just outside the grid, that touch a free cell (8-neighbourhood), as the world positions of their
    // lower-left corners (origin + index × resolution). Rows by increasing y, then columns by
    // increasing x. Empty for an empty grid or a radius that is not a non-negative number.
    std::vector<point<double>> getFakeObstacles(point<double> const& centre, double radius) const;

private:
    GridMapFeasible grid_;
};

YQ_ALGO_END
