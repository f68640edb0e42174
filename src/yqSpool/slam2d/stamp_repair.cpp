// Stamp repair of scans and odometry.
#include "yqSpool/slam2d/stamp_repair.h"

#include <algorithm>

namespace slam2d {

StampRepair::StampRepair(uint64_t scan_period_ms) : period_ms_(std::max<uint64_t>(scan_period_ms, 1)) {}

uint64_t StampRepair::Scan(uint64_t stamp) {
    if (last_scan_ && stamp <= *last_scan_) {
        stamp = *last_scan_ + period_ms_;
        ++num_repaired_scans_;
    }
    last_scan_ = stamp;
    return stamp;
}

std::optional<OdometryData> StampRepair::Odometry(OdometryData const& odometry) {
    if (newest_odometry_ && odometry.time <= *newest_odometry_) {
        // Only the newest of the samples without a usable time is kept: it is the pose nearest to the
        // next scan.
        held_ = odometry;
        return std::nullopt;
    }
    held_.reset();
    newest_odometry_ = odometry.time;
    return odometry;
}

std::optional<OdometryData> StampRepair::TakeHeldOdometry() {
    if (!held_) return std::nullopt;
    OdometryData out = *held_;
    held_.reset();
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
