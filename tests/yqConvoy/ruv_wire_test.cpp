// The dispatch protocol on the wire: header bytes, the message counter, the reply rule, the common reply,
// the receive checks, the routing rows and the address texts. Expected bytes are written from the
// protocol's layout, not from the code.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "convoy_test_env.h"
#include "yqConvoy/CommNode/Velkan/RuvWire.h"
#include "yqConvoy/Ipv4Address.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies the header's raw memory, sizeof header bytes from its first address, so the tests compare
// what a send of the struct would put on the wire. It must stay a plain byte copy: reading field
// by field would hide a wrong byte order, padding between fields or a changed struct size.
template <typename Header>
Bytes bytesOf(Header const& header) {
    auto const* p = reinterpret_cast<std::uint8_t const*>(&header);
    return Bytes(p, p + sizeof header);
}

TEST(ConvoyWire, GbpHeaderIsBigEndianWithZeroVersion) {
    convoy::MessageHeader header{};
    // The length 40 becomes 0x00 0x28 at bytes 4 and 5, the type 0x03 0x00 at 6 and 7, and the id
    // 0x01020304 fills bytes 8 to 11 with its highest byte first.
    convoy::packMsgHead(header, convoy::STATE_REPORT, 40, 0x01020304u);
    Bytes expected = {'G', 'B', 'P', '$', 0x00, 0x28, 0x03, 0x00, 0x01, 0x02, 0x03, 0x04, 0x00, 0x00};
    // The written bytes end with the version; the rest up to 32 is reserved and must be zero.
    // Because the vectors are compared whole, this also fixes the header's size at 32 bytes.
    expected.resize(32, 0x00);
    EXPECT_EQ(bytesOf(header), expected);
}

TEST(ConvoyWire, HkpHeaderWritesItsVersionLeastSignificantByteFirst) {
    convoytest::resetConvoyLog();
    convoy::MessageHeaderV1 header{};
    // Two byte orders meet in this 16-byte header. Length 0x0130, type 100 (0x00 0x64) and id 7
    // are written highest byte first, but version 1 comes out as 01 00 00 00. Treating the version
    // like the other fields would give 00 00 00 01.
    convoy::packMsgHeadEx(header, convoy::ALARM_REPORT, 0x0130, 7);
    Bytes const expected = {'H', 'K', 'P', '$', 0x01, 0x30, 0x00, 0x64, 0x00, 0x00, 0x00, 0x07, 0x01, 0x00, 0x00, 0x00};
    EXPECT_EQ(bytesOf(header), expected);
    // The node's line form: "[packMsgHeadEx:<line>]: 消息类型:100".
    std::vector<convoytest::ConvoyLine> const lines = convoytest::convoyLines();
    // Packing this header writes exactly one line, which is why the log is reset first. The assert
    // also stops the test before lines[0] is read from an empty vector.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "消息类型:100");
    EXPECT_EQ(lines[0].level, common::info);
}

TEST(ConvoyWire, LengthKeepsItsLow16Bits) {
    convoy::MessageHeader header{};
    // 0x12345 (74565) does not fit the 16-bit length field. The upper part is dropped without an
    // error, leaving 0x2345 (9029), so bytes 4 and 5 are 0x23 and 0x45.
    convoy::packMsgHead(header, convoy::REG, 0x12345, 0);
    EXPECT_EQ(bytesOf(header)[4], 0x23);
    EXPECT_EQ(bytesOf(header)[5], 0x45);
}

TEST(ConvoyWire, MessageCounterStartsAtZeroIsSharedAndWraps) {
    convoy::MessageCounter counter;
    // An alarm event ("HKP$") and a registration ("GBP$") started one after the other.
    convoy::MessageHeaderV1 alarm{};
    // next() hands out the current value and then steps on, so the first message gets 0. Both
    // header forms draw from the one counter, and the registration that follows gets 1 instead of
    // starting a series of its own.
    convoy::packMsgHeadEx(alarm, convoy::ALARM_REPORT, 16, counter.next());
    convoy::MessageHeader reg{};
    convoy::packMsgHead(reg, convoy::REG, 32, counter.next());
    // The id sits at offset 8 in the 16-byte and the 32-byte header alike, so one read serves
    // both.
    EXPECT_EQ(convoy::readBigEndian32(bytesOf(alarm).data() + 8), 0u);
    EXPECT_EQ(convoy::readBigEndian32(bytesOf(reg).data() + 8), 1u);

    // reset() sets the value that the following next() returns. Starting two below 2^32 shows the
    // wrap: 4294967294, 4294967295, then 0 and 1. Zero is an ordinary id and is not skipped.
    counter.reset(4294967294u);
    EXPECT_EQ(counter.next(), 4294967294u);
    EXPECT_EQ(counter.next(), 4294967295u);
    EXPECT_EQ(counter.next(), 0u);
    EXPECT_EQ(counter.next(), 1u);
}

TEST(ConvoyWire, MessageCounterGivesDistinctIdsAcrossThreads) {
    convoy::MessageCounter counter;
    // The outer vector gets its four entries before a thread starts and does not grow afterwards.
    // Each thread appends only to its own entry, so the counter is the only object the threads
    // contend for.
    std::vector<std::vector<std::uint32_t>> taken(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run; by
        // reference, threads could write to the wrong entry or past the last one.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5000; ++i) taken[t].push_back(counter.next());
        });
    }
    // The joins must come before the vectors are read, and a std::thread destroyed while still
    // joinable would end the process.
    for (std::thread& t : threads) t.join();
    std::set<std::uint32_t> all;
    for (auto const& ids : taken) all.insert(ids.begin(), ids.end());
    // A set drops duplicates, so 4 x 5000 = 20000 entries means no id was given twice. With 19999
    // as the largest, the ids are also without gaps from 0, and peek() shows the value the next
    // call would get.
    EXPECT_EQ(all.size(), 20000u);
    EXPECT_EQ(*all.rbegin(), 19999u);
    EXPECT_EQ(counter.peek(), 20000u);
}

TEST(ConvoyWire, ReplyTypeIsTheRequestPlusOneButForTheForcedShelfDown) {
    struct Case {
        char const* label;
        convoy::eMsgType request;
        std::uint16_t reply;
    };
    // The reply is normally the request code plus one, for example 0x0318 to 0x0319. The forced
    // shelf down (0x0700 in the routing rows) breaks the rule: it shares 0x0335 with the sensor
    // self-check instead of getting 0x0701.
    std::vector<Case> const cases = {
        {"state report configuration", convoy::STATE_RESPORT_CFG, 0x0101},
        {"alarm configuration", convoy::ALERT_CFG, 0x0105},
        {"time check", convoy::CHECK_TIME_CFG, 0x0107},
        {"ability query", convoy::BASE_ABILITY_QUERY, 0x0201},
        {"switch map", convoy::SWITCH_MAP, 0x0319},
        {"sensor self-check", convoy::SENSOR_SELF_CHECK, 0x0335},
        {"forced shelf down answered like a self-check", convoy::FORCE_SHELF_DOWN_REQ, 0x0335},
        {"cancel pause", convoy::CANCEL_PAUSE, 0x0903},
        {"stop", convoy::STOP_AGV, 0x0907},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(convoy::replyTypeOf(c.request), c.reply);
    }
}

TEST(ConvoyWire, CommonReplyIsFortyBytesWithTheRequestIdAndNoCounter) {
    struct Case {
        char const* label;
        convoy::eMsgType type;
        std::uint32_t id;
        std::int32_t dev;
        std::uint32_t result;
        Bytes expected;
    };
    // Pads the head to the 32 header bytes and then appends the body, so a case lists only the
    // bytes that matter. With the 8 body bytes the total is 40, the 0x28 in each length field.
    auto reply = [](std::initializer_list<std::uint8_t> head, std::initializer_list<std::uint8_t> body) {
        Bytes bytes(head);
        bytes.resize(32, 0x00);
        bytes.insert(bytes.end(), body);
        return bytes;
    };
    // The body is the device number followed by the result, both four bytes with the highest
    // first: 70000 is 0x00011170 and 201 is 0xC9. The id is the one passed in, and 0xFFFFFFFF goes
    // through unchanged.
    std::vector<Case> const cases = {
        {"forced shelf down answered 0x0335", convoy::SENSOR_SELF_CHECK_REPLY, 0x0A0B0C0D, 1, 200,
         reply({'G', 'B', 'P', '$', 0x00, 0x28, 0x03, 0x35, 0x0A, 0x0B, 0x0C, 0x0D},
               {0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0xC8})},
        {"failed self-check 201, device 70000", convoy::SENSOR_SELF_CHECK_REPLY, 5, 70000, 201,
         reply({'G', 'B', 'P', '$', 0x00, 0x28, 0x03, 0x35, 0x00, 0x00, 0x00, 0x05},
               {0x00, 0x01, 0x11, 0x70, 0x00, 0x00, 0x00, 0xC9})},
        {"switch map reply", convoy::SWITCH_MAP_REPLY, 0xFFFFFFFF, 42, 200,
         reply({'G', 'B', 'P', '$', 0x00, 0x28, 0x03, 0x19, 0xFF, 0xFF, 0xFF, 0xFF},
               {0x00, 0x00, 0x00, 0x2A, 0x00, 0x00, 0x00, 0xC8})},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        auto const bytes = convoy::buildCommonReply(c.type, c.id, c.dev, c.result);
        EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), c.expected);
        // The comparison above already covers these bytes; the loop names the index of a version
        // or reserved byte that is not zero.
        for (std::size_t i = 12; i < 32; ++i) EXPECT_EQ(bytes[i], 0) << "byte " << i;
    }
    // Answering the same request twice gives the same bytes.
    EXPECT_EQ(convoy::buildCommonReply(convoy::ALERT_CFG_REPLY, 9, 1, 200),
              convoy::buildCommonReply(convoy::ALERT_CFG_REPLY, 9, 1, 200));
}

TEST(ConvoyWire, ReceivedHeaderIsCheckedAndConvertedInPlace) {
    struct Case {
        char const* label;
        Bytes datagram;
        convoy::DatagramCheck check;
        std::uint16_t type;
    };
    // The size is the number of bytes received, kept apart from the length the header claims in
    // bytes 4 and 5, so a case can make the two disagree.
    auto datagram = [](std::initializer_list<std::uint8_t> head, std::size_t size) {
        Bytes bytes(head);
        bytes.resize(size, 0x00);
        return bytes;
    };
    // Size is checked first: 31 bytes claiming 31 agree with themselves but are still too short
    // for the 32-byte header. After that the claimed length must equal the received size, so 40
    // bytes claiming 0x2C (44) are a mismatch. The magic does not influence the result.
    std::vector<Case> const cases = {
        {"empty", {}, convoy::DatagramCheck::kTooShort, 0},
        {"one byte", {0x47}, convoy::DatagramCheck::kTooShort, 0},
        {"31 bytes", datagram({'G', 'B', 'P', '$', 0x00, 0x1F}, 31), convoy::DatagramCheck::kTooShort, 0},
        {"32 bytes claiming 32", datagram({'G', 'B', 'P', '$', 0x00, 0x20, 0x01, 0x02, 0, 0, 0, 9}, 32),
         convoy::DatagramCheck::kAccepted, 0x0102},
        {"wrong magic counts the same", datagram({'X', 'X', 'X', 'X', 0x00, 0x28, 0x01, 0x04, 0, 0, 0, 9}, 40),
         convoy::DatagramCheck::kAccepted, 0x0104},
        {"40 claiming 44", datagram({'G', 'B', 'P', '$', 0x00, 0x2C, 0x01, 0x04, 0, 0, 0, 9}, 40),
         convoy::DatagramCheck::kLengthMismatch, 0x0104},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        // The conversion overwrites the header where it lies, so it works on a copy and the case
        // keeps the original bytes for comparison.
        Bytes buffer = c.datagram;
        std::uint16_t length = 0;
        std::uint16_t type = 0;
        std::uint32_t id = 0;
        EXPECT_EQ(convoy::convertReceivedHeader(buffer.data(), buffer.size(), &length, &type, &id), c.check);
        // The header readers further down must not run on such a buffer, since it ends before the
        // header does.
        if (c.check == convoy::DatagramCheck::kTooShort) {
            EXPECT_EQ(buffer, c.datagram);  // nothing converted
            continue;
        }
        // This holds for a length mismatch too: the header is converted and type and id are handed
        // out even though the datagram is not accepted.
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(id, 9u);
        // These readers take the fields from the buffer after the conversion and must agree with
        // the values handed out above.
        EXPECT_EQ(convoy::receivedType(buffer.data()), c.type);
        EXPECT_EQ(convoy::receivedLength(buffer.data()), length);
        EXPECT_EQ(convoy::receivedMessageId(buffer.data()), 9u);
        // The body stays in network order.
        EXPECT_TRUE(std::equal(buffer.begin() + 12, buffer.end(), c.datagram.begin() + 12));
    }
}

TEST(ConvoyWire, DumpIsLowerCaseHexWithoutLeadingZeros) {
    Bytes const data = {0x00, 0x0A, 0xC0, 0xFF, 0x47};
    // Each byte is followed by a blank, the last one included, and is not padded: 0x00 gives "0"
    // and 0x0A gives "a". A size of 0 gives an empty text.
    EXPECT_EQ(convoy::datagramDump(data.data(), data.size()), "0 a c0 ff 47 ");
    EXPECT_EQ(convoy::datagramDump(data.data(), 0), "");
}

TEST(ConvoyWire, RoutingRows) {
    struct Case {
        char const* label;
        std::uint16_t type;
        bool routed;
        std::string log;
        bool handled;
    };
    // A row with handled false only produces its log line; a row with an empty text is handled
    // without one. Codes that have no row give a null pointer.
    std::vector<Case> const cases = {
        {"registration reply", 0x0002, true, "收到注册回复", true},
        {"alarm report reply: logged only", 0x0065, true, "收到告警上报回复", false},
        {"state report configuration reply: silent", 0x0101, true, "", true},
        {"state report reply: silent", 0x0301, true, "", true},
        {"search path reply: silent", 0x0807, true, "", true},
        {"forced shelf down", 0x0700, true, "收到强制举升/下放请求", true},
        {"cancel pause reply: logged only", 0x0903, true, "收到未实现的功能,取消暂停回复", false},
        {"show info: logged only", 0x0A00, true, "收到在小车上显示信息请求报文，此功能未实现", false},
        {"resource download: logged only", 0x7F04, true, "资源下载请求", false},
        {"0x0999 is not routed", 0x0999, false, "", false},
        {"a robot's own request code is not routed", 0x0300, false, "", false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        convoy::RouteRow const* row = convoy::routeOf(c.type);
        // The assert leaves the test on a mismatch, so the row is read below only if it exists.
        ASSERT_EQ(row != nullptr, c.routed);
        if (row == nullptr) continue;
        EXPECT_EQ(std::string(row->logText), c.log);
        EXPECT_EQ(row->handled, c.handled);
    }
}

TEST(ConvoyWire, AddressTexts) {
    struct Case {
        char const* label;
        std::array<std::uint8_t, 4> wire;
        std::string rcs;     // parseRcsIpEx of the field read big-endian
        std::string charge;  // parseChargeIp of the same field
    };
    std::vector<Case> const cases = {
        {"C0 A8 01 0A", {0xC0, 0xA8, 0x01, 0x0A}, "192.168.1.10", "10.1.168.192"},
        {"charge form 04 03 02 01", {0x04, 0x03, 0x02, 0x01}, "4.3.2.1", "1.2.3.4"},
        {"widest text", {0xFF, 0xFF, 0xFF, 0xFF}, "255.255.255.255", "255.255.255.255"},
        {"zero", {0, 0, 0, 0}, "0.0.0.0", "0.0.0.0"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        std::uint32_t const field = convoy::readBigEndian32(c.wire.data());
        EXPECT_EQ(convoy::parseRcsIpEx(field), c.rcs);
        EXPECT_EQ(convoy::parseChargeIp(field), c.charge);
    }
}

}  // namespace

namespace {

TEST(ConvoyWire, PeersADatagramMayGoTo) {
    struct Case {
        char const* label;
        std::string ip;
        std::uint16_t port;
        bool sendable;
    };
    std::vector<Case> const cases = {
        {"loopback", "127.0.0.1", 9090, true},
        {"private unicast", "192.168.1.20", 1, true},
        {"top unicast before multicast", "223.255.255.255", 65535, true},
        {"reserved range after multicast is unicast here", "240.0.0.1", 9090, true},
        {"port 0", "192.168.1.20", 0, false},
        {"any address", "0.0.0.0", 9090, false},
        {"broadcast", "255.255.255.255", 9090, false},
        {"multicast low", "224.0.0.1", 9090, false},
        {"multicast high", "239.255.255.255", 9090, false},
        {"empty", "", 9090, false},
        {"blank after", "127.0.0.1 ", 9090, false},
        {"three parts", "10.1.1", 9090, false},
        {"part beyond 255", "10.1.1.256", 9090, false},
        {"name", "dispatch.local", 9090, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(convoy::isSendablePeer(c.ip, c.port), c.sendable);
    }
}

}  // namespace
