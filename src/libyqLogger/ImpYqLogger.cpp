#include "libyqLogger/ImpYqLogger.h"

#include "libyqLogger/QLogThread.h"
#include "yqFramework/framework_export.h"

namespace logger {

ImpYqLogger::ImpYqLogger(QString const& name) : framework::ModuleImpl(name) {
    auto* writer = new QLogThread(QString());
    writer->Begin();
    {
        std::unique_lock<std::shared_mutex> lock(m_writerLock);
        m_writer = writer;
    }
    register_interface("log", &ImpYqLogger::log, this);
    register_interface("log_params_path", &ImpYqLogger::set_log_params_path, this);
}

ImpYqLogger::~ImpYqLogger() {
    // A module destroyed without uninitialize() (a failed start-up, a test) must not leave a running
    // thread behind: destroying it running would abort the process.
    uninitialize();
}

QLogThread* ImpYqLogger::detachWriter() {
    std::unique_lock<std::shared_mutex> lock(m_writerLock);
    QLogThread* writer = m_writer;
    m_writer = nullptr;
    return writer;
}

int ImpYqLogger::initialize() {
    std::string const folder = logParamsPath();
    {
        std::shared_lock<std::shared_mutex> lock(m_writerLock);
        if (!m_writer || folder.empty()) {
            return 0;
        }
    }
    // Lines logged between the detach and the attach are dropped, like those still queued in the old
    // writer: two writers must not configure log4cpp at the same time.
    if (QLogThread* old = detachWriter()) {
        old->End();
        delete old;
    }
    auto* writer = new QLogThread(QString::fromUtf8(folder.data(), static_cast<int>(folder.size())));
    writer->Begin();
    std::unique_lock<std::shared_mutex> lock(m_writerLock);
    m_writer = writer;
    return 0;
}

void ImpYqLogger::uninitialize() {
    if (QLogThread* writer = detachWriter()) {
        writer->End();
        delete writer;
    }
}

void ImpYqLogger::log(std::string const& category, common::LogLevel level, std::string const& text) {
    std::shared_lock<std::shared_mutex> lock(m_writerLock);
    if (m_writer) {
        m_writer->PushLog(category, level, text);
    }
}

void ImpYqLogger::set_log_params_path(std::string const& folder) {
    std::lock_guard<std::mutex> lock(m_folderMutex);
    m_folder = folder;
}

QLogThread const* ImpYqLogger::writer() const {
    std::shared_lock<std::shared_mutex> lock(m_writerLock);
    return m_writer;
}

std::string ImpYqLogger::logParamsPath() const {
    std::lock_guard<std::mutex> lock(m_folderMutex);
    return m_folder;
}

}  // namespace logger

YQ_MODULE_EXPORT framework::ModuleImpl* create_module_impl(QString const& name) {
    return new logger::ImpYqLogger(name);
}

YQ_MODULE_EXPORT void destory_module_impl(framework::ModuleImpl** module) {
    if (module && *module) {
        delete *module;
        *module = nullptr;
    }
}
