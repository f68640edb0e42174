/*
 * Checks the k-d tree, the 2-D point searcher and the nearest-point memo, on small inputs with
 * answers worked out by hand and on larger ones against another way of getting the answer. Most
 * tests turn rows into an array, build a tree over it and let queries fill a result vector, which
 * is compared as a set of indices where order does not matter. Random clouds are held against the
 * brute-force search, and the memo against a direct tree query at each step. Each array is kept in
 * a local beside its tree, and some checks read both.
 */
#include "algo/foundation/kdtree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <iostream>
#include <limits>
#include <random>
#include <set>

using algo::KDTree;
using algo::KDTreeResultVector;

namespace {

using Array = boost::multi_array<float, 2>;

// The first row sets the width, so no later row may be shorter. No rows at all give a 0 by 2
// array.
Array makeArray(std::vector<std::vector<float>> const& rows)
{
    size_t const d = rows.empty() ? 2 : rows[0].size();
    Array a(boost::extents[rows.size()][d]);
    for (size_t i = 0; i < rows.size(); ++i)
        for (size_t k = 0; k < d; ++k) a[i][k] = rows[i][k];
    return a;
}

// A set drops repeats, so comparing its size with the result's size shows whether a point was
// returned twice.
std::set<int> indices(KDTreeResultVector const& r)
{
    std::set<int> s;
    for (auto const& e : r) s.insert(e.index);
    return s;
}

// Collects the leaf slices; every position must be in exactly one leaf.
void collectLeaves(algo::KDTreeNode const* n, std::vector<std::pair<int, int>>& out)
{
    if (!n) return;
    if (!n->left && !n->right) {
        out.emplace_back(n->first, n->last);
        return;
    }
    collectLeaves(n->left.get(), out);
    collectLeaves(n->right.get(), out);
}

// Two separate checks: the leaf slices cover each position once (a gap counts 0, an overlap 2),
// and order is a permutation of the row numbers. Either could hold while the other fails.
void expectValidPartition(KDTree const& t)
{
    std::vector<std::pair<int, int>> leaves;
    collectLeaves(t.root.get(), leaves);
    std::vector<int> seen(static_cast<size_t>(t.point_count), 0);
    for (auto [f, l] : leaves)
        for (int i = f; i <= l; ++i) ++seen[static_cast<size_t>(i)];
    for (int i = 0; i < t.point_count; ++i) ASSERT_EQ(seen[static_cast<size_t>(i)], 1) << "position " << i;
    // Sorted on a copy, because the tree's nodes refer to positions in its own order.
    std::vector<int> order = t.order;
    std::sort(order.begin(), order.end());
    for (int i = 0; i < t.point_count; ++i) ASSERT_EQ(order[static_cast<size_t>(i)], i);
}

}  // namespace

TEST(KDTree, ThirteenPointsMakeOneLeafFourteenSplit)
{
    // All y are 0, so x is the only axis with an extent and the split at 14 points has to be on
    // axis 0.
    std::vector<std::vector<float>> rows;
    for (int i = 0; i < 13; ++i) rows.push_back({static_cast<float>(i), 0.0f});
    Array a13 = makeArray(rows);
    KDTree t13(a13, true, -1);
    ASSERT_TRUE(t13.root);
    EXPECT_FALSE(t13.root->left);
    EXPECT_FALSE(t13.root->right);

    rows.push_back({13.0f, 0.0f});
    Array a14 = makeArray(rows);
    KDTree t14(a14, true, -1);
    ASSERT_TRUE(t14.root);
    EXPECT_TRUE(t14.root->left);
    EXPECT_TRUE(t14.root->right);
    EXPECT_EQ(t14.root->split_axis, 0);
    expectValidPartition(t14);
}

TEST(KDTree, SplitAxisFollowsTheLargestExtentTiesGoToX)
{
    std::vector<std::vector<float>> vertical, square;
    // x is constant and y spans 19, so the split must be on axis 1.
    for (int i = 0; i < 20; ++i) vertical.push_back({1.0f, static_cast<float>(i)});
    // Fourteen points, just enough to split. Both axes hold the same values from 0 to 13 * 19 / 13
    // = 19, one ascending and one descending, so the extents are exactly equal.
    for (int i = 0; i <= 13; ++i)
        square.push_back({static_cast<float>(i) * 19.0f / 13.0f, static_cast<float>(13 - i) * 19.0f / 13.0f});
    Array av = makeArray(vertical), as = makeArray(square);
    KDTree tv(av, true, -1), ts(as, true, -1);
    EXPECT_EQ(tv.root->split_axis, 1);
    EXPECT_EQ(ts.root->split_axis, 0);
}

TEST(KDTree, NearestWithCountZeroOrAboveSizeReturnsEverything)
{
    std::vector<std::vector<float>> rows;
    // Seven columns with i / 7 as the row: 40 different points, so 40 distinct indices mean that
    // nothing was lost or repeated.
    for (int i = 0; i < 40; ++i) rows.push_back({static_cast<float>(i % 7), static_cast<float>(i / 7)});
    Array a = makeArray(rows);
    KDTree t(a, true, -1);
    std::vector<float> q{2.2f, 3.1f};
    KDTreeResultVector r;
    t.n_nearest(q, 0, r);
    EXPECT_EQ(r.size(), 40u);
    EXPECT_EQ(indices(r).size(), 40u);
    t.n_nearest(q, 100, r);
    EXPECT_EQ(r.size(), 40u);
    EXPECT_EQ(indices(r).size(), 40u);
    // Heap order: the largest squared distance comes first.
    t.n_nearest(q, 5, r);
    ASSERT_EQ(r.size(), 5u);
    for (auto const& e : r) EXPECT_LE(e.squared_distance, r[0].squared_distance);
}

TEST(KDTree, LaterVisitedPointWinsATieForTheLastPlace)
{
    // Rows 0 and 1 are both at squared distance 1. All three points share a leaf and are visited
    // in row order, so row 1 comes later and displaces row 0.
    Array a = makeArray({{1.0f, 0.0f}, {-1.0f, 0.0f}, {5.0f, 5.0f}});
    KDTree t(a, true, -1);
    std::vector<float> q{0.0f, 0.0f};
    KDTreeResultVector r;
    t.n_nearest(q, 1, r);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].index, 1);
}

TEST(KDTree, BallIncludesPointsExactlyOnTheRadius)
{
    // The squared distances are 0.25, 0.0625, 0.36 and 0.09 + 0.16 = 0.25, so rows 0 and 3 lie on
    // the bound and only row 2 is outside.
    Array a = makeArray({{0.5f, 0.0f}, {0.0f, 0.25f}, {0.6f, 0.0f}, {-0.3f, -0.4f}});
    KDTree t(a, true, -1);
    std::vector<float> q{0.0f, 0.0f};
    KDTreeResultVector r;
    t.r_nearest(q, 0.25f, r);
    EXPECT_EQ(indices(r), (std::set<int>{0, 1, 3}));
    EXPECT_EQ(t.r_count(q, 0.25f), 3);
}

TEST(KDTree, AroundPointWindowExcludesTheCentreExceptRowZero)
{
    std::vector<std::vector<float>> rows;
    for (int i = 0; i < 30; ++i) rows.push_back({static_cast<float>(i) * 0.1f, 0.0f});
    Array a = makeArray(rows);
    KDTree t(a, true, -1);
    KDTreeResultVector r;
    // Window 0 drops nothing, so the centre is its own nearest point.
    t.n_nearest_around_point(5, 0, 3, r);
    EXPECT_EQ(indices(r), (std::set<int>{4, 5, 6}));
    t.n_nearest_around_point(5, 1, 2, r);
    EXPECT_EQ(indices(r), (std::set<int>{4, 6}));
    t.n_nearest_around_point(5, 2, 2, r);  // window 2 drops 4, 5 and 6
    EXPECT_EQ(indices(r), (std::set<int>{3, 7}));
    t.n_nearest_around_point(0, 1, 1, r);  // centre 0: nothing is dropped
    EXPECT_EQ(indices(r), (std::set<int>{0}));
    // The bound is just above 0.2 * 0.2 = 0.04, leaving room for rounding: rows 8 to 12 qualify,
    // and window 1 takes away row 10.
    EXPECT_EQ(t.r_count_around_point(10, 0, 0.0401f), 5);
    EXPECT_EQ(t.r_count_around_point(10, 1, 0.0401f), 4);
    // Just above 0.1 * 0.1, so only the direct neighbours and the centre are inside.
    t.r_nearest_around_point(10, 0, 0.0101f, r);
    EXPECT_EQ(indices(r), (std::set<int>{9, 10, 11}));
}

TEST(KDTree, BruteForceReturnsEveryPointSorted)
{
    Array a = makeArray({{3, 0}, {1, 0}, {2, 0}, {0, 0}});
    KDTree t(a, true, -1);
    std::vector<float> q{0.0f, 0.0f};
    KDTreeResultVector r;
    // The count of 1 does not limit the result: all four rows come back, ordered by x as 0, 1, 2,
    // 3.
    t.n_nearest_brute_force(q, 1, r);
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].index, 3);
    EXPECT_EQ(r[1].index, 1);
    EXPECT_EQ(r[2].index, 2);
    EXPECT_EQ(r[3].index, 0);
}

TEST(KDTree, EmptyTreeAnswersNothing)
{
    Array a(boost::extents[0][2]);
    KDTree t(a, true, -1);
    std::vector<float> q{0.0f, 0.0f};
    KDTreeResultVector r;
    // A leftover entry, so the test fails if a query on an empty tree returns without clearing its
    // output.
    r.push_back({1.0f, 1});
    t.n_nearest(q, 3, r);
    EXPECT_TRUE(r.empty());
    t.r_nearest(q, 10.0f, r);
    EXPECT_TRUE(r.empty());
    EXPECT_EQ(t.r_count(q, 10.0f), 0);
}

// Random and degenerate clouds: every query agrees with the brute-force search, and every build
// keeps each point in exactly one leaf (also for slices without a usable split).
TEST(KDTree, QueriesAgreeWithBruteForceOnRandomAndDegenerateClouds)
{
    struct Cloud {
        char const* label;
        int dim;
        std::vector<std::vector<float>> rows;
    };
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-10.0f, 10.0f);
    std::vector<Cloud> clouds;
    for (int dim : {2, 3}) {
        Cloud c{dim == 2 ? "uniform 2-D" : "uniform 3-D", dim, {}};
        for (int i = 0; i < 2000; ++i) {
            std::vector<float> p;
            for (int k = 0; k < dim; ++k) p.push_back(u(rng));
            c.rows.push_back(p);
        }
        clouds.push_back(c);
    }
    // No axis has any extent, so no split can separate the 100 points.
    Cloud same{"all identical", 2, std::vector<std::vector<float>>(100, {1.5f, -2.0f})};
    clouds.push_back(same);
    Cloud line{"line with duplicates", 2, {}};
    // Integer division puts five copies on each of 100 positions, 0.05 apart.
    for (int i = 0; i < 500; ++i) line.rows.push_back({static_cast<float>(i / 5) * 0.05f, 3.0f});
    clouds.push_back(line);
    Cloud skew{"geometric spacing", 2, {}};
    // Powers up to 2^59: the mean lies near the top, so each split takes off only a few points.
    // The squares stay within float range.
    for (int i = 0; i < 60; ++i) skew.rows.push_back({std::pow(2.0f, static_cast<float>(i)), 0.0f});
    // The x values are 1 and the next float above it. No float lies between them, so their mean
    // must round to one of the two.
    for (int i = 0; i < 60; ++i) skew.rows.push_back({i % 2 ? std::nextafter(1.0f, 2.0f) : 1.0f, 1.0f});
    clouds.push_back(skew);
    Cloud two{"two values", 2, {}};
    // 49 equal points and one apart; the mean 0.02 cuts off that single point.
    for (int i = 0; i < 50; ++i) two.rows.push_back({i < 49 ? 0.0f : 1.0f, 0.0f});
    clouds.push_back(two);

    for (auto& c : clouds) {
        Array a = makeArray(c.rows);
        KDTree t(a, true, -1);
        Array b = makeArray(c.rows);
        // The second tree is built without the rearranged copy, so both ways of reading
        // coordinates in the leaves are checked.
        KDTree plain(b, false, -1);
        expectValidPartition(t);
        for (int qi = 0; qi < 50; ++qi) {
            std::vector<float> q;
            for (int k = 0; k < c.dim; ++k) q.push_back(u(rng) * 0.5f);
            // Every fifth query is a data row, which makes the smallest distance zero and, in the
            // clouds with duplicates, tied.
            if (qi % 5 == 0) q = c.rows[static_cast<size_t>(qi) % c.rows.size()];
            KDTreeResultVector brute;
            // Comes back complete and in ascending order, so brute[i] is the true distance of rank
            // i.
            t.n_nearest_brute_force(q, 0, brute);
            for (int k : {1, 4, 17}) {
                for (KDTree const* tree : std::vector<KDTree const*>{&t, &plain}) {
                    KDTreeResultVector r;
                    tree->n_nearest(q, k, r);
                    size_t const want = std::min<size_t>(static_cast<size_t>(k), c.rows.size());
                    ASSERT_EQ(r.size(), want) << c.label;
                    // Only distances are compared, because with ties the two searches may rightly
                    // keep different rows. Sorting is needed as the tree returns heap order.
                    std::vector<float> got;
                    for (auto const& e : r) got.push_back(e.squared_distance);
                    std::sort(got.begin(), got.end());
                    for (size_t i = 0; i < want; ++i)
                        EXPECT_EQ(got[i], brute[i].squared_distance) << c.label << " k=" << k << " i=" << i;
                }
            }
            // The 31st smallest distance serves as the radius, so at least one point lies exactly
            // on the bound.
            float const r2 = brute[std::min<size_t>(30, brute.size() - 1)].squared_distance;
            KDTreeResultVector ball;
            t.r_nearest(q, r2, ball);
            // Points strictly inside are always found; points exactly on the bound may be missed when
            // they lie in a farther child (the descent test is strict).
            std::set<int> const found = indices(ball);
            EXPECT_EQ(found.size(), ball.size()) << c.label;
            for (auto const& e : ball) EXPECT_LE(e.squared_distance, r2) << c.label;
            for (auto const& e : brute) {
                if (e.squared_distance < r2) {
                    EXPECT_EQ(found.count(e.index), 1u) << c.label << " missing " << e.index;
                }
            }
        }
    }
}

TEST(Point2DSearcher, MergesNearlyCoincidentPointsAndSearches)
{
    algo::Point2DSearcher<algo::point<double>> s;
    // The point at 1e-9 merges with the origin, while the one 1e-7 beyond 1.0 stays separate: five
    // points become four.
    s.buildTree({{0.0, 0.0}, {1e-9, 0.0}, {1.0, 0.0}, {1.0 + 1e-7, 0.0}, {3.0, 0.0}});
    EXPECT_EQ(s.points.size(), 4u);
    auto near = s.searchRadius({0.9, 0.0}, 0.5);
    // Both points near 1.0 are 0.1 from the query; the origin is 0.9 away and the last point 2.1.
    EXPECT_EQ(near.size(), 2u);
    for (auto const& p : near) EXPECT_NEAR(p.x, 1.0, 1e-6);
    auto one = s.searchNearest({2.8, 0.1}, 1);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].x, 3.0);
}

TEST(Point2DSearcher, EmptyBuildWarnsAndSearchesNothing)
{
    algo::Point2DSearcher<algo::point<double>> s;
    // A real build first, so the empty one has an old tree to discard; otherwise the null check
    // below would pass trivially.
    s.buildTree({{1.0, 1.0}});
    testing::internal::CaptureStdout();
    s.buildTree({});
    // The whole text is compared, so a change to the message has to be made here too.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Warn: PointSearcher, build kdtree faild, points is empty.\n");
    EXPECT_FALSE(s.tree);
    EXPECT_TRUE(s.searchNearest({0, 0}, 3).empty());
    EXPECT_TRUE(s.searchRadius({0, 0}, 3).empty());
}

TEST(KDTree, PointListConvertsToFloatRows)
{
    auto a = algo::pointlist2KDTreesArray({{1.25, -2.5}, {0.1, 0.2}});
    ASSERT_EQ(a.shape()[0], 2u);
    ASSERT_EQ(a.shape()[1], 2u);
    EXPECT_EQ(a[0][0], 1.25f);
    EXPECT_EQ(a[0][1], -2.5f);
    // 0.1 is not exact in binary: the stored value equals 0.1f, not the double 0.1.
    EXPECT_EQ(a[1][0], 0.1f);
}

TEST(KDTree, SortedOutputAndRankSelection)
{
    std::vector<std::vector<float>> rows;
    // 17 and 40 share no factor, so x takes each value from 0 to 39 exactly once and the point of
    // rank k has x = k.
    for (int i = 0; i < 40; ++i) rows.push_back({static_cast<float>((i * 17) % 40), static_cast<float>(i % 3)});
    Array a = makeArray(rows);
    KDTree t(a, true, -1);
    // Replaces the usual heap order with ascending distance, for counted and radius queries alike.
    t.sort_output = true;
    std::vector<float> q{10.2f, 1.0f};
    KDTreeResultVector r;
    t.n_nearest(q, 8, r);
    ASSERT_EQ(r.size(), 8u);
    for (size_t i = 1; i < r.size(); ++i) EXPECT_LE(r[i - 1].squared_distance, r[i].squared_distance);
    t.r_nearest(q, 30.0f, r);
    for (size_t i = 1; i < r.size(); ++i) EXPECT_LE(r[i - 1].squared_distance, r[i].squared_distance);

    // Rank selection (not used by the build): the k-th smallest x ends at position k of its slice.
    t.select_on_coordinate(0, 25, 0, 39);
    // Rank 25 must be x = 25, with no larger x before it and no smaller one after. The selection
    // reorders t.order beneath the finished nodes, so it comes after the queries.
    EXPECT_EQ(a[t.order[25]][0], 25.0f);
    for (int i = 0; i < 25; ++i) EXPECT_LE(a[t.order[static_cast<size_t>(i)]][0], 25.0f);
    for (int i = 26; i < 40; ++i) EXPECT_GE(a[t.order[static_cast<size_t>(i)]][0], 25.0f);
}

TEST(KDTree, NonFiniteCoordinatesDoNotBreakTheBuild)
{
    std::vector<std::vector<float>> rows;
    // The nine multiples of 7 from 0 to 56 get a NaN in y; row 0 then gets one in x as well, and
    // row 30 becomes infinite.
    for (int i = 0; i < 60; ++i) rows.push_back({static_cast<float>(i), i % 7 == 0 ? NAN : 1.0f});
    rows[0][0] = NAN;
    rows[30] = {INFINITY, INFINITY};
    Array a = makeArray(rows);
    KDTree t(a, true, -1);
    expectValidPartition(t);
    std::vector<float> q{20.0f, 1.0f};
    KDTreeResultVector r;
    t.n_nearest(q, 1, r);
    ASSERT_EQ(r.size(), 1u);
    // Row 20 equals the query, so its distance is 0 and points without a usable distance must not
    // hide it.
    EXPECT_EQ(r[0].index, 20);
    t.n_nearest(q, 0, r);  // every point with a distance: the ones without are left out
    // Ten rows are left out: the nine with a NaN and row 30, whose distance is infinite.
    EXPECT_EQ(r.size(), 60u - 10u);
}

namespace {

// One memo query beside the tree's own answer: the same verdict, index and single-precision value.
// Returns whether the tree had an answer within the gate.
bool expectMemoMatchesTree(KDTree const& t, algo::NearestMemo& memo, size_t slot, float x, float y, double gate) {
    std::vector<float> q{x, y};
    KDTreeResultVector r;
    t.n_nearest(q, 1, r);
    algo::KDTreeResult got{};
    bool const answered = memo.nearest(slot, x, y, gate, got);
    // The gate is a squared distance, compared inclusively.
    bool const within = !r.empty() && r[0].squared_distance <= gate;
    // Refusing is right only when the tree has nothing within the gate.
    if (!answered) {
        EXPECT_FALSE(within) << "memo refused (" << x << ", " << y << ") but the tree found " << r[0].index;
        return within;
    }
    // An answer may lie beyond the gate, but it still has to be the tree's own nearest point.
    EXPECT_FALSE(r.empty()) << "memo answered (" << x << ", " << y << ") where the tree found nothing";
    if (r.empty()) return false;
    EXPECT_EQ(got.index, r[0].index) << "at (" << x << ", " << y << ")";
    // Bitwise: the value is compared with a gate by the caller.
    EXPECT_EQ(got.squared_distance, r[0].squared_distance) << "at (" << x << ", " << y << ")";
    return within;
}

}  // namespace

TEST(NearestMemo, AnswersLikeTheTreeOnQueriesCreepingPastPointsAndAtEqualDistances) {
    // The paths in a case share one memo but have a slot each, so a mix-up between slots shows as
    // a wrong index.
    struct Case {
        char const* label;
        std::vector<std::vector<float>> rows;
        // Query paths, one per slot: start, step per round, rounds.
        std::vector<std::array<float, 5>> paths;  // x0, y0, dx, dy, rounds
        double gate;
        double max_tree_share;  // of the queries; 1 where every query is a tie
    };
    std::vector<std::vector<float>> row;  // 0.1 m apart on the x axis, like a wall in a scan
    for (int i = 0; i <= 40; ++i) row.push_back({0.1f * static_cast<float>(i), 0.0f});
    // Points lie 2 apart from -8 to 8, so a path along x = 1 is equally far from the columns at 0
    // and 2 at every step.
    std::vector<std::vector<float>> grid;  // exact floats: midpoints are at exactly equal distances
    for (int i = -4; i <= 4; ++i)
        for (int k = -4; k <= 4; ++k) grid.push_back({2.0f * static_cast<float>(i), 2.0f * static_cast<float>(k)});
    std::vector<std::vector<float>> doubled = grid;  // every point twice: a tie at every query
    doubled.insert(doubled.end(), grid.begin(), grid.end());
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-3.0f, 3.0f);
    std::vector<std::vector<float>> scattered;
    for (int i = 0; i < 500; ++i) scattered.push_back({u(rng), u(rng)});
    // The crawling case starts at 0.999 and covers 20000 * 0.00000012 = 0.0024, so it crosses the
    // midpoint x = 1 in steps of about two floats. The gate 0.04 stands for a distance of 0.2: the
    // gated path at y = 0.3 stays outside it throughout, while the one from y = -1.5 passes
    // through the row.
    std::vector<Case> const cases = {
        {"creeping along a row, beside it",
         row,
         {{-0.5f, 0.03f, 0.0007f, 0.0f, 4500}, {2.0f, -0.2f, -0.0011f, 0.0001f, 3000}},
         1e30,
         0.25},
        {"creeping along a row, on it", row, {{-0.3f, 0.0f, 0.00013f, 0.0f, 30000}}, 1e30, 0.25},
        {"row with a gate", row, {{-1.0f, 0.3f, 0.0009f, 0.0f, 6000}, {0.5f, -1.5f, 0.0f, 0.0005f, 6000}}, 0.04, 0.25},
        {"grid, along a line of midpoints",
         grid,
         {{1.0f, -9.0f, 0.0f, 0.001f, 18000}, {-9.0f, 1.0f, 0.002f, 0.0f, 9000}},
         1e30,
         1.0},
        {"grid, diagonal through corners of four", grid, {{-7.0f, -7.0f, 0.0005f, 0.0005f, 28000}}, 1e30, 0.5},
        {"grid, crawling near a midpoint", grid, {{0.999f, 0.0f, 0.00000012f, 0.0f, 20000}}, 1e30, 1.0},
        {"doubled points", doubled, {{-3.0f, 0.5f, 0.001f, 0.0f, 6000}}, 1e30, 1.0},
        {"scattered",
         scattered,
         {{-4.0f, -4.0f, 0.0013f, 0.0011f, 6000}, {3.5f, -3.5f, -0.0009f, 0.0012f, 6000}},
         0.01,
         0.25},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        Array a = makeArray(c.rows);
        KDTree t(a, true, -1);
        algo::NearestMemo memo(t, c.paths.size());
        long queries = 0;
        int within = 0;
        // Rounds interleave the slots, as the iterations of a match interleave the points.
        int rounds = 0;
        for (auto const& p : c.paths) rounds = std::max(rounds, static_cast<int>(p[4]));
        for (int k = 0; k < rounds; ++k)
            for (size_t s = 0; s < c.paths.size(); ++s) {
                auto const& p = c.paths[s];
                // The loop runs for the longest path; shorter ones simply stop, as with 3000
                // rounds beside 4500.
                if (k >= static_cast<int>(p[4])) continue;
                // Computed from the start each time, so rounding does not build up over thousands
                // of rounds.
                float const x = p[0] + p[2] * static_cast<float>(k);
                float const y = p[1] + p[3] * static_cast<float>(k);
                within += expectMemoMatchesTree(t, memo, s, x, y, c.gate) ? 1 : 0;
                ++queries;
                // Stops at the first mismatch; otherwise thousands of later queries could repeat
                // the same failure.
                if (HasFailure()) return;
            }
        // Makes sure the case reached points inside its gate; a memo that only ever refused could
        // otherwise go unnoticed.
        EXPECT_GT(within, 0);
        // The point of the memo: most small moves need no search.
        EXPECT_LE(static_cast<double>(memo.treeQueries()), c.max_tree_share * static_cast<double>(queries))
            << memo.treeQueries() << " of " << queries;
        std::cout << c.label << ": " << memo.treeQueries() << " of " << queries << " queries went to the tree\n";
    }
}

// All queries use slot 0, so each starts from what the previous one left behind. A valid query
// follows each NaN or infinite one and must still find the right point.
TEST(NearestMemo, JumpsFarAndQueriesThatAreNotNumbersGoToTheTree) {
    Array a = makeArray({{0.0f, 0.0f}, {1.0f, 0.0f}, {0.0f, 1.0f}, {5.0f, 5.0f}});
    KDTree t(a, true, -1);
    algo::NearestMemo memo(t, 1);
    float const nan = std::numeric_limits<float>::quiet_NaN();
    float const inf = std::numeric_limits<float>::infinity();
    struct Query {
        float x, y;
        bool answered;
        int index;
    };
    // The jump from near (0, 0) to near (5, 5) changes the nearest point at once, while the last
    // two queries are 0.01 apart and share one.
    std::vector<Query> const queries = {
        {0.1f, 0.1f, true, 0},  {4.9f, 5.2f, true, 3},   {nan, 0.0f, false, -1},  {0.9f, 0.05f, true, 1},
        {0.0f, inf, false, -1}, {0.05f, 0.95f, true, 2}, {0.06f, 0.95f, true, 2},
    };
    for (auto const& q : queries) {
        SCOPED_TRACE(testing::Message() << "(" << q.x << ", " << q.y << ")");
        algo::KDTreeResult got{};
        ASSERT_EQ(memo.nearest(0, q.x, q.y, 1e30, got), q.answered);
        if (q.answered) {
            EXPECT_EQ(got.index, q.index);
        }
        // Repeats the query just made, so the memo is also checked for a move of length zero.
        expectMemoMatchesTree(t, memo, 0, q.x, q.y, 1e30);
    }
    // Far from every point with a small gate: the first query reports the tree's answer beyond the
    // gate; nearby queries after it are refused without a search.
    algo::NearestMemo far(t, 1);
    algo::KDTreeResult got{};
    // The nearest row is (5, 5), at squared distance 15 * 15 * 2 = 450, far beyond the gate of 1,
    // yet the first call still returns it.
    ASSERT_TRUE(far.nearest(0, 20.0f, 20.0f, 1.0, got));
    EXPECT_EQ(got.index, 3);
    EXPECT_GT(got.squared_distance, 1.0f);
    // The query moves by about 0.14 from a spot some 21 away from the nearest point, so nothing
    // can have come within distance 1.
    EXPECT_FALSE(far.nearest(0, 20.1f, 19.9f, 1.0, got));
    EXPECT_FALSE(far.nearest(0, 19.5f, 19.0f, 1.0, got));
    // Only the first call searched; the two refusals followed from its answer and the small moves.
    EXPECT_EQ(far.treeQueries(), 1);
}
