// The data center's worker thread classes.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>

#include "yqCrate/Thread.h"
#include "crate_test_util.h"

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

}  // namespace
