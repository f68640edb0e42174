// LaserExternalCalibration: configuration, task set-up, motion, background solve and the write of the
// lidar mounting calibration; the lidar record dump of the calibration logs.

#include "yqCalibration/laser_external_calibration.h"

#include <cmath>
#include <cstdio>
#include <ostream>
#include <sstream>
#include <vector>

#include "yqCalibration/CalibrationLog.h"
#include "yqCalibration/InstallFile.h"
#include "yqCalibration/QCalibrationThread.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/IniKeyEditor.h"
#include "yqFramework/ModuleImpl.h"

namespace laser {

// Angle fields held in radians go through the factor 180/pi here, but laserPose.theta and
// tail_angle are printed as stored. A mounting angle of 0.5 rad therefore shows as 0.5 in this
// dump, while PoseText gives the same angle as 28.647890.
std::ostream& operator<<(std::ostream& out, tagRobotLasersParams const& p) {
    double const deg = 57.295779513082;
    out << "laser param  -- laserLocation " << p.laserLocation << std::endl;
    out << " pose3d:";
    for (double v : p.pose3d) out << " " << v;
    out << std::endl;
    out << " pose3d axis: " << p.pose3d_axis[0] << ", " << p.pose3d_axis[1] << ", " << p.pose3d_axis[2] << std::endl;
    out << " laserName " << p.laserName << std::endl;
    out << " laserPose " << p.laserPose.x << " " << p.laserPose.y << " " << p.laserPose.theta << std::endl;
    out << " laserPort " << p.laserPort << std::endl;
    out << " for_localization " << p.for_localization << std::endl;
    out << " isMirror " << p.isMirror << std::endl;
    out << " effectiveAngle " << p.effectiveAngle * deg << std::endl;
    out << " protocol " << p.protocol << std::endl;
    out << " point_num " << p.point_num << std::endl;
    out << " max_angle " << p.max_angle * deg << std::endl;
    out << " min_angle " << p.min_angle * deg << std::endl;
    out << " angle_step " << p.angle_step * deg << std::endl;
    out << " filter_radius_k " << p.filter_radius_k << std::endl;
    out << " ignore_dist " << p.ignore_dist << std::endl;
    out << " filter_num " << p.filter_num << std::endl;
    out << " tail_angle " << p.tail_angle << std::endl;
    out << " max_range " << p.max_range << std::endl;
    out << " watch_time " << p.watch_time << std::endl;
    out << " security " << p.security << std::endl;
    out << " strength" << p.strength << std::endl;
    out << " param_path " << p.param_path << std::endl;
    out << " host_name " << p.host_name << std::endl;
    out << " use_recv_timestamp " << p.use_recv_timestamp << std::endl;
    return out;
}

}  // namespace laser

namespace calibration {
namespace laser_external {
namespace {

// One string serves as class name for the registrar, as configuration code for the parser and as
// the section key in ParseParmas. These uses have to stay equal, or ParseParmas finds an empty
// section and every parameter keeps its default.
constexpr char kLaserExternalName[] = "LaserExternalCalibration";
constexpr int kCmdLaserTheta = 1802;
constexpr int kCmdLaserXY = 1803;
constexpr double kLaserExternalRadToDeg = 57.295779513082;

char const* LaserExternalClassName() { return kLaserExternalName; }
framework::ModuleImpl* CreateLaserExternal(QString const&) { return new LaserExternalCalibration(); }
// Nothing else here refers to this object: its constructor does the work during static
// initialisation, handing over the name function, the factory and both command numbers.
CalibrationRegistrar const laser_external_registrar(&LaserExternalClassName, &CreateLaserExternal,
                                                    {kCmdLaserTheta, kCmdLaserXY});

// The solver's log function: straight to the logging service.
void LogoutStr(std::string const& category, common::LogLevel level, std::string const& text) {
    // A free function because the solver takes a plain function pointer, which cannot carry an
    // object. It touches no state of the procedure, so the solver can log through it from the
    // handler threads as well as from the background job.
    framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("Logger"), "log", category, level, text);
}

// The value of the key named by the part of path after its last '.'.
QVariant const* LaserExternalValue(QMap<QString, QVariant> const& section, char const* path) {
    // "params.laser_calibration_params.filter_range" is looked up as "filter_range". A path
    // without a dot is used whole, since lastIndexOf then gives -1 and mid starts at 0. The
    // returned pointer refers into section, so it holds only while that map lives unchanged.
    QString const full = QString::fromLatin1(path);
    QString const key = full.mid(full.lastIndexOf('.') + 1);
    auto const it = section.constFind(key);
    return it == section.constEnd() ? nullptr : &it.value();
}

void LaserExternalReadDouble(QMap<QString, QVariant> const& section, char const* path, double& value) {
    QVariant const* v = LaserExternalValue(section, path);
    if (v == nullptr || !v->canConvert<double>()) return;
    bool ok = false;
    double const number = v->toDouble(&ok);
    value = ok ? number : 0.0;
}

// For text values QVariant::toBool takes an empty string, "0" and "false" as false and other text
// as true, so there is no separate failure case as there is for numbers.
void LaserExternalReadBool(QMap<QString, QVariant> const& section, char const* path, bool& value) {
    QVariant const* v = LaserExternalValue(section, path);
    if (v == nullptr || !v->canConvert<bool>()) return;
    value = v->toBool();
}

// The section's "location" as an integer; false when absent or not an integer.
bool SectionLocation(common::IniKeyEditor const& editor, std::string const& section, int& location) {
    // Blanks around the number are tolerated, so " 3 " reads as 3. On text that is no integer,
    // location is overwritten with 0, so callers must test the return value before using it.
    if (!editor.contains(section, "location")) return false;
    bool ok = false;
    location = QString::fromStdString(editor.value(section, "location")).trimmed().toInt(&ok);
    return ok;
}

}  // namespace

bool ParseParmas(QString const&, QMap<QString, QVariant> const& values, VosVariant& out) {
    LaserExternalCalibrationParams params;
    // The registry hands every section; this procedure's keys are those of its own section.
    QMap<QString, QVariant> const section = values.value(QString::fromLatin1(kLaserExternalName)).toMap();
    LaserCalibrationParams& solver = params.laser_calibration_params;
    LaserExternalReadDouble(section, "params.calibrate_theta_move_dist", params.calibrate_theta_move_dist);
    LaserExternalReadDouble(section, "params.laser_calibration_params.filter_range", solver.filter_range);
    LaserExternalReadBool(section, "params.laser_calibration_params.is_save_image", solver.is_save_image);
    LaserExternalReadDouble(section, "params.laser_calibration_params.fit_line_max_residual",
                            solver.fit_line_max_residual);
    LaserExternalReadDouble(section, "params.laser_calibration_params.optimize_circle_max_residual",
                            solver.optimize_circle_max_residual);
    // The whole record is handed over, so keys missing from the section arrive with the defaults
    // of the structs.
    out = VosVariant(params);
    return true;
}

std::string ParamsText(LaserExternalCalibrationParams const& params) {
    LaserCalibrationParams const& s = params.laser_calibration_params;
    std::ostringstream text;
    text << "LaserExternalCalibrationParams {\n"
         << "calibrate_theta_move_dist: " << params.calibrate_theta_move_dist << "\n"
         << "LaserCalibrationParams {\n"
         << "filter_range: " << s.filter_range << "\n"
         << "fit_line_max_residual: " << s.fit_line_max_residual << "\n"
         << "is_save_image: " << (s.is_save_image ? 1 : 0) << "\n"
         << "optimize_circle_max_residual: " << s.optimize_circle_max_residual << "\n"
         << "}\n"
         << "}\n";
    return text.str();
}

std::string PoseText(RobotPose const& pose) {
    char text[128];
    // The angle is held in radians everywhere in the procedure and becomes degrees only in this
    // text: (0.3, 0.1, 0.5) gives "0.300000 0.100000 28.647890". Six decimals keep the position to
    // the micrometre.
    std::snprintf(text, sizeof(text), "%f %f %f", pose.x, pose.y, pose.theta * kLaserExternalRadToDeg);
    return text;
}

// The parser is registered before the read that needs it to fill params_. The interfaces come
// after that, and since collecting_ is still false, data arriving from then on cannot reach a
// solver that does not exist yet; odometry is merely remembered.
LaserExternalCalibration::LaserExternalCalibration() : AbstractCalibration(QString::fromLatin1(kLaserExternalName)) {
    auto& reader = common::ConfigReader::instance();
    reader.registerParser(QString::fromLatin1(kLaserExternalName), &ParseParmas);
    reader.getConfigByCode(QString::fromLatin1(kLaserExternalName), params_);
    CalibLog(common::info, ParamsText(params_));
    register_interface("odometry", &LaserExternalCalibration::UpdateOdometry, this);
    register_interface("laser", &LaserExternalCalibration::UpdateLaser, this);
    RemoveLocWatcher();
}

LaserExternalCalibration::~LaserExternalCalibration() {
    // The handlers may still run until the module is gone: stop feeding before the solver goes.
    collecting_ = false;
}

void LaserExternalCalibration::SetTask(stTask const& task) {
    SendExc(0);
    task_ = task;
    ParseTaskParams(task.params);
    task_start_ms_ = CalibNowMs();
    location_ = task.sub_command;
    // A sub-command of -100 means that the task names no lidar. Any other value is accepted here
    // and checked against the lidar records further down.
    if (location_ == -100) {
        Fail("标定任务没有指定需要标定的激光的location!!!");
        return;
    }
    // Written as a negated comparison so that NaN is refused along with 0, negative values and
    // 0.01 itself. Command 1803 does not use the distance and skips the check.
    if (task.command == kCmdLaserTheta && !(params_.calibrate_theta_move_dist > kMinMoveDist)) {
        // A drive this short ends before any scan is stored, a negative one would never end.
        std::ostringstream why;
        why << "calibrate_theta_move_dist 无效: " << params_.calibrate_theta_move_dist << " (需大于 " << kMinMoveDist
            << " m)";
        Fail(why.str());
        return;
    }
    // Each task that gets this far starts with a new solver and so with no scans left from an
    // earlier one.
    calibration_ = std::make_shared<LaserCalibration>(&LogoutStr, kLogCategory);
    std::string const log_root = QCalibrationThread::CalibrationLogFolder();
    // Without a data root there is no log folder: the solver then keeps no files.
    if (!log_root.empty()) {
        // The solver empties this folder, so the path separates lidars and commands: location 3
        // with command 1802 uses ".../3/theta/", and the later 1803 run in ".../3/xy/" leaves
        // those files in place.
        calibration_->SetLogPath(log_root + "dynamic_calibrate_laser_external/" + std::to_string(location_) + "/" +
                                 (task.command == kCmdLaserTheta ? "theta/" : "xy/"));
    }
    calibration_->SetParams(params_.laser_calibration_params);
    algo::RobotShapeRect shape;
    framework::ModuleImpl::call(YQ_SENDER, "get::shape", shape);
    calibration_->SetRobotShape(shape);

    std::vector<laser::tagRobotLasersParams> lasers;
    if (common::ConfigReader::instance().getConfigByCode(QStringLiteral("Laser"), lasers) != 0) {
        Fail("激光参数列表获取失败!!!");
        return;
    }
    // The first record with the wanted location wins; later ones with the same number are not
    // looked at.
    for (auto const& record : lasers) {
        if (record.laserLocation != location_) continue;
        laser_params_ = record;
        std::ostringstream dump;
        dump << laser_params_;
        CalibLog(common::info, dump.str());
        calibration_->SetLaserPose(laser_params_.laserPose);
        // Must stay the last step. The handler threads test this atomic flag before they touch
        // calibration_ or location_, so solver, shape and mounting pose have to be complete before
        // it turns true.
        collecting_ = true;
        return;
    }
    Fail("无法找到location为" + std::to_string(location_) + "的激光参数!!!");
}

// The solver is fed before the lock is taken, so odom_mutex_ is never held during PushOdom. The
// newest state is stored even when not collecting, because Process needs it for the motion and for
// its wait on the first odometry.
void LaserExternalCalibration::UpdateOdometry(algo::RobotState const& state) {
    if (collecting_.load() && calibration_) calibration_->PushOdom(state);
    std::lock_guard<std::mutex> lock(odom_mutex_);
    latest_odom_ = state;
    has_odom_ = true;
}

void LaserExternalCalibration::UpdateLaser(std::shared_ptr<algo::LaserItem> const& scan) {
    // The order matters: collecting_ comes first because calibration_ and location_ are settled
    // only once it is true. Scans of other lidars are dropped here, as the solver itself is given
    // no location to compare.
    if (!collecting_.load() || !calibration_ || !scan || scan->location != location_) return;
    calibration_->PushLaser(*scan);
}

void LaserExternalCalibration::GetFinishResult(CalibrationFinishType& type, bool& finished) {
    type = finish_type_;
    finished = finish_type_ != CALIBRATION_RUNNING;
}

RobotPose LaserExternalCalibration::ReadConfiguredPose() {
    std::vector<laser::tagRobotLasersParams> lasers;
    if (common::ConfigReader::instance().freshConfigByCode(QStringLiteral("Laser"), lasers) != 0) {
        return RobotPose(0.0, 0.0, 0.0);
    }
    for (auto const& record : lasers) {
        if (record.laserLocation != location_) continue;
        std::ostringstream line;
        // Theta is logged in radians here, whereas the result text from PoseText is in degrees;
        // convert before comparing the two.
        line << "从配置文件中读取到的当前激光外参: " << record.laserPose.x << " " << record.laserPose.y << " "
             << record.laserPose.theta;
        CalibLog(common::info, line.str());
        return record.laserPose;
    }
    return RobotPose(0.0, 0.0, 0.0);
}

// Each call advances the procedure by at most one step and returns. Once solving_ is set, the next
// call collects the job's result at once, so this relies on not being called again until the job
// has returned.
void LaserExternalCalibration::Process() {
    if (finish_type_ != CALIBRATION_RUNNING) return;
    if (solving_) {
        FinishSolve();
        return;
    }
    if (task_.command != kCmdLaserTheta && task_.command != kCmdLaserXY) {
        Fail("未定义的标定任务!!!");
        return;
    }
    algo::RobotState odom;
    {
        std::lock_guard<std::mutex> lock(odom_mutex_);
        if (!has_odom_) {
            // The wait counts from SetTask, not from the first call of Process. At exactly 10000
            // ms it still waits; from 10001 ms on it fails.
            if (CalibNowMs() - task_start_ms_ > kFirstOdomWaitMs) {
                Fail("里程计数据超时, 未收到里程计");
                return;
            }
            if (wait_log_.Allow()) CalibLog(common::warn, "wait first odom");
            return;
        }
        // The state is copied so that the lock ends before SpeedControl, and the odometry thread
        // is not held up by the motion step.
        odom = latest_odom_;
    }
    RobotPose const pose(odom.x, odom.y, odom.theta);
    bool const theta_task = task_.command == kCmdLaserTheta;
    // At the set speeds a 1.0 m drive takes about 25 s and the full turn about 90 s. With the
    // solver's 5 mm gate such a straight drive yields about 200 stored scans at most, and the
    // calculation needs 20, so a much shorter distance can end in a failed solve.
    bool const done = theta_task
                          ? SpeedControl(kStraightSpeed, params_.calibrate_theta_move_dist, pose, false, odom.timestamp)
                          : SpeedControl(kTurnSpeed, kFullTurn, pose, true, odom.timestamp);
    if (!done) return;

    // The motion is complete: the scans and graph are solved on a background job, so a cancel acts.
    solve_cfg_ = ReadConfiguredPose();
    solved_ = std::make_shared<Solved>();
    // The job gets copies and shared pointers, not this, so solver and result stay alive for as
    // long as it runs. collecting_ stays true meanwhile; scans that still arrive are turned away
    // by the solver while it calculates.
    std::shared_ptr<LaserCalibration> solver = calibration_;
    std::shared_ptr<Solved> out = solved_;
    RobotPose const cfg = solve_cfg_;
    solving_ = StartJob(
        [solver, out, cfg, theta_task](std::atomic<bool> const& cancel) {
            if (theta_task) return solver->CalculateTheta(out->theta, &cancel);
            return solver->CalculateXY(cfg.theta, out->xy, &cancel);
        },
        kSolveLimitMs);
    if (!solving_) Fail("标定计算无法启动");
}

void LaserExternalCalibration::FinishSolve() {
    solving_ = false;
    bool const theta_task = task_.command == kCmdLaserTheta;
    // False covers every way in which the calculation gave no result, such as too few scans or a
    // residual above its limit. solved_ is read only after this test, since its values are
    // otherwise still the initial zeros.
    if (!JobResult()) {
        Fail(theta_task ? "激光朝向标定失败" : "激光位置标定失败");
        return;
    }
    // The "pose" key holds all three values, so the part not solved is filled from the
    // configuration read before the solve. With (0.30, 0.10, 0.50) configured and an angle of 0.52
    // found, (0.30, 0.10, 0.52) is written.
    RobotPose const result = theta_task ? RobotPose(solve_cfg_.x, solve_cfg_.y, solved_->theta)
                                        : RobotPose(solved_->xy[0], solved_->xy[1], solve_cfg_.theta);
    CalibLog(common::info, theta_task ? "激光朝向标定成功" : "激光位置标定成功", Echo::kPlain);
    if (!SetExternal(result)) {
        Fail("标定结果未能写入配置文件, 结果: " + PoseText(result));
        return;
    }
    // Success is set only after the write, so a good fit that could not be stored ends as a
    // failure, with the pose in its message for entry by hand.
    finish_type_ = CALIBRATION_SUCCESS;
}

bool WriteLaserPose(int location, RobotPose const& pose) {
    std::string const path = InstallationFilePath();
    CalibLog(common::info, "File path:" + path);
    common::IniKeyEditor editor;
    std::string error;
    // The empty path is tested first, so load is not tried without a file, and the message below
    // uses the same test to choose its reason.
    if (path.empty() || !editor.load(path, &error)) {
        CalibLog(common::error, "安装配置文件不可读: " + (path.empty() ? std::string("no installation file") : error));
        return false;
    }
    std::vector<common::IniKeyEdit> edits;
    for (std::string const& section : editor.sections()) {
        int section_location = 0;
        // The name test is a case-sensitive substring search, so "FrontLaser2" qualifies and
        // "laser2" does not. Sections without a readable location are skipped before
        // section_location is used, so the 0 left by a failed parse cannot match location 0.
        if (section.find("Laser") == std::string::npos || !SectionLocation(editor, section, section_location)) continue;
        if (section_location == location) edits.push_back({section, "pose", PoseText(pose)});
    }
    // Without this test an empty list would go on to the writer, and a run that changed no section
    // could pass as stored.
    if (edits.empty()) {
        CalibLog(common::error, "安装配置文件中没有location为" + std::to_string(location) + "的激光: " + path);
        return false;
    }
    return WriteCalibrationKeys(path, edits);
}

bool LaserExternalCalibration::SetExternal(RobotPose const& pose) { return WriteLaserPose(location_, pose); }

}  // namespace laser_external
}  // namespace calibration
