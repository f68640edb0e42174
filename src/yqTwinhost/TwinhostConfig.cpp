#include "yqTwinhost/TwinhostConfig.h"

#include "yqCommon/ConfigReader.h"
#include "yqCommon/VosVariant.h"
#include "yqTwinhost/ArgsConf.h"

namespace twinhost {

stRobotConfig baseConfigFrom(QMap<QString, QVariant> const& groups, stArgsConf const& args) {
    QMap<QString, QVariant> const robot = groups.value(QStringLiteral("Robot")).toMap();
    auto text = [&robot](char const* key) {
        return robot.value(QString::fromLatin1(key)).toString().toUtf8().toStdString();
    };
    stRobotConfig config;
    config.uuid = text("uuid");
    config.robot_type = text("robot_type");
    config.log_config_path = text("log_config_path");
    if (!args.uuid.empty()) {
        config.uuid = args.uuid;
    }
    if (!args.log_params_path.empty()) {
        config.log_config_path = args.log_params_path;
    }
    return config;
}

bool parseBaseConfig(QString const& /*code*/, QMap<QString, QVariant> const& groups, VosVariant& result) {
    stArgsConf args;
    common::ConfigReader::instance().getConfigByCode(QStringLiteral("Args"), args);
    result = baseConfigFrom(groups, args);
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
