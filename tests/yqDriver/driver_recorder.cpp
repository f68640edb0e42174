#include "driver_recorder.h"

#include <mutex>

#include "kit/log_recorder.h"
#include "yqFramework/ModuleFactories.h"
#include "yqFramework/ModuleImpl.h"
#include "yqFramework/ModuleLoader.h"

namespace drivertest {
namespace {

std::mutex g_mutex;
std::vector<algo::RobotState> g_odometry;
std::vector<std::string> g_fed;
std::vector<std::pair<std::string, int>> g_watchers;
std::vector<std::pair<std::string, std::string>> g_pool;
std::vector<stTask> g_tasks;
int g_reads = 0;
int g_result = 0;
std::string g_value;
std::function<void(stTask const&)> g_taskHook;

class Recorder : public framework::ModuleImpl {
public:
    explicit Recorder(QString const& name) : framework::ModuleImpl(name) {
        register_interface("odometry", &Recorder::onOdometry, this);
        register_interface("feed_dog", &Recorder::onFeed, this);
        register_interface("add_to_watcher", &Recorder::onWatch, this);
        register_interface("set::data_pool", &Recorder::onPool, this);
        register_interface("DB_Get_Data", &Recorder::onDbGet, this);
        register_interface("task", &Recorder::onTask, this);
    }
    int initialize() override { return 0; }
    void uninitialize() override {}

private:
    void onOdometry(algo::RobotState const& s) {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_odometry.push_back(s);
    }
    void onFeed(std::string const& name) {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_fed.push_back(name);
    }
    void onWatch(std::string const& name, int ms) {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_watchers.emplace_back(name, ms);
    }
    void onPool(std::string const& key, std::string const& value) {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_pool.emplace_back(key, value);
    }
    void onTask(stTask const& task) {
        std::function<void(stTask const&)> hook;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            g_tasks.push_back(task);
            hook = g_taskHook;
        }
        if (hook) hook(task);
    }
    void onDbGet(std::string key, std::string& value, int& result) {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (key != "autoReloc") return;
        ++g_reads;
        if (g_result == 0) return;
        result = g_result;
        value = g_value;
    }
};

framework::ModuleImpl* createRecorder(QString const& name) { return new Recorder(name); }

}  // namespace

void setTaskHook(std::function<void(stTask const&)> hook) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_taskHook = std::move(hook);
}

void installRecorders() {
    static bool const installed = [] {
        testkit::registerLogRecorder();
        framework::MemModuleFactory::instance().registerClass("DrvRecorder", &createRecorder);
        framework::ModuleLoader::load("Logger", QString());
        framework::ModuleLoader::load("DrvRecorder", QString());
        return true;
    }();
    (void)installed;
    clearRecorded();
}

void clearRecorded() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_odometry.clear();
    g_fed.clear();
    g_watchers.clear();
    g_pool.clear();
    g_tasks.clear();
    g_reads = 0;
    g_result = 0;
    g_value.clear();
    g_taskHook = nullptr;
    testkit::clearLogLines();
}

std::vector<algo::RobotState> odometry() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_odometry;
}
std::vector<std::string> fed() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_fed;
}
std::vector<std::pair<std::string, int>> watchers() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_watchers;
}
std::vector<std::pair<std::string, std::string>> dataPool() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_pool;
}
std::vector<stTask> tasks() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_tasks;
}
int storedPoseReads() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_reads;
}
void setStoredPose(int result, std::string const& value) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_result = result;
    g_value = value;
}

int driverLogLines(std::string const& part) {
    int n = 0;
    for (auto const& line : testkit::logLines()) {
        if (line.category == "driver" && line.text.find(part) != std::string::npos) ++n;
    }
    return n;
}

bool driverLogged(std::string const& part) { return driverLogLines(part) > 0; }

}  // namespace drivertest
