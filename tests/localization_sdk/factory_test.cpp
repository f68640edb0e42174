// Localizer registration, object creation and the dependency cycle check.
#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <string>
#include <utility>
#include <vector>

#include "basis/algorithm_register.h"
#include "basis/sdk_entry.h"
#include "localization_sdk/test_localizers.h"

namespace {

using Table = std::vector<std::pair<YqLocalizationType, std::list<YqLocalizationType>>>;

YqLocalizationType T(int v) { return static_cast<YqLocalizationType>(v); }

Table systemTable() {
    return {{T(1), {T(4), T(5)}}, {T(2), {}},           {T(4), {T(5)}}, {T(5), {}},
            {T(6), {}},           {T(7), {T(6), T(8)}}, {T(8), {}},     {T(11), {T(7)}}};
}

std::list<std::string> loopsOf(Table const& table) {
    sdk::localizer_depends manager;
    for (auto const& e : table) manager.set_table(e);
    return manager.get_loops();
}

TEST(SdkFactory, TheRegisteredTableHasNoLoopAndMatchesTheSystemTable) {
    auto const& registered = sdk::localizer_depends::instance().table();
    Table copy(registered.begin(), registered.end());
    EXPECT_TRUE(loopsOf(copy).empty());
    for (auto const& e : systemTable()) {
        SCOPED_TRACE("type " + std::to_string(e.first));
        ASSERT_EQ(registered.count(e.first), 1u);
        EXPECT_EQ(registered.at(e.first), e.second);
    }
}

TEST(SdkFactory, LoopsAreReportedOnePerLineWithOnlyTheirOwnTypes) {
    struct Case {
        std::string label;
        Table table;
        std::list<std::string> loops;
    };
    Table sevenElevenLoop = systemTable();
    sevenElevenLoop[5].second.push_back(T(11));  // 7 also depends on 11
    std::vector<Case> const cases{
        {"system table", systemTable(), {}},
        {"nothing", {}, {}},
        {"7 and 11 depend on each other", sevenElevenLoop, {"7 11 "}},
        {"self loop", {{T(3), {T(3)}}}, {"3 "}},
        {"self loop beside a pruned chain", {{T(3), {T(3)}}, {T(2), {T(1)}}, {T(1), {}}}, {"3 "}},
        {"two cycles", {{T(1), {T(2)}}, {T(2), {T(1)}}, {T(4), {T(5)}}, {T(5), {T(4)}}}, {"1 2 ", "4 5 "}},
        {"dependent of a cycle is not listed", {{T(1), {T(2)}}, {T(2), {T(1)}}, {T(3), {T(1)}}}, {"1 2 "}},
        {"three-type cycle", {{T(1), {T(2)}}, {T(2), {T(4)}}, {T(4), {T(1)}}}, {"1 2 4 "}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(loopsOf(c.table), c.loops);
    }
}

TEST(SdkFactory, TheCheckConsumesTheGraphButKeepsTheTable) {
    sdk::localizer_depends manager;
    manager.set_table({T(7), {T(11)}});
    manager.set_table({T(11), {T(7)}});
    EXPECT_EQ(manager.get_loops().size(), 1u);
    EXPECT_TRUE(manager.get_loops().empty());
    EXPECT_EQ(manager.table().size(), 2u);
}

TEST(SdkFactory, ASecondRegistrationOfATypeIsIgnored) {
    sdk::localizer_depends manager;
    manager.set_table({T(1), {T(4)}});
    manager.set_table({T(1), {T(2)}});
    EXPECT_EQ(manager.table().at(T(1)), (std::list<YqLocalizationType>{T(4)}));

    sdk::ClassFactory<int, int, int (*)()> factory;
    factory.add_creator(1, [] { return 1; });
    factory.add_creator(1, [] { return 2; });
    factory.add_size(1, 8);
    factory.add_size(1, 16);
    EXPECT_EQ(factory.creator(1)(), 1);
    EXPECT_EQ(factory.size(1), 8u);
    EXPECT_EQ(factory.creator(9), nullptr);
}

TEST(SdkFactory, ACycleIsReportedOnStandardErrorAndFailsTheCheck) {
    sdk::localizer_depends manager;
    for (auto const& e : systemTable()) manager.set_table(e);
    manager.set_table({T(11), {T(7)}});
    manager.set_table({T(7), {T(11)}});  // a second list is ignored, but its edges count
    testing::internal::CaptureStderr();
    EXPECT_THROW(sdk::sdk_entry::check_dependencies(manager), std::runtime_error);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "depends with loop\n\t7 11 \n");
}

struct SdkFactoryEntry : ::testing::Test {
    void SetUp() override {
        sdktest::Events::instance().clear();
        sdktest::resetCounters();
    }
};

TEST_F(SdkFactoryEntry, AnEntryOwnsOneUnstartedObjectPerTypeAndStopsEachOnceWhenDestroyed) {
    {
        sdk::sdk_entry entry;
        entry.create_all_objects();
        std::vector<int> types;
        for (auto const& a : entry.algorithms()) {
            types.push_back(a.first);
            EXPECT_EQ(a.second->type(), a.first);
            EXPECT_EQ(a.second->registry(), &entry.registry());
        }
        std::sort(types.begin(), types.end());
        EXPECT_EQ(types, sdktest::registeredTypes());
        for (int t : types) EXPECT_EQ(sdktest::counters(t).starts.load(), 0) << t;
        EXPECT_TRUE(entry.registry().enabled().empty());

        // Registered in their constructors, silent until enabled.
        std::vector<int> receivers;
        entry.registry().call_function("probe", receivers);
        EXPECT_TRUE(receivers.empty());
        entry.registry().enable(entry.algorithms().at(5));
        entry.registry().call_function("probe", receivers);
        EXPECT_EQ(receivers, (std::vector<int>{5}));
        entry.registry().disable(entry.algorithms().at(5));
    }
    for (int t : sdktest::registeredTypes()) {
        SCOPED_TRACE("type " + std::to_string(t));
        EXPECT_EQ(sdktest::counters(t).stops.load(), 1);
    }
}

TEST_F(SdkFactoryEntry, TwoEntriesHaveSeparateObjectsAndRegistries) {
    sdk::sdk_entry a;
    sdk::sdk_entry b;
    a.create_all_objects();
    b.create_all_objects();
    EXPECT_NE(a.algorithms().at(1), b.algorithms().at(1));
    a.registry().enable(a.algorithms().at(1));
    std::vector<int> receivers;
    b.registry().call_function("probe", receivers);
    EXPECT_TRUE(receivers.empty());
    a.registry().disable(a.algorithms().at(1));
}

}  // namespace
