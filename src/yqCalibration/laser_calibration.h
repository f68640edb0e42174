#pragma once
// calibration::laser_external::LaserCalibration: the lidar mounting solver. It pairs every scan of the
// lidar being calibrated with the odometry state nearest in time, keeps the scans that follow enough
// motion, and once the motion is done measures the lidar's own motion between kept scans by scan
// matching, refines that chain in a 2-D pose graph (Ceres: first vertex fixed, edges weighted w * I,
// Huber 1.0, Levenberg-Marquardt, at most 200 iterations per solve) and fits a line (mounting angle
// after a straight drive) or a circle (mounting position after a full turn) to it.
//
// Frames: scans arrive as the lidar module publishes them, placed on the robot by the configured
// mounting pose M (laser_pose); M^-1 (+) match (+) M turns a match of two such scans back into the
// lidar's own motion, so the result does not depend on how wrong M is.
//
// States: collecting (PushOdom / PushLaser) -> one calculation (CalculateTheta or CalculateXY) ->
// discarded. Scans that arrive while a calculation runs are dropped.
//
// Threading: PushOdom on the odometry thread, PushLaser on the lidar threads, the calculations on one
// other thread (the procedure's background solve). odom_mutex_ guards the odometry queue;
// calculate_mutex_ guards the stored scans, the last paired state and the plot canvas: PushLaser only
// tries it, a calculation holds it throughout. Lock order: calculate_mutex_ before odom_mutex_.
// Setters are called before data arrive.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "algo/foundation/laser_item.h"
#include "algo/foundation/utils.h"
#include "yqCommon/log_level.h"

namespace calibration {
namespace laser_external {

using RobotPose = algo::orientedpoint<double, double>;

// The solver's parameters; the procedure replaces them by its configured record.
struct LaserCalibrationParams {
    double filter_range = 10.0;  // kept for the configuration; applied in no step
    bool is_save_image = true;   // one image per scan match in the log folder
    double fit_line_max_residual = 0.002;
    double optimize_circle_max_residual = 0.002;
};

// One stored scan: its points after thinning and removal of the robot outline, and the paired
// odometry pose.
struct LaserData {
    std::vector<algo::point<double>> points;
    RobotPose odom_pose;
};

// Weights of the pose graph's edges (information w * I).
struct ChainWeights {
    double sequential = 1.0;  // consecutive matched scans
    double every_20 = 1.0;    // scan i - 20 to scan i
    double closing = 1.0;     // first to last matched scan
    bool optimize = true;     // false: the plain chain of matches, no graph
};

// The lidar's trajectory from the matches: poses[k] belongs to stored scan scans[k], expressed in the
// frame of the lidar at scans[0].
struct LidarChain {
    std::vector<RobotPose> poses;
    std::vector<std::size_t> scans;
    long first_index = -1;
    long last_index = -1;
    int every_20_edges = 0;  // accepted 20-scan matches, each an edge beside the consecutive ones
    bool closed = false;     // the first-to-last match was accepted and added as an edge
};

// The acceptance rule of a scan match: more than 100 inliers, more than 40 % of the matched scan's
// points, and a residual under 0.08.
bool LaserMatchAccepted(int inliers, std::size_t scan_points, double residual);

class LaserCalibration {
public:
    using LogFunc = void (*)(std::string const& category, common::LogLevel level, std::string const& text);

    static constexpr std::size_t kOdomQueueSize = 100;
    static constexpr std::uint64_t kMaxPairingGapMs = 100;
    static constexpr double kMinMoveDist = 0.005;              // m
    static constexpr double kThetaThres = 0.0087266462599715;  // rad, half a degree
    static constexpr float kVoxelSize = 0.015f;                // m
    static constexpr std::size_t kMinScans = 20;

    LaserCalibration(LogFunc log, std::string const& category);
    ~LaserCalibration();
    LaserCalibration(LaserCalibration const&) = delete;
    LaserCalibration& operator=(LaserCalibration const&) = delete;

    // Stores the folder (ending with '/'), deletes it with its content and creates it anew.
    void SetLogPath(std::string const& folder);
    void SetParams(LaserCalibrationParams const& params) { params_ = params; }
    void SetRobotShape(algo::RobotShapeRect const& shape) { robot_shape_ = shape; }
    void SetLaserPose(RobotPose const& pose) { laser_pose_ = pose; }

    // Queues the state under its own time stamp; the oldest goes when more than 100 are queued.
    void PushOdom(algo::RobotState const& state);
    // Pairs the scan with the nearest queued state (ties to the newer one) and stores it thinned, unless
    // a calculation runs, nothing is queued, the nearest state is more than 100 ms away, or the robot
    // moved less than 5 mm and half a degree since the last stored scan. Non-finite points are dropped.
    void PushLaser(algo::LaserItem const& scan);

    // Matches stored scans first and second (point-to-plane ICP from the odometry motion, 0.1 m). True
    // with pose = the second scan's pose in the first's frame when the match has more than 100 inliers,
    // more than 40 % of the second scan's points and a residual under 0.08; false otherwise (logged).
    bool GetRelativePose(unsigned long first, unsigned long second, RobotPose& pose);

    // The mounting angle (rad) after a straight drive. False with fewer than 20 stored scans or graph
    // poses, a failed line fit or a residual above fit_line_max_residual, or when cancel is set.
    bool CalculateTheta(double& theta, std::atomic<bool> const* cancel = nullptr);
    // The mounting position after a full turn, converted with the mounting angle theta. False with fewer
    // than 20 stored scans or graph poses, a failed circle fit or a residual above
    // optimize_circle_max_residual, or when cancel is set.
    bool CalculateXY(double theta, std::array<double, 2>& xy, std::atomic<bool> const* cancel = nullptr);

    // The lidar chain over all stored scans (the calculations' common part, also for evaluations).
    // False when cancelled; the chain may hold fewer than 20 poses.
    bool BuildChain(ChainWeights const& weights, LidarChain& chain, std::atomic<bool> const* cancel = nullptr);

    std::size_t StoredScans();
    std::vector<LaserData> StoredData();
    // Stores a scan directly (tests and log replays): no pairing, no motion gate, no thinning.
    void AddLaserData(LaserData data);

private:
    bool BuildChainLocked(ChainWeights const& weights, LidarChain& chain, std::atomic<bool> const* cancel);
    void Log(common::LogLevel level, std::string const& text) const;

    LogFunc log_func_;
    std::string log_category_;
    std::string log_path_;
    LaserCalibrationParams params_;
    algo::RobotShapeRect robot_shape_;
    RobotPose laser_pose_;

    std::mutex odom_mutex_;
    std::deque<std::pair<std::uint64_t, algo::RobotState>> odom_queue_;  // guarded by odom_mutex_

    std::mutex calculate_mutex_;
    std::vector<LaserData> laser_data_;  // guarded by calculate_mutex_
    algo::RobotState last_odom_;         // guarded by calculate_mutex_
    struct Plot;
    std::unique_ptr<Plot> plot_;  // guarded by calculate_mutex_ (OpenCV kept out of this header)
};

}  // namespace laser_external
}  // namespace calibration
