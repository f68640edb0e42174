/*
 * Talks to the scanner in two stages: HTTP requests obtain a handle and start the output, then a
 * TCP connection delivers the measurements. Received bytes gather in m_recvBuffer, and each read
 * tick cuts them into packets and lines the packets up in m_scanPackets. The first packet of the
 * next scan causes the previous one to be decoded and reported. When scans stay away, the status
 * check replaces both network objects and goes through the HTTP stage again.
 */
#include "libyqLaser/LaserR2000.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "libyqLaser/LaserRegistry.h"
#include "yqFramework/ModuleImpl.h"

namespace {

AbstractLaser* createR2000() { return new LaserR2000(); }

std::uint32_t u32(QByteArray const& p, int at) {
    auto const* b = reinterpret_cast<unsigned char const*>(p.constData() + at);
    // Each byte is widened to unsigned 32 bits before the shift; as an int, a top byte of 0x80 or
    // more would be shifted into the sign bit. The caller makes sure that four bytes are there.
    return std::uint32_t(b[0]) | (std::uint32_t(b[1]) << 8) | (std::uint32_t(b[2]) << 16) | (std::uint32_t(b[3]) << 24);
}
std::uint16_t u16(QByteArray const& p, int at) {
    // The casts to unsigned char keep a byte such as 0xA2 from being sign-extended and spoiling
    // the upper half.
    return static_cast<std::uint16_t>(static_cast<unsigned char>(p[at]) | (static_cast<unsigned char>(p[at + 1]) << 8));
}
std::int32_t s32(QByteArray const& p, int at) { return static_cast<std::int32_t>(u32(p, at)); }

}  // namespace

static laser::LaserRegister LaserR2000Register(laser::protocol::kR2000, &createR2000);

LaserR2000::LaserR2000(int httpPort, int dataPort) : m_httpPort(httpPort), m_dataPort(dataPort) {
    m_connected = false;
    makeNetwork();
}

LaserR2000::~LaserR2000() {
    // The manager is also a child of this object; deleting it here removes it from its parent, so
    // it is not deleted twice. The socket has no parent and depends on this delete.
    delete m_http;
    m_http = nullptr;
    delete m_tcp;
    m_tcp = nullptr;
}

void LaserR2000::makeNetwork() {
    m_http = new QNetworkAccessManager(this);
    m_tcp = new QTcpSocket();
    // New objects carry no signal connections, so both flags go back to false together with them.
    m_httpConnected = false;
    m_tcpConnected = false;
}

void LaserR2000::reportLevel(int level) {
    int code = laser::laserExceptionCode(m_params.laserLocation);
    framework::ModuleImpl::call(YQ_SENDER, std::string("exception"), code, level);
}

void LaserR2000::InitLaser() {
    // InitLaser() runs again on each retry. Without the flag a second connection would make
    // onHttpRespond() handle each reply twice.
    if (m_http != nullptr && !m_httpConnected) {
        QObject::connect(m_http, &QNetworkAccessManager::finished, this, [this](QNetworkReply* r) { onHttpRespond(r); });
        m_httpConnected = true;
    }
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(m_name);
    if (m_httpPort != 80) url.setPort(m_httpPort);
    url.setPath(QStringLiteral("/cmd/request_handle_tcp"));
    // Asks for packet type B from angle 0 with a watchdog timeout of 5000 ms, which
    // ReadLaserData() has to keep fed.
    url.setQuery(QStringLiteral("packet_type=B&start_angle=0&port=%1&watchdogtimeout=5000").arg(m_dataPort));
    sendNetworkPost(url);
}

void LaserR2000::sendNetworkPost(QUrl const& url) {
    if (m_http != nullptr) m_http->get(QNetworkRequest(url));
}

void LaserR2000::onHttpRespond(QNetworkReply* reply) {
    QByteArray const body = reply->readAll();
    // A failed or unusable reply ends the handshake quietly. m_connected stays as it was, and
    // while it is false the status check sends a new handle request.
    if (reply->error() != QNetworkReply::NoError) return;
    QJsonParseError error{};
    QJsonDocument const doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return;
    QJsonObject const object = doc.object();
    QString const path = reply->url().path();
    // Replies of both requests arrive here and are told apart by the path of their URL: the handle
    // reply sends the start request, and the start reply opens the data connection.
    if (path == QLatin1String("/cmd/request_handle_tcp")) {
        if (!object.contains(QStringLiteral("handle"))) return;
        m_handle = object.value(QStringLiteral("handle")).toString();
        QUrl url;
        url.setScheme(QStringLiteral("http"));
        url.setHost(m_name);
        if (m_httpPort != 80) url.setPort(m_httpPort);
        url.setPath(QStringLiteral("/cmd/start_scanoutput"));
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("handle"), m_handle);
        url.setQuery(query);
        sendNetworkPost(url);
    } else if (path == QLatin1String("/cmd/start_scanoutput")) {
        QJsonValue const code = object.value(QStringLiteral("error_code"));
        // toInt(-1) turns a value that is not a number into -1, so only a real 0 counts as
        // success.
        if (!object.contains(QStringLiteral("error_code")) || code.toInt(-1) != 0) return;
        if (m_tcp == nullptr) return;
        if (!m_tcpConnected) {
            QObject::connect(m_tcp, &QTcpSocket::readyRead, m_tcp, [this] { onReadyRead(); });
            m_tcpConnected = true;
        }
        // The connection completes in the background; the status check covers a scanner that never answers.
        m_tcp->connectToHost(m_name, static_cast<quint16>(m_dataPort), QIODevice::ReadWrite);
        std::printf("R2000. Laset init ok. Laser status: %d \n", static_cast<int>(m_tcp->state()));
        Log(common::info, "R2000 Laser init ok. Laser Ip: " + m_name.toStdString() + ", handel: " + m_handle.toStdString());
        // Means that the scanner accepted the start command and connecting has begun, not that the
        // TCP connection is up.
        m_connected = true;
    }
}

void LaserR2000::onReadyRead() {
    if (m_tcp != nullptr) appendReceived(m_tcp->readAll());
}

void LaserR2000::appendReceived(QByteArray const& bytes) {
    m_recvBuffer.append(bytes);
    if (m_recvBuffer.size() > kMaxBuffer) {
        // A stream that never forms a packet: keep only the part from its last magic on.
        int const last = m_recvBuffer.lastIndexOf(QByteArray("\x5C\xA2", 2));
        Log(common::error, "R2000 dropped " + std::to_string(last > 0 ? last : m_recvBuffer.size()) +
                               " received bytes without a packet");
        // The tail is kept only if it fills at most half the limit, which leaves room for its
        // packet to complete. lastIndexOf() gives -1 without a magic and 0 when the only one is at
        // the front; in both cases there is nothing in front to cut away, and the buffer is
        // emptied.
        if (last > 0 && m_recvBuffer.size() - last <= kMaxBuffer / 2) {
            m_recvBuffer.remove(0, last);
        } else {
            m_recvBuffer.clear();
        }
    }
}

void LaserR2000::ReadLaserData() {
    if (!m_connected) return;
    // Starting from 0, the counter passes 200 on the 202nd call. The feed keeps the scanner from
    // closing the handle on its watchdog timeout; its 8 bytes are the seven letters and the end
    // byte 0x04.
    if (m_feedCount++ > 200) {
        if (m_tcp != nullptr) m_tcp->write(QByteArray("feedwdg\x04", 8));
        m_feedCount = 0;
    }
    paraseRawData();
}

// A packet counts as complete only when the magic of the following one has arrived, so the newest
// packet waits in the buffer for a later call.
void LaserR2000::paraseRawData() {
    if (m_recvBuffer.size() < 2) return;
    QList<QByteArray> complete;
    QByteArray candidate;
    int lastStart = -1;
    int const size = m_recvBuffer.size();
    char const* b = m_recvBuffer.constData();
    // Stops at size - 2 so that b[i + 1] exists. The buffer is not changed inside the loop, which
    // keeps b valid.
    for (int i = 0; i <= size - 2; ++i) {
        if (static_cast<unsigned char>(b[i]) == 0x5C && static_cast<unsigned char>(b[i + 1]) == 0xA2 &&
            candidate.size() > 10) {
            // With a 1404-byte packet at the front and the next magic at i = 1404, the candidate
            // has 1404 bytes. If its length field agrees, it is taken and lastStart becomes 1404.
            // A candidate of another length is discarded.
            if (u32(candidate, 4) == static_cast<std::uint32_t>(candidate.size())) {
                complete.push_back(candidate);
                lastStart = i;
            }
            candidate.clear();
        }
        candidate.append(b[i]);
    }
    // Removes everything before the last confirmed boundary; the unfinished packet behind it is
    // scanned anew on the next call.
    if (lastStart >= 0) m_recvBuffer.remove(0, lastStart);
    for (QByteArray const& packet : complete) {
        // decodePacket() reads fixed fields up to byte 51 and starts its records at the header
        // length without further checks, so packets have to pass this test first.
        if (packet.size() < kMinPacket || u16(packet, 8) > packet.size()) {
            Log(common::error, "R2000 packet of " + std::to_string(packet.size()) + " bytes too short for its header");
            continue;
        }
        std::uint16_t const s = u16(packet, 10);
        std::uint16_t const p = u16(packet, 12);
        if (m_scanPackets.isEmpty()) {
            // Collecting starts at packet 1, so a scan joined in the middle is passed over.
            if (p == 1) m_scanPackets.push_back(packet);
            continue;
        }
        QByteArray const& last = m_scanPackets.back();
        // Taken as values because decodePacket() empties m_scanPackets, after which the reference
        // last is no longer valid.
        std::uint16_t const sPrev = u16(last, 10);
        std::uint16_t const pPrev = u16(last, 12);
        // Packets 1, 2, 3 of scan 7 followed by packet 1 of scan 8 decode scan 7 and begin scan 8.
        // Scan number 0 is accepted as well, as the 16-bit counter starts over.
        if (p == 1 && (s == 0 || s > sPrev)) {
            decodePacket();
            m_scanPackets.push_back(packet);
        } else if (s == sPrev && p == pPrev + 1) {
            m_scanPackets.push_back(packet);
        }
    }
}

void LaserR2000::decodePacket() {
    if (m_scanPackets.isEmpty()) return;
    bool const save = SaveScan();
    std::vector<double> angles;
    std::vector<double> ranges;
    std::vector<double> amplitudes;
    int total = 0;
    int expected = 0;
    for (QByteArray const& packet : m_scanPackets) {
        // Angles are in 1/10000 degree and signed: a first angle of -1800000 with an increment of
        // 1000 puts record 5 at -180 + 5 * 0.1 = -179.5°.
        double const first = s32(packet, 44) / 10000.0;
        double const increment = s32(packet, 48) / 10000.0;
        int const header = u16(packet, 8);
        expected = u16(packet, 38);
        int j = 0;
        // A record has 6 bytes, a 32-bit distance in mm and a 16-bit amplitude; a shorter rest at
        // the end is not read.
        for (int at = header; packet.size() - at >= 6; at += 6, ++j) {
            // Counted before the distance test, since the header's number covers measurements
            // without a usable distance too.
            ++total;
            double const angle = first + j * increment;
            std::uint32_t const distance = u32(packet, at);
            if (distance <= 29999) {
                angles.push_back(angle);
                ranges.push_back(distance / 1000.0);
                amplitudes.push_back(u16(packet, at + 4));
            } else if (save) {
                angles.push_back(angle);
                ranges.push_back(0.0);
                amplitudes.push_back(0.0);
            }
        }
    }
    // Emptied before the count is tested, so that a refused scan leaves no packets behind for the
    // next one.
    m_scanPackets.clear();
    if (total != expected) return;
    std::size_t const n = ranges.size();
    algo::LaserScan points;
    points.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Mirroring pairs the ranges with the angles in reverse: for angles -10, 0 and 10 the
        // first range gets 10. Ranges and amplitudes keep their order and still belong together.
        double const a = (m_params.isMirror ? angles[n - 1 - i] : angles[i]) * algo::kDegToRad;
        double const x = ranges[i] * std::cos(a);
        double const y = ranges[i] * std::sin(a);
        // A placeholder has range 0 and must stay at (0, 0); toRobotFrame() would move it to the
        // lidar's mounting position.
        if (save && x == 0 && y == 0) {
            points.emplace_back(0.0, 0.0);
        } else {
            points.push_back(laser::toRobotFrame(x, y, m_params.laserPose));
        }
    }
    if (points.empty()) Log(common::error, "R2000 Empty Data");
    ReportLaserData(points, amplitudes);
}

void LaserR2000::CheckLaserStatus() {
    int const t = m_timeLastLaser.elapsed();
    if (t <= 250) {
        reportLevel(laser::LASER_EXC_NORMAL);
        return;
    }
    reportLevel(laser::LASER_EXC_TIMEOUT);
    if (m_tcp != nullptr) {
        Log(common::error, "R2000 Laser timeout. Laser status: " + std::to_string(static_cast<int>(m_tcp->state())));
    }
    if (m_timeLastLaser.elapsed() <= 1000) return;
    // Rebuilds once per outage. Without the flag, each later check would delete the manager along
    // with the request still under way.
    if (!m_recreated) {
        m_connected = false;
        // Half a packet from the old connection must not be joined to the first bytes of the new
        // one.
        m_recvBuffer.clear();
        Log(common::error, "Before delete m_http");
        delete m_http;
        m_http = nullptr;
        Log(common::error, "After delete and create m_http");
        Log(common::error, "Before delete m_tcp");
        delete m_tcp;
        m_tcp = nullptr;
        makeNetwork();
        Log(common::error, "After delete and create m_tcp");
        m_recreated = true;
    }
    reportLevel(laser::LASER_EXC_RECONNECT);
    if (m_timeLastLaser.elapsed() > 2000) {
        // Reached when the handshake has succeeded since the rebuild. Restarting the clock gives
        // the scanner time to deliver, and clearing m_recreated allows a new rebuild if it stays
        // silent.
        if (m_connected) {
            Log(common::info, "Laser R2000 reconnect success.");
            m_timeLastLaser.restart();
            m_recreated = false;
            m_retry.reset();
            return;
        }
        // One handle request at a time, at most once a second.
        if (m_retry.due(SteadyMs())) InitLaser();
    }
}
