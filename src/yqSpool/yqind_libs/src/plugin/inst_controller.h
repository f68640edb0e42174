#pragma once
// Plug-in instances and their paced workers.
//
// An instance is the working object of a plug-in library: a class derived from IInstController and
// registered in the class registry under the base name "inst". Its plug-in creates it, hands it its
// parameters, names it, binds its data callback and starts it. Every instance owns one PluginThread,
// which runs init() once and then the periodic step at `frequency` calls per second until stopped.
//
// Threading: init(), intervalCall() and intervalCall_MOCK() run on the instance's worker;
// onUpdateData() runs on the thread that delivers data through the plug-in manager, concurrently with
// the worker, so a derived class guards the state both touch. start(), stop() and destruction of one
// instance are called from one controlling thread.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/any.hpp>
#include <boost/shared_ptr.hpp>
#include <nlohmann/json_fwd.hpp>

namespace yqind_libs {

class Logger;

namespace plugin {

using DataMap = std::unordered_map<int, boost::any>;
using InstParams = std::map<std::string, nlohmann::json>;

// The time source and sleep of a worker's pacing; the defaults read the monotonic clock and sleep
// with nanosleep (resumed after a signal).
struct PacingClock {
    std::function<double()> nowMs;
    std::function<void(int)> sleepMs;
    static PacingClock system();
};

class IInstController;

class PluginThread {
public:
    explicit PluginThread(IInstController* controller);
    // Clears the running flag and waits for the thread when one was started.
    ~PluginThread();
    PluginThread(const PluginThread&) = delete;
    PluginThread& operator=(const PluginThread&) = delete;

    // Ends a running loop (waiting for its thread), then starts a new thread running loop().
    void start();
    // The loop ends after its current cycle; nobody waits.
    void stop();
    // Stops the loop and waits for its thread; the owner calls it before the instance's derived part
    // is destroyed, so no step runs on a half-destroyed instance.
    void finish();
    bool running() const { return m_running.load(); }
    // Replaces the pacing clock; only before start().
    void setClock(PacingClock clock) { m_clock = std::move(clock); }

    // Waits until `periodMs` has passed since `cycleStartMs`: sleeps the whole milliseconds of
    // period - elapsed - 3 x step while that is at least 1, then `stepMs` at a time. A cycle already
    // longer than the period (or a negative elapsed time) does not sleep.
    static void paceCycle(const PacingClock& clock, double cycleStartMs, double periodMs, double stepMs);

private:
    void loop();

    IInstController* m_controller;  // not owned
    PacingClock m_clock;
    std::atomic<bool> m_running{false};
    std::thread m_thread;
};

class IInstController {
public:
    // A non-empty `name` creates the instance's logger; the worker is created, not started.
    explicit IInstController(const std::string& name);
    virtual ~IInstController();

    // Reads "mock_mode" (true only for a JSON boolean true); derived classes read their own keys.
    virtual bool setParams(const InstParams& params);
    // The one-time set-up, on the worker.
    virtual bool init() = 0;
    virtual void uninit();
    // One periodic step: intervalCall_MOCK() in mock mode, else intervalCall(). An exception out of it
    // is reported through coutError and stops this instance's worker; the host process lives on.
    // Returns -1 then.
    virtual int itvCall();
    virtual void onUpdateData(const DataMap& data);
    virtual int intervalCall() = 0;
    virtual int intervalCall_MOCK();

    void start();
    void stop();
    // init() once: false without calling it when already initialised.
    bool _init();
    // itvCall() when initialised, else 0.
    int _itvCall();
    // Subscribes this instance (by plugin_name and inst_name) to the ids at the process's manager.
    void subscribeMsgIds(const std::vector<int>& ids);
    PluginThread& pluginThread() { return *worker; }

    std::string plugin_name;
    bool inited = false;
    bool mock_mode = false;
    std::string inst_name;
    std::function<void(const DataMap&)> data_callback;
    boost::shared_ptr<Logger> logger;
    std::unique_ptr<PluginThread> worker;
    int frequency = 10;
};

}  // namespace plugin
}  // namespace yqind_libs
