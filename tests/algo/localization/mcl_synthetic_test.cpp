// End to end on the synthetic test site: the filters driven in their owners' order (a lidar frame
// every 90 ms, laser odometry per frame, the Monte-Carlo localization when the robot moved enough or
// time passed) by loc_driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>

#include "kit/sim_lidar.h"
#include "kit/sim_map.h"
#include "kit/sim_odometry.h"
#include "kit/sim_world.h"
#include "loc_driver.h"

using loctest::Pose;

namespace {

std::vector<sdk::algo::point<double>> toScan(testkit::LidarScan const& s) {
    return testkit::toPoints<sdk::algo::point<double>>(s.points_robot);
}

double angleDiff(double a, double b) { return std::fabs(std::remainder(a - b, 2 * M_PI)); }

// The 60 m loop through the hall (straight legs at 1 m/s, turns on the spot).
std::vector<testkit::Pose2> hallLoop() {
    return testkit::driveThrough({{2, 2}, {20, 2}, {20, 7}, {13, 7}, {13, 12.6}, {3, 12.6}, {3, 2}, {8, 2}}, 0.09,
                                 0.1);
}

struct DriveStats {
    double pos_rms{0}, head_rms{0}, pos_max{0}, head_max{0};
    int processed{0};
    double lo_drift{0};
    double path{0};
    double seconds{0};
    bool lost{false};
};

DriveStats runDrive(testkit::OdometryErrors const& errors) {
    testkit::World const site = testkit::World::testSite();
    testkit::OccupancyGrid const grid = testkit::renderOccupancy(site, 0.05, 1.0);
    auto const truth = hallLoop();
    auto const odom = testkit::odometryFor(truth, errors);
    testkit::LidarConfig cfg;
    cfg.seed = 3;
    testkit::SimLidar lidar(site, cfg);
    loctest::LocDriver driver(loctest::testParams(), grid);
    driver.relocate(truth[0].x, truth[0].y, truth[0].theta, -1, -1, -1);
    DriveStats st;
    auto const t0 = std::chrono::steady_clock::now();
    double se = 0, sh = 0;
    for (size_t i = 0; i < truth.size(); ++i) {
        uint64_t const stamp = 1000000 + 90 * i;
        auto const r = driver.step(stamp, Pose(odom[i].x, odom[i].y, odom[i].theta), toScan(lidar.scan(truth[i], stamp)));
        if (i > 0) st.path += std::hypot(truth[i].x - truth[i - 1].x, truth[i].y - truth[i - 1].y);
        {
            // Laser odometry alone: its pose relative to its start against the true relative pose.
            Pose const rel = sdk::algo::absoluteDifference(r.lo_pose, Pose(odom[0].x, odom[0].y, odom[0].theta));
            testkit::Pose2 const true_rel = testkit::between(truth.front(), truth[i]);
            st.lo_drift = std::max(st.lo_drift, std::hypot(rel.x - true_rel.x, rel.y - true_rel.y));
        }
        if (!r.processed || !driver.mcl.global_loc_done_) continue;
        double const e = std::hypot(r.pose.x - truth[i].x, r.pose.y - truth[i].y);
        double const h = angleDiff(r.pose.theta, truth[i].theta);
        se += e * e;
        sh += h * h;
        st.pos_max = std::max(st.pos_max, e);
        st.head_max = std::max(st.head_max, h);
        ++st.processed;
    }
    st.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    st.pos_rms = std::sqrt(se / std::max(st.processed, 1));
    st.head_rms = std::sqrt(sh / std::max(st.processed, 1));
    return st;
}

}  // namespace

TEST(MclSynthetic, TracksA60mDriveWithDriftingOdometry) {
    testkit::OdometryErrors errors;
    errors.scale = 1.02;
    errors.heading_drift_per_m = 0.5 * M_PI / 180.0;
    errors.sigma_dist_per_m = 0.005;
    errors.sigma_angle_per_rad = 0.005;
    DriveStats const st = runDrive(errors);
    std::printf("drive %.1f m, %d processed frames, position RMS %.4f m (max %.4f), heading RMS %.3f deg (max %.3f), "
                "largest laser odometry drift %.3f m, %.1f s\n",
                st.path, st.processed, st.pos_rms, st.pos_max, st.head_rms * 180 / M_PI, st.head_max * 180 / M_PI,
                st.lo_drift, st.seconds);
    EXPECT_GT(st.path, 59.0);
    EXPECT_GT(st.processed, 300);
    EXPECT_LE(st.pos_rms, 0.04);
    EXPECT_LE(st.head_rms, 0.6 * M_PI / 180.0);
    // Laser odometry alone (never corrected by the map) drifts less than 1 % of the distance, at any
    // point of the drive.
    EXPECT_LT(st.lo_drift, 0.01 * st.path);
}

namespace {

struct RelocRun {
    int frames_to_success{-1};  // processed frames until the pose was found (-1: never)
    double pos_err{0}, head_err{0};
    double seconds{0};
};

// The robot drives the loop from `start`; the localization is relocated with (c1, c2, c3) around
// `guess` and gets at most `max_processed` processed frames.
RelocRun runReloc(size_t start, testkit::Pose2 const& guess, double c1, double c2, double c3, int max_processed) {
    testkit::World const site = testkit::World::testSite();
    testkit::OccupancyGrid const grid = testkit::renderOccupancy(site, 0.05, 1.0);
    auto const truth = hallLoop();
    testkit::OdometryErrors errors;
    errors.scale = 1.02;
    auto const odom = testkit::odometryFor(truth, errors);
    testkit::LidarConfig cfg;
    cfg.seed = 5;
    testkit::SimLidar lidar(site, cfg);
    auto params = loctest::testParams();
    loctest::LocDriver driver(params, grid);
    driver.mcl.setRandomSeed(11);
    driver.relocate(guess.x, guess.y, guess.theta, c1, c2, c3);
    RelocRun run;
    auto const t0 = std::chrono::steady_clock::now();
    for (size_t i = start; i < truth.size() && driver.processed_count < max_processed; ++i) {
        uint64_t const stamp = 5000000 + 90 * i;
        auto const r =
            driver.step(stamp, Pose(odom[i].x, odom[i].y, odom[i].theta), toScan(lidar.scan(truth[i], stamp)));
        if (r.processed && driver.mcl.global_loc_done_) {
            run.frames_to_success = driver.processed_count;
            run.pos_err = std::hypot(r.pose.x - truth[i].x, r.pose.y - truth[i].y);
            run.head_err = angleDiff(r.pose.theta, truth[i].theta);
            break;
        }
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return run;
}

}  // namespace

TEST(MclSynthetic, RelocationFromATwoMetreBoxConvergesWithin15Frames) {
    struct Case {
        char const* label;
        size_t start;
        double dx, dy, dtheta;
    };
    for (Case const c : {Case{"hall south, standing start", 40, 0.6, -0.5, 0.08},
                         Case{"hall east leg", 260, -0.7, 0.4, -0.1}, Case{"north leg", 420, 0.3, 0.8, 0.05}}) {
        auto const truth = hallLoop();
        testkit::Pose2 const t = truth[c.start];
        RelocRun const run = runReloc(c.start, {t.x + c.dx, t.y + c.dy, t.theta + c.dtheta}, 1.0, 0.0, 0.15, 15);
        std::printf("%s: found after %d processed frames, error %.3f m %.2f deg, %.1f s\n", c.label,
                    run.frames_to_success, run.pos_err, run.head_err * 180 / M_PI, run.seconds);
        EXPECT_GT(run.frames_to_success, 0) << c.label;
        EXPECT_LE(run.frames_to_success, 15) << c.label;
        EXPECT_LT(run.pos_err, 0.1) << c.label;
        EXPECT_LT(run.head_err, 0.05) << c.label;
    }
}

TEST(MclSynthetic, WrongRelocationCandidateNeverReportsSuccess) {
    auto const truth = hallLoop();
    testkit::Pose2 const t = truth[100];
    struct Case {
        char const* label;
        testkit::Pose2 guess;
        double c1, c2, c3;
    };
    for (Case const c : {Case{"corridor instead of hall", {29.0, 7.0, 0.0}, 0.5, 0.0, 0.2},
                         Case{"turned around", {t.x, t.y, t.theta + M_PI}, 0.3, 0.0, 0.2},
                         Case{"office", {20.0, 12.0, 1.0}, 0.5, 0.0, 0.2}}) {
        RelocRun const run = runReloc(100, c.guess, c.c1, c.c2, c.c3, 30);
        EXPECT_EQ(run.frames_to_success, -1) << c.label << " took " << run.seconds << " s";
    }
}

TEST(MclSynthetic, UnmappedPalletsAlongTheRouteDoNotLoseThePose) {
    testkit::World const site = testkit::World::testSite();
    testkit::World world = site;  // the map knows nothing of the pallets
    for (double x : {5.0, 8.0, 11.0, 14.0, 17.0}) world.addObstacle({x, 3.2}, 1.0, 0.8);
    world.addObstacle({19.0, 5.0}, 0.8, 0.8);
    testkit::OccupancyGrid const grid = testkit::renderOccupancy(site, 0.05, 1.0);
    auto const truth = hallLoop();
    testkit::OdometryErrors errors;
    errors.scale = 1.02;
    errors.heading_drift_per_m = 0.5 * M_PI / 180.0;
    auto const odom = testkit::odometryFor(truth, errors);
    testkit::LidarConfig cfg;
    cfg.seed = 9;
    testkit::SimLidar lidar(world, cfg);
    loctest::LocDriver driver(loctest::testParams(), grid);
    driver.relocate(truth[0].x, truth[0].y, truth[0].theta, -1, -1, -1);
    double worst = 0.0;
    int processed = 0;
    for (size_t i = 0; i < 400; ++i) {  // the south leg along the pallets and the turn north
        uint64_t const stamp = 1000000 + 90 * i;
        auto const r =
            driver.step(stamp, Pose(odom[i].x, odom[i].y, odom[i].theta), toScan(lidar.scan(truth[i], stamp)));
        if (!r.processed || !driver.mcl.global_loc_done_) continue;
        ++processed;
        worst = std::max(worst, std::hypot(r.pose.x - truth[i].x, r.pose.y - truth[i].y));
    }
    std::printf("with unmapped pallets: %d processed frames, worst position error %.3f m\n", processed, worst);
    EXPECT_GT(processed, 100);
    EXPECT_LT(worst, 0.10);
}

TEST(MclSynthetic, LaserRangeRelocationUsesOnlyItsSector) {
    auto const truth = hallLoop();
    testkit::Pose2 const t = truth[60];
    // 8 m and +-60 degrees ahead; the box is the fixed +-0.4 m and +-30 degrees around the guess.
    RelocRun const run = runReloc(60, {t.x + 0.2, t.y - 0.15, t.theta + 0.1}, -8.0, -60.0, 60.0, 25);
    std::printf("laser-range relocation: found after %d processed frames, error %.3f m %.2f deg\n",
                run.frames_to_success, run.pos_err, run.head_err * 180 / M_PI);
    EXPECT_GT(run.frames_to_success, 0);
    EXPECT_LT(run.pos_err, 0.1);
}

TEST(MclSynthetic, StandbyFollowsTheWheelOdometryAndTakesAGivenPose) {
    testkit::World const site = testkit::World::testSite();
    testkit::OccupancyGrid const grid = testkit::renderOccupancy(site, 0.05, 1.0);
    auto const truth = hallLoop();
    testkit::OdometryErrors errors;
    errors.scale = 1.05;
    auto const odom = testkit::odometryFor(truth, errors);
    testkit::LidarConfig cfg;
    testkit::SimLidar lidar(site, cfg);
    loctest::LocDriver driver(loctest::testParams(), grid);
    driver.relocate(truth[0].x, truth[0].y, truth[0].theta, -1, -1, -1);
    auto run = [&](size_t from, size_t to) {
        loctest::StepResult r;
        for (size_t i = from; i < to; ++i)
            r = driver.step(1000000 + 90 * i, Pose(odom[i].x, odom[i].y, odom[i].theta),
                            toScan(lidar.scan(truth[i], 1000000 + 90 * i)));
        return r;
    };
    run(0, 30);
    driver.mcl.SetStandby();
    Pose const at_standby = driver.mcl.GetCurrentPose();
    Pose const odom_at_standby(odom[29].x, odom[29].y, odom[29].theta);
    run(30, 80);
    // In standby the pose moves exactly with the wheel odometry (5 % long here).
    Pose const expected = sdk::algo::absoluteSum(
        at_standby, sdk::algo::absoluteDifference(Pose(odom[79].x, odom[79].y, odom[79].theta), odom_at_standby));
    Pose const p = driver.mcl.GetCurrentPose();
    EXPECT_NEAR(p.x, expected.x, 1e-6);
    EXPECT_NEAR(p.y, expected.y, 1e-6);
    EXPECT_EQ(driver.mcl.cur_state_, sdk::algo::MonteCarloLocalization::STANDBY);
    // A pose given by the owner replaces it on the next processed standby frame (frame 81: the robot
    // has moved far enough only then).
    driver.mcl.standby_global_pose_ = Pose(truth[81].x, truth[81].y, truth[81].theta);
    driver.mcl.standby_global_pose_flag_ = true;
    run(80, 82);
    EXPECT_FALSE(driver.mcl.standby_global_pose_flag_);
    EXPECT_EQ(driver.mcl.GetCurrentPose(), Pose(truth[81].x, truth[81].y, truth[81].theta));
    // Resuming tracks on the map again.
    driver.mcl.SetStandbyResume();
    auto const r = run(82, 200);
    EXPECT_LT(std::hypot(r.pose.x - truth[199].x, r.pose.y - truth[199].y), 0.05);
}

// Mid-corridor the wheel odometry jumps by 0.3 m and 5 degrees within one frame interval (a slipping
// wheel, a bumped encoder): too small and too slow for the laser odometry's hop test, so the filter
// must find its way back from the map.
TEST(MclSynthetic, ComesBackAfterAnOdometryJumpMidCorridor) {
    testkit::World const site = testkit::World::testSite();
    testkit::OccupancyGrid const grid = testkit::renderOccupancy(site, 0.05, 1.0);
    auto const truth = hallLoop();
    testkit::OdometryErrors errors;
    errors.scale = 1.01;
    errors.sigma_dist_per_m = 0.005;
    errors.sigma_angle_per_rad = 0.005;
    auto odom = testkit::odometryFor(truth, errors);
    // The first leg runs from (2, 2) to (20, 2); the jump comes at x = 11.
    size_t jump = 0;
    while (jump < truth.size() && truth[jump].x < 11.0) ++jump;
    ASSERT_LT(jump + 60, truth.size());
    testkit::Pose2 const before = odom[jump - 1];
    testkit::Pose2 const jumped = testkit::compose(before, testkit::Pose2{0.3, 0.0, 5.0 * M_PI / 180.0});
    for (size_t j = jump; j < odom.size(); ++j) odom[j] = testkit::compose(jumped, testkit::between(before, odom[j]));
    testkit::LidarConfig cfg;
    cfg.seed = 11;
    testkit::SimLidar lidar(site, cfg);
    loctest::LocDriver driver(loctest::testParams(), grid);
    driver.relocate(truth[0].x, truth[0].y, truth[0].theta, -1, -1, -1);
    int processed_after = 0, back_after = -1;
    double worst_before = 0.0, worst_once_back = 0.0;
    for (size_t i = 0; i < jump + 60; ++i) {
        uint64_t const stamp = 1000000 + 90 * i;
        auto const r = driver.step(stamp, Pose(odom[i].x, odom[i].y, odom[i].theta), toScan(lidar.scan(truth[i], stamp)));
        if (!r.processed || !driver.mcl.global_loc_done_) continue;
        double const e = std::hypot(r.pose.x - truth[i].x, r.pose.y - truth[i].y);
        if (i < jump) {
            worst_before = std::max(worst_before, e);
            continue;
        }
        ++processed_after;
        if (back_after < 0 && e <= 0.05) back_after = processed_after;
        if (back_after >= 0) worst_once_back = std::max(worst_once_back, e);
    }
    std::printf("odometry jump 0.3 m / 5 deg: worst before %.3f m; back within 5 cm after %d processed frames; worst "
                "after that %.3f m\n",
                worst_before, back_after, worst_once_back);
    EXPECT_LT(worst_before, 0.10);  // as the drift test above: about 9 cm at worst on a turn
    EXPECT_GE(back_after, 1);
    EXPECT_LE(back_after, 20);
    EXPECT_LT(worst_once_back, 0.08);
}

// For 15 frames the lidar sees nothing the map explains (each scan turned by 90 degrees, as a crowd or
// a fogged window would leave it): the filter must say that its pose is only dead reckoning instead of
// reporting it as tracked, and take its pose back from the map once the scans fit again.
TEST(MclSynthetic, SaysItIsLostWhileTheScansFitNothingAndComesBack) {
    testkit::World const site = testkit::World::testSite();
    testkit::OccupancyGrid const grid = testkit::renderOccupancy(site, 0.05, 1.0);
    auto const truth = hallLoop();
    testkit::OdometryErrors errors;
    errors.scale = 1.01;
    errors.heading_drift_per_m = 0.5 * M_PI / 180.0;
    auto const odom = testkit::odometryFor(truth, errors);
    size_t blind_from = 0;
    while (blind_from < truth.size() && truth[blind_from].x < 9.0) ++blind_from;
    size_t const blind_to = blind_from + 15;
    ASSERT_LT(blind_to + 60, truth.size());
    testkit::LidarConfig cfg;
    cfg.seed = 13;
    testkit::SimLidar lidar(site, cfg);
    auto capture = std::make_shared<loctest::LogCapture>();
    loctest::LocDriver driver(loctest::testParams(), grid, capture);
    driver.relocate(truth[0].x, truth[0].y, truth[0].theta, -1, -1, -1);
    bool said_lost = false;
    std::vector<double> after;  // errors of the processed frames among the last 30
    for (size_t i = 0; i < blind_to + 60; ++i) {
        uint64_t const stamp = 1000000 + 90 * i;
        auto scan = toScan(lidar.scan(truth[i], stamp));
        if (i >= blind_from && i < blind_to)
            for (auto& p : scan) p = sdk::algo::point<double>(-p.y, p.x);
        auto const r = driver.step(stamp, Pose(odom[i].x, odom[i].y, odom[i].theta), scan);
        if (i >= blind_from && i < blind_to && driver.mcl.PoseLost()) said_lost = true;
        if (i >= blind_to + 30 && r.processed) after.push_back(std::hypot(r.pose.x - truth[i].x, r.pose.y - truth[i].y));
    }
    std::sort(after.begin(), after.end());
    ASSERT_FALSE(after.empty());
    std::printf("scans that fit nothing for 15 frames: said lost %d; last 30 frames processed: median error %.3f m, max %.3f m\n",
                said_lost ? 1 : 0, after[after.size() / 2], after.back());
    EXPECT_TRUE(said_lost);
    EXPECT_TRUE(capture->contains("Localization lost"));
    EXPECT_FALSE(driver.mcl.PoseLost());
    EXPECT_LT(after[after.size() / 2], 0.03);
    EXPECT_LT(after.back(), 0.05);
}

// Frames 0.6 m apart (turns on the spot in steps of about 35 degrees) with a degree of random heading
// error per metre, as on a robot whose lidar frames reach the filter sparsely: the pose optimisation's
// single step corrects part of each prior offset; polishing every tracked pose on the map points takes
// more of it. Both arms still slip on some turns of this hall (tens of centimetres at worst), so the test
// holds the polish to a clearly lower error overall, not to a bound.
TEST(MclSynthetic, PolishingTheTrackedPoseOnTheMapLowersTheErrorOnSparseFrames) {
    testkit::World const site = testkit::World::testSite();
    testkit::OccupancyGrid const grid = testkit::renderOccupancy(site, 0.05, 1.0);
    auto const dense = hallLoop();
    std::vector<testkit::Pose2> truth;
    for (size_t i = 0; i < dense.size(); i += 6) truth.push_back(dense[i]);
    testkit::OdometryErrors errors;
    errors.scale = 1.01;
    errors.sigma_dist_per_m = 0.02;
    errors.sigma_angle_per_m = M_PI / 180.0;
    errors.seed = 5;
    auto const odom = testkit::odometryFor(truth, errors);
    double rms[2] = {0, 0}, worst[2] = {0, 0};
    for (int polish = 0; polish < 2; ++polish) {
        testkit::LidarConfig cfg;
        cfg.seed = 3;
        testkit::SimLidar lidar(site, cfg);
        auto params = loctest::testParams();
        params.map_polish = polish == 1;
        loctest::LocDriver driver(params, grid);
        driver.relocate(truth[0].x, truth[0].y, truth[0].theta, -1, -1, -1);
        double se = 0.0;
        int n = 0;
        for (size_t i = 0; i < truth.size(); ++i) {
            uint64_t const stamp = 1000000 + 1500 * i;
            auto const r =
                driver.step(stamp, Pose(odom[i].x, odom[i].y, odom[i].theta), toScan(lidar.scan(truth[i], stamp)));
            if (!r.processed || !driver.mcl.global_loc_done_) continue;
            double const e = std::hypot(r.pose.x - truth[i].x, r.pose.y - truth[i].y);
            se += e * e;
            worst[polish] = std::max(worst[polish], e);
            ++n;
        }
        ASSERT_GT(n, static_cast<int>(truth.size()) / 2);
        rms[polish] = std::sqrt(se / n);
    }
    std::printf(
        "frames 0.6 m apart, %zu frames: position rms / max %.3f / %.3f m by default, %.3f / %.3f m "
        "polished\n",
        truth.size(), rms[0], worst[0], rms[1], worst[1]);
    EXPECT_LT(rms[1], 0.75 * rms[0]);  // 0.048 against 0.086 m with these seeds
    EXPECT_LE(worst[1], worst[0]);
}

// The filter formats its per-frame debug lines (the particle list among them) only for a sink that
// keeps debug lines: a sink that drops them receives none of them.
TEST(MclSynthetic, DebugLinesAreFormattedOnlyForASinkThatKeepsThem) {
    testkit::World const site = testkit::World::testSite();
    testkit::OccupancyGrid const grid = testkit::renderOccupancy(site, 0.05, 1.0);
    auto truth = hallLoop();
    truth.resize(std::min<size_t>(truth.size(), 60));
    for (bool const keep : {false, true}) {
        SCOPED_TRACE(keep ? "sink keeps debug lines" : "sink drops debug lines");
        auto capture = std::make_shared<loctest::LogCapture>();
        capture->keep_debug = keep;
        testkit::LidarConfig cfg;
        cfg.seed = 3;
        testkit::SimLidar lidar(site, cfg);
        loctest::LocDriver driver(loctest::testParams(), grid, capture);
        driver.relocate(truth[0].x, truth[0].y, truth[0].theta, -1, -1, -1);
        for (size_t i = 0; i < truth.size(); ++i) {
            uint64_t const stamp = 1000000 + 90 * i;
            driver.step(stamp, Pose(truth[i].x, truth[i].y, truth[i].theta), toScan(lidar.scan(truth[i], stamp)));
        }
        ASSERT_TRUE(driver.mcl.global_loc_done_);
        int formatted = 0;
        for (auto const* lines : {&capture->lines, &capture->dropped_debug})
            for (auto const& l : *lines)
                if (l.rfind("Particles: ", 0) == 0 || l.rfind("Polish ", 0) == 0 ||
                    l.rfind("Begin process frame", 0) == 0)
                    ++formatted;
        if (keep)
            EXPECT_GT(formatted, 0);
        else
            EXPECT_EQ(formatted, 0);
    }
}

// Resumed after a standby of 14 m on wheels that read 2 or 3 % long, with no pose given meanwhile: the pose is
// dead reckoning 0.18 or 0.31 m off, and the map's fit of the first frames lies that far from the wheels' step. The
// drive in standby is drift the map has not placed, so the motion check allows for it and the fit is taken within a
// few frames (with the standby frames counted as placing the pose, the fit was refused frame by frame until the
// drive since resuming allowed it: 7 and 15 frames over 0.15 m, up to 0.44 m off).
TEST(MclSynthetic, AResumeAfterAStandbyOnTheWheelsTakesTheMapsFitOfTheirDrift) {
    testkit::World const site = testkit::World::testSite();
    testkit::OccupancyGrid const grid = testkit::renderOccupancy(site, 0.05, 1.0);
    auto const truth = hallLoop();
    constexpr size_t kStandby = 30, kResume = 180, kEnd = 300;
    ASSERT_GT(truth.size(), kEnd);
    for (double const scale : {1.02, 1.03}) {
        testkit::OdometryErrors errors;
        errors.scale = scale;
        auto const odom = testkit::odometryFor(truth, errors);
        testkit::LidarConfig cfg;
        testkit::SimLidar lidar(site, cfg);
        loctest::LocDriver driver(loctest::testParams(), grid);
        driver.relocate(truth[0].x, truth[0].y, truth[0].theta, -1, -1, -1);
        int over = 0;
        double at_resume = 0.0, worst_later = 0.0;  // from 20 frames after the resume on
        for (size_t i = 0; i < kEnd; ++i) {
            if (i == kStandby) driver.mcl.SetStandby();
            if (i == kResume) driver.mcl.SetStandbyResume();
            auto const r = driver.step(1000000 + 90 * i, Pose(odom[i].x, odom[i].y, odom[i].theta),
                                       toScan(lidar.scan(truth[i], 1000000 + 90 * i)));
            if (i < kResume) continue;
            double const e = std::hypot(r.pose.x - truth[i].x, r.pose.y - truth[i].y);
            if (i == kResume) at_resume = e;
            if (e > 0.15) ++over;
            if (i >= kResume + 20) worst_later = std::max(worst_later, e);
        }
        std::printf(
            "wheels %.0f %% long: %.3f m off at resume, %d frames over 0.15 m after it, at most %.3f m from 20 "
            "frames on\n",
            (scale - 1.0) * 100.0, at_resume, over, worst_later);
        EXPECT_GT(at_resume, 0.15) << "the standby drifted";
        EXPECT_LE(over, 4) << "wheels " << scale;
        EXPECT_LT(worst_later, 0.15);
    }
}
