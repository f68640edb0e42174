#include "libyqLogger/QVosThread.h"

#include <QCoreApplication>

#include <pthread.h>

QVosThread::QVosThread(bool eventLoop, QObject* parent)
    : QThread(parent), m_threadId(0), m_stopRequest(false), m_eventLoop(eventLoop), m_state(kStopped) {
    moveToThread(this);
}

QVosThread::~QVosThread() {
    // A run that ended by itself (loop() false, enter() false, End() on itself) may still be leaving
    // QThread's code; Qt aborts when a QThread is destroyed before its system thread has finished.
    if (m_state.load() == kStopped && QThread::currentThread() != this) {
        joinFinishedRun();
    }
}

void QVosThread::setState(int state) {
    // Notifying under the mutex makes the worker's last touch of this object happen before anyone
    // who takes the mutex after seeing the new state (see joinFinishedRun()).
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_state.store(state);
    m_stateChanged.notify_all();
}

void QVosThread::joinFinishedRun() {
    { std::lock_guard<std::mutex> lock(m_stateMutex); }
    QThread::wait();
}

void QVosThread::Begin() {
    std::lock_guard<std::mutex> guard(m_startStopMutex);
    if (m_state.load() != kStopped) {
        return;
    }
    // A run that ended by itself may still be leaving QThread's own code; start() on a thread that is
    // still running would do nothing and this call would wait forever.
    if (QThread::currentThread() != this) {
        joinFinishedRun();
    }
    m_stopRequest.store(false);
    setState(kStarting);
    // Qt moves an object only from the thread it lives in. After a run the worker lives in the
    // application's thread; a restart from another thread leaves it there, which matters only to
    // event-loop workers (their slots and timers would run on the application's thread).
    QThread* const home = thread();
    if (home == this || home == QThread::currentThread()) {
        moveToThread(this);
    } else if (m_eventLoop) {
        qWarning("QVosThread %s: restarted from a thread it does not live in; its slots stay on their "
                 "current thread", qPrintable(objectName()));
    }
    QThread::start(QThread::InheritPriority);

    std::unique_lock<std::mutex> lock(m_stateMutex);
    while (m_state.load() == kStarting) {
        // QThread::start() reports a failed thread creation only by not running; the bounded wait
        // lets this loop notice that.
        if (m_stateChanged.wait_for(lock, std::chrono::milliseconds(10),
                                    [this] { return m_state.load() != kStarting; })) {
            break;
        }
        if (!QThread::isRunning() && m_state.load() == kStarting) {
            // start() marks the thread running before it returns and a finished run leaves the state
            // stopped, so "not running, still starting" means the system thread was never created.
            m_state.store(kStopped);
            break;
        }
    }
}

void QVosThread::End() {
    std::lock_guard<std::mutex> guard(m_startStopMutex);
    if (m_state.load() == kStopped) {
        // The run may have ended by itself a moment ago; once End() returns the object may be deleted.
        if (QThread::currentThread() != this) {
            joinFinishedRun();
        }
        return;
    }
    // The stop request is stored for event-loop workers too: run() reads it before tail(), which orders
    // what the caller did before End() before tail() in a way the thread checkers see (quit() orders it
    // only through Qt's internal locks).
    m_stopRequest.store(true);
    if (m_eventLoop) {
        QThread::quit();
    }
    if (QThread::currentThread() == this) {
        return;
    }
    {
        std::unique_lock<std::mutex> lock(m_stateMutex);
        m_stateChanged.wait(lock, [this] { return m_state.load() == kStopped; });
    }
    QThread::wait();  // the system thread leaves QThread's code after run() has returned
}

void QVosThread::run() {
    if (enter()) {
        m_threadId.store(static_cast<std::uint64_t>(pthread_self()));
        setState(kRunning);
        if (m_eventLoop) {
            QThread::exec();
            m_stopRequest.load();  // see End()
        } else {
            while (!m_stopRequest.load()) {
                if (!loop()) {
                    break;
                }
            }
        }
    }
    tail();
    if (QCoreApplication* app = QCoreApplication::instance()) {
        moveToThread(app->thread());
    }
    setState(kStopped);
}

bool QVosThread::enter() { return true; }

bool QVosThread::loop() { return true; }

void QVosThread::tail() {}
