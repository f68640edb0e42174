#pragma once
// calibration::odom_calibration::OdomCalibration: the procedure of command 1817. It records wheel
// odometry and the poses of the localization lidar (scan matching against a reference cloud built by a
// panorama turn on a differential robot), solves the wheel model and the lidar mount as a background
// job of the calibration core, and on success writes the model into the "main" link's initialisation
// text in the user configuration file.
//
// Sub-commands: 0 records while the robot is moved by other means, until a task 1817 with sub-command 1
// freezes the data and starts the solve; 2 records while the procedure drives the robot itself over the
// pattern of the calibration platform: after the panorama it sends one navigation task per pattern pose
// on "task" (all at once, in order; the navigation executor queues them), publishes the robot pose on
// "loc_state" every tick (localization is off), counts the executor's "task_result" answers and ends the
// recording when all are done; an answer above 0, or a task not done within its time (twice its nominal
// time plus the setting navi_task_slack_s), fails the calibration with the cancel task sent; 999 solves again from the
// files of an earlier run
// ("odomdata.txt", "laserdata.txt"); any other cancels (finish 99). A differential robot first turns once
// in place for the panorama (at most 1.5 turns and twice the nominal time; beyond that the task fails
// with zero speed).
//
// Files in the data folder besides the series: "extralaserdata.txt" (the reference scan, then the scan
// taken at each panorama heading), "init_map.png" (the reference cloud at each rebuild) and
// "ex_scan<i>.png" (one picture per panorama heading, written once the capture is done).
//
// While the procedure exists localization is off ("open_loc" false) and "loc_state" is off the
// watchdog; both are put back whenever it ends (success, failure, cancel, unload).
//
// Threading: "odometry" and "laser" arrive on their senders' threads and only append to the queues
// under data_mutex_, reading the chosen lidar (or the frozen mark) from an atomic. "task" and
// "task_result" are queued under the same lock and applied on the worker at the start of the next
// step. Everything else runs on the calibration worker; the solve runs on the core's job thread and
// sees only the calibrator, which the worker leaves alone until the job has returned.

#include <QString>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "algo/foundation/laser_item.h"
#include "algo/foundation/utils.h"
#include "algo/localization/utils_slam.h"
#include "yqCalibration/AbstractCalibration.h"
#include "yqCalibration/odom_calibration/diffwheel_calibration.h"
#include "yqCalibration/odom_calibration/odom_calibrator.h"
#include "yqCalibration/odom_calibration/odom_scan_match.h"
#include "yqCalibration/odom_calibration/odom_wheel_mode.h"
#include "yqCalibration/odom_calibration/singlewheel_calibration.h"
#include "yqCommon/stTask.h"

namespace calibration {
namespace odom_calibration {

// True when the panorama turn reached the heading `target` (radians) at the newest lidar pose: that pose
// lies within `tolerance` of it, or the turn from the pose checked before (`previous`) to the newest one
// passed over it. A step of the worker that was held up converts several scans at once, and the newest
// pose may then already lie beyond a heading that the poses between passed.
inline bool OdomHeadingReached(double previous, double newest, double target, double tolerance) {
    auto const wrap = [](double a) { return std::atan2(std::sin(a), std::cos(a)); };
    if (std::fabs(wrap(newest - target)) <= tolerance) return true;
    double const step = wrap(newest - previous);
    double const to_target = wrap(target - previous);
    return step >= 0.0 ? to_target >= 0.0 && to_target <= step : to_target <= 0.0 && to_target >= step;
}

class OdomCalibration : public AbstractCalibration {
public:
    explicit OdomCalibration(QString const& name);
    ~OdomCalibration() override;

    void SetTask(stTask const& task) override;
    void Process() override;
    void GetFinishResult(CalibrationFinishType& type, bool& finished) override;

    // Parameter lookups (each logs its own reason; several report exception 1).
    bool ParamsCheck();
    bool GetLaserParams(algo::RobotPose& laser_pose);
    bool GetDriverParams();
    bool GetRobotParams();
    bool ReadWheelMode(std::string const& text);
    bool WriteWheelMode(std::string& text) const;
    // Fetches the "main" link's text, edits it and stores it in the user file; false when any step fails.
    bool WriteWheelMode();

    bool SetCalibrator();
    bool SetCalibratorMode();
    bool GetCalibratorMode();
    bool InputData();
    void DataClear();

    void UpdateOdometry(algo::RobotState const& state);
    void UpdateLaser(algo::LaserItemPtr const& scan);

    // Scan matching: one scan, the queue of waiting scans (also writing "laserdata.txt"), a scan file.
    bool LaserToPose(algo::LaserItemPtr const& scan);
    bool LaserToPose(algo::FixedQueue<algo::LaserItemPtr>& queue);
    bool LaserToPose(std::string const& path);
    void ExtraLaserInit();
    void UpdateInitLaser(algo::LaserItemPtr const& scan, algo::RobotPose const& pose);

    // For tests and the finishing step: what the run solved.
    algo::RobotPose laser_pose() const { return laser_pose_; }
    diffwheel_calibration::DiffwheelCalibrationMode diff_model() const { return diff_model_; }
    singlewheel_calibration::SinglewheelCalibrationMode single_model() const { return single_model_; }
    int model_type() const { return model_type_; }

    // The self-driven pattern (sub-command 2).
    void SetMovePath();
    void SetMovePath(double const& forward, double const& lateral, int const& loops);
    void SetNaviTask(algo::RobotState const& base);
    void Move();
    void LocationPub();
    void GetMoveResult(int const& command, int const& result, std::string const& task_id);

private:
    void OnTaskBroadcast(stTask const& task);
    void OnMoveResult(int const& command, int const& code, std::string const& task_id);
    void ApplyQueuedTasks();
    void CancelOdomTask();
    void ConvertWaitingScans();
    // The panorama and the self-driven drive need lidar poses (and the drive odometry too): while has_data
    // is false they wait at most kOdomDataWaitMs of the calibration clock, then fail the task with a zero
    // speed (true: the task has failed). Data resets the wait.
    bool DataWaitExpired(bool has_data);
    void StartSolve();
    void FinishSolve();
    void AppendScanLine(algo::LaserItemPtr const& scan, std::vector<algo::point<double>> const& points, bool truncate,
                        char const* file = "laserdata.txt") const;
    // Debug pictures in the data folder: the reference cloud ("init_map.png") and one per panorama
    // heading ("ex_scan<i>.png"); a folder that cannot be written only costs the picture.
    void SaveIcpPicture(std::vector<algo::point<double>> const& reference, std::vector<algo::point<double>> const& data,
                        algo::RobotPose const& pose, std::string const& name) const;
    void SavePanoramaPictures();
    std::string DataFile(char const* name) const;

    OdomCalibrationParams params_;
    bool auto_move_ = false;
    bool save_paths_ = false;
    bool save_data_ = false;
    bool write_back_ = false;
    bool capture_done_ = false;
    bool computing_ = false;
    bool solve_started_ = false;
    int model_type_ = 0;

    std::deque<double> panorama_headings_;
    std::vector<algo::point<double>> panorama_points_;
    bool panorama_started_ = false;
    std::uint64_t panorama_start_ms_ = 0;
    double panorama_turned_ = 0.0;
    double panorama_last_heading_ = 0.0;
    std::uint64_t data_wait_since_ms_ = 0;  // 0: not waiting
    // One per captured heading: the reference cloud then, the points the heading added, the pose drawn.
    struct PanoramaRecord {
        std::vector<algo::point<double>> reference;
        std::vector<algo::point<double>> added;
        algo::RobotPose pose{0.0, 0.0, 0.0};
    };
    std::vector<PanoramaRecord> panorama_records_;

    algo::LaserItemPtr reference_scan_;
    // The matcher of the matches against reference_scan_ (kept while the reference stays).
    OdomIcpMatcher icp_matcher_;
    algo::LaserItemPtr previous_scan_;
    algo::RobotState reference_state_;

    std::mutex data_mutex_;  // guards the three queues and the task mailbox
    algo::FixedQueue<algo::LaserItemPtr> scan_queue_{2500};
    algo::FixedQueue<algo::RobotState> pose_queue_{2500};
    algo::FixedQueue<algo::RobotState> odom_queue_{10000};
    std::vector<stTask> queued_tasks_;
    struct MoveResult {
        int command{0};
        int result{0};
        std::string task_id;
    };
    std::vector<MoveResult> queued_results_;

    // The self-driven pattern: poses relative to the lidar-pose frame, the tasks not yet reported done
    // (-1 before planning; negative after planning: the drive failed), the time of each task and the
    // start of the one the executor works on.
    std::vector<algo::orientedpoint<double, double>> move_path_;
    int remaining_moves_ = -1;
    bool drive_planned_ = false;
    std::vector<std::uint64_t> move_limits_ms_;
    std::size_t current_move_ = 0;
    std::uint64_t move_started_ms_ = 0;
    // The lidar whose scans are recorded; 111 while the data are frozen (no scan or sample taken).
    std::atomic<int> record_location_{0};

    algo::RobotShapeRect footprint_;
    algo::RobotPose laser_pose_{0.0, 0.0, 0.0};
    std::shared_ptr<AbstractOdomCalibrator> calibrator_;
    diffwheel_calibration::DiffwheelCalibrationMode diff_model_;
    std::shared_ptr<diffwheel_calibration::DiffWheelCalibrator> diff_calibrator_;
    singlewheel_calibration::SinglewheelCalibrationMode single_model_;
    std::shared_ptr<singlewheel_calibration::SingleWheelCalibrator> single_calibrator_;
};

}  // namespace odom_calibration
}  // namespace calibration
