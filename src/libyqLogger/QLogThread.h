#pragma once
// The logging service's writer worker: callers push lines into per-category queues; the worker takes
// one category at a time and hands it to its storer, which writes it through log4cpp.

#include "libyqLogger/QStorerForLog.h"
#include "libyqLogger/QVosThread.h"

#include <QMap>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace logger {

// Loop-mode QVosThread named "Logger", created without a parent.
//
// Threading:
//   - PushLog() runs on every logging thread. It holds the queue mutex only to append one node, so a
//     caller never waits for the disk; loop()/storeLogs() hold it only to take one category out.
//   - loop(), storeLogs() and the storer run on the worker thread. tail() deletes the storer under
//     the queue mutex, so a push racing with the stop is either queued (and freed unwritten) or dropped.
//
// Queue bound: at most maxPending lines wait in all queues together. A line pushed beyond that takes
// the place of the newest line of the longest queue, when that queue is another category's and longer
// than its own by more than one line; otherwise the pushed line is dropped. So one category's flood never
// pushes out another category's lines. Lost lines are counted per category; when the category is next
// written, one warn line states how many of its lines were lost, so a stalled disk never stalls the
// sensor threads that log.
//
// Order: lines of one category keep their push order; categories are served in QString order, the one
// whose name sorts first first. Lines still queued when the worker stops are not written.
class QLogThread : public QVosThread {
public:
    static constexpr int kDefaultMaxPending = 100000;

    // Writes through a QStorerLog4cpp configured from folder (empty: the default file rule).
    explicit QLogThread(QString const& folder, int maxPending = kDefaultMaxPending);
    // Writes through storer, which the worker owns.
    explicit QLogThread(QStorerForLog* storer, int maxPending = kDefaultMaxPending);
    // Frees lines still queued, unwritten, and a storer that was never started.
    ~QLogThread() override;

    // Queues one line on the caller's thread; dropped when the worker has no storer (after tail()) or
    // when the queues are full.
    void PushLog(std::string const& category, common::LogLevel level, std::string const& text);

    // Lines dropped because the queues were full, since construction.
    std::uint64_t DroppedCount() const { return m_droppedTotal.load(); }
    // Lines waiting in all queues.
    int PendingCount() const;

protected:
    bool enter() override;
    bool loop() override;
    void tail() override;

    // Takes the category whose name sorts first out of the table and writes it; nothing when empty.
    void storeLogs();

private:
    QMap<QString, QList<tagVOSLOGNODE>> m_queues;  // guarded by m_queueMutex
    QMap<QString, std::uint64_t> m_dropped;        // per category, guarded by m_queueMutex
    int m_pending = 0;                             // guarded by m_queueMutex
    mutable std::mutex m_queueMutex;  // nothing re-enters it; a std::mutex is visible to ThreadSanitizer
    QStorerForLog* m_storer;  // owned; nulled under m_queueMutex by tail()
    int const m_maxPending;
    std::atomic<std::uint64_t> m_droppedTotal{0};
};

}  // namespace logger
