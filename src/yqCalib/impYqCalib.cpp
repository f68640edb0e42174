// ImpYqCalib: task intake, the end task's worker, reports and the installation write.

#include "yqCalib/impYqCalib.h"

#include <QFileInfo>
#include <QMap>
#include <QStringList>
#include <QVariant>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <exception>
#include <sstream>

#include "yqCalib/calib_master.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/DataRoot.h"
#include "yqCommon/IniKeyEditor.h"
#include "yqCommon/VosVariant.h"

namespace calib {
namespace {

constexpr int kStartCalibration = 1821;
constexpr int kEndCalibration = 1822;
constexpr int kTopCameraLocation = 3;
constexpr double kCalibPi = 3.141592653589793;

// 999 covers several causes: a start task that comes while the module is not ready, a parameter
// without a number, an exception during the run, a job dropped at shutdown and a pose that could
// not be stored. Only the log tells them apart.
enum CalibCode : int {
    kCalibDone = 0,
    kRecordingStarted = 1,
    kToolRunFailed = 2,
    kNotSixValues = 3,
    kAlreadyStarted = 4,
    kNotStarted = 5,
    kEndTaskError = 999,
};

void calibLog(common::LogLevel level, std::string const& text) {
    framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("Logger"), "log", std::string("calibration"), level,
                                       text);
}

// The flush puts the line out at once even when stdout is a pipe or a file, where it would
// otherwise wait for a full buffer.
void calibPrint(std::string const& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

std::string calibValuesText(std::vector<float> const& values) {
    std::ostringstream out;
    for (std::size_t i = 0; i < values.size(); ++i) out << (i ? ", " : "") << values[i];
    return out.str();
}

// The general number format with 6 significant digits: 90 degrees of yaw give "1.5708".
std::string calibNumberText(double v) {
    // The longest "%g" text is far below 64 characters. Small values switch to the exponent form:
    // 0.00001234 gives "1.234e-05".
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%g", v);
    return buffer;
}

// A robot type becomes part of a file name: one plain name, nothing that leaves the params folder.
bool calibPlainName(std::string const& name) {
    // The limit of 200 leaves room for the longest name built from it: "config_install_" and
    // ".ini" add 19 characters, which stays below the usual 255 bytes of a file name.
    if (name.empty() || name.size() > 200 || name[0] == '.' || name[0] == '-') return false;
    if (name.find("..") != std::string::npos) return false;
    // The cast matters where char is signed: bytes of UTF-8 letters would be negative there and
    // count as control characters.
    return std::none_of(name.begin(), name.end(),
                        [](char c) { return c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20; });
}

// Starts from the defaults and replaces only what the section gives, so a missing section or a bad
// entry never makes the parse fail. An empty folder keeps its default, whereas an empty password
// or launcher is a setting of its own and takes effect.
bool parseCalibSettings(QString const& /*code*/, QMap<QString, QVariant> const& groups, VosVariant& out) {
    CalibSettings settings = CalibSettings::defaults();
    QMap<QString, QVariant> const section = groups.value(QStringLiteral("Calib")).toMap();
    auto text = [&section](char const* key, std::string& into) {
        QVariant const v = section.value(QString::fromLatin1(key));
        if (!v.isValid()) return false;
        // QSettings turns a value with commas into a list; the text is its parts joined again.
        into =
            (v.type() == QVariant::StringList ? v.toStringList().join(QLatin1Char(',')) : v.toString()).toStdString();
        return true;
    };
    std::string value;
    if (text("recording_root", value) && !value.empty()) settings.recording_root = value;
    if (text("work_folder", value) && !value.empty()) settings.work_folder = value;
    if (text("password", value)) settings.password = value;
    if (text("launcher", value)) {
        settings.launcher.clear();
        std::istringstream words(value);
        // Splits at white space alone, and quotes have no meaning: "sudo -S -u robot" becomes four
        // arguments, and an argument that contains a blank cannot be expressed.
        for (std::string w; words >> w;) settings.launcher.push_back(w);
    }
    if (text("deadline_s", value)) {
        bool ok = false;
        double const seconds = QString::fromStdString(value).toDouble(&ok);
        // The comparison turns away zero, negative numbers and NaN. Fractions count down to the
        // millisecond: 0.5 gives 500 ms and 1.2345 gives 1234 ms.
        if (ok && seconds > 0) {
            settings.deadline = std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0));
        } else {
            calibLog(common::warn, "Calib/deadline_s is no positive number: " + value + "; 1800 s kept");
        }
    }
    out = VosVariant(settings);
    return true;
}

// The configuration reader's own folder comes first, the data root's "params" second. The result
// ends in '/' so that callers can append a file name directly. If both are empty it stays empty
// instead of becoming "/", and Send_Calib_Data refuses to go on.
std::string calibParamsFolder() {
    std::string folder = common::ConfigReader::instance().confPath().toStdString();
    if (folder.empty()) folder = common::dataFolder("params");
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

}  // namespace

// The task handler is registered once, here: a registration in initialize() would add a second handler
// on every initialise after an uninitialise (the bus runs every function registered under a name), and
// each task would be answered twice. Before initialize() and after uninitialize() it refuses tasks.
ImpYqCalib::ImpYqCalib(QString const& name) : framework::ModuleImpl(name) {
    register_interface("task", &ImpYqCalib::GetTask, this);
}

// Destroying a std::thread that is still joinable ends the process, so the worker has to be joined
// here. After an explicit uninitialize() this call finds no runner, no worker and no jobs, and
// does nothing.
ImpYqCalib::~ImpYqCalib() { uninitialize(); }

int ImpYqCalib::initialize() {
    common::ConfigReader::instance().registerParser(QStringLiteral("Calib"), &parseCalibSettings);
    CalibSettings settings = CalibSettings::defaults();
    common::ConfigReader::instance().freshConfigByCode(QStringLiteral("Calib"), settings);
    if (!settings.launcher.empty() && settings.password == kDefaultLauncherPassword) {
        calibLog(common::warn, "Calib/password is the built-in default; set the robot's own in [Calib]");
    }
    // A new runner for each initialise, because cancel() sets a flag that CalibMaster never
    // clears. It must exist before stopping_ is cleared and the worker starts, since runEndTask
    // uses master without a check.
    master = std::make_unique<CalibMaster>(settings);
    {
        std::lock_guard<std::mutex> lock(status_mutex_);
        stopping_ = false;
    }
    // Assigning to a thread that is still joinable would end the process, so a repeated initialise
    // keeps the worker it has.
    if (!worker_.joinable()) worker_ = std::thread(&ImpYqCalib::workerLoop, this);
    return 0;
}

void ImpYqCalib::uninitialize() {
    std::deque<EndJob> dropped;
    {
        // Setting the flag and taking the queue are one step under the lock: GetTask can add no
        // job afterwards, and the worker then finds an empty queue and leaves its loop.
        std::lock_guard<std::mutex> lock(status_mutex_);
        stopping_ = true;
        dropped.swap(jobs_);
    }
    jobs_ready_.notify_all();
    // A program still running is stopped now rather than at its deadline, so a host's shutdown is not held.
    if (master) master->cancel();
    if (worker_.joinable()) worker_.join();
    // Runs after the join, so the job that was in progress has been answered before the queued
    // ones, which follow in arrival order. Only now, with no worker left, may the runner be
    // destroyed.
    for (EndJob const& job : dropped) ReportTaskResult(job.task, kEndTaskError, {});
    master.reset();
}

std::string ImpYqCalib::getCurrentTimeString() {
    std::time_t const now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char buffer[32];
    // CalibMaster reads these texts back and compares them with folder names, so the form must
    // match its "%Y_%m_%d_%H_%M_%S". The text has 19 characters, which fits the buffer.
    std::strftime(buffer, sizeof(buffer), "%Y_%m_%d_%H_%M_%S", &local);
    return buffer;
}

int ImpYqCalib::parseCamToCeiling(std::string const& text) {
    int const value = std::stoi(text);  // skips blanks, reads sign and digits, throws without digits
    // Examples: "12" gives 12, "7 m" gives 7, "3" and "-2" give 5, "45" gives 20.
    return std::clamp(value, 5, 20);
}

void ImpYqCalib::GetTask(stTask const& task) {
    if (task.command == kStartCalibration) {
        int refusal = 0;
        {
            // The decision is made under the lock and acted on after it. Status 1 is set before
            // the recorder is asked, so a second start task that arrives in between is already
            // refused with 4.
            std::lock_guard<std::mutex> lock(status_mutex_);
            if (!master || stopping_) {
                refusal = kEndTaskError;
            } else if (calib_status == 1) {
                refusal = kAlreadyStarted;
            } else {
                calib_status = 1;
            }
        }
        if (refusal == kAlreadyStarted) calibLog(common::info, "Previous calibration not ended!");
        if (refusal == kEndTaskError) calibLog(common::error, "top-camera calibration is not initialised");
        if (refusal != 0) {
            ReportTaskResult(task, refusal, {});
            return;
        }
        master->start_save_image();
        {
            std::lock_guard<std::mutex> lock(status_mutex_);
            // Taken after the recorder was asked, so the folder may bear a slightly earlier time
            // than this. find_source allows for that by accepting folders started up to 10 s
            // before start_time.
            start_time = getCurrentTimeString();
        }
        ReportTaskResult(task, kRecordingStarted, {});
        calibPrint("[Calib] : Recv Start");
        return;
    }
    // Other commands get no answer: the recorder orders 2207 and 2208 travel on "task" as well.
    if (task.command != kEndCalibration) return;
    {
        std::lock_guard<std::mutex> lock(status_mutex_);
        // The status returns to 0 when the job is queued, not when it is done, so a new recording
        // may start while the program still works on the last one. The job therefore carries its
        // own copies of both times; a later start task overwrites only the member start_time.
        if (calib_status == 1 && !stopping_) {
            calib_status = 0;
            jobs_.push_back({task, start_time, getCurrentTimeString()});
            jobs_ready_.notify_one();
            return;
        }
    }
    calibLog(common::info, "No calibration task started!");
    ReportTaskResult(task, kNotStarted, {});
}

void ImpYqCalib::workerLoop() {
    for (;;) {
        EndJob job;
        {
            std::unique_lock<std::mutex> lock(status_mutex_);
            // The condition is checked before waiting and after each wake-up, so neither a
            // notification sent earlier nor a spurious wake-up does harm. An empty queue past this
            // point means shutdown.
            jobs_ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Called with the lock released, so GetTask can go on taking tasks during a run that may
        // last until the deadline.
        runEndTask(job);
    }
}

// Turns the outcome of one job into its result code. Runs on the worker thread, where an escaping
// exception would end the process; that is why both the parameter and the run are enclosed in try
// blocks.
void ImpYqCalib::runEndTask(EndJob const& job) {
    int parameter = 0;
    try {
        parameter = parseCamToCeiling(job.task.params);
    } catch (std::exception const& e) {
        // The recording is stopped all the same: a bad parameter must not leave the recorder running.
        master->end_save_image();
        calibPrint(std::string("exception ") + e.what());
        calibLog(common::error, "end task parameter is no number: \"" + job.task.params + "\"");
        ReportTaskResult(job.task, kEndTaskError, {});
        return;
    }
    cam_to_ceiling = parameter;
    try {
        master->end_save_image();
        std::vector<float> values;
        // The end time was noted when the task arrived. It keeps the search from picking the
        // recording of a later calibration that began while this job waited in the queue.
        if (!master->start_calib(values, job.start_time, cam_to_ceiling, job.end_time)) {
            calibPrint("calibration faild");
            ReportTaskResult(job.task, kToolRunFailed, {});
        } else if (values.size() == 6) {
            // Code 0 requires that the pose was stored, not merely found. Otherwise the report
            // carries no values and they are left in the log.
            if (Send_Calib_Data(values)) {
                ReportTaskResult(job.task, kCalibDone, values);
            } else {
                ReportTaskResult(job.task, kEndTaskError, {});
            }
        } else {
            calibPrint("result size error");
            ReportTaskResult(job.task, kNotSixValues, values);
        }
    } catch (std::exception const& e) {
        calibPrint(std::string("exception ") + e.what());
        calibLog(common::error, std::string("top-camera calibration failed: ") + e.what());
        ReportTaskResult(job.task, kEndTaskError, {});
    }
}

// Sends the same outcome under two names: "task_result" has the code alone, "task_result_extra"
// adds the values, an empty list for a task that has none.
void ImpYqCalib::ReportTaskResult(stTask const& task, int code, std::vector<float> const& values) {
    framework::ModuleImpl::call(YQ_SENDER, "task_result", int(task.command), int(code), std::string(task.task_id));
    framework::ModuleImpl::call(YQ_SENDER, "task_result_extra", int(task.command), int(code), std::string(task.task_id),
                                VosVariant(std::vector<float>(values)));
}

QString ImpYqCalib::findCameraGroupByLocation(QString const& file, int location) {
    common::IniKeyEditor ini;
    if (!ini.load(file.toStdString())) return QString();
    std::vector<std::string> groups = ini.sections();
    // The order is by bytes, not by number: "Camera10" comes before "Camera2", which decides the
    // choice when two groups share a location.
    std::sort(groups.begin(), groups.end());  // the INI reader lists groups by name
    for (std::string const& group : groups) {
        if (!ini.contains(group, "location")) continue;
        bool ok = false;
        // Only a whole decimal number counts: " 3 " matches 3, while "3.0" does not convert and
        // the group is passed over.
        int const value = QString::fromStdString(ini.value(group, "location")).trimmed().toInt(&ok);
        if (ok && value == location) return QString::fromStdString(group);
    }
    return QString();
}

// Works through three files of the params folder: config_site.ini gives the robot type,
// config_<type>.ini the name of the camera group, and config_install_<type>.ini receives the pose
// under that same group name. Each step needs the result of the one before, and nothing is written
// until all of them succeeded.
bool ImpYqCalib::Send_Calib_Data(std::vector<float> const& values) {
    auto notStored = [&values](std::string const& why) {
        calibLog(common::error,
                 "top-camera pose not stored (" + why + "): x, y, z, roll, pitch, yaw = " + calibValuesText(values));
        return false;
    };
    if (values.size() != 6) return notStored("not six values");
    std::string const params = calibParamsFolder();
    if (params.empty()) return notStored("no params folder");
    common::IniKeyEditor site;
    std::string error;
    if (!site.load(params + "config_site.ini", &error)) return notStored(error);
    std::string type = site.value("Robot", "robot_type");
    // The host names its files by the type without '-' and '*'.
    type.erase(std::remove_if(type.begin(), type.end(), [](char c) { return c == '-' || c == '*'; }), type.end());
    // Must follow the removal above, which can create a forbidden name: "a-b*" becomes the
    // harmless "ab", but "a.-.b" becomes "a..b" and "*" becomes empty.
    if (!calibPlainName(type)) return notStored("robot type \"" + type + "\" is no plain name");

    QString const group =
        findCameraGroupByLocation(QString::fromStdString(params + "config_" + type + ".ini"), kTopCameraLocation);
    if (group.isEmpty()) {
        calibPrint("can not find camera group");
        return notStored("no camera group of location 3 in config_" + type + ".ini");
    }
    std::string const section = group.toStdString();
    // The program gives angles in degrees and the file takes radians, so only the last three
    // values are scaled; x, y and z go in unchanged.
    double const toRad = kCalibPi / 180.0;
    std::vector<common::IniKeyEdit> const edits = {
        {section, "camera_x", calibNumberText(static_cast<double>(values[0]))},
        {section, "camera_y", calibNumberText(static_cast<double>(values[1]))},
        {section, "camera_z", calibNumberText(static_cast<double>(values[2]))},
        {section, "camera_roll", calibNumberText(static_cast<double>(values[3]) * toRad)},
        {section, "camera_pitch", calibNumberText(static_cast<double>(values[4]) * toRad)},
        {section, "camera_yaw", calibNumberText(static_cast<double>(values[5]) * toRad)},
    };
    std::string const install = params + "config_install_" + type + ".ini";
    // The pose goes into the robot's installation file and nowhere else: a file of only these keys would
    // stand in for the robot's whole installation.
    if (!QFileInfo::exists(QString::fromStdString(install))) return notStored("no installation file " + install);
    if (!common::editIniFile(install, edits, &error)) return notStored(error);
    calibLog(common::info, "top-camera pose written into " + install + " [" + section + "]");
    return true;
}

}  // namespace calib
