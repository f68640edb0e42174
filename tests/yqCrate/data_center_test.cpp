// The data center's handlers without the bus: result codes, number texts, appends, task 2211,
// subscriptions and the ready rule.

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "kit/test_paths.h"
#include "yqCrate/DataCenter.h"
#include "yqCrate/NumberText.h"
#include "crate_test_util.h"

namespace data_center_test {

namespace {

using cratetest::WaitFor;

struct Delivery {
    std::string subscriber, key, value;
    bool operator==(Delivery const& o) const {
        return subscriber == o.subscriber && key == o.key && value == o.value;
    }
};

std::ostream& operator<<(std::ostream& os, Delivery const& d) {
    return os << d.subscriber << "(" << d.key << "," << d.value << ")";
}

// A data center over a store in a temporary folder; persisted saves are announced to the center
// itself as the module does through the bus; deliveries are recorded.
struct Center {
    explicit Center(bool ready = true)
        : store(std::make_shared<Crate::DataAccessInterface>(Crate::RecoverTableOptions{dir.path(), 200, nullptr})),
          dc(store, [this](std::string const& s, std::string const& k, std::string const& v) {
              std::lock_guard<std::mutex> lock(mutex);
              deliveries.push_back({s, k, v});
          }) {
        store->SetChangeListener([this](std::string& k, std::string& v) { dc.recvChangedData(k, v); });
        if (ready) {
            EXPECT_TRUE(dc.recover(false));
        }
    }
    ~Center() {
        dc.Stop();
        store->SetChangeListener(nullptr);
    }
    std::vector<Delivery> got() {
        std::lock_guard<std::mutex> lock(mutex);
        return deliveries;
    }
    // Stored value after every queued save was applied.
    std::string stored(std::string const& key) {
        dc.WaitSavesApplied();
        return store->Data_Get(key);
    }

    testkit::TempDir dir;
    std::shared_ptr<Crate::DataAccessInterface> store;
    std::mutex mutex;
    std::vector<Delivery> deliveries;
    Crate::DataCenter dc;
};

// ---- result codes ----

struct ResultCase {
    char const* label;
    bool ready;
    std::map<std::string, std::string> stored;
    char op;  // 'g' get, 'd' delete, 'a' append
    std::string key;
    double appendValue;
    int result;
    std::string value;        // get: value argument afterwards
    double appendResult;      // append: value argument afterwards
    std::string storedAfter;  // stored text of key afterwards
};

class CrateResultCodes : public ::testing::TestWithParam<ResultCase> {};

TEST_P(CrateResultCodes, AnswerAsDocumented) {
    auto const& c = GetParam();
    Center center(false);
    for (auto const& [k, v] : c.stored) {
        center.store->Data_Add(k, v, false, true);
    }
    if (c.ready) {
        ASSERT_TRUE(center.dc.recover(false));
    }
    int result = -7;
    if (c.op == 'g') {
        std::string value = "unchanged";
        center.dc.getData(c.key, value, result);
        EXPECT_EQ(value, c.value) << c.label;
    } else if (c.op == 'd') {
        center.dc.delData(c.key, result);
    } else {
        double value = c.appendValue;
        center.dc.appendDoubleData(c.key, value, result, true);
        EXPECT_DOUBLE_EQ(value, c.appendResult) << c.label;
    }
    EXPECT_EQ(result, c.result) << c.label;
    EXPECT_EQ(center.stored(c.key), c.storedAfter) << c.label;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CrateResultCodes,
    ::testing::Values(
        ResultCase{"get_before_ready", false, {{"k", "v"}}, 'g', "k", 0, 2, "unchanged", 0, "v"},
        ResultCase{"get_missing", true, {}, 'g', "k", 0, 3, "", 0, ""},
        ResultCase{"get_present", true, {{"k", "v"}}, 'g', "k", 0, 1, "v", 0, "v"},
        ResultCase{"get_empty_key", true, {}, 'g', "", 0, 3, "", 0, ""},
        ResultCase{"delete_before_ready", false, {{"k", "v"}}, 'd', "k", 0, 2, "", 0, "v"},
        ResultCase{"delete_missing", true, {}, 'd', "k", 0, 0, "", 0, ""},
        ResultCase{"delete_present", true, {{"k", "v"}}, 'd', "k", 0, 1, "", 0, ""},
        ResultCase{"append_before_ready", false, {{"k", "10"}}, 'a', "k", 0.5, 2, "", 0.5, "10"},
        ResultCase{"append_onto_number", true, {{"k", "10"}}, 'a', "k", 0.5, 1, "", 10.5, "10.500000"},
        ResultCase{"append_to_missing_key", true, {}, 'a', "k", 2.5, 1, "", 2.5, "2.500000"},
        ResultCase{"append_onto_text", true, {{"k", "abc"}}, 'a', "k", 1.0, 4, "", 1.0, "abc"},
        ResultCase{"append_onto_huge_number", true, {{"k", std::string(400, '9')}}, 'a', "k", 1.0, 4, "", 1.0,
                   std::string(400, '9')}),
    [](auto const& info) { return std::string(info.param.label); });

// ---- number texts ----

struct NumberCase {
    char const* label;
    std::string text;
    bool number;
};

class CrateNumberText : public ::testing::TestWithParam<NumberCase> {};

TEST_P(CrateNumberText, FollowsTheDecimalPattern) {
    auto const& c = GetParam();
    EXPECT_EQ(Crate::IsDecimalText(c.text), c.number) << c.label;
    // And through "DB_AppendDouble": a number is added to, anything else gives 4.
    Center center;
    center.store->Data_Add("k", c.text, false, true);
    double value = 1;
    int result = -1;
    center.dc.appendDoubleData("k", value, result, false);
    EXPECT_EQ(result, c.number ? 1 : 4) << c.label;
}

INSTANTIATE_TEST_SUITE_P(Table, CrateNumberText,
                         ::testing::Values(NumberCase{"minus_point_five", "-.5", true},
                                           NumberCase{"leading_zeros", "007", true},
                                           NumberCase{"plain", "12.25", true},
                                           NumberCase{"negative", "-3", true},
                                           NumberCase{"point_without_digit", "5.", false},
                                           NumberCase{"exponent", "1e3", false},
                                           NumberCase{"plus_sign", "+1", false},
                                           NumberCase{"leading_blank", " 1", false},
                                           NumberCase{"trailing_newline", "1\n", false},
                                           NumberCase{"letters", "abc", false},
                                           NumberCase{"two_points", "1.2.3", false},
                                           NumberCase{"minus_only", "-", false},
                                           NumberCase{"point_only", ".", false},
                                           NumberCase{"decimal_comma", "1,5", false}),
                         [](auto const& info) { return std::string(info.param.label); });

struct FormatCase {
    char const* label;
    double value;
    std::string text;
};

class CrateSumFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(CrateSumFormat, WritesSixDigitsAfterThePoint) {
    EXPECT_EQ(Crate::FormatFixed6(GetParam().value), GetParam().text) << GetParam().label;
}

INSTANTIATE_TEST_SUITE_P(Table, CrateSumFormat,
                         ::testing::Values(FormatCase{"two_and_a_half", 2.5, "2.500000"},
                                           FormatCase{"negative_half", -0.5, "-0.500000"},
                                           FormatCase{"zero", 0.0, "0.000000"},
                                           FormatCase{"rounds_to_six", 0.1234567, "0.123457"},
                                           FormatCase{"million", 1e6, "1000000.000000"},
                                           FormatCase{"tiny_rounds_to_zero", 1e-9, "0.000000"}),
                         [](auto const& info) { return std::string(info.param.label); });

TEST(CrateAppend, ReadsMinusPointFiveAndLeadingZerosAsNumbers) {
    Center center;
    center.store->Data_Add("a", "-.5", false, true);
    center.store->Data_Add("b", "007", false, true);
    double a = 1, b = 1;
    int r = 0;
    center.dc.appendDoubleData("a", a, r, false);
    center.dc.appendDoubleData("b", b, r, false);
    EXPECT_DOUBLE_EQ(a, 0.5);
    EXPECT_DOUBLE_EQ(b, 8);
    EXPECT_EQ(center.stored("a"), "0.500000");
    EXPECT_EQ(center.stored("b"), "8.000000");
}

TEST(CrateAppend, ConcurrentAppendsOnOneKeyLoseNoAddition) {
    Center center;
    constexpr int kThreads = 8, kEach = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) {
                double v = 1;
                int r = 0;
                center.dc.appendDoubleData("counter", v, r, i % 2 == 0);
                EXPECT_EQ(r, 1);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(center.stored("counter"), "800.000000");
}

TEST(CrateAppend, SeesASaveQueuedJustBefore) {
    Center center;
    center.dc.saveData("k", "5", true);
    double v = 1;
    int r = 0;
    center.dc.appendDoubleData("k", v, r, true);
    EXPECT_DOUBLE_EQ(v, 6);
    EXPECT_EQ(center.stored("k"), "6.000000");
}

TEST(CrateAppend, AppendFromAChangeListenerOnTheSaveWorkerDoesNotHang) {
    Center center;
    // Every persisted save of "trigger" adds 1 to "counter" on the saving thread.
    center.store->SetChangeListener([&](std::string& k, std::string& v) {
        if (k == "trigger") {
            double one = 1;
            int r = 0;
            center.dc.appendDoubleData("counter", one, r, false);
        }
        center.dc.recvChangedData(k, v);
    });
    center.dc.saveData("trigger", "x", true);
    center.dc.saveData("trigger", "y", true);
    EXPECT_TRUE(WaitFor([&] { return center.stored("counter") == "2.000000"; }));
}

// ---- saves and the ready rule ----

TEST(CrateSave, BeforeReadyNothingIsQueued) {
    cratetest::LogCapture log;
    Center center(false);
    center.dc.saveData("k", "v", true);
    center.dc.recvTask(Crate::kStorePairsCommand, R"({"a":"1"})");
    center.dc.recvTask(1, "");
    ASSERT_TRUE(center.dc.recover(false));
    EXPECT_EQ(center.stored("k"), "");
    EXPECT_EQ(center.stored("a"), "");
    EXPECT_EQ(log.count("数据中心没有准备就绪"), 3);
    EXPECT_TRUE(log.contains("保存数据：k长度:1是否可保存:0"));
}

TEST(CrateSave, AppliesSavesInArrivalOrder) {
    Center center;
    for (int i = 0; i < 500; ++i) {
        center.dc.saveData("k", std::to_string(i), i % 3 == 0);
    }
    EXPECT_EQ(center.stored("k"), "499");
}

TEST(CrateSave, EmptyValueIsRefusedByTheStoreWithALogLine) {
    cratetest::LogCapture log;
    Center center;
    center.dc.saveData("k", "", true);
    center.dc.WaitSavesApplied();
    EXPECT_TRUE(log.contains("处理内部数据失败:k"));
}

TEST(CrateSave, StopStoresQueuedSavesAndWritesAFinalSnapshot) {
    testkit::TempDir dir;
    {
        auto store = std::make_shared<Crate::DataAccessInterface>(Crate::RecoverTableOptions{dir.path(), 600000, nullptr});
        Crate::DataCenter dc(store, nullptr);
        ASSERT_TRUE(dc.recover(false));
        for (int i = 0; i < 200; ++i) {
            dc.saveData("key" + std::to_string(i), "v" + std::to_string(i), true);
        }
        EXPECT_TRUE(dc.Stop());
        EXPECT_TRUE(dc.Stop());  // a second stop returns at once
    }
    Crate::DataAccessInterface again(Crate::RecoverTableOptions{dir.path(), 600000, nullptr});
    std::string sub;
    ASSERT_TRUE(again.Data_Rescover(sub, false));
    EXPECT_EQ(again.table().Size(), 200u);
    EXPECT_EQ(again.Data_Get("key199"), "v199");
}

// ---- task 2211 ----

struct TaskCase {
    char const* label;
    int command;
    std::string params;
    std::map<std::string, std::string> stored;
};

class CrateStorePairsTask : public ::testing::TestWithParam<TaskCase> {};

TEST_P(CrateStorePairsTask, StoresThePairsOfTheParamsText) {
    auto const& c = GetParam();
    Center center;
    center.dc.recvTask(c.command, c.params);
    center.dc.WaitSavesApplied();
    std::map<std::string, std::string> got;
    for (std::string k : {"a", "b", "n", "o", "e", "f", "arr"}) {
        std::string v = center.store->Data_Get(k);
        if (!v.empty()) got[k] = v;
    }
    EXPECT_EQ(got, c.stored) << c.label;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CrateStorePairsTask,
    ::testing::Values(TaskCase{"two_texts", 2211, R"({"b":"2","a":"1"})", {{"a", "1"}, {"b", "2"}}},
                      TaskCase{"number_as_text", 2211, R"({"n":2.5})", {{"n", "2.5"}}},
                      TaskCase{"object_as_compact_json", 2211, R"({"o": { "x" : 1 }})", {{"o", R"({"x":1})"}}},
                      TaskCase{"boolean_first_stores_nothing", 2211, R"({"f":true,"a":"1"})", {}},
                      TaskCase{"array_after_text_keeps_text", 2211, R"({"a":"1","arr":[1]})", {{"a", "1"}}},
                      TaskCase{"repeated_key_keeps_first", 2211, R"({"a":"1","a":"2"})", {{"a", "1"}}},
                      TaskCase{"null_member_is_refused_by_the_store", 2211, R"({"e":null,"a":"1"})", {{"a", "1"}}},
                      TaskCase{"no_json", 2211, "not json", {}},
                      TaskCase{"json_null", 2211, "null", {}},
                      TaskCase{"json_array", 2211, "[1,2]", {}},
                      TaskCase{"other_command", 2210, R"({"a":"1"})", {}}),
    [](auto const& info) { return std::string(info.param.label); });

TEST(CrateStorePairsTask, PairsArePersistedAndLoggedInKeyOrder) {
    cratetest::LogCapture log;
    Center center;
    center.dc.recvTask(2211, R"({"b":"2","a":"1"})");
    center.dc.WaitSavesApplied();
    auto const texts = log.texts();
    auto const ia = std::find(texts.begin(), texts.end(), "clear k:a value: 1");
    auto const ib = std::find(texts.begin(), texts.end(), "clear k:b value: 2");
    ASSERT_NE(ia, texts.end());
    ASSERT_NE(ib, texts.end());
    EXPECT_LT(ia - texts.begin(), ib - texts.begin());
    EXPECT_TRUE(WaitFor([&] { return center.got().size() == 0; }));  // nobody subscribed
    EXPECT_TRUE(center.store->Data_Flush());
    auto const names = cratetest::SnapshotNames(center.dir.path());
    ASSERT_FALSE(names.empty());
    std::vector<std::pair<std::string, std::string>> recs;
    ASSERT_TRUE(cratetest::ParseSnapshot(testkit::readFile(center.dir.path() + "/" + names.back()), recs));
    EXPECT_EQ(recs, (std::vector<std::pair<std::string, std::string>>{{"a", "1"}, {"b", "2"}}));
}

// ---- subscriptions ----

struct SubscriptionCase {
    char const* label;
    std::vector<std::pair<std::string, std::string>> subscribe;  // subscriber, key
    std::vector<std::tuple<std::string, std::string, bool>> saves;  // key, value, persist
    std::vector<Delivery> expected;
};

class CrateSubscriptions : public ::testing::TestWithParam<SubscriptionCase> {};

TEST_P(CrateSubscriptions, DeliverPersistedSavesToSubscribers) {
    auto const& c = GetParam();
    Center center;
    for (auto const& [s, k] : c.subscribe) center.dc.setSubscribe(s, k);
    for (auto const& [k, v, p] : c.saves) center.dc.saveData(k, v, p);
    // A marker change last: once it is delivered, every earlier one has been handled.
    center.dc.setSubscribe("zz_marker", "zz_end");
    center.dc.saveData("zz_end", "1", true);
    ASSERT_TRUE(WaitFor([&] { auto g = center.got(); return !g.empty() && g.back().subscriber == "zz_marker"; }));
    auto got = center.got();
    got.pop_back();
    EXPECT_EQ(got, c.expected) << c.label;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CrateSubscriptions,
    ::testing::Values(
        SubscriptionCase{"same_name_twice_is_called_once", {{"cb", "k"}, {"cb", "k"}}, {{"k", "v", true}},
                         {{"cb", "k", "v"}}},
        SubscriptionCase{"one_name_two_keys", {{"cb", "a"}, {"cb", "b"}}, {{"a", "1", true}, {"b", "2", true}},
                         {{"cb", "a", "1"}, {"cb", "b", "2"}}},
        SubscriptionCase{"names_in_ascending_order", {{"z", "k"}, {"a", "k"}}, {{"k", "v", true}},
                         {{"a", "k", "v"}, {"z", "k", "v"}}},
        SubscriptionCase{"unchanged_value_is_announced_again", {{"cb", "k"}}, {{"k", "v", true}, {"k", "v", true}},
                         {{"cb", "k", "v"}, {"cb", "k", "v"}}},
        SubscriptionCase{"key_without_subscriber", {{"cb", "other"}}, {{"k", "v", true}}, {}},
        SubscriptionCase{"memory_only_save_is_not_announced", {{"cb", "k"}}, {{"k", "v", false}}, {}},
        SubscriptionCase{"refused_save_is_not_announced", {{"cb", "k"}}, {{"k", "", true}}, {}},
        SubscriptionCase{"exact_key_only", {{"cb", "k"}}, {{"k2", "v", true}, {"K", "v", true}}, {}}),
    [](auto const& info) { return std::string(info.param.label); });

TEST(CrateSubscriptionsExtra, DeleteIsNotAnnouncedAndSubscribingWorksBeforeReady) {
    Center center(false);
    center.dc.setSubscribe("cb", "k");
    ASSERT_TRUE(center.dc.recover(false));
    center.dc.saveData("k", "v", true);
    ASSERT_TRUE(WaitFor([&] { return center.got().size() == 1; }));
    int r = 0;
    center.dc.delData("k", r);
    EXPECT_EQ(r, 1);
    center.dc.recvChangedData("k", "by hand");  // a module may announce itself
    ASSERT_TRUE(WaitFor([&] { return center.got().size() == 2; }));
    EXPECT_EQ(center.got().back(), (Delivery{"cb", "k", "by hand"}));
}

TEST(CrateSubscriptionsExtra, ACallbackMaySubscribeAgain) {
    testkit::TempDir dir;
    auto store = std::make_shared<Crate::DataAccessInterface>(Crate::RecoverTableOptions{dir.path(), 200, nullptr});
    Crate::DataCenter* self = nullptr;
    std::atomic<int> calls{0};
    Crate::DataCenter dc(store, [&](std::string const&, std::string const& k, std::string const&) {
        self->setSubscribe("second", k);  // would wait forever if deliveries held the table lock
        ++calls;
    });
    self = &dc;
    dc.setSubscribe("first", "k");
    dc.recvChangedData("k", "1");
    ASSERT_TRUE(WaitFor([&] { return calls.load() == 1; }));
    dc.recvChangedData("k", "2");
    EXPECT_TRUE(WaitFor([&] { return calls.load() == 3; }));
    dc.Stop();
}

struct RemoveCase {
    char const* label;
    std::vector<std::pair<std::string, std::string>> subscribe;
    std::string removed;
    std::map<std::string, std::set<std::string>> expected;
};

class CrateRemoveSubscriber : public ::testing::TestWithParam<RemoveCase> {};

TEST_P(CrateRemoveSubscriber, RemovesFromTheFirstKeyOnly) {
    Crate::SubscriptionTable table;
    for (auto const& [s, k] : GetParam().subscribe) table.Subscribe(s, k);
    table.Remove(GetParam().removed);
    EXPECT_EQ(table.Entries(), GetParam().expected) << GetParam().label;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CrateRemoveSubscriber,
    ::testing::Values(RemoveCase{"stays_on_later_key", {{"cb", "a"}, {"cb", "b"}}, "cb", {{"a", {}}, {"b", {"cb"}}}},
                      RemoveCase{"others_untouched", {{"cb", "a"}, {"x", "a"}}, "cb", {{"a", {"x"}}}},
                      RemoveCase{"unknown_name", {{"cb", "a"}}, "nobody", {{"a", {"cb"}}}},
                      RemoveCase{"first_in_key_order", {{"cb", "b"}, {"cb", "a"}}, "cb", {{"a", {}}, {"b", {"cb"}}}}),
    [](auto const& info) { return std::string(info.param.label); });

TEST(CrateNotifier, StoppingDropsQueuedMessages) {
    Crate::SubscriptionTable table;
    table.Subscribe("cb", "k");
    std::promise<void> entered;
    std::promise<void> release;
    auto releaseFuture = release.get_future().share();
    std::atomic<int> calls{0};
    Crate::ChangeNotifier notifier(table, [&](std::string const&, std::string const&, std::string const&) {
        if (calls++ == 0) {
            entered.set_value();
            releaseFuture.wait();
        }
    });
    notifier.Push("k", "1");
    entered.get_future().wait();
    notifier.Push("k", "2");
    notifier.Push("k", "3");
    std::thread stopper([&] { notifier.Stop(); });
    ASSERT_TRUE(WaitFor([&] { return notifier.stopping(); }));
    release.set_value();
    stopper.join();
    EXPECT_EQ(calls.load(), 1);
}

TEST(CrateMemTable, ListenerMayUseTheStoreOnTheSavingThread) {
    testkit::TempDir dir;
    Crate::DataAccessInterface store(Crate::RecoverTableOptions{dir.path(), 200, nullptr});
    store.SetChangeListener([&](std::string& k, std::string& v) {
        if (k == "source") {
            store.Data_Add("echo", store.Data_Get("source") + "!", false, true);
        }
    });
    auto done = std::async(std::launch::async, [&] { return store.Data_Add("source", "hi", true, true); });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the save lock was still held";
    EXPECT_TRUE(done.get());
    EXPECT_EQ(store.Data_Get("echo"), "hi!");
    store.SetChangeListener(nullptr);
}

// Only persisted saves are announced, each to the listener set at the time; a replaced or cleared
// listener hears nothing more.
TEST(CrateMemTable, PersistedSavesReachOnlyTheCurrentListener) {
    testkit::TempDir dir;
    Crate::DataAccessInterface store(Crate::RecoverTableOptions{dir.path(), 200, nullptr});
    std::vector<std::string> first, second;
    EXPECT_TRUE(store.Data_Add("before", "1", true, true));  // nobody listens yet
    store.SetChangeListener([&](std::string& k, std::string& v) { first.push_back(k + "=" + v); });
    EXPECT_TRUE(store.Data_Add("a", "1", true, true));
    EXPECT_TRUE(store.Data_Add("memory", "1", false, true));  // not persisted: not announced
    store.SetChangeListener([&](std::string& k, std::string& v) { second.push_back(k + "=" + v); });
    EXPECT_TRUE(store.Data_Add("b", "2", true, true));
    store.SetChangeListener(nullptr);
    EXPECT_TRUE(store.Data_Add("c", "3", true, true));
    EXPECT_EQ(first, std::vector<std::string>({"a=1"}));
    EXPECT_EQ(second, std::vector<std::string>({"b=2"}));
}

struct AddCase {
    char const* label;
    std::string key, data;
    bool ok;
};

class CrateMemTableAdd : public ::testing::TestWithParam<AddCase> {};

TEST_P(CrateMemTableAdd, RefusesWhatCouldNotBeReadBack) {
    testkit::TempDir dir;
    Crate::DataAccessInterface store(Crate::RecoverTableOptions{dir.path(), 200, nullptr});
    EXPECT_EQ(store.Data_Add(GetParam().key, GetParam().data, true, true), GetParam().ok) << GetParam().label;
    EXPECT_EQ(store.table().Size(), GetParam().ok ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, CrateMemTableAdd,
                         ::testing::Values(AddCase{"plain", "k", "v", true},
                                           AddCase{"binary_data", "k", std::string("a\0b", 3), true},
                                           AddCase{"empty_key", "", "v", false},
                                           AddCase{"empty_data", "k", "", false},
                                           AddCase{"nul_in_key", std::string("a\0b", 3), "v", false}),
                         [](auto const& info) { return std::string(info.param.label); });

TEST(CrateMemTable, ReplaceFalseKeepsTheOldValue) {
    cratetest::LogCapture log;
    testkit::TempDir dir;
    Crate::DataAccessInterface store(Crate::RecoverTableOptions{dir.path(), 200, nullptr});
    int announced = 0;
    store.SetChangeListener([&](std::string&, std::string&) { ++announced; });
    EXPECT_TRUE(store.Data_Add("k", "1", true, true));
    EXPECT_FALSE(store.Data_Add("k", "2", true, false));
    EXPECT_TRUE(log.contains("保存数据失败"));
    EXPECT_EQ(store.Data_Get("k"), "1");
    EXPECT_TRUE(store.Data_Add("k", "3", true, true));
    EXPECT_EQ(announced, 2);
    EXPECT_TRUE(store.table().Contains("k"));
    EXPECT_FALSE(store.table().Contains(""));
    store.SetChangeListener(nullptr);
}

}  // namespace

}  // namespace data_center_test
