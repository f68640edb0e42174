#pragma once
// LaserWj716: Wj716 2-D lidar (270° in 811 beams of 1/3°, ranges in mm, one intensity per beam), read
// over TCP ("wj716") or UDP ("wj716udp"). The lidar streams on its own in 898-byte frames that begin
// with 02 02 02 02; one scan is four frames (distances of beams 0..404 and 405..810, then the
// intensities of the same halves), joined by the scan counter. The driver's one command is the version
// query (FF AA ..., check byte 0x1F); the firmware and algorithm texts of the reply are logged and
// published in the data pool as "wj716_version_<location>".
//
// Timing without waits on the worker: InitLaser() starts a connect (TCP) or binds (UDP) and returns.
// The version query is re-sent every 5 s (201 times per InitLaser), the version re-published every
// 30 s; both are deadlines on the base's monotonic clock, checked on every read tick. Status check:
// level 0 while scans come, level 1 after 250 ms of silence, past 1000 ms the socket is replaced once
// (level 2), past 5000 ms the version is forgotten and InitLaser() runs again, at most once a second,
// until scans come or a TCP connect succeeds.
//
// Cutting: every complete frame in the buffer is handled on each read tick, in order (the lidar sends
// 100 frames a second). The buffer holds at most kMaxBuffer bytes; beyond it the oldest are dropped.
// Over UDP only datagrams from the configured lidar address are taken (laser::UdpPeerFilter).
//
// Threading: worker thread only (the sockets live there).

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

#include "libyqLaser/AbstractLaser.h"
#include "libyqLaser/LaserCommon.h"
#include "libyqLaser/UdpPeerFilter.h"

class QTcpSocket;
class QUdpSocket;

namespace laser {

// What the Wj716 family shares.
namespace wj716 {

// 0..9 for '0'..'9', 10..15 for 'A'..'F' and 'a'..'f', 0xFF for any other character.
char ConvertHexChar(char ch);
// Hex text ("FF AA 00 ...") to bytes: blanks skipped, two digits make one byte, a lone last digit is
// dropped.
QByteArray QString2Hex(QString const& text);
// Bytes as lowercase hexadecimal; `separator` between bytes (0 for none). At most `limit` bytes are
// written (negative: all), followed by "..." when more were there.
std::string toHex(QByteArray const& bytes, char separator, int limit = -1);

// One scan of the family converted to points (see ConvertScan).
struct Conversion {
    algo::LaserScan scan;       // accepted points (plus (0, 0) for rejected beams with saveScan)
    algo::LaserScan complete;   // one point per beam, (0, 0) for rejected beams
    std::vector<double> intensities;
    bool withIntensities = false;  // exactly one intensity per distance came
};

// Beam geometry of a model: Wj716 scans clockwise (point (r cos a, −r sin a), window on −a), the mini
// counter-clockwise (point (r cos a, r sin a), window on a); a = (k · step − 135°) in radians with the
// truncated degree factor, k = i or, mirrored, n − 1 − i.
struct Geometry {
    double stepDeg;
    bool clockwise;
};

// Near-beam filter (r < 2.0 m, intensity < 350, jump to the previous beam's raw range > 0.015 m: the
// beam is dropped), angle window, 0.02 m < r <= max_range, mounting pose.
Conversion ConvertScan(std::vector<double> const& dist, std::vector<double> const& intensity,
                       tagRobotLasersParams const& params, bool saveScan, Geometry geometry);

}  // namespace wj716
}  // namespace laser

class LaserWj716 : public AbstractLaser {
public:
    enum emProtolType { TCP = 0, UDP = 1 };
    static constexpr int kFrameSize = 898;
    static constexpr int kBeams = 811;
    static constexpr int kVersionReplySize = 127;
    static constexpr int kMaxBuffer = 1 << 20;
    static constexpr std::int64_t kRequeryMs = 5000;
    static constexpr std::int64_t kRepublishMs = 30000;

    explicit LaserWj716(int protocol);
    ~LaserWj716() override;

    // One step of the cutter per complete frame in the buffer; the version deadlines.
    void ReadLaserData() override;
    // Silence watchdog; see the class comment.
    void CheckLaserStatus() override;
    void InitLaser() override;
    void CloseLaser() override {}

    // True when byte 0 is 0x02 and the XOR of bytes 8..length−2 equals byte length−1 (length <= 9:
    // the XOR is 0 and is compared with byte 8). False when the array is shorter than length.
    static bool checkXor(QByteArray const& bytes, int length);
    // 0.02 < range <= max_range and min_angle <= −angle <= max_angle.
    bool isPointInRange(double angle, double range) const;
    // Joins one 898-byte scan frame (checks, part number, counter) and converts a complete scan.
    void ParseData(QByteArray const& frame);
    // Reads the two version texts of a 127-byte reply; publishes the first one after start or silence.
    void ParseVersion(QByteArray const& reply);

    // For tests: bytes as if received; read-outs.
    void appendReceived(QByteArray const& bytes);
    QByteArray const& buffer() const { return m_readBuffer; }
    std::string const& versionText() const { return m_versionText; }
    std::string const& versionKey() const { return m_versionKey; }
    int versionTries() const { return m_versionTries; }
    bool connected() const { return m_isConnected; }
    int protocol() const { return m_protocol; }  // TCP or UDP
    // Local port of the UDP socket (0 when unbound or TCP).
    int localUdpPort() const;

private:
    // One step of the cutter; true when a scan frame was handled (another may follow).
    bool cutOne();
    void onReadyRead();
    void onConnected();
    void readVersion();
    void sendVersion();
    void packageLaser();
    void makeSocket();
    void reportLevel(int level);

    int m_protocol;
    bool m_isConnected = false;
    QTcpSocket* m_tcpSocket = nullptr;  // owned
    QUdpSocket* m_udpSocket = nullptr;  // owned
    QByteArray m_readBuffer;
    int m_readIndex = 0;
    std::vector<double> m_allDist;
    std::vector<double> m_intensity;
    QString m_firmwareVersion;
    QString m_algoVersion;
    std::string m_versionText;
    std::string m_versionKey;
    int m_curFrame = 0;
    int m_versionTries = 0;
    bool m_socketRecreated = false;

    laser::UdpPeerFilter m_peerFilter;
    std::int64_t m_requeryAt = -1;    // next version query; -1: none pending
    std::int64_t m_republishAt = -1;  // next publication; -1: none pending
    bool m_reinitialising = false;    // a re-initialisation after silence waits for its connect
    std::int64_t m_connectStarted = 0;
    bool m_connectReported = false;
    laser::RetryPacer m_retry;
};
