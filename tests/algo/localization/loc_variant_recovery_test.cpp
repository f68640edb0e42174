// The module's Monte-Carlo localization finding its way back after it lost its match, on the same
// drives as the SDK filter's recovery suite (the test kit's hall loop, a lidar frame every 90 ms, every
// frame processed): the recovery search is shared code, so the module's build must find the pose
// again as the SDK's does.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include <gtest/gtest.h>

#include "algo/localization/mcl_laser.h"
#include "algo/localization/monte_carlo_localization.h"
#include "kit/laser_test_params.h"
#include "kit/sim_lidar.h"
#include "kit/sim_map.h"
#include "kit/sim_world.h"
#include "recovery_drive.h"

namespace {

using VariantPose = algo::orientedpoint<double, double>;

struct VariantRecoveryRun {
    long back{-1};          // frames from the fault until the pose is within 0.15 m and 3 degrees again
    double worst_after{0};  // largest error from 10 frames after that to the end
    int wrong_takes{0};     // frames whose pose a search took while it was more than 0.3 m off
};

// The module's filter seeded for repeatable runs, with the test kit's parameters and the map of `grid`.
void setUpVariant(algo::MonteCarloLocalization& mcl, ::tagRobotLocalizationParams& params,
                  testkit::OccupancyGrid const& grid) {
    testkit::fillLaserTestParams(params);
    mcl.setParams(&params);
    mcl.setRandomSeed(7);
    auto prob = testkit::toGridMapProb<algo::GridMapProb>(grid, false);
    auto const points = testkit::toPoints<algo::point<double>>(testkit::mapPoints(grid));
    prob.computeProbMap(points);
    mcl.setMap(prob);
    mcl.setTrustMap(testkit::toGridMapTrust<algo::GridMapTrust>(grid));
    mcl.setMapPoint(points);
}

// Hands `at` over to the filter as an exact pose.
void handOver(algo::MonteCarloLocalization& mcl, testkit::Pose2 const& at) {
    algo::RobotPoseWithCov pose;
    pose.x = at.x;
    pose.y = at.y;
    pose.theta = at.theta;
    pose.cov[0] = pose.cov[1] = pose.cov[2] = -1;
    mcl.relocPose(pose);
}

// One lidar frame of the simulated lidar at the true pose `t`, the odometry at `o`.
void feedVariant(algo::MonteCarloLocalization& mcl, testkit::SimLidar& lidar, testkit::Pose2 const& t,
                 testkit::Pose2 const& o, uint64_t stamp) {
    algo::LaserFrameBuffer frame;
    frame.prime_laser_scan = testkit::toLaserItem<algo::LaserItem>(lidar.scan(t, stamp), 1);
    frame.odom_state = algo::RobotState(VariantPose(o.x, o.y, o.theta), algo::RobotSpeed(), stamp);
    mcl.processFrame(frame);
}

// The drive `truth` (the hall loop unless given) with the fault `f`.
VariantRecoveryRun variantRecoveryRun(loctest::RecoveryFault const& f,
                                      std::vector<testkit::Pose2> const& truth = loctest::recoveryHallLoop()) {
    testkit::World const site = testkit::World::testSite();
    testkit::OccupancyGrid const grid = testkit::renderOccupancy(site, 0.05, 1.0);
    loctest::RecoveryDrive const drive = loctest::recoveryDrive(f, truth);
    ::tagRobotLocalizationParams params;
    common::CommonCbFunctions cb;
    cb.log_tag = "LOC";
    algo::MonteCarloLocalization mcl(cb);
    setUpVariant(mcl, params, grid);
    handOver(mcl, drive.truth[0]);
    testkit::LidarConfig cfg;
    cfg.seed = 9;
    testkit::SimLidar lidar(site, cfg);
    VariantRecoveryRun out;
    loctest::BackOnTrack track;
    uint64_t stamp = 1000000;
    int takes = mcl.core().blind_recoveries_ + mcl.core().recoveries_;
    for (size_t i = 0; i < drive.truth.size(); ++i) {
        if (i == f.at) stamp += 90 * f.blocked;  // the blocked frames bring no scan
        stamp += 90;
        testkit::Pose2 const& t = drive.truth[i];
        testkit::Pose2 const& o = drive.odom[i];
        feedVariant(mcl, lidar, t, o, stamp);
        VariantPose const p = mcl.getCurrentPose();
        double const e = std::hypot(p.x - t.x, p.y - t.y);
        int const now = mcl.core().blind_recoveries_ + mcl.core().recoveries_;
        if (now != takes && e > 0.3) ++out.wrong_takes;
        takes = now;
        if (i < f.at) continue;
        bool const near = e < 0.15 && std::fabs(std::remainder(p.theta - t.theta, 2 * M_PI)) < 0.05;
        track.add(static_cast<long>(i - f.at), near, e, 10);
    }
    out.back = track.back;
    out.worst_after = track.worst_after;
    return out;
}

}  // namespace

// The slip and the carry of the SDK filter's LocalizationRecovery suite, through the module's build, with
// that suite's bounds. Measured: the slip is taken up in its own frame, the carried robot is found 20
// frames after its lidar is back (the SDK build: 35), within 2 cm from then on.
TEST(LocVariantRecovery, FindsThePoseAgainAfterASlipOrACarry) {
    struct Case {
        loctest::RecoveryFault fault;
        long within;  // frames
    };
    for (Case const& c : {Case{loctest::recoverySlip(), 5}, Case{loctest::recoveryCarry(), 40}}) {
        SCOPED_TRACE(c.fault.label);
        VariantRecoveryRun const r = variantRecoveryRun(c.fault);
        std::printf("module, %s: back within 0.15 m after %ld frames, worst error after that %.3f m, %d wrong takes\n",
                    c.fault.label.c_str(), r.back, r.worst_after, r.wrong_takes);
        ASSERT_GE(r.back, 0) << "never found its pose again";
        EXPECT_LE(r.back, c.within);
        EXPECT_LT(r.worst_after, 0.3);
        EXPECT_EQ(r.wrong_takes, 0);
    }
}

// The SDK filter's one-frame wheel slips along and across the hall through the module's build (the hall's first leg,
// every frame processed): the wrong pose the slip leaves still weighs what the map counts as placing it, and the map's
// fit that the next frames keep finding is taken within the drift since the map last placed the pose, within 25
// frames.
TEST(LocVariantRecovery, ASlipsWrongPoseTheMapStillPlacesIsTakenBackByTheNextFrames) {
    std::vector<testkit::Pose2> const first_leg = testkit::driveThrough({{2, 2}, {20, 2}}, 0.09, 0.1);
    struct Case {
        double along, across;  // m the odometry slips in one frame
    };
    for (Case const& c : {Case{0.3, 0.0}, Case{0.4, 0.0}, Case{0.5, 0.0}, Case{0.0, 0.3}, Case{0.0, 0.5}}) {
        loctest::RecoveryFault const slip = loctest::recoveryShortSlip(c.along, c.across);
        SCOPED_TRACE(slip.label);
        VariantRecoveryRun const r = variantRecoveryRun(slip, first_leg);
        std::printf("module, %s: back within 0.15 m after %ld frames, worst error after that %.3f m, %d wrong takes\n",
                    slip.label.c_str(), r.back, r.worst_after, r.wrong_takes);
        // Measured: back after 4, 8, 23, 0 and 14 frames; while every refusal kept the reference, after 58 frames,
        // never on the leg's 140 frames after the slip, after 29, 0 and 91 frames. Each frame processed, the polish
        // corrects some frames by a few centimetres, within the check's reach: such a frame counts as placed by the
        // map (the wrong pose weighs 0.72), so the drift allowed starts again from there (0.5 m along: twice).
        ASSERT_GE(r.back, 0) << "never back on the truth";
        EXPECT_LE(r.back, 25);
        EXPECT_LT(r.worst_after, 0.15);
        EXPECT_EQ(r.wrong_takes, 0);
    }
}

// The SDK filter's stale handover through the module's build: the hall loop in steps of 0.25 m on true odometry, the
// pose handed over for frame 1 as the robot's true pose of frame 0, 0.25 m behind. Measured: within 5 cm on the first
// frame after; while the motion check allowed the handed-over pose only the step's own noise, after 94 frames (0.25 m
// behind along the whole first leg).
TEST(LocVariantRecovery, APoseHandedOverAStepStaleIsCorrectedByTheMap) {
    testkit::World const site = testkit::World::testSite();
    testkit::OccupancyGrid const grid = testkit::renderOccupancy(site, 0.05, 1.0);
    std::vector<testkit::Pose2> const truth = loctest::recoveryHallLoop(0.25);
    ::tagRobotLocalizationParams params;
    common::CommonCbFunctions cb;
    cb.log_tag = "LOC";
    algo::MonteCarloLocalization mcl(cb);
    setUpVariant(mcl, params, grid);
    testkit::LidarConfig cfg;
    cfg.seed = 9;
    testkit::SimLidar lidar(site, cfg);
    loctest::BackOnTrack track;
    uint64_t stamp = 1000000;
    for (size_t i = 0; i < truth.size(); ++i) {
        stamp += 90;
        if (i == 1) handOver(mcl, truth[0]);
        feedVariant(mcl, lidar, truth[i], truth[i], stamp);
        if (i < 1) continue;
        VariantPose const p = mcl.getCurrentPose();
        double const e = std::hypot(p.x - truth[i].x, p.y - truth[i].y);
        bool const near = e < 0.05 && std::fabs(std::remainder(p.theta - truth[i].theta, 2 * M_PI)) < M_PI / 180;
        track.add(static_cast<long>(i - 1), near, e, 5);
    }
    long const back = track.back;
    double const worst_after = track.worst_after;
    std::printf("module, a pose 0.25 m stale: within 5 cm after %ld frames, worst %.3f m after that\n", back,
                worst_after);
    ASSERT_GE(back, 0) << "never back on the truth";
    EXPECT_LE(back, 3);
    EXPECT_LT(worst_after, 0.15);
}
