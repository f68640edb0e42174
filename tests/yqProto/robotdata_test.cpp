// Wire form of the robot-data envelope (robotdata.proto) with the payloads it carries.
#include "wire_cases.h"

#include "proto/robotdata.pb.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace yqproto_test;
using comm_protocol::RobotData;

// A row holds what is being shown, the message the lambda builds and the expected bytes in hex. A
// tag byte is the field number times 8 plus the wire type, so 08 is field 1 as a varint, while 12
// and 22 are fields 2 and 4 with a length in front.
TEST(RobotDataProto, EncodesGoldenBytes) {
    runEncodeCases({
        {"nothing set is zero bytes", encoded<RobotData>([](RobotData&) {}), ""},
        {"ROBOT_TASK (0) not written, empty member still written",
         encoded<RobotData>([](RobotData& m) {
             // A proto3 scalar equal to its default is skipped, so this call adds no bytes. The
             // member below is a message in a oneof and has presence, so selecting it alone yields
             // tag 12 with length 00.
             m.set_data_type(RobotData::ROBOT_TASK);
             m.mutable_robot_task();
         }),
         "12 00"},
        {"robot base with exception codes 1 and 300 packed",
         encoded<RobotData>([](RobotData& m) {
             // Reading the expected bytes: 08 02 is the type, 22 05 opens five bytes of robot
             // base, and 32 03 opens three bytes of packed codes. 300 leaves its low seven bits
             // first as AC, with the continuation bit set, then 02.
             m.set_data_type(RobotData::ROBOT_BASE);
             m.mutable_robot_base()->add_exception_codes(1);
             m.mutable_robot_base()->add_exception_codes(300);
         }),
         "08 02 22 05 32 03 01 AC 02"},
        {"task result command -1 as ten-byte varint",
         encoded<RobotData>([](RobotData& m) {
             // A negative value is sign-extended to 64 bits before varint encoding, so -1 fills
             // ten bytes. With its tag 18 the body is 11 bytes, hence the length 0B.
             m.set_data_type(RobotData::ROBOT_TASK_RESULT);
             m.mutable_robot_task_result()->set_command(-1);
         }),
         "08 01 1A 0B 18 " + kMinusOneVarint},
        {"three way points in order",
         encoded<RobotData>([](RobotData& m) {
             // Each point takes five bytes: 22 03 around 0A 01 and the letter. Three of them make
             // 15, the 0F after tag 12.
             for (const char* name : {"a", "b", "c"}) {
                 m.mutable_robot_task()->add_way_points()->set_point_name(name);
             }
         }),
         "12 0F 22 03 0A 01 61 22 03 0A 01 62 22 03 0A 01 63"},
        {"runnig_fsm sorted by key with deterministic output",
         encodedDeterministic<RobotData>([](RobotData& m) {
             m.set_data_type(RobotData::ROBOT_BASE);
             auto& fsm = *m.mutable_robot_base()->mutable_runnig_fsm();
             // The keys go in as b, then a, so the expected order can come only from sorting. Map
             // iteration order is unspecified, and plain serialisation of two entries could not be
             // compared with fixed bytes.
             fsm["b"] = "2";
             fsm["a"] = "1";
         }),
         "08 02 22 10 62 06 0A 01 61 12 01 31 62 06 0A 01 62 12 01 32"},
        {"relocate with its pose",
         encoded<RobotData>([](RobotData& m) {
             m.set_data_type(RobotData::ROBOT_RELOCATE);
             m.mutable_relocate()->mutable_reloc_pose()->set_x(1.0);
         }),
         "08 03 2A 0B 0A 09 09 " + kDoubleOne},
        {"switch map",
         encoded<RobotData>([](RobotData& m) {
             m.set_data_type(RobotData::SWITCH_MAP);
             m.mutable_switch_map()->set_map_id("m");
         }),
         "08 04 32 03 0A 01 6D"},
        {"data_type outside the enumeration",
         encoded<RobotData>([](RobotData& m) { m.set_data_type(static_cast<RobotData::DataType>(9)); }), "08 09"},
        {"selecting robot_base drops the robot_task set before",
         encoded<RobotData>([](RobotData& m) {
             // The members share one oneof, so selecting another destroys the task and its
             // command. A pointer taken from mutable_robot_task() before that would dangle.
             m.mutable_robot_task()->set_command(1);
             m.mutable_robot_base();
         }),
         "22 00"},
    });
}

// The flag after the input bytes tells whether parsing must succeed. Where a further string
// follows, it is the form the message is written back in, given for input that the serialiser
// would have laid out differently.
TEST(RobotDataProto, DecodesGoldenBytes) {
    runDecodeCases({
        {"zero bytes: data_type 0, no member",
         readAs<RobotData>([](const RobotData& m) {
             // An absent data_type reads the same as an explicit ROBOT_TASK, so the type alone
             // cannot show that a task arrived. The oneof case can.
             EXPECT_EQ(m.data_type(), RobotData::ROBOT_TASK);
             EXPECT_EQ(m.robot_data_case(), RobotData::ROBOT_DATA_NOT_SET);
         }),
         "", true},
        {"member holding only defaults reads back as set",
         readAs<RobotData>([](const RobotData& m) { EXPECT_TRUE(m.has_robot_task()); }), "12 00", true},
        {"of two different members the later wins",
         readAs<RobotData>([](const RobotData& m) {
             EXPECT_EQ(m.robot_data_case(), RobotData::kRobotBase);
             EXPECT_FALSE(m.has_robot_task());
         }),
         "12 00 22 00", true, "22 00"},
        {"the same member twice is merged",
         readAs<RobotData>([](const RobotData& m) {
             // Unlike two different members, a second occurrence of the same one adds to the
             // first: task_id comes from the first body and result from the second. Writing back
             // joins them under one tag with length 05.
             EXPECT_EQ(m.robot_task_result().task_id(), "t");
             EXPECT_EQ(m.robot_task_result().result(), 7);
         }),
         "1A 03 0A 01 74 1A 02 20 07", true, "1A 05 0A 01 74 20 07"},
        {"data_type 9 kept", readAs<RobotData>([](const RobotData& m) { EXPECT_EQ(m.data_type(), 9); }), "08 09",
         true},
        {"data_type and member need not agree",
         readAs<RobotData>([](const RobotData& m) {
             // The parser does not relate the two, so a reader that trusts data_type alone would
             // look at an empty robot_base here.
             EXPECT_EQ(m.data_type(), RobotData::ROBOT_BASE);
             EXPECT_TRUE(m.has_robot_task());
         }),
         "08 02 12 00", true},
        {"task result command -1 read back",
         readAs<RobotData>([](const RobotData& m) { EXPECT_EQ(m.robot_task_result().command(), -1); }),
         "1A 0B 18 " + kMinusOneVarint, true},
        {"exception codes packed and single, in arrival order",
         readAs<RobotData>([](const RobotData& m) {
             // Tag 30 carries one code and tag 32 a packed run; a parser must accept both for the
             // same field. Writing back gathers all four codes into one packed run, which shortens
             // the body from 8 to 6 bytes.
             const auto& codes = m.robot_base().exception_codes();
             // The parentheses around the second vector keep the commas in its braces from
             // splitting the macro arguments.
             EXPECT_EQ(std::vector<uint64_t>(codes.begin(), codes.end()), (std::vector<uint64_t>{5, 1, 2, 7}));
         }),
         "22 08 30 05 32 02 01 02 30 07", true, "22 06 32 04 05 01 02 07"},
        {"a repeated runnig_fsm key keeps the later value",
         readAs<RobotData>([](const RobotData& m) { EXPECT_EQ(m.robot_base().runnig_fsm().at("k"), "2"); }),
         "22 10 62 06 0A 01 6B 12 01 31 62 06 0A 01 6B 12 01 32", true, "22 08 62 06 0A 01 6B 12 01 32"},
        {"invalid UTF-8 in a runnig_fsm value refused", readAs<RobotData>(), "22 08 62 06 0A 01 6B 12 01 FF",
         false},
        {"invalid UTF-8 in a runnig_fsm key refused", readAs<RobotData>(), "22 08 62 06 0A 01 FF 12 01 31", false},
        {"invalid UTF-8 in robot_id of a switch map refused", readAs<RobotData>(), "32 03 12 01 FE", false},
        {"MoveInfo fields 2 and 3 kept and written after the known ones",
         readAs<RobotData>([](const RobotData& m) {
             // 10 01 and 18 02 are not in the schema and are held as unknown fields. They are
             // appended after the known ones, so the order changes but the inner length stays 09.
             EXPECT_EQ(m.robot_base().move_info().heading_spot(), "a");
             EXPECT_EQ(m.robot_base().move_info().update_time(), 5u);
         }),
         "22 0B 1A 09 10 01 0A 01 61 18 02 20 05", true, "22 0B 1A 09 0A 01 61 20 05 10 01 18 02"},
        {"unknown field 7 of the envelope written after the member", readAs<RobotData>(), "38 01 08 02 22 00", true,
         "08 02 22 00 38 01"},
        {"relocate with only robot_id parses without reloc_pose",
         readAs<RobotData>([](const RobotData& m) {
             // Without a has_reloc_pose() check the getter would hand out a default pose at the
             // origin, which looks like a real target.
             EXPECT_TRUE(m.has_relocate());
             EXPECT_FALSE(m.relocate().has_reloc_pose());
         }),
         "2A 03 12 01 72", true},
        {"truncated member refused", readAs<RobotData>(), "22 05 32", false},
        {"truncated varint refused", readAs<RobotData>(), "08 FF", false},
    });
}

// Unknown groups nest without limit on the wire; the runtime keeps shallow ones and refuses deep
// ones at its recursion limit instead of running off the stack.
TEST(RobotDataProto, UnknownGroupsKeptUpToTheRecursionLimit) {
    // A depth of 2 gives 7B 7B 7C 7C. The tag bytes are 15 * 8 + 3 and 15 * 8 + 4.
    auto nestedGroups = [](size_t depth) {
        // Start-group and end-group tags of field 15, balanced.
        return std::string(depth, '\x7B') + std::string(depth, '\x7C');
    };
    ScopedProtobufLogSilence quiet;
    RobotData shallow;
    // The runtime's default limit is 100 levels, so 50 passes and 5000 does not. ASSERT is used
    // because the next check needs a parsed message.
    ASSERT_TRUE(shallow.ParseFromString(nestedGroups(50)));
    EXPECT_EQ(shallow.SerializeAsString(), nestedGroups(50));
    EXPECT_FALSE(RobotData().ParseFromString(nestedGroups(5000)));
}

TEST(RobotDataProto, DataTypeFunctions) {
    EXPECT_TRUE(comm_protocol::RobotData_DataType_IsValid(4));
    EXPECT_FALSE(comm_protocol::RobotData_DataType_IsValid(5));
    EXPECT_EQ(comm_protocol::RobotData_DataType_Name(RobotData::ROBOT_RELOCATE), "ROBOT_RELOCATE");
    // A number without a name gives an empty string, so a log line built from the name alone would
    // lose the value.
    EXPECT_EQ(comm_protocol::RobotData_DataType_Name(9), "");
    RobotData::DataType value = RobotData::ROBOT_BASE;
    // Names match by exact case, and a failed parse leaves the output variable untouched, which
    // the next line checks against its earlier value.
    EXPECT_FALSE(comm_protocol::RobotData_DataType_Parse("switch_map", &value));
    EXPECT_EQ(value, RobotData::ROBOT_BASE);
    EXPECT_TRUE(comm_protocol::RobotData_DataType_Parse("SWITCH_MAP", &value));
    EXPECT_EQ(value, 4);
    EXPECT_EQ(RobotData().GetTypeName(), "comm_protocol.RobotData");
}

TEST(RobotDataProto, ClearMemberActsOnlyOnTheSelectedOne) {
    RobotData message;
    message.mutable_switch_map()->set_map_id("m");
    // Clearing a member that is not selected does nothing; it must not wipe the one that is.
    message.clear_robot_task();
    EXPECT_TRUE(message.has_switch_map());
    message.clear_switch_map();
    EXPECT_EQ(message.robot_data_case(), RobotData::ROBOT_DATA_NOT_SET);
}

}  // namespace
