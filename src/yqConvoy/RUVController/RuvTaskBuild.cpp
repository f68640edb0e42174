// The task handlers of the dispatch controller: one row per handled task type and the one build that
// turns a row and a task into the robot task for the executor, hands it over and records it.
#include <cmath>
#include <cstdio>
#include <ctime>

#include "JsonMaker/JsonMaker.h"
#include "yqCommon/stTask.h"
#include "yqConvoy/ConvoyLog.h"
#include "yqConvoy/RUVController/RUVController.h"

namespace convoy {

// The column kinds of the task-build table (named: the row type is a class member).
namespace taskbuild {

// How SubTaskType follows the task's big_task_type: 57 → 3, 82 → 1, 1808 → 4, 1809 → 2, else 0.
enum class BuildSubRule { None, All, Without1808, Only1808 };
// The second floating-point value of the point attributes: untouched, the task's speed, or 0.5.
enum class BuildSpeed { None, Task, Half };
// What the build logs after writing the JSON.
enum class BuildJsonLog { None, Json, JsonMessagePath, Plain };

}  // namespace taskbuild

using taskbuild::BuildJsonLog;
using taskbuild::BuildSpeed;
using taskbuild::BuildSubRule;

namespace {

// The common task options a row copies (bits).
constexpr unsigned kBuildSafeDist = 1u;
constexpr unsigned kBuildDisableSensor = 2u;
constexpr unsigned kBuildIoSensor = 4u;
constexpr unsigned kBuildLaserLamp = 8u;
constexpr unsigned kBuildMoveOptions = kBuildSafeDist | kBuildDisableSensor | kBuildIoSensor | kBuildLaserLamp;
constexpr unsigned kBuildChargeOptions = kBuildSafeDist | kBuildDisableSensor | kBuildLaserLamp;

std::int32_t buildSubType(BuildSubRule rule, std::int16_t big) {
    switch (rule) {
        case BuildSubRule::None:
            return 0;
        case BuildSubRule::Only1808:
            return big == 1808 ? 4 : 0;
        case BuildSubRule::All:
            if (big == 1808) return 4;
            [[fallthrough]];
        case BuildSubRule::Without1808:
            return big == 57 ? 3 : big == 82 ? 1 : big == 1809 ? 2 : 0;
    }
    return 0;
}

std::string buildNumber(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

// The point every build starts from: point type 100, both extension texts "{}", all else zero.
rcs::RobotTask::PointInfo buildDefaultPoint() {
    rcs::RobotTask::PointInfo point;
    point.point_attributes.point_type = 100;
    point.point_attributes.path_extends = "{}";
    point.point_attributes.point_extends = "{}";
    return point;
}

}  // namespace

#define RUV_BUILD_LOG(level, op, text) nodeLog(level, __PRETTY_FUNCTION__, op, __LINE__, text)

struct RUVController::TaskBuildRow {
    std::int32_t type;
    char const* handler;    // the operation name the log lines carry
    char const* firstLine;  // logged before anything else, or nullptr
    std::int32_t priType;
    BuildSubRule subRule;
    std::int32_t priority;  // -1: the task's own
    bool moveType;          // move_type = transMoveType(task move_type)
    unsigned options;
    bool stopAttribute;  // first floating-point value of the point attributes = first stop distance
    BuildSpeed speed;
    int points;  // the point appended once or twice
    BuildJsonLog jsonLog;
    TaskBuildStep beforeMoveType;  // cargo, charge act, time-out: may end the build (false)
    TaskBuildStep afterMoveType;   // arc points, precise arrival
    bool clearsStop;               // clears RuvTaskState's stop flag after the hand-over
    bool targetPoint = true;       // the point's coordinates are the task's target
    bool awaitsFinish = false;     // a map switch: its finish is reported to the node
};

RUVController::TaskBuildRow const* RUVController::taskBuildRow(int type) {
    using T = RUV::TaskType;
    using R = BuildSubRule;
    using S = BuildSpeed;
    using J = BuildJsonLog;
    static TaskBuildRow const rows[] = {
        {T::EmptyLineMoveTask, "handleEmptyLineMoveTask", nullptr, 1, R::All, -1, true, kBuildMoveOptions, true,
         S::Task, 1, J::JsonMessagePath, nullptr, nullptr, false},
        {T::FullLineMove, "handleFullLineMove", "处理满车直线运动", 8, R::Only1808, -1, true, kBuildMoveOptions, true,
         S::Task, 1, J::None, &RUVController::buildFullLineCargo, &RUVController::buildPreciseArrival, false},
        {T::EmptyArcMoveTask, "handleEmptyArcMoveTask", nullptr, 2, R::Without1808, -1, true, kBuildMoveOptions, true,
         S::Half, 2, J::Json, nullptr, &RUVController::buildArcPoints, false},
        {T::FullArcMoveTask, "handleFullArcMoveTask", nullptr, 9, R::None, -1, true, kBuildMoveOptions, true, S::Half,
         2, J::Json, &RUVController::buildArcCargo, &RUVController::buildArcPoints, false},
        {T::StopTask, "handleStopTask", "停车任务", 22, R::None, 8, false, 0, false, S::None, 2, J::Json, nullptr,
         nullptr, false},
        {T::CancelTask, "handleCancelTask", "取消任务", 23, R::None, 9, false, 0, false, S::None, 2, J::Json, nullptr,
         nullptr, false},
        {T::PauseTask, "handlePauseTask", "暂停任务", 20, R::None, 8, false, 0, false, S::None, 2, J::Json, nullptr,
         nullptr, false},
        {T::StopPauseTask, "handleStopPauseTask", "取消暂停任务", 21, R::None, 8, false, 0, false, S::None, 2, J::Json,
         nullptr, nullptr, true},
        {T::ManualConfirm, "handleManualConfirm", nullptr, 24, R::None, 7, false, 0, false, S::None, 1,
         J::JsonMessagePath, &RUVController::buildTimeOut, nullptr, false},
        {T::ChargeTask, "handleChargeTask", nullptr, 13, R::None, 8, true, kBuildChargeOptions, true, S::Half, 1,
         J::None, &RUVController::buildChargeAct, nullptr, false},
        {T::ComplexPath, "handleComplexPathTask", nullptr, 3, R::Without1808, -1, true, kBuildMoveOptions, true,
         S::Task, 2, J::Json, nullptr, &RUVController::buildComplexPath, false},
        {T::ComplexPathFull, "handleComplexPathTaskFull", nullptr, 4, R::Without1808, -1, true, kBuildMoveOptions, true,
         S::Half, 2, J::Json, nullptr, &RUVController::buildComplexPath, false},
        {T::ComplexPathFullForkLift, "handleComplexPathTaskFullForkLift", nullptr, 5, R::Without1808, -1, true,
         kBuildMoveOptions, true, S::Task, 1, J::Json, nullptr, &RUVController::buildComplexPath, false},
        {T::RollerControl, "handleRollerControl", nullptr, 17, R::None, -1, false, 0, false, S::None, 2, J::Json,
         &RUVController::buildRollerActions, nullptr, false},
        {T::EnviromentalMonitoring, "handleEnvironmental", nullptr, 25, R::None, 8, false, 0, false, S::None, 1,
         J::JsonMessagePath, &RUVController::buildEnvironmental, nullptr, false},
        {T::SensorSelfCheck, "handleSensorSlefCheck", nullptr, 26, R::None, -1, true, kBuildMoveOptions, true, S::Task,
         1, J::Json, &RUVController::buildSelfCheck, nullptr, false},
        {T::SwitchMap, "handleSwitchMap", nullptr, 15, R::None, 9, false, 0, false, S::None, 1, J::Plain,
         &RUVController::buildSwitchMap, nullptr, false, false, true},
        {T::SwitchNavigation, "handleSwitchNavigation", nullptr, 16, R::None, 9, false, 0, false, S::None, 1, J::None,
         &RUVController::buildSwitchNavigation, nullptr, false},
        {T::ShelfLoad, "handleShelfLoad", nullptr, 6, R::None, -1, true, 0, false, S::None, 1, J::None,
         &RUVController::buildShelfLoad, nullptr, false},
        {T::ShelfUnLoad, "handleShelfUnLoad", nullptr, 7, R::None, -1, true, 0, false, S::None, 1, J::None,
         &RUVController::buildShelfUnload, nullptr, false},
        {T::DropSelfAndMove, "handleDropShelfAndMove", nullptr, 10, R::None, -1, true, 0, false, S::None, 1, J::None,
         nullptr, nullptr, false},
        {T::ForceLiftUp, "handleForceLift", nullptr, 12, R::None, -1, false, 0, false, S::None, 1, J::None,
         &RUVController::buildForceLift, nullptr, false},
        {T::ForceLiftDown, "handleForceLift", nullptr, 11, R::None, -1, false, 0, false, S::None, 1, J::None,
         &RUVController::buildForceLift, nullptr, false},
        {T::DetecteShelf, "handleDetecteShelf", nullptr, 19, R::None, -1, false, 0, false, S::Task, 1,
         J::JsonMessagePath, &RUVController::buildDetectShelf, nullptr, false},
    };
    for (TaskBuildRow const& row : rows) {
        if (row.type == type) return &row;
    }
    return nullptr;
}

bool RUVController::hasTaskBuild(int type) { return taskBuildRow(type) != nullptr; }

void RUVController::runTaskBuild(TaskBuildRow const& row, RUV::RcsTaskInfo const& task) {
    char const* op = row.handler;
    if (row.firstLine != nullptr) RUV_BUILD_LOG(common::info, op, row.firstLine);
    // 1, 2: defaults; the target, id and broadcast every task carries.
    RUV_FSM::action_params params;
    rcs::RobotTask::PointInfo point = buildDefaultPoint();
    params.final_target = {task.final_target[0], task.final_target[1], task.final_target[2]};
    params.original_task_id = task.id;
    params.broadcast = task.broadcast;
    // 3: executor task type and sub-type.
    params.PriTaskType = row.priType;
    params.SubTaskType = buildSubType(row.subRule, task.big_task_type);
    // 4, 5: the row's own members around the move type.
    if (row.beforeMoveType != nullptr && !(this->*row.beforeMoveType)(row, task, params)) return;
    if (row.moveType) params.move_type = transMoveType(static_cast<int>(task.move_type));
    if (row.afterMoveType != nullptr && !(this->*row.afterMoveType)(row, task, params)) return;
    // 6: priority and the common options.
    params.priority = row.priority < 0 ? task.priority : row.priority;
    if (row.options & kBuildSafeDist) params.add_safe_dist = getSafeDistance(task.stop_distance.data());
    if (row.options & kBuildDisableSensor) params.disable_sensor = task.disable_sensor;
    if (row.options & kBuildIoSensor) params.use_io_sensor = task.use_io_sensor;
    if (row.options & kBuildLaserLamp) params.laser_lamp = task.laser_lamp;
    // 7: the JSON. A record that cannot be written (a number that is not finite) is never sent with an
    // empty action text: the executor would run a task without parameters.
    std::string json;
    std::string message;
    if (!JsonMaker::Maker::ObjectToJson(params, json, &message) || json.empty()) {
        RUV_BUILD_LOG(common::error, op,
                      "action_params JSON not written (" + message + "): task " + task.id + " not sent");
        return;
    }
    point.action_params = json;
    if (row.jsonLog == BuildJsonLog::Json) {
        RUV_BUILD_LOG(common::info, op, "生成的action_params:" + json);
    } else if (row.jsonLog == BuildJsonLog::JsonMessagePath) {
        RUV_BUILD_LOG(common::info, op, "生成的action_params:" + json + " message:" + message);
        RUV_BUILD_LOG(common::info, op, "生成的path_extern:" + point.point_attributes.path_extends);
    } else if (row.jsonLog == BuildJsonLog::Plain) {
        RUV_BUILD_LOG(common::info, op, "action_params:" + json);
    }
    // 8: the point.
    if (row.targetPoint) {
        point.topovxlogy_point.value_2 = task.target.x;
        point.topovxlogy_point.value_3 = task.target.y;
        point.topovxlogy_point.value_4 = task.target.theta;
    }
    if (row.stopAttribute) point.point_attributes.value_2 = task.stop_distance[0];
    if (row.speed == BuildSpeed::Task) point.point_attributes.value_4 = task.speed.x;
    if (row.speed == BuildSpeed::Half) point.point_attributes.value_4 = 0.5;
    // 9: hand over, then record.
    rcs::RobotTask robot;
    robot.number = -1;
    robot.task_id = task.id;
    for (int i = 0; i < row.points; ++i) robot.points.push_back(point);
    send_robot_task(robot);
    send_task(task, params, point);
    if (row.clearsStop) RUV::RuvTaskState::instance()->stop.store(false);
    if (row.awaitsFinish) map_switch_awaited = true;
}

bool RUVController::buildFullLineCargo(TaskBuildRow const& row, RUV::RcsTaskInfo const& task,
                                       RUV_FSM::action_params& params) {
    params.Cargo_info.shelf_move_direction = task.shelf_move_angle / 1000;
    RUV_BUILD_LOG(common::info, row.handler, "货架行走角度:" + std::to_string(params.Cargo_info.shelf_move_direction));
    params.Cargo_info.target_theta = task.shelf_angle / 1000.0;
    RUV_BUILD_LOG(common::info, row.handler, "货架到点角度:" + buildNumber(params.Cargo_info.target_theta));
    params.Cargo_info.shelf_adjust_type = task.shelf_adjust_type;
    RUV_BUILD_LOG(common::info, row.handler, "货架调整类型:" + std::to_string(task.shelf_adjust_type));
    return true;
}

bool RUVController::buildPreciseArrival(TaskBuildRow const& row, RUV::RcsTaskInfo const& task,
                                        RUV_FSM::action_params&) {
    if (task.big_task_type == 1808) RUV_BUILD_LOG(common::info, row.handler, "精确到点");
    return true;
}

bool RUVController::buildArcCargo(TaskBuildRow const& row, RUV::RcsTaskInfo const& task,
                                  RUV_FSM::action_params& params) {
    params.Cargo_info.shelf_move_direction = task.shelf_move_angle / 1000;
    RUV_BUILD_LOG(common::info, row.handler, "货架行走角度:" + std::to_string(params.Cargo_info.shelf_move_direction));
    params.Cargo_info.target_theta = task.shelf_angle / 1000.0;
    params.params_lift = task.params_lift;
    return true;
}

bool RUVController::buildArcPoints(TaskBuildRow const& row, RUV::RcsTaskInfo const& task,
                                   RUV_FSM::action_params& params) {
    for (RUV::RobotPoseExtern const& p : task.arc_points) {
        params.path_point.push_back({p.x, p.y, p.theta});
        RUV_BUILD_LOG(common::info, row.handler,
                      "空车弧线运动弧线点:" + buildNumber(p.x) + " " + buildNumber(p.y) + " " + buildNumber(p.theta));
    }
    if (task.arc_points.size() >= 2) {
        RUV_FSM::RobotPoseJson const& last = params.path_point.back();
        if (last.x == task.target.x && last.y == task.target.y) {
            RUV_BUILD_LOG(common::info, row.handler, "目标点与弧线目标相同，不添加到路径");
        } else {
            params.path_point.push_back({task.target.x, task.target.y, task.target.theta});
        }
    }
    return true;
}

bool RUVController::buildChargeAct(TaskBuildRow const& row, RUV::RcsTaskInfo const& task,
                                   RUV_FSM::action_params& params) {
    params.charge_ip = task.charge_ip;
    if (task.charge_act == 1) {
        params.PriTaskType = 13;
        RUV_BUILD_LOG(common::info, row.handler, "start charge:" + std::to_string(task.charge_act));
        return true;
    }
    if (task.charge_act == 2) {
        params.PriTaskType = 14;
        RUV_BUILD_LOG(common::info, row.handler, "stop charge:" + std::to_string(task.charge_act));
        return true;
    }
    RUV_BUILD_LOG(common::error, row.handler, "undefined charge type:" + std::to_string(task.charge_act));
    return false;
}

bool RUVController::buildTimeOut(TaskBuildRow const&, RUV::RcsTaskInfo const& task, RUV_FSM::action_params& params) {
    params.time_out = task.time_out;
    return true;
}

namespace {

template <typename T>
T buildExtension(QVariant const& extra) {
    return extra.canConvert<T>() ? extra.value<T>() : T();
}

// Into (-pi, pi]: whole turns off first, then one turn at a time.
double buildNormalizedHeading(double heading) {
    constexpr double kTwoPi = 2.0 * 3.14159265358979323846;
    constexpr double kPi = 3.14159265358979323846;
    if (!std::isfinite(heading)) return 0.0;
    if (std::fabs(heading) > kTwoPi) heading -= kTwoPi * std::trunc(heading / kTwoPi);
    while (heading > kPi) heading -= kTwoPi;
    while (heading <= -kPi) heading += kTwoPi;
    return heading;
}

std::string buildShort(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

}  // namespace

bool RUVController::buildSwitchMap(TaskBuildRow const& row, RUV::RcsTaskInfo const& task,
                                   RUV_FSM::action_params& params) {
    RUV_FSM::params_switch_map map = buildExtension<RUV_FSM::params_switch_map>(task.extra);
    std::optional<algo::RobotState> const robot = robotState();
    double const heading = buildNormalizedHeading(task.target.theta + (robot ? robot->theta : 0.0));
    RUV_BUILD_LOG(common::info, row.handler,
                  "切换地图任务,转换后的初始位姿为:" + buildNumber(task.target.x) + " " + buildNumber(task.target.y) +
                      " " + buildNumber(heading));
    map.relocation = buildShort(task.target.x) + "," + buildShort(task.target.y) + "," + buildShort(heading);
    params.switch_map_params = map;
    return true;
}

bool RUVController::buildSwitchNavigation(TaskBuildRow const&, RUV::RcsTaskInfo const& task,
                                          RUV_FSM::action_params& params) {
    params.switch_navigation_params = buildExtension<RUV_FSM::params_switch_navigation>(task.extra);
    return true;
}

bool RUVController::buildRollerActions(TaskBuildRow const& row, RUV::RcsTaskInfo const& task,
                                       RUV_FSM::action_params& params) {
    for (RUV::RcsTaskInfo::RollerInfo const& action : task.roller_actions) {
        int mode = 0;
        if (action.action == 1) {
            mode = 2;
            RUV_BUILD_LOG(common::info, row.handler, "下料");
        } else if (action.action == 2) {
            mode = 1;
            RUV_BUILD_LOG(common::info, row.handler, "上料");
        } else if (action.action == 0) {
            mode = 3;
            RUV_BUILD_LOG(common::info, row.handler, "停止");
        } else {
            RUV_BUILD_LOG(common::error, row.handler, "未知的上下料类型");
        }
        params.roller_task_info.push_back({action.pos, mode});
    }
    return true;
}

// ---- Roller sensors ---------------------------------------------------------------------------------------

void RUVController::updateRollerSensor(QMap<int, QVariant> const& status, int key, std::array<int, 4>& out) {
    auto const found = status.find(key);
    if (found == status.end()) {
        out = {-1, -1, -1, -1};
        return;
    }
    bool ok = false;
    int word = found.value().toInt(&ok);
    if (!ok) word = 0;
    for (int i = 0; i < 4; ++i) out[i] = (word >> (3 + i)) & 1;
    RUV_BUILD_LOG(common::info, "updateRollerSensor",
                  "recv ruv roller " + std::to_string(key) + " status:" + std::to_string(word) +
                      " 后物料:" + std::to_string(out[0]) + "  中后:" + std::to_string(out[1]) +
                      " 中前:" + std::to_string(out[2]) + " 前:" + std::to_string(out[3]));
}

int RUVController::updateRollerMaterial(std::array<int, 4> const& s, int index) {
    if (s[0] == -1 && s[1] == -1 && s[2] == -1 && s[3] == -1) return -1;
    int const check = settings_.params.roller_sensor_check;
    int m = 0;
    if (check == -2) {
        m = (s[0] == 1 || s[1] == 1 || s[2] == 1) ? 1 : 0;
    } else if (check == -1) {
        m = (s[0] == 1 && s[1] == 1 && s[2] == 1) ? 1 : 0;
    } else if (check >= 0 && check <= 3) {
        m = s[check] == 1 ? 1 : 0;
    }
    std::vector<RUV::RcsTaskInfo::RollerInfo> const actions = queuedTask().roller_actions;
    if (index < 0 || static_cast<std::size_t>(index) >= actions.size()) return m;
    std::optional<eDevState> const d = devState();
    bool const running = d && *d == DevRollerRunning;
    std::string const roller = "滚筒:" + std::to_string(index);
    int const a = actions[static_cast<std::size_t>(index)].action;
    if (a == 1) {
        if (m == 0 && running) {
            RUV_BUILD_LOG(common::info, "updateRollerMaterial", roller + " 物料已清空，等待滚筒任务执行完成");
            m = 1;
        }
        if (s[3] == 1) {
            RUV_BUILD_LOG(common::info, "updateRollerMaterial", roller + " 卡口发现物料");
            return 1;
        }
        return m;
    }
    if (a == 2) {
        if (m == 1 && running) {
            RUV_BUILD_LOG(common::info, "updateRollerMaterial", roller + " 已检测到物料，等待滚筒任务执行完成");
            m = 0;
        }
        if (s[3] == 1) {
            RUV_BUILD_LOG(common::info, "updateRollerMaterial", roller + " 卡口发现物料");
            return 0;
        }
        return m;
    }
    return m;
}

void RUVController::updateRollerInfo(QMap<int, QVariant> const& status) {
    std::array<int, 4> r0{};
    std::array<int, 4> r1{};
    updateRollerSensor(status, roller_sensor_swap_ ? 119 : 79, r0);
    updateRollerSensor(status, roller_sensor_swap_ ? 79 : 119, r1);
    std::optional<eDevState> const d = devState();
    auto is = [&d](eDevState state) { return d && *d == state; };
    std::array<int, 4> const* readings[2] = {&r0, &r1};
    for (int i = 0; i < 2; ++i) {
        int const front = (*readings[i])[3];
        if (front == -1) continue;
        if (front == 0) {
            roller_gate_blocked_[i] = false;
            if (show_error.exchange(false)) framework::ModuleImpl::call(YQ_SENDER, std::string("exception"), 220, 0);
        } else {
            roller_gate_blocked_[i] = true;
            show_error = true;
        }
    }
    if (show_error.load() && !is(DevRollerRunning)) {
        framework::ModuleImpl::call(YQ_SENDER, std::string("exception"), 220, 3);
    }
    int m0 = updateRollerMaterial(r0, 0);
    int m1 = updateRollerMaterial(r1, 1);
    if (m0 == -1) m0 = roller_material_[0].load();
    if (m1 == -1) m1 = roller_material_[1].load();

    RUV::RcsTaskInfo const queued = queuedTask();
    bool const located = getLocationFlag();
    bool const stop = queued.roller_actions.empty() && !roller_sensor_swap_ &&
                      ((!has_exception() && located) || is(DevCommandError) || is(DevObstacle)) &&
                      !gearLeverClose(status, 79) &&
                      !(queued.type == RUV::TaskType::StopPauseTask && !RUV::RuvTaskState::instance()->stop.load()) &&
                      m0 != 0 && r0[3] != 1;
    bool send = false;
    {
        // Sent when the conditions become true, then at most once a second while they hold: a status
        // stream must not flood the executor with stop tasks.
        std::lock_guard<std::mutex> lock(auto_stop_lock_);
        std::chrono::steady_clock::time_point const now = settings_.clock();
        if (stop && (!auto_stop_held_ || now - last_auto_stop_ >= std::chrono::seconds(1))) {
            send = true;
            last_auto_stop_ = now;
        }
        auto_stop_held_ = stop;
    }
    if (send) {
        RUV_BUILD_LOG(common::info, "updateRollerInfo", "创建滚筒停止任务");
        RUV::RcsTaskInfo local;
        local.type = RUV::TaskType::RollerControl;
        local.id = "LOCAL_CLOSE_ROLLER";
        local.priority = 8;
        local.roller_actions.assign(4, RUV::RcsTaskInfo::RollerInfo{0, 32589});
        runTaskBuild(*taskBuildRow(RUV::TaskType::RollerControl), local);
    }
    roller_material_[0] = static_cast<std::uint8_t>(m0);
    roller_material_[1] = static_cast<std::uint8_t>(m1);
    roller_material_[2] = 0;
    roller_material_[3] = 0;
    RUV_BUILD_LOG(common::info, "updateRollerInfo",
                  "status0:" + std::to_string(m0) + " status1:" + std::to_string(m1) + " status2:0 status3:0");
}

std::array<std::uint8_t, 4> RUVController::rollerMaterial() const {
    return {roller_material_[0].load(), roller_material_[1].load(), roller_material_[2].load(),
            roller_material_[3].load()};
}

bool RUVController::buildEnvironmental(TaskBuildRow const&, RUV::RcsTaskInfo const& task,
                                       RUV_FSM::action_params& params) {
    params.eniromental_param = task.eniromental_param;
    return true;
}

bool RUVController::buildSelfCheck(TaskBuildRow const&, RUV::RcsTaskInfo const& task, RUV_FSM::action_params& params) {
    params.complex_path = task.complex_path;
    bool number = false;
    int const value = task.extra.isNull() ? 0 : task.extra.toInt(&number);
    params.self_sensor_param = number ? value : 0;
    return true;
}

void RUVController::handleMaintainInfo(RUV::RcsTaskInfo) {
    // Only a mileage that was read is reported: a failed read keeps the last one read, and with none at
    // all nothing goes out (0 would read as a real mileage).
    if (std::optional<double> const read = readTotalMileage(); read && std::isfinite(*read)) last_mileage_ = read;
    if (!last_mileage_) {
        RUV_BUILD_LOG(common::error, "handleMaintainInfo", "no total mileage read yet: maintenance info not sent");
        return;
    }
    double const m = *last_mileage_;
    std::uint32_t const mileage = m <= 0.0 ? 0u : m >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(m);
    double const percent = batteryValues().percent;
    std::int32_t const battery =
        std::isfinite(percent) && std::fabs(percent) < 2147483647.0 ? static_cast<std::int32_t>(percent) : 0;
    if (NodeServices* node_services = services()) node_services->sendMaintainInfo(mileage, battery);
}

void RUVController::updateSensorSelfCheckResult(int result) {
    RUV_BUILD_LOG(common::info, "updateSensorSelfCheckResult", "回复点检任务结果:" + std::to_string(result));
    if (NodeServices* node_services = services()) node_services->sendSensorSelfCheckResult(result);
}

void RUVController::controlCamera(bool open) {
    std::int32_t const type = locInfo().loc_mode;
    if (type != 1) {
        RUV_BUILD_LOG(common::info, "controlCamera",
                      "非二维码车，不控制相机开关。当前定位类型:" + std::to_string(type));
        return;
    }
    std::shared_ptr<RUV::RuvTaskState> const state = RUV::RuvTaskState::instance();
    if (open == state->close_camera()) return;
    stTask task;
    task.task_id = "1_" + RUV::make_unique_str();
    task.command = open ? 800 : 899;
    task.sub_command = 1;
    framework::ModuleImpl::call(YQ_SENDER, std::string("task"), task);
    state->close_camera(open);
    RUV_BUILD_LOG(common::info, "controlCamera", std::string("控制相机:") + (open ? "1" : "0"));
}

bool RUVController::buildComplexPath(TaskBuildRow const&, RUV::RcsTaskInfo const& task,
                                     RUV_FSM::action_params& params) {
    params.complex_path = task.complex_path;
    params.params_lift = task.params_lift;
    return true;
}

bool RUVController::buildShelfLoad(TaskBuildRow const& row, RUV::RcsTaskInfo const& task,
                                   RUV_FSM::action_params& params) {
    params.Cargo_info.target_theta = task.shelf_angle / 1000.0;
    RUV_BUILD_LOG(common::info, row.handler, "货架到点角度:" + buildNumber(params.Cargo_info.target_theta));
    params.Cargo_info.shelf_adjust_type = task.shelf_adjust_type;
    std::size_t length = 0;
    while (length < task.shelf_id.size() && task.shelf_id[length] != '\0') ++length;
    params.Cargo_info.shelf_id.assign(task.shelf_id.data(), length);
    params.Cargo_info.shelf_type = task.shelf_type;
    return true;
}

bool RUVController::buildShelfUnload(TaskBuildRow const& row, RUV::RcsTaskInfo const& task,
                                     RUV_FSM::action_params& params) {
    if (lift_kind.load() == 2) {
        RUV_BUILD_LOG(common::info, row.handler, "顶板已经处于底部 跳过本次任务执行");
        return false;
    }
    params.Cargo_info.shelf_adjust_type = task.shelf_adjust_type;
    return true;
}

bool RUVController::buildForceLift(TaskBuildRow const&, RUV::RcsTaskInfo const& task, RUV_FSM::action_params& params) {
    if (!task.extra.isNull()) params.force_lift_height = task.extra.toInt();
    return true;
}

bool RUVController::buildDetectShelf(TaskBuildRow const& row, RUV::RcsTaskInfo const& task,
                                     RUV_FSM::action_params& params) {
    if (lastTask().type != RUV::TaskType::DetecteShelf) {
        {
            std::lock_guard<std::mutex> lock(shelf_slot_lock_);
            shelf_slot_.reset();
        }
        RUV_BUILD_LOG(common::info, row.handler, "清货架状态");
    }
    params.time_out = task.time_out;
    params.probe_type = task.probe_type;
    return true;
}

RUV_FSM::eMoveType RUVController::transMoveType(int moveType) {
    RUV_BUILD_LOG(common::info, "transMoveType", "移动类型:" + std::to_string(moveType));
    switch (moveType) {
        case 0:
        case 2:
        case 4:
            RUV_BUILD_LOG(common::info, "transMoveType", "前进");
            return RUV_FSM::MoveForward;
        case 1:
        case 3:
        case 5:
            RUV_BUILD_LOG(common::info, "transMoveType", "后退");
            return RUV_FSM::MoveBackward;
        case 6:
        case 7:
        case 8:
            RUV_BUILD_LOG(common::info, "transMoveType", "原地旋转");
            return RUV_FSM::MoveRotate;
        case 9:
            RUV_BUILD_LOG(common::info, "transMoveType", "停车");
            return RUV_FSM::MovePark;
        default:
            return RUV_FSM::MoveForward;
    }
}

void RUVController::updateTurnInfo(int turn) {
    turn_state = turn;
    RUV_BUILD_LOG(common::info, "updateTurnInfo", "update turn info:" + std::to_string(turn));
}

void RUVController::clearTask(std::string id) {
    if (id.rfind("ClearTask", 0) == 0) return;
    task_queue.setStatus(id, 1);
    RUV_FSM::action_params params;
    params.PriTaskType = 18;
    params.priority = 0;
    rcs::RobotTask::PointInfo point = buildDefaultPoint();
    std::string json;
    std::string message;
    if (!JsonMaker::Maker::ObjectToJson(params, json, &message) || json.empty()) {
        RUV_BUILD_LOG(common::error, "clearTask", "action_params JSON not written (" + message + "): not sent");
        return;
    }
    point.action_params = json;
    RUV_BUILD_LOG(common::info, "clearTask", "生成的action_params:" + json + " message:" + message);
    RUV_BUILD_LOG(common::info, "clearTask", "生成的path_extern:" + point.point_attributes.path_extends);
    rcs::RobotTask robot;
    robot.number = -1;
    robot.task_id = "ClearTask_" + std::to_string(static_cast<long long>(std::time(nullptr)));
    robot.points.push_back(point);
    send_robot_task(robot);
}

// ---- Shelf detection and floor codes ---------------------------------------------------------------------

namespace {

std::int32_t shelfTrunc(double value) {
    if (!std::isfinite(value) || std::fabs(value) >= 2147483647.0) return 0;
    return static_cast<std::int32_t>(value);
}

std::int32_t shelfHeading(double theta) {
    std::int32_t const h = shelfTrunc(theta * 57.295779513082 * 1000.0);
    return h == -180000 ? 180000 : h;
}

}  // namespace

void RUVController::updateShelfInfo(QRDetectorResult const& result) {
    algo::RobotState odom;
    {
        std::lock_guard<std::mutex> lock(lift_odometry_lock_);
        if (lift_odometry_) odom = *lift_odometry_;
    }
    shelfInfo info;
    info.shelf_id = result.qr_info;
    double theta = result.pose.theta;
    if (theta == -3.1415926535897403) {
        info.qr_theta_mdeg = 179999;
        theta = 3.1415926535897403;
    } else {
        info.qr_theta_mdeg = shelfHeading(theta);
    }
    info.shelf_pose_qr = {result.pose.x, result.pose.y, theta};
    info.qr_x_mm = shelfTrunc(result.pose.x * 1000.0);
    info.qr_y_mm = shelfTrunc(result.pose.y * 1000.0);
    // The code's map pose: the detection gives the robot centre in the code's frame, so the code in the
    // map is the robot's map pose composed with the inverse of that pose.
    if (std::optional<algo::RobotState> const robot = robotState()) {
        double const c = std::cos(result.pose.theta);
        double const s = std::sin(result.pose.theta);
        double const ix = -(c * result.pose.x + s * result.pose.y);
        double const iy = -(-s * result.pose.x + c * result.pose.y);
        double const rc = std::cos(robot->theta);
        double const rs = std::sin(robot->theta);
        double const mx = robot->x + rc * ix - rs * iy;
        double const my = robot->y + rs * ix + rc * iy;
        double const mt =
            std::atan2(std::sin(robot->theta - result.pose.theta), std::cos(robot->theta - result.pose.theta));
        info.shelf_pose_map = {mx, my, mt};
        info.map_x_mm = shelfTrunc(mx * 1000.0);
        info.map_y_mm = shelfTrunc(my * 1000.0);
        info.map_theta_mdeg = shelfHeading(mt);
    }
    info.odom_state = odom;
    {
        std::lock_guard<std::mutex> lock(shelf_slot_lock_);
        shelf_slot_ = info;
    }
    auto triple = [](std::array<double, 3> const& v) {
        return buildNumber(v[0]) + " " + buildNumber(v[1]) + " " + buildNumber(v[2]);
    };
    RUV_BUILD_LOG(common::info, "updateShelfInfo",
                  "update shelf info shelf_pose_map:" + triple(info.shelf_pose_map) +
                      " shelf_pose_qr:" + triple(info.shelf_pose_qr) + " shelf_id:" + info.shelf_id +
                      " odom_state:" + buildNumber(odom.x) + " " + buildNumber(odom.y) + " " + buildNumber(odom.theta) +
                      " " + buildNumber(odom.vx) + " " + buildNumber(odom.vy) + " " + buildNumber(odom.w));
}

std::optional<RUVController::shelfInfo> RUVController::detectedShelf() {
    std::lock_guard<std::mutex> lock(shelf_slot_lock_);
    return shelf_slot_;
}

void RUVController::updateLiftOdometry(algo::RobotState const& odometry) {
    {
        std::lock_guard<std::mutex> lock(lift_odometry_lock_);
        lift_odometry_ = odometry;
    }
    std::int32_t const material = material_query.load();
    std::int32_t const kind = lift_kind.load();
    if (material > 0 && kind == 1) {
        std::string shelf;
        framework::ModuleImpl::call(YQ_SENDER, std::string("get::shelf_info"), shelf);
        algo::RobotState const r = getDateSyncRobotPose();
        double const phi = odometry.theta + shelf_angle.load() + r.theta;
        double theta = std::atan2(std::sin(phi), std::cos(phi));
        curr_shelf_info.map_x_mm = shelfTrunc(r.x * 1000.0);
        curr_shelf_info.map_y_mm = shelfTrunc(r.y * 1000.0);
        if (theta == -3.1415926535897403) {
            curr_shelf_info.map_theta_mdeg = 179999;
            theta = 3.1415926535897403;
        } else {
            curr_shelf_info.map_theta_mdeg = shelfHeading(theta);
        }
        curr_shelf_info.shelf_pose_map = {r.x, r.y, theta};
        curr_shelf_info.shelf_id = shelf;
        {
            std::lock_guard<std::mutex> lock(lift_shelf_lock_);
            lift_shelf_ = curr_shelf_info;
        }
        RUV_BUILD_LOG(common::debug, "updateLiftOdometry",
                      "get curr shelf map pose: " + buildNumber(r.x) + " " + buildNumber(r.y) + " " +
                          buildNumber(theta) + " odom_state.theta:" + buildNumber(odometry.theta) + " shelf angle:" +
                          buildNumber(shelf_angle.load()) + " odom_timestamp:" + std::to_string(odometry.timestamp) +
                          " shelf_info:" + shelf + " robot_pose:" + buildNumber(r.x) + " " + buildNumber(r.y) + " " +
                          buildNumber(r.theta) + " " + buildNumber(r.vx) + " " + buildNumber(r.vy) + " " +
                          buildNumber(r.w) + " timestamp:" + std::to_string(r.timestamp));
        return;
    }
    if (material > 0 && kind == 2) {
        {
            std::lock_guard<std::mutex> lock(lift_shelf_lock_);
            lift_shelf_ = curr_shelf_info;
        }
        RUV_BUILD_LOG(common::debug, "updateLiftOdometry", "odom_state.theta:" + buildNumber(odometry.theta));
        return;
    }
    std::lock_guard<std::mutex> lock(lift_shelf_lock_);
    lift_shelf_ = shelfInfo();
}

std::optional<RUVController::shelfInfo> RUVController::liftShelf() {
    std::lock_guard<std::mutex> lock(lift_shelf_lock_);
    return lift_shelf_;
}

void RUVController::updateRuvTaskResult(int result) {
    if (result != 1) {
        RUV_BUILD_LOG(common::info, "updateRuvTaskResult", "未处理任务结果:" + std::to_string(result));
        return;
    }
    pending_exception = true;
    RUV_BUILD_LOG(common::info, "updateRuvTaskResult", "对接任务执行失败，等待急停恢复");
    framework::ModuleImpl::call(YQ_SENDER, std::string("exception"), 4, 5);
}

void RUVController::updateTaskFinishState(int type) {
    RUV_BUILD_LOG(common::info, "updateTaskFinishState", "type:" + RUV::TaskType::toString(type));
    if (type == RUV::TaskType::SwitchMap) {
        // The node would take its stored (maybe empty) server address into the configuration: only a map
        // switch this controller gave the executor may be reported as done.
        if (!map_switch_awaited.exchange(false)) {
            RUV_BUILD_LOG(common::warn, "updateTaskFinishState", "no map switch awaits its finish: not reported");
            return;
        }
        if (NodeServices* node_services = services()) {
            node_services->onSwitchMapSuccess();
        } else {
            RUV_BUILD_LOG(common::warn, "updateTaskFinishState", "no node yet: map switch success not reported");
        }
    } else if (type == RUV::TaskType::ClearTask) {
        RUV_BUILD_LOG(common::info, "updateTaskFinishState", "清任务完成");
    }
}

void RUVController::updateQRDetect(QRDetectorResult const& result) {
    if (result.source != 1) return;
    if (result.qr_info.size() != 14) {
        RUV_BUILD_LOG(common::warn, "updateQRDetect", "二维码长度无法通过校验，跳过该帧");
        return;
    }
    setFloorCodeArea(result.qr_info.substr(6, 2));
}

// ---- Lock spaces -----------------------------------------------------------------------------------------

void RUVController::RequestLockSpace(eSpaceType type) {
    RUV_BUILD_LOG(common::info, "RequestLockSpace", "状态机请求锁格空间 锁格类型:" + std::to_string(type));
    if (NodeServices* node_services = services()) {
        node_services->RequestLockSpace(type);
    } else {
        RUV_BUILD_LOG(common::warn, "RequestLockSpace", "no node yet: lock-space request not sent");
    }
}

void RUVController::ClearLockSpace(bool clear) {
    RUV_BUILD_LOG(common::info, "ClearLockSpace", "状态机清空锁格空间");
    if (!clear) return;
    if (NodeServices* node_services = services()) node_services->ClearLockSpace();
}

void RUVController::ReleaseLockSpace(bool release) {
    if (!release) return;
    if (NodeServices* node_services = services()) {
        node_services->ReleaseLockSpace();
    } else {
        RUV_BUILD_LOG(common::warn, "ReleaseLockSpace", "no node yet: lock-space release not sent");
    }
    RUV_BUILD_LOG(common::info, "ReleaseLockSpace", "状态机请求释放锁格空间");
}

// ---- Remote authority and pods ---------------------------------------------------------------------------

void RUVController::allocate_auth(bool& granted) {
    std::optional<eDevState> const d = devState();
    int const s = d ? static_cast<int>(*d) : static_cast<int>(DevNone);
    RUV_BUILD_LOG(common::info, "allocate_auth", "当前state:" + std::to_string(s));
    granted = s == DevIdle || s == DevTaskFinished || s == DevObstacle;
    if (granted) RUV::RuvTaskState::instance()->remote_auth.store(true);
}

void RUVController::release_auth(bool) { RUV::RuvTaskState::instance()->remote_auth.store(false); }

void RUVController::vk_set_pod(std::string const& code) {
    int id = -1;
    std::size_t longest = 0;
    for (auto const& [prefix, shelf] : settings_.shelfTypes) {
        if (!prefix.empty() && prefix.size() > longest && code.rfind(prefix, 0) == 0) {
            longest = prefix.size();
            id = shelf;
        }
    }
    RUV_BUILD_LOG(common::info, "vk_set_pod",
                  "设置的货架类型:" + code + " 获取到的对应映射货架ID:" + std::to_string(id));
    if (id == -1) {
        id = 1;
        RUV_BUILD_LOG(common::info, "vk_set_pod", "未找到当前货架类型:" + code + " 的映射关系,使用默认货架尺寸");
    }
    int direction = 0;
    framework::ModuleImpl::call(YQ_SENDER, std::string("set::logical_material"), id, direction);
    framework::ModuleImpl::call(YQ_SENDER, std::string("set::shelf_info"), code);
    RUV_BUILD_LOG(common::info, "vk_set_pod",
                  "Set logical material: " + std::to_string(id) + ", direction: " + std::to_string(direction));
}

#undef RUV_BUILD_LOG

}  // namespace convoy
