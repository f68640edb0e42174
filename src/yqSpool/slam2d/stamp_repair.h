#pragma once
// Makes the stamps of a mapping run usable when the sensors' clock is not: a lidar driver that stamps
// coarsely (whole seconds), not at all (zero or one constant stamp) or a clock that steps back.
//
// Scans: a stamp equal to or before the previous scan's (as repaired) is replaced by that stamp plus
// the scan period. Odometry: a sample whose stamp does not increase on the newest accepted odometry
// stamp carries no usable time; the newest such sample is held and stamped with the next scan's
// stamp, so that the scan finds the odometry that arrived just before it at its own time. With a
// clock that is sound nothing changes.
//
// Threading: none; the map builder calls it under its queue mutex, a test from one thread.

#include <cstdint>
#include <optional>

#include "yqSpool/slam2d/range_data.h"

namespace slam2d {

class StampRepair {
public:
    // `scan_period_ms` 0 is taken as 1 ms (a stamp must increase).
    explicit StampRepair(uint64_t scan_period_ms);

    // The stamp the scan gets; counts a repair.
    uint64_t Scan(uint64_t stamp);
    // Odometry in arrival order: the sample to queue now (with its stamp), or none when it is held for
    // the next scan (TakeHeldOdometry).
    std::optional<OdometryData> Odometry(OdometryData const& odometry);
    // After Scan: the held odometry sample stamped with that scan's stamp (or the newest odometry
    // stamp, whichever is later), to be queued ahead of the scan; none when nothing is held.
    std::optional<OdometryData> TakeHeldOdometry();

    int64_t num_repaired_scans() const { return num_repaired_scans_; }
    int64_t num_restamped_odometry() const { return num_restamped_odometry_; }

private:
    uint64_t const period_ms_;
    std::optional<uint64_t> last_scan_;
    std::optional<uint64_t> newest_odometry_;
    std::optional<OdometryData> held_;
    int64_t num_repaired_scans_{0};
    int64_t num_restamped_odometry_{0};
};

}  // namespace slam2d
