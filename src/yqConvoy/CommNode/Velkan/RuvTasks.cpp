// Task keys, task numbers and the task ring.
#include "yqConvoy/CommNode/Velkan/RuvTasks.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <sstream>
#include <thread>

#include "JsonMaker/JsonMaker.h"
#include "yqConvoy/CommNode/Velkan/RuvTaskMessages.h"

namespace RUV_FSM {

// Builds the text forms of a task (JSON of its action parameters, type name, key) and holds the
// tasks themselves. Keys take their type name from a table parsed once from a text list. The task
// buffer and the current-task state each guard their contents with a mutex of their own and hand
// out copies, so a caller's record does not follow later changes.
std::string actionParamsJson(action_params const& params) {
    std::string json;
    action_params copy = params;
    if (!JsonMaker::Maker::ObjectToJson(copy, json)) return std::string();
    return json;
}

}  // namespace RUV_FSM

namespace RUV {

// Reads kNames like a C enumerator list: an item with a number takes it, an item without one takes
// its predecessor's plus one. "A=5,B,C=9" gives 5, 6 and 9; blank items are skipped, and a
// repeated number keeps the last name.
std::map<int, std::string> TaskType::initMap() {
    std::string text = kNames;
    for (char& c : text) {
        if (c == '=' || c == '+') c = ' ';
    }
    std::map<int, std::string> table;
    int next = 0;
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t const comma = std::min(text.find(',', at), text.size());
        std::istringstream item(text.substr(at, comma - at));
        std::string name;
        item >> name;
        if (!name.empty()) {
            int value = 0;
            if (item >> value) next = value;
            table[next] = name;
            ++next;
        }
        at = comma + 1;
    }
    return table;
}

std::string TaskType::toString(int type) {
    static std::map<int, std::string> const table = initMap();
    auto const found = table.find(type);
    return found != table.end() ? found->second : std::to_string(type);
}

// An unknown id yields the newest entry, and an empty buffer a default record, so a caller that
// needs an exact match must compare the returned id.
RcsTaskInfo TaskQueueBuff::GetTaskById(std::string const& id) {
    std::lock_guard<std::mutex> lock(mutex);
    for (RcsTaskInfo const& task : tasks) {
        if (task.id == id) return task;
    }
    return tasks.empty() ? RcsTaskInfo() : tasks.back();
}

void TaskQueueBuff::setStatus(std::string const& id, TaskState state) {
    std::lock_guard<std::mutex> lock(mutex);
    for (RcsTaskInfo& task : tasks) {
        if (task.id == id) {
            task.state = state;
            return;
        }
    }
}

// Entries leave from the front, oldest first and before the append, so the new record is never the
// one dropped. A negative max_size counts as 0.
void TaskQueueBuff::admit(RcsTaskInfo const& task) {
    std::lock_guard<std::mutex> lock(mutex);
    while (tasks.size() > static_cast<std::size_t>(std::max(max_size, 0))) tasks.erase(tasks.begin());
    tasks.push_back(task);
}

RcsTaskInfo TaskQueueBuff::newest() {
    std::lock_guard<std::mutex> lock(mutex);
    return tasks.empty() ? RcsTaskInfo() : tasks.back();
}

std::size_t TaskQueueBuff::size() {
    std::lock_guard<std::mutex> lock(mutex);
    return tasks.size();
}

std::shared_ptr<RuvTaskState> RuvTaskState::instance() {
    static std::shared_ptr<RuvTaskState> const state = std::make_shared<RuvTaskState>();
    return state;
}

void RuvTaskState::update_task(TaskInfo const& info) {
    std::lock_guard<std::mutex> lock(task_mutex_);
    if (info.point.action_params == task_.point.action_params) return;
    task_ = info;
}

RuvTaskState::TaskInfo RuvTaskState::task() {
    std::lock_guard<std::mutex> lock(task_mutex_);
    return task_;
}

std::string RuvTaskState::taskId() {
    std::lock_guard<std::mutex> lock(task_mutex_);
    return task_.rcs_task.id;
}

std::string make_unique_str() {
    std::ostringstream text;
    text << std::this_thread::get_id() << ':' << convoy::mist_ruv();
    return text.str();
}

}  // namespace RUV

namespace convoy {

TaskRing& taskRing() {
    static TaskRing ring;
    return ring;
}

std::string makeTaskId(RUV::RcsTaskInfo const& task) {
    std::string key = "RUV_" + RUV::TaskType::toString(task.type) + "_" + std::to_string(task.task_id) + "_" +
                      std::to_string(task.sub_task_id);
    if (task.move_type == 9) return key + "_move_type(" + std::to_string(task.move_type) + ")";
    char target[160];
    // %f prints six decimals and the factor turns radians into degrees: a theta of 0.5 appears as
    // 28.647890. Targets that differ only beyond those decimals share this part.
    std::snprintf(target, sizeof target, "_tar(%f,%f,%f)", task.target.x, task.target.y,
                  task.target.theta * 57.295779513082);
    key += target;
    // The option words are printed signed, so 4294967295 appears as -1.
    key += "big_task_type(" + std::to_string(task.big_task_type) + ")_move_type(" + std::to_string(task.move_type) +
           ")_custom_def(" + std::to_string(static_cast<std::int32_t>(task.custom_def[0])) + "_" +
           std::to_string(static_cast<std::int32_t>(task.custom_def[1])) + ")";
    return key;
}

int make_task_id() {
    // Each call seeds its own engine, so threads share no generator state; numbers can repeat.
    std::random_device device("default");
    std::mt19937 engine(device());
    return std::uniform_int_distribution<int>(100, 50000)(engine);
}

}  // namespace convoy
