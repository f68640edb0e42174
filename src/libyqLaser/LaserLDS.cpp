/*
 * Collects lidar datagrams in one byte buffer and turns them into one scan per revolution. The
 * socket signal only appends bytes; ReadLaserData() later cuts packets out of the buffer,
 * publishes the finished revolution when a packet opens a new one, and then checks the packet and
 * adds its points. Points past 180 degrees wait in a second set of vectors that becomes the start
 * of the next revolution. CheckLaserStatus() watches the time since the last scan and replaces the
 * socket or initialises again when it grows too long.
 */
#include "libyqLaser/LaserLDS.h"

#include <QHostAddress>
#include <QUdpSocket>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

#include "libyqLaser/LDSVersionReporter.h"
#include "libyqLaser/LaserBytes.h"
#include "libyqLaser/LaserRegistry.h"
#include "yqCommon/string_utils.h"
#include "yqFramework/ModuleImpl.h"

namespace {

using laser::bytes::kTwoPi;
using laser::bytes::le16;
using laser::bytes::le32;

// The cast matters where char is signed: 0xC7 would otherwise compare as a negative number.
unsigned u8(QByteArray const& b, int i) { return static_cast<unsigned char>(b[i]); }
// The pointer is valid only until the array is next changed.
unsigned char const* bytes(QByteArray const& b) { return reinterpret_cast<unsigned char const*>(b.constData()); }

AbstractLaser* createE300() { return new LaserLDS(laser::protocol::kLdsE300); }
AbstractLaser* create50C() { return new LaserLDS(laser::protocol::kLds50C); }
AbstractLaser* createE200() { return new LaserLDS(laser::protocol::kLdsE200); }

}  // namespace

// These objects are built during static initialisation, each tying a protocol name to its creating
// function.
static laser::LaserRegister LaserLDSRegisterE300(laser::protocol::kLdsE300, &createE300);
static laser::LaserRegister LaserLDSRegister50C(laser::protocol::kLds50C, &create50C);
static laser::LaserRegister LaserLDSRegisterE200(laser::protocol::kLdsE200, &createE200);

LaserLDS::LaserLDS(std::string const& model, int commandPort, std::function<void()> startReporter)
    : m_model(model), m_commandPort(commandPort), m_startReporter(std::move(startReporter)) {
    if (!m_startReporter) m_startReporter = [] { laser::LDSVersionReporter::instance().Initialize(); };
    m_udpSocket = new QUdpSocket();
    // The socket is also the context object, so deleting it ends the connection and the lambda
    // cannot run for a deleted socket.
    QObject::connect(m_udpSocket, &QUdpSocket::readyRead, m_udpSocket, [this] { onReadyRead(); });
    // Every model name other than the E300's takes the 18..378 branch.
    if (model == laser::protocol::kLdsE300) {
        m_circleStart = 0;
        m_circleEnd = 360;
        m_reversed = true;
    } else {
        m_circleStart = 18;
        m_circleEnd = 378;
        m_reversed = false;
    }
}

LaserLDS::~LaserLDS() {
    delete m_udpSocket;
    m_udpSocket = nullptr;
}

// Gives 0 for a socket that is not bound, such as a replacement before the next InitLaser().
int LaserLDS::localPort() const {
    return m_udpSocket != nullptr && m_udpSocket->state() == QAbstractSocket::BoundState ? m_udpSocket->localPort() : 0;
}

void LaserLDS::InitLaser() {
    std::string const port = m_params.laserPort;
    Log(common::error, "init LaserLDS, addr = " + port);
    // CheckLaserStatus() measures the pause between initialisations from this stamp.
    m_lastInitAt = SteadyMs();
    m_peerFilter = laser::UdpPeerFilter(m_params.laserName, [this](std::string const& text) { Log(common::warn, text); });
    if (m_udpSocket != nullptr) {
        QHostAddress const any(QHostAddress::AnyIPv4);
        bool bound = false;
        if (!port.empty() && common::stdstring_is_numeric(port)) {
            bool ok = false;
            // The number is parsed wide so that the range test sees it whole: 70000 cast straight
            // to 16 bits would become port 4464.
            qulonglong const number = QString::fromStdString(port).toULongLong(&ok, 10);
            if (!ok || number > 65535) {
                // Never a truncated port: the lidar would stream to a port nobody asked for.
                Log(common::error, "LaserLDS port " + port + " out of range, bind dynamically");
            } else if (m_udpSocket->bind(any, static_cast<quint16>(number))) {
                bound = true;
            } else {
                Log(common::info, "LaserLDS bind port" + port + " error, bind dynamically");
            }
            // Reached after an out-of-range number as well as after a failed bind. If the system
            // cannot give a port either, the lidar is reported as not startable, yet the start
            // command below is still attempted.
            if (!bound && !m_udpSocket->bind(any, 0)) {
                Log(common::error, "LaserLDS bind data udp dynamically failed");
                int code = laser::laserExceptionCode(m_params.laserLocation);
                int level = laser::LASER_EXC_START_FAILED;
                framework::ModuleImpl::call(YQ_SENDER, std::string("exception"), code, level);
            }
        } else {
            // No port configured: one of the system's choice, taken before the start command goes out.
            m_udpSocket->bind(any, 0);
        }
        // The payload is the four characters "0x00", not a zero byte. It leaves through the data
        // socket, so its source port is the port the driver listens on.
        m_udpSocket->writeDatagram(QByteArray("0x00", 4), QHostAddress(m_name), static_cast<quint16>(m_commandPort));
        Log(common::info, m_model + " Laser Init ok");
    }
    if (m_startReporter) m_startReporter();
}

void LaserLDS::onReadyRead() {
    // Drains the queue completely, because Qt does not signal readyRead again while an earlier
    // datagram is left unread.
    while (m_udpSocket != nullptr && m_udpSocket->hasPendingDatagrams()) {
        qint64 const size = m_udpSocket->pendingDatagramSize();
        // An empty datagram is read too, which takes it off the queue.
        QByteArray datagram(static_cast<int>(size > 0 ? size : 0), '\0');
        QHostAddress sender;
        qint64 const n = m_udpSocket->readDatagram(datagram.data(), datagram.size(), &sender);
        if (n < 0) break;
        datagram.resize(static_cast<int>(n));
        bool isV4 = false;
        quint32 const address = sender.toIPv4Address(&isV4);
        // Filtering comes before appending, since the buffer no longer tells which sender a byte
        // came from. A sender without an IPv4 form is passed on as address 0.
        if (!m_peerFilter.accept(isV4 ? address : 0)) continue;
        appendReceived(datagram);
    }
}

void LaserLDS::appendReceived(QByteArray const& data) {
    m_recvBuffer.append(data);
    if (m_recvBuffer.size() > kMaxBuffer) {
        // The cut may fall inside a packet; ReadLaserData() then searches forward to the next
        // start mark.
        int const drop = m_recvBuffer.size() - kMaxBuffer;
        Log(common::error, "LaserLDS receive buffer full: dropped the oldest " + std::to_string(drop) + " bytes");
        m_recvBuffer.remove(0, drop);
    }
}

void LaserLDS::ReadLaserData() {
    if (m_recvBuffer.size() <= 3) return;
    int i = 0;
    while (i < m_recvBuffer.size()) {
        int const n = m_recvBuffer.size();
        // The length test keeps the comparison inside the buffer. Bytes in front of the mark are
        // thrown away.
        if (i + 4 <= n && std::memcmp(m_recvBuffer.constData() + i, "LMSG", 4) == 0) {
            m_recvBuffer.remove(0, i);
            m_frame = m_recvBuffer.left(kWarnSize);
            m_recvBuffer.remove(0, m_frame.size());
            ParseWarn(m_frame);
            return;  // what follows waits for the next tick
        }
        if (i + 2 <= n && u8(m_recvBuffer, i) == 0xC7 && u8(m_recvBuffer, i + 1) == 0xFA) {
            m_recvBuffer.remove(0, i);
            m_iBeamNums = m_recvBuffer.size() >= 4 ? static_cast<int>(le16(bytes(m_recvBuffer) + 2)) : 0;
            // 28 header bytes, 2N distances, 2N angle offsets, N intensities and a 2-byte
            // checksum: 100 points make 530 bytes.
            m_packLen = 5 * m_iBeamNums + 30;
            m_frame = m_recvBuffer.left(m_packLen);
            m_recvBuffer.remove(0, m_frame.size());
            // Must run before ParseData(), which replaces the current vectors when a revolution
            // starts; published later, the finished scan would be lost.
            if (IsFirstPackInCircle(m_frame)) packageLaser();
            // A refused packet ends the tick; the bytes behind it stay for the next one.
            if (!ValidateChecksum(m_frame.constData(), static_cast<std::size_t>(m_frame.size()))) return;
            ParseData(m_frame);
            // The packet has been removed, so the search begins again at the new front of the
            // buffer.
            i = 0;
            continue;
        }
        // Bytes without a mark are passed over but not removed; they go when a later mark is found
        // or the size limit drops them.
        ++i;
    }
}

// Changes state by remembering the end angle, so it is to be called once per packet and in order
// of arrival. The remembered angle starts at 0, which is no model's last angle, so the first
// packet never publishes.
bool LaserLDS::IsFirstPackInCircle(QByteArray const& packet) {
    if (packet.size() < 16) return false;
    // The start must match exactly, 18000 but not 18001 for a start of 18. The end is divided as
    // an integer, so 378000 to 378999 all count as 378.
    double const start = le32(bytes(packet) + 8) / 1000.0;
    bool const first = start == static_cast<double>(m_circleStart) && m_lastEndAngle == m_circleEnd;
    m_lastEndAngle = le32(bytes(packet) + 12) / 1000;
    return first;
}

// Adds the little-endian 16-bit words from offset 2, behind the sync bytes, up to the intensities,
// then each intensity byte singly. With 2 points the words end at 36, bytes 36 and 37 follow, and
// the stored checksum sits at 38. Overflow of the 32-bit sum does no harm, as only the low 16 bits
// count.
std::uint16_t LaserLDS::checksumOf(unsigned char const* data, int points) {
    std::uint32_t sum = 0;
    int const wordsEnd = 28 + 4 * points;
    for (int off = 2; off < wordsEnd; off += 2) sum += le16(data + off);
    for (int k = 0; k < points; ++k) sum += data[wordsEnd + k];
    return static_cast<std::uint16_t>(sum);
}

bool LaserLDS::ValidateChecksum(char const* data, std::size_t len) {
    auto const* p = reinterpret_cast<unsigned char const*>(data);
    int const points = len >= 4 ? static_cast<int>(le16(p + 2)) : 0;
    // At least 30 even when the count cannot be read, so a shorter packet is refused before the
    // checksum is fetched.
    std::size_t const need = static_cast<std::size_t>(5 * points + 30);
    if (len < need) {
        Log(common::error, "Message length insufficient");
        return false;
    }
    std::uint16_t const sum = checksumOf(p, points);
    unsigned const stored = le16(p + 28 + 5 * points);
    if (stored != sum) {
        Log(common::debug, "Check sum failed, checksum=" + std::to_string(stored) + ", but sum=" + std::to_string(sum));
        return false;
    }
    return true;
}

bool LaserLDS::ParseData(QByteArray& packet) {
    unsigned char const* p = bytes(packet);
    int const points = static_cast<int>(le16(p + 2));
    if (packet.size() < 5 * points + 30) return true;  // validated before; never read past the packet
    double const start = le32(p + 8) / 1000.0;
    // The points carried over become the start of the new revolution, replacing whatever was still
    // collected and unpublished. The flag stops a second packet with the same start angle from
    // doing this again.
    if (start == static_cast<double>(m_circleStart) && !m_circleStarted) {
        m_dist = std::move(m_nextDist);
        m_intensity = std::move(m_nextIntensity);
        m_angle = std::move(m_nextAngle);
        // A moved-from vector has no specified content, so each is emptied explicitly.
        m_nextDist.clear();
        m_nextIntensity.clear();
        m_nextAngle.clear();
        m_circleStarted = true;
    }
    // A packet further round the circle arms the swap for the next revolution.
    if (start > static_cast<double>(m_circleStart)) m_circleStarted = false;
    for (int k = 0; k < points; ++k) {
        double const range = le16(p + 28 + 2 * k) / 1000.0;
        double const angle = start + le16(p + 28 + 2 * points + 2 * k) * 0.001;
        double const intensity = p[28 + 4 * points + k];
        // A start of 170 with an offset of 12000 gives 182, stored for the next scan as -178. With
        // a sweep of 18..378 the carried part ends at 18, where the next sweep begins.
        if (angle > 180) {
            m_nextAngle.push_back(angle - 360);
            m_nextDist.push_back(range);
            m_nextIntensity.push_back(intensity);
        } else {
            m_angle.push_back(angle);
            m_dist.push_back(range);
            m_intensity.push_back(intensity);
        }
    }
    return true;
}

// Folds the angle into (-pi, pi]; the division first takes out whole turns, so the loops stay
// short for large inputs. The limits are tested against -a because packageLaser() places the point
// at theta - a. A range of exactly 0.02 is refused, one of exactly max_range accepted.
bool LaserLDS::isPointInRange(double a, double range) const {
    if (std::fabs(a) > kTwoPi) a -= kTwoPi * std::trunc(a / kTwoPi);
    while (a > kTwoPi / 2) a -= kTwoPi;
    while (a <= -kTwoPi / 2) a += kTwoPi;
    return range > 0.02 && range <= m_params.max_range && m_params.min_angle <= -a && -a <= m_params.max_angle;
}

void LaserLDS::packageLaser() {
    try {
        // With unequal lengths nothing is reported, but the vectors are still emptied for the next
        // revolution.
        bool const counts = m_dist.size() == m_intensity.size() && m_dist.size() == m_angle.size();
        if (!counts) Log(common::error, "dist and intensity num and offset not equal");
        algo::LaserScan points;
        std::vector<double> intensities;
        points.reserve(m_dist.size());
        intensities.reserve(m_dist.size());
        std::size_t const n = std::min({m_dist.size(), m_intensity.size(), m_angle.size()});
        bool const save = SaveScan();
        double const theta = m_params.laserPose.theta;
        for (std::size_t k = 0; k < n; ++k) {
            // An unmirrored E300 keeps its angle and the other models use 360 minus it; isMirror
            // swaps the two. For an E200, 30 becomes 330, and theta - 330 is the same direction as
            // theta + 30.
            double const deg = m_params.isMirror == !m_reversed ? m_angle[k] : 360 - m_angle[k];
            double const a = deg * algo::kDegToRad;
            double const range = m_dist[k];
            if (!isPointInRange(a, range) && !save) continue;
            // Adds the mounting pose to the turned point: with theta 0, an angle of 90 and a range
            // of 2, the point lies 2 below the mounting position in y.
            points.emplace_back(m_params.laserPose.x + range * std::cos(theta - a),
                                m_params.laserPose.y + range * std::sin(theta - a));
            intensities.push_back(m_intensity[k]);
        }
        if (counts) ReportLaserData(points, intensities);
        m_dist.clear();
        m_intensity.clear();
        m_angle.clear();
    } catch (std::exception const& e) {
        Log(common::error, std::string("In packageLaser, err = ") + e.what());
    } catch (...) {
        Log(common::error, "In packageLaser, unknown err");
    }
}

void LaserLDS::ParseWarn(QByteArray const& message) {
    // Byte 40 is the last one read, hence at least 41 bytes. A flag other than 1 reports nothing.
    if (message.size() < 41) return;
    if (u8(message, 36) != 1) return;
    Log(common::error, "LDS laser error code = " + std::to_string(u8(message, 40)));
    int code = laser::laserExceptionCode(m_params.laserLocation);
    int level = laser::LASER_EXC_DEVICE_ERROR;
    framework::ModuleImpl::call(YQ_SENDER, std::string("exception"), code, level);
}

void LaserLDS::CheckLaserStatus() {
    int code = laser::laserExceptionCode(m_params.laserLocation);
    int const e = m_timeLastLaser.elapsed();
    if (e <= 250) {
        // Allows one early socket replacement again in the next silence.
        m_reconnecting = false;
        int level = laser::LASER_EXC_NORMAL;
        framework::ModuleImpl::call(YQ_SENDER, std::string("exception"), code, level);
        return;
    }
    Log(common::error, "200ms\u3000没数据");
    if (m_udpSocket != nullptr) {
        Log(common::error, " Laser timeout. Laser status: " + std::to_string(static_cast<int>(m_udpSocket->state())) +
                               ", buffer size: " + std::to_string(m_recvBuffer.size()) +
                               " m_timeLastLaser.elapsed(): " + std::to_string(e));
    }
    int level = laser::LASER_EXC_TIMEOUT;
    framework::ModuleImpl::call(YQ_SENDER, std::string("exception"), code, level);
    // The old socket goes first, which frees its port for a later bind. The new one is unbound
    // until InitLaser() runs.
    auto replaceSocket = [&] {
        delete m_udpSocket;
        m_udpSocket = new QUdpSocket();
        QObject::connect(m_udpSocket, &QUdpSocket::readyRead, m_udpSocket, [this] { onReadyRead(); });
        int reconnect = laser::LASER_EXC_RECONNECT;
        framework::ModuleImpl::call(YQ_SENDER, std::string("exception"), code, reconnect);
    };
    if (e > 1000) {
        Log(common::error, "1000ms断连");
        // Without the flag, every check past one second would replace the socket again.
        if (!m_reconnecting) {
            replaceSocket();
            m_reconnecting = true;
        }
    }
    // Re-initialised every 5 s while the lidar stays silent, each time on a fresh socket.
    if (e > 5000 && SteadyMs() - m_lastInitAt >= kReinitMs) {
        // A bound socket cannot be bound again, so it is replaced first. On the first retry the
        // socket is normally the unbound one made after 1000 ms and is used as it is; a retry 5 s
        // later finds it bound and replaces it.
        if (m_udpSocket != nullptr && m_udpSocket->state() != QAbstractSocket::UnconnectedState) replaceSocket();
        InitLaser();
    }
}
