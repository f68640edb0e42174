/*
 * Gathers angle and range pairs from many datagrams in a map sorted by angle and turns the map
 * into one scan when enough pairs have come in. onDatagram() checks size and block flags first,
 * because decodePacket() reads at fixed offsets without looking at the length. The full-scan test
 * runs before a packet's pairs are inserted, so they open the next scan.
 */
#include "libyqLaser/LaserLSN301.h"

#include <cmath>

#include "libyqLaser/LaserBytes.h"
#include "libyqLaser/LaserCommon.h"
#include "libyqLaser/LaserRegistry.h"

namespace {

using laser::bytes::kTwoPi;

using laser::bytes::le16;

AbstractLaser* createLSN301() { return new LaserLSN301(1); }

}  // namespace

static laser::LaserRegister LaserLSN301Register(laser::protocol::kLsn301, &createLSN301);

LaserLSN301::LaserLSN301(int scanThousands) : LaserQtUdp("LSN301"), m_scanThousands(scanThousands) {}

void LaserLSN301::onDatagram(QByteArray const& datagram) {
    if (datagram.size() != kPacketSize) {
        // The lidar sends nothing else; a stray datagram is dropped, reception goes on.
        if (m_wrongSize++ % 1000 == 0) {
            Log(common::error, "LSN301 dropped a datagram of " + std::to_string(datagram.size()) + " bytes (expected 1206)");
        }
        return;
    }
    auto const* packet = reinterpret_cast<unsigned char const*>(datagram.constData());
    if (!checkPacketValidity(packet)) return;
    decodePacket(packet);
}

bool LaserLSN301::checkPacketValidity(unsigned char const* packet) {
    for (int b = 0; b < 12; ++b) {
        if (le16(packet + 100 * b) != 0xEEFF) return false;
    }
    return true;
}

void LaserLSN301::decodePacket(unsigned char const* packet) {
    double azimuth[12];
    for (int b = 0; b < 12; ++b) azimuth[b] = (le16(packet + 100 * b + 2) / 100.0) * algo::kDegToRad;
    double mid[12];
    double gap = 0;
    for (int b = 0; b < 12; ++b) {
        if (b < 11) {
            gap = azimuth[b + 1] - azimuth[b];
            if (gap < 0) gap += kTwoPi;
        }
        // Block angles 359.9° and 0.3° give a gap of −359.6°, corrected to 0.4°; the middle,
        // 360.1°, then wraps to 0.1°.
        mid[b] = azimuth[b] + gap / 2;  // the last block reuses the gap before it
        if (mid[b] > kTwoPi) mid[b] -= kTwoPi;
    }
    // With m_scanThousands = 1, 42 packets bring 42 * 24 = 1008 pairs, so the 43rd triggers the
    // report. The counter counts insertions: a repeated angle overwrites its map entry, and the
    // map may hold fewer pairs.
    if (m_pointNumber > static_cast<unsigned>(m_scanThousands) * 1000u) {
        packageLaser();
        m_pointNumber = 0;
    }
    for (int b = 0; b < 12; ++b) {
        m_mapPoint[azimuth[b]] = le16(packet + 100 * b + 4) * 0.002;
        // Offset 52 is the second group: 4 + 16 * 3. It was measured half a block later, hence the
        // middle angle. A raw range of 5000 gives 10 m.
        m_mapPoint[mid[b]] = le16(packet + 100 * b + 52) * 0.002;
        m_pointNumber += 2;
    }
}

bool LaserLSN301::isPointInRange(double range, double angle) const {
    double const h = m_params.effectiveAngle / 2;
    if (!(range > 0 && range <= 100)) return false;
    // The field of view straddles angle 0, so it is two intervals: an effectiveAngle of π accepts
    // 0 to π/2 and 3π/2 to 2π.
    return (angle >= 0 && angle <= h) || (angle >= kTwoPi - h && angle <= kTwoPi);
}

void LaserLSN301::packageLaser() {
    algo::LaserScan points;
    points.reserve(m_mapPoint.size());
    for (auto const& pair : m_mapPoint) {
        double const theta = pair.first;
        double const r = pair.second;
        if (isPointInRange(r, theta)) {
            points.push_back(laser::toRobotFrame(r * std::cos(theta), -r * std::sin(theta), m_params.laserPose));
        } else if (SaveScan()) {
            points.emplace_back(0.0, 0.0);
        }
    }
    if (points.empty()) Log(common::error, "LSN301 Empty Data. m_mapPoint size: " + std::to_string(m_mapPoint.size()));
    ReportLaserData(points);
    m_mapPoint.clear();
}
