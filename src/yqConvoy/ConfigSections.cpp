// The section parsers of the dispatch module's smaller setting records.
#include <QRegularExpression>

#include "yqCommon/ConfigReader.h"
#include "yqCommon/VosVariant.h"
#include "yqConvoy/ConfigRecords.h"
#include "yqConvoy/ConvoyLog.h"

namespace convoy {

namespace {

// A port key: the typed copy as an unsigned 16-bit number, plus a warning naming the key when the
// text is no port number (it then gives 0, as a text that does not convert always does; a number
// beyond 65535 also gives 0 rather than the low 16 bits Qt's conversion would keep).
void readConvoyPortKey(SectionKeys const& keys, char const* key, std::uint16_t& port) {
    if (!keys.has(key)) return;
    QVariant const value = keys.value(key);
    bool isNumber = false;
    uint const number = value.toString().trimmed().toUInt(&isNumber);
    if (isNumber && number <= 0xFFFF) {
        keys.read(key, port);
        return;
    }
    port = 0;
    configLog(common::warn, __PRETTY_FUNCTION__, "parseMiddleLayerTripartConf", __LINE__,
              std::string("MiddleLayer/") + key + " is not a port number, 0 taken");
}

std::string utf8Text(QString const& text) { return text.toUtf8().toStdString(); }

}  // namespace

bool parseMiddleLayerTripartConf(QString const& /*code*/, QMap<QString, QVariant> const& sections, VosVariant& out) {
    sMiddleLayerConf conf;
    // The sections beginning with "MiddleLayer", then the one named exactly so.
    SectionKeys const keys(common::getConfigs(QStringLiteral("MiddleLayer"), sections), QStringLiteral("MiddleLayer"));
    QString serverIp = QString::fromStdString(conf.serverIp);
    QString robotIp = QString::fromStdString(conf.robotIp);
    QString proto = QString::fromStdString(conf.proto);
    keys.read("serverIp", serverIp);
    keys.read("robotIp", robotIp);
    readConvoyPortKey(keys, "serverPort", conf.serverPort);
    readConvoyPortKey(keys, "robotPort", conf.robotPort);
    keys.read("proto", proto);
    keys.read("pin_server_port", conf.pinServerPort);
    QString wifiStop;
    QString wifiStart;
    keys.read("wifiStopCommand", wifiStop);
    keys.read("wifiStartCommand", wifiStart);
    // The INI reader hands a value with commas over as a list of texts: both forms are joined first.
    QVariant const allowedValue = keys.value("allowed_servers");
    QString const allowed = allowedValue.type() == QVariant::StringList
                                ? allowedValue.toStringList().join(QLatin1Char(','))
                                : allowedValue.toString();
    for (QString const& entry : allowed.split(QRegularExpression(QStringLiteral("[,\\s]+")), Qt::SkipEmptyParts)) {
        conf.allowedServers.push_back(utf8Text(entry));
    }
    conf.wifiStopCommand = utf8Text(wifiStop);
    conf.wifiStartCommand = utf8Text(wifiStart);
    conf.serverIp = utf8Text(serverIp);
    conf.robotIp = utf8Text(robotIp);
    conf.proto = utf8Text(proto);
    out = conf;
    return true;
}

bool parseForkLiftConf(QString const& /*code*/, QMap<QString, QVariant> const& sections, VosVariant& out) {
    sHeights heights;
    SectionKeys const keys(sections, QStringLiteral("ForkLift"));
    keys.read("height_conf.platform_height", heights.platform_height);
    keys.read("height_conf.holdon_height", heights.holdon_height);
    keys.read("height_conf.high_liftup_height", heights.high_liftup_height);
    keys.read("height_conf.empty_holdon_height", heights.empty_holdon_height);
    out = heights;
    return true;
}

bool ParseRuvVisionParams(QString const& /*code*/, QMap<QString, QVariant> const& sections, VosVariant& out) {
    RuvVisionParams params;
    SectionKeys const keys(sections, QStringLiteral("RUVVision"));
    keys.read("params.offset_theta", params.offset_theta);
    keys.read("params.dock_dist1", params.dock_dist1);
    keys.read("params.loc_type1", params.loc_type1);
    keys.read("params.offset_x", params.offset_x);
    keys.read("params.offset_y", params.offset_y);
    out = params;
    return true;
}

bool ParseRuvSkipPrepare(QString const& /*code*/, QMap<QString, QVariant> const& sections, VosVariant& out) {
    RuvSkipPrepare params;
    SectionKeys const keys(sections, QStringLiteral("RuvSkipPrepare"));
    keys.read("params.skip_prepare", params.skip_prepare);
    keys.read("params.prepare_range", params.prepare_range);
    double degrees = 8;
    keys.read("params.prepare_angle", degrees);
    params.prepare_angle = degrees * algo::kDegToRad;
    out = params;
    return true;
}

bool ParseRuvMqttParams(QString const& /*code*/, QMap<QString, QVariant> const& sections, VosVariant& out) {
    RuvMqttParams params;
    SectionKeys const keys(sections, QStringLiteral("RuvMqtt"));
    keys.read("params.device_num", params.device_num);
    keys.read("params.mac_addr", params.mac_addr);
    keys.read("params.mqttServerIP", params.mqttServerIP);
    keys.read("params.mqttServerPort", params.mqttServerPort);
    keys.read("params.mqttPubTopic", params.mqttPubTopic);
    keys.read("params.sensorPort", params.sensorPort);
    keys.read("params.sensorBaudrate", params.sensorBaudrate);
    keys.read("params.sensorReadTimeout", params.sensorReadTimeout);
    keys.read("params.sensorWriteTimeout", params.sensorWriteTimeout);
    out = params;
    return true;
}

bool ParseRuvMetrialSafe(QString const& /*code*/, QMap<QString, QVariant> const& sections, VosVariant& out) {
    RuvMetrialSafe params;
    SectionKeys const keys(sections, QStringLiteral("RuvMetrialSafe"));
    keys.read("params.angle_limit", params.angle_limit);
    keys.read("params.max_offset", params.max_offset);
    out = params;
    return true;
}

bool ParseRuvPointCloudCheckParams(QString const& /*code*/, QMap<QString, QVariant> const& sections, VosVariant& out) {
    RuvPointCloudCheck params;
    SectionKeys const keys(sections, QStringLiteral("RuvPointCloudCheck"));
    keys.read("params.wishbones_height", params.wishbones_height);
    keys.read("params.point_max_threshold", params.point_max_threshold);
    keys.read("params.min_x", params.min_x);
    keys.read("params.min_y", params.min_y);
    keys.read("params.max_x", params.max_x);
    keys.read("params.max_y", params.max_y);
    out = params;
    return true;
}

}  // namespace convoy
