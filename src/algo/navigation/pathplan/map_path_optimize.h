#pragma once
// Two pieces between the studio's window and its planners.
//
// MapPathOptimize runs a path optimiser on the part of a path near the robot: it cuts the path at the
// cut length, collects the obstacle edge cells of the travel map around that part, hands both to the
// optimiser in the robot's frame and joins the optimised front to the untouched rest. Calling order:
// construct with an optimiser (owned), loadTravelMap, then optimize any number of times. Without a
// travel map, optimize prints a line and leaves the path unchanged.
//
// FixedPathMap keeps the fixed routes of a map (routes drawn between robot homes and goals with
// heading) so that the studio can look up the route that leads from one waypoint to the next.
//
// Threading: the studio's window thread only.

#include <vector>

#include "algo/foundation/map_reader_mapper.h"
#include "algo/foundation/utils.h"

YQ_ALGO_BEGIN

class AbstractPathOptimize;
class MapHolder;
class TravelMap;

class MapPathOptimize {
public:
    // Takes ownership of `optimizer` (may be null).
    explicit MapPathOptimize(AbstractPathOptimize* optimizer);
    ~MapPathOptimize();
    MapPathOptimize(MapPathOptimize const&) = delete;
    MapPathOptimize& operator=(MapPathOptimize const&) = delete;

    // Keeps `travel`; ignores the holder; true.
    bool loadTravelMap(MapHolder* holder, TravelMap* travel);
    // Set the field here and the optimiser's (the band's guide margin is unrestrained − constrained).
    void setConstrainedDist(double dist);
    void setUnrestrainedDist(double dist);

    // Optimises the first `cutLength` metres of `path` around `robot` (the points are not read). No
    // optimiser: "PathOptimizeHandler. Optimize failed because no optimizer seted." and no change. A
    // path of at most two states is left as it is.
    void optimize(std::vector<point<double>> const& points, orientedpoint<double, double> const& robot,
                  std::vector<RobotState>& path);

    double cutLength{10.0};

private:
    AbstractPathOptimize* optimizer_{nullptr};
    TravelMap* travel_{nullptr};
    double constrainedDist_{0.3};
    double unrestrainedDist_{0.4};
};

class FixedPathMap {
public:
    struct RouteProperty {
        int startIndex{0};
        int endIndex{0};
        double valueA{0.0};
        double valueB{0.0};
        double valueC{0.0};
        double valueD{0.0};
        uint8_t flagA{0};
        uint8_t flagB{0};
        int numberA{0};
        int numberB{0};
        double valueE{0.0};
    };

    // Rebuilds the route points (robot homes, type 3, and goals with heading, type 6, in order; a later
    // one with the same name takes the name over) and, for each, the routes (type 11) that end at it.
    // Routes naming a point that is not there are skipped.
    void loadRouteProperty(std::vector<MapObject> const& objects);
    // The first route ending at the route point within 0.01 m of `to` whose direction from its start to
    // `to` is within 3° of from→to. False, `out` unchanged, otherwise.
    bool findRoute(point<double> const& from, point<double> const& to, RouteProperty& out) const;

    std::vector<point<double>> const& routePoints() const { return routePoints_; }
    std::vector<std::vector<RouteProperty>> const& routeTable() const { return routeTable_; }

private:
    std::vector<point<double>> routePoints_;
    std::vector<std::vector<RouteProperty>> routeTable_;
};

YQ_ALGO_END
