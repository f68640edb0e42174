#pragma once
// A driver for unit tests of the driver base and the worker: it counts the calls of the four
// operations, records the thread they ran on, and can hold InitLaser() until the test releases it.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "libyqLaser/AbstractLaser.h"

namespace lasertest {

class ProbeLaser : public AbstractLaser {
public:
    explicit ProbeLaser(int delayRange = 0) { m_delayRange = delayRange; }
    ~ProbeLaser() override {
        destroyedOn = std::this_thread::get_id();
        destroyed.store(true);
        if (onDestroyed) onDestroyed(destroyedOn);
    }

    void ReadLaserData() override {
        reads.fetch_add(1);
        if (closed.load()) readAfterClose.store(true);
    }
    void CheckLaserStatus() override { checks.fetch_add(1); }
    void InitLaser() override {
        initThread = std::this_thread::get_id();
        inits.fetch_add(1);
        std::unique_lock<std::mutex> lock(mutex);
        released.wait(lock, [this] { return !holdInit; });
    }
    void CloseLaser() override { closed.store(true); }

    void releaseInit() {
        std::lock_guard<std::mutex> lock(mutex);
        holdInit = false;
        released.notify_all();
    }

    // Reporting helpers reachable from tests.
    using AbstractLaser::m_timeLastLaser;

    std::atomic<int> reads{0};
    std::atomic<int> checks{0};
    std::atomic<int> inits{0};
    std::atomic<bool> closed{false};
    std::atomic<bool> readAfterClose{false};
    std::atomic<bool> destroyed{false};
    std::thread::id initThread;
    std::thread::id destroyedOn;
    std::function<void(std::thread::id)> onDestroyed;

    std::mutex mutex;
    std::condition_variable released;
    bool holdInit = false;
};

}  // namespace lasertest
