/*
 * Turns configuration groups into connection records and builds the string key that identifies a
 * record. parseCommConfig picks the matching groups, has toCommConfig fill a fresh record from
 * each one, adds the robot's uuid and hands the whole list out in one variant. Two small readers
 * carry the rule for missing keys, so a bad entry degrades to a default or zero and never stops
 * the parse.
 */
#include "yqCommunication/CommConfig.h"

#include <vector>

#include "yqCommon/ConfigReader.h"
#include "yqCommon/VosVariant.h"
#include "yqCommon/config/RobotConfig.h"

namespace comm {
namespace {

// A missing key and an unreadable value differ: with absent = 20, no key gives 20, while "abc" or
// an empty string gives 0. Callers that can't live with 0 must check the result.
int integer(QVariantMap const& group, char const* key, int absent) {
    auto const found = group.constFind(QString::fromLatin1(key));
    if (found == group.constEnd()) return absent;
    bool ok = false;
    int const v = found.value().toString().trimmed().toInt(&ok);
    return ok ? v : 0;
}

// Values are returned untrimmed, unlike the numbers.
std::string text(QVariantMap const& group, char const* key, char const* absent) {
    auto const found = group.constFind(QString::fromLatin1(key));
    if (found == group.constEnd()) return absent;
    QVariant const& v = found.value();
    // A value with a comma reaches the parser as a list of its pieces.
    if (v.type() == QVariant::StringList) return v.toStringList().join(QLatin1Char(',')).toStdString();
    return v.toString().toStdString();
}

}  // namespace

QString generateNodeKey(stCommConfig const& record) {
    return QStringLiteral("%1:%2:%3:%4:%5")
        .arg(QString::fromStdString(record.host))
        .arg(record.port)
        .arg(record.mode)
        .arg(record.type)
        .arg(record.pattern);
}

void toCommConfig(QMap<QString, QVariant> const& group, stCommConfig& record) {
    record.host = text(group, "host", "");
    auto const port = group.constFind(QStringLiteral("port"));
    if (port == group.constEnd()) {
        record.port = 8101;
    } else if (port.value().toString() == QStringLiteral("None")) {
        // Port 0 makes InferCommNode answer "None", so this is how a group switches its connection
        // off.
        record.port = 0;
    } else {
        bool ok = false;
        uint const v = port.value().toString().trimmed().toUInt(&ok);
        // The range check comes before the narrowing cast; without it 65537 would wrap to port 1.
        // Here it gives 0, as does "-1", which toUInt rejects.
        record.port = ok && v <= 65535 ? static_cast<uint16_t>(v) : 0;
    }
    record.protocol = integer(group, "protocol", 0);
    record.mode = integer(group, "mode", 0);
    record.pattern = integer(group, "pattern", 0);
    record.type = integer(group, "type", 0);
    record.online_check_time = integer(group, "online_check_time", 20);
    record.publish_topic = text(group, "publish_topic", "vosRobotData");
    record.subscribe_topic = text(group, "subscribe_topic", "vosMoveTask,vosControlTask,vosRelocate");
    record.online_check_proto = text(group, "online_check_proto", "7");
    QString const sticky = QString::fromStdString(text(group, "sticky", "")).trimmed();
    record.allow_peers = text(group, "allow_peers", "");
    record.offer_hosts = text(group, "offer_hosts", "");
    record.broadcast = text(group, "broadcast", "");
    record.bind_host = text(group, "bind_host", "");
    record.token = text(group, "token", "");
    record.username = text(group, "username", "");
    record.password = text(group, "password", "");
    record.ca_file = text(group, "ca_file", "");
    record.reconnect_interval = integer(group, "reconnect_interval", 30);
    // Also catches the 0 that integer() returns for unreadable text.
    if (record.reconnect_interval < 1) record.reconnect_interval = 30;
    record.max_connections = integer(group, "max_connections", 16);
    if (record.max_connections < 1) record.max_connections = 16;
    record.sticky = !(sticky.isEmpty() || sticky == QStringLiteral("0") ||
                      sticky.compare(QStringLiteral("false"), Qt::CaseInsensitive) == 0);
}

bool parseCommConfig(QString const& /*code*/, QMap<QString, QVariant> const& groups, VosVariant& out) {
    stRobotConfig base;
    std::string uuid;
    // A failed read isn't an error: the records then carry an empty uuid.
    if (common::ConfigReader::instance().getConfigByCode(QStringLiteral("Base"), base) == 0) uuid = base.uuid;
    std::vector<stCommConfig> list;
    QMap<QString, QVariant> const found = common::getConfigs(QStringLiteral("Comm"), groups);
    for (auto it = found.cbegin(); it != found.cend(); ++it) {
        stCommConfig record;
        toCommConfig(it.value().toMap(), record);
        record.uuid = uuid;
        list.push_back(record);
    }
    out = VosVariant(list);
    return true;
}

}  // namespace comm
