#pragma once
// Where calibration results are written: the robot's installation file ("config_install_<type>.ini",
// the robot type as the host names its files, without '-' and '*') and the user file
// ("config_user.ini"), both in the host's params folder (the configuration registry's folder). Keys are
// edited in place, every other line and comment kept, through a temporary file, fsync and rename under
// an advisory lock (common::editIniFile); a value holding a comma is quoted so the registry reads back
// the same text.
//
// Any thread; writers of one file are serialised by its lock.

#include <string>
#include <vector>

#include "yqCommon/IniKeyEditor.h"

namespace calibration {

// Full path of the installation file: the registry's folder + its "config_install_*.ini" entry; empty
// when the host has not set one up.
std::string InstallationFilePath();
// Full path of the user file: the registry's folder + "config_user.ini"; empty without a folder.
std::string UserFilePath();

// Writes the keys into the file at path. On failure logs "写入配置文件失败: " + the reason (error line,
// printed red) and returns false: nothing written is a failure of the calibration.
bool WriteCalibrationKeys(std::string const& path, std::vector<common::IniKeyEdit> const& edits);

}  // namespace calibration
