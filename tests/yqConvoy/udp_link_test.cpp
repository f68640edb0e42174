// The node's UDP socket with a dispatch-server stand-in on 127.0.0.1: requests in, replies out with the
// request's id, strangers and oversize datagrams dropped, sends to unusable peers refused.
#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "convoy_test_env.h"
#include "kit/loopback_peers.h"
#include "kit/test_wait.h"
#include "yqConvoy/CommNode/Velkan/DatagramEntry.h"
#include "yqConvoy/CommNode/Velkan/RuvUdpLink.h"
#include "yqConvoy/CommNode/Velkan/RuvWire.h"

namespace {

testkit::Bytes requestOf(convoy::eMsgType type, std::uint32_t id, std::size_t size = 40) {
    testkit::Bytes bytes(size, 0);
    convoy::MessageHeader header{};
    convoy::packMsgHead(header, type, static_cast<int>(size), id);
    std::memcpy(bytes.data(), &header, sizeof header);
    return bytes;
}

bool logged(std::string const& prefix) {
    for (std::string const& m : convoytest::convoyMessages()) {
        if (m.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

// The link on 127.0.0.1 with its loop on a thread of its own; the entry answers ALERT_CFG with a common
// reply, as the node's handler does.
class ConvoyLinkFixture : public testing::Test {
protected:
    void SetUp() override {
        convoytest::resetConvoyLog();
        entry_.setHandler(convoy::ALERT_CFG, [this](std::uint8_t* data, std::size_t) {
            ++handled_;
            auto const reply = convoy::buildCommonReply(convoy::replyTypeOf(convoy::ALERT_CFG),
                                                        convoy::receivedMessageId(data), 7, 200);
            link_.send(reply.data(), reply.size(), false);
        });
        std::string error;
        ASSERT_TRUE(link_.bind("127.0.0.1", 0, &error)) << error;
        link_.setServer("127.0.0.1", static_cast<std::uint16_t>(server_.port()));
        link_.startReceive();
        loop_ = std::thread([this] { io_.run(); });
    }
    void TearDown() override {
        link_.close();
        work_.reset();
        io_.stop();
        if (loop_.joinable()) loop_.join();
    }

    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ = boost::asio::make_work_guard(io_);
    testkit::UdpPeer server_;
    convoy::DatagramEntry entry_{[] { return std::string("127.0.0.1"); }, [] { return std::string(); }};
    convoy::RuvUdpLink link_{io_, entry_};
    std::atomic<int> handled_{0};
    std::thread loop_;
};

TEST_F(ConvoyLinkFixture, RequestIsAnsweredWithItsIdAndStrangersAreDropped) {
    int const robotPort = link_.localPort();
    ASSERT_GT(robotPort, 0);

    // A stranger on 127.0.0.2 first: dropped with its line, nothing answered.
    ASSERT_TRUE(testkit::sendFromSecondLoopback(robotPort, requestOf(convoy::ALERT_CFG, 1)));
    ASSERT_TRUE(testkit::waitUntil([] { return logged("该任务下发者与配置的调度ip不符:127.0.0.2"); }, 20000));
    // Too long for the protocol's buffer: dropped, not cut.
    ASSERT_TRUE(server_.sendTo(robotPort, requestOf(convoy::ALERT_CFG, 2, 2049)));
    ASSERT_TRUE(testkit::waitUntil([] { return logged("datagram larger than the 2048-byte receive buffer"); }, 20000));
    EXPECT_EQ(handled_.load(), 0);

    // The next valid one is handled and answered: 40 bytes, reply type, the request's id.
    ASSERT_TRUE(server_.sendTo(robotPort, requestOf(convoy::ALERT_CFG, 0xCAFE)));
    testkit::Bytes reply;
    int from = 0;
    ASSERT_TRUE(server_.receive(reply, from, 20000));
    EXPECT_EQ(from, robotPort);
    ASSERT_EQ(reply.size(), 40u);
    EXPECT_EQ(convoy::readBigEndian16(reply.data() + 6), 0x0105);
    EXPECT_EQ(convoy::readBigEndian32(reply.data() + 8), 0xCAFEu);
    EXPECT_EQ(convoy::readBigEndian32(reply.data() + 32), 7u);
    EXPECT_EQ(convoy::readBigEndian32(reply.data() + 36), 200u);
    EXPECT_EQ(handled_.load(), 1);
    // Nothing else came back (the stranger and the long one got no reply).
    EXPECT_FALSE(server_.receive(reply, from, 200));
}

// A datagram is one message: a message split over two datagrams and two messages in one datagram are
// dropped, nothing is kept from one datagram for the next; the next whole message is handled.
TEST_F(ConvoyLinkFixture, SplitAndJoinedMessagesAreDroppedNotMerged) {
    int const robotPort = link_.localPort();
    testkit::Bytes const whole = requestOf(convoy::ALERT_CFG, 5);
    ASSERT_TRUE(server_.sendTo(robotPort, testkit::Bytes(whole.begin(), whole.begin() + 32)));
    ASSERT_TRUE(server_.sendTo(robotPort, testkit::Bytes(whole.begin() + 32, whole.end())));
    testkit::Bytes joined = requestOf(convoy::ALERT_CFG, 6);
    testkit::Bytes const second = requestOf(convoy::ALERT_CFG, 7);
    joined.insert(joined.end(), second.begin(), second.end());
    ASSERT_TRUE(server_.sendTo(robotPort, joined));
    ASSERT_TRUE(server_.sendTo(robotPort, requestOf(convoy::ALERT_CFG, 8)));

    // Loopback keeps the order: once the last one is answered, the three before it have been read.
    testkit::Bytes reply;
    int from = 0;
    ASSERT_TRUE(server_.receive(reply, from, 20000));
    ASSERT_EQ(reply.size(), 40u);
    EXPECT_EQ(convoy::readBigEndian32(reply.data() + 8), 8u) << "only the whole message is answered";
    EXPECT_EQ(handled_.load(), 1);
    EXPECT_FALSE(server_.receive(reply, from, 200));
    EXPECT_TRUE(logged("数据长度有但是报头长度信息不符,报文头中数据长度:40, 实际长度:32"));
    EXPECT_TRUE(logged("数据大小不合法,报文大小：8"));
}

TEST_F(ConvoyLinkFixture, SendsToUnusablePeersAreRefusedAndLogged) {
    std::uint8_t const data[40] = {};
    struct Case {
        char const* label;
        std::string ip;
        std::uint16_t port;
    };
    std::vector<Case> const cases = {
        {"any address", "0.0.0.0", 9090},
        {"broadcast", "255.255.255.255", 9090},
        {"multicast", "224.0.0.1", 9090},
        {"port 0", "127.0.0.1", 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        convoytest::resetConvoyLog();
        link_.setAlternative(c.ip, c.port);
        link_.send(data, sizeof data, true);
        EXPECT_EQ(convoytest::convoyMessages(),
                  std::vector<std::string>{"datagram not sent, no unicast IPv4 address and port: " + c.ip + ":" +
                                           std::to_string(c.port)});
    }
    // No alarm server configured yet: refused the same way.
    convoytest::resetConvoyLog();
    link_.sendAlarmData(data, sizeof data);
    EXPECT_EQ(convoytest::convoyMessages(),
              std::vector<std::string>{"datagram not sent, no unicast IPv4 address and port: :0"});
    // A closed socket drops without a line.
    convoytest::resetConvoyLog();
    link_.close();
    link_.send(data, sizeof data, false);
    EXPECT_TRUE(convoytest::convoyMessages().empty());
}

TEST_F(ConvoyLinkFixture, AlarmEventsReachTheAlarmServerAndAreLogged) {
    testkit::UdpPeer alarmServer;
    link_.setAlarm("127.0.0.1", static_cast<std::uint16_t>(alarmServer.port()));
    std::uint8_t const data[16] = {'H', 'K', 'P', '$'};
    link_.sendAlarmData(data, sizeof data);
    testkit::Bytes got;
    int from = 0;
    ASSERT_TRUE(alarmServer.receive(got, from, 20000));
    EXPECT_EQ(got.size(), 16u);
    ASSERT_TRUE(testkit::waitUntil([] { return logged("报警事件发送数据成功:16"); }, 20000));
}

// The socket closed and rebuilt before the closed socket's cancelled receive has completed (the loop
// was busy): the new socket still receives. The link used to stay deaf here.
TEST(ConvoyLinkRebuild, ReboundSocketReceivesBeforeTheOldReceiveCompletes) {
    convoytest::resetConvoyLog();
    boost::asio::io_context io;
    std::atomic<int> handled{0};
    convoy::DatagramEntry entry([] { return std::string("127.0.0.1"); }, [] { return std::string(); });
    entry.setHandler(convoy::ALERT_CFG, [&handled](std::uint8_t*, std::size_t) { ++handled; });
    convoy::RuvUdpLink link(io, entry);
    ASSERT_TRUE(link.bind("127.0.0.1", 0));
    link.startReceive();
    link.close();  // its receive completes as cancelled only once the loop runs
    ASSERT_TRUE(link.bind("127.0.0.1", 0));
    link.startReceive();
    std::uint16_t const port = link.localPort();
    auto work = boost::asio::make_work_guard(io);
    std::thread loop([&io] { io.run(); });
    testkit::UdpPeer server;
    ASSERT_TRUE(server.sendTo(port, requestOf(convoy::ALERT_CFG, 1)));
    EXPECT_TRUE(testkit::waitUntil([&] { return handled.load() == 1; }, 20000));
    link.close();
    work.reset();
    io.stop();
    loop.join();
}

}  // namespace
