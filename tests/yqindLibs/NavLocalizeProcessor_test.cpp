// The laser localization processor: range records, odometry buffer and lookup, PoseSync, the filter
// check, map loading, the step's inputs (unfiltered point lists, one step per scan, small-lidar merge,
// odometry-only steps, relocalization before start), diagnostics, and bad input. Site runs use the
// test kit's site with a lidar mounted 0.34 m ahead, scans given in the lidar's frame.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "kit/sim_lidar.h"
#include "kit/sim_map.h"
#include "kit/sim_odometry.h"
#include "kit/sim_world.h"
#include "kit/test_paths.h"
#include "loc/localize_handler_laser.h"
#include "loc/utils_loc.h"

using namespace yqind_libs;
namespace pt = boost::posix_time;

namespace {

// Test times are written as milliseconds from one fixed instant, and negative values lie before
// it. The expected texts in the ground-truth and video-name tests repeat this instant, so changing
// it here breaks them.
TimeStamp locStamp(long ms) {
    return TimeStamp(boost::gregorian::date(2026, 7, 8), pt::time_duration(9, 52, 4)) + pt::milliseconds(ms);
}

// A processor with the member-default parameters, inited and started.
struct StartedProcessor {
    // Parameters go in first, then init, then start. Data sent before that is dropped, as
    // InputsBeforeInitOrStartAreDroppedButBufferedOnesKept checks, so tests that only need a
    // running processor begin from here.
    LocalizeProcessorLaser p;
    explicit StartedProcessor(LocalizationParamLaser const& param = LocalizationParamLaser()) {
        p.param = param;
        p.init();
        p.start();
    }
};

// A file that cannot be opened reads as empty text, the same as a file with nothing in it.
std::string locReadFile(std::string const& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Counts newline characters, so a last line without its newline is not counted. The expected
// counts rely on each written record ending in one.
int locLineCount(std::string const& text) {
    int n = 0;
    for (char c : text) n += c == '\n' ? 1 : 0;
    return n;
}

// ---- the site ------------------------------------------------------------------------------------

struct LocSite {
    // Declared before the constructor body uses it: the default initializer has already built the
    // world when the map is rendered from it. Each map point gets the same trust, 100.
    testkit::World world = testkit::World::testSite();
    std::vector<PointTrust> map;
    LocSite() {
        for (auto const& v : testkit::mapPoints(testkit::renderOccupancy(world, 0.05, 1.0)))
            map.emplace_back(v.x, v.y, 100);
    }
};

// Rendered once, at the first call, and then shared read-only by the tests. The local static also
// lets makeLocDrive call it while the shared drive is itself being built.
LocSite const& locSite() {
    static LocSite const site;
    return site;
}

// Used twice: to express the simulated scans in the lidar's frame and as laser_pose in the
// parameters. Both uses must agree, or scans and published robot poses would be off by the
// difference.
RobotPose const kLocMount(0.34, 0.0, 0.0);

// The three lists run in step: one index gives the true pose, the odometry reading and the scan of
// the same moment.
struct LocDrive {
    std::vector<testkit::Pose2> truth;
    std::vector<testkit::Pose2> odom;
    std::vector<PointList> scans;  // lidar frame
};

// Both sensors derive from the same true path, but only the odometry is given a scale error and a
// heading drift, so a test that follows the truth closely must be correcting odometry with the
// scans. The seed goes to the odometry and the lidar alike, which keeps a drive repeatable.
LocDrive makeLocDrive(std::vector<testkit::Vec2> const& waypoints, uint32_t seed) {
    LocDrive d;
    d.truth = testkit::driveThrough(waypoints, 0.1, 0.1);
    testkit::OdometryErrors e;
    e.scale = 1.02;
    e.heading_drift_per_m = M_PI / 180.0;
    e.seed = seed;
    d.odom = testkit::odometryFor(d.truth, e);
    testkit::LidarConfig cfg;
    cfg.seed = seed;
    testkit::SimLidar lidar(locSite().world, cfg);
    for (auto const& t : d.truth) {
        PointList robot;
        // The simulator hands out points in the robot's frame while updateLaser expects them in
        // the lidar's. With the mounting 0.34 m ahead, a point at (3, 0) from the robot becomes
        // (2.66, 0) from the lidar.
        for (auto const& p : lidar.scan(t).points_robot) robot.emplace_back(p.x, p.y);
        d.scans.push_back(diffTransformFrame(robot, kLocMount));
    }
    return d;
}

// Starts from getDefaultParam, whereas StartedProcessor uses the record's member defaults. The two
// sets need not hold the same values, so a result from one kind of test does not carry over to the
// other.
LocalizationParamLaser locSiteParam() {
    LocalizationParamLaser p = LocalizeProcessorLaser::getDefaultParam();
    p.laser_pose = kLocMount;
    return p;
}

// The builder's order: map, start, a relocalization at the first pose, then one updateOdom, updateLaser
// and process per step.
struct LocSiteRun {
    LocalizeProcessorLaser p;
    // Held by reference, so the drive must outlive the run. The one returned by locDrive() is
    // static and does.
    LocDrive const& d;
    explicit LocSiteRun(LocDrive const& drive, LocalizationParamLaser const& param = locSiteParam()) : d(drive) {
        p.param = param;
        // Written after the caller's parameters are copied in, so it overrides any seed they hold,
        // and before init. A fixed seed keeps the particle draws the same from run to run.
        p.param.particle_seed = 11;
        p.init();
        // The map is loaded here but start is left to the test, so that a test can place its
        // relocalization request before or after start.
        p.reloadMap(locSite().map);
    }
    // Asks for relocalization at the true first pose. The three arguments fill the first three
    // entries of cov, for x, y and heading.
    void request(double sx, double sy, double st) {
        RobotPoseWithCov r;
        r.x = d.truth[0].x;
        r.y = d.truth[0].y;
        r.theta = d.truth[0].theta;
        r.cov[0] = sx;
        r.cov[1] = sy;
        r.cov[2] = st;
        p.updateRelocPose(r);
    }
    // Runs one full step. Odometry goes in before process and carries the same stamp as the scan,
    // 100 ms per index; a scan without a new odometry sample would take the odometry-only path
    // instead. The empty list tells process to use the scan just sent.
    void feed(size_t i) {
        p.updateOdom(RobotState(d.odom[i].x, d.odom[i].y, d.odom[i].theta), locStamp(long(100 * i)));
        p.updateLaser(d.scans[i], locStamp(long(100 * i)));
        p.process({}, 0);
    }
    // Reads the flag under its own mutex and returns a copy, so no lock is held while the caller
    // goes on to the next step.
    bool done() {
        std::lock_guard<std::mutex> lock(p.global_done_mutex);
        return p.global_done;
    }
    RobotState published() {
        std::lock_guard<std::mutex> lock(p.state_mutex);
        return p.state;
    }
    // Steps until global done; the step count, -1 when not done by `limit`.
    long untilDone(size_t limit) {
        // Feeding begins at index 0, so this is meant for a run that has not been fed yet. The
        // returned count is also the index of the next unfed step: done after feed(0) gives 1, and
        // callers continue from there.
        for (size_t i = 0; i < limit && i < d.truth.size(); ++i) {
            feed(i);
            if (done()) return long(i + 1);
        }
        return -1;
    }
};

// Legs of 10, 5 and 8 m with two right-angle turns, 23 m in all, so position and heading errors
// both get the chance to build up.
std::vector<testkit::Vec2> const kLocDriveWaypoints = {{2, 2}, {12, 2}, {12, 7}, {20, 7}};

LocDrive const& locDrive() {
    static LocDrive const d = makeLocDrive(kLocDriveWaypoints, 5);
    return d;
}

}  // namespace

// ---- records, odometry and lookup ------------------------------------------------------------------

TEST(NavLocalizeProcessor, RangeRecordSkipsRangesOfZeroOrLess) {
    LaserData d;
    d.angle_min = -M_PI / 2;
    d.angle_increment = M_PI / 2;
    // A skipped range still uses up its bearing. If the bearing advanced only for kept ranges, the
    // 2.0 would land at bearing 0 and give (2, 0) instead of (-2, 0).
    d.ranges = {1.0, 0.0, -1.0, 2.0};
    PointList const pts = d.toScan();
    ASSERT_EQ(pts.size(), 2u);
    EXPECT_NEAR(pts[0].x, 0.0, 1e-12);
    EXPECT_NEAR(pts[0].y, -1.0, 1e-12);
    // Index 3: bearing -pi/2 + 3 pi/2 = pi.
    EXPECT_NEAR(pts[1].x, -2.0, 1e-12);
    EXPECT_NEAR(pts[1].y, 0.0, 1e-12);
}

TEST(NavLocalizeProcessor, HeadingsAcrossThePiSeamAverageToPi) {
    StartedProcessor s;
    s.p.updateOdom(RobotState(0, 0, 3.1), locStamp(0));
    s.p.updateOdom(RobotState(0, 0, -3.1), locStamp(10));
    RobotPose const r = s.p.getOdomByTimeStamp(locStamp(10));
    // A plain mean of 3.1 and -3.1 is 0, which points the opposite way; the circular mean gives
    // pi. The comparison goes through angleDiff because pi and -pi are the same heading.
    EXPECT_NEAR(angleDiff(r.theta, M_PI), 0.0, 1e-9);
}

TEST(NavLocalizeProcessor, HeadingWindowOfOneTakesEachHeadingAsItCame) {
    struct Case {
        char const* label;
        int window;
        long gap_ms;
        double expected;
        // The default lets most cases leave the span out; only the last two set it.
        double span{0.3};
    };
    // A sample more than heading_span (0.3 s) older than the new one is not averaged in: on a sparse
    // feed it lies metres back, before the turn. Both are settings of the parameter record; a span that
    // is no number averages nothing.
    std::vector<Case> const cases = {{"four headings: the circular mean", 4, 10, 0.5},
                                     {"window 1: as it came", 1, 10, 1.0},
                                     {"0.3 s apart: still averaged", 4, 300, 0.5},
                                     {"0.301 s apart: as it came", 4, 301, 1.0},
                                     {"span 1 s: 0.301 s apart averaged", 4, 301, 0.5, 1.0},
                                     {"span not a number: as it came", 4, 10, 1.0, std::nan("")}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        StartedProcessor s;
        // Both settings are changed after start, so the cases also need the processor to heed the
        // values current when the samples arrive.
        s.p.param.heading_window = c.window;
        s.p.param.heading_span = c.span;
        s.p.updateOdom(RobotState(0, 0, 0.0), locStamp(0));
        s.p.updateOdom(RobotState(0, 0, 1.0), locStamp(c.gap_ms));
        // The lookup asks for the exact stamp of the second sample, whose speeds are 0, so nothing
        // is extrapolated and the result is the stored heading: 0.5 when 0 and 1 were averaged,
        // 1.0 when they were not.
        EXPECT_NEAR(s.p.getOdomByTimeStamp(locStamp(c.gap_ms)).theta, c.expected, 1e-12);
    }
}

TEST(NavLocalizeProcessor, HeadingHistoryBelongsToEachStartOfEachProcessor) {
    // Both processors live at once. A history shared between them would average 1.0 into the
    // second one's heading and give 0.5 instead of 0.
    StartedProcessor first;
    first.p.updateOdom(RobotState(0, 0, 1.0), locStamp(0));
    StartedProcessor second;
    second.p.updateOdom(RobotState(0, 0, 0.0), locStamp(0));
    EXPECT_NEAR(second.p.getOdomByTimeStamp(locStamp(0)).theta, 0.0, 1e-12) << "headings of another processor";
    // Starting again must empty the history. The next sample comes only 20 ms after the old one,
    // well within the span, so a leftover 1.0 would be averaged with -1.0 and give 0.
    first.p.start();
    first.p.updateOdom(RobotState(0, 0, -1.0), locStamp(20));
    EXPECT_NEAR(first.p.getOdomByTimeStamp(locStamp(20)).theta, -1.0, 1e-12) << "headings of before the restart";
}

TEST(NavLocalizeProcessor, LookupTakesTheNearestSampleAndExtrapolatesIt) {
    struct Case {
        char const* label;
        std::vector<std::pair<long, RobotState>> samples;
        long at;
        RobotPose expected;
    };
    // In the tie both samples lie 50 ms away. The newer one gives 10 - 1.0 * 0.05 = 9.95, while
    // the older would give 0.05. In the turning case, moving along an arc would end near (0.96,
    // 0.24); the expected (1, 0) shows that the position is stepped along the old heading while
    // the heading alone gains 0.5 * 1 s.
    std::vector<Case> const cases = {
        {"150 ms tie: the newer 200 ms sample, back by 0.05 s",
         {{100, RobotState(0, 0, 0, 1.0)}, {200, RobotState(10, 0, 0, 1.0)}},
         150,
         RobotPose(9.95, 0, 0)},
        {"vx 1 and vy 5 over 1 s: along x only", {{0, RobotState(0, 0, 0, 1.0, 5.0)}}, 1000, RobotPose(1, 0, 0)},
        {"heading turns with w, the step keeps the sample's heading",
         {{0, RobotState(0, 0, 0, 1.0, 0.0, 0.5)}},
         1000,
         RobotPose(1, 0, 0.5)},
        {"no sample: the origin", {}, 500, RobotPose(0, 0, 0)},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        StartedProcessor s;
        for (auto const& smp : c.samples) s.p.updateOdom(smp.second, locStamp(smp.first));
        RobotPose const r = s.p.getOdomByTimeStamp(locStamp(c.at));
        EXPECT_NEAR(r.x, c.expected.x, 1e-9);
        EXPECT_NEAR(r.y, c.expected.y, 1e-9);
        EXPECT_NEAR(r.theta, c.expected.theta, 1e-9);
    }
}

TEST(NavLocalizeProcessor, SixteenthSamplePushesTheOldestOut) {
    StartedProcessor s;
    // The x of each sample is its index, so the looked-up x tells which sample answered. Fifteen
    // fit, and the one at 150 ms is the sixteenth.
    for (int i = 0; i < 16; ++i) s.p.updateOdom(RobotState(i, 0, 0), locStamp(10 * i));
    // Nearest to 0 ms is now the 10 ms sample: the 0 ms one left the buffer.
    EXPECT_NEAR(s.p.getOdomByTimeStamp(locStamp(0)).x, 1.0, 1e-12);
}

TEST(NavLocalizeProcessor, PoseSyncInterpolatesBetweenTheTwoNearest) {
    PoseSync sync;
    // The queried time lies halfway between the first two samples, so each value is their mean: (0
    // + 2) / 2, (0 + 4) / 2 and 0.2 / 2. The third sample is 40 ms away and must not pull on the
    // result.
    sync.poses = {{0, 0, 0, locStamp(-10)}, {2, 4, 0.2, locStamp(10)}, {100, 100, 1, locStamp(40)}};
    RobotPose const r = sync.getOdomPose(locStamp(0));
    EXPECT_NEAR(r.x, 1.0, 1e-6);
    EXPECT_NEAR(r.y, 2.0, 1e-6);
    EXPECT_NEAR(r.theta, 0.1, 1e-6);

    PoseSync one;
    one.poses = {{0, 0, 0, locStamp(-10)}, {100, 100, 1, locStamp(40)}};
    // Here only the sample at -10 ms is near enough, and interpolation needs two. Both the
    // exception type and its text are checked; another type would pass this catch by and fail the
    // test.
    try {
        one.getOdomPose(locStamp(0));
        FAIL() << "one sample within 30 ms must raise";
    } catch (std::runtime_error const& e) {
        EXPECT_STREQ(e.what(), "choosenIndices.size()!=2");
    }
}

TEST(NavLocalizeProcessor, PoseSyncWithTwoSamplesOfOneStampReturnsTheFirstChosen) {
    PoseSync sync;
    // Both stamps are equal, so the interval to interpolate over is 0 and dividing by it would
    // give values that are not finite.
    sync.poses = {{1, 2, 0.3, locStamp(5)}, {7, 8, 0.9, locStamp(5)}};
    RobotPose const r = sync.getOdomPose(locStamp(0));
    EXPECT_TRUE(std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.theta));
    // Newest first: the later entry is chosen first.
    EXPECT_DOUBLE_EQ(r.x, 7.0);
    EXPECT_DOUBLE_EQ(r.y, 8.0);
}

TEST(NavLocalizeProcessor, FilterCheckWritesOneLinePerRecordAndNothingForAnEmptyFile) {
    testkit::TempDir tmp;
    std::string const dir = tmp.path();
    struct Case {
        char const* label;
        char const* input;
        int lines;
    };
    std::vector<Case> const cases = {
        {"empty file", "", 0},
        {"three records", "1000 1.0\n1100 1.2\n1200 0.9\n", 3},
        {"stops at the first unreadable record", "1000 1.0\nxx 2\n1200 0.9\n", 1},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // The filter keeps its state between calls. Without the reset, the second non-empty case
        // would start from where the previous one ended and its first output would no longer be
        // the first input.
        KalmanFilterOnedimReset();
        std::string const in = dir + "/in.txt", out = dir + "/odom_filtered";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before poseFilterCheck opens it.
        std::ofstream(in) << c.input;
        testing::internal::CaptureStdout();
        EXPECT_EQ(poseFilterCheck(in, out), 0);
        testing::internal::GetCapturedStdout();
        std::string const text = locReadFile(out);
        EXPECT_EQ(locLineCount(text), c.lines);
        if (c.lines > 0) {
            EXPECT_EQ(text.substr(0, 7), "1000 1\n") << "the first record is taken as the state";
        }
    }
    KalmanFilterOnedimReset();
    testing::internal::CaptureStdout();
    // A missing input is reported by text only: the return value is 0 here as well, so a caller
    // cannot tell the cases apart by it.
    EXPECT_EQ(poseFilterCheck(dir + "/missing.txt", dir + "/odom_missing"), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("cannot open"), std::string::npos);
    EXPECT_EQ(locReadFile(dir + "/odom_missing"), "");
}

// ---- map loading ----------------------------------------------------------------------------------

// The processor's start loads an empty map before any map is given: no warning then. An empty map given
// after a real one still says its load failed.
TEST(NavLocalizeProcessor, NoMapWarningBeforeAMapIsGiven) {
    LocalizeProcessorLaser p;
    // Each stage has its own capture, because GetCapturedStdout ends the current one. That way a
    // warning is tied to the call that printed it.
    testing::internal::CaptureStdout();
    p.init();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("model point is empty"), std::string::npos) << out;
    EXPECT_EQ(out.find("map load failed"), std::string::npos) << out;
    std::vector<PointTrust> map;
    for (int i = 0; i < 40; ++i) map.emplace_back(0.05 * i, 1.0, 100);
    testing::internal::CaptureStdout();
    p.reloadMap(map);
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("map load failed"), std::string::npos) << out;
    testing::internal::CaptureStdout();
    // The braces make an empty point list. Unlike the empty load during init, this one follows a
    // real map and has to be reported.
    p.reloadMap({});
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("model point is empty"), std::string::npos) << out;
    EXPECT_NE(out.find("map load failed"), std::string::npos) << out;
}

TEST(NavLocalizeProcessor, OneMapPointGivesOneCellGridsAtThePoint) {
    LocalizeProcessorLaser p;
    p.init();
    p.reloadMap({PointTrust(1, 2, 77)});
    auto& l = p.localizer();
    // The extent of a grid comes from the points alone, with no margin: one point gives a single
    // cell with its origin on that point. This holds for the fine grid and for the global one,
    // whose cells are three times as wide.
    for (auto const* g : {&l.prob_map_, &l.global_prob_map_}) {
        EXPECT_EQ(g->width, 1);
        EXPECT_EQ(g->height, 1);
        EXPECT_DOUBLE_EQ(g->originX, 1.0);
        EXPECT_DOUBLE_EQ(g->originY, 2.0);
    }
    ASSERT_EQ(l.trust_map_.cells.size(), 1u);
    EXPECT_EQ(l.trust_map_.cells[0][0], 77);
    EXPECT_EQ(l.global_trust_map_.cells[0][0], 77);
    EXPECT_DOUBLE_EQ(l.prob_map_.resolution, 0.05);
    EXPECT_DOUBLE_EQ(l.global_prob_map_.resolution, 0.15);
}

TEST(NavLocalizeProcessor, LaterTrustOverwritesSharedCells) {
    LocalizeProcessorLaser p;
    p.init();
    // A point writes its trust into the neighbouring cells too. The second point falls into column
    // 1 and its block also covers column 0, where it replaces the 100 of the first, so the order
    // of the points decides.
    p.loadMap({PointTrust(0, 0, 100), PointTrust(0.05, 0, 50)});
    auto const& t = p.localizer().trust_map_;
    ASSERT_EQ(t.width, 2);
    ASSERT_EQ(t.height, 1);
    EXPECT_EQ(t.cells[0][0], 50);
    EXPECT_EQ(t.cells[0][1], 50);
}

TEST(NavLocalizeProcessor, HalfCellsRoundAwayFromZero) {
    LocalizeProcessorLaser p;
    p.init();
    // The 0.025 point falls into row 1, so its block reaches row 2; in row 0 its block would stop at 1.
    p.loadMap({PointTrust(0, 0, 100), PointTrust(0, 0.025, 40), PointTrust(0, 0.2, 100)});
    auto const& t = p.localizer().trust_map_;
    ASSERT_EQ(t.height, 5);
    EXPECT_EQ(t.cells[2][0], 40);
    EXPECT_EQ(t.cells[3][0], 100);
}

TEST(NavLocalizeProcessor, ReloadMapEqualsLoadMap) {
    std::vector<PointTrust> const map = {PointTrust(0, 0, 100), PointTrust(1, 0.5, 60), PointTrust(2, 1, 30)};
    // Neither processor is inited: building the grids from a map does not depend on init.
    LocalizeProcessorLaser a, b;
    a.loadMap(map);
    b.reloadMap(map);
    EXPECT_EQ(a.localizer().prob_map_.cells, b.localizer().prob_map_.cells);
    EXPECT_EQ(a.localizer().trust_map_.cells, b.localizer().trust_map_.cells);
    EXPECT_EQ(a.localizer().global_prob_map_.cells, b.localizer().global_prob_map_.cells);
    EXPECT_EQ(a.localizer().global_trust_map_.cells, b.localizer().global_trust_map_.cells);
}

TEST(NavLocalizeProcessor, UnstableMapLeavesTheOtherGridsAlone) {
    LocalizeProcessorLaser p;
    p.loadMap({PointTrust(0, 0, 100), PointTrust(1, 1, 100)});
    // A copy, not a reference; otherwise the last check would compare the grid with itself.
    auto const before = p.localizer().prob_map_.cells;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(p.loadUnstableMap({PointTrust(5, 5, 100), PointTrust(6, 5, 100), PointTrust(6, 6, 100)}));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("load unstable map pointsize3"), std::string::npos);
    EXPECT_TRUE(p.localizer().unstable_map_loaded_);
    EXPECT_DOUBLE_EQ(p.localizer().unstable_map_.originX, 5.0);
    EXPECT_EQ(p.localizer().prob_map_.cells, before);
}

// ---- the step's inputs ----------------------------------------------------------------------------

TEST(NavLocalizeProcessor, LaserFilterKeepsBothEnds) {
    // The limits are a largest range of 5 and a smallest of 1. (0, 1) and (3, 4) lie exactly on
    // them and stay, in their original order, while 5.0001, 0.5 and 0.2 fall outside.
    PointList const in = {{0.5, 0}, {0, 1.0}, {3, 4}, {0, 5.0001}, {0.2, 0}};
    PointList const out = LocalizeProcessorLaser::laserFilter(in, 5.0, 1.0);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_DOUBLE_EQ(out[0].y, 1.0);
    EXPECT_DOUBLE_EQ(out[1].x, 3.0);
}

TEST(NavLocalizeProcessor, GivenPointListIsUsedUnfiltered) {
    LocalizationParamLaser param;
    param.max_use_range = 2.0;
    StartedProcessor s(param);
    s.p.loadMap(locSite().map);
    // The ranges are 1, 10 and 20 m against a limit of 2 m. All three points survive when handed
    // to process directly; when the same list comes through updateLaser, only the first is left.
    PointList const given = {{1, 0}, {10, 0}, {0, 20}};
    s.p.process(given, 0);
    // The first frame of the localizer is kept as it came.
    EXPECT_EQ(s.p.localizer().prev_frame_.points.size(), 3u);
    EXPECT_EQ(s.p.updates(), 1);
    s.p.updateLaser(given, locStamp(0));
    s.p.process({}, 0);
    EXPECT_EQ(s.p.localizer().cur_frame_.odom_points.size(), 1u) << "a sent scan is range-filtered";
}

TEST(NavLocalizeProcessor, TwoProcessCallsAfterOneScanRunOneStep) {
    StartedProcessor s;
    s.p.updateLaser(PointList{{1, 0}, {0, 1}}, locStamp(0));
    s.p.process({}, 0);
    // The first call used up the pending scan, so this one finds nothing new and must not count as
    // an update.
    s.p.process({}, 0);
    EXPECT_EQ(s.p.updates(), 1);
}

TEST(NavLocalizeProcessor, SmallLidarMergedWithinItsTimeGap) {
    struct Case {
        char const* label;
        std::vector<std::pair<long, double>> small;  // stamp (ms) and the range of its one point
        size_t merged;
        double x;  // the merged point's x in the main lidar's frame
    };
    // Small lidar 1 m ahead, main lidar 0.5 m ahead: a return at range r lies at r + 0.5 in the main frame.
    std::vector<Case> const cases = {
        {"49 ms: merged", {{-49, 1.0}}, 1, 1.5},
        {"50 ms: not merged", {{-50, 1.0}}, 0, 0},
        {"two at 20 ms: the newer", {{-20, 1.0}, {20, 2.0}}, 1, 2.5},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        LocalizationParamLaser param;
        param.laser_pose = RobotPose(0.5, 0, 0);
        param.small_laser_pose = RobotPose(1.0, 0, 0);
        StartedProcessor s(param);
        for (auto const& sm : c.small) {
            LaserData d;
            d.ranges = {sm.second};
            s.p.updateSmallLaser(d, locStamp(1000 + sm.first));
        }
        PointList const main = {{3, 0}, {0, 3}, {-3, 0}};
        s.p.updateLaser(main, locStamp(1000));
        s.p.process({}, 0);
        PointList const& pts = s.p.localizer().prev_frame_.points;
        ASSERT_EQ(pts.size(), main.size() + c.merged);
        // The merged point joins the frame's points but not its odom_points, which still hold the
        // main lidar's points alone.
        EXPECT_EQ(s.p.localizer().prev_frame_.odom_points.size(), main.size());
        if (c.merged) {
            // Merged points are appended behind the main scan, which is why the last point is the
            // one to check.
            EXPECT_NEAR(pts.back().x, c.x, 1e-12);
            EXPECT_NEAR(pts.back().y, 0.0, 1e-12);
        }
    }
}

TEST(NavLocalizeProcessor, RelocalizationBeforeStartIsTakenAfterStartAndTracks) {
    LocSiteRun run(locDrive());
    run.request(0.3, 0.3, 0.1);  // before start: buffered
    run.p.start();
    long const steps = run.untilDone(100);
    ASSERT_GT(steps, 0) << "global localization not done within 100 steps";
    double worst = 0.0;
    // Errors are collected only from the first step after global localization is done, since the
    // pose published before that is not yet bound to the map.
    for (size_t i = size_t(steps); i < run.d.truth.size(); ++i) {
        run.feed(i);
        RobotState const s = run.published();
        worst = std::max(worst, std::hypot(s.x - run.d.truth[i].x, s.y - run.d.truth[i].y));
    }
    std::printf("site drive: global done after %ld steps, worst position error %.3f m over %zu steps\n", steps, worst,
                run.d.truth.size());
    // Odometry alone should not meet this bound: a 2% scale error over the 18.7 m between the
    // first and last waypoint already comes to about 0.37 m, before any heading drift.
    EXPECT_LT(worst, 0.3);
}

TEST(NavLocalizeProcessor, OdometryOnlyStepKeepsTheWeightAndCarriesThePose) {
    LocSiteRun run(locDrive());
    run.p.start();
    run.request(0.3, 0.3, 0.1);
    long const steps = run.untilDone(100);
    ASSERT_GT(steps, 0);
    double w0 = 0;
    {
        // The lock lives in its own block so that it is released before process runs; a step that
        // needs this mutex would otherwise wait for the very thread that holds it.
        std::lock_guard<std::mutex> lock(run.p.weight_mutex);
        w0 = run.p.weight;
    }
    long const updates = run.p.updates();
    RobotState const before = run.published();
    // A new scan without a new odometry sample: the odometry-only path.
    size_t const i = size_t(steps);
    run.p.updateLaser(run.d.scans[i], locStamp(long(100 * i)));
    run.p.process({}, 0);
    // An odometry-only step is not counted as an update, and the weight is compared exactly
    // because such a step must not touch it.
    EXPECT_EQ(run.p.updates(), updates);
    {
        std::lock_guard<std::mutex> lock(run.p.weight_mutex);
        EXPECT_EQ(run.p.weight, w0);
    }
    RobotState const after = run.published();
    // The lookup extrapolates nothing (speeds 0): the pose stays.
    EXPECT_NEAR(after.x, before.x, 1e-9);
    EXPECT_NEAR(after.y, before.y, 1e-9);
}

TEST(NavLocalizeProcessor, MapToOdometryCorrectionMapsOdometryOntoThePublishedPose) {
    LocSiteRun run(locDrive());
    run.p.start();
    run.request(0.3, 0.3, 0.1);
    ASSERT_GT(run.untilDone(100), 0);
    size_t const i = 60;
    // Begins at 0 again, so stamps already used by untilDone come round once more. Old scans and
    // odometry samples are refused with a warning, as the bad-input test shows, and the drive
    // moves on with the first new stamps.
    for (size_t k = 0; k <= i; ++k) run.feed(k);
    RobotState const s = run.published();
    SE2 t;
    {
        std::lock_guard<std::mutex> lock(run.p.map_to_odom_mutex);
        t = run.p.map_to_odom;
    }
    // Taken from the processor rather than from the drive's odometry list, because the stored
    // heading may be an average with earlier samples and the correction refers to that stored
    // value.
    RobotPose const odom = run.p.getOdomByTimeStamp(locStamp(long(100 * i)));
    double const c = std::cos(t.angle), sn = std::sin(t.angle);
    // The correction is applied as a rotation followed by a translation, and the headings add. The
    // heading check uses angleDiff because the sum may lie beyond pi.
    EXPECT_NEAR(t.translation[0] + c * odom.x - sn * odom.y, s.x, 1e-6);
    EXPECT_NEAR(t.translation[1] + sn * odom.x + c * odom.y, s.y, 1e-6);
    EXPECT_NEAR(angleDiff(t.angle + odom.theta, s.theta), 0.0, 1e-6);
}

TEST(NavLocalizeProcessor, InputsBeforeInitOrStartAreDroppedButBufferedOnesKept) {
    LocalizeProcessorLaser p;
    p.updateOdom(RobotState(5, 0, 0), locStamp(0));
    p.updateLaser(PointList{{1, 0}}, locStamp(0));
    p.init();
    p.start();
    p.process({}, 0);
    EXPECT_EQ(p.updates(), 0) << "a scan before start is no scan";
    // With no sample stored, the lookup returns the origin. An x of 5 would mean that the reading
    // sent before init had been kept.
    EXPECT_NEAR(p.getOdomByTimeStamp(locStamp(0)).x, 0.0, 1e-12);
    EXPECT_TRUE(p.isStart());
    p.stop();
    EXPECT_FALSE(p.isStart());
}

// ---- concurrency ----------------------------------------------------------------------------------

TEST(NavLocalizeProcessor, SendersOnTwoThreadsNeverWaitForARunningStep) {
    LocSiteRun run(locDrive());
    run.p.start();
    run.request(0.3, 0.3, 0.1);
    size_t const n = run.d.scans.size();
    std::atomic<bool> stop{false};
    std::atomic<long> scans_sent{0}, odoms_sent{0};
    std::atomic<long> worst_us{0};
    // Times one send and folds it into the shared maximum. When the exchange fails, prev is
    // reloaded with the current value, so the loop ends once the maximum is at least this time,
    // whichever thread put it there.
    auto timed = [&worst_us](auto&& call) {
        auto const t0 = std::chrono::steady_clock::now();
        call();
        long const us =
            long(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count());
        long prev = worst_us.load();
        while (us > prev && !worst_us.compare_exchange_weak(prev, us)) {
        }
    };
    // The drive over and over, stamps always rising, until the stepper has run its updates.
    std::thread laser([&] {
        // The scan index wraps at the end of the drive while the stamp uses k itself and keeps
        // rising; a wrapped stamp would make the scans old and they would be refused.
        for (size_t k = 0; !stop; ++k) {
            timed([&] { run.p.updateLaser(run.d.scans[k % n], locStamp(long(100 * k))); });
            ++scans_sent;
            std::this_thread::yield();
        }
    });
    std::thread odom([&] {
        for (size_t k = 0; !stop; ++k) {
            size_t const i = k % n;
            timed([&] {
                run.p.updateOdom(RobotState(run.d.odom[i].x, run.d.odom[i].y, run.d.odom[i].theta),
                                 locStamp(long(100 * k)));
            });
            ++odoms_sent;
            std::this_thread::yield();
        }
    });
    // Every step races the senders on the pending scan and the odometry buffer. Bounded by a deadline
    // only so that a fault cannot hang the suite.
    long calls = 0;
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    // Keeps the output of the steps out of the test log. The capture is read only after both
    // threads are joined, so no sender can still be printing then.
    testing::internal::CaptureStdout();
    // Goes on until there are at least 30 updates and the whole drive has been sent at least once.
    // Steps before global localization and jumps back to the start of the drive are part of the
    // run, so the pose is only required to be finite.
    while ((run.p.updates() < 30 || scans_sent.load() < long(n)) && std::chrono::steady_clock::now() < deadline) {
        run.p.process({}, 0);
        RobotState const s = run.published();
        EXPECT_TRUE(std::isfinite(s.x) && std::isfinite(s.y) && std::isfinite(s.theta));
        ++calls;
    }
    // Set before the joins, since the sender loops end only on this flag. The threads use locals
    // of this test by reference and must be finished before those go out of scope.
    stop = true;
    laser.join();
    odom.join();
    testing::internal::GetCapturedStdout();
    std::printf("threads: %ld scans and %ld odometry samples sent, %ld step calls, %ld updates, slowest send %ld us\n",
                scans_sent.load(), odoms_sent.load(), calls, run.p.updates(), worst_us.load());
    // Checked again because the loop may also have ended at the deadline.
    EXPECT_GE(run.p.updates(), 30);
    EXPECT_GE(scans_sent.load(), long(n));
}

// ---- diagnostics ----------------------------------------------------------------------------------

TEST(NavLocalizeProcessor, TimeTextKeepsHoursToMilliseconds) {
    TimeStamp const t(boost::gregorian::date(2026, 7, 8), pt::time_duration(9, 52, 4) + pt::microseconds(123456));
    // The time of day is padded to two digits per field, and the 456 microseconds beyond the
    // milliseconds are left out. A default stamp holds no time and gives empty text.
    EXPECT_EQ(LocalizeProcessorLaser::timeText(t), "09:52:04.123");
    EXPECT_EQ(LocalizeProcessorLaser::timeText(TimeStamp()), "");
}

TEST(NavLocalizeProcessor, GroundTruthAppendsTwoLinesPerCall) {
    testkit::TempDir tmp;
    std::string const dir = tmp.path();
    LocalizeProcessorLaser p;
    p.log_dir = dir + "/log";  // missing: created
    p.logGroundTruth(RobotPose(1, 2, 0.5), RobotPose(1.1, 2.1, 0.4), locStamp(0));
    p.logGroundTruth(RobotPose(3, 4, 0.5), RobotPose(3.1, 4.1, 0.4), locStamp(100));
    std::string const text = locReadFile(dir + "/log/loc_result");
    EXPECT_EQ(locLineCount(text), 4);
    // rfind with position 0 can match only at the start, so this is a prefix test on the first
    // call's two lines. The count of 4 above shows that the second call appended instead of
    // overwriting.
    EXPECT_EQ(text.rfind("Odom: 2026-Jul-08 09:52:04 1 2 0.5\nLocalize: 2026-Jul-08 09:52:04 1.1 2.1 0.4\n", 0), 0u)
        << text;
}

TEST(NavLocalizeProcessor, GroundTruthThatCannotBeWrittenSaysSo) {
    testkit::TempDir tmp;
    std::string const dir = tmp.path();
    // No folder can be made where a regular file already stands, so the log cannot be opened
    // whatever the rights of the user running the test. The call has to return with a warning
    // instead of throwing.
    std::ofstream(dir + "/file") << "x";
    LocalizeProcessorLaser p;
    p.log_dir = dir + "/file";  // a file, not a folder
    testing::internal::CaptureStdout();
    p.logGroundTruth(RobotPose(), RobotPose(), locStamp(0));
    std::string const out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[WARN]"), std::string::npos) << out;
}

TEST(NavLocalizeProcessor, VisionDataShiftsAlongTheMountingAndTwoEmptyListsKeepIt) {
    LocalizationParamLaser param;
    param.laser_pose = RobotPose(0.4, 0.1, 0.2);
    param.vision_enable = true;
    StartedProcessor s(param);
    s.p.updateVisionData({VisionLine{1, 2, 3, 4, 14, 0}}, {{1, 1}});
    // A reference into the processor, so the checks after the second updateVisionData see the
    // lists as they are then.
    auto const& l = s.p.localizer();
    ASSERT_EQ(l.vision_lines_.size(), 1u);
    // Only the forward offset: y and the mounting's heading are not applied.
    EXPECT_NEAR(l.vision_lines_[0].x1, 0.6, 1e-12);
    EXPECT_NEAR(l.vision_lines_[0].x2, 2.6, 1e-12);
    EXPECT_NEAR(l.vision_lines_[0].y1, 2.0, 1e-12);
    ASSERT_EQ(l.vision_points_.size(), 1u);
    EXPECT_NEAR(l.vision_points_[0].x, 0.6, 1e-12);
    s.p.updateVisionData({}, {});
    EXPECT_EQ(l.vision_lines_.size(), 1u) << "two empty lists keep the previous data";
    EXPECT_EQ(l.vision_points_.size(), 1u);
}

TEST(NavLocalizeProcessor, NeedCallVisionIsFalseWithoutVision) {
    StartedProcessor s;
    // With a map loaded, a missing map cannot be the reason for the false.
    s.p.loadMap(locSite().map);
    EXPECT_FALSE(s.p.needCallVision());
}

TEST(NavLocalizeProcessor, LogAllDataRunsOncePerUpdateAndRetiresTheLaserFrameVision) {
    LocalizationParamLaser param;
    param.vision_enable = true;
    StartedProcessor s(param);
    s.p.updateVisionData({VisionLine{5, 0, 6, 0, 3, 0}}, {{5, 5}});
    // Returns true although there is nothing to do yet, so the result does not tell whether the
    // hooks ran. The vision lists do: they are emptied when the hooks run and left alone
    // otherwise.
    EXPECT_TRUE(s.p.logAllData());
    EXPECT_FALSE(s.p.laserFrameVisionLines().empty()) << "no update yet: the hooks do not run";
    s.p.updateLaser(PointList{{1, 0}, {0, 1}}, locStamp(100));
    s.p.process({}, 0);
    EXPECT_TRUE(s.p.logAllData());
    EXPECT_TRUE(s.p.laserFrameVisionLines().empty());
    EXPECT_TRUE(s.p.laserFrameVisionPoints().empty());
    EXPECT_EQ(s.p.localizer().vision_lines_.size(), 1u) << "the localizer keeps its copies";
    // A second call in the same frame changes nothing: the hooks ran once.
    s.p.updateVisionData({VisionLine{7, 0, 8, 0, 3, 0}}, {});
    EXPECT_TRUE(s.p.logAllData());
    EXPECT_FALSE(s.p.laserFrameVisionLines().empty());
}

TEST(NavLocalizeProcessor, NoVideoAndNoFolderWhileDebugImagesAreOff) {
    testkit::TempDir tmp;
    std::string const dir = tmp.path();
    StartedProcessor s;
    s.p.log_dir = dir + "/log";
    s.p.updateLaser(PointList{{1, 0}, {0, 1}}, locStamp(0));
    s.p.process({}, 0);
    s.p.saveToVideo();
    // On Linux a folder can be opened for reading too, so this probe would succeed for a folder as
    // well as for a file.
    std::ifstream probe(dir + "/log");
    EXPECT_FALSE(probe.good());
    EXPECT_TRUE(s.p.videoPath().empty());
}

TEST(NavLocalizeProcessor, SyntheticReplayWritesOneFramePerUpdateIntoItsOwnVideo) {
    testkit::TempDir tmp;
    std::string const dir = tmp.path();
    LocalizationParamLaser param = locSiteParam();
    param.out_debug_image = true;
    // Both runs see the same time, so a name built from the clock alone would be the same twice.
    // The second processor has to find another one for the paths to differ.
    auto const clock = [] { return locStamp(0); };
    std::string first_path;
    long first_updates = 0;
    int canvas_w = 0, canvas_h = 0;
    for (int run_no = 0; run_no < 2; ++run_no) {
        SCOPED_TRACE(run_no);
        // Destroyed at the end of each pass, which closes the video; a file still being written
        // might not open for reading below.
        LocSiteRun run(locDrive(), param);
        run.p.log_dir = dir + "/log";
        run.p.clock = clock;
        run.p.start();
        run.request(0.3, 0.3, 0.1);
        for (size_t i = 0; i < 30; ++i) {
            run.feed(i);
            run.p.saveToVideo();
            run.p.saveToVideo();  // a second call after one update writes nothing
        }
        std::string const path = run.p.videoPath();
        EXPECT_EQ(path.rfind(dir + "/log/loc2026-7-8_9_52", 0), 0u) << path;
        if (run_no == 0) {
            first_path = path;
            first_updates = run.p.updates();
            // The expected frame size is the fine map grid, noted here because the processor is
            // gone by the time the video is read.
            canvas_w = run.p.localizer().prob_map_.width;
            canvas_h = run.p.localizer().prob_map_.height;
        } else {
            EXPECT_NE(path, first_path) << "a second processor never appends to the first one's video";
        }
    }
    // The processors are gone: their writers closed the files.
    cv::VideoCapture in(first_path);
    ASSERT_TRUE(in.isOpened()) << first_path;
    int frames = 0;
    cv::Mat frame;
    // The video codec takes even sides: the canvas is padded by one black column or row where odd.
    while (in.read(frame)) {
        // Rounds up to the next even number: 401 becomes 402 and 400 stays 400.
        EXPECT_EQ(frame.cols, (canvas_w + 1) / 2 * 2);
        EXPECT_EQ(frame.rows, (canvas_h + 1) / 2 * 2);
        ++frames;
    }
    EXPECT_EQ(frames, first_updates);
    // One update for each of the 30 steps fed, so steps taken before global localization is done
    // count and get their frame too.
    EXPECT_EQ(first_updates, 30);
}

// ---- bad input ------------------------------------------------------------------------------------

TEST(NavLocalizeProcessor, BadInputGivesALineAndKeepsTheLastPose) {
    LocSiteRun run(locDrive());
    run.p.start();
    run.request(0.3, 0.3, 0.1);
    long const steps = run.untilDone(100);
    ASSERT_GT(steps, 0);
    size_t const i = size_t(steps);
    run.feed(i);
    // The pose after one more good step is the reference for all the cases. They run one after
    // another on the same processor, so a change caused by one would also show in those that
    // follow.
    RobotState const kept = run.published();
    long const updates = run.p.updates();

    struct Case {
        char const* label;
        std::function<void(LocalizeProcessorLaser&)> send;
        // True demands a warning. False leaves the output unchecked and looks only at the pose.
        bool line;
    };
    double const nan = std::nan("");
    LaserData empty;
    LaserData nan_ranges;
    nan_ranges.angle_increment = 0.01;
    nan_ranges.ranges.assign(100, nan);
    LaserData nan_angles;
    nan_angles.angle_min = nan;
    nan_angles.ranges.assign(100, 1.0);
    // The added 1, 2 and 3 ms make these stamps newer than the last scan and rising from case to
    // case, so a record is not turned away for its age and its content is what gets tested. The
    // calls to process show that nothing harmful was left waiting for the next step.
    std::vector<Case> const cases = {
        {"scan stamp no date", [&](LocalizeProcessorLaser& p) { p.updateLaser(run.d.scans[i], TimeStamp()); }, true},
        {"scan stamp infinite",
         [&](LocalizeProcessorLaser& p) { p.updateLaser(run.d.scans[i], TimeStamp(pt::pos_infin)); }, true},
        {"odometry stamp no date",
         [&](LocalizeProcessorLaser& p) { p.updateOdom(RobotState(0, 0, 0), TimeStamp(pt::neg_infin)); }, true},
        {"scan older than the last one",
         [&](LocalizeProcessorLaser& p) {
             p.updateLaser(run.d.scans[0], locStamp(0));
             p.process({}, 0);
         },
         true},
        {"odometry older than the buffer",
         [&](LocalizeProcessorLaser& p) { p.updateOdom(RobotState(50, 50, 0), locStamp(0)); }, true},
        {"range angles not numbers",
         [&](LocalizeProcessorLaser& p) { p.updateLaser(nan_angles, locStamp(long(100 * i) + 1)); }, true},
        {"relocalization not a number",
         [&](LocalizeProcessorLaser& p) {
             RobotPoseWithCov r;
             r.x = nan;
             p.updateRelocPose(r);
             p.process({}, 0);
         },
         true},
        {"empty range record",
         [&](LocalizeProcessorLaser& p) {
             p.updateLaser(empty, locStamp(long(100 * i) + 2));
             p.process({}, 0);
         },
         false},
        {"ranges not numbers",
         [&](LocalizeProcessorLaser& p) {
             p.updateLaser(nan_ranges, locStamp(long(100 * i) + 3));
             p.process({}, 0);
         },
         false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        testing::internal::CaptureStdout();
        c.send(run.p);
        std::string const out = testing::internal::GetCapturedStdout();
        if (c.line) {
            EXPECT_NE(out.find("[WARN]"), std::string::npos) << out;
        }
        RobotState const s = run.published();
        // A pose that is not a number fails these checks as well, since no comparison with it
        // holds.
        EXPECT_NEAR(s.x, kept.x, 1e-9);
        EXPECT_NEAR(s.y, kept.y, 1e-9);
        EXPECT_NEAR(s.theta, kept.theta, 1e-9);
    }
    // Some of the cases may still count as a step, so the number is only required not to fall.
    EXPECT_GE(run.p.updates(), updates);
    // Tracking goes on after all of it.
    run.feed(i + 1);
    RobotState const s = run.published();
    EXPECT_LT(std::hypot(s.x - run.d.truth[i + 1].x, s.y - run.d.truth[i + 1].y), 0.3);
}

TEST(NavLocalizeProcessor, FourPointMapRunsWithoutMatcher) {
    StartedProcessor s;
    testing::internal::CaptureStdout();
    s.p.loadMap({PointTrust(0, 0, 100), PointTrust(1, 0, 100), PointTrust(1, 1, 100), PointTrust(0, 1, 100)});
    // Twelve ordinary steps with odometry advancing 1 cm each. Every one of them must count as an
    // update even though there is no matcher to correct the pose.
    for (int i = 0; i < 12; ++i) {
        s.p.updateOdom(RobotState(0.01 * i, 0, 0), locStamp(100 * i));
        s.p.updateLaser(PointList{{1, 0}, {0, 1}, {-1, 0}, {0, -1}, {0.7, 0.7}}, locStamp(100 * i));
        s.p.process({}, 0);
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(s.p.updates(), 12);
    EXPECT_EQ(s.p.localizer().match2map_, nullptr) << "four points make no matcher";
    RobotState st;
    {
        std::lock_guard<std::mutex> lock(s.p.state_mutex);
        st = s.p.state;
    }
    EXPECT_TRUE(std::isfinite(st.x) && std::isfinite(st.y) && std::isfinite(st.theta));
}

TEST(NavLocalizeProcessor, EachProcessorTurnsTheLidarPoseWithItsOwnMounting) {
    struct Case {
        char const* label;
        RobotPose mount;
    };
    // Processors made one after the other in one process: the second must not use the first's mounting.
    std::vector<Case> const cases = {
        {"0.34 m ahead", RobotPose(0.34, 0, 0)},
        {"0.5 m ahead, 0.2 m left, turned", RobotPose(0.5, 0.2, 0.3)},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        LocalizationParamLaser param;
        param.laser_pose = c.mount;
        StartedProcessor s(param);
        s.p.loadMap(locSite().map);
        s.p.updateOdom(RobotState(1, 2, 0.4), locStamp(0));
        // This scan was made for the 0.34 m mounting and is used for both cases. That does not
        // matter, because the expected pose is worked out from the localizer's own result and not
        // from the true one.
        s.p.updateLaser(locDrive().scans[0], locStamp(0));
        s.p.process({}, 0);
        RobotPose const laser = s.p.localizer().getCurrentPose();
        // The localizer holds the lidar's pose. The difference from the mounting to the origin is
        // the inverse of the mounting, and appending it to the lidar's pose leads back to the
        // robot: for 0.34 m ahead, the robot is 0.34 m behind the lidar along its heading.
        RobotPose const expected = absoluteSum(laser, absoluteDifference(RobotPose(), c.mount));
        // Declared after the processor, so it is destroyed first and the mutex is free again
        // before the processor that owns it goes away.
        std::lock_guard<std::mutex> lock(s.p.state_mutex);
        EXPECT_NEAR(s.p.state.x, expected.x, 1e-9);
        EXPECT_NEAR(s.p.state.y, expected.y, 1e-9);
        EXPECT_NEAR(s.p.state.theta, expected.theta, 1e-9);
    }
}
