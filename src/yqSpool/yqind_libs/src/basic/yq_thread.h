#pragma once
// CYqThread: the navigation library's worker-thread base. One of two life cycles, framed by enter()
// and tail(): a loop that repeats loop() until told to stop (THREAD_RUN_LOOP), or a Qt event loop that
// serves timers and queued calls (THREAD_RUN_EVENT). The object lives in its own thread, so its timers
// and queued calls are served by the worker.
//
// States: stopped (THREAD_RUN_STOP, not running) -> Start(mode) -> running -> end of run() (after End(),
// stopThread(), loop() returning false, the event loop quitting or enter() refusing) -> stopped; a
// stopped object can be started again.
//
// Threading: Start, End and stopThread run on the controlling thread; run() and its steps on the
// worker. End() must never be called on the worker itself (it would wait for its own end).
//
// QDataBufferThread: producers on any thread post named records of numbered values with updateData();
// every 10 ms the worker hands each pending record to the callback on its own thread, merging the
// updates that arrived in between. Producers never block: a busy buffer drops the record (false).

#include <atomic>

#include <QMap>
#include <QString>
#include <QThread>
#include <QVariant>

namespace yqind_libs {

class CYqThread : public QThread {
    Q_OBJECT
public:
    enum emThreadRun { THREAD_RUN_STOP = 0, THREAD_RUN_LOOP = 1, THREAD_RUN_EVENT = 2 };

    CYqThread();
    // Calls End(), then waits for the Qt thread to finish.
    ~CYqThread() override;

    // Ignored while the thread runs (mode not THREAD_RUN_STOP); otherwise starts the worker in `mode`.
    void Start(emThreadRun mode);
    // Stops the worker and waits (checking every 10 ms) until its closing step has run, also when the
    // worker was already told to stop (stopThread()) or is ending by itself; returns at once on a thread
    // that is not running.
    void End();
    // Asks a loop-mode worker to end after its current loop(); an event loop is not ended by it.
    void stopThread();

    emThreadRun runMode() const { return static_cast<emThreadRun>(m_runMode.load()); }
    bool isRunning() const { return m_bRunning.load(); }
    Qt::HANDLE threadId() const { return m_threadId.load(); }

protected:
    void run() override;
    // The entry step; false skips the loop or event loop. Default true.
    virtual bool enter();
    // One loop step; false ends the loop. Default false.
    virtual bool loop();
    // The closing step. Default nothing.
    virtual void tail();

private:
    std::atomic<int> m_runMode{THREAD_RUN_STOP};
    std::atomic<bool> m_bRunning{false};
    std::atomic<Qt::HANDLE> m_threadId{nullptr};
};

// A record a producer posts: its name and numbered values.
struct stData {
    QString name;
    QMap<int, QVariant> values;
};

class QDataBufferThread : public CYqThread {
    Q_OBJECT
public:
    using Callback = void (*)(const QString& name, const QMap<int, QVariant>& values, void* context);

    // Stores both and runs the worker once in loop mode (enter() then an immediate end). A null
    // callback or context makes the worker refuse: nothing is ever delivered.
    QDataBufferThread(Callback callback, void* context);
    ~QDataBufferThread() override;

    // Waits for the construction run to end, then runs the worker's event loop with the 10 ms
    // delivery. Returns 0.
    int start();
    // Merges `record` into the pending set (keys it does not name keep their pending values); false,
    // dropping the record, when the buffer was busy.
    bool updateData(const stData& record);
    // Does nothing; false.
    bool insertData(const stData& record);

    // The non-blocking lock over the pending set: true when taken; nobody ever waits for it.
    bool lock();
    void unlock();

    // One delivery tick: takes the whole pending set (nothing when the buffer is busy) and passes each
    // record, in ascending name order, to the callback on the calling thread. The worker's 10 ms timer
    // calls it; it never calls a null callback or a callback with a null context. Returns the number of
    // records delivered.
    int deliverPending();

protected:
    bool enter() override;
    bool loop() override;
    void tail() override;
    void timerEvent(QTimerEvent* event) override;

private:
    QMap<QString, QMap<int, QVariant>> m_pending;  // guarded by m_lock
    std::atomic<int> m_lock{0};
    Callback m_callback;
    void* m_context;
    int m_timerId = 0;  // worker only
};

}  // namespace yqind_libs
