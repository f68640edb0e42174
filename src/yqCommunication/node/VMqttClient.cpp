#include "yqCommunication/node/VMqttClient.h"

#include <mosquitto.h>

#include <QMetaObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <mutex>

#include "yqFramework/ModuleImpl.h"

namespace comm {

namespace {

constexpr int kImmediateReconnects = 5;
constexpr int kPollMs = 5;
constexpr int kKeepAliveS = 60;

std::int64_t steadyNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void initLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

// The error a refused CONNACK stands for (MQTT 3.1.1 return codes 1 to 5 map one to one).
int connackError(int code) { return code >= 1 && code <= 5 ? code : VMqttClient::UnknownError; }

void raise(int level) {
    int code = 111;
    framework::ModuleImpl::call(YQ_SENDER, "exception", code, level);
}

}  // namespace

VMqttClient::VMqttClient(DataCallback data, StatusCallback status, LogFunction log, void* owner)
    : m_data(data), m_status(status), m_log(std::move(log)), m_owner(owner) {
    initLibrary();
    m_poll = new QTimer(this);
    m_poll->setInterval(kPollMs);
    connect(m_poll, &QTimer::timeout, this, [this] { poll(); });
    m_retry = new QTimer(this);
    m_retry->setSingleShot(true);
    connect(m_retry, &QTimer::timeout, this, [this] { reconnectToHost(); });
}

VMqttClient::~VMqttClient() {
    if (m_mosq != nullptr) {
        if (m_state == Connected) mosquitto_disconnect(m_mosq);
        mosquitto_destroy(m_mosq);
    }
}

void VMqttClient::connackThunk(mosquitto*, void* self, int code) { static_cast<VMqttClient*>(self)->onConnack(code); }

void VMqttClient::messageThunk(mosquitto*, void* self, mosquitto_message const* message) {
    static_cast<VMqttClient*>(self)->onMessage(message);
}

void VMqttClient::ConnectToHost(QString const& host, quint16 const& port, QString const& topic,
                                Options const& options) {
    m_host = host;
    m_port = port;
    m_topic = topic;
    m_options = options;
    if (m_options.retryMs < 1) m_options.retryMs = 30000;
    log(common::info, "Mqtt开始连接");
    if (!startConnect()) onError(TransportInvalid);
}

void VMqttClient::reconnectToHost() {
    bool const started = startConnect();
    log(common::info, "Mqtt开始重连");
    if (!started) {
        // Reported from the event loop, like an error the library finds later, so a host that fails at
        // once does not nest reconnects inside each other.
        QPointer<VMqttClient> self(this);
        QMetaObject::invokeMethod(
            this,
            [self] {
                if (self) self->onError(TransportInvalid);
            },
            Qt::QueuedConnection);
    }
}

bool VMqttClient::startConnect() {
    if (m_mosq != nullptr) {
        // The old handle's socket closes with it: stop watching it first.
        dropWatch();
        mosquitto_destroy(m_mosq);
    }
    m_mosq = mosquitto_new(nullptr, true, this);
    if (m_mosq == nullptr) return false;
    // QoS 2 takes four packets each way; with Nagle's algorithm every small one waits for the peer's
    // delayed acknowledgement (about 40 ms a step on Linux).
    mosquitto_int_option(m_mosq, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_callback_set(m_mosq, &VMqttClient::connackThunk);
    mosquitto_message_callback_set(m_mosq, &VMqttClient::messageThunk);
    if (!m_options.username.empty()) {
        mosquitto_username_pw_set(m_mosq, m_options.username.c_str(),
                                  m_options.password.empty() ? nullptr : m_options.password.c_str());
    }
    if (!m_options.caFile.empty()) {
        int const rc = mosquitto_tls_set(m_mosq, m_options.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            log(common::error, "Mqtt TLS设置失败: " + m_options.caFile + " (" + mosquitto_strerror(rc) + ")");
            return false;
        }
    }
    setState(Connecting);
    std::string const host = m_host.toStdString();
    int const rc = mosquitto_connect_async(m_mosq, host.c_str(), m_port, kKeepAliveS);
    if (rc != MOSQ_ERR_SUCCESS) {
        setState(Disconnected);
        return false;
    }
    m_poll->start();
    watchSocket();
    return true;
}

void VMqttClient::dropWatch() {
    if (m_readable == nullptr) return;
    // Possibly inside its own signal: disabled now, deleted from the event loop.
    m_readable->setEnabled(false);
    m_readable->deleteLater();
    m_readable = nullptr;
}

void VMqttClient::watchSocket() {
    int const fd = m_mosq != nullptr && m_state != Disconnected ? mosquitto_socket(m_mosq) : -1;
    if (m_readable != nullptr && m_readable->socket() == fd) return;
    dropWatch();
    if (fd < 0) return;
    m_readable = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_readable, &QSocketNotifier::activated, this, [this] { poll(); });
}

void VMqttClient::poll() {
    if (m_mosq == nullptr || m_state == Disconnected) {
        m_poll->stop();
        watchSocket();
        return;
    }
    int const rc = mosquitto_loop(m_mosq, 0, 1);
    if (rc != MOSQ_ERR_SUCCESS && m_state != Disconnected) {
        setState(Disconnected);
        watchSocket();
        onError(rc == MOSQ_ERR_PROTOCOL ? ProtocolViolation : TransportInvalid);
        return;
    }
    watchSocket();
}

void VMqttClient::setState(ClientState state) {
    if (state == m_state) return;
    m_state = state;
    onStateChanged();
}

void VMqttClient::onStateChanged() {
    log(common::info, "当前状态值：" + std::to_string(static_cast<int>(m_state)));
    if (m_state != Connected) return;
    m_reconnects = 0;
    m_retry->stop();
    std::string const topic = m_topic.toStdString();
    if (topic.empty() || mosquitto_subscribe(m_mosq, nullptr, topic.c_str(), 2) != MOSQ_ERR_SUCCESS) {
        log(common::warn, "Mqtt sub失败");
    }
}

void VMqttClient::onConnack(int code) {
    if (code == 0) {
        setState(Connected);
        onError(NoError);
        return;
    }
    setState(Disconnected);
    // Reported after the library's loop returns: a reconnect replaces the library handle, which must
    // not happen inside its own callback.
    QPointer<VMqttClient> self(this);
    int const error = connackError(code);
    QMetaObject::invokeMethod(
        this,
        [self, error] {
            if (self) self->onError(error);
        },
        Qt::QueuedConnection);
}

void VMqttClient::onError(int error) {
    if (error == NoError) {
        raise(0);
        return;
    }
    log(common::warn, "有错误发生" + std::to_string(error));
    raise(1);
    if (m_reconnects < kImmediateReconnects) {
        ++m_reconnects;
        reconnectToHost();
    } else if (!m_retry->isActive()) {
        m_retry->start(m_options.retryMs);
    }
}

void VMqttClient::onMessage(mosquitto_message const* message) {
    std::size_t const size = message->payloadlen > 0 ? static_cast<std::size_t>(message->payloadlen) : 0;
    if (size > kMaxPayloadBytes) {
        std::uint64_t held = 0;
        if (m_refusals.pass(steadyNowMs(), held)) {
            log(common::warn, "Mqtt message of " + std::to_string(size) + " bytes on " +
                                  std::string(message->topic ? message->topic : "") + " dropped: more than " +
                                  std::to_string(kMaxPayloadBytes) + " bytes" +
                                  (held > 0 ? " (" + std::to_string(held) + " more dropped)" : ""));
        }
        return;
    }
    QByteArray const payload(static_cast<char const*>(message->payload), message->payloadlen);
    if (message->retain) {
        log(common::warn, "Mqtt忽略保留消息: " + std::string(message->topic ? message->topic : "") + " (" +
                              std::to_string(payload.size()) + " bytes)");
        return;
    }
    // The line shows the start of a long message only: a peer cannot push the logs' older content out.
    log(common::info, "获取数据" + (payload.size() <= kLoggedPayloadBytes
                                        ? payload.toStdString()
                                        : payload.left(kLoggedPayloadBytes).toStdString() + "... (" +
                                              std::to_string(payload.size()) + " bytes)"));
    if (m_data != nullptr && m_owner != nullptr) m_data(payload, m_owner);
}

void VMqttClient::SendData(QString const& topic, QByteArray const& message, quint8 const& qos, bool const& retain) {
    log(common::info, "pub数据" + message.toStdString());
    QPointer<VMqttClient> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, topic, message, qos, retain] {
            if (self) self->slotSendData(topic, message, qos, retain);
        },
        // Always through the event loop, also on the client's own thread: the caller may hold its
        // node's lock, and a handler answering inside a message callback runs while the library holds
        // its callback lock; publishing there would take the library's locks in the opposite order.
        Qt::QueuedConnection);
}

void VMqttClient::slotSendData(QString const& topic, QByteArray const& message, quint8 qos, bool retain) {
    std::string const name = topic.toStdString();
    int rc = MOSQ_ERR_NO_CONN;
    if (m_state == Connected && !name.empty()) {
        rc = mosquitto_publish(m_mosq, nullptr, name.c_str(), message.size(), message.constData(), qos, retain);
    }
    if (rc == MOSQ_ERR_SUCCESS) return;
    log(common::warn, "pub失败");
    if (m_status != nullptr && m_owner != nullptr) m_status(NET_PUBLISH_REFUSED, m_owner);
}

}  // namespace comm
