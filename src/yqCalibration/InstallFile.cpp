// InstallFile: paths of the installation and user files and the key writer.

#include "yqCalibration/InstallFile.h"

#include "yqCalibration/CalibrationLog.h"
#include "yqCommon/ConfigReader.h"

namespace calibration {

// Finds the two configuration files and writes edited keys into them. An empty path stands for
// "not set up" and may go straight into WriteCalibrationKeys, which turns it into a logged
// failure.
std::string InstallationFilePath() {
    auto& reader = common::ConfigReader::instance();
    QString const folder = reader.confPath();
    if (folder.isEmpty()) return std::string();
    for (QString const& name : reader.confFiles()) {
        if (name.startsWith(QLatin1String("config_install_")) && name.endsWith(QLatin1String(".ini"))) {
            // The first matching entry wins. No separator is inserted, so the registry's folder
            // text has to end with one.
            return (folder + name).toStdString();
        }
    }
    return std::string();
}

std::string UserFilePath() {
    QString const folder = common::ConfigReader::instance().confPath();
    return folder.isEmpty() ? std::string() : (folder + QStringLiteral("config_user.ini")).toStdString();
}

bool WriteCalibrationKeys(std::string const& path, std::vector<common::IniKeyEdit> const& edits) {
    std::string error;
    if (path.empty()) {
        error = "no configuration folder or file is set up";
    } else if (common::editIniFile(path, edits, &error)) {
        return true;
    }
    // Both failures end here: the empty path with its own reason, the failed edit with the text
    // editIniFile left in error.
    CalibLog(common::error, "写入配置文件失败: " + error, Echo::kRed);
    return false;
}

}  // namespace calibration
