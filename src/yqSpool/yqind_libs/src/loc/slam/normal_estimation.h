#pragma once
// Unit normals of a point list by principal-component analysis of each point's neighbourhood, turned
// toward the origin of the points' frame (the sensor, for a scan in its frame). Runs the algorithm
// foundation's estimator (algo/foundation/normal_estimation). Stateless; any thread.

#include "nav/base/nav_types.h"

namespace yqind_libs {

// Resizes `normals` to the point count and gives every point its normal, in order. Neighbourhoods are
// the points within SQUARED distance r when r > 0 (0.1 takes about 0.32 m), else the k nearest (the
// point itself included). A point with fewer than 2 neighbours, or with a non-finite coordinate (a
// line per call), gets (0, 0).
// k < 1 and r <= 0: prints "Normal estimation failed. You must set 'k' or 'r' to find neighbor." and
// leaves `normals` unchanged.
void normalEstimation(PointList const& points, PointList& normals, int k, double r);

}  // namespace yqind_libs
