// Suite Sensor3DCalibrationModule: the delivered libyqCalibration.so on the in-process bus of a test
// program that links none of the calibration procedures, so every task is run by the module's own
// worker and procedures (the framework's class factory keeps the first class registered under a name:
// a test program that also links the procedures would have the module create the test program's
// copies). The worker ticks on its own 10 ms timer and wall clock; the test publishes rendered clouds
// on "pcloud" as a 3-D driver does (mapped by the configured mount), the 2-D lidar's scan on "laser"
// and depth-sensor clouds on "obstacle3d", and waits on conditions with generous limits.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "algo/foundation/laser_item.h"
#include "calib_probe.h"
#include "kit/depth_sensor_standin.h"
#include "kit/log_recorder.h"
#include "kit/room_cloud_renderer.h"
#include "kit/test_wait.h"
#include "libyqLaser/LaserConfig.h"
#include "module_fixture.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/IniKeyEditor.h"
#include "yqCommon/config/RobotConfig.h"
#include "yqCommon/stTask.h"
#include "yqFramework/ModuleImpl.h"
#include "yqFramework/ModuleLoader.h"

namespace calibtest {
namespace {

constexpr double kModDeg = 0.017453292519943;
constexpr int kModSensor = 5;

std::string ModMountText(std::array<double, 6> const& m) {
    std::ostringstream out;
    out << m[0] << " " << m[1] << " " << m[2] << " " << m[3] / kModDeg << " " << m[4] / kModDeg << " "
        << m[5] / kModDeg;
    return out.str();
}

std::array<double, 6> ModParseMount(std::string const& text) {
    std::istringstream in(text);
    std::array<double, 6> m{};
    for (double& v : m) in >> v;
    for (int k = 3; k < 6; ++k) m[k] *= kModDeg;
    return m;
}

testkit::RoomScene ModFloorScene() {
    testkit::RoomScene scene;
    scene.floor_min_x = 0.5;
    scene.floor_max_x = 2.0;
    scene.floor_min_y = -1.0;
    scene.floor_max_y = 1.0;
    scene.spacing = 0.04;
    return scene;
}

testkit::RoomScene ModWallScene() {
    testkit::RoomScene scene;
    scene.floor = false;
    scene.spacing = 0.04;
    scene.walls.push_back({{2.2, -1.5}, {2.2, 1.5}, 1.6});
    scene.walls.push_back({{0.4, 1.6}, {2.2, 1.6}, 1.6});
    return scene;
}

std::uint64_t ModWallMs() { return static_cast<std::uint64_t>(QDateTime::currentMSecsSinceEpoch()); }

class Sensor3DCalibrationModule : public CalibrationModuleFixture {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(CalibrationModuleFixture::SetUp());
        testkit::RegisterDepthSensorStandIn();
        ASSERT_EQ(framework::ModuleLoader::load("DepthSensorStandIn", QString()), 0);
        ASSERT_NO_FATAL_FAILURE(LoadDeliveredModule());
    }

    // The robot file (with extra sections), the installation file with the 3-D lidar at location 5
    // under the configured mount and the 2-D lidar at location 1; the registry's cached records dropped.
    void Configure(std::array<double, 6> const& configured, std::string const& extra = "") {
        QDir().mkpath(QString::fromStdString(params_));
        std::ofstream(params_ + "config_TESTZZ.ini") << "[Base]\nrobot_type=TEST-ZZ\n" << extra;
        std::ofstream(params_ + "config_install_TESTZZ.ini")
            << "[Laser0]\nlocation=5\nprotocol=rs16\npose3d=" << ModMountText(configured)
            << "\n[Laser1]\nlocation=1\npose=0 0 0\n";
        auto& reader = common::ConfigReader::instance();
        reader.setConfPath(QString::fromStdString(params_));
        reader.clearConfFiles();
        reader.addConfFile("config_TESTZZ.ini");
        reader.addConfFile("config_install_TESTZZ.ini");
        reader.registerParser("Laser", &laser::parseLaserConfig);
        reader.removeConfigByCode(QStringLiteral("Laser"));
        stRobotConfig robot;
        robot.robot_type = "TEST-ZZ";
        robot.shape.front = robot.shape.back = 0.3;
        robot.shape.left = robot.shape.right = 0.25;
        reader.setConfigByCode(QStringLiteral("Base"), robot);
    }
    std::string Written(std::string const& key = "pose3d") const {
        common::IniKeyEditor editor;
        editor.load(params_ + "config_install_TESTZZ.ini");
        return editor.value("Laser0", key);
    }

    // Sends the task on "task" and plays the sensors until it is answered: a cloud (one of eight noise
    // draws, mapped by the configured mount) every 15 ms, the 2-D scan beside each in the joint mode
    // (the module takes the newest cloud per tick, so a slow worker still gets its 50; clouds after the
    // 50th go unused). A cancel follows the 52nd cloud when asked. The answer's code, or -1 when none
    // came within the limit.
    int Run(int command, std::string const& params, testkit::RoomScene const& scene, std::array<double, 6> const& truth,
            std::array<double, 6> const& configured, bool scan = false, bool cancel = false) {
        std::vector<std::vector<std::array<float, 3>>> clouds;
        for (std::uint32_t seed = 0; seed < 8; ++seed) {
            auto const sensor = testkit::RenderSensorCloud(scene, testkit::MountTransform(truth), 0.003, 100 + seed);
            std::vector<std::array<float, 3>> points;
            for (auto const& p : testkit::ExpressWithMount(sensor, testkit::MountTransform(configured))) {
                points.push_back({float(p.x()), float(p.y()), float(p.z())});
            }
            clouds.push_back(std::move(points));
        }
        auto item = std::make_shared<algo::LaserItem>();
        item->location = 1;
        item->scan = testkit::RenderWallScan(scene, 0.01, 0.003, 9);
        stTask task;
        task.command = command;
        task.sub_command = kModSensor;
        task.task_id = "module-" + std::to_string(command);
        task.params = params;
        framework::ModuleImpl::call(YQ_SENDER, "task", task);
        auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(150);
        int published = 0;
        while (AnswerOf(task.task_id) < 0 && std::chrono::steady_clock::now() < until) {
            testkit::PublishSensorCloud(kModSensor, clouds[published % clouds.size()], ModWallMs());
            ++published;
            if (cancel && published == 52) {
                stTask stop;
                stop.command = 99;
                framework::ModuleImpl::call(YQ_SENDER, "task", stop);
            }
            if (scan) {
                item->timestamp = ModWallMs();
                framework::ModuleImpl::call(YQ_SENDER, "laser", item);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
        int const code = AnswerOf(task.task_id);
        EXPECT_TRUE(ProcedureGone("Sensor3DExtriCalibration"));
        return code;
    }
};

TEST_F(Sensor3DCalibrationModule, FloorSolveThroughTheDeliveredModule) {
    // A 3-D lidar 0.80 m high, pitched 3 degrees and rolled -2 degrees.
    std::array<double, 6> const truth{0.25, 0.0, 0.80, 0.0, 3.0 * kModDeg, -2.0 * kModDeg};
    struct Case {
        char const* label;
        std::array<double, 6> configured;
        bool fix_pitch;
        int code;
    };
    Case const cases[] = {
        {"3 cm and 2 degrees off", {0.25, 0.0, 0.83, 0.0, 5.0 * kModDeg, -4.0 * kModDeg}, false, 0},
        {"5 degrees more tilt passes", {0.25, 0.0, 0.80, 0.0, 8.0 * kModDeg, -2.0 * kModDeg}, false, 0},
        {"9 degrees more tilt fails", {0.25, 0.0, 0.80, 0.0, 12.0 * kModDeg, -2.0 * kModDeg}, false, 999},
        {"the floor 0.2 m low fails", {0.25, 0.0, 1.00, 0.0, 3.0 * kModDeg, -2.0 * kModDeg}, false, 999},
        {"fix_pitch keeps the pitch", {0.25, 0.0, 0.83, 0.0, 5.0 * kModDeg, -4.0 * kModDeg}, true, 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        ResetProbe();
        testkit::clearLogLines();
        Configure(c.configured,
                  c.fix_pitch ? "[Sensor3DExtriCalibration_a]\nlocation=5\nfix_pitch=true\n" : std::string());
        std::string const before = Written();
        ASSERT_EQ(Run(1815, "", ModFloorScene(), truth, c.configured), c.code);
        if (c.code != 0) {
            EXPECT_EQ(Written(), before) << "a refused result is not written";
            EXPECT_TRUE(Logged(3, "标定结果和理论值偏差较大，标定失败.")) << ProblemLines();
            continue;
        }
        std::array<double, 6> const written = ModParseMount(Written());
        std::printf("%s: pose3d \"%s\"\n", c.label, Written().c_str());
        for (int k : {0, 1, 3}) EXPECT_NEAR(written[k], c.configured[k], 1e-5) << "value " << k;
        if (c.fix_pitch) {
            // Height and roll are fitted under the kept (wrong) pitch.
            EXPECT_NEAR(written[4], c.configured[4], 1e-5) << "the pitch stays";
            continue;
        }
        EXPECT_NEAR(written[4], truth[4], 0.2 * kModDeg);
        EXPECT_NEAR(written[2], truth[2] - 0.005, 0.002);
        EXPECT_NEAR(written[5], truth[5], 0.2 * kModDeg);
    }
}

TEST_F(Sensor3DCalibrationModule, JointSolveThroughTheDeliveredModule) {
    struct Case {
        char const* label;
        std::array<double, 6> truth;
        std::array<double, 6> configured;
        int code;
    };
    Case const cases[] = {
        {"3 cm and 2 degrees off",
         {0.30, -0.05, 0.80, 0.10, 3.0 * kModDeg, -2.0 * kModDeg},
         {0.33, -0.02, 0.80, 0.10 + 2.0 * kModDeg, 3.0 * kModDeg, -2.0 * kModDeg},
         0},
        // Sideways, so the shifted walls stay inside the crop box (2 m beyond the footprint).
        {"0.2 m disagreement fails", {0.30, 0.0, 0.80, 0.0, 0.0, 0.0}, {0.30, 0.20, 0.80, 0.0, 0.0, 0.0}, 999},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        ResetProbe();
        testkit::clearLogLines();
        Configure(c.configured);
        std::string const before = Written();
        ASSERT_EQ(Run(1816, R"({"joint_location":1})", ModWallScene(), c.truth, c.configured, true), c.code);
        if (c.code != 0) {
            EXPECT_EQ(Written(), before);
            EXPECT_TRUE(Logged(3, "标定结果和理论值偏差较大，标定失败.")) << ProblemLines();
            continue;
        }
        std::printf("%s: pose3d \"%s\"\n", c.label, Written().c_str());
        std::array<double, 6> const written = ModParseMount(Written());
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(written[k], c.truth[k], 0.01) << "value " << k;
        for (int k = 3; k < 6; ++k) EXPECT_NEAR(written[k], c.truth[k], 0.3 * kModDeg) << "value " << k;
    }
}

TEST_F(Sensor3DCalibrationModule, JointSolveHoldsOverTenRuns) {
    // The delivered module seeds its plane segmentation from the random device: ten runs are ten seeds.
    std::array<double, 6> const truth{0.30, -0.05, 0.80, 0.10, 3.0 * kModDeg, -2.0 * kModDeg};
    std::array<double, 6> const configured{0.33, -0.02, 0.80, 0.10 + 2.0 * kModDeg, 3.0 * kModDeg, -2.0 * kModDeg};
    std::array<double, 6> worst{};
    for (int run = 0; run < 10; ++run) {
        SCOPED_TRACE(run);
        ResetProbe();
        Configure(configured);
        ASSERT_EQ(Run(1816, R"({"joint_location":1})", ModWallScene(), truth, configured, true), 0) << ProblemLines();
        std::array<double, 6> const written = ModParseMount(Written());
        for (int k = 0; k < 6; ++k) {
            worst[k] = std::max(worst[k], std::fabs(written[k] - truth[k]));
            EXPECT_NEAR(written[k], truth[k], k < 3 ? 0.01 : 0.3 * kModDeg) << "value " << k;
        }
    }
    std::printf(
        "ten runs: largest errors x %.1f mm, y %.1f mm, z %.1f mm, yaw %.3f deg, pitch %.3f deg, roll %.3f deg\n",
        1000.0 * worst[0], 1000.0 * worst[1], 1000.0 * worst[2], worst[3] / kModDeg, worst[4] / kModDeg,
        worst[5] / kModDeg);
}

TEST_F(Sensor3DCalibrationModule, CancelAfterTheFiftiethCloudWritesNothing) {
    std::array<double, 6> const mount{0.25, 0.0, 0.80, 0.0, 0.0, 0.0};
    Configure(mount);
    std::string const before = Written();
    EXPECT_EQ(Run(1815, "", ModFloorScene(), mount, mount, false, true), 999);
    EXPECT_EQ(Written(), before);
}

// The fixed-noise record through the delivered module: the voxel file after 500 clouds, and the depth
// camera switched off after success, cancel and a failed write.
TEST_F(Sensor3DCalibrationModule, FixedNoiseWritesTheVoxelFileAndSwitchesTheCameraOffAtEveryEnd) {
    QDir().mkpath(QString::fromStdString(root_ + "params"));
    testkit::SetCloudProcessorList({{3, 0.1f}});
    std::string const file = root_ + "params/fixed_noise_3.bin";
    auto run = [](std::string const& id, bool cancel) {
        stTask task;
        task.command = 1819;
        task.sub_command = 3;
        task.task_id = id;
        framework::ModuleImpl::call(YQ_SENDER, "task", task);
        auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        int published = 0;
        while (AnswerOf(id) < 0 && std::chrono::steady_clock::now() < until) {
            published += testkit::PublishObstacleCloud(3, {{0.01f, 0.02f, 0.03f}, {1.0f, 0.0f, 0.3f}}) ? 1 : 0;
            if (cancel && published == 20) {
                stTask stop;
                stop.command = 99;
                framework::ModuleImpl::call(YQ_SENDER, "task", stop);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(ProcedureGone("FixedNoiseCalibration"));
        return AnswerOf(id);
    };
    struct Case {
        char const* label;
        bool cancel;
        bool unwritable;
        int code;
    };
    Case const cases[] = {
        {"success", false, false, 0},
        {"cancel", true, false, 999},
        {"failed write", false, true, 999},
    };
    int offs = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        ResetProbe();
        if (c.unwritable) {
            QFile::remove(QString::fromStdString(file));
            ASSERT_TRUE(QDir().mkpath(QString::fromStdString(file)));
        }
        EXPECT_EQ(run(c.label, c.cancel), c.code);
        EXPECT_FALSE(testkit::DepthCameraOn(3));
        EXPECT_EQ(testkit::DepthCameraOffCount(3), ++offs) << "switched off once per end";
        if (c.label == std::string("success")) {
            std::ifstream in(file);
            std::stringstream text;
            text << in.rdbuf();
            EXPECT_EQ(text.str().size(), std::string("0 0.01 0.02 0.03\n1 1 0 0.3\n").size()) << text.str();
        }
    }
}

}  // namespace
}  // namespace calibtest
