/*
 * Turns the "Ability" configuration sections into one AbilityParams value and hands it on inside a
 * VosVariant. ParseAbility selects the sections from the given groups, and abilityFromSection maps
 * each to a fresh struct, member by member. Readers must ask the variant for exactly
 * AbilityParams.
 */
#include "yqCommon/config/AbilityParams.h"

#include "yqCommon/ConfigReader.h"
#include "yqCommon/VosVariant.h"
#include "yqCommon/config/MemberReader.h"

using config_detail::readMember;

AbilityParams abilityFromSection(QVariantMap const& s) {
    AbilityParams p;
    // Each call passes the member's own initial value along with its key, so the initial values
    // stay defined in the struct alone.
    p.charge_wait_times = readMember(s, QStringLiteral("params.charge_wait_times"), p.charge_wait_times);
    p.have_manual_button = readMember(s, QStringLiteral("params.have_manual_button"), p.have_manual_button);
    p.is_self_locking_pause_button =
        readMember(s, QStringLiteral("params.is_self_locking_pause_button"), p.is_self_locking_pause_button);
    p.open_stop_reset = readMember(s, QStringLiteral("params.open_stop_reset"), p.open_stop_reset);
    p.lift_timeout_time = readMember(s, QStringLiteral("params.lift_timeout_time"), p.lift_timeout_time);
    p.open_slip_reset = readMember(s, QStringLiteral("params.open_slip_reset"), p.open_slip_reset);
    p.mock_modbus_address_lift_up =
        readMember(s, QStringLiteral("params.mock_modbus_address_lift_up"), p.mock_modbus_address_lift_up);
    p.fork_lift_double_sensor = readMember(s, QStringLiteral("params.fork_lift_double_sensor"), p.fork_lift_double_sensor);
    p.have_dio = readMember(s, QStringLiteral("params.have_dio"), p.have_dio);
    p.open_usb_watch_dog = readMember(s, QStringLiteral("params.open_usb_watch_dog"), p.open_usb_watch_dog);
    p.battery_temperature_alarm =
        readMember(s, QStringLiteral("params.battery_temperature_alarm"), p.battery_temperature_alarm);
    p.fork_lift_sensor_filter_num =
        readMember(s, QStringLiteral("params.fork_lift_sensor_filter_num"), p.fork_lift_sensor_filter_num);
    return p;
}

bool ParseAbility(QString const& /*code*/, QMap<QString, QVariant> const& groups, VosVariant& out) {
    AbilityParams params;
    QMap<QString, QVariant> const sections = common::getConfigs(QStringLiteral("Ability"), groups);
    for (auto it = sections.cbegin(); it != sections.cend(); ++it) {
        // The whole struct is replaced, not merged: with several sections the last in key order
        // wins, and nothing carries over from earlier ones.
        params = abilityFromSection(it.value().toMap());
    }
    // Without sections this stores the default-constructed parameters, and the result is still
    // true.
    out = params;
    return true;
}
