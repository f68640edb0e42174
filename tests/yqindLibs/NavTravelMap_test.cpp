// The travel map: fake obstacles along the drivable area's border, obstacle disks with their restore
// patch, the per-scan update with its obstacle memory, and a ray-cast scan of the test site with a box
// the map lacks.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kit/sim_lidar.h"
#include "kit/sim_map.h"
#include "kit/sim_world.h"
#include "nav/travel_map.h"

namespace {

using namespace yqind_libs;

// Cell (c, r) lies at (c * resolution, r * resolution), as the origin is left unset and the tests
// count from 0. The default value 200 is drivable, being non-zero, yet differs from 255, so a
// restore that wrote a fixed 255 would fail the byte comparisons.
GridMapFeasible openGrid(int w, int h, double resolution = 0.05, uint8_t value = 200) {
    GridMapFeasible g;
    g.width = w;
    g.height = h;
    g.resolution = resolution;
    g.cells.assign(static_cast<size_t>(w) * h, value);
    return g;
}

// Row-major access without a bounds check: the caller must pass a cell inside the grid.
uint8_t& cellOf(GridMapFeasible& g, int c, int r) {
    return g.cells[static_cast<size_t>(c) + static_cast<size_t>(r) * g.width];
}

// Cells that differ from the static grid.
std::set<std::pair<int, int>> changedCells(GridMapFeasible const& now, GridMapFeasible const& before) {
    // Both grids must have the same size, because one index, built from the width of `now`, reads
    // both.
    std::set<std::pair<int, int>> out;
    for (int r = 0; r < now.height; ++r)
        for (int c = 0; c < now.width; ++c) {
            size_t const i = static_cast<size_t>(c) + static_cast<size_t>(r) * now.width;
            if (now.cells[i] != before.cells[i]) out.insert({c, r});
        }
    return out;
}

// Cells within `radius` cells of (c, r) whose static value is non-zero.
std::set<std::pair<int, int>> diskOf(GridMapFeasible const& g, int c, int r, int radius) {
    // Leaves out cells that are already 0: blocking them changes nothing, so changedCells() would
    // not report them either. cellInside() has to come before the index, since a negative column
    // or row would turn into a huge size_t. Radius 5 on an open grid gives 81 cells.
    std::set<std::pair<int, int>> out;
    for (int dr = -radius; dr <= radius; ++dr)
        for (int dc = -radius; dc <= radius; ++dc)
            if (dc * dc + dr * dr <= radius * radius && cellInside(c + dc, r + dr, g.width, g.height) &&
                g.cells[static_cast<size_t>(c + dc) + static_cast<size_t>(r + dr) * g.width] != 0)
                out.insert({c + dc, r + dr});
    return out;
}

TEST(NavTravelMap, FakeObstaclesRingTheDrivableArea) {
    TravelMap map;
    map.loadFeasibleMap(openGrid(3, 3, 0.05, 255));
    PointList const ring = map.getFakeObstacles();
    // A ring one cell wide around 3 x 3 cells: 5 * 5 - 9 = 16, all of them outside the grid.
    ASSERT_EQ(ring.size(), 16u);
    std::set<std::pair<int, int>> cells;
    // Rounding, not truncating, keeps a small division error from moving a point into the
    // neighbouring cell.
    for (auto const& p : ring)
        cells.insert({static_cast<int>(std::lround(p.x / 0.05)), static_cast<int>(std::lround(p.y / 0.05))});
    // Ring cell (-1, 1) touches three drivable cells, yet it may be listed only once; 16 distinct
    // cells for 16 points rule out duplicates.
    EXPECT_EQ(cells.size(), 16u);
    EXPECT_TRUE(cells.count({-1, -1}) && cells.count({3, 3}) && cells.count({-1, 3}) && cells.count({3, -1}))
        << "each ring corner sees the grid corner diagonally";
    EXPECT_EQ(ring.front().x, -0.05) << "ordered by column, then row";
    EXPECT_EQ(ring.front().y, -0.05);

    GridMapFeasible g = openGrid(7, 7, 0.05, 0);
    cellOf(g, 3, 3) = 255;
    // Loading again on the same object replaces the first grid, so no point of the 16-cell ring
    // may remain in the counts below.
    map.loadFeasibleMap(g);
    struct Case {
        std::string label;
        int x, y;
        bool edge;
    };
    std::vector<Case> const cases{
        {"drivable cell", 3, 3, false},
        {"blocked beside a drivable cell", 2, 3, true},
        {"blocked diagonally beside it", 4, 4, true},
        {"blocked with no drivable neighbour", 0, 0, false},
        {"outside the grid with no drivable neighbour", -1, -1, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(map.isEdgePoint(c.x, c.y), c.edge);
    }
    EXPECT_EQ(map.getFakeObstacles().size(), 8u);
    // The centre is cell (3, 3). Its side neighbours are 0.05 m away and the diagonal ones about
    // 0.071 m, so radius 0.05 takes four, its bound included, and 0.075 takes all eight.
    EXPECT_EQ(map.getFakeObstacles(point<double>(0.15, 0.15), 0.05).size(), 4u) << "one cell: the four sides";
    EXPECT_EQ(map.getFakeObstacles(point<double>(0.15, 0.15), 0.075).size(), 8u) << "and the diagonals";
    // The closest edge cell, (2, 2), is about 0.14 m from this centre.
    EXPECT_EQ(map.getFakeObstacles(point<double>(0.0, 0.0), 0.05).size(), 0u);
    // 1e9 m is 2e10 cells, more than a 32-bit int holds, so the search range has to be limited to
    // the grid.
    EXPECT_EQ(map.getFakeObstacles(point<double>(0.15, 0.15), 1e9).size(), 8u) << "a huge radius walks only the grid";
}

TEST(NavTravelMap, ObstacleDisksAndTheirRestore) {
    GridMapFeasible const grid = openGrid(80, 80);
    TravelMap map;
    map.loadFeasibleMap(grid);
    map.addObsPoints({{2.0, 2.0}});
    EXPECT_EQ(changedCells(map.getFeasibleMap(), grid), diskOf(grid, 40, 40, 5)) << "0.3 / 0.05 is just below 6";
    EXPECT_EQ(changedCells(map.getFeasibleMap(), grid).size(), 81u);

    // An update whose only point lies 4 m away restores every cell.
    map.updateObsPoints({{4.0, 0.0}}, RobotState(0.5, 0.5, 0.0), false);
    // The scan is not empty, so the update runs: its point is filtered out at 4 m, nothing is
    // kept, and the disk added before is undone.
    EXPECT_EQ(map.getFeasibleMap().cells, grid.cells);

    // A disk at the grid's corner blocks only the cells that exist; the restore leaves the grid whole.
    map.addObsPoints({{0.0, 0.0}});
    // Only the quarter with dc >= 0 and dr >= 0 exists here, 26 of the 81 cells.
    EXPECT_EQ(changedCells(map.getFeasibleMap(), grid), diskOf(grid, 0, 0, 5));
    map.resetToStaticMap();
    EXPECT_EQ(map.getFeasibleMap().cells, grid.cells);
    EXPECT_FALSE(map.hasPatch());
}

TEST(NavTravelMap, ObstacleOnABlockedCellOrOutsideChangesNothing) {
    GridMapFeasible grid = openGrid(40, 40);
    cellOf(grid, 20, 20) = 0;
    TravelMap map;
    map.loadFeasibleMap(grid);
    double const nan = std::numeric_limits<double>::quiet_NaN();
    // In turn: the blocked cell (20, 20), column -60, a cell far past the grid, and NaN in either
    // coordinate. NaN has no cell, and converting it to int is undefined in C++, so it must be
    // rejected before that.
    map.addObsPoints({{1.0, 1.0}, {-3.0, 1.0}, {1e6, 1e6}, {nan, 0.5}, {0.5, nan}});
    EXPECT_EQ(map.getFeasibleMap().cells, grid.cells);
    // The disk of a drivable cell next to it leaves the blocked cell 0 and restores it as 0.
    map.addObsPoints({{1.05, 1.0}});
    EXPECT_EQ(map.getFeasibleMap().cells[20 + 20 * 40], 0);
    map.resetToStaticMap();
    EXPECT_EQ(map.getFeasibleMap().cells, grid.cells);
}

TEST(NavTravelMap, SecondAddRestoresTheFirstPatch) {
    GridMapFeasible const grid = openGrid(80, 80);
    TravelMap map;
    map.loadFeasibleMap(grid);
    map.addObsPoints({{1.0, 1.0}});
    map.addObsPoints({{3.0, 3.0}});
    // The centres (20, 20) and (60, 60) are too far apart for their disks to overlap, so any cell
    // left from the first call would show up here.
    EXPECT_EQ(changedCells(map.getFeasibleMap(), grid), diskOf(grid, 60, 60, 5)) << "only the second disk";
    map.resetToStaticMap();
    EXPECT_EQ(map.getFeasibleMap().cells, grid.cells) << "byte for byte";
}

TEST(NavTravelMap, CellSizeFollowsTheGrid) {
    struct Case {
        std::string label;
        double resolution;
        int radius;  // disk radius in cells
    };
    // 0.3 / 0.1 and 0.3 / 0.05 both fall just below a whole number.
    for (auto const& c : std::vector<Case>{{"0.05 m grid", 0.05, 5}, {"0.1 m grid", 0.1, 2}}) {
        SCOPED_TRACE(c.label);
        // Cutting the radius to whole cells makes the blocked reach depend on the grid: 5 * 0.05 =
        // 0.25 m, but 2 * 0.1 = 0.2 m.
        GridMapFeasible const grid = openGrid(60, 60, c.resolution);
        TravelMap map;
        map.loadFeasibleMap(grid);
        EXPECT_EQ(map.m_cellSize, c.resolution);
        map.addObsPoints({{30 * c.resolution, 30 * c.resolution}});
        EXPECT_EQ(changedCells(map.getFeasibleMap(), grid), diskOf(grid, 30, 30, c.radius));
    }
}

TEST(NavTravelMap, UpdateKeepsMemoryOnlyWhereTheScanDoesNotLook) {
    GridMapFeasible const grid = openGrid(200, 200);  // 10 m x 10 m
    RobotState const robot(5.0, 5.0, 0.0);
    // A first update sees an obstacle 1 m behind the robot.
    auto primed = [&] {
        // A fresh map for each case, so that no case sees obstacles left by another.
        TravelMap map;
        map.loadFeasibleMap(grid);
        map.updateObsPoints({{-1.0, 0.0}}, robot, false);
        return map;
    };
    struct Case {
        std::string label;
        PointList scan;  // robot frame
        // Passed as the last argument of updateObsPoints(); the labels call it K.
        bool keep;
        // With the robot at (5, 5) and heading 0, a scan point (x, y) falls on cell ((5 + x) /
        // 0.05, (5 + y) / 0.05): (-1, 0) gives (80, 100) and (1, 0.5) gives (120, 110).
        std::set<std::pair<int, int>> blockedCentres;
    };
    std::vector<Case> const cases{
        {"K true: behind survives beside the new point ahead",
         {{1.0, 0.5}, {1.0, -0.5}},
         true,
         {{80, 100}, {120, 110}, {120, 90}}},
        {"K false: behind is dropped", {{1.0, 0.5}, {1.0, -0.5}}, false, {{120, 110}, {120, 90}}},
        {"K true, scan looking behind: dropped", {{-1.5, 0.0}, {-1.5, -0.1}}, true, {{70, 100}, {70, 98}}},
        {"points at 4 m or more are ignored", {{4.0, 0.0}, {0.0, -4.5}}, false, {}},
        {"K true: memory survives when all new points are far", {{4.0, 0.0}, {0.0, 4.5}}, true, {{80, 100}}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        TravelMap map = primed();
        map.updateObsPoints(c.scan, robot, c.keep);
        // Built as a union because disks can overlap, as those around (70, 100) and (70, 98) do.
        std::set<std::pair<int, int>> expected;
        for (auto const& ctr : c.blockedCentres) {
            auto const d = diskOf(grid, ctr.first, ctr.second, 5);
            expected.insert(d.begin(), d.end());
        }
        EXPECT_EQ(changedCells(map.getFeasibleMap(), grid), expected);
    }
    // An empty scan leaves the previous obstacles in place.
    TravelMap map = primed();
    // Unlike a scan with only far points, which clears the obstacles when K is false, an empty one
    // changes nothing.
    map.updateObsPoints({}, robot, false);
    EXPECT_EQ(changedCells(map.getFeasibleMap(), grid), diskOf(grid, 80, 100, 5));
    ASSERT_EQ(map.m_obsPoints.size(), 1u);
    // Obstacles are remembered in map coordinates, not in the robot frame: 5.0 - 1.0 = 4.0.
    EXPECT_NEAR(map.m_obsPoints[0].x, 4.0, 1e-12);
}

TEST(NavTravelMap, UpdateBeforeAMapIsLoadedIsRefused) {
    TravelMap map;
    testing::internal::CaptureStdout();
    map.updateObsPoints({{1.0, 0.0}}, RobotState(), false);
    std::string const out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("TravelMap:Map is not ready for work."), std::string::npos) << out;
    // The refused scan must not be stored, or it would appear once a map is loaded.
    EXPECT_TRUE(map.m_obsPoints.empty());
    // A copy holds its own patch.
    map.loadFeasibleMap(openGrid(40, 40));
    map.addObsPoints({{1.0, 1.0}});
    // Copied while the disk is in place. Resetting the first map must not use up the copy's patch,
    // or the copy could no longer restore its own cells.
    TravelMap copy(map);
    map.resetToStaticMap();
    EXPECT_TRUE(copy.hasPatch());
    copy.resetToStaticMap();
    EXPECT_EQ(copy.getFeasibleMap().cells, map.getFeasibleMap().cells);
}

// The test site's map as a travel map: drivable 255, the rendered walls grown by one cell blocked (the
// margin a feasible map keeps), so that scan points on known walls fall on blocked cells.
GridMapFeasible siteFeasible(testkit::OccupancyGrid const& occ) {
    GridMapFeasible g;
    g.originX = occ.origin_x;
    g.originY = occ.origin_y;
    g.width = occ.width;
    g.height = occ.height;
    g.resolution = occ.resolution;
    g.cells.assign(static_cast<size_t>(g.width) * g.height, 255);
    for (int r = 0; r < occ.height; ++r)
        for (int c = 0; c < occ.width; ++c) {
            // The two grids have opposite meanings: non-zero is a wall in `occ`, while 0 is
            // blocked in `g`. Reading one and writing the other keeps the growth to one cell, as
            // grown cells are not grown again.
            if (occ.cells[r][c] == 0) continue;
            for (int dr = -1; dr <= 1; ++dr)
                for (int dc = -1; dc <= 1; ++dc)
                    if (cellInside(c + dc, r + dr, g.width, g.height)) cellOf(g, c + dc, r + dr) = 0;
        }
    return g;
}

TEST(NavTravelMap, SiteScanBlocksTheUnknownBoxAndForgetsItBehind) {
    testkit::World const site = testkit::World::testSite();
    testkit::World seen = site;
    seen.addObstacle({8.0, 7.0}, 0.4, 0.4);  // a pallet the map does not know
    // Surfaces from this index on belong to the box; this holds as long as addObstacle() appends
    // to the site's surfaces.
    size_t const boxFirst = site.surfaces().size();
    // Rendered from `site`, while the lidar scans `seen`, so the box is the one difference between
    // map and scan.
    GridMapFeasible const grid = siteFeasible(testkit::renderOccupancy(site, 0.05, 1.0));
    TravelMap map;
    map.loadFeasibleMap(grid);
    testkit::LidarConfig config;
    // A fixed seed keeps the simulated scan the same in each run.
    config.seed = 7;
    testkit::SimLidar lidar(seen, config);

    // From 2 m before the box.
    testkit::Pose2 const near{6.0, 7.0, 0.0};
    testkit::LidarScan const scan = lidar.scan(near);
    PointList const points = testkit::toPoints<point<double>>(scan.points_robot);
    map.updateObsPoints(points, RobotState(near.x, near.y, near.theta), false);
    std::set<std::pair<int, int>> expected;
    size_t boxHits = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        // The same 4 m limit as in updateObsPoints(); the two must change together.
        if (std::hypot(points[i].x, points[i].y) >= 4.0) continue;
        // Index i is shared by `points`, `points_robot` and `surfaces`, so the three lists must
        // keep the same order.
        testkit::Vec2 const w = testkit::transform(near, scan.points_robot[i]);
        int const c = nearestCell(w.x, grid.originX, grid.resolution),
                  r = nearestCell(w.y, grid.originY, grid.resolution);
        if (!cellInside(c, r, grid.width, grid.height) ||
            grid.cells[static_cast<size_t>(c) + static_cast<size_t>(r) * grid.width] == 0)
            continue;
        EXPECT_GE(static_cast<size_t>(scan.surfaces[i]), boxFirst) << "only the box lies on drivable cells";
        ++boxHits;
        auto const d = diskOf(grid, c, r, 5);
        expected.insert(d.begin(), d.end());
    }
    // Without a minimum, a scan that missed the box would leave both sets empty and the comparison
    // below would pass.
    EXPECT_GT(boxHits, 10u);
    EXPECT_EQ(changedCells(map.getFeasibleMap(), grid), expected) << "the box's cells grown by the 5-cell disk";
    GridMapFeasible const blocked = map.getFeasibleMap();
    // The box is 0.4 m wide around x = 8.0, so its near face is at 8.0 - 0.2 = 7.8.
    EXPECT_EQ(blocked.cells[static_cast<size_t>(nearestCell(7.8, grid.originX, 0.05)) +
                            static_cast<size_t>(nearestCell(7.0, grid.originY, 0.05)) * grid.width],
              0)
        << "the box's near face";

    // From 4 m past the box, facing on: it lies behind, outside the lidar's view and range.
    testkit::Pose2 const past{12.2, 7.0, 0.0};
    PointList const later = testkit::toPoints<point<double>>(lidar.scan(past).points_robot);
    // K false drops the remembered box, and points on known walls fall on cells that are already
    // blocked. The scan must contain points, since an empty one would leave the box in place.
    map.updateObsPoints(later, RobotState(past.x, past.y, past.theta), false);
    EXPECT_EQ(map.getFeasibleMap().cells, grid.cells) << "restored byte for byte";
}

}  // namespace
