// Plug-in instances and their paced workers.
#include "plugin/inst_controller.h"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <exception>

#include <nlohmann/json.hpp>

#include "basic/logger.h"
#include "plugin/plugin_manager.h"

namespace yqind_libs {
namespace plugin {

// Runs an instance's set-up and periodic step on a thread of its own at a set frequency. start()
// launches loop(), which calls _init() once and then alternates _itvCall() with paceCycle() until
// the atomic running flag is false. stop() only clears that flag, finish() also joins, and a step
// that throws clears it through itvCall().
PacingClock PacingClock::system()
{
    PacingClock clock;
    clock.nowMs = [] {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    clock.sleepMs = [](int ms) {
        // tv_nsec must stay below one second, so 1500 ms becomes 1 s and 500000000 ns.
        timespec request{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
        timespec remaining{};
        while (nanosleep(&request, &remaining) != 0 && errno == EINTR)
            request = remaining;
    };
    return clock;
}

// ---- PluginThread -----------------------------------------------------------------------------------

PluginThread::PluginThread(IInstController* controller) : m_controller(controller), m_clock(PacingClock::system())
{
}

PluginThread::~PluginThread()
{
    finish();
}

void PluginThread::start()
{
    // The old loop must see false or the join would not end. A finished thread still needs
    // joining, since assigning over a joinable std::thread terminates the process.
    m_running.store(false);
    if (m_thread.joinable())
        m_thread.join();
    m_running.store(true);
    m_thread = std::thread(&PluginThread::loop, this);
}

void PluginThread::stop()
{
    m_running.store(false);
}

void PluginThread::finish()
{
    m_running.store(false);
    // A thread cannot join itself, so on the worker this only clears the flag.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

void PluginThread::paceCycle(const PacingClock& clock, double cycleStartMs, double periodMs, double stepMs)
{
    double elapsed = clock.nowMs() - cycleStartMs;
    while (elapsed >= 0 && elapsed < periodMs) {
        // With period 100, elapsed 20 and step 1 this sleeps 77 ms, then goes on in 1 ms steps, so
        // a late wake-up from the long sleep rarely overshoots the period.
        double const rest = periodMs - elapsed - 3 * stepMs;
        if (rest > 0) {
            // A rest below 1 ms casts to 0: no sleep, the clock is just read again.
            int const whole = static_cast<int>(rest);
            if (whole >= 1)
                clock.sleepMs(whole);
        } else {
            clock.sleepMs(static_cast<int>(stepMs));
        }
        elapsed = clock.nowMs() - cycleStartMs;
    }
}

void PluginThread::loop()
{
    try {
        // The result is not used: if init() returns false, the loop keeps turning and _itvCall()
        // answers 0 each cycle.
        m_controller->_init();
    } catch (const std::exception& e) {
        coutError("init", std::string("    !!! caught exception: ") + e.what() + ", inst_name: " +
                              m_controller->inst_name);
        m_running.store(false);
        return;
    } catch (...) {
        coutError("init", "    !!! caught exception, inst_name: " + m_controller->inst_name);
        m_running.store(false);
        return;
    }
    // A frequency of 0 or less has no pacing; it is read as the default 10 per second.
    double const frequency = m_controller->frequency > 0 ? m_controller->frequency : 10;
    // Read once per start(), so a later change of frequency waits for the next start.
    double const periodMs = 1000.0 / frequency;
    double const stepMs = 1.0;
    double cycleStart = m_clock.nowMs();
    while (m_running.load()) {
        m_controller->_itvCall();
        paceCycle(m_clock, cycleStart, periodMs, stepMs);
        // Taken afresh instead of adding the period, so an overlong cycle is not made up by
        // shorter ones.
        cycleStart = m_clock.nowMs();
    }
}

// ---- IInstController --------------------------------------------------------------------------------

IInstController::IInstController(const std::string& name)
{
    if (!name.empty())
        logger.reset(new Logger(name, __DATE__, __TIME__));
    worker.reset(new PluginThread(this));
}

IInstController::~IInstController()
{
    worker.reset();
}

bool IInstController::setParams(const InstParams& params)
{
    auto const it = params.find("mock_mode");
    // A missing key keeps the current mode; a value that is not a boolean, such as the string
    // "true", switches mock mode off.
    if (it != params.end())
        mock_mode = it->second.is_boolean() && it->second.get<bool>();
    return true;
}

void IInstController::uninit()
{
    inited = false;
}

int IInstController::itvCall()
{
    try {
        return mock_mode ? intervalCall_MOCK() : intervalCall();
    } catch (const std::exception& e) {
        coutError("itvCall", std::string("    !!! caught exception: ") + e.what() + ", inst_name: " + inst_name);
    } catch (...) {
        coutError("itvCall", "    !!! caught exception, inst_name: " + inst_name);
    }
    // Only this instance stops; the host and the other instances go on.
    worker->stop();
    return -1;
}

void IInstController::onUpdateData(const DataMap&) {}

int IInstController::intervalCall_MOCK()
{
    return 3;
}

void IInstController::start()
{
    worker->start();
}

void IInstController::stop()
{
    worker->stop();
}

bool IInstController::_init()
{
    if (inited)
        return false;
    // A failed init() leaves the flag false, so the next start() tries again.
    inited = init();
    return inited;
}

int IInstController::_itvCall()
{
    if (!inited)
        return 0;
    return itvCall();
}

void IInstController::subscribeMsgIds(const std::vector<int>& ids)
{
    LSingleton<PluginManager>::getInstance()->regTDataSubscription(ids, plugin_name, inst_name);
}

}  // namespace plugin
}  // namespace yqind_libs
