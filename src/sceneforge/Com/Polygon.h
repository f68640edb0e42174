#pragma once
// A polygon of the utility library Com, made from its corner points; the camera localizers test map
// positions against zones made of these.
//
// Construction keeps the corners and one edge per corner (edge k runs from vertex k to vertex k + 1)
// and turns the edges counter-clockwise: when the corners run clockwise every edge is reversed in place
// and the vertex list becomes the given list moved by one place. An empty list makes a square of side
// 2e-6 about the origin.
//
// contains(p): a point on an edge counts as inside. For a convex polygon the point is inside when it
// lies on the inner side of every edge line. A concave polygon (a zone drawn as an L or a dart) answers
// by the even-odd rule over its edges, so every point of the drawn area is inside: the inner side of
// every edge line alone would leave out the parts of the area beyond the notch. The user that relies on
// this: the localization SDK's camera localizer picks its manual camera-control zone (four corners from
// the site's settings, drawn as the operator sees the area) with contains(), and a robot in the part of
// a dart-shaped zone beyond its reflex corner is in that zone. Convex zones answer as by the half-plane
// rule alone.
//
// A plain value; any thread may query one object at once.

#include <iosfwd>
#include <vector>

#include <Eigen/Core>

#include "sceneforge/Com/Line2D.h"

namespace Com {

class Polygon {
public:
    explicit Polygon(std::vector<Eigen::Vector2d> const& points);

    bool contains(Eigen::Vector2d const& p) const;
    bool isConvex() const { return convex_; }

    std::vector<Eigen::Vector2d> vertices;
    std::vector<Line2D> edges;

private:
    bool convex_ = true;
};

// "Polygon: [" then "(" x "," y ")" per vertex, then "]".
std::ostream& operator<<(std::ostream& os, Polygon const& polygon);

}  // namespace Com
