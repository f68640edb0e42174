#pragma once
// VkRUVFSMParams: the settings of section "VkRUVFSM" that the dispatch controller's state machine and
// the protocol node read (split distances, docking sub-commands, limits, switches of optional checks,
// time-outs, fork-lift values, the time synchronisation's sudo password), and its parser.
//
// A plain copyable record; the default constructor holds every default (the two shelf-move angle
// limits in radians). The parser reads the keys in a fixed order (ParseVkRuvParams in
// VkRUVFSMParams.cpp), makes four range checks that log at error level and restore the preset value,
// and takes the older key io_sensors_open for side_io_sensors_open when only the older one is set.
//
// ntp_sudo_password is a setting like any other (an empty one suits a passwordless sudo rule); it is
// never written to a log line or an error text.
//
// To add a setting: a member with its default here, one read line at its place in the parser.

#include <QMap>
#include <QString>
#include <QVariant>

#include "algo/foundation/angle_units.h"

class VosVariant;

namespace convoy {

struct VkRUVFSMParams {
    QString values_text{QStringLiteral("0.39 0.39 0.265 0.265")};  // not read from the section
    double split_dist{1.5};
    double roller_dock_split_dist{1.0};
    double charge_split_dist{0.5};
    double dock_distance_limit{10.0};  // below 0: logged, back to 10.0
    double dock_distance_alarm{30.0};  // not above dock_distance_limit: logged, back to 30.0
    bool use_qr_type_2_shelf_id{false};
    double charge_blind_move_dist{0.3};
    double dock_sub_cmd_charge{0.0};  // a double, unlike the other docking sub-commands
    int dock_sub_cmd_shelf{1};
    int dock_sub_cmd_roller{2};
    int dock_sub_cmd_fork_lift{3};
    int dock_sub_cmd_fork_lift_unload{2};
    bool shelf_adjust_before_lift_down{false};
    double stop_dist_reduce{0.0};
    bool qr_detected_on_move{false};
    double battery_full_soc{97.0};
    bool use_move_type{true};
    double load_shelf_move_limit_theta_laser{10 * algo::kDegToRad};  // written in degrees
    double load_shelf_move_limit_theta_qr{5 * algo::kDegToRad};      // written in degrees
    int lift_up_max_value{500};
    int charge_port{6521};
    int roller_sensor_check{-2};  // outside -2..3: logged, back to -2
    int fork_lift_up_height_error{3};
    int net_timeout{5};  // 0 or less: logged, back to 5
    int fork_charge_search_time{2000};
    int fork_charge_stop_time{1500};
    bool open_vision_dock{false};
    bool fork_full_back_tof{true};
    double fork_load_speed{-1.0};
    bool laser_lamp{false};
    bool shelf_calibration{true};
    double roller_pose_check{8.0};
    bool camera_down_check{false};
    double min_stop_dist{0.5};
    bool ntp_open{false};
    QString ntp_sudo_password{QStringLiteral("qelvo8851")};  // never logged
    // The NTP client the time synchronisation runs under sudo, and how long a run may take before the
    // client is killed.
    QString ntp_client_path{QStringLiteral("/home/kv2704m/bralon/bin/ntp_client")};
    int ntp_timeout_ms{30000};
    bool load_permanent_shelf_calibration{true};
    int return_zero_wait_time{30};
    double fork_blind_move_dist{0.12};
    bool side_io_sensors_open{false};  // also from the older key io_sensors_open
    bool around_io_sensors_open{false};
    bool material_monitor{true};
    bool fork_move_point{false};
    bool cancel_task_down_zero{true};
    int detected_shelf_time_out{10};
    bool auto_lift_up{true};
    double fork_lift_weight{300.0};
};

// The parser of the code "VkRUVFSM": reads section "VkRUVFSM" (defaults for a missing section or
// key), always stores a complete VkRUVFSMParams in `out` and returns true.
bool ParseVkRuvParams(QString const& code, QMap<QString, QVariant> const& sections, VosVariant& out);

}  // namespace convoy
