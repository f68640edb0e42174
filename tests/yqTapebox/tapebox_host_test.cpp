// TapeboxModule: the real libyqTapebox.so loaded through the framework's loader beside the real data
// center, logging module and camera module, with the test kit's scripted camera as the top camera
// (1280 x 1024 frames whose brightness follows the exposure and gain last set, with the slopes of the
// exposure plan) and the test kit's site driving scans, poses and odometry over the bus.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "algo/foundation/laser_item.h"
#include "build_paths.h"
#include "kit/mapping_feed.h"
#include "kit/scripted_camera.h"
#include "kit/test_paths.h"
#include "kit/test_wait.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/ImageItem.h"
#include "yqCommon/stTask.h"
#include "yqFramework/ModuleFactories.h"
#include "yqFramework/ModuleImpl.h"
#include "yqFramework/ModuleLoader.h"

namespace {

// What reaches the bus: the top camera's frame brightness in arrival order, and the camera tasks.
struct TapeHostSeen {
    std::mutex mutex;
    std::vector<int> brightness;
    std::vector<stTask> tasks;
    void clear() {
        std::lock_guard<std::mutex> lock(mutex);
        brightness.clear();
        tasks.clear();
    }
};
TapeHostSeen g_host_seen;

class TapeHostPeers : public framework::ModuleImpl {
public:
    explicit TapeHostPeers(QString const& name) : framework::ModuleImpl(name) {
        register_interface("image", &TapeHostPeers::image, this);
        register_interface("task", &TapeHostPeers::task, this);
    }
    int initialize() override { return 0; }
    void uninitialize() override {}

private:
    void image(std::shared_ptr<valgo::ImageItem> const& item) {
        if (!item || item->location != 3 || item->image.empty()) return;
        std::lock_guard<std::mutex> lock(g_host_seen.mutex);
        g_host_seen.brightness.push_back(static_cast<int>(cv::mean(item->image)[0]));
    }
    void task(stTask const& t) {
        if (t.task_id.rfind("LOC_TASK", 0) != 0) return;
        std::lock_guard<std::mutex> lock(g_host_seen.mutex);
        g_host_seen.tasks.push_back(t);
    }
};
framework::ModuleImpl* createTapeHostPeers(QString const& name) { return new TapeHostPeers(name); }
bool const kTapeHostPeersRegistered = [] {
    framework::MemModuleFactory::instance().registerClass("TapeHostPeers", &createTapeHostPeers);
    return true;
}();

// The brightness of a frame under (exposure, gain): the gain's slope of the plan's level nearest to the
// exposure, times the gain.
int TapeBrightness(int exposure, int gain) {
    double const levels[3] = {10, 20, 30};
    double const slopes[3] = {0.99, 1.78, 2.25};
    int best = 0;
    for (int k = 1; k < 3; ++k) {
        if (std::fabs(levels[k] - exposure) < std::fabs(levels[best] - exposure)) best = k;
    }
    return std::clamp(static_cast<int>(std::lround(slopes[best] * gain)), 0, 255);
}

cv::Mat TopFrame(int) {
    int exposure = 10;
    int gain = 5;
    std::istringstream(testkit::ScriptedCameras::lastArgs(3, "SetExposureAndGain")) >> exposure >> gain;
    return cv::Mat(1024, 1280, CV_8UC1, cv::Scalar(TapeBrightness(exposure, gain)));
}

template <class... A>
void HostCall(std::string const& name, A&&... args) {
    framework::ModuleImpl::call(YQ_SENDER, name, std::forward<A>(args)...);
}

void HostCommand(int command) {
    stTask task;
    task.task_id = "host" + std::to_string(command);
    task.command = command;
    HostCall("task", task);
}

algo::RobotState HostState(testkit::Pose2 const& p) {
    algo::RobotState s;
    s.x = p.x;
    s.y = p.y;
    s.theta = p.theta;
    return s;
}

double Cut3(double v) { return static_cast<int>(v * 1000) / 1000.0; }

std::string const kTopCamera =
    "[camera0]\nlocation=3\ncamera_type=90\nport=usb\nframe=20\nori_width=1280\nori_height=1024\n"
    "rect_width=1280\nrect_height=1024\nresize_width=1280\nresize_height=1024\ndistortion_correction=0\n"
    "fx=612.5\nfy=611.25\ncx=640\ncy=512\n";

class TapeboxModule : public ::testing::Test {
protected:
    void SetUp() override {
        g_host_seen.clear();
        testkit::ScriptedCameras::reset();
        testkit::CameraScript script;
        script.frame = &TopFrame;
        testkit::ScriptedCameras::setScript(3, script);
        root_ = dir_.file("bralon");
        point_log_ = dir_.file("run/data.log");
        std::filesystem::create_directories(dir_.file("run"));
        std::filesystem::create_directories(dir_.file("crate"));
        ASSERT_TRUE(testkit::writeFile(root_ + "/params/config_install_AB1.ini",
                                       "[camera0]\nlocation=3\nfx=612.5\nfy=611.25\ncx=640\ncy=512\n"));
        ASSERT_TRUE(testkit::writeFile(dir_.file("config_user.ini"),
                                       kTopCamera + "[CameraModule]\nlog_root=" + dir_.file("log") +
                                           "\n[Crate]\nsnapshotFolder=" + dir_.file("crate") +
                                           "\n[Robot]\nrobot_type=AB1\n[Spool]\ndata_root=" + root_ +
                                           "\n[Tapebox]\npoint_log=" + point_log_ + "\n"));
        auto& reader = common::ConfigReader::instance();
        reader.clearConfFiles();
        reader.setConfPath(QString::fromStdString(dir_.path() + "/"));
        reader.addConfFile("config_user.ini");
        ASSERT_EQ(framework::ModuleLoader::load("TapeHostPeers", QString()), 0);
        for (char const* name : {"Crate", "Logger", "Camera", "Tapebox"}) {
            ASSERT_EQ(framework::ModuleLoader::load(name, QString(TAPEBOX_LIB_DIR)), 0)
                << name << ": " << framework::ModuleLoader::last_error_string().toStdString();
            framework::ModuleLoader::initialize(name);
        }
    }
    void TearDown() override {
        for (char const* name : {"Tapebox", "Camera", "Crate", "Logger", "TapeHostPeers"}) {
            if (framework::ModuleLoader::contains(name)) {
                framework::ModuleLoader::uninitialize(name);
                framework::ModuleLoader::unload(name);
            }
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        common::ConfigReader::instance().clearConfFiles();
    }
    std::vector<stTask> Tasks(int command) {
        std::lock_guard<std::mutex> lock(g_host_seen.mutex);
        std::vector<stTask> out;
        for (auto const& t : g_host_seen.tasks) {
            if (t.command == command) out.push_back(t);
        }
        return out;
    }
    std::vector<int> Brightness() {
        std::lock_guard<std::mutex> lock(g_host_seen.mutex);
        return g_host_seen.brightness;
    }
    // The newest recording folder under the data root.
    std::string Recording() const {
        std::string newest;
        std::error_code error;
        for (auto const& entry : std::filesystem::directory_iterator(root_ + "/Data_log", error)) {
            newest = std::max(newest, entry.path().string() + "/");
        }
        return newest;
    }

    testkit::ScriptedCameraKind kind_;  // the scripted driver under camera_type 90 while the test runs
    testkit::TempDir dir_;
    std::string root_;
    std::string point_log_;
};

TEST_F(TapeboxModule, RecordingSteersTheTopCameraIntoTheBandAndWritesImagesWithTheFedPoses) {
    size_t const before = Brightness().size();
    HostCommand(2207);
    ASSERT_EQ(Tasks(700).size(), 1u);
    EXPECT_EQ(Tasks(700)[0].sub_command, 3);
    // Within 30 frames of the top camera the exposure tasks bring the score into the band.
    ASSERT_TRUE(testkit::waitUntil([&] { return Brightness().size() >= before + 30; }, 30000));
    std::vector<int> const seen = Brightness();
    auto const first_in_band =
        std::find_if(seen.begin() + static_cast<long>(before), seen.begin() + static_cast<long>(before) + 30,
                     [](int b) { return b > 90 && b < 110; });
    EXPECT_NE(first_in_band, seen.begin() + static_cast<long>(before) + 30)
        << "brightness after the start: "
        << ::testing::PrintToString(std::vector<int>(seen.begin() + static_cast<long>(before), seen.end()));
    std::printf("exposure: in the band after %ld frames, %zu exposure tasks\n",
                static_cast<long>(first_in_band - (seen.begin() + static_cast<long>(before))) + 1, Tasks(707).size());
    EXPECT_FALSE(Tasks(707).empty());
    for (auto const& t : Tasks(707)) EXPECT_EQ(t.sub_command, 3);

    // Drive: a pose every 10 cm of the site's drive, each waited for in the pose log.
    ASSERT_TRUE(testkit::waitUntil(
        [&] {
            std::string const text = Recording().empty() ? std::string() : testkit::readFile(Recording() + "pose.log");
            return !text.empty() && text.back() == '\n';
        },
        20000));
    std::string const work = Recording();
    testkit::MappingFeed const feed =
        testkit::simulateMappingDrive(testkit::mappingCorridorWorld(), testkit::mappingCorridorWaypoints());
    std::vector<algo::RobotState> fed;
    for (auto const& scan : feed.scans) {
        if (!fed.empty() && std::hypot(scan.truth.x - fed.back().x, scan.truth.y - fed.back().y) < 0.1) continue;
        fed.push_back(HostState(scan.truth));
        if (fed.size() == 6) break;
    }
    size_t lines = testkit::splitLines(testkit::readFile(work + "pose.log")).size();
    for (auto const& pose : fed) {
        HostCall("loc_state", pose);
        HostCall("odometry", pose);
        ASSERT_TRUE(testkit::waitUntil(
            [&] { return testkit::splitLines(testkit::readFile(work + "pose.log")).size() > lines; }, 20000));
        lines = testkit::splitLines(testkit::readFile(work + "pose.log")).size();
    }
    HostCommand(2208);
    std::vector<std::string> const log = testkit::splitLines(testkit::readFile(work + "pose.log"));
    ASSERT_EQ(log.size(), fed.size() + 1);
    EXPECT_EQ(log[0].rfind("[CRITICAL]{\"top_cam_info\":{\"D\":[0.0,0.0,0.0,0.0,0.0],\"K\":[612.5,0.0,640.0,", 0), 0u)
        << log[0];
    for (size_t i = 0; i < fed.size(); ++i) {
        SCOPED_TRACE(i);
        std::string const& line = log[i + 1];
        std::string const pose = line.substr(line.find("\"pose\":"));
        double px = std::numeric_limits<double>::quiet_NaN();
        double py = px;
        double pyaw = px;
        std::sscanf(pose.c_str(), "\"pose\":{\"time\":%*[0-9],\"x\":%lf,\"y\":%lf,\"yaw\":%lf}", &px, &py, &pyaw);
        EXPECT_DOUBLE_EQ(px, Cut3(fed[i].x)) << line;
        EXPECT_DOUBLE_EQ(py, Cut3(fed[i].y)) << line;
        EXPECT_DOUBLE_EQ(pyaw, Cut3(fed[i].theta)) << line;
        cv::Mat const image = cv::imread(work + "images/" + std::to_string(i + 1) + ".jpg", cv::IMREAD_UNCHANGED);
        EXPECT_EQ(image.cols, 640);
        EXPECT_EQ(image.rows, 512);
    }
}

// The distance from a point to the nearest wall of the world.
double WallDistance(testkit::World const& world, double x, double y) {
    double best = std::numeric_limits<double>::infinity();
    for (auto const& s : world.surfaces()) {
        double const dx = s.b.x - s.a.x;
        double const dy = s.b.y - s.a.y;
        double const len2 = dx * dx + dy * dy;
        double t = len2 > 0 ? ((x - s.a.x) * dx + (y - s.a.y) * dy) / len2 : 0.0;
        t = std::clamp(t, 0.0, 1.0);
        best = std::min(best, std::hypot(x - (s.a.x + t * dx), y - (s.a.y + t * dy)));
    }
    return best;
}

TEST_F(TapeboxModule, PointLoggingLeavesPointsOnTheSiteWalls) {
    testkit::World const world = testkit::mappingCorridorWorld();
    testkit::MappingFeed const feed = testkit::simulateMappingDrive(world, testkit::mappingCorridorWaypoints());
    HostCommand(2205);
    std::vector<testkit::MappingScan const*> picked;
    for (auto const& scan : feed.scans) {
        if (!picked.empty() &&
            std::hypot(scan.truth.x - picked.back()->truth.x, scan.truth.y - picked.back()->truth.y) < 0.3) {
            continue;
        }
        picked.push_back(&scan);
        if (picked.size() == 5) break;
    }
    std::error_code error;
    for (auto const* scan : picked) {
        HostCall("loc_state", HostState(scan->truth));
        auto item = std::make_shared<algo::LaserItem>();
        item->location = 1;
        item->timestamp = scan->stamp_ms;
        for (auto const& p : scan->points) item->scan.push_back(algo::point<double>(p.x, p.y));
        uintmax_t const size = std::filesystem::exists(point_log_) ? std::filesystem::file_size(point_log_) : 0;
        HostCall("laser", item);
        // The first scan sets the reference; later ones are logged after 0.3 m.
        if (scan != picked.front()) {
            ASSERT_TRUE(
                testkit::waitUntil([&] { return std::filesystem::file_size(point_log_, error) > size; }, 20000));
        } else {
            testkit::waitUntil([&] { return std::filesystem::file_size(point_log_, error) > size; }, 1000);
        }
    }
    HostCommand(2206);
    std::istringstream in(testkit::readFile(point_log_));
    std::vector<double> numbers;
    for (double v; in >> v;) numbers.push_back(v);
    ASSERT_GE(numbers.size(), 2u * 4 * 500);
    ASSERT_EQ(numbers.size() % 2, 0u);
    double worst = 0;
    for (size_t i = 0; i < numbers.size(); i += 2)
        worst = std::max(worst, WallDistance(world, numbers[i], numbers[i + 1]));
    std::printf("point log: %zu points, farthest from a wall %.4f m\n", numbers.size() / 2, worst);
    EXPECT_LT(worst, 0.05);
}

}  // namespace
