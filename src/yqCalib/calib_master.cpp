// CalibMaster: recorder orders, recording folder, parameter file, program run and result file.

#include "yqCalib/calib_master.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "yqCommon/DataRoot.h"
#include "yqCommon/JsonText.h"
#include "yqCommon/stTask.h"
#include "yqFramework/ModuleImpl.h"

namespace calib {
namespace {

constexpr int kStartRecording = 2207;
constexpr int kStopRecording = 2208;
constexpr int kWindowBeforeStartS = 10;
constexpr float kLossLimit = 20.0f;
constexpr char kTimeFormat[] = "%Y_%m_%d_%H_%M_%S";

std::time_t calibTimeOf(std::string const& text) {
    std::tm tm{};  // all zero: daylight saving time taken as not in force
    ::strptime(text.c_str(), kTimeFormat, &tm);
    return std::mktime(&tm);
}

// Seconds of a recording name on a plain calendar (no time zone): a cheap first filter, so that the
// exact local-time difference is computed only for names near the start. The name has the checked
// shape YYYY_MM_DD_hh_mm_ss.
long long calibCalendarSeconds(std::string const& name) {
    auto field = [&name](std::size_t at, std::size_t n) {
        int v = 0;
        for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (name[i] - '0');
        return v;
    };
    long long y = field(0, 4);
    int const m = field(5, 2);
    int const d = field(8, 2);
    // Days from the civil date (proleptic Gregorian), March-based year.
    y -= m <= 2 ? 1 : 0;
    long long const era = (y >= 0 ? y : y - 399) / 400;
    long long const yoe = y - era * 400;
    long long const doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    long long const doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    long long const days = era * 146097 + doe;
    return days * 86400 + field(11, 2) * 3600 + field(14, 2) * 60 + field(17, 2);
}

void broadcastRecorderTask(int command) {
    stTask task;
    task.command = command;
    framework::ModuleImpl::call(YQ_SENDER, "task", task);
}

void logToService(common::LogLevel level, std::string const& text) {
    framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("Logger"), "log", std::string("calibration"), level,
                                       text);
}

std::string joinWithSpaces(std::vector<std::string> const& parts) {
    std::string out;
    for (auto const& p : parts) out += (out.empty() ? "" : " ") + p;
    return out;
}

}  // namespace

char const* const kDefaultLauncherPassword = "qelvo8851";

CalibSettings CalibSettings::defaults() {
    CalibSettings s;
    s.password = kDefaultLauncherPassword;
    s.recording_root = common::dataFolder("Data_log");
    s.work_folder = common::dataFolder("ext_calib_test");
    return s;
}

CalibMaster::CalibMaster(CalibSettings settings, CalibCollaborators with)
    : settings_(std::move(settings)), with_(std::move(with)) {
    if (!with_.run) with_.run = common::runProcess;
    if (!with_.send_task) with_.send_task = broadcastRecorderTask;
    if (!with_.log) with_.log = logToService;
}

void CalibMaster::log(common::LogLevel level, std::string const& text) const { with_.log(level, text); }

void CalibMaster::start_save_image() { with_.send_task(kStartRecording); }

void CalibMaster::end_save_image() { with_.send_task(kStopRecording); }

int CalibMaster::calculateSecondsDifference(std::string const& from, std::string const& to) {
    return static_cast<int>(std::difftime(calibTimeOf(to), calibTimeOf(from)));
}

bool CalibMaster::isRecordingName(std::string const& name) {
    static constexpr char kShape[] = "dddd_dd_dd_dd_dd_dd";
    if (name.size() != sizeof(kShape) - 1) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        bool const digit = name[i] >= '0' && name[i] <= '9';
        if (kShape[i] == 'd' ? !digit : name[i] != '_') return false;
    }
    return true;
}

std::string CalibMaster::find_source(std::string const& start_time, std::string const& end_time) const {
    namespace fs = std::filesystem;
    int const afterEndLimit =
        end_time.empty() ? std::numeric_limits<int>::max() : calculateSecondsDifference(start_time, end_time);
    // Names more than a day from the start on the plain calendar are out of any window whatever the
    // time zone does; the exact difference below decides for the rest.
    constexpr long long kCalendarSlackS = 86400;
    long long const startCalendar = isRecordingName(start_time) ? calibCalendarSeconds(start_time) : 0;
    std::time_t const startT = calibTimeOf(start_time);
    std::string best;
    long bestDistance = std::numeric_limits<long>::max();
    // Throws filesystem_error for a missing or unreadable root; the module reports it.
    for (auto const& entry : fs::directory_iterator(settings_.recording_root)) {
        std::string const name = entry.path().filename().string();
        if (!isRecordingName(name)) continue;
        if (startCalendar != 0) {
            long long const roughBefore = startCalendar - calibCalendarSeconds(name);
            if (roughBefore >= kWindowBeforeStartS + kCalendarSlackS) continue;
            if (roughBefore < 0 && -roughBefore > static_cast<long long>(afterEndLimit) + kCalendarSlackS) continue;
            if (!best.empty() && std::llabs(roughBefore) > static_cast<long long>(bestDistance) + kCalendarSlackS)
                continue;
        }
        std::error_code ec;
        if (!entry.is_directory(ec)) continue;
        // As calculateSecondsDifference(name, start_time), the start read once: > 0 started before the task.
        int const before = static_cast<int>(std::difftime(startT, calibTimeOf(name)));
        if (before >= kWindowBeforeStartS) continue;
        if (before < 0 && -before > afterEndLimit) continue;
        long const distance = std::labs(static_cast<long>(before));
        // Equally near: the earlier name, so the answer does not depend on the directory's order.
        if (distance < bestDistance || (distance == bestDistance && name < best)) {
            best = name;
            bestDistance = distance;
        }
    }
    return best;
}

std::string CalibMaster::parameterText(int cam_to_ceiling) {
    nlohmann::json param;  // an object keeps its members in name order
    param["cam_to_ceiling"] = cam_to_ceiling;
    param["convert_log"] = false;
    param["match_r"] = 0.2;
    return common::dumpJson(param, 4);
}

bool CalibMaster::readResult(std::string const& text, std::vector<float>& six, std::string& why, float& loss) {
    six.clear();
    why = "parse";
    nlohmann::json const result = common::parseJson(text, false);
    if (result.is_discarded() || !result.is_object()) return false;
    auto number = [&result](char const* key, float& out) {
        auto const found = result.find(key);
        if (found == result.end() || !found->is_number()) return false;
        out = found->get<float>();
        return std::isfinite(out);
    };
    if (!number("Loss", loss)) return false;
    if (loss > kLossLimit) {
        why = "loss";
        return false;
    }
    std::vector<float> read;
    for (char const* key : {"x", "y", "z", "roll", "pitch", "yaw"}) {
        float v = 0.0f;
        if (!number(key, v)) return false;
        read.push_back(v);
    }
    six = std::move(read);
    why.clear();
    return true;
}

bool CalibMaster::start_calib(std::vector<float>& values, std::string const& start_time, int cam_to_ceiling,
                              std::string const& end_time) {
    std::string const name = find_source(start_time, end_time);
    if (name.empty()) return false;
    std::string root = settings_.recording_root;
    if (!root.empty() && root.back() != '/') root += '/';
    std::string const folder = root + name;

    {
        std::ofstream param(folder + "/param.json", std::ios::binary | std::ios::trunc);
        if (param) param << parameterText(cam_to_ceiling);
        if (!param) log(common::warn, "cannot write " + folder + "/param.json; the program runs without it");
    }
    // A result left by an earlier run must never pass for this run's.
    std::string const resultPath = settings_.work_folder + "/result.json";
    std::error_code removeError;
    std::filesystem::remove(resultPath, removeError);

    common::ProcessRequest request;
    std::vector<std::string> command = settings_.launcher;
    command.push_back("./main");
    command.push_back(folder);
    request.program = command.front();
    request.args.assign(command.begin() + 1, command.end());
    request.working_dir = settings_.work_folder;
    if (!settings_.launcher.empty()) {
        if (settings_.password.empty()) {
            log(common::warn, "no launcher password is set (Calib/password); the launcher must not ask for one");
        } else {
            request.input = settings_.password + "\n";
        }
    }
    request.deadline = settings_.deadline;
    request.cancel = [this] { return cancelled_.load(); };
    log(common::info, "cd " + settings_.work_folder + " && " + joinWithSpaces(command));

    common::ProcessResult const run = with_.run(request);
    if (!run.ok()) {
        std::string detail = !run.started    ? run.error
                             : run.timed_out ? "stopped at its deadline"
                             : run.cancelled ? "stopped at shutdown"
                             : run.signal    ? "ended by signal " + std::to_string(run.signal)
                                             : "exit status " + std::to_string(run.exit_code);
        log(common::error, "Calibration process failed");
        log(common::info, "calibration program: " + detail);
        return false;
    }

    std::ifstream in(resultPath, std::ios::binary);
    std::stringstream text;
    if (in) text << in.rdbuf();
    std::vector<float> six;
    std::string why;
    float loss = 0.0f;
    if (!in || !readResult(text.str(), six, why, loss)) {
        if (why == "loss") {
            std::ostringstream line;
            line << "Calibration failed, loss too high:" << loss;
            log(common::error, line.str());
        } else {
            log(common::error, "Calibration result parse error");
        }
        return false;
    }
    values.insert(values.end(), six.begin(), six.end());
    return true;
}

}  // namespace calib
