#pragma once
// Laser 2D localizer (type 1, brings up types 4 and 5): localizes the robot on the current map with its
// Monte-Carlo instance, fed every 70 ms on its worker "Laser2dLocalization" with the newest
// pre-processed frame of "multi_laser_process::result", the odometry of that frame and, in laser
// cycles, the frame's laser-odometry frame ("get::laser_odometry::frame"). It publishes its pose on
// "loc_state" (source laser), answers pose-weight queries there under "POSE_WEIGHT_GET" in place of a
// cycle's result, steers the pre-processing's dynamic-obstacle filter and, in standby, lets fused poses
// of other sources steer its filter.
//
// States: built (handlers registered, no instance: "map_info" and "set_reliable_pose" do nothing) →
// Start() (instance made and configured, cycle running; 2 s later the top camera is asked to open) →
// Stop() (cycle ended, instance released; flags, parameters and pending requests kept) → Start().
// It owns a simple top-camera localizer for its whole life: configuration, top-camera images and
// odometry go on to it, the filter asks it for vision weights, and while it runs on the default vision
// map every published error is 9. A configuration it refuses is logged; the laser parameters are applied
// all the same.
// Cycles publish only while processing is switched on ("control_fusion_mode" with the laser source); a
// failed multi-pose relocalization (exception 1) is published once and switches it off. While it is off
// the cycle does one thing: a pending weight query is answered from the newest fresh frame once the
// instance holds a map (the filter itself neither tracks nor publishes).
//
// Threading: handlers run on their callers' threads, the cycle on the worker. mutex_ (not recursive)
// serialises all work with the instance and the members marked with it; the cycle holds it while it
// publishes. "fusion_loc_state" can come back on the publishing thread inside that publication, so its
// handler takes only global_pose_mutex_ and reads is_standby_ atomically. laser_frame_buffer_ has its
// own lock, so the pre-processing never waits for a cycle. Lock order: mutex_, then the laser odometry
// localizer's lock (inside "get::laser_odometry::frame"), or global_pose_mutex_ alone.

#include <any>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "algo/foundation/image_item.h"
#include "algo/foundation/robot_pose_with_cov.h"
#include "algo/localization/atom_data_buffer.h"
#include "algo/localization/history_loc_info.h"
#include "algo/localization/laser_pre_process.h"
#include "algo/localization/localization_params.h"
#include "basis/algorithm_register.h"
#include "basis/common_config.h"
#include "basis/sdk_thread.h"
#include "yqCommon/log_level.h"

namespace localizer {

class CInstanceAlgoLocalization;
class TopcamLocalizationSimple;

class Laser2dLocalization
    : public sdk::AlgorithmInterface,
      ClassRegister<sdk::AlgorithmInterface, Laser2dLocalization, sdk::Register<Laser2dLocalization>> {
public:
    static constexpr YqLocalizationType localizer_type = YQ_LOC_LASER_2D;
    static constexpr YqLocalizationType depends[] = {YQ_LOC_LASER_ODOMETRY, YQ_LOC_MULTI_LASER};
    // How long after each Start() the top camera is asked to open, and with which settings.
    static constexpr uint64_t kCameraOpenDelayMs = 2000;
    static constexpr uint32_t kTopCameraId = 3;
    static constexpr int32_t kTopCameraExposure = 30;
    static constexpr int32_t kTopCameraGain = 120;

    Laser2dLocalization();
    ~Laser2dLocalization() override;

    int Start() override;
    void Stop() override;

    // One cycle (the worker runs it every 70 ms).
    void Process();
    // Hands the stored localization history to the instance when it exists.
    void SetHistoryLocInfo(sdk::algo::tagHistoryLocInfo const& info);

private:
    using Pose = sdk::algo::orientedpoint<double, double>;

    void UpdateLaserFrame(sdk::algo::LaserPreProcessFrame const& frame);
    void SetPose(std::string const& name, Pose const& pose);
    void SetWeightGet(std::string const& name, Pose const& pose);
    void SetConfig(CommonConfig const& config, std::string const& text);
    void SetStandby(bool const& on);
    void UpdateGlobalPose(std::string const& name, LocalizationResult const& result, YqLocalizationError const& error);
    void UpdateMap(std::vector<std::any> const& items);
    void SetStart(YqDataSourceType const& type, bool const& on);
    void SetRelocPose(YqDataSourceType type, std::string name, std::vector<sdk::algo::RobotPoseWithCov> const& poses);
    void CB_TopImage(std::shared_ptr<sdk::algo::ImageItem> const& image);
    void CB_Odometry(sdk::algo::RobotState const& state);

    // Asks the top camera to open once the delay after the last Start() has passed.
    void OpenCameraWhenDue();
    // The error to publish: 9 while the simple top-camera localizer runs on the default vision map.
    YqLocalizationError ErrorOf(int code) const;
    void Publish(std::string const& name, YqLocalizationError error);
    // Answers the pending weight query on "loc_state" ("POSE_WEIGHT_GET", the queried pose and its
    // weight against the map with the instance's current scan) and clears it. Under mutex_.
    void PublishPoseWeight(CInstanceAlgoLocalization& mcl);
    // While the laser source is off: answers a pending weight query from the newest fresh frame once the
    // instance holds a map; otherwise the query stays pending and the frame stays in the buffer.
    void AnswerWeightQueryWhileOff();
    void log(common::LogLevel level, std::string const& text);

    std::unique_ptr<CInstanceAlgoLocalization> mcl_localization_ptr_;  // Start to Stop; guarded by mutex_
    sdk::algo::tagRobotLocalizationParams params_ = laserConfigDefaults();  // guarded by mutex_
    CommonConfig config_ = configWithLaserDefaults();                       // guarded by mutex_
    bool glob_loc_done_{false};                                        // guarded by mutex_
    std::string reloc_name_;                                           // guarded by mutex_
    sdk::algo::RobotState robot_state_;                                // guarded by mutex_
    int exception_code_{0};                                            // guarded by mutex_
    double pose_weight_{0.0};                                          // guarded by mutex_
    bool mcl_init_ok_{false};                                          // guarded by mutex_
    Pose weight_query_pose_;                                           // guarded by mutex_
    bool weight_query_pending_{false};                                 // guarded by mutex_
    bool instance_has_map_{false};  // the current instance took a map; guarded by mutex_
    std::atomic<bool> is_start_{false};                                // written under mutex_
    std::atomic<bool> is_standby_{false};                              // written under mutex_
    std::mutex global_pose_mutex_;
    sdk::algo::RobotState global_pose_;  // guarded by global_pose_mutex_
    bool has_global_pose_{false};        // guarded by global_pose_mutex_
    sdk::algo::AtomDataBufferRW<sdk::algo::LaserPreProcessFrame> laser_frame_buffer_;
    std::atomic<bool> camera_open_pending_{false};
    std::atomic<uint64_t> camera_open_due_ms_{0};
    // Made by the constructor, lives as long as this localizer; the instance's filter holds a second
    // reference from Start() on. Guards its own state.
    std::shared_ptr<TopcamLocalizationSimple> topcam_localization_simple_;
    sdk::Thread thread_;
    std::mutex mutex_;
};

}  // namespace localizer
