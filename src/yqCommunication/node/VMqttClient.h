#pragma once
// comm::VMqttClient: one broker connection on libmosquitto, driven on the thread that made it.
//
// The client connects to host:port, subscribes to one topic (QoS 2) each time it reaches Connected,
// publishes what SendData gives it and hands every received payload to its owner's data callback. The
// library never reconnects by itself: every error notification (connection refused, lost, login
// refused) is logged ("有错误发生" and the code), broadcast as "exception" 111 level 1, and answered by
// at most five immediate reconnects ("Mqtt开始重连") since the last time the link was up. After those
// the client retries every retry interval (30 s unless set), so a broker restart never leaves the link
// down for good.
//
// Error codes: 0 none, 1 bad protocol version, 2 client id rejected, 3 server unavailable, 4 bad user
// name or password, 5 not authorized, 256 transport (refused, lost, unreachable), 257 protocol
// violation, 258 other.
//
// Threading: everything but SendData runs on the owner's thread (the thread of the constructor), which
// runs a Qt event loop; SendData may be called on any thread and publishes on the owner's thread, in
// call order, always queued (never inside the caller's call). Delete the client on its own thread
// (deleteLater from elsewhere). Retained messages are dropped with a log line: a request left retained
// on the broker would run again at every reconnect. A message of more than kMaxPayloadBytes is dropped
// before its owner sees it, with a line at most once a second; the received-data line shows at most the
// first kLoggedPayloadBytes of a message.

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstddef>
#include <functional>
#include <string>

#include "yqCommon/LogThrottle.h"
#include "yqCommon/log_level.h"
#include "yqCommunication/CommConfig.h"

struct mosquitto;
struct mosquitto_message;
class QSocketNotifier;
class QTimer;

namespace comm {

class VMqttClient : public QObject {
public:
    enum ClientState { Disconnected = 0, Connecting = 1, Connected = 2 };
    enum ClientError {
        NoError = 0,
        InvalidProtocolVersion = 1,
        IdRejected = 2,
        ServerUnavailable = 3,
        BadUsernameOrPassword = 4,
        NotAuthorized = 5,
        TransportInvalid = 256,
        ProtocolViolation = 257,
        UnknownError = 258,
    };
    using DataCallback = void (*)(QByteArray const& payload, void const* owner);
    using StatusCallback = void (*)(emNetStatus const& status, void const* owner);
    using LogFunction = std::function<void(common::LogLevel, std::string const&)>;

    // Login and link security; empty strings: anonymous, plain TCP.
    struct Options {
        std::string username;
        std::string password;
        std::string caFile;
        int retryMs = 30000;  // wait between retries after the immediate reconnects
    };

    static constexpr std::size_t kMaxPayloadBytes = 4u << 20;
    static constexpr int kLoggedPayloadBytes = 1024;

    VMqttClient(DataCallback data, StatusCallback status, LogFunction log, void* owner);
    ~VMqttClient() override;
    VMqttClient(VMqttClient const&) = delete;
    VMqttClient& operator=(VMqttClient const&) = delete;

    // Stores the target and starts connecting; the outcome comes as state changes and errors.
    void ConnectToHost(QString const& host, quint16 const& port, QString const& topic, Options const& options);
    void reconnectToHost();
    // Any thread: logs "pub数据" and the bytes, then publishes on the client's thread.
    void SendData(QString const& topic, QByteArray const& message, quint8 const& qos, bool const& retain);

    ClientState state() const { return m_state; }
    int reconnectCount() const { return m_reconnects; }

private:
    void slotSendData(QString const& topic, QByteArray const& message, quint8 qos, bool retain);
    void poll();
    void watchSocket();
    void dropWatch();
    void setState(ClientState state);
    void onStateChanged();
    void onError(int error);
    void onConnack(int code);
    void onMessage(mosquitto_message const* message);
    bool startConnect();
    void log(common::LogLevel level, std::string const& text) const {
        if (m_log) m_log(level, text);
    }

    static void connackThunk(mosquitto*, void* self, int code);
    static void messageThunk(mosquitto*, void* self, mosquitto_message const* message);

    DataCallback m_data;
    StatusCallback m_status;
    LogFunction m_log;
    void* m_owner;
    QString m_host;
    quint16 m_port = 0;
    QString m_topic;
    Options m_options;
    int m_reconnects = 0;
    ClientState m_state = Disconnected;
    mosquitto* m_mosq = nullptr;
    QTimer* m_poll = nullptr;   // drives the library's network loop while a link is open
    QTimer* m_retry = nullptr;  // the slow retry after the immediate reconnects
    common::LogThrottle m_refusals;  // lines of oversized messages
    // Runs the network loop as soon as the link's socket has bytes, so a QoS 2 exchange does not wait
    // for poll ticks; follows the library's socket, which changes with every connection.
    QSocketNotifier* m_readable = nullptr;
};

}  // namespace comm
