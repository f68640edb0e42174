#pragma once
// Free-direction choice by a vector field histogram: obstacle points (robot frame, in the unit of
// `m_cell_size`) are counted into a robot-centred square grid, the grid is translated as the robot
// moves (`m_last_pose` to `m_cur_pose`, headings not applied), the cells are folded into a polar
// histogram of sectors, and the free sector nearest to a target direction is chosen.
//
// Angles are whole degrees throughout: the sector width is 5 degrees, a cell's direction is measured
// in degrees for its sector, the target and the result are degrees (the sector index times the
// width). No free sector, or a cell size not above 0 (which counts nothing and shifts nothing), gives
// -1 times the width. Cell counters stop at 255; sector values stop at the int range.
//
// Cell (i, j) stands for the offset (i - h - 1, j - h - 1) cells from the robot, h = m_grid_size / 2.
// Public parameters, no setters: after changing m_grid_size or m_hist.m_sector_num call
// initDataStructure. Not thread-safe.

#include <cstdint>
#include <vector>

#include "nav/base/nav_types.h"

namespace yqind_libs {

struct PolarHist {
    double m_sector_width{5.0};  // degrees
    int32_t m_sector_num{72};
    double m_free_threshold{0.0};  // a sector below it is free
    double m_magnitude_a{0.0};     // cell magnitude (a - b * distance in cells) * count^2
    double m_magnitude_b{0.0};
    std::vector<int32_t> m_sector_values = std::vector<int32_t>(72, 0);
};

class VFH {
public:
    VFH();
    ~VFH();

    // Zero sectors (m_sector_num of them) and a zero grid of m_grid_size x m_grid_size.
    void initDataStructure();
    // Translates the grid by the robot's motion from m_last_pose to m_cur_pose, in whole cells
    // (truncated toward zero); cells moved in from outside are 0.
    void getActiveGrid();
    // Counts each point into its cell (indices truncated toward zero); points outside are ignored.
    // Counts build up over calls.
    void updateHistogramGrid(PointList const& points);
    // Rebuilds the sector values from the grid.
    void updatePolarHistogram();
    // The free sector nearest to `target` (degrees) times the width; of equally near ones the lowest
    // index; -1 times the width when none is free.
    int calculateDirection(PolarHist const& hist, int target) const;
    // getActiveGrid, updateHistogramGrid, updatePolarHistogram, calculateDirection(m_hist, target
    // truncated). A cell size not above 0 prints one line and answers -1 times the width.
    double process(PointList const& points, double target);

    RobotPose m_last_pose;  // where the grid was last aligned; set by the caller
    RobotPose m_cur_pose;   // the current pose; set by the caller
    PolarHist m_hist;
    int32_t m_grid_size{120};
    int32_t m_cell_size{0};  // in the unit of the points; the caller sets it
    std::vector<std::vector<uint8_t>> m_grid;
};

}  // namespace yqind_libs
