// Segment observation model: clamped lengths, support of one segment with early rejection, the weight
// rules (least number of segments, folded direction spread) and poses off the map.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "algo/localization/observe_model_segs.h"
#include "loc_test_units.h"

using namespace sdk::algo;
using Pose = orientedpoint<double, double>;

namespace {

using loctest::kDeg;

// A 10 m x 10 m map (origin at 0, 0), every cell of occupancy `occ` and trust 100, with the column x = 5
// occupied when `wall` is set.
struct Maps {
    GridMapProb prob;
    GridMapTrust trust;
    explicit Maps(double occ = 0.0) {
        prob.origin = point<double>(0, 0);
        prob.resolution = 0.05;
        prob.resize(200, 200, occ);
        trust.origin = prob.origin;
        trust.resolution = 0.05;
        trust.width = trust.height = 200;
        trust.cells.assign(200, std::vector<uint8_t>(200, 100));
    }
    void occupyColumn(double x) {
        int const c = gridIndex(x, 0.0, 0.05);
        for (auto& row : prob.cells) row[c] = 255;
    }
};

// A segment of n points at x = `x`, y from y0 upwards by 0.05, in the robot frame.
SegScan segScan(double x, double y0, int n, double normal_angle, double length) {
    SegScan s;
    s.location = 1;
    for (int i = 0; i < n; ++i) s.points.emplace_back(x, y0 + 0.05 * i);
    LaserSegment seg;
    seg.start_index = 0;
    seg.end_index = n - 1;
    seg.point_num = n;
    seg.normal_angle = normal_angle;
    seg.length = length;
    s.segs.push_back(seg);
    return s;
}

}  // namespace

TEST(ObserverModelSegs, LengthsAreClampedIntoTheirBounds) {
    ObserverModelSegs m{common::CommonLogFunctions{}};
    SegScan s = segScan(1, 0, 5, 0, 10.0);
    s.segs.push_back(s.segs[0]);
    s.segs[1].length = 0.1;
    std::vector<SegScan> const scans{s};
    m.SetLaserScan(scans);
    EXPECT_DOUBLE_EQ(m.seg_scans_[0].segs[0].length, 4.0);
    EXPECT_DOUBLE_EQ(m.seg_scans_[0].segs[1].length, 0.25);
    EXPECT_DOUBLE_EQ(m.total_len_, 4.25);
    EXPECT_DOUBLE_EQ(m.total_segs_, 2.0);
    EXPECT_DOUBLE_EQ(scans[0].segs[0].length, 10.0);  // the caller's list is not changed
}

TEST(ObserverModelSegs, SupportOfOneSegment) {
    Maps maps;
    maps.occupyColumn(5.0);
    ObserverModelSegs m{common::CommonLogFunctions{}};
    m.SetMap(&maps.prob, &maps.trust);
    SegScan const on = segScan(3.0, -1.0, 20, 0, 1.0);  // at pose (2, 5, 0) it lies on the wall x = 5
    double trust = -1;
    EXPECT_NEAR(m.ComputeLikelihoodLaserSeg(Pose(2, 5, 0), 1, on.points, on.segs[0], trust), 1.0, 1e-12);
    EXPECT_NEAR(trust, 1.0, 1e-12);
    // Off the wall: every sample on a free cell, no early rejection, 0 for both after all samples.
    EXPECT_EQ(m.ComputeLikelihoodLaserSeg(Pose(1, 5, 0), 1, on.points, on.segs[0], trust), 0.0);
    EXPECT_EQ(trust, 0.0);
    // Half the samples outside the map: they count but add nothing, which stays below the threshold.
    EXPECT_LT(m.ComputeLikelihoodLaserSeg(Pose(2, 10.3, 0), 1, on.points, on.segs[0], trust), 0.9);
}

TEST(ObserverModelSegs, FirstHitAfterFreeSamplesIsRejectedEarly) {
    Maps maps;
    ObserverModelSegs m{common::CommonLogFunctions{}};
    m.SetMap(&maps.prob, &maps.trust);
    m.sample_step_ = 1;
    // Ten samples: the first five on free cells, then occupied ones; at the sixth sample the four left
    // cannot reach 0.9 x 10.
    SegScan const s = segScan(3.0, 0.0, 10, 0, 1.0);
    for (int i = 5; i < 10; ++i) {
        point<double> const p(2 + 3.0, 5 + 0.05 * i);
        maps.prob.cells[gridIndex(p.y, 0, 0.05)][gridIndex(p.x, 0, 0.05)] = 255;
    }
    double trust = -1;
    EXPECT_EQ(m.ComputeLikelihoodLaserSeg(Pose(2, 5, 0), 1, s.points, s.segs[0], trust), 0.0);
    EXPECT_EQ(trust, 0.0);
}

TEST(ObserverModelSegs, WeightRules) {
    ObserverModelSegs m{common::CommonLogFunctions{}};
    struct Case {
        char const* label;
        std::vector<double> angles_deg;
        std::vector<double> support;  // per segment, used for both likelihoods
        double expected;
        bool variety;
    };
    // Two segments of clamped length 1 each: total length 2.
    for (Case const& c : {Case{"one supporting segment of two", {10, 100}, {1.0, 0.5}, 1e-5, false},
                         Case{"10 and 175 deg differ by 15 as lines", {10, 175}, {1.0, 1.0}, 0.5, false},
                         Case{"10 and 100 deg are varied", {10, 100}, {1.0, 1.0}, 1.0, true},
                         Case{"none supporting", {10, 100}, {0.2, 0.2}, 1e-5, false}}) {
        SegScan s = segScan(1, 0, 5, c.angles_deg[0] * kDeg, 1.0);
        s.segs.push_back(s.segs[0]);
        s.segs[1].normal_angle = c.angles_deg[1] * kDeg;
        m.SetLaserScan({s});
        bool variety = !c.variety;
        double const w = m.CaculateSegsWeight(variety, {c.support}, {c.support});
        EXPECT_NEAR(w, c.expected, 1e-12) << c.label;
        EXPECT_EQ(variety, c.variety) << c.label;
    }
    bool variety = true;
    m.SetLaserScan({});
    EXPECT_EQ(m.CaculateSegsWeight(variety, {}, {}), 1e-5);
    EXPECT_FALSE(variety);
}

TEST(ObserverModelSegs, PoseOffTheMapWeighsTheFloor) {
    Maps maps;
    maps.occupyColumn(5.0);
    ObserverModelSegs m{common::CommonLogFunctions{}};
    m.SetMap(&maps.prob, &maps.trust);
    m.SetLaserScan({segScan(3.0, -1.0, 20, 0, 1.0), segScan(3.0, -1.0, 20, M_PI / 2, 1.0)});
    bool variety = false;
    EXPECT_EQ(m.ComputePoseWeight(variety, Pose(-1, 5, 0)), 1e-5);
    std::vector<double> w;
    m.ComputePoseWeight({Pose(-1, 5, 0), Pose(2, 5, 0)}, w);
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0], 1e-5);
    EXPECT_GT(w[1], 0.4);
}

TEST(ObserverModelSegs, NearBeamsCrossingAWallCountHalf) {
    Maps maps;
    maps.occupyColumn(5.0);
    ObserverModelSegs m{common::CommonLogFunctions{}};
    m.SetMap(&maps.prob, &maps.trust);
    SegScan const s = segScan(2.0, -0.5, 20, 0, 1.0);  // 2 m ahead of the robot
    double trust = 0;
    // The robot stands 0.2 m behind the wall at x = 5 and the segment lies on the wall... seen through it:
    // place the segment points on an occupied column behind the wall.
    maps.occupyColumn(6.9);
    Pose const pose(4.9, 5, 0);
    double const plain = m.ComputeLikelihoodLaserSeg(pose, 1, s.points, s.segs[0], trust);
    m.use_perspective_ = true;
    m.perspective_range_ = 3.0;
    m.ray_len_ = 0.25;
    m.seg_weight_thres_ = 0.4;
    double const through = m.ComputeLikelihoodLaserSeg(pose, 1, s.points, s.segs[0], trust);
    EXPECT_NEAR(plain, 1.0, 1e-12);
    EXPECT_NEAR(through, 0.5, 1e-12);
}

// The scoring loop reads occupancy and trust from tables; on random maps, segments and poses (with and
// without the near-beam rule) it gives bit for bit what the plain per-point divisions give.
TEST(ObserverModelSegs, TableScoringEqualsPlainDivisionsOnRandomInput) {
    std::mt19937 rng(20);
    std::uniform_int_distribution<int> byte(0, 255);
    Maps maps;
    for (auto& row : maps.prob.cells)
        for (auto& v : row) v = static_cast<uint8_t>(byte(rng) < 128 ? 255 - byte(rng) % 40 : byte(rng));
    for (auto& row : maps.trust.cells)
        for (auto& v : row) v = static_cast<uint8_t>(byte(rng) % 101);
    std::uniform_real_distribution<double> coord(-1.0, 11.0), local(-4.0, 4.0), angle(-M_PI, M_PI);
    std::uniform_int_distribution<int> count(1, 40);
    ObserverModelSegs m{common::CommonLogFunctions{}};
    m.SetMap(&maps.prob, &maps.trust);
    m.laser_install_poses_["1"] = Pose(0.3, -0.1, 0.2);
    int compared = 0;
    for (int round = 0; round < 4000; ++round) {
        m.use_perspective_ = round % 3 == 0;
        m.sample_step_ = 1 + round % 4;
        m.seg_weight_thres_ = round % 5 == 0 ? 0.0 : 0.3 + 0.1 * (round % 6);
        SegScan s;
        s.location = 1;
        int const n = count(rng);
        double const x0 = local(rng), y0 = local(rng), dir = angle(rng);
        for (int i = 0; i < n; ++i) s.points.emplace_back(x0 + 0.05 * i * std::cos(dir), y0 + 0.05 * i * std::sin(dir));
        LaserSegment seg;
        seg.start_index = 0;
        seg.end_index = n - 1;
        seg.point_num = n;
        Pose const pose(coord(rng), coord(rng), angle(rng));
        double trust_plain = -1, trust_table = -1;
        double const plain = m.ComputeLikelihoodLaserSegPlain(pose, 1, s.points, seg, trust_plain);
        double const table = m.ComputeLikelihoodLaserSeg(pose, 1, s.points, seg, trust_table);
        ASSERT_EQ(std::memcmp(&plain, &table, sizeof(double)), 0) << "round " << round;
        ASSERT_EQ(std::memcmp(&trust_plain, &trust_table, sizeof(double)), 0) << "round " << round;
        if (plain > 0.0) ++compared;
    }
    EXPECT_GT(compared, 100);  // enough segments got past the early rejection to compare sums
}

namespace {

// A random room for the batch scoring test: `walls` straight walls of occupied cells (mostly 200 to 255) on
// an empty 12 m x 12 m layer (a few stray cells of any value), random trust; and scans of the walls
// as a lidar at `view` sees them, cut into segments of varied length, some reaching past the points.
struct RandomRoom {
    GridMapProb prob;
    GridMapTrust trust;
    std::vector<SegScan> scans;
    Pose view;

    RandomRoom(std::mt19937& rng, int walls) {
        std::uniform_real_distribution<double> coord(1.0, 11.0), unit(0.0, 1.0), angle(-M_PI, M_PI);
        std::uniform_int_distribution<int> byte(0, 255);
        prob.origin = point<double>(0, 0);
        prob.resolution = 0.05;
        prob.resize(240, 240, 0.0);
        trust.origin = prob.origin;
        trust.resolution = 0.05;
        trust.width = trust.height = 240;
        trust.cells.assign(240, std::vector<uint8_t>(240, 100));
        for (auto& row : trust.cells)
            for (auto& v : row)
                if (unit(rng) < 0.3) v = static_cast<uint8_t>(byte(rng) % 101);
        for (int k = 0; k < 300; ++k) prob.cells[byte(rng) % 240][byte(rng) % 240] = static_cast<uint8_t>(byte(rng));
        view = Pose(coord(rng), coord(rng), angle(rng));
        double const c = std::cos(view.theta), s = std::sin(view.theta);
        for (int w = 0; w < walls; ++w) {
            double const x0 = coord(rng), y0 = coord(rng), dir = angle(rng), len = 0.3 + 4.0 * unit(rng);
            int const n = static_cast<int>(len / 0.05);
            SegScan scan;
            scan.location = 1 + w % 2;
            for (int i = 0; i < n; ++i) {
                double const x = x0 + 0.05 * i * std::cos(dir), y = y0 + 0.05 * i * std::sin(dir);
                int const col = gridIndex(x, 0.0, 0.05), row = gridIndex(y, 0.0, 0.05);
                double const u = unit(rng);
                if (prob.inMap(row, col) && u < 0.93)  // faint cells (1 to 3) among the strong ones
                    prob.cells[row][col] = static_cast<uint8_t>(u < 0.05 ? 1 + byte(rng) % 3 : 200 + byte(rng) % 56);
                double const dx = x - view.x, dy = y - view.y;  // into the lidar's frame
                scan.points.emplace_back(c * dx + s * dy, -s * dx + c * dy);
            }
            for (int start = 0; start < n;) {
                LaserSegment seg;
                seg.start_index = start;
                seg.end_index = std::min(n - 1, start + 3 + byte(rng) % 60);
                seg.point_num = seg.end_index - seg.start_index + 1;
                if (unit(rng) < 0.05) seg.end_index += 7;  // indices past the points end the walk
                if (unit(rng) < 0.02) seg.point_num += 9;  // a count that disagrees with the indices
                seg.length = 0.05 * seg.point_num;
                seg.normal_angle = std::fmod(dir + M_PI / 2 + 2 * M_PI, M_PI);
                scan.segs.push_back(seg);
                start = seg.end_index + 1;
            }
            scans.push_back(scan);
        }
    }
};

}  // namespace

// The batch of poses gives up a segment once its mean occupancy can no longer reach the threshold and
// reads empty cells from a bit layer (poses spread over the map) or from the cells (a close cloud); on
// random rooms, scans, trust grids and settings the weights equal bit for bit those of the plain
// pose-by-pose path (and near the true pose enough weights get past the floor to compare the sums).
// Settings under which giving up would change a weight take the plain path.
TEST(ObserverModelSegs, BatchWeightsEqualPlainPoseByPoseOnRandomRooms) {
    std::mt19937 rng(2020);
    std::uniform_real_distribution<double> unit(0.0, 1.0), angle(-M_PI, M_PI);
    std::normal_distribution<double> near(0.0, 0.04);
    int compared = 0, cut_settings = 0;
    for (int room = 0; room < 30; ++room) {
        SCOPED_TRACE("room " + std::to_string(room));
        RandomRoom r(rng, 3 + room % 12);
        ObserverModelSegs m{common::CommonLogFunctions{}};
        // Some trust grids cover only part of the map (cells past them count trust 0), some rooms have none.
        if (room % 5 == 2) {
            r.trust.width = 200;
            r.trust.height = 230;
            r.trust.cells.resize(230);
            for (auto& row : r.trust.cells) row.resize(200);
        }
        m.SetMap(&r.prob, room % 7 == 4 ? nullptr : &r.trust);
        m.laser_install_poses_["1"] = Pose(0.3, -0.1, 0.2);
        m.laser_install_poses_["2"] = Pose(-0.2, 0.1, M_PI);
        m.SetLaserScan(r.scans);
        m.sample_step_ = 1 + room % 4;
        m.use_perspective_ = room % 3 == 0;
        m.occlusion_scale_ = room % 9 == 6 ? 0.5 : 2.0;  // below 1: an occluded point adds more than 1
        double const thresholds[] = {0.9, 0.5, 0.97, 0.0, 0.7, -0.1};
        m.seg_weight_thres_ = thresholds[room % 6];
        m.min_seg_num_ = 1 + room % 3;
        if (m.CanCutHopelessSegments()) ++cut_settings;
        std::vector<Pose> poses;
        // A cloud spread over the map reads the empty cells from the bit layer, a close one from the cells.
        bool const close = room % 4 == 1;
        for (int i = 0; i < 1500; ++i) {
            if (i % 3 == 0 && !close)
                poses.emplace_back(unit(rng) * 14 - 1, unit(rng) * 14 - 1, angle(rng));  // some off the map
            else
                poses.emplace_back(r.view.x + near(rng), r.view.y + near(rng), r.view.theta + near(rng));
        }
        std::vector<double> fast, plain;
        m.ComputePoseWeight(poses, fast);
        m.ComputePoseWeightPlain(poses, plain);
        ASSERT_EQ(fast.size(), poses.size());
        ASSERT_EQ(plain.size(), poses.size());
        for (size_t i = 0; i < poses.size(); ++i) {
            ASSERT_EQ(std::memcmp(&fast[i], &plain[i], sizeof(double)), 0)
                << "pose " << i << ": " << fast[i] << " vs " << plain[i];
            bool variety = false;
            double const one = m.ComputePoseWeight(variety, poses[i]);
            ASSERT_EQ(std::memcmp(&one, &plain[i], sizeof(double)), 0) << "pose " << i;
            if (plain[i] > 1e-5) ++compared;
        }
    }
    EXPECT_GT(compared, 5000);
    EXPECT_GE(cut_settings, 15);
}

// The batch reads empty cells from an index built once per map: one observer kept across maps set one
// after the other in the same grids (as a filter's own grids are overwritten on a map change) weighs
// each as the plain path does, so the index of the previous map is never read. Without SetMap after
// the change the weights of the old map's index would differ here.
TEST(ObserverModelSegs, BatchIndexFollowsEveryMapSetInTheSameGrids) {
    std::mt19937 rng(77);
    std::normal_distribution<double> near(0.0, 0.04);
    ObserverModelSegs m{common::CommonLogFunctions{}};
    m.seg_weight_thres_ = 0.5;
    GridMapProb prob;
    GridMapTrust trust;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("map " + std::to_string(round));
        RandomRoom r(rng, 8);
        prob = r.prob;  // same storage, other cells
        trust = r.trust;
        m.SetMap(&prob, &trust);
        m.SetLaserScan(r.scans);
        std::vector<Pose> poses;
        for (int i = 0; i < 300; ++i)
            poses.emplace_back(r.view.x + near(rng), r.view.y + near(rng), r.view.theta + near(rng));
        std::vector<double> fast, plain;
        m.ComputePoseWeight(poses, fast);
        m.ComputePoseWeightPlain(poses, plain);
        ASSERT_EQ(fast.size(), plain.size());
        int supported = 0;
        for (size_t i = 0; i < poses.size(); ++i) {
            ASSERT_EQ(std::memcmp(&fast[i], &plain[i], sizeof(double)), 0) << "pose " << i;
            if (plain[i] > 1e-5) ++supported;
        }
        EXPECT_GT(supported, 30);
    }
}

// A close cloud over a trust grid that spans the map is weighed four poses at a time; clouds of every
// size up to a few groups (so groups and the poses left over), in maps wide around the room or cut off
// a metre past the lidar (so some poses of a group have a segment inside the map and others not), one
// pose off the map, under several thresholds: every weight equals bit for bit the plain pose-by-pose
// one.
TEST(ObserverModelSegs, CloseCloudsWeighedFourAtATimeEqualPlainPoseByPose) {
    std::mt19937 rng(4242);
    std::normal_distribution<double> near(0.0, 0.02);
    double const thresholds[] = {0.9, 0.5, 0.7, 0.3};
    int compared = 0, floors = 0;
    for (int room = 0; room < 24; ++room) {
        SCOPED_TRACE("room " + std::to_string(room));
        RandomRoom r(rng, 4 + room % 9);
        // The room in the middle of grids 9 m wider on every side, so that most segments lie inside the
        // map at every pose of the cloud; in every second room both grids end a metre past the lidar.
        constexpr int kPad = 180;
        GridMapProb prob;
        prob.origin = point<double>(-kPad * 0.05, -kPad * 0.05);
        prob.resolution = 0.05;
        prob.resize(240 + 2 * kPad, 240 + 2 * kPad, 0.0);
        GridMapTrust trust;
        trust.origin = prob.origin;
        trust.resolution = 0.05;
        trust.width = trust.height = 240 + 2 * kPad;
        trust.cells.assign(240 + 2 * kPad, std::vector<uint8_t>(240 + 2 * kPad, 100));
        for (int row = 0; row < 240; ++row)
            for (int col = 0; col < 240; ++col) {
                prob.cells[row + kPad][col + kPad] = r.prob.cells[row][col];
                trust.cells[row + kPad][col + kPad] = r.trust.cells[row][col];
            }
        if (room % 2 == 1) {
            int const keep = std::clamp(gridIndex(r.view.x + 1.0, prob.origin.x, 0.05), 40, 240 + 2 * kPad);
            prob.width = trust.width = keep;
            for (auto& row : prob.cells) row.resize(static_cast<size_t>(keep));
            for (auto& row : trust.cells) row.resize(static_cast<size_t>(keep));
        }
        ObserverModelSegs m{common::CommonLogFunctions{}};
        m.SetMap(&prob, &trust);
        m.SetLaserScan(r.scans);
        m.sample_step_ = 1 + room % 3;
        m.seg_weight_thres_ = thresholds[room % 4];
        m.min_seg_num_ = 1 + room % 2;
        for (int count = 1; count <= 13; ++count) {
            std::vector<Pose> poses;
            for (int i = 0; i < count; ++i)
                poses.emplace_back(r.view.x + near(rng), r.view.y + near(rng), r.view.theta + near(rng));
            // Past the cut, within the cloud's span: off the map (the floor), the others grouped without it.
            if (room % 2 == 1 && count > 2) poses[1].x = r.view.x + 1.5;
            std::vector<double> fast, plain;
            m.ComputePoseWeight(poses, fast);
            m.ComputePoseWeightPlain(poses, plain);
            ASSERT_EQ(fast.size(), poses.size());
            for (size_t i = 0; i < poses.size(); ++i) {
                ASSERT_EQ(std::memcmp(&fast[i], &plain[i], sizeof(double)), 0)
                    << "cloud of " << count << ", pose " << i << ": " << fast[i] << " vs " << plain[i];
                if (plain[i] > 1e-5)
                    ++compared;
                else
                    ++floors;
            }
        }
    }
    EXPECT_GT(compared, 400);  // enough weights above the floor to compare the sums
    EXPECT_GT(floors, 100);
}

// A close cloud at a corner of the map whose edge rows and columns are occupied, with segments that run
// along the edges and across them (points just inside, half a cell outside and farther out), weighed four
// poses at a time: each weight is the plain pose-by-pose one, so a point off the map counts as an empty
// cell and never as the occupied cell at the edge.
TEST(ObserverModelSegs, CloseCloudsAcrossTheMapsEdgesEqualPlainPoseByPose) {
    GridMapProb prob;
    prob.origin = point<double>(0, 0);
    prob.resolution = 0.05;
    prob.resize(100, 100, 0.0);
    for (int k = 0; k < 100; ++k) prob.cells[0][k] = prob.cells[k][0] = prob.cells[k][1] = 255;
    for (int k = 10; k < 60; ++k) prob.cells[k][30] = prob.cells[40][k] = 230;
    GridMapTrust trust;
    trust.origin = prob.origin;
    trust.resolution = 0.05;
    trust.width = trust.height = 100;
    trust.cells.assign(100, std::vector<uint8_t>(100, 100));
    for (int k = 0; k < 100; k += 3) trust.cells[k][0] = 60;
    // Robot-frame points for a robot at (0.3, 0.3) heading 0: the edge column x = 0 lies at -0.3.
    std::vector<SegScan> scans;
    for (double x : {-0.3, -0.31, -0.325, -0.34, -0.45}) scans.push_back(segScan(x, -0.2, 40, 0.0, 2.0));
    for (double y : {-0.3, -0.326, -0.5}) {
        SegScan s = segScan(0.0, 0.0, 30, M_PI / 2, 1.5);
        for (size_t i = 0; i < s.points.size(); ++i) s.points[i] = point<double>(-0.2 + 0.05 * i, y);
        scans.push_back(s);
    }
    {
        SegScan s = segScan(0.0, 0.0, 50, M_PI / 4, 2.5);  // across the corner
        for (size_t i = 0; i < s.points.size(); ++i) s.points[i] = point<double>(-0.6 + 0.03 * i, 0.4 - 0.03 * i);
        scans.push_back(s);
    }
    scans.push_back(segScan(1.2, -0.2, 30, 0.0, 1.5));  // the wall inside
    std::mt19937 rng(77);
    std::normal_distribution<double> near(0.0, 0.02);
    ObserverModelSegs m{common::CommonLogFunctions{}};
    m.SetMap(&prob, &trust);
    m.SetLaserScan(scans);
    int compared = 0;
    for (double threshold : {0.3, 0.5, 0.9}) {
        m.seg_weight_thres_ = threshold;
        for (int step : {1, 2}) {
            m.sample_step_ = step;
            std::vector<Pose> poses{Pose(0.3, 0.3, 0.0)};
            for (int i = 0; i < 11; ++i) poses.emplace_back(0.3 + near(rng), 0.3 + near(rng), 0.5 * near(rng));
            std::vector<double> fast, plain;
            m.ComputePoseWeight(poses, fast);
            m.ComputePoseWeightPlain(poses, plain);
            ASSERT_EQ(fast.size(), poses.size());
            for (size_t i = 0; i < poses.size(); ++i) {
                EXPECT_EQ(std::memcmp(&fast[i], &plain[i], sizeof(double)), 0)
                    << "threshold " << threshold << ", pose " << i << ": " << fast[i] << " vs " << plain[i];
                compared += plain[i] > 1e-5;
            }
        }
    }
    EXPECT_GT(compared, 20);  // weights above the floor, so the sums are compared
}
