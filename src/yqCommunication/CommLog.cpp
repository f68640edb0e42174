/*
 * Sends the module's log lines to the "Logger" module, either directly or through a throttle that
 * drops repeats and reports how many were held back.
 */
#include "yqCommunication/CommLog.h"

#include "yqCommunication/DataHandler.h"
#include "yqFramework/ModuleImpl.h"

namespace comm {

bool passLimited(common::LogThrottle& throttle, std::string& text) {
    std::uint64_t held = 0;
    if (!throttle.pass(DataHandler::steadyMs(), held)) return false;
    text = common::LogThrottle::withHeld(text, held);
    return true;
}

// Takes text by value because passLimited may append the held-back count to it.
void commLogLimited(common::LogThrottle& throttle, common::LogLevel level, std::string text) {
    if (passLimited(throttle, text)) commLog(level, text);
}

void commLog(common::LogLevel level, std::string const& text) {
    framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("Logger"), "log", std::string("comm"), level,
                                       text);
}

}  // namespace comm
