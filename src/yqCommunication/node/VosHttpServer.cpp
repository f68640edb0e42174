/*
 * Runs each HTTP request through a chain of checks and then through the handler, all on one worker
 * thread. The handler does not return its answer: it calls send_data from inside on_data, and a
 * thread-local record leads that call back to the reply being filled. Requests that act on the
 * robot also pass a counting gate guarded by one mutex, while queries go around it. initial() must
 * have created the server before send_data can write anything, and uninitialized() stops it before
 * letting it go.
 */
#include "yqCommunication/node/VosHttpServer.h"

#include <QHostAddress>
#include <QString>

#include <chrono>

#include "platform/http_server/HttpServer.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/VosVariant.h"
#include "yqCommon/config/RobotConfig.h"
#include "yqCommunication/DataHandler.h"
#include "yqCommunication/ProtocolCodec.h"
#include "yqCommunication/node/VosTcpServer.h"
#include "yqFramework/ModuleImpl.h"

namespace comm {

YQ_REGISTER_COMM_NODE(VosHttpServer, "Http");

namespace {

void plain(platform::HttpReply& reply, int status, std::string const& body) {
    reply.status = status;
    reply.contentType = "text/plain";
    reply.body = body;
}

// The request a worker is handling, set around the handler's call: an answer belongs to the request of
// the worker that sends it (workers serve several requests at once).
struct HttpCurrentRequest {
    VosHttpServer const* node = nullptr;
    platform::HttpReply* reply = nullptr;
};
// One record per worker thread, so parallel requests need no lock here and an answer cannot land
// in another worker's reply.
thread_local HttpCurrentRequest tl_httpCurrent;

}  // namespace

VosHttpServer::VosHttpServer() = default;

VosHttpServer::~VosHttpServer() { uninitialized(); }

// For a type containing "ZZ", uuid "12" gives 10012. The highest usable id is 55535, which gives
// 65535; 55536 would pass the port range and returns 0, as does a uuid that is not a whole number.
int VosHttpServer::portFor(std::string const& robotType, std::string const& uuid) {
    if (robotType.find("ZZ") == std::string::npos) return 1511;
    bool ok = false;
    long long const id = QString::fromStdString(uuid).trimmed().toLongLong(&ok);
    if (!ok || id + 10000 < 1 || id + 10000 > 65535) return 0;
    return static_cast<int>(id + 10000);
}

bool VosHttpServer::mayAct(std::string const& token, std::string const& remote, bool query) {
    if (query || !token.empty()) return true;
    // A remote that does not parse becomes a null address, which is not loopback, so the request
    // is refused.
    QHostAddress const peer(QString::fromStdString(remote));
    if (peer.isLoopback()) return true;
    bool mapped = false;
    quint32 const v4 = peer.toIPv4Address(&mapped);  // ::ffff:127.x.y.z
    return mapped && QHostAddress(v4).isLoopback();
}

int VosHttpServer::initial() {
    stCommConfig const record = config();
    stRobotConfig base;
    common::ConfigReader::instance().getConfigByCode(QStringLiteral("Base"), base);
    if (base.robot_type.find("ZZ") != std::string::npos) log(common::info, "uuid: " + base.uuid);
    int const port = portFor(base.robot_type, base.uuid);
    std::string const host = !record.bind_host.empty() ? record.bind_host
                             : !record.host.empty()    ? record.host
                                                       : "0.0.0.0";
    std::string const url = "http://" + host + ":" + std::to_string(port);
    log(common::info, "begin listen: " + url);
    if (record.token.empty()) {
        log(common::warn,
            "VosHttpServer: no token set: requests that act on the robot are taken from loopback "
            "only, queries from any peer");
    }
    if (record.allow_peers.empty())
        log(common::warn, "VosHttpServer: any peer may post tasks (no allow_peers set)");
    // The callback captures this node and runs on the workers, so the server has to be stopped
    // before the node's members go away.
    m_server.reset(new platform::HttpServer(
        [this](platform::HttpRequest const& request, platform::HttpReply& reply) { serve(request, reply); }, kMaxBody,
        kWorkers, record.max_connections));
    std::string error;
    // Port 0 is tested first so that listen is not called with it: to a socket, 0 means any free
    // port, which no client would know. The failure goes out through the log and the exception
    // call, while the return value stays 0.
    if (port == 0 || !m_server->listen(host, port, &error)) {
        log(common::error,
            "http监听端口失败" + (port == 0 ? " (uuid \"" + base.uuid + "\" gives no port)" : ": " + error));
        int code = 117;
        int level = 1;
        framework::ModuleImpl::call(YQ_SENDER, "exception", code, level);
    }
    return 0;
}

// May run more than once: the destructor calls it again after an explicit call and then finds a
// null pointer.
void VosHttpServer::uninitialized() {
    if (m_server) m_server->stop();
    m_server.reset();
}

void VosHttpServer::serve(platform::HttpRequest const& request, platform::HttpReply& out) {
    log(common::info,
        "receive message! url:" + request.path + " method: " + request.method + " body: " + request.body);
    if (request.path == "/healthz") {
        out.status = 200;
        out.contentType = "application/json";
        out.body = "ok";
        return;
    }
    if (request.path != "/wcstask" && request.path != "/httpServer") {
        plain(out, 404, "404:找不到指定网页");
        return;
    }
    // Read anew for each request, so one request is judged by a single copy of the record. The
    // order of the checks decides the status: a wrong token sent with GET gives 401, not 405.
    stCommConfig const record = config();
    if (!peerAllowed(record.allow_peers, QString::fromStdString(request.remote))) {
        log(common::warn, "VosHttpServer: request from " + request.remote + " refused (not in allow_peers)");
        plain(out, 403, "403:forbidden");
        return;
    }
    if (!record.token.empty() && request.authorization != "Bearer " + record.token) {
        plain(out, 401, "401:unauthorized");
        return;
    }
    if (request.method != "POST") {
        plain(out, 405, "405:method not allowed");
        return;
    }
    DataHandler* handler = this->handler();
    if (handler == nullptr) {
        log(common::error, "handler is null, data can't send out");
        plain(out, 503, "503:no handler");
        return;
    }
    VosVariant value;
    if (m_codec != nullptr) {
        log(common::info, "begin decode http message");
        if (!m_codec->decode(request.body, &value)) {
            log(common::error, "解码失败");
            plain(out, 406, "406:解析请求失败");
            return;
        }
    } else {
        value = request.body;
    }
    // Without a token nothing tells the warehouse from any other peer: what acts on the robot (raising
    // or clearing the stop-button exception, the footprint, tasks, register writes) only from loopback.
    bool const query = m_codec != nullptr && m_codec->is_query(value);
    if (!mayAct(record.token, request.remote, query)) {
        log(common::warn, "VosHttpServer: request from " + request.remote +
                              " refused: it acts on the robot and no token is set (loopback only)");
        plain(out, 403, "403:forbidden");
        return;
    }
    // Queries are quick and pass; what acts (a register write may wait for its tasks) takes a place.
    bool admitted = query;
    if (!query) {
        std::unique_lock<std::mutex> gate(m_gateLock);
        // Handler places and waiters are counted together against 7 (kWorkers - 1). With 4
        // requests inside and 3 waiting the sum is 7, so the next one skips the wait and is
        // refused at once.
        if (m_inHandler + m_atGate < kWorkers - 1) {
            ++m_atGate;
            // The wait gives up the mutex, so finishing requests can lower m_inHandler meanwhile.
            // The condition is checked again with the mutex held, and the place is taken before it
            // is released, so two waiters cannot take the same one.
            admitted = m_gateFree.wait_for(gate, std::chrono::milliseconds(kGateWaitMs),
                                           [this] { return m_inHandler < kHandlerPlaces; });
            // Done after a timeout too; a waiter left in the count would shrink the gate for good.
            --m_atGate;
            if (admitted) ++m_inHandler;
        }
    }
    if (!admitted) {
        std::uint64_t held = 0;
        if (m_busyLog.pass(DataHandler::steadyMs(), held)) {
            log(common::warn, "VosHttpServer: request from " + request.remote +
                                  " refused: " + std::to_string(kHandlerPlaces) + " requests already in the handler" +
                                  (held > 0 ? "; " + std::to_string(held) + " more refused since the last line" : ""));
        }
        plain(out, 503, "503:busy");
        return;
    }
    // Must be set before on_data, because send_data looks here for the reply, and cleared
    // afterwards, because the reply reference is valid only during this call and the worker thread
    // goes on to other requests.
    tl_httpCurrent = HttpCurrentRequest{this, &out};
    handler->on_data(value, reinterpret_cast<unsigned long>(this));
    tl_httpCurrent = HttpCurrentRequest{};
    if (!query) {
        {
            std::lock_guard<std::mutex> gate(m_gateLock);
            --m_inHandler;
        }
        // One place was freed, so waking one waiter is enough. Notifying after the lock is
        // released lets that waiter take the mutex straight away.
        m_gateFree.notify_one();
    }
    // Status 0 is read as "send_data wrote nothing"; each path through reply() sets a nonzero
    // status.
    if (out.status == 0) plain(out, 504, "504:no answer");
}

// The texts "404", "406" and "500" are status signals from the handler, not bodies. Other text
// goes out unchanged as JSON with status 200.
void VosHttpServer::reply(platform::HttpReply& out, std::string const& text) {
    log(common::info, "pub message:" + text);
    if (text == "404") {
        plain(out, 404, "404:找不到指定网页");
    } else if (text == "406") {
        plain(out, 406, "406:解析请求失败");
    } else if (text == "500") {
        plain(out, 500, "500:服务器内部异常");
    } else {
        out.status = 200;
        out.contentType = "application/json";
        out.body = text;
    }
}

int VosHttpServer::send_data(VosVariant const& value, unsigned long /*key*/) {
    if (!m_server) return 1;
    std::string text;
    bool encoded = true;
    if (m_codec != nullptr) {
        encoded = m_codec->encode(value, &text);
    } else {
        value.GetData(text);
    }
    // Tested before the encode result: an encoding that fails and leaves no text returns 1 and
    // writes no reply, while one that fails but leaves some text is answered with 500.
    if (text.empty()) return 1;
    // The reply belongs to the request being handled, on the worker that handles it.
    if (tl_httpCurrent.node != this || tl_httpCurrent.reply == nullptr) {
        log(common::warn, "VosHttpServer: an answer outside a request was dropped");
        return 1;
    }
    reply(*tl_httpCurrent.reply, encoded ? text : "500");
    return 0;
}

}  // namespace comm
