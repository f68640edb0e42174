// Path checks against the feasibility grid, smoothing, grown point outlines, the route corridors of a
// topology map written over the test site, fixed-route lookup, and bad input to all of them.

#include <gtest/gtest.h>

#include <QVariant>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kit/sim_map.h"
#include "kit/sim_world.h"
#include "kit/test_paths.h"
#include "nav/fixed_path_map.h"
#include "nav/map_reader/map_reader.h"
#include "nav/path_check.h"
#include "nav/travel_map.h"

namespace {

using namespace yqind_libs;

// A w x h grid of 0.1 m cells at the origin, every cell `value`.
GridMapFeasible checkGrid(int w, int h, uint8_t value = 255) {
    GridMapFeasible g;
    g.width = w;
    g.height = h;
    g.resolution = 0.1;
    g.cells.assign(static_cast<size_t>(w) * h, value);
    return g;
}

void setCell(GridMapFeasible& g, int c, int r, uint8_t v) {
    g.cells[static_cast<size_t>(c) + static_cast<size_t>(r) * g.width] = v;
}

uint8_t cellAt(GridMapFeasible const& g, double x, double y) {
    int const c = nearestCell(x, g.originX, g.resolution), r = nearestCell(y, g.originY, g.resolution);
    if (!cellInside(c, r, g.width, g.height)) return 0;
    return g.cells[static_cast<size_t>(c) + static_cast<size_t>(r) * g.width];
}

TravelMap travelOver(GridMapFeasible const& g) {
    TravelMap map;
    map.loadFeasibleMap(g);
    return map;
}

RobotPath pathThrough(std::vector<std::pair<double, double>> const& xy) {
    RobotPath p;
    for (auto const& v : xy) p.emplace_back(v.first, v.second, 0.0);
    return p;
}

TEST(NavPathChecks, LineCheckReportsTheFirstBlockedCell) {
    GridMapFeasible g = checkGrid(20, 10);
    setCell(g, 5, 2, 0);
    struct Case {
        std::string label;
        Line line;
        double blocked;
        bool free;
        point<double> cell;
    };
    std::vector<Case> const cases{
        {"every cell free", Line({0.1, 0.5}, {1.8, 0.5}), 0.0, true, {0, 0}},
        {"through the blocked cell", Line({0.1, 0.2}, {1.8, 0.2}), 0.0, false, {0.5, 0.2}},
        {"blocked cell met from the other side", Line({1.8, 0.2}, {0.1, 0.2}), 0.0, false, {0.5, 0.2}},
        {"leaving the grid with blocked 0 stays free", Line({0.5, 0.5}, {5.0, 0.5}), 0.0, true, {0, 0}},
        {"leaving the grid with blocked -1 stops outside", Line({1.5, 0.5}, {2.5, 0.5}), -1.0, false, {2.0, 0.5}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        PointList obs{{7, 7}};
        EXPECT_EQ(lineFreeCheck(c.line, &g, c.blocked, obs), c.free);
        ASSERT_EQ(obs.size(), 3u);
        if (c.free) {
            for (auto const& p : obs) EXPECT_TRUE(p.x == 0.0 && p.y == 0.0);
        } else {
            EXPECT_EQ(obs[0].x, c.line.p1.x);
            EXPECT_EQ(obs[1].x, c.line.p2.x);
            EXPECT_NEAR(obs[2].x, c.cell.x, 1e-9);
            EXPECT_NEAR(obs[2].y, c.cell.y, 1e-9);
        }
    }
    PointList obs;
    EXPECT_TRUE(pathFreeCheck(pathThrough({{0.5, 0.2}}), &g, 0.0, obs)) << "a one-node path is free";
    EXPECT_FALSE(pathFreeCheck(pathThrough({{0.1, 0.5}, {0.5, 0.5}, {0.5, 0.0}}), &g, 0.0, obs));
    EXPECT_NEAR(obs[0].y, 0.5, 1e-12) << "obs describes the blocked segment";
    EXPECT_NEAR(obs[1].y, 0.0, 1e-12);
}

TEST(NavPathChecks, SafeCheckOfAPrefixAndCollision) {
    GridMapFeasible g = checkGrid(40, 10);
    setCell(g, 25, 5, 0);  // (2.5, 0.5)
    TravelMap map = travelOver(g);
    RobotPath const path = pathThrough({{0, 0.5}, {1, 0.5}, {2, 0.5}, {3, 0.5}});
    struct Case {
        std::string label;
        double dist;
        bool free;
    };
    std::vector<Case> const cases{
        {"2 m prefix ends at the node at 2 m, before the blocked cell", 2.0, true},
        {"1.5 m prefix", 1.5, true},
        {"2.1 m prefix reaches node 3", 2.1, false},
        {"whole path", -1.0, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(pathSafeCheck(path, &map, c.dist), c.free);
    }
    EXPECT_TRUE(collisionCheck({0, 0.5}, {2, 0.5}, &map));
    EXPECT_FALSE(collisionCheck({2, 0.1}, {3, 0.9}, &map));
    EXPECT_FALSE(pathSafeCheck(path, nullptr, -1.0));
}

TEST(NavPathChecks, SmoothingDropsShortFreeDetoursAndStraightCorners) {
    TravelMap map = travelOver(checkGrid(60, 60));
    map.m_map.originX = map.m_map.originY = -3.0;
    struct Case {
        std::string label;
        bool line;
        RobotPath path;
        size_t size;
    };
    double const d3 = std::tan(3.0 * 3.14159265358979 / 180.0);
    double const c175 = std::cos(175.0 * 3.14159265358979 / 180.0), s175 = std::sin(175.0 * 3.14159265358979 / 180.0);
    std::vector<Case> const cases{
        {"ends 0.4 m apart: the middle node goes", false, pathThrough({{0, 0}, {0.2, 0.3}, {0.4, 0}}), 2},
        {"ends 0.6 m apart: kept", false, pathThrough({{0, 0}, {0.3, 0.3}, {0.6, 0}}), 3},
        {"a longer detour inside a short span", false, pathThrough({{0, 0}, {0.1, 0.5}, {0.2, 0.5}, {0.3, 0}, {2, 0}}),
         3},
        {"line: 5 degrees off straight... 3 degrees: removed", true, pathThrough({{0, 0}, {1, 0}, {2, d3}}), 2},
        {"line: turning back by 175 degrees: removed", true, pathThrough({{0, 0}, {2, 0}, {2 + c175, s175}}), 2},
        {"line: a 90 degree corner stays", true, pathThrough({{0, 0}, {1, 0}, {1, 1}}), 3},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        RobotPath p = c.path;
        if (c.line)
            SmoothPathLine(p, &map);
        else
            SmoothPath(p, &map);
        ASSERT_EQ(p.size(), c.size);
        EXPECT_EQ(p.front().x, c.path.front().x);
        EXPECT_EQ(p.back().x, c.path.back().x);
    }
    // A blocked shortcut keeps the detour.
    TravelMap walled = travelOver(checkGrid(10, 10));
    setCell(walled.m_map, 2, 0, 0);
    RobotPath p = pathThrough({{0, 0}, {0.2, 0.3}, {0.4, 0}});
    SmoothPath(p, &walled);
    EXPECT_EQ(p.size(), 3u);
}

TEST(NavPathChecks, InflatedPointsLieOnARingOfCells) {
    struct Case {
        std::string label;
        point<double> p;
        double radius, resolution;
    };
    // 0.0625 m cells make every coordinate exact; 0.1 / 0.05 is the usual setting (cells are found by
    // truncation, so the point sits at the origin, where the offsets do not fall just below a cell edge).
    for (auto const& c : std::vector<Case>{{"exact binary cells", {1.0, 2.0}, 0.125, 0.0625},
                                           {"0.1 m on 0.05 m cells", {0.0, 0.0}, 0.1, 0.05}}) {
        SCOPED_TRACE(c.label);
        point<double> const p = c.p;
        PointList const out = inflatePointList({p}, c.radius, c.resolution);
        ASSERT_EQ(out.size(), 12u);
        std::set<std::pair<int, int>> offsets;
        for (auto const& q : out) {
            // Centres sit half a cell beyond the ring offsets (the point lies on a cell corner).
            offsets.insert({static_cast<int>(std::lround((q.x - p.x) / c.resolution - 0.5)),
                            static_cast<int>(std::lround((q.y - p.y) / c.resolution - 0.5))});
        }
        std::set<std::pair<int, int>> const expected{{2, 0},  {-2, 0},  {0, 2}, {0, -2}, {2, 1},  {2, -1},
                                                     {-2, 1}, {-2, -1}, {1, 2}, {-1, 2}, {1, -2}, {-1, -2}};
        EXPECT_EQ(offsets, expected);
    }
    PointList const in{{1, 1}, {2, 3}};
    PointList const same = inflatePointList(in, 0.04, 0.05);
    ASSERT_EQ(same.size(), 2u);
    EXPECT_EQ(same[1].y, 3.0);
    EXPECT_TRUE(inflatePointList({}, 0.5, 0.05).empty());
}

TEST(NavPathChecks, RouteListsAreAppended) {
    QVector<RouteObject> routes(2);
    routes[0].line = Line({0, 0}, {1, 0});
    routes[1].dist = 0.7;
    std::vector<Line> lines{Line({5, 5}, {6, 6})};
    std::vector<double> dists{9.0};
    EXPECT_TRUE(ConvertGetRouteListAndDist(routes, &lines, &dists));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].p2.x, 1.0);
    ASSERT_EQ(dists.size(), 3u);
    EXPECT_EQ(dists[1], 0.25);
    EXPECT_EQ(dists[2], 0.7);
    EXPECT_FALSE(ConvertGetRouteListAndDist({}, &lines, &dists));
    EXPECT_EQ(lines.size(), 3u);
}

// The test site's topology: a route along the hall and corridor, and one north through the round
// pillar at (5, 10), written with MapSave and read back.
class SiteTopology : public ::testing::Test {
protected:
    void SetUp() override {
        MapperMap map;
        map.mapId = 3;
        map.rect = QRectF(-1, -1, 36, 16);
        RouteObject east, north;
        east.id = 1;
        east.line = Line({2, 7}, {33.5, 7});
        north.id = 2;
        north.line = Line({5, 1}, {5, 13});
        RouteObject south;  // along the hall's south wall, from the origin: offsets there are exact
        south.id = 3;
        south.line = Line({0, 0}, {1, 0});
        routes = {east, north, south};
        map.objects[kRoutes] = QVariant::fromValue(QVector<RouteObject>(routes.begin(), routes.end()));
        path = dir.file("site.yaml.yqmap");
        ASSERT_TRUE(MapSave::save(QString::fromStdString(path), map));
        ASSERT_TRUE(reader.readIn(QString::fromStdString(path)));
    }

    // Distance from p to the nearest route other than `skip`.
    double otherRouteDistance(point<double> const& p, size_t skip) const {
        double best = 1e9;
        for (size_t k = 0; k < routes.size(); ++k) {
            if (k == skip) continue;
            Line const& l = routes[k].line;
            double const dx = l.p2.x - l.p1.x, dy = l.p2.y - l.p1.y;
            double t = ((p.x - l.p1.x) * dx + (p.y - l.p1.y) * dy) / (dx * dx + dy * dy);
            t = std::max(0.0, std::min(1.0, t));
            best = std::min(best, std::hypot(p.x - l.p1.x - t * dx, p.y - l.p1.y - t * dy));
        }
        return best;
    }

    testkit::TempDir dir;
    std::string path;
    std::vector<RouteObject> routes;
    MapReader reader;
};

TEST_F(SiteTopology, RoutesBecomeTwoMetreCorridors) {
    PointList none;
    GridMapFeasible grid;
    ASSERT_TRUE(generateFeasibleMap(none, reader, &grid, 0.3));
    EXPECT_EQ(grid.width, 720);
    EXPECT_EQ(grid.height, 320);
    EXPECT_EQ(grid.originX, -1.0);
    EXPECT_EQ(grid.resolution, 0.05);
    for (size_t k = 0; k < routes.size(); ++k) {
        SCOPED_TRACE("route " + std::to_string(routes[k].id));
        Line const& l = routes[k].line;
        double const len = std::hypot(l.p2.x - l.p1.x, l.p2.y - l.p1.y);
        double const ux = (l.p2.x - l.p1.x) / len, uy = (l.p2.y - l.p1.y) / len;
        for (double s = 0.0; s <= len; s += 0.25) {
            point<double> const mid(l.p1.x + s * ux, l.p1.y + s * uy);
            ASSERT_EQ(cellAt(grid, mid.x, mid.y), 255) << "midline at " << mid.x << "," << mid.y;
            for (double side : {-1.0, 1.0}) {
                point<double> const in(mid.x - side * 0.9 * uy, mid.y + side * 0.9 * ux);
                point<double> const out(mid.x - side * 1.1 * uy, mid.y + side * 1.1 * ux);
                EXPECT_EQ(cellAt(grid, in.x, in.y), 255) << "0.9 m beside " << s;
                if (otherRouteDistance(out, k) > 1.1) {
                    EXPECT_EQ(cellAt(grid, out.x, out.y), 0) << "1.1 m beside " << s;
                }
            }
        }
    }
}

TEST_F(SiteTopology, MappedPointsCutTheirDiscs) {
    testkit::OccupancyGrid const occ = testkit::renderOccupancy(testkit::World::testSite(), 0.05, 1.0);
    PointList points;
    for (auto const& v : testkit::mapPoints(occ)) points.emplace_back(v.x, v.y);
    GridMapFeasible grid;
    ASSERT_TRUE(generateFeasibleMap(points, reader, &grid, 0.3));
    // The round pillar (radius 0.25) on the north route: its centre and its 0.3 m disc are blocked.
    EXPECT_EQ(cellAt(grid, 5.0, 10.0), 0);
    EXPECT_EQ(cellAt(grid, 5.0, 10.4), 0);
    EXPECT_EQ(cellAt(grid, 5.0, 10.7), 255);
    EXPECT_EQ(cellAt(grid, 5.0, 9.3), 255);
    // The corridor's end wall at x = 34 reaches into the east route's round end.
    EXPECT_EQ(cellAt(grid, 33.8, 7.0), 0);
    EXPECT_EQ(cellAt(grid, 33.5, 7.0), 255);
    // Every map point's own cell is blocked.
    for (auto const& p : points) ASSERT_EQ(cellAt(grid, p.x, p.y), 0) << p.x << "," << p.y;
}

TEST(NavPathChecks, NoRoutesGiveAnAllBlockedGrid) {
    testkit::TempDir dir;
    MapperMap map;
    map.rect = QRectF(0, 0, 2, 1);
    std::string const path = dir.file("empty.yaml.yqmap");
    ASSERT_TRUE(MapSave::save(QString::fromStdString(path), map));
    MapReader reader;
    ASSERT_TRUE(reader.readIn(QString::fromStdString(path)));
    PointList points{{0.5, 0.5}};
    GridMapFeasible grid;
    ASSERT_TRUE(generateFeasibleMap(points, reader, &grid, 0.3));
    EXPECT_EQ(grid.width, 40);
    EXPECT_EQ(grid.height, 20);
    ASSERT_EQ(grid.cells.size(), 800u);
    for (uint8_t v : grid.cells) ASSERT_EQ(v, 0);
}

TEST_F(SiteTopology, FixedRoutesMatchTheSegmentReversed) {
    FixedPathMap fixed;
    RouteObject route;
    route.id = 99;
    EXPECT_FALSE(fixed.findRoute({33.5, 7}, {2, 7}, route)) << "no map loaded";
    fixed.loadRouteProperty(&reader);
    ASSERT_EQ(fixed.m_routes.size(), 3);
    struct Case {
        std::string label;
        point<double> start, end;
        bool found;
    };
    // The start is matched with the segment's second point, the end with its first.
    std::vector<Case> const cases{
        {"0.01 + 0.009 matches", {1, 0.01}, {0, 0.009}, true},
        {"0.01 + 0.01 does not (0.02 is not below 0.02)", {1, 0.01}, {0, 0.01}, false},
        {"the east route", {33.51, 7}, {2, 7.005}, true},
        {"the segment's own direction does not match", {2, 7}, {33.5, 7}, false},
        {"the second route", {5, 13}, {5, 1}, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(fixed.findRoute(c.start, c.end, route), c.found);
        EXPECT_EQ(route.id, 99) << "the route argument is not written";
    }
    // A map without route lines empties the list.
    MapperMap bare;
    std::string const barePath = dir.file("bare.yaml.yqmap");
    ASSERT_TRUE(MapSave::save(QString::fromStdString(barePath), bare));
    MapReader bareReader;
    ASSERT_TRUE(bareReader.readIn(QString::fromStdString(barePath)));
    fixed.loadRouteProperty(&bareReader);
    EXPECT_TRUE(fixed.m_routes.isEmpty());
    EXPECT_FALSE(fixed.findRoute({5, 13}, {5, 1}, route));
}

TEST(NavPathChecks, BadInputGivesALineAndAnEmptyResult) {
    double const nan = std::numeric_limits<double>::quiet_NaN();
    MapReader reader;
    reader.map.rect = QRectF(0, 0, 1e7, 10);
    RouteObject r;
    r.line = Line({1, 1}, {nan, 5});
    RouteObject ok;
    ok.line = Line({0.5, 1}, {3.5, 1});
    reader.map.objects[kRoutes] = QVariant::fromValue(QVector<RouteObject>{ok, r});
    GridMapFeasible grid = checkGrid(3, 3);
    PointList points{{nan, 1}, {1e6, 1e6}, {1, nan}};

    testing::internal::CaptureStdout();
    EXPECT_FALSE(generateFeasibleMap(points, reader, &grid, 0.3));
    std::string const text = testing::internal::GetCapturedStdout();
    EXPECT_NE(text.find("Map size out of memory"), std::string::npos) << text;
    EXPECT_TRUE(grid.cells.empty());
    EXPECT_EQ(grid.width, 0);

    testing::internal::CaptureStdout();
    EXPECT_TRUE(inflatePointList({{0, 0}, {1e6, 1e6}}, 0.3, 0.05).empty());
    EXPECT_NE(testing::internal::GetCapturedStdout().find("inflatePointList build failed"), std::string::npos);
    EXPECT_TRUE(inflatePointList({{nan, nan}}, 0.3, 0.05).empty());

    // On a drawable rectangle the NaN route end and the NaN and far points are skipped.
    reader.map.rect = QRectF(0, 0, 4, 2);
    ASSERT_TRUE(generateFeasibleMap(points, reader, &grid, 0.3));
    EXPECT_EQ(grid.width, 80);
    EXPECT_EQ(cellAt(grid, 2.0, 1.0), 255);
    EXPECT_EQ(cellAt(grid, 2.0, 0.1), 255);

    GridMapFeasible const g = checkGrid(10, 10);
    PointList obs;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(lineFreeCheck(Line({nan, 0}, {0.5, 0.5}), &g, 0.0, obs));
    EXPECT_FALSE(lineFreeCheck(Line({0, 0}, {0.5, 0.5}), nullptr, 0.0, obs));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("lineFreeCheck"), std::string::npos);
    // A line too long for the cell walk cannot be shown free.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(lineFreeCheck(Line({0, 0}, {1e6, 1e6}), &g, 0.0, obs));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("too long"), std::string::npos);
}

}  // namespace
