#pragma once
// AbilityParams: the robot's ability switches and limits, read from the section "Ability" under the
// configuration code "Ability" (parser ParseAbility, registered by the speed control). The USB-watchdog
// switch starts the resident module's USB device watchdog.

#include <QMap>
#include <QString>
#include <QVariant>

class VosVariant;

struct AbilityParams {
    int charge_wait_times{0};
    bool have_manual_button{false};
    bool is_self_locking_pause_button{false};
    bool open_stop_reset{false};
    int lift_timeout_time{300};
    bool open_slip_reset{false};
    int mock_modbus_address_lift_up{0};
    bool fork_lift_double_sensor{false};
    bool have_dio{true};
    bool open_usb_watch_dog{true};
    int battery_temperature_alarm{65};
    int fork_lift_sensor_filter_num{5};
};

// Reads every section whose name begins with "Ability", in name order, each from the defaults, so the
// last one decides alone; no section gives the defaults. Always true.
bool ParseAbility(QString const& code, QMap<QString, QVariant> const& groups, VosVariant& out);

// One section read from the defaults.
AbilityParams abilityFromSection(QVariantMap const& section);
