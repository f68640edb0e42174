#pragma once
// What the drivers over vendor camera libraries share (MindVisionCamera, DcApiCamera, EthernetCamera):
// their clocks and the params folder, the plausibility check of intrinsics read from a device, the
// write-back of intrinsics into the installation file, and the camera log line.
//
// Threading: the functions keep no state apart from the process-wide default sources, which are
// guarded by their own lock; the write-back must not run for one file from two threads at once.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "yqCommon/log_level.h"

namespace camera {

// What a vendor camera driver takes from its surroundings, with the system's defaults.
struct VendorCameraSources {
    // Wall clock, milliseconds since 1970. Default: common::get_cur_ts.
    std::function<std::uint64_t()> wallMs;
    // Waits the given milliseconds in full. Default: the calling thread sleeps.
    std::function<void(int ms)> sleepMs;
    // The folder of the installation files ("config_install_<type>.ini"). Empty: cameraParamsRoot()
    // ("params/" of the data root).
    std::string params_root;
};

// The sources a driver made by the registry gets: the process-wide defaults (set by tests and tools
// with setVendorCameraDefaults), with every empty entry filled by the system's default.
VendorCameraSources vendorCameraDefaults();
void setVendorCameraDefaults(VendorCameraSources sources);
// sources with every empty clock filled by the system's default.
VendorCameraSources completeSources(VendorCameraSources sources);
// The params folder of sources, ending in '/'; empty when none is known.
std::string paramsFolder(VendorCameraSources const& sources);
// The installation file "config_install_<type>.ini" of robotType (its '-' removed) in the params folder
// of sources; empty with *error set when the type is no plain name or no params folder is known.
std::string installFilePath(VendorCameraSources const& sources, std::string const& robotType, std::string* error);

// True when values holds at least nine numbers (fx, fy, cx, cy, k1..k5), all finite, with fx and fy
// above 0: intrinsics a device hands out are used only then.
bool usableIntrinsics(std::vector<double> const& values);

// Writes fx, fy, cx, cy, k1..k5 (values 0 to 8) into every top-level group of the INI file whose name
// contains "camera" and whose "location" equals location, in place (common::IniKeyEditor: comments,
// order and other values kept). The file is written as a copy beside it and renamed into place, so a
// reader never sees half a file and a failure leaves it as it was. Returns the
// number of groups written (0: none matched, file unchanged), or -1 with *error set when the file is
// missing or cannot be written.
int writeInstallIntrinsics(std::string const& path, int location, std::vector<double> const& values,
                           std::string* error);

// Logs "Location <location>. <text>" in category "camera" through the logging module.
void cameraLog(int location, common::LogLevel level, std::string const& text);

}  // namespace camera
