#pragma once
// How closely a driven track followed a polyline route: the cross-track error on the straight
// stretches (track points whose nearest route point lies more than `cornerZone` metres along the route
// from every corner), the corner cut (the largest distance from the route among the other points) and
// how far the track passes each corner point. A vertex that turns the route by less than `minTurn`
// (radians; a planner's path has many small bends) counts as no corner. Header-only; no state.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace testkit {

struct RouteXY {
    double x{0.0};
    double y{0.0};
};

struct RouteTrackMetrics {
    std::vector<double> straight;  // cross-track errors on straight stretches, in track order
    double corner_cut{0.0};
    double corner_vertex{0.0};  // largest distance by which the track passes a corner point
    double straightP95() const {
        if (straight.empty()) return 0.0;
        std::vector<double> v = straight;
        std::sort(v.begin(), v.end());
        return v[std::min(v.size() - 1, static_cast<size_t>(0.95 * static_cast<double>(v.size())))];
    }
};

// `route`: start, corners, goal. `track`: points with members x and y.
template <typename Track>
RouteTrackMetrics routeTrackMetrics(std::vector<RouteXY> const& route, Track const& track, double cornerZone = 1.5,
                                    double minTurn = 0.0) {
    RouteTrackMetrics m;
    if (route.size() < 2) return m;
    std::vector<size_t> corners;
    for (size_t k = 1; k + 1 < route.size(); ++k) {
        double const in = std::atan2(route[k].y - route[k - 1].y, route[k].x - route[k - 1].x);
        double const out = std::atan2(route[k + 1].y - route[k].y, route[k + 1].x - route[k].x);
        if (std::fabs(std::remainder(out - in, 2.0 * M_PI)) >= minTurn) corners.push_back(k);
    }
    std::vector<double> arc{0.0};
    for (size_t i = 1; i < route.size(); ++i)
        arc.push_back(arc.back() + std::hypot(route[i].x - route[i - 1].x, route[i].y - route[i - 1].y));
    for (auto const& p : track) {
        double best = 1e18, bestArc = 0.0;
        for (size_t i = 0; i + 1 < route.size(); ++i) {
            double const dx = route[i + 1].x - route[i].x, dy = route[i + 1].y - route[i].y;
            double const len2 = dx * dx + dy * dy;
            double t = len2 > 0.0 ? ((p.x - route[i].x) * dx + (p.y - route[i].y) * dy) / len2 : 0.0;
            t = std::max(0.0, std::min(1.0, t));
            double const d = std::hypot(p.x - route[i].x - t * dx, p.y - route[i].y - t * dy);
            if (d < best) {
                best = d;
                bestArc = arc[i] + t * std::sqrt(len2);
            }
        }
        bool straight = true;
        for (size_t k : corners) straight = straight && std::fabs(bestArc - arc[k]) > cornerZone;
        if (straight)
            m.straight.push_back(best);
        else
            m.corner_cut = std::max(m.corner_cut, best);
    }
    for (size_t k : corners) {
        double nearest = 1e18;
        for (auto const& p : track) nearest = std::min(nearest, std::hypot(p.x - route[k].x, p.y - route[k].y));
        m.corner_vertex = std::max(m.corner_vertex, nearest);
    }
    return m;
}

}  // namespace testkit
