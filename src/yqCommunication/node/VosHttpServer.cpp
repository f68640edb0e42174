#include "yqCommunication/node/VosHttpServer.h"

#include <QHostAddress>
#include <QString>

#include "platform/http_server/HttpServer.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/VosVariant.h"
#include "yqCommunication/DataHandler.h"
#include "yqCommunication/ProtocolCodec.h"
#include "yqCommunication/node/VosTcpServer.h"
#include "yqFramework/ModuleImpl.h"
#include "yqRobot/config/RobotConfig.h"

namespace comm {

YQ_REGISTER_COMM_NODE(VosHttpServer, "Http");

namespace {

void plain(platform::HttpReply& reply, int status, std::string const& body) {
    reply.status = status;
    reply.contentType = "text/plain";
    reply.body = body;
}

}  // namespace

VosHttpServer::VosHttpServer() = default;

VosHttpServer::~VosHttpServer() { uninitialized(); }

int VosHttpServer::portFor(std::string const& robotType, std::string const& uuid) {
    if (robotType.find("ZZ") == std::string::npos) return 1511;
    bool ok = false;
    long long const id = QString::fromStdString(uuid).trimmed().toLongLong(&ok);
    if (!ok || id + 10000 < 1 || id + 10000 > 65535) return 0;
    return static_cast<int>(id + 10000);
}

int VosHttpServer::initial() {
    stCommConfig const record = config();
    stRobotConfig base;
    common::ConfigReader::instance().getConfigByCode(QStringLiteral("Base"), base);
    if (base.robot_type.find("ZZ") != std::string::npos) log(common::info, "uuid: " + base.uuid);
    int const port = portFor(base.robot_type, base.uuid);
    std::string const host = record.bind_host.empty() ? "0.0.0.0" : record.bind_host;
    std::string const url = "http://" + host + ":" + std::to_string(port);
    log(common::info, "begin listen: " + url);
    if (record.token.empty()) log(common::warn, "VosHttpServer: task paths need no token (no token set)");
    if (record.allow_peers.empty())
        log(common::warn, "VosHttpServer: any peer may post tasks (no allow_peers set)");
    m_server.reset(new platform::HttpServer(
        [this](platform::HttpRequest const& request, platform::HttpReply& reply) { serve(request, reply); },
        kMaxBody));
    std::string error;
    if (port == 0 || !m_server->listen(host, port, &error)) {
        log(common::error,
            "http监听端口失败" + (port == 0 ? " (uuid \"" + base.uuid + "\" gives no port)" : ": " + error));
        int code = 117;
        int level = 1;
        framework::ModuleImpl::call(YQ_SENDER, "exception", code, level);
    }
    return 0;
}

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
    m_worker = std::this_thread::get_id();
    m_reply = &out;
    handler->on_data(value, reinterpret_cast<unsigned long>(this));
    m_reply = nullptr;
    if (out.status == 0) plain(out, 504, "504:no answer");
}

void VosHttpServer::reply(std::string const& text) {
    log(common::info, "pub message:" + text);
    platform::HttpReply& out = *m_reply.load();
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
    if (text.empty()) return 1;
    // The reply belongs to the request being handled, on the worker that handles it.
    if (std::this_thread::get_id() != m_worker.load() || m_reply.load() == nullptr) {
        log(common::warn, "VosHttpServer: an answer outside a request was dropped");
        return 1;
    }
    reply(encoded ? text : "500");
    return 0;
}

}  // namespace comm
