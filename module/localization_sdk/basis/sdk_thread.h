#pragma once
// A named worker thread running an event loop with repeating timers; the localizers do their periodic
// work on these.
//
// States: stopped → Start() (worker built, loop running) → Stop() (loop quit, worker joined) → stopped;
// it can be started again, and the timers of an earlier run are gone then, so owners add them again
// after each Start().
//
// Threading: Start(), Stop() and the destructor from one controlling thread at a time, never from the
// worker itself (the worker cannot join itself: the join throws std::system_error). AddTimer() from any thread while
// the worker runs. Timer functions run on the worker, one at a time, each inside a report_boundary (its reports reach
// the client when it returns). Timers follow the SDK clock that was current when Start() ran.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace eventloop {
class EventLoop;
class TimerQueue;
}  // namespace eventloop

namespace sdk {

class Thread {
public:
    explicit Thread(std::string const& name);
    // With a function the worker runs first, before it builds its loop (tests stall a worker with it).
    Thread(std::string const& name, std::function<void()> onWorkerStart);
    ~Thread();
    Thread(Thread const&) = delete;
    Thread& operator=(Thread const&) = delete;

    // Starts the worker and returns once its loop runs; nothing when it runs already. A worker that
    // does not come up within startTimeoutMs() on the SDK clock is given up: an error line, and the
    // object stays stopped (the late worker quits as soon as it arrives).
    void Start();
    // Ends the worker's loop and joins it; nothing when not running.
    void Stop();
    // Adds a timer running fn on the worker every periodMs, first as soon as the loop gets to it; a
    // period of 0 or less runs once. Ignored (with an error line) when the worker does not run.
    void AddTimer(int periodMs, std::function<void()> const& fn);

    bool running() const { return running_.load(); }
    // True on the worker thread of any Thread: in its timer steps and in the reports they deliver.
    static bool onWorker();
    std::string const& name() const { return name_; }
    static int startTimeoutMs() { return 5000; }

private:
    void body();

    std::atomic<bool> running_{false};
    std::atomic<bool> abandoned_{false};  // Start() gave up waiting; the worker quits on arrival
    std::string name_;
    std::function<void()> onWorkerStart_;
    std::unique_ptr<std::thread> thread_;
    std::mutex lock_;                         // serialises quit requests with the worker's tear-down
    eventloop::EventLoop* loop_ = nullptr;    // owned by the worker; guarded by lock_ for quit
    eventloop::TimerQueue* queue_ = nullptr;  // owned by the worker
};

}  // namespace sdk
