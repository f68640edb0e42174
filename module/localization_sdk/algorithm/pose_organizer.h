#pragma once
// Pose organizer (type 7): decides which source leads (laser, reflector plates, floor codes "qr", top
// camera "vision") and forwards only the leading source's results on "fusion_loc_state". The map
// carries rectangles tagged with a source type; entering a region of another type switches that
// source on and relocalizes it at the current pose, and its first success makes it lead while every
// other source is switched off. The same switch machine carries out relocalization tasks ("relocate"),
// change-location tasks (dynamic key "change_loc_task") and the way out of reflector mode.
//
// Switch machine, one step per 50 ms tick on the organizer's worker (ProcessSwitchRegion):
//   kWaitSwitch -> kJudgeSwitch   pending change-location task, then relocalization task, then a
//                                 region change (only once the first switch completed)
//   kJudgeSwitch -> kReloc        (a region change while the 0.4 m hold-off runs goes back instead)
//   kReloc -> kSwitched           on the success answer; a region change whose region was left, and a
//                                 relocalization unanswered for reloc_time_limit_ms, go back to
//                                 kWaitSwitch (the latter answering error 1 under its task id)
//   kSwitched -> kWaitSwitch      the target leads, the other sources are closed
// A "relocate" call forces kWaitSwitch from any state; a reflector failure in reflector mode moves
// kWaitSwitch to kJudgeSwitch. A target that takes no relocalization (reflector) is answered with
// error 1 at once.
//
// Forwarding of "loc_state" (UpdateLocState): the answer under the relocalization id in flight is
// booked; its name goes on shortened to the task id. Results of the leading type are forwarded; after
// a failed answer (not error 6 during a region switch) every result goes on with the stored error until
// the next relocalization starts or a success answer arrives.
//
// Threading: handlers run on their callers' threads, the steps on the worker. state_mutex_ guards the
// switch machine's fields, the task slots, the odometry and the last result; region_mutex_ the region
// table, the type list and the default type; fusion_type_mutex_ the leading type; reloc_mutex_ the
// relocalization in flight. No organizer lock is held while another localizer is called: an answer may
// come back on "loc_state" from inside "fusion_relocate", on the worker itself.

#include <any>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "JsonMaker/JsonRegister.h"
#include "algo/foundation/robot_pose_with_cov.h"
#include "algo/foundation/utils.h"
#include "basis/algorithm_register.h"
#include "basis/common_config.h"
#include "algo/localization/common_log_functions.h"
#include "basis/sdk_thread.h"

namespace localizer {

enum eSwitchStatus { kWaitSwitch = 0, kJudgeSwitch = 1, kReloc = 2, kSwitched = 3 };
enum eSwitchReason { kRelocTask = 0, kRegionChange = 1, kChangeLocTask = 2, kLeaveReflector = 3 };

// The name of a switch state for log lines ("kReloc"); a value outside the enumeration as its number.
std::string SwitchStatusName(eSwitchStatus status);

struct RelocTask {
    std::string task_id;
    std::vector<sdk::algo::RobotPoseWithCov> poses;
};

// The value of the dynamic key "change_loc_task": {"task_id": text, "loc_type": 0..3, "pose": {x, y,
// theta}}. A text without "loc_type" (or one that is not JSON) keeps kNoType, and the task then goes to
// the default type. kNoType is the enumeration's own range marker: a value outside the enumeration's
// range (such as -1) would be undefined behaviour to hold.
struct ChangeLocTask {
    static constexpr YqDataSourceType kNoType = YQ_SOURCE_RANGE;
    std::string task_id;
    YqDataSourceType loc_type{kNoType};
    sdk::algo::orientedpoint<double, double> pose;

    JSONMAKER_MEMBERS(task_id, loc_type, pose)
};

class pose_organizer : public sdk::AlgorithmInterface,
                       ClassRegister<sdk::AlgorithmInterface, pose_organizer, sdk::Register<pose_organizer>> {
public:
    static constexpr YqLocalizationType localizer_type = YQ_LOC_POSE_ORGANIZER;
    static constexpr YqLocalizationType depends[] = {YQ_LOC_REFLECTOR, YQ_LOC_FLOOR_CODE};
    // Hold-off after a completed switch: a region switch waits for more odometry travel than this.
    static constexpr double kSwitchHoldOffM = 0.4;
    // Longest wait for a relocalization answer (SDK clock), unless the dynamic key
    // "reloc_time_limit_ms" gives another (longer than the floor-code search of 20 s).
    static constexpr uint64_t kDefaultRelocTimeLimitMs = 60000;

    pose_organizer();
    ~pose_organizer() override;

    int Start() override;
    void Stop() override;

    // One step of the switch machine and the hold-off check (the worker runs it every 50 ms).
    void ProcessSwitchRegion();

    // The source of the region at (state.x, state.y): types are tried in the order of the configured
    // loc_type list and rectangles in their order, borders included; outside all regions the default
    // type (laser before any configuration names one).
    YqDataSourceType GetRegion(sdk::algo::RobotState const& state);
    YqDataSourceType GetCurFusionType();
    eSwitchStatus switchStatus();
    bool GetSwitchFlag();
    bool firstSwitchDone();
    YqDataSourceType defaultLocType();
    uint64_t relocTimeLimitMs() const { return reloc_time_limit_ms_.load(); }

    // Name conversions; unknown texts give the default type, unknown numbers "laser" (level 3 lines).
    YqDataSourceType Str2LocType(std::string const& name);
    std::string LocType2Str(YqDataSourceType type);

private:
    void SetConfig(CommonConfig const& config, std::string const& text);
    void UpdateMap(std::vector<std::any> const& items);
    void UpdateOdometry(sdk::algo::RobotState const& state);
    void UpdateLocState(std::string const& name, LocalizationResult const& result, YqLocalizationError const& error);
    void SetRelocPose(std::string id, std::vector<sdk::algo::RobotPoseWithCov> const& poses);
    void SetDynamicConfig(std::map<std::string, std::string> const& config);
    void HandleReflectorPose(std::string const& id, LocalizationResult const& result, YqLocalizationError const& error);
    bool SendRelocTask(YqDataSourceType const& type, std::string id, std::vector<sdk::algo::RobotPoseWithCov> poses);

    void OnWaitSwitch(eSwitchStatus next);
    void OnJudgeSwitch(eSwitchStatus next);
    void OnReloc(eSwitchStatus next);
    void OnSwitched(eSwitchStatus next);
    void toNextSwitchStatus(eSwitchStatus next);        // caller holds state_mutex_
    void toNextSwitchStatusLocked(eSwitchStatus next);  // takes state_mutex_
    void SetSwitchFlag(bool flag);                      // caller holds state_mutex_
    void ChangeCurFusionType(YqDataSourceType const& type);
    void CloseFusionType(YqDataSourceType const& type);
    void AnswerFailure(std::string const& task_id, YqDataSourceType type, sdk::algo::RobotState const& state);
    YqDataSourceType RegionLocked(double x, double y);  // caller holds region_mutex_
    void log(common::LogLevel level, std::string const& text);

    sdk::Thread thread_;

    std::mutex fusion_type_mutex_;
    YqDataSourceType cur_fusion_type_{YQ_SOURCE_LASER};   // guarded by fusion_type_mutex_
    YqDataSourceType last_fusion_type_{YQ_SOURCE_LASER};  // guarded by fusion_type_mutex_

    std::recursive_mutex region_mutex_;  // recursive: a lookup may name the default type while held
    CommonConfig config_;                // guarded by region_mutex_
    std::string map_name_;               // guarded by region_mutex_
    YqDataSourceType default_loc_type_{YQ_SOURCE_LASER};  // guarded by region_mutex_
    std::unordered_map<std::string, std::vector<sdk::algo::Range2D>> regions_;  // guarded by region_mutex_

    std::mutex state_mutex_;  // guards every field down to reloc_started_ms_
    bool first_switch_done_{false};
    LocalizationResult last_result_;
    sdk::algo::RobotState cur_odom_state_;
    bool switch_flag_{false};
    sdk::algo::RobotState switch_odom_pose_;
    eSwitchStatus switch_status_{kWaitSwitch};
    bool status_entered_{false};
    ChangeLocTask change_loc_task_;
    bool has_change_loc_task_{false};
    RelocTask reloc_task_;
    bool has_reloc_task_{false};
    eSwitchReason switch_reason_{kRelocTask};
    std::vector<sdk::algo::RobotPoseWithCov> switch_poses_;
    std::string switch_task_id_;
    YqDataSourceType switch_target_type_{YQ_SOURCE_LASER};
    std::string reloc_task_id_;
    uint64_t reloc_started_ms_{0};

    std::mutex reloc_mutex_;
    std::string reloc_prefix_;   // guarded by reloc_mutex_
    std::string reloc_id_;       // guarded by reloc_mutex_
    bool reloc_success_{false};  // guarded by reloc_mutex_
    std::atomic<int> reloc_exception_{-1};
    std::atomic<uint64_t> reloc_time_limit_ms_{kDefaultRelocTimeLimitMs};
};

}  // namespace localizer
