#include "libyqLogger/QStorerLog4cpp.h"

#include "libyqLogger/utils.h"

#include <log4cpp/Category.hh>
#include <log4cpp/Configurator.hh>
#include <log4cpp/PropertyConfigurator.hh>

#include <exception>

namespace logger {

QList<tagVOSLOGNODE> stCreate() { return QList<tagVOSLOGNODE>(); }

void stAppendNode(QList<tagVOSLOGNODE>& list, void* node) {
    if (node) {
        list.append(*static_cast<tagVOSLOGNODE const*>(node));
    }
}

QString configFileFor(QString const& folder, QString const& category) {
    if (!folder.isEmpty()) {
        return QStringLiteral("%1/log4cpp_%2.conf").arg(folder, category);
    }
    return QStringLiteral("../params/logParams/log4cpp_%1.conf").arg(category);
}

QStorerLog4cpp::QStorerLog4cpp(QString const& folder) : m_folder(folder) {}

QStorerLog4cpp::~QStorerLog4cpp() = default;

bool QStorerLog4cpp::CreateCategory(QString const& category) {
    std::string const file = configFileFor(m_folder, category).toUtf8().toStdString();
    try {
        log4cpp::PropertyConfigurator::configure(file);
    } catch (log4cpp::ConfigureFailure const&) {
        return false;
    } catch (std::exception const&) {
        // A malformed file must not take the host down; it is treated like a rejected one.
        return false;
    }
    log4cpp::Category& instance = log4cpp::Category::getInstance(category.toUtf8().toStdString());
    std::lock_guard<std::mutex> lock(m_tableMutex);
    m_categories.insert(category, &instance);
    return true;
}

log4cpp::Category* QStorerLog4cpp::findOrCreate(QString const& category) {
    {
        std::lock_guard<std::mutex> lock(m_tableMutex);
        if (log4cpp::Category* known = m_categories.value(category, nullptr)) return known;
    }
    if (!CreateCategory(category)) return nullptr;
    std::lock_guard<std::mutex> lock(m_tableMutex);
    return m_categories.value(category, nullptr);
}

void QStorerLog4cpp::PushListLog(QString const& category, QList<tagVOSLOGNODE> const& lines) {
    log4cpp::Category* target = findOrCreate(category);
    std::string prefix;
    QList<tagVOSLOGNODE> notice;
    if (!target && category != kDefaultCategory) {
        // No file of its own (its file is looked for again with the next batch): the default category
        // takes the lines, each behind the category's name, and says so with the category's first line.
        target = findOrCreate(kDefaultCategory);
        if (!target) return;
        prefix = "[" + category.toStdString() + "] ";
        if (!m_defaulted.contains(category) && !lines.isEmpty()) {
            m_defaulted.insert(category);
            tagVOSLOGNODE said = lines.first();
            said.level = common::warn;
            said.text = "log category has no configuration file " + configFileFor(m_folder, category).toStdString() +
                        ": its lines go to the default category";
            notice.append(said);
        }
    }
    if (!target) return;
    write(*target, prefix, notice);
    write(*target, prefix, lines);
}

void QStorerLog4cpp::write(log4cpp::Category& target, std::string const& prefix, QList<tagVOSLOGNODE> const& lines) {
    for (tagVOSLOGNODE const& line : lines) {
        log4cpp::Priority::Value priority;
        switch (line.level) {
            case common::debug: priority = log4cpp::Priority::DEBUG; break;
            case common::info: priority = log4cpp::Priority::INFO; break;
            case common::warn: priority = log4cpp::Priority::WARN; break;
            case common::error: priority = log4cpp::Priority::ERROR; break;
            case common::fatal: priority = log4cpp::Priority::FATAL; break;
            default: continue;  // unknown level: taken from the queue, never written
        }
        // Skip the formatting for lines the category's threshold would discard anyway.
        if (!target.isPriorityEnabled(priority)) {
            continue;
        }
        target.log(priority, logMessage(line.time, line.threadId, prefix.empty() ? line.text : prefix + line.text));
    }
}

}  // namespace logger
