#include "loc/slam/normal_estimation.h"

#include <iostream>

#include "algo/foundation/normal_estimation.h"
#include "loc/slam/core_bridge.h"

namespace yqind_libs {

void normalEstimation(PointList const& points, PointList& normals, int k, double r) {
    // The library's own message; the foundation would print its own wording.
    if (k < 1 && r <= 0) {
        std::cout << "Normal estimation failed. You must set 'k' or 'r' to find neighbor." << std::endl;
        return;
    }
    ::algo::PointList coreNormals;
    ::algo::PointList const finite = core_bridge::toCoreFinite(points, "normalEstimation");
    ::algo::normalEstimation(finite, coreNormals, k, r);
    normals.assign(points.size(), point<double>(0.0, 0.0));
    // Scatter back over the input's positions; non-finite points keep the zero normal.
    size_t j = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        if (!core_bridge::finitePoint(points[i].x, points[i].y)) continue;
        normals[i] = point<double>(coreNormals[j].x, coreNormals[j].y);
        ++j;
    }
}

}  // namespace yqind_libs
