#pragma once
// The configuration start-up of yqTwinhost: its "Base" record and the order of its configuration files.

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <string>

class VosVariant;
struct stArgsConf;

namespace twinhost {

// What yqTwinhost reads of the section "Robot" under the code "Base". The main host's full robot record
// carries more; this host needs only the robot type to choose its files.
struct stRobotConfig {
    std::string uuid;             // key "uuid", replaced by a non-empty "-uuid="
    std::string robot_type;       // key "robot_type"
    std::string log_config_path;  // key "log_config_path", replaced by a non-empty "-log_params_path="
};

// The parser of the code "Base": reads the keys above from the section "Robot" of groups (absent keys
// and sections give empty texts), then the "Args" record through the process-wide configuration reader
// for the command-line overrides; stores the record in result and returns true.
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
