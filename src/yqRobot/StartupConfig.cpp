/*
 * Works out which configuration files the process reads and hands them to the shared reader.
 * setupConfiguration drives the rest: the arguments give the site file, the site file read alone
 * gives the robot type, and the type gives the final file list. The order matters because each
 * result feeds the next.
 */
#include "yqRobot/StartupConfig.h"

#include "yqCommon/ConfigReader.h"
#include "yqCommon/config/ArgsConf.h"
#include "yqCommon/config/RobotConfig.h"

namespace application {

QString siteFileName(stArgsConf const& args) {
    return args.config.empty() ? QStringLiteral("config_site.ini") : QString::fromUtf8(args.config.c_str());
}

QString cleanRobotType(std::string const& robotType) {
    QString type = QString::fromStdString(robotType);
    type.remove(QLatin1Char('-'));
    type.remove(QLatin1Char('*'));
    return type;
}

bool isSimulationType(std::string const& robotType) {
    // The size test keeps the subtraction from wrapping on types shorter than two characters. The
    // raw type is tested: "X*Z-Z" is no match, though it cleans to "XZZ".
    return robotType.size() >= 2 && robotType.compare(robotType.size() - 2, 2, "ZZ") == 0;
}

QStringList configFiles(QString const& cleanType, QString const& siteFile) {
    return {QStringLiteral("config_") + cleanType + QStringLiteral(".ini"),
            QStringLiteral("config_install_") + cleanType + QStringLiteral(".ini"), siteFile,
            QStringLiteral("config_user.ini")};
}

std::string setupConfiguration(QString const& paramsDir) {
    common::ConfigReader& reader = common::ConfigReader::instance();
    reader.registerParser(QStringLiteral("Args"), parseArgs);
    stArgsConf args;
    stRobotConfig base;
    reader.getConfigByCode(QStringLiteral("Args"), args);
    QString const site = siteFileName(args);

    reader.setConfPath(paramsDir);
    reader.addConfFile(site);
    reader.registerParser(QStringLiteral("Base"), parseBaseConfig);
    reader.getConfigByCode(QStringLiteral("Base"), base);
    // Empties the list so that the site file can be added again in third place, after the type's
    // two files.
    reader.clearConfFiles();

    reader.setConfigByCode(QStringLiteral("simulationState"), false);
    if (isSimulationType(base.robot_type)) {
        reader.setConfigByCode(QStringLiteral("simulationState"), true);
    }
    for (QString const& file : configFiles(cleanRobotType(base.robot_type), site)) {
        reader.addConfFile(file);
    }
    return base.robot_type;
}

}  // namespace application
