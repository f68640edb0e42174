#pragma once
// MapPathOptimize: adapts a path optimiser to the travel map. For every path it feeds the optimiser
// the border of the drivable area within m_fakeObsRadius of the robot (in the robot's frame) as the
// obstacles, the robot's pose as the reference, and lets it optimise the first 5 m of the path.
//
// States: without a travel map (before loadTravelMap) optimize prints a line and changes nothing.
// Owns its optimiser. Threading: none; one thread at a time, and the travel map must not change
// during a call.

#include <memory>

#include "nav/base/nav_types.h"

namespace yqind_libs {

class AbstractPathOptimize;
class Logger;
class MapReader;
class TravelMap;

class MapPathOptimize {
public:
    // Takes ownership of the optimiser (may be null: optimize then refuses with a line).
    explicit MapPathOptimize(AbstractPathOptimize* optimizer);
    ~MapPathOptimize();
    MapPathOptimize(MapPathOptimize const&) = delete;
    MapPathOptimize& operator=(MapPathOptimize const&) = delete;

    // Stores the travel map (the reader is not used); true.
    bool loadTravelMap(MapReader* reader, TravelMap* travel);
    // Into m_safeDist and the optimiser's safety distance.
    void setSafeDist(double dist);
    // Optimises the leading 5 m of `path` in place against the drivable area's border around `pose`;
    // `points` are not used. Unchanged for 2 states or fewer, without an optimiser ("Optimize failed
    // because no optimizer seted.", tag "PathOptimizeHandler"), without a travel map (a line), or when
    // the optimiser returns more states than the path has.
    void optimize(PointList const& points, RobotPose const& pose, RobotPath& path);

    std::shared_ptr<Logger> m_logger;
    std::unique_ptr<AbstractPathOptimize> m_optimizer;
    TravelMap* m_travelMap{nullptr};  // not owned
    double m_fakeObsRadius{10.0};
    double m_safeDist{0.3};
};

}  // namespace yqind_libs
