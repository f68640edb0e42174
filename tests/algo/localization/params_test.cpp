// JSON binding of the localization and camera parameter records: initial values, refusals with their
// nested error texts, partial reads and round trips.
#include <gtest/gtest.h>

#include "JsonMaker/JsonMaker.h"
#include "algo/localization/camera_params.h"
#include "algo/localization/localization_params.h"

using namespace sdk::algo;

namespace {

// Reads `json` into the record found under "laser_2d", as the SDK's root record does.
bool readLaser2d(tagRobotLocalizationParams& p, std::string const& json, std::string* message) {
    // The key list makes the reader step into "laser_2d" before it binds any member of p. That key
    // is therefore no part of the error texts: a bad max_use_range is reported as "[max_use_range]
    // ..." here, while the same read through RootRecord puts "[laser_2d]" in front.
    return JsonMaker::Maker::JsonToObject(p, json, {"laser_2d"}, message);
}

// The SDK configuration's root record, as far as these tests need it.
struct RootRecord {
    // Left out of the JSON that the outer-record test reads. A member without a key is no error,
    // so the refusal there comes from laser_2d alone.
    std::string map_name;
    tagRobotLocalizationParams laser_2d;
    // The listed names serve as the JSON keys and as the bracketed prefixes in error texts, so
    // renaming a member here changes both.
    JSONMAKER_MEMBERS(map_name, laser_2d)
};

}  // namespace

// Equality with a fresh record shows that the empty object writes nothing, but it would still hold
// if an initial value were edited. The literals below pin the values themselves, and the doubles
// are compared exactly, so every digit counts.
TEST(LocalizationParams, EmptyObjectKeepsInitialValues) {
    tagRobotLocalizationParams p;
    std::string msg;
    ASSERT_TRUE(readLaser2d(p, R"({"laser_2d":{}})", &msg)) << msg;
    tagRobotLocalizationParams const fresh;
    EXPECT_TRUE(p == fresh);
    EXPECT_EQ(p.max_use_range, 10.0);
    EXPECT_EQ(p.frame_buffer_size, 50);
    EXPECT_EQ(p.static_grid_thres, 0.0001);
    EXPECT_EQ(p.double_laser_delta_angle, 0.018325957145940153);
    EXPECT_EQ(p.multi_laser_delta_time, -1);
    EXPECT_EQ(p.process_thres_angle, 0.052359877559829);
    EXPECT_EQ(p.reflector_laser_location, -1);
    EXPECT_EQ(p.vis_miss_match_dis_thre, 6.0);
    EXPECT_TRUE(p.map_polish);
    EXPECT_EQ(p.front_laser_location, 1);
    EXPECT_EQ(p.back_laser_location, 1000);
    EXPECT_EQ(p.reflector_loc_params.angle_step, 0.00581194640914102);
    EXPECT_EQ(p.reflector_loc_params.min_intensity, 500.0);
    EXPECT_TRUE(p.reflector_loc_params.filter_by_max_intensity);
    EXPECT_EQ(p.qr_loc_params.lose_qr_dist_thres, 2.0);
}

// Positions count from 0, so the last of the 83 names is at 82. Inserting a member shifts every
// later index, and the spot checks at 39, 74, 79, 81 and 82 then fail along with the size.
TEST(LocalizationParams, MemberListHoldsTheEightyThreeNamesInOrder) {
    auto const names =
        JsonMaker::JsonHandlerPrivate::GetMembersNames(tagRobotLocalizationParams::kJsonMembers);
    // Must stop the test on a mismatch: a shorter list would make the indexing below read past its
    // end.
    ASSERT_EQ(names.size(), 83u);
    EXPECT_EQ(names[0], "laser_install_pose");
    EXPECT_EQ(names[39], "icp_diff");
    EXPECT_EQ(names[74], "reflector_loc_params");
    EXPECT_EQ(names[79], "loc_type");
    EXPECT_EQ(names[81], "vis_miss_match_dis_thre");
    EXPECT_EQ(names[82], "map_polish");
}

// The polish of tracked poses is on unless "laser_2d" turns it off; only a JSON boolean turns it.
TEST(LocalizationParams, MapPolishIsOnUnlessLaser2dTurnsItOff) {
    struct Case {
        char const* label;
        char const* json;
        bool ok;
        bool polish;
        // The whole expected text. An empty string means that a successful read leaves the message
        // empty.
        char const* message;
    };
    std::vector<Case> const cases = {
        {"absent: on", R"({"laser_2d":{}})", true, true, ""},
        {"false: off", R"({"laser_2d":{"map_polish":false}})", true, false, ""},
        {"true: on", R"({"laser_2d":{"map_polish":true}})", true, true, ""},
        {"a number is refused and leaves it on", R"({"laser_2d":{"map_polish":0}})", false, true,
         "[map_polish] json-value is number but object is bool."},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // A new record for each case, so a value read by one case can't carry over and satisfy the
        // next.
        tagRobotLocalizationParams p;
        std::string msg;
        EXPECT_EQ(readLaser2d(p, c.json, &msg), c.ok) << msg;
        // Checked after a refusal too: the number 0 must not be taken as false, so the member
        // keeps its initial true.
        EXPECT_EQ(p.map_polish, c.polish);
        EXPECT_EQ(msg, c.message);
    }
}

// One bad input with its exact error text, shared by the localization and the camera refusal
// tests.
struct RefusalCase {
    char const* label;
    char const* json;
    char const* message;
};

TEST(LocalizationParams, RefusalsNameTheMemberAndTheType) {
    // An int member is refused by the form of the number as well as by its size: 500.0 is whole
    // but written as a fraction, and 4294967296 is 2^32, which a 32-bit int can't hold, so it is
    // refused and not wrapped to 0. Nested records add one bracketed name per level, while a bad
    // array element is reported under the array's name without its index, as with the 2.5 in [1,
    // 2.5].
    std::vector<RefusalCase> const cases = {
        {"int given a fraction", R"({"laser_2d":{"min_particle_num":500.0}})",
         "[min_particle_num] json-value is number but object is int."},
        {"double given text", R"({"laser_2d":{"max_use_range":"8"}})",
         "[max_use_range] json-value is string but object is double."},
        {"bool given int", R"({"laser_2d":{"reflector_loc_flag":1}})",
         "[reflector_loc_flag] json-value is number but object is bool."},
        {"nested reflector record", R"({"laser_2d":{"reflector_loc_params":{"max_range":"far"}}})",
         "[reflector_loc_params] [max_range] json-value is string but object is double."},
        {"pose member", R"({"laser_2d":{"laser_install_pose":{"theta":true}}})",
         "[laser_install_pose] [theta] json-value is bool but object is double."},
        {"array of ints given object", R"({"laser_2d":{"loc_laser_location":{}}})",
         "[loc_laser_location] json-value is object but object is std::vector<TYPE>."},
        {"array element", R"({"laser_2d":{"loc_laser_location":[1, 2.5]}})",
         "[loc_laser_location] json-value is number but object is int."},
        {"string list element is a number", R"({"laser_2d":{"loc_type":["laser", 3]}})",
         "[loc_type] json-value is number but object is string."},
        {"pose map", R"({"laser_2d":{"laser_install_pose_map":[]}})",
         "[laser_install_pose_map] json-value is array but object is std::map<std::string, TYPE>."},
        {"nested floor-tag list", R"({"laser_2d":{"qr_loc_params":{"invalid_qr_type":[7]}}})",
         "[qr_loc_params] [invalid_qr_type] json-value is number but object is string."},
        {"int too wide", R"({"laser_2d":{"watch_dog":4294967296}})",
         "[watch_dog] json-value is number but object is int."},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        tagRobotLocalizationParams p;
        std::string msg;
        EXPECT_FALSE(readLaser2d(p, c.json, &msg)) << c.label;
        EXPECT_EQ(msg, c.message) << c.label;
    }
}

// With an empty key list the read starts at the root, so laser_2d is an ordinary member and adds
// its own prefix. The text then names three levels, from the outermost inwards.
TEST(LocalizationParams, Laser2dThroughTheOuterRecordGetsItsPrefix) {
    RootRecord root;
    std::string msg;
    EXPECT_FALSE(JsonMaker::Maker::JsonToObject(
        root, R"({"laser_2d":{"reflector_loc_params":{"max_range":"x"}}})", {}, &msg));
    EXPECT_EQ(msg,
              "[laser_2d] [reflector_loc_params] [max_range] json-value is string but object is double.");
}

// The conversion goes one way: the integer 8 is accepted for a double, whereas a fraction is
// refused for an int. A nested pose is updated in place, so giving x alone turns (1, 2, 3) into
// (0.3, 2, 3).
TEST(LocalizationParams, IntegerAcceptedForDoubleAndPartialPose) {
    tagRobotLocalizationParams p;
    p.laser_install_pose = orientedpoint<double, double>(1.0, 2.0, 3.0);
    std::string msg;
    ASSERT_TRUE(readLaser2d(p, R"({"laser_2d":{"max_use_range":8,"laser_install_pose":{"x":0.3}}})", &msg))
        << msg;
    EXPECT_EQ(p.max_use_range, 8.0);
    EXPECT_EQ(p.laser_install_pose.x, 0.3);
    EXPECT_EQ(p.laser_install_pose.y, 2.0);
    EXPECT_EQ(p.laser_install_pose.theta, 3.0);
}

// A refused read is not rolled back. Binding stops at the bad member: motion_noise_dist and
// static_grid_thres already hold 0.2 and 0.5, while icp_diff and the members after it keep their
// initial values although the JSON has new ones for them. After a false return the record can
// therefore be a mix of old and new.
TEST(LocalizationParams, FailureAtIcpDiffKeepsEarlierNewAndLaterOld) {
    tagRobotLocalizationParams p;
    std::string msg;
    EXPECT_FALSE(readLaser2d(
        p,
        R"({"laser_2d":{"motion_noise_dist":0.2,"static_grid_thres":0.5,"icp_diff":"x","coarse_match_diff":0.9,"vis_miss_match_dis_thre":1}})",
        &msg));
    EXPECT_EQ(msg, "[icp_diff] json-value is string but object is double.");
    EXPECT_EQ(p.motion_noise_dist, 0.2);
    EXPECT_EQ(p.static_grid_thres, 0.5);
    EXPECT_EQ(p.icp_diff, 0.05);
    EXPECT_EQ(p.coarse_match_diff, 0.05);
    EXPECT_EQ(p.vis_miss_match_dis_thre, 6.0);
}

TEST(LocalizationParams, EmptyReflectorObjectKeepsValuesAndNullReadsNothing) {
    tagRobotLocalizationParams p;
    // Set before the read, so that a reader which rebuilt the nested record instead of updating it
    // would lose the 7.
    p.reflector_loc_params.max_num = 7;
    std::string msg;
    ASSERT_TRUE(readLaser2d(p, R"({"laser_2d":{"reflector_loc_params":{}}})", &msg));
    EXPECT_EQ(p.reflector_loc_params.max_num, 7);
    // A null section counts as a successful read, unlike the array below.
    ASSERT_TRUE(readLaser2d(p, R"({"laser_2d":null})", &msg));
    // Neither null nor an object: refused without a message.
    msg = "unchanged";
    EXPECT_FALSE(readLaser2d(p, R"({"laser_2d":[1]})", &msg));
    // The marker text put in beforehand tells a cleared message from one left untouched: the
    // refusal must empty it.
    EXPECT_EQ(msg, "");
}

// Covers each kind of member: numbers, lists, a map of poses, nested records and a flag. Members
// are moved off their initial values where possible, so that one dropped on writing or reading
// shows up as inequality.
TEST(LocalizationParams, WriteThenReadGivesAnEqualRecord) {
    tagRobotLocalizationParams p;
    p.min_use_range = 0.1;
    p.min_particle_num = 500;
    p.loc_laser_location = {1, 2};
    p.laser_install_pose_map["front"] = orientedpoint<double, double>(0.3, -0.1, 0.02);
    p.laser_install_pose_map["back"] = orientedpoint<double, double>(-0.3, 0.1, 3.1);
    p.loc_type = {"laser", "reflector"};
    p.reflector_loc_params.laser_install = orientedpoint<double, double>(0.1, 0.2, 0.3);
    p.reflector_loc_params.use_reflector_region_origin = true;
    p.qr_loc_params.invalid_qr_type = {"A", "B"};
    // One third has no finite decimal form, so the records are equal again only if the writer puts
    // out enough digits to restore the same double.
    p.vis_miss_match_dis_thre = 1.0 / 3.0;
    // The initial value is true, so a flag lost on the way would come back as true and fail the
    // comparison.
    p.map_polish = false;
    std::string json, msg;
    ASSERT_TRUE(JsonMaker::Maker::ObjectToJson(p, json, &msg)) << msg;
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. It also fixes the number format: whole doubles keep their ".0", as in 10.0.
    EXPECT_EQ(json.rfind(R"({"laser_install_pose":{"x":0.0,"y":0.0,"theta":0.0},"max_use_range":10.0,)", 0),
              0u)
        << json;
    tagRobotLocalizationParams back;
    // The text was written from the record itself and has no "laser_2d" level, hence the empty key
    // list.
    ASSERT_TRUE(JsonMaker::Maker::JsonToObject(back, json, {}, &msg)) << msg;
    EXPECT_TRUE(back == p);
    // Members come out in list order.
    EXPECT_LT(json.find("\"loc_type\""), json.find("\"qr_loc_params\""));
    EXPECT_LT(json.find("\"qr_loc_params\""), json.find("\"vis_miss_match_dis_thre\""));
    EXPECT_LT(json.find("\"vis_miss_match_dis_thre\""), json.find("\"map_polish\":false"));
}

// ---- camera records ----------------------------------------------------------------------------------

namespace {
// The camera list is read as a member of a record, which is why each camera error text starts with
// "[cameraParams]".
struct CameraList {
    std::vector<CameraParams> cameraParams;
    JSONMAKER_MEMBERS(cameraParams)
};
}  // namespace

// An empty object still adds an element, built with the initial values. The id and the ports are
// strings of digits, which is why a refusal case below rejects a port given as a bare number.
TEST(CameraParamsJson, EmptyElementGivesInitialValues) {
    CameraList list;
    std::string msg;
    ASSERT_TRUE(JsonMaker::Maker::JsonToObject(list, R"({"cameraParams":[{}]})", {}, &msg)) << msg;
    ASSERT_EQ(list.cameraParams.size(), 1u);
    CameraParams const& c = list.cameraParams[0];
    EXPECT_EQ(c.device_params.id, "10");
    EXPECT_EQ(c.device_params.port, "0");
    EXPECT_EQ(c.device_params.conf_port, "20560");
    EXPECT_EQ(c.device_params.img_port, "20817");
    EXPECT_EQ(c.device_params.ip, "");
    EXPECT_TRUE(c.device_params.laser_check);
    EXPECT_TRUE(c.distortion_correction);
    EXPECT_EQ(c.ori_width, 1280);
    EXPECT_EQ(c.gain_set, 53);
    EXPECT_EQ(c.projective_model, CameraParams::kDefaultModel);
}

TEST(CameraParamsJson, RefusalsAndAcceptedConversions) {
    // The projective model is an enum and has a refusal text of its own, which names neither the
    // JSON type nor the expected one. An integer is accepted for it, as the read of 2 further down
    // shows.
    std::vector<RefusalCase> const cases = {
        {"port as number", R"({"cameraParams":[{"device_params":{"port":20560}}]})",
         "[cameraParams] [device_params] [port] json-value is number but object is string."},
        {"projective model fraction", R"({"cameraParams":[{"projective_model":1.5}]})",
         "[cameraParams] [projective_model] unsupported this type."},
        {"float given text", R"({"cameraParams":[{"calibrated_params":{"k3":"0"}}]})",
         "[cameraParams] [calibrated_params] [k3] json-value is string but object is float."},
        {"not an array", R"({"cameraParams":{}})",
         "[cameraParams] json-value is object but object is std::vector<TYPE>."},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        CameraList list;
        std::string msg;
        EXPECT_FALSE(JsonMaker::Maker::JsonToObject(list, c.json, {}, &msg)) << c.label;
        EXPECT_EQ(msg, c.message) << c.label;
    }
    CameraList list;
    std::string msg;
    ASSERT_TRUE(JsonMaker::Maker::JsonToObject(
        list, R"({"cameraParams":[{"calibrated_params":{"fx":600},"projective_model":2}]})", {}, &msg))
        << msg;
    // The integer 600 is accepted for a float, just as 8 is for a double in the localization
    // record.
    EXPECT_EQ(list.cameraParams[0].calibrated_params.fx, 600.0f);
    EXPECT_EQ(static_cast<int>(list.cameraParams[0].projective_model), 2);
}

// Elements are added as they are read. When the second fails, the list holds the finished first
// one with frame 10 and no half-read second, and the text doesn't say which element was at fault.
TEST(CameraParamsJson, SecondElementFailingKeepsTheFirst) {
    CameraList list;
    std::string msg;
    EXPECT_FALSE(
        JsonMaker::Maker::JsonToObject(list, R"({"cameraParams":[{"frame":10},{"frame":"x"}]})", {}, &msg));
    ASSERT_EQ(list.cameraParams.size(), 1u);
    EXPECT_EQ(list.cameraParams[0].frame, 10);
    EXPECT_EQ(msg, "[cameraParams] [frame] json-value is string but object is int.");
}

TEST(CameraParamsJson, ListRoundTrip) {
    CameraList list;
    list.cameraParams.resize(2);
    list.cameraParams[0].device_params.ip = "127.0.0.1";
    list.cameraParams[0].calibrated_params.fx = 612.5f;
    list.cameraParams[0].calibrated_params.camera_yaw = 0.1;
    list.cameraParams[1].show = true;
    // Cast from a plain number, so the test shows that the enum survives being written and read
    // back without relying on a named model.
    list.cameraParams[1].projective_model = static_cast<CameraParams::ProjectiveModel>(3);
    std::string json, msg;
    ASSERT_TRUE(JsonMaker::Maker::ObjectToJson(list, json, &msg)) << msg;
    CameraList back;
    ASSERT_TRUE(JsonMaker::Maker::JsonToObject(back, json, {}, &msg)) << msg;
    ASSERT_EQ(back.cameraParams.size(), 2u);
    // Each camera had different members changed, so comparing them by position also shows that the
    // list keeps its order.
    EXPECT_TRUE(back.cameraParams[0] == list.cameraParams[0]);
    EXPECT_TRUE(back.cameraParams[1] == list.cameraParams[1]);
}
