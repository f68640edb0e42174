#pragma once
// TravelMap: the grid the planners and path optimisers use to decide where the robot may drive. It
// starts as a copy of the static feasible map (non-zero = drivable, 0 = blocked) and overlays the
// obstacles the robot currently sees: each obstacle point blocks a disk of cells, whose static values
// are kept in a patch so that the next update restores them before blocking the new obstacles. It also
// turns the border of the drivable area into point obstacles (fake obstacles) for the path optimiser.
//
// States: not ready (after construction and clear), ready (after loadFeasibleMap). At any time the grid
// holds the static map plus the disks of the last update.
//
// Threading: not synchronised. Planners read the live grid through getFeasibleMapPtr while the owner
// updates it: run updates and planning on one thread, or lock around both.

#include <memory>

#include "loc/grid_map.h"
#include "nav/base/nav_types.h"

namespace yqind_libs {

class TravelMap {
public:
    TravelMap();
    ~TravelMap();
    TravelMap(TravelMap const& other);
    TravelMap& operator=(TravelMap const& other);

    // clear, then copy the grid, take its resolution as the cell size (a grid without a positive
    // resolution keeps the previous cell size) and become ready; returns true.
    bool loadFeasibleMap(GridMapFeasible const& map);
    // Drops the grid and the patch; not ready. The obstacle memory, state and patch rectangle stay.
    void clear();
    // A copy of the working grid, current obstacles included.
    GridMapFeasible getFeasibleMap() const { return m_map; }
    // The working grid itself, no copy; valid as long as this object.
    GridMapFeasible* getFeasibleMapPtr() { return &m_map; }
    // True when cell (x column, y row) is outside the grid or 0 and some cell of the 3 x 3 block around
    // it lies inside the grid and is non-zero.
    bool isEdgePoint(int x, int y) const;
    // Map coordinates of every edge point of the grid and of the ring just outside it, by column then
    // row.
    PointList getFakeObstacles() const;
    // Edge points whose cell offset from p's cell, times the cell size, is at most radius.
    PointList getFakeObstacles(point<double> const& p, double radius) const;
    // Blocks the disk (m_inflateRadius) around every point that lies on a drivable cell and records the
    // overwritten values. A patch still held from an earlier call is restored first, so that its cells
    // are not left blocked. Points outside the grid, on blocked cells or not finite are dropped; an
    // empty list changes nothing.
    void addObsPoints(PointList const& points);
    // Per-scan update with points in the robot frame at `state`: restores the static cells, then blocks
    // the points within 4 m; with keepPrevious the remembered obstacles within 4 m outside the scan's
    // bearing span are kept too. Before a map is loaded it prints "Map is not ready for work." (tag
    // "TravelMap") and changes nothing; an empty list changes nothing.
    void updateObsPoints(PointList const& points, RobotState state, bool keepPrevious);
    // Writes back the values recorded in the patch and drops it; nothing without a patch.
    void resetToStaticMap();
    // Whether a patch (obstacles of the last update) is held.
    bool hasPatch() const;

    GridMapFeasible m_map;
    double m_inflateRadius{0.3};
    double m_cellSize{0.05};
    bool m_ready{false};

private:
    struct Patch;
    std::unique_ptr<Patch> m_mat;  // the obstacle patch image (OpenCV), held privately

public:
    Range2D m_rect;  // patch extent in cell indices: x minimum, x maximum, y minimum, y maximum
    RobotState m_state;
    PointList m_obsPoints;  // obstacle memory, map coordinates

private:
    point<double> cellPoint(int x, int y) const;
};

}  // namespace yqind_libs
