#pragma once
// LaserSick: SICK scanner speaking CoLa-A (ASCII telegrams framed by 0x02 ... 0x03) over one TCP
// connection (protocol name "sick"). Once connected it asks for the scan configuration
// ("sRN LMPscancfg"), derives the beam count and visible angle from the answer, switches the scan
// output on ("sEN LMDscandata 1") and reads each scan telegram by field position. Distances (mm) become
// robot-frame points, remission values their intensities.
//
// Connection without waiting: InitLaser() starts the connect and returns; the socket's connected
// notification sends the configuration request. The status check reports level 1 after 250 ms without a
// scan and, past 1000 ms, level 2 and a rebuilt connection, at most once a second (one attempt at a
// time). The receive buffer holds at most kMaxBuffer bytes; a stream without 0x03 beyond that is
// dropped with a log line.
//
// With `security` the output-status byte 8 reports the safety field (level 3), held for 5 telegrams.
//
// Threading: worker thread only (the socket lives there).

#include <QByteArray>
#include <QString>
#include <QVector>

#include "libyqLaser/AbstractLaser.h"
#include "libyqLaser/LaserCommon.h"

class QTcpSocket;

class LaserSick : public AbstractLaser {
public:
    static constexpr int kMaxBuffer = 1 << 20;

    LaserSick();
    ~LaserSick() override;

    void ReadLaserData() override;
    void CheckLaserStatus() override;
    void InitLaser() override;
    void CloseLaser() override;

    // Cuts at most one telegram from the buffer and dispatches it (configuration answer or scan).
    void GetLaserData(QVector<long>* dist, QVector<long>* intens);
    void GetVisibleAngle(QByteArray const& telegram, int* beams);
    void GetDistAndIntensity(QByteArray const& telegram, QVector<long>* dist, QVector<long>* intens);
    bool isPointInRange(double const& angle, double const& range) const;
    void SendCmdData(QString const& cmd);

    // For tests: feed bytes as if received; state read-outs.
    void appendReceived(QByteArray const& bytes);
    QByteArray const& buffer() const { return m_recvBuffer; }
    int beams() const { return m_iBeamNums; }
    int visibleAngle() const { return m_visibleAngle; }
    float resolution() const { return m_resolution; }
    bool connected() const { return m_connected; }
    void setConnectedForTest(bool on) { m_connected = on; }
    double firstBeamAngle() const { return minAngle; }
    double beamStep() const { return stepAngle; }

private:
    void onReadyRead();
    void onConnected();
    void reportLevel(int level);

    QTcpSocket* m_socket = nullptr;  // owned
    QByteArray m_recvBuffer;
    float m_resolution = 0;
    int m_visibleAngle = 0;
    int m_safetyHold = 0;
    double minAngle = 0;
    double stepAngle = 0;
    bool m_geometrySet = false;
    bool m_reconnecting = false;
    std::int64_t m_connectStarted = 0;
    bool m_connectReported = false;
    laser::RetryPacer m_retry;
};
