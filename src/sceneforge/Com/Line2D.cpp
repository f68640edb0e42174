/*
 * Measures 2D segments against points and against each other, by projection, crossing, clipping
 * and averaged distance. The constructor derives direction, normal, slope and intercept from the
 * two ends, so code that moves or swaps an end builds a new Line2D instead of writing a field. The
 * queries build on one another: segIntersect narrows lineIntersect, areaToPnt uses the closed-form
 * integral of distHorizontalLine2Origin, and distToLineSeg cuts a segment into pieces, sums their
 * areas and divides by the length. Degenerate and vertical lines take their own branches ahead of
 * the slope formulas.
 */
#include "sceneforge/Com/Line2D.h"

#include <cmath>
#include <limits>
#include <ostream>

#include "sceneforge/Com/Math.h"

namespace Com {
namespace {

constexpr double kLineLenTol = 1e-8;
constexpr double kLineDotTol = 1e-5;
constexpr double kLineInf = std::numeric_limits<double>::infinity();

// The area of a piece of a split segment; a piece shorter than the tolerance is not built.
template <class Area>
double comPieceArea(Eigen::Vector2d const& a, Eigen::Vector2d const& b, Area area) {
    if ((b - a).norm() <= kLineDotTol) return 0.0;
    return area(Line2D(a, b));
}

}  // namespace

double cross2D(Eigen::Vector2d const& a, Eigen::Vector2d const& b) { return a.x() * b.y() - a.y() * b.x(); }

double distHorizontalLine2Origin(double x, double h) {
    if (std::fabs(h) <= kLineDotTol || std::fabs(x) <= kLineDotTol) return 0.0;
    // Closed form of the integral. For x = 3, h = 4: e = 5, so 7.5 + 8 × ln(8 ÷ 4) ≈ 13.05. The
    // result is odd in x (−3 gives −13.05), which lets areaToPnt subtract two positions on either
    // side of the foot.
    double const e = std::sqrt(x * x + h * h);
    return 0.5 * x * e + 0.5 * h * h * std::log((x + e) / std::fabs(h));
}

// The 1e-8 in the divisor turns a zero-length segment into a zero direction instead of NaN, and
// isVertical then reports it as vertical. isVertical reads direct, so direct must be set before
// the branch.
Line2D::Line2D(Eigen::Vector2d const& p1, Eigen::Vector2d const& p2)
    : pnt1(p1), pnt2(p2), len((p2 - p1).norm()), direct((p2 - p1) / ((p2 - p1).norm() + 1e-8)) {
    normal = Eigen::Vector2d(-direct.y(), direct.x());
    if (isVertical()) {
        slope = kLineInf;
        intercept = kLineInf;
        angle = Math::kHalfPi;
    } else {
        slope = direct.y() / direct.x();
        angle = std::atan(slope);
        intercept = pnt2.y() - slope * pnt2.x();
    }
}

Line2D Line2D::empty() {
    // The default constructor leaves the numbers unset, so each field has to be assigned here.
    Line2D e;
    e.pnt1 = e.pnt2 = e.direct = e.normal = Eigen::Vector2d::Zero();
    e.len = kLineLenTol;
    e.angle = e.slope = e.intercept = 0.0;
    return e;
}

bool Line2D::isVertical() const { return std::fabs(direct.x()) < kLineDotTol; }

double Line2D::projFromPnt(Eigen::Vector2d const& p) const { return (p - pnt1).dot(direct); }

double Line2D::distFromPntPerp(Eigen::Vector2d const& p) const {
    if (len <= kLineLenTol) return (p - pnt1).norm();
    return std::fabs((p - pnt1).dot(normal));
}

double Line2D::distFromPnt(Eigen::Vector2d const& p) const {
    if (len <= kLineLenTol) return (p - pnt1).norm();
    double const t = projFromPnt(p);
    if (t < 0.0) return (p - pnt1).norm();
    if (t > len) return (p - pnt2).norm();
    return std::fabs((p - pnt1).dot(normal));
}

bool Line2D::isPerpendicular(Line2D const& other) const {
    // The dot product is the cosine between the directions. A line from empty() passes the strict
    // length test on the left but has a zero direction, so the result is still true.
    return len < kLineLenTol || other.len <= kLineLenTol || std::fabs(direct.dot(other.direct)) < kLineDotTol;
}

bool Line2D::isParallel(Line2D const& other) const {
    return len < kLineLenTol || other.len <= kLineLenTol || std::fabs(other.direct.dot(normal)) < kLineDotTol;
}

double Line2D::deltaAngle(Line2D const& other) const {
    if (len < kLineLenTol || other.len <= kLineLenTol) return 0.0;
    // A line's inclination repeats every half turn, hence the period π: inclinations of 80° and
    // −80° differ by 160° but the lines are 20° apart.
    return std::fabs(Math::normAng(other.angle - angle, true, Math::kPi));
}

double Line2D::rProjFromPnt(Line2D const& other, Eigen::Vector2d const& p) const {
    if (isPerpendicular(other)) return kLineInf;
    // Solves (p − pnt1 − r × direct) · other.direct = 0 for r; the test above keeps the divisor
    // away from zero. On the x axis from the origin, with other at 45° and p = (2, 2), r is 4.
    return (p - pnt1).dot(other.direct) / direct.dot(other.direct);
}

double Line2D::calcY(double x) const {
    if (std::isinf(slope)) return kLineInf;
    return slope * x + intercept;
}

double Line2D::calcX(double y) const {
    if (std::isinf(slope)) return pnt1.x();
    if (std::fabs(slope) < kLineLenTol) return kLineInf;
    return (y - intercept) / slope;
}

bool Line2D::lineIntersect(Line2D const& other, Eigen::Vector2d& out) const {
    if (other.len <= kLineLenTol || len <= kLineLenTol) return false;
    // Vertical lines are settled before slopes are compared, because both slopes would be infinite
    // and their difference NaN.
    if (other.isVertical()) {
        if (isVertical()) {
            if (std::fabs(other.pnt1.x() - pnt1.x()) < kLineLenTol) {
                out = pnt1;
                return true;
            }
            return false;
        }
        out = Eigen::Vector2d(other.pnt1.x(), calcY(other.pnt1.x()));
        return true;
    }
    if (isVertical()) {
        out = Eigen::Vector2d(pnt1.x(), other.calcY(pnt1.x()));
        return true;
    }
    if (std::fabs(other.slope - slope) < kLineLenTol) {
        if (std::fabs(other.intercept - intercept) < kLineLenTol) {
            out = pnt1;
            return true;
        }
        return false;
    }
    double const d = other.slope - slope;
    // Equates the two slope forms. For y = x and y = −x + 4, d = −2, giving x = (0 − 4) ÷ −2 = 2
    // and y = (0 − 4) ÷ −2 = 2.
    out = Eigen::Vector2d((intercept - other.intercept) / d, (other.slope * intercept - slope * other.intercept) / d);
    return true;
}

bool Line2D::segIntersect(Line2D const& other, Eigen::Vector2d& out) const {
    if (!lineIntersect(other, out)) return false;
    double const t = projFromPnt(out), u = other.projFromPnt(out);
    return t >= 0.0 && t <= len && u >= 0.0 && u <= other.len;
}

double Line2D::areaToPnt(Eigen::Vector2d const& p) const {
    if (len <= kLineLenTol) return 0.0;
    double const h = distFromPnt(p);
    if (h < kLineDotTol) return 0.0;
    double const t = projFromPnt(p);
    // Abscissas are measured from the foot of p, so the segment runs from −t to len − t and the
    // difference of the two integrals covers it.
    return std::fabs(distHorizontalLine2Origin(len - t, h) - distHorizontalLine2Origin(-t, h));
}

double Line2D::areaToLine(Line2D const& other) const {
    if (len <= kLineLenTol || isPerpendicular(other)) return 0.0;
    double const a = other.distFromPntPerp(pnt1), b = other.distFromPntPerp(pnt2);
    Eigen::Vector2d x = pnt1;
    if (segIntersect(other, x)) {
        // Crossing segments enclose two triangles, not a trapezoid. With a = 1, t = 2, b = 3 and
        // len = 8 the area is 0.5 × (2 + 18) = 10, where the trapezoid rule below would give 16.
        double const t = projFromPnt(x);
        return 0.5 * (a * t + b * (len - t));
    }
    return len * (a + b) / 2.0;
}

double Line2D::distToLine(Line2D const& other) const {
    if (len <= kLineLenTol) {
        if (other.len <= kLineLenTol) return (pnt1 - other.pnt1).norm();
        return other.distFromPnt(pnt1);
    }
    if (other.len <= kLineLenTol) return areaToPnt(other.pnt1) / len;
    double const a = other.distFromPntPerp(pnt1), b = other.distFromPntPerp(pnt2);
    Eigen::Vector2d x = pnt1;
    if (segIntersect(other, x)) {
        double const u = projFromPnt(x) / len;
        return 0.5 * (a * u + b * (1.0 - u));
    }
    return (a + b) / 2.0;
}

double Line2D::distToLineSeg(Line2D const& other) const {
    Line2D const& s = *this;
    double const l = s.len;
    if (l <= kLineLenTol) {
        if (other.len <= kLineLenTol) return (other.pnt1 - s.pnt1).norm();
        return other.distFromPnt(s.pnt1);
    }
    if (other.len <= kLineLenTol) return s.areaToPnt(other.pnt1) / l;
    // Perpendicular lines need their own branch because rProjFromPnt returns infinity for them.
    // Both lengths are above the tolerance here, so the lines do cross and x is set even when
    // segIntersect returns false.
    if (s.isPerpendicular(other)) {
        Eigen::Vector2d x = s.pnt1;
        s.segIntersect(other, x);
        double const u = other.projFromPnt(x);
        if (u >= 0.0 && u <= other.len) return s.distToLine(other);
        return s.areaToPnt(u < 0.0 ? other.pnt1 : other.pnt2) / l;
    }
    // Orienting other along this segment guarantees r1 < r2, which the case split below relies on:
    // once r1 exceeds l, r2 does too.
    Line2D const o = s.direct.dot(other.direct) >= 0.0 ? other : Line2D(other.pnt2, other.pnt1);
    // Points of this segment before r1 are nearest to o.pnt1, those between r1 and r2 to the
    // interior of o, and those after r2 to o.pnt2. a and b may fall outside the segment; the cases
    // use them just where they lie on it.
    double const r1 = s.rProjFromPnt(o, o.pnt1), r2 = s.rProjFromPnt(o, o.pnt2);
    Eigen::Vector2d const a = s.pnt1 + r1 * s.direct, b = s.pnt1 + r2 * s.direct;
    auto toLine = [&o](Line2D const& piece) { return piece.areaToLine(o); };
    auto toStart = [&o](Line2D const& piece) { return piece.areaToPnt(o.pnt1); };
    auto toEnd = [&o](Line2D const& piece) { return piece.areaToPnt(o.pnt2); };
    double area = 0.0;
    if (r1 < 0.0) {
        if (r2 < 0.0) {
            area = s.areaToPnt(o.pnt2);
        } else if (r2 <= l) {
            area = comPieceArea(s.pnt1, b, toLine) + comPieceArea(b, s.pnt2, toEnd);
        } else {
            area = s.areaToLine(o);
        }
    } else if (r1 <= l) {
        if (r2 <= l) {
            // With this segment from (0, 0) to (10, 0) and o from (3, 2) to (6, 2), r1 = 3 and r2
            // = 6: the pieces are 0–3, 3–6 and 6–10, and the middle one adds 3 × 2 = 6.
            area = comPieceArea(s.pnt1, a, toStart) + comPieceArea(a, b, toLine) + comPieceArea(b, s.pnt2, toEnd);
        } else {
            area = comPieceArea(s.pnt1, a, toStart) + comPieceArea(a, s.pnt2, toLine);
        }
    } else {
        area = s.areaToPnt(o.pnt1);
    }
    // The mean is taken along this segment, so swapping the two segments generally changes the
    // result.
    return area / l;
}

Line2D Line2D::fitToRect(Eigen::Vector2d const& corner1, Eigen::Vector2d const& corner2) const {
    if (std::fabs(corner1.x() - corner2.x()) < kLineDotTol || std::fabs(corner1.y() - corner2.y()) < kLineDotTol) {
        return empty();
    }
    double const xmin = std::min(corner1.x(), corner2.x()), xmax = std::max(corner1.x(), corner2.x());
    double const ymin = std::min(corner1.y(), corner2.y()), ymax = std::max(corner1.y(), corner2.y());
    if ((pnt1.x() <= xmin && pnt2.x() <= xmin) || (pnt1.x() >= xmax && pnt2.x() >= xmax) ||
        (pnt1.y() <= ymin && pnt2.y() <= ymin) || (pnt1.y() >= ymax && pnt2.y() >= ymax)) {
        return empty();
    }
    using V = Eigen::Vector2d;
    Line2D const bottom(V(xmin, ymin), V(xmax, ymin)), top(V(xmin, ymax), V(xmax, ymax));
    Line2D const left(V(xmin, ymax), V(xmin, ymin)), right(V(xmax, ymax), V(xmax, ymin));
    Line2D w = *this;
    V x;
    // Pointing the segment upward first makes a bottom crossing the new start and a top crossing
    // the new end. The same is then done rightward for left and right. Each step works on the
    // already shortened w: in the rectangle (0, 0)–(4, 4), the segment (−2, 2)–(6, 2) becomes (0,
    // 2)–(6, 2), then (0, 2)–(4, 2).
    if (w.direct.y() < 0.0) w = Line2D(w.pnt2, w.pnt1);
    if (w.segIntersect(bottom, x)) w = Line2D(x, w.pnt2);
    if (w.segIntersect(top, x)) w = Line2D(w.pnt1, x);
    if (w.direct.x() < 0.0) w = Line2D(w.pnt2, w.pnt1);
    if (w.segIntersect(left, x)) w = Line2D(x, w.pnt2);
    if (w.segIntersect(right, x)) w = Line2D(w.pnt1, x);
    return w;
}

// len is declared after direct and so initialised later; direct therefore computes the norm itself
// instead of reading len.
Line3D::Line3D(Eigen::Vector3d const& p1, Eigen::Vector3d const& p2)
    : pnt1(p1), pnt2(p2), direct((p2 - p1) / ((p2 - p1).norm() + 1e-8)), len((p2 - p1).norm()) {}

std::ostream& operator<<(std::ostream& os, Line2D const& line) {
    // Transposing prints the column vector on one line.
    return os << "[" << line.pnt1.transpose() << "]-[" << line.pnt2.transpose() << "]";
}

std::ostream& operator<<(std::ostream& os, Line3D const& line) {
    return os << "[" << line.pnt1.transpose() << "]-[" << line.pnt2.transpose() << "]";
}

}  // namespace Com
