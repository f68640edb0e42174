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

class FleetProbe : public framework::ModuleImpl {
public:
    explicit FleetProbe(QString const& name) : framework::ModuleImpl(name) {
        register_interface("task", &FleetProbe::task, this);
        register_interface("robot_message", &FleetProbe::robot_message, this);
    }
    int initialize() override { return 0; }
    void uninitialize() override {}

    void task(stTask const& t) {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_tasks.push_back(t);
    }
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
