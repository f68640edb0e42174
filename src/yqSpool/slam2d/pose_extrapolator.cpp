// Pose prediction from matched poses and wheel odometry.
#include "yqSpool/slam2d/pose_extrapolator.h"

#include <algorithm>
#include <cmath>

#include "yqSpool/slam2d/log_utils.h"

namespace slam2d {

// Just stores the pose, replacing one still pending. The odometry lookup waits for the next
// ExtrapolatePose, so samples that arrive after this call can still serve the rebase.
void PoseExtrapolator::UpdatePose(uint64_t time, Rigid2d const& pose) {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_pose_ = PendingPose{time, pose};
}

void PoseExtrapolator::AddOdometryData(OdometryData const& odometry) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!std::isfinite(odometry.pose.translation.x) || !std::isfinite(odometry.pose.translation.y) ||
        !std::isfinite(odometry.pose.angle)) {
        SLAM2D_LOG(LOG_LEVEL_WARN, "里程计位姿无效, 丢弃. time: " << odometry.time);
        return;
    }
    // A sample with the same time as the newest is kept; the lookup needs non-decreasing times,
    // not distinct ones.
    if (!odometry_queue_.empty() && odometry.time < odometry_queue_.back().time) {
        SLAM2D_LOG(LOG_LEVEL_WARN, "里程计时间倒退, 丢弃. time: " << odometry.time << " newest: "
                                                                  << odometry_queue_.back().time);
        return;
    }
    odometry_queue_.push_back(odometry);
}

bool PoseExtrapolator::initialized() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return initialized_;
}

double PoseExtrapolator::odometry_scale() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return scale_;
}

// The caller holds mutex_. With samples at 100 and 200, time 250 gives the second with diff 50,
// time 60 the first with diff 40, and time 150 an interpolated pose with diff 0. On an empty queue
// `diff` is left untouched, so callers set it beforehand.
std::optional<OdometryData> PoseExtrapolator::GetOdomData(uint64_t time, uint64_t& diff) const {
    if (odometry_queue_.empty()) {
        return std::nullopt;
    }
    auto it = std::lower_bound(odometry_queue_.begin(), odometry_queue_.end(), time,
                               [](OdometryData const& o, uint64_t t) { return o.time < t; });
    if (it == odometry_queue_.end()) {
        diff = time - odometry_queue_.back().time;
        return odometry_queue_.back();
    }
    if (it == odometry_queue_.begin()) {
        diff = it->time - time;
        return *it;
    }
    diff = 0;
    auto const before = std::prev(it);
    TimestampedTransform const t = Interpolate(TimestampedTransform{before->time, before->pose},
                                               TimestampedTransform{it->time, it->pose}, time);
    OdometryData out = *it;
    out.time = t.time;
    out.pose = t.transform;
    return out;
}

std::optional<Rigid2d> PoseExtrapolator::ExtrapolatePose(uint64_t time) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!initialized_ && !pending_pose_) {
        LogUtils::Log(LOG_LEVEL_ERROR, "位姿推测器未初始化,无法进行位姿推测!!!");
        return std::nullopt;
    }
    if (pending_pose_) {
        uint64_t diff = 0;
        std::optional<OdometryData> const o = GetOdomData(pending_pose_->time, diff);
        if (o && diff <= kMaxOdometryGapMs) {
            // Needs the old base, so it runs before the base is replaced below; the first rebase
            // has no earlier base to measure from.
            if (initialized_ && scale_window_ > 0.0) {
                double const matched = (pending_pose_->pose.translation - base_pose_.translation).norm();
                double const driven = (o->pose.translation - base_odometry_.pose.translation).norm();
                double share = driven / scale_window_;
                // With a window of 100 m, 10 steps and 50 m driven, the share drops from 0.5 to
                // 0.1 and the old sums keep a weight of about 0.905.
                if (scale_window_steps_ > 0) share = std::min(share, 1.0 / scale_window_steps_);
                double const keep = std::exp(-share);
                matched_distance_ = matched_distance_ * keep + matched;
                odometry_distance_ = odometry_distance_ * keep + driven;
                // With a 100 m window, sums of 51 matched over 50 driven give 1.02, while 60 over
                // 50 would be 1.2 and is held at 1.05. The threshold also keeps the divisor above
                // zero.
                if (odometry_distance_ >= 0.5 * scale_window_) {
                    scale_ = std::clamp(matched_distance_ / odometry_distance_, 1.0 - kMaxScaleCorrection,
                                        1.0 + kMaxScaleCorrection);
                }
            }
            base_time_ = pending_pose_->time;
            base_pose_ = pending_pose_->pose;
            pending_pose_.reset();
            base_odometry_ = *o;
            initialized_ = true;
        } else if (initialized_) {
            // The pending pose stays set and is tried again at the next call; this prediction goes
            // on from the old base.
            SLAM2D_LOG(LOG_LEVEL_WARN, "更新base_pose时里程计获取失败. diff_time: " << diff);
        } else {
            SLAM2D_LOG(LOG_LEVEL_WARN, "更新base_pose时里程计获取失败,未初始化成功. diff_time: " << diff);
            return pending_pose_->pose;
        }
    }
    if (time == cached_time_) {
        return cached_pose_;
    }
    uint64_t diff = 0;
    std::optional<OdometryData> const o = GetOdomData(time, diff);
    if (!o || diff > kMaxOdometryGapMs) {
        SLAM2D_LOG(LOG_LEVEL_WARN, "里程计获取失败,返回空. diff_time: " << diff);
        return std::nullopt;
    }
    // The motion is relative to the base sample, so the odometry frame need not agree with the
    // local frame. The scale changes the length, not the angle: 2 m ahead at scale 1.02 moves the
    // base pose by 2.04 m.
    Rigid2d motion = base_odometry_.pose.inverse() * o->pose;
    motion.translation = motion.translation * scale_;
    cached_pose_ = base_pose_ * motion;
    cached_time_ = time;
    return cached_pose_;
}

}  // namespace slam2d
