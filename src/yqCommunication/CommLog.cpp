#include "yqCommunication/CommLog.h"

#include "yqFramework/ModuleImpl.h"

#include <chrono>

namespace comm {

bool passLimited(common::LogThrottle& throttle, std::string& text) {
    auto const now = std::chrono::steady_clock::now().time_since_epoch();
    std::uint64_t held = 0;
    if (!throttle.pass(std::chrono::duration_cast<std::chrono::milliseconds>(now).count(), held)) return false;
    text = common::LogThrottle::withHeld(text, held);
    return true;
}

void commLogLimited(common::LogThrottle& throttle, common::LogLevel level, std::string text) {
    if (passLimited(throttle, text)) commLog(level, text);
}

void commLog(common::LogLevel level, std::string const& text) {
    framework::ModuleImpl::call_module(YQ_SENDER, QStringLiteral("Logger"), "log", std::string("comm"), level,
                                       text);
}

}  // namespace comm
