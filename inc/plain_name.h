#pragma once
// The plain-name check for names that come from outside (map names, file names, robot ids) before
// they become part of a path: not empty, at most 200 bytes, no '/', '\\', "..", control character, and
// no leading '.' or '-'. Header-only, so that libraries without the framework (the localization SDK)
// apply the same rule.

#include <string>

namespace plainname {

inline bool isPlainName(std::string const& name) {
    if (name.empty() || name.size() > 200) return false;
    if (name.front() == '.' || name.front() == '-') return false;
    if (name.find("..") != std::string::npos) return false;
    for (unsigned char c : name) {
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
    }
    return true;
}

}  // namespace plainname
