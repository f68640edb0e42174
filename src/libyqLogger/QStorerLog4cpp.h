#pragma once
// Storer that writes each category through the log4cpp category of the same name, configured from a
// property file of its own the first time a line of that category is written.

#include "libyqLogger/QStorerForLog.h"

#include <QMap>
#include <QSet>

#include <mutex>
#include <string>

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
// Failure: a category whose file is missing or rejected by log4cpp is written through the category
// "default" (log4cpp_default.conf by the same rule), each line behind "[<category>] ", and its first such
// line is preceded by one warn line that says so; its own file is tried again with the next batch, and
// once it loads the category writes there. Without a default file the batch is dropped. A level outside
// debug..fatal is not written.
class QStorerLog4cpp : public QStorerForLog {
public:
    explicit QStorerLog4cpp(QString const& folder);
    ~QStorerLog4cpp() override;

    static constexpr char kDefaultCategory[] = "default";

    bool isValid() override { return true; }
    void PushListLog(QString const& category, QList<tagVOSLOGNODE> const& lines) override;

    // Loads the category's configuration file and enters its log4cpp category into the table. False
    // (table unchanged) when log4cpp rejects the file or cannot read it.
    bool CreateCategory(QString const& category);

    QString const& Folder() const { return m_folder; }

private:
    // The category's log4cpp category, configured from its file the first time; null when that fails.
    log4cpp::Category* findOrCreate(QString const& category);
    void write(log4cpp::Category& target, std::string const& prefix, QList<tagVOSLOGNODE> const& lines);

    QMap<QString, log4cpp::Category*> m_categories;  // guarded by m_tableMutex; owned by log4cpp
    QSet<QString> m_defaulted;  // categories said to go to the default one; the log worker's thread only
    std::mutex m_tableMutex;
    QString m_folder;
};

}  // namespace logger
