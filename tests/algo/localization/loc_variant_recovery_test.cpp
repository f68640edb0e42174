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

VariantRecoveryRun variantRecoveryRun(loctest::RecoveryFault const& f) {
    testkit::World const site = testkit::World::testSite();
    testkit::OccupancyGrid const grid = testkit::renderOccupancy(site, 0.05, 1.0);
    loctest::RecoveryDrive const drive = loctest::recoveryDrive(f, loctest::recoveryHallLoop());
    ::tagRobotLocalizationParams params;
    testkit::fillLaserTestParams(params);
    common::CommonCbFunctions cb;
    cb.log_tag = "LOC";
    algo::MonteCarloLocalization mcl(cb);
    mcl.setParams(&params);
    mcl.setRandomSeed(7);
    auto prob = testkit::toGridMapProb<algo::GridMapProb>(grid, false);
    auto const points = testkit::toPoints<algo::point<double>>(testkit::mapPoints(grid));
    prob.computeProbMap(points);
    mcl.setMap(prob);
    mcl.setTrustMap(testkit::toGridMapTrust<algo::GridMapTrust>(grid));
    mcl.setMapPoint(points);
    algo::RobotPoseWithCov start;
    start.x = drive.truth[0].x;
    start.y = drive.truth[0].y;
    start.theta = drive.truth[0].theta;
    start.cov[0] = start.cov[1] = start.cov[2] = -1;
    mcl.relocPose(start);
    testkit::LidarConfig cfg;
    cfg.seed = 9;
    testkit::SimLidar lidar(site, cfg);
    VariantRecoveryRun out;
    uint64_t stamp = 1000000;
    int takes = mcl.core().blind_recoveries_ + mcl.core().recoveries_;
    for (size_t i = 0; i < drive.truth.size(); ++i) {
        if (i == f.at) stamp += 90 * f.blocked;  // the blocked frames bring no scan
        stamp += 90;
        testkit::Pose2 const& t = drive.truth[i];
        testkit::Pose2 const& o = drive.odom[i];
        algo::LaserFrameBuffer frame;
        frame.prime_laser_scan = testkit::toLaserItem<algo::LaserItem>(lidar.scan(t, stamp), 1);
        frame.odom_state = algo::RobotState(VariantPose(o.x, o.y, o.theta), algo::RobotSpeed(), stamp);
        mcl.processFrame(frame);
        VariantPose const p = mcl.getCurrentPose();
        double const e = std::hypot(p.x - t.x, p.y - t.y);
        int const now = mcl.core().blind_recoveries_ + mcl.core().recoveries_;
        if (now != takes && e > 0.3) ++out.wrong_takes;
        takes = now;
        if (i < f.at) continue;
        long const since = static_cast<long>(i - f.at);
        bool const near = e < 0.15 && std::fabs(std::remainder(p.theta - t.theta, 2 * M_PI)) < 0.05;
        if (out.back < 0 && near)
            out.back = since;
        else if (out.back >= 0 && since > out.back + 10)
            out.worst_after = std::max(out.worst_after, e);
    }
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
