// The driver module's build of the chassis transform and motion model, and the library's build beside it
// in the same program.

#include <gtest/gtest.h>

#include <cmath>

#include "ChassisLibraryProbe.h"
#include "chassis/chassis_motion_model.h"
#include "chassis/chassis_state.h"
#include "chassis/velocity_transform.h"

namespace {

using namespace yqind_libs;
using VMap = QMap<int, QVariant>;
constexpr double kPi = 3.14159265358979323846;

class ChassisDriverBuild : public ::testing::Test {
protected:
    void SetUp() override { chassis_detail::resetChassisState(); }
};

TEST_F(ChassisDriverBuild, OnlyKindsZeroToTwo) {
    for (int kind : {0, 1, 2, 3, 4}) {
        SCOPED_TRACE(kind);
        VelocityTransform t;
        t.initialze(kind, 0.5, 0.7, 0.1);
        RobotSpeed s{7, 7, 7};
        EXPECT_EQ(t.forwardKinematicsTrans(WheelSpeed{10, 0, 0, 0}, s), kind <= 2);
        if (kind > 2) {
            EXPECT_EQ(s.vx, 7);
        }
    }
}

// Both builds in one program, whichever archive the linker reads first: this unit runs the driver's
// (kinds 0 to 2), the probe's unit the library's (kinds 0 to 4), and each build keeps its own
// process-wide state.
TEST_F(ChassisDriverBuild, TheLibrarysBuildInTheSameProgramKeepsItsOwnKinds) {
    for (int kind : {0, 1, 2, 3, 4}) {
        SCOPED_TRACE(kind);
        VelocityTransform t;
        t.initialze(kind, 0.5, 0.7, 0.1);
        RobotSpeed s;
        EXPECT_EQ(t.forwardKinematicsTrans(WheelSpeed{10, 0, 0, 0}, s), kind <= 2);
        EXPECT_TRUE(chassisprobe::libraryBuildTakesKind(kind));
    }
}

TEST_F(ChassisDriverBuild, OneSteeringTurnsOnTheSpotOnceThePoseRecordHeadingIsThere) {
    VelocityTransform t;
    t.initialze(2, 0.5, 0.7, 0.1);
    RobotSpeed s;
    t.forwardKinematicsTrans(WheelSpeed{0, 1.5, 0, 0}, s);
    EXPECT_EQ(t.wheel_vel_.w2, 0.0);  // not recorded in this build
    WheelSpeed w;
    t.inverseKinematicsTrans(RobotSpeed{0, 0, 0.5}, w);
    EXPECT_EQ(w.w1, 0.0);  // the 1.4 rad rule does not apply here
    EXPECT_NEAR(w.w2, kPi / 2, 1e-12);
    RobotPose record(0, 0, kPi / 2);
    t.forwardKinematicsTrans(WheelPose{}, record);
    EXPECT_EQ(t.odom_pose_.theta, kPi / 2);  // the record handed in, not the computed motion
    EXPECT_EQ(record.theta, 0.0);            // first call: no motion
    t.inverseKinematicsTrans(RobotSpeed{0, 0, 0.5}, w);
    EXPECT_NEAR(w.w1, 0.5 * 0.7 / 0.1, 1e-12);
}

TEST_F(ChassisDriverBuild, ModelReadsKeysZeroToThree) {
    ChassisMotionModel m;
    m.setParams(VMap{{0, 0.5}, {1, 0.7}, {2, 0.1}, {3, 1}, {4, 2}});
    EXPECT_EQ(m.layout, -1);
    VMap out;
    ASSERT_TRUE(m.calculation(VMap{{0, 10.0}, {1, 10.0}}, out));
    EXPECT_DOUBLE_EQ(out.value(10).toDouble(), 1.0);
    m.setParams(VMap{{3, 4}});
    EXPECT_FALSE(m.calculation(VMap{{0, 10.0}}, out));
}

}  // namespace
