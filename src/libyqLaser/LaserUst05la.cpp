/*
 * The lidar is driven by a small state machine: InitLaser() derives the scan command and connects,
 * onConnected() switches the laser on, and ReadLaserData() moves through the timed start phases
 * into scanning. From then on each read call may send a request and lets ParseData() cut at most
 * one reply from the buffer that socket events fill. A complete, checked scan goes to convert(),
 * which reports the points. The beam count and reply length set by SetupGeometry() are what
 * ParseData() and convert() measure replies against, so it must succeed first. CheckLaserStatus()
 * restarts the whole sequence on a new socket when scans stay away.
 */
#include "libyqLaser/LaserUst05la.h"

#include <QTcpSocket>

#include <cmath>
#include <cstdio>
#include <iostream>

#include "libyqLaser/LaserRegistry.h"
#include "yqFramework/ModuleImpl.h"

namespace {

constexpr char kLf = 0x0A;
constexpr int kPauseMs = 500;

AbstractLaser* createUst05la() { return new LaserUst05la(); }

std::string hexBytes(QByteArray const& bytes, bool spaced) {
    static char const digits[] = "0123456789ABCDEF";
    std::string out;
    for (int i = 0; i < bytes.size(); ++i) {
        // The unsigned cast keeps bytes from 0x80 up from becoming negative indexes into the digit
        // table.
        auto const b = static_cast<unsigned char>(bytes[i]);
        if (spaced && i > 0) out.push_back(' ');
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0xF]);
    }
    return out;
}

}  // namespace

static laser::LaserRegister LaserUst05laRegister(laser::protocol::kUst05la, &createUst05la);

// The socket exists from construction on, and InitLaser() only uses it. Whoever calls InitLaser()
// again must first supply a new socket, as CheckLaserStatus() does, or the handlers would be
// attached twice.
LaserUst05la::LaserUst05la() : m_socket(new QTcpSocket()) {
    m_connected = false;
    m_iBeamNums = 0;
}

LaserUst05la::~LaserUst05la() {
    delete m_socket;
    m_socket = nullptr;
}

void LaserUst05la::reportLevel(int level) {
    int code = laser::laserExceptionCode(m_params.laserLocation);
    framework::ModuleImpl::call(YQ_SENDER, std::string("exception"), code, level);
}

bool LaserUst05la::SetupGeometry() {
    float const stepDeg = static_cast<float>(m_params.angle_step * algo::kRadToDeg);
    // Written as a negated comparison so that a NaN step is refused along with zero and negative
    // ones.
    if (!(stepDeg > 0) || !std::isfinite(stepDeg)) return false;
    float const steps = std::floor(270.0f / stepDeg);
    double const n = static_cast<double>(steps) + 1.0;
    // The last step index has to fit the four digits of the command. The members are assigned only
    // after this test, so a refused step leaves the earlier values alone.
    if (!(n >= 1 && n - 1 <= 9999)) return false;
    m_angleStepDeg = stepDeg;
    m_iBeamNums = static_cast<int>(n);
    // A step of 0.25 degrees gives 270 / 0.25 = 1080 steps, 1081 beams and the command
    // GE0000108001.
    m_gebyte = QStringLiteral("GE0000%1").arg(m_iBeamNums - 1, 4, 10, QLatin1Char('0')) + QStringLiteral("01");
    // Length of the whole reply in bytes. For 1081 beams it is (3243 + 6486 / 64 + 13) * 2 = (3243
    // + 101 + 13) * 2 = 6714: 23 header bytes, 6486 data characters, a check character and line
    // feed for each of 102 lines, and the closing line feed.
    m_replyLength = (3 * m_iBeamNums + (6 * m_iBeamNums) / 64 + 13) * 2;
    return true;
}

void LaserUst05la::InitLaser() {
    if (m_socket == nullptr) return;
    QObject::connect(m_socket, &QTcpSocket::readyRead, m_socket, [this] { onReadyRead(); });
    QObject::connect(m_socket, &QTcpSocket::connected, m_socket, [this] { onConnected(); });
    if (!SetupGeometry()) {
        // This phase makes CheckLaserStatus() return at once, so no timeout or reconnect level
        // follows the start failure reported here.
        m_phase = Phase::Refused;
        Log(common::error, "LaserUst05la angle_step " + std::to_string(m_params.angle_step * algo::kRadToDeg) +
                               " degrees gives no valid scan command; the lidar is not started");
        reportLevel(laser::LASER_EXC_START_FAILED);
        return;
    }
    Log(common::info, "angle_step@" + std::to_string(m_angleStepDeg));
    Log(common::info, "m_gebyte" + m_gebyte.toStdString());
    quint16 const port = static_cast<quint16>(m_port.toUInt());
    // Phase and time are set before the connect begins, so that onConnected() can move on to
    // LaserOn without being overwritten, and CheckLaserStatus() can time the attempt.
    m_phase = Phase::Connecting;
    m_phaseSince = SteadyMs();
    m_socket->connectToHost(m_name, port, QIODevice::ReadWrite);
    Log(common::info, "LaserUst05la Laser IP: " + m_name.toStdString() + ", port: " + std::to_string(port));
}

void LaserUst05la::onConnected() {
    m_connected = true;
    Log(common::info, "LaserUst05la Laser init ok.  Laser status: " + std::to_string(static_cast<int>(m_socket->state())));
    std::cout << "Laser pose: " << m_params.laserPose.x << " " << m_params.laserPose.y << " "
              << m_params.laserPose.theta << std::endl;
    // Start sequence: laser on now, the first scan request 500 ms later, scanning 500 ms after that.
    WriteToLaser(0);
    m_phase = Phase::LaserOn;
    m_phaseSince = SteadyMs();
}

void LaserUst05la::CloseLaser() {
    if (m_socket == nullptr) return;
    // The stop command has to be written while the socket is still open.
    WriteToLaser(1);
    m_socket->close();
}

// Sends the command chosen by type: 0 laser on, 1 stop, 2 the scan request, 4 RB; other numbers
// send nothing and return false. Type 2 needs the command built by SetupGeometry(). True means
// that the socket took the bytes, not that the lidar answered.
bool LaserUst05la::WriteToLaser(int type) {
    if (m_socket == nullptr) return false;
    QByteArray bytes;
    switch (type) {
        case 0:
            bytes = "BM";
            break;
        case 1:
            bytes = "QT";
            break;
        case 2:
            bytes = m_gebyte.toUtf8();
            break;
        case 4:
            bytes = "RB";
            break;
        default:
            return false;
    }
    bytes.append(kLf);
    // Queued on the socket; Qt writes it from the worker's event loop, nothing waits here.
    qint64 const n = m_socket->write(bytes);
    if (n != bytes.size()) {
        std::printf("[ LaserUst05la ] Send Failed. Data:%s\n", hexBytes(bytes, false).c_str());
        return false;
    }
    m_socket->flush();
    return true;
}

void LaserUst05la::onReadyRead() {
    if (m_socket != nullptr) appendReceived(m_socket->readAll());
}

void LaserUst05la::appendReceived(QByteArray const& bytes) {
    m_readBuffer.append(bytes);
    // ParseData() takes at most one reply per call, so several may be queued here. Past the limit
    // all of them are dropped together.
    if (m_readBuffer.size() > kMaxBuffer) {
        Log(common::error, "Ust05la dropped " + std::to_string(m_readBuffer.size()) + " received bytes without a reply");
        m_readBuffer.clear();
    }
}

int LaserUst05la::decode3(char const* p) {
    if (p[0] < 0x30 || p[1] < 0x30 || p[2] < 0x30) return 0;
    // Each character carries six bits above 0x30, the highest first. "1Dh" is 1, 20 and 56, so
    // 4096 + 1280 + 56 = 5432, which as a distance is 5.432 m.
    return (p[0] - 0x30) * 4096 + (p[1] - 0x30) * 64 + (p[2] - 0x30);
}

// The check character is the low six bits of the byte sum plus 0x30. For the line "1Dh" the sum is
// 49 + 68 + 104 = 221, the low bits are 29, and 29 + 48 = 77 is the character M.
bool LaserUst05la::CheckSum(QByteArray const& line, int sum) {
    int total = 0;
    for (char c : line) total += static_cast<unsigned char>(c);
    int const computed = total & 0x3F;
    if (computed + 0x30 != sum) {
        std::printf("Sum check error. Recv sum: %d, calculate sum:%d \n", sum - 0x30, computed);
        return false;
    }
    return true;
}

bool LaserUst05la::isPointInRange(double const& angle, double const& range) const {
    return range > 0.02 && range <= m_params.max_range && angle >= m_params.min_angle && angle <= m_params.max_angle;
}

void LaserUst05la::ParseData(QByteArray& data) {
    if (m_readBuffer.size() < 2) return;
    int hit = -1;
    for (int i = 0; i + 1 < m_readBuffer.size(); i += 2) {
        if ((m_readBuffer[i] == 'B' && m_readBuffer[i + 1] == 'M') ||
            (m_readBuffer[i] == 'G' && m_readBuffer[i + 1] == 'E')) {
            hit = i;
            break;
        }
    }
    if (hit < 0) {
        m_readBuffer.clear();
    } else if (hit > 0) {
        m_readBuffer.remove(0, hit);
    }
    if (m_readBuffer.startsWith("BM")) {
        int const end = m_readBuffer.indexOf(QByteArray("\n\n"));
        // The answer to BM ends with an empty line. Until that has arrived the buffer is left as
        // it is; a reply behind it is taken by a later call.
        if (end >= 0) m_readBuffer.remove(0, end + 2);
        return;
    }
    if (m_readBuffer.startsWith("GE")) {
        int const length = m_replyLength;
        // The lower bound turns away a length that was never set and keeps the fixed positions
        // tested below inside the reply. A shorter buffer waits for more bytes.
        if (length <= 23 || m_readBuffer.size() < length) return;
        auto lf = [&](int at) { return m_readBuffer[at] == kLf; };
        // The echoed command fills bytes 0 to 11, two short header lines end at 16 and 22, and the
        // data starts at 23. The last two line feeds close the final data line and the reply.
        if (!lf(12) || !lf(16) || !lf(22) || !lf(length - 2) || !lf(length - 1)) {
            // Not a reply of the expected shape: drop its head so that the search moves on.
            Log(common::error, "Ust05la reply without the line feeds of a " + std::to_string(length) +
                                   "-byte scan; dropped");
            // Removing two bytes keeps the search on even offsets and stops it from finding the
            // same head again.
            m_readBuffer.remove(0, 2);
            return;
        }
        QByteArray joined;
        int pos = 23;
        bool good = true;
        while (pos < length) {
            int const end = m_readBuffer.indexOf(kLf, pos);
            if (end < 0 || end > length - 1 || end - pos < 1) {
                good = false;
                break;
            }
            // The character before the line feed is the check character and is not data. A full
            // first line has its data at 23 to 86, the check character at 87 and the line feed at
            // 88.
            QByteArray const line = m_readBuffer.mid(pos, end - pos - 1);
            int const sum = static_cast<unsigned char>(m_readBuffer[end - 1]);
            if (!CheckSum(line, sum)) {
                Log(common::error, "Ust05la check failed the index: " + std::to_string(length));
                good = false;
                break;
            }
            joined.append(line);
            pos = end + 1;
            if (pos < m_readBuffer.size() && m_readBuffer[pos] == kLf) break;  // the closing empty line
        }
        // One bad line costs the whole scan: data stays untouched, yet the full reply is removed
        // so that the next call starts behind it. The size test guarantees convert() six
        // characters per beam.
        if (good && joined.size() == 6 * m_iBeamNums) data = joined;
        m_readBuffer.remove(0, length);
        return;
    }
    if (!m_readBuffer.isEmpty()) {
        std::string text = "Ust05la m_readBuffer at(0) (1):";
        text.push_back(m_readBuffer[0]);
        text.push_back(' ');
        if (m_readBuffer.size() > 1) text.push_back(m_readBuffer[1]);
        Log(common::info, text);
        m_readBuffer.clear();
    }
}

void LaserUst05la::ReadLaserData() {
    if (!m_connected) return;
    std::int64_t const now = SteadyMs();
    if (m_phase == Phase::LaserOn) {
        if (now - m_phaseSince < kPauseMs) return;
        WriteToLaser(2);
        m_phase = Phase::FirstRequest;
        m_phaseSince = now;
        return;
    }
    if (m_phase == Phase::FirstRequest) {
        if (now - m_phaseSince < kPauseMs) return;
        // Scanning starts within this same call, so a reply to the first request can be parsed
        // right away.
        m_phase = Phase::Scanning;
        if (m_reconnecting) {
            m_reconnecting = false;
            Log(common::error, "Laser Ust05la reconnect success");
            // Drops bytes left from the old connection together with what arrived during the start
            // sequence. The timer restart below lets the status check count from the start of
            // scanning.
            m_readBuffer.clear();
            m_timeLastLaser.restart();
        }
    }
    if (m_phase != Phase::Scanning) return;
    // Parsing runs on each scanning call but requests go out on one in five, so there are more
    // chances to cut replies than there are requests.
    if (++m_requestCounter > 4) {
        WriteToLaser(2);
        m_requestCounter = 0;
    }
    QByteArray data;
    ParseData(data);
    if (!data.isEmpty()) convert(data);
}

// Needs at least six characters per beam in data, since the records are read by pointer without a
// length check.
void LaserUst05la::convert(QByteArray const& data) {
    int const n = m_iBeamNums;
    double const step = m_angleStepDeg * algo::kDegToRad;
    bool const save = SaveScan();
    algo::LaserScan points;
    std::vector<double> intensities;
    // Runs from the last beam to the first, so points are reported in that order; mirroring
    // changes the angle and not the order.
    for (int i = n - 1; i >= 0; --i) {
        char const* record = data.constData() + 6 * i;
        double const range = decode3(record) / 1000.0;
        int const k = m_params.isMirror ? n - 1 - i : i;
        // The 270 degree field is centred on zero: at 0.25 degrees per step, k = 0 is -135
        // degrees, k = 540 is 0 and k = 1080 is +135.
        double const angle = step * k - 2.356194490192305;
        double const intensity = static_cast<double>(decode3(record + 3));
        if (isPointInRange(angle, range)) {
            points.push_back(laser::toRobotFrame(range * std::cos(angle), range * std::sin(angle), m_params.laserPose));
            intensities.push_back(intensity);
        } else if (save) {
            // With SaveScan() true, rejected beams are kept as origin points with intensity 0, so
            // both lists have one entry per beam.
            points.emplace_back(0.0, 0.0);
            intensities.push_back(0.0);
        }
    }
    if (points.empty()) Log(common::info, "Ust05l Empty Data");
    ReportLaserData(points, intensities);
}

void LaserUst05la::CheckLaserStatus() {
    if (m_phase == Phase::Refused) return;
    int const t = m_timeLastLaser.elapsed();
    if (t <= 250) {
        reportLevel(laser::LASER_EXC_NORMAL);
        return;
    }
    reportLevel(laser::LASER_EXC_TIMEOUT);
    int const state = m_socket != nullptr ? static_cast<int>(m_socket->state()) : 0;
    Log(common::error, "Ust05la Laser timeout. Laser status: " + std::to_string(state) +
                           ", m_timeLastLaser.elapsed(): " + std::to_string(t) +
                           ", buffer size: " + std::to_string(m_readBuffer.size()));
    Log(common::debug, "m_readBuffer: " + hexBytes(m_readBuffer, true));
    if (m_timeLastLaser.elapsed() <= 1000) return;
    std::int64_t const now = SteadyMs();
    // One attempt at a time (a connect gets 1 s), at most once a second.
    if (m_phase == Phase::Connecting && now - m_phaseSince <= 1000) return;
    if (!m_retry.due(now)) return;
    m_connected = false;
    // Deleting the socket also removes its handlers, which use it as their context. A new one must
    // be in place before InitLaser(), which returns without doing anything when there is none.
    delete m_socket;
    m_socket = new QTcpSocket();
    reportLevel(laser::LASER_EXC_RECONNECT);
    m_reconnecting = true;
    m_phase = Phase::Idle;
    InitLaser();
}
