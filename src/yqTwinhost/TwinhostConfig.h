#pragma once
// The configuration start-up of yqTwinhost: its "Base" record and the order of its configuration files.

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <string>

#include "yqCommon/config/RobotConfig.h"

class VosVariant;
struct stArgsConf;

namespace twinhost {

// The robot-wide record of the main host; this host reads it like the main host, except "report_mac".
using stRobotConfig = ::stRobotConfig;

// The parser of the code "Base": the main host's record from the section "Robot" and its families
// (without "report_mac"), then the "Args" record through the process-wide configuration reader for the
// command-line overrides; stores the record in result and returns true.
bool parseBaseConfig(QString const& code, QMap<QString, QVariant> const& groups, VosVariant& result);

// The record parseBaseConfig makes from groups and an already parsed command line.
stRobotConfig baseConfigFrom(QMap<QString, QVariant> const& groups, stArgsConf const& args);

// "config_site.ini", or the "-config=" value when it is not empty.
QString siteFileName(stArgsConf const& args);

// The robot type without its '-' and then its '*' characters.
QString cleanRobotType(std::string const& robotType);

// The four files in reading order, a later one overriding an earlier one key by key:
// "config_<type>.ini", "config_install_<type>.ini", the site file, "config_user.ini".
QStringList configFiles(QString const& cleanType, QString const& siteFile);

}  // namespace twinhost
