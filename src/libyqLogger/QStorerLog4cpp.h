#pragma once
// Storer that writes each category through the log4cpp category of the same name, configured from a
// property file of its own the first time a line of that category is written.

#include "libyqLogger/QStorerForLog.h"

#include <QMap>

#include <mutex>

namespace log4cpp {
class Category;
}

namespace logger {

// Configuration file rule of a category:
//   folder set:   "<folder>/log4cpp_<category>.conf"
//   folder empty: "../params/logParams/log4cpp_<category>.conf", relative to the working directory.
QString configFileFor(QString const& folder, QString const& category);

// Threading: PushListLog() and CreateCategory() run on the log worker's thread; the table mutex guards
// the category table. log4cpp's configuration is process-wide, so loading one category's file may also
// change categories or appenders that another file described.
//
// Failure: a category whose file is missing or rejected by log4cpp drops its batch silently and tries
// the file again with the next batch. A level outside debug..fatal is not written.
class QStorerLog4cpp : public QStorerForLog {
public:
    explicit QStorerLog4cpp(QString const& folder);
    ~QStorerLog4cpp() override;

    bool isValid() override { return true; }
    void PushListLog(QString const& category, QList<tagVOSLOGNODE> const& lines) override;

    // Loads the category's configuration file and enters its log4cpp category into the table. False
    // (table unchanged) when log4cpp rejects the file or cannot read it.
    bool CreateCategory(QString const& category);

    QString const& Folder() const { return m_folder; }

private:
    QMap<QString, log4cpp::Category*> m_categories;  // guarded by m_tableMutex; owned by log4cpp
    std::mutex m_tableMutex;
    QString m_folder;
};

}  // namespace logger
