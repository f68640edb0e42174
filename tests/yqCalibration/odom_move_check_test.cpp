// The odometry move check (command 1818): its rules (parser, arrival, sample and scan spacing, the
// deviation score, the step bounds) and the suite OdomMoveCheck: the real libyqCalibration.so on the
// real bus, the probe turning and driving the robot by the check's speeds, the robot's true motion
// differing from its odometry by a wheel radius error, and a ray-cast lidar seeing the true motion.

#include <gtest/gtest.h>

#include <QMap>
#include <QString>
#include <QVariant>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "build_paths.h"
#include "calib_probe.h"
#include "kit/log_recorder.h"
#include "kit/sim_lidar.h"
#include "kit/sim_world.h"
#include "kit/test_wait.h"
#include "yqCalibration/odom_calibration/OdomCaliMoveCheck.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/config/tagRobotLasersParams.h"
#include "yqCommon/stTask.h"
#include "yqFramework/ModuleFactories.h"
#include "yqFramework/ModuleImpl.h"
#include "yqFramework/ModuleLoader.h"

namespace calibtest {
namespace {

namespace mc = calibration::odomcali_movecheck;
using MovePose = algo::orientedpoint<double, double>;

TEST(OdomMoveCheckRules, ParserReadsTheStraightDistanceByItsLastName) {
    struct Case {
        char const* label;
        QVariantMap section;
        float distance;
    };
    Case const cases[] = {
        {"absent", QVariantMap(), 1.0f},
        {"given", QVariantMap{{"straight_distance", "0.5"}}, 0.5f},
        {"no number", QVariantMap{{"straight_distance", "abc"}}, 1.0f},
        {"not a number", QVariantMap{{"straight_distance", "nan"}}, 0.0f},
        {"full path is no key", QVariantMap{{"params.straight_distance", "0.7"}}, 1.0f},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        QMap<QString, QVariant> groups;
        groups["OdomCheck"] = c.section;
        groups["OdomCalibration"] = QVariantMap{{"straight_distance", "9"}};
        VosVariant out;
        ASSERT_TRUE(mc::ParseParmas("OdomCaliMoveCheck", groups, out));
        mc::OdomCaliMoveCheckParams p;
        ASSERT_TRUE(out.GetData(p));
        EXPECT_EQ(p.straight_distance, c.distance);
        EXPECT_EQ(p.turn_angle, 6.2831855f);
    }
}

TEST(OdomMoveCheckRules, ArrivalSpacingDeviationAndBounds) {
    struct Reach {
        char const* label;
        int step;
        MovePose displacement;
        double target;
        bool reached;
    };
    Reach const reaches[] = {
        {"straight 0.95 of 1 m goes on", mc::kMoveStraight, {0.95, 0.0, 0.0}, 1.0, false},
        {"straight 0.951 of 1 m arrived", mc::kMoveStraight, {0.951, 0.0, 0.0}, 1.0, true},
        {"straight sideways counts by distance", mc::kMoveStraight, {0.6, 0.8, 0.0}, 1.0, true},
        {"quarter turn left short", mc::kMoveTurnLeft, {0.0, 0.0, 1.52}, 1.5707963267948966, false},
        {"quarter turn left arrived", mc::kMoveTurnLeft, {0.0, 0.0, 1.53}, 1.5707963267948966, true},
        {"full turn on the wrapped heading", mc::kMoveTurnRight, {0.0, 0.0, 0.02}, -6.283185307179586, true},
        {"settle never arrives", mc::kMoveSettle, {0.0, 0.0, 0.0}, 0.0, false},
    };
    for (auto const& c : reaches) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(mc::MoveCheckReached(c.step, c.displacement, c.target), c.reached);
    }

    struct Spacing {
        char const* label;
        std::uint64_t last;
        std::uint64_t stamp;
        bool sample;
        bool scan;
    };
    Spacing const spacings[] = {
        {"50 ms", 1000, 1050, false, false},      {"51 ms", 1000, 1051, true, false},
        {"200 ms", 1000, 1200, true, false},      {"201 ms", 1000, 1201, true, true},
        {"same stamp", 1000, 1000, false, false}, {"older stamp", 5000, 1000, false, false},
    };
    for (auto const& c : spacings) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(mc::MoveCheckSampleDue(c.last, c.stamp), c.sample);
        EXPECT_EQ(mc::MoveCheckScanDue(c.last, c.stamp), c.scan);
    }

    mc::OdomCaliMoveCheckParams params;
    // Every move is scored against both ratios.
    EXPECT_NEAR(mc::MoveCheckDeviation({0.02, 0.0, 0.0}, params), 0.02, 1e-12);
    EXPECT_NEAR(mc::MoveCheckDeviation({0.0, 0.0, 0.03 * 6.2831855}, params), 0.03, 1e-7);
    EXPECT_NEAR(mc::MoveCheckDeviation({0.006, 0.008, -0.001}, params), 0.01, 1e-12);
    params.straight_distance = 2.0f;
    EXPECT_NEAR(mc::MoveCheckDeviation({0.02, 0.0, 0.0}, params), 0.01, 1e-12);

    // A full turn at 6 deg/s is 60 s nominal: 125 s allowed; 2 m at 0.1 m/s: 45 s; a settle 15 s.
    EXPECT_NEAR(static_cast<double>(mc::MoveCheckStepLimitMs(mc::kMoveTurnLeft, params)), 125000.0, 2.0);
    EXPECT_EQ(mc::MoveCheckStepLimitMs(mc::kMoveStraight, params), 45000u);
    EXPECT_EQ(mc::MoveCheckStepLimitMs(mc::kMoveSettle, params), 15000u);
}

// The robot as the check sees it: odometry from the probe, the true motion (the odometry's increments
// scaled by the wheel radius error) seen by a ray-cast lidar, the localization switch recorded.
struct MoveCheckRobotState {
    std::mutex mutex;
    double scale = 1.0;  // true travel / odometry travel
    testkit::Pose2 truth;
    algo::RobotState last_odom;
    bool have_odom = false;
    std::uint64_t last_scan_ms = 0;
    std::vector<int> lidars{1};  // locations that publish
    std::vector<bool> open_loc;
    std::unique_ptr<testkit::World> world;
    std::unique_ptr<testkit::SimLidar> lidar;
};
MoveCheckRobotState& MoveCheckRobot() {
    static MoveCheckRobotState state;
    return state;
}

class MoveCheckRobotModule : public framework::ModuleImpl {
public:
    explicit MoveCheckRobotModule(QString const& name) : framework::ModuleImpl(name) {
        register_interface("open_loc", &MoveCheckRobotModule::OpenLoc, this);
        register_interface("odometry", &MoveCheckRobotModule::Odometry, this);
    }
    int initialize() override { return 0; }
    void uninitialize() override {}
    void OpenLoc(bool const& on) {
        std::lock_guard<std::mutex> lock(MoveCheckRobot().mutex);
        MoveCheckRobot().open_loc.push_back(on);
    }
    // Called on the probe's thread with each new odometry pose: moves the truth, then publishes one scan
    // per lidar every 300 ms of robot time.
    void Odometry(algo::RobotState const& state) {
        std::vector<algo::LaserItemPtr> scans;
        {
            std::lock_guard<std::mutex> lock(MoveCheckRobot().mutex);
            auto& r = MoveCheckRobot();
            testkit::Pose2 const now{state.x, state.y, state.theta};
            if (r.have_odom) {
                testkit::Pose2 const before{r.last_odom.x, r.last_odom.y, r.last_odom.theta};
                testkit::Pose2 step = testkit::between(before, now);
                step.x *= r.scale;
                step.y *= r.scale;
                step.theta *= r.scale;
                r.truth = testkit::compose(r.truth, step);
            }
            r.last_odom = state;
            r.have_odom = true;
            if (!r.lidar || state.timestamp < r.last_scan_ms + 300) return;
            r.last_scan_ms = state.timestamp;
            testkit::LidarScan const scan = r.lidar->scan(r.truth, state.timestamp);
            for (int location : r.lidars) {
                auto item = std::make_shared<algo::LaserItem>();
                item->location = location;
                item->timestamp = state.timestamp;
                for (auto const& p : scan.points_robot) item->scan.emplace_back(p.x, p.y);
                scans.push_back(item);
            }
        }
        for (auto const& scan : scans) framework::ModuleImpl::call(YQ_SENDER, "laser", scan);
    }
};
framework::ModuleImpl* CreateMoveCheckRobotModule(QString const& name) { return new MoveCheckRobotModule(name); }

std::vector<std::string> MoveCheckLines(std::string const& prefix) {
    std::vector<std::string> found;
    for (auto const& l : testkit::logLines()) {
        if (l.category == "calibration" && l.text.compare(0, prefix.size(), prefix) == 0) found.push_back(l.text);
    }
    return found;
}

// The heading (degrees) of a "odom : x y theta" line.
double MoveCheckLineHeading(std::string const& line) {
    std::istringstream in(line.substr(line.find(" : ") + 3));
    double x = 0.0;
    double y = 0.0;
    double theta = 0.0;
    in >> x >> y >> theta;
    return theta;
}

// The probe's first stamp (robot time, ms).
constexpr std::uint64_t kMoveCheckStartMs = 1714558800000u;
// The module's own tick period (ms).
constexpr int kMoveCheckModuleTickMs = 10;

class OdomMoveCheck : public ::testing::Test {
protected:
    void SetUp() override {
        testkit::registerLogRecorder();
        RegisterCalibProbe();
        framework::MemModuleFactory::instance().registerClass("MoveCheckRobot", &CreateMoveCheckRobotModule);
        ResetProbe();
        testkit::clearLogLines();
        {
            auto& r = MoveCheckRobot();
            std::lock_guard<std::mutex> lock(r.mutex);
            r.scale = 1.0;
            r.truth = testkit::Pose2();
            r.have_odom = false;
            r.last_scan_ms = 0;
            r.lidars = {1};
            r.open_loc.clear();
            r.world = std::make_unique<testkit::World>();
            r.world->addRoom(-4.0, -3.5, 5.0, 4.0);
            r.world->addSquarePillar({2.5, 2.0}, 0.4);
            r.world->addRoundPillar({-2.0, -1.5}, 0.3);
            r.world->addSquarePillar({-1.5, 2.5}, 0.5);
            testkit::LidarConfig lidar;
            lidar.mount = {0.30, 0.0, 0.0};
            lidar.beams = 720;
            lidar.range_sigma = 0.002;
            lidar.seed = 3;
            r.lidar = std::make_unique<testkit::SimLidar>(*r.world, lidar);
        }
        ConfigureLidars({{1, true}});
        // The probe moves the robot by each speed for 200 ms of robot time.
        robot_ms_ = kMoveCheckStartMs;
        SetDriving(true, 0.2, [this] { return robot_ms_.fetch_add(200) + 200; });
        ASSERT_EQ(framework::ModuleLoader::load("Logger", QString()), 0);
        ASSERT_EQ(framework::ModuleLoader::load("CalibProbe", QString()), 0);
        ASSERT_EQ(framework::ModuleLoader::load("MoveCheckRobot", QString()), 0);
        ASSERT_EQ(framework::ModuleLoader::load("Calibration", QString(CALIB_LIB_DIR)), 0)
            << framework::ModuleLoader::last_error_string().toStdString();
    }
    void TearDown() override {
        SetModuleClock(nullptr);
        SetModuleTick(kMoveCheckModuleTickMs);
        framework::ModuleLoader::uninitialize("Calibration");
        for (QString const& name : framework::ModuleImpl::keys()) framework::ModuleLoader::unload(name);
        common::ConfigReader::instance().removeConfigByCode(QStringLiteral("Laser"));
        std::lock_guard<std::mutex> lock(MoveCheckRobot().mutex);
        MoveCheckRobot().lidar.reset();
        MoveCheckRobot().world.reset();
    }

    static void ConfigureLidars(std::vector<std::pair<int, bool>> const& lidars) {
        std::vector<laser::tagRobotLasersParams> records;
        for (auto const& l : lidars) {
            laser::tagRobotLasersParams record;
            record.laserLocation = l.first;
            record.for_localization = l.second;
            record.laserPose = {0.30, 0.0, 0.0};
            records.push_back(record);
        }
        common::ConfigReader::instance().setConfigByCode(QStringLiteral("Laser"), records);
    }

    static void Send(int sub_command, std::string const& id) {
        stTask task;
        task.command = 1818;
        task.sub_command = sub_command;
        task.task_id = id;
        framework::ModuleImpl::call(YQ_SENDER, "task", task);
    }

    // The answer of the task id (a later 1818 sent while a check runs is answered with the check's own
    // answer), once the procedure is unloaded after it.
    static TaskAnswer AwaitAnswer(std::string const& id, int limit_ms) {
        auto find = [&id] {
            for (auto const& a : Answers()) {
                if (a.task_id == id) return a;
            }
            return TaskAnswer{};
        };
        EXPECT_TRUE(testkit::waitUntil([&find] { return find().command != 0; }, limit_ms)) << id;
        EXPECT_TRUE(testkit::waitUntil([] { return !framework::ModuleLoader::contains("OdomCaliMoveCheck"); }, 10000));
        return find();
    }

    static bool HasException(int code) {
        for (auto const& e : Exceptions()) {
            if (e.first == 89 && e.second == code) return true;
        }
        return false;
    }

    static void ExpectLocalizationBack() {
        EXPECT_TRUE(testkit::waitUntil(
            [] {
                std::lock_guard<std::mutex> lock(MoveCheckRobot().mutex);
                auto const& open = MoveCheckRobot().open_loc;
                auto const watchers = WatcherCalls();
                return open.size() >= 2 && !open.front() && open.back() && !watchers.empty() && watchers.back().add &&
                       watchers.back().name == "loc_state";
            },
            10000));
    }

    // The calibration clock of the loaded module; null: the wall clock.
    static void SetModuleClock(std::function<std::uint64_t()> clock) {
        EXPECT_EQ(framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("Calibration"), "Calibration::SetClock",
                                                     clock),
                  0);
    }
    // The probe's robot time as the check's clock: 200 ms for every speed the check sends (one per
    // tick), whether the probe drives (the stamp of the odometry it publishes) or not. The check's waits
    // then take ticks, not seconds of real time.
    static void UseProbeClock() {
        SetModuleClock([] { return kMoveCheckStartMs + 200u * static_cast<std::uint64_t>(SpeedCount()); });
    }
    // The tick period of the loaded module's worker (ms). The probe and the robot answer inside the
    // ticks, on the worker's thread, so a test whose steps do not race the check (it only awaits the
    // check's end) runs them as fast as the machine allows (1 ms).
    static void SetModuleTick(int ms) {
        EXPECT_EQ(framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("Calibration"),
                                                     "Calibration::SetTickPeriod", ms),
                  0);
    }

    static void SetScale(double scale) {
        std::lock_guard<std::mutex> lock(MoveCheckRobot().mutex);
        MoveCheckRobot().scale = scale;
    }

    std::atomic<std::uint64_t> robot_ms_{0};
};

// A full check: about 700 ticks of the worker and 350 scan matches.
constexpr int kMoveCheckRunMs = 240000;

TEST_F(OdomMoveCheck, RadiusErrorOfOnePercentPassesThreeFails) {
    struct Case {
        char const* label;
        double scale;
        int code;
        bool exception_1;
    };
    SetModuleTick(1);
    for (auto const& c : {Case{"1 % radius error", 1.01, 0, false}, Case{"3 % radius error", 1.03, 999, true}}) {
        SCOPED_TRACE(c.label);
        SetScale(c.scale);
        Send(0, c.label);
        TaskAnswer const answer = AwaitAnswer(c.label, kMoveCheckRunMs);
        EXPECT_EQ(answer.command, 1818);
        EXPECT_EQ(answer.task_id, c.label);
        EXPECT_EQ(answer.code, c.code);
        EXPECT_EQ(HasException(1), c.exception_1);
        EXPECT_EQ(MoveCheckLines("odom : ").size(), 3u);
        EXPECT_EQ(MoveCheckLines("Local Turn : ").size(), 2u);
        EXPECT_EQ(MoveCheckLines("Move Straight : 1 m").size(), 1u);
        EXPECT_EQ(MoveCheckLines("里程计定位和激光icp相差较大").size(), c.exception_1 ? 1u : 0u);
        // Each turn's measured difference is the radius error of a full turn (within 0.5 degree).
        auto const diffs = MoveCheckLines("diff : ");
        ASSERT_EQ(diffs.size(), 3u);
        for (int i = 0; i < 2; ++i) {
            EXPECT_NEAR(std::fabs(MoveCheckLineHeading(diffs[i])), (c.scale - 1.0) * 360.0, 0.5) << diffs[i];
        }
        std::printf("%s: %s\n", c.label, MoveCheckLines("最大绝对误差 : ").front().c_str());
        ExpectLocalizationBack();
        ResetProbe();
        SetDriving(true, 0.2, [this] { return robot_ms_.fetch_add(200) + 200; });
        testkit::clearLogLines();
        std::lock_guard<std::mutex> lock(MoveCheckRobot().mutex);
        MoveCheckRobot().open_loc.clear();
    }
}

TEST_F(OdomMoveCheck, MeasureNowDuringTheLeftTurnScoresThePartialTurnAndGoesOn) {
    Send(0, "partial");
    ASSERT_TRUE(testkit::waitUntil([] { return ProbePose().theta > 1.0; }, 60000));
    Send(999, "measure-now");
    TaskAnswer const answer = AwaitAnswer("partial", kMoveCheckRunMs);
    EXPECT_EQ(answer.task_id, "partial");
    EXPECT_EQ(answer.code, 0);
    // The check carried the follow-up out: its sender gets the check's answer, not a refusal.
    int measure_now = -1;
    for (auto const& a : Answers()) {
        if (a.task_id == "measure-now") measure_now = a.code;
    }
    EXPECT_EQ(measure_now, 0);
    EXPECT_EQ(MoveCheckLines("输出当前结果").size(), 1u);
    auto const odom = MoveCheckLines("odom : ");
    ASSERT_EQ(odom.size(), 3u);
    double const partial = MoveCheckLineHeading(odom[0]);
    EXPECT_GT(partial, 57.0) << odom[0];
    EXPECT_LT(partial, 120.0) << "measured at once, not after the full turn: " << odom[0];
    EXPECT_EQ(MoveCheckLines("Local Turn : ").size(), 1u) << "only the right turn ran to its end";
    EXPECT_EQ(MoveCheckLines("Move Straight : ").size(), 1u);
    ExpectLocalizationBack();
}

TEST_F(OdomMoveCheck, OtherLidarsFirstScanJoinsTheReferenceAndLidarNineIsNeverAwaited) {
    ConfigureLidars({{1, true}, {2, false}, {9, false}});
    {
        std::lock_guard<std::mutex> lock(MoveCheckRobot().mutex);
        MoveCheckRobot().lidars = {1};  // lidar 2 silent for now, lidar 9 always
    }
    SetModuleTick(1);
    Send(0, "lidars");
    // The check lidar's scans are dropped while lidar 2 is awaited: the robot stands.
    ASSERT_TRUE(testkit::waitUntil([] { return Speeds().size() >= 30; }, 30000));
    for (auto const& s : Speeds()) {
        ASSERT_EQ(s.w, 0.0);
        ASSERT_EQ(s.vx, 0.0);
    }
    {
        std::lock_guard<std::mutex> lock(MoveCheckRobot().mutex);
        MoveCheckRobot().lidars = {2, 1};
    }
    TaskAnswer const answer = AwaitAnswer("lidars", kMoveCheckRunMs);
    EXPECT_EQ(answer.code, 0);
    EXPECT_TRUE(MoveCheckLines("其他激光首帧等待超时").empty()) << "lidar 2 came; lidar 9 is not waited for";
    EXPECT_EQ(MoveCheckLines("odom : ").size(), 3u);
    ExpectLocalizationBack();
}

// Lidar 2 never sends: its first scan is awaited 5 s of the probe's clock (25 ticks), then the check
// goes on with lidar 1.
TEST_F(OdomMoveCheck, SilentOtherLidarIsAwaitedFiveSecondsOnly) {
    ConfigureLidars({{1, true}, {2, false}});
    UseProbeClock();
    SetModuleTick(1);
    Send(0, "silent-lidar-2");
    TaskAnswer const answer = AwaitAnswer("silent-lidar-2", kMoveCheckRunMs);
    EXPECT_EQ(answer.code, 0);
    EXPECT_EQ(MoveCheckLines("其他激光首帧等待超时").size(), 1u);
    EXPECT_EQ(MoveCheckLines("odom : ").size(), 3u);
    ExpectLocalizationBack();
}

TEST_F(OdomMoveCheck, EndsThatCancel) {
    struct Case {
        char const* label;
        std::vector<std::pair<int, bool>> lidars;
        int sub_command;
        char const* line;
        bool exception_1;
    };
    std::vector<Case> const cases = {
        {"sub-command 5", {{1, true}}, 5, "取消任务", false},
        {"999 with no check running", {{1, true}}, 999, "里程计校准移动检测任务为空", false},
        {"no localization lidar", {{1, false}}, 0, "无法找到用于定位且location > 0的激光参数!!!", true},
        {"lidar location 0", {{0, true}}, 0, "无法找到用于定位且location > 0的激光参数!!!", true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        ResetProbe();
        testkit::clearLogLines();
        {
            std::lock_guard<std::mutex> lock(MoveCheckRobot().mutex);
            MoveCheckRobot().open_loc.clear();
        }
        ConfigureLidars(c.lidars);
        Send(c.sub_command, c.label);
        TaskAnswer const answer = AwaitAnswer(c.label, 30000);
        EXPECT_EQ(answer.task_id, c.label);
        EXPECT_EQ(answer.code, 999);
        EXPECT_EQ(HasException(1), c.exception_1);
        EXPECT_FALSE(MoveCheckLines(c.line).empty()) << c.line;
        EXPECT_FALSE(MoveCheckLines("取消任务").empty());
        ExpectLocalizationBack();
    }
}

TEST_F(OdomMoveCheck, NoOdometryFailsAfterTheWaitWithZeroSpeed) {
    // A robot that reports nothing: neither reference is ever taken. The check stands still and fails
    // after its 15 s wait (75 ticks of the probe's clock) instead of waiting for ever.
    SetDriving(false, 0.2, nullptr);
    UseProbeClock();
    SetModuleTick(1);
    Send(0, "silent-robot");
    TaskAnswer const answer = AwaitAnswer("silent-robot", 60000);
    EXPECT_EQ(answer.code, 999);
    EXPECT_TRUE(HasException(1));
    EXPECT_EQ(MoveCheckLines("里程计校准移动检测等待数据超时").size(), 1u);
    auto const speeds = Speeds();
    ASSERT_FALSE(speeds.empty());
    for (auto const& s : speeds) {
        ASSERT_EQ(s.vx, 0.0);
        ASSERT_EQ(s.w, 0.0);
    }
    ExpectLocalizationBack();
}

TEST_F(OdomMoveCheck, OtherCommandsChangeNothing) {
    Send(0, "running");
    ASSERT_TRUE(testkit::waitUntil([] { return ProbePose().theta > 0.3; }, 60000));
    // A later 1817 and a second 0 while the check runs: the queue stays, the check ends normally.
    stTask other;
    other.command = 1817;
    other.sub_command = 5;
    other.task_id = "other";
    framework::ModuleImpl::call(YQ_SENDER, "task", other);
    Send(0, "again");
    TaskAnswer const answer = AwaitAnswer("running", kMoveCheckRunMs);
    EXPECT_EQ(answer.task_id, "running");
    EXPECT_EQ(answer.code, 0);
    EXPECT_EQ(MoveCheckLines("已存在里程计校准移动检测任务").size(), 1u);
    EXPECT_EQ(MoveCheckLines("odom : ").size(), 3u);
    ExpectLocalizationBack();
}

}  // namespace
}  // namespace calibtest
