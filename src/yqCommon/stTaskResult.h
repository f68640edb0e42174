#pragma once
// The records of a finished task and of a robot event, as modules hand them over the bus ("task_result",
// "task_result_extra", "robot_event") and connection handlers turn them into messages and JSON.
//
// stTaskResult: the task, the robot, the command that ended and its result code.
// stTaskResultExtra: the same four plus a result text and the time the entry was stored (milliseconds
// since the epoch; kept by the warehouse link's result table, not part of the JSON form).
// stRobotEvent: the robot and the event code.
//
// Plain values: copied member by member, no lock; a value-initialized record has all numbers 0.

#include <cstdint>
#include <string>

#include "JsonMaker/JsonRegister.h"

struct stTaskResult {
    static constexpr char const* kJsonMembers = "task_id, robot_id, command, result";

    std::string task_id;
    std::string robot_id;
    int32_t command{0};
    int32_t result{0};

    JSONMAKER_MEMBERS_LIST(kJsonMembers, task_id, robot_id, command, result)
};

struct stTaskResultExtra {
    static constexpr char const* kJsonMembers = "task_id, robot_id, command, result, extra";

    std::string task_id;
    std::string robot_id;
    int32_t command{0};
    int32_t result{0};
    std::string extra;
    uint64_t store_time{0};  // when the entry was stored, ms since the epoch; no JSON form

    JSONMAKER_MEMBERS_LIST(kJsonMembers, task_id, robot_id, command, result, extra)
};

struct stRobotEvent {
    static constexpr char const* kJsonMembers = "robot_id, event";

    std::string robot_id;
    int32_t event{0};

    JSONMAKER_MEMBERS_LIST(kJsonMembers, robot_id, event)
};
