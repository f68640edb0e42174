#pragma once
// LaserLR1BS5: single-line lidar sending datagrams of 8-byte records from offset 40 (protocol name
// "lr1bs5"): angle in 0.01° and range in mm, intensity, a spare (little-endian, at most 150 records).
// Records become robot-frame points one by one; a record whose angle passes 335° hands the collected
// scan over and ends the datagram. Socket and status check: LaserQtUdp.
//
// With isMirror the angle α becomes 360° − α. A record is kept when 0.02 m < r <= max_range and its
// angle lies in [min_angle + π, max_angle + π]; the lidar-frame point is (−r cos θ, r sin θ).
//
// Threading: worker thread only.

#include <QByteArray>

#include <vector>

#include "libyqLaser/LaserQtUdp.h"

class LaserLR1BS5 : public LaserQtUdp {
public:
    LaserLR1BS5();

    // Decodes the records of one datagram (every record wholly inside it, at most 150).
    void decodePacket(QByteArray const& datagram);
    bool isPointValid(double const& angle, double const& range) const;

    std::size_t collected() const { return m_points.size(); }

protected:
    void onDatagram(QByteArray const& datagram) override { decodePacket(datagram); }

private:
    std::vector<double> m_intensities;
    algo::LaserScan m_points;
};
