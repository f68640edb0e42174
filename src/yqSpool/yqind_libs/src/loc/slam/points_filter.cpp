/*
 * Adapts the foundation's point filters to this library's lists: each call converts the input,
 * runs the filter of the same name and returns a new list, leaving the input untouched. The
 * uniform downsamplers and isolatedPointsReject first drop points with a non-finite coordinate and
 * print a warning. randomDownsample and rangeFilter pass the list on whole.
 */
#include "loc/slam/points_filter.h"

#include <iostream>

#include "algo/foundation/points_filter.h"
#include "loc/slam/core_bridge.h"

namespace yqind_libs {

using core_bridge::fromCore;
using core_bridge::toCore;
using core_bridge::toCoreFinite;

PointList uniformDownsample(PointList const& points, double resolution) {
    return fromCore(::algo::uniformDownsample(toCoreFinite(points, "uniformDownsample"), resolution));
}

PointList uniformDownsampleCompact(PointList const& points, double resolution) {
    return fromCore(::algo::uniformDownsampleCompact(toCoreFinite(points, "uniformDownsampleCompact"), resolution));
}

PointList uniformDownsampleSimple(PointList const& points, double resolution) {
    return fromCore(::algo::uniformDownsampleSimple(toCoreFinite(points, "uniformDownsampleSimple"), resolution));
}

// The range is converted as well as the points. A warning from this overload reads the same as one
// from the overload without a range.
PointList uniformDownsampleSimple(PointList const& points, Range2D const& range, double resolution) {
    return fromCore(
        ::algo::uniformDownsampleSimple(toCoreFinite(points, "uniformDownsampleSimple"), toCore(range), resolution));
}

// The filtering is written out here because toCoreFinite takes a PointList, which would lose the
// trust values. Only x and y are tested, so a point with a non-finite trust is still passed on.
std::vector<PointTrust> uniformDownsampleSimple(std::vector<PointTrust> const& points, Range2D const& range,
                                                double resolution) {
    std::vector<::algo::PointTrust> in;
    in.reserve(points.size());
    for (auto const& p : points)
        if (core_bridge::finitePoint(p.x, p.y)) in.emplace_back(p.x, p.y, p.trust);
    // The size difference is the number dropped: 100 points in and 97 kept reports 3.
    if (in.size() != points.size())
        std::cout << "WARN: uniformDownsampleSimple, " << points.size() - in.size() << " non-finite points dropped."
                  << std::endl;
    std::vector<::algo::PointTrust> const kept = ::algo::uniformDownsampleSimple(in, toCore(range), resolution);
    std::vector<PointTrust> out;
    out.reserve(kept.size());
    for (auto const& p : kept) out.emplace_back(p.x, p.y, p.trust);
    return out;
}

PointList isolatedPointsReject(PointList const& points, double distance) {
    return fromCore(::algo::isolatedPointsReject(toCoreFinite(points, "isolatedPointsReject"), distance));
}

PointList randomDownsample(PointList const& points, int step) {
    // The foundation refuses such a step with an empty list; here it means "keep every point", so a
    // caller's zero never loses the scan nor loops.
    if (step < 1) {
        std::cout << "WARN: randomDownsample, step " << step << " is below 1, the points are kept as they are."
                  << std::endl;
        // This is a copy of the whole input, non-finite points included.
        return points;
    }
    // toCore does not test coordinates, so non-finite points still take up positions in the list
    // being sampled.
    return fromCore(::algo::randomDownsample(toCore(points), step));
}

// The maximum comes before the minimum; both are doubles, so swapped arguments would still
// compile.
PointList rangeFilter(PointList const& points, double maxRange, double minRange) {
    return fromCore(::algo::rangeFilter(toCore(points), maxRange, minRange));
}

}  // namespace yqind_libs
