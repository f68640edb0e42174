// The delivered module's UDP node on 127.0.0.1: mode 1 sends to its host and takes the replies on the
// port it was given; mode 2 answers its latest sender with datagrams whole and skips empty ones; mode 3
// sends to the broadcast setting (aimed at a loopback peer) and, listening without an allow list, takes
// loopback only and logs strangers sparingly; the second fleet protocol's UDP client announces its port
// once and rebinds on a new local address. The echo handler "TCS" (protocol 0) or the module's own
// fleet handler (protocol 7) answers; what the node reports is read from the log file.

#include <algorithm>
#include <chrono>
#include <thread>

#include "comm_host.h"
#include "kit/loopback_peers.h"
#include "yqCommon/VosVariant.h"
#include "yqCommunication/RCSRecords.h"

namespace {

using commhost::HostTest;
using commtest::waitUntil;

bool udpHostReceive(testkit::UdpPeer const& peer, std::string& text, int timeoutMs = 5000, int* from = nullptr) {
    testkit::Bytes bytes;
    int port = 0;
    if (!peer.receive(bytes, port, timeoutMs)) return false;
    text.assign(bytes.begin(), bytes.end());
    if (from != nullptr) *from = port;
    return true;
}

int udpHostLinesStarting(std::string const& prefix) {
    int n = 0;
    for (auto const& l : commhost::logLines()) n += l.text.rfind(prefix, 0) == 0;
    return n;
}

using CommUdpDelivered = HostTest;

TEST_F(CommUdpDelivered, ModeOneSendsToItsHostAndModeThreeToTheBroadcastSetting) {
    testkit::UdpPeer target, broadcast;
    start(
        group("Comm", 1, 1, target.port()) +
        group("Comm1", 1, 3, testkit::freeUdpPort(), "broadcast=127.0.0.1:" + std::to_string(broadcast.port()) + "\n") +
        "[Comm2]\nhost=localhost\nport=9\ntype=1\nmode=1\nprotocol=0\n");
    EXPECT_EQ(call("tcs_send", std::string("to host"), 1), 0);
    std::string got;
    int from = 0;
    ASSERT_TRUE(udpHostReceive(target, got, 5000, &from));
    EXPECT_EQ(got, "to host");
    ASSERT_NE(from, 0);
    // The node learned its port: a reply reaches it and is echoed to the host again.
    ASSERT_TRUE(target.sendTo(from, std::string("reply")));
    ASSERT_TRUE(udpHostReceive(target, got));
    EXPECT_EQ(got, "reply");
    EXPECT_TRUE(
        commhost::waitLog("VosUdpNode::send_data, Local Port : " + std::to_string(from) + ", WorkMode : 1", "INFO"))
        << commhost::logText();

    // The echo handler answers on every mode, so the broadcast peer saw the echoes too.
    EXPECT_EQ(call("tcs_send", std::string("to all"), 3), 0);
    std::vector<std::string> seen;
    while (udpHostReceive(broadcast, got, 2000)) {
        seen.push_back(got);
        if (got == "to all") break;
    }
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), "to all");
    EXPECT_TRUE(commtest::localPorts().empty());  // protocol 0 announces no port
}

TEST_F(CommUdpDelivered, ModeThreeListeningWithoutAllowListTakesLoopbackOnlyAndLogsStrangersSparingly) {
    int const port = testkit::freeUdpPort();
    testkit::UdpPeer broadcast;
    start(group("Comm", 1, 3, port, "broadcast=127.0.0.1:" + std::to_string(broadcast.port()) + "\n"));
    testkit::UdpPeer local;
    ASSERT_TRUE(waitUntil([&] {
        local.sendTo(port, std::string("from loopback"));
        return !commtest::received().empty();
    }));
    // Strangers from 300 addresses of the loopback net, three datagrams each: none reaches the handler,
    // and their lines do not push the log's older content out.
    std::size_t const delivered = commtest::received().size();
    std::string const steer = "steer";
    for (std::uint32_t i = 0; i < 300; ++i) {
        for (int k = 0; k < 3; ++k) {
            ASSERT_TRUE(
                testkit::sendFromLoopbackAddress(0x7F000100 + 2 + i, port, testkit::Bytes(steer.begin(), steer.end())));
        }
    }
    ASSERT_TRUE(commhost::waitLogPrefix("VosUdpNode: datagrams from 127.0.1.")) << commhost::logText();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LE(udpHostLinesStarting("VosUdpNode: datagrams from"), 2);
    for (std::string const& text : commtest::received()) EXPECT_NE(text, steer);
    EXPECT_GE(commtest::received().size(), delivered);
    // Nothing of the strangers was echoed to the broadcast setting either.
    std::string got;
    while (udpHostReceive(broadcast, got, 300)) EXPECT_NE(got, steer);
}

// A protocol-7 UDP client announces the port it was given at its first send, once, with
// "recv_local_port"; the module's fleet handler sends through it.
TEST_F(CommUdpDelivered, ModeOneFleetClientAnnouncesItsLocalPortOnceAtTheFirstSend) {
    testkit::UdpPeer target;
    start("[Comm]\nhost=127.0.0.1\nport=" + std::to_string(target.port()) +
          "\ntype=1\nmode=1\nprotocol=7\npattern=2\n");
    ASSERT_TRUE(framework::ModuleLoader::contains("RCSv2"));
    EXPECT_TRUE(commtest::localPorts().empty());
    rcs::RobotMessage message;
    message.head.robot_id = "R7";
    message.content = VosVariant(rcs::HeartBeat());
    std::vector<int> senders;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(call("send_robot_message", message), 0);
        testkit::Bytes datagram;
        int from = 0;
        ASSERT_TRUE(target.receive(datagram, from, 5000)) << i;
        EXPECT_FALSE(datagram.empty());
        senders.push_back(from);
    }
    EXPECT_EQ(senders[0], senders[1]);
    EXPECT_EQ(commtest::localPorts(), std::vector<int>{senders[0]});
}

TEST_F(CommUdpDelivered, SetLocalIpRebindsTheModeOneFleetClientOnceAfterStartThenOnChange) {
    testkit::UdpPeer target;
    start("[Comm]\nhost=127.0.0.1\nport=" + std::to_string(target.port()) +
          "\ntype=1\nmode=1\nprotocol=7\npattern=2\n");
    struct Step {
        char const* label;
        char const* ip;
        int rebinds;
    };
    for (Step const s :
         {Step{"first call after start, same address", "127.0.0.1", 1}, Step{"same address again", "127.0.0.1", 1},
          Step{"another address", "0.0.0.0", 2}, Step{"refused text", "not an;address", 2}}) {
        SCOPED_TRACE(s.label);
        EXPECT_EQ(call("set_local_ip", std::string(s.ip)), 0);
        if (s.rebinds == 2 && std::string(s.ip) == "0.0.0.0") {
            EXPECT_TRUE(commhost::waitLog("VUdpSocket::slotBind, sHost:0.0.0.0")) << commhost::logText();
        }
        // The logger writes on its own thread: a line that is due shows within the wait, one that is not
        // due is still absent a moment later.
        waitUntil([&] { return udpHostLinesStarting("VosUdpNode::SetLocalIp, local_ip change") >= s.rebinds; }, 2000);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(udpHostLinesStarting("VosUdpNode::SetLocalIp, local_ip change"), s.rebinds) << commhost::logText();
    }
    EXPECT_TRUE(commhost::waitLog("set_local_ip: refused, not an address: \"not an;address\"", "WARN"))
        << commhost::logText();
    // The rebound client still sends.
    rcs::RobotMessage message;
    message.content = VosVariant(rcs::HeartBeat());
    ASSERT_EQ(call("send_robot_message", message), 0);
    testkit::Bytes datagram;
    int from = 0;
    EXPECT_TRUE(target.receive(datagram, from, 5000));
}

// A client (mode 1) binds the interface towards its server (loopback here) and hears only that server,
// and what allow_peers adds; a stranger on the loopback net (127.0.0.7) is dropped and logged once.
TEST_F(CommUdpDelivered, ModeOneClientBindsTowardsItsServerAndHearsOnlyItsServer) {
    struct Case {
        char const* label;
        std::string extra;
        bool secondTaken;  // the datagram of 127.0.0.8
    };
    for (Case const& c :
         {Case{"no allow_peers", "", false}, Case{"allow_peers adds 127.0.0.8", "allow_peers=127.0.0.8\n", true}}) {
        SCOPED_TRACE(c.label);
        commhost::markLog();
        testkit::UdpPeer target;
        start(group("Comm", 1, 1, target.port(), c.extra));
        EXPECT_TRUE(commhost::waitLog("VUdpSocket::slotBind, sHost:127.0.0.1")) << commhost::logText();
        EXPECT_EQ(call("tcs_send", std::string("to host"), 1), 0);
        std::string got;
        int from = 0;
        ASSERT_TRUE(udpHostReceive(target, got, 5000, &from));
        std::string const steer = "steer";
        std::string const extra = "from 127.0.0.8";
        for (int k = 0; k < 2; ++k)
            ASSERT_TRUE(testkit::sendFromLoopbackAddress(0x7F000007, from, testkit::Bytes(steer.begin(), steer.end())));
        ASSERT_TRUE(testkit::sendFromLoopbackAddress(0x7F000008, from, testkit::Bytes(extra.begin(), extra.end())));
        EXPECT_TRUE(commhost::waitLogPrefix("VosUdpNode: datagrams from 127.0.0.7 dropped")) << commhost::logText();
        // The server's own datagram behind them is taken (and echoed back to it, after the echo of what
        // allow_peers let in).
        ASSERT_TRUE(target.sendTo(from, std::string("reply")));
        bool echoed = false;
        while (!echoed && udpHostReceive(target, got)) echoed = got == "reply";
        EXPECT_TRUE(echoed) << commhost::logText();
        std::vector<std::string> const taken = commtest::received();
        EXPECT_EQ(std::count(taken.begin(), taken.end(), steer), 0);
        EXPECT_EQ(std::count(taken.begin(), taken.end(), extra), c.secondTaken ? 1 : 0);
        EXPECT_EQ(udpHostLinesStarting("VosUdpNode: datagrams from 127.0.0.7"), 1) << commhost::logText();
        stop();
        commtest::clearSeams();
    }
}

TEST_F(CommUdpDelivered, ModeTwoAnswersItsLatestSenderWholeAndSkipsEmptyDatagrams) {
    int const port = testkit::freeUdpPort();
    testkit::UdpPeer a, b, c;
    start(group("Comm", 1, 2, port, "allow_peers=127.0.0.1\n"));
    // Before any datagram there is nowhere to send.
    EXPECT_EQ(call("tcs_send", std::string("nowhere"), 2), 0);
    std::string got;
    ASSERT_TRUE(waitUntil([&] { return a.sendTo(port, std::string("hi from a")) && udpHostReceive(a, got, 200); }))
        << commhost::logText();
    EXPECT_EQ(got, "hi from a");
    ASSERT_TRUE(b.sendTo(port, std::string("b\0b", 3)));
    ASSERT_TRUE(udpHostReceive(b, got));
    EXPECT_EQ(got, std::string("b\0b", 3));  // zero bytes inside are kept
    EXPECT_EQ(call("tcs_send", std::string("to the latest"), 2), 0);
    ASSERT_TRUE(udpHostReceive(b, got));
    EXPECT_EQ(got, "to the latest");
    EXPECT_FALSE(udpHostReceive(a, got, 300));
    // An empty datagram is not delivered.
    std::size_t const before = commtest::received().size();
    ASSERT_TRUE(c.sendTo(port, std::string()));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(commtest::received().size(), before);
    // 65,507 bytes, the largest datagram, pass whole.
    std::string const big(65507, 'x');
    ASSERT_TRUE(c.sendTo(port, big));
    ASSERT_TRUE(udpHostReceive(c, got));
    EXPECT_EQ(got, big);
}

}  // namespace
