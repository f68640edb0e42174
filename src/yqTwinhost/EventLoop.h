#pragma once
// A minimal event loop of the asynchronous runtime: a queue of functions run in arrival order on the
// thread that calls Loop().

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace asyn_source {

// The monotonic clock (CLOCK_MONOTONIC) in milliseconds.
std::uint64_t GetCurMsTimestamp();

// Threading: Loop() runs on one thread (the loop's thread); Append() and Quit() may be called from any
// thread. The mutex guards only the pending list; queued functions run without it, so appending never
// waits for running work. Functions run one at a time, in arrival order, in batches: what is queued
// while a batch runs forms the next batch, and a quit requested during a batch takes effect after it.
// Queued functions must not throw. Functions still pending when the loop is destroyed are destroyed
// without running.
class EventLoop {
public:
    EventLoop();
    ~EventLoop();
    EventLoop(EventLoop const&) = delete;
    EventLoop& operator=(EventLoop const&) = delete;

    // Runs the loop on the calling thread until Quit(); returns at once if Quit() came first.
    void Loop();
    // Asks the loop to end; an idle loop ends at once, a busy one after its current batch.
    void Quit();
    // Queues fn; dropped without notice once Quit() has been called.
    void Append(std::function<void()> fn);

    bool IsQuitting() const { return m_quit.load(); }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<std::function<void()>> m_pending;  // guarded by m_mutex
    std::atomic<bool> m_quit;
};

}  // namespace asyn_source
