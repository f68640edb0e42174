// JSON form of the task result and robot event records through the record binding.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <string>
#include <vector>

#include "JsonMaker/JsonMaker.h"
#include "yqCommon/stTaskResult.h"

namespace {

// Takes the text itself and gives an empty list when it is not a JSON object. Broken output then
// fails the comparison of names instead of breaking the member loop.
std::vector<std::string> memberNames(std::string const& json) {
    rapidjson::Document doc;
    doc.Parse(json.c_str());
    std::vector<std::string> names;
    if (!doc.IsObject()) return names;
    for (auto it = doc.MemberBegin(); it != doc.MemberEnd(); ++it) names.emplace_back(it->name.GetString());
    return names;
}

TEST(TaskResultJson, ExtraResultRoundTripsWithoutItsStoreTime) {
    stTaskResultExtra source;
    source.task_id = "W-17";
    source.robot_id = "7";
    source.command = 206;
    // The largest value of a 32-bit signed int, so any narrowing on the way would change it.
    source.result = 2147483647;
    // Text outside ASCII must come back byte for byte, whether it is written directly or escaped.
    source.extra = "货架已到位";
    // Set to something other than zero on purpose. Only then do the missing member and the 0 in
    // the record read back show that it was left out.
    source.store_time = 1797473905123u;
    std::string json;
    ASSERT_TRUE(JsonMaker::Maker::ObjectToJson(source, json));
    EXPECT_EQ(memberNames(json), (std::vector<std::string>{"task_id", "robot_id", "command", "result", "extra"}));

    stTaskResultExtra back;
    std::string message;
    ASSERT_TRUE(JsonMaker::Maker::JsonToObject(back, json, {}, &message)) << message;
    EXPECT_EQ(back.task_id, "W-17");
    EXPECT_EQ(back.robot_id, "7");
    EXPECT_EQ(back.command, 206);
    EXPECT_EQ(back.result, 2147483647);
    EXPECT_EQ(back.extra, "货架已到位");
    EXPECT_EQ(back.store_time, 0u) << "the store time is local to the result table";
}

TEST(TaskResultJson, ResultAndEventKeepTheirMemberNamesAndValues) {
    stTaskResult result;
    result.task_id = "T-1";
    // A negative command must keep its sign through the text.
    result.command = -3;
    result.result = 1;
    std::string json;
    ASSERT_TRUE(JsonMaker::Maker::ObjectToJson(result, json));
    EXPECT_EQ(memberNames(json), (std::vector<std::string>{"task_id", "robot_id", "command", "result"}));
    stTaskResult backResult;
    ASSERT_TRUE(JsonMaker::Maker::JsonToObject(backResult, json));
    EXPECT_EQ(backResult.task_id, "T-1");
    // robot_id was never set. It is still written, as the name list above shows, and comes back as
    // an empty string.
    EXPECT_EQ(backResult.robot_id, "");
    EXPECT_EQ(backResult.command, -3);
    EXPECT_EQ(backResult.result, 1);

    stRobotEvent event;
    event.robot_id = "agv7";
    event.event = 12;
    // The same string is used again. The writer must replace its earlier content, since an event
    // appended to the old result would no longer parse as one object and the name list would be
    // empty.
    ASSERT_TRUE(JsonMaker::Maker::ObjectToJson(event, json));
    EXPECT_EQ(memberNames(json), (std::vector<std::string>{"robot_id", "event"}));
    stRobotEvent backEvent;
    ASSERT_TRUE(JsonMaker::Maker::JsonToObject(backEvent, json));
    EXPECT_EQ(backEvent.robot_id, "agv7");
    EXPECT_EQ(backEvent.event, 12);
}

// Covers members the text leaves out, and one it gives with the wrong type: the first keep their
// zeroes, the second makes the whole read fail.
TEST(TaskResultJson, NewRecordsHoldZeroesAndAbsentMembersKeepThem) {
    stTaskResultExtra fresh{};
    EXPECT_EQ(fresh.command, 0);
    EXPECT_EQ(fresh.result, 0);
    EXPECT_EQ(fresh.store_time, 0u);
    EXPECT_TRUE(fresh.extra.empty());
    stTaskResultExtra partial;
    ASSERT_TRUE(JsonMaker::Maker::JsonToObject(partial, R"({"task_id":"x"})"));
    EXPECT_EQ(partial.task_id, "x");
    EXPECT_EQ(partial.result, 0);
    EXPECT_FALSE(JsonMaker::Maker::JsonToObject(partial, R"({"task_id":"x","command":"high"})"))
        << "a text where a number belongs is refused";
}

}  // namespace

#include "yqCommon/stRobotBase.h"

namespace {

TEST(RobotBaseJson, MembersInOrderAndRoundTrip) {
    // soc and status start at -1, so a battery that never reported differs from one at 0.
    stRobotBase fresh;
    EXPECT_EQ(fresh.batteryInfo.soc, -1.0);
    EXPECT_EQ(fresh.batteryInfo.status, -1);

    stRobotBase source;
    source.robot_id = "7";
    // Each code has something in its upper and its lower 32 bits. The first is 3 * 4294967296 +
    // 111 = 12884901999, and cut to 32 bits it would come back as 111.
    source.exception_codes = {(uint64_t{3} << 32) + 111u, (uint64_t{5} << 32) + 0xFFFFFFFFu};
    source.lift_state = 2;
    source.batteryInfo.soc = 0.5;
    source.baseDevice.collision = true;
    source.naviInfo.heading_spot = "A12";
    source.locateInfo.cur_state.x = 1.5;
    source.locateInfo.cur_state.noise_theta = 0.01;
    source.locateInfo.locate_result = 4;
    source.data_pool = {{"b", "2"}, {"a", "1"}};
    source.running_fsm = {{"lift", "up"}};
    std::string json;
    ASSERT_TRUE(JsonMaker::Maker::ObjectToJson(source, json));
    // The list includes members the test never set, such as payloads and digital_status, because
    // unset members are written too.
    EXPECT_EQ(memberNames(json),
              (std::vector<std::string>{"robot_id", "exception_codes", "payloads", "lift_state", "batteryInfo",
                                        "baseDevice", "naviInfo", "locateInfo", "robot_inactive", "digital_status",
                                        "data_pool", "running_fsm"}));
    stRobotBase back;
    std::string message;
    ASSERT_TRUE(JsonMaker::Maker::JsonToObject(back, json, {}, &message)) << message;
    EXPECT_EQ(back.exception_codes, source.exception_codes) << "codes above 2^32 keep every bit";
    EXPECT_EQ(back.lift_state, 2);
    EXPECT_EQ(back.batteryInfo.soc, 0.5);
    // Only soc was changed in batteryInfo, so status must bring its -1 back next to the new value.
    EXPECT_EQ(back.batteryInfo.status, -1);
    EXPECT_TRUE(back.baseDevice.collision);
    EXPECT_EQ(back.naviInfo.heading_spot, "A12");
    EXPECT_EQ(back.locateInfo.cur_state.x, 1.5);
    EXPECT_EQ(back.locateInfo.cur_state.noise_theta, 0.01);
    EXPECT_EQ(back.locateInfo.locate_result, 4);
    EXPECT_EQ(back.data_pool, source.data_pool);
    EXPECT_EQ(back.running_fsm, source.running_fsm);
}

}  // namespace
