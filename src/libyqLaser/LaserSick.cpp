/*
 * Socket events and read calls meet in one receive buffer: onReadyRead() appends bytes, and
 * ReadLaserData() takes at most one telegram per call through GetLaserData(). A telegram starting
 * with sRA sets the beam count and visible angle and switches the scan output on; other telegrams
 * are parsed as scans. The field positions of a scan depend on that beam count, so the
 * configuration answer has to come first. ReadLaserData() then turns distances and beam indexes
 * into points and reports them. CheckLaserStatus() watches the time since the last scan and, when
 * it grows too long, deletes the socket and starts over through InitLaser().
 */
#include "libyqLaser/LaserSick.h"

#include <QTcpSocket>

#include <cmath>
#include <iostream>

#include "libyqLaser/LaserRegistry.h"
#include "yqFramework/ModuleImpl.h"

namespace {

constexpr char kStx = 0x02;
constexpr char kEtx = 0x03;

AbstractLaser* createSick() { return new LaserSick(); }

// The fields of a telegram split at single spaces; a field counts only when a space follows it.
QList<QByteArray> fieldsOf(QByteArray const& telegram, int* restFrom = nullptr) {
    QList<QByteArray> fields;
    int start = 0;
    for (int i = 0; i < telegram.size(); ++i) {
        if (telegram[i] == ' ') {
            fields.push_back(telegram.mid(start, i - start));
            start = i + 1;
        }
    }
    // Index of the first character behind the last space: "a b c" gives the fields a and b, and
    // restFrom becomes 4, where c starts.
    if (restFrom != nullptr) *restFrom = start;
    return fields;
}

// Parses in 64 bits and then narrows to signed 32, so that negative numbers sent as eight hex
// digits keep their sign: FFF92230 gives -450000. Text that is no hex number gives 0, which
// isPointInRange() later rejects as a distance.
long hexValue(QByteArray const& text) {
    bool ok = false;
    qlonglong const v = text.toLongLong(&ok, 16);
    return ok ? static_cast<long>(static_cast<std::int32_t>(v)) : 0;
}

}  // namespace

static laser::LaserRegister LaserSickRegister(laser::protocol::kSick, &createSick);

LaserSick::LaserSick() {
    m_connected = false;
    m_iBeamNums = 0;
}

// The stop command goes out before the socket is deleted; SendCmdData() flushes, because bytes
// still queued in the socket would be lost with it.
LaserSick::~LaserSick() {
    if (m_socket != nullptr) {
        CloseLaser();
        delete m_socket;
        m_socket = nullptr;
    }
}

void LaserSick::reportLevel(int level) {
    int code = laser::laserExceptionCode(m_params.laserLocation);
    framework::ModuleImpl::call(YQ_SENDER, std::string("exception"), code, level);
}

void LaserSick::InitLaser() {
    if (m_socket != nullptr) return;
    m_socket = new QTcpSocket();
    // The socket is also the context object of the three handlers, so deleting it removes them and
    // a replaced socket can no longer call into this object.
    QObject::connect(m_socket, &QTcpSocket::readyRead, m_socket, [this] { onReadyRead(); });
    QObject::connect(m_socket, &QTcpSocket::connected, m_socket, [this] { onConnected(); });
    QObject::connect(m_socket, &QAbstractSocket::errorOccurred, m_socket, [this](QAbstractSocket::SocketError) {
        // Logs one failure per connection attempt; InitLaser() clears the flag for the next one.
        // Errors after a successful connect are left to CheckLaserStatus().
        if (m_connected || m_connectReported) return;
        m_connectReported = true;
        std::string const text = "Laser connect error. ip: " + m_name.toStdString() + ", port: " + m_port.toStdString();
        Log(common::error, text);
        std::cout << text << std::endl;
    });
    m_connectStarted = SteadyMs();
    m_connectReported = false;
    // The connection completes on a later event; onConnected() goes on from there.
    m_socket->connectToHost(m_name, static_cast<quint16>(m_port.toUInt()), QIODevice::ReadWrite);
}

void LaserSick::onConnected() {
    m_connected = true;
    SendCmdData(QStringLiteral("sRN LMPscancfg"));
    Log(common::info, "Init Sick Success.");
    std::cout << "Init Sick Success." << std::endl;
    if (m_reconnecting) {
        m_reconnecting = false;
        Log(common::info, "LaserSick reconnect success.");
    }
    // Gives the configuration exchange and the first scan a fresh time window. Without it a
    // reconnect would still show the old long gap, and the next status check could tear the new
    // connection down.
    m_timeLastLaser.restart();
}

// Only stops the scan output; the socket stays open and m_connected keeps its value.
void LaserSick::CloseLaser() {
    if (m_socket != nullptr) SendCmdData(QStringLiteral("sEN LMDscandata 0"));
}

void LaserSick::SendCmdData(QString const& cmd) {
    if (m_socket == nullptr) return;
    QByteArray frame;
    frame.append(kStx);
    frame.append(cmd.toLocal8Bit());
    frame.append(kEtx);
    m_socket->write(frame);
    m_socket->flush();
}

void LaserSick::onReadyRead() {
    if (m_socket != nullptr) appendReceived(m_socket->readAll());
}

void LaserSick::appendReceived(QByteArray const& bytes) {
    m_recvBuffer.append(bytes);
    // Checked after appending, so the whole buffer goes, including the start of a telegram still
    // arriving. The next start byte brings GetLaserData() back in step.
    if (m_recvBuffer.size() > kMaxBuffer) {
        Log(common::error, "LaserSick dropped " + std::to_string(m_recvBuffer.size()) +
                               " received bytes without a telegram end");
        m_recvBuffer.clear();
    }
}

// Angles are in radians and ranges in metres. Both angle limits are inclusive, while a reading of
// 0.02 m or less is dropped, which also removes the zeros that stand for unreadable fields.
bool LaserSick::isPointInRange(double const& angle, double const& range) const {
    return range > 0.02 && range <= m_params.max_range && angle >= m_params.min_angle && angle <= m_params.max_angle;
}

void LaserSick::GetLaserData(QVector<long>* dist, QVector<long>* intens) {
    if (m_recvBuffer.isEmpty()) return;
    QByteArray telegram;
    int end = -1;
    for (int i = 0; i < m_recvBuffer.size(); ++i) {
        char const c = m_recvBuffer[i];
        if (c == kStx) {
            // A start byte discards what was collected before it, so leftovers of a broken
            // telegram don't end up in the next one.
            telegram.clear();
        } else if (c == kEtx) {
            end = i;
            break;
        } else {
            telegram.append(c);
        }
    }
    if (end < 0) return;  // a partial telegram waits for more bytes
    m_recvBuffer.remove(0, end + 1);
    if (telegram.isEmpty()) return;
    if (telegram.startsWith("sRA")) {
        GetVisibleAngle(telegram, &m_iBeamNums);
        // Two beams are the minimum because ReadLaserData() divides the visible angle by the beam
        // count minus one. A refused configuration leaves the count at 0, which keeps later
        // telegrams from yielding distances.
        if (m_iBeamNums >= 2) {
            SendCmdData(QStringLiteral("sEN LMDscandata 1"));
        } else {
            Log(common::error, "LaserSick scan configuration refused: " + std::to_string(m_iBeamNums) +
                                   " beams (at least 2 needed): " + telegram.toStdString());
            m_iBeamNums = 0;
        }
        return;
    }
    GetDistAndIntensity(telegram, dist, intens);
}

void LaserSick::GetVisibleAngle(QByteArray const& telegram, int* beams) {
    int rest = 0;
    QList<QByteArray> const fields = fieldsOf(telegram, &rest);
    if (fields.size() < 6) {
        Log(common::error, "LaserSick scan configuration too short: " + telegram.toStdString());
        *beams = 0;
        return;
    }
    // The field holds ten-thousandths of a degree in hex: 1388 is 5000, so the resolution is 0.5.
    m_resolution = static_cast<float>(fields[4].toInt(nullptr, 16) / 10000.0);
    Log(common::info, "角度是" + std::to_string(m_resolution));
    std::int64_t const start = static_cast<std::int32_t>(fields[5].toLongLong(nullptr, 16));
    Log(common::info, "起始角度是：" + std::to_string(start));
    // The stop angle is the rest of the telegram after field 6 (one sector: exactly that field).
    int const afterSix = [&] {
        int pos = 0;
        for (int i = 0; i < 6; ++i) pos = telegram.indexOf(' ', pos) + 1;
        return pos;
    }();
    std::int64_t const stop = static_cast<std::int32_t>(telegram.mid(afterSix).toLongLong(nullptr, 16));
    Log(common::info, "结束角度是：" + std::to_string(stop));
    std::int64_t const diff = stop - start;
    if (!(m_resolution > 0)) {
        *beams = 0;
        Log(common::error, "LaserSick scan configuration without a resolution");
        return;
    }
    // The angles are in ten-thousandths of a degree but the resolution is in degrees, hence the
    // later division by 10000. Start -450000, stop 2250000 and resolution 0.5 give 2700000 / 0.5 =
    // 5400000, then 540 + 1 = 541 beams and a visible angle of 270. The bound on the quotient
    // keeps the conversion to int defined.
    double const quotient = static_cast<float>(diff) / m_resolution;
    *beams = std::isfinite(quotient) && std::fabs(quotient) < 2e9 ? static_cast<int>(quotient) / 10000 + 1 : 0;
    Log(common::info, "m_iBeamNums" + std::to_string(*beams));
    m_visibleAngle = static_cast<int>(diff / 10000);
    Log(common::info, "data_" + std::to_string(m_visibleAngle));
    (void)rest;
}

void LaserSick::GetDistAndIntensity(QByteArray const& telegram, QVector<long>* dist, QVector<long>* intens) {
    // Counts down before the safety field is read. After the last telegram with value 8 the hold
    // shows 4, 3, 2 and 1 on the next four, and the fifth finds 0 and reports normal again.
    if (m_safetyHold > 0) --m_safetyHold;
    QList<QByteArray> const fields = fieldsOf(telegram);
    int const n = m_iBeamNums;
    auto field = [&](int number) -> QByteArray const* {  // 1-based
        return number >= 1 && number <= fields.size() ? &fields[number - 1] : nullptr;
    };
    if (auto const* f = field(7)) {
        int const status = f->toInt();
        if (status != 0) Log(common::error, "Data is not effective, error code: " + std::to_string(status));
    }
    if (m_params.security) {
        if (auto const* f = field(14)) {
            if (hexValue(*f) == 8) {
                Log(common::info, "触发安全区域");
                reportLevel(laser::LASER_EXC_SAFETY_FIELD);
                m_safetyHold = 5;
            } else if (m_safetyHold == 0) {
                reportLevel(laser::LASER_EXC_NORMAL);
            }
        }
    }
    if (n <= 0) return;
    if (auto const* f = field(26)) {
        long const count = hexValue(*f);
        // A differing count is only logged; the loops go on using the configured beam count, and
        // the same holds for the intensities.
        if (count != n) {
            Log(common::error, "Recv Distance data size: " + std::to_string(count) + ", not equal real size: " +
                                   std::to_string(n));
        }
    }
    // With 541 beams the distances are fields 27 to 567 and the intensities fields 575 to 1115. A
    // telegram that ends early stops the loop and leaves a shorter list.
    for (int k = 27; k <= n + 26; ++k) {
        auto const* f = field(k);
        if (f == nullptr) break;
        dist->push_back(hexValue(*f));
    }
    if (auto const* f = field(n + 28)) {
        if (*f != "RSSI1" && m_params.strength) {
            Log(common::debug, "cnt " + std::to_string(n + 28) + ": " + f->toStdString());
        }
    }
    if (auto const* f = field(n + 33)) {
        long const count = hexValue(*f);
        if (count != n) {
            Log(common::error, "Recv Intensity data size: " + std::to_string(count) + ", not equal real size: " +
                                   std::to_string(n));
        }
    }
    for (int k = n + 34; k <= 2 * n + 33; ++k) {
        auto const* f = field(k);
        if (f == nullptr) break;
        intens->push_back(hexValue(*f));
    }
}

void LaserSick::ReadLaserData() {
    if (!m_connected) return;
    QVector<long> dist;
    QVector<long> intens;
    GetLaserData(&dist, &intens);
    if (dist.isEmpty()) return;
    int const n = m_iBeamNums;
    if (n < 2) return;
    if (!m_geometrySet) {
        m_geometrySet = true;
        // Worked out once, on the first scan with distances. A visible angle of 270 and 541 beams
        // put the first beam at -135 degrees with a step of 270 / 540 = 0.5 degrees, both stored
        // in radians.
        minAngle = -(m_visibleAngle / 2) * algo::kDegToRad;
        stepAngle = static_cast<double>(m_visibleAngle) / (n - 1) * algo::kDegToRad;
    }
    // Intensities are used only when there is one for each distance; otherwise the scan is
    // reported without them.
    bool const withIntensity = intens.size() == dist.size();
    bool const save = SaveScan();
    algo::LaserScan points;
    std::vector<double> intensities;
    for (int i = 0; i < n && i < dist.size(); ++i) {
        double const r = dist[i] * 0.001;
        // Mirroring reverses the angle, not the reading: with 541 beams, reading 0 takes the angle
        // of beam 540. Distance and intensity both stay at index i.
        int const k = m_params.isMirror ? n - 1 - i : i;
        double const a = minAngle + stepAngle * k;
        if (isPointInRange(a, r)) {
            points.push_back(laser::toRobotFrame(r * std::cos(a), r * std::sin(a), m_params.laserPose));
            if (withIntensity) intensities.push_back(static_cast<double>(intens[i]));
        } else if (save) {
            // When SaveScan() is true, a rejected beam leaves a point at the origin, so the list
            // keeps one entry per distance read.
            points.emplace_back(0.0, 0.0);
            if (withIntensity) intensities.push_back(0.0);
        }
    }
    if (points.empty()) Log(common::error, "Sick Empty Data");
    if (withIntensity) {
        ReportLaserData(points, intensities);
    } else {
        ReportLaserData(points);
    }
}

void LaserSick::CheckLaserStatus() {
    int const t = m_timeLastLaser.elapsed();
    if (t <= 250) {
        reportLevel(laser::LASER_EXC_NORMAL);
        return;
    }
    reportLevel(laser::LASER_EXC_TIMEOUT);
    int const state = m_socket != nullptr ? static_cast<int>(m_socket->state()) : 0;
    Log(common::error, "LaserSick timeout. Laser status: " + std::to_string(state));
    if (m_timeLastLaser.elapsed() <= 1000) return;
    // One attempt at a time, at most once a second; a connect not made within 1 s counts as failed.
    bool const attempting = m_socket != nullptr && m_socket->state() != QAbstractSocket::ConnectedState &&
                            m_socket->state() != QAbstractSocket::UnconnectedState;
    // A socket that is already connected but silent doesn't count as attempting, so it is replaced
    // without this extra wait.
    if (attempting && SteadyMs() - m_connectStarted <= 1000) return;
    if (!m_retry.due(SteadyMs())) return;
    m_connected = false;
    // Half a telegram from the old connection must not be joined to the first bytes of the new
    // one.
    m_recvBuffer.clear();
    delete m_socket;
    // InitLaser() returns at once while a socket exists, so the pointer has to be null before the
    // call below.
    m_socket = nullptr;
    reportLevel(laser::LASER_EXC_RECONNECT);
    m_reconnecting = true;
    InitLaser();
}
