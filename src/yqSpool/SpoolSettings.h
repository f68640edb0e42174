#pragma once
// Settings, folders and clock of the mapping module.
//
// Configuration section "Spool" (code "Spool"): data_root = the folder that holds the robot's data
// (map/, map/vismap/, dariz/data/, Data_log/, log/slam2d/, bin/pose_raw.txt). Empty or absent: the
// program's folder followed by "/..", which on a robot is its "bralon" folder. build_service_port = the
// port of the vision-map build service on 127.0.0.1 (default 14501); build_service_timeout_min = the
// longest wait for its answer, in minutes (default 10; fractions allowed, e.g. 0.5 for 30 s);
// revisit_search = 1 turns on the mapping engine's settings for sites mapped with scans metres apart
// (Spool::SetSparseSite: the revisit search at the end of a session and the rest; default 1, since it
// maps every real site measured at least as well; 0 gives the engine's dense-site settings);
// odometry_scale_calibration = 1 lets the engine scale the odometry's distances by what the scans say
// of them (Spool::SetOdometryScaleCalibration; default 1; 0 takes the wheels' distances as they are).

#include <QMap>
#include <QString>
#include <QVariant>

#include <chrono>
#include <functional>
#include <future>
#include <string>

class VosVariant;

namespace Spool {

struct SpoolSettings {
    std::string data_root;
    int build_service_port{14501};
    double build_service_timeout_min{10.0};
    bool revisit_search{true};
    bool odometry_scale_calibration{true};
};

// The parser of the code "Spool": reads "data_root" (a text) and the build service's port and time-out
// (the port an integer, the time-out a number of minutes; a value that is not positive, or no
// number, keeps the default with nothing reported), "revisit_search" and "odometry_scale_calibration"
// (1 or true turns each on, 0 or false off; no key or any other value keeps it on); always succeeds.
bool parseSpoolConfig(QString const& code, QMap<QString, QVariant> const& config, VosVariant& out);

// Every folder text ends with '/'.
struct SpoolFolders {
    std::string root;
    std::string map;       // root + "map/"
    std::string vismap;    // root + "map/vismap/"
    std::string data;      // root + "dariz/data/": the engine's export and the session data
    std::string log;       // root + "log/slam2d/"
    std::string data_log;  // root + "Data_log" (no trailing '/'): the recordings
    std::string pose_raw;  // root + "bin/pose_raw.txt": the engine's final pose file
    std::string resource;  // root + "VirOdaverUza/": the detection model and the build's star files
};

// The folders under `data_root`, or under program_folder + "/.." when it is empty.
SpoolFolders ResolveFolders(std::string const& data_root, std::string const& program_folder);

// The waits of the task worker that tests step instead of sleeping: the pause before a cancel answers
// and the slices in which an end step is awaited (each slice raises the progress).
struct SpoolClock {
    std::function<void(std::chrono::milliseconds)> sleep_for;
    // Waits at most `slice` for `done`; true when it is ready. Default: the future's own timed wait.
    std::function<bool(std::future<bool>& done, std::chrono::milliseconds slice)> wait_slice;
    SpoolClock();
};

}  // namespace Spool
