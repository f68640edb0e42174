// The Monte-Carlo localizer on the real lidar logs, honest protocol of the test kit: the map (grid and
// points) from the even-numbered scans, the odd-numbered scans localized with odometry of 2 % of
// distance, 1 degree per metre plus 0.5 degree per step of random heading error, stamps as logged and
// then all equal. Errors against the corrected poses, printed beside the test kit's plain ICP tracker
// on the same map and odometry. The localizer runs its own laser odometry.
//
// The run scans are 0.1 to 2.4 m apart, mostly 2 m (a robot's 90 ms cycle sees 5 to 10 cm), so every
// rule of the localizer that counts frames stretches over metres here. What holds on the logs is asserted: the exact
// pose and its eight re-initialising frames (run scans 1 to 9) stay within 10 cm on every log (without
// the map match in those frames they followed the odometry alone, 14.6 cm off on aces and 47.3 cm on
// freiburg-101 by the ninth), and freiburg-101's 95th percentile stays below 20 cm.
//
// Every run takes the settings a robot ships (the replay's settings text, navtest::takeShippedSettings),
// among them a map match that may correct the pose by 0.3 m (optimize_max_dist) with inliers within 0.3 m
// (optimize_inlier_dist): after 2 m of odometry with 2 to 3 degrees of heading error the far points lie
// beyond 0.1 m and the match stopped short (intel, run scan 12: from 10.6 cm off it reached a fit of
// 0.595, under the 0.6 it needs). The acceptance (ShippedSettingsHoldTheLogsOnARobotsCycle) runs the logs
// at a robot's cycle with those settings alone. The runs on the run scans themselves are a sparse feed
// and set, through the parameter record, three more (each rule's default suits the 90 ms cycle):
// - jump limits of 5 m and 3.2 rad: a robot's 0.3 m / 0.5 m zero every step of 2 m, and the localizer
//   stands still (with them, every log was lost from run scan 1);
// - the laser odometry's registration takes inliers within 0.3 m rather than 0.1 m: between run scans
//   2 m apart the odometry's heading error alone moves the far points by more than 0.1 m, so the
//   registration failed on most aces frames and the localizer took the wheel odometry;
// - the step toward the particle mean (pf_follow_dist 0.002 m, pf_follow_angle 0.005) is 20 times a
//   cycle's, one run scan being some 20 cycles.
//
// What lost the logs before, and what the localizer does about it (per-frame states of the runs):
// - aces, in the corridors: the segment weights are 1e-5 at every pose, so blind tracking held the
//   state and, weighed by closeness to the motion pose alone, never pulled back a heading slip of the
//   wheels (7.2 degrees in one step on seed 21, equal stamps). Blind tracking now weighs on the map's
//   likelihood field by default (blind_field_weight_);
// - aces, run scan 174 on several seeds: the laser odometry accepted no registration on a corridor scan
//   without variety, and its coarse search slid 48 cm along the corridor where the wheels were 10 cm
//   off; the frame now takes the wheels' translation there (unregistered_wheel_translation_);
// - intel, run scan 183, and freiburg-101 seed 24: the laser odometry's motion put the pose 55 cm off
//   with a fit of 0.12 while the wheel motion fitted at 0.78, 9 cm off; the frame now takes the wheel
//   motion where its pose fits better by more than 0.3 (laser_motion_guard_).
// Over the seeds 21 to 25 with both stamp protocols aces and freiburg-101 are now held in all 20 runs
// (before: aces in 1 of 10, freiburg-101 in 5 of 10); intel with the protocol's seed is held under
// both stamp protocols (p95 7.8 and 7.9 cm).
//
// The region request (0.5 m, 20 degrees around a start 0.3 m and 10 degrees off) is not run on the run
// scans themselves: the logs hold one scan per metre or half radian (the run scans one per 2 m or
// radian), and while the pose is unknown the localizer takes any step above 0.5 m or 0.4 rad for an
// odometry jump and zeroes it, so on those frames the cloud stays where the request put it (after 30
// frames its mean was 17 to 27 m behind the robot). With the limit lifted the global noise sits at its
// 0.5 m clamp and the cloud never tightens (11,000 to 30,000 particles). A robot's 90 ms cycle gives
// steps of 5 to 10 cm and a few degrees, so the request is run on frames at that spacing along the run
// (mclCycleRun: each frame carries the nearer run scan, its points moved into the frame's true pose)
// and on a robot standing at its start (the processor's start-up). The request's lattice is not carried
// off by the odometry step into the frame that takes it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "NavRealLogs.h"
#include "NavShippedSettings.h"
#include "algo/localization/sdk_sparse_run.h"
#include "kit/carmen_protocol.h"
#include "kit/icp_tracker.h"
#include "loc/localization_param_laser.h"
#include "loc/mcl/mcl_laser.h"

using namespace yqind_libs;

namespace {

bool mclLogWideSteps = true;

// Robot cycles of 90 ms between two run scans (mostly 2 m apart, at about 1 m/s).
constexpr double kMclLogCyclesPerFrame = 20.0;

// A log read once per process: the tests of this suite read each log again and again.
testkit::CarmenLog const* mclLogFile(std::string const& path, std::string* error) {
    static std::map<std::string, std::unique_ptr<testkit::CarmenLog>> kept;
    std::unique_ptr<testkit::CarmenLog>& slot = kept[path];
    if (!slot) {
        auto log = std::make_unique<testkit::CarmenLog>();
        if (!testkit::loadCarmenLog(path, *log, error)) return nullptr;
        slot = std::move(log);
    }
    return slot.get();
}

struct MclLogMap {
    GridMapProb prob;
    GridMapTrust trust;
    PointList points;
    std::vector<testkit::Vec2> kit_points;
    // Blind tracking's likelihood field of these points, built once and shared by the localizers.
    std::shared_ptr<GridMap const> field;
};

// The localizer's maps of a run's reference map (the test kit's, kept per process): every seed and
// stamp protocol of a log has the same map, and the tests of this suite take it once.
MclLogMap const& mclLogMap(testkit::SparseRun const& run) {
    static std::map<testkit::ReferenceMap const*, std::unique_ptr<MclLogMap>> kept;
    testkit::ReferenceMap const& map = testkit::protocolReferenceMap(run);
    std::unique_ptr<MclLogMap>& slot = kept[&map];
    if (slot) return *slot;
    slot = std::make_unique<MclLogMap>();
    MclLogMap& m = *slot;
    m.kit_points = map.points;
    for (auto const& p : map.points) m.points.emplace_back(p.x, p.y);
    m.prob.originX = m.trust.originX = map.grid.origin_x;
    m.prob.originY = m.trust.originY = map.grid.origin_y;
    m.prob.resolution = m.trust.resolution = map.grid.resolution;
    m.prob.width = m.trust.width = map.grid.width;
    m.prob.height = m.trust.height = map.grid.height;
    m.prob.cells.assign(size_t(m.prob.height), std::vector<uint8_t>(size_t(m.prob.width), 0));
    m.trust.cells.assign(size_t(m.prob.height), std::vector<uint8_t>(size_t(m.prob.width), 100));
    m.prob.computeProbMap(m.points);
    MonteCarloLocalizationLaser const defaults;
    m.field = MonteCarloLocalizationLaser::buildBlindField(m.prob, m.points, defaults.blind_field_sigma_);
    return m;
}

void mclLogLoad(MonteCarloLocalizationLaser& mcl, MclLogMap const& m, bool sparse, bool field = true,
                bool wide_steps = mclLogWideSteps) {
    mcl.setMap(m.prob);
    mcl.setTrustMap(m.trust);
    mcl.global_prob_map_ = m.prob;
    mcl.global_trust_map_ = m.trust;
    mcl.setMapPoint(m.points);
    mcl.shareBlindField(m.field);
    LocalizationParamLaser param = defaultLocalizationParamLaser();
    mcl.pf_.setRandomSeed(21);
    // The settings a robot ships for the rules that suit its cycle (the replay's settings text).
    navtest::takeShippedSettings(param);
    // A sparse feed: run scans up to a few metres apart, where a robot's jump limits would zero every
    // step, and rules that count per frame, scaled to a run scan of some 20 robot cycles (the step
    // toward the particle mean; the laser odometry's inlier distance).
    if (wide_steps) {
        param.reinit_jump_dist = param.global_jump_dist = 5.0;
        param.reinit_jump_angle = param.global_jump_angle = 3.2;
    }
    if (sparse) {
        param.pf_follow_dist *= kMclLogCyclesPerFrame;
        param.pf_follow_angle *= kMclLogCyclesPerFrame;
        param.laser_odom_inlier_dist = 0.3;
    }
    mcl.setParams(param);
    mcl.blind_field_weight_ = field;
}

LaserFrameBuffer mclLogFrame(testkit::CarmenLog const& log, testkit::SparseRun const& run, size_t j) {
    LaserFrameBuffer f;
    for (auto const& p : log.scans[run.run[j]].points) f.points.emplace_back(p.x, p.y);
    f.odom_points = f.points;
    f.odom_pose = RobotPose(run.odom[j].x, run.odom[j].y, run.odom[j].theta);
    f.stamp = long(std::llround(run.stamp[j] * 1e6));
    return f;
}

std::chrono::system_clock::time_point mclLogTime(double seconds) {
    return std::chrono::system_clock::time_point(std::chrono::microseconds(std::llround(seconds * 1e6)));
}

// The frames of testkit::makeCycleRun (a run at a robot's 90 ms cycle) as the localizer's frames.
struct MclCycleRun {
    std::vector<testkit::Pose2> truth;
    std::vector<LaserFrameBuffer> frames;
    std::vector<double> stamp;
};

MclCycleRun mclCycleRun(testkit::CycleRun const& cycle) {
    MclCycleRun c;
    c.truth = cycle.truth;
    c.stamp = cycle.stamp;
    for (size_t k = 0; k < cycle.truth.size(); ++k) {
        LaserFrameBuffer frame;
        for (auto const& q : cycle.points[k]) frame.points.emplace_back(q.x, q.y);
        frame.odom_points = frame.points;
        frame.odom_pose = RobotPose(cycle.odom[k].x, cycle.odom[k].y, cycle.odom[k].theta);
        frame.stamp = long(std::llround(cycle.stamp[k] * 1e6));
        c.frames.push_back(frame);
    }
    return c;
}

MclCycleRun mclCycleRun(testkit::CarmenLog const& log, testkit::SparseRun const& run, size_t first, size_t frames) {
    return mclCycleRun(testkit::makeCycleRun(log, run, first, frames));
}

// Whether a frame's segments run in more than one direction: two of their normals differ by more than
// the segment observer's min_seg_variety_ (folded over the half circle). Segments of one direction
// alone fit equally well at every pose slid along them.
bool mclSegmentsInTwoDirections(LaserSegsObserver const& observer) {
    for (auto const& a : observer.segments_) {
        for (auto const& b : observer.segments_) {
            double d = std::fabs(a.angle - b.angle);
            if (d > M_PI / 2) d = M_PI - d;
            if (d > observer.min_seg_variety_) return true;
        }
    }
    return false;
}

RobotPoseWithCov mclLogRequest(testkit::Pose2 const& p, double sx, double st) {
    RobotPoseWithCov r;
    r.x = p.x;
    r.y = p.y;
    r.theta = p.theta;
    r.cov[0] = sx;
    r.cov[1] = 0;
    r.cov[2] = st;
    return r;
}

// The region request of the convergence tests: 0.5 m and 20 degrees around a start 0.3 m and 10 degrees
// off the true pose.
RobotPoseWithCov mclLogRegionRequest(testkit::Pose2 const& truth) {
    testkit::Pose2 start = truth;
    start.x += 0.3 * std::cos(start.theta + 1.0);
    start.y += 0.3 * std::sin(start.theta + 1.0);
    start.theta += deg2rad(10);
    return mclLogRequest(start, 0.5, deg2rad(20));
}

// The whole run: an exact pose on the first run scan, then every scan localized. The tests of this
// suite repeat some runs (the protocol's seed on every log, aces over five seeds); a run is computed
// once per process and kept, keyed by the log, the run's odometry and stamps and the settings.
testkit::RunErrors mclLogRun(testkit::CarmenLog const& log, testkit::SparseRun const& run, MclLogMap const& m,
                             bool sparse, bool field = true) {
    static std::map<std::string, testkit::RunErrors> kept;
    char key[256];
    testkit::Pose2 const& last = run.odom.back();
    std::snprintf(key, sizeof(key), "%s|%zu|%.17g|%.17g|%.17g|%.17g|%d%d", log.name.c_str(), run.run.size(), last.x,
                  last.y, last.theta, run.stamp.back(), int(sparse), int(field));
    auto const found = kept.find(key);
    if (found != kept.end()) return found->second;
    MonteCarloLocalizationLaser mcl;
    mclLogLoad(mcl, m, sparse, field);
    testkit::RunErrors errors;
    mcl.processFrame(mclLogFrame(log, run, 0), mclLogTime(run.stamp[0]));
    mcl.relocPose(mclLogRequest(log.scans[run.run[1]].pose, -1, -1));  // taken by the second frame
    for (size_t j = 1; j < run.run.size(); ++j) {
        mcl.processFrame(mclLogFrame(log, run, j), mclLogTime(run.stamp[j]));
        RobotPose const p = mcl.getCurrentPose();
        errors.add(testkit::Pose2{p.x, p.y, p.theta}, log.scans[run.run[j]].pose);
    }
    kept.emplace(key, errors);
    return errors;
}

// The plain ICP tracker's run; it reads the odometry and no stamps, so the runs of both stamp protocols
// share one, computed once per process like mclLogRun's.
testkit::RunErrors icpLogRun(testkit::CarmenLog const& log, testkit::SparseRun const& run, MclLogMap const& m) {
    static std::map<std::string, testkit::RunErrors> kept;
    char key[256];
    testkit::Pose2 const& last = run.odom.back();
    std::snprintf(key, sizeof(key), "%s|%zu|%.17g|%.17g|%.17g|%p", log.name.c_str(), run.run.size(), last.x, last.y,
                  last.theta, static_cast<void const*>(&m));
    auto const found = kept.find(key);
    if (found != kept.end()) return found->second;
    testkit::IcpTracker tracker(m.kit_points);
    testkit::RunErrors errors;
    for (size_t j = 1; j < run.run.size(); ++j) {
        testkit::Pose2 const p = tracker.step(run.odom[j], log.scans[run.run[j]].points, log.scans[run.run[1]].pose);
        errors.add(p, log.scans[run.run[j]].pose);
    }
    kept.emplace(key, errors);
    return errors;
}

}  // namespace

// The exact pose on run scan 1 and the eight frames that restart the laser odometry after it: the pose
// is refined on the map in each, so the odometry's error does not pile up before tracking starts. On
// freiburg-101 blind tracking finds its way back.
TEST(NavMclRealLog, HoldsTheExactPoseThroughItsReinitialisingFramesAndFindsFreiburgAgain) {
    navtest::forEachRealLog(mclLogFile, [&](std::string const&, testkit::CarmenLog const& log) {
        // The map (from the even-numbered scans) and the odometry (seed 21) are the same under both stamp
        // protocols, and the plain ICP tracker reads no stamps: map and baseline are taken once per log.
        testkit::SparseRun const logged = testkit::makeSparseRun(log, testkit::SparseNoise(), false);
        MclLogMap const& m = mclLogMap(logged);
        testkit::RunErrors const icp = icpLogRun(log, logged, m);
        for (bool equal : {false, true}) {
            SCOPED_TRACE(equal ? "equal stamps" : "logged stamps");
            testkit::SparseRun const run = equal ? testkit::makeSparseRun(log, testkit::SparseNoise(), true) : logged;
            testkit::RunErrors const mcl = mclLogRun(log, run, m, true);
            ASSERT_GE(mcl.position.size(), 9u);
            double const reinit_max = *std::max_element(mcl.position.begin(), mcl.position.begin() + 9);
            std::printf(
                "%s (%s stamps): run scans 1-9 within %.1f cm; whole run: mcl %s%s (first lost at %ld) | "
                "plain icp %s%s\n",
                log.name.c_str(), equal ? "equal" : "logged", 100 * reinit_max, mcl.text().c_str(),
                mcl.first_lost >= 0 ? " LOST" : "", mcl.first_lost, icp.text().c_str(),
                icp.first_lost >= 0 ? " LOST" : "");
            EXPECT_LT(reinit_max, 0.10);
            // freiburg-101 is held on this seed (p95 5.5 m on the wheel-odometry stage without blind
            // tracking's way back, 0.53 m with it, 8.2 to 8.4 cm on the laser odometry).
            if (log.name == "freiburg-101-corrected") {
                EXPECT_LT(testkit::errorFigures(mcl.position).p95, 0.20);
            }
        }
    });
}

// Aces with blind tracking weighed on the map's likelihood field (blind_field_weight_, the default) over
// the five odometry seeds, both stamp protocols: the 95th percentile stays within 15 cm on every run
// (7.4 to 9.5 cm measured, all 10 held within 30 cm). Weighed by closeness to the motion pose alone
// (with the other mends, before the wheels' translation was taken in the laser-odometry state too) 6 of
// these 10 runs were lost, from run scans 60 to 122.
TEST(NavMclRealLog, AcesCorridorsHeldWithBlindTrackingOnTheLikelihoodField) {
    std::vector<std::string> const files = testkit::carmenLogFiles();
    if (files.empty()) GTEST_SKIP() << "real lidar logs not found (../shared/data/carmen): skipped";
    auto const aces = std::find_if(files.begin(), files.end(),
                                   [](std::string const& f) { return f.find("aces") != std::string::npos; });
    if (aces == files.end()) GTEST_SKIP() << "aces log not found (../shared/data/carmen): skipped";
    std::string error;
    testkit::CarmenLog const* const loaded = mclLogFile(*aces, &error);
    ASSERT_NE(loaded, nullptr) << error;
    testkit::CarmenLog const& log = *loaded;
    // The map comes from the even-numbered scans alone, the same for every seed and stamp protocol.
    MclLogMap const& m = mclLogMap(testkit::makeSparseRun(log));
    int held = 0;
    for (uint32_t seed : {21u, 22u, 23u, 24u, 25u}) {
        for (bool equal : {false, true}) {
            SCOPED_TRACE(std::string(equal ? "equal stamps" : "logged stamps") + ", seed " + std::to_string(seed));
            testkit::SparseNoise noise;
            noise.seed = seed;
            testkit::SparseRun const run = testkit::makeSparseRun(log, noise, equal);
            testkit::RunErrors const field = mclLogRun(log, run, m, true, true);
            std::printf("aces (%s stamps, seed %u), sparse settings + field: %s (first lost at %ld)\n",
                        equal ? "equal" : "logged", seed, field.text().c_str(), field.first_lost);
            if (field.first_lost < 0) ++held;
            EXPECT_LT(testkit::errorFigures(field.position).p95, 0.15);
        }
    }
    std::printf("aces with the likelihood field: held within 30 cm in %d of 10 runs\n", held);
}

// The acceptance run: over five odometry seeds and both stamp protocols aces and freiburg-101 are
// never 30 cm off and their 95th percentile stays within 15 cm; intel is printed (the protocol's seed).
// Each run is printed beside the plain ICP tracker on the same map and odometry, the protocol's seed also
// beside the filters' localizer (runSparseLocalization, with and without "map_polish").
TEST(NavMclRealLog, NeverLostOnAcesAndFreiburg) {
    navtest::forEachRealLog(mclLogFile, [&](std::string const& file, testkit::CarmenLog const& log) {
        bool const intel = file.find("intel") != std::string::npos;
        // The map comes from the even-numbered scans alone, the same for every seed and stamp protocol.
        MclLogMap const& m = mclLogMap(testkit::makeSparseRun(log));
        std::vector<uint32_t> const seeds =
            intel ? std::vector<uint32_t>{21u} : std::vector<uint32_t>{21u, 22u, 23u, 24u, 25u};
        for (uint32_t seed : seeds) {
            for (bool equal : {false, true}) {
                SCOPED_TRACE(std::string(equal ? "equal stamps" : "logged stamps") + ", seed " + std::to_string(seed));
                testkit::SparseNoise noise;
                noise.seed = seed;
                testkit::SparseRun const run = testkit::makeSparseRun(log, noise, equal);
                testkit::RunErrors const mcl = mclLogRun(log, run, m, true);
                testkit::RunErrors const icp = icpLogRun(log, run, m);
                std::printf(
                    "%s (%s stamps, seed %u):\n  mcl        %s (first lost at %ld)\n  plain icp  %s (first lost at "
                    "%ld)\n",
                    log.name.c_str(), equal ? "equal" : "logged", seed, mcl.text().c_str(), mcl.first_lost,
                    icp.text().c_str(), icp.first_lost);
                if (seed == 21u) {
                    // The protocol's seed: beside the filters' localizer, with and without its map polish
                    // (their own lines captured and dropped).
                    std::fflush(stdout);
                    testing::internal::CaptureStdout();
                    testkit::RunErrors const filters = loctest::sdkSparseLocalization(log, run);
                    testkit::RunErrors const no_polish = loctest::sdkSparseLocalization(log, run, true);
                    testing::internal::GetCapturedStdout();
                    std::printf("  filters    %s (first lost at %ld)\n  no polish  %s (first lost at %ld)\n",
                                filters.text().c_str(), filters.first_lost, no_polish.text().c_str(),
                                no_polish.first_lost);
                }
                if (!intel) {
                    EXPECT_EQ(mcl.first_lost, -1) << "lost at run scan " << mcl.first_lost;
                    EXPECT_LT(testkit::errorFigures(mcl.position).p95, 0.15);
                }
            }
        }
    });
}

// Frames of the acceptance at a robot's cycle: some 100 m of each log (a CI-sized subset, some 15 s for
// the three logs: every frame of a log is 20 times its run scans).
constexpr size_t kMclCycleFrames = 1000;

// The acceptance with the settings a robot ships (no value of the tests' own): the exact pose on run
// scan 1, then the run at a robot's 90 ms cycle (mclCycleRun, the protocol's odometry seed), every frame
// localized. Aces and freiburg-101 are never 30 cm off and their 95th percentile stays within 15 cm;
// intel is printed. Beside the plain ICP tracker on the same frames and odometry.
TEST(NavMclRealLog, ShippedSettingsHoldTheLogsOnARobotsCycle) {
    navtest::forEachRealLog(mclLogFile, [&](std::string const& file, testkit::CarmenLog const& log) {
        bool const intel = file.find("intel") != std::string::npos;
        testkit::SparseRun const run = testkit::makeSparseRun(log);
        MclLogMap const& m = mclLogMap(run);
        testkit::CycleRun const kit = testkit::makeCycleRun(log, run, 1, kMclCycleFrames);
        MclCycleRun const cycles = mclCycleRun(kit);
        ASSERT_GT(cycles.frames.size(), 100u);
        MonteCarloLocalizationLaser mcl;
        mclLogLoad(mcl, m, false, true, false);
        mcl.processFrame(cycles.frames[0], mclLogTime(cycles.stamp[0]));
        mcl.relocPose(mclLogRequest(cycles.truth[0], -1, -1));  // taken by the second frame
        testkit::RunErrors ours, icp;
        testkit::IcpTracker tracker(m.kit_points);
        for (size_t k = 1; k < cycles.frames.size(); ++k) {
            mcl.processFrame(cycles.frames[k], mclLogTime(cycles.stamp[k]));
            RobotPose const p = mcl.getCurrentPose();
            ours.add(testkit::Pose2{p.x, p.y, p.theta}, cycles.truth[k]);
            icp.add(tracker.step(kit.odom[k], kit.points[k], cycles.truth[0]), cycles.truth[k]);
        }
        std::printf(
            "%s, %zu frames at a robot's cycle, shipped settings:\n  mcl        %s (first lost at %ld)\n"
            "  plain icp  %s (first lost at %ld)\n",
            log.name.c_str(), cycles.frames.size(), ours.text().c_str(), ours.first_lost, icp.text().c_str(),
            icp.first_lost);
        if (intel) return;
        EXPECT_EQ(ours.first_lost, -1) << "lost at frame " << ours.first_lost;
        EXPECT_LT(testkit::errorFigures(ours.position).p95, 0.15);
    });
}

// The region request (0.5 m and 20 degrees around a start 0.3 m and 10 degrees off) on a robot moving
// from run scan 1 at a 90 ms cycle (mclCycleRun). The global search weighs its particles by segment
// fits alone, and segments that all run in one direction fit equally well at every pose slid along
// them; it converges on the eleventh consecutive agreeing frame. So the search is bounded by the first
// frame whose segments run in two directions: it is known within 20 frames of it on every log, and
// within 30 frames on freiburg-101 (from frame 1: known after 12 to 13 frames, 0.7 to 3.0 cm off) and
// intel (from frame 1: 11 frames, 4.3 to 7.0 cm). Aces starts in a corridor: over its first 1.8 m and
// the first half of the turn in place at its end, every segment's normal lies within 15 degrees of the
// others (frames 1 to 28), the cloud stays spread along the corridor (850 to 1,400 particles at the
// test's seeds; a frame agrees only under 1,000 with a best weight above 0.8, or under 500), and the
// first frame with a second direction is frame 29; known after 39 to 48 frames (2.6 to 6.2 cm off) over
// six particle-noise seeds and three odometry seeds, so the 30 frames are out of reach there but for a
// chance run of eleven agreements along the corridor (runs of up to six were seen).
TEST(NavMclRealLog, RegionRequestAroundAMovedStartConvergesOnARobotsCycle) {
    navtest::forEachRealLog(mclLogFile, [&](std::string const& file, testkit::CarmenLog const& log) {
        long const within = file.find("aces") != std::string::npos ? 60 : 30;
        testkit::SparseRun const run = testkit::makeSparseRun(log);
        MclLogMap const& m = mclLogMap(run);
        MclCycleRun const cycles = mclCycleRun(log, run, 1, size_t(within) + 1);
        ASSERT_EQ(cycles.frames.size(), size_t(within) + 1);
        // The robot's own settings: a cycle's steps are within every jump limit.
        MonteCarloLocalizationLaser mcl;
        mclLogLoad(mcl, m, false, true, false);
        mcl.processFrame(cycles.frames[0], mclLogTime(cycles.stamp[0]));
        mcl.relocPose(mclLogRegionRequest(cycles.truth[0]));
        long frames = -1, two_directions = -1;
        double err = -1, aerr = -1;
        for (size_t k = 1; k < cycles.frames.size(); ++k) {
            mcl.processFrame(cycles.frames[k], mclLogTime(cycles.stamp[k]));
            if (two_directions < 0 && mclSegmentsInTwoDirections(mcl.segs_observer_)) two_directions = long(k);
            if (mcl.globalLocalizationDone()) {
                RobotPose const p = mcl.getCurrentPose();
                frames = long(k);
                err = std::hypot(p.x - cycles.truth[k].x, p.y - cycles.truth[k].y);
                aerr = std::fabs(normalize(p.theta - cycles.truth[k].theta));
                break;
            }
        }
        std::printf(
            "%s: region request on a robot's cycle known after %ld frames (aim 30), %.1f cm and %.2f deg off; "
            "segments in two directions first on frame %ld\n",
            log.name.c_str(), frames, 100 * err, rad2deg(aerr), two_directions);
        ASSERT_GT(frames, 0) << "not known within " << within << " frames";
        // Known on one direction alone would be a chance agreement (the error bounds below still hold).
        if (two_directions > 0) {
            EXPECT_LE(frames, two_directions + 20);
        }
        EXPECT_LT(err, 0.10);
        EXPECT_LT(aerr, deg2rad(2));
    });
}

// The same request given to a robot standing at its start, the builder's order (the processor's
// relocalization runs take it so): the first run scan is localized again every 90 ms cycle. It
// converges within 30 frames on freiburg-101 (12 frames, 2.3 cm off) and intel (11 frames, 6.0 cm);
// aces is printed: its first run scan sees segments of one direction only (the corridor), the cloud
// keeps some 750 particles along the corridor (mean 14 to 20 cm off over 50 frames) and the best weighs
// 0.70 to 0.77, under the 0.8 a cloud of more than 500 particles needs to agree, so it is not taken
// (which, 20 cm off along the corridor, is right); were it taken, it would have to be within the bounds.
TEST(NavMclRealLog, RegionRequestOnAStandingStartConvergesOffTheCorridors) {
    navtest::forEachRealLog(mclLogFile, [&](std::string const& file, testkit::CarmenLog const& log) {
        bool const aces = file.find("aces") != std::string::npos;
        testkit::SparseRun const run = testkit::makeSparseRun(log);
        MclLogMap const& m = mclLogMap(run);
        MonteCarloLocalizationLaser mcl;
        mclLogLoad(mcl, m, true);
        mcl.processFrame(mclLogFrame(log, run, 0), mclLogTime(run.stamp[0]));
        testkit::Pose2 const truth = log.scans[run.run[1]].pose;
        mcl.relocPose(mclLogRegionRequest(truth));
        long frames = -1;
        for (long k = 1; k <= 30; ++k) {
            mcl.processFrame(mclLogFrame(log, run, 1), mclLogTime(run.stamp[1] + 0.09 * double(k)));
            if (mcl.globalLocalizationDone()) {
                frames = k;
                break;
            }
        }
        RobotPose const p = mcl.getCurrentPose();
        double const err = std::hypot(p.x - truth.x, p.y - truth.y);
        std::printf("%s: region request on a standing start known after %ld frames, %.3f m off\n", log.name.c_str(),
                    frames, err);
        // The corridor: the segments of aces' first run scan all run in one direction.
        if (aces) {
            EXPECT_FALSE(mclSegmentsInTwoDirections(mcl.segs_observer_));
        }
        if (aces && frames < 0) return;
        EXPECT_GT(frames, 0);
        EXPECT_LT(err, 0.10);
        EXPECT_LT(std::fabs(normalize(p.theta - truth.theta)), deg2rad(2));
    });
}
