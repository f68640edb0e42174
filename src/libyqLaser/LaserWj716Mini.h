#pragma once
// LaserWj716Mini: the Wj716 mini lidar (270° in 0.25° steps, counter-clockwise, ranges in mm, one
// intensity per beam) over TCP ("wj716mini") or UDP ("wj716mini-udp"). Every frame, commands and data
// alike, is an FF AA frame (length L, frame of L + 4 bytes, check byte at m − 3 = XOR of bytes
// 2..m − 5). InitLaser() sends the start command (on UDP to the command port, 6060 by default) and the
// version query (to the lidar's port); a scan comes in four data packets 1..4 of one scan id, in order.
//
// Frame handling on each read tick (the socket is polled there): every complete frame at the head of
// the buffer, in order. A head other than FF AA, a length beyond kMaxFrame, a wrong check byte or an
// undecodable class drops the whole buffer and recreates the socket (level 2). A data frame with a
// device fault code reports level 4, which stands against later levels 1 and 2 until level 0 or another
// 4 replaces it. A frame too short for the fields read from it (a short answer to the start command)
// is ignored with a log line. Once a scan is converted its packet count is reset, so later frames of
// the same scan id convert nothing.
//
// Status check: level 0 while scans come, 1 after 250 ms of silence, the socket recreated once past
// 1000 ms, InitLaser() past 5000 ms (which restarts the silence clock: every 5 s). Version re-queries
// every 5 s (200 per InitLaser) are deadlines on the base's monotonic clock, checked on read ticks.
// No wait on the worker: a TCP connect completes on a later event. Over UDP only datagrams from the
// configured lidar address are taken.
//
// Threading: worker thread only.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

#include "libyqLaser/AbstractLaser.h"
#include "libyqLaser/LaserCommon.h"
#include "libyqLaser/UdpPeerFilter.h"

class QTcpSocket;
class QUdpSocket;

class LaserWj716Mini : public AbstractLaser {
public:
    enum emProtoType { TCP = 0, UDP = 1 };
    static constexpr int kDefaultCommandPort = 6060;
    // The largest frame taken: header, four times the 1081 beams of a scan, check byte and tail.
    static constexpr int kMaxFrame = 88 + 2 * 4 * 1081;
    static constexpr int kMaxBuffer = 1 << 20;
    static constexpr std::int64_t kRequeryMs = 5000;

    static char const kStartCommand[];
    static char const kStopCommand[];
    static char const kVersionCommand[];

    explicit LaserWj716Mini(int protocol, int commandPort = kDefaultCommandPort);
    ~LaserWj716Mini() override;

    void ReadLaserData() override;
    void CheckLaserStatus() override;
    void InitLaser() override;
    // Logs "Close Laser"; on UDP sends the stop command to the command port.
    void CloseLaser() override;

    // True when byte 0 is 0xFF and the XOR of bytes 2..m − 5 equals byte m − 3 (false when m < 5 or
    // fewer than m bytes are given).
    static bool checkXor(QByteArray const& bytes, int m);
    // Joins one data packet; false when the frame's class or code cannot be decoded.
    bool ParseData(QByteArray const& frame, int m);
    // Sends the level unless a standing device fault (4) refuses a level 1 or 2.
    void UpdateStatus(int level);
    // Drops the buffer, replaces the socket with a new unconnected one, level 2.
    void RecreateLaser();
    // 0.02 < range <= max_range and min_angle <= angle <= max_angle.
    bool isPointInRange(double angle, double range) const;

    // For tests.
    void appendReceived(QByteArray const& bytes);
    // Handles the frames in the buffer as a read tick does, without polling the socket.
    void handleFrames();
    QByteArray const& buffer() const { return m_buffer; }
    int excStatus() const { return m_excStatus; }
    unsigned pkgNumber() const { return m_pkgNumber; }
    int dropCount() const { return m_dropCount; }
    int versionTries() const { return m_versionTries; }
    int localUdpPort() const;
    int recreations() const { return m_recreations; }
    int protocol() const { return m_protocol; }  // TCP or UDP

private:
    void onReadyRead();
    void onConnected();
    void SendGetData();
    void readVersion();
    void packageLaser();
    void makeSocket();
    void send(QByteArray const& bytes, int port);
    // Handles the frame at the head of the buffer; false when nothing more can be done this tick.
    bool handleOne();

    int m_protocol;
    int m_commandPort;
    QTcpSocket* m_tcpSocket = nullptr;  // owned
    QUdpSocket* m_udpSocket = nullptr;  // owned
    bool m_isConnected = false;
    bool m_socketRecreated = false;
    unsigned m_curFrame = 0;
    unsigned m_pkgNumber = 0;
    std::vector<double> m_allDist;
    std::vector<double> m_intensity;
    int m_versionTries = 0;
    int m_dropCount = 0;
    int m_excStatus = 0;
    QByteArray m_buffer;

    laser::UdpPeerFilter m_peerFilter;
    std::int64_t m_requeryAt = -1;
    bool m_reinitialising = false;
    bool m_connectReported = false;
    int m_recreations = 0;
};
