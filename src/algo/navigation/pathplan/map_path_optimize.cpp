// The route-map optimiser (the band on the path's front) and the table of fixed routes.
#include "algo/navigation/pathplan/map_path_optimize.h"

#include <cmath>
#include <iostream>
#include <map>
#include <string>

#include "algo/navigation/pathplan/abstract_path_optimize.h"
#include "algo/navigation/pathplan/path_utils.h"
#include "algo/navigation/pathplan/travel_map.h"

// Runs the optimiser on the front of a path and looks up fixed routes by position and direction.
// MapPathOptimize cuts the path, brings the obstacles into the robot's frame, sets the optimiser's
// inputs and joins the result to the rest. FixedPathMap files the routes under the point they end
// at, so a lookup first finds that point and then compares directions.
YQ_ALGO_BEGIN

namespace {

// Compares the position alone; headings may differ.
bool sameRoutePosition(RobotState const& a, RobotState const& b) {
    return std::fabs(a.x - b.x) < 1e-8 && std::fabs(a.y - b.y) < 1e-8;
}

}  // namespace

MapPathOptimize::MapPathOptimize(AbstractPathOptimize* optimizer) : optimizer_(optimizer) {}

MapPathOptimize::~MapPathOptimize() { delete optimizer_; }

bool MapPathOptimize::loadTravelMap(MapHolder*, TravelMap* travel) {
    // Stored without ownership and read again by each optimize, so the travel map must outlive its
    // use here. Null is accepted and makes optimize stop with a message.
    travel_ = travel;
    return true;
}

void MapPathOptimize::setConstrainedDist(double dist) {
    constrainedDist_ = dist;
    // The constructor does not pass the defaults on, so the optimiser keeps its own distance until
    // this setter is called.
    if (optimizer_ != nullptr) optimizer_->constrainedDist = dist;
}

void MapPathOptimize::setUnrestrainedDist(double dist) {
    unrestrainedDist_ = dist;
    if (optimizer_ != nullptr) optimizer_->unrestrainedDist = dist;
}

void MapPathOptimize::optimize(std::vector<point<double>> const&, orientedpoint<double, double> const& robot,
                               std::vector<RobotState>& path) {
    if (optimizer_ == nullptr) {
        std::cout << "PathOptimizeHandler. Optimize failed because no optimizer seted." << std::endl;
        return;
    }
    if (travel_ == nullptr) {
        std::cout << "PathOptimizeHandler. Optimize failed because no travel map loaded." << std::endl;
        return;
    }
    if (path.size() <= 2) return;
    std::vector<RobotState> front, back;
    cutPath(path, cutLength, front, back);
    if (front.empty()) return;

    point<double> const centre((front.back().x + robot.x) / 2.0, (front.back().y + robot.y) / 2.0);
    std::vector<point<double>> obstacles = travel_->getFakeObstacles(centre, cutLength);
    double const c = std::cos(-robot.theta), s = std::sin(-robot.theta);
    for (auto& o : obstacles) {
        // Only the obstacles are converted here. The path stays in map coordinates, and the
        // optimiser receives the robot's pose as its reference.
        double const dx = o.x - robot.x, dy = o.y - robot.y;
        o = point<double>(c * dx - s * dy, s * dx + c * dy);
    }

    if (!back.empty()) {
        if (sameRoutePosition(front.back(), back.front())) {
            front.pop_back();
            back.erase(back.begin());
            // The heading of the new last front state points at the state after the shared one; when
            // either state is missing the heading stays as it is.
            if (front.size() >= 2 && back.size() >= 2) {
                RobotState const& from = front[front.size() - 2];
                front.back().theta = std::atan2(back[1].y - from.y, back[1].x - from.x);
            }
        } else {
            // The particle band takes the last state's heading as its goal heading, so it is aimed
            // at the rest of the path. From (2, 0) to (3, 1) it becomes 45°.
            front.back().theta = std::atan2(back.front().y - front.back().y, back.front().x - front.back().x);
        }
    }

    // Set anew on each call, because the particle band clears the points after a completed run.
    optimizer_->obstaclePoints = obstacles;
    optimizer_->refX = robot.x;
    optimizer_->refY = robot.y;
    optimizer_->refTheta = robot.theta;
    optimizer_->optimize(front);

    if (!front.empty() && !back.empty() && sameRoutePosition(front.back(), back.front())) {
        front.pop_back();
        back.erase(back.begin());
    }
    path = front;
    path.insert(path.end(), back.begin(), back.end());
}

void FixedPathMap::loadRouteProperty(std::vector<MapObject> const& objects) {
    routePoints_.clear();
    routeTable_.clear();
    std::map<std::string, int> byName;
    for (MapObject const& o : objects) {
        if (o.type == 3 || o.type == 6) {
            routePoints_.emplace_back(o.x, o.y);
            byName[o.name] = static_cast<int>(routePoints_.size()) - 1;
        }
    }
    // All points are collected before any route is read, so a route may precede its points in the
    // list. The table has one list per point, under the same index.
    routeTable_.resize(routePoints_.size());
    for (MapObject const& o : objects) {
        if (o.type != 11) continue;
        auto const from = byName.find(o.fromName);
        auto const to = byName.find(o.toName);
        if (from == byName.end() || to == byName.end()) continue;
        RouteProperty r;
        r.startIndex = from->second;
        r.endIndex = to->second;
        // The letters do not follow the numbers of the source fields, so check each pair when
        // changing one.
        r.valueA = o.routeReal3;
        r.valueB = o.routeReal2;
        r.valueC = o.routeReal1;
        r.valueD = o.routeReal4;
        r.flagA = o.routeFlag1 ? 1 : 0;
        r.flagB = o.routeFlag2 ? 1 : 0;
        r.numberA = o.routeInt2;
        r.numberB = o.routeInt6;
        r.valueE = o.routeReal5;
        // With A at index 0 and B at index 1, a route from A to B goes into list 1 with startIndex
        // 0.
        routeTable_[static_cast<size_t>(r.endIndex)].push_back(r);
    }
}

bool FixedPathMap::findRoute(point<double> const& from, point<double> const& to, RouteProperty& out) const {
    if (routePoints_.empty()) return false;
    size_t at = 0;
    // The negated comparison treats a NaN distance as no match. The first point close enough
    // decides; routes of a later one just as near are not searched.
    while (at < routePoints_.size() && !(std::hypot(routePoints_[at].x - to.x, routePoints_[at].y - to.y) <= 0.01)) {
        ++at;
    }
    if (at == routePoints_.size()) return false;
    double const phi = std::atan2(to.y - from.y, to.x - from.x);
    for (RouteProperty const& r : routeTable_[at]) {
        point<double> const& start = routePoints_[static_cast<size_t>(r.startIndex)];
        // Comparing directions lets `from` lie anywhere along the route. For a route from (0, 0)
        // to (10, 0), (5, 0.2) is off by about 2.3° and matches, while (5, 0.5) is off by about
        // 5.7° and does not. Normalising makes 179° and -179° differ by 2°.
        double const e = normalizePathAngle(phi - std::atan2(to.y - start.y, to.x - start.x));
        if (std::fabs(e) < 0.052359877559829) {
            out = r;
            return true;
        }
    }
    return false;
}

YQ_ALGO_END
