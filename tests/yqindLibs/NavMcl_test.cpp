// The navigation library's Monte-Carlo localizer: parameters, the frame cycle and its states, requests,
// the global search and local tracking rules, on small hand-made grids and on the test kit's site
// (ray-cast lidar, odometry with 2 % and 1 degree per metre of error).

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "kit/sim_lidar.h"
#include "kit/sim_map.h"
#include "kit/sim_odometry.h"
#include "kit/sim_world.h"
#include "loc/laser_odometry.h"
#include "loc/localization_param_laser.h"
#include "loc/mcl/mcl_laser.h"
#include "loc/nav_helpers.h"
#include "loc/utils_loc.h"
#include "loc/utils_loc_vision.h"

using namespace yqind_libs;

namespace {

// A laser-odometry stage the tests steer: it reports what they set and keeps the scans it was fed.
class ScriptedOdomStage : public LaserOdometryStage {
public:
    void configure(LocalizationParamLaser const&) override {}
    void init(PointList const& scan, RobotPose const& odom, RobotPose const&, std::string const&) override {
        out_.corrected_pose = odom;
        out_.scan_ds = scan;
        last_odom = odom;
    }
    void setLaserFrame(PointList const& scan, RobotPose const& odom, bool, std::string const&) override {
        fed_sizes.push_back(scan.size());
        out_.cur_motion = absoluteSum(absoluteDifference(odom, last_odom), slide);
        out_.corrected_pose =
            slide.x != 0 || slide.y != 0 || slide.theta != 0 ? absoluteSum(out_.corrected_pose, out_.cur_motion) : odom;
        slide = RobotPose();
        out_.scan_ds = scan;
        out_.residual = residual;
        out_.variety = variety;
        out_.odom_jump = jump;
        last_odom = odom;
    }
    void clearWindows() override {}
    PointList getCurMergedScan(int) const override { return out_.scan_ds; }

    // Added to the wheel motion of the next frame fed (then cleared): a registration that slid.
    RobotPose slide;
    std::vector<size_t> fed_sizes;
    RobotPose last_odom;
    double residual{-1.0};
    bool variety{false};
    bool jump{false};
};

// A 10 m x 10 m grid at 0.05 m: probability and trust everywhere `value`.
GridMapProb flatProb(uint8_t value, int side = 200) {
    GridMapProb g;
    g.resolution = 0.05;
    g.width = g.height = side;
    g.cells.assign(size_t(side), std::vector<uint8_t>(size_t(side), value));
    return g;
}

GridMapTrust flatTrust(uint8_t value, int side = 200) {
    GridMapTrust g;
    g.resolution = 0.05;
    g.width = g.height = side;
    g.cells.assign(size_t(side), std::vector<uint8_t>(size_t(side), value));
    return g;
}

PointList arcScan(size_t n, double range) {
    PointList scan;
    for (size_t i = 0; i < n; ++i) {
        double const a = -2.0 + 4.0 * double(i) / double(std::max<size_t>(n, 2) - 1);
        scan.emplace_back(range * std::cos(a), range * std::sin(a));
    }
    return scan;
}

LaserFrameBuffer frameAt(PointList const& scan, RobotPose const& odom, long stamp = 0) {
    LaserFrameBuffer f;
    f.points = scan;
    f.odom_points = scan;
    f.odom_pose = odom;
    f.stamp = stamp;
    return f;
}

std::chrono::system_clock::time_point someTime() { return std::chrono::system_clock::time_point(); }

}  // namespace

TEST(NavMcl, DefaultParamSetsOnlyTheTunedFields) {
    LocalizationParamLaser const d;
    LocalizationParamLaser const t = defaultLocalizationParamLaser();
    EXPECT_DOUBLE_EQ(t.laser_pose.x, 0.34);
    EXPECT_EQ(t.min_particle_num, 30);
    EXPECT_EQ(t.max_particle_num, 100);
    EXPECT_DOUBLE_EQ(t.max_use_range, 100.0);
    EXPECT_DOUBLE_EQ(t.motion_noise_dist, 0.4);
    EXPECT_DOUBLE_EQ(t.motion_noise_angle, 0.8);
    EXPECT_DOUBLE_EQ(t.trust_weight_global, 0.5);
    EXPECT_DOUBLE_EQ(t.consist_thres, 0.4);
    EXPECT_EQ(t.laser_name, "LASER_E");
    EXPECT_FALSE(t.out_debug_image);
    // Every other field at its member default: the record with the tuned fields put back is the default.
    LocalizationParamLaser back = t;
    back.laser_pose.x = d.laser_pose.x;
    back.min_particle_num = d.min_particle_num;
    back.max_particle_num = d.max_particle_num;
    back.max_use_range = d.max_use_range;
    back.motion_noise_dist = d.motion_noise_dist;
    back.motion_noise_angle = d.motion_noise_angle;
    back.trust_weight_global = d.trust_weight_global;
    back.consist_thres = d.consist_thres;
    struct Field {
        char const* label;
        double a;
        double b;
    };
    Field const fields[] = {
        {"update_local_map_dist", back.update_local_map_dist, 10.0},
        {"laser_pose.y", back.laser_pose.y, 0.0},
        {"laser_pose.theta", back.laser_pose.theta, 0.0},
        {"laser_odom_angle", back.laser_odom_angle, 2.9845130209103035},
        {"min_seg_variety", back.min_seg_variety, deg2rad(20)},
        {"min_noise_icp_fail_theta", back.min_noise_icp_fail_theta, deg2rad(8)},
        {"min_noise_icp_theta", back.min_noise_icp_theta, deg2rad(3)},
        {"pf_follow_dist", back.pf_follow_dist, 0.002},
        {"skip_pose_optimize", back.skip_pose_optimize, 0.99},
        {"initial_laser_odom_weight_thres", back.initial_laser_odom_weight_thres, 1.2},
        {"max_see_through_rays", double(back.max_see_through_rays), 360.0},
        {"min_particle_num", double(back.min_particle_num), 50.0},
    };
    for (auto const& f : fields) {
        SCOPED_TRACE(f.label);
        EXPECT_NEAR(f.a, f.b, 1e-12);
    }
    EXPECT_TRUE(back.filter_laser_odom_scan);
    EXPECT_EQ(back.aux_name, "");
    // Copies keep both texts.
    LocalizationParamLaser c = t;
    c.aux_name = "aux";
    MonteCarloLocalizationLaser mcl;
    mcl.setParams(c);
    EXPECT_EQ(mcl.param_.aux_name, "aux");
    EXPECT_EQ(mcl.param_.laser_name, "LASER_E");
}

// The settings of the record beyond the fixed rules reach the parts that use them: the laser
// odometry's inlier distance when the filter is prepared, and a particle seed that makes the random
// particles of the whole map repeatable (0 leaves the filter's own seeding).
TEST(NavMcl, RecordSettingsReachTheLaserOdometryAndTheParticleSeed) {
    LocalizationParamLaser param;
    EXPECT_DOUBLE_EQ(param.laser_odom_inlier_dist, 0.1);
    EXPECT_DOUBLE_EQ(param.optimize_inlier_dist, 0.1);
    EXPECT_DOUBLE_EQ(param.optimize_max_dist, 0.15);
    EXPECT_DOUBLE_EQ(param.reinit_jump_dist, 0.3);
    EXPECT_DOUBLE_EQ(param.global_jump_dist, 0.5);
    EXPECT_EQ(param.heading_window, 4);
    EXPECT_EQ(param.particle_seed, 0);
    param.laser_odom_inlier_dist = 0.3;
    param.particle_seed = 9;
    auto prepared = [&](LocalizationParamLaser const& p) {
        auto mcl = std::make_unique<MonteCarloLocalizationLaser>();
        mcl->setMap(flatProb(0));
        mcl->setParams(p);
        EXPECT_TRUE(mcl->init());
        return mcl;
    };
    auto const a = prepared(param);
    auto const b = prepared(param);
    auto* stage = dynamic_cast<ScanOdometryStage*>(a->laser_odom_.get());
    ASSERT_NE(stage, nullptr);
    EXPECT_DOUBLE_EQ(stage->odometry().icp_max_dist_, 0.3);
    ASSERT_FALSE(a->pf_.getParticles().empty());
    ASSERT_EQ(a->pf_.getParticles().size(), b->pf_.getParticles().size());
    std::vector<RobotPose> const pa = a->pf_.getParticles(), pb = b->pf_.getParticles();
    for (size_t i = 0; i < pa.size(); ++i) {
        ASSERT_EQ(pa[i].x, pb[i].x) << i;
        ASSERT_EQ(pa[i].theta, pb[i].theta) << i;
    }
    param.particle_seed = 10;
    EXPECT_NE(prepared(param)->pf_.getParticles()[0].x, pa[0].x) << "another seed, other particles";
}

TEST(NavMcl, TimeOfDayToTheMillisecond) {
    // 2024-01-05 08:15:30.123456 UTC.
    std::tm tm{};
    tm.tm_year = 124;
    tm.tm_mon = 0;
    tm.tm_mday = 5;
    tm.tm_hour = 8;
    tm.tm_min = 15;
    tm.tm_sec = 30;
    auto const t = std::chrono::system_clock::from_time_t(timegm(&tm)) + std::chrono::microseconds(123456);
    EXPECT_EQ(MonteCarloLocalizationLaser::timeOfDay(t), "08:15:30.123");
}

TEST(NavMcl, FirstFrameIsCopiedNotLocalized) {
    MonteCarloLocalizationLaser mcl;
    mcl.setMap(flatProb(200));
    mcl.processFrame(frameAt(arcScan(50, 2.0), RobotPose(1, 1, 0)), someTime());
    EXPECT_EQ(mcl.getLocalizeCircle(), 1);
    EXPECT_EQ(mcl.prev_frame_.points.size(), 50u);
    EXPECT_EQ(mcl.state_, MonteCarloLocalizationLaser::GLOBAL_LOCALIZATION);
    EXPECT_FALSE(mcl.globalLocalizationDone());
    // The output is the odometry-predicted pose (previous pose 0 + the motion from odometry 0).
    EXPECT_NEAR(mcl.getCurrentPose().x, 1.0, 1e-12);
}

TEST(NavMcl, ExactPoseIsTakenThenEightFramesReinitialise) {
    auto stage = std::make_unique<ScriptedOdomStage>();
    MonteCarloLocalizationLaser mcl(std::move(stage));
    mcl.setMap(flatProb(200));
    PointList const scan = arcScan(60, 2.0);
    mcl.processFrame(frameAt(scan, RobotPose(0, 0, 0)), someTime());
    RobotPoseWithCov req;
    req.x = 5.0;
    req.y = 4.0;
    req.theta = 0.3;
    req.cov[0] = -1;
    req.cov[1] = 0;
    req.cov[2] = -1;
    mcl.relocPose(req);
    mcl.processFrame(frameAt(scan, RobotPose(0.01, 0, 0)), someTime());
    EXPECT_TRUE(mcl.globalLocalizationDone());
    EXPECT_EQ(mcl.state_, MonteCarloLocalizationLaser::LASER_ODOM);
    RobotPose const p = mcl.getCurrentPose();
    EXPECT_DOUBLE_EQ(p.x, 5.0);  // no matcher: the pose stays as requested
    EXPECT_DOUBLE_EQ(p.y, 4.0);
    EXPECT_DOUBLE_EQ(p.theta, 0.3);
    ASSERT_EQ(mcl.pf_.getParticlesNum(), 200);
    for (auto const& q : mcl.pf_.getParticles()) {
        EXPECT_LE(std::fabs(q.x - 5.0), 0.24 + 1e-9);
        EXPECT_LE(std::fabs(q.theta - 0.3), deg2rad(6) + 1e-9);
    }
    EXPECT_EQ(mcl.set_pose_cnt, 0);
    for (int i = 1; i <= 8; ++i) {
        SCOPED_TRACE(i);
        mcl.processFrame(frameAt(scan, RobotPose(0.01 + 0.01 * i, 0, 0)), someTime());
        EXPECT_EQ(mcl.set_pose_cnt, i);
        EXPECT_EQ(mcl.state_, MonteCarloLocalizationLaser::LASER_ODOM);
        EXPECT_EQ(mcl.state_cnt_, 2);  // entered anew, then counted once
    }
    mcl.processFrame(frameAt(scan, RobotPose(0.2, 0, 0)), someTime());
    EXPECT_EQ(mcl.set_pose_cnt, 8);  // the normal cycle
}

TEST(NavMcl, RegionRequestsAndTheirLattices) {
    MonteCarloLocalizationLaser mcl;
    GridMapProb map = flatProb(200);
    map.originX = map.originY = -5.0;
    mcl.setMap(map);
    Range<RobotPose> const box(RobotPose(-0.3, -0.3, -0.1), RobotPose(0.3, 0.3, 0.1));
    std::vector<RobotPose> const lattice = mcl.regionLattice(box);
    ASSERT_EQ(lattice.size(), 75u);
    EXPECT_NEAR(lattice.front().x, -0.3, 1e-6);
    EXPECT_NEAR(lattice.back().x, 0.3, 1e-6);
    EXPECT_NEAR(lattice[1].theta, -0.0127, 1e-4);
    EXPECT_NEAR(lattice[2].theta, 0.0745, 1e-4);
    // A lattice that comes out empty lays the request pose itself.
    mcl.reloc_pose_ = RobotPose(1, 2, 0.5);
    std::vector<RobotPose> const one = mcl.regionLattice(Range<RobotPose>(RobotPose(1, 2, 0.5), RobotPose(1, 2, 0.5)));
    ASSERT_EQ(one.size(), 1u);
    EXPECT_DOUBLE_EQ(one[0].x, 1.0);
    // A region beyond the map is clipped to it; a huge one stays within the lattice bound.
    std::vector<RobotPose> const big =
        mcl.regionLattice(Range<RobotPose>(RobotPose(-1e4, -1e4, -3.1), RobotPose(1e4, 1e4, 3.1)));
    EXPECT_LE(long(big.size()), mcl.max_reloc_lattice_);
    for (auto const& q : big) {
        EXPECT_GE(q.x, -5.0 - 1e-6);
        EXPECT_LE(q.x, 5.0 + 1e-6);
    }

    struct Case {
        char const* label;
        double sx, sy, st;
        bool window;
        double lo, hi;
    };
    Case const cases[] = {
        {"(-5, -90, 90)", -5, -90, 90, true, -M_PI / 2, M_PI / 2},
        {"(-5, 30, 10)", -5, 30, 10, true, -M_PI / 2, M_PI / 2},
        {"(-5, 10, 30)", -5, 10, 30, true, deg2rad(10), deg2rad(30)},
        {"(0.3, 0.3, 0.1)", 0.3, 0.3, 0.1, false, 0, 0},
    };
    PointList const scan = arcScan(60, 2.0);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        MonteCarloLocalizationLaser m;
        m.setMap(map);
        m.processFrame(frameAt(scan, RobotPose()), someTime());
        RobotPoseWithCov req;
        req.cov[0] = c.sx;
        req.cov[1] = c.sy;
        req.cov[2] = c.st;
        m.relocPose(req);
        m.processFrame(frameAt(scan, RobotPose()), someTime());
        EXPECT_EQ(m.global_filter_enabled_, c.window);
        EXPECT_EQ(m.state_, MonteCarloLocalizationLaser::GLOBAL_LOCALIZATION);
        if (c.window) {
            EXPECT_DOUBLE_EQ(m.global_filter_range_, 5.0);
            EXPECT_NEAR(m.global_filter_min_angle_, c.lo, 1e-12);
            EXPECT_NEAR(m.global_filter_max_angle_, c.hi, 1e-12);
            for (auto const& q : m.pf_.getParticles()) {
                EXPECT_LE(std::fabs(q.x), 0.4 + 0.2);  // lattice within 0.4 m, one propagation step
            }
        }
    }
}

// A region taken while an exact pose is still pending spreads random particles over the box, 400 per
// square metre and degree: bounded by the lattice's bound, with a line when cut (+-5 m and +-3 rad
// asked for 13.75 million, about 490 MB; +-20 m for 16 times that). A small box keeps its count.
TEST(NavMcl, RegionWhileAnExactPoseIsPendingStaysWithinTheLatticeBound) {
    struct Case {
        char const* label;
        double spread, angle;
        long particles;
        bool cut;
    } const cases[] = {
        {"+-5 m, +-3 rad", 5.0, 3.0, 300000, true},
        {"+-0.5 m, +-0.1 rad", 0.5, 0.1, 4583, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        MonteCarloLocalizationLaser mcl;
        mcl.setMap(flatProb(200));
        mcl.set_pose_pending_ = true;
        RobotPoseWithCov req;
        req.x = 1.0;
        req.cov[0] = c.spread;
        req.cov[1] = c.spread;
        req.cov[2] = c.angle;
        mcl.relocPose(req);
        testing::internal::CaptureStdout();
        mcl.resetParticle();
        std::string const out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(long(mcl.pf_.getParticlesNum()), c.particles);
        EXPECT_EQ(out.find("relocalization region too large, particles cut to 300000") != std::string::npos, c.cut)
            << out;
        for (auto const& q : mcl.pf_.getParticles()) ASSERT_LE(std::fabs(q.x - 1.0), c.spread + 1e-9);
    }
}

// A region's lattice is weighed on the global maps (the localization maps where there are none),
// resampled to nine particles per occupied histogram cell and left with equal weights. The scan is
// one straight wall 1 m to the left; the localization maps hold that wall at y = 1, the global maps
// at y = 0.7, so on the global maps only the lattice row at y = -0.3 fits it. The lattice of (0.3,
// 0.3, 0.1) around the origin holds 75 poses in 25 position cells and 2 heading cells: 450 particles.
TEST(NavMcl, RegionLatticeIsWeighedOnTheGlobalMapsAndResampledNinePerCell) {
    auto wallMap = [](double y) {
        GridMapProb g = flatProb(0);
        g.originX = g.originY = -5.0;
        PointList wall;
        for (double x = -3.0; x <= 3.0; x += 0.05) wall.emplace_back(x, y);
        g.computeProbMap(wall);
        return g;
    };
    GridMapTrust trust = flatTrust(100);
    trust.originX = trust.originY = -5.0;
    PointList scan;
    for (int i = 0; i <= 80; ++i) scan.emplace_back(-1.0 + 0.025 * i, 1.0);
    Range<RobotPose> const box(RobotPose(-0.3, -0.3, -0.1), RobotPose(0.3, 0.3, 0.1));
    struct Case {
        char const* label;
        bool global_maps;
        double row;
    };
    Case const cases[] = {
        {"on the global maps", true, -0.3},
        {"without global maps, on the localization maps", false, 0.0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        MonteCarloLocalizationLaser mcl;
        mcl.setMap(wallMap(1.0));
        mcl.setTrustMap(trust);
        if (c.global_maps) {
            mcl.global_prob_map_ = wallMap(0.7);
            mcl.global_trust_map_ = trust;
        }
        mcl.pf_.setSampleNum(30000, 30);
        mcl.segs_observer_.setLaserScan(scan);
        mcl.resetParticleUniform(box);
        std::vector<RobotPose> const particles = mcl.pf_.getParticles();
        ASSERT_EQ(particles.size(), 450u);
        for (double w : mcl.pf_.getParticlesWeight()) EXPECT_EQ(w, 1.0);
        size_t on_row = 0;
        for (auto const& p : particles)
            if (std::fabs(p.y - c.row) < 1e-6) ++on_row;
        EXPECT_EQ(on_row, particles.size());
        // The maps are back in their places: the localization maps still hold the wall at y = 1.
        bool structure = false;
        EXPECT_GT(mcl.computePoseWeightWithSegs(structure, RobotPose(0, 0, 0)), 0.1);
    }
}

// The global search's motion noise: the step's distance times motion_noise_dist within [0.03, 0.5] m,
// its turn times motion_noise_angle within [5, 10] degrees (the tuned 0.4 and 0.8; the tracking floor of
// 0.75 degrees does not apply here).
TEST(NavMcl, GlobalNoiseFollowsTheStepWithinItsClamps) {
    struct Case {
        char const* label;
        RobotPose step;
        double dist, angle_deg;
    };
    Case const cases[] = {
        {"standing: both floors", RobotPose(0, 0, 0), 0.03, 5.0},
        {"a 90 ms cycle, 0.1 m and 0.05 rad", RobotPose(0.06, 0.08, 0.05), 0.04, 5.0},
        {"1 m and 0.2 rad", RobotPose(1.0, 0, -0.2), 0.4, rad2deg(0.16)},
        {"2 m and 0.3 rad: both caps", RobotPose(0, 2.0, 0.3), 0.5, 10.0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        MonteCarloLocalizationLaser mcl;
        mcl.setParams(defaultLocalizationParamLaser());
        mcl.odom_motion_ = c.step;
        mcl.caculateGlobalLocalizationNoise();
        EXPECT_NEAR(mcl.motion_noise_.x, c.dist, 1e-12);
        EXPECT_NEAR(mcl.motion_noise_.y, c.dist, 1e-12);
        EXPECT_NEAR(mcl.motion_noise_.theta, deg2rad(c.angle_deg), 1e-12);
    }
}

// The request places the robot at the frame that takes it: the odometry step since the previous frame
// (2 m here, a feed of frames metres apart with the jump limit raised) does not carry the particles off
// the request (they were laid 2 m on and turned by the step's heading).
TEST(NavMcl, RegionRequestIsNotMovedByTheStepIntoItsFrame) {
    MonteCarloLocalizationLaser mcl;
    GridMapProb map = flatProb(200);
    map.originX = map.originY = -5.0;
    mcl.setMap(map);
    LocalizationParamLaser param;
    param.global_jump_dist = 5.0;
    param.global_jump_angle = 3.2;
    mcl.setParams(param);
    PointList const scan = arcScan(60, 2.0);
    mcl.processFrame(frameAt(scan, RobotPose()), someTime());
    RobotPoseWithCov req;
    req.x = 1.0;
    req.y = 1.0;
    req.theta = 0.2;
    req.cov[0] = 0.3;
    req.cov[1] = 0.3;
    req.cov[2] = 0.1;
    mcl.relocPose(req);
    mcl.processFrame(frameAt(scan, RobotPose(2.0, 0.0, 0.5)), someTime());
    ASSERT_EQ(mcl.state_, MonteCarloLocalizationLaser::GLOBAL_LOCALIZATION);
    ASSERT_GT(mcl.pf_.getParticlesNum(), 0);
    RobotPose const mean = meanPose(mcl.pf_.getParticles());
    EXPECT_LT(std::hypot(mean.x - 1.0, mean.y - 1.0), 0.2);
    EXPECT_LT(std::fabs(normalize(mean.theta - 0.2)), deg2rad(8));
}

// While the pose is unknown an odometry step above 0.5 m or 0.4 rad is taken for a jump and zeroed;
// a step within the limits moves the cloud. The cloud's mean over one frame tells which.
TEST(NavMcl, GlobalSearchZeroesStepsBeyondItsJumpLimits) {
    struct Case {
        char const* label;
        RobotPose step;
        bool moves;
    };
    Case const cases[] = {
        {"0.49 m ahead", RobotPose(0.49, 0, 0), true},
        {"0.51 m ahead", RobotPose(0.51, 0, 0), false},
        {"0.39 rad turn", RobotPose(0, 0, 0.39), true},
        {"0.41 rad turn", RobotPose(0, 0, 0.41), false},
    };
    PointList const scan = arcScan(60, 2.0);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        MonteCarloLocalizationLaser mcl;
        GridMapProb map = flatProb(200);
        map.originX = map.originY = -5.0;
        mcl.setMap(map);
        mcl.processFrame(frameAt(scan, RobotPose()), someTime());
        RobotPoseWithCov req;
        req.cov[0] = 0.3;
        req.cov[2] = 0.1;
        mcl.relocPose(req);
        mcl.processFrame(frameAt(scan, RobotPose()), someTime());  // takes the request, standing
        ASSERT_EQ(mcl.state_, MonteCarloLocalizationLaser::GLOBAL_LOCALIZATION);
        RobotPose const before = meanPose(mcl.pf_.getParticles());
        mcl.processFrame(frameAt(scan, c.step), someTime());
        ASSERT_EQ(mcl.state_, MonteCarloLocalizationLaser::GLOBAL_LOCALIZATION);
        RobotPose const after = meanPose(mcl.pf_.getParticles());
        RobotPose const expected = c.moves ? absoluteSum(before, c.step) : before;
        EXPECT_NEAR(after.x, expected.x, 0.1);
        EXPECT_NEAR(after.y, expected.y, 0.1);
        EXPECT_NEAR(normalize(after.theta - expected.theta), 0.0, 0.1);
    }
}

TEST(NavMcl, NonFiniteRequestAndBadScansAreDropped) {
    MonteCarloLocalizationLaser mcl;
    RobotPoseWithCov req;
    req.x = std::numeric_limits<double>::quiet_NaN();
    mcl.relocPose(req);
    EXPECT_FALSE(mcl.reloc_buffer_.hasData());

    // No map: every frame stops at the check, the output is the predicted pose.
    mcl.processFrame(frameAt(arcScan(50, 2.0), RobotPose(1, 0, 0)), someTime());
    EXPECT_NEAR(mcl.getCurrentPose().x, 1.0, 1e-12);

    MonteCarloLocalizationLaser m2;
    m2.setMap(flatProb(200));
    double const nan = std::numeric_limits<double>::quiet_NaN();
    PointList nan_scan = arcScan(50, 2.0);
    nan_scan[3].x = nan;
    struct Case {
        char const* label;
        PointList scan;
    };
    Case const cases[] = {{"empty", {}}, {"three points", arcScan(3, 2.0)}, {"a NaN point", nan_scan}};
    for (int round = 0; round < 3; ++round)
        for (auto const& c : cases) {
            SCOPED_TRACE(c.label);
            m2.processFrame(frameAt(c.scan, RobotPose(0.01 * round, 0, 0)), someTime());
            RobotPose const p = m2.getCurrentPose();
            EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.theta));
        }
    LaserFrameBuffer bad = frameAt(arcScan(50, 2.0), RobotPose(nan, 0, 0));
    m2.processFrame(bad, someTime());
    EXPECT_TRUE(std::isfinite(m2.getCurrentPose().x));
}

TEST(NavMcl, ConsistJudgeNeedsMoreThanFourAboveTheThreshold) {
    MonteCarloLocalizationLaser mcl;
    mcl.param_.consist_thres = 0.5;
    struct Case {
        char const* label;
        std::vector<double> w;
        bool expect;
    };
    Case const cases[] = {
        {"five above", {0.6, 0.6, 0.6, 0.6, 0.6, 0.1}, true},
        {"four above", {0.6, 0.6, 0.6, 0.6, 0.1}, false},
        {"equal to the threshold", {0.5, 0.5, 0.5, 0.5, 0.5, 0.5}, false},
        {"empty", {}, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(mcl.consistJudge(c.w), c.expect);
    }
}

TEST(NavMcl, BlindHysteresisLeavesOnTheFourthConsistentFrame) {
    MonteCarloLocalizationLaser mcl;
    mcl.setMap(flatProb(0));
    mcl.param_.consist_thres = 0.5;
    mcl.pf_.setParticles(std::vector<RobotPose>(6, RobotPose(1, 1, 0)));
    mcl.state_ = MonteCarloLocalizationLaser::BLIND_TRACKING;
    std::vector<double> const good(6, 0.9), bad(6, 0.1);
    std::vector<bool> got;
    for (auto const* w : {&good, &good, &bad, &good, &good, &good, &good}) {
        mcl.weights_ = *w;
        got.push_back(mcl.needBlindTracking());
    }
    EXPECT_EQ(got, (std::vector<bool>{true, true, true, true, true, true, false}));
    // Outside blind tracking, an inconsistent frame whose best weight passes 0.5 counts as consistent.
    mcl.state_ = MonteCarloLocalizationLaser::POSE_TRACKING;
    mcl.weights_ = {0.6, 0.1, 0.1};
    EXPECT_FALSE(mcl.needBlindTracking());
    EXPECT_DOUBLE_EQ(mcl.avg_inlier_ratio_, 0.0);
}

TEST(NavMcl, GaussianWeightOfTheFirstBlindFrame) {
    MonteCarloLocalizationLaser mcl;
    mcl.state_cnt_ = 1;
    std::vector<RobotPose> const particles = {RobotPose(0.3, 0, 0), RobotPose(6, 0, 0), RobotPose(0, 0, 0)};
    std::vector<double> w;
    mcl.gaussianWeight(particles, RobotPose(0, 0, 0), w);
    ASSERT_EQ(w.size(), 3u);
    EXPECT_NEAR(w[0], std::exp(-0.45), 1e-12);
    EXPECT_NEAR(w[0], 0.64, 0.01);
    EXPECT_DOUBLE_EQ(w[1], 1e-5);
    EXPECT_DOUBLE_EQ(w[2], 1.0);
}

TEST(NavMcl, PerFrameNoiseFloorsAndTimeBasedNoise) {
    auto stage = std::make_unique<ScriptedOdomStage>();
    ScriptedOdomStage* s = stage.get();
    MonteCarloLocalizationLaser mcl(std::move(stage));
    mcl.odom_motion_ = RobotPose(1.0, 0.0, 0.1);
    mcl.laser_odom_residual_ = -1;
    mcl.caculatePerFrameNoise(LaserFrameBuffer(), LaserFrameBuffer());
    EXPECT_NEAR(mcl.motion_noise_.x, 0.1, 1e-12);
    EXPECT_NEAR(mcl.motion_noise_.theta, 0.1396, 1e-4);

    // After an odometry jump: the time between the scans, within the clamps; unknown time: the floors.
    s->jump = true;
    s->setLaserFrame({}, RobotPose(), false, "");
    struct Case {
        char const* label;
        long prev, cur;
        double d, a;
    };
    Case const cases[] = {
        {"0.1 s", 1000000, 1100000, 0.1, 0.1 * deg2rad(80)},
        {"10 s clamped", 1000000, 11000000, 0.5, deg2rad(10)},
        {"equal stamps", 1000000, 1000000, 0.1, deg2rad(8)},
        {"unknown", 0, 0, 0.1, deg2rad(8)},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        LaserFrameBuffer p, q;
        p.stamp = c.prev;
        q.stamp = c.cur;
        mcl.caculatePerFrameNoise(q, p);
        EXPECT_NEAR(mcl.motion_noise_.x, c.d, 1e-9);
        EXPECT_NEAR(mcl.motion_noise_.theta, c.a, 1e-9);
    }
}

TEST(NavMcl, SeeThroughRunsRejectAbove360) {
    MonteCarloLocalizationLaser mcl;
    GridMapProb prob = flatProb(0, 100);
    GridMapTrust trust = flatTrust(0, 100);
    for (auto& row : trust.cells) row[30] = 100;  // a trusted wall at x = 1.5 m
    mcl.setMap(prob);
    mcl.setTrustMap(trust);
    RobotPose const robot(0.5, 2.5, 0);
    PointList through(361, point<double>(1.5, 0.0));  // points at x = 2.0 m, behind the wall
    PointList clean(1, point<double>(0.5, 0.0));      // a point before the wall
    EXPECT_FALSE(mcl.isPoseVaild(robot, through));
    PointList fewer(through.begin(), through.begin() + 360);
    EXPECT_TRUE(mcl.isPoseVaild(robot, fewer));
    PointList broken(through.begin(), through.begin() + 200);
    broken.push_back(clean[0]);
    broken.insert(broken.end(), through.begin(), through.begin() + 200);
    EXPECT_TRUE(mcl.isPoseVaild(robot, broken));
    EXPECT_TRUE(mcl.isPoseVaild(robot, {}));
    EXPECT_FALSE(mcl.isPoseVaild(RobotPose(-3, 0, 0), fewer));
}

TEST(NavMcl, FeedTakesTheFilteredScanUnlessTooMuchWasRemoved) {
    struct Case {
        char const* label;
        size_t total;
        size_t removed;
        size_t fed;
    };
    Case const cases[] = {
        {"351 of 499: unfiltered", 499, 351, 499},
        {"351 of 500: filtered", 500, 351, 149},
        {"350 of 499: filtered", 499, 350, 149},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        auto stage = std::make_unique<ScriptedOdomStage>();
        ScriptedOdomStage* s = stage.get();
        MonteCarloLocalizationLaser mcl(std::move(stage));
        GridMapProb unstable = flatProb(0, 100);
        for (int r = 0; r < 100; ++r)
            for (int col = 60; col < 100; ++col) unstable.cells[size_t(r)][size_t(col)] = 255;
        mcl.unstable_map_ = unstable;
        mcl.unstable_map_loaded_ = true;
        PointList scan;
        for (size_t i = 0; i < c.total; ++i) scan.emplace_back(i < c.removed ? 4.0 : 1.0, 0.001 * double(i));
        mcl.cur_frame_ = frameAt(scan, RobotPose());
        mcl.feedLaserOdom();
        ASSERT_EQ(s->fed_sizes.size(), 1u);
        EXPECT_EQ(s->fed_sizes[0], c.fed);
    }
}

TEST(NavMcl, PoseOptimizeWithoutMatcherKeepsThePose) {
    MonteCarloLocalizationLaser mcl;
    mcl.setMap(flatProb(200));
    LaserFrameBuffer f;
    f.pose = RobotPose(1, 2, 3);
    f.weight = 0.3;
    mcl.poseOptimize(f, false);
    EXPECT_DOUBLE_EQ(f.pose.x, 1.0);
    EXPECT_DOUBLE_EQ(f.weight, 0.3);
}

// The map match's gain rule: by default more than 1.1 x the prior weight, so over a prior above 0.91 no
// weight of a fully trusted map (at most 1) is enough. With the cap the gain is at most a share (0.25) of
// what the prior lacks of a full fit; below a prior of 0.71 the ratio alone decides either way.
TEST(NavMcl, PoseOptimizeGainRule) {
    struct Case {
        char const* label;
        double headroom;
        double matched;
        double prior;
        bool taken;
    };
    Case const cases[] = {
        {"default, 0.65 against 0.6: 0.66 needed, discarded", 0.0, 0.65, 0.6, false},
        {"default, 0.67 against 0.6: taken", 0.0, 0.67, 0.6, true},
        {"default, 0.999 against 0.928: 1.02 needed, discarded", 0.0, 0.999, 0.928, false},
        {"capped, 0.65 against 0.6: still discarded", 0.25, 0.65, 0.6, false},
        {"capped, 0.76 against 0.7: 0.77 needed, the ratio binds", 0.25, 0.76, 0.7, false},
        {"capped, 0.956 against 0.928: 0.946 needed, taken", 0.25, 0.956, 0.928, true},
        {"capped, 0.945 against 0.928: discarded", 0.25, 0.945, 0.928, false},
        {"capped, 0.96 against 0.95: 0.9625 needed", 0.25, 0.96, 0.95, false},
        {"capped, equal to the prior of 0.99: discarded", 0.25, 0.99, 0.99, false},
        {"capped, trust above full, 1.3 against 1.2: 1.32 needed", 0.25, 1.3, 1.2, false},
        {"capped, trust above full, 1.33 against 1.2: taken", 0.25, 1.33, 1.2, true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        MonteCarloLocalizationLaser mcl;
        EXPECT_EQ(mcl.optimize_gain_headroom_, 0.0) << "off by default";
        mcl.optimize_gain_headroom_ = c.headroom;
        EXPECT_EQ(mcl.optimizeGainMet(c.matched, c.prior), c.taken);
    }
    MonteCarloLocalizationLaser mcl;
    mcl.optimize_gain_headroom_ = 0.25;
    mcl.param_.optimize_gain_offset = 0.05;
    EXPECT_FALSE(mcl.optimizeGainMet(0.59, 0.5)) << "the offset is part of the ratio's gain: 0.6 needed";
    EXPECT_TRUE(mcl.optimizeGainMet(0.61, 0.5));
}

TEST(NavMcl, EmptyParticleSetKeepsThePredictedPose) {
    MonteCarloLocalizationLaser mcl;
    mcl.setMap(flatProb(200));
    mcl.cur_frame_.pose = RobotPose(1, 1, 0);
    mcl.localLocalization();
    mcl.globalLocalization();
    EXPECT_DOUBLE_EQ(mcl.cur_frame_.pose.x, 1.0);
}

TEST(NavMclUtils, FrameHelpersAndMapFilter) {
    SE2 const t(M_PI, 1, 0);
    SE2 const i = t.inverse();
    EXPECT_NEAR(i.angle, -M_PI, 1e-12);
    EXPECT_NEAR(SE2(3 * M_PI / 2, 0, 0).inverse().angle, M_PI / 2, 1e-12);
    RobotPose const p = toRobotPose(toSE2(RobotPose(1, 2, 0.5)));
    EXPECT_DOUBLE_EQ(p.y, 2.0);
    GridMapProb g = flatProb(0, 10);
    g.cells[2][2] = 1;
    PointList const kept = laserFilterByMap({point<double>(0.1, 0.1), point<double>(50, 50)}, RobotPose(), g);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_DOUBLE_EQ(kept[0].x, 50.0);
}

TEST(NavMcl, GlobalAgreementTable) {
    MonteCarloLocalizationLaser mcl;
    mcl.param_.trust_weight_global = 0.5;
    mcl.param_.consist_thres = 0.4;
    struct Case {
        char const* label;
        size_t points;
        bool split;
        double s;
        size_t n;
        double wb;
        bool valid;
        bool expect;
    };
    Case const cases[] = {
        {"all hold", 11, false, 0.2, 499, 0.51, true, true},
        {"a 10-point scan", 10, false, 0.2, 499, 0.51, true, false},
        {"split", 11, true, 0.2, 499, 0.9, true, false},
        {"segments below half the threshold", 11, false, 0.19, 499, 0.9, true, false},
        {"500 particles need 0.3 more", 11, false, 0.2, 500, 0.79, true, false},
        {"500 particles and 0.81", 11, false, 0.2, 500, 0.81, true, true},
        {"1000 particles never", 11, false, 0.2, 1000, 1.0, true, false},
        {"not valid", 11, false, 0.2, 10, 0.9, false, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(mcl.globalAgreement(c.points, c.split, c.s, c.n, c.wb, c.valid), c.expect);
    }
}

TEST(NavMcl, ElevenAgreeingFramesConvergeTenOneTenDoNot) {
    MonteCarloLocalizationLaser mcl;
    for (int i = 1; i <= 10; ++i) EXPECT_FALSE(mcl.countGlobalAgreement(true)) << i;
    EXPECT_TRUE(mcl.countGlobalAgreement(true));
    EXPECT_EQ(mcl.consist_cnt, 0);

    MonteCarloLocalizationLaser other;
    bool converged = false;
    for (int i = 0; i < 10; ++i) converged |= other.countGlobalAgreement(true);
    converged |= other.countGlobalAgreement(false);
    for (int i = 0; i < 10; ++i) converged |= other.countGlobalAgreement(true);
    EXPECT_FALSE(converged);
    EXPECT_EQ(other.consist_cnt, 10);
    EXPECT_EQ(mcl.consist_cnt, 0);  // each localizer counts its own frames
}

TEST(NavMcl, VisionInputsServeOneFrame) {
    MonteCarloLocalizationLaser mcl;
    mcl.setMap(flatProb(200));
    mcl.param_.vision_enable = true;
    VisionLine line;
    line.x2 = 1.0;
    PointList const scan = arcScan(50, 2.0);
    mcl.processFrame(frameAt(scan, RobotPose()), someTime());
    mcl.vision_lines_.push_back(line);
    mcl.vision_points_.emplace_back(1.0, 1.0);
    mcl.processFrame(frameAt(scan, RobotPose(0.01, 0, 0)), someTime());
    EXPECT_TRUE(mcl.vision_lines_.empty());
    EXPECT_TRUE(mcl.vision_points_.empty());
}

// The camera-line steps of local tracking on a grid drawn from the map's camera lines: a floor line
// along x at y = 0.5 m, seen 0.5 m to the left by a robot at the origin, heading 0. The particles lie
// up to 15 cm either side of the truth; the motion pose is 12 cm across and 30 cm along the line off,
// 1.7 degrees turned. Without segments to weigh (no scan) the frame tracks blind. Where the camera's
// line fits the grid, the particles are resampled by the line weights (every one kept lies on the
// line's band) and the blind pose takes its position across the line and its heading from the
// particles' mean, keeping its position along the line; with no grid (nothing filled it) or a line the
// grid does not hold where any particle sees it, neither step acts.
TEST(NavMcl, CameraLineStepsActOnAVisionLineGrid) {
    auto floorLine = [](double x1, double y1, double x2, double y2) {
        VisionLine l;
        l.x1 = x1;
        l.y1 = y1;
        l.x2 = x2;
        l.y2 = y2;
        return l;
    };
    GridMapProb drawn;
    drawn.resolution = 0.05;
    drawn.width = drawn.height = 200;
    drawn.originX = drawn.originY = -5.0;
    drawn.cells.assign(200, std::vector<uint8_t>(200, 0));
    GridMapProb const empty = drawn;
    ASSERT_TRUE(computeVisionLineGridMap({floorLine(-4, 0.5, 4, 0.5)}, drawn));
    std::vector<RobotPose> particles;
    for (int i = -2; i <= 2; ++i)
        for (int j = -15; j <= 15; ++j)
            for (int k = -1; k <= 1; ++k) particles.emplace_back(0.1 * i, 0.01 * j, 0.01 * k);
    RobotPose const motion(0.3, 0.12, 0.03);
    struct Case {
        char const* label;
        GridMapProb const* grid;
        VisionLine seen;  // in the robot frame
        bool acts;
    };
    Case const cases[] = {
        {"the map's line where the robot sees it", &drawn, floorLine(-0.5, 0.5, 0.5, 0.5), true},
        {"no grid drawn", &empty, floorLine(-0.5, 0.5, 0.5, 0.5), false},
        {"a line 0.5 m off every particle's view", &drawn, floorLine(-0.5, 1.0, 0.5, 1.0), false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        MonteCarloLocalizationLaser mcl;
        mcl.param_.vision_enable = true;
        mcl.vision_map_ = *c.grid;
        mcl.vision_lines_ = {c.seen};
        mcl.pf_.setRandomSeed(21);
        mcl.pf_.setParticles(particles);
        mcl.pf_motion_ = RobotPose(0, 0, 0);
        mcl.pf_noise_ = RobotPose(0, 0, 0);
        mcl.cur_frame_.pose = motion;
        mcl.localLocalization();
        EXPECT_EQ(mcl.state_, MonteCarloLocalizationLaser::BLIND_TRACKING);
        EXPECT_EQ(mcl.vision_line_used_, c.acts);
        EXPECT_EQ(mcl.vision_line_valid_, c.acts);
        RobotPose const p = mcl.cur_frame_.pose;
        double widest = 0.0;
        for (RobotPose const& q : mcl.pf_.getParticles()) widest = std::max(widest, std::fabs(q.y));
        if (c.acts) {
            EXPECT_LT(std::fabs(p.y), 0.03);      // across the line: the camera's
            EXPECT_NEAR(p.x, motion.x, 0.01);     // along it: the motion pose's
            EXPECT_LT(std::fabs(p.theta), 0.01);  // heading: the camera's
            // Only particles on the line's band were drawn: the line's cell and one either side score
            // 0.82 at least (the line weight's threshold), so within 1.5 cells of 0.05 m.
            EXPECT_LT(widest, 0.08);
        } else {
            EXPECT_DOUBLE_EQ(p.x, motion.x);
            EXPECT_DOUBLE_EQ(p.y, motion.y);
            EXPECT_DOUBLE_EQ(p.theta, motion.theta);
            EXPECT_GT(widest, 0.1);
        }
    }
}

// A room of 6 m x 4 m (walls every 2 cm) on a 10 m grid, and the walls within 5 m seen from a pose, in
// the robot frame.
PointList mclRoomWalls() {
    PointList walls;
    for (double x = 2.0; x <= 8.0 + 1e-9; x += 0.02) {
        walls.emplace_back(x, 3.0);
        walls.emplace_back(x, 7.0);
    }
    for (double y = 3.0; y <= 7.0 + 1e-9; y += 0.02) {
        walls.emplace_back(2.0, y);
        walls.emplace_back(8.0, y);
    }
    return walls;
}

PointList mclRoomScan(PointList const& walls, RobotPose const& pose) {
    PointList scan;
    double const c = std::cos(pose.theta), s = std::sin(pose.theta);
    for (size_t i = 0; i < walls.size(); i += 3) {
        double const dx = walls[i].x - pose.x, dy = walls[i].y - pose.y;
        if (std::hypot(dx, dy) < 5.0) scan.emplace_back(c * dx + s * dy, -s * dx + c * dy);
    }
    return scan;
}

// A tracking frame whose laser odometry slid 0.4 m off the wheel motion. Where the registration was
// accepted the map tells: the wheel pose fits, the slid one does not, and the frame takes the wheel
// motion (laser_motion_guard_). Where no registration was accepted on a scan without variety the
// frame takes the wheels' translation and the laser odometry's heading
// (unregistered_wheel_translation_). With both off the slid motion is taken.
TEST(NavMcl, TrackingFrameTakesTheWheelMotionWhereTheLaserOdometrySlid) {
    struct Case {
        char const* label;
        double residual;
        bool variety;
        double guard;
        bool unregistered;
        double max_err;  // below this
        double min_err;  // at least this
    };
    Case const cases[] = {
        {"registered, slid: the wheel motion", 0.02, true, 0.3, false, 0.05, 0.0},
        {"no registration, no variety: the wheels' translation", -1.0, false, 0.0, true, 0.05, 0.0},
        {"both off: the slid motion", 0.02, true, 0.0, false, 10.0, 0.15},
    };
    PointList const walls = mclRoomWalls();
    GridMapProb prob = flatProb(0);
    GridMapTrust trust = flatTrust(100);
    prob.computeProbMap(walls);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        auto stage = std::make_unique<ScriptedOdomStage>();
        ScriptedOdomStage* st = stage.get();
        MonteCarloLocalizationLaser mcl(std::move(stage));
        mcl.setMap(prob);
        mcl.setTrustMap(trust);
        mcl.setMapPoint(walls);
        mcl.setParams(defaultLocalizationParamLaser());
        mcl.pf_.setRandomSeed(5);
        mcl.laser_motion_guard_ = c.guard;
        mcl.unregistered_wheel_translation_ = c.unregistered;
        st->residual = c.residual;
        st->variety = c.variety;
        // An exact pose, its eight re-initialising frames and two tracking frames standing still.
        RobotPose const start(4.0, 5.0, 0.0);
        mcl.processFrame(frameAt(mclRoomScan(walls, start), start), someTime());
        RobotPoseWithCov req;
        req.x = start.x;
        req.y = start.y;
        req.theta = start.theta;
        req.cov[0] = -1;
        req.cov[2] = -1;
        mcl.relocPose(req);
        for (int i = 0; i < 11; ++i) mcl.processFrame(frameAt(mclRoomScan(walls, start), start), someTime());
        ASSERT_TRUE(mcl.globalLocalizationDone());
        RobotPose const moved(5.0, 5.0, 0.0);
        st->slide = RobotPose(0.4, 0.3, c.unregistered ? 0.01 : 0.0);
        mcl.processFrame(frameAt(mclRoomScan(walls, moved), moved), someTime());
        RobotPose const p = mcl.getCurrentPose();
        double const err = std::hypot(p.x - moved.x, p.y - moved.y);
        std::printf("%s: %.3f m off\n", c.label, err);
        EXPECT_LT(err, c.max_err);
        EXPECT_GE(err, c.min_err);
    }
}
