// The display codec on its own: member choice, the auto-connect record, the data-pool conversion and
// refusals, checked against the plain messages of the display schema.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <string>

#include "proto/uidata.pb.h"
#include "yqCommon/ImagePackage.h"
#include "yqCommon/VosVariant.h"
#include "yqCommon/stTask.h"
#include "yqCommunication/DisplayProto3.h"
#include "yqCommunication/RCSRecords.h"

namespace {

using comm_protocol::UiDatagram;
using Pool = std::map<std::string, std::string>;

// Reads the codec's output with the generated message class, so that encode is checked against the
// schema and not against the codec's own decode. The decode tests go the other way and serialize a
// UiDatagram themselves. Bytes that do not parse fail the test but still return a message.
UiDatagram displayParsed(std::string const& bytes) {
    UiDatagram msg;
    EXPECT_TRUE(msg.ParseFromString(bytes));
    return msg;
}

TEST(DisplayCodec, FactoryGivesTheDisplayCodecForProtocolTwo) {
    // The unique_ptr takes over the codec that the factory returns; the cast below then proves its
    // concrete class.
    std::unique_ptr<ProtocolCodec> codec(ProtocolCodec::CreateCodec(comm::PATTERN_PROTO3, comm::PROTO_DISPLAY));
    ASSERT_NE(codec, nullptr);
    EXPECT_NE(dynamic_cast<comm::DisplayProto3*>(codec.get()), nullptr);
}

// The command alone picks the datagram's member: 1 becomes a relocation, while 0 and the
// no-command value stay ordinary tasks.
TEST(DisplayCodec, TaskCommandOneIsARelocationOthersAreTasks) {
    struct Case {
        char const* label;
        int command;
        UiDatagram::ItemCase expected;
    };
    Case const cases[] = {{"relocation", 1, UiDatagram::kRelocate},
                          {"command 0", 0, UiDatagram::kRobotTask},
                          {"move", 400, UiDatagram::kRobotTask},
                          {"no command", stTask::kNoCommand, UiDatagram::kRobotTask}};
    comm::DisplayProto3 codec;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        stTask task;
        task.command = c.command;
        task.task_id = "t1";
        // Filled beforehand to show that encode replaces the buffer; old bytes left in front would
        // spoil the datagram.
        std::string bytes = "old";
        ASSERT_TRUE(codec.encode(VosVariant(task), &bytes));
        EXPECT_EQ(displayParsed(bytes).Item_case(), c.expected);
    }
}

// The record holds the port in 16 bits while the message field is a wider int, so only the way in
// can lose bits.
TEST(DisplayCodec, OfferPortIsWidenedOnTheWayOutAndCutToSixteenBitsOnTheWayIn) {
    comm::DisplayProto3 codec;
    comm::stAutoConnectInfo info;
    info.uuid = "r7";
    info.type = 2;
    info.pattern = 2;
    info.host = "127.0.0.1";
    info.port = 8101;
    std::string bytes;
    ASSERT_TRUE(codec.encode(VosVariant(info), &bytes));
    UiDatagram const out = displayParsed(bytes);
    ASSERT_EQ(out.Item_case(), UiDatagram::kOnlineInfo);
    EXPECT_EQ(out.online_info().port(), 8101);
    EXPECT_EQ(out.online_info().uuid(), "r7");
    EXPECT_EQ(out.online_info().host(), "127.0.0.1");

    struct Case {
        char const* label;
        int wire;
        uint16_t port;
    };
    // The low 16 bits are kept: 70000 - 65536 = 4464, and -1 becomes 65535. Such a port is not
    // refused, decode still answers true.
    Case const cases[] = {{"plain", 8101, 8101}, {"70000", 70000, 4464}, {"negative", -1, 65535}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        UiDatagram in;
        in.mutable_online_info()->set_uuid("r7");
        in.mutable_online_info()->set_type(2);
        in.mutable_online_info()->set_port(c.wire);
        VosVariant value;
        ASSERT_TRUE(codec.decode(in.SerializeAsString(), &value));
        // The type is asserted before Data<T>() is used, so a wrong member choice ends the test
        // here.
        ASSERT_TRUE(value.IsType<comm::stAutoConnectInfo>());
        EXPECT_EQ(value.Data<comm::stAutoConnectInfo>().port, c.port);
        EXPECT_EQ(value.Data<comm::stAutoConnectInfo>().type, 2);
    }
}

// True from encode does not mean there is something to send; a caller must look at the size. A
// data pool is among these values: this link decodes pools but does not encode them.
TEST(DisplayCodec, ValuesTheLinkDoesNotCarryGiveZeroBytesAndTrue) {
    comm::DisplayProto3 codec;
    VosVariant const cases[] = {VosVariant(), VosVariant(42), VosVariant(Pool{{"a", "1"}})};
    for (VosVariant const& v : cases) {
        std::string bytes = "left over";
        EXPECT_TRUE(codec.encode(v, &bytes));
        EXPECT_TRUE(bytes.empty());
    }
}

TEST(DisplayCodec, HeartbeatTextRoundTrips) {
    comm::DisplayProto3 codec;
    std::string bytes;
    // A bare string is sent as the heartbeat's uuid and comes back as a bare string.
    ASSERT_TRUE(codec.encode(VosVariant(std::string("robot-1")), &bytes));
    EXPECT_EQ(displayParsed(bytes).heartbeat().uuid(), "robot-1");
    VosVariant value;
    ASSERT_TRUE(codec.decode(bytes, &value));
    ASSERT_TRUE(value.IsType<std::string>());
    EXPECT_EQ(value.Data<std::string>(), "robot-1");
}

TEST(DisplayCodec, RefusedDatagramsLeaveTheValueAlone) {
    comm::DisplayProto3 codec;
    // The image and cloud datagrams are well formed, yet the codec does not take them as input.
    UiDatagram image;
    image.mutable_image()->set_total_size(3);
    UiDatagram cloud;
    cloud.mutable_pcloud();
    struct Case {
        char const* label;
        std::string bytes;
    };
    // Zero bytes are a valid protobuf message with nothing set, so parsing alone would accept
    // them; the codec has to refuse a datagram without a member.
    Case const cases[] = {{"zero bytes", ""},
                          {"image", image.SerializeAsString()},
                          {"cloud", cloud.SerializeAsString()},
                          {"not protobuf", std::string("\xff\xff\xff\xff\x0f", 5)},
                          {"truncated", UiDatagram().SerializeAsString() + std::string("\x0a\x10", 2)}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        // The variant starts with an int so that a refusal can be seen to change neither its type
        // nor its value.
        VosVariant value(7);
        EXPECT_FALSE(codec.decode(c.bytes, &value));
        ASSERT_TRUE(value.IsType<int>());
        EXPECT_EQ(value.Data<int>(), 7);
    }
}

// Iteration over a protobuf map has no fixed order, whereas the std::map sorts by byte value: "B"
// comes before "a", and "a" before "b".
TEST(DisplayCodec, DataPoolIsAMapInByteOrder) {
    comm::DisplayProto3 codec;
    UiDatagram msg;
    (*msg.mutable_data_pool()->mutable_kv_state())["b"] = "2";
    (*msg.mutable_data_pool()->mutable_kv_state())["a"] = "1";
    (*msg.mutable_data_pool()->mutable_kv_state())["B"] = "3";
    VosVariant value;
    ASSERT_TRUE(codec.decode(msg.SerializeAsString(), &value));
    ASSERT_TRUE(value.IsType<Pool>());
    Pool const pool = value.Data<Pool>();
    ASSERT_EQ(pool.size(), 3u);
    EXPECT_EQ(pool.begin()->first, "B");
    EXPECT_EQ(std::next(pool.begin())->first, "a");
    EXPECT_EQ(pool.at("b"), "2");
}

// The conversion adds to the target and leaves keys that are already there: "k" stays "old" and
// only "m" is new. A caller that wants just the message's pairs must pass an empty map.
TEST(DisplayCodec, DataPoolConversionKeepsEarlierValues) {
    comm_protocol::DataPool msg;
    (*msg.mutable_kv_state())["k"] = "new";
    (*msg.mutable_kv_state())["m"] = "1";
    Pool pool{{"k", "old"}};
    comm::transformFromPbf(msg, &pool);
    EXPECT_EQ(pool.at("k"), "old");
    EXPECT_EQ(pool.at("m"), "1");
}

TEST(DisplayCodec, FleetTaskRecordAndTaskDecode) {
    comm::DisplayProto3 codec;
    UiDatagram rcs;
    rcs.mutable_rcs_info()->set_rcs_task_id("R1");
    VosVariant value;
    ASSERT_TRUE(codec.decode(rcs.SerializeAsString(), &value));
    ASSERT_TRUE(value.IsType<stRCSInfo>());
    EXPECT_EQ(value.Data<stRCSInfo>().rcs_task_id, "R1");

    UiDatagram task;
    task.mutable_robot_task()->set_robot_task_id("T9");
    task.mutable_robot_task()->set_command(400);
    // Decodes into the variant that still holds the fleet record, so the new type must replace the
    // old one.
    ASSERT_TRUE(codec.decode(task.SerializeAsString(), &value));
    ASSERT_TRUE(value.IsType<stTask>());
    EXPECT_EQ(value.Data<stTask>().task_id, "T9");
    EXPECT_EQ(value.Data<stTask>().command, 400);
}

// Random byte changes to valid datagrams: the codec answers every one without failing.
TEST(DisplayCodec, MutatedDatagramsNeverBreakTheDecoder) {
    comm::DisplayProto3 codec;
    // Three seeds with different members set, so the changes reach different decoding paths; the
    // task's params carry JSON text as well.
    UiDatagram seedTask;
    seedTask.mutable_robot_task()->set_robot_task_id("T");
    seedTask.mutable_robot_task()->set_params(R"({"local_task":"1"})");
    UiDatagram seedPool;
    (*seedPool.mutable_data_pool()->mutable_kv_state())["img_quality"] = "40";
    UiDatagram seedOffer;
    seedOffer.mutable_online_info()->set_host("127.0.0.1");
    std::string const seeds[] = {seedTask.SerializeAsString(), seedPool.SerializeAsString(),
                                 seedOffer.SerializeAsString()};
    // The fixed seed gives the same changes in every run, so a failure can be repeated.
    std::mt19937 rng(98);
    int decoded = 0;
    for (int i = 0; i < 10000; ++i) {
        std::string bytes = seeds[i % 3];
        int const edits = 1 + static_cast<int>(rng() % 4);
        // Erasing can empty the string, and the remainder by a size of zero below would be
        // undefined, hence the extra condition.
        for (int e = 0; e < edits && !bytes.empty(); ++e) {
            std::size_t const at = rng() % bytes.size();
            switch (rng() % 3) {
                case 0:
                    bytes[at] = static_cast<char>(rng());
                    break;
                case 1:
                    bytes.erase(at, 1);
                    break;
                default:
                    bytes.insert(at, 1, static_cast<char>(rng()));
            }
        }
        // A fresh variant for each round, so nothing decoded earlier carries over.
        VosVariant value;
        if (codec.decode(bytes, &value)) ++decoded;
    }
    // No single outcome is asserted, since a changed datagram may still be valid. A crash or an
    // exception ends the test, and this line makes sure that the rounds did not all end in a
    // refusal.
    EXPECT_GT(decoded, 0);
}

}  // namespace
