// The node's receive path below the socket: sender check on addresses, size and length checks with
// their texts, routing rows, the alarm server's one type, and the rate limit of refusal lines.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "convoy_test_env.h"
#include "yqConvoy/CommNode/Velkan/ConvoyClock.h"
#include "yqConvoy/CommNode/Velkan/DatagramEntry.h"
#include "yqConvoy/CommNode/Velkan/RuvWire.h"

namespace {

using Verdict = convoy::DatagramEntry::Verdict;
using Bytes = std::vector<std::uint8_t>;

// A datagram of `size` bytes whose header claims `length`, `type` and message id 9 (big-endian).
Bytes datagramOf(std::size_t size, std::uint16_t length, std::uint16_t type, char const* magic = "GBP$") {
    // The buffer starts zero-filled, and below 12 bytes no header is written, so a short size
    // gives plain zeros. The real size and the claimed length are separate arguments so that a
    // datagram can misstate itself: size 40 with length 44 puts 00 2c at offset 4 of a 40-byte
    // buffer.
    Bytes bytes(size, 0);
    if (size >= 12) {
        std::memcpy(bytes.data(), magic, 4);
        convoy::putBigEndian16(bytes.data() + 4, length);
        convoy::putBigEndian16(bytes.data() + 6, type);
        convoy::putBigEndian32(bytes.data() + 8, 9);
    }
    return bytes;
}

// "0 " n times: the dump of n zero bytes.
std::string zeroDump(int n) {
    // The trailing space stays, because the expected dump line continues with " size:40" and so
    // has two spaces before that word.
    std::string dump;
    for (int i = 0; i < n; ++i) dump += "0 ";
    return dump;
}

// The entry gets its addresses through callbacks that read these members, so a test can change
// server or alarm after construction and the next datagram is judged by the new value. The
// callbacks capture this, so a fixture has to stay where it was built; a copy would still read the
// original's strings.
struct EntryFixture {
    std::string server = "127.0.0.1";
    std::string alarm;
    convoy::DatagramEntry entry{[this] { return server; }, [this] { return alarm; }};
    std::vector<std::pair<std::uint16_t, std::uint32_t>> handled;  // type and id as the handler saw them

    EntryFixture() {
        // 0x7F04 gets a handler although its case expects kLoggedOnly and an empty handled list:
        // this proves that a logged-only type does not reach a handler even when one is set.
        // 0x0065, 0x031B and 0x0999 have none.
        for (std::uint16_t type : {0x0002, 0x0101, 0x0104, 0x0700, 0x7F04}) {
            entry.setHandler(type, [this](std::uint8_t* data, std::size_t) {
                // The handler reads type and id from the buffer after the entry has converted the
                // header to host order, hence the received* readers and not the big-endian ones.
                handled.emplace_back(convoy::receivedType(data), convoy::receivedMessageId(data));
            });
        }
    }
};

// Runs one datagram per case through a new entry and compares the verdict, the complete list of
// log lines and what the handler saw.
TEST(ConvoyReceive, ChecksRoutingAndTexts) {
    struct Case {
        char const* label;
        std::string sender;
        std::string alarm;
        Bytes datagram;
        Verdict verdict;
        std::vector<std::string> lines;
        bool handled;
    };
    // Claims 44 bytes but has 40. After conversion the length reads 2c 0, the type 4 1 and the id
    // 9 0 0 0; with the four magic bytes that makes 12, and zeroDump(28) covers the rest.
    Bytes const mismatch = datagramOf(40, 44, 0x0104);
    // Types are hexadecimal here but decimal in the log texts: 0x0065 is 101, 0x0104 is 260 and
    // 0x0999 is 2457. An empty lines list is an expectation too: that case must log nothing.
    std::vector<Case> const cases = {
        {"0 bytes", "127.0.0.1", "", {}, Verdict::kTooShort, {"数据大小不合法,报文大小：0 结构体大小: 32"}, false},
        {"1 byte",
         "127.0.0.1",
         "",
         Bytes(1, 0x47),
         Verdict::kTooShort,
         {"数据大小不合法,报文大小：1 结构体大小: 32"},
         false},
        {"31 bytes",
         "127.0.0.1",
         "",
         datagramOf(31, 31, 0x0002),
         Verdict::kTooShort,
         {"数据大小不合法,报文大小：31 结构体大小: 32"},
         false},
        {"32 with length 32", "127.0.0.1", "", datagramOf(32, 32, 0x0002), Verdict::kHandled, {"收到注册回复"}, true},
        {"wrong magic counts the same",
         "127.0.0.1",
         "",
         datagramOf(40, 40, 0x0104, "ABCD"),
         Verdict::kHandled,
         {"收到告警配置"},
         true},
        {"40 claiming 44 with the dump",
         "127.0.0.1",
         "",
         mismatch,
         Verdict::kLengthMismatch,
         {"数据长度有但是报头长度信息不符,报文头中数据长度:44, 实际长度:40",
          // The dump shows the buffer after the header's conversion to host order (a little-endian host).
          "failed data:47 42 50 24 2c 0 4 1 9 0 0 0 " + zeroDump(28) + " size:40"},
         false},
        {"2049 bytes",
         "127.0.0.1",
         "",
         datagramOf(2049, 2049, 0x0002),
         Verdict::kTooLong,
         {"datagram larger than the 2048-byte receive buffer dropped, size:2049"},
         false},
        {"peer on 127.0.0.2",
         "127.0.0.2",
         "",
         datagramOf(40, 40, 0x0104),
         Verdict::kStranger,
         {"该任务下发者与配置的调度ip不符:127.0.0.2 配置:127.0.0.1 告警服务器ip:"},
         false},
        {"alarm server's reply",
         "10.0.0.5",
         "10.0.0.5",
         datagramOf(40, 40, 0x0065),
         Verdict::kLoggedOnly,
         {"收到告警上报回复"},
         false},
        {"alarm server may send nothing else",
         "10.0.0.5",
         "10.0.0.5",
         datagramOf(40, 40, 0x0104),
         Verdict::kAlarmServerType,
         {"alarm server may send only type 101, dropped type:260"},
         false},
        {"0x0999", "127.0.0.1", "", datagramOf(32, 32, 0x0999), Verdict::kUnrouted, {"未处理的消息类型:2457"}, false},
        {"0x0101 handled silently", "127.0.0.1", "", datagramOf(36, 36, 0x0101), Verdict::kHandled, {}, true},
        {"0x7F04 logged only",
         "127.0.0.1",
         "",
         datagramOf(32, 32, 0x7F04),
         Verdict::kLoggedOnly,
         {"资源下载请求"},
         false},
        {"forced shelf down",
         "127.0.0.1",
         "",
         datagramOf(48, 48, 0x0700),
         Verdict::kHandled,
         {"收到强制举升/下放请求"},
         true},
        {"sender that is no address",
         "not-an-ip",
         "",
         datagramOf(40, 40, 0x0104),
         Verdict::kStranger,
         {"该任务下发者与配置的调度ip不符:not-an-ip 配置:127.0.0.1 告警服务器ip:"},
         false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        convoytest::resetConvoyLog();
        EntryFixture f;
        f.alarm = c.alarm;
        // A working copy, because the entry rewrites the header in place; c.datagram keeps the
        // wire order that the type check below reads. For the 0-byte case data() may be null, so
        // the entry is also called with nothing to read.
        Bytes buffer = c.datagram;
        EXPECT_EQ(f.entry.onDatagram(c.sender, buffer.data(), buffer.size()), c.verdict);
        EXPECT_EQ(convoytest::convoyMessages(), c.lines);
        for (convoytest::ConvoyLine const& line : convoytest::convoyLines())
            EXPECT_EQ(line.function, "handleReceiveFrom");
        // Fatal on purpose: handled[0] below must not be read from an empty list.
        ASSERT_EQ(f.handled.size(), c.handled ? 1u : 0u);
        if (c.handled) {
            // The expected type comes from the untouched wire bytes, so 01 04 must have arrived at
            // the handler as 0x0104; a missing or doubled conversion would give 0x0401.
            EXPECT_EQ(f.handled[0].first, convoy::readBigEndian16(c.datagram.data() + 6));
            EXPECT_EQ(f.handled[0].second, 9u);
        }
    }
}

TEST(ConvoyReceive, RefusalLinesAreRateLimitedAndTheNextValidDatagramIsHandled) {
    // Under virtual time the clock moves only by advance(), so the five refusals below fall in the
    // same instant however slow the machine is.
    convoy::ConvoyClock::useVirtualTime(true);
    convoytest::resetConvoyLog();
    EntryFixture f;
    for (int i = 0; i < 5; ++i) {
        Bytes stranger = datagramOf(40, 40, 0x0104);
        EXPECT_EQ(f.entry.onDatagram("127.0.0.2", stranger.data(), stranger.size()), Verdict::kStranger);
    }
    // Five refusals leave one line: the first is written and the other four are only counted.
    EXPECT_EQ(convoytest::convoyMessages().size(), 1u);
    // One second is enough for the next refusal to be written, and that line reports the count
    // held back: 5 refusals minus 1 written gives "(4 more held back)".
    convoy::ConvoyClock::advance(std::chrono::milliseconds(1000));
    Bytes stranger = datagramOf(40, 40, 0x0104);
    f.entry.onDatagram("127.0.0.2", stranger.data(), stranger.size());
    ASSERT_EQ(convoytest::convoyMessages().size(), 2u);
    EXPECT_EQ(convoytest::convoyMessages()[1],
              "该任务下发者与配置的调度ip不符:127.0.0.2 配置:127.0.0.1 告警服务器ip: (4 more held back)");
    // Holding back log lines must not affect intake: the server's datagram is handled straight
    // after the refusals.
    Bytes valid = datagramOf(40, 40, 0x0104);
    EXPECT_EQ(f.entry.onDatagram("127.0.0.1", valid.data(), valid.size()), Verdict::kHandled);
    EXPECT_EQ(f.handled.size(), 1u);
    convoy::ConvoyClock::useVirtualTime(false);
}

TEST(ConvoyReceive, ConfiguredServerComparedAsAnAddress) {
    convoytest::resetConvoyLog();
    EntryFixture f;
    f.server = "";  // no server configured: nobody is accepted
    Bytes datagram = datagramOf(40, 40, 0x0104);
    EXPECT_EQ(f.entry.onDatagram("127.0.0.1", datagram.data(), datagram.size()), Verdict::kStranger);
    f.server = "127.0.0.1 ";  // a text that is no address matches nothing either
    // Built anew, since the previous call had write access to the buffer and this check needs a
    // header in wire order.
    datagram = datagramOf(40, 40, 0x0104);
    EXPECT_EQ(f.entry.onDatagram("127.0.0.1", datagram.data(), datagram.size()), Verdict::kStranger);
}

// With pinned ports the server's address counts as the server only from its port (and the previous
// server's only from its port); without them any port of the address is taken.
TEST(ConvoyReceive, PinnedPortsTakeTheServerOnlyFromItsPort) {
    struct Case {
        char const* label;
        bool pinned;
        char const* sender;
        std::uint16_t port;
        std::uint16_t type;
        Verdict verdict;
    };
    // The stranger case uses the pinned port 9090 and still expects kStranger, so a matching port
    // does not make up for an unknown address. Port 0 stands for an unknown port and is refused
    // once ports are pinned.
    std::vector<Case> const cases = {
        {"not pinned: another port of the server", false, "127.0.0.1", 40001, 0x0104, Verdict::kHandled},
        {"pinned: the server's port", true, "127.0.0.1", 9090, 0x0104, Verdict::kHandled},
        {"pinned: another port of the server", true, "127.0.0.1", 40001, 0x0104, Verdict::kWrongPort},
        {"pinned: port unknown", true, "127.0.0.1", 0, 0x0104, Verdict::kWrongPort},
        {"pinned: the previous server's port", true, "127.0.0.3", 7001, 0x031B, Verdict::kLoggedOnly},
        {"pinned: another port of the previous server", true, "127.0.0.3", 7002, 0x031B, Verdict::kWrongPort},
        {"pinned: a stranger stays a stranger", true, "127.0.0.2", 9090, 0x0104, Verdict::kStranger},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        convoytest::resetConvoyLog();
        EntryFixture f;
        f.entry.setAlternativeSource([] { return std::string("127.0.0.3"); });
        if (c.pinned) {
            f.entry.setPinnedPorts([] { return std::uint16_t(9090); }, [] { return std::uint16_t(7001); });
        }
        Bytes datagram = datagramOf(40, 40, c.type);
        EXPECT_EQ(f.entry.onDatagram(c.sender, datagram.data(), datagram.size(), c.port), c.verdict);
        EXPECT_EQ(f.handled.size(), c.verdict == Verdict::kHandled ? 1u : 0u);
        if (c.verdict == Verdict::kWrongPort) {
            std::uint16_t const pinnedPort = std::string(c.sender) == "127.0.0.1" ? 9090 : 7001;
            EXPECT_EQ(convoytest::convoyMessages(),
                      std::vector<std::string>{"datagram from " + std::string(c.sender) + ":" + std::to_string(c.port) +
                                               " dropped: [MiddleLayer] pin_server_port takes the dispatch server "
                                               "only from port " +
                                               std::to_string(pinnedPort)});
        }
    }
}

}  // namespace
