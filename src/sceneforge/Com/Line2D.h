#pragma once
// A 2D segment of the utility library Com that computes its length, unit direction, left normal,
// inclination, slope and intercept once at construction; the polygon keeps its edges as these.
//
// Fields: pnt1, pnt2 as given; len = |pnt2 − pnt1|; direct = (pnt2 − pnt1) ÷ (len + 1e-8) (slightly
// shorter than 1, zero for a zero-length segment); normal = (−direct.y, direct.x); a line is vertical
// when |direct.x| < 1e-5 (a zero-length line too): then slope and intercept are +infinity and angle is
// 1.57079632679485; otherwise slope = direct.y ÷ direct.x, angle = atan(slope) and the intercept is taken
// through pnt2.
//
// A plain immutable value; any thread.

#include <Eigen/Core>

namespace Com {

// a.x × b.y − a.y × b.x.
double cross2D(Eigen::Vector2d const& a, Eigen::Vector2d const& b);

class Line2D {
public:
    Line2D(Eigen::Vector2d const& p1, Eigen::Vector2d const& p2);

    bool isVertical() const;

    Eigen::Vector2d pnt1;
    Eigen::Vector2d pnt2;
    double len;
    Eigen::Vector2d direct;
    Eigen::Vector2d normal;
    double angle;
    double slope;
    double intercept;
};

}  // namespace Com
