// Suite Sensor3DCalibration: the 3-D sensor extrinsics procedure (1815, 1816) on the stepped worker,
// with clouds of the room renderer published on "pcloud" as a 3-D driver does (mapped by the configured
// mount) and a 2-D lidar scan on "laser"; the result read back from a temporary installation file.

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "calib_fixture.h"
#include "kit/depth_sensor_standin.h"
#include "kit/room_cloud_renderer.h"
#include "kit/test_wait.h"
#include "lidar_mount_scene.h"
#include "yqCalibration/QCalibrationThread.h"
#include "yqCalibration/sensor_3d_extri_calibration/sensor_3d_extri_calibration.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/DataRoot.h"
#include "yqCommon/IniKeyEditor.h"
#include "yqCommon/config/RobotConfig.h"
#include "yqFramework/ModuleFactories.h"

namespace calibtest {
namespace {

// Checks the extrinsics solve against rendered clouds whose true mount is known. Run shows the
// scene through the true mount, maps it with the mount the driver believes in, publishes it and
// ticks the worker; after 50 collected clouds the next one starts a background solve, whose answer
// is awaited in real time. Tests of refusals, counts and the time limit drive the procedure
// itself. The configuration has to be in place before the task is set. Mounts are arrays of x, y,
// z in metres and three angles in radians, while the installation file holds degrees.
constexpr double kS3Deg = 0.017453292519943;

std::string MountText(std::array<double, 6> const& m) {
    std::ostringstream out;
    // The stream's default of six significant digits applies: 0.10 rad becomes 5.72958. The
    // time-out test compares the file with this very text, so the format matters there.
    out << m[0] << " " << m[1] << " " << m[2] << " " << m[3] / kS3Deg << " " << m[4] / kS3Deg << " " << m[5] / kS3Deg;
    return out.str();
}

class Sensor3DCalibration : public CalibFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        root_ = dir_.path().toStdString() + "/";
        data_root_.Set(root_);
        params_ = root_ + "params/";
        CalibFixture::SetUp();
        testkit::RegisterDepthSensorStandIn();
    }
    void TearDown() override {
        worker_.reset();
        CalibFixture::TearDown();
        data_root_.Restore();
    }

    // The configuration: robot 0.3 m front/back, 0.25 m left/right; the 3-D lidar at location 5 with
    // the configured mount under the key (pose3d or pose3d + letters); the 2-D lidar at location 1.
    void Configure(std::array<double, 6> const& configured, std::string const& key = "pose3d",
                   std::string const& extra = "") {
        // The 2-D lidar sits at the origin, so its scans are already in robot coordinates and can
        // serve the joint mode as reference.
        UseSceneConfig(params_, extra,
                       "[Laser0]\nlocation=5\nprotocol=rs16\n" + key + "=" + MountText(configured) +
                           "\n[Laser1]\nlocation=1\npose=0 0 0\n");
        StoreRobot();
    }
    // The host's "Base" record: robot type TEST-ZZ, 0.3 m front and back, 0.25 m left and right.
    static void StoreRobot() {
        stRobotConfig robot;
        robot.robot_type = "TEST-ZZ";
        robot.shape.front = robot.shape.back = 0.3;
        robot.shape.left = robot.shape.right = 0.25;
        common::ConfigReader::instance().setConfigByCode(QStringLiteral("Base"), robot);
    }
    std::string Written(std::string const& section, std::string const& key) {
        common::IniKeyEditor editor;
        editor.load(params_ + "config_install_TESTZZ.ini");
        return editor.value(section, key);
    }
    static std::array<double, 6> ParseMount(std::string const& text) {
        std::istringstream in(text);
        std::array<double, 6> m{};
        for (double& v : m) in >> v;
        for (int k = 3; k < 6; ++k) m[k] *= kS3Deg;
        return m;
    }
    static stTask Task(int command, std::string const& params = "") {
        stTask task;
        task.command = command;
        task.sub_command = 5;
        task.task_id = "s3d";
        task.params = params;
        return task;
    }
    // Runs the task: one cloud per tick (frames of their own noise), a scan every tick for the joint mode,
    // then waits for the answer with the clock held (the solve runs in the background).
    int Run(stTask const& task, testkit::RoomScene const& scene, std::array<double, 6> const& truth,
            std::array<double, 6> const& configured, int clouds, bool scan = false, bool cancel = false) {
        worker_ = std::make_unique<calibration::QCalibrationThread>();
        worker_->SendTask(task);
        // One tick lets the worker take the task before the first cloud goes out.
        worker_->Tick();
        for (int i = 0; i < clouds && Answers().empty(); ++i) {
            auto const sensor = testkit::RenderSensorCloud(scene, testkit::MountTransform(truth), 0.003, 100 + i);
            std::vector<std::array<float, 3>> points;
            // The difference between the two mounts shows in the points. With a true height of
            // 0.80, a believed one of 0.83 and level mounts, the floor appears 0.03 m above zero;
            // that error is what the solve has to find.
            for (auto const& p : testkit::ExpressWithMount(sensor, testkit::MountTransform(configured))) {
                points.push_back({float(p.x()), float(p.y()), float(p.z())});
            }
            Advance(10);
            testkit::PublishSensorCloud(task.sub_command, points, Now());
            worker_->Tick();
        }
        // The stop is queued here and taken by a tick of the loop below, while the solve started
        // by an earlier cloud may still be running.
        if (cancel) {
            stTask stop;
            stop.command = 99;
            worker_->SendTask(stop);
        }
        // Real time, since the solve works in the background. Advancing the test clock here would
        // count against the task's 60000 ms.
        auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (Answers().empty() && std::chrono::steady_clock::now() < until) {
            // Scans go out in this loop alone, after the clouds, and go on until the answer is in.
            if (scan) PublishScan(scene);
            worker_->Tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // -1 means no answer at all, apart from 0 for success and 999 for a failed or cancelled
        // task.
        return Answers().empty() ? -1 : Answers()[0].code;
    }
    void PublishScan(testkit::RoomScene const& scene) {
        auto item = std::make_shared<algo::LaserItem>();
        item->location = 1;
        item->scan = testkit::RenderWallScan(scene, 0.01, 0.003, 9);
        framework::ModuleImpl::call(YQ_SENDER, "laser", item);
    }
    std::string LogDir(int command) const {
        return root_ + "calibration_log/sensor_3d_extrinsics/5/" + std::to_string(command) + "/";
    }
    static int Records(std::string const& path) {
        std::ifstream in(path);
        std::string line;
        int n = 0;
        while (std::getline(in, line)) n += line.compare(0, 6, "Time: ") == 0 ? 1 : 0;
        return n;
    }

    // The folder is declared first and so destroyed last, after the worker and the root override
    // that use it.
    QTemporaryDir dir_;
    std::string root_;
    DataRootOverride data_root_;
    std::string params_;
    std::unique_ptr<calibration::QCalibrationThread> worker_;
};

testkit::RoomScene FloorScene() {
    // A floor without walls fixes three of the six values: the height and the two tilts. Position
    // in the plane and heading cannot be seen in it.
    testkit::RoomScene scene;
    scene.floor_min_x = 0.5;
    scene.floor_max_x = 2.0;
    scene.floor_min_y = -1.0;
    scene.floor_max_y = 1.0;
    scene.spacing = 0.04;
    return scene;
}

TEST_F(Sensor3DCalibration, FloorGivesHeightAndTiltsAndWritesPose3d) {
    std::array<double, 6> const truth{0.25, 0.0, 0.80, 0.0, 3.0 * kS3Deg, -2.0 * kS3Deg};
    std::array<double, 6> const configured{0.25, 0.0, 0.83, 0.0, 5.0 * kS3Deg, -4.0 * kS3Deg};
    Configure(configured);
    // The start is wrong by 0.03 m in height and by 2 degrees in each tilt. 50 clouds are
    // collected, the 51st starts the solve and one more is to spare.
    ASSERT_EQ(Run(Task(1815), FloorScene(), truth, configured, 52), 0);
    std::array<double, 6> const written = ParseMount(Written("Laser0", "pose3d"));
    // The written height is expected 0.005 m below the true one; the tests with the cached mount
    // and the depth camera expect the same.
    EXPECT_NEAR(written[2], 0.80 - 0.005, 0.002);
    EXPECT_NEAR(written[4], truth[4], 0.2 * kS3Deg);
    EXPECT_NEAR(written[5], truth[5], 0.2 * kS3Deg);
    // The floor tells nothing about x, so it must come through as configured.
    EXPECT_NEAR(written[0], 0.25, 1e-6);
    EXPECT_EQ(Records(LogDir(1815) + "ori.log"), 5) << "the first five raw clouds only";
    EXPECT_EQ(Records(LogDir(1815) + "all.log"), 1);
}

TEST_F(Sensor3DCalibration, CloudsMadeWithTheCachedMountAreReExpressedWithTheConfiguredOne) {
    // The driver started with the mount K (the registry's stored record) and maps its clouds by it; the
    // installation file was edited since to C. The solve starts from C, so the points must be moved from
    // K to C first (M = C * K^-1, not the identity): the result is the truth, not the truth shifted by
    // the difference of C and K.
    std::array<double, 6> const truth{0.25, 0.0, 0.80, 0.0, 3.0 * kS3Deg, -2.0 * kS3Deg};
    std::array<double, 6> const cached{0.25, 0.0, 0.86, 0.0, 6.0 * kS3Deg, 0.0};
    std::array<double, 6> const configured{0.25, 0.0, 0.83, 0.0, 4.5 * kS3Deg, -3.5 * kS3Deg};
    Configure(cached);
    std::vector<laser::tagRobotLasersParams> started;
    // This read leaves the mount K in the registry before the file changes.
    ASSERT_EQ(common::ConfigReader::instance().getConfigByCode(QStringLiteral("Laser"), started), 0);
    ASSERT_FALSE(started.empty());
    // Written past UseSceneConfig, so the registry keeps its old record. The temporary stream
    // closes at the end of the statement, so the text is on disk before Run.
    std::ofstream(params_ + "config_install_TESTZZ.ini")
        << "[Laser0]\nlocation=5\nprotocol=rs16\npose3d=" << MountText(configured)
        << "\n[Laser1]\nlocation=1\npose=0 0 0\n";
    // The clouds are mapped by the cached mount, as the driver would do it. Heights alone: K =
    // 0.86 puts the true floor at +0.06. Taken from C = 0.83 without the move, that would give
    // 0.77; moved to C first, the floor lies at +0.03 and 0.83 - 0.03 = 0.80.
    ASSERT_EQ(Run(Task(1815), FloorScene(), truth, cached, 52), 0);
    EXPECT_TRUE(Logged(1, "本体缓存的外参: 0.25 0 0.86 0 "));
    EXPECT_TRUE(Logged(1, "配置文件中的外参: 0.25 0 0.83 0 "));
    std::array<double, 6> const written = ParseMount(Written("Laser0", "pose3d"));
    EXPECT_NEAR(written[2], 0.80 - 0.005, 0.002);
    EXPECT_NEAR(written[4], truth[4], 0.2 * kS3Deg);
    EXPECT_NEAR(written[5], truth[5], 0.2 * kS3Deg);
}

TEST_F(Sensor3DCalibration, KeyFollowsTheRotationOrderAndBadOrdersAreRefused) {
    std::array<double, 6> const truth{0.25, 0.0, 0.80, 0.0, 0.0, 0.0};
    // The letters after pose3d give the rotation order, and the result is looked up under the same
    // key the mount was read from.
    Configure(truth, "pose3dxyz");
    ASSERT_EQ(Run(Task(1815), FloorScene(), truth, truth, 52), 0);
    EXPECT_FALSE(Written("Laser0", "pose3dxyz").empty());

    ResetProbe();
    // zzx names z twice and y not at all. The refusal falls in SetTask, so a procedure without
    // worker or clouds is enough.
    Configure(truth, "pose3dzzx");
    calibration::Sensor3DExtriCalibration procedure;
    procedure.SetTask(Task(1815));
    EXPECT_EQ(procedure.finish_type(), calibration::CALIBRATION_FAILED);
    EXPECT_TRUE(Logged(3, "旋转顺序必须包含x、y、z轴各一次"));
}

TEST_F(Sensor3DCalibration, RefusedTasks) {
    std::array<double, 6> const truth{0.25, 0.0, 0.80, 0.0, 0.0, 0.0};
    Configure(truth);
    struct Case {
        char const* label;
        int location;
        int command;
        char const* params;
        char const* message;
    };
    // Parameters that do not parse count as having no joint_location, hence the same message as
    // for empty ones. The text "left" parses but is no integer and gets a message of its own.
    Case const cases[] = {
        {"no location", -100, 1815, "", "标定任务没有指定需要标定的传感器的location!!!"},
        {"no sensor of the location", 9, 1815, "", "无法找到location为9的传感器参数!!!"},
        {"joint without joint_location", 5, 1816, "", "联合标定时未指定对应的激光location."},
        {"joint_location that is no number", 5, 1816, R"({"joint_location":"left"})",
         "联合标定时指定的激光location不是整数"},
        {"garbled parameters", 5, 1816, "{joint_location", "联合标定时未指定对应的激光location."},
        {"another command", 5, 1899, "", "未定义的标定任务!!!"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        testkit::clearLogLines();
        calibration::Sensor3DExtriCalibration procedure;
        stTask task = Task(c.command, c.params);
        task.sub_command = c.location;
        procedure.SetTask(task);
        EXPECT_EQ(procedure.finish_type(), calibration::CALIBRATION_FAILED);
        EXPECT_TRUE(Logged(3, c.message));
    }
}

TEST_F(Sensor3DCalibration, SilentSensorFailsAfter60Seconds) {
    std::array<double, 6> const truth{0.25, 0.0, 0.80, 0.0, 0.0, 0.0};
    Configure(truth);
    worker_ = std::make_unique<calibration::QCalibrationThread>();
    worker_->SendTask(Task(1815));
    int ticks = 0;
    // No cloud is sent. 60000 ms at 10 ms a tick are 6000 ticks, and the cap of 7000 ends the loop
    // should the time-out not come.
    while (Answers().empty() && ticks < 7000) {
        Advance(10);
        worker_->Tick();
        ++ticks;
    }
    ASSERT_EQ(Answers().size(), 1u);
    EXPECT_EQ(Answers()[0].code, 999);
    EXPECT_GE(ticks, 6000);
    EXPECT_TRUE(Logged(3, "标定超时,任务失败!!!"));
}

TEST_F(Sensor3DCalibration, JointGivesAllSixValuesFromTwoWallsAndTheLidar) {
    testkit::RoomScene scene;
    scene.floor = false;
    scene.spacing = 0.04;
    // Two walls at right angles: along a single wall the sensor could slide without a change in
    // distance, and the second wall pins that direction.
    scene.walls.push_back({{2.2, -1.5}, {2.2, 1.5}, 1.6});
    scene.walls.push_back({{0.4, 1.6}, {2.2, 1.6}, 1.6});
    std::array<double, 6> const truth{0.30, -0.05, 0.80, 0.10, 3.0 * kS3Deg, -2.0 * kS3Deg};
    // x and y start 0.03 m off and the heading 2 degrees off. Height and tilts start at the truth
    // and must stay there while the others move.
    std::array<double, 6> const configured{0.33, -0.02, 0.80, 0.10 + 2.0 * kS3Deg, 3.0 * kS3Deg, -2.0 * kS3Deg};
    Configure(configured);
    ASSERT_EQ(Run(Task(1816, R"({"joint_location":1})"), scene, truth, configured, 52, true), 0);
    std::array<double, 6> const written = ParseMount(Written("Laser0", "pose3d"));
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(written[k], truth[k], 0.01) << "value " << k;
    for (int k = 3; k < 6; ++k) EXPECT_NEAR(written[k], truth[k], 0.3 * kS3Deg) << "value " << k;
}

TEST_F(Sensor3DCalibration, AResultNothingStoresFails) {
    std::array<double, 6> const truth{0.25, 0.0, 0.80, 0.0, 0.0, 0.0};
    UseSceneConfig(params_, "", "[Laser0]\nlocation=5\npose3d=" + MountText(truth) + "\n");
    StoreRobot();
    // The installation file loses its lidar section after the configuration was read.
    calibration::Sensor3DExtriCalibration procedure;
    // The lidar section still exists at this point, so the task is accepted and the later write is
    // what fails.
    procedure.SetTask(Task(1815));
    ASSERT_EQ(procedure.finish_type(), calibration::CALIBRATION_RUNNING);
    // A section that has location 5 but is no lidar section must not be taken for the sensor.
    std::ofstream(params_ + "config_install_TESTZZ.ini") << "[Other]\nlocation=5\n";
    EXPECT_FALSE(procedure.SetExtrinsics(truth));
    EXPECT_TRUE(Logged(3, "安装配置文件中没有location为5的传感器"));
}

TEST_F(Sensor3DCalibration, ACancelDuringTheSolveEndsTheTask) {
    std::array<double, 6> const truth{0.25, 0.0, 0.80, 0.0, 0.0, 0.0};
    Configure(truth);
    // 51 clouds: the last tick starts the solve in the background; the cancel follows at once.
    EXPECT_EQ(Run(Task(1815), FloorScene(), truth, truth, 51, false, true), 999);
    // rfind at position 0 tests how the text begins: the configured mount must still stand in the
    // file.
    EXPECT_TRUE(Written("Laser0", "pose3d").rfind("0.25 0 0.8", 0) == 0) << "nothing written";
    // The answer to a cancel may come before the background solve has ended. The test therefore
    // waits in real time until the module is gone, before the fixture is torn down.
    ASSERT_TRUE(
        testkit::waitUntil([] { return !framework::ModuleLoader::contains("Sensor3DExtriCalibration"); }, 20000));
}

TEST_F(Sensor3DCalibration, DepthCameraAnglesAreWrittenInDegrees) {
    std::array<double, 6> const truth{0.20, 0.0, 0.60, 0.0, 4.0 * kS3Deg, 1.0 * kS3Deg};
    std::array<double, 6> const configured{0.20, 0.0, 0.62, 0.0, 5.0 * kS3Deg, 0.0};
    UseSceneConfig(params_, "", "[depthcamera0]\nlocation=6\ninstall_z=0.62\n");
    StoreRobot();
    DepthCameraParams camera;
    camera.camera_type = "inuitive";
    camera.location = 6;
    camera.install_x = configured[0];
    camera.install_z = configured[2];
    // The camera record carries radians and the installation file degrees, so 4.0 * kS3Deg in the
    // truth has to come back as 4.0. Element 4 of a mount is install_angle and element 5
    // install_roll.
    camera.install_angle = configured[4];
    testkit::SetDepthCameraList({camera});
    ASSERT_EQ(framework::ModuleLoader::load("DepthSensorStandIn", QString()), 0);
    stTask task = Task(1815);
    task.sub_command = 6;
    ASSERT_EQ(Run(task, FloorScene(), truth, configured, 52), 0);
    int value = 0;
    EXPECT_EQ(testkit::ConfidenceUpdates(6, &value), 1);
    EXPECT_EQ(value, 1);
    EXPECT_NEAR(std::stod(Written("depthcamera0", "install_angle")), 4.0, 0.2);
    EXPECT_NEAR(std::stod(Written("depthcamera0", "install_roll")), 1.0, 0.2);
    EXPECT_NEAR(std::stod(Written("depthcamera0", "install_z")), 0.595, 0.002);
}

TEST_F(Sensor3DCalibration, FourLineLidarForcesFixPitchAndANarrowCropBox) {
    std::array<double, 6> const mount{0.25, 0.0, 0.80, 0.0, 0.0, 0.0};
    // The section asks for fix_pitch=false, and the protocol of the lidar has to win over it.
    UseSceneConfig(params_, "[Sensor3DExtriCalibration_a]\nlocation=5\nfix_pitch=false\n",
                   "[Laser0]\nlocation=5\nprotocol=DE4511\npose3d=" + MountText(mount) + "\n");
    StoreRobot();
    calibration::Sensor3DExtriCalibration procedure;
    procedure.SetTask(Task(1815));
    ASSERT_EQ(procedure.finish_type(), calibration::CALIBRATION_RUNNING);
    EXPECT_TRUE(procedure.params().fix_pitch);
    std::array<double, 6> const box = procedure.crop_box();
    std::array<double, 6> const expected{-0.35, 0.35, -1.3, 1.3, -0.3, 0.3};
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(box[k], expected[k], 1e-12) << k;
}

TEST_F(Sensor3DCalibration, FiftyCloudsAreCollectedAndOriLogKeepsTheConfiguredFrames) {
    std::array<double, 6> const mount{0.25, 0.0, 0.80, 0.0, 0.0, 0.0};
    Configure(mount, "pose3d", "[Sensor3DExtriCalibration_a]\nlocation=5\nori_log_frames=3\n");
    calibration::Sensor3DExtriCalibration procedure;
    // A fixed seed gives the solve the same start for its random draws in each run. It is set
    // before the task, so it is in place when the solve begins.
    procedure.SetSeedSource([] { return 3u; });
    procedure.SetTask(Task(1815));
    ASSERT_EQ(procedure.finish_type(), calibration::CALIBRATION_RUNNING);
    EXPECT_EQ(procedure.params().ori_log_frames, 3);
    auto const sensor = testkit::RenderSensorCloud(FloorScene(), testkit::MountTransform(mount), 0.003, 1);
    std::vector<std::array<float, 3>> points;
    for (auto const& p : testkit::ExpressWithMount(sensor, testkit::MountTransform(mount))) {
        points.push_back({float(p.x()), float(p.y()), float(p.z())});
    }
    for (int i = 0; i < 51; ++i) {
        procedure.UpdatePointCloud(testkit::MakeObstacleItem(5, points));
        procedure.Process();
    }
    EXPECT_EQ(procedure.frame_count(), 50) << "the 51st cloud starts the solve unused";
    EXPECT_EQ(Records(LogDir(1815) + "ori.log"), 3);
    EXPECT_EQ(Records(LogDir(1815) + "all.log"), 1);
}

// A gate the solve's first seed draw waits at, so a test holds the background solve as long as it
// likes while it moves the calibration clock.
struct HeldSolveGate {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool open = false;
    // Not owned: set when the module is created and usable until that module is unloaded.
    calibration::Sensor3DExtriCalibration* procedure = nullptr;

    void Open() {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
    }
    bool Entered() {
        std::lock_guard<std::mutex> lock(mutex);
        return entered;
    }
};

HeldSolveGate& HeldGate() {
    // A function static outlives the test body, so a solve still on its way out finds the mutex
    // alive.
    static HeldSolveGate gate;
    return gate;
}

framework::ModuleImpl* CreateHeldSensor3D(QString const&) {
    auto* procedure = new calibration::Sensor3DExtriCalibration();
    // Runs on the solve's thread at a seed draw. It first reports that the solve has begun, then
    // sleeps until open is set. The predicate covers wake-ups without cause and a gate opened
    // before the wait; since open stays true for the case, later draws pass at once.
    procedure->SetSeedSource([] {
        HeldSolveGate& gate = HeldGate();
        std::unique_lock<std::mutex> lock(gate.mutex);
        gate.entered = true;
        gate.changed.notify_all();
        gate.changed.wait(lock, [&] { return gate.open; });
        return 3u;
    });
    // ModuleLoader::load gives back a result code and no pointer, so the test gets its procedure
    // from the gate.
    HeldGate().procedure = procedure;
    return procedure;
}

// The 60000 ms of a task count from its start and cover the background solve: a solve still running
// when more than 60000 ms have passed is told to stop, and the task fails with the time-out, nothing
// written; at 60000 ms exactly it goes on and its result is written. The solve starts 510 ms in, so a
// limit counted from the solve's own start would let both cases succeed. The procedure is loaded as a
// module of its own name and stepped through its "Calibration::" bus names, as the worker steps it.
TEST_F(Sensor3DCalibration, TimeOutDuringTheSolveFailsTheTask) {
    std::array<double, 6> const truth{0.25, 0.0, 0.80, 0.0, 3.0 * kS3Deg, 0.0};
    struct Case {
        char const* label;
        std::uint64_t held_until_ms;  // clock, from the task's start, while the solve is held
        calibration::CalibrationFinishType result;
    };
    Case const cases[] = {
        {"60000 ms exactly: the solve goes on", 60000, calibration::CALIBRATION_SUCCESS},
        {"60001 ms: the solve is stopped", 60001, calibration::CALIBRATION_FAILED},
    };
    struct GateOpener {
        ~GateOpener() { HeldGate().Open(); }  // never leave a job waiting, also when a check fails
    } opener;
    // Registered once; each load below calls the function and gives the case a new procedure.
    framework::MemModuleFactory::instance().registerClass("Sensor3DHeldSolve", &CreateHeldSensor3D);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // The first case writes a result, so the file is put back before the second.
        Configure(truth);
        testkit::clearLogLines();
        {
            HeldSolveGate& gate = HeldGate();
            std::lock_guard<std::mutex> lock(gate.mutex);
            // The gate is closed again for this case. The former case has finished its solve and
            // unloaded its module, so nothing waits on it now.
            gate.entered = gate.open = false;
            gate.procedure = nullptr;
        }
        ASSERT_EQ(framework::ModuleLoader::load("Sensor3DHeldSolve", QString()), 0);
        ASSERT_NE(HeldGate().procedure, nullptr);
        calibration::Sensor3DExtriCalibration& procedure = *HeldGate().procedure;
        auto const step = [] {
            framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("Sensor3DHeldSolve"), "Calibration::Process");
        };
        auto const finish = [&] {
            calibration::CalibrationFinishType type = calibration::CALIBRATION_RUNNING;
            bool finished = false;
            procedure.GetFinishResult(type, finished);
            return type;
        };
        std::uint64_t const start = Now();
        stTask const task = Task(1815);
        framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("Sensor3DHeldSolve"), "Calibration::SetTask",
                                           task);
        ASSERT_EQ(finish(), calibration::CALIBRATION_RUNNING);
        auto const sensor = testkit::RenderSensorCloud(FloorScene(), testkit::MountTransform(truth), 0.003, 1);
        std::vector<std::array<float, 3>> points;
        for (auto const& p : testkit::ExpressWithMount(sensor, testkit::MountTransform(truth))) {
            points.push_back({float(p.x()), float(p.y()), float(p.z())});
        }
        // 50 clouds, then the 51st starts the solve, which waits at the gate.
        for (int i = 0; i < 51; ++i) {
            Advance(10);
            testkit::PublishSensorCloud(5, points, Now());
            step();
        }
        EXPECT_EQ(procedure.frame_count(), 50);
        // The clock may move on only when the solve is under way; earlier, the time-out would
        // strike during the collection and not in the solve.
        ASSERT_TRUE(testkit::waitUntil([] { return HeldGate().Entered(); }, 20000)) << "the solve never started";
        // Advance takes a difference: the 51 clouds used 510 ms, so 59490 ms are left in the first
        // case and 59491 in the second.
        Advance(start + c.held_until_ms - Now());
        step();
        EXPECT_EQ(finish(), calibration::CALIBRATION_RUNNING) << "a running job is joined only once it returned";
        HeldGate().Open();
        // The outcome is taken over in Process, so the wait has to keep stepping. The clock stands
        // still meanwhile, or the 60000 ms case would run over its limit.
        ASSERT_TRUE(testkit::waitUntil(
            [&] {
                step();
                return finish() != calibration::CALIBRATION_RUNNING;
            },
            20000));
        EXPECT_EQ(finish(), c.result);
        if (c.result == calibration::CALIBRATION_FAILED) {
            EXPECT_TRUE(Logged(3, "标定超时,任务失败!!!"));
            EXPECT_EQ(Written("Laser0", "pose3d"), MountText(truth)) << "nothing written";
        } else {
            EXPECT_NE(Written("Laser0", "pose3d"), MountText(truth)) << "the result is written";
        }
        ASSERT_EQ(framework::ModuleLoader::unload("Sensor3DHeldSolve"), 0);
    }
}

TEST(Sensor3DParams, SectionsInNameOrderAndGarbledValues) {
    QMap<QString, QVariant> groups;
    QVariantMap a;
    a["location"] = "5";
    a["calib_maxx"] = "abc";
    // A key may carry the prefix "params." and is still read as fix_roll.
    a["params.fix_roll"] = "true";
    QVariantMap b;
    b["location"] = "6";
    b["use_boundary"] = "1";
    // b is inserted before a, but QMap sorts by key and the parsed list has to follow that order.
    groups["Sensor3DExtriCalibration_b"] = b;
    groups["Sensor3DExtriCalibration_a"] = a;
    groups["Other"] = QVariantMap{{"location", "5"}};
    VosVariant out;
    ASSERT_TRUE(calibration::ParseParams("Sensor3DExtriCalibration", groups, out));
    std::vector<calibration::Sensor3DCalibrationParams> list;
    ASSERT_TRUE(out.GetData(list));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].location, 5);
    EXPECT_EQ(list[0].calib_maxx, 0.0) << "a text that is no number reads 0";
    EXPECT_TRUE(list[0].fix_roll);
    EXPECT_EQ(list[0].calib_minx, -1.0) << "a missing key keeps its default";
    EXPECT_EQ(list[1].location, 6);
    EXPECT_TRUE(list[1].use_boundary);
}

}  // namespace
}  // namespace calibtest
