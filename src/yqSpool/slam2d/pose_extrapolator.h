#pragma once
// Predicts the pose in the local frame at a scan's time: the wheel-odometry motion since the last
// matched pose, applied to that pose. No extrapolation by velocity: beyond the newest sample (within
// 100 ms) the newest odometry pose is used unchanged.
//
// States: not initialized -> (first successful rebase) initialized. UpdatePose sets a pending pose,
// taken as the base at the next prediction when odometry within 100 ms of it exists.
//
// With an odometry scale window (metres, 0: off) the odometry's distances are scaled by what the
// matched poses say of them: the matched distance between rebases over the odometry's, both summed
// with weights that fall by e over each window of odometry distance, used once the weighted odometry
// distance reaches half a window (after 0.7 windows of driving) and held within 5 % of 1. A wheel scale
// off by a percent otherwise comes into the map, since along a corridor the scans leave the distance to
// the prediction. With a least number of steps as well, the weights fall at each step by the step's
// share of the window's distance, but by no more than one over that number: steps metres apart then
// still count that many matches in the estimate, where the window's metres alone would hold only a few.
// Threading: every call holds the mutex for its whole duration.

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "yqSpool/slam2d/range_data.h"

namespace slam2d {

class PoseExtrapolator {
public:
    // Odometry further than this from the wanted time is not used.
    static constexpr uint64_t kMaxOdometryGapMs = 100;

    // Largest correction of the odometry's distances.
    static constexpr double kMaxScaleCorrection = 0.05;

    explicit PoseExtrapolator(double odometry_scale_window = 0.0, int odometry_scale_window_steps = 0)
        : scale_window_(odometry_scale_window), scale_window_steps_(odometry_scale_window_steps) {}

    void UpdatePose(uint64_t time, Rigid2d const& pose);
    // Samples must come in non-decreasing time; one with a non-finite pose or older than the newest
    // sample is dropped with a warning (the lookup is a binary search and needs the order).
    void AddOdometryData(OdometryData const& odometry);
    // The prediction at `time`, or none when the extrapolator was never given a pose or odometry
    // around `time` is missing (each with a log line). Never initialized but with a pending pose: that
    // pose itself.
    std::optional<Rigid2d> ExtrapolatePose(uint64_t time);

    bool initialized() const;
    // The factor applied to the odometry's distances (1 until half a window has been driven).
    double odometry_scale() const;

private:
    struct PendingPose {
        uint64_t time;
        Rigid2d pose;
    };
    // Odometry at `time`: nearest end sample or interpolated; `diff` the distance to the sample used.
    std::optional<OdometryData> GetOdomData(uint64_t time, uint64_t& diff) const;

    mutable std::mutex mutex_;
    std::optional<PendingPose> pending_pose_;  // guarded by mutex_
    uint64_t base_time_{0};                    // guarded by mutex_
    Rigid2d base_pose_;                        // guarded by mutex_
    OdometryData base_odometry_;               // guarded by mutex_
    uint64_t cached_time_{0};                  // guarded by mutex_
    Rigid2d cached_pose_;                      // guarded by mutex_
    std::deque<OdometryData> odometry_queue_;  // guarded by mutex_; never trimmed within a session
    bool initialized_{false};                  // guarded by mutex_
    double const scale_window_;
    int const scale_window_steps_;
    double matched_distance_{0.0};   // weighted sums; guarded by mutex_
    double odometry_distance_{0.0};  // guarded by mutex_
    double scale_{1.0};              // guarded by mutex_
};

}  // namespace slam2d
