/*
 * Builds the host's "Base" record from the parsed groups and the command line, and names the
 * configuration files to read. The "Base" parser asks the reader for "Args" itself, which is why
 * main() registers the "Args" parser first.
 */
#include "yqTwinhost/TwinhostConfig.h"

#include "yqCommon/ConfigReader.h"
#include "yqCommon/VosVariant.h"
#include "yqCommon/config/ArgsConf.h"

namespace twinhost {

stRobotConfig baseConfigFrom(QMap<QString, QVariant> const& groups, stArgsConf const& args) {
    return ::baseConfigFrom(groups, args, false);
}

bool parseBaseConfig(QString const& /*code*/, QMap<QString, QVariant> const& groups, VosVariant& result) {
    stArgsConf args;
    common::ConfigReader::instance().getConfigByCode(QStringLiteral("Args"), args);
    result = twinhost::baseConfigFrom(groups, args);
    return true;
}

QString siteFileName(stArgsConf const& args) {
    if (args.config.empty()) {
        return QStringLiteral("config_site.ini");
    }
    return QString::fromStdString(args.config);
}

QString cleanRobotType(std::string const& robotType) {
    QString type = QString::fromStdString(robotType);
    // Every occurrence goes, not just the first: "X-10-B*" becomes "X10B", and configFiles() then
    // starts with "config_X10B.ini".
    type.remove(QLatin1Char('-'));
    type.remove(QLatin1Char('*'));
    return type;
}

QStringList configFiles(QString const& cleanType, QString const& siteFile) {
    return {QStringLiteral("config_") + cleanType + QStringLiteral(".ini"),
            QStringLiteral("config_install_") + cleanType + QStringLiteral(".ini"), siteFile,
            QStringLiteral("config_user.ini")};
}

}  // namespace twinhost
