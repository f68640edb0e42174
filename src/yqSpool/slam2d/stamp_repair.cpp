// Stamp repair of scans and odometry.
#include "yqSpool/slam2d/stamp_repair.h"

#include <algorithm>

namespace slam2d {

StampRepair::StampRepair(uint64_t scan_period_ms, uint64_t max_jump_ms)
    : period_ms_(std::max<uint64_t>(scan_period_ms, 1)), max_jump_ms_(max_jump_ms) {}

uint64_t StampRepair::Scan(uint64_t stamp) {
    last_jump_ms_ = 0;
    last_restamped_ = false;
    if (!last_scan_) {
        last_scan_ = stamp;
        last_scan_raw_ = stamp;
        return stamp;
    }
    auto continues = [this](uint64_t from, uint64_t to) { return to >= from && to - from <= max_jump_ms_; };
    uint64_t out = 0;
    bool const back_to_old_clock = before_jump_raw_ && continues(*before_jump_raw_, stamp);
    if (back_to_old_clock || continues(last_scan_raw_, stamp)) {
        if (back_to_old_clock) {
            // This scan continues the clock from before the last jump: that one stamp alone was bad.
            offset_ms_ = before_jump_offset_ms_;
        }
        odometry_offset_ms_ = offset_ms_;
        before_jump_raw_.reset();
        out = stamp + offset_ms_;
        if (out <= *last_scan_) {
            out = *last_scan_ + period_ms_;
            last_restamped_ = true;
        }
    } else {
        last_jump_ms_ = static_cast<int64_t>(stamp - last_scan_raw_);
        ++num_clock_jumps_;
        before_jump_raw_ = last_scan_raw_;
        before_jump_offset_ms_ = offset_ms_;
        out = *last_scan_ + period_ms_;
        offset_ms_ = out - stamp;
    }
    if (out != stamp) ++num_repaired_scans_;
    last_scan_ = out;
    last_scan_raw_ = stamp;
    return out;
}

std::optional<OdometryData> StampRepair::Odometry(OdometryData const& odometry) {
    uint64_t const time = odometry.time + odometry_offset_ms_;
    if (newest_odometry_ && (time <= *newest_odometry_ || time - *newest_odometry_ > max_jump_ms_)) {
        // Only the newest of the samples without a usable time is kept: it is the pose nearest to the
        // next scan.
        held_ = odometry;
        return std::nullopt;
    }
    held_.reset();
    newest_odometry_ = time;
    OdometryData out = odometry;
    out.time = time;
    return out;
}

std::optional<OdometryData> StampRepair::TakeHeldOdometry() {
    if (!held_) return std::nullopt;
    OdometryData out = *held_;
    held_.reset();
    uint64_t const own = out.time + odometry_offset_ms_;
    if (newest_odometry_ && last_scan_ && own > *newest_odometry_ && own <= *last_scan_) {
        // Held across a jump the scan has now confirmed: its own time on the run's time line.
        out.time = own;
        newest_odometry_ = own;
        ++num_restamped_odometry_;
        return out;
    }
    out.time = std::max(last_scan_.value_or(0), newest_odometry_.value_or(0));
    if (newest_odometry_ && out.time == *newest_odometry_) {
        // The scan's stamp is no later than the newest odometry: the sample stays unusable.
        return std::nullopt;
    }
    newest_odometry_ = out.time;
    ++num_restamped_odometry_;
    return out;
}

}  // namespace slam2d
