// Chassis motion model: parameter and data maps around the velocity transform.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "chassis/chassis_motion_model.h"
#include "chassis/chassis_state.h"

namespace {

using namespace yqind_libs;
using VMap = QMap<int, QVariant>;

class ChassisMotionModelTest : public ::testing::Test {
protected:
    // The chassis state outlives a single model, so without this reset limits or measurements from
    // one test would leak into the next.
    void SetUp() override { chassis_detail::resetChassisState(); }

    // Keys 0 to 2 set e, d and r, and key 3 sets the chassis kind. With r = 0.1, a wheel speed of
    // 10 gives a body speed of 1.0.
    static VMap params(int kind) { return VMap{{0, 0.5}, {1, 0.7}, {2, 0.1}, {3, kind}}; }
};

TEST_F(ChassisMotionModelTest, UnknownDirectionEmptiesTheOutput) {
    ChassisMotionModel m;
    m.setParams(params(1));
    // Both entries are stale: 42 is no output key and 10 is one, and a refused direction has to
    // clear them alike.
    VMap out{{42, 1.0}, {10, 3.0}};
    EXPECT_FALSE(m.calculation(VMap{{100, 2}, {0, 10.0}}, out));
    EXPECT_TRUE(out.isEmpty());
}

TEST_F(ChassisMotionModelTest, DifferentialForward) {
    ChassisMotionModel m;
    m.setParams(params(1));
    VMap out{{42, 1.0}};
    // No key 100: forward.
    ASSERT_TRUE(m.calculation(VMap{{0, 10.0}, {1, 10.0}}, out));
    // The output is rebuilt, not merged: key 42 is gone, and the pose keys 13 to 15 appear even
    // though no wheel travel was given.
    EXPECT_EQ(out.keys(), (QList<int>{10, 11, 12, 13, 14, 15, 100}));
    EXPECT_DOUBLE_EQ(out.value(10).toDouble(), 1.0);
    EXPECT_EQ(out.value(11).toDouble(), 0.0);
    EXPECT_EQ(out.value(12).toDouble(), 0.0);
    EXPECT_EQ(out.value(13).toDouble(), 0.0);
    EXPECT_EQ(out.value(15).toDouble(), 0.0);
    EXPECT_EQ(out.value(100).type(), QVariant::Int);
    EXPECT_EQ(out.value(100).toInt(), 0);
    // Keys 5 and 6 carry wheel travel, which is not scaled by r: 0.2 on both wheels moves the pose
    // by 0.2, not 0.02.
    ASSERT_TRUE(m.calculation(VMap{{0, 10.0}, {1, 10.0}, {5, 0.2}, {6, 0.2}}, out));
    EXPECT_DOUBLE_EQ(out.value(13).toDouble(), 0.2);
}

TEST_F(ChassisMotionModelTest, TextOneSelectsInverse) {
    ChassisMotionModel m;
    m.setParams(params(1));
    VMap out;
    ASSERT_TRUE(m.calculation(VMap{{100, QString("1")}, {10, 1.0}}, out));
    EXPECT_EQ(out.keys(), (QList<int>{0, 1, 2, 3, 100}));
    EXPECT_DOUBLE_EQ(out.value(0).toDouble(), 10.0);
    EXPECT_DOUBLE_EQ(out.value(1).toDouble(), 10.0);
    EXPECT_EQ(out.value(100).toInt(), 1);
    // A direction that is not a number counts as forward.
    ASSERT_TRUE(m.calculation(VMap{{100, QString("left")}, {0, 10.0}, {1, 10.0}}, out));
    EXPECT_EQ(out.value(100).toInt(), 0);
    EXPECT_DOUBLE_EQ(out.value(10).toDouble(), 1.0);
}

TEST_F(ChassisMotionModelTest, OneSteeringInverseLeavesKeysTwoAndThreeZero) {
    ChassisMotionModel m;
    m.setParams(params(2));
    VMap out;
    ASSERT_TRUE(m.calculation(VMap{{100, 1}, {10, 1.0}, {12, 0.5}}, out));
    // For kind 2, key 0 is the wheel speed and key 1 the steering angle. The sideways part is 0.5
    // * 0.7 = 0.35 against 1.0 ahead, hence the hypotenuse over r and the angle atan(0.35).
    EXPECT_NEAR(out.value(0).toDouble(), std::hypot(1.0, 0.35) / 0.1, 1e-12);
    EXPECT_NEAR(out.value(1).toDouble(), std::atan(0.35), 1e-12);
    EXPECT_EQ(out.value(2).toDouble(), 0.0);
    EXPECT_EQ(out.value(3).toDouble(), 0.0);
}

TEST_F(ChassisMotionModelTest, UnknownKindGivesZeroRecordsAndFalse) {
    ChassisMotionModel m;
    m.setParams(params(9));
    VMap out;
    EXPECT_FALSE(m.calculation(VMap{{0, 10.0}, {1, 10.0}}, out));
    // Unlike an unknown direction, an unknown kind still fills the complete record: six values
    // plus key 100 here, four wheel values plus key 100 for the inverse below.
    EXPECT_EQ(out.size(), 7);
    EXPECT_EQ(out.value(10).toDouble(), 0.0);
    EXPECT_FALSE(m.calculation(VMap{{100, 1}, {10, 1.0}}, out));
    EXPECT_EQ(out.size(), 5);
}

TEST_F(ChassisMotionModelTest, KeysLeftOutKeepTheirValues) {
    ChassisMotionModel m;
    VMap all = params(4);
    all.insert(4, 2);
    m.setParams(all);
    // Only e is passed the second time. The transform must receive it together with the kept kind
    // and layout, not with defaults.
    m.setParams(VMap{{0, 0.9}});
    EXPECT_EQ(m.e, 0.9);
    EXPECT_EQ(m.d, 0.7);
    EXPECT_EQ(m.r, 0.1);
    EXPECT_EQ(m.base_type, 4);
    EXPECT_EQ(m.layout, 2);
    EXPECT_EQ(m.transform().base_type, 4);
    EXPECT_EQ(m.transform().m_layout, 2);
    EXPECT_EQ(m.transform().m_e, 0.9);
}

TEST_F(ChassisMotionModelTest, LimitsAreSharedByLaterModels) {
    ChassisMotionModel first;
    VMap p = params(4);
    p.insert(5, 0.05);
    p.insert(7, 1.0);
    first.setParams(p);
    ChassisMotionModel second;
    second.setParams(params(4));
    // The second model was never given keys 5 or 7; it sees the first one's values because the
    // limits live in the shared state.
    EXPECT_EQ(second.transform().m_dSendLimit, 0.05);
    EXPECT_EQ(second.transform().m_dRecvLimit, 0.02);
    EXPECT_EQ(second.transform().m_dAngleLimit, 1.0);
    // The shared limit decides: 0.04 is below it, so this is a standstill.
    VMap out;
    ASSERT_TRUE(second.calculation(VMap{{100, 1}, {10, 0.04}}, out));
    // For kind 4, keys 2 and 3 are the wheel speeds, while 0 and 1 are steering angles, so
    // standstill shows here.
    EXPECT_EQ(out.value(2).toDouble(), 0.0);
    EXPECT_EQ(out.value(3).toDouble(), 0.0);
}

// A model configured without geometry must not hand NaN to the drive.
TEST_F(ChassisMotionModelTest, MissingGeometryGivesStandstillNotNaN) {
    ChassisMotionModel m;
    m.setParams(VMap{{3, 1}});
    // The missing geometry is reported on the console; capturing it allows the check for the red
    // colour code at the end.
    testing::internal::CaptureStdout();
    VMap out;
    ASSERT_TRUE(m.calculation(VMap{{100, 1}, {10, 1.0}, {12, 0.5}}, out));
    for (int k : {0, 1, 2, 3}) EXPECT_EQ(out.value(k).toDouble(), 0.0) << k;
    // Opposite wheel motion cancels the forward part and leaves pure rotation, for both speed and
    // travel, so the turning terms are exercised without geometry too.
    ASSERT_TRUE(m.calculation(VMap{{0, -10.0}, {1, 10.0}, {5, -0.1}, {6, 0.1}}, out));
    for (int k : {10, 11, 12, 13, 14, 15}) EXPECT_TRUE(std::isfinite(out.value(k).toDouble())) << k;
    EXPECT_EQ(out.value(12).toDouble(), 0.0);
    std::string const console = testing::internal::GetCapturedStdout();
    EXPECT_NE(console.find("\x1b[49;31m"), std::string::npos);
}

TEST_F(ChassisMotionModelTest, MapConversions) {
    ChassisMotionModel m;
    WheelSpeed w{1, 1, 1, 1};
    EXPECT_FALSE(m.VariantMap2WheelSpeed(VMap{}, w));
    EXPECT_EQ(w.w1, 1);
    // False means incomplete, not untouched: keys that are present are still applied, text numbers
    // included, and w2 keeps its 1 because key 1 is absent.
    EXPECT_FALSE(m.VariantMap2WheelSpeed(VMap{{0, 5.0}, {2, QString("7")}}, w));
    EXPECT_EQ(w.w1, 5);
    EXPECT_EQ(w.w2, 1);
    EXPECT_EQ(w.w3, 7);
    RobotPose p;
    EXPECT_TRUE(m.VariantMap2RobotPose(VMap{{13, 1.0}, {14, 2.0}, {15, 3.0}}, p));
    EXPECT_EQ(p.theta, 3.0);
    VMap map{{99, QString("kept")}, {10, 8.0}};
    // This conversion writes into the map it is given: key 10 changes from 8 to 1, while the
    // unrelated key 99 survives. Clearing old entries is therefore left to the calculation.
    m.RobotSpeed2VariantMap(RobotSpeed{1, 2, 3}, map);
    EXPECT_EQ(map.value(99).toString(), QString("kept"));
    EXPECT_EQ(map.value(10).toDouble(), 1.0);
    EXPECT_EQ(map.value(12).toDouble(), 3.0);
}

}  // namespace
