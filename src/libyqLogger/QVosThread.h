#pragma once
// Worker-thread base of every module: a QThread with a fixed life cycle enter() -> (event loop |
// loop() repeated) -> tail(), started with Begin() and stopped with End().
//
// Built into the framework library so that every module library binds to the host's single copy
// (one meta-object, one vtable) when it is loaded.

#include <QThread>

#include "yqFramework/framework_export.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

// States (State()):
//   stopped (0)  --Begin()-->                      starting (1)
//   starting (1) --enter() true, id stored-->      running (2)
//   starting (1) --enter() false, after tail()-->  stopped (0)
//   running (2)  --event loop quit / loop() false / stop request seen, after tail()--> stopped (0)
// A stopped worker can be started again; every Begin() clears the stop request, and the thread id is
// overwritten by each run that passes enter().
//
// Modes (fixed at construction):
//   event-loop mode: after enter() the thread runs its Qt event loop; the work happens in slots and
//   timers of this object (and of objects created with it as parent), which live on the worker thread
//   while it runs. End() asks the event loop to quit.
//   loop mode: after enter() the thread calls loop() back to back until it returns false or End()
//   has set the stop request; a loop() with nothing to do must wait by itself.
//
// Threading:
//   - Begin() and End() may be called from any thread; one start/stop mutex makes them one at a time.
//     Begin() holds it until enter() has finished, End() (from another thread) until the run has
//     ended, so enter()/loop()/tail() must not call Begin()/End() of their own worker while another
//     thread is inside one of them. The one safe call from inside is End() on itself: it returns at
//     once and the run ends after the current step returns.
//   - While a run lasts the object lives in its own thread; at the end of the run it is moved back to
//     the application's main thread (the thread of the QCoreApplication, when one exists). Qt cannot
//     pull an object into a thread, so an event-loop worker that is restarted from a thread other than
//     the one it lives in keeps its affinity (a warning is printed); loop-mode workers are unaffected.
//   - Objects that enter() parents to this worker move with it; tail() stops the timers it started,
//     or they would go on firing in the main thread after the run.
//   - A worker meant to run slots on its own thread is created without a parent (Qt refuses to move
//     an object that has one).
//   - No thread name is set here; Qt names the system thread after objectName() when one is set.
//   - The destructor does not stop a running worker: the owner calls End() first. It does wait for a run
//     that ended by itself to leave its system thread, which Qt requires before a QThread is destroyed.
class YQ_FRAMEWORK_API QVosThread : public QThread {
    Q_OBJECT

public:
    enum { kStopped = 0, kStarting = 1, kRunning = 2 };

    explicit QVosThread(bool eventLoop = false, QObject* parent = nullptr);
    ~QVosThread() override;

    QVosThread(QVosThread const&) = delete;
    QVosThread& operator=(QVosThread const&) = delete;

    // Starts the worker and returns once it has left the starting state, i.e. after enter() has
    // finished, whatever it answered. Does nothing when the worker is starting or running. When the
    // system thread cannot be created the worker stays stopped.
    void Begin();

    // Stops the worker. From any other thread it returns once the run has ended completely (tail()
    // done, object moved back, system thread finished), so the object may be destroyed right after.
    // From the worker's own thread it only requests the stop and returns at once. On a stopped worker
    // it only waits for a run that ended by itself to leave its system thread. In loop mode the current
    // loop() call finishes first.
    void End();

    // POSIX id (pthread_self()) of the last run that passed enter(); 0 before the first such run.
    std::uint64_t ThreadId() const { return m_threadId.load(); }

    // Current state: kStopped, kStarting or kRunning.
    int State() const { return m_state.load(); }

    bool IsEventLoop() const { return m_eventLoop; }

protected:
    // The life cycle; derived classes override the three steps below, not run().
    void run() override;

    // First step on the worker thread; false cancels the run (tail() still runs). Base: true.
    virtual bool enter();
    // One step of loop mode; false ends the run. Never called in event-loop mode. Base: true.
    virtual bool loop();
    // Last step on the worker thread, whether enter() succeeded or not. Base: nothing.
    virtual void tail();

    // True once End() has asked the worker to stop; a long loop() may poll it.
    bool StopRequested() const { return m_stopRequest.load(); }

private:
    void setState(int state);
    // Waits until a run that has reached the stopped state has left its system thread.
    void joinFinishedRun();

    std::mutex m_startStopMutex;            // serialises Begin() and End()
    std::atomic<std::uint64_t> m_threadId;  // written by the worker, read anywhere
    std::atomic<bool> m_stopRequest;        // cleared by Begin(), set by End()
    bool const m_eventLoop;
    std::atomic<int> m_state;

    // Wakes Begin()/End() when the state changes, instead of polling.
    std::mutex m_stateMutex;
    std::condition_variable m_stateChanged;
};
