// Wire form of the fleet-server protocol (rcs.proto): envelope, status and task messages.
#include "wire_cases.h"

#include "proto/rcs.pb.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace yqproto_test;
using rcs_proto3::RobotMessage;
using PointType = rcs_proto3::RobotTask_PointInfo_PointAttributes_PointType;

// Fixes the bytes of RobotMessage by building envelopes in lambdas and comparing them with hex
// text, then reads hex text back and inspects the result. Tags are the field number times 8 plus
// the wire type, and each length counts the bytes after it, so a change deep inside shifts the
// lengths around it. The remaining tests cover what the tables cannot show: output that its own
// parser refuses, ownership of oneof members, the PointType helper functions and the type names.
TEST(RcsProto, EncodesGoldenBytes) {
    runEncodeCases({
        {"empty envelope is zero bytes", encoded<RobotMessage>([](RobotMessage&) {}), ""},
        {"empty heart_beat still written after the head fields",
         encoded<RobotMessage>([](RobotMessage& m) {
             // The three head fields give 0A, 12 and 18. The last call stores no value, yet
             // selecting the member is enough to produce 22 00, field 4 with length 0.
             m.set_robot_id("r1");
             m.set_map_id("m");
             m.set_sequence(1);
             m.mutable_heart_beat();
         }),
         "0A 02 72 31 12 01 6D 18 01 22 00"},
        {"sequence 0 not written", encoded<RobotMessage>([](RobotMessage& m) { m.set_sequence(0); }), ""},
        {"negative sequence takes ten bytes",
         encoded<RobotMessage>([](RobotMessage& m) { m.set_sequence(-1); }), "18 " + kMinusOneVarint},
        {"mac_address follows the oneof member",
         encoded<RobotMessage>([](RobotMessage& m) {
             // Set first but written last: output follows field numbers, so the oneof member at
             // field 7 (3A) comes before mac_address at field 13 (6A).
             m.set_mac_address("ab");
             m.mutable_task_control_response()->set_task_id("t");
         }),
         "3A 03 0A 01 74 6A 02 61 62"},
        {"numbers_10 packed with tag 82",
         encoded<RobotMessage>([](RobotMessage& m) {
             // The lengths build up from the inside: 1 takes one byte and -1 takes ten, giving 0B;
             // a tag and a length byte make that 0D, and two more make it 0F.
             auto* body = m.mutable_heart_beat()->mutable_noumenon_info();
             body->add_numbers_10(1);
             body->add_numbers_10(-1);
         }),
         "22 0F 1A 0D 52 0B 01 " + kMinusOneVarint},
        {"empty robot_task is tag and length 0", encoded<RobotMessage>([](RobotMessage& m) { m.mutable_robot_task(); }),
         "2A 00"},
        {"robot_task with identifier and no points is field 1 alone",
         encoded<RobotMessage>([](RobotMessage& m) { m.mutable_robot_task()->set_task_id("7"); }), "2A 03 0A 01 37"},
        {"present all-default topovxlogy_point writes 34 0",
         encoded<RobotMessage>([](RobotMessage& m) {
             // Adding the point and touching its sub-message creates two nested levels without a
             // value. The inner one is 22 00 (decimal 34 0), and the point around it is 1A 02.
             m.mutable_robot_task()->add_point_info()->mutable_topovxlogy_point();
         }),
         "2A 04 1A 02 22 00"},
        {"numbers_6 of 1 and -1: tag 50, length 11",
         encoded<RobotMessage>([](RobotMessage& m) {
             // Tag 32 is decimal 50, field 6 with a length. The payload is 1 + 10 = 11 bytes (0B),
             // and the three levels around it add two bytes each: 0D, 0F, 11.
             auto* attributes = m.mutable_robot_task()->add_point_info()->mutable_point_attributes();
             attributes->add_numbers_6(1);
             attributes->add_numbers_6(-1);
         }),
         "2A 11 1A 0F 2A 0D 32 0B 01 " + kMinusOneVarint},
        {"point_type outside the enumeration written as its varint",
         encoded<RobotMessage>([](RobotMessage& m) {
             // The cast is needed because 100 has no enumerator. proto3 enumerations are open, so
             // the number goes out unchanged as 40 64, field 8 holding 100.
             m.mutable_robot_task()->add_point_info()->mutable_point_attributes()->set_point_type(
                 static_cast<PointType>(100));
         }),
         "2A 06 1A 04 2A 02 40 64"},
        {"a NaN double is written",
         encoded<RobotMessage>([](RobotMessage& m) {
             // A NaN has non-zero bits, so it is not taken for the default. Doubles are
             // little-endian, which puts the exponent bytes F8 7F at the end.
             m.mutable_heart_beat()->mutable_noumenon_info()->set_value_11(std::numeric_limits<double>::quiet_NaN());
         }),
         "22 0B 1A 09 59 00 00 00 00 00 00 F8 7F"},
        // protobuf 3.9 left a negative zero out; the 3.21 runtime compares the bit pattern and
        // writes it. Peers read it back as -0.0, which equals 0.0.
        {"negative zero double written by the installed runtime",
         encoded<RobotMessage>([](RobotMessage& m) {
             // Only the sign bit is set, and it lands in the final byte as 80. The value takes
             // eight bytes after tag 11, so the lengths outwards are 09, 0B and 0D.
             m.mutable_heart_beat()->mutable_noumenon_info()->mutable_location()->set_x(-0.0);
         }),
         "22 0D 1A 0B 3A 09 11 00 00 00 00 00 00 00 80"},
        {"notice map entry: key field 1, value field 2",
         encoded<RobotMessage>([](RobotMessage& m) { (*m.mutable_notice()->mutable_notice())["k"] = "v"; }),
         "5A 08 0A 06 0A 01 6B 12 01 76"},
        {"notice entries sorted by key with deterministic output",
         encodedDeterministic<RobotMessage>([](RobotMessage& m) {
             // The keys are inserted in reverse on purpose. A protobuf map has no fixed iteration
             // order, so comparing bytes for two entries needs the deterministic encoder.
             auto& notice = *m.mutable_notice()->mutable_notice();
             notice["b"] = "2";
             notice["a"] = "1";
         }),
         "5A 10 0A 06 0A 01 61 12 01 31 0A 06 0A 01 62 12 01 32"},
        {"heart_beat_ack beat_count",
         encoded<RobotMessage>([](RobotMessage& m) { m.mutable_heart_beat_ack()->set_beat_count(1); }), "62 02 08 01"},
        {"request then request_response replaces the member",
         encoded<RobotMessage>([](RobotMessage& m) {
             // Both are members of one oneof, so selecting the second discards the first along
             // with its uuid. Only 52 02 10 01 remains: field 10 holding field 2 as true.
             m.mutable_request()->set_uuid("u");
             m.mutable_request_response()->set_result(true);
         }),
         "52 02 10 01"},
    });
}

// Accepted inputs come with checks on the parsed message, and some with a second hex text for the
// bytes written back where these differ from the input. Refused inputs end in false.
TEST(RcsProto, DecodesGoldenBytes) {
    runDecodeCases({
        {"zero bytes: no member set",
         readAs<RobotMessage>([](const RobotMessage& m) {
             EXPECT_EQ(m.robot_message_case(), RobotMessage::ROBOT_MESSAGE_NOT_SET);
         }),
         "", true},
        {"empty heart_beat selects case 4",
         readAs<RobotMessage>([](const RobotMessage& m) { EXPECT_EQ(m.robot_message_case(), 4); }), "22 00", true},
        {"heart_beat then notice keeps only the notice",
         readAs<RobotMessage>([](const RobotMessage& m) {
             // Field 4 arrives before field 11, and the later oneof member replaces the earlier
             // one, so the rewritten bytes are shorter than the input.
             EXPECT_TRUE(m.has_notice());
             EXPECT_FALSE(m.has_heart_beat());
         }),
         "22 00 5A 00", true, "5A 00"},
        {"the same member twice is merged",
         readAs<RobotMessage>([](const RobotMessage& m) {
             // Repeating the same member merges instead of replacing: the first part carries field
             // 5 (ip), the second field 6 (5), and they are written back as one member of length
             // 06.
             EXPECT_EQ(m.heart_beat().ip(), "ip");
             EXPECT_EQ(m.heart_beat().number_6(), 5);
         }),
         "22 04 2A 02 69 70 22 02 30 05", true, "22 06 2A 02 69 70 30 05"},
        {"ten-byte sequence reads -1",
         readAs<RobotMessage>([](const RobotMessage& m) { EXPECT_EQ(m.sequence(), -1); }), "18 " + kMinusOneVarint,
         true},
        {"numbers_10 as single elements with tag 80",
         readAs<RobotMessage>([](const RobotMessage& m) {
             // The size is asserted first because reading element 1 of a shorter list would be out
             // of range. Tag 50 marks unpacked elements, which the runtime accepts and writes back
             // packed under 52.
             ASSERT_EQ(m.heart_beat().noumenon_info().numbers_10_size(), 2);
             EXPECT_EQ(m.heart_beat().noumenon_info().numbers_10(1), 2);
         }),
         "22 06 1A 04 50 01 50 02", true, "22 06 1A 04 52 02 01 02"},
        {"numbers_10 packed and single mixed, in arrival order",
         readAs<RobotMessage>([](const RobotMessage& m) {
             // The input holds 1 alone, 2 and 3 packed, then 4 alone. They are appended to one
             // list and written as a single packed run, which shrinks the body from eight bytes to
             // six.
             const auto& list = m.heart_beat().noumenon_info().numbers_10();
             EXPECT_EQ(std::vector<int64_t>(list.begin(), list.end()), (std::vector<int64_t>{1, 2, 3, 4}));
         }),
         "22 0A 1A 08 50 01 52 02 02 03 50 04", true, "22 08 1A 06 52 04 01 02 03 04"},
        {"numbers_6 as two single elements with tag 48",
         readAs<RobotMessage>([](const RobotMessage& m) {
             // Both forms happen to need 13 bytes: 30 01 plus 30 and ten bytes, or 32 0B 01 and
             // ten bytes. The outer lengths 0D, 0F and 11 therefore stay the same.
             const auto& list = m.robot_task().point_info(0).point_attributes().numbers_6();
             EXPECT_EQ(std::vector<int32_t>(list.begin(), list.end()), (std::vector<int32_t>{1, -1}));
         }),
         "2A 11 1A 0F 2A 0D 30 01 30 " + kMinusOneVarint, true, "2A 11 1A 0F 2A 0D 32 0B 01 " + kMinusOneVarint},
        {"point_type 100 kept",
         readAs<RobotMessage>([](const RobotMessage& m) {
             EXPECT_EQ(m.robot_task().point_info(0).point_attributes().point_type(), 100);
         }),
         "2A 06 1A 04 2A 02 40 64", true},
        {"a repeated notice key keeps the later value",
         readAs<RobotMessage>([](const RobotMessage& m) {
             // A map entry travels as a small message with key and value, so a key can occur twice
             // on the wire. The later entry overwrites the earlier, and only one is written back.
             ASSERT_EQ(m.notice().notice().size(), 1u);
             EXPECT_EQ(m.notice().notice().at("k"), "2");
         }),
         "5A 10 0A 06 0A 01 6B 12 01 31 0A 06 0A 01 6B 12 01 32", true, "5A 08 0A 06 0A 01 6B 12 01 32"},
        {"a notice entry without value gives the empty text",
         readAs<RobotMessage>([](const RobotMessage& m) { EXPECT_EQ(m.notice().notice().at("k"), ""); }),
         "5A 05 0A 03 0A 01 6B", true, "5A 07 0A 05 0A 01 6B 12 00"},
        {"unknown field 14 kept and written after field 13", readAs<RobotMessage>(), "70 05 6A 01 61", true,
         "6A 01 61 70 05"},
        {"field 2 of RobotTask kept and written after field 3", readAs<RobotMessage>(), "2A 04 10 05 1A 00", true,
         "2A 04 1A 00 10 05"},
        {"known field number with another wire type stays unknown",
         readAs<RobotMessage>([](const RobotMessage& m) { EXPECT_EQ(m.sequence(), 0); }), "1A 01 41", true},
        {"invalid UTF-8 in robot_id refused", readAs<RobotMessage>(), "0A 01 FF", false},
        {"invalid UTF-8 in a notice key refused", readAs<RobotMessage>(), "5A 06 0A 04 0A 02 C3 28", false},
        {"invalid UTF-8 in a notice value refused", readAs<RobotMessage>(), "5A 08 0A 06 0A 01 6B 12 01 FF", false},
        {"invalid UTF-8 in TaskControl params refused", readAs<RobotMessage>(), "32 03 1A 01 FF", false},
        {"length beyond the end refused", readAs<RobotMessage>(), "22 05 0A", false},
    });
}

// Shows that the two directions differ: serialising a bad string only logs it and still emits the
// byte, while parsing the same bytes fails. A sender can thus produce a message that its peer
// refuses.
TEST(RcsProto, TaskControlWithInvalidUtf8IsWrittenButNotRead) {
    RobotMessage message;
    message.mutable_task_control()->set_params("\xFF");
    std::string bytes;
    {
        // The inner scope restores the log handler once the bytes exist. The second guard below
        // then covers the parse until the test ends.
        ScopedProtobufLogSilence quiet;  // the runtime logs the bad string
        bytes = message.SerializeAsString();
    }
    EXPECT_EQ(toHex(bytes), "32 03 1A 01 FF");
    ScopedProtobufLogSilence quiet;
    EXPECT_FALSE(RobotMessage().ParseFromString(bytes));
}

// The message adopts the raw pointer, so the test must not delete it. Selecting the new member
// also destroys the heart_beat that was set before.
TEST(RcsProto, SetAllocatedTakesOwnershipAndClearsTheOther) {
    RobotMessage message;
    message.mutable_heart_beat()->set_ip("x");
    auto* notice = new rcs_proto3::Notice;
    message.set_allocated_notice(notice);
    EXPECT_EQ(message.robot_message_case(), RobotMessage::kNotice);
    // Equal addresses prove that the object was adopted rather than copied.
    EXPECT_EQ(&message.notice(), notice);
    // Passing null clears the whole oneof even though the selected member is the notice, not a
    // request. The adopted notice is destroyed here, so the local pointer must not be used
    // afterwards.
    message.set_allocated_request(nullptr);
    EXPECT_EQ(message.robot_message_case(), RobotMessage::ROBOT_MESSAGE_NOT_SET);
}

// Valid numbers run from 0 to 5. Others are reported as invalid and have an empty name, although
// the message itself can carry them, as the cases with 100 show.
TEST(RcsProto, PointTypeFunctions) {
    struct Case {
        const char* label;
        int value;
        bool valid;
        const char* name;
    };
    for (const Case& c : std::vector<Case>{{"first", 0, true, "ORDINARY"},
                                           {"last", 5, true, "ROLLER"},
                                           {"dispatch controller's 100", 100, false, ""},
                                           {"negative", -1, false, ""}}) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(rcs_proto3::RobotTask_PointInfo_PointAttributes_PointType_IsValid(c.value), c.valid);
        EXPECT_EQ(rcs_proto3::RobotTask_PointInfo_PointAttributes_PointType_Name(c.value), c.name);
    }
    // Starting from a known value shows that a failed parse leaves the output alone. Names are
    // case-sensitive: docking is refused, while DOCKING gives 4.
    PointType value = rcs_proto3::RobotTask_PointInfo_PointAttributes_PointType_REST;
    EXPECT_FALSE(rcs_proto3::RobotTask_PointInfo_PointAttributes_PointType_Parse("docking", &value));
    EXPECT_EQ(value, rcs_proto3::RobotTask_PointInfo_PointAttributes_PointType_REST);
    EXPECT_TRUE(rcs_proto3::RobotTask_PointInfo_PointAttributes_PointType_Parse("DOCKING", &value));
    EXPECT_EQ(value, 4);
}

// Nested C++ classes are joined with underscores, but the reported name uses dots for each level.
TEST(RcsProto, TypeNamesKeepTheSchemaPath) {
    EXPECT_EQ(RobotMessage().GetTypeName(), "rcs_proto3.RobotMessage");
    EXPECT_EQ(rcs_proto3::HeartBeat_NoumenonInfo_RobotShape().GetTypeName(),
              "rcs_proto3.HeartBeat.NoumenonInfo.RobotShape");
    EXPECT_EQ(rcs_proto3::RobotTask_PointInfo_PointAttributes().GetTypeName(),
              "rcs_proto3.RobotTask.PointInfo.PointAttributes");
    EXPECT_EQ(rcs_proto3::RobotCommand_Command().GetTypeName(), "rcs_proto3.RobotCommand.Command");
}

}  // namespace
