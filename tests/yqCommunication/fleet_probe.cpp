#include "fleet_probe.h"

#include <mutex>

#include "yqCommon/ClassFactory.h"
#include "yqFramework/ModuleFactories.h"
#include "yqFramework/ModuleImpl.h"
#include "yqFramework/ModuleLoader.h"

namespace commtest {
namespace {

std::mutex g_mutex;
std::vector<stTask> g_tasks;
std::vector<rcs::RobotMessage> g_messages;
std::vector<stTask> g_localTasks;
std::vector<std::string> g_events;
std::function<void(stTask const&)> g_hook;

void event(std::string text) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_events.push_back(std::move(text));
}

class FleetProbe : public framework::ModuleImpl {
public:
    explicit FleetProbe(QString const& name) : framework::ModuleImpl(name) {
        register_interface("task", &FleetProbe::task, this);
        register_interface("robot_message", &FleetProbe::robot_message, this);
        register_interface("local_task", &FleetProbe::local_task, this);
        register_interface("control_speed", &FleetProbe::control_speed, this);
        register_interface("position_setter", &FleetProbe::position_setter, this);
        register_interface("set::shape", &FleetProbe::set_shape, this);
        register_interface("set::logical_material", &FleetProbe::logical_material, this);
        register_interface("wcs_status", &FleetProbe::wcs_status, this);
    }
    int initialize() override { return 0; }
    void uninitialize() override {}

    void task(stTask const& t) {
        std::function<void(stTask const&)> hook;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            g_tasks.push_back(t);
            hook = g_hook;
        }
        if (hook) hook(t);
    }
    void local_task(stTask const& t) {
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            g_localTasks.push_back(t);
        }
        event("local_task " + t.task_id + " " + std::to_string(t.command));
    }
    void control_speed(algo::RobotSpeed const& s) { event("control_speed " + std::to_string(s.vx)); }
    void position_setter(algo::orientedpoint<double, double> const& p) { event("position_setter " + std::to_string(p.x)); }
    void set_shape(algo::RobotShapeRect const& s) { event("set::shape " + std::to_string(s.front)); }
    void logical_material(int a, int b) {
        event("set::logical_material " + std::to_string(a) + " " + std::to_string(b));
    }
    void wcs_status(int a, int b) { event("wcs_status " + std::to_string(a) + " " + std::to_string(b)); }
    void robot_message(rcs::RobotMessage const& m) {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_messages.push_back(m);
    }
};

common::ClassRegistrar<framework::MemModuleFactory> const g_probe(
    "FleetProbe", [](QString const& name) -> framework::ModuleImpl* { return new FleetProbe(name); });

}  // namespace

void installFleetProbe() {
    if (!framework::ModuleLoader::contains("FleetProbe")) framework::ModuleLoader::load("FleetProbe", QString());
}

void clearFleetProbe() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_tasks.clear();
    g_messages.clear();
    g_localTasks.clear();
    g_events.clear();
    g_hook = nullptr;
}

std::vector<stTask> localTasks() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_localTasks;
}

std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_events;
}

void setTaskHook(std::function<void(stTask const&)> hook) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_hook = std::move(hook);
}

std::vector<stTask> tasks() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_tasks;
}

std::vector<rcs::RobotMessage> robotMessages() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_messages;
}

}  // namespace commtest
