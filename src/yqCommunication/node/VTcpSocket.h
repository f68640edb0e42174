#pragma once
// comm::VTcpSocket: one TCP connection of the communication module (a TCP client's outgoing connection
// or a connection accepted by a TCP server), and comm::VTcpServer, a listening socket that hands each
// accepted descriptor to its owner. A failed accept (for one, no descriptor left) goes to the error
// callback and accepting resumes after a short pause, so the listener never stops for good.
//
// The socket keeps a queue of whole outgoing messages, written when it is connected and again by a
// flush timer; with the sticky flag it frames outgoing messages and cuts incoming bytes at the markers
// (StickyFrame.h), otherwise each read is one message. Received messages and status changes (1
// connected, 3 disconnected, 4 error) go to plain function callbacks with the owner pointer.
//
// Limits: the send queue and the sticky receive buffer have caps (bytes); at the send cap the oldest
// whole messages are dropped, logged. A new connection starts with an empty receive buffer and a fresh
// parse state; a message half written when a connection ended is dropped, whole queued ones still go.
//
// Threading: the objects belong to one thread (the one that made them or the one they were moved to).
// SendData, Connect, SetDescriptor, EmitClose and Listen only emit queued signals and are safe from any
// thread; everything else, the buffers and the callbacks run on the object's thread.

#include <QByteArray>
#include <QTcpServer>
#include <QTcpSocket>

#include <chrono>
#include <deque>
#include <functional>
#include <string>

#include "yqCommon/log_level.h"
#include "yqCommunication/CommConfig.h"
#include "yqCommunication/node/StickyFrame.h"

namespace comm {

class VTcpSocket;

using TcpDataCallback = void (*)(QByteArray const& data, VTcpSocket const* socket, void const* owner);
using TcpStatusCallback = void (*)(emNetStatus const& status, VTcpSocket const* socket, void const* owner);
using LogCallback = std::function<void(common::LogLevel, std::string const&)>;

struct TcpSocketLimits {
    int flushMs = 1000;
    std::size_t sendCap = 4u << 20;
    std::size_t receiveCap = 4u << 20;
};

class VTcpSocket : public QTcpSocket {
    Q_OBJECT

public:
    VTcpSocket(TcpDataCallback data, TcpStatusCallback status, LogCallback log, void* owner, bool sticky,
               TcpSocketLimits limits = TcpSocketLimits());
    ~VTcpSocket() override;

    void SendData(QByteArray const& data) { emit sigSendData(data); }
    void Connect(QString const& ip, quint16 port) { emit sigConnectToHost(ip, port); }
    void SetDescriptor(qintptr descriptor) { emit sigSetDescriptor(descriptor); }
    void EmitClose() { emit sigClose(); }

    // The owner pointer given at construction; null after detach().
    void* owner() const { return m_owner; }
    // Stops every callback (the owner is going away); on the socket's thread.
    void detach() { m_owner = nullptr; }

    // The key under which a server node files this connection (0 for a client's socket).
    unsigned long key() const { return m_key; }
    void setKey(unsigned long key) { m_key = key; }

signals:
    void sigSendData(QByteArray const& data);
    void sigConnectToHost(QString const& ip, quint16 port);
    void sigSetDescriptor(qintptr descriptor);
    void sigClose();

private slots:
    void slotSendData(QByteArray const& data);
    void slotConnectToHost(QString const& ip, quint16 port);
    void slotSetDescriptor(qintptr descriptor);
    void slotConnected();
    void slotDisconnected();
    void slotError(QAbstractSocket::SocketError socketError);
    void slotReadyRead();
    void slotClose();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void flush();
    void report(emNetStatus status);
    void log(common::LogLevel level, std::string const& text) const {
        if (m_log) m_log(level, text);
    }
    void startConnection();

    TcpDataCallback m_data;
    TcpStatusCallback m_status;
    LogCallback m_log;
    void* m_owner;
    TcpSocketLimits const m_limits;
    int m_flushTimer = 0;
    std::deque<QByteArray> m_sendQueue;  // whole messages; the front may be partly written
    std::size_t m_queued = 0;            // bytes in m_sendQueue
    bool m_frontStarted = false;         // the front message is partly written
    QByteArray m_receive;                // non-sticky: bytes of the current read
    StickyParser m_parser;
    bool const m_sticky;
    unsigned long m_key = 0;
};

using NewConnectionCallback = void (*)(qintptr descriptor, void* owner);
using ServerErrorCallback = void (*)(QString const& text, void* owner);

class VTcpServer : public QTcpServer {
    Q_OBJECT

public:
    VTcpServer(NewConnectionCallback connection, ServerErrorCallback error, LogCallback log, void* owner);
    ~VTcpServer() override = default;

    void Listen(QString const& address, quint16 port) { emit sigListen(address, port); }

signals:
    void sigListen(QString const& address, quint16 port);

private slots:
    void slotListen(QString const& address, quint16 port);
    void slotAcceptError(QAbstractSocket::SocketError socketError);

protected:
    void incomingConnection(qintptr descriptor) override;
    void timerEvent(QTimerEvent*) override {}

private:
    QString m_host;
    quint16 m_port = 0;
    unsigned long m_acceptFailures = 0;
    std::chrono::steady_clock::time_point m_lastAcceptLine{};
    NewConnectionCallback m_connection;
    ServerErrorCallback m_error;
    LogCallback m_log;
    void* m_owner;
};

}  // namespace comm
