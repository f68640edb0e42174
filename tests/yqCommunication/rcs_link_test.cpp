// The second fleet-server protocol: records, the codec against messages built and read with the plain
// protocol-buffer classes, hostile bytes, and the handler with a recording node.

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <random>

#include "comm_seams.h"
#include "fleet_probe.h"
#include "proto/rcs.pb.h"
#include "yqCommon/VosVariant.h"
#include "yqCommunication/CommNode.h"
#include "yqCommunication/RCSRecords.h"
#include "yqCommunication/RCSv2.h"
#include "yqCommunication/RCSv2Proto3.h"

namespace rcs_link_test {

namespace {

using Notice = QMap<std::string, std::string>;

rcs::RobotMessage messageWith(VosVariant content) {
    rcs::RobotMessage m;
    m.head.robot_id = "R7";
    m.head.map_id = "m1";
    m.head.sequence = 42;
    m.content = std::move(content);
    return m;
}

rcs_proto3::RobotMessage parsed(std::string const& bytes) {
    rcs_proto3::RobotMessage msg;
    EXPECT_TRUE(msg.ParseFromString(bytes));
    return msg;
}

rcs::RobotTask threePointTask() {
    rcs::RobotTask task;
    task.number = 5;
    task.task_id = "T1";
    for (int i = 0; i < 3; ++i) {
        rcs::RobotTask::PointInfo p;
        p.flag_1 = true;
        p.value_2 = i;
        p.topovxlogy_point = {"P" + std::to_string(i), 1.0 * i, 2.0, 0.5};
        p.point_attributes.int_1 = 7;
        p.point_attributes.value_4 = 1.5;
        p.point_attributes.ints_6 = {1, 2, 3};
        p.point_attributes.nearest_point.name = "N";
        p.point_attributes.point_type = rcs::RobotTask::DOCKING;
        p.point_attributes.path_extends = "{\"a\":1}";
        p.point_attributes.point_extends = "{}";
        p.point_attributes.int_11 = 9;
        p.int_6 = 6;
        p.action_params = "lift";
        if (i == 1) p.command = {{11, "x"}, {12, "y"}};
        p.flag_9 = true;
        task.points.push_back(p);
    }
    return task;
}

TEST(RcsRecords, DefaultsAndDeepCopies) {
    rcs::TaskControl control;
    EXPECT_EQ(control.command, -1);
    EXPECT_EQ(control.aux_byte_1, 1);
    EXPECT_EQ(control.aux_byte_2, 0);
    EXPECT_TRUE(control.task_id.empty());
    stRCSInfo info;
    EXPECT_EQ(info.int_5, 1);
    EXPECT_EQ(info.int_1, 0);
    rcs::HeartBeat beat;
    EXPECT_EQ(beat.noumenon_info.robot_shape.front, 0.0);
    EXPECT_TRUE(beat.noumenon_info.materials.empty());
    EXPECT_EQ(beat.int_6, 0);
    rcs::RobotTask::PointAttributes attr;
    EXPECT_EQ(attr.point_type, rcs::RobotTask::ORDINARY);
    rcs::RobotMessage message;
    EXPECT_TRUE(message.content.IsEmpty());
    EXPECT_EQ(message.head.sequence, 0);

    rcs::RobotTask const task = threePointTask();
    rcs::RobotTask copy = task;
    copy.points[1].command[0].params = "changed";
    copy.points[2].point_attributes.ints_6.push_back(4);
    copy.points[0].topovxlogy_point.name = "moved";
    EXPECT_EQ(task.points[1].command[0].params, "x");
    EXPECT_EQ(task.points[2].point_attributes.ints_6.size(), 3u);
    EXPECT_EQ(task.points[0].topovxlogy_point.name, "P0");
    EXPECT_EQ(copy.points.size(), 3u);
    EXPECT_EQ(copy.points[1].command.size(), 2u);
}

TEST(RcsCodec, FactoryMakesItForProtobufPatternAndProtocolSeven) {
    std::unique_ptr<ProtocolCodec> codec(ProtocolCodec::CreateCodec(comm::PATTERN_PROTO3, comm::PROTO_RCS_V2));
    ASSERT_NE(codec, nullptr);
    EXPECT_NE(dynamic_cast<comm::RCSv2Proto3*>(codec.get()), nullptr);
}

TEST(RcsCodec, HeartbeatGoesOutWholeWithTheShapeRadius) {
    rcs::HeartBeat beat;
    beat.connection_id = "c1";
    beat.task_info = {"T9", 3};
    beat.noumenon_info.value_1 = 0.75;
    beat.noumenon_info.exception_code = {"E1", "E2"};
    beat.noumenon_info.int_3 = 4;
    beat.noumenon_info.velocity = {0.1, 0.2, 0.3};
    beat.noumenon_info.materials = {{{"A", "B"}, "front", "box"}};
    beat.noumenon_info.flag_6 = true;
    beat.noumenon_info.location = {"L", 1, 2, 3};
    beat.noumenon_info.int_8 = 8;
    beat.noumenon_info.robot_shape.front = 1;
    beat.noumenon_info.robot_shape.back = 2;
    beat.noumenon_info.robot_shape.left = 0.5;
    beat.noumenon_info.robot_shape.right = 1.5;
    beat.noumenon_info.longs_10 = {-1, 1LL << 40};
    beat.noumenon_info.value_11 = 11.5;
    beat.device_info = "dev";
    beat.ip = "127.0.0.1";
    beat.int_6 = 6;
    rcs::RobotMessage m = messageWith(VosVariant(beat));
    m.head.mac_address = "aa:bb";
    comm::RCSv2Proto3 codec;
    std::string bytes;
    ASSERT_TRUE(codec.encode(VosVariant(m), &bytes));
    auto const msg = parsed(bytes);
    EXPECT_EQ(msg.robot_id(), "R7");
    EXPECT_EQ(msg.map_id(), "m1");
    EXPECT_EQ(msg.sequence(), 42);
    EXPECT_EQ(msg.mac_address(), "aa:bb");
    ASSERT_EQ(msg.robot_message_case(), rcs_proto3::RobotMessage::kHeartBeat);
    auto const& hb = msg.heart_beat();
    EXPECT_EQ(hb.connection_id(), "c1");
    EXPECT_EQ(hb.task_info().task_id(), "T9");
    EXPECT_EQ(hb.task_info().task_state(), 3);
    auto const& body = hb.noumenon_info();
    EXPECT_EQ(body.value_1(), 0.75);
    ASSERT_EQ(body.exception_code_size(), 2);
    EXPECT_EQ(body.exception_code(1), "E2");
    EXPECT_EQ(body.number_3(), 4);
    EXPECT_EQ(body.velocity().w(), 0.3);
    ASSERT_EQ(body.materials_info_size(), 1);
    EXPECT_EQ(body.materials_info(0).code(1), "B");
    EXPECT_EQ(body.materials_info(0).info(), "box");
    EXPECT_TRUE(body.flag_6());
    EXPECT_EQ(body.location().theta(), 3);
    EXPECT_EQ(body.number_8(), 8);
    EXPECT_EQ(body.robot_shape().front(), 1);
    EXPECT_EQ(body.robot_shape().right(), 1.5);
    EXPECT_DOUBLE_EQ(body.robot_shape().radius(), 2.5);  // hypot(2, 1.5)
    ASSERT_EQ(body.numbers_10_size(), 2);
    EXPECT_EQ(body.numbers_10(1), 1LL << 40);
    EXPECT_EQ(body.value_11(), 11.5);
    EXPECT_EQ(hb.device_info(), "dev");
    EXPECT_EQ(hb.ip(), "127.0.0.1");
    EXPECT_EQ(hb.number_6(), 6);

    // Received back: the MAC address and the members the robot does not read stay at their defaults.
    VosVariant out;
    ASSERT_TRUE(codec.decode(bytes, &out));
    rcs::RobotMessage const back = out.Data<rcs::RobotMessage>();
    EXPECT_EQ(back.head.mac_address, "");
    EXPECT_EQ(back.head.sequence, 42);
    rcs::HeartBeat const got = back.content.Data<rcs::HeartBeat>();
    EXPECT_EQ(got.connection_id, "c1");
    EXPECT_EQ(got.device_info, "dev");
    EXPECT_EQ(got.task_info.task_state, 3);
    EXPECT_EQ(got.noumenon_info.value_1, 0.75);
    EXPECT_TRUE(got.noumenon_info.flag_6);
    EXPECT_EQ(got.noumenon_info.location.name, "L");
    EXPECT_EQ(got.noumenon_info.int_8, 8);
    EXPECT_EQ(got.noumenon_info.velocity.value_2, 0.2);
    ASSERT_EQ(got.noumenon_info.materials.size(), 1u);
    EXPECT_EQ(got.noumenon_info.materials[0].position, "front");
    EXPECT_EQ(got.ip, "");
    EXPECT_EQ(got.int_6, 0);
    EXPECT_TRUE(got.noumenon_info.exception_code.empty());
    EXPECT_EQ(got.noumenon_info.int_3, 0);
    EXPECT_TRUE(got.noumenon_info.longs_10.empty());
    EXPECT_EQ(got.noumenon_info.value_11, 0.0);
    algo::RobotShapeRect const& shape = got.noumenon_info.robot_shape;
    EXPECT_EQ(shape.back, 2);
    EXPECT_EQ(shape.inner_back, 2);
    EXPECT_EQ(shape.inner_right, 1.5);
    EXPECT_EQ(shape.left_front, 0.0);
    EXPECT_EQ(shape.height, 0.0);
}

TEST(RcsCodec, TaskRoundTripLosesOnlyWhatTheRobotDoesNotSend) {
    testing::internal::CaptureStdout();
    commtest::installCommSeams();
    testing::internal::GetCapturedStdout();
    commtest::clearRecorded();
    comm::RCSv2Proto3 codec;
    std::string bytes;
    ASSERT_TRUE(codec.encode(VosVariant(messageWith(VosVariant(threePointTask()))), &bytes));
    auto const msg = parsed(bytes);
    ASSERT_EQ(msg.robot_task().point_info_size(), 3);
    EXPECT_FALSE(msg.robot_task().point_info(0).has_command());
    EXPECT_EQ(msg.robot_task().point_info(1).command().command_size(), 2);
    EXPECT_EQ(msg.robot_task().point_info(0).point_attributes().path_extends(), "");
    EXPECT_EQ(msg.robot_task().point_info(0).point_attributes().point_type(),
              rcs_proto3::RobotTask_PointInfo_PointAttributes_PointType_DOCKING);

    VosVariant out;
    ASSERT_TRUE(codec.decode(bytes, &out));
    rcs::RobotTask const back = out.Data<rcs::RobotMessage>().content.Data<rcs::RobotTask>();
    EXPECT_EQ(back.task_id, "T1");
    EXPECT_EQ(back.number, 0);
    ASSERT_EQ(back.points.size(), 3u);
    rcs::RobotTask::PointInfo const& p = back.points[1];
    EXPECT_TRUE(p.flag_1);
    EXPECT_EQ(p.value_2, 1);
    EXPECT_EQ(p.topovxlogy_point.name, "P1");
    EXPECT_EQ(p.point_attributes.int_1, 7);
    EXPECT_EQ(p.point_attributes.value_4, 1.5);
    EXPECT_EQ(p.point_attributes.ints_6, (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(p.point_attributes.nearest_point.name, "N");
    EXPECT_EQ(p.point_attributes.point_type, rcs::RobotTask::DOCKING);
    EXPECT_EQ(p.point_attributes.path_extends, "");
    EXPECT_EQ(p.point_attributes.point_extends, "");
    EXPECT_EQ(p.point_attributes.int_11, 0);
    EXPECT_EQ(p.int_6, 6);
    EXPECT_EQ(p.action_params, "lift");
    ASSERT_EQ(p.command.size(), 2u);
    EXPECT_EQ(p.command[1].int_1, 12);
    EXPECT_EQ(p.command[1].params, "y");
    EXPECT_TRUE(back.points[0].command.empty());
    EXPECT_TRUE(commtest::hasLog("RCSv2PROTO3 decode : recv robot_task. id and pts: T1, 3", common::debug));

    // Extensions sent by the server arrive.
    rcs_proto3::RobotMessage server;
    auto* point = server.mutable_robot_task()->add_point_info();
    point->mutable_point_attributes()->set_path_extends("{\"k\":2}");
    point->mutable_point_attributes()->set_number_11(11);
    ASSERT_TRUE(codec.decode(server.SerializeAsString(), &out));
    rcs::RobotTask const fromServer = out.Data<rcs::RobotMessage>().content.Data<rcs::RobotTask>();
    EXPECT_EQ(fromServer.points.at(0).point_attributes.path_extends, "{\"k\":2}");
    EXPECT_EQ(fromServer.points.at(0).point_attributes.int_11, 11);
}

TEST(RcsCodec, ReceivedKindsTable) {
    testing::internal::CaptureStdout();
    commtest::installCommSeams();
    testing::internal::GetCapturedStdout();
    commtest::clearRecorded();
    struct Case {
        std::string label;
        rcs_proto3::RobotMessage msg;
        bool ok;
        std::string log;  // the warn line of a refusal
    };
    std::vector<Case> cases(9);
    cases[0].label = "task control with an empty id";
    cases[0].msg.mutable_task_control()->set_params("p");
    cases[0].ok = true;
    cases[1].label = "task control with id and command";
    cases[1].msg.mutable_task_control()->set_task_id("Cancel_T1");
    cases[1].msg.mutable_task_control()->set_control_type(1);
    cases[1].ok = true;
    cases[2].label = "command list";
    cases[2].msg.mutable_robot_command()->add_command()->set_command_type(3);
    cases[2].msg.mutable_robot_command()->mutable_command(0)->set_params("go");
    cases[2].ok = true;
    cases[3].label = "request response";
    cases[3].msg.mutable_request_response()->set_uuid("u");
    cases[3].msg.mutable_request_response()->set_result(true);
    cases[3].ok = true;
    cases[4].label = "heartbeat acknowledgement";
    cases[4].msg.mutable_heart_beat_ack()->set_beat_count(99);
    cases[4].msg.mutable_heart_beat_ack()->set_number_3(3);
    cases[4].msg.set_mac_address("aa");
    cases[4].ok = true;
    cases[5].label = "notice is sent only";
    (*cases[5].msg.mutable_notice()->mutable_notice())["k"] = "v";
    cases[5].log = "RCSv2PROTO3 decode : wrong package.";
    cases[6].label = "request is sent only";
    cases[6].msg.mutable_request()->set_uuid("u");
    cases[6].log = "RCSv2PROTO3 decode : wrong package.";
    cases[7].label = "task control response is sent only";
    cases[7].msg.mutable_task_control_response()->set_state(1);
    cases[7].log = "RCSv2PROTO3 decode : wrong package.";
    cases[8].label = "nothing set (also the empty frame)";
    cases[8].log = "RCSv2PROTO3 decode : wrong package.";

    comm::RCSv2Proto3 codec;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        commtest::clearRecorded();
        VosVariant out(1);
        EXPECT_EQ(codec.decode(c.msg.SerializeAsString(), &out), c.ok);
        if (!c.ok) {
            EXPECT_TRUE(out.IsType<int>());
            EXPECT_TRUE(commtest::hasLog(c.log, common::warn));
            continue;
        }
        rcs::RobotMessage const m = out.Data<rcs::RobotMessage>();
        EXPECT_EQ(m.head.mac_address, "");
    }
    VosVariant out;
    ASSERT_TRUE(codec.decode(cases[0].msg.SerializeAsString(), &out));
    rcs::TaskControl control = out.Data<rcs::RobotMessage>().content.Data<rcs::TaskControl>();
    EXPECT_EQ(control.task_id, "task_control");
    EXPECT_EQ(control.command, 0);
    EXPECT_EQ(control.params, "p");
    EXPECT_EQ(control.aux_byte_1, 1);
    ASSERT_TRUE(codec.decode(cases[1].msg.SerializeAsString(), &out));
    control = out.Data<rcs::RobotMessage>().content.Data<rcs::TaskControl>();
    EXPECT_EQ(control.task_id, "Cancel_T1");
    EXPECT_EQ(control.command, 1);
    ASSERT_TRUE(codec.decode(cases[2].msg.SerializeAsString(), &out));
    rcs::RobotCommand const command = out.Data<rcs::RobotMessage>().content.Data<rcs::RobotCommand>();
    ASSERT_EQ(command.commands.size(), 1u);
    EXPECT_EQ(command.commands[0].int_1, 3);
    EXPECT_EQ(command.commands[0].params, "go");
    ASSERT_TRUE(codec.decode(cases[3].msg.SerializeAsString(), &out));
    EXPECT_TRUE(out.Data<rcs::RobotMessage>().content.Data<rcs::RequestResponse>().flag_2);
    ASSERT_TRUE(codec.decode(cases[4].msg.SerializeAsString(), &out));
    rcs::HeartBeatAck const ack = out.Data<rcs::RobotMessage>().content.Data<rcs::HeartBeatAck>();
    EXPECT_EQ(ack.long_1, 99);
    EXPECT_EQ(ack.int_3, 3);

    commtest::clearRecorded();
    EXPECT_FALSE(codec.decode(std::string("\x0a\x7f", 2), &out));
    EXPECT_TRUE(commtest::hasLog("RCSv2PROTO3 decode : parse failed.", common::warn));
}

TEST(RcsCodec, SentKindsTableAndRefusals) {
    comm::RCSv2Proto3 codec;
    std::string bytes;
    rcs::TaskControl control;
    control.task_id = "T1";
    control.command = 2;
    control.params = "lost";
    ASSERT_TRUE(codec.encode(VosVariant(messageWith(VosVariant(control))), &bytes));
    auto msg = parsed(bytes);
    EXPECT_EQ(msg.task_control().task_id(), "T1");
    EXPECT_EQ(msg.task_control().control_type(), 2);
    EXPECT_EQ(msg.task_control().params(), "");
    EXPECT_EQ(msg.mac_address(), "");

    ASSERT_TRUE(codec.encode(VosVariant(messageWith(VosVariant(rcs::TaskControlResponse{"T2", 4}))), &bytes));
    msg = parsed(bytes);
    EXPECT_EQ(msg.task_control_response().task_id(), "T2");
    EXPECT_EQ(msg.task_control_response().state(), 4);

    ASSERT_TRUE(codec.encode(VosVariant(messageWith(VosVariant(rcs::Request{"u1", 2, 3}))), &bytes));
    msg = parsed(bytes);
    EXPECT_EQ(msg.request().uuid(), "u1");
    EXPECT_EQ(msg.request().number_3(), 3);

    Notice notice;
    notice.insert("b", "2");
    notice.insert("a", "1");
    ASSERT_TRUE(codec.encode(VosVariant(messageWith(VosVariant(notice))), &bytes));
    msg = parsed(bytes);
    EXPECT_EQ(msg.notice().notice().size(), 2u);
    EXPECT_EQ(msg.notice().notice().at("a"), "1");

    struct Case {
        std::string label;
        VosVariant value;
    };
    std::vector<Case> const refused = {
        {"command list is received only", VosVariant(messageWith(VosVariant(rcs::RobotCommand{{{1, "x"}}})))},
        {"acknowledgement is received only", VosVariant(messageWith(VosVariant(rcs::HeartBeatAck{})))},
        {"response is received only", VosVariant(messageWith(VosVariant(rcs::RequestResponse{})))},
        {"message without content", VosVariant(messageWith(VosVariant()))},
        {"not a message", VosVariant(rcs::HeartBeat())},
        {"empty value", VosVariant()},
    };
    for (auto const& c : refused) {
        SCOPED_TRACE(c.label);
        std::string out = "kept";
        EXPECT_FALSE(codec.encode(c.value, &out));
        EXPECT_EQ(out, "kept");
    }
}

TEST(RcsCodec, HostileBytesAreRefusedAndLogged) {
    testing::internal::CaptureStdout();
    commtest::installCommSeams();
    testing::internal::GetCapturedStdout();
    rcs_proto3::RobotMessage good;
    good.mutable_heart_beat_ack()->set_beat_count(5);
    good.set_robot_id("R7");
    std::string const bytes = good.SerializeAsString();
    rcs_proto3::RobotMessage text;
    text.set_robot_id("ab");
    std::string badUtf8 = text.SerializeAsString();
    badUtf8.back() = '\xfe';
    struct Case {
        std::string label;
        std::string bytes;
    };
    std::vector<Case> const cases = {
        {"truncated varint", std::string("\x18\xff", 2)},
        {"length past the end", std::string("\x62\x20\x08", 3)},
        {"cut in the middle", bytes.substr(0, bytes.size() - 2)},
        {"invalid UTF-8", badUtf8},
    };
    comm::RCSv2Proto3 codec;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        commtest::clearRecorded();
        VosVariant out;
        EXPECT_FALSE(codec.decode(c.bytes, &out));
        EXPECT_TRUE(out.IsEmpty());
        EXPECT_TRUE(commtest::hasLog("RCSv2PROTO3 decode : parse failed.", common::warn));
    }
    std::mt19937 rng(7);
    for (int i = 0; i < 10000; ++i) {
        std::string frame;
        if (i % 2 == 0) {
            frame.resize(rng() % 64);
            for (char& ch : frame) ch = static_cast<char>(rng());
        } else {
            frame = bytes;
            for (int k = 0; k < 2; ++k) frame[rng() % frame.size()] = static_cast<char>(rng());
        }
        VosVariant out;
        if (codec.decode(frame, &out)) {
            EXPECT_TRUE(out.IsType<rcs::RobotMessage>());
        }
    }
    VosVariant out;
    EXPECT_TRUE(codec.decode(bytes, &out));
}

// Stands in for a socket.
class SentNode : public CommNode {
public:
    explicit SentNode(int mode, uint16_t port) {
        comm::stCommConfig record;
        record.host = "127.0.0.1";
        record.port = port;
        record.type = 2;
        record.mode = mode;
        record.protocol = comm::PROTO_RCS_V2;
        record.pattern = comm::PATTERN_PROTO3;
        setConfig(record);
    }
    int send_data(VosVariant const& value, unsigned long client) override {
        std::lock_guard<std::mutex> lock(m_lock);
        values.push_back(value);
        clients.push_back(client);
        return 0;
    }
    std::mutex m_lock;
    std::vector<VosVariant> values;
    std::vector<unsigned long> clients;
};

class RcsHandler : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        commtest::installCommSeams();
        commtest::installFleetProbe();
    }
    void SetUp() override { commtest::clearFleetProbe(); }
    comm::RCSv2 handler_;
};

TEST_F(RcsHandler, ReceivedMessagesGoOutWholeAsRobotMessage) {
    rcs_proto3::RobotMessage ack;
    ack.set_robot_id("R7");
    ack.mutable_heart_beat_ack()->set_beat_count(3);
    comm::RCSv2Proto3 codec;
    VosVariant value;
    ASSERT_TRUE(codec.decode(ack.SerializeAsString(), &value));
    handler_.on_data(value, 4);
    auto const got = commtest::robotMessages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].head.robot_id, "R7");
    EXPECT_EQ(got[0].content.Data<rcs::HeartBeatAck>().long_1, 3);

    handler_.on_data(VosVariant(), 4);                     // a frame that did not decode
    handler_.on_data(VosVariant(std::string("text")), 4);  // another type
    handler_.on_status(comm::NET_DISCONNECTED, 4);
    EXPECT_EQ(commtest::robotMessages().size(), 1u);
}

TEST_F(RcsHandler, SendRobotMessageReachesEveryClientConnection) {
    handler_.send_robot_message(messageWith(VosVariant(threePointTask())));  // no node: nothing happens
    SentNode a(comm::MODE_CLIENT, 9101);
    SentNode b(comm::MODE_CLIENT, 9102);
    SentNode server(comm::MODE_SERVER, 9103);
    for (SentNode* n : {&a, &b, &server}) handler_.add_node(n);
    handler_.send_robot_message(messageWith(VosVariant(threePointTask())));
    for (SentNode* n : {&a, &b}) {
        ASSERT_EQ(n->values.size(), 1u);
        EXPECT_EQ(n->clients[0], ~0UL);
        EXPECT_EQ(n->values[0].Data<rcs::RobotMessage>().content.Data<rcs::RobotTask>().points.size(), 3u);
    }
    EXPECT_TRUE(server.values.empty());
    bool empty = false;
    for (SentNode* n : {&a, &b, &server}) {
        comm::stCommConfig record = n->config();
        handler_.remove_node(record, empty);
    }
    EXPECT_TRUE(empty);
}

}  // namespace

}  // namespace rcs_link_test
