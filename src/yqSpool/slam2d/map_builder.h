#pragma once
// The top object of the mapping engine, one per mapping run: queues scans and odometry on the callers'
// threads, runs the front end and hands its nodes to the pose graph on one processing thread of its
// own, and at the end of the run finishes the trajectory, runs the final optimisation and exports the
// map (grid pair, "pose_raw.txt", debug images). A data log "slam.2d" in the run's log folder records
// every odometry sample given to the front end and every scan that became a node.
//
// States: accepting (construction until Finish or destruction) -> draining (the processing thread works
// off the queued scans) -> finished. Input offered after Finish has begun is dropped.
// Threading: AddSensorData may be called from any threads; Finish and destruction from one thread
// (not a thread of the builder), Finish at most once. The caller must not call AddSensorData on a
// builder that is being destroyed. mutex_ guards both queues, the stamp repair, the motion count and
// the counters' waits; data_log_mutex_ guards the data log.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "yqSpool/slam2d/local_trajector_builder.h"
#include "yqSpool/slam2d/log_utils.h"
#include "yqSpool/slam2d/pose_graph.h"
#include "yqSpool/slam2d/slam_data_visualization.h"
#include "yqSpool/slam2d/stamp_repair.h"
#include "yqSpool/slam2d/thread_pool.h"

namespace slam2d {

struct MapBuilderParams {
    bool leading_flag{false};   // not read by the engine
    int32_t worker_threads{4};  // must be positive
    // The lidar's scan period: a scan stamp that does not increase is replaced by the previous one
    // plus this (see StampRepair).
    uint64_t scan_period_ms{100};
    // The longest pause of a lidar feed (ms): a scan stamp further ahead of the previous one, or before
    // it, is a jump of the clock; it is repaired like a stamp that does not increase, and the stamps
    // that follow keep the new clock's intervals on the run's time line (see StampRepair).
    uint64_t max_stamp_jump_ms{60000};
    // The exported map's hit probability (SlamDataVisualizaiton; above 0.5).
    double export_hit_probability{SlamDataVisualizaiton::kHitProbability};
    // The exported map's cell size (m), whatever the submaps' (the map files are read at 0.05).
    double export_resolution{0.05};
    LocalTrajectoryBuilderParams local_trajectory_builder_params;
    PoseGraphParams pose_graph_params;
};

class MapBuilder {
public:
    // Installs `log_callback` as the engine's log callback, creates the run's log folder and the data
    // folder under `paths`, and starts the processing thread.
    MapBuilder(MapBuilderParams const& params, LogUtils::Callback log_callback, ExportPaths paths = ExportPaths());
    // Works off the queued scans and waits for the pose graph; writes no map files.
    ~MapBuilder();
    MapBuilder(MapBuilder const&) = delete;
    MapBuilder& operator=(MapBuilder const&) = delete;

    // Queues a copy; dropped once the run has ended. A stamp that does not increase is repaired
    // (StampRepair; one warning line per run), and so is a jump of the clock (one line per jump, with
    // its size). A stamp of 2^63 ms or more (a time before the epoch handed on unsigned) is refused
    // with one error line per run.
    void AddSensorData(TimedPointCloudData const& scan);
    // Queues a copy and hands it to the pose graph. A sample with a non-finite value, or stamped before
    // the epoch, is refused with a log line; one whose stamp does not increase is held and stamped with
    // the next scan's stamp.
    void AddSensorData(OdometryData const& odometry);

    // Ends the run: processes every queued scan, finishes the trajectory, runs the final optimisation
    // (writing the final pose file) and exports the map. Returns true only when the grid pair reached the
    // data folder; a second call is refused (false). A run that made fewer than 3 nodes, or fewer than
    // half of the scans its odometry's motion justifies (num_justified_scans), exports nothing and
    // returns false with an error line.
    bool Finish(std::string const& map_name, bool keep_orientation);

    // For tools and tests: the pose graph (its getters lock), the run's log folder and the counters.
    PoseGraph& pose_graph() { return *pose_graph_; }
    std::string const& log_folder() const { return visualization_->log_folder(); }
    int32_t num_received_scans() const { return num_received_scans_.load(); }
    int32_t num_processed_scans() const { return num_processed_scans_.load(); }
    // Scans that arrived after the odometry had moved by the motion filter's distance or angle since the
    // last such scan (the first scan after any odometry counts too).
    int64_t num_justified_scans();
    int64_t num_repaired_scan_stamps();
    // The factor the front end applied to the odometry's distances at the end (set by Finish; 1 with
    // the odometry scale calibration off).
    double odometry_scale() const { return odometry_scale_.load(); }

private:
    void ProcessingLoop();
    void WriteDataLog(std::string const& line);
    // One error line per run for data stamped before the epoch; called under mutex_.
    void RefuseStampBeforeTheEpoch(char const* what, uint64_t stamp);

    MapBuilderParams const params_;
    std::unique_ptr<ThreadPool> thread_pool_;
    std::unique_ptr<LocalTrajectoryBuilder> local_trajectory_builder_;  // processing thread only
    std::unique_ptr<PoseGraph> pose_graph_;
    std::mutex mutex_;
    std::condition_variable changed_;              // with mutex_
    std::deque<TimedPointCloudData> scan_queue_;   // guarded by mutex_
    std::deque<OdometryData> odometry_queue_;      // guarded by mutex_
    StampRepair stamp_repair_;                     // guarded by mutex_
    bool stamp_warning_logged_{false};             // guarded by mutex_
    bool epoch_warning_logged_{false};             // guarded by mutex_
    std::optional<Rigid2d> newest_odometry_pose_;  // guarded by mutex_; in arrival order
    std::optional<Rigid2d> justified_pose_;        // guarded by mutex_
    int64_t num_justified_scans_{0};               // guarded by mutex_
    std::atomic<bool> finished_{false};
    std::atomic<bool> finish_called_{false};
    std::atomic<int32_t> num_received_scans_{0};
    std::atomic<int32_t> num_processed_scans_{0};
    std::atomic<double> odometry_scale_{1.0};
    std::unique_ptr<SlamDataVisualizaiton> visualization_;
    std::mutex data_log_mutex_;
    std::ofstream data_log_;  // guarded by data_log_mutex_
    std::thread processing_thread_;
};

}  // namespace slam2d
