// The laser localization processor on the real lidar logs, honest protocol of the test kit: the map
// from the even-numbered scans (through reloadMap), the odd-numbered scans localized with odometry of
// 2 % of distance, 1 degree per metre plus 0.5 degree per step of random heading error. The builder's
// order: a relocalization (spreads 0.3 m, 0.3 m, 0.1 rad) around the first odd pose moved 0.2 m and 5
// degrees, the first odd scan fed until global localization is done (at most 100 steps), then every odd
// scan. Errors against the corrected poses, printed beside the localizer driven directly and the test
// kit's plain ICP tracker on the same map and odometry.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "NavRealLogs.h"
#include "NavShippedSettings.h"
#include "algo/localization/sdk_sparse_run.h"
#include "kit/carmen_log.h"
#include "kit/carmen_protocol.h"
#include "kit/icp_tracker.h"
#include "loc/laser_odometry.h"
#include "loc/localize_handler_laser.h"
#include "loc/mcl/laser_odom_stage.h"

using namespace yqind_libs;

namespace {

struct LocLogMap {
    std::vector<PointTrust> trusted;
    std::vector<testkit::Vec2> kit_points;
};

// The run's reference map is the test kit's, built once per log and process: the three tests and the
// filters' localizer beside them use the same map scans.
LocLogMap locLogMap(testkit::SparseRun const& run) {
    testkit::ReferenceMap const& map = testkit::protocolReferenceMap(run);
    LocLogMap m;
    m.kit_points = map.points;
    for (auto const& p : map.points) m.trusted.emplace_back(p.x, p.y, 100);
    return m;
}

TimeStamp locLogStamp(double seconds) {
    static TimeStamp const epoch(boost::gregorian::date(1970, 1, 1));
    return epoch + boost::posix_time::microseconds(std::llround(seconds * 1e6));
}

PointList locLogScan(testkit::CarmenLog const& log, size_t index) {
    PointList scan;
    for (auto const& p : log.scans[index].points) scan.emplace_back(p.x, p.y);
    return scan;
}

// The acceptance's relocalization request: spreads of 0.3 m, 0.3 m and 0.1 rad around the first pose
// moved 0.2 m and 5 degrees.
RobotPoseWithCov locLogMovedRequest(testkit::Pose2 const& first) {
    RobotPoseWithCov r;
    r.x = first.x + 0.2 * std::cos(first.theta + 1.0);
    r.y = first.y + 0.2 * std::sin(first.theta + 1.0);
    r.theta = first.theta + 5.0 * M_PI / 180.0;
    r.cov[0] = 0.3;
    r.cov[1] = 0.3;
    r.cov[2] = 0.1;
    return r;
}

bool locLogGlobalDone(LocalizeProcessorLaser& p) {
    std::lock_guard<std::mutex> lock(p.global_done_mutex);
    return p.global_done;
}

// The settings a robot ships (the replay's settings text) for the rules that suit a robot's cycle, and
// the protocol's particle seed.
void locLogShippedSettings(LocalizationParamLaser& param) {
    navtest::takeShippedSettings(param);
    param.particle_seed = 21;
}

// A sparse feed: run scans mostly 2 m (some 20 robot cycles) apart. On top of the shipped settings, the
// rules that count per frame scaled to 20 cycles (the step toward the particle mean), the laser
// odometry's inlier distance 0.3 m rather than 0.1 m (after 2 m of odometry the far points lie beyond
// 0.1 m), and jump limits that do not zero the steps of such a feed.
void locLogSparseSettings(LocalizationParamLaser& param) {
    locLogShippedSettings(param);
    param.pf_follow_dist *= 20.0;
    param.pf_follow_angle *= 20.0;
    param.laser_odom_inlier_dist = 0.3;
    param.reinit_jump_dist = param.global_jump_dist = 5.0;
    param.reinit_jump_angle = param.global_jump_angle = 3.2;
}

struct LocLogResult {
    long global_steps{-1};
    testkit::RunErrors errors;
};

LocLogResult locLogRun(testkit::CarmenLog const& log, testkit::SparseRun const& run, LocLogMap const& m,
                       int heading_window) {
    LocalizeProcessorLaser p;
    p.param = LocalizeProcessorLaser::getDefaultParam();
    p.param.laser_pose = RobotPose();  // the logged scans are in the robot frame
    locLogSparseSettings(p.param);
    p.param.heading_window = heading_window;
    p.init();
    p.reloadMap(m.trusted);
    if (!p.isStart()) p.start();
    p.updateRelocPose(locLogMovedRequest(log.scans[run.run[0]].pose));
    auto feed = [&](size_t j, TimeStamp const& t) {
        p.updateOdom(RobotState(run.odom[j].x, run.odom[j].y, run.odom[j].theta), t);
        p.updateLaser(locLogScan(log, run.run[j]), t);
        p.process({}, 0);
    };
    LocLogResult out;
    // The global phase repeats the first scan a microsecond apart: before the second run scan's time.
    for (long k = 0; k < 100 && out.global_steps < 0; ++k) {
        feed(0, locLogStamp(run.stamp[0]) + boost::posix_time::microseconds(k));
        if (locLogGlobalDone(p)) out.global_steps = k + 1;
    }
    if (out.global_steps < 0) return out;
    for (size_t j = 1; j < run.run.size(); ++j) {
        feed(j, locLogStamp(run.stamp[j]));
        std::lock_guard<std::mutex> lock(p.state_mutex);
        out.errors.add(testkit::Pose2{p.state.x, p.state.y, p.state.theta}, log.scans[run.run[j]].pose);
    }
    return out;
}

// The same request and frames given to the localizer directly (its grids loaded by a processor). Two
// tests compare with the same run: it is computed once per process and kept, keyed by the log and the
// run's odometry and stamps.
testkit::RunErrors locLogDirectRun(testkit::CarmenLog const& log, testkit::SparseRun const& run, LocLogMap const& m) {
    static std::map<std::string, testkit::RunErrors> kept;
    char key[256];
    testkit::Pose2 const& last = run.odom.back();
    std::snprintf(key, sizeof(key), "%s|%zu|%.17g|%.17g|%.17g|%.17g", log.name.c_str(), run.run.size(), last.x, last.y,
                  last.theta, run.stamp.back());
    auto const found = kept.find(key);
    if (found != kept.end()) return found->second;
    LocalizeProcessorLaser p;
    p.param = LocalizeProcessorLaser::getDefaultParam();
    p.param.laser_pose = RobotPose();
    locLogSparseSettings(p.param);
    p.init();
    p.reloadMap(m.trusted);
    MonteCarloLocalizationLaser& mcl = p.localizer();
    mcl.setParams(p.param);
    mcl.relocPose(locLogMovedRequest(log.scans[run.run[0]].pose));
    auto frame = [&](size_t j) {
        LaserFrameBuffer f;
        f.points = locLogScan(log, run.run[j]);
        f.odom_points = f.points;
        f.odom_pose = RobotPose(run.odom[j].x, run.odom[j].y, run.odom[j].theta);
        f.stamp = long(std::llround(run.stamp[j] * 1e6));
        return f;
    };
    auto time = [&](size_t j) {
        return std::chrono::system_clock::time_point(std::chrono::microseconds(std::llround(run.stamp[j] * 1e6)));
    };
    for (int k = 0; k < 100 && !mcl.globalLocalizationDone(); ++k) mcl.processFrame(frame(0), time(0));
    testkit::RunErrors errors;
    for (size_t j = 1; j < run.run.size(); ++j) {
        mcl.processFrame(frame(j), time(j));
        RobotPose const q = mcl.getCurrentPose();
        errors.add(testkit::Pose2{q.x, q.y, q.theta}, log.scans[run.run[j]].pose);
    }
    kept.emplace(key, errors);
    return errors;
}

testkit::RunErrors locLogIcpRun(testkit::CarmenLog const& log, testkit::SparseRun const& run, LocLogMap const& m) {
    testkit::IcpTracker tracker(m.kit_points);
    testkit::RunErrors errors;
    for (size_t j = 1; j < run.run.size(); ++j) {
        testkit::Pose2 const p = tracker.step(run.odom[j], log.scans[run.run[j]].points, log.scans[run.run[1]].pose);
        errors.add(p, log.scans[run.run[j]].pose);
    }
    return errors;
}

}  // namespace

// The acceptance run of the processor: after global localization is done, aces and freiburg-101 are
// never 30 cm off over three odometry seeds; intel is printed (the protocol's seed). Printed beside the
// plain ICP tracker, and on the protocol's seed beside the localizer driven directly and the filters'
// localizer. The run scans are 1 to 2 s apart, beyond the heading smoothing's span (0.3 s): no heading
// is averaged with that of a sample metres back (a window of four samples alone lost the logs at run
// scans 14, 1 and 5).
TEST(NavLocalizeProcessorRealLog, TracksTheOddScansAfterAMovedRelocalization) {
    navtest::forEachRealLog([&](std::string const& file, testkit::CarmenLog const& log) {
        bool const intel = file.find("intel") != std::string::npos;
        // The map comes from the even-numbered scans alone, the same for every seed.
        LocLogMap const m = locLogMap(testkit::makeSparseRun(log));
        std::vector<uint32_t> const seeds = intel ? std::vector<uint32_t>{21u} : std::vector<uint32_t>{21u, 22u, 23u};
        for (uint32_t seed : seeds) {
            SCOPED_TRACE("seed " + std::to_string(seed));
            testkit::SparseNoise noise;
            noise.seed = seed;
            testkit::SparseRun const run = testkit::makeSparseRun(log, noise);
            testing::internal::CaptureStdout();
            LocLogResult const loc = locLogRun(log, run, m, 4);
            testing::internal::GetCapturedStdout();
            testkit::RunErrors const icp = locLogIcpRun(log, run, m);
            auto lost = [](testkit::RunErrors const& e) {
                return e.first_lost >= 0 ? " LOST at " + std::to_string(e.first_lost) : std::string();
            };
            std::printf("%s (seed %u): processor (global after %ld steps) %s%s\n", log.name.c_str(), seed,
                        loc.global_steps, loc.errors.text().c_str(), lost(loc.errors).c_str());
            if (seed == 21u) {
                // The protocol's seed: beside the localizer driven directly.
                testing::internal::CaptureStdout();
                testkit::RunErrors const direct = locLogDirectRun(log, run, m);
                testing::internal::GetCapturedStdout();
                std::printf("%s (seed %u): localizer driven directly %s%s\n", log.name.c_str(), seed,
                            direct.text().c_str(), lost(direct).c_str());
                // And the filters' localizer on the same odometry (its own lines captured and dropped).
                std::fflush(stdout);
                testing::internal::CaptureStdout();
                testkit::RunErrors const filters = loctest::sdkSparseLocalization(log, run);
                testing::internal::GetCapturedStdout();
                std::printf("%s (seed %u): filters' localizer %s%s\n", log.name.c_str(), seed, filters.text().c_str(),
                            lost(filters).c_str());
            }
            std::printf("%s (seed %u): plain icp %s%s\n", log.name.c_str(), seed, icp.text().c_str(),
                        lost(icp).c_str());
            EXPECT_GT(loc.global_steps, 0) << "global localization not done within 100 steps";
            if (!intel) {
                EXPECT_EQ(loc.errors.first_lost, -1) << "lost at run scan " << loc.errors.first_lost;
            }
        }
    });
}

// The acceptance with the settings a robot ships (no value of the tests' own), fed at a robot's 90 ms
// cycle (testkit::makeCycleRun: some 100 m of each log, the protocol's odometry seed) in the builder's
// order: a relocalization (spreads 0.3 m, 0.3 m, 0.1 rad) around the first frame's pose moved 0.2 m and
// 5 degrees, the first frame fed until global localization is done (at most 100 steps), then every
// frame. Aces and freiburg-101 are never 30 cm off and their 95th percentile stays within 15 cm; intel
// is printed, and all beside the plain ICP tracker on the same frames and odometry. The shipped
// settings smooth no headings (heading_window 1); with the processor's own window of four headings
// within 0.3 s, aces was 34.2 cm off on 7 frames from frame 463 (a turn).
TEST(NavLocalizeProcessorRealLog, ShippedSettingsTrackARobotsCycleAfterAMovedRelocalization) {
    navtest::forEachRealLog([&](std::string const& file, testkit::CarmenLog const& log) {
        bool const intel = file.find("intel") != std::string::npos;
        testkit::SparseRun const run = testkit::makeSparseRun(log);
        LocLogMap const m = locLogMap(run);
        testkit::CycleRun const cycles = testkit::makeCycleRun(log, run, 0, 1000);
        ASSERT_GT(cycles.truth.size(), 100u);
        LocalizeProcessorLaser p;
        p.param = LocalizeProcessorLaser::getDefaultParam();
        p.param.laser_pose = RobotPose();  // the logged scans are in the robot frame
        locLogShippedSettings(p.param);
        p.init();
        p.reloadMap(m.trusted);
        if (!p.isStart()) p.start();
        p.updateRelocPose(locLogMovedRequest(cycles.truth[0]));
        auto feed = [&](size_t k, TimeStamp const& t) {
            testkit::Pose2 const& o = cycles.odom[k];
            p.updateOdom(RobotState(o.x, o.y, o.theta), t);
            PointList scan;
            for (auto const& q : cycles.points[k]) scan.emplace_back(q.x, q.y);
            p.updateLaser(scan, t);
            p.process({}, 0);
        };
        testing::internal::CaptureStdout();
        long global_steps = -1;
        // The first frame again every 90 ms: a robot standing at its start.
        for (long k = 0; k < 100 && global_steps < 0; ++k) {
            feed(0, locLogStamp(cycles.stamp[0] - 9.0 + 0.09 * double(k)));
            if (locLogGlobalDone(p)) global_steps = k + 1;
        }
        testkit::RunErrors errors, icp;
        testkit::IcpTracker tracker(m.kit_points);
        for (size_t k = 1; global_steps > 0 && k < cycles.truth.size(); ++k) {
            feed(k, locLogStamp(cycles.stamp[k]));
            icp.add(tracker.step(cycles.odom[k], cycles.points[k], cycles.truth[0]), cycles.truth[k]);
            std::lock_guard<std::mutex> lock(p.state_mutex);
            errors.add(testkit::Pose2{p.state.x, p.state.y, p.state.theta}, cycles.truth[k]);
        }
        testing::internal::GetCapturedStdout();
        std::printf(
            "%s, %zu frames at a robot's cycle, shipped settings: processor (global after %ld steps) %s "
            "(first lost at %ld, %d frames over 30 cm, at most %d in a row); plain icp %s (first lost at %ld)\n",
            log.name.c_str(), cycles.truth.size(), global_steps, errors.text().c_str(), errors.first_lost,
            errors.framesOver(), errors.longestStretchOver(), icp.text().c_str(), icp.first_lost);
        ASSERT_GT(global_steps, 0) << "global localization not done within 100 steps";
        if (intel) return;
        EXPECT_EQ(errors.first_lost, -1) << "lost at frame " << errors.first_lost;
        EXPECT_LT(testkit::errorFigures(errors.position).p95, 0.15);
    });
}

// The processor's plumbing (map grids, range filter, odometry lookup, relocalization in the lidar frame,
// the published pose) adds nothing of its own: with the heading smoothing off it reports, scan for scan,
// the poses of the localizer driven directly with the same frames, within a micrometre and a microradian
// (the two paths round the lidar mounting apart), up to the scan where the localizer is lost.
TEST(NavLocalizeProcessorRealLog, WithoutHeadingSmoothingReportsThePosesOfTheLocalizerDrivenDirectly) {
    navtest::forEachRealLog([&](std::string const&, testkit::CarmenLog const& log) {
        testkit::SparseRun const run = testkit::makeSparseRun(log);
        LocLogMap const m = locLogMap(run);
        testing::internal::CaptureStdout();
        LocLogResult const raw = locLogRun(log, run, m, 1);
        testkit::RunErrors const direct = locLogDirectRun(log, run, m);
        testing::internal::GetCapturedStdout();
        ASSERT_GT(raw.global_steps, 0);
        ASSERT_EQ(raw.errors.position.size(), direct.position.size());
        // Compared while the localizer holds the robot: once lost, its search amplifies the rounding
        // apart into different poses.
        size_t const held = direct.first_lost < 0 ? direct.position.size() : static_cast<size_t>(direct.first_lost);
        ASSERT_GE(held, 10u);
        for (size_t j = 0; j < held; ++j) {
            ASSERT_NEAR(raw.errors.position[j], direct.position[j], 1e-6) << "run scan " << j + 1;
            ASSERT_NEAR(raw.errors.heading[j], direct.heading[j], 1e-6) << "run scan " << j + 1;
        }
    });
}

// The relocalization path on every log: a request 0.2 m and 5 degrees off the first odd pose is done
// within 100 steps of the first odd scan, and the next odd scan is localized within 30 cm.
TEST(NavLocalizeProcessorRealLog, MovedRelocalizationIsDoneWithinAHundredSteps) {
    navtest::forEachRealLog([&](std::string const&, testkit::CarmenLog const& log) {
        testkit::SparseRun run = testkit::makeSparseRun(log);
        run.run.resize(std::min<size_t>(run.run.size(), 2));
        LocLogMap const m = locLogMap(run);
        testing::internal::CaptureStdout();
        LocLogResult const loc = locLogRun(log, run, m, 4);
        testing::internal::GetCapturedStdout();
        std::printf("%s: global after %ld steps, next odd scan %.3f m off\n", log.name.c_str(), loc.global_steps,
                    loc.errors.position.empty() ? -1.0 : loc.errors.position[0]);
        ASSERT_GT(loc.global_steps, 0);
        ASSERT_EQ(loc.errors.position.size(), 1u);
        EXPECT_LT(loc.errors.position[0], 0.30);
    });
}
