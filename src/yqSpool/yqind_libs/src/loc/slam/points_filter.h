#pragma once
// Point filters of the navigation library: grid downsampling in three flavours, isolated-point
// rejection, every-n-th sampling and a range ring. Each takes a list, returns a new one and keeps no
// state (any thread). They run the algorithm foundation's filters (algo/foundation/points_filter).
//
// Cells are anchored at the lower-left corner of the range in use (the points' bounding range, or the
// given one); `resolution` is the cell edge in metres.
//
// Bad input: points with a non-finite coordinate are dropped before any grid is sized, with one line
// on standard output per call; a resolution that is not positive and finite gives an empty list and a
// line. Grids follow the input, not the box: when a box would need millions of cells (one far stray
// point) the same result is computed over the occupied cells only.

#include <vector>

#include "nav/base/nav_types.h"

namespace yqind_libs {

// The mean of each occupied cell (cell index truncated), cells by row from the lowest y, then by
// column; lists of 0 or 1 point come back as a copy.
PointList uniformDownsample(PointList const& points, double resolution);
// The nearest grid node of each occupied cell (index rounded, halves away from zero), in the order
// the cells were first met; never drops a point's cell.
PointList uniformDownsampleCompact(PointList const& points, double resolution);
// As uniformDownsampleCompact over the points' bounding range (the same nodes in the same order).
PointList uniformDownsampleSimple(PointList const& points, double resolution);
// Nodes of the grid over `range` (rounded index from its lower corner) in order of first appearance;
// points whose node lies outside the grid are dropped.
PointList uniformDownsampleSimple(PointList const& points, Range2D const& range, double resolution);
// As above, each node keeping the trust mark of the first point of its cell.
std::vector<PointTrust> uniformDownsampleSimple(std::vector<PointTrust> const& points, Range2D const& range,
                                                double resolution);
// The points whose nearest other distinct position lies closer than `distance` (strict), in input
// order. An exact duplicate is no neighbour: 0 or 1 point, or points that all coincide, give an empty
// list.
PointList isolatedPointsReject(PointList const& points, double distance);
// Points 0, step, 2 * step, ... in input order. A step below 1 prints a line and returns a copy.
PointList randomDownsample(PointList const& points, int step);
// The points whose distance from the origin lies strictly between minRange and maxRange, in input
// order. Note the order: the maximum comes first.
PointList rangeFilter(PointList const& points, double maxRange, double minRange);

}  // namespace yqind_libs
