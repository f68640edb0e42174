// The Maze module's pure rules: the choice of localizers, the SDK configuration and map texts, pose
// conversions, the floor-code info reader, data-pool bands and the pose-weight check.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <QSettings>
#include <QStringList>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "kit/test_paths.h"
#include "params_parser/CameraParser.h"
#include "yqCommon/VosVariant.h"
#include "yqMaze/MazeConfigText.h"
#include "yqMaze/MazePoses.h"

namespace {

// Each test calls functions of the maze namespace directly and compares what they return, so no
// host process or SDK call is involved. Most tests walk a table of cases and name the current one
// through a scoped trace, which a failure then prints. Two kinds of output are pinned more tightly
// than by value: JSON texts are compared as raw characters, key order included, and SDK records
// are read back as raw floats at fixed positions. A change of member order or number formatting
// therefore fails here even when the values stay right.
constexpr double kPi = 3.14159265358979323846;

// The order of loc_type counts as well as its content: with vision_only set, {vision, laser, qr}
// gives A while {laser, vision} gives B. The names are case-sensitive, so "Vision" falls through
// to D just as an empty list does. Choice C comes with an empty type list, which a caller has to
// expect.
TEST(MazeRules, LocalizerChoiceAToD) {
    struct Case {
        char const* label;
        bool vision_only;
        std::vector<std::string> loc_type;
        char expected;
        std::vector<YqLocalizationType> types;
        char const* text;
    };
    // The log texts are compared whole, so their punctuation matters: the first two use ASCII
    // commas, the last two full-width ones. The cases keep only c_str() pointers into these
    // strings, so the strings must outlive the table.
    std::string const a = "vision only 情况下,loc type 配置了激光定位,同时启动激光定位与视觉定位";
    std::string const b = "vision only 或者loc type设置为纯视觉,只开启视觉定位";
    std::string const c = "非vision only 但是配置了视觉定位，同时启动视觉与激光定位";
    std::string const d = "非vision only 且未配置视觉定位，只启动激光定位";
    std::vector<Case> const cases = {
        {"vision only, vision laser qr",
         true,
         {"vision", "laser", "qr"},
         'A',
         {YQ_LOC_TOP_CAMERA, YQ_LOC_LASER_2D},
         a.c_str()},
        {"vision only, laser vision", true, {"laser", "vision"}, 'B', {YQ_LOC_TOP_CAMERA}, b.c_str()},
        {"vision only, empty", true, {}, 'B', {YQ_LOC_TOP_CAMERA}, b.c_str()},
        {"vision alone", false, {"vision"}, 'B', {YQ_LOC_TOP_CAMERA}, b.c_str()},
        {"vision and laser", false, {"vision", "laser"}, 'C', {}, c.c_str()},
        {"laser then vision", false, {"laser", "vision"}, 'C', {}, c.c_str()},
        {"laser", false, {"laser"}, 'D', {YQ_LOC_LASER_2D}, d.c_str()},
        {"empty", false, {}, 'D', {YQ_LOC_LASER_2D}, d.c_str()},
        {"case matters", false, {"Vision"}, 'D', {YQ_LOC_LASER_2D}, d.c_str()},
    };
    for (Case const& k : cases) {
        SCOPED_TRACE(k.label);
        maze::LocalizerChoice const choice = maze::ChooseLocalizers(k.vision_only, k.loc_type);
        EXPECT_EQ(choice.label, k.expected);
        // This is a vector comparison, so order counts: choice A must list the top camera before
        // the 2D laser.
        EXPECT_EQ(choice.types, k.types);
        EXPECT_EQ(choice.log_text, k.text);
    }
}

// The camera groups as the configuration reader hands them to the parser.
QMap<QString, QVariant> readIni(std::string const& path) {
    QSettings ini(QString::fromStdString(path), QSettings::IniFormat);
    QMap<QString, QVariant> config;
    for (QString const& group : ini.childGroups()) {
        // beginGroup and endGroup must stay paired. Without the endGroup the next group would be
        // looked up inside the current one, as camera0/camera1, and come out empty.
        ini.beginGroup(group);
        QVariantMap keys;
        for (QString const& key : ini.childKeys()) keys[key] = ini.value(key);
        ini.endGroup();
        config[group] = keys;
    }
    return config;
}

// The parser keeps both cameras; dropping the one with for_localization=false is the work of
// BuildSdkConfigText. The ini gives the yaw in radians, and the text must carry it in degrees.
TEST(MazeRules, ConfigTextTakesOnlyLocalizationCamerasWithAnglesInDegrees) {
    testkit::TempDir dir;
    ASSERT_TRUE(testkit::writeFile(dir.file("cameras.ini"),
                                   "[camera0]\nlocation=0\nport=1\ncamera_type=0\nfor_localization=false\n"
                                   "[camera1]\nlocation=1\nport=2\ncamera_type=1\nid=7\nfor_localization=true\n"
                                   "fx=812.5\ncamera_yaw=1.5707963267948966\ncamera_z=1.25\n"));
    VosVariant parsed;
    ASSERT_TRUE(parseCameraConfigWith(readIni(dir.file("cameras.ini")), parsed, {}));
    std::vector<camera::CameraParams> cameras;
    ASSERT_TRUE(parsed.GetData(cameras));
    ASSERT_EQ(cameras.size(), 2u);

    tagRobotLocalizationParams params;
    params.loc_type = {"vision", "laser"};
    std::set<int> valid;
    std::string const text = maze::BuildSdkConfigText(params, cameras, valid);
    // camera0 leaves no entry, and the entry for the remaining camera is 1, not its id 7 or its
    // port 2.
    EXPECT_EQ(valid, std::set<int>{1});
    // rfind with position 0 can only match at the very start, so this is a starts-with test. Key
    // order has to be checked on the raw text, because a parsed nlohmann::json object sorts its
    // keys.
    ASSERT_EQ(text.rfind("{\"map_name\":\"\",\"map_path\":\"\",\"cameraParams\":[", 0), 0u) << text.substr(0, 80);
    EXPECT_NE(text.find(",\"dynamic_config\":{}}"), std::string::npos);
    EXPECT_EQ(text.find(' '), std::string::npos);

    // The camera as the SDK reads it: written from the member lists by hand.
    std::string const golden =
        R"([{"device_params":{"camera_type":1,"location":1,"high_expo":false,"laser_check":true,)"
        R"("carry_height_diff":0.0,"id":"7","port":"2","conf_port":"20560","img_port":"20817","ip":"192.168.1.100"},)"
        R"("calibrated_params":{"fx":812.5,"fy":0.0,"cx":0.0,"cy":0.0,"k1":0.0,"k2":0.0,"k3":0.0,"k4":0.0,"k5":0.0,)"
        R"("camera_x":0.0,"camera_y":0.0,"camera_z":1.25,"camera_yaw":89.9999999999995,"camera_pitch":0.0,)"
        R"("camera_roll":0.0},"frame":20,"ori_width":1280,"ori_height":960,"rect_width":960,"rect_height":960,)"
        R"("resize_width":480,"resize_height":480,"exp_set":100,"gain_set":53,"exp_min":0,"exp_max":300,)"
        R"("contrast_value":100,"bright_value":0,"big_eyes":false,"show":false,"distortion_correction":true,)"
        R"("is_cam_transpose":false,"open_light":false,"catch_picture_nums":100,"led_brightness":100,)"
        R"("for_localization":true,"projective_model":0}])";
    // begin lies just past the key, on the opening bracket, and end on the comma before laser_2d,
    // so the slice is exactly the camera array. The prefix check above already guarantees that the
    // cameraParams key is there.
    std::string::size_type const begin = text.find("\"cameraParams\":") + std::strlen("\"cameraParams\":");
    std::string::size_type const end = text.find(",\"laser_2d\":");
    ASSERT_NE(end, std::string::npos);
    // The comparison is by character, so number formatting counts too. A yaw of 1.5707963267948966
    // must print as 89.9999999999995, not 90.0, which pins the conversion factor to a value
    // slightly below 180/pi.
    EXPECT_EQ(text.substr(begin, end - begin), golden);

    nlohmann::json const doc = nlohmann::json::parse(text);
    // Adding or removing a laser_2d key changes this count, so it has to be updated together with
    // the builder.
    EXPECT_EQ(doc["laser_2d"].size(), 86u);
    EXPECT_EQ(doc["laser_2d"]["loc_type"], nlohmann::json::array({"vision", "laser"}));
    // The module's setting of the polish reaches the SDK.
    EXPECT_EQ(doc["laser_2d"]["map_polish"], true);
    std::vector<std::string> keys;
    for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
    // end is the comma, so end + 1 is the quote that opens "laser_2d"; the match also requires
    // laser_install_pose to be the first key inside it.
    EXPECT_EQ(text.find("\"laser_2d\":{\"laser_install_pose\":{"), end + 1);
}

TEST(MazeRules, NoCameraGivesAnEmptyList) {
    std::set<int> valid;
    std::string const text = maze::BuildSdkConfigText(tagRobotLocalizationParams(), {}, valid);
    EXPECT_NE(text.find("\"cameraParams\":[]"), std::string::npos);
    EXPECT_TRUE(valid.empty());
}

TEST(MazeRules, MapText) {
    struct Case {
        char const* label;
        std::string name;
        std::string text;
    };
    // The bytes 0xff and 0xfe never occur in valid UTF-8, so such a name cannot be written as
    // JSON. The expected result is an empty text rather than an exception, and callers can test
    // for that.
    for (Case const& c : {Case{"plain", "A", R"({"map_name":"A","map_path":"../map/"})"},
                          Case{"quote escaped", "a\"b", R"({"map_name":"a\"b","map_path":"../map/"})"},
                          Case{"not UTF-8", std::string("\xff\xfe"), ""}}) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(maze::BuildMapText(c.name), c.text);
    }
}

TEST(MazeRules, PoseToSdkAndBack) {
    YqPose const pose = maze::TransPose2sdk(maze::Pose2d(1.0, 2.0, kPi / 2));
    // Row-major order: the first row is cos, -sin, 0. Read column by column, the same nine numbers
    // would be a turn of -90 degrees.
    float const expected[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(pose.rotation[i], expected[i], 1e-7) << i;
    EXPECT_FLOAT_EQ(pose.translation[0], 1.0f);
    EXPECT_FLOAT_EQ(pose.translation[1], 2.0f);
    EXPECT_FLOAT_EQ(pose.translation[2], 0.0f);
    EXPECT_NEAR(maze::rotation_matrix_2_eluer_angles(pose.rotation)[0], kPi / 2, 1e-6);

    // Angles beyond a quarter turn on both sides show that the quadrant survives. An arctangent of
    // the plain sine/cosine ratio would turn 3.0 into about -0.14.
    for (double theta : {-3.0, -1.0, 0.0, 0.5, 3.0}) {
        SCOPED_TRACE(theta);
        YqPose const p = maze::TransPose2sdk(maze::Pose2d(0, 0, theta));
        EXPECT_NEAR(maze::rotation_matrix_2_eluer_angles(p.rotation)[0], theta, 1e-6);
    }
    // A pitch of 90 degrees makes both elements that normally give the yaw zero, so the yaw is
    // undetermined; the function must then return exactly 0.
    float const pitched[9] = {0, 0, 1, 0, 1, 0, -1, 0, 0};
    EXPECT_EQ(maze::rotation_matrix_2_eluer_angles(pitched)[0], 0.0f);
}

TEST(MazeRules, CovariancesAtTheBytesTheSdkReads) {
    algo::RobotPoseWithCov candidate;
    candidate.x = 3;
    candidate.y = -4;
    candidate.theta = 0.25;
    candidate.cov[0] = 0.35;
    candidate.cov[1] = 0.5;
    candidate.cov[2] = 0.209439510239316;
    YqPoseWithCovariance const record = maze::TransPose2sdk(candidate);
    // The copy below reads 208 bytes out of the record, so the size has to be settled first.
    ASSERT_EQ(sizeof(record), 208u);
    unsigned char bytes[208];
    std::memcpy(bytes, &record, sizeof(bytes));
    // Offsets are in bytes, and memcpy reads the float without alignment or aliasing trouble. Nine
    // rotation floats take 36 bytes, which puts x at 36 and y at 40. The variances of x, y and
    // theta sit at 56, 84 and 140, that is 0, 7 and 21 floats past the first of them.
    auto at = [&bytes](std::size_t offset) {
        float v;
        std::memcpy(&v, bytes + offset, sizeof(v));
        return v;
    };
    EXPECT_FLOAT_EQ(at(56), 0.35f);
    EXPECT_FLOAT_EQ(at(84), 0.5f);
    EXPECT_FLOAT_EQ(at(140), 0.209439510239316f);
    EXPECT_FLOAT_EQ(at(36), 3.0f);
    EXPECT_FLOAT_EQ(at(40), -4.0f);
}

// In 14 characters, six digits give x in thousandths, two characters are ignored and six digits
// give y: 001234 xx 000567 is 1.234 and 0.567. With 16, a sign digit precedes each number, and
// only 1 means negative. With 17, one more leading character is skipped. Leading blanks in a
// number are accepted.
TEST(MazeRules, FloorCodeInfoText) {
    struct Case {
        char const* label;
        std::string info;
        bool ok;
        double x, y;
    };
    std::vector<Case> const cases = {
        {"14 characters", "001234xx000567", true, 1.234, 0.567},
        {"14 with blanks", "  1234ab   567", true, 1.234, 0.567},
        {"16 negative x", "1001234xx0000567", true, -1.234, 0.567},
        {"16 negative y", "0001234xx1000567", true, 1.234, -0.567},
        {"17 both negative", "Q1001234xx1000567", true, -1.234, -0.567},
        {"17 sign other than 1", "Q2001234xx0000567", true, 1.234, 0.567},
        {"15 refused", "001234xx0005670", false, 0, 0},
        {"empty refused", "", false, 0, 0},
        {"letters refused", "00a234xx000567", false, 0, 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        // No case yields 9, so a refused text that still wrote to the pose would show, and so
        // would an accepted one that left theta unset.
        maze::Pose2d pose(9, 9, 9);
        EXPECT_EQ(maze::QrInfoToPose(c.info, pose), c.ok);
        if (c.ok) {
            EXPECT_NEAR(pose.x, c.x, 1e-12);
            EXPECT_NEAR(pose.y, c.y, 1e-12);
            EXPECT_EQ(pose.theta, 0.0);
        } else {
            EXPECT_EQ(pose.x, 9.0);
        }
    }
}

TEST(MazeRules, DataPoolBands) {
    struct Case {
        double weight;
        bool localized;
        char const* status;
        char const* weight_text;
    };
    // Lower edges belong to the upper band: 0.2 is already "2", 0.4 is "3" and 0.8 is "4". Without
    // localization the status is "0" however high the weight, while the weight text still shows
    // the value.
    for (Case const& c : {Case{0.1, true, "1", "0.10"}, Case{0.2, true, "2", "0.20"}, Case{0.4, true, "3", "0.40"},
                          Case{0.8, true, "4", "0.80"}, Case{0.85, true, "4", "0.85"}, Case{0.85, false, "0", "0.85"},
                          Case{0.5, true, "3", "0.50"}}) {
        SCOPED_TRACE(c.weight);
        EXPECT_EQ(maze::LocStatusText(c.localized, c.weight), c.status);
        EXPECT_EQ(maze::LocWeightText(c.weight), c.weight_text);
    }
    EXPECT_EQ(maze::LocTypeText(2), "2");
    EXPECT_EQ(maze::LocTypeText(5), "0");
    EXPECT_EQ(maze::LocTypeText(0), "0");
}

TEST(MazeRules, PoseWeightCheck) {
    struct Case {
        double w, h;
        bool near;
    };
    // Closeness alone does not decide: 0.19 and 0.3 differ by 0.11 and fail, while 0.05 and 1.0
    // pass in either order. Against 0.6, a value of 0.3 passes and 0.25 does not.
    for (Case const& c :
         {Case{0.3, 0.6, true}, Case{0.6, 0.6, true}, Case{0.25, 0.6, false}, Case{0.19, 0.3, false},
          Case{0.93, 0.6, false}, Case{0.05, 1.0, true}, Case{1.0, 0.05, true}, Case{0.0, 0.6, false}}) {
        SCOPED_TRACE(::testing::Message() << c.w << " " << c.h);
        EXPECT_EQ(maze::IsNearWeight(c.w, c.h), c.near);
    }
}

TEST(MazeRules, OdometryPayload) {
    algo::RobotState state(maze::Pose2d(1.5, -2, 0.5), algo::RobotSpeed(0.3, 0.1, -0.2), 1234);
    YqOdometry const o = maze::OdometryPayload(state);
    // Indices count floats from the start of the record, so it must hold at least 72 bytes. The
    // rotation fills 0 to 8, the translation 9 to 11, and the three speeds land at 14, 15 and 17,
    // with 16 left between the second and the third.
    float f[18];
    std::memcpy(f, &o, sizeof(f));
    EXPECT_NEAR(f[0], std::cos(0.5), 1e-7);
    EXPECT_NEAR(f[3], std::sin(0.5), 1e-7);
    EXPECT_FLOAT_EQ(f[9], 1.5f);
    EXPECT_FLOAT_EQ(f[10], -2.0f);
    EXPECT_FLOAT_EQ(f[11], 0.0f);
    EXPECT_FLOAT_EQ(f[14], 0.3f);
    EXPECT_FLOAT_EQ(f[15], 0.1f);
    EXPECT_FLOAT_EQ(f[17], -0.2f);
}

}  // namespace
