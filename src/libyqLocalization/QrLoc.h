#pragma once
// QrLoc: the floor-code localizer of the localization module's floor-code worker. Floor codes are
// printed codes on the floor; each detection (QRDetectorResult) gives the robot centre in the frame of
// the code and the code's text, from which the code's map pose follows (code map or the text itself).
// Between codes the pose follows the wheel odometry from the last pose placed on a code; on each new
// code the robot is placed on it, with the heading corrected over the travel from the previous code.
//
// Texts: 14, 16 or 17 characters with a two-letter type at position 6, 7 or 8 and digits elsewhere;
// coordinates in thousandths of a code unit; a code unit times the transfer ratio is a metre. The type
// "99" marks texts the localizer made itself from a pose (PoseToQrInfo), "ZZ" universal codes whose
// printed position is ignored unless the code map knows the text.
//
// States: waiting for odometry (no sample) -> waiting for the first code (init_success_ false; markers
// and unknown universal codes are refused) -> tracking (status 0, pose dead-reckoned between codes)
// <-> lost (status 3 once the odometry has run farther than lose_qr_dist_thres since the last code, or
// lose_qr_dist_after_rotate after a turn on the spot or an emergency brake). Reset returns to waiting
// for odometry; Clear forgets the collected detections but keeps the pose.
//
// Calling order: the owner feeds UpdateOdom and UpdateQr from its delivering threads, runs Process once
// per cycle on its own thread, then reads robot_state_, odom_, init_success_, exception_status_ and
// code_type_ (the last two while holding no Process concurrently: they are written by UpdateQr too).
//
// Threading: rw_lock_ guards every member except the atomics, reloc_pose_ and odom_buffer_.
// Process, Reset, Clear, SetMap, SetLocTransRatio and SetParams hold it exclusively. UpdateQr and
// UpdateOdom hold it shared; UpdateOdom touches only odom_buffer_ (under odom_mutex_, which UpdateQr
// takes for its look-ups), and UpdateQr is serialised by intake_mutex_ (taken before rw_lock_), so
// detections are taken one at a time whatever thread delivers them. SetRelocPose takes only
// reloc_mutex_; SetObstacle and SetEmergencyBraking store atomics.
// Codes learned from their own text are inserted into the code map under the exclusive lock; every
// fifth one saves the code map: a copy is taken under the lock and written after it is released,
// through the map files' feature-file writer (MapManager::WriteQrInfo).

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "algo/foundation/utils.h"
#include "algo/localization/data_synchronizer.h"
#include "params_parser/LocalizationParams.h"
#include "yqCommon/CommonCbFunctions.h"
#include "yqCommon/QRDetectorResult.h"

using QrPose = algo::orientedpoint<double, double>;
using QrCodeMap = std::unordered_map<std::string, QrPose>;

// The two type characters of a code text (positions 6-7, 7-8 or 8-9 for 14, 16 or 17 characters);
// empty for any other length.
std::string GetQrType(std::string const& code);

// The 16-character "99" text of a pose: x and y divided by the ratio (a ratio component of 0 leaves its
// coordinate as it is), in thousandths truncated toward zero, "%07d" or "1%06d" for negatives. Empty
// when a coordinate is not finite or its magnitude reaches 1000 code units, which the text cannot hold.
std::string PoseToQrInfo(QrPose const& pose, std::pair<double, double> const& ratio);

class QrLoc {
public:
    using QrAndOdom = std::pair<QRDetectorResult, algo::RobotState>;
    using OptimizeEntry = std::tuple<std::string, QrPose, std::string, QrPose>;
    // Map path of the robot ("Base" map_path) at the time of a save.
    using MapPathSource = std::function<std::string()>;

    // The default map-path source reads the robot configuration "Base".
    explicit QrLoc(common::CommonCbFunctions const& functions, MapPathSource map_path = MapPathSource());
    ~QrLoc();
    QrLoc(QrLoc const&) = delete;
    QrLoc& operator=(QrLoc const&) = delete;

    void SetParams(QrLocParams const& params);
    // Appends an odometry sample; beyond 200 samples the oldest is dropped.
    void UpdateOdom(algo::RobotState const& state);
    // Takes one detection (see the intake in QrLocIntake.cpp); a refused one is a log line.
    void UpdateQr(QRDetectorResult const& result);
    // One cycle: odometry step, placement on a newly filed code, stop/turn flags, loss, dead reckoning.
    void Process();
    void SetRelocPose(QrPose const& pose);
    void SetObstacle();
    void SetEmergencyBraking();
    // Back to the state before the first code; keeps the code map, parameters, ratio and the results
    // of earlier optimisations.
    void Reset();
    // Drops the collected detections and history but keeps the pose, so dead reckoning goes on.
    void Clear();
    void SetMap(QrCodeMap const& map);
    // exception_status_ and code_type_, read under the exclusive lock (the intake writes them on the
    // thread that delivers detections).
    void ReadStatus(int32_t& status, std::string& type);
    void SetLocTransRatio(std::pair<double, double> const& ratio);

    // Decodes a text into a position (theta 0). False, pose untouched, for a length other than 14, 16
    // or 17 or a coordinate field that is not all digits.
    bool QrInfoToPose(std::string const& code, QrPose& pose) const;
    // True when the text is well formed (letters at the type position, digits elsewhere) with a type
    // not listed in invalid_qr_type, or when the code map holds it; never for other lengths.
    // Caller holds rw_lock_.
    bool IsValidQrInfo(std::string const& code);
    // Map pose of a code in metres: the code map's entry, else the decoded text (learned into the code
    // map unless its type is "99"); then scaled by the ratio. False when neither gives a pose (pose
    // untouched). Caller holds rw_lock_.
    bool GetPinpointInGlobal(std::string const& code, QrPose& pose);
    // Writes the code map as "QrInfo" into name + ".feature.json", keeping the file's other members.
    // False (with an error line) when the writer refuses: empty name, unreadable or unparsable file,
    // failed write. Takes no lock.
    bool SaveQR(std::string const& name, QrCodeMap const& map) const;
    // The heading at the previous code that carries its position along the odometry travel onto the
    // current code's position (least squares with Ceres); returns (prev x, prev y, that heading).
    QrPose OptimizePose(QrPose const& prev_global_to_base, QrPose const& prev_odom, QrPose const& global_to_base,
                        QrPose const& odom);

    // Results, read by the owner after Process (see the calling order above).
    algo::RobotState robot_state_;
    algo::RobotState odom_;
    bool init_success_{false};
    int32_t exception_status_{0};
    std::string code_type_;

    // Read-only views for diagnostics and tests; call between cycles on the owner's thread.
    QrCodeMap const& codeMap() const { return qr_map_; }
    std::map<double, QRDetectorResult> const& resultMap() const { return qr_result_map; }
    std::deque<QrAndOdom> const& history() const { return prev_qr_and_odom_queue_; }
    std::deque<OptimizeEntry> const& optimizeQueue() const { return optimize_pose_queue; }
    std::optional<QRDetectorResult> const& pendingDetection() const { return last_qr_; }
    std::optional<QrAndOdom> const& previousDetection() const { return prev_qr_result; }
    QrAndOdom const& bestDetection() const { return best_qr_and_odom_; }
    QRDetectorResult const& prevBestDetection() const { return prev_best_qr_; }
    QrPose const& lastGlobalToBase() const { return last_global_to_base; }
    std::optional<QrPose> const& lastOdom() const { return last_odom_; }
    std::optional<QrPose> const& lastOptimized() const { return last_optimize_global_to_base_; }
    QrPose const& fusionPose() const { return fusion_pose_; }
    double lostDistance() const { return lost_distance_; }
    bool rotationSlip() const { return rotation_slip_; }
    bool cleared() const { return cleared_; }
    bool rotated() const { return rotated_; }
    std::pair<double, double> transRatio() const { return loc_trans_ratio_; }

private:
    // Steps of UpdateQr after the text check, under the shared lock; false when the detection is
    // dropped.
    bool intake(QRDetectorResult qr);
    // The code placement of Process (exclusive lock held).
    void place();
    // Odometry sample at a detection time: the nearest one, with a warning beyond 100 ms.
    algo::RobotState odomAt(uint64_t stamp, int line);
    // A copy of the code map to save, numbered in the order the copies were taken.
    struct LearnedCopy {
        uint64_t number;
        QrCodeMap map;
    };
    // Moves the codes learned since the last call into the code map (exclusive lock held); returns a
    // copy of the map when the learn counter reached 5.
    std::optional<LearnedCopy> commitLearned();
    // Saves a copy taken by commitLearned (no lock of the map held). Copies of two threads may arrive
    // out of order: a copy older than the last one written is not written, so the file never goes back
    // to fewer codes.
    void saveLearned(std::optional<LearnedCopy> const& copy);
    void log(common::LogLevel level, std::string const& text, bool print = false) const;

    std::optional<QrPose> last_odom_;
    QrPose last_global_to_base;
    QrCodeMap qr_map_;
    QrLocParams params_;
    mutable std::shared_mutex rw_lock_;
    std::mutex odom_mutex_;
    algo::DataSynchronizer<algo::RobotState> odom_buffer_{200};
    common::CommonCbFunctions functions_;
    MapPathSource map_path_;
    std::optional<QRDetectorResult> last_qr_;
    std::map<double, QRDetectorResult> qr_result_map;
    std::optional<QrAndOdom> prev_qr_result;
    std::deque<QrAndOdom> prev_qr_and_odom_queue_;
    std::pair<double, double> loc_trans_ratio_{1.0, 1.0};
    QrAndOdom best_qr_and_odom_;
    std::optional<QrPose> last_optimize_global_to_base_;
    QrPose fusion_pose_;
    QRDetectorResult prev_best_qr_;
    std::deque<OptimizeEntry> optimize_pose_queue;
    double prev_direction{0.0};
    std::optional<QrPose> reloc_pose_;  // guarded by reloc_mutex_
    std::mutex reloc_mutex_;
    double lost_distance_{0.0};
    std::atomic<bool> obstacle_{false};
    std::atomic<bool> cleared_{false};
    std::atomic<bool> rotated_{false};
    std::atomic<bool> emergency_braking_{false};
    std::deque<std::pair<QrPose, QrPose>> rotation_track_;
    bool rotation_slip_{false};

    // Serialises UpdateQr; taken before rw_lock_.
    std::mutex intake_mutex_;
    // Codes decoded from their own text and not yet in the code map (guarded by learn_mutex_, which
    // holders of rw_lock_ in either mode may take), and the number learned since the last save.
    std::mutex learn_mutex_;
    std::vector<std::pair<std::string, QrPose>> learned_;
    int learn_count_{0};
    uint64_t copies_taken_{0};  // guarded by rw_lock_ held exclusively
    // Serialises saveLearned's writes; guards copies_saved_, the number of the last copy written.
    std::mutex save_mutex_;
    uint64_t copies_saved_{0};
};
