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
#include <mutex>
#include <cstdint>
#include <functional>
#include <memory>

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

    // Runs fn on the worker thread and waits for it. The wait for the result is a std::mutex handshake
    // rather than a blocking queued call, so that ThreadSanitizer sees that order (Qt's own waits are
    // futex based and invisible to it; the posting through Qt's event queue still is).
    void run(std::function<void()> const& fn) {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        QMetaObject::invokeMethod(
            context_,
            [&] {
                fn();
                std::lock_guard<std::mutex> lock(m);
                done = true;
                cv.notify_one();
            },
            Qt::QueuedConnection);
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return done; });
    }
    void read() { run([this] { driver_->ReadLaserData(); }); }
    void check() { run([this] { driver_->CheckLaserStatus(); }); }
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
    QThread thread_;
    QObject* context_ = nullptr;
    Driver* driver_ = nullptr;
};

}  // namespace lasertest
