#pragma once
// Vision-line grids: the map's camera lines (map frame) drawn into a likelihood field, every cell within
// four cells of a line cell raised to the Gaussian (sigma 0.08 m) of its distance from that cell, so a
// line's own cells hold 1.0 (byte 255). The grid's size, origin and resolution are the caller's; cells
// are only ever raised. The kind of grid the localization's camera-line steps read.
//
// The 5 x 5 kernel is kept once per resolution in a process-wide table under a lock, so calls on any
// thread and grids of any resolution each get their own resolution's kernel.

#include <vector>

#include "loc/grid_map.h"
#include "nav/base/vision_line.h"

namespace yqind_libs {

// Draws the lines (start and end cells by the nearest-cell rule, the cell walk between them) and
// returns true; an empty list changes nothing and returns true. Lines of more than one colour code:
// prints "Map vision lines have different colors!", leaves the grid and returns false. A line with a
// non-finite end is left out with a line. Probability cells get round(K x 255) where below it.
bool computeVisionLineGridMap(std::vector<VisionLine> const& lines, GridMapProb& grid);
// The same over a grid of doubles: cells get K where below it.
bool computeVisionLineGridMap(std::vector<VisionLine> const& lines, GridMap& grid);

}  // namespace yqind_libs
