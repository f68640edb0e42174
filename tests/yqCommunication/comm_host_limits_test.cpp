// Limits of the delivered module's listening nodes on 127.0.0.1, echoed by "TCS": a TCP server holds at
// most its max_connections and serves again when one leaves, refuses a connection it has no descriptors
// for and accepts again later, serves only loopback and the configured hosts without an allow list,
// and leaves no thread or descriptor behind after a thousand connections; an HTTP node keeps its
// descriptors within its limit under idle connections. The refusals are read from the log file.

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <chrono>
#include <memory>
#include <thread>

#include "comm_host.h"
#include "kit/loopback_peers.h"

namespace {

using commhost::HostTest;
using commtest::waitUntil;
using testkit::stickyFrame;

int limitsEntryCount(char const* folder) {
    int n = 0;
    if (DIR* dir = opendir(folder)) {
        while (readdir(dir) != nullptr) ++n;
        closedir(dir);
    }
    return n;
}

int limitsLinesWith(std::string const& part) {
    int n = 0;
    for (auto const& l : commhost::logLines()) n += l.text.find(part) != std::string::npos;
    return n;
}

bool limitsHeardStatus(int status) {
    for (auto const& s : commtest::statuses()) {
        if (s.first == status) return true;
    }
    return false;
}

using CommLimitsDelivered = HostTest;

TEST_F(CommLimitsDelivered, TcpServerHoldsAtMostItsConnectionLimitAndServesAgainWhenOneLeaves) {
    int const port = testkit::freeTcpPort();
    start(group("Comm", 2, 2, port, "max_connections=3\n"));
    ASSERT_TRUE(commhost::waitLogPrefix("VosTcpServer: 127.0.0.1:" + std::to_string(port))) << commhost::logText();
    EXPECT_EQ(limitsLinesWith(", at most 3 connections"), 1) << commhost::logText();
    std::vector<std::unique_ptr<testkit::TcpPeerClient>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<testkit::TcpPeerClient>());
        ASSERT_TRUE(held.back()->connectTo(port));
        ASSERT_TRUE(held.back()->send(stickyFrame("held" + std::to_string(i))));
        EXPECT_EQ(held.back()->readFrames(1), std::vector<std::string>{"held" + std::to_string(i)});
    }
    // Past the limit every connection is closed at once, unread, and logged at most once a second.
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE("extra connection " + std::to_string(i));
        testkit::TcpPeerClient extra;
        ASSERT_TRUE(extra.connectTo(port));
        ASSERT_TRUE(extra.send(stickyFrame("extra")));
        EXPECT_TRUE(extra.waitClosed(3000));
    }
    ASSERT_TRUE(
        commhost::waitLogPrefix("VosTcpServer: connection from 127.0.0.1 refused (3 connections held, the limit)"))
        << commhost::logText();
    int const lines = limitsLinesWith("connections held, the limit");
    EXPECT_GE(lines, 1);
    EXPECT_LE(lines, 2);
    for (auto const& text : commtest::received()) EXPECT_NE(text, "extra");
    // One leaves: the next one is served.
    held.front().reset();
    ASSERT_TRUE(waitUntil([] { return limitsHeardStatus(3); }));
    testkit::TcpPeerClient next;
    ASSERT_TRUE(next.connectTo(port));
    ASSERT_TRUE(next.send(stickyFrame("next")));
    EXPECT_EQ(next.readFrames(1), std::vector<std::string>{"next"});
}

TEST_F(CommLimitsDelivered, TcpServerSurvivesRunningOutOfDescriptorsAndAcceptsAgain) {
    int const port = testkit::freeTcpPort();
    start(group("Comm", 2, 2, port));
    // The logger opens a category's file with its first line: that must happen before the descriptors
    // run out, or the lines of that batch, the refusal among them, are lost.
    ASSERT_TRUE(commhost::waitLogPrefix("VosTcpServer: 127.0.0.1:" + std::to_string(port))) << commhost::logText();
    testkit::TcpPeerClient before;
    ASSERT_TRUE(before.connectTo(port));
    ASSERT_TRUE(before.send(stickyFrame("before")));
    ASSERT_EQ(before.readFrames(1), std::vector<std::string>{"before"});

    // Every descriptor of the process but one taken while a peer connects.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    int const client = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(client, 0);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(limitsEntryCount("/proc/self/fd") + 16);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    std::vector<int> fillers;
    for (int fd = ::open("/dev/null", O_RDONLY); fd >= 0; fd = ::open("/dev/null", O_RDONLY)) fillers.push_back(fd);
    // One left for the accept itself, none for what a connection needs besides.
    if (!fillers.empty()) {
        ::close(fillers.back());
        fillers.pop_back();
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int const connected = ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // The server accepts and, refusing, closes the connection; the client sees that end without a new
    // descriptor, so the limit holds until then however late a loaded machine accepts.
    bool ended = false;
    if (connected == 0) {
        pollfd watch{client, POLLIN | POLLRDHUP, 0};
        ended = ::poll(&watch, 1, 30000) == 1;
    }
    for (int fd : fillers) ::close(fd);
    setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_EQ(connected, 0);
    EXPECT_TRUE(ended) << "the refused connection was not closed within 30 s";
    // Refused with a line instead of a thread whose event loop, without a descriptor, ends the process.
    EXPECT_TRUE(commhost::waitLogPrefix("VosTcpServer: connection from 127.0.0.1 refused (no descriptors"))
        << commhost::logText();
    ::close(client);
    testkit::TcpPeerClient later;
    ASSERT_TRUE(later.connectTo(port));
    ASSERT_TRUE(later.send(stickyFrame("later")));
    EXPECT_EQ(later.readFrames(1, 5000), std::vector<std::string>{"later"});
}

TEST_F(CommLimitsDelivered, TcpServerWithoutAllowListServesOnlyLoopbackAndConfiguredHosts) {
    int const port = testkit::freeTcpPort();
    // The fleet's address named by another connection (the recording seam node: it sends nothing).
    start(group("Comm", 2, 2, port) + "[CommFleet]\nhost=10.20.30.40\nport=9\ntype=4\nmode=3\nprotocol=0\n");
    EXPECT_TRUE(commhost::waitLogPrefix("VosTcpServer: 127.0.0.1:" + std::to_string(port) +
                                        ":2:2:0 accepts peers 127.0.0.1 ::1 10.20.30.40 ("))
        << commhost::logText();
    // 127.0.0.2 is neither loopback's own address here nor a configured host: one frame from it would
    // otherwise relocate the robot.
    testkit::TcpPeerClient stranger;
    ASSERT_TRUE(stranger.connectFrom(0x7F000002, port));
    stranger.send(stickyFrame("steer"));
    EXPECT_TRUE(stranger.waitClosed(5000));
    EXPECT_TRUE(commhost::waitLogPrefix("VosTcpServer: connection from 127.0.0.2 refused (not a served peer)"))
        << commhost::logText();
    testkit::TcpPeerClient local;
    ASSERT_TRUE(local.connectTo(port));
    ASSERT_TRUE(local.send(stickyFrame("mine")));
    EXPECT_EQ(local.readFrames(1), std::vector<std::string>{"mine"});
    EXPECT_EQ(commtest::received(), std::vector<std::string>{"mine"});
}

TEST_F(CommLimitsDelivered, ThousandTcpConnectionsLeaveNoThreadOrDescriptor) {
    int const port = testkit::freeTcpPort();
    start(group("Comm", 2, 2, port));
    {
        testkit::TcpPeerClient warm;  // the first connection creates Qt's lazily made objects
        ASSERT_TRUE(warm.connectTo(port));
        ASSERT_TRUE(waitUntil([] { return commtest::statuses().size() >= 1; }));
    }
    ASSERT_TRUE(waitUntil([] { return commtest::statuses().size() >= 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int const threads = limitsEntryCount("/proc/self/task");
    int const fds = limitsEntryCount("/proc/self/fd");
    commtest::clearSeams();
    for (int i = 1; i <= 1000; ++i) {
        testkit::TcpPeerClient peer;
        ASSERT_TRUE(peer.connectTo(port)) << i;
        // Paced so that the listen queue never overflows (the kernel would then retry after a second).
        if (i % 20 == 0) {
            ASSERT_TRUE(waitUntil([i] { return commtest::statuses().size() >= static_cast<std::size_t>(i); })) << i;
        }
    }
    EXPECT_TRUE(waitUntil([&] { return limitsEntryCount("/proc/self/task") <= threads; }, 30000))
        << limitsEntryCount("/proc/self/task") << " threads, " << threads << " before";
    EXPECT_TRUE(waitUntil([&] { return limitsEntryCount("/proc/self/fd") <= fds; }, 30000))
        << limitsEntryCount("/proc/self/fd") << " descriptors, " << fds << " before";
}

TEST_F(CommLimitsDelivered, HttpNodeHoldsItsConnectionLimitUnderIdleConnectionsAndServesAfterThem) {
    int const port = testkit::freeTcpPort();
    ASSERT_GT(port, 10000);
    start("[Comm]\nhost=127.0.0.1\nport=1\ntype=6\nmode=2\nprotocol=0\nmax_connections=2\n",
          std::to_string(port - 10000));
    ASSERT_TRUE(commhost::waitLog("begin listen: http://127.0.0.1:" + std::to_string(port), "INFO"))
        << commhost::logText();
    auto health = [port](int timeoutS) {
        httplib::Client c("127.0.0.1", port);
        c.set_connection_timeout(timeoutS, 0);
        c.set_read_timeout(timeoutS, 0);
        return c.Get("/healthz");
    };
    ASSERT_TRUE(waitUntil([&] { return static_cast<bool>(health(1)); }));
    int const before = limitsEntryCount("/proc/self/fd");
    // Peers that connect and send nothing: past the limit they wait in the kernel's queue.
    std::vector<int> idle;
    for (int i = 0; i < 40; ++i) {
        int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        idle.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // 40 descriptors are the test's own clients; the node holds at most its limit (and the one accepted
    // connection that waits for a place) besides.
    int const grown = limitsEntryCount("/proc/self/fd") - before;
    EXPECT_LE(grown, 40 + 2 + 1) << grown << " descriptors more";
    for (int fd : idle) ::close(fd);
    std::string body;
    EXPECT_TRUE(waitUntil(
        [&] {
            auto const after = health(2);
            if (after) body = after->body;
            return static_cast<bool>(after);
        },
        15000));
    EXPECT_EQ(body, "ok");
}

}  // namespace
