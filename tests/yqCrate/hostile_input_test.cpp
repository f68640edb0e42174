// The data center against hostile or unlucky input: deeply nested task params, snapshot files that are
// damaged, cut or stray, appends that leave the range of a double, and a module that saves without
// pause while the data center stops. Each ends in a log line or a result code, with memory bounded and
// nothing stored lost.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kit/test_paths.h"
#include "yqCrate/DataCenter.h"
#include "yqCrate/RecoverTable.h"
#include "yqCrate/TaskParams.h"
#include "crate_test_util.h"

namespace {

using cratetest::FakeClock;
using cratetest::Record;
using cratetest::U64;
using cratetest::WaitFor;

constexpr std::uint64_t kT0 = 1700000000000ull;

std::string Name(std::uint64_t t) { return "Recover" + std::to_string(t) + ".txt"; }

// A data center over a store in folder; change announcements go nowhere unless a test sets them.
struct Center {
    explicit Center(std::string const& folder, FakeClock* clock = nullptr, Crate::SaveQueueLimits limits = {})
        : store(std::make_shared<Crate::DataAccessInterface>(
              Crate::RecoverTableOptions{folder, 200, clock != nullptr ? clock->fn() : nullptr})),
          dc(store, [](std::string const&, std::string const&, std::string const&) {}, limits) {}
    ~Center() {
        dc.Stop();
        store->SetChangeListener(nullptr);
    }
    std::string stored(std::string const& key) {
        dc.WaitSavesApplied();
        return store->Data_Get(key);
    }
    std::shared_ptr<Crate::DataAccessInterface> store;
    Crate::DataCenter dc;
};

// What a fresh store recovers from folder.
std::map<std::string, std::string> Recovered(std::string const& folder, std::vector<std::string> const& keys,
                                             FakeClock* clock = nullptr) {
    Crate::DataAccessInterface store(Crate::RecoverTableOptions{folder, 5000, clock != nullptr ? clock->fn() : nullptr});
    std::string sub;
    store.Data_Rescover(sub, false);
    std::map<std::string, std::string> got;
    for (auto const& k : keys) {
        std::string const v = store.Data_Get(k);
        if (!v.empty()) got[k] = v;
    }
    return got;
}

TEST(HostileInput, DeeplyNestedTaskParamsAreRefusedWithALogLine) {
    struct Case {
        char const* label;
        std::string params;
        bool stored;
    };
    // {"k": followed by levels more objects: levels + 1 in all.
    auto objects = [](int levels) {
        std::string text = R"({"k":)";
        for (int i = 1; i < levels; ++i) text += R"({"a":)";
        text += "{}";
        return text + std::string(static_cast<std::size_t>(levels), '}');
    };
    std::vector<Case> const cases = {
        // About 200 KB of arrays: enough to overflow the stack of a recursive parser.
        {"100000 levels", R"({"k":)" + std::string(100000, '[') + std::string(100000, ']') + "}", false},
        {"257 levels", objects(256), false},
        {"256 levels", objects(255), true},
        {"brackets inside a text do not count", R"({"k":")" + std::string(1000, '[') + R"("})", true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        cratetest::LogCapture log;
        testkit::TempDir dir;
        Center center(dir.path());
        ASSERT_TRUE(center.dc.recover(false));
        center.dc.recvTask(Crate::kStorePairsCommand, c.params);
        EXPECT_EQ(!center.stored("k").empty(), c.stored);
        EXPECT_EQ(log.contains("任务参数嵌套超过256层"), !c.stored);
    }
}

TEST(HostileInput, EmptiedStoreRestartsEmpty) {
    testkit::TempDir dir;
    FakeClock clock;
    {
        Center center(dir.path(), &clock);
        ASSERT_TRUE(center.dc.recover(false));
        center.dc.saveData("a", "1", true);
        center.dc.WaitSavesApplied();
        ASSERT_TRUE(center.store->Data_Flush());
        clock.advance(10000);
        int result = 0;
        center.dc.delData("a", result);
        ASSERT_EQ(result, Crate::kResultOk);
        ASSERT_TRUE(center.store->Data_Flush());
    }
    // The newest snapshot says "empty", readably: the older one holding "a" must not win.
    std::string newest;
    for (auto const& n : cratetest::SnapshotNames(dir.path())) newest = std::max(newest, n);
    EXPECT_EQ(testkit::readFile(dir.file(newest)), "yqm");
    EXPECT_EQ(Recovered(dir.path(), {"a"}, &clock), (std::map<std::string, std::string>{}));
}

TEST(HostileInput, DamagedKeyLengthNeverPrunesTheOlderSnapshotThatHoldsTheKey) {
    testkit::TempDir dir;
    FakeClock clock;
    clock.ms = kT0 + 60000;
    // The newer snapshot's record of "k" says its key is 200 bytes long inside a 20-byte record.
    std::string damaged = "yqmz" + U64(20) + U64(200) + "k" + U64(3) + "new";
    testkit::writeFile(dir.file(Name(kT0)), Record("k", "old") + Record("z", "old"));
    testkit::writeFile(dir.file(Name(kT0 + 1000)), damaged + Record("z", "new"));
    cratetest::LogCapture log;
    {
        Crate::DataAccessInterface store(Crate::RecoverTableOptions{dir.path(), 1, clock.fn()});
        std::string sub;
        EXPECT_TRUE(store.Data_Rescover(sub, false));
        EXPECT_EQ(store.Data_Get("z"), "new");
        EXPECT_EQ(store.Data_Get("k"), "");
        // Many later snapshots: the two files of the damaged recovery stay.
        for (int i = 0; i < 5; ++i) {
            clock.advance(1000);
            store.Data_Add("n", std::to_string(i), true, true);
            ASSERT_TRUE(store.Data_Flush());
        }
    }
    EXPECT_TRUE(log.contains("快照记录格式异常"));
    EXPECT_TRUE(log.contains("快照文件有损坏"));
    auto const names = cratetest::ListNames(dir.path());
    EXPECT_NE(std::find(names.begin(), names.end(), Name(kT0)), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), Name(kT0 + 1000)), names.end());
}

TEST(HostileInput, AppendThatLeavesTheRangeOfADoubleIsRefusedAndTheCounterKept) {
    struct Case {
        char const* label;
        std::string stored;
        double add;
    };
    double const huge = std::numeric_limits<double>::max();
    std::vector<Case> const cases = {
        {"not a number", "10.000000", std::nan("")},
        {"infinite", "10.000000", std::numeric_limits<double>::infinity()},
        {"overflow", std::string("1") + std::string(308, '0') + ".000000", huge},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        cratetest::LogCapture log;
        testkit::TempDir dir;
        Center center(dir.path());
        ASSERT_TRUE(center.dc.recover(false));
        center.dc.saveData("n", c.stored, true);
        double value = c.add;
        int result = 0;
        center.dc.appendDoubleData("n", value, result, true);
        EXPECT_EQ(result, Crate::kResultRefused);
        EXPECT_TRUE(std::isnan(value) == std::isnan(c.add) && (std::isnan(value) || value == c.add));
        EXPECT_EQ(center.stored("n"), c.stored);
        EXPECT_TRUE(log.contains("累加结果不是有限数"));
        // The counter still counts.
        double one = 1;
        center.dc.appendDoubleData("n", one, result, true);
        EXPECT_EQ(result, Crate::kResultOk);
    }
}

TEST(HostileInput, SnapshotNamedFarInTheFutureDoesNotOutrankNewerData) {
    testkit::TempDir dir;
    FakeClock clock;
    clock.ms = kT0 + 60000;
    cratetest::LogCapture log;
    std::string const stray = "Recover9999999999999999999.txt";
    testkit::writeFile(dir.file(stray), Record("k", "stray"));
    testkit::writeFile(dir.file(Name(kT0)), Record("k", "real"));
    EXPECT_EQ(Recovered(dir.path(), {"k"}, &clock), (std::map<std::string, std::string>{{"k", "real"}}));
    EXPECT_TRUE(log.contains("快照文件名时间不合理"));
    // New snapshots are named by the clock again, not after the stray file.
    Crate::DataAccessInterface store(Crate::RecoverTableOptions{dir.path(), 1, clock.fn()});
    std::string sub;
    store.Data_Rescover(sub, false);
    store.Data_Add("k", "newer", true, true);
    ASSERT_TRUE(store.Data_Flush());
    auto const names = cratetest::SnapshotNames(dir.path());
    EXPECT_NE(std::find(names.begin(), names.end(), Name(clock.ms.load())), names.end());
}

TEST(HostileInput, ShortAndDamagedSnapshotsAreReadWithinTheirBytes) {
    struct Case {
        char const* label;
        std::string bytes;
    };
    // Under the address sanitizer these would report any read beyond the record's buffer.
    std::vector<Case> const cases = {
        {"13 bytes: a record of total 1", "yqmz" + U64(1) + "x"},
        {"total 8, key length only", "yqmz" + U64(8) + U64(1)},
        {"total 17, empty data", "yqmz" + U64(17) + U64(1) + "k" + U64(0)},
        {"key length past the record", "yqmz" + U64(18) + U64(1000) + "k" + U64(1) + "v"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        testkit::TempDir dir;
        testkit::writeFile(dir.file(Name(kT0)), c.bytes + Record("z", "ok"));
        EXPECT_EQ(Recovered(dir.path(), {"k", "z"}), (std::map<std::string, std::string>{{"z", "ok"}}));
    }
}

TEST(HostileInput, FullSaveQueueRefusesWithAResultAndALogLine) {
    testkit::TempDir dir;
    cratetest::LogCapture log;
    Center center(dir.path(), nullptr, Crate::SaveQueueLimits{4, 1 << 20});
    ASSERT_TRUE(center.dc.recover(false));
    // Hold the save worker inside its first persisted save.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> holding{false};
    center.store->SetChangeListener([&](std::string&, std::string&) {
        holding = true;
        released.wait();
    });
    EXPECT_EQ(center.dc.saveData("held", "1", true), Crate::kResultOk);
    ASSERT_TRUE(WaitFor([&] { return holding.load(); }));
    std::vector<Crate::DataResult> results;
    for (int i = 0; i < 6; ++i) results.push_back(center.dc.saveData("k" + std::to_string(i), "v", true));
    EXPECT_EQ(results, (std::vector<Crate::DataResult>{Crate::kResultOk, Crate::kResultOk, Crate::kResultOk,
                                                        Crate::kResultOk, Crate::kResultRefused,
                                                        Crate::kResultRefused}));
    EXPECT_TRUE(log.contains("保存队列已满"));
    // A value larger than the byte bound is refused even with room for records.
    release.set_value();
    center.dc.WaitSavesApplied();
    EXPECT_EQ(center.dc.saveData("big", std::string((1 << 20) + 1, 'x'), false), Crate::kResultRefused);
    EXPECT_EQ(center.stored("k3"), "v");
    EXPECT_EQ(center.stored("k4"), "");
}

TEST(HostileInput, StopWhileAModuleKeepsSavingReturnsAndKeepsEveryAcceptedSave) {
    testkit::TempDir dir;
    constexpr int kKeys = 500;
    std::map<std::string, std::string> lastAccepted;
    {
        Center center(dir.path());
        ASSERT_TRUE(center.dc.recover(false));
        std::atomic<bool> go{true};
        std::atomic<int> saves{0};
        std::thread saver([&] {
            for (int i = 0; go.load(); ++i) {
                std::string const key = "k" + std::to_string(i % kKeys);
                if (center.dc.saveData(key, std::to_string(i), true) == Crate::kResultOk) {
                    lastAccepted[key] = std::to_string(i);
                }
                saves = i;
            }
        });
        EXPECT_TRUE(WaitFor([&] { return saves.load() > 5 * kKeys; }));
        auto stopped = std::async(std::launch::async, [&] { return center.dc.Stop(); });
        // Bounded by the queue, not by the saver: generous for a loaded machine.
        EXPECT_EQ(stopped.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        go = false;
        saver.join();
        EXPECT_TRUE(stopped.get());
        // Refused from now on, with a result.
        EXPECT_EQ(center.dc.saveData("late", "1", true), Crate::kResultRefused);
    }
    ASSERT_EQ(lastAccepted.size(), static_cast<std::size_t>(kKeys));
    std::vector<std::string> keys;
    for (auto const& kv : lastAccepted) keys.push_back(kv.first);
    EXPECT_EQ(Recovered(dir.path(), keys), lastAccepted);
}

}  // namespace
