#include "yqCommon/string_utils.h"

namespace common {

void replace_all(std::string& text, std::string const& from, std::string const& to) {
    if (from.empty() || from == to) {
        return;
    }
    // Every search starts where the leftmost occurrence can now be: nothing before pos matched, so a
    // new occurrence formed with the text before the replacement starts at most from.size() - 1 bytes
    // before it. That equals searching from the beginning each time, without the quadratic cost.
    bool const rescan = to.size() <= from.size();
    // An equal-length swap moves text without shortening it; a bound on the steps keeps a pair that
    // could reproduce itself from running for ever (n * n steps cover every bubbling sequence).
    std::size_t const max_equal_steps = text.size() * text.size() + 1;
    std::size_t steps = 0;
    std::string::size_type pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        if (rescan) {
            if (to.size() == from.size() && ++steps >= max_equal_steps) {
                return;
            }
            pos = pos >= from.size() - 1 ? pos - (from.size() - 1) : 0;
        } else {
            // Searching from the beginning again could loop for ever (a `to` that contains `from`,
            // or one that forms new occurrences with the text around it): go on after it.
            pos += to.size();
        }
    }
}

bool stdstring_is_numeric(std::string const& text) {
    if (text.empty()) {
        return false;
    }
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

}  // namespace common
