// JSON form of the task records through the record binding.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <memory>
#include <string>
#include <vector>

#include "JsonMaker/JsonMaker.h"
#include "yqCommon/stTask.h"

namespace {

// Names come back in document order, since rapidjson keeps members as they were parsed. Comparing
// the result with a split member list therefore checks order, spelling and completeness at once.
std::vector<std::string> memberNames(rapidjson::Value const& object) {
    std::vector<std::string> names;
    for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it) names.emplace_back(it->name.GetString());
    return names;
}

// Uses the binding's own splitter, so the expected names come from the same kJsonMembers text that
// the record declares.
std::vector<std::string> split(char const* list) {
    return JsonMaker::JsonHandlerPrivate::GetMembersNames(list);
}

// Builds the task the writing and round-trip tests share. Values differ from the record defaults
// wherever the round trip must prove a member was carried, because a lost member would come back
// as its default.
stTask filledTask() {
    stTask t;
    t.task_id = "T-1";
    t.robot_id = "R7";
    t.command = 400;
    t.sub_command = 2;
    t.params = R"({"speed":0.5})";
    t.priority = 3;
    t.initial_pose = algo::orientedpoint<double, double>(1.0, 2.0, 0.5);
    t.target_pose = algo::orientedpoint<double, double>(-3.25, 4.0, -1.0);
    t.precise_reach = true;
    t.shelf_info = "S1";
    auto ext = std::make_shared<stExtendInfo>();
    ext->descriptor = "switch";
    ext->reserve = 9;
    t.extends = ext;
    t.timeStamp = 1709622489123ULL;
    t.need_response = false;
    // Set only to show that it does not travel: the written object has no member for it, and the
    // round trip expects an empty param_table.
    t.setParam("is_safe_stop", true);

    stRobotPath p;
    p.point_name = "P1";
    p.pose.x = 5.0;
    p.pose.timestamp = 42;
    p.is_lock = true;
    p.control_limit.max_vel = 1.2;
    p.control_limit.turn_dir_limit = -1;
    p.reach_thres.reach_dist = 0.05;
    p.path_property.path_width = 1.5;
    p.path_property.avoid_obstacle = false;
    p.path_property.robot_shape_points = {algo::point<int>(1, 2), algo::point<int>(-3, 4)};
    p.path_property.disable_sensors = {1, 3};
    // The tracks are left at their defaults because each is written as an empty object. Only their
    // number, 3, can survive the text.
    p.path_property.tracks.resize(3);
    // All 32 bits are set. A writer going through a signed int would produce -1 here instead of
    // 4294967295.
    p.path_property.force_loc_type = static_cast<emForceLocType>(4294967295u);
    p.path_property.route_left = 0.75;
    p.point_extends = "ext";
    p.add_safe_dist_shape = 0.1;
    // The second way point stays at its defaults, so the round trip also covers a list element
    // nobody filled in.
    t.way_points = {p, stRobotPath()};
    return t;
}

// Pins the number of names per record. The other tests compare the JSON with these same lists, so
// a name dropped from a list would go unnoticed there. A new member needs its count raised here.
TEST(TaskRecordsJson, MemberListsHaveTheirNamesInOrder) {
    EXPECT_EQ(split(stTask::kJsonMembers).size(), 14u);
    EXPECT_EQ(split(stRobotPath::kJsonMembers).size(), 11u);
    EXPECT_EQ(split(stPathProperty::kJsonMembers).size(), 27u);
    EXPECT_EQ(split(stControlLimit::kJsonMembers).size(), 4u);
    EXPECT_EQ(split(stReachThreshold::kJsonMembers).size(), 2u);
    EXPECT_EQ(split(stExtendInfo::kJsonMembers).size(), 2u);
}

TEST(TaskRecordsJson, TaskIsWrittenUnderItsMemberNames) {
    stTask task = filledTask();
    std::string json;
    std::string message;
    ASSERT_TRUE(JsonMaker::Maker::ObjectToJson(task, json, &message)) << message;
    rapidjson::Document doc;
    doc.Parse(json.c_str());
    // Stops the test when the text is not an object, because the lookups by name below need one.
    ASSERT_TRUE(doc.IsObject()) << json;

    EXPECT_EQ(memberNames(doc), split(stTask::kJsonMembers)) << "the named parameters have no JSON form";
    // Element 0 is the filled way point of filledTask(). It is the one with three tracks and the
    // large force_loc_type.
    rapidjson::Value const& point = doc["way_points"][0];
    EXPECT_EQ(memberNames(point), split(stRobotPath::kJsonMembers));
    rapidjson::Value const& property = point["path_property"];
    EXPECT_EQ(memberNames(property), split(stPathProperty::kJsonMembers));

    ASSERT_TRUE(property["tracks"].IsArray());
    EXPECT_EQ(property["tracks"].Size(), 3u);
    for (auto const& track : property["tracks"].GetArray()) {
        EXPECT_TRUE(track.IsObject() && track.MemberCount() == 0) << "a track is an empty object";
    }
    EXPECT_TRUE(property["local_arrive"].IsObject() && property["local_arrive"].MemberCount() == 0);
    // IsUint64() is false for a negative number, so a value written as -1 fails here before it is
    // read.
    ASSERT_TRUE(property["force_loc_type"].IsUint64());
    EXPECT_EQ(property["force_loc_type"].GetUint64(), 4294967295ULL) << "written unsigned, not as -1";
    EXPECT_EQ(doc["extends"]["descriptor"].GetString(), std::string("switch"));
    EXPECT_EQ(doc["initial_pose"]["theta"].GetDouble(), 0.5);
}

TEST(TaskRecordsJson, TaskRoundTrip) {
    stTask const source = filledTask();
    // The writer gets a copy, and the comparisons run against the untouched source. The copy
    // shares the extends object with it, which is why descriptor and reserve are compared with
    // literals below.
    stTask copy = source;
    std::string json;
    ASSERT_TRUE(JsonMaker::Maker::ObjectToJson(copy, json));

    stTask back;
    std::string message;
    ASSERT_TRUE(JsonMaker::Maker::JsonToObject(back, json, {}, &message)) << message;

    EXPECT_EQ(back.task_id, source.task_id);
    EXPECT_EQ(back.robot_id, source.robot_id);
    EXPECT_EQ(back.command, source.command);
    EXPECT_EQ(back.sub_command, source.sub_command);
    EXPECT_EQ(back.params, source.params);
    EXPECT_EQ(back.priority, source.priority);
    EXPECT_TRUE(back.initial_pose == source.initial_pose);
    EXPECT_TRUE(back.target_pose == source.target_pose);
    EXPECT_EQ(back.precise_reach, source.precise_reach);
    EXPECT_EQ(back.shelf_info, source.shelf_info);
    // Must stop the test on null, since the next two lines dereference the pointer.
    ASSERT_NE(back.extends, nullptr);
    EXPECT_EQ(back.extends->descriptor, "switch");
    EXPECT_EQ(back.extends->reserve, 9u);
    EXPECT_EQ(back.timeStamp, source.timeStamp);
    EXPECT_EQ(back.need_response, source.need_response);
    EXPECT_TRUE(back.param_table.empty());

    ASSERT_EQ(back.way_points.size(), 2u);
    stRobotPath const& p = back.way_points[0];
    EXPECT_EQ(p.point_name, "P1");
    EXPECT_EQ(p.pose.x, 5.0);
    EXPECT_EQ(p.pose.timestamp, 42u);
    EXPECT_TRUE(p.is_lock);
    EXPECT_EQ(p.control_limit.max_vel, 1.2);
    EXPECT_EQ(p.control_limit.turn_dir_limit, -1);
    EXPECT_EQ(p.reach_thres.reach_dist, 0.05);
    EXPECT_EQ(p.point_extends, "ext");
    EXPECT_EQ(p.add_safe_dist_shape, 0.1);
    stPathProperty const& pp = p.path_property;
    EXPECT_EQ(pp.path_width, 1.5);
    EXPECT_FALSE(pp.avoid_obstacle);
    EXPECT_TRUE(pp.robot_shape_points == source.way_points[0].path_property.robot_shape_points);
    EXPECT_EQ(pp.disable_sensors, (std::vector<int>{1, 3}));
    EXPECT_EQ(pp.tracks.size(), 3u);
    EXPECT_EQ(static_cast<uint32_t>(pp.force_loc_type), 4294967295u);
    EXPECT_EQ(pp.route_left, 0.75);
    // filledTask() sets route_left but not route_right, so this is the default of -100 carried
    // through the text.
    EXPECT_EQ(pp.route_right, -100.0);

    // Way point 1 was written from a default record. Its -1.0 and 1 are explicit members of the
    // JSON, unlike the defaults in AbsentMembersKeepTheDefaults, which come from the record
    // itself.
    stPathProperty const& fresh = back.way_points[1].path_property;
    EXPECT_EQ(fresh.path_width, -1.0);
    EXPECT_EQ(fresh.route_mode, 1);
    EXPECT_EQ(back.way_points[1].reach_thres.reach_dist, -1.0);
}

// Reads a text naming only task_id and one point_name. Whatever the text leaves out keeps the
// value given at construction, also inside a way point the reader had to add to the list.
TEST(TaskRecordsJson, AbsentMembersKeepTheDefaults) {
    stTask task;
    ASSERT_TRUE(JsonMaker::Maker::JsonToObject(task, R"({"task_id":"x","way_points":[{"point_name":"A"}]})"));
    EXPECT_EQ(task.task_id, "x");
    EXPECT_EQ(task.command, -100);
    EXPECT_TRUE(task.need_response);
    ASSERT_EQ(task.way_points.size(), 1u);
    EXPECT_EQ(task.way_points[0].point_name, "A");
    EXPECT_EQ(task.way_points[0].path_property.stop_dist, 0.5);
    EXPECT_EQ(task.way_points[0].path_property.route_left, -100.0);
}

TEST(TaskRecordsJson, WrongTypeNamesTheMemberPath) {
    stTask task;
    std::string message;
    EXPECT_FALSE(JsonMaker::Maker::JsonToObject(
        task, R"({"way_points":[{"path_property":{"path_width":"wide"}}]})", {}, &message));
    // rfind(text, 0) can match only at position 0, so this asks whether the message begins with
    // the path. The path lists the members from the outermost to the failing one, without an index
    // for the list element. The wording after it is left open.
    EXPECT_EQ(message.rfind("[way_points] [path_property] [path_width] ", 0), 0u) << message;
}

}  // namespace
