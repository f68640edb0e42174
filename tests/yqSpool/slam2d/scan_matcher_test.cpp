/*
 * Tests scan matching on a synthetic room: the same walls are drawn into a probability grid and
 * sampled as a scan from a known pose, which the matchers then have to recover. The correlative
 * matcher is followed through its stages: search parameters fix the window and steps, the cloud is
 * turned and cut into cells once per rotation, candidates are generated and then scored. The fast
 * paths for scoring, rotating and derivatives are held to plain reference computations bit for
 * bit, so order of addition and places of rounding matter throughout. The Ceres matcher is tested
 * for refinement, degenerate input and refused weights.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "log_capture.h"
#include "yqSpool/slam2d/ceres_scan_matcher.h"
#include "yqSpool/slam2d/occupied_space_cost_function.h"
#include "yqSpool/slam2d/probability_grid.h"
#include "yqSpool/slam2d/probability_grid_range_data_inserter.h"
#include "yqSpool/slam2d/probability_value.h"
#include "yqSpool/slam2d/real_time_correlative_scan_matcher.h"

using namespace slam2d;

namespace {

// A 6 m x 4 m room with a box in it, seen from (0, 0); returns in the sensor frame.
PointCloud RoomScan(Rigid2d const& sensor) {
    // The walls are fixed in the world and moved into the sensor frame by the inverse pose, so
    // placing the scan at that same pose puts the points back on the walls. This makes the sensor
    // pose the right answer for a matcher.
    PointCloud points;
    // Walls on cell centres of the test grid, so the map has no half-cell bias.
    auto wall = [&](Vector2d a, Vector2d b) {
        a = a + Vector2d(0.025, 0.025);
        b = b + Vector2d(0.025, 0.025);
        // Points lie about 2 cm apart, closer than the 5 cm cells, so a wall leaves no gaps in the
        // grid. Both end points are included, so corners appear twice.
        int const n = static_cast<int>((b - a).norm() / 0.02);
        for (int i = 0; i <= n; ++i) {
            Vector2d const p = a + (b - a) * (static_cast<double>(i) / n);
            Vector2d const local = sensor.inverse() * p;
            points.push_back({local.cast<float>()});
        }
    };
    wall({-2, -2}, {4, -2});
    wall({4, -2}, {4, 2});
    wall({4, 2}, {-2, 2});
    wall({-2, 2}, {-2, -2});
    wall({1, 0.5}, {1.5, 0.5});
    wall({1.5, 0.5}, {1.5, 1.0});
    return points;
}

// The grid starts 5 m wide around the origin and grows on the first insertion, because the room
// reaches x = 4. Ten identical scans lift the walls well above the 0.55 of a single hit, which
// gives the matchers a clear maximum.
std::unique_ptr<ProbabilityGrid> RoomGrid() {
    auto grid = std::make_unique<ProbabilityGrid>(MapLimits(0.05, Vector2d(2.5, 2.5), CellLimits(100, 100)),
                                                  kValueToCorrespondenceCost, 0.55f, 0.49f);
    ProbabilityGridRangeDataInserter const inserter({0.55, 0.49, true});
    RangeData rd;
    rd.origin = Vector2d(0, 0);
    rd.returns = RoomScan(Rigid2d());
    for (int i = 0; i < 10; ++i) inserter.Insert(rd, grid.get());
    return grid;
}

}  // namespace

TEST(Slam2dSearchParameters, StepAndWindow) {
    SearchParameters const sp(0.1, 20.0 * M_PI / 180.0, 20.0, 0.05);
    // The step moves a point at full range by just under one cell: 0.05 / 20 = 0.0025 rad, times
    // 0.999. The 20 degree window is 0.349 rad, or 139.8 steps, rounded up to 140 each way; with
    // the unturned scan that makes 2 * 140 + 1 = 281.
    EXPECT_NEAR(sp.angular_step, 0.0024975, 1e-7);
    EXPECT_EQ(sp.num_angular_steps, 140);
    EXPECT_EQ(sp.num_scans, 281);
    EXPECT_EQ(sp.linear_bounds[0].min_x, -2);
    EXPECT_EQ(sp.linear_bounds[280].max_y, 2);
    // A zero range would leave the step undefined. The expected 0.3346 is the step for a range of
    // 0.15 m, three cells, and empty windows still leave one scan at offset zero.
    SearchParameters const zero_range(0.0, 0.0, 0.0, 0.05);
    EXPECT_NEAR(zero_range.angular_step, 0.3346, 1e-4);
    EXPECT_EQ(zero_range.num_scans, 1);
    EXPECT_EQ(zero_range.linear_bounds[0].max_x, 0);
}

TEST(Slam2dSearchParameters, ShrinkToFit) {
    DiscretizedScan scan;
    for (int x = 2; x <= 5; ++x) {
        for (int y = 3; y <= 4; ++y) scan.push_back(CellIndex(x, y));
    }
    struct Case {
        char const* label;
        int n;
        SearchParameters::LinearBounds expected;
    };
    // The scan covers x 2 to 5 and y 3 to 4 in a 10 by 10 grid, and a shift is kept while at least
    // one cell can still be inside. In x that allows -5 (cell 5 goes to 0) up to 7 (cell 2 goes to
    // 9); in y, -4 up to 6. A window already narrower than this is not widened.
    std::vector<Case> const cases{{"wide window shrinks", 100, {-5, 7, -4, 6}},
                                  {"narrow window stays", 2, {-2, 2, -2, 2}}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // A zero angular window gives a single rotation, matching the one scan passed to
        // ShrinkToFit.
        SearchParameters sp(c.n * 0.05, 0.0, 10.0, 0.05);
        sp.ShrinkToFit({scan}, CellLimits(10, 10));
        EXPECT_EQ(sp.linear_bounds[0].min_x, c.expected.min_x);
        EXPECT_EQ(sp.linear_bounds[0].max_x, c.expected.max_x);
        EXPECT_EQ(sp.linear_bounds[0].min_y, c.expected.min_y);
        EXPECT_EQ(sp.linear_bounds[0].max_y, c.expected.max_y);
    }
}

TEST(Slam2dCandidate, OffsetsMoveAgainstTheAxes) {
    SearchParameters const sp(0.1, 0.1, 10.0, 0.05);
    // The middle scan index is the unturned one, hence orientation 0. Cell axes are swapped and
    // reversed against the world's: one cell in x moves the pose by -0.05 m in world y.
    Candidate const c(sp.num_angular_steps, 1, 0, sp);
    EXPECT_EQ(c.x, 0.0);
    EXPECT_EQ(c.y, -0.05);
    EXPECT_EQ(c.orientation, 0.0);
    EXPECT_EQ(c.score, 0.f);
}

TEST(Slam2dRealTimeMatcher, FindsAShiftedAndTurnedScan) {
    auto const grid = RoomGrid();
    Rigid2d const truth(Vector2d(0.10, -0.05), 0.05);
    PointCloud const scan = RoomScan(truth);
    // The true shift and turn lie inside the window of 0.15 m and 10 degrees. The search moves in
    // whole cells and angular steps, so the result is checked to one of each.
    RealTimeCorrelativeScanMatcher const matcher({0.15, 10.0 * M_PI / 180.0, 0.1, 0.0});
    Rigid2d found;
    double const score = matcher.Match(Rigid2d(), scan, *grid, &found);
    EXPECT_GT(score, 0.5);
    EXPECT_NEAR(found.translation.x, truth.translation.x, 0.05 + 1e-9);
    EXPECT_NEAR(found.translation.y, truth.translation.y, 0.05 + 1e-9);
    SearchParameters const sp(0.15, 0.1745, GetPointCloudMaxRange(scan), 0.05);
    EXPECT_NEAR(found.angle, truth.angle, sp.angular_step * 1.01);
}

TEST(Slam2dRealTimeMatcher, TiesGoToTheFirstCandidateAndOneCandidateScoresItsMean) {
    auto const empty = std::make_unique<ProbabilityGrid>(
        MapLimits(0.05, Vector2d(2.5, 2.5), CellLimits(100, 100)), kValueToCorrespondenceCost, 0.55f, 0.49f);
    PointCloud const scan{{Vector2f(1, 0)}, {Vector2f(0, 1)}};
    // With both weights zero and nothing known in the grid, all candidates score the same, which
    // leaves the choice to their order alone.
    RealTimeCorrelativeScanMatcher const ties({0.1, 0.01, 0.0, 0.0});
    Rigid2d found;
    ties.Match(Rigid2d(Vector2d(0.3, 0.2), 0.5), scan, *empty, &found);
    SearchParameters const sp(0.1, 0.01, 1.0, 0.05);
    // The first candidate has the lowest rotation and cell offsets of -2 and -2; offsets run
    // against the axes, so the pose moves by +0.1 m in both. At 1 m range the angular step is
    // about 0.05 rad, so even a window of 0.01 rad is rounded up to one step each way.
    EXPECT_NEAR(found.translation.x, 0.3 + 0.1, 1e-12);
    EXPECT_NEAR(found.translation.y, 0.2 + 0.1, 1e-12);
    EXPECT_NEAR(found.angle, 0.5 - sp.num_angular_steps * sp.angular_step, 1e-12);

    auto const grid = RoomGrid();
    // Zero windows leave one candidate without shift or turn. Its distance penalty is exp(0) = 1
    // despite the weight of 0.1, so the score is the plain mean.
    RealTimeCorrelativeScanMatcher const single({0.0, 0.0, 0.1, 0.0});
    PointCloud const room = RoomScan(Rigid2d());
    double const score = single.Match(Rigid2d(), room, *grid, &found);
    float sum = 0.f;
    for (auto const& p : room) sum += grid->GetProbability(grid->limits().GetCellIndex(p.position));
    EXPECT_FLOAT_EQ(static_cast<float>(score), sum / static_cast<float>(room.size()));
    EXPECT_EQ(found.translation.x, 0.0);
}

// Every candidate's score is its own sum of GetProbability over its cells in point order, divided by
// the cell count, times exp(-d^2): bit for bit, whether the candidate is scored beside its neighbours
// (inside the grid, in generation order), alone (part of the scan off the grid), or in a vector
// out of generation order.
TEST(Slam2dRealTimeMatcher, EveryCandidateScoresItsOwnSumBitForBit) {
    auto const grid = RoomGrid();
    // The plain computation that the scorer must reproduce. Float addition is not associative, so
    // the cells are summed in scan order; the shift is added to the cell, not to the point.
    auto reference = [&](std::vector<DiscretizedScan> const& scans, Candidate const& c, double rotation_weight) {
        float sum = 0.f;
        for (CellIndex const& cell : scans[c.scan_index]) {
            sum += grid->GetProbability(CellIndex(cell.x + c.x_offset, cell.y + c.y_offset));
        }
        // The mean is rounded to float before it is widened for the product with the penalty.
        // Keeping it in double could change the last bit of the score.
        float const raw = sum / static_cast<float>(scans[c.scan_index].size());
        double const d = std::hypot(c.x, c.y) * 0.1 + std::fabs(c.orientation) * rotation_weight;
        return static_cast<float>(static_cast<double>(raw) * std::exp(-d * d));
    };
    struct Case {
        char const* label;
        Rigid2d start;
        bool whole_room;  // else only the points within 1.5 m of the grid's centre: every shift inside
        bool shuffled;
        double rotation_weight;  // 0: the weights are the same for every rotation
        double window = 0.4;     // 17 shifts a side: rows of 8, 8 and 1 candidates
    };
    for (Case const& t :
         {Case{"inside", Rigid2d(Vector2d(0.02, -0.01), 0.01), false, false, 0.3},
          Case{"partly off the grid", Rigid2d(Vector2d(-0.6, 0.4), 0.2), true, false, 0.3},
          Case{"out of generation order", Rigid2d(Vector2d(0.02, -0.01), 0.01), false, true, 0.3},
          Case{"no rotation weight", Rigid2d(Vector2d(0.02, -0.01), 0.01), false, false, 0.0},
          Case{"no rotation weight, off the grid", Rigid2d(Vector2d(-0.6, 0.4), 0.2), true, false, 0.0},
          Case{"no rotation weight, out of order", Rigid2d(Vector2d(0.02, -0.01), 0.01), false, true, 0.0},
          Case{"the mapping window: rows of 7", Rigid2d(Vector2d(0.02, -0.01), 0.01), false, false, 0.0, 0.15},
          Case{"rows of 7, off the grid", Rigid2d(Vector2d(-0.6, 0.4), 0.2), true, false, 0.0, 0.15}}) {
        SCOPED_TRACE(t.label);
        // The weight of 0.1 repeats the constant in the reference above; the two have to change
        // together.
        RealTimeCorrelativeScanMatcher const matcher({t.window, 0.05, 0.1, t.rotation_weight});
        PointCloud scan;
        for (RangefinderPoint const& p : RoomScan(t.start)) {
            Vector2d const world = t.start * p.position.cast<double>();
            if (t.whole_room || (std::fabs(world.x) < 1.5 && std::fabs(world.y) < 1.5)) scan.push_back(p);
        }
        // The 1.5 m filter drops the room's walls and the box side at x = 1.525, leaving about two
        // dozen points of the box edge at y = 0.525. The guard stops the case from passing on a
        // nearly empty scan.
        ASSERT_GT(scan.size(), 10u);
        SearchParameters const sp(t.window, 0.05, GetPointCloudMaxRange(scan), 0.05);
        std::vector<DiscretizedScan> const scans = GenerateRotatedDiscretizeScans(scan, t.start, sp, grid->limits());
        std::vector<Candidate> candidates = matcher.GenerateExhaustiveSearchCandidates(sp);
        // Candidates carry their own scan index and offsets, so the scorer may not infer them from
        // the position in the vector.
        if (t.shuffled) std::reverse(candidates.begin(), candidates.end());
        matcher.ScoreCandidates(*grid, scans, sp, &candidates);
        for (Candidate const& c : candidates) {
            ASSERT_EQ(c.score, reference(scans, c, t.rotation_weight))
                << c.scan_index << " " << c.x_offset << " " << c.y_offset;
        }
    }
}

// A scan that covers a small grid to its edges: every shift of the window takes part of it off the
// grid, on each side in turn. Each candidate still scores its own sum of GetProbability (0.1 off the
// grid) in point order, bit for bit, in rows of 7 (the mapping window) and of 8, 8 and 1.
TEST(Slam2dRealTimeMatcher, CandidatesReachingPastTheGridScoreTheirOwnSumsBitForBit) {
    ProbabilityGrid grid(MapLimits(0.05, Vector2d(1.0, 1.0), CellLimits(40, 40)), kValueToCorrespondenceCost, 0.55f,
                         0.49f);
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 40; ++x) {
            if ((x * 7 + y * 3) % 5 == 0) continue;  // some cells stay unknown
            // Values spread from 0.1 to 0.9 and jump between neighbouring cells, so reading a
            // wrong cell is likely to change the sum.
            grid.SetProbability(CellIndex(x, y), 0.1f + 0.8f * static_cast<float>((x * 13 + y * 29) % 97) / 96.f);
        }
    }
    PointCloud scan;
    for (int y = 0; y < 40; y += 3) {
        for (int x = 0; x < 40; x += 3) scan.push_back({grid.limits().GetCellCenter(CellIndex(x, y))});
    }
    // 39 is a multiple of 3, so this corner is already in the scan. Its cell counts twice in the
    // sums, and the scan has 14 * 14 + 1 = 197 points, an odd number.
    scan.push_back({grid.limits().GetCellCenter(CellIndex(39, 39))});
    for (double const window : {0.15, 0.4}) {
        SCOPED_TRACE(window);
        RealTimeCorrelativeScanMatcher const matcher({window, 0.05, 0.1, 0.0});
        SearchParameters const sp(window, 0.05, GetPointCloudMaxRange(scan), 0.05);
        std::vector<DiscretizedScan> const scans = GenerateRotatedDiscretizeScans(scan, Rigid2d(), sp, grid.limits());
        std::vector<Candidate> candidates = matcher.GenerateExhaustiveSearchCandidates(sp);
        matcher.ScoreCandidates(grid, scans, sp, &candidates);
        for (Candidate const& c : candidates) {
            float sum = 0.f;
            for (CellIndex const& cell : scans[c.scan_index]) {
                sum += grid.GetProbability(CellIndex(cell.x + c.x_offset, cell.y + c.y_offset));
            }
            float const raw = sum / static_cast<float>(scans[c.scan_index].size());
            double const d = std::hypot(c.x, c.y) * 0.1;
            ASSERT_EQ(c.score, static_cast<float>(static_cast<double>(raw) * std::exp(-d * d)))
                << c.scan_index << " " << c.x_offset << " " << c.y_offset;
        }
    }
}

TEST(Slam2dRealTimeMatcher, CandidatesOutsideTheGridScoreAboutPointOne) {
    auto const grid = RoomGrid();
    // One candidate and no weights: the score is the mean of two cells off the grid, and
    // GetProbability gives 0.1 for those.
    RealTimeCorrelativeScanMatcher const matcher({0.0, 0.0, 0.0, 0.0});
    Rigid2d found;
    double const score =
        matcher.Match(Rigid2d(Vector2d(100, 100), 0), {{Vector2f(1, 0)}, {Vector2f(2, 0)}}, *grid, &found);
    EXPECT_NEAR(score, 0.1, 1e-6);
}

TEST(Slam2dCeresMatcher, RefinesASmallOffset) {
    auto const grid = RoomGrid();
    Rigid2d const truth(Vector2d(0.03, -0.02), 0.01);
    PointCloud const scan = RoomScan(truth);
    // With translation and rotation weights at zero nothing holds the pose near the start, so the
    // grid alone has to pull it to the truth. The accepted error of 1 cm is a fifth of a cell,
    // finer than whole-cell search steps.
    CeresScanMatcher const matcher({1.0, 0.0, 0.0, false, 40, 1});
    Rigid2d found;
    ScanMatchSummary summary;
    matcher.Match(Vector2d(0, 0), Rigid2d(), scan, *grid, &found, &summary);
    EXPECT_TRUE(summary.usable);
    EXPECT_NEAR(found.translation.x, truth.translation.x, 0.01);
    EXPECT_NEAR(found.translation.y, truth.translation.y, 0.01);
    EXPECT_NEAR(found.angle, truth.angle, 0.003);
}

TEST(Slam2dCeresMatcher, EmptyCloudAndScansOutsideKeepTheStart) {
    slam2dtest::LogCapture log;
    auto const grid = RoomGrid();
    CeresScanMatcher const matcher({1.0, 0.0, 0.0, false, 40, 1});
    Rigid2d const start(Vector2d(0.2, 0.1), 0.3);
    // Filled with values unlike the start, so the checks show that the result is written even when
    // there is nothing to match.
    Rigid2d found(Vector2d(9, 9), 9);
    matcher.Match(Vector2d(0, 0), start, {}, *grid, &found, nullptr);
    EXPECT_EQ(found.translation.x, 0.2);
    EXPECT_EQ(found.angle, 0.3);
    EXPECT_TRUE(std::isfinite(found.translation.y));
    EXPECT_TRUE(log.has(LOG_LEVEL_ERROR, "点云为空"));
    // This far out the grid is flat and its derivatives are zero, so the solver has no direction
    // to move in.
    Rigid2d const far(Vector2d(500, 500), 0.0);
    matcher.Match(Vector2d(0, 0), far, {{Vector2f(1, 0)}, {Vector2f(0, 1)}}, *grid, &found, nullptr);
    EXPECT_NEAR(found.translation.x, 500.0, 1e-9);
    EXPECT_NEAR(found.angle, 0.0, 1e-9);
}

// The written-out derivatives give the residuals and Jacobians of automatic differentiation over the
// same functor bit for bit (signs of zeros included): poses inside the room, at angles where a sine
// or cosine is zero, half off the grid, and with the Jacobian block left null; with the splines along
// the rows two at a time and, where the processor has AVX, four at a time.
class Slam2dCeresMatcherRows : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        // The call returns false when the requested mode is not available here; the default is put
        // back before the test is skipped.
        if (!OccupiedSpaceCostFunction::SetRowsSideBySideForTesting(GetParam())) {
            OccupiedSpaceCostFunction::SetRowsSideBySideForTesting(true);
            GTEST_SKIP() << "no AVX on this processor: the rows go two at a time";
        }
    }
    // The switch is static and outlives the test object, so it is restored for the tests that
    // follow.
    void TearDown() override { OccupiedSpaceCostFunction::SetRowsSideBySideForTesting(true); }
};

INSTANTIATE_TEST_SUITE_P(RowsAtOnce, Slam2dCeresMatcherRows, ::testing::Values(false, true),
                         [](::testing::TestParamInfo<bool> const& info) { return info.param ? "Four" : "Two"; });

TEST_P(Slam2dCeresMatcherRows, OccupiedSpaceJacobiansEqualAutomaticDifferentiationBitForBit) {
    auto const grid = RoomGrid();
    PointCloud const scan = RoomScan(Rigid2d(Vector2d(0.03, -0.02), 0.01));
    // Dividing by the root of the number of points makes the sum of squared residuals a mean,
    // independent of the scan's size.
    double const scaling = 1.0 / std::sqrt(static_cast<double>(scan.size()));
    std::unique_ptr<ceres::CostFunction> const written(CreateOccupiedSpaceCostFunction(scaling, scan, *grid));
    // The cost function takes ownership of the functor, so it is not deleted here. The residual
    // count is dynamic and passed at run time; the 3 is the pose block.
    ceres::AutoDiffCostFunction<OccupiedSpaceCostFunction, ceres::DYNAMIC, 3> const automatic(
        new OccupiedSpaceCostFunction(scaling, scan, *grid), static_cast<int>(scan.size()));
    ASSERT_EQ(written->num_residuals(), automatic.num_residuals());
    ASSERT_EQ(written->parameter_block_sizes(), automatic.parameter_block_sizes());
    struct Case {
        char const* label;
        double pose[3];
    };
    Case const cases[] = {
        {"at the origin", {0.0, 0.0, 0.0}},           {"small offset", {0.012, -0.031, 0.004}},
        {"sine zero, turned half", {0.1, 0.2, M_PI}}, {"cosine near zero", {-0.3, 0.15, M_PI / 2}},
        {"negative angle", {0.21, -0.17, -0.7}},      {"half off the grid", {2.0, -1.3, 0.2}},
        {"all off the grid", {40.0, 40.0, 1.0}},
    };
    size_t const n = scan.size();
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        double const* const parameters[] = {c.pose};
        std::vector<double> written_residuals(n), automatic_residuals(n);
        // Both Jacobians, three values per point, start at 7.0, so an entry written by just one of
        // the two shows up as a difference.
        std::vector<double> written_jacobian(3 * n, 7.0), automatic_jacobian(3 * n, 7.0);
        double* written_jacobians[] = {written_jacobian.data()};
        double* automatic_jacobians[] = {automatic_jacobian.data()};
        ASSERT_TRUE(written->Evaluate(parameters, written_residuals.data(), written_jacobians));
        ASSERT_TRUE(automatic.Evaluate(parameters, automatic_residuals.data(), automatic_jacobians));
        // Comparing bytes tells -0.0 from 0.0, which == would treat as equal.
        EXPECT_EQ(0, std::memcmp(written_residuals.data(), automatic_residuals.data(), n * sizeof(double)));
        EXPECT_EQ(0, std::memcmp(written_jacobian.data(), automatic_jacobian.data(), 3 * n * sizeof(double)));
        // Something to compare: the turned and shifted poses have derivatives of both signs and zeros.
        EXPECT_TRUE(std::any_of(written_jacobian.begin(), written_jacobian.end(), [](double v) { return v != 0.0; }) ||
                    c.pose[0] > 30.0);

        // Without Jacobians: the plain evaluation, which rounds differently and must match as well.
        ASSERT_TRUE(written->Evaluate(parameters, written_residuals.data(), nullptr));
        ASSERT_TRUE(automatic.Evaluate(parameters, automatic_residuals.data(), nullptr));
        EXPECT_EQ(0, std::memcmp(written_residuals.data(), automatic_residuals.data(), n * sizeof(double)));

        // The only block left null: residuals of the derivative form, nothing written.
        double* null_block[] = {nullptr};
        ASSERT_TRUE(written->Evaluate(parameters, written_residuals.data(), null_block));
        ASSERT_TRUE(automatic.Evaluate(parameters, automatic_residuals.data(), null_block));
        EXPECT_EQ(0, std::memcmp(written_residuals.data(), automatic_residuals.data(), n * sizeof(double)));
    }
}

TEST(Slam2dCeresMatcher, NonPositiveWeightsAreReported) {
    slam2dtest::LogCapture log;
    auto const grid = RoomGrid();
    // The occupied space weight must be above zero, while the other two may be zero, as the tests
    // above use them. The refusals are logged and the call still returns, so one call reports all
    // three.
    CeresScanMatcher const matcher({0.0, -1.0, -1.0, false, 5, 1});
    Rigid2d found;
    matcher.Match(Vector2d(0, 0), Rigid2d(), RoomScan(Rigid2d()), *grid, &found, nullptr);
    EXPECT_TRUE(log.has(LOG_LEVEL_FATAL, "params_.occupied_space_weight > 0."));
    EXPECT_TRUE(log.has(LOG_LEVEL_FATAL, "params_.translation_weight >= 0."));
    EXPECT_TRUE(log.has(LOG_LEVEL_FATAL, "params_.rotation_weight >= 0."));
}

// Each rotation's cells are those of the cloud turned by TransformPointCloud (the start's angle plus
// the steps added one by one) and placed with GetCellIndex, point for point: on cell borders, next to
// them, far off the grid, and for an odd number of points.
TEST(Slam2dSearchParameters, RotatedScansAreTheTurnedCloudsCells) {
    MapLimits const limits(0.05, Vector2d(7.3, -2.1), CellLimits(300, 300));
    uint32_t state = 99;
    auto next = [&state] {
        // A generator with a fixed seed and well-defined unsigned wrap-around gives the same
        // sequence on each run. The upper 24 bits fit a float exactly, so the result lies in [0,
        // 1).
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / static_cast<float>(1u << 24);
    };
    PointCloud points;
    for (int i = 0; i < 501; ++i) points.push_back({Vector2f(-20.f + 40.f * next(), -20.f + 40.f * next())});
    for (int k = -30; k <= 30; ++k) {
        // On and next to the borders of the unturned placement.
        float const b = static_cast<float>(0.05 * k);
        points.push_back({Vector2f(b, 0.3f)});
        // One float step above and below the border, where the smallest difference in rounding
        // would choose another cell.
        points.push_back({Vector2f(std::nextafter(b, 1.f), std::nextafter(b, -1.f))});
    }
    // 1e9 m at 5 cm is 2e10 cells, more than a 32-bit int can hold; both paths must turn such a
    // point into the same index.
    points.push_back({Vector2f(1e9f, -1e9f)});
    points.push_back({Vector2f(0.f, 0.f)});
    for (Rigid2d const start :
         {Rigid2d(Vector2d(0.0, 0.0), 0.0), Rigid2d(Vector2d(3.21, -4.56), 0.7), Rigid2d(Vector2d(-1.0, 2.5), -2.9)}) {
        SCOPED_TRACE(start.angle);
        // The step is 0.0024975 rad, so 0.05 rad takes 20.02 steps, rounded up to 21: 43
        // rotations.
        SearchParameters const sp(0.2, 0.05, 20.0, 0.05);
        std::vector<CellBox> boxes;
        std::vector<DiscretizedScan> const scans = GenerateRotatedDiscretizeScans(points, start, sp, limits, &boxes);
        ASSERT_EQ(scans.size(), static_cast<size_t>(sp.num_scans));
        double delta = -sp.num_angular_steps * sp.angular_step;
        for (size_t k = 0; k < scans.size(); ++k) {
            PointCloud const turned = TransformPointCloud(points, Rigid2d(start.translation, start.angle + delta));
            ASSERT_EQ(scans[k].size(), turned.size());
            CellBox box;
            for (size_t i = 0; i < turned.size(); ++i) {
                CellIndex const expected = limits.GetCellIndex(turned[i].position);
                ASSERT_EQ(scans[k][i], expected) << "rotation " << k << " point " << i;
                box.extend(expected);
            }
            EXPECT_EQ(boxes[k].min, box.min);
            EXPECT_EQ(boxes[k].max, box.max);
            // Adding the step repeats the rounding of the generator; computing k * step instead
            // could move a point on a border into another cell.
            delta += sp.angular_step;
        }
        // With flat offsets (into vectors that held other ones): the same cells and boxes, and each
        // cell's x + y * stride in its low 32 bits, for the cells far off too.
        for (int const stride : {317, 1 << 20}) {
            SCOPED_TRACE(stride);
            // Both vectors start with wrong sizes and stale contents, so the call has to resize
            // them and overwrite what they held.
            std::vector<DiscretizedScan> with_offsets(2, DiscretizedScan(7));
            std::vector<std::vector<int32_t>> offsets(5, std::vector<int32_t>(3, 11));
            std::vector<CellBox> offset_boxes;
            GenerateRotatedDiscretizeScansInto(points, start, sp, limits, &with_offsets, &offset_boxes, stride,
                                               &offsets);
            ASSERT_EQ(with_offsets, scans);
            ASSERT_EQ(offsets.size(), scans.size());
            for (size_t k = 0; k < scans.size(); ++k) {
                EXPECT_EQ(offset_boxes[k].min, boxes[k].min);
                EXPECT_EQ(offset_boxes[k].max, boxes[k].max);
                ASSERT_EQ(offsets[k].size(), scans[k].size());
                for (size_t i = 0; i < scans[k].size(); ++i) {
                    // The flat index is formed in 64 bits and cut to its low 32 through unsigned
                    // types, which avoids signed overflow. With stride 2^20, x = 0 and y = 4097
                    // give 2^32 + 2^20, stored as 1048576.
                    int64_t const flat =
                        static_cast<int64_t>(scans[k][i].x) + static_cast<int64_t>(scans[k][i].y) * stride;
                    ASSERT_EQ(offsets[k][i], static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(flat))))
                        << "rotation " << k << " point " << i;
                }
            }
        }
    }
}

// Into a vector that held other rotations (more of them, of more or fewer cells): every rotation and
// box as a fresh generation gives them.
TEST(Slam2dSearchParameters, RotatedScansIntoAReusedVectorEqualFreshOnes) {
    MapLimits const limits(0.05, Vector2d(7.3, -2.1), CellLimits(300, 300));
    PointCloud small, large;
    for (int i = 0; i < 40; ++i) small.push_back({Vector2f(0.1f * i - 2.f, 0.37f * static_cast<float>(i % 7))});
    for (int i = 0; i < 400; ++i)
        large.push_back({Vector2f(0.03f * i - 6.f, 0.11f * static_cast<float>(i % 13) - 1.f)});
    Rigid2d const start(Vector2d(1.5, -3.0), 0.4);
    // Both use a fixed range of 20 m, so the number of rotations follows from the angular window
    // alone: 243 for 0.3 rad, 43 for 0.05 rad.
    SearchParameters const wide(0.2, 0.3, 20.0, 0.05);
    SearchParameters const narrow(0.2, 0.05, 20.0, 0.05);
    ASSERT_GT(wide.num_scans, narrow.num_scans);
    struct Case {
        char const* label;
        PointCloud const* before;
        SearchParameters const* before_sp;
        PointCloud const* points;
        SearchParameters const* sp;
    };
    std::vector<Case> const cases{{"fewer rotations of fewer cells after more of more", &large, &wide, &small, &narrow},
                                  {"more rotations of more cells after fewer of fewer", &small, &narrow, &large, &wide},
                                  {"the same again", &large, &wide, &large, &wide}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<DiscretizedScan> reused;
        std::vector<CellBox> boxes;
        // The first call serves to leave old rotations, cells and boxes behind. A box extended
        // from its old extent, or a scan not cut to its new length, would differ from the fresh
        // result below.
        GenerateRotatedDiscretizeScansInto(*c.before, start, *c.before_sp, limits, &reused, &boxes);
        GenerateRotatedDiscretizeScansInto(*c.points, start, *c.sp, limits, &reused, &boxes);
        std::vector<CellBox> fresh_boxes;
        std::vector<DiscretizedScan> const fresh =
            GenerateRotatedDiscretizeScans(*c.points, start, *c.sp, limits, &fresh_boxes);
        ASSERT_EQ(reused.size(), fresh.size());
        ASSERT_EQ(boxes.size(), fresh_boxes.size());
        for (size_t k = 0; k < fresh.size(); ++k) {
            ASSERT_EQ(reused[k], fresh[k]) << "rotation " << k;
            EXPECT_EQ(boxes[k].min, fresh_boxes[k].min);
            EXPECT_EQ(boxes[k].max, fresh_boxes[k].max);
        }
    }
}
