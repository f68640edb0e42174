// Settings of the MIPI camera driver: the "MipiCamera" section.
#include "yqCamera/V2/V2Settings.h"

#include <QCoreApplication>
#include <QMap>
#include <QString>
#include <QVariant>

#include <cstdio>

#include "yqCommon/ConfigReader.h"
#include "yqCommon/VosVariant.h"

namespace mipi {

namespace {

QString const kCode = QStringLiteral("MipiCamera");

void Reject(char const* key, QVariant const& value) {
    std::fprintf(stderr, "MipiCamera: %s = \"%s\" is not valid; the default stays\n", key,
                 value.toString().toStdString().c_str());
}

void ReadText(QMap<QString, QVariant> const& keys, char const* key, std::string& out) {
    QVariant const v = keys.value(QString::fromLatin1(key));
    if (!v.isValid()) return;
    QString const text = v.toString().trimmed();
    if (text.isEmpty()) {
        Reject(key, v);
        return;
    }
    out = text.toStdString();
}

template <typename Int>
void ReadInt(QMap<QString, QVariant> const& keys, char const* key, Int& out, long long lo, long long hi) {
    QVariant const v = keys.value(QString::fromLatin1(key));
    if (!v.isValid()) return;
    bool ok = false;
    long long const n = v.toString().trimmed().toLongLong(&ok);
    if (!ok || n < lo || n > hi) {
        Reject(key, v);
        return;
    }
    out = static_cast<Int>(n);
}

void ReadBool(QMap<QString, QVariant> const& keys, char const* key, bool& out) {
    QVariant const v = keys.value(QString::fromLatin1(key));
    if (!v.isValid()) return;
    QString const t = v.toString().trimmed().toLower();
    if (t == "1" || t == "true" || t == "yes" || t == "on") {
        out = true;
    } else if (t == "0" || t == "false" || t == "no" || t == "off") {
        out = false;
    } else {
        Reject(key, v);
    }
}

}  // namespace

bool parseMipiCameraConfig(QString const&, QMap<QString, QVariant> const& groups, VosVariant& out) {
    V2Settings s;
    QMap<QString, QVariant> const keys = groups.value(kCode).toMap();
    ReadText(keys, "video_device", s.video_device);
    ReadText(keys, "sub_device", s.sub_device);
    ReadText(keys, "pwm_root", s.pwm_root);
    ReadInt(keys, "trigger_pwm_chip", s.trigger_pwm_chip, 0, 1023);
    ReadInt(keys, "trigger_pwm_channel", s.trigger_pwm_channel, 0, 1023);
    ReadInt(keys, "vld_pwm_chip", s.vld_pwm_chip, 0, 1023);
    ReadInt(keys, "vld_pwm_channel", s.vld_pwm_channel, 0, 1023);
    ReadText(keys, "gpio_chip", s.gpio_chip);
    ReadInt(keys, "gpio_line", s.gpio_line, 0, 1023);
    ReadBool(keys, "save_raw_frames", s.save_raw_frames);
    ReadText(keys, "raw_frame_folder", s.raw_frame_folder);
    ReadInt(keys, "dequeue_timeout_ms", s.dequeue_timeout_ms, 1, 60000);
    out = VosVariant(s);
    return true;
}

V2Settings LoadV2Settings() {
    common::ConfigReader& reader = common::ConfigReader::instance();
    reader.registerParser(kCode, parseMipiCameraConfig);
    V2Settings s;
    reader.getConfigByCode(kCode, s);
    if (s.raw_frame_folder.empty()) {
        std::string const program = QCoreApplication::instance() != nullptr
                                        ? QCoreApplication::applicationDirPath().toStdString()
                                        : std::string(".");
        s.raw_frame_folder = program + "/../log/";
    }
    return s;
}

}  // namespace mipi
