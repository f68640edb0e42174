// The "Driver" configuration sections, the wheel base and the chassis parameter text.

#include <gtest/gtest.h>

#include <QSettings>

#include <vector>

#include "kit/test_paths.h"
#include "yqCommon/VosVariant.h"
#include "yqDriver/ChassisParams.h"
#include "yqDriver/DriverConfig.h"

namespace {

// The sections of an INI text as the configuration registry hands them to a parser.
QMap<QString, QVariant> sectionsOf(std::string const& ini) {
    // The text goes through a real file because QSettings reads INI from a path. The folder may
    // vanish on return, as the values have been copied into the map by then.
    testkit::TempDir dir;
    testkit::writeFile(dir.file("c.ini"), ini);
    QSettings settings(QString::fromStdString(dir.file("c.ini")), QSettings::IniFormat);
    QMap<QString, QVariant> groups;
    for (QString const& group : settings.childGroups()) {
        // childKeys() and value() work relative to the open group, so each beginGroup needs its
        // endGroup before the next section; otherwise the groups would nest.
        settings.beginGroup(group);
        QMap<QString, QVariant> keys;
        // QSettings delivers INI values as text, and as a string list when the value holds
        // unquoted commas. The parser under test has to cope with both.
        for (QString const& key : settings.childKeys()) keys.insert(key, settings.value(key));
        settings.endGroup();
        groups.insert(group, keys);
    }
    return groups;
}

std::vector<driver::tagRobotDriverParams> parse(std::string const& ini) {
    VosVariant out;
    // EXPECT rather than ASSERT, because gtest's fatal assertions can only be used in functions
    // returning void. After a failure the tests still get a vector and check its size.
    EXPECT_TRUE(driver::ParseDriverConfig(QStringLiteral("Driver"), sectionsOf(ini), out));
    std::vector<driver::tagRobotDriverParams> records;
    EXPECT_TRUE(out.GetData(records));
    return records;
}

TEST(DriverConfig, SectionWithoutKeysHoldsTheDefaults) {
    // The unused key is needed: QSettings knows a section by its keys, so an empty one would not
    // be listed and no record would come.
    auto const r = parse("[Driver]\nunused=1\n");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].wheel_diameter, 200);
    EXPECT_EQ(r[0].odomType, 1);
    EXPECT_EQ(r[0].baundRate, 115200);
    EXPECT_FALSE(r[0].sendLaser);
    EXPECT_EQ(r[0].timeout, 2147483647);
    EXPECT_FALSE(r[0].use_recv_odom_timestamp);
    EXPECT_DOUBLE_EQ(r[0].disThre, 1.3);
    EXPECT_TRUE(r[0].initParams.empty() && r[0].portName.empty() && r[0].portCode.empty() && r[0].protocol.empty());
}

TEST(DriverConfig, ValuesOfTheWrongFormNeverFailTheParse) {
    struct Case {
        char const* label;
        std::string keys;
        int timeout;
        int baundRate;
        double disThre;
    };
    // An absent key takes the default, while a text that is no number becomes 0, so "timeout=abc"
    // gives 0 and not the 100 that protocol "main" brings. A list is different again: it leaves
    // the baud rate at its default.
    Case const cases[] = {
        {"main without timeout", "protocol=main\n", 100, 115200, 1.3},
        {"main with timeout 50", "protocol=main\ntimeout=50\n", 50, 115200, 1.3},
        {"main with timeout abc", "protocol=main\ntimeout=abc\n", 0, 115200, 1.3},
        {"baud rate abc", "baundRate=abc\n", 2147483647, 0, 1.3},
        {"baud rate list", "baundRate=9600,19200\n", 2147483647, 115200, 1.3},
        {"disThre abc", "disThre=abc\n", 2147483647, 115200, 0.0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        auto const r = parse("[Driver]\n" + c.keys);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].timeout, c.timeout);
        EXPECT_EQ(r[0].baundRate, c.baundRate);
        EXPECT_DOUBLE_EQ(r[0].disThre, c.disThre);
    }
}

TEST(DriverConfig, SectionsBeginningWithDriverInNameOrder) {
    // The file order is deliberately not the name order: [Driver2] stands first but becomes the
    // second record. [driver] yields none, as the match is case-sensitive.
    auto const r = parse(
        "[Driver2]\nportCode=2\n[driver]\nportCode=9\n[Driver]\nportCode=1\nportName=127.0.0.1\nbind_host=127.0.0.1\n"
        "odomType=0\nsendLaser=true\nuse_recv_odom_timestamp=1\ninitParams=@5=100,@1B=560,@1B=600\n");
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].portCode, "1");
    EXPECT_EQ(r[0].portName, "127.0.0.1");
    EXPECT_EQ(r[0].bindHost, "127.0.0.1");
    EXPECT_TRUE(r[1].bindHost.empty());
    EXPECT_EQ(r[0].odomType, 0);
    EXPECT_TRUE(r[0].sendLaser);
    EXPECT_TRUE(r[0].use_recv_odom_timestamp);
    // QSettings splits this value at its commas, so the parser must join the parts again for the
    // chassis parameters to survive whole.
    EXPECT_EQ(r[0].initParams, "@5=100,@1B=560,@1B=600");
    EXPECT_DOUBLE_EQ(driver::ParseWheelBase(r[0].initParams), 560.0);
    EXPECT_EQ(r[1].portCode, "2");
    // Without a matching section the parse still succeeds and returns no records.
    EXPECT_TRUE(parse("[Other]\na=1\n").empty());
}

TEST(DriverConfig, UploadBoundsWithTheirDefaults) {
    struct Case {
        char const* label;
        std::string keys;
        int maps;
        int mb;
    };
    // Here an unreadable number falls back to the default, unlike timeout and baundRate, which
    // become 0. Zero and negative bounds are replaced in the same way.
    Case const cases[] = {
        {"absent", "", 8, 2048},
        {"set", "upload_keep_maps=3\nupload_keep_mb=100\n", 3, 100},
        {"below one keeps the default", "upload_keep_maps=0\nupload_keep_mb=-5\n", 8, 2048},
        {"not a number", "upload_keep_maps=many\n", 8, 2048},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        auto const r = parse("[Driver]\nportCode=1\n" + c.keys);
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].uploadKeepMaps, c.maps);
        EXPECT_EQ(r[0].uploadKeepMB, c.mb);
    }
}

TEST(DriverConfig, WheelBaseFromTheFirstAt1BToken) {
    struct Case {
        char const* label;
        char const* text;
        double mm;
    };
    // -1.0 means that no wheel base was found. Digits followed by other text still count, so
    // "450mm" reads as 450, but a value without leading digits does not.
    Case const cases[] = {
        {"plain", "@1B=560", 560.0},
        {"first wins", "@0=1,@1B=560,@1B=600", 560.0},
        {"none", "@5=100,@7=500", -1.0},
        {"empty value", "@1B=", -1.0},
        {"too short", "@1B", -1.0},
        {"not a number", "@1B=x", -1.0},
        {"trailing text", "@1B=450mm", 450.0},
        {"empty text", "", -1.0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_DOUBLE_EQ(driver::ParseWheelBase(c.text), c.mm);
    }
}

TEST(ChassisParams, NamesAndAlternativeKeysBecomeCanonicalKeys) {
    // Known names turn into their @ key, a leading zero in a key is dropped (@0A becomes @A), and
    // an unknown name passes through unchanged.
    EXPECT_EQ(driver::parseInitParams(QStringLiteral("motion_model=1,@0A=2,foo=3")), QStringLiteral("@0=1,@A=2,foo=3"));
    // The empty piece after the trailing comma disappears.
    EXPECT_EQ(driver::parseInitParams(QStringLiteral("wheel_distance=500,")), QStringLiteral("@7=500"));
    // Names are compared with their case, so this one counts as unknown.
    EXPECT_EQ(driver::parseInitParams(QStringLiteral("Wheel_distance=5")), QStringLiteral("Wheel_distance=5"));
}

TEST(ChassisParams, MotorRecordsNeedAllTheirEntries) {
    // The sign of the reduction is dropped and the value divided by 100, so -2500 gives 25.0; the
    // 100 under @5 becomes a radius of 0.1.
    auto const left = driver::GetLeftMotorInfo(QStringLiteral("@1=3,@3=-2500,@5=100"));
    ASSERT_TRUE(left.has_value());
    EXPECT_EQ(left->id, 3);
    EXPECT_EQ(left->kind, 1);
    EXPECT_DOUBLE_EQ(left->reduction, 25.0);
    EXPECT_DOUBLE_EQ(left->radius, 0.1);
    EXPECT_FALSE(driver::GetLeftMotorInfo(QStringLiteral("@1=3,@3=-2500")).has_value());
    // An entry has to be present but not readable: "@6=x" still yields a record, with radius 0.
    // Names work here as well as @ keys.
    auto const right = driver::GetRightMotorInfo(QStringLiteral("diff_right_id=4,right_motor_reduction=150,@6=x"));
    ASSERT_TRUE(right.has_value());
    EXPECT_EQ(right->kind, 2);
    EXPECT_DOUBLE_EQ(right->radius, 0.0);
    EXPECT_TRUE(driver::GetLiftMotorInfo(QStringLiteral("@8=7")).has_value());
    // The lift motor is found by its @8 key; this name is not translated to it.
    EXPECT_FALSE(driver::GetLiftMotorInfo(QStringLiteral("lift_motor_id=7")).has_value());
}

}  // namespace
