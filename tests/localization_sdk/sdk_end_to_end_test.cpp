// The localization SDK end to end through its C interface only: a client with a handle, callbacks,
// mode, configuration naming a map the test wrote (grid pair, feature file with plates, regions and a
// floor-code table), data from the test kit's feeder on the stepped SDK clock, relocations and the
// handle's destruction. Every test sets YQ_PRESET_LOCALIZERS and YQ_FUSION.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "JsonMaker/JsonMaker.h"
#include "basis/common_config.h"
#include "eventloop/Clock.h"
#include "include/yq_localization_sdk.h"
#include "kit/carmen_log.h"
#include "kit/carmen_protocol.h"
#include "kit/sdk_feed.h"
#include "kit/sdk_floor_codes.h"
#include "kit/sim_map.h"
#include "kit/test_paths.h"
#include "algo/localization/match2map.h"
#include "algo/localization/utils_multi_laser.h"
#include "loc_driver.h"

namespace {

using testkit::Pose2;
using testkit::Vec2;

constexpr double kDeg = M_PI / 180.0;

// ---- the client -------------------------------------------------------------------------------------

struct Track {
    std::string name;
    double x, y, theta;
    uint64_t stamp;
    int32_t type;
    YqLocalizationError error;
    double weight;
};

// What the client's callbacks saw.
struct Client {
    std::mutex lock;
    std::vector<Track> tracks;
    std::vector<YqSensorControl> sensors;
    std::vector<std::string> logs;

    static void onTracking(YqLocHandle, YqLocalizationResult r, const char* name, uint32_t length, void* user) {
        auto* c = static_cast<Client*>(user);
        double const theta = std::atan2(r.pose.rotation[3], r.pose.rotation[0]);
        std::lock_guard<std::mutex> guard(c->lock);
        c->tracks.push_back({std::string(name, length), r.pose.translation[0], r.pose.translation[1], theta,
                             r.pose.timestamp, r.type, r.error, r.weight});
    }
    static void onSensor(YqLocHandle, YqSensorControl control, void* user) {
        auto* c = static_cast<Client*>(user);
        std::lock_guard<std::mutex> guard(c->lock);
        c->sensors.push_back(control);
    }
    static void onLog(const char*, uint32_t, const char* text, uint32_t length, YqLogLevel level, void* user) {
        auto* c = static_cast<Client*>(user);
        std::lock_guard<std::mutex> guard(c->lock);
        c->logs.push_back(std::to_string(level) + " " + std::string(text, length));
    }
    std::vector<Track> tracksCopy() {
        std::lock_guard<std::mutex> guard(lock);
        return tracks;
    }
    std::vector<YqSensorControl> sensorsCopy() {
        std::lock_guard<std::mutex> guard(lock);
        return sensors;
    }
    bool logged(std::string const& part) {
        std::lock_guard<std::mutex> guard(lock);
        for (auto const& l : logs) {
            if (l.find(part) != std::string::npos) return true;
        }
        return false;
    }
};

// ---- the hall and its map ---------------------------------------------------------------------------

// A 30 m x 14 m hall with pillars and an inner wall for the lidar; three reflector plates around the
// west end (x < 6); a row of floor codes along y = 7 between x = 18 and 24 (every 25 cm), inside the
// "qr" region x 17.5 .. 24.5, y 6.5 .. 7.5.
struct Hall {
    testkit::World world;
    testkit::World map_world;  // what the map knows: the walls (plates are on the walls)

    Hall() {
        auto build = [](testkit::World& w) {
            w.addRoom(0, 0, 30, 14);
            w.addSquarePillar({10, 4}, 0.6);
            w.addSquarePillar({10, 10}, 0.6);
            w.addRoundPillar({15, 3}, 0.3);
            w.addRoundPillar({21, 11}, 0.3);
            w.addSquarePillar({26, 4}, 0.8);
            w.addWall({13, 12}, {18, 12});
            w.addWall({4, 11}, {4, 14});
        };
        build(world);
        build(map_world);
        world.addReflectorPlate({0, 3}, 0.0);
        world.addReflectorPlate({3, 0}, M_PI / 2);
        world.addReflectorPlate({0, 6}, 0.0);
        for (int i = 0; i <= 24; ++i) world.addFloorTag(100 + i, Pose2{18.0 + 0.25 * i, 7.0, 0.0});
    }
};

std::string featureJson(Hall const& hall, bool with_plates,
                        bool with_region) {
    std::ostringstream os;
    os.precision(10);
    os << "{\"ReflectorPlate\":[";
    if (with_plates) {
        // One plate group: the centres of the hall's plates, in map coordinates.
        os << "{\"origin\":{\"x\":0,\"y\":0,\"theta\":0},\"points\":[";
        bool first = true;
        for (auto const& c : hall.world.reflectors()) {
            os << (first ? "" : ",") << "{\"x\":" << c.x << ",\"y\":" << c.y << "}";
            first = false;
        }
        os << "]}";
    }
    os << "],\"LocRegion\":{\"qr\":[";
    if (with_region) os << "{\"xmin\":17.5,\"xmax\":24.5,\"ymin\":6.5,\"ymax\":7.5}";
    os << "],\"vision\":[],\"rcs\":[],\"laser\":[]},\"QrInfo\":{";
    bool first = true;
    for (auto const& code : testkit::floorCodeTable(hall.world)) {
        os << (first ? "" : ",") << "\"" << code.first << "\":[" << code.second.x << "," << code.second.y << ","
           << code.second.theta / kDeg << "]";
        first = false;
    }
    os << "},\"LocTransRatio\":{\"x\":1.0,\"y\":1.0}}";
    return os.str();
}

// The SDK configuration naming the map folder/name, with the accepted lidars and the type list.
// With dynamic_filter false the pre-processing's dynamic-obstacle filter keeps the record's default
// (width and distance 0: off); the kit's configuration sets it to 1 m x 6 m ahead.
std::string configText(std::string const& folder, std::string const& name, std::vector<int> const& lidars,
                       std::vector<std::string> const& types = {"laser", "qr", "reflector"}, bool plates = false,
                       bool dynamic_filter = true) {
    CommonConfig config;
    JsonMaker::Maker::JsonToObject(config, testkit::sdkTestConfig(lidars));
    config.map_path = folder;
    config.map_name = name;
    config.laser_2d.loc_type = types;
    // The matcher corrects every processed frame (as in the filter's own real-log tests); by default a
    // frame that already fits well skips the correction and the odometry's scale error creeps in.
    config.laser_2d.skip_pose_optimize = 1.0;
    if (!dynamic_filter) {
        config.laser_2d.filter_width = 0.0;
        config.laser_2d.filter_dist = 0.0;
    }
    if (plates) {
        // Plate matching on the first lidar (1,081 beams over 270 degrees), plates up to 6 m away.
        config.laser_2d.reflector_loc_flag = true;
        auto& r = config.laser_2d.reflector_loc_params;
        r.reflector_mode = 0;
        r.max_range = 6.0;
        r.angle_step = (2.35619449 * 2.0) / 1080;
        r.reflector_min_width_thres = 0.06;  // plates seen at an angle look narrower
        r.max_num = 0;
        r.reflector_icp_residual = 1e-3;
    }
    std::string text;
    JsonMaker::Maker::ObjectToJson(config, text);
    return text;
}

YqPoseWithCovariance candidate(double x, double y, double theta, double spread = 0.1) {
    YqPoseWithCovariance p{};
    float const c = static_cast<float>(std::cos(theta));
    float const s = static_cast<float>(std::sin(theta));
    float const rotation[9] = {c, -s, 0, s, c, 0, 0, 0, 1};
    std::memcpy(p.pose.rotation, rotation, sizeof(rotation));
    p.pose.translation[0] = static_cast<float>(x);
    p.pose.translation[1] = static_cast<float>(y);
    p.covariance[0] = p.covariance[7] = static_cast<float>(spread);
    p.covariance[21] = static_cast<float>(spread / 2);
    return p;
}

double headingError(double a, double b) { return std::fabs(std::remainder(a - b, 2 * M_PI)); }

// ---- the fixture ------------------------------------------------------------------------------------

class SdkEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        clock_ = std::make_shared<eventloop::SteppedClock>(1'000'000);
        eventloop::setCurrentClock(clock_);
    }
    void TearDown() override {
        if (handle_ != nullptr) YqLocalizationDestoryHandle(&handle_);
        eventloop::setCurrentClock(nullptr);
        unsetenv("YQ_PRESET_LOCALIZERS");
        unsetenv("YQ_FUSION");
    }

    // Writes the hall's map and opens a handle in localization mode on it.
    void open(std::string const& presets, std::string const& fusion, std::vector<int> const& lidars,
              bool with_plates = true, bool with_region = true, bool match_plates = false) {
        setenv("YQ_PRESET_LOCALIZERS", presets.c_str(), 1);
        setenv("YQ_FUSION", fusion.c_str(), 1);
        testkit::OccupancyGrid const grid = testkit::renderOccupancy(hall_.map_world, 0.05, 1.0);
        ASSERT_TRUE(testkit::writeGridPair(grid, dir_.path(), "hall"));
        ASSERT_TRUE(testkit::writeFile(dir_.file("hall.feature.json"),
                                       featureJson(hall_, with_plates, with_region)));
        handle_ = YqLocalizationCreateHandle();
        ASSERT_NE(handle_, nullptr);
        YqLocalizationSetTrackingCallback(handle_, &Client::onTracking, &client_);
        YqLocalizationSetSensorControlCallback(handle_, &Client::onSensor, &client_);
        YqLocalizationSetLogCallback(handle_, &Client::onLog, &client_);
        ASSERT_EQ(YqLocalizationSetMode(handle_, YQ_MODE_LOCALIZATION), 0);
        std::string const config = configText(dir_.path(), "hall", lidars, {"laser", "qr", "reflector"}, match_plates);
        YqLocalizationSetConfig(handle_, config.c_str(), static_cast<uint32_t>(config.size()));
        feeder_ = std::make_unique<testkit::SdkFeeder>(handle_, clock_);
    }

    testkit::SdkDriveConfig driveConfig(std::vector<int> const& lidars) {
        testkit::SdkDriveConfig c;
        c.start_ms = clock_->nowMs() + 100;
        c.odometry.scale = 1.02;
        c.odometry.heading_drift_per_m = 1.0 * kDeg;
        c.odometry.seed = 5;
        uint64_t offset = 0;
        for (int l : lidars) {
            testkit::SdkLidar lidar;
            lidar.location = l;
            lidar.lidar.seed = static_cast<uint32_t>(l * 11);
            lidar.period_ms = 100;
            lidar.offset_ms = offset;
            offset += 30;
            c.lidars.push_back(lidar);
        }
        return c;
    }

    void relocate(std::string const& name, std::vector<YqPoseWithCovariance> const& poses) {
        YqLocalizationRelocate(handle_, name.c_str(), static_cast<uint32_t>(name.size()), poses.data(),
                               static_cast<uint8_t>(poses.size()));
    }

    // Plays the first `ms` of the drive (items up to that stamp), the relocation at the start pose given
    // after the first item.
    void playWithStart(testkit::SdkDrive const& drive, std::string const& name = "start") {
        ASSERT_FALSE(drive.items.empty());
        feeder_->feed(drive.items.front());
        Pose2 const p = drive.truthAt(drive.items.front().stamp_ms);
        relocate(name, {candidate(p.x, p.y, p.theta)});
        std::vector<testkit::SdkDataItem> const rest(drive.items.begin() + 1, drive.items.end());
        ASSERT_TRUE(feeder_->play(rest));
        ASSERT_TRUE(feeder_->run(300));
    }

    testkit::TempDir dir_;
    Hall hall_;
    std::shared_ptr<eventloop::SteppedClock> clock_;
    YqLocHandle handle_ = nullptr;
    Client client_;
    std::unique_ptr<testkit::SdkFeeder> feeder_;
};

// ---- tracking ---------------------------------------------------------------------------------------

TEST_F(SdkEndToEnd, TracksTheDriveWithOneAndTwoLidars) {
    struct Case {
        char const* label;
        std::vector<int> lidars;
    };
    for (auto const& c : {Case{"one lidar", {1}}, Case{"two lidars", {1, 2}}}) {
        SCOPED_TRACE(c.label);
        if (handle_ != nullptr) YqLocalizationDestoryHandle(&handle_);
        client_.tracks.clear();
        open("1", "11", c.lidars);
        testkit::SdkDrive const drive =
            testkit::sdkDrive(hall_.world, {{6, 3}, {14, 3}, {14, 8}, {6, 8}, {6, 5}}, driveConfig(c.lidars));
        playWithStart(drive);
        std::vector<double> pos, head;
        for (auto const& t : client_.tracksCopy()) {
            if (t.error != YQ_ERROR_NONE || t.type != YQ_SOURCE_LASER) continue;
            Pose2 const truth = drive.truthAt(t.stamp);
            pos.push_back(std::hypot(t.x - truth.x, t.y - truth.y));
            head.push_back(headingError(t.theta, truth.theta) / kDeg);
        }
        auto const p = testkit::errorFigures(pos);
        auto const h = testkit::errorFigures(head);
        std::printf("%s: %zu tracking results over %.1f m; position median %.1f cm, p95 %.1f cm, max %.1f cm; "
                    "heading median %.2f deg, p95 %.2f deg\n",
                    c.label, pos.size(), drive.path_length, p.median * 100, p.p95 * 100, p.max * 100, h.median,
                    h.p95);
        ASSERT_GT(pos.size(), 100u);
        EXPECT_LE(p.median, 0.02);
        EXPECT_LE(p.p95, 0.05);
        EXPECT_LE(h.median, 0.5);
    }
}


// ---- relocation after a kidnap ----------------------------------------------------------------------

// The drive continued after the robot was carried: the truth jumps, the odometry stands still while it
// is carried and then goes on from where it was.
testkit::SdkDrive carried(testkit::World const& world, testkit::SdkDrive const& before, std::vector<Vec2> const& path,
                          testkit::SdkDriveConfig config, uint64_t carry_ms) {
    config.start_ms = before.endMs() + carry_ms;
    testkit::SdkDrive after = testkit::sdkDrive(world, path, config);
    YqOdometry last{};
    for (auto const& item : before.items) {
        if (item.type == YQ_DATA_ODOMETRY) last = item.odometry;
    }
    auto pose = [](YqOdometry const& o) {
        return Pose2{o.pose.translation[0], o.pose.translation[1], std::atan2(o.pose.rotation[3], o.pose.rotation[0])};
    };
    Pose2 const end = pose(last);
    bool first = true;
    Pose2 start;
    for (auto& item : after.items) {
        if (item.type != YQ_DATA_ODOMETRY) continue;
        Pose2 const p = pose(item.odometry);
        if (first) {
            start = p;
            first = false;
        }
        Pose2 const q = testkit::compose(end, testkit::between(start, p));
        float const c = static_cast<float>(std::cos(q.theta));
        float const sn = static_cast<float>(std::sin(q.theta));
        float const rotation[9] = {c, -sn, 0, sn, c, 0, 0, 0, 1};
        std::memcpy(item.odometry.pose.rotation, rotation, sizeof(rotation));
        item.odometry.pose.translation[0] = static_cast<float>(q.x);
        item.odometry.pose.translation[1] = static_cast<float>(q.y);
    }
    return after;
}

TEST_F(SdkEndToEnd, KidnappedRobotTracksAgainAfterARelocationWithThreeCandidates) {
    struct Case {
        char const* label;
        bool one_right;
    };
    for (auto const& c : {Case{"one candidate within 5 cm", true}, Case{"three wrong candidates", false}}) {
        SCOPED_TRACE(c.label);
        if (handle_ != nullptr) YqLocalizationDestoryHandle(&handle_);
        client_.tracks.clear();
        open("1", "11", {1});
        auto const config = driveConfig({1});
        testkit::SdkDrive const before = testkit::sdkDrive(hall_.world, {{6, 3}, {12, 3}}, config);
        playWithStart(before);
        // Carried 3 m to the north and turned by 90 degrees, then driving on to the north.
        testkit::SdkDrive const after = carried(hall_.world, before, {{12, 6}, {12, 6.01}}, config, 2000);
        testkit::SdkDrive const on = carried(hall_.world, after, {{12, 6}, {12, 9}}, config, 0);
        ASSERT_TRUE(feeder_->runTo(after.startMs()));
        std::vector<testkit::SdkDataItem> first_scans;
        int scans = 0;
        for (auto const& item : on.items) {
            first_scans.push_back(item);
            if (item.type == YQ_DATA_LASER && ++scans == 3) break;
        }
        ASSERT_TRUE(feeder_->play(first_scans));
        Pose2 const now = on.truthAt(clock_->nowMs());
        std::vector<YqPoseWithCovariance> poses{candidate(now.x + 2.0, now.y - 1.5, now.theta + 1.0),
                                                candidate(now.x - 1.0, now.y + 1.0, now.theta - 2.0)};
        // Three candidates: the third within 5 cm, or a third wrong one.
        poses.push_back(c.one_right ? candidate(now.x + 0.03, now.y - 0.03, now.theta + 0.02)
                                    : candidate(now.x + 2.5, now.y + 2.0, now.theta + 2.5));
        size_t const mark = client_.tracksCopy().size();
        uint64_t const asked = clock_->nowMs();
        relocate("kidnap", poses);
        std::vector<testkit::SdkDataItem> const rest(on.items.begin() + first_scans.size(), on.items.end());
        ASSERT_TRUE(feeder_->play(rest));
        ASSERT_TRUE(feeder_->run(300));
        auto const tracks = client_.tracksCopy();
        size_t successes = 0, failures = 0;
        uint64_t first_success = 0;
        std::vector<double> after_errors;
        for (size_t i = mark; i < tracks.size(); ++i) {
            auto const& t = tracks[i];
            if (t.name != "kidnap") continue;
            if (t.error == YQ_ERROR_NONE) {
                if (++successes == 1) first_success = t.stamp;
                Pose2 const truth = on.truthAt(t.stamp);
                after_errors.push_back(std::hypot(t.x - truth.x, t.y - truth.y));
            }
            if (t.error == YQ_ERROR_RELOCATION_FAILED) ++failures;
        }
        if (c.one_right) {
            ASSERT_GT(successes, 0u);
            EXPECT_LE(first_success, asked + 15 * 100) << "tracking again takes more than 15 frames";
            auto const f = testkit::errorFigures(after_errors);
            std::printf("after the relocation: %zu results, median %.1f cm, max %.1f cm\n", after_errors.size(),
                        f.median * 100, f.max * 100);
            EXPECT_LE(f.median, 0.05);
        } else {
            EXPECT_EQ(successes, 0u);
            EXPECT_EQ(failures, 1u) << "one failure answer under the task's name";
        }
    }
}

// ---- pose weights before any relocation ------------------------------------------------------------

// A client checks the pose it kept (after a restart) before it relocalizes: the laser source, off until a
// relocalization switches it on, still weighs the pose against the map with the newest scan, and the
// answer reaches the client's tracking callback (the laser source leads from the start). The pose where
// the robot stands weighs much, a pose it was carried away from little; no tracking result comes until
// the relocalization.
TEST_F(SdkEndToEnd, WeightQueryBeforeAnyRelocationReachesTheClient) {
    open("1", "11", {1});
    auto config = driveConfig({1});
    config.speed = 0.1;
    testkit::SdkDrive const drive = testkit::sdkDrive(hall_.world, {{6, 3}, {6.4, 3}}, config);
    ASSERT_GT(drive.endMs(), drive.startMs() + 3000);
    auto const weightAnswers = [&] {
        std::vector<Track> out;
        for (auto const& t : client_.tracksCopy()) {
            if (t.name == "POSE_WEIGHT_GET") out.push_back(t);
        }
        return out;
    };
    struct Case {
        char const* label;
        Pose2 offset;  // from where the robot stands, in its frame
        bool fits;
    };
    std::vector<Case> const cases = {
        {"where the robot stands", Pose2{0, 0, 0}, true},
        {"carried 2 m and turned", Pose2{2.0, 1.5, 1.0}, false},
    };
    size_t next = 0;
    for (size_t k = 0; k < cases.size(); ++k) {
        Case const& c = cases[k];
        SCOPED_TRACE(c.label);
        Pose2 const here = drive.truthAt(drive.items[next].stamp_ms);
        Pose2 const asked = testkit::compose(here, c.offset);
        YqPose const pose = candidate(asked.x, asked.y, asked.theta).pose;
        YqLocalizationQueryPoseWeight(handle_, "POSE_WEIGHT_GET", 15, &pose);
        // One second of the drive.
        size_t until = next;
        while (until < drive.items.size() && drive.items[until].stamp_ms < drive.items[next].stamp_ms + 1000) ++until;
        ASSERT_TRUE(feeder_->play({drive.items.begin() + next, drive.items.begin() + until}));
        ASSERT_TRUE(feeder_->run(200));
        next = until;
        auto const answers = weightAnswers();
        ASSERT_EQ(answers.size(), k + 1);
        Track const& a = answers.back();
        std::printf("weight answer before any relocation, %s: %.3f\n", c.label, a.weight);
        EXPECT_EQ(a.error, YQ_ERROR_NOT_LOCALIZED);
        EXPECT_NEAR(a.x, asked.x, 1e-5);
        EXPECT_NEAR(a.y, asked.y, 1e-5);
        EXPECT_LT(headingError(a.theta, asked.theta), 1e-5);
        if (c.fits) {
            EXPECT_GT(a.weight, 0.5);
        } else {
            EXPECT_LT(a.weight, 0.2);
        }
        EXPECT_EQ(client_.tracksCopy().size(), k + 1) << "no tracking result before the relocalization";
    }
    // The relocalization switches the laser source on; tracking follows.
    Pose2 const here = drive.truthAt(drive.items[next].stamp_ms);
    relocate("after-weights", {candidate(here.x, here.y, here.theta)});
    ASSERT_TRUE(feeder_->play({drive.items.begin() + next, drive.items.end()}));
    ASSERT_TRUE(feeder_->run(300));
    size_t tracked = 0;
    for (auto const& t : client_.tracksCopy()) {
        if (t.name == "after-weights" && t.error == YQ_ERROR_NONE) ++tracked;
    }
    EXPECT_GT(tracked, 5u);
    EXPECT_EQ(weightAnswers().size(), cases.size());
}

// ---- hand-over by region ----------------------------------------------------------------------------

TEST_F(SdkEndToEnd, FloorCodesLeadInTheirRegionAndLaserAfterIt) {
    open("1", "11", {1});
    auto config = driveConfig({1});
    testkit::SdkDrive drive = testkit::sdkDrive(hall_.world, {{8, 7}, {28, 7}}, config);
    testkit::addFloorCodeItems(drive, hall_.world);
    playWithStart(drive);
    auto const tracks = client_.tracksCopy();
    auto const sensors = client_.sensorsCopy();
    // Floor-code detection (sensor 1, a camera, no settings) was opened on entering the region and
    // closed after leaving it; every switch closes the sources it does not target, so a close also comes
    // with the first switch, and other localizers send camera requests of their own.
    auto const qr_switch = [](YqSensorControl const& s, int32_t open) {
        return s.sensor_id == 1 && s.type == 1 && s.open == open && s.params == nullptr;
    };
    auto const opened = std::find_if(sensors.begin(), sensors.end(), [&](auto const& s) { return qr_switch(s, 1); });
    ASSERT_NE(opened, sensors.end());
    EXPECT_NE(std::find_if(opened, sensors.end(), [&](auto const& s) { return qr_switch(s, 2); }), sensors.end());
    // Results: laser, then floor codes inside the region, then laser again.
    size_t qr_results = 0;
    bool laser_after = false;
    double worst_qr = 0;
    for (auto const& t : tracks) {
        if (t.error != YQ_ERROR_NONE) continue;
        if (t.type == YQ_SOURCE_FLOOR_CODE) {
            ++qr_results;
            EXPECT_GE(t.x, 17.5);
            Pose2 const truth = drive.truthAt(t.stamp);
            worst_qr = std::max(worst_qr, std::hypot(t.x - truth.x, t.y - truth.y));
        }
        if (t.type == YQ_SOURCE_LASER && qr_results > 0) laser_after = true;
    }
    std::printf("floor-code results: %zu, worst %.1f cm\n", qr_results, worst_qr * 100);
    EXPECT_GT(qr_results, 10u);
    EXPECT_LT(worst_qr, 0.05);
    EXPECT_TRUE(laser_after);
    EXPECT_TRUE(client_.logged("come in new region:qr"));
    EXPECT_TRUE(client_.logged("come in new region:laser"));
}

TEST_F(SdkEndToEnd, ReflectorModeNearThePlatesAndBackWithoutThem) {
    open("1", "11", {1}, true, true, true);
    auto config = driveConfig({1});
    // Near the plates at the west end, then away to the east where no plate is in reach.
    testkit::SdkDrive const drive = testkit::sdkDrive(hall_.world, {{8, 4}, {3, 4}, {3, 3.5}, {14, 3.5}}, config);
    playWithStart(drive);
    auto const tracks = client_.tracksCopy();
    bool reflector = false, laser_after = false;
    for (auto const& t : tracks) {
        if (t.error != YQ_ERROR_NONE) continue;
        if (t.type == YQ_SOURCE_REFLECTOR) reflector = true;
        if (reflector && t.type == YQ_SOURCE_LASER) laser_after = true;
    }
    EXPECT_TRUE(reflector);
    EXPECT_TRUE(client_.logged("change to reflector loc mode"));
    EXPECT_TRUE(client_.logged("Standby Mode"));  // the laser localizer waits meanwhile
    EXPECT_TRUE(laser_after);
    EXPECT_TRUE(client_.logged("change out reflector loc mode"));
}

// ---- bad input --------------------------------------------------------------------------------------

// ---- callbacks that call the SDK again -------------------------------------------------------------

// A client whose log and tracking callbacks each change the map once from inside (the log callback on
// the laser localizer's map line, which it writes while it holds its own lock; the tracking callback on
// the first laser pose, which the worker reports from inside its cycle).
struct MapChangingClient {
    YqLocHandle handle = nullptr;
    std::string config;
    Client* client = nullptr;
    std::atomic<int> fromLog{0};
    std::atomic<int> fromTracking{0};

    void changeMap() const { YqLocalizationSetConfig(handle, config.c_str(), static_cast<uint32_t>(config.size())); }
    static void onLog(const char* c, uint32_t cl, const char* text, uint32_t length, YqLogLevel level, void* user) {
        auto* self = static_cast<MapChangingClient*>(user);
        Client::onLog(c, cl, text, length, level, self->client);
        if (std::string(text, length).find("MapperMap") != std::string::npos && self->fromLog++ == 0) self->changeMap();
    }
    static void onTracking(YqLocHandle h, YqLocalizationResult r, const char* name, uint32_t length, void* user) {
        auto* self = static_cast<MapChangingClient*>(user);
        Client::onTracking(h, r, name, length, self->client);
        if (r.type == YQ_SOURCE_LASER && r.error == YQ_ERROR_NONE && self->fromTracking++ == 0) self->changeMap();
    }
};

TEST_F(SdkEndToEnd, CallbacksMayChangeTheMapFromInside) {
    // A deadlock cannot be undone in the test's own process: the client runs in a child that an alarm
    // ends when it hangs.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            alarm(60);
            open("1", "11", {1});
            MapChangingClient changing;
            changing.handle = handle_;
            changing.client = &client_;
            changing.config = configText(dir_.path(), "hall", {1});
            YqLocalizationSetLogCallback(handle_, &MapChangingClient::onLog, &changing);
            YqLocalizationSetTrackingCallback(handle_, &MapChangingClient::onTracking, &changing);
            changing.changeMap();
            testkit::SdkDrive const drive = testkit::sdkDrive(hall_.world, {{6, 3}, {8, 3}}, driveConfig({1}));
            playWithStart(drive);
            YqLocalizationDestoryHandle(&handle_);
            std::fprintf(stderr, "map changes from the log callback %d, from the tracking callback %d\n",
                         changing.fromLog.load(), changing.fromTracking.load());
            std::_Exit(changing.fromLog.load() >= 1 && changing.fromTracking.load() >= 1 ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

// A client that leaves localization mode when a laser result reaches it: the result is handed over on the
// laser localizer's own worker, which cannot stop itself. The switch is refused whole and tracking goes on;
// from the client's thread it works.
struct ModeLeavingClient {
    YqLocHandle handle = nullptr;
    Client* client = nullptr;
    std::atomic<int> tries{0};
    std::atomic<int> laserResults{0};
    static void onTracking(YqLocHandle h, YqLocalizationResult r, const char* name, uint32_t length, void* user) {
        auto* self = static_cast<ModeLeavingClient*>(user);
        Client::onTracking(h, r, name, length, self->client);
        if (r.type != YQ_SOURCE_LASER || r.error != YQ_ERROR_NONE) return;
        ++self->laserResults;
        if (self->tries++ == 0) YqLocalizationSetMode(self->handle, YQ_MODE_NONE);
    }
};

TEST_F(SdkEndToEnd, LeavingTheModeFromATrackingCallbackIsRefusedAndTrackingGoesOn) {
    open("1", "11", {1});
    ModeLeavingClient leaving;
    leaving.handle = handle_;
    leaving.client = &client_;
    YqLocalizationSetTrackingCallback(handle_, &ModeLeavingClient::onTracking, &leaving);
    testkit::SdkDrive const drive = testkit::sdkDrive(hall_.world, {{6, 3}, {9, 3}}, driveConfig({1}));
    playWithStart(drive);
    EXPECT_GT(leaving.tries.load(), 0) << "a laser result reached the client";
    EXPECT_GE(leaving.laserResults.load(), 10) << "tracking went on after the refused switch";
    EXPECT_TRUE(client_.logged("YqLocalizationSetMode: refused inside a callback on a worker of the same instance"));
    EXPECT_FALSE(client_.logged("YqLocalizationSetMode failed"));
    EXPECT_EQ(YqLocalizationGetMode(handle_), YQ_MODE_LOCALIZATION);
    YqLocalizationSetTrackingCallback(handle_, &Client::onTracking, &client_);
    YqLocalizationSetMode(handle_, YQ_MODE_NONE);
    EXPECT_EQ(YqLocalizationGetMode(handle_), YQ_MODE_NONE);
    YqLocalizationType* types = nullptr;
    EXPECT_EQ(YqLocalizationActivatedType(handle_, &types), 0);
}

TEST_F(SdkEndToEnd, BadInputIsLoggedOrAnsweredAndNothingBreaks) {
    open("1", "11", {1});
    auto const config = driveConfig({1});
    testkit::SdkDrive const drive = testkit::sdkDrive(hall_.world, {{6, 3}, {10, 3}}, config);
    size_t const half = drive.items.size() / 2;
    std::vector<testkit::SdkDataItem> const first(drive.items.begin(), drive.items.begin() + half);
    feeder_->feed(first.front());
    Pose2 const p = drive.truthAt(first.front().stamp_ms);
    relocate("start", {candidate(p.x, p.y, p.theta)});
    ASSERT_TRUE(feeder_->play(first));

    double const nan = std::numeric_limits<double>::quiet_NaN();
    uint64_t const now = clock_->nowMs();
    testkit::SdkDataItem bad;
    bad.type = YQ_DATA_LASER;
    bad.id = 1;
    bad.stamp_ms = now;
    bad.points = {{2.0f, static_cast<float>(nan), 0, 100}, {1.0f, 1.0f, 0, 100}};
    feeder_->feed(bad);  // a NaN point
    bad.points.clear();
    feeder_->feed(bad);  // an empty scan
    bad.stamp_ms = now - 5000;
    bad.points = drive.items[1].points;
    feeder_->feed(bad);  // far behind the clock
    testkit::SdkDataItem odo = drive.items.front();
    odo.stamp_ms = now - 3000;
    feeder_->feed(odo);  // an old odometry sample
    odo.odometry.pose.translation[0] = static_cast<float>(nan);
    odo.stamp_ms = now;
    feeder_->feed(odo);  // NaN odometry
    std::string const broken = "{\"map_name\": \"hall\", \"laser_2d\": [";
    YqLocalizationSetConfig(handle_, broken.c_str(), static_cast<uint32_t>(broken.size()));
    std::string const missing = configText(dir_.path(), "no_such_map", {1});
    YqLocalizationSetConfig(handle_, missing.c_str(), static_cast<uint32_t>(missing.size()));
    size_t const mark = client_.tracksCopy().size();
    relocate("empty", {});
    relocate("nan", {candidate(nan, 1, 0)});
    ASSERT_TRUE(feeder_->run(500));
    int failed_empty = 0, failed_nan = 0;
    auto const tracks = client_.tracksCopy();
    for (size_t i = mark; i < tracks.size(); ++i) {
        if (tracks[i].name == "empty" && tracks[i].error == YQ_ERROR_RELOCATION_FAILED) ++failed_empty;
        if (tracks[i].name == "nan" && tracks[i].error == YQ_ERROR_RELOCATION_FAILED) ++failed_nan;
    }
    EXPECT_EQ(failed_empty, 1);
    EXPECT_EQ(failed_nan, 1);
    EXPECT_TRUE(client_.logged("map read failed"));
    EXPECT_TRUE(client_.logged("non-finite"));
    // Still tracking on the good data that follows.
    std::vector<testkit::SdkDataItem> const second(drive.items.begin() + half, drive.items.end());
    ASSERT_TRUE(feeder_->play(second));
    ASSERT_TRUE(feeder_->run(300));
    auto const last = client_.tracksCopy().back();
    Pose2 const truth = drive.truthAt(last.stamp);
    EXPECT_LT(std::hypot(last.x - truth.x, last.y - truth.y), 0.1);
}


// ---- real logs --------------------------------------------------------------------------------------

testkit::SdkDataItem odometryItem(uint64_t stamp, Pose2 const& pose) {
    testkit::SdkDataItem item;
    item.stamp_ms = stamp;
    item.type = YQ_DATA_ODOMETRY;
    float const c = static_cast<float>(std::cos(pose.theta));
    float const s = static_cast<float>(std::sin(pose.theta));
    float const rotation[9] = {c, -s, 0, s, c, 0, 0, 0, 1};
    std::memcpy(item.odometry.pose.rotation, rotation, sizeof(rotation));
    item.odometry.pose.translation[0] = static_cast<float>(pose.x);
    item.odometry.pose.translation[1] = static_cast<float>(pose.y);
    return item;
}

testkit::SdkDataItem scanItem(uint64_t stamp, std::vector<Vec2> const& points) {
    testkit::SdkDataItem item;
    item.stamp_ms = stamp;
    item.type = YQ_DATA_LASER;
    item.id = 1;
    for (auto const& p : points) item.points.push_back({static_cast<float>(p.x), static_cast<float>(p.y), 0.0f, 100.0f});
    return item;
}

// How far the map-consistent pose of each run scan lies from its corrected pose on the run's map: the
// localization's grid matcher, started at the corrected pose and repeated until it settles.
testkit::ErrorFigures mapMatchFloor(testkit::CarmenLog const& log, testkit::SparseRun const& run,
                                    testkit::ReferenceMap const& map, testkit::ErrorFigures* heading) {
    loctest::LocDriver driver(loctest::testParams(), map.grid, map.points);
    sdk::algo::MatchMap* matcher = driver.mcl.match_map_.get();
    std::vector<double> offset, turn;
    for (size_t k = 0; k < run.run.size(); ++k) {
        auto const& s = log.scans[run.run[k]];
        auto set = std::make_shared<sdk::algo::MultiLaserItem>();
        set->timestamp = k * 100;
        sdk::algo::LaserItem item;
        item.location = 1;
        item.timestamp = set->timestamp;
        item.scan = testkit::toPoints<sdk::algo::point<double>>(s.points);
        item.intensity.assign(item.scan.size(), 100.0);
        set->lasers.push_back(item);
        bool ok = false;
        auto const frame = sdk::algo::ProcessMultiLaser(&driver.pre, ok, set, loctest::Pose(), sdk::algo::RobotState(), false);
        loctest::Pose p(s.pose.x, s.pose.y, s.pose.theta);
        bool matched = false;
        for (int i = 0; i < 20; ++i) {
            matcher->Process(p, frame.merge_scan, "");
            if (!matcher->matched_) break;
            matched = true;
            p = matcher->result_pose_;
        }
        if (!matched) continue;
        offset.push_back(std::hypot(p.x - s.pose.x, p.y - s.pose.y));
        turn.push_back(headingError(p.theta, s.pose.theta) / kDeg);
    }
    if (heading) *heading = testkit::errorFigures(turn);
    return testkit::errorFigures(offset);
}

// The map in the point form the SDK reads: the text map "<name>.map" (points in millimetres) with its
// description (origin) and an all-trusted trust image on the grid's geometry. These are the points the
// filter driven directly and the map-match floor use; a grid pair would hand over cell centres instead
// (5 cm steps), which costs the SDK about 0.3 cm of median on intel against the same filter.
bool writePointMap(testkit::ReferenceMap const& map, std::string const& folder, std::string const& name) {
    std::ostringstream text;
    text << "2D-Map\nResolution: 50\nDATA\n";
    for (auto const& p : map.points) text << std::llround(p.x * 1000.0) << " " << std::llround(p.y * 1000.0) << "\n";
    std::ostringstream yaml;
    yaml.precision(12);
    yaml << "%YAML:1.0\nresolution: " << map.grid.resolution << "\norigin: [" << map.grid.origin_x << ", "
         << map.grid.origin_y << ", 0]\nnegate: 0\noccupied_thresh: 0.65\nfree_thresh: 0.196\n";
    std::string trust = "P5\n" + std::to_string(map.grid.width) + " " + std::to_string(map.grid.height) + "\n255\n";
    trust.append(static_cast<size_t>(map.grid.width) * static_cast<size_t>(map.grid.height), static_cast<char>(100));
    std::string const base = folder + "/" + name + ".map";
    return testkit::writeFile(base, text.str()) && testkit::writeFile(base + ".yaml", yaml.str()) &&
           testkit::writeFile(base + "_trust.pgm", trust);
}

// The filter driven directly on what the SDK reads of a run: scan points and odometry poses in float
// (the heading as the float rotation matrix gives it back) and the map points in whole millimetres (the
// text map's unit). What the SDK's figures differ by from the direct run's is mostly what these roundings
// move (see the real-log test below).
testkit::RunErrors directOnRoundedInputs(testkit::CarmenLog const& log, testkit::SparseRun const& run,
                                         testkit::ReferenceMap const& map) {
    testkit::CarmenLog rounded_log;
    rounded_log.name = log.name;
    rounded_log.scans = log.scans;
    for (auto& scan : rounded_log.scans) {
        for (auto& p : scan.points) {
            p.x = static_cast<float>(p.x);
            p.y = static_cast<float>(p.y);
        }
    }
    testkit::SparseRun rounded_run = run;
    for (auto& o : rounded_run.odom) {
        o.x = static_cast<float>(o.x);
        o.y = static_cast<float>(o.y);
        o.theta = static_cast<float>(
            std::atan2(static_cast<float>(std::sin(o.theta)), static_cast<float>(std::cos(o.theta))));
    }
    testkit::ReferenceMap rounded_map = map;
    for (auto& p : rounded_map.points) {
        p.x = static_cast<double>(std::llround(p.x * 1000.0)) / 1000.0;
        p.y = static_cast<double>(std::llround(p.y * 1000.0)) / 1000.0;
    }
    return loctest::runSparseLocalization(rounded_log, rounded_run, rounded_map);
}

// What the client saw of one real-log run through the C interface.
struct RealLogRun {
    testkit::RunErrors errors;  // laser results of the run scans, apart from the knowingly wrong ones
    bool recovered{false};      // the relocation after the odometry jump was answered with success
};

// Plays the run of a log into a new handle on the map `map_name` in `folder` (see the test below for the
// protocol) and collects the laser results of the run scans.
RealLogRun playRealLog(testkit::CarmenLog const& log, testkit::SparseRun const& run, std::string const& folder,
                       std::string const& map_name, bool dynamic_filter, bool jump,
                       std::shared_ptr<eventloop::SteppedClock> const& clock) {
    RealLogRun out;
    Client client;
    YqLocHandle handle = YqLocalizationCreateHandle();
    EXPECT_NE(handle, nullptr);
    if (handle == nullptr) return out;
    YqLocalizationSetTrackingCallback(handle, &Client::onTracking, &client);
    YqLocalizationSetLogCallback(handle, &Client::onLog, &client);
    YqLocalizationSetMode(handle, YQ_MODE_LOCALIZATION);
    std::string const config = configText(folder, map_name, {1}, {"laser"}, false, dynamic_filter);
    YqLocalizationSetConfig(handle, config.c_str(), static_cast<uint32_t>(config.size()));
    testkit::SdkFeeder feeder(handle, clock);

    // An odometry jump at the middle of one log: 0.8 m aside and 25 degrees, as a slipping wheel gives.
    size_t const jump_at = jump ? run.run.size() / 2 : run.run.size();
    Pose2 const kick{0.5, 0.6, 25 * kDeg};
    // One run scan every 200 ms of SDK time (the logs' own clocks leave minutes between some scans).
    // For a relocation the robot stands: the client asks at the pose of the scan just sent and the
    // lidar sees that scan again every 100 ms for a second (the run's scans lie a metre apart, so a
    // relocation answered a frame later would belong to another place).
    uint64_t stamp = clock->nowMs() + 100;
    uint64_t last_stamp = 0;
    Pose2 last_odom;
    std::map<uint64_t, size_t> index_of;
    auto send = [&](size_t k, Pose2 const& odom) {
        // Wheel odometry comes every 20 ms, moving evenly from the previous pose to this one.
        std::vector<testkit::SdkDataItem> items;
        if (last_stamp != 0) {
            Pose2 const d = testkit::between(last_odom, odom);
            for (uint64_t t = last_stamp + 20; t < stamp; t += 20) {
                double const f = static_cast<double>(t - last_stamp) / static_cast<double>(stamp - last_stamp);
                items.push_back(odometryItem(t, testkit::compose(last_odom, Pose2{d.x * f, d.y * f, d.theta * f})));
            }
        }
        items.push_back(odometryItem(stamp, odom));
        items.push_back(scanItem(stamp, log.scans[run.run[k]].points));
        last_stamp = stamp;
        last_odom = odom;
        index_of[stamp] = k;
        return feeder.play(items);
    };
    bool played = true;
    for (size_t k = 0; played && k < run.run.size(); ++k) {
        Pose2 odom = run.odom[k];
        if (k >= jump_at)
            odom = testkit::compose(testkit::compose(run.odom[jump_at], kick),
                                    testkit::between(run.odom[jump_at], run.odom[k]));
        played = send(k, odom);
        stamp += 200;
        bool const asks = k == 0 || k == jump_at + 2;
        if (k == 0) {
            Pose2 const p = run.odom[0];  // the first run scan's corrected pose
            YqPoseWithCovariance c = candidate(p.x, p.y, p.theta);
            c.covariance[0] = c.covariance[7] = c.covariance[21] = -1;
            YqLocalizationRelocate(handle, "start", 5, &c, 1);
        } else if (k == jump_at + 2) {
            Pose2 const t = log.scans[run.run[k]].pose;
            YqPoseWithCovariance const poses[3] = {candidate(t.x + 1.5, t.y, t.theta),
                                                   candidate(t.x, t.y - 2, t.theta + 1),
                                                   candidate(t.x + 0.04, t.y - 0.03, t.theta + 0.02)};
            YqLocalizationRelocate(handle, "jump", 4, poses, 3);
        }
        for (int i = 0; played && asks && i < 10; ++i) {
            played = send(k, odom);
            stamp += 100;
        }
    }
    EXPECT_TRUE(played && feeder.run(300)) << "the SDK's workers did not keep up with the stepped clock";
    YqLocalizationDestoryHandle(&handle);

    for (auto const& t : client.tracksCopy()) {
        if (t.error != YQ_ERROR_NONE || t.type != YQ_SOURCE_LASER) continue;
        auto const found = index_of.find(t.stamp);
        if (found == index_of.end()) continue;
        size_t const k = found->second;
        if (t.name == "jump") out.recovered = true;
        // Between the jump and the relocation's answer the pose is knowingly wrong.
        if (k >= jump_at && !out.recovered) continue;
        out.errors.add(Pose2{t.x, t.y, t.theta}, log.scans[run.run[k]].pose);
    }
    return out;
}

std::string figuresText(testkit::RunErrors const& e) {
    auto const p = testkit::errorFigures(e.position);
    std::vector<double> deg;
    for (double h : e.heading) deg.push_back(h / kDeg);
    auto const h = testkit::errorFigures(deg);
    char buf[200];
    std::snprintf(buf, sizeof buf, "%zu results; position median %.1f cm, p95 %.1f cm, max %.1f cm; heading median %.2f deg, p95 %.2f deg",
                  e.position.size(), p.median * 100, p.p95 * 100, p.max * 100, h.median, h.p95);
    return buf;
}

TEST_F(SdkEndToEnd, RealLogsThroughTheCInterface) {
    if (testkit::carmenDataDir().empty()) GTEST_SKIP() << "no CARMEN logs at ../shared/data/carmen";
    auto const files = testkit::carmenLogFiles();
    ASSERT_FALSE(files.empty());
    setenv("YQ_PRESET_LOCALIZERS", "1", 1);
    setenv("YQ_FUSION", "11", 1);
    for (auto const& path : files) {
        testkit::CarmenLog log;
        std::string error;
        ASSERT_TRUE(testkit::loadCarmenLog(path, log, &error)) << error;
        SCOPED_TRACE(log.name);
        bool const jump = log.name.find("intel") != std::string::npos;
        testkit::SparseRun run = testkit::makeSparseRun(log);
        testkit::ReferenceMap const& map = testkit::protocolReferenceMap(run);  // also the direct run's
        testkit::TempDir dir;
        ASSERT_TRUE(writePointMap(map, dir.path(), "log"));

        // The asserted run leaves the dynamic-obstacle filter at the record's default (off). Switched on
        // (printed beside), it drops the points ahead that miss the map at the pose predicted from the
        // last result: when the pose has slid along a corridor, those are the end wall's points, the
        // only ones that could pull it back, and the error is held (intel: 39 cm for five frames where
        // the same frames without the filter come back from 14 cm).
        RealLogRun const sdk = playRealLog(log, run, dir.path(), "log.map", false, jump, clock_);
        RealLogRun const filtered = playRealLog(log, run, dir.path(), "log.map", true, false, clock_);
        testkit::RunErrors const filter = loctest::runSparseLocalization(log, run);
        testkit::RunErrors const rounded = directOnRoundedInputs(log, run, map);
        testkit::ErrorFigures heading_floor;
        testkit::ErrorFigures const floor = mapMatchFloor(log, run, map, &heading_floor);
        auto const p = testkit::errorFigures(sdk.errors.position);
        std::vector<double> deg;
        for (double h : sdk.errors.heading) deg.push_back(h / kDeg);
        auto const h = testkit::errorFigures(deg);
        auto const direct = testkit::errorFigures(filter.position);
        std::printf(
            "%s through the SDK: %s\n  with the dynamic-obstacle filter on: %s\n  filter driven directly: "
            "%s\n  the same on the SDK's rounded inputs: %s\n  map-match floor: median %.1f cm, p95 %.1f cm; "
            "heading median %.2f deg\n",
            log.name.c_str(), figuresText(sdk.errors).c_str(), figuresText(filtered.errors).c_str(),
            filter.text().c_str(), rounded.text().c_str(), floor.median * 100, floor.p95 * 100, heading_floor.median);
        std::printf("  odometry jump recovered by the relocation: %s\n",
                    jump ? (sdk.recovered ? "yes" : "no") : "no jump");
        std::printf("  never 30 cm off: %s; median within 1 cm of the floor: %s; p95 within 3 cm of the floor: %s; "
                    "median 2 cm and 0.5 deg: %s\n",
                    p.max < 0.30 ? "held" : "NOT held", p.median <= floor.median + 0.01 ? "held" : "NOT held",
                    p.p95 <= floor.p95 + 0.03 ? "held" : "NOT held",
                    p.median <= 0.02 && h.median <= 0.5 ? "held" : "NOT held");
        ASSERT_GT(sdk.errors.position.size(), run.run.size() / 3);
        // On a log whose own map disagrees with its corrected poses by 30 cm at p95 (aces: the map-match
        // floor above), the figures measure the map as much as the localizer: the filter loses that log
        // on some seeds of its random source also when driven directly; its figures are printed only.
        // The SDK filter draws its particles from a source seeded with the calendar second (or
        // YQ_RANDOM_SEED), so each run is one draw. Over the draws 1 to 10 every run held the bounds
        // below, intel's max 20.4-27.8 cm (at its run scans 411 and 412, see below). The 30 cm line is
        // printed above as held or not; the bound asserted here holds on every draw measured, with room,
        // and still fails a track that is lost rather than slid.
        if (floor.p95 < 0.30) {
            EXPECT_LE(p.median, floor.median + 0.01);
            EXPECT_LT(p.max, 0.60) << "lost: more than a slide along a corridor";
            EXPECT_LE(h.median, 0.5);
            // The p95 aim where the filter driven directly reaches it (intel; on freiburg it misses it
            // by 2 cm itself, and so does the SDK on some seeds).
            if (direct.p95 <= floor.p95 + 0.03) {
                EXPECT_LE(p.p95, floor.p95 + 0.03);
            }
        }
        if (jump) {
            EXPECT_TRUE(sdk.recovered) << "no success answer to the relocation after the odometry jump";
        }
        // With its defaults (every tracked pose polished on the map points) the SDK holds every log at
        // the figures of an open-source Monte-Carlo localizer on the same protocol: never 30 cm off,
        // median at most 3 cm, p95 at most 9 cm, heading p95 at most 1.2 degrees. Measured over ten
        // draws (YQ_RANDOM_SEED 1 to 10): aces 2.3-2.5 / 7.9-8.8 / 13.6-15.3 cm, freiburg 2.1-2.2 /
        // 6.4-6.7 / 12.1-13.6 cm, intel 1.8 / 5.4 / 20.4-27.8 cm, heading p95 0.6-1.1 degrees. Intel's
        // max lies at its run scans 411 and 412, where the map of the even scans lies 20 cm along a
        // corridor from the corrected poses and the polished pose follows the map for two frames (the
        // filter driven directly: 22.4 cm). While the polish kept its start's position along such a
        // corridor, intel's max was 8.6-10.2 cm but aces' p95 9.8-10.7 cm on every draw: at aces' run
        // scans 158 to 161 the motion is the wheels' (the laser odometry's match fails), the start lies
        // short along the corridor and the fit is right (aces' max then 20.9-23.2 cm). Without the polish
        // one run lost aces (p95 228 cm, max 286 cm).
        EXPECT_LT(p.max, 0.30) << "lost";
        EXPECT_LE(p.median, 0.03);
        EXPECT_LE(p.p95, 0.09);
        // The SDK's path costs nothing beyond the spread of the draws over the filter on the same inputs
        // (its map points in whole millimetres): over the ten draws above its p95 lay within -0.1 to
        // +0.8 cm of that run's on aces, -0.5 to -0.2 on freiburg, -0.1 on intel.
        EXPECT_LE(p.p95, testkit::errorFigures(rounded.position).p95 + 0.02)
            << "the SDK's path loses more than the draws' spread against the filter on the same inputs";
        EXPECT_LE(h.p95, 1.2);
    }
}

}  // namespace
