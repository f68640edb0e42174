#pragma once
// The clock the event-loop layer's timers follow, and the process-wide choice of it.
//
// Two kinds: SystemClock (wall-clock milliseconds since the epoch; timer queues wait on a real timer)
// and SteppedClock (moves only when a test or a log replay calls advance(); timer queues wake when it
// moves and run what has become due). Time is unsigned 64-bit milliseconds.
//
// Threading: nowMs() may be called from any thread. A timer queue follows its clock from its
// construction to its destruction (follow/unfollow); the clock calls clockMoved() of its followers with
// its follower lock held, so clockMoved() only posts work and never calls back into the clock. A
// follower calls followerProgressed() (holding none of its own locks) whenever it may have caught up,
// which wakes a settle() waiting on it.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace eventloop {

// What a clock asks of a timer queue that follows it.
class ClockFollower {
public:
    virtual ~ClockFollower() = default;
    // The clock moved; the follower schedules a pass over its due timers (none when nothing is due).
    // Called on the advancing thread.
    virtual void clockMoved() = 0;
    // True when nothing due at or before nowMs is left to run and no timer function is running.
    virtual bool caughtUp(uint64_t nowMs) const = 0;
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual uint64_t nowMs() const = 0;
    // True when time moves only through the clock's own calls, so waiting on a real timer is useless.
    virtual bool stepped() const = 0;

    void follow(ClockFollower* follower);
    void unfollow(ClockFollower* follower);
    // A follower ended a pass (and may have caught up): wakes the threads waiting in waitCaughtUp().
    void followerProgressed();

protected:
    void notifyFollowers();
    // True when every follower has run what is due at nowMs.
    bool followersCaughtUp(uint64_t nowMs) const;
    // Blocks until every follower has run what is due at nowMs() or timeoutMs of real time have
    // passed; false on time-out. Woken by followerProgressed(), not by polling.
    bool waitCaughtUp(int timeoutMs) const;

private:
    mutable std::mutex followersLock_;
    std::vector<ClockFollower*> followers_;  // not owned; guarded by followersLock_
    mutable std::mutex progressLock_;        // taken around each check of waitCaughtUp and each wake-up
    mutable std::condition_variable progressed_;
};

class SystemClock : public Clock {
public:
    uint64_t nowMs() const override;
    bool stepped() const override { return false; }
};

// A clock for tests and replays: it stands still until advance() or set() moves it.
class SteppedClock : public Clock {
public:
    explicit SteppedClock(uint64_t startMs) : now_(startMs) {}
    uint64_t nowMs() const override { return now_.load(); }
    bool stepped() const override { return true; }

    // Moves the clock forward by ms and wakes every timer queue following it.
    void advance(uint64_t ms);
    // Sets the clock to ms (also backwards) and wakes the followers.
    void set(uint64_t ms);
    // Waits (real time, at most timeoutMs) until every follower ran what is due now; false on time-out.
    bool settle(int timeoutMs = 10000) const;
    // advance(ms), then settle(); false when the followers did not catch up in time.
    bool step(uint64_t ms, int timeoutMs = 10000);

private:
    std::atomic<uint64_t> now_;
};

// The clock every new timer queue and every reader of the SDK time uses; a system clock by default.
std::shared_ptr<Clock> currentClock();
// Replaces the process-wide clock (null restores the system clock). Queues made earlier keep theirs.
void setCurrentClock(std::shared_ptr<Clock> clock);

}  // namespace eventloop
