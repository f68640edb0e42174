#include "TimerQueue.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cmath>
#include <iostream>
#include <map>
#include <mutex>
#include <vector>

#include "EventLoopImpl.h"

namespace eventloop {

struct TimerQueue::Impl : ClockFollower, std::enable_shared_from_this<TimerQueue::Impl> {
    struct Timer {
        std::function<void()> fn;
        int64_t intervalMs;
    };

    Impl(EventLoop* l, Clock* c) : loop(l), clock(c), wait(l->impl().context) {}

    EventLoop* loop;
    Clock* clock;                    // the owning queue keeps it alive
    boost::asio::steady_timer wait;  // loop thread only
    mutable std::mutex lock;
    std::multimap<uint64_t, Timer> timers;  // by expiry; guarded by lock
    bool running = false;                   // a pass is running timer functions; guarded by lock
    bool passPending = false;               // a pass is queued on the loop; guarded by lock
    uint64_t lastSeenMs = 0;                // the latest time a pass or a clock move read; guarded by lock

    // A repeating timer is due at most one interval after the moment its last expiry was handled, so one due
    // later than that has a clock behind it that was set back (a time server's step, a corrected real-time
    // clock). It is due again one interval from now: the cycle goes on instead of waiting for the clock to
    // come back to where it stood. Timers of a single run keep the time they were given. Lock held.
    void followClockSetBack(uint64_t now) {
        bool const back = now < lastSeenMs;
        lastSeenMs = now;
        if (!back) return;
        std::vector<Timer> late;
        for (auto it = timers.begin(); it != timers.end();) {
            if (it->second.intervalMs > 0 && it->first > now + static_cast<uint64_t>(it->second.intervalMs)) {
                late.push_back(std::move(it->second));
                it = timers.erase(it);
            } else {
                ++it;
            }
        }
        for (auto& t : late) {
            uint64_t const when = now + static_cast<uint64_t>(t.intervalMs);
            timers.emplace(when, std::move(t));
        }
    }

    void schedulePass() {
        {
            std::lock_guard<std::mutex> guard(lock);
            if (passPending) return;
            passPending = true;
        }
        std::weak_ptr<Impl> weak = shared_from_this();
        boost::asio::post(loop->impl().context, [weak] {
            if (auto self = weak.lock()) self->pass();
        });
    }

    // A pass with nothing due would run nothing and arm nothing new, so the loop is only woken when a
    // timer has come due (a stepped clock moves in small steps; most of them leave a queue idle).
    void clockMoved() override {
        {
            std::lock_guard<std::mutex> guard(lock);
            uint64_t const now = clock->nowMs();
            followClockSetBack(now);
            if (timers.empty() || timers.begin()->first > now) return;
        }
        schedulePass();
    }

    bool caughtUp(uint64_t nowMs) const override {
        std::lock_guard<std::mutex> guard(lock);
        if (running || passPending) return false;
        return timers.empty() || timers.begin()->first > nowMs;
    }

    // Runs every timer due now, puts the repeating ones back, and arms the wait for the next expiry.
    void pass() {
        uint64_t now = 0;
        std::vector<std::pair<uint64_t, Timer>> due;
        {
            std::lock_guard<std::mutex> guard(lock);
            // Read under the lock, as clockMoved() does: the times the two compare with lastSeenMs then come in
            // the clock's own order, and a clock that moved on between them is never taken for one set back.
            now = clock->nowMs();
            followClockSetBack(now);
            passPending = false;
            running = true;
            auto end = timers.upper_bound(now);
            for (auto it = timers.begin(); it != end; ++it)
                due.emplace_back(it->first, std::move(it->second));
            timers.erase(timers.begin(), end);
        }
        std::vector<std::pair<uint64_t, Timer>> again;
        for (auto& d : due) {
            try {
                d.second.fn();
            } catch (std::exception const& e) {
                std::cerr << "timer function failed: " << e.what() << std::endl;
            } catch (...) {
                std::cerr << "timer function failed with an unknown exception" << std::endl;
            }
            if (d.second.intervalMs > 0) {
                // Due one interval after the moment this expiry was handled.
                again.emplace_back(now + static_cast<uint64_t>(d.second.intervalMs), std::move(d.second));
            }
        }
        uint64_t next = 0;
        bool haveNext = false;
        {
            std::lock_guard<std::mutex> guard(lock);
            for (auto& a : again) timers.emplace(a.first, std::move(a.second));
            running = false;
            if (!timers.empty()) {
                haveNext = true;
                next = timers.begin()->first;
            }
        }
        arm(haveNext, next);
        // Only a stepped clock has callers waiting for its queues to settle.
        if (clock->stepped()) clock->followerProgressed();
    }

    void arm(bool haveNext, uint64_t next) {
        wait.cancel();
        if (!haveNext) return;
        uint64_t const now = clock->nowMs();
        if (next <= now) {
            schedulePass();
            return;
        }
        if (clock->stepped()) return;  // the clock wakes us when it moves
        wait.expires_after(std::chrono::milliseconds(next - now));
        std::weak_ptr<Impl> weak = shared_from_this();
        wait.async_wait([weak](boost::system::error_code const& ec) {
            if (ec) return;
            if (auto self = weak.lock()) self->pass();
        });
    }
};

TimerQueue::TimerQueue(EventLoop* loop, std::shared_ptr<Clock> clock)
    : clock_(clock ? std::move(clock) : currentClock()), impl_(std::make_shared<Impl>(loop, clock_.get())) {
    clock_->follow(impl_.get());
}

TimerQueue::~TimerQueue() {
    clock_->unfollow(impl_.get());
    impl_->wait.cancel();
}

void TimerQueue::addTimer(std::function<void()> fn, uint64_t whenMs, double intervalSeconds) {
    int64_t intervalMs = 0;
    if (intervalSeconds > 0) {
        intervalMs = std::max<int64_t>(1, static_cast<int64_t>(std::llround(intervalSeconds * 1000.0)));
    }
    {
        std::lock_guard<std::mutex> guard(impl_->lock);
        impl_->timers.emplace(whenMs, Impl::Timer{std::move(fn), intervalMs});
    }
    // The pass on the loop's thread runs it when due and re-arms the wait.
    impl_->schedulePass();
}

}  // namespace eventloop
