// The parser of the state machine's settings: key order, the four range checks and the older key.
#include "yqConvoy/VkRUVFSMParams.h"

#include "algo/foundation/angle_units.h"
#include "yqCommon/VosVariant.h"
#include "yqConvoy/ConfigRecords.h"
#include "yqConvoy/ConvoyLog.h"

namespace convoy {

// Starts from a default-constructed record and lets each read overwrite one member, so whatever
// the section leaves out keeps its default. A value that fails a range check is logged and
// replaced, and parsing goes on; the return value therefore says nothing about whether the
// settings were accepted. The code argument is not used.
bool ParseVkRuvParams(QString const& /*code*/, QMap<QString, QVariant> const& sections, VosVariant& out) {
    VkRUVFSMParams params;
    SectionKeys const keys(sections, QStringLiteral("VkRUVFSM"));

    keys.read("params.split_dist", params.split_dist);
    keys.read("params.charge_split_dist", params.charge_split_dist);
    keys.read("params.use_qr_type_2_shelf_id", params.use_qr_type_2_shelf_id);
    keys.read("params.charge_blind_move_dist", params.charge_blind_move_dist);
    keys.read("params.dock_sub_cmd_charge", params.dock_sub_cmd_charge);
    keys.read("params.dock_sub_cmd_shelf", params.dock_sub_cmd_shelf);
    keys.read("params.dock_sub_cmd_roller", params.dock_sub_cmd_roller);
    keys.read("params.shelf_adjust_before_lift_down", params.shelf_adjust_before_lift_down);
    keys.read("params.dock_sub_cmd_fork_lift", params.dock_sub_cmd_fork_lift);
    keys.read("params.dock_sub_cmd_fork_lift_unload", params.dock_sub_cmd_fork_lift_unload);
    keys.read("params.stop_dist_reduce", params.stop_dist_reduce);
    keys.read("params.qr_detected_on_move", params.qr_detected_on_move);
    keys.read("params.battery_full_soc", params.battery_full_soc);
    keys.read("params.use_move_type", params.use_move_type);
    keys.read("params.roller_dock_split_dist", params.roller_dock_split_dist);
    // Read in degrees here; converted below, once, with the defaults.
    params.load_shelf_move_limit_theta_laser = 10;
    // The member defaults are already in radians, so both limits are first set to plain degree
    // numbers. Without this, a missing key would leave about 0.0873 here and the conversion
    // further down would shrink it again, to about 0.0015.
    params.load_shelf_move_limit_theta_qr = 5;
    keys.read("params.load_shelf_move_limit_theta_laser", params.load_shelf_move_limit_theta_laser);
    keys.read("params.load_shelf_move_limit_theta_qr", params.load_shelf_move_limit_theta_qr);
    keys.read("params.lift_up_max_value", params.lift_up_max_value);
    keys.read("params.charge_port", params.charge_port);

    // The preset has to be saved before the read, which overwrites the member. Taking it from the
    // record keeps the default in one place, the header.
    double const presetLimit = params.dock_distance_limit;
    keys.read("params.dock_distance_limit", params.dock_distance_limit);
    // Only negative values are refused; 0 is kept. This check has to come before the alarm's,
    // which compares against the corrected limit: with limit -5 and alarm 8 in the file, the limit
    // returns to 10, then 10 >= 8 sends the alarm back to 30.
    if (params.dock_distance_limit < 0) {
        configLog(common::error, __PRETTY_FUNCTION__, "ParseVkRuvParams", __LINE__,
                  "配置文件设置的params.dock_distance_limit值小于0，将采用预设值");
        params.dock_distance_limit = presetLimit;
    }
    double const presetAlarm = params.dock_distance_alarm;
    keys.read("params.dock_distance_alarm", params.dock_distance_alarm);
    // Equality counts as a failure too: limit 20 with alarm 20 gives alarm 30, while limit 20 with
    // alarm 21 is kept.
    if (params.dock_distance_limit >= params.dock_distance_alarm) {
        // The alarm goes back to its preset even when the limit is 30 or more: the record then holds an
        // alarm that does not exceed the limit, as the checks have always left it.
        configLog(common::error, __PRETTY_FUNCTION__, "ParseVkRuvParams", __LINE__,
                  "配置文件设置的params.dock_distance_alarm小于等于dock_distance_limit，将采用预设值");
        params.dock_distance_alarm = presetAlarm;
    }
    keys.read("params.roller_sensor_check", params.roller_sensor_check);
    // Both ends are allowed: -2 and 3 pass, while 4 and -3 become -2. The fallback is a literal
    // that repeats the member's default in the header, so a change of that default has to be made
    // in both places.
    if (params.roller_sensor_check < -2 || params.roller_sensor_check > 3) {
        configLog(common::error, __PRETTY_FUNCTION__, "ParseVkRuvParams", __LINE__,
                  "配置文件中的roller_sensor_check值设置错误，将采用预设值");
        params.roller_sensor_check = -2;
    }
    keys.read("params.net_timeout", params.net_timeout);
    // Zero is refused as well as negative values. The fallback 5 repeats the header's default and
    // has to change together with it.
    if (params.net_timeout <= 0) {
        configLog(common::error, __PRETTY_FUNCTION__, "ParseVkRuvParams", __LINE__,
                  "配置文件中的net_timeout值设置错误，将采用预设值");
        params.net_timeout = 5;
    }
    keys.read("params.fork_lift_up_height_error", params.fork_lift_up_height_error);
    // Runs once, after both reads, and turns degrees into radians whether the number came from the
    // file or from the presets above: 10 becomes about 0.1745. Code that uses the record must not
    // convert again.
    params.load_shelf_move_limit_theta_laser *= algo::kDegToRad;
    params.load_shelf_move_limit_theta_qr *= algo::kDegToRad;

    // No range check follows for the settings from here on; a new one that needs limits has to
    // bring its own check, placed after its read.
    keys.read("params.fork_charge_search_time", params.fork_charge_search_time);
    keys.read("params.fork_charge_stop_time", params.fork_charge_stop_time);
    keys.read("params.open_vision_dock", params.open_vision_dock);
    keys.read("params.fork_full_back_tof", params.fork_full_back_tof);
    keys.read("params.fork_load_speed", params.fork_load_speed);
    keys.read("params.laser_lamp", params.laser_lamp);
    keys.read("params.shelf_calibration", params.shelf_calibration);
    keys.read("params.roller_pose_check", params.roller_pose_check);
    keys.read("params.camera_down_check", params.camera_down_check);
    keys.read("params.min_stop_dist", params.min_stop_dist);
    keys.read("params.ntp_open", params.ntp_open);
    keys.read("params.ntp_sudo_password", params.ntp_sudo_password);
    keys.read("params.ntp_client_path", params.ntp_client_path);
    keys.read("params.ntp_timeout_ms", params.ntp_timeout_ms);
    keys.read("params.load_permanent_shelf_calibration", params.load_permanent_shelf_calibration);
    keys.read("params.return_zero_wait_time", params.return_zero_wait_time);
    keys.read("params.side_io_sensors_open", params.side_io_sensors_open);
    keys.read("params.around_io_sensors_open", params.around_io_sensors_open);
    keys.read("params.fork_blind_move_dist", params.fork_blind_move_dist);
    keys.read("params.material_monitor", params.material_monitor);
    keys.read("params.fork_move_point", params.fork_move_point);
    keys.read("params.cancel_task_down_zero", params.cancel_task_down_zero);
    keys.read("params.detected_shelf_time_out", params.detected_shelf_time_out);
    keys.read("params.auto_lift_up", params.auto_lift_up);
    keys.read("params.fork_lift_weight", params.fork_lift_weight);

    // The older name of side_io_sensors_open counts only when the newer one is absent.
    if (keys.has("params.io_sensors_open") && !keys.has("params.side_io_sensors_open")) {
        // Reads the older key into the newer member. If both keys are present, the older is
        // ignored even when they disagree: side false with the older one true stays false.
        keys.read("params.io_sensors_open", params.side_io_sensors_open);
    }

    // The record is handed over only now, after the checks, the angle conversion and the older
    // key, so out never holds a half-parsed state.
    out = params;
    return true;
}

}  // namespace convoy
