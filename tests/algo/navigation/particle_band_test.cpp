// The particle band, the route-map optimiser around it and the table of fixed routes.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "algo/navigation/pathplan/dynamic_particle_band.h"
#include "algo/navigation/pathplan/map_path_optimize.h"
#include "algo/navigation/pathplan/travel_map.h"

using algo::RobotState;

namespace {

// The speed 0.4 is there to be seen going away: inner states that the band has worked on come back
// with vx 0.
RobotState bandState(double x, double y, double theta = 0.0) {
    RobotState s;
    s.x = x;
    s.y = y;
    s.theta = theta;
    s.vx = 0.4;
    return s;
}

// The default heading 0.7 does not fit a path along +x, so a heading that was rewritten stands out
// from one that was left alone.
std::vector<RobotState> bandPath(std::vector<std::pair<double, double>> const& xy, double theta = 0.7) {
    std::vector<RobotState> p;
    for (auto const& v : xy) p.push_back(bandState(v.first, v.second, theta));
    return p;
}

}  // namespace

TEST(DynamicParticleBand, MovesInnerStatesLittleAndKeepsTheEnds) {
    struct Case {
        std::string label;
        std::vector<std::pair<double, double>> path;
        std::vector<algo::point<double>> obstacles;
        size_t size;     // states in the result
        double maxMove;  // of the states that keep their place in the list
    };
    // At 1 m spacing no state is added, at 1.3 m one is; of the two waypoints 0.1 m apart one
    // goes. So the band may change the length of the path, and callers must not hold on to
    // indexes.
    std::vector<Case> const cases = {
        {"obstacle 0.25 m beside the middle", {{0, 0}, {1, 0}, {2, 0}}, {{1.0, 0.25}}, 3, 0.03},
        {"no obstacles", {{0, 0}, {1, 0}, {2, 0}}, {}, 3, 0.0},
        {"far particle gets a midpoint", {{0, 0}, {1.3, 0}, {2.6, 0}}, {{1.3, 5.0}}, 4, 0.03},
        {"close waypoints thinned", {{0, 0}, {1, 0}, {1.1, 0}, {2, 0}}, {{1.0, 3.0}}, 3, 0.03},
        // Every push on the middle particle is zero; the pull must not divide by it.
        {"particle on its obstacle", {{0, 0}, {1, 0}, {2, 0}}, {{1.0, 0.0}}, 3, 0.03},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        algo::DynamicParticleBand band;
        band.obstaclePoints = c.obstacles;
        std::vector<RobotState> const input = bandPath(c.path);
        // optimize works in place, so the input is kept apart for the comparison.
        std::vector<RobotState> path = input;
        band.optimize(path);
        ASSERT_EQ(path.size(), c.size);
        EXPECT_EQ(path.front().x, input.front().x);
        EXPECT_EQ(path.front().theta, input.front().theta);
        EXPECT_EQ(path.back().x, input.back().x);
        EXPECT_EQ(path.back().theta, input.back().theta);
        // The obstacles are used up by the call; they have to be set again before the next one.
        EXPECT_TRUE(band.obstaclePoints.empty());
        for (size_t i = 1; i + 1 < path.size(); ++i) {
            EXPECT_TRUE(std::isfinite(path[i].x) && std::isfinite(path[i].y)) << i;
            // Put in with heading 0.7 and speed 0.4, the inner states come back with both at zero
            // once there are obstacles. Only the two ends keep their headings.
            if (!c.obstacles.empty()) {
                EXPECT_EQ(path[i].theta, 0.0) << i;
                EXPECT_EQ(path[i].vx, 0.0) << i;
            }
        }
        // An added or dropped state shifts the indexes behind it, so the moves are compared only
        // when the length is unchanged.
        if (c.size == input.size()) {
            for (size_t i = 1; i + 1 < path.size(); ++i) {
                EXPECT_LE(std::hypot(path[i].x - input[i].x, path[i].y - input[i].y), c.maxMove + 1e-12) << i;
            }
        }
    }
}

TEST(DynamicParticleBand, PushesAwayFromTheObstacleInTheRobotFrame) {
    // The same band seen from a robot turned and moved: the middle state moves away from the obstacle.
    for (double theta : {0.0, 1.0, -2.5}) {
        SCOPED_TRACE(theta);
        algo::DynamicParticleBand band;
        band.refX = 3.0;
        band.refY = -1.0;
        band.refTheta = theta;
        // Robot frame to map frame: turn by theta, then shift by the reference position. With
        // theta = 0 the middle state (1, 0) lands on (4, -1) and the obstacle (1, 0.3) on (4,
        // -0.7).
        auto toMap = [&](double u, double v) {
            return std::make_pair(3.0 + u * std::cos(theta) - v * std::sin(theta),
                                  -1.0 + u * std::sin(theta) + v * std::cos(theta));
        };
        // Headings along the band, so that the goal heading in the robot frame is 0.
        std::vector<RobotState> path = bandPath({toMap(0, 0), toMap(1, 0), toMap(2, 0)}, theta);
        auto const obstacle = toMap(1.0, 0.3);
        // The band works in the robot frame: obstacles given there.
        band.obstaclePoints = {{1.0, 0.3}};
        // This is 0.3 m for each theta, since turning and shifting keep distances. The path is in
        // map coordinates, so the obstacle must be too for this measurement.
        double const before = std::hypot(path[1].x - obstacle.first, path[1].y - obstacle.second);
        band.optimize(path);
        ASSERT_EQ(path.size(), 3u);
        double const after = std::hypot(path[1].x - obstacle.first, path[1].y - obstacle.second);
        EXPECT_GT(after, before + 0.005);
    }
}

TEST(DynamicParticleBand, SmallPiecesAndAngles) {
    algo::DynamicParticleBand band;
    // The repulsion falls from 200 for 0.25 to just under 8 for 0.7.
    EXPECT_DOUBLE_EQ(band.computeRepulsion(0.25), 200.0);
    EXPECT_NEAR(band.computeRepulsion(0.7), 2.0 / (0.25 + 1e-8), 1e-9);
    EXPECT_TRUE(band.isProjectionInLine(algo::Line(0, 0, 0, 5), {7, 2}));  // nearly vertical: always
    // Only the foot of the point on the line counts, not its distance: (2, 9) falls on x = 2,
    // within 0 to 4, while (5, 9) falls beyond the end.
    EXPECT_TRUE(band.isProjectionInLine(algo::Line(0, 0, 4, 0), {2, 9}));
    EXPECT_FALSE(band.isProjectionInLine(algo::Line(0, 0, 4, 0), {5, 9}));
    EXPECT_DOUBLE_EQ(band.normalizeAngleTo2Pi(-M_PI / 2), 3 * M_PI / 2);
    // Two states have no inner one to move, so even an obstacle 0.1 m beside the segment leaves
    // the length and the goal heading as they were.
    std::vector<RobotState> two = bandPath({{0, 0}, {1, 0}});
    band.obstaclePoints = {{0.5, 0.1}};
    band.optimize(two);
    EXPECT_EQ(two.size(), 2u);
    EXPECT_EQ(two[1].theta, 0.7);
}

namespace {

// A free travel map from −30 to 50 m in x and −30 to 30 m in y at 0.1 m.
algo::TravelMap openTravelMap() {
    algo::GridMapFeasible g;
    g.origin = algo::point<double>(-30.0, -30.0);
    g.resolution = 0.1;
    // 800 cells of 0.1 m are 80 m, from -30 to 50; 600 cells are 60 m, from -30 to 30.
    g.width = 800;
    g.height = 600;
    g.cells.assign(static_cast<size_t>(g.width * g.height), 1);
    algo::TravelMap travel;
    travel.loadFeasibleMap(g);
    return travel;
}

std::vector<std::pair<double, double>> straightEvery(double spacing, double length) {
    std::vector<std::pair<double, double>> xy;
    // The small margin keeps the last waypoint when adding up the spacing overshoots length by a
    // rounding error. A length that is no multiple of the spacing ends short of it.
    for (double x = 0.0; x <= length + 1e-9; x += spacing) xy.emplace_back(x, 0.0);
    return xy;
}

}  // namespace

TEST(MapPathOptimize, JoinsTheFrontAtTheCut) {
    algo::TravelMap travel = openTravelMap();
    struct Case {
        std::string label;
        std::vector<std::pair<double, double>> path;
        std::vector<double> xs;
        double joinX;  // the state whose heading the join sets
        double joinHeading;
    };
    // The front part is cut at 10 m. At 2 m spacing the state at 10 is dropped and the one before
    // it, at 8, takes the join heading. Where joinHeading is 0.7 no heading is set at all.
    std::vector<Case> const cases = {
        {"2 m spacing: the waypoint at 10 m goes",
         straightEvery(2.0, 20.0),
         {0, 2, 4, 6, 8, 12, 14, 16, 18, 20},
         8,
         0.0},
        {"3 m spacing: the cut state comes and goes", straightEvery(3.0, 15.0), {0, 3, 6, 9, 12, 15}, 9, 0.0},
        {"two states", {{0, 0}, {20, 0}}, {0, 20}, 0, 0.7},
        // Cut on the second state: no state before it is left to give the heading.
        {"front too short for the join", {{0, 0}, {10, 0}, {20, 0}, {30, 0}}, {0, 20, 30}, 0, 0.7},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        algo::MapPathOptimize opt(new algo::DynamicParticleBand());
        ASSERT_TRUE(opt.loadTravelMap(nullptr, &travel));
        std::vector<RobotState> path = bandPath(c.path);
        opt.optimize({}, algo::orientedpoint<double, double>(0, 0, 0), path);
        ASSERT_EQ(path.size(), c.xs.size());
        for (size_t i = 0; i < path.size(); ++i) {
            EXPECT_NEAR(path[i].x, c.xs[i], 1e-9) << i;
            // The state is looked up by position, because its index depends on what was dropped
            // before it. The other states must keep their 0.7, also those in front of the cut.
            if (std::fabs(path[i].x - c.joinX) < 1e-9) {
                EXPECT_NEAR(path[i].theta, c.joinHeading, 1e-12) << i;
            } else {
                EXPECT_EQ(path[i].theta, 0.7) << i;
            }
        }
    }
    // The heading at the join follows the states around it.
    algo::MapPathOptimize opt(new algo::DynamicParticleBand());
    ASSERT_TRUE(opt.loadTravelMap(nullptr, &travel));
    // The last waypoint is off the line, so the join heading is no longer 0. The expected atan2(3,
    // 9), about 0.32 rad, is the direction from (6, 0), one state before the join, to (15, 3), two
    // states after it.
    std::vector<RobotState> bent = bandPath({{0, 0}, {3, 0}, {6, 0}, {9, 0}, {12, 0}, {15, 3}});
    opt.optimize({}, algo::orientedpoint<double, double>(0, 0, 0), bent);
    ASSERT_EQ(bent.size(), 6u);
    EXPECT_NEAR(bent[3].theta, std::atan2(3.0, 9.0), 1e-12);
}

TEST(MapPathOptimize, RefusesWithoutOptimiserOrMap) {
    std::vector<RobotState> const input = bandPath(straightEvery(2.0, 20.0));
    algo::MapPathOptimize none(nullptr);
    std::vector<RobotState> path = input;
    // The capture has to start before the call, and the message is matched word for word, so a
    // change to its text has to be made here as well.
    testing::internal::CaptureStdout();
    none.optimize({}, {}, path);
    EXPECT_NE(
        testing::internal::GetCapturedStdout().find("PathOptimizeHandler. Optimize failed because no optimizer seted."),
        std::string::npos);
    EXPECT_EQ(path.size(), input.size());
    // An optimiser is present here but no map was loaded; setting the two distances does not make
    // up for that, and the path keeps its length.
    algo::MapPathOptimize noMap(new algo::DynamicParticleBand());
    noMap.setConstrainedDist(0.2);
    noMap.setUnrestrainedDist(0.6);
    noMap.optimize({}, {}, path);
    EXPECT_EQ(path.size(), input.size());
}

TEST(MapPathOptimize, BendsTheFrontAwayFromAnObstacle) {
    algo::TravelMap travel = openTravelMap();
    // A box just beside the straight path at 4 m.
    ASSERT_GT(travel.blockBox(3.8, 4.2, 0.25, 0.6), 0);
    algo::MapPathOptimize opt(new algo::DynamicParticleBand());
    ASSERT_TRUE(opt.loadTravelMap(nullptr, &travel));
    std::vector<RobotState> path = bandPath(straightEvery(1.0, 14.0));
    opt.optimize({}, algo::orientedpoint<double, double>(0, 0, 0), path);
    ASSERT_GE(path.size(), 10u);
    // Starting at 0 means that a push towards the box, to positive y, leaves lowest at 0 and fails
    // the check below.
    double lowest = 0.0;
    for (RobotState const& s : path) {
        if (s.x > 3.0 && s.x < 5.0) lowest = std::min(lowest, s.y);
        EXPECT_TRUE(std::isfinite(s.x) && std::isfinite(s.y));
    }
    EXPECT_LT(lowest, -0.003);  // pushed to the side away from the box
}

TEST(FixedPathMap, FindsTheRouteThatPointsTheSameWay) {
    std::vector<algo::MapObject> objects(5);
    objects[0].type = 6;
    objects[0].name = "A";
    objects[1].type = 6;
    objects[1].name = "B";
    objects[1].x = 10.0;
    objects[2].type = 11;
    objects[2].fromName = "A";
    objects[2].toName = "B";
    // The numbers all differ, so a value copied into the wrong property shows up in the checks on
    // out further down.
    objects[2].routeInt1 = 1;
    objects[2].routeReal1 = 2;
    objects[2].routeReal2 = 3;
    objects[2].routeFlag1 = true;
    objects[2].routeReal3 = 5;
    objects[2].routeReal4 = 6;
    objects[2].routeFlag2 = true;
    objects[2].routeInt2 = 8;
    objects[2].routeInt6 = 12;
    objects[2].routeReal5 = 13;
    objects[3].type = 11;  // names a point that does not exist
    objects[3].fromName = "Z";
    objects[3].toName = "B";
    objects[4].type = 5;  // a goal without heading is no route point
    objects[4].name = "C";
    algo::FixedPathMap map;
    algo::FixedPathMap::RouteProperty out;
    // Before anything is loaded a search finds nothing and says so.
    EXPECT_FALSE(map.findRoute({0, 0}, {10, 0}, out));
    map.loadRouteProperty(objects);
    // A and B are kept; C is not, and the route from the unknown Z adds neither a point nor an
    // entry. The table is indexed by the end point, so the route from A to B sits in row 1.
    ASSERT_EQ(map.routePoints().size(), 2u);
    ASSERT_EQ(map.routeTable()[1].size(), 1u);

    struct Case {
        std::string label;
        algo::point<double> from, to;
        bool found;
    };
    double const d2 = 2.0 * M_PI / 180.0, d4 = 4.0 * M_PI / 180.0;
    // The start need not be a route point: 5 m short of B will do if the direction to B fits the
    // route's, with 2 degrees accepted and 4 refused. The end must lie on a point, where 0.005 m
    // off passes and 0.02 m does not.
    std::vector<Case> const cases = {
        {"2 degrees off", {10 - 5 * std::cos(d2), -5 * std::sin(d2)}, {10, 0}, true},
        {"4 degrees off", {10 - 5 * std::cos(d4), 5 * std::sin(d4)}, {10, 0}, false},
        {"0.02 m from every point", {5, 0}, {10.02, 0}, false},
        {"within 0.01 m", {5, 0}, {10.005, 0}, true},
        {"the other way", {15, 0}, {10, 0}, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        algo::FixedPathMap::RouteProperty r;
        // A value no route has, to show that a failed search leaves the caller's property
        // untouched.
        r.numberA = -1;
        EXPECT_EQ(map.findRoute(c.from, c.to, r), c.found);
        EXPECT_EQ(r.numberA, c.found ? 8 : -1);
    }
    ASSERT_TRUE(map.findRoute({0, 0}, {10, 0}, out));
    EXPECT_EQ(out.startIndex, 0);
    EXPECT_EQ(out.endIndex, 1);
    EXPECT_EQ(out.valueA, 5);
    EXPECT_EQ(out.valueB, 3);
    EXPECT_EQ(out.valueC, 2);
    EXPECT_EQ(out.valueD, 6);
    EXPECT_EQ(out.flagA, 1);
    EXPECT_EQ(out.flagB, 1);
    EXPECT_EQ(out.numberB, 12);
    EXPECT_EQ(out.valueE, 13);

    // A point named twice: routes naming it attach to the later one.
    std::vector<algo::MapObject> twice = objects;
    algo::MapObject again = objects[1];
    // Type 3 counts as a route point just like type 6.
    again.type = 3;
    again.x = 20.0;
    twice.insert(twice.begin() + 2, again);
    // Loading again replaces the earlier content: three points remain, not five. The second B has
    // index 2, so the route moves from row 1 to row 2 and now ends at x = 20; a search towards x =
    // 10 finds nothing any more.
    map.loadRouteProperty(twice);
    ASSERT_EQ(map.routePoints().size(), 3u);
    EXPECT_TRUE(map.routeTable()[1].empty());
    ASSERT_EQ(map.routeTable()[2].size(), 1u);
    EXPECT_TRUE(map.findRoute({0, 0}, {20, 0}, out));
    EXPECT_FALSE(map.findRoute({0, 0}, {10, 0}, out));
}
