#pragma once
// The records that the dispatch node and the dispatch task controller share: one dispatch task
// (RUV::RcsTaskInfo, what the node decodes from a task message and queues) and the controller's real
// state (RUV::RealInfo, what the node reports). Plain value types: copying copies every member.
//
// Also the controller's side of the same records: the executor's action parameters
// (RUV_FSM::action_params, written as JSON through the bindings below), the last admitted tasks
// (TaskQueueBuff) and the record of the last hand-over to the executor (RuvTaskState).
//
// Threading: values, no shared state, except TaskQueueBuff (its own mutex) and RuvTaskState (atomics
// and a lock around the recorded task).

#include <QMetaType>
#include <QVariant>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "JsonMaker/JsonRegister.h"
#include "yqCommunication/RCSRecords.h"

namespace RUV_FSM {

struct RobotPoseJson {
    double x = 0.0;
    double y = 0.0;
    double theta = 0.0;
    JSONMAKER_MEMBERS(x, y, theta)
};

struct sComplexPath {
    std::int32_t type = 0;
    double max_speed = 0.0;
    std::vector<RobotPoseJson> path_point;
    JSONMAKER_MEMBERS(path_point, type, max_speed)
};

struct action_params_lift {
    std::int32_t platform_height = 8888;
    std::int32_t high_liftup_height = 8888;
    std::int32_t mission_type = -1;
    std::int32_t pod_type = 0;
    JSONMAKER_MEMBERS(platform_height, high_liftup_height, mission_type, pod_type)
};

struct enviromental_monitoring_param {
    std::uint32_t monitoring_type = 0;
    std::uint32_t monitoring_count = 3;
    std::uint32_t monitoring_time = 0;
    std::string point_name;
    JSONMAKER_MEMBERS(monitoring_type, monitoring_count, monitoring_time, point_name)
};

struct params_switch_navigation {
    std::int32_t location_mode = 0;  // 1 floor-code navigation, 0 laser navigation
    RobotPoseJson relocation_pose;
    JSONMAKER_MEMBERS(location_mode, relocation_pose)
};

struct params_switch_map {
    std::string mapId;
    std::string relocation;
    JSONMAKER_MEMBERS(mapId, relocation)
};

// The cargo part of the action parameters.
struct CargoInfo {
    double target_theta = 0.0;
    std::int32_t shelf_move_direction = 999;
    std::int32_t shelf_adjust_type = 0;
    std::string shelf_id;
    std::int32_t shelf_type = 0;
    JSONMAKER_MEMBERS(target_theta, shelf_move_direction, shelf_adjust_type, shelf_id, shelf_type)
};

// One roller action as the executor takes it.
struct rollerTaskInfo {
    std::int32_t roller_pos = 0;
    std::int32_t load_mode = 0;
    JSONMAKER_MEMBERS(roller_pos, load_mode)
};

// The action parameters sent with every robot task, as the JSON text of the task point's
// action_params. The JSON member list has its own order (kJsonMembers); each name binds the member of
// that name.
struct action_params {
    std::int32_t PriTaskType = 0;
    std::int32_t SubTaskType = 0;
    std::int32_t priority = 1;
    CargoInfo Cargo_info;
    std::vector<RobotPoseJson> path_point;
    std::vector<std::vector<RobotPoseJson>> path;
    RobotPoseJson final_target;
    std::int32_t move_type = 0;
    std::int32_t time_out = 0;
    std::int32_t broadcast = 0;
    std::string charge_ip;
    std::string original_task_id;
    std::int32_t probe_type = 0;
    std::int32_t force_lift_height = 0;
    std::vector<rollerTaskInfo> roller_task_info;
    std::vector<sComplexPath> complex_path;
    params_switch_navigation switch_navigation_params;
    params_switch_map switch_map_params;
    action_params_lift params_lift;
    double add_safe_dist = 0.0;
    std::string disable_sensor;
    std::vector<std::int32_t> use_io_sensor;
    std::int32_t laser_lamp = -1;
    std::int32_t self_sensor_param = 0;
    enviromental_monitoring_param eniromental_param;

    static constexpr char const* kJsonMembers =
        "PriTaskType, SubTaskType, priority, Cargo_info, path_point, path, roller_task_info, charge_ip, "
        "switch_navigation_params, switch_map_params, move_type, time_out, complex_path, params_lift, broadcast, "
        "probe_type, original_task_id, force_lift_height, add_safe_dist, disable_sensor, laser_lamp, "
        "eniromental_param, final_target, self_sensor_param, use_io_sensor";
    JSONMAKER_MEMBERS_LIST(kJsonMembers, PriTaskType, SubTaskType, priority, Cargo_info, path_point, path,
                           roller_task_info, charge_ip, switch_navigation_params, switch_map_params, move_type,
                           time_out, complex_path, params_lift, broadcast, probe_type, original_task_id,
                           force_lift_height, add_safe_dist, disable_sensor, laser_lamp, eniromental_param,
                           final_target, self_sensor_param, use_io_sensor)
};

// The JSON text of `params` (compact, members in the list order); empty when it cannot be written (a
// number that is not finite, a text that is not UTF-8).
std::string actionParamsJson(action_params const& params);

}  // namespace RUV_FSM

// The navigation and map switches travel in the task's variant.
Q_DECLARE_METATYPE(RUV_FSM::params_switch_navigation)
// The map switch too; registered under its name ("RUV_FSM::params_switch_map") by the node.
Q_DECLARE_METATYPE(RUV_FSM::params_switch_map)

namespace RUV {

// The task types, numbered from 0 in this order; toString gives a type's name, or the value's decimal
// text for a value that names no type.
struct TaskType {
    enum Type : std::int32_t {
        EmptyLineMoveTask,
        EmptyArcMoveTask,
        ComplexPath,
        ComplexPathFull,
        FullArcMoveTask,
        ShelfLoad,
        ShelfUnLoad,
        FullLineMove,
        DropSelfAndMove,
        ForceLiftUp,
        ForceLiftDown,
        ChargeTask,
        SwitchMap,
        SwitchNavigation,
        CancelTask,
        StopTask,
        PauseTask,
        StopPauseTask,
        ClearTask,
        RollerControl,
        ManualConfirm,
        DetecteShelf,
        ComplexPathFullForkLift,
        EnviromentalMonitoring,
        SensorSelfCheck,
        MaintainInfo,
    };
    // The declaration text the type table is built from.
    static constexpr char const* kNames =
        "EmptyLineMoveTask, EmptyArcMoveTask, ComplexPath, ComplexPathFull, FullArcMoveTask, ShelfLoad, "
        "ShelfUnLoad, FullLineMove, DropSelfAndMove, ForceLiftUp, ForceLiftDown, ChargeTask, SwitchMap, "
        "SwitchNavigation, CancelTask, StopTask, PauseTask, StopPauseTask, ClearTask, RollerControl, "
        "ManualConfirm, DetecteShelf, ComplexPathFullForkLift, EnviromentalMonitoring, SensorSelfCheck, "
        "MaintainInfo";
    // Value -> name, built from kNames: '=' and '+' read as blanks, items split at commas, an item's own
    // number taken, otherwise the previous value plus one (the first 0).
    static std::map<int, std::string> initMap();
    static std::string toString(int type);
};

// A task state: -1 none yet; 0 to 3 the executor's task states; clearing a task writes 1.
using TaskState = std::int32_t;

// One pose as received: millimetres and thousandths of a degree, then metres and radians.
struct RobotPoseExtern {
    std::int32_t x_mm = 0;
    std::int32_t y_mm = 0;
    std::int32_t theta_mdeg = 0;
    double x = 0.0;
    double y = 0.0;
    double theta = 0.0;
};

// One dispatch task.
struct RcsTaskInfo {
    struct RollerInfo {
        std::int32_t action = 0;  // 0 stop, 1 unload, 2 load, 3 any other received action
        std::int32_t pos = 0;
    };

    std::int32_t type = 0;  // a TaskType
    std::uint16_t task_id = 65535;
    std::uint8_t sub_task_id = 255;
    std::array<char, 32> shelf_id{};  // not terminated when all 32 are used
    std::int16_t big_task_type = -1;
    std::string id;  // the key the task is found again by
    std::int32_t state = -1;
    std::int32_t msg_type = 0;
    std::uint32_t msg_id = 0;  // 0: nothing to acknowledge
    std::int32_t broadcast = 0;
    std::int32_t priority = 1;
    std::int32_t shelf_adjust_type = 0;
    std::uint32_t move_type = 0;
    std::int32_t shelf_move_angle = 0;
    std::int32_t shelf_angle = 0;
    std::int32_t charge_act = 0;
    std::array<double, 4> stop_distance{};
    std::string disable_sensor;
    std::vector<std::int32_t> use_io_sensor;
    std::int32_t laser_lamp = -1;
    std::int32_t audio = 0;
    std::int32_t aux_code = -1;  // 0 only for the navigation switch
    std::int32_t time_out = 10;
    std::int32_t probe_type = 0;
    std::string charge_ip;
    RUV_FSM::enviromental_monitoring_param eniromental_param;
    RobotPoseExtern target;
    std::array<double, 3> final_target{};
    std::vector<RUV_FSM::sComplexPath> complex_path;
    std::vector<RobotPoseExtern> arc_points;
    RobotPoseExtern speed;
    std::vector<RollerInfo> roller_actions;
    QVariant extra;
    RUV_FSM::action_params_lift params_lift;
    std::array<std::uint32_t, 2> custom_def{};
    std::int32_t shelf_type = 0;
};

// The last admitted tasks of the controller, oldest first; every operation holds `mutex` for its whole
// length and hands out copies.
struct TaskQueueBuff {
    std::mutex mutex;
    std::vector<RcsTaskInfo> tasks;
    std::int32_t max_size = 10;

    // The first task (from the oldest) with exactly this id; else the newest task; else a default record.
    RcsTaskInfo GetTaskById(std::string const& id);
    // Sets the state of the first task (from the oldest) with this id; none matching changes nothing.
    void setStatus(std::string const& id, TaskState state);
    // Drops the oldest while more than max_size are held, then appends a copy.
    void admit(RcsTaskInfo const& task);
    // A copy of the newest task, or a default record; and the count held.
    RcsTaskInfo newest();
    std::size_t size();
};

// The process-wide task state the node and the controller share (instance() made on first use): what
// the executor was last told (the task, its action parameters and the task point), and the flags
// around it. The node reads the laser lamp state (3 at creation; the option decoders use it when a task
// names no lamp command) and the map-switch flag, and writes the move precisions. Single words are
// atomics; the recorded task is written and copied whole under its own lock.
struct RuvTaskState {
    struct TaskInfo {
        RcsTaskInfo rcs_task;
        RUV_FSM::action_params params;
        rcs::RobotTask::PointInfo point;
    };

    std::atomic<bool> exception_stop{false};
    std::atomic<bool> stop{false};
    std::atomic<std::int32_t> lamp_state{3};
    std::atomic<double> empty_move_precision{0.0};
    std::atomic<double> loaded_move_precision{0.0};
    std::atomic<bool> map_switch_flag{false};
    std::atomic<bool> remote_auth{false};
    std::atomic<bool> charge{false};
    std::atomic<bool> camera_closed{false};

    static std::shared_ptr<RuvTaskState> instance();

    // Records the task given to the executor: nothing changes when the point's action JSON equals the
    // recorded one byte for byte; otherwise all three parts are replaced at once.
    void update_task(TaskInfo const& info);
    // A whole copy of the recorded task, and of its dispatch task's id.
    TaskInfo task();
    std::string taskId();

    bool is_charge() const { return charge.load(); }
    void is_charge(bool on) { charge.store(on); }
    bool close_camera() const { return camera_closed.load(); }
    void close_camera(bool on) { camera_closed.store(on); }

private:
    std::mutex task_mutex_;
    TaskInfo task_;
};

// A text unique in the process: the calling thread's id in decimal, ':' and the next number of that
// thread's mist_ruv counter.
std::string make_unique_str();

// The controller's real state, built on each call of Controller::getRealState().
struct RealInfo {
    RcsTaskInfo task;                        // the current task, or a fresh record (65535 and 255)
    std::int32_t dev_state = 0;              // the device state last set; 0 before the first
    std::array<std::int32_t, 3> real_pos{};  // x, y in millimetres; heading in thousandths of a degree
    std::int32_t speed = 0;
    std::int32_t acc = 0;
    std::int32_t dec = 0;
    std::int32_t angular_speed = 0;
    std::int32_t spare_0 = 0;
    std::string qr_type;  // the map name; reported only when exactly two characters long
    std::uint8_t fixed_byte_1 = 200;
    std::uint8_t fixed_byte_2 = 100;
    std::int16_t spare_1 = 0;
    std::int16_t spare_2 = 0;
    std::int16_t battery_current = 0;
    std::int16_t battery_voltage = 0;
    std::int16_t battery_temperature = 0;
    std::uint8_t battery_level = 0;
    std::int32_t payload_kind = 0;  // 0 none, 1 roller, 3 detected shelf, 4 shelf, 7 forklift
    // Roller payload (kind 1).
    std::array<std::uint8_t, 4> roller_material{};
    std::uint8_t joint_status = 0;
    // Shelf payload (kinds 3 and 4).
    std::array<char, 32> shelf_id{};
    std::int32_t shelf_x = 0;
    std::int32_t shelf_y = 0;
    std::int32_t shelf_angle = 0;
    std::uint8_t lift_state = 0;
    // Forklift payload (kind 7).
    std::int32_t fork_height = 0;
    std::uint8_t load_state = 0;
    std::uint16_t load_weight = 0;
    std::array<char, 32> material_id{};
};

// The controller's battery values as its bus handlers last wrote them, with their initial values.
struct BatteryValues {
    double current = 0.0;
    double total_voltage = 65.0;
    double temperature = 25.0;
    std::int32_t lowest_temperature = 0;
    double percent = 80.0;
    std::int32_t charge_count = 0;
    std::int32_t design_capacity = 0;
    double highest_cell_voltage = 0.0;
    double lowest_cell_voltage = 0.0;
};

// The battery part of the real state from the controller's battery values, as the controller builds
// it: voltage and level truncated, temperature in tenths truncated, the current's magnitude over 100
// truncated. Before any battery data the initial values give temperature 250, current 0, voltage 65
// and level 80. Each field keeps the low bits of its value; a value that is not finite or lies beyond
// 64 bits gives 0 (converting it to an integer would be undefined).
inline void fillRealStateBattery(RealInfo& state, BatteryValues const& battery) {
    auto truncated = [](double value) -> std::int64_t {
        return std::isfinite(value) && std::fabs(value) < 9.0e18 ? static_cast<std::int64_t>(value) : 0;
    };
    auto magnitude = [](std::int64_t value) { return value < 0 ? -value : value; };
    state.battery_voltage = static_cast<std::int16_t>(truncated(battery.total_voltage));
    state.battery_level = static_cast<std::uint8_t>(truncated(battery.percent));
    state.battery_temperature = static_cast<std::int16_t>(truncated(battery.temperature * 10.0));
    state.battery_current = static_cast<std::int16_t>(magnitude(truncated(battery.current / 100.0)));
}

}  // namespace RUV
