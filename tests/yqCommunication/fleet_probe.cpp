/*
 * Keeps a record of what a loaded module hears, so that tests can inspect it afterwards. The
 * handlers copy incoming values into file-level lists under one mutex, and the free functions
 * return copies of those lists under the same mutex, so a test may read while another thread
 * delivers. The static registrar supplies the factory that the install function loads by name. The
 * loaded module outlives a test, so its lists and hook have to be cleared between tests.
 */
#include "fleet_probe.h"

#include <mutex>

#include "yqCommon/ClassFactory.h"
#include "yqFramework/ModuleFactories.h"
#include "yqFramework/ModuleImpl.h"
#include "yqFramework/ModuleLoader.h"

namespace commtest {
namespace {

std::mutex g_probeMutex;
std::vector<stTask> g_probeTasks;
std::vector<rcs::RobotMessage> g_probeMessages;
std::vector<stTask> g_probeLocalTasks;
std::vector<std::string> g_probeEvents;
std::function<void(stTask const&)> g_probeHook;

// Takes g_probeMutex itself. The mutex is not recursive, so a caller that already holds it would
// deadlock.
void probeEvent(std::string text) {
    std::lock_guard<std::mutex> lock(g_probeMutex);
    g_probeEvents.push_back(std::move(text));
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
        // The hook is copied under the lock and called after its release, so it may itself call
        // tasks() or setTaskHook(). The task is already in the list when the hook runs.
        std::function<void(stTask const&)> hook;
        {
            std::lock_guard<std::mutex> lock(g_probeMutex);
            g_probeTasks.push_back(t);
            hook = g_probeHook;
        }
        if (hook) hook(t);
    }
    void local_task(stTask const& t) {
        {
            std::lock_guard<std::mutex> lock(g_probeMutex);
            g_probeLocalTasks.push_back(t);
        }
        probeEvent("local_task " + t.task_id + " " + std::to_string(t.command));
    }
    void control_speed(algo::RobotSpeed const& s) { probeEvent("control_speed " + std::to_string(s.vx)); }
    // std::to_string writes six decimals: x = 1.5 is recorded as "position_setter 1.500000".
    void position_setter(algo::orientedpoint<double, double> const& p) {
        probeEvent("position_setter " + std::to_string(p.x));
    }
    void set_shape(algo::RobotShapeRect const& s) { probeEvent("set::shape " + std::to_string(s.front)); }
    void logical_material(int a, int b) {
        probeEvent("set::logical_material " + std::to_string(a) + " " + std::to_string(b));
    }
    void wcs_status(int a, int b) { probeEvent("wcs_status " + std::to_string(a) + " " + std::to_string(b)); }
    void robot_message(rcs::RobotMessage const& m) {
        std::lock_guard<std::mutex> lock(g_probeMutex);
        g_probeMessages.push_back(m);
    }
};

common::ClassRegistrar<framework::MemModuleFactory> const g_probe(
    "FleetProbe", [](QString const& name) -> framework::ModuleImpl* { return new FleetProbe(name); });

}  // namespace

void installFleetProbe() {
    if (!framework::ModuleLoader::contains("FleetProbe")) framework::ModuleLoader::load("FleetProbe", QString());
}

void clearFleetProbe() {
    std::lock_guard<std::mutex> lock(g_probeMutex);
    g_probeTasks.clear();
    g_probeMessages.clear();
    g_probeLocalTasks.clear();
    g_probeEvents.clear();
    // A hook often captures locals of its test by reference, so it must not stay set after that
    // test.
    g_probeHook = nullptr;
}

std::vector<stTask> localTasks() {
    std::lock_guard<std::mutex> lock(g_probeMutex);
    return g_probeLocalTasks;
}

std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(g_probeMutex);
    return g_probeEvents;
}

void setTaskHook(std::function<void(stTask const&)> hook) {
    std::lock_guard<std::mutex> lock(g_probeMutex);
    g_probeHook = std::move(hook);
}

std::vector<stTask> tasks() {
    std::lock_guard<std::mutex> lock(g_probeMutex);
    return g_probeTasks;
}

std::vector<rcs::RobotMessage> robotMessages() {
    std::lock_guard<std::mutex> lock(g_probeMutex);
    return g_probeMessages;
}

}  // namespace commtest
