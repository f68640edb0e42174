#pragma once
// Observation models of the particle filter over the double-valued GridMap: how well a scan (robot
// frame) fits the grid when placed at a pose (mean cell value, the mean blended with the better half,
// both optionally times a trust grid), the share of points on strong cells, and how well observed
// straight lines match map lines. Pure functions; any thread.
//
// A point (px, py) lands at (x + cos t px - sin t py, y + sin t px + cos t py) for the pose (x, y, t)
// and in the cell of the truncating rule (truncatedCell of loc/grid_map.h). A point off the grid or on
// a cell of value <= 0 adds nothing but still counts in the divisor. A pose whose own cell is off the
// grid scores 0; an accepted pose never scores below 1e-5. Points with a non-finite coordinate land
// nowhere (they count, like points off the grid).
//
// Trust grids are read with their own origin and resolution and range-tested: a point off the trust
// grid has trust 0.

#include <vector>

#include "loc/grid_map.h"
#include "nav/base/nav_types.h"

namespace yqind_libs {

// Mean cell value; 0 for an empty scan or a pose off the grid.
double computeLikelihood(GridMap const& map, PointList const& scan, OrientedPoint const& pose);
// 0.3 x the larger of the two halves' means (first n / 2 points, the rest) + 0.7 x the mean; 0 for a
// pose off the grid or fewer than two points.
double computeLikelihoodHeuristic(GridMap const& map, PointList const& scan, OrientedPoint const& pose);
// As computeLikelihood with value x trust per point.
double computeLikelihoodW(GridMap const& map, GridMap const& trust, PointList const& scan, OrientedPoint const& pose);
// As computeLikelihoodHeuristic with value x trust per point.
double computeLikelihoodHeuristicW(GridMap const& map, GridMap const& trust, PointList const& scan,
                                   OrientedPoint const& pose);
// Share of points on cells of value >= threshold (at least 1e-5); 0 for an empty scan or a pose off
// the grid.
double computeInlierRatio(GridMap const& map, PointList const& scan, OrientedPoint const& pose, double threshold);

// One value per pose, in pose order: mode 0 the mean, mode 1 the heuristic, any other mode zeros.
std::vector<double> computeLikelihood(GridMap const& map, PointList const& scan,
                                      std::vector<OrientedPoint> const& poses, int mode);
std::vector<double> computeLikelihoodW(GridMap const& map, GridMap const& trust, PointList const& scan,
                                       std::vector<OrientedPoint> const& poses, int mode);
std::vector<double> computeInlierRatio(GridMap const& map, PointList const& scan,
                                       std::vector<OrientedPoint> const& poses, double threshold);

// Match of an observed line b (map frame) to a map line a, in [0, 1]: 0 beyond 10 degrees of direction
// (either sense) or a mean end-point distance of 0.5 m from a's infinite line; otherwise the mean of a
// distance score (1 within 0.06 m) and a direction score (1 within 3 degrees), times the overlap of b's
// projection with a (1 above 90 per cent). An observed line of zero length scores 0.
double lineMatchScore(Line const& map_line, Line const& observed);
// Length-weighted (1 + 0.5 x length) mean over the observed lines (robot frame, placed with the pose)
// of each one's best lineMatchScore against the map lines; 0 when either list is empty.
double computeLikelihoodLine(LineList const& map_lines, LineList const& observed, OrientedPoint const& pose);

}  // namespace yqind_libs
