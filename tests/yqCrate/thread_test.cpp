// The data center's worker thread classes.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>

#include "crate_test_util.h"
#include "yqCrate/CrateLog.h"
#include "yqCrate/Thread.h"

namespace {

TEST(CrateThread, JoinOfANeverStartedThreadReturnsAtOnce) {
    Crate::BaseThread t([] {}, "idle");
    EXPECT_EQ(t.Join(), 0);
    t.Join(5);
    EXPECT_EQ(t.GetThreadStatus(), 0);
    EXPECT_EQ(t.GetThreadId(), pthread_t{});
}

TEST(CrateThread, RunsTheFunctionOnceAndFinishes) {
    std::atomic<int> runs{0};
    Crate::BaseThread t([&] { ++runs; }, "once");
    ASSERT_TRUE(t.Start());
    EXPECT_EQ(t.Join(), 0);
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(t.GetThreadStatus(), 2);
    EXPECT_EQ(t.GetThreadId(), pthread_t{});
    EXPECT_EQ(t.Join(), 0);  // a second join returns at once
}

TEST(CrateThread, CarriesItsNameCutTo15Bytes) {
    std::atomic<bool> release{false};
    std::atomic<bool> named{false};
    std::string seen;
    Crate::BaseThread t(
        [&] {
            char name[32] = {};
            pthread_getname_np(pthread_self(), name, sizeof(name));
            seen = name;
            named = true;
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        },
        "InnerDataThreadWithALongName");
    ASSERT_TRUE(t.Start());
    ASSERT_TRUE(cratetest::WaitFor([&] { return named.load(); }));
    EXPECT_EQ(t.GetThreadStatus(), 1);
    EXPECT_NE(t.GetThreadId(), pthread_t{});
    release = true;
    t.Join();
    EXPECT_EQ(seen, "InnerDataThread");
}

TEST(CrateThread, BoundedJoinGivesUpOnARunningThread) {
    std::atomic<bool> release{false};
    Crate::BaseThread t([&] {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }, "spin");
    ASSERT_TRUE(t.Start());
    ASSERT_TRUE(cratetest::WaitFor([&] { return t.GetThreadStatus() == 1; }));
    t.Join(10);
    EXPECT_EQ(t.GetThreadStatus(), 1);
    release = true;
    t.Join(0);
    EXPECT_EQ(t.GetThreadStatus(), 2);
}

// The robot's host may destroy the data center's module while the process exits (a call on another
// thread still held it): its destructor resets the log sink after the statics set up later than the
// exit handler are gone. In a fresh process the handler below is registered before the sink's first
// use, so it runs after the sink's storage would have been destroyed.
void crateLogAtExit() {
    Crate::SetLogSink(nullptr);
    Crate::SetLogSink([](int, std::string const& text) { std::fputs(("sink " + text + "\n").c_str(), stderr); });
    Crate::Log(Crate::kInfo, "after exit");
    Crate::SetLogSink(nullptr);
}

TEST(CrateLogSink, SinkCanBeSetWhileTheProcessExits) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atexit(&crateLogAtExit);
            Crate::SetLogSink([](int, std::string const&) {});
            Crate::Log(Crate::kInfo, "before exit");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "sink after exit");
}

}  // namespace
