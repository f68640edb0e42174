/*
 * Turns floor-tag detections and odometry samples into a map pose. UpdateOdom fills the odometry
 * buffer, UpdateQr filters detections and keeps them sorted by distance from the tag, and Process
 * turns the nearest one into a fix. A fix is a pair that must change together:
 * last_global_to_base, and last_odom_, the odometry pose it belongs to. Process publishes that
 * base pose plus the odometry moved since, so between tags only the second term grows. When an
 * earlier tag is still remembered, the heading comes from that tag plus the odometry turn,
 * corrected by the drift seen over recent tag pairs.
 */
#include "algo/localization/qr_loc.h"

#include <cmath>
#include <iostream>
#include <limits>
#include <sstream>

#include "algo/foundation/angle_units.h"

YQ_ALGO_BEGIN

namespace {

constexpr double kSmallCircleRadius = 0.1;
// Works only together with the heading limit in UpdateQr: a detection is dropped when both are
// exceeded.
constexpr double kJumpDistance = 0.2;
// Largest gap between two detections of the same tag that still lets them compete in the buffer;
// exactly 1000 still does.
constexpr uint64_t kStaleMs = 1000;
// Only triggers a warning; the odometry sample found is used however far away it lies.
constexpr uint64_t kOdomSyncWarnMs = 100;
constexpr double kMovingSpeed = 0.2;
// Six records form at most five neighbouring pairs for the heading correction in Process.
constexpr size_t kQueueCapacity = 6;

// Goes through sine and cosine, so any finite number of turns folds back: 3.5 becomes about
// -2.783.
double wrapQrAngle(double a) { return std::atan2(std::sin(a), std::cos(a)); }

orientedpoint<double, double> poseOf(RobotState const& s) {
    return orientedpoint<double, double>(s.x, s.y, s.theta);
}

// Reports on standard output and in the log, as the floor-code tools expect both.
void printAndLog(common::CommonLogFunctions const& f, int level, std::string const& text) {
    std::cout << text << std::endl;
    common::logMessage(f, static_cast<common::LogLevel>(level), text);
}

// Counts learned tags across all instances; the tag map is dumped at every third one.
std::mutex g_learn_counter_mutex;
int g_learn_counter = 0;

}  // namespace

QrLoc::QrLoc(common::CommonLogFunctions const& log_functions) : log_functions_(log_functions) {}

QrLoc::~QrLoc() = default;

void QrLoc::log(int level, std::string const& text) const {
    common::logMessage(log_functions_, static_cast<common::LogLevel>(level), text);
}

bool QrLoc::IsValidQrInfo(std::string const& qr_info) {
    size_t pos = std::string::npos;
    switch (qr_info.size()) {
    case 14: pos = 6; break;
    case 16: pos = 7; break;
    case 17: pos = 8; break;
    default: break;
    }
    bool const in_map = qr_map.find(qr_info) != qr_map.end();
    if (pos == std::string::npos) return in_map;
    // The lengths accepted above guarantee that two characters exist at pos, so substr cannot
    // throw. A 16-character text yields characters 7 and 8, counted from 0.
    std::string const code = qr_info.substr(pos, 2);
    for (auto const& invalid : params_.invalid_qr_type) {
        if (invalid == code) return in_map;
    }
    return true;
}

void QrLoc::SetLocTransRatio(std::pair<double, double> const& ratio) {
    log(0, "QrLoc SetLocTransRatio begin");
    std::unique_lock<std::shared_mutex> lock(state_lock_);
    // The map keeps its unscaled poses and the ratio is applied at each lookup, so a new ratio
    // acts from the next fix on; the fix already held is not rescaled.
    loc_trans_ratio_ = ratio;
    std::ostringstream o;
    o << "QrLoc 设置坐标转换比例: " << ratio.first << ", " << ratio.second;
    log(1, o.str());
}

void QrLoc::SetMap(std::unordered_map<std::string, orientedpoint<double, double>> const& map) {
    log(0, "QrLoc SetMap begin");
    std::unique_lock<std::shared_mutex> lock(state_lock_);
    // Replaces the whole map, so tags learned from detections are gone unless the new map holds
    // them.
    qr_map = map;
    std::ostringstream o;
    o << "QrLoc 设置二维码地图: \n";
    for (auto const& e : qr_map) o << e.first << " " << e.second.x << " " << e.second.y << " " << e.second.theta << "\n";
    log(1, o.str());
}

void QrLoc::SetParams(QrLocParams const& params) {
    log(0, "QrLoc SetParams begin");
    std::unique_lock<std::shared_mutex> lock(state_lock_);
    params_.lose_qr_dist_thres = params.lose_qr_dist_thres;
    params_.invalid_qr_type = params.invalid_qr_type;
    std::ostringstream o;
    o << "QrLoc 设置二维码导航参数: \n"
      << "lose_qr_dist_thres: " << params_.lose_qr_dist_thres << "\n"
      << "invalid_qr_type: ";
    for (auto const& t : params_.invalid_qr_type) o << t << " ";
    o << "\n";
    log(1, o.str());
}

void QrLoc::Reset() {
    log(0, "QrLoc Reset begin");
    // Clearing odom_sync_ makes Process wait for a new sample, and clearing last_odom_ makes it
    // start again from that sample. With initialized false, UpdateQr skips the jump check, so the
    // first tag after a reset may place the robot anywhere. last_global_to_base can stay, because
    // Process does not read it before a new fix has written it.
    std::unique_lock<std::shared_mutex> lock(state_lock_);
    robot_state = RobotState();
    odom = RobotState();
    last_odom_.reset();
    odom_sync_.clear();
    latest_qr.reset();
    qr_buffer_.clear();
    prev_qr_result.reset();
    last_optimize_global_to_base_.reset();
    status = 0;
    initialized = false;
    last_qr_timestamp_.store(0);
    log(0, "QrLoc Reset end");
}

bool QrLoc::GetPinpointInGlobal(QRDetectorResult const& qr, orientedpoint<double, double>& global_to_qr) {
    auto const it = qr_map.find(qr.qr_info);
    if (it != qr_map.end()) {
        global_to_qr = it->second;
        log(1, "QrLoc get global_to_qr from qr_map");
    } else {
        log(1, "QrLoc get global_to_qr from qr_info");
        global_to_qr = qr.global_pose;
        // Stored unscaled; the ratio below changes only the caller's copy. Otherwise repeated
        // lookups would scale again and again: with x = 10 and ratio 1.02 every lookup gives 10.2.
        qr_map.emplace(qr.qr_info, qr.global_pose);
        bool dump = false;
        {
            // The counter is shared by all instances while state_lock_ belongs to one, so it needs
            // its own mutex.
            std::lock_guard<std::mutex> guard(g_learn_counter_mutex);
            if (g_learn_counter == 2) {
                g_learn_counter = 0;
                dump = true;
            } else {
                ++g_learn_counter;
            }
        }
        if (dump) {
            std::ostringstream o;
            o << "\n";
            for (auto const& e : qr_map) {
                o << "\"" << e.first << "\": [" << e.second.x << "," << e.second.y << "," << e.second.theta << "],\n";
            }
            log(1, o.str());
        }
    }
    // A ratio within 1e-8 of 1 on both axes counts as no scaling. The heading is left alone in
    // either case.
    if (!(std::fabs(loc_trans_ratio_.first - 1.0) < 1e-8 && std::fabs(loc_trans_ratio_.second - 1.0) < 1e-8)) {
        global_to_qr.x *= loc_trans_ratio_.first;
        global_to_qr.y *= loc_trans_ratio_.second;
        std::ostringstream o;
        o << "QrLoc trans global_to_qr : " << global_to_qr.x << " " << global_to_qr.y << " " << global_to_qr.theta;
        log(1, o.str());
    }
    return true;
}

void QrLoc::UpdateOdom(RobotState const& state) {
    // The shared lock keeps Process, Reset and the setters out; the mutex keeps concurrent
    // UpdateOdom calls from pushing at the same time.
    std::shared_lock<std::shared_mutex> lock(state_lock_);
    std::lock_guard<std::mutex> guard(odom_mutex_);
    odom_sync_.push(state.timestamp, state);
}

void QrLoc::UpdateQr(QRDetectorResult const& qr_in) {
    // Exclusive: a detection may learn a tag into qr_map and rewrites the tag buffer, which other
    // detections and Process read.
    std::unique_lock<std::shared_mutex> lock(state_lock_);
    // A working copy, because a small_circle mark takes over the text of the tag it is matched to
    // and is then handled like any other detection.
    QRDetectorResult qr = qr_in;
    bool const valid = IsValidQrInfo(qr.qr_info);
    if (!valid && qr.qr_info != "small_circle") {
        printAndLog(log_functions_, 3, "该二维码无法通过校验: " + qr.qr_info);
        return;
    }
    if (qr.qr_info == "small_circle") {
        // Matching needs a known robot position, so such a mark can never provide the first fix.
        if (!initialized) return;
        double best = std::numeric_limits<double>::max();
        std::string best_text;
        for (auto const& e : qr_map) {
            // robot_state is in scaled coordinates and qr_map is not, so the ratio has to be
            // applied here as well.
            double const d = std::hypot(e.second.x * loc_trans_ratio_.first - robot_state.x,
                                        e.second.y * loc_trans_ratio_.second - robot_state.y);
            if (d < best) {
                best = d;
                best_text = e.first;
            }
        }
        if (qr_map.empty() || !(best < kSmallCircleRadius)) return;
        qr.qr_info = best_text;
        std::ostringstream o;
        o << "小圆定位, " << qr.qr_info << ", " << qr.pose << ", " << qr.timestamp;
        log(1, o.str());
    }
    if (initialized) {
        orientedpoint<double, double> global_to_qr;
        GetPinpointInGlobal(qr, global_to_qr);
        RobotState qr_odom;
        RobotState latest_odom;
        uint64_t diff_time = 0;
        orientedpoint<double, double> predicted;
        {
            std::lock_guard<std::mutex> guard(odom_mutex_);
            uint64_t stamp = 0;
            diff_time = odom_sync_.findNearest(qr.timestamp, qr_odom, stamp);
            if (odom_sync_.size() > 0) latest_odom = odom_sync_.samples().back().second;
            orientedpoint<double, double> const base_in_global = absoluteSum(global_to_qr, qr.pose);
            // Carries the base pose from the image time to the newest odometry sample, so that an
            // image arriving late is not mistaken for a jump. Example: a base at x = 5.00, heading
            // 0, with 0.06 driven straight since the image, is compared as 5.06.
            predicted = absoluteSum(base_in_global, absoluteDifference(poseOf(latest_odom), poseOf(qr_odom)));
        }
        if (diff_time > kOdomSyncWarnMs) {
            std::ostringstream o;
            o << "QrLoc 里程计同步异常. diff_time = " << diff_time << ", line: " << __LINE__;
            printAndLog(log_functions_, 2, o.str());
        }
        static double const thres = 0.261799387799145;
        orientedpoint<double, double> const d = absoluteDifference(predicted, poseOf(robot_state));
        // Both limits must be exceeded, the angle being 15 degrees. A shift of 0.5 with a turn of
        // 2 degrees is accepted and corrects the position.
        if (std::hypot(d.x, d.y) > kJumpDistance && std::fabs(d.theta) > thres) {
            std::ostringstream o;
            o << "QrLoc 看到该二维码后定位跳变过大, 跳过该码. qr_info: " << qr.qr_info << ", timestamp: " << qr.timestamp
              << ", base_in_qr: " << qr.pose << ", base_in_global: " << predicted << ", qr_odom: " << qr_odom
              << ", latest_odom: " << latest_odom << ", robot_state: " << robot_state;
            printAndLog(log_functions_, 3, o.str());
            return;
        }
    }
    // The buffer holds detections of one tag at a time, so looking at its first entry is enough.
    // When the tag changes, that entry, the one nearest the vehicle centre, becomes the previous
    // tag for the heading estimate in Process.
    if (!qr_buffer_.empty() && qr_buffer_.begin()->second.qr_info != qr.qr_info) {
        prev_qr_result = qr_buffer_.begin()->second;
        // last_qr_odom_ is the odometry Process paired with its latest fix; before the first fix
        // there is none to take over.
        if (initialized) prev_odom_ = poseOf(last_qr_odom_);
        qr_buffer_.clear();
        std::ostringstream o;
        o << "update prev_qr_result: " << prev_qr_result->qr_info << ", " << prev_qr_result->pose << ", "
          << prev_qr_result->timestamp << ", prev_odom_: " << prev_odom_;
        log(1, o.str());
    } else if (!qr_buffer_.empty()) {
        uint64_t const last = last_qr_timestamp_.load();
        // Subtracts the smaller stamp from the larger, since the unsigned difference would wrap
        // for a detection older than the last: 4900 after 5000 gives 100.
        uint64_t const gap = qr.timestamp > last ? qr.timestamp - last : last - qr.timestamp;
        if (gap > kStaleMs) qr_buffer_.clear();
    }
    latest_qr = qr;
    // The key is the distance, so begin() is the best detection. At an equal distance emplace
    // keeps the earlier entry; latest_qr is set regardless and still triggers a fix.
    qr_buffer_.emplace(std::hypot(qr.pose.x, qr.pose.y), qr);
    last_qr_timestamp_.store(qr.timestamp);
}

void QrLoc::Process() {
    log(0, "QrLoc Process begin");
    std::unique_lock<std::shared_mutex> lock(state_lock_);
    if (odom_sync_.size() == 0) {
        log(2, "QrLoc 等待第一帧里程计数据中...");
        return;
    }
    odom = odom_sync_.samples().back().second;
    // Starts from the first sample, so the offset is zero at first and the dereference below is
    // valid even before any tag was seen.
    if (!last_odom_) last_odom_ = poseOf(odom);

    if (latest_qr) {
        // A copy, because the standstill and rotation branches below clear qr_buffer_ while this
        // detection is still in use.
        QRDetectorResult const best = qr_buffer_.empty() ? *latest_qr : qr_buffer_.begin()->second;
        {
            std::ostringstream o;
            o << "QrLoc 缓存中与车中心偏差最小的二维码: " << best.qr_info << ", " << best.pose << ", " << best.timestamp
              << ", 最后看到的二维码: " << latest_qr->qr_info << ", " << latest_qr->pose << ", " << latest_qr->timestamp;
            log(1, o.str());
        }
        orientedpoint<double, double> global_to_qr;
        GetPinpointInGlobal(best, global_to_qr);
        orientedpoint<double, double> const global_to_base = absoluteSum(global_to_qr, best.pose);

        RobotState odom_state;
        // The same detection is still the best one, so its odometry is reused, including a heading
        // that may already have been averaged.
        if (best.timestamp == last_qr_result_.timestamp) {
            odom_state = last_qr_odom_;
        } else {
            uint64_t stamp = 0;
            uint64_t const diff = odom_sync_.findNearest(best.timestamp, odom_state, stamp);
            if (diff > kOdomSyncWarnMs) {
                std::ostringstream o;
                o << "QrLoc 里程计同步异常. diff_time = " << diff << ", line: " << __LINE__;
                printAndLog(log_functions_, 2, o.str());
            }
            static double const w_thres_avg = 0.052359877559829;
            // Averages the heading only while driving nearly straight, below 3 degrees per second;
            // in a faster turn the three headings would differ by real motion.
            if ((std::fabs(odom_state.vx) > kMovingSpeed || std::fabs(odom_state.vy) > kMovingSpeed) &&
                std::fabs(odom_state.w) < w_thres_avg) {
                // The neighbours are the newest sample strictly before and the first strictly after
                // the sample's own stamp, so that three distinct headings are averaged.
                RobotState before, after, unused;
                uint64_t before_time = 0, after_time = 0, unused_time = 0;
                odom_sync_.findTwoSides(odom_state.timestamp, before, unused, before_time, unused_time);
                unused_time = 0;
                odom_sync_.findTwoSides(odom_state.timestamp + 1, unused, after, unused_time, after_time);
                // A stamp of 0 counts as no neighbour found; the heading then stays as sampled.
                if (before_time != 0 && after_time != 0) {
                    std::ostringstream o;
                    o << "QrLoc 前一帧里程计: " << before << ", " << before_time << ", 中间帧: " << odom_state << ", "
                      << odom_state.timestamp << ", 后一帧: " << after << ", " << after_time;
                    log(1, o.str());
                    // Averaging sines and cosines survives the wrap at pi: 3.13, 3.14 and -3.13
                    // give about 3.141, where a plain mean would give 1.047.
                    double const s = (std::sin(before.theta) + std::sin(odom_state.theta) + std::sin(after.theta)) / 3.0;
                    double const c = (std::cos(before.theta) + std::cos(odom_state.theta) + std::cos(after.theta)) / 3.0;
                    odom_state.theta = std::atan2(s, c);
                } else {
                    std::ostringstream o;
                    o << "QrLoc 前后帧里程计获取失败. left: " << before << ", " << before_time << ", right: " << after
                      << ", " << after_time;
                    log(2, o.str());
                }
            }
            last_qr_result_ = best;
            last_qr_odom_ = odom_state;
            log(1, "QrLoc 有与车中心偏差更小的二维码检测结果.");
        }
        {
            std::ostringstream o;
            o << "QrLoc 通过与车中心偏差最小的二维码检测结果计算出 global_to_qr: " << global_to_qr
              << ", global_to_base: " << global_to_base << ", odom_state: " << odom_state;
            log(1, o.str());
        }
        // The cached pose is later moved by the difference of two poses in the same tag's frame,
        // so it must not outlive a change of tag.
        if (last_optimize_global_to_base_ && best.qr_info != last_optimize_qr_result_.qr_info) {
            last_optimize_global_to_base_.reset();
            log(1, "QrLoc 看到了一个新的二维码,清空缓存的优化值.");
        }
        static double const w_thres_rot = kDegToRad;
        // Judged by the newest odometry. At standstill only the buffer goes, so that fresh
        // detections replace nearer but older ones; turning on the spot also drops the previous
        // tag, whose heading would have to be carried through the turn. Turn rates from 0.003 up
        // to kDegToRad drop nothing.
        if (std::fabs(odom.vx) < 0.002 && std::fabs(odom.vy) < 0.002) {
            if (std::fabs(odom.w) < 0.003) {
                qr_buffer_.clear();
                log(1, "QrLoc 小车静止.");
            } else if (std::fabs(odom.w) > w_thres_rot) {
                qr_buffer_.clear();
                prev_qr_result.reset();
                log(1, "QrLoc 小车原地旋转.");
            }
        }

        orientedpoint<double, double> const odom_pose = poseOf(odom_state);
        if (prev_qr_result) {
            orientedpoint<double, double> prev_global_to_qr;
            GetPinpointInGlobal(*prev_qr_result, prev_global_to_qr);
            orientedpoint<double, double> const prev_base = absoluteSum(prev_global_to_qr, prev_qr_result->pose);
            orientedpoint<double, double> const prev_est = OptimizePose(prev_base, prev_odom_, global_to_base, odom_pose);
            // Position from the current tag, heading from the previous one plus the odometry turn.
            // Example: heading 0.10 at the previous tag and odometry going from 1.00 to 1.05 give
            // 0.15.
            orientedpoint<double, double> cur_est(
                global_to_base.x, global_to_base.y,
                absoluteSum(prev_est, absoluteDifference(odom_pose, prev_odom_)).theta);

            // Keeps one record per current tag; otherwise each cycle over the same tag would add
            // another and push out the older pairs. The loop must end after erase, which
            // invalidates the iterator.
            for (auto it = optimize_pose_queue.begin(); it != optimize_pose_queue.end(); ++it) {
                if (std::get<2>(*it) == best.qr_info) {
                    optimize_pose_queue.erase(it);
                    break;
                }
            }
            optimize_pose_queue.emplace_back(prev_qr_result->qr_info, prev_est, best.qr_info, cur_est);
            if (optimize_pose_queue.size() > kQueueCapacity) optimize_pose_queue.pop_front();
            {
                std::ostringstream o;
                o << "optimize_pose_queue: \n";
                for (auto const& r : optimize_pose_queue) {
                    o << std::get<0>(r) << " " << std::get<1>(r).x << " " << std::get<1>(r).y << " " << std::get<1>(r).theta
                      << " " << std::get<2>(r) << " " << std::get<3>(r).x << " " << std::get<3>(r).y << " "
                      << std::get<3>(r).theta << "\n";
                }
                log(0, o.str());
            }
            if (optimize_pose_queue.size() > 3) {
                static double const theta_thres_queue = 0.087266462599715;
                int count = 0;
                double sum_sin = 0.0, sum_cos = 0.0;
                for (size_t k = optimize_pose_queue.size() - 1; k >= 1; --k) {
                    auto const& newer = optimize_pose_queue[k];
                    auto const& older = optimize_pose_queue[k - 1];
                    // Compares two headings at the tag shared by both records: the one measured
                    // there as the start of the newer record and the one carried there by odometry
                    // in the older. With 0.112 measured and 0.100 carried, the drift is 0.012.
                    double const delta = wrapQrAngle(std::get<1>(newer).theta - std::get<3>(older).theta);
                    // Pairs that do not share a tag, or differ by 5 degrees or more, are left out
                    // of the mean.
                    if (std::get<0>(newer) == std::get<2>(older) && std::fabs(delta) < theta_thres_queue) {
                        ++count;
                        sum_sin += std::sin(delta);
                        sum_cos += std::cos(delta);
                    }
                }
                {
                    std::ostringstream o;
                    o << "未补偿的pose: " << cur_est;
                    log(1, o.str());
                }
                double mean = 0.0;
                // Without a usable pair the heading stays uncorrected and the division by zero is
                // avoided. The queue already holds cur_est without this correction, so corrections
                // do not feed into later ones.
                if (count > 0) {
                    mean = std::atan2(sum_sin / count, sum_cos / count);
                    cur_est.theta += mean;
                }
                std::ostringstream o1;
                o1 << "补偿后的pose: " << cur_est;
                log(0, o1.str());
                std::ostringstream o2;
                o2 << "补偿值: " << mean << ", count: " << count;
                log(0, o2.str());
            }
            static double const thres_fix = 0.17453292519943;
            // The estimate must lie within 10 degrees of the heading the current tag gives itself;
            // otherwise the plain tag pose becomes the fix and the estimate is not cached.
            if (std::fabs(wrapQrAngle(cur_est.theta - global_to_base.theta)) < thres_fix) {
                last_global_to_base = cur_est;
                last_odom_ = odom_pose;
                last_optimize_global_to_base_ = cur_est;
                last_optimize_qr_result_ = best;
            } else {
                last_global_to_base = global_to_base;
                last_odom_ = odom_pose;
                std::ostringstream o;
                o << "优化前后的角度差别过大, 不使用优化的角度值: " << cur_est.theta;
                log(2, o.str());
            }
        } else if (last_optimize_global_to_base_) {
            // Same tag as the cached estimate: moves that estimate by the change of the base pose
            // within the tag frame, which keeps its better heading.
            last_global_to_base = absoluteSum(*last_optimize_global_to_base_,
                                              absoluteDifference(best.pose, last_optimize_qr_result_.pose));
            last_odom_ = odom_pose;
        } else {
            last_global_to_base = global_to_base;
            last_odom_ = odom_pose;
        }
        status = 0;
        initialized = true;
        {
            std::ostringstream o;
            o << "QrLoc last_global_to_base: " << last_global_to_base << ", last_odom_: " << *last_odom_
              << ", prev_qr_result.has_value(): " << (prev_qr_result ? 1 : 0)
              << ", last_optimize_global_to_base_.has_value(): " << (last_optimize_global_to_base_ ? 1 : 0);
            log(1, o.str());
        }
        // Marks the detection as used. The buffer stays, so a near detection keeps competing with
        // later ones of the same tag.
        latest_qr.reset();
    }

    orientedpoint<double, double> const diff_pose = absoluteDifference(poseOf(odom), *last_odom_);
    // Dropping the tag history means the next fix relies on its own tag alone. The pose below is
    // still published while lost.
    if (std::hypot(diff_pose.x, diff_pose.y) > params_.lose_qr_dist_thres) {
        std::ostringstream o;
        o << "QrLoc 丢失二维码的距离超过阈值, 丢失距离: " << diff_pose;
        printAndLog(log_functions_, 3, o.str());
        status = 3;
        qr_buffer_.clear();
        prev_qr_result.reset();
        last_optimize_global_to_base_.reset();
    }
    if (!initialized) {
        log(2, "QrLoc 等待第一帧二维码中...");
        return;
    }
    static double const theta_thres_dr = 0.261799387799145;
    // After more than 15 degrees of turn since the fix, the earlier detections no longer serve as
    // a heading reference; the fix itself is kept.
    if ((!qr_buffer_.empty() || prev_qr_result) && std::fabs(diff_pose.theta) > theta_thres_dr) {
        qr_buffer_.clear();
        prev_qr_result.reset();
        log(2, "QrLoc 里程计推算的时候角度变化过大");
    }
    // last_odom_ belongs to the image time, so even in the cycle of a fix this adds the motion
    // since the image was taken.
    orientedpoint<double, double> const pose = absoluteSum(last_global_to_base, diff_pose);
    RobotState out(pose, RobotSpeed(odom.vx, odom.vy, odom.w), odom.timestamp);
    out.locationType = 0;
    out.blind_mode = false;
    robot_state = out;
    std::ostringstream o;
    o << "QrLoc robot state: " << pose << ", odom: " << odom << ", diff_pose: " << diff_pose;
    log(1, o.str());
}

orientedpoint<double, double> QrLoc::OptimizePose(orientedpoint<double, double> const& prev_base,
                                                  orientedpoint<double, double> const& /*prev_odom*/,
                                                  orientedpoint<double, double> const& /*cur_base*/,
                                                  orientedpoint<double, double> const& /*cur_odom*/) {
    return orientedpoint<double, double>(prev_base.x, prev_base.y, wrapQrAngle(prev_base.theta));
}

YQ_ALGO_END
