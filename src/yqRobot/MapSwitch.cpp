#include "yqRobot/MapSwitch.h"

#include "yqCommon/DataRoot.h"

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "algo/foundation/file_funtions.h"
#include "yqCommon/ConfigReader.h"
#include "yqCommon/IniKeyEditor.h"
#include "yqCommon/LocationStatus.h"
#include "yqCommon/stSwitchMapExtends.h"
#include "yqFramework/ModuleImpl.h"
#include "yqMap/AtomicFile.h"
#include "yqMap/MapManager.h"
#include "yqMap/SafeArchive.h"

namespace application {
namespace {

std::string poseText(algo::orientedpoint<double, double> const& p) {
    std::ostringstream text;
    text << p.x << " " << p.y << " " << p.theta;
    return text.str();
}

}  // namespace

struct MapSwitch::PendingLoad {
    stMapChangeTask request;
    std::string path;
    std::future<std::pair<bool, std::vector<VosVariant>>> result;
};

MapSwitch::MapSwitch(stRobotConfig& config, algo::AtomDataBufferRW<std::string>& current, LogFn log,
                     ExceptionFn exceptions, std::string siteFile)
    : config_(config),
      current_(current),
      log_(std::move(log)),
      exceptions_(std::move(exceptions)),
      site_file_(std::move(siteFile)),
      reader_(
          [](std::string const& path, std::vector<VosVariant>& layers) { return MapManager::ReadMap(path, layers); }) {}

MapSwitch::~MapSwitch() {
    if (pending_ && pending_->result.valid()) pending_->result.wait();
}

void MapSwitch::setReader(ReadFn reader) { reader_ = std::move(reader); }

std::string MapSwitch::defaultSiteFile() {
    std::string const params = common::dataFolder("params");
    return params.empty() ? std::string() : params + "config_site.ini";
}

MapSwitch::TaskVerdict MapSwitch::requestFromTask(stTask const& task, stMapChangeTask& request, std::string& refusal) {
    refusal.clear();
    if (task.command != stMapChangeTask::kSwitchRequest) return TaskVerdict::NotASwitch;
    if (!task.extends || task.extends->descriptor != stSwitchMapExtends::kDescriptor) {
        refusal = "switch map task " + task.task_id + " carries no switch-map record; ignored";
        return TaskVerdict::NoRecord;
    }
    auto const* ext = static_cast<stSwitchMapExtends const*>(task.extends.get());
    // The name becomes part of the map path: only a plain file name may, so that no request can point
    // the robot at a file outside its map folder. A name with an extension (B.map) is a plain name.
    if (!mapfiles::isPlainName(ext->map_id)) {
        refusal = "switch map task " + task.task_id + " refused: map name is not a plain file name";
        return TaskVerdict::BadName;
    }
    request = stMapChangeTask();
    request.kind = stMapChangeTask::kSwitchRequest;
    request.task_id = task.task_id;
    request.map_name = ext->map_id;
    request.reloc_pose = ext->reloc_pose;
    return TaskVerdict::Queued;
}

std::string MapSwitch::currentMap() {
    std::string name;
    current_.getAndClear(name);
    return name;
}

void MapSwitch::writeSiteMapPath() {
    if (site_file_.empty()) return;
    // The key is edited in place (operators' comments and the other lines kept) and the file replaced
    // in one rename under its lock, so a crash leaves the old or the new file and a calibration
    // writing the same file at once loses nothing. A failure is not reported: the switch goes on with
    // the path in memory.
    (void)common::editIniFile(site_file_, {{"Robot", "map_path", config_.map_path}});
}

bool MapSwitch::apply(stMapChangeTask const& request) {
    Step const step = begin(request);
    if (step == Step::Loading) {
        pending_->result.wait();
        poll();
    }
    return step != Step::Dropped;
}

MapSwitch::Step MapSwitch::begin(stMapChangeTask const& request) {
    bool const hot = request.kind == stMapChangeTask::kHotUpdate;
    std::string const current = currentMap();
    if (hot && request.map_name != current) return Step::Dropped;

    int kind = request.kind;
    std::string task_id = request.task_id;
    if (!request.map_name.empty()) {
        if (request.map_name == current) {
            log_(common::warn, "Load Same Map.");
        } else if (!mapfiles::isPlainName(request.map_name)) {
            int result = kLoadFailed;
            log_(common::error, "map name refused, not a plain file name; map unchanged");
            framework::ModuleImpl::call(YQ_SENDER, "task_result", kind, result, task_id);
            return Step::Done;
        } else {
            size_t const slash = config_.map_path.rfind('/');
            std::string const folder = slash == std::string::npos ? std::string() : config_.map_path.substr(0, slash + 1);
            config_.map_path = folder + request.map_name;
            current_.set(request.map_name);
            site_write_pending_ = true;
        }
    }

    if (!config_.need_map) {
        log_(common::info, "Do not need map");
        writePendingSiteMapPath();
        after_map_process(request, request.map_name);
        log_(common::info, "Load map " + config_.map_path);
        return Step::Done;
    }

    std::string const path = config_.map_path;
    if (config_.auto_switch_map && !hot && !algo::existFile(path + ".yaml") && !algo::existFile(path + ".pgm")) {
        log_(common::info, "待切换的地图不存在,创建空白地图.");
        if (MapManager::CreateEmptyMap(path)) {
            log_(common::info, "完成空白地图的创建.");
        } else {
            log_(common::error, "创建空白地图失败.");
        }
    }

    auto const cached = cache_.find(path);
    if (hot) {
        // The hot update's layers were read and checked in staging on the server-check thread; the
        // local files are about to be replaced, so they are neither read here on the robot cycle nor
        // kept in the cache, which would otherwise hand the old map to the next switch.
        cache_.erase(path);
        publish(request, request.layers);
        return Step::Done;
    }
    if (cached != cache_.end()) {
        publish(request, cached->second);
        return Step::Done;
    }
    // Reading and decoding a large image takes seconds: it runs on a worker so that the robot cycle
    // (watchdog, speed control) keeps its pace; the worker gets copies only.
    pending_ = std::make_unique<PendingLoad>();
    pending_->request = request;
    pending_->path = path;
    ReadFn reader = reader_;
    pending_->result = std::async(std::launch::async, [reader, path]() {
        std::pair<bool, std::vector<VosVariant>> out;
        out.first = reader(path, out.second);
        return out;
    });
    return Step::Loading;
}

bool MapSwitch::poll() {
    if (!pending_) return true;
    if (pending_->result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
    std::unique_ptr<PendingLoad> const done = std::move(pending_);
    std::pair<bool, std::vector<VosVariant>> loaded;
    try {
        loaded = done->result.get();
    } catch (std::exception const& e) {
        log_(common::error, "reading map " + done->path + " failed: " + e.what());
        loaded.first = false;
    } catch (...) {
        log_(common::error, "reading map " + done->path + " failed");
        loaded.first = false;
    }
    if (!loaded.first) {
        loadFailed(done->request);
        return true;
    }
    cache_[done->path] = loaded.second;
    publish(done->request, loaded.second);
    return true;
}

void MapSwitch::loadFailed(stMapChangeTask const& request) {
    if (site_write_pending_) {
        site_write_pending_ = false;
        log_(common::warn, "map " + config_.map_path + " did not load; the site file keeps the map it names");
    }
    int kind = request.kind;
    int result = kLoadFailed;
    std::string task_id = request.task_id;
    framework::ModuleImpl::call(YQ_SENDER, "task_result", kind, result, task_id);
    exceptions_(610, 1);
    log_(common::info, "Load map " + config_.map_path);
}

void MapSwitch::writePendingSiteMapPath() {
    if (!site_write_pending_) return;
    site_write_pending_ = false;
    writeSiteMapPath();
}

void MapSwitch::publish(stMapChangeTask const& request, std::vector<VosVariant> const& layers) {
    bool const hot = request.kind == stMapChangeTask::kHotUpdate;
    if (!hot) writePendingSiteMapPath();
    int ready = 1;
    framework::ModuleImpl::call(YQ_SENDER, "map_ready", ready);
    if (hot) {
        for (auto it = request.files.cbegin(); it != request.files.cend(); ++it) {
            update_map_file(it.key().toStdString(), it.value().toStdString());
        }
        std::vector<VosVariant> hot_layers = layers;
        bool renewal = true;
        framework::ModuleImpl::call(YQ_SENDER, "map_info", hot_layers, renewal);
        log_(common::info, "use hot map!");
    } else {
        std::vector<VosVariant> copy = layers;
        bool renewal = false;
        framework::ModuleImpl::call(YQ_SENDER, "map_info", copy, renewal);
    }
    after_map_process(request, request.map_name);
    log_(common::info, "Load map " + config_.map_path);
}

void MapSwitch::after_map_process(stMapChangeTask const& request, std::string name) {
    size_t const dot = name.rfind('.');
    if (dot != std::string::npos) name = name.substr(0, dot);
    framework::ModuleImpl::call(YQ_SENDER, "change_map", name);
    if (request.kind != stMapChangeTask::kSwitchRequest) {
        common::emLocationStatus status = common::NOT_LOCATED;
        framework::ModuleImpl::call(YQ_SENDER, "location_flag", status);
    }
    log_(common::info, "map change initial_pose:" + poseText(request.reloc_pose));
    algo::RobotState state;
    state.x = request.reloc_pose.x;
    state.y = request.reloc_pose.y;
    state.theta = request.reloc_pose.theta;
    framework::ModuleImpl::call(YQ_SENDER, "initial_pose", state);
    int ready = 0;
    framework::ModuleImpl::call(YQ_SENDER, "map_ready", ready);
    common::ConfigReader::instance().setConfigByCode(QStringLiteral("Base"), config_);
    if (request.kind == stMapChangeTask::kSwitchRequest) {
        int command = 14;
        int result = 0;
        std::string id = request.task_id;
        framework::ModuleImpl::call(YQ_SENDER, "task_result", command, result, id);
    }
    std::string current = currentMap();
    framework::ModuleImpl::call(YQ_SENDER, "map_id", current);
}

void MapSwitch::update_map_file(std::string const& source, std::string const& target) {
    if (!QFileInfo::exists(QString::fromStdString(source))) {
        std::remove(target.c_str());
        log_(common::info, "update map rm " + target);
        return;
    }
    bool const existed = QFileInfo::exists(QString::fromStdString(target));
    std::string error;
    // The lock is taken on the file being read, which both the blank-map creation and other processes
    // that copy map files lock the same way; the target is replaced by one rename.
    if (!mapfiles::copyFileAtomic(source, target, true, &error)) {
        log_(common::error, "when update src map:" + source + " tar: " + target + " have error:" + error);
        return;
    }
    log_(common::info, std::string(existed ? "update map overwrite src:" : "update map copy src:") + source +
                           " to tar: " + target);
}

}  // namespace application
