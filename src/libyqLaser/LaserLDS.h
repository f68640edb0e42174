#pragma once
// LaserLDS: the LDS family of 2-D lidars over UDP ("LDS-E300-E" sweeping 0°..360° clockwise,
// "LDS-50C-E" and "LDS-E200-E" sweeping 18°..378° counter-clockwise). InitLaser() binds the data socket
// (the configured port, else one of the system's choice), sends the start command "0x00" to the
// lidar's command port (6543) and starts the process-wide version reporter. The lidar answers with data
// packets (sync C7 FA, N points, start and end angle in millidegrees, N distances, N angle offsets, N
// intensities, a 16-bit checksum) and 128-byte warning messages ("LMSG", fault flag at 36, code at 40).
//
// Revolutions: a packet starting at the model's first angle after one that ended at its last angle
// publishes the revolution collected so far; points above 180° are carried into the next revolution at
// angle − 360°, so a published scan runs from −180° to +180°.
//
// Cutting: all of the buffer on each read tick, packet after packet, except that a warning message ends
// the tick. The buffer holds at most kMaxBuffer bytes (the oldest are dropped). Only datagrams from the
// configured lidar address are taken (laser::UdpPeerFilter).
//
// Status check: level 0 while scans come, 1 after 250 ms of silence, past 1000 ms the socket is replaced
// once (level 2), past 5000 ms InitLaser() again, then every 5 s (not on every check) while the lidar
// stays silent. A warning with fault flag 1 reports level 4.
//
// Threading: worker thread only (the socket lives there).

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "libyqLaser/AbstractLaser.h"
#include "libyqLaser/LaserCommon.h"
#include "libyqLaser/UdpPeerFilter.h"

class QUdpSocket;

class LaserLDS : public AbstractLaser {
public:
    static constexpr int kCommandPort = 6543;
    static constexpr int kWarnSize = 128;
    static constexpr int kMaxBuffer = 1 << 20;
    static constexpr std::int64_t kReinitMs = 5000;

    // `startReporter` runs at every InitLaser(); the default initialises the process-wide
    // LDSVersionReporter.
    explicit LaserLDS(std::string const& model, int commandPort = kCommandPort,
                      std::function<void()> startReporter = {});
    ~LaserLDS() override;

    void ReadLaserData() override;
    void CheckLaserStatus() override;
    void InitLaser() override;
    void CloseLaser() override {}

    bool IsFirstPackInCircle(QByteArray const& packet);
    // False (with a log line) when the packet is shorter than 5·N + 30 or its checksum differs.
    bool ValidateChecksum(char const* data, std::size_t len);
    bool ParseData(QByteArray& packet);
    void packageLaser();
    void ParseWarn(QByteArray const& message);
    bool isPointInRange(double angle, double range) const;

    // The checksum of a packet of `len` bytes with N points (no length check).
    static std::uint16_t checksumOf(unsigned char const* data, int points);

    // For tests.
    void appendReceived(QByteArray const& bytes);
    QByteArray const& buffer() const { return m_recvBuffer; }
    int localPort() const;
    bool reversed() const { return m_reversed; }
    std::string const& model() const { return m_model; }
    std::uint32_t circleStart() const { return m_circleStart; }
    std::uint32_t circleEnd() const { return m_circleEnd; }
    std::uint32_t lastEndAngle() const { return m_lastEndAngle; }
    std::vector<double> const& angles() const { return m_angle; }
    std::vector<double> const& nextAngles() const { return m_nextAngle; }

private:
    void onReadyRead();

    int m_packLen = 0;
    std::uint32_t m_lastEndAngle = 0;
    QByteArray m_frame;
    bool m_reconnecting = false;
    QUdpSocket* m_udpSocket = nullptr;  // owned
    QByteArray m_recvBuffer;
    std::vector<double> m_dist;
    std::vector<double> m_intensity;
    std::vector<double> m_angle;
    std::vector<double> m_nextAngle;
    std::vector<double> m_nextDist;
    std::vector<double> m_nextIntensity;
    bool m_circleStarted = false;
    std::string m_model;
    std::uint32_t m_circleStart = 0;
    std::uint32_t m_circleEnd = 0;

    int m_commandPort;
    std::function<void()> m_startReporter;
    laser::UdpPeerFilter m_peerFilter;
    std::int64_t m_lastInitAt = 0;
};
