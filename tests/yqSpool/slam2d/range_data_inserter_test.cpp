/*
 * Exercises the ray mask and the inserter that writes range scans into a probability grid. The
 * mask is compared with itself for swapped end points; the inserter tests insert hand-placed
 * returns or misses into a small grid and read cells back through its limits. The grid carries the
 * state: what a beam does depends on what earlier insertions left there. Cell indices are looked
 * up after an insertion, since it may grow the grid.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "log_capture.h"
#include "yqSpool/slam2d/probability_grid.h"
#include "yqSpool/slam2d/probability_grid_range_data_inserter.h"
#include "yqSpool/slam2d/probability_value.h"
#include "yqSpool/slam2d/ray_to_pixel_mask.h"

using namespace slam2d;

namespace {
// The corner lies 50 cells from the origin and the grid is 100 cells wide, so it is centred on the
// origin: 5 cm cells span -2.5 to 2.5 m on both axes.
std::unique_ptr<ProbabilityGrid> MakeInserterGrid(double r = 0.05) {
    return std::make_unique<ProbabilityGrid>(MapLimits(r, Vector2d(50 * r, 50 * r), CellLimits(100, 100)),
                                             kValueToCorrespondenceCost, 0.55f, 0.49f);
}
}  // namespace

TEST(Slam2dRayToPixelMask, SymmetricAndCoversHorizontalAndVerticalBeams) {
    struct Case {
        char const* label;
        CellIndex a;
        CellIndex b;
        size_t cells;
    };
    // End points are in thousandths of a cell, matching the 1000 passed below: 1500 to 6500
    // touches cells 1 to 6, six in all. A count of 0 leaves the number of cells unchecked.
    std::vector<Case> const cases{
        {"horizontal", CellIndex(1500, 2500), CellIndex(6500, 2500), 6},
        {"one column", CellIndex(3200, 1100), CellIndex(3900, 5900), 5},
        {"diagonal", CellIndex(500, 500), CellIndex(4500, 3300), 0},
        {"steep down", CellIndex(500, 9500), CellIndex(1700, 200), 0},
        {"inside one cell", CellIndex(2100, 2100), CellIndex(2900, 2900), 1},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<CellIndex> const ab = RayToPixelMask(c.a, c.b, 1000);
        std::vector<CellIndex> const ba = RayToPixelMask(c.b, c.a, 1000);
        EXPECT_EQ(ab, ba);
        if (c.cells > 0) {
            EXPECT_EQ(ab.size(), c.cells);
        }
        // Starts and ends in the end points' cells, 8-connected, no cell twice in a row.
        CellIndex const first(std::min(c.a.x, c.b.x) == c.a.x ? c.a.x / 1000 : c.b.x / 1000,
                              std::min(c.a.x, c.b.x) == c.a.x ? c.a.y / 1000 : c.b.y / 1000);
        // Within one column the direction of the list is left open. Otherwise it starts at the end
        // with the smaller x: "steep down" begins at cell (0, 9).
        if (c.a.x / 1000 != c.b.x / 1000) {
            EXPECT_EQ(ab.front(), first);
        }
        for (size_t i = 1; i < ab.size(); ++i) {
            EXPECT_NE(ab[i], ab[i - 1]);
            EXPECT_LE(std::abs(ab[i].x - ab[i - 1].x), 1);
            EXPECT_LE(std::abs(ab[i].y - ab[i - 1].y), 1);
        }
    }
}

TEST(Slam2dInserter, HitsMissesAndUnknownOfAnLShapedRoom) {
    // Sensor at the origin; walls x = 1.0 (y in -0.5..0.5) and y = 1.0 (x in -0.5..1.0).
    RangeData rd;
    rd.origin = Vector2d(0, 0);
    for (int i = 0; i <= 20; ++i) rd.returns.push_back({Vector2f(1.0f, -0.5f + 0.05f * i)});
    for (int i = 0; i <= 30; ++i) rd.returns.push_back({Vector2f(-0.5f + 0.05f * i, 1.0f)});
    auto grid = MakeInserterGrid();
    ProbabilityGridRangeDataInserter const inserter({0.55, 0.49, true});
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(inserter.Insert(rd, grid.get()));
    MapLimits const& l = grid->limits();
    CellIndex const wall = l.GetCellIndex(Vector2f(1.0f, 0.0f));
    CellIndex const free_cell = l.GetCellIndex(Vector2f(0.5f, 0.0f));
    CellIndex const behind = l.GetCellIndex(Vector2f(1.5f, 0.0f));
    CellIndex const origin_cell = l.GetCellIndex(Vector2f(0.f, 0.f));
    // A single scan leaves a fresh cell near 0.55, so passing 0.85 shows that the 20 insertions
    // add up.
    EXPECT_GT(grid->GetProbability(wall), 0.85f);
    // Returns 5 cm apart can share a cell: the count is one per return per scan.
    EXPECT_GE(grid->GetHitCount(wall), 20);
    EXPECT_EQ(grid->GetHitCount(wall) % 20, 0);
    // Beams lower only cells known from earlier hits: free space between stays unknown.
    EXPECT_FALSE(grid->IsKnown(free_cell));
    EXPECT_FALSE(grid->IsKnown(behind));
    EXPECT_FALSE(grid->IsKnown(origin_cell));
    // Check every cell: known exactly where returns fell.
    for (int y = 0; y < l.cell_limits().num_y_cells; ++y) {
        for (int x = 0; x < l.cell_limits().num_x_cells; ++x) {
            CellIndex const c(x, y);
            EXPECT_EQ(grid->IsKnown(c), grid->GetHitCount(c) > 0);
        }
    }
}

TEST(Slam2dInserter, BeamsLowerCellsHitEarlier) {
    auto grid = MakeInserterGrid();
    ProbabilityGridRangeDataInserter const inserter({0.55, 0.49, true});
    RangeData near;
    near.origin = Vector2d(0, 0);
    near.returns = {{Vector2f(0.5f, 0.0f)}};
    // The hit has to come first: beams lower only cells that are already known, so after a swapped
    // order this cell would just hold its hit value.
    inserter.Insert(near, grid.get());
    CellIndex const c = grid->limits().GetCellIndex(Vector2f(0.5f, 0.0f));
    float const before = grid->GetProbability(c);
    RangeData far;
    far.origin = Vector2d(0, 0);
    // A miss has a beam but no return: it lowers known cells on its way, and its end cell gains no
    // hit.
    far.misses = {{Vector2f(2.0f, 0.0f)}};
    inserter.Insert(far, grid.get());
    EXPECT_LT(grid->GetProbability(c), before);
    EXPECT_EQ(grid->GetHitCount(grid->limits().GetCellIndex(Vector2f(2.0f, 0.0f))), 0);
}

TEST(Slam2dInserter, TwoReturnsInOneCellAndNoFreeSpace) {
    auto grid = MakeInserterGrid();
    ProbabilityGridRangeDataInserter const inserter({0.55, 0.49, false});
    RangeData rd;
    rd.origin = Vector2d(0, 0);
    rd.returns = {{Vector2f(0.51f, 0.01f)}, {Vector2f(0.52f, 0.02f)}};
    inserter.Insert(rd, grid.get());
    CellIndex const c = grid->limits().GetCellIndex(Vector2f(0.51f, 0.01f));
    EXPECT_EQ(grid->GetHitCount(c), 2);
    // Both hits are counted, yet the probability is raised once per scan: 0.55 is the value after
    // one hit.
    EXPECT_NEAR(grid->GetProbability(c), 0.55f, 1e-3);
}

TEST(Slam2dInserter, RefusesNonFiniteScansAndMissingGrid) {
    slam2dtest::LogCapture log;
    auto grid = MakeInserterGrid();
    ProbabilityGridRangeDataInserter const inserter({0.55, 0.49, true});
    RangeData rd;
    rd.returns = {{Vector2f(std::nanf(""), 0.f)}};
    EXPECT_FALSE(inserter.Insert(rd, grid.get()));
    // Finite, but 1e7 m at 5 cm would take 2e8 cells in one direction; the scan is refused and the
    // grid keeps its size.
    rd.returns = {{Vector2f(1e7f, 0.f)}};
    EXPECT_FALSE(inserter.Insert(rd, grid.get()));
    EXPECT_EQ(grid->limits().cell_limits().num_x_cells, 100);
    EXPECT_TRUE(grid->known_cells_box().empty());
    // Keeps whatever the failing check prints out of the test's output. The capture must be ended
    // with GetCapturedStdout, or standard output stays redirected.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(inserter.Insert(rd, nullptr));
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(log.has(LOG_LEVEL_FATAL, "Check failed: probability_grid != nullptr"));
}

TEST(Slam2dInserter, GrowsTheGridToHoldTheScan) {
    auto grid = MakeInserterGrid();
    ProbabilityGridRangeDataInserter const inserter({0.55, 0.49, true});
    RangeData rd;
    rd.origin = Vector2d(0, 0);
    // Both coordinates lie past the 2.5 m edge, so the grid has to grow to hold this return.
    rd.returns = {{Vector2f(7.0f, -4.0f)}};
    inserter.Insert(rd, grid.get());
    EXPECT_TRUE(grid->IsKnown(grid->limits().GetCellIndex(Vector2f(7.0f, -4.0f))));
    EXPECT_GE(grid->limits().cell_limits().num_x_cells, 200);
}
