#pragma once
// The vision layer of a map painted into a likelihood grid: every cell near a vision line gets a
// Gaussian value (sigma 0.08 m) of its distance from the line's cells.
//
// The 5 x 5 kernel depends on the grid's resolution; one kernel per resolution is computed on first
// use and kept for the process, guarded by a mutex, so calls may come from any thread (one grid per
// call and thread).

#include <vector>

#include "algo/foundation/algo_namespace.h"
#include "algo/foundation/grid_map.h"
#include "algo/foundation/vision_line.h"

YQ_ALGO_BEGIN

// Paints the lines into `map`: for every cell of each line (ray-traced between its end cells) the cells
// up to 4 away are raised to K * 255 (rounded) where K = exp(-(hypot(dc, dr) * resolution)^2 / 0.0128);
// no cell is lowered. False, grid unchanged, when the lines do not all share the first line's colour
// ("Map vision lines have different colors!" on standard output). True otherwise, also for no line.
bool computeVisionLineMap(std::vector<::algo::VisionLine> const& lines, GridMapProb& map);

YQ_ALGO_END
