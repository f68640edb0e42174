// The robot JSON configuration file: the default file written on an RUV robot, reading rules, and the
// device number from the uuid.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "convoy_test_env.h"

namespace {

using convoytest::ConvoyRobot;
using convoytest::siteWith;

// The file an RUV robot writes when it has none, as the dispatch system's tools expect it: four spaces
// a level, members in list order, no trailing newline.
constexpr char kGoldenDefaultFile[] = R"({
    "RobotProperty": {
        "dev_type": 1,
        "dev_status": 0,
        "dev_factory": 100,
        "dev_serial_number": "123456789",
        "dev_length": 800,
        "dev_width": 500,
        "dev_height": 300,
        "dev_rotate_diameter": 900,
        "dev_weight": 200,
        "load_capacity": 300,
        "endurance": 6,
        "support_weight": 0,
        "no_load_accuracy": 5,
        "load_accuracy": 10,
        "no_load_lift_accuracy": 0,
        "load_lift_accuracy": 2,
        "line_acceleration": 10,
        "line_decrease_speed": 50,
        "max_line_speed": 150,
        "angle_acceleration": 10,
        "angle_decrease_speed": 10,
        "max_angle_speed": 20,
        "arc_acceleration": 30,
        "arc_decrease_speed": 10,
        "arc_max_speed": 15,
        "protocol_version": "v2.0"
    },
    "map_remapping": [
        {
            "RcsMapCode": "",
            "LocalMapName": ""
        }
    ],
    "warning_remapping": [
        {
            "amr_alarm": {
                "pri_alarm_id": 0,
                "sub_alarm_id": 0
            },
            "rcs_alarm": {
                "pri_alarm_id": 0,
                "sub_alarm_id": 0,
                "dev_state": 0
            }
        }
    ],
    "task_warning_remapping": [],
    "shelf_type_to_id": {
        "T3": 1
    },
    "shelf_type_rotate": {}
})";

bool exists(std::string const& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

class ConvoyConfigJson : public testing::Test {
protected:
    void SetUp() override { convoytest::resetConvoyLog(); }
};

TEST_F(ConvoyConfigJson, MissingFileOnAnRuvRobotIsWrittenWithDefaultsAndReadBack) {
    // Every '-' goes: RUV-1-2-L-A names config_RUV12LA.json.
    ConvoyRobot robot(siteWith("RUV-1-2-L-A", "1"));
    convoy::Config& config = robot.config();
    std::string const path = robot.params("config_RUV12LA.json");
    ASSERT_TRUE(exists(path));
    EXPECT_EQ(testkit::readFile(path), kGoldenDefaultFile);
    EXPECT_EQ(convoytest::countMessage("in write json config", common::info), 1);

    convoy::sRobotJsonConfig const& json = config.robotJsonConfig();
    ASSERT_EQ(json.map_remapping.size(), 1u);
    EXPECT_EQ(json.map_remapping[0].RcsMapCode, "");
    EXPECT_EQ(json.map_remapping[0].LocalMapName, "");
    ASSERT_EQ(json.warning_remapping.size(), 1u);
    EXPECT_EQ(json.warning_remapping[0].rcs_alarm.dev_state, 0);
    EXPECT_TRUE(json.task_warning_remapping.empty());
    EXPECT_EQ(json.shelf_type_to_id, (std::map<std::string, int>{{"T3", 1}}));
    EXPECT_TRUE(json.shelf_type_rotate.empty());
    EXPECT_EQ(json.RobotProperty.dev_number, 1);
    EXPECT_EQ(config.devNumber(), 1);

    // The written file reads back into the same record.
    convoy::sRobotJsonConfig again;
    ASSERT_TRUE(convoy::readRobotJson(testkit::readFile(path), again));
    EXPECT_EQ(convoy::robotJsonText(again), kGoldenDefaultFile);
}

TEST_F(ConvoyConfigJson, NoFileIsWrittenForARobotOutsideTheRuvFamily) {
    for (char const* type : {"AGV-1-2-L-A", "ruv-1-2-L-A", "XRUV-1-2-L-A"}) {
        SCOPED_TRACE(type);
        ConvoyRobot robot(siteWith(type, "5"));
        convoy::Config& config = robot.config();
        std::string type_text;
        for (char const* c = type; *c; ++c)
            if (*c != '-') type_text += *c;
        EXPECT_FALSE(exists(robot.params("config_" + type_text + ".json")));
        EXPECT_TRUE(config.robotJsonConfig().map_remapping.empty());
        EXPECT_TRUE(config.robotJsonConfig().shelf_type_to_id.empty());
        EXPECT_EQ(config.devNumber(), 5);
    }
}

TEST_F(ConvoyConfigJson, ExistingFileIsReadByTheBindingRules) {
    struct Case {
        char const* label;
        std::string file;
        int devLength;
        int devWidth;
        std::size_t mapEntries;
        bool warned;  // a line saying the file was not read whole
    };
    std::vector<Case> const cases = {
        {"dev_length 1200 alone", R"({"RobotProperty": {"dev_length": 1200}})", 1200, 500, 0, false},
        {"dev_length as a string stops the reading",
         R"({"RobotProperty": {"dev_length": "1200", "dev_width": 600},
             "map_remapping": [{"RcsMapCode": "A1", "LocalMapName": "hall1"}]})",
         800, 500, 0, true},
        {"empty map_remapping gives an empty table", R"({"map_remapping": []})", 800, 500, 0, false},
        {"two entries kept in order",
         R"({"map_remapping": [{"RcsMapCode": "A1", "LocalMapName": "hall1"},
                               {"RcsMapCode": "A2", "LocalMapName": "hall2"}]})",
         800, 500, 2, false},
        {"not JSON keeps the defaults", "{\"RobotProperty\": {", 800, 500, 0, true},
        {"null keeps the defaults", "null", 800, 500, 0, true},
        {"empty file keeps the defaults", "", 800, 500, 0, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        convoytest::resetConvoyLog();
        ConvoyRobot robot(siteWith("RUV-1-2-L-A", "1"));
        testkit::writeFile(robot.params("config_RUV12LA.json"), c.file);
        convoy::Config& config = robot.config();
        EXPECT_EQ(config.robotJsonConfig().RobotProperty.dev_length, c.devLength);
        EXPECT_EQ(config.robotJsonConfig().RobotProperty.dev_width, c.devWidth);
        EXPECT_EQ(config.robotJsonConfig().RobotProperty.dev_height, 300);
        EXPECT_EQ(config.robotJsonConfig().map_remapping.size(), c.mapEntries);
        // An existing file is never rewritten, and gets no built-in entries.
        EXPECT_EQ(testkit::readFile(robot.params("config_RUV12LA.json")), c.file);
        EXPECT_EQ(convoytest::countMessage("in write json config"), 0);
        EXPECT_EQ(convoytest::convoyMessages(common::warn).size(), c.warned ? 1u : 0u);
    }
}

TEST_F(ConvoyConfigJson, UuidGivesTheDeviceNumberOrAnErrorAndZero) {
    struct Case {
        char const* label;
        std::string uuid;
        int devNumber;
        bool error;
    };
    std::vector<Case> const cases = {
        {"sample robot", "1", 1, false},
        {"leading zeros", "0042", 42, false},
        {"text after the digits ignored", "42abc", 42, false},
        {"blanks and sign", "  -17", -17, false},
        {"int32 maximum", "2147483647", 2147483647, false},
        {"int32 minimum", "-2147483648", -2147483647 - 1, false},
        {"no number", "sim-robot-01", 0, true},
        {"beyond 32 bits", "99999999999", 0, true},
        {"just beyond the maximum", "2147483648", 0, true},
        {"empty", "", 0, true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        convoytest::resetConvoyLog();
        ConvoyRobot robot(siteWith("AGV-1-2-L-A", c.uuid));
        convoy::Config& config = robot.config();
        EXPECT_EQ(config.devNumber(), c.devNumber);
        EXPECT_EQ(config.robotJsonConfig().RobotProperty.dev_number, c.devNumber);
        std::vector<std::string> const errors = convoytest::convoyMessages(common::error);
        ASSERT_EQ(errors.size(), c.error ? 1u : 0u);
        if (c.error) {
            EXPECT_EQ(errors[0], "uuid is no decimal number in the signed 32-bit range, device number 0: " + c.uuid);
        }
    }
}

TEST_F(ConvoyConfigJson, FailedWriteIsLoggedAndTheBuiltInTablesStay) {
    testkit::TempDir dir;  // no params folder under this root
    common::ConfigReader reader;
    testkit::writeFile(dir.file("site.ini"), siteWith("RUV-1-2-L-A", "1"));
    reader.setConfPath(QString::fromStdString(dir.path() + "/"));
    reader.addConfFile(QStringLiteral("site.ini"));
    reader.registerParser(QStringLiteral("Base"), parseBaseConfig);
    convoy::Config config(reader, dir.path());
    EXPECT_EQ(config.robotJsonConfig().map_remapping.size(), 1u);
    EXPECT_EQ(config.robotJsonConfig().shelf_type_to_id.at("T3"), 1);
    std::vector<std::string> const errors = convoytest::convoyMessages(common::error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("robot JSON file not written: ", 0), 0u) << errors[0];
    EXPECT_FALSE(exists(dir.path() + "/params"));
}

TEST_F(ConvoyConfigJson, RobotTypeThatIsNoPlainNameTouchesNoFile) {
    ConvoyRobot robot(siteWith("RUV/../../x-1-2-L-A", "1"));
    convoy::Config& config = robot.config();
    EXPECT_EQ(config.vehicleKind(), convoy::Config::kLiftingVehicle);
    EXPECT_TRUE(config.robotJsonConfig().map_remapping.empty());
    EXPECT_EQ(convoytest::countMessage("in write json config"), 0);
    std::vector<std::string> const errors = convoytest::convoyMessages(common::error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "robot type unusable in a file name, robot JSON file not read: RUV/../../x-1-2-L-A");
}

}  // namespace
