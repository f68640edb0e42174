#pragma once
// Grids from point maps: a 0/1 occupancy grid, a nearest-point distance grid and probability grids in
// which a cell holds the Gaussian exp(-d^2 / (2 sigma^2)) of its distance d to the nearest point. The
// compact variants give one coded byte per cell (GridMapCompact, p stored as round(p * 252)); the
// others the double-valued GridMap. Geometry: origin (x min, y min), round(extent / resolution) + 1
// cells per side, cell (row i, column j) centred at (origin x + j r, origin y + i r).
//
// Every builder checks the cell count before allocating (the grids' one size rule, loc/grid_map.h): a
// stray point far away gives the size message and an empty grid. A nearest-point grid over an empty
// point list prints one line and returns the range's grid without distances (0, or 0 probability).
// Pure functions; any thread.

#include <vector>

#include "loc/grid_map.h"
#include "nav/base/nav_types.h"

namespace yqind_libs {

// Splats every point's Gaussian into its 11 x 11 cell window, keeping per cell the largest value.
GridMapCompact computeProbMapSimple(PointList const& points, Range2D const& range, double resolution, double sigma);
GridMapCompact computeProbMapSimple(PointList const& points, double resolution, double sigma);
// Per cell the Gaussian of the nearest point's distance when it is below 0.3 m, else 0.
GridMapCompact computeProbMapCompact(PointList const& points, double resolution, double sigma);
// 1 on the points' cells, 0 elsewhere, over the points' boundary (one cell of 0 for an empty list).
GridMap computeBwMap(PointList const& points, double resolution);
// Nearest-point distance of every cell centre.
GridMap computeDistMap(PointList const& points, Range2D const& range, double resolution);
GridMap computeDistMap(PointList const& points, double resolution);
// The tile variant: cells within 8 sigma of the tile's edge (a band of 8 sigma / resolution cells) take
// the distance to the nearest of all points, the inner cells the distance to the nearest tile point, or
// 100000 without tile points (then "computeDistMap SMALL KD TREE IS EMPTY " is printed).
GridMap computeDistMap(PointList const& points, PointList const& tilePoints, Range2D range, double resolution,
                       double sigma);
// Gaussian of every cell's distance, same geometry.
GridMap distMap2probMap(GridMap const& distMap, double sigma);
GridMap computeProbMap(PointList const& points, double resolution, double sigma);
GridMap computeProbMap(PointList const& points, Range2D const& range, double resolution, double sigma);
// One probability grid per tile range (tile k uses tilePoints[k]); ranges beyond the tile point lists
// are left out with a line.
std::vector<GridMap> computeProMapList(PointList const& points, std::vector<PointList> const& tilePoints,
                                       std::vector<Range2D> const& ranges, double resolution, double sigma);

}  // namespace yqind_libs
