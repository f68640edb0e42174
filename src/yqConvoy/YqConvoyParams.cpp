/*
 * Turns the groups that getConfigs finds for "Convoy" into a list of name pairs, in the order of
 * the map's keys, and hands the list over in one variant.
 */
#include "yqConvoy/YqConvoyParams.h"

#include <vector>

#include "yqCommon/ConfigReader.h"
#include "yqCommon/VosVariant.h"

namespace convoy {

bool parseYqConvoy(QString const& /*code*/, QMap<QString, QVariant> const& groups, VosVariant& out) {
    std::vector<YqConvoyParams> list;
    QMap<QString, QVariant> const found = common::getConfigs(QStringLiteral("Convoy"), groups);
    for (auto it = found.cbegin(); it != found.cend(); ++it) {
        QMap<QString, QVariant> const keys = it.value().toMap();
        YqConvoyParams entry;
        // An absent key gives an invalid QVariant, whose string is empty; the entry is still
        // added.
        entry.comm = keys.value(QStringLiteral("comm")).toString().toStdString();
        entry.controller = keys.value(QStringLiteral("controller")).toString().toStdString();
        list.push_back(entry);
    }
    out = VosVariant(list);
    return true;
}

}  // namespace convoy
