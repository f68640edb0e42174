/*
 * Turns the byte stream of a Wj716 lidar into point scans and keeps its connection going. Arriving
 * bytes are only appended to m_readBuffer; ReadLaserData, called on each tick, sends due version
 * traffic, then has cutOne take frames out, ParseData join four by scan counter, and packageLaser
 * report the raw scan and ConvertScan's points. InitLaser must run first: it starts the connection
 * and sets the beam count a complete scan is measured against. CheckLaserStatus escalates with
 * silence: report, replace the socket, initialise again. Methods pick the transport by which
 * socket pointer is non-null.
 */
#include "libyqLaser/LaserWj716.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QUdpSocket>

#include <cmath>
#include <cstdio>
#include <iostream>

#include "libyqLaser/LaserBytes.h"
#include "libyqLaser/LaserRegistry.h"
#include "yqFramework/ModuleImpl.h"

namespace laser {
namespace wj716 {

char ConvertHexChar(char ch) {
    if (ch >= '0' && ch <= '9') return static_cast<char>(ch - '0');
    if (ch >= 'A' && ch <= 'F') return static_cast<char>(ch - 'A' + 10);
    if (ch >= 'a' && ch <= 'f') return static_cast<char>(ch - 'a' + 10);
    return static_cast<char>(0xFF);
}

// Digits are taken strictly in pairs, and blanks are skipped only where a pair would start. "1E"
// gives 1 * 16 + 14 = 30; an empty text gives an empty array.
QByteArray QString2Hex(QString const& text) {
    QByteArray const latin = text.toLatin1();
    QByteArray out;
    int i = 0;
    int const n = latin.size();
    while (i < n) {
        if (latin[i] == ' ') {
            ++i;
            continue;
        }
        if (i + 1 >= n) break;  // a digit without its partner is dropped
        char const hi = ConvertHexChar(latin[i]);
        char const lo = ConvertHexChar(latin[i + 1]);
        // A character that is no digit comes in as 255 and is not rejected; only the low eight
        // bits of the sum are kept. "G1" gives 255 * 16 + 1 = 4081, stored as F1.
        out.append(static_cast<char>(static_cast<unsigned char>(hi) * 16 + static_cast<unsigned char>(lo)));
        i += 2;
    }
    return out;
}

std::string toHex(QByteArray const& bytes, char separator, int limit) {
    static char const digits[] = "0123456789abcdef";
    int const n = limit < 0 ? bytes.size() : std::min(limit, bytes.size());
    std::string out;
    // Two digits and a separator per byte, plus three characters for the closing dots.
    out.reserve(static_cast<std::size_t>(n) * 3 + 3);
    for (int i = 0; i < n; ++i) {
        if (i > 0 && separator != 0) out.push_back(separator);
        unsigned char const b = static_cast<unsigned char>(bytes[i]);
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0xF]);
    }
    if (n < bytes.size()) out += "...";
    return out;
}

// Walks the beams in arrival order and either accepts or rejects each, so complete has one entry
// per distance. Without saveScan, scan and intensities hold accepted beams alone, yet still match
// each other index for index.
Conversion ConvertScan(std::vector<double> const& dist, std::vector<double> const& intensity,
                       tagRobotLasersParams const& params, bool saveScan, Geometry geometry) {
    Conversion c;
    std::size_t const n = dist.size();
    // Anything but one intensity per distance turns off the intensity output and also the
    // near-beam filter, which reads intensity[i].
    c.withIntensities = intensity.size() == n;
    c.scan.reserve(n);
    c.complete.reserve(n);
    if (c.withIntensities) c.intensities.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        double r = dist[i];
        if (c.withIntensities) {
            // The reference is the raw distance, so a beam that was itself dropped still serves
            // its successor. Beam 0 is compared with itself, a jump of 0, and thus passes this
            // filter. A beam of 1.50 m after one of 1.53 m, at intensity 200, jumps 0.03 m and is
            // dropped.
            double const previous = dist[i == 0 ? 0 : i - 1];
            if (r < 2.0 && intensity[i] < 350.0 && std::fabs(r - previous) > 0.015) {
                // Comparisons with NaN are false, so the beam fails the range test below and takes
                // the same path as one out of range.
                r = std::nan("");
            }
        }
        // Mirroring changes the angle given to a beam, not the order of the output. With 811 beams
        // of 1/3°, beam 0 gets k = 810 and so +135° in place of -135°.
        std::size_t const k = params.isMirror ? n - 1 - i : i;
        double const a = (static_cast<double>(k) * geometry.stepDeg - 135.0) * algo::kDegToRad;
        // The window is tested in radians in the lidar's own frame, before the mounting pose is
        // applied. The sign must agree with that of v below: a clockwise beam at a = -135° is
        // tested as +135° and also placed there.
        double const windowAngle = geometry.clockwise ? -a : a;
        bool const accepted = r > 0.02 && r <= params.max_range && params.min_angle <= windowAngle &&
                              windowAngle <= params.max_angle;
        if (accepted) {
            double const u = r * std::cos(a);
            double const v = geometry.clockwise ? -r * std::sin(a) : r * std::sin(a);
            algo::point<double> const p = toRobotFrame(u, v, params.laserPose);
            c.scan.push_back(p);
            c.complete.push_back(p);
            if (c.withIntensities) c.intensities.push_back(intensity[i]);
        } else {
            c.complete.emplace_back(0.0, 0.0);
            // The placeholder keeps scan aligned with the beam numbers. It does not pass through
            // toRobotFrame, so it stays exactly (0, 0) whatever the mounting pose.
            if (saveScan) {
                c.scan.emplace_back(0.0, 0.0);
                if (c.withIntensities) c.intensities.push_back(0.0);
            }
        }
    }
    return c;
}

}  // namespace wj716
}  // namespace laser

namespace {

using laser::wj716::QString2Hex;
using laser::wj716::toHex;

char const kVersionQuery[] =
    "FF AA 00 1E 00 00 00 00 00 00 01 01 00 05 00 00 00 00 00 00 00 00 05 01 00 00 00 00 00 00 00 1F EE EE";
// Bytes 10..25 of a version reply.
unsigned char const kReplyPattern[16] = {0x01, 0x02, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00,
                                         0x00, 0x00, 0x00, 0x00, 0x05, 0x01, 0x00, 0x00};

using laser::bytes::be16;
using laser::bytes::be32;
using laser::bytes::byteAt;

// A version text: Latin-1, trimmed, cut at the first NUL.
QString versionField(QByteArray const& reply, int from, int size) {
    // trimmed() removes white space but no NUL characters, hence the separate cut below.
    QString text = QString::fromLatin1(reply.mid(from, size)).trimmed();
    int const nul = text.indexOf(QChar(0));
    if (nul >= 0) text.truncate(nul);
    return text;
}

AbstractLaser* createWj716Tcp() { return new LaserWj716(LaserWj716::TCP); }
AbstractLaser* createWj716Udp() { return new LaserWj716(LaserWj716::UDP); }

}  // namespace

// Both registrations run during static initialisation. One class serves both protocol names; the
// creator function fixes the transport.
static laser::LaserRegister LaserWj716Register(laser::protocol::kWj716, &createWj716Tcp);
static laser::LaserRegister LaserWj716UdpRegister(laser::protocol::kWj716Udp, &createWj716Udp);

// The beam count stays 0 until InitLaser sets it, so a scan joined before that fails the size test
// in ParseData. The socket is created here and, as a Qt object, belongs to the thread that runs
// the constructor.
LaserWj716::LaserWj716(int protocol) : m_protocol(protocol) {
    m_delayRange = 120;
    m_iBeamNums = 0;
    makeSocket();
}

LaserWj716::~LaserWj716() {
    delete m_tcpSocket;
    m_tcpSocket = nullptr;
    delete m_udpSocket;
    m_udpSocket = nullptr;
}

// Callers must have deleted the old socket first, because the pointer is simply overwritten. Each
// connection uses the socket as its context object, so deleting the socket also ends the calls
// into this object.
void LaserWj716::makeSocket() {
    if (m_protocol == TCP) {
        m_tcpSocket = new QTcpSocket();
        QObject::connect(m_tcpSocket, &QTcpSocket::readyRead, m_tcpSocket, [this] { onReadyRead(); });
        QObject::connect(m_tcpSocket, &QTcpSocket::connected, m_tcpSocket, [this] { onConnected(); });
        QObject::connect(m_tcpSocket, &QAbstractSocket::errorOccurred, m_tcpSocket,
                         [this](QAbstractSocket::SocketError) {
                             // One message per attempt: further errors are muted until InitLaser
                             // resets the flag, and errors after a successful connect are left to
                             // the silence watchdog.
                             if (m_isConnected || m_connectReported) return;
                             m_connectReported = true;
                             Log(common::error, "wj716. TCP Laser connect failed");
                             std::cout << "wj716. TCP Laser connect failed!" << std::endl;
                         });
    } else if (m_protocol == UDP) {
        m_udpSocket = new QUdpSocket();
        QObject::connect(m_udpSocket, &QUdpSocket::readyRead, m_udpSocket, [this] { onReadyRead(); });
    }
}

void LaserWj716::reportLevel(int level) {
    int code = laser::laserExceptionCode(m_params.laserLocation);
    framework::ModuleImpl::call(YQ_SENDER, std::string("exception"), code, level);
}

int LaserWj716::localUdpPort() const {
    return m_udpSocket != nullptr && m_udpSocket->state() == QAbstractSocket::BoundState ? m_udpSocket->localPort()
                                                                                          : 0;
}

// Can be repeated: the TCP branch starts a new attempt, while the UDP branch keeps a socket that
// is already bound, and with it the local port. Over TCP the version query waits for onConnected;
// UDP has no connect phase, so it goes out here.
void LaserWj716::InitLaser() {
    m_iBeamNums = kBeams;
    std::string const port = m_port.toStdString();
    if (m_tcpSocket != nullptr) {
        // The connect completes on a later event (onConnected); a pending attempt is given up first.
        if (m_tcpSocket->state() != QAbstractSocket::UnconnectedState) m_tcpSocket->abort();
        // These are reset before connectToHost so that a failure of the new attempt is reported
        // again. The start time lets CheckLaserStatus leave the attempt alone for 1000 ms.
        m_isConnected = false;
        m_connectReported = false;
        m_connectStarted = SteadyMs();
        bool ok = false;
        uint const number = m_port.toUInt(&ok, 10);
        Log(common::info, "wj716 TCP Laser IP: " + m_name.toStdString() + ", port: " + port);
        // toUInt refuses empty or non-numeric text but accepts 70000, which the cast to quint16
        // would turn into 4464.
        if (!ok || number > 65535) {
            Log(common::error, "wj716. TCP Laser connect failed: invalid port " + port);
            m_connectReported = true;
            return;
        }
        m_tcpSocket->connectToHost(m_name, static_cast<quint16>(number), QIODevice::ReadWrite);
        return;
    }
    if (m_udpSocket != nullptr) {
        m_peerFilter = laser::UdpPeerFilter(m_params.laserName,
                                            [this](std::string const& text) { Log(common::warn, text); });
        // The lidar answers the port its query came from: a port of the system's choice, taken before
        // the first query so that nothing sent back is missed.
        if (m_udpSocket->state() == QAbstractSocket::UnconnectedState) m_udpSocket->bind(QHostAddress(QHostAddress::AnyIPv4), 0);
        // Must come before readVersion, which tests the count; every start gets a full set of
        // queries this way.
        m_versionTries = 0;
        readVersion();
        int const state = static_cast<int>(m_udpSocket->state());
        Log(common::info, "wj716. UDP init ok. Laser status: " + std::to_string(state));
        std::cout << "wj716. UDP init ok. Laser status: " << state << std::endl;
        Log(common::info, "wj716 UDP Laser IP: " + m_name.toStdString() + " port: " + port);
    }
}

void LaserWj716::onConnected() {
    m_isConnected = true;
    int const state = static_cast<int>(m_tcpSocket->state());
    Log(common::info, "wj716. TCP  init ok. Laser status: " + std::to_string(state));
    std::cout << "wj716.  TCP init ok. Laser status: " << state << m_params.laserLocation << std::endl;
    m_versionTries = 0;
    readVersion();
    if (m_reinitialising) {
        m_reinitialising = false;
        Log(common::error, "Laser wj716 reconnect success");
        std::cout << "Laser wj716 reconnect success" << std::endl;
        // After a re-initialisation the silence clock still reads more than 5000 ms. Without the
        // restart CheckLaserStatus would soon call InitLaser again and abort the new link before
        // its first scan. Clearing m_socketRecreated allows one socket replacement for the next
        // silence.
        m_timeLastLaser.restart();
        m_socketRecreated = false;
    }
}

// On a TCP socket that is not connected nothing is sent, but the try is counted and the next
// deadline set all the same. Over UDP m_name must be a literal address, since QHostAddress does no
// name lookup.
void LaserWj716::readVersion() {
    Log(common::info, "send read version");
    QByteArray const query = QString2Hex(QString::fromLatin1(kVersionQuery));
    if (m_tcpSocket != nullptr) {
        if (m_tcpSocket->state() == QAbstractSocket::ConnectedState) {
            m_tcpSocket->write(query);
            m_tcpSocket->flush();
        }
    } else if (m_udpSocket != nullptr) {
        bool ok = false;
        uint const number = m_port.toUInt(&ok, 10);
        if (ok && number <= 65535) m_udpSocket->writeDatagram(query, QHostAddress(m_name), static_cast<quint16>(number));
    }
    // One re-query pending at a time.
    if (m_versionTries <= 199 && m_requeryAt < 0) {
        // Starting from 0, query 1 raises the count to 1 and query 200 raises it to 200; query 201
        // then sets no further deadline. A reply does not end the chain.
        m_requeryAt = SteadyMs() + kRequeryMs;
        ++m_versionTries;
    }
}

// Each publication sets the deadline of the next. When the watchdog clears m_versionText, the
// chain ends at its next deadline, and ParseVersion starts it again with the next reply.
void LaserWj716::sendVersion() {
    if (m_versionKey.empty() || m_versionText.empty()) {
        m_republishAt = -1;  // the chain ends
        return;
    }
    framework::ModuleImpl::call(YQ_SENDER, std::string("set::data_pool"), m_versionKey, m_versionText);
    m_republishAt = SteadyMs() + kRepublishMs;
}

void LaserWj716::ParseVersion(QByteArray const& reply) {
    // The second text ends at 50 + 22 = 72, so a shorter reply cannot hold both.
    if (reply.size() < 72) return;
    m_firmwareVersion = versionField(reply, 28, 22);
    m_algoVersion = versionField(reply, 50, 22);
    // Must be read before the assignment, after which the text is never empty because of its
    // labels. Only a reply that finds it empty publishes at once; a later one changes the text
    // that goes out at the next deadline.
    bool const wasEmpty = m_versionText.empty();
    m_versionText = (QStringLiteral("固件:") + m_firmwareVersion + QStringLiteral("算法:") + m_algoVersion)
                        .toUtf8()
                        .toStdString();
    Log(common::info, "716 version:" + m_firmwareVersion.toStdString() +
                          " algo-version:" + m_algoVersion.toStdString());
    if (wasEmpty) {
        m_versionKey = "wj716_version_" + std::to_string(m_params.laserLocation);
        sendVersion();
    }
}

void LaserWj716::onReadyRead() {
    if (m_tcpSocket != nullptr) {
        appendReceived(m_tcpSocket->readAll());
        return;
    }
    // Every waiting datagram is read, because QUdpSocket does not signal readyRead again while one
    // is left unread.
    while (m_udpSocket != nullptr && m_udpSocket->hasPendingDatagrams()) {
        qint64 const size = m_udpSocket->pendingDatagramSize();
        QByteArray datagram(static_cast<int>(size > 0 ? size : 0), '\0');
        QHostAddress sender;
        qint64 const n = m_udpSocket->readDatagram(datagram.data(), datagram.size(), &sender);
        if (n < 0) break;
        datagram.resize(static_cast<int>(n));
        bool isV4 = false;
        quint32 const address = sender.toIPv4Address(&isV4);
        // A sender without an IPv4 form is shown to the filter as 0. A refused datagram has
        // already left the socket, so skipping it discards it whole.
        if (!m_peerFilter.accept(isV4 ? address : 0)) continue;
        appendReceived(datagram);
    }
}

// The limit of 1,048,576 bytes holds about 1167 frames, or 11 seconds at 100 frames a second.
// Dropping from the front moves every position, so the search index goes back to 0.
void LaserWj716::appendReceived(QByteArray const& bytes) {
    m_readBuffer.append(bytes);
    if (m_readBuffer.size() > kMaxBuffer) {
        int const drop = m_readBuffer.size() - kMaxBuffer;
        Log(common::error, "wj716 receive buffer full: dropped the oldest " + std::to_string(drop) + " bytes");
        m_readBuffer.remove(0, drop);
        m_readIndex = 0;
    }
}

void LaserWj716::ReadLaserData() {
    std::int64_t const now = SteadyMs();
    if (m_requeryAt >= 0 && now >= m_requeryAt) {
        // Cleared first because readVersion sets a deadline only when none is pending; an expired
        // one left in place would fire on every tick.
        m_requeryAt = -1;
        readVersion();
    }
    if (m_republishAt >= 0 && now >= m_republishAt) sendVersion();
    // Every complete frame on each tick: at 25 Hz the lidar sends 100 frames a second.
    while (cutOne()) {
    }
}

// Searches from m_readIndex for a scan head or a version head. Each true return has removed at
// least 898 bytes, which ends the caller's loop. A scan frame is removed whole, so head patterns
// inside its values are not searched.
bool LaserWj716::cutOne() {
    int const n = m_readBuffer.size();
    if (n <= 3) {
        Log(common::debug, "data_len:" + std::to_string(n));
        return false;
    }
    if (m_readIndex >= n) {
        m_readIndex = 0;
        m_readBuffer.clear();
        return false;
    }
    for (int i = m_readIndex; i < n; ++i) {
        m_readIndex = i;
        if (i + 3 < n && byteAt(m_readBuffer, i) == 0x02 && byteAt(m_readBuffer, i + 1) == 0x02 &&
            byteAt(m_readBuffer, i + 2) == 0x02 && byteAt(m_readBuffer, i + 3) == 0x02) {
            // With the head at 0, 897 bytes wait and 898 go on. m_readIndex already equals i, so a
            // version reply parsed ahead of this head is not parsed again.
            if (i + kFrameSize - 1 >= n) {
                Log(common::error, "num:" + std::to_string(i + kFrameSize) + " len:" + std::to_string(n));
                return false;  // the next call resumes at this head
            }
            QByteArray const frame = m_readBuffer.mid(i, kFrameSize);
            // A nonzero state is only logged; the frame is still parsed.
            if (frame[24] != 0 || frame[25] != 0) {
                Log(common::error, "Error device state: " + std::to_string(byteAt(frame, 24)) + " " +
                                       std::to_string(byteAt(frame, 25)));
            }
            // The bytes ahead of the head go with the frame.
            if (i + kFrameSize >= n) {
                m_readBuffer.clear();
            } else {
                m_readBuffer.remove(0, i + kFrameSize);
            }
            m_readIndex = 0;
            ParseData(frame);
            return true;
        }
        if (i + 1 < n && byteAt(m_readBuffer, i) == 0xFF && byteAt(m_readBuffer, i + 1) == 0xAA) {
            // The bytes ahead of FF AA are dropped, so the unfinished reply starts at 0 and is
            // tested again once more bytes are there.
            if (n <= kVersionReplySize - 1) {
                Log(common::error, "data len:" + std::to_string(n));
                if (m_readIndex >= n) {
                    m_readBuffer.clear();
                } else {
                    m_readBuffer.remove(0, m_readIndex);
                }
                m_readIndex = 0;
                return false;
            }
            bool pattern = i + 26 <= n;
            for (int k = 0; pattern && k < 16; ++k) pattern = byteAt(m_readBuffer, i + 10 + k) == kReplyPattern[k];
            if (pattern && i + kVersionReplySize <= n) {
                ParseVersion(m_readBuffer.mid(i, kVersionReplySize));
                // 127 bytes are parsed, 128 skipped.
                i += kVersionReplySize;
                continue;
            }
        }
    }
    // No head up to the end: whatever was searched is discarded.
    m_readIndex = 0;
    m_readBuffer.clear();
    return false;
}

// For a scan frame of 898 bytes, bytes 8 to 896 are combined and compared with byte 897. The
// length tests come first so that no byte beyond the array is read.
bool LaserWj716::checkXor(QByteArray const& bytes, int length) {
    int const checkAt = length <= 9 ? 8 : length - 1;
    if (length <= 0 || bytes.size() < length || bytes.size() <= checkAt) return false;
    if (byteAt(bytes, 0) != 0x02) return false;
    unsigned x = 0;
    for (int i = 8; i <= length - 2; ++i) x ^= byteAt(bytes, i);
    return x == byteAt(bytes, checkAt);
}

// Same limits as ConvertScan applies to a clockwise lidar: an angle of 0.5 rad is tested against
// the window as -0.5.
bool LaserWj716::isPointInRange(double angle, double range) const {
    return range > 0.02 && range <= m_params.max_range && m_params.min_angle <= -angle && -angle <= m_params.max_angle;
}

// A frame refused here leaves the lists untouched; the gap shows in the size test at part 4.
void LaserWj716::ParseData(QByteArray const& frame) {
    if (frame.size() < kFrameSize || !checkXor(frame, kFrameSize)) {
        Log(common::error, "BCC error");
        return;
    }
    if (frame[8] != 's' || (frame[9] != 'S' && frame[9] != 'R')) {
        Log(common::error, "指令解析错误，" + toHex(frame, 0));
        return;
    }
    unsigned const part = be16(frame, 50);
    int const counter = static_cast<int>(be32(frame, 46));
    auto append = [&](std::vector<double>& list, int count, double scale) {
        // Millimetres become metres with scale 1000: 1500 gives 1.5. The longest part, 406 values,
        // ends at byte 85 + 2 * 405 + 1 = 896, just ahead of the check byte.
        for (int k = 0; k < count; ++k) list.push_back(be16(frame, 85 + 2 * k) / scale);
    };
    if (part == 1) {
        // Only part 1 opens a scan, and it discards whatever an unfinished one left behind. Parts
        // 2 to 4 count only with the same counter.
        m_curFrame = counter;
        m_allDist.clear();
        m_intensity.clear();
        append(m_allDist, 405, 1000.0);
        return;
    }
    if (part < 2 || part > 4 || counter != m_curFrame) return;
    if (part == 2) {
        append(m_allDist, 406, 1000.0);
    } else if (part == 3) {
        append(m_intensity, 405, 1.0);
    } else {
        append(m_intensity, 406, 1.0);
        // Lost or repeated parts show up here: without part 2 there are 405 distances, with part 2
        // twice 1217. Either way the whole scan is dropped, since later values would sit at wrong
        // beam numbers.
        if (static_cast<std::size_t>(m_iBeamNums) == m_intensity.size() &&
            static_cast<std::size_t>(m_iBeamNums) == m_allDist.size()) {
            packageLaser();
        } else {
            Log(common::error, "intensity size:" + std::to_string(m_intensity.size()) +
                                   " beamNums:" + std::to_string(m_iBeamNums) +
                                   " allDist size:" + std::to_string(m_allDist.size()));
            m_allDist.clear();
            m_intensity.clear();
        }
    }
}

void LaserWj716::packageLaser() {
    algo::LaserData raw;
    raw.angle_max = 225.0;
    raw.angle_min = -45.0;
    // The lidar's real step: 811 beams of 1/3° span the 270° from −45° to 225°.
    raw.angle_increment = 1.0 / 3.0;
    // Copied, not moved: ConvertScan still needs both lists.
    raw.ranges = m_allDist;
    raw.intensities = m_intensity;
    ReportLaserData(std::move(raw));

    std::size_t const n = m_allDist.size();
    if (m_intensity.size() != n) Log(common::error, "dist and intensity num not equal");
    laser::wj716::Conversion c =
        laser::wj716::ConvertScan(m_allDist, m_intensity, m_params, SaveScan(), {0.3333333333333333, true});
    // With SaveScan() on, rejected beams leave placeholders, so an empty scan means that no beam
    // was accepted while it is off, or that there were no beams.
    if (c.scan.empty()) {
        Log(common::error, "wj716 Empty Data. m_allDist size: " + std::to_string(n));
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

// The stages build on one silence clock, and later stages run in addition to the earlier ones, so
// a long silence reports a timeout on each call.
void LaserWj716::CheckLaserStatus() {
    if (!m_ready.load()) return;
    if (m_timeLastLaser.elapsed() <= 250) {
        reportLevel(laser::LASER_EXC_NORMAL);
        return;
    }
    if (m_tcpSocket != nullptr) {
        int const state = static_cast<int>(m_tcpSocket->state());
        std::printf("wj716 Laser timeout. Laser status:%d\n", state);
        Log(common::error, "wj716 Laser timeout. Laser status: " + std::to_string(state) +
                               ", buffer size: " + std::to_string(m_readBuffer.size()) +
                               ", cur frame: " + std::to_string(m_curFrame) +
                               " m_timeLastLaser.elapsed(): " + std::to_string(m_timeLastLaser.elapsed()));
        Log(common::debug, "m_readBuffer: " + toHex(m_readBuffer, ' ', 4096));
    }
    reportLevel(laser::LASER_EXC_TIMEOUT);
    if (m_timeLastLaser.elapsed() > 1000 && !m_socketRecreated) {
        // Reset so that a failed connect of the new socket is logged. makeSocket neither connects
        // nor binds; that waits for InitLaser in the last stage.
        m_isConnected = false;
        delete m_tcpSocket;
        m_tcpSocket = nullptr;
        delete m_udpSocket;
        m_udpSocket = nullptr;
        makeSocket();
        Log(common::info, m_protocol == TCP ? "new tcp socket" : "new udp socket");
        reportLevel(laser::LASER_EXC_RECONNECT);
        m_socketRecreated = true;
    }
    if (m_timeLastLaser.elapsed() > 5000) {
        // Makes the first version reply after the silence publish at once.
        m_versionText.clear();
        // A connect in progress gets its second; then one new attempt per second.
        bool const attempting = m_tcpSocket != nullptr && m_tcpSocket->state() != QAbstractSocket::UnconnectedState &&
                                m_tcpSocket->state() != QAbstractSocket::ConnectedState;
        if (attempting && SteadyMs() - m_connectStarted <= 1000) return;
        if (!m_retry.due(SteadyMs())) return;
        // Only TCP has a connected signal that can complete the re-initialisation, so the flag
        // stays false for UDP.
        m_reinitialising = m_tcpSocket != nullptr;
        InitLaser();
    }
}
