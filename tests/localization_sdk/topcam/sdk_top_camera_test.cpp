// The top-camera localizer through the SDK's C interface: mode 1 (fusion filter, pose organizer with
// the reflector and floor-code localizers) plus type 2, a map whose localization types start with
// "vision", the simulated visual-localization engine whose truth is a synthetic drive, and top-camera
// images made by the test (grey ceilings, drawn floor codes). The SDK clock is pumped (5 ms per real
// millisecond); the client's callbacks are recorded.

#include <opencv2/core.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "glimpse/GlimpseSimulation.h"
#include "include/yq_localization_sdk.h"
#include "kit/sdk_feed.h"
#include "kit/sim_map.h"
#include "kit/sim_world.h"
#include "kit/test_wait.h"
#include "localization_sdk/topcam/topcam_test_support.h"

namespace {

namespace fs = std::filesystem;
using topcamtest::PumpedClock;
using topcamtest::tagImage;

constexpr int kCamera = 3;

struct Tracked {
    std::string name;
    double x, y, theta, weight;
    int type, error;
    uint64_t stamp;
};

struct Camera {
    uint32_t sensor;
    int type, open;
    bool settings;
    int exposure, gain;
};

// What the client's callbacks received (one client per process at a time).
struct Client {
    std::mutex lock;
    std::vector<Tracked> tracked;
    std::vector<Camera> cameras;
    std::vector<std::pair<int, std::string>> tasks;
    std::vector<std::string> logs;

    template <typename T>
    std::vector<T> copy(std::vector<T> const& v) {
        std::lock_guard<std::mutex> guard(lock);
        return v;
    }
    std::vector<Tracked> named(std::string const& n) {
        std::vector<Tracked> out;
        for (auto const& t : copy(tracked)) {
            if (t.name == n) out.push_back(t);
        }
        return out;
    }
    // The top camera's own results (a failed relocalization lets the others' through too).
    std::vector<Tracked> vision(std::string const& n) {
        std::vector<Tracked> out;
        for (auto const& t : named(n)) {
            if (t.type == YQ_SOURCE_VISION) out.push_back(t);
        }
        return out;
    }
    std::vector<Camera> ownCamera() {
        std::vector<Camera> out;
        for (auto const& c : copy(cameras)) {
            if (c.type == 1 && c.sensor == static_cast<uint32_t>(kCamera)) out.push_back(c);
        }
        return out;
    }
    bool logged(std::string const& part) {
        for (auto const& l : copy(logs)) {
            if (l.find(part) != std::string::npos) return true;
        }
        return false;
    }
    void clear() {
        std::lock_guard<std::mutex> guard(lock);
        tracked.clear();
        cameras.clear();
        tasks.clear();
        logs.clear();
    }
};

Client* g_client = nullptr;

void onTracking(YqLocHandle, YqLocalizationResult result, char const* name, uint32_t length, void*) {
    Tracked t{std::string(name, length), result.pose.translation[0], result.pose.translation[1],
              std::atan2(result.pose.rotation[3], result.pose.rotation[0]), result.weight, result.type,
              static_cast<int>(result.error), result.pose.timestamp};
    std::lock_guard<std::mutex> guard(g_client->lock);
    g_client->tracked.push_back(t);
}

void onSensor(YqLocHandle, YqSensorControl control, void*) {
    Camera c{control.sensor_id, control.type, control.open, control.params != nullptr, 0, 0};
    if (control.params != nullptr) {
        auto const* s = static_cast<YqCameraSettings const*>(control.params);
        c.exposure = s->exposure;
        c.gain = s->gain;
    }
    std::lock_guard<std::mutex> guard(g_client->lock);
    g_client->cameras.push_back(c);
}

void onTask(YqLocHandle, YqQrTask task, void*) {
    std::lock_guard<std::mutex> guard(g_client->lock);
    g_client->tasks.emplace_back(task.code, std::string(task.text, static_cast<size_t>(task.length)));
}

void onLog(char const* category, uint32_t category_length, char const* text, uint32_t text_length, YqLogLevel level,
           void*) {
    std::string line = std::string(category, category_length) + " " + std::to_string(static_cast<int>(level)) + " " +
                       std::string(text, text_length);
    std::lock_guard<std::mutex> guard(g_client->lock);
    g_client->logs.push_back(line);
}

// Where the synthetic drive truly is at a time: the engine confirms candidates against it.
class DriveTruth : public Glimpse::TruthSource {
public:
    explicit DriveTruth(testkit::SdkDrive const& drive) : drive_(drive) {}
    bool truePose(int64_t t, se::SE2& pose) override {
        testkit::Pose2 const p = drive_.truthAt(static_cast<uint64_t>(t));
        pose = se::SE2(p.x, p.y, p.theta);
        return true;
    }

private:
    testkit::SdkDrive drive_;
};

// A room 20 x 10 m with a vision region over its left half.
testkit::World room() {
    testkit::World world;
    world.addRoom(0.0, 0.0, 20.0, 10.0);
    return world;
}

YqPose poseOf(double x, double y, double theta) {
    YqPose p{};
    p.rotation[0] = static_cast<float>(std::cos(theta));
    p.rotation[1] = static_cast<float>(-std::sin(theta));
    p.rotation[3] = static_cast<float>(std::sin(theta));
    p.rotation[4] = static_cast<float>(std::cos(theta));
    p.rotation[8] = 1.0f;
    p.translation[0] = static_cast<float>(x);
    p.translation[1] = static_cast<float>(y);
    return p;
}

class SdkTopCamera : public ::testing::Test {
protected:
    SdkTopCamera() {
        g_client = &client_;
        Glimpse::Simulation::reset();
        root_ = fs::temp_directory_path() / ("sdk_topcam_" + std::to_string(::getpid()) + "_" +
                                             std::to_string(counter_++));
        fs::create_directories(root_ / "vismap" / "site");
        fs::create_directories(root_ / "vismap" / "detector_param");
        write("vismap/base_conf.json", "{}");
        write("vismap/site/detail_conf.json", "{}");
        write("vismap/detector_param/markscan.json", R"({"family": "tag36h11", "side": 0.06})");
        testkit::writeGridPair(testkit::renderOccupancy(room(), 0.05, 1.0), root_.string(), "site");
        write("site.feature.json",
              R"({"LocRegion": {"vision": [{"xmin": 0, "xmax": 10, "ymin": 0, "ymax": 10}]}})");

        handle_ = YqLocalizationCreateHandle();
        EXPECT_NE(handle_, nullptr);
        YqLocalizationSetLogCallback(handle_, onLog, nullptr);
        YqLocalizationSetTrackingCallback(handle_, onTracking, nullptr);
        YqLocalizationSetSensorControlCallback(handle_, onSensor, nullptr);
        YqLocalizationSetQrTaskCallback(handle_, onTask, nullptr);
        YqLocalizationSetMode(handle_, YQ_MODE_LOCALIZATION);
        operate(true);
    }
    ~SdkTopCamera() override {
        stopFeeding();
        YqLocalizationDestoryHandle(&handle_);
        Glimpse::Simulation::reset();
        std::error_code ec;
        fs::remove_all(root_, ec);
        g_client = nullptr;
    }

    void write(std::string const& relative, std::string const& text) { std::ofstream(root_ / relative) << text; }
    void operate(bool on) {
        YqLocalizationType const types[] = {YQ_LOC_TOP_CAMERA};
        YqLocalizationOperate(handle_, types, 1, on);
    }
    void configure(bool laserCheck = false, std::string const& locTypes = R"(["vision", "qr"])") {
        testkit::TagCamera const c = topcamtest::topCamera();
        std::ostringstream text;
        text << R"({"map_name": "site", "map_path": ")" << root_.string() << R"(", "cameraParams": [{"device_params": )"
             << R"({"location": )" << kCamera << R"(, "laser_check": )" << (laserCheck ? "true" : "false")
             << R"(}, "calibrated_params": {"fx": )" << c.fx << R"(, "fy": )" << c.fy << R"(, "cx": )" << c.cx
             << R"(, "cy": )" << c.cy << R"(, "camera_z": 1.5}}], "laser_2d": {"loc_type": )" << locTypes << "}}";
        std::string const s = text.str();
        YqLocalizationSetConfig(handle_, s.c_str(), static_cast<uint32_t>(s.size()));
    }
    void odometry(double x, double y, double theta) {
        YqOdometry odo{};
        odo.pose = poseOf(x, y, theta);
        YqDataInfo item{};
        item.type = YQ_DATA_ODOMETRY;
        item.data = &odo;
        item.timestamp = static_cast<int64_t>(clock_.now());
        YqLocalizationSetData(handle_, &item, 1);
    }
    void image(cv::Mat const& picture) {
        YqImage img{};
        img.depth = CV_8U;
        img.width = picture.cols;
        img.height = picture.rows;
        img.channels = static_cast<uint8_t>(picture.channels());
        img.pixels = picture.data;
        YqDataInfo item{};
        item.id = kCamera;
        item.type = YQ_DATA_IMAGE;
        item.data = &img;
        item.timestamp = static_cast<int64_t>(clock_.now());
        YqLocalizationSetData(handle_, &item, 1);
    }
    // The floor code `text` at map pose `code` seen from the true pose `robot` (headings all 0).
    void floorCode(std::string const& text, testkit::Pose2 const& code, testkit::Pose2 const& robot) {
        YqQrDetect detect{};
        detect.map_pose = poseOf(code.x, code.y, 0.0);
        detect.detected_pose = poseOf(robot.x - code.x, robot.y - code.y, 0.0);
        detect.code = text.c_str();
        detect.code_length = static_cast<uint32_t>(text.size());
        YqDataInfo item{};
        item.type = YQ_DATA_QR_DETECT;
        item.data = &detect;
        item.timestamp = static_cast<int64_t>(clock_.now());
        YqLocalizationSetData(handle_, &item, 1);
    }
    void relocate(std::string const& name, std::vector<YqPoseWithCovariance> const& poses) {
        YqLocalizationRelocate(handle_, name.c_str(), static_cast<uint32_t>(name.size()), poses.data(),
                               static_cast<uint8_t>(poses.size()));
    }
    static YqPoseWithCovariance candidate(double x, double y, double theta, double spread = 0.1) {
        YqPoseWithCovariance p{};
        p.pose = poseOf(x, y, theta);
        p.covariance[0] = static_cast<float>(spread);
        p.covariance[7] = static_cast<float>(spread);
        p.covariance[35] = 0.05f;
        return p;
    }
    // Plays the drive's odometry on the SDK clock and a top-camera image every 100 ms, on a thread of
    // its own, from now on; `images` and `odometry` switch either stream off and on.
    void startFeeding(testkit::SdkDrive const& drive, cv::Mat const& picture) {
        picture_ = picture;
        feeding_ = true;
        feeder_ = std::thread([this, drive] {
            size_t next = 0;
            uint64_t lastImage = 0;
            uint64_t lastStanding = 0;
            while (feeding_) {
                uint64_t const now = clock_.now();
                // Before the drive starts the robot stands at its start, and says so every 20 ms.
                if (odometry_ && !drive.items.empty() && now < drive.items.front().stamp_ms &&
                    now >= lastStanding + 20) {
                    lastStanding = now;
                    YqOdometry odo = drive.items.front().odometry;
                    YqDataInfo info{};
                    info.type = YQ_DATA_ODOMETRY;
                    info.data = &odo;
                    info.timestamp = static_cast<int64_t>(now);
                    YqLocalizationSetData(handle_, &info, 1);
                }
                if (odometry_) {
                    while (next < drive.items.size() && drive.items[next].stamp_ms <= now) {
                        auto const& item = drive.items[next++];
                        if (item.type != YQ_DATA_ODOMETRY) continue;
                        YqOdometry odo = item.odometry;
                        YqDataInfo info{};
                        info.type = YQ_DATA_ODOMETRY;
                        info.data = &odo;
                        info.timestamp = static_cast<int64_t>(item.stamp_ms);
                        YqLocalizationSetData(handle_, &info, 1);
                    }
                } else {
                    while (next < drive.items.size() && drive.items[next].stamp_ms <= now) ++next;
                }
                if (images_ && now >= lastImage + 100) {
                    lastImage = now;
                    image(picture_);
                    // A floor code under the robot is seen with every image.
                    testkit::Pose2 const truth = drive.truthAt(now);
                    for (auto const& code : codes_) {
                        if (std::hypot(truth.x - code.second.x, truth.y - code.second.y) < 0.3) {
                            floorCode(code.first, code.second, truth);
                        }
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    void stopFeeding() {
        feeding_ = false;
        if (feeder_.joinable()) feeder_.join();
    }
    // A drive from (2, 5) along +x at 0.3 m/s for 6 m, starting 8 s from now (a relocalization takes
    // over 5 s: the worker's pause).
    testkit::SdkDrive drive() {
        testkit::SdkDriveConfig config;
        config.speed = 0.3;
        config.start_ms = clock_.now() + 8000;
        return testkit::sdkDrive(room(), {{2.0, 5.0}, {8.0, 5.0}}, config);
    }
    // Waits are sized for the usual pump and lengthen with a slower one.
    bool waitFor(std::function<bool()> const& condition, int ms = 20000) {
        return testkit::waitUntil(condition, ms * 5 / static_cast<int>(kPump));
    }

    // Slower than the registry tests' pump: the feeds here run on threads that a loaded machine may hold
    // up for tens of milliseconds, and images must stay fresh (1 s of SDK time); a sanitizer's build
    // runs the engine and the feeds several times slower, and its clock runs at about the wall clock's pace.
    static constexpr uint64_t kPump = testkit::kSlowdown >= 5 ? 1 : 5;
    PumpedClock clock_{kPump};
    Client client_;
    fs::path root_;
    YqLocHandle handle_{nullptr};
    std::thread feeder_;
    std::atomic<bool> feeding_{false};
    std::atomic<bool> images_{true};
    std::atomic<bool> odometry_{true};
    cv::Mat picture_;
    std::vector<std::pair<std::string, testkit::Pose2>> codes_;  // floor codes on the map
    static inline int counter_ = 0;
};

cv::Mat ceiling() { return cv::Mat(1024, 1280, CV_8UC1, cv::Scalar(100)); }

TEST_F(SdkTopCamera, RelocalizationGivesSixThenZeroThenCompensatedPoses) {
    write("vismap/glimpse.json", R"({"comp": [[4, 5, 0, 0.5, 0.0, 0.0]]})");
    configure();
    testkit::SdkDrive const d = drive();
    Glimpse::Simulation::setTruth(std::make_shared<DriveTruth>(d));
    startFeeding(d, ceiling());
    relocate("task-1", {candidate(0.0, 0.0, 0.0), candidate(2.1, 5.1, 0.02)});
    ASSERT_TRUE(waitFor([this] { return client_.named("task-1").size() >= 2; }));
    auto const answers = client_.named("task-1");
    EXPECT_EQ(answers[0].error, 6);
    EXPECT_EQ(answers[1].error, 0);
    EXPECT_EQ(answers[1].type, YQ_SOURCE_VISION);
    EXPECT_EQ(answers[1].weight, 1.0);
    EXPECT_TRUE(client_.logged("consider the reloc point: 0, 0, 0"));

    // Then a pose every 100 ms along the drive, 0.5 m ahead within 1.5 m of the entry at (4, 5).
    ASSERT_TRUE(waitFor([this] { return client_.vision("").size() >= 170; }));  // past x = 5.7
    stopFeeding();
    auto const poses = client_.vision("");
    int inside = 0, outside = 0, held = 0;
    for (auto const& p : poses) {
        // No pose goes out before the answer (the organizer would mark it with the relocalization's 6).
        EXPECT_EQ(p.error, 0);
        // Until the engine's first estimate the localizer holds the accepted candidate's pose; a loaded
        // machine may publish it once or twice before that estimate arrives.
        if (std::fabs(p.x - 2.1) < 1e-3 && std::fabs(p.y - 5.1) < 1e-3) {
            ++held;
            continue;
        }
        EXPECT_NEAR(p.y, 5.0, 1e-3);
        testkit::Pose2 const truth = d.truthAt(p.stamp);
        // The engine follows the odometry the feeds hand it every 100 ms: on a loaded machine it may be
        // a few hundred milliseconds (0.25 m at 0.3 m/s) behind, never ahead.
        double const ahead = p.x - truth.x;
        if (truth.x > 2.8 && truth.x < 5.2) {
            EXPECT_TRUE(ahead > 0.5 - 0.25 && ahead < 0.52) << ahead << " at " << truth.x;
            ++inside;
        } else if (truth.x < 2.2 || truth.x > 5.8) {
            EXPECT_TRUE(ahead > -0.25 && ahead < 0.02) << ahead << " at " << truth.x;
            ++outside;
        }
    }
    EXPECT_LE(held, 3);
    EXPECT_GT(inside, 10);
    EXPECT_GT(outside, 10);
}

TEST_F(SdkTopCamera, WrongCandidatesGiveOnlyCodeOneAndThePriorPose) {
    configure();
    testkit::SdkDrive const d = drive();
    Glimpse::Simulation::setTruth(std::make_shared<DriveTruth>(d));
    startFeeding(d, ceiling());
    relocate("task-2", {candidate(9.0, 2.0, 1.0), candidate(6.0, 8.0, -1.0)});
    ASSERT_TRUE(waitFor([this] {
        for (auto const& t : client_.named("task-2")) {
            if (t.error == 1) return true;
        }
        return false;
    }));
    for (auto const& t : client_.named("task-2")) {
        EXPECT_NE(t.error, 0);
        if (t.error == 1) {
            // The engine was put back where it stood before: it never was placed, so at the origin.
            EXPECT_NEAR(t.x, 0.0, 1e-6);
            EXPECT_NEAR(t.y, 0.0, 1e-6);
        }
    }
    for (auto const& t : client_.vision("")) EXPECT_NE(t.error, 0) << "nothing is published unlocalized";
}

TEST_F(SdkTopCamera, MapSwitchMarkPlacesAtOnceWithoutAnImage) {
    configure();
    odometry(0.0, 0.0, 0.0);
    YqPoseWithCovariance mark = candidate(3.0, 4.0, 0.5);
    mark.covariance[0] = -1.0f;
    mark.covariance[7] = -1.0f;
    relocate("switch", {mark});
    ASSERT_TRUE(waitFor([this] { return !client_.named("switch").empty(); }));
    auto const answer = client_.named("switch").front();
    EXPECT_EQ(answer.error, 0);
    EXPECT_NEAR(answer.x, 3.0, 1e-5);
    EXPECT_NEAR(answer.y, 4.0, 1e-5);
    EXPECT_TRUE(Glimpse::Simulation::calls("checkRelocalization").empty());
}

TEST_F(SdkTopCamera, HotUpdateKeepsPublishingAndEndsAtTheOldPoseMovedByOdometry) {
    configure();
    odometry(0.0, 0.0, 0.0);
    YqPoseWithCovariance mark = candidate(3.0, 4.0, 0.0);
    mark.covariance[0] = -1.0f;
    mark.covariance[7] = -1.0f;
    relocate("place", {mark});
    ASSERT_TRUE(waitFor([this] { return !client_.named("place").empty(); }));
    client_.clear();
    Glimpse::Simulation::setFaultScript([this](std::string const& call) {
        if (call != "build") return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1200 / kPump));  // about 1.2 s of SDK time
        odometry(0.4, 0.0, 0.0);
    });
    configure();
    Glimpse::Simulation::setFaultScript(nullptr);
    EXPECT_TRUE(client_.logged("Hot update finish"));
    auto const published = client_.named("place");
    ASSERT_GE(published.size(), 4u) << "results flow every 100 ms through the rebuild";
    for (auto const& p : published) EXPECT_EQ(p.error, 0);
    EXPECT_NEAR(published.back().x, 3.4, 1e-4);
    EXPECT_NEAR(published.back().y, 4.0, 1e-4);
}

TEST_F(SdkTopCamera, SilentImagesGiveSevenSilentOdometryGivesEight) {
    configure();
    testkit::SdkDrive const d = drive();
    Glimpse::Simulation::setTruth(std::make_shared<DriveTruth>(d));
    startFeeding(d, ceiling());
    relocate("task-3", {candidate(2.0, 5.0, 0.0)});
    ASSERT_TRUE(waitFor([this] { return client_.vision("").size() >= 3; }));
    EXPECT_EQ(client_.vision("").back().error, 0);
    images_ = false;
    ASSERT_TRUE(waitFor([this] {
        auto const p = client_.vision("");
        return !p.empty() && p.back().error == 7;
    }));
    odometry_ = false;
    ASSERT_TRUE(waitFor([this] {
        auto const p = client_.vision("");
        return !p.empty() && p.back().error == 8;
    }));
    images_ = true;
    odometry_ = true;
}

TEST_F(SdkTopCamera, ExposureRequestsReachTheSensorCallback) {
    configure();
    image(cv::Mat(1024, 1280, CV_8UC1, cv::Scalar(50)));
    auto const cameras = client_.ownCamera();
    ASSERT_EQ(cameras.size(), 1u);
    EXPECT_EQ(cameras[0].sensor, static_cast<uint32_t>(kCamera));
    EXPECT_EQ(cameras[0].type, 1);
    EXPECT_EQ(cameras[0].open, 0);
    ASSERT_TRUE(cameras[0].settings);
    EXPECT_EQ(cameras[0].exposure, 10);
    EXPECT_EQ(cameras[0].gain, 85);
}

TEST_F(SdkTopCamera, FloorCodeTasksReachTheTaskCallback) {
    configure();
    struct Step {
        int command;
        char const* id;
    };
    for (Step const s : {Step{2201, "T1"}, Step{99, "foreign"}, Step{99, "T1"}, Step{2201, "T2"}, Step{2202, "T2"}}) {
        int const argument = 0;
        YqLocalizationTask(handle_, &s.command, &argument, s.id, static_cast<uint32_t>(std::strlen(s.id)), "", 0);
    }
    auto const tasks = client_.copy(client_.tasks);
    std::vector<std::pair<int, std::string>> const expected = {{2201, "T1"}, {99, "T1"}, {2201, "T2"}, {2202, "T2"}};
    EXPECT_EQ(tasks, expected);
    if (tasks != expected) {
        for (auto const& l : client_.copy(client_.logs)) std::printf("%s\n", l.c_str());
    }
}

TEST_F(SdkTopCamera, DrawnTagInAZoneSnapsTheAlongTrackCoordinate) {
    write("vismap/glimpse.json", R"({"cam_ctrl": [{"exposure": 30, "gain": 60, "bias": [0.0, 0.01],
        "target": [3.0, 7.0, 0.0], "zone": [[0, 0], [10, 0], [10, 10], [0, 10]]}]})");
    configure();
    odometry(0.0, 0.0, 0.0);
    YqPoseWithCovariance mark = candidate(1.0, 2.0, 0.0);
    mark.covariance[0] = -1.0f;
    mark.covariance[7] = -1.0f;
    relocate("place", {mark});
    cv::Mat const tag = tagImage(0.03);
    ASSERT_TRUE(waitFor([&] {
        image(tag);
        odometry(0.0, 0.0, 0.0);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        auto const p = client_.vision("");
        return !p.empty() && std::fabs(p.back().x - 3.02) < 0.003;
    })) << "x snaps to target[0] + (t[1] - bias[1])";
    EXPECT_NEAR(client_.vision("").back().y, 2.0, 1e-5);
    // Inside the zone every image asks for the zone's setting.
    bool zone = false;
    for (auto const& c : client_.ownCamera()) zone = zone || (c.exposure == 30 && c.gain == 60 && c.open == 0);
    EXPECT_TRUE(zone);
}

TEST_F(SdkTopCamera, TheCameraIsOpenedAgainAfterStopAndStart) {
    configure();
    relocate("wake", {candidate(2.0, 5.0, 0.0)});  // the organizer switches the vision source on
    auto opened = [this] {
        for (auto const& c : client_.ownCamera()) {
            if (c.open == 1) return true;
        }
        return false;
    };
    ASSERT_TRUE(waitFor(opened));
    operate(false);
    auto const closing = client_.ownCamera();
    ASSERT_FALSE(closing.empty());
    EXPECT_EQ(closing.back().open, 2);
    client_.clear();
    operate(true);
    relocate("wake-2", {candidate(2.0, 5.0, 0.0)});
    EXPECT_TRUE(waitFor(opened));
}

TEST_F(SdkTopCamera, OrganizerHandsOverToVisionAndBack) {
    // Floor codes lead by default; the vision region spans x 5 to 10. The robot starts on code C0,
    // drives through the vision region and on to code C1.
    write("site.feature.json", R"({"LocRegion": {"vision": [{"xmin": 5, "xmax": 10, "ymin": 0, "ymax": 10}]},
        "QrInfo": {"C0": [2, 5, 0], "C1": [10.6, 5, 0]}})");
    codes_ = {{"C0", {2.0, 5.0, 0.0}}, {"C1", {10.6, 5.0, 0.0}}};
    configure(false, R"(["qr", "vision"])");
    testkit::SdkDriveConfig config;
    config.speed = 0.5;
    config.start_ms = clock_.now() + 3000;
    testkit::SdkDrive const d = testkit::sdkDrive(room(), {{2.0, 5.0}, {13.0, 5.0}}, config);
    Glimpse::Simulation::setTruth(std::make_shared<DriveTruth>(d));
    startFeeding(d, ceiling());
    relocate("start", {candidate(2.0, 5.0, 0.0)});
    auto firstOf = [this](int type) -> Tracked const* {
        static Tracked found;
        for (auto const& t : client_.copy(client_.tracked)) {
            if (t.type == type && t.error == 0) {
                found = t;
                return &found;
            }
        }
        return nullptr;
    };
    ASSERT_TRUE(waitFor([&] { return firstOf(YQ_SOURCE_FLOOR_CODE) != nullptr; }, 30000)) << "floor codes lead first";
    ASSERT_TRUE(waitFor([&] { return firstOf(YQ_SOURCE_VISION) != nullptr; }, 30000)) << "vision takes over";
    Tracked const vision = *firstOf(YQ_SOURCE_VISION);
    EXPECT_GE(vision.x, 5.0);
    EXPECT_LE(vision.x, 10.0);
    // Back to floor codes past the region, on the next code.
    ASSERT_TRUE(waitFor([&] {
        auto const all = client_.copy(client_.tracked);
        bool sawVision = false;
        for (auto const& t : all) {
            sawVision = sawVision || t.type == YQ_SOURCE_VISION;
            if (sawVision && t.type == YQ_SOURCE_FLOOR_CODE && t.error == 0 && t.x > 10.0) return true;
        }
        return false;
    }, 40000)) << "floor codes lead again";
    // While vision led, only vision results reached the client.
    bool leading = false;
    for (auto const& t : client_.copy(client_.tracked)) {
        if (t.type == YQ_SOURCE_VISION) leading = true;
        if (leading && t.type == YQ_SOURCE_FLOOR_CODE && t.x < 10.0) ADD_FAILURE() << "floor code result at " << t.x;
    }
}

}  // namespace
