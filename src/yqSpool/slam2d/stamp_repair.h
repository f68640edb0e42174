#pragma once
// Makes the stamps of a mapping run usable when the sensors' clock is not: a lidar driver that stamps
// coarsely (whole seconds), not at all (zero or one constant stamp), or a clock that jumps (a time sync
// after a start with a wrong clock).
//
// Scans: a stamp equal to or before the previous scan's (as repaired) is replaced by that stamp plus
// the scan period. A stamp before the previous scan's own, or further ahead of it than the longest
// pause of a lidar feed (`max_jump_ms`), is a jump of the clock: it too becomes the previous stamp plus
// the period, and the stamps that follow keep the new clock's intervals, shifted onto the run's time
// line. Whether the clock really jumped is judged on the next scan: when that one continues the clock
// from before the jump and not the new one, the jump was one bad stamp and the old clock stays.
//
// Odometry shares the scans' clock. A sample whose stamp (on the run's time line) does not increase on
// the newest accepted odometry stamp, or lies more than `max_jump_ms` ahead of it (a jump the scans
// have not yet confirmed), carries no usable time; the newest such sample is held and stamped with the
// next scan's stamp, so that the scan finds the odometry that arrived just before it at its own time.
// With a clock that is sound nothing changes.
//
// Threading: none; the map builder calls it under its queue mutex, a test from one thread.

#include <cstdint>
#include <optional>

#include "yqSpool/slam2d/range_data.h"

namespace slam2d {

class StampRepair {
public:
    // `scan_period_ms` 0 is taken as 1 ms (a stamp must increase).
    StampRepair(uint64_t scan_period_ms, uint64_t max_jump_ms);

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
    // After Scan: the size of the clock jump that scan's stamp made (ms, negative back), 0 for none.
    int64_t last_clock_jump_ms() const { return last_jump_ms_; }
    int64_t num_clock_jumps() const { return num_clock_jumps_; }
    // After Scan: whether its stamp did not increase and was replaced, with no jump of the clock.
    bool last_scan_restamped() const { return last_restamped_; }

private:
    uint64_t const period_ms_;
    uint64_t const max_jump_ms_;
    std::optional<uint64_t> last_scan_;        // repaired
    uint64_t last_scan_raw_{0};                // as stamped, valid with last_scan_
    uint64_t offset_ms_{0};                    // clock to time line (modulo 2^64); the scans'
    uint64_t odometry_offset_ms_{0};           // the odometry's: the scans' once confirmed by a second scan
    std::optional<uint64_t> before_jump_raw_;  // the scan before an unconfirmed jump, as stamped
    uint64_t before_jump_offset_ms_{0};
    std::optional<uint64_t> newest_odometry_;
    std::optional<OdometryData> held_;
    int64_t num_repaired_scans_{0};
    int64_t num_restamped_odometry_{0};
    int64_t num_clock_jumps_{0};
    int64_t last_jump_ms_{0};
    bool last_restamped_{false};
};

}  // namespace slam2d
