#include "algo/foundation/points_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>

using algo::PointList;
using P = algo::point<double>;

namespace {

void expectPoints(PointList const& got, PointList const& want, char const* label, double tol = 1e-12)
{
    ASSERT_EQ(got.size(), want.size()) << label;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i].x, want[i].x, tol) << label << " point " << i;
        EXPECT_NEAR(got[i].y, want[i].y, tol) << label << " point " << i;
    }
}

}  // namespace

TEST(PointsFilter, UniformDownsampleAveragesEachCellRowByRow)
{
    expectPoints(algo::uniformDownsample({{0, 0}, {0.04, 0}}, 0.05), {{0.02, 0}}, "two points in one cell");
    expectPoints(algo::uniformDownsample({{1, 1}, {0, 0}, {0.5, 0}, {0.02, 0.01}}, 0.1),
                 {{0.01, 0.005}, {0.5, 0}, {1, 1}}, "rows from lowest y, columns from lowest x");
}

// The mean of each cell of the points' box (cells by truncation from the lowest corner), rows from the
// lowest y, each sum taken in input order: the dense grid's reading, written out here.
PointList downsampleReference(PointList const& pts, double res) {
    double x0 = pts[0].x, y0 = pts[0].y, x1 = x0, y1 = y0;
    for (auto const& p : pts) {
        x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
    }
    double const cols = std::trunc((x1 - x0) / res + 1);
    std::map<long long, std::pair<double, P>> cells;
    for (auto const& p : pts) {
        long long const key =
            static_cast<long long>(std::trunc((p.y - y0) / res) * cols + std::trunc((p.x - x0) / res));
        auto& c = cells[key];
        c.first += 1;
        c.second = c.second + p;
    }
    PointList out;
    for (auto const& kv : cells) out.push_back(kv.second.second * (1.0 / kv.second.first));
    return out;
}

TEST(PointsFilter, UniformDownsampleOfASparseOrDenseBoxIsTheGridMeanToTheBit) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> wide(-20, 20), near(0.0, 0.12);
    PointList scan;  // a scan's points over a 40 m box: far fewer points than cells
    for (int i = 0; i < 700; ++i) scan.push_back({wide(rng), wide(rng)});
    for (int i = 0; i < 300; ++i) scan.push_back({3 + near(rng), -2 + near(rng)});  // several per cell
    PointList cluster;                                                              // a box of few cells
    for (int i = 0; i < 400; ++i) cluster.push_back({near(rng), near(rng)});
    for (auto const* pts : {&scan, &cluster}) {
        SCOPED_TRACE(pts == &scan ? "sparse box" : "dense box");
        PointList const got = algo::uniformDownsample(*pts, 0.05);
        PointList const want = downsampleReference(*pts, 0.05);
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].x, want[i].x) << i;
            EXPECT_EQ(got[i].y, want[i].y) << i;
        }
    }
}

TEST(PointsFilter, CompactAndSimpleGiveTheSameNodes)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-3, 3);
    PointList pts;
    for (int i = 0; i < 500; ++i) pts.push_back({u(rng), u(rng)});
    PointList const a = algo::uniformDownsampleCompact(pts, 0.2);
    PointList const b = algo::uniformDownsampleSimple(pts, 0.2);
    expectPoints(a, b, "compact vs simple");
    // Finer cells, with points repeated (a cell taken twice keeps its first point's node only).
    PointList twice = pts;
    twice.insert(twice.end(), pts.rbegin(), pts.rend());
    expectPoints(algo::uniformDownsampleCompact(twice, 0.05), algo::uniformDownsampleSimple(twice, 0.05),
                 "compact vs simple, fine cells");
    // Half a cell beyond a node goes to the next node away from the lower corner.
    expectPoints(algo::uniformDownsampleSimple({{0, 0}, {0.025, 0.025}, {1, 1}}, 0.05), {{0, 0}, {0.05, 0.05}, {1, 1}},
                 "half cell");
}

// The simple thinning against the rule written out: the box of the finite points (a bound moves only
// for a value strictly beyond it, as std::min and std::max go, so the first of equal values holds,
// zeros of either sign included), round((max - min) / s) + 1 cells a side, and each finite point's
// node (its cell's index rounded half away from zero, times s, plus the box's corner) the first time
// its cell is met. Bit for bit, on random clouds with repeated points, zeros of both signs, points on
// half cells and points that are not finite.
TEST(PointsFilter, SimpleNodesAreTheFirstComeNodesOfTheFiniteBoxBitForBit) {
    auto reference = [](PointList const& pts, double s) {
        if (pts.size() <= 1) return pts;
        bool any = false;
        double xmin = 0, xmax = 0, ymin = 0, ymax = 0;
        for (auto const& p : pts) {
            if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
            if (!any) {
                xmin = xmax = p.x;
                ymin = ymax = p.y;
                any = true;
                continue;
            }
            xmin = std::min(xmin, p.x);
            xmax = std::max(xmax, p.x);
            ymin = std::min(ymin, p.y);
            ymax = std::max(ymax, p.y);
        }
        double const cols = std::round((xmax - xmin) / s) + 1;
        std::set<std::pair<double, double>> seen;
        PointList out;
        for (auto const& p : pts) {
            if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
            double const c = std::round((p.x - xmin) / s), r = std::round((p.y - ymin) / s);
            if (c < 0 || c >= cols || r < 0) continue;
            if (!seen.insert({r, c}).second) continue;
            // The index is a whole number (a zero index has no sign).
            double const ci = static_cast<double>(static_cast<long long>(c));
            double const ri = static_cast<double>(static_cast<long long>(r));
            out.push_back({ci * s + xmin, ri * s + ymin});
        }
        return out;
    };
    auto sameBits = [](double a, double b) {
        return std::signbit(a) == std::signbit(b) && (a == b || (a != a && b != b));
    };
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> u(-4, 4);
    std::uniform_int_distribution<int> half(-40, 40);
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        PointList pts;
        int const n = round < 3 ? round : 1 + round * 23;
        for (int i = 0; i < n; ++i) {
            switch (i % 7) {
                case 0:
                    pts.push_back({0.025 * half(rng), 0.025 * half(rng)});
                    break;  // on half cells
                case 1:
                    pts.push_back({i % 2 ? -0.0 : 0.0, i % 3 ? 0.0 : -0.0});
                    break;
                case 2:
                    if (!pts.empty()) {
                        pts.push_back(pts[static_cast<size_t>(i) % pts.size()]);  // a repeat
                        break;
                    }
                    [[fallthrough]];
                default:
                    pts.push_back({u(rng), u(rng)});
            }
        }
        if (round % 5 == 4 && n > 4) {
            pts[0].x = NAN;
            pts[1].y = INFINITY;
            pts[static_cast<size_t>(n) - 1].x = -INFINITY;
        }
        for (double const s : {0.05, 0.2}) {
            PointList const got = algo::uniformDownsampleSimple(pts, s);
            PointList const want = reference(pts, s);
            ASSERT_EQ(got.size(), want.size()) << "cell " << s;
            for (size_t i = 0; i < got.size(); ++i) {
                EXPECT_TRUE(sameBits(got[i].x, want[i].x) && sameBits(got[i].y, want[i].y))
                    << "cell " << s << " node " << i << ": " << got[i].x << " " << got[i].y << " against " << want[i].x
                    << " " << want[i].y;
            }
        }
    }
}

TEST(PointsFilter, SinglePointComesBackUnchangedEvenOutsideTheRange)
{
    PointList const one{{7.3, -2.1}};
    algo::Range2D const range(0, 1, 0, 1);
    expectPoints(algo::uniformDownsample(one, 0.05), one, "uniformDownsample");
    expectPoints(algo::uniformDownsampleCompact(one, 0.05), one, "compact");
    expectPoints(algo::uniformDownsampleSimple(one, 0.05), one, "simple");
    expectPoints(algo::uniformDownsampleSimple(one, range, 0.05), one, "simple with range");
    auto trust = algo::uniformDownsampleSimple(std::vector<algo::PointTrust>{{7.3, -2.1, 50}}, range, 0.05);
    ASSERT_EQ(trust.size(), 1u);
    EXPECT_EQ(trust[0].trust, 50);
}

TEST(PointsFilter, RangeFormsDropPointsOutsideAndKeepTheFirstTrust)
{
    algo::Range2D const range(0, 1, 0, 1);
    expectPoints(algo::uniformDownsampleSimple({{0.01, 0.01}, {2, 2}, {0.52, 0.49}}, range, 0.1),
                 {{0, 0}, {0.5, 0.5}}, "range grid");
    auto trust = algo::uniformDownsampleSimple(
        std::vector<algo::PointTrust>{{0.01, 0.01, 100}, {0.02, 0, 250}, {0.5, 0.5, 50}}, range, 0.1);
    ASSERT_EQ(trust.size(), 2u);
    EXPECT_EQ(trust[0].trust, 100);
    EXPECT_EQ(trust[1].trust, 50);
}

TEST(PointsFilter, RangeFilterIsStrictOnBothBounds)
{
    expectPoints(algo::rangeFilter({{3, 0}, {1, 0}, {0, 5}, {0, -4.9}}, 5, 1), {{3, 0}, {0, -4.9}}, "band 1..5");
}

TEST(PointsFilter, RandomDownsampleKeepsEveryStepthPoint)
{
    PointList pts;
    for (int i = 0; i < 10; ++i) pts.push_back({static_cast<double>(i), 0});
    expectPoints(algo::randomDownsample(pts, 3), {{0, 0}, {3, 0}, {6, 0}, {9, 0}}, "step 3");
}

TEST(PointsFilter, VoxelCellKeysRoundHalvesAwayFromZero)
{
    EXPECT_NE(algo::GetVoxelCellIndex({0.24, 0}, 0.5f), algo::GetVoxelCellIndex({0.26, 0}, 0.5f));
    EXPECT_EQ(algo::GetVoxelCellIndex({0.26, 0}, 0.5f), uint64_t(1) << 32);
    EXPECT_EQ(algo::GetVoxelCellIndex({0, 0.26}, 0.5f), 1u);
    EXPECT_EQ(algo::GetVoxelCellIndex({0, -0.26}, 0.5f), static_cast<uint64_t>(-1));
}

TEST(PointsFilter, VoxelFiltersKeepOnePointPerCell)
{
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> u(0, 2);
    PointList pts;
    for (int i = 0; i < 300; ++i) pts.push_back({u(rng), u(rng)});
    PointList const a = algo::VoxelFilterRandomized(pts, 0.5f);
    PointList const b = algo::VoxelFilterRandomized(pts, 0.5f);
    expectPoints(a, b, "same input, same output");
    std::set<uint64_t> keys;
    size_t next = 0;
    for (auto const& p : a) {
        EXPECT_TRUE(keys.insert(algo::GetVoxelCellIndex(p, 0.5f)).second);
        // input order: each kept point appears later in the input than the previous one
        while (next < pts.size() && !(pts[next].x == p.x && pts[next].y == p.y)) ++next;
        EXPECT_LT(next, pts.size());
    }
    PointList const uni = algo::VoxelFilterUniform(pts, 0.5f);
    EXPECT_EQ(uni.size(), a.size());
    EXPECT_TRUE(algo::VoxelFilterRandomized({}, 0.5f).empty());
    EXPECT_TRUE(algo::VoxelFilterUniform({}, 0.5f).empty());
}

TEST(PointsFilter, IsolatedPointsAreRejected)
{
    expectPoints(algo::isolatedPointsReject({{0, 0}, {0.3, 0}, {5, 5}}, 0.5), {{0, 0}, {0.3, 0}}, "one far point");
    expectPoints(algo::isolatedPointsReject({{0, 0}, {0.3, 0}, {10, 10}, {10, 10}}, 0.5), {{0, 0}, {0.3, 0}},
                 "coincident pair far away");
    EXPECT_TRUE(algo::isolatedPointsReject({{1, 1}}, 0.5).empty());
    EXPECT_TRUE(algo::isolatedPointsReject({{1, 1}, {1, 1}, {1, 1}}, 0.5).empty());
}

// A cell size or step of zero (or negative, or not a number) is refused with a message and an empty
// result instead of dividing by zero or looping forever.
TEST(PointsFilter, RefusesNonPositiveCellSizesAndSteps)
{
    PointList const pts{{0, 0}, {1, 1}, {2, 0.5}};
    algo::Range2D const range(0, 3, 0, 3);
    struct Case {
        char const* label;
        std::function<size_t()> run;
    };
    std::vector<Case> cases = {
        {"uniformDownsample 0", [&] { return algo::uniformDownsample(pts, 0).size(); }},
        {"uniformDownsample -1", [&] { return algo::uniformDownsample(pts, -1).size(); }},
        {"uniformDownsample NaN", [&] { return algo::uniformDownsample(pts, NAN).size(); }},
        {"compact 0", [&] { return algo::uniformDownsampleCompact(pts, 0).size(); }},
        {"simple 0", [&] { return algo::uniformDownsampleSimple(pts, 0).size(); }},
        {"simple range 0", [&] { return algo::uniformDownsampleSimple(pts, range, 0).size(); }},
        {"simple inverted range", [&] { return algo::uniformDownsampleSimple(pts, algo::Range2D(3, 0, 0, 3), 0.1).size(); }},
        {"voxel randomized 0", [&] { return algo::VoxelFilterRandomized(pts, 0.0f).size(); }},
        {"voxel uniform 0", [&] { return algo::VoxelFilterUniform(pts, 0.0f).size(); }},
        {"random step 0", [&] { return algo::randomDownsample(pts, 0).size(); }},
        {"random step -2", [&] { return algo::randomDownsample(pts, -2).size(); }},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        testing::internal::CaptureStdout();
        size_t const n = c.run();
        std::string const out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(n, 0u) << c.label;
        EXPECT_NE(out.find("Error ["), std::string::npos) << c.label << ": " << out;
    }
}

// One far stray point must not make the bounding-box filters allocate a grid of its span: the result
// is computed over the occupied cells and equals the dense result.
TEST(PointsFilter, FarStrayPointDoesNotBlowUpTheGrid)
{
    std::mt19937 rng(2);
    std::uniform_real_distribution<double> u(0, 4);
    PointList pts;
    for (int i = 0; i < 400; ++i) pts.push_back({u(rng), u(rng)});
    PointList with_far = pts;
    with_far.push_back({1e6, 1e6});

    PointList const mean_near = algo::uniformDownsample(pts, 0.05);
    PointList mean_far = algo::uniformDownsample(with_far, 0.05);
    ASSERT_EQ(mean_far.size(), mean_near.size() + 1);
    EXPECT_EQ(mean_far.back().x, 1e6);
    mean_far.pop_back();
    expectPoints(mean_far, mean_near, "mean cells");

    PointList const simple_near = algo::uniformDownsampleSimple(pts, 0.05);
    PointList simple_far = algo::uniformDownsampleSimple(with_far, 0.05);
    ASSERT_EQ(simple_far.size(), simple_near.size() + 1);
    simple_far.pop_back();
    expectPoints(simple_far, simple_near, "nodes", 1e-9);

    // A range far wider than any grid: only the occupied cells are kept.
    PointList const wide = algo::uniformDownsampleSimple(pts, algo::Range2D(0, 1e7, 0, 1e7), 0.05);
    expectPoints(wide, algo::uniformDownsampleSimple(pts, algo::Range2D(0, 4, 0, 4), 0.05), "wide range");

    // Points without finite coordinates lie in no cell.
    PointList with_nan = pts;
    with_nan.insert(with_nan.begin(), P{NAN, 1.0});
    with_nan.push_back({INFINITY, 0});
    expectPoints(algo::uniformDownsample(with_nan, 0.05), mean_near, "NaN skipped");
    EXPECT_EQ(algo::isolatedPointsReject(with_nan, 0.5).size(), pts.size());
}
