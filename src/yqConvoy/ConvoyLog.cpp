// The log function of the dispatch module's configuration.
#include "yqConvoy/ConvoyLog.h"

#include "yqFramework/ModuleImpl.h"

namespace convoy {

void configLog(common::LogLevel level, char const* signature, char const* function, int line,
               std::string const& message) {
    framework::Sender const sender(signature, framework::call_site_number(__builtin_return_address(0)),
                                   framework::current_thread_id());
    std::string text = "[Config::";
    text += function;
    text += ':';
    text += std::to_string(line);
    text += "]: ";
    text += message;
    framework::ModuleImpl::call_module(sender, QStringLiteral("Logger"), "log", std::string(kLogCategory), level, text);
}

}  // namespace convoy
