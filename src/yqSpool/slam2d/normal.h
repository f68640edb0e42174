#pragma once
// Normals of a point cloud from k-d tree neighbourhoods, and the main direction and direction
// variety built on them. The k-d tree stays inside normal.cpp.

#include <vector>

#include "yqSpool/slam2d/extract_lines.h"

namespace slam2d {

// One normal vector per sample point i = 0, step, 2*step, ... that has at least min_neighbors points
// within `radius`; the sign is whatever the decomposition gives. Empty (with a warning) for no points
// or a step below 1.
std::vector<NormalVector> GetNormals(PointCloud const& cloud, int min_neighbors, double radius, int step);

// The main direction of the neighbourhood normals of the cloud thinned to 1 cm voxels; 0 with a log
// line when there are no points or no normals.
double GetMainNormal(PointCloud const& cloud, int min_neighbors, double radius, int step, double bin_size);

// IsVariety of the neighbourhood normals of the cloud (not thinned).
VarietyResult VarietyScan(PointCloud const& cloud, int min_neighbors, double radius, int step,
                          double bin_size, int min_count, double threshold);

}  // namespace slam2d
