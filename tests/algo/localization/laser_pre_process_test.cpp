// Scan pre-processing (thinning, static flags, normals, segment thinning) and the multi-lidar merge.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <thread>

#include "algo/foundation/first_come_cells.h"
#include "algo/localization/laser_pre_process.h"
#include "algo/localization/utils_multi_laser.h"
#include "algo/localization/utils_slam.h"

using namespace sdk::algo;
using Pose = orientedpoint<double, double>;
using Points = std::vector<point<double>>;

namespace {

// A map of 0.05 m cells from (-5, -5), 200 x 200, all free.
GridMapProb freeMap() {
    GridMapProb m;
    m.origin = point<double>(-5, -5);
    m.resolution = 0.05;
    m.resize(200, 200, 0.0);
    return m;
}

Points wall(double x0, double y0, double dx, double dy, int n) {
    Points p;
    for (int i = 0; i < n; ++i) p.emplace_back(x0 + dx * i, y0 + dy * i);
    return p;
}

}  // namespace

TEST(LaserPreProcess, EmptyScanEmptiesOutputsButKeepsAngles) {
    LaserPreProcess pre{common::CommonLogFunctions{}};
    pre.SetData(wall(1, -0.5, 0, 0.05, 21), Pose(), false);
    ASSERT_FALSE(pre.points_.empty());
    std::vector<double> const angles = pre.normal_angles_;
    pre.SetData({}, Pose(1, 2, 3), false);
    EXPECT_TRUE(pre.points_.empty());
    EXPECT_TRUE(pre.static_flags_.empty());
    EXPECT_TRUE(pre.segs_.empty());
    EXPECT_TRUE(pre.seg_points_.empty());
    EXPECT_TRUE(pre.normal_points_.empty());
    EXPECT_EQ(pre.normal_angles_, angles);
    EXPECT_EQ(pre.pose_.x, 1.0);
}

TEST(LaserPreProcess, FootprintCellsAndUpperEdge) {
    LaserPreProcess pre{common::CommonLogFunctions{}};
    pre.SetData(Points{{0.0, 0.0}, {0.04, -0.04}}, Pose(), false);
    EXPECT_TRUE(pre.points_.empty());
    // Two points in one 5 cm cell: the earlier one stays, with its flag.
    pre.SetData(Points{{1.0, 1.0}, {1.01, 1.01}, {1.5, 1.0}, {2.0, 1.0}}, Pose(), false);
    ASSERT_EQ(pre.points_.size(), 3u);
    EXPECT_EQ(pre.points_[0].x, 1.0);
    EXPECT_EQ(pre.points_[1].x, 1.5);
    EXPECT_EQ(pre.static_flags_, (std::vector<int>{1, 1, 1}));
    // A span of 0.13 m in x: 3 columns; the point at the maximum x rounds to column 3 and is skipped.
    pre.SetData(Points{{1.0, 1.0}, {1.05, 1.0}, {1.13, 1.0}}, Pose(), false);
    ASSERT_EQ(pre.points_.size(), 2u);
    EXPECT_EQ(pre.points_[1].x, 1.05);
}

struct FlagCase {
    char const* label;
    point<double> p;
    double width;
    int flag;
};

TEST(LaserPreProcess, DynamicFlagsInTheCorridorOnEmptyCells) {
    GridMapProb const map = freeMap();
    std::vector<FlagCase> const cases = {
        {"in corridor on a free cell", {2.0, 0.3}, 1.0, 0},
        {"outside a narrower corridor", {2.0, 0.3}, 0.5, 1},
        {"at the corridor's reach", {6.0, 0.0}, 1.0, 1},
        {"off the map", {4.9, 0.0}, 1.0, 1},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        LaserPreProcess pre{common::CommonLogFunctions{}};
        pre.map_ = &map;
        pre.filter_width_ = c.width;
        // The robot at (1, 0) puts (4.9, 0) at map x = 5.9, beyond the map's edge at 4.95.
        pre.SetData(Points{c.p}, Pose(1.0, 0.0, 0.0), true);
        ASSERT_EQ(pre.static_flags_.size(), 1u) << c.label;
        EXPECT_EQ(pre.static_flags_[0], c.flag) << c.label;
        // Without use_map every point is static.
        pre.SetData(Points{c.p}, Pose(1.0, 0.0, 0.0), false);
        EXPECT_EQ(pre.static_flags_[0], 1) << c.label;
    }
}

TEST(LaserPreProcess, NormalsOnlyForStaticPointsWithPositiveAngle) {
    LaserPreProcess pre{common::CommonLogFunctions{}};
    std::vector<double> const angles = {0.0, -1.0, -3.0, 0.7};
    Points const scan = {{1, 0}, {2, 0}, {3, 0}, {4, 0}};
    Points pts, normalPts, normals;
    std::vector<int> flags;
    pre.DownSample(scan, angles, nullptr, pts, flags, normalPts, normals);
    ASSERT_EQ(pts.size(), 4u);
    ASSERT_EQ(normalPts.size(), 1u);
    EXPECT_EQ(normalPts[0].x, 4.0);
    EXPECT_NEAR(normals[0].x, std::cos(0.7), 1e-12);
    // A dynamic point never gets a normal.
    GridMapProb const map = freeMap();
    pre.filter_dist_ = 10.0;
    pts.clear();
    flags.clear();
    normalPts.clear();
    normals.clear();
    pre.DownSample(scan, angles, &map, pts, flags, normalPts, normals);
    EXPECT_TRUE(normalPts.empty());
}

// Runs of points sharing a segment's angle, runs of another, points of no segment between them and a
// return to an earlier angle: every normal is the cosine and sine of its own point's angle, exactly.
TEST(LaserPreProcess, EveryNormalIsThatOfItsOwnPointsAngle) {
    LaserPreProcess pre{common::CommonLogFunctions{}};
    std::vector<double> const angles = {0.7, 0.7, 0.7, 2.1, 2.1, -1.0, 2.1, 0.7, -3.0, 0.7, 3.0, 0.0001};
    Points scan;
    for (size_t i = 0; i < angles.size(); ++i) scan.emplace_back(3.0 + 0.3 * i, 0.2 * (i % 3));
    Points pts, normalPts, normals;
    std::vector<int> flags;
    pre.DownSample(scan, angles, nullptr, pts, flags, normalPts, normals);
    ASSERT_EQ(normals.size(), normalPts.size());
    EXPECT_GE(normals.size(), 7u);
    for (size_t k = 0; k < normalPts.size(); ++k) {
        size_t const i = static_cast<size_t>(std::lround((normalPts[k].x - 3.0) / 0.3));
        ASSERT_LT(i, angles.size());
        EXPECT_GT(angles[i], 0.0) << k;
        EXPECT_EQ(normals[k].x, std::cos(angles[i])) << k;
        EXPECT_EQ(normals[k].y, std::sin(angles[i])) << k;
    }
}

TEST(LaserPreProcess, SegmentPointsInOneCellGiveOnePoint) {
    LaserPreProcess pre{common::CommonLogFunctions{}};
    LaserSegment s;
    s.start_index = 0;
    s.end_index = 2;
    s.point_num = 3;
    Points segPts = {{9, 9}};
    std::vector<LaserSegment> segs;
    pre.DownSampleSegs(Points{{1.0, 1.0}, {1.01, 1.0}, {1.02, 1.01}}, {s}, segPts, segs);
    ASSERT_EQ(segs.size(), 1u);
    EXPECT_EQ(segs[0].point_num, 1);
    EXPECT_EQ(segs[0].start_index, segs[0].end_index);
    EXPECT_EQ(segPts.size(), 1u);
}

TEST(LaserPreProcess, NonFinitePointsAreLeftOut) {
    LaserPreProcess pre{common::CommonLogFunctions{}};
    double const inf = std::numeric_limits<double>::infinity();
    Points scan = wall(2, -1, 0.005, 0.02, 51);
    scan.insert(scan.begin() + 10, point<double>(std::nan(""), 1.0));
    scan.push_back(point<double>(inf, 0.0));
    pre.SetData(scan, Pose(), false);
    EXPECT_EQ(pre.normal_angles_.size(), 51u);
    for (auto const& p : pre.points_) EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
    EXPECT_EQ(pre.segs_.size(), 1u);
    // The free thinning functions skip them too.
    EXPECT_EQ(downSample(Points{{1, 1}, {inf, 1}, {2, 2}}, 0.1).size(), 2u);
    EXPECT_EQ(downSample(Points{{1, 1}, {std::nan(""), 1}, {2, 2}}, 0.1).size(), 2u);
}

TEST(LaserPreProcess, ShowStaticWithoutMapDoesNothing) {
    LaserPreProcess pre{common::CommonLogFunctions{}};
    pre.show_static_ = true;
    testing::internal::CaptureStdout();
    pre.SetData(wall(1, -0.5, 0, 0.05, 21), Pose(), true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(LaserPreProcess, WallGivesOneSegmentWithNormals) {
    LaserPreProcess pre{common::CommonLogFunctions{}};
    // A slanted wall (a normal of exactly 0 counts as none, so not an upright one).
    pre.SetData(wall(2, -1, 0.005, 0.02, 101), Pose(), false);
    ASSERT_EQ(pre.segs_.size(), 1u);
    // About 2 m of wall thinned at 5 cm (a diagonal crosses a few more cells).
    EXPECT_GE(pre.segs_[0].point_num, 40);
    EXPECT_LE(pre.segs_[0].point_num, 60);
    EXPECT_EQ(pre.segs_[0].point_num, static_cast<int>(pre.seg_points_.size()));
    EXPECT_EQ(pre.segs_[0].end_index, static_cast<int>(pre.seg_points_.size()) - 1);
    EXPECT_EQ(pre.normal_points_.size(), pre.normals_.size());
    EXPECT_FALSE(pre.normal_points_.empty());
}

// ---- multi-lidar merge -------------------------------------------------------------------------------

TEST(MultiLaser, NullPreProcessorGivesDefaultFrame) {
    bool ok = true;
    auto set = std::make_shared<MultiLaserItem>();
    set->timestamp = 5;
    set->lasers.resize(1);
    LaserPreProcessFrame const f = ProcessMultiLaser(nullptr, ok, set, Pose(), RobotState(), false);
    EXPECT_FALSE(ok);
    EXPECT_EQ(f.timestamp, 0u);
    EXPECT_TRUE(f.id.empty());
    EXPECT_TRUE(f.variety);
    EXPECT_TRUE(f.laser_items.empty());
    EXPECT_TRUE(f.icp_scans.empty());
}

TEST(MultiLaser, VoxelFilterAboveTwoThousandPoints) {
    LaserPreProcess pre{common::CommonLogFunctions{}};
    bool ok = false;
    auto set = std::make_shared<MultiLaserItem>();
    set->lasers.resize(1);
    set->lasers[0].scan = wall(1, -1, 0, 0.001, 2000);
    ProcessMultiLaser(&pre, ok, set, Pose(), RobotState(), false);
    ASSERT_TRUE(ok);
    EXPECT_EQ(pre.normal_angles_.size(), 2000u);
    set->lasers[0].scan = wall(1, -1, 0, 0.001, 2001);
    LaserPreProcessFrame const f = ProcessMultiLaser(&pre, ok, set, Pose(), RobotState(), false);
    EXPECT_LT(pre.normal_angles_.size(), 150u);
    // The frame keeps the raw scan.
    EXPECT_EQ(f.laser_items[0].scan.size(), 2001u);
}

TEST(MultiLaser, MergeGoldens) {
    ScanWithStatic a, b;
    a.points = {{1.00, 2.00}};
    b.points = {{1.02, 2.01}};
    Points const merged = MergeMultiScan({a, b}, 0.05);
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged[0].x, 1.00);
    IcpScan ia, ib;
    ia.points = a.points;
    ia.normals = {{0, 1}};
    ib.points = b.points;
    ib.normals = {{1, 0}};
    Points pts, normals;
    MergeMultiScan(pts, normals, {ia, ib}, 0.05);
    ASSERT_EQ(pts.size(), 1u);
    EXPECT_EQ(normals[0].y, 1.0);
    // Fewer than two points in all: empty.
    MergeMultiScan(pts, normals, {ia}, 0.05);
    EXPECT_TRUE(pts.empty());
    EXPECT_TRUE(normals.empty());
    EXPECT_TRUE(MergeMultiScan({a}, 0.05).empty());
}

TEST(MultiLaser, EmptyLidarKeepsItsEntriesAndWidensToOrigin) {
    LaserPreProcess pre{common::CommonLogFunctions{}};
    bool ok = false;
    auto set = std::make_shared<MultiLaserItem>();
    set->timestamp = 77;
    set->lasers.resize(2);
    set->lasers[0].location = 1;
    set->lasers[0].timestamp = 70;
    set->lasers[0].scan = wall(3, 3, 0, 0.02, 51);
    set->lasers[1].location = 1000;
    RobotState state;
    state.x = 4.0;
    LaserPreProcessFrame const f = ProcessMultiLaser(&pre, ok, set, Pose(), state, false);
    ASSERT_TRUE(ok);
    EXPECT_EQ(f.timestamp, 77u);
    EXPECT_EQ(f.robot_state.x, 4.0);
    ASSERT_EQ(f.icp_scans.size(), 2u);
    ASSERT_EQ(f.scans_with_static.size(), 2u);
    ASSERT_EQ(f.seg_scans.size(), 2u);
    EXPECT_EQ(f.icp_scans[0].location, 1);
    EXPECT_EQ(f.icp_scans[0].timestamp, 70u);
    EXPECT_EQ(f.scans_with_static[1].location, 1000);
    EXPECT_TRUE(f.scans_with_static[1].points.empty());
    EXPECT_FALSE(f.merge_scan.points.empty());
    // One wall: a corridor-like scene, not varied.
    EXPECT_FALSE(f.variety);
    // One point in all lidars: the merged lists are empty, the per-lidar ones are not.
    set->lasers[0].scan = {{2.0, 2.0}};
    LaserPreProcessFrame const one = ProcessMultiLaser(&pre, ok, set, Pose(), state, false);
    EXPECT_TRUE(one.merge_scan.points.empty());
    EXPECT_EQ(one.scans_with_static[0].points.size(), 1u);
}

TEST(UniqueId, ThreadNumberAndCallCountInTheId) {
    std::string first, second;
    std::thread t([&] {
        first = make_unique_id();
        second = make_unique_id();
    });
    t.join();
    uint64_t const v1 = std::stoull(first.substr(first.find(':') + 1));
    uint64_t const v2 = std::stoull(second.substr(second.find(':') + 1));
    uint64_t const n = (v1 >> 8) & 0xff;
    if (n >= 1) {
        EXPECT_EQ(v1, n * 256 + 1);
        EXPECT_EQ(v2, 131072 + n * 256 + 1);
    }
    EXPECT_EQ(v1 & 1u, 1u);
    EXPECT_EQ(v2 >> 63, 0u);
}

TEST(UniqueId, FramesDifferAlsoAcrossThreads) {
    std::set<std::string> ids;
    std::vector<std::thread> threads;
    std::mutex m;
    for (int k = 0; k < 4; ++k) {
        threads.emplace_back([&] {
            for (int i = 0; i < 100; ++i) {
                std::string const id = make_unique_id();
                std::lock_guard<std::mutex> lock(m);
                ids.insert(id);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(ids.size(), 400u);
}

// One stray point a million kilometres away must not size a grid by the area it spans (that would be
// gigabytes per frame): every thinning keeps the near points as before and the far point in its own cell.
TEST(GridThinning, AFarStrayPointNeitherAllocatesTheAreaNorChangesTheNearResult) {
    double const far = 1e9;
    Points near = wall(1, -1, 0.01, 0.02, 101);
    Points const plain = downSample(near, 0.05);
    Points with_far = near;
    with_far.push_back(point<double>(far, far));

    struct Case {
        char const* label;
        std::function<Points(Points const&)> thin;
    };
    std::vector<Case> const cases = {
        {"downSample(points)", [](Points const& p) { return downSample(p, 0.05); }},
        {"downSample(first, second)", [](Points const& p) { return downSample(p, Points{}, 0.05); }},
        {"MergeMultiScan(scans)",
         [](Points const& p) {
             ScanWithStatic s;
             s.points = p;
             return MergeMultiScan({s}, 0.05);
         }},
        {"MergeMultiScan(points, normals)",
         [](Points const& p) {
             IcpScan s;
             s.points = p;
             s.normals.assign(p.size(), point<double>(0, 1));
             Points pts, normals;
             MergeMultiScan(pts, normals, {s}, 0.05);
             return pts;
         }},
        {"LaserPreProcess::DownSample",
         [](Points const& p) {
             LaserPreProcess pre{common::CommonLogFunctions{}};
             Points pts, normalPts, normals;
             std::vector<int> flags;
             pre.DownSample(p, std::vector<double>(p.size(), -1.0), nullptr, pts, flags, normalPts, normals);
             return pts;
         }},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        Points const base = c.thin(near);
        Points const got = c.thin(with_far);
        ASSERT_EQ(got.size(), base.size() + 1);
        EXPECT_EQ(got.back().x, far);
        // The near points thin the same way whatever the box (the grid is anchored at the smallest x
        // and y, which the far point does not move).
        for (size_t i = 0; i < base.size(); ++i) {
            EXPECT_EQ(got[i].x, base[i].x);
            EXPECT_EQ(got[i].y, base[i].y);
        }
    }
    EXPECT_FALSE(plain.empty());
    // The cell set behind them switches to sparse storage for such a box.
    FirstComeCells cells(0, 0, 0.05, far / 0.05 + 1, far / 0.05 + 1);
    EXPECT_TRUE(cells.sparse());
    EXPECT_TRUE(cells.take(0.0, 0.0));
    EXPECT_FALSE(cells.take(0.01, 0.0));
    EXPECT_TRUE(cells.take(far, far));
    EXPECT_FALSE(cells.take(std::nan(""), 0.0));
    EXPECT_FALSE(cells.take(-1.0, 0.0));
}
