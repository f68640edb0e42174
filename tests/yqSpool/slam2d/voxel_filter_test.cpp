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
    PointCloud dense;
    for (int i = 0; i < 400; ++i) dense.push_back({Vector2f(0.002f * i, 0.f)});  // 0.8 m line
    struct Case {
        char const* label;
        AdaptiveVoxelFilterParams params;
        size_t expected_min;
        size_t expected_max;
    };
    std::vector<Case> const cases{
        {"n <= min returns input", {0.5, 50.0, 400}, 400, 400},
        {"max_length keeps enough", {0.5, 50.0, 2}, 2, 3},
        {"bisects to about the needed count", {0.5, 50.0, 100}, 100, 399},
        {"even the smallest edge is too coarse", {0.5, 50.0, 399}, 1, 398},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        PointCloud const out = AdaptiveVoxelFilter(dense, c.params);
        EXPECT_GE(out.size(), c.expected_min);
        EXPECT_LE(out.size(), c.expected_max);
    }
    // max_range has no effect.
    EXPECT_EQ(AdaptiveVoxelFilter(dense, {0.5, 1.0, 100}).size(),
              AdaptiveVoxelFilter(dense, {0.5, 99.0, 100}).size());
}
