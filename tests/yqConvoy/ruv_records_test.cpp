// The dispatch task records: type names, the default task, the queue of admitted tasks, the hand-over
// record, the action parameters' JSON and unique texts.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "yqConvoy/CommNode/RuvRecords.h"

namespace {

// Both ends of the known range are tried together with one value past each end. A value without a
// name comes back as its decimal text, so 26 gives "26" and -1 gives "-1".
TEST(RuvRecords, TypeNamesAndDecimalTextsForOtherValues) {
    struct Case {
        char const* label;
        int value;
        std::string name;
    };
    Case const cases[] = {{"first", 0, "EmptyLineMoveTask"}, {"last", 25, "MaintainInfo"},
                          {"past the end", 26, "26"},        {"negative", -1, "-1"},
                          {"clear", 18, "ClearTask"},        {"large", 1000, "1000"}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(RUV::TaskType::toString(c.value), c.name);
    }
    // Map keys are distinct integers, so 26 entries between a smallest key of 0 and a largest of
    // 25 leave no gap in the numbering.
    std::map<int, std::string> const table = RUV::TaskType::initMap();
    ASSERT_EQ(table.size(), 26u);
    EXPECT_EQ(table.begin()->first, 0);
    EXPECT_EQ(table.rbegin()->first, 25);
    EXPECT_EQ(table.at(22), "ComplexPathFullForkLift");
}

// Several defaults are marks for "not set" rather than zeros, such as 65535, 255, 8888 and -1.
// Code that compares with them breaks if a default changes, so the test pins the values one by
// one.
TEST(RuvRecords, DefaultTaskRecord) {
    RUV::RcsTaskInfo const task;
    EXPECT_EQ(task.type, 0);
    EXPECT_EQ(task.task_id, 65535);
    EXPECT_EQ(task.sub_task_id, 255);
    EXPECT_EQ(task.big_task_type, -1);
    EXPECT_EQ(task.state, -1);
    EXPECT_EQ(task.priority, 1);
    EXPECT_EQ(task.time_out, 10);
    EXPECT_EQ(task.laser_lamp, -1);
    EXPECT_EQ(task.msg_id, 0u);
    EXPECT_EQ(task.params_lift.platform_height, 8888);
    EXPECT_EQ(task.params_lift.high_liftup_height, 8888);
    EXPECT_EQ(task.params_lift.mission_type, -1);
    EXPECT_EQ(task.params_lift.pod_type, 0);
    EXPECT_EQ(task.eniromental_param.monitoring_type, 0u);
    EXPECT_EQ(task.eniromental_param.monitoring_count, 3u);
    EXPECT_EQ(task.eniromental_param.monitoring_time, 0u);
    EXPECT_EQ(task.eniromental_param.point_name, "");
    EXPECT_TRUE(task.id.empty());
    EXPECT_TRUE(task.extra.isNull());
}

// Fills in id and type and leaves the rest at the defaults. The status test relies on this,
// because an untouched record must still show state -1.
RUV::RcsTaskInfo taskWith(std::string const& id, int type) {
    RUV::RcsTaskInfo task;
    task.id = id;
    task.type = type;
    return task;
}

TEST(RuvRecords, QueueLookupByIdFallsBackToTheNewest) {
    RUV::TaskQueueBuff queue;
    EXPECT_EQ(queue.GetTaskById("a").task_id, 65535) << "empty queue: a default record";
    EXPECT_TRUE(queue.GetTaskById("a").id.empty());
    queue.admit(taskWith("a", 1));
    queue.admit(taskWith("b", 2));
    EXPECT_EQ(queue.GetTaskById("a").type, 1);
    // A miss cannot be told from a hit by an empty record once the queue holds something, so a
    // caller that needs the exact task has to compare the returned id.
    EXPECT_EQ(queue.GetTaskById("unknown").id, "b") << "unknown id: the newest task, not an empty one";
    EXPECT_EQ(queue.GetTaskById("A").id, "b") << "ids compare exactly";
}

TEST(RuvRecords, SetStatusChangesTheOlderOfTwoDuplicatesOnly) {
    RUV::TaskQueueBuff queue;
    queue.admit(taskWith("dup", 1));
    queue.admit(taskWith("other", 2));
    queue.admit(taskWith("dup", 3));
    // The search has to stop at the oldest match: of the two "dup" records, index 0 gets state 2
    // and index 2 keeps -1. The unknown id below must change nothing and must not fall back to the
    // newest task, as the lookup does.
    queue.setStatus("dup", 2);
    queue.setStatus("nobody", 1);
    ASSERT_EQ(queue.tasks.size(), 3u);
    EXPECT_EQ(queue.tasks[0].state, 2);
    EXPECT_EQ(queue.tasks[1].state, -1);
    EXPECT_EQ(queue.tasks[2].state, -1);
}

TEST(RuvRecords, QueueHoldsElevenRightAfterAnAppend) {
    RUV::TaskQueueBuff queue;
    for (int i = 0; i < 11; ++i) queue.admit(taskWith("t" + std::to_string(i), 0));
    EXPECT_EQ(queue.size(), 11u) << "ten held: nothing dropped before the eleventh";
    // The twelfth admit finds eleven records, so the oldest, t0, has to go, which leaves t1 to
    // t11.
    queue.admit(taskWith("t11", 0));
    ASSERT_EQ(queue.size(), 11u);
    EXPECT_EQ(queue.tasks.front().id, "t1");
    EXPECT_EQ(queue.tasks.back().id, "t11");
}

// The action parameters' text decides whether the record is replaced. A new id or priority with
// the same text is ignored as a whole, not merged into the held record.
TEST(RuvRecords, UpdateTaskKeepsTheRecordWhenTheActionJsonIsEqual) {
    RUV::RuvTaskState state;
    RUV::RuvTaskState::TaskInfo first;
    first.rcs_task.id = "first";
    first.point.action_params = "{\"a\":1}";
    first.params.priority = 5;
    state.update_task(first);
    RUV::RuvTaskState::TaskInfo second = first;
    second.rcs_task.id = "second";
    second.params.priority = 9;
    state.update_task(second);
    EXPECT_EQ(state.task().rcs_task.id, "first");
    EXPECT_EQ(state.task().params.priority, 5);
    // The trailing space leaves the JSON value the same but changes the text. The comparison works
    // on the text, so id, priority and parameters are now replaced together.
    second.point.action_params = "{\"a\":1} ";  // one byte longer
    state.update_task(second);
    RUV::RuvTaskState::TaskInfo const now = state.task();
    EXPECT_EQ(now.rcs_task.id, "second");
    EXPECT_EQ(now.params.priority, 9);
    EXPECT_EQ(now.point.action_params, "{\"a\":1} ");
}

TEST(RuvRecords, DefaultActionParamsAsOneGoldenJsonText) {
    // The golden text fixes key order, spelling and number format as well as values: a double
    // prints as 0.0, an integer as 0, and an empty list stays as [] instead of being left out.
    std::string const golden =
        "{\"PriTaskType\":0,\"SubTaskType\":0,\"priority\":1,\"Cargo_info\":{\"target_theta\":0.0,"
        "\"shelf_move_direction\":999,\"shelf_adjust_type\":0,\"shelf_id\":\"\",\"shelf_type\":0},\"path_point\":[],"
        "\"path\":[],\"roller_task_info\":[],\"charge_ip\":\"\",\"switch_navigation_params\":{\"location_mode\":0,"
        "\"relocation_pose\":{\"x\":0.0,\"y\":0.0,\"theta\":0.0}},\"switch_map_params\":{\"mapId\":\"\","
        "\"relocation\":\"\"},\"move_type\":0,\"time_out\":0,\"complex_path\":[],\"params_lift\":{"
        "\"platform_height\":8888,\"high_liftup_height\":8888,\"mission_type\":-1,\"pod_type\":0},\"broadcast\":0,"
        "\"probe_type\":0,\"original_task_id\":\"\",\"force_lift_height\":0,\"add_safe_dist\":0.0,"
        "\"disable_sensor\":\"\",\"laser_lamp\":-1,\"eniromental_param\":{\"monitoring_type\":0,"
        "\"monitoring_count\":3,\"monitoring_time\":0,\"point_name\":\"\"},\"final_target\":{\"x\":0.0,\"y\":0.0,"
        "\"theta\":0.0},\"self_sensor_param\":0,\"use_io_sensor\":[]}";
    EXPECT_EQ(RUV_FSM::actionParamsJson(RUV_FSM::action_params()), golden);
}

TEST(RuvRecords, ActionParamsNestedListsAndComplexPathOrder) {
    RUV_FSM::action_params params;
    RUV_FSM::sComplexPath segment;
    segment.type = 2;
    segment.max_speed = 0.5;
    segment.path_point.push_back({1.0, 2.0, 0.5});
    params.complex_path.push_back(segment);
    // The path member is a list of lists. The outer braces make one inner path and the inner
    // braces its single pose, which gives the doubled brackets in the expected text.
    params.path.push_back({{1.0, 0.0, 0.0}});
    params.use_io_sensor = {3, 4};
    std::string const json = RUV_FSM::actionParamsJson(params);
    EXPECT_NE(json.find("\"complex_path\":[{\"path_point\":[{\"x\":1.0,\"y\":2.0,\"theta\":0.5}],\"type\":2,"
                        "\"max_speed\":0.5}]"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"path\":[[{\"x\":1.0,\"y\":0.0,\"theta\":0.0}]]"), std::string::npos) << json;
    // The closing brace in the search text also proves that use_io_sensor is the last key of the
    // object.
    EXPECT_NE(json.find("\"use_io_sensor\":[3,4]}"), std::string::npos) << json;
}

// Each text is a prefix, a colon and a number. Within one thread the prefix stays and the number
// grows by 131072, which is 2 to the power 17, so the low 17 bits stay fixed for that thread.
TEST(RuvRecords, UniqueTextsOfOneThreadDifferBy131072) {
    std::string first;
    std::string second;
    std::string third;
    std::thread([&] {
        RUV::make_unique_str();  // a thread that draws number 0 draws again on its next call
        first = RUV::make_unique_str();
        second = RUV::make_unique_str();
    }).join();
    std::thread([&] {
        RUV::make_unique_str();
        third = RUV::make_unique_str();
    }).join();
    // Cuts at the first colon and parses the rest as an unsigned number; std::stoull throws if no
    // digits follow.
    auto split = [](std::string const& text) {
        std::size_t const colon = text.find(':');
        return std::make_pair(text.substr(0, colon), std::stoull(text.substr(colon + 1)));
    };
    ASSERT_NE(first.find(':'), std::string::npos);
    EXPECT_EQ(split(first).first, split(second).first);
    EXPECT_EQ(split(second).second - split(first).second, 131072u);
    EXPECT_EQ(split(first).second & 1u, 1u);
    // Both threads discard one text before keeping the next, so equal texts here would mean that
    // the number depends on the call count alone.
    EXPECT_NE(first, third);
}

}  // namespace
