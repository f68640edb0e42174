#pragma once
// DeviceDriver::DeviceDriverParams: one peripheral device link (serial port or TCP address, protocol,
// device numbers, bus number, own-device flag), one per section whose name begins with "DeviceDriver".
// The data collector registers ParseDeviceDriverConfig under the code "IsTarvikDevice".

#include <QMap>
#include <QString>
#include <QVariant>

#include <set>
#include <string>
#include <variant>
#include <vector>

class VosVariant;

namespace DeviceDriver {

struct SerialParams {
    std::string portName;
    int baudRate{0};
    int parity{0};
};

struct TcpParams {
    std::string ipAddress;
    int port{0};
};

struct DeviceDriverParams {
    std::string portCode;
    std::string protocol;
    std::string name;  // the section's name
    std::set<int> deviceIds;
    int busId{0};
    std::variant<SerialParams, TcpParams> link;
    bool isYQDevice{true};
};

}  // namespace DeviceDriver

// The list of every "DeviceDriver..." section in name order (DeviceDriver10 before DeviceDriver2),
// possibly empty. Always true; the code is not used.
bool ParseDeviceDriverConfig(QString const& code, QMap<QString, QVariant> const& groups, VosVariant& out);

// Fills one record from one section's keys (the name is set by the caller). A section with "portName"
// is a serial link (baud rate 115200 and parity 2 by default), else one with "ipAddress" a TCP link,
// else the link stays. "deviceIds" absent gives {1}; present, its blank-separated numbers.
void ToDeviceDriverConfig(QVariantMap const& section, DeviceDriver::DeviceDriverParams& params);
