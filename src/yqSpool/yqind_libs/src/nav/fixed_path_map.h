#pragma once
// FixedPathMap: the routes of a loaded topology map, answering whether a fixed route connects two
// points. A plain value used by one thread at a time.

#include <QVector>

#include "nav/base/nav_types.h"
#include "nav/map_reader/map_objects.h"

namespace yqind_libs {

class MapReader;

class FixedPathMap {
public:
    // Replaces the routes with the reader's route list (empty when it has none or holds another type,
    // and for a null reader).
    void loadRouteProperty(MapReader* reader);
    // True when some route's segment joins the points within 0.02 m in all: the distance from `start` to
    // the segment's second point plus the distance from its first point to `end` is below 0.02. `route`
    // is not written.
    bool findRoute(point<double> const& start, point<double> const& end, RouteObject& route) const;

    QVector<RouteObject> m_routes;  // file order
};

}  // namespace yqind_libs
