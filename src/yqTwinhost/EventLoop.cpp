#include "yqTwinhost/EventLoop.h"

#include <time.h>

namespace asyn_source {

std::uint64_t GetCurMsTimestamp() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

EventLoop::EventLoop() : m_quit(false) {}

EventLoop::~EventLoop() = default;

void EventLoop::Loop() {
    std::vector<std::function<void()>> batch;
    while (!m_quit.load()) {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return !m_pending.empty() || m_quit.load(); });
            if (m_pending.empty()) {
                return;  // woken by Quit() with nothing to run
            }
            batch.swap(m_pending);
        }
        for (auto& fn : batch) {
            fn();
        }
        batch.clear();
    }
}

void EventLoop::Quit() {
    m_quit.store(true);
    // Taking the mutex orders the flag with a Loop() that is about to wait, so the wake-up is not lost.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_wake.notify_all();
}

void EventLoop::Append(std::function<void()> fn) {
    if (m_quit.load()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pending.push_back(std::move(fn));
    }
    m_wake.notify_one();
}

}  // namespace asyn_source
