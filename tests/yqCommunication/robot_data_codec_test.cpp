// The robot-data codec against RobotData messages built and read with the plain protocol-buffer
// classes, and against hostile bytes.

#include <gtest/gtest.h>

#include <random>

#include "comm_seams.h"
#include "proto/robotdata.pb.h"
#include "yqCommon/VosVariant.h"
#include "yqCommon/stRelocateExtends.h"
#include "yqCommon/stRobotBase.h"
#include "yqCommon/stSwitchMapExtends.h"
#include "yqCommon/stTask.h"
#include "yqCommon/stTaskResult.h"
#include "yqCommunication/RobotDataProto3.h"

namespace {

using comm_protocol::RobotData;

std::string bytesOf(RobotData const& msg) { return msg.SerializeAsString(); }

// The factory returns a base ProtocolCodec pointer, so the dynamic_cast is what proves which codec
// was built. The pattern is checked separately because it is read from the object itself.
TEST(RobotDataCodec, FactoryMakesItForProtobufPatternAndProtocolThree) {
    std::unique_ptr<ProtocolCodec> codec(ProtocolCodec::CreateCodec(comm::PATTERN_PROTO3, comm::PROTO_ROBOT_DATA));
    ASSERT_NE(codec, nullptr);
    EXPECT_NE(dynamic_cast<comm::RobotDataProto3*>(codec.get()), nullptr);
    EXPECT_EQ(codec->m_pattern, comm::PATTERN_PROTO3);
}

// One codec decodes the whole table in turn, so a refused frame must not affect the next one.
// Command and robot are compared only for accepted frames; the zeros and empty texts in the
// refused rows are fillers.
TEST(RobotDataCodec, DecodeTable) {
    struct Case {
        std::string label;
        std::string bytes;
        bool ok;
        int command;
        std::string robot;
    };
    // The type field alone carries no order, so a frame holding nothing else is refused.
    RobotData onlyType;
    onlyType.set_data_type(comm_protocol::RobotData_DataType_ROBOT_TASK);

    // The type says map switch but the payload is a task. Decoding yields command 400 for R7, so
    // the payload member that is present decides, not data_type.
    RobotData taskUnderSwitchType;
    taskUnderSwitchType.set_data_type(comm_protocol::RobotData_DataType_SWITCH_MAP);
    taskUnderSwitchType.mutable_robot_task()->set_command(400);
    taskUnderSwitchType.mutable_robot_task()->set_robot_id("R7");

    // Calling mutable_reloc_pose() without setting a coordinate still marks the pose as present.
    // That tells a relocation to 0, 0, 0, which is accepted as command 1, from the next message,
    // which has no pose and is refused.
    RobotData zeroPose;
    zeroPose.mutable_relocate()->mutable_reloc_pose();

    RobotData noPose;
    noPose.mutable_relocate()->set_robot_id("R7");

    // The codec does not filter by robot. It hands R8 through in robot_id, so that the receiver
    // can decide whether the order is its own.
    RobotData otherRobotReloc;
    otherRobotReloc.mutable_relocate()->mutable_reloc_pose()->set_x(1);
    otherRobotReloc.mutable_relocate()->set_robot_id("R8");

    RobotData switchMap;
    switchMap.mutable_switch_map()->set_map_id("m2");
    switchMap.mutable_switch_map()->set_robot_id("R7");

    // Results and statuses travel from the robot outwards. They parse without error, yet decode
    // refuses them because they hold no order.
    RobotData result;
    result.mutable_robot_task_result()->set_task_id("x");
    RobotData status;
    status.mutable_robot_base()->set_robot_id("R7");

    std::vector<Case> const cases = {
        {"only data_type", bytesOf(onlyType), false, 0, ""},
        {"task under a switch-map type", bytesOf(taskUnderSwitchType), true, 400, "R7"},
        {"relocation with an all-zero pose", bytesOf(zeroPose), true, 1, ""},
        {"relocation without pose", bytesOf(noPose), false, 0, ""},
        {"relocation keeps its robot for the filter", bytesOf(otherRobotReloc), true, 1, "R8"},
        {"map switch", bytesOf(switchMap), true, 14, "R7"},
        {"a result is the robot's own kind", bytesOf(result), false, 0, ""},
        {"a status is the robot's own kind", bytesOf(status), false, 0, ""},
        {"empty frame", std::string(), false, 0, ""},
        {"garbage", std::string("\xff\xff\xff\xff\xff", 5), false, 0, ""},
    };
    comm::RobotDataProto3 codec;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // The text acts as a marker: if a refused frame wrote anything to the output, the variant
        // would no longer hold a string.
        VosVariant out(std::string("untouched"));
        EXPECT_EQ(codec.decode(c.bytes, &out), c.ok);
        if (!c.ok) {
            EXPECT_TRUE(out.IsType<std::string>());
            // The output still holds the marker text here, so the task checks below do not apply.
            continue;
        }
        ASSERT_TRUE(out.IsType<stTask>());
        stTask const task = out.Data<stTask>();
        EXPECT_EQ(task.command, c.command);
        EXPECT_EQ(task.robot_id, c.robot);
    }
}

// Only theta is set in the message, so the other values checked here show what the decoder leaves
// at the record's defaults, such as sub_command at -100 and need_response at true.
TEST(RobotDataCodec, DecodedTaskStartsFromTheRecordDefaults) {
    RobotData msg;
    msg.mutable_relocate()->mutable_reloc_pose()->set_theta(0.25);
    comm::RobotDataProto3 codec;
    VosVariant out;
    ASSERT_TRUE(codec.decode(msg.SerializeAsString(), &out));
    stTask const task = out.Data<stTask>();
    EXPECT_EQ(task.sub_command, -100);
    EXPECT_EQ(task.priority, 0);
    EXPECT_TRUE(task.need_response);
    EXPECT_TRUE(task.way_points.empty());
    // The relocation pose travels in the task's extension as its first candidate, not as a way
    // point, which is why way_points stays empty while theta 0.25 is found here.
    auto const ext = stRelocateExtends::of(task);
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(ext->candidates.at(0).theta, 0.25);
}

// Encoding is the reverse selection of decoding: results and statuses are written, while a task is
// refused. Both data_type and the payload member are checked, since a reader may go by either.
TEST(RobotDataCodec, EncodesResultsAndStatusOnly) {
    comm::RobotDataProto3 codec;
    std::string bytes;
    ASSERT_TRUE(codec.encode(VosVariant(stTaskResult{"abc", "R7", 1, 0}), &bytes));
    RobotData msg;
    ASSERT_TRUE(msg.ParseFromString(bytes));
    EXPECT_EQ(msg.data_type(), comm_protocol::RobotData_DataType_ROBOT_TASK_RESULT);
    ASSERT_EQ(msg.robot_data_case(), RobotData::kRobotTaskResult);
    EXPECT_EQ(msg.robot_task_result().task_id(), "abc");
    EXPECT_EQ(msg.robot_task_result().robot_id(), "R7");
    EXPECT_EQ(msg.robot_task_result().command(), 1);
    EXPECT_EQ(msg.robot_task_result().result(), 0);

    stRobotBase base;
    base.robot_id = "R7";
    ASSERT_TRUE(codec.encode(VosVariant(base), &bytes));
    // ParseFromString clears the message first, so nothing of the task result read above can
    // satisfy the status checks.
    ASSERT_TRUE(msg.ParseFromString(bytes));
    EXPECT_EQ(msg.data_type(), comm_protocol::RobotData_DataType_ROBOT_BASE);
    ASSERT_EQ(msg.robot_data_case(), RobotData::kRobotBase);
    EXPECT_EQ(msg.robot_base().robot_id(), "R7");

    struct Case {
        std::string label;
        VosVariant value;
    };
    // The event is a robot report too, but this codec has no encoding for it and returns false,
    // just as for an empty variant or a type it does not know.
    std::vector<Case> const refused = {
        {"event", VosVariant(stRobotEvent{"R7", 3})},
        {"task", VosVariant(stTask())},
        {"empty value", VosVariant()},
        {"text", VosVariant(std::string("x"))},
    };
    for (auto const& c : refused) {
        SCOPED_TRACE(c.label);
        // A refused value must leave the caller's buffer as it was, so the buffer starts with a
        // text that can be recognised afterwards.
        std::string out = "kept";
        EXPECT_FALSE(codec.encode(c.value, &out));
        EXPECT_EQ(out, "kept");
    }
}

TEST(RobotDataCodec, HostileBytesAreRefusedAndLoggedWithoutHarm) {
    // The capture swallows anything printed while the seams are installed. The seams have to be in
    // place before the first decode, because the checks below read the recorded log lines.
    testing::internal::CaptureStdout();
    commtest::installCommSeams();
    testing::internal::GetCapturedStdout();
    RobotData good;
    good.mutable_robot_task()->set_command(400);
    good.mutable_robot_task()->set_robot_task_id("t1");
    // The three way points make the frame long enough to cut and mutate, and their count is
    // checked again at the end of the test.
    for (int i = 0; i < 3; ++i) good.mutable_robot_task()->add_way_points()->set_point_name("p");
    std::string const bytes = good.SerializeAsString();

    struct Case {
        std::string label;
        std::string bytes;
        // Most cases fail in the parser and share this prefix; a row gives its own text only when
        // the frame is dropped at a later stage.
        std::string log = "RobotDataProto3 decode : parse failed, ";
    };
    std::string badUtf8 = good.SerializeAsString();
    {
        RobotData m;
        // The id is the only field set, so its text ends the serialised frame. Replacing the last
        // byte changes no length, and the frame stays well formed apart from the text encoding,
        // which proto3 checks while parsing.
        m.mutable_robot_task()->set_robot_task_id("ab");
        badUtf8 = m.SerializeAsString();
        badUtf8[badUtf8.size() - 1] = '\xff';  // the id's last byte is no UTF-8
    }
    // The wrong wire type expects a different line because protocol buffers keep such a field as
    // unknown instead of failing. Parsing succeeds, no payload member is set, and the frame is
    // dropped for carrying no order.
    std::vector<Case> const cases = {
        {"truncated varint", std::string("\x08\xff\xff", 3)},
        {"length past the end", std::string("\x12\x7f\x08\x01", 4)},
        {"wrong wire type for the task", std::string("\x15\x01\x02\x03\x04", 5),
         "RobotDataProto3 decode : message carries no order, dropped."},
        {"cut in the middle", bytes.substr(0, bytes.size() / 2)},
        {"invalid UTF-8 in a text", badUtf8},
    };
    comm::RobotDataProto3 codec;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        // Without clearing, the line left by an earlier case with the same prefix would satisfy
        // the check for this one.
        commtest::clearRecorded();
        VosVariant out;
        EXPECT_FALSE(codec.decode(c.bytes, &out));
        EXPECT_TRUE(out.IsEmpty());
        EXPECT_TRUE(commtest::hasLogPrefix(c.log));
    }
    commtest::clearRecorded();
    RobotData noPose;
    noPose.mutable_relocate()->set_robot_id("R7");
    VosVariant out;
    EXPECT_FALSE(codec.decode(bytesOf(noPose), &out));
    // This frame is valid protobuf, so the refusal comes from the order rules and not from the
    // parser. The full text and the warning level are both compared.
    EXPECT_TRUE(commtest::hasLog("RobotDataProto3 decode : relocation without a pose dropped.", common::warn));

    // Random frames and random mutations of a good one: never a crash; a decoded value is a task.
    std::mt19937 rng(40);
    int decoded = 0;
    // The generator has a fixed seed, so a failing run can be repeated. Even rounds build a frame
    // of 0 to 63 random bytes, which includes the empty frame; odd rounds damage a copy of the
    // good frame.
    for (int i = 0; i < 10000; ++i) {
        std::string frame;
        if (i % 2 == 0) {
            frame.resize(rng() % 64);
            for (char& ch : frame) ch = static_cast<char>(rng());
        } else {
            frame = bytes;
            // The length stays the same and positions may repeat, so at most three bytes differ.
            // Such frames often get past the outer layers of the parser, which purely random bytes
            // seldom do.
            for (int k = 0; k < 3; ++k) frame[rng() % frame.size()] = static_cast<char>(rng());
        }
        VosVariant out;
        if (codec.decode(frame, &out)) {
            // The count is printed and not checked, because a mutated frame may still be a valid
            // order, for instance when only a letter of a name changed.
            ++decoded;
            EXPECT_TRUE(out.IsType<stTask>());
        }
    }
    std::cout << "random frames decoded as orders: " << decoded << " of 10000" << std::endl;
    // After all the refused frames the same codec must still decode the intact one, with its three
    // way points.
    EXPECT_TRUE(codec.decode(bytes, &out));
    EXPECT_EQ(out.Data<stTask>().way_points.size(), 3u);
}

}  // namespace

// 261 MB of empty fleet frames in 30 s rolled comm.log over: a peer repeating a refused frame gets its
// first lines logged, then one every few seconds with the count (the interval is not reached here).
TEST(RobotDataCodec, RepeatedRefusedFramesAreRateLimited) {
    testing::internal::CaptureStdout();
    commtest::installCommSeams();
    testing::internal::GetCapturedStdout();
    commtest::clearRecorded();
    comm::RobotDataProto3 codec;
    // The same codec object takes all 20000 frames. An empty frame parses as an empty message, so
    // it is refused for carrying no order, and the return value stays false even when the log line
    // is held back.
    for (int n = 0; n < 20000; ++n) {
        VosVariant out;
        EXPECT_FALSE(codec.decode(std::string(), &out));
    }
    std::size_t lines = 0;
    for (auto const& line : commtest::logs()) {
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test. Other recorded lines are not counted.
        if (line.text.rfind("RobotDataProto3 decode : message carries no order", 0) == 0) ++lines;
    }
    // Equality checks both sides of the limit: fewer lines would mean the first refusals were
    // hidden, more would mean the burst was not capped.
    EXPECT_EQ(lines, static_cast<std::size_t>(comm::kPeerLineBurst));
}
