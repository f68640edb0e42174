#pragma once
// The records that the dispatch node and the dispatch task controller share: one dispatch task
// (RUV::RcsTaskInfo, what the node decodes from a task message and queues) and the controller's real
// state (RUV::RealInfo, what the node reports). Plain value types: copying copies every member.
//
// Only the members the node fills or reads are here, with the controller's names; the controller's
// JSON bindings of the nested RUV_FSM records live with the controller.
//
// Threading: values, no shared state.

#include <QMetaType>
#include <QVariant>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace RUV_FSM {

struct RobotPoseJson {
    double x = 0.0;
    double y = 0.0;
    double theta = 0.0;
};

struct sComplexPath {
    std::int32_t type = 0;
    double max_speed = 0.0;
    std::vector<RobotPoseJson> path_point;
};

struct action_params_lift {
    std::int32_t platform_height = 8888;
    std::int32_t high_liftup_height = 8888;
    std::int32_t mission_type = -1;
    std::int32_t pod_type = 0;
};

struct enviromental_monitoring_param {
    std::uint32_t monitoring_type = 0;
    std::uint32_t monitoring_count = 3;
    std::uint32_t monitoring_time = 0;
    std::string point_name;
};

struct params_switch_navigation {
    std::int32_t location_mode = 0;  // 1 floor-code navigation, 0 laser navigation
    RobotPoseJson relocation_pose;
};

struct params_switch_map {
    std::string mapId;
    std::string relocation;
};

}  // namespace RUV_FSM

// The navigation switch travels in the task's variant.
Q_DECLARE_METATYPE(RUV_FSM::params_switch_navigation)
// The map switch too; registered under its name ("RUV_FSM::params_switch_map") by the node.
Q_DECLARE_METATYPE(RUV_FSM::params_switch_map)

namespace RUV {

// The task types, numbered from 0 in this order; toString gives a type's name ("" out of range).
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
    static std::string toString(int type);
};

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

// The process-wide task state the node and the controller share (instance() made on first use): the
// laser lamp state the option decoders read when a task names no lamp command (3 at creation), and the
// move precisions the navigation precision request writes. Each field is read and written whole.
struct RuvTaskState {
    std::atomic<std::int32_t> lamp_state{3};
    std::atomic<double> empty_move_precision{0.0};
    std::atomic<double> loaded_move_precision{0.0};
    static std::shared_ptr<RuvTaskState> instance();
};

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
