// Wire form of the display link (uidata.proto).
#include "wire_cases.h"

#include "proto/uidata.pb.h"

#include <gtest/gtest.h>

namespace {

using namespace yqproto_test;
using namespace comm_protocol;

// A tag byte is the field number times 8 plus the wire type: member 2 gives 2*8+2 = 0x12, member
// 13 gives 0x6A and member 14 gives 0x72. The two -1 cases differ on purpose: the type is a plain
// varint of ten bytes, so its message is 1+10 = 0x0B long, while the lidar location is zigzag
// coded and -1 becomes the single byte 01.
TEST(UiDataProto, EncodesGoldenBytes) {
    runEncodeCases({
        {"no member selected is zero bytes", encoded<UiDatagram>([](UiDatagram&) {}), ""},
        {"heartbeat with uuid abc",
         encoded<UiDatagram>([](UiDatagram& m) { m.mutable_heartbeat()->set_uuid("abc"); }),
         "12 05 0A 03 61 62 63"},
        {"heartbeat with empty uuid", encoded<UiDatagram>([](UiDatagram& m) { m.mutable_heartbeat(); }), "12 00"},
        {"online announcement with type -1",
         encoded<UiDatagram>([](UiDatagram& m) { m.mutable_online_info()->set_type(-1); }),
         "0A 0B 10 " + kMinusOneVarint},
        {"data pool a=1",
         encoded<UiDatagram>([](UiDatagram& m) { (*m.mutable_data_pool()->mutable_kv_state())["a"] = "1"; }),
         "6A 08 0A 06 0A 01 61 12 01 31"},
        {"data pool b, a, ba written a, b, ba with deterministic output",
         encodedDeterministic<UiDatagram>([](UiDatagram& m) {
             // Taken by reference so the writes land in the message's own map. The entries come
             // out sorted by key whatever the insertion order, and take 8+8+9 = 25 = 0x19 bytes.
             auto& pool = *m.mutable_data_pool()->mutable_kv_state();
             pool["b"] = "2";
             pool["a"] = "1";
             pool["ba"] = "3";
         }),
         "6A 19 0A 06 0A 01 61 12 01 31 0A 06 0A 01 62 12 01 32 0A 07 0A 02 62 61 12 01 33"},
        {"laser scan of lidar -1", encoded<UiDatagram>([](UiDatagram& m) { m.mutable_laser_scan()->set_location(-1); }),
         "1A 02 08 01"},
        {"point cloud is member 14", encoded<UiDatagram>([](UiDatagram& m) { m.mutable_pcloud(); }), "72 00"},
        {"KVState key and value",
         encoded<KVState>([](KVState& m) {
             m.set_key("k");
             m.set_value("v");
         }),
         "0A 01 6B 12 01 76"},
    });
}

// A row without a last value must write back exactly its input. The rows that give one are those
// where parsing normalises: a dropped oneof member, a merged message, a repeated map key, or an
// unknown field moved behind the known ones.
TEST(UiDataProto, DecodesGoldenBytes) {
    runDecodeCases({
        {"zero bytes select nothing",
         readAs<UiDatagram>([](const UiDatagram& m) { EXPECT_EQ(m.Item_case(), UiDatagram::ITEM_NOT_SET); }), "",
         true},
        {"12 00 selects an empty heartbeat",
         readAs<UiDatagram>([](const UiDatagram& m) {
             // heartbeat() on an unset member returns the default instance, whose uuid is also
             // empty, so only this check proves that the member was selected.
             ASSERT_TRUE(m.has_heartbeat());
             EXPECT_EQ(m.heartbeat().uuid(), "");
         }),
         "12 00", true},
        {"member 1 then member 2 keeps the heartbeat",
         readAs<UiDatagram>([](const UiDatagram& m) {
             // Both members belong to one oneof, so reading the second discards the first, and
             // only 12 00 is written back.
             EXPECT_TRUE(m.has_heartbeat());
             EXPECT_FALSE(m.has_online_info());
         }),
         "0A 00 12 00", true, "12 00"},
        {"heartbeat twice: the later uuid wins",
         readAs<UiDatagram>([](const UiDatagram& m) { EXPECT_EQ(m.heartbeat().uuid(), "b"); }),
         "12 03 0A 01 61 12 03 0A 01 62", true, "12 03 0A 01 62"},
        {"heartbeat twice: an empty later one keeps the earlier uuid",
         readAs<UiDatagram>([](const UiDatagram& m) { EXPECT_EQ(m.heartbeat().uuid(), "a"); }),
         "12 03 0A 01 61 12 00", true, "12 03 0A 01 61"},
        {"UiOnline extra field 20 written after field 5",
         readAs<UiOnline>([](const UiOnline& m) { EXPECT_EQ(m.port(), 80); }), "0A 01 61 A0 01 07 28 50", true,
         "0A 01 61 28 50 A0 01 07"},
        {"data pool repeated key keeps the later value",
         readAs<DataPool>([](const DataPool& m) { EXPECT_EQ(m.kv_state().at("k"), "2"); }),
         "0A 06 0A 01 6B 12 01 31 0A 06 0A 01 6B 12 01 32", true, "0A 06 0A 01 6B 12 01 32"},
        {"invalid UTF-8 heartbeat uuid refused", readAs<UiHeartbeat>(), "0A 01 FF", false},
        {"invalid UTF-8 data pool key refused", readAs<UiDatagram>(), "6A 07 0A 05 0A 01 FF 12 00", false},
        {"invalid UTF-8 online host refused", readAs<UiDatagram>(), "0A 03 22 01 FF", false},
        {"end-group tag refused", readAs<UiDatagram>(), "0C", false},
        {"field 12 fleet-server information read",
         readAs<UiDatagram>([](const UiDatagram& m) { EXPECT_EQ(m.rcs_info().rcs_task_id(), "t"); }),
         "62 03 22 01 74", true},
    });
}

// Clearing a oneof member does nothing unless that member is the selected one, so clear_image()
// must not touch the scan.
TEST(UiDataProto, ClearOfAnotherMemberLeavesTheSelectedOne) {
    UiDatagram datagram;
    datagram.mutable_laser_scan()->set_timestamp(3);
    datagram.clear_image();
    EXPECT_EQ(datagram.laser_scan().timestamp(), 3);
    datagram.clear_laser_scan();
    EXPECT_EQ(datagram.Item_case(), UiDatagram::ITEM_NOT_SET);
    // The datagram takes ownership of the heartbeat and frees it, so the test must not delete it.
    datagram.set_allocated_heartbeat(new UiHeartbeat);
    EXPECT_TRUE(datagram.has_heartbeat());
}

// The package and message names never appear in the encoded bytes, so renaming one would pass the
// golden tables above and fail only here.
TEST(UiDataProto, TypeNames) {
    EXPECT_EQ(UiDatagram().GetTypeName(), "comm_protocol.UiDatagram");
    EXPECT_EQ(KVState().GetTypeName(), "comm_protocol.KVState");
    EXPECT_EQ(DataPool().GetTypeName(), "comm_protocol.DataPool");
}

}  // namespace
