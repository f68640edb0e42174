// The HTTP node of the real libyqComm.so with a real HTTP client (cpp-httplib) on 127.0.0.1, bound to
// the echo handler "TCS" of comm_seams.h. The port follows the simulated-robot rule: a "ZZ" robot type
// and uuid = port - 10000.

#include <gtest/gtest.h>

#include <httplib.h>
// httplib.h brings <resolv.h>, whose _res macro would rewrite the parameters Eigen's headers call _res in a
// later file of the unity batch; this file does not use it.
#undef _res

#include <QCoreApplication>
#include <QEvent>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "build_paths.h"
#include "comm_seams.h"
#include "kit/loopback_peers.h"
#include "kit/test_paths.h"
#include "platform/http_server/HttpServer.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/config/RobotConfig.h"
#include "yqCommunication/node/VosHttpServer.h"
#include "yqFramework/ModuleImpl.h"
#include "yqFramework/ModuleLoader.h"

namespace {

using commtest::waitUntil;

TEST(CommHttpPort, SimulatedRobotsListenOnUuidPlusTenThousand) {
    struct Case {
        char const* type;
        char const* uuid;
        int port;
    };
    for (Case const c :
         {Case{"AB-ZZ-1", "3", 10003}, Case{"AB-01", "3", 1511}, Case{"", "", 1511}, Case{"YQSIMZZ", "abc", 0},
          Case{"ZZ", "70000", 0}, Case{"ZZ", "-10000", 0}, Case{"ZZ", "55535", 65535}}) {
        SCOPED_TRACE(std::string(c.type) + "/" + c.uuid);
        EXPECT_EQ(comm::VosHttpServer::portFor(c.type, c.uuid), c.port);
    }
}

TEST(CommHttpWrites, WithoutATokenOnlyLoopbackMayActQueriesComeFromAnyone) {
    struct Case {
        char const* label;
        char const* token;
        char const* remote;
        bool query;
        bool allowed;
    };
    for (Case const c : {Case{"write from the warehouse net, no token", "", "10.0.0.7", false, false},
                         Case{"query from the warehouse net, no token", "", "10.0.0.7", true, true},
                         Case{"write from loopback, no token", "", "127.0.0.1", false, true},
                         Case{"write from another loopback address", "", "127.0.0.9", false, true},
                         Case{"write from IPv6 loopback", "", "::1", false, true},
                         Case{"write from IPv4-mapped loopback", "", "::ffff:127.0.0.1", false, true},
                         Case{"write from an IPv4-mapped stranger", "", "::ffff:10.0.0.7", false, false},
                         Case{"unreadable address", "", "nonsense", false, false},
                         Case{"write with a token set (checked before)", "s3cret", "10.0.0.7", false, true}}) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(comm::VosHttpServer::mayAct(c.token, c.remote, c.query), c.allowed);
    }
}

// The platform server alone, on a free port of 127.0.0.1; "/slow" waits until released.
class HttpServerPool : public ::testing::Test {
protected:
    void start(int workers, int maxConnections) {
        server_.reset(new platform::HttpServer(
            [this](platform::HttpRequest const& request, platform::HttpReply& reply) {
                if (request.path == "/slow") {
                    ++slowEntered_;
                    released_.wait_for(std::chrono::seconds(20));
                }
                reply.status = 200;
                reply.contentType = "text/plain";
                reply.body = request.path;
            },
            1024, workers, maxConnections));
        port_ = testkit::freeTcpPort();
        ASSERT_TRUE(server_->listen("127.0.0.1", port_));
    }
    void TearDown() override {
        release_.set_value();
        if (server_) server_->stop();
    }
    httplib::Result get(char const* path, int timeoutS) const {
        httplib::Client c("127.0.0.1", port_);
        c.set_connection_timeout(timeoutS, 0);
        c.set_read_timeout(timeoutS, 0);
        return c.Get(path);
    }
    // Connects without waiting (peers past the limit wait in the kernel's queue) and sends nothing.
    int idleConnection() const {
        int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port_));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        return fd;
    }
    static int openDescriptors() {
        int n = 0;
        if (DIR* dir = opendir("/proc/self/fd")) {
            while (readdir(dir) != nullptr) ++n;
            closedir(dir);
        }
        return n;
    }

    std::promise<void> release_;
    std::shared_future<void> released_{release_.get_future().share()};
    std::atomic<int> slowEntered_{0};
    std::unique_ptr<platform::HttpServer> server_;
    int port_ = 0;
};

TEST_F(HttpServerPool, ASlowRequestDoesNotHoldTheOthers) {
    start(4, 16);
    // A register write waits up to 30 s for its tasks; a health check meanwhile is still answered.
    auto slow = std::async(std::launch::async, [this] { return get("/slow", 25); });
    ASSERT_TRUE(waitUntil([this] { return slowEntered_.load() == 1; }));
    auto const fast = get("/healthz", 3);
    ASSERT_TRUE(fast) << httplib::to_string(fast.error());
    EXPECT_EQ(fast->body, "/healthz");
    release_.set_value();
    release_ = std::promise<void>();
    auto const done = slow.get();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->body, "/slow");
}

TEST_F(HttpServerPool, IdleConnectionsPastTheLimitTakeNoDescriptorAndLeaveNoDamage) {
    start(2, 4);
    int const before = openDescriptors();
    std::vector<int> idle;
    for (int i = 0; i < 40; ++i) idle.push_back(idleConnection());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // 40 descriptors are the test's own clients; the server holds at most its limit (and the one
    // accepted connection that waits for a place) besides.
    int const grown = openDescriptors() - before;
    EXPECT_LE(grown, 40 + 4 + 1) << grown << " descriptors more";
    for (int fd : idle) ::close(fd);
    // Nothing lasting: the server answers again.
    std::string body;
    EXPECT_TRUE(waitUntil(
        [&] {
            auto const after = get("/healthz", 2);
            if (after) body = after->body;
            return static_cast<bool>(after);
        },
        15000));
    EXPECT_EQ(body, "/healthz");
}

class CommTransportHttp : public ::testing::Test {
protected:
    void SetUp() override { commtest::clearRecorded(); }

    void TearDown() override {
        if (framework::ModuleLoader::contains("Comm")) {
            framework::ModuleLoader::uninitialize("Comm");
            framework::ModuleLoader::unload("Comm");
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        auto& reader = common::ConfigReader::instance();
        reader.clearConfFiles();
        reader.removeConfigByCode(QStringLiteral("Base"));
    }

    // One HTTP connection (protocol 0 echo handler unless given) on a free port of a simulated robot.
    void start(std::string const& extra = "", int protocol = 0, int port = 0, std::string const& host = "127.0.0.1") {
        port_ = port != 0 ? port : testkit::freeTcpPort();
        ASSERT_GT(port_, 10000);
        EXPECT_TRUE(testkit::writeFile(
            dir_.file("config_user.ini"),
            "[Comm]\nhost=" + host + "\nport=1\ntype=6\nmode=2\nprotocol=" + std::to_string(protocol) + "\n" + extra));
        auto& reader = common::ConfigReader::instance();
        reader.clearConfFiles();
        reader.setConfPath(QString::fromStdString(dir_.path() + "/"));
        reader.addConfFile("config_user.ini");
        stRobotConfig base;
        base.robot_type = "AB-ZZ-1";
        base.uuid = std::to_string(port_ - 10000);
        reader.setConfigByCode(QStringLiteral("Base"), base);
        ASSERT_EQ(framework::ModuleLoader::load("Comm", QString(COMM_LIB_DIR)), 0);
        testing::internal::CaptureStdout();
        EXPECT_EQ(framework::ModuleLoader::initialize("Comm"), 0);
        testing::internal::GetCapturedStdout();
    }

    httplib::Client client() const {
        httplib::Client c("127.0.0.1", port_);
        c.set_connection_timeout(5, 0);
        c.set_read_timeout(5, 0);
        return c;
    }

    testkit::TempDir dir_;
    int port_ = 0;
};

TEST_F(CommTransportHttp, RequestsAreRoutedAndAnswered) {
    start();
    struct Case {
        char const* label;
        char const* method;
        char const* path;
        std::string body;
        int status;
        std::string reply;
        char const* type;
    };
    std::vector<Case> const cases = {
        {"wcstask echoed", "POST", "/wcstask", "hello", 200, "hello", "application/json"},
        {"httpServer echoed", "POST", "/httpServer", "{\"a\":1}", 200, "{\"a\":1}", "application/json"},
        {"query ignored", "POST", "/wcstask?id=1", "q", 200, "q", "application/json"},
        {"trailing slash", "POST", "/wcstask/", "x", 404, "404:找不到指定网页", "text/plain"},
        {"capitals", "POST", "/WCSTASK", "x", 404, "404:找不到指定网页", "text/plain"},
        {"health", "GET", "/healthz", "", 200, "ok", "application/json"},
        {"get on a task path", "GET", "/wcstask", "", 405, "405:method not allowed", "text/plain"},
        {"handler without answer", "POST", "/wcstask", "silent", 504, "504:no answer", "text/plain"},
        {"answer 500", "POST", "/wcstask", "500", 500, "500:服务器内部异常", "text/plain"},
        {"empty body: nothing to answer", "POST", "/wcstask", "", 504, "504:no answer", "text/plain"},
        {"body over 1 MB", "POST", "/wcstask", std::string((1 << 20) + 1, 'b'), 413, "", ""},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        auto http = client();
        auto const result = std::string(c.method) == "GET" ? http.Get(c.path) : http.Post(c.path, c.body, "text/plain");
        ASSERT_TRUE(result) << httplib::to_string(result.error());
        EXPECT_EQ(result->status, c.status);
        if (c.status != 413) {
            EXPECT_EQ(result->body, c.reply);
            EXPECT_EQ(result->get_header_value("Content-Type"), c.type);
        }
    }
    EXPECT_TRUE(commtest::hasLog("receive message! url:/WCSTASK method: POST body: x"));
}

TEST_F(CommTransportHttp, TenConcurrentClientsAreAllAnswered) {
    start();
    std::vector<std::future<std::string>> answers;
    for (int i = 0; i < 10; ++i) {
        answers.push_back(std::async(std::launch::async, [this, i] {
            auto http = client();
            auto const result = http.Post("/wcstask", "n" + std::to_string(i), "text/plain");
            return result ? result->body : std::string("failed");
        }));
    }
    for (int i = 0; i < 10; ++i) EXPECT_EQ(answers[i].get(), "n" + std::to_string(i));
}

TEST_F(CommTransportHttp, WithoutHandlerTasksGet503AndHealthStaysOpen) {
    start("", 9);  // no handler module is named for protocol 9
    auto http = client();
    auto result = http.Post("/wcstask", "x", "text/plain");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 503);
    result = http.Get("/healthz");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->body, "ok");
}

TEST_F(CommTransportHttp, TokenAndAllowListGuardTheTaskPaths) {
    start("token=s3cret\n");
    struct Case {
        char const* label;
        httplib::Headers headers;
        int status;
    };
    for (Case const& c : {Case{"no token", {}, 401}, Case{"wrong token", {{"Authorization", "Bearer nope"}}, 401},
                          Case{"right token", {{"Authorization", "Bearer s3cret"}}, 200}}) {
        SCOPED_TRACE(c.label);
        auto http = client();
        auto const result = http.Post("/wcstask", c.headers, "t", "text/plain");
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, c.status);
    }
    auto http = client();
    auto const health = http.Get("/healthz");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    EXPECT_FALSE(commtest::hasLogPrefix("receive message! url:/wcstask method: POST body: t\ns3cret"));
}

TEST_F(CommTransportHttp, StrangersGet403) {
    start("allow_peers=10.9.9.9\n");
    auto http = client();
    auto const result = http.Post("/wcstask", "x", "text/plain");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 403);
    EXPECT_TRUE(commtest::received().empty());
}

TEST_F(CommTransportHttp, StoppingWithAClientConnectedIsQuickAndFreesThePort) {
    start();
    testkit::TcpPeerClient idle;
    ASSERT_TRUE(idle.connectTo(port_));
    ASSERT_TRUE(idle.send("POST /wcstask HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nshort"));  // lying length
    auto const t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(framework::ModuleImpl::call(YQ_SENDER, "destory_nodes", std::vector<comm::stCommConfig>{}), 0);
    auto const took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    EXPECT_LT(took.count(), 1500);  // about 100 ms; generous for a loaded machine
    // The open connection was closed by the server, and a new node listens on the same port.
    EXPECT_TRUE(idle.waitClosed(2000));
    comm::stCommConfig record;
    record.host = "127.0.0.1";
    record.port = 1;
    record.type = 6;
    record.mode = 2;
    EXPECT_EQ(framework::ModuleImpl::call(YQ_SENDER, "create_nodes", std::vector<comm::stCommConfig>{record}), 0);
    auto http = client();
    auto const health = http.Get("/healthz");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->body, "ok");
    EXPECT_FALSE(commtest::hasLogPrefix("http监听端口失败"));
}

// An answered HTTP request is no activity of the link: the silence since the start still ends in the
// offline check.
TEST_F(CommTransportHttp, RequestsDoNotRestartTheActivityTimer) {
    start("online_check_proto=0\nonline_check_time=20\n");
    commtest::advanceClockMs(15000);
    auto http = client();
    auto const result = http.Post("/wcstask", "busy", "text/plain");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->body, "busy");
    EXPECT_FALSE(commtest::hasLogPrefix("detected: TCS offline"));
    commtest::advanceClockMs(10000);  // 25 s since the start, 10 s since the request
    EXPECT_TRUE(waitUntil([] { return commtest::hasLog("detected: TCS offline, reconnect!"); }));
}

// Listening nodes rebuilt by the online check take their own port again: the old node lets it go before
// the new one binds it. The three connections share the echo handler, whose one clock answers a single
// "offline" per silence, so the silence is repeated until each has been rebuilt.
TEST_F(CommTransportHttp, RebuiltListenersBindTheirOwnPortsAgain) {
    int const tcpPort = testkit::freeTcpPort();
    int const udpPort = testkit::freeUdpPort();
    auto group = [](char const* name, int type, int port) {
        return std::string("[") + name + "]\nhost=127.0.0.1\nport=" + std::to_string(port) +
               "\ntype=" + std::to_string(type) + "\nmode=2\nprotocol=0\nonline_check_proto=0\n";
    };
    start("online_check_proto=0\n" + group("Comm1", 2, tcpPort) + group("Comm2", 1, udpPort));
    std::vector<std::string> const keys = {"127.0.0.1:1:2:6:0", "127.0.0.1:" + std::to_string(tcpPort) + ":2:2:0",
                                           "127.0.0.1:" + std::to_string(udpPort) + ":2:1:0"};
    auto rebuilt = [&](std::string const& key) {
        return commtest::countLog("DataHandler::add_comm, add node: " + key) >= 2;
    };
    // Which connection's check tick meets the silence first is chance: 40 silences leave one of the
    // three never rebuilt with a chance of about 3 * (2/3)^40 (12 did about one run in 40).
    for (int round = 0; round < 40; ++round) {
        bool all = true;
        for (auto const& key : keys) all = all && rebuilt(key);
        if (all) break;
        int const before = commtest::countLog("detected: TCS offline, reconnect!");
        commtest::advanceClockMs(25000);
        ASSERT_TRUE(waitUntil([&] { return commtest::countLog("detected: TCS offline, reconnect!") > before; }));
    }
    for (auto const& key : keys) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(waitUntil([&] { return rebuilt(key); }));
    }
    EXPECT_FALSE(commtest::hasLogPrefix("http监听端口失败"));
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
            auto http = client();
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

// Sends the pieces to 127.0.0.1:port with pauseMs between them, then half-closes when asked and reads
// until the server closes or 5 s pass; what came back ("" when the server closed without a reply).
std::string rawExchange(int port, std::vector<std::string> const& pieces, int pauseMs, bool halfClose) {
    int const fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return "connect failed";
    }
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        if (::send(fd, pieces[i].data(), pieces[i].size(), MSG_NOSIGNAL) < 0) break;
    }
    if (halfClose) ::shutdown(fd, SHUT_WR);
    std::string reply;
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        char buffer[4096];
        ssize_t const n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0) break;
        reply.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return reply;
}

TEST_F(CommTransportHttp, BadRequestsGetClearRepliesOrAreDroppedAndTheNodeKeepsServing) {
    start();
    std::string const head = "POST /wcstask HTTP/1.1\r\nHost: robot\r\n";
    struct Case {
        char const* label;
        std::vector<std::string> pieces;
        int pauseMs;
        bool halfClose;
        std::string replyStart;  // "" : closed without a reply
    };
    std::vector<Case> const cases = {
        {"truncated request line", {"POST /wcs"}, 0, true, ""},
        {"junk instead of a request", {std::string("\x16\x03\x01\x00\xff junk\r\n\r\n", 14)}, 0, false, "HTTP/1.1 400"},
        {"lying Content-Length, then silence", {head + "Content-Length: 100\r\n\r\nshort"}, 0, false, "HTTP/1.1 400"},
        {"Content-Length far over the cap", {head + "Content-Length: 99999999999\r\n\r\nx"}, 0, false, "HTTP/1.1 413"},
        {"slow sender inside the read time-out",
         {"POST /wcs", "task HTTP/1.1\r\nHost: robot\r\n", "Content-Length: 4\r\n\r\n", "sl", "ow"},
         30,
         false,
         "HTTP/1.1 200"},
        {"sender stalling past the read time-out",
         {head + "Content-Length: 4\r\n\r\nst", "al"},
         1000,
         false,
         "HTTP/1.1 400"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.label);
        std::string const reply = rawExchange(port_, c.pieces, c.pauseMs, c.halfClose);
        if (c.replyStart.empty()) {
            EXPECT_EQ(reply, "");
        } else {
            EXPECT_EQ(reply.substr(0, c.replyStart.size()), c.replyStart) << reply;
        }
    }
    // Only the complete slow request reached the handler.
    EXPECT_EQ(commtest::received(), std::vector<std::string>{"slow"});
    // A payload of exactly the cap is taken and answered whole, and the node still serves.
    auto http = client();
    std::string const full(1 << 20, 'f');
    auto const result = http.Post("/wcstask", full, "text/plain");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->body.size(), full.size());
}

// Eight peers that open a request and then trickle its header, one byte every 50 ms (each read well inside
// the per-read time-out), as many as the node has workers. A health check must still be answered within
// the request deadline and a little more; the trickling peers are closed.
TEST_F(CommTransportHttp, TricklingPeersCannotHoldTheNodeBeyondTheRequestDeadline) {
    start();
    std::vector<int> trickling;
    for (int i = 0; i < comm::VosHttpServer::kWorkers; ++i) {
        int const fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port_));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        std::string const start = "GET /healthz HTTP/1.1\r\nX-Slow: ";
        ::send(fd, start.data(), start.size(), MSG_NOSIGNAL);
        trickling.push_back(fd);
    }
    std::atomic<bool> stop{false};
    std::atomic<int> closedByServer{0};
    std::thread trickle([&] {
        std::vector<bool> closed(trickling.size(), false);
        while (!stop.load()) {
            for (std::size_t i = 0; i < trickling.size(); ++i) {
                if (closed[i]) continue;
                if (::send(trickling[i], "a", 1, MSG_NOSIGNAL) < 0) {
                    closed[i] = true;
                    ++closedByServer;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    struct Stopper {
        std::atomic<bool>& stop;
        std::thread& thread;
        std::vector<int>& fds;
        ~Stopper() {
            stop = true;
            if (thread.joinable()) thread.join();
            for (int fd : fds) ::close(fd);
        }
    } const stopper{stop, trickle, trickling};
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // every trickling peer holds a worker
    auto const asked = std::chrono::steady_clock::now();
    httplib::Client c("127.0.0.1", port_);
    c.set_connection_timeout(10, 0);
    c.set_read_timeout(10, 0);
    auto const health = c.Get("/healthz");
    auto const waitedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count();
    std::printf("health check answered after %lld ms beside %d trickling peers\n", static_cast<long long>(waitedMs),
                comm::VosHttpServer::kWorkers);
    ASSERT_TRUE(health) << httplib::to_string(health.error());
    EXPECT_EQ(health->status, 200);
    EXPECT_LE(waitedMs, platform::HttpServer::kRequestDeadlineMs + 1500);
    // A peer the server shut learns it on its next send or the one after.
    EXPECT_TRUE(waitUntil([&] { return closedByServer.load() == comm::VosHttpServer::kWorkers; }, 3000))
        << closedByServer.load() << " of the trickling peers were closed";
}

// A socket listening on 127.0.0.1:port, with SO_REUSEPORT when asked (as a second process of the robot
// or another server would); closed with the object.
class PortHolder {
public:
    PortHolder(int port, bool reusePort) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int yes = 1;
        if (reusePort) ::setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof(yes));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        listening_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && ::listen(fd_, 8) == 0;
    }
    ~PortHolder() { ::close(fd_); }
    PortHolder(PortHolder const&) = delete;
    PortHolder& operator=(PortHolder const&) = delete;
    bool listening() const { return listening_; }

private:
    int fd_ = -1;
    bool listening_ = false;
};

bool sawException117() {
    return waitUntil([] {
        for (auto const& e : commtest::exceptions()) {
            if (e == std::make_pair(117, 1)) return true;
        }
        return false;
    });
}

TEST_F(CommTransportHttp, PortInUseIsReportedAsException117) {
    struct Case {
        char const* label;
        bool reusePort;
    };
    for (Case const c : {Case{"plain listener", false}, Case{"listener with SO_REUSEPORT", true}}) {
        SCOPED_TRACE(c.label);
        commtest::clearRecorded();
        int const port = testkit::freeTcpPort();
        PortHolder holder(port, c.reusePort);
        ASSERT_TRUE(holder.listening());
        start("", 0, port);
        EXPECT_TRUE(sawException117());
        EXPECT_TRUE(commtest::hasLogPrefix("http监听端口失败"));
        // Nothing of the robot answers on the port: a request is never taken by the node.
        EXPECT_FALSE(commtest::hasLogPrefix("receive message!"));
        TearDown();
    }
}

TEST_F(CommTransportHttp, TwoHttpGroupsOnOnePortLeaveOneListening) {
    // Another host gives the second group a key of its own; a server binds the same port whatever the host.
    start("[Comm2]\nhost=localhost\nport=1\ntype=6\nmode=2\nprotocol=2\n");
    EXPECT_TRUE(sawException117());
    // Both groups try to listen, each on its own host's address of the one port.
    int listens = 0;
    for (char const* host : {"0.0.0.0", "127.0.0.1", "localhost"}) {
        listens += commtest::countLog("begin listen: http://" + std::string(host) + ":" + std::to_string(port_));
    }
    EXPECT_EQ(listens, 2);
    // Every request reaches the one node that listens (protocol 0, the echo handler).
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        auto http = client();
        auto const result = http.Post("/wcstask", "r" + std::to_string(i), "text/plain");
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 200);
    }
}

// The HTTP node listens on bind_host, else on its group's host; only without either on every address.
TEST_F(CommTransportHttp, ListensOnBindHostElseOnTheGroupsHost) {
    struct Case {
        char const* label;
        std::string host;
        std::string extra;
        char const* bound;
    };
    Case const cases[] = {
        {"the group's host", "127.0.0.2", "", "127.0.0.2"},
        {"bind_host over the host", "127.0.0.2", "bind_host=127.0.0.3\n", "127.0.0.3"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.label);
        commtest::clearRecorded();
        start(c.extra, 0, 0, c.host);
        std::string bound;
        ASSERT_TRUE(waitUntil([&] { return !(bound = testkit::listeningAddress(true, port_)).empty(); }));
        EXPECT_EQ(bound, c.bound);
        httplib::Client http(c.bound, port_);
        http.set_connection_timeout(5, 0);
        auto const health = http.Get("/healthz");
        ASSERT_TRUE(health);
        EXPECT_EQ(health->status, 200);
        TearDown();
    }
}

}  // namespace
