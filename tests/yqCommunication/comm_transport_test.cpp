// TCP and UDP nodes of the real libyqComm.so against plain POSIX peers on 127.0.0.1 (tests/kit), bound to
// the echo handler "TCS" of comm_seams.h.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <set>

#include "build_paths.h"
#include "comm_seams.h"
#include "kit/loopback_peers.h"
#include "kit/test_paths.h"
#include "kit/thread_call.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/VosVariant.h"
#include "yqCommunication/DataHandler.h"
#include "yqCommunication/ProtocolCodec.h"
#include "yqCommunication/RCSRecords.h"
#include "yqCommunication/node/VosTcpClient.h"
#include "yqCommunication/node/VosTcpServer.h"
#include "yqFramework/ModuleImpl.h"
#include "yqFramework/ModuleLoader.h"

namespace {

using commtest::waitUntil;
using testkit::stickyFrame;

int countEntries(char const* folder) {
    int n = 0;
    if (DIR* dir = opendir(folder)) {
        while (readdir(dir) != nullptr) ++n;
        closedir(dir);
    }
    return n;
}

testkit::Bytes bytesOf(std::string const& text) { return testkit::Bytes(text.begin(), text.end()); }

// What the peer server's client connection sent so far, appended to seen; the sticky payloads in it.
std::vector<std::string> framesFrom(testkit::TcpPeer& peer, std::string& seen) {
    testkit::Bytes const more = peer.read(20);
    seen.append(more.begin(), more.end());
    return testkit::cutStickyFrames(seen);
}

bool receiveText(testkit::UdpPeer const& peer, std::string& text, int timeoutMs = 5000, int* from = nullptr) {
    testkit::Bytes bytes;
    int port = 0;
    if (!peer.receive(bytes, port, timeoutMs)) return false;
    text.assign(bytes.begin(), bytes.end());
    if (from != nullptr) *from = port;
    return true;
}

bool waitAccepted(testkit::TcpPeer const& peer, int count, int timeoutMs = 10000) {
    return waitUntil([&] { return peer.accepted() >= count; }, timeoutMs);
}

class CommTransport : public ::testing::Test {
protected:
    void SetUp() override { commtest::clearRecorded(); }

    void TearDown() override {
        if (framework::ModuleLoader::contains("Comm")) {
            framework::ModuleLoader::uninitialize("Comm");
            framework::ModuleLoader::unload("Comm");
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        common::ConfigReader::instance().clearConfFiles();
        EXPECT_FALSE(framework::ModuleLoader::contains("TCS"));
    }

    void start(std::string const& ini) {
        // A file of a new name at every start: Qt's settings cache keeps an ini file's parsed text while its
        // size and modification time stay the same, and the time is a few milliseconds coarse, so a
        // same-size text written at once under the old name was read as the old one.
        static int starts = 0;
        std::string const name = "config_user_" + std::to_string(++starts) + ".ini";
        EXPECT_TRUE(testkit::writeFile(dir_.file(name), ini));
        auto& reader = common::ConfigReader::instance();
        reader.clearConfFiles();
        reader.setConfPath(QString::fromStdString(dir_.path() + "/"));
        reader.addConfFile(QString::fromStdString(name));
        ASSERT_EQ(framework::ModuleLoader::load("Comm", QString(COMM_LIB_DIR)), 0)
            << framework::ModuleLoader::last_error_string().toStdString();
        testing::internal::CaptureStdout();
        EXPECT_EQ(framework::ModuleLoader::initialize("Comm"), 0);
        testing::internal::GetCapturedStdout();
    }

    template <class... A>
    static int call(std::string const& name, A&&... args) {
        return framework::ModuleImpl::call(YQ_SENDER, name, std::forward<A>(args)...);
    }

    static std::string group(char const* name, int type, int mode, int port, std::string extra = "") {
        return std::string("[") + name + "]\nhost=127.0.0.1\nport=" + std::to_string(port) +
               "\ntype=" + std::to_string(type) + "\nmode=" + std::to_string(mode) + "\nprotocol=0\n" + extra;
    }

    testkit::TempDir dir_;
};

using CommTransportTcp = CommTransport;
using CommTransportUdp = CommTransport;

TEST_F(CommTransportTcp, ServerAndClientEchoFramedMessages) {
    testkit::TcpPeer peerServer;
    int const serverPort = testkit::freeTcpPort();
    start(group("Comm", 2, 2, serverPort) + group("Comm1", 2, 1, peerServer.port(), "sticky=true\n"));

    // A peer of the server node: three frames in one write, one frame split over two writes.
    testkit::TcpPeerClient peer;
    ASSERT_TRUE(peer.connectTo(serverPort));
    ASSERT_TRUE(peer.send(stickyFrame("one") + stickyFrame("two") + stickyFrame("three")));
    std::string const split = stickyFrame("four");
    ASSERT_TRUE(peer.send(split.substr(0, 6)));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(peer.send(split.substr(6)));
    EXPECT_EQ(peer.readFrames(4), (std::vector<std::string>{"one", "two", "three", "four"}));

    // The client node reached the peer server and echoes its frames back framed.
    ASSERT_TRUE(waitAccepted(peerServer, 1));
    ASSERT_TRUE(peerServer.write(bytesOf(stickyFrame("to client") + "junk")));
    std::string seen;
    ASSERT_TRUE(waitUntil([&] { return !framesFrom(peerServer, seen).empty(); }));
    EXPECT_EQ(testkit::cutStickyFrames(seen), std::vector<std::string>{"to client"});
}

TEST_F(CommTransportTcp, ServerKeysAreDistinctAndADepartedKeySendsNothing) {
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
    ASSERT_TRUE(waitUntil([&] {
        for (auto const& s : commtest::statuses()) {
            if (s.first == 3 && s.second == keyA) return true;
        }
        return false;
    }));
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

TEST_F(CommTransportTcp, ClientReportsEachChangeOnceAndReconnectsAfterThePeerRestarts) {
    int const port = testkit::freeTcpPort();
    start(group("Comm", 2, 1, port, "sticky=1\n"));
    // Nobody listens: one error per failed attempt, spaced by the back-off, never "connected".
    ASSERT_TRUE(waitUntil([] { return commtest::statuses().size() >= 2; }));
    for (auto const& s : commtest::statuses()) EXPECT_EQ(s.first, 4);

    auto peer = std::make_unique<testkit::TcpPeer>(port);
    ASSERT_TRUE(waitAccepted(*peer, 1, 15000));
    ASSERT_TRUE(
        waitUntil([] { return !commtest::statuses().empty() && commtest::statuses().back().first == 1; }));
    ASSERT_TRUE(peer->write(bytesOf(stickyFrame("ping"))));
    std::string seen;
    ASSERT_TRUE(waitUntil([&] { return !framesFrom(*peer, seen).empty(); }));

    // The peer server goes away and comes back: the client reports the break and connects again.
    commtest::clearRecorded();
    peer.reset();
    ASSERT_TRUE(waitUntil([] {
        for (auto const& s : commtest::statuses()) {
            if (s.first == 3) return true;
        }
        return false;
    }));
    peer = std::make_unique<testkit::TcpPeer>(port);
    ASSERT_TRUE(waitAccepted(*peer, 1, 20000));
    ASSERT_TRUE(waitUntil([] { return commtest::statuses().back().first == 1; }));
    ASSERT_TRUE(peer->write(bytesOf(stickyFrame("pong"))));
    seen.clear();
    ASSERT_TRUE(waitUntil([&] { return !framesFrom(*peer, seen).empty(); }));
    EXPECT_EQ(testkit::cutStickyFrames(seen), std::vector<std::string>{"pong"});
    // No status repeats itself back to back.
    auto const heard = commtest::statuses();
    for (std::size_t i = 1; i < heard.size(); ++i) {
        if (heard[i].first != 4) {
            EXPECT_NE(heard[i].first, heard[i - 1].first) << i;
        }
    }
}

TEST_F(CommTransportTcp, ClientSendsWhatWasQueuedBeforeConnecting) {
    int const port = testkit::freeTcpPort();
    start(group("Comm", 2, 1, port, "sticky=true\n"));
    EXPECT_EQ(call("tcs_send", std::string("early"), 1), 0);
    testkit::TcpPeer peer(port);
    ASSERT_TRUE(waitAccepted(peer, 1, 15000));
    std::string seen;
    ASSERT_TRUE(waitUntil([&] { return !framesFrom(peer, seen).empty(); }));
    EXPECT_EQ(testkit::cutStickyFrames(seen), std::vector<std::string>{"early"});
}

// A server with an allow list closes a stranger's connection unread; its neighbour on another port takes
// broken frames without delivering anything and still echoes the next good frame.
TEST_F(CommTransportTcp, StrangersAreRefusedAndBrokenFramesDeliverNothing) {
    int const port = testkit::freeTcpPort();
    int const open = testkit::freeTcpPort();
    start(group("Comm", 2, 2, port, "allow_peers=10.9.9.9\n") + group("Comm1", 2, 2, open));
    testkit::TcpPeerClient stranger;
    ASSERT_TRUE(stranger.connectTo(port));
    ASSERT_TRUE(stranger.send(stickyFrame("let me in")));
    EXPECT_TRUE(stranger.waitClosed());
    EXPECT_TRUE(
        waitUntil([] { return commtest::hasLogPrefix("VosTcpServer: connection from 127.0.0.1 refused"); }));

    testkit::TcpPeerClient peer;
    ASSERT_TRUE(peer.connectTo(open));
    std::string const whole = stickyFrame("whole");
    // An end marker without a start, a start marker cut short, and bytes between two frames.
    ASSERT_TRUE(peer.send(std::string("\xEF\xEE\xED\xEC", 4) + "noise" + whole.substr(0, 3)));
    ASSERT_TRUE(peer.send(std::string("junk") + stickyFrame("good")));
    EXPECT_EQ(peer.readFrames(1), std::vector<std::string>{"good"});
    EXPECT_EQ(commtest::received(), std::vector<std::string>{"good"});
}

// A codec that passes text through, with the sticky flag the test gives it.
class PassCodec : public ProtocolCodec {
public:
    explicit PassCodec(bool sticky) { m_sticky = sticky; }
    bool encode(VosVariant const& value, std::string* bytes) override { return value.GetData(*bytes); }
    bool decode(std::string const& bytes, VosVariant* value) override {
        *value = bytes;
        return true;
    }
};

// Records the text of every value its nodes hand it.
class TextHandler : public DataHandler {
public:
    TextHandler() : DataHandler(QStringLiteral("FramingHandler")) {}
    void on_data(VosVariant const& value, unsigned long) override {
        std::string text;
        value.GetData(text);
        std::lock_guard<std::mutex> lock(mutex_);
        texts_.push_back(text);
    }
    std::vector<std::string> texts() {
        std::lock_guard<std::mutex> lock(mutex_);
        return texts_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> texts_;
};

// A TCP server node made directly on a worker thread with the given codec: the codec's sticky flag, not
// the record, chooses how accepted connections are read. Without markers every read goes to the
// handler as one block, bytes unchanged; with them the frames are cut out.
TEST(CommTcpServerFraming, TheCodecsStickyFlagChoosesTheFraming) {
    struct Case {
        char const* label;
        bool sticky;
        std::vector<std::string> writes;
        std::vector<std::string> delivered;
    };
    std::string const two = stickyFrame("x") + stickyFrame("y");
    Case const cases[] = {
        {"sticky: frames cut out", true, {two}, {"x", "y"}},
        {"not sticky: each read whole", false, {"hello world", two}, {"hello world", two}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        QThread worker;
        worker.start();
        QObject context;
        context.moveToThread(&worker);
        TextHandler handler;
        PassCodec codec(c.sticky);
        comm::VosTcpServer* server = nullptr;
        int const port = testkit::freeTcpPort();
        ASSERT_TRUE(testkit::runOnThreadOf(context, [&] {
            server = new comm::VosTcpServer();
            comm::stCommConfig record;
            record.host = "127.0.0.1";
            record.port = static_cast<std::uint16_t>(port);
            record.type = 2;
            record.mode = 2;
            record.sticky = !c.sticky;  // the record's flag is not the one that counts
            server->setConfig(record);
            server->setCodec(&codec);
            server->setHandler(&handler);
            server->initial();
        }));
        testkit::TcpPeerClient peer;
        ASSERT_TRUE(peer.connectTo(port));
        for (std::size_t i = 0; i < c.writes.size(); ++i) {
            ASSERT_TRUE(peer.send(c.writes[i]));
            // The next write only after this one arrived, so that each is one read.
            std::size_t const want = c.sticky ? c.delivered.size() : i + 1;
            ASSERT_TRUE(waitUntil([&] { return handler.texts().size() >= want; }));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(handler.texts(), c.delivered);
        peer.close();
        ASSERT_TRUE(testkit::runOnThreadOf(context, [&] {
            server->uninitialized();
            delete server;
        }));
        worker.quit();
        worker.wait();
    }
}

// A TCP client has one peer: a value for another key is refused with 1 and nothing is written; its own
// key (or the key for every peer) sends.
TEST(CommTcpClientKeys, AnotherKeyReturnsOneAndSendsNothing) {
    testkit::TcpPeer peer;
    QThread worker;
    worker.start();
    QObject context;
    context.moveToThread(&worker);
    comm::VosTcpClient* client = nullptr;
    ASSERT_TRUE(testkit::runOnThreadOf(context, [&] {
        client = new comm::VosTcpClient();
        comm::stCommConfig record;
        record.host = "127.0.0.1";
        record.port = static_cast<std::uint16_t>(peer.port());
        record.type = 2;
        record.mode = 1;
        client->setConfig(record);
        client->initial();
    }));
    ASSERT_TRUE(waitAccepted(peer, 1));
    ASSERT_TRUE(waitUntil([&] { return client->linkStatus() == comm::NET_CONNECTED; }));
    VosVariant const value(std::string("mine"));
    EXPECT_EQ(client->send_data(value, client->ownKey() + 1), 1);
    EXPECT_EQ(client->send_data(value, 0), 1);
    EXPECT_TRUE(peer.read(200).empty());
    EXPECT_EQ(client->send_data(value, client->ownKey()), 0);
    EXPECT_EQ(client->send_data(value, ~0UL), 0);
    std::string seen;
    ASSERT_TRUE(waitUntil([&] { return framesFrom(peer, seen).size() >= 2; }));
    EXPECT_EQ(testkit::cutStickyFrames(seen), (std::vector<std::string>{"mine", "mine"}));
    ASSERT_TRUE(testkit::runOnThreadOf(context, [&] {
        client->uninitialized();
        delete client;
    }));
    worker.quit();
    worker.wait();
}

TEST_F(CommTransportTcp, RandomBytesAndEndlessJunkLeaveTheServerUsable) {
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
    EXPECT_TRUE(waitUntil([] { return commtest::hasLogPrefix("VTcpSocket: sticky frame: "); }));
    EXPECT_EQ(commtest::received(), std::vector<std::string>{"fine"});  // none of the noise was delivered
}

TEST_F(CommTransportTcp, ThousandConnectionsLeaveNoThreadOrDescriptor) {
    int const port = testkit::freeTcpPort();
    start(group("Comm", 2, 2, port));
    {
        testkit::TcpPeerClient warm;  // the first connection creates Qt's lazily made objects
        ASSERT_TRUE(warm.connectTo(port));
        ASSERT_TRUE(waitUntil([] { return commtest::statuses().size() >= 1; }));
    }
    ASSERT_TRUE(waitUntil([] { return commtest::statuses().size() >= 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    testing::internal::CaptureStdout();  // its file is one more descriptor: made before counting
    int const threads = countEntries("/proc/self/task");
    int const fds = countEntries("/proc/self/fd");
    commtest::clearRecorded();
    for (int i = 1; i <= 1000; ++i) {
        testkit::TcpPeerClient peer;
        ASSERT_TRUE(peer.connectTo(port)) << i;
        // Paced so that the listen queue never overflows (the kernel would then retry after a second).
        if (i % 20 == 0) {
            ASSERT_TRUE(waitUntil([i] { return commtest::statuses().size() >= static_cast<std::size_t>(i); }))
                << i;
        }
    }
    EXPECT_TRUE(waitUntil([&] { return countEntries("/proc/self/task") <= threads; }, 30000))
        << countEntries("/proc/self/task") << " threads, " << threads << " before";
    EXPECT_TRUE(waitUntil([&] { return countEntries("/proc/self/fd") <= fds; }, 30000))
        << countEntries("/proc/self/fd") << " descriptors, " << fds << " before";
    testing::internal::GetCapturedStdout();  // two lines per connection
}

TEST_F(CommTransportTcp, ServerWithoutAllowListServesOnlyLoopbackAndConfiguredHosts) {
    int const port = testkit::freeTcpPort();
    // The fleet's address named by another connection (the recording seam node: it sends nothing).
    start(group("Comm", 2, 2, port) + "[CommFleet]\nhost=10.20.30.40\nport=9\ntype=4\nmode=3\nprotocol=0\n");
    EXPECT_TRUE(waitUntil([] {
        for (auto const& line : commtest::logs()) {
            if (line.text.find("accepts peers 127.0.0.1 ::1 10.20.30.40 (") != std::string::npos) return true;
        }
        return false;
    })) << "the start names what the server accepts";
    // 127.0.0.2 is neither loopback's own address here nor a configured host: one frame from it would
    // otherwise relocate the robot.
    testkit::TcpPeerClient stranger;
    ASSERT_TRUE(stranger.connectFrom(0x7F000002, port));
    EXPECT_TRUE(stranger.waitClosed(5000));
    EXPECT_TRUE(commtest::received().empty());
    testkit::TcpPeerClient local;
    ASSERT_TRUE(local.connectTo(port));
    ASSERT_TRUE(local.send(stickyFrame("mine")));
    EXPECT_EQ(local.readFrames(1), std::vector<std::string>{"mine"});
}

TEST_F(CommTransportTcp, ServerHoldsAtMostItsConnectionLimitAndServesAgainWhenOneLeaves) {
    int const port = testkit::freeTcpPort();
    start(group("Comm", 2, 2, port, "max_connections=3\n"));
    std::vector<std::unique_ptr<testkit::TcpPeerClient>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<testkit::TcpPeerClient>());
        ASSERT_TRUE(held.back()->connectTo(port));
        ASSERT_TRUE(held.back()->send(stickyFrame("held" + std::to_string(i))));
        EXPECT_EQ(held.back()->readFrames(1), std::vector<std::string>{"held" + std::to_string(i)});
    }
    // Past the limit every connection is closed at once, counted, and logged at most once a second.
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE("extra connection " + std::to_string(i));
        testkit::TcpPeerClient extra;
        ASSERT_TRUE(extra.connectTo(port));
        EXPECT_TRUE(extra.waitClosed(3000));
    }
    int lines = 0;
    for (auto const& line : commtest::logs())
        lines += line.text.find("connections held, the limit") != std::string::npos;
    EXPECT_GE(lines, 1);
    EXPECT_LE(lines, 2);
    // One leaves: the next one is served.
    held.front().reset();
    ASSERT_TRUE(waitUntil([] {
        for (auto const& s : commtest::statuses()) {
            if (s.first == 3) return true;
        }
        return false;
    }));
    testkit::TcpPeerClient next;
    ASSERT_TRUE(next.connectTo(port));
    ASSERT_TRUE(next.send(stickyFrame("next")));
    EXPECT_EQ(next.readFrames(1), std::vector<std::string>{"next"});
}

TEST_F(CommTransportTcp, ServerSurvivesRunningOutOfDescriptorsAndAcceptsAgain) {
    int const port = testkit::freeTcpPort();
    start(group("Comm", 2, 2, port));
    testkit::TcpPeerClient before;
    ASSERT_TRUE(before.connectTo(port));
    ASSERT_TRUE(before.send(stickyFrame("before")));
    ASSERT_TRUE(before.readFrames(1) == std::vector<std::string>{"before"});

    // Every descriptor of the process but one taken while a peer connects.
    rlimit const saved = [] {
        rlimit r{};
        getrlimit(RLIMIT_NOFILE, &r);
        return r;
    }();
    int const open = countEntries("/proc/self/fd");
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(open + 16);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    int const client = ::socket(AF_INET, SOCK_STREAM, 0);
    std::vector<int> fillers;
    for (int fd = ::open("/dev/null", O_RDONLY); fd >= 0; fd = ::open("/dev/null", O_RDONLY)) fillers.push_back(fd);
    // One left for the accept itself, none for what a connection needs besides.
    ::close(fillers.back());
    fillers.pop_back();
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
    EXPECT_TRUE(waitUntil(
        [] { return commtest::hasLogPrefix("VosTcpServer: connection from 127.0.0.1 refused (no descriptors"); },
        3000));
    ::close(client);
    testkit::TcpPeerClient later;
    ASSERT_TRUE(later.connectTo(port));
    ASSERT_TRUE(later.send(stickyFrame("later")));
    EXPECT_EQ(later.readFrames(1, 5000), std::vector<std::string>{"later"});
}

TEST_F(CommTransportUdp, ListeningNodeWithoutAllowListTakesLoopbackOnlyAndLogsStrangersSparingly) {
    int const port = testkit::freeUdpPort();
    start(group("Comm", 1, 3, port, "broadcast=127.0.0.1:9\n"));
    testkit::UdpPeer local;
    ASSERT_TRUE(waitUntil([&] {
        local.sendTo(port, std::string("from loopback"));
        return !commtest::received().empty();
    }));
    // Strangers from 300 addresses of the loopback net, three datagrams each: none reaches the handler,
    // and their lines do not push the log's older content out.
    std::size_t const delivered = commtest::received().size();
    for (std::uint32_t i = 0; i < 300; ++i) {
        for (int k = 0; k < 3; ++k) {
            ASSERT_TRUE(testkit::sendFromLoopbackAddress(0x7F000100 + 2 + i, port, bytesOf("steer")));
        }
    }
    ASSERT_TRUE(waitUntil([] { return commtest::hasLogPrefix("VosUdpNode: datagrams from 127.0.1."); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int lines = 0;
    for (auto const& line : commtest::logs()) lines += line.text.rfind("VosUdpNode: datagrams from", 0) == 0;
    EXPECT_LE(lines, 2);
    for (std::string const& text : commtest::received()) EXPECT_NE(text, "steer");
    EXPECT_GE(commtest::received().size(), delivered);
}

TEST_F(CommTransportUdp, ModeTwoAnswersItsLatestSenderAndDropsStrangersWhenAsked) {
    int const port = testkit::freeUdpPort();
    testkit::UdpPeer a, b, c;
    start(group("Comm", 1, 2, port, "allow_peers=127.0.0.1\n"));
    // Before any datagram there is nowhere to send.
    EXPECT_EQ(call("tcs_send", std::string("nowhere"), 2), 0);
    std::string got;
    ASSERT_TRUE(
        waitUntil([&] { return a.sendTo(port, std::string("hi from a")) && receiveText(a, got, 200); }));
    EXPECT_EQ(got, "hi from a");
    ASSERT_TRUE(b.sendTo(port, std::string("b\0b", 3)));
    ASSERT_TRUE(receiveText(b, got));
    EXPECT_EQ(got, std::string("b\0b", 3));  // zero bytes inside are kept
    EXPECT_EQ(call("tcs_send", std::string("to the latest"), 2), 0);
    ASSERT_TRUE(receiveText(b, got));
    EXPECT_EQ(got, "to the latest");
    EXPECT_FALSE(receiveText(a, got, 300));
    // An empty datagram is not delivered.
    std::size_t const before = commtest::received().size();
    ASSERT_TRUE(c.sendTo(port, std::string()));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(commtest::received().size(), before);
    // 65,507 bytes, the largest datagram, pass whole.
    std::string const big(65507, 'x');
    ASSERT_TRUE(c.sendTo(port, big));
    ASSERT_TRUE(receiveText(c, got));
    EXPECT_EQ(got.size(), big.size());
}

TEST_F(CommTransportUdp, ModeTwoWithAnAllowListDropsOthers) {
    int const port = testkit::freeUdpPort();
    start(group("Comm", 1, 2, port, "allow_peers=10.1.1.1\n"));
    testkit::UdpPeer stranger;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(stranger.sendTo(port, std::string("let me in")));
    ASSERT_TRUE(
        waitUntil([] { return commtest::hasLogPrefix("VosUdpNode: datagrams from 127.0.0.1 dropped"); }));
    EXPECT_TRUE(commtest::received().empty());
}

TEST_F(CommTransportUdp, ModeOneSendsToItsHostAndModeThreeToTheBroadcastSetting) {
    testkit::UdpPeer target, broadcast;
    start(group("Comm", 1, 1, target.port()) +
          group("Comm1", 1, 3, testkit::freeUdpPort(),
                "broadcast=127.0.0.1:" + std::to_string(broadcast.port()) + "\n") +
          "[Comm2]\nhost=localhost\nport=9\ntype=1\nmode=1\nprotocol=0\n");
    EXPECT_EQ(call("tcs_send", std::string("to host"), 1), 0);
    std::string got;
    int from = 0;
    ASSERT_TRUE(receiveText(target, got, 5000, &from));
    EXPECT_EQ(got, "to host");
    ASSERT_NE(from, 0);
    // The node learned its port: a reply reaches it and is echoed to the host again.
    ASSERT_TRUE(target.sendTo(from, std::string("reply")));
    ASSERT_TRUE(receiveText(target, got));
    EXPECT_EQ(got, "reply");
    EXPECT_TRUE(
        commtest::hasLog("VosUdpNode::send_data, Local Port : " + std::to_string(from) + ", WorkMode : 1"));

    // The echo handler answers on every mode, so the broadcast peer saw the echoes too.
    EXPECT_EQ(call("tcs_send", std::string("to all"), 3), 0);
    std::vector<std::string> seen;
    while (receiveText(broadcast, got, 2000)) {
        seen.push_back(got);
        if (got == "to all") break;
    }
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), "to all");
    EXPECT_TRUE(commtest::localPorts().empty());  // protocol 0 announces no port
}

}  // namespace

namespace {

// A protocol-7 UDP client announces the port it was given at its first send, once, with
// "recv_local_port"; the fleet-server handler sends through it.
TEST_F(CommTransportUdp, RcsClientAnnouncesItsLocalPortOnceAtTheFirstSend) {
    testkit::UdpPeer target;
    start("[Comm]\nhost=127.0.0.1\nport=" + std::to_string(target.port()) +
          "\ntype=1\nmode=1\nprotocol=7\npattern=2\n");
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
        senders.push_back(from);
    }
    EXPECT_EQ(senders[0], senders[1]);
    EXPECT_EQ(commtest::localPorts(), std::vector<int>{senders[0]});
}

TEST_F(CommTransportUdp, SetLocalIpRebindsTheRcsClientOnceAfterStartThenOnChange) {
    testkit::UdpPeer target;
    // (the fleet-server handler is not in this build: the node runs without one)
    start("[Comm]\nhost=127.0.0.1\nport=" + std::to_string(target.port()) + "\ntype=1\nmode=1\nprotocol=7\n");
    struct Step {
        char const* label;
        char const* ip;
        int rebinds;
    };
    for (Step const s : {Step{"first call after start, same address", "127.0.0.1", 1},
                         Step{"same address again", "127.0.0.1", 1}, Step{"another address", "0.0.0.0", 2},
                         Step{"refused text", "not an;address", 2}}) {
        SCOPED_TRACE(s.label);
        EXPECT_EQ(call("set_local_ip", std::string(s.ip)), 0);
        int rebinds = 0;
        for (auto const& line : commtest::logs()) {
            rebinds += line.text.rfind("VosUdpNode::SetLocalIp, local_ip change", 0) == 0;
        }
        EXPECT_EQ(rebinds, s.rebinds);
    }
    EXPECT_TRUE(waitUntil([] { return commtest::hasLog("VUdpSocket::slotBind, sHost:0.0.0.0"); }));
}

}  // namespace

namespace {

// Every listening node of the fleet link binds the address its group's host names; a mode-3 UDP node
// whose host is not an address of this machine (the fleet server's, as its sends go there) listens on
// every address and says so.
TEST_F(CommTransport, ListeningNodesBindTheAddressTheirHostNames) {
    struct Case {
        char const* label;
        int type;
        int mode;
        char const* host;
        char const* bound;  // "any": 0.0.0.0 or ::
        char const* line;   // logged at start, "" for none
    };
    Case const cases[] = {
        {"TCP server", 2, 2, "127.0.0.2", "127.0.0.2", ""},
        {"UDP mode 2", 1, 2, "127.0.0.2", "127.0.0.2", ""},
        {"UDP mode 3 on a local address", 1, 3, "127.0.0.3", "127.0.0.3", ""},
        {"UDP mode 3 on the server's address", 1, 3, "10.20.30.40", "any",
         "listens on every address (10.20.30.40 is not an address of this machine)"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        commtest::clearRecorded();
        bool const tcp = c.type == 2;
        int const port = tcp ? testkit::freeTcpPort() : testkit::freeUdpPort();
        start(std::string("[Comm]\nhost=") + c.host + "\nport=" + std::to_string(port) + "\ntype=" +
              std::to_string(c.type) + "\nmode=" + std::to_string(c.mode) + "\nprotocol=0\nbroadcast=127.0.0.1:9\n");
        std::string bound;
        ASSERT_TRUE(waitUntil([&] { return !(bound = testkit::listeningAddress(tcp, port)).empty(); }));
        if (std::string(c.bound) == "any") {
            EXPECT_TRUE(bound == "0.0.0.0" || bound == "::") << bound;
        } else {
            EXPECT_EQ(bound, c.bound);
        }
        bool logged = false;
        for (auto const& line : commtest::logs()) logged = logged || line.text.find(c.line) != std::string::npos;
        if (*c.line != '\0') {
            EXPECT_TRUE(logged) << c.line;
        }
        TearDown();
    }
}

}  // namespace
