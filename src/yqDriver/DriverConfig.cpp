/*
 * Turns the "Driver" sections of the configuration into parameter records, and digs the wheel base
 * out of one of their text fields. ParseDriverConfig walks the sections and has ToDriverConfig
 * fill a record from each, through small helpers that settle what a missing, list or unconvertible
 * value becomes. ParseWheelBase works later on the initParams text, whose commas ToDriverConfig
 * has restored. No state is kept between calls.
 */
#include "yqDriver/DriverConfig.h"

#include <QStringList>

#include <cstdlib>
#include <sstream>
#include <vector>

#include "yqCommon/ConfigReader.h"
#include "yqCommon/VosVariant.h"

namespace driver {
namespace {

bool isList(QVariant const& value) { return value.type() == QVariant::StringList || value.type() == QVariant::List; }

// Integer keys: missing -> `absent`; a list -> `absent`; else Qt's conversion (0 when it fails).
int intOf(QMap<QString, QVariant> const& s, QString const& key, int absent) {
    // canConvert below judges the variant's type, not its text: "abc" passes it and toInt then
    // gives 0, while a missing key gives `absent`.
    if (!s.contains(key)) return absent;
    QVariant const v = s.value(key);
    if (isList(v) || !v.canConvert<int>()) return absent;
    return v.toInt();
}

bool boolOf(QMap<QString, QVariant> const& s, QString const& key) {
    if (!s.contains(key)) return false;
    QVariant const v = s.value(key);
    if (isList(v) || !v.canConvert<bool>()) return false;
    return v.toBool();
}

// Text that is not a number gives 0.0 rather than `absent`, as only the type is tested before the
// conversion.
double doubleOf(QMap<QString, QVariant> const& s, QString const& key, double absent) {
    if (!s.contains(key)) return absent;
    QVariant const v = s.value(key);
    if (isList(v) || !v.canConvert<double>()) return absent;
    return v.toDouble();
}

// A list of several texts has no single text: empty, as QVariant::toString gives it.
std::string textOf(QMap<QString, QVariant> const& s, QString const& key) {
    // A list of exactly one text still counts as that text, so this test has to come before the
    // general list test.
    QVariant const v = s.value(key);
    if (v.type() == QVariant::StringList && v.toStringList().size() == 1) return v.toStringList().front().toStdString();
    if (isList(v)) return std::string();
    return v.toString().toStdString();
}

}  // namespace

void ToDriverConfig(QMap<QString, QVariant> const& s, tagRobotDriverParams& params) {
    params.baundRate = intOf(s, QStringLiteral("baundRate"), 115200);
    params.protocol = textOf(s, QStringLiteral("protocol"));
    if (s.contains(QStringLiteral("initParams"))) {
        QVariant const v = s.value(QStringLiteral("initParams"));
        // The INI reader splits a value at its commas; the tokens are put back together in order.
        params.initParams =
            isList(v) ? v.toStringList().join(QLatin1Char(',')).toStdString() : v.toString().toStdString();
    }
    params.portName = textOf(s, QStringLiteral("portName"));
    params.portCode = textOf(s, QStringLiteral("portCode"));
    params.bindHost = textOf(s, QStringLiteral("bind_host"));
    params.odomType = intOf(s, QStringLiteral("odomType"), 1);
    params.sendLaser = boolOf(s, QStringLiteral("sendLaser"));
    params.wheel_diameter = intOf(s, QStringLiteral("wheel_diameter"), 200);
    // The record's own value serves as the default, so a missing key leaves it unchanged for the
    // INT_MAX test at the end.
    params.timeout = intOf(s, QStringLiteral("timeout"), params.timeout);
    params.use_recv_odom_timestamp = boolOf(s, QStringLiteral("use_recv_odom_timestamp"));
    params.disThre = doubleOf(s, QStringLiteral("disThre"), 1.3);
    // The upload bounds: a value below 1 would remove every upload at once; it keeps the default.
    int const keepMaps = intOf(s, QStringLiteral("upload_keep_maps"), 8);
    int const keepMB = intOf(s, QStringLiteral("upload_keep_mb"), 2048);
    // Unparsable text reaches this point as 0 and so also ends at the default; 1 is the smallest
    // limit accepted.
    params.uploadKeepMaps = keepMaps >= 1 ? keepMaps : 8;
    params.uploadKeepMB = keepMB >= 1 ? keepMB : 2048;
    // INT_MAX stands for "no timeout set" here: protocol "main" then gets 100, while a configured
    // 500 stays. Both fields must have been read before this line.
    if (params.protocol == "main" && params.timeout == INT_MAX) params.timeout = 100;
}

bool ParseDriverConfig(QString const& /*code*/, QMap<QString, QVariant> const& config, VosVariant& result) {
    std::vector<tagRobotDriverParams> records;
    QMap<QString, QVariant> const sections = common::getConfigs(QStringLiteral("Driver"), config);
    for (auto it = sections.cbegin(); it != sections.cend(); ++it) {
        // A fresh record for each section keeps one section's values from leaking into the next
        // where a key is missing.
        tagRobotDriverParams params;
        ToDriverConfig(it.value().toMap(), params);
        records.push_back(params);
    }
    result = VosVariant(records);
    return true;
}

// Splits at commas and lets the first "@1B" token decide, even when its value is bad. The fourth
// character is skipped whatever it is: "@1A:5,@1B:550" gives 550.0, but "@1B550" gives 50.0.
double ParseWheelBase(std::string const& initParams) {
    std::istringstream in(initParams);
    std::string token;
    while (std::getline(in, token, ',')) {
        if (token.compare(0, 3, "@1B") != 0 || token.size() < 3) continue;
        // With three or four characters there is nothing after the skipped one, and substr(4)
        // would throw on a token of three.
        if (token.size() <= 4) return -1.0;
        std::string const value = token.substr(4);
        char const* begin = value.c_str();
        char* end = nullptr;
        double const mm = std::strtod(begin, &end);
        // strtod leaves end at begin when it finds no number; text after a number is ignored, so
        // "550mm" gives 550.
        return end == begin ? -1.0 : mm;
    }
    return -1.0;
}

}  // namespace driver
