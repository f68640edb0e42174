// The shared configuration records of localization: the "Localization" parser with the lidar records
// it merges, the Glimpse section, the history record's text form, the value rule and the relocation
// extension's type mark.
#include <gtest/gtest.h>

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cmath>
#include <string>
#include <vector>

#include "JsonMaker/JsonMaker.h"
#include "algo/localization/loc_params_bridge.h"
#include "params_parser/GlimpseParams.h"
#include "params_parser/HistoryLocInfo.h"
#include "params_parser/LocalizationParams.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/CopyValue.h"
#include "yqCommon/VosVariant.h"
#include "yqCommon/config/AbilityParams.h"
#include "yqCommon/config/tagRobotLasersParams.h"
#include "yqCommon/stRelocateExtends.h"

namespace {

// Radians in one degree, cut to fifteen decimals. EXPECT_DOUBLE_EQ allows a difference of only
// four units in the last place, so M_PI / 180 would be too far off here: the expectations have to
// use the same shortened factor as the values they check.
constexpr double kDeg = 0.017453292519943;

// Builds a lidar record with y fixed at 0, so that a case can tell lidars apart by x and by angle
// step. theta is in radians, unlike the degrees of an INI file.
laser::tagRobotLasersParams lidar(int location, bool forLoc, double x, double theta, double step = 0.01) {
    laser::tagRobotLasersParams p;
    p.laserLocation = location;
    p.for_localization = forLoc;
    p.laserPose = algo::orientedpoint<double, double>(x, 0.0, theta);
    p.angle_step = step;
    return p;
}

// Runs the parser over one "Localization" section with the given lidar records in the registry.
tagRobotLocalizationParams parse(QVariantMap const& section, std::vector<laser::tagRobotLasersParams> const& lidars) {
    // The records go straight into the registry, with no lidar module involved. This is done even
    // for an empty list, so that lidars of an earlier call are replaced. The entry outlives this
    // function, which is why the tests remove "Laser" at their end.
    common::ConfigReader::instance().setConfigByCode(QStringLiteral("Laser"), lidars);
    QMap<QString, QVariant> groups;
    // The section is inserted even when it is empty, so the default cases run with a section that
    // holds no keys.
    groups.insert(QStringLiteral("Localization"), section);
    VosVariant out;
    // The parser is expected to report success for every section used here, bad values included:
    // those show up as replaced fields, not as a failed parse.
    EXPECT_TRUE(parseLocalizationConfig(QStringLiteral("Localization"), groups, out));
    tagRobotLocalizationParams p;
    EXPECT_TRUE(out.GetData(p));
    return p;
}

// Builds a section whose values are all text, as they would come from an INI file, so the
// conversion to numbers, flags and lists is left to the parser.
QVariantMap keys(std::initializer_list<std::pair<char const*, char const*>> list) {
    QVariantMap m;
    for (auto const& kv : list) m.insert(QString::fromLatin1(kv.first), QString::fromUtf8(kv.second));
    return m;
}

// Looks at a plain record that no parser has touched. Its angles are already radians, except
// motion_noise_angle, which stays at 0.8. loc_type is empty here, whereas a parsed section without
// the key gets "laser".
TEST(LocalizationParams, DefaultRecordHoldsAnglesInRadians) {
    tagRobotLocalizationParams const p;
    EXPECT_DOUBLE_EQ(p.laser_odom_angle, 3.0 * kDeg);
    EXPECT_DOUBLE_EQ(p.max_angle_icp_diff, 10.0 * kDeg);
    EXPECT_DOUBLE_EQ(p.double_laser_delta_angle, 1.05 * kDeg);
    EXPECT_DOUBLE_EQ(p.abnormal_diff_angle_thres, 0.034906585039886);
    EXPECT_DOUBLE_EQ(p.process_thres_angle, 0.052359877559829);
    EXPECT_DOUBLE_EQ(p.motion_noise_angle, 0.8);
    EXPECT_TRUE(p.loc_type.empty());
    EXPECT_EQ(p.front_laser_location, 1);
    EXPECT_EQ(p.back_laser_location, 1000);
}

// Each case parses one section with its own lidars, and its check looks at the fields which that
// case is about. Conversion, defaults and the merging of lidar records are covered by one table
// because they all pass through parse().
TEST(LocalizationParams, SectionCases) {
    struct Case {
        char const* label;
        QVariantMap section;
        std::vector<laser::tagRobotLasersParams> lidars;
        std::function<void(tagRobotLocalizationParams const&)> check;
    };
    // For abnormal_diff_angle_thres the size of the number decides: 0.05 is replaced by the
    // default 0.034906585039886, while 0.1 is taken as degrees and becomes 0.1 * kDeg, about
    // 0.001745. The limit between the two lies somewhere from 0.05 to 0.1.
    std::vector<Case> const cases = {
        {"missing section gives every default",
         {},
         {},
         [](tagRobotLocalizationParams const& p) {
             EXPECT_EQ(p.loc_type, std::vector<std::string>{"laser"});
             EXPECT_TRUE(p.qr_loc_params.invalid_qr_type.empty());
             EXPECT_EQ(p.mode, 0);
             EXPECT_EQ(p.min_particle_num, 30);
             EXPECT_DOUBLE_EQ(p.laser_odom_angle, 3.0 * kDeg);
             EXPECT_DOUBLE_EQ(p.motion_noise_angle, 0.8);
             // The default passes through degrees and back: 0.052359877559829 * 57.295779513082 is
             // about 3, and times kDeg that is about 0.05236 again. The expectation repeats both
             // factors so that it carries the same rounding.
             EXPECT_DOUBLE_EQ(p.process_thres_angle, 0.052359877559829 * 57.295779513082 * kDeg);
             EXPECT_EQ(p.front_laser_location, 1);
             EXPECT_EQ(p.back_laser_location, 1000);
             EXPECT_TRUE(p.map_polish);
             EXPECT_TRUE(algo::toFilterParams(p).map_polish);
         }},
        {"map_polish false turns the polish of tracked poses off, down to the filters",
         keys({{"map_polish", "false"}}),
         {},
         [](tagRobotLocalizationParams const& p) {
             EXPECT_FALSE(p.map_polish);
             EXPECT_FALSE(algo::toFilterParams(p).map_polish);
         }},
        {"text that is no number gives 0, not the default",
         keys({{"max_use_range", "abc"}, {"min_seg_num", "abc"}}),
         {},
         [](tagRobotLocalizationParams const& p) {
             // The key is present, so its default does not apply, and Qt turns text that is no
             // number into 0.
             EXPECT_EQ(p.max_use_range, 0.0);
             EXPECT_EQ(p.min_seg_num, 0);
         }},
        {"degrees are held in radians",
         keys({{"laser_odom_angle", "6"}, {"motion_noise_angle", "0.5"}}),
         {},
         [](tagRobotLocalizationParams const& p) {
             EXPECT_DOUBLE_EQ(p.laser_odom_angle, 6 * kDeg);
             // Despite its name this value is not converted: 0.5 stays 0.5, next to
             // laser_odom_angle, where 6 becomes 6 * kDeg.
             EXPECT_DOUBLE_EQ(p.motion_noise_angle, 0.5);
         }},
        {"mode 2 with lidars 1 and 2 becomes 1",
         keys({{"mode", "2"}}),
         {lidar(1, true, 0.4, 0), lidar(2, true, -0.4, M_PI)},
         [](tagRobotLocalizationParams const& p) {
             // Two lidars serve localization, so mode 2 is brought to 1, the same mode that falls
             // to 0 in the next cases when there is one lidar or when one sits at location 0. A
             // negative mode is left as it is.
             EXPECT_EQ(p.mode, 1);
             EXPECT_EQ(p.front_laser_location, 1);
             EXPECT_EQ(p.back_laser_location, 2);
             EXPECT_DOUBLE_EQ(p.back_laser_install_pose.theta, M_PI);
         }},
        {"mode 1 with one lidar becomes 0",
         keys({{"mode", "1"}}),
         {lidar(1, true, 0.4, 0)},
         [](tagRobotLocalizationParams const& p) { EXPECT_EQ(p.mode, 0); }},
        {"mode 1 with a lidar at location 0 becomes 0",
         keys({{"mode", "1"}}),
         {lidar(0, true, 0.4, 0), lidar(2, true, -0.4, M_PI)},
         [](tagRobotLocalizationParams const& p) { EXPECT_EQ(p.mode, 0); }},
        {"mode -1 stays",
         keys({{"mode", "-1"}}),
         {lidar(1, true, 0.4, 0), lidar(2, true, -0.4, 0)},
         [](tagRobotLocalizationParams const& p) { EXPECT_EQ(p.mode, -1); }},
        {"three lidars: front 1, back 3",
         keys({{"mode", "1"}}),
         {lidar(1, true, 0.1, 0), lidar(2, true, 0.2, 0), lidar(3, true, 0.3, 0), lidar(7, false, 0.7, 0)},
         [](tagRobotLocalizationParams const& p) {
             EXPECT_EQ(p.front_laser_location, 1);
             EXPECT_EQ(p.back_laser_location, 3);
             // The middle lidar is neither front nor back but still counts as one that serves
             // localization. Lidar 7 does not serve, so it is missing from this list and appears
             // in the pose map alone.
             EXPECT_EQ(p.loc_laser_location, (std::vector<int>{1, 2, 3}));
             // The map is keyed by the location as text. ASSERT is used because at() in the next
             // line throws when the key is missing.
             ASSERT_EQ(p.laser_install_pose_map.count("7"), 1u);
             EXPECT_DOUBLE_EQ(p.laser_install_pose_map.at("7").x, 0.7);
             EXPECT_DOUBLE_EQ(p.laser_install_pose.x, 0.1);
         }},
        {"reflector lidar -1 is the front lidar",
         {},
         {lidar(1, true, 0.4, 0, 0.02), lidar(2, true, -0.4, 0, 0.03)},
         [](tagRobotLocalizationParams const& p) {
             // Pose and angle step must come from the same lidar: 0.4 and 0.02 both belong to
             // lidar 1, while the back lidar would give -0.4 and 0.03.
             EXPECT_DOUBLE_EQ(p.reflector_loc_params.laser_install.x, 0.4);
             EXPECT_DOUBLE_EQ(p.reflector_loc_params.angle_step, 0.02);
         }},
        {"reflector lidar named as the back lidar",
         keys({{"reflector_laser_location", "2"}}),
         {lidar(1, true, 0.4, 0, 0.02), lidar(2, true, -0.4, 0, 0.03)},
         [](tagRobotLocalizationParams const& p) {
             EXPECT_DOUBLE_EQ(p.reflector_loc_params.laser_install.x, -0.4);
             EXPECT_DOUBLE_EQ(p.reflector_loc_params.angle_step, 0.03);
         }},
        {"reflector lidar that serves nothing keeps the defaults",
         keys({{"reflector_laser_location", "9"}}),
         {lidar(1, true, 0.4, 0, 0.02), lidar(9, false, 0.9, 0, 0.03)},
         [](tagRobotLocalizationParams const& p) {
             // Lidar 9 exists but does not serve localization, so neither its x of 0.9 nor its
             // step of 0.03 is taken over.
             EXPECT_DOUBLE_EQ(p.reflector_loc_params.laser_install.x, 0.0);
             EXPECT_DOUBLE_EQ(p.reflector_loc_params.angle_step, 0.00581194640914102);
         }},
        {"no lidar serves localization",
         {},
         {lidar(3, false, 0.3, 0)},
         [](tagRobotLocalizationParams const& p) {
             // With no serving lidar the locations stay at the defaults of 1 and 1000, although
             // lidar 3 is known and its pose is in the map.
             EXPECT_EQ(p.front_laser_location, 1);
             EXPECT_EQ(p.back_laser_location, 1000);
             EXPECT_TRUE(p.loc_laser_location.empty());
             EXPECT_EQ(p.laser_install_pose_map.count("3"), 1u);
         }},
        {"laser and qr split at two blanks",
         keys({{"loc_type", "laser  qr"}, {"invalid_qr_type", "a b"}}),
         {},
         [](tagRobotLocalizationParams const& p) {
             // The second blank must not produce an empty entry between the two words, as that
             // would count as a third localization type.
             EXPECT_EQ(p.loc_type, (std::vector<std::string>{"laser", "qr"}));
             EXPECT_EQ(p.qr_loc_params.invalid_qr_type, (std::vector<std::string>{"a", "b"}));
         }},
        {"abnormal_diff_angle_thres 0.05 becomes two degrees",
         keys({{"abnormal_diff_angle_thres", "0.05"}}),
         {},
         [](tagRobotLocalizationParams const& p) { EXPECT_DOUBLE_EQ(p.abnormal_diff_angle_thres, 0.034906585039886); }},
        {"abnormal_diff_angle_thres 0.1 is converted",
         keys({{"abnormal_diff_angle_thres", "0.1"}}),
         {},
         [](tagRobotLocalizationParams const& p) { EXPECT_DOUBLE_EQ(p.abnormal_diff_angle_thres, 0.1 * kDeg); }},
        {"process_thres_angle read in degrees",
         keys({{"process_thres_angle", "5"}}),
         {},
         [](tagRobotLocalizationParams const& p) { EXPECT_DOUBLE_EQ(p.process_thres_angle, 5 * kDeg); }},
        {"nested records read from plain names",
         keys({{"max_num", "3"}, {"lose_qr_dist_thres", "1.5"}, {"discard_edge_data", "true"}}),
         {},
         [](tagRobotLocalizationParams const& p) {
             // Keys of the nested records stand in the section without a prefix: max_num lands in
             // the reflector record, the other two in the code record. All of them share one set
             // of names, so a new nested key must not repeat an existing one.
             EXPECT_EQ(p.reflector_loc_params.max_num, 3);
             EXPECT_DOUBLE_EQ(p.qr_loc_params.lose_qr_dist_thres, 1.5);
             EXPECT_TRUE(p.qr_loc_params.discard_edge_data);
         }},
        {"sizes that would break the filters get their defaults",
         keys({{"frame_buffer_size", "0"},
               {"points_per_scan", "-5"},
               {"cloud_select_cnt", "abc"},
               {"cloud_select_step", "0"},
               {"min_particle_num", "0"},
               {"local_map_size", "-1"}}),
         {},
         [](tagRobotLocalizationParams const& p) {
             // Zero, negative and unreadable sizes all end at the default. "abc" would read as 0
             // by the general rule, as min_seg_num shows above, but a size of 0 is then replaced,
             // so cloud_select_cnt becomes 4.
             EXPECT_EQ(p.frame_buffer_size, 70);
             EXPECT_EQ(p.points_per_scan, 667);
             EXPECT_EQ(p.cloud_select_cnt, 4);
             EXPECT_EQ(p.cloud_select_step, 1);
             EXPECT_EQ(p.min_particle_num, 30);
             EXPECT_DOUBLE_EQ(p.local_map_size, 42.0);
         }},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // An ASSERT inside a check leaves just that lambda, so the cases after a failed one still
        // run.
        c.check(parse(c.section, c.lidars));
    }
    common::ConfigReader::instance().removeConfigByCode(QStringLiteral("Laser"));
}

// A size that gets replaced must also be reported with the name of its key, so that whoever wrote
// the file can find the entry. The parsed record is ignored here; the printed text is what counts.
TEST(LocalizationParams, SizeErrorNamesTheKey) {
    testing::internal::CaptureStdout();
    parse(keys({{"frame_buffer_size", "0"}}), {});
    std::string const out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("frame_buffer_size"), std::string::npos) << out;
    common::ConfigReader::instance().removeConfigByCode(QStringLiteral("Laser"));
}

// open_slip_reset is not read from the "Localization" section but taken from the "Ability" record
// in the registry, which is why both calls of parse() get an empty section.
TEST(LocalizationParams, OpenSlipResetComesFromAbility) {
    AbilityParams ability;
    ability.open_slip_reset = true;
    common::ConfigReader::instance().setConfigByCode(QStringLiteral("Ability"), ability);
    EXPECT_TRUE(parse({}, {}).open_slip_reset);
    // A plain number now stands under the same name. Reading it as an ability record cannot work,
    // and the flag must then be false and not keep the value from the first parse.
    common::ConfigReader::instance().setConfigByCode(QStringLiteral("Ability"), 5);  // another type
    EXPECT_FALSE(parse({}, {}).open_slip_reset);
    common::ConfigReader::instance().removeConfigByCode(QStringLiteral("Ability"));
    common::ConfigReader::instance().removeConfigByCode(QStringLiteral("Laser"));
}

// Pins the JSON form that readers of the record depend on: the member counts of the record and of
// its two nested ones, the first name and the last two. A field added to the record makes the
// count fail here until it is updated on purpose.
TEST(LocalizationParams, JsonHasEightySixMembersInOrder) {
    tagRobotLocalizationParams p;
    p.loc_type = {"laser"};
    std::string json;
    ASSERT_TRUE(JsonMaker::Maker::ObjectToJson(p, json));
    rapidjson::Document d;
    d.Parse(json.c_str());
    ASSERT_TRUE(d.IsObject());
    EXPECT_EQ(d.MemberCount(), 86u);
    EXPECT_STREQ(d.MemberBegin()->name.GetString(), "laser_install_pose");
    // MemberEnd() points past the last member, so minus 1 is the last one and minus 2 the one
    // before it. rapidjson keeps members in the order of the text, which makes this a test of the
    // order.
    EXPECT_STREQ((d.MemberEnd() - 2)->name.GetString(), "loc_trans_ratio_y");
    EXPECT_STREQ((d.MemberEnd() - 1)->name.GetString(), "map_polish");
    EXPECT_TRUE(d["map_polish"].IsBool());
    // vision_only is a key of the configuration section, yet it is not part of the record's JSON.
    EXPECT_FALSE(d.HasMember("vision_only"));
    EXPECT_EQ(d["reflector_loc_params"].MemberCount(), 24u);
    EXPECT_EQ(d["qr_loc_params"].MemberCount(), 4u);

    tagRobotLocalizationParams back;
    // Both values differ from the defaults of 30 and true, so a field that is not read back would
    // show.
    p.min_particle_num = 77;
    p.map_polish = false;
    ASSERT_TRUE(JsonMaker::Maker::ObjectToJson(p, json));
    ASSERT_TRUE(JsonMaker::Maker::JsonToObject(back, json));
    EXPECT_EQ(back.min_particle_num, 77);
    EXPECT_FALSE(back.map_polish);
    EXPECT_EQ(back.loc_type, p.loc_type);
}

// The rule in three outcomes, shown on an int: readable text is converted, "12" giving 12; text
// that is no number gives 0; an invalid QVariant, which stands for an absent key, gives the
// default 5. A number held as such and a flag written as text follow the first outcome.
TEST(CopyValue, Rule) {
    int i = 9;
    common::CopyValue(i, QVariant(QStringLiteral("12")), 5);
    EXPECT_EQ(i, 12);
    common::CopyValue(i, QVariant(QStringLiteral("abc")), 5);
    EXPECT_EQ(i, 0);
    common::CopyValue(i, QVariant(), 5);
    EXPECT_EQ(i, 5);
    double d = 1.0;
    common::CopyValue(d, QVariant(2.5), 3.0);
    EXPECT_EQ(d, 2.5);
    bool b = false;
    common::CopyValue(b, QVariant(QStringLiteral("true")), false);
    EXPECT_TRUE(b);
}

TEST(GlimpseParams, Lists) {
    struct Case {
        char const* label;
        QVariantMap section;
        int location;
        std::vector<double> external;
        std::vector<double> internal;
        double height;
    };
    // The length of external_params decides which entries are angles. Of six values the last three
    // are converted to radians, of four values the last one, and of three values none, so "1 2 90"
    // keeps its 90. In internal_params the double blank adds no entry and the word becomes 0.
    std::vector<Case> const cases = {
        {"missing section", {}, 0, {}, {}, 0.0},
        {"two blanks and a word", keys({{"internal_params", "1  x 2"}}), 0, {}, {1, 0, 2}, 0.0},
        {"six extrinsic values", keys({{"external_params", "1 2 3 90 180 45"}}), 0,
         {1, 2, 3, 90 * kDeg, 180 * kDeg, 45 * kDeg}, {}, 0.0},
        {"three extrinsic values", keys({{"external_params", "1 2 90"}}), 0, {1, 2, 90}, {}, 0.0},
        {"four extrinsic values", keys({{"external_params", "1 2 3 90"}}), 0, {1, 2, 3, 90 * kDeg}, {}, 0.0},
        {"text that is no number", keys({{"location", "abc"}, {"carry_height_diff", "abc"}}), 0, {}, {}, 0.0},
        {"numbers", keys({{"location", "3"}, {"carry_height_diff", "0.25"}}), 3, {}, {}, 0.25},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        QMap<QString, QVariant> groups;
        // An empty section is left out altogether, so the first case really runs without the
        // group, unlike parse() above, which inserts it.
        if (!c.section.isEmpty()) groups.insert(QStringLiteral("Glimpse"), c.section);
        VosVariant out;
        ASSERT_TRUE(parserGlimpseConfig(QStringLiteral("Glimpse"), groups, out));
        visRobotLocalizationParams p;
        ASSERT_TRUE(out.GetData(p));
        EXPECT_EQ(p.location, c.location);
        // The sizes must agree before the loop below indexes both lists with one counter.
        ASSERT_EQ(p.external_params.size(), c.external.size());
        for (std::size_t i = 0; i < c.external.size(); ++i) EXPECT_DOUBLE_EQ(p.external_params[i], c.external[i]);
        // These values are not converted, so they can be compared exactly, while the angles above
        // need the small tolerance of EXPECT_DOUBLE_EQ.
        EXPECT_EQ(p.internal_params, c.internal);
        EXPECT_DOUBLE_EQ(p.carry_height_diff, c.height);
    }
}

TEST(HistoryLocInfo, TextForm) {
    tagHistoryLocInfo h;
    h.loc_pose = algo::orientedpoint<double, double>(1.5, -2, 0.25);
    h.odom_pose = algo::orientedpoint<double, double>(10, 3, 1.5);
    h.weight = 0.8;
    // The comparison covers the order of the members and the number format too: whole numbers are
    // written with a decimal, as in -2.0 and 10.0.
    EXPECT_EQ(h.GetStrFromObject(),
              "{\"loc_pose\":{\"x\":1.5,\"y\":-2.0,\"theta\":0.25},\"odom_pose\":{\"x\":10.0,\"y\":3.0,\"theta\":1.5},"
              "\"weight\":0.8}");
    // JSON has no form for a value that is not a number, so the result is an empty text, not a
    // record with a gap.
    h.weight = std::nan("");
    EXPECT_EQ(h.GetStrFromObject(), "");
}

TEST(HistoryLocInfo, ReadCases) {
    struct Case {
        char const* label;
        char const* text;
        bool ok;
        double weight;
        double x;
    };
    std::vector<Case> const cases = {
        {"whole record", R"({"loc_pose":{"x":2,"y":1,"theta":0},"odom_pose":{"x":0,"y":0,"theta":0},"weight":0.5})",
         true, 0.5, 2.0},
        {"weight absent keeps the old weight", R"({"loc_pose":{"x":3,"y":1,"theta":0}})", true, 0.7, 3.0},
        {"weight as text fails", R"({"weight":"0.5"})", false, 0.7, 9.0},
        {"not JSON", "{loc", false, 0.7, 9.0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        tagHistoryLocInfo h;
        // Starting values that occur in none of the texts: a 0.7 or 9.0 found afterwards shows
        // that the field was left alone. An absent member is no error and keeps the old value,
        // whereas a member of the wrong type makes the read fail.
        h.weight = 0.7;
        h.loc_pose.x = 9.0;
        EXPECT_EQ(JsonMaker::Maker::JsonToObject(h, c.text), c.ok);
        EXPECT_DOUBLE_EQ(h.weight, c.weight);
        EXPECT_DOUBLE_EQ(h.loc_pose.x, c.x);
    }
}

// of() hands out the relocation record only when the task really carries one. It gives null for a
// task without extension and for one holding the plain base record, so callers must test the
// result before using it.
TEST(RelocateExtends, ReadOnlyWithItsMark) {
    stTask task;
    EXPECT_EQ(stRelocateExtends::of(task), nullptr);
    auto ext = std::make_shared<stRelocateExtends>();
    ext->candidates.resize(2);
    task.extends = ext;
    ASSERT_NE(stRelocateExtends::of(task), nullptr);
    EXPECT_EQ(stRelocateExtends::of(task)->candidates.size(), 2u);
    // -1 is what a new record holds until a request sets the type.
    EXPECT_EQ(stRelocateExtends::of(task)->change_loc_type, -1);
    task.extends = std::make_shared<stExtendInfo>();
    EXPECT_EQ(stRelocateExtends::of(task), nullptr);
}

}  // namespace
