#pragma once
// localizer::TopcamLocalization, the SDK localizer of type 2: it localizes the robot with the upward
// top camera against the vision map of the current map, through the visual-localization engine
// (Glimpse::GlimpseLocalizer). It feeds the engine images and odometry, publishes the engine's pose
// every 100 ms on "loc_state", relocalizes the engine at candidate poses and checks the result against
// the lidar and the occupancy grid, steers the camera's exposure and gain, and snaps the pose to floor
// codes that the camera sees in the vision map's camera-control zones.
//
// Files: topcam_localizer.cpp (threads, publication cycle, feeds, handlers), topcam_localizer_config.cpp
// (configuration, engine build, hot update, map switch), topcam_localizer_reloc.cpp (relocalization),
// topcam_localizer_camera.cpp (exposure, floor-code task and control); topcam_rules.h holds the pure
// rules they use.
//
// States: built (names registered, nothing runs) → Start() (six workers) → Stop() (workers joined,
// camera closed) → Start() again. Nothing is localized until "set_config" has built the engine and
// "control_fusion_mode" (type 3, true) has switched the vision source on; nothing is published until a
// relocalization was accepted or a map switch set the pose.
//
// Threading: handlers run on their callers' threads and only store data under their own mutex or hand
// it to the receivers. localizer_lock_ guards the engine handle (read by every user, written while the
// engine is rebuilt); image_lock_ serialises image feeds with relocalization image checks; reloc_mutex_
// makes relocalizations exclusive; map_mutex_ and scan_mutex_ guard the grid and the scan points (order:
// scan_mutex_ then map_mutex_); image_mutex_ guards the adjuster and exposure_gain_; qr_mutex_ orders
// the floor-code task flags against "qr_result"; result_mutex_ guards result_. Flags shared between
// workers are atomic. Every sleep is on the SDK clock; the workers' sleeps end early when Stop() runs.

#include <any>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "algo/foundation/grid_map.h"
#include "algo/foundation/image_item.h"
#include "algo/foundation/laser_item.h"
#include "algo/foundation/robot_pose_with_cov.h"
#include "algo/foundation/utils.h"
#include "algorithm/topcam_rules.h"
#include "basis/algorithm_register.h"
#include "basis/common_config.h"
#include "basis/sdk_thread.h"
#include "glimpse/se2.h"

class CamAutoAdjust;

namespace Glimpse {
class GlimpseLocalizer;
}

namespace mark_scan {
class Detector;
}

namespace localizer {

class Resources;

class TopcamLocalization
    : public sdk::AlgorithmInterface,
      public ClassRegister<sdk::AlgorithmInterface, TopcamLocalization, sdk::Register<TopcamLocalization>> {
public:
    static constexpr YqLocalizationType localizer_type = YQ_LOC_TOP_CAMERA;

    TopcamLocalization();
    ~TopcamLocalization() override;

    int Start() override;
    void Stop() override;

    // Handlers (registered by the constructor).
    void CB_TopImage(const std::shared_ptr<sdk::algo::ImageItem>& item);
    void CB_Odometry(const sdk::algo::RobotState& state);
    void SetConfig(const CommonConfig& config, const std::string& text);
    void SetStart(const YqDataSourceType& type, const bool& on);
    void SetRelocPose(YqDataSourceType type, std::string name, const std::vector<sdk::algo::RobotPoseWithCov>& poses);
    void SetWeightGet(const std::string& name, const sdk::algo::orientedpoint<double, double>& pose);
    void SetPose(const std::string& name, const sdk::algo::orientedpoint<double, double>& pose);
    void SetLiftHeight(const int& height);
    void UpdateMap(const std::vector<std::any>& items);
    void UpdateLaser(const std::shared_ptr<sdk::algo::LaserItem>& item);
    void SetTask(const int& command, const int& argument, const std::string& task_id, const std::string& text);

    // Worker bodies (public so that tests can run one step on their own thread).
    void Process();
    void sanityCheckThread();
    void updateTopImageThread();
    void updateBaseThread();
    void updateFrontLaserThread();
    void relocThread();

    // The floor-code control of one publication cycle on the engine's pose (x, y, yaw); may change it.
    void QrCtrl(Eigen::Vector3d& pose);
    // The pose compensation on a published state (see applyPoseComp), with speeds, time and type reset.
    void addbias(sdk::algo::RobotState& state);

    // Read-outs for tests and diagnostics.
    bool poseValid() const { return pose_valid_.load(); }
    bool busy() const { return busy_.load(); }
    bool camCtrlBlocked() const { return cam_ctrl_blocked_.load(); }
    bool manualCam() const { return manual_cam_.load(); }
    int64_t minFeedIntervalMs() const { return min_feed_interval_ms_.load(); }
    std::pair<int, int> exposureGain();
    size_t poseCompCount();
    size_t camRegionCount();
    std::shared_ptr<Glimpse::GlimpseLocalizer> engine();
    std::shared_ptr<Resources> const& resources() const { return resources_; }

private:
    // Configuration side (topcam_localizer_config.cpp).
    void resetLocalizer(const std::string& map_name);
    void hotUpdate(const std::string& map_name);
    void mapSwitch(const std::string& name, se::SE2 const& marker, se::SE2 const& odom_at_request);
    se::SE2 newestOdom();
    // Relocalization (topcam_localizer_reloc.cpp).
    void HandleReloc();
    bool lidarCheck(sdk::algo::RobotState const& state);
    // Workers' helpers.
    void SanityCheck();
    void RefreshTopImage();
    void RefreshBase();
    void publish(std::string const& name, sdk::algo::RobotState const& state, double weight, int code);
    void sendCamera(int open, bool with_settings, int exposure, int gain);
    // Sleeps on the SDK clock; false when Stop() cut it short.
    bool pause(int64_t ms);
    std::shared_ptr<mark_scan::Detector> detectorFor(std::string const& folder);

    se::SE2 reloc_odom_;
    se::SE2 hot_update_pose_;
    std::shared_ptr<CamAutoAdjust> auto_adjust_;  // guarded by image_mutex_
    std::pair<int, int> exposure_gain_{0, 0};       // guarded by image_mutex_
    std::shared_ptr<Glimpse::GlimpseLocalizer> localizer_;  // guarded by localizer_lock_
    std::shared_mutex localizer_lock_;
    std::shared_mutex image_lock_;
    std::atomic<int64_t> min_feed_interval_ms_{50};
    std::atomic<int> camera_location_{0};
    std::vector<double> cam_extrinsic_;
    std::vector<double> cam_intrinsic_;
    std::vector<double> cam_distortion_;
    double carry_height_diff_{0.0};
    std::atomic<bool> laser_check_{false};
    bool high_expo_{false};
    double miss_match_dis_{0.5};
    sdk::Thread process_thread_{""};
    sdk::Thread image_thread_{""};
    sdk::Thread odom_thread_{""};
    sdk::Thread check_thread_{""};
    sdk::Thread reloc_thread_{""};
    sdk::Thread front_laser_thread_{""};
    CommonConfig config_;  // written by "set_config" under config_mutex_
    std::mutex config_mutex_;
    std::atomic<int64_t> last_hot_update_ms_{0};
    LocalizationResult result_;  // guarded by result_mutex_
    std::mutex result_mutex_;
    std::mutex odom_mutex_;
    std::string current_map_name_;
    std::atomic<bool> started_{false};
    sdk::algo::RobotState weight_query_;  // guarded by result_mutex_
    std::atomic<bool> weight_query_pending_{false};
    sdk::algo::GridMapProb map_;  // guarded by map_mutex_
    std::vector<sdk::algo::point<double>> scan_points_;  // guarded by scan_mutex_
    std::mutex reloc_mutex_;
    std::mutex map_mutex_;
    std::mutex scan_mutex_;
    std::mutex image_mutex_;
    std::atomic<bool> busy_{false};
    std::shared_ptr<Resources> resources_;
    std::atomic<bool> pose_valid_{false};
    std::atomic<bool> cam_ctrl_blocked_{false};
    std::vector<PosComp> pose_comps_;            // guarded by vision_mutex_
    std::vector<CamManCtrlRegion> cam_regions_;  // guarded by vision_mutex_
    double qr_calib_offset_[2]{0.0, 0.0};        // guarded by vision_mutex_
    std::mutex vision_mutex_;
    bool qr_task_active_{false};  // guarded by qr_mutex_
    std::string qr_task_id_;      // guarded by qr_mutex_
    std::atomic<bool> manual_cam_{false};
    std::atomic<double> manual_exposure_{10.0};
    std::atomic<double> manual_gain_{10.0};
    bool apply_qr_calib_{true};  // guarded by qr_mutex_
    std::mutex qr_mutex_;

    // Once per Start(): the first publication cycle opens the camera.
    std::atomic<bool> first_run_{true};
    std::atomic<bool> stopping_{false};
    std::atomic<int64_t> last_image_feed_ms_{0};
    std::atomic<int64_t> last_front_laser_ms_{0};
    // The floor-code detector, made once per parameter folder; used by the publication cycle only.
    std::shared_ptr<mark_scan::Detector> detector_;
    std::string detector_folder_;
    bool detector_failed_{false};
    uint64_t log_sink_id_{0};
};

}  // namespace localizer
