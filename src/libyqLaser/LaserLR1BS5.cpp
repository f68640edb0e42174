/*
 * Builds scans out of range records; m_points and m_intensities carry the unfinished scan from one
 * datagram to the next. The two lists grow together, one intensity per point, because they are
 * reported as a pair. A record beyond kScanEnd triggers the report and is not itself stored.
 */
#include "libyqLaser/LaserLR1BS5.h"

#include <cmath>

#include "libyqLaser/LaserBytes.h"
#include "libyqLaser/LaserCommon.h"
#include "libyqLaser/LaserRegistry.h"

namespace {

constexpr double kScanEnd = 5.846852994180905;  // 335.00° in radians
constexpr int kFirstRecord = 40;
constexpr int kRecordSize = 8;
constexpr int kMaxRecords = 150;

using laser::bytes::le16;

AbstractLaser* createLR1BS5() { return new LaserLR1BS5(); }

}  // namespace

static laser::LaserRegister LaserLR1BS5Register(laser::protocol::kLr1bs5, &createLR1BS5);

LaserLR1BS5::LaserLR1BS5() : LaserQtUdp("LR1BS5") {}

bool LaserLR1BS5::isPointValid(double const& angle, double const& range) const {
    // Adding π lines the window up with the frame used in decodePacket(), where θ = π gives the
    // point (r, 0): limits of ±π/2 accept θ from π/2 to 3π/2.
    return range > 0.02 && range <= m_params.max_range && angle >= m_params.min_angle + M_PI &&
           angle <= m_params.max_angle + M_PI;
}

void LaserLR1BS5::decodePacket(QByteArray const& datagram) {
    auto const* bytes = reinterpret_cast<unsigned char const*>(datagram.constData());
    int const size = datagram.size();
    for (int i = 0; i < kMaxRecords; ++i) {
        int const offset = kFirstRecord + kRecordSize * i;
        // A record cut off by the end of the datagram is not read. The full 150 records need 40 +
        // 150 * 8 = 1240 bytes.
        if (offset + kRecordSize > size) break;
        double alpha = le16(bytes + offset) / 100.0;
        if (m_params.isMirror) alpha = 360 - alpha;
        double const theta = alpha * algo::kDegToRad;
        double const r = le16(bytes + offset + 2) / 1000.0;
        if (theta > kScanEnd) {
            algo::LaserScan points = std::move(m_points);
            std::vector<double> intensities = std::move(m_intensities);
            // A moved-from vector has no promised content, so both are cleared before the next
            // scan fills them.
            m_points.clear();
            m_intensities.clear();
            ReportLaserData(points, intensities);
            return;
        }
        if (isPointValid(theta, r)) {
            m_points.push_back(laser::toRobotFrame(-r * std::cos(theta), r * std::sin(theta), m_params.laserPose));
            m_intensities.push_back(static_cast<double>(le16(bytes + offset + 4)));
        } else if (SaveScan()) {
            m_points.emplace_back(0.0, 0.0);
            m_intensities.push_back(0.0);
        }
    }
}
