/*
 * Takes motion straight from wheel odometry, without matching scans: each frame yields the pose
 * change since the previous one and a thinned scan in out_. Thinned scans are also kept with their
 * odometry poses in a bounded queue, from which getCurMergedScan builds a denser scan around the
 * newest pose. init has to come before a new run, since it clears that history.
 */
#include "loc/mcl/laser_odom_stage.h"

#include <cmath>

#include "loc/slam/points_filter.h"
#include "loc/utils_loc.h"

namespace yqind_libs {

// Nothing is taken from the parameters.
void WheelOdometryStage::configure(LocalizationParamLaser const&) {}

void WheelOdometryStage::init(PointList const& scan, RobotPose const& odom_pose, RobotPose const&, std::string const&) {
    frames_.clear();
    // Cleared before the first frame goes in, so its motion is a default RobotPose and not a jump
    // from the previous run's last pose.
    started_ = false;
    setLaserFrame(scan, odom_pose, false, std::string());
}

void WheelOdometryStage::setLaserFrame(PointList const& scan, RobotPose const& odom_pose, bool, std::string const&) {
    out_.cur_motion = started_ ? absoluteDifference(odom_pose, last_odom_) : RobotPose();
    out_.corrected_pose = odom_pose;
    // No match is made, so the residual stays at -1 and variety at false, while odom_valid is true
    // for every frame.
    out_.residual = -1.0;
    out_.variety = false;
    out_.odom_valid = true;
    out_.odom_jump = false;
    out_.scan_ds = uniformDownsample(scan, downsample_resolution_);
    // Updated only after cur_motion has been computed from the old value.
    last_odom_ = odom_pose;
    started_ = true;
    frames_.push_back(Kept{out_.scan_ds, odom_pose});
    while (frames_.size() > kept_frames_) frames_.pop_front();
}

PointList WheelOdometryStage::getCurMergedScan(int n) const {
    PointList merged;
    if (frames_.empty() || n <= 0) return merged;
    RobotPose const& now = frames_.back().odom;
    // Fewer kept frames than n means all are used; with 10 kept and n = 3 the merge starts at
    // index 7.
    size_t const first = frames_.size() > size_t(n) ? frames_.size() - size_t(n) : 0;
    for (size_t i = first; i < frames_.size(); ++i) {
        // The kept scan placed in the current frame's robot frame by the odometry between them.
        RobotPose const rel = absoluteDifference(frames_[i].odom, now);
        // Rotates each point by the relative heading, then shifts it; the newest frame's own
        // points stay in place.
        double const c = std::cos(rel.theta), s = std::sin(rel.theta);
        for (auto const& p : frames_[i].scan) merged.emplace_back(rel.x + c * p.x - s * p.y, rel.y + s * p.x + c * p.y);
    }
    return merged;
}

}  // namespace yqind_libs
