// The navigation library's spatial core: grid size rule, cell rules and compact coding, ray walk,
// point filters, k-d tree and point searcher, normals, normal histograms and scan variety, line
// segments, and the one-value buffer. Expected values are worked out by hand from the rules.
#include <climits>
#include <cmath>
#include <cstdint>
#include <iomanip>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "loc/grid_map.h"
#include "loc/kdtree/kdtree_array.h"
#include "loc/slam/coarse_match.h"
#include "loc/slam/laser2line.h"
#include "loc/slam/normal_estimation.h"
#include "loc/slam/points_filter.h"
#include "loc/slam/ray_tracing.h"
#include "nav/base/data_buffer.h"

using namespace yqind_libs;

namespace {

constexpr double kPiNav = 3.14159265358979323846;

void expectSpatialPoints(PointList const& got, PointList const& want, double tol = 1e-12) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE("point " + std::to_string(i));
        EXPECT_NEAR(got[i].x, want[i].x, tol);
        EXPECT_NEAR(got[i].y, want[i].y, tol);
    }
}

// n points from `from` in steps of `step`.
PointList spatialLine(point<double> from, point<double> step, int n) {
    PointList out;
    for (int i = 0; i < n; ++i) out.emplace_back(from.x + i * step.x, from.y + i * step.y);
    return out;
}

// n points 0.02 m apart on a straight wall whose normal toward the origin points at `normalDeg`
// (degrees), centred at distance `dist` from the origin.
PointList spatialWall(double normalDeg, double dist, int n, double spacing = 0.02) {
    double const a = normalDeg * kPiNav / 180.0;
    double const nx = std::cos(a), ny = std::sin(a);
    // The normal points toward the origin, so the wall's centre lies opposite it.
    double const cx = -nx * dist, cy = -ny * dist;
    PointList out;
    for (int i = 0; i < n; ++i) {
        double const t = (i - (n - 1) / 2.0) * spacing;
        out.emplace_back(cx - ny * t, cy + nx * t);
    }
    return out;
}

}  // namespace

// ---- grid size rule, cell rules, compact coding ----------------------------------------------------

TEST(NavSpatial, GridSizeMessageNamesHeightFirstAndLeavesAnEmptyGrid) {
    struct Case {
        char const* label;
        double maxX, maxY;
        char const* message;
    } const cases[] = {
        {"30,000 wide, 40,000 high", 29999.0, 39999.0,
         "[ERROR] GridMap build failed. Map size out of memory. '40000*30000'\n"},
        {"one row of 1,000,000,001 cells", 1000000000.0, 0.0,
         "[ERROR] GridMap build failed. Map size out of memory. '1*1000000001'\n"},
        {"a 10^10-cell box", 99999.0, 99999.0,
         "[ERROR] GridMap build failed. Map size out of memory. '100000*100000'\n"},
        {"negative height", 29999.0, -40000.0,
         "[ERROR] GridMap build failed. Map size out of memory. '-39999*30000'\n"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        testing::internal::CaptureStdout();
        GridMap const m(c.maxX, 0.0, c.maxY, 0.0, 1.0, 0.5);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
        EXPECT_TRUE(m.cells.empty());
        EXPECT_EQ(m.width, 0);
        EXPECT_EQ(m.height, 0);
        EXPECT_EQ(m.resolution, 1.0);
    }
}

// Grids are bounded by the bytes of their cells (512 MB unless set), not by their cell count alone:
// 8,192 x 8,192 doubles is the most a grid of doubles takes, one row more is refused with the size
// message, and the budget is one setting for every builder.
TEST(NavSpatial, GridSizeIsBoundedByBytes) {
    struct Case {
        char const* label;
        double budget, height, width, cellBytes;
        bool allowed;
    } const cases[] = {
        {"512 MB of doubles", 0, 8192, 8192, 8, true},
        {"one row of doubles more", 0, 8193, 8192, 8, false},
        {"the same cells as single bytes", 0, 8193, 8192, 1, true},
        {"a 1 km box at 5 cm in doubles", 0, 20001, 20001, 8, false},
        {"a 1 km box at 5 cm in bytes", 0, 20001, 20001, 1, true},
        {"a smaller budget", 1e6, 1001, 1000, 1, false},
        {"a smaller budget, within", 1e6, 1000, 1000, 1, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        setGridByteBudget(c.budget);
        testing::internal::CaptureStdout();
        EXPECT_EQ(gridSizeAllowed("GridMap", c.height, c.width, c.cellBytes), c.allowed);
        std::string const out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.find("Map size out of memory") != std::string::npos, !c.allowed) << out;
    }
    setGridByteBudget(0);
    EXPECT_EQ(gridByteBudget(), kDefaultGridByteBudget);
    EXPECT_EQ(kDefaultGridByteBudget, 512.0 * 1024 * 1024);
}

TEST(NavSpatial, GridSizeLimitIsSilentAtExactlyOneBillionCells) {
    struct Case {
        char const* label;
        double height, width;
        bool allowed;
    } const cases[] = {
        {"exactly 10^9", 25000, 40000, true},  {"one cell more", 1, 1000000001, false},
        {"one row more", 25001, 40000, false}, {"a single cell", 1, 1, true},
        {"a negative side", -1, 5, false},     {"not a number", NAN, 5, false},
    };
    // The cell rule stands beside the byte budget: here under a budget of 2 GB, which lets a gigabyte
    // of single-byte cells pass to it.
    setGridByteBudget(2e9);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        testing::internal::CaptureStdout();
        // The compact builder shares the rule; exactly 10^9 is checked without claiming a gigabyte by
        // asking the rule alone.
        bool const allowed = gridSizeAllowed("GridMapCompact", c.height, c.width);
        std::string const out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(allowed, c.allowed);
        EXPECT_EQ(out.empty(), c.allowed) << out;
    }
    setGridByteBudget(0);  // the default again
    testing::internal::CaptureStdout();
    GridMapCompact g;
    EXPECT_FALSE(buildGridMapCompact(g, Range2D(0.0, 29999.0, 0.0, 39999.0), 1.0));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[ERROR] GridMapCompact build failed. Map size out of memory. '40000*30000'\n");
    EXPECT_TRUE(g.cells.empty());
    EXPECT_TRUE(buildGridMapCompact(g, Range2D(-1.0, 1.0, 0.0, 0.5), 0.5));
    EXPECT_EQ(g.width, 5);
    EXPECT_EQ(g.height, 2);
    EXPECT_EQ(g.originX, -1.0);
    EXPECT_EQ(g.cells.size(), 10u);
}

TEST(NavSpatial, CompactCodingBothWays) {
    struct Case {
        char const* label;
        double value;
        uint8_t code;
        double readBack;
    } const cases[] = {
        {"0.5", 0.5, 126, 0.5}, {"1.0", 1.0, 252, 1.0},  {"0", 0.0, 0, 0.0},      {"1.5", 1.5, 253, 1.5},
        {"2.0", 2.0, 254, 2.0}, {"-1", -1.0, 255, -1.0}, {"-3", -3.0, 255, -1.0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(encodeCompactCell(c.value), c.code);
        EXPECT_DOUBLE_EQ(decodeCompactCell(c.code), c.readBack);
    }
}

TEST(NavSpatial, CellRulesAtTheirEdges) {
    // Resolution 0.5 and origin 1.0 keep every offset exact in binary.
    struct Case {
        char const* label;
        double x;
        int nearest, truncated;
    } const cases[] = {
        {"-0.49 cell", 1.0 - 0.245, 0, 0}, {"-0.5 cell", 0.75, -1, 0}, {"-0.99 cell", 1.0 - 0.495, -1, 0},
        {"-1.0 cell", 0.5, -1, -1},        {"+0.5 cell", 1.25, 1, 0},  {"+1.99 cells", 1.0 + 0.995, 2, 1},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(nearestCell(c.x, 1.0, 0.5), c.nearest);
        EXPECT_EQ(truncatedCell(c.x, 1.0, 0.5), c.truncated);
    }
    // The widths of the constructor cases: the maximum lands in the last column, inside the grid.
    struct Width {
        char const* label;
        double maxX;
        int width;
    } const widths[] = {{"0 to 1 m", 1.0, 21}, {"0 to 1.02 m", 1.02, 21}, {"0 to 0.975 m", 0.975, 21}};
    for (auto const& w : widths) {
        SCOPED_TRACE(w.label);
        GridMap const m(w.maxX, 0.0, 0.0, 0.0, 0.05, 0.0);
        ASSERT_EQ(m.width, w.width);
        int const last = nearestCell(w.maxX, m.originX, m.resolution);
        EXPECT_EQ(last, w.width - 1);
        EXPECT_TRUE(cellInside(last, 0, m.width, m.height));
        EXPECT_FALSE(cellInside(last + 1, 0, m.width, m.height));
        EXPECT_FALSE(cellInside(-1, 0, m.width, m.height));
    }
    EXPECT_EQ(nearestCell(NAN, 0.0, 1.0), INT32_MIN);
    EXPECT_EQ(truncatedCell(1e300, 0.0, 1.0), INT32_MIN);
}

// The inline rounding of the nearest-cell rule gives std::round's cell for every value at and beside the
// places where a sum-and-truncate rounding can go wrong: halves, the largest double below one half,
// integers, the ends of the int range and of its fast path, and values that are not numbers.
TEST(NavSpatial, RoundedCellIsStdRoundAtItsEdges) {
    auto reference = [](double q) {
        double const r = std::round(q);
        return (r >= INT_MIN && r <= INT_MAX) ? static_cast<int>(r) : INT_MIN;
    };
    double const values[] = {0.0,
                             0.5,
                             1.5,
                             2.5,
                             0.49999999999999994,
                             1e-320,
                             4095.5,
                             -0.5,
                             -2.5,
                             -4095.5,
                             2147483647.0,
                             2147483647.5,
                             2147483648.0,
                             -2147483648.0,
                             -2147483648.5,
                             -2147483649.0,
                             4503599627370497.0,
                             1e300,
                             INFINITY,
                             NAN};
    for (double const v : values) {
        for (double const q : {v, -v, std::nextafter(v, INFINITY), std::nextafter(v, -INFINITY)}) {
            SCOPED_TRACE(testing::Message() << std::setprecision(17) << q);
            EXPECT_EQ(roundedCell(q), reference(q));
        }
    }
}

// ---- ray walk -------------------------------------------------------------------------------------

TEST(NavSpatial, RayWalksRunFromStartToEnd) {
    using C = point<int>;
    struct Case {
        char const* label;
        C start, end;
        std::vector<C> cells;
    } const cases[] = {
        {"(0,0) to (5,2)", {0, 0}, {5, 2}, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {5, 2}}},
        {"(5,2) to (0,0)", {5, 2}, {0, 0}, {{5, 2}, {4, 2}, {3, 1}, {2, 1}, {1, 0}, {0, 0}}},
        {"(0,0) to (2,5)", {0, 0}, {2, 5}, {{0, 0}, {0, 1}, {1, 2}, {1, 3}, {2, 4}, {2, 5}}},
        {"(0,0) to (3,-1)", {0, 0}, {3, -1}, {{0, 0}, {1, 0}, {2, -1}, {3, -1}}},
        {"(0,0) to (2,2)", {0, 0}, {2, 2}, {{0, 0}, {1, 1}, {2, 2}}},
        {"(0,0) to (-3,0)", {0, 0}, {-3, 0}, {{0, 0}, {-1, 0}, {-2, 0}, {-3, 0}}},
        {"a single cell", {4, -7}, {4, -7}, {{4, -7}}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<C> const got = rayTrace(c.start, c.end);
        ASSERT_EQ(got.size(), c.cells.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].x, c.cells[i].x) << i;
            EXPECT_EQ(got[i].y, c.cells[i].y) << i;
        }
    }
    // The core walk keeps its own direction: from the end with the smaller major coordinate.
    std::vector<C> core;
    gridLineCore({5, 2}, {0, 0}, core);
    ASSERT_EQ(core.size(), 6u);
    EXPECT_EQ(core.front().x, 0);
    EXPECT_EQ(core.back().x, 5);
}

// ---- point filters --------------------------------------------------------------------------------

TEST(NavSpatial, DownsampleOrdersAndRounding) {
    PointList const three{{1, 0}, {0, 1}, {0, 0}};
    struct Case {
        char const* label;
        PointList got, want;
    } const cases[] = {
        {"mean: row-major cells", uniformDownsample(three, 1.0), {{0, 0}, {1, 0}, {0, 1}}},
        {"compact: cells as first met", uniformDownsampleCompact(three, 1.0), {{1, 0}, {0, 1}, {0, 0}}},
        {"simple: cells as first met", uniformDownsampleSimple(three, 1.0), {{1, 0}, {0, 1}, {0, 0}}},
        // Half a cell from the anchor: truncation keeps it in cell 0, rounding moves it to cell 1.
        {"mean: half cell truncates", uniformDownsample({{0, 0}, {0.5, 0}}, 1.0), {{0.25, 0}}},
        {"compact: half cell rounds up", uniformDownsampleCompact({{0, 0}, {0.5, 0}}, 1.0), {{0, 0}, {1, 0}}},
        {"simple: half cell rounds up", uniformDownsampleSimple({{0, 0}, {0.5, 0}}, 1.0), {{0, 0}, {1, 0}}},
        {"two points 0.01 apart, mean", uniformDownsample({{2, 3}, {2.01, 3}}, 0.05), {{2.005, 3}}},
        {"two points 0.01 apart, simple", uniformDownsampleSimple({{2, 3}, {2.01, 3}}, 0.05), {{2, 3}}},
        {"one point is a copy", uniformDownsample({{0.123, 4.56}}, 1.0), {{0.123, 4.56}}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        expectSpatialPoints(c.got, c.want, 1e-12);
    }
}

TEST(NavSpatial, RangeCutKeepsPointsWithinHalfACell) {
    Range2D const range(0.0, 2.0, 0.0, 2.0);
    PointList const pts{{-0.5, 0}, {-0.49, 0}, {2.49, 1}, {2.5, 1}, {1, -0.5}, {1, 2.4}};
    expectSpatialPoints(uniformDownsampleSimple(pts, range, 1.0), {{0, 0}, {2, 1}, {1, 2}});
    std::vector<PointTrust> const marked{{-0.49, 0, 7}, {0.2, 0.1, 9}, {2.5, 1, 5}, {1.9, 1.2, 40}};
    std::vector<PointTrust> const kept = uniformDownsampleSimple(marked, range, 1.0);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].x, 0.0);
    EXPECT_EQ(kept[0].trust, 7);  // the first point of the cell wins
    EXPECT_EQ(kept[1].x, 2.0);
    EXPECT_EQ(kept[1].y, 1.0);
    EXPECT_EQ(kept[1].trust, 40);
}

TEST(NavSpatial, EveryNthAndRangeRing) {
    PointList const seven = spatialLine({0, 0}, {1, 0}, 7);
    expectSpatialPoints(randomDownsample(seven, 3), {{0, 0}, {3, 0}, {6, 0}});
    expectSpatialPoints(randomDownsample(seven, 1), seven);
    expectSpatialPoints(randomDownsample(seven, 7), {{0, 0}});
    // Both range ends are strict.
    PointList const ring{{1, 0}, {0, 2}, {1.5, 0}, {0, 0.5}, {3, 0}, {0, -1.999}};
    expectSpatialPoints(rangeFilter(ring, 2.0, 1.0), {{1.5, 0}, {0, -1.999}});
}

TEST(NavSpatial, IsolatedPointsNeedADistinctNeighbour) {
    struct Case {
        char const* label;
        PointList in, want;
    } const cases[] = {
        {"a pair survives, a far third does not", {{0, 0}, {0.1, 0}, {5, 5}}, {{0, 0}, {0.1, 0}}},
        {"a single point", {{1, 1}}, {}},
        {"an exact copy is no neighbour", {{0, 0}, {0, 0}, {3, 3}, {3.1, 3}}, {{3, 3}, {3.1, 3}}},
        {"all coincident", {{2, 2}, {2, 2}, {2, 2}}, {}},
        {"exactly at the distance is too far", {{0, 0}, {0.5, 0}}, {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        expectSpatialPoints(isolatedPointsReject(c.in, 0.5), c.want);
    }
}

// ---- k-d tree and point searcher ------------------------------------------------------------------

class NavSpatialTree : public testing::Test {
protected:
    // Squared distances from the origin: 1, 9, 4, 25, 0.25.
    PointList const five{{1, 0}, {3, 0}, {0, 2}, {5, 0}, {0, 0.5}};
    KDTreeArray array = pointlist2KDTreesArray(five);
    std::vector<float> origin{0.0f, 0.0f};
};

TEST_F(NavSpatialTree, NearestThreeOfFiveComeInHeapOrder) {
    KDTree tree(array, true, -1);
    ASSERT_EQ(tree.point_count, 5);
    ASSERT_EQ(tree.dimension, 2);
    KDTreeResultVector r;
    tree.n_nearest(origin, 3, r);
    // One leaf visited in row order: 1, 9, 4 fill the heap [9, 1, 4]; 25 is abandoned; 0.25 replaces 9.
    ASSERT_EQ(r.size(), 3u);
    int const wantIndex[] = {2, 0, 4};
    float const wantDistance[] = {4.0f, 1.0f, 0.25f};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(r[i].index, wantIndex[i]) << i;
        EXPECT_EQ(r[i].distance, wantDistance[i]) << i;
    }
    tree.sort_by_distance = true;
    tree.n_nearest(origin, 3, r);
    EXPECT_EQ(r[0].index, 4);
    EXPECT_EQ(r[1].index, 0);
    EXPECT_EQ(r[2].index, 2);
}

TEST_F(NavSpatialTree, ZeroNeighboursIsABallSearchOverEveryPoint) {
    KDTree tree(array, false, -1);
    KDTreeResultVector r;
    tree.n_nearest(origin, 0, r);
    ASSERT_EQ(r.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(r[i].index, i) << "visit order";
}

TEST_F(NavSpatialTree, APointOnTheRadiusIsAHit) {
    KDTree tree(array, true, -1);
    KDTreeResultVector r;
    tree.r_nearest(origin, 4.0f, r);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].index, 0);
    EXPECT_EQ(r[1].index, 2);
    EXPECT_EQ(r[2].index, 4);
    EXPECT_EQ(tree.r_count(origin, 4.0f), 3);
    EXPECT_EQ(tree.r_count(origin, 3.99f), 2);
    tree.n_nearest_around_point(3, 0, 2, r);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].index, 3);  // the centre itself, at distance 0, after the heap's largest
    EXPECT_EQ(r[1].distance, 0.0f);
    tree.n_nearest_around_point(3, 1, 1, r);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].index, 1);  // window 1 leaves the centre out
    EXPECT_EQ(tree.r_count_around_point(0, 0, 1.0f), 1);
    EXPECT_EQ(tree.r_count_around_point(0, 0, 1.25f), 2);
    tree.n_nearest_brute_force(origin, 1, r);
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r.front().index, 4);
    EXPECT_EQ(r.back().index, 3);
}

TEST(NavSpatial, KDTreeOnOnePointAndOnManyCoincidentPoints) {
    KDTreeArray one = pointlist2KDTreesArray({{2, 2}});
    KDTree single(one, true, -1);
    KDTreeResultVector r;
    std::vector<float> q{0.0f, 0.0f};
    single.n_nearest(q, 3, r);
    EXPECT_EQ(r.size(), 1u);
    // Twenty copies of one point cannot be split: they build as one leaf and all answer.
    KDTreeArray many = pointlist2KDTreesArray(PointList(20, point<double>(1, 1)));
    KDTree tree(many, true, -1);
    tree.n_nearest(q, 5, r);
    ASSERT_EQ(r.size(), 5u);
    for (auto const& hit : r) EXPECT_EQ(hit.distance, 2.0f);
    EXPECT_EQ(tree.r_count(q, 2.0f), 20);
    std::vector<int> order(tree.index_order.begin(), tree.index_order.end());
    std::sort(order.begin(), order.end());
    for (int i = 0; i < 20; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
}

TEST(NavSpatial, ResultHeapOperations) {
    KDTreeResultVector h;
    for (float d : {1.0f, 9.0f, 4.0f}) h.push_element_and_heapify(KDTreeResult{d, static_cast<int>(d)});
    EXPECT_EQ(h.max_value(), 9.0f);
    EXPECT_EQ(h.replace_maxpri_elt_return_new_maxpri(KDTreeResult{0.25f, 0}), 4.0f);
    EXPECT_EQ(h.size(), 3u);
}

TEST(NavSpatial, PointSearcherHoldsDistinctPointsSorted) {
    PointSearcher s(PointList{{1, 1}, {0, 0}, {1, 1}});
    ASSERT_TRUE(s.tree);
    EXPECT_EQ(s.tree->point_count, 2);
    KDTreeResultVector const idx = s.KSearchIdx({0.9, 0.9}, 1);
    ASSERT_EQ(idx.size(), 1u);
    EXPECT_EQ(idx[0].index, 1);
    expectSpatialPoints(s.KSearch({0.1, 0.1}, 2), {{1, 1}, {0, 0}}, 0.0);  // heap order: farthest first
    expectSpatialPoints(s.RSearch({0, 0}, 1.5), {{0, 0}, {1, 1}}, 0.0);
    EXPECT_EQ(s.RSearchIdx({0, 0}, 1.0).size(), 1u);

    // Returned points carry float precision.
    PointSearcher f(PointList{{0.1, 0.2}});
    point<double> const n = f.nearest({0, 0});
    EXPECT_EQ(n.x, 0.100000001490116119384765625);
    EXPECT_EQ(n.y, 0.20000000298023223876953125);
    EXPECT_NE(n.x, 0.1);

    std::vector<point<int>> const cells = uniquePoints(std::vector<point<int>>{{2, 1}, {1, 5}, {2, 1}, {1, 2}});
    ASSERT_EQ(cells.size(), 3u);
    EXPECT_EQ(cells[0].y, 2);
    EXPECT_EQ(cells[1].y, 5);
    EXPECT_EQ(cells[2].x, 2);
}

TEST(NavSpatial, PointSearcherWithoutPoints) {
    testing::internal::CaptureStdout();
    PointSearcher s(PointList{});
    EXPECT_FALSE(s.tree);
    EXPECT_TRUE(s.KSearch({0, 0}, 3).empty());
    EXPECT_TRUE(s.RSearch({0, 0}, 3).empty());
    point<double> const n = s.nearest({4, 4});
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "WARN: PointSearcher, build kdtree faild, points is empty.\n"
              "ERROR: PointSearcher, nearest search failed.\n");
    EXPECT_EQ(n.x, 0.0);
    EXPECT_EQ(n.y, 0.0);
}

// ---- normals -------------------------------------------------------------------------------------

TEST(NavSpatial, NormalsFaceTheOrigin) {
    struct Case {
        char const* label;
        double y;
        point<double> normal;
    } const cases[] = {{"line y = 1", 1.0, {0, -1}}, {"line y = -1", -1.0, {0, 1}}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        PointList normals;
        normalEstimation(spatialLine({0, c.y}, {0.1, 0}, 8), normals, 3, 0.0);
        expectSpatialPoints(normals, PointList(8, c.normal), 1e-6);
    }
    PointList normals;
    normalEstimation(spatialLine({0, 1}, {0.1, 0}, 8), normals, 1, 0.0);
    expectSpatialPoints(normals, PointList(8, point<double>(0, 0)), 0.0);
    // r = 0.01 bounds the squared distance: neighbours within 0.1 m; points 0.2 m apart have none.
    normalEstimation(spatialLine({0, 1}, {0.2, 0}, 4), normals, 5, 0.01);
    expectSpatialPoints(normals, PointList(4, point<double>(0, 0)), 0.0);
}

TEST(NavSpatial, NormalsWithoutKOrRPrintAndLeaveTheOutput) {
    PointList normals{{7, 7}};
    testing::internal::CaptureStdout();
    normalEstimation(spatialLine({0, 1}, {0.1, 0}, 8), normals, 0, 0.0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Normal estimation failed. You must set 'k' or 'r' to find neighbor.\n");
    expectSpatialPoints(normals, {{7, 7}}, 0.0);
}

// ---- histograms and scan variety ------------------------------------------------------------------

TEST(NavSpatial, ScanVarietyTable) {
    struct Case {
        char const* label;
        PointList scan;
        double threshold;
        bool varied;
    } const cases[] = {
        {"a straight wall of 50 points", spatialWall(92.5, 2.0, 50), 10, false},
        {"a room corner", spatialWall(92.5, 2.0, 50) + spatialWall(2.5 + 180.0, 2.0, 50), 10, true},
        // Folded bins 0 and 35 straddle the seam: as listed the variance is 612.5, unwrapped it is
        // 2, so the variety is 2.
        {"a cluster across the seam, threshold 10", spatialWall(2.5, 2.0, 30) + spatialWall(177.5, 3.0, 30), 10, false},
        {"the same, threshold 1.9", spatialWall(2.5, 2.0, 30) + spatialWall(177.5, 3.0, 30), 1.9, true},
        {"the same, threshold 2.1", spatialWall(2.5, 2.0, 30) + spatialWall(177.5, 3.0, 30), 2.1, false},
        // A second direction counts only with more than 5 normals: bins 9 and 18 (variance 40.5).
        {"5 normals in a second bin", spatialWall(92.5, 2.0, 20, 0.05) + spatialWall(47.5, 3.0, 5), 10, false},
        {"6 normals in a second bin", spatialWall(92.5, 2.0, 20, 0.05) + spatialWall(47.5, 3.0, 6), 10, true},
        {"6 normals, threshold 40.4", spatialWall(92.5, 2.0, 20, 0.05) + spatialWall(47.5, 3.0, 6), 40.4, true},
        {"6 normals, threshold 40.6", spatialWall(92.5, 2.0, 20, 0.05) + spatialWall(47.5, 3.0, 6), 40.6, false},
        {"ten points", spatialWall(2.5, 2.0, 10), -1, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        double mean = 99;
        EXPECT_EQ(scanVariaty(c.scan, mean, c.threshold), c.varied);
    }
}

TEST(NavSpatial, FoldedHistogramCountsAndMean) {
    double mean = 5;
    EXPECT_TRUE(normalHistogramWithoutHeading(spatialWall(92.5, 2.0, 10), mean, 0.087266462599715).empty());
    EXPECT_EQ(mean, -1.0);
    std::vector<double> const h = normalHistogramWithoutHeading(spatialWall(92.5, 2.0, 11), mean, 0.087266462599715);
    ASSERT_EQ(h.size(), 37u);
    EXPECT_EQ(h[18], 11.0);
    EXPECT_NEAR(mean, 92.5 * kPiNav / 180.0, 1e-6);
    // Eleven points 1 m apart have no neighbours within the bound: no usable normal, mean -1.
    std::vector<double> const none =
        normalHistogramWithoutHeading(spatialLine({0, 2}, {1, 0}, 11), mean, 0.087266462599715);
    ASSERT_EQ(none.size(), 37u);
    EXPECT_EQ(mean, -1.0);
    EXPECT_FALSE(scanVariaty(spatialLine({0, 2}, {1, 0}, 11), mean, 10));
    EXPECT_EQ(mean, -1.0);

    std::vector<double> const full = normalHistogram(spatialWall(92.5, 2.0, 11), 0.087266462599715);
    ASSERT_EQ(full.size(), 73u);
    // Normal at 92.5 degrees: bin trunc((92.5 + 180) / 5) = 54, all the weight.
    EXPECT_DOUBLE_EQ(full[54], 1.0);
}

TEST(NavSpatial, CoarseMatchingAndHelpers) {
    EXPECT_EQ(dot({1, 2, 3}, {4, 5, 6}), 32.0);
    EXPECT_TRUE(sort_by_(oneitem{0, 2.0}, oneitem{9, 1.0}));
    EXPECT_FALSE(sort_by_(oneitem{0, 1.0}, oneitem{9, 1.0}));
    point<double> const foot = projectWithOrientedPoint({1, 1}, RobotPose(0, 0, 0));
    EXPECT_NEAR(foot.x, 1.0, 1e-12);
    EXPECT_NEAR(foot.y, 0.0, 1e-12);

    // Two scans of ten points or fewer: no shift tried, -step / 2.
    EXPECT_NEAR(histogramMatching(spatialWall(10, 2, 5), spatialWall(10, 2, 5), 0.0, 0.0, 0.087266462599715),
                -0.087266462599715 / 2, 1e-12);

    PointList const room = spatialWall(92.5, 2.0, 60) + spatialWall(2.5 + 180.0, 1.5, 60) + spatialWall(-60.0, 2.5, 40);
    RobotPose pose(0.3, -0.2, 0.0);
    EXPECT_EQ(coarseMatching(room, PointList{}, pose, 0.5), 0.0);
    EXPECT_EQ(pose.theta, 0.0);
    // The same scan against itself: shift 0 wins; the centre of bin 0, negated.
    EXPECT_EQ(coarseMatching(room, room, pose, 0.5), 1.0);
    EXPECT_NEAR(pose.theta, -0.087266462599715 / 2, 1e-12);
    EXPECT_EQ(pose.x, 0.3);
    // One scan thins to ten points or fewer, the other does not: the histograms differ in size.
    RobotPose kept(0, 0, 0.2);
    testing::internal::CaptureStdout();
    EXPECT_EQ(coarseMatching(room, spatialWall(10, 2, 8), kept, 0.5), 0.0);
    EXPECT_FALSE(testing::internal::GetCapturedStdout().empty());
    EXPECT_EQ(kept.theta, 0.2);
}

// ---- line segments -------------------------------------------------------------------------------

TEST(NavSpatial, Laser2LineSegments) {
    struct Case {
        char const* label;
        PointList scan;
        std::vector<std::pair<int, int>> runs;
    } const cases[] = {
        {"7 points", spatialLine({0, 1}, {0.1, 0}, 7), {}},
        {"8 points on y = 1", spatialLine({0, 1}, {0.1, 0}, 8), {{0, 7}}},
        {"the corner", spatialLine({0, 0.7}, {0, -0.1}, 8) + spatialLine({0.1, 0}, {0.1, 0}, 8), {{0, 7}, {7, 15}}},
        {"a gap of 1.5 m", spatialLine({0, 1}, {0.1, 0}, 10) + spatialLine({2.4, 1}, {0.1, 0}, 10), {{0, 9}, {10, 19}}},
        {"8 points spanning 0.15 m", spatialLine({0, 1}, {0.15 / 7, 0}, 8), {}},
        {"an empty scan", {}, {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        Laser2Line l2l;
        l2l.setLaserScan(c.scan);
        l2l.splitFitting();
        std::vector<LaserSegment> segs;
        l2l.getLaserSegs(segs);
        ASSERT_EQ(segs.size(), c.runs.size());
        size_t listed = 0;
        for (size_t i = 0; i < segs.size(); ++i) {
            EXPECT_EQ(segs[i].start, c.runs[i].first);
            EXPECT_EQ(segs[i].end, c.runs[i].second);
            EXPECT_EQ(segs[i].count, c.runs[i].second - c.runs[i].first + 1);
            listed += static_cast<size_t>(segs[i].count);
        }
        EXPECT_EQ(l2l.getLaserSegsLaserScan().size(), listed);  // the corner point twice
    }
}

TEST(NavSpatial, Laser2LineFitsHorizontalAndVerticalLines) {
    Laser2Line l2l;
    l2l.setLaserScan(spatialLine({0, 1}, {0.1, 0}, 8));
    l2l.splitFitting();
    ASSERT_EQ(l2l.segments.size(), 1u);
    LaserSegment const h = l2l.segments[0];
    EXPECT_NEAR(h.angle, kPiNav / 2, 1e-12);
    EXPECT_NEAR(h.slope, 0.0, 1e-12);
    EXPECT_NEAR(h.intercept, 1.0, 1e-12);
    EXPECT_NEAR(h.length, 0.7, 1e-12);
    EXPECT_NEAR(h.x1, 0.0, 1e-12);
    EXPECT_NEAR(h.y1, 1.0, 1e-12);
    EXPECT_NEAR(h.x2, 0.7, 1e-12);
    EXPECT_NEAR(h.y2, 1.0, 1e-12);
    EXPECT_NEAR(h.rho, -1.0, 1e-12);

    // Only setLaserScan clears: a second run appends the same segment again.
    l2l.splitFitting();
    ASSERT_EQ(l2l.segments.size(), 2u);
    EXPECT_EQ(l2l.segments[1].start, 0);
    EXPECT_EQ(l2l.segments[1].end, 7);
    EXPECT_NEAR(l2l.segments[1].length, 0.7, 1e-12);

    l2l.setLaserScan(spatialLine({2, -0.3}, {0, 0.1}, 8));
    l2l.splitFitting();
    ASSERT_EQ(l2l.segments.size(), 1u);
    LaserSegment const v = l2l.segments[0];
    EXPECT_NEAR(v.angle, 0.0, 1e-12);
    EXPECT_EQ(v.slope, 572957795.1308233);
    EXPECT_NEAR(v.x1, 2.0, 1e-12);
    EXPECT_NEAR(v.y1, -0.3, 1e-12);
    EXPECT_NEAR(v.x2, 2.0, 1e-12);
    EXPECT_NEAR(v.y2, 0.4, 1e-12);

    EXPECT_NEAR(l2l.pointLineDist(3, 0, 0), 0.3, 1e-12);  // coincident ends: distance from point j
    l2l.setLaserScan(spatialLine({0, 0}, {1, 0}, 3) + PointList{{1, 2}});
    EXPECT_NEAR(l2l.pointLineDist(3, 0, 2), 2.0, 1e-12);
    EXPECT_NEAR(l2l.pointLineDist(3, 0, 1), 2.0, 1e-12);  // the line is infinite: u is not clamped
}

// ---- one-value buffer ----------------------------------------------------------------------------

TEST(NavSpatial, DataBufferHoldsOneValue) {
    DataBuffer<RobotPose> b;
    EXPECT_FALSE(b.hasData());
    EXPECT_EQ(b.getAndClear().x, 0.0);  // nothing held: a default value
    b.setData(RobotPose(1, 2, 3));
    b.setData(RobotPose(4, 5, 6));
    EXPECT_TRUE(b.hasData());
    EXPECT_EQ(b.getAndClear().x, 4.0);
    EXPECT_FALSE(b.hasData());
    EXPECT_EQ(b.getAndClear().x, 0.0);

    RobotState const s(1, 2, 3, 4, 5, 6);
    EXPECT_EQ(s.w, 6.0);
    Range<RobotPose> const r(RobotPose(-1, -1, -0.5), RobotPose(1, 1, 0.5));
    EXPECT_EQ(r.max.theta, 0.5);
    RobotPath const path{s, RobotState(0, 0, 0)};
    EXPECT_EQ(path.size(), 2u);
}
