// DeviceMaster: the command dispatcher with its repeat filter, and the current map of the site file.
#include <QFileInfo>
#include <QSettings>
#include <QStringList>

#include <chrono>
#include <cstdlib>

#include "yqCommon/stRelocateExtends.h"
#include "yqCommon/stSwitchMapExtends.h"
#include "yqCommon/stTask.h"
#include "yqDriver/DeviceMaster.h"
#include "yqDriver/PoseCan.h"
#include "yqDriver/SendLocData.h"
#include "yqFramework/ModuleImpl.h"
#include "yqMap/SafeArchive.h"

namespace driver {
namespace {

constexpr std::uint64_t kRepeatWindowMs = 500;

// An INI value as text; the INI reader splits a value at its commas, so a list is joined back.
std::string iniText(QSettings& settings, QString const& key) {
    QVariant const v = settings.value(key);
    if (v.type() == QVariant::StringList) return v.toStringList().join(QLatin1Char(',')).toStdString();
    return v.toString().toStdString();
}

// True when bytes 2 .. length-2 XOR to byte length-1, for a frame of at least `length` bytes.
bool fixedFrameOk(QByteArray const& frame, int length, std::string& reason) {
    if (frame.size() < length) {
        reason = "frame of " + std::to_string(frame.size()) + " bytes, " + std::to_string(length) + " needed";
        return false;
    }
    unsigned char x = 0;
    for (int i = 2; i < length - 1; ++i) x ^= static_cast<unsigned char>(frame[i]);
    if (x != static_cast<unsigned char>(frame[length - 1])) {
        reason = "CHECK FAILED";
        return false;
    }
    return true;
}

std::int32_t le32(QByteArray const& frame, int at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(frame[at + i]);
    return static_cast<std::int32_t>(v);
}

}  // namespace

void DeviceMaster::buildCommandTable() {
    auto length = [](int n) {
        return [n](QByteArray const& f, std::string& reason) { return fixedFrameOk(f, n, reason); };
    };
    auto add = [this](std::uint8_t type, std::string key, std::string receive, std::string duplicate,
                      std::function<bool(QByteArray const&, std::string&)> check,
                      std::function<void(QByteArray const&)> handler,
                      std::function<void(QByteArray const&, std::string const&)> rejected = nullptr) {
        Command c;
        c.key = std::move(key);
        c.receiveLine = std::move(receive);
        c.duplicateLine = std::move(duplicate);
        c.check = std::move(check);
        c.handler = std::move(handler);
        c.rejected = std::move(rejected);
        commands_[type] = std::move(c);
    };
    add(0x02, "reloc", "Recieve reloc request", "Duplicate reloc packet, ignore", length(17),
        [this](QByteArray const& f) { parseReloc(f); });
    add(0x0C, "map_change", "Recieve MapChange request", "Duplicate map change packet, ignore", length(35),
        [this](QByteArray const& f) { parseMapChange(f); });
    add(0x0D, "start_mapping", "Recieve StartMap cmd request", "Duplicate start mapping packet, ignore", length(36),
        [this](QByteArray const& f) { parseStartMapping(f); });
    add(0x0E, "set_config", "Recieve setConfig cmd request", "Duplicate set config packet, ignore", length(41),
        [this](QByteArray const& f) { parseSetConfig(f); });
    add(0x0F, "", "Recieve getMap cmd request", "", nullptr, [this](QByteArray const& f) { parseGetMapCmd(f); });
    add(0x1A, "", "Recieve getHeatMap cmd request", "", nullptr, [this](QByteArray const& f) { parseGetHeatMap(f); });
    add(0x11, "", "Recieve mapPose cmd request", "", nullptr, [this](QByteArray const& f) { parseMapPose(f); });
    add(0x13, "", "Recieve mapfile cmd request", "", nullptr, [this](QByteArray const& f) { parseMapFile(f); });
    add(0x1D, "", "Recieve mapzipfile cmd request", "", nullptr, [this](QByteArray const& f) { parseMapZipFile(f); });
    add(0x14, "cur_map_name", "Recieve curMapName cmd request", "Duplicate curMapName packet, ignore", nullptr,
        [this](QByteArray const&) { parseCurMapName(); });
    add(0x15, "", "Recieve mapList cmd request", "", nullptr, [this](QByteArray const&) { parseGetMapList(); });
    add(0x16, "exit_mapping", "Recieve exit mappping cmd request", "Duplicate exit mapping packet, ignore", nullptr,
        [this](QByteArray const&) { parseExitMapping(); });
    add(0x17, "erase_map", "Recieve erase map cmd request", "Duplicate erase map packet, ignore", length(35),
        [this](QByteArray const& f) { parseEraseMap(f); });
    add(0x1C, "inc_mapping", "Recieve IncMap cmd request", "Duplicate inc mapping packet, ignore", length(36),
        [this](QByteArray const& f) { parseStartIncMapping(f); });
    add(0x20, "", "Recieve Get Version cmd request", "", length(5),
        [this](QByteArray const& f) { parseGetVersion(f); });
    // A calibration frame is checked over its own length; a refused one is still answered.
    add(
        0x21, "top_camera_calibration", "Recieve top camera calibration cmd request",
        "Duplicate top camera calibration packet, ignore",
        [](QByteArray const& f, std::string& reason) {
            if (f.size() <= 4 || !fixedFrameOk(f, f.size(), reason)) {
                reason = "Top camera calibration CHECK FAILED";
                return false;
            }
            if (f.size() == 5) {
                reason = "Top camera calibration packet is too short";
                return false;
            }
            return true;
        },
        [this](QByteArray const& f) { parseTopCameraCalibration(f); },
        [this](QByteArray const& f, std::string const&) {
            QByteArray answer = SendLocData().setCalibrationResult(0, false, f.size() == 5 ? 998 : 999, {});
            writeToSocket(answer);
        });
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
            if (c.rejected) c.rejected(command.second, reason);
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
    return sources_.dataRoot.empty() ? std::string() : sources_.dataRoot + "/params/config_site.ini";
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

void DeviceMaster::parseReloc(QByteArray const& frame) {
    if (reloc_worker_.valid() && reloc_worker_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        Log(common::info, "Previous reloc thread is still running, waiting for it to finish...");
        return;
    }
    reloc_worker_ = std::async(std::launch::async, [this, frame] { relocWorker(frame); });
}

void DeviceMaster::relocWorker(QByteArray frame) {
    Log(common::info, "start reloc");
    std::int32_t const x = le32(frame, 4);
    std::int32_t const y = le32(frame, 8);
    std::int32_t const theta = le32(frame, 12);
    Log(common::info, "reloc pose:" + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(theta));
    auto extends = std::make_shared<stRelocateExtends>();
    algo::RobotPoseWithCov pose;
    pose.x = static_cast<double>(static_cast<float>(x / 1000.0));
    pose.y = static_cast<double>(static_cast<float>(y / 1000.0));
    pose.theta = static_cast<double>(static_cast<float>(theta / 1000.0));
    pose.cov[0] = pose.cov[1] = pose.cov[2] = 1.0;
    extends->candidates.push_back(pose);
    extends->change_loc_type = -1;
    stTask task;
    task.command = 1;
    task.extends = extends;
    framework::ModuleImpl::call(YQ_SENDER, "task", task);
    Log(common::info, "reloced");
    StartRelocMonitor();
}

void DeviceMaster::StartRelocMonitor() {
    std::lock_guard<std::mutex> lock(monitor_mutex_);
    // A running monitor goes on with its own start time and count.
    if (monitor_running_.load()) return;
    // The previous monitor has ended (its flag was clear); its thread is joined before the next starts.
    if (monitor_thread_.joinable()) monitor_thread_.join();
    reloc_good_count_ = 0;
    monitor_running_ = true;  // reports count from here on
    // The 10 s run from here, not from whenever the thread gets going.
    std::int64_t const start = sources_.steadyMs();
    monitor_thread_ = std::thread([this, start] { relocMonitor(start); });
}

void DeviceMaster::relocMonitor(std::int64_t start) {
    std::unique_lock<std::mutex> lock(stop_mutex_);
    for (;;) {
        // The count is tested before the time: ten good reports seen at the last poll still succeed.
        if (reloc_good_count_.load() >= 10) {
            lock.unlock();
            Reloc_Result(true);
            break;
        }
        if (sources_.steadyMs() - start >= 10000) {
            lock.unlock();
            Reloc_Result(false);
            break;
        }
        if (stop_changed_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stopping_; })) break;
    }
    reloc_good_count_ = 0;
    monitor_running_ = false;
}

void DeviceMaster::Reloc_Result(bool ok) {
    Log(common::info, "send reloc result");
    parseSendRosServiceResult(5, ok);
}

void DeviceMaster::OnLocationStatus(bool good) {
    if (!monitor_running_.load()) return;
    if (good) {
        ++reloc_good_count_;
    } else {
        reloc_good_count_ = 0;
    }
}

void DeviceMaster::parseMapChange(QByteArray const& frame) {
    QByteArray const field = frame.mid(4, 30);
    int const end = field.indexOf('\0');
    std::string const name = (end < 0 ? field : field.left(end)).toStdString();
    Log(common::info, "switch map to " + name);
    getDefaultMapName();
    if (!searchMap(name)) {
        parseSendRosServiceResult(3, false);
        Log(common::info, "switch map failed");
        return;
    }
    broadcastMapSwitch(name);
    parseSendRosServiceResult(3, true);
}

void DeviceMaster::broadcastMapSwitch(std::string const& name) {
    auto extends = std::make_shared<stSwitchMapExtends>();
    extends->map_id = name;
    extends->reloc_pose = algo::orientedpoint<double, double>(0.0, 0.0, 0.0);
    stTask task;
    task.command = 14;
    task.params = name;
    task.extends = extends;
    framework::ModuleImpl::call(YQ_SENDER, "task", task);
}

void DeviceMaster::Task_Switch_Map(std::string const& name) {
    Log(common::info, "switch map to " + name);
    getDefaultMapName();
    if (!searchMap(name) || name == currentMap().first) {
        Log(common::info, "switch map failed");
        return;
    }
    broadcastMapSwitch(name);
}

void DeviceMaster::curMapName(std::string const& name) {
    {
        std::lock_guard<std::mutex> lock(pose_mutex_);
        map_name_ = name;
    }
    Log(common::info, "curMapName:" + name + "###################");
    if (!can_ready_ || !can_sender_) return;
    std::string error;
    pose_can::CurrentPoseFrame frame;
    if (!pose_can::encodeMapName(name, frame, &error) || !can_sender_->sendFrame(frame, &error)) {
        Log(common::error, "Send map name CAN failed: " + error);
    }
}

}  // namespace driver
