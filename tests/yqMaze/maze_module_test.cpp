// The Maze module on the in-process bus with a recording SDK table: start-up and the choice of
// localizers, feeds, tracking results, tasks, the automatic relocalization steps, pure odometry,
// sensor-control and floor-code callbacks, exception reports, and bad input. The automatic
// relocalization also runs once with the real SDK, the step still driven by the test.

#include <gtest/gtest.h>

#include <QDir>

#include <opencv2/core.hpp>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "SimSite.h"
#include "algo/foundation/laser_item.h"
#include "kit/log_recorder.h"
#include "kit/sim_lidar.h"
#include "kit/test_paths.h"
#include "params_parser/CameraParser.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/stRelocateExtends.h"
#include "yqCommon/time_utils.h"
#include "yqFramework/ModuleFactories.h"
#include "yqFramework/ModuleLoader.h"
#include "yqFramework/Sender.h"
#include "yqMaze/ImpYqMaze.h"
#include "yqMaze/bus_recorder.h"
#include "yqMaze/recording_sdk.h"

namespace {

using mazetest::bus;
using mazetest::Result;
using mazetest::sdk;

// The module last built by makeMaze, kept so that tests can reach its own methods. It does not own
// the object and dangles after an unload until the next load sets it again.
ImpYqMaze* g_module = nullptr;
// Handed to the module's constructor by makeMaze, so a change takes effect with the next load, not
// on a module that is already loaded.
MazeSources g_sources;

framework::ModuleImpl* makeMaze(QString const& name) {
    g_module = new ImpYqMaze(name, g_sources);
    return g_module;
}

// Counts the log lines that begin with prefix; rfind with position 0 looks at the start of the
// text and nowhere else. A negative level accepts lines of any level. The count runs from the last
// clearLogLines, so tests that loop over cases clear the lines between them.
std::size_t countLines(std::string const& prefix, int level = -1) {
    std::size_t n = 0;
    for (testkit::LogLine const& line : testkit::logLines()) {
        if (line.text.rfind(prefix, 0) == 0 && (level < 0 || line.level == level)) ++n;
    }
    return n;
}

// Fixture that runs the module without its timer and with a recording table in place of the SDK. A
// test sets params, calls start, feeds the module over the bus, plays the SDK through track or the
// recorded callbacks, and reads the results from sdk(), bus() and the log lines.
class MazeShell : public ::testing::Test {
protected:
    void SetUp() override {
        testkit::registerLogRecorder();
        mazetest::registerBusRecorders();
        framework::MemModuleFactory::instance().registerClass("Maze", &makeMaze);
        // The log lines, the SDK record, the bus log and g_sources outlive a single test, so each
        // is put back to its start state here, before anything is loaded.
        testkit::clearLogLines();
        sdk().reset();
        bus().reset();
        g_sources = MazeSources();
        g_sources.sdk = mazetest::recordingApi();
        // The clock reads the fixture's own member, so the module must be gone before the fixture
        // is; TearDown unloads it. Moving `clock` is how a test makes time pass for the module.
        g_sources.clock_ms = [this] { return clock.load(); };
        // Without the timer a test calls Process itself, which makes the number of steps exact.
        g_sources.start_timer = false;
        params.loc_type = {"laser"};
        // The recorders are loaded ahead of Maze, so that the calls the module makes while it
        // initializes are caught too.
        ASSERT_EQ(framework::ModuleLoader::load("Logger", ""), 0);
        ASSERT_EQ(framework::ModuleLoader::load("BusRecorder", ""), 0);
        ASSERT_EQ(framework::ModuleLoader::load("ResultRecorder", ""), 0);
    }
    // The modules are uninitialized before they are unloaded, and the pointer is dropped because
    // its object goes with the unload.
    void TearDown() override {
        framework::ModuleLoader::uninitialize();
        framework::ModuleLoader::unload();
        g_module = nullptr;
    }
    // Loads and initializes the module with `params`, the cameras and the Ability record.
    ImpYqMaze& start(std::vector<camera::CameraParams> const& cameras = {}, AbilityParams ability = {}) {
        // The three sections must be in the reader before the module is loaded and initialized.
        // The checks are EXPECT and not ASSERT because an ASSERT returns without a value and
        // cannot stand in a function that returns a reference. The reference holds until the
        // module is unloaded.
        common::ConfigReader& reader = common::ConfigReader::instance();
        reader.setConfigByCode(QStringLiteral("Localization"), VosVariant(params));
        reader.setConfigByCode(QStringLiteral("Camera"), VosVariant(cameras));
        reader.setConfigByCode(QStringLiteral("Ability"), VosVariant(ability));
        EXPECT_EQ(framework::ModuleLoader::load("Maze", ""), 0)
            << framework::ModuleLoader::last_error_string().toStdString();
        EXPECT_EQ(framework::ModuleLoader::initialize(QStringLiteral("Maze")), 0);
        return *g_module;
    }
    // One tracking result as the SDK reports it.
    void track(double x, double y, double theta, double weight, int status, std::string const& name = "",
               int type = 1) {
        // Calls the tracking callback directly on the test's thread, so its effects can be checked
        // as soon as this returns. The timestamp is set after the pose, since assigning the pose
        // replaces the whole struct. A start that registered the callback must come first.
        YqLocalizationResult r{};
        r.pose = maze::TransPose2sdk(maze::Pose2d(x, y, theta));
        r.pose.timestamp = 4242;
        r.weight = weight;
        r.type = type;
        r.error = static_cast<YqLocalizationError>(status);
        ASSERT_NE(sdk().tracking, nullptr);
        sdk().tracking(mazetest::fakeHandle(), r, name.c_str(), static_cast<uint32_t>(name.size()),
                       sdk().tracking_user);
    }
    // Builds a relocalization task (command 1) whose candidates travel in the extension object. An
    // empty list still gives a task with an extension, which is a different case from a task with
    // none.
    static stTask relocTask(std::string const& id, std::vector<algo::RobotPoseWithCov> const& poses) {
        stTask task;
        task.command = 1;
        task.task_id = id;
        auto extends = std::make_shared<stRelocateExtends>();
        extends->candidates = poses;
        task.extends = extends;
        return task;
    }
    // The three covariance entries stand for x, y and heading. The heading's 0.05 turns up at
    // index 21 of the covariance the SDK receives, which the relocalization test checks.
    static algo::RobotPoseWithCov candidate(double x, double y, double theta) {
        algo::RobotPoseWithCov p;
        p.x = x;
        p.y = y;
        p.theta = theta;
        p.cov[0] = p.cov[1] = 0.1;
        p.cov[2] = 0.05;
        return p;
    }
    // The speed is fixed at 0.2, 0.0, 0.1 so that tests can find it again in the SDK item, in
    // published poses and in the "loc state" log line.
    static void odometry(double x, double y, double theta, uint64_t stamp = 1) {
        algo::RobotState s(maze::Pose2d(x, y, theta), algo::RobotSpeed(0.2, 0.0, 0.1), stamp);
        framework::ModuleImpl::call(YQ_SENDER, "odometry", s);
    }

    // Atomic because the module may read it on another thread than the test's.
    std::atomic<uint64_t> clock{1'700'000'000'000};
    tagRobotLocalizationParams params;
};

// Checks the order of the SDK calls at start-up and which localizers are switched on for each
// configuration. The callbacks must be recorded ahead of "config", the last call of the sequence.
TEST_F(MazeShell, StartsTheSdkInOrderWithTheChosenLocalizers) {
    struct Case {
        char const* label;
        bool vision_only;
        std::vector<std::string> loc_type;
        std::vector<std::vector<YqLocalizationType>> operates;
    };
    // With vision_only both localizers start in one operate call (A). Without it a single type
    // starts by itself (B, D), and vision together with laser starts none (C), so no operate call
    // is expected there.
    for (Case const& c :
         {Case{"A", true, {"vision", "laser"}, {{YQ_LOC_TOP_CAMERA, YQ_LOC_LASER_2D}}},
          Case{"B", false, {"vision"}, {{YQ_LOC_TOP_CAMERA}}}, Case{"C", false, {"vision", "laser"}, {}},
          Case{"D", false, {"laser"}, {{YQ_LOC_LASER_2D}}}}) {
        SCOPED_TRACE(c.label);
        // The records add up over loads, and the checks below want one configuration and one
        // destroy per case.
        sdk().reset();
        bus().reset();
        params.vision_only = c.vision_only;
        params.loc_type = c.loc_type;
        params.watch_dog = 700;
        ImpYqMaze& maze = start();
        EXPECT_TRUE(maze.hasHandle());
        EXPECT_EQ(sdk().mode, YQ_MODE_LOCALIZATION);
        EXPECT_EQ(sdk().operates, c.operates);
        std::vector<std::string> expected = {"create", "log", "sensor", "qr_result", "qr_task", "mode"};
        // "operate" appears in the order just when a localizer was chosen; in case C "mode" is
        // followed directly by "tracking".
        if (!c.operates.empty()) expected.push_back("operate");
        expected.push_back("tracking");
        expected.push_back("config");
        EXPECT_EQ(sdk().order, expected);
        ASSERT_EQ(sdk().configs.size(), 1u);
        // The first configuration goes out before a map has been named, so its map name is empty.
        EXPECT_EQ(sdk().configs[0].rfind("{\"map_name\":\"\"", 0), 0u);
        EXPECT_EQ(bus().watched, (std::vector<std::pair<std::string, int>>{{"loc_state", 700}}));
        framework::ModuleLoader::uninitialize(QStringLiteral("Maze"));
        EXPECT_EQ(sdk().destroys, 1);
        framework::ModuleLoader::uninitialize(QStringLiteral("Maze"));
        EXPECT_EQ(sdk().destroys, 1);  // a second uninitialize does nothing
        framework::ModuleLoader::unload(QStringLiteral("Maze"));
    }
}

// When the SDK gives no handle, the module reports exception (4, 1) and stays loaded. Later feeds
// and steps must then reach no SDK call, and no watchdog entry for "loc_state" is made, since no
// pose could feed it.
TEST_F(MazeShell, NullHandleIsReportedAndTheModuleIdles) {
    sdk().give_null_handle = true;
    ImpYqMaze& maze = start();
    EXPECT_FALSE(maze.hasHandle());
    EXPECT_EQ(bus().exceptions, (std::vector<std::pair<int, int>>{{4, 1}}));
    EXPECT_GE(countLines("sdk_handler_ != NULL failed", common::error), 1u);
    odometry(1, 2, 0);
    maze.Process();
    EXPECT_TRUE(sdk().data.empty());
    EXPECT_TRUE(bus().watched.empty());
}

// The history holds 30 readings and drops the oldest first: after stamps 1 to 31 it runs from 2 to
// 31. The SDK is not limited by this and receives the 31 readings.
TEST_F(MazeShell, OdometryHistoryKeepsThirtyAndFeedsTheSdk) {
    ImpYqMaze& maze = start();
    for (int i = 1; i <= 31; ++i) odometry(i, 0, 0, static_cast<uint64_t>(i));
    auto const history = maze.odomHistory();
    ASSERT_EQ(history.size(), 30u);
    EXPECT_EQ(history.front().first, 2u);
    EXPECT_EQ(history.back().first, 31u);
    ASSERT_EQ(sdk().data.size(), 31u);
    EXPECT_EQ(sdk().data.back().item.type, YQ_DATA_ODOMETRY);
    EXPECT_EQ(sdk().data.back().item.timestamp, 31);
    EXPECT_FLOAT_EQ(sdk().data.back().odometry.pose.translation[0], 31.0f);
    EXPECT_FLOAT_EQ(sdk().data.back().odometry.vx, 0.2f);
}

// The module is loaded but not initialized, so it has no handle yet. Odometry is still kept in the
// history, and the two feeds together log the null-handle line once.
TEST_F(MazeShell, FeedsBeforeInitializeReachNoSdkButKeepOdometry) {
    ASSERT_EQ(framework::ModuleLoader::load("Maze", ""), 0);
    odometry(1, 0, 0, 5);
    framework::ModuleImpl::call(YQ_SENDER, "lift_status", 12);
    EXPECT_TRUE(sdk().data.empty());
    EXPECT_EQ(g_module->odomHistory().size(), 1u);
    EXPECT_EQ(countLines("sdk_handler_ is null 0"), 1u);
}

// Sends one item of each kind and checks how it is converted for the SDK. Six feeds give four SDK
// items, because two of the three floor codes are held back; the indices 0 to 3 below follow the
// order of sending.
TEST_F(MazeShell, ScanFrameFloorCodeAndLiftItems) {
    start();
    auto scan = std::make_shared<algo::LaserItem>();
    scan->location = 2;
    scan->timestamp = 99;
    scan->scan = {{1.0, 2.0}, {3.0, -4.0}, {5.0, 6.0}};
    // Two intensities for three points: the third point must arrive with intensity 0 and not with
    // a read past the end of the vector.
    scan->intensity = {100.0, 200.0};
    framework::ModuleImpl::call(YQ_SENDER, "laser", scan);

    // A cut view: rows with gaps in the parent picture.
    cv::Mat parent(6, 8, CV_8UC1);
    // A pixel's value is row * 10 + column, so a wrong offset or row step shows up as a wrong
    // number.
    for (int r = 0; r < parent.rows; ++r)
        for (int c = 0; c < parent.cols; ++c) parent.at<uint8_t>(r, c) = static_cast<uint8_t>(r * 10 + c);
    auto frame = std::make_shared<valgo::ImageItem>();
    frame->location = 3;
    frame->timestamp = 77;
    // The view starts at column 2, row 1 and is 3 wide and 4 high. Its rows lie 8 bytes apart in
    // the parent, so the module has to copy row by row; a plain copy of 12 bytes would run into
    // pixels outside the view.
    frame->image = parent(cv::Rect(2, 1, 3, 4));
    ASSERT_FALSE(frame->image.isContinuous());
    framework::ModuleImpl::call(YQ_SENDER, "image", frame);

    QRDetectorResult detection;
    detection.source = 1;
    detection.timestamp = 55;
    detection.pose = maze::Pose2d(0.01, -0.02, 0.1);
    // The six digits before "xx" and the six after it are the code's place in thousandths: 001234
    // gives 1.234 and 000567 gives 0.567.
    detection.qr_info = "001234xx000567";
    framework::ModuleImpl::call(YQ_SENDER, "qr_detect", detection);
    // A detection with source 0 is not passed on, and it leaves no item among the four counted
    // below.
    detection.source = 0;
    framework::ModuleImpl::call(YQ_SENDER, "qr_detect", detection);
    detection.source = 1;
    // One digit too many makes 15 characters instead of 14: the code is refused with an error line
    // and not cut to fit.
    detection.qr_info = "001234xx0005670";
    framework::ModuleImpl::call(YQ_SENDER, "qr_detect", detection);
    // The lift reading carries no time of its own, so the item is stamped from the module's clock;
    // the fixed value lets the test check it.
    clock = 1234567;
    framework::ModuleImpl::call(YQ_SENDER, "lift_status", -7);

    ASSERT_EQ(sdk().data.size(), 4u);
    mazetest::DataCall const& laser = sdk().data[0];
    EXPECT_EQ(laser.item.type, YQ_DATA_LASER);
    EXPECT_EQ(laser.item.id, 2);
    EXPECT_EQ(laser.item.timestamp, 99);
    ASSERT_EQ(laser.points.size(), 3u);
    EXPECT_FLOAT_EQ(laser.points[1].y, -4.0f);
    EXPECT_FLOAT_EQ(laser.points[1].intensity, 200.0f);
    EXPECT_FLOAT_EQ(laser.points[2].intensity, 0.0f);

    mazetest::DataCall const& image = sdk().data[1];
    EXPECT_EQ(image.item.type, YQ_DATA_IMAGE);
    EXPECT_EQ(image.item.id, 3);
    EXPECT_EQ(image.item.reserved, 1);
    EXPECT_EQ(image.image.width, 3);
    EXPECT_EQ(image.image.height, 4);
    EXPECT_EQ(image.image.channels, 1);
    std::vector<uint8_t> expected;
    // Rebuilds the view's bytes with no gaps between rows: 12, 13, 14, 22, 23, 24 and so on to 44.
    for (int r = 1; r < 5; ++r)
        for (int c = 2; c < 5; ++c) expected.push_back(static_cast<uint8_t>(r * 10 + c));
    EXPECT_EQ(image.pixels, expected);

    mazetest::DataCall const& qr = sdk().data[2];
    EXPECT_EQ(qr.item.type, YQ_DATA_QR_DETECT);
    EXPECT_EQ(qr.item.timestamp, 55);
    EXPECT_EQ(qr.code, "001234xx000567");
    EXPECT_FLOAT_EQ(qr.qr.map_pose.translation[0], 1.234f);
    EXPECT_FLOAT_EQ(qr.qr.map_pose.translation[1], 0.567f);
    EXPECT_FLOAT_EQ(qr.qr.detected_pose.translation[1], -0.02f);
    EXPECT_EQ(countLines("QrLoc qr info is wrong: 001234xx0005670", common::error), 1u);

    mazetest::DataCall const& lift = sdk().data[3];
    EXPECT_EQ(lift.item.type, YQ_DATA_LIFT_HEIGHT);
    EXPECT_EQ(lift.item.id, 99999);
    EXPECT_EQ(lift.item.reserved, 3);
    EXPECT_EQ(lift.item.timestamp, 1234567);
    EXPECT_EQ(lift.lift, -7);
}

// The name becomes part of what the SDK uses to find a map, so names with a path in them are
// refused. Two configurations are expected in the end: the one from start-up and the one for "B".
TEST_F(MazeShell, MapChangeSendsTheMapTextAndRefusesPaths) {
    start();
    framework::ModuleImpl::call(YQ_SENDER, "change_map", std::string("B"));
    framework::ModuleImpl::call(YQ_SENDER, "change_map", std::string("../etc"));
    framework::ModuleImpl::call(YQ_SENDER, "change_map", std::string("a/b"));
    ASSERT_EQ(sdk().configs.size(), 2u);
    EXPECT_EQ(sdk().configs[1], R"({"map_name":"B","map_path":"../map/"})");
    EXPECT_EQ(countLines("map_name update:B"), 1u);
    EXPECT_EQ(countLines("map_name refused"), 2u);
}

// Zero and negative limits are refused with a log line and send nothing, so the second
// configuration is the one for 10000. The number goes into the JSON as a string.
TEST_F(MazeShell, RelocTimeLimitGoesToTheSdkAsDynamicConfiguration) {
    start();
    for (int bad : {0, -1}) {
        framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("Maze"), "Maze::SetRelocTimeLimit", bad);
    }
    framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("Maze"), "Maze::SetRelocTimeLimit", int(10000));
    ASSERT_EQ(sdk().configs.size(), 2u);
    EXPECT_EQ(sdk().configs[1], R"({"dynamic_config":{"reloc_time_limit_ms":"10000"}})");
    EXPECT_EQ(countLines("reloc time limit: 10000 ms"), 1u);
    EXPECT_EQ(countLines("reloc time limit 0 ms refused"), 1u);
    EXPECT_EQ(countLines("reloc time limit -1 ms refused"), 1u);
}

// Follows the published values through good, failed, weight-only and muted results. The checks
// build on each other: the module remembers the last error and whether it has already succeeded,
// so the order of the track calls matters.
TEST_F(MazeShell, GoodResultPublishesPoseFlagPoolAndWatchdog) {
    start();
    // The odometry comes first because the published pose takes its speed from it, not from the
    // SDK's result.
    odometry(0, 0, 0);
    track(1.5, -2.0, 0.5, 0.85, 0);
    ASSERT_EQ(bus().poses.size(), 1u);
    EXPECT_NEAR(bus().poses[0].x, 1.5, 1e-6);
    EXPECT_NEAR(bus().poses[0].theta, 0.5, 1e-6);
    EXPECT_NEAR(bus().poses[0].vx, 0.2, 1e-12);
    EXPECT_EQ(bus().poses[0].timestamp, 4242u);
    EXPECT_EQ(bus().flags, std::vector<int>{1});
    EXPECT_EQ(bus().fed, std::vector<std::string>{"loc_state"});
    EXPECT_EQ(bus().poolValue("loc_weight"), "0.85");
    // In this test "loc_status" is "4" for a good result of weight 0.85, "2" for a good one of
    // weight 0.3 and "0" after an error.
    EXPECT_EQ(bus().poolValue("loc_status"), "4");
    EXPECT_EQ(bus().poolValue("loc_type"), "1");
    EXPECT_EQ(countLines("重定位成功!"), 1u);
    EXPECT_EQ(countLines("loc state:1.5 -2 0.5 0.2 0 0.1 weight:0.85 type:1 error:0"), 1u);

    // Status 6, then good again: the recovery line and the first success again.
    track(1.5, -2.0, 0.5, 0.3, 6);
    EXPECT_EQ(bus().flags.back(), 2);
    EXPECT_EQ(bus().poolValue("loc_status"), "0");
    track(1.5, -2.0, 0.5, 0.3, 0, "", 5);
    EXPECT_EQ(countLines("异常恢复:6"), 1u);
    // The error cleared the first-success state, so the next good result logs the success line a
    // second time.
    EXPECT_EQ(countLines("重定位成功!"), 2u);
    // Result type 5 is written to the pool as "0", while type 1 above was written as "1".
    EXPECT_EQ(bus().poolValue("loc_type"), "0");
    EXPECT_EQ(bus().poolValue("loc_status"), "2");

    // Weight answers publish nothing.
    std::size_t const poses = bus().poses.size();
    // A result named POSE_WEIGHT_GET answers a weight query and is not a position. Its 0.7 must
    // not replace the 0.30 of the last tracking result in the pool.
    track(0, 0, 0, 0.7, 0, "POSE_WEIGHT_GET");
    EXPECT_EQ(bus().poses.size(), poses);
    EXPECT_EQ(bus().poolValue("loc_weight"), "0.30");

    // global_loc_ctrl false: no pose, the rest as usual.
    framework::ModuleImpl::call(YQ_SENDER, "global_loc_ctrl", false);
    track(1, 1, 0, 0.9, 0);
    EXPECT_EQ(bus().poses.size(), poses);
    EXPECT_EQ(bus().poolValue("loc_weight"), "0.90");
}

// A relocalization is answered by the first result that carries its name, whether good or bad, and
// the task is then closed.
TEST_F(MazeShell, RelocationTaskIsAnsweredOnceAtItsFirstGoodResult) {
    start();
    framework::ModuleImpl::call(YQ_SENDER, "task", relocTask("T7", {candidate(1, 2, 0.5), candidate(3, 4, 0)}));
    ASSERT_EQ(sdk().relocs.size(), 1u);
    EXPECT_EQ(sdk().relocs[0].name, "T7");
    // Both candidates are passed in one call, in the order of the task.
    EXPECT_EQ(sdk().relocs[0].count, 2u);
    EXPECT_FLOAT_EQ(sdk().relocs[0].poses[1].pose.translation[1], 4.0f);
    EXPECT_FLOAT_EQ(sdk().relocs[0].poses[0].covariance[21], 0.05f);
    EXPECT_EQ(countLines("recv reloc, task_id: T7"), 1u);
    EXPECT_EQ(countLines("send reloc task, task id:T7"), 1u);

    // A good result under another name must not answer T7. Of the two results named T7, the first
    // answers the task and the second finds nothing open.
    track(1, 2, 0.5, 0.9, 0, "other");
    EXPECT_TRUE(bus().results.empty());
    track(1, 2, 0.5, 0.9, 0, "T7");
    track(1, 2, 0.5, 0.9, 0, "T7");
    EXPECT_EQ(bus().results, (std::vector<Result>{{1, 0, "T7"}}));

    // A failed one: flag 3, (1, 1, name), exception (4, 1), status 0 in the pool.
    framework::ModuleImpl::call(YQ_SENDER, "task", relocTask("", {candidate(9, 9, 0)}));
    // A task without an id is sent under the name RELOC_TASK, and its answer comes back on the bus
    // under that name too.
    EXPECT_EQ(sdk().relocs.back().name, "RELOC_TASK");
    track(9, 9, 0, 0.1, 1, "RELOC_TASK");
    EXPECT_EQ(bus().results.back(), (Result{1, 1, "RELOC_TASK"}));
    EXPECT_EQ(bus().flags.back(), 3);
    EXPECT_EQ(bus().poolValue("loc_status"), "0");
    EXPECT_EQ(countLines("All loc mode reloc failed", common::error), 1u);
    // A good result that comes after the failure changes nothing: the total stays at two answers,
    // one for T7 and one for this task.
    track(9, 9, 0, 0.9, 0, "RELOC_TASK");
    EXPECT_EQ(bus().results.size(), 2u);  // a failed task is not answered again
}

// No extension, an empty list and an extension of another type are handled alike: the task fails
// at once with result 1 and the SDK is not asked.
TEST_F(MazeShell, RelocationTasksWithoutUsableCandidates) {
    start();
    stTask bare;
    bare.command = 1;
    bare.task_id = "N1";
    framework::ModuleImpl::call(YQ_SENDER, "task", bare);
    framework::ModuleImpl::call(YQ_SENDER, "task", relocTask("N2", {}));
    stTask wrong = bare;
    wrong.task_id = "N3";
    // The module has to check the type of the extension before it reads candidates from it; this
    // object has none.
    wrong.extends = std::make_shared<stExtendInfo>();  // another kind of extension
    framework::ModuleImpl::call(YQ_SENDER, "task", wrong);
    EXPECT_TRUE(sdk().relocs.empty());
    EXPECT_EQ(bus().results, (std::vector<Result>{{1, 1, "N1"}, {1, 1, "N2"}, {1, 1, "N3"}}));

    // At most 255 candidates are sent. Index 254 is the last one kept, so marking it shows that
    // the list is cut at the end and that the order stays.
    std::vector<algo::RobotPoseWithCov> many(300, candidate(1, 1, 0));
    many[254].x = 7;
    framework::ModuleImpl::call(YQ_SENDER, "task", relocTask("N4", many));
    ASSERT_EQ(sdk().relocs.size(), 1u);
    EXPECT_EQ(sdk().relocs[0].count, 255u);
    EXPECT_FLOAT_EQ(sdk().relocs[0].poses[254].pose.translation[0], 7.0f);
    EXPECT_EQ(countLines("reloc task N4 carries 300 candidates", common::warn), 1u);
}

// After a hot map renewal the robot's position still holds, so the next relocalization is answered
// as good without the SDK. The flag is used up by that one task: H1 is answered directly, H2 goes
// to the SDK again.
TEST_F(MazeShell, HotRenewalAnswersTheNextRelocationAtOnce) {
    start();
    framework::ModuleImpl::call(YQ_SENDER, "map_info", std::vector<VosVariant>{}, true);
    EXPECT_TRUE(g_module->hotRenewal());
    EXPECT_EQ(countLines("UpdateMap recv is_hot_renewal_:1"), 1u);
    framework::ModuleImpl::call(YQ_SENDER, "task", relocTask("H1", {candidate(1, 1, 0)}));
    EXPECT_TRUE(sdk().relocs.empty());
    EXPECT_EQ(bus().flags, std::vector<int>{1});
    EXPECT_EQ(bus().results, (std::vector<Result>{{1, 0, "H1"}}));
    EXPECT_FALSE(g_module->hotRenewal());
    // H1's candidates must not stay behind as waiting, or a later step could still act on them.
    EXPECT_FALSE(g_module->relocPosesReady());
    framework::ModuleImpl::call(YQ_SENDER, "task", relocTask("H2", {candidate(1, 1, 0)}));
    EXPECT_EQ(sdk().relocs.size(), 1u);
    track(1, 1, 0, 0.9, 0, "H2");
    EXPECT_EQ(bus().results.back(), (Result{1, 0, "H2"}));
}

// Commands 99, 2201 and 2202 go to the SDK with their fields unchanged, while 2203 and 1600 are
// left alone. The debug line counted at the end must come once over the five cases.
TEST_F(MazeShell, FloorCodeTasksGoToTheSdkUnchanged) {
    start();
    struct Case {
        int command;
        bool forwarded;
    };
    for (Case const& c : {Case{99, true}, Case{2201, true}, Case{2202, true}, Case{2203, false}, Case{1600, false}}) {
        SCOPED_TRACE(c.command);
        // Cleared per case, so that an ignored command is seen as an empty list and not as the
        // item left by the case before.
        sdk().tasks.clear();
        stTask task;
        task.command = c.command;
        task.sub_command = 3;
        task.task_id = "Q" + std::to_string(c.command);
        task.params = R"({"a":1})";
        framework::ModuleImpl::call(YQ_SENDER, "task", task);
        if (c.forwarded) {
            ASSERT_EQ(sdk().tasks.size(), 1u);
            EXPECT_EQ(sdk().tasks[0].command, c.command);
            EXPECT_EQ(sdk().tasks[0].sub_command, 3);
            EXPECT_EQ(sdk().tasks[0].id, task.task_id);
            EXPECT_EQ(sdk().tasks[0].params, task.params);
        } else {
            EXPECT_TRUE(sdk().tasks.empty());
        }
    }
    EXPECT_EQ(countLines("recv CMD_GenerateReflector ", common::debug), 1u);
}

// While localization is closed, a result publishes neither pose nor flag but still clears the
// exception: one (4, 0) comes from the switch and a second from the result. Opening it again needs
// no restart.
TEST_F(MazeShell, OpenLocFalseStopsPublishingAndClearsTheException) {
    start();
    framework::ModuleImpl::call(YQ_SENDER, "open_loc", false);
    EXPECT_EQ(bus().exceptions, (std::vector<std::pair<int, int>>{{4, 0}}));
    EXPECT_EQ(countLines("Set open_loc: 0"), 1u);
    track(1, 1, 0, 0.9, 0);
    EXPECT_TRUE(bus().poses.empty());
    EXPECT_TRUE(bus().flags.empty());
    EXPECT_EQ(bus().exceptions.size(), 2u);
    framework::ModuleImpl::call(YQ_SENDER, "open_loc", true);
    track(1, 1, 0, 0.9, 0);
    EXPECT_EQ(bus().poses.size(), 1u);
}

// Status 0 clears the exception without a log line, and other statuses are reported as (4,
// status). Slipping, status 2, is the special case: with open_slip_reset it is latched as (4, 5)
// instead of being sent as a plain exception.
TEST_F(MazeShell, ExceptionReports) {
    struct Case {
        char const* label;
        bool slip_reset;
        int status;
        std::vector<std::pair<int, int>> exceptions;
        std::vector<std::pair<int, int>> latches;
        char const* line;
    };
    for (Case const& c : {Case{"clear", false, 0, {{4, 0}}, {}, nullptr},
                          Case{"slip latched", true, 2, {}, {{4, 5}}, "Report slipping lock: 2"},
                          Case{"slip plain", false, 2, {{4, 2}}, {}, "Report LocExc: 2"},
                          Case{"other", false, 7, {{4, 7}}, {}, "Report LocExc: 7"}}) {
        SCOPED_TRACE(c.label);
        AbilityParams ability;
        ability.open_slip_reset = c.slip_reset;
        ImpYqMaze& maze = start({}, ability);
        // Start-up may log and call the bus itself, so both records are emptied just before the
        // one call under test.
        bus().reset();
        testkit::clearLogLines();
        maze.SendException(static_cast<LocExcStatus>(c.status));
        EXPECT_EQ(bus().exceptions, c.exceptions);
        EXPECT_EQ(bus().latches, c.latches);
        if (c.line != nullptr) {
            EXPECT_EQ(countLines(c.line), 1u);
        }
        if (c.line == nullptr) {
            EXPECT_EQ(countLines("Report"), 0u);
        }
        // The Ability record is set by start, so the module is unloaded here and the next case
        // loads it with its own setting.
        framework::ModuleLoader::uninitialize(QStringLiteral("Maze"));
        framework::ModuleLoader::unload(QStringLiteral("Maze"));
    }
}

// A camera that is marked for localization; its location is the id by which the module checks
// sensor requests.
camera::CameraParams cameraAt(int location) {
    camera::CameraParams c;
    c.device_params.location = location;
    c.for_localization = true;
    return c;
}

// Checks how an SDK request for a sensor turns into bus tasks. Sensor 1 means the floor-code
// reader here, although a camera at location 1 is configured as well; sensor 2 is a plain camera
// and sensor 5 is not configured.
TEST_F(MazeShell, SensorControlBecomesCameraAndFloorCodeTasks) {
    start({cameraAt(1), cameraAt(2)});
    EXPECT_TRUE(g_module->CheckValidCamera(2));
    EXPECT_FALSE(g_module->CheckValidCamera(0));
    struct Case {
        char const* label;
        uint32_t sensor;
        int type, open;
        std::vector<int> commands;
        std::vector<std::string> id_prefixes;
    };
    // The columns are sensor, type, open, then the expected commands and id prefixes. For a
    // camera, open 1 gives 700, open 2 gives 701 and 0 gives neither, and the settings follow as
    // 707. For floor codes the same values give 800, 899 and -100, with no settings task. A type
    // other than 1 sends nothing.
    std::vector<Case> const cases = {
        {"open camera 2", 2, 1, 1, {700, 707}, {"LOC_TASK_OPEN", "LOC_TASK_CAMERA"}},
        {"close camera 2", 2, 1, 2, {701, 707}, {"LOC_TASK_OPEN", "LOC_TASK_CAMERA"}},
        {"settings only", 2, 1, 0, {707}, {"LOC_TASK_CAMERA"}},
        {"floor codes on", 1, 1, 1, {800}, {"800"}},
        {"floor codes off", 1, 1, 2, {899}, {"899"}},
        {"floor codes neither", 1, 1, 0, {-100}, {"800"}},
        {"type 2", 2, 2, 1, {}, {}},
        {"unknown camera", 5, 1, 1, {}, {}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        bus().reset();
        testkit::clearLogLines();
        // Fixed because the camera tasks put the clock into their ids: the settings task must be
        // named LOC_TASK_CAMERA1700000000123.
        clock = 1700000000123;
        YqCameraSettings settings{0, 800, 16};
        // The request points at settings on this stack frame, so the module has to read them
        // during the call and must not keep the pointer.
        YqSensorControl control{c.sensor, c.type, c.open, 0, &settings};
        sdk().sensor(mazetest::fakeHandle(), control, sdk().sensor_user);
        ASSERT_EQ(bus().tasks.size(), c.commands.size());
        for (std::size_t i = 0; i < c.commands.size(); ++i) {
            stTask const& t = bus().tasks[i];
            EXPECT_EQ(t.command, c.commands[i]);
            EXPECT_EQ(t.task_id.rfind(c.id_prefixes[i], 0), 0u) << t.task_id;
            EXPECT_EQ(t.sub_command, static_cast<int>(c.sensor));
            if (t.command == 707) {
                EXPECT_EQ(t.task_id, "LOC_TASK_CAMERA1700000000123");
                EXPECT_EQ(t.getParam<int>("exposure", -1), 800);
                EXPECT_EQ(t.getParam<int>("gain", -1), 16);
            }
            // Floor-code ids carry no time, so here the whole id is compared and not just its
            // start.
            if (c.sensor == 1) {
                EXPECT_EQ(t.task_id, c.id_prefixes[i]);
            }
        }
        EXPECT_EQ(countLines("recv sensor control sensor id:"), 1u);
        EXPECT_EQ(countLines("recv a valid sensor!!!", common::warn), c.sensor == 5 ? 1u : 0u);
    }
    // A request without its settings sends no exposure task instead of reading through null.
    bus().reset();
    YqSensorControl bare{2, 1, 1, 0, nullptr};
    sdk().sensor(mazetest::fakeHandle(), bare, sdk().sensor_user);
    ASSERT_EQ(bus().tasks.size(), 1u);
    EXPECT_EQ(bus().tasks[0].command, 700);
}

// A floor-code position is passed on as a detection with source 10, and a finished floor-code task
// as a result record.
TEST_F(MazeShell, FloorCodeResultAndTaskCallbacks) {
    start();
    sdk().qr_result(mazetest::fakeHandle(), YqQrResult{1.5, -2.0, 0.1}, sdk().qr_result_user);
    ASSERT_EQ(bus().detections.size(), 1u);
    EXPECT_EQ(bus().detections[0].source, 10);
    EXPECT_EQ(bus().detections[0].pose.y, -2.0);
    // The id is given with its length, 4, and is not ended by a zero there, so the module must
    // stop after "AB12" and leave out "xyz".
    char const text[] = "AB12xyz";
    sdk().qr_task(mazetest::fakeHandle(), YqQrTask{2202, text, 4}, sdk().qr_task_user);
    ASSERT_EQ(bus().result_records.size(), 1u);
    EXPECT_EQ(bus().result_records[0].task_id, "AB12");
    EXPECT_EQ(bus().result_records[0].command, 2202);
    EXPECT_EQ(bus().result_records[0].result, 0);
}

// Three lines are sent and two must arrive: the fatal one is dropped, while the one with null text
// and length 0 is still logged and must not be read as a string.
TEST_F(MazeShell, SdkLogLinesKeepTheirCategoryAndLevel) {
    start();
    sdk().log("SDKCAT", 6, "hello", 5, YQ_LOG_WARN, nullptr);
    sdk().log("SDKCAT", 6, "dropped", 7, YQ_LOG_FATAL, nullptr);
    sdk().log("SDKCAT", 6, nullptr, 0, YQ_LOG_INFO, nullptr);
    std::size_t found = 0;
    for (testkit::LogLine const& line : testkit::logLines()) {
        if (line.category != "SDKCAT") continue;
        ++found;
        EXPECT_NE(line.text, "dropped");
    }
    EXPECT_EQ(found, 2u);
}

// ---- Automatic relocalization ----

class MazeAutoReloc : public MazeShell {
protected:
    // Status 1 marks a record as found. With a single entry in the script each later read gets the
    // same record, however many reads came before.
    void store(std::string const& record) { bus().db_answers = {{1, record}}; }
    // Steps until the relocalization went out or `steps` ran, advancing 100 ms per step.
    void steps(int n) {
        // The step runs before the clock moves: n steps see the times t, t + 100 up to t + (n - 1)
        // * 100, and the clock then stands at t + n * 100. The timing tests below count on this.
        for (int i = 0; i < n; ++i) {
            g_module->Process();
            clock += 100;
        }
    }
    // The weight query is answered through the tracking callback, under the query's own name; the
    // pose in the answer is not used.
    void answerWeight(double w) { track(0, 0, 0, w, 0, "POSE_WEIGHT_GET"); }
};

// Runs the whole decision for one stored record per case: read the record, compare the odometry,
// ask for the weight where needed, pause, then relocalize or give up. The logged line shows which
// branch was taken.
TEST_F(MazeAutoReloc, NamesCovariancesAndLimits) {
    struct Case {
        char const* label;
        maze::Pose2d stored_odom, odom;
        double stored_weight;
        // A negative answer means that the case must be settled without a weight query, by the
        // visual weight, the distance or the tiny stored weight.
        double answer;     // < 0: no query expected
        char const* name;  // nullptr: no relocalization
        float cov;         // x covariance sent
        char const* line;
    };
    // A shift of 0.05 m counts as small and keeps the name RELOC_POSE_SET. A larger one is
    // accepted when the odometry is near zero again, as after a restart, or 0.3 m from the stored
    // reading; 0.4 m is refused. After a small move an answer of 0.7 passes and 0.19 does not;
    // after a large one 0.5 passes and 0.25 does not.
    std::vector<Case> const cases = {
        {"small move, weight 0.8",
         {10, 5, 0},
         {10.05, 5, 0.02},
         0.8,
         0.7,
         "RELOC_POSE_SET",
         -1.0f,
         "auto reloc, diff odom is small"},
        {"small move, visual weight",
         {10, 5, 0},
         {10.05, 5, 0.02},
         1.0,
         -1,
         "RELOC_POSE_SET",
         0.35f,
         "跳过视觉位姿的权重校验."},
        {"odometry restarted",
         {120, 40, 1},
         {0.05, -0.02, 0.01},
         0.6,
         0.5,
         "RELOC_POSE_AUTO_RELOC",
         0.35f,
         "auto reloc,diff odom is large"},
        {"0.4 m away", {10, 5, 0}, {10.4, 5, 0}, 0.6, -1, nullptr, 0, "odom change is too max skip auto reloc"},
        {"0.3 m away accepted",
         {10, 5, 0},
         {10.3, 5, 0},
         0.6,
         0.5,
         "RELOC_POSE_AUTO_RELOC",
         0.35f,
         "auto reloc,diff odom is large"},
        {"weight too low",
         {120, 40, 1},
         {0, 0, 0},
         0.6,
         0.25,
         nullptr,
         0,
         "history_info.loc_pose not match skip auto reloc!"},
        {"suggested pose too low",
         {10, 5, 0},
         {10.05, 5, 0},
         0.6,
         0.19,
         nullptr,
         0,
         "suggest_pose not match skip auto reloc!"},
        {"stored weight tiny",
         {10, 5, 0},
         {10, 5, 0},
         0.0005,
         -1,
         nullptr,
         0,
         "history weight is too small skip auto reloc!"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        // The module decides once per start, so each case needs a fresh module; it is unloaded at
        // the end of the loop.
        ImpYqMaze& maze = start();
        bus().reset();
        testkit::clearLogLines();
        tagHistoryLocInfo info;
        info.loc_pose = maze::Pose2d(3, 4, 0.5);
        info.odom_pose = c.stored_odom;
        info.weight = c.stored_weight;
        store(info.GetStrFromObject());
        // The odometry must be known before the first step, which compares it with the stored
        // reading.
        odometry(c.odom.x, c.odom.y, c.odom.theta);
        steps(1);
        if (c.answer >= 0) {
            ASSERT_EQ(sdk().queries.size(), 1u);
            EXPECT_EQ(sdk().queries[0], "POSE_WEIGHT_GET");
            EXPECT_TRUE(maze.autoRelocWaiting());
            // The answer comes later through a callback, so a step that finds it pending must
            // return and not wait. Here 0.3 s pass without an answer and nothing may be sent.
            steps(3);  // the step returns while the answer is pending
            EXPECT_TRUE(sdk().relocs.empty());
            answerWeight(c.answer);
        } else {
            EXPECT_TRUE(sdk().queries.empty());
        }
        steps(1);
        EXPECT_TRUE(sdk().relocs.empty());  // the pause before relocalizing
        // Twelve steps move the clock by 1.2 s, enough for the pause to end and the relocalization
        // to go out.
        steps(12);
        if (c.name == nullptr) {
            EXPECT_TRUE(sdk().relocs.empty());
        } else {
            ASSERT_EQ(sdk().relocs.size(), 1u);
            EXPECT_EQ(sdk().relocs[0].name, c.name);
            ASSERT_EQ(sdk().relocs[0].count, 1u);
            YqPoseWithCovariance const& p = sdk().relocs[0].poses[0];
            EXPECT_FLOAT_EQ(p.pose.translation[0], 3.0f);  // the stored pose, not the suggested one
            // A covariance of -1 goes with the small move whose weight was checked. The visual
            // case moved just as little but skipped that check, and it is sent with 0.35 like the
            // larger moves.
            EXPECT_FLOAT_EQ(p.covariance[0], c.cov);
            EXPECT_FLOAT_EQ(p.covariance[21], c.cov < 0 ? -1.0f : 0.209439510239316f);
        }
        EXPECT_GE(countLines(c.line), 1u);
        steps(30);
        EXPECT_LE(sdk().relocs.size(), 1u);  // one decision per start
        framework::ModuleLoader::uninitialize(QStringLiteral("Maze"));
        framework::ModuleLoader::unload(QStringLiteral("Maze"));
        // Relocalizations and queries add up in the SDK record, and the next case expects none at
        // its start.
        sdk().reset();
    }
}

// The first step asks at time t. The next 199 see t + 0.1 s to t + 19.9 s and must still wait; the
// two after them see t + 20.0 s and t + 20.1 s, and by then the wait has to end. The weight then
// counts as 0, which is too low to relocalize.
TEST_F(MazeAutoReloc, NoWeightAnswerCountsAsZeroAfterTwentySeconds) {
    start();
    tagHistoryLocInfo info;
    info.loc_pose = maze::Pose2d(3, 4, 0.5);
    info.odom_pose = maze::Pose2d(120, 40, 1);
    info.weight = 0.6;
    store(info.GetStrFromObject());
    steps(1);
    ASSERT_TRUE(g_module->autoRelocWaiting());
    steps(199);
    EXPECT_TRUE(g_module->autoRelocWaiting());
    steps(2);
    EXPECT_FALSE(g_module->autoRelocWaiting());
    EXPECT_EQ(countLines("error get weight!!! "), 1u);
    steps(20);
    EXPECT_TRUE(sdk().relocs.empty());
}

// Status 2 means that the data center is not ready, and the step tries again. The 25 steps must
// lead to 21 reads and no more, each with its log line.
TEST_F(MazeAutoReloc, DataCenterNotReadyGivesUpAfterTwentyOneSteps) {
    start();
    bus().db_answers = {{2, ""}};
    steps(25);
    EXPECT_EQ(bus().db_reads, 21);
    EXPECT_EQ(countLines("Crate not ready"), 21u);
}

// Text that cannot be read as a record, or has fields of the wrong type, must leave the weight
// near 0. The check on the stored weight then stops the procedure before the SDK is asked, and the
// single log line over five steps shows that it is not tried again.
TEST_F(MazeAutoReloc, GarbledRecordsStopAtTheWeightCheck) {
    for (char const* text : {"not json", "{\"loc_pose\":5}", "[]", "{\"weight\":\"x\"}", ""}) {
        SCOPED_TRACE(text);
        start();
        testkit::clearLogLines();
        store(text);
        steps(5);
        EXPECT_TRUE(sdk().queries.empty());
        EXPECT_TRUE(sdk().relocs.empty());
        EXPECT_EQ(countLines("history weight is too small skip auto reloc!"), 1u);
        framework::ModuleLoader::uninitialize(QStringLiteral("Maze"));
        framework::ModuleLoader::unload(QStringLiteral("Maze"));
        // Empties the script and sets its read count back, so the next text starts from a clean
        // log.
        bus().reset();
    }
}

// Once localized, the module saves its pose together with the odometry of that time; the pair is
// what the comparison after a restart needs. The 61 steps span 6.0 s from the first to the last,
// which gives three saves 2 s apart.
TEST_F(MazeAutoReloc, RecordsEveryTwoSecondsOnceLocalized) {
    start();
    // Neither a record nor "not ready": the module gets no pose to start from and goes on to its
    // normal work.
    bus().db_answers = {{3, ""}};
    odometry(7, 8, 0.25);
    steps(5);
    EXPECT_TRUE(bus().saved.empty());  // not localized yet
    track(1.5, 2.5, 0.5, 0.75, 0);
    steps(61);  // 6.1 s
    ASSERT_EQ(bus().saved.size(), 3u);
    EXPECT_EQ(bus().saved[0].first, "autoReloc");
    // The text is compared as a whole, so the field order and the form of whole numbers, such as
    // 7.0, are part of the check.
    EXPECT_EQ(bus().saved[0].second, R"({"loc_pose":{"x":1.5,"y":2.5,"theta":0.5},"odom_pose":{"x":7.0,"y":8.0,)"
                                     R"("theta":0.25},"weight":0.75})");
}

// ---- Automatic relocalization with the real SDK ----

// The module with the real localization SDK and its localizers: the data center answers from a script,
// the sample site's map lies in map/ beside bin/ (the module names it relative to the working folder),
// and the ray-cast lidar's scans and the odometry go onto the bus every 100 ms. The test runs the step
// itself, once per frame, on the injected clock; the SDK works on its own threads meanwhile.
class MazeAutoRelocSdk : public MazeAutoReloc {
protected:
    void SetUp() override {
        // The base has to run first because it resets g_sources; the real table is put in
        // afterwards and is picked up when the test calls start.
        MazeAutoReloc::SetUp();
        g_sources.sdk = maze::realSdkApi();
        params = mazetest::siteLocalizationParams();
        std::string error;
        ASSERT_TRUE(simpeer::writeSiteMap(tree_.file("map"), "sim_site", error)) << error;
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(tree_.file("bin"))));
        char cwd[4096];
        ASSERT_NE(::getcwd(cwd, sizeof(cwd)), nullptr);
        cwd_ = cwd;
        // The map path sent to the SDK is "../map/", so the working folder must be bin/ for it to
        // reach the map written above. The folder belongs to the whole process, which is why the
        // old one is kept for TearDown.
        ASSERT_EQ(::chdir(tree_.file("bin").c_str()), 0);
        testkit::LidarConfig config;
        // The lidar sits 0.3 m ahead of the robot's centre, but the scans are passed on in the
        // robot frame, so the install pose of zero in the site's parameters fits them.
        config.mount = testkit::Pose2{0.3, 0, 0};
        config.beams = 541;
        config.seed = 13;
        lidar_ = std::make_unique<testkit::SimLidar>(site_, config);
    }
    void TearDown() override {
        // The module and the SDK are shut down before the working folder changes back, so a
        // relative path they still use stays valid. An empty cwd_ means that SetUp stopped before
        // the folder was changed.
        MazeAutoReloc::TearDown();
        if (!cwd_.empty()) {
            ASSERT_EQ(::chdir(cwd_.c_str()), 0);
        }
    }
    // One frame: the odometry reading, then a scan seen from `at`, both stamped now; then one step of
    // the module. Frames come 100 ms apart on the wall clock (the SDK's time), steps 100 ms apart on
    // the module's clock.
    void frameAndStep(testkit::Pose2 const& at, maze::Pose2d const& reading) {
        auto const start = std::chrono::steady_clock::now();
        // One stamp for the odometry and the scan, so the SDK can take them as the same moment. It
        // comes from the wall clock, not from the fixture's clock, because the SDK runs on real
        // time.
        uint64_t const stamp = common::get_cur_ts();
        framework::ModuleImpl::call(YQ_SENDER, "odometry", algo::RobotState(reading, algo::RobotSpeed(), stamp));
        auto item = std::make_shared<algo::LaserItem>();
        item->location = 1;
        item->timestamp = stamp;
        testkit::LidarScan const scan = lidar_->scan(at, stamp);
        for (auto const& p : scan.points_robot) item->scan.push_back(algo::point<double>(p.x, p.y));
        item->intensity = scan.intensities;
        framework::ModuleImpl::call(YQ_SENDER, "laser", item);
        steps(1);
        // Waits until 100 ms after the frame began, not 100 ms more, so the time spent on the scan
        // does not slow the rate. A frame that took longer goes on at once.
        std::this_thread::sleep_until(start + std::chrono::milliseconds(100));
    }
    // The number after the last line starting with `prefix`, or -1.
    static double numberAfter(std::string const& prefix) {
        // Later lines overwrite earlier ones, so the last match counts. The -1 is returned when no
        // line matches.
        double value = -1.0;
        for (testkit::LogLine const& line : testkit::logLines()) {
            if (line.text.rfind(prefix, 0) == 0) value = std::atof(line.text.c_str() + prefix.size());
        }
        return value;
    }
    // Poses from the first good result on (0 before it).
    std::size_t goodPoses() {
        // The flag comes after its pose, so a good flag with n poses before it belongs to pose n -
        // 1. With 10 poses and a first good flag after 4 of them, poses 3 to 9 count, which is 10
        // - 4 + 1 = 7. A good flag with no pose before it is passed over, since it has no pose to
        // count from.
        std::lock_guard<std::mutex> lock(bus().mutex);
        for (std::size_t k = 0; k < bus().flags.size(); ++k) {
            if (bus().flags[k] == common::LOCATED && bus().flag_after_poses[k] > 0)
                return bus().poses.size() - bus().flag_after_poses[k] + 1;
        }
        return 0;
    }

    testkit::TempDir tree_;
    std::string cwd_;
    // Declared before lidar_, so it is built first and destroyed last, and the reference stays
    // valid.
    testkit::World const site_ = simpeer::siteWorld();  // the lidar keeps a reference
    std::unique_ptr<testkit::SimLidar> lidar_;
};

// After a restart the module asks the SDK for the weight of the kept pose; the step returns at once and
// the next steps go on while the answer is pending. The SDK weighs the pose from the newest scan although
// no relocalization has switched its laser source on yet: where the robot stands, the module relocalizes
// there; when the robot was carried away while off, the weight is low and it does not.
TEST_F(MazeAutoRelocSdk, KeptPoseIsWeighedByTheSdkWhileTheStepGoesOn) {
    testkit::Pose2 const truth{5.5, 3.5, M_PI / 2};
    // The kept pose is the module's last result, a little off the truth.
    testkit::Pose2 const kept{5.52, 3.49, M_PI / 2 + 0.01};
    // The same reading is stored in the record and sent with each frame, so the change is zero and
    // both cases take the small-move path. What decides between them is the weight alone.
    maze::Pose2d const reading(10, 5, 0.3);  // the odometry did not move while the host was off
    struct Case {
        char const* label;
        testkit::Pose2 seen_from;
        bool relocalizes;
    };
    // The kept pose is the same in both cases, and just the place the scans are seen from differs.
    // In the second case it lies about 3.6 m from the kept pose and faces another way.
    for (Case const& c : {Case{"the robot stands at the kept pose", truth, true},
                          Case{"the robot was carried away while off", testkit::Pose2{8.5, 5.5, 0.6}, false}}) {
        SCOPED_TRACE(c.label);
        bus().reset();
        testkit::clearLogLines();
        ImpYqMaze& maze = start();
        ASSERT_TRUE(maze.hasHandle());
        // The start-up configuration names no map, so the map has to be set before the first step
        // can ask for a weight against it.
        framework::ModuleImpl::call(YQ_SENDER, "change_map", std::string("sim_site"));
        tagHistoryLocInfo info;
        info.loc_pose = maze::Pose2d(kept.x, kept.y, kept.theta);
        info.odom_pose = reading;
        info.weight = 0.9;
        store(info.GetStrFromObject());

        int queried = -1, answered = -1;
        // Frames go on until the answer is taken, 100 at most or about 10 s. Both indices stay at
        // -1 until their event is seen.
        for (int k = 0; k < 100 && answered < 0; ++k) {
            frameAndStep(c.seen_from, reading);
            if (queried < 0 && countLines("start get test weight:") > 0) {
                queried = k;
                // The step that asked has returned; the answer can only be taken by a later step.
                EXPECT_TRUE(maze.autoRelocWaiting());
                EXPECT_EQ(countLines("end get query weight:"), 0u);
            }
            // Looked at after the step, so this is the frame whose step took the answer. It must
            // be later than the frame that asked, which the assertion below checks.
            if (queried >= 0 && !maze.autoRelocWaiting()) answered = k;
        }
        ASSERT_GE(queried, 0);
        ASSERT_GT(answered, queried) << "no weight answer within 10 s";
        EXPECT_EQ(countLines("end get query weight:"), 1u);
        EXPECT_EQ(countLines("error get weight!!! "), 0u);
        EXPECT_EQ(countLines("auto reloc, diff odom is small"), 1u);
        double const weight = numberAfter("end get query weight:");
        // Up to 30 s more for the relocalization and its first good results; 3 s when none is due.
        std::size_t const wanted = 10;
        // Stops early once ten good poses have come when a relocalization is due. Otherwise the 30
        // frames run to the end, since the check is that nothing happens during that time.
        for (int k = 0; k < (c.relocalizes ? 300 : 30) && (!c.relocalizes || goodPoses() < wanted); ++k)
            frameAndStep(c.seen_from, reading);
        std::vector<algo::RobotState> poses;
        std::size_t first_good = 0;  // index of the first pose of a good result, if any
        {
            // The SDK's threads may still be publishing, so the poses are copied and the first
            // good flag is found under one lock; the checks then work on the copy.
            std::lock_guard<std::mutex> lock(bus().mutex);
            poses = bus().poses;
            for (std::size_t k = 0; k < bus().flags.size(); ++k) {
                if (bus().flags[k] == common::LOCATED && bus().flag_after_poses[k] > 0) {
                    // This is a count of poses, not an index: the first good pose is
                    // poses[first_good - 1], and 0 means that there was none.
                    first_good = bus().flag_after_poses[k];
                    break;
                }
            }
        }
        if (c.relocalizes) {
            // Results before the relocalization took hold (not localized yet) come first; from the first
            // good one on, every pose lies at the truth.
            ASSERT_GT(first_good, 0u) << "no good result after the relocalization at the kept pose";
            ASSERT_LE(first_good, poses.size());
            // The farthest pose is checked and not the mean, so a single jump after the
            // relocalization makes the test fail.
            double worst = 0;
            for (std::size_t k = first_good - 1; k < poses.size(); ++k)
                worst = std::max(worst, std::hypot(poses[k].x - truth.x, poses[k].y - truth.y));
            algo::RobotState const& first = poses[first_good - 1];
            std::printf(
                "Maze with the SDK, %s: weight %.3f answered %d steps after the query; first good pose "
                "%.4f m from the truth, farthest of the %zu from it on %.4f m\n",
                c.label, weight, answered - queried, std::hypot(first.x - truth.x, first.y - truth.y),
                poses.size() - first_good + 1, worst);
            EXPECT_GT(weight, 0.5);
            EXPECT_EQ(countLines("To Auto reloc Flag:RELOC_POSE_SET"), 1u);
            EXPECT_GE(poses.size() - first_good + 1, wanted);
            EXPECT_LT(worst, 0.05);
            // remainder brings the heading error into the range from -pi to pi, so two headings a
            // full turn apart count as equal.
            EXPECT_LT(std::fabs(std::remainder(first.theta - truth.theta, 2 * M_PI)), 2 * M_PI / 180);
        } else {
            std::printf("Maze with the SDK, %s: weight %.3f answered %d steps after the query; no relocalization\n",
                        c.label, weight, answered - queried);
            // The bounds leave a gap, above 0.5 at the right place and below 0.2 at the wrong one,
            // so the test shows that the weight tells the two apart clearly.
            EXPECT_LT(weight, 0.2);
            EXPECT_EQ(countLines("suggest_pose not match skip auto reloc!"), 1u);
            EXPECT_EQ(countLines("To Auto reloc Flag:"), 0u);
            EXPECT_TRUE(poses.empty());
        }
        framework::ModuleLoader::uninitialize(QStringLiteral("Maze"));
        framework::ModuleLoader::unload(QStringLiteral("Maze"));
    }
}

// ---- Pure odometry ----

TEST_F(MazeShell, ModeMinusOneFollowsTheOdometryFromARelocation) {
    // In mode -1 the module creates no SDK and works out its pose from the odometry, starting at
    // the candidate of the last relocalization. The watchdog entry is still made, because poses
    // are published here as well.
    params.mode = -1;
    ImpYqMaze& maze = start();
    EXPECT_FALSE(maze.hasHandle());
    EXPECT_EQ(sdk().creates, 0);
    EXPECT_EQ(bus().watched.size(), 1u);

    maze.Process();
    EXPECT_TRUE(bus().poses.empty());  // nothing before the first odometry
    // The candidate cannot be used until there is an odometry reading to tie it to, so the task
    // stays open and is answered in the step after the first reading.
    framework::ModuleImpl::call(YQ_SENDER, "task", relocTask("P1", {candidate(2, 3, 0.5)}));
    maze.Process();
    EXPECT_TRUE(bus().poses.empty());  // still no odometry: the candidates wait
    odometry(10, 0, 0, 100);
    maze.Process();
    ASSERT_EQ(bus().poses.size(), 1u);
    // The first reading, x = 10, is tied to the candidate, so the pose is the candidate itself and
    // not the candidate plus 10.
    EXPECT_DOUBLE_EQ(bus().poses[0].x, 2.0);
    EXPECT_EQ(bus().flags, std::vector<int>{1});
    EXPECT_EQ(bus().results, (std::vector<Result>{{1, 0, "P1"}}));
    EXPECT_EQ(bus().fed.size(), 1u);

    odometry(11, 0, 0, 200);
    maze.Process();
    ASSERT_EQ(bus().poses.size(), 2u);
    // The odometry moved 1 m along its own x axis. Turned by the candidate's heading of 0.5 this
    // is (cos 0.5, sin 0.5), so the pose goes from (2, 3) to about (2.878, 3.479).
    EXPECT_NEAR(bus().poses[1].x, 2 + std::cos(0.5), 1e-12);
    EXPECT_NEAR(bus().poses[1].y, 3 + std::sin(0.5), 1e-12);
    EXPECT_NEAR(bus().poses[1].theta, 0.5, 1e-12);
    EXPECT_EQ(bus().poses[1].timestamp, 200u);

    framework::ModuleImpl::call(YQ_SENDER, "global_loc_ctrl", false);
    // With global_loc_ctrl off the step refuses to run and says so by its return value; it is
    // switched on again for the rest of the test.
    EXPECT_FALSE(maze.MainProcessPureOdom(0));
    framework::ModuleImpl::call(YQ_SENDER, "global_loc_ctrl", true);

    // A new relocation at heading 3.1, then a turn of 0.3 on the spot.
    framework::ModuleImpl::call(YQ_SENDER, "task", relocTask("P2", {candidate(0, 0, 3.1)}));
    odometry(11, 0, 0, 300);
    // This step ties P2 to the reading with heading 0. Without it the candidate would be tied to
    // the later reading and the turn of 0.3 would be lost.
    maze.Process();
    odometry(11, 0, 0.3, 400);
    maze.Process();
    // 3.1 + 0.3 = 3.4 lies beyond pi, so the published heading must be wrapped to 3.4 - 2 * pi,
    // about -2.883.
    EXPECT_NEAR(bus().poses.back().theta, 3.4 - 2 * M_PI, 1e-12);
    EXPECT_NEAR(bus().poses.back().theta, -2.883, 1e-3);
    EXPECT_EQ(bus().results.back(), (Result{1, 0, "P2"}));
}

// Both switches are turned off in the first module and must be on again in the second, which shows
// that they belong to the module object and not to something that outlives it.
TEST_F(MazeShell, ReloadedModuleStartsClean) {
    ImpYqMaze& first = start();
    framework::ModuleImpl::call(YQ_SENDER, "global_loc_ctrl", false);
    framework::ModuleImpl::call(YQ_SENDER, "open_loc", false);
    first.Process();
    framework::ModuleLoader::uninitialize(QStringLiteral("Maze"));
    framework::ModuleLoader::unload(QStringLiteral("Maze"));
    bus().reset();
    start();
    track(1, 1, 0, 0.9, 0);
    EXPECT_EQ(bus().poses.size(), 1u);
    // The log lines were not cleared between the two modules. The first one had no good result, so
    // the single line comes from the second.
    EXPECT_EQ(countLines("重定位成功!"), 1u);  // the first success of a fresh module
}

// The section holds a string where a camera list is expected. The module reports it, goes on with
// no cameras and still starts the SDK, because localization by laser does not need them.
TEST_F(MazeShell, UnreadableCameraSectionGivesAnEmptyCameraList) {
    // The steps of start are written out here, since start would put a proper camera list into the
    // section.
    common::ConfigReader& reader = common::ConfigReader::instance();
    reader.setConfigByCode(QStringLiteral("Localization"), VosVariant(params));
    reader.setConfigByCode(QStringLiteral("Camera"), VosVariant(std::string("not a camera list")));
    ASSERT_EQ(framework::ModuleLoader::load("Maze", ""), 0);
    ASSERT_EQ(framework::ModuleLoader::initialize(QStringLiteral("Maze")), 0);
    EXPECT_EQ(countLines("No Camera Config for V-Localization!", common::error), 1u);
    ASSERT_EQ(sdk().configs.size(), 1u);
    EXPECT_NE(sdk().configs[0].find("\"cameraParams\":[]"), std::string::npos);
    EXPECT_FALSE(g_module->CheckValidCamera(0));
    EXPECT_TRUE(g_module->hasHandle());
}

// None of these commands is meant for the module, among them numbers it sends out itself,
// neighbours of accepted ones and both ends of the integer range. The id is not valid UTF-8 and
// the parameters are broken JSON; the module must pass nothing on and give no answer.
TEST_F(MazeShell, GarbledTasksAreIgnored) {
    start();
    stTask task;
    for (int command : {-100, 0, 1599, 2200, 700, 707, 800, 899, INT32_MIN, INT32_MAX}) {
        task.command = command;
        task.task_id = std::string("\xff\xfe", 2);
        task.params = "{{{";
        framework::ModuleImpl::call(YQ_SENDER, "task", task);
    }
    EXPECT_TRUE(sdk().tasks.empty());
    EXPECT_TRUE(sdk().relocs.empty());
    EXPECT_TRUE(bus().results.empty());
}

}  // namespace
