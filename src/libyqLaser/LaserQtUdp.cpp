/*
 * Receives datagrams on a Qt socket and passes those from the accepted sender to the model's
 * onDatagram(). InitLaser() creates the socket and its notification, and recvData() then runs from
 * the event loop. CheckLaserStatus() watches the time since the last report and replaces the
 * socket by deleting it and calling InitLaser() again.
 */
#include "libyqLaser/LaserQtUdp.h"

#include <QHostAddress>
#include <QUdpSocket>

#include "libyqLaser/LaserCommon.h"
#include "yqFramework/ModuleImpl.h"

LaserQtUdp::LaserQtUdp(std::string model) : m_model(std::move(model)) {}

LaserQtUdp::~LaserQtUdp() {
    delete m_udpSocket;
    m_udpSocket = nullptr;
}

void LaserQtUdp::InitLaser() {
    m_peerFilter = laser::UdpPeerFilter(m_params.laserName, [this](std::string const& text) {
        Log(common::warn, text);
    });
    // The old pointer is overwritten, so an earlier socket must have been deleted first, as
    // CheckLaserStatus() does.
    m_udpSocket = new QUdpSocket();
    // A port that is no number (the INI default "dynamic") reads as 0: a port of the system's choice.
    bool ok = false;
    uint port = m_port.toUInt(&ok, 10);
    if (!ok) port = 0;
    // The range is tested before the cast, which would turn 70000 into port 4464.
    if (port > 65535 || !m_udpSocket->bind(QHostAddress::AnyIPv4, static_cast<quint16>(port))) {
        Log(common::error, m_model + " Bind error");
    }
    // With the socket as context object, the connection ends when the socket is deleted, and a
    // rebuild does not add a second one.
    QObject::connect(m_udpSocket, &QUdpSocket::readyRead, m_udpSocket, [this] { recvData(); });
    Log(common::info, m_model + " Laser Init ok");
}

void LaserQtUdp::CloseLaser() {
    if (m_udpSocket != nullptr) m_udpSocket->close();
}

int LaserQtUdp::boundPort() const {
    return m_udpSocket != nullptr && m_udpSocket->state() == QAbstractSocket::BoundState ? m_udpSocket->localPort() : 0;
}

void LaserQtUdp::recvData() {
    // Drains the queue, because Qt does not signal readyRead again while a datagram is left
    // unread.
    while (m_udpSocket != nullptr && m_udpSocket->hasPendingDatagrams()) {
        qint64 const size = m_udpSocket->pendingDatagramSize();
        QByteArray datagram(static_cast<int>(size > 0 ? size : 0), '\0');
        QHostAddress sender;
        qint64 const n = m_udpSocket->readDatagram(datagram.data(), datagram.size(), &sender);
        // A failed read (negative) consumes nothing that could be decoded; the next notification retries.
        if (n < 0) break;
        datagram.resize(static_cast<int>(n));
        bool isV4 = false;
        quint32 const address = sender.toIPv4Address(&isV4);
        // The datagram has already been taken from the queue here, so skipping a stranger does not
        // hold up those behind it. A sender without an IPv4 form is tested as address 0.
        if (!m_peerFilter.accept(isV4 ? address : 0)) continue;
        onDatagram(datagram);
    }
}

void LaserQtUdp::CheckLaserStatus() {
    int code = laser::laserExceptionCode(m_params.laserLocation);
    if (m_timeLastLaser.elapsed() <= 250) {
        int level = laser::LASER_EXC_NORMAL;
        framework::ModuleImpl::call(YQ_SENDER, std::string("exception"), code, level);
        return;
    }
    int level = laser::LASER_EXC_TIMEOUT;
    framework::ModuleImpl::call(YQ_SENDER, std::string("exception"), code, level);
    int const state = m_udpSocket != nullptr ? static_cast<int>(m_udpSocket->state()) : 0;
    Log(common::error, m_model + " Laser timeout. Laser status: " + std::to_string(state));
    if (m_timeLastLaser.elapsed() > 1000) {
        delete m_udpSocket;
        // Cleared so that the pointer never refers to the deleted socket while InitLaser() runs.
        m_udpSocket = nullptr;
        InitLaser();
        level = laser::LASER_EXC_RECONNECT;
        framework::ModuleImpl::call(YQ_SENDER, std::string("exception"), code, level);
        m_timeLastLaser.restart();
    }
}
