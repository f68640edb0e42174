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

void QStorerLog4cpp::PushListLog(QString const& category, QList<tagVOSLOGNODE> const& lines) {
    log4cpp::Category* target = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_tableMutex);
        target = m_categories.value(category, nullptr);
    }
    if (!target) {
        if (!CreateCategory(category)) {
            return;
        }
        std::lock_guard<std::mutex> lock(m_tableMutex);
        target = m_categories.value(category, nullptr);
    }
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
        if (!target->isPriorityEnabled(priority)) {
            continue;
        }
        target->log(priority, logMessage(line.time, line.threadId, line.text));
    }
}

}  // namespace logger
