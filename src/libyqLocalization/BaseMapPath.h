// The map folder of the robot configuration, the default map source of the localization workers.
#pragma once

#include <QString>

#include <string>

#include "yqCommon/ConfigReader.h"
#include "yqCommon/config/RobotConfig.h"

namespace loc_config {

// map_path of the robot configuration; empty when the "Base" record cannot be read.
inline std::string baseMapPath() {
    stRobotConfig base;
    if (common::ConfigReader::instance().getConfigByCode(QStringLiteral("Base"), base) != 0) return std::string();
    return base.map_path;
}

}  // namespace loc_config
