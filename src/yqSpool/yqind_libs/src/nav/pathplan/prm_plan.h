#pragma once
// PRM: a probabilistic roadmap for one start-goal pair on the travel map's feasibility grid. It draws
// random feasible cells in a square around the start (the process-wide rand(), never seeded here),
// links points that are close and joined by a free straight segment, searches the graph with the
// topology planner's state-table search and smooths the result. PRMPlan adapts it to the planner base:
// start and goal must lie on feasible cells (codes 4 and 3), then the roadmap runs (2 or 5).
//
// Link radius: a squared distance below the larger of m_radius and 10 x window area / (pi x node
// count), about ten links per node, so that the roadmap connects (m_radius alone, 0.3, leaves under two
// links per node at 100 nodes per metre). Nothing of a roadmap survives from one planning to the next.
//
// Grid cells: column round((x - origin x) / resolution), halves away from zero; a cell's position is
// its corner. A cell is feasible when its value is at least m_free_threshold.
//
// Debug mode (m_debug_mode): every roadmap build is drawn on the planner's own viewer canvas (kept until
// the next build, debugCanvas()) and shown in the window "333"; run it only on a thread that may open
// windows.
//
// Threading: none; one thread at a time per planner. The sampler shares rand() with the process.

#include <memory>
#include <vector>

#include "loc/grid_map.h"
#include "nav/pathplan/topology_plan.h"

namespace yqind_libs {

class CvViewerCompact;

struct PRMNode {
    double x{0.0};
    double y{0.0};
    std::vector<int> neighbors;  // linked nodes, in the order the links were made
    int id{0};                   // equals the node's position in the node list
};

class PRM {
public:
    PRM();
    ~PRM();
    PRM(PRM const&) = delete;
    PRM& operator=(PRM const&) = delete;

    // buildMap, then searchPath; on true the path is in m_path.
    bool run(RobotState const& start, RobotState const& goal);
    // Node count: integer part of 100 + (m_max_sample_num - 100)(d - 1) / 19, within [0, cap]. Node 0
    // is the start, the last (when there are two or more) the goal, the rest samples.
    void buildMap(RobotState const& start, RobotState const& goal);
    void buildTopoMap();
    // Graph search between the start and goal nodes; on success m_path = start, the inner nodes
    // (heading to the next one, speeds 0), goal, smoothed. On failure m_path is unchanged.
    bool searchPath(RobotState const& start, RobotState const& goal);
    // One random feasible cell corner of the square of side 2(d + 3) m centred on the start, clipped
    // to the grid. After 100,000 fruitless draws (a window without feasible cells) the start itself.
    point<double> generatePoint(RobotState const& start, RobotState const& goal);
    // The k-th cell (from 1, row by row) of a window `width` cells wide from `base`: prints " x <column
    // offset> y <row offset>"; false when the cell lies outside the grid or is not feasible (also
    // without a grid), else its corner in `out`. The third argument is not read. No caller here.
    bool generatePoint(point<int> const& base, int width, int unused, int k, point<double>& out);
    // The box around start and goal widened by 3 m on every side, clipped to the grid: its size in cells
    // (columns, rows, printed with the resolution) and its first cell. No caller here.
    point<int> getRange(RobotState const& start, RobotState const& goal, int& columns, int& rows);
    // The same clipped box cut into 0.5 m squares, columns of squares from the left, each from the
    // bottom; the last squares may reach beyond the box. No caller here.
    std::vector<Range2D> getRange(RobotState const& start, RobotState const& goal);
    // First node at exactly p's position; -1 if none.
    int getNodeIndex(point<double> const& p) const;

    std::vector<PRMNode> m_nodes;
    RobotPath m_path;
    int m_max_sample_num{2000};
    TravelMap* m_travel_map_ptr{nullptr};
    GridMapFeasible* m_feasible_map_ptr{nullptr};
    int m_dim{2};
    std::vector<double> m_point_data;  // x, y of every node; the index reads it in place
    std::vector<PathPlanTopology::TopoNode> m_topo_nodes;
    PathPlanTopology m_topology;
    double m_radius{0.3};  // smallest squared link distance threshold
    int m_free_threshold{1};
    bool m_debug_mode{false};  // draw and show the roadmap after every build

    // The canvas of the last roadmap drawn in debug mode: the feasibility grid, every node but the start
    // as a red point with green lines to its neighbours, flipped top to bottom. Null before the first.
    CvViewerCompact* debugCanvas() const { return m_debug_canvas.get(); }

    // The squared link threshold the last buildMap used.
    double linkThreshold() const { return m_link_threshold; }

private:
    struct Index;
    void drawRoadmap();

    std::unique_ptr<Index> m_index;
    double m_link_threshold{0.3};
    std::unique_ptr<CvViewerCompact> m_debug_canvas;
};

class PRMPlan : public AbstractPathPlan {
public:
    PRMPlan();
    ~PRMPlan() override;

    // Ignores the reader; takes the travel map and its feasibility grid. False (no map) for a null
    // travel map.
    bool loadTravelMap(MapReader* reader, TravelMap* travel) override;
    void setDebugMode(bool on) override { m_prm.m_debug_mode = on; }
    // Code 4 (start) before 3 (goal) for a cell outside the grid or blocked, with path [start, goal];
    // then the roadmap: 2 and its path, or 5 and [start, goal].
    void executeAlgorithm() override;

    PRM m_prm;
};

}  // namespace yqind_libs
