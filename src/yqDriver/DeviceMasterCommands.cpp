// DeviceMaster: the command dispatcher with its repeat filter, and the current map of the site file.
#include <QSettings>
#include <QStringList>

#include <chrono>
#include <cstdlib>

#include "yqDriver/DeviceMaster.h"
#include "yqDriver/SendLocData.h"

namespace driver {
namespace {

constexpr std::uint64_t kRepeatWindowMs = 500;

// An INI value as text; the INI reader splits a value at its commas, so a list is joined back.
std::string iniText(QSettings& settings, QString const& key) {
    QVariant const v = settings.value(key);
    if (v.type() == QVariant::StringList) return v.toStringList().join(QLatin1Char(',')).toStdString();
    return v.toString().toStdString();
}

}  // namespace

void DeviceMaster::buildCommandTable() {
    commands_[0x14] = Command{"cur_map_name", "Recieve curMapName cmd request", "Duplicate curMapName packet, ignore",
                              nullptr, [this](QByteArray const&) { parseCurMapName(); }};
}

bool DeviceMaster::checkDuplicatePacket(std::string const& name, QByteArray const& frame) {
    auto const now = static_cast<std::uint64_t>(sources_.wallMs());
    auto const found = duplicate_table_.find(name);
    // Unsigned: after the clock was set back the difference is huge and the command is taken.
    if (found != duplicate_table_.end() && now - static_cast<std::uint64_t>(found->second.first) < kRepeatWindowMs) {
        Log(common::info, "Duplicate packet detected for type: " + name);
        return false;
    }
    duplicate_table_[name] = {static_cast<std::int64_t>(now), frame};
    return true;
}

void DeviceMaster::dispatchQueued() {
    std::pair<QByteArray, QByteArray> command;
    while (takeCommand(command)) {
        auto const entry = commands_.find(static_cast<std::uint8_t>(command.first.at(0)));
        if (entry == commands_.end()) continue;
        Command const& c = entry->second;
        std::string reason;
        if (c.check && !c.check(command.second, reason)) {
            Log(common::info, c.receiveLine + ": " + reason);
            continue;
        }
        if (!c.key.empty() && !checkDuplicatePacket(c.key, command.second)) {
            Log(common::info, c.duplicateLine);
            continue;
        }
        Log(common::info, c.receiveLine);
        c.handler(command.second);
    }
}

void DeviceMaster::parseDataMain() {
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(queue_mutex_);
            queue_changed_.wait(lock, [this] { return dispatcher_stopping_ || !command_queue_.empty(); });
            if (dispatcher_stopping_) return;
        }
        dispatchQueued();
    }
}

std::string DeviceMaster::siteFile() const {
    return sources_.homeFolder.empty() ? std::string() : sources_.homeFolder + "/bralon/params/config_site.ini";
}

void DeviceMaster::getDefaultMapName() {
    std::string const file = siteFile();
    if (file.empty()) {
        Log(common::warn, "map_path not found in config file or is empty");
        return;
    }
    QSettings settings(QString::fromStdString(file), QSettings::IniFormat);
    std::string const path = iniText(settings, QStringLiteral("Robot/map_path"));
    std::string const uuid = iniText(settings, QStringLiteral("Robot/uuid"));
    if (path.empty()) {
        Log(common::warn, "map_path not found in config file or is empty");
        return;
    }
    std::size_t const slash = path.rfind('/');
    std::string const name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) {
        Log(common::warn, "Failed to extract map name from path: " + path);
        return;
    }
    setCurrentMap(name, uuid);
    Log(common::info, "Default map name set to: " + name);
}

std::pair<std::string, std::string> DeviceMaster::currentMap() const {
    std::lock_guard<std::mutex> lock(pose_mutex_);
    return {map_name_, map_id_};
}

void DeviceMaster::parseCurMapName() {
    getDefaultMapName();
    QByteArray frame = SendLocData().setCurMapName(currentMap().first);
    writeToSocket(frame);
}

}  // namespace driver
