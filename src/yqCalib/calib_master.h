#pragma once
// CalibMaster: the file and process work of one top-camera calibration. It asks the vision data
// recorder to start and stop recording (tasks 2207 and 2208 on "task"), finds the recording folder that
// belongs to a calibration, writes the outside program's parameter file "param.json" into it, runs the
// program and reads its "result.json".
//
// The program runs without a shell, through common::runProcess: the launcher (by default "sudo -S")
// followed by "./main" and the recording folder as separate arguments, in the work folder, with the
// password and a newline on its standard input only (never in an argument, a log line or a file). A
// program still running at the deadline is stopped (terminate, then kill) and the run fails.
//
// Collaborators (the process runner, the "task" sender, the log) are constructor arguments with the
// system's defaults, so tests drive the runner without a bus or a real program.
//
// Threading: one call at a time per object (the module's worker), apart from cancel(), which any thread
// may call; the object keeps no state between calls apart from its settings and the cancel flag.

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "yqCommon/ProcessRunner.h"
#include "yqCommon/log_level.h"

namespace calib {

struct CalibSettings {
    std::string recording_root;                       // the recorder's "Data_log" folder
    std::string work_folder;                          // where "./main" is and "result.json" appears
    std::vector<std::string> launcher{"sudo", "-S"};  // empty: "./main" runs directly, no password
    // Given to the launcher on standard input. No built-in value: a robot sets it in its configuration;
    // empty, nothing is written and the launcher must not ask (sudo with NOPASSWD), or the run fails.
    std::string password;
    std::chrono::milliseconds deadline{std::chrono::minutes(30)};

    // The recording root and work folder of the data root ("Data_log", "ext_calib_test").
    static CalibSettings defaults();
};

struct CalibCollaborators {
    std::function<common::ProcessResult(common::ProcessRequest const&)> run = common::runProcess;
    // Sends a recorder order (2207 start, 2208 stop); by default broadcasts "task".
    std::function<void(int command)> send_task;
    // One log line in the category "calibration"; by default the logging service.
    std::function<void(common::LogLevel, std::string const&)> log;
};

class CalibMaster {
public:
    explicit CalibMaster(CalibSettings settings = CalibSettings::defaults(), CalibCollaborators with = {});

    // Broadcasts "task" with a default task record of command 2207 (start recording).
    void start_save_image();
    // The same with 2208 (stop recording).
    void end_save_image();

    // `to` minus `from` in seconds, both read as local times "%Y_%m_%d_%H_%M_%S" with daylight saving
    // time taken as not in force. A text that does not read as such a time leaves its fields zero.
    static int calculateSecondsDifference(std::string const& from, std::string const& to);
    // True for a name of exactly the form YYYY_MM_DD_hh_mm_ss (digits and underscores, nothing else).
    static bool isRecordingName(std::string const& name);

    // The recording folder (its name) of a calibration started at start_time and ended at end_time:
    // among the folders of the recording root named exactly like a time, those started under 10 s
    // before start_time or after it but not after end_time (no upper bound when end_time is empty),
    // the one nearest start_time; the earlier of two equally near. Empty when none qualifies. Throws
    // std::filesystem::filesystem_error when the recording root is missing or unreadable.
    std::string find_source(std::string const& start_time, std::string const& end_time = std::string()) const;

    // One calibration: finds the recording, writes "param.json", removes an earlier "result.json",
    // runs the program and reads its result. On true, x, y, z, roll, pitch and yaw (degrees) were
    // appended to values; on false nothing was appended. Throws what find_source throws.
    bool start_calib(std::vector<float>& values, std::string const& start_time, int cam_to_ceiling,
                     std::string const& end_time = std::string());

    // The parameter file's text for a distance parameter: members in name order, 4-space indentation,
    // no final newline.
    static std::string parameterText(int cam_to_ceiling);
    // Reads a result file's text: true with the six values (x, y, z, roll, pitch, yaw) when it is a
    // JSON object whose "Loss" and six values are finite numbers and whose loss is at most 20.0. On
    // false, why is "parse" or "loss" and, for "loss", loss is set.
    static bool readResult(std::string const& text, std::vector<float>& six, std::string& why, float& loss);

    CalibSettings const& settings() const { return settings_; }

    // Stops a running program (terminate, then kill) and every later one at once: the owner is shutting
    // down. Any thread.
    void cancel() { cancelled_ = true; }

private:
    void log(common::LogLevel level, std::string const& text) const;

    CalibSettings settings_;
    CalibCollaborators with_;
    std::atomic<bool> cancelled_{false};
};

}  // namespace calib
