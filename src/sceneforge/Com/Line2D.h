#pragma once
// Segments of the utility library Com. Line2D computes its length, unit direction, left normal,
// inclination, slope and intercept once at construction and then answers projection, distance,
// intersection, area and clipping questions; the polygon keeps its edges as these. Line3D is a 3D
// segment with length and unit direction.
//
// Fields: pnt1, pnt2 as given; len = |pnt2 − pnt1|; direct = (pnt2 − pnt1) ÷ (len + 1e-8) (slightly
// shorter than 1, zero for a zero-length segment); normal = (−direct.y, direct.x); a line is vertical
// when |direct.x| < 1e-5 (a zero-length line too): then slope and intercept are +infinity and angle is
// 1.57079632679485; otherwise slope = direct.y ÷ direct.x, angle = atan(slope) and the intercept is taken
// through pnt2. A line is degenerate when len ≤ 1e-8.
//
// Tolerances: 1e-8 for lengths, equal slopes, coincident lines and equal x of vertical lines; 1e-5 for
// the perpendicular, parallel and vertical tests and the smallest distance and piece in the area sums.
//
// Plain immutable values; any thread may query one line at once.

#include <iosfwd>

#include <Eigen/Core>

namespace Com {

// a.x × b.y − a.y × b.x.
double cross2D(Eigen::Vector2d const& a, Eigen::Vector2d const& b);
// ∫₀ˣ √(s² + h²) ds: the summed distance to the origin along the horizontal line at height h from its
// foot to abscissa x (negative for negative x); 0 when |h| ≤ 1e-5 or |x| ≤ 1e-5.
double distHorizontalLine2Origin(double x, double h);

class Line2D {
public:
    Line2D(Eigen::Vector2d const& p1, Eigen::Vector2d const& p2);
    // The empty line fitToRect returns: every field 0 except len, 1e-8 (so it counts as degenerate).
    static Line2D empty();

    bool isVertical() const;

    // (p − pnt1) · direct: signed position of p's projection from pnt1.
    double projFromPnt(Eigen::Vector2d const& p) const;
    // Distance to the infinite line; to pnt1 for a degenerate line.
    double distFromPntPerp(Eigen::Vector2d const& p) const;
    // Distance to the segment (to the nearer end when the projection falls outside it).
    double distFromPnt(Eigen::Vector2d const& p) const;
    // True when either line is degenerate or |direct · other.direct| < 1e-5.
    bool isPerpendicular(Line2D const& other) const;
    // True when either line is degenerate or |other.direct · normal| < 1e-5.
    bool isParallel(Line2D const& other) const;
    // The acute angle between the two lines in [0, π/2]; 0 when either is degenerate.
    double deltaAngle(Line2D const& other) const;
    // Where the perpendicular to other through p meets this line, measured from pnt1; +infinity when
    // the lines are perpendicular.
    double rProjFromPnt(Line2D const& other, Eigen::Vector2d const& p) const;
    // slope × x + intercept; +infinity on a vertical line.
    double calcY(double x) const;
    // (y − intercept) ÷ slope; pnt1.x on a vertical line, +infinity on a horizontal one.
    double calcX(double y) const;
    // Crossing of the two infinite lines into out. False (out unchanged) when either line is
    // degenerate or the lines are parallel and distinct; coincident lines give pnt1 and true.
    bool lineIntersect(Line2D const& other, Eigen::Vector2d& out) const;
    // The crossing of the lines, true only when it lies on both segments (ends included); out holds
    // the crossing of the lines whenever lineIntersect succeeded.
    bool segIntersect(Line2D const& other, Eigen::Vector2d& out) const;
    // ∫ over the segment of the distance to p (the distance to the segment sets the height).
    double areaToPnt(Eigen::Vector2d const& p) const;
    // ∫ over the segment of the distance to other's line; 0 when degenerate or perpendicular.
    double areaToLine(Line2D const& other) const;
    // Mean distance along this segment to other's line.
    double distToLine(Line2D const& other) const;
    // Mean distance along this segment to the segment other.
    double distToLineSeg(Line2D const& other) const;
    // This segment clipped to the axis-aligned rectangle of two corners, running left to right (upward
    // when vertical); the empty line when the corners share an x or a y, or both ends lie beyond one
    // side (boundary included). A segment passing beside a corner comes back unclipped.
    Line2D fitToRect(Eigen::Vector2d const& corner1, Eigen::Vector2d const& corner2) const;

    Eigen::Vector2d pnt1;
    Eigen::Vector2d pnt2;
    double len;
    Eigen::Vector2d direct;
    Eigen::Vector2d normal;
    double angle;
    double slope;
    double intercept;

private:
    Line2D() = default;
};

class Line3D {
public:
    Line3D(Eigen::Vector3d const& p1, Eigen::Vector3d const& p2);

    Eigen::Vector3d pnt1;
    Eigen::Vector3d pnt2;
    Eigen::Vector3d direct;  // (pnt2 − pnt1) ÷ (len + 1e-8)
    double len;
};

// "[" pnt1 "]-[" pnt2 "]", each point as Eigen writes the transposed vector with the stream's
// settings: a segment from (0, 0) to (1, 2) prints [0 0]-[1 2].
std::ostream& operator<<(std::ostream& os, Line2D const& line);
std::ostream& operator<<(std::ostream& os, Line3D const& line);

}  // namespace Com
