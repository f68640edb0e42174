#include "nav/fixed_path_map.h"

#include <cmath>

#include "nav/map_reader/map_reader.h"

namespace yqind_libs {

void FixedPathMap::loadRouteProperty(MapReader* reader) {
    m_routes = reader ? routesOf(reader->map) : QVector<RouteObject>();
}

bool FixedPathMap::findRoute(point<double> const& start, point<double> const& end, RouteObject& /*route*/) const {
    for (auto const& r : m_routes) {
        // The segment is matched against the points the other way round: its second point with the start.
        double const a = std::hypot(start.x - r.line.p2.x, start.y - r.line.p2.y);
        double const b = std::hypot(r.line.p1.x - end.x, r.line.p1.y - end.y);
        if (a + b < 0.02) return true;
    }
    return false;
}

}  // namespace yqind_libs
