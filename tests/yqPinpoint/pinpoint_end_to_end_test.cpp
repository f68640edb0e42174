// The tag pose module as a host runs it: the real libyqPinpoint.so and libyqLogger.so loaded from a
// temporary bin/lib folder, a recorder module for "task", "QRRelocStatus" and "set::data_pool", a
// camera feeder sending rendered top-camera frames on "image_raw" while an odometry sender drives the
// robot at up to 0.3 m/s. A mapping run's recording under a grid of ceiling tags is turned into the
// global tag map; then the robot drives under the tags and is relocalized, and a tag of another map
// asks for one map switch.
//
// The drives are paced by the camera frames, not by the clock: a drive covers a stretch of the floor
// and ends once the module has answered what the step looks for (counted in the frames it processed);
// the robot keeps one speed for a whole drive, slowed where frames render slowly (a sanitizer build on
// a loaded machine) so that it moves at most kStepPerFrame between two frames.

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

#include "build_paths.h"
#include "kit/tag_recording.h"
#include "kit/test_paths.h"
#include "kit/test_wait.h"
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
// names another, less where frames come slowly) from its start.
constexpr double kSpeed = 0.3;
// The most the robot moves between two camera frames: a tag stays in the image's centre area for
// about 2.5 m of the drive, so it is seen in some 16 frames or more.
constexpr double kStepPerFrame = 0.15;
// The camera feeder's pause after each frame.
constexpr int kFramePauseMs = 150;

struct Published {
    int command;
    uint64_t at;  // receipt time, ms
    double x, y, theta;
    std::string map;
    // The image the publication comes from was taken by the module's worker after this moment (ms):
    // the receipt of the last "qr_info" -1 or of a task of an earlier step.
    uint64_t taken_after;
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
    // Images the module looked at and found no tag in ("qr_info" -1).
    int misses() {
        std::lock_guard<std::mutex> lock(mutex_);
        int n = 0;
        for (std::string const& id : ids_) n += id == "-1";
        return n;
    }

private:
    void task(stTask const& t) {
        Published p{t.command, common::get_cur_ts(), 0, 0, 0, "", 0};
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
        // A step sends its tasks after all of its "qr_info": the tasks of one step share the boundary.
        p.taken_after = step_boundary_;
        last_task_ = p.at;
        published_.push_back(p);
    }
    void status(int& v) {
        std::lock_guard<std::mutex> lock(mutex_);
        statuses_ += v;
    }
    // Every step of the worker starts with its "qr_info": one -1 when the image has no tag (a step
    // that publishes nothing), else one per tag. So a "qr_info" after a task opens a later step, and a
    // -1 closes its own.
    void pool(std::string const& key, std::string const& value) {
        if (key != "qr_info") return;
        uint64_t const now = common::get_cur_ts();
        std::lock_guard<std::mutex> lock(mutex_);
        ids_.push_back(value);
        step_boundary_ = std::max(step_boundary_, last_task_);
        if (value == "-1") step_boundary_ = now;
    }
    std::mutex mutex_;
    uint64_t step_boundary_{0};
    uint64_t last_task_{0};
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
        // The robot's folders under a data root of the test's own; HOME is never used.
        ::setenv("YQ_DATA_ROOT", home_.file("bralon").c_str(), 1);
        ASSERT_TRUE(testkit::writeFile(home_.file("bralon/params/apriltag_info.json"),
                                       R"({"apriltag_type": "tag36h11", "tag_size": 0.3, "max_linear_speed": 0.5,)"
                                       R"( "worker_start_delay_ms": 0})"));
        QString const lib = QString::fromStdString(tree_.file("bin/lib/"));
        QDir().mkpath(lib);
        ASSERT_TRUE(QFile::copy(QString(YQ_PINPOINT_MODULE), lib + "libyqPinpoint.so"));
        ASSERT_TRUE(QFile::copy(QString(YQ_LOGGER_MODULE), lib + "libyqLogger.so"));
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
        ::unsetenv("YQ_DATA_ROOT");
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
        uint64_t const began = common::get_cur_ts();
        int frames = 0;
        for (double x = x0; x <= x1 + 1e-9; x += 0.25, t += 1000, ++frames) {
            rec.add(ceiling_.frame(x, 0.0, 0.0), x, 0.0, 0.0, t);
        }
        // The first drive's pace: frames cost about what these did (saving included), plus the pause.
        frameMs_ = static_cast<double>(common::get_cur_ts() - began) / frames + kFramePauseMs;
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
    // Drives from x0 toward x1 at one speed: `speed`, or less where the last frames came so slowly
    // that the robot would move more than kStepPerFrame between two of them. Odometry every 20 ms, a
    // camera frame as fast as they render (at the drive's own pace from the start: the renderer is
    // ready before the robot moves). Ends at x1, or once done() holds (checked between frames).
    // Returns the number of frames sent.
    int drive(double x0, double x1, std::function<bool()> const& done = nullptr, double speed = kSpeed) {
        startX_ = x0;
        // Half again the last pace's time per frame, for a machine that gets slower during the drive.
        speed_ = std::min(speed, kStepPerFrame * 1000.0 / (1.5 * frameMs_));
        start_ = common::get_cur_ts();
        running_ = true;
        odometry_ = std::thread([this] {
            while (running_) {
                algo::RobotState s;
                s.timestamp = common::get_cur_ts();
                s.x = truthX(s.timestamp);
                s.vx = speed_;
                framework::ModuleImpl::call(YQ_SENDER, "odometry", s);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        // The robot is already under way when the camera's frames start.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        int frames = 0;
        drive_first_frame_ = frames_.size();
        uint64_t const first = common::get_cur_ts();
        while (truthX(common::get_cur_ts()) < x1 && !(done && done())) {
            uint64_t const t = common::get_cur_ts();
            auto item = std::make_shared<valgo::ImageItem>();
            item->location = 3;
            item->timestamp = t;
            item->image = ceiling_.frame(truthX(t), 0.0, 0.0, true, static_cast<uint32_t>(t));
            framework::ModuleImpl::call(YQ_SENDER, "image_raw", valgo::ImageItemPtr(item));
            frames_.push_back({common::get_cur_ts(), truthX(t)});
            std::this_thread::sleep_for(std::chrono::milliseconds(kFramePauseMs));  // a few frames a second
            ++frames;
        }
        stopDriving();
        if (frames > 0) frameMs_ = static_cast<double>(common::get_cur_ts() - first) / frames;
        std::printf("drive from %.2f at %.3f m/s: %d frames, %.0f ms each\n", x0, speed_, frames, frameMs_);
        return frames;
    }
    // The least x the image of a publication of the last drive can show: that of the newest frame
    // handed over before the worker took the image (taken_after), or of the drive's first frame.
    double oldestImageX(Published const& p) const {
        double x = frames_.size() > drive_first_frame_ ? frames_[drive_first_frame_].x : startX_;
        for (std::size_t i = drive_first_frame_; i < frames_.size(); ++i) {
            if (frames_[i].handed < p.taken_after) x = frames_[i].x;
        }
        return x;
    }
    // Until the module has looked at n more images without a tag: a sighting has ended after
    // three of them.
    std::function<bool()> missedFrames(int n) {
        int const target = Recorder::instance()->misses() + n;
        return [target] { return Recorder::instance()->misses() >= target; };
    }
    // Until n relocalizations (and their statuses) more have been published.
    static std::function<bool()> publications(std::size_t n) {
        std::size_t const target = Recorder::instance()->published().size() + n;
        return [target] { return Recorder::instance()->published().size() >= target; };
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
    double frameMs_{1000.0};  // the time from one camera frame to the next in the last drive
    struct Frame {
        uint64_t handed;  // the hand-over had returned by then (ms)
        double x;         // the robot's x at the image's time stamp
    };
    std::vector<Frame> frames_;
    std::size_t drive_first_frame_{0};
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
    // out (or one carried to the newest odometry): such a publication must still be the true pose of
    // a moment between the image the worker could have taken and the publication. So that one
    // carried publication is seen even then, the pass under the tags is driven up to three times,
    // each after a stretch without tags that ends the sighting (three images without a tag).
    // A pass ends with its two publications, or where the last tag leaves the centre area.
    int carried = 0;
    for (int pass = 0; pass < 3 && carried == 0; ++pass) {
        if (pass > 0) drive(12.0, 16.0, missedFrames(3));
        size_t const before = Recorder::instance()->published().size();
        drive(2.0, 8.5, publications(2));
        std::vector<Published> const now = Recorder::instance()->published();
        ASSERT_GE(now.size() - before, 2u);
        for (size_t i = before; i < now.size(); ++i) {  // against this pass's truth
            Published const& p = now[i];
            SCOPED_TRACE(p.at);
            EXPECT_EQ(p.command, 1);
            if (std::fabs(p.x - truthX(p.at)) <= 0.01) {
                ++carried;
            } else {
                EXPECT_GE(p.x, oldestImageX(p) - 0.01);
                EXPECT_LE(p.x, truthX(p.at) + 0.01);
            }
            EXPECT_NEAR(p.y, 0.0, 0.01);
            EXPECT_NEAR(p.theta, 0.0, 0.3 * M_PI / 180);
            std::printf("publication %.3f m from the truth at its receipt\n", p.x - truthX(p.at));
        }
        std::printf("pass %d under the hall tags: %zu publications, %d carried so far\n", pass + 1,
                    now.size() - before, carried);
    }
    std::vector<Published> const hall = Recorder::instance()->published();
    EXPECT_GE(carried, 1);
    // Each status follows its relocalization on the module's worker.
    EXPECT_TRUE(testkit::waitUntil([&] { return Recorder::instance()->statuses() == static_cast<int>(hall.size()); }))
        << Recorder::instance()->statuses() << " statuses for " << hall.size() << " publications";
    EXPECT_FALSE(Recorder::instance()->tagIds().empty());

    // A stretch without tags ends the sighting; then a tag of map "store": one switch, carrying the
    // pose the tag gives in that map.
    drive(12.0, 16.0, missedFrames(3));
    auto const switched = [] {
        for (Published const& p : Recorder::instance()->published()) {
            if (p.command == 14) return true;
        }
        return false;
    };
    // Slowly, so that the tag stays in the image's centre area for many frames.
    drive(19.6, 21.2, switched, 0.08);
    std::vector<Published> const all = Recorder::instance()->published();
    std::vector<Published> switches;
    for (std::size_t i = hall.size(); i < all.size(); ++i) {
        if (all[i].command == 14) switches.push_back(all[i]);
    }
    ASSERT_EQ(switches.size(), 1u);
    EXPECT_EQ(switches[0].map, "store");
    EXPECT_GE(switches[0].x, oldestImageX(switches[0]) - 0.01);
    EXPECT_LE(switches[0].x, truthX(switches[0].at) + 0.01);
}

}  // namespace
