// The camera records and the "Camera" parser: group order and the next free camera number, the
// conversions the parser applies (quarter turn, type 4 sizes), the "Glimpse" fallback camera and its
// write-back into a temporary params folder, and the JSON form.

#include "params_parser/CameraParser.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "JsonMaker/Maker.h"
#include "kit/test_paths.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/VosVariant.h"

namespace {

using Group = QMap<QString, QVariant>;
using Config = QMap<QString, QVariant>;

// One write-back request as the parser issued it. The record is a copy taken inside the callback,
// so a test can still inspect it after the parse has returned and the parser's own object is gone.
struct Saved {
    int index;
    camera::CameraParams record;
};

// Parses the configuration, recording every write-back instead of touching files.
std::vector<camera::CameraParams> parse(Config const& config, std::vector<Saved>* saved = nullptr) {
    // The checks here are EXPECT because gtest's ASSERT macros return without a value and so don't
    // compile in a function that returns a vector. A failed parse is therefore reported, but the
    // calling test carries on with whatever list it gets; callers check the size before indexing.
    VosVariant result;
    // The callback takes the place of the file writer. With a null saved the request is dropped
    // silently, so a test that cares whether the fallback fired has to pass its own vector.
    EXPECT_TRUE(parseCameraConfigWith(config, result, [saved](int index, camera::CameraParams& record) {
        if (saved != nullptr) saved->push_back({index, record});
    }));
    std::vector<camera::CameraParams> list;
    EXPECT_TRUE(result.GetData(list));
    return list;
}

// The smallest group the parser keeps: a port is the one key it needs, and everything else falls
// back to defaults. A group without a port, or with port "None", yields no camera.
Group camera(QString const& port = QStringLiteral("0")) { return Group{{QStringLiteral("port"), port}}; }

// A complete fallback group with four internal, five distortion and six external numbers. The
// double blank in internal_params is deliberate: splitting must treat a run of blanks as one
// separator, or the count would come out as five and no camera would be made. The fourth external
// number is the yaw in degrees.
Group glimpse() {
    return Group{{QStringLiteral("location"), QStringLiteral("3")},
                 {QStringLiteral("internal_params"), QStringLiteral("600 600  640 512")},
                 {QStringLiteral("distort_params"), QStringLiteral("0 0 0 0 0")},
                 {QStringLiteral("external_params"), QStringLiteral("0.1 0 1.2 90 0 0")}};
}

// Works on a copy because callers pass a const record or a temporary. On failure the maker's
// message is attached to the check, and the text is returned as it stands.
std::string json(camera::CameraParams const& record) {
    camera::CameraParams copy = record;
    std::string text;
    std::string message;
    EXPECT_TRUE(JsonMaker::Maker::ObjectToJson(copy, text, &message)) << message;
    return text;
}

// QMap orders its keys by character code, so the groups come as Camera1, Glimpse, camera10,
// camera2. The prefix match is case-sensitive, which leaves Camera1 out, and the fallback camera
// is appended after the ordinary ones although its group sorts before them.
TEST(CameraConfig, GroupsInNameOrderAndNextIndexFromTheLastName) {
    Config config;
    config[QStringLiteral("camera2")] = camera(QStringLiteral("2"));
    config[QStringLiteral("camera10")] = camera(QStringLiteral("10"));
    config[QStringLiteral("Camera1")] = camera(QStringLiteral("capital"));
    config[QStringLiteral("Glimpse")] = glimpse();
    std::vector<Saved> saved;
    std::vector<camera::CameraParams> const list = parse(config, &saved);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].device_params.port, "10");
    EXPECT_EQ(list[1].device_params.port, "2");
    EXPECT_EQ(list[2].device_params.camera_type, 3);  // the Glimpse camera
    ASSERT_EQ(saved.size(), 1u);
    // The last name in text order is camera2, so the new number is 2 + 1 = 3. The highest number
    // present, 10, plays no part.
    EXPECT_EQ(saved[0].index, 3);
}

// The number comes from the leading digits after the prefix of the last matching group name, plus
// one: camera7b gives 7 + 1 = 8, and cameraX, with no digits, gives 0 + 1 = 1. A bare "camera" is
// not counted and sorts before camera4, so it never hides it. An oversized number ends at the
// largest int instead of wrapping to a negative index.
TEST(CameraConfig, NextIndexCases) {
    struct Case {
        char const* label;
        std::vector<char const*> groups;
        int index;
    };
    std::vector<Case> const cases = {
        {"no camera group", {}, 0},
        {"camera1 and camera2", {"camera1", "camera2"}, 3},
        {"bare camera does not count", {"camera"}, 0},
        {"bare camera after camera4", {"camera", "camera4"}, 5},
        {"no digits after the prefix", {"cameraX"}, 1},
        {"leading digits only", {"camera7b"}, 8},
        {"dropped groups count too", {"camera5"}, 6},
        {"a number too long for an int", {"camera99999999999999999999"}, 2147483647},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        Config config;
        // The empty groups produce no cameras but still occupy their numbers, so a write-back
        // can't land in a group that already exists. It also leaves the fallback as the sole
        // camera, which is why every case expects one record. QLatin1String is used since
        // QStringLiteral accepts only literals.
        for (char const* name : c.groups) config[QLatin1String(name)] = Group{};  // no port: dropped
        config[QStringLiteral("Glimpse")] = glimpse();
        std::vector<Saved> saved;
        std::vector<camera::CameraParams> const list = parse(config, &saved);
        ASSERT_EQ(list.size(), 1u);
        ASSERT_EQ(saved.size(), 1u);
        EXPECT_EQ(saved[0].index, c.index);
    }
}

// These are the parser's defaults, which differ in places from a freshly constructed record:
// location is -1 here but 0 in a new record, and ip is kDefaultCameraIp here but empty there. A
// change to one set does not carry over to the other.
TEST(CameraConfig, MissingKeysTakeTheSectionDefaults) {
    Config config;
    config[QStringLiteral("camera0")] = camera();
    std::vector<camera::CameraParams> const list = parse(config);
    ASSERT_EQ(list.size(), 1u);
    camera::CameraParams const& r = list[0];
    EXPECT_EQ(r.device_params.location, -1);
    EXPECT_EQ(r.device_params.id, "10");
    EXPECT_EQ(r.device_params.ip, camera::kDefaultCameraIp);
    EXPECT_EQ(r.device_params.conf_port, "20560");
    EXPECT_EQ(r.device_params.img_port, "20817");
    EXPECT_TRUE(r.device_params.laser_check);
    EXPECT_FALSE(r.device_params.high_expo);
    EXPECT_EQ(r.frame, 20);
    EXPECT_EQ(r.ori_width, 1280);
    EXPECT_EQ(r.ori_height, 960);
    EXPECT_EQ(r.exp_set, 100);
    EXPECT_EQ(r.gain_set, 53);
    EXPECT_EQ(r.exp_max, 300);
    EXPECT_TRUE(r.distortion_correction);
    EXPECT_EQ(r.projective_model, camera::CameraParams::PINHOLE);
}

// A key that is present but unreadable is not treated like an absent one. An absent frame gives
// 20, while "fast" gives 0; an absent exp_set gives 100, while "20.5" gives 0, because a fraction
// is not accepted as an integer and is not cut to 20 either.
TEST(CameraConfig, GarbledValuesReadAsZeroOrFalse) {
    struct Case {
        char const* label;
        char const* key;
        // A QVariant rather than text, because QSettings hands back an unquoted value containing
        // commas as a string list; the parser joins the parts with a comma and a blank, so a and b
        // become "a, b". The empty flag is also a real value: laser_check defaults to true, yet an
        // empty text turns it off.
        QVariant value;
        std::function<bool(camera::CameraParams const&)> check;
    };
    std::vector<Case> const cases = {
        {"integer text", "frame", QStringLiteral("fast"), [](auto const& r) { return r.frame == 0; }},
        {"fraction for an integer", "exp_set", QStringLiteral("20.5"), [](auto const& r) { return r.exp_set == 0; }},
        {"number with blanks", "frame", QStringLiteral(" 30 "), [](auto const& r) { return r.frame == 30; }},
        {"float text", "fx", QStringLiteral("six hundred"),
         [](auto const& r) { return r.calibrated_params.fx == 0.0f; }},
        {"carry height text", "carry_height_diff", QStringLiteral("x"),
         [](auto const& r) { return r.device_params.carry_height_diff == 0.0; }},
        {"flag FALSE", "laser_check", QStringLiteral("FALSE"),
         [](auto const& r) { return !r.device_params.laser_check; }},
        {"flag 0", "laser_check", QStringLiteral("0"), [](auto const& r) { return !r.device_params.laser_check; }},
        {"flag empty", "laser_check", QString(), [](auto const& r) { return !r.device_params.laser_check; }},
        {"flag any other text", "high_expo", QStringLiteral("yes"),
         [](auto const& r) { return r.device_params.high_expo; }},
        {"projective model text", "projective_model", QStringLiteral("fisheye"),
         [](auto const& r) { return r.projective_model == camera::CameraParams::PINHOLE; }},
        {"text split at commas", "id", QStringList{QStringLiteral("a"), QStringLiteral("b")},
         [](auto const& r) { return r.device_params.id == "a, b"; }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        Group group = camera();
        group[QLatin1String(c.key)] = c.value;
        Config config;
        config[QStringLiteral("camera0")] = group;
        std::vector<camera::CameraParams> const list = parse(config);
        // An unreadable value never drops the group; the camera is kept with the zero or false in
        // place.
        ASSERT_EQ(list.size(), 1u);
        EXPECT_TRUE(c.check(list[0]));
    }
}

// A quarter turn swaps each horizontal value with its vertical partner: fx with fy, cx with cy,
// and width with height in all three size pairs. Swapping only some of them would leave the
// intrinsics describing a different picture from the sizes.
TEST(CameraConfig, TransposedCameraIsTurnedByAQuarter) {
    Group group = camera();
    group[QStringLiteral("is_cam_transpose")] = QStringLiteral("true");
    group[QStringLiteral("fx")] = QStringLiteral("600");
    group[QStringLiteral("fy")] = QStringLiteral("500");
    group[QStringLiteral("cx")] = QStringLiteral("320");
    group[QStringLiteral("cy")] = QStringLiteral("240");
    group[QStringLiteral("ori_width")] = QStringLiteral("640");
    group[QStringLiteral("ori_height")] = QStringLiteral("480");
    // Only one half of the rect and resize pairs is given, to show that defaults take part in the
    // turn. The given rect_width 600 ends up as rect_height, and the 960 used for the absent
    // rect_height ends up as rect_width. Likewise resize_height 300 becomes resize_width, and the
    // default 480 becomes resize_height.
    group[QStringLiteral("rect_width")] = QStringLiteral("600");
    group[QStringLiteral("resize_height")] = QStringLiteral("300");
    Config config;
    config[QStringLiteral("camera0")] = group;
    std::vector<camera::CameraParams> const list = parse(config);
    ASSERT_EQ(list.size(), 1u);
    camera::CameraParams const& r = list[0];
    EXPECT_EQ(r.calibrated_params.fx, 500.0f);
    EXPECT_EQ(r.calibrated_params.fy, 600.0f);
    EXPECT_EQ(r.calibrated_params.cx, 240.0f);
    EXPECT_EQ(r.calibrated_params.cy, 320.0f);
    EXPECT_EQ(r.ori_width, 480);
    EXPECT_EQ(r.ori_height, 640);
    EXPECT_EQ(r.rect_width, 960);
    EXPECT_EQ(r.rect_height, 600);
    EXPECT_EQ(r.resize_width, 300);
    EXPECT_EQ(r.resize_height, 480);
}

// For type 4 the configured sizes are ignored: 1280 x 960 is given and 640 x 512 comes out for all
// three pairs. The model becomes FISHEYE without a projective_model key. The frame value is
// overridden only at location 1, where 25 turns into 50; at location 2 the configured 25 stays.
TEST(CameraConfig, TypeFourTakesFixedSizesAndFrameFiftyAtLocationOne) {
    struct Case {
        char const* label;
        char const* location;
        int frame;
    };
    for (Case const& c : {Case{"location 1", "1", 50}, Case{"location 2", "2", 25}}) {
        SCOPED_TRACE(c.label);
        Group group = camera();
        group[QStringLiteral("camera_type")] = QStringLiteral("4");
        group[QStringLiteral("location")] = QLatin1String(c.location);
        group[QStringLiteral("frame")] = QStringLiteral("25");
        group[QStringLiteral("ori_width")] = QStringLiteral("1280");
        group[QStringLiteral("ori_height")] = QStringLiteral("960");
        Config config;
        config[QStringLiteral("camera0")] = group;
        std::vector<camera::CameraParams> const list = parse(config);
        ASSERT_EQ(list.size(), 1u);
        camera::CameraParams const& r = list[0];
        EXPECT_EQ(r.frame, c.frame);
        EXPECT_EQ(r.projective_model, camera::CameraParams::FISHEYE);
        for (int size : {r.ori_width, r.rect_width, r.resize_width}) EXPECT_EQ(size, 640);
        for (int size : {r.ori_height, r.rect_height, r.resize_height}) EXPECT_EQ(size, 512);
    }
}

// The two blocking conditions are tested at different points. A type 3 group blocks the fallback
// even if its port "None" drops it, so an installer can switch the top camera off for good. A
// for_localization group blocks only if its camera is kept. The counts follow: a plain camera plus
// the fallback gives 2, a dropped one plus the fallback gives 1.
TEST(CameraConfig, GlimpseFallbackOnlyWithoutLocalizationOrTypeThreeCamera) {
    struct Case {
        char const* label;
        Group camera0;
        bool fallback;
        std::size_t cameras;
    };
    Group forLocalization = camera();
    forLocalization[QStringLiteral("for_localization")] = QStringLiteral("true");
    Group typeThreeNone = camera(QStringLiteral("None"));
    typeThreeNone[QStringLiteral("camera_type")] = QStringLiteral("3");
    Group dropped = camera(QStringLiteral("None"));
    dropped[QStringLiteral("for_localization")] = QStringLiteral("true");
    std::vector<Case> const cases = {
        {"kept camera for localization", forLocalization, false, 1},
        {"type 3 dropped by port None still blocks", typeThreeNone, false, 0},
        {"dropped camera for localization does not block", dropped, true, 1},
        {"plain camera", camera(), true, 2},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        Config config;
        config[QStringLiteral("camera0")] = c.camera0;
        config[QStringLiteral("Glimpse")] = glimpse();
        std::vector<Saved> saved;
        std::vector<camera::CameraParams> const list = parse(config, &saved);
        EXPECT_EQ(list.size(), c.cameras);
        EXPECT_EQ(saved.size(), c.fallback ? 1u : 0u);
    }
}

// Apart from the location and the calibration numbers, the record is filled with values fixed for
// this camera, not with the section defaults: frame is 8 and not 20, ip is "usb", and distortion
// correction is off. Its empty port does not drop it, since the port rule applies to camera groups
// read from the configuration.
TEST(CameraConfig, GlimpseOnlyGivesTheTopCamera) {
    Config config;
    config[QStringLiteral("Glimpse")] = glimpse();
    std::vector<Saved> saved;
    std::vector<camera::CameraParams> const list = parse(config, &saved);
    ASSERT_EQ(list.size(), 1u);
    camera::CameraParams const& r = list[0];
    EXPECT_EQ(r.device_params.camera_type, 3);
    EXPECT_EQ(r.device_params.location, 3);
    EXPECT_EQ(r.device_params.ip, "usb");
    EXPECT_EQ(r.device_params.id, "10");
    EXPECT_EQ(r.device_params.port, "");
    EXPECT_EQ(r.calibrated_params.fx, 600.0f);
    EXPECT_EQ(r.calibrated_params.cx, 640.0f);
    EXPECT_EQ(r.calibrated_params.cy, 512.0f);
    EXPECT_DOUBLE_EQ(r.calibrated_params.camera_x, 0.1);
    EXPECT_DOUBLE_EQ(r.calibrated_params.camera_z, 1.2);
    // The 90 degrees are turned into radians. Exact pi/2 is 1.5707963267948966, about 2.7e-14
    // above the number here, so a tolerance of 1e-14 pins the parser's own slightly smaller
    // result; switching the conversion to a more exact constant would fail this check.
    EXPECT_NEAR(r.calibrated_params.camera_yaw, 1.57079632679487, 1e-14);
    EXPECT_EQ(r.frame, 8);
    EXPECT_EQ(r.exp_set, 5);
    for (int size : {r.ori_width, r.rect_width, r.resize_width}) EXPECT_EQ(size, 1280);
    for (int size : {r.ori_height, r.rect_height, r.resize_height}) EXPECT_EQ(size, 1024);
    EXPECT_FALSE(r.distortion_correction);
    EXPECT_FALSE(r.show);
    EXPECT_TRUE(r.for_localization);
    ASSERT_EQ(saved.size(), 1u);
    // With no camera group at all the numbering starts at 0, not at 1.
    EXPECT_EQ(saved[0].index, 0);
}

// The lists must hold exactly four, five and six numbers. One too many is refused just as one too
// few, and a refused group causes no write-back either, so no half-filled camera reaches the
// files.
TEST(CameraConfig, GlimpseWithWrongCountsMakesNoCamera) {
    struct Case {
        char const* label;
        char const* key;
        QVariant value;
    };
    std::vector<Case> const cases = {
        {"internal missing", "internal_params", QVariant()},
        {"internal with three", "internal_params", QStringLiteral("600 600 640")},
        {"distort with six", "distort_params", QStringLiteral("0 0 0 0 0 0")},
        {"external with five", "external_params", QStringLiteral("0 0 1.2 90 0")},
        {"external empty", "external_params", QString()},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        Group group = glimpse();
        // An invalid QVariant in the table means that the key is absent altogether. The QString()
        // of the last case is a valid variant holding empty text, so it takes the other branch and
        // tests a key that is present but blank.
        if (c.value.isValid()) {
            group[QLatin1String(c.key)] = c.value;
        } else {
            group.remove(QLatin1String(c.key));
        }
        Config config;
        config[QStringLiteral("Glimpse")] = group;
        std::vector<Saved> saved;
        EXPECT_TRUE(parse(config, &saved).empty());
        EXPECT_TRUE(saved.empty());
    }
}

// Only the number of words decides whether the camera is made. "abc" still counts as the second of
// four, so the group is accepted and fy alone becomes 0.
TEST(CameraConfig, GlimpseWordThatIsNoNumberReadsAsZero) {
    Group group = glimpse();
    group[QStringLiteral("internal_params")] = QStringLiteral("600 abc 640 512");
    Config config;
    config[QStringLiteral("Glimpse")] = group;
    std::vector<camera::CameraParams> const list = parse(config);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].calibrated_params.fy, 0.0f);
}

// Two files with one unrelated group each, as a robot's params folder holds them.
void writeParams(testkit::TempDir const& dir, std::string const& type) {
    // A failing ASSERT leaves only this helper, not the test that called it. The values keep and 1
    // are there to be looked up again later, as proof that a write-back left foreign groups alone.
    ASSERT_TRUE(testkit::writeFile(dir.file("config_" + type + ".ini"), "[Robot]\nrobot_type=keep\n"));
    ASSERT_TRUE(testkit::writeFile(dir.file("config_install_" + type + ".ini"), "[Other]\nvalue=1\n"));
}

TEST(CameraConfig, GlimpseCameraIsWrittenAsCameraZeroIntoBothFiles) {
    testkit::TempDir dir;
    writeParams(dir, "RB5140ZZ");
    Config config;
    config[QStringLiteral("Glimpse")] = glimpse();
    VosVariant result;
    ASSERT_TRUE(parseCameraConfigWith(config, result, [&dir](int index, camera::CameraParams& record) {
        // The robot type is passed with dashes while the files are named without them, so the
        // writer has to strip the dashes before it builds the file names.
        EXPECT_TRUE(SaveCameraParamsIn(dir.path(), "RB-5140-ZZ", index, record));
    }));

    // Opened only after the write-back, so that QSettings reads the new content. This file
    // receives the device and picture settings, with flags spelled out as true or false; the
    // calibration numbers are checked in the install file below.
    QSettings base(QString::fromStdString(dir.file("config_RB5140ZZ.ini")), QSettings::IniFormat);
    EXPECT_EQ(base.value(QStringLiteral("Robot/robot_type")).toString(), QStringLiteral("keep"));
    EXPECT_EQ(base.value(QStringLiteral("camera0/location")).toInt(), 3);
    EXPECT_EQ(base.value(QStringLiteral("camera0/camera_type")).toInt(), 3);
    EXPECT_EQ(base.value(QStringLiteral("camera0/frame")).toInt(), 8);
    EXPECT_EQ(base.value(QStringLiteral("camera0/ori_height")).toInt(), 1024);
    EXPECT_EQ(base.value(QStringLiteral("camera0/ip")).toString(), QStringLiteral("usb"));
    EXPECT_EQ(base.value(QStringLiteral("camera0/for_localization")).toString(), QStringLiteral("true"));
    EXPECT_EQ(base.value(QStringLiteral("camera0/distortion_correction")).toString(), QStringLiteral("false"));

    QSettings install(QString::fromStdString(dir.file("config_install_RB5140ZZ.ini")), QSettings::IniFormat);
    EXPECT_EQ(install.value(QStringLiteral("Other/value")).toInt(), 1);
    EXPECT_EQ(install.value(QStringLiteral("camera0/location")).toString(), QStringLiteral("3"));
    EXPECT_EQ(install.value(QStringLiteral("camera0/fx")).toString(), QStringLiteral("600.000000"));
    EXPECT_EQ(install.value(QStringLiteral("camera0/k5")).toString(), QStringLiteral("0.000000"));
    // The angle is stored with more digits than the six decimals used for fx: rounded to 1.570796
    // it would be off by about 3e-7 and fail this tolerance.
    EXPECT_NEAR(install.value(QStringLiteral("camera0/camera_yaw")).toDouble(), 1.57079632679487, 1e-12);
    EXPECT_DOUBLE_EQ(install.value(QStringLiteral("camera0/camera_z")).toDouble(), 1.2);
}

// A round trip over two starts. The first read finds only the Glimpse group and writes camera0;
// the second reads that camera0 back, and its type 3 blocks the fallback. Without that block each
// start would add one more camera group to the robot's files.
TEST(CameraConfig, WrittenTopCameraIsFoundOnTheNextReadAndGlimpseIsLeft) {
    testkit::TempDir dir;
    writeParams(dir, "RB5140ZZ");
    common::ConfigReader reader;
    // The parser keeps a reference to dir. The folder object is declared before the reader and so
    // is destroyed after it, which keeps the reference valid for as long as the parser can be
    // called.
    reader.registerParser(QStringLiteral("Camera"), [&dir](QString const&, Config const& config, VosVariant& out) {
        return parseCameraConfigWith(config, out, [&dir](int index, camera::CameraParams& record) {
            SaveCameraParamsIn(dir.path(), "RB5140ZZ", index, record);
        });
    });
    ASSERT_TRUE(testkit::writeFile(dir.file("glimpse.ini"),
                                   "[Glimpse]\nlocation=3\ninternal_params=600 600 640 512\n"
                                   "distort_params=0 0 0 0 0\nexternal_params=0.1 0 1.2 90 0 0\n"));
    reader.setConfPath(QString::fromStdString(dir.path() + "/"));
    reader.addConfFile(QStringLiteral("glimpse.ini"));
    std::vector<camera::CameraParams> first;
    ASSERT_EQ(reader.getConfigByCode(QStringLiteral("Camera"), first), 0);
    ASSERT_EQ(first.size(), 1u);

    // The next start reads the written file after the Glimpse one.
    reader.clearConfFiles();
    reader.addConfFile(QStringLiteral("glimpse.ini"));
    reader.addConfFile(QStringLiteral("config_RB5140ZZ.ini"));
    // Taken between the two reads, so the comparison at the end shows that the second read wrote
    // nothing at all.
    std::string const before = testkit::readFile(dir.file("config_RB5140ZZ.ini"));
    std::vector<camera::CameraParams> second;
    ASSERT_EQ(reader.getConfigByCode(QStringLiteral("Camera"), second), 0);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].device_params.camera_type, 3);
    // The port was written as empty text and comes back as such. An empty port counts as present,
    // so the camera is not dropped as it would be with the key absent.
    EXPECT_EQ(second[0].device_params.port, "");
    EXPECT_EQ(second[0].frame, 8);
    EXPECT_EQ(testkit::readFile(dir.file("config_RB5140ZZ.ini")), before);
}

// Both files must exist before either is changed. Otherwise the device settings could be stored in
// one file without the matching calibration in the other. The file that is there stays byte for
// byte the same, and the absent one is not created.
TEST(CameraConfig, MissingTargetFileWritesNothing) {
    struct Case {
        char const* label;
        bool config;
        bool install;
    };
    for (Case const& c : {Case{"install missing", true, false}, Case{"config missing", false, true},
                          Case{"both missing", false, false}}) {
        SCOPED_TRACE(c.label);
        testkit::TempDir dir;
        std::string const configText = "[Robot]\nrobot_type=keep\n";
        if (c.config) {
            ASSERT_TRUE(testkit::writeFile(dir.file("config_RB5140ZZ.ini"), configText));
        }
        if (c.install) {
            ASSERT_TRUE(testkit::writeFile(dir.file("config_install_RB5140ZZ.ini"), configText));
        }
        camera::CameraParams record;
        EXPECT_FALSE(SaveCameraParamsIn(dir.path(), "RB5140ZZ", 0, record));
        if (c.config) {
            EXPECT_EQ(testkit::readFile(dir.file("config_RB5140ZZ.ini")), configText);
        }
        if (c.install) {
            EXPECT_EQ(testkit::readFile(dir.file("config_install_RB5140ZZ.ini")), configText);
        }
        // Fails only if the file was absent at the start and exists now; where the case created
        // it, the second half is false and the check passes.
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(dir.file("config_RB5140ZZ.ini"))) && !c.config);
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(dir.file("config_install_RB5140ZZ.ini"))) && !c.install);
    }
}

TEST(CameraConfig, ExcludedRobotTypesGetNothingWritten) {
    for (char const* type : {"MW5827TBA", "MW-5827-TBB", "MW5827TBC"}) {
        SCOPED_TRACE(type);
        testkit::TempDir dir;
        std::string clean = type;
        // std::remove moves the kept characters forward and returns the new end, and erase cuts
        // off the leftover tail: MW-5827-TBB becomes MW5827TBB.
        clean.erase(std::remove(clean.begin(), clean.end(), '-'), clean.end());
        // Both target files are put in place so that the false result below can only stem from the
        // robot type, not from an absent file. The middle type has dashes, which shows that the
        // exclusion ignores them.
        writeParams(dir, clean);
        std::string const before = testkit::readFile(dir.file("config_" + clean + ".ini"));
        camera::CameraParams record;
        EXPECT_FALSE(SaveCameraParamsIn(dir.path(), type, 0, record));
        EXPECT_EQ(testkit::readFile(dir.file("config_" + clean + ".ini")), before);
    }
}

TEST(CameraConfig, JsonFormOfANewRecord) {
    std::string const text = json(camera::CameraParams());
    // rfind with start position 0 can match only at the very beginning, so this is a starts-with
    // test. It fixes the order of the keys as well as their values, and shows that a whole double
    // keeps its decimal point as 0.0.
    EXPECT_EQ(
        text.rfind("{\"device_params\":{\"camera_type\":0,\"location\":0,\"high_expo\":false,"
                   "\"laser_check\":true,\"carry_height_diff\":0.0,\"id\":\"10\",\"port\":\"0\","
                   "\"conf_port\":\"20560\",\"img_port\":\"20817\",\"ip\":\"\"},\"calibrated_params\":{\"fx\":0.0,",
                   0),
        0u)
        << text;
    EXPECT_EQ(text.find("show_original"), std::string::npos);
    EXPECT_NE(text.find(",\"big_eyes\":false,\"show\":false,\"distortion_correction\":true,"), std::string::npos);
    EXPECT_NE(text.find("\"for_localization\":false,\"projective_model\":0}"), std::string::npos) << text;
}

// fx is a float and is widened before printing, so 0.1f shows the digits of its nearest double,
// 0.10000000149011612. camera_roll is a double already and prints as 0.1. Changing either field's
// type would alter the JSON text.
TEST(CameraConfig, JsonWidensFloatsToDouble) {
    camera::CameraParams record;
    record.calibrated_params.fx = 0.1f;
    record.calibrated_params.camera_roll = 0.1;
    record.projective_model = camera::CameraParams::FISHEYE;
    std::string const text = json(record);
    EXPECT_NE(text.find("\"fx\":0.10000000149011612,"), std::string::npos) << text;
    EXPECT_NE(text.find("\"camera_roll\":0.1}"), std::string::npos) << text;
    EXPECT_NE(text.find("\"projective_model\":1}"), std::string::npos) << text;
}

}  // namespace

TEST(CameraRecords, TextFormShowsTheFieldsLineByLine) {
    camera::CameraParams record;
    record.device_params.location = 2;
    record.calibrated_params.fx = 812.5f;
    record.calibrated_params.camera_z = 9.0;  // not part of the text
    std::ostringstream out;
    out << record;
    std::string const text = out.str();
    // The pieces include the line breaks around them, so they match whole lines and not the tail
    // of a longer field name. Some span two lines to fix the layout: the outer fields come first,
    // then the device block, then the calibration block, whose last line is camera_yaw.
    for (char const* line : {"CameraParams {\n", "\nframe: 20\n", "\ndistortion_correction: 1\n",
                             "\ncatch_picture_nums: 100\n", "\nprojective_model: 0\nCameraDeviceParams {\n",
                             "\nlocation: 2\n", "\nCameraCalibratedParams {\nfx: 812.5\n", "\ncamera_yaw: 0\n}\n}\n"}) {
        SCOPED_TRACE(line);
        EXPECT_NE(text.find(line), std::string::npos) << text;
    }
    EXPECT_EQ(text.find("for_localization"), std::string::npos);
    EXPECT_EQ(text.find("camera_z"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 4), "}\n}\n");
}

// The group is named after the index passed in, 4, while the location key comes from the record;
// the two are independent. Both 812.5 and -0.03125 are exact in binary, so the six-decimal texts
// 812.500000 and -0.031250 involve no rounding.
TEST(CameraWriteBack, CalibrationKeepsTheCameraLocationAndSixDecimals) {
    struct Case {
        char const* label;
        int location;
        char const* written;
    };
    for (Case const& c : {Case{"front camera", 0, "0"}, Case{"top camera", 3, "3"}, Case{"camera 5", 5, "5"}}) {
        SCOPED_TRACE(c.label);
        testkit::TempDir dir;
        writeParams(dir, "RB5140ZZ");
        camera::CameraParams record;
        record.device_params.location = c.location;
        record.calibrated_params.fx = 812.5f;
        record.calibrated_params.k2 = -0.03125f;
        ASSERT_TRUE(SaveCameraParamsIn(dir.path(), "RB5140ZZ", 4, record));
        QSettings install(QString::fromStdString(dir.file("config_install_RB5140ZZ.ini")), QSettings::IniFormat);
        EXPECT_EQ(install.value(QStringLiteral("camera4/location")).toString(), QString(c.written));
        EXPECT_EQ(install.value(QStringLiteral("camera4/fx")).toString(), QStringLiteral("812.500000"));
        EXPECT_EQ(install.value(QStringLiteral("camera4/k2")).toString(), QStringLiteral("-0.031250"));
        EXPECT_EQ(install.value(QStringLiteral("Other/value")).toInt(), 1);
        // No copy is left beside the files.
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(dir.file("config_install_RB5140ZZ.ini.camera.tmp"))));
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(dir.file("config_RB5140ZZ.ini.camera.tmp"))));
    }
}

TEST(CameraWriteBack, AFailedCopyLeavesBothFilesUnchanged) {
    testkit::TempDir dir;
    writeParams(dir, "RB5140ZZ");
    std::string const config = testkit::readFile(dir.file("config_RB5140ZZ.ini"));
    std::string const install = testkit::readFile(dir.file("config_install_RB5140ZZ.ini"));
    // A folder where the install file's copy would go: that copy cannot be made.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dir.file("config_install_RB5140ZZ.ini.camera.tmp/x"))));
    camera::CameraParams record;
    record.calibrated_params.fx = 812.5f;
    // The config file's copy could be made, but the install file's could not, and still neither
    // original may change: both copies have to be complete before the first one replaces its file.
    // The copy that did succeed must be removed again, as the last check shows.
    EXPECT_FALSE(SaveCameraParamsIn(dir.path(), "RB5140ZZ", 4, record));
    EXPECT_EQ(testkit::readFile(dir.file("config_RB5140ZZ.ini")), config);
    EXPECT_EQ(testkit::readFile(dir.file("config_install_RB5140ZZ.ini")), install);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(dir.file("config_RB5140ZZ.ini.camera.tmp"))));
}

TEST(CameraWriteBack, ParamsFolderIsThatOfTheDataRoot) {
    testkit::TempDir dir;
    ::setenv("YQ_DATA_ROOT", dir.path().c_str(), 1);
    // An EXPECT, so that a mismatch still reaches the unsetenv below; an ASSERT would return early
    // and leave the variable set for later tests in the same process.
    EXPECT_EQ(cameraParamsRoot(), dir.path() + "/params/");
    ::unsetenv("YQ_DATA_ROOT");
}

// Operators comment their files and order keys as they like: a write-back changes the camera's keys
// only, in place, and adds the missing ones at the end of the group.
TEST(CameraWriteBack, CommentsOrderAndOtherValuesAreKept) {
    testkit::TempDir dir;
    // The text holds things that a rewrite through QSettings would lose or alter: it drops
    // comments and doubles a leading @. The blanks around the equals sign of port must survive as
    // well, and zoom is no key of the camera writer, so it has to stay where it is.
    std::string const config =
        "; site RB5140ZZ, do not sort\n[Robot]\nrobot_type=keep\nshelf=@shelf1\n\n"
        "[camera0]\n# top camera, checked 2024\nport = None\nid=10\nzoom=2\n\n[Zeta]\nb=2\na=1\n";
    std::string const install = "[Other]\nvalue=1 ; calibrated by hand\n";
    ASSERT_TRUE(testkit::writeFile(dir.file("config_RB5140ZZ.ini"), config));
    ASSERT_TRUE(testkit::writeFile(dir.file("config_install_RB5140ZZ.ini"), install));
    camera::CameraParams record;
    record.device_params.camera_type = 3;
    record.device_params.location = 3;
    record.device_params.id = "12";
    record.device_params.port = "usb";
    record.calibrated_params.fx = 600.0f;
    ASSERT_TRUE(SaveCameraParamsIn(dir.path(), "RB5140ZZ", 0, record));

    std::string const written = testkit::readFile(dir.file("config_RB5140ZZ.ini"));
    EXPECT_EQ(written.rfind("; site RB5140ZZ, do not sort\n[Robot]\nrobot_type=keep\nshelf=@shelf1\n\n"
                            "[camera0]\n# top camera, checked 2024\nport = usb\nid=12\nzoom=2\nlocation=3\n",
                            0),
              0u)
        << written;
    // The added keys go in before the blank line that ends the camera0 group, so the gap before
    // the next group remains and its unsorted keys keep their order.
    EXPECT_NE(written.find("\n\n[Zeta]\nb=2\na=1\n"), std::string::npos) << written;
    std::string const calibrated = testkit::readFile(dir.file("config_install_RB5140ZZ.ini"));
    // The install file has no camera0 group yet, so a new one is appended after a separating blank
    // line, and the remark behind the existing value stays.
    EXPECT_EQ(calibrated.rfind("[Other]\nvalue=1 ; calibrated by hand\n\n[camera0]\nlocation=3\nfx=600.000000\n", 0),
              0u)
        << calibrated;
}
