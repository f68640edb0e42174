// Wire form of the simulator link (simulator.proto).
#include "wire_cases.h"

#include "proto/simulator.pb.h"

#include <gtest/gtest.h>

namespace {

using namespace yqproto_test;
using namespace comm_protocol;

// Lengths build up from the inside. In the wheel speed row the double takes 9 bytes with its tag;
// the map entry adds 08 01 for the key and 12 09, giving 13 or 0D; the surrounding message adds
// two more, giving 15 or 0F.
TEST(SimulatorProto, EncodesGoldenBytes) {
    runEncodeCases({
        {"no member and timestamp 0 is zero bytes", encoded<SimulateProtocol>([](SimulateProtocol&) {}), ""},
        {"configuration answer with vehicle 7",
         encoded<SimulateProtocol>([](SimulateProtocol& m) { m.mutable_conf_response()->set_vehicle_id(7); }),
         "12 02 08 07"},
        {"empty odometry with timestamp 5",
         encoded<SimulateProtocol>([](SimulateProtocol& m) {
             // The timestamp is field 11, outside the oneof, so setting it leaves the odometry
             // selected. The empty member is still written as 2A 00.
             m.mutable_odometry();
             m.set_timestamp(5);
         }),
         "2A 00 58 05"},
        {"wheel speed: the key is written, the empty pose is not",
         encoded<SimulateProtocol>([](SimulateProtocol& m) {
             (*m.mutable_wheel_speed()->mutable_wheel_speed())[1].set_value_1(0.5);
         }),
         "4A 0F 0A 0D 08 01 12 09 09 " + kDoubleHalf},
        {"wheels 2 and 1 listed 1 first with deterministic output",
         encodedDeterministic<SteeringWheelSpeed>([](SteeringWheelSpeed& m) {
             (*m.mutable_wheel_speed())[2];
             (*m.mutable_wheel_speed())[1];
         }),
         "0A 04 08 01 12 00 0A 04 08 02 12 00"},
        {"lidar location -1 zig-zag",
         encoded<LaserConfig>([](LaserConfig& m) { m.set_location(-1); }), "08 01"},
        {"lidar location 2 zig-zag", encoded<LaserConfig>([](LaserConfig& m) { m.set_location(2); }), "08 04"},
        {"vehicle with two empty lidars and no camera",
         encoded<VehicleConf>([](VehicleConf& m) {
             // The number of lidars is carried just by how often tag 12 appears, so empty ones
             // must be written too.
             m.add_lasers();
             m.add_lasers();
         }),
         "12 00 12 00"},
        {"code A at the zero pose", encoded<CodeInfos>([](CodeInfos& m) { (*m.mutable_codes())["A"]; }),
         "0A 05 0A 01 41 12 00"},
        {"pose after conf leaves only the pose",
         encoded<SimulateProtocol>([](SimulateProtocol& m) {
             // The vehicle number is set first to show that it is lost along with conf once the
             // pose is selected.
             m.mutable_conf()->set_vehicle_id(1);
             m.mutable_pose();
         }),
         "3A 00"},
        {"camera values in order",
         encoded<RGBCameraConfig>([](RGBCameraConfig& m) {
             // Tags 09 and 19 are fields 1 and 3. The value between them is zero and leaves no gap
             // in the bytes.
             m.set_camera_r(0.5);
             m.set_param_3(1.0);
         }),
         "09 " + kDoubleHalf + " 19 " + kDoubleOne},
    });
}

TEST(SimulatorProto, DecodesGoldenBytes) {
    runDecodeCases({
        {"zero bytes: no member, timestamp 0",
         readAs<SimulateProtocol>([](const SimulateProtocol& m) {
             // A timestamp of 0 cannot be told from a missing one, whereas a missing member has
             // its own case value.
             EXPECT_EQ(m.Item_case(), SimulateProtocol::ITEM_NOT_SET);
             EXPECT_EQ(m.timestamp(), 0u);
         }),
         "", true},
        {"of two members the last is kept",
         readAs<SimulateProtocol>([](const SimulateProtocol& m) {
             EXPECT_TRUE(m.has_pose());
             EXPECT_FALSE(m.has_conf());
         }),
         "0A 00 3A 00", true, "3A 00"},
        {"two lidars read back in order",
         readAs<VehicleConf>([](const VehicleConf& m) {
             // The size is asserted first because index 1 is read next. The first lidar is empty
             // but still counts, and 01 decodes by zig-zag to -1.
             ASSERT_EQ(m.lasers_size(), 2);
             EXPECT_EQ(m.lasers(1).location(), -1);
         }),
         "12 00 12 02 08 01", true},
        {"a repeated code keeps the last pose",
         readAs<CodeInfos>([](const CodeInfos& m) { EXPECT_EQ(m.codes().at("A").x(), 2.0); }),
         "0A 0E 0A 01 41 12 09 09 " + kDoubleOne + " 0A 0E 0A 01 41 12 09 09 " + kDoubleTwo, true,
         "0A 0E 0A 01 41 12 09 09 " + kDoubleTwo},
        {"a repeated wheel number keeps the later wheel whole",
         readAs<SteeringWheelSpeed>([](const SteeringWheelSpeed& m) {
             // Map entries with the same key replace each other and are not merged field by field,
             // unlike a singular submessage sent twice. The first wheel's value_1 of 0.5 is
             // therefore gone and reads as 0.0.
             EXPECT_EQ(m.wheel_speed().at(1).value_1(), 0.0);
             EXPECT_EQ(m.wheel_speed().at(1).value_2(), 2.0);
         }),
         "0A 0D 08 01 12 09 09 " + kDoubleHalf + " 0A 0D 08 01 12 09 11 " + kDoubleTwo, true,
         "0A 0D 08 01 12 09 11 " + kDoubleTwo},
        {"invalid UTF-8 driver parameters refused", readAs<SimulateProtocol>(), "0A 03 32 01 FF", false},
        {"invalid UTF-8 code name refused", readAs<CodeInfos>(), "0A 05 0A 01 FF 12 00", false},
        {"unknown field 12 written after the timestamp", readAs<SimulateProtocol>(), "60 01 58 05", true,
         "58 05 60 01"},
        {"scans of one cycle",
         readAs<SimulateProtocol>([](const SimulateProtocol& m) {
             // A oneof cannot hold a repeated field directly, so the scans sit in a wrapper
             // message: 22 04 is the wrapper and each 0A 00 one empty scan.
             EXPECT_EQ(m.laser_datas().laser_data_size(), 2);
         }),
         "22 04 0A 00 0A 00", true},
    });
}

// These names come from the schema's package and message, so renaming either one there breaks the
// checks even if the wire bytes stay the same.
TEST(SimulatorProto, TypeNames) {
    EXPECT_EQ(SimulateProtocol().GetTypeName(), "comm_protocol.SimulateProtocol");
    EXPECT_EQ(SteeringWheelOdometry().GetTypeName(), "comm_protocol.SteeringWheelOdometry");
    EXPECT_EQ(RGBCameraConfig().GetTypeName(), "comm_protocol.RGBCameraConfig");
}

}  // namespace
