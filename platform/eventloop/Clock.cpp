#include "Clock.h"

#include <algorithm>
#include <chrono>

namespace eventloop {

void Clock::follow(ClockFollower* follower) {
    std::lock_guard<std::mutex> lock(followersLock_);
    followers_.push_back(follower);
}

void Clock::unfollow(ClockFollower* follower) {
    {
        std::lock_guard<std::mutex> lock(followersLock_);
        followers_.erase(std::remove(followers_.begin(), followers_.end(), follower), followers_.end());
    }
    // The follower that kept a waiter from settling may be the one gone.
    followerProgressed();
}

void Clock::followerProgressed() {
    // Taking the lock orders this wake-up after a waiter's check, so the waiter cannot miss it.
    { std::lock_guard<std::mutex> lock(progressLock_); }
    progressed_.notify_all();
}

void Clock::notifyFollowers() {
    // Held while calling, so that a follower cannot be destroyed in between (unfollow waits).
    std::lock_guard<std::mutex> lock(followersLock_);
    for (ClockFollower* f : followers_) {
        f->clockMoved();
    }
}

bool Clock::followersCaughtUp(uint64_t nowMs) const {
    std::lock_guard<std::mutex> lock(followersLock_);
    for (ClockFollower const* f : followers_) {
        if (!f->caughtUp(nowMs)) {
            return false;
        }
    }
    return true;
}

uint64_t SystemClock::nowMs() const {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

void SteppedClock::advance(uint64_t ms) {
    now_.fetch_add(ms);
    notifyFollowers();
}

void SteppedClock::set(uint64_t ms) {
    now_.store(ms);
    notifyFollowers();
}

bool Clock::waitCaughtUp(int timeoutMs) const {
    // Every follower wakes the waiters at the end of each pass; the bounded wait re-checks now and then
    // all the same, so a follower that never reports cannot hold a waiter until its time-out.
    constexpr auto kRecheck = std::chrono::milliseconds(20);
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> lock(progressLock_);
    while (!followersCaughtUp(nowMs())) {
        auto const now = std::chrono::steady_clock::now();
        if (now > deadline) {
            return false;
        }
        progressed_.wait_until(lock, std::min(deadline, now + kRecheck));
    }
    return true;
}

bool SteppedClock::settle(int timeoutMs) const { return waitCaughtUp(timeoutMs); }

bool SteppedClock::step(uint64_t ms, int timeoutMs) {
    advance(ms);
    return settle(timeoutMs);
}

namespace {
std::mutex g_clockLock;
std::shared_ptr<Clock>& clockSlot() {
    static std::shared_ptr<Clock> slot = std::make_shared<SystemClock>();
    return slot;
}
}  // namespace

std::shared_ptr<Clock> currentClock() {
    std::lock_guard<std::mutex> lock(g_clockLock);
    return clockSlot();
}

void setCurrentClock(std::shared_ptr<Clock> clock) {
    std::lock_guard<std::mutex> lock(g_clockLock);
    clockSlot() = clock ? std::move(clock) : std::make_shared<SystemClock>();
}

}  // namespace eventloop
