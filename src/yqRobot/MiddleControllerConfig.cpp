/*
 * Turns the MiddleController section of the configuration into a MiddleConf record and registers
 * that conversion with the shared ConfigReader.
 */
#include "yqRobot/MiddleControllerConfig.h"

#include "yqCommon/ConfigReader.h"
#include "yqCommon/VosVariant.h"

namespace controller {

bool parseMiddleConfig(QString const& /*code*/, QMap<QString, QVariant> const& groups, VosVariant& out) {
    MiddleConf record;
    auto const section = groups.constFind(QStringLiteral("MiddleController"));
    if (section != groups.constEnd()) {
        QVariantMap const group = section.value().toMap();
        comm::toCommConfig(group, record.first);
        // Without a port key in the section the record's port is 0, whatever port toCommConfig()
        // left in first.
        record.port = group.contains(QStringLiteral("port")) ? record.first.port : 0;
    }
    out = VosVariant(record);
    return true;
}

void registerFleetConfigParsers() {
    common::ConfigReader& reader = common::ConfigReader::instance();
    reader.registerParser(QStringLiteral("MiddleController"), &parseMiddleConfig);
}

}  // namespace controller
