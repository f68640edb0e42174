// DeviceMaster: the mapping commands (start or stop, incremental, cancel) and the map store's commands
// (map list, erase, recorded-data clean-up).
#include <QByteArray>

#include <chrono>

#include "yqCommon/stTask.h"
#include "yqDriver/DeviceMaster.h"
#include "yqDriver/FileRequestUdpServer.h"
#include "yqDriver/SendLocData.h"
#include "yqFramework/ModuleImpl.h"

namespace driver {
namespace {

constexpr int kStartMapping = 901;
constexpr int kEndMapping = 902;
constexpr int kStartIncMapping = 904;
constexpr int kEndIncMapping = 905;
constexpr int kCancelMapping = 906;

// The name field of `width` bytes at `offset`, up to its first zero byte (the caller checked the length).
std::string nameField(QByteArray const& frame, int offset, int width) {
    QByteArray const field = frame.mid(offset, width);
    int const end = field.indexOf('\0');
    return (end < 0 ? field : field.left(end)).toStdString();
}

}  // namespace

bool DeviceMaster::mappingJobRunning() {
    return mapping_job_.valid() && mapping_job_.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
}

void DeviceMaster::parseStartMapping(QByteArray const& frame) {
    bool const start = frame.at(4) != 0;
    if (mappingJobRunning()) {
        Log(common::info, "Previous mapping thread is still running, waiting for it to finish...");
        parseSendRosServiceResult(start ? 1 : 2, false);
        return;
    }
    mapping_job_ = std::async(std::launch::async, [this, frame] { mappingJob(frame); });
}

void DeviceMaster::mappingJob(QByteArray frame) {
    stTask task;
    if (frame.at(4) != 0) {
        Log(common::info, "start the mapping");
        std::string const name = nameField(frame, 5, 30);
        Log(common::info, "map_name:" + name + "###################");
        if (!mapNameOk(name)) {
            Log(common::info, "not a plain map name: " + name);
            parseSendRosServiceResult(1, false);
            return;
        }
        task.command = kStartMapping;
        task.params = name;
        framework::ModuleImpl::call(YQ_SENDER, "task", task);
        parseSendRosServiceResult(1, true);
        return;
    }
    Log(common::info, "stop the mapping");
    task.command = kEndMapping;
    task_accepted_ = true;
    framework::ModuleImpl::call(YQ_SENDER, "task", task);
    parseSendRosServiceResult(2, task_accepted_.load());
}

void DeviceMaster::parseStartIncMapping(QByteArray const& frame) {
    bool const start = frame.at(4) != 0;
    Log(common::info, start ? "start  inc  mapping" : "stop inc mapping");
    std::string const name = nameField(frame, 5, 30);
    Log(common::info, "map_name:" + name + "###################");
    getDefaultMapName();
    if (!mapNameOk(name)) {
        Log(common::info, "not a plain map name: " + name);
        parseSendRosServiceResult(start ? 7 : 8, false);
        return;
    }
    stTask task;
    task.params = name;
    if (start) {
        if (name != currentMap().first) {
            parseSendRosServiceResult(7, false);
            return;
        }
        task.command = kStartIncMapping;
        framework::ModuleImpl::call(YQ_SENDER, "task", task);
        parseSendRosServiceResult(7, true);
        return;
    }
    task.command = kEndIncMapping;
    task_accepted_ = true;
    framework::ModuleImpl::call(YQ_SENDER, "task", task);
    parseSendRosServiceResult(8, task_accepted_.load());
}

void DeviceMaster::parseExitMapping() {
    Log(common::info, "cancel the mapping");
    stTask task;
    task.command = kCancelMapping;
    framework::ModuleImpl::call(YQ_SENDER, "task", task);
    QByteArray frame = SendLocData().setExitMapping(true);
    writeToSocket(frame);
}

std::string DeviceMaster::mapFolder() const {
    return sources_.dataRoot.empty() ? std::string() : sources_.dataRoot + "/map/";
}

RobotMapStore DeviceMaster::mapStore() const {
    std::string const dataLog = sources_.dataRoot.empty() ? std::string() : sources_.dataRoot + "/Data_log";
    return RobotMapStore(mapFolder(), dataLog,
                         [this](common::LogLevel level, std::string const& text) { Log(level, text); });
}

bool DeviceMaster::searchMap(std::string const& name) { return mapStore().searchMap(name); }

bool DeviceMaster::eraseMap(std::string const& name) { return mapStore().eraseMap(name); }

void DeviceMaster::ClearMapFile() { mapStore().ClearMapFile(sources_.nowSeconds()); }

void DeviceMaster::parseGetMapList() {
    RobotMapStore const store = mapStore();
    Log(common::info, "=== 开始处理获取地图列表请求 ===");
    Log(common::info, "地图目录: " + store.mapFolder());
    Log(common::info, "视觉地图目录: " + store.mapFolder() + "vismap/");
    Log(common::info, "地图列表文件: " + store.mapListFile());
    std::vector<std::string> names;
    if (store.listMaps(names) && store.writeMapList(names)) {
        std::pair<std::string, int> const peer = replyPeer();
        FileRequestUdpServer server([this](QByteArray const& datagram, std::string const& ip,
                                           int port) { writeDatagramTo(datagram, ip, port); },
                                    [this](common::LogLevel level, std::string const& text) { Log(level, text); });
        server.sendMapList(store.mapListFile(), static_cast<std::uint64_t>(sources_.wallMs()), peer.first,
                           std::to_string(peer.second));
        Log(common::info, "地图列表发送请求已提交");
    }
    Log(common::info, "=== parseGetMapList 处理完成 ===");
}

void DeviceMaster::parseGetMapCmd(QByteArray const& frame) {
    std::pair<std::string, int> const peer = replyPeer();
    FileRequestUdpServer server(
        [this](QByteArray const& datagram, std::string const& ip, int port) { writeDatagramTo(datagram, ip, port); },
        [this](common::LogLevel level, std::string const& text) { Log(level, text); });
    server.setMapFolder(mapStore().mapFolder());
    server.handleRequest(frame, peer.first, std::to_string(peer.second));
}

void DeviceMaster::parseGetHeatMap(QByteArray const& frame) {
    std::pair<std::string, int> const peer = replyPeer();
    FileRequestUdpServer server(
        [this](QByteArray const& datagram, std::string const& ip, int port) { writeDatagramTo(datagram, ip, port); },
        [this](common::LogLevel level, std::string const& text) { Log(level, text); });
    server.setMapFolder(mapStore().mapFolder());
    server.handleGetHeatMapRequest(frame, peer.first, std::to_string(peer.second));
}

void DeviceMaster::parseEraseMap(QByteArray const& frame) {
    std::string const name = nameField(frame, 4, 30);
    Log(common::info, "erase map to " + name);
    // The current map may be erased like any other; the look-up only refreshes it.
    getDefaultMapName();
    bool const ok = searchMap(name) && eraseMap(name);
    QByteArray answer = SendLocData().setEraseMap(ok);
    writeToSocket(answer);
    Log(common::info, ok ? "erase map success" : "erase map failed");
}

}  // namespace driver
