// The odometry calibration procedure (command 1817) in the real libyqCalibration.so on the real bus: its
// parameter checks and the task ends they lead to, the offline solve (999) from the files of a run made
// by the test kit's synthetic drive and ray-cast lidar, the write-back of the solved model into a
// temporary user file, and localization and watchdog put back after every end.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "build_paths.h"
#include "calib_probe.h"
#include "kit/calib_rig.h"
#include "kit/log_recorder.h"
#include "kit/odom_cali_drive.h"
#include "kit/sim_lidar.h"
#include "kit/sim_world.h"
#include "kit/test_wait.h"
#include "yqCalibration/odom_calibration/OdomCalibration.h"
#include "yqCalibration/odom_calibration/base/base_function.h"
#include "yqCalibration/odom_calibration/odom_wheel_mode.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/DataRoot.h"
#include "yqCommon/IniKeyEditor.h"
#include "yqCommon/config/RobotConfig.h"
#include "yqCommon/config/tagRobotDriverParams.h"
#include "yqCommon/config/tagRobotLasersParams.h"
#include "yqCommon/stTask.h"
#include "yqCommon/time_utils.h"
#include "yqFramework/ModuleFactories.h"
#include "yqFramework/ModuleImpl.h"
#include "yqFramework/ModuleLoader.h"

namespace calibtest {
namespace {

using calibration::odom_calibration::OdomCalibrationParams;

constexpr double kOdomTestDeg = 0.017453292519943;
// The calibration module's own tick period (ms).
constexpr int kOdomModuleTickMs = 10;

// The rest of the robot as the procedure asks for it: the footprint ("get::shape") and the
// localization switch ("open_loc"), recorded.
struct OdomRobotState {
    std::mutex mutex;
    algo::RobotShapeRect shape;
    std::vector<bool> open_loc;
    // Called with every "odometry" the robot hears, on the sender's thread (the lidar of the panorama).
    std::function<void(algo::RobotState const&)> on_odometry;
};
OdomRobotState& OdomRobot() {
    static OdomRobotState state;
    return state;
}

class OdomRobotModule : public framework::ModuleImpl {
public:
    explicit OdomRobotModule(QString const& name) : framework::ModuleImpl(name) {
        register_interface("get::shape", &OdomRobotModule::GetShape, this);
        register_interface("open_loc", &OdomRobotModule::OpenLoc, this);
        register_interface("odometry", &OdomRobotModule::Odometry, this);
    }
    int initialize() override { return 0; }
    void uninitialize() override {}
    void GetShape(algo::RobotShapeRect& shape) {
        std::lock_guard<std::mutex> lock(OdomRobot().mutex);
        shape = OdomRobot().shape;
    }
    void Odometry(algo::RobotState const& state) {
        std::function<void(algo::RobotState const&)> hook;
        {
            std::lock_guard<std::mutex> lock(OdomRobot().mutex);
            hook = OdomRobot().on_odometry;
        }
        if (hook) hook(state);
    }
    void OpenLoc(bool const& on) {
        std::lock_guard<std::mutex> lock(OdomRobot().mutex);
        OdomRobot().open_loc.push_back(on);
    }
};
framework::ModuleImpl* CreateOdomRobotModule(QString const& name) { return new OdomRobotModule(name); }

std::vector<bool> OpenLocCalls() {
    std::lock_guard<std::mutex> lock(OdomRobot().mutex);
    return OdomRobot().open_loc;
}

void WriteOdomTestFile(std::string const& path, std::string const& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
}

std::string ReadOdomTestFile(std::string const& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

bool OdomLogged(std::string const& prefix) {
    for (auto const& l : testkit::logLines()) {
        if (l.category == "calibration" && l.text.compare(0, prefix.size(), prefix) == 0) return true;
    }
    return false;
}

std::string OdomLoggedLine(std::string const& prefix) {
    for (auto const& l : testkit::logLines()) {
        if (l.category == "calibration" && l.text.compare(0, prefix.size(), prefix) == 0) return l.text;
    }
    return std::string();
}

// What a test varies of the robot's configuration.
struct OdomRobotSetup {
    std::string robot_type = "AB-3-X";
    std::string init_params = "@1=7,@5=100,@6=100,@7=500,@9=3";
    std::string protocol = "main";
    bool laser_for_loc = true;
    int laser_location = 1;
    algo::RobotPose laser_pose{0.30, 0.0, 0.0};
    double extent = 0.5;
    OdomCalibrationParams params;
    std::string type_file = "[Driver2]\nprotocol=main\ninitParams=\"@1=7,@5=100,@6=100,@7=500,@9=3\"\n";
};

class OdomCalibrationProcedure : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(params_dir_.isValid());
        testkit::registerLogRecorder();
        RegisterCalibProbe();
        framework::MemModuleFactory::instance().registerClass("OdomCaliRobot", &CreateOdomRobotModule);
        ResetProbe();
        {
            std::lock_guard<std::mutex> lock(OdomRobot().mutex);
            OdomRobot().open_loc.clear();
        }
        testkit::clearLogLines();
        auto& reader = common::ConfigReader::instance();
        old_conf_path_ = reader.confPath();
        reader.setConfPath(params_dir_.path() + "/");
        data_dir_ = common::dataFolder("calibration_log") + "odom_calibration/";
        QDir(QString::fromStdString(data_dir_)).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(data_dir_)));
        ASSERT_EQ(framework::ModuleLoader::load("Logger", QString()), 0);
        ASSERT_EQ(framework::ModuleLoader::load("CalibProbe", QString()), 0);
        ASSERT_EQ(framework::ModuleLoader::load("OdomCaliRobot", QString()), 0);
        ASSERT_EQ(framework::ModuleLoader::load("Calibration", QString(CALIB_LIB_DIR)), 0)
            << framework::ModuleLoader::last_error_string().toStdString();
    }
    void TearDown() override {
        {
            std::lock_guard<std::mutex> lock(OdomRobot().mutex);
            OdomRobot().on_odometry = nullptr;
        }
        // The wall clock and the module's tick again, should a test have ended with the rig's in force.
        framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("Calibration"), "Calibration::SetClock",
                                           std::function<std::uint64_t()>());
        framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("Calibration"), "Calibration::SetTickPeriod",
                                           kOdomModuleTickMs);
        framework::ModuleLoader::uninitialize("Calibration");
        for (QString const& name : framework::ModuleImpl::keys()) framework::ModuleLoader::unload(name);
        auto& reader = common::ConfigReader::instance();
        for (char const* code : {"Laser", "Driver", "Base", "OdomCalibration"}) {
            reader.removeConfigByCode(QString::fromLatin1(code));
        }
        reader.setConfPath(old_conf_path_);
    }

    std::string ParamsFile(char const* name) const { return params_dir_.path().toStdString() + "/" + name; }

    void Configure(OdomRobotSetup const& s) {
        auto& reader = common::ConfigReader::instance();
        laser::tagRobotLasersParams aux;
        aux.laserLocation = 2;
        aux.for_localization = false;
        laser::tagRobotLasersParams loc;
        loc.laserLocation = s.laser_location;
        loc.for_localization = s.laser_for_loc;
        loc.laserPose = s.laser_pose;
        reader.setConfigByCode(QStringLiteral("Laser"), std::vector<laser::tagRobotLasersParams>{aux, loc});
        driver::tagRobotDriverParams other;
        other.protocol = "aux";
        other.initParams = "@5=1";
        driver::tagRobotDriverParams main_link;
        main_link.protocol = s.protocol;
        main_link.initParams = s.init_params;
        reader.setConfigByCode(QStringLiteral("Driver"), std::vector<driver::tagRobotDriverParams>{other, main_link});
        stRobotConfig base;
        base.robot_type = s.robot_type;
        reader.setConfigByCode(QStringLiteral("Base"), base);
        reader.setConfigByCode(QStringLiteral("OdomCalibration"), s.params);
        {
            std::lock_guard<std::mutex> lock(OdomRobot().mutex);
            OdomRobot().shape.front = OdomRobot().shape.back = OdomRobot().shape.left = OdomRobot().shape.right =
                s.extent;
        }
        QString type = QString::fromStdString(s.robot_type);
        type.remove(QLatin1Char('-'));
        WriteOdomTestFile(ParamsFile(("config_" + type.toStdString() + ".ini").c_str()), s.type_file);
        WriteOdomTestFile(ParamsFile("config_user.ini"), user_file_before_);
    }

    static void Send(int sub_command, std::string const& id) {
        stTask task;
        task.command = 1817;
        task.sub_command = sub_command;
        task.task_id = id;
        framework::ModuleImpl::call(YQ_SENDER, "task", task);
    }

    // Waits for the answer of the task and for the procedure's unload after it.
    static TaskAnswer AwaitAnswer(int limit_ms) {
        EXPECT_TRUE(testkit::waitUntil([] { return !Answers().empty(); }, limit_ms));
        EXPECT_TRUE(testkit::waitUntil([] { return !framework::ModuleLoader::contains("OdomCalibration"); }, 10000));
        return Answers().empty() ? TaskAnswer{} : Answers().front();
    }

    static bool HasException(int code) {
        for (auto const& e : Exceptions()) {
            if (e.first == 89 && e.second == code) return true;
        }
        return false;
    }

    static void ExpectLocalizationBack() {
        // The procedure's destructor puts both back; it may still be running after the unload began.
        EXPECT_TRUE(testkit::waitUntil(
            [] {
                auto const open = OpenLocCalls();
                auto const watchers = WatcherCalls();
                return !open.empty() && open.back() && !watchers.empty() && watchers.back().add;
            },
            10000));
        auto const open = OpenLocCalls();
        ASSERT_GE(open.size(), 2u);
        EXPECT_FALSE(open.front());
        EXPECT_TRUE(open.back());
        auto const watchers = WatcherCalls();
        ASSERT_FALSE(watchers.empty());
        EXPECT_TRUE(watchers.back().add);
        EXPECT_EQ(watchers.back().name, "loc_state");
    }

    QTemporaryDir params_dir_;
    QString old_conf_path_;
    std::string data_dir_;
    std::string const user_file_before_ = "; kept\n[Other]\nkey=1\n";
};

// A panorama heading (and the closing heading 0) counts as reached when the newest lidar pose lies within
// the tolerance of it, or when the turn since the pose checked before passed over it: a step of the worker
// that a loaded machine held up converts several scans, and its newest pose may lie beyond the window.
TEST(OdomPanoramaHeading, ReachedWithinTheToleranceOrWhenTheTurnPassedOverIt) {
    struct Case {
        char const* label;
        double previous, newest, target;
        bool reached;
    };
    double const q = M_PI / 4;
    Case const cases[] = {
        {"newest within the tolerance", 0.70, 0.80, q, true},
        {"passed over between two poses, neither within the tolerance", 0.70, 0.86, q, true},
        {"not yet there", 0.60, 0.70, q, false},
        {"already behind", 0.90, 1.00, q, false},
        {"standing still short of it", 0.70, 0.70, q, false},
        {"passed over across the half turn", M_PI - 0.06, -M_PI + 0.06, M_PI, true},
        {"the closing heading 0 passed over", -0.06, 0.07, 0.0, true},
        {"short of the closing heading", -0.80, -0.75, 0.0, false},
        {"turning back over it", 0.86, 0.70, q, true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(calibration::odom_calibration::OdomHeadingReached(c.previous, c.newest, c.target, 0.05), c.reached);
    }
}

TEST_F(OdomCalibrationProcedure, ParameterFailuresCancelTheTask) {
    struct Case {
        char const* label;
        OdomRobotSetup setup;
        int sub_command;
        bool exception_1;
        char const* line;
    };
    auto with = [](auto change) {
        OdomRobotSetup s;
        change(s);
        return s;
    };
    std::vector<Case> const cases = {
        {"AB-4-X: undefined chassis, no exception", with([](OdomRobotSetup& s) { s.robot_type = "AB-4-X"; }), 0, false,
         "车体模型参数未定义 !!!"},
        {"AB--X", with([](OdomRobotSetup& s) { s.robot_type = "AB--X"; }), 0, false, "车体模型参数未定义 !!!"},
        {"no localization lidar", with([](OdomRobotSetup& s) { s.laser_for_loc = false; }), 0, true,
         "无法找到用于定位且location > 0的激光参数!!!"},
        {"lidar location 0", with([](OdomRobotSetup& s) { s.laser_location = 0; }), 0, true,
         "无法找到用于定位且location > 0的激光参数!!!"},
        {"no main link", with([](OdomRobotSetup& s) { s.protocol = "aux"; }), 0, true,
         "无法找到 protocol 为 main 的驱动参数!!!"},
        {"driver text without tokens", with([](OdomRobotSetup& s) { s.init_params = "garbage,,=@"; }), 0, true,
         "无法找到运动模型参数!!!"},
        {"extent 0.0099", with([](OdomRobotSetup& s) { s.extent = 0.0099; }), 0, false, "车身形状(m) : "},
        {"platform 0.99", with([](OdomRobotSetup& s) { s.params.platform_width = 0.99f; }), 0, false,
         "校准平台形状(m) : "},
        {"loops 0", with([](OdomRobotSetup& s) { s.params.track_loopcnt = 0; }), 0, false, "校准轨迹循环次数 : 0"},
        {"loops 11", with([](OdomRobotSetup& s) { s.params.track_loopcnt = 11; }), 0, false, "校准轨迹循环次数 : 11"},
        {"unknown sub-command", OdomRobotSetup{}, 5, false, "取消里程计校准任务"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        ResetProbe();
        {
            std::lock_guard<std::mutex> lock(OdomRobot().mutex);
            OdomRobot().open_loc.clear();
        }
        testkit::clearLogLines();
        Configure(c.setup);
        Send(c.sub_command, c.label);
        TaskAnswer const answer = AwaitAnswer(10000);
        EXPECT_EQ(answer.command, 1817);
        EXPECT_EQ(answer.code, 999);
        EXPECT_EQ(answer.task_id, c.label);
        EXPECT_EQ(HasException(1), c.exception_1);
        EXPECT_TRUE(testkit::waitUntil(
            [&c] {
                for (auto const& l : testkit::logLines()) {
                    if (l.category == "calibration" && l.text.find(c.line) != std::string::npos) return true;
                }
                return false;
            },
            5000))
            << c.line;
        ExpectLocalizationBack();
    }
}

TEST_F(OdomCalibrationProcedure, GarbledTaskParametersChangeNothing) {
    // The procedure reads its sub-command only: parameter texts that are no JSON, or junk bytes, neither
    // crash it nor change what the sub-command does.
    for (char const* params : {"{\"speed\": [1, 2", "\x01\x02\xff{{{", "[]"}) {
        SCOPED_TRACE(params);
        ResetProbe();
        testkit::clearLogLines();
        {
            std::lock_guard<std::mutex> lock(OdomRobot().mutex);
            OdomRobot().open_loc.clear();
        }
        Configure(OdomRobotSetup{});
        stTask task;
        task.command = 1817;
        task.sub_command = 5;
        task.task_id = "garbled";
        task.params = params;
        framework::ModuleImpl::call(YQ_SENDER, "task", task);
        TaskAnswer const answer = AwaitAnswer(10000);
        EXPECT_EQ(answer.task_id, "garbled");
        EXPECT_EQ(answer.code, 999);
        EXPECT_TRUE(testkit::waitUntil([] { return OdomLogged("取消里程计校准任务"); }, 5000));
        ExpectLocalizationBack();
    }
}

// A run of the calibration pattern through the kit's synthetic drive, saved as the procedure saves it:
// "odomdata.txt" (the controller's odometry) and "laserdata.txt" (ray-cast scans at the lidar stamps,
// in the robot frame under the configured mount, after an empty panorama line).
void WriteOdomRun(std::string const& folder, testkit::OdomCaliDriveConfig const& config,
                  std::vector<testkit::BodyTwist> const& path) {
    testkit::OdomCaliRecording const run = testkit::driveOdomCalibration(config, path);
    algo::FixedQueue<algo::RobotState> odom(10000);
    for (auto const& s : run.odometry) {
        algo::RobotState state;
        state.x = s.pose.x;
        state.y = s.pose.y;
        state.theta = s.pose.theta;
        state.timestamp = s.stamp_ms;
        odom.push(state);
    }
    calibration::odom_calibration::SaveData(odom, folder + "odomdata.txt");

    testkit::World world;
    world.addRoom(-4.0, -3.5, 5.0, 4.0);
    world.addSquarePillar({2.5, 2.0}, 0.4);
    world.addRoundPillar({-2.0, -1.5}, 0.3);
    world.addSquarePillar({-1.5, 2.5}, 0.5);
    world.addObstacle({3.5, -2.5}, 0.8, 0.4);
    testkit::LidarConfig lidar;
    lidar.mount = config.lidar_mount;
    lidar.beams = 720;
    lidar.range_sigma = 0.002;
    testkit::SimLidar sim(world, lidar);
    std::map<std::uint64_t, testkit::Pose2> truth;
    for (auto const& t : run.truth) truth[t.stamp_ms] = t.pose;
    std::ofstream file(folder + "laserdata.txt", std::ios::trunc);
    bool first = true;
    for (auto const& l : run.lidar) {
        auto const it = truth.find(l.stamp_ms);
        if (it == truth.end()) continue;
        if (first) {
            file << "timestamp:" << common::timestamp_2_str_msecond(static_cast<unsigned long>(l.stamp_ms), 0)
                 << " scan:\n";
            first = false;
        }
        testkit::LidarScan const scan = sim.scan(it->second, l.stamp_ms);
        std::vector<algo::point<double>> points;
        for (auto const& p : scan.points_lidar) {
            testkit::Vec2 const q = testkit::transform(config.configured_mount, p);
            points.emplace_back(q.x, q.y);
        }
        file << "timestamp:" << common::timestamp_2_str_msecond(static_cast<unsigned long>(l.stamp_ms), 0)
             << " scan:" << algo::toString(points) << '\n';
    }
}

double OdomTokenOf(std::string const& text, char const* key) {
    double value = -1.0;
    calibration::odom_calibration::SearchParam(text, key, value);
    return value;
}

testkit::OdomCaliDriveConfig OdomDifferentialRun() {
    testkit::OdomCaliDriveConfig config;
    config.truth = {testkit::WheelKind::kDifferential, 0.1010, 0.0995, 0.503};
    config.configured = {testkit::WheelKind::kDifferential, 0.1, 0.1, 0.5};
    config.lidar_mount = {0.31, 0.02, 1.0 * kOdomTestDeg};
    config.configured_mount = {0.30, 0.0, 0.0};
    return config;
}

TEST_F(OdomCalibrationProcedure, ReplaySolvesTheDifferentialModelFromTheFiles) {
    WriteOdomRun(data_dir_, OdomDifferentialRun(), testkit::calibrationPattern(0.8, 2));
    Configure(OdomRobotSetup{});

    Send(999, "replay");
    TaskAnswer const answer = AwaitAnswer(240000);
    ASSERT_EQ(answer.code, 0) << "the replay's solve failed";
    ExpectLocalizationBack();
    // The solved values as logged by the write-back's text editor are not there: a replay only solves.
    EXPECT_EQ(ReadOdomTestFile(ParamsFile("config_user.ini")), user_file_before_);
    // The paths of the run, before and after the calibration, are written beside the data.
    for (char const* name : {"iterpath.txt", "caliiterpath.txt", "calilaserpath.txt"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(ReadOdomTestFile(data_dir_ + name).empty());
    }
}

TEST_F(OdomCalibrationProcedure, SolveBoundedByItsTimeLimitAndByACancel) {
    WriteOdomRun(data_dir_, OdomDifferentialRun(), testkit::calibrationPattern(0.8, 2));
    {
        SCOPED_TRACE("time limit of the settings");
        OdomRobotSetup setup;
        setup.params.solve_time_limit_s = 0.001;
        Configure(setup);
        Send(999, "replay-limited");
        TaskAnswer const answer = AwaitAnswer(60000);
        EXPECT_EQ(answer.code, 999);
        EXPECT_TRUE(HasException(1));
        EXPECT_TRUE(OdomLogged("odometry calibration solve past its time limit of 0.001 s"));
        ExpectLocalizationBack();
    }
    {
        SCOPED_TRACE("cancel while the solve runs");
        ResetProbe();
        testkit::clearLogLines();
        Configure(OdomRobotSetup{});
        Send(999, "replay-cancelled");
        ASSERT_TRUE(testkit::waitUntil([] { return OdomLogged("-----Calibration Start-----"); }, 30000));
        stTask cancel;
        cancel.command = 99;
        cancel.task_id = "cancel";
        framework::ModuleImpl::call(YQ_SENDER, "task", cancel);
        TaskAnswer const answer = AwaitAnswer(60000);
        EXPECT_EQ(answer.task_id, "replay-cancelled");
        EXPECT_EQ(answer.code, 999);
        EXPECT_TRUE(OdomLogged("odometry calibration solve cancelled"));
        EXPECT_FALSE(OdomLogged("校准结果 "));
        ExpectLocalizationBack();
    }
}

// The lidar of the live test: ray-cast scans of the kit's room, in the robot frame under the configured
// mount, broadcast on "laser" as the lidar module does.
class OdomLiveLidar {
public:
    explicit OdomLiveLidar(testkit::OdomCaliDriveConfig const& config) : config_(config) {
        world_.addRoom(-4.0, -3.5, 5.0, 4.0);
        world_.addSquarePillar({2.5, 2.0}, 0.4);
        world_.addRoundPillar({-2.0, -1.5}, 0.3);
        world_.addSquarePillar({-1.5, 2.5}, 0.5);
        world_.addObstacle({3.5, -2.5}, 0.8, 0.4);
        testkit::LidarConfig lidar;
        lidar.mount = config.lidar_mount;
        lidar.beams = 720;
        lidar.range_sigma = 0.002;
        sim_ = std::make_unique<testkit::SimLidar>(world_, lidar);
    }
    algo::LaserItemPtr Scan(testkit::Pose2 const& robot, std::uint64_t stamp_ms, int location = 1) {
        testkit::LidarScan const scan = sim_->scan(robot, stamp_ms);
        auto item = std::make_shared<algo::LaserItem>();
        item->location = location;
        item->timestamp = stamp_ms;
        for (auto const& p : scan.points_lidar) {
            testkit::Vec2 const q = testkit::transform(config_.configured_mount, p);
            item->scan.emplace_back(q.x, q.y);
        }
        return item;
    }
    void Send(testkit::Pose2 const& robot, std::uint64_t stamp_ms, int location = 1) {
        framework::ModuleImpl::call(YQ_SENDER, "laser", Scan(robot, stamp_ms, location));
    }

private:
    testkit::OdomCaliDriveConfig config_;
    testkit::World world_;
    std::unique_ptr<testkit::SimLidar> sim_;
};

// The six numbers of the result line: the model's three, then the lidar's x, y and heading.
std::vector<double> OdomResultNumbers(std::string const& line) {
    std::vector<double> numbers;
    std::size_t at = 0;
    for (int part = 0; part < 2; ++part) {
        at = line.find(" : ", at);
        if (at == std::string::npos) return numbers;
        at += 3;
        std::istringstream fields(line.substr(at));
        for (int i = 0; i < 3; ++i) {
            double v = 0.0;
            if (fields >> v) numbers.push_back(v);
        }
    }
    return numbers;
}

// The single-wheel robot of the live and self-driven runs (wheel radius 0.1015, steering zero 1° off,
// lidar heading 2°): the result line's radius, steering offset and lidar heading, and the offset alone
// written into the user file, in hundredths of a degree, and read back identical.
void ExpectSingleWheelSolvedAndWritten(std::string const& result_line, std::string const& user_file) {
    std::vector<double> const result = OdomResultNumbers(result_line);
    ASSERT_EQ(result.size(), 6u) << result_line;
    EXPECT_NEAR(result[0], 0.1015, 0.0006);
    EXPECT_NEAR(result[2], 1.0 * kOdomTestDeg, 0.2 * kOdomTestDeg);
    EXPECT_NEAR(result[5], 2.0 * kOdomTestDeg, 0.2 * kOdomTestDeg);
    common::IniKeyEditor written;
    ASSERT_TRUE(written.load(user_file));
    std::string const text = written.value("Driver1", "initParams");
    EXPECT_EQ(text.compare(0, 21, "@1=7,@10=100,@1B=500,"), 0) << text;
    EXPECT_NEAR(OdomTokenOf(text, "@1F="), 100.0, 20.0) << text;
    EXPECT_TRUE(OdomLogged("read params : " + text));
}

// The calibration clock of the loaded module; null: the wall clock again.
void SetOdomModuleClock(std::function<std::uint64_t()> clock) {
    EXPECT_EQ(
        framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("Calibration"), "Calibration::SetClock", clock),
        0);
}

// The tick period of the loaded module's worker (ms).
void SetOdomModuleTick(int ms) {
    EXPECT_EQ(
        framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("Calibration"), "Calibration::SetTickPeriod", ms),
        0);
}

// One live run of sub-command 0: the panorama turn (differential robots) with scans at the probe's pose,
// then the calibration drive moved by other means (the controller's odometry and the lidar's scans
// broadcast as they come), then sub-command 1 through "task". Returns the answer of the run's task once
// the procedure is unloaded.
TaskAnswer OdomRunLive(testkit::OdomCaliDriveConfig config, std::vector<testkit::BodyTwist> const& path,
                       bool panorama) {
    OdomLiveLidar lidar(config);
    // The probe turns the robot by the calibration's speeds, 100 ms of robot time per tick.
    std::atomic<std::uint64_t> robot_ms{1714558800000u};
    SetDriving(true, 0.1, [&robot_ms] { return robot_ms.fetch_add(100) + 100; });
    if (panorama) {
        // The lidar sees the robot wherever the probe's odometry puts it, one scan per 200 ms of robot
        // time, in step with the worker's ticks (the probe moves the robot inside them): the panorama's
        // ticks follow one another as fast as the machine runs them; the drive after it, sent from this
        // thread, meets the module's own tick.
        SetOdomModuleTick(1);
        std::uint64_t last_scan = 0;
        {
            std::lock_guard<std::mutex> lock(OdomRobot().mutex);
            OdomRobot().on_odometry = [&lidar, &last_scan](algo::RobotState const& pose) {
                if (pose.timestamp < last_scan + 200) return;
                lidar.Send({pose.x, pose.y, pose.theta}, pose.timestamp);
                lidar.Send({pose.x, pose.y, pose.theta}, pose.timestamp, 2);  // another lidar: never recorded
                last_scan = pose.timestamp;
            };
        }
        stTask task;
        task.command = 1817;
        task.sub_command = 0;
        task.task_id = "live";
        framework::ModuleImpl::call(YQ_SENDER, "task", task);
        bool const captured =
            testkit::waitUntil([] { return OdomLogged("激光初始帧初始化完成") || !Answers().empty(); }, 120000);
        {
            std::lock_guard<std::mutex> lock(OdomRobot().mutex);
            OdomRobot().on_odometry = nullptr;
        }
        SetOdomModuleTick(kOdomModuleTickMs);
        EXPECT_TRUE(captured && OdomLogged("激光初始帧初始化完成")) << "panorama not finished";
        // The panorama turned the robot in place at 6 degrees per second.
        int turning = 0;
        for (auto const& s : Speeds()) turning += std::fabs(s.w - 0.104719755119658) < 1e-12 ? 1 : 0;
        EXPECT_GT(turning, 50);
    } else {
        stTask task;
        task.command = 1817;
        task.sub_command = 0;
        task.task_id = "live";
        framework::ModuleImpl::call(YQ_SENDER, "task", task);
        EXPECT_TRUE(testkit::waitUntil([] { return OdomLogged("接受里程计校准任务 :0"); }, 10000));
    }
    SetDriving(false, 0.1, nullptr);

    config.start_ms = robot_ms.load() + 1000;
    testkit::OdomCaliRecording const run = testkit::driveOdomCalibration(config, path);
    std::map<std::uint64_t, testkit::Pose2> truth;
    for (auto const& t : run.truth) truth[t.stamp_ms] = t.pose;
    std::size_t next_scan = 0;
    for (auto const& o : run.odometry) {
        while (next_scan < run.lidar.size() && run.lidar[next_scan].stamp_ms <= o.stamp_ms) {
            auto const it = truth.find(run.lidar[next_scan].stamp_ms);
            if (it != truth.end()) lidar.Send(it->second, it->first);
            ++next_scan;
        }
        algo::RobotState state;
        state.x = o.pose.x;
        state.y = o.pose.y;
        state.theta = o.pose.theta;
        state.timestamp = o.stamp_ms;
        framework::ModuleImpl::call(YQ_SENDER, "odometry", state);
    }
    stTask end;
    end.command = 1817;
    end.sub_command = 1;
    end.task_id = "live-end";
    framework::ModuleImpl::call(YQ_SENDER, "task", end);

    auto const live_answer = [](TaskAnswer* found) {
        for (auto const& a : Answers()) {
            if (a.task_id != "live") continue;
            if (found != nullptr) *found = a;
            return true;
        }
        return false;
    };
    EXPECT_TRUE(testkit::waitUntil([&] { return live_answer(nullptr); }, 240000));
    EXPECT_TRUE(testkit::waitUntil([] { return !framework::ModuleLoader::contains("OdomCalibration"); }, 10000));
    TaskAnswer answer;
    live_answer(&answer);
    // The run carried out the sub-command that ended its recording: that task gets the run's answer.
    int end_code = -1;
    for (auto const& a : Answers()) {
        if (a.task_id == "live-end") end_code = a.code;
    }
    EXPECT_EQ(end_code, answer.code) << "the end of the recording is answered with the run's answer";
    return answer;
}

TEST_F(OdomCalibrationProcedure, LiveRunCapturesThePanoramaSolvesAndWritesBackThenReplaysAlike) {
    Configure(OdomRobotSetup{});
    TaskAnswer const answer = OdomRunLive(OdomDifferentialRun(), testkit::calibrationPattern(0.8, 2), true);
    ASSERT_EQ(answer.code, 0) << "the live run failed";
    ExpectLocalizationBack();

    // The panorama's files: the reference scan, then the raw scan of each of the seven headings; a
    // picture of the reference cloud and one per heading.
    std::istringstream extra(ReadOdomTestFile(data_dir_ + "extralaserdata.txt"));
    std::vector<std::string> extra_lines;
    for (std::string line; std::getline(extra, line);) extra_lines.push_back(line);
    ASSERT_EQ(extra_lines.size(), 8u);
    for (std::string const& line : extra_lines) {
        auto item = std::make_shared<algo::LaserItem>();
        EXPECT_TRUE(calibration::odom_calibration::ReadLaser(line, item)) << line.substr(0, 60);
        EXPECT_GT(item->scan.size(), 300u) << line.substr(0, 60);
    }
    auto const is_png = [this](std::string const& name) {
        return ReadOdomTestFile(data_dir_ + name).compare(0, 4, "\x89PNG") == 0;
    };
    EXPECT_TRUE(is_png("init_map.png"));
    for (int i = 0; i < 7; ++i) EXPECT_TRUE(is_png("ex_scan" + std::to_string(i) + ".png")) << i;
    EXPECT_FALSE(QFile::exists(QString::fromStdString(data_dir_ + "ex_scan7.png")));

    // The solved model in the user file, read back identical; the file's other lines kept, a backup made.
    std::string const user = ReadOdomTestFile(ParamsFile("config_user.ini"));
    EXPECT_EQ(user.compare(0, user_file_before_.size(), user_file_before_), 0) << user;
    EXPECT_EQ(ReadOdomTestFile(ParamsFile("config_user.ini.bak")), user_file_before_);
    common::IniKeyEditor written;
    ASSERT_TRUE(written.load(ParamsFile("config_user.ini")));
    std::string const text = written.value("Driver2", "initParams");
    EXPECT_EQ(text.compare(0, 5, "@1=7,"), 0) << text;
    EXPECT_NE(text.find(",@9=3"), std::string::npos) << text;
    EXPECT_NEAR(OdomTokenOf(text, "@5="), 101.0, 0.6) << text;
    EXPECT_NEAR(OdomTokenOf(text, "@6="), 99.5, 0.6) << text;
    EXPECT_NEAR(OdomTokenOf(text, "@7="), 503.0, 4.0) << text;
    EXPECT_TRUE(OdomLogged("read params : " + text));
    std::string const live_result = OdomLoggedLine("校准结果 ");
    ASSERT_FALSE(live_result.empty());
    std::vector<double> const live = OdomResultNumbers(live_result);
    ASSERT_EQ(live.size(), 6u) << live_result;
    EXPECT_NEAR(live[3], 0.31, 0.01);
    EXPECT_NEAR(live[4], 0.02, 0.01);
    EXPECT_NEAR(live[5], 1.0 * kOdomTestDeg, 0.2 * kOdomTestDeg);

    // The run's own files solve again offline to the same result.
    ResetProbe();
    testkit::clearLogLines();
    WriteOdomTestFile(ParamsFile("config_user.ini"), user_file_before_);
    Send(999, "replay-live");
    TaskAnswer const replay = AwaitAnswer(240000);
    EXPECT_EQ(replay.code, 0);
    // The scan file keeps six significant digits and the scan thinning is randomized: the replay agrees
    // within the solver's own tolerances, not bit for bit.
    double const within[6] = {0.0003, 0.0003, 0.002, 0.005, 0.005, 0.1 * kOdomTestDeg};
    std::vector<double> const again = OdomResultNumbers(OdomLoggedLine("校准结果 "));
    ASSERT_EQ(again.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(again[i], live[i], within[i]);
    }
}

// The single-wheel robot of the live runs (wheel radius 0.1015, steering zero 1° off, lidar heading 2°).
testkit::OdomCaliDriveConfig OdomSingleWheelRun() {
    testkit::OdomCaliDriveConfig config;
    config.truth = {testkit::WheelKind::kSingleSteering, 0.1015, 0.5, 1.0 * kOdomTestDeg};
    config.configured = {testkit::WheelKind::kSingleSteering, 0.1, 0.5, 0.0};
    config.lidar_mount = {0.30, 0.0, 2.0 * kOdomTestDeg};
    config.configured_mount = {0.30, 0.0, 1.0 * kOdomTestDeg};
    return config;
}

// The configuration of the single-wheel robot of the live and self-driven runs.
OdomRobotSetup OdomSingleWheelSetup() {
    OdomRobotSetup setup;
    setup.robot_type = "AB-2-X";
    setup.init_params = "@1=7,@10=100,@1B=500,@1F=0,@9=3";
    setup.laser_pose = {0.30, 0.0, 1.0 * kOdomTestDeg};
    setup.type_file = "[Driver1]\nprotocol=main\n";
    return setup;
}

TEST_F(OdomCalibrationProcedure, FailedWriteBackFailsTheTask) {
    struct Case {
        char const* label;
        bool type_file;
    };
    // A type file with no group of the "main" link to write under, and no type file at all. The
    // write-back looks for that group before it writes any text of the wheel model, so both failures take
    // the same branch for either model: the single-wheel run (no panorama, a shorter drive) solves in a
    // fraction of the differential run's processor time.
    for (auto const& c : {Case{"no main group", true}, Case{"no type file", false}}) {
        SCOPED_TRACE(c.label);
        ResetProbe();
        testkit::clearLogLines();
        {
            std::lock_guard<std::mutex> lock(OdomRobot().mutex);
            OdomRobot().open_loc.clear();
        }
        OdomRobotSetup setup = OdomSingleWheelSetup();
        setup.type_file = "[Driver1]\nprotocol=aux\n";
        Configure(setup);
        if (!c.type_file) {
            ASSERT_TRUE(QFile::remove(QString::fromStdString(ParamsFile("config_AB2X.ini"))));
        }
        TaskAnswer const answer = OdomRunLive(OdomSingleWheelRun(), testkit::singleWheelPattern(1.5, 3), false);
        EXPECT_EQ(answer.code, 999);
        EXPECT_TRUE(HasException(1));
        EXPECT_TRUE(OdomLogged("校准结果 "));
        EXPECT_TRUE(OdomLogged("写入运动模型失败"));
        EXPECT_EQ(ReadOdomTestFile(ParamsFile("config_user.ini")), user_file_before_);
        ExpectLocalizationBack();
    }
}

TEST_F(OdomCalibrationProcedure, LiveRunSolvesTheSteeringOffsetOfASingleWheelRobot) {
    Configure(OdomSingleWheelSetup());
    TaskAnswer const answer = OdomRunLive(OdomSingleWheelRun(), testkit::singleWheelPattern(1.5, 3), false);
    ASSERT_EQ(answer.code, 0) << "the single-wheel run failed";
    EXPECT_FALSE(OdomLogged("激光初始帧初始化完成"));  // no panorama on a single steering wheel
    ExpectSingleWheelSolvedAndWritten(OdomLoggedLine("校准结果 "), ParamsFile("config_user.ini"));
    ExpectLocalizationBack();
}

// A lidar that sends nothing: neither the panorama (differential robot, sub-command 0) nor the
// self-driven drive (single wheel, sub-command 2) gets a lidar pose. Each stands still and fails after its
// 15 s wait (75 speeds of the probe's clock) instead of waiting for ever.
TEST_F(OdomCalibrationProcedure, NoLidarPosesFailAfterTheWaitWithZeroSpeed) {
    struct Case {
        char const* label;
        OdomRobotSetup setup;
        int sub_command;
    };
    for (Case const& c : {Case{"panorama", OdomRobotSetup{}, 0}, Case{"self-driven", OdomSingleWheelSetup(), 2}}) {
        SCOPED_TRACE(c.label);
        ResetProbe();
        testkit::clearLogLines();
        {
            std::lock_guard<std::mutex> lock(OdomRobot().mutex);
            OdomRobot().open_loc.clear();
        }
        Configure(c.setup);
        SetDriving(true, 0.1, nullptr);
        SetOdomModuleClock([] { return 1714558800000u + 200u * static_cast<std::uint64_t>(SpeedCount()); });
        SetOdomModuleTick(1);
        Send(c.sub_command, c.label);
        TaskAnswer const answer = AwaitAnswer(30000);
        EXPECT_EQ(answer.task_id, c.label);
        EXPECT_EQ(answer.code, 999);
        EXPECT_TRUE(HasException(1));
        EXPECT_TRUE(OdomLogged("里程计校准等待激光数据超时"));
        auto const speeds = Speeds();
        ASSERT_FALSE(speeds.empty());
        EXPECT_GE(speeds.size(), 75u) << "failed before its wait was over";
        for (auto const& s : speeds) {
            ASSERT_EQ(s.vx, 0.0);
            ASSERT_EQ(s.w, 0.0);
        }
        ExpectLocalizationBack();
        SetOdomModuleTick(kOdomModuleTickMs);
    }
}

TEST_F(OdomCalibrationProcedure, ReplayOfMissingOrGarbledFilesFailsCleanly) {
    std::string junk;
    for (int i = 0; i < 10000; ++i) junk += "junk line " + std::to_string(i) + " scan: 1 2 nan\n";
    std::string const good_odom = "0 0 0 1714558830.0\n0.1 0 0 1714558830.1\n";
    struct Case {
        char const* label;
        char const* odom;  // nullptr: no file
        std::string laser;
        char const* line;
    };
    std::vector<Case> const cases = {
        {"no files", nullptr, "", "无法打开文件: "},
        {"no odometry, garbled scans", nullptr, "garbled\ntimestamp:2024-13-01 10:00:00.000 scan:1 2\n",
         "无法打开文件: "},
        {"odometry, 10,000 junk scan lines", "", junk, "数据异常：无法找到带时间戳的激光数据!"},
        {"odometry with NaN lines, truncated scan line", "0 0 nan 1714558830.0\n1 2\n",
         "timestamp:2024-05-01 10:20:30.123 scan:1.5 -0.25 1.", "Error parsing line: "},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        ResetProbe();
        testkit::clearLogLines();
        Configure(OdomRobotSetup{});
        QFile::remove(QString::fromStdString(data_dir_ + "odomdata.txt"));
        QFile::remove(QString::fromStdString(data_dir_ + "laserdata.txt"));
        if (c.odom != nullptr) WriteOdomTestFile(data_dir_ + "odomdata.txt", good_odom + c.odom);
        if (!c.laser.empty()) WriteOdomTestFile(data_dir_ + "laserdata.txt", c.laser);
        Send(999, c.label);
        TaskAnswer const answer = AwaitAnswer(60000);
        EXPECT_EQ(answer.code, 999);
        EXPECT_TRUE(HasException(1));
        EXPECT_TRUE(OdomLogged("校准数据不可用, 标定失败"));
        EXPECT_TRUE(testkit::waitUntil(
            [&c] {
                for (auto const& l : testkit::logLines()) {
                    if (l.category == "calibration" && l.text.find(c.line) != std::string::npos) return true;
                }
                return false;
            },
            5000))
            << c.line;
        EXPECT_EQ(ReadOdomTestFile(ParamsFile("config_user.ini")), user_file_before_);
        ExpectLocalizationBack();
    }
}

// ---- the self-driven pattern (sub-command 2) --------------------------------------------------------

// The chassis of the self-driven runs: the kit's calibration rig (true wheels and lidar mount against the
// configured ones) stepped 100 ms of robot time on every "expected_speed" (the calibration's own speeds
// during the panorama, then the navigation executor's, one per worker tick), publishing the odometry
// of its configured model and, every fourth step, the lidar's scan placed by the configured mount. The
// navigation tasks seen on "task" are recorded.
// With an executor stand-in, the module's calibration clock is the rig's robot time: the stamp of its
// last step, plus 100 ms for every tick of the drive in which the robot stood (a "loc_state" of the
// procedure, one per tick, with no step since the one before: an executor that does not drive). So the
// procedure's time-outs run in step with the ticks, as the robot would meet them, however fast the
// machine runs the ticks.
struct OdomDriveRigState {
    std::mutex mutex;
    std::unique_ptr<testkit::World> world;
    std::unique_ptr<testkit::CalibRig> rig;
    std::uint64_t stamp_ms = 0;
    std::uint64_t standing_ms = 0;  // robot time of the ticks without a step
    bool stepped = false;           // a step since the last "loc_state"
    int steps = 0;
    std::vector<stTask> tasks;
};
OdomDriveRigState& OdomDriveRig() {
    static OdomDriveRigState state;
    return state;
}

class OdomDriveRigModule : public framework::ModuleImpl {
public:
    explicit OdomDriveRigModule(QString const& name) : framework::ModuleImpl(name) {
        register_interface("expected_speed", &OdomDriveRigModule::OnSpeed, this);
        register_interface("task", &OdomDriveRigModule::OnTask, this);
        register_interface("loc_state", &OdomDriveRigModule::OnPose, this);
    }
    int initialize() override { return 0; }
    void uninitialize() override {}
    void OnTask(stTask const& task) {
        if (task.command == 1817) return;
        std::lock_guard<std::mutex> lock(OdomDriveRig().mutex);
        OdomDriveRig().tasks.push_back(task);
    }
    // The executor's speed of the tick comes inside this broadcast (its module name sorts first).
    void OnPose(algo::RobotState const&) {
        std::lock_guard<std::mutex> lock(OdomDriveRig().mutex);
        auto& r = OdomDriveRig();
        if (!r.stepped) r.standing_ms += 100;
        r.stepped = false;
    }
    void OnSpeed(algo::RobotSpeed const& speed) {
        algo::RobotState state;
        std::vector<algo::LaserItemPtr> scans;
        {
            std::lock_guard<std::mutex> lock(OdomDriveRig().mutex);
            auto& r = OdomDriveRig();
            if (!r.rig) return;
            r.rig->Command(speed.vx, speed.w);
            r.rig->Step(0.1);
            r.stamp_ms += 100;
            r.stepped = true;
            testkit::Pose2 const odom = r.rig->odometry();
            state = algo::RobotState(algo::orientedpoint<double, double>(odom.x, odom.y, odom.theta),
                                     algo::RobotSpeed(), r.stamp_ms);
            if (r.steps++ % 4 == 0) {
                for (auto const& s : r.rig->Scans(r.stamp_ms)) {
                    auto item = std::make_shared<algo::LaserItem>();
                    item->location = s.location;
                    item->timestamp = s.stamp_ms;
                    for (auto const& p : s.points) item->scan.emplace_back(p.x, p.y);
                    scans.push_back(item);
                }
            }
        }
        framework::ModuleImpl::call(YQ_SENDER, "odometry", state);
        for (auto const& scan : scans) framework::ModuleImpl::call(YQ_SENDER, "laser", scan);
    }
};
framework::ModuleImpl* CreateOdomDriveRigModule(QString const& name) { return new OdomDriveRigModule(name); }

// The answer of the procedure's own task (the executor's answers reach the probe too), once the
// procedure is unloaded.
TaskAnswer AwaitOdomAnswer(std::string const& id, int limit_ms) {
    auto find = [&id] {
        for (auto const& a : Answers()) {
            if (a.command == 1817 && a.task_id == id) return a;
        }
        return TaskAnswer{};
    };
    EXPECT_TRUE(testkit::waitUntil([&find] { return find().command != 0; }, limit_ms)) << id;
    EXPECT_TRUE(testkit::waitUntil([] { return !framework::ModuleLoader::contains("OdomCalibration"); }, 10000));
    return find();
}

std::vector<stTask> OdomDriveTasks() {
    std::lock_guard<std::mutex> lock(OdomDriveRig().mutex);
    return OdomDriveRig().tasks;
}

// The differential robot of the self-driven runs: radii 1 mm and 0.5 mm off, separation 3 mm off, the
// lidar 2 cm and 1 degree off its configured (0.30, 0, 0), in the room of the live runs; and the
// navigation executor stand-in in the given mode.
testkit::RigConfig OdomDifferentialRig() {
    testkit::RigConfig config;
    config.truth.left_radius = 0.101;
    config.truth.right_radius = 0.0995;
    config.truth.separation = 0.503;
    testkit::RigLidar lidar;
    lidar.location = 1;
    lidar.config.mount = {0.30, 0.02, 1.0 * kOdomTestDeg};
    lidar.config.beams = 720;
    lidar.config.range_sigma = 0.002;
    lidar.configured_mount = {0.30, 0.0, 0.0};
    config.lidars.push_back(lidar);
    return config;
}

// The single-steering-wheel robot of the self-driven runs: the wheel 1.5 mm larger than the configured
// 0.1 m, its steering zero 1 degree off, the lidar's heading 1 degree off its configured (0.30, 0, 1
// degree). The rig adds its offset to the servo reading, the model subtracts b from the reading: a true
// wheel standing 1 degree short of the reading is b = +1 degree.
testkit::RigConfig OdomSingleWheelRig() {
    testkit::RigConfig config;
    config.truth.kind = config.configured.kind = testkit::WheelModel::Kind::SingleSteering;
    config.truth.steer_radius = 0.1015;
    config.truth.steer_distance = 0.5;
    config.truth.steer_offset = -1.0 * kOdomTestDeg;
    config.configured.steer_radius = 0.1;
    config.configured.steer_distance = 0.5;
    config.configured.steer_offset = 0.0;
    testkit::RigLidar lidar;
    lidar.location = 1;
    lidar.config.mount = {0.30, 0.0, 2.0 * kOdomTestDeg};
    lidar.config.beams = 720;
    lidar.config.range_sigma = 0.002;
    lidar.configured_mount = {0.30, 0.0, 1.0 * kOdomTestDeg};
    config.lidars.push_back(lidar);
    return config;
}

void StartOdomDriveRig(char const* executor_mode, testkit::RigConfig const& config = OdomDifferentialRig()) {
    {
        std::lock_guard<std::mutex> lock(OdomDriveRig().mutex);
        auto& r = OdomDriveRig();
        r.world = std::make_unique<testkit::World>();
        r.world->addRoom(-4.0, -3.5, 5.0, 4.0);
        r.world->addSquarePillar({2.5, 2.0}, 0.4);
        r.world->addRoundPillar({-2.0, -1.5}, 0.3);
        r.world->addSquarePillar({-1.5, 2.5}, 0.5);
        r.world->addObstacle({3.5, -2.5}, 0.8, 0.4);
        r.rig = std::make_unique<testkit::CalibRig>(*r.world, config);
        r.stamp_ms = 1714558800000u;
        r.standing_ms = 0;
        r.stepped = false;
        r.steps = 0;
        r.tasks.clear();
    }
    framework::MemModuleFactory::instance().registerClass("OdomDriveRig", &CreateOdomDriveRigModule);
    ASSERT_EQ(framework::ModuleLoader::load("OdomDriveRig", QString()), 0);
    // The test answers the navigation tasks itself, from its own thread between the ticks: the module's
    // own clock and tick.
    if (executor_mode == nullptr) return;
    // Everything of the run happens inside the ticks (the rig and the executor answer on the worker's
    // thread), on the rig's clock: the ticks follow one another as fast as the machine runs them.
    SetOdomModuleClock([] {
        std::lock_guard<std::mutex> lock(OdomDriveRig().mutex);
        return OdomDriveRig().stamp_ms + OdomDriveRig().standing_ms;
    });
    SetOdomModuleTick(1);
    qputenv("NAVI_EXECUTOR_MODE", QByteArray(executor_mode));
    ASSERT_EQ(framework::ModuleLoader::load("NaviExecutor", QString(CALIB_KIT_MODULE_DIR)), 0)
        << framework::ModuleLoader::last_error_string().toStdString();
    qunsetenv("NAVI_EXECUTOR_MODE");
}

void StopOdomDriveRig() {
    SetOdomModuleClock(nullptr);
    SetOdomModuleTick(kOdomModuleTickMs);
    if (framework::ModuleLoader::contains("NaviExecutor")) framework::ModuleLoader::unload("NaviExecutor");
    framework::ModuleLoader::unload("OdomDriveRig");
    std::lock_guard<std::mutex> lock(OdomDriveRig().mutex);
    OdomDriveRig().rig.reset();
    OdomDriveRig().world.reset();
}

TEST_F(OdomCalibrationProcedure, SelfDrivenPatternSolvesAndWritesBack) {
    Configure(OdomRobotSetup{});
    // The executor also answers 403 with each task's id and the task's command with another id: ignored.
    ASSERT_NO_FATAL_FAILURE(StartOdomDriveRig("noisy"));
    Send(2, "self-driven");
    TaskAnswer const answer = AwaitOdomAnswer("self-driven", 400000);
    StopOdomDriveRig();
    ASSERT_EQ(answer.task_id, "self-driven");
    ASSERT_EQ(answer.code, 0) << "the self-driven run failed";
    EXPECT_TRUE(OdomLogged("激光初始帧初始化完成"));
    EXPECT_TRUE(OdomLogged("路径点数量 : 10"));
    EXPECT_TRUE(OdomLogged("执行校准任务"));
    int counted = 0;
    for (auto const& l : testkit::logLines()) {
        counted += l.category == "calibration" && l.text.rfind("剩余路径点数量 : ", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(counted, 10) << "only the ten tasks' own answers count";

    // One loop of the 3 m x 3 m platform with a footprint of 0.5 m: a = b = 0.8, ten tasks in order.
    std::vector<stTask> const tasks = OdomDriveTasks();
    ASSERT_EQ(tasks.size(), 10u);
    int const commands[10] = {404, 410, 404, 404, 410, 404, 410, 404, 404, 410};
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(tasks[i].task_id, "OdomCalibrationMove" + std::to_string(i + 1));
        EXPECT_EQ(tasks[i].command, commands[i]);
    }
    EXPECT_NEAR(tasks[0].target_pose.x, 1.6, 1e-12);
    EXPECT_NEAR(tasks[2].target_pose.y, 0.8, 1e-12);
    ASSERT_FALSE(tasks[2].way_points.empty());
    EXPECT_LT(tasks[2].way_points.front().control_limit.max_vel, 0.1) << "a curved step is slowed";

    std::string const result_line = OdomLoggedLine("校准结果 ");
    std::printf("self-driven run: %s (truth l 0.101 r 0.0995 d 0.503, lidar 0.30 0.02 0.01745)\n", result_line.c_str());
    std::vector<double> const result = OdomResultNumbers(result_line);
    ASSERT_EQ(result.size(), 6u) << result_line;
    EXPECT_NEAR(result[0], 0.101, 0.0006);
    EXPECT_NEAR(result[1], 0.0995, 0.0006);
    EXPECT_NEAR(result[2], 0.503, 0.004);
    EXPECT_NEAR(result[3], 0.30, 0.01);
    EXPECT_NEAR(result[4], 0.02, 0.01);
    EXPECT_NEAR(result[5], 1.0 * kOdomTestDeg, 0.2 * kOdomTestDeg);
    // The tokens in the user file, read back identical.
    common::IniKeyEditor written;
    ASSERT_TRUE(written.load(ParamsFile("config_user.ini")));
    std::string const text = written.value("Driver2", "initParams");
    EXPECT_NEAR(OdomTokenOf(text, "@5="), 101.0, 0.6) << text;
    EXPECT_NEAR(OdomTokenOf(text, "@6="), 99.5, 0.6) << text;
    EXPECT_NEAR(OdomTokenOf(text, "@7="), 503.0, 4.0) << text;
    EXPECT_TRUE(OdomLogged("read params : " + text));
    ExpectLocalizationBack();
}

TEST_F(OdomCalibrationProcedure, UnloadMidDriveCancelsTheNavigationTasks) {
    // The module is unloaded while the executor drives: the procedure's destructor cancels the tasks
    // on "task", which comes back into the module while it stops its worker (that unload used to hang
    // on the module's own lock).
    Configure(OdomRobotSetup{});
    ASSERT_NO_FATAL_FAILURE(StartOdomDriveRig("follow"));
    Send(2, "unload-mid-drive");
    ASSERT_TRUE(testkit::waitUntil([] { return OdomDriveTasks().size() >= 10; }, 180000));
    framework::ModuleLoader::uninitialize("Calibration");
    std::vector<stTask> const tasks = OdomDriveTasks();
    StopOdomDriveRig();
    ASSERT_EQ(tasks.size(), 11u);
    EXPECT_EQ(tasks.back().command, 99);
    EXPECT_EQ(tasks.back().task_id, "OdomCalibrationMove10");
    ExpectLocalizationBack();
}

TEST_F(OdomCalibrationProcedure, SelfDrivenPatternFailsWhenTheExecutorFailsOrIsSilent) {
    struct Case {
        char const* label;
        char const* mode;
        double slack_s;
        double extent;
        char const* line;
        std::size_t tasks;  // navigation tasks sent, the cancel task included
    };
    // A silent executor: a footprint of 0.75 m leaves a = b = 0.55 on the 3 m platform, near the smallest
    // pattern (0.5), whose first task (1.1 m at 0.1 m/s) times out after twice its 11 s plus 1 s of slack
    // of the rig's robot time (230 ticks). A footprint of 1.1 m leaves a = b = 0.2: no pattern, the
    // drive fails at its first tick.
    Case const cases[] = {
        // The executor answers the first task 1, then 0 at once: the late 0 does not count it back.
        {"executor answers 1, then 0", "fail", 30.0, 0.5, "路径跟踪结果异常-取消校准任务", 11},
        {"silent executor", "silent", 1.0, 0.75, "导航任务超时: OdomCalibrationMove1", 11},
        {"platform too small for the footprint", "follow", 30.0, 1.1, "该平台不适合校准该车辆", 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        ResetProbe();
        testkit::clearLogLines();
        {
            std::lock_guard<std::mutex> lock(OdomRobot().mutex);
            OdomRobot().open_loc.clear();
        }
        OdomRobotSetup setup;
        setup.params.navi_task_slack_s = c.slack_s;
        setup.extent = c.extent;
        Configure(setup);
        ASSERT_NO_FATAL_FAILURE(StartOdomDriveRig(c.mode));
        Send(2, c.label);
        TaskAnswer const answer = AwaitOdomAnswer(c.label, 200000);
        std::vector<stTask> const tasks = OdomDriveTasks();
        StopOdomDriveRig();
        EXPECT_EQ(answer.task_id, c.label);
        EXPECT_EQ(answer.code, 999);
        EXPECT_TRUE(HasException(1));
        EXPECT_TRUE(OdomLogged(c.line)) << c.line;
        EXPECT_FALSE(OdomLogged("校准结果 "));
        EXPECT_TRUE(OdomLogged("路径跟踪结果异常-取消校准任务"));
        // The ten tasks, then the cancel task of the drive.
        ASSERT_EQ(tasks.size(), c.tasks);
        if (c.tasks > 0) {
            EXPECT_EQ(tasks.back().command, 99);
            EXPECT_EQ(tasks.back().task_id, "OdomCalibrationMove10");
        }
        auto const speeds = Speeds();
        ASSERT_FALSE(speeds.empty());
        EXPECT_EQ(speeds.back().vx, 0.0);
        EXPECT_EQ(speeds.back().w, 0.0);
        EXPECT_EQ(ReadOdomTestFile(ParamsFile("config_user.ini")), user_file_before_);
        ExpectLocalizationBack();
    }
}

TEST_F(OdomCalibrationProcedure, SelfDrivenRoundTripsSolveTheSteeringOffsetOfASingleWheelRobot) {
    // Three loops of the 3 m platform with a footprint of 0.5 m: out 1.6 m and back each time, six
    // straight drives (the way back in reverse), then the solve.
    OdomRobotSetup setup = OdomSingleWheelSetup();
    setup.params.track_loopcnt = 3;
    Configure(setup);
    ASSERT_NO_FATAL_FAILURE(StartOdomDriveRig("follow", OdomSingleWheelRig()));
    Send(2, "single-wheel self-driven");
    TaskAnswer const answer = AwaitOdomAnswer("single-wheel self-driven", 400000);
    std::vector<stTask> const tasks = OdomDriveTasks();
    StopOdomDriveRig();
    ASSERT_EQ(answer.code, 0) << "the single-wheel self-driven run failed";
    EXPECT_FALSE(OdomLogged("激光初始帧初始化完成")) << "no panorama on a single steering wheel";
    EXPECT_TRUE(OdomLogged("单舵模型-往返运动 * 3"));
    EXPECT_TRUE(OdomLogged("路径点数量 : 6"));
    ASSERT_EQ(tasks.size(), 6u);
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(tasks[i].command, 409);
        EXPECT_EQ(tasks[i].task_id, "OdomCalibrationMove" + std::to_string(i + 1));
        EXPECT_NEAR(tasks[i].target_pose.x, i % 2 == 0 ? 1.6 : 0.0, 1e-12);
        EXPECT_EQ(tasks[i].target_pose.y, 0.0);
        EXPECT_EQ(tasks[i].target_pose.theta, 0.0);
    }

    std::string const result_line = OdomLoggedLine("校准结果 ");
    std::printf("single-wheel self-driven run: %s (truth r 0.1015 b 0.01745, lidar theta 0.03491)\n",
                result_line.c_str());
    ExpectSingleWheelSolvedAndWritten(result_line, ParamsFile("config_user.ini"));
    std::vector<double> const result = OdomResultNumbers(result_line);
    ASSERT_EQ(result.size(), 6u) << result_line;
    ExpectLocalizationBack();

    // The run's own files solve again offline to the same result.
    ResetProbe();
    testkit::clearLogLines();
    WriteOdomTestFile(ParamsFile("config_user.ini"), user_file_before_);
    Send(999, "single-wheel replay");
    TaskAnswer const replay = AwaitOdomAnswer("single-wheel replay", 240000);
    EXPECT_EQ(replay.code, 0);
    std::vector<double> const again = OdomResultNumbers(OdomLoggedLine("校准结果 "));
    ASSERT_EQ(again.size(), 6u);
    double const within[6] = {0.0003, 1e-9, 0.1 * kOdomTestDeg, 1e-9, 1e-9, 0.1 * kOdomTestDeg};
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(again[i], result[i], within[i]);
    }
}

// The navigation executor played by the test: on each "loc_state" (published by the procedure on its
// worker, once a tick) it sends the answers the test has queued, all of them within that tick.
struct OdomScriptState {
    std::mutex mutex;
    std::vector<std::tuple<int, int, std::string>> pending;
    long poses = 0;
};
OdomScriptState& OdomScript() {
    static OdomScriptState state;
    return state;
}

class OdomScriptedExecutorModule : public framework::ModuleImpl {
public:
    explicit OdomScriptedExecutorModule(QString const& name) : framework::ModuleImpl(name) {
        register_interface("loc_state", &OdomScriptedExecutorModule::OnPose, this);
    }
    int initialize() override { return 0; }
    void uninitialize() override {}
    void OnPose(algo::RobotState const&) {
        std::vector<std::tuple<int, int, std::string>> answers;
        {
            std::lock_guard<std::mutex> lock(OdomScript().mutex);
            answers.swap(OdomScript().pending);
            ++OdomScript().poses;
        }
        for (auto const& a : answers) {
            framework::ModuleImpl::call(YQ_SENDER, "task_result", int(std::get<0>(a)), int(std::get<1>(a)),
                                        std::string(std::get<2>(a)));
        }
    }
};
framework::ModuleImpl* CreateOdomScriptedExecutor(QString const& name) { return new OdomScriptedExecutorModule(name); }

// Queues answers for the next tick and waits until that tick and ten more have passed.
void OdomAnswerOnNextTick(std::vector<std::tuple<int, int, std::string>> const& answers) {
    {
        std::lock_guard<std::mutex> lock(OdomScript().mutex);
        OdomScript().pending = answers;
    }
    long sent_at = -1;
    EXPECT_TRUE(testkit::waitUntil(
        [&sent_at] {
            std::lock_guard<std::mutex> lock(OdomScript().mutex);
            if (OdomScript().pending.empty() && sent_at < 0) sent_at = OdomScript().poses;
            return sent_at >= 0 &&
                   (OdomScript().poses >= sent_at + 10 || !framework::ModuleLoader::contains("OdomCalibration"));
        },
        60000));
}

TEST_F(OdomCalibrationProcedure, SelfDrivenPatternCountsOnlyItsOwnResults) {
    framework::MemModuleFactory::instance().registerClass("OdomScriptedExecutor", &CreateOdomScriptedExecutor);
    using Answer = std::tuple<int, int, std::string>;
    struct Case {
        char const* label;
        std::vector<Answer> answers;  // all within one tick
        char const* end_line;
        bool drive_done;  // the recording ended with every task done
    };
    // One loop of a single steering wheel: two straight drives (no panorama, so the drive is planned at
    // the first tick that has a pose). Before each case's answers, answers that are not the drive's:
    // command 403 with the drive's task ids, and the drive's commands with other ids, also failures.
    std::vector<Answer> const foreign = {{403, 0, "OdomCalibrationMove1"},
                                         {403, 1, "OdomCalibrationMove2"},
                                         {409, 0, "OtherMove1"},
                                         {409, 1, "dispatch-17"},
                                         {404, 1, "odomcalibrationmove1"}};
    Case const cases[] = {
        {"both tasks done",
         {{409, 0, "OdomCalibrationMove1"}, {409, 0, "OdomCalibrationMove2"}},
         "校准数据不可用, 标定失败",
         true},
        // The count reaches 0 and a further 0 comes before the next tick: that tick fails the drive.
        {"a late 0 after the last task",
         {{409, 0, "OdomCalibrationMove1"}, {409, 0, "OdomCalibrationMove2"}, {409, 0, "OdomCalibrationMove2"}},
         "路径跟踪结果异常-取消校准任务",
         false},
        {"the second task fails",
         {{409, 0, "OdomCalibrationMove1"}, {409, 1, "OdomCalibrationMove2"}},
         "路径跟踪结果异常-取消校准任务",
         false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        ResetProbe();
        testkit::clearLogLines();
        {
            std::lock_guard<std::mutex> lock(OdomScript().mutex);
            OdomScript().pending.clear();
            OdomScript().poses = 0;
        }
        {
            std::lock_guard<std::mutex> lock(OdomRobot().mutex);
            OdomRobot().open_loc.clear();
        }
        Configure(OdomSingleWheelSetup());
        ASSERT_NO_FATAL_FAILURE(StartOdomDriveRig(nullptr, OdomSingleWheelRig()));
        ASSERT_EQ(framework::ModuleLoader::load("OdomScriptedExecutor", QString()), 0);
        Send(2, c.label);
        ASSERT_TRUE(testkit::waitUntil([] { return OdomDriveTasks().size() >= 2; }, 60000));
        OdomAnswerOnNextTick(foreign);
        EXPECT_TRUE(framework::ModuleLoader::contains("OdomCalibration")) << "the foreign answers ended the task";
        EXPECT_FALSE(OdomLogged("剩余路径点数量 : "));
        EXPECT_FALSE(OdomLogged("路径跟踪结果异常-取消校准任务"));
        OdomAnswerOnNextTick(c.answers);
        TaskAnswer const answer = AwaitOdomAnswer(c.label, 60000);
        std::vector<stTask> const tasks = OdomDriveTasks();
        framework::ModuleLoader::unload("OdomScriptedExecutor");
        StopOdomDriveRig();
        EXPECT_EQ(answer.code, 999);
        EXPECT_TRUE(OdomLogged(c.end_line)) << c.end_line;
        EXPECT_EQ(OdomLogged("执行校准任务"), c.drive_done);
        int counted = 0;
        for (auto const& l : testkit::logLines()) {
            counted += l.category == "calibration" && l.text.rfind("剩余路径点数量 : ", 0) == 0 ? 1 : 0;
        }
        EXPECT_EQ(counted, static_cast<int>(c.answers.size()));
        // A failed drive cancels the executor's tasks.
        ASSERT_EQ(tasks.size(), c.drive_done ? 2u : 3u);
        if (!c.drive_done) {
            EXPECT_EQ(tasks.back().command, 99);
            EXPECT_EQ(tasks.back().task_id, "OdomCalibrationMove2");
        }
        EXPECT_EQ(ReadOdomTestFile(ParamsFile("config_user.ini")), user_file_before_);
        ExpectLocalizationBack();
    }
}

}  // namespace
}  // namespace calibtest
