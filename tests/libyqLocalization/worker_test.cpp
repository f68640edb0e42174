// The laser localization worker driven directly with a test clock: exception reports, cycle pacing,
// parameters, relocation requests, sensor intake with its frame selection, the data log record, and
// the pure-odometry cycle. Bus output is read from the recording modules.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "fake_algorithm.h"
#include "loc_recorder.h"

namespace {

using loctest::TestWorker;

// The tests use mode 0 for one lidar, 1 for a front and back pair, and -1 for odometry without an
// algorithm. The locations set here must match the ones given to scanAt: 1 is the front lidar, 2
// the back one.
tagRobotLocalizationParams paramsWith(int mode, std::vector<std::string> types = {"laser"}) {
    tagRobotLocalizationParams p;
    p.mode = mode;
    p.loc_type = std::move(types);
    p.front_laser_location = 1;
    p.back_laser_location = 2;
    return p;
}

// Returns a new item per call, so a test can hold on to one and check that the worker left it
// alone. Point i lies at (i, 0.5) with intensity 100 + i, which keeps both lists the same length.
std::shared_ptr<algo::LaserItem> scanAt(int location, uint64_t stamp, int points = 3) {
    auto s = std::make_shared<algo::LaserItem>();
    s->location = location;
    s->timestamp = stamp;
    for (int i = 0; i < points; ++i) {
        s->scan.emplace_back(i * 1.0, 0.5);
        s->intensity.push_back(100.0 + i);
    }
    return s;
}

// Places the robot on the x axis with zero y and heading, so a test can recognise a chosen state
// by its x alone.
algo::RobotState odomAt(uint64_t stamp, double x = 0.0, double vx = 0.0, double w = 0.0) {
    algo::RobotState s(algo::orientedpoint<double, double>(x, 0.0, 0.0), algo::RobotSpeed(vx, 0.0, w), stamp);
    return s;
}

// The recorded bus output, the log and the clock are shared by the tests in this process, so each
// test starts by resetting them.
class Worker : public ::testing::Test {
protected:
    void SetUp() override {
        loctest::clearRecorded();
        // Starts well above zero because stamps are unsigned: a test can subtract an age of some
        // hundred milliseconds without wrapping round.
        TestWorker::clock() = 1000000;
    }
};

// Each recorded pair is the number 4 and the status. The two failures give {4, 1} twice, the first
// NONE after them gives {4, 0}, and the second NONE gives nothing because the status is already
// clear.
TEST_F(Worker, SendExceptionReportsEveryNonZeroAndClearsOnce) {
    TestWorker w;
    for (LocExcStatus s : {LOC_EXC_RELOC_FAILED, LOC_EXC_RELOC_FAILED, LOC_EXC_NONE, LOC_EXC_NONE}) w.SendException(s);
    EXPECT_EQ(loctest::exceptions(), (std::vector<std::pair<int, int>>{{4, 1}, {4, 1}, {4, 0}}));
    // The error line is written when the status changes, not on each repeat.
    EXPECT_EQ(loctest::countLogPrefix("LOC", "Report LocExc: 1"), 1);
    TestWorker::clock() += 10000;
    // The status was cleared in between, so the same failure counts as a change again and writes a
    // second line. The count runs from the start of the test.
    w.SendException(LOC_EXC_RELOC_FAILED);
    EXPECT_EQ(loctest::countLogPrefix("LOC", "Report LocExc: 1"), 2);
}

// Checks that the last reported status belongs to the instance. If it outlived the first worker,
// the NONE sent by the second would be recorded as a clear.
TEST_F(Worker, FreshWorkerStartsWithoutReportedException) {
    {
        TestWorker first;
        first.SendException(LOC_EXC_SLIP);
    }
    // Comes after the first worker's scope has ended, so neither its report nor anything recorded
    // during its destruction can reach the final check.
    loctest::clearRecorded();
    TestWorker second;
    second.SendException(LOC_EXC_NONE);
    EXPECT_TRUE(loctest::exceptions().empty());
}

// Counts cycles and returns what the test says.
class PacedWorker : public TestWorker {
public:
    using TestWorker::TestWorker;
    // Sets the status before returning, so tick() finds it whether the cycle counts as finished
    // (true) or as an early return (false).
    bool mainProcess(uint64_t) override {
        ++cycles;
        m_locExc = exc;
        return result;
    }
    int cycles = 0;
    bool result = true;
    LocExcStatus exc = LOC_EXC_NONE;
};

// The limit is strict: a gap of 90 ms runs nothing, 91 ms runs a cycle. A finished cycle moves
// m_lastProcessTime to the current clock, from which the next gap is measured.
TEST_F(Worker, CycleRunsOnlyAfterMoreThanNinetyMilliseconds) {
    PacedWorker w;
    w.SetParams(paramsWith(0));
    w.m_lastProcessTime = TestWorker::clock();
    TestWorker::clock() += 90;
    w.tick();
    EXPECT_EQ(w.cycles, 0);
    TestWorker::clock() += 1;
    w.tick();
    EXPECT_EQ(w.cycles, 1);
    EXPECT_EQ(w.m_lastProcessTime, TestWorker::clock().load());

    // A gap above 200 ms is logged only when global localization was done.
    TestWorker::clock() += 201;
    // This gap of 201 ms would be long enough for the line, but m_bGlobLocDone is still false. The
    // same gap is repeated below with the flag set, so the flag is the one difference between the
    // two ticks.
    w.tick();
    EXPECT_EQ(loctest::countLogPrefix("LOC", "Thread_time: "), 0);
    w.m_bGlobLocDone = true;
    TestWorker::clock() += 201;
    w.tick();
    EXPECT_TRUE(loctest::hasLog("LOC", "Thread_time: 201"));
}

// A cycle that returns false does not use up its turn. The first tick past 90 ms is the one at 100
// ms, and with a retry at each later tick up to 1000 ms that makes 37 cycles, hence the bound of
// more than 30.
TEST_F(Worker, EarlyReturnIsRetriedAtEveryTickButItsStatusGoesOutAtCycleSpacing) {
    PacedWorker w;
    w.SetParams(paramsWith(0));
    w.result = false;
    w.exc = LOC_EXC_CHANGE_MODE_FAILED;
    w.m_lastProcessTime = TestWorker::clock();
    for (int i = 0; i < 40; ++i) {  // one second of 25 ms ticks
        TestWorker::clock() += 25;
        w.tick();
    }
    EXPECT_GT(w.cycles, 30);
    auto const reports = loctest::exceptions().size();
    // Reports keep the cycle spacing instead. With 25 ms ticks a gap above 90 ms means one report
    // per 100 ms, about 10 in the second; the bounds leave room for how the first and last are
    // counted. The log has one line because the status never changes.
    EXPECT_GE(reports, 8u);
    EXPECT_LE(reports, 11u);
    EXPECT_EQ(loctest::countLogPrefix("LOC", "Report LocExc: 4"), 1);
}

// laserOnly() needs a list with exactly one entry, "laser"; a repeated "laser" already makes it
// false. In mode -1 there is no adapter and laserOnly() is false even though the list would
// qualify.
TEST_F(Worker, LaserOnlyFollowsLocType) {
    struct Case {
        char const* label;
        int mode;
        std::vector<std::string> types;
        bool laserOnly;
        bool adapter;
    };
    std::vector<Case> const cases = {
        {"laser alone", 0, {"laser"}, true, true},
        {"laser and qr", 0, {"laser", "qr"}, false, true},
        {"qr alone", 0, {"qr"}, false, true},
        {"laser twice", 0, {"laser", "laser"}, false, true},
        {"pure odometry", -1, {"laser"}, false, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // A new worker per case is needed because a later SetParams keeps the adapter made by the
        // first one, so a reused worker would carry the answers of an earlier case.
        TestWorker w;
        w.SetParams(paramsWith(c.mode, c.types));
        EXPECT_EQ(w.laserOnly(), c.laserOnly);
        EXPECT_EQ(w.hasAlgorithm(), c.adapter);
    }
}

// A second SetParams replaces the stored parameters and registers the watchdog again, but the
// adapter and the laserOnly() answer stay as the first call made them. Here laserOnly() remains
// true although "qr" has joined the list. The 500 in the first registration is the record's own
// default, since paramsWith leaves watch_dog alone.
TEST_F(Worker, SetParamsRegistersTheWatchdogEachTimeButKeepsTheAdapter) {
    TestWorker w;
    auto p = paramsWith(0);
    w.SetParams(p);
    {
        auto* first = w.algo();
        p.watch_dog = 700;
        p.loc_type = {"laser", "qr"};
        w.SetParams(p);
        EXPECT_EQ(w.algo(), first);
        EXPECT_TRUE(w.laserOnly());
        EXPECT_EQ(w.params().watch_dog, 700);
    }
    EXPECT_EQ(loctest::watchers(), (std::vector<std::pair<std::string, int>>{{"loc_state", 500}, {"loc_state", 700}}));
}

// Both requests arrive before a cycle runs, so the second replaces the first instead of queueing
// behind it. The algorithm sees one relocation, with x = 2.
TEST_F(Worker, OnlyTheNewestRelocationRequestIsTaken) {
    TestWorker w;
    w.SetParams(paramsWith(0));
    algo::RobotPoseWithCov a, b;
    a.x = 1;
    b.x = 2;
    w.UpdateRelocPose({a}, "first", false);
    w.UpdateRelocPose({b}, "second", true);
    // Gives the cycle a frame to work on, so that mainProcess can complete and return true.
    w.UpdateLaser(scanAt(1, TestWorker::clock()));
    EXPECT_TRUE(w.mainProcess(TestWorker::clock()));
    ASSERT_EQ(w.algo()->relocs.size(), 1u);
    EXPECT_EQ(w.algo()->relocs[0][0].x, 2);
    EXPECT_TRUE(w.isLocalizing());
}

// Covers the limits at which the one-lidar intake complains: a scan age above 150 ms and a
// distance to the odometry above 100 ms. Crossing them writes a line but does not reject the
// frame, so getLaserAndOdom must succeed in all four cases.
TEST_F(Worker, OneLidarSelection) {
    struct Case {
        char const* label;
        uint64_t scanAge;
        std::vector<uint64_t> odomOffsets;  // relative to the scan
        std::string oldLine;
        std::string syncLine;
        double odomX;
    };
    // Without odometry the reported distance is 2147483647, the largest 32-bit int, and the state
    // handed out has x = 0. In the tie case the states lie 20 ms before and 20 ms after the scan,
    // and the later one wins.
    std::vector<Case> const cases = {
        {"150 ms old, odometry 100 ms away", 150, {100}, "", "", 100},
        {"151 ms old, odometry 101 ms away", 151, {101}, "Laser is old: 151", "Sync time of laser and odom: 101", 101},
        {"no odometry", 0, {}, "", "Sync time of laser and odom: 2147483647", 0},
        {"a tie goes to the newer state", 0, {20, static_cast<uint64_t>(-20)}, "", "", 20},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        loctest::clearRecorded();
        TestWorker w;
        w.SetParams(paramsWith(0));
        uint64_t const now = TestWorker::clock();
        uint64_t const stamp = now - c.scanAge;
        // Odometry arrives in time order; x carries the signed offset so the chosen state is known.
        std::vector<int64_t> offs(c.odomOffsets.begin(), c.odomOffsets.end());
        // The offsets must be compared as signed values. The -20 is stored as a huge unsigned
        // number, which would sort after 20 and feed the states in the wrong order.
        std::sort(offs.begin(), offs.end(), [](int64_t a, int64_t b) { return a < b; });
        // Adding a negative offset to the unsigned stamp wraps round to the intended earlier time:
        // with -20 the sum is stamp - 20.
        for (int64_t off : offs) w.UpdateOdometry(odomAt(stamp + off, static_cast<double>(off)));
        w.UpdateLaser(scanAt(1, stamp));
        std::shared_ptr<algo::LaserItem> scan;
        algo::RobotState odom;
        ASSERT_TRUE(w.getLaserAndOdom(now, scan, odom));
        EXPECT_EQ(scan->timestamp, stamp);
        EXPECT_DOUBLE_EQ(odom.x, c.odomX);
        EXPECT_EQ(loctest::countLogPrefix("LOC", "Laser is old: "), c.oldLine.empty() ? 0 : 1);
        if (!c.oldLine.empty()) {
            EXPECT_TRUE(loctest::hasLog("LOC", c.oldLine));
        }
        EXPECT_EQ(loctest::countLogPrefix("LOC", "Sync time of laser and odom: "), c.syncLine.empty() ? 0 : 1);
        if (!c.syncLine.empty()) {
            EXPECT_TRUE(loctest::hasLog("LOC", c.syncLine));
        }
        // The scan was taken: the next cycle has none.
        EXPECT_FALSE(w.getLaserAndOdom(now, scan, odom));
        EXPECT_TRUE(loctest::hasLog("LOC", "No Laser data"));
    }
}

// Location 7 matches neither configured lidar. Location 2 is the configured back lidar, but mode 0
// does not use it, so its scan must not even be stored in the back buffer.
TEST_F(Worker, ScansOfOtherLidarsAreIgnored) {
    TestWorker w;
    w.SetParams(paramsWith(0));
    w.UpdateLaser(scanAt(7, TestWorker::clock()));
    w.UpdateLaser(scanAt(2, TestWorker::clock()));  // back lidar while mode is 0
    std::shared_ptr<algo::LaserItem> scan;
    algo::RobotState odom;
    EXPECT_FALSE(w.getLaserAndOdom(TestWorker::clock(), scan, odom));
    EXPECT_EQ(w.m_backLaserSync.size(), 0u);
}

// The faster the robot moves, the closer in time two scans must be to count as one frame. The
// expected values fit the smallest of three times: that to drive 0.03 m, that to turn 0.018 rad,
// and 100 ms. For 0.2 m/s and 0.5 rad/s these are 150, 36 and 100 ms, so 36.
TEST_F(Worker, MaxLasersDelta) {
    struct Case {
        double vx, w;
        unsigned long expected;
    };
    std::vector<Case> const cases = {{0.5, 0.1, 60}, {1.0, 0.0, 30}, {0.2, 0.5, 36}, {0.0, 0.0, 100}};
    TestWorker w;
    w.SetParams(paramsWith(1));
    for (auto const& c : cases) {
        SCOPED_TRACE(std::to_string(c.vx) + " " + std::to_string(c.w));
        EXPECT_EQ(w.comupteMaxLasersDelta(algo::RobotSpeed(c.vx, 0.0, c.w)), c.expected);
    }
}

// A select value of 0 means both scans, 1 the front alone and 2 the back alone. An unused back
// scan is handed out as an empty item with stamp 0, not as a null pointer.
TEST_F(Worker, TwoLidarSelection) {
    struct Case {
        char const* label;
        bool front;                  // a new front scan at 1000
        std::vector<uint64_t> backs;  // back scan stamps
        double vx;
        int lastGood;
        bool formed;
        int select;
        uint64_t frameTime;
        uint64_t backStamp;  // stamp of the back scan handed out (0: empty item)
        char const* line;
    };
    // At 1 m/s the allowed distance is 30 ms. Back scans at 990 and 1012 both fit a front scan at
    // 1000, and 990 is nearer (10 against 12 ms). Scans at 960 and 1040 are both 40 ms away, so
    // one lidar must be picked: the back one because 1040 is newer, unless the front was the last
    // good choice.
    std::vector<Case> const cases = {
        {"nearest back scan within the delta", true, {990, 1012}, 1.0, 0, true, 0, 1000, 990, nullptr},
        {"front alone when the back lidar is silent", true, {}, 0.0, 0, true, 1, 1000, 0, "No Back Laser"},
        {"back alone", false, {995}, 0.0, 0, true, 2, 995, 995, "No Front Laser"},
        {"apart, newest back later: back chosen", true, {960, 1040}, 1.0, 0, true, 2, 1040, 1040, "Select back laser"},
        {"apart, last good front", true, {960, 1040}, 1.0, 1, true, 1, 1000, 0, "Select front laser"},
        {"nothing new", false, {}, 0.0, 0, false, 0, 0, 0, "No Back Laser"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        loctest::clearRecorded();
        TestWorker w;
        w.SetParams(paramsWith(1));
        // Lies below every stamp in the table, so the rule that frame times must grow cannot
        // reject a case.
        w.m_prevLaserTime = 900;
        w.setLastGoodLaserSelect(c.lastGood);
        // The speed of this state decides the allowed distance between the scans, so it has to be
        // in place before the selection.
        w.UpdateOdometry(odomAt(1000, 0.0, c.vx, 0.0));
        for (uint64_t b : c.backs) w.UpdateLaser(scanAt(2, b));
        auto const sharedFront = scanAt(1, 1000);
        if (c.front) w.UpdateLaser(sharedFront);
        std::shared_ptr<algo::LaserItem> front, back;
        algo::RobotState odom;
        ASSERT_EQ(w.getLaserAndOdom(1100, front, back, odom), c.formed);
        if (c.line) {
            EXPECT_GE(loctest::countLogPrefix("LOC", c.line), 1);
        }
        if (!c.formed) continue;
        EXPECT_EQ(w.laserSelect(), c.select);
        // The front item carries the frame time even when the back scan was chosen: with the back
        // scan at 1040 it reads 1040, while the received front scan must still read 1000. The
        // worker therefore must not write the time into the shared scan.
        EXPECT_EQ(front->timestamp, c.frameTime);
        EXPECT_EQ(back->timestamp, c.backStamp);
        EXPECT_EQ(w.m_prevLaserTime, c.frameTime);
        EXPECT_EQ(sharedFront->timestamp, 1000u);  // the received scan is never changed
    }
}

// A back scan forms a frame up to 200 ms after its stamp, not at 201 ms.
TEST_F(Worker, BackScanIsUsableUpToTwoHundredMilliseconds) {
    struct Case {
        char const* label;
        uint64_t age;
        bool formed;
    };
    for (Case const& c : {Case{"200 ms old", 200, true}, Case{"201 ms old", 201, false}}) {
        SCOPED_TRACE(c.label);
        loctest::clearRecorded();
        TestWorker w;
        w.SetParams(paramsWith(1));
        w.m_prevLaserTime = 0;
        w.UpdateOdometry(odomAt(1000));
        w.UpdateLaser(scanAt(2, 1100 - c.age));
        std::shared_ptr<algo::LaserItem> front, back;
        algo::RobotState odom;
        ASSERT_EQ(w.getLaserAndOdom(1100, front, back, odom), c.formed);
        // The line and the frame exclude each other: a back scan that is too old is treated like a
        // silent back lidar.
        EXPECT_EQ(loctest::countLogPrefix("LOC", "No Back Laser") >= 1, !c.formed);
        if (!c.formed) continue;
        EXPECT_EQ(w.laserSelect(), 2);
        EXPECT_EQ(back->timestamp, 1100 - c.age);
    }
}

// The comparison is strict, so a frame with the same stamp as the previous one is refused too. The
// logged delta of 0 shows that equal times were the reason.
TEST_F(Worker, TwoLidarFrameTimeMustGrow) {
    TestWorker w;
    w.SetParams(paramsWith(1));
    w.m_prevLaserTime = 1000;
    w.UpdateLaser(scanAt(1, 1000));
    std::shared_ptr<algo::LaserItem> front, back;
    algo::RobotState odom;
    EXPECT_FALSE(w.getLaserAndOdom(1100, front, back, odom));
    EXPECT_TRUE(loctest::hasLog("LOC", "Prev laser time is not smaller than cur laser time, delta: 0"));
}

// A front scan stamped far ahead of the clock is dropped with a line instead of becoming the time every
// later frame must pass; the next frame stamped as the clock runs is formed.
TEST_F(Worker, TwoLidarFrameFarAheadOfTheClockIsDroppedAndTheOrderKeepsItsReference) {
    struct Case {
        char const* label;
        // Up to and including 1000 ms ahead is accepted. The case of 10,000 s is the one that
        // would show a moved reference: had its stamp been kept as m_prevLaserTime, the follow-up
        // frame would be far too early. The follow-up is later than the 1000 and 1001 ms stamps in
        // any case.
        uint64_t ahead;
        bool formed;
    };
    for (Case const& c : {Case{"1000 ms ahead: taken", 1000, true}, Case{"1001 ms ahead: dropped", 1001, false},
                          Case{"10,000 s ahead: dropped", 10000000, false}}) {
        SCOPED_TRACE(c.label);
        loctest::clearRecorded();
        TestWorker w;
        w.SetParams(paramsWith(1));
        uint64_t const now = 50000;
        w.m_prevLaserTime = 40000;
        std::shared_ptr<algo::LaserItem> front, back;
        algo::RobotState odom;
        w.UpdateLaser(scanAt(1, now + c.ahead));
        EXPECT_EQ(w.getLaserAndOdom(now, front, back, odom), c.formed);
        EXPECT_EQ(loctest::countLogPrefix("LOC", "Laser time ahead of the clock by "), c.formed ? 0 : 1);
        // Its stamp is 2100 ms after `now`, which is also later than the accepted frame at 1000
        // ms, so the growing-time rule lets it pass in all three cases.
        w.UpdateLaser(scanAt(1, now + 2000 + 100));
        EXPECT_TRUE(w.getLaserAndOdom(now + 2000 + 105, front, back, odom))
            << "the next frame as the clock runs is formed: a dropped frame moved no reference";
    }
}

// One sample more than fits is sent to each buffer, 16 into 15 and 31 into 30. The oldest, stamp
// 1, has to give way, which leaves stamp 2 at the front.
TEST_F(Worker, BuffersKeepTheirCapacity) {
    TestWorker w;
    w.SetParams(paramsWith(1));
    for (uint64_t i = 1; i <= 16; ++i) w.UpdateLaser(scanAt(2, i));
    for (uint64_t i = 1; i <= 31; ++i) w.UpdateOdometry(odomAt(i));
    ASSERT_EQ(w.m_backLaserSync.size(), 15u);
    EXPECT_EQ(w.m_backLaserSync.samples().front().first, 2u);
    ASSERT_EQ(w.m_odomSync.size(), 30u);
    EXPECT_EQ(w.m_odomSync.samples().front().first, 2u);
    // A wrongly stamped scan does not block later ones.
    w.UpdateLaser(scanAt(2, 99999999));
    w.UpdateLaser(scanAt(2, 20));
    // The last sample is the latest arrival, although a far larger stamp came just before it.
    EXPECT_EQ(w.m_backLaserSync.samples().back().first, 20u);
}

// One bad value sits in the pose and the other in the speed, so both parts of the state are
// covered. Each dropped state writes its own line, and neither reaches the buffer.
TEST_F(Worker, NonFiniteOdometryIsDropped) {
    TestWorker w;
    w.SetParams(paramsWith(0));
    auto bad = odomAt(5);
    bad.theta = std::numeric_limits<double>::quiet_NaN();
    w.UpdateOdometry(bad);
    auto inf = odomAt(6);
    inf.vx = std::numeric_limits<double>::infinity();
    w.UpdateOdometry(inf);
    EXPECT_EQ(w.m_odomSync.size(), 0u);
    EXPECT_EQ(loctest::countLogPrefix("LOC", "Odometry with a non-finite value dropped"), 2);
}

// Numbers are written with six significant digits, so 1234567 becomes 1.23457e+06, and points are
// written as x y pairs. The second scan gets a Scan1 line but no intensity line.
TEST_F(Worker, DataLogRecord) {
    TestWorker w;
    auto scan = std::make_shared<algo::LaserItem>();
    scan->scan = {{1.5, 0.000123456789}, {1234567.0, 2e-05}};
    scan->intensity = {100, 0.5};
    auto second = std::make_shared<algo::LaserItem>();
    second->scan = {{-1, 2}};
    w.logData(scan, second, odomAt(0, 1.25));
    auto const lines = loctest::logTexts("LOC");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Odom: 1.25 0 0");
    EXPECT_EQ(lines[1], "Scan: 1.5 0.000123457 1.23457e+06 2e-05");
    EXPECT_EQ(lines[2], "Intensity: 100 0.5");
    EXPECT_EQ(lines[3], "Scan1: -1 2");

    loctest::clearRecorded();
    // An empty first scan still writes its two prefixes, whereas a null second scan leaves out the
    // Scan1 line altogether.
    w.logData(std::make_shared<algo::LaserItem>(), nullptr, odomAt(0));
    EXPECT_EQ(loctest::logTexts("LOC"), (std::vector<std::string>{"Odom: 0 0 0", "Scan: ", "Intensity: "}));
}

// The cycle is called directly, so the pacing of tick() plays no part. The first cycle with
// odometry ties the relocation pose (1, 2, 0) to the odometry pose (5, 5, pi/2); later poses come
// from the motion since then.
TEST_F(Worker, PureOdometryDeadReckonsFromTheRelocation) {
    TestWorker w;
    w.SetParams(paramsWith(-1));
    EXPECT_FALSE(w.mainProcessPureOdom(TestWorker::clock()));  // no odometry yet
    w.UpdateOdometry(algo::RobotState(algo::orientedpoint<double, double>(5, 5, M_PI / 2), algo::RobotSpeed(), 10));
    algo::RobotPoseWithCov p;
    p.x = 1;
    p.y = 2;
    w.UpdateRelocPose({p}, "t1", false);
    ASSERT_TRUE(w.mainProcessPureOdom(TestWorker::clock()));
    EXPECT_EQ(loctest::locationFlags(), std::vector<int>{1});
    EXPECT_EQ(loctest::taskResults(), (std::vector<std::tuple<int, int, std::string>>{{1, 0, "t1"}}));
    // The odometry moves by 1 in y while heading pi/2, which is 1 m straight ahead for the robot.
    // Applied to the pose (1, 2) with heading 0, that gives (2, 2) with an unchanged heading. The
    // state takes its stamp from the odometry, not from the clock.
    w.UpdateOdometry(algo::RobotState(algo::orientedpoint<double, double>(5, 6, M_PI / 2), algo::RobotSpeed(), 20));
    ASSERT_TRUE(w.mainProcessPureOdom(TestWorker::clock()));
    auto const s = loctest::states().back();
    EXPECT_NEAR(s.x, 2, 1e-9);
    EXPECT_NEAR(s.y, 2, 1e-9);
    EXPECT_NEAR(s.theta, 0, 1e-9);
    EXPECT_EQ(s.timestamp, 20u);
}

// Stop() sends the clearing {4, 0} even though nothing had been reported, unlike SendException
// with NONE on a new worker. CloseLoc() clears the slip (status 2) as well, and after it a tick
// with a 1000 ms gap runs no cycle.
TEST_F(Worker, StopAndClose) {
    PacedWorker w;
    w.SetParams(paramsWith(0));
    w.Stop();
    EXPECT_EQ(loctest::exceptions(), (std::vector<std::pair<int, int>>{{4, 0}}));
    loctest::clearRecorded();
    w.SendException(LOC_EXC_SLIP);
    w.CloseLoc();
    EXPECT_EQ(loctest::exceptions(), (std::vector<std::pair<int, int>>{{4, 2}, {4, 0}}));
    EXPECT_TRUE(loctest::hasLog("LOC", "QLocalizationThread Close Loc."));
    TestWorker::clock() += 1000;
    w.tick();
    EXPECT_EQ(w.cycles, 0);
}

// Closing must not lose the position: the motion that odometry reports while the worker is closed
// is added to the last pose when it opens again. Each clock step of 1000 ms exceeds the cycle
// spacing, so a tick that does nothing is held back by the closed state and not by the pacing.
TEST_F(Worker, ReopenRelocatesAtTheLastPoseMovedByTheOdometrySinceTheClose) {
    TestWorker w;
    w.SetParams(paramsWith(-1));
    w.UpdateOdometry(algo::RobotState(algo::orientedpoint<double, double>(5, 5, M_PI / 2), algo::RobotSpeed(), 10));
    algo::RobotPoseWithCov p;
    p.x = 1;
    p.y = 2;
    w.UpdateRelocPose({p}, "t1", false);
    TestWorker::clock() += 1000;
    w.tick();
    ASSERT_TRUE(w.isLocalizing());
    w.OpenLoc();  // open already: nothing
    EXPECT_FALSE(loctest::hasLog("LOC", "QLocalizationThread Open Loc."));

    w.CloseLoc();
    TestWorker::clock() += 1000;
    w.tick();  // closed: keeps the pose and the odometry of the close
    // Clearing here limits the later checks to what is published after the close, so the result of
    // "t1" and the earlier location flag do not count.
    loctest::clearRecorded();
    // While closed the robot drives 1 m forward (the odometry frame's heading is pi/2) and turns left
    // by 0.5 rad.
    w.UpdateOdometry(
        algo::RobotState(algo::orientedpoint<double, double>(5, 6, M_PI / 2 + 0.5), algo::RobotSpeed(), 20));
    TestWorker::clock() += 1000;
    w.tick();
    EXPECT_TRUE(loctest::states().empty());
    w.OpenLoc();
    TestWorker::clock() += 1000;
    w.tick();
    ASSERT_FALSE(loctest::states().empty());
    auto const s = loctest::states().back();
    // The motion while closed is 1 m forward and 0.5 rad to the left in the robot's own frame.
    // From the pose (1, 2, 0) this leads to (2, 2, 0.5).
    EXPECT_NEAR(s.x, 2, 1e-9);
    EXPECT_NEAR(s.y, 2, 1e-9);
    EXPECT_NEAR(s.theta, 0.5, 1e-9);
    // Reopening goes through the same path as an outside relocation, under the id "open_loc", so
    // it also produces a task result and sets the location flag again.
    EXPECT_EQ(loctest::taskResults(), (std::vector<std::tuple<int, int, std::string>>{{1, 0, "open_loc"}}));
    EXPECT_EQ(loctest::locationFlags(), std::vector<int>{1});
}

// With no earlier pose there is nothing to carry over, so OpenLoc() must not make up a relocation:
// no state, no task result, and the worker stays unlocalized until a request comes from outside.
TEST_F(Worker, ReopenOfAWorkerNeverLocalizedOnlyResumesTheCycles) {
    TestWorker w;
    w.SetParams(paramsWith(-1));
    w.UpdateOdometry(algo::RobotState(algo::orientedpoint<double, double>(5, 5, 0), algo::RobotSpeed(), 10));
    w.CloseLoc();
    TestWorker::clock() += 1000;
    w.tick();
    w.OpenLoc();
    TestWorker::clock() += 1000;
    w.tick();
    EXPECT_TRUE(loctest::states().empty());
    EXPECT_TRUE(loctest::taskResults().empty());
    EXPECT_FALSE(w.isLocalizing());
    // A relocation from outside is taken again: the cycles run.
    algo::RobotPoseWithCov p;
    p.x = 3;
    w.UpdateRelocPose({p}, "t2", false);
    TestWorker::clock() += 1000;
    w.tick();
    EXPECT_EQ(loctest::taskResults(), (std::vector<std::tuple<int, int, std::string>>{{1, 0, "t2"}}));
}

// Four senders fill the buffers while this thread takes frames. The number of frames depends on
// the scheduling, so the test asks for at least one and for a back buffer within its capacity of
// 15.
TEST_F(Worker, IntakeFromFourThreadsWhileCyclesRun) {
    TestWorker w;
    w.SetParams(paramsWith(1));
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t) {
        senders.emplace_back([&w, &stop, &sent, t] {
            uint64_t stamp = 1;
            while (!stop.load()) {
                ++sent;
                // `t % 2 + 1` gives each lidar two sending threads. The stamps lie 6 to 10 ms
                // behind the clock and can repeat or step back, so scans also arrive out of order.
                w.UpdateLaser(scanAt(t % 2 + 1, TestWorker::clock() - 10 + (stamp++ % 5)));
                w.UpdateOdometry(odomAt(TestWorker::clock()));
            }
        });
    }
    std::shared_ptr<algo::LaserItem> front, back;
    algo::RobotState odom;
    int formed = 0;
    // Waits until the senders are really running; otherwise the 200 cycles could be over before a
    // scan arrived.
    ASSERT_TRUE(loctest::waitUntil([&sent] { return sent.load() > 100; }));
    for (int i = 0; i < 200; ++i) {
        // The clock has to advance for the scan stamps to grow, because a frame no newer than the
        // previous one is refused.
        TestWorker::clock() += 10;
        formed += w.getLaserAndOdom(TestWorker::clock(), front, back, odom) ? 1 : 0;
        std::this_thread::yield();
    }
    // The senders leave their loop on this flag alone, so it must be set before the joins. The
    // joins in turn come before the buffer is read and before the locals captured by reference go
    // out of scope.
    stop = true;
    for (auto& s : senders) s.join();
    EXPECT_GT(formed, 0);
    EXPECT_LE(w.m_backLaserSync.size(), 15u);
}

}  // namespace
