// The dispatch node's lifecycle on 127.0.0.1: refused settings at construction, Init with and without a
// controller, no signal handler of its own, a reply reaching the server peer, a datagram reaching the
// receive path on the io thread, the socket set-up retried on the loop's timer, and Stop.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "convoy_test_env.h"
#include "kit/dispatch_server_peer.h"
#include "kit/loopback_peers.h"
#include "kit/test_wait.h"
#include "yqConvoy/CommNode/Controller.h"
#include "yqConvoy/CommNode/Velkan/ConvoyClock.h"
#include "yqConvoy/CommNode/Velkan/RUVCommNode.h"
#include "yqConvoy/CommNode/Velkan/RuvWire.h"

namespace {

class NodeTestController : public convoy::Controller {
public:
    void heartbeat() override {}
    RUV::RealInfo getRealState() override { return RUV::RealInfo(); }
    double get_total_mileage() override { return 0.0; }
    RUV::BatteryValues batteryValues() override { return RUV::BatteryValues(); }
};

convoy::RUVCommNode::Settings nodeSettings(int serverPort) {
    convoy::RUVCommNode::Settings settings;
    settings.link.proto = "Third";
    settings.link.serverIp = "127.0.0.1";
    settings.link.serverPort = static_cast<std::uint16_t>(serverPort);
    settings.link.robotIp = "127.0.0.1";
    settings.link.robotPort = 0;
    settings.devNumber = 4711;
    return settings;
}

// A datagram of a routed type the node does not take: its line proves the receive path ran.
testkit::Bytes unroutedDatagram() {
    testkit::Bytes bytes(32, 0);
    std::memcpy(bytes.data(), "GBP$", 4);
    convoy::putBigEndian16(bytes.data() + 4, 32);
    convoy::putBigEndian16(bytes.data() + 6, 0x0999);
    convoy::putBigEndian32(bytes.data() + 8, 5);
    return bytes;
}

bool sameHandler(struct sigaction const& a, struct sigaction const& b) { return a.sa_handler == b.sa_handler; }

class RuvCommNodeTest : public ::testing::Test {
protected:
    void SetUp() override { convoytest::resetConvoyLog(); }
};

TEST_F(RuvCommNodeTest, ConstructionRefusesUnusableSettings) {
    testkit::UdpPeer busy;  // holds a port on 127.0.0.1
    struct Case {
        char const* label;
        std::string serverIp;
        int serverPort;
        std::int32_t devNumber;
        std::string robotIp;
        int robotPort;
        std::string reason;
    };
    std::vector<Case> const cases = {
        {"empty serverIp", "", 9090, 7, "127.0.0.1", 0, "serverIp is no unicast IPv4 address"},
        {"host name", "dispatch.local", 9090, 7, "127.0.0.1", 0, "serverIp is no unicast IPv4 address"},
        {"any address", "0.0.0.0", 9090, 7, "127.0.0.1", 0, "serverIp is no unicast IPv4 address"},
        {"broadcast", "255.255.255.255", 9090, 7, "127.0.0.1", 0, "serverIp is no unicast IPv4 address"},
        {"server port 0", "127.0.0.1", 0, 7, "127.0.0.1", 0, "serverPort is 0"},
        {"device number 0", "127.0.0.1", 9090, 0, "127.0.0.1", 0,
         "device number 0: [Robot] uuid must be a decimal number other than 0"},
        {"bad robotIp", "127.0.0.1", 9090, 7, "robot", 0, "robotIp is no IPv4 address"},
        {"busy port", "127.0.0.1", 9090, 7, "127.0.0.1", busy.port(), "cannot bind 127.0.0.1:"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        convoy::RUVCommNode::Settings settings = nodeSettings(c.serverPort);
        settings.link.serverIp = c.serverIp;
        settings.devNumber = c.devNumber;
        settings.link.robotIp = c.robotIp;
        settings.link.robotPort = static_cast<std::uint16_t>(c.robotPort);
        try {
            convoy::RUVCommNode node(settings);
            ADD_FAILURE() << "constructed";
        } catch (std::runtime_error const& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
}

TEST_F(RuvCommNodeTest, InitWithoutControllerStartsNothing) {
    convoy::RUVCommNode node(nodeSettings(9090));
    EXPECT_FALSE(node.Init(nullptr));
    EXPECT_EQ(convoytest::countMessage("m_RUVController is null init failed!!", 3), 1);
    EXPECT_FALSE(node.running());
    EXPECT_FALSE(node.replayTimerRunning());
    EXPECT_FALSE(node.timersCreated());
}

TEST_F(RuvCommNodeTest, InitRunsTheLoopWithoutTakingTerminationSignals) {
    struct sigaction termBefore {};
    struct sigaction intBefore {};
    sigaction(SIGTERM, nullptr, &termBefore);
    sigaction(SIGINT, nullptr, &intBefore);

    testkit::DispatchServerPeer server;
    // The server answers the reply with a type the node does not route: its line proves the receive.
    server.setAnswer(0x0335, [](testkit::DispatchMessage const& m) {
        return testkit::DispatchServerPeer::frame(0x0999, m.messageId);
    });
    NodeTestController controller;
    convoy::RUVCommNode node(nodeSettings(server.port()));
    ASSERT_NE(node.localPort(), 0);
    EXPECT_EQ(convoytest::countMessage("init velkan Node 绑定本地端口:" + std::to_string(node.localPort()) +
                                           " 服务器IP:127.0.0.1 服务器端口:" + std::to_string(server.port()),
                                       1),
              1);
    ASSERT_TRUE(node.Init(&controller));
    EXPECT_TRUE(node.running());
    EXPECT_TRUE(node.replayTimerRunning());
    EXPECT_TRUE(node.timersCreated());
    EXPECT_TRUE(testkit::waitUntil([&] { return node.registerTimerRunning(); }, 20000));
    EXPECT_FALSE(node.reportTimerRunning());  // reports wait for the registration

    struct sigaction termAfter {};
    struct sigaction intAfter {};
    sigaction(SIGTERM, nullptr, &termAfter);
    sigaction(SIGINT, nullptr, &intAfter);
    EXPECT_TRUE(sameHandler(termBefore, termAfter));
    EXPECT_TRUE(sameHandler(intBefore, intAfter));

    // A reply leaves for the server with the request's id, 40 bytes, the device number at 32.
    node.sendCommonReply(0x0335, 77, 200);
    ASSERT_TRUE(server.waitForType(0x0335));
    testkit::DispatchMessage reply;
    for (testkit::DispatchMessage const& m : server.received()) {
        if (m.type == 0x0335) reply = m;
    }
    EXPECT_EQ(reply.bytes.size(), 40u);
    EXPECT_EQ(reply.magic, "GBP$");
    EXPECT_EQ(reply.length, 40);
    EXPECT_EQ(reply.fromPort, node.localPort());
    EXPECT_EQ(reply.messageId, 77u);
    EXPECT_EQ(reply.devNumber, 4711u);

    // The receive is armed on the io thread: the server's answer reaches the routing.
    EXPECT_TRUE(testkit::waitUntil([] { return convoytest::countMessage("未处理的消息类型:2457") == 1; }, 20000));

    node.Stop();
    EXPECT_FALSE(node.running());
    node.Stop();  // a second stop changes nothing
}

TEST_F(RuvCommNodeTest, ControllerThreadsSendWhileTheNodeRunsAndStops) {
    testkit::DispatchServerPeer server;
    NodeTestController controller;
    auto node = std::make_unique<convoy::RUVCommNode>(nodeSettings(server.port()));
    ASSERT_TRUE(node->Init(&controller));
    constexpr int kThreads = 4;
    constexpr int kEach = 20;
    auto sendAll = [&node](int thread) {
        for (int i = 0; i < kEach; ++i)
            node->sendCommonReply(0x0335, static_cast<std::uint32_t>(thread * 1000 + i), 200);
    };
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) senders.emplace_back(sendAll, t);
    for (std::thread& t : senders) t.join();
    ASSERT_TRUE(server.waitForType(0x0335, kThreads * kEach));
    std::set<std::uint32_t> ids;
    for (testkit::DispatchMessage const& m : server.received()) {
        if (m.type == 0x0335) ids.insert(m.messageId);  // the node's REG messages arrive in between
    }
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kThreads * kEach));  // each reply once, none mixed

    // Senders still running while the loop stops: their sends go out or are dropped, nothing breaks.
    senders.clear();
    for (int t = 0; t < kThreads; ++t) senders.emplace_back(sendAll, t);
    node->Stop();
    for (std::thread& t : senders) t.join();
    EXPECT_FALSE(node->running());
    node.reset();
}

TEST_F(RuvCommNodeTest, FailedSocketSetUpIsRetriedOnTheLoopTimer) {
    convoy::ConvoyClock::useVirtualTime(true);
    testkit::UdpPeer server;
    NodeTestController controller;
    int const port = testkit::freeUdpPort();
    convoy::RUVCommNode::Settings settings = nodeSettings(server.port());
    settings.link.robotPort = static_cast<std::uint16_t>(port);
    convoy::RUVCommNode node(settings);
    ASSERT_TRUE(node.Init(&controller));

    node.closeSocket();
    ASSERT_TRUE(testkit::waitUntil([&] { return node.localPort() == 0; }, 20000));
    auto blocker = std::make_unique<testkit::UdpPeer>(port);
    node.initSocket();
    auto failures = [] {
        int n = 0;
        for (std::string const& m : convoytest::convoyMessages(3)) n += m.rfind("端口绑定失败: ", 0) == 0;
        return n;
    };
    ASSERT_TRUE(testkit::waitUntil([&] { return failures() == 1; }, 20000));
    // One period later the bind is tried once more.
    convoy::ConvoyClock::advance(std::chrono::milliseconds(5100));
    ASSERT_TRUE(testkit::waitUntil([&] { return failures() == 2; }, 20000));
    EXPECT_EQ(node.localPort(), 0);

    blocker.reset();
    convoy::ConvoyClock::advance(std::chrono::seconds(5));
    ASSERT_TRUE(testkit::waitUntil([&] { return node.localPort() == port; }, 20000));
    ASSERT_TRUE(server.sendTo(port, unroutedDatagram()));
    EXPECT_TRUE(testkit::waitUntil([] { return convoytest::countMessage("未处理的消息类型:2457") == 1; }, 20000));
    node.Stop();
    convoy::ConvoyClock::useVirtualTime(false);
}

}  // namespace
