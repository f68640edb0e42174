// The section parsers of the dispatch module: defaults, the key rule, the typed copy and the port check.
#include <gtest/gtest.h>

#include <QMap>
#include <QString>
#include <QVariant>

#include <string>
#include <utility>
#include <vector>

#include "convoy_test_env.h"
#include "yqCommon/CopyValue.h"
#include "yqCommon/VosVariant.h"
#include "yqConvoy/CommNode/Velkan/RUVCommNode.h"
#include "yqConvoy/ConfigRecords.h"

namespace {

using Sections = QMap<QString, QVariant>;
using KeyList = std::vector<std::pair<std::string, std::string>>;

// One section as the reader hands it: INI values arrive as texts.
Sections sectionOf(std::string const& name, KeyList const& keys) {
    QMap<QString, QVariant> map;
    for (auto const& [key, value] : keys) map.insert(QString::fromStdString(key), QString::fromStdString(value));
    Sections sections;
    sections.insert(QString::fromStdString(name), map);
    return sections;
}

template <typename Record, typename Parser>
Record parseWith(Parser parser, Sections const& sections) {
    VosVariant out;
    EXPECT_TRUE(parser(QStringLiteral("any"), sections, out));
    Record record;
    record = Record{};
    EXPECT_TRUE(out.GetData(record)) << "the parser stored another type";
    return record;
}

class ConvoyConfigSections : public testing::Test {
protected:
    void SetUp() override { convoytest::resetConvoyLog(); }
};

TEST_F(ConvoyConfigSections, EmptyConfigurationGivesEveryDefault) {
    Sections const none;
    auto const link = parseWith<convoy::sMiddleLayerConf>(convoy::parseMiddleLayerTripartConf, none);
    EXPECT_EQ(link.proto, "RCSv2");
    EXPECT_EQ(link.serverIp, "");
    EXPECT_EQ(link.serverPort, 9090);
    EXPECT_EQ(link.robotIp, "any");
    EXPECT_EQ(link.robotPort, 7000);
    EXPECT_EQ(link.wifiStopCommand, "") << "the watchdog commands are off by default";
    EXPECT_EQ(link.wifiStartCommand, "");
    EXPECT_TRUE(link.allowedServers.empty()) << "any hand-over server unless a list is set";

    auto const heights = parseWith<convoy::sHeights>(convoy::parseForkLiftConf, none);
    EXPECT_EQ(heights.platform_height, 320);
    EXPECT_EQ(heights.high_liftup_height, 470);
    EXPECT_EQ(heights.holdon_height, 200);
    EXPECT_EQ(heights.empty_holdon_height, 0);

    auto const vision = parseWith<convoy::RuvVisionParams>(convoy::ParseRuvVisionParams, none);
    EXPECT_DOUBLE_EQ(vision.offset_theta, -0.8);
    EXPECT_DOUBLE_EQ(vision.dock_dist1, 2.1);
    EXPECT_EQ(vision.loc_type1, 114);
    EXPECT_DOUBLE_EQ(vision.offset_x, -700.0);
    EXPECT_DOUBLE_EQ(vision.offset_y, 40.0);

    auto const prepare = parseWith<convoy::RuvSkipPrepare>(convoy::ParseRuvSkipPrepare, none);
    EXPECT_TRUE(prepare.skip_prepare);
    EXPECT_DOUBLE_EQ(prepare.prepare_range, 0.5);
    EXPECT_DOUBLE_EQ(prepare.prepare_angle, 8 * 0.017453292519943);

    auto const mqtt = parseWith<convoy::RuvMqttParams>(convoy::ParseRuvMqttParams, none);
    EXPECT_EQ(mqtt.device_num, QStringLiteral("visitingAGV001"));
    EXPECT_EQ(mqtt.mac_addr, QStringLiteral("02:5c:71:e6:4a:b8"));
    EXPECT_TRUE(mqtt.mqttServerIP.isEmpty());
    EXPECT_EQ(mqtt.mqttServerPort, 1883);
    EXPECT_EQ(mqtt.mqttPubTopic, QStringLiteral("VKTRN/PRD/VKTRN-P3K6E4/TARVIK/SMP/SENSOR/SAMPLE/RPT"));
    EXPECT_EQ(mqtt.sensorPort, QStringLiteral("ttyS0"));
    EXPECT_EQ(mqtt.sensorBaudrate, 9600);
    EXPECT_EQ(mqtt.sensorReadTimeout, 3000);
    EXPECT_EQ(mqtt.sensorWriteTimeout, 3000);

    auto const safe = parseWith<convoy::RuvMetrialSafe>(convoy::ParseRuvMetrialSafe, none);
    EXPECT_DOUBLE_EQ(safe.angle_limit, 1.0);
    EXPECT_DOUBLE_EQ(safe.max_offset, 0.008);

    auto const cloud = parseWith<convoy::RuvPointCloudCheck>(convoy::ParseRuvPointCloudCheckParams, none);
    EXPECT_EQ(cloud.wishbones_height, 407);
    EXPECT_EQ(cloud.point_max_threshold, 10);
    EXPECT_DOUBLE_EQ(cloud.min_x, 0.0);
    EXPECT_DOUBLE_EQ(cloud.min_y, -0.4);
    EXPECT_DOUBLE_EQ(cloud.max_x, 0.4);
    EXPECT_DOUBLE_EQ(cloud.max_y, -1.2);  // below min_y, kept as it always was

    EXPECT_TRUE(convoytest::convoyLines().empty()) << convoytest::allLogText();
}

TEST_F(ConvoyConfigSections, PrepareAngleIsReadInDegreesAndHeldInRadians) {
    struct Case {
        char const* label;
        KeyList keys;
        double radians;
    };
    std::vector<Case> const cases = {
        {"90 degrees", {{"prepare_angle", "90"}}, 1.57079632679487},
        {"default 8 degrees", {}, 0.139626340159544},
        {"text that is no number gives 0", {{"prepare_angle", "wide"}}, 0.0},
        {"key written with its path is not found", {{"params.prepare_angle", "90"}}, 0.139626340159544},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        auto const prepare =
            parseWith<convoy::RuvSkipPrepare>(convoy::ParseRuvSkipPrepare, sectionOf("RuvSkipPrepare", c.keys));
        EXPECT_NEAR(prepare.prepare_angle, c.radians, 1e-14);
    }
}

TEST_F(ConvoyConfigSections, SectionShelfFSMIsNotTheShelfPreparationSection) {
    auto const prepare = parseWith<convoy::RuvSkipPrepare>(
        convoy::ParseRuvSkipPrepare, sectionOf("ShelfFSM", {{"skip_prepare", "false"}, {"prepare_range", "2"}}));
    EXPECT_TRUE(prepare.skip_prepare);
    EXPECT_DOUBLE_EQ(prepare.prepare_range, 0.5);
}

TEST_F(ConvoyConfigSections, KeysAreTheLastPartOfTheirRecordPath) {
    struct Case {
        char const* label;
        KeyList keys;
        QString deviceNum;
    };
    std::vector<Case> const cases = {
        {"device_num taken", {{"device_num", "robot-7"}}, "robot-7"},
        {"params.device_num not found", {{"params.device_num", "robot-7"}}, "visitingAGV001"},
        {"empty text taken as it is", {{"device_num", ""}}, ""},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        auto const mqtt = parseWith<convoy::RuvMqttParams>(convoy::ParseRuvMqttParams, sectionOf("RuvMqtt", c.keys));
        EXPECT_EQ(mqtt.device_num, c.deviceNum);
    }
    EXPECT_EQ(convoy::SectionKeys::keyOf("height_conf.platform_height"), QStringLiteral("platform_height"));
    EXPECT_EQ(convoy::SectionKeys::keyOf("a.b.c"), QStringLiteral("c"));
    EXPECT_EQ(convoy::SectionKeys::keyOf(".hidden"), QStringLiteral(".hidden"));
}

TEST_F(ConvoyConfigSections, ForkLiftWithHoldonHeightOnly) {
    auto const heights =
        parseWith<convoy::sHeights>(convoy::parseForkLiftConf, sectionOf("ForkLift", {{"holdon_height", "250"}}));
    EXPECT_EQ(heights.platform_height, 320);
    EXPECT_EQ(heights.high_liftup_height, 470);
    EXPECT_EQ(heights.holdon_height, 250);
    EXPECT_EQ(heights.empty_holdon_height, 0);
}

TEST_F(ConvoyConfigSections, PortTextThatIsNoPortNumberGivesZeroWithAWarning) {
    struct Case {
        char const* label;
        KeyList keys;
        int serverPort;
        int robotPort;
        std::vector<std::string> warnings;
    };
    std::vector<Case> const cases = {
        {"missing gives the defaults", {}, 9090, 7000, {}},
        {"numbers taken", {{"serverPort", "9091"}, {"robotPort", " 7001 "}}, 9091, 7001, {}},
        {"abc gives 0", {{"serverPort", "abc"}}, 0, 7000, {"MiddleLayer/serverPort is not a port number, 0 taken"}},
        {"beyond 16 bits gives 0, not the low bits",
         {{"robotPort", "70000"}},
         9090,
         0,
         {"MiddleLayer/robotPort is not a port number, 0 taken"}},
        {"negative gives 0", {{"serverPort", "-1"}}, 0, 7000, {"MiddleLayer/serverPort is not a port number, 0 taken"}},
        {"zero is a number", {{"serverPort", "0"}}, 0, 7000, {}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        convoytest::resetConvoyLog();
        auto const link =
            parseWith<convoy::sMiddleLayerConf>(convoy::parseMiddleLayerTripartConf, sectionOf("MiddleLayer", c.keys));
        EXPECT_EQ(link.serverPort, c.serverPort);
        EXPECT_EQ(link.robotPort, c.robotPort);
        EXPECT_EQ(convoytest::convoyMessages(common::warn), c.warnings);
    }
}

TEST_F(ConvoyConfigSections, MiddleLayerReadsOnlyTheSectionOfThatExactName) {
    Sections sections = sectionOf("MiddleLayerBackup", {{"serverIp", "10.0.0.9"}, {"proto", "Third"}});
    auto link = parseWith<convoy::sMiddleLayerConf>(convoy::parseMiddleLayerTripartConf, sections);
    EXPECT_EQ(link.serverIp, "");
    EXPECT_EQ(link.proto, "RCSv2");

    sections.insert(sectionOf("MiddleLayer", {{"serverIp", "192.168.1.20"}, {"proto", "Third"}, {"robotIp", "调度"}}));
    link = parseWith<convoy::sMiddleLayerConf>(convoy::parseMiddleLayerTripartConf, sections);
    EXPECT_EQ(link.serverIp, "192.168.1.20");
    EXPECT_EQ(link.proto, "Third");
    EXPECT_EQ(link.robotIp, "调度");  // stored as UTF-8
}

TEST_F(ConvoyConfigSections, WatchdogCommandsAreWordsRunWithoutAShell) {
    Sections const sections = sectionOf("MiddleLayer", {{"wifiStopCommand", "/usr/bin/systemctl stop wifi-watch"},
                                                        {"wifiStartCommand", "/usr/bin/systemctl start  wifi-watch"}});
    auto const link = parseWith<convoy::sMiddleLayerConf>(convoy::parseMiddleLayerTripartConf, sections);
    EXPECT_EQ(convoy::RUVCommNode::commandWords(link.wifiStopCommand),
              (std::vector<std::string>{"/usr/bin/systemctl", "stop", "wifi-watch"}));
    EXPECT_EQ(convoy::RUVCommNode::commandWords(link.wifiStartCommand),
              (std::vector<std::string>{"/usr/bin/systemctl", "start", "wifi-watch"}));
    // Shell syntax stays plain words: nothing would run it.
    EXPECT_EQ(convoy::RUVCommNode::commandWords("kill -9 $(pidof x); rm -rf /"),
              (std::vector<std::string>{"kill", "-9", "$(pidof", "x);", "rm", "-rf", "/"}));
    EXPECT_TRUE(convoy::RUVCommNode::commandWords("   ").empty());
}

TEST(ConvoyConfigCopyValue, TextLiteralDefault) {
    struct Case {
        char const* label;
        QVariant value;
        QString expected;
    };
    std::vector<Case> const cases = {
        {"absent key takes the literal", QVariant(), QStringLiteral("any")},
        {"text taken", QVariant(QStringLiteral("10.1.1.1")), QStringLiteral("10.1.1.1")},
        {"number converted", QVariant(42), QStringLiteral("42")},
        {"a list cannot become a text", QVariant(QVariantList{1, 2}), QStringLiteral("any")},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        QString text = QStringLiteral("old");
        common::CopyValue(text, c.value, "any");
        EXPECT_EQ(text, c.expected);
    }
    QString text;
    common::CopyValue(text, QVariant(), "调度");
    EXPECT_EQ(text, QString::fromUtf8("调度"));
}

}  // namespace

namespace {

TEST_F(ConvoyConfigSections, AllowedHandOverServersAreAListOfEntries) {
    struct Case {
        char const* label;
        QVariant value;
        std::vector<std::string> entries;
    };
    std::vector<Case> const cases = {
        {"one address", QStringLiteral("10.0.0.7"), {"10.0.0.7"}},
        {"blanks and commas in one text",
         QStringLiteral(" 10.0.0.7:9090 ,10.0.0.8  10.0.0.9:1"),
         {"10.0.0.7:9090", "10.0.0.8", "10.0.0.9:1"}},
        // The INI reader hands a value with commas over as a list of texts.
        {"a list from the reader",
         QStringList{QStringLiteral("10.0.0.7:9090"), QStringLiteral(" 10.0.0.8")},
         {"10.0.0.7:9090", "10.0.0.8"}},
        {"empty", QString(), {}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        QMap<QString, QVariant> keys;
        keys.insert(QStringLiteral("allowed_servers"), c.value);
        Sections sections;
        sections.insert(QStringLiteral("MiddleLayer"), keys);
        auto const link = parseWith<convoy::sMiddleLayerConf>(convoy::parseMiddleLayerTripartConf, sections);
        EXPECT_EQ(link.allowedServers, c.entries);
    }
}

}  // namespace
