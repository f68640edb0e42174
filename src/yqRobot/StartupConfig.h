#pragma once
// The host's configuration order: the site file alone names the robot type, and the type names the
// files read after it.

#include <QString>
#include <QStringList>

#include <string>

struct stArgsConf;

namespace application {

// "config_site.ini", or the "-config=" value when it is not empty.
QString siteFileName(stArgsConf const& args);

// The robot type without its '-' and '*' characters.
QString cleanRobotType(std::string const& robotType);

// True when the configured type (before any character is removed) ends with "ZZ".
bool isSimulationType(std::string const& robotType);

// The four files in reading order, a later one overriding an earlier one key by key:
// "config_<type>.ini", "config_install_<type>.ini", the site file, "config_user.ini".
QStringList configFiles(QString const& cleanType, QString const& siteFile);

// Steps of the start-up on the process-wide reader: reads "Args" (parser parseArgs, registered here),
// reads "Base" from the site file of paramsDir alone, clears the reader, stores "simulationState" and
// adds the four files. Returns the robot type read from the site file.
std::string setupConfiguration(QString const& paramsDir);

}  // namespace application
