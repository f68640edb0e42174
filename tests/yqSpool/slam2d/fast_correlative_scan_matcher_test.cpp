#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "kit/mapping_feed.h"
#include "log_capture.h"
#include "loop_fixture.h"
#include "yqSpool/slam2d/fast_correlative_scan_matcher.h"
#include "yqSpool/slam2d/probability_grid.h"
#include "yqSpool/slam2d/probability_value.h"
#include "yqSpool/slam2d/real_time_correlative_scan_matcher.h"

using namespace slam2d;

namespace {

ProbabilityGrid UniformGrid(int n, float probability) {
    ProbabilityGrid g(MapLimits(0.05, Vector2d(n * 0.05, n * 0.05), CellLimits(n, n)),
                      kValueToCorrespondenceCost, 0.55f, 0.49f);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) g.SetProbability(CellIndex(x, y), probability);
    return g;
}

// A lattice of walls every 2 m (40 cells) on a 160-cell grid, and a scan of the walls within 1.5 m of
// the crossing at cell (80, 80) in the frame of that crossing: the scan fits equally well at every
// crossing of the lattice.
struct LatticeCase {
    ProbabilityGrid grid;
    Rigid2d cross;
    PointCloud scan;
};

LatticeCase LatticeOfWalls() {
    int const n = 160;
    LatticeCase out{UniformGrid(n, 0.15f), Rigid2d(), PointCloud()};
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            if (x % 40 == 0 || y % 40 == 0) out.grid.SetProbability(CellIndex(x, y), 0.9f);
        }
    }
    out.cross = Rigid2d(out.grid.limits().GetCellCenter(CellIndex(80, 80)).cast<double>(), 0.0);
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            Vector2f const c = out.grid.limits().GetCellCenter(CellIndex(x, y));
            if ((x % 40 == 0 || y % 40 == 0) && (c.cast<double>() - out.cross.translation).norm() < 1.5) {
                out.scan.push_back({(out.cross.inverse() * c.cast<double>()).cast<float>()});
            }
        }
    }
    return out;
}

// Scans of the loop world's south corridor: a submap from scans 0, 2, 4, ... of the first 8 m and a
// node scan (an odd one, not in the submap) with its true pose.
struct CorridorCase {
    std::shared_ptr<Submap> submap;
    RangeData node_scan;
    Rigid2d node_truth;
};

CorridorCase const& Corridor() {
    static CorridorCase const c = [] {
        CorridorCase out;
        testkit::MappingFeed const feed =
            testkit::simulateMappingDrive(testkit::mappingLoopWorld(), {{1.263, 1.263}, {9.263, 1.263}});
        std::vector<RangeData> scans;
        std::vector<Rigid2d> poses;
        for (size_t i = 0; i < feed.scans.size(); i += 6) {
            scans.push_back(slam2dtest::ToRangeData(feed.scans[i]));
            poses.push_back(slam2dtest::ToRigid(feed.scans[i].truth));
        }
        out.submap = slam2dtest::BuildSubmap(scans, poses);
        size_t const k = feed.scans.size() / 2 + 3;
        out.node_scan = slam2dtest::ToRangeData(feed.scans[k]);
        out.node_truth = slam2dtest::ToRigid(feed.scans[k].truth);
        return out;
    }();
    return c;
}

// The corridor's node scan, thinned as the matchers thin it, at every rotation of a search 1 m and 0.1 rad
// around its true pose on the submap's grid.
std::vector<DiscretizedScan> CorridorScansAroundTheTruth(CorridorCase const& c) {
    Grid const& grid = *c.submap->grid();
    PointCloud const points = AdaptiveVoxelFilter(c.node_scan.returns, AdaptiveVoxelFilterParams());
    SearchParameters const sp(1.0, 0.1, GetPointCloudMaxRange(points), grid.limits().resolution());
    return GenerateRotatedDiscretizeScans(points, c.node_truth, sp, grid.limits());
}

}  // namespace

TEST(Slam2dPrecomputationGrid, CellValuesAndReadsOutside) {
    ProbabilityGrid const g = UniformGrid(4, 0.5f);
    std::vector<float> scratch;
    PrecomputationGrid const pg(g, g.limits().cell_limits(), 1, &scratch);
    struct Case {
        char const* label;
        float probability;
        int value;
    };
    std::vector<Case> const cases{{"lowest", kMinCorrespondenceCost, 0},
                                  {"0.3", 0.3f, 64},
                                  {"0.5 rounds up", 0.5f, 128},
                                  {"0.55", 0.55f, 143},
                                  {"0.9", 0.9f, 255}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(pg.ComputeCellValue(c.probability), c.value);
    }
    EXPECT_EQ(pg.GetValue(CellIndex(0, 0)), pg.ComputeCellValue(g.GetProbability(CellIndex(0, 0))));
    EXPECT_EQ(pg.GetValue(CellIndex(-1, 0)), 0);
    EXPECT_EQ(pg.GetValue(CellIndex(0, 4)), 0);
    EXPECT_NEAR(pg.ToScore(128.f), 0.5016, 1e-4);
}

// The finest level works out each raw value's byte once: every cell must still hold the byte of its
// own probability, over a grid of many distinct values, unknown cells and repeats among them.
TEST(Slam2dPrecomputationGrid, FinestLevelHoldsEachCellsOwnValue) {
    ProbabilityGrid g(MapLimits(0.05, Vector2d(37 * 0.05, 23 * 0.05), CellLimits(37, 23)), kValueToCorrespondenceCost,
                      0.55f, 0.49f);
    for (int y = 0; y < 23; ++y) {
        for (int x = 0; x < 37; ++x) {
            if ((x + 3 * y) % 7 != 0) g.SetProbability(CellIndex(x, y), 0.1f + 0.8f * ((x * 13 + y * 29) % 61) / 60.f);
        }
    }
    std::vector<float> scratch;
    PrecomputationGrid const pg(g, g.limits().cell_limits(), 1, &scratch);
    for (int y = 0; y < 23; ++y) {
        for (int x = 0; x < 37; ++x) {
            CellIndex const c(x, y);
            EXPECT_EQ(pg.GetValue(c), pg.ComputeCellValue(1.f - std::fabs(g.GetCorrespondenceCost(c))))
                << x << ", " << y;
        }
    }
}

TEST(Slam2dPrecomputationGrid, WideBlocksHoldTheBlockMaximum) {
    ProbabilityGrid const one = UniformGrid(1, 0.7f);
    std::vector<float> scratch;
    PrecomputationGrid const wide(one, one.limits().cell_limits(), 4, &scratch);
    EXPECT_EQ(wide.wide_limits().num_x_cells, 4);
    int const v = wide.ComputeCellValue(one.GetProbability(CellIndex(0, 0)));
    for (int y = -3; y <= 0; ++y)
        for (int x = -3; x <= 0; ++x) EXPECT_EQ(wide.GetValue(CellIndex(x, y)), v);
    ProbabilityGrid g = UniformGrid(8, 0.2f);
    ProbabilityGrid h(g.limits(), kValueToCorrespondenceCost, 0.55f, 0.49f);
    h.SetProbability(CellIndex(5, 6), 0.9f);
    PrecomputationGrid const block(h, h.limits().cell_limits(), 4, &scratch);
    EXPECT_EQ(block.GetValue(CellIndex(2, 3)), 255);  // [2..5] x [3..6] holds (5, 6)
    EXPECT_EQ(block.GetValue(CellIndex(1, 3)), 0);
    EXPECT_EQ(block.GetValue(CellIndex(5, 6)), 255);
}

TEST(Slam2dFastMatcher, DepthOneEqualsTheExhaustiveSearch) {
    CorridorCase const& c = Corridor();
    Grid const& grid = *c.submap->grid();
    FastCorrelativeScanMatcher const matcher(grid, 1);
    PointCloud const points = AdaptiveVoxelFilter(c.node_scan.returns, AdaptiveVoxelFilterParams());
    Rigid2d const start = c.node_truth * Rigid2d(Vector2d(0.2, -0.1), 0.05);
    SearchParameters sp(0.5, 0.1, GetPointCloudMaxRange(points), grid.limits().resolution());
    std::vector<DiscretizedScan> const scans =
        GenerateRotatedDiscretizeScans(points, start, sp, grid.limits());
    sp.ShrinkToFit(scans, grid.limits().cell_limits());
    std::vector<Candidate> all =
        RealTimeCorrelativeScanMatcher({0.5, 0.1, 0, 0}).GenerateExhaustiveSearchCandidates(sp);
    matcher.ScoreCandidates(matcher.stack().Get(0), scans, sp, &all);
    std::vector<Candidate> const lowest = matcher.ComputeLowestResolutionCandidates(scans, sp);
    Candidate const best = matcher.BranchAndBound(scans, sp, lowest, 0, 0.f);
    EXPECT_EQ(best.score, all.front().score);
    // And branch and bound from depth 7 finds the same best score.
    FastCorrelativeScanMatcher const deep(grid, 7);
    std::vector<Candidate> const coarse = deep.ComputeLowestResolutionCandidates(scans, sp);
    Candidate const found = deep.BranchAndBound(scans, sp, coarse, deep.stack().max_depth(), 0.f);
    EXPECT_EQ(found.score, all.front().score);
}

TEST(LoopClosure, FindsAScanPlacedOffInTheSubmap) {
    CorridorCase const& c = Corridor();
    FastCorrelativeScanMatcher const matcher(*c.submap->grid(), 7);
    PointCloud const points = AdaptiveVoxelFilter(c.node_scan.returns, AdaptiveVoxelFilterParams());
    Rigid2d const start =
        c.node_truth * Rigid2d(Vector2d(0.8 * std::cos(0.5), 0.8 * std::sin(0.5)), 12 * M_PI / 180);
    FastCorrelativeScanMatcherParams params;  // 2 m, 20 degrees, min score 0.6
    float score = 0.f;
    Rigid2d pose;
    ASSERT_TRUE(matcher.Match(start, points, params, &score, &pose));
    SearchParameters const sp(params.linear_search_window, params.angular_search_window,
                              GetPointCloudMaxRange(points), 0.05);
    EXPECT_LE(std::fabs(pose.translation.x - c.node_truth.translation.x), 0.05 + 1e-9);
    EXPECT_LE(std::fabs(pose.translation.y - c.node_truth.translation.y), 0.05 + 1e-9);
    EXPECT_LE(std::fabs(NormalizeAngle(pose.angle - c.node_truth.angle)), sp.angular_step + 1e-9);
    EXPECT_GT(score, 0.6f);

    float full_score = 0.f;
    Rigid2d full;
    ASSERT_TRUE(matcher.MatchFullSubmap(points, params, &full_score, &full));
    EXPECT_LE((full.translation - c.node_truth.translation).norm(), 0.08);
    EXPECT_LE(std::fabs(NormalizeAngle(full.angle - c.node_truth.angle)), 0.02);
}

TEST(Slam2dFastMatcher, ScoreMustExceedMinScoreByMoreThanAMillionth) {
    CorridorCase const& c = Corridor();
    FastCorrelativeScanMatcher const matcher(*c.submap->grid(), 3);
    PointCloud const points = AdaptiveVoxelFilter(c.node_scan.returns, AdaptiveVoxelFilterParams());
    FastCorrelativeScanMatcherParams params;
    params.min_score = 0.1;
    float best = 0.f;
    Rigid2d pose;
    ASSERT_TRUE(matcher.Match(c.node_truth, points, params, &best, &pose));
    params.min_score = static_cast<double>(best) - 0.9e-6;
    float score = -1.f;
    Rigid2d untouched(Vector2d(7, 7), 7);
    EXPECT_FALSE(matcher.Match(c.node_truth, points, params, &score, &untouched));
    EXPECT_EQ(score, -1.f);
    EXPECT_EQ(untouched.angle, 7.0);
    params.min_score = static_cast<double>(best) - 1.1e-6;
    EXPECT_TRUE(matcher.Match(c.node_truth, points, params, &score, &untouched));
}

TEST(Slam2dFastMatcher, StackBelowDepthOneFailsEveryMatch) {
    slam2dtest::LogCapture log;
    CorridorCase const& c = Corridor();
    FastCorrelativeScanMatcher const matcher(*c.submap->grid(), 0);
    EXPECT_TRUE(log.has(LOG_LEVEL_FATAL, "branch_and_bound_depth >= 1"));
    float score = 0.f;
    Rigid2d pose;
    EXPECT_FALSE(
        matcher.Match(c.node_truth, c.node_scan.returns, FastCorrelativeScanMatcherParams(), &score, &pose));
    EXPECT_FALSE(
        matcher.MatchFullSubmap(c.node_scan.returns, FastCorrelativeScanMatcherParams(), &score, &pose));
}

TEST(Slam2dFastMatcher, ParameterDumpLeavesOutTheReverseRatio) {
    std::ostringstream s;
    s << FastCorrelativeScanMatcherParams();
    EXPECT_EQ(
        s.str(),
        "linear_search_window: 2\nangular_search_window: 0.349066\nmin_score: 0.6\nmin_inlier_ratio: 0.65\n"
        "min_variance: 40\nmax_constraint_distance: 12\n");
}

// The first submap's matcher is three levels deeper (the begin-end search's window of tens of metres):
// a deeper stack finds the same match with the same score as the usual depth, for a wide and a
// narrow window, scored with and without the unchecked reads at the grid's border.
TEST(Slam2dFastMatcher, DeeperStackFindsTheSameMatch) {
    CorridorCase const& c = Corridor();
    Grid const& grid = *c.submap->grid();
    FastCorrelativeScanMatcher const usual(grid, 7);
    FastCorrelativeScanMatcher const deeper(grid, 10);
    PointCloud const points = AdaptiveVoxelFilter(c.node_scan.returns, AdaptiveVoxelFilterParams());
    struct Case {
        char const* label;
        FastCorrelativeScanMatcherParams params;
        Rigid2d start;
    };
    std::vector<Case> const cases = {
        {"begin-end window",
         {80.0, 1.0471975511965976, 0.5, 0.6, 40.0, 0.3, -1.0},
         c.node_truth * Rigid2d(Vector2d(1.5, -0.7), 0.3)},
        {"running window", FastCorrelativeScanMatcherParams(), c.node_truth * Rigid2d(Vector2d(0.6, 0.3), 0.1)},
    };
    for (auto const& k : cases) {
        SCOPED_TRACE(k.label);
        float usual_score = 0.f, deeper_score = 0.f;
        Rigid2d usual_pose, deeper_pose;
        ASSERT_TRUE(usual.Match(k.start, points, k.params, &usual_score, &usual_pose));
        ASSERT_TRUE(deeper.Match(k.start, points, k.params, &deeper_score, &deeper_pose));
        EXPECT_EQ(usual_score, deeper_score);
        EXPECT_LE((usual_pose.translation - deeper_pose.translation).norm(), 1e-9);
        EXPECT_LE(std::fabs(usual_pose.angle - deeper_pose.angle), 1e-12);
        EXPECT_LE((deeper_pose.translation - c.node_truth.translation).norm(), 0.08);
    }
}

// The scoring shortcuts read exactly what a cell-by-cell read gives: the flat offsets of one shared
// stride, the four children summed in one pass (inside the grid, astride its edge, off it), and the
// boxes and window gathered while discretising.
TEST(Slam2dPrecomputationGrid, PassesOverFlatOffsetsEqualCellReads) {
    CorridorCase const& c = Corridor();
    Grid const& grid = *c.submap->grid();
    FastCorrelativeScanMatcher const matcher(grid, 7);
    PointCloud const points = AdaptiveVoxelFilter(c.node_scan.returns, AdaptiveVoxelFilterParams());
    SearchParameters sp(1.0, 0.1, GetPointCloudMaxRange(points), grid.limits().resolution());
    std::vector<CellBox> boxes;
    std::vector<DiscretizedScan> const scans =
        GenerateRotatedDiscretizeScans(points, c.node_truth, sp, grid.limits(), &boxes);
    ASSERT_EQ(boxes.size(), scans.size());
    SearchParameters from_scans = sp;
    from_scans.ShrinkToFit(scans, grid.limits().cell_limits());
    sp.ShrinkToFit(boxes, grid.limits().cell_limits());
    for (size_t k = 0; k < scans.size(); ++k) {
        EXPECT_EQ(boxes[k].min, ScanBox(scans[k]).min);
        EXPECT_EQ(boxes[k].max, ScanBox(scans[k]).max);
        EXPECT_EQ(sp.linear_bounds[k].min_x, from_scans.linear_bounds[k].min_x);
        EXPECT_EQ(sp.linear_bounds[k].max_x, from_scans.linear_bounds[k].max_x);
        EXPECT_EQ(sp.linear_bounds[k].min_y, from_scans.linear_bounds[k].min_y);
        EXPECT_EQ(sp.linear_bounds[k].max_y, from_scans.linear_bounds[k].max_y);
    }
    int const num_x = grid.limits().cell_limits().num_x_cells;
    int const num_y = grid.limits().cell_limits().num_y_cells;
    struct Case {
        char const* label;
        int dx;
        int dy;
    };
    DiscretizedScan const& scan = scans[scans.size() / 2];
    CellBox const box = ScanBox(scan);
    // The box's lowest corner on the margin's low edge and one cell past it, its highest on the high
    // edge and one past (the four reads of SumValuesOfFour reach h further).
    int const margin = matcher.stack().margin();
    int const low_x = -margin - box.min.x, low_y = -margin - box.min.y;
    int const high_x = num_x - 1 + margin - box.max.x, high_y = num_y - 1 + margin - box.max.y;
    std::vector<Case> const cases{{"centre", 0, 0},
                                  {"a few cells off", 3, -5},
                                  {"astride x", num_x - 8, 0},
                                  {"astride y", 0, -num_y + 8},
                                  {"off the grid", 4 * num_x, 4 * num_y},
                                  {"on the margin's low edge", low_x, low_y},
                                  {"one past the margin's low edge", low_x - 1, low_y - 1},
                                  {"on the margin's high edge", high_x, high_y},
                                  {"one past the margin's high edge", high_x + 1, high_y + 1}};
    for (int depth = 0; depth <= matcher.stack().max_depth(); ++depth) {
        PrecomputationGrid const& level = matcher.stack().Get(depth);
        ASSERT_EQ(level.stride(), matcher.stack().stride());
        std::vector<int32_t> const offsets = FlatOffsets(scan, level.stride());
        int const h = depth == 0 ? 1 : 1 << (depth - 1);
        for (Case const& t : cases) {
            SCOPED_TRACE(std::string(t.label) + " at depth " + std::to_string(depth));
            auto cell_by_cell = [&](int dx, int dy) {
                int sum = 0;
                for (CellIndex const& cell : scan) sum += level.GetValue(CellIndex(cell.x + dx, cell.y + dy));
                return sum;
            };
            EXPECT_EQ(level.SumValues(scan, box, t.dx, t.dy), cell_by_cell(t.dx, t.dy));
            EXPECT_EQ(level.SumValues(scan, offsets, box, t.dx, t.dy), cell_by_cell(t.dx, t.dy));
            int sums[4];
            level.SumValuesOfFour(scan, offsets, box, t.dx, t.dy, h, sums);
            EXPECT_EQ(sums[0], cell_by_cell(t.dx, t.dy));
            EXPECT_EQ(sums[1], cell_by_cell(t.dx, t.dy + h));
            EXPECT_EQ(sums[2], cell_by_cell(t.dx + h, t.dy));
            EXPECT_EQ(sums[3], cell_by_cell(t.dx + h, t.dy + h));
            // The same with no cell known to stay on the grid: every cell goes through the check.
            int checked[4];
            level.SumValuesOfFourSplit(scan, offsets.data(), box, 0, t.dx, t.dy, h, 0, scan.size(), checked);
            EXPECT_EQ(checked[0], sums[0]);
            EXPECT_EQ(checked[1], sums[1]);
            EXPECT_EQ(checked[2], sums[2]);
            EXPECT_EQ(checked[3], sums[3]);
            // And from the cells' indices alone, without their offsets.
            int of_cells[4];
            level.SumValuesOfFourOfCells(scan, t.dx, t.dy, h, of_cells);
            EXPECT_EQ(of_cells[0], sums[0]);
            EXPECT_EQ(of_cells[1], sums[1]);
            EXPECT_EQ(of_cells[2], sums[2]);
            EXPECT_EQ(of_cells[3], sums[3]);
            EXPECT_EQ(level.SumValuesOfCells(scan, t.dx, t.dy), cell_by_cell(t.dx, t.dy));
        }
    }
}

// The search reads only the children it has not given up yet: for every choice of the four shifts,
// the chosen sums must equal cell-by-cell reads and the others be 0, with the cells read unchecked
// (the whole box on the area), partly checked (the cells whose reads stay on the area first) and all
// checked, on and off the grid.
TEST(Slam2dPrecomputationGrid, SomeOfFourSumsEqualCellReadsForEveryChoice) {
    CorridorCase const& c = Corridor();
    Grid const& grid = *c.submap->grid();
    FastCorrelativeScanMatcher const matcher(grid, 7);
    std::vector<DiscretizedScan> const scans = CorridorScansAroundTheTruth(c);
    ASSERT_GE(scans[scans.size() / 2].size(), 2 * PrecomputationGrid::kMinWideCells);
    int const num_x = grid.limits().cell_limits().num_x_cells;
    struct Case {
        char const* label;
        int dx;
        int dy;
    };
    std::vector<Case> const cases{
        {"centre", 0, 0}, {"a few cells off", 3, -5}, {"astride x", num_x - 8, 0}, {"off the grid", 4 * num_x, 0}};
    for (int depth = 1; depth <= matcher.stack().max_depth(); ++depth) {
        PrecomputationGrid const& level = matcher.stack().Get(depth - 1);
        PrecomputationGrid byte_reads = level;
        byte_reads.set_wide_reads(false);
        int const h = 1 << (depth - 1);
        for (Case const& t : cases) {
            int const shift_x[4] = {t.dx, t.dx, t.dx + h, t.dx + h};
            int const shift_y[4] = {t.dy, t.dy + h, t.dy, t.dy + h};
            // The cells whose four reads all land on the area first.
            auto const on_area = [&](CellIndex const& cell) {
                int const x = cell.x + t.dx - level.offset().x;
                int const y = cell.y + t.dy - level.offset().y;
                return x >= 0 && y >= 0 && x + h < level.wide_limits().num_x_cells &&
                       y + h < level.wide_limits().num_y_cells;
            };
            DiscretizedScan scan = scans[scans.size() / 2];
            size_t const num_on_area =
                static_cast<size_t>(std::stable_partition(scan.begin(), scan.end(), on_area) - scan.begin());
            CellBox const box = ScanBox(scan);
            std::vector<int32_t> const offsets = FlatOffsets(scan, level.stride());
            for (size_t const num_inside : {num_on_area, size_t{0}}) {
                for (size_t const begin : {size_t{0}, size_t{5}}) {
                    size_t const end = scan.size() - begin;
                    int expected[4] = {0, 0, 0, 0};
                    for (int j = 0; j < 4; ++j) {
                        for (size_t i = begin; i < end; ++i) {
                            expected[j] += level.GetValue(CellIndex(scan[i].x + shift_x[j], scan[i].y + shift_y[j]));
                        }
                    }
                    for (unsigned wanted = 1; wanted < 16; ++wanted) {
                        for (bool const wide : {true, false}) {
                            SCOPED_TRACE(std::string(t.label) + " at depth " + std::to_string(depth) + ", " +
                                         std::to_string(num_inside) + " of " + std::to_string(scan.size()) +
                                         " cells unchecked, from " + std::to_string(begin) + ", shifts " +
                                         std::to_string(wanted) + (wide ? ", wide reads" : ", byte reads"));
                            PrecomputationGrid const& reader = wide ? level : byte_reads;
                            int sums[4] = {-1, -1, -1, -1};
                            reader.SumSomeOfFourSplit(scan, offsets.data(), box, num_inside, t.dx, t.dy, h, begin, end,
                                                      wanted, sums);
                            for (int j = 0; j < 4; ++j) {
                                EXPECT_EQ(sums[j], (wanted >> j & 1u) != 0 ? expected[j] : 0) << "sum " << j;
                            }
                        }
                    }
                }
            }
        }
    }
}

// The long unchecked passes read both cells of a row pair from one gathered word where the pair is
// at most four bytes apart; the sums must equal byte-by-byte reads for every spacing and for passes
// of every length around the eight- and four-cell turns, up to the area's very last cell (whose wide
// read runs into the slack kept past it).
TEST(Slam2dPrecomputationGrid, WideReadsEqualByteReads) {
    int const stride = 97;
    int const rows = 40;
    std::vector<uint8_t> area(static_cast<size_t>(stride) * rows + PrecomputationGrid::kReadSlack, 0);
    for (size_t i = 0; i + PrecomputationGrid::kReadSlack < area.size(); ++i) {
        area[i] = static_cast<uint8_t>((i * 2654435761u) >> 24);
    }
    for (int const h : {1, 2, 3, 4, 5, 8, 16, 32}) {
        ptrdiff_t const down = static_cast<ptrdiff_t>(h) * stride;
        // The highest offset whose four reads stay on the area: its last read is the last cell.
        int32_t const last = static_cast<int32_t>(static_cast<ptrdiff_t>(stride) * rows - 1 - down - h);
        for (size_t const count : {size_t{0}, size_t{1}, size_t{3}, size_t{4}, size_t{5}, size_t{7}, size_t{8},
                                   size_t{9}, size_t{15}, size_t{16}, size_t{17}, size_t{100}, size_t{333}}) {
            SCOPED_TRACE("h " + std::to_string(h) + ", " + std::to_string(count) + " cells");
            std::vector<int32_t> offsets(count);
            for (size_t i = 0; i < count; ++i) {
                offsets[i] =
                    static_cast<int32_t>((i * 7919u + static_cast<size_t>(h) * 31u) % static_cast<size_t>(last + 1));
            }
            if (count > 0) offsets[count - 1] = last;
            int expected[4] = {0, 0, 0, 0};
            for (int32_t const o : offsets) {
                expected[0] += area[static_cast<size_t>(o)];
                expected[1] += area[static_cast<size_t>(o + down)];
                expected[2] += area[static_cast<size_t>(o + h)];
                expected[3] += area[static_cast<size_t>(o + down + h)];
            }
            int sums[4] = {-1, -1, -1, -1};
            PrecomputationGrid::SumFourAtOffsetsWide(area.data(), offsets.data(), count, down, h, sums);
            for (int j = 0; j < 4; ++j) EXPECT_EQ(sums[j], expected[j]) << "sum " << j;
        }
    }
}

// The four sums read part by part in one call, with a shift given up once its sum so far plus the bound's
// parts still to come is below the threshold: against byte reads for every spacing, with and without the
// wide reads, at thresholds where a shift lands exactly on that sum (it stays) or one above it (it goes),
// and with no bound (every part read). A shift whose whole sum reaches the threshold is never given up.
TEST(Slam2dPrecomputationGrid, PartByPartSumsGiveUpOnlyShiftsThatCannotReachTheThreshold) {
    int const stride = 97;
    int const rows = 40;
    std::vector<uint8_t> area(static_cast<size_t>(stride) * rows + PrecomputationGrid::kReadSlack, 0);
    for (size_t i = 0; i + PrecomputationGrid::kReadSlack < area.size(); ++i) {
        area[i] = static_cast<uint8_t>((i * 2654435761u) >> 24);
    }
    constexpr int kParts = 4;
    // Parts of 20 cells (the wide reads' length), 3 (the short loop) and 0, and one of 21 past them.
    size_t const begin[kParts] = {0, 20, 23, 23};
    size_t const end[kParts] = {20, 23, 23, 44};
    // How often every shift stays, some go, and all go before the last part.
    size_t num_all_kept = 0, num_some_kept = 0, num_none_kept = 0;
    for (int const h : {1, 2, 4, 8, 16}) {
        ptrdiff_t const down = static_cast<ptrdiff_t>(h) * stride;
        int32_t const last = static_cast<int32_t>(static_cast<ptrdiff_t>(stride) * rows - 1 - down - h);
        std::vector<int32_t> offsets(end[kParts - 1]);
        for (size_t i = 0; i < offsets.size(); ++i) {
            offsets[i] =
                static_cast<int32_t>((i * 7919u + static_cast<size_t>(h) * 31u) % static_cast<size_t>(last + 1));
        }
        // Byte reads of every part; a bound per part that no shift exceeds (a parent's parts).
        int part_sum[4][kParts] = {};
        int upper[kParts] = {};
        for (int p = 0; p < kParts; ++p) {
            for (size_t i = begin[p]; i < end[p]; ++i) {
                size_t const o = static_cast<size_t>(offsets[i]);
                part_sum[0][p] += area[o];
                part_sum[1][p] += area[o + static_cast<size_t>(down)];
                part_sum[2][p] += area[o + static_cast<size_t>(h)];
                part_sum[3][p] += area[o + static_cast<size_t>(down + h)];
            }
            upper[p] = std::max({part_sum[0][p], part_sum[1][p], part_sum[2][p], part_sum[3][p]}) + p;
        }
        // Thresholds at which a shift's sum after some part plus the bound's parts still to come is just
        // reached, and one past each.
        std::vector<int> thresholds{0};
        for (int j = 0; j < 4; ++j) {
            int so_far = 0;
            for (int p = 0; p + 1 < kParts; ++p) {
                so_far += part_sum[j][p];
                int still = 0;
                for (int q = p + 1; q < kParts; ++q) still += upper[q];
                thresholds.push_back(so_far + still);
                thresholds.push_back(so_far + still + 1);
            }
        }
        for (bool const wide : {true, false}) {
            for (bool const bounded : {true, false}) {
                for (int const threshold : thresholds) {
                    SCOPED_TRACE("h " + std::to_string(h) + (wide ? ", wide" : ", bytes") +
                                 (bounded ? ", bounded" : ", no bound") + ", threshold " + std::to_string(threshold));
                    // Expected: the rule applied to the byte reads.
                    int expected_parts[4][kParts] = {};
                    int expected_sums[4] = {0, 0, 0, 0};
                    unsigned expected_left = 0xf;
                    int still = 0;
                    for (int const u : upper) still += u;
                    for (int p = 0; p < kParts && expected_left != 0; ++p) {
                        for (int j = 0; j < 4; ++j) {
                            if ((expected_left >> j & 1u) == 0) continue;
                            expected_parts[j][p] = part_sum[j][p];
                            expected_sums[j] += part_sum[j][p];
                        }
                        if (!bounded || p + 1 == kParts) continue;
                        still -= upper[p];
                        for (int j = 0; j < 4; ++j) {
                            if (expected_sums[j] < threshold - still) expected_left &= ~(1u << j);
                        }
                    }
                    int got_parts[4][kParts];
                    for (auto& row : got_parts) std::fill(std::begin(row), std::end(row), -1);
                    int* const out[4] = {got_parts[0], got_parts[1], got_parts[2], got_parts[3]};
                    int sums[4] = {-1, -1, -1, -1};
                    unsigned const left =
                        PrecomputationGrid::SumFourInParts(area.data(), offsets.data(), begin, end, kParts, down, h,
                                                           wide, bounded ? upper : nullptr, threshold, out, sums);
                    ASSERT_EQ(left, expected_left);
                    ++(left == 0xf ? num_all_kept : left == 0 ? num_none_kept : num_some_kept);
                    for (int j = 0; j < 4; ++j) {
                        int const whole = part_sum[j][0] + part_sum[j][1] + part_sum[j][2] + part_sum[j][3];
                        if (whole >= threshold) {
                            EXPECT_NE(left >> j & 1u, 0u) << "shift " << j << " given up";
                        }
                        if (left == 0) continue;
                        EXPECT_EQ(sums[j], expected_sums[j]) << "sum " << j;
                        for (int p = 0; p < kParts; ++p) {
                            EXPECT_EQ(got_parts[j][p], expected_parts[j][p]) << "sum " << j << ", part " << p;
                        }
                    }
                }
            }
        }
    }
    EXPECT_GT(num_all_kept, 0u);
    EXPECT_GT(num_some_kept, 0u);
    EXPECT_GT(num_none_kept, 0u);
}

// A matcher's level with and without the wide reads: the same four sums at every level, at shifts
// where the scan's box lies on the area (its cells read unchecked) and where it does not.
TEST(Slam2dPrecomputationGrid, SumsOfFourAreTheSameWithoutTheWideReads) {
    CorridorCase const& c = Corridor();
    Grid const& grid = *c.submap->grid();
    FastCorrelativeScanMatcher const matcher(grid, 7);
    std::vector<DiscretizedScan> const scans = CorridorScansAroundTheTruth(c);
    DiscretizedScan const& scan = scans[scans.size() / 2];
    ASSERT_GE(scan.size(), PrecomputationGrid::kMinWideCells);
    CellBox const box = ScanBox(scan);
    std::vector<int32_t> const offsets = FlatOffsets(scan, matcher.stack().stride());
    for (int level = 0; level <= matcher.stack().max_depth(); ++level) {
        PrecomputationGrid const& wide = matcher.stack().Get(level);
        PrecomputationGrid plain = wide;
        plain.set_wide_reads(false);
        EXPECT_FALSE(plain.wide_reads());
        int const h = 1 << level;
        for (int const shift : {-7, 0, 5, 20}) {
            SCOPED_TRACE("level " + std::to_string(level) + ", shift " + std::to_string(shift));
            for (size_t const end : {scan.size(), scan.size() / 2, PrecomputationGrid::kMinWideCells + 3}) {
                int a[4], b[4];
                wide.SumValuesOfFourSplit(scan, offsets.data(), box, 0, shift, -shift, h, 0, end, a);
                plain.SumValuesOfFourSplit(scan, offsets.data(), box, 0, shift, -shift, h, 0, end, b);
                for (int j = 0; j < 4; ++j) EXPECT_EQ(a[j], b[j]) << "sum " << j << ", " << end << " cells";
            }
        }
    }
}

// The stack builds each level from the one before, its margin in place; every cell of every level, the
// padding included, must equal the grid of that width built from the source grid with the running
// maximum, and the level's layout (offset, area, stride) and cells those of the level built without a
// margin and widened afterwards.
TEST(Slam2dPrecomputationGrid, StackLevelsEqualGridsBuiltFromTheSource) {
    ProbabilityGrid tiny(MapLimits(0.05, Vector2d(3 * 0.05, 2 * 0.05), CellLimits(3, 2)), kValueToCorrespondenceCost,
                         0.55f, 0.49f);
    tiny.SetProbability(CellIndex(2, 0), 0.8f);
    tiny.SetProbability(CellIndex(0, 1), 0.3f);  // (1, 0), (0, 0), (1, 1), (2, 1) stay unknown
    ProbabilityGrid wide(MapLimits(0.05, Vector2d(40 * 0.05, 9 * 0.05), CellLimits(40, 9)),
                         kValueToCorrespondenceCost, 0.55f, 0.49f);
    for (int y = 0; y < 9; ++y) {
        for (int x = 0; x < 40; ++x) {
            if ((x * 7 + y * 13) % 5 != 0) wide.SetProbability(CellIndex(x, y), 0.1f + 0.8f * ((x * 31 + y * 17) % 23) / 22.f);
        }
    }
    struct Case {
        char const* label;
        Grid const* grid;
        int depth;
    };
    std::vector<Case> const cases{{"3 x 2 grid, blocks wider than the grid", &tiny, 4},
                                  {"40 x 9 grid", &wide, 6},
                                  {"corridor submap", Corridor().submap->grid(), 7}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        PrecomputationGridStack const stack(*c.grid, c.depth);
        ASSERT_EQ(stack.max_depth(), c.depth - 1);
        CellLimits const& limits = c.grid->limits().cell_limits();
        // The same levels built without a margin, each from the one before, the margin added afterwards.
        std::vector<PrecomputationGrid> plain;
        std::vector<float> chain_scratch;
        plain.emplace_back(*c.grid, limits, 1, &chain_scratch);
        for (int level = 1; level < c.depth; ++level) plain.emplace_back(plain.back(), limits);
        for (int level = 0; level < c.depth; ++level) {
            int const width = 1 << level;
            std::vector<float> scratch;
            PrecomputationGrid const direct(*c.grid, limits, width, &scratch);
            PrecomputationGrid const& built = stack.Get(level);
            PrecomputationGrid widened = plain[static_cast<size_t>(level)];
            widened.AddMargin(stack.margin() - (width - 1), stack.margin(), stack.stride());
            EXPECT_EQ(built.offset().x, widened.offset().x);
            EXPECT_EQ(built.offset().y, widened.offset().y);
            EXPECT_EQ(built.wide_limits().num_x_cells, widened.wide_limits().num_x_cells);
            EXPECT_EQ(built.wide_limits().num_y_cells, widened.wide_limits().num_y_cells);
            EXPECT_EQ(built.stride(), widened.stride());
            // The stack's grids hold a margin of zeros around the area: the same values, wider. Every
            // level reaches the margin below the source grid (or its own blocks' reach, where farther)
            // and the margin past it.
            int const margin = stack.margin();
            int const below = std::max(width - 1, margin);
            EXPECT_EQ(built.offset().x, -below);
            EXPECT_EQ(built.offset().y, -below);
            ASSERT_EQ(built.wide_limits().num_x_cells, limits.num_x_cells + below + margin);
            ASSERT_EQ(built.wide_limits().num_y_cells, limits.num_y_cells + below + margin);
            ASSERT_EQ(built.stride(), stack.stride());
            EXPECT_GE(built.stride(), built.wide_limits().num_x_cells);
            int mismatches = 0;
            int widened_mismatches = 0;
            for (int y = -width - margin - 1; y <= limits.num_y_cells + margin + 1; ++y) {
                for (int x = -width - margin - 1; x <= limits.num_x_cells + margin + 1; ++x) {
                    mismatches += built.GetValue(CellIndex(x, y)) != direct.GetValue(CellIndex(x, y));
                    widened_mismatches += built.GetValue(CellIndex(x, y)) != widened.GetValue(CellIndex(x, y));
                }
            }
            EXPECT_EQ(mismatches, 0) << "width " << width;
            EXPECT_EQ(widened_mismatches, 0) << "width " << width;
        }
        // The first level holds each cell's own value.
        int off_value = 0;
        for (int y = 0; y < limits.num_y_cells; ++y) {
            for (int x = 0; x < limits.num_x_cells; ++x) {
                float const value = 1.f - std::fabs(c.grid->GetCorrespondenceCost(CellIndex(x, y)));
                off_value += stack.Get(0).GetValue(CellIndex(x, y)) != stack.Get(0).ComputeCellValue(value);
            }
        }
        EXPECT_EQ(off_value, 0);
    }
}

// A margin built in by the constructors is the one AddMargin adds afterwards: the same offset, area,
// stride and values, for a single-cell and a wider first level and for a level built from one that
// already holds a margin.
TEST(Slam2dPrecomputationGrid, BuiltInMarginEqualsTheMarginAddedAfterwards) {
    ProbabilityGrid grid(MapLimits(0.05, Vector2d(12 * 0.05, 7 * 0.05), CellLimits(12, 7)), kValueToCorrespondenceCost,
                         0.55f, 0.49f);
    for (int y = 0; y < 7; ++y) {
        for (int x = 0; x < 12; ++x) {
            if ((x * 5 + y * 3) % 4 != 0)
                grid.SetProbability(CellIndex(x, y), 0.1f + 0.8f * ((x * 11 + y * 7) % 13) / 12.f);
        }
    }
    CellLimits const& limits = grid.limits().cell_limits();
    auto expect_same = [](PrecomputationGrid const& a, PrecomputationGrid const& b) {
        EXPECT_EQ(a.offset().x, b.offset().x);
        EXPECT_EQ(a.offset().y, b.offset().y);
        ASSERT_EQ(a.wide_limits().num_x_cells, b.wide_limits().num_x_cells);
        ASSERT_EQ(a.wide_limits().num_y_cells, b.wide_limits().num_y_cells);
        EXPECT_EQ(a.stride(), b.stride());
        int mismatches = 0;
        for (int y = a.offset().y - 2; y < a.offset().y + a.wide_limits().num_y_cells + 2; ++y) {
            for (int x = a.offset().x - 2; x < a.offset().x + a.wide_limits().num_x_cells + 2; ++x) {
                mismatches += a.GetValue(CellIndex(x, y)) != b.GetValue(CellIndex(x, y));
            }
        }
        EXPECT_EQ(mismatches, 0);
    };
    struct Case {
        char const* label;
        int width, low, high, stride;
    };
    std::vector<Case> const cases{{"single cells, margin on both sides", 1, 3, 5, 0},
                                  {"single cells, a wider stride", 1, 2, 2, 40},
                                  {"single cells, a negative low side", 1, -1, 4, 0},
                                  {"blocks of four", 4, 2, 3, 30}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<float> scratch;
        PrecomputationGrid const built(grid, limits, c.width, &scratch, c.stride, c.low, c.high);
        PrecomputationGrid added(grid, limits, c.width, &scratch);
        added.AddMargin(c.low, c.high, c.stride);
        expect_same(built, added);
        // The next level from each: with its own margin built in, and plain then widened.
        PrecomputationGrid const coarser_built(built, limits, 1, 4, 36);
        PrecomputationGrid const plain(grid, limits, c.width, &scratch);
        PrecomputationGrid coarser_added(plain, limits);
        coarser_added.AddMargin(1, 4, 36);
        expect_same(coarser_built, coarser_added);
    }
}

// Branch and bound gives up a candidate's children part way through the scan once they cannot beat
// the best score; the match must still be the exhaustive search's best, and fail exactly when that
// best does not clear min_score.
TEST(Slam2dFastMatcher, MatchEqualsTheExhaustiveBestFromAnyStart) {
    CorridorCase const& c = Corridor();
    Grid const& grid = *c.submap->grid();
    FastCorrelativeScanMatcher const matcher(grid, 7);
    PointCloud const points = AdaptiveVoxelFilter(c.node_scan.returns, AdaptiveVoxelFilterParams());
    struct Case {
        char const* label;
        Rigid2d offset;  // of the start from the true pose
        double min_score;
        bool hangs_off;  // part of the scan lies off the grid at the start
    };
    std::vector<Case> const cases{
        {"near the truth", Rigid2d(Vector2d(0.1, -0.05), 0.02), 0.5, false},
        {"0.7 m and 0.15 rad off", Rigid2d(Vector2d(0.7, 0.4), 0.15), 0.5, false},
        {"far off: the best is poor", Rigid2d(Vector2d(3.0, 1.0), 0.9), 0.3, false},
        {"min_score above anything", Rigid2d(Vector2d(0.1, -0.05), 0.02), 0.95, false},
        // Cells near the grid's edge are read with a check, the others without: both in one search.
        {"past the corridor's end, half off the grid", Rigid2d(Vector2d(6.0, 0.3), 0.05), 0.1, true},
        {"before the corridor's start, half off the grid", Rigid2d(Vector2d(-5.0, -0.3), -0.1), 0.1, true}};
    for (Case const& k : cases) {
        SCOPED_TRACE(k.label);
        FastCorrelativeScanMatcherParams params;
        params.linear_search_window = 1.0;
        params.angular_search_window = 0.17453292519943295;
        params.min_score = k.min_score;
        Rigid2d const start = c.node_truth * k.offset;
        SearchParameters sp(params.linear_search_window, params.angular_search_window, GetPointCloudMaxRange(points),
                            grid.limits().resolution());
        std::vector<DiscretizedScan> const scans = GenerateRotatedDiscretizeScans(points, start, sp, grid.limits());
        if (k.hangs_off) {
            DiscretizedScan const& middle = scans[scans.size() / 2];
            size_t const on = static_cast<size_t>(std::count_if(
                middle.begin(), middle.end(), [&grid](CellIndex const& cell) { return grid.limits().Contains(cell); }));
            EXPECT_GT(on, middle.size() / 10);
            EXPECT_LT(on, middle.size() * 9 / 10);
        }
        sp.ShrinkToFit(scans, grid.limits().cell_limits());
        std::vector<Candidate> all = RealTimeCorrelativeScanMatcher({1.0, 0.17, 0, 0}).GenerateExhaustiveSearchCandidates(sp);
        ASSERT_FALSE(all.empty());
        matcher.ScoreCandidates(matcher.stack().Get(0), scans, sp, &all);
        float const exhaustive_best = all.front().score;
        float score = -1.f;
        Rigid2d pose;
        bool const matched = matcher.Match(start, points, params, &score, &pose);
        EXPECT_EQ(matched, static_cast<double>(exhaustive_best) - params.min_score > 1e-6)
            << "exhaustive best " << exhaustive_best;
        if (matched) {
            EXPECT_EQ(score, exhaustive_best);
        }
    }
}

// The least sum that scores above a bar is where the score, as the search computes it, first exceeds
// the bar: every sum below it scores at most the bar, so the search gives up there exactly where a
// comparison of the scores would.
TEST(Slam2dPrecomputationGrid, LeastSumAboveIsWhereTheScoreFirstExceedsTheBar) {
    CorridorCase const& c = Corridor();
    FastCorrelativeScanMatcher const matcher(*c.submap->grid(), 3);
    PrecomputationGrid const& level = matcher.stack().Get(1);
    float const lowest = level.ToScore(0.f);
    float const highest = level.ToScore(255.f);
    for (size_t const n : {size_t{1}, size_t{7}, size_t{163}, size_t{400}}) {
        for (float const bar : {-1.f, lowest, 0.35f, 0.5f, 0.6f, std::nextafter(0.6f, 1.f), 0.95f, highest, 2.f}) {
            SCOPED_TRACE(std::to_string(n) + " cells, bar " + std::to_string(bar));
            int expected = 255 * static_cast<int>(n) + 1;
            for (int s = 0; s <= 255 * static_cast<int>(n); ++s) {
                if (level.ToScore(static_cast<float>(s) / static_cast<float>(n)) > bar) {
                    expected = s;
                    break;
                }
            }
            EXPECT_EQ(level.LeastSumAbove(bar, n), expected);
        }
    }
    // No cells, or a bar that is not a number: no score is at most the bar, so nothing is given up.
    EXPECT_EQ(level.LeastSumAbove(0.6f, 0), 0);
    EXPECT_EQ(level.LeastSumAbove(std::nanf(""), 163), 0);
}

// With the scan hanging off the grid, the scores of every candidate at every level equal the sums of
// the cells read one by one: cells read without a check and cells read with one add up alike.
TEST(Slam2dFastMatcher, ScoresOfAScanHangingOffTheGridEqualCellReads) {
    CorridorCase const& c = Corridor();
    Grid const& grid = *c.submap->grid();
    FastCorrelativeScanMatcher const matcher(grid, 7);
    PointCloud const points = AdaptiveVoxelFilter(c.node_scan.returns, AdaptiveVoxelFilterParams());
    for (Rigid2d const offset :
         {Rigid2d(Vector2d(6.0, 0.3), 0.05), Rigid2d(Vector2d(-5.0, -0.3), -0.1), Rigid2d(Vector2d(0.2, 0.1), 0.0)}) {
        SCOPED_TRACE(offset.translation.x);
        Rigid2d const start = c.node_truth * offset;
        SearchParameters sp(1.0, 0.02, GetPointCloudMaxRange(points), grid.limits().resolution());
        std::vector<DiscretizedScan> const scans = GenerateRotatedDiscretizeScans(points, start, sp, grid.limits());
        sp.ShrinkToFit(scans, grid.limits().cell_limits());
        std::vector<Candidate> const all =
            RealTimeCorrelativeScanMatcher({1.0, 0.02, 0, 0}).GenerateExhaustiveSearchCandidates(sp);
        ASSERT_FALSE(all.empty());
        for (int const level : {0, 2, 6}) {
            PrecomputationGrid const& precomputed = matcher.stack().Get(level);
            std::vector<Candidate> scored = all;
            matcher.ScoreCandidates(precomputed, scans, sp, &scored);
            for (Candidate const& k : scored) {
                DiscretizedScan const& scan = scans[static_cast<size_t>(k.scan_index)];
                int sum = 0;
                for (CellIndex const& cell : scan) {
                    sum += precomputed.GetValue(CellIndex(cell.x + k.x_offset, cell.y + k.y_offset));
                }
                ASSERT_EQ(k.score, precomputed.ToScore(static_cast<float>(sum) / static_cast<float>(scan.size())))
                    << "level " << level << " rotation " << k.scan_index << " at " << k.x_offset << ", " << k.y_offset;
            }
        }
    }
}

namespace {

// The depth-first search a match makes from its start level (the shallowest with at most 2 x 2
// candidates per rotation), over every rotation's candidates of that level; the level in *depth_out.
Candidate DepthFirstFromTheStartLevel(FastCorrelativeScanMatcher const& matcher,
                                      std::vector<DiscretizedScan> const& scans, SearchParameters const& sp,
                                      double min_score, int* depth_out = nullptr) {
    int widest = 1;
    for (auto const& b : sp.linear_bounds) widest = std::max({widest, b.max_x - b.min_x + 1, b.max_y - b.min_y + 1});
    int depth = 0;
    while (depth < matcher.stack().max_depth() && (widest + (1 << depth) - 1) / (1 << depth) > 2) ++depth;
    if (depth_out != nullptr) *depth_out = depth;
    std::vector<Candidate> candidates;
    for (int k = 0; k < sp.num_scans; ++k) {
        auto const& b = sp.linear_bounds[static_cast<size_t>(k)];
        for (int x = b.min_x; x <= b.max_x; x += 1 << depth) {
            for (int y = b.min_y; y <= b.max_y; y += 1 << depth) candidates.emplace_back(k, x, y, sp);
        }
    }
    matcher.ScoreCandidates(matcher.stack().Get(depth), scans, sp, &candidates);
    return matcher.BranchAndBound(scans, sp, candidates, depth, static_cast<float>(min_score));
}

}  // namespace

// A window that holds every placement of the scan on the grid is searched depth first within a budget
// of expansions, then for its best score level by level. The match must be the candidate the
// depth-first search from min_score returns, from the same start level: on a lattice of walls the scan
// fits equally well one period over (nine candidates share the best score, and the first of them in
// the search's order must win; at depth 8 the budget runs out), and on the corridor submap from a start
// 0.4 m off.
TEST(Slam2dFastMatcher, WholeGridWindowMatchesTheDepthFirstSearchAmongEqualScores) {
    auto const [lattice, cross, around_cross] = LatticeOfWalls();
    CorridorCase const& corridor = Corridor();
    PointCloud const corridor_points = AdaptiveVoxelFilter(corridor.node_scan.returns, AdaptiveVoxelFilterParams());
    struct Case {
        char const* label;
        Grid const* grid;
        PointCloud const* points;
        Rigid2d start;
        int depth;
        size_t least_ties;
    };
    Rigid2d const off(Vector2d(0.3, -0.2), 0.02);
    for (Case const& t : std::vector<Case>{{"lattice, depth 4", &lattice, &around_cross, cross * off, 4, 9},
                                           {"lattice, depth 8", &lattice, &around_cross, cross * off, 8, 9},
                                           {"corridor, depth 7", corridor.submap->grid(), &corridor_points,
                                            corridor.node_truth * Rigid2d(Vector2d(0.4, 0.1), -0.03), 7, 1}}) {
        SCOPED_TRACE(t.label);
        Grid const& grid = *t.grid;
        FastCorrelativeScanMatcher const matcher(grid, t.depth);
        FastCorrelativeScanMatcherParams params;
        params.linear_search_window = 80.0;
        params.angular_search_window = 0.05;
        params.min_score = 0.5;
        SearchParameters sp(params.linear_search_window, params.angular_search_window, GetPointCloudMaxRange(*t.points),
                            grid.limits().resolution());
        std::vector<DiscretizedScan> const scans =
            GenerateRotatedDiscretizeScans(*t.points, t.start, sp, grid.limits());
        sp.ShrinkToFit(scans, grid.limits().cell_limits());
        Candidate const expected = DepthFirstFromTheStartLevel(matcher, scans, sp, params.min_score);
        ASSERT_GT(expected.score, 0.6f);
        if (t.least_ties > 1) {
            // How many candidates share that score (every rotation and shift, read on the finest level).
            std::vector<Candidate> all =
                RealTimeCorrelativeScanMatcher({params.linear_search_window, params.angular_search_window, 0, 0})
                    .GenerateExhaustiveSearchCandidates(sp);
            matcher.ScoreCandidates(matcher.stack().Get(0), scans, sp, &all);
            size_t const ties = static_cast<size_t>(std::count_if(
                all.begin(), all.end(), [&expected](Candidate const& c) { return c.score == expected.score; }));
            EXPECT_GE(ties, t.least_ties);
        }
        float score = 0.f;
        Rigid2d pose;
        ASSERT_TRUE(matcher.Match(t.start, *t.points, params, &score, &pose));
        EXPECT_EQ(score, expected.score);
        EXPECT_EQ(pose.translation.x, t.start.translation.x + expected.x);
        EXPECT_EQ(pose.translation.y, t.start.translation.y + expected.y);
        EXPECT_EQ(pose.angle, t.start.angle + expected.orientation);
    }
}

// A window smaller than the grid orders a rotation's cells only when the search first expands one of
// its candidates, and scores the others from their cells' indices. The match must be, bit for bit, the
// candidate the depth-first search over fully ordered rotations returns from the same start level:
// near the truth (the bar rises early), with the scan half off the grid (cells read with and without a
// check), and with a min_score that most rotations never reach (most are never ordered).
TEST(Slam2dFastMatcher, SmallWindowMatchesTheDepthFirstSearchFromItsStartLevel) {
    CorridorCase const& c = Corridor();
    Grid const& grid = *c.submap->grid();
    FastCorrelativeScanMatcher const matcher(grid, 7);
    PointCloud const points = AdaptiveVoxelFilter(c.node_scan.returns, AdaptiveVoxelFilterParams());
    struct Case {
        char const* label;
        Rigid2d offset;  // of the start from the true pose
        double linear_window;
        double min_score;
    };
    std::vector<Case> const cases{
        {"near the truth, 2 m", Rigid2d(Vector2d(0.1, -0.05), 0.02), 2.0, 0.6},
        {"0.7 m and 0.15 rad off, 1 m", Rigid2d(Vector2d(0.7, 0.4), 0.15), 1.0, 0.5},
        {"past the corridor's end, half off the grid", Rigid2d(Vector2d(6.0, 0.3), 0.05), 1.0, 0.1},
        {"before the corridor's start, half off the grid", Rigid2d(Vector2d(-5.0, -0.3), -0.1), 2.0, 0.3},
        {"min_score few rotations reach", Rigid2d(Vector2d(0.1, -0.05), 0.02), 0.3, 0.8},
        {"min_score above anything", Rigid2d(Vector2d(0.1, -0.05), 0.02), 2.0, 0.95}};
    size_t num_matched = 0;
    for (Case const& t : cases) {
        SCOPED_TRACE(t.label);
        FastCorrelativeScanMatcherParams params;
        params.linear_search_window = t.linear_window;
        params.angular_search_window = 0.17453292519943295;
        params.min_score = t.min_score;
        Rigid2d const start = c.node_truth * t.offset;
        SearchParameters sp(params.linear_search_window, params.angular_search_window, GetPointCloudMaxRange(points),
                            grid.limits().resolution());
        std::vector<DiscretizedScan> const scans = GenerateRotatedDiscretizeScans(points, start, sp, grid.limits());
        sp.ShrinkToFit(scans, grid.limits().cell_limits());
        int depth = 0;
        Candidate const expected = DepthFirstFromTheStartLevel(matcher, scans, sp, params.min_score, &depth);
        ASSERT_GT(depth, 0);
        bool const expect_match = static_cast<double>(expected.score) - params.min_score > 1e-6;
        float score = -1.f;
        Rigid2d pose(Vector2d(-7.0, -7.0), -7.0);
        ASSERT_EQ(matcher.Match(start, points, params, &score, &pose), expect_match);
        if (!expect_match) {
            EXPECT_EQ(score, -1.f);  // untouched
            continue;
        }
        ++num_matched;
        EXPECT_EQ(score, expected.score);
        EXPECT_EQ(pose.translation.x, start.translation.x + expected.x);
        EXPECT_EQ(pose.translation.y, start.translation.y + expected.y);
        EXPECT_EQ(pose.angle, start.angle + expected.orientation);
    }
    // Both outcomes are covered.
    EXPECT_GE(num_matched, 3u);
    EXPECT_LT(num_matched, cases.size());
}

// A search keeps its rotations' buffers for the next one on its thread. Searches of every kind in a
// row (more and fewer rotations, more and fewer points, the whole grid) each give what they give as
// the first search of a fresh thread.
TEST(Slam2dFastMatcher, SearchesInARowEqualEachAloneOnAFreshThread) {
    CorridorCase const& c = Corridor();
    Grid const& grid = *c.submap->grid();
    FastCorrelativeScanMatcher const matcher(grid, 7);
    PointCloud const filtered = AdaptiveVoxelFilter(c.node_scan.returns, AdaptiveVoxelFilterParams());
    PointCloud half;
    for (size_t i = 0; i < filtered.size(); i += 2) half.push_back(filtered[i]);
    struct Search {
        char const* label;
        PointCloud const* points;
        double window;
        double angle;
        double min_score;
        bool whole_grid;
        Rigid2d offset;
    };
    std::vector<Search> const searches{
        {"2 m, 20 degrees", &filtered, 2.0, 0.3490658503988659, 0.5, false, Rigid2d(Vector2d(0.3, -0.2), 0.05)},
        {"the whole grid", &filtered, 0, 0, 0.5, true, Rigid2d()},
        {"0.3 m, 5 degrees, half the points", &half, 0.3, 0.08726646259971647, 0.35, false,
         Rigid2d(Vector2d(0.05, 0.1), -0.02)},
        {"80 m, 60 degrees, min_score above anything", &filtered, 80.0, 1.0471975511965976, 0.95, false,
         Rigid2d(Vector2d(1.0, 0.5), 0.3)},
        {"1 m, 10 degrees, half the points", &half, 1.0, 0.17453292519943295, 0.5, false,
         Rigid2d(Vector2d(-0.4, 0.2), 0.1)},
        {"2 m, 20 degrees again", &filtered, 2.0, 0.3490658503988659, 0.5, false, Rigid2d(Vector2d(0.3, -0.2), 0.05)}};
    struct Result {
        bool matched{false};
        float score{-1.f};
        Rigid2d pose;
    };
    auto const run = [&](Search const& s) {
        FastCorrelativeScanMatcherParams params;
        params.linear_search_window = s.window;
        params.angular_search_window = s.angle;
        params.min_score = s.min_score;
        Result r;
        r.matched = s.whole_grid ? matcher.MatchFullSubmap(*s.points, params, &r.score, &r.pose)
                                 : matcher.Match(c.node_truth * s.offset, *s.points, params, &r.score, &r.pose);
        return r;
    };
    std::vector<Result> in_a_row;
    std::thread([&] {
        for (Search const& s : searches) in_a_row.push_back(run(s));
    }).join();
    ASSERT_EQ(in_a_row.size(), searches.size());
    size_t matched = 0;
    for (size_t i = 0; i < searches.size(); ++i) {
        SCOPED_TRACE(searches[i].label);
        Result alone;
        std::thread([&] { alone = run(searches[i]); }).join();
        EXPECT_EQ(in_a_row[i].matched, alone.matched);
        EXPECT_EQ(in_a_row[i].score, alone.score);
        EXPECT_EQ(in_a_row[i].pose.translation.x, alone.pose.translation.x);
        EXPECT_EQ(in_a_row[i].pose.translation.y, alone.pose.translation.y);
        EXPECT_EQ(in_a_row[i].pose.angle, alone.pose.angle);
        if (alone.matched) ++matched;
    }
    // Both outcomes are among them.
    EXPECT_GE(matched, 2u);
    EXPECT_LT(matched, searches.size());
}

// The start level's candidates are sorted through pairs of score and place: the order must be the one
// std::sort gives the candidates themselves, which of equal scores first included (the search takes
// the first of equal candidates), for sizes on either side of where std::sort turns from insertion to
// partitioning, with few and many distinct scores; and only those above the bar are kept.
TEST(Slam2dFastMatcher, SortByScoreOrdersAsStdSortOverTheCandidates) {
    SearchParameters const sp(1.0, 0.1, 10.0, 0.05);
    std::mt19937 random(7);
    struct Case {
        size_t size;
        int distinct_scores;
        float keep_above;
    };
    float const all = -std::numeric_limits<float>::infinity();
    for (Case const& t : std::vector<Case>{{0, 1, all},
                                           {1, 1, all},
                                           {15, 3, all},
                                           {16, 2, all},
                                           {17, 4, all},
                                           {100, 5, 0.5f},
                                           {1000, 3, all},
                                           {1000, 40, 0.3f},
                                           {5000, 7, 0.6f},
                                           {5000, 5000, all},
                                           {3000, 1, 0.2f},
                                           {3000, 1, 0.9f},
                                           {500, 9, 0.9f},
                                           {1, 1, 0.05f},
                                           {1, 1, 0.5f},
                                           {0, 1, 0.5f}}) {
        SCOPED_TRACE(std::to_string(t.size) + " candidates, " + std::to_string(t.distinct_scores) + " scores");
        std::uniform_int_distribution<int> level(0, t.distinct_scores - 1);
        std::vector<Candidate> candidates;
        for (size_t i = 0; i < t.size; ++i) {
            candidates.emplace_back(static_cast<int32_t>(i % 7), static_cast<int32_t>(i), -static_cast<int32_t>(i), sp);
            candidates.back().score = 0.1f + 0.8f * static_cast<float>(level(random)) / t.distinct_scores;
        }
        std::vector<Candidate> expected = candidates;
        std::sort(expected.begin(), expected.end(), std::greater<Candidate>());
        expected.erase(std::find_if(expected.begin(), expected.end(),
                                    [&t](Candidate const& c) { return !(c.score > t.keep_above); }),
                       expected.end());
        SortByScore(&candidates, t.keep_above);
        ASSERT_EQ(candidates.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            ASSERT_EQ(candidates[i].x_offset, expected[i].x_offset) << "at " << i;
            ASSERT_EQ(candidates[i].scan_index, expected[i].scan_index);
            ASSERT_EQ(candidates[i].score, expected[i].score);
        }
    }
    // Many ties below the bar; above it one, several of distinct scores, or several with ties among
    // them: the same as std::sort over all of them.
    struct Above {
        char const* label;
        std::vector<size_t> places;
        std::vector<float> scores;
    };
    for (Above const& a : std::vector<Above>{{"one, first", {0}, {0.7f}},
                                             {"one, inside", {137}, {0.7f}},
                                             {"one, last", {299}, {0.7f}},
                                             {"distinct", {5, 80, 81, 200, 299}, {0.65f, 0.9f, 0.7f, 0.61f, 0.8f}},
                                             {"tied", {5, 80, 81, 200, 299}, {0.65f, 0.9f, 0.65f, 0.61f, 0.9f}}}) {
        SCOPED_TRACE(a.label);
        std::vector<Candidate> candidates;
        for (size_t i = 0; i < 300; ++i) {
            candidates.emplace_back(static_cast<int32_t>(i % 7), static_cast<int32_t>(i), 0, sp);
            candidates.back().score = 0.2f + 0.001f * static_cast<float>(i % 50);
        }
        for (size_t j = 0; j < a.places.size(); ++j) candidates[a.places[j]].score = a.scores[j];
        std::vector<Candidate> expected = candidates;
        std::sort(expected.begin(), expected.end(), std::greater<Candidate>());
        expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(a.places.size()), expected.end());
        SortByScore(&candidates, 0.6f);
        ASSERT_EQ(candidates.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(candidates[i].x_offset, expected[i].x_offset) << "at " << i;
            EXPECT_EQ(candidates[i].score, expected[i].score);
        }
    }
}

namespace {

// The depth-first branch and bound written plainly: each candidate's score from cell reads, children
// in a stable sort by score, the first of the best found kept.
Candidate PlainDepthFirst(FastCorrelativeScanMatcher const& matcher, std::vector<DiscretizedScan> const& scans,
                          SearchParameters const& sp, std::vector<Candidate> const& candidates, int depth, float bar) {
    Candidate best(0, 0, 0, sp);
    best.score = bar;
    if (depth == 0) return candidates.empty() ? best : candidates.front();
    PrecomputationGrid const& finer = matcher.stack().Get(depth - 1);
    int const h = 1 << (depth - 1);
    for (Candidate const& c : candidates) {
        if (c.score <= best.score) break;
        DiscretizedScan const& scan = scans[static_cast<size_t>(c.scan_index)];
        auto const& bounds = sp.linear_bounds[static_cast<size_t>(c.scan_index)];
        std::vector<Candidate> children;
        for (int i : {0, 1}) {
            for (int j : {0, 1}) {
                int const x = c.x_offset + i * h;
                int const y = c.y_offset + j * h;
                if (x > bounds.max_x || y > bounds.max_y) continue;
                children.emplace_back(c.scan_index, x, y, sp);
                children.back().score = finer.ToScore(static_cast<float>(finer.SumValues(scan, ScanBox(scan), x, y)) /
                                                      static_cast<float>(scan.size()));
            }
        }
        std::stable_sort(children.begin(), children.end(), std::greater<Candidate>());
        Candidate const found = PlainDepthFirst(matcher, scans, sp, children, depth - 1, best.score);
        if (found.score > best.score) best = found;
    }
    return best;
}

}  // namespace

// A match must be, bit for bit, what the plain depth-first search returns from the same start level
// and the same start order (std::sort of the start candidates scored from cell reads): with the bar
// rising early and never, with the scan half off the grid, on a lattice where several candidates share
// the best score, in a window smaller than the grid and in one holding all of it, and on a grid where
// all of them do; and the same with a hint at the best placement (also a full turn on), near the start
// or off the window.
TEST(Slam2dFastMatcher, MatchEqualsThePlainDepthFirstSearch) {
    CorridorCase const& corridor = Corridor();
    PointCloud const points = AdaptiveVoxelFilter(corridor.node_scan.returns, AdaptiveVoxelFilterParams());
    auto const [lattice, cross, around_cross] = LatticeOfWalls();
    struct Case {
        char const* label;
        Grid const* grid;
        PointCloud const* points;
        Rigid2d start;
        int depth;
        double window;
        double angle;
        double min_score;
    };
    // Every placement of the scan on it scores the same: which of equal candidates wins decides alone.
    ProbabilityGrid const uniform = UniformGrid(200, 0.7f);
    Rigid2d const middle(uniform.limits().GetCellCenter(CellIndex(100, 100)).cast<double>(), 0.01);
    Grid const* const submap = corridor.submap->grid();
    Rigid2d const truth = corridor.node_truth;
    std::vector<Case> const cases{
        {"corridor near the truth", submap, &points, truth * Rigid2d(Vector2d(0.1, -0.05), 0.02), 7, 2.0, 0.35, 0.6},
        {"corridor 0.7 m off", submap, &points, truth * Rigid2d(Vector2d(0.7, 0.4), 0.15), 7, 1.0, 0.17, 0.5},
        {"corridor half off the grid", submap, &points, truth * Rigid2d(Vector2d(6.0, 0.3), 0.05), 7, 1.0, 0.17, 0.1},
        {"corridor, nothing above min_score", submap, &points, truth, 7, 2.0, 0.17, 0.95},
        {"lattice, 1 m", &lattice, &around_cross, cross * Rigid2d(Vector2d(0.3, -0.2), 0.02), 4, 1.0, 0.05, 0.5},
        {"lattice, 3 m", &lattice, &around_cross, cross * Rigid2d(Vector2d(0.3, -0.2), 0.02), 6, 3.0, 0.05, 0.5},
        {"lattice, whole grid", &lattice, &around_cross, cross * Rigid2d(Vector2d(0.3, -0.2), 0.02), 8, 80.0, 0.05,
         0.5},
        {"uniform, all equal", &uniform, &around_cross, middle, 4, 0.6, 0.05, 0.5},
        {"uniform, all equal, whole grid", &uniform, &around_cross, middle, 8, 80.0, 0.05, 0.5}};
    size_t num_matched = 0;
    for (Case const& t : cases) {
        SCOPED_TRACE(t.label);
        Grid const& grid = *t.grid;
        FastCorrelativeScanMatcher const matcher(grid, t.depth);
        FastCorrelativeScanMatcherParams params;
        params.linear_search_window = t.window;
        params.angular_search_window = t.angle;
        params.min_score = t.min_score;
        SearchParameters sp(t.window, t.angle, GetPointCloudMaxRange(*t.points), grid.limits().resolution());
        std::vector<DiscretizedScan> const scans =
            GenerateRotatedDiscretizeScans(*t.points, t.start, sp, grid.limits());
        sp.ShrinkToFit(scans, grid.limits().cell_limits());
        int widest = 1;
        for (auto const& b : sp.linear_bounds)
            widest = std::max({widest, b.max_x - b.min_x + 1, b.max_y - b.min_y + 1});
        int depth = 0;
        while (depth < matcher.stack().max_depth() && (widest + (1 << depth) - 1) / (1 << depth) > 2) ++depth;
        PrecomputationGrid const& start_grid = matcher.stack().Get(depth);
        std::vector<Candidate> start;
        for (int k = 0; k < sp.num_scans; ++k) {
            auto const& b = sp.linear_bounds[static_cast<size_t>(k)];
            DiscretizedScan const& scan = scans[static_cast<size_t>(k)];
            for (int x = b.min_x; x <= b.max_x; x += 1 << depth) {
                for (int y = b.min_y; y <= b.max_y; y += 1 << depth) {
                    start.emplace_back(k, x, y, sp);
                    start.back().score =
                        start_grid.ToScore(static_cast<float>(start_grid.SumValues(scan, ScanBox(scan), x, y)) /
                                           static_cast<float>(scan.size()));
                }
            }
        }
        std::sort(start.begin(), start.end(), std::greater<Candidate>());
        Candidate const expected =
            PlainDepthFirst(matcher, scans, sp, start, depth, static_cast<float>(params.min_score));
        bool const expect_match = static_cast<double>(expected.score) - params.min_score > 1e-6;
        float score = -1.f;
        Rigid2d pose;
        ASSERT_EQ(matcher.Match(t.start, *t.points, params, &score, &pose), expect_match);
        // A hint only raises the bar the search starts from: the best placement itself (also a full
        // turn on), one near the start (on the uniform grid a placement of the best score too), one
        // off the window and one turned past it give the same outcome.
        Rigid2d const best_placement(Vector2d(t.start.translation.x + expected.x, t.start.translation.y + expected.y),
                                     t.start.angle + expected.orientation);
        Rigid2d const best_a_turn_on(best_placement.translation, best_placement.angle + 2 * M_PI);
        for (Rigid2d const& hint : {best_placement, best_a_turn_on, t.start * Rigid2d(Vector2d(0.03, -0.02), 0.01),
                                    t.start * Rigid2d(Vector2d(t.window + 1.0, 0.0), 0.0),
                                    t.start * Rigid2d(Vector2d(0.0, 0.0), t.angle + 0.2)}) {
            float hinted_score = -1.f;
            Rigid2d hinted_pose;
            ASSERT_EQ(matcher.Match(t.start, *t.points, params, &hinted_score, &hinted_pose, &hint), expect_match);
            if (!expect_match) continue;
            EXPECT_EQ(hinted_score, score);
            EXPECT_EQ(hinted_pose.translation.x, pose.translation.x);
            EXPECT_EQ(hinted_pose.translation.y, pose.translation.y);
            EXPECT_EQ(hinted_pose.angle, pose.angle);
        }
        if (!expect_match) continue;
        ++num_matched;
        EXPECT_EQ(score, expected.score);
        EXPECT_EQ(pose.translation.x, t.start.translation.x + expected.x);
        EXPECT_EQ(pose.translation.y, t.start.translation.y + expected.y);
        EXPECT_EQ(pose.angle, t.start.angle + expected.orientation);
    }
    EXPECT_GE(num_matched, 4u);
    EXPECT_LT(num_matched, cases.size());
}

// Flat offsets are worked out four cells at a time: every cell's offset, near the grid or so far off
// that x + y * stride leaves 32 bits, is the 64-bit offset's low 32 bits, for every place in a group of
// four and the cells left over.
TEST(Slam2dPrecomputationGrid, FlatOffsetsAreTheLow32BitsOfTheOffset) {
    DiscretizedScan scan{{0, 0},       {5, 3},         {-7, 2},         {1000, -20},
                         {3, 2000000}, {-4, -3000000}, {2147483647, 1}, {-2147483647, -2147483647},
                         {12, 34}};
    for (int const stride : {1, 517, 4096, 65537}) {
        for (size_t n = 0; n <= scan.size(); ++n) {
            DiscretizedScan const part(scan.begin(), scan.begin() + static_cast<ptrdiff_t>(n));
            std::vector<int32_t> const offsets = FlatOffsets(part, stride);
            ASSERT_EQ(offsets.size(), n);
            for (size_t i = 0; i < n; ++i) {
                int64_t const full = static_cast<int64_t>(part[i].x) + static_cast<int64_t>(part[i].y) * stride;
                EXPECT_EQ(static_cast<uint32_t>(offsets[i]), static_cast<uint32_t>(static_cast<uint64_t>(full)))
                    << "stride " << stride << ", cell " << i << " of " << n;
            }
        }
    }
}
