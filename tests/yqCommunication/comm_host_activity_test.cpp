// The online check of the delivered module on the test clock of "TCS": an HTTP request and a refused
// MQTT publication do not count as activity, so silence since the start still ends in a rebuild; and
// listening nodes rebuilt by the check (HTTP, TCP, UDP) take their own ports again, the old node letting
// go before the new one binds. The checks and rebuilds are read from the log file.

#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "comm_host.h"
#include "kit/loopback_peers.h"
#include "kit/mosquitto_broker.h"

namespace {

using commhost::HostTest;
using commtest::waitUntil;

constexpr char kActivityOffline[] = "detected: TCS offline, reconnect!";

bool activityHeard(std::string const& text) {
    for (auto const& r : commtest::received()) {
        if (r == text) return true;
    }
    return false;
}

using CommActivityDelivered = HostTest;

TEST_F(CommActivityDelivered, HttpRequestsDoNotRestartTheActivityTimer) {
    int const port = testkit::freeTcpPort();
    ASSERT_GT(port, 10000);
    start("[Comm]\nhost=127.0.0.1\nport=1\ntype=6\nmode=2\nprotocol=0\nonline_check_proto=0\nonline_check_time=20\n",
          std::to_string(port - 10000));
    ASSERT_TRUE(commhost::waitLog("start listen: TCS timeout time: 20")) << commhost::logText();
    commtest::advanceClockMs(15000);
    std::string body;
    ASSERT_TRUE(waitUntil([&] {
        httplib::Client http("127.0.0.1", port);
        http.set_connection_timeout(2, 0);
        http.set_read_timeout(5, 0);
        auto const result = http.Post("/wcstask", "busy", "text/plain");
        if (result) body = result->body;
        return static_cast<bool>(result);
    }));
    EXPECT_EQ(body, "busy");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // at least one check tick
    EXPECT_EQ(commhost::countLog(kActivityOffline), 0);
    commtest::advanceClockMs(10000);  // 25 s since the start, 10 s since the request
    EXPECT_TRUE(commhost::waitLog(kActivityOffline, "ERROR")) << commhost::logText();
}

// A refused publication reaches the handler as an empty message but does not count as activity.
TEST_F(CommActivityDelivered, RefusedMqttPublicationDoesNotRestartTheActivityTimer) {
    if (!testkit::MosquittoBroker::available()) GTEST_SKIP() << "mosquitto binary absent: MQTT test skipped";
    int const brokerPort = testkit::freeTcpPort();
    testkit::MosquittoBroker broker(dir_.path(), brokerPort);
    ASSERT_TRUE(broker.start());
    // Mode 3 has no topics: every publication is refused.
    start("[Comm]\nhost=127.0.0.1\nport=" + std::to_string(brokerPort) +
              "\ntype=5\nprotocol=0\nmode=3\nonline_check_proto=0\nonline_check_time=20\n",
          "7");
    ASSERT_TRUE(commhost::waitLog("Mqtt sub失败")) << commhost::logText();
    commtest::advanceClockMs(15000);
    EXPECT_EQ(call("tcs_send", std::string("lost"), 3), 0);
    ASSERT_TRUE(waitUntil([] { return activityHeard(""); }));
    EXPECT_TRUE(commhost::waitLog("pub失败")) << commhost::logText();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // at least one check tick
    EXPECT_EQ(commhost::countLog(kActivityOffline), 0);
    commtest::advanceClockMs(10000);  // 25 s since the start, 10 s since the refusal
    EXPECT_TRUE(commhost::waitLog(kActivityOffline, "ERROR")) << commhost::logText();
}

// The three connections share the echo handler, whose one clock answers a single "offline" per
// silence, so the silence is repeated until each has been rebuilt.
TEST_F(CommActivityDelivered, RebuiltListenersBindTheirOwnPortsAgain) {
    int const httpPort = testkit::freeTcpPort();
    ASSERT_GT(httpPort, 10000);
    int const tcpPort = testkit::freeTcpPort();
    int const udpPort = testkit::freeUdpPort();
    auto listener = [](char const* name, int type, int port) {
        return std::string("[") + name + "]\nhost=127.0.0.1\nport=" + std::to_string(port) +
               "\ntype=" + std::to_string(type) + "\nmode=2\nprotocol=0\nonline_check_proto=0\n";
    };
    start(listener("Comm", 6, 1) + listener("Comm1", 2, tcpPort) + listener("Comm2", 1, udpPort),
          std::to_string(httpPort - 10000));
    std::vector<std::string> const keys = {"127.0.0.1:1:2:6:0", "127.0.0.1:" + std::to_string(tcpPort) + ":2:2:0",
                                           "127.0.0.1:" + std::to_string(udpPort) + ":2:1:0"};
    auto rebuilt = [](std::string const& key) {
        return commhost::countLog("DataHandler::add_comm, add node: " + key) >= 2;
    };
    // Which connection's check tick meets the silence first is chance: 40 silences leave one of the
    // three never rebuilt with a chance of about 3 * (2/3)^40 (12 did about one run in 40).
    for (int round = 0; round < 40; ++round) {
        bool all = true;
        for (auto const& key : keys) all = all && rebuilt(key);
        if (all) break;
        int const before = commhost::countLog(kActivityOffline);
        commtest::advanceClockMs(25000);
        ASSERT_TRUE(waitUntil([&] { return commhost::countLog(kActivityOffline) > before; })) << commhost::logText();
    }
    for (auto const& key : keys) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(waitUntil([&] { return rebuilt(key); })) << commhost::logText();
    }
    EXPECT_EQ(commhost::countLog("The bound address is already in use"), 0);
    for (auto const& l : commhost::logLines()) {
        EXPECT_NE(l.text.rfind("http监听端口失败", 0), 0u) << l.text;
    }
    EXPECT_TRUE(commtest::exceptions().empty());

    // The handler still hears nothing, so the nodes are rebuilt every second until a message comes: a
    // request may meet a listener between two of its lives. A round trip through the TCP listener makes
    // the handler active again; then every listener answers on its own port.
    std::vector<std::string> frames;
    ASSERT_TRUE(waitUntil(
        [&] {
            testkit::TcpPeerClient tcp;
            if (!tcp.connectTo(tcpPort, 500) || !tcp.send(testkit::stickyFrame("tcp"))) return false;
            frames = tcp.readFrames(1, 1000);
            return !frames.empty();
        },
        20000));
    EXPECT_EQ(frames, std::vector<std::string>{"tcp"});
    std::string body;
    ASSERT_TRUE(waitUntil(
        [&] {
            httplib::Client http("127.0.0.1", httpPort);
            http.set_connection_timeout(2, 0);
            http.set_read_timeout(5, 0);
            auto const result = http.Post("/wcstask", "after", "text/plain");
            if (result) body = result->body;
            // A listener met between two lives can still answer without its handler ("503:no handler").
            return result && body == "after";
        },
        10000));
    EXPECT_EQ(body, "after");
    testkit::UdpPeer udp;
    testkit::Bytes echo;
    int from = 0;
    ASSERT_TRUE(waitUntil([&] { return udp.sendTo(udpPort, std::string("udp")) && udp.receive(echo, from, 200); }));
    EXPECT_EQ(std::string(echo.begin(), echo.end()), "udp");
    EXPECT_EQ(from, udpPort);
}

}  // namespace
