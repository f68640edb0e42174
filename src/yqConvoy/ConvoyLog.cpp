// The log functions of the dispatch module.
#include "yqConvoy/ConvoyLog.h"

#include <cstdint>

#include "yqFramework/ModuleImpl.h"

namespace convoy {

namespace {

void sendConvoyLine(common::LogLevel level, char const* signature, std::uint64_t callSite, char const* scope,
                    char const* function, int line, std::string const& message) {
    framework::Sender const sender(signature, callSite, framework::current_thread_id());
    std::string text = "[";
    text += scope;
    text += function;
    text += ':';
    text += std::to_string(line);
    text += "]: ";
    text += message;
    framework::ModuleImpl::call_module(sender, QStringLiteral("Logger"), "log", std::string(kLogCategory), level, text);
}

}  // namespace

void configLog(common::LogLevel level, char const* signature, char const* function, int line,
               std::string const& message) {
    sendConvoyLine(level, signature, framework::call_site_number(__builtin_return_address(0)), "Config::", function,
                   line, message);
}

void nodeLog(common::LogLevel level, char const* signature, char const* function, int line,
             std::string const& message) {
    sendConvoyLine(level, signature, framework::call_site_number(__builtin_return_address(0)), "", function, line,
                   message);
}

void taskLog(char const* signature, std::string const& message) {
    framework::Sender const sender(signature, framework::call_site_number(__builtin_return_address(0)),
                                   framework::current_thread_id());
    framework::ModuleImpl::call_module(sender, QStringLiteral("Logger"), "log", std::string(kLogCategory), common::info,
                                       "[Task]: " + message);
    framework::ModuleImpl::call_module(sender, QStringLiteral("Logger"), "log", std::string(kTaskLogCategory),
                                       common::info, "[RCS Task]: " + message);
}

void reportLog(char const* signature, std::string const& message) {
    framework::Sender const sender(signature, framework::call_site_number(__builtin_return_address(0)),
                                   framework::current_thread_id());
    framework::ModuleImpl::call_module(sender, QStringLiteral("Logger"), "log", std::string(kLogCategory), common::info,
                                       "[Robot State]: " + message);
    framework::ModuleImpl::call_module(sender, QStringLiteral("Logger"), "log", std::string(kTaskLogCategory),
                                       common::info, "[Agv Report]: " + message);
}

}  // namespace convoy
