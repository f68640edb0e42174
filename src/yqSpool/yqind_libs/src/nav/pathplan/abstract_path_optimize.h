#pragma once
// AbstractPathOptimize: the common base of the navigation library's path optimisers. The caller sets
// the public request members (obstacles in the robot's frame, safety distance, the robot's pose) and
// calls optimize, which rewrites the path in place. Implementations: DynamicParticleBand (a band of
// particles pushed away from obstacles, metres) and ElasticBand (a chain of free bubbles, millimetres
// inside).
//
// Threading: none; one optimiser is used by one thread at a time.

#include <memory>

#include "nav/base/nav_types.h"

namespace yqind_libs {

class Logger;

class AbstractPathOptimize {
public:
    AbstractPathOptimize();
    virtual ~AbstractPathOptimize();
    AbstractPathOptimize(AbstractPathOptimize const&) = delete;
    AbstractPathOptimize& operator=(AbstractPathOptimize const&) = delete;

    // Improves the path in place; what it does with m_obstacles is the optimiser's (see each class).
    virtual void optimize(RobotPath& path) = 0;

    std::shared_ptr<Logger> m_logger;  // "NAV"; the optimisers log nothing
    PointList m_obstacles;             // robot frame, metres
    double m_safe_dist{0.0};           // metres
    RobotPose m_robot_pose;            // world frame; the particle band's reference pose
    bool m_show_debug{false};
};

}  // namespace yqind_libs
