#pragma once
// Laser pre-processing localizer (type 5): accepts the scans of the configured lidars, groups them
// across lidars with a LaserSynchronizer, pairs each multi-lidar item with the nearest odometry state,
// pre-processes the pair and publishes the frame as "multi_laser_process::result", every 90 ms on its
// worker "MultiLaserProcess". With the dynamic-obstacle filter on it predicts the map pose from the
// latest fused pose and the odometry since, and the pre-processing tells static points by the map.
//
// States: built (handlers registered; scans dropped and grids ignored) → Start() (synchroniser and
// pre-processor made, cycle running) → Stop() (cycle ended, both released) → Start() again.
//
// Threading: handlers run on their callers' threads, the cycle on the worker. process_mutex_ covers the
// cycle, "set_config", the map replacement and the release in Stop(); odom_mutex_ the odometry buffer;
// pose_mutex_ the pending fused pose; input_mutex_ the accepted-lidar list and the synchroniser pointer
// for the "laser" handler. Order: process_mutex_, then one of the others.

#include <any>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "algo/foundation/grid_map.h"
#include "algo/localization/data_synchronizer.h"
#include "algo/localization/localization_params.h"
#include "algo/localization/utils_multi_laser.h"
#include "basis/algorithm_register.h"
#include "basis/common_config.h"
#include "basis/sdk_thread.h"

namespace localizer {

class LaserSynchronizer;

class MultiLaserProcess
    : public sdk::AlgorithmInterface,
      ClassRegister<sdk::AlgorithmInterface, MultiLaserProcess, sdk::Register<MultiLaserProcess>> {
public:
    static constexpr YqLocalizationType localizer_type = YQ_LOC_MULTI_LASER;

    MultiLaserProcess();
    ~MultiLaserProcess() override;

    int Start() override;
    void Stop() override;

    // The lidar time tolerance for the speed: the ms in which the robot moves double_laser_delta_dist or
    // turns double_laser_delta_angle, whichever is shorter, at most 100 (a robot at rest gets 100).
    uint64_t ComputeMaxLasersDelta(sdk::algo::RobotSpeed const& speed) const;
    // One cycle (the worker runs it every 90 ms).
    void Process();

private:
    void UpdateLaser(std::shared_ptr<sdk::algo::LaserItem> const& scan);
    void UpdateOdometry(sdk::algo::RobotState const& state);
    void SetConfig(CommonConfig const& config, std::string const& text);
    void SetGlobalPose(std::string const& name, LocalizationResult const& result,
                       YqLocalizationError const& error);
    void SetFilterDynamic(bool const& on);
    void UpdateMap(std::vector<std::any> const& items);

    bool GetLaserAndOdom(uint64_t time, std::shared_ptr<sdk::algo::MultiLaserItem>& item,
                         sdk::algo::RobotState& state);
    void FeedLaser(std::shared_ptr<sdk::algo::MultiLaserItem> const& item,
                   sdk::algo::orientedpoint<double, double> const& pose, sdk::algo::RobotState const& state,
                   bool use_pose);
    void CheckLaserStatus();
    void ApplySettings();
    void log(common::LogLevel level, std::string const& text);
    common::CommonLogFunctions Bundle();

    sdk::algo::tagRobotLocalizationParams params_ = laserConfigDefaults();
    CommonConfig config_ = configWithLaserDefaults();
    sdk::Thread thread_;
    std::mutex odom_mutex_;
    std::mutex process_mutex_;
    sdk::algo::DataSynchronizer<sdk::algo::RobotState> odom_sync_{10};  // guarded by odom_mutex_
    std::unique_ptr<LaserSynchronizer> laser_synchronizer_;  // Start to Stop; guarded by input_mutex_ too
    uint64_t last_sync_time_{0};
    std::unique_ptr<sdk::algo::LaserPreProcess> laser_pre_process_;  // Start to Stop
    std::atomic<bool> filter_dynamic_{false};
    std::mutex pose_mutex_;
    sdk::algo::RobotState pending_pose_;  // guarded by pose_mutex_
    bool pending_pose_new_{false};        // guarded by pose_mutex_
    sdk::algo::RobotState global_pose_;
    sdk::algo::orientedpoint<double, double> odom_at_global_;
    sdk::algo::GridMapProb map_;  // the grid the pre-processor reads; one per localizer
    std::mutex input_mutex_;
    std::vector<int> accepted_;  // loc_laser_location; guarded by input_mutex_
};

}  // namespace localizer
