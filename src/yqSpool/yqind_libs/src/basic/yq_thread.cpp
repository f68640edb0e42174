// The worker-thread base and the buffered delivery thread.
#include "basic/yq_thread.h"

#include <QTimerEvent>

namespace yqind_libs {

CYqThread::CYqThread() : QThread(nullptr)
{
    moveToThread(this);
}

CYqThread::~CYqThread()
{
    End();
    wait();
}

void CYqThread::Start(emThreadRun mode)
{
    int expected = THREAD_RUN_STOP;
    if (!m_runMode.compare_exchange_strong(expected, mode))
        return;
    // A previous run may still be between its closing step and the end of the Qt thread; it clears
    // the running flag once more on its way out, so the flag is set only after it has finished.
    wait();
    m_bRunning.store(true);
    QThread::start(QThread::InheritPriority);
}

void CYqThread::End()
{
    // The mode alone does not say the worker is done: after stopThread(), or once loop() returned
    // false, the mode reads stopped while the worker may still be in its last step or its closing step.
    // The running flag is the worker's last write, so waiting for it also orders everything the worker
    // did before this returns.
    m_runMode.store(THREAD_RUN_STOP);
    if (!m_bRunning.load())
        return;
    quit();
    while (m_bRunning.load()) {
        quit();  // the event loop may only have begun after the first request
        QThread::msleep(10);
    }
}

void CYqThread::stopThread()
{
    m_runMode.store(THREAD_RUN_STOP);
}

void CYqThread::run()
{
    m_threadId.store(QThread::currentThreadId());
    m_bRunning.store(true);
    if (enter()) {
        if (m_runMode.load() == THREAD_RUN_EVENT) {
            exec();
        } else {
            while (m_runMode.load() != THREAD_RUN_STOP) {
                if (!loop())
                    break;
            }
        }
    }
    tail();
    m_runMode.store(THREAD_RUN_STOP);
    m_bRunning.store(false);
}

bool CYqThread::enter()
{
    return true;
}

bool CYqThread::loop()
{
    return false;
}

void CYqThread::tail() {}

// ---- QDataBufferThread ------------------------------------------------------------------------------

QDataBufferThread::QDataBufferThread(Callback callback, void* context)
    : m_callback(callback), m_context(context)
{
    Start(THREAD_RUN_LOOP);
}

QDataBufferThread::~QDataBufferThread()
{
    End();
    wait();
}

int QDataBufferThread::start()
{
    // The construction run ends by itself right after enter(); Start() would ignore a request that came
    // while its mode was still set, so event mode would never be reached.
    while (isRunning())
        QThread::msleep(1);
    wait();
    Start(THREAD_RUN_EVENT);
    return 0;
}

bool QDataBufferThread::lock()
{
    if (m_lock.fetch_add(1, std::memory_order_acquire) == 0)
        return true;
    m_lock.fetch_sub(1, std::memory_order_relaxed);
    return false;
}

void QDataBufferThread::unlock()
{
    m_lock.fetch_sub(1, std::memory_order_release);
}

bool QDataBufferThread::updateData(const stData& record)
{
    if (!lock())
        return false;
    QMap<int, QVariant>& pending = m_pending[record.name];
    for (auto it = record.values.constBegin(); it != record.values.constEnd(); ++it)
        pending.insert(it.key(), it.value());
    unlock();
    return true;
}

bool QDataBufferThread::insertData(const stData&)
{
    return false;
}

int QDataBufferThread::deliverPending()
{
    if (m_callback == nullptr || m_context == nullptr)
        return 0;
    if (!lock())
        return 0;
    QMap<QString, QMap<int, QVariant>> batch;
    batch.swap(m_pending);
    unlock();
    int delivered = 0;
    for (auto it = batch.constBegin(); it != batch.constEnd(); ++it) {
        m_callback(it.key(), it.value(), m_context);
        ++delivered;
    }
    return delivered;
}

bool QDataBufferThread::enter()
{
    m_timerId = startTimer(10, Qt::PreciseTimer);
    setPriority(QThread::TimeCriticalPriority);
    return m_callback != nullptr && m_context != nullptr;
}

bool QDataBufferThread::loop()
{
    return false;
}

void QDataBufferThread::tail()
{
    // The timer belongs to this run's event dispatcher; a later run starts its own.
    if (m_timerId != 0) {
        killTimer(m_timerId);
        m_timerId = 0;
    }
}

void QDataBufferThread::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_timerId)
        return;
    deliverPending();
}

}  // namespace yqind_libs
