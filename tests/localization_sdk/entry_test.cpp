// The entry object through the C functions, in process, with the stand-in localizers: conversions of
// poses, items and results, configuration texts, and refused input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "basis/common_config.h"
#include "basis/localization_entry.h"
#include "include/yq_localization_sdk.h"
#include "kit/sim_map.h"
#include "kit/sim_world.h"
#include "kit/test_paths.h"
#include "kit/test_wait.h"
#include "localization_sdk/test_localizers.h"

namespace {

std::mutex g_lock;
std::vector<std::string> g_logs;
std::vector<YqLocalizationResult> g_results;
std::vector<std::string> g_names;

void onLog(const char* category, uint32_t cl, const char* text, uint32_t tl, YqLogLevel level, void*) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_logs.push_back(std::string(category, cl) + " " + std::to_string(level) + " " + std::string(text, tl));
}

void onTracking(YqLocHandle, YqLocalizationResult result, const char* name, uint32_t length, void*) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_results.push_back(result);
    g_names.emplace_back(name, length);
}

YqPose planar(float x, float y, float theta) {
    YqPose p{};
    p.rotation[0] = std::cos(theta);
    p.rotation[1] = -std::sin(theta);
    p.rotation[3] = std::sin(theta);
    p.rotation[4] = std::cos(theta);
    p.rotation[8] = 1.0f;
    p.translation[0] = x;
    p.translation[1] = y;
    return p;
}

struct SdkEntry : ::testing::Test {
    YqLocHandle handle = nullptr;
    std::ostringstream out;
    std::streambuf* saved = nullptr;

    void SetUp() override {
        unsetenv("YQ_PRESET_LOCALIZERS");
        unsetenv("YQ_FUSION");
        saved = std::cout.rdbuf(out.rdbuf());
        {
            std::lock_guard<std::mutex> guard(g_lock);
            g_logs.clear();
            g_results.clear();
            g_names.clear();
        }
        handle = YqLocalizationCreateHandle();
        ASSERT_NE(handle, nullptr);
        YqLocalizationSetLogCallback(handle, onLog, nullptr);
        YqLocalizationSetMode(handle, YQ_MODE_LOCALIZATION);
        YqLocalizationType all[2] = {YQ_LOC_LASER_2D, YQ_LOC_TOP_CAMERA};
        YqLocalizationOperate(handle, all, 2, true);
        sdktest::Events::instance().clear();
        out.str("");
        logs();  // the status lines of the switches above
    }
    void TearDown() override {
        YqLocalizationDestoryHandle(&handle);
        EXPECT_EQ(handle, nullptr);
        std::cout.rdbuf(saved);
    }
    // What the stand-ins received (without their start and stop lines).
    static std::vector<std::string> received() {
        std::vector<std::string> out;
        for (auto const& e : sdktest::Events::instance().take()) {
            if (e.rfind("start ", 0) != 0 && e.rfind("stop ", 0) != 0) out.push_back(e);
        }
        return out;
    }
    // The log lines of the library so far (not the stand-ins' "TEST " lines), taken out; `withInfo`
    // false also leaves out the info lines of the configuration echo ("SDK 1 ") and of the mode status
    // ("LOC 1 ").
    static std::vector<std::string> logs(bool withInfo = false) {
        std::lock_guard<std::mutex> guard(g_lock);
        std::vector<std::string> out;
        for (auto const& l : g_logs) {
            if (l.rfind("TEST ", 0) == 0) continue;
            if (!withInfo && (l.rfind("SDK 1 ", 0) == 0 || l.rfind("LOC 1 ", 0) == 0)) continue;
            out.push_back(l);
        }
        g_logs.clear();
        return out;
    }
    void send(YqDataType type, int32_t id, void const* payload, int64_t stamp) {
        YqDataInfo item{};
        item.id = id;
        item.type = type;
        item.data = payload;
        item.timestamp = stamp;
        YqLocalizationSetData(handle, &item, 1);
    }
};

TEST(SdkEntryMath, YawOfARotation) {
    struct Case {
        std::string label;
        YqPose pose;
        double yaw;
    };
    float const nan = std::numeric_limits<float>::quiet_NaN();
    YqPose pitched = planar(0, 0, 0.3f);
    pitched.rotation[6] = 1.0f;
    YqPose pitchedDown = planar(0, 0, 0.3f);
    pitchedDown.rotation[6] = -1.0f;
    YqPose broken = planar(0, 0, 0.3f);
    broken.rotation[6] = nan;
    std::vector<Case> const cases{
        {"90 degrees", planar(0, 0, static_cast<float>(M_PI / 2)), M_PI / 2},
        {"identity", planar(0, 0, 0), 0.0},
        {"-135 degrees", planar(0, 0, static_cast<float>(-3 * M_PI / 4)), -3 * M_PI / 4},
        {"|R[6]| = 1", pitched, 0.0},
        {"R[6] = -1", pitchedDown, 0.0},
        {"NaN", broken, 0.0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_NEAR(localization_sdk::math::yaw_of(c.pose), c.yaw, 1e-6);
    }
}

TEST_F(SdkEntry, ResultsCarryTheRotationOfTheHeadingTheHandleAndTheName) {
    auto* entry = static_cast<localization_sdk::localization_entry*>(handle);
    LocalizationResult result;
    result.state.x = 1.25;
    entry->send_loc_state("early", result, YQ_ERROR_NONE);  // no callback yet: dropped
    YqLocalizationSetTrackingCallback(handle, onTracking, nullptr);
    for (double theta : {0.0, M_PI / 2, M_PI, -M_PI / 4}) {
        SCOPED_TRACE(theta);
        result.state.theta = theta;
        result.state.timestamp = 77;
        result.weight = 0.5;
        result.source_type = YQ_SOURCE_VISION;
        entry->send_loc_state("POSE_WEIGHT_GET", result, YQ_ERROR_NOT_LOCALIZED);
        std::lock_guard<std::mutex> guard(g_lock);
        ASSERT_FALSE(g_results.empty());
        YqLocalizationResult const& r = g_results.back();
        float const t = static_cast<float>(theta);
        EXPECT_FLOAT_EQ(r.pose.rotation[0], std::cos(t));
        EXPECT_FLOAT_EQ(r.pose.rotation[1], -std::sin(t));
        EXPECT_FLOAT_EQ(r.pose.rotation[3], std::sin(t));
        EXPECT_FLOAT_EQ(r.pose.rotation[8], 1.0f);
        EXPECT_FLOAT_EQ(r.pose.translation[0], 1.25f);
        EXPECT_EQ(r.pose.timestamp, 77u);
        EXPECT_EQ(r.type, YQ_SOURCE_VISION);
        EXPECT_EQ(r.error, YQ_ERROR_NOT_LOCALIZED);
        EXPECT_EQ(g_names.back(), "POSE_WEIGHT_GET");
    }
    std::lock_guard<std::mutex> guard(g_lock);
    EXPECT_EQ(g_results.size(), 4u);
}

TEST_F(SdkEntry, DataItemsAreConvertedOrSkipped) {
    YqLaserPoint points[2] = {{0.5f, -1.25f, 3.0f, 7.0f}, {1e-3f, 2.0f, 0.0f, 0.5f}};
    YqLaserScan scan{2, points};
    YqLaserScan empty{0, nullptr};
    YqOdometry odometry{};
    odometry.pose = planar(3, 4, static_cast<float>(M_PI / 2));
    odometry.vx = 0.25f;
    odometry.w = -0.5f;
    int32_t height = 42;
    struct Case {
        std::string label;
        YqDataType type;
        int32_t id;
        void const* payload;
        std::vector<std::string> received;
    };
    std::vector<Case> const cases{
        {"scan",
         YQ_DATA_LASER,
         3,
         &scan,
         {"laser loc=3 stamp=123 n=2 i=2 0.5000,-1.2500,7.0000 0.0010,2.0000,0.5000"}},
        {"empty scan", YQ_DATA_LASER, 1, &empty, {"laser loc=1 stamp=123 n=0 i=0"}},
        {"odometry",
         YQ_DATA_ODOMETRY,
         9,
         &odometry,
         {"odometry x=3.0000 y=4.0000 theta=1.5708 vx=0.2500 vy=0.0000 w=-0.5000 stamp=123"}},
        {"lift height", YQ_DATA_LIFT_HEIGHT, 0, &height, {"lift_height 42"}},
        {"type 1", 1, 0, &height, {}},
        {"type 3", 3, 0, &height, {}},
        {"type 7", 7, 0, &height, {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        send(c.type, c.id, c.payload, 123);
        EXPECT_EQ(received(), c.received);
    }
    YqLocalizationSetData(handle, nullptr, 0);
    EXPECT_TRUE(received().empty());
    EXPECT_TRUE(logs().empty());
}

TEST_F(SdkEntry, BadItemsAreRefusedWithALogLine) {
    unsigned char pixels[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    YqImage noPixels{0, 2, 2, 1, nullptr};
    YqImage zeroWidth{0, 0, 2, 1, pixels};
    YqImage fiveChannels{0, 1, 1, 5, pixels};
    YqImage good{0, 4, 2, 1, pixels};
    YqLaserScan noPoints{5, nullptr};
    int32_t refused = -999;
    struct Case {
        std::string label;
        YqDataType type;
        void const* payload;
        std::string log;
        std::vector<std::string> received;
    };
    std::vector<Case> const cases{
        {"no payload", YQ_DATA_ODOMETRY, nullptr, "SDK 3 data item of type 4 without payload skipped", {}},
        {"image without pixels", YQ_DATA_IMAGE, &noPixels, "SDK 3 image item skipped: 2x2, 1 channels", {}},
        {"image of width 0", YQ_DATA_IMAGE, &zeroWidth, "SDK 3 image item skipped: 0x2, 1 channels", {}},
        {"five channels", YQ_DATA_IMAGE, &fiveChannels, "SDK 3 image item skipped: 1x1, 5 channels", {}},
        {"scan without buffer", YQ_DATA_LASER, &noPoints, "SDK 3 laser item with 5 points and no buffer", {}},
        {"handler throws",
         YQ_DATA_LIFT_HEIGHT,
         &refused,
         "SDK 3 YqLocalizationSetData failed: lift height -999 is refused by the stand-in",
         {}},
        {"good image", YQ_DATA_IMAGE, &good, "", {"image id=0 stamp=5 4x2x1 sum=36"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        send(c.type, 0, c.payload, 5);
        EXPECT_EQ(received(), c.received);
        auto const l = logs();
        if (c.log.empty()) {
            EXPECT_TRUE(l.empty());
        } else {
            EXPECT_EQ(l, (std::vector<std::string>{c.log}));
        }
    }
}

TEST_F(SdkEntry, FloorCodeTextIsReadUpToItsLength) {
    char const text[] = "ABCDEFGH";
    YqQrDetect detect{};
    detect.detected_pose = planar(0.5f, 0, 0);
    detect.map_pose = planar(0, 1.5f, 0.25f);
    detect.code = text;
    detect.code_length = 3;
    send(YQ_DATA_QR_DETECT, 4, &detect, 9);
    detect.code_length = 0;
    send(YQ_DATA_QR_DETECT, 4, &detect, 9);
    EXPECT_EQ(received(), (std::vector<std::string>{
                              "qr state=4 stamp=9 code=ABC pose=0.5000,0.0000 map=1.5000,0.2500",
                              "qr state=4 stamp=9 code=ABCDEFGH pose=0.5000,0.0000 map=1.5000,0.2500"}));
}

TEST_F(SdkEntry, RelocationAndPosesReachTheirNames) {
    YqPoseWithCovariance poses[2]{};
    poses[0].pose = planar(1, 2, 0.5f);
    poses[0].covariance[0] = 0.5f;
    poses[0].covariance[7] = 0.25f;
    poses[0].covariance[21] = 0.125f;
    poses[0].covariance[1] = 9.0f;  // not read
    poses[1].pose = planar(-1, 0, 0);
    YqLocalizationRelocate(handle, "r1xxx", 2, poses, 2);
    YqLocalizationRelocate(handle, "none", 4, nullptr, 0);
    YqPose pose = planar(2, 3, -0.5f);
    YqLocalizationSetReliablePose(handle, "good", 4, &pose);
    YqLocalizationQueryPoseWeight(handle, "q", 1, &pose);
    EXPECT_EQ(received(), (std::vector<std::string>{"reloc r1 n=2 1.0000,2.0000,0.5000,0.5000,0.2500,0.1250 "
                                                    "-1.0000,0.0000,0.0000,0.0000,0.0000,0.0000",
                                                    "reloc none n=0", "reliable good 2.0000,3.0000,-0.5000",
                                                    "weight q 2.0000,3.0000,-0.5000"}));
}

// An empty "laser_2d" gets working values for the members the record leaves at 0 (the robot
// configuration's defaults), keeps the record's own initial values, and a member the text gives wins,
// a 0 included.
TEST_F(SdkEntry, AnEmptyLaserObjectGetsTheDefaults) {
    std::string const empty = "{\"laser_2d\": {}}";
    YqLocalizationSetConfig(handle, empty.data(), static_cast<uint32_t>(empty.size()));
    sdk::algo::tagRobotLocalizationParams const got = sdktest::lastLaserConfig();
    double const deg = 0.017453292519943;
    struct Member {
        char const* label;
        double value;
        double expected;
    };
    std::vector<Member> const members{
        {"motion_noise_dist", got.motion_noise_dist, 0.4},
        {"motion_noise_angle", got.motion_noise_angle, 0.8},
        {"trust_weight_global", got.trust_weight_global, 0.4},
        {"consist_thres", got.consist_thres, 0.1},
        {"min_particle_num", static_cast<double>(got.min_particle_num), 30},
        {"laser_odom_dist", got.laser_odom_dist, 0.15},
        {"laser_odom_angle", got.laser_odom_angle, 3.0 * deg},
        {"laser_odom_noise_dist", got.laser_odom_noise_dist, 0.2},
        {"laser_odom_noise_angle", got.laser_odom_noise_angle, 0.4},
        {"seg_weight_thres", got.seg_weight_thres, 0.9},
        {"min_seg_num", static_cast<double>(got.min_seg_num), 2},
        {"min_seg_variety", got.min_seg_variety, 20.0 * deg},
        {"min_noise_icp_fail_dist", got.min_noise_icp_fail_dist, 0.05},
        {"min_noise_icp_theta", got.min_noise_icp_theta, 0.75 * deg},
        {"y_noise_scale", got.y_noise_scale, 1.5},
        {"min_split_point", static_cast<double>(got.min_split_point), 5},
        {"dist_thres", got.dist_thres, 0.07},
        {"filter_width", got.filter_width, 1.0},
        {"initial_local_map_frame_cnt", static_cast<double>(got.initial_local_map_frame_cnt), 4},
        {"local_map_size", got.local_map_size, 42.0},
        {"max_angle_icp_diff", got.max_angle_icp_diff, 10.0 * deg},
        {"cloud_select_cnt", static_cast<double>(got.cloud_select_cnt), 4},
        {"abnormal_cnt_thres", static_cast<double>(got.abnormal_cnt_thres), 7},
        {"abnormal_diff_angle_thres", got.abnormal_diff_angle_thres, 2.0 * deg},
        {"min_compute_interval", got.min_compute_interval, 100.0},
        // The record's own initial values stay.
        {"max_use_range", got.max_use_range, 10.0},
        {"frame_buffer_size", static_cast<double>(got.frame_buffer_size), 50},
        {"update_local_map_dist", got.update_local_map_dist, 10.0},
        {"min_multiposes_weight", got.min_multiposes_weight, 0.25},
        {"out_video", static_cast<double>(got.out_video), 0},
    };
    for (auto const& m : members) {
        SCOPED_TRACE(m.label);
        EXPECT_DOUBLE_EQ(m.value, m.expected);
    }
    EXPECT_TRUE(got.loc_laser_location.empty());
    EXPECT_TRUE(got.laser_install_pose_map.empty());
    EXPECT_TRUE(got == laserConfigDefaults());

    std::string const given = "{\"laser_2d\": {\"motion_noise_dist\": 0.2, \"min_particle_num\": 0}}";
    YqLocalizationSetConfig(handle, given.data(), static_cast<uint32_t>(given.size()));
    sdk::algo::tagRobotLocalizationParams const set = sdktest::lastLaserConfig();
    EXPECT_DOUBLE_EQ(set.motion_noise_dist, 0.2);
    EXPECT_EQ(set.min_particle_num, 0);
    EXPECT_DOUBLE_EQ(set.motion_noise_angle, 0.8);
}

TEST_F(SdkEntry, ConfigurationTextsAndWhatTheyDeliver) {
    testkit::TempDir dir;
    auto const grid = testkit::renderOccupancy(testkit::World::testSite(), 0.1);
    ASSERT_TRUE(testkit::writeGridPair(grid, dir.path(), "m1"));
    struct Case {
        std::string label;
        std::string text;
        std::string echo;
        std::vector<std::string> received;  // prefixes
        bool mapFailed;
    };
    std::string const path = dir.path();
    std::vector<Case> const cases{
        {"empty object", "{}", "{}", {"set_config map= path= cameras=0 max_use_range="}, false},
        {"map with path",
         "{\"map_name\": \"m1\", \"map_path\": \"" + path + "\", \"laser_2d\": {}}",
         "",
         {"set_config map=m1 path=" + path, "map_info items="},
         false},
        {"map with dynamic config",
         "{\"map_name\": \"m1\", \"dynamic_config\": {\"open_reflector_loc\": \"1\"}}",
         "",
         {"set_dynamic_config open_reflector_loc=1"},
         true},
        {"array as map name",
         "{\"map_name\": [5], \"map_path\": \"/x\"}",
         "",
         {"set_config map= path= cameras=0"},
         false},
        // The binding would read a number as its digits; the map name is a text, so the reading ends.
        {"number as map name",
         "{\"map_name\": 5, \"map_path\": \"/x\", \"laser_2d\": {}}",
         "",
         {"set_config map= path= cameras=0"},
         false},
        {"number as map name, nothing else", "{\"map_name\": 5}", "", {"set_config map= path= cameras=0"}, false},
        {"number as map path keeps the name",
         "{\"map_name\": \"nothing\", \"map_path\": 7, \"laser_2d\": {}}",
         "",
         {"set_config map=nothing path= cameras=0"},
         true},
        {"map name that is not a plain name",
         "{\"map_name\": \"../m1\", \"map_path\": \"" + path + "\", \"laser_2d\": {}}",
         "",
         {"set_config map=../m1 path=" + path},
         false},
        {"empty dynamic config", "{\"dynamic_config\": {}}", "", {"set_config map= path="}, false},
        {"not JSON", "map please", "null", {"set_config map= path= cameras=0"}, false},
        {"map change", "{\"map_name\": \"m1\", \"map_path\": \"" + path + "\"}", "", {"map_info items="}, false},
        {"unreadable map", "{\"map_name\": \"nothing\", \"map_path\": \"" + path + "\"}", "", {}, true},
    };
    // The echo of each configuration text, as it reaches the log.
    auto echo = [] {
        std::string text;
        for (auto const& l : logs(true)) {
            if (l.rfind("SDK 1 ", 0) == 0) text += l.substr(6) + "\n";
        }
        return text;
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        out.str("");
        logs();
        testing::internal::CaptureStderr();
        YqLocalizationSetConfig(handle, c.text.data(), static_cast<uint32_t>(c.text.size()));
        std::string const err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.find("map read failed!\n") != std::string::npos, c.mapFailed) << err;
        auto const got = received();
        ASSERT_EQ(got.size(), c.received.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].rfind(c.received[i], 0), 0u) << got[i];
        }
        std::string const echoed = echo();
        if (!c.echo.empty()) {
            EXPECT_EQ(echoed, c.echo + "\n");
        } else {
            EXPECT_FALSE(echoed.empty());
        }
        EXPECT_EQ(out.str().find('{'), std::string::npos) << "no echo on the client's standard output: " << out.str();
    }
    out.str("");
    std::string const text = "{\"a\": [1, {\"b\": true}]}";
    YqLocalizationSetConfig(handle, text.data(), static_cast<uint32_t>(text.size()));
    EXPECT_EQ(echo(), "{\n    \"a\": [\n        1,\n        {\n            \"b\": true\n        }\n    ]\n}\n");
    EXPECT_EQ(out.str(), "") << "no echo on the client's standard output";
}

TEST_F(SdkEntry, MapNameThatIsNotPlainIsRefusedWithALogLine) {
    struct Case {
        std::string label;
        std::string name;
    };
    std::vector<Case> const cases{{"parent folder", "../m1"}, {"slash", "a/b"}, {"leading dash", "-m"}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        std::string const text = "{\"map_name\": \"" + c.name + "\", \"map_path\": \"/tmp\"}";
        testing::internal::CaptureStderr();
        YqLocalizationSetConfig(handle, text.data(), static_cast<uint32_t>(text.size()));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_TRUE(received().empty()) << "a refused map change delivers nothing";
        EXPECT_EQ(logs(), (std::vector<std::string>{"SDK 3 map name refused (not a plain name): " + c.name}));
    }
}

TEST_F(SdkEntry, TaskReachesTheStandInAndItsRequestsReachTheCallbacks) {
    static std::vector<std::string> seen;
    seen.clear();
    YqLocalizationSetQrTaskCallback(
        handle,
        [](YqLocHandle, YqQrTask t, void*) { seen.push_back("task " + std::string(t.text, t.length)); },
        nullptr);
    YqLocalizationSetSensorControlCallback(
        handle,
        [](YqLocHandle, YqSensorControl c, void*) {
            seen.push_back("sensor " + std::to_string(c.sensor_id));
        },
        nullptr);
    int command = 3;
    int argument = 4;
    YqLocalizationTask(handle, &command, &argument, "id-9", 4, nullptr, 0);
    EXPECT_EQ(received(), (std::vector<std::string>{"task 3 4 id-9 "}));
    EXPECT_EQ(seen, (std::vector<std::string>{"task id-9", "sensor 3"}));
    YqLocalizationTask(handle, nullptr, &argument, "x", 1, "", 0);
    YqLocalizationTask(handle, &command, &argument, nullptr, 5, "", 0);
    EXPECT_TRUE(received().empty());
    EXPECT_EQ(logs(), (std::vector<std::string>{"SDK 3 YqLocalizationTask: null command or argument refused",
                                                "SDK 3 YqLocalizationTask: null text with length 5"}));
}

TEST_F(SdkEntry, NullArgumentsAreRefusedWithoutACrash) {
    YqLocalizationSetConfig(handle, nullptr, 3);
    YqLocalizationSetData(handle, nullptr, 2);
    YqLocalizationRelocate(handle, "x", 1, nullptr, 3);
    YqLocalizationSetReliablePose(handle, "x", 1, nullptr);
    YqLocalizationQueryPoseWeight(handle, "x", 1, nullptr);
    YqLocalizationOperate(handle, nullptr, 2, true);
    EXPECT_EQ(YqLocalizationActivatedType(handle, nullptr), 0);
    EXPECT_EQ(logs().size(), 7u);
    EXPECT_TRUE(received().empty());

    testing::internal::CaptureStderr();
    YqLocalizationSetConfig(nullptr, "{}", 2);
    YqLocalizationSetData(nullptr, nullptr, 0);
    EXPECT_EQ(YqLocalizationSetMode(nullptr, YQ_MODE_SLAM), 0);
    EXPECT_EQ(YqLocalizationGetMode(nullptr), YQ_MODE_NONE);
    YqSlamControl(nullptr, YQ_SLAM_NONE);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("null handle refused"), std::string::npos);
    YqLocHandle none = nullptr;
    YqLocalizationDestoryHandle(&none);
    YqLocalizationDestoryHandle(nullptr);
    EXPECT_EQ(none, nullptr);
    EXPECT_STREQ(YqLocalizationGetErrorString(), "");
}

TEST_F(SdkEntry, ModesAndActivatedTypes) {
    EXPECT_EQ(YqLocalizationGetMode(handle), YQ_MODE_LOCALIZATION);
    YqLocalizationType* types = nullptr;
    ASSERT_EQ(YqLocalizationActivatedType(handle, &types), 2);
    EXPECT_EQ(types[0], YQ_LOC_LASER_2D);
    EXPECT_EQ(types[1], YQ_LOC_TOP_CAMERA);
    std::free(types);
    YqLocalizationSetMode(handle, YQ_MODE_LOCALIZATION);
    EXPECT_TRUE(sdktest::Events::instance().take().empty()) << "the same mode again does nothing";
    YqLocalizationSetMode(handle, static_cast<YqLocalizationMode>(7));
    EXPECT_EQ(logs(), (std::vector<std::string>{"SDK 3 unknown mode 7 refused"}));
    EXPECT_EQ(YqLocalizationGetMode(handle), YQ_MODE_LOCALIZATION);
}

// A refused localizer type is an error the client sees in the result, not only in the log.
TEST_F(SdkEntry, OperateReturnsTheErrorForARefusedType) {
    struct Case {
        char const* label;
        std::int32_t type;
        int result;
    };
    for (Case const& c : {Case{"-1", -1, -1}, Case{"99", 99, -1}, Case{"0x7fffffff", 0x7fffffff, -1},
                          Case{"the 2-D laser", YQ_LOC_LASER_2D, 0}}) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(YqLocalizationOperate(handle, reinterpret_cast<YqLocalizationType const*>(&c.type), 1, true),
                  c.result);
    }
    std::int32_t const mixed[2] = {YQ_LOC_TOP_CAMERA, 99};
    EXPECT_EQ(YqLocalizationOperate(handle, reinterpret_cast<YqLocalizationType const*>(mixed), 2, true), -1);
    EXPECT_EQ(YqLocalizationOperate(handle, nullptr, 1, true), -1);
    EXPECT_EQ(YqLocalizationOperate(handle, nullptr, 0, true), 0);
    YqLocalizationType const laser = YQ_LOC_LASER_2D;
    testing::internal::CaptureStderr();
    EXPECT_EQ(YqLocalizationOperate(nullptr, &laser, 1, true), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("null handle refused"), std::string::npos);
}

TEST_F(SdkEntry, NumbersOutsideTheEnumerationsAreRefusedWithALine) {
    // As a C client may pass them: plain 32-bit numbers where the header names an enumeration.
    std::int32_t const raw[4] = {-1, 3, 1 << 30, YQ_LOC_LASER_2D};
    YqLocalizationOperate(handle, reinterpret_cast<YqLocalizationType const*>(raw), 4, false);
    EXPECT_EQ(logs(),
              (std::vector<std::string>{"SDK 3 YqLocalizationOperate: unknown localizer type -1 refused",
                                        "SDK 3 YqLocalizationOperate: unknown localizer type 3 refused",
                                        "SDK 3 YqLocalizationOperate: unknown localizer type 1073741824 refused"}));
    YqLocalizationType* types = nullptr;
    ASSERT_EQ(YqLocalizationActivatedType(handle, &types), 1) << "the known type was still switched off";
    EXPECT_EQ(types[0], YQ_LOC_TOP_CAMERA);
    std::free(types);
    std::int32_t const operation = -5;
    YqSlamOperation slam{};
    std::memcpy(&slam, &operation, sizeof slam);
    YqSlamControl(handle, slam);
    EXPECT_EQ(logs(), (std::vector<std::string>{"SDK 3 YqSlamControl: operation -5 refused"}));
}

namespace destroy_in_callback {
YqLocHandle g_handle = nullptr;
bool g_tried = false;
void onLogDestroying(const char* category, uint32_t cl, const char* text, uint32_t tl, YqLogLevel level, void* user) {
    onLog(category, cl, text, tl, level, user);
    if (g_tried) return;
    g_tried = true;
    YqLocalizationDestoryHandle(&g_handle);  // inside the instance's own callback
}
}  // namespace destroy_in_callback

TEST_F(SdkEntry, DestroyingTheHandleInsideItsOwnCallbackIsRefused) {
    destroy_in_callback::g_handle = handle;
    destroy_in_callback::g_tried = false;
    YqLocalizationSetLogCallback(handle, destroy_in_callback::onLogDestroying, nullptr);
    YqLocalizationSetMode(handle, static_cast<YqLocalizationMode>(7));  // reports through the callback
    EXPECT_TRUE(destroy_in_callback::g_tried);
    EXPECT_EQ(destroy_in_callback::g_handle, handle) << "the handle must stay valid";
    auto const lines = logs();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "SDK 3 unknown mode 7 refused");
    EXPECT_EQ(lines[1].rfind("SDK 3 YqLocalizationDestoryHandle: refused inside a callback", 0), 0u) << lines[1];
    // The instance still works, and is destroyed normally afterwards (TearDown).
    EXPECT_EQ(YqLocalizationGetMode(handle), YQ_MODE_LOCALIZATION);
    YqLocalizationSetLogCallback(handle, onLog, nullptr);
}

TEST(SdkEntryLife, ANewHandleIsInModeNoneWithNothingActivated) {
    YqLocHandle handle = YqLocalizationCreateHandle();
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(YqLocalizationGetMode(handle), YQ_MODE_NONE);
    YqLocalizationType marker = YQ_LOC_SLAM;
    YqLocalizationType* out = &marker;
    EXPECT_EQ(YqLocalizationActivatedType(handle, &out), 0);
    EXPECT_EQ(out, &marker);
    YqLocalizationDestoryHandle(&handle);
    EXPECT_EQ(handle, nullptr);
}

TEST(SdkEntryLife, TheVersionLineIsPrintedOncePerCall) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(YqLocalizationGetVersion(), 0);
    EXPECT_EQ(YqLocalizationGetVersion(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "HEAD-f6b3df3-2026-03-05-20-15-03-Release\nHEAD-f6b3df3-2026-03-05-20-15-03-Release\n");
}

TEST(SdkEntryLife, AThrowingLocalizerConstructorGivesANullHandle) {
    setenv("SDKTEST_THROW_IN_CONSTRUCTOR", "1", 1);
    testing::internal::CaptureStderr();
    YqLocHandle handle = YqLocalizationCreateHandle();
    std::string const err = testing::internal::GetCapturedStderr();
    unsetenv("SDKTEST_THROW_IN_CONSTRUCTOR");
    EXPECT_EQ(handle, nullptr);
    EXPECT_NE(err.find("instance not created: test localizer refuses"), std::string::npos) << err;
    YqLocHandle again = YqLocalizationCreateHandle();
    EXPECT_NE(again, nullptr);
    YqLocalizationDestoryHandle(&again);
}

TEST(SdkEntryLife, DestroyingInModeOneStopsEveryLocalizerBeforeDestroyingIt) {
    sdktest::Events::instance().clear();
    std::ostringstream discard;
    auto* saved = std::cout.rdbuf(discard.rdbuf());
    YqLocHandle handle = YqLocalizationCreateHandle();
    YqLocalizationSetMode(handle, YQ_MODE_LOCALIZATION);
    YqLocalizationDestoryHandle(&handle);
    std::cout.rdbuf(saved);
    int starts = 0;
    int stops = 0;
    for (auto const& e : sdktest::Events::instance().take()) {
        starts += e.rfind("start ", 0) == 0;
        stops += e.rfind("stop ", 0) == 0;
    }
    EXPECT_EQ(starts, 4);
    EXPECT_EQ(stops, 4);
}

}  // namespace
