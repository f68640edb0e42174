#include <gtest/gtest.h>

#include "yqSpool/slam2d/voxel_filter.h"

using namespace slam2d;

namespace {
PointCloud Cloud(std::vector<std::pair<float, float>> const& pts) {
    PointCloud c;
    for (auto const& p : pts) c.push_back({Vector2f(p.first, p.second)});
    return c;
}
}  // namespace

TEST(Slam2dVoxelFilter, KeysRoundHalfAwayFromZero) {
    struct Case {
        char const* label;
        PointCloud cloud;
        size_t survivors;
    };
    std::vector<Case> const cases{
        {"0.049 and 0.051 fall in voxels 0 and 1", Cloud({{0.049f, 0}, {0.051f, 0}}), 2},
        {"-0.06 and -0.14 share voxel -1", Cloud({{-0.06f, 0}, {-0.14f, 0}}), 1},
        {"-0.06 and 0.04 are voxels -1 and 0", Cloud({{-0.06f, 0}, {0.04f, 0}}), 2},
        {"negative y borrows from x", Cloud({{0.0f, -0.1f}, {0.1f, 0.0f}}), 2},
        {"empty", PointCloud{}, 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(VoxelFilter(c.cloud, 0.1).size(), c.survivors);
    }
}

TEST(Slam2dVoxelFilter, FirstDrawKeepsTheFirstPointOnEveryRun) {
    // Generator's first value 16807 gives u = 1 for a voxel of two: the first point survives.
    PointCloud const cloud = Cloud({{0.01f, 0.01f}, {0.02f, 0.02f}});
    for (int run = 0; run < 3; ++run) {
        PointCloud const out = VoxelFilter(cloud, 0.1);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].position, Vector2f(0.01f, 0.01f));
    }
}

TEST(Slam2dVoxelFilter, KeepsInputOrderOfSurvivorsAndTimes) {
    TimedPointCloud cloud;
    for (int i = 0; i < 50; ++i) {
        cloud.push_back({Vector2f(0.013f * i, 0.5f), static_cast<double>(i)});
    }
    TimedPointCloud const out = VoxelFilter(cloud, 0.1);
    ASSERT_GE(out.size(), 6u);
    for (size_t i = 1; i < out.size(); ++i) {
        EXPECT_LT(out[i - 1].time, out[i].time);
        EXPECT_EQ(out[i].position.x, 0.013f * static_cast<float>(out[i].time));
    }
}

TEST(Slam2dAdaptiveVoxelFilter, Cases) {
    // A 0.8 m line of points 2 mm apart: an edge e keeps round(0.798 / e) + 1 voxels, one point each.
    PointCloud dense;
    for (int i = 0; i < 400; ++i) dense.push_back({Vector2f(0.002f * i, 0.f)});
    struct Case {
        char const* label;
        AdaptiveVoxelFilterParams params;
        size_t expected;
    };
    std::vector<Case> const cases{
        {"n <= min returns input", {0.5, 50.0, 400}, 400},
        // max_length 0.5 keeps voxels 0, 1 and 2.
        {"max_length keeps enough", {0.5, 50.0, 2}, 3},
        // Halving: 0.25 (4), 0.125 (7), 0.0625 (14), 0.03125 (27), 0.015625 (52), 0.0078125 (103); the
        // bisection between 0.0078125 and 0.015625 tries 0.01171875 (69), 0.009765625 (83),
        // 0.0087890625 (92) and 0.00830078125 (97), all too few, and stops at a 6.25 % gap.
        {"bisects to the smallest edge that keeps enough", {0.5, 50.0, 100}, 103},
        // Halving down to 0.00390625 (205 voxels), below 1 % of max_length: the sparse last result.
        {"even the smallest edge is too coarse", {0.5, 50.0, 399}, 205},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(AdaptiveVoxelFilter(dense, c.params).size(), c.expected);
    }
    // max_range has no effect.
    EXPECT_EQ(AdaptiveVoxelFilter(dense, {0.5, 1.0, 100}).size(),
              AdaptiveVoxelFilter(dense, {0.5, 99.0, 100}).size());
}
