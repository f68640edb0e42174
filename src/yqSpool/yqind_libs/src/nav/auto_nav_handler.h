#pragma once
// AutoNavHandler: plans free (off-route) paths. It owns a roadmap planner (PRMPlan) and a map path
// optimiser wrapping a particle band; it plans from the robot's state to m_target around the obstacles
// the robot sees, smooths the path and sets its headings, optionally checks it against a reference path,
// and can optimise a path's first metres and prune a short path's tail.
//
// Calling order: construct; setSafeDist and loadMap once per map; per request set m_target (and, to
// constrain the result, m_refPath, m_maxAngleDiff, m_useRefPath), doPathPlan, read m_planOk and m_path;
// doPathOptimize and prunThePathTail on the path being driven. A comparison that accepts consumes the
// reference (m_useRefPath cleared); a rejected path leaves m_path as it was.
//
// Before a successful loadMap every operation prints one line and plans or changes nothing. The travel
// map belongs to the caller and must outlive the handler's use of it.
//
// Threading: not synchronised; one thread plans and optimises, and the travel map must not be updated
// during a call. The members are public: the owner and tests may set them or put in another planner.

#include <memory>

#include "nav/base/nav_types.h"

namespace yqind_libs {

class AbstractPathPlan;
class Logger;
class MapPathOptimize;
class MapReader;
class TravelMap;

class AutoNavHandler {
public:
    AutoNavHandler();
    ~AutoNavHandler();
    AutoNavHandler(AutoNavHandler const&) = delete;
    AutoNavHandler& operator=(AutoNavHandler const&) = delete;

    // To the planner and the optimiser.
    void setSafeDist(double dist);
    // The planner loads the maps, then the optimiser takes the travel map; true when both did (the
    // travel map is then kept). Otherwise "Can not load map in auto nav handler" (tag "Navigation").
    bool loadMap(MapReader* reader, TravelMap* travel, double safeDist);
    // Plans from `state` to m_target; `obstacles` are in the robot frame at `state`. A planning without a
    // path (result 5) is tried again, twice at most, the roadmap planner with twice its node bound (which
    // is put back afterwards); results 3 and 4 are final. On success the path
    // is smoothed, its inner states get the heading to their successor and speeds 1.0, and it is accepted
    // (m_path, m_planOk) unless the reference check refuses it.
    void doPathPlan(RobotState const& state, PointList const& obstacles);
    // elasticBandOptimize for paths of more than two states.
    void doPathOptimize(RobotState const& state, PointList const& obstacles, RobotPath& path);
    // Optimises the first 3 m of `path` through the map path optimiser and keeps the result only when
    // that stretch passes pathSafeCheck on the travel map (else one line; the path stays).
    void elasticBandOptimize(RobotState const& state, PointList const& obstacles, RobotPath& path);
    // For a path of fewer than 6 states and below 1.2 m: drops the second-last state while the last
    // segment is below 1 m and the shortcut past it is free.
    void prunThePathTail(RobotPath& path);

    std::shared_ptr<Logger> m_logger;
    RobotState m_target;
    RobotPath m_refPath;
    bool m_useRefPath{false};
    double m_maxAngleDiff{0.0};  // radians
    RobotPath m_path;
    bool m_planOk{false};
    std::unique_ptr<AbstractPathPlan> m_planner;
    TravelMap* m_travelMap{nullptr};  // not owned; set by loadMap
    std::unique_ptr<MapPathOptimize> m_optimizer;

private:
    bool mapReady(char const* what) const;
};

}  // namespace yqind_libs
