// Tag-camera mounting (command 801): the mount from the fitted centre, and whole runs on the stepped
// worker with the rig turning and driving over a floor tag while the detector stand-in reports the
// camera's pose in the tag frame from the camera's true mount.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "camera_calib_fixture.h"
#include "kit/calib_rig.h"
#include "kit/floor_code_camera.h"
#include "kit/floor_code_detector.h"
#include "yqCalibration/QCalibrationThread.h"
#include "yqCalibration/camera/qr_external_calibration.h"
#include "yqCommon/IniKeyEditor.h"

namespace calibtest {
namespace {

namespace tagmount = calibration::qr_external_calibration;

// Checks how a camera's mount on the robot is found from a turn and a drive over one floor tag. A
// run closes a loop: the worker commands the rig, the rig moves in the simulated world, the
// simulated detector looks from the rig's true pose through a camera at a known mount, and the
// worker gets that detection. RunMount steps these parts in a fixed order until an answer comes.
// The tests then compare the installation file with the known mount, or check that a failed run
// leaves the file, the detector and the robot as they should be.
constexpr double kMountPi = 3.141592653589793;
// Multiplying by it turns degrees into radians.
constexpr double kMountDeg = kMountPi / 180.0;

// U and V give the turning centre in the camera's frame. The mount is that point turned by yaw and
// negated: x = -(U cos yaw - V sin yaw), y = -(U sin yaw + V cos yaw). With U = -0.3, V = 0 and
// yaw pi/2 this gives (0, 0.3).
TEST(TagCameraMountTables, MountIsTheRigidInverseOfTheCentre) {
    struct Case {
        char const* label;
        double U, V, yaw;
        double x, y;
    };
    Case const cases[] = {
        {"centre behind, yaw 0", -0.3, 0.0, 0.0, 0.3, 0.0},
        // A camera 0.3 m left of the centre, looking left: the centre lies 0.3 m behind it.
        {"centre behind, yaw pi/2", -0.3, 0.0, kMountPi / 2, 0.0, 0.3},
        {"centre to the camera's right, yaw 0", 0.0, -0.2, 0.0, 0.0, 0.2},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        tagmount::RobotPose const m = tagmount::MountFromCentre(c.U, c.V, c.yaw);
        EXPECT_NEAR(m.x, c.x, 1e-12);
        EXPECT_NEAR(m.y, c.y, 1e-12);
        // The yaw is passed through without any arithmetic, so it is compared exactly.
        EXPECT_EQ(m.theta, c.yaw);
    }
}

class TagCameraMount : public CameraCalibFixture {
protected:
    void SetUp() override {
        CameraCalibFixture::SetUp();
        testkit::registerFloorCodeDetector();
        testkit::floor_code_detector::setCamera(nullptr);
        ASSERT_EQ(framework::ModuleLoader::load("QrDetector", QString()), 0);
        testkit::RegisterCalibRigModule();
        ASSERT_EQ(framework::ModuleLoader::load("CalibRig", QString()), 0);
        // The tag lies about 5 cm from the rig's start at (2.0, 2.0).
        world_.addFloorTag(7, {2.04, 1.97, 0.3});
    }
    // The detector was given a plain pointer to camera_, so it is cleared before the fixture's
    // members are destroyed. The rig is taken off the bus for the same reason of not reaching into
    // the next test.
    void TearDown() override {
        testkit::floor_code_detector::setCamera(nullptr);
        testkit::SetBusRig(nullptr, testkit::RigBusOptions());
        CameraCalibFixture::TearDown();
    }

    // Runs 801 for location with the camera truly at mount; ticks until the answer. With cancel_at_tick
    // set, a cancel (99) reaches the worker at that tick.
    int RunMount(int location, testkit::Pose2 const& mount, int cancel_at_tick = -1) {
        // Rig, camera and worker are built anew for each run, so no pose or state carries over
        // between the cases of one test.
        testkit::RigConfig rig;
        rig.start = {2.0, 2.0, 0.1};
        testkit::SetBusRig(std::make_shared<testkit::CalibRig>(world_, rig), testkit::RigBusOptions());
        testkit::FloorCodeCameraConfig config;
        config.view_radius = 0.8;  // the tag stays in view through the turn and the drives
        config.location = location;
        config.mount = mount;
        // Detections carry noise of 1 mm and 0.1 degree; the recovered mount is allowed 5 mm and
        // 0.3 degree.
        config.position_sigma = 0.001;
        config.angle_sigma = 0.1 * kMountDeg;
        camera_ = std::make_unique<testkit::FloorCodeCamera>(world_, config);
        testkit::floor_code_detector::setCamera(camera_.get());
        calibration::QCalibrationThread worker;
        stTask task;
        task.command = 801;
        task.sub_command = location;
        task.task_id = "tag-mount";
        worker.SendTask(task);
        // At 10 ms per tick the limit is 200 s of simulated time.
        for (int tick = 0; tick < 20000 && Answers().empty(); ++tick) {
            if (tick == cancel_at_tick) {
                stTask cancel;
                cancel.command = 99;
                cancel.task_id = "cancel";
                worker.SendTask(cancel);
            }
            // The order matters: first the clock, then the rig's motion, then the detector's look
            // from the new pose, and the worker last. The worker thus decides on what is true at
            // this tick; speeds it sets take effect in the next one.
            Advance(10);
            testkit::StepBusRig(Now());
            testkit::floor_code_detector::look(testkit::BusRig()->truth(), Now());
            worker.Tick();
        }
        // -1 stands for no answer within the limit and differs from the codes the tests expect, 0
        // and 999.
        return Answers().empty() ? -1 : Answers()[0].code;
    }

    double InstallValue(std::string const& group, std::string const& key) {
        common::IniKeyEditor editor;
        EXPECT_TRUE(editor.load(install_path_));
        return QString::fromStdString(editor.value(group, key)).toDouble();
    }

    testkit::World world_;
    std::unique_ptr<testkit::FloorCodeCamera> camera_;
};

TEST_F(TagCameraMount, RecoversTheCameraFromATurnAndAStraightDrive) {
    struct Case {
        char const* label;
        int location;
        // The group that must receive the mount, chosen by location: 1 goes to "front_camera" and
        // 0 to "camera0".
        char const* group;
        testkit::Pose2 mount;
    };
    Case const cases[] = {
        {"down camera at (0.25, -0.10, 2 deg)", 1, "front_camera", {0.25, -0.10, 2 * kMountDeg}},
        {"up camera at yaw 90 deg", 0, "camera0", {-0.12, 0.18, 90 * kMountDeg}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // RunMount stops at the first answer, so one left from the previous case would end the
        // next run before its first tick.
        ResetProbe();
        EXPECT_EQ(RunMount(c.location, c.mount), 0);
        EXPECT_NEAR(InstallValue(c.group, "camera_x"), c.mount.x, 0.005);
        EXPECT_NEAR(InstallValue(c.group, "camera_y"), c.mount.y, 0.005);
        EXPECT_NEAR(InstallValue(c.group, "camera_yaw"), c.mount.theta, 0.3 * kMountDeg);
        EXPECT_FALSE(testkit::floor_code_detector::detecting()) << "the detector is stopped at the end";
        EXPECT_GE(testkit::floor_code_detector::stops(), 1);
        // The run takes "loc_state" off the watcher while it moves the robot and must put it back.
        // Both calls are looked for, as finding only the second would not show that it was ever
        // taken off.
        bool removed = false;
        bool added = false;
        for (auto const& w : WatcherCalls()) {
            removed = removed || (!w.add && w.name == "loc_state");
            added = added || (w.add && w.name == "loc_state");
        }
        EXPECT_TRUE(removed);
        EXPECT_TRUE(added) << "loc_state is back on the watcher";
    }
}

TEST_F(TagCameraMount, FailuresStopTheDetectorAndWriteNothing) {
    // Kept for the comparison at the end, which covers both failures at once.
    std::string const before = ReadFile(install_path_);
    {
        SCOPED_TRACE("location 2");
        ResetProbe();
        EXPECT_EQ(RunMount(2, {0.1, 0.0, 0.0}), 999);
        EXPECT_EQ(testkit::floor_code_detector::starts(), 0) << "no detector command for a refused location";
        EXPECT_TRUE(Logged(common::error, "未开发location为2的相机的标定任务"));
    }
    {
        SCOPED_TRACE("the tag is never seen");
        ResetProbe();
        // An empty world has no tag, so the detector has nothing to report and the run ends by its
        // timeout.
        world_ = testkit::World();
        EXPECT_EQ(RunMount(1, {0.1, 0.0, 0.0}), 999);
        EXPECT_TRUE(Logged(common::error, "标定超时,任务失败!!!"));
        EXPECT_FALSE(testkit::floor_code_detector::detecting());
        // Either no speed was sent at all or the last one is a stop.
        EXPECT_TRUE(Speeds().empty() || (Speeds().back().vx == 0.0 && Speeds().back().w == 0.0))
            << "the robot never moved without a detection";
    }
    EXPECT_EQ(ReadFile(install_path_), before);
}

// A cancel in the middle of the turn is an end like any other: the robot is stopped, the detector off,
// "loc_state" back on the watcher and nothing written.
TEST_F(TagCameraMount, CancelDuringTheTurnStopsTheRobotAndTheDetector) {
    std::string const before = ReadFile(install_path_);
    // Tick 1500 is 15 s into the run, while the robot is still turning.
    EXPECT_EQ(RunMount(1, {0.25, -0.10, 2 * kMountDeg}, 1500), 999);
    ASSERT_FALSE(Speeds().empty());
    bool turned = false;
    // Without a turning speed somewhere in the list, the zero speeds below would also hold for a
    // robot that had not started.
    for (auto const& s : Speeds()) turned = turned || s.w != 0.0;
    EXPECT_TRUE(turned) << "the cancel came during the turn";
    EXPECT_EQ(Speeds().back().vx, 0.0);
    EXPECT_EQ(Speeds().back().w, 0.0);
    // Start heading 0.1 plus 15 s at 0.1396 rad/s (8 degrees per second) is about 2.19 rad. The
    // tolerance of 0.35 rad equals some 2.5 s of turning, so a robot that kept on turning much
    // longer would fail.
    EXPECT_NEAR(testkit::BusRig()->truth().theta, 0.1 + 1500 * 0.01 * 0.139626340159544, 0.35)
        << "the robot stopped within a moment of the cancel";
    EXPECT_FALSE(testkit::floor_code_detector::detecting());
    EXPECT_GE(testkit::floor_code_detector::stops(), 1);
    bool added = false;
    for (auto const& w : WatcherCalls()) added = added || (w.add && w.name == "loc_state");
    EXPECT_TRUE(added) << "loc_state is back on the watcher";
    EXPECT_EQ(ReadFile(install_path_), before);
}

// A mount that no camera group takes is not reported as a success: the task fails with the values
// logged and the file stays as it was.
TEST_F(TagCameraMount, MountThatNoCameraGroupTakesFailsWithTheValuesLogged) {
    // The only camera group belongs to location 0, while the run is for location 1. The
    // measurement itself succeeds; just the write finds no place.
    WriteFile(install_path_, "[Robot]\nrobot_type=AB-12\n[camera0]\nlocation=0\ncamera_x=0\n");
    std::string const before = ReadFile(install_path_);
    EXPECT_EQ(RunMount(1, {0.25, -0.10, 2 * kMountDeg}), 999);
    EXPECT_TRUE(Logged(common::error, "标定结果未能写入安装文件, 结果: "));
    EXPECT_TRUE(Logged(common::error, "no camera group of location 1"));
    EXPECT_FALSE(testkit::floor_code_detector::detecting());
    EXPECT_EQ(ReadFile(install_path_), before);
}

// SetExternal is called directly, after SetTask has told it the location. One value that is not
// finite is enough to refuse the whole mount, whether it is in the position or the heading.
TEST_F(TagCameraMount, NonFiniteResultsAreNotWritten) {
    tagmount::QrExternalCalibration proc;
    stTask task;
    task.command = 801;
    task.sub_command = 1;
    proc.SetTask(task);
    std::string const before = ReadFile(install_path_);
    EXPECT_FALSE(proc.SetExternal(tagmount::RobotPose(std::nan(""), 0.0, 0.0)));
    EXPECT_FALSE(proc.SetExternal(tagmount::RobotPose(0.0, 0.0, INFINITY)));
    // Compared before the last call, which does change the file.
    EXPECT_EQ(ReadFile(install_path_), before);
    // The same call with finite values succeeds, so the refusals above come from the values and
    // not from a missing group.
    EXPECT_TRUE(proc.SetExternal(tagmount::RobotPose(0.1, 0.2, 0.3)));
}

}  // namespace
}  // namespace calibtest
