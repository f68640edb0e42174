// Task keys, task numbers and the task ring.
#include "yqConvoy/CommNode/Velkan/RuvTasks.h"

#include <array>
#include <cstdio>
#include <memory>
#include <random>

namespace RUV {

std::string TaskType::toString(int type) {
    static std::array<char const*, 26> const names = {"EmptyLineMoveTask",
                                                      "EmptyArcMoveTask",
                                                      "ComplexPath",
                                                      "ComplexPathFull",
                                                      "FullArcMoveTask",
                                                      "ShelfLoad",
                                                      "ShelfUnLoad",
                                                      "FullLineMove",
                                                      "DropSelfAndMove",
                                                      "ForceLiftUp",
                                                      "ForceLiftDown",
                                                      "ChargeTask",
                                                      "SwitchMap",
                                                      "SwitchNavigation",
                                                      "CancelTask",
                                                      "StopTask",
                                                      "PauseTask",
                                                      "StopPauseTask",
                                                      "ClearTask",
                                                      "RollerControl",
                                                      "ManualConfirm",
                                                      "DetecteShelf",
                                                      "ComplexPathFullForkLift",
                                                      "EnviromentalMonitoring",
                                                      "SensorSelfCheck",
                                                      "MaintainInfo"};
    if (type < 0 || type >= static_cast<int>(names.size())) return std::string();
    return names[static_cast<std::size_t>(type)];
}

std::shared_ptr<RuvTaskState> RuvTaskState::instance() {
    static std::shared_ptr<RuvTaskState> const state = std::make_shared<RuvTaskState>();
    return state;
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
    std::snprintf(target, sizeof target, "_tar(%f,%f,%f)", task.target.x, task.target.y,
                  task.target.theta * 57.295779513082);
    key += target;
    key += "big_task_type(" + std::to_string(task.big_task_type) + ")_move_type(" + std::to_string(task.move_type) +
           ")_custom_def(" + std::to_string(static_cast<std::int32_t>(task.custom_def[0])) + "_" +
           std::to_string(static_cast<std::int32_t>(task.custom_def[1])) + ")";
    return key;
}

int make_task_id() {
    std::random_device device("default");
    std::mt19937 engine(device());
    return std::uniform_int_distribution<int>(100, 50000)(engine);
}

}  // namespace convoy
