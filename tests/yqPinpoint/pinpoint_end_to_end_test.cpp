// The tag pose module as a host runs it: the real libyqPinpoint.so and libyqLogger.so loaded from a
// temporary bin/lib folder, a recorder module for "task", "QRRelocStatus" and "set::data_pool", a
// camera feeder sending rendered top-camera frames on "image_raw" while an odometry sender drives the
// robot at 0.3 m/s. A mapping run's recording under a grid of ceiling tags is turned into the global
// tag map; then the robot drives under the tags and is relocalized, and a tag of another map asks for
// one map switch.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <QDir>
#include <QFile>
#include <QString>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kit/tag_recording.h"
#include "kit/test_paths.h"
#include "params_parser/CameraParser.h"
#include "yqCamera/ImageItem.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/stRelocateExtends.h"
#include "yqCommon/stSwitchMapExtends.h"
#include "yqCommon/stTask.h"
#include "yqCommon/time_utils.h"
#include "yqFramework/ModuleFactories.h"
#include "yqFramework/ModuleImpl.h"
#include "yqFramework/ModuleLoader.h"
#include "yqFramework/Sender.h"
#include "yqPinpoint/ImageInfo.h"

namespace {

// The robot drives along y = 0 at heading 0; x grows at the drive's speed (kSpeed unless a drive
// names another) from its start.
constexpr double kSpeed = 0.3;

struct Published {
    int command;
    uint64_t at;  // receipt time, ms
    double x, y, theta;
    std::string map;
};

class Recorder : public framework::ModuleImpl {
public:
    explicit Recorder(QString const& name) : framework::ModuleImpl(name) {
        register_interface("task", &Recorder::task, this);
        register_interface("QRRelocStatus", &Recorder::status, this);
        register_interface("set::data_pool", &Recorder::pool, this);
        instance() = this;
    }
    int initialize() override { return 0; }
    void uninitialize() override {}
    static Recorder*& instance() {
        static Recorder* r = nullptr;
        return r;
    }
    std::vector<Published> published() {
        std::lock_guard<std::mutex> lock(mutex_);
        return published_;
    }
    int statuses() {
        std::lock_guard<std::mutex> lock(mutex_);
        return statuses_;
    }
    std::vector<std::string> tagIds() {
        std::lock_guard<std::mutex> lock(mutex_);
        return ids_;
    }

private:
    void task(stTask const& t) {
        Published p{t.command, common::get_cur_ts(), 0, 0, 0, ""};
        if (auto r = stRelocateExtends::of(t)) {
            if (r->candidates.empty()) return;
            p.x = r->candidates[0].x;
            p.y = r->candidates[0].y;
            p.theta = r->candidates[0].theta;
        } else if (auto m = stSwitchMapExtends::of(t)) {
            p.x = m->reloc_pose.x;
            p.y = m->reloc_pose.y;
            p.theta = m->reloc_pose.theta;
            p.map = m->map_id;
        } else {
            return;  // the mapping tasks the test sends
        }
        std::lock_guard<std::mutex> lock(mutex_);
        published_.push_back(p);
    }
    void status(int& v) {
        std::lock_guard<std::mutex> lock(mutex_);
        statuses_ += v;
    }
    void pool(std::string const& key, std::string const& value) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (key == "qr_info") ids_.push_back(value);
    }
    std::mutex mutex_;
    std::vector<Published> published_;
    int statuses_{0};
    std::vector<std::string> ids_;
};

framework::ModuleImpl* makeRecorder() { return new Recorder(QStringLiteral("Recorder")); }

testkit::TagCamera topCamera() {
    testkit::TagCamera camera;
    camera.fx = camera.fy = 1110.0;
    camera.cx = 961.5;
    camera.cy = 540.0;
    camera.dist = {-0.05, 0.0, 0.0, 0.0, 0.0};
    return camera;
}

// Map "hall": tags every 1.5 m along the drive; map "store": one tag at x = 20 (its own map's frame).
std::vector<testkit::CeilingTag> ceilingTags() {
    std::vector<testkit::CeilingTag> tags;
    int ids[] = {5, 150, 12, 260, 33};
    for (int i = 0; i < 5; ++i)
        tags.push_back({ids[i], ids[i] / 100 * 0.1 + 0.3, 1.5 + 1.5 * i, 0.05 * i, 2.5, 0.3 * i});
    tags.push_back({77, 0.3, 20.0, 0.0, 2.5, 0.0});
    return tags;
}

camera::CameraParams topCameraRecord(testkit::TagCamera const& c, testkit::CameraMount const& mount) {
    camera::CameraParams r;
    r.device_params.location = 3;
    r.device_params.camera_type = 5;
    r.calibrated_params.fx = static_cast<float>(c.fx / 1.5);
    r.calibrated_params.fy = static_cast<float>(c.fy / 1.5);
    r.calibrated_params.cx = static_cast<float>(c.cx / 1.5);
    r.calibrated_params.cy = static_cast<float>(c.cy / 1.5);
    r.calibrated_params.k1 = static_cast<float>(c.dist[0]);
    r.calibrated_params.camera_x = mount.x;
    r.calibrated_params.camera_y = mount.y;
    r.calibrated_params.camera_z = mount.z;
    return r;
}

class PinpointEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("HOME", home_.path().c_str(), 1);
        ASSERT_TRUE(testkit::writeFile(home_.file("bralon/params/apriltag_info.json"),
                                       R"({"apriltag_type": "tag36h11", "tag_size": 0.3, "max_linear_speed": 0.5,)"
                                       R"( "worker_start_delay_ms": 0})"));
        QString const lib = QString::fromStdString(tree_.file("bin/lib/"));
        QDir().mkpath(lib);
        ASSERT_TRUE(QFile::copy(QStringLiteral(YQ_PINPOINT_MODULE), lib + "libyqPinpoint.so"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(YQ_LOGGER_MODULE), lib + "libyqLogger.so"));
        // Two cameras configured; the description is the top camera's.
        camera::CameraParams front;
        front.device_params.location = 1;
        common::ConfigReader::instance().setConfigByCode(
            QStringLiteral("Camera"), std::vector<camera::CameraParams>{front, topCameraRecord(topCamera(), mount_)});
        framework::ResidentModuleFactory::instance().registerClass("Recorder", &makeRecorder);
        ASSERT_EQ(framework::ModuleLoader::load("Logger", lib), 0);
        ASSERT_EQ(framework::ModuleLoader::load("Recorder", ""), 0);
        ASSERT_EQ(framework::ModuleLoader::load("Pinpoint", lib), 0)
            << framework::ModuleLoader::last_error_string().toStdString();
        ASSERT_EQ(framework::ModuleLoader::initialize(), 0);
    }
    void TearDown() override {
        stopDriving();
        framework::ModuleLoader::uninitialize();
        framework::ModuleLoader::unload();
    }

    void sendTask(int command) {
        stTask task;
        task.command = command;
        framework::ModuleImpl::call(YQ_SENDER, "task", task);
    }
    // A mapping run over [x0, x1] at y = 0 recorded under map_name, then its tag map built.
    void mappingRun(std::string const& mapName, double x0, double x1, std::string const& folder) {
        sendTask(901);
        testkit::RecordingWriter rec(home_.file("bralon/Data_log/" + folder), ceiling_.cameraDescription());
        int64_t t = 1700000000000;
        for (double x = x0; x <= x1 + 1e-9; x += 0.25, t += 1000) rec.add(ceiling_.frame(x, 0.0, 0.0), x, 0.0, 0.0, t);
        sendTask(902);
        QR_POSE::ImageInfo info;
        info.map_name = mapName;
        info.image_path = rec.imagePath();
        info.pose_log_path = rec.poseLogPath();
        framework::ModuleImpl::call(YQ_SENDER, "map_path_info", info);
    }
    double truthX(uint64_t t) const {
        return startX_ + speed_ * (static_cast<double>(t) - static_cast<double>(start_)) / 1000.0;
    }
    // Drives from x0 for seconds: odometry every 20 ms, a camera frame as fast as they render.
    // Ends early once done() holds (checked between frames).
    void drive(double x0, double seconds, std::function<bool()> const& done = nullptr, double speed = kSpeed) {
        startX_ = x0;
        speed_ = speed;
        start_ = common::get_cur_ts();
        end_ = start_ + static_cast<uint64_t>(seconds * 1000);
        running_ = true;
        odometry_ = std::thread([this] {
            while (running_ && common::get_cur_ts() < end_) {
                algo::RobotState s;
                s.timestamp = common::get_cur_ts();
                s.x = truthX(s.timestamp);
                s.vx = speed_;
                framework::ModuleImpl::call(YQ_SENDER, "odometry", s);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        testkit::TagCeiling camera(ceiling_.tags(), mount_, topCamera());
        // The robot is already under way when the camera's frames start.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        while (common::get_cur_ts() < end_ && !(done && done())) {
            uint64_t const t = common::get_cur_ts();
            auto item = std::make_shared<valgo::ImageItem>();
            item->location = 3;
            item->timestamp = t;
            item->image = camera.frame(truthX(t), 0.0, 0.0, true, static_cast<uint32_t>(t));
            framework::ModuleImpl::call(YQ_SENDER, "image_raw", valgo::ImageItemPtr(item));
            std::this_thread::sleep_for(std::chrono::milliseconds(150));  // a few frames a second
        }
        stopDriving();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the last step finishes
    }
    void stopDriving() {
        running_ = false;
        if (odometry_.joinable()) odometry_.join();
    }

    testkit::TempDir home_;
    testkit::TempDir tree_;
    // The camera at the height of the vehicle frame's origin: a tilt error b of a frontal tag's pose
    // would move the vehicle pose by camera_z * sin(b) (4 cm for 0.5 m and 5 degrees).
    testkit::CameraMount mount_{0.2, 0.0, 0.0};
    testkit::TagCeiling ceiling_{ceilingTags(), mount_, topCamera()};
    std::atomic<bool> running_{false};
    std::thread odometry_;
    double startX_{0.0};
    double speed_{kSpeed};
    uint64_t start_{0};
    uint64_t end_{0};
};

TEST_F(PinpointEndToEnd, BuildsTheTagMapThenRelocalizesAndSwitchesMaps) {
    framework::ModuleImpl::call(YQ_SENDER, "change_map", std::string("hall"));

    // (a) Two mapping runs: "hall" under its five tags, "store" under its one.
    mappingRun("hall", 1.1, 7.9, "2026_01_01_10_00_00");
    mappingRun("store", 19.6, 20.4, "2026_01_01_11_00_00");
    nlohmann::json const map =
        nlohmann::json::parse(testkit::readFile(home_.file("bralon/map/global_qr_map.json")), nullptr, false);
    ASSERT_TRUE(map.is_object()) << testkit::readFile(home_.file("bralon/map/global_qr_map.json"));
    ASSERT_EQ(map.size(), 6u) << map.dump();
    for (testkit::CeilingTag const& tag : ceiling_.tags()) {
        SCOPED_TRACE(tag.id);
        nlohmann::json const& entry = map[std::to_string(tag.id)];
        EXPECT_EQ(entry["map_name"], tag.id == 77 ? "store" : "hall");
        std::vector<double> const m = entry["global_matrix"].get<std::vector<double>>();
        EXPECT_NEAR(m[3], tag.x, 0.01);
        EXPECT_NEAR(m[7], tag.y, 0.01);
        EXPECT_NEAR(std::remainder(std::atan2(m[4], m[0]) - tag.yaw, 2 * M_PI), 0.0, 0.3 * M_PI / 180);
    }

    // (b) Driving under the "hall" tags: the first and the fifth sighting publish, carried to the
    // moment of publication. On a machine so loaded that a step ends more than 2 s after its image (or
    // the odometry stalls for 500 ms) the carrying is refused by design and the image's own pose goes
    // out: such a publication must still be the true pose of a moment of the last 2.5 s. So that one
    // carried publication is seen even then, the pass under the tags is driven up to three times,
    // each after a stretch without tags that ends the sighting.
    int carried = 0;
    for (int pass = 0; pass < 3 && carried == 0; ++pass) {
        if (pass > 0) drive(12.0, 2.0);
        size_t const before = Recorder::instance()->published().size();
        drive(2.0, 8.0);
        std::vector<Published> const now = Recorder::instance()->published();
        ASSERT_GE(now.size() - before, 2u);
        for (size_t i = before; i < now.size(); ++i) {  // against this pass's truth
            Published const& p = now[i];
            SCOPED_TRACE(p.at);
            EXPECT_EQ(p.command, 1);
            if (std::fabs(p.x - truthX(p.at)) <= 0.01) {
                ++carried;
            } else {
                EXPECT_GE(p.x, truthX(p.at - 2500) - 0.01);
                EXPECT_LE(p.x, truthX(p.at) + 0.01);
            }
            EXPECT_NEAR(p.y, 0.0, 0.01);
            EXPECT_NEAR(p.theta, 0.0, 0.3 * M_PI / 180);
        }
        std::printf("pass %d under the hall tags: %zu publications, %d carried so far\n", pass + 1,
                    now.size() - before, carried);
    }
    std::vector<Published> const hall = Recorder::instance()->published();
    EXPECT_GE(carried, 1);
    EXPECT_EQ(Recorder::instance()->statuses(), static_cast<int>(hall.size()));
    EXPECT_FALSE(Recorder::instance()->tagIds().empty());

    // A stretch without tags ends the sighting; then a tag of map "store": one switch, carrying the
    // pose the tag gives in that map.
    drive(12.0, 4.0);
    auto const switched = [] {
        for (Published const& p : Recorder::instance()->published()) {
            if (p.command == 14) return true;
        }
        return false;
    };
    // Slowly, so that the tag stays in the image's centre area for many frames even when a loaded
    // machine renders few of them.
    drive(19.6, 20.0, switched, 0.08);
    std::vector<Published> const all = Recorder::instance()->published();
    std::vector<Published> switches;
    for (std::size_t i = hall.size(); i < all.size(); ++i) {
        if (all[i].command == 14) switches.push_back(all[i]);
    }
    ASSERT_EQ(switches.size(), 1u);
    EXPECT_EQ(switches[0].map, "store");
    EXPECT_GE(switches[0].x, truthX(switches[0].at - 2500) - 0.01);
    EXPECT_LE(switches[0].x, truthX(switches[0].at) + 0.01);
}

}  // namespace
