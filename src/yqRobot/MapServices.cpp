/*
 * Connects the robot module's map work to its helpers. Switch requests from the bus go through
 * onTask() into the queue, and cycle() hands them to MapSwitch one at a time. serverCheck() feeds
 * the same queue with the hot updates ServerMapCheck finds, so both kinds of request are applied
 * on one path. serverCheck() works on a copy of the settings that configure() stored, so
 * configure() has to come first for a check to reach the server. Exceptions from a map change end
 * here as a log line.
 */
#include "yqRobot/MapServices.h"
#include "yqCommon/DataRoot.h"

#include <cstdlib>
#include <sstream>

#include "yqCommon/log_level.h"
#include "yqFramework/ModuleImpl.h"

namespace application {
namespace {

void log(common::LogLevel level, std::string const& text) {
    framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("Logger"), std::string("log"), std::string("Platform"),
                                       level, text);
}

}  // namespace

// config, current, queue and pose are kept as references, so these four objects must outlive this
// one.
MapServices::MapServices(stRobotConfig& config, algo::AtomDataBufferRW<std::string>& current,
                         TaskBuff<stMapChangeTask>& queue,
                         algo::AtomDataBufferRW<algo::orientedpoint<double, double>>& pose,
                         MapSwitch::ExceptionFn exceptions)
    : config_(config),
      current_(current),
      queue_(queue),
      pose_(pose),
      switch_(config, current, &log, std::move(exceptions), MapSwitch::defaultSiteFile()) {}

MapServices::~MapServices() = default;

void MapServices::onTask(stTask const& task) {
    stMapChangeTask request;
    std::string refusal;
    switch (MapSwitch::requestFromTask(task, request, refusal)) {
    case MapSwitch::TaskVerdict::Queued: {
        std::ostringstream text;
        text << "切换地图reloc_pose:" << request.reloc_pose.x << " " << request.reloc_pose.y << " "
             << request.reloc_pose.theta;
        log(common::info, text.str());
        queue_.put(request);
        break;
    }
    case MapSwitch::TaskVerdict::BadName: {
        log(common::error, refusal);
        // A refused name is answered with the result code of a failed map load, so the sender of
        // the task gets an answer although nothing was queued.
        int command = stMapChangeTask::kSwitchRequest;
        int result = MapSwitch::kLoadFailed;
        std::string id = task.task_id;
        framework::ModuleImpl::call(YQ_SENDER, "task_result", command, result, id);
        break;
    }
    case MapSwitch::TaskVerdict::NoRecord:
        log(common::warn, refusal);
        break;
    case MapSwitch::TaskVerdict::NotASwitch:
        break;
    }
}

bool MapServices::apply(stMapChangeTask const& request) {
    try {
        return switch_.apply(request);
    } catch (std::exception const& e) {
        log(common::error, std::string("map change failed: ") + e.what());
    } catch (...) {
        log(common::error, "map change failed");
    }
    // An exception counts as handled: false is kept for a dropped hot update, so a change that
    // threw still returns true.
    return true;
}

bool MapServices::cycle() {
    try {
        if (switch_.loading()) {
            // The result of poll() is not needed: even when the load finishes here, the next
            // request waits for the next cycle.
            switch_.poll();
            return true;
        }
        stMapChangeTask request;
        if (!queue_.take(request)) return true;
        return switch_.begin(request) != MapSwitch::Step::Dropped;
    } catch (std::exception const& e) {
        log(common::error, std::string("map change failed: ") + e.what());
    } catch (...) {
        log(common::error, "map change failed");
    }
    return true;
}

void MapServices::configure(stRobotConfig const& config, controller::MiddleConf const& middle,
                            QString const& downloadFolder) {
    std::lock_guard<std::mutex> lock(settings_mutex_);
    settings_.host = middle.first.host;
    settings_.port = middle.port;
    settings_.robot_id = config.uuid;
    settings_.map_root = common::dataFolder("map");
    settings_.download_folder = downloadFolder.toStdString();
    hot_update_ = config.map_hot_update;
    // Splits the robot type at each dash: A-B-C-D-V2 gives five fields with V2 at index 4, and a
    // type without a dash gives one field.
    std::vector<std::string> fields;
    for (size_t start = 0;;) {
        size_t const dash = config.robot_type.find('-', start);
        fields.push_back(config.robot_type.substr(start, dash == std::string::npos ? std::string::npos : dash - start));
        if (dash == std::string::npos) break;
        start = dash + 1;
    }
    // For the map path /data/maps/site the last slash is at index 10, so the search folder becomes
    // /data/maps/vismap. The size test comes first because shorter types have no fields[4].
    size_t const slash = config.map_path.rfind('/');
    std::string const vision_search =
        fields.size() >= 5 && VisionMapUpdate::CheckRobotType(fields[4]) && slash != std::string::npos
            ? config.map_path.substr(0, slash + 1) + "vismap"
            : std::string();

    // The updater is set up here, at start, so that the first server check finds it ready.
    std::lock_guard<std::mutex> vision_lock(vision_mutex_);
    // A fresh updater replaces whatever an earlier configure() set up, so the unpacking limits
    // must be handed to it again before Init().
    vision_ = VisionMapUpdate();
    vision_.setUnpackLimits(settings_.limits);
    if (!vision_search.empty()) {
        vision_.Init(settings_.host, settings_.port, settings_.robot_id, hot_update_, [](std::string const& name) {
            std::vector<VosVariant> none;
            bool renewal = true;
            framework::ModuleImpl::call(YQ_SENDER, "map_info", none, renewal);
            std::string map = name;
            framework::ModuleImpl::call(YQ_SENDER, "change_map", map);
        });
        vision_.AddVisionMapBySearchDir(vision_search);
    }
}

std::map<std::string, std::string> MapServices::visionMaps() const {
    std::lock_guard<std::mutex> lock(vision_mutex_);
    return vision_.localRoot().empty() ? std::map<std::string, std::string>() : vision_.updateMaps();
}

void MapServices::setUnpackLimits(mapfiles::UnpackLimits const& limits) {
    std::lock_guard<std::mutex> lock(settings_mutex_);
    settings_.limits = limits;
    // Same lock order as in configure(); reversing it in one of the two could deadlock. An
    // existing ServerMapCheck is handed the new limits at the next serverCheck().
    std::lock_guard<std::mutex> vision_lock(vision_mutex_);
    vision_.setUnpackLimits(limits);
}

void MapServices::serverCheck() {
    ServerMapCheck::Settings settings;
    {
        // Only the copy is made under the lock. The hot_update_on hook locks the same mutex during
        // run(), and a std::mutex must not be locked twice by one thread.
        std::lock_guard<std::mutex> lock(settings_mutex_);
        settings = settings_;
    }
    if (settings.map_root.empty()) settings.download_folder.clear();  // no home folder: nothing to compare
    if (!check_) {
        ServerMapCheck::Hooks hooks;
        hooks.log = &log;
        // Read anew at each check, so a later configure() takes effect although the hooks are
        // built only once.
        hooks.hot_update_on = [this]() {
            std::lock_guard<std::mutex> lock(settings_mutex_);
            return hot_update_;
        };
        hooks.queue_empty = [this]() { return queue_.empty(); };
        hooks.current_map = [this]() { return switch_.currentMap(); };
        hooks.latest_pose = [this]() {
            algo::orientedpoint<double, double> pose;
            pose_.getAndClear(pose);
            return pose;
        };
        hooks.put = [this](stMapChangeTask const& task) { queue_.put(task); };
        hooks.vision_update = [this](std::string const& current) {
            std::lock_guard<std::mutex> lock(vision_mutex_);
            return vision_.UpdateFromWeb(current);
        };
        check_ = std::make_unique<ServerMapCheck>(settings, hooks);
    } else {
        check_->updateSettings(settings);
    }
    check_->run();  // catches what the files it reads may throw
}

}  // namespace application
