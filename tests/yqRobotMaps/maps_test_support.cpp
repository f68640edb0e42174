/*
 * Puts a recording module on the module bus under the name "Logger" and turns each call it
 * receives into one line of text. The handlers registered in the constructor format their
 * arguments and pass them to add(), which appends them under a mutex; the tests read the list
 * through take(), broadcasts() and logged(). loadRecorder() has to run before the code under test
 * sends anything, and the pointer it returns is good only until the module is unloaded.
 */
#include "maps_test_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QReadLocker>

#include <sstream>

#include "kit/qt_test_app.h"
#include "yqFramework/ModuleFactories.h"
#include "yqFramework/ModuleLoader.h"

namespace mapstest {
namespace {

::testing::Environment* const kQtApp = ::testing::AddGlobalTestEnvironment(
    new testkit::QtAppEnvironment("yqRobotMapsTest", {}, [] { unloadEverything(); }));

framework::ModuleImpl* createRecorder(QString const& name) { return new MapRecorder(name); }

}  // namespace

// The names are the ones senders use on the bus, so a changed name here would make the matching
// broadcasts vanish from the record.
MapRecorder::MapRecorder(QString const& name) : framework::ModuleImpl(name) {
    register_interface("log", &MapRecorder::on_log, this);
    register_interface("map_ready", &MapRecorder::on_map_ready, this);
    register_interface("map_info", &MapRecorder::on_map_info, this);
    register_interface("change_map", &MapRecorder::on_change_map, this);
    register_interface("location_flag", &MapRecorder::on_location_flag, this);
    register_interface("initial_pose", &MapRecorder::on_initial_pose, this);
    register_interface("task_result", &MapRecorder::on_task_result, this);
    register_interface("map_id", &MapRecorder::on_map_id, this);
}

void MapRecorder::add(std::string const& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(text);
}

// Swapping empties the record, so each call returns just what came since the last one.
// broadcasts() and logged() leave it in place.
std::vector<std::string> MapRecorder::take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    out.swap(events_);
    return out;
}

std::vector<std::string> MapRecorder::broadcasts() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (auto const& e : events_) {
        // rfind() with position 0 only tests the start of the text, so a broadcast that contains
        // "log " further on is kept.
        if (e.rfind("log ", 0) != 0) out.push_back(e);
    }
    return out;
}

bool MapRecorder::logged(std::string const& part) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto const& e : events_) {
        if (e.rfind("log ", 0) == 0 && e.find(part) != std::string::npos) return true;
    }
    return false;
}

std::vector<VosVariant> MapRecorder::lastLayers() {
    std::lock_guard<std::mutex> lock(mutex_);
    return layers_;
}

void MapRecorder::on_log(std::string const& /*category*/, common::LogLevel level, std::string const& text) {
    add("log " + std::to_string(static_cast<int>(level)) + " " + text);
}
void MapRecorder::on_map_ready(int value) { add("map_ready " + std::to_string(value)); }
void MapRecorder::on_map_info(std::vector<VosVariant> const& layers, bool hot) {
    {
        // The inner block releases the mutex before add() locks it again. std::mutex is not
        // recursive, so holding it across that call would deadlock.
        std::lock_guard<std::mutex> lock(mutex_);
        layers_ = layers;
    }
    add("map_info " + std::to_string(layers.size()) + " hot=" + (hot ? "1" : "0"));
}
void MapRecorder::on_change_map(std::string const& name) { add("change_map " + name); }
void MapRecorder::on_location_flag(common::emLocationStatus const& status) {
    add("location_flag " + std::to_string(static_cast<int>(status)));
}
void MapRecorder::on_initial_pose(algo::RobotState const& state) {
    std::ostringstream text;
    // The stream prints 1.0 as "1", where std::to_string() would give "1.000000".
    text << "initial_pose " << state.x << " " << state.y << " " << state.theta;
    add(text.str());
}
void MapRecorder::on_task_result(int kind, int result, std::string const& id) {
    add("task_result " + std::to_string(kind) + " " + std::to_string(result) + " " + id);
}
void MapRecorder::on_map_id(std::string const& name) { add("map_id " + name); }

MapRecorder* loadRecorder() {
    // Frees the name first, so that the load below creates a new recorder with an empty record.
    framework::ModuleLoader::unload(QStringLiteral("Logger"));
    framework::MemModuleFactory::instance().registerClass("Logger", &createRecorder);
    if (framework::ModuleLoader::load(QStringLiteral("Logger"), QString()) != 0) return nullptr;
    QReadLocker locker(&framework::ModuleImpl::s_rw_lock);
    // Null when the module of that name is no MapRecorder. The read lock guards the shared module
    // table during the lookup.
    return dynamic_cast<MapRecorder*>(framework::ModuleImpl::s_modules.value(QStringLiteral("Logger")).get());
}

void unloadEverything() {
    for (QString const& name : framework::ModuleImpl::keys()) framework::ModuleLoader::unload(name);
}

}  // namespace mapstest
