#include "loc/nav_helpers.h"

#include <climits>
#include <cmath>

namespace yqind_libs {

namespace {

// Angle into [-pi, pi) as the frame helpers of the vision-map builder fold it.
double foldAngleSe2(double a) {
    double const pi = 3.141592653589793, two_pi = 6.283185307179586;
    if (a >= -pi && a < pi) return a;
    a -= two_pi * std::floor(a / two_pi);
    if (a >= pi) a -= two_pi;
    if (a < -pi) a += two_pi;
    return a;
}

}  // namespace

SE2 SE2::inverse() const {
    double const a = foldAngleSe2(-angle);
    double const c = std::cos(a), s = std::sin(a);
    return SE2(a, -(c * translation[0] - s * translation[1]), -(s * translation[0] + c * translation[1]));
}

SE2 toSE2(RobotPose const& pose) { return SE2(pose.theta, pose.x, pose.y); }

RobotPose toRobotPose(SE2 const& transform) {
    return RobotPose(transform.translation[0], transform.translation[1], transform.angle);
}

PointList laserFilterByMap(PointList const& scan, RobotPose const& pose, GridMapProb const& map) {
    PointList out;
    out.reserve(scan.size());
    double const c = std::cos(pose.theta), s = std::sin(pose.theta);
    for (auto const& p : scan) {
        int const col = nearestCell(p.x * c - p.y * s + pose.x, map.originX, map.resolution);
        int const row = nearestCell(p.x * s + p.y * c + pose.y, map.originY, map.resolution);
        bool const on = cellInside(col, row, map.width, map.height);
        if (!on || map.cells[row][col] == 0) out.push_back(p);
    }
    return out;
}

}  // namespace yqind_libs
