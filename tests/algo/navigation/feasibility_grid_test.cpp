// Feasibility grids along routes: route bands, laser clearing, merging, border cells, robot outline.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "algo/navigation/nav_utils.h"

namespace {

using algo::GridMapFeasible;
using algo::Line;
using algo::PointList;

// Checks the grids that rate how well each cell suits travel, where 0 means not passable and
// higher values are better. Some tests generate a grid from route lines, band widths and laser
// points; others start from a uniform grid made here and apply one operation, such as merging,
// clearing or searching for border cells. Cells lie row after row from the origin, with 5 cm cells
// in the grids made by hand. The last test covers the points along a robot's outline.
GridMapFeasible feasibleFilled(int width, int height, uint8_t value, double ox = 0.0, double oy = 0.0) {
    GridMapFeasible g;
    g.width = width;
    g.height = height;
    g.resolution = 0.05;
    g.origin = algo::point<double>(ox, oy);
    g.cells.assign(static_cast<std::size_t>(width) * height, value);
    return g;
}

// Does no range check, so callers must keep col and row inside the grid. Row 0 is the one at the
// origin, with the lowest y.
uint8_t feasibleAt(GridMapFeasible const& g, int col, int row) { return g.cells[col + row * g.width]; }

// The line runs towards +x, so its right side is -y and the peak is expected near y = -0.5, half
// the width from the line.
TEST(FeasibilityGrid, SingleLineBandPeaksRightOfTravel) {
    double const w = 1.0;
    GridMapFeasible g;
    ASSERT_TRUE(algo::generate_feasible_map({}, algo::Range2D(), {Line(0, 0, 10, 0)}, {w}, 0.3, g));
    EXPECT_DOUBLE_EQ(g.origin.x, -w);
    EXPECT_DOUBLE_EQ(g.origin.y, -w);
    EXPECT_EQ(g.width, 239);  // 12 m / c, c slightly above 0.05: 239.99... truncated
    EXPECT_EQ(g.height, 39);  // 2 m / c: 39.99... truncated
    // The column across the middle of the line: find the row of the highest value.
    int const col = 110;
    int best = 0;
    for (int r = 0; r < g.height; ++r) {
        // The strict comparison keeps the lowest row when several share the highest value.
        if (feasibleAt(g, col, r) > feasibleAt(g, col, best)) best = r;
    }
    double const yBest = g.origin.y + best * g.resolution;
    EXPECT_GE(feasibleAt(g, col, best), 246);
    EXPECT_NEAR(yBest, -w / 2.0, 0.15);
    // Values rise from the left edge (+y) towards the peak.
    EXPECT_LT(feasibleAt(g, col, 30), feasibleAt(g, col, 20));
    // With the origin at y = -1, row 30 lies near y = 0.5, row 20 near the line itself and the
    // peak near row 10, so the three values must climb in that order.
    EXPECT_LT(feasibleAt(g, col, 20), feasibleAt(g, col, best));
}

TEST(FeasibilityGrid, CloudPointsCarveDiscs) {
    algo::LaserCloudBlocks blocks;
    algo::Range2D range;
    // Fills both the blocks and their range, which the generator needs together. Only the middle
    // point lies on the route; the other two are 5 m to the side.
    algo::point_list_to_laser_cloud_blocks({{0.0, -5.0}, {5.0, 0.0}, {20.0, 5.0}}, blocks, range);
    GridMapFeasible g;
    ASSERT_TRUE(algo::generate_feasible_map(blocks, range, {Line(0, 0, 10, 0)}, {1.5}, 0.3, g));
    int const c = static_cast<int>(std::lround((5.0 - g.origin.x) / g.resolution));
    int const r = static_cast<int>(std::lround((0.0 - g.origin.y) / g.resolution));
    EXPECT_EQ(feasibleAt(g, c, r), 0);
    // The radius of 0.3 m is 6 cells. Testing 5 cells away as cleared and 8 as kept leaves room
    // for rounding at the rim.
    EXPECT_EQ(feasibleAt(g, c + 5, r), 0);
    EXPECT_NE(feasibleAt(g, c + 8, r), 0);
}

TEST(FeasibilityGrid, BadRouteListsAreRefused) {
    struct Case {
        char const* label;
        std::vector<Line> lines;
        std::vector<double> widths;
        bool ok;
    };
    Case const cases[] = {
        {"more widths than lines", {Line(0, 0, 1, 0)}, {1.0, 1.0}, false},
        {"more lines than widths", {Line(0, 0, 1, 0), Line(1, 0, 2, 0)}, {1.0}, false},
        {"no line", {}, {}, false},
        {"thin band drawn one pixel wide", {Line(0, 0, 5, 0)}, {0.1}, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // The grid starts as 2 x 2 cells of value 7, so a refused call can be shown to leave its
        // output untouched.
        GridMapFeasible g = feasibleFilled(2, 2, 7);
        EXPECT_EQ(algo::generate_feasible_map({}, algo::Range2D(), c.lines, c.widths, 0.3, g), c.ok);
        if (!c.ok) {
            EXPECT_EQ(g.width, 2);
            EXPECT_EQ(g.cells[0], 7);
        } else {
            EXPECT_GT(g.width, 0);
        }
    }
}

// A segment of zero length has no direction (its heading came out NaN and was cast to int): it paints
// nothing, and the grid is the one of the other segments.
TEST(FeasibilityGrid, ZeroLengthSegmentsPaintNothing) {
    GridMapFeasible alone;
    ASSERT_TRUE(algo::generate_feasible_map({}, algo::Range2D(), {Line(0, 0, 10, 0)}, {1.0}, 0.3, alone));
    // The empty segment comes first in one list and between two equal lines in the other. Painting
    // the same line twice must also give the same grid as painting it once.
    for (auto const& lines : {std::vector<Line>{Line(0, 0, 0, 0), Line(0, 0, 10, 0)},
                              std::vector<Line>{Line(0, 0, 10, 0), Line(5, 0, 5, 0), Line(0, 0, 10, 0)}}) {
        SCOPED_TRACE(lines.size());
        GridMapFeasible g;
        ASSERT_TRUE(
            algo::generate_feasible_map({}, algo::Range2D(), lines, std::vector<double>(lines.size(), 1.0), 0.3, g));
        ASSERT_EQ(g.width, alone.width);
        ASSERT_EQ(g.height, alone.height);
        EXPECT_EQ(g.cells, alone.cells);
    }
}

TEST(FeasibilityGrid, MergesTakeMinAndMaxOverTheOverlap) {
    GridMapFeasible s = feasibleFilled(3, 3, 0);
    // The source runs 0, 20, 40 up to 160. Against 70, the maximum changes the cells from index 4
    // (80) onwards, and the minimum the four before it.
    for (int i = 0; i < 9; ++i) s.cells[i] = static_cast<uint8_t>(i * 20);
    GridMapFeasible d = feasibleFilled(3, 3, 70);
    algo::copy_max_val(s, d);
    std::vector<uint8_t> const maxExpect = {70, 70, 70, 70, 80, 100, 120, 140, 160};
    EXPECT_EQ(d.cells, maxExpect);
    d = feasibleFilled(3, 3, 70);
    algo::copy_min_val(s, d);
    std::vector<uint8_t> const minExpect = {0, 20, 40, 60, 70, 70, 70, 70, 70};
    EXPECT_EQ(d.cells, minExpect);

    // Source starting half a cell further: its start cell in the destination rounds to 1 (halves away).
    GridMapFeasible shifted = feasibleFilled(2, 1, 200, 0.025, 0.0);
    GridMapFeasible dest = feasibleFilled(3, 1, 10);
    algo::copy_max_val(shifted, dest);
    // The shift of 0.025 m is half a cell and rounds to 1, so the two source cells land on columns
    // 1 and 2 while column 0 keeps its 10.
    std::vector<uint8_t> const shiftExpect = {10, 200, 200};
    EXPECT_EQ(dest.cells, shiftExpect);

    // No overlap: unchanged.
    GridMapFeasible far = feasibleFilled(2, 2, 255, 10.0, 10.0);
    GridMapFeasible same = feasibleFilled(2, 2, 1);
    algo::copy_max_val(far, same);
    EXPECT_EQ(same.cells, std::vector<uint8_t>(4, 1));
}

TEST(FeasibilityGrid, BorderCellsBecomeFakeObstacles) {
    GridMapFeasible g = feasibleFilled(5, 5, 200, 1.0, 2.0);
    g.cells[2 + 2 * 5] = 0;  // one 0 cell inside a feasible area
    PointList const one = algo::get_fake_obstacles(g);
    ASSERT_EQ(one.size(), 1u);
    // Column 2 gives 1.0 + 2 * 0.05 = 1.1: the point is the origin plus whole cells, with no half
    // cell added. The feasible neighbours are not reported, only the 0 cell.
    EXPECT_DOUBLE_EQ(one[0].x, 1.1);
    EXPECT_DOUBLE_EQ(one[0].y, 2.1);

    GridMapFeasible zeros = feasibleFilled(4, 4, 0);
    // Without a feasible cell there is no border, and the edge of the grid does not count as one.
    EXPECT_TRUE(algo::get_fake_obstacles(zeros).empty());

    // Around a centre: only the border cells within the radius.
    GridMapFeasible half = feasibleFilled(10, 1, 0);
    for (int c = 5; c < 10; ++c) half.cells[c] = 100;
    // Cells 0 to 4 are 0 and the rest 100, so only cell 4 is a border cell, at x = 0.2. The next
    // two calls centre on it and then 0.2 m away, outside the radius of 0.1.
    EXPECT_EQ(algo::get_fake_obstacles(half).size(), 1u);
    EXPECT_EQ(algo::get_fake_obstacles(half, {0.2, 0.0}, 0.1).size(), 1u);
    EXPECT_TRUE(algo::get_fake_obstacles(half, {0.0, 0.0}, 0.1).empty());
}

TEST(FeasibilityGrid, LaserClearingBelowOneCellClearsOwnCells) {
    GridMapFeasible g = feasibleFilled(10, 10, 200);
    // The radius is smaller than a cell, yet each point still clears the cell it falls in. The
    // third point is far outside the 0.5 m grid and clears nothing.
    algo::update_laser_points({{0.1, 0.1}, {0.3, 0.4}, {50.0, 50.0}}, 0.02, g);
    int zeros = 0;
    for (uint8_t v : g.cells) zeros += v == 0 ? 1 : 0;
    EXPECT_EQ(zeros, 2);
    EXPECT_EQ(feasibleAt(g, 2, 2), 0);
    EXPECT_EQ(feasibleAt(g, 6, 8), 0);

    GridMapFeasible h = feasibleFilled(10, 10, 200);
    algo::update_laser_points({{0.0, 0.0}}, 0.1, h);  // a disc of 2 cells at the corner, clipped
    EXPECT_EQ(feasibleAt(h, 0, 0), 0);
    EXPECT_EQ(feasibleAt(h, 2, 0), 0);
    EXPECT_NE(feasibleAt(h, 3, 0), 0);
    // Two cells along both axes is about 2.8 cells away, beyond the radius of 2: a disc is
    // cleared, not a square.
    EXPECT_NE(feasibleAt(h, 2, 2), 0);

    GridMapFeasible untouched = feasibleFilled(3, 3, 9);
    algo::update_laser_points({}, 1.0, untouched);
    // At this resolution a radius of 1 m would span a billion cells; the call must leave the grid
    // as it is.
    untouched.resolution = 1e-9;
    algo::update_laser_points({{0.0, 0.0}}, 1.0, untouched);
    EXPECT_EQ(untouched.cells, std::vector<uint8_t>(9, 9));
}

TEST(FeasibilityGrid, OutlineWithSpacingOverTheRobotSize) {
    algo::RobotShapeRect shape;
    shape.front = 0.5;
    shape.back = 0.3;
    shape.left = 0.2;
    shape.right = 0.2;
    PointList const pts =
        algo::generateRobotPoints(algo::orientedpoint<double, double>(1.0, 2.0, M_PI / 2), shape, 5.0);
    ASSERT_EQ(pts.size(), 4u + 4u * 1u);  // the corners, then four runs of only their start
    // A = front-left (0.5, 0.2) turned by 90 degrees: (1 - 0.2, 2 + 0.5).
    EXPECT_NEAR(pts[0].x, 0.8, 1e-12);
    EXPECT_NEAR(pts[0].y, 2.5, 1e-12);
    EXPECT_NEAR(pts[3].x, 1.2, 1e-12);  // D = back-right (-0.3, -0.2)
    EXPECT_NEAR(pts[3].y, 1.7, 1e-12);
    // Each corner is listed among the first four and again as the start of a run, so the
    // duplicates are expected.
    EXPECT_EQ(pts[4], pts[0]);
    EXPECT_EQ(pts[5], pts[2]);

    PointList const dense = algo::generateRobotPoints(algo::orientedpoint<double, double>(0, 0, 0), shape, 0.1);
    // Sides of 0.8 m and 0.4 m at 0.1 m spacing give 9 and 5 points, both ends included: 4 + 18 +
    // 10 = 32.
    EXPECT_EQ(dense.size(), 4u + 2u * 9u + 2u * 5u);
}

}  // namespace
