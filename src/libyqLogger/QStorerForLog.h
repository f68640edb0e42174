#pragma once
// The writer side of the logging service: what the log worker hands each category's batch to.

#include <QList>
#include <QObject>
#include <QString>

#include "yqCommon/log_level.h"

#include <cstdint>
#include <string>

namespace logger {

// One queued log line.
struct tagVOSLOGNODE {
    std::uint64_t threadId = 0;  // QThread::currentThreadId() of the logging thread
    common::LogLevel level = common::debug;
    std::int64_t time = 0;  // ms since the Unix epoch, taken when the line was pushed
    std::string text;
};

// An empty list of lines.
QList<tagVOSLOGNODE> stCreate();
// Appends a copy of the tagVOSLOGNODE that node points to; a null node appends nothing.
void stAppendNode(QList<tagVOSLOGNODE>& list, void* node);

// Abstract storer. Called on the log worker's thread only; one call writes one category's batch.
class QStorerForLog : public QObject {
public:
    QStorerForLog() : QObject(nullptr) {}
    ~QStorerForLog() override = default;

    // False while the storer cannot take lines; the worker then keeps them queued.
    virtual bool isValid() = 0;
    // Writes lines, in order, into the category; lines that cannot be written are dropped.
    virtual void PushListLog(QString const& category, QList<tagVOSLOGNODE> const& lines) = 0;
};

}  // namespace logger
