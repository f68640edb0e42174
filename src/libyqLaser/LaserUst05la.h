#pragma once
// LaserUst05la: Ust05la lidar polled over TCP with the SCIP 2.0 text protocol (protocol name
// "ust05la"). Each "GE" request returns one scan of N records (3 characters of distance, 3 of
// intensity, six bits per character) in lines of at most 64 data characters, each closed by a check
// character and a line feed; every line is checked, and a scan whose data is exactly 6·N characters is
// turned into robot-frame points inside the configured window and range.
//
// No waits on the worker: InitLaser() starts the connect; once connected the start sequence ("BM",
// 500 ms, the first "GE", 500 ms) runs as states left on later read ticks, with the same bytes in the
// same order. While scanning, every fifth read tick sends the next "GE". The status check reports
// level 1 after 250 ms without a scan and, past 1000 ms, level 2 and a new connection at most once a
// second. A step that gives no valid command (N − 1 beyond four digits, not positive) refuses to start
// with level 5.
//
// Cutting: replies are searched at even offsets for "BM" or "GE"; a "GE" reply with a line feed missing
// where the format puts one is dropped with a log line and the search resumes behind its head. The
// buffer holds at most kMaxBuffer bytes. Intensities are reported one per kept point, in point order.
//
// Threading: worker thread only (the socket lives there).

#include <QByteArray>
#include <QString>

#include "libyqLaser/AbstractLaser.h"
#include "libyqLaser/LaserCommon.h"

class QTcpSocket;

class LaserUst05la : public AbstractLaser {
public:
    static constexpr int kMaxBuffer = 1 << 20;

    LaserUst05la();
    ~LaserUst05la() override;

    void ReadLaserData() override;
    void CheckLaserStatus() override;
    void InitLaser() override;
    void CloseLaser() override;

    // Scan geometry and command from angle_step; false (and nothing set) when the step gives no valid
    // command.
    bool SetupGeometry();
    bool WriteToLaser(int type);
    // Cuts one reply; `data` receives the joined data characters of a good scan reply.
    void ParseData(QByteArray& data);
    bool CheckSum(QByteArray const& line, int sum);
    bool isPointInRange(double const& angle, double const& range) const;
    // Decodes a 3-character six-bit value; 0 when a character is below '0'.
    static int decode3(char const* p);

    // For tests.
    void appendReceived(QByteArray const& bytes);
    QByteArray const& buffer() const { return m_readBuffer; }
    QString const& command() const { return m_gebyte; }
    int replyLength() const { return m_replyLength; }
    int beams() const { return m_iBeamNums; }
    bool scanning() const { return m_phase == Phase::Scanning; }

private:
    enum class Phase { Idle, Connecting, LaserOn, FirstRequest, Scanning, Refused };

    void onReadyRead();
    void onConnected();
    void reportLevel(int level);
    void convert(QByteArray const& data);

    QTcpSocket* m_socket = nullptr;  // owned
    QByteArray m_readBuffer;
    int m_replyLength = 0;
    int m_requestCounter = 0;
    float m_angleStepDeg = 0;
    QString m_gebyte;
    Phase m_phase = Phase::Idle;
    std::int64_t m_phaseSince = 0;
    bool m_reconnecting = false;
    laser::RetryPacer m_retry;
};
