// Grid records of the navigation library: construction over a range, its size limit, and the bounding
// rectangle of point lists.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "loc/grid_map.h"

using namespace yqind_libs;

// The arguments are maximum before minimum for x and then for y, followed by resolution and fill
// value. A side has round(range / resolution) + 1 cells because both ends get a cell: 1.0 / 0.05 =
// 20 gives 21, and a single point gives 1.
TEST(NavGridMap, ConstructorCoversTheRangeWithRoundedCellCounts) {
    struct Case {
        char const* label;
        double max_x;
        int width;
    } const cases[] = {
        {"0 to 1 m", 1.0, 21},
        {"0 to 1.02 m: 20.4 rounds down", 1.02, 21},
        {"0 to 0.975 m: 19.5 rounds away from zero", 0.975, 21},
        {"a single point", 0.0, 1},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        GridMap const m(c.max_x, 0.0, 0.5, 0.0, 0.05, -1.0);
        EXPECT_EQ(m.width, c.width);
        EXPECT_EQ(m.height, 11);
        // The row count is checked fatally first, since row 10 is indexed next.
        ASSERT_EQ(m.cells.size(), 11u);
        EXPECT_EQ(m.cells[10].size(), static_cast<size_t>(c.width));
        EXPECT_DOUBLE_EQ(m.cells[10].back(), -1.0);
    }
    // The minimum corner becomes the origin, negative values included.
    GridMap const shifted(3.0, -2.0, 1.0, -1.0, 0.5, 0.0);
    EXPECT_DOUBLE_EQ(shifted.originX, -2.0);
    EXPECT_DOUBLE_EQ(shifted.originY, -1.0);
    EXPECT_DOUBLE_EQ(shifted.resolution, 0.5);

    GridMap const empty;
    EXPECT_EQ(empty.width, 0);
    EXPECT_TRUE(empty.cells.empty());
}

TEST(NavGridMap, NegativeSizesAreRefusedWithTheSizeMessage) {
    // A maximum below its minimum by more than one and a half cells gives a negative side: not built,
    // the size message, an empty grid; nothing is thrown.
    struct Case {
        char const* label;
        double maxX, maxY;
        char const* message;
    } const cases[] = {
        {"negative height", 29999.0, -40000.0,
         "[ERROR] GridMap build failed. Map size out of memory. '-39999*30000'\n"},
        {"small negative height", 1.0, -5.0, "[ERROR] GridMap build failed. Map size out of memory. '-4*2'\n"},
        {"negative width", -3.0, 1.0, "[ERROR] GridMap build failed. Map size out of memory. '2*-2'\n"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // The capture surrounds the constructor alone, so the text compared is exactly what it
        // prints.
        testing::internal::CaptureStdout();
        GridMap const m(c.maxX, 0.0, c.maxY, 0.0, 1.0, 0.0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
        EXPECT_TRUE(m.cells.empty());
        EXPECT_EQ(m.width, 0);
        EXPECT_EQ(m.height, 0);
    }
}

TEST(NavGridMap, BoundaryOfPointsPosesAndCells) {
    Range2D const none = computeBoundary(std::vector<point<double>>{});
    EXPECT_EQ(none.xmin, 0.0);
    EXPECT_EQ(none.ymax, 0.0);
    // A single point is its own rectangle. Its negative y as the maximum shows that the search
    // starts from the points and not from 0.
    Range2D const one = computeBoundary(std::vector<point<double>>{{1.5, -2.0}});
    EXPECT_EQ(one.xmin, 1.5);
    EXPECT_EQ(one.xmax, 1.5);
    EXPECT_EQ(one.ymin, -2.0);
    EXPECT_EQ(one.ymax, -2.0);
    // The headings 3, -3 and 9 lie outside the x and y ranges expected here, so one taken for a
    // coordinate would widen the rectangle.
    Range2D const poses = computeBoundary(
        std::vector<orientedpoint<double, double>>{{1.0, 2.0, 3.0}, {-1.0, 5.0, -3.0}, {0.0, 0.0, 9.0}});
    EXPECT_EQ(poses.xmin, -1.0);
    EXPECT_EQ(poses.xmax, 1.0);
    EXPECT_EQ(poses.ymin, 0.0);
    EXPECT_EQ(poses.ymax, 5.0);
    Range2D const cells = computeBoundary(std::vector<point<int>>{{3, 4}, {-2, 7}});
    EXPECT_EQ(cells.xmin, -2.0);
    EXPECT_EQ(cells.ymax, 7.0);
}
