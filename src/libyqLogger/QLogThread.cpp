#include "libyqLogger/QLogThread.h"

#include "libyqLogger/QStorerLog4cpp.h"

#include <QDateTime>
#include <QThread>

#include <cstdio>
#include <new>

namespace logger {

QLogThread::QLogThread(QString const& folder, int maxPending)
    : QLogThread(new QStorerLog4cpp(folder), maxPending) {}

QLogThread::QLogThread(QStorerForLog* storer, int maxPending)
    : QVosThread(false, nullptr), m_storer(storer), m_maxPending(maxPending) {
    setObjectName(QStringLiteral("Logger"));
}

QLogThread::~QLogThread() { delete m_storer; }

void QLogThread::PushLog(std::string const& category, common::LogLevel level, std::string const& text) {
    tagVOSLOGNODE node;
    node.threadId = static_cast<std::uint64_t>(reinterpret_cast<quintptr>(QThread::currentThreadId()));
    node.level = level;
    node.time = QDateTime::currentMSecsSinceEpoch();
    // A thread mostly logs into the same category line after line: its name is converted once and
    // the converted text shared (QString copies share their storage) until the thread's category
    // changes, instead of a conversion and an allocation per line.
    thread_local std::string lastCategory;
    thread_local QString lastName;
    if (lastName.isNull() || category != lastCategory) {
        lastName = QString::fromUtf8(category.data(), static_cast<int>(category.size()));
        lastCategory = category;
    }
    QString const name = lastName;

    std::lock_guard<std::mutex> lock(m_queueMutex);
    if (!m_storer) {
        return;
    }
    if (m_pending >= m_maxPending) {
        // The longest queue gives up its newest line, so that one category's flood never pushes out the
        // lines of another; a line of the longest queue itself (or of one as long, less one) is dropped.
        // Either way the older lines are kept: they show what led up to the burst. The category that lost
        // a line gets served, so that its loss is reported even when none of its lines is queued.
        auto longest = m_queues.end();
        for (auto it = m_queues.begin(); it != m_queues.end(); ++it) {
            if (longest == m_queues.end() || it.value().size() > longest.value().size()) longest = it;
        }
        auto const own = m_queues.constFind(name);
        int const ownSize = own == m_queues.constEnd() ? 0 : own.value().size();
        if (longest == m_queues.end() || longest.key() == name || longest.value().size() <= ownSize + 1) {
            m_queues[name];
            ++m_dropped[name];
            m_droppedTotal.fetch_add(1);
            return;
        }
        longest.value().removeLast();
        --m_pending;
        ++m_dropped[longest.key()];
        m_droppedTotal.fetch_add(1);
    }
    // QList copies what it appends: the node goes in without its text and the text is copied once,
    // into the queued node. A copy that fails takes the node out again.
    QList<tagVOSLOGNODE>* queue = nullptr;
    try {
        queue = &m_queues[name];
        queue->append(node);
    } catch (std::bad_alloc const&) {
        std::printf("log error.\n");
        return;
    }
    try {
        queue->last().text = text;
        ++m_pending;
    } catch (std::bad_alloc const&) {
        queue->removeLast();
        std::printf("log error.\n");
    }
}

int QLogThread::PendingCount() const {
    std::lock_guard<std::mutex> lock(m_queueMutex);
    return m_pending;
}

bool QLogThread::enter() { return true; }

bool QLogThread::loop() {
    bool work = false;
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        work = m_storer && !m_queues.isEmpty();
    }
    // m_storer is only changed on this thread (tail()), so reading it here without the mutex is safe.
    if (work && m_storer->isValid()) {
        storeLogs();
        return true;
    }
    QThread::msleep(10);
    return true;
}

void QLogThread::storeLogs() {
    QString category;
    QList<tagVOSLOGNODE> lines;
    std::uint64_t dropped = 0;
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        if (m_queues.isEmpty()) {
            return;
        }
        auto first = m_queues.begin();
        category = first.key();
        lines.swap(first.value());
        m_queues.erase(first);
        m_pending -= lines.size();
        dropped = m_dropped.take(category);
    }
    if (dropped > 0) {
        tagVOSLOGNODE notice;
        notice.threadId = static_cast<std::uint64_t>(reinterpret_cast<quintptr>(QThread::currentThreadId()));
        notice.level = common::warn;
        notice.time = QDateTime::currentMSecsSinceEpoch();
        notice.text = "log queue full: " + std::to_string(dropped) + " lines of this category were dropped";
        lines.append(std::move(notice));
    }
    if (!lines.isEmpty() && m_storer) {
        m_storer->PushListLog(category, lines);
    }
}

void QLogThread::tail() {
    QStorerForLog* storer = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        storer = m_storer;
        m_storer = nullptr;
    }
    delete storer;
}

}  // namespace logger
