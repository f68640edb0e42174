/*
 * Runs one piece of work and publishes its outcome as a status that waiters watch. Exec() calls
 * the work and the callback unlocked, then writes the record under the mutex and wakes the
 * waiters. MarkNotQueued() ends a wait the same way without running the work.
 */
#include "yqTwinhost/Channel.h"

#include "yqTwinhost/EventLoop.h"

#include <chrono>

namespace asyn_source {

Channel::Channel(std::string const& first, std::string const& second, std::function<int()> work)
    : m_first(first), m_second(second), m_work(std::move(work)), m_created(GetCurMsTimestamp()) {}

void Channel::SetResultCallback(ChannelResultCallback cb) { m_callback = std::move(cb); }

int Channel::Exec() {
    int const result = m_work();
    std::uint64_t const now = GetCurMsTimestamp();
    if (result > 0) {
        // The mutex is not held here, so the callback may call GetResultInfo(); it still sees the
        // record from before this result.
        if (m_callback) {
            m_callback(m_first, m_second, static_cast<unsigned long>(m_created), static_cast<unsigned long>(now));
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_result.result = result;
        // Time spent in the queue counts too: created at 1000 and finished at 1250 gives 250, even
        // if the work itself took 50.
        m_result.elapsed = now - m_created;
        m_result.status = kChannelDone;
    } else {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_result.status = kChannelFailed;
    }
    m_finished.notify_all();
    return result;
}

void Channel::Wait(unsigned int ms) {
    std::unique_lock<std::mutex> lock(m_mutex);
    auto finished = [this] { return m_result.status >= kChannelDone; };
    if (finished()) {
        return;
    }
    if (ms == 0) {
        m_finished.wait(lock, finished);
        return;
    }
    // steady_clock is CLOCK_MONOTONIC on Linux, the clock the runtime measures with.
    if (!m_finished.wait_for(lock, std::chrono::milliseconds(ms), finished)) {
        m_result.status = kChannelTimedOut;
    }
}

stChannelResult Channel::GetResultInfo() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_result;
}

void Channel::MarkNotQueued() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_result.status = kChannelNotQueued;
    }
    m_finished.notify_all();
}

}  // namespace asyn_source
