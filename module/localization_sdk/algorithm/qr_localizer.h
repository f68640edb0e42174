#pragma once
// Floor-code localizer (type 8): locates the robot on the floor codes the down-looking camera reads.
// Detections ("qr_detect") and odometry feed the filter QrLoc; every 70 ms the cycle runs one filter
// step and, while switched on by the pose organizer, reports the pose on "loc_state" under the name of
// the task in progress: 6 while searching (at most 20000 ms from taking the task), 0 on the first
// location, 1 when the search failed (time over, or the code lost before any location), and after the
// success the filter's status (0 tracking, 3 lost).
//
// States: built (handlers registered, no filter) -> Start() (filter made with the parameters, code table
// and ratio received so far; cycle running, silent) -> switched on ("control_fusion_mode" (qr, true):
// reports every cycle) -> task taken ("fusion_relocate" (qr, ...), taken by the next cycle: filter
// reset, detection opened, clock started) -> switched off (filter reset, success mark cleared, detection
// closed, silent) -> Stop() (cycle ended, filter released).
//
// Threading: the cycle runs on the worker and holds mutex_ throughout; "set_config" and the switch-off
// take mutex_ too, so neither interleaves with a filter step. reloc_mutex_ guards the task slot
// (mutex_ first when both are held). filter_mutex_ guards only the filter pointer and the kept map
// items: handlers on other threads copy the shared pointer under it and use the filter after, so a
// Stop() never frees a filter in use. The cycle calls "loc_state", "sensor_control" and "log" under
// mutex_: their receivers must not call "set_config" from inside.

#include <any>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "algo/foundation/robot_pose_with_cov.h"
#include "algo/foundation/utils.h"
#include "algo/localization/localization_params.h"
#include "basis/algorithm_register.h"
#include "basis/common_config.h"
#include "algo/localization/common_log_functions.h"
#include "basis/sdk_thread.h"

namespace sdk::algo {
class QrLoc;
struct QRDetectorResult;
}  // namespace sdk::algo

namespace localizer {

struct QrRelocTask {
    std::string task_id;
    std::vector<sdk::algo::RobotPoseWithCov> poses;  // not used by the floor-code search
};

class qr_localizer : public sdk::AlgorithmInterface,
                     ClassRegister<sdk::AlgorithmInterface, qr_localizer, sdk::Register<qr_localizer>> {
public:
    static constexpr YqLocalizationType localizer_type = YQ_LOC_FLOOR_CODE;
    // The longest search for a first code, from taking the task.
    static constexpr uint64_t kSearchMs = 20000;

    qr_localizer();
    ~qr_localizer() override;

    int Start() override;
    void Stop() override;

    // One cycle (the worker runs it every 70 ms).
    void process();

private:
    void UpdateQrDetectorResult(sdk::algo::QRDetectorResult const& result);
    void SetConfig(CommonConfig const& config, std::string const& text);
    void UpdateOdometry(sdk::algo::RobotState const& state);
    void UpdateMap(std::vector<std::any> const& items);
    void SetStart(YqDataSourceType const& type, bool const& on);
    void SetRelocPose(YqDataSourceType type, std::string name, std::vector<sdk::algo::RobotPoseWithCov> const& poses);

    void InitProcess(sdk::algo::QrLoc& filter);
    void ControlQrDetect(bool const& on);
    std::shared_ptr<sdk::algo::QrLoc> filter();
    void log(common::LogLevel level, std::string const& text);

    sdk::Thread thread_;
    std::mutex filter_mutex_;
    std::shared_ptr<sdk::algo::QrLoc> qr_loc_;  // Start to Stop; guarded by filter_mutex_
    // The last code table and ratio received, handed to a filter made later; guarded by filter_mutex_.
    std::optional<std::unordered_map<std::string, sdk::algo::orientedpoint<double, double>>> code_table_;
    std::optional<std::pair<double, double>> trans_ratio_;
    std::mutex mutex_;
    CommonConfig config_ = configWithLaserDefaults();                       // guarded by mutex_
    sdk::algo::tagRobotLocalizationParams params_ = laserConfigDefaults();  // guarded by mutex_
    sdk::algo::RobotState robot_state_;          // guarded by mutex_
    bool init_success_reported_{false};          // guarded by mutex_
    std::mutex reloc_mutex_;
    QrRelocTask reloc_task_;      // guarded by reloc_mutex_
    bool has_reloc_task_{false};  // guarded by reloc_mutex_
    std::string reloc_name_;      // guarded by mutex_
    uint64_t reloc_start_ms_{0};  // guarded by mutex_
    std::atomic<bool> is_start_{false};
};

}  // namespace localizer
