// Monte-Carlo localization: set-up, relocation kinds, the Gaussian and noise models, consistency and
// slip counters, the health check, pose merging and the corridor projection.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "algo/localization/mcl_laser.h"
#include "algo/localization/pose_merge.h"
#include "kit/sim_lidar.h"
#include "kit/sim_map.h"
#include "kit/sim_world.h"
#include "loc_driver.h"
#include "loc_test_units.h"

using namespace sdk::algo;
using loctest::Pose;

namespace {

using loctest::kDeg;

struct Mcl {
    std::shared_ptr<loctest::LogCapture> capture = std::make_shared<loctest::LogCapture>();
    tagRobotLocalizationParams params = loctest::testParams();
    MonteCarloLocalization mcl{loctest::makeLogFunctions("LOC", capture)};
    Mcl() {
        mcl.setRandomSeed(3);
        mcl.SetParams(&params);
    }
};

RobotPoseWithCov reloc(double x, double y, double t, double c1, double c2, double c3) {
    RobotPoseWithCov r;
    r.x = x;
    r.y = y;
    r.theta = t;
    r.cov[0] = c1;
    r.cov[1] = c2;
    r.cov[2] = c3;
    return r;
}

}  // namespace

TEST(Mcl, FirstParticlesCoverTheWholeDomain) {
    Mcl m;
    auto const ps = m.mcl.getParticles();
    ASSERT_EQ(ps.size(), 2000u);
    double ymin = 1e9, ymax = -1e9, xmin = 1e9, xmax = -1e9;
    for (auto const& p : ps) {
        xmin = std::min(xmin, p.x);
        xmax = std::max(xmax, p.x);
        ymin = std::min(ymin, p.y);
        ymax = std::max(ymax, p.y);
        EXPECT_GE(p.theta, -M_PI);
        EXPECT_LE(p.theta, M_PI);
    }
    // Spread over the square, not on the line y = 10.
    EXPECT_LT(ymin, -9.0);
    EXPECT_GT(ymax, 9.0);
    EXPECT_LT(xmin, -9.0);
    EXPECT_GT(xmax, 9.0);
    EXPECT_TRUE(m.capture->contains("MCL init done."));
    // A second set-up adds none.
    m.mcl.SetParams(&m.params);
    EXPECT_EQ(m.mcl.getParticlesNum(), 2000);
}

TEST(Mcl, RelocationKindsGiveTheirParticleCounts) {
    struct Case {
        char const* label;
        double c1, c2, c3;
        int count;
        double half, ahalf;
        bool set_pose, laser_range;
    };
    for (Case const c : {Case{"exact pose", -1, -1, -1, 200, 0.16, 6 * kDeg, true, false},
                         Case{"box 0.5 m, 0.2 rad", 0.5, 0, 0.2, 9167, 0.5, 0.2, false, false},
                         Case{"box 3 m, 3.14 rad", 3, 0, 3.14, 50000, 3, 3.14, false, false},
                         Case{"laser range 8 m, +-45 deg", -8, -45, 45, 15359, 0.4, 30 * kDeg, false, true}}) {
        Mcl m;
        m.mcl.RelocPose(reloc(5, 6, 0.5, c.c1, c.c2, c.c3));
        EXPECT_EQ(m.mcl.getParticlesNum(), c.count) << c.label;
        EXPECT_EQ(m.mcl.set_pose_flag_, c.set_pose) << c.label;
        EXPECT_EQ(m.mcl.reloc_use_laser_range_, c.laser_range) << c.label;
        EXPECT_EQ(m.mcl.cur_state_, MonteCarloLocalization::GLOBAL_LOCALIZATION) << c.label;
        EXPECT_EQ(m.mcl.state_cnt_, 1) << c.label;
        EXPECT_FALSE(m.mcl.global_loc_done_) << c.label;
        for (auto const& p : m.mcl.getParticles()) {
            ASSERT_LE(std::fabs(p.x - 5), c.half + 1e-9) << c.label;
            ASSERT_LE(std::fabs(p.y - 6), c.half + 1e-9) << c.label;
            ASSERT_LE(std::fabs(std::remainder(p.theta - 0.5, 2 * M_PI)), c.ahalf + 1e-9) << c.label;
        }
        EXPECT_TRUE(m.capture->contains("update RelocPose:5 6 0.5 ")) << c.label;
    }
}

TEST(Mcl, LaserRangeRelocationSectorAndFilter) {
    Mcl m;
    m.mcl.RelocPose(reloc(0, 0, 0, -8, 30, 10));  // reversed sector: the front half instead
    EXPECT_DOUBLE_EQ(m.mcl.reloc_angle_min_, -M_PI / 2);
    EXPECT_DOUBLE_EQ(m.mcl.reloc_angle_max_, M_PI / 2);
    m.mcl.RelocPose(reloc(0, 0, 0, -2, -45, 45));
    EXPECT_DOUBLE_EQ(m.mcl.reloc_laser_range_, 2.0);
    double const edge = 45 * kDeg;
    std::vector<point<double>> const pts{{2.0, 0.0},                                    // at the range: kept
                                         {2.01, 0.0},                                   // beyond
                                         {std::cos(edge), std::sin(edge)},              // on the edge bearing: kept
                                         {std::cos(edge + 0.01), std::sin(edge + 0.01)},  // outside the sector
                                         {-1.0, 0.0}};
    auto const kept = m.mcl.LaserFilterGlobal(pts);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0], pts[0]);
    EXPECT_EQ(kept[1], pts[2]);
}

TEST(Mcl, GaussianWeightWidensWithTheStateCount) {
    Mcl m;
    m.mcl.state_cnt_ = 1;
    std::vector<double> w;
    Pose const c(1, 1, 0.2);
    m.mcl.GaussianWeight({Pose(1.2, 1, 0.2), Pose(7, 1, 0.2), Pose(1, 1, 0.2 + 41 * kDeg), c}, c, w);
    ASSERT_EQ(w.size(), 4u);
    EXPECT_NEAR(w[0], std::exp(-0.04 / 0.2), 1e-9);
    EXPECT_NEAR(w[0], 0.8187, 1e-4);
    EXPECT_DOUBLE_EQ(w[1], 1e-5);  // more than 5 m away
    EXPECT_DOUBLE_EQ(w[2], 1e-5);  // more than 40 degrees off
    EXPECT_DOUBLE_EQ(w[3], 1.0);
    m.mcl.state_cnt_ = 3;  // k = 2: s_d = 1.0
    m.mcl.GaussianWeight({Pose(1.2, 1, 0.2)}, c, w);
    EXPECT_NEAR(w[0], std::exp(-0.04 / 1.0), 1e-9);
}

TEST(Mcl, ConsistencyNeedsMoreThanFourWeightsAboveTheThreshold) {
    Mcl m;
    double const t = m.params.consist_thres;
    EXPECT_FALSE(m.mcl.ConsistJudge({t + 1, t + 1, t + 1, t + 1, t, t}));
    EXPECT_TRUE(m.mcl.ConsistJudge({t + 1, t + 1, t + 1, t + 1, t + 1}));
    EXPECT_FALSE(m.mcl.ConsistJudge({}));
}

TEST(Mcl, PerFrameNoiseModel) {
    struct Case {
        char const* label;
        bool coarse, per_step, cloud, variety, cloud_variety, hop;
        Pose motion;
        uint64_t dt_ms;
        double d, a;
    };
    auto const p = loctest::testParams();
    for (Case const c : {
             Case{"laser match, zero motion: icp floors", true, true, false, true, true, false, Pose(), 90,
                  p.min_noise_icp_dist, p.min_noise_icp_theta},
             Case{"laser match, poor variety: failure floors", true, false, true, false, true, false, Pose(), 90,
                  p.min_noise_icp_fail_dist, p.min_noise_icp_fail_theta},
             Case{"laser match scales with motion", true, true, true, true, true, false, Pose(1.0, 0, 0.5), 90,
                  1.0 * p.laser_odom_noise_dist, 0.5 * p.laser_odom_noise_angle},
             Case{"hop without match: time based", false, false, false, true, true, true, Pose(2, 0, 1), 100, 0.1,
                  0.1 * 0.69813170079772},
             Case{"odometry only, small motion: member floors", false, false, false, true, true, false,
                  Pose(0.01, 0, 0), 90, 0.02, 0.01308996938995725},
             Case{"odometry only, large motion: upper bounds", false, true, true, true, true, false,
                  Pose(10, 0, 3), 90, 0.5, 0.17453292519943},
         }) {
        Mcl m;
        LaserFrameBuffer cur, prev;
        prev.laser_frame.timestamp = 1000;
        cur.laser_frame.timestamp = 1000 + c.dt_ms;
        cur.laser_frame.variety = c.variety;
        cur.laser_odom_frame.odom_hop = c.hop;
        m.mcl.cur_frame_ = cur;
        m.mcl.coarse_ok_ = c.coarse;
        m.mcl.per_step_ok_ = c.per_step;
        m.mcl.cloud_ok_ = c.cloud;
        m.mcl.laser_cloud_variety_ = c.cloud_variety;
        m.mcl.odom_motion_ = c.motion;
        m.mcl.CalculatePerFrameNoise(cur, prev);
        EXPECT_NEAR(m.mcl.motion_noise_.x, c.d, 1e-12) << c.label;
        EXPECT_NEAR(m.mcl.motion_noise_.y, c.d / p.y_noise_scale, 1e-12) << c.label;
        EXPECT_NEAR(m.mcl.motion_noise_.theta, c.a, 1e-12) << c.label;
    }
}

TEST(Mcl, SetParamsRefusesADivisorOfZeroOrNonFiniteAndKeepsTheValueInUse) {
    struct Case {
        char const* label;
        double first, second;  // two successive settings of y_noise_scale
        double used;           // the divisor in use afterwards
        bool error;
    };
    for (Case const c : {Case{"valid settings are taken", 2.0, 4.0, 4.0, false},
                         Case{"zero twice keeps the fixture's 2", 0.0, 0.0, 2.0, true},
                         Case{"zero after a valid value keeps it", 3.0, 0.0, 3.0, true},
                         Case{"NaN keeps the valid value", 3.0, std::nan(""), 3.0, true},
                         Case{"infinity keeps the valid value", 3.0, HUGE_VAL, 3.0, true},
                         Case{"negative is a valid divisor", -2.0, -2.0, -2.0, false}}) {
        SCOPED_TRACE(c.label);
        Mcl m;
        m.params.y_noise_scale = c.first;
        m.mcl.SetParams(&m.params);
        m.params.y_noise_scale = c.second;
        m.mcl.SetParams(&m.params);
        EXPECT_EQ(m.capture->contains("y_noise_scale refused"), c.error);
        m.mcl.odom_motion_ = Pose(1.0, 0, 0);
        m.mcl.CalculatePerFrameNoise(m.mcl.cur_frame_, m.mcl.prev_frame_);
        EXPECT_TRUE(std::isfinite(m.mcl.motion_noise_.y));
        EXPECT_DOUBLE_EQ(m.mcl.motion_noise_.y, m.mcl.motion_noise_.x / c.used);
        Pose noise;
        m.mcl.laser_odom_motion_ = Pose(1.0, 0, 0);
        m.mcl.CalculateLaserOdomNoise(true, noise);
        EXPECT_DOUBLE_EQ(noise.y, noise.x / c.used);
    }
    // A record left at its initial 0 gives the filter's own 1.5.
    auto capture = std::make_shared<loctest::LogCapture>();
    tagRobotLocalizationParams params;
    MonteCarloLocalization mcl{loctest::makeLogFunctions("LOC", capture)};
    mcl.SetParams(&params);
    EXPECT_TRUE(capture->contains("y_noise_scale refused"));
    mcl.odom_motion_ = Pose(1.0, 0, 0);
    mcl.CalculatePerFrameNoise(mcl.cur_frame_, mcl.prev_frame_);
    EXPECT_DOUBLE_EQ(mcl.motion_noise_.y, mcl.motion_noise_.x / 1.5);
}

TEST(Mcl, LaserOdometryAndGlobalNoise) {
    Mcl m;
    m.mcl.coarse_ok_ = m.mcl.per_step_ok_ = true;
    m.mcl.laser_cloud_variety_ = true;
    m.mcl.cur_frame_.laser_frame.variety = true;
    m.mcl.laser_odom_motion_ = Pose();
    Pose noise;
    m.mcl.CalculateLaserOdomNoise(true, noise);
    EXPECT_DOUBLE_EQ(noise.x, 0.02);  // the member floor, not the icp floor
    EXPECT_DOUBLE_EQ(noise.theta, 0.01308996938995725);
    // With the floor above the ceiling the clamp is skipped.
    m.mcl.min_noise_dist_ = 0.6;
    m.mcl.laser_odom_motion_ = Pose(1.0, 0, 0);
    m.mcl.CalculateLaserOdomNoise(true, noise);
    EXPECT_DOUBLE_EQ(noise.x, 1.0 * m.params.laser_odom_noise_dist);

    // Global: a 6.5 m odometry motion is dropped and the noise follows the elapsed time.
    m.mcl.prev_frame_.laser_frame.timestamp = 1000;
    m.mcl.cur_frame_.laser_frame.timestamp = 1500;
    m.mcl.odom_motion_ = Pose(6.5, 0, 0);
    testing::internal::CaptureStdout();
    m.mcl.CalculateGlobalPoseNoise();
    EXPECT_NE(testing::internal::GetCapturedStdout().find("is too large. Reset motion to (0,0,0)"), std::string::npos);
    EXPECT_EQ(m.mcl.odom_motion_, Pose(0, 0, 0));
    EXPECT_DOUBLE_EQ(m.mcl.motion_noise_.x, 0.5);
    EXPECT_DOUBLE_EQ(m.mcl.motion_noise_.y, 0.5);
    EXPECT_DOUBLE_EQ(m.mcl.motion_noise_.theta, 0.5 * 1.39626340159544);
    // An ordinary motion: constant bounds 3 cm and 3 degrees at least.
    m.mcl.odom_motion_ = Pose(0.05, 0, 0.01);
    m.mcl.CalculateGlobalPoseNoise();
    EXPECT_DOUBLE_EQ(m.mcl.motion_noise_.x, 0.03);
    EXPECT_DOUBLE_EQ(m.mcl.motion_noise_.theta, 0.052359877559829);
}

TEST(Mcl, SlipIsReportedOnTheFourthAbnormalFrameAndRecovers) {
    Mcl m;
    m.params.abnormal_cnt_thres = 3;
    m.params.backnormal_cnt_thres = 1;
    m.mcl.per_step_ok_ = true;
    auto frame = [&](bool abnormal) {
        m.mcl.cur_frame_.laser_odom_frame.per_step_dist_diff = abnormal ? 1.0 : 0.0;
        m.mcl.DetectSlipping();
    };
    for (int i = 0; i < 3; ++i) frame(true);
    frame(false);  // resets the count
    for (int i = 0; i < 3; ++i) frame(true);
    EXPECT_FALSE(m.mcl.odom_slipping_);
    frame(true);
    EXPECT_TRUE(m.mcl.odom_slipping_);
    EXPECT_TRUE(m.capture->contains("Detect Odom slipping"));
    frame(false);
    frame(false);
    EXPECT_FALSE(m.mcl.odom_slipping_);
    EXPECT_TRUE(m.capture->contains("Recover from Odom slipping"));
    m.mcl.odom_slipping_ = true;
    m.mcl.SetStopButton(false);
    EXPECT_TRUE(m.mcl.odom_slipping_);
    m.mcl.SetStopButton(true);
    EXPECT_FALSE(m.mcl.odom_slipping_);
    EXPECT_TRUE(m.capture->contains("Recv StopButton Recover from Odom slipping"));
}

TEST(Mcl, HealthCheckReportsEachMissingInputAndLogsReadinessOnce) {
    Mcl m;
    LaserFrameBuffer f;
    f.laser_frame.scans_with_static.resize(1);
    f.laser_frame.timestamp = 10;
    m.mcl.ProcessFrame(f);
    EXPECT_TRUE(m.capture->contains("[Doctor] Prev/ref laser is invalid"));
    EXPECT_TRUE(m.capture->contains("[Doctor] map not ready!"));
    EXPECT_TRUE(m.capture->contains("[Doctor] trust map not ready!"));
    EXPECT_EQ(m.mcl.loop_cnt_, 0);
    EXPECT_EQ(m.mcl.GetCurrentPose(), Pose());

    testkit::OccupancyGrid const grid = testkit::renderOccupancy(testkit::World::testSite(), 0.05, 1.0);
    m.mcl.SetMap(testkit::toPoints<point<double>>(testkit::mapPoints(grid)),
                 testkit::toGridMapProb<GridMapProb>(grid), testkit::toGridMapTrust<GridMapTrust>(grid));
    EXPECT_TRUE(m.mcl.match_map_ != nullptr);
    m.mcl.ProcessFrame(f);
    m.mcl.ProcessFrame(f);
    EXPECT_EQ(m.capture->count("[Doctor] MCL Init Ok!"), 1);
    EXPECT_EQ(m.mcl.loop_cnt_, 2);
    // A frame without scans is refused and keeps the pose.
    LaserFrameBuffer empty;
    m.mcl.cur_frame_.pose = Pose(1, 2, 3);
    m.mcl.ProcessFrame(empty);
    EXPECT_TRUE(m.capture->contains("[Doctor] Current laser is invalid"));
    EXPECT_EQ(m.mcl.GetCurrentPose(), Pose(1, 2, 3));
}

TEST(Mcl, TooFewMapPointsLeaveNoMatcher) {
    Mcl m;
    testkit::OccupancyGrid const grid = testkit::renderOccupancy(testkit::World::testSite(), 0.05, 1.0);
    testing::internal::CaptureStdout();
    m.mcl.SetMap(std::vector<point<double>>{{0, 0}, {1, 0}, {2, 0}, {3, 0}}, testkit::toGridMapProb<GridMapProb>(grid),
                 testkit::toGridMapTrust<GridMapTrust>(grid));
    std::string const out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Map ICP Init fail"), std::string::npos);
    EXPECT_EQ(m.mcl.match_map_, nullptr);
    EXPECT_TRUE(m.mcl.map_ready_);
    EXPECT_TRUE(m.mcl.trust_map_ready_);
    EXPECT_TRUE(m.capture->contains("Map ICP Init fail"));
    // Pose optimisation then says so and leaves the frame alone.
    m.mcl.cur_frame_.pose = Pose(3, 3, 0);
    m.mcl.cur_frame_.weight = 0.1;
    m.mcl.PoseOptimize(m.mcl.cur_frame_, false);
    EXPECT_EQ(m.mcl.cur_frame_.pose, Pose(3, 3, 0));
    EXPECT_TRUE(m.capture->contains("match map failed!!! because the map not set!"));
}

// A map whose trust layer trusts nothing (no rows at all, or every byte 0) is taken as it comes: the
// filter sets it up without a fault, every pose of it weighs the floor, and the bounds of the searches over it
// are the floor as well.
TEST(Mcl, AMapWhoseTrustLayerTrustsNothingIsTakenAndWeighsTheFloor) {
    testkit::OccupancyGrid const grid = testkit::renderOccupancy(testkit::World::testSite(), 0.05, 1.0);
    GridMapTrust zero = testkit::toGridMapTrust<GridMapTrust>(grid);
    for (auto& row : zero.cells) std::fill(row.begin(), row.end(), uint8_t{0});
    GridMapTrust empty = zero;
    empty.cells.clear();
    empty.width = empty.height = 0;
    for (GridMapTrust const* trust : {&empty, &zero}) {
        SCOPED_TRACE(trust == &empty ? "no trust rows" : "every trust byte 0");
        Mcl m;
        m.mcl.SetMap(testkit::toPoints<point<double>>(testkit::mapPoints(grid)),
                     testkit::toGridMapProb<GridMapProb>(grid), *trust);
        EXPECT_TRUE(m.mcl.map_ready_);
        EXPECT_TRUE(m.mcl.trust_map_ready_);
        Pose const on_site(2.0, 2.0, 0.3);
        std::vector<point<double>> scan;
        for (int k = 0; k < 90; ++k) scan.emplace_back(3.0 * std::cos(k * 4.0 * kDeg), 3.0 * std::sin(k * 4.0 * kDeg));
        EXPECT_EQ(m.mcl.ComputePoseWeight(on_site, scan), kLikelihoodFloor);
        LikelihoodBounds const& bounds = m.mcl.LikelihoodBoundsOfMap();
        ASSERT_TRUE(bounds.built());
        LikelihoodBounds::TurnedScan turned;
        bounds.turn(scan, std::cos(on_site.theta), std::sin(on_site.theta), turned);
        long looked_up = 0;
        EXPECT_EQ(bounds.above(turned, 1.5, 2.5, 1.5, 2.5, std::numeric_limits<double>::infinity(), looked_up),
                  kLikelihoodFloor);
    }
}

TEST(Mcl, StandbyFollowsOdometryAndResumeOutsideStandbyIsRefused) {
    Mcl m;
    m.mcl.SetStandbyResume();
    EXPECT_TRUE(m.capture->contains("standby resume but not standby mode skip!"));
    m.mcl.SetStandby();
    EXPECT_EQ(m.mcl.cur_state_, MonteCarloLocalization::STANDBY);
    m.mcl.SetStandbyResume();
    EXPECT_EQ(m.mcl.cur_state_, MonteCarloLocalization::LASER_ODOM);
    EXPECT_EQ(m.mcl.getParticlesNum(), 250);
}

TEST(PoseMerge, ScalarPoseAndMatrixForms) {
    double v = 0, var = 0;
    merge(1.0, 1.0, 3.0, 1.0, v, var);
    EXPECT_DOUBLE_EQ(v, 2.0);
    EXPECT_DOUBLE_EQ(var, 0.5);
    merge(0.0, 1.0, 10.0, 9.0, v, var);
    EXPECT_DOUBLE_EQ(v, 1.0);
    EXPECT_DOUBLE_EQ(var, 0.9);
    Pose p, pv;
    merge(Pose(0, 1, 0.2), Pose(1, 1, 1), Pose(10, 3, 0.4), Pose(9, 1, 1), p, pv);
    EXPECT_DOUBLE_EQ(p.x, 1.0);
    EXPECT_DOUBLE_EQ(p.y, 2.0);
    EXPECT_DOUBLE_EQ(p.theta, 0.3);
    EXPECT_DOUBLE_EQ(pv.x, 0.9);
    Eigen::Vector3d mean;
    Eigen::Matrix3d cov;
    merge(Eigen::Vector3d(0, 1, 0.2), Eigen::Matrix3d::Identity(), Eigen::Vector3d(10, 3, 0.4),
          Eigen::Vector3d(9, 1, 1).asDiagonal(), mean, cov);
    EXPECT_NEAR(mean.x(), 1.0, 1e-12);
    EXPECT_NEAR(mean.y(), 2.0, 1e-12);
    EXPECT_NEAR(cov(0, 0), 0.9, 1e-12);
    EXPECT_NEAR(cov(0, 1), 0.0, 1e-12);
}

TEST(PoseOptimize, CorridorMatchTakesOnlyTheOffsetAcrossTheCorridor) {
    Pose const p = projectAcrossDominant(Pose(1.0, 2.0, 0.1), Pose(1.1, 2.5, 0.0), 0.0);
    EXPECT_NEAR(p.x, 1.1, 1e-12);
    EXPECT_NEAR(p.y, 2.0, 1e-12);
    EXPECT_EQ(p.theta, 0.0);
    // Dominant normal along y: the line runs along x through the match.
    Pose const q = projectAcrossDominant(Pose(1.0, 2.0, 0.1), Pose(1.1, 2.5, 0.0), M_PI / 2);
    EXPECT_NEAR(q.x, 1.0, 1e-12);
    EXPECT_NEAR(q.y, 2.5, 1e-12);
    // The dominant normal is seen in the robot frame: on the map it lies turned by the match's heading, and only the
    // offset along that turned normal is taken over (the corridor along the map's axes again, the robot turned).
    struct Case {
        char const* label;
        double heading, dominant;  // rad
    };
    Case const cases[] = {
        {"walls along y, heading 0.5", 0.5, M_PI - 0.5},
        {"walls along x, heading 0.5", 0.5, M_PI / 2 - 0.5},
        {"walls along x, heading -3.0", -3.0, 3.0 - M_PI / 2},
        {"walls along y, heading 3.1", 3.1, M_PI - 3.1},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        Pose const prior(1.0, 2.0, c.heading + 0.02), m(1.1, 2.5, c.heading);
        Pose const r = projectAcrossDominant(prior, m, c.dominant);
        double const nx = std::cos(c.dominant + c.heading), ny = std::sin(c.dominant + c.heading);
        // Across the walls (along the normal on the map) the match's offset, along them the prior's position.
        EXPECT_NEAR((r.x - m.x) * nx + (r.y - m.y) * ny, 0.0, 1e-12);
        EXPECT_NEAR((r.x - prior.x) * ny - (r.y - prior.y) * nx, 0.0, 1e-12);
        EXPECT_EQ(r.theta, m.theta);
    }
}

namespace {

// A corridor 2.4 m wide along x from x = 0 to `length`, closed at both ends; with `door_at` > 0 a door
// 1 m wide set 0.3 m into its north wall there.
testkit::World corridor(double length, double door_at) {
    double const w = 2.4;
    testkit::World site;
    site.addWall({0, 0}, {length, 0});
    site.addWall({length, 0}, {length, w});
    site.addWall({0, w}, {0, 0});
    if (door_at > 0) {
        site.addWall({0, w}, {door_at - 0.5, w});
        site.addWall({door_at - 0.5, w}, {door_at - 0.5, w + 0.3});
        site.addWall({door_at - 0.5, w + 0.3}, {door_at + 0.5, w + 0.3});
        site.addWall({door_at + 0.5, w + 0.3}, {door_at + 0.5, w});
        site.addWall({door_at + 0.5, w}, {length, w});
    } else {
        site.addWall({0, w}, {length, w});
    }
    return site;
}

// The second start of a polish: the previous frame's pose (the wheels add no travel since) and
// whether the laser odometry's match of the frame was accepted on a varied scan.
struct WheelStart {
    Pose pose;
    bool travel_matched = false;
};

// The polish of one frame seen at `truth` in `seen`, on the map of `mapped`, from the filter's pose `start` and, when
// given, the wheel start (else left out): the frame goes through the filter's own pre-processing, the pose handed
// over at the truth, then the frame's pose is set to `start` and polished. `weight` takes the polished pose's map
// weight.
Pose polishedOn(testkit::World const& mapped, testkit::World const& seen, Pose const& truth, Pose const& start,
                WheelStart const* wheels = nullptr, double* weight = nullptr) {
    testkit::OccupancyGrid const grid = testkit::renderOccupancy(mapped, 0.05, 1.0);
    testkit::LidarConfig cfg;
    cfg.seed = 5;
    testkit::SimLidar lidar(seen, cfg);
    loctest::LocDriver driver(loctest::testParams(), grid);
    testkit::Pose2 const at{truth.x, truth.y, truth.theta};
    uint64_t stamp = 1000;
    for (int i = 0; i < 3; ++i) {
        stamp += 90;
        driver.step(stamp, truth, testkit::toPoints<point<double>>(lidar.scan(at, stamp).points_robot));
        if (i == 0) driver.relocate(truth.x, truth.y, truth.theta, -1, -1, -1);
    }
    EXPECT_TRUE(driver.mcl.global_loc_done_) << "the handed-over pose was not taken";
    auto& mcl = driver.mcl;
    mcl.cur_frame_.pose = start;
    mcl.polish_from_previous_ = wheels != nullptr;
    if (wheels != nullptr) {
        mcl.prev_frame_.pose = wheels->pose;
        mcl.prev_frame_.odom = mcl.cur_frame_.odom;
        mcl.cur_frame_.laser_odom_frame.cloud_ok = wheels->travel_matched;
        mcl.cur_frame_.laser_odom_frame.cloud_variety = wheels->travel_matched;
    }
    mcl.PolishPose();
    if (weight != nullptr) *weight = mcl.ComputePoseWeight(mcl.cur_frame_.pose);
    return mcl.cur_frame_.pose;
}

// The same, the frame seen in the mapped site itself.
Pose polishedFrom(testkit::World const& site, Pose const& truth, Pose const& start, WheelStart const* wheels = nullptr,
                  double* weight = nullptr) {
    return polishedOn(site, site, truth, start, wheels, weight);
}

}  // namespace

// In a corridor whose walls fix only the position across it, a door frame 7 m ahead fixes the position
// along it, though with too few matched normals for the map matcher to see variety: a start 25 cm short
// (the wheels' travel where the laser odometry failed) and 4 cm off across takes the fit's move along
// the corridor (the fit ends 11 cm short: its pairs along the walls pull little), not only across it.
TEST(PoseOptimize, PolishInACorridorTakesTheFitsMoveAlongItTowardsADoor) {
    testkit::World const site = corridor(30.0, 15.0);
    Pose const truth(8.0, 1.2, 0.02);
    Pose const start(truth.x - 0.25, truth.y + 0.04, truth.theta + 0.01);
    Pose const p = polishedFrom(site, truth, start);
    EXPECT_LT(std::fabs(p.x - truth.x), std::fabs(start.x - truth.x) - 0.10);
    EXPECT_NEAR(p.y, truth.y, 0.02);
    EXPECT_NEAR(p.theta, truth.theta, 0.01);
}

// On a stretch of bare walls (the ends 40 m away, beyond the lidar's range) nothing fixes the position
// along the corridor: the polish corrects the offset across it and the heading and leaves the position
// along it within 10 cm of the start (the bound the filter keeps beyond the odometry's drift there).
TEST(PoseOptimize, PolishOnAFeaturelessStretchKeepsThePositionAlongItNearTheStart) {
    testkit::World const site = corridor(80.0, 0.0);
    Pose const truth(40.0, 1.2, 0.0);
    for (double const along : {-0.15, 0.0, 0.15}) {
        SCOPED_TRACE("start " + std::to_string(along) + " m along");
        Pose const start(truth.x + along, truth.y - 0.05, truth.theta + 0.015);
        Pose const p = polishedFrom(site, truth, start);
        EXPECT_NEAR(p.x, start.x, 0.10);
        EXPECT_NEAR(p.y, truth.y, 0.02);
        EXPECT_NEAR(p.theta, truth.theta, 0.01);
    }
}

namespace {
// The world moved by (dx, dy).
testkit::World shifted(testkit::World const& w, double dx, double dy) {
    testkit::World out;
    for (auto const& f : w.surfaces())
        out.addWall({f.a.x + dx, f.a.y + dy}, {f.b.x + dx, f.b.y + dy}, f.kind, f.intensity);
    return out;
}
}  // namespace

// A map replaced while the filter runs: the site's map, then the same site 12 cm east and 8 cm north on a grid of
// another size and origin. The filter handed the pose on the new map tracks there, and the polish fits a pose 5 cm
// and half a degree off onto the new map's points, not the old map's.
TEST(PoseOptimize, AReplacedMapIsTheOneTrackedAndPolishedOn) {
    testkit::World const site = testkit::World::testSite();
    double const dx = 0.12, dy = 0.08;
    testkit::World const moved = shifted(site, dx, dy);
    testkit::OccupancyGrid const grid = testkit::renderOccupancy(site, 0.05, 1.0);
    testkit::OccupancyGrid const moved_grid = testkit::renderOccupancy(moved, 0.05, 3.0);
    ASSERT_NE(moved_grid.width, grid.width);
    loctest::LocDriver driver(loctest::testParams(), grid);
    testkit::LidarConfig cfg;
    cfg.seed = 5;
    testkit::SimLidar lidar(site, cfg), moved_lidar(moved, cfg);
    uint64_t stamp = 1000;
    Pose truth(5.0, 7.0, 0.1);
    Pose seen;  // where the lidar stood for the frame the filter processed last, on the map of the time
    // Frames 5 cm apart, the pose handed over on the map after the first.
    auto drive = [&](testkit::SimLidar& l, double ox, double oy, int frames) {
        for (int i = 0; i < frames; ++i) {
            stamp += 90;
            truth.x += 0.05;
            testkit::Pose2 const at{truth.x + ox, truth.y + oy, truth.theta};
            if (driver.step(stamp, truth, testkit::toPoints<point<double>>(l.scan(at, stamp).points_robot)).processed)
                seen = Pose(at.x, at.y, at.theta);
            if (i == 0) driver.relocate(at.x, at.y, at.theta, -1, -1, -1);
        }
    };
    drive(lidar, 0.0, 0.0, 20);
    ASSERT_TRUE(driver.mcl.global_loc_done_);
    EXPECT_LT(std::hypot(driver.mcl.GetCurrentPose().x - seen.x, driver.mcl.GetCurrentPose().y - seen.y), 0.03);
    auto const moved_points = testkit::toPoints<point<double>>(testkit::mapPoints(moved_grid));
    auto prob = testkit::toGridMapProb<GridMapProb>(moved_grid, false);
    prob.resize(moved_grid.height, moved_grid.width, 0.0);
    prob.computeProbMap(moved_points);
    driver.mcl.SetMap(moved_points, prob, testkit::toGridMapTrust<GridMapTrust>(moved_grid));
    drive(moved_lidar, dx, dy, 20);
    Pose const at = driver.mcl.GetCurrentPose();
    EXPECT_LT(std::hypot(at.x - seen.x, at.y - seen.y), 0.03);
    EXPECT_NEAR(at.theta, seen.theta, 0.01);
    auto& mcl = driver.mcl;
    mcl.polish_from_previous_ = false;
    mcl.cur_frame_.pose = Pose(seen.x + 0.04, seen.y - 0.03, seen.theta + 0.5 * kDeg);
    mcl.PolishPose();
    Pose const p = mcl.cur_frame_.pose;
    EXPECT_LT(std::hypot(p.x - seen.x, p.y - seen.y), 0.01);
    EXPECT_NEAR(p.theta, seen.theta, 0.003);
}

namespace {
using Points = std::vector<point<double>>;

// `n` points 5 cm apart from (x, y) in the direction `deg`, every other one `side` m off to its left.
void line(Points& pts, double x, double y, double deg, int n, double side = 0.0) {
    double const ux = std::cos(deg * kDeg), uy = std::sin(deg * kDeg);
    for (int i = 0; i < n; ++i) {
        double const off = i % 2 == 0 ? 0.0 : side;
        pts.emplace_back(x + 0.05 * i * ux - off * uy, y + 0.05 * i * uy + off * ux);
    }
}
}  // namespace

// The spread of points about their mean: its main axis, and whether the points lie on one line (within 3 cm across,
// ten times as long along).
TEST(PoseOptimize, PointsOnOneLineAreToldByTheirSpread) {
    double const nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        char const* label;
        Points points;
        bool one_line;
        double axis_deg;  // checked on the ones on a line, up to a half turn
    };
    std::vector<Case> cases;
    cases.push_back({"a 3 m line at 40 degrees, 1 cm ragged", {}, true, 40.0});
    line(cases.back().points, 1.0, -2.0, 40.0, 61, 0.01);
    cases.push_back({"a 3 m line at -65 degrees", {}, true, -65.0});
    line(cases.back().points, -3.0, 0.5, -65.0, 61);
    cases.push_back({"a line 4 cm ragged", {}, false, 0.0});
    line(cases.back().points, 0.0, 0.0, 20.0, 61, 0.08);
    cases.push_back({"a line 25 cm long, 2 cm ragged", {}, false, 0.0});
    line(cases.back().points, 0.0, 0.0, 20.0, 6, 0.04);
    cases.push_back({"a cross", {}, false, 0.0});
    line(cases.back().points, -1.5, 0.0, 0.0, 61);
    line(cases.back().points, 0.0, -1.5, 90.0, 61);
    cases.push_back({"a 3 m wall with a 0.5 m stub at its end", {}, false, 0.0});
    line(cases.back().points, 0.0, 0.0, 30.0, 61);
    line(cases.back().points, 3.0 * std::cos(30.0 * kDeg), 3.0 * std::sin(30.0 * kDeg), 120.0, 11);
    cases.push_back({"a line with a point of no number", {}, false, 0.0});
    line(cases.back().points, 0.0, 0.0, 40.0, 61);
    cases.back().points[30] = point<double>(nan, nan);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        PointSpread const spread = pointSpread(c.points);
        EXPECT_EQ(onOneLine(spread), c.one_line);
        if (c.one_line) {
            EXPECT_NEAR(std::remainder(spread.axis - c.axis_deg * kDeg, M_PI), 0.0, 0.5 * kDeg);
        }
    }
}

// A lidar's scan of one straight wall lies on one unbroken line, every third return of it too (its spacing grows
// smoothly along the wall); with an opening 1 m wide in the wall, the wall's ends at it fix the position along it, and
// it does not count. A narrower break than kTwoLinesGap is no opening.
TEST(PoseOptimize, PointsOnOneLineWithAnOpeningAreNotOnAnUnbrokenOne) {
    // The scan from `off` m off the wall, turned `deg` from it: a beam every `step` degrees over 270 degrees, the
    // returns within 10 m and none from `from` to `to` m along the wall ahead of the lidar.
    auto scan = [](double off, double deg, double step, double from, double to) {
        Points pts;
        for (double b = -135.0; b <= 135.0; b += step) {
            double const s = std::sin((deg + b) * kDeg);
            if (s < 1e-9) continue;
            double const r = off / s, along = r * std::cos((deg + b) * kDeg);
            if (r <= 10.0 && !(along > from && along < to))
                pts.emplace_back(r * std::cos(b * kDeg), r * std::sin(b * kDeg));
        }
        return pts;
    };
    struct Case {
        char const* label;
        Points points;
        bool unbroken;
    };
    Case const cases[] = {
        {"a wall 1.5 m off, turned 20 degrees", scan(1.5, 20.0, 0.25, 0.0, 0.0), true},
        {"every third return of it", scan(1.5, 20.0, 0.75, 0.0, 0.0), true},
        {"a wall 1 m off, turned -35 degrees, every third return", scan(1.0, -35.0, 0.75, 0.0, 0.0), true},
        {"a 1 m opening 2 m ahead", scan(1.5, 20.0, 0.25, 2.0, 3.0), false},
        {"every third return of it", scan(1.5, 20.0, 0.75, 2.0, 3.0), false},
        {"a 1 m opening 4 m behind, the wall 1 m off, turned 60 degrees", scan(1.0, 60.0, 0.25, -5.0, -4.0), false},
        {"a break of 25 cm", scan(1.5, 20.0, 0.25, 2.0, 2.25), true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        PointSpread const spread = pointSpread(c.points);
        ASSERT_TRUE(onOneLine(spread));
        EXPECT_EQ(onOneUnbrokenLine(c.points, spread), c.unbroken);
    }
    // Points on no one line are on no unbroken one.
    Points cross;
    line(cross, -1.5, 0.0, 0.0, 61);
    line(cross, 0.0, -1.5, 90.0, 61);
    EXPECT_FALSE(onOneUnbrokenLine(cross, pointSpread(cross)));
}

// Points on two parallel lines, as a bare corridor's walls seen from within: each side
// within 3 cm across their common direction, ten times as long along it, and no point more than 6 cm off its line. A
// door recess, a door frame across, a pillar, an end wall or walls that are not parallel fix the position along them,
// and so do not count.
TEST(PoseOptimize, PointsOnTwoParallelLinesAreToldApart) {
    double const nan = std::numeric_limits<double>::quiet_NaN();
    // The walls of a corridor `width` wide along `deg` through (x, y): `left` points of the left one, from `back` m
    // behind (x, y), and `right` of the right one, 5 cm apart, every other one `ragged` m off.
    auto corridor = [](Points& pts, double x, double y, double deg, double width, double back, int left, int right,
                       double ragged = 0.0) {
        double const ux = std::cos(deg * kDeg), uy = std::sin(deg * kDeg), h = 0.5 * width;
        line(pts, x - back * ux - h * uy, y - back * uy + h * ux, deg, left, ragged);
        line(pts, x - back * ux + h * uy, y - back * uy - h * ux, deg, right, ragged);
    };
    struct Case {
        char const* label;
        Points points;
        bool two_lines;
        double axis_deg;  // checked on the ones on two lines, up to a half turn
    };
    // A lidar's scan of the walls of a corridor `width` wide from `off` m off its axis, turned `deg` from it: a beam
    // every 0.75 degrees over 270 degrees, returns within `range` m.
    auto scan = [](Points& pts, double width, double off, double deg, double range) {
        for (double b = -135.0; b <= 135.0; b += 0.75) {
            double const s = std::sin((deg + b) * kDeg);
            if (std::fabs(s) < 1e-9) continue;
            double const r = ((s > 0 ? 0.5 : -0.5) * width - off) / s;
            if (r <= range) pts.emplace_back(r * std::cos(b * kDeg), r * std::sin(b * kDeg));
        }
    };
    std::vector<Case> cases;
    cases.push_back({"a scan of walls 1 m apart, 0.3 m off the axis, turned 15 degrees", {}, true, -15.0});
    scan(cases.back().points, 1.0, 0.3, 15.0, 8.0);
    cases.push_back({"a scan of walls 2.4 m apart, 0.6 m off the axis, turned -20 degrees", {}, true, 20.0});
    scan(cases.back().points, 2.4, -0.6, -20.0, 6.0);
    cases.push_back({"walls 2.4 m apart at -70 degrees, 1 cm ragged", {}, true, -70.0});
    corridor(cases.back().points, 0.0, 0.0, -70.0, 2.4, 2.0, 161, 161, 0.01);
    cases.push_back({"walls 1 m apart, a door recess 0.3 m deep in one", {}, false, 0.0});
    corridor(cases.back().points, 0.0, 0.0, 0.0, 1.0, 0.0, 161, 161);
    line(cases.back().points, 5.0, 0.8, 0.0, 21);
    cases.push_back({"walls 1 m apart, a door frame across one", {}, false, 0.0});
    corridor(cases.back().points, 0.0, 0.0, 0.0, 1.0, 0.0, 161, 161);
    line(cases.back().points, 5.0, 0.5, 90.0, 7);
    cases.push_back({"walls 1 m apart, a pillar 10 cm out of one", {}, false, 0.0});
    corridor(cases.back().points, 0.0, 0.0, 0.0, 1.0, 0.0, 161, 161);
    line(cases.back().points, 5.0, 0.4, 0.0, 5);
    cases.push_back({"walls 2.4 m apart and the end wall", {}, false, 0.0});
    corridor(cases.back().points, 0.0, 0.0, 10.0, 2.4, 0.0, 161, 161);
    line(cases.back().points, 8.0 * std::cos(10.0 * kDeg) + 1.2 * std::sin(10.0 * kDeg),
         8.0 * std::sin(10.0 * kDeg) - 1.2 * std::cos(10.0 * kDeg), 100.0, 49);
    cases.push_back({"two walls 3 degrees apart", {}, false, 0.0});
    line(cases.back().points, 0.0, 0.5, 0.0, 161);
    line(cases.back().points, 0.0, -0.5, -3.0, 161);
    cases.push_back({"walls 1 m apart, each 4 cm ragged", {}, false, 0.0});
    corridor(cases.back().points, 0.0, 0.0, 30.0, 1.0, 0.0, 161, 161, 0.08);
    cases.push_back({"walls 1 m apart, 25 cm of each seen, 2 cm ragged", {}, false, 0.0});
    corridor(cases.back().points, 0.0, 0.0, 30.0, 1.0, 0.0, 6, 6, 0.04);
    cases.push_back({"a scan of walls 1 m apart, an opening 1 m wide 2 m ahead in one", {}, false, 0.0});
    scan(cases.back().points, 1.0, 0.0, 0.0, 8.0);
    auto& seen = cases.back().points;
    seen.erase(std::remove_if(seen.begin(), seen.end(), [](auto const& p) { return p.y > 0 && p.x > 2 && p.x < 3; }),
               seen.end());
    cases.push_back({"walls 1 m apart, one of them broken by a gap 1 m wide", {}, false, 0.0});
    line(cases.back().points, 0.0, 0.5, 0.0, 61);
    line(cases.back().points, 4.0, 0.5, 0.0, 101);
    line(cases.back().points, 0.0, -0.5, 0.0, 181);
    // A round post 20 cm across, 1 m out from one wall with no wall beyond it: the returns of its near side (a
    // quarter of its round, 2.5 cm apart) are no line, and fix the position along the wall.
    cases.push_back({"one wall, a post 1 m out from it", {}, false, 0.0});
    line(cases.back().points, 0.0, 0.5, 0.0, 161);
    for (double a = 45.0; a <= 135.0; a += 15.0)
        cases.back().points.emplace_back(4.0 + 0.1 * std::cos(a * kDeg), -0.6 + 0.1 * std::sin(a * kDeg));
    cases.push_back({"one wall, five returns of one spot 1 m out from it", {}, false, 0.0});
    line(cases.back().points, 0.0, 0.5, 0.0, 161);
    for (int k = 0; k < 5; ++k) cases.back().points.emplace_back(4.0, -0.5);
    cases.push_back({"walls 1 m apart, a point of no number", {}, false, 0.0});
    corridor(cases.back().points, 0.0, 0.0, 30.0, 1.0, 0.0, 161, 161);
    cases.back().points[40] = point<double>(nan, 0.0);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        double axis = 1234.0;
        EXPECT_EQ(onTwoParallelLines(c.points, pointSpread(c.points), axis), c.two_lines);
        if (c.two_lines) {
            EXPECT_NEAR(std::remainder(axis - c.axis_deg * kDeg, M_PI), 0.0, 0.5 * kDeg);
        } else {
            EXPECT_EQ(axis, 1234.0);
        }
    }
}

// One straight wall, 30 m long, at a heading that is no multiple of 90 degrees; the robot 1.5 m to its right, turned
// 10 degrees towards it from its direction, and the map's part of the wall ending 1 m ahead of the robot (an opening
// shut since the map was made): the scan sees 3 m of the mapped part and runs on 14 m past its end, and a fit of all
// its points slides them back onto the mapped part. The scan's points lie on one line, so each fit keeps the start's
// position along the wall and takes the offset across it and the heading: from a start 6 cm off across the wall (on
// either side) and a degree turned (either way), at the true position along it, the polish ends at the truth.
TEST(PoseOptimize, PolishOfAScanOnOneWallTakesOnlyTheOffsetAcrossIt) {
    struct Case {
        double wall_deg;
        double across;    // the start's offset across the wall, m (towards the wall when positive)
        double turn_deg;  // the start's heading off the truth
    };
    Case const cases[] = {{35.0, 0.06, 1.0}, {35.0, -0.06, -1.0}, {50.0, 0.06, -1.0}, {50.0, -0.06, 1.0}};
    for (auto const& c : cases) {
        SCOPED_TRACE("wall at " + std::to_string(c.wall_deg) + " degrees, start " + std::to_string(c.across) +
                     " m across");
        double const phi = c.wall_deg * kDeg;
        double const ux = std::cos(phi), uy = std::sin(phi);  // along the wall
        double const nx = -uy, ny = ux;                       // across it, from the robot towards it
        auto onWall = [&](double along) {
            return testkit::Vec2{3.0 + along * ux + 1.5 * nx, 2.0 + along * uy + 1.5 * ny};
        };
        testkit::World seen, mapped;
        seen.addWall(onWall(-15.0), onWall(15.0));
        mapped.addWall(onWall(-15.0), onWall(1.0));
        Pose const truth(3.0, 2.0, phi + 10.0 * kDeg);
        Pose const start(truth.x + c.across * nx, truth.y + c.across * ny, truth.theta + c.turn_deg * kDeg);
        Pose const p = polishedOn(mapped, seen, truth, start);
        double const along = (p.x - truth.x) * ux + (p.y - truth.y) * uy;
        double const across = (p.x - truth.x) * nx + (p.y - truth.y) * ny;
        std::printf(
            "wall %.0f deg, start %+.2f m across, %+.1f deg: polished %+.4f m along, %+.4f m across, %+.5f rad\n",
            c.wall_deg, c.across, c.turn_deg, along, across, std::remainder(p.theta - truth.theta, 2 * M_PI));
        EXPECT_NEAR(along, 0.0, 0.01);
        EXPECT_NEAR(across, 0.0, 0.015);
        // Measured: within 0.6 mm along, 8 mm across and 0.51 degrees; with each fit taken whole the pose slid 24 to
        // 31 cm back along the wall. The heading is the fit's, bent a little by the pairs at the map's end of the wall
        // (within 0.08 degrees with the whole wall mapped).
        EXPECT_NEAR(std::remainder(p.theta - truth.theta, 2 * M_PI), 0.0, 0.6 * kDeg);
    }
}

// The wheel start is left out only where the laser odometry matched the frame on a varied scan and
// the two starts lie within 20 cm and 5 degrees of each other.
TEST(PoseOptimize, PolishStartsShareABasinOnlyAfterAVariedMatchAndClose) {
    LaserOdomFrame matched;
    matched.cloud_ok = true;
    matched.cloud_variety = true;
    LaserOdomFrame only_angle = matched;  // accepted on a scan with no variety: only its angle was used
    only_angle.cloud_variety = false;
    LaserOdomFrame failed;
    Pose const start(3.0, -2.0, 3.1);
    struct Case {
        char const* label;
        LaserOdomFrame odometry;
        Pose wheels;
        bool share;
    };
    Case const cases[] = {
        {"close after a varied match", matched, Pose(3.12, -2.1, 3.1 + 4.0 * kDeg), true},
        {"across the angle's wrap", matched, Pose(3.0, -2.0, -3.1), true},
        {"19 cm along", matched, Pose(3.19, -2.0, 3.1), true},
        {"21 cm along", matched, Pose(3.21, -2.0, 3.1), false},
        {"6 degrees turned", matched, Pose(3.0, -2.0, 3.1 - 6.0 * kDeg), false},
        {"a match without variety", only_angle, Pose(3.05, -2.0, 3.1), false},
        {"a failed match", failed, Pose(3.05, -2.0, 3.1), false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(polishStartsShareABasin(c.odometry, c.wheels, start), c.share);
    }
}

// The door corridor again, the filter's start 12 cm short along it, the wheel start 3 cm past the truth.
// A polish from both starts takes the wheel start's fit (the higher map weight, nearer the truth). After
// a varied match of the laser odometry the wheel start is left out and the polish is the start's alone,
// to the last bit; after a failed match, or with the starts 25 cm apart, it is fitted again.
TEST(PoseOptimize, PolishLeavesOutTheWheelStartOnlyAfterAVariedMatchWithTheStartsClose) {
    testkit::World const site = corridor(30.0, 15.0);
    Pose const truth(8.0, 1.2, 0.02);
    Pose const start(truth.x - 0.12, truth.y + 0.03, truth.theta + 0.01);
    Pose const near_wheels(truth.x + 0.03, truth.y, truth.theta);
    double alone_w = 0.0, wheel_w = 0.0;
    Pose const alone = polishedFrom(site, truth, start, nullptr, &alone_w);
    Pose const from_wheels = polishedFrom(site, truth, near_wheels, nullptr, &wheel_w);
    // The case is one where the second start changes the answer.
    ASSERT_GT(wheel_w, alone_w);
    ASSERT_LT(std::fabs(from_wheels.x - truth.x) + 0.02, std::fabs(alone.x - truth.x));

    WheelStart const matched_close{near_wheels, true};
    Pose const skipped = polishedFrom(site, truth, start, &matched_close);
    EXPECT_EQ(skipped.x, alone.x);
    EXPECT_EQ(skipped.y, alone.y);
    EXPECT_EQ(skipped.theta, alone.theta);

    WheelStart const failed_close{near_wheels, false};
    Pose const both = polishedFrom(site, truth, start, &failed_close);
    EXPECT_NEAR(both.x, from_wheels.x, 1e-9);
    EXPECT_NEAR(both.y, from_wheels.y, 1e-9);

    // The filter's start 25 cm short: past the shared basin's reach, so fitted again, varied match or not.
    Pose const far_start(truth.x - 0.22, truth.y + 0.03, truth.theta + 0.01);
    Pose const far_alone = polishedFrom(site, truth, far_start);
    WheelStart const matched_far{near_wheels, true};
    Pose const far_both = polishedFrom(site, truth, far_start, &matched_far);
    EXPECT_LT(std::fabs(far_both.x - truth.x) + 0.02, std::fabs(far_alone.x - truth.x));
}

TEST(Mcl, OutOfOrderStampsGiveNoTimeBasedNoise) {
    Mcl m;
    LaserFrameBuffer cur, prev;
    prev.laser_frame.timestamp = 2000;
    cur.laser_frame.timestamp = 1900;  // older than the previous frame
    cur.laser_odom_frame.odom_hop = true;
    m.mcl.cur_frame_ = cur;
    m.mcl.odom_motion_ = Pose(1, 0, 0);
    m.mcl.CalculatePerFrameNoise(cur, prev);
    EXPECT_EQ(m.mcl.motion_noise_.x, 0.0);
    EXPECT_EQ(m.mcl.motion_noise_.theta, 0.0);
    m.mcl.prev_frame_ = prev;
    m.mcl.odom_motion_ = Pose(7, 0, 0);
    m.mcl.CalculateGlobalPoseNoise();
    EXPECT_EQ(m.mcl.motion_noise_.x, 0.0);
}

TEST(Mcl, TwoLocalizationsKeepTheirOwnAgreementCounters) {
    // The agreement count of global localization and the blind-tracking recovery count are members:
    // cycles of one object never count for another.
    Mcl a, b;
    a.mcl.consist_cnt_ = 5;
    a.mcl.back_to_seen_ = 3;
    EXPECT_EQ(b.mcl.consist_cnt_, 0);
    EXPECT_EQ(b.mcl.back_to_seen_, 0);
    b.mcl.cur_state_ = MonteCarloLocalization::BLIND_TRACKING;
    b.mcl.weights_.assign(6, b.params.consist_thres + 0.1);
    EXPECT_TRUE(b.mcl.NeedBlindTracking());  // its own first consistent evaluation
    EXPECT_EQ(a.mcl.back_to_seen_, 3);
}
