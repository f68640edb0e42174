// Round trips through the delivered module's own nodes on 127.0.0.1, echoed by "TCS": a TCP server and
// client with sticky frames, a UDP node answering its sender, an HTTP node; and the errors of a port
// another process holds or of a stranger's datagrams as the real logger's file shows them; an MQTT node
// through a mosquitto broker the test starts.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <chrono>
#include <thread>

#include "comm_host.h"
#include "kit/loopback_peers.h"
#include "kit/mosquitto_broker.h"
#include "mqtt_peer.h"

namespace {

using commhost::HostTest;
using commtest::waitUntil;

bool receiveHostText(testkit::UdpPeer const& peer, std::string& text, int timeoutMs = 5000) {
    testkit::Bytes bytes;
    int port = 0;
    if (!peer.receive(bytes, port, timeoutMs)) return false;
    text.assign(bytes.begin(), bytes.end());
    return true;
}

// Listens on 127.0.0.1:port like another process would, with SO_REUSEPORT.
class SharedPortHolder {
public:
    explicit SharedPortHolder(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int yes = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof(yes));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        listening_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && ::listen(fd_, 8) == 0;
    }
    ~SharedPortHolder() { ::close(fd_); }
    SharedPortHolder(SharedPortHolder const&) = delete;
    SharedPortHolder& operator=(SharedPortHolder const&) = delete;
    bool listening() const { return listening_; }

private:
    int fd_ = -1;
    bool listening_ = false;
};

using CommTransportDelivered = HostTest;

TEST_F(CommTransportDelivered, TcpServerAndClientEchoFramedMessages) {
    testkit::TcpPeer peerServer;
    int const serverPort = testkit::freeTcpPort();
    start(group("Comm", 2, 2, serverPort) + group("Comm1", 2, 1, peerServer.port(), "sticky=true\n"));

    // A peer of the server node: two frames in one write, one frame split over two writes.
    testkit::TcpPeerClient peer;
    ASSERT_TRUE(peer.connectTo(serverPort));
    ASSERT_TRUE(peer.send(testkit::stickyFrame("one") + testkit::stickyFrame("two")));
    std::string const split = testkit::stickyFrame("three");
    ASSERT_TRUE(peer.send(split.substr(0, 6)));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(peer.send(split.substr(6)));
    EXPECT_EQ(peer.readFrames(3), (std::vector<std::string>{"one", "two", "three"}));

    // The client node reached the peer server and echoes its frame back framed; junk is not delivered.
    ASSERT_TRUE(waitUntil([&] { return peerServer.accepted() >= 1; }));
    std::string const out = testkit::stickyFrame("to client") + "junk";
    ASSERT_TRUE(peerServer.write(testkit::Bytes(out.begin(), out.end())));
    std::string seen;
    ASSERT_TRUE(waitUntil([&] {
        testkit::Bytes const more = peerServer.read(20);
        seen.append(more.begin(), more.end());
        return !testkit::cutStickyFrames(seen).empty();
    }));
    EXPECT_EQ(testkit::cutStickyFrames(seen), std::vector<std::string>{"to client"});
    EXPECT_EQ(commtest::received(), (std::vector<std::string>{"one", "two", "three", "to client"}));
    EXPECT_FALSE(commtest::statuses().empty());  // the client's connection reached the handler
    EXPECT_TRUE(
        commhost::waitLog("VosTcpClient::initial, init tcp client socket mode: 1, m_param.host: 127.0.0.1, port: " +
                              std::to_string(peerServer.port()) + ", sticky: 1",
                          "INFO"))
        << commhost::logText();
}

TEST_F(CommTransportDelivered, UdpNodeAnswersItsSenderAndLogsStrangers) {
    int const port = testkit::freeUdpPort();
    int const guarded = testkit::freeUdpPort();
    start(group("Comm", 1, 2, port, "allow_peers=127.0.0.1\n") +
          group("Comm1", 1, 2, guarded, "allow_peers=10.1.1.1\n"));
    testkit::UdpPeer a;
    std::string got;
    ASSERT_TRUE(waitUntil([&] { return a.sendTo(port, std::string("hi from a")) && receiveHostText(a, got, 200); }));
    EXPECT_EQ(got, "hi from a");
    EXPECT_EQ(call("tcs_send", std::string("to the latest"), 2), 0);
    ASSERT_TRUE(receiveHostText(a, got));
    EXPECT_EQ(got, "to the latest");

    // The node whose allow list names another address drops loopback datagrams and says so.
    std::size_t const before = commtest::received().size();
    testkit::UdpPeer stranger;
    // Sent again until the line comes: the guarded node may still be binding its port when the first
    // datagram leaves.
    EXPECT_TRUE(waitUntil([&] {
        return stranger.sendTo(guarded, std::string("let me in")) &&
               commhost::waitLogPrefix("VosUdpNode: datagrams from 127.0.0.1 dropped", 200);
    })) << commhost::logText();
    EXPECT_EQ(commtest::received().size(), before);
    EXPECT_FALSE(receiveHostText(stranger, got, 200));
}

TEST_F(CommTransportDelivered, HttpRequestsAreAnsweredThroughTheHandler) {
    int const port = testkit::freeTcpPort();
    ASSERT_GT(port, 10000);
    start("[Comm]\nhost=127.0.0.1\nport=1\ntype=6\nmode=2\nprotocol=0\n", std::to_string(port - 10000));
    ASSERT_TRUE(commhost::waitLog("begin listen: http://127.0.0.1:" + std::to_string(port), "INFO"))
        << commhost::logText();
    struct Case {
        char const* label;
        char const* method;
        char const* path;
        std::string body;
        int status;
        std::string reply;
    };
    std::vector<Case> const cases = {
        {"task echoed", "POST", "/wcstask", "hello", 200, "hello"},
        {"health", "GET", "/healthz", "", 200, "ok"},
        {"unknown path", "POST", "/WCSTASK", "x", 404, "404:找不到指定网页"},
        {"handler without answer", "POST", "/wcstask", "silent", 504, "504:no answer"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        httplib::Client http("127.0.0.1", port);
        http.set_connection_timeout(5, 0);
        http.set_read_timeout(10, 0);
        auto const result = std::string(c.method) == "GET" ? http.Get(c.path) : http.Post(c.path, c.body, "text/plain");
        ASSERT_TRUE(result) << httplib::to_string(result.error());
        EXPECT_EQ(result->status, c.status);
        EXPECT_EQ(result->body, c.reply);
    }
    EXPECT_TRUE(commhost::waitLog("receive message! url:/wcstask method: POST body: hello", "INFO"));
    EXPECT_EQ(commtest::received(), (std::vector<std::string>{"hello", "silent"}));
}

TEST_F(CommTransportDelivered, AnHttpPortHeldElsewhereIsLoggedAndReportedAs117) {
    int const port = testkit::freeTcpPort();
    ASSERT_GT(port, 10000);
    SharedPortHolder holder(port);
    ASSERT_TRUE(holder.listening());
    start("[Comm]\nhost=127.0.0.1\nport=1\ntype=6\nmode=2\nprotocol=0\n", std::to_string(port - 10000));
    EXPECT_TRUE(waitUntil([] {
        for (auto const& e : commtest::exceptions()) {
            if (e == std::make_pair(117, 1)) return true;
        }
        return false;
    }));
    ASSERT_TRUE(commhost::waitLogPrefix("http监听端口失败")) << commhost::logText();
    for (auto const& l : commhost::logLines()) {
        if (l.text.rfind("http监听端口失败", 0) == 0) {
            EXPECT_EQ(l.level, "ERROR") << l.text;
        }
    }
    EXPECT_EQ(commhost::countLog("receive message! url:/healthz method: GET body: "), 0);
}

TEST_F(CommTransportDelivered, ATcpPortHeldElsewhereIsLogged) {
    int const port = testkit::freeTcpPort();
    SharedPortHolder holder(port);
    ASSERT_TRUE(holder.listening());
    start(group("Comm", 2, 2, port));
    EXPECT_TRUE(commhost::waitLog("The bound address is already in use", "INFO")) << commhost::logText();
    // Nothing of the robot took a connection on the port.
    testkit::TcpPeerClient peer;
    ASSERT_TRUE(peer.connectTo(port));  // the other listener's backlog
    ASSERT_TRUE(peer.send(testkit::stickyFrame("lost")));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(commtest::received().empty());
}

TEST_F(CommTransportDelivered, MqttRequestIsAnsweredThroughTheBroker) {
    if (!testkit::MosquittoBroker::available()) GTEST_SKIP() << "mosquitto binary absent: MQTT test skipped";
    int const brokerPort = testkit::freeTcpPort();
    testkit::MosquittoBroker broker(dir_.path(), brokerPort);
    ASSERT_TRUE(broker.start());
    start("[Comm]\nhost=127.0.0.1\nport=" + std::to_string(brokerPort) + "\ntype=5\nprotocol=0\nmode=2\n", "7");
    commtest::MqttPeer peer(brokerPort, "/docker_json/agv7/response");
    ASSERT_TRUE(waitUntil([&] { return peer.connected(); }));
    auto heard = [](std::string const& text) {
        for (auto const& r : commtest::received()) {
            if (r == text) return true;
        }
        return false;
    };
    // The node's subscription may come up after the peer's: publish until the handler hears one.
    ASSERT_TRUE(waitUntil(
        [&] {
            peer.publish("/docker_json/agv7/request", "probe");
            return waitUntil([&] { return heard("probe"); }, 200);
        },
        15000));
    peer.publish("/docker_json/agv7/request", "{\"task\":1}");
    ASSERT_TRUE(waitUntil([&] {
        for (auto const& m : peer.messages()) {
            if (m.payload == "{\"task\":1}") return true;
        }
        return false;
    }));
    EXPECT_TRUE(heard("{\"task\":1}"));
    EXPECT_TRUE(commhost::waitLog("sub topic: /docker_json/agv7/request")) << commhost::logText();
}

}  // namespace
