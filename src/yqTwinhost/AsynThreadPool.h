#pragma once
// A fixed set of AsynThreads whose loops are handed out in turn.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace asyn_source {

class AsynThread;
class EventLoop;

// States: idle (no loops) --Start()--> started --Stop()--> idle; a stopped pool can start again.
// Threading: every member may be called from any thread; one mutex guards the turn position and the
// lists. A loop pointer from GetNextLoop() stays valid only until Stop(); Post() picks a loop and
// queues on it under the mutex, so it never races with Stop(). Start the pool before work is queued.
class AsynThreadPool {
public:
    AsynThreadPool();
    // Stops every thread that still runs.
    ~AsynThreadPool();
    AsynThreadPool(AsynThreadPool const&) = delete;
    AsynThreadPool& operator=(AsynThreadPool const&) = delete;

    void SetThreadCount(int count);
    int ThreadCount() const;
    void SetNamePrefix(std::string const& prefix);

    // Starts ThreadCount() threads named prefix + "-" + j (j from 0) and returns once every new loop
    // runs; a count of 0 or less starts nothing. A second Start() without Stop() appends another set,
    // named from 0 again, and the turn then covers them all.
    void Start();
    // Stops every thread in order; afterwards no loop is handed out until Start() runs again. Work
    // still pending is destroyed without running.
    void Stop();
    // The next loop in turn (0, 1, ..., n-1, 0, ...; the position is shared by all callers), or null
    // when the pool has none.
    EventLoop* GetNextLoop();
    // Queues fn on the next loop in turn; false (fn dropped) when the pool has no loop.
    bool Post(std::function<void()> fn);

    // Names of the pool's threads in order, as given (whether or not the system applied them).
    std::vector<std::string> ThreadNames() const;

private:
    EventLoop* nextLoopLocked();

    int m_count;
    mutable std::mutex m_mutex;
    int m_position;
    std::string m_prefix;
    std::vector<std::shared_ptr<AsynThread>> m_threads;
    std::vector<EventLoop*> m_loops;
};

}  // namespace asyn_source
