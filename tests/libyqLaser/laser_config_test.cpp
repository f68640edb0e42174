// The "Laser" configuration: which sections are lidars, their order, every default, the computed beam
// count, mounting poses and value conversion.

#include <gtest/gtest.h>

#include <QMap>
#include <QString>
#include <QVariant>

#include <algorithm>
#include <string>
#include <vector>

#include "kit/test_paths.h"
#include "libyqLaser/LaserCommon.h"
#include "libyqLaser/LaserConfig.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/VosVariant.h"

namespace {

using laser::tagRobotLasersParams;
using Keys = std::vector<std::pair<QString, QString>>;

// Values go in as QString variants, so the parser sees text such as "0.3 0.1 90" and has to do
// each conversion itself. A key listed twice would keep its last value, because QMap::insert
// replaces.
QVariantMap section(Keys const& keys) {
    QVariantMap m;
    for (auto const& k : keys) m.insert(k.first, k.second);
    return m;
}

// Takes the sections through parseLaserConfig and unpacks the vector left in the VosVariant. The
// checks are EXPECT because ASSERT cannot be used in a function that returns a value. After a
// failed check the list is still returned, so an empty result means "no lidars" only when both
// checks passed.
std::vector<tagRobotLasersParams> parse(QMap<QString, QVariant> const& config) {
    VosVariant out;
    EXPECT_TRUE(laser::parseLaserConfig("Laser", config, out));
    std::vector<tagRobotLasersParams> list;
    EXPECT_TRUE(out.GetData(list));
    return list;
}

// Converts one section directly, without the selection by section name. The record starts
// default-constructed, so a value that differs from DefaultConstructedRecord below was written by
// toLaserConfig.
tagRobotLasersParams one(Keys const& keys) {
    tagRobotLasersParams r;
    laser::toLaserConfig(section(keys), r);
    return r;
}

std::vector<std::string> names(std::vector<tagRobotLasersParams> const& list) {
    std::vector<std::string> out;
    for (auto const& r : list) out.push_back(r.laserName);
    return out;
}

TEST(LaserConfig, OnlyLaserAndLaserDigitsSectionsAreLidars) {
    QMap<QString, QVariant> config;
    // Four near misses: a longer word, a separator before the digit, a lower-case initial and an
    // unrelated name. What is accepted is "Laser" followed by nothing or by digits, with case
    // respected.
    config.insert("LaserFilter", section({{"name", "filter"}}));
    config.insert("Laser_1", section({{"name", "underscore"}}));
    config.insert("laser1", section({{"name", "lower"}}));
    config.insert("Driver", section({{"name", "driver"}}));
    EXPECT_TRUE(parse(config).empty());
    // No sections at all is still a successful parse with an empty list; parse() itself checks the
    // return value.
    EXPECT_TRUE(parse({}).empty());

    // The four rejected sections stay in the map, so they must not disturb the accepted ones.
    // "Laser" comes out before "Laser02" although it was inserted later, because a prefix sorts
    // first.
    config.insert("Laser02", section({{"name", "l02"}}));
    config.insert("Laser", section({{"name", "plain"}}));
    EXPECT_EQ(names(parse(config)), (std::vector<std::string>{"plain", "l02"}));
}

TEST(LaserConfig, SectionsComeInQtStringOrder) {
    QMap<QString, QVariant> config;
    // Keys are compared character by character, so "Laser10" comes before "Laser2" ('1' < '2').
    // Ordering by location would give 0, 1, 2, 10 and insertion order would start with "two"; the
    // expected list matches neither, so callers that need location order must sort for themselves.
    config.insert("Laser2", section({{"name", "two"}, {"location", "2"}}));
    config.insert("Laser10", section({{"name", "ten"}, {"location", "10"}}));
    config.insert("Laser", section({{"name", "plain"}, {"location", "0"}}));
    config.insert("Laser1", section({{"name", "one"}, {"location", "1"}}));
    EXPECT_EQ(names(parse(config)), (std::vector<std::string>{"plain", "one", "ten", "two"}));
}

TEST(LaserConfig, PortNoneDropsTheLidarAndKeepsTheOthersInOrder) {
    QMap<QString, QVariant> config;
    config.insert("Laser0", section({{"name", "a"}}));
    // The port text is matched with its case: "None" removes the lidar, while "none" is an
    // ordinary port text and the record stays.
    config.insert("Laser1", section({{"name", "b"}, {"port", "None"}}));
    config.insert("Laser2", section({{"name", "c"}, {"port", "none"}}));
    config.insert("Laser3", section({{"name", "d"}}));
    EXPECT_EQ(names(parse(config)), (std::vector<std::string>{"a", "c", "d"}));
}

TEST(LaserConfig, DefaultConstructedRecord) {
    // A record that was never parsed differs from one parsed from an empty section: location 1
    // against 0, port "2368" against "dynamic", and tail_angle the plain number 170 against 170
    // degrees in radians. Code that fills a record by hand must set the fields it depends on.
    tagRobotLasersParams r;
    EXPECT_EQ(r.laserLocation, 1);
    EXPECT_EQ(r.laserPort, "2368");
    EXPECT_EQ(r.pose3d, std::vector<double>(6, 0.0));
    EXPECT_EQ(r.pose3d_axis, (std::array<int, 3>{2, 1, 0}));
    EXPECT_DOUBLE_EQ(r.effectiveAngle, 6.28318530717948);
    EXPECT_TRUE(r.protocol.empty());
    EXPECT_DOUBLE_EQ(r.max_angle, M_PI);
    EXPECT_DOUBLE_EQ(r.min_angle, -M_PI);
    EXPECT_EQ(r.tail_angle, 170);
    EXPECT_EQ(r.watch_time, 200);
    EXPECT_EQ(r.save_db_mode, 0);
    EXPECT_FALSE(r.isMirror);
}

TEST(LaserConfig, EmptySectionGivesTheParserDefaults) {
    tagRobotLasersParams const r = one({});
    EXPECT_EQ(r.laserLocation, 0);  // the default-constructed record holds 1
    EXPECT_EQ(r.laserPort, "dynamic");  // ... and "2368"
    EXPECT_EQ(r.protocol, "wj716");
    // These three are compared exactly, not with a tolerance. The default opening lies about
    // 2.5e-13 below 2π, and that tiny gap decides the beam count below, so a "more accurate"
    // constant would change behaviour.
    EXPECT_EQ(r.max_angle, 3.1415926535896695);
    EXPECT_EQ(r.min_angle, -3.1415926535896695);
    EXPECT_EQ(r.effectiveAngle, 6.283185307179339);
    EXPECT_EQ(r.point_num, 719);
    EXPECT_DOUBLE_EQ(r.angle_step, 0.5 * algo::kDegToRad);
    EXPECT_DOUBLE_EQ(r.tail_angle, 170 * algo::kDegToRad);
    EXPECT_EQ(r.max_range, 30);
    EXPECT_EQ(r.filter_radius_k, 2.5);
    EXPECT_EQ(r.filter_num, 4);
    EXPECT_EQ(r.ignore_dist, 5.0);
    EXPECT_EQ(r.watch_time, 200);
    EXPECT_EQ(r.save_db_mode, 0);
    EXPECT_TRUE(r.laserName.empty());
    EXPECT_TRUE(r.host_name.empty());
    EXPECT_TRUE(r.param_path.empty());
    EXPECT_FALSE(r.for_localization || r.isMirror || r.is_height_change || r.security || r.strength ||
                 r.use_recv_timestamp);
    EXPECT_EQ(r.laserPose.x, 0);
    EXPECT_EQ(r.laserPose.y, 0);
    EXPECT_EQ(r.laserPose.theta, 0);
    EXPECT_EQ(r.pose3d, std::vector<double>(6, 0.0));
    EXPECT_EQ(r.pose3d_axis, (std::array<int, 3>{2, 1, 0}));
}

struct CountCase {
    char const* label;
    Keys keys;
    int points;
};

// Worked counts: 270 / 0.5 = 540 steps, plus one beam for the far end, gives 541. A 360-degree
// opening gives 720 without the extra beam. With no effectiveAngle the default opening is a hair
// under 360 degrees, the quotient is just under 720, and 719 is expected; the 0.25-degree step
// likewise gives 1439. A point_num that is not a number falls back to the computed count, and a
// zero step yields 0 instead of a division.
TEST(LaserConfig, BeamCountTable) {
    std::vector<CountCase> const cases = {
        {"no effectiveAngle", {}, 719},
        {"effectiveAngle 360", {{"effectiveAngle", "360"}}, 720},
        {"wj716mini, no effectiveAngle", {{"protocol", "wj716mini"}}, 1439},
        // 360 degrees over the 0.25-degree step is exactly 1440 in double arithmetic.
        {"wj716mini, effectiveAngle 360", {{"protocol", "wj716mini"}, {"effectiveAngle", "360"}}, 1440},
        {"effectiveAngle 270", {{"effectiveAngle", "270"}}, 541},
        {"point_num given", {{"point_num", "811"}}, 811},
        {"point_num no number", {{"point_num", "many"}}, 719},
        {"angle_step 0 gives no count", {{"angle_step", "0"}, {"effectiveAngle", "270"}}, 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(one(c.keys).point_num, c.points);
    }
}

TEST(LaserConfig, AngularWindow) {
    // The opening wins over max_angle: 270 is split evenly into -135 and +135, and the 10 is
    // ignored.
    tagRobotLasersParams const r270 = one({{"effectiveAngle", "270"}, {"max_angle", "10"}});
    EXPECT_DOUBLE_EQ(r270.max_angle, 135 * algo::kDegToRad);
    EXPECT_DOUBLE_EQ(r270.min_angle, -135 * algo::kDegToRad);

    // Only an opening of 1 degree or less lets max_angle and min_angle through.
    tagRobotLasersParams const r0 = one({{"effectiveAngle", "0"}, {"max_angle", "90"}, {"min_angle", "-45"}});
    EXPECT_DOUBLE_EQ(r0.max_angle, 90 * algo::kDegToRad);
    EXPECT_DOUBLE_EQ(r0.min_angle, -45 * algo::kDegToRad);

    // The name carries a suffix and still counts as a wj716mini, whose step is fixed: 0.25 *
    // 0.017453292519943 = 0.00436332312998575 replaces the configured 0.1. Other protocols keep
    // the configured step, converted to radians.
    tagRobotLasersParams const mini = one({{"protocol", "wj716mini-udp"}, {"angle_step", "0.1"}});
    EXPECT_EQ(mini.angle_step, 0.00436332312998575);
    tagRobotLasersParams const plain = one({{"protocol", "sick"}, {"angle_step", "0.1"}});
    EXPECT_DOUBLE_EQ(plain.angle_step, 0.1 * algo::kDegToRad);
}

// The text gives the heading in degrees; theta here is the expected value in radians.
struct PoseCase {
    char const* label;
    Keys keys;
    double x, y, theta;
};

TEST(LaserConfig, MountingPoseTable) {
    // A pose needs at least three numbers. With two, even the readable 0.3 and 0.1 are dropped, so
    // a pose is never half applied. Repeated blanks do not create empty fields, and anything after
    // the third number is ignored.
    std::vector<PoseCase> const cases = {
        {"absent", {}, 0, 0, 0},
        {"two numbers", {{"pose", "0.3 0.1"}}, 0, 0, 0},
        {"three numbers", {{"pose", "0.3 0.1 90"}}, 0.3, 0.1, 90 * 0.017453292519943},
        {"extra blanks and a fourth number", {{"pose", "  -0.5   0.25  -90  7"}}, -0.5, 0.25, -90 * 0.017453292519943},
        {"not numbers", {{"pose", "a b c"}}, 0, 0, 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        tagRobotLasersParams const r = one(c.keys);
        EXPECT_EQ(r.laserPose.x, c.x);
        EXPECT_EQ(r.laserPose.y, c.y);
        EXPECT_EQ(r.laserPose.theta, c.theta);
    }
    // Pins the product as a literal, since the table above repeats the multiplication and would
    // not notice both factors being changed together.
    EXPECT_DOUBLE_EQ(one({{"pose", "0.3 0.1 90"}}).laserPose.theta, 1.57079632679487);
}

TEST(LaserConfig, Mounting3dTable) {
    // Five values are one short of a full mount, so the zeros and the default axis order remain.
    tagRobotLasersParams const five = one({{"pose3d", "1 2 3 4 5"}});
    EXPECT_EQ(five.pose3d, std::vector<double>(6, 0.0));
    EXPECT_EQ(five.pose3d_axis, (std::array<int, 3>{2, 1, 0}));

    // The letters after "pose3d" give the axis order, with x = 0, y = 1 and z = 2. The first three
    // values are taken as they are; the last three are degrees and become radians.
    tagRobotLasersParams const xyz = one({{"pose3dxyz", "0.1 0.2 1.5 90 0 -45"}});
    EXPECT_EQ(xyz.pose3d_axis, (std::array<int, 3>{0, 1, 2}));
    // Stops the test here if the size is wrong, since the indexing below would otherwise read past
    // the end.
    ASSERT_EQ(xyz.pose3d.size(), 6u);
    EXPECT_EQ(xyz.pose3d[0], 0.1);
    EXPECT_EQ(xyz.pose3d[1], 0.2);
    EXPECT_EQ(xyz.pose3d[2], 1.5);
    EXPECT_EQ(xyz.pose3d[3], 90 * algo::kDegToRad);
    EXPECT_EQ(xyz.pose3d[4], 0.0);
    EXPECT_EQ(xyz.pose3d[5], -45 * algo::kDegToRad);

    // Each letter overwrites one slot of the default {2, 1, 0}. For "yqxz" below, y writes 1, q
    // leaves the default 1, x writes 0, and z is the fourth letter and has no slot.
    EXPECT_EQ(one({{"pose3dzyx", "0 0 0 0 0 0"}}).pose3d_axis, (std::array<int, 3>{2, 1, 0}));
    // Letters other than x, y, z leave their position; only the first three count.
    EXPECT_EQ(one({{"pose3dyqxz", "0 0 0 0 0 0"}}).pose3d_axis, (std::array<int, 3>{1, 1, 0}));
    // Keys are taken in ascending order: pose3dzxy after pose3d.
    tagRobotLasersParams const both = one({{"pose3d", "1 1 1 0 0 0"}, {"pose3dzxy", "2 2 2 0 0 0"}});
    // The later key replaces both the values and the axis order; z, x, y gives {2, 0, 1}.
    EXPECT_EQ(both.pose3d[0], 2);
    EXPECT_EQ(both.pose3d_axis, (std::array<int, 3>{2, 0, 1}));
}

struct BoolCase {
    char const* label;
    char const* text;
    bool value;
};

TEST(LaserConfig, BooleansAndNumbersConvertLikeQtVariants) {
    // QVariant turns a string into false when it is empty, "0" or "false" in any case, and into
    // true otherwise. That is why "yes" is true, and why "no" would be true as well.
    std::vector<BoolCase> const cases = {
        {"word true", "true", true}, {"digit 1", "1", true},
        {"word yes", "yes", true},   {"upper-case FALSE", "FALSE", false},
        {"False", "False", false},   {"digit 0", "0", false},
        {"empty text", "", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(one({{"isMirror", c.text}}).isMirror, c.value);
    }
    // A location that is not a number becomes 0, not the 1 of a default-constructed record.
    tagRobotLasersParams const r = one({{"location", "x1"}, {"save_db_mode", "2"}, {"max_range", "12.5"},
                                        {"name", "192.168.1.10"}, {"port", "2111"}, {"host_name", "h"},
                                        {"param_path", "/p"}, {"filter_num", "7"}, {"tail_angle", "90"},
                                        {"strength", "true"}, {"use_recv_timestamp", "1"}});
    EXPECT_EQ(r.laserLocation, 0);
    EXPECT_EQ(r.save_db_mode, 2);
    EXPECT_EQ(r.max_range, 12.5);
    EXPECT_EQ(r.laserName, "192.168.1.10");
    EXPECT_EQ(r.laserPort, "2111");
    EXPECT_EQ(r.host_name, "h");
    EXPECT_EQ(r.param_path, "/p");
    EXPECT_EQ(r.filter_num, 7);
    EXPECT_DOUBLE_EQ(r.tail_angle, 90 * algo::kDegToRad);
    EXPECT_TRUE(r.strength);
    EXPECT_TRUE(r.use_recv_timestamp);
    // Negative locations are valid and keep their sign.
    EXPECT_EQ(one({{"location", "-2"}}).laserLocation, -2);
}

TEST(LaserConfig, ReadFromAnIniFileThroughTheConfigurationReader) {
    testkit::TempDir dir;
    // Laser1 is written before Laser, yet the list below starts with Laser: the order comes from
    // the sorted section names, not from the file.
    ASSERT_TRUE(testkit::writeFile(dir.file("config_user.ini"),
                                   "[Laser1]\nname=192.168.0.5\npose=0.3 0.1 90\nlocation=1\nprotocol=sick\n"
                                   "[Laser]\nname=front\nlocation=0\neffectiveAngle=270\n"
                                   "[LaserFilter]\nname=ignored\n"));
    common::ConfigReader reader;
    reader.setConfPath(QString::fromStdString(dir.path() + "/"));
    reader.addConfFile("config_user.ini");
    // The parser is registered under the same code that getConfigByCode is asked for below; the
    // reader uses that code to find it.
    reader.registerParser("Laser", &laser::parseLaserConfig);
    std::vector<tagRobotLasersParams> list;
    ASSERT_EQ(reader.getConfigByCode("Laser", list), 0);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].laserName, "front");
    EXPECT_EQ(list[0].point_num, 541);
    EXPECT_EQ(list[1].laserName, "192.168.0.5");
    EXPECT_EQ(list[1].protocol, "sick");
    EXPECT_DOUBLE_EQ(list[1].laserPose.theta, 1.57079632679487);
}

TEST(LaserConfig, CompareByLocation) {
    tagRobotLasersParams a, b;
    a.laserLocation = -1;
    b.laserLocation = 0;
    EXPECT_TRUE(laser::compare_laser_params(a, b));
    EXPECT_FALSE(laser::compare_laser_params(b, a));
    // Equal locations must compare false both ways. std::sort requires such a strict ordering, and
    // "<=" would break it.
    EXPECT_FALSE(laser::compare_laser_params(a, a));
}

TEST(LaserConfig, LocationCodeAngles) {
    // Results are in degrees. The codes 9, 12 and 16 give the same angles as 1, 4 and 8, eight
    // lower, and the codes outside 1 to 16 listed here (0, 17, -3) give 0.
    std::vector<std::pair<int, double>> const cases = {{1, 0},   {2, 180}, {3, 90},  {4, 45},  {5, 135},
                                                       {6, -90}, {7, -45}, {8, -135}, {9, 0},  {12, 45},
                                                       {16, -135}, {0, 0}, {17, 0},  {-3, 0}};
    for (auto const& c : cases) {
        SCOPED_TRACE("code " + std::to_string(c.first));
        EXPECT_EQ(laser::Loaction2Angle(c.first), c.second);
    }
}

}  // namespace
