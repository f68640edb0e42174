/*
 * Collects log lines in one bounded queue shared by the whole process. The factory callback builds
 * a module whose "log" handler appends each line under one mutex and then runs the test's hook
 * under another. The free functions copy or clear that same queue, so lines outlive the module
 * that stored them.
 */
#include "kit/log_recorder.h"

#include <QString>

#include <deque>
#include <mutex>

#include "yqCommon/log_level.h"
#include "yqFramework/ModuleFactories.h"
#include "yqFramework/ModuleImpl.h"

namespace testkit {
namespace {

std::mutex g_mutex;
std::deque<LogLine> g_lines;
std::mutex g_hook_mutex;  // held through a hook's call, so that removing it waits for the call
std::function<void(LogLine const&)> g_hook;

class LogRecorder : public framework::ModuleImpl {
public:
    explicit LogRecorder(QString const& name) : framework::ModuleImpl(name) {
        register_interface("log", &LogRecorder::log, this);
    }
    int initialize() override { return 0; }
    void uninitialize() override {}

    void log(std::string const& category, common::LogLevel level, std::string const& text) {
        framework::Sender const* sender = framework::ModuleImpl::sender();
        LogLine line{category, static_cast<int>(level), text, sender ? sender->caller : std::string("<none>")};
        {
            // Released before the hook runs, so a hook can call logLines() without deadlock.
            std::lock_guard<std::mutex> lock(g_mutex);
            g_lines.push_back(line);
            if (g_lines.size() > 50000) g_lines.pop_front();
        }
        std::lock_guard<std::mutex> hook(g_hook_mutex);
        if (g_hook) g_hook(line);
    }
};

framework::ModuleImpl* createLogRecorder(QString const& name) { return new LogRecorder(name); }

}  // namespace

void registerLogRecorder() {
    // The static's initializer runs once, even with concurrent callers, so repeated calls register
    // nothing more.
    static bool const registered = [] {
        framework::MemModuleFactory::instance().registerClass("Logger", &createLogRecorder);
        return true;
    }();
    (void)registered;
}

std::vector<LogLine> logLines() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return std::vector<LogLine>(g_lines.begin(), g_lines.end());
}

void clearLogLines() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lines.clear();
}

// Must not be called from inside the hook: log() holds g_hook_mutex then, and it is not recursive.
void setLogLineHook(std::function<void(LogLine const&)> hook) {
    std::lock_guard<std::mutex> lock(g_hook_mutex);
    g_hook = std::move(hook);
}

}  // namespace testkit
