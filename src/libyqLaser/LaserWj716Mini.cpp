/*
 * Commands the mini model to stream and turns every four packets into a scan. ReadLaserData polls
 * the socket into m_buffer, handleOne takes frames off its front by their length field, ParseData
 * collects packets in order, and packageLaser reports the result of the ConvertScan shared with
 * Wj716. An unknown head, a wrong check byte or an undecodable frame leads to RecreateLaser; the
 * new socket stays idle until InitLaser runs again, which CheckLaserStatus arranges after 5000 ms
 * of silence. Start and version commands follow once UDP is bound or TCP is connected.
 */
#include "libyqLaser/LaserWj716Mini.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QUdpSocket>

#include <cstdio>
#include <iostream>

#include "libyqLaser/LaserBytes.h"
#include "libyqLaser/LaserRegistry.h"
#include "libyqLaser/LaserWj716.h"
#include "yqFramework/ModuleImpl.h"

// The commands are kept as hex text and converted on every send. Over UDP, start and stop go to
// m_commandPort, the version query to the port in m_port.
char const LaserWj716Mini::kStartCommand[] =
    "FF AA 00 1E 00 00 00 00 00 00 01 01 00 0D 00 00 00 00 00 00 00 00 02 02 00 00 01 00 00 00 00 12 EE EE";
char const LaserWj716Mini::kStopCommand[] =
    "FF AA 00 1E 00 00 00 00 00 00 01 01 00 0D 00 00 00 00 00 00 00 00 02 02 00 00 00 00 00 00 00 13 EE EE";
char const LaserWj716Mini::kVersionCommand[] =
    "FF AA 00 1E 00 00 00 00 00 00 01 01 00 00 00 00 00 00 00 00 00 00 06 01 00 00 00 00 00 00 00 19 EE EE";

namespace {

using laser::wj716::QString2Hex;
using laser::wj716::toHex;

// Frame offsets.
constexpr int kClass = 22;
// Read together with kClass: class 2 with code 1 or 2 is a data frame, class 6 with code 1 is only
// logged.
constexpr int kCode = 23;
// Nonzero in a data frame means a device fault, and the values of that frame are not used.
constexpr int kFault = 26;
// Compared with the last seen count; a change is logged and has no other effect.
constexpr int kDrop = 47;
constexpr int kScanId = 75;
// Counts from 1 within a scan; ParseData takes packets only in this order.
constexpr int kPacket = 81;
// 0 for distances, 1 for intensities.
constexpr int kContent = 82;
// Number of two-byte values from kValues on. 405 values need a frame of at least 85 + 810 + 3 =
// 898 bytes.
constexpr int kCount = 83;
constexpr int kValues = 85;
// A data frame holds the packet header, at least the count, its check byte and tail.
constexpr int kMinDataFrame = kValues + 3;

using laser::bytes::be16;
using laser::bytes::be32;
using laser::bytes::byteAt;

bool isDataFrame(QByteArray const& b) {
    unsigned const cls = byteAt(b, kClass);
    unsigned const code = byteAt(b, kCode);
    return cls == 2 && (code == 1 || code == 2);
}

AbstractLaser* createMiniTcp() { return new LaserWj716Mini(LaserWj716Mini::TCP); }
AbstractLaser* createMiniUdp() { return new LaserWj716Mini(LaserWj716Mini::UDP); }

}  // namespace

static laser::LaserRegister LaserWj716MiniRegister(laser::protocol::kWj716Mini, &createMiniTcp);
static laser::LaserRegister LaserWj716MiniUdpRegister(laser::protocol::kWj716MiniUdp, &createMiniUdp);

LaserWj716Mini::LaserWj716Mini(int protocol, int commandPort) : m_protocol(protocol), m_commandPort(commandPort) {
    m_delayRange = 120;
    makeSocket();
}

LaserWj716Mini::~LaserWj716Mini() {
    // Stop the stream of a UDP lidar that would otherwise go on sending to a closed port.
    if (m_udpSocket != nullptr && m_udpSocket->state() == QAbstractSocket::BoundState) CloseLaser();
    delete m_tcpSocket;
    m_tcpSocket = nullptr;
    delete m_udpSocket;
    m_udpSocket = nullptr;
}

// readyRead is not connected: ReadLaserData polls instead. handleOne may delete the socket through
// RecreateLaser, and Qt objects must not be deleted from a handler of their own signal, so keep
// frame handling out of socket signals.
void LaserWj716Mini::makeSocket() {
    if (m_protocol == TCP) {
        m_tcpSocket = new QTcpSocket();
        QObject::connect(m_tcpSocket, &QTcpSocket::connected, m_tcpSocket, [this] { onConnected(); });
        QObject::connect(m_tcpSocket, &QAbstractSocket::errorOccurred, m_tcpSocket,
                         [this](QAbstractSocket::SocketError) {
                             if (m_isConnected || m_connectReported) return;
                             m_connectReported = true;
                             Log(common::error, "wj716-mini TCP Laser connect failed");
                         });
    } else if (m_protocol == UDP) {
        m_udpSocket = new QUdpSocket();
    }
}

int LaserWj716Mini::localUdpPort() const {
    return m_udpSocket != nullptr && m_udpSocket->state() == QAbstractSocket::BoundState ? m_udpSocket->localPort()
                                                                                          : 0;
}

// The port matters for UDP only; TCP uses its connection and drops the bytes while not connected.
// The range test also catches the -1 that portNumber returns for an unusable text.
void LaserWj716Mini::send(QByteArray const& bytes, int port) {
    if (m_tcpSocket != nullptr) {
        if (m_tcpSocket->state() == QAbstractSocket::ConnectedState) {
            m_tcpSocket->write(bytes);
            m_tcpSocket->flush();
        }
    } else if (m_udpSocket != nullptr && port > 0 && port <= 65535) {
        m_udpSocket->writeDatagram(bytes, QHostAddress(m_name), static_cast<quint16>(port));
    }
}

// Gives -1 for empty, non-numeric or too large text, such as "70000". The text "0" passes here,
// but send does not use port 0 for UDP.
static int portNumber(QString const& text) {
    bool ok = false;
    uint const n = text.toUInt(&ok, 10);
    return ok && n <= 65535 ? static_cast<int>(n) : -1;
}

void LaserWj716Mini::SendGetData() { send(QString2Hex(QString::fromLatin1(kStartCommand)), m_commandPort); }

// The count rises with every call, before the test. From 0, query 199 still sets a deadline and
// query 200 does not, so 200 queries go out per start.
void LaserWj716Mini::readVersion() {
    Log(common::info, "send read version");
    ++m_versionTries;
    send(QString2Hex(QString::fromLatin1(kVersionCommand)), portNumber(m_port));
    if (m_versionTries <= 199 && m_requeryAt < 0) m_requeryAt = SteadyMs() + kRequeryMs;
}

void LaserWj716Mini::CloseLaser() {
    Log(common::info, "Close Laser");
    if (m_udpSocket != nullptr) send(QString2Hex(QString::fromLatin1(kStopCommand)), m_commandPort);
}

// Leftover bytes are cleared because handleOne expects a frame head at byte 0 of the new stream.
// The silence clock restarts here, which gives each attempt a full 5000 ms before CheckLaserStatus
// tries again.
void LaserWj716Mini::InitLaser() {
    Log(common::info, "start init");
    m_buffer.clear();
    m_timeLastLaser.restart();
    std::string const port = m_port.toStdString();
    if (m_tcpSocket != nullptr) {
        if (m_tcpSocket->state() != QAbstractSocket::UnconnectedState) m_tcpSocket->abort();
        m_isConnected = false;
        m_connectReported = false;
        Log(common::info, "wj716-mini TCP Laser IP: " + m_name.toStdString() + ", port: " + port);
        int const number = portNumber(m_port);
        if (number < 0) {
            m_connectReported = true;
            Log(common::error, "wj716-mini TCP Laser connect failed: invalid port " + port);
            return;
        }
        m_tcpSocket->connectToHost(m_name, static_cast<quint16>(number), QIODevice::ReadWrite);
        return;
    }
    if (m_udpSocket != nullptr) {
        m_peerFilter = laser::UdpPeerFilter(m_params.laserName,
                                            [this](std::string const& text) { Log(common::warn, text); });
        if (m_udpSocket->state() == QAbstractSocket::UnconnectedState) m_udpSocket->bind(QHostAddress(QHostAddress::AnyIPv4), 0);
        // The bind comes first, so that the local port exists before the lidar is told to stream.
        SendGetData();
        m_versionTries = 0;
        readVersion();
        int const state = static_cast<int>(m_udpSocket->state());
        Log(common::info, "wj716-mini UDP init ok. Laser status: " + std::to_string(state));
        Log(common::info, "wj716-mini UDP Laser IP: " + m_name.toStdString() + ", port:" + port);
    }
}

void LaserWj716Mini::onConnected() {
    m_isConnected = true;
    Log(common::info,
        "wj716-mini TCP init ok. Laser status: " + std::to_string(static_cast<int>(m_tcpSocket->state())));
    // A new connection gets the start command again, ahead of the version query.
    SendGetData();
    m_versionTries = 0;
    readVersion();
    if (m_reinitialising) {
        m_reinitialising = false;
        Log(common::error, "Laser wj716-mini reconnect success");
        std::cout << "Laser wj716-mini reconnect success" << std::endl;
        // Allows CheckLaserStatus to replace the socket once more in a later silence. The clock
        // needs no restart here, as InitLaser has done that.
        m_socketRecreated = false;
    }
}

void LaserWj716Mini::onReadyRead() {
    if (m_tcpSocket != nullptr) {
        if (m_tcpSocket->bytesAvailable() > 0) appendReceived(m_tcpSocket->readAll());
        return;
    }
    // A socket fresh from RecreateLaser is unbound until InitLaser, and there is nothing to read
    // from it.
    if (m_udpSocket == nullptr || m_udpSocket->state() != QAbstractSocket::BoundState) return;
    while (m_udpSocket->hasPendingDatagrams()) {
        qint64 const size = m_udpSocket->pendingDatagramSize();
        QByteArray datagram(static_cast<int>(size > 0 ? size : 0), '\0');
        QHostAddress sender;
        qint64 const n = m_udpSocket->readDatagram(datagram.data(), datagram.size(), &sender);
        if (n < 0) break;
        datagram.resize(static_cast<int>(n));
        bool isV4 = false;
        quint32 const address = sender.toIPv4Address(&isV4);
        if (!m_peerFilter.accept(isV4 ? address : 0)) continue;
        appendReceived(datagram);
    }
}

// Frames are taken from the front of the buffer, so there is no search position to correct after a
// drop.
void LaserWj716Mini::appendReceived(QByteArray const& bytes) {
    m_buffer.append(bytes);
    if (m_buffer.size() > kMaxBuffer) {
        int const drop = m_buffer.size() - kMaxBuffer;
        Log(common::error, "wj716-mini receive buffer full: dropped the oldest " + std::to_string(drop) + " bytes");
        m_buffer.remove(0, drop);
    }
}

void LaserWj716Mini::ReadLaserData() {
    if (m_requeryAt >= 0 && SteadyMs() >= m_requeryAt) {
        // Cleared before the call, since readVersion sets a new deadline only when none is
        // pending.
        m_requeryAt = -1;
        readVersion();
    }
    // Reading comes first so that frames completed by these bytes are handled in the same tick.
    onReadyRead();
    handleFrames();
}

void LaserWj716Mini::handleFrames() {
    while (handleOne()) {
    }
}

// Returns true when a frame was consumed and another may follow. It returns false to wait for more
// bytes, or after an error, when RecreateLaser has emptied the buffer. Every true return shortens
// the buffer by at least 4 bytes, so handleFrames ends.
bool LaserWj716Mini::handleOne() {
    int const n = m_buffer.size();
    if (n <= 3) return false;
    std::string error;
    bool more = false;
    auto consume = [&](int m) {
        if (m >= n) {
            m_buffer.clear();
        } else {
            m_buffer.remove(0, m);
        }
        more = true;
    };
    // The length field does not count the four bytes up to its own end: 00 1E means 30 + 4 = 34
    // bytes. The test for n <= 3 above makes these four bytes readable.
    int const m = byteAt(m_buffer, 0) == 0xFF && byteAt(m_buffer, 1) == 0xAA ? static_cast<int>(be16(m_buffer, 2)) + 4
                                                                            : -1;
    // The upper limit matters because the field could ask for up to 65539 bytes, and a wrong
    // length would keep the driver waiting for them. There is no search for the next head.
    if (m < 0 || m > kMaxFrame) {
        error = "未知数据头" + toHex(m_buffer, ' ', 64);
        Log(common::error, "未知 handle:0 data_len:" + std::to_string(n));
    } else if (n < m) {
        // The frame stays in the buffer and is tried again on the next tick.
        Log(common::error, "数据量过少:" + std::to_string(n) + " real_Len:" + std::to_string(m));
        Log(common::error, "未知 handle:0 data_len:" + std::to_string(n));
        return false;
    } else if (m <= kCode + 3) {
        // Too short for its class and code: nothing can be read from it.
        Log(common::info, "wj716-mini frame of " + std::to_string(m) + " bytes ignored");
        consume(m);
    } else if (byteAt(m_buffer, kClass) == 6 && byteAt(m_buffer, kCode) == 1) {
        Log(common::error, "正在扫描！");
        consume(m);
    } else if (isDataFrame(m_buffer) && (m < kMinDataFrame || kValues + 2 * static_cast<int>(be16(m_buffer, kCount)) + 3 > m)) {
        // A frame too short for its packet header or values (a short answer to the start command).
        Log(common::info, "wj716-mini data frame of " + std::to_string(m) + " bytes too short for its fields, ignored");
        consume(m);
    } else {
        QByteArray const frame = m_buffer.left(m);
        if (m > kDrop + 1) {
            // The length test above makes sure that both bytes of the field belong to this frame.
            int const d = static_cast<int>(be16(frame, kDrop));
            if (d != m_dropCount) {
                Log(common::error, "掉线次数从" + std::to_string(m_dropCount) + " 更新为 " + std::to_string(d));
                m_dropCount = d;
            }
        }
        unsigned const fault = be16(frame, kFault);
        if (fault != 0 && isDataFrame(frame)) {
            // The skipped packet leaves m_pkgNumber where it is, so later packets of this scan no
            // longer match and the scan is not completed.
            UpdateStatus(laser::LASER_EXC_DEVICE_ERROR);
            Log(common::error, "设备报错 exception:" + std::to_string(fault));
            consume(m);
        } else {
            if (!checkXor(frame, m)) {
                error = "校验错误";
            } else {
                // False means a frame that is neither data nor one of the kinds handled above, and
                // it costs the connection. Packets that are merely out of order return true.
                if (!ParseData(frame, m)) error = "解码错误";
                Log(common::debug, "pkg number:" + std::to_string(m_pkgNumber));
                // m_pkgNumber is the next packet expected, so 5 means that packets 1 to 4 are in.
                // Left at 5, it would make the next ignored packet of this scan trigger another
                // report.
                if (m_pkgNumber == 5) {
                    packageLaser();
                    // Later frames of this scan id convert nothing more.
                    m_pkgNumber = 0;
                }
            }
            consume(m);
        }
    }
    if (!error.empty()) {
        Log(common::error, "socket错误:" + error);
        RecreateLaser();
        return false;
    }
    return more;
}

// For m = 898, bytes 2 to 893 are combined and compared with byte 895; the last two bytes are the
// tail. Fewer than 5 bytes fail before any is read.
bool LaserWj716Mini::checkXor(QByteArray const& bytes, int m) {
    if (m < 5 || bytes.size() < m || byteAt(bytes, 0) != 0xFF) return false;
    unsigned x = 0;
    for (int i = 2; i <= m - 5; ++i) x ^= byteAt(bytes, i);
    return x == byteAt(bytes, m - 3);
}

// Returns false only for a frame that is no data frame or too short for one, since handleOne
// answers false with a new socket. Packets that are late, repeated or of unknown content return
// true and change no values.
bool LaserWj716Mini::ParseData(QByteArray const& frame, int m) {
    if (!isDataFrame(frame) || m < kMinDataFrame) {
        m_intensity.clear();
        m_allDist.clear();
        return false;
    }
    unsigned const s = be32(frame, kScanId);
    unsigned const p = byteAt(frame, kPacket);
    // A new scan id drops the unfinished scan. If its first packet seen is not number 1, the
    // expected number stays 1, so a packet 1 arriving later can still open the scan. If packet 2
    // is lost, packet 3 does not match the expected 2, and the scan waits until the next id clears
    // it.
    if (s != m_curFrame) {
        m_curFrame = s;
        m_intensity.clear();
        m_allDist.clear();
        m_pkgNumber = 1;
        if (p != 1) return true;
    } else if (p != m_pkgNumber) {
        return true;
    }
    int const c = static_cast<int>(be16(frame, kCount));
    if (kValues + 2 * c > m) return true;  // values beyond the frame are never read
    unsigned const content = byteAt(frame, kContent);
    if (content == 0) {
        for (int k = 0; k < c; ++k) m_allDist.push_back(be16(frame, kValues + 2 * k) / 1000.0);
    } else if (content == 1) {
        for (int k = 0; k < c; ++k) m_intensity.push_back(be16(frame, kValues + 2 * k));
    } else {
        return true;
    }
    ++m_pkgNumber;
    return true;
}

// A device error outranks timeout and reconnect: while it stands, neither is stored or reported.
// LASER_EXC_NORMAL replaces it once scans come again.
void LaserWj716Mini::UpdateStatus(int level) {
    if (level == laser::LASER_EXC_TIMEOUT && m_excStatus == laser::LASER_EXC_DEVICE_ERROR) {
        Log(common::error, "LASER_EXC_DEVICE_ERROR 优先级 大于 LASER_EXC_TIMEOUT");
        return;
    }
    if (level == laser::LASER_EXC_RECONNECT && m_excStatus == laser::LASER_EXC_DEVICE_ERROR) {
        Log(common::error, "LASER_EXC_DEVICE_ERROR 优先级 大于 LASER_EXC_RECONNECT");
        return;
    }
    m_excStatus = level;
    int code = laser::laserExceptionCode(m_params.laserLocation);
    framework::ModuleImpl::call(YQ_SENDER, std::string("exception"), code, level);
}

// Only creates the socket; connecting or binding is left to InitLaser. The buffer is emptied so
// that the rest of the old stream does not run into the new one. Setting m_socketRecreated keeps
// CheckLaserStatus from replacing the idle socket again past 1000 ms.
void LaserWj716Mini::RecreateLaser() {
    Log(common::error, "激光重新连接");
    ++m_recreations;
    if (m_tcpSocket != nullptr) {
        m_isConnected = false;
        delete m_tcpSocket;
        m_tcpSocket = nullptr;
        makeSocket();
        Log(common::error, "new tcp socket");
    } else if (m_udpSocket != nullptr) {
        delete m_udpSocket;
        m_udpSocket = nullptr;
        makeSocket();
        Log(common::error, "new udp socket");
    }
    UpdateStatus(laser::LASER_EXC_RECONNECT);
    m_buffer.clear();
    m_socketRecreated = true;
}

// The angle keeps its sign here, because this model scans counter-clockwise; ConvertScan tests the
// window the same way for it.
bool LaserWj716Mini::isPointInRange(double angle, double range) const {
    return range > 0.02 && range <= m_params.max_range && m_params.min_angle <= angle && angle <= m_params.max_angle;
}

void LaserWj716Mini::packageLaser() {
    algo::LaserData raw;
    raw.angle_max = 225.0;
    raw.angle_min = -45.0;
    raw.angle_increment = 0.25;
    // Copied because ConvertScan reads both lists afterwards.
    raw.ranges = m_allDist;
    raw.intensities = m_intensity;
    ReportLaserData(std::move(raw));

    std::size_t const n = m_allDist.size();
    // Beam angles follow from list positions: beam 540 lies at 540 * 0.25 - 135 = 0°. With
    // mirroring they also depend on the total: of 1081 beams, beam 0 gets k = 1080 and so +135°.
    laser::wj716::Conversion c =
        laser::wj716::ConvertScan(m_allDist, m_intensity, m_params, SaveScan(), {0.25, false});
    if (c.scan.empty()) {
        Log(common::error, "wj716-mini Empty Data. m_allDist size: " + std::to_string(n));
        std::string all;
        for (double d : m_allDist) all += std::to_string(d) + " ";
        Log(common::error, all);
    }
    ReportCompleteLaserData(c.complete);
    if (c.withIntensities) {
        ReportLaserData(c.scan, c.intensities);
    } else {
        ReportLaserData(c.scan);
    }
    m_allDist.clear();
    m_intensity.clear();
}

// Silence is measured on one clock: up to 250 ms counts as normal, beyond that each call reports a
// timeout, past 1000 ms the socket is replaced unless that has been done, and past 5000 ms
// InitLaser starts over. The fresh socket therefore waits for the last stage.
void LaserWj716Mini::CheckLaserStatus() {
    if (!m_ready.load()) return;
    if (m_timeLastLaser.elapsed() <= 250) {
        UpdateStatus(laser::LASER_EXC_NORMAL);
        return;
    }
    if (m_tcpSocket != nullptr) {
        int const state = static_cast<int>(m_tcpSocket->state());
        std::printf("wj716-mini Laser timeout. Laser status:%d\n", state);
        Log(common::error, "wj716-mini Laser timeout. Laser status: " + std::to_string(state) +
                               ", buffer size: " + std::to_string(m_buffer.size()) +
                               ", cur frame: " + std::to_string(m_curFrame) +
                               " m_timeLastLaser.elapsed(): " + std::to_string(m_timeLastLaser.elapsed()));
        Log(common::debug, "m_buffer: " + toHex(m_buffer, ' ', 4096));
    }
    UpdateStatus(laser::LASER_EXC_TIMEOUT);
    if (m_timeLastLaser.elapsed() > 1000 && !m_socketRecreated) RecreateLaser();
    if (m_timeLastLaser.elapsed() > 5000) {
        // InitLaser restarts the silence clock: a lidar that stays away is tried every 5 s.
        m_reinitialising = m_tcpSocket != nullptr;
        InitLaser();
    }
}
