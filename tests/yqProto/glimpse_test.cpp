// Wire form of the visual-localization link (glimpse.proto).
#include "wire_cases.h"

#include "proto/glimpse.pb.h"

#include <gtest/gtest.h>

namespace {

using namespace yqproto_test;
using comm_protocol::visoLocationProtol;

// Pins visoLocationProtol to exact bytes in both directions: lambdas build messages whose output
// is compared with hex text, and hex text is parsed and inspected by other lambdas. A tag is the
// field number times 8 plus the wire type, so 48 is field 9 as a varint. The cases centre on the
// oneof behind item_case(), where a selected member is written even at its default value. A last
// test pins the type names.
TEST(GlimpseProto, EncodesGoldenBytes) {
    runEncodeCases({
        {"lift height 100", encoded<visoLocationProtol>([](visoLocationProtol& m) { m.set_lift_height(100); }),
         "48 64"},
        {"lift height 0 still written when selected",
         encoded<visoLocationProtol>([](visoLocationProtol& m) { m.set_lift_height(0); }), "48 00"},
        {"empty state with timestamp 1",
         encoded<visoLocationProtol>([](visoLocationProtol& m) {
             // Touching the sub-message is enough to select it: 2A 00 is field 5 with length 0,
             // and 78 01 is field 15 holding 1.
             m.mutable_state();
             m.set_timestamp(1);
         }),
         "2A 00 78 01"},
        {"relocation with only success",
         encoded<visoLocationProtol>([](visoLocationProtol& m) { m.mutable_reloc()->set_success(true); }),
         "0A 02 38 01"},
        {"pose x 1.0 as float",
         encoded<visoLocationProtol>([](visoLocationProtol& m) { m.mutable_pose()->set_x(1.0f); }),
         "12 05 1D 00 00 80 3F"},
        {"locate flag -1 takes ten bytes",
         encoded<visoLocationProtol>([](visoLocationProtol& m) { m.mutable_locate()->set_flag(-1); }),
         "3A 0B 10 " + kMinusOneVarint},
        {"locate time is field 3, identifier field 4",
         encoded<visoLocationProtol>([](visoLocationProtol& m) {
             // The setters run in the opposite order to the output, because fields are written by
             // number: 18 03 is field 3, 20 04 is field 4.
             m.mutable_locate()->set_id(4);
             m.mutable_locate()->set_timestamp(3);
         }),
         "3A 04 18 03 20 04"},
        {"map change request",
         encoded<visoLocationProtol>([](visoLocationProtol& m) {
             m.mutable_mapc()->set_change(true);
             m.mutable_mapc()->set_module_name("loc2d");
         }),
         "22 09 18 01 2A 05 6C 6F 63 32 64"},
        {"exception code -1",
         encoded<visoLocationProtol>([](visoLocationProtol& m) { m.mutable_exce()->set_code(-1); }),
         "1A 0B 20 " + kMinusOneVarint},
        {"Clear selects nothing and zeroes the timestamp",
         encoded<visoLocationProtol>([](visoLocationProtol& m) {
             // Both a oneof member and a plain field are set first, so the empty result shows that
             // Clear resets the two kinds alike.
             m.set_lift_height(5);
             m.set_timestamp(9);
             m.Clear();
         }),
         ""},
    });
}

// Where a case has a second hex text, the bytes written back differ from those read, as when a
// dropped oneof member or an unknown field is involved.
TEST(GlimpseProto, DecodesGoldenBytes) {
    runDecodeCases({
        {"48 00 selects lift height 0",
         readAs<visoLocationProtol>([](const visoLocationProtol& m) {
             EXPECT_EQ(m.item_case(), visoLocationProtol::kLiftHeight);
             EXPECT_EQ(m.lift_height(), 0u);
         }),
         "48 00", true},
        {"member 9 then member 5 keeps the state",
         readAs<visoLocationProtol>([](const visoLocationProtol& m) {
             // The later member wins. Lift height 100 (hex 64) was read first, yet its getter now
             // gives the default 0, so has_lift_height() is needed to tell unset from zero.
             EXPECT_TRUE(m.has_state());
             EXPECT_FALSE(m.has_lift_height());
             EXPECT_EQ(m.lift_height(), 0u);
         }),
         "48 64 2A 00", true, "2A 00"},
        {"relocation name and success",
         readAs<visoLocationProtol>([](const visoLocationProtol& m) {
             EXPECT_EQ(m.reloc().name(), "n");
             EXPECT_TRUE(m.reloc().success());
         }),
         "0A 05 1A 01 6E 38 01", true},
        {"invalid UTF-8 relocation name refused", readAs<visoLocationProtol>(), "0A 03 1A 01 FF", false},
        {"invalid UTF-8 map name refused", readAs<visoLocationProtol>(), "22 03 22 01 FF", false},
        {"invalid UTF-8 exception description refused", readAs<visoLocationProtol>(), "1A 03 1A 01 FF", false},
        {"unknown field 16 written after field 15", readAs<visoLocationProtol>(), "80 01 01 78 02", true,
         "78 02 80 01 01"},
        {"floor-code detection",
         readAs<visoLocationProtol>([](const visoLocationProtol& m) {
             // Tag 72 is field 14 with a length, and inside it 1A 01 71 is field 3 holding the
             // single letter q.
             EXPECT_EQ(m.qr_detect_result().qr_info(), "q");
         }),
         "72 03 1A 01 71", true},
    });
}

TEST(GlimpseProto, TypeNames) {
    EXPECT_EQ(visoLocationProtol().GetTypeName(), "comm_protocol.visoLocationProtol");
    EXPECT_EQ(comm_protocol::pose().GetTypeName(), "comm_protocol.pose");
    EXPECT_EQ(comm_protocol::exception().GetTypeName(), "comm_protocol.exception");
    EXPECT_EQ(comm_protocol::mapChange().GetTypeName(), "comm_protocol.mapChange");
    EXPECT_EQ(comm_protocol::Locate().GetTypeName(), "comm_protocol.Locate");
}

}  // namespace
