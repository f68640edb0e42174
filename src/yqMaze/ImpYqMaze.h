#pragma once
// ImpYqMaze: the module "Maze" (library libyqMaze), the robot's localization through the localization
// SDK (libyqFixkit). It registers the bus names of a localization module, turns the robot's
// localization and camera configuration into the SDK's configuration text, feeds the SDK odometry,
// scans, frames, floor-code detections and lift heights, and publishes the SDK's results as
// "loc_state", "location_flag", "task_result", data-pool keys and exception 4. A 100 ms timer step
// relocalizes once after a restart from the pose kept in the data center under "autoReloc", keeps that
// record up to date, and in mode -1 follows the wheel odometry alone from a relocalization task.
//
// States: constructed (feeds reach no SDK) -> initialize(): running (handle made, timer started), or
// idle-with-timer in mode -1 (no handle; pure odometry), or idle when the SDK gives no handle (logged,
// exception (4, 1)) -> uninitialize(): stopped (handle destroyed; the timer keeps running and finds no
// handle). The destructor stops the timer first.
//
// Threading: bus handlers run on their callers' threads; the SDK callbacks on the SDK's threads; the
// timer step on the thread that made the module (the host's main thread). The step never waits: the
// pose-weight answer and the pause before an automatic relocalization are states of the step, timed by
// the injected clock. sdk_mutex_ (shared) is held around every SDK call through sdk_handler_ and held
// exclusively only to destroy the handle; odom_mutex_ guards the odometry history, odom_state_,
// last_odom_state_ and loc_state_; reloc_mutex_ guards the relocation candidates and the name of the
// relocation task waiting for its answer. Single values shared across threads are atomics. Every
// piece of state belongs to the module object, so a reloaded module starts clean.

#include <QString>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "algo/foundation/laser_item.h"
#include "algo/foundation/robot_pose_with_cov.h"
#include "algo/foundation/utils.h"
#include "algo/localization/atom_data_buffer.h"
#include "params_parser/HistoryLocInfo.h"
#include "params_parser/LocalizationParams.h"
#include "yqCommon/ImageItem.h"
#include "yqCommon/LocExcStatus.h"
#include "yqCommon/QRDetectorResult.h"
#include "yqCommon/VosVariant.h"
#include "yqCommon/config/AbilityParams.h"
#include "yqCommon/log_level.h"
#include "yqCommon/stTask.h"
#include "yqFramework/ModuleImpl.h"
#include "yqMaze/MazePoses.h"
#include "yqMaze/MazeSdkApi.h"

namespace common {
namespace thread {
class Timer;
}
}  // namespace common

// What the module takes from outside; the defaults are the real ones.
struct MazeSources {
    maze::SdkApi sdk = maze::realSdkApi();
    std::function<uint64_t()> clock_ms;  // wall clock in ms; empty: common::get_cur_ts
    bool start_timer = true;             // false: tests drive Process() themselves
};

class ImpYqMaze : public framework::ModuleImpl {
public:
    using Pose2d = maze::Pose2d;
    // The most candidates one relocalization request carries (the SDK takes the count as 8 bits).
    static constexpr std::size_t kMaxRelocCandidates = 255;
    // The SDK query that asks for a pose's weight, and the name its answer comes back under.
    static constexpr char const* kWeightQueryName = "POSE_WEIGHT_GET";
    // Time the step waits for a pose-weight answer, and the pause before an automatic relocalization.
    static constexpr uint64_t kWeightWaitMs = 20000;
    static constexpr uint64_t kAutoRelocPauseMs = 1000;

    explicit ImpYqMaze(QString const& name, MazeSources sources = MazeSources());
    ~ImpYqMaze() override;

    // Always 0. See the class comment for what each mode sets up.
    int initialize() override;
    // Destroys the SDK handle when there is one; a second call does nothing.
    void uninitialize() override;

    // Bus handlers.
    void UpdateMap(std::vector<VosVariant> const& maps, bool hot);
    void UpdateMapName(std::string const& name);
    void UpdateLaser(std::shared_ptr<algo::LaserItem> const& scan);
    void UpdateOdometry(algo::RobotState const& state);
    void UpdateImage(std::shared_ptr<valgo::ImageItem> const& frame);
    void UpdateTask(stTask const& task);
    void UpdateExceptions(int const& code, int const& level);
    void AllModuleReady(int const& flag);
    void UpdateQRDetect(QRDetectorResult const& result);
    void update_lift_height(int const& value);
    void UpdateOpenLoc(bool const& open_loc);
    void UpdateEnable(bool const& enable);
    // "Maze::SetRelocTimeLimit": the SDK's time limit of one relocalization (ms, above 0; the SDK's own,
    // a minute, unless someone calls the name), passed on as its dynamic configuration
    // "reloc_time_limit_ms". A test host uses it so that a relocalization that finds nothing is
    // answered failed without a minute of real time.
    void SetRelocTimeLimit(int const& ms);

    // Operations shared by the handlers and the step.
    void SendTask(int const& command, int const& sub_command, std::string const& task_id, std::string const& params);
    void SendRelocPose(std::string const& task_id, std::vector<algo::RobotPoseWithCov> const& poses);
    void SendException(LocExcStatus status);
    bool CheckValidCamera(int location) const;
    void ControlSensor(YqSensorControl const& control);

    // The 100 ms step: automatic relocalization and recording, then pure odometry in mode -1.
    void Process();
    bool MainProcessPureOdom(uint64_t now);

    // SDK callbacks (the user pointer is the module; the log callback gets none).
    static void TrackingCallback(YqLocHandle handle, YqLocalizationResult result, char const* name,
                                 uint32_t name_length, void* user);
    static void SensorControlCallback(YqLocHandle handle, YqSensorControl control, void* user);
    static void SendQrResultCallback(YqLocHandle handle, YqQrResult result, void* user);
    static void SendQrTaskCallback(YqLocHandle handle, YqQrTask task, void* user);
    static void logoutProc(char const* category, uint32_t category_length, char const* text, uint32_t text_length,
                           YqLogLevel level, void* user);

    // For tests.
    bool hasHandle() const;
    bool timerActive() const;
    std::deque<std::pair<uint64_t, algo::RobotState>> odomHistory() const;
    bool hotRenewal() const { return is_hot_renewal_.load(); }
    bool relocPosesReady();
    bool autoRelocWaiting() const { return auto_state_ == AutoState::WaitWeight; }

private:
    enum class AutoState { Read, Decide, WaitWeight, Pause, Record };

    void log(common::LogLevel level, std::string const& text, char const* category = "LOC") const;
    void logAndPrint(std::string const& text) const;
    uint64_t now() const;
    void passData(YqDataInfo const& item);
    void TrackingResult(YqLocalizationResult const& result, std::string const& name);
    void AutoReloc();
    void AutoRelocDecide(uint64_t now);
    void AutoRelocWeighed(double weight, uint64_t now);
    void AutoRelocRecord(uint64_t now);
    void SendPoseWeightQuery(Pose2d const& pose);

    MazeSources sources_;

    tagRobotLocalizationParams loc_params_;
    std::vector<algo::RobotPoseWithCov> reloc_poses_;  // guarded by reloc_mutex_
    bool reloc_poses_ready_{false};                    // guarded by reloc_mutex_
    std::string reloc_answer_name_;  // relocalization task waiting for its first good result; reloc_mutex_
    mutable std::mutex reloc_mutex_;
    mutable std::shared_mutex sdk_mutex_;
    std::string reloc_task_id_;         // guarded by reloc_mutex_
    YqLocHandle sdk_handler_{nullptr};  // written by initialize()/uninitialize() under sdk_mutex_
    std::atomic<bool> has_handle_{false};
    std::unique_ptr<common::thread::Timer> timer_;
    algo::RobotState odom_state_;  // guarded by odom_mutex_
    std::atomic<bool> is_hot_renewal_{false};
    bool pure_odom_ready_{false};       // step only
    algo::RobotState pure_odom_state_;  // step only
    mutable std::mutex odom_mutex_;
    std::deque<std::pair<uint64_t, algo::RobotState>> odom_history_;  // guarded by odom_mutex_
    int odom_history_size_{30};
    std::set<int> valid_cameras_;  // filled before the handle exists, read-only afterwards

    std::atomic<bool> enable_{true};
    std::atomic<bool> open_loc_{true};
    AbilityParams ability_params_;  // written by initialize() before any callback
    algo::AtomDataBufferRW<double> weight_query_buffer_;
    algo::RobotState last_odom_state_;  // guarded by odom_mutex_
    std::atomic<double> loc_state_weight_{0.0};
    std::atomic<bool> global_loc_done_{false};
    Pose2d loc_state_;  // guarded by odom_mutex_
    std::atomic<int> pre_loc_exc_{0};

    // Automatic relocalization (step only).
    AutoState auto_state_{AutoState::Read};
    int first_come_cnt_{0};
    tagHistoryLocInfo history_info_;
    std::string auto_reloc_name_;
    bool auto_weighed_origin_{false};
    uint64_t auto_deadline_{0};
    uint64_t last_record_time_{0};

    // Pure odometry (step only).
    algo::RobotState first_odom_;
    Pose2d first_pose_;
};
