/*
 * Turns a TCP byte stream into tilted 3-D clouds, driven by socket events and a periodic status
 * check. Received bytes go through OnReceived() into m_dataBuffer, from which ParseData() cuts one
 * packet per call into m_layers until the closing sector triggers ScanToPointCloud() and the
 * report. InitLaser() opens a connection only while m_socket is null, so a rebuild has to call
 * CloseLaser() first.
 */
#include "libyqLaser/Laser_DE4511.h"

#include <QTcpSocket>

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <cmath>
#include <cstdlib>
#include <iostream>

#include "libyqLaser/LaserCommon.h"
#include "libyqLaser/LaserRegistry.h"
#include "yqFramework/ModuleImpl.h"

namespace {

char const kMarker[] = "Cloud";
constexpr int kMarkerSize = 5;
// The last two bytes are above 127 and need the casts, since a braced initializer refuses the
// narrowing where char is signed.
char const kStartCommand[8] = {0x52, 0x41, 0x75, 0x74, 0x6F, 0x01, static_cast<char>(0x87), static_cast<char>(0x80)};
constexpr char const* kRed = "\x1b[31m";
constexpr char const* kReset = "\x1b[0m";

AbstractLaser* createDE4511() { return new LaserDE4511(); }

}  // namespace

static laser::LaserRegister LaserDE4511Register(laser::protocol::kDE4511, &createDE4511);

LaserDE4511::LaserDE4511() = default;

LaserDE4511::~LaserDE4511() {
    CloseLaser();
    m_dataBuffer.clear();
    m_layers.clear();
}

void LaserDE4511::reportLevel(int level) {
    int code = laser::laserExceptionCode(std::abs(m_params.laserLocation));
    framework::ModuleImpl::call(YQ_SENDER, std::string("exception"), code, level);
}

bool LaserDE4511::connected() const {
    return m_socket != nullptr && m_socket->state() == QAbstractSocket::ConnectedState;
}

void LaserDE4511::InitLaser() {
    if (m_socket == nullptr) {
        m_socket = new QTcpSocket();
        // The socket is also the context object of its three connections, so deleting it in
        // CloseLaser() removes the lambdas that captured this.
        QObject::connect(m_socket, &QTcpSocket::readyRead, m_socket, [this] { OnReadyRead(); });
        QObject::connect(m_socket, &QTcpSocket::connected, m_socket, [this] { onConnected(); });
        QObject::connect(m_socket, &QAbstractSocket::errorOccurred, m_socket, [this](QAbstractSocket::SocketError) {
            if (connected()) return;
            std::string const text =
                "DE4511 connect error. ip: " + m_name.toStdString() + ", port: " + m_port.toStdString();
            Log(common::error, text);
            std::cout << kRed << "Location: " << m_params.laserLocation << ". " << text << kReset << std::endl;
        });
        bool ok = false;
        // The text must be a whole decimal number: "70000" parses but fails the 65535 test. The
        // unconnected socket then stays in place until the status check closes it and tries again.
        uint const port = m_port.toUInt(&ok, 10);
        if (ok && port <= 65535) {
            // The connect completes on a later event; onConnected() sends the start command.
            m_socket->connectToHost(m_name, static_cast<quint16>(port), QIODevice::ReadWrite);
        } else {
            Log(common::error, "DE4511 connect error. ip: " + m_name.toStdString() + ", port: " + m_port.toStdString());
        }
    }
    // Restarted even when a socket already exists, which gives a pending connect its full second
    // before CheckLaserStatus() rebuilds the connection.
    m_timeLastLaser.restart();
}

void LaserDE4511::onConnected() {
    if (BeginScan()) {
        Log(common::info, "DE4511 Laser Success.");
        std::cout << "Location: " << m_params.laserLocation << ". DE4511 Laser Success." << std::endl;
    }
}

bool LaserDE4511::BeginScan() {
    bool const written = connected() && m_socket->write(kStartCommand, sizeof(kStartCommand)) == sizeof(kStartCommand);
    if (written) {
        m_socket->flush();
        Log(common::info, "DE4511 BeginScan Success.");
        std::cout << "Location: " << m_params.laserLocation << ". DE4511 BeginScan Success." << std::endl;
    } else {
        Log(common::error, "DE4511 BeginScan Error.");
        std::cout << kRed << "Location: " << m_params.laserLocation << ". DE4511 BeginScan Error." << kReset
                  << std::endl;
    }
    return written;
}

void LaserDE4511::CloseLaser() {
    if (m_socket == nullptr) return;
    m_socket->close();
    delete m_socket;
    m_socket = nullptr;
}

void LaserDE4511::OnReadyRead() {
    if (m_socket != nullptr) OnReceived(m_socket->readAll());
}

void LaserDE4511::OnReceived(QByteArray const& bytes) {
    m_dataBuffer.append(bytes);
    if (m_dataBuffer.size() > kMaxBuffer) {
        // Trimming may cut into the oldest packet. ParseData() then searches for the next marker,
        // and the headless rest goes out together with the packet found there.
        int const drop = m_dataBuffer.size() - kMaxBuffer;
        Log(common::error, "DE4511 receive buffer full: dropped the oldest " + std::to_string(drop) + " bytes");
        m_dataBuffer.remove(0, drop);
    }
    // Every complete packet in the buffer, in order.
    while (ParseData()) {
    }
}

int LaserDE4511::CombinedValue(int const& base, int const& low, int const& high) const {
    // Both bytes are widened through unsigned char because char may be signed: 0xF0 has to count
    // as 240, not −16. High 0x01 and low 0x0E give 14 + 256 = 270.
    return static_cast<unsigned char>(m_dataBuffer[base + low]) +
           256 * static_cast<unsigned char>(m_dataBuffer[base + high]);
}

bool LaserDE4511::IsPointValid(double const& angle, double const& range) const {
    return range > 0.02 && range <= m_params.max_range && m_params.min_angle <= angle && angle <= m_params.max_angle;
}

bool LaserDE4511::ParseData() {
    int const at = m_dataBuffer.indexOf(QByteArray::fromRawData(kMarker, kMarkerSize), 0);
    if (at < 0) return false;
    int const d = at + kMarkerSize - 1;  // the letter 'd'
    int const n = m_dataBuffer.size();
    // The header's last byte, the low half of the point count, is at d + 7. Until it has arrived
    // nothing is removed and the next call starts over from the marker.
    if (d + 7 >= n) return false;
    int const layerByte = static_cast<unsigned char>(m_dataBuffer[d + 1]);
    int const layer = layerByte == 3 ? 4 : layerByte == 4 ? 3 : layerByte;
    int const start = CombinedValue(d, kStartAngleLow, kStartAngleHigh);
    int const end = CombinedValue(d, kEndAngleLow, kEndAngleHigh);
    int const count = CombinedValue(d, kPointNumLow, kPointNumHigh);
    m_lastPointNum = count;
    bool consumed = false;
    // With the marker at 0, d is 4, and two points end the packet at 4 + 8 + 8 = 20. The largest
    // count, 65535, needs about 262 kB, so a whole packet fits into kMaxBuffer.
    int const packetEnd = d + 8 + 4 * count;
    if (n >= packetEnd) {
        algo::LaserScan points;
        points.reserve(static_cast<std::size_t>(count));
        // Dividing by count leaves the end angle itself out: 0 to 90 with 180 points steps by 0.5°
        // and stops at 89.5. The zero test avoids a division by zero.
        double const step = count > 0 ? static_cast<double>(end - start) / count : 0.0;
        for (int j = 0; j < count; ++j) {
            // Shifts the lidar's 0..360° to −180..180° before the window test, which therefore
            // compares radians in the shifted frame.
            double const angle = (start + j * step - 180) * algo::kDegToRad;
            int const base = d + 8 + 4 * j;
            double const range = (static_cast<unsigned char>(m_dataBuffer[base]) +
                                  256 * static_cast<unsigned char>(m_dataBuffer[base + 1])) /
                                 1000.0;
            if (IsPointValid(angle, range)) points.emplace_back(range * std::cos(angle), range * std::sin(angle));
        }
        m_revolutionPoints += points.size();
        // The lookup creates the layer even when no point passed the filter, so an empty sector
        // still counts towards the four layers that close a revolution.
        algo::LaserScan& list = m_layers[layer];
        list.insert(list.end(), points.begin(), points.end());
        // Removes from the start of the buffer, so stray bytes ahead of the marker go too.
        m_dataBuffer.remove(0, packetEnd);
        consumed = true;
        if (m_revolutionPoints > kMaxRevolutionPoints) {
            Log(common::error, "DE4511 revolution never closed: dropped " + std::to_string(m_revolutionPoints) +
                                   " points of " + std::to_string(m_layers.size()) + " layers");
            m_layers.clear();
            m_revolutionPoints = 0;
            return consumed;
        }
    }
    // Only a packet handled whole closes the revolution: tested on a header alone, the closing
    // sector's points would land in the next revolution's cloud.
    if (consumed && m_layers.size() > 3 && end == 240 && layer == 4) {
        auto cloud = std::make_shared<Cloud>();
        ScanToPointCloud(*cloud);
        m_layers.clear();
        m_revolutionPoints = 0;
        ReportLaserData(cloud);
    }
    return consumed;
}

void LaserDE4511::ScanToPointCloud(Cloud& cloud) const {
    for (auto const& entry : m_layers) {
        // Layers 1 to 4 give 6, 2, −2 and −6 degrees. A point 10 m ahead in layer 1 lands at x =
        // 9.945, z = 1.045, while y is unchanged.
        double const phi = (10 - 4 * entry.first) * 3.141592653589793 / 180;
        double const c = std::cos(phi);
        double const s = std::sin(phi);
        for (auto const& p : entry.second) {
            cloud.points.emplace_back(static_cast<float>(p.x * c), static_cast<float>(p.y),
                                      static_cast<float>(p.x * s));
            cloud.width = static_cast<std::uint32_t>(cloud.points.size());
            cloud.height = 1;
        }
    }
}

void LaserDE4511::CheckLaserStatus() {
    int const t = m_timeLastLaser.elapsed();
    if (t <= 250) {
        reportLevel(laser::LASER_EXC_NORMAL);
        return;
    }
    reportLevel(laser::LASER_EXC_TIMEOUT);
    // 0 is also the value of UnconnectedState, so the log shows the same number for no socket and
    // for an idle one.
    int const state = m_socket != nullptr ? static_cast<int>(m_socket->state()) : 0;
    Log(common::error, "DE4511 Laser timeout. Laser status: " + std::to_string(state));
    if (t > 1000) {
        CloseLaser();
        InitLaser();
        reportLevel(laser::LASER_EXC_RECONNECT);
    }
}
