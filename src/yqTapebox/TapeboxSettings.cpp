// The recorder module's folders and the top camera section of the installation file.
#include "yqTapebox/TapeboxSettings.h"

#include <QFile>
#include <QStringList>

#include <cmath>
#include <cstdlib>
#include <map>

#include "yqCommon/ConfigReader.h"
#include "yqCommon/DataRoot.h"
#include "yqCommon/VosVariant.h"

namespace tapebox {
namespace {

std::string tapeboxTextOf(QMap<QString, QVariant> const& groups, QString const& group, QString const& key) {
    QMap<QString, QVariant> const section = groups.value(group).toMap();
    auto it = section.constFind(key);
    if (it == section.constEnd()) return std::string();
    QVariant const& value = it.value();
    // Qt's INI reader splits a value at commas; a path keeps its commas.
    QString const text =
        value.type() == QVariant::StringList ? value.toStringList().join(QStringLiteral(", ")) : value.toString();
    return text.trimmed().toStdString();
}

// One INI section as read: its name and its keys with their raw texts.
struct TapeboxIniSection {
    QString name;
    std::map<QString, QString> keys;
};

// The sections of an INI text in file order (Qt's reader sorts them, and the file's order decides
// which camera section counts). Lines starting with ';' or '#' are comments; "key=value" outside any
// section is ignored; quotes around a value are removed.
std::vector<TapeboxIniSection> tapeboxSectionsInOrder(QString const& text) {
    std::vector<TapeboxIniSection> sections;
    for (QString line : text.split(QLatin1Char('\n'))) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#'))) continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            sections.push_back(TapeboxIniSection{line.mid(1, line.size() - 2).trimmed(), {}});
            continue;
        }
        int const eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0 || sections.empty()) continue;
        QString value = line.mid(eq + 1).trimmed();
        if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"'))) {
            value = value.mid(1, value.size() - 2);
        }
        // The first occurrence of a key in a section counts, as with Qt's reader.
        sections.back().keys.emplace(line.left(eq).trimmed(), value);
    }
    return sections;
}

double tapeboxNumberOf(TapeboxIniSection const& section, char const* key, std::vector<std::string>* problems) {
    auto it = section.keys.find(QLatin1String(key));
    if (it == section.keys.end()) return 0.0;
    bool ok = false;
    double const value = it->second.toDouble(&ok);
    if (ok && std::isfinite(value)) return value;
    if (problems != nullptr) {
        problems->push_back("section " + section.name.toStdString() + ": key " + key + " = \"" +
                            it->second.left(40).toStdString() + "\" is no finite number, read as 0");
    }
    return 0.0;
}

}  // namespace

bool parseTapeboxPaths(QString const& code, QMap<QString, QVariant> const& groups, VosVariant& out) {
    (void)code;
    TapeboxPaths paths;
    paths.data_root = tapeboxTextOf(groups, QStringLiteral("Spool"), QStringLiteral("data_root"));
    paths.point_log = tapeboxTextOf(groups, QStringLiteral("Tapebox"), QStringLiteral("point_log"));
    out = VosVariant(paths);
    return true;
}

TapeboxFolders ResolveTapeboxFolders(TapeboxPaths const& paths) {
    TapeboxFolders folders;
    folders.root = paths.data_root.empty() ? common::dataRoot() : paths.data_root;
    if (!folders.root.empty() && folders.root.back() != '/') folders.root += '/';
    folders.data_log = folders.root + "Data_log";
    folders.params = folders.root + "params/";
    folders.point_log = paths.point_log.empty() ? common::programFolder() + "data.log" : paths.point_log;
    return folders;
}

bool ReadTopCameraSection(std::string const& path, TopCameraCalibration& calibration,
                          std::vector<std::string>* problems) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) return false;
    // An installation file is a few kilobytes; a larger one is not read whole.
    constexpr qint64 kMaxIniBytes = 4 * 1024 * 1024;
    if (file.size() > kMaxIniBytes) {
        if (problems != nullptr) problems->push_back("the file is larger than 4 MiB and is not read");
        return false;
    }
    QString const text = QString::fromUtf8(file.readAll());
    for (TapeboxIniSection const& section : tapeboxSectionsInOrder(text)) {
        if (!section.name.contains(QLatin1String("camera"))) continue;
        auto loc = section.keys.find(QStringLiteral("location"));
        if (loc == section.keys.end()) continue;
        bool ok = false;
        int const location = loc->second.toInt(&ok);
        if (!ok || location != 3) continue;
        TopCameraCalibration found;
        for (char const* key : {"fx", "fy", "cx", "cy"})
            found.intrinsics.push_back(tapeboxNumberOf(section, key, problems));
        for (char const* key : {"k1", "k2", "k3", "k4", "k5"}) {
            found.distortion.push_back(tapeboxNumberOf(section, key, problems));
        }
        for (char const* key : {"camera_x", "camera_y", "camera_z", "camera_yaw", "camera_pitch", "camera_roll"}) {
            found.extrinsics.push_back(tapeboxNumberOf(section, key, problems));
        }
        calibration = std::move(found);
        return true;
    }
    return false;
}

}  // namespace tapebox
