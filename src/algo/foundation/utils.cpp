/*
 * Holds the non-template parts of the geometry types: the rectangle check, numbered access to the
 * footprint's extents, and text output. The const and non-const slot share one switch, which fixes
 * the order in which fill stores values.
 */
#include "algo/foundation/utils.h"

#include <iostream>
#include <sstream>

YQ_ALGO_BEGIN

Range2D::Range2D(double xmin_, double xmax_, double ymin_, double ymax_)
    : xmin(xmin_), xmax(xmax_), ymin(ymin_), ymax(ymax_)
{
    if (xmin > xmax || ymin > ymax) {
        std::cout << "Ivalid Range2D." << xmin << " " << xmax << " " << ymin << " " << ymax << " " << std::endl;
    }
}

double& RobotShapeRect::slot(int i)
{
    // The second modulo handles negative indices, whose remainder is negative in C++: -1 gives -1,
    // then 14, and so inner_right; 15 gives 0, front.
    switch (((i % kSlotCount) + kSlotCount) % kSlotCount) {
    case 0: return front;
    case 1: return back;
    case 2: return left;
    case 3: return right;
    case 4: return spare1;
    case 5: return spare2;
    case 6: return left_front;
    case 7: return right_front;
    case 8: return left_back;
    case 9: return right_back;
    case 10: return height;
    case 11: return inner_front;
    case 12: return inner_back;
    case 13: return inner_left;
    default: return inner_right;
    }
}

double RobotShapeRect::slot(int i) const
{
    // The cast only reuses the switch; the value is returned as a copy, so nothing is written
    // through it.
    return const_cast<RobotShapeRect*>(this)->slot(i);
}

std::ostream& operator<<(std::ostream& os, orientedpoint<double, double> const& p)
{
    return os << p.x << " " << p.y << " " << p.theta;
}

std::ostream& operator<<(std::ostream& os, RobotState const& s)
{
    return os << s.x << " " << s.y << " " << s.theta << " " << s.vx << " " << s.vy << " " << s.w;
}

std::string toString(std::vector<point<double>> const& points) {
    std::ostringstream text;
    // The blank goes before every point but the first, so (1, 2), (3, 4) gives "1 2 3 4".
    for (std::size_t i = 0; i < points.size(); ++i) text << (i > 0 ? " " : "") << points[i].x << ' ' << points[i].y;
    return text.str();
}

std::string toString(std::vector<double> const& values) {
    std::ostringstream text;
    for (std::size_t i = 0; i < values.size(); ++i) text << (i > 0 ? " " : "") << values[i];
    return text.str();
}

YQ_ALGO_END
