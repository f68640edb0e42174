// Grids from point maps: splatted and nearest-point probability grids, black-and-white grids, distance
// grids (whole and per tile) and their probability form, with the size and empty-list guards.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "nav/map_convert.h"

namespace {

using namespace yqind_libs;

// Cells lie row by row in one flat array, so the index is row * width + col; the casts do the sum
// in size_t rather than int. There is no bounds check here: row and col must lie inside the grid,
// which is why the case loop asserts height and width before it reads a cell.
uint8_t compactAt(GridMapCompact const& g, int row, int col) {
    return g.cells[static_cast<size_t>(row) * g.width + static_cast<size_t>(col)];
}

// Brute-force nearest distance, for comparison.
double bruteNearest(PointList const& points, double x, double y) {
    // Starting from infinity means an empty list gives infinity rather than 0.
    double best = std::numeric_limits<double>::infinity();
    for (auto const& p : points) best = std::min(best, std::hypot(p.x - x, p.y - y));
    return best;
}

TEST(NavPointMaps, EdgeCasesOfTheGrids) {
    double const s = 0.05;
    struct Case {
        std::string label;
        GridMapCompact grid;
        int rows, cols;
        int row, col;
        int value;
    };
    // The grids are built while this table is initialised, before the loop runs. In the third case
    // column 4, row 2 is (0.1, 0): 0.05 from one point and 0.1 from the other, worth about 153 and
    // 34, so a sum would show 187. In the fourth, row 6 lies 0.3 from both points, where the bare
    // Gaussian would still give 82; the expected 0 pins the cut-off.
    std::vector<Case> const cases{
        {"one point: one cell of 252", computeProbMapSimple({{1.0, 2.0}}, 0.05, s), 1, 1, 0, 0, 252},
        {"a cell 0.05 from the point holds round(252 exp(-0.5))", computeProbMapSimple({{0, 0}, {0.5, 0}}, 0.05, s), 1,
         11, 0, 1, 153},
        {"two points a cell apart: the larger Gaussian, not the sum",
         computeProbMapSimple({{0, 0}, {0.05, 0}}, Range2D(-0.1, 0.15, -0.1, 0.1), 0.05, s), 5, 6, 2, 4, 153},
        {"nearest point exactly 0.3 away stays 0", computeProbMapCompact({{0, 0}, {0, 0.6}}, 0.05, 0.2), 13, 1, 6, 0,
         0},
        {"nearest point 0.25 away", computeProbMapCompact({{0, 0}, {0, 0.6}}, 0.05, 0.2), 13, 1, 5, 0,
         static_cast<int>(std::lround(252 * std::exp(-0.0625 / 0.08)))},
        {"compact on a point", computeProbMapCompact({{0, 0}, {0, 0.6}}, 0.05, 0.2), 13, 1, 12, 0, 252},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(c.grid.height, c.rows);
        ASSERT_EQ(c.grid.width, c.cols);
        EXPECT_EQ(compactAt(c.grid, c.row, c.col), c.value);
    }
    // The splat window is 11 x 11 cells whatever sigma is: beyond it cells stay 0.
    GridMapCompact const wide = computeProbMapSimple({{0, 0}, {1, 0}}, 0.05, 1.0);
    // Column 5 is the last one the first point's window reaches, five cells either side of the
    // centre. Column 10 is ten cells from both points; with sigma 1.0 the Gaussian there would
    // still be about 222, so a 0 can only come from the window.
    EXPECT_GT(compactAt(wide, 0, 5), 0);
    EXPECT_EQ(compactAt(wide, 0, 10), 0) << "0.5 m from the first point, 0.5 m from the second: outside both";

    // An empty list still yields a grid, one cell holding 0, unlike the oversized input further
    // down, which yields no cells.
    GridMap const bw = computeBwMap({}, 0.05);
    ASSERT_EQ(bw.height, 1);
    ASSERT_EQ(bw.width, 1);
    EXPECT_EQ(bw.cells[0][0], 0.0);
    // The extent 0.1 by 0.05 counts both ends: 3 columns, 2 rows. The points fall in opposite
    // corners, [0][0] and [1][2], so swapped rows and columns would show.
    GridMap const bw2 = computeBwMap({{0, 0}, {0.1, 0.05}}, 0.05);
    ASSERT_EQ(bw2.width, 3);
    ASSERT_EQ(bw2.height, 2);
    EXPECT_EQ(bw2.cells[0][0] + bw2.cells[1][2], 2.0);
    EXPECT_EQ(bw2.cells[0][1] + bw2.cells[0][2] + bw2.cells[1][0] + bw2.cells[1][1], 0.0);

    GridMap dist(0.1, 0.0, 0.0, 0.0, 0.05, 0.0);
    dist.cells[0][1] = 0.2;
    dist.cells[0][2] = 5.0;
    // Cell [0][0] keeps its initial distance 0 and must map to exactly 1; 0.2 is one sigma, giving
    // exp(-0.04 / 0.08) = exp(-0.5).
    GridMap const prob = distMap2probMap(dist, 0.2);
    EXPECT_EQ(prob.cells[0][0], 1.0);
    EXPECT_NEAR(prob.cells[0][1], std::exp(-0.5), 1e-15);
    EXPECT_EQ(prob.width, 3);
    EXPECT_EQ(prob.resolution, 0.05);
}

TEST(NavPointMaps, DistanceGridIsTheNearestPointDistance) {
    PointList const points{{0.3, 0.2}, {1.7, 0.9}, {0.9, 1.4}, {1.2, 0.1}};
    GridMap const g = computeDistMap(points, Range2D(0, 2, 0, 1.5), 0.1);
    ASSERT_EQ(g.width, 21);
    ASSERT_EQ(g.height, 16);
    // Rows follow y and columns follow x. The range starts at 0 on both axes, so index times 0.1
    // is already the map coordinate and no origin has to be added.
    for (int i = 0; i < g.height; ++i)
        for (int j = 0; j < g.width; ++j)
            ASSERT_NEAR(g.cells[i][j], bruteNearest(points, j * 0.1, i * 0.1), 1e-6) << i << "," << j;
    // Without a range the grid starts at the smallest coordinates of the points, here (0.3, 0.1),
    // taken from two different points. Row 1 is therefore y = 0.2, and cell [0][0] lies one sigma
    // from its nearest point.
    GridMap const p = computeProbMap(points, 0.1, 0.1);
    EXPECT_EQ(p.originX, 0.3);
    EXPECT_NEAR(p.cells[1][0], 1.0, 1e-12) << "the cell on (0.3, 0.2)";
    EXPECT_NEAR(p.cells[0][0], std::exp(-0.5), 1e-6) << "the cell 0.1 below it";
}

// A 1 m tile at 0.05 m cells (21 x 21); sigma 0.05 makes the border band 8 cells wide.
TEST(NavPointMaps, TileBorderBandIsEightSigmaInCells) {
    Range2D const tile(0, 1, 0, 1);
    PointList const tilePoints{{0.5, 0.5}};
    // All map points: the tile's own, one inside the tile that is not a tile point, and one two cells
    // beyond the tile's upper edge.
    PointList const all{{0.5, 0.5}, {0.6, 0.5}, {0.5, 1.1}};
    // Eight sigma are 0.4 m, or 8 cells. The second point of the full list tells the two sources
    // apart: cell (10, 12) lies right on it yet must answer 0.1, the distance to the tile's own
    // point, while cell (14, 12) in the band must answer 0.2 from it instead of the 0.224 the tile
    // point would give.
    GridMap const g = computeDistMap(all, tilePoints, tile, 0.05, 0.05);
    ASSERT_EQ(g.height, 21);
    struct Case {
        std::string label;
        int row, col;
        double dist;
    };
    std::vector<Case> const cases{
        {"upper edge cell under the outside point", 20, 10, 0.1},
        {"row 14 lies in the upper band", 14, 12, bruteNearest(all, 0.6, 0.7)},
        {"inner cell answers from the tile points only", 10, 12, 0.1},
        {"inner cell on the tile point", 10, 10, 0.0},
        {"lower border cell takes all points", 0, 6, bruteNearest(all, 0.3, 0.0)},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_NEAR(g.cells[c.row][c.col], c.dist, 1e-6);
    }

    // A capture has to be closed by GetCapturedStdout before the next one opens, as googletest
    // allows one stdout capture at a time. The comparison below is exact, so the space before the
    // newline counts.
    testing::internal::CaptureStdout();
    GridMap const empty = computeDistMap(all, {}, tile, 0.05, 0.05);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "computeDistMap SMALL KD TREE IS EMPTY \n");
    // With no tile points the inner cells hold the filler 100000, while the border band is still
    // filled from the full list: cell (20, 10) finds the point at (0.5, 1.1).
    EXPECT_EQ(empty.cells[10][10], 100000.0);
    EXPECT_NEAR(empty.cells[20][10], 0.1, 1e-6);

    std::vector<GridMap> const list = computeProMapList(all, {tilePoints, {}}, {tile, Range2D(1, 2, 0, 1)}, 0.05, 0.05);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].originX, 1.0);
    EXPECT_NEAR(list[0].cells[10][10], 1.0, 1e-9);
    // Exact equality holds because a distance of 100000 at sigma 0.05 means exp(-2e12), which
    // underflows to 0.
    EXPECT_EQ(list[1].cells[10][10], 0.0) << "a tile without points: probability 0 inside";
    testing::internal::CaptureStdout();
    // Two ranges but one point list: the result has one grid, and a line naming the function is
    // printed. With both lists empty the result is simply empty.
    EXPECT_EQ(computeProMapList(all, {tilePoints}, {tile, tile}, 0.05, 0.05).size(), 1u);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("computeProMapList"), std::string::npos);
    EXPECT_TRUE(computeProMapList(all, {}, {}, 0.05, 0.05).empty());
}

// One stray point a kilometre away asked for a 20,001 x 20,001 grid of doubles (3.2 GB, or an abort on
// bad_alloc under a memory cap): every builder of a grid of doubles refuses it with the size message
// and an empty grid.
TEST(NavPointMaps, AStrayPointOneKilometreAwayGivesTheSizeMessage) {
    PointList const points{{0, 0}, {0.5, 0.2}, {1000.0, 1000.0}};
    struct Case {
        char const* label;
        // Holding the call in a std::function delays the build until the loop has opened the
        // capture; a grid stored in the table would print its message too early. The lambdas refer
        // to points, which outlives them.
        std::function<GridMap()> build;
    } const cases[] = {
        {"distance map", [&] { return computeDistMap(points, 0.05); }},
        {"black-and-white map", [&] { return computeBwMap(points, 0.05); }},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        testing::internal::CaptureStdout();
        GridMap const grid = c.build();
        std::string const out = testing::internal::GetCapturedStdout();
        // 1000 m / 0.05 m + 1 = 20001 cells a side.
        EXPECT_NE(out.find("Map size out of memory. '20001*20001'"), std::string::npos) << out;
        EXPECT_TRUE(grid.cells.empty());
    }
}

TEST(NavPointMaps, BadInputGivesALineAndAnEmptyGrid) {
    double const nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::string label;
        PointList points;
        std::string message;
    };
    // The stray point asks for about 2e7 cells a side, some 4e14 in all, far more than a 32-bit
    // int can count.
    std::vector<Case> const cases{
        {"a stray point 10^6 m away", {{0, 0}, {1e6, 1e6}}, "Map size out of memory"},
        {"no points", {}, "left without distances"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // Each builder says it on its own.
        testing::internal::CaptureStdout();
        GridMap const dist = computeDistMap(c.points, 0.05);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        // Accepts both outcomes: no cells at all for the oversized request, or at most a single
        // cell when there are no points.
        EXPECT_LE(dist.width * dist.height, 1);
        testing::internal::CaptureStdout();
        GridMap const prob = computeProbMap(c.points, Range2D(0, 0.1, 0, 0.1), 0.05, 0.05);
        out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(prob.width, 3) << "the range, not the points, sets the size";
        // Reads as an implication: the message is required only when there are no points. A stray
        // point cannot enlarge a grid whose range is given, so no size message is demanded in that
        // case.
        EXPECT_TRUE(!c.points.empty() || out.find(c.message) != std::string::npos) << out;
        testing::internal::CaptureStdout();
        GridMapCompact const compact = computeProbMapCompact(c.points, 0.05, 0.05);
        out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        // Passes for a grid without cells as well as for one whose cells are all 0.
        for (uint8_t v : compact.cells) EXPECT_EQ(v, 0);
        testing::internal::CaptureStdout();
        GridMap const tile = computeDistMap(c.points, c.points, Range2D(0, 0.1, 0, 0.1), 0.05, 0.05);
        out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(!c.points.empty() || out.find(c.message) != std::string::npos) << out;
        EXPECT_EQ(tile.width, 3);
    }
    testing::internal::CaptureStdout();
    // One capture spans three calls, so the search at the end needs the message from at least one
    // of them; the empty cells are checked for each. The last call has a harmless point but a huge
    // range, so there the range alone must trigger the refusal.
    EXPECT_TRUE(computeProbMapSimple({{0, 0}, {1e6, 0}, {0, 1e6}}, 0.05, 0.05).cells.empty());
    EXPECT_TRUE(computeBwMap({{0, 0}, {-1e6, 1e6}}, 0.05).cells.empty());
    EXPECT_TRUE(computeDistMap({{0, 0}}, {{0, 0}}, Range2D(0, 1e7, 0, 1e7), 0.05, 0.05).cells.empty());
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Map size out of memory"), std::string::npos);

    // NaN points are left out; the finite ones still make their grid.
    testing::internal::CaptureStdout();
    // Two of the points have just one NaN coordinate, and that is enough to drop them. The range
    // gives 5 x 5 cells with (0, 0) at the centre, cell (2, 2), which must hold the full 252.
    GridMapCompact const simple =
        computeProbMapSimple({{nan, 0}, {0, 0}, {0.1, nan}}, Range2D(-0.1, 0.1, -0.1, 0.1), 0.05, 0.05);
    GridMap const dist = computeDistMap({{nan, nan}, {0.1, 0}}, Range2D(0, 0.1, 0, 0), 0.05);
    GridMap const bw = computeBwMap({{nan, 0}, {0.1, 0}}, 0.05);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(compactAt(simple, 2, 2), 252);
    EXPECT_NEAR(dist.cells[0][0], 0.1, 1e-6);
    // This grid takes its extent from the points, so a single row holding 1 shows that the NaN
    // point affected neither the size nor the cells.
    ASSERT_EQ(bw.cells.size(), 1u);
    EXPECT_EQ(bw.cells[0][0], 1.0);
}

}  // namespace
