#pragma once
// LaserQtUdp: what the UDP lidars read with a Qt socket on the worker thread share (LaserLSN301,
// LaserLR1BS5): binding the configured port on every IPv4 interface, handing each datagram from the
// lidar's address to the model's decoder, and the status check that raises the time-out and rebuilds
// the socket after a second of silence.
//
// Status check (every 100 ms): with t the time since the last reported scan, t <= 250 ms gives
// "exception"(7 + location, 0); t > 250 ms gives level 1 and a time-out line, and when t > 1000 ms the
// socket is rebuilt, level 2 is reported and the clock restarted, so rebuilds come at most once a second.
//
// Sender check: when the lidar's name is an IPv4 address only its datagrams are decoded (each stranger
// logged once); without an address every sender is taken.
//
// Threading: everything runs on the worker thread; the socket is created there, so its ready-read
// notification runs in the worker's event loop between the timer calls.

#include <QByteArray>

#include <string>

#include "libyqLaser/AbstractLaser.h"
#include "libyqLaser/UdpPeerFilter.h"

class QUdpSocket;

class LaserQtUdp : public AbstractLaser {
public:
    // `model` prefixes the log texts ("LSN301", "LR1BS5").
    explicit LaserQtUdp(std::string model);
    ~LaserQtUdp() override;

    // Binds a new socket; a failed bind is logged and repaired by the status check.
    void InitLaser() override;
    void CheckLaserStatus() override;
    void CloseLaser() override;
    // Data arrive through the socket's notification; nothing to do on the read tick.
    void ReadLaserData() override {}

    // The bound local port; 0 without a bound socket.
    int boundPort() const;

protected:
    // One datagram from the lidar; the whole datagram as received.
    virtual void onDatagram(QByteArray const& datagram) = 0;
    std::string const& model() const { return m_model; }

private:
    void recvData();

    std::string const m_model;
    QUdpSocket* m_udpSocket = nullptr;  // owned; worker thread
    laser::UdpPeerFilter m_peerFilter;
};
