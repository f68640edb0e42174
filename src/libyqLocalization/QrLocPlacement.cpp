// QrLoc, code placement: the robot placed on the detection nearest its centre, slip checks while
// turning on a code and after an obstacle stop, the previous code from the history, the heading over
// the travel between the two codes with its bias compensation, and the decision between code, fused
// and optimised heading.
#include <cmath>
#include <sstream>

#include "libyqLocalization/QrLoc.h"
#include "libyqLocalization/QrLocSteps.h"

namespace {

using qrloc_steps::describe;
using qrloc_steps::kStillSpeed;
using qrloc_steps::poseOf;

constexpr double kPi = 3.14159265358979323846;
// Speeds of turning between this limit and kWThresTurn, with x and y still, count neither as
// standing nor as turning on the spot, so place() clears nothing for them.
constexpr double kStillTurn = 0.008;
constexpr double kWThres = 0.052359877559829;          // 3 deg/s: heading average only when hardly turning
constexpr double kWThresTurn = 0.0261799387799145;     // 1.5 deg/s: turning on the spot
constexpr double kSlipAngle = 0.0261799387799145;      // 1.5 degrees after an obstacle stop
constexpr double kSlipDistance = 0.015;                // m of disagreement while turning on a code
constexpr double kThetaThres = 0.052359877559829;      // 3 degrees: bias samples; short-segment limit
constexpr double kThetaThresLong = 0.087266462599715;  // 5 degrees on segments of 0.5 m or more
constexpr double kThetaThres2 = 0.139626340159544;     // 8 degrees: the optimisation is not trusted
constexpr size_t kRotationTrack = 100;
constexpr size_t kOptimizeQueue = 6;

// Brings an angle into (-pi, pi], so that differences across the wrap come out small: 3.1 - (-3.1)
// = 6.2 becomes about -0.083. The fmod keeps the loops to a single step for large finite input;
// -pi itself becomes +pi.
double normalize(double a) {
    if (std::fabs(a) > 2.0 * kPi) a = std::fmod(a, 2.0 * kPi);
    while (a > kPi) a -= 2.0 * kPi;
    while (a <= -kPi) a += 2.0 * kPi;
    return a;
}

}  // namespace

// Needs a non-empty qr_result_map and a set last_qr_, both of which are dereferenced unchecked.
// The steps depend on their order: the motion checks may empty the history, and an empty history
// then selects the plain code pose or the carried-on heading instead of the optimisation. The
// history is only trimmed or cleared here. last_global_to_base and last_odom_ are written as a
// pair for the same instant, because later predictions add the odometry travelled since.
void QrLoc::place() {
    rotation_slip_ = false;
    // A copy, because the map is cleared further down while qr is still in use.
    QRDetectorResult const qr = qr_result_map.begin()->second;
    log(common::info,
        "QrLoc 缓存中与车中心偏差最小的二维码: " + describe(qr) + ", 最后看到的二维码: " + describe(*last_qr_));

    QrPose global_to_qr(0.0, 0.0, 0.0);
    GetPinpointInGlobal(qr.qr_info, global_to_qr);
    // Code pose in the map, then the robot's pose relative to the code: a code at (10, 5, 0) and a
    // detection of (0.02, -0.01, 0.03) give (10.02, 4.99, 0.03).
    QrPose const global_to_base = algo::absoluteSum(global_to_qr, qr.pose);

    if (qr.qr_info != best_qr_and_odom_.first.qr_info) {
        log(common::info, "检测到新码.");
        rotation_track_.clear();
    }

    algo::RobotState odom_state;
    // The same detection as in an earlier call keeps its stored odometry, including a heading that
    // was averaged then, so repeated calls work from the same pair.
    if (qr.timestamp == best_qr_and_odom_.first.timestamp) {
        odom_state = best_qr_and_odom_.second;
    } else {
        odom_state = odomAt(qr.timestamp, 176);
        if ((std::fabs(odom_state.vx) > 0.2 || std::fabs(odom_state.vy) > 0.2) && std::fabs(odom_state.w) < kWThres) {
            // Average the heading over the samples just before and just after this one, which smooths
            // the odometry's heading noise while driving straight.
            algo::RobotState before;
            algo::RobotState after;
            {
                std::lock_guard<std::mutex> buffer(odom_mutex_);
                for (auto const& sample : odom_buffer_.samples()) {
                    // The scan keeps the latest sample before and the earliest one after the
                    // detection's odometry, whatever the order of the buffer. A time stamp of 0
                    // marks a neighbour not found, and then the heading stays unaveraged.
                    if (sample.first < odom_state.timestamp && sample.first >= before.timestamp) before = sample.second;
                    if (sample.first > odom_state.timestamp &&
                        (after.timestamp == 0 || sample.first < after.timestamp)) {
                        after = sample.second;
                    }
                }
            }
            std::ostringstream text;
            if (before.timestamp != 0 && after.timestamp != 0) {
                text << "QrLoc 前一帧里程计: " << before << ", " << before.timestamp << ", 中间帧: " << odom_state
                     << ", " << odom_state.timestamp << ", 后一帧: " << after << ", " << after.timestamp;
                log(common::info, text.str());
                // Averaged through sine and cosine because of the wrap: 3.13, 3.14 and -3.13 give
                // about 3.141, where a plain mean would give 1.05.
                double const s = (std::sin(before.theta) + std::sin(odom_state.theta) + std::sin(after.theta)) / 3.0;
                double const c = (std::cos(before.theta) + std::cos(odom_state.theta) + std::cos(after.theta)) / 3.0;
                odom_state.theta = std::atan2(s, c);
            } else {
                text << "QrLoc 前后帧里程计获取失败. left: " << before << ", " << before.timestamp
                     << ", right: " << after << ", " << after.timestamp;
                log(common::warn, text.str());
            }
        }
        best_qr_and_odom_ = QrAndOdom(qr, odom_state);
        log(common::info, "QrLoc 有与车中心偏差更小的二维码检测结果.");
    }
    {
        std::ostringstream text;
        text << "QrLoc 通过与车中心偏差最小的二维码检测结果计算出 global_to_qr: " << global_to_qr
             << ", global_to_base: " << global_to_base << ", odom_state: " << odom_state;
        log(common::info, text.str());
    }

    // The stored pose is continued below by the movement relative to prev_best_qr_, which only has
    // a meaning while the robot still sees that same code.
    if (last_optimize_global_to_base_ && prev_best_qr_.qr_info != qr.qr_info) {
        last_optimize_global_to_base_.reset();
        rotation_track_.clear();
        log(common::info, "QrLoc 看到了一个新的二维码,清空缓存的优化值.");
    }

    // Judged by the current odometry odom_, not by odom_state, which belongs to the time of the
    // detection.
    bool const still_xy = std::fabs(odom_.vx) < kStillSpeed && std::fabs(odom_.vy) < kStillSpeed;
    if (still_xy && std::fabs(odom_.w) < kStillTurn) {
        qr_result_map.clear();
        rotation_track_.clear();
        // This also switches off the slip check after an obstacle stop further down in the same
        // call.
        obstacle_ = false;
        log(common::info, "QrLoc 小车静止.");
    } else if (still_xy && std::fabs(odom_.w) > kWThresTurn) {
        qr_result_map.clear();
        prev_qr_and_odom_queue_.clear();
        // While turning, the heading is carried on from the average of code and optimised heading.
        // fusion_pose_ was computed at the same detection prev_best_qr_, so the continuation below
        // still fits it.
        if (last_optimize_global_to_base_) last_optimize_global_to_base_ = fusion_pose_;
        rotation_track_.emplace_back(global_to_base, poseOf(odom_state));
        while (rotation_track_.size() > kRotationTrack) rotation_track_.pop_front();
        // Turning on a code: the code fixes the robot's position, so odometry that moves meanwhile slips.
        QrPose const a = algo::absoluteDifference(rotation_track_.back().first, rotation_track_.front().first);
        // Only the lengths of the two movements are compared, over at most the last kRotationTrack
        // entries. With 0.002 m by the codes and 0.020 m by odometry the difference of 0.018 m
        // counts as slip; a single entry gives 0 for both. The flag does not change the pose
        // computed in this call.
        QrPose const b = algo::absoluteDifference(rotation_track_.back().second, rotation_track_.front().second);
        if (std::fabs(std::hypot(a.x, a.y) - std::hypot(b.x, b.y)) > kSlipDistance) {
            rotation_slip_ = true;
            log(common::warn, "QrLoc 检测到打滑.");
        }
        log(common::info, "QrLoc 小车原地旋转.");
    }

    // obstacle_ is cleared at the end of every call, so this check runs at most once after a stop.
    // It has to precede the reset of last_qr_.
    if (obstacle_ && init_success_ && last_odom_ && !prev_qr_and_odom_queue_.empty()) {
        algo::RobotState const o = odomAt(last_qr_->timestamp, 272);
        QrPose const predicted =
            algo::absoluteSum(last_global_to_base, algo::absoluteDifference(poseOf(o), *last_odom_));
        double const delta = normalize(predicted.theta - last_qr_->pose.theta);
        if (std::fabs(delta) > kSlipAngle) {
            qr_result_map.clear();
            prev_qr_and_odom_queue_.clear();
            // Both resets are needed: the empty history bypasses the optimisation, and without a
            // stored optimised pose the branch below takes the code's own heading instead of
            // continuing the old one.
            last_optimize_global_to_base_.reset();
            log(common::warn,
                "QrLoc "
                "里程计推算的角度和二维码检测的角度相差过大,且之前发生过停障,怀疑发生了打滑,选择相信二维码的检测值.");
        }
    }

    if (prev_qr_and_odom_queue_.empty()) {
        if (!last_optimize_global_to_base_) {
            last_global_to_base = global_to_base;
        } else {
            // Adds the movement between two detections of the same code to the stored pose. With a
            // stored heading of 0.02 and detected headings of 0.05 then 0.08, the result is 0.05:
            // the code supplies the change, not the absolute heading.
            last_global_to_base = algo::absoluteSum(*last_optimize_global_to_base_,
                                                    algo::absoluteDifference(qr.pose, prev_best_qr_.pose));
        }
        last_odom_ = poseOf(odom_state);
    } else {
        // A change of driving direction within the history: older codes belong to the other direction.
        QrPose p_last(0.0, 0.0, 0.0);
        GetPinpointInGlobal(prev_qr_and_odom_queue_.back().first.qr_info, p_last);
        double const vx = global_to_qr.x - p_last.x;
        double const vy = global_to_qr.y - p_last.y;
        // A negative dot product means that the step from code n-1 to code n ran against the
        // latest step. Code n, the turning point, is kept with everything newer. For codes at x =
        // 0, 1, 2 and the current one at 1, the first two are erased. A right-angled turn gives 0
        // and erases nothing, and a history of one entry skips the loop.
        for (size_t n = prev_qr_and_odom_queue_.size() - 1; n >= 1; --n) {
            QrPose p_n(0.0, 0.0, 0.0);
            QrPose p_m(0.0, 0.0, 0.0);
            GetPinpointInGlobal(prev_qr_and_odom_queue_[n].first.qr_info, p_n);
            GetPinpointInGlobal(prev_qr_and_odom_queue_[n - 1].first.qr_info, p_m);
            if ((p_n.x - p_m.x) * vx + (p_n.y - p_m.y) * vy < 0.0) {
                prev_qr_and_odom_queue_.erase(prev_qr_and_odom_queue_.begin(),
                                              prev_qr_and_odom_queue_.begin() + static_cast<long>(n));
                std::ostringstream text;
                text << "小车行驶模式发生改变，删除不同行驶模式的历史二维码. i = " << n << "\n";
                for (auto const& entry : prev_qr_and_odom_queue_) {
                    text << "qr: " << describe(entry.first) << ", odom: " << entry.second << ", "
                         << entry.second.timestamp << "\n";
                }
                log(common::info, text.str());
                break;
            }
        }

        // The previous code: the newest one far enough away for a heading over the travel.
        std::optional<QrAndOdom> prev;
        // Serves the log only; -1 means that no code farther than 0.9 m was found.
        long index = -1;
        for (long k = static_cast<long>(prev_qr_and_odom_queue_.size()) - 1; k >= 0; --k) {
            QrPose p_k(0.0, 0.0, 0.0);
            GetPinpointInGlobal(prev_qr_and_odom_queue_[static_cast<size_t>(k)].first.qr_info, p_k);
            double const dist = std::hypot(p_k.x - global_to_qr.x, p_k.y - global_to_qr.y);
            if (dist > 0.9) {
                prev = prev_qr_and_odom_queue_[static_cast<size_t>(k)];
                index = k;
                break;
            }
            // Reached when no entry is beyond 0.9 m; the oldest then decides. Distances of 0.3 and
            // 0.6 m, newest first, select the one at 0.6 m. Without a previous code the pose and
            // last_odom_ both keep their former values and so still match each other.
            if (k == 0) {
                if (dist < 0.2) {
                    log(common::warn, "QrLoc 前一个码和当前码过于接近,不进行优化处理.");
                } else {
                    prev = prev_qr_and_odom_queue_.front();
                }
            }
        }
        {
            QrAndOdom const shown = prev ? *prev : QrAndOdom();
            std::ostringstream text;
            text << "index: " << index << ", prev qr: " << describe(shown.first) << ", prev odom: " << shown.second
                 << ", " << shown.second.timestamp;
            log(common::info, text.str());
        }

        if (prev) {
            QrPose prev_global_to_qr(0.0, 0.0, 0.0);
            GetPinpointInGlobal(prev->first.qr_info, prev_global_to_qr);
            QrPose const prev_global_to_base = algo::absoluteSum(prev_global_to_qr, prev->first.pose);
            QrPose const optimised_prev =
                OptimizePose(prev_global_to_base, poseOf(prev->second), global_to_base, poseOf(odom_state));
            // Only the heading is taken from the travel: an optimised 0.03 at the previous code
            // plus an odometry turn of 0.01 gives 0.04. The position stays the code's, since
            // turning the travel cannot remove an error in its length, such as 1.02 m against 1.00
            // m between the codes.
            QrPose optimize_pose(
                global_to_base.x, global_to_base.y,
                algo::absoluteSum(optimised_prev, algo::absoluteDifference(poseOf(odom_state), poseOf(prev->second)))
                    .theta);

            // The step between the codes projected onto the robot's heading: positive when driving
            // forwards, negative backwards. A change of sign empties the queue, so that bias
            // samples of the two directions are not mixed; the small margin ignores products that
            // are practically zero.
            double const h = robot_state_.theta;
            double const direction = std::cos(h) * (global_to_qr.x - prev_global_to_qr.x) +
                                     std::sin(h) * (global_to_qr.y - prev_global_to_qr.y);
            if (direction * prev_direction < -1e-6) {
                optimize_pose_queue.clear();
                std::ostringstream text;
                text << "QrLoc 小车行驶模式发生了改变. direction: " << direction
                     << ", prev_direction: " << prev_direction;
                log(common::info, text.str());
            }
            prev_direction = direction;

            // A code seen again replaces its entry, so each current code occurs once and the
            // search for a predecessor below has at most one match.
            for (auto it = optimize_pose_queue.begin(); it != optimize_pose_queue.end(); ++it) {
                if (std::get<2>(*it) == qr.qr_info) {
                    optimize_pose_queue.erase(it);
                    break;
                }
            }
            // Stored before the compensation, so that a correction never feeds into the samples
            // from which the next one is computed.
            optimize_pose_queue.emplace_back(prev->first.qr_info, optimised_prev, qr.qr_info, optimize_pose);
            while (optimize_pose_queue.size() > kOptimizeQueue) optimize_pose_queue.pop_front();
            {
                std::ostringstream text;
                text << "optimize_pose_queue: \n";
                for (auto const& entry : optimize_pose_queue) {
                    text << std::get<0>(entry) << " " << std::get<1>(entry) << " " << std::get<2>(entry) << " "
                         << std::get<3>(entry) << "\n";
                }
                log(common::debug, text.str());
            }

            if (optimize_pose_queue.size() >= 4) {
                // Heading bias: each code's heading as reached from its predecessor against the heading
                // it was given when it was the current code; a steady difference is a bias of the chain.
                {
                    std::ostringstream text;
                    text << "未补偿的pose: " << optimize_pose;
                    log(common::info, text.str());
                }
                int count = 0;
                double sum_sin = 0.0;
                double sum_cos = 0.0;
                for (size_t n = optimize_pose_queue.size() - 1; n >= 1; --n) {
                    // Finds the entry in which the start code of n was the current code. It need
                    // not be the neighbour: with codes 0.5 m apart the previous code lies two
                    // back.
                    for (size_t j = n; j-- > 0;) {
                        if (std::get<2>(optimize_pose_queue[j]) != std::get<0>(optimize_pose_queue[n])) continue;
                        // If a code was reached with heading 0.020 and later served as a start
                        // with 0.030, the sample is +0.010. Samples of 0.010 and 0.014 average to
                        // 0.012, which turns a heading of 0.050 into 0.062. Larger differences
                        // than the limit are left out as outliers.
                        double const delta = normalize(std::get<1>(optimize_pose_queue[n]).theta -
                                                       std::get<3>(optimize_pose_queue[j]).theta);
                        if (std::fabs(delta) < kThetaThres) {
                            ++count;
                            sum_sin += std::sin(delta);
                            sum_cos += std::cos(delta);
                        }
                        break;
                    }
                }
                if (count > 0) {
                    double const c = std::atan2(sum_sin / count, sum_cos / count);
                    optimize_pose.theta =
                        std::atan2(std::sin(c + optimize_pose.theta), std::cos(c + optimize_pose.theta));
                    std::ostringstream text;
                    text << "补偿后的pose: " << optimize_pose << ", 补偿值: " << c << ", count: " << count;
                    log(common::info, text.str());
                }
            }

            double const g = global_to_base.theta;
            double const o = optimize_pose.theta;
            last_global_to_base = optimize_pose;
            fusion_pose_ = optimize_pose;
            fusion_pose_.theta = std::atan2((std::sin(g) + std::sin(o)) / 2.0, (std::cos(g) + std::cos(o)) / 2.0);
            {
                std::ostringstream text;
                text << "global_to_base.theta = " << g << ", optimize_pose.theta = " << o
                     << ", fusion.theta = " << fusion_pose_.theta;
                log(common::info, text.str());
            }

            double const dist =
                std::hypot(global_to_base.x - prev_global_to_base.x, global_to_base.y - prev_global_to_base.y);
            double const e = std::fabs(normalize(o - g));
            // The optimised heading, set above, stands unless one of these cases applies. A
            // difference of 4 degrees keeps it over 1.0 m but selects the average over 0.4 m,
            // because the same sideways error turns a short segment more: 0.01 m is about 0.010
            // rad over 1.0 m and 0.025 rad over 0.4 m.
            if (e > kThetaThres2) {
                last_global_to_base = global_to_base;
                log(common::warn, "优化值和检测值偏差过大,选择相信二维码的检测结果.");
            } else if ((dist >= 0.5 && e > kThetaThresLong) || (dist < 0.5 && e > kThetaThres)) {
                last_global_to_base = fusion_pose_;
                log(common::warn, "优化值和检测值有偏差,选择相信融合结果.");
            }
            last_odom_ = poseOf(odom_state);
            // Holds whichever pose was chosen, not necessarily the optimised one. It must be set
            // together with prev_best_qr_, the detection from which it is continued.
            last_optimize_global_to_base_ = last_global_to_base;
            prev_best_qr_ = qr;
        }
    }

    init_success_ = true;
    exception_status_ = 0;
    lost_distance_ = 0.0;
    // The detection is used up; last_qr_ has to be set again before the next call.
    last_qr_.reset();
    obstacle_ = false;
    cleared_ = false;
    std::ostringstream text;
    text << "QrLoc last_global_to_base: " << last_global_to_base
         << ", last_odom_: " << (last_odom_ ? *last_odom_ : QrPose())
         << ", prev_qr_and_odom_queue_.empty(): " << (prev_qr_and_odom_queue_.empty() ? 1 : 0)
         << ", last_optimize_global_to_base_.has_value(): " << (last_optimize_global_to_base_ ? 1 : 0);
    log(common::info, text.str());
}
