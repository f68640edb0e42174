#include "sceneforge/Com/Line2D.h"

#include <cmath>
#include <limits>

#include "sceneforge/Com/Math.h"

namespace Com {

double cross2D(Eigen::Vector2d const& a, Eigen::Vector2d const& b) { return a.x() * b.y() - a.y() * b.x(); }

Line2D::Line2D(Eigen::Vector2d const& p1, Eigen::Vector2d const& p2)
    : pnt1(p1), pnt2(p2), len((p2 - p1).norm()), direct((p2 - p1) / ((p2 - p1).norm() + 1e-8)) {
    normal = Eigen::Vector2d(-direct.y(), direct.x());
    if (isVertical()) {
        slope = std::numeric_limits<double>::infinity();
        intercept = std::numeric_limits<double>::infinity();
        angle = Math::kHalfPi;
    } else {
        slope = direct.y() / direct.x();
        angle = std::atan(slope);
        intercept = pnt2.y() - slope * pnt2.x();
    }
}

bool Line2D::isVertical() const { return std::fabs(direct.x()) < 1e-5; }

}  // namespace Com
