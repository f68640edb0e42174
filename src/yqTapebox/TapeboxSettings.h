#pragma once
// Settings of the recorder module "Tapebox": where its files go, and the top camera's calibration read
// from the robot's installation file.
//
// Folders: the recordings ("Data_log/") and the installation file ("params/config_install_<type>.ini")
// hang from the data root the mapping module uses: [Spool] data_root, or common::dataRoot() when that
// is empty (the program's folder + "/..", or YQ_DATA_ROOT). The point log is "data.log" in the program's
// folder unless [Tapebox] point_log names another file.
//
// Plain values and functions without state; any thread.

#include <QMap>
#include <QString>
#include <QVariant>

#include <string>
#include <vector>

class VosVariant;

namespace tapebox {

struct TapeboxPaths {
    std::string data_root;  // [Spool] data_root; empty: common::dataRoot()
    std::string point_log;  // [Tapebox] point_log; empty: program folder + "data.log"
};

// The parser of the code "TapeboxPaths": reads the two keys above as texts; always true.
bool parseTapeboxPaths(QString const& code, QMap<QString, QVariant> const& groups, VosVariant& out);

// The folders resolved: root ends with '/' (empty when no data root is known; the files then resolve
// against the working folder).
struct TapeboxFolders {
    std::string root;
    std::string data_log;   // root + "Data_log" (no trailing '/')
    std::string params;     // root + "params/"
    std::string point_log;  // the point log file
};
TapeboxFolders ResolveTapeboxFolders(TapeboxPaths const& paths);

// The top camera's calibration as the module keeps it.
struct TopCameraCalibration {
    std::vector<double> intrinsics;  // fx, fy, cx, cy
    std::vector<double> extrinsics;  // camera_x, camera_y, camera_z, camera_yaw, camera_pitch, camera_roll
    std::vector<double> distortion;  // k1 .. k5
};

// Reads the installation INI file at `path`: every section whose name contains "camera" (case-sensitive)
// is a camera section, and the top camera is the first of them in the file's order whose "location" is
// 3. Its fifteen keys are read as doubles; a missing key, a value that is no number and a value that
// is not finite (huge) read as 0, the last two with a note in `problems`. Returns false (calibration
// untouched) when the file cannot be read or holds no such section.
bool ReadTopCameraSection(std::string const& path, TopCameraCalibration& calibration,
                          std::vector<std::string>* problems = nullptr);

}  // namespace tapebox
