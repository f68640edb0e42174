#include "Clock.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace eventloop {

void Clock::follow(ClockFollower* follower) {
    std::lock_guard<std::mutex> lock(followersLock_);
    followers_.push_back(follower);
}

void Clock::unfollow(ClockFollower* follower) {
    std::lock_guard<std::mutex> lock(followersLock_);
    followers_.erase(std::remove(followers_.begin(), followers_.end(), follower), followers_.end());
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

bool SteppedClock::settle(int timeoutMs) const {
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!followersCaughtUp(now_.load())) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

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
