/*
 * Checks the probability grid from its value tables up to growth and cropping, and the conversion
 * from map points to cells. Tests build a small grid, write cells through SetProbability or
 * through a lookup table, then compare cells, hit counts, normals and the box of known cells after
 * an operation. Table updates leave a marker on each touched cell, so FinishUpdate has to run
 * before growth or before values are read as final. The broader tests compare the fast path with a
 * slower reference: one large growth with single doublings, a raw crop with a probability round
 * trip, and inline rounding with llround.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "log_capture.h"
#include "yqSpool/slam2d/probability_grid.h"
#include "yqSpool/slam2d/probability_value.h"

using namespace slam2d;

namespace {
// Copies the bytes of a float so that tests can compare exact bit patterns, where a decimal
// comparison could hide a difference in the last place.
uint32_t Bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof(b));
    return b;
}
// Builds a square grid of n by n cells whose upper corner is (n * r, n * r), so it covers 0 to n *
// r on both axes. The default spans 0 to 1.0 with cells of 0.1.
ProbabilityGrid MakeGrid(int n = 10, double r = 0.1) {
    return ProbabilityGrid(MapLimits(r, Vector2d(n * r, n * r), CellLimits(n, n)), kValueToCorrespondenceCost,
                           0.55f, 0.49f);
}
}  // namespace

TEST(Slam2dProbabilityValue, BoundsAndTables) {
    // The lowest cost is three float steps above 0.1f because it equals 1 - 0.9f computed in
    // float. The log odds bounds likewise differ in their last bit, so they are not exact
    // negatives of each other.
    EXPECT_EQ(Bits(kMinCorrespondenceCost), 0x3dccccd0u);
    EXPECT_EQ(Bits(kMaxCorrespondenceCost), 0x3f666666u);
    EXPECT_EQ(Bits(kMinLogOdds), 0xc00c9f54u);
    EXPECT_EQ(Bits(kMaxLogOdds), 0x400c9f53u);
    // One entry for each 16-bit value, so any raw cell value can index the tables without a range
    // check.
    ASSERT_EQ(kValueToProbability->size(), 65536u);
    ASSERT_EQ(kValueToCorrespondenceCost->size(), 65536u);
    // Value 0 means unknown and reads as the lowest probability and highest cost. Known costs
    // start at value 1 with the minimum and reach 0.9 at 32767.
    EXPECT_EQ((*kValueToProbability)[0], 0.1f);
    EXPECT_EQ((*kValueToCorrespondenceCost)[0], 0.9f);
    EXPECT_EQ((*kValueToCorrespondenceCost)[1], kMinCorrespondenceCost);
    EXPECT_FLOAT_EQ((*kValueToCorrespondenceCost)[32767], 0.9f);
    // A marked value reads like the unmarked one.
    EXPECT_EQ((*kValueToProbability)[1234 + kUpdateMarker], (*kValueToProbability)[1234]);
}

TEST(Slam2dProbabilityGrid, ValueEncodingAndReads) {
    struct Case {
        char const* label;
        float probability;
        uint16_t value;
    };
    // Probability is stored as cost, 1 - p, clamped to the allowed range. For 1.0 the cost 0 is
    // raised to the minimum, value 1; for 0.0 the cost 1 is lowered to 0.9, value 32767.
    std::vector<Case> const cases{{"1.0 is below the lowest cost", 1.0f, 1},
                                  {"0.0 rounds to 32766 plus 1", 0.0f, 32767}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        ProbabilityGrid g = MakeGrid();
        g.SetProbability(CellIndex(2, 3), c.probability);
        EXPECT_EQ(g.GetValue(CellIndex(2, 3)), c.value);
    }
    ProbabilityGrid g = MakeGrid();
    // A cell outside the grid reads exactly 0.1f, while an unknown cell inside reads 1 - 0.9f in
    // float, about 0.100000024. The two are close but not bit-equal.
    EXPECT_EQ(g.GetProbability(CellIndex(-1, 0)), 0.1f);
    EXPECT_EQ(Bits(g.GetProbability(CellIndex(0, 0))), Bits(1.f - kMaxCorrespondenceCost));
    EXPECT_NEAR(g.GetProbability(CellIndex(0, 0)), 0.100000024, 1e-8);
    EXPECT_EQ(g.GetCorrespondenceCost(CellIndex(100, 0)), 0.9f);
    EXPECT_NEAR(g.inlier_cost_threshold(), 0.4798, 1e-4);
}

TEST(Slam2dProbabilityGrid, SetProbabilityOnKnownCellIsReported) {
    slam2dtest::LogCapture log;
    ProbabilityGrid g = MakeGrid();
    g.SetProbability(CellIndex(1, 1), 0.7f);
    // Writing a cell that is already known logs a fatal message yet still overwrites it, so the
    // final read gives 0.2 and not 0.7.
    g.SetProbability(CellIndex(1, 1), 0.2f);
    EXPECT_TRUE(log.has(LOG_LEVEL_FATAL, "cell == kUnknownProbabilityValue"));
    EXPECT_NEAR(g.GetProbability(CellIndex(1, 1)), 0.2f, 1e-4);
}

// The axes are swapped and reversed: the cell's x comes from the point's y, counted down from the
// maximum. With resolution 1 and maximum 10, y = 9.0 gives 10 - 9 - 0.5 = 0.5, rounded away from
// zero to 1, and y = 10.0 gives -0.5, rounded to -1.
TEST(Slam2dMapLimits, BorderCellsBelongToTheHigherIndex) {
    MapLimits const limits(1.0, Vector2d(10, 10), CellLimits(10, 10));
    struct Case {
        char const* label;
        float y;
        int32_t x;
    };
    std::vector<Case> const cases{
        {"border at 1.0 rounds up", 9.0f, 1}, {"cell centre 0.5", 9.5f, 0}, {"at max_.y", 10.0f, -1}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(limits.GetCellIndex(Vector2f(5.5f, c.y)).x, c.x);
    }
    EXPECT_FALSE(limits.Contains(CellIndex(-1, 0)));
    // Cell (2, 3) has its centre at x = 10 - 3.5 = 6.5 and y = 10 - 2.5 = 7.5, and converting that
    // point back must return the same cell.
    Vector2f const centre = limits.GetCellCenter(CellIndex(2, 3));
    EXPECT_EQ(limits.GetCellIndex(centre), CellIndex(2, 3));
    EXPECT_FLOAT_EQ(centre.x, 6.5f);
    EXPECT_FLOAT_EQ(centre.y, 7.5f);
}

TEST(Slam2dGrid, OutsideCellsAreNeverTouched) {
    slam2dtest::LogCapture log;
    ProbabilityGrid g = MakeGrid();
    // Failed checks echo to stdout, so the output is captured to search it for the message.
    testing::internal::CaptureStdout();
    EXPECT_EQ(g.ToFlatIndex(CellIndex(10, 0)), -1);
    EXPECT_FALSE(
        g.ApplyLookupTable(CellIndex(-5, 2), ComputeLookupTableToApplyCorrespondenceCostOdds(Odds(0.55f))));
    g.SetProbability(CellIndex(0, 99), 0.9f);
    std::string const out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Check failed: limits_.Contains(cell_index)"), std::string::npos);
    // A refused write must not widen the known box either, as cropping derives its size from that
    // box.
    EXPECT_TRUE(g.known_cells_box().empty());
}

TEST(Slam2dGrid, UpdateMarkerAllowsOneUpdatePerCycle) {
    ProbabilityGrid g = MakeGrid();
    std::vector<uint16_t> const hit = ComputeLookupTableToApplyCorrespondenceCostOdds(Odds(0.55f));
    EXPECT_TRUE(g.ApplyLookupTable(CellIndex(4, 4), hit));
    // This value still carries the update marker, which is why the second update in the same cycle
    // is refused.
    uint16_t const first = g.GetValue(CellIndex(4, 4));
    EXPECT_FALSE(g.ApplyLookupTable(CellIndex(4, 4), hit));
    EXPECT_EQ(g.GetValue(CellIndex(4, 4)), first);
    g.FinishUpdate();
    // Finishing the cycle subtracts the marker and leaves the value otherwise unchanged; the cell
    // can then take another update.
    EXPECT_EQ(g.GetValue(CellIndex(4, 4)), static_cast<uint16_t>(first - kUpdateMarker));
    EXPECT_TRUE(g.ApplyLookupTable(CellIndex(4, 4), hit));
    g.FinishUpdate();
    // Two hits in separate cycles must add up to more than the 0.55 of a single hit.
    EXPECT_GT(g.GetProbability(CellIndex(4, 4)), 0.55f);
}

TEST(Slam2dGrid, GrowthCarriesHitCountsAndNormals) {
    ProbabilityGrid g = MakeGrid(10, 0.1);
    g.SetProbability(CellIndex(2, 3), 0.8f);
    g.SetHitCount(CellIndex(2, 3), 7);
    g.SetNormal(CellIndex(2, 3), NormalData{0.5f, 1});
    // This cell gets a hit count but no probability, so it stays unknown.
    g.SetHitCount(CellIndex(-0, 9), 2);
    Vector2f const where = g.limits().GetCellCenter(CellIndex(2, 3));
    // A point above max_ gives a negative index: grow until inside.
    ASSERT_TRUE(g.GrowLimits(Vector2f(1.45f, 1.35f)));
    EXPECT_EQ(g.limits().cell_limits().num_x_cells, 20);
    CellIndex const moved = g.limits().GetCellIndex(where);
    // Growing from 10 to 20 cells shifts old indices by half the old size, 5 on each axis: (2, 3)
    // becomes (7, 8), and (0, 9) becomes (5, 14).
    EXPECT_EQ(moved, CellIndex(7, 8));
    EXPECT_NEAR(g.GetProbability(moved), 0.8f, 1e-4);
    EXPECT_EQ(g.GetHitCount(moved), 7);
    ASSERT_NE(g.GetNormal(moved), nullptr);
    EXPECT_EQ(g.GetNormal(moved)->normal_angle, 0.5f);
    EXPECT_EQ(g.GetHitCount(CellIndex(5, 14)), 2);
    // The box starts at x = 7, not 5, because a hit count alone does not make a cell known.
    EXPECT_EQ(g.known_cells_box().min, CellIndex(7, 8));
    EXPECT_TRUE(g.limits().Contains(g.limits().GetCellIndex(Vector2f(1.45f, 1.35f))));
}

// A point several doublings away: one call leaves the grid exactly as the doublings one at a time do
// (limits, every cell, both side tables, the known box), also from an odd size, whose halves round down.
TEST(Slam2dGrid, GrowthOverSeveralDoublingsEqualsTheDoublingsOneByOne) {
    // From 7 cells the three doublings shift by 3, 7 and 14, together 24; from 10 they shift by 5,
    // 10 and 20, together 35. Rounding happens at each step, so a single growth has to sum the
    // rounded halves.
    for (int const n : {7, 10}) {
        SCOPED_TRACE(n);
        ProbabilityGrid stepwise = MakeGrid(n, 0.1);
        std::vector<uint16_t> const hit = ComputeLookupTableToApplyCorrespondenceCostOdds(Odds(0.55f));
        for (CellIndex const c : {CellIndex(0, 0), CellIndex(2, 5), CellIndex(n - 1, n - 1), CellIndex(n - 1, 0)}) {
            stepwise.ApplyLookupTable(c, hit);
            stepwise.SetHitCount(c, static_cast<uint16_t>(c.x * 10 + c.y + 1));
            stepwise.SetNormal(c, NormalData{0.25f * c.x, 1 + (c.y & 1)});
        }
        // Pending markers have to be cleared before growing, since growth reports them as a failed
        // check.
        stepwise.FinishUpdate();
        stepwise.SetHitCount(CellIndex(3, 1), 5);  // an entry of an unknown cell moves too
        // The copy is taken before any growth, so both grids start from the same cells, tables and
        // known box.
        ProbabilityGrid at_once = stepwise;
        // Just beyond the corner of the largest x and y: each call needs exactly one doubling.
        Vector2f target;
        for (int step = 0; step < 3; ++step) {
            // The centre of cell (-1, -1) lies half a cell beyond the upper corner. After the
            // loop, target holds the point of the last step, which the untouched copy can reach
            // only with all three doublings.
            target = stepwise.limits().GetCellCenter(CellIndex(-1, -1));
            ASSERT_TRUE(stepwise.GrowLimits(target));
            ASSERT_EQ(stepwise.limits().cell_limits().num_x_cells, n << (step + 1));
        }
        ASSERT_TRUE(at_once.GrowLimits(target));
        MapLimits const& a = at_once.limits();
        MapLimits const& b = stepwise.limits();
        ASSERT_EQ(a.cell_limits().num_x_cells, b.cell_limits().num_x_cells);
        ASSERT_EQ(a.cell_limits().num_y_cells, b.cell_limits().num_y_cells);
        EXPECT_EQ(a.max().x, b.max().x);
        EXPECT_EQ(a.max().y, b.max().y);
        EXPECT_EQ(a.resolution(), b.resolution());
        EXPECT_TRUE(at_once.correspondence_cost_cells() == stepwise.correspondence_cost_cells());
        EXPECT_TRUE(at_once.hit_counts() == stepwise.hit_counts());
        ASSERT_EQ(at_once.normals().size(), stepwise.normals().size());
        // With the sizes already equal, finding every key of one table in the other shows that
        // both hold the same entries.
        for (auto const& kv : stepwise.normals()) {
            NormalData const* other = at_once.GetNormal(CellFromKey(kv.first));
            ASSERT_NE(other, nullptr);
            EXPECT_EQ(other->normal_angle, kv.second.normal_angle);
            EXPECT_EQ(other->state, kv.second.state);
        }
        EXPECT_EQ(at_once.known_cells_box().min, stepwise.known_cells_box().min);
        EXPECT_EQ(at_once.known_cells_box().max, stepwise.known_cells_box().max);
    }
}

// A grid of one cell doubles without moving its cell (half of one cell is none): it still grows, and
// the plan of that growth gives the larger limits.
TEST(Slam2dGrid, AOneCellGridGrowsToTwoByTwo) {
    ProbabilityGrid g = MakeGrid(1, 0.05);
    g.SetProbability(CellIndex(0, 0), 0.7f);
    float const probability = g.GetProbability(CellIndex(0, 0));
    for (Vector2f const& point : {Vector2f(-0.02f, 0.02f), Vector2f(0.02f, -0.02f), Vector2f(-0.02f, -0.02f)}) {
        SCOPED_TRACE(testing::Message() << point.x << ", " << point.y);
        MapLimits planned;
        // The offset starts at a value the plan must not return, so the later comparison with (0,
        // 0) proves that it was written.
        CellIndex offset(-1, -1);
        // Planning works on limits alone and returns the new limits and the cell shift without
        // needing a grid to change.
        ASSERT_TRUE(Grid::PlanGrowth(MakeGrid(1, 0.05).limits(), point, &planned, &offset));
        EXPECT_EQ(planned.cell_limits().num_x_cells, 2);
        EXPECT_EQ(planned.cell_limits().num_y_cells, 2);
        EXPECT_EQ(offset, CellIndex(0, 0));
        EXPECT_TRUE(planned.Contains(planned.GetCellIndex(point)));
    }
    ASSERT_TRUE(g.GrowLimits(Vector2f(-0.02f, -0.02f)));
    ASSERT_EQ(g.limits().cell_limits().num_x_cells, 2);
    ASSERT_EQ(g.limits().cell_limits().num_y_cells, 2);
    // With a shift of zero the upper corner stays at 0.05, and the added cells extend the grid
    // towards negative coordinates.
    EXPECT_EQ(g.limits().max().x, 0.05);
    EXPECT_EQ(g.limits().max().y, 0.05);
    EXPECT_TRUE(g.limits().Contains(g.limits().GetCellIndex(Vector2f(-0.02f, -0.02f))));
    EXPECT_EQ(g.correspondence_cost_cells().size(), 4u);
    EXPECT_EQ(g.GetProbability(CellIndex(0, 0)), probability);
    EXPECT_FALSE(g.IsKnown(CellIndex(1, 1)));
}

TEST(Slam2dGrid, GrowthBeyondTheCellBoundOrToNaNIsRefused) {
    slam2dtest::LogCapture log;
    ProbabilityGrid g = MakeGrid(10, 0.05);
    // At 0.05 per cell, a point at 1e6 would need about 20 million cells along one axis. The
    // second call passes NaN, for which no amount of growth could bring the point inside.
    EXPECT_FALSE(g.GrowLimits(Vector2f(1e6f, 0.f)));
    EXPECT_FALSE(g.GrowLimits(Vector2f(std::nanf(""), 0.f)));
    // A refused growth leaves the limits as they were, so the grid remains usable.
    EXPECT_EQ(g.limits().cell_limits().num_x_cells, 10);
    EXPECT_TRUE(log.has(LOG_LEVEL_ERROR, "栅格扩展超过上限"));
}

TEST(Slam2dGrid, GrowthWithPendingMarksIsReportedAndCorruptsNothing) {
    slam2dtest::LogCapture log;
    ProbabilityGrid g = MakeGrid(10, 0.1);
    std::vector<uint16_t> const hit = ComputeLookupTableToApplyCorrespondenceCostOdds(Odds(0.55f));
    // The cycle is left open on purpose: the cell keeps its marker and its place in the list of
    // pending updates.
    g.ApplyLookupTable(CellIndex(1, 1), hit);
    testing::internal::CaptureStdout();
    // Growth reports the pending updates but still succeeds. Capturing stdout here only keeps the
    // echoed message out of the test output.
    ASSERT_TRUE(g.GrowLimits(Vector2f(-1.f, -1.f)));
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(log.has(LOG_LEVEL_FATAL, "Check failed: update_indices_.empty()"));
    g.FinishUpdate();
    for (int y = 0; y < g.limits().cell_limits().num_y_cells; ++y) {
        for (int x = 0; x < g.limits().cell_limits().num_x_cells; ++x) {
            // Scans the whole grown grid, since a marker removed from the wrong cell would leave
            // one marked value behind or push another cell out of range.
            EXPECT_LT(g.GetValue(CellIndex(x, y)), kUpdateMarker);
        }
    }
}

TEST(Slam2dGrid, CroppingKeepsKnownCellsWithTheirTables) {
    ProbabilityGrid empty = MakeGrid();
    // Without known cells the crop falls back to one unknown cell rather than a grid of size zero.
    std::unique_ptr<Grid> const one = empty.ComputeCroppedGrid();
    EXPECT_EQ(one->limits().cell_limits().num_x_cells, 1);
    EXPECT_EQ(one->limits().cell_limits().num_y_cells, 1);
    EXPECT_FALSE(one->IsKnown(CellIndex(0, 0)));

    ProbabilityGrid g = MakeGrid();
    g.SetProbability(CellIndex(3, 4), 0.7f);
    g.SetProbability(CellIndex(5, 6), 0.3f);
    g.SetHitCount(CellIndex(3, 4), 3);
    g.SetNormal(CellIndex(5, 6), NormalData{0.f, 2});
    g.SetHitCount(CellIndex(8, 8), 9);  // unknown cell: not carried
    std::unique_ptr<Grid> const c = g.ComputeCroppedGrid();
    // The known cells (3, 4) and (5, 6) span three cells on each axis. Cropping subtracts the box
    // minimum, so they land at (0, 0) and (2, 2).
    EXPECT_EQ(c->limits().cell_limits().num_x_cells, 3);
    EXPECT_EQ(c->limits().cell_limits().num_y_cells, 3);
    // The crop is returned as a base class pointer; the cast relies on a probability grid
    // producing another probability grid.
    auto const& pc = static_cast<ProbabilityGrid const&>(*c);
    EXPECT_NEAR(pc.GetProbability(CellIndex(0, 0)), 0.7f, 1e-4);
    EXPECT_EQ(c->GetHitCount(CellIndex(0, 0)), 3);
    EXPECT_EQ(c->GetNormal(CellIndex(2, 2))->state, 2);
    EXPECT_EQ(c->hit_counts().size(), 1u);
    // The cell keeps its map position.
    EXPECT_FLOAT_EQ(c->limits().GetCellCenter(CellIndex(0, 0)).x,
                    g.limits().GetCellCenter(CellIndex(3, 4)).x);
}

// The cropped grid carries exactly the side-table entries of the known cells, each at its new index;
// none of an unknown cell, inside or outside the known box. Set before a growth, the cells and their
// entries have moved with it.
TEST(Slam2dGrid, CroppingCarriesTheTablesOfTheKnownCellsOnly) {
    ProbabilityGrid g = MakeGrid(20);
    // The known box runs from (4, 6) to (9, 11), hence a crop of 6 by 6. Relative to its minimum
    // the three cells become (0, 0), (5, 1) and (2, 5), whatever shift the growth added before.
    std::vector<CellIndex> const known{CellIndex(4, 6), CellIndex(9, 7), CellIndex(6, 11)};
    for (CellIndex const& c : known) g.SetProbability(c, 0.6f);
    g.SetHitCount(CellIndex(4, 6), 2);
    g.SetHitCount(CellIndex(6, 11), 0);  // an entry whose count wrapped to 0 is still carried
    g.SetNormal(CellIndex(9, 7), NormalData{1.5f, 1});
    g.SetNormal(CellIndex(6, 11), NormalData{0.f, 2});
    g.SetHitCount(CellIndex(5, 8), 4);                  // unknown, inside the known box
    g.SetNormal(CellIndex(7, 9), NormalData{0.5f, 1});  // unknown, inside the known box
    g.SetHitCount(CellIndex(15, 15), 1);                // unknown, outside the box
    g.SetNormal(CellIndex(0, 0), NormalData{0.5f, 1});  // unknown, outside the box
    ASSERT_TRUE(g.GrowLimits(Vector2f(-0.3f, -0.3f)));  // every cell moves by (10, 10)
    ASSERT_EQ(g.limits().cell_limits().num_x_cells, 40);
    ASSERT_TRUE(g.IsKnown(CellIndex(14, 16)));
    std::unique_ptr<Grid> const c = g.ComputeCroppedGrid();
    ASSERT_EQ(c->limits().cell_limits().num_x_cells, 6);
    ASSERT_EQ(c->limits().cell_limits().num_y_cells, 6);
    EXPECT_EQ(c->hit_counts().size(), 2u);
    EXPECT_EQ(c->normals().size(), 2u);
    EXPECT_EQ(c->GetHitCount(CellIndex(0, 0)), 2);
    // Looking up the key proves that the entry itself was carried; reading a count of 0 would not
    // by itself show that.
    ASSERT_EQ(c->hit_counts().count(CellKey(CellIndex(2, 5))), 1u);
    EXPECT_EQ(c->GetHitCount(CellIndex(2, 5)), 0);
    ASSERT_NE(c->GetNormal(CellIndex(5, 1)), nullptr);
    EXPECT_EQ(c->GetNormal(CellIndex(5, 1))->normal_angle, 1.5f);
    ASSERT_NE(c->GetNormal(CellIndex(2, 5)), nullptr);
    EXPECT_EQ(c->GetNormal(CellIndex(2, 5))->state, 2);
}

namespace {
// A probability grid whose raw cell values and known box a test may write directly.
class RawProbabilityGrid : public ProbabilityGrid {
public:
    using Grid::mutable_correspondence_cost_cells;
    using Grid::mutable_known_cells_box;
    using ProbabilityGrid::ProbabilityGrid;
};
}  // namespace

// Every raw value a cell can hold (also with the update marker) is copied as the probability round
// trip would copy it, each cell to its place.
TEST(Slam2dGrid, CroppingCopiesEveryRawValueAsItsProbability) {
    int const n = 258;  // 65536 values and a border of unknown cells
    RawProbabilityGrid g(MapLimits(0.05, Vector2d(n * 0.05, n * 0.05), CellLimits(n, n)), kValueToCorrespondenceCost,
                         0.55f, 0.49f);
    std::vector<uint16_t>& cells = g.mutable_correspondence_cost_cells();
    for (int v = 0; v < 65536; ++v) {
        // Values fill rows of 256 behind a border of one cell. For example, 1000 = 3 * 256 + 232
        // goes to cell (233, 4).
        CellIndex const c(1 + v % 256, 1 + v / 256);
        cells[static_cast<size_t>(c.x + c.y * n)] = static_cast<uint16_t>(v);
        // Raw writes bypass the bookkeeping, so the known box is extended by hand. Value 0 is the
        // unknown cell and must not extend it.
        if (v != 0) g.mutable_known_cells_box().extend(c);
    }
    std::unique_ptr<Grid> const cropped = g.ComputeCroppedGrid();
    CellIndex offset;
    CellLimits size;
    g.ComputeCroppedLimits(&offset, &size);
    ASSERT_EQ(cropped->limits().cell_limits().num_x_cells, size.num_x_cells);
    ASSERT_EQ(cropped->limits().cell_limits().num_y_cells, size.num_y_cells);
    // The reference is filled cell by cell through the public probability calls, reading each
    // source cell at the crop's offset. Comparing raw cells then shows that the direct copy gives
    // the same encoding.
    ProbabilityGrid reference(cropped->limits(), kValueToCorrespondenceCost, 0.55f, 0.49f);
    for (int y = 0; y < size.num_y_cells; ++y) {
        for (int x = 0; x < size.num_x_cells; ++x) {
            CellIndex const s(x + offset.x, y + offset.y);
            if (g.IsKnown(s)) reference.SetProbability(CellIndex(x, y), g.GetProbability(s));
        }
    }
    EXPECT_TRUE(cropped->correspondence_cost_cells() == reference.correspondence_cost_cells());
    EXPECT_EQ(cropped->known_cells_box().min, reference.known_cells_box().min);
    EXPECT_EQ(cropped->known_cells_box().max, reference.known_cells_box().max);
}

TEST(Slam2dGrid, HitCountWrapsAt65536) {
    ProbabilityGrid g = MakeGrid();
    // Without a count argument the call adds one to the cell. The count has 16 bits, so 65536
    // calls bring it back to 0.
    for (int i = 0; i < 65536; ++i) g.SetHitCount(CellIndex(1, 2));
    EXPECT_EQ(g.GetHitCount(CellIndex(1, 2)), 0);
}

// The inline cell rounding gives what llround gave: half away from zero, ties included, and far or
// non-finite values map to a cell surely outside.
TEST(Slam2dMapLimits, CellIndexRoundsAsLlroundDid) {
    MapLimits const limits(0.05, Vector2d(10.0, 10.0), CellLimits(400, 400));
    auto expected = [](double v) -> int32_t {
        // The negated comparison also catches NaN, which fails every comparison. Such values and
        // those too large for llround map to the smallest 32-bit integer, a negative index and so
        // outside the grid.
        if (!(std::fabs(v) < 9e18)) return -2147483647 - 1;
        // Going through unsigned types keeps the low 32 bits of the rounded value, which defines
        // the expected index even when it does not fit in 32 bits.
        return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(std::llround(v))));
    };
    // A fixed seed makes each run test the same points, so a failure can be repeated.
    uint32_t state = 12345;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        // Dropping the low 8 bits leaves 24, which a float holds exactly, so the result lies in
        // [0, 1) and never rounds up to 1.
        return static_cast<float>(state >> 8) / static_cast<float>(1u << 24);
    };
    float const nan = std::numeric_limits<float>::quiet_NaN();
    float const inf = std::numeric_limits<float>::infinity();
    std::vector<float> values = {10.0f, 9.975f, 9.95f, 0.0f, -0.025f, -10.0f, 10.025f, 10.05f, 1e30f, -1e30f, nan, inf};
    for (int i = 0; i < 20000; ++i) values.push_back(-60.0f + 120.0f * next());
    // Steps of 0.025 are half a cell: even k aims at a border, where the value to round ends in
    // .5, and odd k at a cell centre. Float rounding moves some points slightly off.
    for (int k = -400; k <= 400; ++k) values.push_back(10.0f - 0.025f * static_cast<float>(k));  // near ties
    for (float const x : values) {
        // Each value is tried once with an ordinary y and once on both axes, so a special value
        // cannot affect only one index unnoticed.
        for (float const y : {0.3f, x}) {
            CellIndex const c = limits.GetCellIndex(Vector2f(x, y));
            // The float is widened before the subtraction; computing in float could move a point
            // near a border into the neighbouring cell.
            double const fx = (10.0 - static_cast<double>(y)) / 0.05 - 0.5;
            double const fy = (10.0 - static_cast<double>(x)) / 0.05 - 0.5;
            ASSERT_EQ(c.x, expected(fx)) << x << " " << y;
            ASSERT_EQ(c.y, expected(fy)) << x << " " << y;
        }
    }
}

// The product by the reciprocal gives GetCellIndex's cell for every point: at cell borders and a few
// units in the last place around them (where the product and the quotient may fall apart), at
// resolutions whose reciprocal is inexact, far off the grid and for values that are not numbers.
TEST(Slam2dMapLimits, CellIndexByProductEqualsCellIndex) {
    uint32_t state = 777;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / static_cast<float>(1u << 24);
    };
    float const nan = std::numeric_limits<float>::quiet_NaN();
    float const inf = std::numeric_limits<float>::infinity();
    for (double const resolution : {0.05, 0.1, 0.03, 0.025, 0.07}) {
        SCOPED_TRACE(resolution);
        MapLimits const limits(resolution, Vector2d(12.34, -5.67), CellLimits(500, 500));
        // The reciprocal is computed once and passed in, so that each point costs a multiplication
        // instead of a division.
        double const inverse = 1.0 / resolution;
        std::vector<float> xs = {nan, inf, -inf, 1e30f, -1e30f, 1e7f, -1e7f, 0.0f};
        std::vector<float> ys = xs;
        // The range of k passes both ends of the 500 cells, so borders off the grid are compared
        // as well.
        for (int k = -600; k <= 600; ++k) {
            // Cell borders: max - k * resolution, and the floats next to them.
            float const bx = static_cast<float>(12.34 - k * resolution);
            float const by = static_cast<float>(-5.67 - k * resolution);
            // The floats just below and above a border are where a tiny error in the product could
            // select the neighbouring cell.
            for (float const v : {std::nextafter(bx, -inf), bx, std::nextafter(bx, inf)}) xs.push_back(v);
            for (float const v : {std::nextafter(by, -inf), by, std::nextafter(by, inf)}) ys.push_back(v);
        }
        for (int i = 0; i < 20000; ++i) {
            xs.push_back(-50.0f + 100.0f * next());
            ys.push_back(-60.0f + 100.0f * next());
        }
        size_t const n = std::min(xs.size(), ys.size());
        for (size_t i = 0; i < n; ++i) {
            // Each pair is tested together and then with one coordinate held fixed, so that NaN or
            // infinity on one axis also meets an ordinary value on the other.
            for (Vector2f const p : {Vector2f(xs[i], ys[i]), Vector2f(xs[i], -5.0f), Vector2f(12.0f, ys[i])}) {
                CellIndex const expected = limits.GetCellIndex(p);
                CellIndex const got = limits.GetCellIndexByProduct(p, inverse);
                ASSERT_EQ(got.x, expected.x) << p.x << " " << p.y;
                ASSERT_EQ(got.y, expected.y) << p.x << " " << p.y;
            }
        }
    }
}
