// The SDK worker thread and its timers, on a stepped clock.
#include <gtest/gtest.h>

#include <dirent.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "basis/sdk_clock.h"
#include "basis/sdk_thread.h"
#include "eventloop/Clock.h"
#include "kit/test_wait.h"

namespace {

int threadCount() {
    // A runtime may start a helper thread of its own with the process's first thread (ThreadSanitizer
    // does); one thread started and joined first has it counted in every figure.
    static bool const settled = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)settled;
    int n = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* e = readdir(dir)) {
            if (e->d_name[0] != '.') ++n;
        }
        closedir(dir);
    }
    return n;
}

std::string threadName(long tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// The threads of this process whose name is `name`. Counted by name rather than in all: a thread just
// joined can stay listed in /proc for a moment after its join returned, so a count of every thread taken
// then is one too high and a later one, with it gone, one too low.
int threadsNamed(std::string const& name) {
    int n = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* e = readdir(dir)) {
            if (e->d_name[0] != '.' && threadName(std::atol(e->d_name)) == name) ++n;
        }
        closedir(dir);
    }
    return n;
}

struct SdkThread : ::testing::Test {
    std::shared_ptr<eventloop::SteppedClock> clock = std::make_shared<eventloop::SteppedClock>(1'000'000);
    void SetUp() override { eventloop::setCurrentClock(clock); }
    void TearDown() override { eventloop::setCurrentClock(nullptr); }
};

TEST_F(SdkThread, TheSdkClockIsTheSteppedClock) {
    EXPECT_EQ(sdk::getTimeMilli(), 1'000'000u);
    clock->advance(25);
    EXPECT_EQ(sdk::getTimeMilli(), 1'000'025u);
}

TEST_F(SdkThread, StartTwiceRunsOneWorkerAndStopIsHarmlessWhenNotRunning) {
    sdk::Thread never("never");
    never.Stop();
    never.Stop();
    EXPECT_EQ(threadsNamed("never"), 0);
    sdk::Thread t("twice");
    t.Start();
    t.Start();
    EXPECT_TRUE(t.running());
    EXPECT_TRUE(testkit::waitUntil([] { return threadsNamed("twice") >= 1; }));
    EXPECT_EQ(threadsNamed("twice"), 1);
    t.Stop();
    t.Stop();
    EXPECT_FALSE(t.running());
    EXPECT_TRUE(testkit::waitUntil([] { return threadsNamed("twice") == 0; })) << "the worker outlived Stop";
}

TEST_F(SdkThread, ATimerFiresAtOnceThenOncePerPeriodOfTheClock) {
    sdk::Thread t("periodic");
    t.Start();
    std::atomic<int> runs{0};
    t.AddTimer(100, [&] { ++runs; });
    ASSERT_TRUE(testkit::waitUntil([&] { return runs.load() == 1; }));
    struct Step {
        int advance;
        int runs;
    };
    for (Step s :
         {Step{50, 1}, Step{49, 1}, Step{1, 2}, Step{100, 3}, Step{250, 4}, Step{99, 4}, Step{1, 5}}) {
        SCOPED_TRACE("advance " + std::to_string(s.advance));
        ASSERT_TRUE(clock->step(s.advance));
        EXPECT_EQ(runs.load(), s.runs);
    }
}

// A clock set back (a time server's step, a real-time clock corrected) keeps the cycle running: the
// timer's next run comes at most one period after the step, then once per period, and it does not wait
// for the clock to come back to where it stood. A step forward runs it at once, as any late run does.
TEST_F(SdkThread, AClockSetBackKeepsTheTimerRunningOncePerPeriod) {
    sdk::Thread t("setback");
    t.Start();
    std::atomic<int> runs{0};
    t.AddTimer(100, [&] { ++runs; });
    ASSERT_TRUE(testkit::waitUntil([&] { return runs.load() == 1; }));
    ASSERT_TRUE(clock->step(100));
    ASSERT_EQ(runs.load(), 2);
    clock->set(clock->nowMs() - 60'000);
    ASSERT_TRUE(clock->settle());
    EXPECT_EQ(runs.load(), 2) << "the step back itself runs nothing";
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(clock->step(100));
    EXPECT_EQ(runs.load(), 12) << "ten periods after the step back";
    clock->set(clock->nowMs() + 3'600'000);
    ASSERT_TRUE(clock->settle());
    EXPECT_EQ(runs.load(), 13);
    ASSERT_TRUE(clock->step(100));
    EXPECT_EQ(runs.load(), 14);
}

TEST_F(SdkThread, APeriodOfZeroOrLessRunsOnce) {
    sdk::Thread t("once");
    t.Start();
    std::atomic<int> zero{0};
    std::atomic<int> negative{0};
    t.AddTimer(0, [&] { ++zero; });
    t.AddTimer(-5, [&] { ++negative; });
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(clock->step(100));
    EXPECT_EQ(zero.load(), 1);
    EXPECT_EQ(negative.load(), 1);
}

TEST_F(SdkThread, ARestartDropsTheOldTimers) {
    sdk::Thread t("restart");
    std::atomic<int> oldRuns{0};
    std::atomic<int> newRuns{0};
    t.Start();
    t.AddTimer(10, [&] { ++oldRuns; });
    ASSERT_TRUE(clock->step(10));
    t.Stop();
    int const oldSeen = oldRuns.load();
    t.Start();
    t.AddTimer(10, [&] { ++newRuns; });
    ASSERT_TRUE(testkit::waitUntil([&] { return newRuns.load() == 1; }));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(clock->step(10));
    EXPECT_EQ(oldRuns.load(), oldSeen);
    EXPECT_EQ(newRuns.load(), 4);
}

TEST_F(SdkThread, TimersOfOneWorkerNeverOverlap) {
    sdk::Thread t("overlap");
    t.Start();
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> runs{0};
    auto work = [&] {
        if (inside.fetch_add(1) != 0) ++overlaps;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        inside.fetch_sub(1);
        ++runs;
    };
    t.AddTimer(5, work);
    t.AddTimer(5, work);
    t.AddTimer(7, work);
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(clock->step(5));
    EXPECT_GT(runs.load(), 40);
    EXPECT_EQ(overlaps.load(), 0);
}

TEST_F(SdkThread, ARunLongerThanThePeriodIsFollowedAtOnce) {
    sdk::Thread t("long");
    t.Start();
    std::atomic<int> runs{0};
    t.AddTimer(100, [&] {
        if (++runs == 1) clock->advance(150);  // the first run "takes" 150 ms
    });
    EXPECT_TRUE(testkit::waitUntil([&] { return runs.load() == 2; }));
}

TEST_F(SdkThread, AStepWaitsForTheDueTimersAndGivesUpAtItsTimeOut) {
    sdk::Thread t("settle");
    t.Start();
    std::atomic<bool> release{false};
    std::atomic<int> runs{0};
    t.AddTimer(100, [&] {
        if (++runs != 2) return;
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    ASSERT_TRUE(testkit::waitUntil([&] { return runs.load() == 1; }));
    ASSERT_TRUE(clock->settle());
    // The second run is held: the step gives up after its 50 ms, the run still going.
    EXPECT_FALSE(clock->step(100, 50));
    EXPECT_EQ(runs.load(), 2);
    release.store(true);
    // The end of the held run wakes the waiting settle; the next step runs the timer once more.
    EXPECT_TRUE(clock->settle());
    ASSERT_TRUE(clock->step(100));
    EXPECT_EQ(runs.load(), 3);
    // Steps short of the next expiry leave the worker idle and return at once.
    for (int i = 0; i < 99; ++i) ASSERT_TRUE(clock->step(1));
    EXPECT_EQ(runs.load(), 3);
    ASSERT_TRUE(clock->step(1));
    EXPECT_EQ(runs.load(), 4);
}

TEST_F(SdkThread, WorkersAreNamedWithAtMostFifteenBytesOrInheritTheName) {
    struct Case {
        std::string label;
        std::string name;
        std::string seen;
    };
    std::vector<Case> const cases{
        {"short", "LaserOdometry", "LaserOdometry"},
        {"cut", "Laser2dLocalization", "Laser2dLocaliza"},
        {"empty keeps the starter's name", "", "sdk-starter"},
    };
    pthread_setname_np(pthread_self(), "sdk-starter");
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        sdk::Thread t(c.name);
        t.Start();
        std::atomic<long> tid{0};
        t.AddTimer(0, [&] { tid = syscall(SYS_gettid); });
        ASSERT_TRUE(testkit::waitUntil([&] { return tid.load() != 0; }));
        EXPECT_EQ(threadName(tid.load()), c.seen);
        t.Stop();
    }
}

TEST_F(SdkThread, AThousandStartAndStopCyclesLeaveNoThread) {
    int const before = threadCount();
    sdk::Thread t("cycles");
    std::atomic<int> runs{0};
    for (int i = 0; i < 1000; ++i) {
        t.Start();
        t.AddTimer(10, [&] { ++runs; });
        t.Stop();
    }
    EXPECT_TRUE(testkit::waitUntil([] { return threadsNamed("cycles") == 0; })) << "a worker outlived its Stop";
    // At most as many as before: a thread of an earlier test that was still listed then may be gone.
    EXPECT_TRUE(testkit::waitUntil([&] { return threadCount() <= before; })) << "a thread was left running";
}

// A worker that does not come up is given up after 5 s of the SDK clock, not before, and quits when it
// arrives late; the object can be started again.
TEST_F(SdkThread, StartGivesUpAfterFiveSecondsOnTheSdkClock) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> stalls{0};
    sdk::Thread worker("stalled", [&] {
        if (stalls++ == 0) released.wait();
    });
    testing::internal::CaptureStderr();
    std::atomic<bool> returned{false};
    std::thread starter([&] {
        worker.Start();
        returned = true;
    });
    ASSERT_TRUE(testkit::waitUntil([&] { return stalls.load() == 1; }, 5000));  // Start() is waiting
    clock->advance(sdk::Thread::startTimeoutMs());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(returned.load()) << "exactly 5 s is not yet too late";
    clock->advance(1);
    ASSERT_TRUE(testkit::waitUntil([&] { return returned.load(); }, 5000));
    starter.join();
    EXPECT_FALSE(worker.running());
    EXPECT_NE(testing::internal::GetCapturedStderr().find("sdk::Thread stalled: worker did not start within 5000 ms"),
              std::string::npos);
    release.set_value();
    worker.Start();  // collects the late worker, which quit on arrival, and starts anew
    EXPECT_TRUE(worker.running());
    worker.Stop();
    EXPECT_FALSE(worker.running());
}

TEST(SdkThreadSystemClock, TimersRunOnTheWallClock) {
    sdk::Thread t("wallclock");
    t.Start();
    std::atomic<int> runs{0};
    t.AddTimer(5, [&] { ++runs; });
    EXPECT_TRUE(testkit::waitUntil([&] { return runs.load() >= 3; }));
    t.Stop();
    int const stopped = runs.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(runs.load(), stopped);
}

TEST(SdkThreadSystemClock, AddTimerOnAStoppedWorkerIsRefused) {
    sdk::Thread t("stopped");
    std::atomic<int> runs{0};
    testing::internal::CaptureStderr();
    t.AddTimer(5, [&] { ++runs; });
    EXPECT_NE(testing::internal::GetCapturedStderr().find("does not run"), std::string::npos);
    EXPECT_EQ(runs.load(), 0);
}

}  // namespace
