// OdomCalibration: the odometry calibration procedure (command 1817).
#include "yqCalibration/odom_calibration/OdomCalibration.h"

#include <QDir>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>

#include "algo/foundation/cv_plot_compact.h"
#include "algo/foundation/points_filter.h"
#include "yqCalibration/QCalibrationThread.h"
#include "yqCalibration/odom_calibration/odom_drive_pattern.h"
#include "yqCalibration/odom_calibration/odom_scan_match.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/config/RobotConfig.h"
#include "yqCommon/config/tagRobotDriverParams.h"
#include "yqCommon/config/tagRobotLasersParams.h"
#include "yqCommon/time_utils.h"

namespace calibration {
namespace odom_calibration {
namespace {

// Calibrates the wheel model and the lidar's mounting pose from recorded odometry and lidar poses.
// Callbacks fill queues under data_mutex_, and Process turns waiting scans into poses and moves
// through the phases: a panorama turn, a recording that is self-driven or driven by other means, a
// solve and a write-back. The first task creates calibrator_, whose presence marks a run as begun.
// Sub-command 1 or the end of the drive freezes the recording and sets computing_, which starts
// the solve. The solved model goes to the user configuration unless saved files are being
// replayed.
constexpr int kOdomCaliCommand = 1817;
// Both sensor callbacks refuse data while record_location_ is above 110, so storing 111 there ends
// the recording.
constexpr int kOdomFrozenLocation = 111;
constexpr double kOdomPanoramaSpeed = 0.104719755119658;  // rad/s, 6 degrees per second
constexpr double kOdomHeadingTolerance = 0.05;
constexpr double kOdomPanoramaTurns = 1.5;  // turns allowed before the capture gives up
constexpr double kOdomTwoPi = 6.283185307179586;
// Added to the solver's own time limit to form the limit of the job, so the solver has room to
// stop itself first.
constexpr std::uint64_t kOdomSolveSlackMs = 10000;
// How long the panorama or the self-driven drive waits for lidar poses, as the move check waits for its
// references.
constexpr std::uint64_t kOdomDataWaitMs = 15000;

char const* OdomCalibrationName() { return "OdomCalibration"; }
framework::ModuleImpl* CreateOdomCalibration(QString const&) {
    return new OdomCalibration(QStringLiteral("OdomCalibration"));
}
CalibrationRegistrar const odom_calibration_registrar(&OdomCalibrationName, &CreateOdomCalibration, {kOdomCaliCommand});

// The data folder is fixed when the module library is loaded: "odom_calibration/" in the calibration
// folder of the data root. Kept in a function-local value, since the order in which the library's
// globals (log_path among them) are constructed is not fixed across files; each procedure copies it
// into log_path.
std::string const& OdomLogFolderAtLoad() {
    static std::string const folder = [] {
        std::string const root = QCalibrationThread::CalibrationLogFolder();
        return root.empty() ? std::string() : root + "odom_calibration/";
    }();
    return folder;
}
struct OdomLogPathAtLoad {
    OdomLogPathAtLoad() { OdomLogFolderAtLoad(); }
};
OdomLogPathAtLoad const odom_log_path_at_load;

// Brings an angle into the range from -pi to pi, so a difference taken across the seam stays
// small: going from 3.13 to -3.13 is a step of 0.023, not -6.26.
double OdomWrap(double a) { return std::atan2(std::sin(a), std::cos(a)); }

std::vector<algo::point<double>> OdomPlaced(std::vector<algo::point<double>> const& points,
                                            algo::RobotPose const& pose) {
    std::vector<algo::point<double>> placed;
    placed.reserve(points.size());
    double const c = std::cos(pose.theta);
    double const s = std::sin(pose.theta);
    for (auto const& p : points) placed.emplace_back(pose.x + p.x * c - p.y * s, pose.y + p.x * s + p.y * c);
    return placed;
}

std::string OdomNumbers(std::initializer_list<double> values) {
    std::ostringstream text;
    bool first = true;
    for (double v : values) {
        if (!first) text << ' ';
        text << v;
        first = false;
    }
    return text.str();
}

}  // namespace

OdomCalibration::OdomCalibration(QString const& name) : AbstractCalibration(name) {
    // The panorama turns left, so the headings are listed in the order they are met, with those
    // past pi written as negative angles. Heading 0 is left out because ExtraLaserInit uses it to
    // close the turn once the list is empty.
    panorama_headings_ = {M_PI / 4, M_PI / 2, 3 * M_PI / 4, M_PI, -3 * M_PI / 4, -M_PI / 2, -M_PI / 4};
    auto& reader = common::ConfigReader::instance();
    reader.registerParser(QStringLiteral("OdomCalibration"), &ParseParmas);
    reader.getConfigByCode(QStringLiteral("OdomCalibration"), params_);
    register_interface("odometry", &OdomCalibration::UpdateOdometry, this);
    register_interface("laser", &OdomCalibration::UpdateLaser, this);
    register_interface("task", &OdomCalibration::OnTaskBroadcast, this);
    register_interface("task_result", &OdomCalibration::OnMoveResult, this);
    framework::ModuleImpl::call(YQ_SENDER, "open_loc", false);
    RemoveLocWatcher();
    log_path = OdomLogFolderAtLoad();
    if (log_path.empty()) {
        CaliLog(common::error, "no data root: the odometry calibration cannot keep its files");
    } else if (!QDir().mkpath(QString::fromStdString(log_path))) {
        CaliLog(common::error, "cannot create " + log_path);
    }
}

OdomCalibration::~OdomCalibration() {
    // A drive left unfinished (an unload mid-drive): the executor drops the remaining tasks.
    if (!move_path_.empty()) framework::ModuleImpl::call(YQ_SENDER, "task", OdomNaviCancelTask(move_path_.size()));
    // Localization was switched off for this procedure only: whatever way it ends, it comes back (the
    // base class puts "loc_state" back on the watchdog).
    framework::ModuleImpl::call(YQ_SENDER, "open_loc", true);
}

std::string OdomCalibration::DataFile(char const* name) const { return log_path + name; }

void OdomCalibration::OnTaskBroadcast(stTask const& task) {
    if (task.command != kOdomCaliCommand) return;
    std::lock_guard<std::mutex> lock(data_mutex_);
    queued_tasks_.push_back(task);
}

void OdomCalibration::OnMoveResult(int const& command, int const& result, std::string const& task_id) {
    // Counted on the worker (GetMoveResult), in the order they came.
    if (!OdomNaviResultCounts(command, task_id)) return;
    std::lock_guard<std::mutex> lock(data_mutex_);
    queued_results_.push_back({command, result, task_id});
}

// Both lists are taken under one lock and used after it is released, since SetTask reaches
// DataClear, which locks the same mutex. Results go first, so move answers are counted before a
// task of the same tick can cancel the drive.
void OdomCalibration::ApplyQueuedTasks() {
    std::vector<stTask> tasks;
    std::vector<MoveResult> results;
    {
        std::lock_guard<std::mutex> lock(data_mutex_);
        tasks.swap(queued_tasks_);
        results.swap(queued_results_);
    }
    for (MoveResult const& r : results) GetMoveResult(r.command, r.result, r.task_id);
    for (stTask const& task : tasks) SetTask(task);
}

void OdomCalibration::CancelOdomTask() {
    SendExc(0);
    CaliLog(common::info, "取消里程计校准任务");
    DataClear();
    CancelTask();
}

// The first task chooses the kind of run and sets it up; later ones can only end the recording
// with 1 or cancel it. While the solve is under way a task is turned away with a warning.
void OdomCalibration::SetTask(stTask const& task) {
    if (task.command != kOdomCaliCommand || finish_type_ != CALIBRATION_RUNNING) return;
    location_ = task.sub_command;
    std::string const accepted = "接受里程计校准任务 :" + std::to_string(task.sub_command);
    if (!calibrator_) {
        DataClear();
        // 0 records while something else moves the robot, 2 adds the self-driven pattern, and 999
        // replays the files, where write_back_ stays false so the configuration is untouched. A
        // first task of any other number, 1 included, cancels.
        auto_move_ = save_paths_ = save_data_ = write_back_ = false;
        bool cancel = false;
        if (task.sub_command == 0) {
            save_paths_ = save_data_ = write_back_ = true;
        } else if (task.sub_command == 2) {
            auto_move_ = save_paths_ = save_data_ = write_back_ = true;
        } else if (task.sub_command == 999) {
            save_paths_ = true;
            computing_ = true;
        } else {
            cancel = true;
        }
        // ParamsCheck fills in model_type_, location_ and calibrator_, so the lines below that
        // read them depend on it having run.
        if (!cancel && !ParamsCheck()) cancel = true;
        // A single-wheel chassis skips the turning panorama: with capture_done_ set, Process goes
        // straight on to the recording.
        if (model_type_ == kOdomModelSingleWheel) capture_done_ = true;
        if (cancel) {
            CaliLog(common::info, accepted);
            // ParamsCheck may have created the calibrator before a later check failed. Dropping it
            // keeps a refused start from looking like a run in progress.
            calibrator_.reset();
            CancelOdomTask();
            return;
        }
        if (task.sub_command == 999) {
            // Replay: the data are frozen before they are read, so nothing live mixes in.
            record_location_ = kOdomFrozenLocation;
            algo::FixedQueue<algo::RobotState> odom(10000);
            if (ReadData(odom, DataFile("odomdata.txt"))) {
                {
                    std::lock_guard<std::mutex> lock(data_mutex_);
                    odom_queue_ = odom;
                }
                if (LaserToPose(DataFile("laserdata.txt"))) location_ = kOdomFrozenLocation;
            }
        } else {
            // By now location_ holds the lidar's location set by GetLaserParams, no longer the
            // sub-command, and UpdateLaser accepts scans from that location only.
            record_location_ = location_;
        }
        // Said once the queues are cleared and the recording is set up: what arrives after it counts.
        CaliLog(common::info, accepted);
        return;
    }
    CaliLog(common::info, accepted);
    if (computing_) {
        CaliLog(common::warn, "存在正在处理的校准任务!!!");
        return;
    }
    if (task.sub_command == 1) {
        // The order matters: the recording is frozen first, then the scans still waiting become
        // poses, and only then does computing_ let Process start the solve on a complete pose
        // queue.
        location_ = kOdomFrozenLocation;
        record_location_ = kOdomFrozenLocation;
        // Scans that arrived before the end of the recording still belong to it.
        ConvertWaitingScans();
        computing_ = true;
        return;
    }
    CancelOdomTask();
}

// The checks build on one another and stop at the first failure. GetDriverParams sets the model
// type that SetCalibrator needs, and SetCalibratorMode copies the lidar pose and wheel values read
// earlier into the new calibrator.
bool OdomCalibration::ParamsCheck() {
    if (!GetLaserParams(laser_pose_) || !GetDriverParams() || !GetRobotParams() || !SetCalibrator() ||
        !SetCalibratorMode()) {
        return false;
    }
    SendExc(0);
    return true;
}

// The first entry with a positive location and the localization mark wins, and later ones are not
// looked at. Besides the mounting pose it stores the location, which SetTask uses to choose the
// scans to record.
bool OdomCalibration::GetLaserParams(algo::RobotPose& laser_pose) {
    std::vector<laser::tagRobotLasersParams> lasers;
    if (common::ConfigReader::instance().getConfigByCode(QStringLiteral("Laser"), lasers) != 0) {
        CaliLog(common::error, "激光参数列表获取失败!!!");
        SendExc(1);
        return false;
    }
    for (auto const& l : lasers) {
        if (l.laserLocation <= 0 || !l.for_localization) continue;
        laser_pose = l.laserPose;
        location_ = l.laserLocation;
        CaliLog(common::info, "激光location :" + std::to_string(l.laserLocation));
        CaliLog(common::info, "激光安装位置 x y theta (m deg) : " +
                                  OdomNumbers({laser_pose.x, laser_pose.y, laser_pose.theta * 57.295779513082}));
        return true;
    }
    CaliLog(common::error, "无法找到用于定位且location > 0的激光参数!!!");
    SendExc(1);
    return false;
}

bool OdomCalibration::GetDriverParams() {
    auto& reader = common::ConfigReader::instance();
    std::vector<driver::tagRobotDriverParams> links;
    if (reader.getConfigByCode(QStringLiteral("Driver"), links) != 0) {
        CaliLog(common::error, "驱动参数列表获取失败!!!");
        SendExc(1);
        return false;
    }
    stRobotConfig base;
    if (reader.getConfigByCode(QStringLiteral("Base"), base) != 0) {
        CaliLog(common::error, "Base参数列表获取失败!!!");
        SendExc(1);
        return false;
    }
    std::optional<int> const chassis = ChassisCode(base.robot_type);
    std::optional<int> const model = chassis ? ModelTypeOfChassis(*chassis) : std::nullopt;
    if (!model) {
        CaliLog(common::error, "车体模型参数未定义 !!!");
        return false;
    }
    // Must be set before the loop, because ReadWheelMode reads the parameters according to
    // model_type_.
    model_type_ = *model;
    for (auto const& link : links) {
        if (link.protocol != "main") continue;
        if (!ReadWheelMode(link.initParams)) {
            CaliLog(common::error, "无法找到运动模型参数!!!");
            SendExc(1);
            return false;
        }
        return true;
    }
    CaliLog(common::error, "无法找到 protocol 为 main 的驱动参数!!!");
    SendExc(1);
    return false;
}

// Each side of the body must measure at least 1 cm, which also turns down a shape left at zero.
// The platform must be at least 1 m each way, and 1 to 10 loops are allowed.
bool OdomCalibration::GetRobotParams() {
    framework::ModuleImpl::call(YQ_SENDER, "get::shape", footprint_);
    CaliLog(common::info,
            "车身形状(m) : " + OdomNumbers({footprint_.front, footprint_.back, footprint_.left, footprint_.right}));
    if (footprint_.front < 0.01 || footprint_.back < 0.01 || footprint_.left < 0.01 || footprint_.right < 0.01) {
        return false;
    }
    CaliLog(common::info, "校准平台形状(m) : " + OdomNumbers({params_.platform_length, params_.platform_width}));
    CaliLog(common::info, "校准轨迹循环次数 : " + std::to_string(params_.track_loopcnt));
    return params_.platform_length >= 1.0f && params_.platform_width >= 1.0f && params_.track_loopcnt >= 1 &&
           params_.track_loopcnt <= 10;
}

bool OdomCalibration::ReadWheelMode(std::string const& text) {
    return ReadWheelModeText(model_type_, text, diff_model_, single_model_);
}

bool OdomCalibration::WriteWheelMode(std::string& text) const {
    return WriteWheelModeText(model_type_, text, diff_model_, single_model_);
}

// Takes the current text of the main driver, has the model values written into it and stores it in
// the user file under the group name found through the robot-type file. Success needs the text
// read back to equal the text written, so a store that went through only in part counts as a
// failure.
bool OdomCalibration::WriteWheelMode() {
    auto& reader = common::ConfigReader::instance();
    std::string text;
    std::vector<driver::tagRobotDriverParams> links;
    if (reader.getConfigByCode(QStringLiteral("Driver"), links) == 0) {
        for (auto const& link : links) {
            if (link.protocol == "main") {
                text = link.initParams;
                break;
            }
        }
    }
    stRobotConfig base;
    if (reader.getConfigByCode(QStringLiteral("Base"), base) != 0) return false;
    // The robot-type file as the host names it: the type without '-' and '*', in the params folder.
    QString type = QString::fromStdString(base.robot_type);
    type.remove(QLatin1Char('-'));
    type.remove(QLatin1Char('*'));
    std::string const folder = reader.confPath().toStdString();
    std::string const type_file = folder + "config_" + type.toStdString() + ".ini";
    CalibLog(common::info, "conf path:" + type_file);
    std::string const group = folder.empty() ? std::string() : MainDriverGroup(type_file);
    if (text.empty()) {
        CaliLog(common::warn,
                "写入模型失败!!!\n文件中没有含有 initParams 和 protocol=main 的 Driver 参数!\n请检查参数文件!");
    }
    if (text.empty() || group.empty()) return false;
    if (!WriteWheelMode(text)) return false;
    CaliLog(common::info, "params : " + text);
    CaliLog(common::info, "driver : " + group);
    std::string const user_file = folder + "config_user.ini";
    CalibLog(common::info, "user path:" + user_file);
    std::string read_back;
    if (!StoreDriverInitParams(user_file, group, text, &read_back)) return false;
    CaliLog(common::info, "read params : " + read_back);
    return read_back == text;
}

// The typed pointer and calibrator_ share one object: the common steps go through calibrator_,
// while the lidar pose and wheel values are reached through the typed one.
bool OdomCalibration::SetCalibrator() {
    if (model_type_ == kOdomModelSingleWheel) {
        single_calibrator_ = std::make_shared<singlewheel_calibration::SingleWheelCalibrator>();
        calibrator_ = single_calibrator_;
        return true;
    }
    if (model_type_ == kOdomModelDifferential) {
        diff_calibrator_ = std::make_shared<diffwheel_calibration::DiffWheelCalibrator>();
        calibrator_ = diff_calibrator_;
        return true;
    }
    CaliLog(common::error, "模型未定义!!!");
    return false;
}

bool OdomCalibration::SetCalibratorMode() {
    if (model_type_ == kOdomModelSingleWheel && single_calibrator_) {
        single_calibrator_->laser_pose = laser_pose_;
        single_calibrator_->mode = single_model_;
        return true;
    }
    if (model_type_ == kOdomModelDifferential && diff_calibrator_) {
        diff_calibrator_->laser_pose = laser_pose_;
        diff_calibrator_->mode = diff_model_;
        return true;
    }
    CaliLog(common::error, "模型未定义!!!");
    return false;
}

// The reverse of SetCalibratorMode: the calibrator's pose and wheel values replace the ones read
// from the configuration, so WriteWheelMode stores the solved model.
bool OdomCalibration::GetCalibratorMode() {
    if (model_type_ == kOdomModelSingleWheel && single_calibrator_) {
        laser_pose_ = single_calibrator_->laser_pose;
        single_model_ = single_calibrator_->mode;
        return true;
    }
    if (model_type_ == kOdomModelDifferential && diff_calibrator_) {
        laser_pose_ = diff_calibrator_->laser_pose;
        diff_model_ = diff_calibrator_->mode;
        return true;
    }
    CaliLog(common::error, "模型未定义!!!");
    return false;
}

// The lock is held for both calls so the queues cannot change while they are handed over. If the
// wheel data are refused, the poses are not offered.
bool OdomCalibration::InputData() {
    std::lock_guard<std::mutex> lock(data_mutex_);
    return calibrator_->InputWheelData(odom_queue_) && calibrator_->InputCaliPose(pose_queue_);
}

// A drive still in progress is cancelled at the executor, and move_path_ is emptied so that
// neither a second call nor the destructor cancels it again. The executor is called before the
// lock is taken.
void OdomCalibration::DataClear() {
    if (!move_path_.empty()) {
        framework::ModuleImpl::call(YQ_SENDER, "task", OdomNaviCancelTask(move_path_.size()));
        move_path_.clear();
    }
    {
        std::lock_guard<std::mutex> lock(data_mutex_);
        odom_queue_.data.clear();
        pose_queue_.data.clear();
    }
    panorama_points_.clear();
    if (calibrator_) calibrator_->Clear();
}

void OdomCalibration::UpdateOdometry(algo::RobotState const& state) {
    if (record_location_.load() > 110) return;
    std::lock_guard<std::mutex> lock(data_mutex_);
    if (!odom_queue_.empty()) {
        if (!OdomSampleKept(odom_queue_.data.back().timestamp, state.timestamp)) return;
    }
    odom_queue_.push(state);
}

void OdomCalibration::UpdateLaser(algo::LaserItemPtr const& scan) {
    if (!scan) return;
    int const wanted = record_location_.load();
    if (wanted <= 0 || wanted > 110 || scan->location != wanted) return;
    std::lock_guard<std::mutex> lock(data_mutex_);
    scan_queue_.push(scan);
}

void OdomCalibration::GetFinishResult(CalibrationFinishType& type, bool& finished) {
    type = finish_type_;
    finished = finish_type_ != CALIBRATION_RUNNING;
}

void OdomCalibration::Process() {
    ApplyQueuedTasks();
    if (!calibrator_ || finish_type_ != CALIBRATION_RUNNING) return;
    // Before the solve, each tick first turns the waiting scans into poses, since both the capture
    // and the drive work from the newest pose.
    if (!computing_) {
        ConvertWaitingScans();
        if (!capture_done_) {
            ExtraLaserInit();
        } else if (!panorama_records_.empty()) {
            // The pictures gathered during the turn are written in a tick of their own after it,
            // so this file work does not hold up the capture.
            SavePanoramaPictures();
        } else if (auto_move_) {
            LocationPub();
            Move();
        } else if (speed_usage_flag_) {
            // Recording while the robot is moved by other means: the zero speed that ended the panorama
            // has gone out, from now on the calibration sends no speed that would hold the robot.
            speed_usage_flag_ = false;
        }
        return;
    }
    if (!solve_started_) {
        StartSolve();
        return;
    }
    FinishSolve();
}

void OdomCalibration::ConvertWaitingScans() {
    // The whole queue objects change places, capacity included, so 2500 here is also the limit
    // scan_queue_ has from then on. Matching then runs without the lock and the callback can keep
    // queueing.
    algo::FixedQueue<algo::LaserItemPtr> scans(2500);
    {
        std::lock_guard<std::mutex> lock(data_mutex_);
        std::swap(scans, scan_queue_);
    }
    LaserToPose(scans);
}

// Returns true only when it has failed the task. A stored time of 0 means no wait is running; the
// first tick without data starts it and any tick with data resets it. A wait begun at 20000 fails
// at the first tick after 35000.
bool OdomCalibration::DataWaitExpired(bool has_data) {
    if (has_data) {
        data_wait_since_ms_ = 0;
        return false;
    }
    std::uint64_t const now = CalibNowMs();
    if (data_wait_since_ms_ == 0) {
        data_wait_since_ms_ = now;
        return false;
    }
    if (now - data_wait_since_ms_ <= kOdomDataWaitMs) return false;
    DataClear();
    Fail("里程计校准等待激光数据超时, 标定失败");
    return true;
}

void OdomCalibration::StartSolve() {
    // Set at once, so no later tick starts a second solve.
    solve_started_ = true;
    std::size_t odom_size = 0;
    std::size_t pose_size = 0;
    {
        std::lock_guard<std::mutex> lock(data_mutex_);
        odom_size = odom_queue_.size();
        pose_size = pose_queue_.size();
    }
    CaliLog(common::info, "-----Calibration Start-----");
    CaliLog(common::info, "odom size :" + std::to_string(odom_size));
    CaliLog(common::info, "pose size :" + std::to_string(pose_size));
    if (!InputData()) {
        CaliLog(common::info, "-----Calibration End-----");
        computing_ = false;
        DataClear();
        Fail("校准数据不可用, 标定失败");
        return;
    }
    if (save_data_) {
        std::lock_guard<std::mutex> lock(data_mutex_);
        SaveData(odom_queue_, DataFile("odomdata.txt"));
        SaveData(pose_queue_, DataFile("posedata.txt"));
    }
    // Written with the starting model, so this path can be laid beside caliiterpath.txt, which
    // FinishSolve writes after the solve.
    if (save_paths_) calibrator_->SaveIntegralPath(DataFile("iterpath.txt"));
    // The model search runs thousands of solver runs: on the core's job thread, bounded by the cancel
    // flag (a cancel task) and the time limit of the settings, so the worker keeps its ticks.
    std::shared_ptr<AbstractOdomCalibrator> const calibrator = calibrator_;
    double const limit_s = params_.solve_time_limit_s;
    // The job holds its own shared pointer and a copy of the limit, so it does not depend on
    // members of this object. With a limit of 60 s the job is given 70000 ms.
    bool const started = StartJob(
        [calibrator, limit_s](std::atomic<bool> const& cancel) {
            OdomSolveBounds bounds;
            bounds.cancelled = [&cancel] { return cancel.load(); };
            bounds.time_limit_s = limit_s;
            calibrator->SetSolveBounds(bounds);
            return calibrator->Solve();
        },
        static_cast<std::uint64_t>(limit_s * 1000.0) + kOdomSolveSlackMs);
    if (!started) Fail("模型求解未能启动");
}

// The paths are saved and the values fetched while the calibrator still has its data; DataClear,
// which clears the calibrator too, comes after both.
void OdomCalibration::FinishSolve() {
    bool const solved = JobResult();
    if (save_paths_) {
        calibrator_->SavePosePath(DataFile("calilaserpath.txt"));
        calibrator_->SaveIntegralPath(DataFile("caliiterpath.txt"));
    }
    GetCalibratorMode();
    CaliLog(common::info, "-----Calibration End-----");
    computing_ = false;
    DataClear();
    if (!solved) {
        Fail(JobTimedOut() ? "模型求解超时, 标定失败" : "模型求解失败, 标定失败");
        return;
    }
    // The result is only reported done once it is in the user file: a write-back that fails fails the
    // task, since the robot would otherwise go on with the old model.
    std::ostringstream result;
    result.precision(9);
    if (model_type_ == kOdomModelDifferential) {
        result << "校准结果 l r d (m) : " << diff_model_.l << ' ' << diff_model_.r << ' ' << diff_model_.d;
    } else {
        result << "校准结果 r d b (m m rad) : " << single_model_.r << ' ' << single_model_.d << ' ' << single_model_.b;
    }
    result << " , laser x y theta (m m rad) : " << laser_pose_.x << ' ' << laser_pose_.y << ' ' << laser_pose_.theta;
    CaliLog(common::info, result.str());
    if (write_back_ && !WriteWheelMode()) {
        Fail("写入运动模型失败, 标定失败");
        return;
    }
    finish_type_ = CALIBRATION_SUCCESS;
}

// ---- self-driven pattern ------------------------------------------------------------------------

void OdomCalibration::SetMovePath() {
    double const extent = std::max({footprint_.front, footprint_.back, footprint_.left, footprint_.right});
    double raw_forward = 0.0;
    double raw_lateral = 0.0;
    std::optional<OdomPatternSize> const size =
        OdomPatternSizeFor(params_.platform_length, params_.platform_width, extent, &raw_forward, &raw_lateral);
    if (!size) {
        CaliLog(common::warn, "该平台不适合校准该车辆\nbase_length : " + OdomNumbers({raw_forward}) +
                                  " base_width : " + OdomNumbers({raw_lateral}));
        return;
    }
    SetMovePath(size->forward, size->lateral, params_.track_loopcnt);
    if (move_path_.empty()) return;
    remaining_moves_ = static_cast<int>(move_path_.size());
    CaliLog(common::info, "路径点数量 : " + std::to_string(remaining_moves_));
}

void OdomCalibration::SetMovePath(double const& forward, double const& lateral, int const& loops) {
    std::string const sizes =
        std::to_string(loops) + "\n前向半径 : " + OdomNumbers({forward}) + " 横向半径 : " + OdomNumbers({lateral});
    if (model_type_ == kOdomModelDifferential) {
        CaliLog(common::info, "差速模型-左右半圆运动 * " + sizes);
        LRSemicircles(move_path_, forward, lateral, loops);
    } else if (model_type_ == kOdomModelSingleWheel) {
        CaliLog(common::info, "单舵模型-往返运动 * " + sizes);
        RoundTrip(move_path_, forward, lateral, loops);
    } else {
        CaliLog(common::error, "模型未定义!!!");
    }
}

// The path points are relative to where the drive begins, so each is added to the starting pose.
// From (2, 1) facing 90 degrees, a point at (1, 0) becomes (2, 2). The tasks are sent here in one
// go, and move_limits_ms_ keeps a time limit for each at the same index.
void OdomCalibration::SetNaviTask(algo::RobotState const& base) {
    move_limits_ms_.clear();
    if (remaining_moves_ < 1) return;
    algo::orientedpoint<double, double> const origin(base.x, base.y, base.theta);
    for (int i = 0; i < remaining_moves_ && i < static_cast<int>(move_path_.size()); ++i) {
        auto const cur = i == 0 ? origin : algo::absoluteSum(origin, move_path_[i - 1]);
        auto const tar = algo::absoluteSum(origin, move_path_[i]);
        stTask const task = OdomNaviTask(i, cur, tar, move_path_[i], model_type_ == kOdomModelSingleWheel);
        move_limits_ms_.push_back(OdomNaviTaskLimitMs(task, cur, tar, params_.navi_task_slack_s));
        if (i == 0) {
            CaliLog(common::info, "cur_pose" + OdomNumbers({base.x, base.y, base.theta, base.vx, base.vy, base.w}));
        }
        CaliLog(common::info, "tar_pose" + OdomNumbers({tar.x, tar.y, tar.theta}));
        framework::ModuleImpl::call(YQ_SENDER, "task", task);
    }
    current_move_ = 0;
    move_started_ms_ = CalibNowMs();
}

void OdomCalibration::Move() {
    algo::RobotState base;
    bool has_data = false;
    {
        std::lock_guard<std::mutex> lock(data_mutex_);
        has_data = !odom_queue_.empty() && !pose_queue_.empty();
        if (has_data) base = pose_queue_.data.back();
    }
    // DataWaitExpired must be called with and without data, since it also resets the wait. During
    // the wait it returns false, hence the second test.
    if (DataWaitExpired(has_data) || !has_data) return;
    if (!drive_planned_) {
        drive_planned_ = true;
        // From now on the executor drives: the worker sends none of the procedure's own speeds.
        speed_usage_flag_ = false;
        SetMovePath();
        SetNaviTask(base);
    }
    if (remaining_moves_ == 0) {
        // The finished path is emptied so that the later DataClear sends no cancel for tasks
        // already done. The recording is then ended through SetTask, just as a received
        // sub-command 1 would end it.
        move_path_.clear();
        CaliLog(common::info, "执行校准任务");
        stTask end;
        end.command = kOdomCaliCommand;
        end.sub_command = 1;
        SetTask(end);
        return;
    }
    // Every task is bounded: one the executor has not finished in its time fails the drive.
    if (remaining_moves_ > 0 && current_move_ < move_limits_ms_.size() &&
        CalibNowMs() - move_started_ms_ > move_limits_ms_[current_move_]) {
        CaliLog(common::error, "导航任务超时: " + std::string(kOdomNaviTaskPrefix) + std::to_string(current_move_ + 1) +
                                   ", 限时(ms) " + std::to_string(move_limits_ms_[current_move_]));
        remaining_moves_ = -1;
    }
    // A timeout and a failed answer both show up here as a negative count. DataClear finds the
    // path still filled and cancels what the executor has left.
    if (remaining_moves_ < 0) {
        DataClear();
        Fail("路径跟踪结果异常-取消校准任务");
    }
}

// Each good answer lowers the count and restarts the clock for the next task. With 6 tasks, two
// answers of 0 leave 4 and make index 2 the timed one; a positive answer then sets the count to -1
// for good.
void OdomCalibration::GetMoveResult(int const& command, int const& result, std::string const& task_id) {
    if (!OdomNaviResultCounts(command, task_id) || !drive_planned_) return;
    // A failed drive stays failed: a later answer of 0 does not count it back up.
    if (result > 0 || remaining_moves_ < 0) {
        remaining_moves_ = -1;
    } else {
        --remaining_moves_;
        ++current_move_;
        move_started_ms_ = CalibNowMs();
    }
    CaliLog(common::info, "剩余路径点数量 : " + std::to_string(remaining_moves_) + "\ntask_id : " + task_id +
                              "\ntask_flag : " + std::to_string(command));
    algo::RobotState newest;
    bool have = false;
    {
        std::lock_guard<std::mutex> lock(data_mutex_);
        if (!pose_queue_.empty()) {
            newest = pose_queue_.data.back();
            have = true;
        }
    }
    if (have) CaliLog(common::info, "当前位置 : " + OdomNumbers({newest.x, newest.y, newest.theta}));
}

// Sends a position while localization is off. When the newest odometry is later than the last
// matched pose, the motion since that pose is added to it; otherwise the pose goes out unchanged.
void OdomCalibration::LocationPub() {
    algo::RobotState p;
    {
        std::lock_guard<std::mutex> lock(data_mutex_);
        if (pose_queue_.empty()) return;
        p = pose_queue_.data.back();
        if (!odom_queue_.empty() && p.timestamp < odom_queue_.data.back().timestamp) {
            algo::RobotState const& newest = odom_queue_.data.back();
            // The search runs backwards for the newest sample not later than the pose. If all kept
            // samples are later, the oldest one stands in.
            algo::RobotState older = odom_queue_.data.front();
            for (auto it = odom_queue_.data.rbegin(); it != odom_queue_.data.rend(); ++it) {
                if (it->timestamp <= p.timestamp) {
                    older = *it;
                    break;
                }
            }
            // The motion is expressed in the heading of the older sample, which frees it from the
            // odometry's own origin. Odometry going from (0, 0) at heading 0 to (0.02, 0) moves a
            // pose at (1, 1) facing 90 degrees to (1, 1.02).
            double const c = std::cos(older.theta);
            double const s = std::sin(older.theta);
            double const dx = newest.x - older.x;
            double const dy = newest.y - older.y;
            algo::orientedpoint<double, double> const motion(dx * c + dy * s, dy * c - dx * s,
                                                             OdomWrap(newest.theta - older.theta));
            algo::orientedpoint<double, double> const moved =
                algo::absoluteSum(algo::orientedpoint<double, double>(p.x, p.y, p.theta), motion);
            p.x = moved.x;
            p.y = moved.y;
            p.theta = moved.theta;
            p.timestamp = newest.timestamp;
            p.locationType = 0;
            p.blind_mode = false;
        }
    }
    framework::ModuleImpl::call(YQ_SENDER, "loc_state", p);
}

// ---- scan matching --------------------------------------------------------------------------------

void OdomCalibration::AppendScanLine(algo::LaserItemPtr const& scan, std::vector<algo::point<double>> const& points,
                                     bool truncate, char const* name) const {
    if (log_path.empty()) return;
    std::ofstream file(DataFile(name), truncate ? std::ios::out | std::ios::trunc : std::ios::app);
    file << "timestamp:" << common::timestamp_2_str_msecond(static_cast<unsigned long>(scan->timestamp), 0)
         << " scan:" << algo::toString(points) << '\n';
}

// The scan is placed at its pose, while the panorama points are already in map coordinates and are
// added as they are. Both then form one reference in the same frame.
void OdomCalibration::UpdateInitLaser(algo::LaserItemPtr const& scan, algo::RobotPose const& pose) {
    auto item = std::make_shared<algo::LaserItem>();
    item->location = 1;
    item->timestamp = scan->timestamp;
    item->scan = OdomPlaced(scan->scan, pose);
    item->scan.insert(item->scan.end(), panorama_points_.begin(), panorama_points_.end());
    reference_scan_ = item;
    SaveIcpPicture(item->scan, panorama_points_, algo::RobotPose(0.0, 0.0, 0.0), "init_map.png");
}

void OdomCalibration::SaveIcpPicture(std::vector<algo::point<double>> const& reference,
                                     std::vector<algo::point<double>> const& data, algo::RobotPose const& pose,
                                     std::string const& name) const {
    if (log_path.empty() || reference.empty()) return;
    // A picture whose drawing or writing throws costs only a warning; the calibration goes on
    // without it.
    try {
        // 1 cm per pixel: a room of 20 m is a picture of 2000 pixels a side.
        algo::CvPlotCompact plot;
        plot.setResolution(0.01);
        plot.plotIcpResults(reference, data, pose);
        plot.flipud();
        if (!plot.saveImage(log_path + name)) CaliLog(common::warn, "cannot write " + log_path + name);
    } catch (std::exception const& e) {
        CaliLog(common::warn, "cannot write " + log_path + name + ": " + e.what());
    }
}

void OdomCalibration::SavePanoramaPictures() {
    for (std::size_t i = 0; i < panorama_records_.size(); ++i) {
        PanoramaRecord const& r = panorama_records_[i];
        SaveIcpPicture(r.reference, r.added, r.pose, "ex_scan" + std::to_string(i) + ".png");
    }
    // Emptying the list lets Process go on to the recording; left filled, the same pictures would
    // be written at each tick.
    panorama_records_.clear();
}

// Returns true when a pose was added. While the queue has entries, previous_scan_ and the last
// pose belong to the same scan: both change on success and neither does on failure, which the
// fallback match relies on.
bool OdomCalibration::LaserToPose(algo::LaserItemPtr const& scan) {
    if (!scan) return false;
    algo::RobotState newest;
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(data_mutex_);
        first = pose_queue_.empty();
        if (!first) newest = pose_queue_.data.back();
    }
    if (first) {
        reference_state_ = algo::RobotState();
        reference_state_.timestamp = scan->timestamp;
        // With a panorama at hand, the first scan is matched against it, which places the start of
        // the recording in the panorama's frame instead of at zero.
        if (!panorama_points_.empty()) {
            auto panorama = std::make_shared<algo::LaserItem>();
            panorama->location = 1;
            panorama->scan = panorama_points_;
            algo::RobotPose pose(0.0, 0.0, 0.0);
            MakeIcp(panorama, scan, pose);
            reference_state_.x = pose.x;
            reference_state_.y = pose.y;
            reference_state_.theta = pose.theta;
        }
        previous_scan_ = scan;
        UpdateInitLaser(scan, reference_state_);
        std::lock_guard<std::mutex> lock(data_mutex_);
        pose_queue_.push(reference_state_);
        return true;
    }
    if (previous_scan_ && !OdomScanDue(previous_scan_->timestamp, scan->timestamp)) return false;
    double const dx = newest.x - reference_state_.x;
    double const dy = newest.y - reference_state_.y;
    double const c = std::cos(reference_state_.theta);
    double const s = std::sin(reference_state_.theta);
    algo::RobotPose guess(dx * c + dy * s, dy * c - dx * s, OdomWrap(newest.theta - reference_state_.theta));
    algo::RobotState matched;
    matched.timestamp = scan->timestamp;
    // The reference holds map coordinates, so a match gives the map pose directly. icp_matcher_ is
    // passed only for matches against the reference.
    if (MakeIcp(reference_scan_, scan, guess, nullptr, &icp_matcher_)) {
        matched.x = guess.x;
        matched.y = guess.y;
        matched.theta = guess.theta;
    } else {
        algo::RobotPose relative(0.0, 0.0, 0.0);
        if (!MakeIcp(previous_scan_, scan, relative)) {
            CaliLog(common::warn, "激光匹配失败");
            return false;
        }
        algo::RobotPose const base(newest.x, newest.y, newest.theta);
        // The last pose belongs to previous_scan_, so that scan can serve as the new reference
        // there. A last pose at (2, 0) facing 90 degrees and a relative step of (0.1, 0) give (2,
        // 0.1).
        UpdateInitLaser(previous_scan_, base);
        algo::RobotPose const pose = algo::absoluteSum(base, relative);
        matched.x = pose.x;
        matched.y = pose.y;
        matched.theta = pose.theta;
    }
    {
        std::lock_guard<std::mutex> lock(data_mutex_);
        pose_queue_.push(matched);
    }
    previous_scan_ = scan;
    return true;
}

bool OdomCalibration::LaserToPose(algo::FixedQueue<algo::LaserItemPtr>& queue) {
    if (queue.empty()) return false;
    while (!queue.empty()) {
        algo::LaserItemPtr const scan = queue.data.front();
        queue.data.pop_front();
        // A scan goes to the file only if it produced a pose, the panorama is done and saving is
        // on, so skipped or unmatched scans leave no line.
        if (!LaserToPose(scan) || !capture_done_ || !save_data_) continue;
        std::size_t n = 0;
        {
            std::lock_guard<std::mutex> lock(data_mutex_);
            n = pose_queue_.size();
        }
        // Nothing more is written once the pose queue holds 2500 entries. A size of 1 marks the
        // first scan of the recording, which starts the file anew with the panorama points as its
        // first line.
        if (n > 2499) continue;
        if (n == 1) AppendScanLine(scan, panorama_points_, true);
        AppendScanLine(scan, scan->scan, false);
    }
    return true;
}

// Rebuilds the pose queue from a saved file. Old poses are dropped first so the first scan read
// sets up a new reference. The result tells only whether the file could be opened; unreadable
// lines are skipped.
bool OdomCalibration::LaserToPose(std::string const& path) {
    {
        std::lock_guard<std::mutex> lock(data_mutex_);
        pose_queue_.data.clear();
    }
    std::ifstream file(path);
    if (!file.is_open()) {
        CaliLog(common::warn, "无法打开激光数据文件: " + path);
        return false;
    }
    CaliLog(common::info, "打开激光数据文件: " + path);
    std::string line;
    int good = 0;
    while (std::getline(file, line)) {
        auto item = std::make_shared<algo::LaserItem>();
        item->location = 1;
        if (!ReadLaser(line, item)) {
            CaliLog(common::error, "数据异常：无法找到带时间戳的激光数据!");
            continue;
        }
        if (good == 0) {
            // The first readable line holds the panorama points. They must be in place before any
            // scan is matched, because the first scan is matched against them.
            panorama_points_ = item->scan;
        } else {
            std::cout << "\r读取激光 : " << good << std::flush;
            LaserToPose(item);
        }
        ++good;
    }
    if (good > 1) std::cout << std::endl;
    return true;
}

// Runs once per tick while the robot turns left. At each listed heading the latest matched scan,
// placed at its pose, is added to the panorama and the reference; the return to heading 0 ends the
// capture.
void OdomCalibration::ExtraLaserInit() {
    algo::RobotState newest;
    bool has_pose = false;
    {
        std::lock_guard<std::mutex> lock(data_mutex_);
        has_pose = !pose_queue_.empty();
        if (has_pose) newest = pose_queue_.data.back();
    }
    if (DataWaitExpired(has_pose) || !has_pose) return;
    std::uint64_t const now = CalibNowMs();
    if (!panorama_started_) {
        panorama_started_ = true;
        panorama_start_ms_ = now;
        panorama_last_heading_ = newest.theta;
    }
    // The capture is bounded: 1.5 turns at the nominal speed and twice that time. A robot that does not
    // turn (blocked, a lidar that does not see the turn) stops and fails instead of turning for ever.
    double const previous_heading = panorama_last_heading_;
    // The turn is summed from wrapped steps, so crossing from pi to -pi adds only the small angle
    // turned.
    panorama_turned_ += std::fabs(OdomWrap(newest.theta - panorama_last_heading_));
    panorama_last_heading_ = newest.theta;
    // 1.5 turns at 6 degrees per second take 90 s, so the time limit is 180 s.
    double const nominal_ms = kOdomPanoramaTurns * kOdomTwoPi / kOdomPanoramaSpeed * 1000.0;
    if (panorama_turned_ > kOdomPanoramaTurns * kOdomTwoPi ||
        static_cast<double>(now - panorama_start_ms_) > 2.0 * nominal_ms) {
        DataClear();
        Fail("全景采集超出转动范围或时间, 标定失败");
        return;
    }
    SetControlSpeed(algo::RobotSpeed(0.0, 0.0, kOdomPanoramaSpeed));
    if (panorama_headings_.empty()) {
        if (!OdomHeadingReached(previous_heading, newest.theta, 0.0, kOdomHeadingTolerance)) return;
        SetControlSpeed(algo::RobotSpeed());
        {
            // The panorama's own odometry and poses are removed under the same lock that ends the
            // capture. With the pose queue empty, the next scan starts over and is matched against
            // panorama_points_.
            std::lock_guard<std::mutex> lock(data_mutex_);
            odom_queue_.data.clear();
            capture_done_ = true;
            pose_queue_.data.clear();
        }
        // Said once the panorama's samples are gone: whatever arrives after this line is recorded.
        CaliLog(common::info, "激光初始帧初始化完成");
        return;
    }
    if (!OdomHeadingReached(previous_heading, newest.theta, panorama_headings_.front(), kOdomHeadingTolerance)) return;
    panorama_headings_.pop_front();
    if (!previous_scan_ || !reference_scan_) return;
    if (panorama_points_.empty()) AppendScanLine(reference_scan_, reference_scan_->scan, true, "extralaserdata.txt");
    AppendScanLine(previous_scan_, previous_scan_->scan, false, "extralaserdata.txt");
    algo::RobotPose const pose(newest.x, newest.y, newest.theta);
    // New points are thinned before they are added and the sum is thinned again, so areas seen
    // from several headings do not pile up points.
    algo::PointList const added = algo::VoxelFilterRandomized(OdomPlaced(previous_scan_->scan, pose), 0.01f);
    panorama_points_.insert(panorama_points_.end(), added.begin(), added.end());
    panorama_points_ = algo::VoxelFilterRandomized(panorama_points_, 0.01f);
    auto reference = std::make_shared<algo::LaserItem>(*reference_scan_);
    reference->scan.insert(reference->scan.end(), added.begin(), added.end());
    reference->scan = algo::VoxelFilterRandomized(reference->scan, 0.01f);
    reference_scan_ = reference;
    // The added points are already placed on the map, hence the zero pose for the drawing.
    panorama_records_.push_back({reference->scan, added, algo::RobotPose(0.0, 0.0, 0.0)});
}

}  // namespace odom_calibration
}  // namespace calibration
