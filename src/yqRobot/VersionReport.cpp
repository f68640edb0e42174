/*
 * Collects version texts over the module bus and broadcasts them as one JSON notice, again and
 * again. sendVersion() puts its own version in the data pool, fills four more texts from the
 * getters and passes all six to versionNoticeBody(). It then arms a timer that calls it anew, so
 * one call from outside keeps the report going.
 */
#include "yqRobot/VersionReport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include "yqFramework/ModuleImpl.h"

namespace application {

std::string versionNoticeBody(std::string const& backend, std::string const& battery, std::string const& version,
                              std::string const& brd, std::string const& checksum, std::string const& web) {
    QJsonObject body;
    body.insert(QStringLiteral("backend_version"), QString::fromStdString(backend));
    body.insert(QStringLiteral("battery_version"), QString::fromStdString(battery));
    body.insert(QStringLiteral("bralon_version"), QString::fromStdString(version));
    body.insert(QStringLiteral("brd_version"), QString::fromStdString(brd));
    body.insert(QStringLiteral("config_user_version"), QString::fromStdString(checksum));
    body.insert(QStringLiteral("web_version"), QString::fromStdString(web));
    return QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString();
}

void sendVersion(std::string const& version, std::string const& checksum) {
    using framework::ModuleImpl;
    std::string key = "bralon_version";
    ModuleImpl::call(YQ_SENDER, "set::data_pool", key, version);
    // A getter that writes nothing leaves its text empty, and the notice then carries an empty
    // string for it.
    std::string backend, web, battery, brd;
    ModuleImpl::call(YQ_SENDER, "get::backend_version", backend);
    ModuleImpl::call(YQ_SENDER, "get::web_version", web);
    ModuleImpl::call(YQ_SENDER, "get::battery_version", battery);
    ModuleImpl::call(YQ_SENDER, "get::brd_version", brd);
    std::string kind = "version_info";
    std::string body = versionNoticeBody(backend, battery, version, brd, checksum, web);
    ModuleImpl::call(YQ_SENDER, "send_notice", kind, body);
    // The texts are captured by value because the references may be gone when the timer fires.
    // Each run arms one shot.
    QTimer::singleShot(30000, Qt::CoarseTimer, [version, checksum]() { sendVersion(version, checksum); });
}

}  // namespace application
