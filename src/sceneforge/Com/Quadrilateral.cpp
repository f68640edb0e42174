#include "sceneforge/Com/Quadrilateral.h"

#include <algorithm>
#include <cmath>
#include <ostream>

#include "sceneforge/Com/Line2D.h"

namespace Com {

Quadrilateral::Quadrilateral(double x0, double y0, double x1, double y1, double x2, double y2, double x3, double y3) {
    initCorners(x0, y0, x1, y1, x2, y2, x3, y3);
}

Quadrilateral::Quadrilateral(Eigen::Vector2d const& p0, Eigen::Vector2d const& p1, Eigen::Vector2d const& p2,
                             Eigen::Vector2d const& p3) {
    initCorners(p0.x(), p0.y(), p1.x(), p1.y(), p2.x(), p2.y(), p3.x(), p3.y());
}

void Quadrilateral::initCorners(double x0, double y0, double x1, double y1, double x2, double y2, double x3,
                                double y3) {
    double const cx = (x0 + x1 + x2 + x3) * 0.25, cy = (y0 + y1 + y2 + y3) * 0.25;
    std::array<Eigen::Vector3d, 4> const given = {Eigen::Vector3d(x0, y0, 0), Eigen::Vector3d(x1, y1, 0),
                                                  Eigen::Vector3d(x2, y2, 0), Eigen::Vector3d(x3, y3, 0)};
    std::array<std::pair<double, int>, 4> keyed;
    for (int i = 0; i < 4; ++i) keyed[i] = {std::atan2(given[i].y() - cy, given[i].x() - cx), i};
    // Stable: equal keys keep the order given, so no corner is lost.
    std::stable_sort(keyed.begin(), keyed.end(), [](std::pair<double, int> const& a, std::pair<double, int> const& b) {
        return a.first < b.first;
    });
    for (int i = 0; i < 4; ++i) corners[i] = given[keyed[i].second];
}

bool Quadrilateral::contains(double x, double y) const {
    Eigen::Vector2d const q0(x, y);
    for (int i = 0; i < 4; ++i) {
        Eigen::Vector2d const c = corners[i].head<2>();
        Eigen::Vector2d const a = corners[(i + 3) % 4].head<2>() - c;
        Eigen::Vector2d const b = corners[(i + 1) % 4].head<2>() - c;
        Eigen::Vector2d const q = q0 - c;
        if (!(cross2D(a, q) * cross2D(q, b) > 0.0)) return false;
    }
    return true;
}

bool Quadrilateral::contains(Eigen::Vector2d const& p) const { return contains(p.x(), p.y()); }

std::ostream& operator<<(std::ostream& os, Quadrilateral const& quad) {
    os << "Quad[";
    for (int i = 0; i < 4; ++i) {
        if (i > 0) os << ",";
        os << "(" << quad.corners[i].x() << "," << quad.corners[i].y() << ")";
    }
    return os << "]";
}

}  // namespace Com
