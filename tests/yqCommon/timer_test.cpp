/*
 * Checks on which thread a timer runs its callback, and when. Most tests create a timer on the
 * main thread, move it to a worker with an event loop and start it there through Qt's event queue;
 * one creates its timers on the worker itself. A probe shared by both threads counts the calls and
 * notes where they ran, while the main thread waits for the count. The probe must outlive the last
 * callback, so timers or their thread end before it does.
 */
#include "yqCommon/thread/Timer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "kit/test_wait.h"

namespace {

// Qt wants an application object before event loops run on worker threads.
void ensureApp() {
    // QCoreApplication keeps references to argc and argv for its whole life. They are static
    // because locals would be gone as soon as this function returns.
    static int argc = 1;
    static char name[] = "yqCommonTest";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance() == nullptr) {
        new QCoreApplication(argc, argv);  // lives for the whole test program
    }
}

// Counts callback runs and records the threads they ran on.
struct Probe {
    std::atomic<int> calls{0};
    std::mutex mutex;
    std::set<QThread*> threads;

    // The returned function holds a bare pointer to this probe. Most tests declare the probe
    // before the worker, so the worker is joined first and no callback meets a destroyed probe.
    std::function<void()> callback() {
        return [this] {
            {
                std::lock_guard<std::mutex> lock(mutex);
                threads.insert(QThread::currentThread());
            }
            // Counted after the thread was recorded. Whoever sees the new count will therefore
            // find that thread in the set as well.
            ++calls;
        };
    }
    bool onlyOn(QThread* thread) {
        std::lock_guard<std::mutex> lock(mutex);
        // Compares the whole set, so it is false for a second thread and also when no callback
        // ran.
        return threads == std::set<QThread*>{thread};
    }
};

// A worker thread with its own event loop, stopped and joined on destruction.
struct Worker {
    QThread thread;
    Worker() {
        ensureApp();
        thread.start();
    }
    ~Worker() {
        thread.quit();
        // quit() only asks the event loop to end. Without waiting, the QThread object could be
        // destroyed while its thread still runs, which Qt treats as fatal.
        thread.wait();
    }
    // Runs fn on the worker and waits for it.
    void run(std::function<void()> const& fn) {
        // Exists only to choose the thread: Qt runs a queued function on the thread its context
        // object belongs to.
        QObject context;
        context.moveToThread(&thread);
        // Blocks until fn has returned, so fn may use the caller's locals by reference. Calling
        // run() from the worker itself would wait for itself forever.
        QMetaObject::invokeMethod(&context, fn, Qt::BlockingQueuedConnection);
    }
};

TEST(Timer, TicksOnTheWorkerThatStartedIt) {
    Probe probe;
    Worker worker;
    auto* timer = new common::thread::Timer(probe.callback(), 10, nullptr);
    timer->moveToThread(&worker.thread);
    // Queued, because a Qt timer has to be started on the thread that owns it. A direct call would
    // run start() on the main thread.
    QMetaObject::invokeMethod(timer, "start", Qt::QueuedConnection);

    EXPECT_TRUE(testkit::waitUntil([&] { return probe.calls >= 5; }));
    EXPECT_TRUE(probe.onlyOn(&worker.thread));
    timer->deleteLater();  // destroyed on its own thread when the worker ends
}

TEST(Timer, StartedByTheThreadsStartedSignal) {
    ensureApp();
    Probe probe;
    QThread thread;
    auto* timer = new common::thread::Timer(probe.callback(), 10, nullptr);
    timer->moveToThread(&thread);
    // Connected before the thread starts, as the signal is sent once per start and would otherwise
    // be missed.
    QObject::connect(&thread, &QThread::started, timer, &common::thread::Timer::start);
    thread.start();
    EXPECT_TRUE(testkit::waitUntil([&] { return probe.calls >= 3; }));
    EXPECT_TRUE(probe.onlyOn(&thread));
    // Posted before quit(), so the deletion happens on the timer's own thread, at the latest when
    // that thread finishes.
    timer->deleteLater();
    thread.quit();
    thread.wait();
}

TEST(Timer, TriggerFromOtherThreadsRunsTheCallbackOnTheOwner) {
    Probe probe;
    Worker worker;
    // A period of one hour: every call seen here comes from trigger().
    auto* timer = new common::thread::Timer(probe.callback(), 3600 * 1000, nullptr);
    timer->moveToThread(&worker.thread);
    QMetaObject::invokeMethod(timer, "start", Qt::QueuedConnection);

    std::thread other([timer] {
        for (int i = 0; i < 3; ++i) emit timer->trigger();
    });
    other.join();
    emit timer->trigger();  // and once from the main thread

    // Three triggers from the other thread and one from the main thread make 4. None is lost or
    // merged with another.
    EXPECT_TRUE(testkit::waitUntil([&] { return probe.calls == 4; }));
    EXPECT_TRUE(probe.onlyOn(&worker.thread));
    timer->deleteLater();
}

TEST(Timer, StopEndsTheTicksButNotTheTriggers) {
    Probe probe;
    Worker worker;
    auto* timer = new common::thread::Timer(probe.callback(), 5, nullptr);
    timer->moveToThread(&worker.thread);
    QMetaObject::invokeMethod(timer, "start", Qt::QueuedConnection);
    ASSERT_TRUE(testkit::waitUntil([&] { return probe.calls >= 2; }));

    // Waits until stop() has run on the worker. Ticks are handled by that same thread, so none can
    // slip in between this line and the count taken below.
    QMetaObject::invokeMethod(timer, "stop", Qt::BlockingQueuedConnection);
    EXPECT_FALSE(timer->isActive());
    int const stoppedAt = probe.calls;
    emit timer->trigger();
    ASSERT_TRUE(testkit::waitUntil([&] { return probe.calls == stoppedAt + 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // twenty periods: nothing may tick
    EXPECT_EQ(probe.calls, stoppedAt + 1);

    QMetaObject::invokeMethod(timer, "start", Qt::BlockingQueuedConnection);
    // The trigger brought the count to stoppedAt + 1, so reaching stoppedAt + 3 takes two new
    // ticks.
    EXPECT_TRUE(testkit::waitUntil([&] { return probe.calls >= stoppedAt + 3; })) << "a stopped timer starts again";
    timer->deleteLater();
}

TEST(Timer, FirstConstructorTicksAtOnceOnItsThread) {
    Probe probe;
    Worker worker;
    common::thread::Timer* ticking = nullptr;
    common::thread::Timer* idle = nullptr;
    Probe idleProbe;
    // This constructor starts ticking by itself, so it has to run on the thread that will own the
    // timer. No moveToThread follows.
    worker.run([&] {
        ticking = new common::thread::Timer(10, probe.callback());
        idle = new common::thread::Timer(-1, idleProbe.callback());
        idle->start();  // keeps no interval: nothing starts
    });
    EXPECT_TRUE(testkit::waitUntil([&] { return probe.calls >= 3; }));
    EXPECT_TRUE(probe.onlyOn(&worker.thread));
    EXPECT_FALSE(idle->isActive());
    emit idle->trigger();
    EXPECT_TRUE(testkit::waitUntil([&] { return idleProbe.calls == 1; }));
    // Both timers are deleted on their own thread, and before the test ends. idleProbe is declared
    // after the worker and so is destroyed before the worker stops; a timer still alive then would
    // hold a callback into it.
    worker.run([&] {
        delete ticking;
        delete idle;
    });
}

}  // namespace
