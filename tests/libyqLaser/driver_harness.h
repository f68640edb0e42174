#pragma once
// Runs one lidar driver on a worker thread of its own, as the lidar worker does, with injectable
// clocks; the test drives the read and check cycles itself (read(), check()) instead of timers, while
// the worker's event loop delivers socket notifications between them. Scans and exceptions go to the
// recording modules of bus_recorder.h.

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "kit/test_wait.h"
#include "libyqLaser/AbstractLaser.h"
#include "libyqLaser/LaserSources.h"

namespace lasertest {

// Time the test moves by hand: a monotonic and a wall clock, a long system up time, sleeps that return
// at once.
struct ManualClock {
    std::atomic<std::int64_t> steadyMs{1000000};
    std::atomic<std::uint64_t> wallMs{1700000000000ull};

    void advance(std::int64_t ms) {
        steadyMs.fetch_add(ms);
        wallMs.fetch_add(static_cast<std::uint64_t>(ms));
    }
    laser::LaserSources sources() {
        laser::LaserSources s;
        s.uptimeSeconds = [] { return 100000.0; };
        s.wallMs = [this] { return wallMs.load(); };
        s.steadyMs = [this] { return steadyMs.load(); };
        s.sleep = [](laser::StartupGate&, int) { return true; };
        return s;
    }
};

// Sources of the system clocks with a long up time (no start-up delay wait).
inline laser::LaserSources systemClockSources() {
    laser::LaserSources s = laser::LaserSources::system();
    s.uptimeSeconds = [] { return 100000.0; };
    return s;
}

template <class Driver>
class DriverHarness {
public:
    // Creates the driver on the worker thread, gives it the sources and the record, and (when `init`)
    // calls InitLaser() there.
    DriverHarness(std::function<Driver*()> make, laser::tagRobotLasersParams const& params,
                  laser::LaserSources sources, bool init = true) {
        thread_.start();
        context_ = new QObject();
        context_->moveToThread(&thread_);
        run([&] {
            driver_ = make();
            driver_->SetSources(std::move(sources));
            driver_->SetLaserParam(params);
            if (init) driver_->InitLaser();
        });
        driver_->JoinStartup();
    }
    ~DriverHarness() { destroy(); }

    // Runs fn on the worker thread and waits for it. Qt's event queue and its own waits are futex based
    // and invisible to ThreadSanitizer, so both hand-overs go through primitives it sees: the posted
    // call captures nothing (Qt's copy of it holds no data of ours), waits until the caller, after the
    // posting returned, publishes the harness in posted_ (release/acquire), and only then reads fn; the
    // result comes back under run_mutex_. run() is called from one thread at a time.
    void run(std::function<void()> const& fn) {
        std::unique_lock<std::mutex> lock(run_mutex_);
        run_done_ = false;
        run_fn_ = &fn;
        QMetaObject::invokeMethod(
            context_,
            [] {
                DriverHarness* h = nullptr;
                while ((h = posted_.load(std::memory_order_acquire)) == nullptr) std::this_thread::yield();
                (*h->run_fn_)();
                std::lock_guard<std::mutex> finished(h->run_mutex_);
                h->run_done_ = true;
                h->run_cv_.notify_one();
            },
            Qt::QueuedConnection);
        posted_.store(this, std::memory_order_release);
        run_cv_.wait(lock, [&] { return run_done_; });
        posted_.store(nullptr, std::memory_order_relaxed);
        run_fn_ = nullptr;
    }
    void read() { run([this] { driver_->ReadLaserData(); }); }
    void check() { run([this] { driver_->CheckLaserStatus(); }); }
    // Asks `until` on the worker thread every few milliseconds until it holds or timeoutMs pass.
    bool waitOnWorker(std::function<bool(Driver&)> const& until, int timeoutMs = 10000) {
        return testkit::waitUntil(
            [&] {
                bool holds = false;
                run([&] { holds = until(*driver_); });
                return holds;
            },
            timeoutMs);
    }
    // The driver, to be used on the worker thread (through run) or for its thread-safe calls.
    Driver& driver() { return *driver_; }

    // Destroys the driver on the worker thread and ends the thread.
    void destroy() {
        if (context_ == nullptr) return;
        run([this] {
            delete driver_;
            driver_ = nullptr;
        });
        thread_.quit();
        thread_.wait();
        delete context_;  // its thread has ended; nothing can reach it any more
        context_ = nullptr;
    }

private:
    static inline std::atomic<DriverHarness*> posted_{nullptr};
    std::mutex run_mutex_;
    std::condition_variable run_cv_;
    bool run_done_ = false;
    std::function<void()> const* run_fn_ = nullptr;
    QThread thread_;
    QObject* context_ = nullptr;
    Driver* driver_ = nullptr;
};

}  // namespace lasertest
