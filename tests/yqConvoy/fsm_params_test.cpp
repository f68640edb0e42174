// The state machine's settings: defaults, the four checks with their texts, and the older key.
#include <gtest/gtest.h>

#include <QMap>
#include <QString>
#include <QVariant>

#include <string>
#include <utility>
#include <vector>

#include "convoy_test_env.h"
#include "yqCommon/VosVariant.h"
#include "yqConvoy/VkRUVFSMParams.h"

namespace {

using KeyList = std::vector<std::pair<std::string, std::string>>;

// The tests compare these texts whole with the logged messages, so a change to the parser's
// wording, even its punctuation, has to be made here too.
constexpr char kLimitBelowZero[] = "配置文件设置的params.dock_distance_limit值小于0，将采用预设值";
constexpr char kAlarmNotAboveLimit[] =
    "配置文件设置的params.dock_distance_alarm小于等于dock_distance_limit，将采用预设值";
constexpr char kRollerCheck[] = "配置文件中的roller_sensor_check值设置错误，将采用预设值";
constexpr char kNetTimeout[] = "配置文件中的net_timeout值设置错误，将采用预设值";

// Builds the settings map from string pairs, parses it and unpacks the record. Values go in as
// text, so numeric and boolean settings also pass through conversion from text. A key repeated in
// the list keeps its last value, since QMap::insert replaces. A failed parse or unpacking marks
// the test as failed but does not stop it, so the caller still gets a record back.
convoy::VkRUVFSMParams parseFsm(KeyList const& keys, bool withSection = true) {
    QMap<QString, QVariant> map;
    for (auto const& [key, value] : keys) map.insert(QString::fromStdString(key), QString::fromStdString(value));
    QMap<QString, QVariant> sections;
    if (withSection) sections.insert(QStringLiteral("VkRUVFSM"), map);
    VosVariant out;
    EXPECT_TRUE(convoy::ParseVkRuvParams(QStringLiteral("VkRUVFSM"), sections, out));
    convoy::VkRUVFSMParams params;
    params.split_dist = -99;  // proves the stored record replaced this one
    EXPECT_TRUE(out.GetData(params));
    return params;
}

// The log is shared by the whole test program. Without this reset, lines left by an earlier test
// would break the checks for an empty log and for exact message lists.
class ConvoyConfigFsm : public testing::Test {
protected:
    void SetUp() override { convoytest::resetConvoyLog(); }
};

TEST_F(ConvoyConfigFsm, EmptySectionGivesTheDefaultsWithAnglesInRadians) {
    // A missing section has to parse successfully, just like a section without keys, and both have
    // to give the same record.
    for (bool withSection : {false, true}) {
        SCOPED_TRACE(withSection ? "empty section" : "no section");
        convoy::VkRUVFSMParams const p = parseFsm({}, withSection);
        EXPECT_EQ(p.values_text, QStringLiteral("0.39 0.39 0.265 0.265"));
        EXPECT_DOUBLE_EQ(p.split_dist, 1.5);
        EXPECT_DOUBLE_EQ(p.roller_dock_split_dist, 1.0);
        EXPECT_DOUBLE_EQ(p.charge_split_dist, 0.5);
        EXPECT_DOUBLE_EQ(p.dock_distance_limit, 10.0);
        EXPECT_DOUBLE_EQ(p.dock_distance_alarm, 30.0);
        // The two angle defaults correspond to 10 and 5 degrees: 10 * 0.017453292519943 =
        // 0.17453292519943. With a tolerance of 1e-15, a factor shortened to 0.0174533 would fail
        // here.
        EXPECT_NEAR(p.load_shelf_move_limit_theta_laser, 0.17453292519943, 1e-15);
        EXPECT_NEAR(p.load_shelf_move_limit_theta_qr, 0.087266462599715, 1e-15);
        EXPECT_EQ(p.dock_sub_cmd_shelf, 1);
        EXPECT_EQ(p.dock_sub_cmd_roller, 2);
        EXPECT_EQ(p.dock_sub_cmd_fork_lift, 3);
        EXPECT_EQ(p.dock_sub_cmd_fork_lift_unload, 2);
        EXPECT_DOUBLE_EQ(p.battery_full_soc, 97.0);
        EXPECT_EQ(p.lift_up_max_value, 500);
        EXPECT_EQ(p.charge_port, 6521);
        EXPECT_EQ(p.roller_sensor_check, -2);
        EXPECT_EQ(p.net_timeout, 5);
        EXPECT_EQ(p.fork_charge_search_time, 2000);
        EXPECT_EQ(p.fork_charge_stop_time, 1500);
        EXPECT_TRUE(p.fork_full_back_tof);
        EXPECT_DOUBLE_EQ(p.fork_load_speed, -1.0);
        EXPECT_TRUE(p.shelf_calibration);
        EXPECT_DOUBLE_EQ(p.min_stop_dist, 0.5);
        EXPECT_FALSE(p.ntp_open);
        EXPECT_EQ(p.ntp_sudo_password, QStringLiteral("qelvo8851"));
        EXPECT_EQ(p.ntp_client_path, QStringLiteral("/home/kv2704m/bralon/bin/ntp_client"));
        EXPECT_EQ(p.ntp_timeout_ms, 30000);
        EXPECT_EQ(p.return_zero_wait_time, 30);
        EXPECT_DOUBLE_EQ(p.fork_blind_move_dist, 0.12);
        EXPECT_FALSE(p.side_io_sensors_open);
        EXPECT_TRUE(p.material_monitor);
        EXPECT_TRUE(p.cancel_task_down_zero);
        EXPECT_EQ(p.detected_shelf_time_out, 10);
        EXPECT_TRUE(p.auto_lift_up);
        EXPECT_DOUBLE_EQ(p.fork_lift_weight, 300.0);
    }
    // The log is not reset between the two passes, so this covers both of them: the defaults have
    // to pass all four checks without a message.
    EXPECT_TRUE(convoytest::convoyLines().empty()) << convoytest::allLogText();
}

// Each row lists the keys it sets, then the four checked settings and the messages expected
// afterwards. Settings that a row leaves out are expected at 10, 30, -2 and 5, so a row also shows
// that one refused value does not disturb the others.
TEST_F(ConvoyConfigFsm, RangeChecksLogAndRestoreThePresetValue) {
    struct Case {
        char const* label;
        KeyList keys;
        double limit;
        double alarm;
        int roller;
        int netTimeout;
        // Messages in the order they are logged. An empty list means that the value was taken
        // silently.
        std::vector<std::string> errors;
    };
    // The last row depends on the order of the checks. The limit -5 is first restored to 10, then
    // the alarm 1 is compared with 10, refused and set to 30. Were the alarm checked first, 1
    // would be above -5 and would stay, without its message. The order of keys within a row has no
    // effect, because they go into a sorted QMap. For the roller, 3 is the highest value taken
    // here, while 4 and -3 are refused.
    std::vector<Case> const cases = {
        {"limit -1", {{"dock_distance_limit", "-1"}}, 10.0, 30.0, -2, 5, {kLimitBelowZero}},
        {"limit 40 alone: alarm back to 30 below the limit",
         {{"dock_distance_limit", "40"}},
         40.0,
         30.0,
         -2,
         5,
         {kAlarmNotAboveLimit}},
        {"alarm 10 equals the limit 10", {{"dock_distance_alarm", "10"}}, 10.0, 30.0, -2, 5, {kAlarmNotAboveLimit}},
        {"alarm 12 above the limit taken", {{"dock_distance_alarm", "12"}}, 10.0, 12.0, -2, 5, {}},
        {"roller 3 stays", {{"roller_sensor_check", "3"}}, 10.0, 30.0, 3, 5, {}},
        {"roller 4", {{"roller_sensor_check", "4"}}, 10.0, 30.0, -2, 5, {kRollerCheck}},
        {"roller -3", {{"roller_sensor_check", "-3"}}, 10.0, 30.0, -2, 5, {kRollerCheck}},
        {"net_timeout 0", {{"net_timeout", "0"}}, 10.0, 30.0, -2, 5, {kNetTimeout}},
        {"net_timeout x converts to 0", {{"net_timeout", "x"}}, 10.0, 30.0, -2, 5, {kNetTimeout}},
        {"net_timeout 2 taken", {{"net_timeout", "2"}}, 10.0, 30.0, -2, 2, {}},
        {"all four at once, in check order",
         {{"net_timeout", "-4"},
          {"roller_sensor_check", "9"},
          {"dock_distance_alarm", "1"},
          {"dock_distance_limit", "-5"}},
         10.0,
         30.0,
         -2,
         5,
         {kLimitBelowZero, kAlarmNotAboveLimit, kRollerCheck, kNetTimeout}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        // SetUp runs once per test, not once per row, so the log has to be cleared here for the
        // exact comparison of messages below.
        convoytest::resetConvoyLog();
        convoy::VkRUVFSMParams const p = parseFsm(c.keys);
        EXPECT_DOUBLE_EQ(p.dock_distance_limit, c.limit);
        EXPECT_DOUBLE_EQ(p.dock_distance_alarm, c.alarm);
        EXPECT_EQ(p.roller_sensor_check, c.roller);
        EXPECT_EQ(p.net_timeout, c.netTimeout);
        EXPECT_EQ(convoytest::convoyMessages(common::error), c.errors);
        // The line above looks at errors only. This one counts messages of every level, so an
        // additional warning or information line fails the row as well.
        EXPECT_EQ(convoytest::convoyMessages().size(), c.errors.size());
        for (convoytest::ConvoyLine const& line : convoytest::convoyLines())
            EXPECT_EQ(line.function, "ParseVkRuvParams");
    }
}

// The older key is a fallback for an absent new key, not a second switch. In the row with both
// keys, true and false give false; combining them with a logical or would give true.
TEST_F(ConvoyConfigFsm, OlderIoSensorsKeyCountsOnlyWithoutTheNewOne) {
    struct Case {
        char const* label;
        KeyList keys;
        bool side;
    };
    std::vector<Case> const cases = {
        {"old key alone", {{"io_sensors_open", "true"}}, true},
        {"new key wins", {{"io_sensors_open", "true"}, {"side_io_sensors_open", "false"}}, false},
        {"new key alone", {{"side_io_sensors_open", "true"}}, true},
        {"neither", {}, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(parseFsm(c.keys).side_io_sensors_open, c.side);
    }
}

TEST_F(ConvoyConfigFsm, SudoPasswordIsASettingThatNeverReachesALog) {
    struct Case {
        char const* label;
        KeyList keys;
        QString password;
    };
    // The first row also sets net_timeout to 0 and the limit to -1. Both are refused and logged,
    // so the search for the password has real log text to look through.
    std::vector<Case> const cases = {
        {"set",
         {{"ntp_sudo_password", "s3cret-Pw"}, {"net_timeout", "0"}, {"dock_distance_limit", "-1"}},
         QStringLiteral("s3cret-Pw")},
        {"empty for a passwordless sudo rule", {{"ntp_sudo_password", ""}}, QString()},
    };
    convoy::VkRUVFSMParams const client = parseFsm({{"ntp_client_path", "/opt/ntp/client"}, {"ntp_timeout_ms", "500"}});
    EXPECT_EQ(client.ntp_client_path, QStringLiteral("/opt/ntp/client"));
    EXPECT_EQ(client.ntp_timeout_ms, 500);
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        convoytest::resetConvoyLog();
        convoy::VkRUVFSMParams const p = parseFsm(c.keys);
        EXPECT_EQ(p.ntp_sudo_password, c.password);
        // Searching for a fragment also catches a password that is logged shortened or inside a
        // longer text. The next line does the same for the default value.
        EXPECT_EQ(convoytest::allLogText().find("s3cret"), std::string::npos);
        EXPECT_EQ(convoytest::allLogText().find("qelvo8851"), std::string::npos);
    }
}

TEST_F(ConvoyConfigFsm, KeysAreReadIntoTheirOwnMembers) {
    // One distinct value per key, so a key read into a neighbour's member shows.
    convoy::VkRUVFSMParams const p = parseFsm({{"split_dist", "2.5"},
                                               {"roller_dock_split_dist", "1.25"},
                                               {"charge_split_dist", "0.75"},
                                               {"dock_sub_cmd_charge", "4.5"},
                                               {"dock_sub_cmd_fork_lift_unload", "7"},
                                               {"load_shelf_move_limit_theta_laser", "20"},
                                               {"load_shelf_move_limit_theta_qr", "2"},
                                               {"fork_lift_up_height_error", "9"},
                                               {"around_io_sensors_open", "true"},
                                               {"fork_lift_weight", "512.5"},
                                               {"laser_lamp", "true"},
                                               {"params.charge_port", "1"}});
    EXPECT_DOUBLE_EQ(p.split_dist, 2.5);
    EXPECT_DOUBLE_EQ(p.roller_dock_split_dist, 1.25);
    EXPECT_DOUBLE_EQ(p.charge_split_dist, 0.75);
    // A fractional value shows that this setting is kept as a double, unlike the whole-number
    // sub-commands checked next.
    EXPECT_DOUBLE_EQ(p.dock_sub_cmd_charge, 4.5);
    EXPECT_EQ(p.dock_sub_cmd_fork_lift_unload, 7);
    // Only the longer key ending in _unload was set. The shorter one keeps its default 3, so keys
    // have to match whole and not by their beginning.
    EXPECT_EQ(p.dock_sub_cmd_fork_lift, 3);
    // Configured angles are in degrees and go through the same conversion as the defaults: 20
    // becomes about 0.349 and 2 about 0.0349 radians.
    EXPECT_NEAR(p.load_shelf_move_limit_theta_laser, 20 * 0.017453292519943, 1e-15);
    EXPECT_NEAR(p.load_shelf_move_limit_theta_qr, 2 * 0.017453292519943, 1e-15);
    EXPECT_EQ(p.fork_lift_up_height_error, 9);
    EXPECT_TRUE(p.around_io_sensors_open);
    // The key for the around sensors must not switch on the side sensors, which have a key of
    // their own and the older fallback key.
    EXPECT_FALSE(p.side_io_sensors_open);
    EXPECT_DOUBLE_EQ(p.fork_lift_weight, 512.5);
    EXPECT_TRUE(p.laser_lamp);
    // The log texts name some settings with a params. prefix, but inside the section the parser
    // looks for the bare key.
    EXPECT_EQ(p.charge_port, 6521);  // written with its path: not found
}

}  // namespace
