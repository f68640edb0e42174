// The delivered module's TCP nodes on 127.0.0.1 with the echo handler "TCS": a server's connection keys
// (distinct, never reused, a departed key reaching nobody), a client's statuses through a peer server
// that goes away and comes back, a value queued before the client connected, strangers and broken
// frames, and a megabyte stream of junk. Refusals and dropped bytes are read from the log file.

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "comm_host.h"
#include "kit/loopback_peers.h"

namespace {

using commhost::HostTest;
using commtest::waitUntil;
using testkit::stickyFrame;

// What the peer server's client connection sent so far, appended to seen; the sticky payloads in it.
std::vector<std::string> tcpHostFrames(testkit::TcpPeer& peer, std::string& seen) {
    testkit::Bytes const more = peer.read(20);
    seen.append(more.begin(), more.end());
    return testkit::cutStickyFrames(seen);
}

bool tcpHostWrite(testkit::TcpPeer& peer, std::string const& bytes) {
    return peer.write(testkit::Bytes(bytes.begin(), bytes.end()));
}

bool tcpHostHeardStatus(int status, std::uint64_t key = 0) {
    for (auto const& s : commtest::statuses()) {
        if (s.first == status && (key == 0 || s.second == key)) return true;
    }
    return false;
}

using CommTcpDelivered = HostTest;

TEST_F(CommTcpDelivered, ServerKeysAreDistinctAndADepartedKeySendsNothing) {
    int const port = testkit::freeTcpPort();
    start(group("Comm", 2, 2, port));
    testkit::TcpPeerClient a, b;
    ASSERT_TRUE(a.connectTo(port));
    ASSERT_TRUE(waitUntil([] { return commtest::statuses().size() >= 1; }));
    ASSERT_TRUE(b.connectTo(port));
    ASSERT_TRUE(waitUntil([] { return commtest::statuses().size() >= 2; }));
    auto const statuses = commtest::statuses();
    EXPECT_EQ(statuses[0].first, 1);
    EXPECT_EQ(statuses[1].first, 1);
    EXPECT_NE(statuses[0].second, statuses[1].second);

    ASSERT_TRUE(a.send(stickyFrame("from a")));
    ASSERT_TRUE(b.send(stickyFrame("from b")));
    EXPECT_EQ(a.readFrames(1), std::vector<std::string>{"from a"});
    EXPECT_EQ(b.readFrames(1), std::vector<std::string>{"from b"});

    // The handler drops a's connection by its key; a's key then reaches nobody.
    std::uint64_t const keyA = statuses[0].second;
    EXPECT_EQ(call("tcs_close", keyA), 0);
    EXPECT_TRUE(a.waitClosed());
    ASSERT_TRUE(waitUntil([&] { return tcpHostHeardStatus(3, keyA); }));
    ASSERT_TRUE(b.send(stickyFrame("b again")));
    EXPECT_EQ(b.readFrames(2), (std::vector<std::string>{"from b", "b again"}));
    // A new connection gets a new key, never a departed one.
    testkit::TcpPeerClient c;
    ASSERT_TRUE(c.connectTo(port));
    ASSERT_TRUE(waitUntil([] { return commtest::statuses().size() >= 4; }));
    std::set<std::uint64_t> keys;
    for (auto const& s : commtest::statuses()) {
        if (s.first == 1) keys.insert(s.second);
    }
    EXPECT_EQ(keys.size(), 3u);
}

TEST_F(CommTcpDelivered, ClientReportsEachChangeOnceAndReconnectsAfterThePeerRestarts) {
    int const port = testkit::freeTcpPort();
    start(group("Comm", 2, 1, port, "sticky=1\n"));
    // Nobody listens: one error per failed attempt, spaced by the back-off, never "connected".
    ASSERT_TRUE(waitUntil([] { return commtest::statuses().size() >= 2; }));
    for (auto const& s : commtest::statuses()) EXPECT_EQ(s.first, 4);

    auto peer = std::make_unique<testkit::TcpPeer>(port);
    ASSERT_TRUE(waitUntil([&] { return peer->accepted() >= 1; }, 15000));
    ASSERT_TRUE(waitUntil([] { return !commtest::statuses().empty() && commtest::statuses().back().first == 1; }));
    ASSERT_TRUE(tcpHostWrite(*peer, stickyFrame("ping")));
    std::string seen;
    ASSERT_TRUE(waitUntil([&] { return !tcpHostFrames(*peer, seen).empty(); }));
    EXPECT_EQ(testkit::cutStickyFrames(seen), std::vector<std::string>{"ping"});

    // The peer server goes away and comes back: the client reports the break and connects again.
    commtest::clearSeams();
    peer.reset();
    ASSERT_TRUE(waitUntil([] { return tcpHostHeardStatus(3); }));
    peer = std::make_unique<testkit::TcpPeer>(port);
    ASSERT_TRUE(waitUntil([&] { return peer->accepted() >= 1; }, 20000));
    ASSERT_TRUE(waitUntil([] { return commtest::statuses().back().first == 1; }));
    ASSERT_TRUE(tcpHostWrite(*peer, stickyFrame("pong")));
    seen.clear();
    ASSERT_TRUE(waitUntil([&] { return !tcpHostFrames(*peer, seen).empty(); }));
    EXPECT_EQ(testkit::cutStickyFrames(seen), std::vector<std::string>{"pong"});
    // No status repeats itself back to back.
    auto const heard = commtest::statuses();
    for (std::size_t i = 1; i < heard.size(); ++i) {
        if (heard[i].first != 4) {
            EXPECT_NE(heard[i].first, heard[i - 1].first) << i;
        }
    }
}

TEST_F(CommTcpDelivered, ClientSendsWhatWasQueuedBeforeConnecting) {
    int const port = testkit::freeTcpPort();
    start(group("Comm", 2, 1, port, "sticky=true\n"));
    EXPECT_EQ(call("tcs_send", std::string("early"), 1), 0);
    testkit::TcpPeer peer(port);
    ASSERT_TRUE(waitUntil([&] { return peer.accepted() >= 1; }, 15000));
    std::string seen;
    ASSERT_TRUE(waitUntil([&] { return !tcpHostFrames(peer, seen).empty(); }));
    EXPECT_EQ(testkit::cutStickyFrames(seen), std::vector<std::string>{"early"});
}

// A server with an allow list closes a stranger's connection unread; its neighbour on another port takes
// broken frames without delivering anything and still echoes the next good frame.
TEST_F(CommTcpDelivered, StrangersAreRefusedAndBrokenFramesDeliverNothing) {
    int const port = testkit::freeTcpPort();
    int const open = testkit::freeTcpPort();
    start(group("Comm", 2, 2, port, "allow_peers=10.9.9.9\n") + group("Comm1", 2, 2, open));
    testkit::TcpPeerClient stranger;
    ASSERT_TRUE(stranger.connectTo(port));
    ASSERT_TRUE(stranger.send(stickyFrame("let me in")));
    EXPECT_TRUE(stranger.waitClosed());
    EXPECT_TRUE(commhost::waitLogPrefix("VosTcpServer: connection from 127.0.0.1 refused")) << commhost::logText();

    testkit::TcpPeerClient peer;
    ASSERT_TRUE(peer.connectTo(open));
    std::string const whole = stickyFrame("whole");
    // An end marker without a start, a start marker cut short, and bytes between two frames.
    ASSERT_TRUE(peer.send(std::string("\xEF\xEE\xED\xEC", 4) + "noise" + whole.substr(0, 3)));
    ASSERT_TRUE(peer.send(std::string("junk") + stickyFrame("good")));
    EXPECT_EQ(peer.readFrames(1), std::vector<std::string>{"good"});
    EXPECT_EQ(commtest::received(), std::vector<std::string>{"good"});
}

TEST_F(CommTcpDelivered, RandomBytesAndEndlessJunkLeaveTheServerUsable) {
    int const port = testkit::freeTcpPort();
    start(group("Comm", 2, 2, port));
    testkit::TcpPeerClient junk;
    ASSERT_TRUE(junk.connectTo(port));
    std::string noise(1 << 20, '\0');
    unsigned seed = 7;
    for (char& c : noise) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>((seed >> 16) & 0x7f);  // never 0xFF: no start marker
    }
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(junk.send(noise));
    testkit::TcpPeerClient good;
    ASSERT_TRUE(good.connectTo(port));
    ASSERT_TRUE(good.send(stickyFrame("fine")));
    EXPECT_EQ(good.readFrames(1), std::vector<std::string>{"fine"});
    EXPECT_TRUE(commhost::waitLogPrefix("VTcpSocket: sticky frame: ")) << commhost::logText().substr(0, 4096);
    EXPECT_EQ(commtest::received(), std::vector<std::string>{"fine"});  // none of the noise was delivered
    // The dropped bytes are summed up in short lines, not written out.
    for (auto const& l : commhost::logLines()) EXPECT_LT(l.text.size(), 4096u) << l.text.substr(0, 80);
}

}  // namespace
