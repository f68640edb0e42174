// The lidar mounting calibration: its configuration parser, logs and installation-file write, and the
// suite LidarMountCalibration: the worker stepped tick by tick on the calibration clock, the rig
// driving an L-shaped room on "expected_speed", a lidar truly at (0.30, -0.05, 3 deg) configured at
// (0.25, 0, 0), and the result landing in a temporary installation file.

#include <gtest/gtest.h>

#include <QReadLocker>
#include <QTemporaryDir>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "calib_fixture.h"
#include "lidar_mount_scene.h"
#include "yqCalibration/AbstractCalibration.h"
#include "yqCalibration/QCalibrationThread.h"
#include "yqCalibration/laser_external_calibration.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/DataRoot.h"
#include "yqCommon/IniKeyEditor.h"

namespace calibtest {
namespace {

using calibration::laser_external::LaserExternalCalibration;
using calibration::laser_external::LaserExternalCalibrationParams;
using calibration::laser_external::RobotPose;

// Gives the whole file as one string, so tests can compare it byte for byte, line order and
// comments included. A file that can't be opened gives an empty string rather than an error; the
// comparison that follows then fails.
std::string MountReadFile(std::string const& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each case goes through ParseParmas and is read back out of the variant as the typed struct. A
// key left out keeps its default, while text that is no number becomes 0: "abc" for the distance
// gives 0.0, not the default 1.0.
TEST(LaserExternalParams, KeysByTheirLastPartAndBadNumbersZero) {
    struct Case {
        char const* label;
        QVariantMap section;
        double move;
        double filter;
        bool image;
        double line;
        double circle;
    };
    QVariantMap full;
    full["calibrate_theta_move_dist"] = "0.5";
    full["filter_range"] = "8";
    full["is_save_image"] = "false";
    full["fit_line_max_residual"] = "0.003";
    full["optimize_circle_max_residual"] = "0.004";
    // Three kinds of bad input with different outcomes: unreadable or empty text gives 0, a list
    // leaves the default 10, and the absent circle limit stays at 0.002.
    QVariantMap bad;
    bad["calibrate_theta_move_dist"] = "abc";
    bad["fit_line_max_residual"] = "";
    bad["filter_range"] = QStringList{"1", "2"};  // "1,2" in a file: no number at all, default kept
    bad["is_save_image"] = "0";
    // The expected distance for this case is the default 1.0, so the 0.7 stored under the dotted
    // name must not be picked up.
    QVariantMap dotted;
    dotted["params.calibrate_theta_move_dist"] = "0.7";  // only the part after the last dot names a key
    Case const cases[] = {
        {"defaults", QVariantMap(), 1.0, 10.0, true, 0.002, 0.002},
        {"all given", full, 0.5, 8.0, false, 0.003, 0.004},
        {"bad values", bad, 0.0, 10.0, false, 0.0, 0.002},
        {"full path is no key", dotted, 1.0, 10.0, true, 0.002, 0.002},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        QMap<QString, QVariant> groups;
        groups["LaserExternalCalibration"] = c.section;
        // A decoy: the same key in another section with the value 9. No case expects 9, so the
        // parser has to read only the section it is asked for.
        groups["Laser0"] = QVariantMap{{"calibrate_theta_move_dist", "9"}};
        VosVariant out;
        ASSERT_TRUE(calibration::laser_external::ParseParmas("LaserExternalCalibration", groups, out));
        LaserExternalCalibrationParams p;
        ASSERT_TRUE(out.GetData(p));
        EXPECT_EQ(p.calibrate_theta_move_dist, c.move);
        EXPECT_EQ(p.laser_calibration_params.filter_range, c.filter);
        EXPECT_EQ(p.laser_calibration_params.is_save_image, c.image);
        EXPECT_EQ(p.laser_calibration_params.fit_line_max_residual, c.line);
        EXPECT_EQ(p.laser_calibration_params.optimize_circle_max_residual, c.circle);
    }
}

// Both texts are compared in full, so a renamed field, a changed order or another number format
// fails here. Booleans print as 1 or 0.
TEST(LaserExternalParams, NineLineBlockAndPoseText) {
    EXPECT_EQ(calibration::laser_external::ParamsText(LaserExternalCalibrationParams()),
              "LaserExternalCalibrationParams {\ncalibrate_theta_move_dist: 1\nLaserCalibrationParams {\n"
              "filter_range: 10\nfit_line_max_residual: 0.002\nis_save_image: 1\n"
              "optimize_circle_max_residual: 0.002\n}\n}\n");
    // The pose is held in radians and written in degrees: 0.0174532925 rad comes out as 1.000000,
    // with six decimals for all three numbers.
    EXPECT_EQ(calibration::laser_external::PoseText(RobotPose(0.1, -0.05, 0.0174532925)),
              "0.100000 -0.050000 1.000000");
}

TEST(LaserExternalParams, LidarDumpHas25LinesAndSurvivesAShortPose3d) {
    laser::tagRobotLasersParams record;
    record.laserLocation = 3;
    record.laserPose = {0.25, 0.0, 0.5};
    record.protocol = "DE4511";
    record.max_angle = 3.141592653589793;
    // Six values are a full pose3d, two a short one and zero an empty one. The dump must keep its
    // 25 lines for all three lengths, so it can't index the vector without checking its size.
    for (std::size_t values : {std::size_t(6), std::size_t(2), std::size_t(0)}) {
        SCOPED_TRACE(values);
        record.pose3d.assign(values, 0.5);
        std::ostringstream out;
        out << record;
        std::string const text = out.str();
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 25);
        // The 34 characters cover the first line, its line break and the first two characters of
        // the next line.
        EXPECT_EQ(text.compare(0, 34, "laser param  -- laserLocation 3\n p"), 0) << text;
        EXPECT_NE(text.find("\n laserPose 0.25 0 0.5\n"), std::string::npos);
        EXPECT_NE(text.find("\n protocol DE4511\n"), std::string::npos);
        // max_angle is stored in radians but printed in degrees, pi giving 180, whereas the
        // laserPose above prints its 0.5 unconverted.
        EXPECT_NE(text.find("\n max_angle 180\n"), std::string::npos);
        EXPECT_NE(text.find("\n strength0\n"), std::string::npos);
        EXPECT_NE(text.find("\n pose3d axis: 2, 1, 0\n"), std::string::npos);
    }
}

// Laser0 is the lidar under calibration: its location matches kSceneLocation and its pose matches
// the mount UseRig configures. Laser1 and the leading comment line are there to show that a write
// leaves the rest of the file alone.
char const kInstallText[] =
    "; installation\n[Laser0]\nlocation=1\nport=2368\nprotocol=SIM\npose=0.25 0 0\n"
    "[Laser1]\nlocation=2\nport=2369\npose=0 0 180\n";

// The stepped host: log recorder, probe, rig module, the configuration in a temporary folder.
class LidarMountCalibration : public CalibFixture {
protected:
    // The order matters: the root and the configuration files exist before the base fixture and
    // the modules start, and world_ is built before UseRig dereferences it. A failed assertion
    // returns early and leaves worker_ null.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        root_ = dir_.path().toStdString() + "/";
        data_root_.Set(root_);
        // The trailing slash is needed: file names are appended to this path by plain
        // concatenation.
        params_ = root_ + "params/";
        UseSceneConfig(params_, "[LaserExternalCalibration]\nis_save_image=false\n", kInstallText);
        CalibFixture::SetUp();
        world_ = MakeLRoom();
        testkit::RegisterCalibRigModule();
        ASSERT_EQ(framework::ModuleLoader::load("CalibRig", QString()), 0);
        worker_ = std::make_unique<calibration::QCalibrationThread>();
    }
    // Undoes SetUp roughly in reverse. The worker goes first, so nothing steps a procedure once
    // the rig is off the bus; reset() on a null worker_ does nothing when SetUp stopped early.
    void TearDown() override {
        worker_.reset();
        testkit::SetBusRig(nullptr, testkit::RigBusOptions());
        CalibFixture::TearDown();
        data_root_.Restore();
    }

    // Puts a new rig on the bus, back at the scene's start pose and with the same noise seed, so
    // each call begins from the same state. An odom_scale of 1.005 makes the configured wheel
    // radii 0.1005 m.
    void UseRig(double odom_scale, std::int64_t scan_offset_ms = 0) {
        testkit::RigBusOptions options;
        options.scan_offset_ms = scan_offset_ms;
        testkit::SetBusRig(std::make_shared<testkit::CalibRig>(*world_, SceneRig({0.25, 0.0, 0.0}, odom_scale)),
                           options);
    }

    // The lidar's location travels as the task's sub_command. The call only hands the task over;
    // the tests then step the worker through Tick().
    void Send(int command, int location = kSceneLocation) {
        stTask task;
        task.command = command;
        task.sub_command = location;
        task.task_id = "lidar-" + std::to_string(command);
        worker_->SendTask(task);
    }

    // One tick: the rig moves and publishes at the new time, then the worker steps.
    void Tick(bool step_rig = true) {
        // 10 ms of calibration clock per tick, so 100 ticks are one second. With step_rig false
        // the clock and the worker still advance while the rig publishes nothing.
        Advance(10);
        if (step_rig) testkit::StepBusRig(Now());
        worker_->Tick();
    }

    // True while the procedure's background solve runs (the worker's next tick then only polls it).
    bool SolveRunning() const {
        QString const name = worker_->CurrentProcedure();
        if (name.isEmpty()) return false;
        // The lock is held while the raw pointer is in use, because the module map is what keeps
        // the procedure alive. A name missing from the map gives a null pointer, which the cast
        // passes on and the return reads as "not running".
        QReadLocker lock(&framework::ModuleImpl::s_rw_lock);
        auto const* procedure =
            dynamic_cast<calibration::AbstractCalibration const*>(framework::ModuleImpl::s_modules.value(name).get());
        return procedure != nullptr && procedure->JobRunning();
    }

    // Ticks until answers answers have arrived, at most max ticks of motion. A background solve is
    // waited out in real time with the calibration clock and the rig held: the rig's lidar draws its
    // noise scan by scan, so ticks spent on a solve would make every later scan (and the next task's
    // result) depend on how fast the machine solved. While the robot stands otherwise (waiting for its
    // first odometry) each tick also sleeps 1 ms. Standing and solving have 120 s in all: generous for
    // a loaded machine.
    bool TickUntilAnswered(std::size_t answers, int max, bool step_rig = true) {
        // Two separate budgets: moving counts ticks against max, standing_ms counts 1 ms sleeps
        // against the 120 s. Whichever runs out first ends the wait with false.
        int moving = 0;
        int standing_ms = 0;
        while (moving < max && standing_ms < 120000) {
            Tick(step_rig);
            if (Answers().size() >= answers) return true;
            if (SolveRunning()) {
                // No Tick() in here, so clock, rig and noise stay put. The continue then leads to
                // the next Tick(), in which the worker can collect the finished solve.
                while (SolveRunning() && standing_ms < 120000) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    ++standing_ms;
                }
                continue;
            }
            // A tick under a zero command doesn't count towards max, so a max of 5 limits only
            // ticks with the robot under way. With step_rig false every tick outside a solve
            // counts, without sleeping.
            if (step_rig && testkit::BusRigCommandIsZero()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                ++standing_ms;
            } else {
                ++moving;
            }
        }
        return false;
    }

    // Loads the file anew on each call, so it shows what is on disk now and not what the
    // configuration registry holds. The angle is converted from the file's degrees to radians.
    RobotPose WrittenPose(std::string const& section = "Laser0") {
        common::IniKeyEditor editor;
        editor.load(params_ + "config_install_TESTZZ.ini");
        std::istringstream in(editor.value(section, "pose"));
        RobotPose p;
        in >> p.x >> p.y >> p.theta;
        p.theta *= kSceneDeg;
        return p;
    }

    // Declared first and therefore destroyed last: the temporary folder is removed only after the
    // members that may still use it are gone.
    QTemporaryDir dir_;
    std::string root_;
    DataRootOverride data_root_;
    std::string params_;
    std::unique_ptr<testkit::World> world_;
    std::unique_ptr<calibration::QCalibrationThread> worker_;
};

TEST_F(LidarMountCalibration, AngleThenPositionLandInTheInstallationFile) {
    struct Case {
        char const* label;
        double odom_scale;
    };
    for (auto const& c : {Case{"exact odometry", 1.0}, Case{"odometry 0.5 % long", 1.005}}) {
        SCOPED_TRACE(c.label);
        // Restores the configured pose, since the first case has already written its result into
        // this file; the second would otherwise start from a calibrated mount.
        std::ofstream(params_ + "config_install_TESTZZ.ini") << kInstallText;
        // Clears the recorded answers, so that index 0 below is this case's angle task and index 1
        // its position task.
        ResetProbe();
        UseRig(c.odom_scale);
        Send(1802);
        // 1 m at 0.04 m/s is 2500 ticks.
        ASSERT_TRUE(TickUntilAnswered(1, 6000));
        ASSERT_EQ(Answers()[0].code, 0);
        RobotPose const angle = WrittenPose();
        EXPECT_NEAR(angle.theta / kSceneDeg, 3.0, 0.2);
        EXPECT_NEAR(angle.x, 0.25, 1e-6) << "the angle task keeps the configured position";
        EXPECT_NEAR(angle.y, 0.0, 1e-6);
        EXPECT_EQ(WrittenPose("Laser1").theta / kSceneDeg, 180.0) << "another lidar's section is untouched";

        // The position task reads the angle just written afresh (the lidar itself still publishes by
        // the mount it started with).
        Send(1803);
        ASSERT_TRUE(TickUntilAnswered(2, 15000));
        ASSERT_EQ(Answers()[1].code, 0);
        RobotPose const position = WrittenPose();
        EXPECT_NEAR(position.x, 0.30, 0.01);
        EXPECT_NEAR(position.y, -0.05, 0.01);
        // The angle goes through the file in degrees with six decimals, so reading and rewriting
        // it may shift it slightly; an exact comparison would be too strict.
        EXPECT_NEAR(position.theta, angle.theta, 1e-5);
        std::printf("%s: angle error %.3f deg, position error (%.1f, %.1f) mm\n", c.label,
                    angle.theta / kSceneDeg - 3.0, 1000.0 * (position.x - 0.30), 1000.0 * (position.y + 0.05));
        EXPECT_NE(MountReadFile(params_ + "config_install_TESTZZ.ini").find("; installation\n"), std::string::npos);
    }
}

TEST_F(LidarMountCalibration, ScansStampedAheadOfTheOdometryAreDroppedAndTheTaskFails) {
    // Scans carry stamps 150 ms, or 15 ticks, ahead. The drive still runs to its end, and the
    // failure comes when the angle is to be computed from too little data.
    UseRig(1.0, 150);
    Send(1802);
    ASSERT_TRUE(TickUntilAnswered(1, 6000));
    EXPECT_EQ(Answers()[0].code, 999);
    EXPECT_TRUE(Logged(3, "数据量过少,无法计算角度!!!"));
    EXPECT_TRUE(Logged(3, "激光朝向标定失败"));
    // Zero is the configured angle, so this shows that the failed task left the file's value in
    // place.
    EXPECT_EQ(WrittenPose().theta, 0.0);
}

TEST_F(LidarMountCalibration, CancelMidTurnStopsAtOnceAndPutsTheWatcherBack) {
    UseRig(1.0);
    Send(1803);
    // 500 ticks are 5 s of turning; the check below makes sure that there is motion to cancel.
    for (int i = 0; i < 500; ++i) Tick();
    ASSERT_GT(testkit::BusRig()->truth().theta, 0.2) << "the robot is turning";
    stTask cancel;
    cancel.command = 99;
    worker_->SendTask(cancel);
    // Taken before the tick that handles the cancel, so the loop below sees just the speeds sent
    // from then on. At least one must arrive: the robot is stopped by an explicit zero, not by
    // silence.
    std::size_t const speeds_before = Speeds().size();
    Tick();
    ASSERT_EQ(Answers().size(), 1u);
    EXPECT_EQ(Answers()[0].code, 999);
    auto const speeds = Speeds();
    ASSERT_GT(speeds.size(), speeds_before);
    for (std::size_t i = speeds_before; i < speeds.size(); ++i) EXPECT_EQ(speeds[i].w, 0.0);
    // Read after the cancelling tick, in which the rig still moved once before the worker stepped.
    // From here on the heading must stay exactly equal.
    double const heading = testkit::BusRig()->truth().theta;
    for (int i = 0; i < 50; ++i) Tick();
    EXPECT_EQ(testkit::BusRig()->truth().theta, heading) << "the robot stays still";
    auto const watchers = WatcherCalls();
    ASSERT_GE(watchers.size(), 2u);
    EXPECT_FALSE(watchers.front().add);
    EXPECT_TRUE(watchers.back().add);
    EXPECT_EQ(watchers.back().name, "loc_state");
    EXPECT_FALSE(framework::ModuleLoader::contains("LaserExternalCalibration"));
}

TEST_F(LidarMountCalibration, CancelDuringTheBackgroundSolveEndsTheTask) {
    UseRig(1.0);
    Send(1803);
    // The command is also zero before the turn begins. Without this flag the loop would break on
    // its first tick instead of at the end of the motion.
    bool moved = false;
    int ticks = 0;
    // Until the turn is complete: the solve starts in the tick that ends the motion.
    for (; ticks < 12000; ++ticks) {
        Tick();
        moved |= !testkit::BusRigCommandIsZero();
        if (moved && testkit::BusRigCommandIsZero()) break;
    }
    ASSERT_LT(ticks, 12000);
    // The motion is over but no answer has come, so the task is still open when the cancel is
    // sent.
    ASSERT_TRUE(Answers().empty());
    stTask cancel;
    cancel.command = 99;
    worker_->SendTask(cancel);
    // The first tick inside hands the cancel to the worker before any waiting for the solve, so a
    // solve that finishes later must not be reported or written.
    ASSERT_TRUE(TickUntilAnswered(1, 20000));
    EXPECT_EQ(Answers()[0].code, 999);
    EXPECT_FALSE(Logged(1, "位置标定成功"));
    EXPECT_EQ(WrittenPose().x, 0.25) << "nothing written";
    for (int i = 0; i < 20; ++i) Tick();
    EXPECT_TRUE(testkit::BusRigCommandIsZero());
}

TEST_F(LidarMountCalibration, AResultNothingStoresFailsWithTheValuesLogged) {
    std::ofstream(params_ + "config_install_TESTZZ.ini") << "[Laser0]\nlocation=1\nport=2368\npose=0.25 0 0\n";
    // The lidar's section leaves the file (an operator edit) before the result is written.
    UseRig(1.0);
    Send(1802);
    // A few ticks let the task start with lidar 1 still in the file; the section is replaced only
    // afterwards.
    for (int i = 0; i < 5; ++i) Tick();
    std::ofstream(params_ + "config_install_TESTZZ.ini") << "[Laser0]\nlocation=2\n";
    ASSERT_TRUE(TickUntilAnswered(1, 6000));
    EXPECT_EQ(Answers()[0].code, 999);
    // The solve itself succeeds and says so; the task answers 999 because its result could not be
    // stored.
    EXPECT_TRUE(Logged(1, "激光朝向标定成功"));
    // The fresh read of the configured position finds no lidar 1 either: (0, 0) and the solved angle.
    EXPECT_TRUE(Logged(3, "标定结果未能写入配置文件, 结果: 0.000000 0.000000 "));
    EXPECT_EQ(MountReadFile(params_ + "config_install_TESTZZ.ini"), "[Laser0]\nlocation=2\n");
}

TEST_F(LidarMountCalibration, RefusedTasksEndAtOnceWithoutMotion) {
    struct Case {
        char const* label;
        int location;
        char const* line;
    };
    Case const cases[] = {
        {"no sub-command", -100, "标定任务没有指定需要标定的激光的location!!!"},
        {"no such lidar", 3, "无法找到location为3的激光参数!!!"},
    };
    UseRig(1.0);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // The rig is shared by both cases, but the records are cleared, so answers, logs and
        // exceptions belong to the current case alone.
        ResetProbe();
        Send(1802, c.location);
        ASSERT_TRUE(TickUntilAnswered(1, 5));
        EXPECT_EQ(Answers()[0].code, 999);
        EXPECT_TRUE(Logged(3, c.line));
        for (auto const& s : Speeds()) EXPECT_EQ(s.vx, 0.0);
        // A fatal check, because back() on an empty container is undefined.
        ASSERT_FALSE(Exceptions().empty());
        EXPECT_EQ(Exceptions().back(), std::make_pair(89, 1));
    }
}

TEST_F(LidarMountCalibration, ShortDriveRefusedAndMissingOdometryFailsAfter10s) {
    LaserExternalCalibrationParams short_drive;
    short_drive.calibrate_theta_move_dist = 0.01;
    // Replaces the parsed parameters in the registry directly, without going through the file. The
    // defaults are put back below, before the second task.
    common::ConfigReader::instance().setConfigByCode("LaserExternalCalibration", short_drive);
    UseRig(1.0);
    Send(1802);
    ASSERT_TRUE(TickUntilAnswered(1, 5));
    EXPECT_EQ(Answers()[0].code, 999);
    EXPECT_TRUE(Logged(3, "calibrate_theta_move_dist 无效: 0.01"));

    common::ConfigReader::instance().setConfigByCode("LaserExternalCalibration", LaserExternalCalibrationParams());
    Send(1803);
    // No odometry at all: 10 s of the calibration clock (1000 ticks), then one failure.
    ASSERT_TRUE(TickUntilAnswered(2, 1100, false));
    EXPECT_EQ(Answers()[1].code, 999);
    EXPECT_TRUE(Logged(2, "wait first odom"));
    EXPECT_TRUE(Logged(3, "里程计数据超时"));
    for (auto const& s : Speeds()) EXPECT_EQ(s.w, 0.0);
}

TEST_F(LidarMountCalibration, WritesEveryLaserSectionOfTheLocationAndFailsWhenNoneStoresIt) {
    std::string const file = params_ + "config_install_TESTZZ.ini";
    // Two sections share location 1 and both must be written, the second gaining a pose line it
    // did not have. The "keep" section has no lidar location, and "x1" must not be read as 1.
    std::ofstream(file) << "[Laser0]\nlocation=1\npose=0 0 0\n[Laser1]\nlocation=1\n"
                        << "[LaserExternalCalibration]\npose=keep\n[Laser2]\nlocation=x1\n";
    LaserExternalCalibration procedure;
    stTask task;
    task.command = 1803;
    task.sub_command = 1;
    // SetTask comes before SetExternal because it supplies the location whose sections are
    // written. No worker is involved here.
    procedure.SetTask(task);
    ASSERT_EQ(procedure.finish_type(), calibration::CALIBRATION_RUNNING);
    ASSERT_TRUE(procedure.SetExternal(RobotPose(0.1, -0.05, 0.0174532925)));
    EXPECT_EQ(MountReadFile(file),
              "[Laser0]\nlocation=1\npose=0.100000 -0.050000 1.000000\n[Laser1]\nlocation=1\n"
              "pose=0.100000 -0.050000 1.000000\n[LaserExternalCalibration]\npose=keep\n[Laser2]\nlocation=x1\n");

    // The same procedure object meets a changed file, so the sections have to be looked up again
    // at each write. With no match it returns false and leaves the file as it was.
    std::ofstream(file) << "[Laser0]\nlocation=2\n";
    EXPECT_FALSE(procedure.SetExternal(RobotPose(0.1, -0.05, 0.0)));
    EXPECT_TRUE(Logged(3, "安装配置文件中没有location为1的激光"));
    EXPECT_EQ(MountReadFile(file), "[Laser0]\nlocation=2\n");
}

TEST_F(LidarMountCalibration, GarbledTaskParametersAreLoggedAndTheTaskRuns) {
    UseRig(1.0);
    stTask task;
    task.command = 1803;
    task.sub_command = kSceneLocation;
    task.task_id = "garbled";
    // JSON cut off in the middle of an array. The parse error is logged, but the task neither
    // fails nor answers, and after 0.5 s the robot has turned.
    task.params = "{\"speed\": [1, 2";
    worker_->SendTask(task);
    for (int i = 0; i < 50; ++i) Tick();
    EXPECT_TRUE(Logged(3, "解析任务参数发生异常"));
    EXPECT_TRUE(Answers().empty());
    EXPECT_GT(testkit::BusRig()->truth().theta, 0.01) << "the turn goes on";
}

TEST_F(LidarMountCalibration, UnknownCommandFailsOnce) {
    LaserExternalCalibration procedure;
    stTask task;
    task.command = 1899;
    task.sub_command = 1;
    procedure.SetTask(task);
    procedure.Process();
    // The second call checks that a procedure which has already failed does not log its failure
    // again.
    procedure.Process();
    EXPECT_EQ(procedure.finish_type(), calibration::CALIBRATION_FAILED);
    int lines = 0;
    // Counts exact matches, since Logged() would tell only that the line occurred, not how often.
    for (auto const& l : testkit::logLines()) lines += l.text == "未定义的标定任务!!!" ? 1 : 0;
    EXPECT_EQ(lines, 1);
}

}  // namespace
}  // namespace calibtest
