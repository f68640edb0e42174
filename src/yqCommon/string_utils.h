#pragma once
// Two small string operations shared by the host and the modules. Both are pure functions.

#include <string>

#include "yqFramework/framework_export.h"

namespace common {

// Replaces every occurrence of `from` in `text` by `to`, and always terminates:
//  - an empty `from` changes nothing;
//  - when `to` is not longer than `from`, the search starts again at the leftmost place where a new
//    occurrence can have formed with the text before the replacement, so "    " with "  " -> " "
//    collapses to " " and "aab" with "ab" -> "ba" gives "baa" (as a search from the beginning would;
//    a shrinking text ends, an equal-length swap is bounded by n * n steps; `to` equal to `from`
//    changes nothing);
//  - otherwise the search goes on after the inserted text, so a `to` that contains `from` (or that
//    would form ever new occurrences with its neighbours) is replaced once, not again and again.
YQ_FRAMEWORK_API void replace_all(std::string& text, std::string const& from, std::string const& to);

// True when `text` is not empty and every byte is a decimal digit '0' to '9' (no sign, blank or point).
YQ_FRAMEWORK_API bool stdstring_is_numeric(std::string const& text);

}  // namespace common
