/*
 * Turns queued requests into socket calls and incoming datagrams into calls of a plain function
 * pointer. Bind and send start as signals and end in slots run by the event loop of the socket's
 * thread; reception starts at readyRead and ends in the data callback. The owner pointer links the
 * two sides: once it is cleared, datagrams are still read but no longer handed on.
 */
#include "yqCommunication/node/VUdpSocket.h"

#include <QHostAddress>
#include <QNetworkDatagram>

namespace comm {

VUdpSocket::VUdpSocket(UdpDataCallback data, UdpStatusCallback status,
                       std::function<void(common::LogLevel, std::string const&)> log, void* owner)
    : QUdpSocket(nullptr), m_data(data), m_status(status), m_log(std::move(log)), m_owner(owner) {
    // Queued even when the caller is already on the socket's thread: the slot runs later, from the
    // event loop. Requests emitted by one thread keep their order, so a Bind followed by a
    // SendData binds first.
    connect(this, &VUdpSocket::sigSendData, this, &VUdpSocket::slotSendData, Qt::QueuedConnection);
    connect(this, &VUdpSocket::sigBind, this, &VUdpSocket::slotBind, Qt::QueuedConnection);
    connect(this, &QUdpSocket::readyRead, this, &VUdpSocket::slotReadyRead);
}

void VUdpSocket::slotBind(QString const& host, quint16 port) {
    if (m_log) m_log(common::info, "VUdpSocket::slotBind, sHost:" + host.toStdString());
    QHostAddress const address =
        host == QStringLiteral("any") ? QHostAddress(QHostAddress::AnyIPv4) : QHostAddress(host);
    // Port 0 lets the system pick a free port, which is then held exclusively. A fixed port is
    // bound shareable, so another socket that also allows sharing can use it.
    bool const bound = port == 0 ? bind(address, port, QAbstractSocket::DontShareAddress)
                                 : bind(address, port, QAbstractSocket::ShareAddress);
    if (!bound && m_log) {
        m_log(common::warn, "VUdpSocket::slotBind, bind to " + host.toStdString() + ":" +
                                std::to_string(port) + " failed: " + errorString().toStdString());
    }
}

void VUdpSocket::slotSendData(QString const& host, quint16 port, QByteArray const& bytes) {
    // QHostAddress parses numeric addresses and looks up no names, so a host name gives a null
    // address and the datagram is not sent.
    QHostAddress const address(host);
    if (address.isNull()) return;
    writeDatagram(bytes, address, port);
}

void VUdpSocket::slotReadyRead() {
    // Every waiting datagram is read, an empty one too (it is dropped here): a datagram left unread
    // would keep Qt from announcing the ones behind it.
    while (hasPendingDatagrams()) {
        QNetworkDatagram const datagram = receiveDatagram();
        QByteArray const bytes = datagram.data();
        if (bytes.isEmpty() || m_data == nullptr || m_owner == nullptr) continue;
        m_data(bytes, datagram.senderAddress().toString(), static_cast<quint16>(datagram.senderPort()),
               m_owner);
    }
}

}  // namespace comm
