// Data collector on the real bus: the state store, the exception table with the emergency-stop lock,
// the warning file and the 500 ms record cycle; a recording module receives what it sends.

#include <gtest/gtest.h>

#include "kit/test_paths.h"
#include "robot_test_support.h"
#include "yqCommon/ConfigReader.h"
#include "yqRobot/tools/DataCollector.h"
#include "yqRobot/tools/FatalLock.h"

namespace {

using application::tools::DataCollector;

class Collector : public ::testing::Test {
protected:
    void SetUp() override {
        kFatalLock.store(0);
        recorder = robottest::loadRecorder();
        ASSERT_NE(recorder, nullptr);
        testkit::writeFile(dir.file("warning.json"),
                           R"({"Warning":[{"module":7,"code":2,"name":"lift jam","level":2,"priority":1},
                               {"module":9,"code":4,"name":"soft","level":-1},
                               {"module":610,"code":1,"name":"old","level":1},
                               {"module":610,"code":1,"name":"map","level":1,"priority":3}]})");
        collector.setWarningFile(QString::fromStdString(dir.file("warning.json")));
        collector.start(false);
        recorder->take();
    }
    void TearDown() override {
        robottest::unloadEverything();
        kFatalLock.store(0);
    }
    std::vector<std::string> sent() {
        std::vector<std::string> out;
        for (auto const& e : recorder->take()) {
            if (e.compare(0, 4, "log ") != 0) out.push_back(e);
        }
        return out;
    }

    testkit::TempDir dir;
    uint64_t now = 5000;
    DataCollector collector{[this] { return now; }};
    robottest::Recorder* recorder = nullptr;
};

TEST_F(Collector, StoreAndGetters) {
    collector.update_robot_mode(5);
    collector.set_robot_hard_inactive(false);
    bool inactive = true;
    collector.get_robot_hard_inactive(inactive);
    EXPECT_FALSE(inactive);

    std::string value = "old";
    bool found = true;
    collector.get_data_pool("absent", value, found);
    EXPECT_FALSE(found);
    EXPECT_EQ(value, "old");
    collector.update_data_pool("k", "1");
    collector.update_data_pool("k", "2");
    collector.update_data_pool("", "empty key");
    collector.get_data_pool("k", value, found);
    EXPECT_TRUE(found);
    EXPECT_EQ(value, "2");
    collector.get_data_pool("", value, found);
    EXPECT_EQ(value, "empty key");

    std::list<std::string> macs = {"a", "b", "c", "d", "e", "f", "g"};
    collector.get_mac(macs);
    for (auto const& mac : macs) EXPECT_NE(mac, "00-00-00-00-00-00");
    EXPECT_EQ(collector.descriptions().size(), 3u) << "two entries of (610, 1): the later wins";
    EXPECT_EQ(collector.descriptions().at(application::tools::exceptionKey(610, 1)).name, "map");
}

TEST_F(Collector, RecordCycleSendsOnlyAfterAChange) {
    collector.process();
    EXPECT_TRUE(sent().empty()) << "nothing changed: no record, no light";
    collector.update_uuid("robot-7");
    collector.set_state("fsm", "run");
    collector.update_turn_info(1);
    collector.update_audio_led_control(99);
    collector.process();
    EXPECT_TRUE(sent().empty()) << "uuid, fsm_state, turn_info and audio_led_control alone do not send";

    collector.update_battery(55.5);
    algo::RobotState state;
    state.x = 1.5;
    collector.update_loc_state(state);
    collector.process();
    EXPECT_EQ(sent(), (std::vector<std::string>{"task 223", "exception_level 0", "exception_description", "base_info"}));
    auto const records = recorder->takeRecords();
    ASSERT_TRUE(records.empty()) << "take() above cleared them";
}

TEST_F(Collector, RecordCarriesStampsPoolAndStates) {
    collector.update_uuid("robot-7");
    collector.set_state("fsm", "run");
    collector.update_data_pool("bar_code", "123");
    collector.update_battery(55.5);
    collector.process();
    auto const records = recorder->takeRecords();
    ASSERT_EQ(records.size(), 1u);
    stRobotBase const& r = records[0];
    EXPECT_EQ(r.robot_id, "robot-7");
    EXPECT_EQ(r.batteryInfo.soc, 55.5);
    EXPECT_EQ(r.batteryInfo.status, -1);
    EXPECT_EQ(r.batteryInfo.updateTime, 5000u);
    EXPECT_EQ(r.locateInfo.updateTime, 5000u);
    EXPECT_EQ(r.data_pool.at("bar_code"), "123");
    EXPECT_EQ(r.running_fsm.at("fsm"), "run");
}

struct CycleCase {
    char const* label;
    std::vector<std::pair<int, int>> reports;
    int turn;
    int led;
    char const* light;
    char const* level;
    char const* descriptions;
};

TEST_F(Collector, LightsLevelsAndDescriptionsTable) {
    std::vector<CycleCase> const cases = {
        {"obstacle", {{1, 0}, {5, 3}}, 0, -1, "task 226", "exception_level 0", "exception_description"},
        {"described fault", {{7, 2}}, 0, -1, "task 227", "exception_level 1", "exception_description lift jam"},
        {"undescribed", {{8, 2}}, 0, -1, "task 227", "exception_level 0", "exception_description"},
        {"negative", {{9, 4}}, 0, -1, "task 227", "exception_level -1", "exception_description soft"},
        {"turn right", {}, 2, -1, "task 224", "exception_level 0", "exception_description"},
        {"fixed light", {{7, 2}}, 0, 8, "task 244", "exception_level 1", "exception_description lift jam"},
        {"manual control is a fault", {{118, 1}}, 0, -1, "task 227", "exception_level 1", "exception_description"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        DataCollector fresh{[this] { return now; }};
        fresh.setWarningFile(QString::fromStdString(dir.file("warning.json")));
        fresh.start(false);
        for (auto const& r : c.reports) fresh.update_exceptions(r.first, r.second);
        fresh.update_turn_info(c.turn);
        fresh.update_audio_led_control(c.led);
        fresh.update_battery(1);
        recorder->take();
        fresh.process();
        auto const out = sent();
        EXPECT_EQ(out, (std::vector<std::string>{c.light, c.level, c.descriptions, "base_info"}));
        kFatalLock.store(0);
    }
}

TEST_F(Collector, ExceptionCodesAndTextInModuleOrder) {
    collector.update_exceptions(5, 3);
    collector.update_exceptions(1, 0);
    collector.process();
    auto const records = recorder->takeRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].exception_codes, (std::vector<uint64_t>{1ull << 32, (5ull << 32) + 3}));
    EXPECT_EQ(recorder->with("log Platform 0 soc:-1, location:0, headingspot:, lift_state: 0, exceptions: 5->3; ").size(), 1u);
}

TEST_F(Collector, DangerTypeMakesManualControlNoFault) {
    collector.setDangerType(true);
    collector.update_exceptions(118, 1);
    collector.process();
    EXPECT_EQ(recorder->with("exception_level").back(), "exception_level 0");
    EXPECT_TRUE(recorder->with("log Platform 0 手动控制exception=1").empty());
}

TEST_F(Collector, UnchangedReportChangesNothing) {
    collector.update_exceptions(7, 2);
    EXPECT_EQ(sent(), (std::vector<std::string>{"exception_all 7,2"}));
    collector.update_exceptions(7, 2);
    EXPECT_TRUE(sent().empty());
}

TEST_F(Collector, LatchedCodeWinsUntilEmergencyStop) {
    collector.UpdateLatchExceptions(9, 4);
    collector.update_exceptions(9, 0);
    EXPECT_EQ(sent(), (std::vector<std::string>{"exception_all 9,4", "exception_all 9,4"}));
    collector.UpdateLatchExceptions(9, 0);
    EXPECT_EQ(sent(), (std::vector<std::string>{"exception_all 9,0"}));
    std::map<int, int> table;
    collector.get_exception_map(table);
    EXPECT_EQ(table[9], 4);

    collector.update_exceptions(1, 1);
    collector.process();
    auto const records = recorder->takeRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].exception_codes.back(), (9ull << 32) + 4) << "the tick that clears still carries it";
    int level = 5;
    collector.get_exception_map_and_level(table, level);
    EXPECT_EQ(level, -1) << "snapshot level of the last tick: (9, 4) is described with level -1";
    collector.update_exceptions(9, 0);
    table.clear();
    collector.get_exception_map(table);
    EXPECT_EQ(table[9], 0) << "latch cleared by the emergency stop: the next report stands";
}

struct StopCase {
    char const* label;
    int32_t lock_before;
    std::vector<std::pair<int, int>> reports;
    int32_t lock_after;
    std::vector<std::string> sent;
    char const* log;
};

TEST_F(Collector, EmergencyStopTable) {
    std::vector<StopCase> const cases = {
        {"engage with a free lock", 0, {{1, 1}}, -100, {"exception_all 1,1"}, "急停 正常锁成功"},
        {"second code while engaged", 0, {{1, 1}, {1, 2}}, -100, {"exception_all 1,1", "exception_all 1,2"}, "急停正常使用"},
        {"release keeps the lock until the cycle", 0, {{1, 1}, {1, 0}}, -100,
         {"exception_all 1,1", "exception_all 1,0"}, "急停 正常锁成功"},
        // Another owner holds the lock word: it is told, and the stop is still recorded and published.
        {"another owner holds the lock", 5, {{1, 1}}, 5, {"exception_liftup_only 1", "exception_all 1,1"}, "急停屏蔽开始"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        DataCollector fresh;
        kFatalLock.store(c.lock_before);
        recorder->take();
        for (auto const& r : c.reports) fresh.update_exceptions(r.first, r.second);
        EXPECT_EQ(kFatalLock.load(), c.lock_after);
        EXPECT_EQ(sent(), c.sent);
        std::map<int, int> table;
        fresh.get_exception_map(table);
        EXPECT_EQ(table[1], c.reports.back().second) << "the stop is in the table";
        recorder->take();
    }
}

TEST_F(Collector, CycleReleasesTheLockOrTellsTheOtherOwner) {
    collector.update_exceptions(1, 1);
    collector.update_exceptions(1, 0);
    ASSERT_EQ(kFatalLock.load(), -100);
    recorder->take();
    collector.process();
    EXPECT_EQ(kFatalLock.load(), 0);
    EXPECT_EQ(recorder->with("log Platform 0 急停正常解锁成功").size(), 1u);
    EXPECT_EQ(recorder->with("exception_level").size(), 1u);

    kFatalLock.store(5);
    collector.update_battery(2);
    recorder->take();
    collector.process();
    EXPECT_EQ(recorder->with("exception_liftup_only 0").size(), 1u);
    EXPECT_TRUE(recorder->with("exception_level").empty()) << "no level while another owner holds the lock";
}

TEST_F(Collector, MotorEnableForwardedOnChangeOnlyWithDeviceFlag) {
    ASSERT_FALSE(collector.deviceFlag());
    collector.update_data_pool("motor_enable", "0");
    collector.process();
    EXPECT_TRUE(recorder->with("task 1598").empty()) << "no device flag: ignored";
}

TEST_F(Collector, MotorEnableSentOnChangesForAnOwnDevice) {
    std::vector<DeviceDriver::DeviceDriverParams> devices(2);
    devices[0].name = "DeviceDriver1";
    devices[0].isYQDevice = false;
    devices[1].name = "DeviceDriver1";
    devices[1].isYQDevice = true;
    common::ConfigReader::instance().setConfigByCode(QStringLiteral("IsTarvikDevice"), devices);
    DataCollector device;
    common::ConfigReader::instance().removeConfigByCode(QStringLiteral("IsTarvikDevice"));
    ASSERT_TRUE(device.deviceFlag()) << "the later DeviceDriver1 entry decides";
    recorder->take();
    for (char const* value : {"0", "0", "1"}) {
        device.update_data_pool("motor_enable", value);
        device.process();
    }
    EXPECT_EQ(recorder->with("task 1598"),
              (std::vector<std::string>{"task 1598 {\"15\":1} response", "task 1598 {\"15\":0} response"}));
}

TEST_F(Collector, TableSizeIsLoggedOnlyWhenTheWarningFileWasRead) {
    struct Case {
        char const* label;
        std::string text;
        bool logged;
    };
    for (Case const& c : {Case{"a table of two", R"({"Warning":[{"module":1,"code":1},{"module":1,"code":2}]})", true},
                          Case{"not JSON", "{ not json", false}}) {
        SCOPED_TRACE(c.label);
        testkit::writeFile(dir.file("w.json"), c.text);
        DataCollector fresh{[this] { return now; }};
        fresh.setWarningFile(QString::fromStdString(dir.file("w.json")));
        recorder->take();
        fresh.start(false);
        int sizes = 0;
        for (auto const& e : recorder->take()) {
            if (e.find("exception map size: ") != std::string::npos) {
                ++sizes;
                EXPECT_NE(e.find("exception map size: 2"), std::string::npos) << e;
            }
        }
        EXPECT_EQ(sizes, c.logged ? 1 : 0);
    }
}

TEST(WarningFile, MalformedOrOddFilesKeepDescriptions) {
    testkit::TempDir dir;
    std::map<uint64_t, application::tools::ExceptionDescription> table;
    testkit::writeFile(dir.file("a.json"), R"({"Warning":[1,{"module":2,"code":3,"name":7,"level":1.5}]})");
    EXPECT_TRUE(application::tools::loadWarningFile(QString::fromStdString(dir.file("a.json")), table));
    ASSERT_EQ(table.size(), 2u) << "a non-object element stores module 0 code 0";
    auto const& entry = table.at(application::tools::exceptionKey(2, 3));
    EXPECT_EQ(entry.name, "");
    EXPECT_EQ(entry.level, 0) << "not a whole number";
    testkit::writeFile(dir.file("b.json"), "{ not json");
    EXPECT_FALSE(application::tools::loadWarningFile(QString::fromStdString(dir.file("b.json")), table));
    EXPECT_EQ(table.size(), 2u);
    testkit::writeFile(dir.file("c.json"), "[1,2]");
    EXPECT_TRUE(application::tools::loadWarningFile(QString::fromStdString(dir.file("c.json")), table));
    EXPECT_EQ(table.size(), 2u);
}

}  // namespace

#include "JsonMaker/Maker.h"

namespace {

TEST(RobotRecord, JsonUsesTheRecordsMemberNamesAndReadsBack) {
    stRobotBase record;
    record.robot_id = "r1";
    record.exception_codes = {(5ull << 32) + 3};
    record.batteryInfo.soc = 42.5;
    record.locateInfo.cur_state.x = 1.25;
    record.locateInfo.cur_state.noise_x = 0.5;
    record.data_pool["bar_code"] = "123";
    record.running_fsm["fsm"] = "run";
    std::string json;
    std::string message;
    ASSERT_TRUE(JsonMaker::Maker::ObjectToJson(record, json, &message)) << message;
    for (char const* name : {"\"robot_id\":\"r1\"", "\"exception_codes\":[21474836483]", "\"batteryInfo\":{\"soc\":42.5",
                             "\"noise_x\":0.5", "\"data_pool\":{\"bar_code\":\"123\"}", "\"running_fsm\":{\"fsm\":\"run\"}"}) {
        EXPECT_NE(json.find(name), std::string::npos) << name << " in " << json;
    }
    stRobotBase back;
    ASSERT_TRUE(JsonMaker::Maker::JsonToObject(back, json, {}, &message)) << message;
    EXPECT_EQ(back.robot_id, "r1");
    EXPECT_EQ(back.exception_codes, record.exception_codes);
    EXPECT_EQ(back.locateInfo.cur_state.x, 1.25);
    EXPECT_EQ(back.data_pool, record.data_pool);
}

}  // namespace
