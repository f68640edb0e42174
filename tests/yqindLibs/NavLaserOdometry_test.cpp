// The navigation library's laser odometry in both profiles: the curve-move matcher, the temporary local
// map, the matching stages, the per-frame process with its consistency windows and motion noise, and a
// synthetic drive on the test kit's site with wheels that drift.
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kit/sim_lidar.h"
#include "kit/sim_odometry.h"
#include "kit/sim_world.h"
#include "loc/laser_odometry.h"
#include "loc/localization_param_laser.h"
#include "loc/mcl/laser_odom_stage.h"
#include "loc/mcl/mcl_laser.h"
#include "loc/slam/coarse_match.h"
#include "loc/slam/scan_matcher.h"
#include "loc/utils_loc.h"

using namespace yqind_libs;

namespace {

// A scan seen from (0, 0, 0) of a wall 3 m ahead and a few posts: no wall runs along x, so a forward
// shift of the scan leaves the map's hit cells.
PointList lodomTestScanAhead() {
    PointList s;
    for (double y = -2.0; y <= 2.0001; y += 0.05) s.emplace_back(3.0, y);
    for (double x = 1.0; x <= 2.5001; x += 0.5) {
        s.emplace_back(x, 1.5);
        s.emplace_back(x, -1.5);
    }
    return s;
}

// A map holding 1 exactly at the cells of `scan` placed at `pose`, -1 elsewhere.
GridMap lodomHitMap(PointList const& scan, RobotPose const& pose) {
    GridMap map;
    initMap(map, RobotPose(0, 0, 0), 20.0, 0.05);
    for (auto const& p : transformFrame(scan, pose)) {
        int const c = nearestCell(p.x, map.originX, map.resolution), r = nearestCell(p.y, map.originY, map.resolution);
        if (cellInside(c, r, map.width, map.height)) map.cells[r][c] = 1.0;
    }
    return map;
}

PointList lodomToPoints(std::vector<testkit::Vec2> const& in) {
    PointList out;
    out.reserve(in.size());
    for (auto const& v : in) out.emplace_back(v.x, v.y);
    return out;
}

double lodomCell(GridMap const& m, double x, double y) {
    int const c = nearestCell(x, m.originX, m.resolution), r = nearestCell(y, m.originY, m.resolution);
    return m.cells[r][c];
}

}  // namespace

TEST(NavLaserOdom, CurveMatcherNarrowFitWidePassAndEmptyScan) {
    PointList const scan = lodomTestScanAhead();
    struct Case {
        char const* label;
        double true_forward;
        bool odom_ok, success;
    } const cases[] = {
        {"fit at the prediction: narrow pass", 0.0, true, true},
        {"0.6 m ahead: only the wide pass reaches it", 0.6, false, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        RobotPose const truth(c.true_forward, 0.0, 0.0);
        GridMap const map = lodomHitMap(scan, truth);
        scanMatchingWithCurveMove m;
        m.setFrame(&map, scan, RobotPose(0, 0, 0), RobotPose(0, 0, 0), RobotPose(0, 0, 0), -1.0);
        bool ok = false, success = false;
        double score = 0.0;
        RobotPose motion;
        RobotPose const best = m.getResult(ok, success, score, motion);
        EXPECT_EQ(ok, c.odom_ok);
        EXPECT_EQ(success, c.success);
        EXPECT_NEAR(best.x, c.true_forward, 0.03);
        EXPECT_NEAR(best.y, 0.0, 0.03);
        EXPECT_NEAR(motion.x, c.true_forward, 0.03);
        EXPECT_GE(score, 0.4);
    }
    // Empty scan: nothing wins; the predicted pose comes back.
    GridMap const map = lodomHitMap(scan, RobotPose(0, 0, 0));
    scanMatchingWithCurveMove m;
    m.setFrame(&map, {}, RobotPose(1, 2, 0.3), RobotPose(0, 0, 0), RobotPose(0.1, 0, 0), -1.0);
    bool ok = true, success = true;
    double score = 1.0;
    RobotPose motion;
    RobotPose const best = m.getResult(ok, success, score, motion);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(success);
    EXPECT_EQ(best.x, 1.0);
    EXPECT_EQ(best.y, 2.0);
    EXPECT_EQ(motion.x, 0.1);
}

// The coarse search with the local map's cell bound (the laser odometry's own) stops scoring candidates
// that can no longer win: the winner, motion and score are those of the search without it, bit for bit,
// on a local map written by the odometry (kernel values and decayed cells), for a fit at the prediction,
// one the wide pass finds and one turned 40 degrees off. A bound below the map's cells (0) cuts
// candidates that would have won, and the comparison sees it.
TEST(NavLaserOdom, CurveMatcherCellBoundKeepsTheWinnerAndScore) {
    PointList const scan = lodomTestScanAhead();
    LaserOdometry lo("test");
    EXPECT_EQ(lo.tempMapBound(), -1.0);  // no kernel yet
    initMap(lo.temp_map_, RobotPose(0, 0, 0), 60.0, 0.05);
    for (double x : {0.0, 0.1, 0.2}) lo.updateTempMap(RobotPose(x, 0.02 * x, 0.0), scan, {});
    EXPECT_EQ(lo.tempMapBound(), 1.0);
    struct Case {
        char const* label;
        RobotPose motion;
        double bound;
        bool same;
    } const cases[] = {
        {"fit at the prediction", RobotPose(0.2, 0.0, 0.0), 1.0, true},
        {"0.5 m off: the wide pass", RobotPose(-0.3, 0.05, 0.05), 1.0, true},
        {"turned 40 degrees", RobotPose(0.1, 0.0, deg2rad(40)), 1.0, true},
        {"a bound of 0, below the cells", RobotPose(0.2, 0.0, 0.0), 0.0, false},
    };
    for (auto const& c : cases)
        for (LaserOdomProfile profile : {LaserOdomProfile::Library, LaserOdomProfile::Driver}) {
            SCOPED_TRACE(std::string(c.label) + (profile == LaserOdomProfile::Driver ? ", driver" : ", library"));
            bool ok[2] = {}, success[2] = {};
            double score[2] = {};
            RobotPose best[2], motion[2];
            for (int k = 0; k < 2; ++k) {
                scanMatchingWithCurveMove m(profile);
                m.cell_bound_ = k == 0 ? -1.0 : c.bound;
                m.setFrame(&lo.temp_map_, scan, c.motion, RobotPose(0, 0, 0), c.motion, -1.0);
                best[k] = m.getResult(ok[k], success[k], score[k], motion[k]);
            }
            bool const same = ok[0] == ok[1] && success[0] == success[1] && score[0] == score[1] &&
                              best[0].x == best[1].x && best[0].y == best[1].y && best[0].theta == best[1].theta &&
                              motion[0].x == motion[1].x && motion[0].y == motion[1].y &&
                              motion[0].theta == motion[1].theta;
            EXPECT_EQ(same, c.same) << "score " << score[0] << " / " << score[1];
        }
    // A decay outside [0, 1] can raise cells above the kernel: no bound then.
    lo.free_decay_ = -0.5;
    EXPECT_EQ(lo.tempMapBound(), -1.0);
}

// The search scores the candidates of a heading from that heading's products with the scan's points,
// two points at a time: the winning score is the winner's one-pose score bit for bit, with and without
// the cell bound, in both profiles, for scans of odd and even length and with points off the map, not a
// number, or too far for a cell.
TEST(NavLaserOdom, CurveMatcherSearchScoreIsTheWinnersPoseScore) {
    PointList const scan = lodomTestScanAhead();
    LaserOdometry lo("test");
    initMap(lo.temp_map_, RobotPose(0, 0, 0), 60.0, 0.05);
    for (double x : {0.0, 0.1, 0.2}) lo.updateTempMap(RobotPose(x, 0.02 * x, 0.0), scan, {});
    PointList other = scan;  // one point more: the other parity
    other.emplace_back(2.0, 0.7);
    PointList wild = scan;
    wild.emplace_back(std::nan(""), 1.0);
    wild.emplace_back(1e12, -3.0);
    wild.emplace_back(0.0, -3e9);
    wild.emplace_back(-40.0, 0.0);
    struct Case {
        char const* label;
        PointList const* scan;
        RobotPose motion;
    } const cases[] = {
        {"at the prediction", &scan, RobotPose(0.2, 0.0, 0.0)},
        {"one point more, the wide pass", &other, RobotPose(-0.3, 0.05, 0.05)},
        {"points off the map, turned", &wild, RobotPose(0.1, 0.0, deg2rad(40))},
    };
    for (auto const& c : cases)
        for (double bound : {-1.0, 1.0})
            for (LaserOdomProfile profile : {LaserOdomProfile::Library, LaserOdomProfile::Driver}) {
                SCOPED_TRACE(std::string(c.label) + (bound < 0 ? ", no bound" : ", bound 1") +
                             (profile == LaserOdomProfile::Driver ? ", driver" : ", library"));
                scanMatchingWithCurveMove m(profile);
                m.cell_bound_ = bound;
                m.setFrame(&lo.temp_map_, *c.scan, c.motion, RobotPose(0, 0, 0), c.motion, -1.0);
                bool ok = false, success = false;
                double score = 0.0;
                RobotPose motion;
                RobotPose const best = m.getResult(ok, success, score, motion);
                ASSERT_GT(score, 0.0);
                EXPECT_EQ(score, m.scorePose(best));
            }
}

TEST(NavLaserOdom, CurveMatcherSetParamsRefusesBadShapes) {
    struct Case {
        char const* label;
        std::vector<std::vector<double>> levels;
        bool taken;
    } const cases[] = {
        {"empty list", {}, false},
        {"three levels", {{1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}}, false},
        {"first level of five", {{1, 2, 3, 4, 5}, {1, 2, 3, 4, 5, 6}}, false},
        {"second level of four is accepted", {{1, 2, 3, 4, 5, 6}, {1, 2, 3, 4}}, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        scanMatchingWithCurveMove m;
        auto const before = m.wide_params_;
        testing::internal::CaptureStdout();
        m.setParams(c.levels);
        std::string const out = testing::internal::GetCapturedStdout();
        if (c.taken) {
            EXPECT_EQ(m.wide_params_, c.levels);
        } else {
            EXPECT_EQ(m.wide_params_, before);
            EXPECT_EQ(out.find("Error size of match_param") != std::string::npos, !c.levels.empty());
        }
    }
}

TEST(NavLaserOdom, CurveMatcherLevelCandidateCountsAreSymmetric) {
    // Narrow level 0: 13 angles x 9 forward x 5 lateral. The map holds 1 everywhere so every candidate
    // scores 1 and the first (most negative offsets) wins: the window is symmetric about the centre.
    GridMap map;
    initMap(map, RobotPose(0, 0, 0), 10.0, 0.05);
    for (auto& row : map.cells) std::fill(row.begin(), row.end(), 1.0);
    scanMatchingWithCurveMove m;
    m.scan_ = {point<double>(1.0, 0.0)};
    m.map_ = &map;
    m.motion_ = RobotPose(0, 0, 0);
    double const s = m.bruteForceSearch(0.08, 0.32, 0.02, 0.04, deg2rad(2), deg2rad(12), 2.0, false);
    EXPECT_DOUBLE_EQ(s, 1.0);
    EXPECT_NEAR(m.motion_.x, -0.32, 1e-12);
    EXPECT_NEAR(m.motion_.y, -0.04, 1e-12);
    EXPECT_NEAR(m.motion_.theta, -deg2rad(12), 1e-12);
}

TEST(NavLaserOdom, LocalMapHitsRaysAndDecay) {
    LaserOdometry lo("test");
    RobotPose const pose(0, 0, 0);
    initMap(lo.temp_map_, pose, 60.0, 0.05);
    GridMap const empty = lo.temp_map_;
    // 0.25 m: below the minimum range, nothing changes (but the insertion counts).
    lo.updateTempMap(pose, {point<double>(0.25, 0.0)}, {});
    EXPECT_EQ(lo.temp_map_.cells, empty.cells);
    // One point 2 m ahead: 1 at its cell, 0.607 beside, 0.368 diagonal, 0 on the beam > 0.2 m before.
    lo.updateTempMap(pose, {point<double>(2.0, 0.0)}, {});
    GridMap const& m = lo.temp_map_;
    EXPECT_DOUBLE_EQ(lodomCell(m, 2.0, 0.0), 1.0);
    EXPECT_NEAR(lodomCell(m, 2.05, 0.0), 0.6065, 1e-3);
    EXPECT_NEAR(lodomCell(m, 2.0, 0.05), 0.6065, 1e-3);
    EXPECT_NEAR(lodomCell(m, 2.05, 0.05), 0.3679, 1e-3);
    EXPECT_EQ(lodomCell(m, 1.0, 0.0), 0.0);
    EXPECT_EQ(lodomCell(m, 1.75, 0.0), 0.0);
    // A point 25 m out: free space up to 14.8 m, no hit.
    lo.updateTempMap(pose, {point<double>(0.0, 25.0)}, {});
    EXPECT_EQ(lodomCell(m, 0.0, 14.0), 0.0);
    EXPECT_EQ(lodomCell(m, 0.0, 15.5), -1.0);
    EXPECT_EQ(lodomCell(m, 0.0, 25.0), -1.0);
    // Beams through the hit cell (ending 1 m beyond it) decay it: 0.216 is static, 0.1296 dynamic.
    double const values[] = {0.6, 0.36, 0.216, 0.1296};
    for (int i = 0; i < 4; ++i) {
        lo.updateTempMap(pose, {point<double>(3.2, 0.0)}, {});
        EXPECT_NEAR(lodomCell(m, 2.0, 0.0), values[i], 1e-9);
        EXPECT_EQ(lo.dynamicPoint(point<double>(2.0, 0.0), m), i == 3) << i;
    }
    // A masked-out point clears its ray but marks no hit.
    lo.updateTempMap(pose, {point<double>(-2.0, 0.0)}, {false});
    EXPECT_EQ(lodomCell(m, -2.0, 0.0), -1.0);
    EXPECT_EQ(lodomCell(m, -1.5, 0.0), 0.0);
}

TEST(NavLaserOdom, FilterDynamicPointsKeepsUnknownAndOffMapPoints) {
    LaserOdometry lo("test");
    RobotPose const pose(0, 0, 0);
    initMap(lo.temp_map_, pose, 10.0, 0.05);
    lo.updateTempMap(pose, {point<double>(2.0, 0.0)}, {});
    PointList const pts = {point<double>(1.0, 0.0), point<double>(2.0, 0.0), point<double>(0.0, 3.0),
                           point<double>(50.0, 0.0)};
    std::vector<bool> keep;
    PointList const out = lo.filterDynamicPoints(pose, pts, lo.temp_map_, keep);
    EXPECT_EQ(keep, (std::vector<bool>{false, true, true, true}));
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].x, 2.0);
}

TEST(NavLaserOdom, LocalMapRecentresAfterEightyInsertions) {
    LaserOdometry lo("test");
    PointList const scan = lodomTestScanAhead();
    lo.init(scan, RobotPose(0, 0, 0), RobotPose(0, 0, 0), "t0");
    EXPECT_EQ(lo.temp_map_frames_, 1);
    for (int i = 0; i < 3; ++i) lo.updateICPpoints(scan, RobotPose(0.1 * (i + 1), 0, 0), lo.cur_frame_);
    lo.temp_map_frames_ = 80;
    lo.updateICPpoints(scan, RobotPose(0.5, 0.2, 0), lo.cur_frame_);
    EXPECT_EQ(lo.temp_map_frames_, 2);
    EXPECT_NEAR(lo.temp_map_.originX, 0.5 - 30.0, 1e-12);
    EXPECT_NEAR(lo.temp_map_.originY, 0.2 - 30.0, 1e-12);
    EXPECT_EQ(lo.temp_map_centre_.x, 0.5);
    // The window holds the frames' points, oldest first.
    EXPECT_EQ(lo.icp_points_.size(), 5 * lo.frame_point_counts_[0] + 0u);
    EXPECT_EQ(lo.key_frames_.size(), 5u);
}

TEST(NavLaserOdom, RangeDownsampleFallsBackWhenTheReferenceIsOutside) {
    LaserOdometry lo("test");
    PointList const pts = {point<double>(0, 0), point<double>(1.01, 1.01), point<double>(1.02, 1.02)};
    testing::internal::CaptureStdout();
    PointList const out = lo.uniformDownsampleWithRange2D(pts, computeBoundary(pts), {point<double>(10, 10)}, 0.05, 0);
    std::string const text = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.size(), pts.size());
    EXPECT_NE(text.find("pointcloud is empty, downsample failed"), std::string::npos);
    // A reference near (1, 1): only the two points there, as one cell mean.
    PointList const near = lo.uniformDownsampleWithRange2D(pts, computeBoundary(pts), {point<double>(1, 1)}, 0.05, 0);
    ASSERT_EQ(near.size(), 1u);
    EXPECT_NEAR(near[0].x, 1.015, 1e-9);
}

TEST(NavLaserOdom, CorridorProjectionKeepsTheAlongComponentOfTheFallback) {
    struct Case {
        char const* label;
        RobotPose icp;
        double normal;
        point<double> fallback;
        RobotPose expected;
    } const cases[] = {
        // Walls along x (normal pi/2): keep the fallback's x, take the ICP's y.
        {"corridor along x", RobotPose(1.0, 0.1, 0.0), M_PI / 2, point<double>(1.3, 0.0), RobotPose(1.3, 0.1, 0.0)},
        {"corridor along y", RobotPose(0.1, 1.0, 0.0), 0.0, point<double>(0.0, 1.3), RobotPose(0.1, 1.3, 0.0)},
        {"normal near pi wraps", RobotPose(0.1, 1.0, 0.0), M_PI - 0.0, point<double>(0.0, 1.3),
         RobotPose(0.1, 1.3, 0.0)},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        RobotPose const r = LaserOdometry::corridorProjection(c.icp, c.normal, c.fallback);
        EXPECT_NEAR(r.x, c.expected.x, 1e-9);
        EXPECT_NEAR(r.y, c.expected.y, 1e-9);
        EXPECT_EQ(r.theta, c.icp.theta);
    }
}

TEST(NavLaserOdom, CoarseStageSkipsAtAGoodPrediction) {
    LaserOdometry lo("test");
    PointList const scan = lodomTestScanAhead();
    lo.init(scan, RobotPose(0, 0, 0), RobotPose(0, 0, 0), "t0");
    lo.prev_frame_ = lo.cur_frame_;
    lo.cur_frame_.odom_pose = RobotPose(0.0, 0.0, 0.0);
    ASSERT_GE(lo.mapScore(lo.cur_frame_.odom_pose), 0.7);
    EXPECT_TRUE(lo.coarseMatch());
    EXPECT_EQ(lo.cur_frame_.odom_pose.x, 0.0);
    EXPECT_GE(lo.coarse_weight_, 0.7);
}

TEST(NavLaserOdom, TenCloudFailuresRestartUnlessStopped) {
    for (bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "stopped" : "running");
        LaserOdometry lo("test");
        PointList const few = {point<double>(1, 0), point<double>(0, 1), point<double>(1, 1)};
        lo.init(few, RobotPose(0, 0, 0), RobotPose(0, 0, 0), "t0");
        lo.stopUpdate(stopped);
        testing::internal::CaptureStdout();
        for (int i = 0; i < 9; ++i) EXPECT_FALSE(lo.cloudICP());
        EXPECT_EQ(lo.icp_fail_count_, 9);
        EXPECT_FALSE(lo.cloudICP());
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(lo.icp_fail_count_, stopped ? 10 : 0);
    }
}

TEST(NavLaserOdom, FramesInitialiseStandStillAndWarnOnJumps) {
    LaserOdometry lo("test");
    PointList const scan = lodomTestScanAhead();
    lo.setLaserFrame(scan, RobotPose(1, 2, 0.0), true, "t0");
    EXPECT_TRUE(lo.initialized_);
    EXPECT_EQ(lo.cur_frame_.odom_pose.x, 1.0);
    EXPECT_EQ(lo.cur_frame_.odom_pose.y, 2.0);
    // Standstill: no stage, nothing in the windows.
    lo.setLaserFrame(scan, RobotPose(1, 2, 0.0), true, "t1");
    EXPECT_TRUE(lo.laser_window_.empty());
    EXPECT_EQ(lo.cur_frame_.odom_pose.x, 1.0);
    // 0.6 m in one frame: the warning and odom_jump_, the stages still run (a window entry).
    testing::internal::CaptureStdout();
    lo.setLaserFrame(scan, RobotPose(1.6, 2, 0.0), true, "t2");
    std::string const out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(" delta odom 0.6 0 0 >> exceptable distance 0.5"), std::string::npos) << out;
    EXPECT_TRUE(lo.odom_jump_);
    EXPECT_EQ(lo.laser_window_.size(), 1u);
}

TEST(NavLaserOdom, BadFramesAreDroppedWithALine) {
    LaserOdometry lo("test");
    PointList const scan = lodomTestScanAhead();
    lo.setLaserFrame(scan, RobotPose(0, 0, 0), true, "t0");
    RobotPose const before = lo.cur_frame_.odom_pose;
    double const nan = std::nan("");
    struct Case {
        char const* label;
        PointList points;
        RobotPose pose;
    } const cases[] = {
        {"NaN pose", scan, RobotPose(nan, 0, 0)},
        {"NaN point", PointList{point<double>(nan, 1.0)}, RobotPose(0.1, 0, 0)},
        {"infinite heading", scan, RobotPose(0.1, 0, INFINITY)},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        testing::internal::CaptureStdout();
        lo.setLaserFrame(c.points, c.pose, true, "bad");
        std::string const out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("non-finite"), std::string::npos);
        EXPECT_EQ(lo.cur_frame_.odom_pose.x, before.x);
        EXPECT_EQ(lo.cur_stamp_, "t0");
    }
    // An empty scan and a 5 m jump: lines, no crash, finite pose.
    testing::internal::CaptureStdout();
    lo.setLaserFrame({}, RobotPose(0.05, 0, 0), true, "t1");
    lo.setLaserFrame(scan, RobotPose(5.05, 0, 0), true, "t2");
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(std::isfinite(lo.cur_frame_.odom_pose.x));
}

TEST(NavLaserOdom, ConsistencyWindows) {
    LaserOdometry lo("test");
    EXPECT_EQ(lo.window_size_, 6);
    EXPECT_EQ(lo.window_dist_thres_, 0.2);
    EXPECT_EQ(lo.window_angle_thres_, 0.03);
    EXPECT_NE(lo.skip_angle_check_, 0);
    struct Case {
        char const* label;
        double laser, odom;
        bool valid, lagging;
    } const cases[] = {
        {"wheels 1 m, laser 0.5 m", 0.5, 1.0, false, false},
        {"wheels 0.5 m, laser 1 m", 1.0, 0.5, true, true},
        {"agreeing", 1.0, 1.1, true, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        LaserOdometry w("test");
        for (int i = 0; i < 6; ++i) {
            w.laser_window_.push_back(RobotPose(c.laser * i / 5.0, 0, 0));
            w.odom_window_.push_back(RobotPose(c.odom * i / 5.0, 0, 0));
        }
        w.consistencyCheck();
        EXPECT_EQ(w.odom_valid_, c.valid);
        EXPECT_EQ(w.odom_lagging_, c.lagging);
    }
    // Heading check: two windows with the same sign clear the flag, alternating signs do not.
    struct Heading {
        char const* label;
        double first, second;
        bool valid_after_second;
    } const headings[] = {{"same sign", 0.1, 0.1, false}, {"alternating", 0.1, -0.1, true}};
    for (auto const& h : headings) {
        SCOPED_TRACE(h.label);
        LaserOdometry w("test");
        w.skip_angle_check_ = 0;
        for (double a : {h.first, h.second}) {
            w.odom_valid_ = true;
            w.laser_window_ = {RobotPose(0, 0, 0), RobotPose(0, 0, a)};
            w.odom_window_ = {RobotPose(0, 0, 0), RobotPose(0, 0, 0)};
            w.consistencyCheck();
        }
        EXPECT_EQ(w.odom_valid_, h.valid_after_second);
    }
    // Two instances keep their own heading signs.
    LaserOdometry a("a"), b("b");
    a.skip_angle_check_ = b.skip_angle_check_ = 0;
    a.laser_window_ = {RobotPose(0, 0, 0), RobotPose(0, 0, 0.1)};
    a.odom_window_ = {RobotPose(0, 0, 0), RobotPose(0, 0, 0)};
    a.consistencyCheck();
    b.laser_window_ = a.laser_window_;
    b.odom_window_ = a.odom_window_;
    b.consistencyCheck();
    EXPECT_TRUE(b.odom_valid_);
}

TEST(NavLaserOdom, MotionNoiseTable) {
    struct Case {
        char const* label;
        bool jump;
        double residual;
        RobotPose motion;
        bool variety;
        double sxy, stheta;
    } const cases[] = {
        {"jump without ICP", true, -1.0, RobotPose(0.6, 0, 0), true, 0.3, deg2rad(100)},
        {"accepted ICP, small residual", true, 0.01, RobotPose(0.1, 0, 0.0), true, 0.02, deg2rad(1)},
        {"accepted ICP, large residual, turn", false, 0.5, RobotPose(0.1, 0, 0.3), true, 0.1, deg2rad(3)},
        {"no ICP, 0.05 m, variety", false, -1.0, RobotPose(0.05, 0, 0), true, 0.05, deg2rad(3)},
        {"no ICP, 0.05 m, no variety", false, -1.0, RobotPose(0.05, 0, 0), false, 0.1, deg2rad(8)},
        {"no ICP, 1 m, turn", false, -1.0, RobotPose(1.0, 0, 0.1), true, 0.3, deg2rad(4.5836624)},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        LaserOdometry lo("test");
        lo.odom_jump_ = c.jump;
        lo.cloud_residual_ = c.residual;
        lo.cur_motion_ = c.motion;
        lo.cur_variety_ = c.variety;
        RobotPose const n = lo.getMotionNoise();
        EXPECT_NEAR(n.x, c.sxy, 1e-9);
        EXPECT_NEAR(n.y, c.sxy, 1e-9);
        EXPECT_NEAR(n.theta, c.stheta, 1e-6);
    }
}

class NavLaserOdomProfiles : public testing::TestWithParam<LaserOdomProfile> {};

TEST_P(NavLaserOdomProfiles, SettingsAndKernelPerInstance) {
    bool const driver = GetParam() == LaserOdomProfile::Driver;
    LaserOdometry lo("test", GetParam());
    EXPECT_EQ(lo.temp_map_init_frames_, driver ? 1 : 2);
    EXPECT_EQ(lo.icp_window_frames_, driver ? 10 : 50);
    EXPECT_EQ(lo.key_frame_capacity_, driver ? 10u : 70u);
    EXPECT_DOUBLE_EQ(lo.min_update_dist_, driver ? 0.3 : 0.001);
    EXPECT_DOUBLE_EQ(lo.min_update_angle_, deg2rad(driver ? 20.0 : 0.01));
    EXPECT_EQ(lo.curve_matcher_.narrow_params_[0][1], driver ? 0.08 : 0.32);
    lo.setLaserFrame(lodomTestScanAhead(), RobotPose(0, 0, 0), false, "t0");
    EXPECT_DOUBLE_EQ(lo.temp_map_.resolution, driver ? 0.1 : 0.05);
    // The kernel is this instance's: exp(-2 d^2) at 0.1 m, exp(-d^2 / 2) at 0.05 m, whichever was first.
    EXPECT_NEAR(lo.hitKernel()[0][1], driver ? std::exp(-2.0) : std::exp(-0.5), 1e-12);
    // Driver profile: the variety flag is ignored and no variety line is printed.
    testing::internal::CaptureStdout();
    lo.setLaserFrame(lodomTestScanAhead(), RobotPose(0.02, 0, 0), false, "t1");
    std::string const out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("laser variety test -> failed") != std::string::npos, !driver);
    EXPECT_EQ(lo.cur_variety_, driver);
}

INSTANTIATE_TEST_SUITE_P(Both, NavLaserOdomProfiles,
                         testing::Values(LaserOdomProfile::Library, LaserOdomProfile::Driver), [](auto const& info) {
                             return std::string(info.param == LaserOdomProfile::Driver ? "Driver" : "Library");
                         });

// ---------------------------------------------------------------------------------------------------
// Synthetic drives on the test kit's site: lidar at 15 Hz, wheels 3 % long with 1 degree per metre of
// heading drift.

namespace {

struct LodomDriveResult {
    double distance{0.0};
    double end_error{0.0};
    double odom_end_error{0.0};
    double max_cross{0.0};  // largest |y error| (corridor drive along x)
};

LodomDriveResult lodomDrive(LaserOdomProfile profile, std::vector<testkit::Vec2> const& waypoints) {
    testkit::World const world = testkit::World::testSite();
    testkit::LidarConfig lc;
    lc.beams = 721;
    testkit::SimLidar lidar(world, lc);
    double const step = 1.0 / 15.0;  // 1 m/s at 15 Hz
    std::vector<testkit::Pose2> const truth = testkit::driveThrough(waypoints, step, 0.1);
    testkit::OdometryErrors err;
    err.scale = 1.03;
    err.heading_drift_per_m = deg2rad(1.0);
    std::vector<testkit::Pose2> const odom = testkit::odometryFor(truth, err);
    LaserOdometry lo("drive", profile);
    LodomDriveResult r;
    testing::internal::CaptureStdout();
    for (size_t i = 0; i < truth.size(); ++i) {
        PointList const pts = lodomToPoints(lidar.scan(truth[i], i * 66).points_robot);
        double dir = 0.0;
        bool const variety = scanVariaty(pts, dir, 10.0);
        lo.setLaserFrame(pts, RobotPose(odom[i].x, odom[i].y, odom[i].theta), variety, std::to_string(i));
        if (i > 0) r.distance += std::hypot(truth[i].x - truth[i - 1].x, truth[i].y - truth[i - 1].y);
        RobotPose const& p = lo.cur_frame_.odom_pose;
        r.max_cross = std::max(r.max_cross, std::fabs(p.y - truth[i].y));
    }
    testing::internal::GetCapturedStdout();
    RobotPose const& p = lo.cur_frame_.odom_pose;
    r.end_error = std::hypot(p.x - truth.back().x, p.y - truth.back().y);
    r.odom_end_error = std::hypot(odom.back().x - truth.back().x, odom.back().y - truth.back().y);
    return r;
}

}  // namespace

TEST_P(NavLaserOdomProfiles, SyntheticDriveWithVarietyDriftsUnderOnePercent) {
    // Around the hall, clear of the pillars.
    LodomDriveResult const r = lodomDrive(GetParam(), {{3.0, 2.0}, {13.0, 2.0}, {13.0, 8.0}, {3.0, 8.0}, {3.0, 3.0}});
    std::printf("laser odometry (%s): %.1f m driven, end error %.3f m (wheels %.3f m)\n",
                GetParam() == LaserOdomProfile::Driver ? "driver" : "library", r.distance, r.end_error,
                r.odom_end_error);
    EXPECT_GT(r.distance, 30.0);
    EXPECT_LT(r.end_error, 0.01 * r.distance);
    EXPECT_LT(r.end_error, r.odom_end_error);
}

TEST_P(NavLaserOdomProfiles, SyntheticCorridorKeepsTheCrossErrorSmall) {
    // Along the east corridor (y = 5.8 .. 8.2) from inside the hall.
    LodomDriveResult const r = lodomDrive(GetParam(), {{20.0, 7.0}, {33.0, 7.0}});
    std::printf("laser odometry corridor (%s): %.1f m, cross error max %.3f m, end error %.3f m (wheels %.3f m)\n",
                GetParam() == LaserOdomProfile::Driver ? "driver" : "library", r.distance, r.max_cross, r.end_error,
                r.odom_end_error);
    EXPECT_LT(r.max_cross, 0.05);
}

// ---------------------------------------------------------------------------------------------------
// The Monte-Carlo localizer's laser-odometry stage over this class.

TEST(NavLaserOdomStage, ConfigureTakesTheLocalizerParameters) {
    LocalizationParamLaser p;
    p.initial_local_map_frame_cnt = 4;
    p.update_local_map_dist = 7.25;
    p.skip_coarse_weight = 0.55;
    p.static_grid_thres = 0.2;
    p.icp_diff = 0.04;
    p.odom_check_dist = 0.3;
    p.odom_check_angle = 0.05;
    p.odom_check_frames = 8;
    p.skip_odom_angle_check = 0;
    ScanOdometryStage stage;
    LaserOdometry& lo = stage.odometry();
    lo.icp_window_frames_ = 3;
    lo.range_margin_ = 0.5;
    lo.max_icp_fail_ = 2;
    stage.configure(p);
    EXPECT_EQ(lo.temp_map_init_frames_, 4);
    EXPECT_DOUBLE_EQ(lo.temp_map_reset_dist_, 7.25);
    EXPECT_EQ(lo.temp_map_reset_frames_, 72);  // truncated tenths of a metre
    EXPECT_DOUBLE_EQ(lo.skip_coarse_weight_, 0.55);
    EXPECT_DOUBLE_EQ(lo.static_grid_thres_, 0.2);
    EXPECT_DOUBLE_EQ(lo.icp_diff_, 0.04);
    EXPECT_DOUBLE_EQ(lo.cloud_icp_diff_, 0.04);
    EXPECT_DOUBLE_EQ(lo.window_dist_thres_, 0.3);
    EXPECT_DOUBLE_EQ(lo.window_angle_thres_, 0.05);
    EXPECT_EQ(lo.window_size_, 8);
    EXPECT_EQ(lo.skip_angle_check_, 0);
    EXPECT_EQ(lo.icp_window_frames_, 50);
    EXPECT_DOUBLE_EQ(lo.range_margin_, 0.1);
    EXPECT_EQ(lo.max_icp_fail_, 10);
    EXPECT_EQ(lo.profile(), LaserOdomProfile::Library);
}

TEST(NavLaserOdomStage, OutputFollowsTheOdometryAndWindowsClear) {
    testkit::World const world = testkit::World::testSite();
    testkit::LidarConfig lc;
    lc.beams = 721;
    testkit::SimLidar lidar(world, lc);
    ScanOdometryStage stage;
    stage.configure(defaultLocalizationParamLaser());
    testing::internal::CaptureStdout();
    // Wheels 3 % long along the hall: the registered track stays on the truth.
    for (int i = 0; i <= 32; ++i) {
        testkit::Pose2 const truth{3.0 + 0.05 * i, 2.0, 0.0};
        PointList const pts = lodomToPoints(lidar.scan(truth, 66 * i).points_robot);
        stage.setLaserFrame(pts, RobotPose(3.0 + 0.0515 * i, 2.0, 0.0), true, std::to_string(i));
    }
    testing::internal::GetCapturedStdout();
    LaserOdometry const& lo = stage.odometry();
    LaserOdomOutput const& out = stage.output();
    EXPECT_EQ(out.corrected_pose.x, lo.cur_frame_.odom_pose.x);
    EXPECT_EQ(out.cur_motion.x, lo.cur_motion_.x);
    EXPECT_EQ(out.residual, lo.cloud_residual_);
    EXPECT_EQ(out.variety, lo.cloud_variety_);
    EXPECT_EQ(out.scan_ds.size(), lo.cur_scan_ds_.size());
    EXPECT_GE(out.residual, 0.0) << "the cloud stage registered the last frame";
    EXPECT_NEAR(out.corrected_pose.x, 4.6, 0.02) << "the wheels say 4.648";
    EXPECT_EQ(lo.laser_window_.size(), 2u) << "32 frames: five full windows checked and emptied, two fed since";
    stage.clearWindows();
    EXPECT_TRUE(lo.laser_window_.empty());
    EXPECT_TRUE(lo.odom_window_.empty());
    EXPECT_FALSE(stage.getCurMergedScan(3).empty());

    // A restart at a corrected pose other than the odometry's.
    PointList const pts = lodomToPoints(lidar.scan({4.6, 2.0, 0.0}, 9999).points_robot);
    testing::internal::CaptureStdout();
    stage.init(pts, RobotPose(4.7, 2.0, 0.0), RobotPose(4.6, 2.0, 0.0), "r");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(stage.output().corrected_pose.x, 4.6);
    EXPECT_EQ(lo.prev_input_odom_.x, 4.7);
}

TEST(NavLaserOdomStage, TheLocalizerOwnsTheLaserOdometryUnlessGivenAnotherStage) {
    MonteCarloLocalizationLaser own;
    EXPECT_NE(dynamic_cast<ScanOdometryStage*>(own.laser_odom_.get()), nullptr);
    MonteCarloLocalizationLaser wheels(std::make_unique<WheelOdometryStage>());
    EXPECT_NE(dynamic_cast<WheelOdometryStage*>(wheels.laser_odom_.get()), nullptr);
}
