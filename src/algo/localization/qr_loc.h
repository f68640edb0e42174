#pragma once
// Floor-tag localization: turns detections of floor tags (QR codes on the floor) into a robot pose on
// the map and bridges the gaps between tags with wheel odometry.
//
// A detection carries the robot base pose in the tag's frame (`pose`, base_in_qr) and the tag text;
// the tag's own map pose comes from the tag map (or, for a tag missing there, from the detection, and
// the tag is then learned into the map). Process, called by the owner about every 70 ms, makes a tag
// fix from the best buffered detection (the one nearest the vehicle centre) and carries the last fix
// forward by the odometry moved since. When the odometry has moved farther than lose_qr_dist_thres
// (straight line) from the odometry pose of the last fix, `status` becomes 3 (lost) while dead
// reckoning continues; the next fix sets it back to 0.
//
// States: waiting for odometry (no sample yet) -> waiting for the first tag (`initialized` false) ->
// tracking (`status` 0) <-> lost (`status` 3). Reset returns to waiting for odometry but keeps the tag
// map, the ratio, the parameters and the heading history.
//
// Results: the owner reads `robot_state`, `odom`, `status` and `initialized` on the thread that runs
// Process, after Process returned.
//
// Threading: every member is guarded by state_lock_. The setters, Reset, Process and UpdateQr hold it
// exclusively (UpdateQr may learn a tag into qr_map and changes the tag buffer, so it never runs
// beside another UpdateQr or a reader of the map); UpdateOdom holds it shared and appends under
// odom_mutex_ (always taken after state_lock_).

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "algo/foundation/algo_namespace.h"
#include "algo/foundation/utils.h"
#include "algo/localization/common_log_functions.h"
#include "algo/localization/data_synchronizer.h"
#include "algo/localization/localization_params.h"

YQ_ALGO_BEGIN

// One tag detection as the SDK interface and the floor-code localizer fill it. QrLoc reads only
// timestamp, pose, global_pose and qr_info; the other fields are carried unchanged.
struct QRDetectorResult {
    int32_t state{0};                           // set by the producer, carried unchanged
    uint64_t timestamp{0};                      // capture time of the image, ms
    orientedpoint<double, double> pose;         // base_in_qr: robot base pose in the tag frame
    orientedpoint<double, double> global_pose;  // the tag's map pose as delivered with the detection
    std::array<double, 3> aux{{0.0, 0.0, 0.0}};
    std::string qr_info;  // tag text, or "small_circle" for a mark without readable text
    std::string qr_type;  // the detector's type text
    std::string aux_text;
    double aux_value{0.0};
    float aux_float{0.0f};
    int32_t aux_int{0};
};

class QrLoc {
public:
    using OptimizeRecord = std::tuple<std::string, orientedpoint<double, double>, std::string,
                                      orientedpoint<double, double>>;

    explicit QrLoc(common::CommonLogFunctions const& log_functions);
    ~QrLoc();

    // Tag text rule: texts of length 14, 16 or 17 carry a two-character type code (characters 6-7,
    // 7-8, 8-9); a text is valid when its code is not listed in invalid_qr_type, or when the tag map
    // holds it. A text without a code is valid only when the map holds it. Caller holds state_lock_.
    bool IsValidQrInfo(std::string const& qr_info);

    void SetLocTransRatio(std::pair<double, double> const& ratio);
    void SetMap(std::unordered_map<std::string, orientedpoint<double, double>> const& map);
    void SetParams(QrLocParams const& params);
    // Back to "waiting for odometry"; keeps map, ratio, parameters and heading history.
    void Reset();

    // The tag's map pose (scaled by the ratio). A tag missing from the map takes the detection's
    // global_pose and is learned into the map. Always true. Caller holds state_lock_ exclusively.
    bool GetPinpointInGlobal(QRDetectorResult const& qr, orientedpoint<double, double>& global_to_qr);

    // Appends one odometry sample (a sample older than the newest held is refused by the buffer).
    void UpdateOdom(RobotState const& state);
    // Validates one detection, rejects large jumps, and buffers it for the next Process.
    void UpdateQr(QRDetectorResult const& qr);
    // One cycle: a tag fix when a detection is pending, loss check, dead reckoning into robot_state.
    void Process();
    // The pose at the previous tag with its heading wrapped into (-pi, pi]; the other arguments do not
    // change the result (the two-tag heading is carried by odometry and corrected by the queue).
    orientedpoint<double, double> OptimizePose(orientedpoint<double, double> const& prev_base,
                                               orientedpoint<double, double> const& prev_odom,
                                               orientedpoint<double, double> const& cur_base,
                                               orientedpoint<double, double> const& cur_odom);

    // Outputs, read by the owner after Process.
    RobotState robot_state;
    RobotState odom;
    int32_t status{0};
    bool initialized{false};

    // Read-only views for diagnostics and tests (call between cycles, on the owner's thread).
    std::unordered_map<std::string, orientedpoint<double, double>> const& qrMap() const { return qr_map; }
    std::deque<OptimizeRecord> const& optimizePoseQueue() const { return optimize_pose_queue; }
    size_t bufferedDetections() const { return qr_buffer_.size(); }
    bool hasPendingDetection() const { return latest_qr.has_value(); }
    RobotState const& lastQrOdom() const { return last_qr_odom_; }

private:
    void log(int level, std::string const& text) const;

    std::optional<orientedpoint<double, double>> last_odom_;
    orientedpoint<double, double> last_global_to_base;
    std::unordered_map<std::string, orientedpoint<double, double>> qr_map;
    QrLocParams params_;
    mutable std::shared_mutex state_lock_;
    std::mutex odom_mutex_;
    DataSynchronizer<RobotState> odom_sync_{200};
    common::CommonLogFunctions log_functions_;
    std::optional<QRDetectorResult> latest_qr;
    std::map<double, QRDetectorResult> qr_buffer_;
    std::atomic<uint64_t> last_qr_timestamp_{0};
    std::optional<QRDetectorResult> prev_qr_result;
    orientedpoint<double, double> prev_odom_;
    std::pair<double, double> loc_trans_ratio_{1.0, 1.0};
    QRDetectorResult last_qr_result_;
    RobotState last_qr_odom_;
    std::optional<orientedpoint<double, double>> last_optimize_global_to_base_;
    QRDetectorResult last_optimize_qr_result_;
    std::deque<OptimizeRecord> optimize_pose_queue;
};

YQ_ALGO_END
