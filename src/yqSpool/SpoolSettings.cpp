// Settings of the mapping module: the "Spool" section and the folders under the data root.
#include "yqSpool/SpoolSettings.h"

#include <thread>

#include "yqCommon/ConfigReader.h"
#include "yqCommon/VosVariant.h"

namespace Spool {

namespace {

// A switch of the section: on for "1" or "true", off for "0" or "false" (any case, blanks around);
// no key, or any other value, keeps `fallback`.
bool SwitchOn(QMap<QString, QVariant> const& keys, QString const& name, bool fallback) {
    QString const value = keys.value(name).toString().trimmed().toLower();
    if (value == QStringLiteral("1") || value == QStringLiteral("true")) return true;
    if (value == QStringLiteral("0") || value == QStringLiteral("false")) return false;
    return fallback;
}

}  // namespace

bool parseSpoolConfig(QString const&, QMap<QString, QVariant> const& config, VosVariant& out) {
    SpoolSettings settings;
    QMap<QString, QVariant> const keys =
        common::getConfigs(QStringLiteral("Spool"), config).value(QStringLiteral("Spool")).toMap();
    settings.data_root = keys.value(QStringLiteral("data_root")).toString().trimmed().toStdString();
    bool ok = false;
    int const port = keys.value(QStringLiteral("build_service_port")).toInt(&ok);
    if (ok && port > 0 && port < 65536) settings.build_service_port = port;
    double const minutes = keys.value(QStringLiteral("build_service_timeout_min")).toDouble(&ok);
    // At most a day: anything longer is a typing error, and the milliseconds must stay in range.
    if (ok && minutes > 0 && minutes <= 24 * 60) settings.build_service_timeout_min = minutes;
    settings.revisit_search = SwitchOn(keys, QStringLiteral("revisit_search"), settings.revisit_search);
    settings.odometry_scale_calibration =
        SwitchOn(keys, QStringLiteral("odometry_scale_calibration"), settings.odometry_scale_calibration);
    out = VosVariant(settings);
    return true;
}

SpoolFolders ResolveFolders(std::string const& data_root, std::string const& program_folder) {
    std::string root = data_root;
    if (root.empty()) root = (program_folder.empty() ? std::string(".") : program_folder) + "/..";
    if (root.back() != '/') root += '/';
    SpoolFolders f;
    f.root = root;
    f.map = root + "map/";
    f.vismap = root + "map/vismap/";
    f.data = root + "dariz/data/";
    f.log = root + "log/slam2d/";
    f.data_log = root + "Data_log";
    f.pose_raw = root + "bin/pose_raw.txt";
    f.resource = root + "VirOdaverUza/";
    return f;
}

SpoolClock::SpoolClock()
    : sleep_for([](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }),
      wait_slice([](std::future<bool>& done, std::chrono::milliseconds slice) {
          return done.wait_for(slice) == std::future_status::ready;
      }) {}

}  // namespace Spool
