#pragma once
// The one place that says where the robot's data lives. Every folder a module keeps under the robot's
// home (map/, params/, Data_log/, log/..., calibration and camera write-backs) is a folder of the data
// root: the program's folder followed by "/..", which on a robot is its "bralon" folder, or the folder
// named by the environment setting YQ_DATA_ROOT when that is set and not empty (tests point it at a
// temporary folder; a robot may move its data). No other code reads HOME or builds such a path from
// the working folder.
//
// Stateless apart from reading the setting and the application's folder; any thread.

#include <string>

namespace common {

// The name of the environment setting that moves the data root.
inline constexpr char kDataRootSetting[] = "YQ_DATA_ROOT";

// The data root, ending in '/': the setting when set, else the program's folder + "/../". Empty when
// neither is known (no setting and no Qt application, as in a library used outside a host).
std::string dataRoot();

// A folder of the data root: dataRoot() + relative + '/' (relative as "params", "map" or
// "log/qr_reloc_images", without leading or trailing '/'); empty when there is no data root.
std::string dataFolder(std::string const& relative);

// The program's folder, ending in '/': where a robot's start script runs the host, against which the
// files a host keeps beside it (snapshots, "pose_raw.txt") resolve. Empty without a Qt application.
std::string programFolder();

}  // namespace common
