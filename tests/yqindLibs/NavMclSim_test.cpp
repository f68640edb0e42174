// The Monte-Carlo localizer on the test kit's site: the map drawn from the site, a ray-cast lidar with
// noise, odometry with 2 % of distance and 1 degree per metre of heading error; requests, tracking, a
// kidnap and a wrong region. Grids from computeProbMap with full trust, fed as the processor will feed
// them (same maps for the global search).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "kit/carmen_protocol.h"
#include "kit/sim_lidar.h"
#include "kit/sim_map.h"
#include "kit/sim_odometry.h"
#include "kit/sim_world.h"
#include "loc/localization_param_laser.h"
#include "loc/mcl/mcl_laser.h"
#include "loc/slam/points_filter.h"
#include "loc/utils_loc.h"

using namespace yqind_libs;

namespace {

struct MclSite {
    testkit::World world;
    testkit::OccupancyGrid grid;
    GridMapProb prob;
    GridMapTrust trust;
    PointList points;

    explicit MclSite(testkit::World w = testkit::World::testSite())
        : world(std::move(w)), grid(testkit::renderOccupancy(world, 0.05, 1.0)) {
        for (auto const& v : testkit::mapPoints(grid)) points.emplace_back(v.x, v.y);
        prob.originX = trust.originX = grid.origin_x;
        prob.originY = trust.originY = grid.origin_y;
        prob.resolution = trust.resolution = grid.resolution;
        prob.width = trust.width = grid.width;
        prob.height = trust.height = grid.height;
        prob.cells.assign(size_t(grid.height), std::vector<uint8_t>(size_t(grid.width), 0));
        trust.cells.assign(size_t(grid.height), std::vector<uint8_t>(size_t(grid.width), 100));
        prob.computeProbMap(points);
    }

    void load(MonteCarloLocalizationLaser& mcl) const {
        mcl.setMap(prob);
        mcl.setTrustMap(trust);
        mcl.global_prob_map_ = prob;
        mcl.global_trust_map_ = trust;
        mcl.setMapPoint(points);
        mcl.setParams(defaultLocalizationParamLaser());
        mcl.pf_.setRandomSeed(11);
    }
};

MclSite const& mclSite() {
    static MclSite const site;
    return site;
}

// A drive with its scans and odometry (2 % scale, 1 degree per metre of heading drift).
struct MclDrive {
    std::vector<testkit::Pose2> truth;
    std::vector<testkit::Pose2> odom;
    std::vector<PointList> scans;
};

MclDrive makeMclDrive(std::vector<testkit::Vec2> const& waypoints, uint32_t seed, MclSite const& site = mclSite()) {
    MclDrive d;
    d.truth = testkit::driveThrough(waypoints, 0.1, 0.1);
    testkit::OdometryErrors e;
    e.scale = 1.02;
    e.heading_drift_per_m = M_PI / 180.0;
    e.seed = seed;
    d.odom = testkit::odometryFor(d.truth, e);
    testkit::LidarConfig cfg;
    cfg.seed = seed;
    testkit::SimLidar lidar(site.world, cfg);
    for (auto const& t : d.truth) {
        PointList scan;
        for (auto const& p : lidar.scan(t).points_robot) scan.emplace_back(p.x, p.y);
        d.scans.push_back(scan);
    }
    return d;
}

LaserFrameBuffer mclFrame(MclDrive const& d, size_t i) {
    LaserFrameBuffer f;
    f.points = d.scans[i];
    f.odom_points = d.scans[i];
    f.odom_pose = RobotPose(d.odom[i].x, d.odom[i].y, d.odom[i].theta);
    f.stamp = long(1000000 + 100000 * i);
    return f;
}

std::chrono::system_clock::time_point mclTime(size_t i) {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(100 * i));
}

double mclPosErr(RobotPose const& p, testkit::Pose2 const& t) { return std::hypot(p.x - t.x, p.y - t.y); }
double mclAngErr(RobotPose const& p, testkit::Pose2 const& t) { return std::fabs(normalize(p.theta - t.theta)); }

RobotPoseWithCov mclRequest(double x, double y, double theta, double sx, double sy, double st) {
    RobotPoseWithCov r;
    r.x = x;
    r.y = y;
    r.theta = theta;
    r.cov[0] = sx;
    r.cov[1] = sy;
    r.cov[2] = st;
    return r;
}

// Frames from `first` on until the localizer reports the pose known; -1 when it never does by `last`.
long mclRunUntilKnown(MonteCarloLocalizationLaser& mcl, MclDrive const& d, size_t first, size_t last) {
    for (size_t i = first; i <= last && i < d.truth.size(); ++i) {
        mcl.processFrame(mclFrame(d, i), mclTime(i));
        if (mcl.globalLocalizationDone()) return long(i - first + 1);
    }
    return -1;
}

std::vector<testkit::Vec2> const kMclDriveWaypoints = {{2, 2}, {22, 2}, {22, 7}, {32, 7}, {22, 7}, {13, 7}, {13, 12}};

}  // namespace

TEST(NavMclSite, ExactRequestThenTracksASixtyMetreDrive) {
    MclDrive const d = makeMclDrive(kMclDriveWaypoints, 3);
    MonteCarloLocalizationLaser mcl;
    mclSite().load(mcl);
    mcl.processFrame(mclFrame(d, 0), mclTime(0));
    mcl.relocPose(mclRequest(d.truth[1].x, d.truth[1].y, d.truth[1].theta, -1, 0, -1));
    mcl.processFrame(mclFrame(d, 1), mclTime(1));
    ASSERT_TRUE(mcl.globalLocalizationDone());
    EXPECT_LT(mclPosErr(mcl.getCurrentPose(), d.truth[1]), 0.02);

    std::vector<double> pos, ang;
    double driven = 0.0;
    for (size_t i = 2; i < d.truth.size(); ++i) {
        mcl.processFrame(mclFrame(d, i), mclTime(i));
        driven += std::hypot(d.truth[i].x - d.truth[i - 1].x, d.truth[i].y - d.truth[i - 1].y);
        pos.push_back(mclPosErr(mcl.getCurrentPose(), d.truth[i]));
        ang.push_back(mclAngErr(mcl.getCurrentPose(), d.truth[i]));
    }
    testkit::ErrorFigures const p = testkit::errorFigures(pos), a = testkit::errorFigures(ang);
    std::printf("site drive %.1f m: position median %.3f p95 %.3f max %.3f m; heading p95 %.2f max %.2f deg\n", driven,
                p.median, p.p95, p.max, a.p95 * 180 / M_PI, a.max * 180 / M_PI);
    EXPECT_GT(driven, 55.0);
    EXPECT_LT(p.max, 0.10);
    // The aim is a 3 cm median: with its laser odometry this drive gives 0.3 cm (3.5 cm with the
    // wheel-odometry stage).
    EXPECT_LE(p.median, 0.03);
    EXPECT_LT(a.max, M_PI / 180.0);
}

TEST(NavMclSite, RegionRequestConvergesAndAWrongRegionDoesNot) {
    MclDrive const d = makeMclDrive(kMclDriveWaypoints, 5);
    struct Case {
        char const* label;
        double dx, dy, dt;  // request centre off the truth
        bool converges;
    };
    Case const cases[] = {
        {"around the truth", 0.1, -0.1, 0.1, true},
        {"a wrong region", 8.0, 6.0, 0.0, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        MonteCarloLocalizationLaser mcl;
        mclSite().load(mcl);
        size_t const s = 40;
        mcl.processFrame(mclFrame(d, s), mclTime(s));
        mcl.relocPose(mclRequest(d.truth[s].x + c.dx, d.truth[s].y + c.dy, d.truth[s].theta + c.dt, 0.4, 0, 0.52));
        long const frames = mclRunUntilKnown(mcl, d, s + 1, s + 30);
        std::printf("%s: known after %ld frames\n", c.label, frames);
        if (c.converges) {
            ASSERT_GT(frames, 0);
            EXPECT_LE(frames, 30);
            EXPECT_LT(mclPosErr(mcl.getCurrentPose(), d.truth[s + size_t(frames)]), 0.05);
        } else {
            EXPECT_EQ(frames, -1);
        }
    }
}

// When the global search agrees on its eleventh frame, the pose is the mean of its particles, even where
// the request's own pose fits the scan better (here the request is the true pose itself): a request is a
// guess to search around, never a result. Without map points the map match does not refine the mean, so
// the reported pose is the mean as the search left it.
TEST(NavMclSite, ConvergedGlobalSearchReportsTheParticleMeanNotTheRequest) {
    MclDrive const d = makeMclDrive(kMclDriveWaypoints, 5);
    MonteCarloLocalizationLaser mcl;
    mcl.setMap(mclSite().prob);
    mcl.setTrustMap(mclSite().trust);
    mcl.global_prob_map_ = mclSite().prob;
    mcl.global_trust_map_ = mclSite().trust;
    mcl.setParams(defaultLocalizationParamLaser());
    mcl.pf_.setRandomSeed(11);
    size_t const s = 40;
    mcl.processFrame(mclFrame(d, s), mclTime(s));
    testkit::Pose2 const& t = d.truth[s];
    mcl.relocPose(mclRequest(t.x, t.y, t.theta, 0.4, 0, 0.52));
    long frames = -1;
    for (size_t k = 1; k <= 30 && frames < 0; ++k) {
        LaserFrameBuffer f = mclFrame(d, s);  // a robot standing at the request
        f.stamp += long(100000 * k);
        mcl.processFrame(f, mclTime(s + k));
        if (mcl.globalLocalizationDone()) frames = long(k);
    }
    ASSERT_GT(frames, 0) << "the search did not converge within 30 frames";
    RobotPose const pose = mcl.getCurrentPose();
    RobotPose const mean = meanPose(mcl.pf_.getParticles());
    RobotPose const request(t.x, t.y, t.theta);
    std::printf("converged after %ld frames: mean %.1f cm off, request weight %.3f, mean weight %.3f\n", frames,
                100 * mclPosErr(mean, t), mcl.computePoseWeight(request, mcl.cur_frame_.points),
                mcl.computePoseWeight(mean, mcl.cur_frame_.points));
    EXPECT_NEAR(pose.x, mean.x, 1e-9);
    EXPECT_NEAR(pose.y, mean.y, 1e-9);
    EXPECT_NEAR(normalize(pose.theta - mean.theta), 0.0, 1e-9);
    EXPECT_GT(std::hypot(pose.x - request.x, pose.y - request.y) + std::fabs(normalize(pose.theta - request.theta)),
              1e-6)
        << "the request pose replaced the search's mean";
    EXPECT_LT(mclPosErr(pose, t), 0.10);
}

TEST(NavMclSite, KidnappedRobotIsFoundAgainByARegionRequest) {
    MclDrive const before = makeMclDrive({{2, 3}, {8, 3}}, 9);
    // Carried 3 m and turned 90 degrees: the new drive starts 3 m on, heading north; the odometry goes
    // on from where it was, unaware of the carry.
    MclDrive after = makeMclDrive({{11, 3}, {11, 9}}, 10);
    testkit::Pose2 const o_end = before.odom.back(), a0 = after.odom.front();
    for (auto& o : after.odom) o = testkit::compose(o_end, testkit::between(a0, o));
    MonteCarloLocalizationLaser mcl;
    mclSite().load(mcl);
    mcl.processFrame(mclFrame(before, 0), mclTime(0));
    mcl.relocPose(mclRequest(before.truth[1].x, before.truth[1].y, before.truth[1].theta, -1, 0, -1));
    for (size_t i = 1; i < before.truth.size(); ++i) mcl.processFrame(mclFrame(before, i), mclTime(i));
    ASSERT_TRUE(mcl.globalLocalizationDone());
    EXPECT_LT(mclPosErr(mcl.getCurrentPose(), before.truth.back()), 0.10);

    mcl.processFrame(mclFrame(after, 0), mclTime(100));
    EXPECT_GT(mclPosErr(mcl.getCurrentPose(), after.truth[0]), 2.0);  // lost by the carry
    mcl.relocPose(
        mclRequest(after.truth[0].x + 0.3, after.truth[0].y, after.truth[0].theta + deg2rad(10), 0.5, 0, deg2rad(20)));
    long const frames = mclRunUntilKnown(mcl, after, 1, 30);
    std::printf("kidnap: known after %ld frames\n", frames);
    ASSERT_GT(frames, 0);
    EXPECT_LT(mclPosErr(mcl.getCurrentPose(), after.truth[size_t(frames)]), 0.05);
}

namespace {

// A laser-odometry stage that follows the odometry and reports a registration as the test sets it.
class SiteRegisteringStage : public LaserOdometryStage {
public:
    void configure(LocalizationParamLaser const&) override {}
    void init(PointList const& scan, RobotPose const& odom, RobotPose const&, std::string const&) override {
        last = odom;
        out_.corrected_pose = odom;
        out_.scan_ds = scan;
    }
    void setLaserFrame(PointList const& scan, RobotPose const& odom, bool, std::string const&) override {
        out_.cur_motion = absoluteDifference(odom, last);
        out_.corrected_pose = odom;
        out_.scan_ds = scan;
        out_.residual = 0.01;
        out_.variety = true;
        last = odom;
    }
    void clearWindows() override {}
    PointList getCurMergedScan(int) const override { return out_.scan_ds; }
    RobotPose last;
};

}  // namespace

TEST(NavMclSite, LaserOdomStateStaysWithinItsDistanceAndAStandingRobotKeepsItsState) {
    // Straight drive along the hall, odometry exact: frames 0.1 m apart.
    MclDrive const d = makeMclDrive({{3, 3}, {12, 3}}, 4);
    MclDrive exact = d;
    exact.odom = d.truth;
    struct Case {
        char const* label;
        double limit;
        size_t frames_after;  // frames after entering the state
        bool stays;
    };
    Case const cases[] = {
        {"0.10 m within 0.15 m", 0.15, 1, true},
        {"0.20 m beyond 0.15 m", 0.15, 2, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        MonteCarloLocalizationLaser mcl(std::make_unique<SiteRegisteringStage>());
        mclSite().load(mcl);
        LocalizationParamLaser p = defaultLocalizationParamLaser();
        p.laser_odom_dist = c.limit;
        p.initial_laser_odom_weight_thres = 0.0;  // the pose weight counts as good
        mcl.setParams(p);
        mcl.processFrame(mclFrame(exact, 0), mclTime(0));
        mcl.relocPose(mclRequest(d.truth[1].x, d.truth[1].y, d.truth[1].theta, -1, 0, -1));
        size_t i = 1;
        for (; i <= 9; ++i) mcl.processFrame(mclFrame(exact, i), mclTime(i));  // 8 re-initialising frames
        ASSERT_EQ(mcl.state_, MonteCarloLocalizationLaser::LASER_ODOM);
        // The last re-initialising frame entered the state; the next frames move on laser odometry.
        for (size_t k = 0; k < c.frames_after; ++k, ++i) mcl.processFrame(mclFrame(exact, i), mclTime(i));
        EXPECT_EQ(mcl.state_ == MonteCarloLocalizationLaser::LASER_ODOM, c.stays);
        EXPECT_LT(mclPosErr(mcl.getCurrentPose(), d.truth[i - 1]), 0.05);

        // A standing robot: the same odometry again keeps state and pose.
        int const state = mcl.state_;
        RobotPose const before = mcl.getCurrentPose();
        LaserFrameBuffer same = mclFrame(exact, i - 1);
        mcl.processFrame(same, mclTime(i));
        EXPECT_EQ(mcl.state_, state);
        EXPECT_NEAR(mcl.getCurrentPose().x, before.x, 1e-9);
    }
}

// A wheel slip turns the odometry by 15 or 20 degrees in one frame, 10 m into the drive: beyond the map
// match's 6 degree reach, so the frame goes blind. The particles find the map again within a few frames;
// with the way back the pose follows them and holds (within 6 cm and 0.4 degrees). Without it the
// localizer stayed blind and drifted: 3.6 m and 2.6 m off over those ten metres, 9.9 m by the end of the
// drive for the 15 degrees. A slip of 30 degrees is beyond the particles' spread as well and needs a
// relocalization request.
TEST(NavMclSite, BlindTrackingFindsItsWayBackAfterAnOdometrySlip) {
    struct Case {
        char const* label;
        double slip_deg;
    };
    Case const cases[] = {{"15 degrees to the left", 15.0}, {"20 degrees to the right", -20.0}};
    size_t const k = 100;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        MclDrive d = makeMclDrive(kMclDriveWaypoints, 3);
        // From frame k on the odometry is turned by the slip about its pose of frame k - 1.
        testkit::Pose2 const base = d.odom[k - 1];
        double const slip = deg2rad(c.slip_deg), cs = std::cos(slip), sn = std::sin(slip);
        for (size_t i = k; i < d.odom.size(); ++i) {
            testkit::Pose2 const rel = testkit::between(base, d.odom[i]);
            d.odom[i] = testkit::compose(base, {cs * rel.x - sn * rel.y, sn * rel.x + cs * rel.y, rel.theta + slip});
        }
        MonteCarloLocalizationLaser mcl;
        mclSite().load(mcl);
        mcl.processFrame(mclFrame(d, 0), mclTime(0));
        mcl.relocPose(mclRequest(d.truth[1].x, d.truth[1].y, d.truth[1].theta, -1, 0, -1));
        double worst_pos = 0.0, worst_ang = 0.0;
        for (size_t i = 1; i < k + 120 && i < d.truth.size(); ++i) {
            mcl.processFrame(mclFrame(d, i), mclTime(i));
            if (i < k + 20) continue;  // two metres to find the map again, then ten metres held
            worst_pos = std::max(worst_pos, mclPosErr(mcl.getCurrentPose(), d.truth[i]));
            worst_ang = std::max(worst_ang, mclAngErr(mcl.getCurrentPose(), d.truth[i]));
        }
        std::printf("slip %s: from 2 m after it, position within %.3f m, heading within %.2f deg\n", c.label, worst_pos,
                    rad2deg(worst_ang));
        EXPECT_LT(worst_pos, 0.10);
        EXPECT_LT(worst_ang, deg2rad(1.0));
    }
}

// The map match's correction bound is a setting: a pose 0.2 m off (its scan seen from the true pose) is
// kept under the default 0.15 m bound and pulled back to the true pose under 0.3 m (frames metres apart).
TEST(NavMclSite, PoseOptimizeTakesACorrectionOnlyWithinItsBound) {
    MclDrive const d = makeMclDrive({{2, 2}, {6, 2}}, 5);
    size_t const k = 10;
    testkit::Pose2 const& t = d.truth[k];
    struct Case {
        char const* label;
        double bound;
        bool taken;
    };
    for (Case const& c : {Case{"default bound 0.15 m", -1.0, false}, Case{"bound 0.3 m", 0.3, true}}) {
        SCOPED_TRACE(c.label);
        MonteCarloLocalizationLaser mcl;
        mclSite().load(mcl);
        if (c.bound > 0) {
            mcl.param_.optimize_max_dist = c.bound;
        }
        mcl.odom_scan_ = uniformDownsample(d.scans[k], 0.05);
        LaserFrameBuffer f;
        f.pose = RobotPose(t.x + 0.14, t.y + 0.14, t.theta);
        f.weight = mcl.computePoseWeight(f.pose);
        mcl.poseOptimize(f, false);
        if (c.taken) {
            EXPECT_LT(mclPosErr(f.pose, t), 0.05);
            EXPECT_GT(f.weight, 0.6);
        } else {
            EXPECT_DOUBLE_EQ(f.pose.x, t.x + 0.14);
            EXPECT_DOUBLE_EQ(f.pose.y, t.y + 0.14);
        }
    }
}

// A prior 4 cm off fits the scan at 0.955, where 1.1 x its weight exceeds any weight a fully trusted map
// gives: under the default rule the map match's pose, within a centimetre and a half of the true one, is
// discarded; with the gain capped (optimize_gain_headroom_ 0.25) it is taken.
TEST(NavMclSite, PoseOptimizeCorrectsAGoodPriorOnlyWithTheCappedGain) {
    MclDrive const d = makeMclDrive({{2, 2}, {6, 2}}, 5);
    size_t const k = 10;
    testkit::Pose2 const& t = d.truth[k];
    for (bool capped : {false, true}) {
        SCOPED_TRACE(capped ? "capped gain" : "default: the ratio alone");
        MonteCarloLocalizationLaser mcl;
        mclSite().load(mcl);
        if (capped) mcl.optimize_gain_headroom_ = 0.25;
        mcl.odom_scan_ = uniformDownsample(d.scans[k], 0.05);
        LaserFrameBuffer f;
        f.pose = RobotPose(t.x + 0.03, t.y - 0.03, t.theta + 0.005);
        f.weight = mcl.computePoseWeight(f.pose);
        double const prior_weight = f.weight;
        ASSERT_GT(prior_weight * mcl.param_.optimize_gain_ratio, 1.0) << "the prior must fit above 1 / 1.1";
        ASSERT_LT(prior_weight, mcl.param_.skip_pose_optimize) << "the optimisation must run";
        mcl.poseOptimize(f, true);
        if (capped) {
            EXPECT_LT(mclPosErr(f.pose, t), 0.015);
            EXPECT_GT(f.weight, prior_weight);
        } else {
            EXPECT_DOUBLE_EQ(f.pose.x, t.x + 0.03);
            EXPECT_DOUBLE_EQ(f.pose.y, t.y - 0.03);
            EXPECT_DOUBLE_EQ(f.weight, prior_weight);
        }
    }
}

namespace {

// A bare corridor 80 m long and 2.4 m wide: from its middle the lidar sees two parallel walls and
// nothing across, so every segment fit is alike and only the walls' direction and distance tell the
// pose.
MclSite const& mclCorridor() {
    static MclSite const site([] {
        testkit::World w;
        w.addRoom(0.0, 0.0, 80.0, 2.4);
        return w;
    }());
    return site;
}

}  // namespace

// Blind tracking's likelihood field built once (buildBlindField) and shared by a second localizer of the
// same map weighs a cloud exactly as the field a localizer builds on its first blind frame; the weights
// are not flat (the field tells the poses apart).
TEST(NavMclSite, SharedBlindFieldWeighsAsTheOneBuiltOnFirstUse) {
    MclSite const& site = mclSite();
    MclDrive const d = makeMclDrive({{2, 3}, {8, 3}}, 5);
    size_t const k = 10;
    MonteCarloLocalizationLaser own, taken;
    site.load(own);
    site.load(taken);
    taken.shareBlindField(MonteCarloLocalizationLaser::buildBlindField(site.prob, site.points, own.blind_field_sigma_));
    RobotPose const t(d.truth[k].x, d.truth[k].y, d.truth[k].theta);
    std::vector<RobotPose> particles;
    for (int i = -5; i <= 5; ++i)
        for (int j = -5; j <= 5; ++j) particles.emplace_back(t.x + 0.05 * i, t.y + 0.05 * j, t.theta + 0.01 * (i - j));
    for (MonteCarloLocalizationLaser* mcl : {&own, &taken}) {
        mcl->odom_scan_ = d.scans[k];
        mcl->cur_frame_.pose = t;
    }
    std::vector<double> built, shared;
    own.blindFieldWeight(particles, built);
    taken.blindFieldWeight(particles, shared);
    EXPECT_EQ(built, shared);
    ASSERT_FALSE(built.empty());
    EXPECT_LT(*std::min_element(built.begin(), built.end()), 0.5 * *std::max_element(built.begin(), built.end()));
}

// A wheel slip turns the odometry by 8 degrees in one frame, 30 m into a bare corridor: beyond the map
// match's 6 degree reach. The localizer believes the wheels (no scan registration, as on frames metres
// apart where the registration fails). Blind tracking weighed by closeness to the motion pose alone keeps the slip;
// weighed on the map's likelihood field (blind_field_weight_) the particles carry the walls' heading and
// the pose follows them. Heading and offset across the corridor are checked (along it only the
// odometry tells the position).
TEST(NavMclSite, BlindTrackingOnTheLikelihoodFieldPullsACorridorHeadingSlipBack) {
    MclSite const& site = mclCorridor();
    MclDrive d = makeMclDrive({{20, 1.2}, {60, 1.2}}, 7, site);
    size_t const k = 100;
    testkit::Pose2 const base = d.odom[k - 1];
    double const slip = deg2rad(8.0), cs = std::cos(slip), sn = std::sin(slip);
    for (size_t i = k; i < d.odom.size(); ++i) {
        testkit::Pose2 const rel = testkit::between(base, d.odom[i]);
        d.odom[i] = testkit::compose(base, {cs * rel.x - sn * rel.y, sn * rel.x + cs * rel.y, rel.theta + slip});
    }
    struct Case {
        char const* label;
        bool field;
    };
    for (Case const& c : {Case{"closeness to the motion pose", false}, Case{"likelihood field", true}}) {
        SCOPED_TRACE(c.label);
        MonteCarloLocalizationLaser mcl(std::make_unique<WheelOdometryStage>());
        site.load(mcl);
        mcl.blind_field_weight_ = c.field;
        mcl.processFrame(mclFrame(d, 0), mclTime(0));
        mcl.relocPose(mclRequest(d.truth[1].x, d.truth[1].y, d.truth[1].theta, -1, 0, -1));
        double worst_across = 0.0, worst_ang = 0.0;
        for (size_t i = 1; i < d.truth.size(); ++i) {
            mcl.processFrame(mclFrame(d, i), mclTime(i));
            if (i < k + 20) continue;  // two metres to pull the heading back
            worst_across = std::max(worst_across, std::fabs(mcl.getCurrentPose().y - d.truth[i].y));
            worst_ang = std::max(worst_ang, mclAngErr(mcl.getCurrentPose(), d.truth[i]));
        }
        std::printf(
            "corridor slip, blind weights by %s: from 2 m after it, across within %.3f m, heading within "
            "%.2f deg\n",
            c.label, worst_across, rad2deg(worst_ang));
        if (c.field) {
            EXPECT_LT(worst_across, 0.10);
            EXPECT_LT(worst_ang, deg2rad(1.0));
        } else {
            EXPECT_GT(worst_ang, deg2rad(3.0));
        }
    }
}

// A list of poses spread as a region search spreads them (+-2 m, every heading, some at and beyond the
// map's edge, a few close to the truth) weighs every pose exactly as the pose alone does: each segment
// read in full (computeLikelihoodLaserSeg), then caculateSegsWeight; so the best pose is the same. Over
// full trust, over trust with holes and cells above 1, and over a trust grid short of the map's cells.
TEST(NavMclSite, SegmentWeightsOfASpreadCloudAreThoseOfEachPoseAlone) {
    MclSite const& site = mclSite();
    testkit::Pose2 const truth{12.0, 7.0, 0.4};
    PointList scan;
    for (auto const& p : testkit::SimLidar(site.world, testkit::LidarConfig{}).scan(truth).points_robot)
        scan.emplace_back(p.x, p.y);
    std::vector<OrientedPoint> poses;
    uint32_t r = 5;
    auto next = [&r](double half) {
        r = r * 1664525u + 1013904223u;
        return half * (2.0 * double(r >> 8) / double(1u << 24) - 1.0);
    };
    for (int k = 0; k < 1500; ++k) poses.emplace_back(truth.x + next(2.0), truth.y + next(2.0), next(M_PI));
    for (int k = 0; k < 300; ++k)
        poses.emplace_back(truth.x + next(0.05), truth.y + next(0.05), truth.theta + next(0.03));
    double const x0 = site.prob.originX, y0 = site.prob.originY;
    for (int k = 0; k < 200; ++k) poses.emplace_back(x0 + next(0.3), y0 + 2.0 + 5.0 * std::fabs(next(1.0)), next(M_PI));

    struct Case {
        char const* label;
        int trust_rows;  // rows of the trust grid (the map's own count, or fewer)
        bool varied;     // holes of 0 and cells of 1.2 to 1.5 in the trust grid
    };
    Case const cases[] = {
        {"full trust", site.prob.height, false},
        {"trust with holes and cells above 1", site.prob.height, true},
        {"a trust grid short of the map's upper rows", site.prob.height / 2, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        GridMapTrust trust = site.trust;
        trust.cells.resize(size_t(c.trust_rows));
        if (c.varied)
            for (size_t i = 0; i < trust.cells.size(); ++i)
                for (size_t j = i % 7; j < trust.cells[i].size(); j += 7)
                    trust.cells[i][j] = i % 2 ? 0 : uint8_t(120 + j % 31);
        LaserSegsObserver observer(site.prob, trust);
        observer.setLaserScan(scan);
        ASSERT_GE(observer.segments_.size(), 5u);
        std::vector<double> weights;
        observer.computePoseWeightWithSegs(poses, weights, false);
        ASSERT_EQ(weights.size(), poses.size());
        size_t best = 0, best_alone = 0;
        std::vector<double> alone(poses.size());
        int counted = 0;
        for (size_t k = 0; k < poses.size(); ++k) {
            std::vector<double> probabilities, trusts;
            for (auto const& segment : observer.segments_) {
                double t = 0.0;
                probabilities.push_back(observer.computeLikelihoodLaserSeg(poses[k], segment, t));
                trusts.push_back(t);
                if (t >= observer.seg_weight_thres_) ++counted;
            }
            bool structure = false;
            alone[k] = observer.caculateSegsWeight(structure, probabilities, trusts);
            int const column = nearestCell(poses[k].x, x0, site.prob.resolution);
            int const row = nearestCell(poses[k].y, y0, site.prob.resolution);
            bool const on_map = column >= 0 && column < site.prob.width && row >= 0 && row < site.prob.height;
            if (!on_map) alone[k] = 1e-5;
            ASSERT_EQ(weights[k], alone[k]) << "pose " << k;
            if (weights[k] > weights[best]) best = k;
            if (alone[k] > alone[best_alone]) best_alone = k;
        }
        EXPECT_EQ(best, best_alone);
        EXPECT_GT(counted, 300);  // segments on both sides of the threshold are met
        EXPECT_GT(weights[best], 0.3);
    }
}
