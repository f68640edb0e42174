#pragma once
// The module "Logger": every module's log lines arrive here by the directed bus call
//   call_module(sender, "Logger", "log", std::string category, common::LogLevel level, std::string text)
// and go, through the writer worker, into the log4cpp category of the same name.

#include "yqCommon/log_level.h"
#include "yqFramework/ModuleImpl.h"

#include <QString>

#include <mutex>
#include <shared_mutex>
#include <string>

namespace logger {

class QLogThread;

// Bus names (registered in the constructor):
//   "log" (std::string category, common::LogLevel level, std::string text) -> log()
//   "log_params_path" (std::string folder)                                -> set_log_params_path()
//
// States: loaded (the constructor started a writer with the default file rule, so lines are taken
// before initialize()) -> initialized (the writer was replaced when a folder was set) -> uninitialized
// (no writer; "log" drops lines silently and a later initialize() does nothing; the host unloads the
// module and loads a new one instead).
//
// Threading: log() runs on every caller's thread and only queues the line (it never waits for the
// disk). initialize(), uninitialize() and the destructor run on the host's main thread. The writer
// pointer is guarded by a read-write lock: log() holds it for reading while it queues, the swap holds
// it for writing only to detach or attach a writer, so a concurrent log() either reaches a live writer
// or is dropped, and never waits for a writer to stop.
class ImpYqLogger : public framework::ModuleImpl {
public:
    explicit ImpYqLogger(QString const& name);
    // Stops a writer that uninitialize() did not stop (the host normally calls uninitialize() first).
    ~ImpYqLogger() override;

    // Always 0. With a writer and a non-empty folder, replaces the writer by one configured from the
    // folder; lines still queued in the old one are discarded. Otherwise changes nothing.
    int initialize() override;
    // Stops and deletes the writer; afterwards "log" does nothing.
    void uninitialize() override;

    // Queues the line in the current writer, or drops it when there is none.
    void log(std::string const& category, common::LogLevel level, std::string const& text);
    // Stores the folder of the per-category log4cpp files; it takes effect at the next initialize().
    void set_log_params_path(std::string const& folder);

    // For tests and diagnostics: the current writer (null when uninitialized) and the stored folder.
    QLogThread const* writer() const;
    std::string logParamsPath() const;

private:
    // Detaches the current writer under the write lock and returns it (null when there is none).
    QLogThread* detachWriter();

    mutable std::shared_mutex m_writerLock;
    QLogThread* m_writer = nullptr;  // owned; guarded by m_writerLock
    mutable std::mutex m_folderMutex;
    std::string m_folder;  // guarded by m_folderMutex
};

}  // namespace logger
