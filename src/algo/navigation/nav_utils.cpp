// Navigation point-list utilities: filters, reachability tests, projection, fleet distance and odometry
// interpolation.
#include "algo/navigation/nav_utils.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <utility>

#include "algo/foundation/angle_units.h"
#include "algo/foundation/kdtree.h"
#include "algo/foundation/points_filter.h"

// Filters lidar scans, answers quick geometric questions about a target or a segment, and carries
// a robot pose through time with odometry. Where a test depends on beam range, points are moved
// into the lidar's frame, judged there and moved back. The longest scan path runs tail removal
// first, while neighbouring list entries are still neighbouring beams, and then the noise filter,
// which regroups points by range band. The reachability tests place points by the robot pose and
// count occupied cells or sectors. The time functions interpolate odometry at two moments and
// apply the motion between them to a given state. Nothing is kept between calls.
YQ_ALGO_BEGIN

namespace {

using NavPose = orientedpoint<double, double>;

// Rotates by the pose's heading, then translates. Pose (1, 0, 90 degrees) sends (2, 0) to (1, 2).
point<double> navToOuter(NavPose const& p, point<double> const& q) {
    double const c = std::cos(p.theta);
    double const s = std::sin(p.theta);
    return point<double>(p.x + c * q.x - s * q.y, p.y + s * q.x + c * q.y);
}

// Exact inverse of navToOuter: translation is undone first, then the rotation by its transpose, so
// a round trip returns the point up to rounding.
point<double> navToLocal(NavPose const& p, point<double> const& q) {
    double const c = std::cos(p.theta);
    double const s = std::sin(p.theta);
    double const dx = q.x - p.x;
    double const dy = q.y - p.y;
    return point<double>(dx * c + dy * s, -dx * s + dy * c);
}

double navRange(point<double> const& q) { return std::hypot(q.x, q.y); }

// Each side picks its extent independently, so a shape may mix inner and plain extents.
bool navInsideFootprint(point<double> const& q, RobotShapeRect const& shape) {
    double const front = shape.inner_front > 0.0 ? shape.inner_front : shape.front;
    double const back = shape.inner_back > 0.0 ? shape.inner_back : shape.back;
    double const left = shape.inner_left > 0.0 ? shape.inner_left : shape.left;
    double const right = shape.inner_right > 0.0 ? shape.inner_right : shape.right;
    return -back < q.x && q.x < front && -right < q.y && q.y < left;
}

// Threshold in coordinate units. A range below it marks an empty beam in the scan filters, and a
// coordinate difference below it makes a segment count as flat.
constexpr double kNavEps = 1e-8;

}  // namespace

PointList rangeFilter(PointList const& points, orientedpoint<double, double> const& pose, double maxRange,
                      double minRange) {
    // The three-argument overload called below receives no pose, so the points are first expressed
    // relative to this one. Survivors are mapped back and can differ from the input by rounding.
    PointList local;
    local.reserve(points.size());
    for (auto const& q : points) local.push_back(navToLocal(pose, q));
    PointList kept = rangeFilter(local, maxRange, minRange);
    for (auto& q : kept) q = navToOuter(pose, q);
    return kept;
}

PointList deleteShapePoint(PointList const& points, RobotShapeRect const& shape) {
    PointList kept;
    kept.reserve(points.size());
    for (auto const& q : points) {
        if (!navInsideFootprint(q, shape)) kept.push_back(q);
    }
    return kept;
}

PointList isolatedPointsFilter(PointList const& points, double angleStep, double factor, int count) {
    PointList kept;
    if (points.size() < 2) return kept;
    kept.reserve(points.size());
    // A count of 0 or less asks for no neighbour at all (the tree would answer "every point").
    if (count < 1) return points;
    Point2DSearcher<point<double>> searcher;
    searcher.buildTree(points);
    KDTreeResultVector found;
    for (auto const& p : points) {
        // Beam spacing grows with range, so the allowed gap does too: step 0.01 rad, range 4 m and
        // factor 5 give 0.2 m. A point at the origin gets limit 0, which no distance undercuts, so
        // it is dropped.
        double const limit = angleStep * navRange(p) * factor;
        found.clear();
        searcher.nearest(p, count, found);
        bool near = true;
        for (auto const& r : found) {
            // The tree reports squared distances, hence the root. The negated comparison also
            // rejects the point when either side is NaN.
            if (!(std::sqrt(static_cast<double>(r.squared_distance)) < limit)) {
                near = false;
                break;
            }
        }
        if (near) kept.push_back(p);
    }
    return kept;
}

// The flags carry state from one call to the next, so n must rise through the scan: a -1 or -2
// left on point n - 1 is a pending mark that this step may turn into a tail point.
void TailFilterFun(PointList const& points, std::vector<int>& flags, int n, double ratio) {
    double const a = navRange(points.at(n - 1));
    double const b = navRange(points.at(n - 2));
    double const c = navRange(points.at(n));
    // An empty beam ends the run: a point that already had a jump before it now has a break on
    // both sides and becomes a tail point.
    if (c < kNavEps) {
        if (flags.at(n - 1) == -1 && a >= kNavEps) flags.at(n - 1) = 1;
        flags.at(n) = -1;
        return;
    }
    // Beam n - 1 is empty, so point n is compared with n - 2 instead. Without a clear winner n
    // gets -2, which a jump at the next step can still promote to 1.
    if (a < kNavEps) {
        // Across a one-point gap the farther neighbour is the tail when the ranges differ by more than
        // the ratio.
        if (b < kNavEps) {
            flags.at(n) = -2;
        } else if (b > c) {
            if (b > ratio * c) {
                flags.at(n - 2) = 1;
                return;
            }
            flags.at(n) = -2;
        } else {
            if (c > ratio * b) {
                flags.at(n) = 1;
                return;
            }
            flags.at(n) = -2;
        }
        return;
    }
    // No jump while the nearer range times the ratio reaches the farther one. With ratio 3, ranges
    // 3 and 7 pass (9 >= 7), while 2 and 7 are a jump (6 < 7).
    if (std::min(a, c) * ratio >= std::max(a, c)) return;
    if (flags.at(n - 1) == -1) flags.at(n - 1) = 1;
    // After a gap, the point before the jump is promoted only if beam n + 1 returned something.
    // That is the only read of n + 1, and the caller's loop bound must allow for it.
    if (flags.at(n - 1) == -2 && navRange(points.at(n + 1)) >= kNavEps) flags.at(n - 1) = 1;
    flags.at(n) = -1;
}

PointList DeleteTailPoint(PointList const& points, orientedpoint<double, double> const& lidarPose,
                          double const& angleStep, double const& incidence) {
    // Law of sines for two neighbouring beams meeting one straight surface: the result is the
    // ratio of their ranges. Angles are in radians; 170 degrees with a 1 degree step gives 0.1736
    // / 0.1564 = 1.11.
    double const ratio = std::sin(incidence) / std::sin(M_PI - incidence - angleStep);
    int const count = static_cast<int>(points.size());
    PointList work;
    work.reserve(points.size());
    std::vector<double> ranges;
    ranges.reserve(points.size());
    for (auto const& q : points) {
        // Empty beams stay at exactly (0, 0). Transforming them would give them the lidar's offset
        // as a range, and they would pass for real returns.
        work.push_back(navRange(q) < kNavEps ? point<double>(0.0, 0.0) : navToLocal(lidarPose, q));
        ranges.push_back(navRange(work.back()));
    }
    std::vector<int> flags(points.size(), 0);
    // The bounds keep n - 2 and n + 1 inside the list, so a scan of fewer than four points is not
    // judged at all. Points nearer than 0.01 m are skipped as n but still serve as neighbours.
    for (int n = 2; n < count - 1; ++n) {
        if (ranges[n] >= 0.01) TailFilterFun(work, flags, n, ratio);
    }
    // A run of at most four comparisons (ended by a jump or by the list's end) beside a tail point goes
    // with it; a longer run is a surface of its own.
    for (int i = 0; i < count; ++i) {
        if (flags[i] != 1) continue;
        int c = 0;
        // Counts comparisons until ranges differ by more than 0.2 m. For a tail at 10 with a jump
        // between 8 and 7, the comparisons 9-8 and 8-7 give c = 2, so points 9 and 8 are marked.
        // Counts of 5 or 6 mean the run is too long to remove.
        for (int m = i - 1; m > 0 && m >= i - 6; --m) {
            ++c;
            if (std::fabs(ranges[m] - ranges[m - 1]) > 0.2) break;
        }
        if (c >= 1 && c <= 4) {
            for (int j = i - 1; j >= i - c; --j) flags[j] = 2;
        }
        c = 0;
        for (int m = i + 1; m <= i + 6 && m < count - 1; ++m) {
            ++c;
            if (std::fabs(ranges[m] - ranges[m + 1]) > 0.2) break;
        }
        if (c >= 1 && c <= 4) {
            // Overwriting a later 1 with 2 still removes that point, but it no longer starts a run
            // of its own when i reaches it.
            for (int j = i + 1; j <= i + c; ++j) flags[j] = 2;
        }
    }
    PointList kept;
    kept.reserve(points.size());
    for (int i = 0; i < count; ++i) {
        // Flags 0, -1 and -2 survive: a single jump or gap alone does not condemn a point.
        if (flags[i] < 1 && ranges[i] >= kNavEps) kept.push_back(navToOuter(lidarPose, work[i]));
    }
    return kept;
}

PointList deleteNoisePoint(PointList const& points, RobotShapeRect const& shape,
                           orientedpoint<double, double> const& lidarPose, double angleStep, double nearFactor,
                           int nearCount, double nearRange) {
    PointList far;
    PointList middle;
    PointList near;
    far.reserve(points.size());
    for (auto const& q : points) {
        if (navInsideFootprint(q, shape)) continue;
        double const r = navRange(q);
        // Bands use the range from the robot origin, taken before the change of frame. With
        // nearRange 3, a point at 6 m is far, one at 4 m middle and one at 2 m near.
        if (r > nearRange + 2.0) {
            far.push_back(q);
        } else if (r > nearRange) {
            middle.push_back(navToLocal(lidarPose, q));
        } else {
            near.push_back(navToLocal(lidarPose, q));
        }
    }
    // Each band is searched on its own, so a point finds no neighbours across a band border, and a
    // band holding a single point loses it. Lidar coordinates matter here because the filter
    // scales its limit with range from the origin.
    PointList const keptMiddle = isolatedPointsFilter(middle, angleStep, 5.0, 2);
    PointList const keptNear = isolatedPointsFilter(near, angleStep, nearFactor, nearCount);
    PointList result = std::move(far);
    result.reserve(result.size() + keptMiddle.size() + keptNear.size());
    for (auto const& q : keptMiddle) result.push_back(navToOuter(lidarPose, q));
    for (auto const& q : keptNear) result.push_back(navToOuter(lidarPose, q));
    return result;
}

PointList deleteNoisePoint2(PointList const& points, RobotShapeRect const& shape,
                            orientedpoint<double, double> const& lidarPose, double angleStep, double incidence,
                            double nearFactor, int nearCount, double nearRange) {
    // Tail removal has to come first: it compares consecutive beams, and the noise filter's output
    // is no longer in scan order.
    return deleteNoisePoint(DeleteTailPoint(points, lidarPose, angleStep, incidence), shape, lidarPose, angleStep,
                            nearFactor, nearCount, nearRange);
}

bool isTargetReachableRect(orientedpoint<double, double> const& target, orientedpoint<double, double> const& robot,
                           PointList const& points) {
    // Seven points cannot mark eight cells, so the answer is known already.
    if (points.size() <= 7) return true;
    double const cell = 0.05;
    double const x0 = target.x - 1.2;
    double const y0 = target.y - 1.2;
    // 2.4 m in 0.05 m steps is 48 intervals, hence 49 cell centres per axis.
    long long const columns = std::llround((target.x + 1.2 - x0) / cell) + 1;
    long long const rows = std::llround((target.y + 1.2 - y0) / cell) + 1;
    if (columns * rows > 1000000000LL) {
        std::cout << "[Error] GridMapProb build failed. Map size out of memory. '" << rows << "*" << columns << "'"
                  << std::endl;
    }
    // Marked cells as a list rather than a grid: at most one entry per point, whatever the window.
    std::vector<std::pair<long long, long long>> marked;
    marked.reserve(points.size());
    for (auto const& q : points) {
        point<double> const w = navToOuter(robot, q);
        double const fx = (w.x - x0) / cell;
        double const fy = (w.y - y0) / cell;
        // Rounding a non-finite value to an integer has no defined result, so such points are left
        // out beforehand.
        if (!std::isfinite(fx) || !std::isfinite(fy)) continue;
        long long const cx = std::llround(fx);
        long long const cy = std::llround(fy);
        if (cx < 0 || cx >= columns || cy < 0 || cy >= rows) continue;
        std::pair<long long, long long> const key(cx, cy);
        // Repeated hits on one cell count once. The linear search stays short because the function
        // returns as soon as an eighth cell is marked.
        if (std::find(marked.begin(), marked.end(), key) != marked.end()) continue;
        marked.push_back(key);
        if (marked.size() >= 8) return false;
    }
    return marked.size() < 8;
}

void updateQuadrant(point<double> const& p, std::vector<int>& counters) {
    double const x = p.x;
    double const y = p.y;
    // Strict and non-strict bounds alternate so that a point on an axis falls into exactly one
    // branch: (1, 0) goes to counter 6 and (0, 1) to counter 1. The comparison keeps signs, so
    // (-1, -2) counts in 4 and (-2, -1) in 5.
    if (x >= 0.0 && y > 0.0) {
        ++counters.at(x > y ? 0 : 1);
    } else if (x < 0.0 && y >= 0.0) {
        ++counters.at(x > y ? 2 : 3);
    } else if (x <= 0.0 && y < 0.0) {
        ++counters.at(x > y ? 4 : 5);
    } else if (x > 0.0 && y <= 0.0) {
        ++counters.at(x > y ? 6 : 7);
    }
}

void normalize(std::vector<int>& counters, int threshold) {
    for (auto& c : counters) c = c >= threshold ? 1 : 0;
}

bool isTargetReachableAngle(orientedpoint<double, double> const& /*target*/, orientedpoint<double, double> const& robot,
                            PointList const& points) {
    // Cosine and sine of 22.5 degrees, half a sector. Points split by a border in one partition
    // can share a sector in the other: two points at 40 degrees and two at 50 fill sectors 0 and 1
    // plainly, but only sector 1 once turned, so the target counts as reachable.
    double const turnCos = 0.9238795325112893;
    double const turnSin = 0.3826834323650837;
    std::vector<int> plain(8, 0);
    std::vector<int> turned(8, 0);
    for (auto const& q : points) {
        point<double> const w = navToOuter(robot, q);
        // Only the position is subtracted, so the sectors follow the outer frame's axes rather
        // than the robot's heading.
        point<double> const d(w.x - robot.x, w.y - robot.y);
        point<double> const dt(d.x * turnCos - d.y * turnSin, d.x * turnSin + d.y * turnCos);
        updateQuadrant(d, plain);
        updateQuadrant(dt, turned);
    }
    normalize(plain, 2);
    normalize(turned, 2);
    auto occupied = [](std::vector<int> const& c) { return std::count(c.begin(), c.end(), 1); };
    return !(occupied(plain) >= 2 && occupied(turned) >= 2);
}

bool isProjectionInLine(Line const& line, point<double> const& p) {
    bool const flatX = std::fabs(line.x1 - line.x2) < kNavEps;
    bool const flatY = std::fabs(line.y1 - line.y2) < kNavEps;
    if (flatX && !flatY) {
        // Vertical: the foot's x is the segment's own, so the answer lies in y.
        return (line.y1 <= p.y && p.y <= line.y2) || (line.y2 <= p.y && p.y <= line.y1);
    }
    // For a horizontal segment the foot has p's own x. A segment flat in both directions also
    // lands here and is compared on x alone.
    double u = p.x;
    if (!flatX && !flatY) {
        double const k = (line.y2 - line.y1) / (line.x2 - line.x1);
        // Intersects the segment's line with the perpendicular through p; dividing by k is why
        // flat segments are handled apart. For (0, 0)-(2, 2) and p = (0, 2), k is 1 and u = 2 / 2
        // = 1, inside.
        u = (line.x1 * k + p.x / k + p.y - line.y1) / (1.0 / k + k);
    }
    return (line.x1 <= u && u <= line.x2) || (line.x2 <= u && u <= line.x1);
}

point<double> adjustPointsForFleet(point<double> const& p, point<double> const& q, double limit, double step) {
    double const h = std::hypot(p.x - q.x, p.y - q.y);
    if (h > limit) return p;
    // Coincident points give atan2(0, 0) = 0, so p then moves along +x.
    double const direction = std::atan2(p.y - q.y, p.x - q.x);
    // With limit 2 and step 0.5, a distance of 1 moves p by 0.5, and a distance of 1.8 by only
    // 0.2, so the limit is not overshot.
    double const move = std::min(limit - h, step);
    return point<double>(p.x + move * std::cos(direction), p.y + move * std::sin(direction));
}

RobotState odometer_interpolation(uint64_t t, DataSynchronizer<RobotState> const& queue) {
    RobotState earlier;
    RobotState later;
    uint64_t earlierTime = 0;
    uint64_t laterTime = 0;
    queue.findTwoSides(t, earlier, later, earlierTime, laterTime);
    bool const hasEarlier = earlier.timestamp != 0;
    bool const hasLater = later.timestamp != 0;
    if (!hasEarlier && !hasLater) return RobotState();
    if (hasLater && later.timestamp == t) return later;

    double v = 0.0;
    double w = 0.0;
    if (hasEarlier && hasLater) {
        double const turn = later.theta - earlier.theta;
        // Wraps the turn to the short way round: from 3.1 to -3.1 rad is about +0.083, not -6.2.
        double const dTheta = std::atan2(std::sin(turn), std::cos(turn));
        double const dt = static_cast<double>(later.timestamp - earlier.timestamp) * 0.001;
        w = dTheta / dt;
        double const s =
            (later.x - earlier.x) * std::cos(earlier.theta) + (later.y - earlier.y) * std::sin(earlier.theta);
        // Nearly straight motion is split off because sin(dTheta) would approach zero in the
        // division below.
        if (std::fabs(w * kRadToDeg) < 1e-8) {
            v = s / dt;
        } else {
            // Arc length over time: the chord advance is R sin(dTheta).
            v = std::fabs(s / std::sin(dTheta) * w);
            if (s < 0.0) v = -v;
        }
    } else if (hasEarlier) {
        v = earlier.vx;
        w = earlier.w;
    } else {
        // Before the oldest sample, elapsed counts from t up to that sample and is positive, so
        // the negated speeds step backwards from it.
        v = -later.vx;
        w = -later.w;
    }

    RobotState const& base = hasEarlier ? earlier : later;
    auto const elapsed =
        hasEarlier ? static_cast<int32_t>(t - earlier.timestamp) : static_cast<int32_t>(later.timestamp - t);
    // Elapsed is in milliseconds, hence the division: 100 ms at 0.5 rad/s turns 0.05 rad.
    double const alpha = elapsed * w / 1000.0;
    orientedpoint<double, double> stepPose(0.0, 0.0, alpha);
    if (std::fabs(v) >= 1e-8) {
        double const signV = v < 0.0 ? -1.0 : 1.0;
        double const signW = w < 0.0 ? -1.0 : 1.0;
        if (std::fabs(w) < 1e-8) {
            stepPose.x = elapsed * v / 1000.0;
        } else {
            double const radius = std::fabs(v / w);
            // End of a circular arc in the base sample's frame. Forwards with a left turn gives
            // positive y, and reversing either sign flips it to the other side.
            stepPose.x = radius * std::sin(std::fabs(alpha)) * signV;
            stepPose.y = radius * (1.0 - std::fabs(std::cos(alpha))) * signV * signW;
        }
    }
    RobotState result(absoluteSum(static_cast<orientedpoint<double, double> const&>(base), stepPose),
                      RobotSpeed(v, 0.0, w), t);
    // The interpolated pose does not inherit these two from its samples; calc_state sets them from
    // its own input state.
    result.locationType = 0;
    result.blind_mode = false;
    return result;
}

RobotState calc_state(RobotState const& state, RobotSpeed const& speed, DataSynchronizer<RobotState> const& queue,
                      uint64_t t) {
    RobotSpeed used;
    // With an empty queue the age stays t itself, so any t above 200 selects the caller's speed.
    uint64_t age = t;
    if (queue.size() > 0) {
        RobotState const& newest = queue.samples().back().second;
        used = RobotSpeed(newest.vx, newest.vy, newest.w);
        age = t - newest.timestamp;
    }
    // Odometry more than 200 ms old (or newer than t, which wraps to a huge age) no longer tells the
    // speed: the caller's speed stands in.
    if (age > 200) used = speed;

    // Both poses come from the same queue, so only the motion between them is used and odometry's
    // absolute position drops out.
    RobotState const from = odometer_interpolation(state.timestamp, queue);
    RobotState const to = odometer_interpolation(t, queue);
    // A zero timestamp is how the interpolation reports that it had no samples.
    if (from.timestamp == 0 || to.timestamp == 0) return state;

    orientedpoint<double, double> const rel = absoluteDifference(
        static_cast<orientedpoint<double, double> const&>(to), static_cast<orientedpoint<double, double> const&>(from));
    RobotState result(absoluteSum(static_cast<orientedpoint<double, double> const&>(state), rel), used, t);
    result.locationType = state.locationType;
    result.blind_mode = state.blind_mode;
    return result;
}

YQ_ALGO_END
