// The laser 2D localizer's Monte-Carlo instance driven directly: the laser-cycle decision, candidate
// poses, exception codes, the heartbeat pacing, the automatic restart test, the trust grids and the
// fixed-format frame lines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "algorithm/InstanceAlgoLocalization.h"
#include "algorithm/localizer_frame.h"
#include "pose_candidates.h"

namespace {

using localizer::CInstanceAlgoLocalization;
using Pose = sdk::algo::orientedpoint<double, double>;

// The lambdas from bundleOf keep a reference to this object, so it must outlive every localizer
// built on the bundle and must not move. The clock stands still until a test changes now, which
// makes all intervals exact to the millisecond.
struct Sink {
    std::vector<std::string> lines;  // "<level> <text>"
    uint64_t now{1'000'000};
    // Counts lines, not occurrences: the comparison adds 0 or 1 per line. The search is a
    // case-sensitive substring match, and a leading "2 " in the part also pins the log level.
    int count(std::string const& part) const {
        int n = 0;
        for (auto const& l : lines) n += l.find(part) != std::string::npos;
        return n;
    }
};

common::CommonLogFunctions bundleOf(Sink& sink) {
    common::CommonLogFunctions f;
    f.name = "LOC";
    // The logger name is dropped here, so expected texts begin with the numeric level, as in "3
    // IUpdateMap: ...".
    f.log = [&sink](std::string const&, common::LogLevel level, std::string const& text) {
        sink.lines.push_back(std::to_string(static_cast<int>(level)) + " " + text);
    };
    f.get_time_milli = [&sink] { return sink.now; };
    f.get_time_str = [](uint64_t ms) { return localizer::getTimeStr(static_cast<unsigned long>(ms)); };
    return f;
}

sdk::algo::RobotState state(double x, double y, double theta, uint64_t stamp = 0) {
    sdk::algo::RobotState s;
    s.x = x;
    s.y = y;
    s.theta = theta;
    s.timestamp = stamp;
    return s;
}

using sdktest::candidate;

// A wall along x = 2 from y = -1 to 1 (map points every 5 cm, full trust) seen from the origin, and two
// corner points that stretch the grids over the robot (a pose outside the grid weighs nothing): the
// scan of a robot at (0, 0, 0) lies on the map, one 1 m further east falls off the grid.
struct WallFixture {
    // Members are built in this order and destroyed in reverse: the bundle refers to the sink and
    // the instance is given the bundle, so moving mcl upward would leave it with objects not yet
    // built.
    Sink sink;
    common::CommonLogFunctions bundle = bundleOf(sink);
    std::unique_ptr<CInstanceAlgoLocalization> mcl = std::make_unique<CInstanceAlgoLocalization>(bundle);
    sdk::algo::tagRobotLocalizationParams params;

    WallFixture() {
        params.min_compute_interval = 1.0;
        mcl->ISetParams(params);
        std::vector<sdk::algo::PointTrust> trust;
        sdk::algo::LaserPreProcessFrame frame;
        frame.timestamp = 5000;
        // 41 points, i = -20 giving y = -1 and i = 20 giving y = 1. The same coordinates go into
        // map and scan, which is what makes (0, 0, 0) the matching pose.
        for (int i = -20; i <= 20; ++i) {
            sdk::algo::PointTrust p;
            p.x = 2.0;
            p.y = i * 0.05;
            p.trust = 100;
            trust.push_back(p);
            frame.merge_scan.points.emplace_back(2.0, i * 0.05);
        }
        // The grid then runs from (-1, -1.5) to (2.5, 1.5). From a pose at (1, 0, 0) the scanned
        // wall lands at x = 3, beyond the 2.5 edge.
        for (auto const& corner : {std::make_pair(-1.0, -1.5), std::make_pair(2.5, 1.5)}) {
            sdk::algo::PointTrust p;
            p.x = corner.first;
            p.y = corner.second;
            p.trust = 100;
            trust.push_back(p);
        }
        mcl->IUpdateMap(trust);
        mcl->IUpdateLaserFrame(frame);
    }
    // The filter counts as initialised (as after its readiness check) and globally localized.
    void ready(bool localized = true) {
        // Sets the filter's marks directly. Without the first one, candidate poses stay pending;
        // without the second, every cycle counts as a laser cycle.
        mcl->filter().init_ok_logged_ = true;
        mcl->filter().global_loc_done_ = localized;
    }
    // One owner cycle with the odometry at (x, y, theta).
    void cycle(double x = 0.0, double y = 0.0, double theta = 0.0) {
        // The odometry goes in before Process, since both the laser-cycle decision and the carried
        // pose depend on it. It is stamped with the fake clock, so a test advances sink.now first.
        mcl->IUpdateOdometry(state(x, y, theta, sink.now));
        mcl->Process();
    }
};

// One fixture runs through all steps, so each expectation depends on those before it. A decision
// of true restarts both the timer and the accumulated motion: the 8 cm step comes 1.101 s after
// the first call, yet is false because the timer restarted at 1.001 s.
TEST(SdkLaser2d, LaserCycleDecisionFirstCallAlwaysAndAtRestOnlyEveryMinComputeInterval) {
    WallFixture f;
    // A filter that is not localized needs a laser cycle on every call, which would hide the time
    // and motion rules.
    f.mcl->filter().global_loc_done_ = true;
    struct Step {
        std::string label;
        // Relative to the previous step, whereas x and theta are absolute odometry values. The
        // third step thus falls at 500 + 500 = 1000 ms, and false there shows that the interval
        // must be exceeded, not just reached.
        uint64_t advance_ms;
        double x;
        double theta;
        bool need;
    };
    // min_compute_interval 1 s, process_thres_dist 0.1 m, process_thres_angle 0.0524 rad (defaults).
    std::vector<Step> const steps = {
        {"first call, timer never started", 0, 0.0, 0.0, true},
        {"at rest 0.5 s later", 500, 0.0, 0.0, false},
        {"at rest exactly 1 s after the last laser cycle", 500, 0.0, 0.0, false},
        {"at rest 1.001 s after it", 1, 0.0, 0.0, true},
        {"8 cm travelled", 100, 0.08, 0.0, false},
        {"3 cm more: 11 cm accumulated", 100, 0.11, 0.0, true},
        {"0.03 rad turned", 100, 0.11, 0.03, false},
        {"0.03 rad more: 0.06 accumulated", 100, 0.11, 0.06, true},
    };
    for (auto const& s : steps) {
        SCOPED_TRACE(s.label);
        f.sink.now += s.advance_ms;
        f.mcl->IUpdateOdometry(state(s.x, 0.0, s.theta, f.sink.now));
        // Asked exactly once per step, because the call itself updates the timer and the
        // accumulated motion.
        EXPECT_EQ(f.mcl->INeedProcess(), s.need);
    }
}

// Each case leaves one reason for a laser cycle standing; time and motion give none.
TEST(SdkLaser2d, LaserCycleNeededWhileNotLocalizedOrCandidatesWaitOrAfterAnException) {
    struct Case {
        std::string label;
        bool localized;
        bool candidates;
        bool slipping;
    };
    for (auto const& c : {Case{"not localized", false, false, false}, Case{"candidates wait", true, true, false},
                          Case{"exception 2 of the last laser cycle", true, false, true}}) {
        SCOPED_TRACE(c.label);
        WallFixture f;
        f.mcl->filter().global_loc_done_ = c.localized;
        // Set before the first cycle, because the exception that forces the next laser cycle is
        // the one left by the last.
        f.mcl->filter().odom_slipping_ = c.slipping;
        f.cycle();  // the first call is a laser cycle anyway
        // Set again because a cycle may change the mark, and the decision below must see the
        // case's own value.
        f.mcl->filter().global_loc_done_ = c.localized;
        if (c.candidates) f.mcl->IUpdateRelocPose(std::vector<sdk::algo::RobotPoseWithCov>{candidate(0, 0, 0)});
        // 10 ms at rest is far below the 1 s interval, so without the case's reason the answer
        // would be false.
        f.sink.now += 10;
        f.mcl->IUpdateOdometry(state(0, 0, 0, f.sink.now));
        EXPECT_TRUE(f.mcl->INeedProcess());
    }
}

// The fourth argument of candidate shows up as the last three numbers of the log line, which tells
// equal poses apart: in the tie, -1 identifies the first and 0.3 the second. In the
// best-of-several case (1, 0, 0) puts the wall off the grid, (0, 1, 0) keeps 21 of the 41 points
// on it, and (0, 0, 0) keeps all.
TEST(SdkLaser2d, CandidateChoiceAndExceptionCodes) {
    struct Case {
        std::string label;
        std::vector<sdk::algo::RobotPoseWithCov> candidates;
        bool localized;
        bool slipping;
        int exception;
        bool rejected;        // "Multiple reloc poses failed"
        std::string applied;  // the filter's relocalization line, empty when none
    };
    // An applied candidate relocalizes the filter, which clears its localized mark: exception 6 after.
    std::vector<Case> const cases = {
        {"one poor candidate is still applied",
         {candidate(5.0, 5.0, 1.0, 0.2)},
         true,
         false,
         6,
         false,
         "update RelocPose:5 5 1 0.2 0.2 0.2"},
        {"two with best weight 0.1 or less: exception 1, none applied",
         {candidate(5.0, 5.0, 1.0), candidate(-3.0, 4.0, 0.0)},
         true,
         false,
         1,
         true,
         ""},
        {"a tie takes the first",
         {candidate(0, 0, 0, -1.0), candidate(0, 0, 0, 0.3)},
         true,
         false,
         6,
         false,
         "update RelocPose:0 0 0 -1 -1 -1"},
        {"the best of several",
         {candidate(1.0, 0, 0, 0.3), candidate(0, 0, 0, 0.4), candidate(0, 1.0, 0, 0.5)},
         true,
         false,
         6,
         false,
         "update RelocPose:0 0 0 0.4 0.4 0.4"},
        {"localized, no candidates: no exception", {}, true, false, 0, false, ""},
        {"not localized after the cycle: exception 6", {}, false, false, 6, false, ""},
        {"slipping: exception 2 over 6", {}, false, true, 2, false, ""},
        {"slipping: exception 2 over 1",
         {candidate(5.0, 5.0, 1.0), candidate(-3.0, 4.0, 0.0)},
         true,
         true,
         2,
         true,
         ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        WallFixture f;
        // Must come before the cycle: an uninitialised filter would leave the candidates waiting
        // and no choice would be made.
        f.ready(c.localized);
        f.mcl->filter().odom_slipping_ = c.slipping;
        f.mcl->IUpdateRelocPose(c.candidates);
        f.cycle();
        EXPECT_EQ(f.mcl->IReportException(), c.exception);
        if (c.applied.empty()) {
            EXPECT_EQ(f.sink.count("update RelocPose:"), 0);
        } else {
            EXPECT_EQ(f.sink.count(c.applied), 1);
        }
        if (c.rejected) {
            EXPECT_EQ(f.sink.count("2 Multiple reloc poses failed"), 1);
            // The candidates are dropped: the next laser cycle has none to choose from.
            f.mcl->filter().odom_slipping_ = false;
            // Clears the first rejection, so that the count after the next cycle covers that cycle
            // alone.
            f.sink.lines.clear();
            f.cycle();
            // Matches the rejection line but not "update RelocPose:", which is spelled with
            // capitals and without the space.
            EXPECT_EQ(f.sink.count("reloc poses"), 0);
        }
    }
}

TEST(SdkLaser2d, CandidatesWaitUntilTheFilterIsInitialised) {
    WallFixture f;
    f.mcl->IUpdateRelocPose(std::vector<sdk::algo::RobotPoseWithCov>{candidate(0, 0, 0)});
    f.cycle();
    EXPECT_EQ(f.sink.count("update RelocPose:"), 0);
    // Initialised but still not localized. The candidate is not handed over again, so the line
    // expected below proves that the first cycle kept it.
    f.ready(false);
    f.cycle();
    EXPECT_EQ(f.sink.count("update RelocPose:0 0 0 -1 -1 -1"), 1);
}

TEST(SdkLaser2d, HeartbeatLinesOneToSixtyThenThe501stAndEvery440th) {
    WallFixture f;
    // In seconds. The loop below covers 1.4 s of clock time, so with the fixture's 1 s a laser
    // cycle would fall into it and reset the count.
    f.params.min_compute_interval = 1e9;
    f.mcl->ISetParams(f.params);
    f.mcl->filter().global_loc_done_ = true;
    f.cycle();  // laser cycle: resets the count
    // A pending exception would turn the following cycles into laser cycles, and no heartbeat
    // would be counted.
    ASSERT_EQ(f.mcl->IReportException(), 0);
    std::vector<int> logged;
    for (int k = 1; k <= 1400; ++k) {
        // Emptied per cycle, so that a line found below belongs to cycle k.
        f.sink.lines.clear();
        f.sink.now += 1;
        f.cycle();
        ASSERT_FALSE(f.mcl->INeedProcess()) << k;
        if (f.sink.count("Localize with odom, pose: ") > 0) logged.push_back(k);
    }
    std::vector<int> expected;
    for (int k = 1; k <= 60; ++k) expected.push_back(k);
    // From here the spacing is 440: 501, 941, 1381. The next would be 1821, past the end of the
    // loop.
    expected.push_back(501);
    expected.push_back(941);
    expected.push_back(1381);
    EXPECT_EQ(logged, expected);
}

TEST(SdkLaser2d, OdometryOnlyCycleCarriesThePoseByTheOdometryMotion) {
    WallFixture f;
    f.params.min_compute_interval = 1e9;
    // Above the 1 m moved below, so that the second cycle does not become a laser cycle.
    f.params.process_thres_dist = 10.0;
    f.params.process_thres_angle = 10.0;
    f.mcl->ISetParams(f.params);
    f.mcl->filter().global_loc_done_ = true;
    f.cycle(10.0, 0.0, M_PI / 2);  // laser cycle at odometry (10, 0, 90 deg); the filter's pose is 0
    f.sink.now += 50;
    // The odometry difference is (0, 1) in its own frame; turned back by the 90 degree heading it
    // becomes (1, 0), 1 m forward. Applied to the filter's pose (0, 0, 0) this gives x = 1,
    // whereas adding the raw difference would give y = 1.
    f.cycle(10.0, 1.0, M_PI / 2);  // 1 m forward in the odometry's heading
    auto const s = f.mcl->IReportRobotState();
    EXPECT_NEAR(s.x, 1.0, 1e-9);
    EXPECT_NEAR(s.y, 0.0, 1e-9);
    EXPECT_NEAR(s.theta, 0.0, 1e-9);
    // An odometry-only cycle carries the odometry's time, here 1000050, and not the 5000 of the
    // laser frame.
    EXPECT_EQ(s.timestamp, f.sink.now);
}

// With the odometry near its origin the recorded odometry plays no part and the stored pose is
// tested as it is. Otherwise the motion since the record is added first: stored x = -0.04 plus
// 3.04 - 3 gives 0, which lies on the wall. The noise is written even when the result is false,
// except for the negligible weight.
TEST(SdkLaser2d, AutoRelocFromTheStoredHistory) {
    struct Case {
        std::string label;
        double weight;
        Pose loc;
        // The odometry at the moment loc was stored; its difference from odom_now is the motion
        // since then.
        Pose odom_at_record;
        Pose odom_now;
        bool result;
        double noise;  // -1 exact, 0.35 spread, 0 untouched
        bool logs;
    };
    std::vector<Case> const cases = {
        {"history weight 0.001: false without a line", 0.001, Pose(0, 0, 0), Pose(3, 3, 0), Pose(3, 3, 0), false, 0,
         false},
        {"odometry at its origin: the stored pose itself, on the wall", 0.8, Pose(0, 0, 0), Pose(7, -2, 1),
         Pose(0.05, 0, 0), true, 0.35, true},
        {"odometry at its origin: the stored pose itself, off the wall", 0.8, Pose(1.0, 0, 0), Pose(7, -2, 1),
         Pose(0, 0, 0), false, 0.35, true},
        {"odometry away, 0.36 m since the record: false", 0.8, Pose(0, 0, 0), Pose(3, 3, 0), Pose(3.36, 3, 0), false,
         0.35, true},
        {"odometry away, 4 cm since: exact noise, the moved pose tested", 0.8, Pose(-0.04, 0, 0), Pose(3, 3, 0),
         Pose(3.04, 3, 0), true, -1.0, true},
        {"odometry away, 3 degrees turned: spread noise", 0.8, Pose(0, 0, 0), Pose(3, 3, 0), Pose(3, 3, 0.0524), true,
         0.35, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        WallFixture f;
        sdk::algo::tagHistoryLocInfo h;
        h.loc_pose = c.loc;
        h.odom_pose = c.odom_at_record;
        h.weight = c.weight;
        f.mcl->IUpdateHistoryLocInfo(h);
        // No Process call is needed: the test works straight from the history, the odometry, and
        // the fixture's map and frame.
        f.mcl->IUpdateOdometry(state(c.odom_now.x, c.odom_now.y, c.odom_now.theta));
        f.sink.lines.clear();
        sdk::algo::RobotPoseNoise noise;
        EXPECT_EQ(f.mcl->IsAutoReloc(noise), c.result);
        EXPECT_NEAR(noise.x, c.noise, 1e-12);
        EXPECT_NEAR(noise.y, c.noise, 1e-12);
        // The angle has its own spread, 12 degrees in radians, while -1 and 0 are shared with x
        // and y.
        EXPECT_NEAR(noise.theta, c.noise < 0 ? -1.0 : c.noise == 0 ? 0.0 : 0.209439510239316, 1e-12);
        EXPECT_EQ(f.sink.count("IsAutoReloc, diff_odom: ") > 0, c.logs);
    }
}

TEST(SdkLaser2d, TrustGridsFromTrustPoints) {
    Sink sink;
    auto bundle = bundleOf(sink);
    {
        SCOPED_TRACE("empty list: 1 x 1 grids at the origin");
        CInstanceAlgoLocalization mcl(bundle);
        // An empty list is accepted and yields a usable one-cell grid, unlike the refused list
        // further down, which leaves the width at 0.
        ASSERT_TRUE(mcl.IUpdateMap(std::vector<sdk::algo::PointTrust>{}));
        auto const& trust = mcl.filter().map_trust_;
        auto const& prob = mcl.filter().map_prob_;
        EXPECT_EQ(trust.width, 1);
        EXPECT_EQ(trust.height, 1);
        EXPECT_EQ(prob.width, 1);
        EXPECT_EQ(prob.height, 1);
        EXPECT_EQ(trust.origin.x, 0.0);
        EXPECT_EQ(trust.cells[0][0], 100);
    }
    {
        SCOPED_TRACE("3 x 3 neighbourhood, the later point wins");
        CInstanceAlgoLocalization mcl(bundle);
        // Cells are 5 cm and the origin is the smallest x and y, so x = 1.3 gives column (1.3 -
        // 1.0) / 0.05 = 6 and a width of 7; y = 2.2 gives row 4 and a height of 5.
        std::vector<sdk::algo::PointTrust> points(3);
        points[0].x = 1.0, points[0].y = 2.0, points[0].trust = 40;  // column 0, row 0
        points[1].x = 1.1, points[1].y = 2.0, points[1].trust = 70;  // column 2, row 0
        points[2].x = 1.3, points[2].y = 2.2, points[2].trust = 10;  // column 6, row 4
        ASSERT_TRUE(mcl.IUpdateMap(points));
        auto const& t = mcl.filter().map_trust_;
        ASSERT_EQ(t.width, 7);
        ASSERT_EQ(t.height, 5);
        EXPECT_DOUBLE_EQ(t.origin.x, 1.0);
        EXPECT_DOUBLE_EQ(t.origin.y, 2.0);
        // Row 0 is the lowest y. Each point's 3 x 3 block is cut at the border: the first covers
        // columns 0 and 1, the second columns 1 to 3 and so overwrites column 1 with 70. Cells no
        // point reaches hold 100.
        std::vector<std::vector<int>> const expected = {
            {40, 70, 70, 70, 100, 100, 100},   {40, 70, 70, 70, 100, 100, 100},   {100, 100, 100, 100, 100, 100, 100},
            {100, 100, 100, 100, 100, 10, 10}, {100, 100, 100, 100, 100, 10, 10},
        };
        for (int r = 0; r < 5; ++r) {
            for (int c = 0; c < 7; ++c) EXPECT_EQ(t.cells[r][c], expected[r][c]) << r << "," << c;
        }
        EXPECT_EQ(mcl.filter().map_prob_.cells[0][0], 255) << "a map point's own cell";
    }
    {
        SCOPED_TRACE("a stray far point is refused, the map kept");
        CInstanceAlgoLocalization mcl(bundle);
        std::vector<sdk::algo::PointTrust> points(2);
        // A span of 1e7 m at 5 cm per cell would need some 200 million cells along each axis.
        points[1].x = 1e7;
        points[1].y = 1e7;
        sink.lines.clear();
        EXPECT_FALSE(mcl.IUpdateMap(points));
        EXPECT_EQ(sink.count("3 IUpdateMap: the trust points span more than"), 1);
        EXPECT_EQ(mcl.filter().map_trust_.width, 0);
    }
}

TEST(SdkLaser2d, GoldenFrameLinesOfALaserCycle) {
    // The replay tools parse these four lines; their texts are fixed.
    char const* saved = std::getenv("TZ");
    // Copied at once, because the setenv call below may invalidate the text that getenv points to.
    std::string const saved_tz = saved != nullptr ? saved : "";
    setenv("TZ", "UTC", 1);
    // Makes the C library take up the changed TZ, on which the clock times in the expected scan
    // lines depend.
    tzset();
    Sink sink;
    auto bundle = bundleOf(sink);
    CInstanceAlgoLocalization mcl(bundle);
    sdk::algo::RobotState odom = state(1.5, -2.0, 0.25, 1234567);
    odom.vx = 0.5;
    odom.w = -0.125;
    sdk::algo::LaserPreProcessFrame frame;
    // 7 ms before the odometry's stamp, so the check at the end can tell which of the two the
    // result carries.
    frame.timestamp = 1234560;
    sdk::algo::ScanWithStatic a;
    a.location = 1;
    // 3600000 + 120000 + 3004 ms.
    a.timestamp = 3723004;  // 01:02:03.004
    a.points = {{1.0, 2.0}, {3.5, -4.25}};
    // Left without points on purpose of the format: its line still appears as "[2][1:2]: ",
    // location 2, index 1 of 2 scans, with the trailing space kept.
    sdk::algo::ScanWithStatic b;
    b.location = 2;
    b.timestamp = 86399999;  // 23:59:59.999
    frame.scans_with_static = {a, b};
    sdk::algo::LaserOdomFrame lo;
    lo.pose = Pose(0.1, -0.2, 3.14159);
    mcl.IUpdateOdometry(odom);
    mcl.IUpdateLaserOdomFrame(lo);
    mcl.IUpdateLaserFrame(frame);
    mcl.Process();
    std::vector<std::string> frame_lines;
    for (auto const& l : sink.lines) {
        // rfind with position 0 is a starts-with test. Other log lines are skipped, and the order
        // of the remaining ones is kept for the comparison.
        for (char const* head : {"1 Current robot pose:", "1 Odom: ", "1 OdomLaser: ", "1 [Scan] "}) {
            if (l.rfind(head, 0) == 0) frame_lines.push_back(l);
        }
    }
    std::vector<std::string> const expected = {
        "1 Current robot pose:0 0 0 weight:0", "1 Odom: 1.5 -2 0.25 0.5 0 -0.125 1234567",
        "1 OdomLaser: 0.1 -0.2 3.14159",       "1 [Scan] 01:02:03.004 [1][0:2]: 1 2 3.5 -4.25",
        "1 [Scan] 23:59:59.999 [2][1:2]: ",
    };
    // EXPECT rather than ASSERT matters here: a mismatch must not return early, or the time zone
    // would stay UTC for the tests that follow.
    EXPECT_EQ(frame_lines, expected);
    EXPECT_EQ(mcl.IReportRobotState().timestamp, 1234560u) << "the laser frame's time stamp";
    // Tells a variable that was unset from one that was set but empty, and restores either state.
    if (saved != nullptr)
        setenv("TZ", saved_tz.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

}  // namespace
