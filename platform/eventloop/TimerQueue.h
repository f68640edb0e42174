#pragma once
// Timers of one event loop, on the clock the queue was built with.
//
// A timer runs its function on the loop's thread at its expiry; a repeating timer's next expiry is one
// interval after the moment its expiry was handled, so a run longer than the interval is followed at
// once by the next. A clock set back leaves no repeating timer due more than one interval ahead: it is due
// again one interval after the step. An interval of 0 or less gives a single run, at the time it was given.
// Timer functions never overlap (one loop thread). An exception leaving a timer function is written to
// standard error; the timer goes on.
//
// With a stepped clock the queue waits for the clock to move instead of on a real timer.
//
// Threading: addTimer() from any thread. Build and destroy the queue on the loop's thread, or while the
// loop does not run, and before the loop itself; timers still pending at destruction never run.

#include <cstdint>
#include <functional>
#include <memory>

#include "Clock.h"

namespace eventloop {

class EventLoop;

class TimerQueue {
public:
    explicit TimerQueue(EventLoop* loop, std::shared_ptr<Clock> clock = currentClock());
    ~TimerQueue();
    TimerQueue(TimerQueue const&) = delete;
    TimerQueue& operator=(TimerQueue const&) = delete;

    // Adds fn with its first expiry at whenMs on the queue's clock; intervalSeconds > 0 repeats.
    void addTimer(std::function<void()> fn, uint64_t whenMs, double intervalSeconds);
    Clock& clock() const { return *clock_; }

private:
    struct Impl;
    std::shared_ptr<Clock> clock_;
    std::shared_ptr<Impl> impl_;
};

}  // namespace eventloop
