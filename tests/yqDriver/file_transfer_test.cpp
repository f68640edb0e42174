// Chunked files and scans for the vehicle controller: chunk datagrams of files of every boundary size,
// the map name of a request, the scan stream's messages, and a scan streamed from the link's scan socket
// to the controller's port + 1 on 127.0.0.1.

#include <gtest/gtest.h>

#include <QByteArray>

#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/foundation/laser_item.h"
#include "driver_recorder.h"
#include "kit/controller_sim.h"
#include "kit/loopback_peers.h"
#include "kit/test_paths.h"
#include "link_fakes.h"
#include "yqDriver/DeviceMaster.h"
#include "yqDriver/FileRequestUdpServer.h"

namespace file_transfer_test {

namespace {

using testkit::Bytes;

struct Sent {
    Bytes bytes;
    std::string ip;
    int port = 0;
};

Bytes bytesOf(QByteArray const& a) { return Bytes(a.begin(), a.end()); }

std::uint32_t be32(Bytes const& b, std::size_t at) {
    return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8) |
           std::uint32_t(b[at + 3]);
}
std::uint64_t be64(Bytes const& b, std::size_t at) {
    return (std::uint64_t(be32(b, at)) << 32) | be32(b, at + 4);
}
float beFloat(Bytes const& b, std::size_t at) {
    std::uint32_t const bits = be32(b, at);
    float f = 0;
    std::memcpy(&f, &bits, 4);
    return f;
}
// CRC-16/MODBUS (poly 0xA001 reflected, init 0xFFFF), written here from its definition.
std::uint16_t modbus(Bytes const& b, std::size_t from, std::size_t to) {
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = from; i < to; ++i) {
        crc ^= b[i];
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    return crc;
}

driver::FileRequestUdpServer recordingServer(std::vector<Sent>& out) {
    return driver::FileRequestUdpServer(
        [&out](QByteArray const& d, std::string const& ip, int port) { out.push_back({bytesOf(d), ip, port}); },
        nullptr);
}

TEST(FileTransfer, FilesAreCutIntoWholeChunkDatagramsThatXorToZero) {
    testkit::TempDir dir;
    struct Case {
        char const* label;
        int size;
        std::vector<std::uint32_t> pkgSizes;
    };
    std::vector<Case> const cases = {
        {"empty file sends nothing", 0, {}},
        {"500 bytes: one chunk padded with zeros", 500, {500}},
        {"1200 bytes: one full chunk", 1200, {1200}},
        {"1201 bytes: a second chunk of one byte", 1201, {1200, 1}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        std::string content;
        for (int i = 0; i < c.size; ++i) content.push_back(static_cast<char>(1 + i % 251));
        std::string const path = dir.file("f" + std::to_string(c.size));
        ASSERT_TRUE(testkit::writeFile(path, content));
        std::vector<Sent> sent;
        auto server = recordingServer(sent);
        server.setDestination("127.0.0.1", "40000");
        ASSERT_TRUE(server.sendFile(path, 0x0102030405060708ULL, driver::FileRequestUdpServer::Kind::HeatMap));
        ASSERT_EQ(sent.size(), c.pkgSizes.size());
        for (std::size_t k = 0; k < sent.size(); ++k) {
            Bytes const& d = sent[k].bytes;
            ASSERT_EQ(d.size(), 1233u);
            EXPECT_EQ(Bytes(d.begin(), d.begin() + 4), (Bytes{0xAC, 0xED, 0x22, 0x1A}));
            EXPECT_EQ(be64(d, 4), 0x0102030405060708ULL);
            EXPECT_EQ(be32(d, 12), 28u);
            EXPECT_EQ(be32(d, 16), static_cast<std::uint32_t>(c.size));
            EXPECT_EQ(be32(d, 20), c.pkgSizes[k]);
            EXPECT_EQ(be32(d, 24), c.pkgSizes.size());
            EXPECT_EQ(be32(d, 28), k + 1);
            std::uint8_t x = 0;
            for (std::uint8_t b : d) x ^= b;
            EXPECT_EQ(x, 0);
            EXPECT_EQ(sent[k].port, 40000);
            for (std::uint32_t i = 0; i < c.pkgSizes[k]; ++i)
                ASSERT_EQ(d[32 + i], static_cast<std::uint8_t>(content[1200 * k + i]));
        }
        if (c.size == 500) {
            for (int i = 500; i < 1200; ++i) ASSERT_EQ(sent[0].bytes[32 + i], 0) << i;
        }
        if (c.size == 1201) {
            // The reused buffer: the second chunk's filler is the first chunk's tail.
            for (int i = 1; i < 1200; ++i) ASSERT_EQ(sent[1].bytes[32 + i], sent[0].bytes[32 + i]) << i;
        }
    }
}

TEST(FileTransfer, MissingFileIsAFailureAndSendsNothing) {
    std::vector<Sent> sent;
    auto server = recordingServer(sent);
    EXPECT_FALSE(server.sendFile("/nonexistent/x.zip", 1, driver::FileRequestUdpServer::Kind::MapArchive));
    EXPECT_TRUE(sent.empty());
}

TEST(FileTransfer, FilesOfTwoGibibytesOrMoreDoNotFitAndSendNothing) {
    testkit::TempDir dir;
    std::string const path = dir.file("huge.zip");
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    // A sparse file: no disk space is used.
    ASSERT_EQ(::truncate(path.c_str(), 2147483648LL), 0);
    std::vector<Sent> sent;
    auto server = recordingServer(sent);
    server.setDestination("127.0.0.1", "40000");
    EXPECT_FALSE(server.sendFile(path, 1, driver::FileRequestUdpServer::Kind::MapArchive));
    EXPECT_TRUE(sent.empty());
}

TEST(FileTransfer, MapNameLengthFollowsTheSignedPkgSize) {
    QByteArray request(63, '\0');
    std::string const letters = "abcdefghijklmnopqrstuvwxyz0123";  // 30 bytes
    for (int i = 0; i < 30; ++i) request[32 + i] = letters[static_cast<std::size_t>(i)];
    struct Case {
        char const* label;
        std::uint32_t length;
        std::string name;
    };
    std::vector<Case> const cases = {
        {"0: empty", 0, ""},
        {"29: the first 29 bytes", 29, letters.substr(0, 29)},
        {"30: empty", 30, ""},
        {"2^31: negative, all 30 bytes", 0x80000000u, letters},
        {"2^32-1: negative, all 30 bytes", 0xFFFFFFFFu, letters},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        common::PackageHeader header;
        header.uPkgSize = c.length;
        EXPECT_EQ(driver::FileRequestUdpServer::map_name_exchange(request, header), c.name);
    }
    common::PackageHeader header;
    header.uPkgSize = 5;
    EXPECT_EQ(driver::FileRequestUdpServer::map_name_exchange(request.left(40), header), "")
        << "a short request is never read past its end";
}

std::shared_ptr<algo::LaserItem> scanOf(int points) {
    auto scan = std::make_shared<algo::LaserItem>();
    scan->timestamp = 1700000000123ULL;
    scan->location = 2;
    for (int i = 0; i < points; ++i) scan->scan.push_back(algo::point<double>(0.5 + i * 0.01, -1.0 - i * 0.02));
    return scan;
}

// Checks one scan message and returns its floats.
std::vector<float> scanMessage(Bytes const& d, std::uint32_t index, std::uint32_t total, std::uint32_t points) {
    std::vector<float> out;
    EXPECT_EQ(Bytes(d.begin(), d.begin() + 4), (Bytes{0xAC, 0xED, 0x22, 0x09}));
    EXPECT_EQ(be64(d, 4), 1700000000123ULL);
    EXPECT_EQ(be32(d, 12), 28u);
    EXPECT_EQ(be32(d, 16), 8 * points);
    std::uint32_t const size = be32(d, 20);
    EXPECT_EQ(be32(d, 24), total);
    EXPECT_EQ(be32(d, 28), index);
    EXPECT_EQ(d.size(), 32u + size + 2u);
    if (d.size() != 32u + size + 2u) return out;
    std::uint16_t const crc = modbus(d, 32, 32 + size);
    EXPECT_EQ(d[32 + size], crc >> 8);
    EXPECT_EQ(d[33 + size], crc & 0xFF);
    for (std::uint32_t i = 0; i < size; i += 4) out.push_back(beFloat(d, 32 + i));
    return out;
}

TEST(FileTransfer, ByteOrderHelpers) {
    using S = driver::FileRequestUdpServer;
    auto bytes = [](QByteArray const& b) { return Bytes(b.begin(), b.end()); };
    struct Case {
        char const* label;
        Bytes got;
        Bytes want;
    };
    Case const cases[] = {
        {"hton32", bytes(S::hton32(0x01020304u)), {1, 2, 3, 4}},
        {"hton32 high bit", bytes(S::hton32(0xFF000080u)), {0xFF, 0, 0, 0x80}},
        {"hton64", bytes(S::hton64(0x0102030405060708ul)), {1, 2, 3, 4, 5, 6, 7, 8}},
        {"htonf 1.0", bytes(S::htonf(1.0f)), {0x3F, 0x80, 0, 0}},
        {"htonf -2.5", bytes(S::htonf(-2.5f)), {0xC0, 0x20, 0, 0}},
        {"__bswap_32 long",
         bytes(S::__bswap_32(0x0A0B0C0D0E0F1011l)),
         {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11}},
        {"__bswap_32 negative long", bytes(S::__bswap_32(-2l)), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}},
        {"fromHex", S::fromHex("00ff7A10"), {0x00, 0xFF, 0x7A, 0x10}},
        {"fromHex odd length", S::fromHex("abc"), {0xAB, 0x0C}},
        {"fromHex empty", S::fromHex(""), {}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.got, c.want);
    }
    EXPECT_EQ(S::ntohl_32(0x01020304u), 0x04030201u);
    EXPECT_EQ(S::ntohl_64(0x0102030405060708ul), 0x0807060504030201ul);
    EXPECT_EQ(S::__bswap_32(0x0102030405060708ul), 0x0807060504030201ul);
    EXPECT_EQ(S::ntohf(0x0000803Fu), 1.0f);  // the bytes 3F 80 00 00 read as one little-endian word
    EXPECT_THROW(S::fromHex("zz"), std::invalid_argument);

    testkit::TempDir dir;
    std::string const file = dir.file("data.bin");
    ASSERT_TRUE(testkit::writeFile(file, std::string("a\0b\xff", 4)));
    EXPECT_EQ(driver::readFile(file), (std::vector<std::uint8_t>{'a', 0, 'b', 0xFF}));
    ASSERT_TRUE(testkit::writeFile(dir.file("empty"), ""));
    EXPECT_TRUE(driver::readFile(dir.file("empty")).empty());
    try {
        driver::readFile(dir.file("missing"));
        ADD_FAILURE() << "no exception";
    } catch (std::runtime_error const& e) {
        EXPECT_EQ(std::string(e.what()), "Failed to open file: " + dir.file("missing"));
    }
    try {
        driver::readFile(dir.path());
        ADD_FAILURE() << "no exception";
    } catch (std::runtime_error const& e) {
        EXPECT_EQ(std::string(e.what()), "Failed to read file: " + dir.path());
    }
}

TEST(FileTransfer, ScansGoOutAsADescriptionAndDataMessagesOfAtMost150Points) {
    struct Case {
        int points;
        std::size_t datagrams;
    };
    for (Case const c : {Case{0, 1}, Case{1, 2}, Case{150, 2}, Case{151, 3}, Case{1081, 9}}) {
        SCOPED_TRACE(std::to_string(c.points) + " points");
        std::vector<Sent> sent;
        auto server = recordingServer(sent);
        auto const scan = scanOf(c.points);
        server.sendLaserScan([&sent](QByteArray const& d, std::string const& ip,
                                     int port) { sent.push_back({bytesOf(d), ip, port}); },
                             scan, "127.0.0.1", "40001");
        ASSERT_EQ(sent.size(), c.datagrams);
        auto const total = static_cast<std::uint32_t>(c.datagrams - 1);
        auto const n = static_cast<std::uint32_t>(c.points);
        EXPECT_EQ(scanMessage(sent[0].bytes, 0, total, n),
                  (std::vector<float>{0.04f, -135.0f, 135.0f, 0.25f, 0.01f, 40.0f}));
        std::vector<float> all;
        for (std::size_t k = 1; k < sent.size(); ++k) {
            EXPECT_EQ(sent[k].port, 40001);
            auto const values = scanMessage(sent[k].bytes, static_cast<std::uint32_t>(k), total, n);
            EXPECT_EQ(values.size(), k + 1 < sent.size() ? 300u : 2 * n - 300 * (k - 1));
            all.insert(all.end(), values.begin(), values.end());
        }
        ASSERT_EQ(all.size(), 2 * scan->scan.size());
        for (std::size_t i = 0; i < scan->scan.size(); ++i) {
            ASSERT_EQ(all[2 * i], static_cast<float>(scan->scan[i].x));
            ASSERT_EQ(all[2 * i + 1], static_cast<float>(scan->scan[i].y));
        }
    }
}

// The controller's socket on port P, and a socket on P + 1 where its scans arrive.
struct ControllerPair {
    std::unique_ptr<testkit::UdpPeer> commands;
    std::unique_ptr<testkit::UdpPeer> scans;
};
ControllerPair controllerPair() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        try {
            auto scans = std::make_unique<testkit::UdpPeer>(0);
            if (scans->port() <= 1024) continue;
            auto commands = std::make_unique<testkit::UdpPeer>(scans->port() - 1);
            return {std::move(commands), std::move(scans)};
        } catch (std::exception const&) {
        }
    }
    return {};
}

TEST(FileTransfer, LinkStreamsScansToThePortAfterTheControllersLast) {
    drivertest::clearRecorded();
    auto can = std::make_shared<drivertest::CanRecord>();
    driver::DeviceMasterSources sources = drivertest::fakeSources(can);
    sources.runDispatcher = false;
    ControllerPair peer = controllerPair();
    ASSERT_TRUE(peer.commands && peer.scans) << "no free pair of loopback ports";
    driver::DeviceMaster link(QStringLiteral("0"), QStringLiteral("127.0.0.1"),
                              QString::number(peer.commands->port()), 0.5, 0.2, 0, false, sources);
    ASSERT_GT(link.scanPort(), 0);
    // The controller speaks first from its port; the reply peer moves there.
    ASSERT_TRUE(peer.commands->sendTo(link.localPort(), testkit::controllerFrame(0x22, 0x20, {})));
    ASSERT_TRUE(drivertest::serveUntil([&] { return link.replyPeer().second == peer.commands->port(); }));
    link.sendLaserScan(scanOf(1081));
    std::vector<Bytes> received;
    Bytes datagram;
    int from = 0;
    while (received.size() < 9 && peer.scans->receive(datagram, from, 3000)) {
        received.push_back(datagram);
        EXPECT_EQ(from, link.scanPort()) << "scans leave from the scan socket";
    }
    ASSERT_EQ(received.size(), 9u);
    for (std::size_t k = 0; k < received.size(); ++k) scanMessage(received[k], static_cast<std::uint32_t>(k), 8, 1081);
    EXPECT_TRUE(drivertest::driverLogged("laser loc_pose:0,0,0"));
}

// The two further sending operations leave from the listen socket to the reply peer's own port: a scan
// in the same packets as the scan stream, a frame as one datagram.
TEST(FileTransfer, ScanAndFrameToTheReplyPeerLeaveFromTheListenSocket) {
    drivertest::clearRecorded();
    auto can = std::make_shared<drivertest::CanRecord>();
    driver::DeviceMasterSources sources = drivertest::fakeSources(can);
    sources.runDispatcher = false;
    ControllerPair peer = controllerPair();
    ASSERT_TRUE(peer.commands && peer.scans) << "no free pair of loopback ports";
    driver::DeviceMaster link(QStringLiteral("0"), QStringLiteral("127.0.0.1"), QString::number(peer.commands->port()),
                              0.5, 0.2, 0, false, sources);
    ASSERT_TRUE(peer.commands->sendTo(link.localPort(), testkit::controllerFrame(0x22, 0x20, {})));
    ASSERT_TRUE(drivertest::serveUntil([&] { return link.replyPeer().second == peer.commands->port(); }));
    // The controller's port also gets the link's own messages (answers, notices): only scan messages
    // (AC ED 22 09) and the test frame count.
    Bytes datagram;
    int from = 0;
    link.parseSendLaserScan(scanOf(1081));
    std::vector<Bytes> received;
    while (received.size() < 9 && peer.commands->receive(datagram, from, 3000)) {
        if (datagram.size() < 4 || datagram[3] != 0x09) continue;
        received.push_back(datagram);
        EXPECT_EQ(from, link.localPort()) << "scans leave from the listen socket";
    }
    ASSERT_EQ(received.size(), 9u);
    for (std::size_t k = 0; k < received.size(); ++k) scanMessage(received[k], static_cast<std::uint32_t>(k), 8, 1081);
    EXPECT_FALSE(peer.scans->receive(datagram, from, 100)) << "nothing on the scan stream's port";
    EXPECT_TRUE(drivertest::driverLogged("laser loc_pose:0,0,0"));

    QByteArray frame("\xAC\xED\x22\x99\x01", 5);
    link.writeToRosSocket(frame);
    Bytes const expected = {0xAC, 0xED, 0x22, 0x99, 0x01};
    bool seen = false;
    while (!seen && peer.commands->receive(datagram, from, 3000)) seen = datagram == expected;
    EXPECT_TRUE(seen);
    EXPECT_EQ(from, link.localPort());
    EXPECT_TRUE(drivertest::driverLogged("Send to ROS: ip:127.0.0.1 port:" + std::to_string(peer.commands->port())));
}

}  // namespace

}  // namespace file_transfer_test
