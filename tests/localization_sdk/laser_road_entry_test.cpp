// The laser pre-processing localizer through the SDK's C interface, on the stepped SDK clock, with a
// stand-in receiver of its frames registered as type 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "algorithm/laser_pre_processor.h"
#include "algorithm/sdk_names.h"
#include "basis/algorithm_register.h"
#include "basis/interface_manager.h"
#include "eventloop/Clock.h"
#include "include/yq_localization_sdk.h"
#include "kit/sdk_feed.h"

namespace {

// What one pre-processed frame looked like to the receiver. The fields are filled by position in
// FrameReceiver::frame, so their order here and the order there must change together.
struct Frame {
    uint64_t timestamp;
    // The lidars that contributed to the frame, one entry each.
    std::vector<int> locations;
    // Stamp of the paired odometry sample; 0 when there was none to pair with.
    uint64_t odometry;
    std::string id;
    // The answer of "get::laser_odometry::frame" for this frame ("none" when nobody answered).
    std::string lo_name;
    uint64_t lo_timestamp;
    sdk::algo::orientedpoint<double, double> lo_pose;
    sdk::algo::orientedpoint<double, double> odom_pose;  // the odometry the frame was paired with
};

// Frames and log lines arrive on the SDK's workers while the test thread reads them. They are kept
// in globals because the SDK creates the receiver itself, which leaves the test no object to ask.
std::mutex g_lock;
std::vector<Frame> g_frames;
std::vector<std::string> g_logs;

// Type 1 stand-in: records every pre-processed frame and, as the laser 2D localizer does, asks for its
// laser-odometry frame (answered when the laser odometry localizer runs).
class FrameReceiver : public sdk::AlgorithmInterface,
                      ClassRegister<sdk::AlgorithmInterface, FrameReceiver, sdk::Register<FrameReceiver>> {
public:
    // The type under which the SDK finds this class, the 1 in the preset strings of the fixtures
    // below.
    static constexpr YqLocalizationType localizer_type = YQ_LOC_LASER_2D;
    FrameReceiver() {
        registry()->register_function("multi_laser_process::result", &FrameReceiver::frame, this);
    }
    int Start() override { return 0; }
    void Stop() override {}
    void frame(sdk::algo::LaserPreProcessFrame const& f) {
        sdk::algo::LaserOdomFrame lo;
        lo.name = "none";
        // The request is answered before send returns, on the thread that delivered the frame. The
        // name "none" stays in place when no laser odometry localizer runs.
        localizer::send(*this, localizer::name::get_laser_odometry_frame, f, lo);
        Frame out{f.timestamp, {}, f.robot_state.timestamp, f.id, lo.name, lo.timestamp, lo.pose, f.robot_state};
        for (auto const& l : f.laser_items) out.locations.push_back(l.location);
        // Taken only after the request. Answering it runs another localizer's code, whose log
        // lines reach onLog and need this same non-recursive mutex; holding it across send could
        // lock the thread against itself.
        std::lock_guard<std::mutex> guard(g_lock);
        g_frames.push_back(out);
    }
};

// The text comes with its length and is cut by it, without relying on a terminating zero. The
// level's number goes in front.
void onLog(const char*, uint32_t, const char* text, uint32_t length, YqLogLevel level, void*) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_logs.push_back(std::to_string(level) + " " + std::string(text, length));
}

// Matches a part of a line, among the lines collected since the fixture or the test last cleared
// them.
bool logged(std::string const& part) {
    std::lock_guard<std::mutex> guard(g_lock);
    for (auto const& l : g_logs) {
        if (l.find(part) != std::string::npos) return true;
    }
    return false;
}

YqLaserPoint const kPoints[4] = {{2, -1, 0, 10}, {2, 0, 0, 10}, {2, 1, 0, 10}, {-1, 3, 0, 10}};

TEST(SdkLaserRoad, MaxLidarDeltaFollowsTheSpeed) {
    localizer::MultiLaserProcess process;  // outside an entry: registers nothing
    struct Case {
        std::string label;
        double vx;
        double w;
        uint64_t ms;
    };
    // At 1 m/s the allowed 30 ms are 3 cm of travel. At 0.1 m/s the same 3 cm would take 300 ms,
    // but the result stays at 100 ms, the value at rest, so that is the upper limit. At 0.2 m/s
    // the travel alone would allow 150 ms; the turn brings it down to 36 ms, in which the robot
    // turns 0.018 rad.
    for (auto const& c :
         {Case{"1 m/s straight", 1.0, 0.0, 30}, Case{"0.2 m/s turning 0.5 rad/s", 0.2, 0.5, 36},
          Case{"at rest", 0.0, 0.0, 100}, Case{"slow", 0.1, 0.0, 100}}) {
        SCOPED_TRACE(c.label);
        sdk::algo::RobotSpeed speed;
        speed.vx = c.vx;
        speed.w = c.w;
        EXPECT_EQ(process.ComputeMaxLasersDelta(speed), c.ms);
    }
}

struct SdkLaserRoadEntry : ::testing::Test {
    // The start value leaves room below it: a stamp 100 s in the past is still 900,000 and does
    // not wrap around zero.
    std::shared_ptr<eventloop::SteppedClock> clock = std::make_shared<eventloop::SteppedClock>(1'000'000);
    YqLocHandle handle = nullptr;
    std::ostringstream quiet;
    std::streambuf* saved = nullptr;

    void SetUp() override {
        eventloop::setCurrentClock(clock);
        // Console output goes into a buffer for the length of the test. TearDown must put the old
        // buffer back before the string stream is destroyed; gtest runs TearDown even when an
        // ASSERT in SetUp fails.
        saved = std::cout.rdbuf(quiet.rdbuf());
        // Chooses the localizers of the new handle: pre-processing as type 5 and the receiver
        // above as type 1. The variable is removed right after creation so that it does not reach
        // handles made elsewhere in the process.
        setenv("YQ_PRESET_LOCALIZERS", "5:1", 1);
        handle = YqLocalizationCreateHandle();
        unsetenv("YQ_PRESET_LOCALIZERS");
        ASSERT_NE(handle, nullptr);
        YqLocalizationSetLogCallback(handle, onLog, nullptr);
        YqLocalizationSetMode(handle, YQ_MODE_LOCALIZATION);
        std::string const config = testkit::sdkTestConfig({1, 2});
        YqLocalizationSetConfig(handle, config.data(), static_cast<uint32_t>(config.size()));
        // Cleared last, so that a test sees no lines from the setup itself.
        std::lock_guard<std::mutex> guard(g_lock);
        g_frames.clear();
        g_logs.clear();
    }
    void TearDown() override {
        // The handle goes first, while the clock and the redirected output its workers use are
        // still in place.
        YqLocalizationDestoryHandle(&handle);
        std::cout.rdbuf(saved);
        eventloop::setCurrentClock(nullptr);
    }
    void scan(int location, uint64_t stamp, YqLaserPoint const* points, uint32_t count) {
        YqLaserScan s{count, points};
        YqDataInfo item{location, 0, YQ_DATA_LASER, &s, static_cast<int64_t>(stamp)};
        YqLocalizationSetData(handle, &item, 1);
    }
    void odometry(uint64_t stamp) {
        YqOdometry o{};
        // Entries 0, 4 and 8 are the diagonal of the 3x3 rotation, which makes it the identity.
        // With the rest zero, the robot stands still at the origin.
        o.pose.rotation[0] = o.pose.rotation[4] = o.pose.rotation[8] = 1.0f;
        YqDataInfo item{0, 0, YQ_DATA_ODOMETRY, &o, static_cast<int64_t>(stamp)};
        YqLocalizationSetData(handle, &item, 1);
    }
    // Lidar 1 at 10 Hz, lidar 2 at 15 Hz, odometry at 50 Hz, for ms milliseconds of the clock.
    void drive(int ms) {
        uint64_t const start = clock->nowMs();
        for (int t = 1; t <= ms; ++t) {
            clock->advance(1);
            uint64_t const now = start + t;
            if (t % 100 == 0) scan(1, now, kPoints, 4);
            // True once each time t * 15 passes a multiple of 1000: at t = 67 the product is 1005
            // and leaves 5, at t = 134 it is 2010 and leaves 10, at t = 200 it leaves 0. That
            // spreads 15 scans evenly over a second in whole milliseconds.
            if ((t * 15) % 1000 < 15) scan(2, now, kPoints, 4);
            if (t % 20 == 0) odometry(now);
            // Advancing alone does not wait for the workers, so they are given the chance to catch
            // up every 10 ms. A failed ASSERT leaves just this function; a caller that must not go
            // on has to check for it.
            if (t % 10 == 0) {
                ASSERT_TRUE(clock->settle());
            }
        }
    }
    // Lidar 1 at 10 Hz and no odometry, for ms milliseconds of the clock.
    void scansOnly(int ms) {
        uint64_t const start = clock->nowMs();
        for (int t = 1; t <= ms; ++t) {
            clock->advance(1);
            if (t % 100 == 0) scan(1, start + t, kPoints, 4);
            if (t % 10 == 0) {
                ASSERT_TRUE(clock->settle());
            }
        }
    }
    // Hands out a copy, so the caller can walk through it while workers keep adding frames.
    std::vector<Frame> frames() {
        std::lock_guard<std::mutex> guard(g_lock);
        return g_frames;
    }
};

TEST_F(SdkLaserRoadEntry, OneFramePerCycleWithBothLidarsAndThePrimeMovesToTheFasterLidar) {
    drive(2000);
    auto const got = frames();
    // In 2 s lidar 1 delivers 20 scans and lidar 2 delivers 30. The bounds sit around 20, so a
    // frame for each arriving scan, 50 in all, would fail.
    EXPECT_GE(got.size(), 18u);
    EXPECT_LE(got.size(), 23u);
    std::size_t both = 0;
    for (auto const& f : got) {
        EXPECT_FALSE(f.locations.empty());
        both += f.locations.size() == 2;
        EXPECT_NE(f.odometry, 0u) << "paired with odometry";
        // Within one odometry period (the cycle may run before the next sample is fed).
        EXPECT_LE(f.timestamp > f.odometry ? f.timestamp - f.odometry : f.odometry - f.timestamp, 20u);
    }
    EXPECT_GE(both * 2, got.size()) << "most frames hold both lidars";
    // Lidar 2 sends its first scan at 67 ms and lidar 1 at 100 ms, so the lead goes from none (0)
    // straight to 2.
    EXPECT_TRUE(logged("change prime laser:0 -> 2")) << "the first lidar to report, at 15 Hz, leads";
    EXPECT_FALSE(logged("-> 1")) << "the 10 Hz lidar never leads";
}

TEST_F(SdkLaserRoadEntry, FramesFlowAgainAfterStopAndStart) {
    drive(500);
    EXPECT_FALSE(frames().empty());
    YqLocalizationSetMode(handle, YQ_MODE_NONE);
    YqLocalizationSetMode(handle, YQ_MODE_LOCALIZATION);
    {
        // The lock sits in its own block because it must be free again before drive(): the
        // receiver needs it for each new frame.
        std::lock_guard<std::mutex> guard(g_lock);
        g_frames.clear();
    }
    drive(1000);
    // Ten scans of lidar 1 arrive in this second; half as many frames are enough, which leaves
    // room for the restart.
    EXPECT_GE(frames().size(), 5u);
}

TEST_F(SdkLaserRoadEntry, BadScansAreDroppedWithoutStallingTheRoad) {
    // The first point is good and the second is not: one non-finite value costs the whole scan.
    YqLaserPoint const bad[2] = {{1, 0, 0, 1}, {std::numeric_limits<float>::quiet_NaN(), 0, 0, 1}};
    scan(1, clock->nowMs(), bad, 2);
    // Checked without moving or settling the clock, so the test relies on the scan being examined
    // within the call that hands it in.
    EXPECT_TRUE(logged("holds a non-finite point, dropped"));
    scan(7, clock->nowMs(), kPoints, 4);            // location not configured
    scan(1, clock->nowMs() + 100'000, kPoints, 4);  // far in the future
    scan(2, clock->nowMs() - 100'000, kPoints, 3);  // far in the past
    drive(1000);
    EXPECT_GE(frames().size(), 5u);
    // The scan stamped 100 s ahead came from this same lidar. Had it been taken as the latest one,
    // the good scans after it would look old and lidar 1 would seem silent.
    EXPECT_FALSE(logged("location:1 timeout"));
}

TEST_F(SdkLaserRoadEntry, NoOdometryStillGivesAFrameAndSaysSo) {
    // Gives three scans, at 100, 200 and 300 ms.
    scansOnly(300);
    auto const got = frames();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front().odometry, 0u);
    // 2147483647 is the largest 32-bit signed number; it appears as the time difference when there
    // is no odometry to measure against.
    EXPECT_TRUE(logged("[LaserPreProcess]Sync time of laser and odom: 2147483647"));
}

// The laser odometry localizer (type 4, which brings up type 5) behind the same stand-in, fed by the
// test kit's drives with the shared SDK test configuration.
struct SdkLaserOdometryEntry : ::testing::Test {
    std::shared_ptr<eventloop::SteppedClock> clock = std::make_shared<eventloop::SteppedClock>(1'000'000);
    YqLocHandle handle = nullptr;
    std::ostringstream quiet;
    std::streambuf* saved = nullptr;
    testkit::World const site = testkit::World::testSite();

    void SetUp() override {
        eventloop::setCurrentClock(clock);
        saved = std::cout.rdbuf(quiet.rdbuf());
        setenv("YQ_PRESET_LOCALIZERS", "4:1", 1);
        handle = YqLocalizationCreateHandle();
        unsetenv("YQ_PRESET_LOCALIZERS");
        ASSERT_NE(handle, nullptr);
        YqLocalizationSetLogCallback(handle, onLog, nullptr);
        YqLocalizationSetMode(handle, YQ_MODE_LOCALIZATION);
        // Just lidar 1 is configured here, which makes any other location in a test an unknown
        // one.
        std::string const config = testkit::sdkTestConfig({1});
        YqLocalizationSetConfig(handle, config.data(), static_cast<uint32_t>(config.size()));
        std::lock_guard<std::mutex> guard(g_lock);
        g_frames.clear();
        g_logs.clear();
    }
    void TearDown() override {
        YqLocalizationDestoryHandle(&handle);
        std::cout.rdbuf(saved);
        eventloop::setCurrentClock(nullptr);
    }
    // The drive starts 20 ms ahead of the clock, so its first item is not already in the past. The
    // lidar's fixed seed gives the same scans on each run.
    testkit::SdkDrive drive(std::vector<testkit::Vec2> const& waypoints, testkit::OdometryErrors const& errors) {
        testkit::SdkDriveConfig config;
        config.start_ms = clock->nowMs() + 20;
        config.odometry = errors;
        testkit::SdkLidar lidar;
        lidar.location = 1;
        lidar.lidar.seed = 3;
        lidar.period_ms = 100;
        config.lidars.push_back(lidar);
        return testkit::sdkDrive(site, waypoints, config);
    }
    std::vector<Frame> takeFrames() {
        std::lock_guard<std::mutex> guard(g_lock);
        // Moving out leaves the global list empty, so the next call returns just the frames that
        // came in since. The result is built before the guard lets go of the lock.
        return std::move(g_frames);
    }
};

// Each frame's laser-odometry answer against the truth, relative to the first answered frame.
struct Drift {
    double largest{0.0};
    std::vector<double> all;
};

// Compares movement, not absolute position, because an odometry has its own origin. Both the
// estimate and the truth are expressed from the first frame's pose: if the truth moved 5.00 m
// ahead and the estimate 5.03 m, the drift is 0.03 m. The first entry is therefore 0, and a
// heading error shows up through the position it bends away. The flag picks the paired wheel
// odometry instead of the laser answer.
Drift driftOf(std::vector<Frame> const& frames, testkit::SdkDrive const& drive, bool odometry) {
    Drift d;
    if (frames.empty()) return d;
    auto const pose = [odometry](Frame const& f) { return odometry ? f.odom_pose : f.lo_pose; };
    testkit::Pose2 const truth0 = drive.truthAt(frames.front().timestamp);
    for (auto const& f : frames) {
        auto const rel = sdk::algo::absoluteDifference(pose(f), pose(frames.front()));
        testkit::Pose2 const truth = testkit::between(truth0, drive.truthAt(f.timestamp));
        d.all.push_back(std::hypot(rel.x - truth.x, rel.y - truth.y));
        d.largest = std::max(d.largest, d.all.back());
    }
    return d;
}

// An unanswered frame carries "none" and fails on the name. An empty list passes, which is why the
// callers check the number of frames first.
void expectAnswered(std::vector<Frame> const& frames) {
    for (auto const& f : frames) {
        SCOPED_TRACE(f.id);
        EXPECT_EQ(f.lo_name, f.id) << "the laser-odometry frame of the same id";
        EXPECT_EQ(f.lo_timestamp, f.timestamp);
    }
}

TEST_F(SdkLaserOdometryEntry, AnswersTheFrameOfTheSameIdAndFramesFlowAgainAfterStopAndStart) {
    auto const run = drive({{2, 2}, {12, 2}}, testkit::OdometryErrors{});
    std::vector<testkit::SdkDataItem> first, second;
    uint64_t const half = (run.startMs() + run.endMs()) / 2;
    // Splits one drive by stamp, so that the second half continues where the robot was and the
    // restart falls in the middle of a movement.
    for (auto const& item : run.items) (item.stamp_ms < half ? first : second).push_back(item);
    testkit::SdkFeeder feeder(handle, clock);

    ASSERT_TRUE(feeder.play(first));
    auto const before = takeFrames();
    ASSERT_GE(before.size(), 40u);
    expectAnswered(before);
    EXPECT_LT(driftOf(before, run, false).largest, 0.05);

    YqLocalizationSetMode(handle, YQ_MODE_NONE);
    YqLocalizationSetMode(handle, YQ_MODE_LOCALIZATION);
    ASSERT_TRUE(feeder.play(second));
    // Holds frames from after the restart alone, as the earlier call emptied the list. Their drift
    // is measured from the first of them, not from the start of the drive.
    auto const after = takeFrames();
    ASSERT_GE(after.size(), 40u);
    expectAnswered(after);
    // The restarted filter follows the robot again from its first frame on.
    EXPECT_LT(driftOf(after, run, false).largest, 0.05);
}

TEST_F(SdkLaserOdometryEntry, ASixtyMetreDriveDriftsLessThanOnePercentOfTheDistance) {
    // The 60 m loop through the hall with odometry 2 % long and drifting half a degree per metre.
    testkit::OdometryErrors errors;
    // Over 60 m this scale adds 1.2 m, and the heading drift on the next line builds up to 30
    // degrees.
    errors.scale = 1.02;
    errors.heading_drift_per_m = 0.5 * M_PI / 180.0;
    errors.sigma_dist_per_m = 0.005;
    errors.sigma_angle_per_rad = 0.005;
    auto const run =
        drive({{2, 2}, {20, 2}, {20, 7}, {13, 7}, {13, 12.6}, {3, 12.6}, {3, 2}, {8, 2}}, errors);
    // The waypoints add up to 61.2 m. The check keeps the percentage below from being met by a
    // drive that came out short.
    ASSERT_GT(run.path_length, 59.0);
    testkit::SdkFeeder feeder(handle, clock);
    ASSERT_TRUE(feeder.play(run.items));
    auto const frames = takeFrames();
    ASSERT_GE(frames.size(), 600u);
    expectAnswered(frames);

    // Both drifts come from the same frames and the same truth, so they can be compared directly.
    Drift lo = driftOf(frames, run, false);
    Drift odom = driftOf(frames, run, true);
    // Takes its argument by value because nth_element reorders it and the caller's list must stay
    // as it is. It needs at least one entry, which the check for 600 frames ensures.
    auto const median = [](std::vector<double> v) {
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        return v[v.size() / 2];
    };
    std::printf("[ SdkLaserOdometry ] %.1f m, %zu frames: laser odometry drift median %.3f m, max %.3f m "
                "(%.2f %%); wheel odometry alone median %.3f m, max %.3f m (%.2f %%)\n",
                run.path_length, frames.size(), median(lo.all), lo.largest, 100.0 * lo.largest / run.path_length,
                median(odom.all), odom.largest, 100.0 * odom.largest / run.path_length);
    // For 60 m the limit is 0.6 m at the worst frame, not just at the end of the drive.
    EXPECT_LT(lo.largest, 0.01 * run.path_length);
    EXPECT_GT(odom.largest, 2.0 * lo.largest) << "the wheel odometry alone drifts far more";
    EXPECT_FALSE(logged("[Doctor] laser timeout!!"));
}

TEST_F(SdkLaserOdometryEntry, BadInputAmongGoodScansIsDroppedAndTheOdometryKeepsAnswering) {
    auto const run = drive({{2, 2}, {8, 2}}, testkit::OdometryErrors{});
    // After every fifth good scan one bad item, stamped at the same time.
    auto const bad = [](uint64_t stamp, int kind) {
        testkit::SdkDataItem item;
        item.stamp_ms = stamp;
        item.id = 1;
        float const nan = std::numeric_limits<float>::quiet_NaN();
        // The caller counts from 1, so the fifth scan is followed by kind 1, the tenth by kind 2
        // and so on; the empty scan, kind 0, comes after the thirtieth. Changes to the length of
        // the drive must leave at least 30 scans for each kind to occur.
        switch (kind % 6) {
            case 0: break;  // empty scan
            case 1: item.points = {{2, 0, 0, 1}, {2, 0.1f, 0, 1}, {2, 0.2f, 0, 1}}; break;
            case 2: item.points = {{2, 0, 0, 1}, {nan, 0, 0, 1}, {2, 0.2f, 0, 1}}; break;
            case 3: item.id = 9; item.points = {{2, 0, 0, 1}}; break;  // a location not configured
            case 4: item.stamp_ms = stamp - 5000; item.points = {{2, 0, 0, 1}}; break;   // long past
            case 5: item.stamp_ms = stamp + 50000; item.points = {{2, 0, 0, 1}}; break;  // far ahead
        }
        return item;
    };
    // Bad items go in beside the drive's, out of time order, without moving the clock.
    testkit::SdkFeeder feeder(handle, clock);
    int scans = 0;
    for (auto const& item : run.items) {
        // The clock is brought to the item's stamp before it is fed, and the bad item follows at
        // the same clock reading, so its own stamp has no influence on the time the workers see.
        ASSERT_TRUE(feeder.runTo(item.stamp_ms)) << "no worker stalls";
        feeder.feed(item);
        if (item.type == YQ_DATA_LASER && ++scans % 5 == 0) feeder.feed(bad(item.stamp_ms, scans / 5));
        // The count stays at 30 until the next scan, so each odometry sample in between gets a
        // broken copy. The good original has already been fed.
        if (scans == 30 && item.type == YQ_DATA_ODOMETRY) {
            // A non-finite odometry sample too.
            testkit::SdkDataItem odom = item;
            odom.odometry.pose.translation[0] = std::numeric_limits<float>::infinity();
            feeder.feed(odom);
        }
    }
    auto const frames = takeFrames();
    ASSERT_GE(frames.size(), 40u);
    expectAnswered(frames);
    EXPECT_LT(driftOf(frames, run, false).largest, 0.05);
    EXPECT_TRUE(logged("holds a non-finite point, dropped"));
    EXPECT_TRUE(logged("non-finite odometry"));
}

}  // namespace

// A client that switches the SDK from a log callback which runs on one of the instance's own workers:
// stopping that worker from inside itself cannot work, so the switch must be refused whole, with a line,
// and the road must go on as before.
namespace switch_in_worker_callback {
YqLocHandle g_handle = nullptr;
// Counts the matching lines. The first one triggers the attempt to switch; the later ones show
// that the worker is still running.
std::atomic<int> g_tries{0};
// Set by the test thread and read on the worker, hence atomic; it selects which of the two calls
// is tried.
std::atomic<bool> g_operate{false};
std::atomic<int> g_operate_result{0};
void onLogSwitching(const char* category, uint32_t cl, const char* text, uint32_t tl, YqLogLevel level, void* user) {
    // The line is recorded first, and onLog has released its lock by the time the switch is tried.
    // The refusal is itself logged through this callback on the same thread, so a lock still held
    // would block it.
    onLog(category, cl, text, tl, level, user);
    // A line of the pre-processing worker's cycle, delivered on that worker.
    if (std::string(text, tl).find("Sync time of laser and odom") == std::string::npos) return;
    // Lets one attempt through per round, also when the attempt causes further log lines that come
    // back in here.
    if (g_tries.fetch_add(1) > 0) return;
    if (g_operate) {
        YqLocalizationType const laser = YQ_LOC_LASER_2D;
        g_operate_result = YqLocalizationOperate(g_handle, &laser, 1, false);
    } else {
        YqLocalizationSetMode(g_handle, YQ_MODE_NONE);
    }
}
}  // namespace switch_in_worker_callback

TEST_F(SdkLaserRoadEntry, SwitchingOffFromACallbackOnItsOwnWorkerIsRefusedAndTheRoadGoesOn) {
    for (bool const operate : {false, true}) {
        SCOPED_TRACE(operate ? "YqLocalizationOperate off" : "YqLocalizationSetMode none");
        // The shared values are set before the callback is installed, so its first call already
        // sees this round's values.
        switch_in_worker_callback::g_handle = handle;
        switch_in_worker_callback::g_tries = 0;
        switch_in_worker_callback::g_operate = operate;
        switch_in_worker_callback::g_operate_result = 0;
        YqLocalizationSetLogCallback(handle, switch_in_worker_callback::onLogSwitching, nullptr);
        // Scans without odometry: every frame's cycle logs the missing pairing on the worker.
        scansOnly(1000);
        // An ASSERT that fails inside scansOnly() ends just that function, so the test has to stop
        // itself here.
        if (HasFatalFailure()) return;
        YqLocalizationSetLogCallback(handle, onLog, nullptr);
        // The first line made the attempt, so a second one proves a cycle after the refusal.
        EXPECT_GE(switch_in_worker_callback::g_tries.load(), 2) << "the worker kept logging its cycles";
        EXPECT_EQ(YqLocalizationGetMode(handle), YQ_MODE_LOCALIZATION);
        // YqLocalizationOperate reports the refusal by its result. For the other call the result
        // stays 0, and its refusal shows in the unchanged mode above.
        if (operate) EXPECT_EQ(switch_in_worker_callback::g_operate_result.load(), -1);
        EXPECT_TRUE(logged("refused inside a callback on a worker of the same instance"));
        EXPECT_FALSE(logged("failed")) << "nothing half-done";
        EXPECT_FALSE(logged("Disable IFace")) << "no localizer was switched off";
        // Ten scans went in; eight frames leave room for the start of the road.
        EXPECT_GE(frames().size(), 8u) << "the road goes on";
        YqLocalizationType* types = nullptr;
        ASSERT_EQ(YqLocalizationActivatedType(handle, &types), 1);
        EXPECT_EQ(types[0], YQ_LOC_LASER_2D);
        // The list was allocated for the caller, who has to release it.
        std::free(types);
        // Emptied for the next round, so that the refusal found there belongs to its own attempt
        // and not to this one.
        std::lock_guard<std::mutex> guard(g_lock);
        g_frames.clear();
        g_logs.clear();
    }
    // From the client's own thread the switch works as ever.
    YqLocalizationSetMode(handle, YQ_MODE_NONE);
    EXPECT_EQ(YqLocalizationGetMode(handle), YQ_MODE_NONE);
}
