// Module watchdog and jump-task check, driven by an injected wall clock.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "yqRobot/WatchDog.h"

namespace {

using application::ModuleWatchChecks;
using application::WatchDog;
using Reports = std::vector<std::pair<int, int>>;

// The order of members matters: now exists before the dog whose clock reads it, and the dog exists
// before the checks that are built on it. The clock lambda holds this, so a Clocked must stay
// where it was built and not be copied.
struct Clocked {
    uint64_t now = 1'000'000;
    WatchDog dog{[this] { return now; }};
    ModuleWatchChecks checks{dog};
};

TEST(WatchDog, FedNameIsNeverReportedAndStoppedFeedIsReportedAfterItsTime) {
    Clocked c;
    c.dog.AddToWatch(QStringLiteral("loc_state"), 1000);
    for (int i = 0; i < 10; ++i) {
        // Each feed comes 500 ms after the one before, half of the watch time, so ten rounds cover
        // 5000 ms without a report.
        c.now += 500;
        c.dog.FeedDog(QStringLiteral("loc_state"));
        EXPECT_TRUE(c.dog.checkOverTime().isEmpty());
    }
    c.now += 1000;
    EXPECT_TRUE(c.dog.checkOverTime().isEmpty()) << "exactly the watch time is not over time";
    // The last feed was 1000 ms ago and the limit is strict, so one more millisecond makes the
    // elapsed time 1001 and brings the report.
    c.now += 1;
    auto const over = c.dog.checkOverTime();
    ASSERT_EQ(over.size(), 1);
    EXPECT_EQ(over[0].elapsed, 1001u);
    EXPECT_EQ(over[0].watch_time, 1000u);
}

TEST(WatchDog, ClockSetBackNeverCountsAndUnknownNamesAreIgnored) {
    Clocked c;
    c.dog.AddToWatch(QStringLiteral("a"), 100);
    // The clock now stands 5000 ms before the registration. The times are unsigned, so a plain
    // subtraction would wrap to a huge elapsed time; the check has to treat this as not over time.
    c.now -= 5000;
    EXPECT_TRUE(c.dog.checkOverTime().isEmpty());
    c.dog.FeedDog(QStringLiteral("nobody"));
    c.dog.RemoveFromWatch(QStringLiteral("nobody"));
    // This puts the clock 5000 ms after the registration, well past 100. The size of 1 also shows
    // that feeding an unknown name did not create an entry for it.
    c.now += 10000;
    EXPECT_EQ(c.dog.checkOverTime().size(), 1);
    c.dog.RemoveFromWatch(QStringLiteral("a"));
    EXPECT_TRUE(c.dog.checkOverTime().isEmpty());
}

TEST(WatchDog, ReRegisteringRestartsWithTheNewTime) {
    Clocked c;
    c.dog.AddToWatch(QStringLiteral("a"), 100);
    c.now += 90;
    // The second registration replaces both the limit and the start. Counted from the first one,
    // 590 ms would have passed against a limit of 100; now it is 500 against 1000.
    c.dog.AddToWatch(QStringLiteral("a"), 1000);
    c.now += 500;
    EXPECT_TRUE(c.dog.checkOverTime().isEmpty());
}

// Modules register and feed from their own threads while the robot cycle checks the table. Under
// ThreadSanitizer this shows any table access the lock does not order.
TEST(WatchDog, RegistrationsFeedsAndChecksFromSeveralThreadsAtOnce) {
    // The clock is atomic because the main, checker and feeder threads all read it through the
    // lambda.
    std::atomic<uint64_t> now{1'000'000};
    WatchDog dog([&now] { return now.load(); });
    std::atomic<bool> stop{false};
    // The two counters keep the main loop going until both threads have done at least 100 calls,
    // so threads that start late still overlap with the registrations.
    std::atomic<int> checks{0};
    std::atomic<int> feeds{0};
    std::thread checker([&] {
        while (!stop.load()) {
            dog.checkOverTime();
            ++checks;
        }
    });
    std::thread feeder([&] {
        while (!stop.load()) {
            // The name n3 comes and goes while it is being fed. A feed that arrives after its
            // removal must not bring it back, or it would turn up in the final list.
            dog.FeedDog(QStringLiteral("n3"));
            ++feeds;
        }
    });
    // Rounds of ten: name k is added at step k and removed at step (k + 5) % 10, so n5..n9 stay.
    for (int round = 0; round < 20 || checks.load() < 100 || feeds.load() < 100; ++round) {
        for (int k = 0; k < 10; ++k) {
            dog.AddToWatch(QStringLiteral("n%1").arg(k), 100);
            dog.RemoveFromWatch(QStringLiteral("n%1").arg((k + 5) % 10));
        }
    }
    stop = true;
    checker.join();
    feeder.join();
    // Both threads have ended, so nothing is fed any more, and 101 ms exceeds the watch time of
    // 100 for every name still registered.
    now += 101;
    QStringList names;
    for (auto const& info : dog.checkOverTime()) names << info.name;
    EXPECT_EQ(names.join(QLatin1Char(' ')).toStdString(), "n5 n6 n7 n8 n9");
}

TEST(WatchChecks, CodeZeroOnChangesAndStreamCodesEveryCycle) {
    Clocked c;
    c.dog.AddToWatch(QStringLiteral("Odometry"), 1000);
    c.dog.AddToWatch(QStringLiteral("loc_state"), 1000);
    struct Step {
        char const* label;
        uint64_t advance;
        std::vector<char const*> feed;
        Reports expected;
        size_t log_lines;
    };
    // The steps build on each other, since clock and feeds carry over. Code 310 follows Odometry
    // and 311 follows loc_state, both sent every cycle, while code 0 is sent only when the overall
    // state changes. The second step stands at 1100 ms against a limit of 1000, so both names go
    // over and code 0 is raised once.
    std::vector<Step> const steps = {
        {"nothing over time", 100, {}, {{310, 0}, {311, 0}}, 0},
        {"both over time", 1000, {}, {{0, 1}, {310, 1}, {311, 1}}, 2},
        {"still over time: no second code 0", 100, {}, {{310, 1}, {311, 1}}, 2},
        {"odometry fed", 0, {"Odometry"}, {{310, 0}, {311, 1}}, 1},
        {"all fed: code 0 cleared once", 0, {"loc_state"}, {{0, 0}, {310, 0}, {311, 0}}, 0},
        {"quiet again", 100, {}, {{310, 0}, {311, 0}}, 0},
    };
    for (auto const& s : steps) {
        c.now += s.advance;
        // Feeding comes after the clock has moved, so a name fed in this step has an elapsed time
        // of 0 when the check runs.
        for (char const* name : s.feed) c.dog.FeedDog(QString::fromLatin1(name));
        auto const out = c.checks.checkWatchDog();
        EXPECT_EQ(out.exceptions, s.expected) << s.label;
        EXPECT_EQ(out.logs.size(), s.log_lines) << s.label;
    }
}

TEST(WatchChecks, OverTimeLineAndNameWithBothWordsCountsForOdometry) {
    Clocked c;
    c.dog.AddToWatch(QStringLiteral("Odometry_loc_state"), 1000);
    c.now += 1500;
    // The name contains both words, yet only 310 is raised and 311 stays 0. The times are
    // registered in milliseconds and logged in seconds, so 1500 prints as 1.5s and 1000 as 1s.
    auto const out = c.checks.checkWatchDog();
    ASSERT_EQ(out.logs.size(), 1u);
    EXPECT_EQ(out.logs[0].first, 3);
    EXPECT_EQ(out.logs[0].second, "Code:Odometry_loc_state over time, cost time:1.5s, watch time:1s");
    EXPECT_EQ(out.exceptions, (Reports{{0, 1}, {310, 1}, {311, 0}}));
}

TEST(WatchChecks, JumpTaskRaisesFor81CyclesThenClears) {
    Clocked c;
    EXPECT_TRUE(c.checks.jumpTaskException().exceptions.empty()) << "flag clear: nothing";
    c.checks.setJumpTask(true);
    for (int cycle = 1; cycle <= 81; ++cycle) {
        if (cycle == 40) c.checks.setJumpTask(true);  // setting it again does not lengthen the period
        EXPECT_EQ(c.checks.jumpTaskException().exceptions, (Reports{{300, 1}})) << "cycle " << cycle;
    }
    // If the second call at cycle 40 had restarted the period, 300 would still be raised here and
    // up to cycle 120. Instead the clearing report is sent once, and the flag drops with it.
    EXPECT_EQ(c.checks.jumpTaskException().exceptions, (Reports{{300, 0}})) << "cycle 82";
    EXPECT_FALSE(c.checks.jumpTask());
    EXPECT_TRUE(c.checks.jumpTaskException().exceptions.empty()) << "cycle 83";
}

}  // namespace
