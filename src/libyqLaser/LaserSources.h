#pragma once
// The outside sources a lidar driver reads time from, injectable so that tests can move time: system
// up time (start-up delay), wall clock (scan time stamps), a monotonic clock (time since the last
// scan) and the interruptible sleep of the start-up threads.

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace laser {

// A sleep that another thread can cut short for good: once cancel() has been called every sleepFor
// returns false at once. Thread-safe.
class StartupGate {
public:
    // Sleeps for `duration` unless cancelled first; true when the whole time passed.
    bool sleepFor(std::chrono::milliseconds duration) {
        std::unique_lock<std::mutex> lock(mutex_);
        return !cancelled_changed_.wait_for(lock, duration, [this] { return cancelled_; });
    }
    void cancel() {
        std::lock_guard<std::mutex> lock(mutex_);
        cancelled_ = true;
        cancelled_changed_.notify_all();
    }
    bool cancelled() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return cancelled_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable cancelled_changed_;
    bool cancelled_ = false;
};

struct LaserSources {
    // Seconds since the system started; the default reads the first number of /proc/uptime and gives 0
    // when it cannot.
    std::function<double()> uptimeSeconds;
    // Wall clock, milliseconds since 1970-01-01 UTC (scan time stamps). Default: common::get_cur_ts.
    std::function<std::uint64_t()> wallMs;
    // Monotonic milliseconds (time since the last scan). Default: std::chrono::steady_clock.
    std::function<std::int64_t()> steadyMs;
    // Sleeps `seconds` on `gate`; false when the gate was cancelled. Runs on the start-up threads.
    // Default: gate.sleepFor(seconds).
    std::function<bool(StartupGate& gate, int seconds)> sleep;

    // The system's sources.
    static LaserSources system();
    // Reads the first number of an uptime file (format of /proc/uptime); 0 when it cannot.
    static double readUptime(char const* path);
};

// Milliseconds since start() or the last restart(), on the monotonic clock of the sources. Replaces a
// QTime in the driver base: the start-up thread starts it while the worker thread reads and restarts
// it, so its one value is atomic. Before the first start() elapsed() is 0 (as a null QTime gives).
class LaserElapsedTimer {
public:
    explicit LaserElapsedTimer(std::function<std::int64_t()> clock = {}) : clock_(std::move(clock)) {}

    // Set the clock before the timer is shared between threads.
    void setClock(std::function<std::int64_t()> clock) { clock_ = std::move(clock); }

    void start() { start_.store(now()); }
    // Restarts and returns the milliseconds that had elapsed (0 when it had not been started).
    int restart() {
        std::int64_t const t = now();
        std::int64_t const old = start_.exchange(t);
        return old == kNull ? 0 : static_cast<int>(t - old);
    }
    int elapsed() const {
        std::int64_t const s = start_.load();
        return s == kNull ? 0 : static_cast<int>(now() - s);
    }
    bool isNull() const { return start_.load() == kNull; }
    bool isValid() const { return !isNull(); }

private:
    static constexpr std::int64_t kNull = INT64_MIN;
    std::int64_t now() const {
        if (clock_) return clock_();
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    std::function<std::int64_t()> clock_;
    std::atomic<std::int64_t> start_{kNull};
};

}  // namespace laser
