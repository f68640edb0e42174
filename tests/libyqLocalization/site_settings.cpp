/*
 * Builds the parameter record by splitting the site text and `extra` into a key/value section and
 * running the "Localization" parser on it, while a one-lidar "Laser" record sits in the shared
 * ConfigReader.
 */
#include "site_settings.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <string>
#include <vector>

#include "kit/sim_lidar.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/config/tagRobotLasersParams.h"

namespace loctest {

tagRobotLocalizationParams siteParams(char const* extra) {
    QVariantMap section;
    for (QString const& line : QString::fromStdString(std::string(kSiteIni) + extra).split('\n')) {
        int const eq = line.indexOf('=');
        // Header and blank lines have no '=' and are skipped. insert() replaces, so a key in
        // `extra` overrides the same key in kSiteIni.
        if (eq > 0) section.insert(line.left(eq), line.mid(eq + 1));
    }
    testkit::LidarConfig const lc;
    laser::tagRobotLasersParams lidar;
    lidar.laserLocation = 1;
    lidar.for_localization = true;
    lidar.angle_step = (lc.angle_max - lc.angle_min) / (lc.beams - 1);
    auto& reader = common::ConfigReader::instance();
    reader.setConfigByCode(QStringLiteral("Laser"), std::vector<laser::tagRobotLasersParams>{lidar});
    QMap<QString, QVariant> groups;
    groups.insert(QStringLiteral("Localization"), section);
    VosVariant out;
    tagRobotLocalizationParams p;
    // If the parser refuses the section, the caller gets a default-constructed record.
    if (parseLocalizationConfig(QStringLiteral("Localization"), groups, out)) out.GetData(p);
    reader.removeConfigByCode(QStringLiteral("Laser"));
    return p;
}

}  // namespace loctest
