/*
 * Turns calls that arrive on the module bus into lines of text that tests can compare, and puts
 * the module that does so in place. loadRecorder replaces the module named Logger with a Recorder,
 * whose constructor ties bus names to handlers. The handlers format their arguments and append
 * them to one list; the reading methods copy, filter or empty that list under the same mutex, so
 * calls may come from several threads. The data center handlers also work on an in-memory map that
 * tests fill and inspect. The mutex is not recursive, so a handler must release it before it calls
 * add.
 */
#include "robot_test_support.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <sstream>

#include "kit/qt_test_app.h"
#include "yqFramework/ModuleFactories.h"
#include "yqFramework/ModuleLoader.h"

namespace robottest {
namespace {

::testing::Environment* const kQtApp = ::testing::AddGlobalTestEnvironment(
    new testkit::QtAppEnvironment("yqRobotTest", {}, [] { unloadEverything(); }));

framework::ModuleImpl* createRecorder(QString const& name) { return new Recorder(name); }

// Stream formatting drops trailing zeros, so a speed of 0.5, 0, 0 reads 0.5,0,0 and expected texts
// stay short; std::to_string would give 0.500000.
std::string speedText(algo::RobotSpeed const& s) {
    std::ostringstream out;
    out << s.vx << "," << s.vy << "," << s.w;
    return out.str();
}

}  // namespace

// The strings are the names under which other modules call, so each has to match the caller's
// spelling exactly. Registration happens in the constructor and initialize only returns 0, so no
// further set-up is needed.
Recorder::Recorder(QString const& name) : framework::ModuleImpl(name) {
    register_interface("log", &Recorder::on_log, this);
    register_interface("task", &Recorder::on_task, this);
    register_interface("exception", &Recorder::on_exception, this);
    register_interface("exception_all", &Recorder::on_exception_all, this);
    register_interface("exception_liftup_only", &Recorder::on_liftup, this);
    register_interface("exception_level", &Recorder::on_level, this);
    register_interface("exception_description", &Recorder::on_description, this);
    register_interface("base_info", &Recorder::on_base_info, this);
    register_interface("control_speed", &Recorder::on_control_speed, this);
    register_interface("rotate_speed", &Recorder::on_rotate_speed, this);
    register_interface("robot_inactive", &Recorder::on_robot_inactive, this);
    register_interface("temporary_stop", &Recorder::on_temporary_stop, this);
    register_interface("set::data_pool", &Recorder::on_data_pool, this);
    register_interface("get::exception_map", &Recorder::on_get_exception_map, this);
    register_interface("get::robot_hard_inactive", &Recorder::on_get_hard_inactive, this);
    register_interface("DB_Get_Data", &Recorder::on_db_get, this);
    register_interface("DB_Save_Data", &Recorder::on_db_save, this);
    register_interface("uuid", &Recorder::on_uuid, this);
    register_interface("set::shape", &Recorder::on_shape, this);
    register_interface("log_params_path", &Recorder::on_log_params_path, this);
    register_interface("send_notice", &Recorder::on_send_notice, this);
}

// Takes the mutex itself, so it must be called without holding it.
void Recorder::add(std::string const& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(text);
}

std::vector<std::string> Recorder::take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    out.swap(events_);
    // The base_info records are dropped along with the texts. A test that needs them has to call
    // takeRecords before take.
    records_.clear();
    return out;
}

std::vector<std::string> Recorder::peek() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy made under the lock, so the caller can walk it while other threads go on
    // recording.
    return events_;
}

std::vector<std::string> Recorder::with(std::string const& prefix) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (std::string const& e : events_) {
        // A text shorter than the prefix compares as unequal and does not throw. An empty prefix
        // matches every text.
        if (e.compare(0, prefix.size(), prefix) == 0) out.push_back(e);
    }
    return out;
}

std::vector<stRobotBase> Recorder::takeRecords() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<stRobotBase> out;
    // Only the records are emptied; the base_info texts stay in the event list.
    out.swap(records_);
    return out;
}

void Recorder::on_log(std::string const& category, common::LogLevel level, std::string const& text) {
    // The level is written as its number, so an error on Platform reads like log Platform 3
    // followed by the text.
    add("log " + category + " " + std::to_string(level) + " " + text);
}
void Recorder::on_task(stTask const& task) {
    // Empty parameters leave no extra blank: command 213 without parameters that needs a response
    // becomes task 213 response.
    add("task " + std::to_string(task.command) + (task.params.empty() ? "" : " " + task.params) +
        (task.need_response ? " response" : ""));
}
void Recorder::on_exception(int module, int code) { add("exception " + std::to_string(module) + "," + std::to_string(code)); }
void Recorder::on_exception_all(int module, int code) {
    add("exception_all " + std::to_string(module) + "," + std::to_string(code));
    // Runs after add has released the mutex, so the callback may use the recorder or trigger
    // further reports. Whatever it causes is listed after this event.
    if (on_all) on_all(module, code);
}
void Recorder::on_liftup(int value) { add("exception_liftup_only " + std::to_string(value)); }
void Recorder::on_level(int level) { add("exception_level " + std::to_string(level)); }
void Recorder::on_description(std::vector<std::string> const& names) {
    std::string text = "exception_description";
    for (auto const& n : names) text += " " + n;
    add(text);
}
void Recorder::on_base_info(stRobotBase const& record) {
    {
        // The inner block ends the lock before add takes the same mutex; one lock over both would
        // deadlock. The record is stored before its text, so whoever sees the text finds the
        // record too.
        std::lock_guard<std::mutex> lock(mutex_);
        records_.push_back(record);
    }
    add("base_info");
}
void Recorder::on_control_speed(algo::RobotSpeed const& speed) { add("control_speed " + speedText(speed)); }
void Recorder::on_rotate_speed(algo::RobotSpeed const& speed) { add("rotate_speed " + speedText(speed)); }
void Recorder::on_robot_inactive(bool value) { add(std::string("robot_inactive ") + (value ? "1" : "0")); }
// The handled flag is left as the caller set it, so recording a stop does not claim to have dealt
// with it.
void Recorder::on_temporary_stop(bool stop, bool& /*handled*/) { add(std::string("temporary_stop ") + (stop ? "1" : "0")); }
void Recorder::on_data_pool(std::string const& key, std::string const& value) { add("set::data_pool " + key + "=" + value); }
void Recorder::on_get_exception_map(std::map<int, int>& out) {
    // Returning without touching out lets another module's answer, or the caller's preset, stand.
    if (!serves_getters) return;
    std::lock_guard<std::mutex> lock(mutex_);
    out = exception_map;
}
void Recorder::on_get_hard_inactive(bool& value) {
    if (serves_getters) value = hard_inactive;
}
void Recorder::on_db_get(std::string key, std::string& value, int& result) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Value and result keep what the caller put in, which is how a data center that is not loaded
    // looks from outside.
    if (!db_answers) return;
    if (!db_ready) {
        result = 2;
        return;
    }
    auto const found = db.find(key);
    value = found == db.end() ? std::string() : found->second;
    // A missing key and a stored empty string both give result 3. A key holding 4 gives the value
    // 4 with result 1.
    result = value.empty() ? 3 : 1;
}
void Recorder::on_db_save(std::string key, std::string value, bool persist) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Writes are dropped silently when the data center is not ready or set to drop them, but
        // the attempt is recorded below in either case. Tests can therefore tell a save that was
        // tried from one that took effect.
        if (db_ready && !db_drops_writes) db[key] = value;
    }
    add("DB_Save_Data " + key + "=" + value + (persist ? " persist" : ""));
}
void Recorder::on_uuid(std::string const& value) { add("uuid " + value); }
void Recorder::on_shape(algo::RobotShapeRect const& shape) {
    std::ostringstream out;
    out << "set::shape " << shape.front << "," << shape.back << "," << shape.left << "," << shape.right;
    add(out.str());
}
void Recorder::on_log_params_path(std::string const& path) { add("log_params_path " + path); }

Recorder* loadRecorder() {
    // Frees the name first, so that the load below creates a new Recorder even when a module
    // called Logger is already there.
    framework::ModuleLoader::unload(QStringLiteral("Logger"));
    framework::MemModuleFactory::instance().registerClass("Logger", &createRecorder);
    if (framework::ModuleLoader::load(QStringLiteral("Logger"), QString()) != 0) return nullptr;
    // The lock covers the lookup only. The caller gets a plain pointer that it does not own and
    // that is valid until the module is unloaded; it is null if the module under that name is not
    // a Recorder.
    QReadLocker locker(&framework::ModuleImpl::s_rw_lock);
    return dynamic_cast<Recorder*>(framework::ModuleImpl::s_modules.value(QStringLiteral("Logger")).get());
}

// Used by the fixtures' TearDown and handed to the Qt test environment as well, so it must cope
// with finding no modules left.
void unloadEverything() {
    for (QString const& name : framework::ModuleImpl::keys()) framework::ModuleLoader::unload(name);
}

}  // namespace robottest

namespace robottest {
void Recorder::on_send_notice(std::string const& kind, std::string const& body) { add("send_notice " + kind + " " + body); }
}  // namespace robottest
