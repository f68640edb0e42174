// Lidar point filters and the segment intersection test.
#include "nav/scan_points_filter.h"

#include <cmath>

#include "loc/kdtree/kdtree.h"

namespace yqind_libs {

namespace {

constexpr double kOutlierNearRange = 3.0;                   // m; farther points are not filtered
constexpr double kNoiseAngleRes = 0.5 * 0.017453292519943;  // rad, half a degree
// The slack lets an end point lying on the other segment count despite rounding.
constexpr double kJudgeStraddleTolerance = 1e-8;            // products at most this count as a straddle

bool scanPointFinite(point<double> const& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// Positive when v is counter-clockwise of u, negative when clockwise, 0 when they are parallel.
double crossOf(point<double> const& u, point<double> const& v) { return u.x * v.y - u.y * v.x; }

point<double> minusOf(point<double> const& a, point<double> const& b) { return point<double>(a.x - b.x, a.y - b.y); }

}  // namespace

PointList isolatedPointsFilter(PointList const& points, int k, double dist, double angle_res) {
    PointList out;
    if (points.size() <= 1) return out;
    // A search for 0 nearest points would be a ball search over everything: k <= 0 means no neighbour
    // to test.
    if (k <= 0) return points;
    PointSearcher searcher(points);
    out.reserve(points.size());
    for (auto const& p : points) {
        if (!scanPointFinite(p)) continue;
        // For half a degree (0.00873 rad) at 4 m this gives 2 * 0.00873 * 4 = 0.07 m. At the
        // origin it is 0, and the strict test below then drops the point.
        double const threshold = dist > 0.0 ? dist : 2.0 * angle_res * std::hypot(p.x, p.y);
        double const threshold2 = threshold * threshold;
        KDTreeResultVector const neighbours = searcher.KSearchIdx(p, k);
        bool keep = !neighbours.empty();
        for (auto const& n : neighbours) {
            // Written as a negated "less than" so that a NaN distance also rejects the point.
            if (!(static_cast<double>(n.distance) < threshold2)) {
                keep = false;
                break;
            }
        }
        if (keep) out.push_back(p);
    }
    return out;
}

// Neighbours are sought among the near points only, so a far point never supports a near one, and
// a lone near point is dropped.
PointList deleteOutlier(PointList const& points, int k, double dist, double angle_res) {
    PointList out, near;
    for (auto const& p : points) {
        if (std::hypot(p.x, p.y) > kOutlierNearRange)
            out.push_back(p);
        else
            near.push_back(p);
    }
    PointList const kept = isolatedPointsFilter(near, k, dist, angle_res);
    out.insert(out.end(), kept.begin(), kept.end());
    return out;
}

PointList deleteNoisePoint(PointList const& points, RobotShapeRect const& shape, int k, double dist) {
    PointList out;
    out.reserve(points.size());
    // The footprint goes first so that returns from inside it cannot serve as neighbours that keep
    // a stray point.
    for (auto const& p : points) {
        if (!shape.contains(p.x, p.y)) out.push_back(p);
    }
    if (k > 0) return deleteOutlier(out, k, dist, kNoiseAngleRes);
    return out;
}

double min(double a, double b) { return a > b ? b : a; }
double max(double a, double b) { return a < b ? b : a; }

bool judge(point<double> a, point<double> b, point<double> c, point<double> d) {
    // The bounding boxes must overlap. This settles collinear segments, whose cross products are
    // all 0: (0,0)-(1,0) and (2,0)-(3,0) stop here because 2 > 1.
    if (!(min(a.x, b.x) <= max(c.x, d.x) && min(c.y, d.y) <= max(a.y, b.y) && min(c.x, d.x) <= max(a.x, b.x) &&
          min(a.y, b.y) <= max(c.y, d.y)))
        return false;
    point<double> const ab = minusOf(b, a);
    // c and d must lie on opposite sides of line ab, or on it. For a (0,0), b (2,2), c (0,2), d
    // (2,0) the products are -4 and 4, giving -16, which passes; the same test is then made with
    // the segments swapped.
    if (crossOf(minusOf(c, a), ab) * crossOf(minusOf(d, a), ab) > kJudgeStraddleTolerance) return false;
    point<double> const cd = minusOf(d, c);
    return crossOf(minusOf(b, c), cd) * crossOf(minusOf(a, c), cd) <= kJudgeStraddleTolerance;
}

}  // namespace yqind_libs
