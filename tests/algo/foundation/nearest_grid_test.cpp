// The bucket index of a fixed point set against the k-d tree it stands in for: wherever it answers, the
// tree's index and the tree's squared distance to the last bit; it hands back to the tree only on
// ties, non-finite or far queries; and an ICP fit with the buckets is the fit without them.
#include "algo/foundation/nearest_grid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "algo/foundation/icp_point_to_point.h"
#include "algo/foundation/kdtree.h"

using algo::KDTree;
using algo::KDTreeResultVector;
using algo::NearestGrid;

namespace {

bool sameBitsNg(float a, float b) { return std::memcmp(&a, &b, sizeof(float)) == 0; }

struct GridTreeAnswer {
    int index;
    float squared_distance;
};

GridTreeAnswer treeNearest(KDTree const& tree, float x, float y) {
    std::vector<float> q{x, y};
    KDTreeResultVector r;
    tree.n_nearest(q, 1, r);
    return r.empty() ? GridTreeAnswer{-1, 0.0f} : GridTreeAnswer{r[0].index, r[0].squared_distance};
}

// Walls: points every `step` metres along a few segments, with `jitter` metres of noise.
std::vector<float> wallPoints(std::mt19937& rng, double step, double jitter) {
    std::normal_distribution<double> noise(0.0, jitter);
    std::vector<float> xy;
    double const walls[][4] = {{-5, -3, 7, -3}, {7, -3, 7, 6}, {7, 6, -5, 6}, {-5, 6, -5, -3}, {0, -3, 2.5, 3.1}};
    for (auto const& w : walls) {
        double const len = std::hypot(w[2] - w[0], w[3] - w[1]);
        for (double t = 0; t <= len; t += step) {
            double const f = t / len;
            xy.push_back(static_cast<float>(w[0] + f * (w[2] - w[0]) + noise(rng)));
            xy.push_back(static_cast<float>(w[1] + f * (w[3] - w[1]) + noise(rng)));
        }
    }
    return xy;
}

struct GridCloud {
    std::string label;
    std::vector<float> xy;
    double cell;
};

std::vector<GridCloud> gridClouds() {
    std::mt19937 rng(7);
    std::vector<GridCloud> out;
    out.push_back({"noisy walls, 10 cm buckets", wallPoints(rng, 0.05, 0.01), 0.1});
    out.push_back({"exact walls, 3 cm buckets", wallPoints(rng, 0.05, 0.0), 0.03});
    // A lattice: queries on the middle lines are equally near two or four points.
    std::vector<float> lattice;
    for (int i = 0; i < 40; ++i)
        for (int j = 0; j < 30; ++j) {
            lattice.push_back(static_cast<float>(i * 0.25));
            lattice.push_back(static_cast<float>(j * 0.25));
        }
    out.push_back({"lattice", lattice, 0.1});
    // Duplicates among random ones.
    std::uniform_real_distribution<double> u(-3.0, 3.0);
    std::vector<float> mixed;
    for (int i = 0; i < 400; ++i) {
        float const x = static_cast<float>(u(rng)), y = static_cast<float>(u(rng));
        mixed.insert(mixed.end(), {x, y});
        if (i % 10 == 0) mixed.insert(mixed.end(), {x, y});
    }
    out.push_back({"random with duplicates", mixed, 0.2});
    // A huge bucket asked for: the whole set in one bucket.
    out.push_back({"one bucket", wallPoints(rng, 0.2, 0.02), 100.0});
    // Whole millimetres, as map files store their points: the buckets start at the least point, so every
    // point a multiple of 10 cm from it along an axis lies exactly on a bucket edge; many share a coordinate.
    std::mt19937 mm_rng(3);
    std::vector<float> mm = wallPoints(mm_rng, 0.01, 0.01);
    for (float& v : mm) v = static_cast<float>(static_cast<double>(std::lround(v * 1000.0)) / 1000.0);
    long least[2] = {std::lround(mm[0] * 1000.0), std::lround(mm[1] * 1000.0)}, on_edge = 0;
    for (size_t i = 0; i < mm.size(); ++i) least[i % 2] = std::min(least[i % 2], std::lround(mm[i] * 1000.0));
    for (size_t i = 0; i < mm.size(); ++i) on_edge += (std::lround(mm[i] * 1000.0) - least[i % 2]) % 100 == 0;
    EXPECT_GT(on_edge, 20) << "the case is meant to put points on bucket edges";
    out.push_back({"walls in whole millimetres, 10 cm buckets", mm, 0.1});
    // Small clusters metres apart: most buckets lie rings away from any point, and most queries cross
    // empty rings before the first point.
    std::normal_distribution<double> spread(0.0, 0.04);
    std::vector<float> clusters;
    double const centres[][2] = {{-4.0, -2.0}, {-3.3, 4.8}, {1.0, 1.0}, {6.5, -2.5}, {5.0, 5.5}};
    for (auto const& c : centres)
        for (int i = 0; i < 25; ++i) {
            clusters.push_back(static_cast<float>(c[0] + spread(rng)));
            clusters.push_back(static_cast<float>(c[1] + spread(rng)));
        }
    out.push_back({"clusters metres apart", clusters, 0.1});
    return out;
}

boost::multi_array<float, 2> gridArray(std::vector<float> const& xy) {
    boost::multi_array<float, 2> a(boost::extents[xy.size() / 2][2]);
    for (size_t i = 0; i < xy.size() / 2; ++i) {
        a[i][0] = xy[2 * i];
        a[i][1] = xy[2 * i + 1];
    }
    return a;
}

// Fits the scan (x, y pairs) with both ICPs from the same start R, t (inlier distance 0.25): the
// residual, the pose and the inliers must be the same to the last bit.
void expectTheSameFit(algo::IcpPointToPoint& plain, algo::IcpPointToPoint& bucketed, std::vector<double> scan,
                      algo::Matrix const& R, algo::Matrix const& t) {
    int const m = static_cast<int>(scan.size() / 2);
    algo::Matrix R1(R), t1(t), R2(R), t2(t);
    double const r1 = plain.fit(scan.data(), m, R1, t1, 0.25);
    double const r2 = bucketed.fit(scan.data(), m, R2, t2, 0.25);
    EXPECT_EQ(r1, r2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(t1.values[i][0], t2.values[i][0]);
        for (int j = 0; j < 2; ++j) EXPECT_EQ(R1.values[i][j], R2.values[i][j]);
    }
    EXPECT_EQ(plain.active, bucketed.active);
}

}  // namespace

TEST(NearestGrid, AnswersAsTheTreeDoesOrHandsBack) {
    for (auto const& c : gridClouds()) {
        SCOPED_TRACE(c.label);
        auto array = gridArray(c.xy);
        KDTree const tree(array, true, -1);
        NearestGrid grid;
        grid.build(c.xy.data(), static_cast<int>(c.xy.size() / 2), c.cell);
        ASSERT_FALSE(grid.empty());
        std::mt19937 rng(11);
        std::uniform_real_distribution<double> near(-6.0, 8.0), far(-60.0, 60.0);
        std::vector<std::pair<float, float>> queries;
        for (int i = 0; i < 20000; ++i)
            queries.emplace_back(static_cast<float>(near(rng)), static_cast<float>(near(rng)));
        for (int i = 0; i < 300; ++i) queries.emplace_back(static_cast<float>(far(rng)), static_cast<float>(far(rng)));
        for (int i = 0; i < 2000; ++i)  // the lattice's middle lines and its points themselves
            queries.emplace_back(static_cast<float>((i % 40) * 0.25 + (i % 3) * 0.125),
                                 static_cast<float>((i / 40) * 0.25 + ((i / 3) % 2) * 0.125));
        queries.emplace_back(std::numeric_limits<float>::quiet_NaN(), 0.0f);
        queries.emplace_back(0.0f, std::numeric_limits<float>::infinity());
        int answered = 0, near_queries = 0;
        for (auto const& [x, y] : queries) {
            float s = -1.0f;
            int const g = grid.nearest(x, y, s);
            if (!std::isfinite(x) || !std::isfinite(y)) {
                EXPECT_EQ(g, NearestGrid::kAskTree);
                continue;
            }
            GridTreeAnswer const t = treeNearest(tree, x, y);
            if (t.squared_distance < 0.04f) ++near_queries;
            if (g == NearestGrid::kAskTree) continue;
            ++answered;
            ASSERT_EQ(g, t.index) << x << " " << y;
            ASSERT_TRUE(sameBitsNg(s, t.squared_distance)) << x << " " << y;
            // The bounded query: the same point under a bound above its distance, none under one at it.
            for (double bound : {0.01, 0.05, 0.2, static_cast<double>(t.squared_distance)}) {
                float sb = -1.0f;
                int const b = grid.nearestBelow(x, y, bound, sb);
                if (static_cast<double>(t.squared_distance) < bound) {
                    if (b == NearestGrid::kAskTree) continue;
                    EXPECT_EQ(b, t.index);
                    EXPECT_TRUE(sameBitsNg(sb, t.squared_distance));
                } else {
                    EXPECT_EQ(b, NearestGrid::kNoneBelow) << x << " " << y << " bound " << bound;
                }
            }
        }
        // It is of use: nearly every query near the points is answered here.
        EXPECT_GT(answered, near_queries * 3 / 4);
    }
}

TEST(NearestGrid, AnswersFromAMemoAlongAWalkAreTheTrees) {
    for (auto const& c : gridClouds()) {
        SCOPED_TRACE(c.label);
        auto array = gridArray(c.xy);
        KDTree const tree(array, true, -1);
        NearestGrid grid;
        grid.build(c.xy.data(), static_cast<int>(c.xy.size() / 2), c.cell);
        std::mt19937 rng(5);
        std::uniform_real_distribution<double> start(-3.0, 3.0), unit(0.0, 0.999999);
        std::normal_distribution<double> step(0.0, 1.0);
        for (double bound : {std::numeric_limits<double>::infinity(), 0.2, 0.05}) {
            int answered = 0;
            for (int walk = 0; walk < 400; ++walk) {
                // A query near the points that creeps as a converging fit's points do, with now and
                // then a jump.
                size_t const from = static_cast<size_t>(unit(rng) * static_cast<double>(c.xy.size() / 2));
                double x = c.xy[2 * from] + 0.05 * step(rng), y = c.xy[2 * from + 1] + 0.05 * step(rng);
                if (!std::isfinite(x)) x = start(rng);
                NearestGrid::Memo memo;
                for (int k = 0; k < 30; ++k) {
                    double const size = unit(rng) < 0.1 ? 0.3 : 0.02 * std::pow(0.6, k);
                    x += size * step(rng);
                    y += size * step(rng);
                    float const qx = static_cast<float>(x), qy = static_cast<float>(y);
                    float s = -1.0f;
                    int const g = grid.nearestBelow(qx, qy, bound, s, &memo);
                    GridTreeAnswer const t = treeNearest(tree, qx, qy);
                    if (g == NearestGrid::kAskTree) continue;
                    ++answered;
                    if (g == NearestGrid::kNoneBelow) {
                        ASSERT_FALSE(static_cast<double>(t.squared_distance) < bound) << qx << " " << qy;
                    } else {
                        ASSERT_EQ(g, t.index) << qx << " " << qy;
                        ASSERT_TRUE(sameBitsNg(s, t.squared_distance)) << qx << " " << qy;
                    }
                }
            }
            EXPECT_GT(answered, 400 * 30 / 2) << "bound " << bound;
        }
    }
}

// The inlier search asks memos through memoBelowPositive and pastMemoPositive (bound > 0 and a memo
// checked once by the caller): along the same walks they give nearestBelow's answers and leave the
// memo as it does, including for queries that are not finite and for a memo a search has emptied.
TEST(NearestGrid, TheUncheckedMemoStepsAnswerAsNearestBelow) {
    float const nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (auto const& c : gridClouds()) {
        SCOPED_TRACE(c.label);
        NearestGrid grid;
        grid.build(c.xy.data(), static_cast<int>(c.xy.size() / 2), c.cell);
        std::mt19937 rng(9);
        std::uniform_real_distribution<double> unit(0.0, 0.999999);
        std::normal_distribution<double> step(0.0, 1.0);
        for (double bound : {0.2, 0.05, 1e-4}) {
            int from_memo = 0;
            for (int walk = 0; walk < 300; ++walk) {
                size_t const from = static_cast<size_t>(unit(rng) * static_cast<double>(c.xy.size() / 2));
                double x = c.xy[2 * from] + 0.05 * step(rng), y = c.xy[2 * from + 1] + 0.05 * step(rng);
                NearestGrid::Memo checked, unchecked;
                for (int k = 0; k < 25; ++k) {
                    double const size = unit(rng) < 0.1 ? 0.3 : 0.02 * std::pow(0.6, k);
                    x += size * step(rng);
                    y += size * step(rng);
                    float qx = static_cast<float>(x), qy = static_cast<float>(y);
                    if (k == 12) qx = walk % 2 ? nan : inf;  // one query that is not finite per walk
                    float s1 = -1.0f, s2 = -1.0f;
                    int const g1 = grid.nearestBelow(qx, qy, bound, s1, &checked);
                    int g2 = grid.memoBelowPositive(qx, qy, bound, s2, unchecked);
                    if (g2 != NearestGrid::kAskTree)
                        ++from_memo;
                    else
                        g2 = grid.pastMemoPositive(qx, qy, bound, s2, unchecked);
                    ASSERT_EQ(g1, g2) << qx << " " << qy;
                    if (g1 >= 0) {
                        ASSERT_TRUE(sameBitsNg(s1, s2));
                    }
                    ASSERT_EQ(checked.valid, unchecked.valid);
                    if (checked.valid) {
                        ASSERT_EQ(checked.index, unchecked.index);
                    }
                }
            }
            EXPECT_GT(from_memo, 300 * 25 / 4) << "bound " << bound;
        }
    }
    // A memo emptied by a search that could not answer (two points equally near) answers nothing on its
    // own, as a memo no answer has filled.
    std::vector<float> const pair{0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 3.0f};
    NearestGrid grid;
    grid.build(pair.data(), 3, 0.5);
    NearestGrid::Memo memo;
    float s = -1.0f;
    EXPECT_EQ(grid.memoBelowPositive(0.1f, 0.0f, 1.0, s, memo), NearestGrid::kAskTree);
    EXPECT_EQ(grid.nearestBelow(0.1f, 0.0f, 1.0, s, &memo), 0);
    EXPECT_EQ(grid.memoBelowPositive(0.1f, 0.001f, 1.0, s, memo), 0);
    EXPECT_EQ(grid.nearestBelow(0.5f, 0.2f, 1.0, s, &memo), NearestGrid::kAskTree);  // the tie
    EXPECT_EQ(grid.memoBelowPositive(0.5f, 0.2f, 1.0, s, memo), NearestGrid::kAskTree);
    EXPECT_EQ(grid.memoBelowPositive(0.1f, 0.0f, 1.0, s, memo), NearestGrid::kAskTree);
}

TEST(NearestGrid, AQueryCreepingAlongARowOfPointsGetsEachNeighbourAsTheTreeDoes) {
    // A wall of points 5 cm apart, as a map's, and a query a few centimetres off it that creeps along
    // it in steps of a few millimetres with one memo: the nearest point changes every 5 cm, and each
    // answer is the tree's, also just after the change, where the memo's runner-up takes over.
    std::vector<float> xy;
    for (int k = 0; k <= 40; ++k) {
        xy.push_back(0.05f * static_cast<float>(k));
        xy.push_back(0.0f);
    }
    auto array = gridArray(xy);
    KDTree const tree(array, true, -1);
    NearestGrid grid;
    grid.build(xy.data(), static_cast<int>(xy.size() / 2), 0.1);
    for (double bound : {std::numeric_limits<double>::infinity(), 0.01}) {
        SCOPED_TRACE(bound);
        NearestGrid::Memo memo;
        int answered = 0, changes = 0, last = -1;
        int const steps = 200;
        for (int k = 0; k < steps; ++k) {
            float const qx = 0.5f + 0.0037f * static_cast<float>(k), qy = 0.03f - 0.0001f * static_cast<float>(k);
            float s = -1.0f;
            int const g = grid.nearestBelow(qx, qy, bound, s, &memo);
            GridTreeAnswer const t = treeNearest(tree, qx, qy);
            if (t.index != last) ++changes;
            last = t.index;
            if (g == NearestGrid::kAskTree) continue;
            ++answered;
            ASSERT_NE(g, NearestGrid::kNoneBelow) << qx << " " << qy;
            ASSERT_EQ(g, t.index) << qx << " " << qy;
            ASSERT_TRUE(sameBitsNg(s, t.squared_distance)) << qx << " " << qy;
        }
        EXPECT_GT(changes, 10);
        EXPECT_GT(answered, steps * 9 / 10);
    }
}

// Queries far from a sparse set, where most rings around the query's bucket hold no point: every answer,
// and every later answer from the memo it leaves, is the exhaustive search's (the squared distances summed
// as the tree sums them; a tie only hands back). The bounds lie around each query's least distance.
TEST(NearestGrid, QueriesAcrossEmptyRingsAnswerAsTheExhaustiveSearch) {
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> box(-1.0, 9.0);
    std::normal_distribution<double> step(0.0, 0.05);
    struct Sparse {
        std::string label;
        std::vector<float> xy;
        double cell;
    };
    std::vector<Sparse> sets;
    // Lone points metres apart, two of them on the corners of the set's box (the buckets' outer edges).
    sets.push_back({"lone points", {0.0f, 0.0f, 8.0f, 8.0f, 3.1f, 5.2f, 6.05f, 1.37f, 2.0f, 2.0f}, 0.1});
    // A short wall with a gap of 2 m, in buckets of 25 cm.
    std::vector<float> wall;
    for (int k = 0; k <= 160; ++k)
        if (k < 60 || k > 100) wall.insert(wall.end(), {0.05f * static_cast<float>(k), 4.0f});
    sets.push_back({"wall with a gap", wall, 0.25});
    // One point only.
    sets.push_back({"one point", {4.0f, 4.0f}, 0.1});
    for (auto const& c : sets) {
        SCOPED_TRACE(c.label);
        NearestGrid grid;
        int const n = static_cast<int>(c.xy.size() / 2);
        grid.build(c.xy.data(), n, c.cell);
        ASSERT_FALSE(grid.empty());
        auto exhaustive = [&](float qx, float qy, int& ties) {
            float best = std::numeric_limits<float>::infinity();
            int at = -1;
            ties = 0;
            for (int i = 0; i < n; ++i) {
                float const d0 = c.xy[2 * i] - qx;
                float d = d0 * d0;
                float const d1 = c.xy[2 * i + 1] - qy;
                d += d1 * d1;
                if (d < best) {
                    best = d;
                    at = i;
                    ties = 1;
                } else if (d == best) {
                    ++ties;
                }
            }
            return std::make_pair(at, best);
        };
        int answered = 0, none_below = 0, from_memo = 0;
        auto check = [&](float qx, float qy, double bound, int g, float s) {
            int ties = 0;
            auto const [at, best] = exhaustive(qx, qy, ties);
            if (g == NearestGrid::kAskTree) return;
            ++answered;
            if (g == NearestGrid::kNoneBelow) {
                ++none_below;
                ASSERT_FALSE(static_cast<double>(best) < bound) << qx << " " << qy << " bound " << bound;
                return;
            }
            ASSERT_EQ(ties, 1) << qx << " " << qy;
            ASSERT_EQ(g, at) << qx << " " << qy << " bound " << bound;
            ASSERT_TRUE(sameBitsNg(s, best)) << qx << " " << qy;
            ASSERT_LT(static_cast<double>(best), bound);
        };
        for (int q = 0; q < 4000; ++q) {
            // Every fourth query on a bucket edge of the set's box (its least point is the origin).
            double x = box(rng), y = box(rng);
            if (q % 4 == 0) x = c.cell * std::round(x / c.cell) + (q % 8 == 0 ? c.xy[0] : 0.0);
            float const qx = static_cast<float>(x), qy = static_cast<float>(y);
            int ties = 0;
            double const least = static_cast<double>(exhaustive(qx, qy, ties).second);
            for (double bound : {std::numeric_limits<double>::infinity(), 0.05, 1.0, least * (1.0 - 1e-4), least,
                                 least * (1.0 + 1e-4), least * 1.5 + 0.01}) {
                NearestGrid::Memo memo;
                float s = -1.0f;
                int const g = grid.nearestBelow(qx, qy, bound, s, &memo);
                check(qx, qy, bound, g, s);
                // A few small moves answered from the memo the query left (or searched again).
                double mx = qx, my = qy;
                for (int k = 0; k < 3; ++k) {
                    mx += step(rng);
                    my += step(rng);
                    float const fx = static_cast<float>(mx), fy = static_cast<float>(my);
                    float sm = -1.0f;
                    int gm = grid.memoBelow(fx, fy, bound, sm, &memo);
                    if (gm != NearestGrid::kAskTree)
                        ++from_memo;
                    else
                        gm = grid.nearestBelowPastMemo(fx, fy, bound, sm, &memo);
                    check(fx, fy, bound, gm, sm);
                    if (HasFatalFailure()) return;
                }
                if (HasFatalFailure()) return;
            }
        }
        // The buckets answer many of the queries (those more than their rings from every point go to the
        // tree), and many have no point under the bound.
        EXPECT_GT(answered, 4000 * 7 * 4 / 4);
        EXPECT_GT(none_below, 4000);
        EXPECT_GT(from_memo, 1000);
    }
}

TEST(NearestGrid, TiesAndDuplicatesGoToTheTree) {
    std::vector<float> const xy{0.0f, 0.0f, 1.0f, 0.0f, 3.0f, 3.0f, 3.0f, 3.0f};
    NearestGrid grid;
    grid.build(xy.data(), 4, 0.5);
    float s = -1.0f;
    EXPECT_EQ(grid.nearest(0.5f, 0.7f, s), NearestGrid::kAskTree);  // equally near points 0 and 1
    EXPECT_EQ(grid.nearest(3.1f, 2.9f, s), NearestGrid::kAskTree);  // two points at one place
    EXPECT_EQ(grid.nearest(0.2f, 0.1f, s), 0);
    EXPECT_FLOAT_EQ(s, 0.05f);
    EXPECT_EQ(grid.nearest(1.2f, -0.1f, s), 1);
    // Nothing under the bound: a plain answer, ties or not.
    EXPECT_EQ(grid.nearestBelow(0.5f, 0.7f, 0.1, s), NearestGrid::kNoneBelow);
    // An empty or refused set hands everything to the tree.
    NearestGrid none;
    none.build(xy.data(), 0, 0.5);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(none.nearest(0.0f, 0.0f, s), NearestGrid::kAskTree);
    std::vector<float> const huge{0.0f, 0.0f, 5e6f, 0.0f};
    none.build(huge.data(), 2, 0.5);
    EXPECT_TRUE(none.empty());
    // A set with a point that is not finite: the tree's splits over it are not those of the finite
    // points alone, nor then its answers.
    std::vector<float> const with_nan{0.0f, 0.0f, std::numeric_limits<float>::quiet_NaN(), 1.0f, 2.0f, 2.0f};
    none.build(with_nan.data(), 3, 0.5);
    EXPECT_TRUE(none.empty());
}

TEST(NearestGrid, IcpFitWithBucketsIsTheFitWithout) {
    std::mt19937 rng(3);
    std::vector<float> const model = wallPoints(rng, 0.05, 0.005);
    std::vector<double> model_d(model.begin(), model.end());
    int const n = static_cast<int>(model.size() / 2);
    algo::IcpPointToPoint plain(model_d.data(), n, 2), bucketed(model_d.data(), n, 2);
    bucketed.indexOnGrid(0.1);
    std::uniform_real_distribution<double> shift(-0.2, 0.2), turn(-0.1, 0.1);
    for (int run = 0; run < 30; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        // The model's points moved by a small motion, every third one, some far off the walls.
        double const a = turn(rng), tx = shift(rng), ty = shift(rng);
        std::vector<double> scan;
        for (int i = 0; i < n; i += 3) {
            double const x = model_d[2 * i], y = model_d[2 * i + 1];
            scan.push_back(std::cos(a) * x - std::sin(a) * y + tx);
            scan.push_back(std::sin(a) * x + std::cos(a) * y + ty);
            if (i % 30 == 0) scan.back() += 1.5;
        }
        expectTheSameFit(plain, bucketed, scan, algo::Matrix::eye(2), algo::Matrix(2, 1));
    }
}

// One scan fitted again from other starts (the nearest points remembered from the earlier fit are kept),
// then another scan of as many points: every fit is the tree's fit to the last bit.
TEST(NearestGrid, IcpFitsOfOneScanFromSeveralStartsAreTheFitsWithout) {
    std::mt19937 rng(5);
    std::vector<float> const model = wallPoints(rng, 0.05, 0.005);
    std::vector<double> model_d(model.begin(), model.end());
    int const n = static_cast<int>(model.size() / 2);
    algo::IcpPointToPoint plain(model_d.data(), n, 2), bucketed(model_d.data(), n, 2);
    bucketed.indexOnGrid(0.1);
    std::uniform_real_distribution<double> shift(-0.2, 0.2), turn(-0.1, 0.1), nudge(-0.03, 0.03);
    for (int run = 0; run < 10; ++run) {
        double const a = turn(rng), tx = shift(rng), ty = shift(rng);
        std::vector<double> scan;
        for (int i = run % 3; i < n; i += 3) {
            double const x = model_d[2 * i], y = model_d[2 * i + 1];
            scan.push_back(std::cos(a) * x - std::sin(a) * y + tx);
            scan.push_back(std::sin(a) * x + std::cos(a) * y + ty);
        }
        for (int start = 0; start < 3; ++start) {
            SCOPED_TRACE("run " + std::to_string(run) + ", start " + std::to_string(start));
            // The first start at the identity, the others a few centimetres and a little turn off it.
            double const sa = start == 0 ? 0.0 : nudge(rng), sx = start == 0 ? 0.0 : nudge(rng),
                         sy = start == 0 ? 0.0 : nudge(rng);
            double const r0[4] = {std::cos(sa), -std::sin(sa), std::sin(sa), std::cos(sa)};
            double const t0[2] = {sx, sy};
            expectTheSameFit(plain, bucketed, scan, algo::Matrix(2, 2, r0), algo::Matrix(2, 1, t0));
        }
    }
}

TEST(NearestGrid, APointAnswerHoldsForMovesUnderItsReach) {
    // A memo's point stays the nearest while (near + move) * (1 + 1e-5) < far - move: every move under
    // the reach keeps that with room to spare, and the reach gives up little of the exact limit.
    struct Case {
        double near, far;
    } const cases[] = {{0.0, 0.05}, {0.012, 0.031}, {0.2, 0.2000001}, {0.3, 0.9}, {1e-9, 1e-3}, {1234.5, 1300.0}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.near);
        double const limit = (c.far - c.near * (1.0 + 1e-5)) / (2.0 + 1e-5);
        double const reach2 = NearestGrid::pointReach2(c.near, c.far);
        if (limit <= 1e-8) {
            EXPECT_LT(reach2, 0.0);
            continue;
        }
        ASSERT_GT(reach2, 0.0);
        double const reach = std::sqrt(reach2);
        EXPECT_LT((c.near + reach) * (1.0 + 1e-5), c.far - reach);
        EXPECT_GT(reach, limit * (1.0 - 1e-6) - 1e-8);
        EXPECT_LT(reach, limit);
    }
    // No move keeps a point that is not nearer by the ratio.
    EXPECT_LT(NearestGrid::pointReach2(0.1, 0.1), 0.0);
    EXPECT_LT(NearestGrid::pointReach2(0.1, 0.1000005), 0.0);
}
