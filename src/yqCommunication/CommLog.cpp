#include "yqCommunication/CommLog.h"

#include "yqFramework/ModuleImpl.h"

namespace comm {

void commLog(common::LogLevel level, std::string const& text) {
    framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("Logger"), "log", std::string("comm"), level,
                                       text);
}

}  // namespace comm
