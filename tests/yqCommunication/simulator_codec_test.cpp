// The simulator codec against messages built and read with the plain protocol-buffer classes.

#include <gtest/gtest.h>

#include <cmath>

#include "proto/simulator.pb.h"
#include "yqCommon/VosVariant.h"
#include "yqCommunication/SimulatorProto3.h"

namespace {

using ScanList = std::vector<std::shared_ptr<algo::LaserItem>>;

// The check is a non-fatal EXPECT because a fatal ASSERT cannot be used in a function that returns
// a value. After a failed parse the test therefore continues with whatever the message holds.
comm_protocol::SimulateProtocol parsed(std::string const& bytes) {
    comm_protocol::SimulateProtocol msg;
    EXPECT_TRUE(msg.ParseFromString(bytes));
    return msg;
}

TEST(SimulatorCodec, FactoryMakesItForProtobufPatternAndProtocolOne) {
    std::unique_ptr<ProtocolCodec> codec(ProtocolCodec::CreateCodec(comm::PATTERN_PROTO3, comm::PROTO_SIMULATOR));
    ASSERT_NE(codec, nullptr);
    EXPECT_NE(dynamic_cast<comm::SimulatorProto3*>(codec.get()), nullptr);
    EXPECT_EQ(codec->m_pattern, comm::PATTERN_PROTO3);
}

// A round trip that deliberately loses data: locationType 5 and blind_mode true are set before
// encoding and must come back as 0 and false, since the message has no place for them.
TEST(SimulatorCodec, OdometryRoundTripKeepsPoseSpeedAndStampOnly) {
    // The arguments are the pose x, y, theta, then the speed vx, vy, w, then the stamp. Exact
    // comparisons are fine below because the values are carried without rounding.
    algo::RobotState s({1.5, -2.0, 0.25}, {0.3, 0.1, -0.2}, 1700000000123ull);
    s.locationType = 5;
    s.blind_mode = true;
    comm::SimulatorProto3 codec;
    std::string bytes;
    ASSERT_TRUE(codec.encode(VosVariant(s), &bytes));
    auto const msg = parsed(bytes);
    ASSERT_EQ(msg.Item_case(), comm_protocol::SimulateProtocol::kOdometry);
    EXPECT_EQ(msg.timestamp(), 1700000000123ull);
    EXPECT_EQ(msg.odometry().pose().theta(), 0.25);
    EXPECT_EQ(msg.odometry().speed().w(), -0.2);
    // The stamp travels only on the outer message; the fields of the same name inside the odometry
    // and its speed stay 0, so a reader must not take the time from there.
    EXPECT_EQ(msg.odometry().timestamp(), 0);
    EXPECT_EQ(msg.odometry().speed().timestamp(), 0);

    VosVariant out;
    ASSERT_TRUE(codec.decode(bytes, &out));
    auto const back = out.Data<algo::RobotState>();
    EXPECT_EQ(back.x, 1.5);
    EXPECT_EQ(back.y, -2.0);
    EXPECT_EQ(back.vx, 0.3);
    EXPECT_EQ(back.vy, 0.1);
    EXPECT_EQ(back.timestamp, 1700000000123ull);
    EXPECT_EQ(back.locationType, 0);
    EXPECT_FALSE(back.blind_mode);
}

// The vehicle number 7 is lost on the way and comes back as 0, so a receiver cannot tell from a
// decoded speed which vehicle it was for. Speed and stamp survive.
TEST(SimulatorCodec, SpeedLeavesTheVehicleNumberOffTheWire) {
    comm::SimulatorProto3 codec;
    std::string bytes;
    ASSERT_TRUE(codec.encode(VosVariant(simulator::stSpeed{7, {0.5, 0, 0.1}, 42}), &bytes));
    auto const msg = parsed(bytes);
    EXPECT_EQ(msg.speed().vx(), 0.5);
    EXPECT_EQ(msg.timestamp(), 42u);
    VosVariant out;
    ASSERT_TRUE(codec.decode(bytes, &out));
    auto const s = out.Data<simulator::stSpeed>();
    EXPECT_EQ(s.id, 0u);
    EXPECT_EQ(s.speed.w, 0.1);
    EXPECT_EQ(s.timestamp, 42);
}

// A list of scans shares one stamp on the outer message, taken from the first scan. The second
// scan's 2000 is lost, and decoding gives it 1000 as well.
TEST(SimulatorCodec, ScansCarryPointsIntensitiesAndTheFirstStamp) {
    auto a = std::make_shared<algo::LaserItem>();
    a->location = 1;
    a->timestamp = 1000;
    a->scan = {{1, 2}, {3, 4}, {5, 6}};
    a->intensity = {10, 20};  // one short: the third point carries 0
    auto b = std::make_shared<algo::LaserItem>();
    b->location = 101;
    // This scan gets no points on purpose: it must still be carried with its location, so that the
    // list keeps its length.
    b->timestamp = 2000;
    comm::SimulatorProto3 codec;
    std::string bytes;
    ASSERT_TRUE(codec.encode(VosVariant(ScanList{a, b}), &bytes));
    auto const msg = parsed(bytes);
    ASSERT_EQ(msg.laser_datas().laser_data_size(), 2);
    EXPECT_EQ(msg.timestamp(), 1000u);
    auto const& d0 = msg.laser_datas().laser_data(0);
    EXPECT_EQ(d0.location(), 1);
    EXPECT_EQ(d0.timestamp(), 0);
    ASSERT_EQ(d0.points_size(), 3);
    EXPECT_EQ(d0.points(1).y(), 4);
    // The z coordinate of a point carries its intensity: the second point 3, 4 has intensity 20.
    EXPECT_EQ(d0.points(1).z(), 20);
    EXPECT_EQ(d0.points(2).z(), 0);

    VosVariant out;
    ASSERT_TRUE(codec.decode(bytes, &out));
    auto const scans = out.Data<ScanList>();
    ASSERT_EQ(scans.size(), 2u);
    EXPECT_EQ(scans[0]->scan.size(), 3u);
    // The padding stays after decoding: two intensities went in and three come out, one per point.
    EXPECT_EQ(scans[0]->intensity.size(), 3u);
    EXPECT_EQ(scans[1]->location, 101);
    EXPECT_EQ(scans[1]->timestamp, 1000u);
    EXPECT_TRUE(scans[1]->scan.empty());
}

// The last two rows have a type the codec knows but nothing in them, and are refused like the
// unknown types. Callers therefore cannot send an empty scan list to say that nothing was seen.
TEST(SimulatorCodec, RefusesWhatItCannotCarry) {
    struct Case {
        char const* label;
        VosVariant value;
    };
    std::vector<Case> const cases = {
        {"empty variant", VosVariant()},
        {"other type", VosVariant(std::string("text"))},
        {"empty code map", VosVariant(std::map<std::string, algo::orientedpoint<double, double>>())},
        {"empty scan list", VosVariant(ScanList())},
    };
    comm::SimulatorProto3 codec;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        // On refusal the output must keep its earlier content, so a marker text is put there
        // first.
        std::string bytes = "untouched";
        EXPECT_FALSE(codec.encode(c.value, &bytes));
        EXPECT_EQ(bytes, "untouched");
    }
}

TEST(SimulatorCodec, BadBytesLeaveTheValueAlone) {
    // This message parses without error but selects no item, so it tests the decoder's own check
    // and not the parser.
    comm_protocol::SimulateProtocol noMember;
    noMember.set_timestamp(5);
    std::string const valid = [] {
        comm_protocol::SimulateProtocol m;
        m.mutable_odometry()->mutable_pose()->set_x(1);
        return m.SerializeAsString();
    }();
    struct Case {
        char const* label;
        std::string bytes;
    };
    std::vector<Case> const cases = {
        {"garbled", std::string("\xff\xff\xff\xff\x0f", 5)},
        {"truncated", valid.substr(0, valid.size() - 3)},
        {"no member", noMember.SerializeAsString()},
    };
    comm::SimulatorProto3 codec;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        // A refused frame must not clear or replace the value the caller already had; the text
        // shows whether it did.
        VosVariant value(std::string("before"));
        EXPECT_FALSE(codec.decode(c.bytes, &value));
        EXPECT_EQ(value.Data<std::string>(), "before");
    }
}

// Only front, back, left and right travel, as value_1 to value_4. The fill index, height and
// points are set here so that their loss can be seen after decoding.
TEST(SimulatorCodec, ShapeTravelsAsFourExtentsAndComesBackTwice) {
    simulator::stShape s;
    s.shape.fill_index = 3;
    s.shape.front = 0.5;
    s.shape.back = 0.4;
    s.shape.left = 0.3;
    s.shape.right = 0.2;
    s.shape.height = 1.0;
    s.shape.points = {{1, 1}, {2, 2}};
    s.timestamp = 9;
    comm::SimulatorProto3 codec;
    std::string bytes;
    ASSERT_TRUE(codec.encode(VosVariant(s), &bytes));
    auto const msg = parsed(bytes);
    EXPECT_EQ(msg.shape().value_4(), 0.2);
    // The height of 1.0 is not written to the next field either; value_5 stays at 0.
    EXPECT_EQ(msg.shape().value_5(), 0.0);
    VosVariant out;
    ASSERT_TRUE(codec.decode(bytes, &out));
    auto const back = out.Data<simulator::stShape>().shape;
    EXPECT_EQ(back.fill_index, 0);
    EXPECT_TRUE(back.points.empty());
    for (int i = 4; i < 11; ++i) EXPECT_EQ(back.slot(i), 0.0) << i;
    // Decoding stores the four extents a second time from slot 11 on: slot 11 must equal the
    // original slot 0, and slot 14 the original slot 3. Slots 4 to 10 between the copies were
    // checked as zero above.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(back.slot(11 + i), s.shape.slot(i)) << i;
}

// Building the message by hand checks the decoder without relying on the encoder, so an error made
// the same way in both directions cannot cancel out. The encoder is then tested on the decoded
// value.
TEST(SimulatorCodec, VehicleConfigurationFromAHandBuiltMessage) {
    comm_protocol::SimulateProtocol msg;
    auto* conf = msg.mutable_conf();
    conf->set_vehicle_id(3);
    auto* l1 = conf->add_lasers();
    l1->set_location(1);
    l1->mutable_install_pose()->set_x(0.3);
    l1->mutable_install_pose()->set_theta(0.1);
    l1->set_max_angle(2.356);
    l1->set_min_angle(-2.356);
    l1->set_angle_step(0.0087);
    l1->set_max_range(30);
    l1->set_point_num(541);
    auto* l2 = conf->add_lasers();
    l2->set_location(2);  // no mounting pose: 0, 0, 0
    conf->add_cameras()->set_camera_r(0.2);
    // One extent is enough to show the doubling inside a configuration too: 0.6 has to appear as
    // both front and inner_front.
    conf->mutable_shape()->set_value_1(0.6);
    conf->mutable_initial_state()->mutable_pose()->set_y(4);
    conf->set_driver_params("@0=1,@1B=500");
    msg.set_timestamp(77);

    comm::SimulatorProto3 codec;
    VosVariant out;
    ASSERT_TRUE(codec.decode(msg.SerializeAsString(), &out));
    auto const c = out.Data<simulator::stSimulatorConfig>();
    EXPECT_EQ(c.id, 3u);
    EXPECT_EQ(c.timestamp, 77u);
    ASSERT_EQ(c.lasers.size(), 2u);
    EXPECT_EQ(c.lasers[0].laserLocation, 1);
    EXPECT_EQ(c.lasers[0].laserPose.x, 0.3);
    EXPECT_EQ(c.lasers[0].laserPose.theta, 0.1);
    EXPECT_EQ(c.lasers[0].point_num, 541);
    EXPECT_EQ(c.lasers[0].max_range, 30);
    EXPECT_EQ(c.lasers[1].laserPose.x, 0.0);
    // The message carries neither port nor watch time. Comparing with a default-built record, not
    // with literals, keeps the test valid if those defaults change.
    laser::tagRobotLasersParams const defaults;
    EXPECT_EQ(c.lasers[1].laserPort, defaults.laserPort);
    EXPECT_EQ(c.lasers[1].watch_time, defaults.watch_time);
    ASSERT_EQ(c.cameras.size(), 1u);
    EXPECT_EQ(c.cameras[0].camera_r, 0.2);
    EXPECT_EQ(c.shape.front, 0.6);
    EXPECT_EQ(c.shape.inner_front, 0.6);
    EXPECT_EQ(c.initial_state.y, 4);
    // The driver text is opaque to the codec and must pass through character for character in both
    // directions.
    EXPECT_EQ(c.driver_params, "@0=1,@1B=500");

    // And back: the encoder writes the same fields.
    std::string bytes;
    ASSERT_TRUE(codec.encode(out, &bytes));
    auto const again = parsed(bytes);
    EXPECT_EQ(again.conf().lasers(0).point_num(), 541);
    EXPECT_EQ(again.conf().lasers(0).install_pose().theta(), 0.1);
    EXPECT_EQ(again.conf().driver_params(), "@0=1,@1B=500");
    EXPECT_EQ(again.timestamp(), 77u);
}

// Unlike the other messages here, a wheel speed has its own stamp: the two are set to 11 and 99 so
// that the result shows which was read.
TEST(SimulatorCodec, WheelSpeedTakesItsStampFromItsOwnField) {
    comm_protocol::SimulateProtocol msg;
    // The first call reaches the wheel-speed message, the second the map inside it. Indexing with
    // 2 creates that entry, and since its pose is left unset, it must decode as 0.
    auto& w = (*msg.mutable_wheel_speed()->mutable_wheel_speed())[2];
    w.set_value_1(1.5);
    msg.mutable_wheel_speed()->set_timestamp(11);
    msg.set_timestamp(99);
    comm::SimulatorProto3 codec;
    VosVariant out;
    ASSERT_TRUE(codec.decode(msg.SerializeAsString(), &out));
    auto const s = out.Data<simulator::stWheelSpeed>();
    EXPECT_EQ(s.timestamp, 11);
    ASSERT_EQ(s.wheels.count(2), 1u);
    EXPECT_EQ(s.wheels.at(2).value1, 1.5);
    EXPECT_EQ(s.wheels.at(2).pose.x, 0.0);
}

TEST(SimulatorCodec, ConfirmationAndFloorCodes) {
    comm::SimulatorProto3 codec;
    std::string bytes;
    ASSERT_TRUE(codec.encode(VosVariant(simulator::stInitResponse{7, 123}), &bytes));
    auto const msg = parsed(bytes);
    EXPECT_EQ(msg.conf_response().vehicle_id(), 7u);
    // The confirmation's stamp of 123 is not sent, so the outer timestamp stays 0 while the
    // vehicle number 7 arrives. That is the reverse of the speed message.
    EXPECT_EQ(msg.timestamp(), 0u);

    std::map<std::string, algo::orientedpoint<double, double>> codes{{"A1", {1, 2, 3}}};
    ASSERT_TRUE(codec.encode(VosVariant(codes), &bytes));
    EXPECT_EQ(parsed(bytes).code_infos().codes().at("A1").theta(), 3);
    VosVariant out;
    ASSERT_TRUE(codec.decode(bytes, &out));
    // The extra parentheses are needed because the preprocessor would otherwise split the macro
    // argument at the commas of the template argument lists.
    EXPECT_EQ((out.Data<std::map<std::string, algo::orientedpoint<double, double>>>().at("A1").y), 2);
}

}  // namespace
