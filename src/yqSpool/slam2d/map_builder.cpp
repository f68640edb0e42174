// Map builder: input queues, the processing thread, the end of a run and the data log.

#include "yqSpool/slam2d/map_builder.h"

#include <cmath>
#include <sstream>

namespace slam2d {

namespace {

// Clock jumps said one by one in a run; later ones only in the run's summary.
constexpr int64_t kMaxClockJumpLines = 10;

// A stamp in the upper half of the range is a time before the epoch handed on as an unsigned number
// (no clock reaches 2^63 ms): taken as it is, it would become the run's time line and every sound stamp
// after it would lie before it.
bool BeforeTheEpoch(uint64_t stamp) { return stamp >= (uint64_t{1} << 63); }

// True when none of the six numbers is NaN or infinite. A NaN pose would make the distance and
// angle comparisons in the scan overload below false, and the count of justified scans would stand
// still.
bool IsFinite(OdometryData const& o) {
    return std::isfinite(o.pose.translation.x) && std::isfinite(o.pose.translation.y) && std::isfinite(o.pose.angle) &&
           std::isfinite(o.velocity[0]) && std::isfinite(o.velocity[1]) && std::isfinite(o.velocity[2]);
}

}  // namespace

// The order of the steps matters: the pose graph takes a raw pointer to the thread pool, and the
// data log's path comes from visualization_, so both are created first.
MapBuilder::MapBuilder(MapBuilderParams const& params, LogUtils::Callback log_callback, ExportPaths paths)
    : params_(params), stamp_repair_(params.scan_period_ms, params.max_stamp_jump_ms) {
    thread_pool_ = std::make_unique<ThreadPool>(params_.worker_threads);
    visualization_ =
        std::make_unique<SlamDataVisualizaiton>(params_.export_resolution, paths, params_.export_hit_probability);
    LogUtils::log_callback_ = log_callback;
    if (params_.export_hit_probability != SlamDataVisualizaiton::kHitProbability) {
        SLAM2D_LOG(LOG_LEVEL_INFO, "export_hit_probability: " << params_.export_hit_probability);
    }
    if (params_.export_resolution != params_.local_trajectory_builder_params.submap_params.resolution) {
        SLAM2D_LOG(LOG_LEVEL_INFO, "export_resolution: " << params_.export_resolution);
    }
    local_trajectory_builder_ = std::make_unique<LocalTrajectoryBuilder>(params_.local_trajectory_builder_params);
    pose_graph_ = std::make_unique<PoseGraph>(params_.pose_graph_params, thread_pool_.get(), paths.pose_raw);
    data_log_.open(visualization_->log_folder() + "slam.2d", std::ios::out | std::ios::trunc);
    // Started last, because the loop uses the front end, the pose graph and the data log without
    // testing that they exist.
    processing_thread_ = std::thread([this] { ProcessingLoop(); });
}

// Setting finished_ under mutex_ keeps the processing thread from missing the wake-up between
// testing its condition and going to sleep. The loop leaves only when the scan queue is empty, so
// the join also waits for the scans still queued. This works the same whether or not Finish was
// called before.
MapBuilder::~MapBuilder() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
    }
    changed_.notify_all();
    if (processing_thread_.joinable()) processing_thread_.join();
    {
        std::lock_guard<std::mutex> lock(data_log_mutex_);
        if (data_log_.is_open()) data_log_.close();
    }
    SLAM2D_LOG(LOG_LEVEL_INFO,
               "共收到" << num_received_scans_.load() << "帧数据, 处理了" << num_processed_scans_.load() << "帧数据.");
    visualization_.reset();
    scan_queue_.clear();
    odometry_queue_.clear();
    // The pose graph goes before the thread pool because it holds a raw pointer to it.
    pose_graph_.reset();
    local_trajectory_builder_.reset();
    thread_pool_.reset();
}

// Stamp repair, motion count and queueing happen under one lock, so the order in which scans get
// their stamps is also their order in the queue, whichever threads call.
void MapBuilder::AddSensorData(TimedPointCloudData const& scan) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (finished_) return;
        if (BeforeTheEpoch(scan.time)) {
            RefuseStampBeforeTheEpoch("激光", scan.time);
            return;
        }
        uint64_t const time = stamp_repair_.Scan(scan.time);
        // Zero means no jump and leads to the else branch, where a stamp that was merely not
        // increasing is reported.
        if (int64_t const jump = stamp_repair_.last_clock_jump_ms()) {
            // Said once per jump; a clock that keeps jumping is counted in the run's summary instead.
            if (stamp_repair_.num_clock_jumps() <= kMaxClockJumpLines) {
                SLAM2D_LOG(LOG_LEVEL_WARN,
                           "激光时钟跳变 " << jump << " ms, 以上一帧时间加扫描周期代替, 其后按新时钟的间隔计时. time: "
                                           << scan.time << " -> " << time);
            }
        } else if (stamp_repair_.last_scan_restamped() && !stamp_warning_logged_) {
            stamp_warning_logged_ = true;
            SLAM2D_LOG(LOG_LEVEL_WARN, "激光时间戳不递增, 以上一帧时间加扫描周期代替(本次建图只提示一次). time: "
                                           << scan.time << " -> " << time);
        }
        // Taken after the repair of this scan's stamp, which the held sample is given, and queued
        // before the scan itself, so the processing thread hands it to the front end ahead of this
        // scan.
        if (std::optional<OdometryData> const held = stamp_repair_.TakeHeldOdometry()) {
            odometry_queue_.push_back(*held);
            pose_graph_->AddOdometryData(*held);
        }
        if (newest_odometry_pose_) {
            MotionFilterParams const& f = params_.local_trajectory_builder_params.motion_filter_params;
            // Movement is measured from the pose at the last counted scan, not from the previous
            // scan, so slow driving adds up. With a limit of 0.2 m and 0.06 m driven between
            // scans, the scans at 0.06, 0.12 and 0.18 m are not counted and the one at 0.24 m is;
            // it becomes the new reference. Finish compares this count with the number of nodes.
            if (!justified_pose_ ||
                (newest_odometry_pose_->translation - justified_pose_->translation).norm() > f.max_distance_meters ||
                std::fabs(NormalizeAngle(newest_odometry_pose_->angle - justified_pose_->angle)) >
                    f.max_angle_radians) {
                justified_pose_ = newest_odometry_pose_;
                ++num_justified_scans_;
            }
        }
        scan_queue_.push_back(scan);
        // Only the queued copy gets the repaired stamp; the front end and the data log therefore
        // see the repaired time.
        scan_queue_.back().time = time;
        // Raised under the same lock as the push, so Finish cannot see a queued scan that is not
        // yet counted.
        ++num_received_scans_;
    }
    // Both the processing thread and Finish wait on changed_ with different conditions; waking
    // just one could pick the wrong waiter.
    changed_.notify_all();
}

int64_t MapBuilder::num_justified_scans() {
    std::lock_guard<std::mutex> lock(mutex_);
    return num_justified_scans_;
}

int64_t MapBuilder::num_repaired_scan_stamps() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stamp_repair_.num_repaired_scans();
}

// Does not signal changed_: odometry alone gives the processing thread nothing to do, and the
// samples stay queued until a scan arrives.
void MapBuilder::AddSensorData(OdometryData const& odometry) {
    if (!IsFinite(odometry)) {
        SLAM2D_LOG(LOG_LEVEL_ERROR, "里程计数据无效(非有限值), 丢弃. time: " << odometry.time);
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (finished_) return;
    if (BeforeTheEpoch(odometry.time)) {
        RefuseStampBeforeTheEpoch("里程计", odometry.time);
        return;
    }
    // Stored before the stamp is judged, so a sample held back for its stamp still counts as
    // motion driven.
    newest_odometry_pose_ = odometry.pose;
    // A sample whose stamp does not increase would be replayed into the extrapolator out of order and
    // give the optimisation an edge that runs backwards; it is held for the next scan's stamp instead.
    std::optional<OdometryData> const accepted = stamp_repair_.Odometry(odometry);
    if (!accepted) {
        if (!stamp_warning_logged_) {
            stamp_warning_logged_ = true;
            SLAM2D_LOG(LOG_LEVEL_WARN,
                       "里程计时间戳不递增, 改用下一帧激光的时间(本次建图只提示一次). time: " << odometry.time);
        }
        return;
    }
    odometry_queue_.push_back(*accepted);
    // Called while mutex_ is held, so the pose graph receives the samples in the same order as the
    // queue.
    pose_graph_->AddOdometryData(*accepted);
}

void MapBuilder::RefuseStampBeforeTheEpoch(char const* what, uint64_t stamp) {
    if (epoch_warning_logged_) return;
    epoch_warning_logged_ = true;
    // The cast back to signed shows the time as it was before the conversion: 2^64 - 5 is printed
    // as -5.
    SLAM2D_LOG(LOG_LEVEL_ERROR, what << "时间戳早于纪元(负数被当作无符号数), 丢弃(本次建图只提示一次). time: "
                                     << static_cast<int64_t>(stamp));
}

// May be called with mutex_ held, as the odometry part of the loop does. The lock order is
// therefore mutex_ before data_log_mutex_, and code holding data_log_mutex_ must not take mutex_.
void MapBuilder::WriteDataLog(std::string const& line) {
    std::lock_guard<std::mutex> lock(data_log_mutex_);
    if (!data_log_.is_open()) return;
    data_log_ << line << std::endl;
}

void MapBuilder::ProcessingLoop() {
    for (;;) {
        TimedPointCloudData scan;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return !scan_queue_.empty() || finished_; });
            // The wait ended with no scan queued, so finished_ is set. Odometry that came after
            // the last scan stays in its queue and reaches neither the front end nor the data log.
            if (scan_queue_.empty()) break;
            // All odometry queued so far goes to the front end before the scan, in arrival order.
            while (!odometry_queue_.empty()) {
                // A reference into the queue, valid until the pop_front at the end of this pass.
                OdometryData const& o = odometry_queue_.front();
                local_trajectory_builder_->AddOdometryData(o);
                std::string line;
                AppendNumber(&line, o.time);
                line += " Odom:";
                for (double const v : {o.pose.translation.x, o.pose.translation.y, o.pose.angle, o.velocity[0],
                                       o.velocity[1], o.velocity[2]}) {
                    line += ' ';
                    AppendNumber(&line, v);
                }
                WriteDataLog(line);
                odometry_queue_.pop_front();
            }
            // The scan is moved out so that the matching below runs without mutex_ and callers can
            // go on queueing meanwhile.
            scan = std::move(scan_queue_.front());
            scan_queue_.pop_front();
        }
        std::unique_ptr<LocalTrajectoryBuilder::ScanResult> const result =
            local_trajectory_builder_->AddRangeData(scan);
        // A scan that was dropped, or matched without being inserted, gets neither a log line nor
        // a node.
        if (result && result->insertion_result) {
            std::string line;
            line.reserve(24 + 24 * scan.ranges.size());
            AppendNumber(&line, scan.time);
            line += " Scan:";
            for (TimedRangefinderPoint const& p : scan.ranges) {
                line += ' ';
                AppendNumber(&line, static_cast<double>(p.position.x));
                line += ' ';
                AppendNumber(&line, static_cast<double>(p.position.y));
            }
            WriteDataLog(line);
            pose_graph_->AddNode(result->insertion_result->node_data, result->insertion_result->insertion_submaps);
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Counted for dropped scans too; otherwise the two counters would never become equal
            // and Finish would wait forever.
            ++num_processed_scans_;
        }
        changed_.notify_all();
    }
    LogUtils::Log(LOG_LEVEL_INFO, "退出数据处理线程");
}

bool MapBuilder::Finish(std::string const& map_name, bool keep_orientation) {
    // The exchange lets exactly one call through, even if two arrive at once.
    if (finish_called_.exchange(true)) {
        LogUtils::Echo(LOG_LEVEL_ERROR, "建图已结束, 忽略重复的结束请求.");
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Under mutex_ a scan is either queued and counted before this point or refused after it,
        // so the received count no longer changes while Finish waits for it.
        finished_ = true;
    }
    changed_.notify_all();
    LogUtils::Log(LOG_LEVEL_INFO, "收到结束建图,停止接受数据,等待数据队列处理完毕.");
    size_t odometry_left = 0;
    size_t scans_left = 0;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Equal counters mean more than an empty queue: the last scan has left the queue before it
        // is matched, but is counted only after its node was added. With no scans at all, 0 equals
        // 0 and the wait ends at once.
        changed_.wait(lock, [this] { return num_received_scans_.load() == num_processed_scans_.load(); });
        odometry_left = odometry_queue_.size();
        scans_left = scan_queue_.size();
    }
    SLAM2D_LOG(LOG_LEVEL_INFO,
               "数据队列处理完毕,里程计队列还剩" << odometry_left << "未处理, 激光队列还剩" << scans_left << "未处理.");
    // The queue is worked off: the processing thread no longer touches the front end.
    odometry_scale_ = local_trajectory_builder_->odometry_scale();
    if (params_.local_trajectory_builder_params.odometry_scale_window > 0.0) {
        SLAM2D_LOG(LOG_LEVEL_INFO, "里程计距离尺度修正: " << odometry_scale_);
    }
    int64_t justified = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        justified = num_justified_scans_;
        if (stamp_repair_.num_repaired_scans() > 0 || stamp_repair_.num_restamped_odometry() > 0) {
            SLAM2D_LOG(LOG_LEVEL_WARN, "时间戳修正: 激光" << stamp_repair_.num_repaired_scans() << "帧, 里程计"
                                                          << stamp_repair_.num_restamped_odometry() << "帧, 时钟跳变"
                                                          << stamp_repair_.num_clock_jumps() << "次.");
        }
    }
    pose_graph_->FinishTrajectory();
    pose_graph_->RunFinalOptimization();
    // Read after the trajectory is finished and optimised, so the test below judges the final set
    // of nodes.
    size_t const nodes = pose_graph_->GetTrajectoryNodes().size();
    bool exported = false;
    // Doubling the nodes avoids the rounding of a halved count: with 101 justified scans, 50 nodes
    // fail (100 < 101) and 51 pass. Without any odometry justified is 0 and only the minimum of 3
    // nodes applies.
    if (nodes < 3 || static_cast<int64_t>(2 * nodes) < justified) {
        // A map from so few nodes is no map of the way driven (stamps the front end could not use, scans
        // without odometry): the run fails rather than leave it behind as a success.
        SLAM2D_ECHO(LOG_LEVEL_ERROR, "建图失败: 节点数" << nodes << "过少(收到激光" << num_received_scans_.load()
                                                        << "帧, 按里程计运动应有约" << justified
                                                        << "个节点), 不导出地图.");
    } else {
        exported = visualization_->SlamVisualization(*pose_graph_, map_name, keep_orientation);
    }
    {
        std::lock_guard<std::mutex> lock(data_log_mutex_);
        data_log_.close();
    }
    return exported;
}

}  // namespace slam2d
