// Parser tables of the robot configuration: the section "Robot" and its families under "Base", the
// ability switches under "Ability" and the device-driver links.

#include <gtest/gtest.h>

#include <QMap>
#include <QVariant>

#include "yqCommon/VosVariant.h"
#include "yqCommon/config/AbilityParams.h"
#include "yqCommon/config/ArgsConf.h"
#include "yqCommon/config/RobotConfig.h"
#include "yqRobot/config/DeviceDriverParams.h"

namespace {

using Groups = QMap<QString, QVariant>;
using Keys = std::map<std::string, std::string>;

// A group table as the configuration reader builds it from INI sections (all values texts).
Groups groupsOf(std::map<std::string, Keys> const& sections) {
    Groups groups;
    // Both maps are sorted by name, so the order in which a test writes its sections has no
    // influence on the result.
    for (auto const& [name, keys] : sections) {
        QVariantMap section;
        for (auto const& [key, value] : keys) section.insert(QString::fromStdString(key), QString::fromStdString(value));
        groups.insert(QString::fromStdString(name), section);
    }
    return groups;
}

// Without args the result comes from the sections alone, as a default stArgsConf overrides
// nothing.
stRobotConfig baseOf(std::map<std::string, Keys> const& sections, stArgsConf const& args = {}) {
    return baseConfigFrom(groupsOf(sections), args);
}

TEST(BaseConfig, ShapeFillsSlotsInOrderAndWrapsAfterFifteen) {
    stRobotConfig const four = baseOf({{"Robot", {{"shape", "0.5 0.5 0.3 0.3"}}}});
    EXPECT_EQ(four.shape.front, 0.5);
    EXPECT_EQ(four.shape.back, 0.5);
    EXPECT_EQ(four.shape.left, 0.3);
    EXPECT_EQ(four.shape.right, 0.3);
    EXPECT_EQ(four.shape.spare1, 0.0);
    // The write position is back at 0 although four numbers were stored, unlike in the shelf
    // families further down.
    EXPECT_EQ(four.shape.fill_index, 0);

    std::string sixteen;
    // The text ends in a blank, which must not count as another number.
    for (int i = 1; i <= 16; ++i) sixteen += std::to_string(i) + " ";
    stRobotConfig const wrapped = baseOf({{"Robot", {{"shape", sixteen}}}});
    // There are 15 slots, 0 to 14. Numbers 1 to 15 fill them in order and 16 starts again at slot
    // 0, so slot 1 still holds 2 and slot 14 holds 15. The position would then be 1, but it is
    // expected to be reset to 0.
    EXPECT_EQ(wrapped.shape.slot(0), 16.0) << "the sixteenth number overwrites slot 0";
    for (int i = 1; i < 15; ++i) EXPECT_EQ(wrapped.shape.slot(i), i + 1.0) << "slot " << i;
    EXPECT_EQ(wrapped.shape.fill_index, 0);
}

TEST(BaseConfig, FilterShapeCopiesShapeWhenAbsent) {
    stRobotConfig const copied = baseOf({{"Robot", {{"shape", "1 2 3 4"}}}});
    EXPECT_EQ(copied.filter_shape.front, 1.0);
    EXPECT_EQ(copied.filter_shape.right, 4.0);
    // A filter_shape that is present stands on its own: with the single number 5, back stays 0 and
    // is not taken from the 2 in shape.
    stRobotConfig const own = baseOf({{"Robot", {{"shape", "1 2 3 4"}, {"filter_shape", "5"}}}});
    EXPECT_EQ(own.filter_shape.front, 5.0);
    EXPECT_EQ(own.filter_shape.back, 0.0);
}

struct SwitchCase {
    char const* label;
    Keys keys;
    bool need_map;
};

TEST(BaseConfig, SwitchesReadTextAsBool) {
    // A key that is present but empty differs from an absent one: empty text switches need_map
    // off, absence keeps its default of true.
    std::vector<SwitchCase> const cases = {
        {"absent keeps true", {}, true},
        {"0 is false", {{"need_map", "0"}}, false},
        {"false in any case", {{"need_map", "FaLsE"}}, false},
        {"empty is false", {{"need_map", ""}}, false},
        {"other text is true", {{"need_map", "yes"}}, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(baseOf({{"Robot", c.keys}}).need_map, c.need_map);
    }
}

struct PairCase {
    char const* label;
    char const* value;
    std::pair<double, double> expected;
};

TEST(BaseConfig, EnhancementPairs) {
    // Two blanks in a row put an empty piece between the numbers, so the value counts as neither
    // one number nor two and the pair keeps its zeros. The empty value ends at the same zeros.
    std::vector<PairCase> const cases = {
        {"one number sets both", "0.2", {0.2, 0.2}},
        {"two numbers", "0.1 0.3", {0.1, 0.3}},
        {"two blanks in a row leave the pair", "0.1  0.3", {0.0, 0.0}},
        {"empty value sets both to zero", "", {0.0, 0.0}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // Exact comparison of doubles works here because the text "0.2" and the literal 0.2 are
        // both rounded to the same nearest value.
        EXPECT_EQ(baseOf({{"Robot", {{"enhance_front_back", c.value}}}}).enhance_front_back, c.expected);
    }
}

TEST(BaseConfig, NumberedFamiliesInNumberOrder) {
    // The sections are mixed on purpose: numbers out of order, a suffix that is no number, a
    // leading zero, and families whose names contain each other (Shelf and FilterShelf).
    stRobotConfig const config = baseOf({{"Shelf2", {{"shelf", "2 2"}}},
                                         {"Shelf1", {{"shelf", "1 1"}}},
                                         {"Shelfx", {{"shelf", "9"}}},
                                         {"Shelf01", {{"shelf", "7"}}},
                                         {"FilterShelf3", {{"filter", "3"}}},
                                         {"RobotType1", {{"robot_points", "1 2 3 4 5"}}},
                                         {"RobotType2", {{"robot_points", "1"}}}});
    ASSERT_EQ(config.shelf.size(), 2u) << "Shelfx is ignored and Shelf01 is looked up as Shelf1";
    // Shelf01 has the number 1, and its data is then fetched under the name Shelf1. That is why
    // front is 1 and not 7, and why two entries remain instead of three.
    EXPECT_EQ(config.shelf.at(1).front, 1.0);
    EXPECT_EQ(config.shelf.at(2).front, 2.0);
    EXPECT_EQ(config.shelf.at(1).fill_index, 2) << "a family footprint keeps its write position";
    ASSERT_EQ(config.filter.size(), 1u);
    ASSERT_EQ(config.robot_points.size(), 1u) << "one number makes no point list";
    // "1 2 3 4 5" is read in pairs: (1,2) and (3,4), with 5 left over.
    ASSERT_EQ(config.robot_points.at(1).points.size(), 2u) << "an odd last number is ignored";
    EXPECT_EQ(config.robot_points.at(1).points[1], algo::point<double>(3, 4));
}

TEST(BaseConfig, CommandLineOverridesOnlyWhenGiven) {
    // A field left empty in args means that the option was not given, so the value from the file
    // stands.
    stArgsConf args;
    args.uuid = "cli-id";
    stRobotConfig const over = baseOf({{"Robot", {{"uuid", "file-id"}, {"log_config_path", "/etc/log"}}}}, args);
    EXPECT_EQ(over.uuid, "cli-id");
    EXPECT_EQ(over.log_config_path, "/etc/log");
    // Starts from empty options again; otherwise cli-id would still override the uuid in the
    // second half.
    args = stArgsConf();
    args.log_params_path = "/tmp/log";
    stRobotConfig const path = baseOf({{"Robot", {{"uuid", "file-id"}}}}, args);
    EXPECT_EQ(path.uuid, "file-id");
    EXPECT_EQ(path.log_config_path, "/tmp/log");
}

TEST(BaseConfig, NoRobotSectionGivesDefaultsAndMinimalHostSkipsReportMac) {
    stRobotConfig const none = baseOf({});
    EXPECT_TRUE(none.need_map);
    EXPECT_TRUE(none.uuid.empty());
    EXPECT_FALSE(none.report_mac);
    Groups const groups = groupsOf({{"Robot", {{"report_mac", "1"}}}});
    EXPECT_TRUE(baseConfigFrom(groups, stArgsConf()).report_mac);
    // The third argument set to false leaves report_mac at its default although the file switches
    // it on; without the argument the key is honoured.
    EXPECT_FALSE(baseConfigFrom(groups, stArgsConf(), false).report_mac);
}

TEST(AbilityConfig, DefaultsWithoutSection) {
    VosVariant out;
    // A missing section is not an error: parsing succeeds and delivers the defaults.
    ASSERT_TRUE(ParseAbility(QStringLiteral("Ability"), Groups(), out));
    AbilityParams params;
    ASSERT_TRUE(out.GetData(params));
    EXPECT_TRUE(params.open_usb_watch_dog);
    EXPECT_TRUE(params.have_dio);
    EXPECT_EQ(params.lift_timeout_time, 300);
    EXPECT_EQ(params.battery_temperature_alarm, 65);
    EXPECT_EQ(params.fork_lift_sensor_filter_num, 5);
}

struct AbilityCase {
    char const* label;
    std::map<std::string, Keys> sections;
    int lift_timeout;
    bool usb;
};

TEST(AbilityConfig, ReadingRuleTable) {
    // A key that is present replaces the default even when its text is no number: "abc" gives 0,
    // not 300. Sections are not merged either: the empty Ability2 comes after Ability, so 12 and
    // the switched-off watch dog are dropped and the defaults 300 and true return.
    std::vector<AbilityCase> const cases = {
        {"plain number", {{"Ability", {{"lift_timeout_time", "12"}}}}, 12, true},
        {"not a number gives 0, not the default", {{"Ability", {{"lift_timeout_time", "abc"}}}}, 0, true},
        {"switch off", {{"Ability", {{"open_usb_watch_dog", "false"}}}}, 300, false},
        {"last section decides alone",
         {{"Ability", {{"lift_timeout_time", "12"}, {"open_usb_watch_dog", "0"}}}, {"Ability2", {}}},
         300,
         true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        VosVariant out;
        ParseAbility(QStringLiteral("Ability"), groupsOf(c.sections), out);
        AbilityParams params;
        ASSERT_TRUE(out.GetData(params));
        EXPECT_EQ(params.lift_timeout_time, c.lift_timeout);
        EXPECT_EQ(params.open_usb_watch_dog, c.usb);
    }
}

std::vector<DeviceDriver::DeviceDriverParams> devicesOf(std::map<std::string, Keys> const& sections) {
    VosVariant out;
    // EXPECT is used because the ASSERT macros return without a value and do not compile in a
    // function that returns a list. The name passed here matches none of the sections, which are
    // found by their own DeviceDriver names.
    EXPECT_TRUE(ParseDeviceDriverConfig(QStringLiteral("IsTarvikDevice"), groupsOf(sections), out));
    std::vector<DeviceDriver::DeviceDriverParams> list;
    EXPECT_TRUE(out.GetData(list));
    return list;
}

TEST(DeviceDriverConfig, LinksDeviceIdsAndOrder) {
    auto const list = devicesOf({{"DeviceDriver2", {{"portName", "/dev/ttyS1"}, {"deviceIds", "3 1 3"}}},
                                 {"DeviceDriver10", {{"ipAddress", "127.0.0.1"}, {"deviceIds", ""}}},
                                 {"DeviceDriver3", {{"isYQDevice", "false"}, {"busId", "4"}}}});
    ASSERT_EQ(list.size(), 3u);
    // Names are compared as text, character by character: "DeviceDriver10" comes before
    // "DeviceDriver2" because "1" sorts before "2".
    EXPECT_EQ(list[0].name, "DeviceDriver10") << "text order of section names";
    EXPECT_EQ(list[1].name, "DeviceDriver2");
    // The key in the section decides the kind of link: ipAddress gives TCP and portName gives
    // serial. std::get throws if the link holds the other kind, so these lines check the choice as
    // well.
    auto const& tcp = std::get<DeviceDriver::TcpParams>(list[0].link);
    EXPECT_EQ(tcp.ipAddress, "127.0.0.1");
    EXPECT_EQ(tcp.port, 0);
    EXPECT_TRUE(list[0].deviceIds.empty()) << "a present but empty key gives no id";
    auto const& serial = std::get<DeviceDriver::SerialParams>(list[1].link);
    EXPECT_EQ(serial.portName, "/dev/ttyS1");
    EXPECT_EQ(serial.baudRate, 115200);
    EXPECT_EQ(serial.parity, 2);
    // The ids form a set, so "3 1 3" becomes 1 and 3, sorted and without the repeat.
    EXPECT_EQ(list[1].deviceIds, (std::set<int>{1, 3}));
    EXPECT_EQ(list[2].deviceIds, (std::set<int>{1})) << "absent key gives {1}";
    EXPECT_FALSE(list[2].isYQDevice);
    EXPECT_EQ(list[2].busId, 4);
    EXPECT_TRUE(list[1].isYQDevice);
}

// Sections of other kinds are passed over, and finding no device still counts as successful
// parsing, which devicesOf() checks.
TEST(DeviceDriverConfig, NoSectionGivesEmptyList) { EXPECT_TRUE(devicesOf({{"Robot", {}}}).empty()); }

}  // namespace
