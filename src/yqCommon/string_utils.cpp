#include "yqCommon/string_utils.h"

namespace common {

void replace_all(std::string& text, std::string const& from, std::string const& to) {
    if (from.empty()) {
        return;
    }
    bool const shrinks = to.size() < from.size();
    std::string::size_type pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        if (shrinks) {
            // Nothing before pos matched, so a new occurrence can only start within from.size() - 1
            // bytes before it: the same result as searching from the beginning, and the text gets
            // shorter with every step.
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
