// Writing: the JSON value per field type, member order, replacement of an existing member, skipped
// names at every depth, and the failure path of nested records.

#include "test_records.h"

#include "JsonMaker/JsonMaker.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>
#include <vector>

namespace jmtest {
namespace {

using JsonMaker::JsonHandlerPrivate;
using Names = std::vector<std::string>;

// Writes a record into a fresh object and returns the compact text.
template <typename T>
std::string Write(const T& record, JsonHandlerPrivate& handler, bool expectOk = true) {
    rapidjson::Document document;
    document.SetObject();
    // An empty name list lets the record use its own member names.
    Names names;
    // EXPECT rather than ASSERT lets the function go on after a failed write, so callers can
    // inspect what had been added up to that point.
    EXPECT_EQ(record.RegisterObjectToJson(handler, document, document.GetAllocator(), names), expectOk);
    return JsonHandlerPrivate::GetStringFromJsonValue(document);
}

template <typename T>
std::string Write(const T& record) {
    JsonHandlerPrivate handler;
    return Write(record, handler);
}

// Wraps the value in a one-field record, so each expected text has the form {"f":...}.
template <typename T>
std::string WriteField(const T& value) {
    Single<T> record;
    record.f = value;
    return Write(record);
}

struct stABC {
    int a = 1;
    float b = 0.5f;
    std::string c = "x";
    JSONMAKER_MEMBERS(a, b, c)
};

TEST(WriteMembers, MembersInListOrder) { EXPECT_EQ(Write(stABC{}), R"({"a":1,"b":0.5,"c":"x"})"); }

TEST(WriteMembers, ScalarForms) {
    // The float is widened to double before it is written, which exposes the digits of the nearest
    // float to 0.1.
    EXPECT_EQ(WriteField(0.1f), R"({"f":0.10000000149011612})");
    // A double with a whole value keeps its ".0", which tells it apart from the integer on the
    // next line.
    EXPECT_EQ(WriteField(3.0), R"({"f":3.0})");
    EXPECT_EQ(WriteField(3), R"({"f":3})");
    EXPECT_EQ(WriteField(-3), R"({"f":-3})");
    EXPECT_EQ(WriteField(true), R"({"f":true})");
    EXPECT_EQ(WriteField(4294967295U), R"({"f":4294967295})");
    // This value lies above the signed 64-bit maximum, so it comes out right only if written as
    // unsigned.
    EXPECT_EQ(WriteField(std::numeric_limits<std::uint64_t>::max()), R"({"f":18446744073709551615})");
    EXPECT_EQ(WriteField(std::numeric_limits<std::int64_t>::min()), R"({"f":-9223372036854775808})");
    // The 8-bit types are character types in C++, yet they must appear as numbers.
    EXPECT_EQ(WriteField(std::uint8_t{255}), R"({"f":255})");
    EXPECT_EQ(WriteField(std::uint16_t{65535}), R"({"f":65535})");
    EXPECT_EQ(WriteField(std::int8_t{-1}), R"({"f":-1})");
    // Enumerations are written as their numeric value, whether scoped or not.
    EXPECT_EQ(WriteField(kBlue), R"({"f":2})");
    EXPECT_EQ(WriteField(emLevel::kHigh), R"({"f":200})");
    EXPECT_EQ(WriteField(std::string("a\"b\\c")), R"({"f":"a\"b\\c"})");
}

TEST(WriteMembers, TextWithANulKeepsItsFullLength) {
    Single<std::string> record;
    record.f = std::string("a\0b", 3);
    rapidjson::Document document;
    document.SetObject();
    JsonHandlerPrivate handler;
    Names names;
    ASSERT_TRUE(record.RegisterObjectToJson(handler, document, document.GetAllocator(), names));
    ASSERT_TRUE(document["f"].IsString());
    // The length is checked on the value itself, since reading it as a C string would stop after
    // "a".
    EXPECT_EQ(document["f"].GetStringLength(), 3u);
    EXPECT_EQ(JsonHandlerPrivate::GetStringFromJsonValue(document), R"({"f":"a\u0000b"})");
}

TEST(WriteMembers, OptionalTexts) {
    // An empty optional still produces its member, with null as the value.
    EXPECT_EQ(WriteField(std::optional<std::string>()), R"({"f":null})");
    EXPECT_EQ(WriteField(std::optional<std::string>("v")), R"({"f":"v"})");
}

TEST(WriteMembers, Containers) {
    EXPECT_EQ(WriteField(std::vector<double>{}), R"({"f":[]})");
    EXPECT_EQ(WriteField(std::vector<std::string>{"b", "a"}), R"({"f":["b","a"]})");
    EXPECT_EQ(WriteField(std::vector<std::vector<double>>{{1}, {}}), R"({"f":[[1.0],[]]})");
    // std::vector<bool> hands out proxy objects instead of bool references, so it needs its own
    // check.
    EXPECT_EQ(WriteField(std::vector<bool>{true, false}), R"({"f":[true,false]})");
    EXPECT_EQ(WriteField(std::map<std::string, std::string>{}), R"({"f":{}})");
    // Map members come out in key order by byte value: "B" (0x42) stands before "a" (0x61),
    // whatever the order of insertion.
    EXPECT_EQ(WriteField(std::map<std::string, std::string>{{"b", "1"}, {"a", "2"}, {"B", "3"}}),
              R"({"f":{"B":"3","a":"2","b":"1"}})");
    EXPECT_EQ(WriteField(std::map<std::string, std::vector<int>>{{"k", {1, 2}}}), R"({"f":{"k":[1,2]}})");
    EXPECT_EQ(WriteField(std::vector<stItem>{stItem{1, "a"}}), R"({"f":[{"value":1,"name":"a"}]})");
}

TEST(WriteMembers, PosesPointsAndRobotState) {
    Pose pose;
    pose.x = 1;
    pose.y = 2;
    pose.theta = 0.5;
    EXPECT_EQ(WriteField(pose), R"({"f":{"x":1.0,"y":2.0,"theta":0.5}})");
    EXPECT_EQ(WriteField(std::map<std::string, Pose>{{"p", pose}}), R"({"f":{"p":{"x":1.0,"y":2.0,"theta":0.5}}})");
    EXPECT_EQ(WriteField(point<double>{}), R"({"f":{"x":0.0,"y":0.0}})");
    RobotState state;
    state.timestamp = 17;
    state.locationType = 2;
    // Bases come first, in their listed order and each with its own bases before it: x and y, then
    // theta, then the speeds, and last the record's own fields.
    EXPECT_EQ(Write(state),
              R"({"x":0.0,"y":0.0,"theta":0.0,"vx":0.0,"vy":0.0,"w":0.0,"timestamp":17,"locationType":2,"blind_mode":false})");
}

TEST(WriteMembers, SharedPointers) {
    // An empty pointer gives an empty object, not null as an empty optional does.
    EXPECT_EQ(WriteField(std::shared_ptr<stItem>()), R"({"f":{}})");
    EXPECT_EQ(WriteField(std::make_shared<stItem>(stItem{4, "p"})), R"({"f":{"value":4,"name":"p"}})");
}

TEST(WriteMembers, ExistingMemberIsReplacedByMovingTheLastIntoItsPlace) {
    rapidjson::Document document;
    document.Parse(R"({"a":0,"b":0,"c":0})");
    JsonHandlerPrivate handler;
    int a = 5;
    ASSERT_TRUE(handler.GetMembers(Names{"a"}, 0, document, document.GetAllocator(), a));
    // Removing "a" moves the last member, "c", into its slot, giving c, b. The new "a" is then
    // appended, giving c, b, a.
    EXPECT_EQ(JsonHandlerPrivate::GetStringFromJsonValue(document), R"({"c":0,"b":0,"a":5})");
}

TEST(WriteMembers, RepeatedNameInTheListLeavesTheLastValue) {
    JsonHandlerPrivate handler;
    rapidjson::Document document;
    document.SetObject();
    int first = 1;
    int second = 2;
    ASSERT_TRUE(handler.GetMembers(Names{"a", "a"}, 0, document, document.GetAllocator(), first, second));
    // The second "a" replaces the first, so the object does not end up with two members of the
    // same name.
    EXPECT_EQ(JsonHandlerPrivate::GetStringFromJsonValue(document), R"({"a":2})");
}

TEST(WriteMembers, SkippedNameIsLeftOutAtEveryDepth) {
    stEverything record;
    record.poses["p"] = Pose{};
    JsonHandlerPrivate handler;
    // Skipping compares whole member names, not paths: "x" disappears from the pose, from the map
    // entry and from the state's base, while "vx" stays.
    handler.skipNames.insert("x");
    handler.skipNames.insert("count");
    rapidjson::Document document;
    document.SetObject();
    Names names;
    ASSERT_TRUE(record.RegisterObjectToJson(handler, document, document.GetAllocator(), names));
    EXPECT_FALSE(document.HasMember("count"));
    EXPECT_EQ(JsonHandlerPrivate::GetStringFromJsonValue(document["pose"]), R"({"y":0.0,"theta":0.0})");
    EXPECT_EQ(JsonHandlerPrivate::GetStringFromJsonValue(document["poses"]), R"({"p":{"y":0.0,"theta":0.0}})");
    EXPECT_FALSE(document["state"].HasMember("x"));
    EXPECT_TRUE(document["state"].HasMember("vx"));
}

TEST(WriteMembers, CallerNamesRenameTheFirstFields) {
    JsonHandlerPrivate handler;
    rapidjson::Document document;
    document.SetObject();
    // The list is shorter than the record: its one entry renames the first field, and b and c keep
    // their own names.
    Names names{"alias"};
    ASSERT_TRUE(stABC{}.RegisterObjectToJson(handler, document, document.GetAllocator(), names));
    EXPECT_EQ(JsonHandlerPrivate::GetStringFromJsonValue(document), R"({"alias":1,"b":0.5,"c":"x"})");
}

TEST(WriteMembers, RecordFormKeepsTheMembersOfAnExistingObject) {
    rapidjson::Document document;
    document.Parse(R"({"keep":1,"value":0})");
    JsonHandlerPrivate handler;
    ASSERT_TRUE(handler.ObjectToJson(stItem{3, "n"}, document, document.GetAllocator()));
    // "value" was already last, so replacing it leaves the order as it was, and "name" is
    // appended.
    EXPECT_EQ(JsonHandlerPrivate::GetStringFromJsonValue(document), R"({"keep":1,"value":3,"name":"n"})");
    rapidjson::Value null;
    // A default-constructed value is null and is turned into an object before members are added.
    ASSERT_TRUE(handler.ObjectToJson(stItem{3, "n"}, null, document.GetAllocator()));
    EXPECT_EQ(JsonHandlerPrivate::GetStringFromJsonValue(null), R"({"value":3,"name":"n"})");
}

// ---- Failures of nested records -----------------------------------------------------------------

struct stWithFailing {
    // The failing field stands in the middle, so a test can see that before is written and after
    // is not.
    int before = 1;
    stFailing bad;
    int after = 2;
    JSONMAKER_MEMBERS(before, bad, after)
};

// Both containers hold a failing record, so the map is reached only once the list is empty.
struct stWithFailingList {
    std::vector<stFailing> list{stFailing{}};
    std::map<std::string, stFailing> map{{"k", stFailing{}}};
    JSONMAKER_MEMBERS(list, map)
};

struct stOuterFailing {
    stWithFailing inner;
    JSONMAKER_MEMBERS(inner)
};

TEST(WriteMembers, FailingNestedRecordStopsTheChainAndLeavesTheObjectWithoutIt) {
    JsonHandlerPrivate handler;
    rapidjson::Document document;
    // The object already has a "bad" member, to show that a failed write neither replaces nor
    // removes it.
    document.Parse(R"({"bad":"old"})");
    Names names;
    EXPECT_FALSE(stWithFailing{}.RegisterObjectToJson(handler, document, document.GetAllocator(), names));
    EXPECT_EQ(handler.message, "[bad] broken");
    // "before" was appended ahead of the failure and stays; nothing is rolled back, and "after" is
    // missing because the chain stopped.
    EXPECT_EQ(JsonHandlerPrivate::GetStringFromJsonValue(document), R"({"bad":"old","before":1})");
}

TEST(WriteMembers, FailingElementsAndEntriesAddNoPrefixOfTheirOwn) {
    JsonHandlerPrivate handler;
    // The list is attached only once all its elements succeed, so the object stays empty.
    EXPECT_EQ(Write(stWithFailingList{}, handler, false), "{}");
    EXPECT_EQ(handler.message, "[list] broken");
    stWithFailingList onlyMap;
    onlyMap.list.clear();
    JsonHandlerPrivate second;
    EXPECT_EQ(Write(onlyMap, second, false), R"({"list":[]})");
    // The prefix names the field alone; the entry's key "k" does not appear.
    EXPECT_EQ(second.message, "[map] broken");
}

TEST(WriteMembers, FailurePrefixesStandOutermostFirst) {
    JsonHandlerPrivate handler;
    Write(stOuterFailing{}, handler, false);
    // Each level puts its own name in front as the failure travels outwards: "broken", then "[bad]
    // broken", then "[inner] [bad] broken".
    EXPECT_EQ(handler.message, "[inner] [bad] broken");
}

}  // namespace
}  // namespace jmtest
