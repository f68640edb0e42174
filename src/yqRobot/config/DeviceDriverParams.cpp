/*
 * Turns the "DeviceDriver" configuration sections into a list of device records.
 * ParseDeviceDriverConfig() picks the sections and names the records, and ToDeviceDriverConfig()
 * fills in the rest from each section's keys. A missing key falls back to a default, so an
 * incomplete section still yields a record.
 */
#include "yqRobot/config/DeviceDriverParams.h"

#include <QStringList>

#include "yqCommon/ConfigReader.h"
#include "yqCommon/VosVariant.h"
#include "yqCommon/config/MemberReader.h"

using config_detail::readMember;
using config_detail::text;

void ToDeviceDriverConfig(QVariantMap const& s, DeviceDriver::DeviceDriverParams& params) {
    // "portName" is tested first, so a section with both keys becomes a serial link.
    if (s.contains(QStringLiteral("portName"))) {
        DeviceDriver::SerialParams serial;
        serial.portName = text(s, "portName");
        serial.baudRate = readMember(s, QStringLiteral("serial_params.baudRate"), 115200);
        serial.parity = readMember(s, QStringLiteral("serial_params.parity"), 2);
        params.link = serial;
    } else if (s.contains(QStringLiteral("ipAddress"))) {
        DeviceDriver::TcpParams tcp;
        tcp.ipAddress = text(s, "ipAddress");
        tcp.port = s.value(QStringLiteral("port")).toInt();
        params.link = tcp;
    }
    params.protocol = text(s, "protocol");
    params.portCode = text(s, "portCode");
    if (s.contains(QStringLiteral("deviceIds"))) {
        // "1 2  5" gives {1, 2, 5}: double blanks are skipped and the set drops repeats. A piece
        // that is not a number is stored as 0, and a blank text adds nothing.
        for (QString const& piece : s.value(QStringLiteral("deviceIds")).toString().split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            params.deviceIds.insert(piece.toInt(nullptr, 10));
        }
    } else {
        params.deviceIds.insert(1);
    }
    // The record's present value is the default, so an absent key changes nothing.
    params.busId = readMember(s, QStringLiteral("driver_config.busId"), params.busId);
    params.isYQDevice = readMember(s, QStringLiteral("driver_config.isYQDevice"), params.isYQDevice);
}

bool ParseDeviceDriverConfig(QString const& /*code*/, QMap<QString, QVariant> const& groups, VosVariant& out) {
    std::vector<DeviceDriver::DeviceDriverParams> list;
    QMap<QString, QVariant> const sections = common::getConfigs(QStringLiteral("DeviceDriver"), groups);
    for (auto it = sections.cbegin(); it != sections.cend(); ++it) {
        DeviceDriver::DeviceDriverParams params;
        ToDeviceDriverConfig(it.value().toMap(), params);
        params.name = it.key().toUtf8().toStdString();
        list.push_back(params);
    }
    out = list;
    return true;
}
