/*
 * Keeps one shared log bundle behind a mutex that installing, copying out and logging each hold
 * throughout.
 */
#include "algo/localization/library_log.h"

#include <mutex>

YQ_ALGO_BEGIN

namespace {
std::mutex& commonMutex() {
    static std::mutex m;
    return m;
}
common::CommonLogFunctions common_cbs_;
}  // namespace

void setCommonLogFunctions(common::CommonLogFunctions const& functions) {
    std::lock_guard<std::mutex> lock(commonMutex());
    common_cbs_ = functions;
}

common::CommonLogFunctions getCommonLogFunctions() {
    std::lock_guard<std::mutex> lock(commonMutex());
    return common_cbs_;
}

void logCommon(common::LogLevel level, std::string const& text) {
    // Held while the sink runs and not recursive, so the sink must not call these functions.
    std::lock_guard<std::mutex> lock(commonMutex());
    common::logMessage(common_cbs_, level, text);
}

YQ_ALGO_END
