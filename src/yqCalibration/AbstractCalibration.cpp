// AbstractCalibration: bus names, factory, task parameters, exception report, failure routine,
// watchdog entry and background jobs of every procedure (the motion routine is in SpeedControl.cpp).

#include "yqCalibration/AbstractCalibration.h"

#include <exception>
#include <sstream>

#include "params_parser/LocalizationParams.h"
#include "yqCalibration/CalibrationLog.h"
#include "yqCalibration/TaskParams.h"
#include "yqCommon/ClassFactory.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/JsonText.h"
#include "yqFramework/ModuleFactories.h"
#include "yqFramework/ModuleLoader.h"

namespace calibration {
namespace detail {
// Names the factory type of the command table. Named (not file-local) on purpose: the framework finds
// a factory's one process-wide map by the type's name, which must read the same in every library that
// registers procedures.
struct CalibrationCommandTag {};
}  // namespace detail

namespace {

// The process-wide command table: key = the command code in decimal, creator = a function that names
// the procedure class.
using CalibrationCommandTable = common::ClassFactory<std::string, detail::CalibrationCommandTag, char const* (*)()>;

// Watch time of "loc_state" when the localization configuration does not give one (its default).
constexpr int kDefaultLocWatchMs = 500;

// The watch time used when "loc_state" goes back on the watchdog: the configured one if the
// section can be read and the value is positive, otherwise 500 ms.
int LocalizationWatchTimeMs() {
    tagRobotLocalizationParams params;
    if (common::ConfigReader::instance().getConfigByCode(QStringLiteral("Localization"), params) == 0 &&
        params.watch_dog > 0) {
        return params.watch_dog;
    }
    return kDefaultLocWatchMs;
}

// One positive number of the section into value; anything else keeps value and says so.
template <typename T>
void ReadCalibrationSetting(QMap<QString, QVariant> const& section, char const* key, double scale, T& value) {
    auto const it = section.constFind(QString::fromLatin1(key));
    // A missing key is normal and keeps the default without a word; only a value that is present
    // but unusable is logged.
    if (it == section.constEnd()) return;
    bool ok = false;
    double const number = it.value().toString().trimmed().toDouble(&ok);
    // Written as a negated comparison so that NaN, for which every comparison is false, is turned
    // away too.
    if (!ok || !(number > 0)) {
        CalibLog(common::warn, std::string("[Calibration] ") + key + " is not a positive number: " +
                                   it.value().toString().toStdString() + ", default kept");
        return;
    }
    // The scale is applied before the conversion to T. For an integer T the fraction is cut off:
    // 250.7 becomes 250.
    value = static_cast<T>(number * scale);
}

}  // namespace

// Each setting stands alone: a bad one keeps its MotionLimits default while the others still
// apply, and the parse itself never fails.
bool ParseCalibrationSettings(QString const&, QMap<QString, QVariant> const& groups, VosVariant& out) {
    MotionLimits limits;
    QMap<QString, QVariant> const section = groups.value(QStringLiteral("Calibration")).toMap();
    // The factor is pi / 180: the key is given in degrees and the limit kept in radians, so 5
    // becomes about 0.0873.
    ReadCalibrationSetting(section, "turn_margin_deg", 0.017453292519943, limits.turn_margin);
    ReadCalibrationSetting(section, "straight_margin", 1.0, limits.straight_margin);
    ReadCalibrationSetting(section, "time_slack_ms", 1.0, limits.time_slack_ms);
    ReadCalibrationSetting(section, "stale_odometry_ms", 1.0, limits.stale_odometry_ms);
    ReadCalibrationSetting(section, "stale_fail_ms", 1.0, limits.stale_fail_ms);
    out = VosVariant(limits);
    return true;
}

AbstractCalibration::AbstractCalibration(QString const& name)
    : framework::ModuleImpl(name), task_params_(std::make_unique<TaskParams>()) {
    common::ConfigReader::instance().getConfigByCode(QStringLiteral("Calibration"), limits_);
    register_interface("Calibration::SetTask", &AbstractCalibration::SetTask, this);
    // The bus name leads to RunProcess and not to Process, so that each cycle passes through the
    // job handling and the exception guard first.
    register_interface("Calibration::Process", &AbstractCalibration::RunProcess, this);
    register_interface("Calibration::CancelTask", &AbstractCalibration::CancelTask, this);
    register_interface("Calibration::GetControlSpeed", &AbstractCalibration::GetControlSpeed, this);
    register_interface("Calibration::GetFinishResult", &AbstractCalibration::GetFinishResult, this);
    register_interface("Calibration::GetSpeedUsageFlag", &AbstractCalibration::GetSpeedUsageFlag, this);
}

AbstractCalibration::~AbstractCalibration() {
    // Has to come first: the job's thread writes to members of this object, and destroying a
    // joinable std::thread would end the process.
    JoinJob();
    if (watcher_removed_) {
        // Localization was taken off the watchdog for this procedure only: it goes back whatever the
        // way the procedure ended.
        framework::ModuleImpl::call(YQ_SENDER, "add_to_watcher", std::string("loc_state"), LocalizationWatchTimeMs());
    }
}

void AbstractCalibration::SetTask(stTask const&) {}

void AbstractCalibration::Process() {}

// While a job is running this only leaves a request: the procedure keeps reporting
// CALIBRATION_RUNNING until RunProcess has joined the thread. A job that has returned but is not
// joined yet takes the direct way below, and the next RunProcess joins it.
void AbstractCalibration::CancelTask() {
    if (job_active_ && !job_done_.load()) {
        job_cancel_ = true;
        cancel_pending_ = true;
        return;
    }
    EndMotion();
    finish_type_ = CALIBRATION_CANCELED;
}

void AbstractCalibration::GetControlSpeed(algo::RobotSpeed& speed) { speed = control_speed_; }

void AbstractCalibration::SetControlSpeed(algo::RobotSpeed const& speed) { control_speed_ = speed; }

void AbstractCalibration::GetSpeedUsageFlag(bool& flag) { flag = speed_usage_flag_; }

void AbstractCalibration::GetFinishResult(CalibrationFinishType& type, bool& finished) {
    type = finish_type_;
    finished = finish_type_ != CALIBRATION_RUNNING;
}

// Code 0 is the call that clears exception_flag_; any other code sets it.
void AbstractCalibration::SendExc(int code) {
    framework::ModuleImpl::call(YQ_SENDER, "exception", int(kCalibrationExceptionModule), int(code));
    exception_flag_ = code != 0;
    CalibLog(common::error,
             "上报异常. module: " + std::to_string(kCalibrationExceptionModule) + " exc: " + std::to_string(code));
}

// Common end of a procedure that cannot go on. The commanded speed is reset before anything is
// called, and the finish type set at the end keeps RunProcess from calling Process again.
void AbstractCalibration::Fail(std::string const& reason) {
    CalibLog(common::error, reason, Echo::kRed);
    control_speed_ = algo::RobotSpeed();
    EndMotion();
    SendExc(1);
    finish_type_ = CALIBRATION_FAILED;
}

// Procedures must take "loc_state" off the watchdog through this method, since the flag set here
// is what makes the destructor put it back.
void AbstractCalibration::RemoveLocWatcher() {
    framework::ModuleImpl::call(YQ_SENDER, "remove_from_watcher", std::string("loc_state"));
    watcher_removed_ = true;
}

// Merges the text into the values already held: {"a": 1, "b": null} sets a and leaves b as it was.
// The whole text is parsed before the first value is stored, so malformed JSON changes nothing. It
// is logged, and the procedure continues with the values it has.
void AbstractCalibration::ParseTaskParams(std::string const& text) {
    CalibLog(common::info, "Task params: " + text);
    if (text.empty()) return;
    try {
        nlohmann::json const doc = common::parseJson(text);
        if (doc.is_null()) return;
        if (!doc.is_object()) throw std::runtime_error("task parameters are not a JSON object");
        for (auto it = doc.begin(); it != doc.end(); ++it) {
            if (it.value().is_null()) continue;
            task_params_->values[it.key()] = it.value();
        }
    } catch (std::exception const&) {
        CalibLog(common::error, "解析任务参数发生异常", Echo::kRed);
    }
}

// One control cycle. With a job under way it commands standstill and returns; once the job has
// returned it joins the thread and, unless a cancel is pending, goes on to Process in the same
// cycle.
void AbstractCalibration::RunProcess() {
    try {
        if (job_active_) {
            // The robot stands still while a solve runs; the procedure resumes when the job returned.
            control_speed_ = algo::RobotSpeed();
            if (!job_done_.load()) {
                // The deadline only raises the cancel flag, as a thread cannot be stopped from
                // outside; later cycles keep waiting until the job returns. A job that was already
                // cancelled is not marked as timed out as well.
                if (!job_cancel_.load() && CalibNowMs() > job_deadline_ms_) {
                    job_timed_out_ = true;
                    job_cancel_ = true;
                }
                return;
            }
            // Hardly blocks, because setting job_done_ is the last thing the thread does.
            JoinJob();
            if (cancel_pending_) {
                finish_type_ = CALIBRATION_CANCELED;
                return;
            }
        }
        if (finish_type_ != CALIBRATION_RUNNING) return;
        Process();
    } catch (std::exception const& e) {
        Fail(std::string("标定流程异常: ") + e.what());
    } catch (...) {
        Fail("标定流程异常: unknown exception");
    }
}

// Runs job on a thread of its own for at most limit_ms, after which it is asked to stop; the job
// has to look at the flag it is given. Returns false while an earlier job is not joined, even if
// that one has finished.
bool AbstractCalibration::StartJob(Job job, std::uint64_t limit_ms) {
    if (job_active_) return false;
    // All flags are reset before the thread exists; done later, this could wipe out the result of
    // a quick job.
    job_cancel_ = false;
    job_done_ = false;
    job_returned_true_ = false;
    job_timed_out_ = false;
    job_result_ = false;
    job_active_ = true;
    job_deadline_ms_ = CalibNowMs() + limit_ms;
    job_thread_ = std::thread([this, job = std::move(job)]() {
        bool ok = false;
        try {
            // The job gets the flag itself and not its present value, so it sees a cancel that
            // comes later. An exception counts as false, since one leaving the thread function
            // would end the process.
            ok = job(job_cancel_);
        } catch (...) {
            ok = false;
        }
        // Stored before job_done_, so whoever sees the job as done also reads its final result.
        job_returned_true_ = ok;
        job_done_ = true;
    });
    return true;
}

bool AbstractCalibration::JobRunning() const { return job_active_ && !job_done_.load(); }

void AbstractCalibration::JoinJob() {
    if (!job_active_) return;
    // A job still at work is told to stop before the join, so a destructor does not wait out a
    // whole solve. A flag raised earlier stays raised.
    job_cancel_ = job_cancel_.load() || !job_done_.load();
    if (job_thread_.joinable()) job_thread_.join();
    // A job that returns true after its deadline or after a cancel still counts as failed.
    job_result_ = job_returned_true_.load() && !job_timed_out_ && !cancel_pending_;
    job_active_ = false;
}

QString AbstractCalibration::ProcedureForCommand(int command) {
    auto const creator = CalibrationCommandTable::instance().getCreator(std::to_string(command));
    return creator != nullptr ? QString::fromUtf8(creator()) : QString();
}

std::map<int, QString> AbstractCalibration::command_2_calibration() {
    std::map<int, QString> table;
    for (std::string const& key : CalibrationCommandTable::instance().keys()) {
        // The conversion relies on keys being decimal numbers, as CalibrationRegistrar writes
        // them. The map then sorts by number, 9 before 10, which the texts would not.
        table[std::stoi(key)] = ProcedureForCommand(std::stoi(key));
    }
    return table;
}

QString AbstractCalibration::CreateCalibration(stTask const& task) {
    QString const name = ProcedureForCommand(task.command);
    if (name.isEmpty()) return QString();
    std::printf("calibration : %s\n", name.toUtf8().constData());
    if (framework::ModuleLoader::load(name, QString()) != 0) {
        CalibLog(common::error, framework::ModuleLoader::last_error_string().toStdString(), Echo::kRed);
        return QString();
    }
    // The task is handed over between loading and initialising, so initialisation can already use
    // it. This works because the constructor registers the SetTask name.
    framework::ModuleImpl::call_module(YQ_SENDER, name, "Calibration::SetTask", task);
    framework::ModuleLoader::initialize(name);
    return name;
}

void AbstractCalibration::DestoryCalibration(QString const& name) {
    // Reverses CreateCalibration and takes the name it returned. Uninitialising comes first, while
    // the module is still loaded.
    framework::ModuleLoader::uninitialize(name);
    framework::ModuleLoader::unload(name);
}

CalibrationRegistrar::CalibrationRegistrar(NameFn class_name, Creator creator, std::vector<int> const& codes)
    : class_name_(class_name()), name_fn_(class_name), creator_(creator), codes_(codes) {
    inserted_ = framework::MemModuleFactory::instance().registerClass(class_name_, creator_);
    // One class may serve several command codes. codes_inserted_ runs parallel to codes_ and notes
    // for each code whether the registration was accepted.
    for (int code : codes_) {
        codes_inserted_.push_back(CalibrationCommandTable::instance().registerClass(std::to_string(code), name_fn_));
    }
}

// Takes back only entries this object put in, so a code or class name that was already taken stays
// with its holder.
CalibrationRegistrar::~CalibrationRegistrar() {
    for (std::size_t i = 0; i < codes_.size(); ++i) {
        if (codes_inserted_[i])
            CalibrationCommandTable::instance().unregisterClass(std::to_string(codes_[i]), name_fn_);
    }
    if (inserted_) framework::MemModuleFactory::instance().unregisterClass(class_name_, creator_);
}

}  // namespace calibration
