// The driver base: configuration, start-up delay, watchdog, and every reporting form on the real bus
// (recording modules stand in for the receivers, the robot application and the logging service).

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include "JsonMaker/JsonMaker.h"
#include "bus_recorder.h"
#include "kit/test_paths.h"
#include "libyqLaser/utils_pcl.h"
#include "probe_laser.h"

namespace {

using lasertest::ProbeLaser;
using lasertest::waitUntil;
using laser::tagRobotLasersParams;

// Test sources: fixed up time, a settable wall clock and monotonic clock, and a sleep that records the
// requested seconds and returns at once (or waits for the test when `hold` is set).
struct FakeTime {
    // A plain double, unlike the two clocks: tests set it before they create the driver.
    double uptime = 1000;
    // Atomic, as are the steady milliseconds below, because the test can move the clocks while a
    // thread of the driver reads them.
    std::atomic<std::uint64_t> wall{1700000000123ULL};
    std::atomic<std::int64_t> steady{5000};
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<int> slept;
    // Set it before the driver is created; afterwards it is cleared through release(), which takes
    // the mutex and wakes the sleeper.
    bool hold = false;

    // The returned functions capture this object, so it must outlive every driver that received
    // them.
    laser::LaserSources sources() {
        laser::LaserSources s;
        s.uptimeSeconds = [this] { return uptime; };
        s.wallMs = [this] { return wall.load(); };
        s.steadyMs = [this] { return steady.load(); };
        s.sleep = [this](laser::StartupGate& gate, int seconds) {
            std::unique_lock<std::mutex> lock(mutex);
            // The request is recorded before the wait, and the wait gives up the mutex, so a test
            // can see through sleeps() that a sleep has begun while it is still being held.
            slept.push_back(seconds);
            cv.notify_all();
            cv.wait(lock, [this, &gate] { return !hold || gate.cancelled(); });
            // False tells the caller that the gate was cancelled, true that the requested time
            // counts as slept.
            return !gate.cancelled();
        };
        return s;
    }
    // Clearing the flag under the mutex keeps the wake-up from falling between the sleeper's check
    // and its wait.
    void release() {
        std::lock_guard<std::mutex> lock(mutex);
        hold = false;
        cv.notify_all();
    }
    // Returns a copy, so the caller can compare it while the driver's thread goes on appending.
    std::vector<int> sleeps() {
        std::lock_guard<std::mutex> lock(mutex);
        return slept;
    }
};

// The sign of the location selects the kind of lidar in these tests: zero and above is a flat one
// that publishes scans, below zero is a mounted one that publishes clouds.
tagRobotLasersParams record(int location) {
    tagRobotLasersParams r;
    r.laserLocation = location;
    r.laserName = "192.168.0.7";
    r.protocol = "probe";
    return r;
}

// The recording modules live for the whole program, so what an earlier test left in them has to be
// emptied before each test.
class LaserBase : public ::testing::Test {
protected:
    void SetUp() override { lasertest::clearRecorded(); }

    // A configured probe with the fake sources and no start-up delay.
    std::unique_ptr<ProbeLaser> configured(tagRobotLasersParams const& r, int delay = 0) {
        auto probe = std::make_unique<ProbeLaser>(delay);
        // The sources go in ahead of the parameters, so whatever SetLaserParam sets going already
        // runs on the fake time.
        probe->SetSources(time.sources());
        probe->SetLaserParam(r);
        return probe;
    }

    // As a fixture member it outlives the probes, which are local to the test bodies and call back
    // into it.
    FakeTime time;
};

// The watchdog name is "laser" followed by the signed location, so -1 gives "laser-1". A flat
// lidar gets the identity mount; a mounted one gets the matrix built from its position, its three
// angles and their axis order.
TEST_F(LaserBase, ParametersNameTheWatchdogEntryAndBuildThe3dMount) {
    auto flat = configured(record(2));
    EXPECT_EQ(flat->WatchName(), "laser2");
    AbstractLaser::Matrix4 identity{};
    identity[0] = identity[5] = identity[10] = identity[15] = 1;
    EXPECT_EQ(flat->Mount3d(), identity);

    tagRobotLasersParams r = record(-1);
    r.pose3d = {0.1, 0.2, 1.5, 0.3, -0.2, 0.1};
    r.pose3d_axis = {2, 1, 0};
    auto mounted = configured(r);
    EXPECT_EQ(mounted->WatchName(), "laser-1");
    Eigen::Matrix4d const m = algo::fromCameraInstall(0.1, 0.2, 1.5, {0.3, -0.2, 0.1}, {2, 1, 0}, "laser");
    // The mount is a flat array of 16 numbers stored column by column: row 1 of column 3 is entry
    // 3 * 4 + 1 = 13.
    for (int c = 0; c < 4; ++c) {
        for (int row = 0; row < 4; ++row) EXPECT_EQ(mounted->Mount3d()[c * 4 + row], m(row, c));
    }

    // A location of 2 with a pose3d still gets the identity: only negative locations are 3-D.
    tagRobotLasersParams r2 = record(3);
    r2.pose3d = {1, 2, 3, 0, 0, 0};
    EXPECT_EQ(configured(r2)->Mount3d(), identity);
}

TEST_F(LaserBase, RecordIsLoggedOnceWithDegreesAndJoinedStrengthLabel) {
    tagRobotLasersParams r = record(0);
    // This is three quarters of pi in radians, which the log must show as 135 degrees.
    r.max_angle = 2.356194490192305;
    r.strength = true;
    auto probe = configured(r);
    std::string text;
    for (auto const& l : lasertest::logs()) {
        if (l.text.rfind("Location: 0. laser param  -- laserLocation 0\n", 0) == 0) {
            text = l.text;
            EXPECT_EQ(l.level, common::info);
        }
    }
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.find("\n max_angle 135\n"), std::string::npos) << text;
    // The strength label is joined to its value without a space, unlike the other entries, and the
    // check pins that exact text.
    EXPECT_NE(text.find("\n strength1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n laserName 192.168.0.7\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n pose3d axis: 2, 1, 0\n"), std::string::npos) << text;
}

// With 30 s of up time and a delay of 120 s, 90 s are left. Two sleeps of 90 s are expected, and
// the fake sleep holds them so that the state inside the delay can be looked at.
TEST_F(LaserBase, StartupDelayWaitsTheRestOfTheDelayBeforeReadyAndWatchdog) {
    time.uptime = 30;
    time.hold = true;
    auto probe = configured(record(0), 120);
    probe->AddToWatcher();
    // Both sleeps must have begun before the negative checks below; otherwise these could pass
    // just because start-up had not got that far.
    ASSERT_TRUE(waitUntil([&] { return time.sleeps().size() == 2; }));
    EXPECT_EQ(time.sleeps(), (std::vector<int>{90, 90}));
    EXPECT_TRUE(waitUntil([] { return lasertest::hasLog("Location: 0. system up time:30, delay range:120"); }));
    // Still inside the delay: not ready, no watchdog entry, last-scan clock not started.
    EXPECT_FALSE(probe->Ready());
    EXPECT_TRUE(lasertest::watchers().empty());
    EXPECT_TRUE(probe->m_timeLastLaser.isNull());

    // Must come before JoinStartup: while hold is set, the fake sleep returns only for a cancelled
    // gate, and the join would have nothing to end its wait.
    time.release();
    probe->JoinStartup();
    EXPECT_TRUE(probe->Ready());
    EXPECT_FALSE(probe->m_timeLastLaser.isNull());
    EXPECT_TRUE(lasertest::hasLog("Location: 0. Thread sleep for 90s"));
    ASSERT_EQ(lasertest::watchers().size(), 1u);
    EXPECT_EQ(lasertest::watchers()[0], std::make_pair(std::string("laser0"), 200));
}

// A delay of 0 asks for no sleep at all, yet the watchdog entry is still made with the same
// timeout of 200.
TEST_F(LaserBase, NoDelayMeansReadyAtOnce) {
    auto probe = configured(record(1), 0);
    probe->AddToWatcher();
    probe->JoinStartup();
    EXPECT_TRUE(probe->Ready());
    EXPECT_TRUE(time.sleeps().empty());
    EXPECT_FALSE(lasertest::hasLogPrefix("Location: 1. Thread sleep for"));
    EXPECT_EQ(lasertest::watchers(), (std::vector<std::pair<std::string, int>>{{"laser1", 200}}));
}

TEST_F(LaserBase, DestroyingTheDriverCutsTheRealStartupDelayShort) {
    // The system sleep with a delay far beyond any up time: destruction must not wait it out.
    auto probe = std::make_unique<ProbeLaser>(100000000);
    // Only the up time is replaced, so the wait under test is the default one and not the
    // recording sleep of FakeTime.
    laser::LaserSources s;
    // 5 s of up time against a delay of 100000000 s leaves about three years, so a destructor that
    // waited it out would hang the test.
    s.uptimeSeconds = [] { return 5.0; };
    probe->SetSources(s);
    probe->SetLaserParam(record(4));
    probe->AddToWatcher();
    // Waiting for this line makes sure that the delay was being handled when the probe is
    // destroyed.
    EXPECT_TRUE(waitUntil([] { return lasertest::hasLog("Location: 4. system up time:5, delay range:100000000"); }));
    probe.reset();
    EXPECT_TRUE(lasertest::watchers().empty());
    // The line appears after a delay that ran to its end, as in the released test above, so its
    // absence shows that the wait was cancelled.
    EXPECT_FALSE(lasertest::hasLogPrefix("Location: 4. Thread sleep for"));
}

// The file holds two numbers and only the first counts. Text that is no number and a missing file
// both give 0, so a failed read looks like a machine that has just started.
TEST_F(LaserBase, UptimeSourceReadsTheFirstNumberAndCountsAnUnreadableFileAsZero) {
    testkit::TempDir dir;
    ASSERT_TRUE(testkit::writeFile(dir.file("uptime"), "12345.67 98765.43\n"));
    ASSERT_TRUE(testkit::writeFile(dir.file("garbage"), "up\n"));
    EXPECT_EQ(laser::LaserSources::readUptime(dir.file("uptime").c_str()), 12345.67);
    EXPECT_EQ(laser::LaserSources::readUptime(dir.file("garbage").c_str()), 0);
    EXPECT_EQ(laser::LaserSources::readUptime(dir.file("missing").c_str()), 0);
    EXPECT_GT(laser::LaserSources::readUptime("/proc/uptime"), 0);
}

TEST_F(LaserBase, ElapsedTimerIsZeroUntilStarted) {
    std::atomic<std::int64_t> now{100};
    laser::LaserElapsedTimer t([&] { return now.load(); });
    EXPECT_TRUE(t.isNull());
    EXPECT_EQ(t.elapsed(), 0);
    // The first restart has no earlier start to measure from, so it returns 0 and sets the start
    // to 100. At 350 elapsed() gives 250, and the next restart returns that 250 and moves the
    // start to 350.
    EXPECT_EQ(t.restart(), 0);
    now = 350;
    EXPECT_EQ(t.elapsed(), 250);
    EXPECT_EQ(t.restart(), 250);
    EXPECT_EQ(t.elapsed(), 0);
}

TEST_F(LaserBase, PlainScanIsPublishedOnceWithZeroIntensitiesAndFeedsTheWatchdog) {
    auto probe = configured(record(0));
    // Start-up may touch the last-scan clock too, so it has to be over before the clock is
    // checked.
    probe->JoinStartup();
    algo::LaserScan scan;
    for (int i = 0; i < 541; ++i) scan.emplace_back(i * 0.01, -i * 0.02);
    // Moving the clock from 5000 to 9000 first makes the later elapsed() of 0 meaningful: it can
    // only come from a restart by the report itself.
    time.steady = 9000;
    probe->ReportLaserData(scan);
    // Reporting takes the points out of the caller's scan, so a driver must refill it before the
    // next report.
    EXPECT_TRUE(scan.empty());
    auto const items = lasertest::scans();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]->location, 0);
    EXPECT_EQ(items[0]->timestamp, 1700000000123ULL);
    ASSERT_EQ(items[0]->scan.size(), 541u);
    EXPECT_EQ(items[0]->scan[540], algo::point<double>(5.4, -10.8));
    // A report without intensities is filled up with one zero for each point, which keeps both
    // lists the same length for receivers.
    EXPECT_EQ(items[0]->intensity, std::vector<double>(541, 0.0));
    EXPECT_EQ(items[0]->extra, (std::array<double, 3>{0, 0, 0}));
    EXPECT_EQ(lasertest::fed(), std::vector<std::string>{"laser0"});
    EXPECT_EQ(probe->m_timeLastLaser.elapsed(), 0);
    time.steady = 9040;
    EXPECT_EQ(probe->m_timeLastLaser.elapsed(), 40);
    EXPECT_TRUE(lasertest::saved().empty());
}

// This line is written for each scan, so its level matters: it has to stay at debug and appear
// exactly once per report.
TEST_F(LaserBase, PerScanLineIsDebugNotError) {
    auto probe = configured(record(0));
    algo::LaserScan scan{{1, 2}};
    probe->ReportLaserData(scan);
    int found = 0;
    for (auto const& l : lasertest::logs()) {
        if (l.text == "Location: 0. send_laser") {
            ++found;
            EXPECT_EQ(l.level, common::debug);
        }
    }
    EXPECT_EQ(found, 1);
}

TEST_F(LaserBase, ExplicitLocationAndTimeStampAndIntensitiesAreKept) {
    auto probe = configured(record(0));
    algo::LaserScan scan{{1, 2}, {3, 4}};
    std::vector<double> intensity{7, 8};
    // The explicit location 3 and time stamp 42 win over the configured location 0 and the wall
    // clock. The intensities are taken from the caller in the same way as the points.
    probe->ReportLaserData(scan, intensity, 3, 42);
    EXPECT_TRUE(intensity.empty());
    auto const items = lasertest::scans();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]->location, 3);
    EXPECT_EQ(items[0]->timestamp, 42u);
    EXPECT_EQ(items[0]->intensity, (std::vector<double>{7, 8}));
}

// Pins the text form: members in a fixed order, whole numbers in double fields written with ".0",
// and no spaces. Reading the text back must restore the same values, including a time stamp too
// large for 32 bits.
TEST(LaserItemJson, CompactMembersInOrderWithoutExtra) {
    algo::LaserItem item;
    item.location = 1;
    item.timestamp = 1700000000123ULL;
    item.scan = {{1.5, -2}, {0, 0.25}};
    // Values other than zero, so that a leak of this member into the text would show.
    item.extra = {9, 9, 9};
    item.intensity = {10, 0.5};
    std::string json;
    ASSERT_TRUE(JsonMaker::Maker::ObjectToJson(item, json));
    EXPECT_EQ(json,
              "{\"location\":1,\"timestamp\":1700000000123,\"scan\":[{\"x\":1.5,\"y\":-2.0},{\"x\":0.0,\"y\":0.25}],"
              "\"intensity\":[10.0,0.5]}");
    algo::LaserItem back;
    ASSERT_TRUE(JsonMaker::Maker::JsonToObject(back, json));
    EXPECT_EQ(back.location, 1);
    EXPECT_EQ(back.timestamp, item.timestamp);
    EXPECT_EQ(back.scan, item.scan);
    EXPECT_EQ(back.intensity, item.intensity);
}

// One row of the save table; flag is looked at only in rows where stored is true.
struct SaveCase {
    char const* label;
    int mode;
    bool stored;
    bool flag;
};

TEST_F(LaserBase, SaveModeTable) {
    std::vector<SaveCase> const cases = {{"mode 0 stores nothing", 0, false, false},
                                         {"mode 1 stores without the flag", 1, true, false},
                                         {"mode 2 stores with the flag", 2, true, true},
                                         {"unknown mode 3 stores nothing", 3, false, false}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // Each row starts from empty lists, or entries stored by an earlier row would be counted
        // again.
        lasertest::clearRecorded();
        tagRobotLasersParams r = record(0);
        r.save_db_mode = c.mode;
        auto probe = configured(r);
        algo::LaserScan scan{{1.5, -2}};
        std::vector<double> intensity{10};
        probe->ReportLaserData(scan, intensity, 1, 1700000000123ULL);
        auto const saved = lasertest::saved();
        ASSERT_EQ(saved.size(), c.stored ? 1u : 0u) << "mode " << c.mode;
        // Rows that store nothing end here, because indexing saved[0] on an empty list would be
        // undefined.
        if (!c.stored) continue;
        // The key follows the location given to the call, 1, and not the 0 in the record.
        EXPECT_EQ(saved[0].key, "laser1") << "mode " << c.mode;
        EXPECT_EQ(saved[0].flag, c.flag) << "mode " << c.mode;
        EXPECT_EQ(saved[0].value,
                  "{\"location\":1,\"timestamp\":1700000000123,\"scan\":[{\"x\":1.5,\"y\":-2.0}],\"intensity\":[10.0]}");
    }
}

// JSON has no number form for NaN, which makes the conversion fail. The failure costs only the
// stored text: the save request still goes out under its key, and the scan still reaches the
// receivers.
TEST_F(LaserBase, ScanThatCannotBeWrittenAsJsonIsStoredAsEmptyText) {
    tagRobotLasersParams r = record(0);
    r.save_db_mode = 1;
    auto probe = configured(r);
    algo::LaserScan scan{{std::nan(""), 1}};
    probe->ReportLaserData(scan);
    auto const saved = lasertest::saved();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].key, "laser0");
    EXPECT_EQ(saved[0].value, "");
    EXPECT_FALSE(saved[0].flag);
    EXPECT_EQ(lasertest::scans().size(), 1u);  // published all the same
}

TEST_F(LaserBase, SaveScanDumpsPointsAndIntensitiesIntoTheLog) {
    auto probe = configured(record(0));
    probe->SetSaveScan(true);
    algo::LaserScan scan{{1, 2}, {3.25, -4.123456789}};
    std::vector<double> intensity{0, 100};
    probe->ReportLaserData(scan, intensity);
    // Numbers are logged with six significant digits, so -4.123456789 appears as -4.12346.
    EXPECT_TRUE(lasertest::hasLog("Location: 0. Scan: 1 2 3.25 -4.12346"));
    EXPECT_TRUE(lasertest::hasLog("Location: 0. Intensity: 0 100"));

    // An empty scan still writes its heading to the log and is still published, so "no points" can
    // be told from "no report".
    lasertest::clearRecorded();
    algo::LaserScan empty;
    probe->ReportLaserData(empty);
    EXPECT_TRUE(lasertest::hasLog("Location: 0. Scan: "));
    EXPECT_EQ(lasertest::scans().size(), 1u);

    lasertest::clearRecorded();
    probe->SetSaveScan(false);
    algo::LaserScan again{{1, 2}};
    probe->ReportLaserData(again);
    EXPECT_FALSE(lasertest::hasLogPrefix("Location: 0. Scan:"));
}

// A pose of all zeros gives a mount that moves nothing, so each flat point (x, y) must come out as
// (x, y, 0). The cloud is a single row: its width is the number of points and its height is 1.
TEST_F(LaserBase, MountedLidarPublishesCloudsThroughTheMount) {
    tagRobotLasersParams r = record(-1);
    r.pose3d = {0, 0, 0, 0, 0, 0};
    auto probe = configured(r);
    algo::LaserScan scan{{1, 0}, {0, 2}};
    std::vector<double> intensity{5, 6};
    probe->ReportLaserData(scan, intensity);
    EXPECT_EQ(scan.size(), 2u);  // only read for a 3-D lidar
    EXPECT_TRUE(lasertest::scans().empty());
    auto const clouds = lasertest::clouds();
    ASSERT_EQ(clouds.size(), 1u);
    EXPECT_EQ(clouds[0].location, -1);
    EXPECT_EQ(clouds[0].timestamp, 1700000000123ULL);
    ASSERT_EQ(clouds[0].points.size(), 2u);
    EXPECT_EQ(clouds[0].points[0], (std::array<float, 3>{1, 0, 0}));
    EXPECT_EQ(clouds[0].points[1], (std::array<float, 3>{0, 2, 0}));
    EXPECT_EQ(clouds[0].width, 2u);
    EXPECT_EQ(clouds[0].height, 1u);
    EXPECT_TRUE(clouds[0].dense);
    EXPECT_EQ(lasertest::fed(), std::vector<std::string>{"laser-1"});
}

TEST_F(LaserBase, LiftRidingLidarWaitsForTheFirstLiftHeight) {
    tagRobotLasersParams r = record(-1);
    r.pose3d = {0.5, 0, 1.0, M_PI / 2, 0, 0};
    r.is_height_change = true;
    auto probe = configured(r);
    // Start-up can start the last-scan clock itself, so it must be finished before InitTimer sets
    // the start of 100 that the 600 below is measured from.
    probe->JoinStartup();
    time.steady = 100;
    probe->InitTimer();
    algo::LaserScan scan{{1, 0}};
    time.steady = 700;
    probe->ReportLaserData(scan);
    EXPECT_TRUE(lasertest::clouds().empty());
    EXPECT_TRUE(lasertest::fed().empty());
    // 700 - 100 = 600. A scan dropped for want of a lift height neither restarts this clock nor
    // feeds the watchdog, so waiting for the lift looks the same as silence from the lidar.
    EXPECT_EQ(probe->m_timeLastLaser.elapsed(), 600);  // not restarted by a dropped scan

    // The lift height is in millimetres while the mount is in metres, so 500 adds 0.5 to z. The
    // same scan can be sent again because a mounted lidar leaves it filled.
    probe->SetLiftHeight(500);
    probe->ReportLaserData(scan);
    auto const clouds = lasertest::clouds();
    ASSERT_EQ(clouds.size(), 1u);
    ASSERT_EQ(clouds[0].points.size(), 1u);
    // (1, 0) turned by 90 degrees about z, moved by (0.5, 0, 1.0) and lifted by 0.5 m.
    EXPECT_NEAR(clouds[0].points[0][0], 0.5, 1e-6);
    EXPECT_NEAR(clouds[0].points[0][1], 1.0, 1e-6);
    EXPECT_NEAR(clouds[0].points[0][2], 1.5, 1e-6);
    EXPECT_EQ(lasertest::fed().size(), 1u);
}

// A ready-made cloud goes through the mount only: z becomes 3 + 2.0 = 5, and the lift height of
// 800 mm, although set and enabled, is not added.
TEST_F(LaserBase, CloudFormAppliesTheMountWithoutLift) {
    tagRobotLasersParams r = record(-3);
    r.pose3d = {0, 0, 2.0, 0, 0, 0};
    r.is_height_change = true;
    auto probe = configured(r);
    auto cloud = std::make_shared<pcl::PointCloud<pcl::PointXYZ>>();
    // Appending to the points vector directly leaves the cloud's own width at 0, so the width of 1
    // checked below has to be set during the report.
    cloud->points.emplace_back(1.0f, 2.0f, 3.0f);
    probe->SetLiftHeight(800);
    probe->ReportLaserData(cloud);
    auto const clouds = lasertest::clouds();
    ASSERT_EQ(clouds.size(), 1u);
    EXPECT_EQ(clouds[0].location, -3);
    EXPECT_EQ(clouds[0].timestamp, 1700000000123ULL);
    EXPECT_EQ(clouds[0].points, (std::vector<std::array<float, 3>>{{1, 2, 5}}));
    EXPECT_EQ(clouds[0].width, 1u);
    EXPECT_EQ(lasertest::fed(), std::vector<std::string>{"laser-3"});
}

// The driver base overwrites the location 99 and time stamp 7 that came with the data and adds the
// yaw in degrees. A flat lidar takes the yaw from laserPose.theta, a mounted one from the pose3d
// angle whose axis entry is 2.
TEST_F(LaserBase, RawScanGetsLocationYawAndTimeStamp) {
    tagRobotLasersParams r = record(0);
    r.laserPose.theta = M_PI / 2;
    auto flat = configured(r);
    algo::LaserData data;
    data.timestamp = 7;
    data.location = 99;
    data.ranges = {1, 2, 3};
    flat->ReportLaserData(std::move(data));

    tagRobotLasersParams m = record(-2);
    m.pose3d = {0, 0, 0, 0.25, 0.5, 0.75};
    m.pose3d_axis = {2, 1, 0};
    // The temporary probe is gone at the end of this statement, but its report stays in the
    // recorder.
    configured(m)->ReportLaserData(algo::LaserData{});
    tagRobotLasersParams last = record(-2);
    last.pose3d = {0, 0, 0, 0.25, 0.5, 0.75};
    // Axis 2 stands at the first and the last position, so both 0.25 and 0.75 are candidates for
    // the yaw.
    last.pose3d_axis = {2, 0, 2};
    configured(last)->ReportLaserData(algo::LaserData{});

    auto const raws = lasertest::raws();
    ASSERT_EQ(raws.size(), 3u);
    EXPECT_EQ(raws[0].location, 0);
    EXPECT_EQ(raws[0].timestamp, 1700000000123ULL);
    // The comparison is exact, so the product must use this very factor. It is cut after twelve
    // decimals, which is why a quarter turn gives slightly less than 90.
    EXPECT_EQ(raws[0].yaw, M_PI / 2 * 57.295779513082);
    EXPECT_NEAR(raws[0].yaw, 89.9999999999995, 1e-9);
    EXPECT_EQ(raws[0].ranges, (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(raws[1].location, -2);
    EXPECT_EQ(raws[1].yaw, 0.25 * 57.295779513082);
    EXPECT_EQ(raws[2].yaw, 0.75 * 57.295779513082);  // the last z position wins
    EXPECT_EQ(lasertest::fed(), (std::vector<std::string>{"laser0", "laser-2", "laser-2"}));
}

// Complete scans go out on an interface of their own. They take the points from the caller as
// plain scans do, but they get no zero intensities and do not count as a sign of life for the
// watchdog.
TEST_F(LaserBase, CompleteScanFeedsNoWatchdog) {
    auto probe = configured(record(2));
    algo::LaserScan scan{{1, 1}, {2, 2}};
    probe->ReportCompleteLaserData(scan);
    EXPECT_TRUE(scan.empty());
    auto const items = lasertest::completeScans();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]->location, 2);
    EXPECT_EQ(items[0]->timestamp, 1700000000123ULL);
    EXPECT_EQ(items[0]->scan.size(), 2u);
    EXPECT_TRUE(items[0]->intensity.empty());
    EXPECT_TRUE(lasertest::fed().empty());
    EXPECT_TRUE(lasertest::scans().empty());
}

// Until a first value is set, the getters return false, and GetLiftHeight leaves its output
// untouched, which the -1 makes visible.
TEST_F(LaserBase, SharedStateSettersAndGetters) {
    auto probe = configured(record(0));
    int mm = -1;
    EXPECT_FALSE(probe->GetLiftHeight(mm));
    EXPECT_EQ(mm, -1);
    probe->SetLiftHeight(1200);
    EXPECT_TRUE(probe->GetLiftHeight(mm));
    EXPECT_EQ(mm, 1200);
    algo::RobotState state;
    EXPECT_FALSE(probe->GetRobotState(state));
    algo::RobotState in(algo::orientedpoint<double, double>(1, 2, 0.5), algo::RobotSpeed(), 77);
    probe->SetRobotState(in);
    EXPECT_TRUE(probe->GetRobotState(state));
    EXPECT_EQ(state.x, 1);
    EXPECT_EQ(state.timestamp, 77u);
}

}  // namespace
