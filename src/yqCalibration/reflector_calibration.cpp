// ReflectorCalibration: localizer control, state collection, averaging and the write of the lidar pose.

#include "yqCalibration/reflector_calibration.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <sstream>

#include "yqCalibration/CalibrationLog.h"
#include "yqCalibration/laser_external_calibration.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/JsonText.h"
#include "yqCommon/stDockLocInfo.h"
#include "yqFramework/ModuleImpl.h"

namespace calibration {
namespace reflector_calibration {
namespace {

// Averages the poses a docking localizer reports into the mounting pose of one lidar. SetTask
// picks the lidar record by location, empties the state list and starts the localizer;
// UpdateDockLocState then fills the list, and Process polls it until enough states are in or the
// time is up. The list and its accepting flag are what these two sides share, so both are touched
// under the mutex. Process works on a copy, judges its spread before writing the pose, and leaves
// the outcome in finish_type_ for GetFinishResult.
constexpr char kReflectorName[] = "ReflectorCalibration";
constexpr int kCmdReflector = 1807;
constexpr double kReflectorDegToRad = 0.017453292519943;

char const* ReflectorClassName() { return kReflectorName; }
framework::ModuleImpl* CreateReflector(QString const&) { return new ReflectorCalibration(); }
CalibrationRegistrar const reflector_registrar(&ReflectorClassName, &CreateReflector, {kCmdReflector});

// Going through sine and cosine removes whole turns without a loop: 3.5 rad comes back as about
// -2.783.
double ReflectorWrap(double a) { return std::atan2(std::sin(a), std::cos(a)); }

std::string ReflectorPoseText(RobotPose const& p) {
    std::ostringstream out;
    out << p.x << " " << p.y << " " << p.theta;
    return out.str();
}

}  // namespace

bool ParseParmas(QString const&, QMap<QString, QVariant> const& groups, VosVariant& out) {
    ReflectorCalibrationParams params;
    QMap<QString, QVariant> const section = groups.value(QString::fromLatin1(kReflectorName)).toMap();
    QStringList const parts = section.value(QStringLiteral("base_in_local")).toString().split(' ', Qt::SkipEmptyParts);
    if (parts.size() == 3) {
        params.base_in_local.x = parts[0].toDouble();
        params.base_in_local.y = parts[1].toDouble();
        params.base_in_local.theta = ReflectorWrap(parts[2].toDouble() * kReflectorDegToRad);
    }
    bool ok = false;
    double const position = section.value(QStringLiteral("max_position_spread")).toString().toDouble(&ok);
    if (ok && position > 0) params.max_position_spread = position;
    double const heading = section.value(QStringLiteral("max_heading_spread_deg")).toString().toDouble(&ok);
    if (ok && heading > 0) params.max_heading_spread = heading * kReflectorDegToRad;
    out = VosVariant(params);
    return true;
}

std::string LocalizerParamsJson(RobotPose const& base_in_local) {
    nlohmann::json doc;  // an object keeps its keys sorted
    // The braced list of three numbers becomes a JSON array; theta goes out in radians, although
    // the configuration gives degrees.
    doc["base_in_local"] = {base_in_local.x, base_in_local.y, base_in_local.theta};
    doc["fusion_dist"] = -1;
    doc["smooth_pose"] = false;
    doc["use_odom_interpolation"] = false;
    return common::dumpJson(doc);
}

// Headings are averaged through their sines and cosines because a plain mean breaks at the wrap:
// 3.1 and -3.1 would give 0, while here the sines cancel, the cosines stay negative and the result
// is pi. An empty list divides by 1 and gives the zero pose.
RobotPose SmoothPose(std::vector<algo::RobotState> const& states) {
    double sx = 0.0, sy = 0.0, ss = 0.0, sc = 0.0;
    for (auto const& s : states) {
        sx += s.x;
        sy += s.y;
        ss += std::sin(s.theta);
        sc += std::cos(s.theta);
    }
    double const n = states.empty() ? 1.0 : static_cast<double>(states.size());
    return RobotPose(sx / n, sy / n, std::atan2(ss / n, sc / n));
}

// With smooth (2, 1, 0), mount (0.5, 0, 0) and base_in_local (2, 1.1, 0), the lidar lies at (2.5,
// 1, 0) in the local frame, and the result is (0.5, -0.1, 0).
RobotPose CalibrationPose(RobotPose const& smooth, RobotPose const& mount, RobotPose const& base_in_local) {
    RobotPose const laser_in_local = algo::absoluteSum(smooth, mount);
    return algo::absoluteDifference(laser_in_local, base_in_local);
}

ReflectorCalibration::ReflectorCalibration() : AbstractCalibration(QString::fromLatin1(kReflectorName)) {
    auto& reader = common::ConfigReader::instance();
    reader.registerParser(QString::fromLatin1(kReflectorName), &ParseParmas);
    reader.getConfigByCode(QString::fromLatin1(kReflectorName), params_);
    std::ostringstream block;
    block << "ReflectorCalibrationParams {\nbase_in_local: " << ReflectorPoseText(params_.base_in_local) << "\n}\n";
    CalibLog(common::info, block.str());
    // States may arrive from here on, before any task; accepting_ is still false then, so they are
    // dropped.
    register_interface("dock_loc_state", &ReflectorCalibration::UpdateDockLocState, this);
}

ReflectorCalibration::~ReflectorCalibration() { ConstrolReflectorLoc(false); }

// The stop command carries no parameter text. It may be sent repeatedly: Process sends it on each
// call after the end, and the destructor sends it once more.
void ReflectorCalibration::ConstrolReflectorLoc(bool on) {
    stDockLocInfo info;
    info.type = kDockLocType;
    info.enable = on;
    if (on) info.params = LocalizerParamsJson(params_.base_in_local);
    framework::ModuleImpl::call(YQ_SENDER, "dock_loc_task", info);
}

void ReflectorCalibration::UpdateDockLocState(algo::RobotState const& state) {
    if (state.locationType != kDockLocType) return;
    // One NaN would make the whole mean NaN, and the spread check would not notice: std::max(0.0,
    // NaN) keeps 0.0, so both spreads would pass as zero.
    if (!std::isfinite(state.x) || !std::isfinite(state.y) || !std::isfinite(state.theta)) return;
    std::lock_guard<std::mutex> lock(states_mutex_);
    // Only states of this task count, and no more than needed: the list stays bounded.
    if (!accepting_ || states_.size() >= kStatesNeeded) return;
    states_.push_back(state);
}

void ReflectorCalibration::GetFinishResult(CalibrationFinishType& type, bool& finished) {
    type = finish_type_;
    finished = finish_type_ != CALIBRATION_RUNNING;
}

// For failures after the localizer was started. SetTask uses Fail instead, since its error exits
// all come without a start command.
void ReflectorCalibration::FailAndStop(std::string const& reason) {
    CalibLog(common::error, reason, Echo::kRed);
    finish_type_ = CALIBRATION_FAILED;
    ConstrolReflectorLoc(false);
    SendExc(1);
}

void ReflectorCalibration::SetTask(stTask const& task) {
    SendExc(0);
    ParseTaskParams(task.params);
    location_ = task.sub_command;
    if (location_ == -100) {
        Fail("标定任务没有指定需要标定的激光的location!!!");
        return;
    }
    std::vector<laser::tagRobotLasersParams> lasers;
    if (common::ConfigReader::instance().getConfigByCode(QStringLiteral("Laser"), lasers) != 0) {
        Fail("获取激光参数列表失败!!!");
        return;
    }
    // The first record with the wanted location wins; later duplicates are not looked at.
    for (auto const& record : lasers) {
        if (record.laserLocation != location_) continue;
        laser_params_ = record;
        std::ostringstream dump;
        laser::operator<<(dump, laser_params_);
        CalibLog(common::info, dump.str());
        {
            // The list is opened before the start command, so the first reported states are not
            // lost. The inner block frees the mutex before that command goes out, so
            // UpdateDockLocState need not wait for it.
            std::lock_guard<std::mutex> lock(states_mutex_);
            states_.clear();
            accepting_ = true;
        }
        ConstrolReflectorLoc(true);
        start_ms_ = CalibNowMs();
        return;
    }
    Fail("无法找到location为" + std::to_string(location_) + "的激光参数!!!");
}

void ReflectorCalibration::Process() {
    if (finish_type_ != CALIBRATION_RUNNING) {
        ConstrolReflectorLoc(false);
        return;
    }
    std::uint64_t const now = CalibNowMs();
    // The first comparison protects the unsigned subtraction: if the clock stepped back from 1000
    // to 999, the difference would wrap to a huge number and end the task at once. Exactly 60000
    // ms still counts as in time.
    if (now >= start_ms_ && now - start_ms_ > kTimeoutMs) {
        FailAndStop("标定超时,任务失败!!!");
        return;
    }
    std::vector<algo::RobotState> states;
    {
        // The lock covers just the test and the copy, so the publisher is not held up by the
        // computation or the file write. With 1 to 450 states the wait goes on without a log line.
        std::lock_guard<std::mutex> lock(states_mutex_);
        if (states_.empty()) {
            if (wait_log_.Allow()) CalibLog(common::warn, "等待第一帧定位结果中...");
            return;
        }
        if (states_.size() < kStatesNeeded) return;
        states = states_;
        accepting_ = false;
    }
    RobotPose const smooth = SmoothPose(states);
    double position_spread = 0.0;
    double heading_spread = 0.0;
    // The spreads are largest deviations, not standard deviations, so one stray state is enough to
    // fail the set. If 450 states agree and one lies 0.03 m off, the mean moves by about 0.00007 m
    // and the spread is 0.0299 m, above the default 0.02. The heading difference is wrapped so
    // that 3.14 against -3.14 counts as 0.003 rad, not 6.28.
    for (auto const& s : states) {
        position_spread = std::max(position_spread, std::hypot(s.x - smooth.x, s.y - smooth.y));
        heading_spread = std::max(heading_spread, std::fabs(ReflectorWrap(s.theta - smooth.theta)));
    }
    RobotPose const laser_in_local = algo::absoluteSum(smooth, laser_params_.laserPose);
    RobotPose const result = CalibrationPose(smooth, laser_params_.laserPose, params_.base_in_local);
    // Logged ahead of the spread check, so a rejected set still leaves its figures.
    CalibLog(common::info, "smooth_pose: " + ReflectorPoseText(smooth) + ", laser_in_local: " +
                               ReflectorPoseText(laser_in_local) + ", calibration_pose: " + ReflectorPoseText(result));
    if (position_spread > params_.max_position_spread || heading_spread > params_.max_heading_spread) {
        // The robot or the target moved, or the localizer jumped: the average means nothing.
        std::ostringstream why;
        why << "定位结果波动过大, 标定失败: position spread " << position_spread << " m, heading spread "
            << heading_spread << " rad";
        FailAndStop(why.str());
        return;
    }
    if (!laser_external::WriteLaserPose(location_, result)) {
        FailAndStop("标定结果未能写入配置文件, 结果: " + laser_external::PoseText(result));
        return;
    }
    ConstrolReflectorLoc(false);
    // Success is set last, after the pose has been written and the stop command sent.
    finish_type_ = CALIBRATION_SUCCESS;
}

}  // namespace reflector_calibration
}  // namespace calibration
