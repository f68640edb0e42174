#pragma once
// Point filters that thin, crop or clean a list of 2-D points before matching. Each returns a new list;
// the input is never changed; no state survives a call (all functions are reentrant).
//
// Cells: the bounding-box filters cut the input's bounding box (or the given range) into square cells
// of `resolution` metres from its lower corner; the voxel filters key cells by GetVoxelCellIndex and
// keep only the occupied ones. Rounded values go to the nearest integer with halves away from zero,
// truncated values toward zero.
//
// Bad input (reported by one line on standard output and an empty result): a resolution, cell size
// or step that is not positive and finite, and a range whose upper bound lies below its lower bound.
// Points with a non-finite coordinate lie in no cell: the grid filters skip them. The dense grids are
// bounded: when the bounding box (one far stray point, say) would need more cells than a fixed limit,
// the same result is computed over the occupied cells only, so memory follows the number of points.

#include <cstdint>
#include <vector>

#include "algo/foundation/algo_namespace.h"
#include "algo/foundation/utils.h"

YQ_ALGO_BEGIN

// column * 2^32 + row in wrapping 64-bit arithmetic, column = round(x / size), row = round(y / size)
// (size widened to double). Used only for equality and hashing.
uint64_t GetVoxelCellIndex(point<double> const& p, float size);

// Mean of each cell of the bounding-box grid (index truncated), by row from the lowest y, then by
// column; lists of 0 or 1 point come back unchanged.
PointList uniformDownsample(PointList const& points, double resolution);
// Grid node of each cell (index rounded from the lower corner), in order of first appearance.
PointList uniformDownsampleCompact(PointList const& points, double resolution);
// Same result as uniformDownsampleCompact.
PointList uniformDownsampleSimple(PointList const& points, double resolution);
// Grid over the range (index rounded from xmin, ymin); points outside the grid are dropped.
PointList uniformDownsampleSimple(PointList const& points, Range2D range, double resolution);
// As above, each node with the trust of the first point that fell into its cell.
std::vector<PointTrust> uniformDownsampleSimple(std::vector<PointTrust> const& points, Range2D range,
                                                double resolution);
// The points at indices 0, step, 2*step, ...
PointList randomDownsample(PointList const& points, int step);
// Points with minRange < hypot(x, y) < maxRange (both strict); the upper bound comes first.
PointList rangeFilter(PointList const& points, double maxRange, double minRange);
// One input point per voxel cell, drawn uniformly (seeded: equal input gives equal output), in input
// order.
PointList VoxelFilterRandomized(PointList const& points, float size);
// The mean of each voxel cell, in the (meaningless) order of the cell table.
PointList VoxelFilterUniform(PointList const& points, float size);
// Points whose nearest other stored point lies closer than `distance` (coincident points count as one
// stored point); lists of 0 or 1 point give an empty list.
PointList isolatedPointsReject(PointList const& points, double distance);

YQ_ALGO_END
