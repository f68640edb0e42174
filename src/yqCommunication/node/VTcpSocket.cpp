#include "yqCommunication/node/VTcpSocket.h"

#include <QHostAddress>
#include <QTimer>
#include <QTimerEvent>

#include <chrono>
#include <iostream>

namespace comm {

VTcpSocket::VTcpSocket(TcpDataCallback data, TcpStatusCallback status, LogCallback log, void* owner,
                       bool sticky, TcpSocketLimits limits)
    : QTcpSocket(nullptr),
      m_data(data),
      m_status(status),
      m_log(std::move(log)),
      m_owner(owner),
      m_limits(limits),
      m_parser(limits.receiveCap),
      m_sticky(sticky) {
    qRegisterMetaType<qintptr>("qintptr");
    // The flush timer starts on the thread the socket lives on when its events are first handled: a timer
    // started here and then moved with the socket (a server's accepted socket) leaves Qt a pending
    // re-registration that leaks when the peer is gone before the new thread handles it.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_flushTimer == 0) m_flushTimer = startTimer(m_limits.flushMs);
        },
        Qt::QueuedConnection);
    connect(this, &VTcpSocket::sigSendData, this, &VTcpSocket::slotSendData, Qt::QueuedConnection);
    connect(this, &VTcpSocket::sigConnectToHost, this, &VTcpSocket::slotConnectToHost, Qt::QueuedConnection);
    connect(this, &VTcpSocket::sigSetDescriptor, this, &VTcpSocket::slotSetDescriptor, Qt::QueuedConnection);
    connect(this, &VTcpSocket::sigClose, this, &VTcpSocket::slotClose, Qt::QueuedConnection);
    connect(this, &QTcpSocket::connected, this, &VTcpSocket::slotConnected);
    connect(this, &QTcpSocket::disconnected, this, &VTcpSocket::slotDisconnected);
    connect(this, &QAbstractSocket::errorOccurred, this, &VTcpSocket::slotError);
    connect(this, &QTcpSocket::readyRead, this, &VTcpSocket::slotReadyRead);
}

VTcpSocket::~VTcpSocket() {
    // The owner is going away: nothing reported while closing reaches it.
    m_owner = nullptr;
    std::cout << "close socket" << std::endl;
    abort();
    if (m_flushTimer != 0) killTimer(m_flushTimer);
    m_sendQueue.clear();
    m_receive.clear();
}

void VTcpSocket::report(emNetStatus status) {
    if (m_status != nullptr && m_owner != nullptr) m_status(status, this, m_owner);
}

void VTcpSocket::slotSendData(QByteArray const& data) {
    QByteArray const message = m_sticky ? stickyWrap(data) : data;
    m_sendQueue.push_back(message);
    m_queued += static_cast<std::size_t>(message.size());
    std::size_t dropped = 0;
    // At the cap the oldest whole messages go (never the one being written, nor the newest).
    while (m_queued > m_limits.sendCap && m_sendQueue.size() > 1) {
        auto victim = m_frontStarted ? std::next(m_sendQueue.begin()) : m_sendQueue.begin();
        if (victim == std::prev(m_sendQueue.end())) break;
        m_queued -= static_cast<std::size_t>(victim->size());
        m_sendQueue.erase(victim);
        ++dropped;
    }
    if (dropped > 0) {
        log(common::warn,
            "VTcpSocket: send buffer full, " + std::to_string(dropped) + " oldest message(s) dropped");
    }
    flush();
}

void VTcpSocket::flush() {
    while (!m_sendQueue.empty() && state() == QAbstractSocket::ConnectedState) {
        QByteArray& front = m_sendQueue.front();
        qint64 const written = write(front);
        if (written <= 0) return;
        m_queued -= static_cast<std::size_t>(written);
        if (written < front.size()) {
            front.remove(0, static_cast<int>(written));
            m_frontStarted = true;
            return;
        }
        m_sendQueue.pop_front();
        m_frontStarted = false;
    }
}

void VTcpSocket::timerEvent(QTimerEvent* event) {
    if (event->timerId() == m_flushTimer) flush();
}

void VTcpSocket::startConnection() {
    // A new connection never continues the bytes of the previous one.
    m_parser.reset();
    m_receive.clear();
}

void VTcpSocket::slotConnectToHost(QString const& ip, quint16 port) {
    if (state() != QAbstractSocket::UnconnectedState) abort();
    startConnection();
    QHostAddress address;
    if (ip == QStringLiteral("localhost")) {
        connectToHost(QHostAddress(QHostAddress::LocalHost), port, QIODevice::ReadWrite);
    } else if (address.setAddress(ip)) {
        connectToHost(address, port, QIODevice::ReadWrite);
    } else {
        connectToHost(ip, port, QIODevice::ReadWrite);
    }
}

void VTcpSocket::slotSetDescriptor(qintptr descriptor) {
    startConnection();
    setSocketDescriptor(descriptor, QAbstractSocket::ConnectedState, QIODevice::ReadWrite);
    flush();
}

void VTcpSocket::slotConnected() {
    startConnection();
    report(NET_CONNECTED);
    flush();
}

void VTcpSocket::slotDisconnected() {
    if (m_frontStarted && !m_sendQueue.empty()) {
        // The peer got only part of it; the rest would corrupt the next connection's stream.
        m_queued -= static_cast<std::size_t>(m_sendQueue.front().size());
        m_sendQueue.pop_front();
        m_frontStarted = false;
        log(common::warn, "VTcpSocket: a message half written when the connection ended was dropped");
    }
    report(NET_DISCONNECTED);
}

void VTcpSocket::slotError(QAbstractSocket::SocketError socketError) {
    if (socketError == QAbstractSocket::NetworkError && state() == QAbstractSocket::ConnectedState) close();
    report(NET_ERROR);
}

void VTcpSocket::slotReadyRead() {
    QByteArray const bytes = readAll();
    if (bytes.isEmpty()) return;
    if (!m_sticky) {
        m_receive = bytes;
        if (m_data != nullptr && m_owner != nullptr) m_data(m_receive, this, m_owner);
        m_receive.clear();
        return;
    }
    std::vector<std::string> drops;
    std::vector<QByteArray> const payloads = m_parser.feed(bytes, &drops);
    for (std::string const& line : drops) log(common::warn, "VTcpSocket: " + line);
    for (QByteArray const& payload : payloads) {
        if (m_data != nullptr && m_owner != nullptr) m_data(payload, this, m_owner);
    }
}

void VTcpSocket::slotClose() { close(); }

VTcpServer::VTcpServer(NewConnectionCallback connection, ServerErrorCallback error, LogCallback log,
                       void* owner)
    : QTcpServer(nullptr), m_connection(connection), m_error(error), m_log(std::move(log)), m_owner(owner) {
    connect(this, &VTcpServer::sigListen, this, &VTcpServer::slotListen, Qt::QueuedConnection);
    connect(this, &QTcpServer::acceptError, this, &VTcpServer::slotAcceptError);
}

void VTcpServer::slotAcceptError(QAbstractSocket::SocketError /*socketError*/) {
    // Out of descriptors the pending connection stays in the kernel's queue and the listener would fire
    // again at once (or stay paused for good); pause, then try again until the descriptors come back.
    constexpr int kRetryMs = 200;
    ++m_acceptFailures;
    auto const now = std::chrono::steady_clock::now();
    if (m_error != nullptr && m_owner != nullptr && now - m_lastAcceptLine >= std::chrono::seconds(1)) {
        m_lastAcceptLine = now;
        m_error(QStringLiteral("VTcpServer: accept failed (%1; %2 failures so far), retrying every %3 ms")
                    .arg(errorString())
                    .arg(m_acceptFailures)
                    .arg(kRetryMs),
                m_owner);
    }
    pauseAccepting();
    QTimer::singleShot(kRetryMs, this, [this] {
        if (isListening()) resumeAccepting();
    });
}

void VTcpServer::slotListen(QString const& address, quint16 port) {
    m_host = address;
    m_port = port;
    if (isListening()) close();
    QHostAddress const host = address == QStringLiteral("localhost") ? QHostAddress(QHostAddress::LocalHost)
                                                                     : QHostAddress(address);
    if (!listen(host, port) && m_error != nullptr && m_owner != nullptr) m_error(errorString(), m_owner);
}

void VTcpServer::incomingConnection(qintptr descriptor) {
    if (m_connection != nullptr && m_owner != nullptr) m_connection(descriptor, m_owner);
    std::cout << "new connection coming" << std::endl;
}

}  // namespace comm
