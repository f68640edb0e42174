// The laser odometry localizer on its own registry and the stepped SDK clock: the store and its
// announcements, requests against the regular cycle, the waiting queue, restart, the laser watchdog and
// configuration without filter objects.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "algorithm/laser_odom_processor.h"
#include "algorithm/sdk_names.h"
#include "eventloop/Clock.h"

namespace {

using sdk::algo::LaserOdomFrame;
using sdk::algo::LaserPreProcessFrame;

// Stands in for the entry object: keeps the announced frames and the log lines.
struct Probe {
    // Announcements and log lines can arrive on the localizer's workers while the test thread
    // reads, so each access to the two lists takes this lock.
    std::mutex lock;
    std::vector<std::string> announced;
    std::vector<std::string> logs;
    void announce(LaserOdomFrame const& f) {
        std::lock_guard<std::mutex> guard(lock);
        announced.push_back(f.name);
    }
    // Puts the level's number in front of the text, so a test can match level and wording in one
    // comparison, as in "1 [Doctor] laser timeout!!".
    void log(std::string const&, common::LogLevel level, std::string const& text) {
        std::lock_guard<std::mutex> guard(lock);
        logs.push_back(std::to_string(static_cast<int>(level)) + " " + text);
    }
    std::vector<std::string> names() {
        std::lock_guard<std::mutex> guard(lock);
        return announced;
    }
    // Compares whole lines, level prefix included; a line that merely contains the text does not
    // count.
    int count(std::string const& line) {
        std::lock_guard<std::mutex> guard(lock);
        int n = 0;
        for (auto const& l : logs) n += l == line;
        return n;
    }
    void clear() {
        std::lock_guard<std::mutex> guard(lock);
        logs.clear();
        announced.clear();
    }
};

// A pre-processed frame of two walls seen from the robot, the robot at (x, 0) on the odometry.
LaserPreProcessFrame wallFrame(std::string const& id, uint64_t stamp, double x) {
    // The points are in the robot's own coordinates. The heading is 0, so going from the world to
    // the robot is a plain subtraction of x: at x = 0.2 the front wall at 3.0 is seen 2.8 m ahead,
    // while the side wall stays 2.0 m to the side. The two walls stand at right angles, so a match
    // is held in both x and y.
    LaserPreProcessFrame f;
    f.timestamp = stamp;
    f.id = id;
    f.robot_state =
        sdk::algo::RobotState(sdk::algo::orientedpoint<double, double>(x, 0, 0), sdk::algo::RobotSpeed(), stamp);
    sdk::algo::ScanWithStatic s;
    s.location = 1;
    for (double y = -2.0; y <= 2.0; y += 0.05) s.points.emplace_back(3.0 - x, y);
    for (double wx = -1.0; wx <= 3.0; wx += 0.05) s.points.emplace_back(wx - x, 2.0);
    s.static_flags.assign(s.points.size(), 1);
    f.scans_with_static.push_back(s);
    f.merge_scan.points = s.points;
    f.merge_scan.icp_points = s.points;
    // One normal per ICP point, in the same order. Side-wall points were stored with the literal
    // 2.0 as y, so the exact comparison finds them and gives them (0, 1); the front wall gets (1,
    // 0).
    for (auto const& p : s.points)
        f.merge_scan.icp_normals.push_back(p.y == 2.0 ? sdk::algo::point<double>(0, 1)
                                                      : sdk::algo::point<double>(1, 0));
    return f;
}

// Holds one localizer without the SDK entry around it. The stepped clock must be current before
// the localizer is built, and the probe's functions are registered first so that no announcement
// or log line is missed.
struct SdkLaserOdometry : ::testing::Test {
    static constexpr uint64_t kStart = 1'000'000;
    std::shared_ptr<eventloop::SteppedClock> clock = std::make_shared<eventloop::SteppedClock>(kStart);
    sdk::interface_manager registry;
    Probe probe;
    std::unique_ptr<localizer::LaserOdometry> odom;

    void SetUp() override {
        eventloop::setCurrentClock(clock);
        registry.register_function("laser_odometry", &Probe::announce, &probe);
        registry.register_function("log", &Probe::log, &probe);
        {
            // The localizer's constructor takes no arguments; this context, alive just for the
            // block, is what ties the new object to its type and to this registry.
            sdk::AlgorithmInterface::construction_context context(YQ_LOC_LASER_ODOMETRY, &registry);
            odom = std::make_unique<localizer::LaserOdometry>();
        }
        registry.enable(odom.get());
    }
    // Workers are stopped before the object is taken out of the registry and destroyed, and the
    // clock goes last. Some tests have already stopped the localizer and some did not start it, so
    // Stop has to bear both.
    void TearDown() override {
        odom->Stop();
        registry.disable(odom.get());
        odom.reset();
        eventloop::setCurrentClock(nullptr);
    }
    // Runs the regular cycle for ms milliseconds of the clock.
    void run(int ms) {
        for (int t = 0; t < ms; t += 5) ASSERT_TRUE(clock->step(5));
    }
    // The name set beforehand survives when nobody fills the answer, which lets a test tell a
    // declined request from a computed frame.
    LaserOdomFrame ask(LaserPreProcessFrame const& f) {
        LaserOdomFrame out;
        out.name = "untouched";
        registry.call_function(localizer::name::get_laser_odometry_frame.text, f, out);
        return out;
    }
};

TEST_F(SdkLaserOdometry, TheFirstStoredFrameIsNotAnnouncedAndOnlyNewerOnesAreStored) {
    ASSERT_EQ(odom->Start(), 0);
    LaserOdomFrame const a = ask(wallFrame("a", kStart + 100, 0.0));
    EXPECT_EQ(a.name, "a");
    EXPECT_EQ(a.timestamp, kStart + 100);
    EXPECT_TRUE(probe.names().empty()) << "the first frame is stored silently";

    LaserOdomFrame const b = ask(wallFrame("b", kStart + 200, 0.2));
    EXPECT_EQ(b.name, "b");
    EXPECT_EQ(probe.names(), std::vector<std::string>{"b"});

    // A stored frame is answered as stored, though the filter moved on since.
    LaserOdomFrame const again = ask(wallFrame("a", kStart + 100, 0.0));
    EXPECT_EQ(again.name, "a");
    EXPECT_EQ(again.pose, a.pose);

    // Not newer than the newest stored: computed for the asker, neither stored nor announced.
    LaserOdomFrame const old = ask(wallFrame("old", kStart + 150, 0.4));
    EXPECT_EQ(old.name, "old");
    EXPECT_EQ(probe.names(), std::vector<std::string>{"b"});
}

TEST_F(SdkLaserOdometry, TheCycleComputesQueuedFramesAndLosesTheOldestOfElevenWaiting) {
    ASSERT_EQ(odom->Start(), 0);
    // Brings the started worker to rest first. The clock then stands still until run(), so all
    // eleven frames are in the queue before a tick can take one.
    ASSERT_TRUE(clock->settle());
    // Eleven frames arrive before the worker's next tick: the first is dropped from the queue.
    for (int i = 0; i <= 10; ++i) odom->UpdateLaserFrame(wallFrame(std::to_string(i), kStart + 100 * (i + 1), 0.2 * i));
    // The stamps reach kStart + 1100 while the clock only gets to kStart + 100: queued frames are
    // worked off without waiting for the clock to reach their stamps.
    run(100);
    std::vector<std::string> expected;
    for (int i = 2; i <= 10; ++i) expected.push_back(std::to_string(i));
    // "1" was the first one stored, hence not announced; "0" never reached the filter.
    EXPECT_EQ(probe.names(), expected);
}

TEST_F(SdkLaserOdometry, AFrameComputedOnRequestIsNotAnnouncedAgainByTheCycle) {
    ASSERT_EQ(odom->Start(), 0);
    ask(wallFrame("a", kStart + 100, 0.0));
    ask(wallFrame("b", kStart + 200, 0.2));
    // "b" is already in the store from the request above, so the cycle meets a known frame; "c" is
    // new and must still come through.
    odom->UpdateLaserFrame(wallFrame("b", kStart + 200, 0.2));
    odom->UpdateLaserFrame(wallFrame("c", kStart + 300, 0.4));
    run(50);
    EXPECT_EQ(probe.names(), (std::vector<std::string>{"b", "c"}));
}

TEST_F(SdkLaserOdometry, AfterStopAndStartFramesFlowAgain) {
    ASSERT_EQ(odom->Start(), 0);
    odom->UpdateLaserFrame(wallFrame("a", kStart + 100, 0.0));
    odom->UpdateLaserFrame(wallFrame("b", kStart + 200, 0.2));
    run(50);
    EXPECT_EQ(probe.names(), std::vector<std::string>{"b"});

    odom->Stop();
    // Stopped: requests leave the answer as passed, and queued frames wait.
    EXPECT_EQ(ask(wallFrame("c", kStart + 300, 0.4)).name, "untouched");
    odom->UpdateLaserFrame(wallFrame("c", kStart + 300, 0.4));

    ASSERT_EQ(odom->Start(), 0);
    odom->UpdateLaserFrame(wallFrame("d", kStart + 400, 0.6));
    run(50);
    // "c" is the first frame computed after the restart and is announced all the same, so the
    // silent first frame applies to an empty store, not to each Start.
    EXPECT_EQ(probe.names(), (std::vector<std::string>{"b", "c", "d"}));
    EXPECT_EQ(ask(wallFrame("d", kStart + 400, 0.6)).name, "d");
}

TEST_F(SdkLaserOdometry, StopReturnsWhileTheCycleWaitsOnTheWallClock) {
    eventloop::setCurrentClock(nullptr);  // the worker now really waits for frames
    ASSERT_EQ(odom->Start(), 0);
    // If Stop could not wake the waiting worker, the test would hang here instead of failing an
    // expectation.
    odom->Stop();
    odom->UpdateLaserFrame(wallFrame("late", kStart, 0.0));
    EXPECT_EQ(ask(wallFrame("late", kStart, 0.0)).name, "untouched");
    EXPECT_TRUE(probe.names().empty());
}

TEST_F(SdkLaserOdometry, TheWatchdogLogsAfterMoreThanASecondOfSilence) {
    std::string const line = "1 [Doctor] laser timeout!!";
    struct Case {
        std::string label;
        uint64_t stamp;  // of the last frame
        uint64_t now;
        int lines;
    };
    // The limit is strict: 1000 ms is still quiet, 1001 ms is not. In the third case the frame
    // also came in 1001 ms ago, yet its stamp lies 3999 ms ahead, so the stamp counts and not the
    // arrival. An unsigned subtraction would wrap there and look like an endless silence.
    for (auto const& c :
         {Case{"1000 ms of silence", kStart, kStart + 1000, 0}, Case{"1001 ms of silence", kStart, kStart + 1001, 1},
          Case{"a frame stamped ahead of the clock", kStart + 5000, kStart + 1001, 0}}) {
        SCOPED_TRACE(c.label);
        probe.clear();
        clock->set(kStart);
        odom->UpdateLaserFrame(wallFrame("x", c.stamp, 0.0));
        clock->set(c.now);
        // Called directly without Start, so no worker's own checks can add lines to the count.
        odom->CheckLaser();
        EXPECT_EQ(probe.count(line), c.lines);
    }
}

TEST_F(SdkLaserOdometry, TheWatchdogRepeatsOnItsOwnWorkerUntilAFrameArrives) {
    ASSERT_EQ(odom->Start(), 0);
    std::string const line = "1 [Doctor] laser timeout!!";
    run(1000);
    EXPECT_EQ(probe.count(line), 0);
    run(300);
    // Two lines within 300 ms show that the check repeats while the silence lasts, instead of
    // reporting it once.
    EXPECT_GE(probe.count(line), 2);
    odom->UpdateLaserFrame(wallFrame("a", clock->nowMs(), 0.0));
    probe.clear();
    run(500);
    EXPECT_EQ(probe.count(line), 0);
}

TEST_F(SdkLaserOdometry, AConfigurationWithoutFilterObjectsGivesBothErrorLines) {
    std::string const text = "{\"laser_2d\": {\"out_video_laser_odom\": 0}}";
    registry.call_function(localizer::name::set_config.text, CommonConfig(), text);
    EXPECT_EQ(probe.count("3 laser_odom_ is nullptr on set params"), 1);
    EXPECT_EQ(probe.count("3 laser_pre_process_ is nullptr on set params"), 1);
    // The same configuration logs both errors before Start and neither after it: the filter
    // objects exist from Start on.
    ASSERT_EQ(odom->Start(), 0);
    probe.clear();
    registry.call_function(localizer::name::set_config.text, CommonConfig(), text);
    EXPECT_EQ(probe.count("3 laser_odom_ is nullptr on set params"), 0);
    EXPECT_EQ(probe.count("3 laser_pre_process_ is nullptr on set params"), 0);
}

}  // namespace
