// Suite PlaneExtraction: the plane toolbox of the 3-D sensor extrinsics on small made-up clouds.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "yqCalibration/sensor_3d_extri_calibration/plane_extraction.h"

namespace calibtest {
namespace {

namespace s3 = calibration::sensor3d;
using Eigen::Vector3d;

// A grid of points on the rectangle spanned from origin along u (nu steps) and v (nv steps).
s3::Points3 PlanePatch(Vector3d const& origin, Vector3d const& u, Vector3d const& v, int nu, int nv) {
    // Both loops include their upper end, so the patch holds (nu + 1) * (nv + 1) points with both
    // borders in it: 200 by 100 steps give 201 * 101 = 20301 points. The step counts are divisors
    // and must be above zero.
    s3::Points3 out;
    for (int i = 0; i <= nu; ++i) {
        for (int j = 0; j <= nv; ++j) out.push_back(origin + u * (double(i) / nu) + v * (double(j) / nv));
    }
    return out;
}

// The four numbers are a, b, c, d of a*x + b*y + c*z + d = 0 with a unit normal, so the normal
// passed in must not be zero. Its direction is kept: (-1, 0, 0) through (4, 0, 0) gives {-1, 0, 0,
// 4}.
s3::Plane PlaneThrough(Vector3d const& normal, Vector3d const& point) {
    Vector3d const n = normal.normalized();
    return s3::Plane{n.x(), n.y(), n.z(), -n.dot(point)};
}

TEST(PlaneExtraction, VoxelCellsRoundHalfAwayFromZero) {
    struct Case {
        char const* label;
        Vector3d a, b;
        bool same;
    };
    // A cell index is the coordinate divided by the resolution, then rounded. With 1 cm cells
    // -0.004 is -0.4 and rounds to 0, -0.005 is -0.5 and rounds to -1, and 0.0049 is 0.49 and
    // rounds to 0.
    Case const cases[] = {
        {"-0.004 shares the origin's cell", {-0.004, 0, 0}, {0, 0, 0}, true},
        {"-0.005 falls into the cell below", {-0.005, 0, 0}, {0, 0, 0}, false},
        {"+0.0049 stays", {0.0049, 0, 0}, {0, 0, 0}, true},
        {"y -0.005 borrows from x", {0, -0.005, 0}, {0, 0, 0}, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(s3::GetVoxelCellIndex(c.a, 0.01f) == s3::GetVoxelCellIndex(c.b, 0.01f), c.same);
    }
    // A z index of -1 beside zeros for x and y yields a key with all 64 bits set, which is -1
    // wrapped to unsigned. A negative index therefore runs on into the bits of the other axes
    // instead of staying in a field of its own.
    EXPECT_EQ(s3::GetVoxelCellIndex({0, 0, -0.01}, 0.01f), std::numeric_limits<std::uint64_t>::max());
}

TEST(PlaneExtraction, VoxelFilterKeepsOnePointPerCellTheSameOnEveryCall) {
    EXPECT_TRUE(s3::VoxelFilterRandomized({}, 0.01f).empty());
    s3::Points3 one_cell;
    // x runs from 0 to 0.0049, just short of the 0.005 where the next cell begins, so all 50
    // points share cell 0.
    for (int i = 0; i < 50; ++i) one_cell.emplace_back(0.0001 * i, 0.0, 0.0);
    s3::Points3 const kept = s3::VoxelFilterRandomized(one_cell, 0.01f);
    ASSERT_EQ(kept.size(), 1u);
    // The survivor must equal an input point exactly; an average of the cell would fail here.
    EXPECT_NE(std::find(one_cell.begin(), one_cell.end(), kept[0]), one_cell.end());
    // The choice must not depend on random state carried over from earlier calls, or repeated runs
    // on one cloud would differ.
    for (int call = 0; call < 3; ++call) EXPECT_EQ(s3::VoxelFilterRandomized(one_cell, 0.01f), kept);
    // Over many cells the pick is not always the first point of the cell.
    s3::Points3 many;
    // Groups lie 0.1 m apart, ten cells, and the four points of a group span only 3 mm from the
    // cell centre, so 800 points fall into exactly 200 cells.
    for (int c = 0; c < 200; ++c) {
        for (int i = 0; i < 4; ++i) many.emplace_back(0.1 * c + 0.001 * i, 0.0, 0.0);
    }
    s3::Points3 const thinned = s3::VoxelFilterRandomized(many, 0.01f);
    ASSERT_EQ(thinned.size(), 200u);
    int firsts = 0;
    // A group's first point sits on a multiple of 0.1, the others at least 1 mm past it. The added
    // 1e-9 lifts a product rounded slightly below the multiple, whose remainder would otherwise
    // come out near 0.1 instead of near 0.
    for (auto const& p : thinned) firsts += std::fabs(std::fmod(p.x() + 1e-9, 0.1)) < 1e-6 ? 1 : 0;
    // A fair pick gives about 200 / 4 = 50 firsts. The wide limits leave room for chance, yet a
    // filter that always took the first point would score 200.
    EXPECT_GT(firsts, 20);
    EXPECT_LT(firsts, 100) << "each of four points should be kept about a quarter of the time";
    EXPECT_TRUE(s3::VoxelFilterRandomized(one_cell, 0.0f).empty()) << "resolution 0 is refused";
}

TEST(PlaneExtraction, InShapeIsStrictOnEveryEdge) {
    // All four extents are positive distances from the origin, so the inside is -0.3 < x < 0.5 and
    // -0.2 < y < 0.25. A point exactly on a limit counts as outside.
    algo::RobotShapeRect shape;
    shape.front = 0.5;
    shape.back = 0.3;
    shape.left = 0.25;
    shape.right = 0.2;
    struct Case {
        char const* label;
        double x, y;
        bool inside;
    };
    Case const cases[] = {
        {"centre", 0, 0, true},        {"front edge", 0.5, 0, false},  {"back edge", -0.3, 0, false},
        {"left edge", 0, 0.25, false}, {"right edge", 0, -0.2, false}, {"just inside", 0.4999, -0.1999, true},
        {"outside", 1.0, 0.0, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(s3::InShape(shape, algo::point<double>(c.x, c.y)), c.inside);
    }
}

TEST(PlaneExtraction, ClusterNeedsTenChainedPointsAndKeepsTheLargest) {
    struct Case {
        char const* label;
        s3::Points3 points;
        std::size_t size;
    };
    // The step decides whether neighbours chain: 0.15 m still links them and 0.3 m does not, so
    // the linking distance lies between the two.
    auto line = [](int n, double step, double y) {
        s3::Points3 out;
        for (int i = 0; i < n; ++i) out.emplace_back(i * step, y, 0.0);
        return out;
    };
    // Both lines are long enough to count as clusters and are 5 m apart. A result of 12 means one
    // was chosen; merging them would give 22.
    s3::Points3 two = line(12, 0.1, 0.0);
    s3::Points3 const small = line(10, 0.1, 5.0);
    two.insert(two.end(), small.begin(), small.end());
    Case const cases[] = {
        {"empty", {}, 0},
        {"nine chained points", line(9, 0.1, 0.0), 0},
        {"ten points 0.3 m apart", line(10, 0.3, 0.0), 0},
        {"ten chained points", line(10, 0.15, 0.0), 10},
        {"the larger of two clusters", two, 12},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(s3::ClusterFilter(c.points).size(), c.size);
    }
}

// The clustering asks its stop check as it goes: told to stop at the third ask, it gives up there with an
// empty result; never told, it keeps the whole patch.
TEST(PlaneExtraction, ClusterStopsWhenItsCheckSaysSo) {
    s3::Points3 patch;
    for (int i = 0; i < 100; ++i) {
        for (int j = 0; j < 100; ++j) patch.emplace_back(0.02 * i, 0.02 * j, 0.0);
    }
    int asks = 0;
    // The counter is captured by reference, so it stays correct even if the callable is copied on
    // its way in.
    EXPECT_TRUE(s3::ClusterFilter(patch, [&asks] { return ++asks >= 3; }).empty());
    // Exactly three asks: once told to stop, the clustering must not ask again.
    EXPECT_EQ(asks, 3);
    asks = 0;
    EXPECT_EQ(s3::ClusterFilter(patch, [&asks] { return ++asks < 0; }).size(), patch.size());
    // Integer division makes this 39, so for 10000 points the check must be asked at least about
    // once every 256 points. Asking less often would delay a cancel.
    EXPECT_GE(asks, 10000 / 256);
}

TEST(PlaneExtraction, PlaneFitOfZEqualsOne) {
    // The fit scales all four coefficients together to length 1, not the normal alone. For z = 1
    // that is (0, 0, c, -c) with c = 1 / sqrt(2), in either sign, hence the absolute value and the
    // comparison of p[3] with -p[2].
    s3::Plane const p = s3::GetPlane({{0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}, {0.5, 0.2, 1}});
    double const c = 1.0 / std::sqrt(2.0);
    EXPECT_NEAR(p[0], 0.0, 1e-5);
    EXPECT_NEAR(p[1], 0.0, 1e-5);
    EXPECT_NEAR(std::fabs(p[2]), c, 1e-5);
    EXPECT_NEAR(p[3], -p[2], 1e-5);
    // The distance must be divided by the length of the normal: 2.5 - 1 = 1.5. Without the
    // division it would be 1.5 * 0.707 = 1.06.
    EXPECT_NEAR(s3::DisPointToPlane({3, 4, 2.5}, p), 1.5, 1e-5);
}

TEST(PlaneExtraction, FloorAndWallPicks) {
    Vector3d const up(0, 0, 1);
    // These one-point clouds are only tags: they show which plane was picked and need not lie on
    // it.
    s3::Points3 const a{{1, 0, 0}}, b{{2, 0, 0}}, c{{3, 0, 0}};
    s3::Plane const floor = PlaneThrough(up, {0, 0, 0});
    s3::Plane const floor_down = PlaneThrough(-up, {0, 0, 0});
    s3::Plane const slope45 = PlaneThrough({1, 0, 1}, {0, 0, 0});
    s3::Plane const wall_x = PlaneThrough({1, 0, 0}, {2, 0, 0});
    s3::Plane const wall_x_far = PlaneThrough({-1, 0, 0}, {4, 0, 0});
    s3::Plane const wall_y = PlaneThrough({0, 1, 0}, {0, 2, 0});
    struct Case {
        char const* label;
        s3::PlaneList planes;
        s3::Points3 floor, first, second;
    };
    Case const cases[] = {
        {"a 45-degree plane is a wall, not the floor", {{slope45, a}, {floor, b}}, b, {}, {}},
        {"a downward floor normal is still the floor", {{floor_down, c}}, c, {}, {}},
        {"one wall gives no pair", {{wall_x, a}, {floor, b}}, b, {}, {}},
        {"two parallel walls give no pair", {{wall_x, a}, {wall_x_far, b}}, {}, {}, {}},
        {"walls at 90 degrees, the earlier first", {{wall_x, a}, {wall_x_far, c}, {wall_y, b}}, {}, a, b},
        {"a 45-degree slope and a wall at 90 degrees to it", {{slope45, c}, {wall_y, a}}, {}, c, a},
    };
    for (auto const& k : cases) {
        SCOPED_TRACE(k.label);
        // The outputs start with a filler point, so an expected empty result proves that both
        // pickers clear what they were given even when they find nothing.
        s3::Points3 got_floor{{9, 9, 9}}, first{{9, 9, 9}}, second{{9, 9, 9}};
        s3::GetHorizontalPlane(k.planes, got_floor);
        s3::GetVerticalPlane(k.planes, first, second);
        EXPECT_EQ(got_floor, k.floor);
        EXPECT_EQ(first, k.first);
        EXPECT_EQ(second, k.second);
    }
}

TEST(PlaneExtraction, CentralWindowOfAWall) {
    // A wall 2 m wide (y) and 1 m high (z) at x = 3, on a 1 cm grid.
    s3::Points3 const wall = PlanePatch({3, -1, 0}, {0, 2, 0}, {0, 0, 1}, 200, 100);
    s3::Points3 valid{{7, 7, 7}};
    s3::GetValidVerticalPoints(wall, valid);
    ASSERT_GT(valid.size(), 1u);
    EXPECT_EQ(valid.front(), Vector3d(7, 7, 7)) << "the output is appended to";
    double min_y = 1e9, max_y = -1e9, min_z = 1e9, max_z = -1e9;
    // Index 0 is the filler, whose y and z of 7 would spoil the extremes.
    for (std::size_t i = 1; i < valid.size(); ++i) {
        min_y = std::min(min_y, valid[i].y());
        max_y = std::max(max_y, valid[i].y());
        min_z = std::min(min_z, valid[i].z());
        max_z = std::max(max_z, valid[i].z());
    }
    // For this wall the window leaves out 0.1 m at each side and a quarter of the height at top
    // and bottom, so y stays within -0.9 to 0.9 and z within 0.25 to 0.75. The 1e-6 allows for
    // rounding of grid points on the limit.
    EXPECT_GT(min_y, -1.0 + 0.1 - 1e-6);
    EXPECT_LT(max_y, 1.0 - 0.1 + 1e-6);
    EXPECT_GT(min_z, 0.25 - 1e-6);
    EXPECT_LT(max_z, 0.75 + 1e-6);
    EXPECT_LT(min_y, -1.0 + 0.1 + 0.02) << "the window is not cut further than its margins";
    EXPECT_GT(max_z, 0.75 - 0.02);
}

TEST(PlaneExtraction, SegmentationFindsFloorAndTwoWallsWithAFixedSeed) {
    s3::Points3 cloud = PlanePatch({0, -1.5, 0}, {2.5, 0, 0}, {0, 3, 0}, 125, 150);         // floor
    s3::Points3 const front = PlanePatch({2.5, -1.5, 0}, {0, 3, 0}, {0, 0, 1.2}, 150, 60);  // wall x = 2.5
    s3::Points3 const side = PlanePatch({0, 1.5, 0}, {2.5, 0, 0}, {0, 0, 1.2}, 125, 60);    // wall y = 1.5
    cloud.insert(cloud.end(), front.begin(), front.end());
    cloud.insert(cloud.end(), side.begin(), side.end());
    std::mt19937 noise(5);
    std::normal_distribution<double> sigma(0.0, 0.002);
    // The noise of 2 mm per axis comes from a generator with its own fixed seed, so the input
    // cloud is the same on each run.
    for (auto& p : cloud) p += Vector3d(sigma(noise), sigma(noise), sigma(noise));
    cloud.emplace_back(std::nan(""), 0.0, 0.0);  // a broken point is dropped, not fitted

    s3::PlaneList planes;
    s3::SegmentMultiPlanes(cloud, planes, [] { return 42u; });
    ASSERT_FALSE(planes.empty());
    // Patches come largest first. The wall picker relies on list order, so its first wall is the
    // larger one.
    for (std::size_t i = 1; i < planes.size(); ++i) EXPECT_GE(planes[i - 1].second.size(), planes[i].second.size());
    s3::PlaneList again;
    s3::SegmentMultiPlanes(cloud, again, [] { return 42u; });
    ASSERT_EQ(again.size(), planes.size()) << "a fixed seed gives the same patches";
    // Coefficients are compared exactly, without a tolerance, because equal seeds must repeat the
    // same arithmetic.
    EXPECT_EQ(again.front().first, planes.front().first);

    s3::Points3 floor;
    s3::GetHorizontalPlane(planes, floor);
    ASSERT_GT(floor.size(), 1000u);
    double z_sum = 0.0;
    for (auto const& p : floor) z_sum += p.z();
    EXPECT_NEAR(z_sum / floor.size(), 0.0, 0.005);
    s3::Points3 first, second;
    s3::GetVerticalPlane(planes, first, second);
    ASSERT_GT(first.size(), 100u);
    ASSERT_GT(second.size(), 100u);
    s3::Plane const p1 = s3::GetPlane(first), p2 = s3::GetPlane(second);
    // GetPlane does not return unit normals, so they are normalized before the dot product can be
    // read as a cosine. The limit of 0.02 allows about 1.1 degrees off the right angle.
    Vector3d const n1 = Vector3d(p1[0], p1[1], p1[2]).normalized(), n2 = Vector3d(p2[0], p2[1], p2[2]).normalized();
    EXPECT_NEAR(std::fabs(n1.dot(n2)), 0.0, 0.02) << "the two walls meet at right angles";
}

TEST(PlaneExtraction, SparseOrEmptyCloudsLeaveThePlaneListAlone) {
    // The list starts with an entry so that a call which clears it or appends to it would show.
    s3::PlaneList planes{{s3::Plane{0, 0, 1, 0}, {{1, 2, 3}}}};
    s3::PlaneList const before = planes;
    s3::SegmentMultiPlanes({}, planes, [] { return 1u; });
    EXPECT_EQ(planes, before);
    s3::Points3 sparse;
    for (int i = 0; i < 100; ++i) sparse.emplace_back(0.5 * i, 0.0, 0.0);  // every ball holds one point
    s3::SegmentMultiPlanes(sparse, planes, [] { return 1u; });
    EXPECT_EQ(planes, before);
    s3::Points3 broken(20, Vector3d(std::nan(""), 0, 0));
    // The seed argument is left at its default here. With every point dropped there is nothing to
    // fit, so the outcome cannot depend on the seed.
    s3::SegmentMultiPlanes(broken, planes);
    EXPECT_EQ(planes, before);
}

}  // namespace
}  // namespace calibtest
