// The delivered module's HTTP node on 127.0.0.1 with the echo handler "TCS" (protocol 0): routes,
// methods and size limits, concurrent clients, a protocol without a handler, the token and the allow
// list, a quick stop with a client connected, malformed and stalled requests, and two groups on one
// port. The port follows the simulated-robot rule (a "ZZ" type and uuid = port - 10000).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "comm_host.h"
#include "kit/loopback_peers.h"
#include "yqCommunication/CommConfig.h"

namespace {

using commhost::HostTest;
using commtest::waitUntil;

// Sends the pieces to 127.0.0.1:port with pauseMs between them, then half-closes when asked and reads
// until the server closes or 5 s pass; what came back ("" when the server closed without a reply).
std::string httpHostRawExchange(int port, std::vector<std::string> const& pieces, int pauseMs, bool halfClose) {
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

class CommHttpDelivered : public HostTest {
protected:
    // One HTTP group (the echo handler unless another protocol is given) and the extra lines.
    void startHttp(std::string const& extra = "", int protocol = 0) {
        port_ = testkit::freeTcpPort();
        ASSERT_GT(port_, 10000);
        start("[Comm]\nhost=127.0.0.1\nport=1\ntype=6\nmode=2\nprotocol=" + std::to_string(protocol) + "\n" + extra,
              std::to_string(port_ - 10000));
        ASSERT_TRUE(commhost::waitLogPrefix("begin listen: http://")) << commhost::logText();
        ASSERT_TRUE(waitUntil([&] { return static_cast<bool>(client().Get("/healthz")); }));
    }

    httplib::Client client() const {
        httplib::Client c("127.0.0.1", port_);
        c.set_connection_timeout(5, 0);
        c.set_read_timeout(5, 0);
        return c;
    }

    int port_ = 0;
};

TEST_F(CommHttpDelivered, RoutesMethodsAndLimitsAreAnswered) {
    startHttp();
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
        {"get on a task path", "GET", "/wcstask", "", 405, "405:method not allowed", "text/plain"},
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
    EXPECT_TRUE(commhost::waitLog("receive message! url:/wcstask/ method: POST body: x", "INFO"))
        << commhost::logText();
    for (std::string const& text : commtest::received()) EXPECT_LE(text.size(), 1u << 20);
}

TEST_F(CommHttpDelivered, TenConcurrentClientsAreAllAnswered) {
    startHttp();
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

TEST_F(CommHttpDelivered, WithoutHandlerTasksGet503AndHealthStaysOpen) {
    startHttp("", 9);  // no handler module is named for protocol 9
    auto http = client();
    auto result = http.Post("/wcstask", "x", "text/plain");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 503);
    result = http.Get("/healthz");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->body, "ok");
    EXPECT_TRUE(commhost::waitLog("handler is null, data can't send out", "ERROR")) << commhost::logText();
}

TEST_F(CommHttpDelivered, TokenGuardsTheTaskPathsAndIsNeverLogged) {
    startHttp("token=s3cret\n");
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
    EXPECT_EQ(commtest::received(), std::vector<std::string>{"t"});
    ASSERT_TRUE(commhost::waitLog("receive message! url:/healthz method: GET body: ")) << commhost::logText();
    EXPECT_EQ(commhost::logText().find("s3cret"), std::string::npos);
}

TEST_F(CommHttpDelivered, PeersOutsideTheAllowListGet403) {
    startHttp("allow_peers=10.9.9.9\n");
    auto http = client();
    auto const result = http.Post("/wcstask", "x", "text/plain");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 403);
    EXPECT_TRUE(commtest::received().empty());
    EXPECT_TRUE(commhost::waitLog("VosHttpServer: request from 127.0.0.1 refused (not in allow_peers)", "WARN"))
        << commhost::logText();
}

TEST_F(CommHttpDelivered, StoppingWithAClientConnectedIsQuickAndFreesThePort) {
    startHttp();
    testkit::TcpPeerClient idle;
    ASSERT_TRUE(idle.connectTo(port_));
    ASSERT_TRUE(idle.send("POST /wcstask HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nshort"));  // lying length
    auto const t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(call("destory_nodes", std::vector<comm::stCommConfig>{}), 0);
    auto const took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    EXPECT_LT(took.count(), 1500);  // about 100 ms; generous for a loaded machine
    // The open connection was closed by the server, and a new node listens on the same port.
    EXPECT_TRUE(idle.waitClosed(2000));
    comm::stCommConfig record;
    record.host = "127.0.0.1";
    record.port = 1;
    record.type = 6;
    record.mode = 2;
    EXPECT_EQ(call("create_nodes", std::vector<comm::stCommConfig>{record}), 0);
    auto http = client();
    auto const health = http.Get("/healthz");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->body, "ok");
    std::string const listen = "begin listen: http://127.0.0.1:" + std::to_string(port_);
    EXPECT_TRUE(waitUntil([&] { return commhost::countLog(listen) == 2; })) << commhost::logText();
    for (auto const& l : commhost::logLines()) EXPECT_NE(l.text.rfind("http监听端口失败", 0), 0u) << l.text;
}

TEST_F(CommHttpDelivered, BadRequestsGetClearRepliesOrAreDroppedAndTheNodeKeepsServing) {
    startHttp();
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
        std::string const reply = httpHostRawExchange(port_, c.pieces, c.pauseMs, c.halfClose);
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

TEST_F(CommHttpDelivered, TwoHttpGroupsOnOnePortLeaveOneListening) {
    // Another host gives the second group a key of its own; a server binds the same port whatever the host.
    startHttp("[Comm2]\nhost=localhost\nport=1\ntype=6\nmode=2\nprotocol=2\n");
    EXPECT_TRUE(waitUntil([] {
        for (auto const& e : commtest::exceptions()) {
            if (e == std::make_pair(117, 1)) return true;
        }
        return false;
    }));
    EXPECT_TRUE(commhost::waitLogPrefix("http监听端口失败")) << commhost::logText();
    // Both groups try to listen, each on its own host's address of the one port.
    int listens = 0;
    for (char const* host : {"0.0.0.0", "127.0.0.1", "localhost"}) {
        listens += commhost::countLog("begin listen: http://" + std::string(host) + ":" + std::to_string(port_));
    }
    EXPECT_EQ(listens, 2);
    // Every request reaches the one node that listens (protocol 0, the echo handler).
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        auto http = client();
        auto const result = http.Post("/wcstask", "r" + std::to_string(i), "text/plain");
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 200);
        EXPECT_EQ(result->body, "r" + std::to_string(i));
    }
}

}  // namespace
