// Transforms, range and bearing order of point clouds.
#include "yqSpool/slam2d/point_cloud.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace slam2d {

// Points keep their order and count, so an index into `cloud` fits the result too. A quarter turn
// with translation (1, 0) takes (2, 0) to (1, 2).
PointCloud TransformPointCloud(PointCloud const& cloud, Rigid2d const& transform) {
    Rigid2f const t = transform.cast<float>();
    // t * p, with the cosine and sine taken once for the cloud.
    float const c = std::cos(t.angle);
    float const s = std::sin(t.angle);
    PointCloud out;
    out.reserve(cloud.size());
    for (auto const& p : cloud) {
        out.push_back(RangefinderPoint{Vector2f((c * p.position.x - s * p.position.y) + t.translation.x,
                                                (s * p.position.x + c * p.position.y) + t.translation.y)});
    }
    return out;
}

TimedPointCloud TransformTimedPointCloud(TimedPointCloud const& cloud, Rigid2d const& transform) {
    Rigid2f const t = transform.cast<float>();
    TimedPointCloud out;
    out.reserve(cloud.size());
    for (auto const& p : cloud) {
        out.push_back(TimedRangefinderPoint{t * p.position, p.time});
    }
    return out;
}

// A NaN distance is passed over: std::max returns its first argument unless that is less than the
// second, and a comparison with NaN is false.
float GetPointCloudMaxRange(PointCloud const& cloud) {
    float max_range = 0.f;
    for (auto const& p : cloud) {
        max_range = std::max(max_range, p.position.norm());
    }
    return max_range;
}

PointCloud PointCloudSort(PointCloud const& cloud) {
    std::vector<std::pair<double, size_t>> keyed;
    keyed.reserve(cloud.size());
    for (size_t i = 0; i < cloud.size(); ++i) {
        // The bearing is computed in float and widened afterwards, so the equality test below is
        // float equality. The order runs from -pi to pi.
        keyed.emplace_back(static_cast<double>(std::atan2(cloud[i].position.y, cloud[i].position.x)), i);
    }
    // Stable, so the first point of equal bearings stays first and survives the de-duplication.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](auto const& a, auto const& b) { return a.first < b.first; });
    PointCloud out;
    out.reserve(cloud.size());
    for (size_t i = 0; i < keyed.size(); ++i) {
        // Bearings 0.5, 0.1, 0.5 sort to the indices 1, 0, 2; index 2 repeats the bearing before
        // it and is left out, which leaves points 1 and 0.
        if (i > 0 && keyed[i].first == keyed[i - 1].first) {
            continue;
        }
        out.push_back(cloud[keyed[i].second]);
    }
    return out;
}

}  // namespace slam2d
