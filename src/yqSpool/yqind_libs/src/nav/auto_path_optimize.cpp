/*
 * Rebuilds the obstacle list from the travel map around the robot on each request, then hands it
 * to the owned optimiser together with a separate leading piece of the path. The path itself is
 * written only after the optimiser has returned.
 */
#include "nav/auto_path_optimize.h"

#include <cmath>

#include "basic/logger.h"
#include "nav/path_utils.h"
#include "nav/pathplan/abstract_path_optimize.h"
#include "nav/travel_map.h"

namespace yqind_libs {

MapPathOptimize::MapPathOptimize(AbstractPathOptimize* optimizer)
    : m_logger(std::make_shared<Logger>("NAV")), m_optimizer(optimizer) {
    if (m_optimizer) m_optimizer->m_safe_dist = m_safeDist;
}

// Defined here because destroying the unique_ptr needs the complete optimiser type, which the
// header only forward-declares.
MapPathOptimize::~MapPathOptimize() = default;

bool MapPathOptimize::loadTravelMap(MapReader* /*reader*/, TravelMap* travel) {
    m_travelMap = travel;
    return true;
}

void MapPathOptimize::setSafeDist(double dist) {
    m_safeDist = dist;
    if (m_optimizer) m_optimizer->m_safe_dist = dist;
}

void MapPathOptimize::optimize(PointList const& /*points*/, RobotPose const& pose, RobotPath& path) {
    if (!m_optimizer) {
        coutError("PathOptimizeHandler", "Optimize failed because no optimizer seted.");
        return;
    }
    if (path.size() <= 2) return;
    if (m_travelMap == nullptr) {
        coutWarn("PathOptimizeHandler", "Optimize failed because no travel map is loaded.");
        return;
    }
    PointList const border = m_travelMap->getFakeObstacles(point<double>(pose.x, pose.y), m_fakeObsRadius);
    double const c = std::cos(pose.theta), s = std::sin(pose.theta);
    PointList local;
    local.reserve(border.size());
    for (point<double> const& p : border) {
        double const dx = p.x - pose.x, dy = p.y - pose.y;
        // Shift, then turn by -theta: a border point 1 m along +y from a robot heading pi/2
        // becomes (1, 0), straight ahead.
        local.emplace_back(dx * c + dy * s, -dx * s + dy * c);
    }
    RobotPath sub = subPath(path, 5.0, false);
    m_optimizer->m_obstacles = local;
    m_optimizer->m_robot_pose = pose;
    m_optimizer->optimize(sub);
    // The copy below writes by index, so a longer result would run past the end of path.
    if (sub.size() > path.size()) return;
    for (size_t i = 0; i < sub.size(); ++i) path[i] = sub[i];
}

}  // namespace yqind_libs
