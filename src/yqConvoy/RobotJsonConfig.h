#pragma once
// The robot JSON configuration file of the dispatch module: the device record the robot reports to the
// dispatch system, the map-code table, two alarm-code tables and two shelf-type tables, with their JSON
// binding (JsonMaker) and the text form of the file.
//
// The file is one JSON object with the six members of sRobotJsonConfig, written with four-space
// indentation and no trailing newline. Reading follows the binding's rules: a missing member keeps the
// record's value, a member of the wrong JSON type ends the reading there (earlier members taken, later
// ones kept), a table member empties its vector first.
//
// To add a device value: a member here with its default and its name in kRobotPropertyMembers at the
// same place; the binding reads and writes it from then on.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "JsonMaker/JsonRegister.h"

namespace convoy {

// The device record. dev_number is not in the file: it is the robot's uuid, set after every read.
struct sRobotProperty {
    static constexpr char const* kRobotPropertyMembers =
        "dev_type, dev_status, dev_factory, dev_serial_number, dev_length, dev_width, dev_height, "
        "dev_rotate_diameter, dev_weight, load_capacity, endurance, support_weight, no_load_accuracy, "
        "load_accuracy, no_load_lift_accuracy, load_lift_accuracy, line_acceleration, line_decrease_speed, "
        "max_line_speed, angle_acceleration, angle_decrease_speed, max_angle_speed, arc_acceleration, "
        "arc_decrease_speed, arc_max_speed, protocol_version";

    std::int32_t dev_number{0};
    std::uint8_t dev_type{1};
    std::uint8_t dev_status{0};
    std::uint32_t dev_factory{100};
    std::string dev_serial_number{"123456789"};
    std::uint16_t dev_length{800};
    std::uint16_t dev_width{500};
    std::uint16_t dev_height{300};
    std::uint16_t dev_rotate_diameter{900};
    std::uint16_t dev_weight{200};
    std::uint16_t load_capacity{300};
    std::uint8_t endurance{6};
    std::uint8_t support_weight{0};
    std::uint8_t no_load_accuracy{5};
    std::uint8_t load_accuracy{10};
    std::uint8_t no_load_lift_accuracy{0};
    std::uint8_t load_lift_accuracy{2};
    std::uint32_t line_acceleration{10};
    std::uint32_t line_decrease_speed{50};
    std::uint32_t max_line_speed{150};
    std::uint32_t angle_acceleration{10};
    std::uint32_t angle_decrease_speed{10};
    std::uint32_t max_angle_speed{20};
    std::uint32_t arc_acceleration{30};
    std::uint32_t arc_decrease_speed{10};
    std::uint32_t arc_max_speed{15};
    std::string protocol_version{"v2.0"};

    JSONMAKER_MEMBERS_LIST(kRobotPropertyMembers, dev_type, dev_status, dev_factory, dev_serial_number, dev_length,
                           dev_width, dev_height, dev_rotate_diameter, dev_weight, load_capacity, endurance,
                           support_weight, no_load_accuracy, load_accuracy, no_load_lift_accuracy, load_lift_accuracy,
                           line_acceleration, line_decrease_speed, max_line_speed, angle_acceleration,
                           angle_decrease_speed, max_angle_speed, arc_acceleration, arc_decrease_speed, arc_max_speed,
                           protocol_version)
};

// One map-code translation: the dispatch system's code and the robot's map name (the last component
// of its map path).
struct sMapToRcsRemapping {
    std::string RcsMapCode;
    std::string LocalMapName;
    JSONMAKER_MEMBERS(RcsMapCode, LocalMapName)
};

// One alarm-code translation: the robot's alarm and the dispatch system's, with the device state to
// report with it. Held and written only.
struct sWaringToRcsRemapping {
    struct sAmrAlarm {
        std::int32_t pri_alarm_id{0};
        std::int32_t sub_alarm_id{0};
        JSONMAKER_MEMBERS(pri_alarm_id, sub_alarm_id)
    };
    struct sRcsAlarm {
        std::int32_t pri_alarm_id{0};
        std::int32_t sub_alarm_id{0};
        std::int32_t dev_state{0};
        JSONMAKER_MEMBERS(pri_alarm_id, sub_alarm_id, dev_state)
    };
    sAmrAlarm amr_alarm;
    sRcsAlarm rcs_alarm;
    JSONMAKER_MEMBERS(amr_alarm, rcs_alarm)
};

struct sRobotJsonConfig {
    sRobotProperty RobotProperty;
    std::vector<sMapToRcsRemapping> map_remapping;
    std::vector<sWaringToRcsRemapping> warning_remapping;
    std::vector<sWaringToRcsRemapping> task_warning_remapping;
    std::map<std::string, int> shelf_type_to_id;
    std::map<std::string, int> shelf_type_rotate;
    JSONMAKER_MEMBERS(RobotProperty, map_remapping, warning_remapping, task_warning_remapping, shelf_type_to_id,
                      shelf_type_rotate)
};

// The file's text: the record as indented JSON (four spaces a level, members in list order, no trailing
// newline). Empty when the record cannot be written (a text that is not UTF-8).
std::string robotJsonText(sRobotJsonConfig const& config);

// Takes the members of `text` into `config` by the binding's rules. False when the text is not one JSON
// value, is null, is not an object, or a member has the wrong type (see the header comment for what is
// kept then); `*message` then says why where it is known.
bool readRobotJson(std::string const& text, sRobotJsonConfig& config, std::string* message = nullptr);

// The device number of a uuid: leading blanks skipped, an optional sign and the digits after it read,
// anything after the digits ignored ("0042" and "42abc" give 42). False when no digit follows, or the
// number does not fit a signed 32-bit integer; `number` is then unchanged.
bool deviceNumberFromUuid(std::string const& uuid, std::int32_t& number);

}  // namespace convoy
