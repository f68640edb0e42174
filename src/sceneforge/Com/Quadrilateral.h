#pragma once
// A quadrilateral of the utility library Com: four corners (x, y, 0) sorted by their angle about the
// centroid of the four, with a strict inside test.
//
// initCorners keys each corner by atan2(y − cy, x − cx) in (−π, π] and stores the four in ascending key
// order (counter-clockwise with y up). Corners with equal keys (two equal corners, or two on one ray
// from the centroid) are all kept, in the order given: corners always holds the four points given.
//
// A plain value; any thread may query one object at once.

#include <array>
#include <iosfwd>

#include <Eigen/Core>

namespace Com {

class Quadrilateral {
public:
    Quadrilateral(double x0, double y0, double x1, double y1, double x2, double y2, double x3, double y3);
    Quadrilateral(Eigen::Vector2d const& p0, Eigen::Vector2d const& p1, Eigen::Vector2d const& p2,
                  Eigen::Vector2d const& p3);

    void initCorners(double x0, double y0, double x1, double y1, double x2, double y2, double x3, double y3);
    // True when (x, y) lies strictly inside the angle of every corner; edges and corners are outside.
    bool contains(double x, double y) const;
    bool contains(Eigen::Vector2d const& p) const;

    std::array<Eigen::Vector3d, 4> corners;
};

// "Quad[(x0,y0),(x1,y1),(x2,y2),(x3,y3)]" in stored order, with the stream's number settings.
std::ostream& operator<<(std::ostream& os, Quadrilateral const& quad);

}  // namespace Com
