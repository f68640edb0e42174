// QrLoc, detection intake: text and odometry checks, the edge filter, inference of markers and
// universal codes, the jump test, correction of an earlier inference, the history and the filing of a
// detection for the next Process cycle.
#include <cmath>
#include <limits>
#include <sstream>

#include "libyqLocalization/QrLoc.h"
#include "libyqLocalization/QrLocSteps.h"

namespace {

using qrloc_steps::describe;
using qrloc_steps::kStillSpeed;
using qrloc_steps::poseOf;

constexpr double kTurnOnSpotRate = 0.034906585039886;  // 2 deg/s: turning on the spot
constexpr double kEdgeLimit = 0.045;               // m off the robot centre along the driving axis
constexpr double kSameCode = 0.05;                 // m between predictions of one code
constexpr double kThres = 0.17453292519943;        // 10 degrees of jump
constexpr char kSmallCircle[] = "small_circle";

// Turns the robot's pose in the code's frame into the code's pose in the robot's frame: the offset
// is negated and rotated by -theta. For (1, 0, 90 degrees) that is (0, 1, -90 degrees).
QrPose inverse(QrPose const& p) {
    double const c = std::cos(p.theta);
    double const s = std::sin(p.theta);
    return QrPose(-c * p.x - s * p.y, s * p.x - c * p.y, -p.theta);
}

double distance(QrPose const& a, QrPose const& b) { return std::hypot(a.x - b.x, a.y - b.y); }

// The robot drives along the map's y axis when its heading lies in (45, 135] or [-135, -45) degrees.
bool alongY(double heading) {
    double const deg = heading * 57.295779513082;
    return (deg > 45.0 && deg <= 135.0) || (deg >= -135.0 && deg < -45.0);
}

}  // namespace

void QrLoc::UpdateQr(QRDetectorResult const& result) {
    // NaN has to be stopped here: the threshold comparisons are false for it, so it would slip
    // through the edge filter and the jump test, and as a key it would break the order of
    // qr_result_map.
    if (!std::isfinite(result.pose.x) || !std::isfinite(result.pose.y) || !std::isfinite(result.pose.theta)) {
        log(common::error, "QrLoc 二维码检测结果的位姿无效, 跳过该帧: " + result.qr_info, true);
        return;
    }
    std::lock_guard<std::mutex> one_at_a_time(intake_mutex_);
    {
        // Shared mode is enough although intake writes members: other intakes wait on
        // intake_mutex_, and Process needs the lock exclusively. It lets UpdateOdom keep adding
        // samples meanwhile.
        std::shared_lock<std::shared_mutex> lock(rw_lock_);
        intake(result);
    }
    bool learned = false;
    {
        std::lock_guard<std::mutex> pending(learn_mutex_);
        learned = !learned_.empty();
    }
    if (!learned) return;
    // The shared lock is released by now. A std::shared_mutex cannot be upgraded, and a thread
    // must not ask for exclusive ownership while it still holds the shared one.
    std::optional<LearnedCopy> save;
    {
        std::unique_lock<std::shared_mutex> lock(rw_lock_);
        save = commitLearned();
    }
    // Writes the file with rw_lock_ free, so Process is not held up. intake_mutex_ is still held,
    // so the next detection waits for the write.
    saveLearned(save);
}

bool QrLoc::intake(QRDetectorResult qr) {
    if (qr.qr_info != kSmallCircle && !IsValidQrInfo(qr.qr_info)) {
        log(common::error, "QrLoc 该二维码无法通过校验: " + qr.qr_info, true);
        return false;
    }

    algo::RobotState qr_odom;
    algo::RobotState latest_odom;
    uint64_t diff = 0;
    {
        // UpdateOdom also holds rw_lock_ in shared mode, so this mutex is what keeps the buffer
        // still. Both samples are copied in one go: qr_odom belongs to the detection time,
        // latest_odom is the newest and serves the turning and jump tests.
        std::lock_guard<std::mutex> buffer(odom_mutex_);
        if (odom_buffer_.size() == 0) {
            log(common::warn, "QrLoc 收到一帧二维码,但当前里程计队列为空,所以跳过处理.");
            return false;
        }
        uint64_t at = 0;
        diff = odom_buffer_.findNearest(qr.timestamp, qr_odom, at);
        latest_odom = odom_buffer_.latestData();
    }
    if (diff > 100)
        log(common::warn, "QrLoc 里程计同步异常. diff_time = " + std::to_string(diff) + ", line: 656", true);

    std::string const type = GetQrType(qr.qr_info);
    // Records the type as delivered: a universal code stays "ZZ" here even when its text is
    // replaced below, and a marker gives an empty type. It is set before the later refusals, so a
    // detection dropped there changes it too.
    code_type_ = type;
    bool const in_map = qr_map_.count(qr.qr_info) > 0;

    if (!init_success_) {
        if (qr.qr_info == kSmallCircle) {
            log(common::warn, "QrLoc 未初始化成功的情况下,屏蔽小圆定位的结果.", true);
            return false;
        }
        if (type == "ZZ" && !in_map) {
            std::optional<QrPose> reloc;
            {
                std::lock_guard<std::mutex> lock(reloc_mutex_);
                reloc = reloc_pose_;
            }
            if (!reloc) {
                log(common::warn, "QrLoc 未初始化成功且未获取到重定位坐标的情况下,屏蔽万能码.", true);
                return false;
            }
            // The relocation pose is taken as the code's position; its heading is lost, since the
            // text holds x and y alone. The jump test is not run on this path.
            std::string const text = PoseToQrInfo(*reloc, loc_trans_ratio_);
            if (text.empty()) {
                log(common::error, "QrLoc 重定位坐标超出二维码信息的表示范围, 跳过该万能码.", true);
                return false;
            }
            qr.qr_info = text;
            log(common::info, "QrLoc 当前二维码是万能码,根据重定位坐标,对其信息重新赋值.");
        }
    } else {
        // Edge filter: a code seen far off the centre along the driving axis gives a poor heading.
        bool const turning = std::fabs(latest_odom.vx) < kStillSpeed && std::fabs(latest_odom.vy) < kStillSpeed &&
                             std::fabs(latest_odom.w) > kTurnOnSpotRate;
        if (params_.discard_edge_data && !turning) {
            // The offset that counts is the one along the driving axis. Heading 90 degrees with
            // the centre at (0.01, 0.06) in the code's frame tests 0.06 and is dropped; (0.06,
            // 0.01) tests 0.01 and passes.
            double const c = alongY(robot_state_.theta) ? qr.pose.y : qr.pose.x;
            if (std::fabs(c) > kEdgeLimit) {
                std::ostringstream text;
                text << "非原地旋转,二维码与车中心的距离较远,跳过该帧二维码. qr_info: " << qr.qr_info
                     << ", pose: " << qr.pose << ", timestamp: " << qr.timestamp;
                log(common::info, text.str());
                return false;
            }
        }

        // Predictions by dead reckoning from the last cycle.
        QrPose const base_pred =
            algo::absoluteSum(poseOf(robot_state_), algo::absoluteDifference(poseOf(qr_odom), poseOf(odom_)));
        // Map position of the code as dead reckoning expects it. A robot predicted at (5, 2, 0)
        // whose centre is seen at (0.02, 0, 0) puts the code at (4.98, 2).
        QrPose cur_pred = algo::absoluteSum(base_pred, inverse(qr.pose));
        QrPose prev_pred(0.0, 0.0, 0.0);
        if (!prev_qr_result) {
            log(common::warn, "QrLoc 初始化成功的情况下, 未从上一帧数据缓存中获取到数据.");
        } else {
            // Starts from the same robot_state_ and odom_ as cur_pred, so an error in the tracked
            // pose shifts both predictions alike, and their distance depends on the two sightings
            // and the odometry between them.
            QrPose const prev_base = algo::absoluteSum(
                poseOf(robot_state_), algo::absoluteDifference(poseOf(prev_qr_result->second), poseOf(odom_)));
            prev_pred = algo::absoluteSum(prev_base, inverse(prev_qr_result->first.pose));
            prev_pred.theta = 0.0;
        }

        bool inferred = false;
        if (qr.qr_info == kSmallCircle || (type == "ZZ" && !in_map)) {
            if (qr.qr_info != kSmallCircle) log(common::info, "QrLoc 万能码, 与小圆做同样处理.");
            // Marks the text as a guess: it then neither raises exception_status_ nor replaces an
            // earlier "99" text.
            inferred = true;
            double best = std::numeric_limits<double>::infinity();
            std::string nearest;
            for (auto const& entry : qr_map_) {
                double const d = std::hypot(entry.second.x * loc_trans_ratio_.first - cur_pred.x,
                                            entry.second.y * loc_trans_ratio_.second - cur_pred.y);
                if (d < best) {
                    best = d;
                    nearest = entry.first;
                }
            }
            // With an empty code map best stays infinite, and the text is inferred from the
            // previous code instead.
            if (best < kSameCode) {
                qr.qr_info = nearest;
                log(common::info, "QrLoc 检测到小圆，并在二维码地图中找到对应的二维码. " + describe(qr));
            } else {
                if (!prev_qr_result) {
                    log(common::warn,
                        "QrLoc "
                        "未在地图中找到对应的二维码,也未获取到上一帧的二维码数据,无法推测小圆定位的二维码的信息.");
                    return false;
                }
                QRDetectorResult const& prev = prev_qr_result->first;
                QrPose prev_global(0.0, 0.0, 0.0);
                GetPinpointInGlobal(prev.qr_info, prev_global);
                std::ostringstream parts;
                parts << prev.qr_info << ", 上一个码根据二维码信息得到的全局坐标: " << prev_global
                      << ", 当前码根据里程计推测的全局坐标: " << cur_pred
                      << ", 上一帧码根据里程计推测的全局坐标: " << prev_pred;
                // Tested before the row and column case, which the same spot would usually also
                // meet and which could then give one code a second text.
                if (distance(prev_pred, cur_pred) < kSameCode) {
                    qr.qr_info = prev.qr_info;
                    log(common::info, "QrLoc 检测到小圆,推测这一帧码在全局上的坐标和上一帧码很接近,认为是同一个码.");
                } else if (std::fabs(cur_pred.x - prev_global.x) <= kSameCode ||
                           std::fabs(cur_pred.y - prev_global.y) <= kSameCode) {
                    // On the row or column of the previous code: snap the cross-track coordinate to it.
                    double const heading = algo::absoluteSum(prev_global, prev.pose).theta;
                    // The heading is the robot's when it saw the previous code. Driving along y
                    // from a code at (3, 2), a prediction of (3.02, 3.25) becomes (3, 3.25), which
                    // at ratio 1 reads "0003000990003250".
                    if (alongY(heading)) {
                        cur_pred.x = prev_global.x;
                    } else {
                        cur_pred.y = prev_global.y;
                    }
                    std::string const text = PoseToQrInfo(cur_pred, loc_trans_ratio_);
                    if (text.empty()) {
                        log(common::error, "QrLoc 推测的小圆坐标超出二维码信息的表示范围, 跳过该帧.", true);
                        return false;
                    }
                    qr.qr_info = text;
                    log(common::info, "QrLoc 推测当前小圆的信息为: " + qr.qr_info);
                } else {
                    log(common::warn, "QrLoc 没有一个维度接近上一个码. 上一个码的信息: " + parts.str());
                    return false;
                }
                log(common::info, "QrLoc 上一个码的信息: " + parts.str());
            }
        }

        // Jump test: the pose the code gives, carried to the newest odometry, against dead reckoning.
        QrPose global_to_qr(0.0, 0.0, 0.0);
        GetPinpointInGlobal(qr.qr_info, global_to_qr);
        QrPose const base_in_global = algo::absoluteSum(algo::absoluteSum(global_to_qr, qr.pose),
                                                        algo::absoluteDifference(poseOf(latest_odom), poseOf(qr_odom)));
        QrPose const dr =
            algo::absoluteSum(poseOf(robot_state_), algo::absoluteDifference(poseOf(latest_odom), poseOf(odom_)));
        // The error in the frame of the dead-reckoned robot: x along its heading, y sideways. The
        // limits differ accordingly: 0.3 m ahead with 0.02 m sideways passes, 0.06 m sideways is
        // refused. While cleared_ is set, a jump of any size is accepted.
        QrPose const e = algo::absoluteDifference(base_in_global, dr);
        if ((std::fabs(e.x) > 0.5 || std::fabs(e.y) > 0.05 || std::fabs(e.theta) > kThres) && !cleared_) {
            if (!inferred && (std::fabs(e.x) > 1.0 || std::fabs(e.y) > 0.1 || std::fabs(e.theta) > kThres) &&
                distance(prev_pred, cur_pred) > kSameCode) {
                // Raised for larger jumps of a code whose own text was read: 0.07 m sideways just
                // drops the detection, 0.12 m also sets the status. A heading jump past 10 degrees
                // meets both limits.
                exception_status_ = 10;
            }
            std::ostringstream text;
            text << "QrLoc 看到该二维码后定位跳变过大, 跳过该码. qr_info: " << qr.qr_info
                 << ", timestamp: " << qr.timestamp << ", base_in_qr: " << qr.pose
                 << ", base_in_global: " << base_in_global << ", qr_odom: " << qr_odom
                 << ", latest_odom: " << latest_odom;
            log(common::error, text.str(), true);
            return false;
        }

        // A real code where an inferred "99" text was filed just before: the same code, so the inferred
        // text is replaced by the real one wherever it was kept.
        if (!inferred && prev_qr_result && GetQrType(prev_qr_result->first.qr_info) == "99" &&
            distance(prev_pred, cur_pred) <= kSameCode) {
            log(common::info,
                "QrLoc 上一帧的码是通过小圆定位的,当前检测到的这个码和上一帧二维码的全局坐标非常接近,认为是同一个码,"
                "需要根据二维码信息对之前的计算结果进行修改.");
            std::string const old_text = prev_qr_result->first.qr_info;
            // Without the renaming, the history step below would take the real text for a new code
            // and could push the same code into the history.
            for (auto& entry : qr_result_map) {
                if (entry.second.qr_info == old_text) {
                    entry.second.qr_info = qr.qr_info;
                } else {
                    log(common::error, "QrLoc qr_result_map中存在不同信息的二维码.", true);
                }
            }
            for (auto& entry : prev_qr_and_odom_queue_) {
                if (entry.first.qr_info == old_text) {
                    log(common::info, "QrLoc 历史二维码的队列中存在当前码.");
                    entry.first.qr_info = qr.qr_info;
                }
            }
            if (best_qr_and_odom_.first.qr_info == old_text) best_qr_and_odom_.first.qr_info = qr.qr_info;
            if (prev_best_qr_.qr_info == old_text) {
                prev_best_qr_.qr_info = qr.qr_info;
                // The position is recomputed from the real code, while the headings of
                // fusion_pose_ and last_optimize_global_to_base_ are kept.
                QrPose const at = algo::absoluteSum(global_to_qr, prev_best_qr_.pose);
                fusion_pose_.x = at.x;
                fusion_pose_.y = at.y;
                if (last_optimize_global_to_base_) {
                    last_optimize_global_to_base_->x = at.x;
                    last_optimize_global_to_base_->y = at.y;
                }
            }
            for (auto& entry : optimize_pose_queue) {
                if (std::get<0>(entry) == old_text) std::get<0>(entry) = qr.qr_info;
                if (std::get<2>(entry) == old_text) std::get<2>(entry) = qr.qr_info;
            }
            prev_qr_result->first.qr_info = qr.qr_info;
        }
    }

    // History: a detection of another code than the collected ones means a new code was reached.
    if (!qr_result_map.empty()) {
        // The collected detections share one text, so the first stands for them all; a different
        // text clears the map below before the new detection is added.
        if (qr_result_map.begin()->second.qr_info != qr.qr_info) {
            if (init_success_ && (prev_qr_and_odom_queue_.empty() || prev_qr_and_odom_queue_.back().first.timestamp !=
                                                                         best_qr_and_odom_.first.timestamp)) {
                prev_qr_and_odom_queue_.push_back(best_qr_and_odom_);
                while (prev_qr_and_odom_queue_.size() > 10) prev_qr_and_odom_queue_.pop_front();
                rotated_ = false;
                emergency_braking_ = false;
                std::ostringstream text;
                text << "QrLoc 看到新码,缓存历史码.\n";
                for (auto const& entry : prev_qr_and_odom_queue_) {
                    text << "qr: " << describe(entry.first) << ", odom: " << entry.second << ", "
                         << entry.second.timestamp << "\n";
                }
                log(common::info, text.str());
            }
            qr_result_map.clear();
        } else if (prev_qr_result && qr.timestamp - prev_qr_result->first.timestamp > 1000) {
            log(common::warn, "QrLoc 两帧数据时间间隔太久.");
            // The same code after a gap of more than 1000 ms starts afresh: collected detections,
            // history and the last optimised pose are dropped together.
            qr_result_map.clear();
            prev_qr_and_odom_queue_.clear();
            last_optimize_global_to_base_.reset();
        }
    }

    last_qr_ = qr;
    // The key is the distance between robot centre and code, so begin() is the most central view:
    // (0.03, 0.04) sorts at 0.05. On an equal distance emplace keeps the earlier detection.
    qr_result_map.emplace(std::hypot(qr.pose.x, qr.pose.y), qr);
    // Paired with the sample of the detection time rather than the newest, because later
    // predictions measure the travel from the moment of the sighting.
    prev_qr_result = QrAndOdom(qr, qr_odom);
    return true;
}
