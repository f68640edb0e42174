// Mode controls: defaults from the environment, counted switching with dependencies, status lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "basis/mode_control.h"
#include "basis/sdk_entry.h"
#include "kit/test_wait.h"
#include "localization_sdk/test_localizers.h"
#include "yqCommon/log_level.h"

namespace {

// The controls' status lines as they reach the log (category "LOC", info level), in order.
std::vector<std::string>& modeStatusLines() {
    // One list for the whole process, so it outlives the entries that log into it. SetUp() must
    // therefore empty it, or lines of the previous test would be taken for this one's.
    static std::vector<std::string> lines;
    return lines;
}

// The least entry: objects, the dependency check, the three controls, a log sink in the global set
// (status lines into modeStatusLines(), every other line into logs).
class TestEntry : public sdk::sdk_entry {
public:
    // The log sink is registered before the controls are built, because they report a status line
    // per type during construction and those lines would otherwise be lost.
    TestEntry() {
        create_all_objects();
        check_dependencies();
        registry().register_function("log", &TestEntry::log, this);
        controls = std::make_unique<localization_sdk::mode_controls>(this);
    }
    // Leaving the mode first lets the controls count their localizers down and stop them while the
    // objects still run; whatever is left is stopped afterwards.
    ~TestEntry() override {
        controls->set_mode(YQ_MODE_NONE);
        stop_all_objects();
    }
    void log(std::string const& category, common::LogLevel level, std::string const& text) {
        if (category == "LOC" && level == common::info) {
            modeStatusLines().push_back(text);
        } else {
            logs.push_back(category + " " + std::to_string(level) + " " + text);
        }
    }
    localization_sdk::localizer_control& localization() {
        // The cast is to a reference, so a control of another class throws std::bad_cast instead
        // of yielding a null.
        return dynamic_cast<localization_sdk::localizer_control&>(*controls->control(YQ_MODE_LOCALIZATION));
    }
    // Number of users that currently hold the type on. An unknown type throws from at() and does
    // not read as zero.
    int count(int type) { return localization().statuses().at(type).count; }

    std::unique_ptr<localization_sdk::mode_controls> controls;
    std::vector<std::string> logs;
};

// Redirects standard output, records starts and stops, and checks for each of them that the
// matching status line was logged beforehand. Tests create their TestEntry in the body, so the
// stops made by its destructor are checked as well, before TearDown() runs.
struct SdkModes : ::testing::Test {
    std::ostringstream out;  // the standard output while a test runs: the controls print nothing there
    std::streambuf* saved = nullptr;
    std::vector<std::string> misordered;  // Start()/Stop() seen without their status line just before

    void SetUp() override {
        unsetenv("YQ_PRESET_LOCALIZERS");
        unsetenv("YQ_FUSION");
        saved = std::cout.rdbuf(out.rdbuf());
        modeStatusLines().clear();
        sdktest::Events::instance().clear();
        sdktest::resetCounters();
        // Called at a localizer's Start() or Stop(). The newest status line must then belong to
        // that very switch: for a start of type 5 it begins with "Type(5) Switch To Status(1)" and
        // ends with " Enable IFace". This pins the order of log line first, action second.
        sdktest::Events::instance().onStartStop = [this](int type, bool start) {
            auto const& lines = modeStatusLines();
            std::string const expected =
                "Type(" + std::to_string(type) + ") Switch To Status(" + (start ? "1" : "0") + ")";
            std::string const suffix = start ? " Enable IFace" : " Disable IFace";
            // rfind(expected, 0) == 0 is a prefix test. The length is compared before the
            // subtraction below, since size() is unsigned and would wrap around for a line shorter
            // than the suffix.
            bool ok = !lines.empty() && lines.back().rfind(expected, 0) == 0 &&
                      lines.back().size() >= suffix.size() &&
                      lines.back().compare(lines.back().size() - suffix.size(), suffix.size(), suffix) == 0;
            if (!ok) misordered.push_back(std::to_string(type) + (start ? " start" : " stop"));
        };
    }
    void TearDown() override {
        // The callback captures this fixture, so it has to go before the fixture does. Standard
        // output is restored before the expectations, so that their failure messages reach the
        // real console.
        sdktest::Events::instance().onStartStop = nullptr;
        std::cout.rdbuf(saved);
        EXPECT_EQ(out.str(), "") << "the library printed on its client's standard output";
        EXPECT_TRUE(misordered.empty()) << "first: " << (misordered.empty() ? "" : misordered.front());
    }
    // Takes the recorded starts and stops. Tests also call it for its side effect alone, to
    // discard what happened before the step they look at.
    static std::vector<std::string> events() { return sdktest::Events::instance().take(); }
    static std::vector<std::string> lines() {
        std::vector<std::string> all;
        // The swap hands over the collected lines and leaves the shared list empty, so the next
        // call sees just what was logged since.
        all.swap(modeStatusLines());
        return all;
    }
};

std::vector<std::string> starts(std::vector<int> const& types) {
    std::vector<std::string> out;
    for (int t : types) out.push_back("start " + std::to_string(t));
    return out;
}
std::vector<std::string> stops(std::vector<int> const& types) {
    std::vector<std::string> out;
    for (int t : types) out.push_back("stop " + std::to_string(t));
    return out;
}

// Presets start before the fusion type, each type after its dependencies. With "1" the order is 5,
// 4, 1 and then 6, 8, 7, 11 for the default fusion. Type 5 is counted twice there, as the closure
// of 1 names it twice; "4:1" adds one more through type 4, which makes 3. A list that does not
// parse is dropped whole, so "1::2" starts neither type, while a trailing colon is accepted.
TEST_F(SdkModes, TheEnvironmentChoosesTheDefaults) {
    struct Case {
        std::string label;
        char const* preset;
        char const* fusion;
        std::vector<int> started;
        int countOf5;
    };
    std::vector<Case> const cases{
        {"nothing set", nullptr, nullptr, {6, 8, 7, 11}, 0},
        {"preset 1", "1", nullptr, {5, 4, 1, 6, 8, 7, 11}, 2},
        {"trailing colon", "1:", nullptr, {5, 4, 1, 6, 8, 7, 11}, 2},
        {"blank before digits", " 1", nullptr, {5, 4, 1, 6, 8, 7, 11}, 2},
        {"two presets", "4:1", nullptr, {5, 4, 1, 6, 8, 7, 11}, 3},
        {"leading colon", ":1", nullptr, {6, 8, 7, 11}, 0},
        {"two colons", "1::2", nullptr, {6, 8, 7, 11}, 0},
        {"no digits", "x", nullptr, {6, 8, 7, 11}, 0},
        {"out of int range", "99999999999", nullptr, {6, 8, 7, 11}, 0},
        {"fusion 7", nullptr, "7", {6, 8, 7}, 0},
        {"fusion unreadable", nullptr, "x", {6, 8, 7, 11}, 0},
        {"unregistered preset", "3", nullptr, {6, 8, 7, 11}, 0},
        {"unregistered fusion", nullptr, "13", {}, 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // A null pointer means the variable is absent, which differs from an empty value and must
        // not be passed to setenv().
        if (c.preset)
            setenv("YQ_PRESET_LOCALIZERS", c.preset, 1);
        else
            unsetenv("YQ_PRESET_LOCALIZERS");
        if (c.fusion)
            setenv("YQ_FUSION", c.fusion, 1);
        else
            unsetenv("YQ_FUSION");
        {
            // A new entry per case, created after the environment is set. Its destructor at the
            // end of the block stops the localizers before the next case begins.
            TestEntry entry;
            events();
            entry.controls->set_mode(YQ_MODE_LOCALIZATION);
            EXPECT_EQ(events(), starts(c.started));
            EXPECT_EQ(entry.count(5), c.countOf5);
            std::list<YqLocalizationType> active;
            entry.controls->activated(active);
            bool const laser = c.countOf5 > 0;
            EXPECT_EQ(active.size(), laser ? 1u : 0u) << "only types 1 and 2 are reported";
            // A number that parses but has no registered type leaves one line in the log. An
            // unregistered preset still lets the default fusion start, whereas an unregistered
            // fusion type starts nothing and is not replaced by the default.
            bool const unregistered =
                std::string(c.preset ? c.preset : "") == "3" || std::string(c.fusion ? c.fusion : "") == "13";
            EXPECT_EQ(entry.logs.size(), unregistered ? 1u : 0u);
        }
        // Drops the stops made by the entry's destructor.
        events();
    }
}

TEST_F(SdkModes, ClosuresListDependenciesDeepestFirst) {
    TestEntry entry;
    auto const& closures = entry.localization().closures();
    // Repetitions are kept on purpose of counting: 5 comes once ahead of 4, which needs it, and
    // once more for type 1. Removing the duplicate would change the counts the other tests expect.
    EXPECT_EQ(closures.at(1), (std::list<int>{5, 4, 5}));
    EXPECT_EQ(closures.at(4), (std::list<int>{5}));
    EXPECT_EQ(closures.at(7), (std::list<int>{6, 8}));
    EXPECT_EQ(closures.at(11), (std::list<int>{6, 8, 7}));
    EXPECT_TRUE(closures.at(2).empty());
    EXPECT_EQ(closures.count(13), 0u);
    // One status line per type: type, count, max count.
    auto const status = lines();
    EXPECT_NE(std::find(status.begin(), status.end(), "1\t0\t1"), status.end());
    // The largest int stands for a type that may have any number of users; type 1, with a maximum
    // of 1, can be switched on once.
    EXPECT_NE(std::find(status.begin(), status.end(), "5\t0\t2147483647"), status.end());
    EXPECT_EQ(status.size(), 8u);
}

TEST_F(SdkModes, OperateSwitchesTypeOneWithItsDependencies) {
    TestEntry entry;
    entry.controls->set_mode(YQ_MODE_LOCALIZATION);
    events();
    lines();
    // The printed count is the one before the switch. Type 5 goes 0 to 1 and starts, type 4
    // starts, type 5 goes 1 to 2 without a second start, and type 1 starts last.
    entry.controls->operate({YQ_LOC_LASER_2D}, true);
    EXPECT_EQ(events(), starts({5, 4, 1}));
    EXPECT_EQ(entry.count(5), 2);
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "Type(5) Switch To Status(1) : Count(0) MaxCount(2147483647) Enable IFace",
                           "Type(4) Switch To Status(1) : Count(0) MaxCount(2147483647) Enable IFace",
                           "Type(5) Switch To Status(1) : Count(1) MaxCount(2147483647)",
                           "Type(1) Switch To Status(1) : Count(0) MaxCount(1) Enable IFace"}));
    std::list<YqLocalizationType> active;
    entry.controls->activated(active);
    EXPECT_EQ(active, (std::list<YqLocalizationType>{YQ_LOC_LASER_2D}));

    // Switching off walks the same list backwards. Type 5 drops from 2 to 1 and keeps running
    // because 4 still needs it; it stops when the count reaches 0, after 4.
    entry.controls->operate({YQ_LOC_LASER_2D}, false);
    EXPECT_EQ(events(), stops({1, 4, 5}));
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "Type(1) Switch To Status(0) : Count(1) MaxCount(1) Disable IFace",
                           "Type(5) Switch To Status(0) : Count(2) MaxCount(2147483647)",
                           "Type(4) Switch To Status(0) : Count(1) MaxCount(2147483647) Disable IFace",
                           "Type(5) Switch To Status(0) : Count(1) MaxCount(2147483647) Disable IFace"}));
    // Switching a type off also takes it out of the defaults, so entering the mode again would not
    // bring it back.
    auto const& defaults = entry.localization().defaults();
    EXPECT_EQ(std::count(defaults.begin(), defaults.end(), 1), 0);
}

// Type 1 is already at its maximum, so the second on is an empty operation and must leave the
// dependencies alone. Were 4 and 5 counted again, a single off would leave them running with
// nobody using them.
TEST_F(SdkModes, ASecondOnDoesNotCountTheDependenciesAgain) {
    TestEntry entry;
    entry.controls->set_mode(YQ_MODE_LOCALIZATION);
    entry.controls->operate({YQ_LOC_LASER_2D}, true);
    events();
    lines();
    entry.controls->operate({YQ_LOC_LASER_2D}, true);
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(
        lines(),
        (std::vector<std::string>{"Type(1) Switch To Status(1) : Count(1) MaxCount(1) Empty Operation"}));
    entry.controls->operate({YQ_LOC_LASER_2D}, false);
    EXPECT_EQ(events(), stops({1, 4, 5})) << "one off ends what the on started";
    entry.controls->operate({YQ_LOC_LASER_2D}, false);
    EXPECT_TRUE(events().empty()) << "off of a stopped type counts nothing down";
    EXPECT_EQ(entry.count(4), 0);
    EXPECT_EQ(entry.count(5), 0);
}

TEST_F(SdkModes, OperateIgnoresTypesOtherThanOneAndTwo) {
    TestEntry entry;
    entry.controls->set_mode(YQ_MODE_LOCALIZATION);
    events();
    // Clients cannot reach fusion or the laser odometry directly, in either direction; these types
    // follow the mode and the dependencies.
    entry.controls->operate({YQ_LOC_FUSION, YQ_LOC_LASER_ODOMETRY}, false);
    entry.controls->operate({YQ_LOC_LASER_ODOMETRY}, true);
    EXPECT_TRUE(events().empty());
    // Starts follow the order of the request, and type 2 brings no dependencies. The report below
    // lists type 1 first all the same.
    entry.controls->operate({YQ_LOC_TOP_CAMERA, YQ_LOC_LASER_2D}, true);
    EXPECT_EQ(events(), starts({2, 5, 4, 1}));
    std::list<YqLocalizationType> active;
    entry.controls->activated(active);
    EXPECT_EQ(active, (std::list<YqLocalizationType>{YQ_LOC_LASER_2D, YQ_LOC_TOP_CAMERA}));
}

TEST_F(SdkModes, LeavingTheModeStopsEverythingAndComingBackRestartsTheClientsChoice) {
    TestEntry entry;
    entry.controls->set_mode(YQ_MODE_LOCALIZATION);
    entry.controls->operate({YQ_LOC_LASER_2D}, true);
    events();
    lines();
    entry.controls->set_mode(YQ_MODE_NONE);
    // The client's type is stopped first with its dependencies, then the fusion chain in reverse
    // order of its start. Type 2 was off, so it only yields an empty operation.
    EXPECT_EQ(events(), stops({1, 4, 5, 11, 7, 8, 6}));
    auto const status = lines();
    EXPECT_NE(std::find(status.begin(), status.end(),
                        "Type(2) Switch To Status(0) : Count(0) MaxCount(1) Empty Operation"),
              status.end());
    EXPECT_TRUE(entry.registry().enabled().empty());

    entry.controls->set_mode(YQ_MODE_NONE);
    EXPECT_TRUE(events().empty()) << "the same mode again does nothing";
    entry.controls->set_mode(YQ_MODE_LOCALIZATION);
    // The client's choice survived the time outside the mode. It now comes after the fusion chain,
    // while a preset from the environment comes before it.
    EXPECT_EQ(events(), starts({6, 8, 7, 11, 5, 4, 1}));
}

TEST_F(SdkModes, APresetDependencyIsStoppedWhenLeavingTheModeAndNotThroughTypeOne) {
    // The next test's SetUp() removes the variable again.
    setenv("YQ_PRESET_LOCALIZERS", "4", 1);
    TestEntry entry;
    entry.controls->set_mode(YQ_MODE_LOCALIZATION);
    EXPECT_EQ(events(), starts({5, 4, 6, 8, 7, 11}));
    lines();
    entry.controls->set_mode(YQ_MODE_NONE);
    // Type 1 is off, so its turn is an empty operation that leaves 4 and 5 untouched. Type 4 is
    // then stopped on its own account, followed by 5.
    EXPECT_EQ(events(), stops({11, 7, 8, 6, 4, 5}));
    auto const status = lines();
    EXPECT_EQ(status.front(), "Type(1) Switch To Status(0) : Count(0) MaxCount(1) Empty Operation");
    EXPECT_TRUE(entry.registry().enabled().empty());
}

TEST_F(SdkModes, SlamModeWithoutTypeThirteenTouchesNothing) {
    TestEntry entry;
    events();
    // No type 13 is registered, so neither the mode nor the request may start anything, and the
    // later change to localization must work as from a fresh entry.
    entry.controls->set_mode(YQ_MODE_SLAM);
    entry.controls->operate({YQ_LOC_SLAM}, true);
    std::list<YqLocalizationType> active;
    entry.controls->activated(active);
    EXPECT_TRUE(active.empty());
    entry.controls->set_mode(YQ_MODE_LOCALIZATION);
    EXPECT_EQ(events(), starts({6, 8, 7, 11}));
    // An unknown mode is refused and the current one stays in force.
    EXPECT_FALSE(entry.controls->set_mode(static_cast<YqLocalizationMode>(5)));
    EXPECT_EQ(entry.controls->get_mode(), YQ_MODE_LOCALIZATION);
}

TEST_F(SdkModes, StartedLocalizersRunTheirWorkers) {
    TestEntry entry;
    entry.controls->set_mode(YQ_MODE_LOCALIZATION);
    // Ticks come from another thread, hence the wait. Type 1 is not among the defaults and must
    // not have ticked.
    EXPECT_TRUE(testkit::waitUntil([] { return sdktest::counters(11).ticks.load() > 0; }));
    EXPECT_EQ(sdktest::counters(1).ticks.load(), 0);
}

TEST(SdkModesSetup, AMissingImplementationOrDependencyListFailsTheConstruction) {
    struct Case {
        std::string label;
        localization_sdk::depends_table_t table;
        std::string error;
    };
    // The first table names type 3, which has no object. The second lets type 1 depend on type 4
    // but gives no list for type 4 itself. Both must be refused when the table is set, before
    // anything is switched on.
    std::vector<Case> const cases{
        {"type without object",
         {{YQ_LOC_FUSION, {static_cast<YqLocalizationType>(3)}}, {static_cast<YqLocalizationType>(3), {}}},
         "No Implementation With Type 3\n"},
        {"dependency without list",
         {{YQ_LOC_LASER_2D, {YQ_LOC_LASER_ODOMETRY}}},
         "Type 4 needed by type 1 has no dependency list\n"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        sdk::sdk_entry entry;
        entry.create_all_objects();
        localization_sdk::localizer_control control(&entry);
        std::ostringstream discard;
        // EXPECT_THROW catches the exception, so the line that restores the stream is reached in
        // either case.
        auto* saved = std::cout.rdbuf(discard.rdbuf());
        testing::internal::CaptureStderr();
        EXPECT_THROW(control.set_algorithms(entry.algorithms(), c.table), std::runtime_error);
        std::cout.rdbuf(saved);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.error);
    }
}

}  // namespace
