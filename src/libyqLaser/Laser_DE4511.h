#pragma once
// LaserDE4511: the DE4511 four-layer lidar over TCP (protocol name "DE4511"). After the start command
// "RAuto" 01 87 80 the lidar streams packets, each one angular sector of one layer: the marker "Cloud",
// the layer byte (3 and 4 exchanged), start and end angle (whole degrees, big-endian), the point count
// P and P records of 4 bytes whose first two are the range in mm, little-endian. Points inside the
// window and range are collected per layer; a packet of layer 4 ending at 240° with four layers
// collected completes the revolution, which is turned into one 3-D cloud (each layer tilted about y by
// its elevation 10 − 4·L degrees) and reported through the base's cloud reporting (3-D mount, "pcloud").
// ReadLaserData() does nothing: the socket's notification feeds the cutter.
//
// No waits on the worker: InitLaser() starts a connect; the connected notification sends the start
// command. Status check: level 0 while clouds come, level 1 after 250 ms of silence, past 1000 ms the
// connection is rebuilt (level 2); InitLaser() restarts the silence clock, so about once a second.
//
// Bounds: the receive buffer holds at most kMaxBuffer bytes (the oldest are dropped); a revolution that
// never closes is dropped once it holds more than kMaxRevolutionPoints points.
//
// Threading: worker thread only.

#include <QByteArray>

#include <map>

#include "libyqLaser/AbstractLaser.h"

class QTcpSocket;

class LaserDE4511 : public AbstractLaser {
public:
    static constexpr int kMaxBuffer = 1 << 20;
    static constexpr std::size_t kMaxRevolutionPoints = 200000;
    static constexpr int kStartAngleLow = 3;
    static constexpr int kStartAngleHigh = 2;
    static constexpr int kEndAngleLow = 5;
    static constexpr int kEndAngleHigh = 4;
    static constexpr int kPointNumLow = 7;
    static constexpr int kPointNumHigh = 6;

    LaserDE4511();
    ~LaserDE4511() override;

    void ReadLaserData() override {}
    void CheckLaserStatus() override;
    void InitLaser() override;
    void CloseLaser() override;

    // Writes the start command; true when all 8 bytes were queued on a connected socket.
    bool BeginScan();
    // Appends received bytes and handles every complete packet in them.
    void OnReceived(QByteArray const& bytes);
    // Handles at most one packet; true when one was consumed.
    bool ParseData();
    // Byte base+low plus 256 × byte base+high of the buffer (unsigned).
    int CombinedValue(int const& base, int const& low, int const& high) const;
    bool IsPointValid(double const& angle, double const& range) const;
    // Appends the points of all layers, ascending, each tilted by its layer's elevation.
    void ScanToPointCloud(Cloud& cloud) const;

    // For tests.
    QByteArray const& buffer() const { return m_dataBuffer; }
    std::map<int, algo::LaserScan> const& layers() const { return m_layers; }
    bool connected() const;

private:
    void OnReadyRead();
    void onConnected();
    void reportLevel(int level);

    std::map<int, algo::LaserScan> m_layers;
    QTcpSocket* m_socket = nullptr;  // owned
    QByteArray m_dataBuffer;
    int m_lastPointNum = 0;
    std::size_t m_revolutionPoints = 0;
};
