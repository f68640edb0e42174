// Reflector calibration (1807) and the depth-camera placeholder (1808): parser, localizer parameter
// text, averaging, the 451-state rule, the time limit, the spread check, and the suite
// ReflectorCalibration with the docking-localizer stand-in on the stepped worker.

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>
#include <memory>
#include <sstream>

#include "calib_fixture.h"
#include "kit/dock_localizer_standin.h"
#include "lidar_mount_scene.h"
#include "yqCalibration/QCalibrationThread.h"
#include "yqCalibration/dcamera_calibration.h"
#include "yqCalibration/reflector_calibration.h"
#include "yqCommon/DataRoot.h"
#include "yqCommon/IniKeyEditor.h"

namespace calibtest {
namespace {

namespace refl = calibration::reflector_calibration;
using refl::RobotPose;

// Drives the reflector procedure in two ways: directly, with states handed to UpdateDockLocState
// and explicit Process steps, and through the worker, where SendTask queues the task, Tick steps
// it and Answers collects the outcome. Time comes from the fixture's clock, so Advance crosses the
// 60000 ms limit without a real wait. States count only after SetTask, so that call comes first.
// Results are read back from the installation file in the temporary folder, and the localizer's
// start, stop and running state show whether a task left it behind.
constexpr double kReflPi = 3.141592653589793;

TEST(ReflectorParams, BaseInLocalTextAndLocalizerJson) {
    struct Case {
        char const* label;
        QVariant text;
        double x, y, theta_deg;
    };
    // The number of parts decides first: with two or four the whole pose stays zero, although 0.5
    // and 0.2 are good numbers. With three parts a bad one reads 0 by itself and the others hold.
    // The angle is wrapped, 370 - 360 = 10 degrees.
    Case const cases[] = {
        {"three numbers, angle wrapped", "0.5 0.2 370", 0.5, 0.2, 10.0},
        {"blanks around", "  1.2   0  -90 ", 1.2, 0.0, -90.0},
        {"two numbers", "0.5 0.2", 0.0, 0.0, 0.0},
        {"four numbers", "0.5 0.2 1 1", 0.0, 0.0, 0.0},
        {"a part that is no number", "a 0.2 5", 0.0, 0.2, 5.0},
        {"missing", QVariant(), 0.0, 0.0, 0.0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        QVariantMap section;
        // An invalid QVariant leaves the key out of the section, so the last row tests an absent
        // key and not an empty text.
        if (c.text.isValid()) section["base_in_local"] = c.text;
        QMap<QString, QVariant> groups;
        groups["ReflectorCalibration"] = section;
        VosVariant out;
        ASSERT_TRUE(refl::ParseParmas("ReflectorCalibration", groups, out));
        refl::ReflectorCalibrationParams p;
        ASSERT_TRUE(out.GetData(p));
        EXPECT_DOUBLE_EQ(p.base_in_local.x, c.x);
        EXPECT_DOUBLE_EQ(p.base_in_local.y, c.y);
        EXPECT_NEAR(p.base_in_local.theta, c.theta_deg * 0.017453292519943, 1e-12);
    }
    // Compared as text, so key order and number format (0.0, not 0) are fixed by this check as
    // well.
    EXPECT_EQ(refl::LocalizerParamsJson(RobotPose(1.2, 0.0, 0.0)),
              R"({"base_in_local":[1.2,0.0,0.0],"fusion_dist":-1,"smooth_pose":false,"use_odom_interpolation":false})");
}

TEST(ReflectorParams, HeadingsAverageOnTheCircleAndThePoseComposes) {
    // The plain mean of 179 and -179 degrees is 0, the opposite heading. Averaged on the circle it
    // is 180 or -180, which are the same direction, hence the absolute value before the comparison
    // with pi.
    std::vector<algo::RobotState> states(2);
    states[0].theta = 179.0 * 0.017453292519943;
    states[1].theta = -179.0 * 0.017453292519943;
    EXPECT_NEAR(std::fabs(refl::SmoothPose(states).theta), kReflPi, 1e-9);
    RobotPose const result = refl::CalibrationPose(RobotPose(1, 0, 0), RobotPose(0.1, 0, 0), RobotPose(1, 0, 0));
    EXPECT_NEAR(result.x, 0.1, 1e-12);
    EXPECT_NEAR(result.y, 0.0, 1e-12);
    EXPECT_NEAR(result.theta, 0.0, 1e-12);
}

// Configuration in a temporary folder and, for the suite, the stepped worker with the stand-in.
class ReflectorCalibration : public CalibFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        root_ = dir_.path().toStdString() + "/";
        data_root_.Set(root_);
        params_ = root_ + "params/";
        UseSceneConfig(params_, "[ReflectorCalibration]\nbase_in_local=1.2 0 0\n",
                       "[Laser0]\nlocation=1\nport=2368\npose=0.1 0 0\n");
        CalibFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(LoadPlateStandIn());
    }
    void TearDown() override {
        // Left to the destructor, the worker would end after TearDown, with the base fixture
        // already torn down and the data root restored.
        worker_.reset();
        CalibFixture::TearDown();
        data_root_.Restore();
    }

    static stTask Task(int location = 1) {
        stTask task;
        task.command = 1807;
        task.sub_command = location;
        task.task_id = "reflector";
        return task;
    }
    static algo::RobotState DockState(double x, double y, double theta, int type = 105) {
        algo::RobotState s;
        s.x = x;
        s.y = y;
        s.theta = theta;
        s.locationType = type;
        return s;
    }
    // Loads the file anew on each call, so it sees what is on disk now. The file holds the heading
    // in degrees; the returned pose has it in radians.
    RobotPose WrittenPose() {
        common::IniKeyEditor editor;
        editor.load(params_ + "config_install_TESTZZ.ini");
        std::istringstream in(editor.value("Laser0", "pose"));
        RobotPose p;
        in >> p.x >> p.y >> p.theta;
        p.theta *= kSceneDeg;
        return p;
    }

    QTemporaryDir dir_;
    std::string root_;
    DataRootOverride data_root_;
    std::string params_;
    std::unique_ptr<calibration::QCalibrationThread> worker_;
};

TEST_F(ReflectorCalibration, Needs451StatesOfThisTaskAndWritesTheClosedForm) {
    refl::ReflectorCalibration procedure;
    // Before the task, and of another type: none of these count.
    for (int i = 0; i < 500; ++i) procedure.UpdateDockLocState(DockState(5.0, 5.0, 1.0));
    // The 500 states above exceed the needed 451. If they were kept, the first Process would have
    // a full set and finish instead of waiting.
    procedure.SetTask(Task());
    ASSERT_EQ(procedure.finish_type(), calibration::CALIBRATION_RUNNING);
    EXPECT_EQ(testkit::DockStandInStarts(), 1);
    EXPECT_EQ(testkit::DockStandInParams(),
              R"({"base_in_local":[1.2,0.0,0.0],"fusion_dist":-1,"smooth_pose":false,"use_odom_interpolation":false})");
    procedure.Process();
    EXPECT_TRUE(Logged(2, "等待第一帧定位结果中..."));
    // The two types alternate: counted together they would make 900 and end the wait early.
    for (int i = 0; i < 450; ++i) {
        procedure.UpdateDockLocState(DockState(1.0, 0.0, 0.0));
        procedure.UpdateDockLocState(DockState(9.0, 9.0, 0.0, 104));
    }
    procedure.Process();
    EXPECT_EQ(procedure.finish_type(), calibration::CALIBRATION_RUNNING) << "450 states: still waiting";
    double const nan = std::nan("");
    // 450 states are in, so counting either of these two would fill the set, and a NaN would also
    // turn the mean into NaN.
    procedure.UpdateDockLocState(DockState(nan, 0.0, 0.0));  // not a pose: never counts
    procedure.UpdateDockLocState(DockState(1.0, 0.0, INFINITY));
    procedure.Process();
    EXPECT_EQ(procedure.finish_type(), calibration::CALIBRATION_RUNNING);
    procedure.UpdateDockLocState(DockState(1.0, 0.0, 0.0));
    // Taken into a mean of 452 states, this one would shift x by 49 / 452, about 0.11 m.
    procedure.UpdateDockLocState(DockState(50.0, 0.0, 0.0));  // beyond 451: not collected
    procedure.Process();
    ASSERT_EQ(procedure.finish_type(), calibration::CALIBRATION_SUCCESS);
    // Lidar (0.1, 0, 0), states at (1, 0, 0), base_in_local (1.2, 0, 0).
    common::IniKeyEditor editor;
    editor.load(params_ + "config_install_TESTZZ.ini");
    // With all headings zero the composition is a sum: 1.0 - 1.2 + 0.1 = -0.1, written with six
    // decimals.
    EXPECT_EQ(editor.value("Laser0", "pose"), "-0.100000 0.000000 0.000000");
    EXPECT_FALSE(testkit::DockStandInRunning());
}

TEST_F(ReflectorCalibration, WaitsUpTo60000MsThenFailsAndStopsTheLocalizer) {
    refl::ReflectorCalibration procedure;
    procedure.SetTask(Task());
    ASSERT_TRUE(testkit::DockStandInRunning());
    // The limit is strict: 60000 ms elapsed still waits, 60001 ms fails. Process is what judges
    // the elapsed time here, so it is called after each move of the clock.
    Advance(60000);
    procedure.Process();
    EXPECT_EQ(procedure.finish_type(), calibration::CALIBRATION_RUNNING);
    Advance(1);
    procedure.Process();
    EXPECT_EQ(procedure.finish_type(), calibration::CALIBRATION_FAILED);
    EXPECT_TRUE(Logged(3, "标定超时,任务失败!!!"));
    EXPECT_FALSE(testkit::DockStandInRunning());
}

TEST_F(ReflectorCalibration, ScatteredStatesFailInsteadOfWriting) {
    struct Case {
        char const* label;
        double dx;
        double dtheta_deg;
        bool ok;
    };
    // The limit applies to the distance from the mean, half the spread in the label: 1.95 cm and
    // 0.95 degrees pass, 2.1 cm and 1.1 degrees fail.
    Case const cases[] = {
        {"3.9 cm apart", 0.039, 0.0, true},
        {"4.2 cm apart", 0.042, 0.0, false},
        {"1.9 degrees apart", 0.0, 1.9, true},
        {"2.2 degrees apart", 0.0, 2.2, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // A passing case overwrites the pose, so each case starts from a fresh file with x = 0.1.
        UseSceneConfig(params_, "", "[Laser0]\nlocation=1\nport=2368\npose=0.1 0 0\n");
        refl::ReflectorCalibration procedure;
        procedure.SetTask(Task());
        // Half the states at each end: the mean lies in the middle, each state dx / 2 from it.
        for (int i = 0; i < 451; ++i) {
            double const sign = i % 2 == 0 ? 0.5 : -0.5;
            procedure.UpdateDockLocState(DockState(1.0 + sign * c.dx, 0.0, sign * c.dtheta_deg * kSceneDeg));
        }
        procedure.Process();
        EXPECT_EQ(procedure.finish_type(), c.ok ? calibration::CALIBRATION_SUCCESS : calibration::CALIBRATION_FAILED);
        EXPECT_EQ(WrittenPose().x != 0.1, c.ok) << "a failed set writes nothing";
        EXPECT_FALSE(testkit::DockStandInRunning());
    }
}

TEST_F(ReflectorCalibration, RefusedTasksNeverStartTheLocalizer) {
    // -100 marks a task without a location, and 4 is a location that no configured lidar has. Both
    // are refused in SetTask, before the localizer is started.
    for (int location : {-100, 4}) {
        SCOPED_TRACE(location);
        refl::ReflectorCalibration procedure;
        procedure.SetTask(Task(location));
        EXPECT_EQ(procedure.finish_type(), calibration::CALIBRATION_FAILED);
        EXPECT_EQ(testkit::DockStandInStarts(), 0);
        procedure.Process();
        EXPECT_FALSE(testkit::DockStandInRunning());
    }
    EXPECT_TRUE(Logged(3, "无法找到location为4的激光参数!!!"));
}

TEST_F(ReflectorCalibration, AProcedureDestroyedWhileWaitingStopsTheLocalizer) {
    {
        refl::ReflectorCalibration procedure;
        procedure.SetTask(Task());
        ASSERT_TRUE(testkit::DockStandInRunning());
        procedure.CancelTask();
    }
    EXPECT_FALSE(testkit::DockStandInRunning());
    // At least one, not exactly one: the cancel and the destructor may each ask for the stop.
    EXPECT_GE(testkit::DockStandInStops(), 1);
}

TEST_F(ReflectorCalibration, StandInGivesTheMountWithin1MmOnTheWorker) {
    worker_ = std::make_unique<calibration::QCalibrationThread>();
    worker_->SendTask(Task());
    int ticks = 0;
    // 2000 ticks of 10 ms are 20 s on the test clock, well under the time limit, so a run without
    // a result ends here with no answer rather than with a time-out.
    while (Answers().empty() && ticks < 2000) {
        Advance(10);
        testkit::StepDockStandIn(Now());
        worker_->Tick();
        ++ticks;
    }
    ASSERT_EQ(Answers().size(), 1u);
    EXPECT_EQ(Answers()[0].code, 0);
    RobotPose const written = WrittenPose();
    PrintBesideTruth(
        "1807 lidar mount from the reflector plate",
        {{"x", written.x, 0.32, "m"}, {"y", written.y, -0.04, "m"}, {"theta", written.theta / kSceneDeg, 2.0, "deg"}});
    EXPECT_NEAR(written.x, 0.32, 0.001);
    EXPECT_NEAR(written.y, -0.04, 0.001);
    EXPECT_NEAR(written.theta / kSceneDeg, 2.0, 0.05);
    EXPECT_FALSE(testkit::DockStandInRunning());
    EXPECT_GE(testkit::DockStandInStops(), 1);
}

TEST_F(ReflectorCalibration, SilentLocalizerFailsAt60sOnTheTestClock) {
    worker_ = std::make_unique<calibration::QCalibrationThread>();
    worker_->SendTask(Task());
    int ticks = 0;
    // The localizer is started but not stepped, so no state arrives. At 10 ms a tick, 6000 ticks
    // reach the limit and passing it takes one more; starting the task on a tick adds to that,
    // hence the small range below.
    while (Answers().empty() && ticks < 7000) {
        Advance(10);
        worker_->Tick();
        ++ticks;
    }
    ASSERT_EQ(Answers().size(), 1u);
    EXPECT_EQ(Answers()[0].code, 999);
    EXPECT_GE(ticks, 6000);
    EXPECT_LE(ticks, 6003);
    EXPECT_FALSE(testkit::DockStandInRunning());
}

// The depth-camera placeholder on the worker: no frame needed, failure at the 160th step.
TEST_F(ReflectorCalibration, DepthCameraCommandFailsAtTick160) {
    calibration::dcamera_calibration::DCameraCalibration procedure;
    stTask task;
    task.command = 1808;
    task.sub_command = 2;
    procedure.SetTask(task);
    calibration::CalibrationFinishType type = calibration::CALIBRATION_RUNNING;
    bool finished = false;
    for (int i = 0; i < 159; ++i) procedure.Process();
    procedure.GetFinishResult(type, finished);
    EXPECT_FALSE(finished);
    EXPECT_EQ(type, calibration::CALIBRATION_RUNNING);
    procedure.Process();
    procedure.GetFinishResult(type, finished);
    EXPECT_TRUE(finished);
    EXPECT_EQ(type, calibration::CALIBRATION_FAILED);
    // A line is logged on each 20th step from the first: 1 + 7 * 20 = 141. The next would be step
    // 161, after the failure at 160.
    std::vector<std::string> frames;
    for (auto const& l : testkit::logLines()) {
        if (l.text.compare(0, 11, "frames: -> ") == 0) frames.push_back(l.text.substr(11));
    }
    EXPECT_EQ(frames, (std::vector<std::string>{"1", "21", "41", "61", "81", "101", "121", "141"}));

    worker_ = std::make_unique<calibration::QCalibrationThread>();
    worker_->SendTask(task);
    int ticks = 0;
    while (Answers().empty() && ticks < 300) {
        Advance(10);
        worker_->Tick();
        ++ticks;
    }
    ASSERT_EQ(Answers().size(), 1u);
    EXPECT_EQ(Answers()[0].code, 999);
    // One step per tick, with no extra tick spent on starting the task.
    EXPECT_EQ(ticks, 160);
}

}  // namespace
}  // namespace calibtest
