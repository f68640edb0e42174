#pragma once
// Unit normals of a 2-D point list (a scan in the sensor's or robot's frame), each fitted to the
// point's neighbourhood and turned to face the origin of the points' frame.

#include <vector>

#include "algo/foundation/algo_namespace.h"
#include "algo/foundation/utils.h"

YQ_ALGO_BEGIN

// Fills `normals` with one (nx, ny) per point, in the order of `points`; (0, 0) marks a point with
// fewer than 2 neighbours. The neighbourhood is the points within squared distance r (r > 0; r is NOT
// squared: 0.1 takes the points within about 0.316), else the k nearest (point itself included).
// Neither set (k < 1 and r <= 0): a message on standard output and `normals` untouched.
// Stateless; may run on several threads at once.
void normalEstimation(std::vector<point<double>> const& points, std::vector<point<double>>& normals, int k, double r);

YQ_ALGO_END
