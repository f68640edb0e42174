#pragma once
// The setting records of the dispatch module's INI sections (all but the state machine's, which is
// VkRUVFSMParams.h) and the key reader their parsers share.
//
// Every record is a plain copyable value whose default constructor holds the defaults a missing key
// leaves. A member read from the configuration is named by its record path (as "params.device_num");
// the INI key is the part after the last '.' (SectionKeys::keyOf).
//
// To add a setting: give the record a member with its default, and read it in the record's parser
// (ConfigSections.cpp) with one SectionKeys::read line at the place the key order asks for.

#include <QMap>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "algo/foundation/angle_units.h"
#include "yqCommon/CopyValue.h"

class VosVariant;

namespace convoy {

// Section "MiddleLayer", code "MiddleLayerTripart": the dispatch link.
struct sMiddleLayerConf {
    std::string proto{"RCSv2"};  // only "Third" enables the dispatch link
    std::string serverIp;        // the dispatch system's IPv4 address, dotted text
    std::uint16_t serverPort{9090};
    std::string robotIp{"any"};
    std::uint16_t robotPort{7000};  // the UDP port the node binds
    // The Wi-Fi watchdog's stop and start commands of the link repair: a program and its arguments
    // separated by blanks, run without a shell; empty (the default) runs nothing.
    std::string wifiStopCommand;
    std::string wifiStartCommand;
    // The dispatch servers a map switch may hand the robot to, key "allowed_servers": entries "a.b.c.d"
    // (any port) or "a.b.c.d:port", separated by commas or blanks. Empty (the default): any unicast
    // server, which the node warns about when it starts.
    std::vector<std::string> allowedServers;
    // Key "pin_server_port": the dispatch server's datagrams are taken only from its own port
    // (serverPort, or the port a map switch named) instead of from any port of its address. Off by
    // default: the protocol does not say from which port a server sends.
    bool pinServerPort{false};
};

// Section "ForkLift": fork heights. Keys are read in the order platform, holdon, high lift-up, empty
// holdon; the declaration order differs.
struct sHeights {
    int platform_height{320};
    int high_liftup_height{470};
    int holdon_height{200};
    int empty_holdon_height{0};
};

// Section "RUVVision": vision docking offsets.
struct RuvVisionParams {
    double offset_theta{-0.8};
    double dock_dist1{2.1};
    int loc_type1{114};
    double offset_x{-700.0};
    double offset_y{40.0};
};

// Section "RuvSkipPrepare", code "ShelfFSM": shelf preparation. prepare_angle is written in degrees and
// held in radians.
struct RuvSkipPrepare {
    bool skip_prepare{true};
    double prepare_range{0.5};
    double prepare_angle{8 * algo::kDegToRad};
};

// Section "RuvMqtt": the link that reports sensor samples over MQTT. Held, not used further.
struct RuvMqttParams {
    QString device_num{QStringLiteral("visitingAGV001")};
    QString mac_addr{QStringLiteral("02:5c:71:e6:4a:b8")};
    QString mqttServerIP;
    int mqttServerPort{1883};
    QString mqttPubTopic{QStringLiteral("VKTRN/PRD/VKTRN-P3K6E4/TARVIK/SMP/SENSOR/SAMPLE/RPT")};
    QString sensorPort{QStringLiteral("ttyS0")};
    int sensorBaudrate{9600};
    int sensorReadTimeout{3000};
    int sensorWriteTimeout{3000};
};

// Section "RuvMetrialSafe": material safety limits.
struct RuvMetrialSafe {
    double angle_limit{1.0};
    double max_offset{0.008};
};

// Section "RuvPointCloudCheck": the point-cloud check region. The default max_y lies below the default
// min_y; nothing reads the region yet, so the defaults are kept as they are.
struct RuvPointCloudCheck {
    int wishbones_height{407};
    int point_max_threshold{10};
    double min_x{0.0};
    double min_y{-0.4};
    double max_x{0.4};
    double max_y{-1.2};
};

// The keys of one section, read by record path. Absent keys leave the member as it is; present keys
// go through common::CopyValue with the member's current value as the default.
class SectionKeys {
public:
    // The key map of `section` in the reader's section table; empty when the section is missing.
    SectionKeys(QMap<QString, QVariant> const& sections, QString const& section)
        : keys_(sections.value(section).toMap()) {}
    explicit SectionKeys(QMap<QString, QVariant> keys) : keys_(std::move(keys)) {}

    // The key rule: the part after the last '.' when a '.' stands after the first character, else the
    // whole path ("params.device_num" -> "device_num", ".x" -> ".x").
    static QString keyOf(char const* path) {
        QString const text = QString::fromUtf8(path);
        int const dot = text.lastIndexOf(QLatin1Char('.'));
        return dot > 0 ? text.mid(dot + 1) : text;
    }

    bool has(char const* path) const { return keys_.contains(keyOf(path)); }
    // The raw value (invalid when absent).
    QVariant value(char const* path) const { return keys_.value(keyOf(path)); }

    template <typename T>
    void read(char const* path, T& member) const {
        auto const it = keys_.constFind(keyOf(path));
        if (it == keys_.constEnd()) return;
        T const current = member;
        common::CopyValue(member, it.value(), current);
    }

private:
    QMap<QString, QVariant> keys_;
};

// The parsers, in the configuration reader's form: each ignores the code, always stores a complete
// record of its type in `out` and returns true.
bool parseMiddleLayerTripartConf(QString const& code, QMap<QString, QVariant> const& sections, VosVariant& out);
bool parseForkLiftConf(QString const& code, QMap<QString, QVariant> const& sections, VosVariant& out);
bool ParseRuvVisionParams(QString const& code, QMap<QString, QVariant> const& sections, VosVariant& out);
bool ParseRuvSkipPrepare(QString const& code, QMap<QString, QVariant> const& sections, VosVariant& out);
bool ParseRuvMqttParams(QString const& code, QMap<QString, QVariant> const& sections, VosVariant& out);
bool ParseRuvMetrialSafe(QString const& code, QMap<QString, QVariant> const& sections, VosVariant& out);
bool ParseRuvPointCloudCheckParams(QString const& code, QMap<QString, QVariant> const& sections, VosVariant& out);

}  // namespace convoy
