// Pose estimator: odometry history and latency compensation of tag poses.
#include <cmath>
#include <sstream>

#include "yqPinpoint/PinpointEstimator.h"

namespace QR_POSE {

namespace {

// Keeps a bounded history of odometry samples and uses it to carry a tag pose from the moment its
// image was taken to the moment it is sent. Odometry is estimated at both times, by interpolation
// between two samples or by short extrapolation from one, and the motion between the two estimates
// is added to the image pose. When a step cannot be done within its time limit, the image pose is
// passed on uncorrected. The history is shared between the thread that adds samples and the one
// that corrects poses, so it is touched under odom_mutex_. Timestamps are unsigned milliseconds,
// and 0 means that there is none.
double planarSpeed(algo::RobotState const& s) { return std::hypot(s.vx, s.vy); }

// Brings an angle of any size into -pi to pi without a loop: 3.5 becomes about -2.78.
double normalized(double a) { return std::atan2(std::sin(a), std::cos(a)); }

// The motion from a to b seen in a's frame.
RobotPose motionBetween(algo::RobotState const& a, algo::RobotState const& b) {
    // The world difference is turned back by a's heading. With a at (1, 1) facing pi/2 and b at
    // (1, 3), dx is 0 and dy is 2, which gives (2, 0): two units straight ahead.
    double const dx = b.x - a.x;
    double const dy = b.y - a.y;
    double const c = std::cos(a.theta);
    double const s = std::sin(a.theta);
    return RobotPose(c * dx + s * dy, -s * dx + c * dy, normalized(b.theta - a.theta));
}

// |a - b| of two unsigned stamps without wrap-around.
uint64_t gap(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }

}  // namespace

// Samples are appended as they arrive and are not sorted, so the searches below rely on rising
// timestamps. The oldest sample goes once the capacity is exceeded.
void PinpointEstimator::updateOdometry(algo::RobotState const& state) {
    if (state.timestamp == 0) return;
    std::lock_guard<std::mutex> lock(odom_mutex_);
    odom_history_.emplace_back(state.timestamp, state);
    if (static_cast<int>(odom_history_.size()) > odom_history_capacity_) odom_history_.pop_front();
}

std::size_t PinpointEstimator::odomHistorySize() {
    std::lock_guard<std::mutex> lock(odom_mutex_);
    return odom_history_.size();
}

// Moves base to time t, forwards or backwards, as if its velocities stayed constant. vx and vy are
// in the robot's own frame, so they turn with it. A base without a timestamp, or already at t,
// comes back unchanged.
algo::RobotState PinpointEstimator::predictOdom(algo::RobotState const& base, uint64_t t) const {
    if (base.timestamp == 0 || base.timestamp == t) return base;
    // The distance in time is taken first and the sign put back afterwards, since subtracting a
    // later unsigned stamp from an earlier one would wrap. With base at 1200 and t at 1000, dt is
    // -0.2 s.
    double const magnitude = static_cast<double>(gap(t, base.timestamp)) / 1000.0;
    double const dt = t > base.timestamp ? magnitude : -magnitude;
    double bx = 0.0;
    double by = 0.0;
    // The arc formula divides by w, so a rotation rate near zero is treated as straight motion.
    if (std::fabs(base.w) < 1e-6) {
        bx = base.vx * dt;
        by = base.vy * dt;
    } else {
        // This is the body velocity integrated along a circular arc. With vx = 1, vy = 0, w = 1
        // and dt = pi/2, the robot ends at (1, 1) in its starting frame: one unit ahead and one to
        // the left.
        double const a = base.w * dt;
        bx = (base.vx * std::sin(a) + base.vy * (std::cos(a) - 1.0)) / base.w;
        by = (base.vx * (1.0 - std::cos(a)) + base.vy * std::sin(a)) / base.w;
    }
    algo::RobotState out;
    // The displacement is still in base's frame; turning it by base.theta puts it in the odometry
    // frame.
    out.x = base.x + bx * std::cos(base.theta) - by * std::sin(base.theta);
    out.y = base.y + bx * std::sin(base.theta) + by * std::cos(base.theta);
    out.theta = normalized(base.theta + base.w * dt);
    out.vx = base.vx;
    out.vy = base.vy;
    out.w = base.w;
    out.timestamp = t;
    out.locationType = 0;
    out.blind_mode = false;
    return out;
}

// The caller must hold odom_mutex_. out is written only on success, so after false it holds what
// it held before.
bool PinpointEstimator::estimateOdomLocked(uint64_t t, algo::RobotState& out) {
    if (t == 0 || odom_history_.empty()) return false;
    // From the newest sample back: the first stamped strictly before t.
    int left = -1;
    // With samples at 100, 200 and 300, t = 250 picks 200 and interpolates towards 300. t = 200
    // picks 100, and the sample at 200 is then reached with ratio 1. t = 350 picks 300 and has no
    // right neighbour, while t = 50 finds nothing and leaves left at -1.
    for (int i = static_cast<int>(odom_history_.size()) - 1; i >= 0; --i) {
        if (odom_history_[static_cast<std::size_t>(i)].first < t) {
            left = i;
            break;
        }
    }
    algo::RobotState const* base = nullptr;
    if (left >= 0 && left + 1 < static_cast<int>(odom_history_.size())) {
        algo::RobotState const& L = odom_history_[static_cast<std::size_t>(left)].second;
        algo::RobotState const& R = odom_history_[static_cast<std::size_t>(left) + 1].second;
        uint64_t const span = gap(R.timestamp, L.timestamp);
        // Two samples more than 500 ms apart say too little about the path between them. The call
        // fails here and does not fall back to extrapolating from one of them.
        if (span > 500) {
            std::ostringstream text;
            text << "Skip odom interpolation, sample gap too large: " << span << " ms, target_ts=" << t
                 << ", left_ts=" << L.timestamp << ", right_ts=" << R.timestamp << ", left_v=" << planarSpeed(L)
                 << ", left_w=" << L.w << ", right_v=" << planarSpeed(R) << ", right_w=" << R.w;
            log(text.str());
            return false;
        }
        // L is stamped before t, and R is not, or the search would have stopped at R. The divisor
        // is therefore positive and r lies above 0 and up to 1.
        double const r = static_cast<double>(t - L.timestamp) / static_cast<double>(R.timestamp - L.timestamp);
        // The fraction is applied to the relative motion and not to the two headings, because
        // headings jump at pi. From 3.1 to -3.1 the motion is about +0.083, so halfway adds 0.042;
        // averaging the headings would give 0, the opposite direction.
        RobotPose const m = motionBetween(L, R);
        double a = r * m.theta;
        if (std::fabs(a) > 2 * M_PI) a -= 2 * M_PI * std::trunc(a / (2 * M_PI));
        while (a > M_PI) a -= 2 * M_PI;
        while (a <= -M_PI) a += 2 * M_PI;
        RobotPose const pose = algo::absoluteSum(static_cast<RobotPose const&>(L), RobotPose(r * m.x, r * m.y, a));
        algo::RobotState result;
        result.x = pose.x;
        result.y = pose.y;
        result.theta = pose.theta;
        result.vx = L.vx + r * (R.vx - L.vx);
        result.vy = L.vy + r * (R.vy - L.vy);
        result.w = L.w + r * (R.w - L.w);
        result.timestamp = t;
        result.locationType = 0;
        result.blind_mode = false;
        out = result;
        return true;
    }
    // Outside the sampled range the nearest end serves as base: the newest sample for a later t,
    // the oldest for a t at or before it.
    base = left >= 0 ? &odom_history_[static_cast<std::size_t>(left)].second : &odom_history_.front().second;
    uint64_t const delta = gap(t, base->timestamp);
    // Constant velocity is accepted for at most 300 ms in either direction; beyond that the call
    // fails.
    if (delta > 300) {
        std::ostringstream text;
        text << "Skip odom extrapolation, delta too large: " << delta << " ms, target_ts=" << t
             << ", base_ts=" << base->timestamp << ", base_v=" << planarSpeed(*base) << ", base_w=" << base->w;
        log(text.str());
        return false;
    }
    out = predictOdom(*base, t);
    return true;
}

// Returns true when odometry motion was added. out is set to the image pose first, so each early
// return leaves a usable pose and the caller may publish it in both cases.
bool PinpointEstimator::correctRelocPoseByOdom(RobotPose const& imagePose, uint64_t imageTs, RobotPose& out) {
    out = imagePose;
    if (imageTs == 0) {
        std::ostringstream text;
        text << "Image timestamp is zero, publish image pose directly. image_pose=" << imagePose;
        log(text.str());
        return false;
    }
    uint64_t const sendTs = now();
    // This has to come before the delay is computed: with unsigned stamps, an image from the
    // future would give a huge delay.
    if (imageTs > sendTs) {
        std::ostringstream text;
        text << "Send timestamp is earlier than image timestamp, publish image pose directly. image_ts=" << imageTs
             << ", send_ts=" << sendTs << ", image_pose=" << imagePose;
        log(text.str());
        return false;
    }
    uint64_t const delay = sendTs - imageTs;
    // Held to the end, so that newest and both estimates come from the same state of the history.
    // estimateOdomLocked does not lock by itself.
    std::lock_guard<std::mutex> lock(odom_mutex_);
    if (odom_history_.empty()) {
        std::ostringstream text;
        text << "No odom received, publish image pose directly. image_ts=" << imageTs << ", send_ts=" << sendTs
             << ", delay_ms=" << delay << ", image_pose=" << imagePose;
        log(text.str());
        return false;
    }
    algo::RobotState const newest = odom_history_.back().second;
    algo::RobotState I;
    if (!estimateOdomLocked(imageTs, I)) {
        std::ostringstream text;
        text << "Cannot estimate image timestamp odom, publish image pose directly. image_ts=" << imageTs
             << ", send_ts=" << sendTs << ", delay_ms=" << delay << ", latest_odom_ts=" << newest.timestamp
             << ", latest_v=" << planarSpeed(newest) << ", latest_w=" << newest.w << ", image_pose=" << imagePose;
        log(text.str());
        return false;
    }
    {
        std::ostringstream text;
        text << "QR reloc image odom estimated. image_ts=" << imageTs << ", send_ts=" << sendTs
             << ", delay_ms=" << delay << ", image_odom_ts=" << I.timestamp << ", image_vx=" << I.vx
             << ", image_vy=" << I.vy << ", image_v=" << planarSpeed(I) << ", image_w=" << I.w;
        log(text.str());
    }
    algo::RobotState T;
    uint64_t targetTs = sendTs;
    uint64_t compensate = delay;
    if (!estimateOdomLocked(sendTs, T)) {
        // If the send time cannot be estimated, the newest sample may stand in as the target when
        // it is at most 2000 ms old and not before the image. With the image at 1000, the newest
        // sample at 1400 and sending at 1900, the 500 ms gap rules out extrapolation, so 400 ms of
        // motion are compensated and the last 500 ms are not. The order check also keeps the
        // subtraction for compensate from wrapping.
        if (newest.timestamp >= I.timestamp && gap(sendTs, newest.timestamp) <= 2000) {
            T = newest;
            targetTs = newest.timestamp;
            compensate = newest.timestamp - imageTs;
            std::ostringstream text;
            text << "Use latest odom instead of send timestamp odom. send_ts=" << sendTs
                 << ", latest_odom_ts=" << newest.timestamp << ", latest_v=" << planarSpeed(newest)
                 << ", latest_w=" << newest.w;
            log(text.str());
        } else {
            std::ostringstream text;
            text << "Cannot estimate send timestamp odom, publish image pose directly. send_ts=" << sendTs
                 << ", latest_odom_ts=" << newest.timestamp << ", latest_v=" << planarSpeed(newest)
                 << ", latest_w=" << newest.w << ", image_odom_ts=" << I.timestamp << ", image_v=" << planarSpeed(I)
                 << ", image_w=" << I.w;
            log(text.str());
            return false;
        }
    }
    // The limit applies to the span actually compensated, which is shorter than the delay when the
    // newest sample stands in.
    if (compensate > 2000) {
        std::ostringstream text;
        text << "Skip qr reloc odom compensation, duration too large: " << compensate
             << " ms, image_v=" << planarSpeed(I) << ", image_w=" << I.w << ", current_v=" << planarSpeed(T)
             << ", current_w=" << T.w;
        log(text.str());
        return false;
    }
    // Only the motion relative to the image moment is used, so the odometry frame need not agree
    // with the map frame. An image pose of (10, 5) facing pi/2 and a motion of 0.5 straight ahead
    // give (10, 5.5).
    RobotPose const motion = motionBetween(I, T);
    out = algo::absoluteSum(imagePose, motion);
    std::ostringstream text;
    text << "QR reloc final compensation. image_ts=" << imageTs << ", send_ts=" << sendTs << ", target_ts=" << targetTs
         << ", delay_ms=" << delay << ", compensate_ms=" << compensate << ", speed_limit_v=" << max_linear_speed_
         << ", speed_limit_w=" << max_angular_speed_ << ", image_vx=" << I.vx << ", image_vy=" << I.vy
         << ", image_v=" << planarSpeed(I) << ", image_w=" << I.w << ", current_vx=" << T.vx << ", current_vy=" << T.vy
         << ", current_v=" << planarSpeed(T) << ", current_w=" << T.w << ", image_pose=" << imagePose
         << ", image_odom=" << I.x << " " << I.y << " " << I.theta << " " << I.vx << " " << I.vy << " " << I.w
         << ", target_odom=" << T.x << " " << T.y << " " << T.theta << " " << T.vx << " " << T.vy << " " << T.w
         << ", motion=" << motion << ", publish_pose=" << out;
    log(text.str());
    return true;
}

}  // namespace QR_POSE
