#pragma once
// The cells a straight line between two grid cells passes through (an integer line walk): map updates
// cast laser rays with it, the localization tests lines of sight. Cells are point<int> (x = column,
// y = row); the functions know nothing of grids, so cells may lie outside any grid and callers test
// each one. Runs the algorithm foundation's walk (algo/foundation/ray_tracing). Pure; any thread.
//
// A line holds max(|dx|, |dy|) + 1 cells, both ends included, 8-connected; a decision value of 0 takes
// the diagonal step. A line longer than 4,194,304 cells is refused: a line on standard output and an
// empty list.

#include <vector>

#include "nav/base/nav_types.h"

namespace yqind_libs {

// `cells` (cleared first) = the walk from the end with the smaller major coordinate (x when
// |dy| <= |dx|, else y) to the other.
void gridLineCore(point<int> const& start, point<int> const& end, std::vector<point<int>>& cells);
// gridLineCore, reversed when needed so that the list runs from start to end.
void gridLine(point<int> const& start, point<int> const& end, std::vector<point<int>>& cells);
// A new list filled by gridLine.
std::vector<point<int>> rayTrace(point<int> const& start, point<int> const& end);

}  // namespace yqind_libs
