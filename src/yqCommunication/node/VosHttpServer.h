#pragma once
// comm::VosHttpServer, node "Http" (record type 6): an HTTP server through which an outside system
// posts requests ("/wcstask", "/httpServer") and gets the handler's answer as the response; "/healthz"
// answers "ok" by itself.
//
// Where it listens: port 1511, or on a simulated robot (robot type containing "ZZ") the uuid plus
// 10000; on the record's bind_host, else its host, else every interface (said at start). A robot whose
// uuid gives no port, or a port that cannot be opened, is logged ("http监听端口失败") and reported as
// exception 117.
//
// Requests: on a small pool of workers (kWorkers), at most the smaller of kWorkers and the record's
// max_connections connections held at once, each closed when its request is not read within
// platform::HttpServer::kRequestDeadlineMs (platform::HttpServer). A task path takes only POST (else
// 405); with the record's token set it needs "Authorization: Bearer <token>" (else 401); with
// allow_peers set, other addresses get 403; bodies over 1 MB get 413. Without a token, a request that acts on the robot
// (anything the codec does not call a query) is taken from loopback only, others get 403, logged; the start says so.
// Without a handler 503; a body the codec rejects 406; a handler that returns without answering 504. At most
// kHandlerPlaces requests that act on the robot are inside the handler at once (a register write may
// wait there for half a minute); another waits up to kGateWaitMs for a place, then gets 503, and when
// kWorkers - 1 workers are taken by such requests already, it gets 503 at once, so one worker always
// stays free for queries and "/healthz". The answer
// is whatever the handler sends through this node inside its on_data, on the same worker; an answer
// sent at any other time or from another thread is dropped, logged.
//
// Threading: initial(), uninitialized() and the destructor on the connection thread; requests and the
// handler's answer on the server's workers, several requests at once (the handler must allow that).

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "yqCommon/LogThrottle.h"
#include "yqCommunication/CommNode.h"

namespace platform {
class HttpServer;
struct HttpRequest;
struct HttpReply;
}  // namespace platform

namespace comm {

class VosHttpServer : public CommNode {
public:
    static constexpr std::size_t kMaxBody = 1u << 20;
    static constexpr int kWorkers = 8;
    static constexpr int kHandlerPlaces = 4;
    static constexpr int kGateWaitMs = 1000;

    VosHttpServer();
    ~VosHttpServer() override;

    // 0 when the answer became the current request's reply; 1 when nothing was written.
    int send_data(VosVariant const& value, unsigned long key) override;
    int initial() override;
    void uninitialized() override;

    // The port a robot of this type and uuid listens on; 0 when the uuid gives none.
    static int portFor(std::string const& robotType, std::string const& uuid);
    // Whether a request from remote (an address as the server reports it) may go to the handler, once
    // the token (when set) was checked: queries always; requests that act on the robot when a token is
    // set, otherwise only from a loopback address (IPv4-mapped forms included).
    static bool mayAct(std::string const& token, std::string const& remote, bool query);

private:
    void serve(platform::HttpRequest const& request, platform::HttpReply& reply);
    void reply(platform::HttpReply& out, std::string const& text);  // on the worker, during a request

    std::unique_ptr<platform::HttpServer> m_server;
    std::mutex m_gateLock;
    std::condition_variable m_gateFree;
    int m_inHandler = 0;  // acting requests inside the handler now; guarded by m_gateLock
    int m_atGate = 0;     // acting requests waiting for a place; guarded by m_gateLock
    common::LogThrottle m_busyLog;
};

}  // namespace comm
