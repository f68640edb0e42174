/*
 * Converts points and poses between frames, turns range readings into points, wraps angles, and
 * answers questions about lines, bounds and roots. The distance and on-segment tests both rest on
 * projectivePoint2Line, so its special cases show through in them. Near-zero thresholds pick a
 * separate branch wherever the general formula would divide by a vanishing value.
 */
#include "nav/base/nav_types.h"

#include <cmath>
#include <iostream>

#include "algo/foundation/angle_units.h"

namespace yqind_libs {

namespace {
constexpr double kPi = 3.14159265358979323846;
}

Range2D::Range2D(double xmin_, double xmax_, double ymin_, double ymax_)
    : xmin(xmin_), xmax(xmax_), ymin(ymin_), ymax(ymax_) {
    if (xmin > xmax || ymin > ymax) {
        std::cout << "Ivalid Range2D." << xmin << " " << xmax << " " << ymin << " " << ymax << " " << std::endl;
    }
}

// Turns by theta first, then shifts: (1, 0) under pose (2, 3, pi/2) becomes (2, 4).
PointList transformFrame(PointList const& points, RobotPose const& pose) {
    double const c = std::cos(pose.theta), s = std::sin(pose.theta);
    PointList out;
    out.reserve(points.size());
    for (auto const& p : points) out.emplace_back(p.x * c - p.y * s + pose.x, p.x * s + p.y * c + pose.y);
    return out;
}

// Inverse of transformFrame, so the shift is undone before the turn: (2, 4) under pose (2, 3,
// pi/2) gives back (1, 0).
PointList diffTransformFrame(PointList const& points, RobotPose const& pose) {
    double const c = std::cos(pose.theta), s = std::sin(pose.theta);
    PointList out;
    out.reserve(points.size());
    for (auto const& p : points) {
        double const dx = p.x - pose.x, dy = p.y - pose.y;
        out.emplace_back(dx * c + dy * s, -dx * s + dy * c);
    }
    return out;
}

PointList range2points(std::vector<double> const& ranges, double angle_max, double angle_min, int count,
                       double range_max, double range_min) {
    PointList out;
    // count must not be negative, and ranges must hold at least count values, since the loop
    // indexes it unchecked.
    out.reserve(static_cast<size_t>(count));
    if (count == 0) return out;
    // Dividing by count leaves the last reading one step short of angle_max: 4 readings over 0 to
    // 2*pi lie at 0, pi/2, pi and 3*pi/2, so none doubles the first.
    double const step = (angle_max - angle_min) / count;
    for (int i = 0; i < count; ++i) {
        double const r = ranges[static_cast<size_t>(i)];
        // The negated test drops NaN readings too. A dropped reading still uses up its index,
        // which keeps the later angles right.
        if (!(range_min < r && r < range_max)) continue;
        double const a = angle_min + i * step;
        out.emplace_back(r * std::cos(a), r * std::sin(a));
    }
    return out;
}

PointList operator+(PointList const& a, PointList const& b) {
    PointList out(a);
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// second is given in first's frame, so the order of arguments matters. The heading is wrapped: 3 +
// 1 = 4 becomes about -2.283.
RobotPose absoluteSum(RobotPose const& first, RobotPose const& second) {
    double const c = std::cos(first.theta), s = std::sin(first.theta);
    double const t = first.theta + second.theta;
    return RobotPose(second.x * c - second.y * s + first.x, second.x * s + second.y * c + first.y,
                     std::atan2(std::sin(t), std::cos(t)));
}

RobotPose mul(RobotSpeed const& speed, double t) {
    if (std::fabs(speed.vy) >= 1e-5) {
        std::cout << "ERROR: Motion mul in case that vy is not 0 have not been implemented yet." << std::endl;
        return RobotPose(0.0, 0.0, speed.w * t);
    }
    // Driving almost straight is handled apart, because the turn radius below divides by w.
    if (std::fabs(speed.w) < 1e-5) return RobotPose(speed.vx * t, speed.vy * t, speed.w * t);
    // Signed radius of the arc, which starts along +x: vx 1, w 0.5 and t = pi give r = 2 and the
    // pose (2, 2, pi/2). The heading is not wrapped.
    double const r = speed.vx / speed.w;
    return RobotPose(std::sin(speed.w * t) * r, (1 - std::cos(speed.w * t)) * r, speed.w * t);
}

double normalize(double a) {
    // The loops after this settle the boundary: pi stays, while -pi becomes pi.
    a = ::algo::reduceWholeTurns(a, 2 * kPi);
    while (a > kPi) a -= 2 * kPi;
    while (a <= -kPi) a += 2 * kPi;
    return a;
}

double normalizeDeg(double a) {
    a = ::algo::reduceWholeTurns(a, 360.0);
    while (a > 180.0) a -= 360.0;
    while (a <= -180.0) a += 360.0;
    return a;
}

double deg2rad(double degrees) { return degrees * algo::kDegToRad; }
double rad2deg(double radians) { return radians * algo::kRadToDeg; }
// Wrapping before taking the magnitude gives the short way round: 3.1 and -3.1 differ by about
// 0.083, not 6.2.
double angleDiff(double a, double b) { return std::fabs(normalize(a - b)); }

point<double> projectivePoint2Line(point<double> const& a, point<double> const& b, point<double> const& q) {
    bool const sameX = std::fabs(a.x - b.x) < 1e-4, sameY = std::fabs(a.y - b.y) < 1e-4;
    // Points this close define no direction; q is its own foot, so the distance functions return 0
    // here.
    if (sameX && sameY) return q;
    if (sameX) return point<double>(b.x, q.y);
    if (sameY) return point<double>(q.x, a.y);
    // Intersects the line with its perpendicular through q. Both k and 1 / k are used, hence the
    // axis-parallel cases above. For a (0, 0), b (2, 2), q (2, 0): k = 1, foot (1, 1).
    double const k = (b.y - a.y) / (b.x - a.x);
    double const x = (a.x * k + q.x / k + q.y - a.y) / (1 / k + k);
    return point<double>(x, q.y - (x - q.x) / k);
}
point<double> projectivePoint2Line(Line const& line, point<double> const& q) {
    return projectivePoint2Line(line.p1, line.p2, q);
}
// Measures to the infinite line, not the segment: (5, 1) is 1 away from the line through (0, 0)
// and (1, 0).
double euclidianDistPoint2Line(point<double> const& a, point<double> const& b, point<double> const& q) {
    point<double> const f = projectivePoint2Line(a, b, q);
    return std::hypot(f.x - q.x, f.y - q.y);
}
double euclidianDistPoint2Line(Line const& line, point<double> const& q) {
    return euclidianDistPoint2Line(line.p1, line.p2, q);
}

bool pointInLine(Line const& line, point<double> const& q) {
    // A zero-length segment holds just its own point, compared without tolerance.
    if (line.p1.x == line.p2.x && line.p1.y == line.p2.y) return q.x == line.p1.x && q.y == line.p1.y;
    point<double> const f = projectivePoint2Line(line, q);
    if (!(std::hypot(f.x - q.x, f.y - q.y) < 1e-4)) return false;
    // Accepts the ends in either order and counts them as inside.
    auto between = [](double v, double a, double b) { return (v >= a && v <= b) || (v >= b && v <= a); };
    return between(f.x, line.p1.x, line.p2.x) && between(f.y, line.p1.y, line.p2.y);
}

void computeLinesBoundary(LineList const& lines, double& xmax, double& xmin, double& ymax, double& ymin) {
    if (lines.empty()) return;
    // Seeded from a real point, so a box far from the origin is not stretched to include zero.
    xmax = xmin = lines.front().p1.x;
    ymax = ymin = lines.front().p1.y;
    for (auto const& l : lines) {
        for (auto const& p : {l.p1, l.p2}) {
            xmax = std::max(xmax, p.x);
            xmin = std::min(xmin, p.x);
            ymax = std::max(ymax, p.y);
            ymin = std::min(ymin, p.y);
        }
    }
}

Range2D computeLinesBoundary(LineList const& lines) {
    Range2D r;
    if (lines.empty()) return r;
    computeLinesBoundary(lines, r.xmax, r.xmin, r.ymax, r.ymin);
    return r;
}

// Roots that are not counted leave x1 or x2 unwritten. Their order depends on the branch: x^2 - 3x
// + 2 gives 2 then 1, but x^2 - 3x gives 0 then 3.
int QuadraticEquation(double const& a, double const& b, double const& c, double& x1, double& x2) {
    if (std::fabs(a) < 1e-5) {
        if (std::fabs(b) >= 1e-5) {
            x1 = -c / b;
            return 1;
        }
        return 0;
    }
    if (std::fabs(b) < 1e-5) {
        // Without a linear term x^2 = -t, so a negative t gives two opposite roots and a t near
        // zero a single root at 0.
        double const t = c / a;
        if (std::fabs(t) < 1e-10) {
            x1 = 0;
            return 1;
        }
        if (t < 0) {
            x1 = std::sqrt(-t);
            x2 = -std::sqrt(-t);
            return 2;
        }
        return 0;
    }
    if (std::fabs(c) < 1e-5) {
        x1 = 0;
        x2 = -b / a;
        return 2;
    }
    double const d = b * b - 4 * a * c;
    if (d < 0) return 0;
    if (d > 0) {
        x1 = (std::sqrt(d) - b) / (2 * a);
        x2 = (-b - std::sqrt(d)) / (2 * a);
        return 2;
    }
    x1 = -b / (2 * a);
    return 1;
}

// Extrapolates beyond the two points, which must differ in x: (0, 0) and (2, 4) give 6 at x = 3.
double linearEquation(double x1, double y1, double x2, double y2, double x) {
    return y1 + (y2 - y1) / (x2 - x1) * (x - x1);
}

}  // namespace yqind_libs
