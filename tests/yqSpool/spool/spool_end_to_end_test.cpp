// The mapping module end to end: the real libyqSpool.so loaded through the framework's loader, with a
// recording "Logger" and a recording peer module for everything the module sends, configured from an
// INI file whose data root is a temporary folder. A synthetic drive goes over the bus as "odometry" and
// "laser"; the tasks arrive as "task".
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <QMap>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "algo/foundation/laser_item.h"
#include "build_paths.h"
#include "kit/carmen_log.h"
#include "kit/carmen_protocol.h"
#include "kit/log_recorder.h"
#include "kit/mapping_feed.h"
#include "kit/qt_test_app.h"
#include "kit/sim_map.h"
#include "kit/test_paths.h"
#include "kit/test_wait.h"
#include "kit/vision_build_server.h"
#include "saved_map_localization.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/ImageItem.h"
#include "yqCommon/LocationStatus.h"
#include "yqCommon/VosVariant.h"
#include "yqCommon/config/tagRobotLasersParams.h"
#include "yqCommon/stTask.h"
#include "yqFramework/ModuleFactories.h"
#include "yqFramework/ModuleImpl.h"
#include "yqFramework/ModuleLoader.h"
#include "yqMap/SafeArchive.h"
#include "yqPinpoint/ImageInfo.h"
#include "yqSpool/ImpYqSpool.h"
#include "yqSpool/VisionMapFiles.h"

namespace {

// What the peers of the mapping module receive.
struct Seen {
    std::mutex mutex;
    std::vector<std::pair<int, int>> exceptions;
    std::vector<std::pair<std::string, std::string>> pool;
    std::vector<std::tuple<int, int, std::string>> results;
    std::map<std::string, std::string> finish_at_result;  // task id -> the last "mapFinish" when answered
    std::vector<bool> loc_ctrl;
    std::atomic<int> fed{0};
    std::vector<QR_POSE::ImageInfo> paths;
    std::vector<algo::RobotState> poses;
    std::vector<stTask> tasks;
};
Seen g_seen;

class SpoolPeers : public framework::ModuleImpl {
public:
    explicit SpoolPeers(QString const& name) : framework::ModuleImpl(name) {
        register_interface("exception", &SpoolPeers::exception, this);
        register_interface("set::data_pool", &SpoolPeers::pool, this);
        register_interface("task_result", &SpoolPeers::result, this);
        register_interface("global_loc_ctrl", &SpoolPeers::locCtrl, this);
        register_interface("feed_dog", &SpoolPeers::feed, this);
        register_interface("map_path_info", &SpoolPeers::path, this);
        register_interface("loc_state", &SpoolPeers::pose, this);
        register_interface("task", &SpoolPeers::task, this);
    }
    int initialize() override { return 0; }
    void uninitialize() override {}

    void exception(int code, int level) {
        std::lock_guard<std::mutex> lock(g_seen.mutex);
        g_seen.exceptions.emplace_back(code, level);
    }
    void pool(std::string key, std::string value) {
        std::lock_guard<std::mutex> lock(g_seen.mutex);
        g_seen.pool.emplace_back(key, value);
    }
    void result(int start, int code, std::string id) {
        std::lock_guard<std::mutex> lock(g_seen.mutex);
        std::string finish;
        for (auto const& p : g_seen.pool) {
            if (p.first == "mapFinish") finish = p.second;
        }
        g_seen.finish_at_result[id] = finish;
        g_seen.results.emplace_back(start, code, id);
    }
    void locCtrl(bool on) {
        std::lock_guard<std::mutex> lock(g_seen.mutex);
        g_seen.loc_ctrl.push_back(on);
    }
    void feed(std::string name) {
        if (name == "loc_state") ++g_seen.fed;
    }
    void path(QR_POSE::ImageInfo const& info) {
        std::lock_guard<std::mutex> lock(g_seen.mutex);
        g_seen.paths.push_back(info);
    }
    void pose(algo::RobotState state) {
        std::lock_guard<std::mutex> lock(g_seen.mutex);
        g_seen.poses.push_back(state);
    }
    void task(stTask const& t) {
        std::lock_guard<std::mutex> lock(g_seen.mutex);
        g_seen.tasks.push_back(t);
    }
};

framework::ModuleImpl* createPeers(QString const& name) { return new SpoolPeers(name); }

// The module built into the test with a clock whose pauses only count and whose wait slices are
// counted and cut to a millisecond.
std::atomic<long> g_paused_ms{0};
std::atomic<int> g_slices{0};
std::atomic<long> g_slice_ms_other_than_1000{0};
framework::ModuleImpl* createClockedSpool(QString const& name) {
    Spool::SpoolClock clock;
    clock.sleep_for = [](std::chrono::milliseconds d) { g_paused_ms += static_cast<long>(d.count()); };
    clock.wait_slice = [](std::future<bool>& done, std::chrono::milliseconds slice) {
        ++g_slices;
        if (slice.count() != 1000) g_slice_ms_other_than_1000 += 1;
        return done.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready;
    };
    return new ImpYqSpool(name, clock);
}

// The lidar records as the lidar module's parser makes them, reduced to what the mapping module reads.
bool parseTestLaser(QString const&, QMap<QString, QVariant> const& groups, VosVariant& out) {
    QMap<QString, QVariant> const keys =
        common::getConfigs(QStringLiteral("Laser"), groups).value(QStringLiteral("Laser")).toMap();
    laser::tagRobotLasersParams lidar;
    lidar.laserLocation = keys.value(QStringLiteral("location"), 1).toInt();
    lidar.for_localization = true;
    // The synthetic drive's lidar sits 0.3 m ahead; a real log's scans are taken at the tracking frame.
    lidar.laserPose.x = keys.value(QStringLiteral("test_pose_x"), 0.3).toDouble();
    out = VosVariant(std::vector<laser::tagRobotLasersParams>{lidar});
    return true;
}

::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new testkit::QtAppEnvironment("yqSpoolModuleTest", [] {
        testkit::registerLogRecorder();
        framework::MemModuleFactory::instance().registerClass("SpoolPeers", &createPeers);
        framework::MemModuleFactory::instance().registerClass("SpoolClocked", &createClockedSpool);
        common::ConfigReader::instance().registerParser(QStringLiteral("Laser"), &parseTestLaser);
    }));

template <class... A>
void Call(std::string const& name, A&&... args) {
    framework::ModuleImpl::call(YQ_SENDER, name, std::forward<A>(args)...);
}

void SendTask(int command, std::string const& id, std::string const& params = std::string()) {
    stTask task;
    task.task_id = id;
    task.command = command;
    task.params = params;
    Call("task", task);
}

bool HasResult(int start, std::string const& id) {
    std::lock_guard<std::mutex> lock(g_seen.mutex);
    for (auto const& r : g_seen.results) {
        if (std::get<0>(r) == start && std::get<1>(r) == 0 && std::get<2>(r) == id) return true;
    }
    return false;
}

// What the data pool's "mapFinish" said when the task `id` was answered ("" before any value).
std::string FinishAtResult(std::string const& id) {
    std::lock_guard<std::mutex> lock(g_seen.mutex);
    auto const found = g_seen.finish_at_result.find(id);
    return found != g_seen.finish_at_result.end() ? found->second : std::string("none");
}

bool HasException(int code, int level) {
    std::lock_guard<std::mutex> lock(g_seen.mutex);
    for (auto const& e : g_seen.exceptions) {
        if (e == std::make_pair(code, level)) return true;
    }
    return false;
}

std::vector<std::pair<std::string, std::string>> Pool(std::string const& key) {
    std::lock_guard<std::mutex> lock(g_seen.mutex);
    std::vector<std::pair<std::string, std::string>> out;
    for (auto const& p : g_seen.pool) {
        if (key.empty() || p.first == key) out.push_back(p);
    }
    return out;
}

bool HasLog(std::string const& part) {
    for (auto const& line : testkit::logLines()) {
        if (line.category == "Slam2d" && line.text.find(part) != std::string::npos) return true;
    }
    return false;
}

// The number of "Slam2d" lines holding `part`.
size_t CountSlam2dLogLines(std::string const& part) {
    size_t n = 0;
    for (auto const& line : testkit::logLines()) {
        if (line.category == "Slam2d" && line.text.find(part) != std::string::npos) ++n;
    }
    return n;
}

// Feeds the drive over the bus with its stamps moved by `offset_ms`.
void FeedDrive(testkit::MappingFeed const& feed, uint64_t offset_ms) {
    testkit::replayFeed(
        feed,
        [&](testkit::MappingOdometry const& o) {
            algo::RobotState state;
            state.x = o.pose.x;
            state.y = o.pose.y;
            state.theta = o.pose.theta;
            state.timestamp = o.stamp_ms + offset_ms;
            Call("odometry", state);
        },
        [&](testkit::MappingScan const& s, size_t) {
            auto item = std::make_shared<algo::LaserItem>();
            item->location = 1;
            item->timestamp = s.stamp_ms + offset_ms;
            for (auto const& p : s.points) item->scan.push_back(algo::point<double>(p.x, p.y));
            Call("laser", item);
        });
}

class SpoolEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        {
            std::lock_guard<std::mutex> lock(g_seen.mutex);
            g_seen.exceptions.clear();
            g_seen.pool.clear();
            g_seen.results.clear();
            g_seen.loc_ctrl.clear();
            g_seen.paths.clear();
            g_seen.poses.clear();
            g_seen.tasks.clear();
            g_seen.fed = 0;
        }
        testkit::clearLogLines();
        root_ = dir_.file("bralon");
        ASSERT_TRUE(testkit::writeFile(dir_.file("config_user.ini"), "[Laser]\nlocation=1\n" + LaserKeys() +
                                                                          "[Spool]\ndata_root=" + root_ + "\n" +
                                                                          ExtraConfig()));
        auto& reader = common::ConfigReader::instance();
        reader.clearConfFiles();
        reader.setConfPath(QString::fromStdString(dir_.path() + "/"));
        reader.addConfFile("config_user.ini");
        for (char const* name : {"Logger", "SpoolPeers"}) {
            ASSERT_EQ(framework::ModuleLoader::load(name, QString()), 0) << name;
            framework::ModuleLoader::initialize(name);
        }
        ASSERT_EQ(framework::ModuleLoader::load("Spool", QString(SPOOL_LIB_DIR)), 0)
            << framework::ModuleLoader::last_error_string().toStdString();
        ASSERT_EQ(framework::ModuleLoader::initialize("Spool"), 0);
    }

    // Extra keys of the test lidar's group (one per line).
    virtual std::string LaserKeys() const { return std::string(); }
    // Keys of the "Spool" group and further groups after it.
    virtual std::string ExtraConfig() const { return std::string(); }

    void TearDown() override {
        for (char const* name : {"Spool", "SpoolClocked", "SpoolPeers", "Logger"}) {
            if (framework::ModuleLoader::contains(name)) {
                framework::ModuleLoader::uninitialize(name);
                framework::ModuleLoader::unload(name);
            }
        }
        common::ConfigReader::instance().clearConfFiles();
    }

    // The first 60 scans of the corridor drive (a copy each call). The simulation is seeded, so every
    // call would give the same feed: it is simulated once per process.
    static testkit::MappingFeed Drive() {
        static testkit::MappingFeed const drive = [] {
            testkit::MappingFeed feed =
                testkit::simulateMappingDrive(testkit::mappingCorridorWorld(), testkit::mappingCorridorWaypoints());
            feed.scans.resize(std::min<size_t>(feed.scans.size(), 60));
            return feed;
        }();
        return drive;
    }

    // 901, the drive, 902; returns when the end has answered.
    void MapCorridor(std::string const& name) {
        SendTask(901, "start-1", name);
        ASSERT_TRUE(testkit::waitUntil([] { return Pool("mapFinish").size() == 1; }, 30000));
        FeedDrive(Drive(), 0);
        SendTask(902, "end-1");
        ASSERT_TRUE(testkit::waitUntil([] { return HasResult(901, "end-1"); }, 180000));
        ASSERT_TRUE(testkit::waitUntil([] { return HasException(4, 1); }, 30000));
    }

    testkit::TempDir dir_;
    std::string root_;
};

TEST_F(SpoolEndToEnd, FullRunSavesTheMapAndBroadcastsTheFinalPose) {
    testing::internal::CaptureStdout();
    MapCorridor("corridor");
    std::string const out = testing::internal::GetCapturedStdout();
    std::fputs(out.c_str(), stdout);
    EXPECT_NE(out.find("yqSpool mapping successfully\n"), std::string::npos) << out;
    // The final-pose lines: the pose file's main direction and raw pose, then the pose sent.
    std::istringstream file(testkit::readFile(root_ + "/bin/pose_raw.txt"));
    uint64_t time = 0;
    float x = 0, y = 0, theta = 0, m = 0;
    ASSERT_TRUE(file >> time >> x >> y >> theta >> m);
    EXPECT_TRUE(HasLog("m_main_normal_ " + std::to_string(static_cast<double>(m)) + " ,x: " + std::to_string(x) +
                       " ,y:" + std::to_string(y) + " ,theta:" + std::to_string(theta)));
    EXPECT_TRUE(HasLog("send final pose: "));
    // Both engine switches are on without a key.
    EXPECT_TRUE(HasLog("Spool::revisit search on"));
    EXPECT_TRUE(HasLog("里程计距离尺度修正: "));
    std::vector<std::pair<std::string, std::string>> const expected = {
        {"mapping", "1"}, {"mapFinish", "-1"}, {"mapFinish", "0"}, {"mapping", "0"}, {"mapFinish", "1"}};
    std::vector<std::pair<std::string, std::string>> pool;
    for (auto const& p : Pool("")) {
        if (p.first != "mapping_progress") pool.push_back(p);
    }
    EXPECT_EQ(pool, expected);
    auto const progress = Pool("mapping_progress");
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().second, "100");
    for (size_t i = 1; i < progress.size(); ++i)
        EXPECT_GT(std::stoi(progress[i].second), std::stoi(progress[i - 1].second));
    EXPECT_TRUE(HasException(690, 0));
    EXPECT_TRUE(HasException(4, 0));
    EXPECT_GT(g_seen.fed.load(), 0);
    {
        std::lock_guard<std::mutex> lock(g_seen.mutex);
        EXPECT_EQ(g_seen.loc_ctrl, (std::vector<bool>{false, true}));
        ASSERT_EQ(g_seen.poses.size(), 1u);  // the final pose in the new map
        EXPECT_NE(g_seen.poses[0].timestamp, 0u);
        ASSERT_EQ(g_seen.paths.size(), 1u);
        EXPECT_EQ(g_seen.paths[0].map_name, "corridor");
        bool camera_open = false;
        for (auto const& t : g_seen.tasks) camera_open = camera_open || (t.command == 700 && t.sub_command == 3);
        EXPECT_TRUE(camera_open);
    }
    std::string const map = root_ + "/map/corridor";
    cv::Mat const grid = cv::imread(map + ".pgm", cv::IMREAD_UNCHANGED);
    EXPECT_FALSE(grid.empty());
    EXPECT_FALSE(cv::imread(map + ".png").empty());
    EXPECT_TRUE(std::filesystem::exists(map + ".yaml.yqmap"));
    EXPECT_NE(testkit::readFile(map + ".yaml").find("origin"), std::string::npos);
    // The feeder stops with the session.
    int const fed = g_seen.fed.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_LE(g_seen.fed.load(), fed + 1);
}

// "odometry_scale_calibration=1" reaches the session's engine: the module says so when it is
// initialized and the end of the session logs the factor the front end used.
class SpoolEndToEndScaleCalibration : public SpoolEndToEnd {
protected:
    std::string ExtraConfig() const override { return "odometry_scale_calibration=1\n"; }
};

TEST_F(SpoolEndToEndScaleCalibration, TheSettingReachesTheEngine) {
    EXPECT_TRUE(HasLog("Spool::odometry scale calibration on"));
    testing::internal::CaptureStdout();
    MapCorridor("corridor");
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(HasLog("里程计距离尺度修正: "));
    ASSERT_FALSE(Pool("mapFinish").empty());
    EXPECT_EQ(Pool("mapFinish").back().second, "1");
}

// "0" turns both switches off: the engine's dense-site settings and the wheels' distances as they are.
class SpoolEndToEndSwitchesOff : public SpoolEndToEnd {
protected:
    std::string ExtraConfig() const override { return "revisit_search=0\nodometry_scale_calibration=0\n"; }
};

TEST_F(SpoolEndToEndSwitchesOff, TheEngineRunsWithout) {
    EXPECT_FALSE(HasLog("Spool::revisit search on"));
    EXPECT_FALSE(HasLog("Spool::odometry scale calibration on"));
    testing::internal::CaptureStdout();
    MapCorridor("corridor");
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(HasLog("里程计距离尺度修正: "));
    ASSERT_FALSE(Pool("mapFinish").empty());
    EXPECT_EQ(Pool("mapFinish").back().second, "1");
}

TEST_F(SpoolEndToEnd, IncrementalRunMergesIntoTheCurrentMapWithABackup) {
    MapCorridor("corridor");
    Call("change_map", std::string("corridor"));
    algo::RobotState at;
    at.x = 1.0;
    Call("loc_state", at);
    Call("location_flag", common::LOCATED);
    testing::internal::CaptureStdout();
    SendTask(904, "inc-1");
    bool const started = testkit::waitUntil([] { return Pool("mapFinish").size() == 4; }, 30000);
    std::string const start_out = testing::internal::GetCapturedStdout();
    std::fputs(start_out.c_str(), stdout);
    ASSERT_TRUE(started);
    std::string const banner = std::string(56, 'X') + "\n";
    std::string ten;
    for (int i = 0; i < 10; ++i) ten += banner;
    EXPECT_NE(start_out.find(ten), std::string::npos) << "ten lines of 56 X announce the start: " << start_out;
    FeedDrive(Drive(), 100000);
    testing::internal::CaptureStdout();
    SendTask(905, "inc-end");
    bool const ended = testkit::waitUntil([] { return HasResult(904, "inc-end"); }, 180000);
    std::string const out = testing::internal::GetCapturedStdout();
    std::fputs(out.c_str(), stdout);
    ASSERT_TRUE(ended);
    ASSERT_TRUE(testkit::waitUntil([] { return Pool("mapFinish").back().second == "1"; }));
    // The post-processing step is announced by banners on standard output, and in the module's log.
    EXPECT_TRUE(HasLog("incremental mapping starts"));
    EXPECT_TRUE(HasLog("post-processing starts (map "));
    EXPECT_TRUE(HasLog("post-processing done (map "));
    std::size_t const before = out.find("XXXXXXXXXXXXXXXX BEFORE POSTPROCESS XXXXXXXXXXXXXXX\n");
    std::size_t const after = out.find("XXXXXXXXXXXXXXXX AFTER POSTPROCESS XXXXXXXXXXXXXXXX\n");
    std::size_t const done = out.find("yqSpool mapping successfully\n");
    ASSERT_NE(before, std::string::npos) << out;
    ASSERT_NE(after, std::string::npos) << out;
    EXPECT_LT(before, after);
    EXPECT_LT(after, done);
    EXPECT_NE(done, std::string::npos) << out;
    std::string const backup = root_ + "/map/vismap/corridor_1/corridor_1.pgm";
    EXPECT_TRUE(std::filesystem::exists(backup));
    // The localization works on the merged map: another drive of the corridor (own lidar noise and
    // odometry errors) localized on it from the start pose carried through the first run's final pose.
    {
        testkit::MappingDriveConfig other;
        other.odometry.seed = 11;
        other.odometry.scale = 0.99;
        other.lidar.seed = 2;
        testkit::MappingFeed drive =
            testkit::simulateMappingDrive(testkit::mappingCorridorWorld(), testkit::mappingCorridorWaypoints(), other);
        drive.scans.resize(std::min<size_t>(drive.scans.size(), 60));
        testkit::Pose2 final_pose;
        {
            std::lock_guard<std::mutex> lock(g_seen.mutex);
            ASSERT_FALSE(g_seen.poses.empty());
            final_pose = {g_seen.poses[0].x, g_seen.poses[0].y, g_seen.poses[0].theta};
        }
        // The first run's last scan sets the frame; this drive shares the corridor's true frame.
        testkit::Pose2 const to_map =
            testkit::compose(final_pose, testkit::between(Drive().scans.back().truth, testkit::Pose2{}));
        std::vector<spooltest::LocFrame> frames;
        size_t o = 0;
        for (auto const& scan : drive.scans) {
            while (o + 1 < drive.odometry.size() && drive.odometry[o + 1].stamp_ms <= scan.stamp_ms) ++o;
            frames.push_back({scan.stamp_ms, drive.odometry[o].pose, scan.truth, scan.points});
        }
        spooltest::SavedMapRun const loc = spooltest::LocalizeOnSavedMap(root_ + "/map/corridor", frames, to_map);
        ASSERT_TRUE(loc.loaded);
        testkit::AlignedErrors const e = testkit::absoluteTrajectoryError(loc.truth, loc.estimate);
        std::printf("corridor on the merged map: median %.1f p95 %.1f max %.1f cm\n", 100 * e.translation.median,
                    100 * e.translation.p95, 100 * e.translation.max);
        EXPECT_LE(e.translation.median, 0.05);
        EXPECT_LE(e.translation.max, 0.30);
    }
    EXPECT_FALSE(cv::imread(root_ + "/map/corridor.pgm", cv::IMREAD_UNCHANGED).empty());
    std::lock_guard<std::mutex> lock(g_seen.mutex);
    ASSERT_EQ(g_seen.paths.size(), 2u);
    EXPECT_EQ(g_seen.paths[1].map_name, "corridor");
    EXPECT_DOUBLE_EQ(g_seen.paths[1].robot_state.x, 1.0);
}

// The engine makes too few nodes (two scans): the end reports the failure in its task result and the
// data pool, and no map is left behind as if it had been made.
TEST_F(SpoolEndToEnd, RunWithTooFewNodesEndsAsAFailedRun) {
    SendTask(901, "start-f", "few");
    ASSERT_TRUE(testkit::waitUntil([] { return Pool("mapFinish").size() == 1; }, 30000));
    testkit::MappingFeed feed = Drive();
    feed.scans.resize(2);
    FeedDrive(feed, 0);
    SendTask(902, "end-f");
    ASSERT_TRUE(testkit::waitUntil([] { return Pool("mapFinish").size() == 3; }, 60000));
    EXPECT_EQ(Pool("mapFinish").back().second, "-2");
    // The result goes out after the data pool's entry: wait for it, then a while for a second one.
    ASSERT_TRUE(testkit::waitUntil([] {
        std::lock_guard<std::mutex> lock(g_seen.mutex);
        return !g_seen.results.empty();
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::lock_guard<std::mutex> lock(g_seen.mutex);
    ASSERT_EQ(g_seen.results.size(), 1u);
    EXPECT_EQ(g_seen.results[0], std::make_tuple(901, 999, std::string("end-f")));
    EXPECT_TRUE(g_seen.poses.empty());  // no final pose
    EXPECT_FALSE(std::filesystem::exists(root_ + "/map/few.pgm"));
}

// A lidar driver and odometry that stamp everything with one constant time (a clock that never
// advanced): the session still makes the map, as with clean stamps.
TEST_F(SpoolEndToEnd, ConstantStampsStillMakeTheMap) {
    SendTask(901, "start-s", "stamped");
    ASSERT_TRUE(testkit::waitUntil([] { return Pool("mapFinish").size() == 1; }, 30000));
    testkit::MappingFeed const drive = Drive();
    testkit::replayFeed(
        drive,
        [&](testkit::MappingOdometry const& o) {
            algo::RobotState state;
            state.x = o.pose.x;
            state.y = o.pose.y;
            state.theta = o.pose.theta;
            state.timestamp = 1000;
            Call("odometry", state);
        },
        [&](testkit::MappingScan const& s, size_t) {
            auto item = std::make_shared<algo::LaserItem>();
            item->location = 1;
            item->timestamp = 1000;
            for (auto const& p : s.points) item->scan.push_back(algo::point<double>(p.x, p.y));
            Call("laser", item);
        });
    SendTask(902, "end-s");
    ASSERT_TRUE(testkit::waitUntil([] { return HasResult(901, "end-s"); }, 180000));
    // The pool says finished by the time of the answer, so a reader acting on the answer finds it so.
    EXPECT_EQ(FinishAtResult("end-s"), "1");
    EXPECT_EQ(Pool("mapFinish").back().second, "1");
    EXPECT_FALSE(cv::imread(root_ + "/map/stamped.pgm", cv::IMREAD_UNCHANGED).empty());
    // One warning for the session, never one per scan, and the repairs counted at its end: every scan
    // after the first.
    EXPECT_EQ(CountSlam2dLogLines("时间戳不递增"), 1u);
    EXPECT_EQ(CountSlam2dLogLines("时间戳修正: 激光" + std::to_string(drive.scans.size() - 1) + "帧"), 1u);
}

TEST_F(SpoolEndToEnd, RefusalsWriteNothing) {
    SendTask(902, "end-0");
    SendTask(906, "cancel-0");
    ASSERT_TRUE(testkit::waitUntil([] { return HasLog("不执行该任务"); }));
    SendTask(901, "bad", "../x");
    ASSERT_TRUE(testkit::waitUntil([] { return HasLog("not a plain file name"); }));
    SendTask(904, "inc-0");  // no location status yet
    ASSERT_TRUE(testkit::waitUntil([] { return HasException(690, 2); }));
    Call("location_flag", common::LOCATED);
    Call("change_map", std::string("absent"));
    SendTask(904, "inc-1");  // no such map
    ASSERT_TRUE(testkit::waitUntil([] { return HasException(690, 1); }));
    SendTask(904, "inc-2");  // the status was used up by the previous start
    ASSERT_TRUE(testkit::waitUntil([] {
        std::lock_guard<std::mutex> lock(g_seen.mutex);
        int n = 0;
        for (auto const& e : g_seen.exceptions) n += e == std::make_pair(690, 2);
        return n == 2;
    }));
    EXPECT_TRUE(Pool("").empty());
    std::lock_guard<std::mutex> lock(g_seen.mutex);
    EXPECT_TRUE(g_seen.results.empty());
    EXPECT_FALSE(std::filesystem::exists(root_ + "/x.pgm"));
}

TEST_F(SpoolEndToEnd, CancelAnswersAfterThePauseAndExportsNothing) {
    SendTask(901, "start-c", "cancelled");
    ASSERT_TRUE(testkit::waitUntil([] { return Pool("mapFinish").size() == 1; }, 30000));
    FeedDrive(Drive(), 0);
    SendTask(906, "cancel-1");
    ASSERT_TRUE(testkit::waitUntil([] { return HasResult(901, "cancel-1"); }, 30000));
    EXPECT_EQ(FinishAtResult("cancel-1"), "1");
    ASSERT_TRUE(testkit::waitUntil([] { return Pool("mapFinish").back().second == "1"; }));
    EXPECT_FALSE(std::filesystem::exists(root_ + "/dariz/data/cancelled.pgm"));
    EXPECT_FALSE(std::filesystem::exists(root_ + "/map/cancelled.pgm"));
}

TEST_F(SpoolEndToEnd, CancelPauseRunsOnTheModulesClock) {
    // The delivered module steps aside; the one built into the test takes the tasks.
    framework::ModuleLoader::uninitialize("Spool");
    ASSERT_EQ(framework::ModuleLoader::unload("Spool"), 0);
    ASSERT_EQ(framework::ModuleLoader::load("SpoolClocked", QString()), 0);
    ASSERT_EQ(framework::ModuleLoader::initialize("SpoolClocked"), 0);
    g_paused_ms = 0;
    SendTask(901, "start-k", "clocked");
    ASSERT_TRUE(testkit::waitUntil([] { return Pool("mapFinish").size() == 1; }, 30000));
    auto const begin = std::chrono::steady_clock::now();
    SendTask(906, "cancel-k");
    ASSERT_TRUE(testkit::waitUntil([] { return HasResult(901, "cancel-k"); }, 30000));
    EXPECT_EQ(g_paused_ms.load(), 5000);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(4));
}

TEST_F(SpoolEndToEnd, EndStepIsAwaitedInSlicesOfTheModulesClock) {
    framework::ModuleLoader::uninitialize("Spool");
    ASSERT_EQ(framework::ModuleLoader::unload("Spool"), 0);
    ASSERT_EQ(framework::ModuleLoader::load("SpoolClocked", QString()), 0);
    ASSERT_EQ(framework::ModuleLoader::initialize("SpoolClocked"), 0);
    g_slices = 0;
    g_slice_ms_other_than_1000 = 0;
    SendTask(901, "start-s", "sliced");
    ASSERT_TRUE(testkit::waitUntil([] { return Pool("mapFinish").size() == 1; }, 30000));
    FeedDrive(Drive(), 0);
    SendTask(902, "end-s");
    ASSERT_TRUE(testkit::waitUntil([] { return HasResult(901, "end-s"); }, 30000));
    EXPECT_GE(g_slices.load(), 1) << "the end step is awaited through the module's clock";
    EXPECT_EQ(g_slice_ms_other_than_1000.load(), 0) << "one second per slice without saved records";
}

TEST_F(SpoolEndToEnd, UnloadWhileFinishingWaitsForTheRunningEnd) {
    SendTask(901, "start-u", "unloaded");
    ASSERT_TRUE(testkit::waitUntil([] { return Pool("mapFinish").size() == 1; }, 30000));
    FeedDrive(Drive(), 0);
    SendTask(902, "end-u");
    ASSERT_TRUE(testkit::waitUntil([] { return Pool("mapFinish").size() == 2; }, 30000));
    framework::ModuleLoader::uninitialize("Spool");
    EXPECT_EQ(framework::ModuleLoader::unload("Spool"), 0);
    EXPECT_TRUE(HasResult(901, "end-u"));
}

TEST_F(SpoolEndToEnd, RunWithTopCameraImagesRecordsThemAndEndsWithoutAVisionMap) {
    SendTask(901, "start-v", "vision");
    ASSERT_TRUE(testkit::waitUntil([] { return Pool("mapFinish").size() == 1; }, 30000));
    testkit::MappingFeed const feed = Drive();
    FeedDrive(feed, 0);
    auto image = std::make_shared<valgo::ImageItem>();
    image->location = 3;
    image->timestamp = feed.scans.back().stamp_ms;
    image->image = cv::Mat(1024, 1280, CV_8UC1, cv::Scalar(20));  // dark: the exposure goes up
    Call("image", image);
    auto side = std::make_shared<valgo::ImageItem>(*image);
    side->location = 1;  // not the top camera: ignored
    Call("image", side);
    {
        std::lock_guard<std::mutex> lock(g_seen.mutex);
        int exposure_tasks = 0;
        for (auto const& t : g_seen.tasks) {
            if (t.command != 707) continue;
            ++exposure_tasks;
            EXPECT_EQ(t.sub_command, 3);
            int exposure = 0;
            int gain = 0;
            ASSERT_TRUE(t.param_table.at("exposure").GetData(exposure));
            ASSERT_TRUE(t.param_table.at("gain").GetData(gain));
            EXPECT_EQ(std::make_pair(exposure, gain), std::make_pair(10, 88));  // (100 - 20) * 0.1 / 0.99 more gain
            EXPECT_EQ(t.task_id.rfind("LOC_TASK_CAMERA", 0), 0u);
        }
        EXPECT_EQ(exposure_tasks, 1);
    }
    // The recorder makes its folder on its first tick with an image, then saves an image once the
    // odometry has moved.
    std::string const data_log = root_ + "/Data_log";
    auto images = [&] {
        std::error_code error;
        for (auto const& entry : std::filesystem::directory_iterator(data_log, error)) {
            if (std::filesystem::exists(entry.path() / "images" / "1.jpg")) return true;
        }
        return false;
    };
    testkit::MappingOdometry last = feed.odometry.back();
    uint64_t stamp = last.stamp_ms;
    ASSERT_TRUE(testkit::waitUntil(
        [&] {
            algo::RobotState state;
            last.pose.x += 0.1;
            state.x = last.pose.x;
            state.y = last.pose.y;
            state.theta = last.pose.theta;
            state.timestamp = stamp += 10;
            Call("odometry", state);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return images();
        },
        30000));
    SendTask(902, "end-v");
    ASSERT_TRUE(testkit::waitUntil([] { return HasResult(901, "end-v"); }, 180000));
    ASSERT_TRUE(testkit::waitUntil([] {
        std::lock_guard<std::mutex> lock(g_seen.mutex);
        return g_seen.loc_ctrl.size() == 2;
    }));
    EXPECT_EQ(Pool("mapFinish").back().second, "-2");
    EXPECT_EQ(Pool("mapping").back().second, "0");
    EXPECT_TRUE(HasLog("Spool::images < 40, skip vision mapping!!!"));
    EXPECT_TRUE(std::filesystem::exists(root_ + "/dariz/data/vision.pgm"));  // the laser map stays
    {
        std::lock_guard<std::mutex> lock(g_seen.mutex);
        EXPECT_EQ(g_seen.loc_ctrl, (std::vector<bool>{false, true}));
        EXPECT_TRUE(g_seen.poses.empty());
    }
    int const fed = g_seen.fed.load();  // the mapping-active flag is clear: the feeder has stopped
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_LE(g_seen.fed.load(), fed + 1);
}

// How many of `values` lie within `bound`.
int countWithin(std::vector<double> const& values, double bound) {
    return static_cast<int>(std::count_if(values.begin(), values.end(), [bound](double x) { return x <= bound; }));
}

// A real CARMEN log mapped over the bus under the honest protocol of the test kit: the module maps the
// even-numbered scans with odometry that carries scale error, heading drift and random heading noise;
// the saved pair is read with the map readers of the localization, and the localization filters run on
// the odd-numbered scans only, started at the first corrected pose carried into the new map through the
// final pose the module broadcast. Their poses, aligned to the corrected poses, are printed beside the
// same filters on a reference map drawn from the corrected poses and beside the odometry alone.
class SpoolEndToEndCarmen : public SpoolEndToEnd {
protected:
    std::string LaserKeys() const override { return "test_pose_x=0\n"; }
    // The map scans lie 1 to 2 m apart: the setting for such sites; the odometry reads 1 % long: the
    // setting for that.
    std::string ExtraConfig() const override { return "revisit_search=1\nodometry_scale_calibration=1\n"; }

    // Maps the even-numbered scans of the log over the bus, with the kit's odometry errors drawn from
    // `seed`, and localizes the odd-numbered ones on the saved pair; the aligned errors of the
    // localization go to `out`, those of the localization without its polish to `out_plain`.
    void MapAndLocalize(std::string const& which, testkit::ErrorStats* out = nullptr,
                        testkit::ErrorStats* out_plain = nullptr, uint32_t seed = 23) {
        std::string path;
        for (auto const& file : testkit::carmenLogFiles()) {
            if (file.find(which) != std::string::npos) path = file;
        }
        ASSERT_FALSE(path.empty()) << which;
        testkit::CarmenLog log;
        std::string error;
        ASSERT_TRUE(testkit::loadCarmenLog(path, log, &error)) << error;
        testkit::SparseRun const run = testkit::makeSparseRun(log);
        testkit::OdometryErrors const errors = testkit::mappingOdometryErrors(seed);
        testkit::MappingFeed const feed = testkit::carmenFeed(run.map_log, errors);

        // 901, the map scans over the bus, 902.
        SendTask(901, "start-r", which);
        ASSERT_TRUE(testkit::waitUntil([] { return Pool("mapFinish").size() == 1; }, 30000));
        auto const t0 = std::chrono::steady_clock::now();
        FeedCarmen(feed);
        SendTask(902, "end-r");
        ASSERT_TRUE(testkit::waitUntil([] { return HasResult(901, "end-r"); }, 600000 * testkit::kSlowdown));
        ASSERT_TRUE(testkit::waitUntil([] { return HasException(4, 1); }, 30000));  // the end path has run
        double const mapping_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ASSERT_EQ(Pool("mapFinish").back().second, "1");
        EXPECT_TRUE(HasLog("Spool::revisit search on"));
        testkit::Pose2 final_pose;
        {
            std::lock_guard<std::mutex> lock(g_seen.mutex);
            ASSERT_EQ(g_seen.poses.size(), 1u);
            final_pose = {g_seen.poses[0].x, g_seen.poses[0].y, g_seen.poses[0].theta};
        }
        // The new map's frame from the corrected frame, through the final pose of the last map scan.
        testkit::Pose2 const to_map =
            testkit::compose(final_pose, testkit::between(run.map_log.scans.back().pose, testkit::Pose2{}));

        spooltest::SavedMapRun const loc = spooltest::LocalizeOnSavedMap(root_ + "/map/" + which, spooltest::SparseRunFrames(log, run), to_map);
        ASSERT_TRUE(loc.loaded);
        ASSERT_GT(loc.map_points, 500u);
        auto const& truth = loc.truth;
        auto const& estimate = loc.estimate;
        auto const& odometry = loc.odometry;
        testkit::AlignedErrors const on_map = testkit::absoluteTrajectoryError(truth, estimate);
        spooltest::SavedMapRun const plain =
            spooltest::LocalizeOnSavedMap(root_ + "/map/" + which, spooltest::SparseRunFrames(log, run), to_map, true);
        testkit::AlignedErrors const plain_on_map = testkit::absoluteTrajectoryError(plain.truth, plain.estimate);
        testkit::AlignedErrors const odo = testkit::absoluteTrajectoryError(truth, odometry);
        testkit::RunErrors const reference = spooltest::LocalizeOnReferenceMap(log, run);
        std::printf(
            "%s: %zu map scans (%.0f s of log) mapped over the bus in %.1f s; %zu run scans\n"
            "  filters on the module's map (aligned): median %.1f p95 %.1f max %.1f cm\n"
            "  the same without the polish:           median %.1f p95 %.1f max %.1f cm\n"
            "  filters on the corrected-pose map:     %s\n"
            "  odometry alone (aligned):              median %.1f p95 %.1f max %.1f cm\n",
            log.name.c_str(), run.map_log.scans.size(),
            run.map_log.scans.back().timestamp - run.map_log.scans.front().timestamp, mapping_s, run.run.size(),
            100 * on_map.translation.median, 100 * on_map.translation.p95, 100 * on_map.translation.max,
            100 * plain_on_map.translation.median, 100 * plain_on_map.translation.p95,
            100 * plain_on_map.translation.max, reference.text().c_str(), 100 * odo.translation.median,
            100 * odo.translation.p95, 100 * odo.translation.max);
        if (out != nullptr) *out = on_map.translation;
        if (out_plain != nullptr) *out_plain = plain_on_map.translation;
    }

    // MapAndLocalize over the odometry seeds `first` to `last`, each in a fresh module (the first in the
    // test's own); each seed's aligned median and max go to `medians` and `maxima`.
    void MapAndLocalizeOverSeeds(std::string const& which, uint32_t first, uint32_t last, std::vector<double>& medians,
                                 std::vector<double>& maxima) {
        for (uint32_t seed = first; seed <= last; ++seed) {
            if (!medians.empty()) {
                TearDown();
                std::filesystem::remove_all(root_);
                ASSERT_NO_FATAL_FAILURE(SetUp());
            }
            std::printf("odometry seed %u\n", seed);
            testkit::ErrorStats e;
            ASSERT_NO_FATAL_FAILURE(MapAndLocalize(which, &e, nullptr, seed));
            medians.push_back(e.median);
            maxima.push_back(e.max);
        }
    }

    static bool HaveLogs() { return !testkit::carmenLogFiles().empty(); }

    // The feed over the bus: odometry in the corrected frame's increments, scans at the tracking frame.
    static void FeedCarmen(testkit::MappingFeed const& feed) {
        testkit::replayFeed(
            feed,
            [&](testkit::MappingOdometry const& o) {
                algo::RobotState state;
                state.x = o.pose.x;
                state.y = o.pose.y;
                state.theta = o.pose.theta;
                state.timestamp = o.stamp_ms;
                Call("odometry", state);
            },
            [&](testkit::MappingScan const& s, size_t) {
                auto item = std::make_shared<algo::LaserItem>();
                item->location = 1;
                item->timestamp = s.stamp_ms;
                for (auto const& p : s.points) item->scan.push_back(algo::point<double>(p.x, p.y));
                Call("laser", item);
            });
    }
};

// Aim on every log: aligned median at most 8 cm, no scan over 30 cm. The map is built from every other
// scan (steps of 1 to 2 m, turns up to 80 degrees) with 1 % scale error, drift and random heading noise,
// with the sparse-site setting on ("revisit_search": the revisit search, loop closures that also pull
// from the submap's nearest node, the front end's turn check against the odometry, an exported map in
// which one hit marks a cell, submaps of 18 scans on 10 cm cells, and a scale estimate of at least 30
// steps) and the odometry scale calibration ("odometry_scale_calibration": the front end corrects the
// odometry's distances, the optimisation takes them at that factor and as firmly as the front end's own
// steps). Reached with both: freiburg median 5.4 cm, max 10.6 cm; intel 3.4 and 14.0 cm; aces 6.9 and
// 23.7 cm.
// The scale estimate's part (odometry seeds 1 to 48, one module each; the figures with the window of 20 m
// alone in brackets; DISABLED_EveryLogOverFortyEightOdometrySeeds below): aces' median 5.3-9.0 cm
// (5.2-10.3), 6.5 at the median of the seeds (7.2), within 8 cm on 45 seeds (34); its max within 30 cm on
// 36 seeds (42), 21.2 cm at the median of the seeds (21.4). Intel's median 3.5 cm at the median of the
// seeds (3.5), freiburg's 3.8 (3.7); both within 30 cm on every seed. On each of the 12 seeds where aces'
// max passed 30 cm, only the first two or three scans did: the filters start from the first corrected pose
// carried into the map through the final pose, and the map's own place of the start, the whole run's path
// away from the final pose, lies 0.3 to 0.8 m from there; they take it within three scans. Why: over 20 m
// the estimate held 10 to 20 steps here, and with that window the map was up to 0.6 % short along the
// corridors of one direction (at seed 23 the nodes in corridors along y 0.6 % short, along x 0.1 %), since
// there the front end places the scans at the odometry's distance times the estimate.
// The submaps' part, from before the scale estimate's (odometry seeds 1 to 48, one module each; with
// submaps of 40 scans on 5 cm cells in brackets): aces' median 5.2-10.3 cm (9.5-71.5), 7.2 at the
// median of the seeds (15.6), within 8 cm on 34 seeds (none); its max within 30 cm on 42 seeds (4),
// 21.4 cm at the median of the seeds (45.9).
// Intel's median 3.5 cm at the median of the seeds (4.3), freiburg's 3.7 (3.5); both within 30 cm on
// every seed. So seed 23 is a poor one for aces' median (9.7 cm; a good one before, 11.6 cm against
// 15.6), and the seed sweep below holds the aim's median over eight seeds. Why: a submap takes twice
// its count of scans, so at these steps 40 make it span 80 to 160 m of path, and a bend of the front end
// within it stays in the map; and grids of few scans taken metres apart have thin walls at 5 cm cells.
// The engine alone on the same scans (slam2dReplay carmen-even, seeds 1 to 50), the nodes' aligned
// median at the median of the seeds: aces 16.5 cm with 40 scans on 5 cm cells, 9.6 with 18 scans, 6.9
// with 18 on 10 cm cells (12 cm 6.1, 15 cm 5.6, 20 cm 5.4); intel 4.1, 3.6, 2.9 (15 cm 2.6, 20 cm 2.9);
// freiburg 3.2, 3.3, 3.3 (15 cm 3.7, 20 cm 5.0). Through this test 15 cm cells gave aces 6.2 cm at the
// median of seeds 1 to 24, but the dense loop drive mapped with the setting (MapBuilderSynthetic)
// drifted to 8.9 cm at 15 cm cells, 1.8 at 10. Other counts on 5 cm cells, seeds 1 to 24 here (the
// median of the seeds' medians, the seeds with the max within 30 cm): 10 scans 10.2 cm, 13; 12: 11.4,
// 6; 15: 10.2, 12; 20: 11.6, 7; 25: 11.2, 9; 30: 10.8, 11; 18: 9.2, 14. Over 48 seeds 15 scans lose
// aces once (64 cm median).
// The export's part, below, is from before the submaps' (submaps of 40 scans).
// The export's part (odometry seeds 1 to 24 here; the figures with the export's default hit
// probability in brackets): intel's max is under 30 cm on all 24 seeds (5), at most 26.7 cm (94.5),
// 16.1 cm at the median of the seeds (59.8), its median 3.1-7.1 cm (3.0-7.2); aces is lost on none
// (4, with medians of 2.2 to 23 m), its median 9.9-56.4 cm with 14.4 at the median of the seeds (24.0),
// its max under 30 cm on 3 seeds (none), 50.6 cm at the median of the seeds (170); freiburg's median
// 2.6-4.5 cm (2.7-4.2), its max 8.3-14.9 cm (10.1-15.2). So the seed used here is a fair one for
// freiburg and intel, a good one for aces: its max meets the aim here, not on most seeds, and no seed
// meets the median's. Why: at the default hit probability a cell takes three hits to turn black, and a
// wall that the scans metres apart pass once is hit once or twice: the aces map (slam2dReplay
// carmen-even, the engine alone on the same scans) had 2,515 black cells (19,413 now) where the map
// scans at their corrected poses hit some 22,000, its outer corridors' walls nearly gone. Where a map left the filters
// little along a corridor they ran on along it (intel, seed 2: 0.9 m ahead of the truth) or lost their place (aces,
// seed 14: a jump of 6 m, back some 130 scans later), on maps whose nodes lay 3.8 and 12.0 cm from the corrected poses
// at the median. Now aces' median follows its map's: over those 24 seeds within 1.5 cm of the nodes' aligned median
// (the same replay) on all but the 4 seeds whose maps are over 45 cm off, so what is left on aces is the map itself.
// Before the export's part, over the odometry seeds 23 and 1 to 6 (the same figures as with the
// sparse-site setting alone in brackets), freiburg's median was 2.9-3.9 cm (4.2-7.1) and its max 11-15
// cm (14-17); intel's median 3.0-7.2 cm (7.0-10.8), its max under 30 cm with 3 of the 7 seeds (1);
// aces' median 12.4, 13.1, 15.5, 36.6, 22.2, 224 (lost) and 20.9 cm (18.0, 16.0, 14.2, 43.7, 20.4, 17.6
// and 16.9).
// The figures below are those of the sparse-site setting alone, with these seeds (the same figures on
// 1, 2 and 15 cores), beside the figures without the revisit search:
// freiburg median 6.7 cm, max 17.1 cm (8.0 and 20); intel median 7.6 cm, max 26.6 cm (10 and 90); aces
// median 18.0 cm, max 67.7 cm (298 cm median: lost). With the revisit search alone they were 6.6/16.6,
// 7.7/30.6 and 16.1/120 cm. The filters on a map drawn from the corrected poses reach 2 to 3 cm median
// and 12 to 21 cm max.
// Why the two additions (slam2dReplay carmen-even with SLAM2D_DIAGNOSE, against the corrected poses):
// the closures that the revisit search kept on aces were 0.6 to 1.9 m off seen from their submap's
// origin, but 1 to 8 cm off seen from the submap's node nearest the match: the front end bends a submap
// that spans 80 to 160 m of path, and a match against its far end fits the nodes there, not the origin
// (intel 18 cm against 2.7 cm median, freiburg 6.4 against 2.9). And where the engine alone failed on
// aces (the map over 30 cm off at the median: 15 of 26 odometry seeds), a few front-end steps had turned
// 4 to 14 degrees more than the truth, mostly the correlative search's choice (the kit's odometry
// errors come to about a degree over such a step). With both: 5 of those 26 seeds fail, and the mean of
// the others' aligned medians is 15.6 cm against 18.7 (seeds 23 and 1 to 12); on freiburg 6.2 against
// 6.1 cm, on intel 7.0 against 7.9.
// Still short on aces: the map's scale, 0.4 % too large (0.4 to 0.5 % on all three logs: the odometry's
// 1 % scale, about half let through by the scan matcher's pull toward the prediction), and, in the
// failing seeds, front-end steps 2 to 6 degrees off the truth (within the check's angle of the
// odometry) at the same few places: nodes 30 to 43, 81 to 86 and 106 to 109 of 220, above all node 83,
// a turn of 42 degrees over 1.7 m.
// The history below is of the revisit search alone.
// Why aces stays short (the engine alone on the same scans: slam2dReplay carmen-even with
// SLAM2D_DIAGNOSE, SLAM2D_REVISIT=1): at these steps the front end matches each step's heading to about
// 0.5 degrees, so a submap of 80 nodes, which spans 80 to 160 m of path, is bent by up to 2 m at its far
// end, and a closure against it can only be as straight as the submap. Without the revisit search no
// loop closes at all (80 of the 97 revisits lie beyond the running searches' 12 m from the submap's
// origin, the other 17 score 0.25 to 0.52, below 0.6): ATE 0.33 m, the first node seen from the last
// one 1.65 m off. With it, 19 confirmed closures (17 left after the final pruning): ATE 0.17 m, the
// first node 0.68 m off.
// The floor of that matching, the front end's own matchers against submaps drawn from the corrected
// poses (slam2dReplay carmen-floor): a step's heading is 0.28 degrees off at the median and 1.1 at p95 on
// aces (the odometry's 0.45 and 1.45), 0.30 and 1.4 on intel, 0.11 and 0.49 on freiburg with its 360
// beams; no setting of the search or of Ceres tried lowers those medians by more than 0.03 degrees.
// The front end takes no heading from the odometry (the rotation costs of both its matchers are 0): fed
// the corrected increments as odometry, its steps are still 0.49 degrees off on average (0.46 with the
// noisy odometry) and the loop stays 6 m open, so better odometry does not straighten the submaps.
// Tried on the engine alone, map ATE median with the revisit search on (seed 23, then SLAM2D_ODOMETRY_SEED
// 1, 2, 3): submaps of 40 scans a side (the default) 17, 32, 18, 13 cm; of 20 scans 16, 13, 17, 17 cm
// (10: the front end lost, 15, 25 and 30: 19 to 34 cm). The same through this test on aces: 40 scans
// 16.7, 23.8, 16.8, 12.9 cm; 20 scans 18.6, 12.4, 67.4, 18.8 cm, intel 6.2 cm median but 52 cm max,
// freiburg 7.5 and 17.5: no submap size serves every log. Closure settings on the default submaps: the
// final searches out to 30 m 16.6 cm; their thresholds 0.15 lower 17.7 (with any distance and an
// optimisation every 10 nodes 17.6); looser revisit partners (0.4 m, 5 degrees, 10 m reach, 4 m window)
// 18.0; revisit weights ten times 27; the front end's pose weight a tenth 26; on submaps of 20 scans a
// revisit score of 0.3, three passes, Huber scale 100 or ten-times weights 14.6 to 15.9. Heavier
// odometry gives 16.4 to 18.2 cm (its drift is systematic), a rotation cost in Ceres 24 cm to 3 m.
// Settings tried since, through this test on aces (median / max in cm with the odometry seed 23, then 1,
// 2, 3; the defaults give 16.7/121, 23.8/339, 16.8/65, 12.9/109): none holds across the seeds. The
// real-time search's rotation cost at 1 (it is 0): 15.8/60, 19.3/225, 44/1620, 17.5/180 (freiburg 6.8,
// intel 4.7 median at seed 23); with it an odometry rotation weight of 10000: 14.6/60, then 786 cm median
// at seed 2; submaps of 35 scans 13.2/91, then 2294 at seed 2; the adaptive voxel filter kept at 150
// points 14.5/82, then 1443 at seed 1; the running search at any distance with a score of 0.5 16.3/52,
// then 81 at seed 3; four revisit passes 17.7, 95, 52, 407; a hit probability of 0.6 to 0.75, intra-
// submap or front-end pose weights a tenth or ten times: 17 cm to 19 m. The rotation cost of Ceres pulls
// toward the correlative search's angle, not the odometry's, so no weight there brings the odometry's
// heading in. Where a run fails, the front end's heading errors add up round the loop (slam2dReplay,
// seed 1, that rotation cost at 0.3: 10 degrees, the first node 6.2 m off the last, 8 closures kept).
// The bounds below hold the aim on every log.
TEST_F(SpoolEndToEndCarmen, Freiburg) {
    if (!HaveLogs()) GTEST_SKIP() << "no CARMEN logs at ../shared/data/carmen; real-log mapping run skipped";
    testkit::ErrorStats e;
    ASSERT_NO_FATAL_FAILURE(MapAndLocalize("freiburg", &e));
    std::printf("  baseline without the revisit search: median 8.0 cm, max 20 cm\n");
    EXPECT_LE(e.median, 0.08);
    EXPECT_LE(e.max, 0.30);
}
TEST_F(SpoolEndToEndCarmen, Intel) {
    if (!HaveLogs()) GTEST_SKIP() << "no CARMEN logs at ../shared/data/carmen; real-log mapping run skipped";
    testkit::ErrorStats e;
    ASSERT_NO_FATAL_FAILURE(MapAndLocalize("intel", &e));
    std::printf("  baseline without the revisit search: median 10 cm, max 90 cm\n");
    EXPECT_LE(e.median, 0.08);
    EXPECT_LE(e.max, 0.30);
}
TEST_F(SpoolEndToEndCarmen, Aces) {
    if (!HaveLogs()) GTEST_SKIP() << "no CARMEN logs at ../shared/data/carmen; real-log mapping run skipped";
    testkit::ErrorStats e, plain;
    ASSERT_NO_FATAL_FAILURE(MapAndLocalize("aces", &e, &plain));
    std::printf("  baseline without the revisit search: median 298 cm (max not recorded)\n");
    EXPECT_LE(e.median, 0.08);
    EXPECT_LE(e.max, 0.30);
}

// One seed says little of aces (above): its map from the kit's odometry drawn from the seeds 1 to 8,
// each in a fresh module. Reached: medians 5.4-7.3 cm, 6.7 at the median of the seeds (the upper of the
// middle two, as testkit::errorStats takes it); maxima 14.9-51.7 cm, 21.7 at the median; the median
// within the aim on all 8 seeds, the max on 7 (seed 1's 52 cm on the first scans, see above). With the
// scale estimate over 20 m alone: medians 5.9-9.9 cm (7.6), maxima 17.0-47.6 cm (24.2), the median
// within the aim on 5 seeds, the max on 7. With submaps of 40 scans on 5 cm cells under the setting as
// well: medians 9.9-56.4 cm (17.7 at the median of the seeds), maxima 26.5-302 cm (56.4), the median
// within the aim on none, the max on 1.
TEST_F(SpoolEndToEndCarmen, AcesOverOdometrySeeds) {
    if (!HaveLogs()) GTEST_SKIP() << "no CARMEN logs at ../shared/data/carmen; real-log mapping run skipped";
    std::vector<double> medians, maxima;
    ASSERT_NO_FATAL_FAILURE(MapAndLocalizeOverSeeds("aces", 1, 8, medians, maxima));
    for (std::size_t k = 0; k < medians.size(); ++k) EXPECT_LE(medians[k], 0.10) << "seed " << k + 1;
    double const median_of_medians = testkit::errorStats(medians).median;
    double const median_of_maxima = testkit::errorStats(maxima).median;
    std::printf(
        "aces over 8 odometry seeds: median of the medians %.1f cm, of the maxima %.1f cm; median within "
        "8 cm on %d seeds, max within 30 cm on %d\n",
        100 * median_of_medians, 100 * median_of_maxima, countWithin(medians, 0.08), countWithin(maxima, 0.30));
    EXPECT_LE(median_of_medians, 0.08);
    EXPECT_LE(median_of_maxima, 0.30);
    EXPECT_GE(countWithin(maxima, 0.30), 6);
}

// The three logs over the odometry seeds 1 to 48 (YQ_SWEEP_SEEDS=N: 1 to N; YQ_SWEEP_LOG=aces: one log), each
// in a fresh module, with the bounds that hold on all of them: every log's median of the seeds' medians
// within 8 cm, and freiburg's and intel's max within 30 cm on every seed. Measured: freiburg 3.8 cm at the
// median of the seeds, intel 3.5, aces 6.5 (within 8 cm on 45 seeds, within 30 cm throughout on 36). With
// both settings off the bounds fail (intel, seeds 1 to 4: 12.6 cm, no seed within 30 cm). Run by hand
// (about 2 s a run; one log a process runs the three at once):
//   yqSpoolModuleTest --gtest_also_run_disabled_tests --gtest_filter='SpoolEndToEndCarmen.DISABLED_*'
TEST_F(SpoolEndToEndCarmen, DISABLED_EveryLogOverFortyEightOdometrySeeds) {
    if (!HaveLogs()) GTEST_SKIP() << "no CARMEN logs at ../shared/data/carmen; real-log mapping run skipped";
    char const* count_env = std::getenv("YQ_SWEEP_SEEDS");
    char const* only = std::getenv("YQ_SWEEP_LOG");
    uint32_t const last = count_env != nullptr ? static_cast<uint32_t>(std::strtoul(count_env, nullptr, 10)) : 48;
    std::vector<double> medians, maxima;
    for (char const* which : {"freiburg", "intel", "aces"}) {
        if (only != nullptr && std::string(which) != only) continue;
        SCOPED_TRACE(which);
        std::size_t const from = medians.size();
        ASSERT_NO_FATAL_FAILURE(MapAndLocalizeOverSeeds(which, 1, last, medians, maxima));
        std::vector<double> const m(medians.begin() + from, medians.end()), x(maxima.begin() + from, maxima.end());
        double const median_of_medians = testkit::errorStats(m).median;
        std::printf(
            "%s over %u odometry seeds: median of the medians %.1f cm, of the maxima %.1f cm; median within 8 cm "
            "on %d seeds, max within 30 cm on %d\n",
            which, last, 100 * median_of_medians, 100 * testkit::errorStats(x).median, countWithin(m, 0.08),
            countWithin(x, 0.30));
        EXPECT_LE(median_of_medians, 0.08);
        if (std::string(which) != "aces") {
            EXPECT_EQ(countWithin(x, 0.30), static_cast<int>(x.size()));
        }
    }
}

// The synthetic loop (60 m, one lap) mapped over the bus; a second drive of the same loop, with its own
// lidar noise and odometry errors, is localized on the saved pair from the start pose carried into the
// new map through the broadcast final pose.
TEST_F(SpoolEndToEnd, SyntheticLoopMapCarriesTheLocalizationOfAnotherDrive) {
    testkit::World const world = testkit::mappingLoopWorld();
    testkit::MappingDriveConfig config;
    config.odometry.sigma_angle_per_m = 0.002;  // random heading noise beside the drift
    config.odometry.seed = 5;
    testkit::MappingFeed const mapped = testkit::simulateMappingDrive(world, testkit::mappingLoopWaypoints(1), config);
    SendTask(901, "start-l", "loop");
    ASSERT_TRUE(testkit::waitUntil([] { return Pool("mapFinish").size() == 1; }, 30000));
    FeedDrive(mapped, 0);
    SendTask(902, "end-l");
    ASSERT_TRUE(testkit::waitUntil([] { return HasResult(901, "end-l"); }, 600000));
    ASSERT_TRUE(testkit::waitUntil([] { return HasException(4, 1); }, 30000));
    ASSERT_EQ(Pool("mapFinish").back().second, "1");
    testkit::Pose2 final_pose;
    {
        std::lock_guard<std::mutex> lock(g_seen.mutex);
        ASSERT_EQ(g_seen.poses.size(), 1u);
        final_pose = {g_seen.poses[0].x, g_seen.poses[0].y, g_seen.poses[0].theta};
    }
    testkit::Pose2 const to_map =
        testkit::compose(final_pose, testkit::between(mapped.scans.back().truth, testkit::Pose2{}));

    testkit::MappingDriveConfig other = config;
    other.odometry.seed = 11;
    other.odometry.scale = 0.99;
    other.lidar.seed = 2;
    testkit::MappingFeed const drive = testkit::simulateMappingDrive(world, testkit::mappingLoopWaypoints(1), other);
    std::vector<spooltest::LocFrame> frames;
    size_t o = 0;
    for (size_t i = 0; i < drive.scans.size(); i += 3) {
        auto const& scan = drive.scans[i];
        while (o + 1 < drive.odometry.size() && drive.odometry[o + 1].stamp_ms <= scan.stamp_ms) ++o;
        frames.push_back({scan.stamp_ms, drive.odometry[o].pose, scan.truth, scan.points});
    }
    spooltest::SavedMapRun const loc = spooltest::LocalizeOnSavedMap(root_ + "/map/loop", frames, to_map);
    ASSERT_TRUE(loc.loaded);
    testkit::AlignedErrors const on_map = testkit::absoluteTrajectoryError(loc.truth, loc.estimate);
    testkit::AlignedErrors const odo = testkit::absoluteTrajectoryError(loc.truth, loc.odometry);
    std::printf(
        "synthetic loop: %zu scans mapped, %zu frames of another drive localized on the saved map\n"
        "  filters (aligned):        median %.1f p95 %.1f max %.1f cm\n"
        "  odometry alone (aligned): median %.1f p95 %.1f max %.1f cm\n",
        mapped.scans.size(), frames.size(), 100 * on_map.translation.median, 100 * on_map.translation.p95,
        100 * on_map.translation.max, 100 * odo.translation.median, 100 * odo.translation.p95,
        100 * odo.translation.max);
    EXPECT_LE(on_map.translation.median, 0.05);
    EXPECT_LE(on_map.translation.max, 0.30);
}

// A vision-mapping run in the module's test host: the corridor drive over the bus at a pace the
// recorder can follow, with top-camera images of bright ceiling marks drawn from the true pose, the
// detection model in the data root's model folder and the build service on 127.0.0.1.
class SpoolVisionMap : public SpoolEndToEnd {
protected:
    void SetUp() override {
        std::string const resource = dir_.file("bralon") + "/VirOdaverUza/";
        std::filesystem::create_directories(resource);
        for (char const* f : {"Backbone.orvexr2", "Head_00.orvexr2", "laser_lines.json", "top_angle.json",
                              "top_lines.json"})
            ASSERT_TRUE(testkit::writeFile(resource + f, std::string("{\"file\":\"") + f + "\"}"));
        ASSERT_TRUE(testkit::writeFile(resource + "config.json",
                                       "{\"fixed_input_w\":320,\"fixed_input_h\":256,\"class_names\":{\"light\":0}}"));
        if (ServerUp()) server_ = std::make_unique<testkit::VisionBuildServer>(ServerMode(), resource, ServerSilentMs());
        SpoolEndToEnd::SetUp();
    }
    void TearDown() override {
        SpoolEndToEnd::TearDown();
        server_.reset();
    }
    virtual bool ServerUp() const { return true; }
    virtual testkit::VisionBuildServer::Mode ServerMode() const { return testkit::VisionBuildServer::Mode::Build; }
    virtual int ServerSilentMs() const { return 3000; }
    std::string ExtraConfig() const override {
        int port = 0;
        if (server_) {
            port = server_->port();
        } else {
            // A port nothing listens on.
            int const s = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
            socklen_t len = sizeof(addr);
            ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
            ::close(s);
            port = ntohs(addr.sin_port);
        }
        // The simulated robot scans densely (centimetres apart), the site the configuration's comment
        // turns the revisit settings off for: with them (the default) its replayed poses came to 1.8-2.0 cm
        // median and 4.5-7.3 cm max over four runs side by side, without them 0.6-1.2 and 2.8-4.2 cm.
        return "revisit_search=0\nbuild_service_port=" + std::to_string(port) +
               "\n[camera0]\ncamera_type=0\nlocation=3\nport=0\nfor_localization=true\nfx=500\nfy=500\ncx=320\n"
               "cy=256\nk1=0.01\ncamera_z=2.5\n";
    }

    // The top camera's view of the ceiling marks from `pose` (1280 x 1024, the size the recorder takes):
    // 1 mm a pixel, image rows along the heading.
    static cv::Mat Ceiling(testkit::Pose2 const& pose, std::vector<testkit::Vec2> const& marks) {
        cv::Mat image(1024, 1280, CV_8UC1, cv::Scalar(25));
        for (auto const& m : marks) {
            double const dx = m.x - pose.x, dy = m.y - pose.y;
            double const u = std::cos(pose.theta) * dx + std::sin(pose.theta) * dy;
            double const v = -std::sin(pose.theta) * dx + std::cos(pose.theta) * dy;
            cv::circle(image, cv::Point(static_cast<int>(640 - v / 0.001), static_cast<int>(512 - u / 0.001)), 24,
                       cv::Scalar(255), -1);
        }
        return image;
    }

    // 901, the whole corridor drive with images, 902; returns when the end has answered.
    void MapWithImages(std::string const& name, std::string const& id) {
        feed_ = testkit::simulateMappingDrive(testkit::mappingCorridorWorld(), testkit::mappingCorridorWaypoints());
        testkit::MappingFeed const& feed = feed_;
        std::vector<testkit::Vec2> marks;
        for (double x = 2.0; x <= 12.5; x += 0.8) marks.push_back({x, 1.217 + 0.15});
        size_t const finishes = Pool("mapFinish").size();
        SendTask(901, id + "-start", name);
        ASSERT_TRUE(testkit::waitUntil([&] { return Pool("mapFinish").size() == finishes + 1; }, 30000));
        testkit::replayFeed(
            feed,
            [&](testkit::MappingOdometry const& o) {
                algo::RobotState state;
                state.x = o.pose.x;
                state.y = o.pose.y;
                state.theta = o.pose.theta;
                state.timestamp = o.stamp_ms;
                Call("odometry", state);
            },
            [&](testkit::MappingScan const& scan, size_t) {
                auto item = std::make_shared<algo::LaserItem>();
                item->location = 1;
                item->timestamp = scan.stamp_ms;
                for (auto const& p : scan.points) item->scan.push_back(algo::point<double>(p.x, p.y));
                Call("laser", item);
                auto image = std::make_shared<valgo::ImageItem>();
                image->location = 3;
                image->timestamp = scan.stamp_ms;
                image->image = Ceiling(scan.truth, marks);
                Call("image", image);
                std::this_thread::sleep_for(std::chrono::milliseconds(25));  // the recorder ticks every 100 ms
            });
        SendTask(902, id + "-end");
        ASSERT_TRUE(testkit::waitUntil([&] { return HasResult(901, id + "-end"); }, 300000));
        ASSERT_TRUE(testkit::waitUntil([] {
            std::lock_guard<std::mutex> lock(g_seen.mutex);
            return !g_seen.loc_ctrl.empty() && g_seen.loc_ctrl.back();
        }));
    }

    // The recorder's work folder (one per module object).
    std::string WorkFolder() const {
        std::error_code error;
        for (auto const& entry : std::filesystem::directory_iterator(root_ + "/Data_log", error)) {
            if (entry.is_directory()) return entry.path().string() + "/";
        }
        return std::string();
    }

    static size_t Lines(std::string const& text) {
        size_t n = 0;
        for (char c : text) n += c == '\n';
        return n;
    }

    std::unique_ptr<testkit::VisionBuildServer> server_;
    testkit::MappingFeed feed_;  // the last drive fed
};

TEST_F(SpoolVisionMap, RunWithImagesBuildsTheVisionMapAndItsArchive) {
    MapWithImages("hall", "v1");
    ASSERT_EQ(Pool("mapFinish").back().second, "1") << "vision map not built";
    std::string const work = WorkFolder();
    ASSERT_FALSE(work.empty());
    std::string const records = testkit::readFile(work + "0.json");
    size_t const n = Lines(records);
    EXPECT_GE(n, 40u);
    std::string const pose_log = testkit::readFile(work + "pose.log");
    EXPECT_EQ(Lines(pose_log), n + 1);  // the camera line and one line per record
    EXPECT_NE(pose_log.substr(0, pose_log.find('\n')).find(" [CRITICAL] {\"top_cam_info\""), std::string::npos);
    EXPECT_NE(pose_log.find("\"top_cam_name\":{\"name\":\"FAKE_CAM_NAME\"}"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_directory(work + "labels"));

    // The replayed poses against the truth of the scan each was localized with (the pose's stamp is that
    // scan's), in the session's map frame (the trajectory frame, whose origin is the first scan's pose).
    // The recorder pairs an image with the scan nearest to the odometry it moved by, which can be a later
    // scan than the image's when a tick falls between a scan and its image; the pose is that scan's.
    {
        std::vector<double> position, heading;
        size_t other_scan = 0;  // records whose scan is not the one their image was taken with
        std::istringstream lines(pose_log);
        std::string line;
        std::getline(lines, line);  // the camera line
        while (std::getline(lines, line)) {
            nlohmann::json const r = nlohmann::json::parse(line.substr(line.find('{')));
            if (!r["pose"]["time"].is_number()) continue;
            uint64_t const stamp = r["pose"]["time"].get<uint64_t>();
            other_scan += r["img"]["time"] != r["pose"]["time"];
            for (auto const& scan : feed_.scans) {
                if (scan.stamp_ms != stamp) continue;
                testkit::Pose2 const t = testkit::between(feed_.scans[0].truth, scan.truth);
                double const dx = r["pose"]["x"].get<double>() - t.x;
                double const dy = r["pose"]["y"].get<double>() - t.y;
                position.push_back(std::hypot(dx, dy));
                heading.push_back(std::fabs(testkit::wrapAngle(r["pose"]["yaw"].get<double>() - scan.truth.theta)));
                break;
            }
        }
        ASSERT_GE(position.size(), n / 2) << "records matched to a scan";
        testkit::ErrorFigures const p = testkit::errorFigures(position), h = testkit::errorFigures(heading);
        std::printf(
            "replayed poses (%zu records, %zu with another scan than their image): position median %.3f "
            "p95 %.3f max %.3f m; heading max %.2f deg\n",
            position.size(), other_scan, p.median, p.p95, p.max, h.max * 180.0 / M_PI);
        EXPECT_LT(p.max, 0.05);
        EXPECT_LT(h.max, M_PI / 180.0);
    }
    nlohmann::json const stars = nlohmann::json::parse(testkit::readFile(work + "top_points.json"));
    EXPECT_FALSE(stars["stars"].empty());
    EXPECT_EQ(server_->lastWorkDir(), work);

    std::string const map = root_ + "/map/";
    size_t files = 0;
    for (auto const& entry : std::filesystem::directory_iterator(map + "vismap/hall")) files += entry.is_regular_file();
    EXPECT_EQ(files, 8u);
    EXPECT_FALSE(cv::imread(map + "hall.png").empty());
    EXPECT_FALSE(cv::imread(map + "hall.heatmap.png").empty());
    EXPECT_EQ(std::filesystem::file_size(map + "hall.yaml.yqmap"), 0u);
    std::string listing;
    // The test host's Qt application reaps children itself, so the tool's exit status does not reach
    // runTool here; the listing does.
    mapfiles::runTool("unzip", {"-l", map + "hall.zip"}, 10000, listing);
    for (char const* member : {"hall.yaml", "hall.png", "hall.pgm", "hall.heatmap.png", "hall.yaml.yqmap",
                               "vismap/hall/top_points.json", "vismap/hall/detail_conf.json"}) {
        SCOPED_TRACE(member);
        EXPECT_NE(listing.find(member), std::string::npos) << listing;
    }
    {
        std::lock_guard<std::mutex> lock(g_seen.mutex);
        ASSERT_EQ(g_seen.paths.size(), 1u);
        EXPECT_EQ(g_seen.paths[0].pose_log_path, work + "/pose.log");
    }

    // A second run under the same name updates the archive without a failure line.
    MapWithImages("hall", "v2");
    EXPECT_EQ(Pool("mapFinish").back().second, "1");
    for (auto const& line : testkit::logLines()) {
        EXPECT_EQ(line.text.find("zip add"), std::string::npos) << line.text;
    }
    EXPECT_TRUE(std::filesystem::exists(root_ + "/map/hall.heatmap.png"));
}

class SpoolVisionMapServiceDown : public SpoolVisionMap {
protected:
    bool ServerUp() const override { return false; }
};

TEST_F(SpoolVisionMapServiceDown, EndsAsAFailedVisionMapAndTheHostLivesOn) {
    MapWithImages("hall", "d1");
    EXPECT_EQ(Pool("mapFinish").back().second, "-2");
    EXPECT_TRUE(HasLog("Spool::call xmlrpc server to build map failed, reason: "));
    EXPECT_TRUE(HasLog("Spool::vision mapping failed, map_name: hall"));
    std::string const work = WorkFolder();
    EXPECT_EQ(testkit::readFile(work + "top_points.json"), Spool::DefaultStarDocument());
    EXPECT_FALSE(std::filesystem::exists(root_ + "/map/hall.zip"));
    // The module takes the next session.
    SendTask(901, "after", "next");
    ASSERT_TRUE(testkit::waitUntil([] { return Pool("mapping").back().second == "1"; }, 30000));
    SendTask(906, "after-cancel");
    ASSERT_TRUE(testkit::waitUntil([] { return HasResult(901, "after-cancel"); }, 30000));
}

// The service answers with a reason, then with an XML-RPC fault: both end as a failed vision map with
// the default star document, and nothing reaches the map folder's archive.
class SpoolVisionMapServiceRefuses : public SpoolVisionMap,
                                     public ::testing::WithParamInterface<testkit::VisionBuildServer::Mode> {
protected:
    testkit::VisionBuildServer::Mode ServerMode() const override { return GetParam(); }
};

TEST_P(SpoolVisionMapServiceRefuses, EndsAsAFailedVisionMap) {
    MapWithImages("hall", "r1");
    EXPECT_EQ(Pool("mapFinish").back().second, "-2");
    EXPECT_EQ(server_->calls(), 1);
    EXPECT_TRUE(HasLog(GetParam() == testkit::VisionBuildServer::Mode::Reason
                           ? "Spool::build top vision map failed, reason: no landmarks found"
                           : "Spool::call xmlrpc server to build map failed, reason: "));
    EXPECT_EQ(testkit::readFile(WorkFolder() + "top_points.json"), Spool::DefaultStarDocument());
    EXPECT_FALSE(std::filesystem::exists(root_ + "/map/hall.zip"));
}

INSTANTIATE_TEST_SUITE_P(ReasonOrFault, SpoolVisionMapServiceRefuses,
                         ::testing::Values(testkit::VisionBuildServer::Mode::Reason,
                                           testkit::VisionBuildServer::Mode::Fault));

// The service takes the call and stays silent far past the module's time-out (set to 0.02 minutes,
// about a second): the call is given up as failed, the session ends as a failed vision map with the
// default star document, and the module takes the next session while the server still holds the call.
class SpoolVisionMapServiceSilent : public SpoolVisionMap {
protected:
    static constexpr int kSilentMs = 60000;
    testkit::VisionBuildServer::Mode ServerMode() const override { return testkit::VisionBuildServer::Mode::Silent; }
    int ServerSilentMs() const override { return kSilentMs; }
    std::string ExtraConfig() const override { return "build_service_timeout_min=0.02\n" + SpoolVisionMap::ExtraConfig(); }
};

TEST_F(SpoolVisionMapServiceSilent, GivesUpAfterTheTimeOutAndTheHostLivesOn) {
    auto const begin = std::chrono::steady_clock::now();
    MapWithImages("hall", "s1");
    EXPECT_EQ(Pool("mapFinish").back().second, "-2");
    EXPECT_EQ(server_->calls(), 1);
    EXPECT_TRUE(HasLog("Spool::call xmlrpc server to build map failed, reason: "));
    EXPECT_TRUE(HasLog("Spool::vision mapping failed, map_name: hall"));
    EXPECT_EQ(testkit::readFile(WorkFolder() + "top_points.json"), Spool::DefaultStarDocument());
    EXPECT_FALSE(std::filesystem::exists(root_ + "/map/hall.zip"));
    SendTask(901, "after", "next");
    ASSERT_TRUE(testkit::waitUntil([] { return Pool("mapping").back().second == "1"; }, 30000));
    SendTask(906, "after-cancel");
    ASSERT_TRUE(testkit::waitUntil([] { return HasResult(901, "after-cancel"); }, 30000));
    // All of it while the server was still holding the call: the module did not wait for its reply.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(kSilentMs));
}

}  // namespace
