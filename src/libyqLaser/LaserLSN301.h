#pragma once
// LaserLSN301: single-line lidar sending fixed 1206-byte datagrams of twelve 100-byte blocks (protocol
// name "lsn301"). Each block: flag FF EE, azimuth in 0.01° (little-endian), then two groups of sixteen
// 3-byte records (range in 2 mm units, intensity); only record 0 of each group is used. The pairs
// (angle, range) collect in an angle-ordered map; once more than m_scanThousands * 1000 pairs have been
// inserted, the next datagram first hands the map over as one scan. Socket and status check: LaserQtUdp.
//
// Angles run clockwise: the lidar-frame point of (θ, r) is (r cos θ, −r sin θ); the field of view is
// effectiveAngle centred on angle 0; ranges above 0 and up to 100 m are kept.
//
// Threading: worker thread only.

#include <map>

#include "libyqLaser/LaserQtUdp.h"

class LaserLSN301 : public LaserQtUdp {
public:
    static constexpr int kPacketSize = 1206;

    explicit LaserLSN301(int scanThousands = 1);

    // True when every block flag is 0xEEFF. `packet` holds kPacketSize bytes.
    static bool checkPacketValidity(unsigned char const* packet);
    // Inserts the 24 pairs of a valid packet, handing the scan over first when it is full.
    void decodePacket(unsigned char const* packet);
    // Turns the map into one scan (robot frame), reports it and empties the map.
    void packageLaser();
    bool isPointInRange(double range, double angle) const;

    std::map<double, double> const& pairs() const { return m_mapPoint; }
    int scanThousands() const { return m_scanThousands; }

protected:
    void onDatagram(QByteArray const& datagram) override;

private:
    std::map<double, double> m_mapPoint;
    int const m_scanThousands;
    unsigned m_pointNumber = 0;  // pairs inserted since the last scan; this driver's own count
    unsigned m_wrongSize = 0;    // datagrams of another size than 1206, for the log
};
