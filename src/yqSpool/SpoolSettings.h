#pragma once
// Settings, folders and clock of the mapping module.
//
// Configuration section "Spool" (code "Spool"): data_root = the folder that holds the robot's data
// (map/, map/vismap/, dariz/data/, Data_log/, log/slam2d/, bin/pose_raw.txt). Empty or absent: the
// program's folder followed by "/..", which on a robot is its "bralon" folder.

#include <QMap>
#include <QString>
#include <QVariant>

#include <chrono>
#include <functional>
#include <string>

class VosVariant;

namespace Spool {

struct SpoolSettings {
    std::string data_root;
};

// The parser of the code "Spool": reads "data_root" (a text); always succeeds.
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
};

// The folders under `data_root`, or under program_folder + "/.." when it is empty.
SpoolFolders ResolveFolders(std::string const& data_root, std::string const& program_folder);

// The waits of the task worker that tests step instead of sleeping: the pause before a cancel answers.
struct SpoolClock {
    std::function<void(std::chrono::milliseconds)> sleep_for;
    SpoolClock();
};

}  // namespace Spool
