// Laser odometry: coarse-stage selection rules, odometry hops, the motion gate, the local map and the
// point-cloud ring, and heading-only corrections.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "algo/foundation/points_filter.h"
#include "algo/foundation/ray_tracing.h"
#include "algo/localization/laser_odometry.h"
#include "loc_driver.h"

using namespace sdk::algo;
using loctest::Pose;

namespace {

RobotState state(double x, double y, double theta, uint64_t stamp) { return RobotState(Pose(x, y, theta), RobotSpeed(), stamp); }

// A frame with one scan (location 1) of points along two walls seen from the origin.
struct Frame {
    std::vector<ScanWithStatic> scans;
    MergeScan merge;
};

Frame wallFrame() {
    Frame f;
    ScanWithStatic s;
    s.location = 1;
    for (double y = -2.0; y <= 2.0; y += 0.05) s.points.emplace_back(3.0, y);
    for (double x = -1.0; x <= 3.0; x += 0.05) s.points.emplace_back(x, 2.0);
    s.static_flags.assign(s.points.size(), 1);
    f.scans.push_back(s);
    f.merge.points = s.points;
    f.merge.icp_points = s.points;
    for (auto const& p : s.points) f.merge.icp_normals.push_back(p.x == 3.0 ? point<double>(1, 0) : point<double>(0, 1));
    return f;
}

// The two walls of wallFrame() as the lidar sees them from `pose`.
Frame wallFrameSeenFrom(Pose const& pose) {
    Frame f = wallFrame();
    Pose const inverse = absoluteDifference(Pose(), pose);
    f.scans.front().points = transformFrame(f.scans.front().points, inverse);
    f.merge.points = f.merge.icp_points = f.scans.front().points;
    for (auto& n : f.merge.icp_normals) n = transformFrame({n}, Pose(0, 0, inverse.theta)).front();
    return f;
}

// Both odometries on `params`, started on the wall frame at the origin.
void startBoth(tagRobotLocalizationParams& params, LaserOdom& a, LaserOdom& b) {
    Frame const f = wallFrame();
    RobotState const odom = state(0, 0, 0, 1000);
    for (LaserOdom* lo : {&a, &b}) {
        lo->SetParams(&params);
        lo->Init(true, f.scans, f.merge, Pose(), odom, "f0");
    }
}

}  // namespace

TEST(LaserOdomCoarse, SelectionFollowsTheWeights) {
    struct Case {
        char const* label;
        double E, F, G;
        bool rather, hop;
        double dist;
        int select;
        bool fail;
    };
    for (Case const c : {
             Case{"G beats a weaker coarse match", 0.4, 0.6, 0.7, false, false, 0.0, 2, false},
             Case{"prediction best", 0.5, 0.4, 0.3, false, false, 0.0, 0, false},
             Case{"prediction below combination", 0.5, 0.4, 0.6, false, false, 0.0, 2, false},
             Case{"coarse best, agrees with odometry", 0.3, 0.6, 0.35, false, false, 0.0, 1, false},
             Case{"clear coarse win despite difference", 0.3, 0.8, 0.35, true, false, 0.3, 1, false},
             Case{"strong difference, weak match: failure", 0.2, 0.6, 0.25, true, false, 0.3, 0, true},
             Case{"small difference: coarse taken", 0.2, 0.6, 0.25, true, false, 0.2, 1, false},
             Case{"F below 2.1 G, 0.9 G not below E", 0.3, 0.6, 0.35, true, false, 0.3, 2, false},
             Case{"F below 0.5", 0.3, 0.45, 0.4, true, false, 0.3, 2, false},
             Case{"F below 2.1 E, 0.9 G below E", 0.4, 0.6, 0.2, true, false, 0.3, 0, false},
             Case{"hop with F 0.75", 0.2, 0.75, 0.25, true, true, 0.3, 1, false},
             Case{"hop with F 0.7 follows the other rules", 0.2, 0.7, 0.25, true, true, 0.3, 0, true},
         }) {
        CoarseSelection const s = coarseSelect(c.E, c.F, c.G, c.rather, c.hop, c.dist);
        EXPECT_EQ(s.select, c.select) << c.label;
        EXPECT_EQ(s.fail, c.fail) << c.label;
    }
}

TEST(LaserOdom, OdometryHopNeedsALargeFastJumpAndIgnoresOlderOrEqualStamps) {
    LaserOdom lo(common::CommonLogFunctions{});
    Pose motion;
    struct Case {
        char const* label;
        RobotState cur;
        bool hop;
    };
    RobotState const pre = state(0, 0, 0, 1000);
    for (Case const& c : {Case{"0.6 m and 25 deg in 150 ms", state(0.6, 0, 0.436, 1150), true},
                         Case{"the same in 250 ms", state(0.6, 0, 0.436, 1250), false},
                         Case{"0.6 m without turning", state(0.6, 0, 0.0, 1150), false},
                         Case{"small motion", state(0.1, 0, 0.05, 1010), false},
                         Case{"older stamp is no hop", state(0.6, 0, 0.436, 900), false},
                         Case{"equal stamp: no time information, no hop", state(0.6, 0, 0.436, 1000), false},
                         Case{"1 ms later is a hop", state(0.6, 0, 0.436, 1001), true}}) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(lo.judgeOdomHop(pre, c.cur, motion), c.hop) << c.label;
    }
}

// An odometry hop (0.6 m and 25 degrees in 150 ms, the lidar still seeing the walls from where it was) is no motion
// of the robot: the warning is logged, the odometry motion is zero and the prediction the previous pose, so the
// frame, matched there, enters neither the local map's frames nor the point cloud. The same motion over 250 ms, seen
// by the lidar, is followed and the frame enters both.
TEST(LaserOdom, AnOdometryHopIsNoMotionAndTheFrameEntersNothing) {
    Pose const moved(0.6, 0.0, 0.436);
    for (uint64_t const ms : {uint64_t{150}, uint64_t{250}}) {
        bool const hop = ms < 200;
        SCOPED_TRACE(ms);
        auto params = loctest::testParams();
        auto capture = std::make_shared<loctest::LogCapture>();
        LaserOdom lo(loctest::makeLogFunctions("LOC", capture));
        lo.SetParams(&params);
        Frame const first = wallFrame();
        ASSERT_TRUE(lo.SetLaserFrame(true, first.scans, first.merge, state(0, 0, 0, 1000), "0", true));
        size_t const cloud = lo.cloud_points_.size();
        Frame const next = hop ? first : wallFrameSeenFrom(moved);
        ASSERT_TRUE(
            lo.SetLaserFrame(true, next.scans, next.merge, state(moved.x, moved.y, moved.theta, 1000 + ms), "1", true));
        EXPECT_EQ(lo.odom_hop_, hop);
        EXPECT_EQ(capture->contains("Motion odom is too large"), hop);
        EXPECT_TRUE(lo.cloud_ok_);
        Pose const expected = hop ? Pose() : moved;
        EXPECT_NEAR(lo.cur_pose_.x, expected.x, 0.01);
        EXPECT_NEAR(lo.cur_pose_.y, expected.y, 0.01);
        EXPECT_NEAR(lo.cur_pose_.theta, expected.theta, 0.005);
        if (hop) {
            EXPECT_EQ(lo.odom_motion_, Pose());
            EXPECT_EQ(lo.frame_scans_->size(), 1u);
            EXPECT_EQ(lo.cloud_points_.size(), cloud);
        } else {
            EXPECT_NEAR(lo.odom_motion_.x, moved.x, 1e-9);
            EXPECT_EQ(lo.frame_scans_->size(), 2u);
            EXPECT_GT(lo.cloud_points_.size(), cloud);
        }
    }
}

TEST(LaserOdom, FirstFrameStartsAtTheOdometryAndTheGateCountsSmallSteps) {
    auto params = loctest::testParams();
    LaserOdom lo(common::CommonLogFunctions{});
    lo.SetParams(&params);
    Frame const f = wallFrame();
    EXPECT_TRUE(lo.SetLaserFrame(true, f.scans, f.merge, state(1, 2, 0.1, 0), "0", true));
    EXPECT_EQ(lo.cur_pose_, Pose(1, 2, 0.1));
    EXPECT_TRUE(lo.initialized_);
    // cur_odom_ is still zero after the first frame: the second is measured from the zero pose.
    EXPECT_TRUE(lo.SetLaserFrame(true, f.scans, f.merge, state(1, 2, 0.1, 100), "1", true));
    // Three steps of 3 cm are gated; the fourth (12 cm in all) is taken.
    double x = 1.0;
    for (int i = 0; i < 3; ++i) {
        x += 0.03;
        EXPECT_FALSE(lo.SetLaserFrame(true, f.scans, f.merge, state(x, 2, 0.1, 200 + 100 * i), "g", true)) << i;
    }
    x += 0.03;
    EXPECT_TRUE(lo.SetLaserFrame(true, f.scans, f.merge, state(x, 2, 0.1, 600), "t", true));
    // With the gate off every frame is taken.
    EXPECT_TRUE(lo.SetLaserFrame(true, f.scans, f.merge, state(x + 0.01, 2, 0.1, 700), "f", false));
}

TEST(LaserOdom, BarelyMovingFrameIsTakenButNotMatched) {
    auto params = loctest::testParams();
    LaserOdom lo(common::CommonLogFunctions{});
    lo.SetParams(&params);
    Frame const f = wallFrame();
    lo.SetLaserFrame(true, f.scans, f.merge, state(0, 0, 0, 0), "0", true);
    lo.SetLaserFrame(true, f.scans, f.merge, state(0, 0, 0, 100), "1", false);
    size_t const buffered = lo.frame_scans_->size();
    EXPECT_TRUE(lo.SetLaserFrame(true, f.scans, f.merge, state(0.003, 0, 0.002, 200), "2", false));
    EXPECT_TRUE(lo.coarse_ok_ && lo.per_step_ok_ && lo.cloud_ok_);
    EXPECT_EQ(lo.per_step_dist_diff_, 0.0);
    EXPECT_EQ(lo.frame_scans_->size(), buffered);
    EXPECT_NEAR(lo.cur_pose_.x, 0.003, 1e-9);
}

TEST(LaserOdom, KernelAndRecentringCountFollowTheParameters) {
    auto params = loctest::testParams();
    LaserOdom lo(common::CommonLogFunctions{});
    params.update_local_map_dist = 0.3;
    lo.SetParams(&params);
    EXPECT_EQ(lo.max_map_frame_cnt_, 2);  // 0.3 / 0.1 truncates to 2
    params.update_local_map_dist = 2.0;
    lo.SetParams(&params);
    EXPECT_EQ(lo.max_map_frame_cnt_, 20);
    EXPECT_DOUBLE_EQ(lo.kernel_[0][0], 1.0);
    EXPECT_NEAR(lo.kernel_[0][1], 0.6065, 1e-4);
    EXPECT_NEAR(lo.kernel_[1][1], 0.3679, 1e-4);
    EXPECT_NEAR(lo.kernel_[2][2], 0.0183, 1e-4);
    EXPECT_NEAR(lo.kernel_[3][3], 0.000123, 1e-6);
}

TEST(LaserOdom, StaticHitsStampTheKernelOnlyOnFreeOrUnknownCells) {
    auto params = loctest::testParams();
    params.static_grid_thres = 0.5;
    params.min_map_range = 0.0;
    LaserOdom lo(common::CommonLogFunctions{});
    lo.SetParams(&params);
    initMap(lo.temp_map_, Pose(), 10.0, 0.05);
    ScanWithStatic s;
    s.location = 1;
    s.points = {{2.0, 0.0}, {0.0, 2.0}, {-2.0, 0.0}};
    s.static_flags = {1, 1, 0};
    auto cell = [&](double x, double y) -> double& {
        return lo.temp_map_.cells[gridIndex(y, lo.temp_map_.origin.y, 0.05)][gridIndex(x, lo.temp_map_.origin.x, 0.05)];
    };
    cell(0.0, 2.0) = 0.3;  // between 0 and the static threshold: a hit here stamps nothing
    lo.UpdateTempMap(Pose(), s, 1);
    EXPECT_DOUBLE_EQ(cell(2.0, 0.0), 1.0);
    EXPECT_NEAR(cell(2.05, 0.05), lo.kernel_[1][1], 1e-12);
    EXPECT_DOUBLE_EQ(cell(0.0, 2.0), 0.3);
    EXPECT_LT(cell(0.05, 2.0), 0.0);  // untouched neighbour
    // A dynamic point only clears its ray.
    EXPECT_LT(cell(-2.0, 0.0), 0.0);
    EXPECT_DOUBLE_EQ(cell(-1.0, 0.0), 0.0);
    EXPECT_EQ(lo.map_frame_cnt_, 1);
    // A pose off the local map changes nothing.
    lo.UpdateTempMap(Pose(50, 50, 0), s, 1);
    EXPECT_EQ(lo.map_frame_cnt_, 1);
}

// The temp map's update, cell for cell and bit for bit, is the plain rule: each ray's cells from the
// sensor to 0.3 m short of the point (at most free_map_range) lowered in turn (unknown to 0, else by
// change_rate of itself), then, for a static point whose cell is free or unknown, the 7 x 7 kernel
// raised onto the cells around the hit; here with a mounted sensor, rays that leave the map on every
// side, kernels cut by the map's edge and cells of every kind beforehand, for the usual rate, the ends
// of [0, 1] and rates outside it (zeros compared with their sign).
TEST(LaserOdom, TempMapUpdateIsThePlainRayAndKernelRule) {
    for (double const rate : {0.1, 0.0, 1.0, 1.7, -0.3}) {
        SCOPED_TRACE(rate);
        auto params = loctest::testParams();
        params.static_grid_thres = 0.5;
        params.min_map_range = 0.1;
        params.change_rate = rate;
        using Mount = decltype(params.laser_install_pose_map)::mapped_type;
        params.laser_install_pose_map["2"] = Mount(0.3, -0.1, 0.4);
        LaserOdom lo(common::CommonLogFunctions{});
        lo.SetParams(&params);
        initMap(lo.temp_map_, Pose(0.4, -0.3, 0.0), 6.0, 0.05);
        GridMap& m = lo.temp_map_;
        for (int r = 0; r < m.height; ++r)
            for (int c = 0; c < m.width; ++c) {
                int const k = (r * 31 + c * 17) % 7;
                m.cells[r][c] = k == 0 ? -1.0 : k == 1 ? 0.0 : k == 2 ? 0.7 : 0.05 * k;
            }
        // A spiral of rays of every length, and a star of rays at every sixteenth of a turn around the
        // sensor (rows, columns and diagonals of cells, lines inside the map).
        for (bool const star : {false, true}) {
            SCOPED_TRACE(star ? "star" : "spiral");
            Pose const pose(0.2, -0.1, star ? -0.4 : 0.9);
            Pose const sensor_pose = absoluteSum(pose, params.laser_install_pose_map["2"]);
            double const pc = std::cos(pose.theta), ps = std::sin(pose.theta);
            ScanWithStatic s;
            s.location = 2;
            for (int i = 0; i < 90; ++i) {
                if (star) {
                    // The point r away from the sensor at the angle, in the robot's frame.
                    double const a = std::acos(-1.0) / 8.0 * (i % 16), r = 0.55 + 0.045 * i;
                    double const wx = sensor_pose.x + r * std::cos(a) - pose.x,
                                 wy = sensor_pose.y + r * std::sin(a) - pose.y;
                    s.points.emplace_back(pc * wx + ps * wy, -ps * wx + pc * wy);
                } else {
                    double const a = 0.07 * i, r = 0.05 + 0.11 * i;
                    s.points.emplace_back(r * std::cos(a), r * std::sin(a));
                }
                s.static_flags.push_back(i % 3 != 0 ? 1 : 0);
            }
            GridMap const start_map = m;
            GridMap plain = m;
            {
                auto cellOf = [&plain](double x, double y) {
                    return point<int>(gridIndex(x, plain.origin.x, plain.resolution),
                                      gridIndex(y, plain.origin.y, plain.resolution));
                };
                Pose const mount = params.laser_install_pose_map["2"];
                Pose const sensor = absoluteSum(pose, mount);
                point<int> const S = cellOf(sensor.x, sensor.y);
                double const cm = std::cos(mount.theta), sm = std::sin(mount.theta);
                Pose const inv(-cm * mount.x - sm * mount.y, sm * mount.x - cm * mount.y, -mount.theta);
                double const cs = std::cos(sensor.theta), ss = std::sin(sensor.theta);
                std::vector<point<double>> const local = transformFrame(s.points, inv);
                for (size_t i = 0; i < local.size(); ++i) {
                    point<double> const& q = local[i];
                    double const r = std::hypot(q.x, q.y);
                    if (r <= params.min_map_range) continue;
                    double const f = (std::min(params.free_map_range, r) - 0.3) / r;
                    point<int> const E =
                        cellOf(sensor.x + cs * f * q.x - ss * f * q.y, sensor.y + ss * f * q.x + cs * f * q.y);
                    forEachLineCell(S, E, [&plain, &params](int x, int y) {
                        if (plain.inMap(y, x)) {
                            double& v = plain.cells[y][x];
                            v = v < 0.0 ? 0.0 : v - params.change_rate * v;
                        }
                        return true;
                    });
                    if (r > params.max_map_range || s.static_flags[i] == 0) continue;
                    point<int> const H = cellOf(sensor.x + cs * q.x - ss * q.y, sensor.y + ss * q.x + cs * q.y);
                    if (!plain.inMap(H.y, H.x)) continue;
                    double const v = plain.cells[H.y][H.x];
                    if (!(v <= 0.0 || v >= params.static_grid_thres)) continue;
                    for (int dy = -3; dy <= 3; ++dy)
                        for (int dx = -3; dx <= 3; ++dx)
                            if (plain.inMap(H.y + dy, H.x + dx)) {
                                double& c = plain.cells[H.y + dy][H.x + dx];
                                c = std::max(c, lo.kernel_[std::abs(dx)][std::abs(dy)]);
                            }
                }
            }
            GridMap const before = m;
            lo.UpdateTempMap(pose, s, 2);
            int differing = 0, changed = 0, stamped = 0;
            for (int r = 0; r < m.height; ++r)
                for (int c = 0; c < m.width; ++c) {
                    differing += m.cells[r][c] != plain.cells[r][c] ||
                                         std::signbit(m.cells[r][c]) != std::signbit(plain.cells[r][c])
                                     ? 1
                                     : 0;
                    changed += m.cells[r][c] != before.cells[r][c] ? 1 : 0;
                    stamped += m.cells[r][c] == 1.0 ? 1 : 0;
                }
            EXPECT_EQ(differing, 0);
            // (A rate of 0 leaves the known cells as they are: only unknown and stamped cells change.)
            EXPECT_GT(changed, star ? 300 : rate == 0.0 ? 500 : 1000);
            // (The star's longer rays cross the stamps of the shorter ones on their line and lower them.)
            if (!star) {
                EXPECT_GT(stamped, 3);
            }
            m = start_map;
        }
    }
}

// A matched frame goes into the local map and the buffers by InsertFrame, which leaves out the drawing
// of a frame whose recentring clears the map anyway: the map (every cell, its origin and centre), the
// frame count and the cloud come out as drawing every frame and then updating the buffers, along a
// drive that recentres several times (with and without frames entered again), and past a jump off
// the map; and along a slow drive whose recentrings come from the frame count alone.
TEST(LaserOdom, InsertingAFrameIsDrawingItThenUpdatingTheBuffers) {
    for (int replayed : {2, 0}) {
        SCOPED_TRACE(replayed);
        auto params = loctest::testParams();
        params.update_local_map_dist = 1.0;
        params.initial_local_map_frame_cnt = replayed;
        LaserOdom inserted(common::CommonLogFunctions{}), drawn(common::CommonLogFunctions{});
        startBoth(params, inserted, drawn);
        Frame const f = wallFrame();
        int recentred = 0;
        std::vector<Pose> drive;
        for (int k = 1; k <= 9; ++k) drive.emplace_back(0.4 * k, 0.05 * k, 0.02 * k);
        drive.emplace_back(25.0, 3.0, 0.3);  // off the 30 m map
        drive.emplace_back(25.3, 3.1, 0.3);
        for (Pose const& pose : drive) {
            Pose const centre = drawn.map_center_;
            inserted.InsertFrame(f.merge, pose, f.scans);
            for (auto const& s : f.scans) drawn.UpdateTempMap(pose, s, s.location);
            drawn.UpdateLaserPoints(f.merge, pose, f.scans);
            if (drawn.map_center_.x != centre.x) ++recentred;
            ASSERT_EQ(inserted.temp_map_.origin.x, drawn.temp_map_.origin.x);
            ASSERT_EQ(inserted.temp_map_.origin.y, drawn.temp_map_.origin.y);
            ASSERT_TRUE(inserted.temp_map_.cells == drawn.temp_map_.cells) << pose.x;
            EXPECT_EQ(inserted.map_frame_cnt_, drawn.map_frame_cnt_) << pose.x;
            EXPECT_EQ(inserted.map_center_.x, drawn.map_center_.x);
            EXPECT_EQ(inserted.cloud_points_.size(), drawn.cloud_points_.size());
        }
        EXPECT_GE(recentred, 4);
    }
    for (int replayed : {3, 0}) {
        SCOPED_TRACE(replayed);
        auto params = loctest::testParams();
        params.update_local_map_dist = 1.0;  // recentred once 10 scans were drawn
        params.initial_local_map_frame_cnt = replayed;
        LaserOdom inserted(common::CommonLogFunctions{}), drawn(common::CommonLogFunctions{});
        startBoth(params, inserted, drawn);
        Frame const f = wallFrame();
        int recentred = 0;
        for (int k = 1; k <= 24; ++k) {
            Pose const pose(0.02 * k, 0.01 * k, 0.003 * k);  // never 1 m from a centre
            int const count = drawn.map_frame_cnt_;
            inserted.InsertFrame(f.merge, pose, f.scans);
            for (auto const& s : f.scans) drawn.UpdateTempMap(pose, s, s.location);
            drawn.UpdateLaserPoints(f.merge, pose, f.scans);
            if (drawn.map_frame_cnt_ <= count) ++recentred;
            ASSERT_EQ(inserted.temp_map_.origin.x, drawn.temp_map_.origin.x);
            ASSERT_TRUE(inserted.temp_map_.cells == drawn.temp_map_.cells) << k;
            EXPECT_EQ(inserted.map_frame_cnt_, drawn.map_frame_cnt_) << k;
            EXPECT_EQ(inserted.map_center_.x, drawn.map_center_.x);
        }
        EXPECT_GE(recentred, 2);
    }
}

// The merged scan is the rule written out, bit for bit: the newest n buffered frames (fewer when fewer
// are buffered), a frame farther than merge_dist from the current pose left out but counted, each point
// whose world position lies on a dynamic cell of the local map dropped, the rest moved into the current
// robot frame and thinned at 0.05 m; here with frames of two scans, dynamic cells under some of their
// points and one frame out of reach.
TEST(LaserOdom, MergedScanIsTheNewestFramesUndynamicPointsInTheCurrentFrame) {
    auto params = loctest::testParams();
    params.merge_dist = 1.5;
    params.static_grid_thres = 0.5;
    LaserOdom lo(common::CommonLogFunctions{});
    lo.SetParams(&params);
    Frame f = wallFrame();
    ScanWithStatic second = f.scans.front();
    second.location = 2;
    for (auto& p : second.points) p = point<double>(p.x * 0.5 - 0.3, -p.y + 0.01);
    f.scans.push_back(second);
    lo.Init(true, f.scans, f.merge, Pose(), state(0, 0, 0, 1000), "f0");
    std::vector<Pose> const poses = {Pose(0.3, 0.1, 0.05), Pose(4.0, 0.0, 0.0), Pose(0.6, 0.2, 0.1),
                                     Pose(0.9, 0.25, 0.12)};
    for (Pose const& pose : poses) lo.UpdateLaserPoints(f.merge, pose, f.scans);
    // Some cells of the map dynamic (free, under the threshold): every fifth cell of a band of rows.
    GridMap& m = lo.temp_map_;
    int dynamic = 0;
    for (int r = m.height / 2 - 30; r < m.height / 2 + 30; ++r)
        for (int c = 0; c < m.width; c += 5, ++dynamic) m.cells[r][c] = 0.2;
    ASSERT_GT(dynamic, 100);
    lo.cur_pose_ = Pose(0.8, 0.3, 0.11);
    for (int n : {1, 3, 4, 9}) {
        SCOPED_TRACE(n);
        std::vector<point<double>> list;
        int used = 0;
        int reached = 0;
        for (size_t k = lo.frame_scans_->size(); k-- > 0 && used < n; ++used) {
            Pose const fp = (*lo.frame_poses_)[k];
            Pose const rel = absoluteDifference(fp, lo.cur_pose_);
            if (std::hypot(rel.x, rel.y) > params.merge_dist) continue;
            ++reached;
            for (auto const& scan : (*lo.frame_scans_)[k])
                for (auto const& p : scan.points) {
                    double const c = std::cos(fp.theta), s = std::sin(fp.theta);
                    point<double> const w(fp.x + c * p.x - s * p.y, fp.y + s * p.x + c * p.y);
                    if (dynamicPoint(w, m, params.static_grid_thres)) continue;
                    double const rc = std::cos(rel.theta), rs = std::sin(rel.theta);
                    list.emplace_back(rel.x + rc * p.x - rs * p.y, rel.y + rs * p.x + rc * p.y);
                }
        }
        std::vector<point<double>> const want = uniformDownsampleSimple(list, 0.05);
        std::vector<point<double>> const got = lo.GetMergedScan(n);
        ASSERT_EQ(got.size(), want.size());
        EXPECT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(point<double>)), 0);
        EXPECT_GT(got.size(), 50u);
        // Five frames buffered; the one 4 m off is out of reach (and among the newest four).
        EXPECT_EQ(reached, n == 1 ? 1 : n == 9 ? 4 : n - 1);
    }
}

// The cloud's box is kept from the boxes of its frames: it equals the box of the points themselves
// (from the first point on, by std::min and std::max) after every frame, through frames without
// points, a frame with a point that is not a number and a cloud emptied from outside.
TEST(LaserOdom, PointCloudBoxIsTheBoxOfItsPoints) {
    auto params = loctest::testParams();
    params.frame_buffer_size = 4;
    LaserOdom lo(common::CommonLogFunctions{});
    lo.SetParams(&params);
    auto walked = [](std::vector<point<double>> const& pts) {
        Range2D r;
        if (pts.empty()) return r;
        r.xmin = r.xmax = pts.front().x;
        r.ymin = r.ymax = pts.front().y;
        for (auto const& p : pts) {
            r.xmin = std::min(r.xmin, p.x);
            r.xmax = std::max(r.xmax, p.x);
            r.ymin = std::min(r.ymin, p.y);
            r.ymax = std::max(r.ymax, p.y);
        }
        return r;
    };
    auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    for (int k = 0; k < 30; ++k) {
        SCOPED_TRACE(k);
        size_t const n = k % 7 == 3 ? 0 : static_cast<size_t>(1 + (k * 5) % 9);
        std::vector<point<double>> pts, normals;
        for (size_t i = 0; i < n; ++i) {
            double const a = 0.7 * static_cast<double>(i) + 0.3 * k;
            pts.emplace_back((k % 5) * std::cos(a) - 0.5 * i, 2.0 * std::sin(a * 1.3) + 0.1 * k);
            normals.emplace_back(1.0, 0.0);
        }
        if (k == 16) pts[0].y = std::nan("");
        if (k == 24) {
            lo.cloud_points_.clear();
            lo.cloud_normals_.clear();
        }
        lo.UpdateICPpoints(pts, normals, Pose(0.1 * k, -0.2 * k, 0.05 * k));
        Range2D const r = walked(lo.cloud_points_);
        EXPECT_TRUE(same(lo.cloud_range_.xmin, r.xmin) && same(lo.cloud_range_.xmax, r.xmax) &&
                    same(lo.cloud_range_.ymin, r.ymin) && same(lo.cloud_range_.ymax, r.ymax))
            << lo.cloud_range_.xmin << " " << r.xmin << " " << lo.cloud_range_.ymax << " " << r.ymax;
    }
}

// The cloud fit takes the normals' angles the per-step fit worked out for the same scan: its pose and
// inliers are those of a fit that works them out itself, for a filtered scan and an unfiltered one,
// and a scan changed after the per-step fit is not matched with the old angles.
TEST(LaserOdom, CloudFitWithTheStepFitsAnglesIsTheSameFit) {
    for (bool variety : {true, false}) {
        SCOPED_TRACE(variety);
        auto params = loctest::testParams();
        Frame const f = wallFrame();
        LaserOdom a(common::CommonLogFunctions{}), b(common::CommonLogFunctions{});
        for (LaserOdom* lo : {&a, &b}) {
            lo->SetParams(&params);
            lo->Init(variety, f.scans, f.merge, Pose(), state(0, 0, 0, 1000), "f0");
            lo->pre_scan_ = f.merge;
            lo->cur_scan_ = f.merge;
            double const c = std::cos(-0.03), sn = std::sin(-0.03);
            for (auto* list : {&lo->cur_scan_.icp_points, &lo->cur_scan_.icp_normals})
                for (auto& p : *list) p = point<double>(c * p.x - sn * p.y + 0.04, sn * p.x + c * p.y - 0.02);
            lo->pre_pose_ = Pose();
            lo->cur_pose_ = Pose(0.01, 0.0, 0.01);
            lo->odom_motion_ = lo->cur_pose_;
            lo->laser_variety_ = variety;
            lo->PerStepIcp();
        }
        ASSERT_EQ(a.scan_normal_angles_.size(), a.cur_scan_.icp_normals.size());
        b.scan_normal_angles_.clear();  // b's cloud fit works the angles out itself
        a.CloudIcp();
        b.CloudIcp();
        EXPECT_EQ(a.cur_pose_.x, b.cur_pose_.x);
        EXPECT_EQ(a.cur_pose_.y, b.cur_pose_.y);
        EXPECT_EQ(a.cur_pose_.theta, b.cur_pose_.theta);
        EXPECT_EQ(a.cloud_inliers_, b.cloud_inliers_);
        EXPECT_EQ(a.cloud_ok_, b.cloud_ok_);
        EXPECT_FALSE(a.cloud_inliers_.empty());
    }
    // Angles kept for other normals are not used: the scan's normals turned by pi give the same
    // inliers as the plain fit of the turned scan.
    auto params = loctest::testParams();
    Frame const f = wallFrame();
    LaserOdom a(common::CommonLogFunctions{}), b(common::CommonLogFunctions{});
    for (LaserOdom* lo : {&a, &b}) {
        lo->SetParams(&params);
        lo->Init(true, f.scans, f.merge, Pose(), state(0, 0, 0, 1000), "f0");
        lo->pre_scan_ = f.merge;
        lo->cur_scan_ = f.merge;
        lo->pre_pose_ = lo->cur_pose_ = Pose();
        lo->odom_motion_ = Pose();
        lo->PerStepIcp();
        for (auto& n : lo->cur_scan_.icp_normals) n = point<double>(-n.y, n.x);  // now across the walls
    }
    b.scan_normal_angles_.clear();
    a.CloudIcp();
    b.CloudIcp();
    EXPECT_EQ(a.cloud_inliers_, b.cloud_inliers_);
    EXPECT_EQ(a.cur_pose_.theta, b.cur_pose_.theta);
}

TEST(LaserOdom, PointCloudKeepsTheLastFramesOfItsRing) {
    auto params = loctest::testParams();
    params.frame_buffer_size = 3;
    LaserOdom lo(common::CommonLogFunctions{});
    lo.SetParams(&params);
    for (int k = 1; k <= 5; ++k) {
        std::vector<point<double>> pts(static_cast<size_t>(k), point<double>(k, 0.0));
        std::vector<point<double>> normals(pts.size(), point<double>(1.0, 0.0));
        lo.UpdateICPpoints(pts, normals, Pose(0, 0, M_PI / 2));
    }
    // Frames 3, 4 and 5: 3 + 4 + 5 points, turned by 90 degrees.
    ASSERT_EQ(lo.cloud_points_.size(), 12u);
    EXPECT_NEAR(lo.cloud_points_.front().y, 3.0, 1e-12);
    EXPECT_NEAR(lo.cloud_points_.back().y, 5.0, 1e-12);
    EXPECT_NEAR(lo.cloud_normals_.front().y, 1.0, 1e-12);
    EXPECT_NEAR(lo.cloud_range_.ymin, 3.0, 1e-12);
    EXPECT_NEAR(lo.cloud_range_.ymax, 5.0, 1e-12);
}

TEST(LaserOdom, AScanOutsideTheCloudIsMatchedAgainstTheWholeCloud) {
    auto params = loctest::testParams();
    auto capture = std::make_shared<loctest::LogCapture>();
    LaserOdom lo(loctest::makeLogFunctions("LOC", capture));
    lo.SetParams(&params);
    lo.UpdateICPpoints({{0, 0}, {1, 0}}, {{0, 1}, {0, 1}}, Pose());
    std::vector<point<double>> normals;
    auto const sel = lo.DownSampleWithRange2D(normals, {{10, 10}, {11, 10}});
    EXPECT_EQ(sel.size(), 2u);
    EXPECT_EQ(normals.size(), 2u);
    EXPECT_TRUE(capture->contains("ICP points sampling error, Range2D: "));
}

// The cloud stage takes a fit only within 1.5 degrees and 0.25 m of the pose it starts from, and of a fit with
// variety it takes only the heading once it lies more than icp_diff away: here the wall frame matched against the
// cloud it built at the origin, started off the origin by a turn or a shift.
TEST(LaserOdom, TheCloudStageTakesAFitWithinItsGates) {
    struct Case {
        char const* label;
        Pose start;
        bool ok;
        bool heading_only;
    };
    for (Case const& c : {Case{"turned 0.02 rad", Pose(0, 0, 0.02), true, false},
                          Case{"turned 0.03 rad", Pose(0, 0, -0.03), false, false},
                          Case{"shifted 3 cm", Pose(0.03, -0.02, 0), true, false},
                          Case{"shifted 5.7 cm, beyond icp_diff", Pose(0.04, -0.04, 0.005), true, true}}) {
        SCOPED_TRACE(c.label);
        auto params = loctest::testParams();
        ASSERT_EQ(params.icp_diff, 0.05);
        LaserOdom lo(common::CommonLogFunctions{});
        lo.SetParams(&params);
        Frame const f = wallFrame();
        lo.Init(true, f.scans, f.merge, Pose(), state(0, 0, 0, 1000), "f0");
        lo.laser_variety_ = true;
        lo.cur_pose_ = c.start;
        EXPECT_EQ(lo.CloudIcp(), c.ok);
        if (!c.ok) {
            EXPECT_GT(lo.cloud_angle_diff_, 0.0262);
            EXPECT_EQ(lo.cur_pose_, c.start);
            continue;
        }
        EXPECT_TRUE(lo.cloud_variety_);
        EXPECT_EQ(lo.cloud_large_diff_, c.heading_only);
        EXPECT_NEAR(lo.cur_pose_.theta, 0.0, 1e-3);
        Pose const position = c.heading_only ? c.start : Pose();
        EXPECT_NEAR(lo.cur_pose_.x, position.x, c.heading_only ? 0.0 : 1e-3);
        EXPECT_NEAR(lo.cur_pose_.y, position.y, c.heading_only ? 0.0 : 1e-3);
    }
}

TEST(LaserOdom, HeadingOnlyCorrectionsStayWrapped) {
    // A per-step match across +-pi: the previous heading near pi plus a small turn must come out in
    // (-pi, pi], not above pi.
    auto params = loctest::testParams();
    params.icp_diff = -1.0;  // every accepted result counts as "large": only the heading is used
    params.max_dist_icp_diff = 10.0;
    params.max_angle_icp_diff = 10.0;
    LaserOdom lo(common::CommonLogFunctions{});
    lo.SetParams(&params);
    Frame const f = wallFrame();
    lo.pre_scan_ = f.merge;
    // The robot turned by +0.02 rad: the current scan is the previous one turned by -0.02.
    double const c = std::cos(-0.02), sn = std::sin(-0.02);
    lo.cur_scan_ = f.merge;
    for (auto* list : {&lo.cur_scan_.icp_points, &lo.cur_scan_.icp_normals, &lo.cur_scan_.points})
        for (auto& p : *list) p = point<double>(c * p.x - sn * p.y, sn * p.x + c * p.y);
    lo.pre_pose_ = Pose(0, 0, M_PI - 0.01);
    lo.cur_pose_ = absoluteSum(lo.pre_pose_, Pose(0, 0, 0.02));
    lo.odom_motion_ = Pose(0, 0, 0.02);
    lo.PerStepIcp();
    ASSERT_TRUE(lo.per_step_ok_);
    EXPECT_TRUE(lo.per_step_large_diff_);  // so only the heading was taken
    EXPECT_LE(lo.cur_pose_.theta, M_PI);
    EXPECT_GT(lo.cur_pose_.theta, -M_PI);
    EXPECT_NEAR(lo.cur_pose_.theta, -M_PI + 0.01, 1e-3);
}

TEST(LaserOdom, AnUnusableLocalMapSizeMatchesNothingAndDoesNotCrash) {
    auto params = loctest::testParams();
    params.local_map_size = 0.0;  // the local map cannot be made
    LaserOdom lo(common::CommonLogFunctions{});
    lo.SetParams(&params);
    Frame const f = wallFrame();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(lo.SetLaserFrame(true, f.scans, f.merge, state(0, 0, 0, 0), "0", true));
    EXPECT_TRUE(lo.SetLaserFrame(true, f.scans, f.merge, state(0.2, 0, 0, 100), "1", true));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(lo.temp_map_.width, 0);
    EXPECT_FALSE(lo.coarse_ok_);  // nothing to match against: re-initialised at the prediction
    EXPECT_NEAR(lo.cur_pose_.x, 0.2, 1e-9);
}

// A failed coarse match re-initialises at the frame's prediction; the frame after it starts again from
// that pose moved by its own odometry motion, never from a motion of zero (the pose would stand still).
TEST(LaserOdom, TheFrameAfterAFailedCoarseMatchStartsFromTheOdometryPrediction) {
    auto params = loctest::testParams();
    params.local_map_size = 0.0;  // no local map: every coarse match fails
    LaserOdom lo(common::CommonLogFunctions{});
    lo.SetParams(&params);
    Frame const f = wallFrame();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(lo.SetLaserFrame(true, f.scans, f.merge, state(0, 0, 0, 0), "0", true));
    double x = 0.0;
    for (int k = 1; k <= 3; ++k) {
        SCOPED_TRACE("frame " + std::to_string(k));
        x += 0.3 * k;  // 0.3, 0.6 and 0.9 m a frame
        EXPECT_TRUE(lo.SetLaserFrame(true, f.scans, f.merge, state(x, 0, 0, 1000 * k), std::to_string(k), true));
        EXPECT_FALSE(lo.coarse_ok_);
        EXPECT_NEAR(lo.odom_motion_.x, 0.3 * k, 1e-9);
        EXPECT_NEAR(lo.cur_pose_.x, x, 1e-9);
        EXPECT_NEAR(lo.MakeFrame(std::to_string(k), 1000 * k).pose.x, x, 1e-9);
    }
    testing::internal::GetCapturedStdout();
}

TEST(LaserOdom, TheTwelfthCloudFailureInARowReinitialises) {
    auto params = loctest::testParams();
    params.skip_coarse_weight = 0.0;  // the coarse stage always passes
    auto capture = std::make_shared<loctest::LogCapture>();
    LaserOdom lo(loctest::makeLogFunctions("LOC", capture));
    lo.SetParams(&params);
    Frame const f = wallFrame();
    lo.scans_ = f.scans;
    lo.cur_scan_ = f.merge;
    lo.pre_scan_ = f.merge;
    initMap(lo.temp_map_, Pose(), 10.0, 0.05);
    // An empty point cloud: every cloud match fails.
    testing::internal::CaptureStdout();
    lo.cloud_fail_cnt_ = 10;  // ten failures so far
    lo.Process();
    EXPECT_EQ(lo.cloud_fail_cnt_, 11);
    EXPECT_FALSE(capture->contains("Too many CloudIcp fails. Reinit laser odom"));
    lo.cloud_points_.clear();
    lo.cloud_normals_.clear();
    lo.Process();
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(capture->contains("Too many CloudIcp fails. Reinit laser odom"));
    EXPECT_EQ(lo.cloud_fail_cnt_, 0);  // Init starts the count again
}

// A log or a robot whose stamps repeat: every step is a real motion of 1 m and 30 degrees, which the
// laser odometry must follow instead of zeroing it as a jump.
TEST(LaserOdom, RepeatedStampsKeepTheOdometryMotion) {
    auto params = loctest::testParams();
    LaserOdom lo(common::CommonLogFunctions{});
    lo.SetParams(&params);
    Frame const f = wallFrame();
    EXPECT_TRUE(lo.SetLaserFrame(true, f.scans, f.merge, state(0, 0, 0, 5000), "0", true));
    EXPECT_TRUE(lo.SetLaserFrame(true, f.scans, f.merge, state(1.0, 0, 0.5236, 5000), "1", true));
    EXPECT_FALSE(lo.odom_hop_);
    EXPECT_NEAR(lo.odom_motion_.x, 1.0, 1e-9);
    EXPECT_NEAR(lo.odom_motion_.theta, 0.5236, 1e-9);
}

namespace {
// A far wall at 11 m: within max_map_range (12 m), beyond free_map_range (8 m); every point static.
ScanWithStatic farWallScan() {
    ScanWithStatic far;
    far.location = 1;
    for (double y = -3.0; y <= 3.0; y += 0.05) far.points.emplace_back(11.0, y);
    far.static_flags.assign(far.points.size(), 1);
    return far;
}
}  // namespace

// A re-initialisation and a recentring set every cell the local map's drawings wrote back to unknown:
// after frames drawn at poses across the map, up to its edges and with hits beyond the free range (whose
// stamps reach past every ray's end), the map is the one a fresh laser odometry starts with, to the bit;
// and where the map's size changed, the new size's.
TEST(LaserOdom, ClearingTheLocalMapSetsBackEveryCellItsDrawingsWrote) {
    auto params = loctest::testParams();
    params.initial_local_map_frame_cnt = 0;  // a recentring enters no frames again
    Frame const f = wallFrame();
    ScanWithStatic const far = farWallScan();
    std::vector<Pose> const drawn_at = {Pose(0.5, 0.2, 0.1), Pose(-12.0, 4.0, 3.0), Pose(13.5, -13.8, -0.7),
                                        Pose(2.0, 14.6, 1.5), Pose(-3.0, -2.0, -2.2)};
    auto drawAll = [&](LaserOdom& lo) {
        for (Pose const& p : drawn_at) {
            lo.UpdateTempMap(p, f.scans.front(), 1);
            lo.UpdateTempMap(p, far, 1);
        }
    };
    auto unknownCells = [](GridMap const& m) {
        long n = 0;
        for (auto const& row : m.cells) n += std::count(row.begin(), row.end(), -1.0);
        return n;
    };
    Pose const next(2.0, -1.0, 0.3);
    for (double size : {30.0, 20.0}) {
        SCOPED_TRACE(size);
        LaserOdom lo(common::CommonLogFunctions{});
        lo.SetParams(&params);
        lo.Init(true, f.scans, f.merge, Pose(), state(0, 0, 0, 1000), "f0");
        drawAll(lo);
        long const total = static_cast<long>(lo.temp_map_.width) * lo.temp_map_.height;
        ASSERT_LT(unknownCells(lo.temp_map_), total - 20000);  // the drawings wrote much of the map
        // Re-initialised (with the map's size as given), against a fresh start at the same pose.
        auto sized = params;
        sized.local_map_size = size;
        lo.SetParams(&sized);
        lo.Init(true, f.scans, f.merge, next, state(2, -1, 0.3, 2000), "f1");
        LaserOdom fresh(common::CommonLogFunctions{});
        fresh.SetParams(&sized);
        fresh.Init(true, f.scans, f.merge, next, state(2, -1, 0.3, 2000), "f1");
        EXPECT_EQ(lo.temp_map_.width, fresh.temp_map_.width);
        EXPECT_EQ(lo.temp_map_.origin.x, fresh.temp_map_.origin.x);
        EXPECT_EQ(lo.temp_map_.origin.y, fresh.temp_map_.origin.y);
        EXPECT_TRUE(lo.temp_map_.cells == fresh.temp_map_.cells);
        // Drawn again and recentred: every cell unknown, the origin around the new centre.
        drawAll(lo);
        Pose const centre(-1.0, 3.0, 0.0);
        lo.ResetTempMap(centre);
        long const cells = static_cast<long>(lo.temp_map_.width) * lo.temp_map_.height;
        EXPECT_EQ(unknownCells(lo.temp_map_), cells);
        EXPECT_EQ(lo.temp_map_.origin.x, centre.x - size / 2);
        EXPECT_EQ(lo.temp_map_.origin.y, centre.y - size / 2);
    }
}

// A recentring enters the newest buffered frames again into the cleared map: a re-initialisation after it sets
// back the cells of those drawings too, so the map is a fresh start's, to the bit.
TEST(LaserOdom, AReinitialisationAfterARecentringSetsBackTheFramesItEnteredAgain) {
    auto params = loctest::testParams();
    params.initial_local_map_frame_cnt = 3;
    Frame const f = wallFrame();
    LaserOdom lo(common::CommonLogFunctions{});
    lo.SetParams(&params);
    lo.Init(true, f.scans, f.merge, Pose(), state(0, 0, 0, 1000), "f0");
    // Buffered, not drawn: only the recentring below draws them.
    for (Pose const& p : {Pose(6.0, -5.0, 2.0), Pose(-9.0, 8.0, -1.0), Pose(11.0, 12.0, 0.6)})
        lo.UpdateLaserPoints(f.merge, p, f.scans);
    Pose const centre(1.0, 1.0, 0.0);
    lo.map_center_ = centre;
    lo.ResetTempMap(centre);
    long unknown = 0;
    for (auto const& row : lo.temp_map_.cells) unknown += std::count(row.begin(), row.end(), -1.0);
    ASSERT_LT(unknown, static_cast<long>(lo.temp_map_.width) * lo.temp_map_.height);  // the frames entered again
    Pose const next(-2.0, 3.0, 0.5);
    lo.Init(true, f.scans, f.merge, next, state(-2, 3, 0.5, 2000), "f1");
    LaserOdom fresh(common::CommonLogFunctions{});
    fresh.SetParams(&params);
    fresh.Init(true, f.scans, f.merge, next, state(-2, 3, 0.5, 2000), "f1");
    EXPECT_EQ(lo.temp_map_.origin.x, fresh.temp_map_.origin.x);
    EXPECT_EQ(lo.temp_map_.origin.y, fresh.temp_map_.origin.y);
    EXPECT_TRUE(lo.temp_map_.cells == fresh.temp_map_.cells);
}

// The local map's block maxima, which the coarse match bounds its widest row by, hold every cell of the map
// (each block at least the largest cell in it) after drawings across the map and over its edges, with a
// change rate that lowers the drawn cells again, and after every way the map is cleared or re-sized; and a
// clearing sets them back to 0.
TEST(LaserOdom, TheLocalMapsBlockMaximaHoldEveryCell) {
    auto params = loctest::testParams();
    params.initial_local_map_frame_cnt = 0;
    params.change_rate = 0.4;
    Frame const f = wallFrame();
    ScanWithStatic const far = farWallScan();
    std::vector<Pose> const drawn_at = {Pose(0.5, 0.2, 0.1),  Pose(-12.0, 4.0, 3.0),  Pose(13.5, -13.8, -0.7),
                                        Pose(2.0, 14.6, 1.5), Pose(-3.0, -2.0, -2.2), Pose(0.6, 0.1, 1.4)};
    int const kB = scanMatchingCurveMove::kBlockCells;
    auto holds = [&](LaserOdom const& lo) {
        GridMap const& m = lo.temp_map_;
        auto const& b = lo.temp_map_blocks_;
        if (!b.fits(m.height, m.width)) return ::testing::AssertionFailure() << "blocks not sized to the map";
        for (int r = 0; r < m.height; ++r)
            for (int c = 0; c < m.width; ++c)
                if (!(b.most[static_cast<size_t>((r / kB) * b.cols + c / kB)] >= m.cells[r][c]))
                    return ::testing::AssertionFailure() << "cell " << r << " " << c << " " << m.cells[r][c];
        return ::testing::AssertionSuccess();
    };
    auto allZero = [](LaserOdom const& lo) {
        auto const& v = lo.temp_map_blocks_.most;
        return std::all_of(v.begin(), v.end(), [](double x) { return x == 0.0; });
    };
    for (double size : {30.0, 20.0}) {
        SCOPED_TRACE(size);
        LaserOdom lo(common::CommonLogFunctions{});
        lo.SetParams(&params);
        lo.Init(true, f.scans, f.merge, Pose(), state(0, 0, 0, 1000), "f0");
        EXPECT_TRUE(holds(lo));
        long positive = 0;
        for (Pose const& p : drawn_at) {
            lo.UpdateTempMap(p, f.scans.front(), 1);
            lo.UpdateTempMap(p, far, 1);
            ASSERT_TRUE(holds(lo)) << p.x;
        }
        for (auto const& row : lo.temp_map_.cells)
            positive += std::count_if(row.begin(), row.end(), [](double v) { return v > 0.0; });
        ASSERT_GT(positive, 1000);
        auto sized = params;
        sized.local_map_size = size;
        lo.SetParams(&sized);
        lo.Init(true, f.scans, f.merge, Pose(2.0, -1.0, 0.3), state(2, -1, 0.3, 2000), "f1");
        EXPECT_TRUE(holds(lo));
        for (Pose const& p : drawn_at) lo.UpdateTempMap(p, far, 1);
        EXPECT_TRUE(holds(lo));
        lo.ResetTempMap(Pose(-1.0, 3.0, 0.0));
        EXPECT_TRUE(holds(lo));
        EXPECT_TRUE(allZero(lo));
    }
    // A map sized by hand (no clearing of the laser odometry's): the first drawing builds the blocks from its cells.
    LaserOdom lo(common::CommonLogFunctions{});
    lo.SetParams(&params);
    initMap(lo.temp_map_, Pose(), 10.0, 0.05);
    lo.temp_map_.cells[7][9] = 0.9;
    lo.UpdateTempMap(Pose(), f.scans.front(), 1);
    EXPECT_TRUE(holds(lo));
    EXPECT_EQ(lo.temp_map_blocks_.most[0 * lo.temp_map_blocks_.cols + 1], 0.9);
}
