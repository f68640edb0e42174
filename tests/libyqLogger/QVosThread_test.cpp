/*
 * Drives QVosThread through its life cycle: Begin() starts a run with enter() on a new system
 * thread, loop() repeats or a Qt event loop takes its place, and tail() closes the run before
 * End() returns. Two probe subclasses count these steps in atomics, which the worker thread writes
 * while the test body polls them. Timing-dependent states are reached by waiting on such a flag or
 * count, and short sleeps inside the hooks hold a step open long enough for a missing wait to
 * show. Between runs the worker object lives in the application's thread, so a QCoreApplication
 * must exist first.
 */
#include "libyqLogger/QVosThread.h"

#include "kit/test_wait.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

using testkit::waitUntil;

// A worker whose three steps are set by the test and counted.
class ProbeWorker : public QVosThread {
public:
    explicit ProbeWorker(bool eventLoop = false) : QVosThread(eventLoop, nullptr) {}

    // The hooks are plain std::function objects read on the worker thread without a lock: assign
    // them before Begin() or once the worker has stopped.
    std::function<bool()> onEnter;
    std::function<bool(int call)> onLoop;  // call counts from 1 within a run
    std::function<void()> onTail;

    // These totals grow across runs, so a restarted worker is checked against the number of runs.
    std::atomic<int> enters{0};
    std::atomic<int> loops{0};
    std::atomic<int> tails{0};
    std::atomic<int> loopsThisRun{0};
    std::atomic<std::uint64_t> seenPthread{0};

    using QVosThread::StopRequested;

protected:
    bool enter() override {
        ++enters;
        // Starts the call number again at 1, which lets a hook act on "the first call" in a
        // restarted run.
        loopsThisRun = 0;
        seenPthread = static_cast<std::uint64_t>(pthread_self());
        return onEnter ? onEnter() : true;
    }
    bool loop() override {
        ++loops;
        int const call = ++loopsThisRun;
        if (onLoop) {
            return onLoop(call);
        }
        // Without a hook the worker keeps looping until it is told to stop; the pause keeps it
        // from taking a whole core.
        QThread::msleep(1);
        return true;
    }
    // Also reached when enter() returned false, so onTail must not count on a completed start.
    void tail() override {
        ++tails;
        if (onTail) {
            onTail();
        }
    }
};

QThread* appThread() { return QCoreApplication::instance()->thread(); }

TEST(QVosThread, ThreadIdIsZeroBeforeFirstRunAndStoppedAfterConstruction) {
    ProbeWorker worker;
    EXPECT_EQ(worker.ThreadId(), 0u);
    EXPECT_EQ(worker.State(), QVosThread::kStopped);
    // Constructed into its own thread, as its slots belong there while it runs.
    EXPECT_EQ(worker.thread(), &worker);
}

TEST(QVosThread, BeginReturnsAfterEnterAndEndAfterTail) {
    ProbeWorker worker;
    std::atomic<bool> enterFinished{false};
    worker.onEnter = [&] {
        // Holds enter() open: a Begin() that returned early would find enterFinished still false.
        QThread::msleep(50);
        enterFinished = true;
        return true;
    };
    worker.Begin();
    EXPECT_TRUE(enterFinished.load());
    EXPECT_EQ(worker.State(), QVosThread::kRunning);
    EXPECT_EQ(worker.ThreadId(), worker.seenPthread.load());
    EXPECT_NE(worker.ThreadId(), 0u);
    ASSERT_TRUE(waitUntil([&] { return worker.loops.load() > 2; }));

    worker.End();
    EXPECT_EQ(worker.State(), QVosThread::kStopped);
    EXPECT_EQ(worker.tails.load(), 1);
    EXPECT_TRUE(worker.isFinished());
    EXPECT_EQ(worker.thread(), appThread());
    // The id of the last run stays after the stop.
    EXPECT_EQ(worker.ThreadId(), worker.seenPthread.load());
}

TEST(QVosThread, SecondBeginAndEndOnStoppedDoNothing) {
    ProbeWorker worker;
    worker.End();  // stopped: returns at once
    EXPECT_EQ(worker.State(), QVosThread::kStopped);
    worker.Begin();
    worker.Begin();
    EXPECT_EQ(worker.enters.load(), 1);
    EXPECT_EQ(worker.State(), QVosThread::kRunning);
    worker.End();
    worker.End();
    EXPECT_EQ(worker.tails.load(), 1);
}

TEST(QVosThread, EnterFalseCancelsRunButTailRuns) {
    ProbeWorker worker;
    worker.onEnter = [] { return false; };
    worker.Begin();
    EXPECT_EQ(worker.State(), QVosThread::kStopped);
    EXPECT_EQ(worker.tails.load(), 1);
    EXPECT_EQ(worker.loops.load(), 0);
    // enter() did run on a thread here, yet a refused start leaves the id at its initial 0.
    EXPECT_EQ(worker.ThreadId(), 0u);
    // A later successful run works and stores its id.
    worker.onEnter = nullptr;
    worker.Begin();
    EXPECT_EQ(worker.State(), QVosThread::kRunning);
    EXPECT_NE(worker.ThreadId(), 0u);
    worker.End();
}

TEST(QVosThread, LoopReturningFalseEndsTheRun) {
    ProbeWorker worker;
    // Calls 1 to 4 return true and the fifth returns false; the refusing call is counted too,
    // hence 5 loops.
    worker.onLoop = [](int call) { return call < 5; };
    worker.Begin();
    ASSERT_TRUE(waitUntil([&] { return worker.State() == QVosThread::kStopped; }));
    EXPECT_EQ(worker.loops.load(), 5);
    EXPECT_EQ(worker.tails.load(), 1);
    worker.End();  // already stopped: returns at once
    // The state can read stopped before the system thread has left, so the thread itself is waited
    // for as well.
    ASSERT_TRUE(worker.wait(10000));
    EXPECT_EQ(worker.thread(), appThread());
}

TEST(QVosThread, WorkerThatStoppedByItselfCanBeDeletedAtOnce) {
    // The state turns stopped while the system thread is still leaving QThread's code; End() and the
    // destructor must wait for it (Qt aborts when a running QThread is destroyed).
    for (int run = 0; run < 200; ++run) {
        auto worker = std::make_unique<ProbeWorker>();
        worker->onLoop = [](int) { return false; };
        worker->Begin();
        // Spins without a sleep to reach End() or the destructor in the short gap after the state
        // change; a pause between polls would let the thread finish first and hide the case.
        while (worker->State() != QVosThread::kStopped) {
        }
        // Even runs go through End(), odd runs straight to the destructor, so both have to do the
        // waiting.
        if (run % 2 == 0) {
            worker->End();
            EXPECT_TRUE(worker->isFinished()) << "run " << run;
        }
        worker.reset();
    }
}

TEST(QVosThread, EndFromInsideLoopReturnsAtOnceAndNoFurtherLoopRuns) {
    ProbeWorker worker;
    std::atomic<bool> endReturned{false};
    worker.onLoop = [&](int call) {
        if (call == 3) {
            // On the worker's own thread End() cannot wait for the run to finish, as it would be
            // waiting for itself; it has to leave a request and return.
            worker.End();
            endReturned = true;
        }
        // Returning true shows that the stop comes from the request and not from the loop's
        // result: the count stays at 3.
        return true;
    };
    worker.Begin();
    ASSERT_TRUE(waitUntil([&] { return worker.State() == QVosThread::kStopped; }));
    EXPECT_TRUE(endReturned.load());
    EXPECT_EQ(worker.loops.load(), 3);
    EXPECT_EQ(worker.tails.load(), 1);
}

TEST(QVosThread, EndWaitsForALongLoopCallToReturn) {
    ProbeWorker worker;
    std::atomic<bool> inside{false};
    std::atomic<bool> finished{false};
    worker.onLoop = [&](int call) {
        if (call == 1) {
            inside = true;
            QThread::msleep(200);
            finished = true;
        } else {
            QThread::msleep(1);
        }
        return true;
    };
    worker.Begin();
    // Makes sure End() arrives during the 200 ms call and not before it.
    ASSERT_TRUE(waitUntil([&] { return inside.load(); }));
    worker.End();
    EXPECT_TRUE(finished.load());
    EXPECT_EQ(worker.loops.load(), 1);  // the stop request is read before the next call
    EXPECT_EQ(worker.tails.load(), 1);
}

TEST(QVosThread, RestartsWithStopRequestCleared) {
    ProbeWorker worker;
    std::vector<std::uint64_t> ids;
    for (int run = 0; run < 20; ++run) {
        worker.Begin();
        ASSERT_EQ(worker.State(), QVosThread::kRunning) << "run " << run;
        // The End() of the previous run left a stop request; if it survived Begin(), the new run
        // would finish without a loop() call.
        EXPECT_FALSE(worker.StopRequested()) << "run " << run;
        ASSERT_TRUE(waitUntil([&] { return worker.loopsThisRun.load() > 0; })) << "run " << run;
        ids.push_back(worker.ThreadId());
        worker.End();
        ASSERT_EQ(worker.State(), QVosThread::kStopped) << "run " << run;
    }
    EXPECT_EQ(worker.enters.load(), 20);
    EXPECT_EQ(worker.tails.load(), 20);
    // The ids are checked for non-zero but not for being distinct, since the system may give a new
    // thread the id of a finished one.
    for (auto id : ids) {
        EXPECT_NE(id, 0u);
    }
}

TEST(QVosThread, RestartRightAfterEndCalledFromInsideLoop) {
    // The run ends on its own after End() on itself; a Begin() from another thread right after the state
    // turns stopped must still start a new run (the old system thread may still be finishing).
    ProbeWorker worker;
    worker.onLoop = [&](int call) {
        if (call == 1) {
            worker.End();
        }
        return true;
    };
    for (int run = 0; run < 20; ++run) {
        worker.Begin();
        ASSERT_TRUE(waitUntil([&] { return worker.State() == QVosThread::kStopped; })) << "run " << run;
    }
    // A Begin() swallowed because the old thread was still finishing would leave this below 20.
    EXPECT_EQ(worker.enters.load(), 20);
    ASSERT_TRUE(waitUntil([&] { return worker.tails.load() == 20; }));
}

TEST(QVosThread, EndFromAnotherThreadWhileBeginIsInsideEnter) {
    ProbeWorker worker;
    std::atomic<bool> inEnter{false};
    worker.onEnter = [&] {
        inEnter = true;
        QThread::msleep(100);
        return true;
    };
    // Begin() blocks until enter() returns, so it needs a thread of its own for End() to overlap
    // with it.
    std::thread starter([&] { worker.Begin(); });
    ASSERT_TRUE(waitUntil([&] { return inEnter.load(); }));
    std::thread stopper([&] { worker.End(); });
    starter.join();
    stopper.join();
    // End() waited for Begin() to finish and then stopped the run.
    EXPECT_EQ(worker.State(), QVosThread::kStopped);
    EXPECT_EQ(worker.enters.load(), 1);
    EXPECT_EQ(worker.tails.load(), 1);
    EXPECT_TRUE(worker.isFinished());
}

TEST(QVosThread, BeginAndEndFromManyThreadsKeepOneRunAtATime) {
    ProbeWorker worker;
    std::atomic<int> active{0};
    std::atomic<int> overlaps{0};
    worker.onEnter = [&] {
        // active counts runs that have entered but not reached tail(). A second run starting too
        // early would raise it to 2 and be recorded as an overlap.
        if (++active != 1) {
            ++overlaps;
        }
        return true;
    };
    worker.onTail = [&] { --active; };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // Fixed seeds (1, 7920, 15839, 23758) repeat the same commands per thread in each
            // execution; only the interleaving varies.
            std::mt19937 rng(static_cast<unsigned>(t) * 7919u + 1u);
            for (int i = 0; i < 40; ++i) {
                if (rng() % 2) {
                    worker.Begin();
                } else {
                    worker.End();
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // The last random command may have been a Begin(), so the worker is stopped before enters and
    // tails are compared.
    worker.End();
    EXPECT_EQ(worker.State(), QVosThread::kStopped);
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(worker.enters.load(), worker.tails.load());
    EXPECT_EQ(active.load(), 0);
}

// An event-loop worker whose timer, created in enter(), ticks on the worker thread.
class TimerWorker : public QVosThread {
public:
    TimerWorker() : QVosThread(true, nullptr) {}

    std::atomic<int> ticks{0};
    std::atomic<int> offThreadTicks{0};
    std::atomic<int> tails{0};
    std::atomic<bool> timerActiveAtTail{false};
    std::atomic<int> loops{0};

protected:
    bool enter() override {
        // Created here and not in the constructor so that the timer belongs to the worker thread.
        // A QObject and its parent must share a thread, which holds because the worker object
        // lives in its own thread during a run.
        timer_ = new QTimer(this);
        timer_->setInterval(5);
        QObject::connect(timer_, &QTimer::timeout, this, [this] {
            if (QThread::currentThread() != this) {
                ++offThreadTicks;
            }
            ++ticks;
        });
        // Ticks are delivered by the event loop, which starts after enter() has returned.
        timer_->start();
        return true;
    }
    bool loop() override {
        ++loops;
        return true;
    }
    void tail() override {
        ++tails;
        // Read before the delete: it shows that tail() runs while objects made in enter() are
        // still alive and usable.
        timerActiveAtTail = timer_ && timer_->isActive();
        // A timer has to be stopped and destroyed on its own thread, and tail() is the last step
        // that runs there. Clearing the pointer leaves the next enter() a fresh start.
        delete timer_;
        timer_ = nullptr;
    }

private:
    QTimer* timer_ = nullptr;  // worker thread only
};

TEST(QVosThread, EventLoopWorkerRunsTimersOnItsThreadAndQuitsOnEnd) {
    TimerWorker worker;
    worker.Begin();
    EXPECT_EQ(worker.thread(), &worker);
    ASSERT_TRUE(waitUntil([&] { return worker.ticks.load() >= 3; }));

    // A queued call on the worker object runs on the worker thread too.
    std::atomic<bool> queuedOnWorker{false};
    // The worker is the context object, so its own event loop carries out the lambda. The flag is
    // captured by reference and is waited for below before it goes out of scope.
    QMetaObject::invokeMethod(
        &worker, [&] { queuedOnWorker = QThread::currentThread() == &worker; }, Qt::QueuedConnection);
    ASSERT_TRUE(waitUntil([&] { return queuedOnWorker.load(); }));

    worker.End();
    EXPECT_EQ(worker.State(), QVosThread::kStopped);
    EXPECT_EQ(worker.tails.load(), 1);
    EXPECT_TRUE(worker.timerActiveAtTail.load());
    EXPECT_EQ(worker.offThreadTicks.load(), 0);
    EXPECT_EQ(worker.loops.load(), 0);  // loop() is not used in event-loop mode
    EXPECT_EQ(worker.thread(), appThread());
}

TEST(QVosThread, EventLoopWorkerStoppedFromAnotherThreadAndRestarted) {
    TimerWorker worker;
    worker.Begin();
    ASSERT_TRUE(waitUntil([&] { return worker.ticks.load() >= 2; }));
    std::thread stopper([&] { worker.End(); });
    stopper.join();
    EXPECT_EQ(worker.State(), QVosThread::kStopped);
    // The object returns to the application's thread even though a different thread asked for the
    // stop.
    EXPECT_EQ(worker.thread(), appThread());

    // Restarted from the thread it lives in, it runs its timers on its own thread again.
    int const before = worker.ticks.load();
    worker.Begin();
    EXPECT_EQ(worker.thread(), &worker);
    // ticks carries over from the first run: with 2 ticks before, the wait ends at 4, which needs
    // the new timer to fire.
    ASSERT_TRUE(waitUntil([&] { return worker.ticks.load() >= before + 2; }));
    worker.End();
    EXPECT_EQ(worker.tails.load(), 2);
    EXPECT_EQ(worker.offThreadTicks.load(), 0);
}

TEST(QVosThread, EventLoopEndRightAfterBeginStillStops) {
    // quit() may land before exec() has started; the run must end anyway.
    for (int run = 0; run < 20; ++run) {
        TimerWorker worker;
        // No wait for a tick in between, so that End() has a chance to come before the event loop
        // is running.
        worker.Begin();
        worker.End();
        ASSERT_EQ(worker.State(), QVosThread::kStopped) << "run " << run;
        ASSERT_EQ(worker.tails.load(), 1) << "run " << run;
    }
}

}  // namespace
