/*
 * Converts a callback bundle into a log bundle, leaving the field of each unset callback at its
 * default.
 */
#include "algo/localization/loc_cb_log.h"

namespace algo {

common::CommonLogFunctions toLogFunctions(common::CommonCbFunctions const& cb) {
    common::CommonLogFunctions f;
    f.name = cb.log_tag;
    if (cb.logout_str_proc != nullptr) {
        // Copied so the lambda does not refer to cb, which may be gone when a message is logged.
        auto const proc = cb.logout_str_proc;
        f.log = [proc](std::string const& category, common::LogLevel level, std::string const& text) {
            proc(category, level, text);
        };
    }
    if (cb.cur_ts_proc != nullptr) f.get_time_milli = cb.cur_ts_proc;
    if (cb.ts_2_str_proc != nullptr) {
        auto const proc = cb.ts_2_str_proc;
        f.get_time_str = [proc](uint64_t ms) { return proc(static_cast<unsigned long>(ms)); };
    }
    return f;
}

}  // namespace algo
