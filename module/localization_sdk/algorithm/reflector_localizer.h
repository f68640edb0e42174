#pragma once
// Reflector localizer (type 6): localizes the robot on the map's reflector plates with the reflector
// filter, one scan of the reflector lidar per cycle, and publishes every result on "loc_state" with the
// source reflector. It cannot find its first pose: it starts from a fused pose of another source
// ("fusion_loc_state" with error 0) and then carries its pose forward by odometry between fixes. A
// failed match publishes error 6 at once while it has no fix; once it has one, the odometry-predicted
// pose is published with error 0 for up to precise_failed_thres failures in a row, and the failure after
// that gives the fix up (error 6).
//
// Gates: nothing is matched or published while reflector_loc_flag is off or the filter has no plates;
// "open_reflector_loc" other than "1" makes every match fail. Scans older than 100 ms or stamped ahead
// of the SDK clock are dropped, and at most one scan per reflector_interval ms is handled.
//
// States: built (handlers registered, no filter; "map_info" ignored) → Start() (filter made, cycle
// running; no plates until the next "map_info") → Stop() (cycle ended, filter released) → Start().
//
// Threading: handlers run on their callers' threads; the cycle runs on the worker (a 1 ms timer whose
// run waits for one queued scan). mutex_ guards the filter and the localization state and is held by
// the cycle while it publishes; "fusion_loc_state" can come back inside that publication on the same
// thread, so its handler takes only global_pose_mutex_. laser_mutex_ (with laser_cond_) guards the scan
// queue and stop_, odom_mutex_ the odometry buffer. Order: mutex_ before odom_mutex_ or
// global_pose_mutex_, one at a time; laser_mutex_ is never held with another.

#include <any>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "algo/foundation/laser_item.h"
#include "algo/foundation/utils.h"
#include "algo/localization/localization_params.h"
#include "basis/algorithm_register.h"
#include "basis/common_config.h"
#include "basis/sdk_thread.h"
#include "yqCommon/log_level.h"

namespace sdk::algo {
class ReflectorLoc;
}

namespace localizer {

class ReflectorLocalization
    : public sdk::AlgorithmInterface,
      ClassRegister<sdk::AlgorithmInterface, ReflectorLocalization, sdk::Register<ReflectorLocalization>> {
public:
    static constexpr YqLocalizationType localizer_type = YQ_LOC_REFLECTOR;
    static constexpr std::size_t kMaxScans = 10;
    static constexpr std::size_t kMaxOdometry = 10;
    static constexpr uint64_t kMaxScanAgeMs = 100;
    static constexpr uint64_t kMaxOdomSyncMs = 300;

    ReflectorLocalization();
    ~ReflectorLocalization() override;

    int Start() override;
    void Stop() override;

    // One cycle: waits for a queued scan (returns at once after Stop()) and handles it.
    void Process();

private:
    struct Pose {
        double x{0.0};
        double y{0.0};
        double theta{0.0};
    };

    void SetConfig(CommonConfig const& config, std::string const& text);
    void SetDynamicConfig(std::map<std::string, std::string> const& items);
    void UpdateLaser(std::shared_ptr<sdk::algo::LaserItem> const& scan);
    void UpdateOdometry(sdk::algo::RobotState const& state);
    void UpdateGlobalPose(std::string const& name, LocalizationResult const& result, YqLocalizationError const& error);
    void UpdateMap(std::vector<std::any> const& items);

    // The cycle after the scan was taken, with mutex_ held.
    void Handle(sdk::algo::LaserItem const& scan);
    void Publish(uint64_t stamp, YqLocalizationError error);
    void log(common::LogLevel level, std::string const& text);

    std::mutex mutex_;
    std::unique_ptr<sdk::algo::ReflectorLoc> reflector_loc_;  // Start to Stop; guarded by mutex_
    sdk::algo::tagRobotLocalizationParams params_ = laserConfigDefaults();  // guarded by mutex_
    sdk::Thread thread_;
    CommonConfig config_ = configWithLaserDefaults();  // guarded by mutex_
    std::mutex odom_mutex_;
    bool stop_{false};                                                    // guarded by laser_mutex_
    std::deque<std::pair<uint64_t, sdk::algo::RobotState>> odom_buffer_;  // guarded by odom_mutex_
    std::mutex laser_mutex_;
    std::condition_variable laser_cond_;
    std::deque<sdk::algo::LaserItem> laser_queue_;  // guarded by laser_mutex_
    Pose global_pose_;                              // guarded by global_pose_mutex_
    bool has_global_pose_{false};                   // guarded by global_pose_mutex_
    std::mutex global_pose_mutex_;
    bool init_done_{false};           // guarded by mutex_
    sdk::algo::RobotState cur_odom_;  // guarded by mutex_
    sdk::algo::RobotState ref_odom_;  // guarded by mutex_
    Pose robot_pose_;                 // guarded by mutex_
    bool reflector_open_{true};       // guarded by mutex_
    int failed_count_{0};             // guarded by mutex_
    std::string loc_name_;            // guarded by global_pose_mutex_
    uint64_t last_handle_time_{0};    // the last scan that passed the interval check; guarded by mutex_
    // The lidar selection, read by the "laser" handler without mutex_.
    std::atomic<int> reflector_laser_location_{-1};
    std::atomic<int> front_laser_location_{1};
};

}  // namespace localizer
